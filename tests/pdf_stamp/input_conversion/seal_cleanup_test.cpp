#include "pdf_stamp/input_conversion/seal_cleanup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>
#include <functional>
#include <string>

#include "pdf_stamp/input_conversion/input_conversion.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::Rgba;
using orvane::testing::TempDir;

// Seal ink as the fixture builder draws it.
constexpr Rgba INK{220, 20, 30, 255};
constexpr int SEAL_PX = 60;

// `seal_image` of SEAL_PX pixels laid at (x, y) on a `width` × `height`
// canvas of `paper` (alpha included).
RgbaImage seal_on(int width, int height, int x, int y, Rgba paper) {
  RgbaImage canvas =
      orvane::testing::solid_image(width, height, paper[0], paper[1], paper[2], paper[3]);
  const RgbaImage seal = orvane::testing::seal_image(SEAL_PX, SEAL_PX);
  for (int row = 0; row < SEAL_PX; ++row) {
    for (int column = 0; column < SEAL_PX; ++column) {
      const Rgba pixel = orvane::testing::pixel_at(seal, column, row);
      if (pixel[3] != 0) orvane::testing::set_pixel(canvas, x + column, y + row, pixel);
    }
  }
  return canvas;
}

// A phone photo of a seal: beige paper with a little noise (a fixed
// sequence, so every run sees the same picture), the ink a darker red.
RgbaImage photo_on_off_white() {
  RgbaImage photo = seal_on(140, 120, 40, 30, {232, 226, 212, 255});
  unsigned state = 12345;
  for (int y = 0; y < photo.height; ++y) {
    for (int x = 0; x < photo.width; ++x) {
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>((state >> 16) % 13) - 6;
      Rgba p = orvane::testing::pixel_at(photo, x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(p[c] + noise, 0, 255));
      orvane::testing::set_pixel(photo, x, y, p);
    }
  }
  return photo;
}

Rgba at(const CleanedImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

bool near(Rgba a, Rgba b, int tolerance) {
  for (int c = 0; c < 4; ++c) {
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  }
  return true;
}

std::string describe(Rgba p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) +
         ", " + std::to_string(p[3]) + ")";
}

enum class Format { Jpeg, Png };

struct CleanupCase {
  std::string name;
  std::function<RgbaImage()> picture;
  Format format;
  SealCleanup cleanup;
  int width, height;  // of the result, within `size_slack` pixels
  int size_slack;
  // Where, in the result, to look: the ring's left edge row through the middle.
  std::function<void(const CleanedImage&)> check;
};

std::ostream& operator<<(std::ostream& out, const CleanupCase& c) { return out << c.name; }

SealCleanup cleanup(bool remove, bool trim, int threshold = DEFAULT_WHITE_THRESHOLD) {
  SealCleanup value;
  value.remove_white_background = remove;
  value.trim_borders = trim;
  value.white_threshold = threshold;
  return value;
}

// The seal's middle row: ring ink at the left edge, paper between ring and
// dot, ink at the centre.
void expect_clean_seal(const CleanedImage& image, int ink_tolerance) {
  const int middle = image.height / 2;
  const Rgba ring = at(image, 2, middle);
  const Rgba gap = at(image, image.width / 4, middle);
  const Rgba centre = at(image, image.width / 2, middle);
  EXPECT_GE(ring[3], 230) << describe(ring);
  EXPECT_TRUE(near({ring[0], ring[1], ring[2], 255}, INK, ink_tolerance)) << describe(ring);
  EXPECT_LE(gap[3], 8) << describe(gap);
  EXPECT_GE(centre[3], 230) << describe(centre);
  EXPECT_EQ(at(image, 0, 0)[3], 0) << "corner " << describe(at(image, 0, 0));
}

