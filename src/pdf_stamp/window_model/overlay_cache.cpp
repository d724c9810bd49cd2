/*
 * Memoises the preview's three costly image steps, each in its own list with the most recently
 * used entry first: preparing a file for an opacity and rotation, cutting prepared artwork into
 * seam strips, and resampling an image to a device-pixel size. A hit moves to the front, and each
 * insert trims the tail to that kind's limit. Strip and resampled entries are keyed by the pointer
 * of their source image, so they chain onto prepared images. A file prepared anew yields a new
 * pointer, and its derived entries are made fresh.
 */
#include "pdf_stamp/window_model/overlay_cache.h"

#include <chrono>
#include <system_error>

#include "pdf_stamp/common/c_path.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/window_model/overlay_layout.h"

namespace pdf_stamp::window_model {

namespace {

// A few seals and signatures are on screen at once; the resampled copies
// also cover a zoom back and forth and a page of another size.
constexpr std::size_t PREPARED_ENTRIES = 8;
constexpr std::size_t STRIP_ENTRIES = 2;
constexpr std::size_t RESAMPLED_ENTRIES = 48;

// A linear scan is enough for lists of at most a few dozen entries. splice moves the hit to the
// front without copying it or invalidating it, so a hit always comes back as begin() and a miss as
// end().
template <typename Entry, typename Match>
typename std::list<Entry>::iterator find_recent(std::list<Entry>& entries, Match match) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (match(*it)) {
      entries.splice(entries.begin(), entries, it);
      return entries.begin();
    }
  }
  return entries.end();
}

template <typename Entry>
void keep_newest(std::list<Entry>& entries, std::size_t limit) {
  while (entries.size() > limit) entries.pop_back();
}

}  // namespace

SharedImage OverlayImageCache::prepared(const std::filesystem::path& path, double opacity,
                                        double rotation_degrees) {
  // A file that could not be looked at is not remembered: it may change.
  const std::optional<FileVersion> version = file_version(path);
  const std::string name = c_library_path(path);
  if (version) {
    // Opacity and rotation compare as exact doubles, so a value that differs only by rounding
    // prepares and caches a second image.
    const auto found = find_recent(prepared_, [&](const PreparedEntry& entry) {
      return entry.path == name && entry.version == *version && entry.opacity == opacity &&
             entry.rotation == rotation_degrees;
    });
    if (found != prepared_.end()) return found->image;
  }
  auto image = std::make_shared<const RgbaImage>(
      _load_stamp(path, opacity, rotation_degrees, PREVIEW_ARTWORK_MAX_SIDE_PX));
  // Without a readable version the image is still returned but not remembered, so every call for
  // that file decodes it again.
  if (version) {
    prepared_.push_front({name, *version, opacity, rotation_degrees, image});
    keep_newest(prepared_, PREPARED_ENTRIES);
  }
  return image;
}

std::shared_ptr<const std::vector<SharedImage>> OverlayImageCache::strips(const SharedImage& artwork,
                                                                          int count, bool reverse) {
  const auto found = find_recent(strips_, [&](const StripsEntry& entry) {
    // Artwork matches by pointer, not by content. The same file prepared again after eviction
    // gives a new pointer and so a new cut.
    return entry.artwork == artwork && entry.count == count && entry.reverse == reverse;
  });
  if (found != strips_.end()) return found->strips;
  std::vector<SharedImage> shared;
  for (RgbaImage& strip : _slice_stamp(*artwork, count, reverse))
    shared.push_back(std::make_shared<const RgbaImage>(std::move(strip)));
  auto strips = std::make_shared<const std::vector<SharedImage>>(std::move(shared));
  strips_.push_front({artwork, count, reverse, strips});
  keep_newest(strips_, STRIP_ENTRIES);
  return strips;
}

SharedImage OverlayImageCache::resampled(const SharedImage& image, int width, int height) {
  // Entries whose source is gone are purged first so they do not take up slots. Their lock()
  // yields null, which could never equal the live image being looked up.
  resampled_.remove_if([](const ResampledEntry& entry) { return entry.source.expired(); });
  const auto found = find_recent(resampled_, [&](const ResampledEntry& entry) {
    return entry.width == width && entry.height == height && entry.source.lock() == image;
  });
  if (found != resampled_.end()) return found->image;
  auto result = std::make_shared<const RgbaImage>(_resample_overlay(*image, width, height));
  resampled_.push_front({image, width, height, result});
  keep_newest(resampled_, RESAMPLED_ENTRIES);
  return result;
}

void OverlayImageCache::clear() {
  prepared_.clear();
  strips_.clear();
  resampled_.clear();
}

}  // namespace pdf_stamp::window_model
