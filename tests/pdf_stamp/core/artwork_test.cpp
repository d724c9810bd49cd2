/*
 * Checks the stamp artwork steps. _load_stamp decodes an image file by its content to straight
 * 8-bit RGBA, trims it to the box of visible pixels, scales alpha by the opacity, then turns it
 * clockwise. _slice_stamp cuts an image into adjoining full-height strips, one for each target
 * page. _image_bytes encodes RGBA as PNG. Failures come out as StampError with fixed Chinese
 * messages that the tests compare exactly.
 */
#include "pdf_stamp/core/artwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <vips/vips.h>

#include "pdf_stamp/core/stamp_options.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::fill_rect;
using orvane::testing::pixel_at;
using orvane::testing::Rgba;
using orvane::testing::set_pixel;
using orvane::testing::solid_image;
using orvane::testing::TempDir;

// Every decode failure starts with this prefix, followed by the decoder's reason.
const std::string DECODE_PREFIX = "无法读取印章图片：";
// The exact message for an image in which no pixel reaches the visible alpha.
const std::string FULLY_TRANSPARENT = "印章图片完全透明，没有可见内容。";

// The message of the StampError that `action` throws, or a note that it threw none.
std::string stamp_error_of(const std::function<void()>& action) {
  // Only StampError is caught; any other exception escapes and fails the test.
  try {
    action();
  } catch (const StampError& error) {
    return error.what();
  }
  // A marker that no expected message equals, so a missing throw shows as a mismatch.
  return "<no StampError>";
}

// Every pixel differs from its neighbours, so any misplaced pixel shows.
RgbaImage numbered_image(int width, int height) {
  // The red and green channels hold x and y, so pixels stay distinct only up to 256 in each
  // direction; every size used here stays below that.
  RgbaImage image = solid_image(width, height, 0, 0, 0, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      set_pixel(image, x, y,
                {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                 static_cast<std::uint8_t>((x * 7 + y * 13) % 256), 255});
    }
  }
  return image;
}

RgbaImage sub_image(const RgbaImage& image, int left, int top, int width, int height) {
  // Starts fully transparent, but every pixel is then overwritten, so only the size matters.
  RgbaImage result = solid_image(width, height, 0, 0, 0, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      set_pixel(result, x, y, pixel_at(image, left + x, top + y));
    }
  }
  return result;
}

class LoadStampTest : public ::testing::Test {
 protected:
  RgbaImage load_png(const RgbaImage& image, double opacity = 1.0, double rotation = 0.0) {
    // Each call writes a new numbered file, so a test never overwrites one of its earlier inputs.
    const fs::path path = dir_ / ("image" + std::to_string(counter_++) + ".png");
    orvane::testing::write_rgba_png(path, image);
    return _load_stamp(path, opacity, rotation);
  }

  TempDir dir_;
  int counter_ = 0;
};

TEST_F(LoadStampTest, TrimsToPixelsWithAlphaFourOrMore) {
  struct Case {
    const char* name;
    std::uint8_t border_alpha;
  };
  // Alpha 3 is just below visible, so that border is trimmed just like alpha 0.
  for (const Case& c : {Case{"transparent border", 0}, Case{"border of alpha 3", 3}}) {
    SCOPED_TRACE(c.name);
    RgbaImage image = solid_image(100, 50, 10, 20, 30, c.border_alpha);
    const RgbaImage inner = numbered_image(80, 30);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 80; ++x) {
        // The numbered block sits 10 pixels in from every side of the 100 × 50 image, so the trim
        // must cut exactly 10 from each edge.
        set_pixel(image, 10 + x, 10 + y, pixel_at(inner, x, y));
      }
    }
    const RgbaImage loaded = load_png(image);
    EXPECT_EQ(loaded.width, 80);
    EXPECT_EQ(loaded.height, 30);
    EXPECT_EQ(loaded, inner);
  }
}