const CleanupCase CASES[] = {
    {"JpegSealOnWhiteRemovedAndTrimmed", [] { return seal_on(120, 100, 30, 20, {255, 255, 255, 255}); },
     Format::Jpeg, cleanup(true, true), SEAL_PX, SEAL_PX, 2,
     [](const CleanedImage& image) { expect_clean_seal(image, 40); }},
    {"JpegTrimOnlyKeepsThePaperInside",
     [] { return seal_on(120, 100, 30, 20, {255, 255, 255, 255}); }, Format::Jpeg,
     cleanup(false, true), SEAL_PX, SEAL_PX, 2,
     [](const CleanedImage& image) {
       EXPECT_EQ(at(image, image.width / 4, image.height / 2)[3], 255);
       EXPECT_GE(at(image, image.width / 4, image.height / 2)[1], 230);
     }},
    {"JpegRemoveOnlyKeepsTheSize", [] { return seal_on(120, 100, 30, 20, {255, 255, 255, 255}); },
     Format::Jpeg, cleanup(true, false), 120, 100, 0,
     [](const CleanedImage& image) {
       EXPECT_EQ(at(image, 5, 5)[3], 0);
       EXPECT_GE(at(image, 60, 50)[3], 230);  // the dot
     }},
    {"PngWideTransparentBorderTrimmed", [] { return seal_on(240, 200, 150, 110, {0, 0, 0, 0}); },
     Format::Png, cleanup(false, true), SEAL_PX, SEAL_PX, 0,
     [](const CleanedImage& image) {
       // Lossless: exactly the seal, its transparency untouched.
       const RgbaImage seal = orvane::testing::seal_image(SEAL_PX, SEAL_PX);
       for (int y = 0; y < SEAL_PX; y += 7) {
         for (int x = 0; x < SEAL_PX; x += 5) {
           const Rgba want = orvane::testing::pixel_at(seal, x, y);
           if (want[3] == 0) {
             EXPECT_EQ(at(image, x, y)[3], 0);
           } else {
             EXPECT_EQ(at(image, x, y), want) << x << "," << y;
           }
         }
       }
     }},
    {"PhotoOnOffWhitePaper", photo_on_off_white, Format::Jpeg, cleanup(true, true), SEAL_PX,
     SEAL_PX, 3, [](const CleanedImage& image) { expect_clean_seal(image, 48); }},
};

class SealCleanupTest : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(SealCleanupTest, CleansAndLeavesTheSourceAsItWas) {
  const CleanupCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path source = dir / (c.format == Format::Jpeg ? "seal.jpg" : "seal.png");
  if (c.format == Format::Jpeg) {
    orvane::testing::write_jpeg(source, c.picture(), 95);
  } else {
    orvane::testing::write_rgba_png(source, c.picture());
  }
  const std::string before = orvane::testing::read_file(source);

  const CleanedImage image = clean_seal_image(source, c.cleanup);
  EXPECT_NEAR(image.width, c.width, c.size_slack);
  EXPECT_NEAR(image.height, c.height, c.size_slack);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
  c.check(image);

  // The cleaned copy is a new file that reads back as it was made.
  const std::filesystem::path cleaned = dir / "cleaned.png";
  write_cleaned_image(image, cleaned);
  const RgbaImage back = orvane::testing::read_rgba(cleaned);
  EXPECT_EQ(back.width, image.width);
  EXPECT_EQ(back.height, image.height);
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_EQ(orvane::testing::read_file(source), before);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SealCleanupTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return info.param.name; });

