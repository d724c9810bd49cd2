#include "pdf_stamp/core/artwork.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <vips/vips8>

#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp {

namespace {

using vips::VImage;

std::string trimmed(std::string text) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

// The text of a libvips failure. The library's error buffer is process-wide
// and accumulates, so it is emptied once the message has been taken.
std::string vips_message(const vips::VError& error) {
  std::string message = trimmed(error.what());
  vips_error_clear();
  return message.empty() ? std::string("libvips error") : message;
}

[[noreturn]] void refuse_decode(const std::string& reason) {
  throw StampError("无法读取印章图片：" + reason);
}

// Reads the whole file through the standard library rather than handing the
// path to libvips, which would take a trailing "[...]" in a file name for
// load options.
std::string read_whole_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno != 0 ? errno : ENOENT;
    refuse_decode(path.string() + ": " + std::generic_category().message(code));
  }
  std::string bytes;
  try {
    // libstdc++ throws here rather than setting badbit when the path names a
    // folder, which opens but cannot be read.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    const int code = errno != 0 ? errno : EIO;
    refuse_decode(path.string() + ": " + std::generic_category().message(code));
  }
  return bytes;
}

// A vips view of the raster's pixels; valid while `image` lives unchanged.
VImage view_of(const RgbaImage& image) {
  return VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()),
                                 image.pixels.size(), image.width, image.height, 4,
                                 VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Computes the image and copies its pixels out. The input must be 8-bit with
// four bands.
RgbaImage to_raster(const VImage& image) {
  std::size_t size = 0;
  std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
  RgbaImage result;
  result.width = image.width();
  result.height = image.height();
  const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
  result.pixels.assign(bytes, bytes + size);
  return result;
}

// A decoded image as 8-bit sRGB with straight alpha: the library's own
// colour conversions (grey, 16-bit, CMYK, palette) and an opaque alpha band
// added where the file has none.
RgbaImage to_rgba_raster(VImage image) {
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (!image.has_alpha()) {
    image = image.bandjoin_const({255});
  }
  if (image.bands() > 4) {
    image = image.extract_band(0, VImage::option()->set("n", 4));
  }
  if (image.format() != VIPS_FORMAT_UCHAR) {
    image = image.cast(VIPS_FORMAT_UCHAR);
  }
  return to_raster(image);
}

// The first frame of the file in `bytes`.
RgbaImage decode_rgba(const std::string& bytes) {
  // Multi-frame loaders read only the first frame unless asked for more. A
  // truncated file is refused: by default libvips would fill the missing
  // part with zeros and hand back a seal with a hole in it.
  VImage image = VImage::new_from_buffer(
      bytes, "", VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
  return to_rgba_raster(std::move(image));
}

// As decode_rgba, but an image longer than `max_side_px` on a side is
// reduced while it is read (shrink-on-load where the format allows it), so
// its full size never has to be held.
RgbaImage decode_rgba_within(const std::string& bytes, int max_side_px) {
  const VImage header = VImage::new_from_buffer(bytes, "");
  if (std::max(header.width(), header.height()) <= max_side_px) return decode_rgba(bytes);
  std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
      vips_blob_new(nullptr, bytes.data(), bytes.size()), [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
  VImage image = VImage::thumbnail_buffer(blob.get(), max_side_px,
                                          VImage::option()
                                              ->set("height", max_side_px)
                                              ->set("size", VIPS_SIZE_DOWN)
                                              ->set("no_rotate", true)
                                              ->set("option_string", "fail_on=truncated"));
  return to_rgba_raster(std::move(image));
}

struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
};

// The smallest box holding every pixel with alpha VISIBLE_ALPHA or more.
std::optional<PixelBox> visible_box(const RgbaImage& image) {
  PixelBox box{image.width, image.height, 0, 0};
  bool any = false;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
    for (int x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] >= VISIBLE_ALPHA) {
        any = true;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x + 1);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y + 1);
      }
    }
  }
  if (!any) {
    return std::nullopt;
  }
  return box;
}

RgbaImage crop(const RgbaImage& image, const PixelBox& box) {
  if (box.left == 0 && box.top == 0 && box.right == image.width && box.bottom == image.height) {
    return image;
  }
  RgbaImage result;
  result.width = box.right - box.left;
  result.height = box.bottom - box.top;
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(result.width) * 4;
  for (int y = 0; y < result.height; ++y) {
    const std::uint8_t* from = image.pixels.data() +
                               (static_cast<std::size_t>(box.top + y) * image.width + box.left) * 4;
    std::memcpy(result.pixels.data() + y * row_bytes, from, row_bytes);
  }
  return result;
}

