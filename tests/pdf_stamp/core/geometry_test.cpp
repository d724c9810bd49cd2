/*
 * Checks the stamp geometry helpers: half-even rounding, width from a page percentage or
 * millimetres, fitting a size inside margins while keeping its aspect ratio, preset and
 * ratio-based positions, and seam-strip rectangles. Coordinates use a bottom-left origin in
 * points, so a larger y is higher on the page. Most tests are tables run under SCOPED_TRACE so a
 * failure names its case. Failure paths are checked through the message of the StampError that is
 * thrown.
 */
#include "pdf_stamp/core/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pdf_stamp {
namespace {

// Returns the message of a thrown StampError, or a marker string when nothing is thrown; any other
// exception type escapes and fails the test.
std::string stamp_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const StampError& error) {
    return error.what();
  }
  return "<no StampError>";
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    long long expected;
  };
  // Exact halves go to the even integer (2.5 → 2, -2.5 → -2), while 2.4999 and 2.5001 round
  // normally; the last case is a large tie whose even neighbour is 123456790.
  for (const Case& c : std::vector<Case>{{0.5, 0},
                                          {1.5, 2},
                                          {2.5, 2},
                                          {3.5, 4},
                                          {-0.5, 0},
                                          {-1.5, -2},
                                          {-2.5, -2},
                                          {2.4999, 2},
                                          {2.5001, 3},
                                          {7.0, 7},
                                          {-3.2, -3},
                                          {123456789.5, 123456790}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_half_even(c.value), c.expected);
  }
}

TEST(ResolveWidth, PercentOfThisPageOrMillimetres) {
  // 19 % of a 600-point page is 114 points and of a 300-point page is 57, while a millimetre width
  // ignores the page: 40 mm is 40 × 72 / 25.4 points.
  EXPECT_DOUBLE_EQ(_resolve_width(19, size_mode::PAGE_WIDTH_PERCENT, 600), 114.0);
  EXPECT_DOUBLE_EQ(_resolve_width(19, size_mode::PAGE_WIDTH_PERCENT, 300), 57.0);
  EXPECT_DOUBLE_EQ(_resolve_width(40, size_mode::FIXED_MM, 600), 40 * MM_TO_PT);
  EXPECT_DOUBLE_EQ(_resolve_width(40, size_mode::FIXED_MM, 1234), 40 * MM_TO_PT);
  EXPECT_DOUBLE_EQ(MM_TO_PT, 72.0 / 25.4);
}