// The threshold decides what is paper: a light grey mark is faint ink at the
// default, more ink with a higher threshold and paper below its brightness.
TEST(SealCleanupThreshold, DecidesWhetherALightMarkIsInkOrPaper) {
  TempDir dir;
  RgbaImage picture = orvane::testing::solid_image(30, 20, 255, 255, 255, 255);
  orvane::testing::fill_rect(picture, 10, 5, 10, 10, {200, 200, 200, 255});
  orvane::testing::write_rgba_png(dir / "mark.png", picture);
  struct Row {
    int threshold;
    int least_alpha;
    int most_alpha;
  };
  // 128 levels below the threshold fade from paper to ink: at the default
  // the mark is 35/128 ink, at 250 it is 50/128.
  for (const Row& row : {Row{DEFAULT_WHITE_THRESHOLD, 60, 80}, Row{250, 90, 110}, Row{200, 0, 0}}) {
    SCOPED_TRACE(row.threshold);
    const CleanedImage image = clean_seal_image(dir / "mark.png", cleanup(true, false, row.threshold));
    const Rgba mark = at(image, 15, 10);
    EXPECT_GE(mark[3], row.least_alpha) << describe(mark);
    EXPECT_LE(mark[3], row.most_alpha) << describe(mark);
    EXPECT_EQ(at(image, 2, 2)[3], 0);
  }
}

// An anti-aliased edge pixel, ink half mixed with white, becomes half
// transparent ink of the ink's own colour.
TEST(SealCleanupEdge, HalfMixedPixelBecomesHalfTransparentInk) {
  TempDir dir;
  RgbaImage picture = orvane::testing::solid_image(20, 10, 255, 255, 255, 255);
  orvane::testing::fill_rect(picture, 5, 0, 5, 10, INK);
  // Half ink, half white: 255 - (255 - ink) / 2 per channel.
  orvane::testing::fill_rect(picture, 10, 0, 1, 10, {238, 138, 143, 255});
  orvane::testing::write_rgba_png(dir / "edge.png", picture);

  const CleanedImage image = clean_seal_image(dir / "edge.png", cleanup(true, false));
  const Rgba edge = at(image, 10, 5);
  EXPECT_GT(edge[3], 40) << describe(edge);
  EXPECT_LT(edge[3], 255) << describe(edge);
  // Laid over white again, the edge looks as it did.
  for (int c = 0; c < 3; ++c) {
    const double over_white = (edge[c] * edge[3] + 255.0 * (255 - edge[3])) / 255.0;
    EXPECT_NEAR(over_white, picture.pixels[(5 * 20 + 10) * 4 + c], 3.0) << c;
  }
  EXPECT_TRUE(near(at(image, 7, 5), INK, 2)) << describe(at(image, 7, 5));
  EXPECT_EQ(at(image, 2, 5)[3], 0);
}

// A phone photo as it comes: paper that darkens from off-white on the left
// to grey-beige on the right, with noise; a seal (ring, a star-like dot and
// strokes standing for its characters) turned by 7 degrees and slightly
// blurred; four specks of dust far from the seal. The seal's ink covers
// INK_BOX.
constexpr int PHOTO_W = 640;
constexpr int PHOTO_H = 520;
constexpr PixelRect INK_BOX{150, 100, 301, 301};

