// libvips (through glib) first: Qt's "signals" keyword would break its headers.
#include <vips/vips8>

#include "pdf_stamp/window_model/thumbnails.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;

ThumbnailCache::ThumbnailCache(QObject* parent, int size_px) : QObject(parent), size_px_(size_px) {}

ThumbnailCache::~ThumbnailCache() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

QImage ThumbnailCache::make(const fs::path& image, int size_px) {
  ensure_vips_started();
  try {
    vips::VImage picture = vips::VImage::thumbnail(
        image.c_str(), size_px,
        vips::VImage::option()->set("height", size_px)->set("size", VIPS_SIZE_DOWN));
    picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!picture.has_alpha()) picture = picture.bandjoin_const({255});
    picture = picture.cast(VIPS_FORMAT_UCHAR);
    if (picture.bands() != 4) return {};
    std::size_t size = 0;
    void* pixels = picture.write_to_memory(&size);
    QImage result(picture.width(), picture.height(), QImage::Format_RGBA8888);
    const std::size_t row = static_cast<std::size_t>(picture.width()) * 4;
    for (int y = 0; y < picture.height(); ++y)
      std::memcpy(result.scanLine(y), static_cast<const std::uint8_t*>(pixels) + row * y, row);
    g_free(pixels);
    return result;
  } catch (const vips::VError&) {
    return {};
  }
}

std::optional<QImage> ThumbnailCache::get(const fs::path& image) {
  std::error_code error;
  const auto modified = fs::last_write_time(image, error);
  if (error) return QImage();
  const auto size = fs::file_size(image, error);
  if (error) return QImage();
  const Key key{image.string(),
                std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count(),
                size};
  if (const auto found = pictures_.find(key); found != pictures_.end()) return found->second;
  if (pending_.insert(key).second) {
    threads_.emplace_back([this, key, image, size_px = size_px_] {
      QImage picture = make(image, size_px);
      release_vips_thread_state();
      {
        const std::lock_guard lock(mutex_);
        made_.emplace_back(key, std::move(picture));
      }
      QMetaObject::invokeMethod(this, &ThumbnailCache::deliver, Qt::QueuedConnection);
    });
  }
  return std::nullopt;
}

void ThumbnailCache::deliver() {
  std::vector<std::pair<Key, QImage>> made;
  {
    const std::lock_guard lock(mutex_);
    made.swap(made_);
  }
  if (made.empty()) return;
  for (auto& [key, picture] : made) {
    pending_.erase(key);
    pictures_[key] = std::move(picture);
  }
  emit ready();
}

}  // namespace pdf_stamp::gui
