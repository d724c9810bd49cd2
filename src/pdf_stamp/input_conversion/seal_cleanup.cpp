#include "pdf_stamp/input_conversion/seal_cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include <vips/vips8>

#include "pdf_stamp/common/damaged_file_text.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/input_conversion/image_decoding.h"
#include "pdf_stamp/input_conversion/input_conversion.h"

namespace pdf_stamp {

namespace {

// Levels below the threshold over which paper fades into ink.
constexpr int SOFT_EDGE_LEVELS = 128;
// A pixel at least this opaque (after cleaning) is ink for trimming; fainter
// specks (JPEG noise on paper) are not.
constexpr int INK_ALPHA = 32;
// A tile whose paper is darker than this on its darkest channel is no paper.
constexpr int LIGHTEST_DARK_PAPER = 160;
// A tile this much darker than the picture's typical paper is mostly ink.
constexpr int PAPER_SPREAD_LEVELS = 64;
// Paper tiles: about this many along the shorter side, never smaller than
// MIN_TILE_PX.
constexpr int TILES_ALONG_SHORTER = 6;
constexpr int MIN_TILE_PX = 16;
// The share of a tile's pixels above its paper estimate: the upper quartile,
// so a tile that is up to three quarters ink still finds its paper.
constexpr int PAPER_PERCENTILE = 75;
// Specks: ink patches are found on a grid of at most this many cells along
// the longer side; ink within this share of the shorter side joins a patch;
// a patch with less than this share of the largest patch's ink is a speck.
constexpr int MAX_GRID_CELLS = 1024;
constexpr double JOIN_SHARE = 0.015;
constexpr double SPECK_SHARE = 0.01;

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), path.string());
  return bytes;
}

struct BlobOwner {
  void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};

CleanedImage to_raster(vips::VImage image) {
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
  result.cut = {0, 0, result.width, result.height};
  return result;
}

