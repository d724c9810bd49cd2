// libvips (through glib) first: Qt's "signals" keyword would break its headers.
#include <vips/vips8>

#include "pdf_stamp/window_model/thumbnails.h"

#include <cstring>

#include "pdf_stamp/common/c_path.h"
#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp::window_model {

namespace fs = std::filesystem;

// No thread starts here; get starts the pool on the first request, so a cache that is never asked
// costs no threads.
ThumbnailCache::ThumbnailCache(QObject* parent, int size_px) : QObject(parent), size_px_(size_px) {}

ThumbnailCache::~ThumbnailCache() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Dropping the queue under the lock means each worker sees stopping_ on waking and leaves
    // without making the pictures still asked for.
    requests_.clear();
  }
  // notify_all, because every worker may be asleep and each must see stopping_ before it can be
  // joined.
  wake_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void ThumbnailCache::work() {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
      if (stopping_) break;
      // Taking from the back serves the newest request first, as the deque's comment says.
      request = std::move(requests_.back());
      requests_.pop_back();
    }
    // The picture is made outside the lock, so the other worker and get keep running while libvips
    // decodes.
    QImage picture = make(request.image, size_px_);
    {
      const std::lock_guard lock(mutex_);
      made_.emplace_back(std::move(request.key), std::move(picture));
    }
    // Every made picture queues a deliver call, but one call takes all of made_, so later calls
    // may find it empty.
    QMetaObject::invokeMethod(this, &ThumbnailCache::deliver, Qt::QueuedConnection);
  }
  // The thread ends here: what libvips kept for it goes with it.
  release_vips_thread_state();
}

QImage ThumbnailCache::make(const fs::path& image, int size_px) {
  // Called on every make, since make is static and may run on any thread, not only the pool's.
  ensure_vips_started();
  try {
    // With the height option set to size_px and VIPS_SIZE_DOWN, the result fits in a size_px
    // square and an image already smaller is never enlarged.
    vips::VImage picture = vips::VImage::thumbnail(
        c_library_path(image).c_str(), size_px,
        vips::VImage::option()->set("height", size_px)->set("size", VIPS_SIZE_DOWN));
    // sRGB, plus an opaque alpha band when the image has none, cast to 8 bits gives four 8-bit
    // bands, the layout of Format_RGBA8888. Any other band count returns a null image.
    picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!picture.has_alpha()) picture = picture.bandjoin_const({255});
    picture = picture.cast(VIPS_FORMAT_UCHAR);
    if (picture.bands() != 4) return {};
    std::size_t size = 0;
    void* pixels = picture.write_to_memory(&size);
    QImage result(picture.width(), picture.height(), QImage::Format_RGBA8888);
    // Rows are copied one by one into the QImage's own buffer, so the libvips buffer can be freed
    // at once afterwards.
    const std::size_t row = static_cast<std::size_t>(picture.width()) * 4;
    for (int y = 0; y < picture.height(); ++y)
      std::memcpy(result.scanLine(y), static_cast<const std::uint8_t*>(pixels) + row * y, row);
    // write_to_memory's buffer comes from glib and is freed with g_free once copied.
    g_free(pixels);
    return result;
  } catch (const vips::VError&) {
    // A libvips error, such as a file that is no readable image, becomes a null image rather than
    // an exception.
    return {};
  }
}

std::optional<QImage> ThumbnailCache::get(const fs::path& image) {
  const std::optional<FileVersion> version = file_version(image);
  // When file_version gives nothing, a null image is returned at once and nothing is queued.
  if (!version) return QImage();
  // The key holds the modification time and size, so a file replaced under the same path misses
  // the cache and gets a new picture; the old entry stays in pictures_.
  const Key key{c_library_path(image), version->modified_ns, version->size};
  if (const auto found = pictures_.find(key); found != pictures_.end()) return found->second;
  // pending_ keeps one request per key, so asking again while a picture is being made queues
  // nothing more.
  if (pending_.insert(key).second) {
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back({key, image});
    }
    // threads_ is touched only on the window thread, so starting the pool here needs no lock.
    if (threads_.empty())
      for (int i = 0; i < THREADS; ++i) threads_.emplace_back([this] { work(); });
    wake_.notify_one();
  }
  return std::nullopt;
}

// Runs on the window thread through the queued call, so pictures_ and pending_ are changed only
// there.
void ThumbnailCache::deliver() {
  std::vector<std::pair<Key, QImage>> made;
  {
    const std::lock_guard lock(mutex_);
    // Swapping under the lock takes every finished picture at once and keeps the lock held only
    // briefly.
    made.swap(made_);
  }
  // A queued call whose pictures an earlier call already took returns here without emitting ready.
  if (made.empty()) return;
  for (auto& [key, picture] : made) {
    pending_.erase(key);
    pictures_[key] = std::move(picture);
  }
  emit ready();
}

}  // namespace pdf_stamp::window_model