TEST_F(LoadStampTest, KeepsFaintPixelsInsideTheVisibleBox) {
  // Only two pixels of alpha exactly 4 are visible; everything between them
  // is faint and stays as it is.
  RgbaImage image = solid_image(30, 20, 50, 60, 70, 2);
  // The top three rows are alpha 0 and the rest alpha 2. The visible pixels at (5,4) and (24,15)
  // give a box 24 − 5 + 1 = 20 wide and 15 − 4 + 1 = 12 high.
  fill_rect(image, 0, 0, 30, 3, {0, 0, 0, 0});
  set_pixel(image, 5, 4, {1, 2, 3, 4});
  set_pixel(image, 24, 15, {4, 5, 6, 4});
  const RgbaImage loaded = load_png(image);
  ASSERT_EQ(loaded.width, 20);
  ASSERT_EQ(loaded.height, 12);
  EXPECT_EQ(loaded, sub_image(image, 5, 4, 20, 12));
  // Loaded (10,5) is source (15,9), a faint pixel whose alpha 2 is kept as it is.
  EXPECT_EQ(pixel_at(loaded, 10, 5), (Rgba{50, 60, 70, 2}));
}

TEST_F(LoadStampTest, RefusesAnImageWithoutVisiblePixels) {
  RgbaImage faint = solid_image(40, 30, 255, 0, 0, 3);
  // Alpha 1 and 3 both stay below visible, so no pixel counts.
  set_pixel(faint, 3, 3, {255, 0, 0, 1});
  EXPECT_EQ(stamp_error_of([&] { load_png(faint); }), FULLY_TRANSPARENT);
  EXPECT_EQ(stamp_error_of([&] { load_png(solid_image(5, 5, 0, 0, 0, 0)); }), FULLY_TRANSPARENT);
}

TEST_F(LoadStampTest, OpacityMultipliesAlphaWithHalvesToEven) {
  // The outer pixels are visible so the trim keeps every column.
  const std::vector<std::uint8_t> alphas = {255, 3, 1, 254, 128, 0, 5};
  RgbaImage image = solid_image(static_cast<int>(alphas.size()), 1, 0, 0, 0, 0);
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    set_pixel(image, static_cast<int>(i), 0, {200, static_cast<std::uint8_t>(i), 9, alphas[i]});
  }
  struct Case {
    double opacity;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {0.5, {128, 2, 0, 127, 64, 0, 2}},
      {1.0, alphas},
      {0.25, {64, 1, 0, 64, 32, 0, 1}},  // 63.75, 0.75, 0.25, 63.5 (to 64), 32, 0, 1.25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opacity);
    const RgbaImage loaded = load_png(image, c.opacity);
    ASSERT_EQ(loaded.width, static_cast<int>(alphas.size()));
    for (std::size_t i = 0; i < alphas.size(); ++i) {
      const Rgba px = pixel_at(loaded, static_cast<int>(i), 0);
      EXPECT_EQ(px[3], c.expected[i]) << "pixel " << i;
      // Only alpha changes: the colour channels stay straight, not premultiplied.
      if (alphas[i] != 0) {
        EXPECT_EQ(px[0], 200);
        EXPECT_EQ(px[1], i);
      }
    }
  }
}

TEST_F(LoadStampTest, TrimsBeforeFading) {
  // Alpha 4 becomes 2 at half opacity, but it was visible when trimmed.
  RgbaImage image = solid_image(10, 3, 0, 0, 0, 0);
  // The visible pixels at x 2 and 7 in row 1 give a box 6 wide and 1 high.
  set_pixel(image, 2, 1, {9, 9, 9, 4});
  set_pixel(image, 7, 1, {9, 9, 9, 4});
  const RgbaImage loaded = load_png(image, 0.5);
  EXPECT_EQ(loaded.width, 6);
  EXPECT_EQ(loaded.height, 1);
  // 4 × 0.5 = 2 is below visible, yet the pixel survives because trimming happened before fading.
  EXPECT_EQ(pixel_at(loaded, 0, 0)[3], 2);
}

