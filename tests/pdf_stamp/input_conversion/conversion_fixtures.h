#pragma once
// Image fixtures made in code and a reader for the PDFs the conversion
// writes, shared by the conversion tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

namespace orvane::testing {

// 8-bit interleaved samples, rows top to bottom.
struct Raster {
  int width = 0;
  int height = 0;
  int bands = 3;
  std::string samples;

  std::uint8_t at(int x, int y, int band) const {
    return static_cast<std::uint8_t>(samples[(static_cast<std::size_t>(y) * width + x) * bands + band]);
  }
};

// Every pixel different from its neighbours, so that a turned, mirrored or
// shifted picture cannot pass for the original.
Raster pattern_raster(int width, int height, int seed = 0);

// The raster as a libvips sRGB image with the given resolution in dpi
// (none when absent).
vips::VImage to_vips(const Raster& raster, std::optional<double> dpi_x = std::nullopt,
                     std::optional<double> dpi_y = std::nullopt);

// Decodes `image` to 8-bit samples as they are.
Raster from_vips(const vips::VImage& image);

// Baseline uncompressed RGB TIFF, one image file directory per page.
struct TiffPage {
  Raster raster;
  // Resolution as a rational in pixels per inch; absent writes no tags.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> x_dpi;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> y_dpi;
  std::optional<int> orientation;
  bool strip_beyond_end = false;  // a damaged page whose samples lie past the file's end
};
std::string tiff_bytes(const std::vector<TiffPage>& pages);

// A PNG written chunk by chunk, for the colour types libvips does not write:
// `rows` are unfiltered scanlines; `palette` (PLTE) and `transparency` (tRNS)
// are written when not empty.
std::string png_bytes(int width, int height, int bit_depth, int colour_type, const std::string& rows,
                      const std::string& palette = {}, const std::string& transparency = {});

// `png` with one more chunk right after its IHDR.
std::string insert_png_chunk(const std::string& png, const std::string& type, const std::string& data);

// 24-bit BMP (BITMAPINFOHEADER) of an RGB raster, with the resolution in
// pixels per metre (0 = none recorded).
std::string bmp_bytes(const Raster& raster, std::int32_t x_pixels_per_metre = 0,
                      std::int32_t y_pixels_per_metre = 0);

// `jpeg` (starting with its SOI marker) without any APP0 or APP1 segment, and
// with a JFIF header of the given density unit and values put after SOI.
std::string jpeg_without_resolution(const std::string& jpeg);
std::string jpeg_with_jfif(const std::string& jpeg, int units, std::uint16_t x_density, std::uint16_t y_density);

// Animated PNG, 8-bit RGBA. Each frame is an RGBA raster at (x, y) on the
// canvas with its APNG dispose (0 none, 1 clear, 2 previous) and blend
// (0 replace, 1 over) rules. Without `still`, the first frame is also the
// file's default image; with it, `still` is a default image that is not part
// of the animation.
struct ApngFrame {
  Raster rgba;
  int x = 0;
  int y = 0;
  int dispose = 0;
  int blend = 0;
};
std::string apng_bytes(int width, int height, const std::vector<ApngFrame>& frames,
                       const std::optional<Raster>& still = std::nullopt);

// One page of a PDF the conversion wrote.
struct PdfImagePage {
  double width_pt = 0;
  double height_pt = 0;
  std::string content;            // decoded content stream
  int image_count = 0;            // image XObjects in the page's resources
  std::string image_filter;       // /Filter of /Im0
  std::string image_colour_space;
  int image_bits = 0;
  Raster image;                   // /Im0 decoded
};
std::vector<PdfImagePage> read_image_pdf(const std::filesystem::path& path);

}  // namespace orvane::testing