void fade(RgbaImage& image, double opacity) {
  // Each of the 256 alpha values maps the same way; nearbyint in the default
  // rounding mode sends halves to the even neighbour.
  std::uint8_t table[256];
  for (int a = 0; a < 256; ++a) {
    const double scaled = std::nearbyint(a * opacity);
    table[a] = static_cast<std::uint8_t>(scaled > 255.0 ? 255.0 : (scaled > 0.0 ? scaled : 0.0));
  }
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    image.pixels[i] = table[image.pixels[i]];
  }
}

// Clockwise turn by `degrees` in (0, 360).
RgbaImage turn_clockwise(const RgbaImage& image, double degrees) {
  const VImage source = view_of(image);
  // libvips' rot and rotate both turn clockwise for positive angles (image
  // rows run downward).
  if (degrees == 90.0) {
    return to_raster(source.rot(VIPS_ANGLE_D90));
  }
  if (degrees == 180.0) {
    return to_raster(source.rot(VIPS_ANGLE_D180));
  }
  if (degrees == 270.0) {
    return to_raster(source.rot(VIPS_ANGLE_D270));
  }
  // vips_affine (under rotate) interpolates premultiplied colour by itself
  // when the image has alpha, so transparent neighbours (black with alpha 0)
  // do not darken the edges of the ink. Premultiplying here as well would
  // do it twice.
  const VImage turned = source.rotate(
      degrees, VImage::option()
                   ->set("interpolate", vips::VInterpolate::new_from_name("bicubic"))
                   ->set("background", std::vector<double>{0.0, 0.0, 0.0, 0.0}));
  return to_raster(turned.format() == VIPS_FORMAT_UCHAR ? turned
                                                        : turned.rint().cast(VIPS_FORMAT_UCHAR));
}

// Half-to-even rounding of numerator / denominator, both non-negative.
long long divide_half_even(long long numerator, long long denominator) {
  const long long quotient = numerator / denominator;
  const long long twice_remainder = 2 * (numerator % denominator);
  if (twice_remainder > denominator || (twice_remainder == denominator && quotient % 2 != 0)) {
    return quotient + 1;
  }
  return quotient;
}

}  // namespace

RgbaImage _load_stamp(const std::filesystem::path& path, double opacity, double rotation_degrees,
                      int max_side_px) {
  // A rotation that is not a number would give the canvas no size; validation
  // refuses it for jobs, and the preview reaches here with typed text.
  if (!std::isfinite(rotation_degrees)) {
    throw StampError("旋转角度必须是有效数字。");
  }
  ensure_vips_started();

  const std::string bytes = read_whole_file(path);
  RgbaImage image;
  try {
    image = max_side_px > 0 ? decode_rgba_within(bytes, max_side_px) : decode_rgba(bytes);
  } catch (const vips::VError& error) {
    refuse_decode(vips_message(error));
  }
  if (image.width < 1 || image.height < 1) {
    throw StampError("印章图片尺寸无效。");
  }

  const std::optional<PixelBox> box = visible_box(image);
  if (!box) {
    throw StampError("印章图片完全透明，没有可见内容。");
  }
  image = crop(image, *box);

  if (opacity < 1.0) {
    fade(image, opacity);
  }

  double degrees = std::fmod(rotation_degrees, 360.0);
  if (degrees < 0.0) {
    degrees += 360.0;
  }
  if (degrees >= 360.0) {  // a tiny negative remainder plus 360
    degrees = 0.0;
  }
  if (degrees != 0.0) {
    try {
      image = turn_clockwise(image, degrees);
    } catch (const vips::VError& error) {
      throw std::runtime_error("image rotation failed: " + vips_message(error));
    }
  }
  return image;
}

std::vector<RgbaImage> _slice_stamp(const RgbaImage& image, int count, bool reverse) {
  if (count < 1) {
    throw StampError("骑缝章至少需要一个目标页面。");
  }
  if (image.width < count) {
    throw StampError("印章图片宽度只有 " + std::to_string(image.width) + " 像素，无法切成 " +
                     std::to_string(count) + " 份。");
  }
  std::vector<RgbaImage> strips;
  strips.reserve(static_cast<std::size_t>(count));
  const long long width = image.width;
  for (long long i = 0; i < count; ++i) {
    const int left = static_cast<int>(divide_half_even(i * width, count));
    const int right = static_cast<int>(divide_half_even((i + 1) * width, count));
    strips.push_back(crop(image, PixelBox{left, 0, right, image.height}));
  }
  if (reverse) {
    std::reverse(strips.begin(), strips.end());
  }
  return strips;
}

std::string _image_bytes(const RgbaImage& image) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    throw std::invalid_argument("_image_bytes: the raster's size does not match its pixels");
  }
  ensure_vips_started();
  try {
    VipsBlob* blob = view_of(image).pngsave_buffer();
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> owner(
        blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    return std::string(static_cast<const char*>(data), length);
  } catch (const vips::VError& error) {
    throw std::runtime_error("PNG encoding failed: " + vips_message(error));
  }
}

}  // namespace pdf_stamp