TEST_F(LoadStampTest, QuarterTurnsMovePixelsExactlyClockwise) {
  const RgbaImage source = numbered_image(100, 40);
  // Where source pixel (x, y) lands for each turn, on a canvas of the given size.
  struct Case {
    double degrees;
    int width;
    int height;
    std::function<std::pair<int, int>(int, int)> target;
  };
  // A clockwise quarter turn of a 100 × 40 source makes a 40 × 100 canvas in which (x, y) goes to
  // (39 − y, x); for example, (0,0) lands at (39,0).
  const auto quarter = [](int x, int y) { return std::pair{39 - y, x}; };
  const auto half = [](int x, int y) { return std::pair{99 - x, 39 - y}; };
  const auto three_quarters = [](int x, int y) { return std::pair{y, 99 - x}; };
  // The angles in each group differ by whole turns and must give the same exact mapping.
  const std::vector<Case> cases = {
      {90, 40, 100, quarter},          {450, 40, 100, quarter},
      {-270, 40, 100, quarter},        {180, 100, 40, half},
      {-180, 100, 40, half},           {270, 40, 100, three_quarters},
      {-90, 40, 100, three_quarters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const RgbaImage turned = load_png(source, 1.0, c.degrees);
    ASSERT_EQ(turned.width, c.width);
    ASSERT_EQ(turned.height, c.height);
    int misplaced = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 100; ++x) {
        const auto [tx, ty] = c.target(x, y);
        // Every pixel is compared, so a single pixel out of place is counted.
        misplaced += pixel_at(turned, tx, ty) != pixel_at(source, x, y);
      }
    }
    EXPECT_EQ(misplaced, 0);
  }
  // The top edge ends up on the right after a clockwise quarter turn.
  const RgbaImage turned = load_png(source, 1.0, 90);
  EXPECT_EQ(pixel_at(turned, 39, 0), pixel_at(source, 0, 0));
  EXPECT_EQ(pixel_at(turned, 39, 99), pixel_at(source, 99, 0));
}

TEST_F(LoadStampTest, WholeTurnsLeaveTheImageUntouched) {
  const RgbaImage source = numbered_image(30, 20);
  // -0.0 compares equal to zero but carries a sign; it must still leave the image untouched.
  for (double degrees : {0.0, 360.0, 720.0, -360.0, -0.0}) {
    SCOPED_TRACE(degrees);
    EXPECT_EQ(load_png(source, 1.0, degrees), source);
  }
}

TEST_F(LoadStampTest, OtherAnglesTurnClockwiseOnAnEnlargedTransparentCanvas) {
  const Rgba colour = {100, 150, 200, 255};
  const RgbaImage source = solid_image(100, 40, colour[0], colour[1], colour[2], 255);
  const RgbaImage turned = load_png(source, 1.0, 45);
  // The turned 100 × 40 rectangle needs (100 + 40) / sqrt(2) ≈ 99 pixels each way.
  EXPECT_NEAR(turned.width, 99, 2);
  EXPECT_NEAR(turned.height, 99, 2);
  for (auto [x, y] : {std::pair{0, 0}, {turned.width - 1, 0}, {0, turned.height - 1},
                      {turned.width - 1, turned.height - 1}}) {
    // The corners of the enlarged canvas lie outside the turned rectangle, so they are fully
    // transparent.
    EXPECT_EQ(pixel_at(turned, x, y)[3], 0) << x << "," << y;
  }
  EXPECT_EQ(pixel_at(turned, turned.width / 2, turned.height / 2), colour);
  // Interpolating against the transparent surround changes only the alpha
  // of the edge pixels, never their colour (no dark or light fringe).
  int partly_covered = 0;
  int off_colour = 0;
  for (int y = 0; y < turned.height; ++y) {
    for (int x = 0; x < turned.width; ++x) {
      const Rgba px = pixel_at(turned, x, y);
      // Pixels below the visible alpha are ignored; among the rest, those under 250 count as
      // partly covered edge pixels.
      if (px[3] < VISIBLE_ALPHA) continue;
      partly_covered += px[3] < 250;
      for (int band = 0; band < 3; ++band) {
        // A tolerance of 2 allows for interpolation rounding while catching any fringe.
        off_colour += std::abs(px[band] - colour[band]) > 2;
      }
    }
  }
  EXPECT_GT(partly_covered, 100);
  EXPECT_EQ(off_colour, 0);
}

