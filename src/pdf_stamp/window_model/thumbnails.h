#pragma once
// Small pictures of seal and signature images for the form and the library
// windows. Each is made once per file version (path, modification time,
// size) on a thread of its own with libvips' thumbnail, which shrinks while
// it loads where the format allows, so a huge image never holds the window.
// The window asks; a picture not made yet comes later with `ready`.
//
// Thread rule: the cache belongs to the window thread; its threads only make
// pictures and hand them back through it. The destructor waits for them.

#include <QtCore/QObject>
#include <QtGui/QImage>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace pdf_stamp::gui {

class ThumbnailCache : public QObject {
  Q_OBJECT

 public:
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
  void deliver();

  int size_px_;
  std::map<Key, QImage> pictures_;
  std::set<Key> pending_;
  std::mutex mutex_;  // guards made_
  std::vector<std::pair<Key, QImage>> made_;
  std::vector<std::thread> threads_;
};

}  // namespace pdf_stamp::gui
