#pragma once
// Cleaning a seal or signature picture from a scanner or a phone before it is
// used: the paper around the ink made transparent, and the borders that hold
// no ink cut off, so that a seal neither hides the text under its white box
// nor puts strips of blank paper at the ends of a seam.
//
// Thread rule: every function runs on the calling thread and keeps no state.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pdf_stamp/common/image_cleanup.h"

namespace pdf_stamp {

// An RGBA raster, 8 bits per channel, straight alpha, rows top to bottom.
struct CleanedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The first frame of `source` (PNG, JPEG or WebP content), upright by its
// EXIF orientation, cleaned as `cleanup` says. The paper's tint is the
// median colour of the picture's outer ring when that is light (an
// off-white photo); each channel is scaled so that this tint becomes white
// before pixels are compared with the threshold. A paper pixel becomes
// transparent, an edge pixel partly so, its colour freed from the white it
// was mixed with, so anti-aliased ink stays smooth. Trimming keeps the
// smallest rectangle holding every pixel that is visible ink (neither paper
// nor transparent). Throws InputConversionError with the user's message, also
// when no ink is left ("图片中没有找到印迹。").
CleanedImage clean_seal_image(const std::filesystem::path& source, const SealCleanup& cleanup);

// Writes `image` as an 8-bit RGBA PNG at `output`, replaced in one rename or
// left as it was. Throws InputConversionError.
void write_cleaned_image(const CleanedImage& image, const std::filesystem::path& output);

}  // namespace pdf_stamp