RgbaImage phone_photo() {
  constexpr double CX = 300.0, CY = 250.0, OUTER = 150.5, INNER = 136.0, DOT = 22.0;
  const double turn = 7.0 * 3.14159265358979 / 180.0;
  // Ink coverage, 4 × 4 samples per pixel.
  const auto inked = [&](double x, double y) {
    const double dx = x - CX, dy = y - CY;
    const double d = std::hypot(dx, dy);
    if ((d <= OUTER && d >= INNER) || d <= DOT) return true;
    // The seal's own axes, turned.
    const double u = dx * std::cos(turn) + dy * std::sin(turn);
    const double v = -dx * std::sin(turn) + dy * std::cos(turn);
    for (const double column : {-80.0, -40.0, 40.0, 80.0}) {
      if (std::abs(u - column) <= 6.0 && v >= -90.0 && v <= 60.0) return true;
    }
    return std::abs(v - 95.0) <= 5.0 && std::abs(u) <= 70.0;
  };
  std::vector<double> cover(static_cast<std::size_t>(PHOTO_W) * PHOTO_H, 0.0);
  for (int y = 0; y < PHOTO_H; ++y) {
    for (int x = 0; x < PHOTO_W; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) hits += inked(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0);
      cover[static_cast<std::size_t>(y) * PHOTO_W + x] = hits / 16.0;
    }
  }
  // A little blur: two passes of a 3 × 3 box.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> blurred(cover.size(), 0.0);
    for (int y = 0; y < PHOTO_H; ++y) {
      for (int x = 0; x < PHOTO_W; ++x) {
        double sum = 0.0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= PHOTO_W || yy >= PHOTO_H) continue;
            sum += cover[static_cast<std::size_t>(yy) * PHOTO_W + xx];
            ++n;
          }
        blurred[static_cast<std::size_t>(y) * PHOTO_W + x] = sum / n;
      }
    }
    cover = std::move(blurred);
  }
  const std::array<double, 3> ink{200, 35, 45};
  const std::array<double, 3> light{242, 238, 228};
  const std::array<double, 3> dark{188, 182, 168};
  RgbaImage photo = orvane::testing::solid_image(PHOTO_W, PHOTO_H, 255, 255, 255, 255);
  unsigned state = 2024;
  for (int y = 0; y < PHOTO_H; ++y) {
    for (int x = 0; x < PHOTO_W; ++x) {
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>((state >> 16) % 15) - 7;
      const double along = static_cast<double>(x) / (PHOTO_W - 1);
      const double a = cover[static_cast<std::size_t>(y) * PHOTO_W + x];
      Rgba p{0, 0, 0, 255};
      for (std::size_t c = 0; c < 3; ++c) {
        const double paper = light[c] + (dark[c] - light[c]) * along;
        // Ink on paper darkens it, as ink does.
        const double value = paper * (1.0 - a) + ink[c] * paper / 255.0 * a + noise;
        p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
      orvane::testing::set_pixel(photo, x, y, p);
    }
  }
  for (const auto& [x, y] : {std::pair{40, 60}, {600, 470}, {590, 40}, {60, 480}}) {
    orvane::testing::fill_rect(photo, x, y, 2, 2, {120, 112, 100, 255});
  }
  return photo;
}

struct PhotoCase {
  std::string name;
  SealCleanup cleanup;
  int preview_px;  // 0: the picture at full size
};

std::ostream& operator<<(std::ostream& out, const PhotoCase& c) { return out << c.name; }

class PhonePhotoTest : public ::testing::TestWithParam<PhotoCase> {};

