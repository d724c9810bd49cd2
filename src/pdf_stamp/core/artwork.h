#pragma once
// Seal and signature artwork: decode, trim to the visible ink, fade, rotate,
// and cut into seam strips. Stateless; safe to call from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pdf_stamp {

// An RGBA raster, 8 bits per channel, straight (not premultiplied) alpha,
// rows top to bottom, no padding: pixels.size() == width * height * 4.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  double aspect_ratio() const { return static_cast<double>(width) / height; }
  bool operator==(const RgbaImage&) const = default;
};

// Alpha from which a pixel counts as visible ink.
inline constexpr int VISIBLE_ALPHA = 4;

// Decodes the first frame of an image file (the content decides the decoder),
// trims it to its visible pixels, multiplies alpha by `opacity` and turns it
// clockwise by `rotation_degrees`. With `max_side_px` above 0, an image whose
// longer side is longer than that is reduced while it is decoded, so that
// side is `max_side_px` pixels (the preview's use; jobs take every pixel).
// Throws StampError.
RgbaImage _load_stamp(const std::filesystem::path& path, double opacity, double rotation_degrees,
                      int max_side_px = 0);

// Cuts the image into `count` adjoining vertical strips of full height;
// reversed order when `reverse` is set. Throws StampError.
std::vector<RgbaImage> _slice_stamp(const RgbaImage& image, int count, bool reverse);

// PNG encoding of the image, alpha included.
std::string _image_bytes(const RgbaImage& image);

}  // namespace pdf_stamp
