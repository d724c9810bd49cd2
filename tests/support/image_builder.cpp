/*
 * Test helpers build RGBA byte buffers in memory: solid fills, a red ring-and-dot seal, single
 * pixels and rectangles. libvips writes these out as several PNG variants, JPEG, lossless WebP or
 * multipage TIFF, and reads files or byte strings back. Every write goes through to_vips, which
 * validates the buffer and gives vips its own copy. Every read goes through from_vips, which turns
 * any input into 8-bit sRGB with alpha. guarded turns vips errors into std::runtime_error naming
 * the path.
 */
#include "support/image_builder.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <vips/vips8>

#include "pdf_stamp/common/vips_runtime.h"

namespace orvane::testing {

namespace {

using pdf_stamp::RgbaImage;
using vips::VImage;

// libvips started as the program starts it, whichever of the two comes first.
void start_vips() { pdf_stamp::ensure_vips_started(); }

// A buffer must be at least 1x1 with exactly four bytes per pixel. A 3x2 image, for example, needs
// 24 bytes.
void check_image(const RgbaImage& image) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    throw std::runtime_error("image_builder: malformed RgbaImage");
  }
}

// A vips image holding its own copy of the pixels.
VImage to_vips(const RgbaImage& image) {
  start_vips();
  check_image(image);
  // new_from_memory wraps the caller's bytes without owning them. copy_memory at the end gives the
  // result its own pixels, so it stays valid after image is gone.
  VImage view = VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()),
                                        image.pixels.size(), image.width, image.height, 4,
                                        VIPS_FORMAT_UCHAR);
  // Tagging the four bands as sRGB lets savers treat the fourth band as alpha.
  return view.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

RgbaImage from_vips(VImage image) {
  // Grey, CMYK or 16-bit inputs all become sRGB first.
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  // An input without alpha gets an opaque 255 band.
  if (!image.has_alpha()) {
    image = image.bandjoin_const({255});
  }
  // Bands past the fourth are dropped so the layout stays RGBA.
  if (image.bands() > 4) {
    image = image.extract_band(0, VImage::option()->set("n", 4));
  }
  // Casting to one byte per band makes the memory dump match RgbaImage's layout.
  image = image.cast(VIPS_FORMAT_UCHAR);
  std::size_t size = 0;
  // write_to_memory returns a g_malloc'd buffer, and the g_free deleter releases it even if
  // check_image throws below.
  std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
  RgbaImage result;
  result.width = image.width();
  result.height = image.height();
  const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
  result.pixels.assign(bytes, bytes + size);
  // The byte count is checked against width*height*4, which catches any band count other than
  // four.
  check_image(result);
  return result;
}

template <typename Action>
void guarded(const std::filesystem::path& path, Action action) {
  try {
    action();
  } catch (const vips::VError& error) {
    std::string message = error.what();
    // The vips error buffer is cleared so this message does not carry into the next vips error.
    vips_error_clear();
    throw std::runtime_error("image_builder: " + path.string() + ": " + message);
  }
}

}  // namespace

RgbaImage solid_image(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                      std::uint8_t a) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  // Negative sizes give an empty buffer rather than a huge one. Such an image still fails
  // check_image if written.
  image.pixels.resize(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

RgbaImage seal_image(int width, int height) {
  RgbaImage image = solid_image(width, height, 0, 0, 0, 0);
  // The centre (w-1)/2 sits between the two middle pixels for even sizes, for example 4.5 for
  // width 10. For 100x100 the ring spans radii 40 to 50, the dot has radius 10, and the rest stays
  // transparent.
  const double cx = (width - 1) / 2.0;
  const double cy = (height - 1) / 2.0;
  const double outer = std::min(width, height) / 2.0;
  const double inner = outer * 0.8;
  const double dot = outer * 0.2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      if ((d <= outer && d >= inner) || d <= dot) {
        set_pixel(image, x, y, {220, 20, 30, 255});
      }
    }
  }
  return image;
}

Rgba pixel_at(const RgbaImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
    throw std::out_of_range("pixel_at: outside the image");
  }
  // Pixels are stored row-major, so x=2, y=1 on width 3 gives index (1*3+2)*4 = 20.
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