TEST(FitOnPage, KeepsTheAspectRatioInsideTheMargins) {
  struct Case {
    const char* name;
    double requested, aspect, page_w, page_h, margin;
    SizePt expected;
  };
  // Height is width divided by aspect. Too tall: 500 / 0.25 = 2000 exceeds 800 − 2 × 10 = 780, so
  // height becomes 780 and width 780 × 0.25 = 195. Too wide: 900 exceeds 600 − 2 × 50 = 500.
  const std::vector<Case> cases = {
      {"fits as requested", 114, 2.0, 600, 800, 0, {114, 57}},
      {"too tall: height limited, then width", 500, 0.25, 600, 800, 10, {195, 780}},
      {"too wide: width limited to the margins", 900, 3.0, 600, 800, 50, {500, 500.0 / 3.0}},
      {"never wider than requested", 100, 1.0, 600, 800, 0, {100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SizePt size = _fit_on_page(c.requested, c.aspect, c.page_w, c.page_h, c.margin);
    EXPECT_DOUBLE_EQ(size.width, c.expected.width);
    EXPECT_DOUBLE_EQ(size.height, c.expected.height);
  }
  // A margin of 300 leaves zero usable width on a 600-wide page (or zero height on a 600-tall one)
  // and is refused, but 299.9 still leaves 0.2 points.
  const std::string refused = "页边距超过了页面可用范围。";
  EXPECT_EQ(stamp_error_of([] { _fit_on_page(114, 2.0, 600, 800, 300); }), refused);
  EXPECT_EQ(stamp_error_of([] { _fit_on_page(114, 2.0, 600, 800, 400); }), refused);
  EXPECT_EQ(stamp_error_of([] { _fit_on_page(114, 2.0, 800, 600, 300); }), refused);
  EXPECT_NO_THROW(_fit_on_page(114, 2.0, 600, 800, 299.9));
}

TEST(NormalCoordinates, PresetPositions) {
  struct Case {
    Position position;
    PointPt expected;
  };
  // A 114 × 57 stamp on 600 × 800 with margin 10: right x = 600 − 114 − 10 = 476, top y = 800 − 57
  // − 10 = 733, centre x = (600 − 114) / 2 = 243.
  const std::vector<Case> cases = {
      {position::TOP_LEFT, {10, 733}},
      {position::TOP_RIGHT, {476, 733}},
      {position::BOTTOM_LEFT, {10, 10}},
      {position::BOTTOM_RIGHT, {476, 10}},
      {position::CENTER, {243, (800 - 57) / 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(_normal_coordinates(c.position, 600, 800, 114, 57, 10), c.expected);
  }
  // The centre ignores the margin.
  EXPECT_EQ(_normal_coordinates(position::CENTER, 600, 800, 114, 57, 90),
            (PointPt{243, (800 - 57) / 2.0}));
}

TEST(CustomCoordinates, CentresOnTheRatioAndStaysInsideTheMargins) {
  struct Case {
    const char* name;
    double x_ratio, y_ratio, margin;
    PointPt expected;
  };
  // The stamp's centre goes to ratio × page size: x = 0.5 × 600 − 57 = 243, y = 0.5 × 800 − 28.5 =
  // 371.5. Near the corner, 0.01 gives −51, which is clamped up to the margin 10.
  const std::vector<Case> cases = {
      {"middle equals the centre position", 0.5, 0.5, 10, {243, 371.5}},
      {"near the top-left corner is held at the margins", 0.01, 0.99, 10, {10, 733}},
      {"y measured from the bottom", 0.25, 0.25, 0, {93, 171.5}},
      {"near the bottom-right corner", 1.0, 0.0, 10, {476, 10}},
      // Across, the bounds cross: lower 350, upper 600 - 114 - 350 = 136.
      {"crossing bounds: the upper bound wins", 0.5, 0.5, 350, {136, 371.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PointPt point = _custom_coordinates(c.x_ratio, c.y_ratio, 600, 800, 114, 57, c.margin);
    EXPECT_DOUBLE_EQ(point.x, c.expected.x);
    EXPECT_DOUBLE_EQ(point.y, c.expected.y);
  }
  // With both ratios at 0.5 the custom point equals the preset centre.
  EXPECT_EQ(_custom_coordinates(0.5, 0.5, 600, 800, 114, 57, 10),
            _normal_coordinates(position::CENTER, 600, 800, 114, 57, 10));
}

TEST(VerticalCoordinate, TopBottomAndCentre) {
  // Top is 800 − 114 − 10 = 676 and centre is (800 − 114) / 2 = 343; an unrecognised name such as
  // "sideways" falls back to the centre.
  EXPECT_DOUBLE_EQ(_vertical_coordinate(vertical_position::TOP, 800, 114, 10), 676);
  EXPECT_DOUBLE_EQ(_vertical_coordinate(vertical_position::BOTTOM, 800, 114, 10), 10);
  EXPECT_DOUBLE_EQ(_vertical_coordinate(vertical_position::CENTER, 800, 114, 10), 343);
  EXPECT_DOUBLE_EQ(_vertical_coordinate("sideways", 800, 114, 10), 343);
}

// The 19 % width gives 114 points across the 300-pixel seal, 0.38 points per pixel, so the 75 ×
// 300 strip becomes 28.5 × 114 points.
SeamStripInput seam_example() {
  // A 300 × 300 seal cut into 4 strips of 75 pixels, 19 % of a 600 × 800 page.
  SeamStripInput input;
  input.seal_width_px = 300;
  input.strip_width_px = 75;
  input.strip_height_px = 300;
  input.page_width = 600;
  input.page_height = 800;
  input.margin = 0;
  input.seam_width_value = 19;
  input.size_mode = size_mode::PAGE_WIDTH_PERCENT;
  input.seam_side = seam_side::RIGHT;
  input.seam_vertical_position = vertical_position::CENTER;
  return input;
}

TEST(SeamStripPlacement, Table) {
  struct Case {
    const char* name;
    std::function<void(SeamStripInput&)> change;
    RectPt expected;
  };
  // The right edge puts x at 600 − 28.5 = 571.5, and centring gives y = (800 − 114) / 2 = 343.
  const std::vector<Case> cases = {
      {"right edge, centred", [](SeamStripInput&) {}, {571.5, 343, 28.5, 114}},
      {"left edge with a margin", [](SeamStripInput& in) {
         in.seam_side = seam_side::LEFT;
         in.margin = 10;
       },
       {10, 343, 28.5, 114}},
      {"right edge with a margin, at the top", [](SeamStripInput& in) {
         // With margin 10, x = 600 − 10 − 28.5 = 561.5 and y = 800 − 10 − 114 = 676.
         in.margin = 10;
         in.seam_vertical_position = vertical_position::TOP;
       },
       {561.5, 676, 28.5, 114}},
      {"at the bottom", [](SeamStripInput& in) {
         in.seam_vertical_position = vertical_position::BOTTOM;
         in.margin = 5;
       },
       {566.5, 5, 28.5, 114}},
      // A narrower strip keeps the scale of the whole seal.
      {"a narrower strip of the same seal", [](SeamStripInput& in) { in.strip_width_px = 74; },
       {600 - 74 * 0.38, 343, 74 * 0.38, 114}},
      // Width in millimetres does not depend on the page.
      {"fixed millimetres", [](SeamStripInput& in) {
         // 40 mm spans the full 300 pixels, so the 75-pixel strip is 10 mm wide and is centred at
         // 400 − 20 mm.
         in.size_mode = size_mode::FIXED_MM;
         in.seam_width_value = 40;
       },
       {600 - 10 * MM_TO_PT, 400 - 20 * MM_TO_PT, 10 * MM_TO_PT, 40 * MM_TO_PT}},
      // 1200 px tall at 0.38 pt/px is 456 pt, more than 800 - 2 * 200.
      {"a tall strip is shrunk to the area inside the margins", [](SeamStripInput& in) {
         // The factor 400 / 456 that brings the height to 400 also scales the width, and the
         // centred y is (800 − 400) / 2 = 200.
         in.strip_height_px = 1200;
         in.margin = 200;
       },
       {600 - 200 - 28.5 * 400 / 456, 200, 28.5 * 400 / 456, 400}},
      {"custom height ratio", [](SeamStripInput& in) { in.custom_seam_y_ratio = 0.25; },
       {571.5, 143, 28.5, 114}},
      {"custom height ratio clamped to the top margin", [](SeamStripInput& in) {
         // 0.99 × 800 − 57 = 735 lies above 676 and is clamped there; the strip's centre, not its
         // base, follows the ratio.
         in.custom_seam_y_ratio = 0.99;
         in.margin = 10;
       },
       {561.5, 676, 28.5, 114}},
      {"custom height ratio clamped to the bottom margin", [](SeamStripInput& in) {
         // 0 × 800 − 57 = −57 is clamped up to the margin 10.
         in.custom_seam_y_ratio = 0.0;
         in.margin = 10;
       },
       {561.5, 10, 28.5, 114}},
      // The width is not limited: a strip wider than the page runs past the left edge.
      // 400 % of 600 over 300 px is 8 pt/px: 100 × 30 px becomes 800 × 240 pt.
      {"a strip wider than the page", [](SeamStripInput& in) {
         // x = 600 − 800 = −200 and y = (800 − 240) / 2 = 280.
         in.seam_width_value = 400;
         in.strip_width_px = 100;
         in.strip_height_px = 30;
       },
       {-200, 280, 800, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh copy, so changes do not carry over between rows.
    SeamStripInput input = seam_example();
    c.change(input);
    const RectPt rect = seam_strip_placement(input);
    EXPECT_DOUBLE_EQ(rect.x, c.expected.x);
    EXPECT_DOUBLE_EQ(rect.y, c.expected.y);
    EXPECT_DOUBLE_EQ(rect.width, c.expected.width);
    EXPECT_DOUBLE_EQ(rect.height, c.expected.height);
  }
}

TEST(SeamStripPlacement, StripsOnPagesOfDifferentWidthsUseEachPagesScale) {
  SeamStripInput narrow = seam_example();
  narrow.page_width = 300;
  // On a 300-point page the scale is 57 / 300 = 0.19 points per pixel, so 75 pixels give 14.25.
  EXPECT_DOUBLE_EQ(seam_strip_placement(narrow).width, 14.25);
  EXPECT_DOUBLE_EQ(seam_strip_placement(seam_example()).width, 28.5);
}

TEST(SeamStripPlacement, AStripWithNoSizeIsRefusedOnlyWhenAsked) {
  const std::string refused = "印章或页边距超过了页面可用范围。";
  SeamStripInput zero_width = seam_example();
  zero_width.seam_width_value = 0;
  SeamStripInput no_room = seam_example();
  no_room.margin = 400;  // nothing left of the 800-point height
  SeamStripInput beyond = seam_example();
  beyond.margin = 500;
  // Omitting the flag behaves as true and throws; false returns a preview rectangle instead.
  for (const SeamStripInput& input : {zero_width, no_room, beyond}) {
    EXPECT_EQ(stamp_error_of([&] { seam_strip_placement(input); }), refused);
    EXPECT_EQ(stamp_error_of([&] { seam_strip_placement(input, true); }), refused);
    EXPECT_NO_THROW(seam_strip_placement(input, false));
  }
  const RectPt preview = seam_strip_placement(zero_width, false);
  EXPECT_DOUBLE_EQ(preview.width, 0);
  // The zero-width preview sits flush with the right edge at 600 − 0 − 0.
  EXPECT_DOUBLE_EQ(preview.x, 600);
}

TEST(SeamStripPlacement, ASizeBeyondWhatADoubleHoldsIsRefusedNeverNotANumber) {
  const std::string refused = "印章或页边距超过了页面可用范围。";
  SeamStripInput huge_mm = seam_example();
  huge_mm.size_mode = size_mode::FIXED_MM;
  // 6.5e307 × 72 / 25.4 exceeds the largest double, as does 400 % of 1e308, so each size overflows
  // to infinity.
  huge_mm.seam_width_value = 6.5e307;  // finite, but infinite once in points
  SeamStripInput huge_percent = seam_example();
  huge_percent.page_width = 1e308;
  huge_percent.seam_width_value = 400;
  SeamStripInput endless_margin = seam_example();
  endless_margin.margin = std::numeric_limits<double>::infinity();
  for (const SeamStripInput& input : {huge_mm, huge_percent, endless_margin}) {
    EXPECT_EQ(stamp_error_of([&] { seam_strip_placement(input); }), refused);
    const RectPt preview = seam_strip_placement(input, false);
    // Even after that overflow, the preview rectangle must hold only finite numbers.
    for (double value : {preview.x, preview.y, preview.width, preview.height}) {
      EXPECT_TRUE(std::isfinite(value));
    }
  }
}

}  // namespace
}  // namespace pdf_stamp
