#pragma once
// The preview's images kept between refreshes: each seal or signature file
// prepared once for an opacity and rotation, its seam strips cut once, and
// every copy resampled for the screen once for its size in device pixels.
// A refresh after a field change or a drag then redraws from memory.
//
// A file is known by its path, modification time and size, so an image
// replaced on disk is read again. Each kind keeps a few recent entries and
// drops the least recently used. Not thread-safe: one thread (the window's)
// uses one cache.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "pdf_stamp/common/file_version.h"
#include "pdf_stamp/core/artwork.h"

namespace pdf_stamp::window_model {

using SharedImage = std::shared_ptr<const RgbaImage>;

// The longest side a seal or signature is decoded to for the preview: more
// than a full-page stamp needs on a large high-DPI screen. A larger image is
// reduced while it is read, once per file version.
inline constexpr int PREVIEW_ARTWORK_MAX_SIDE_PX = 2048;

class OverlayImageCache {
 public:
  // The image as the engine prepares it (_load_stamp), at most
  // PREVIEW_ARTWORK_MAX_SIDE_PX on its longer side. Throws StampError.
  SharedImage prepared(const std::filesystem::path& path, double opacity, double rotation_degrees);
  // The seam strips of `artwork` (_slice_stamp).
  std::shared_ptr<const std::vector<SharedImage>> strips(const SharedImage& artwork, int count,
                                                         bool reverse);
  // `image` resampled to exactly width × height pixels (_resample_overlay).
  SharedImage resampled(const SharedImage& image, int width, int height);

  void clear();
  // Entries held, for tests and measurements.
  std::size_t size() const { return prepared_.size() + strips_.size() + resampled_.size(); }

 private:
  struct PreparedEntry {
    std::string path;
    FileVersion version;
    double opacity = 0.0;
    double rotation = 0.0;
    SharedImage image;
  };
  struct StripsEntry {
    SharedImage artwork;
    int count = 0;
    bool reverse = false;
    std::shared_ptr<const std::vector<SharedImage>> strips;
  };
  struct ResampledEntry {
    // Not held: a copy must not keep a large source alive after the other
    // lists let it go; an entry whose source is gone matches nothing.
    std::weak_ptr<const RgbaImage> source;
    int width = 0;
    int height = 0;
    SharedImage image;
  };

  std::list<PreparedEntry> prepared_;  // most recent first
  std::list<StripsEntry> strips_;
  std::list<ResampledEntry> resampled_;
};

}  // namespace pdf_stamp::window_model