void set_pixel(RgbaImage& image, int x, int y, Rgba value) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
    throw std::out_of_range("set_pixel: outside the image");
  }
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  std::copy(value.begin(), value.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
}

// There is no clipping: the first pixel outside the image throws, after the pixels before it are
// already set.
void fill_rect(RgbaImage& image, int x, int y, int w, int h, Rgba value) {
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) {
      set_pixel(image, column, row, value);
    }
  }
}

void write_rgba_png(const std::filesystem::path& path, const RgbaImage& image) {
  guarded(path, [&] { to_vips(image).pngsave(path.string().c_str()); });
}

// Only the first three bands are saved, so the alpha is dropped.
void write_rgb_png(const std::filesystem::path& path, const RgbaImage& image) {
  guarded(path, [&] {
    to_vips(image)
        .extract_band(0, VImage::option()->set("n", 3))
        .pngsave(path.string().c_str());
  });
}

void write_rgba16_png(const std::filesystem::path& path, const RgbaImage& image) {
  guarded(path, [&] {
    // Multiplying by 257 maps 0..255 onto 0..65535, since 255*257 = 65535. The product is cast
    // back to ushort and tagged RGB16 so the PNG is written with 16 bits per band.
    VImage wide = (to_vips(image).cast(VIPS_FORMAT_USHORT) * 257)
                      .cast(VIPS_FORMAT_USHORT)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    wide.pngsave(path.string().c_str(), VImage::option()->set("bitdepth", 16));
  });
}

// Only the first band, red, is kept and saved as greyscale.
void write_grey_png(const std::filesystem::path& path, const RgbaImage& image) {
  guarded(path, [&] {
    to_vips(image)
        .extract_band(0)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
        .pngsave(path.string().c_str());
  });
}

// The palette PNG uses Q 100 and no dither, so the quantised colours stay close to the source.
void write_palette_png(const std::filesystem::path& path, const RgbaImage& image) {
  guarded(path, [&] {
    to_vips(image).pngsave(path.string().c_str(), VImage::option()
                                                      ->set("palette", true)
                                                      ->set("Q", 100)
                                                      ->set("dither", 0.0)
                                                      ->set("bitdepth", 8));
  });
}

// JPEG has no alpha, so only RGB is saved.
void write_jpeg(const std::filesystem::path& path, const RgbaImage& image, int quality) {
  guarded(path, [&] {
    to_vips(image)
        .extract_band(0, VImage::option()->set("n", 3))
        .jpegsave(path.string().c_str(), VImage::option()->set("Q", quality));
  });
}

void write_webp(const std::filesystem::path& path, const RgbaImage& image) {
  guarded(path, [&] {
    to_vips(image).webpsave(path.string().c_str(), VImage::option()->set("lossless", true));
  });
}

void write_multipage_tiff(const std::filesystem::path& path, const std::vector<RgbaImage>& frames) {
  // An empty list is refused before vips is touched.
  if (frames.empty()) {
    throw std::runtime_error("write_multipage_tiff: no frames");
  }
  guarded(path, [&] {
    std::vector<VImage> pages;
    for (const RgbaImage& frame : frames) {
      pages.push_back(to_vips(frame));
    }
    // The frames are stacked vertically. page-height comes from the first frame, so tiffsave
    // splits the strip into one page per frame of that height.
    VImage joined = VImage::arrayjoin(pages, VImage::option()->set("across", 1)).copy();
    joined.set("page-height", frames.front().height);
    joined.tiffsave(path.string().c_str());
  });
}

RgbaImage read_rgba(const std::filesystem::path& path) {
  start_vips();
  RgbaImage result;
  // result is set only if decoding succeeds; otherwise guarded throws.
  guarded(path, [&] { result = from_vips(VImage::new_from_file(path.string().c_str())); });
  return result;
}

RgbaImage decode_rgba(const std::string& bytes) {
  start_vips();
  RgbaImage result;
  // "<memory>" is the name error messages show. The empty option string lets vips detect the
  // format from the bytes.
  guarded("<memory>", [&] {
    result = from_vips(VImage::new_from_buffer(bytes, ""));
  });
  return result;
}

}  // namespace orvane::testing