std::uint8_t* pixel(CleanedImage& image, int x, int y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}
const std::uint8_t* pixel(const CleanedImage& image, int x, int y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// The paper under every pixel: one colour per tile, interpolated between
// tile centres.
class PaperMap {
 public:
  explicit PaperMap(const CleanedImage& image) {
    tile_ = std::max(MIN_TILE_PX, (std::min(image.width, image.height) + TILES_ALONG_SHORTER - 1) /
                                      TILES_ALONG_SHORTER);
    columns_ = (image.width + tile_ - 1) / tile_;
    rows_ = (image.height + tile_ - 1) / tile_;
    const std::size_t tiles = static_cast<std::size_t>(columns_) * rows_;
    // A histogram per tile and channel, of the picture laid over white (a
    // transparent part is white paper).
    std::vector<std::array<std::array<int, 256>, 3>> histograms(tiles);
    std::vector<int> counts(tiles, 0);
    for (int y = 0; y < image.height; ++y) {
      const std::size_t tile_row = static_cast<std::size_t>(y / tile_) * columns_;
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* p = pixel(image, x, y);
        const std::size_t tile = tile_row + static_cast<std::size_t>(x / tile_);
        for (std::size_t c = 0; c < 3; ++c) {
          const int over_white = (p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255;
          ++histograms[tile][c][static_cast<std::size_t>(over_white)];
        }
        ++counts[tile];
      }
    }
    paper_.assign(tiles, {255.0, 255.0, 255.0});
    std::vector<bool> known(tiles, false);
    std::vector<int> levels;
    for (std::size_t t = 0; t < tiles; ++t) {
      const int above = counts[t] * (100 - PAPER_PERCENTILE) / 100;
      for (std::size_t c = 0; c < 3; ++c) {
        int seen = 0;
        int level = 255;
        while (level > 0 && seen + histograms[t][c][static_cast<std::size_t>(level)] <= above) {
          seen += histograms[t][c][static_cast<std::size_t>(level)];
          --level;
        }
        paper_[t][c] = std::max(1, level);
      }
      const double darkest = std::min({paper_[t][0], paper_[t][1], paper_[t][2]});
      known[t] = darkest >= LIGHTEST_DARK_PAPER;
      if (known[t]) levels.push_back(static_cast<int>(darkest));
    }
    if (levels.empty()) {
      // No paper anywhere (a dark photo, a seal filling the picture): nothing
      // is taken for paper's tint.
      paper_.assign(tiles, {255.0, 255.0, 255.0});
      return;
    }
    auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    std::nth_element(levels.begin(), middle, levels.end());
    const int typical = *middle;
    for (std::size_t t = 0; t < tiles; ++t) {
      if (known[t] && std::min({paper_[t][0], paper_[t][1], paper_[t][2]}) < typical - PAPER_SPREAD_LEVELS) {
        known[t] = false;
      }
    }
    fill_unknown(known);
  }

  // The paper's colour at pixel (x, y).
  std::array<double, 3> at(int x, int y) const {
    const auto axis = [&](int v, int count, int& low, int& high, double& weight) {
      const double position = std::clamp((v + 0.5) / tile_ - 0.5, 0.0, static_cast<double>(count - 1));
      low = static_cast<int>(position);
      high = std::min(low + 1, count - 1);
      weight = position - low;
    };
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    double wx = 0.0, wy = 0.0;
    axis(x, columns_, x0, x1, wx);
    axis(y, rows_, y0, y1, wy);
    const auto& a = paper_[static_cast<std::size_t>(y0) * columns_ + x0];
    const auto& b = paper_[static_cast<std::size_t>(y0) * columns_ + x1];
    const auto& c = paper_[static_cast<std::size_t>(y1) * columns_ + x0];
    const auto& d = paper_[static_cast<std::size_t>(y1) * columns_ + x1];
    std::array<double, 3> result{};
    for (std::size_t i = 0; i < 3; ++i) {
      result[i] = (a[i] * (1 - wx) + b[i] * wx) * (1 - wy) + (c[i] * (1 - wx) + d[i] * wx) * wy;
    }
    return result;
  }

 private:
  // A tile that is mostly ink takes the paper of the nearest paper tile,
  // spreading ring by ring.
  void fill_unknown(std::vector<bool> known) {
    bool missing = std::find(known.begin(), known.end(), false) != known.end();
    while (missing) {
      missing = false;
      std::vector<bool> next = known;
      for (int row = 0; row < rows_; ++row) {
        for (int column = 0; column < columns_; ++column) {
          const std::size_t t = static_cast<std::size_t>(row) * columns_ + column;
          if (known[t]) continue;
          std::array<double, 3> sum{};
          int found = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              const int r = row + dy, c = column + dx;
              if (r < 0 || c < 0 || r >= rows_ || c >= columns_) continue;
              const std::size_t n = static_cast<std::size_t>(r) * columns_ + c;
              if (!known[n]) continue;
              for (std::size_t i = 0; i < 3; ++i) sum[i] += paper_[n][i];
              ++found;
            }
          }
          if (found == 0) {
            missing = true;
            continue;
          }
          for (std::size_t i = 0; i < 3; ++i) paper_[t][i] = sum[i] / found;
          next[t] = true;
        }
      }
      known = std::move(next);
    }
  }

  int tile_ = MIN_TILE_PX;
  int columns_ = 1;
  int rows_ = 1;
  std::vector<std::array<double, 3>> paper_;
};

// How much of pixel `p` is ink, 0..1, with the paper under it taken out:
// its darkest channel measured against the threshold, times its opacity.
double ink_share(const std::uint8_t* p, const std::array<double, 3>& paper, int threshold,
                 std::array<double, 3>* colour = nullptr) {
  double darkest = 255.0;
  for (std::size_t c = 0; c < 3; ++c) {
    const double level = std::min(255.0, p[c] * 255.0 / paper[c]);
    if (colour) (*colour)[c] = level;
    darkest = std::min(darkest, level);
  }
  return std::clamp((threshold - darkest) / SOFT_EDGE_LEVELS, 0.0, 1.0);
}

