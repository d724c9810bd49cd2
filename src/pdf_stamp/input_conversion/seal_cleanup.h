#pragma once
// Cleaning a seal or signature picture from a scanner or a phone before it is
// used: the paper around the ink made transparent, and the borders that hold
// no ink cut off, so that a seal neither hides the text under its white box
// nor puts strips of blank paper at the ends of a seam.
//
// Thread rule: every function runs on the calling thread and keeps no state;
// they may run on any thread (libvips is started on first use).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pdf_stamp/common/image_cleanup.h"

namespace pdf_stamp {

// A rectangle of pixels, (x, y) its top-left corner, y down.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// An RGBA raster, 8 bits per channel, straight alpha, rows top to bottom.
struct CleanedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  // Where this raster lies in the picture it was cleaned from, in that
  // picture's pixels: the whole picture unless borders were cut.
  PixelRect cut;
};

// The first frame of `source` (PNG, JPEG or WebP content), upright by its
// EXIF orientation, as it is (nothing cleaned; `cut` covers it). With
// `longest_side_px` > 0 a larger picture is decoded shrunk to fit that side
// (a JPEG is shrunk while it is read), so a preview of a 12000 × 12000 photo
// costs what a small picture does. Throws InputConversionError.
CleanedImage decode_seal_picture(const std::filesystem::path& source, int longest_side_px = 0);

// `picture` (as decode_seal_picture gives it) cleaned as `cleanup` says.
//
// The paper is estimated locally, because a photographed sheet is rarely one
// colour: the picture is cut into tiles of about a sixth of its shorter side,
// each tile's paper is the upper quartile of each channel there (a tile that
// is mostly ink takes its nearest paper tile's), and between tile centres
// the paper colour is interpolated. Each pixel is divided by the paper under
// it, so paper reads white and ink keeps its hue, before it is compared with
// the threshold. A paper pixel becomes transparent, an edge pixel partly so,
// its colour freed from the white it was mixed with.
//
// Ink is a pixel at least an eighth opaque after cleaning. Ink close to other
// ink (within about 1.5 % of the shorter side) forms one patch; patches with
// less than 1 % of the largest patch's ink are specks (dust, noise), not part
// of the seal: trimming ignores them and removing the background removes
// them with the paper. Trimming keeps the smallest rectangle around the ink
// that remains and records it in `cut`.
//
// Throws InputConversionError with the user's message, also when trimming
// finds no ink ("图片中没有找到印迹。").
CleanedImage clean_decoded_picture(const CleanedImage& picture, const SealCleanup& cleanup);

// decode_seal_picture at full size, then clean_decoded_picture.
CleanedImage clean_seal_image(const std::filesystem::path& source, const SealCleanup& cleanup);

// Writes `image` as an 8-bit RGBA PNG at `output`, replaced in one rename or
// left as it was. Throws InputConversionError.
void write_cleaned_image(const CleanedImage& image, const std::filesystem::path& output);

}  // namespace pdf_stamp
