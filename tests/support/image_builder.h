#pragma once
// Images made in code for tests and the benchmark: rasters drawn pixel by
// pixel, written to files in the common formats, and files read back as RGBA.
// Uses libvips directly (started on first use, the program's way); links nothing of the engine.
// Every function throws std::runtime_error with the library's message when a
// file cannot be written or read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf_stamp/core/artwork.h"

namespace orvane::testing {

using Rgba = std::array<std::uint8_t, 4>;

// A w × h raster filled with one colour.
pdf_stamp::RgbaImage solid_image(int width, int height, std::uint8_t r, std::uint8_t g,
                                 std::uint8_t b, std::uint8_t a);

// A seal-like raster: an opaque red ring (outer radius half the smaller side,
// ring width a fifth of that) with a red dot in the middle, on a fully
// transparent background.
pdf_stamp::RgbaImage seal_image(int width, int height);

// Pixel access, (x, y) from the top-left corner.
Rgba pixel_at(const pdf_stamp::RgbaImage& image, int x, int y);
void set_pixel(pdf_stamp::RgbaImage& image, int x, int y, Rgba value);
// Fills the rectangle [x, x + w) × [y, y + h) with one value.
void fill_rect(pdf_stamp::RgbaImage& image, int x, int y, int w, int h, Rgba value);

// 8-bit RGBA PNG.
void write_rgba_png(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image);
// 8-bit RGB PNG without alpha (the alpha channel is dropped).
void write_rgb_png(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image);
// 16-bit RGBA PNG: each 8-bit sample v becomes v * 257.
void write_rgba16_png(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image);
// 8-bit greyscale PNG without alpha from the red channel.
void write_grey_png(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image);
// Palette PNG with transparency in its palette (tRNS). When the image uses at
// most 256 distinct RGBA values, every alpha and the colour of every pixel
// that is not fully transparent come back exactly.
void write_palette_png(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image);
// Baseline JPEG of the RGB channels (alpha dropped).
void write_jpeg(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image,
                int quality = 90);
// Lossless WebP with alpha.
void write_webp(const std::filesystem::path& path, const pdf_stamp::RgbaImage& image);
// Multi-page RGBA TIFF, one page per frame; all frames must share one size.
void write_multipage_tiff(const std::filesystem::path& path,
                          const std::vector<pdf_stamp::RgbaImage>& frames);

// Decodes the first frame of any image file into 8-bit sRGB RGBA (opaque
// images get alpha 255).
pdf_stamp::RgbaImage read_rgba(const std::filesystem::path& path);
// Decodes PNG bytes held in memory the same way.
pdf_stamp::RgbaImage decode_rgba(const std::string& bytes);

}  // namespace orvane::testing
