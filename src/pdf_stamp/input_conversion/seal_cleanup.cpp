#include "pdf_stamp/input_conversion/seal_cleanup.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include <vips/vips8>

#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/input_conversion/input_conversion.h"

namespace pdf_stamp {

namespace {

// Levels below the threshold over which paper fades into ink.
constexpr int SOFT_EDGE_LEVELS = 128;
// A pixel at least this opaque (after cleaning) is ink for trimming; fainter
// specks (JPEG noise on paper) are not.
constexpr int INK_ALPHA = 32;
// A ring whose median is darker than this on its darkest channel is no paper.
constexpr int LIGHTEST_DARK_PAPER = 160;

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), path.string());
  return bytes;
}

CleanedImage decode(const std::filesystem::path& source) {
  check_artwork_image(source);
  std::string bytes;
  try {
    bytes = read_bytes(source);
  } catch (const std::system_error& error) {
    throw InputConversionError("无法读取图片：" + describe_system_error(error));
  }
  try {
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").autorot();
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!image.has_alpha()) image = image.bandjoin_const({255});
    image = image.cast(VIPS_FORMAT_UCHAR);
    CleanedImage result;
    result.width = image.width();
    result.height = image.height();
    std::size_t size = 0;
    std::unique_ptr<void, void (*)(void*)> memory(image.write_to_memory(&size), g_free);
    const auto* data = static_cast<const std::uint8_t*>(memory.get());
    result.pixels.assign(data, data + size);
    if (result.pixels.size() != static_cast<std::size_t>(result.width) * result.height * 4) {
      throw InputConversionError("无法读取图片：图片的颜色通道无法识别。");
    }
    return result;
  } catch (const vips::VError& error) {
    vips_error_clear();
    throw InputConversionError(std::string("无法读取图片：") + error.what());
  }
}

// The paper's colour: the median of each channel over the opaque pixels of
// the outer ring (a twentieth of the smaller side, at least one pixel);
// white when the ring is transparent or dark.
std::array<int, 3> paper_colour(const CleanedImage& image) {
  const int ring = std::max(1, std::min(image.width, image.height) / 20);
  std::array<std::vector<int>, 3> samples;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (x >= ring && x < image.width - ring && y >= ring && y < image.height - ring) continue;
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (p[3] < 255) continue;
      for (int c = 0; c < 3; ++c) samples[static_cast<std::size_t>(c)].push_back(p[c]);
    }
  }
  std::array<int, 3> paper{255, 255, 255};
  if (samples[0].empty()) return paper;
  for (std::size_t c = 0; c < 3; ++c) {
    auto middle = samples[c].begin() + static_cast<std::ptrdiff_t>(samples[c].size() / 2);
    std::nth_element(samples[c].begin(), middle, samples[c].end());
    paper[c] = std::max(1, static_cast<int>(*middle));
  }
  if (std::min({paper[0], paper[1], paper[2]}) < LIGHTEST_DARK_PAPER) return {255, 255, 255};
  return paper;
}

void remove_paper(CleanedImage& image, int threshold) {
  const std::array<int, 3> paper = paper_colour(image);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    std::uint8_t* p = &image.pixels[i];
    // The paper's tint taken out: the paper becomes white, ink keeps its hue.
    std::array<double, 3> colour{};
    for (std::size_t c = 0; c < 3; ++c) {
      colour[c] = std::min(255.0, p[c] * 255.0 / paper[c]);
    }
    const double darkest = std::min({colour[0], colour[1], colour[2]});
    const double ink = std::clamp((threshold - darkest) / SOFT_EDGE_LEVELS, 0.0, 1.0);
    if (ink <= 0.0) {
      p[0] = p[1] = p[2] = 255;
      p[3] = 0;
      continue;
    }
    // An edge pixel is ink mixed with white in the share (1 - ink): the pure
    // ink colour is what, mixed so, gives the pixel.
    for (std::size_t c = 0; c < 3; ++c) {
      const double pure = (colour[c] - 255.0 * (1.0 - ink)) / ink;
      p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(pure, 0.0, 255.0)));
    }
    p[3] = static_cast<std::uint8_t>(std::lround(p[3] * ink));
  }
}

// Whether a pixel is ink: visible, and not paper by the same measure as
// remove_paper (so trimming alone also cuts white borders).
bool is_ink(const std::uint8_t* p, const std::array<int, 3>& paper, int threshold) {
  if (p[3] < INK_ALPHA) return false;
  double darkest = 255.0;
  for (std::size_t c = 0; c < 3; ++c) {
    darkest = std::min(darkest, std::min(255.0, p[c] * 255.0 / paper[c]));
  }
  return (threshold - darkest) / SOFT_EDGE_LEVELS * p[3] >= INK_ALPHA;
}

void trim(CleanedImage& image, int threshold) {
  const std::array<int, 3> paper = paper_colour(image);
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (!is_ink(p, paper, threshold)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) throw InputConversionError("图片中没有找到印迹。");
  CleanedImage cut;
  cut.width = right - left + 1;
  cut.height = bottom - top + 1;
  cut.pixels.reserve(static_cast<std::size_t>(cut.width) * cut.height * 4);
  for (int y = top; y <= bottom; ++y) {
    const auto row = image.pixels.begin() +
                     static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y) * image.width + left) * 4);
    cut.pixels.insert(cut.pixels.end(), row, row + static_cast<std::ptrdiff_t>(cut.width) * 4);
  }
  image = std::move(cut);
}

}  // namespace

CleanedImage clean_seal_image(const std::filesystem::path& source, const SealCleanup& cleanup) {
  if (cleanup.white_threshold < 1 || cleanup.white_threshold > 255) {
    throw InputConversionError("白色阈值必须在 1 到 255 之间。");
  }
  try {
    ensure_vips_started();
  } catch (const std::runtime_error& e) {
    throw InputConversionError(std::string("无法读取图片：") + e.what());
  }
  CleanedImage image = decode(source);
  // Trimming looks at the picture as it was, so that trimming alone and
  // trimming after the paper is removed cut the same borders.
  if (cleanup.trim_borders) trim(image, cleanup.white_threshold);
  if (cleanup.remove_white_background) remove_paper(image, cleanup.white_threshold);
  return image;
}

void write_cleaned_image(const CleanedImage& image, const std::filesystem::path& output) {
  try {
    ensure_vips_started();
    const vips::VImage raster = vips::VImage::new_from_memory(
        const_cast<std::uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
        image.height, 4, VIPS_FORMAT_UCHAR);
    VipsBlob* blob = raster.copy(vips::VImage::option()->set("interpretation",
                                                            VIPS_INTERPRETATION_sRGB))
                         .pngsave_buffer();
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> owner(
        blob, [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    const std::filesystem::path folder =
        output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
    TempFile temp(folder, ".png");
    {
      std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
      out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
      out.close();
      if (!out) throw std::system_error(errno, std::generic_category(), temp.path().string());
    }
    temp.move_to(output);
  } catch (const vips::VError& error) {
    vips_error_clear();
    throw InputConversionError(std::string("无法保存处理后的图片：") + error.what());
  } catch (const std::system_error& error) {
    throw InputConversionError("无法保存处理后的图片：" + describe_system_error(error));
  } catch (const std::runtime_error& error) {
    throw InputConversionError(std::string("无法保存处理后的图片：") + error.what());
  }
}

}  // namespace pdf_stamp