// At the default setting the cut lies within a few pixels of the seal's ink,
// whether the paper is removed too and whether the picture is a full-size
// one or the clean-up dialog's shrunken preview.
TEST_P(PhonePhotoTest, TrimmedBoxHugsTheInk) {
  const PhotoCase& c = GetParam();
  TempDir dir;
  orvane::testing::write_jpeg(dir / "photo.jpg", phone_photo(), 88);
  const CleanedImage picture = decode_seal_picture(dir / "photo.jpg", c.preview_px);
  const double scale = c.preview_px > 0 ? static_cast<double>(c.preview_px) / PHOTO_W : 1.0;
  ASSERT_EQ(picture.width, std::lround(PHOTO_W * scale));
  const CleanedImage image = clean_decoded_picture(picture, c.cleanup);
  const double slack = c.preview_px > 0 ? 2.0 : 4.0;
  EXPECT_NEAR(image.cut.x, INK_BOX.x * scale, slack);
  EXPECT_NEAR(image.cut.y, INK_BOX.y * scale, slack);
  EXPECT_NEAR(image.cut.x + image.cut.width, (INK_BOX.x + INK_BOX.width) * scale, slack);
  EXPECT_NEAR(image.cut.y + image.cut.height, (INK_BOX.y + INK_BOX.height) * scale, slack);
  EXPECT_EQ(image.width, image.cut.width);
  EXPECT_EQ(image.height, image.cut.height);
  if (c.cleanup.remove_white_background) {
    // Paper between ring and strokes is gone, the ring is ink.
    const Rgba inside = at(image, static_cast<int>(image.width * 0.5), static_cast<int>(image.height * 0.2));
    EXPECT_LE(inside[3], 8) << describe(inside);
    const Rgba ring = at(image, static_cast<int>(7 * scale), image.height / 2);
    EXPECT_GE(ring[3], 160) << describe(ring);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Photo, PhonePhotoTest,
    ::testing::Values(PhotoCase{"RemovedAndTrimmed", cleanup(true, true), 0},
                      PhotoCase{"TrimmedOnly", cleanup(false, true), 0},
                      PhotoCase{"PreviewRemovedAndTrimmed", cleanup(true, true), 160}),
    [](const auto& info) { return info.param.name; });

// Removing the paper alone keeps the size, clears the darker paper at the
// far edge and the specks of dust with it.
TEST(PhonePhotoPaper, DarkEdgeAndSpecksBecomeTransparent) {
  TempDir dir;
  orvane::testing::write_jpeg(dir / "photo.jpg", phone_photo(), 88);
  const CleanedImage image = clean_seal_image(dir / "photo.jpg", cleanup(true, false));
  ASSERT_EQ(image.width, PHOTO_W);
  for (const auto& [x, y] : {std::pair{630, 260}, {635, 10}, {620, 510}, {41, 61}, {601, 471}, {5, 5}}) {
    EXPECT_EQ(at(image, x, y)[3], 0) << x << "," << y << " " << describe(at(image, x, y));
  }
  EXPECT_GE(at(image, 300, 250)[3], 200) << describe(at(image, 300, 250));  // the dot
}

struct RefusalCase {
  std::string name;
  std::function<void(const std::filesystem::path&)> write;
  SealCleanup cleanup;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

const RefusalCase REFUSALS[] = {
    {"BlankPaperHasNoInk",
     [](const std::filesystem::path& p) {
       orvane::testing::write_jpeg(p, orvane::testing::solid_image(50, 40, 250, 250, 250, 255));
     },
     cleanup(true, true), "图片中没有找到印迹。"},
    {"FullyTransparentHasNoInk",
     [](const std::filesystem::path& p) {
       orvane::testing::write_rgba_png(p, orvane::testing::solid_image(50, 40, 0, 0, 0, 0));
     },
     cleanup(false, true), "图片中没有找到印迹。"},
    {"ThresholdZero",
     [](const std::filesystem::path& p) {
       orvane::testing::write_rgba_png(p, orvane::testing::seal_image(20, 20));
     },
     cleanup(true, false, 0), "白色阈值必须在 1 到 255 之间。"},
    {"ThresholdAboveByte",
     [](const std::filesystem::path& p) {
       orvane::testing::write_rgba_png(p, orvane::testing::seal_image(20, 20));
     },
     cleanup(true, false, 256), "白色阈值必须在 1 到 255 之间。"},
    {"NotAPicture",
     [](const std::filesystem::path& p) { orvane::testing::write_file(p, "%PDF-1.4 not a seal"); },
     cleanup(true, true), "无法读取图片：文件内容不是 PNG、JPEG 或 WebP 图片。"},
};

class SealCleanupRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SealCleanupRefusalTest, RefusesWithTheMessageAndWritesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path source = dir / "seal.png";
  c.write(source);
  const std::string before = orvane::testing::read_file(source);
  try {
    clean_seal_image(source, c.cleanup);
    FAIL() << "no refusal";
  } catch (const InputConversionError& error) {
    EXPECT_EQ(std::string(error.what()), c.message);
  }
  EXPECT_EQ(orvane::testing::read_file(source), before);
  EXPECT_EQ(orvane::testing::list_folder(dir.path()), std::vector<std::string>{"seal.png"});
}

INSTANTIATE_TEST_SUITE_P(Refusals, SealCleanupRefusalTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pdf_stamp
