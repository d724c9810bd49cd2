#pragma once
// Small pictures of seal and signature images for the form and the library
// windows. Each is made once per file version (path and FileVersion) by a
// small fixed pool of threads with libvips' thumbnail, which shrinks while it
// loads where the format allows, so a huge image never holds the window. The
// window asks; a picture not made yet comes later with `ready`. The newest
// request is made first: a library window opened over a long list shows the
// pictures it asked for last (the ones in view) without waiting for the rest.
//
// Thread rule: the cache belongs to the window thread; its threads only make
// pictures and hand them back through it, queued to the window thread. The
// destructor drops what is still waiting and joins the threads.

#include <QtCore/QObject>
#include <QtGui/QImage>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pdf_stamp/common/file_version.h"

namespace pdf_stamp::window_model {

class ThumbnailCache : public QObject {
  Q_OBJECT

 public:
  // Threads that make pictures at once: libvips decodes with threads of its
  // own, and two are enough to keep both cores busy.
  static constexpr int THREADS = 2;

  // Pictures fit in `size_px` × `size_px`.
  ThumbnailCache(QObject* parent, int size_px);
  ~ThumbnailCache() override;

  // The picture of `image`: a null image when the file cannot be read as a
  // picture; nothing while it is being made (then `ready` follows).
  std::optional<QImage> get(const std::filesystem::path& image);

  // Makes the picture on the caller's thread: RGBA, at most `size_px` on
  // either side. A null image for a file that is no readable picture.
  static QImage make(const std::filesystem::path& image, int size_px);

 signals:
  // New pictures are in the cache.
  void ready();

 private:
  using Key = std::tuple<std::string, std::int64_t, std::uintmax_t>;
  struct Request {
    Key key;
    std::filesystem::path image;
  };
  void work();
  void deliver();

  int size_px_;
  // Window thread only.
  std::map<Key, QImage> pictures_;
  std::set<Key> pending_;
  // Shared with the pool.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> requests_;               // guarded by mutex_; newest at the back
  std::vector<std::pair<Key, QImage>> made_;   // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  std::vector<std::thread> threads_;           // started on the first request
};

}  // namespace pdf_stamp::window_model