TEST_F(LoadStampTest, SmallAnglesTurnClockwise) {
  // Red left half, blue right half: a clockwise turn lifts the left end and
  // lowers the right end (rows run downward).
  RgbaImage source = solid_image(100, 10, 255, 0, 0, 255);
  fill_rect(source, 50, 0, 50, 10, {0, 0, 255, 255});
  const RgbaImage turned = load_png(source, 1.0, 30);
  // Running sums of row indices and counts give the mean row of the strongly red and strongly blue
  // pixels.
  double red_y = 0, red_n = 0, blue_y = 0, blue_n = 0;
  for (int y = 0; y < turned.height; ++y) {
    for (int x = 0; x < turned.width; ++x) {
      const Rgba px = pixel_at(turned, x, y);
      if (px[3] < 200) continue;
      if (px[0] > 200 && px[2] < 50) red_y += y, ++red_n;
      if (px[2] > 200 && px[0] < 50) blue_y += y, ++blue_n;
    }
  }
  ASSERT_GT(red_n, 0);
  ASSERT_GT(blue_n, 0);
  // The centres of the two halves are 50 pixels apart, so a 30° turn puts them about 50 × sin 30°
  // = 25 rows apart.
  EXPECT_GT(blue_y / blue_n - red_y / red_n, 20.0);
  // The same turn taken the other way round, by -330 degrees.
  EXPECT_EQ(load_png(source, 1.0, -330), turned);
}