// Which pixels belong to the seal's ink: ink patches on a coarse grid, the
// specks among them left out.
class InkPatches {
 public:
  InkPatches(const CleanedImage& image, const PaperMap& paper, int threshold) {
    const int longer = std::max(image.width, image.height);
    cell_ = std::max(1, (longer + MAX_GRID_CELLS - 1) / MAX_GRID_CELLS);
    columns_ = (image.width + cell_ - 1) / cell_;
    rows_ = (image.height + cell_ - 1) / cell_;
    const std::size_t cells = static_cast<std::size_t>(columns_) * rows_;
    std::vector<int> ink(cells, 0);  // ink pixels per cell
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const std::uint8_t* p = pixel(image, x, y);
        if (p[3] < INK_ALPHA) continue;
        if (ink_share(p, paper.at(x, y), threshold) * p[3] < INK_ALPHA) continue;
        ++ink[static_cast<std::size_t>(y / cell_) * columns_ + x / cell_];
      }
    }
    // Ink near other ink is one patch: the cells grown by the join distance.
    const int reach = std::max(
        1, static_cast<int>(std::lround(JOIN_SHARE * std::min(image.width, image.height) / cell_)));
    const std::vector<bool> grown = grow(ink, reach);
    label_.assign(cells, -1);
    std::vector<long long> patch_ink;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < cells; ++start) {
      if (!grown[start] || label_[start] >= 0) continue;
      const int patch = static_cast<int>(patch_ink.size());
      long long total = 0;
      label_[start] = patch;
      stack.push_back(start);
      while (!stack.empty()) {
        const std::size_t cell = stack.back();
        stack.pop_back();
        total += ink[cell];
        const int row = static_cast<int>(cell / columns_), column = static_cast<int>(cell % columns_);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int r = row + dy, c = column + dx;
            if (r < 0 || c < 0 || r >= rows_ || c >= columns_) continue;
            const std::size_t n = static_cast<std::size_t>(r) * columns_ + c;
            if (!grown[n] || label_[n] >= 0) continue;
            label_[n] = patch;
            stack.push_back(n);
          }
        }
      }
      patch_ink.push_back(total);
    }
    const long long largest = patch_ink.empty() ? 0 : *std::max_element(patch_ink.begin(), patch_ink.end());
    kept_.resize(patch_ink.size());
    for (std::size_t i = 0; i < patch_ink.size(); ++i) {
      kept_[i] = patch_ink[i] > 0 && static_cast<double>(patch_ink[i]) >= SPECK_SHARE * static_cast<double>(largest);
    }
  }

  // Whether pixel (x, y) lies in a patch of the seal (not a speck, not far
  // from all ink).
  bool kept(int x, int y) const {
    const int patch = label_[static_cast<std::size_t>(y / cell_) * columns_ + x / cell_];
    return patch >= 0 && kept_[static_cast<std::size_t>(patch)];
  }

 private:
  // The cells within `reach` cells of a cell with ink (a square around it).
  std::vector<bool> grow(const std::vector<int>& ink, int reach) const {
    std::vector<int> across(ink.size(), 0);
    for (int row = 0; row < rows_; ++row) {
      const std::size_t base = static_cast<std::size_t>(row) * columns_;
      int last = -1 - reach;  // the last column with ink
      for (int column = 0; column < columns_; ++column) {
        if (ink[base + column] > 0) last = column;
        if (column - last <= reach) across[base + column] = 1;
      }
      last = columns_ + reach;
      for (int column = columns_ - 1; column >= 0; --column) {
        if (ink[base + column] > 0) last = column;
        if (last - column <= reach) across[base + column] = 1;
      }
    }
    std::vector<bool> grown(ink.size(), false);
    for (int column = 0; column < columns_; ++column) {
      int last = -1 - reach;
      for (int row = 0; row < rows_; ++row) {
        if (across[static_cast<std::size_t>(row) * columns_ + column]) last = row;
        if (row - last <= reach) grown[static_cast<std::size_t>(row) * columns_ + column] = true;
      }
      last = rows_ + reach;
      for (int row = rows_ - 1; row >= 0; --row) {
        if (across[static_cast<std::size_t>(row) * columns_ + column]) last = row;
        if (last - row <= reach) grown[static_cast<std::size_t>(row) * columns_ + column] = true;
      }
    }
    return grown;
  }

  int cell_ = 1;
  int columns_ = 1;
  int rows_ = 1;
  std::vector<int> label_;
  std::vector<bool> kept_;
};

// The smallest rectangle around the seal's ink; throws when there is none.
PixelRect ink_box(const CleanedImage& image, const PaperMap& paper, const InkPatches& patches,
                  int threshold) {
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = pixel(image, x, y);
      if (p[3] < INK_ALPHA) continue;
      if (ink_share(p, paper.at(x, y), threshold) * p[3] < INK_ALPHA || !patches.kept(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) throw InputConversionError("图片中没有找到印迹。");
  return {left, top, right - left + 1, bottom - top + 1};
}

// The paper of `image`, which lies at `box` in the picture that `paper` and
// `patches` describe, made transparent (specks with it).
void remove_paper(CleanedImage& image, const PixelRect& box, const PaperMap& paper,
                  const InkPatches& patches, int threshold) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* p = pixel(image, x, y);
      std::array<double, 3> colour{};
      const int px = box.x + x, py = box.y + y;
      const double ink = patches.kept(px, py) ? ink_share(p, paper.at(px, py), threshold, &colour) : 0.0;
      if (ink <= 0.0) {
        p[0] = p[1] = p[2] = 255;
        p[3] = 0;
        continue;
      }
      // An edge pixel is ink mixed with white in the share (1 - ink): the
      // pure ink colour is what, mixed so, gives the pixel.
      for (std::size_t c = 0; c < 3; ++c) {
        const double pure = (colour[c] - 255.0 * (1.0 - ink)) / ink;
        p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(pure, 0.0, 255.0)));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(p[3] * ink));
    }
  }
}

