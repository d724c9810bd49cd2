#pragma once
// An independent renderer for checking where ink lands: pdftoppm (poppler)
// draws one page of a PDF into an RGB raster. Runs the program directly
// (no shell) with its arguments as a list.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// 8-bit RGB, rows top to bottom.
struct RgbRaster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// Renders page `page_number` (1-based) of `pdf` at `dpi` as pdftoppm shows it
// (MediaBox, display rotation applied). Throws std::runtime_error when the
// program fails or prints something that is not a PPM image.
RgbRaster render_page(const std::filesystem::path& pdf, int page_number, int dpi);

// The same without the page's annotations: only what the page content draws.
RgbRaster render_page_content(const std::filesystem::path& pdf, int page_number, int dpi);

// The same, showing only the page's crop box, as viewers do.
RgbRaster render_visible_page(const std::filesystem::path& pdf, int page_number, int dpi);

// Renders the visible part of the page (its CropBox clipped to the MediaBox,
// display rotation applied) at `scale_px_per_pt` pixels per point in both
// directions; the raster has the page's size at that scale, rounded by poppler.
RgbRaster render_visible_page_at_scale(const std::filesystem::path& pdf, int page_number,
                                       double scale_px_per_pt);

// Pixel rectangle [left, right) × [top, bottom), raster coordinates.
struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

using PixelPredicate = std::function<bool(std::uint8_t r, std::uint8_t g, std::uint8_t b)>;

// The smallest rectangle holding every pixel that matches, or nothing.
std::optional<PixelBox> find_bounding_box(const RgbRaster& raster, const PixelPredicate& matches);

// Strong red, as a solid red seal renders.
bool is_red(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace orvane::testing

namespace orvane::testing {

// Runs a program (looked up on PATH) with `arguments` (the program first),
// capturing its standard output (and its standard error with it when
// `include_errors`). Returns the exit status (-1 when it did not exit
// normally). Throws std::runtime_error when it cannot be started.
int run_program(const std::vector<std::string>& arguments, std::string* output = nullptr,
                bool include_errors = false);

}  // namespace orvane::testing