TEST_F(LoadStampTest, RefusesARotationThatIsNotANumber) {
  const RgbaImage source = solid_image(4, 4, 1, 2, 3, 255);
  for (double degrees : {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    // Neither NaN nor infinity can be brought down to an angle, so both get the same fixed
    // refusal.
    EXPECT_EQ(stamp_error_of([&] { load_png(source, 1.0, degrees); }), "旋转角度必须是有效数字。");
  }
}

TEST_F(LoadStampTest, DecodesEveryFormatByContentToStraightRgba) {
  RgbaImage opaque = numbered_image(60, 40);
  RgbaImage red_square = solid_image(20, 20, 0, 0, 0, 0);
  fill_rect(red_square, 5, 5, 10, 10, {255, 0, 0, 255});
  RgbaImage grey = solid_image(8, 6, 90, 90, 90, 255);
  fill_rect(grey, 2, 2, 3, 3, {200, 200, 200, 255});
  const fs::path dir = dir_.path();

  {
    SCOPED_TRACE("JPEG keeps its full size and background, opaque");
    // The JPEG has no alpha, so every pixel is opaque and the trim keeps the full 60 × 40.
    orvane::testing::write_jpeg(dir / "scan.jpg", solid_image(60, 40, 255, 255, 255, 255), 95);
    const RgbaImage loaded = _load_stamp(dir / "scan.jpg", 1.0, 0.0);
    EXPECT_EQ(loaded.width, 60);
    EXPECT_EQ(loaded.height, 40);
    EXPECT_EQ(pixel_at(loaded, 0, 0), (Rgba{255, 255, 255, 255}));
  }
  {
    SCOPED_TRACE("RGB PNG without alpha becomes opaque");
    orvane::testing::write_rgb_png(dir / "rgb.png", opaque);
    EXPECT_EQ(_load_stamp(dir / "rgb.png", 1.0, 0.0), opaque);
  }
  {
    SCOPED_TRACE("palette PNG: the transparent entry becomes alpha 0");
    orvane::testing::write_palette_png(dir / "palette.png", red_square);
    // The transparent surround is trimmed away, leaving the 10 × 10 red square.
    EXPECT_EQ(_load_stamp(dir / "palette.png", 1.0, 0.0), solid_image(10, 10, 255, 0, 0, 255));
  }
  {
    SCOPED_TRACE("16-bit PNG comes down to 8 bits");
    orvane::testing::write_rgba16_png(dir / "deep.png", red_square);
    EXPECT_EQ(_load_stamp(dir / "deep.png", 1.0, 0.0), solid_image(10, 10, 255, 0, 0, 255));
  }
  {
    SCOPED_TRACE("greyscale becomes RGB");
    orvane::testing::write_grey_png(dir / "grey.png", grey);
    EXPECT_EQ(_load_stamp(dir / "grey.png", 1.0, 0.0), grey);
  }
  {
    SCOPED_TRACE("lossless WebP with alpha");
    orvane::testing::write_webp(dir / "seal.webp", red_square);
    EXPECT_EQ(_load_stamp(dir / "seal.webp", 1.0, 0.0), solid_image(10, 10, 255, 0, 0, 255));
  }
  {
    SCOPED_TRACE("a PNG named .jpg is decoded as PNG");
    orvane::testing::write_rgba_png(dir / "misnamed.jpg", red_square);
    EXPECT_EQ(_load_stamp(dir / "misnamed.jpg", 1.0, 0.0), solid_image(10, 10, 255, 0, 0, 255));
  }
  {
    SCOPED_TRACE("only the first frame of a multi-page file");
    orvane::testing::write_multipage_tiff(dir / "frames.tif",
                                          {red_square, solid_image(20, 20, 0, 0, 255, 255)});
    // Only the red first frame is loaded; the blue second frame is ignored.
    EXPECT_EQ(_load_stamp(dir / "frames.tif", 1.0, 0.0), solid_image(10, 10, 255, 0, 0, 255));
  }
  {
    SCOPED_TRACE("a file name with brackets is a plain name, not load options");
    // libvips can read a bracketed suffix on a file name as load options; here the whole name must
    // be treated as the file.
    orvane::testing::write_rgba_png(dir / "seal[page=1].png", red_square);
    EXPECT_EQ(_load_stamp(dir / "seal[page=1].png", 1.0, 0.0), solid_image(10, 10, 255, 0, 0, 255));
  }
}

TEST_F(LoadStampTest, RefusesFilesThatCannotBeDecoded) {
  const fs::path dir = dir_.path();
  orvane::testing::write_file(dir / "notes.png", "this is plain text, not an image\n");
  orvane::testing::write_file(dir / "empty.png", "");
  std::string png;
  orvane::testing::write_rgba_png(dir / "whole.png", numbered_image(50, 50));
  png = orvane::testing::read_file(dir / "whole.png");
  // Half of a valid PNG makes a truncated file.
  orvane::testing::write_file(dir / "cut.png", png.substr(0, png.size() / 2));
  // A directory with an image's name must fail like an unreadable file.
  fs::create_directory(dir / "folder.png");

  for (const char* name : {"notes.png", "empty.png", "cut.png", "missing.png", "folder.png"}) {
    SCOPED_TRACE(name);
    const std::string message = stamp_error_of([&] { _load_stamp(dir / name, 1.0, 0.0); });
    // rfind with position 0 equals 0 only when the message starts with the prefix.
    ASSERT_EQ(message.rfind(DECODE_PREFIX, 0), 0u) << message;
    // The decoder's own words follow the prefix, on one line.
    const std::string reason = message.substr(DECODE_PREFIX.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
  // A refusal leaves nothing in the library's error buffer for the next call.
  EXPECT_EQ(std::string(vips_error_buffer()), "");
  // The refused file is only read and is left unchanged.
  EXPECT_EQ(orvane::testing::read_file(dir / "notes.png"), "this is plain text, not an image\n");
}

struct SliceCase {
  const char* name;
  int width;
  int count;
  bool reverse;
  std::vector<int> lefts;  // left column of each strip in list order
  std::vector<int> widths;
};

class SliceStampTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceStampTest, CutsAdjoiningFullHeightStrips) {
  const SliceCase& c = GetParam();
  const RgbaImage image = numbered_image(c.width, 3);
  // A copy is kept to show that slicing leaves its input untouched.
  const RgbaImage before = image;
  // reverse lists the strips from right to left; lefts and widths follow that list order.
  const std::vector<RgbaImage> strips = _slice_stamp(image, c.count, c.reverse);
  ASSERT_EQ(strips.size(), c.widths.size());
  for (std::size_t i = 0; i < strips.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(strips[i].width, c.widths[i]);
    EXPECT_EQ(strips[i], sub_image(image, c.lefts[i], 0, c.widths[i], 3));
  }
  EXPECT_EQ(image, before);
}

// Boundary i lies at i × width / count rounded half to even, and each strip runs from one boundary
// to the next.
INSTANTIATE_TEST_SUITE_P(
    Table, SliceStampTest,
    ::testing::Values(
        // Boundaries 0, 2.5 → 2, 5, 7.5 → 8, 10.
        SliceCase{"Ten_into_four", 10, 4, false, {0, 2, 5, 8}, {2, 3, 3, 2}},
        // Boundaries 0, 1.25 → 1, 2.5 → 2, 3.75 → 4, 5.
        SliceCase{"Five_into_four", 5, 4, false, {0, 1, 2, 4}, {1, 1, 2, 1}},
        SliceCase{"Three_into_two", 3, 2, false, {0, 2}, {2, 1}},
        SliceCase{"Three_into_two_reversed", 3, 2, true, {2, 0}, {1, 2}},
        SliceCase{"Ten_into_four_reversed", 10, 4, true, {8, 5, 2, 0}, {2, 3, 3, 2}},
        SliceCase{"One_strip_is_the_whole", 7, 1, false, {0}, {7}},
        SliceCase{"As_many_strips_as_columns", 4, 4, false, {0, 1, 2, 3}, {1, 1, 1, 1}},
        // Boundaries 0, 4.5 → 4, 9, 13.5 → 14, 18.
        SliceCase{"Eighteen_into_four", 18, 4, false, {0, 4, 9, 14}, {4, 5, 5, 4}}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

TEST(SliceStampErrors, RefusesTooFewStripsOrTooNarrowAnImage) {
  const RgbaImage narrow = numbered_image(3, 2);
  // More strips than columns is refused, since every strip needs at least one column.
  EXPECT_EQ(stamp_error_of([&] { _slice_stamp(narrow, 4, false); }),
            "印章图片宽度只有 3 像素，无法切成 4 份。");
  // A count of zero or less is refused with its own message, whether or not reverse is set.
  EXPECT_EQ(stamp_error_of([&] { _slice_stamp(narrow, 0, false); }), "骑缝章至少需要一个目标页面。");
  EXPECT_EQ(stamp_error_of([&] { _slice_stamp(narrow, -2, true); }), "骑缝章至少需要一个目标页面。");
}

TEST(SliceStampWide, StripsCoverAWideImageExactly) {
  // Large products i * w must not overflow the boundary arithmetic.
  const RgbaImage image = solid_image(5000, 1, 1, 2, 3, 255);
  // With 4999 strips over 5000 columns, the boundary at i = 2500 is 2500.5001, which rounds to
  // 2501, so one strip is two columns wide and every other strip is one.
  const std::vector<RgbaImage> strips = _slice_stamp(image, 4999, false);
  int total = 0;
  for (const RgbaImage& strip : strips) {
    ASSERT_GE(strip.width, 1);
    total += strip.width;
  }
  EXPECT_EQ(total, 5000);
}

TEST(ImageBytes, EncodesAPngThatDecodesToTheSamePixels) {
  RgbaImage image = numbered_image(17, 9);
  set_pixel(image, 3, 4, {10, 20, 30, 1});
  set_pixel(image, 5, 6, {200, 100, 50, 0});
  set_pixel(image, 7, 8, {0, 255, 0, 128});
  const std::string png = _image_bytes(image);
  ASSERT_GE(png.size(), 8u);
  // Every PNG starts with this eight-byte signature.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The pixel with alpha 0 keeps its colour through the round trip, since PNG stores straight
  // alpha.
  EXPECT_EQ(orvane::testing::decode_rgba(png), image);
}

}  // namespace
}  // namespace pdf_stamp