CleanedImage crop(const CleanedImage& image, const PixelRect& box) {
  CleanedImage cut;
  cut.width = box.width;
  cut.height = box.height;
  cut.pixels.reserve(static_cast<std::size_t>(cut.width) * cut.height * 4);
  for (int y = box.y; y < box.y + box.height; ++y) {
    const auto row = image.pixels.begin() +
                     static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y) * image.width + box.x) * 4);
    cut.pixels.insert(cut.pixels.end(), row, row + static_cast<std::ptrdiff_t>(cut.width) * 4);
  }
  cut.cut = {image.cut.x + box.x, image.cut.y + box.y, box.width, box.height};
  return cut;
}

void start_vips() {
  try {
    ensure_vips_started();
  } catch (const std::runtime_error& e) {
    throw InputConversionError(std::string("无法读取图片：") + e.what());
  }
}

}  // namespace

CleanedImage decode_seal_picture(const std::filesystem::path& source, int longest_side_px) {
  start_vips();
  // At full size every pixel is checked (a truncated file is refused); a
  // preview only needs the content to be a seal's kind of picture.
  if (longest_side_px <= 0) check_artwork_image(source);
  std::string bytes;
  try {
    bytes = read_bytes(source);
  } catch (const std::system_error& error) {
    throw InputConversionError("无法读取图片：" + describe_system_error(error));
  }
  if (longest_side_px > 0) {
    image_decoding::ImageFormat format{};
    try {
      format = image_decoding::format_of(bytes);
    } catch (const InputConversionError&) {
      format = image_decoding::ImageFormat::bmp;
    }
    if (format != image_decoding::ImageFormat::png && format != image_decoding::ImageFormat::jpeg &&
        format != image_decoding::ImageFormat::webp) {
      throw InputConversionError("无法读取图片：文件内容不是 PNG、JPEG 或 WebP 图片。");
    }
  }
  vips_error_clear();
  try {
    if (longest_side_px <= 0) {
      return to_raster(vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").autorot());
    }
    // The blob only lends the bytes, which outlive the image's pixels: the
    // raster is copied out before they go.
    std::unique_ptr<VipsBlob, BlobOwner> blob(vips_blob_new(nullptr, bytes.data(), bytes.size()));
    return to_raster(vips::VImage::thumbnail_buffer(
        blob.get(), longest_side_px,
        vips::VImage::option()->set("height", longest_side_px)->set("size", VIPS_SIZE_DOWN)));
  } catch (const vips::VError& error) {
    const std::string text = error.what();
    vips_error_clear();
    throw InputConversionError("无法读取图片：" + damaged_file_reason(text));
  }
}

CleanedImage clean_decoded_picture(const CleanedImage& picture, const SealCleanup& cleanup) {
  if (cleanup.white_threshold < 1 || cleanup.white_threshold > 255) {
    throw InputConversionError("白色阈值必须在 1 到 255 之间。");
  }
  if (cleanup.none()) return picture;
  const PaperMap paper(picture);
  const InkPatches patches(picture, paper, cleanup.white_threshold);
  const PixelRect whole{0, 0, picture.width, picture.height};
  const PixelRect box =
      cleanup.trim_borders ? ink_box(picture, paper, patches, cleanup.white_threshold) : whole;
  CleanedImage result = box == whole ? picture : crop(picture, box);
  if (cleanup.remove_white_background) remove_paper(result, box, paper, patches, cleanup.white_threshold);
  return result;
}

CleanedImage clean_seal_image(const std::filesystem::path& source, const SealCleanup& cleanup) {
  if (cleanup.white_threshold < 1 || cleanup.white_threshold > 255) {
    throw InputConversionError("白色阈值必须在 1 到 255 之间。");
  }
  return clean_decoded_picture(decode_seal_picture(source), cleanup);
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
    std::unique_ptr<VipsBlob, BlobOwner> owner(blob);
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
