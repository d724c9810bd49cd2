/*
 * Checks how layout_preview_overlays turns a JobFormState into the tagged overlays of one preview
 * page. It also checks how those overlays are mapped onto the canvas and how drags, wheel turns
 * and page removals feed back into the form. The fixture writes a 200 x 100 seal and a 120 x 40
 * signature into a temporary directory and sets four pages with "all" ranges. Each test edits that
 * state, or a copy of it, and compares tags, rectangles in page points and the seal columns cut
 * into strips. In every layout case here the list runs seam strip, then complete stamps, then
 * signatures, so comparing tag vectors checks order as well as presence.
 */
#include "pdf_stamp/window_model/overlay_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/comma_locale.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp::window_model {
namespace {

using orvane::testing::fill_rect;
using orvane::testing::pixel_at;
using orvane::testing::Rgba;
using orvane::testing::solid_image;
using orvane::testing::TempDir;
using orvane::testing::write_rgba_png;

// A page of 600 x 800 points; widths given as a share of the page width are taken from the 600, so
// 19 % gives the 114 points the cases below expect.
const PageGeometry PAGE{600.0, 800.0};

// Keeps the returned order, so comparing against a vector of tags checks both which overlays
// appear and how they are stacked.
std::vector<std::string> tags_of(const std::vector<PreviewOverlay>& overlays) {
  std::vector<std::string> tags;
  for (const PreviewOverlay& overlay : overlays) tags.push_back(overlay.tag);
  return tags;
}

// Compares field by field within 1e-9 because rectangles come from floating arithmetic, such as
// millimetre margins converted to points.
void expect_rect_near(const RectPt& actual, const RectPt& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
  EXPECT_NEAR(actual.width, expected.width, 1e-9);
  EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

class OverlayLayout : public ::testing::Test {
 protected:
  OverlayLayout() {
    // At 114 points wide this seal stands 57 points high, the size every complete-stamp case below
    // expects.
    write_rgba_png(seal_path(), solid_image(200, 100, 220, 0, 0, 255));  // aspect 2
    write_rgba_png(signature_path(), solid_image(120, 40, 0, 0, 200, 255));
    state.image = seal_path().string();
    // Total and kept page counts start equal; tests lower preview_effective_page_count to leave
    // trailing pages out of the job.
    state.preview_page_count = 4;
    state.preview_effective_page_count = 4;
    state.normal_pages = "all";
    state.seam_pages = "all";
  }

  std::filesystem::path seal_path() const { return dir / "seal.png"; }
  std::filesystem::path signature_path() const { return dir / "signature.png"; }

  // A placement using the fixture's signature image, 16 wide, anchored bottom-left, with no
  // dragged ratios, on the given page range.
  SignaturePlacement signature(const std::string& pages) const {
    return SignaturePlacement{"张三", signature_path(), pages, 16.0, "bottom-left", {}, {}};
  }

  TempDir dir;
  JobFormState state;
};

// Page index 1 is page 2, so the signatures on "2" and "all" show and the one on "1" does not;
// their tags keep their list indexes 0 and 2.
TEST_F(OverlayLayout, LayersComeInTheEnginesMergeOrder) {
  state.signature_placements = {signature("2"), signature("1"), signature("all")};
  EXPECT_EQ(tags_of(layout_preview_overlays(state, PAGE, 1)),
            (std::vector<std::string>{"seam_overlay", "stamp_overlay", "signature_overlay:0",
                                      "signature_overlay:2"}));

  // Once the list has entries it stands in for the single form stamp: tags gain the entry's index,
  // and the entry on page 3 is left out of page 2.
  state.normal_placements = {{"2", 15.0, "bottom-right", {}, {}},
                             {"3", 15.0, "bottom-right", {}, {}},
                             {"1-2", 22.0, "center", 0.3, 0.3}};
  const std::vector<PreviewOverlay> overlays = layout_preview_overlays(state, PAGE, 1);
  EXPECT_EQ(tags_of(overlays),
            (std::vector<std::string>{"seam_overlay", "stamp_overlay:0", "stamp_overlay:2",
                                      "signature_overlay:0", "signature_overlay:2"}));
  // Targets carry the same kind and list index that the tag spells out.
  EXPECT_EQ(overlays[2].target, (OverlayTarget{OverlayKind::CompleteStamp, 2}));
  EXPECT_EQ(overlays[3].target, (OverlayTarget{OverlayKind::Signature, 0}));
}

TEST_F(OverlayLayout, SeamStripIsTheEnginesStrip) {
  // A 300 x 300 seal on four seam pages at 19 % of a 600 x 800 page, margin
  // 0, right side, centred: every strip is 28.5 x 114 points at the edge.
  write_rgba_png(seal_path(), solid_image(300, 300, 220, 0, 0, 255));
  // With the complete stamp off, the seam strip is the only overlay left.
  state.normal_enabled = false;
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    const std::vector<PreviewOverlay> overlays = layout_preview_overlays(state, PAGE, page);
    ASSERT_EQ(tags_of(overlays), std::vector<std::string>{"seam_overlay"});
    // Centred vertically, y = (800 - 114) / 2 = 343; flush with the right edge, x = 600 - 28.5.
    expect_rect_near(overlays[0].rect, RectPt{600 - 28.5, 343, 28.5, 114});
    // Each of the four seam pages gets 300 / 4 = 75 source columns of the seal.
    EXPECT_EQ(overlays[0].image->width, 75);
  }
}

TEST_F(OverlayLayout, SeamStripIsThePagesOwnSliceInEitherOrder) {
  // Column x of the seal carries red = 20 x, so a strip shows where it was cut.
  RgbaImage seal = solid_image(10, 10, 0, 0, 0, 255);
  // Column x gets red 20 x, so column 9 has red 180 and no two columns share a value.
  for (int x = 0; x < 10; ++x) fill_rect(seal, x, 0, 1, 10, Rgba{std::uint8_t(20 * x), 0, 0, 255});
  write_rgba_png(seal_path(), seal);
  state.normal_enabled = false;
  state.seam_pages = "1,2,4";  // page 3 has no strip
  struct Case {
    bool reverse;
    int page;
    int first_column;
    int width;
  };
  // Boundaries of 10 pixels cut in 3: 0, 3, 7, 10.
  for (const Case& c : std::vector<Case>{{false, 0, 0, 3},
                                         {false, 1, 3, 4},
                                         {false, 3, 7, 3},
                                         {true, 0, 7, 3},
                                         {true, 3, 0, 3}}) {
    SCOPED_TRACE(testing::Message() << "reverse " << c.reverse << " page " << c.page);
    // reverse hands the slices out from the last seam page backwards, so page 1 gets columns 7..9
    // and page 4 gets columns 0..2.
    state.reverse = c.reverse;
    const std::vector<PreviewOverlay> overlays = layout_preview_overlays(state, PAGE, c.page);
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].image->width, c.width);
    // The leftmost pixel's red divided by 20 gives the first source column; for example, 60 means
    // column 3.
    EXPECT_EQ(pixel_at(*overlays[0].image, 0, 0)[0], 20 * c.first_column);
    // Scaled as a piece of the whole seal: 114 points for 10 pixels.
    EXPECT_NEAR(overlays[0].rect.width, c.width * 11.4, 1e-9);
  }
  // Page 3 lies outside "1,2,4" and the stamp is off, so its list is empty.
  EXPECT_TRUE(layout_preview_overlays(state, PAGE, 2).empty());
}

// Each seam group carries a whole seal over its own pages; a double-sided
// seam carries it over the odd pages only, as the job cuts it.
TEST_F(OverlayLayout, SeamGroupsShowEachGroupsOwnStrips) {
  // Twelve columns divide evenly into 2, 3, 4 or 6 pieces, so every grouping below gives
  // whole-pixel strips.
  RgbaImage seal = solid_image(12, 10, 0, 0, 0, 255);
  for (int x = 0; x < 12; ++x) fill_rect(seal, x, 0, 1, 10, Rgba{std::uint8_t(20 * x), 0, 0, 255});
  write_rgba_png(seal_path(), seal);
  state.normal_enabled = false;
  state.preview_page_count = 6;
  state.preview_effective_page_count = 6;
  struct Strip {
    int first_column;  // -1: no strip on the page
    int width;
  };
  struct Case {
    const char* name;
    std::string group;
    bool double_sided;
    std::vector<Strip> pages;
  };
  // none marks a page that gets no strip, such as a back page of a double-sided seam.
  const Strip none{-1, 0};
  // Traces: one seal over six pages gives 12 / 6 = 2 columns each. Groups of three give 4 columns
  // and restart at column 0 on page 4, and groups of two give 6 columns. Double-sided seams put
  // the seal over pages 1, 3 and 5 only, 4 columns each.
  for (const Case& c : std::vector<Case>{
           {"OneSeal", "", false, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}}},
           {"TwoGroupsOfThree", "3", false, {{0, 4}, {4, 4}, {8, 4}, {0, 4}, {4, 4}, {8, 4}}},
           {"ThreeGroupsOfTwo", " 2 ", false, {{0, 6}, {6, 6}, {0, 6}, {6, 6}, {0, 6}, {6, 6}}},
           {"DoubleSided", "", true, {{0, 4}, none, {4, 4}, none, {8, 4}, none}},
           // Three fronts in groups of two would leave one alone: one group of three.
           {"DoubleSidedNeverLeavesALoneFront", "2", true, {{0, 4}, none, {4, 4}, none, {8, 4}, none}},
           {"DoubleSidedInGroupsOfThree", "3", true, {{0, 4}, none, {4, 4}, none, {8, 4}, none}},
       }) {
    SCOPED_TRACE(c.name);
    // The group size is typed text: " 2 " shows surrounding spaces are accepted, and "" spreads
    // one seal over all six pages.
    state.seam_group_max_pages = c.group;
    state.seam_double_sided = c.double_sided;
    for (int page = 0; page < 6; ++page) {
      SCOPED_TRACE(page);
      const Strip& want = c.pages[static_cast<std::size_t>(page)];
      const std::vector<PreviewOverlay> overlays = layout_preview_overlays(state, PAGE, page);
      if (want.first_column < 0) {
        EXPECT_TRUE(overlays.empty());
        continue;
      }
      ASSERT_EQ(overlays.size(), 1u);
      EXPECT_EQ(overlays[0].image->width, want.width);
      EXPECT_EQ(pixel_at(*overlays[0].image, 0, 0)[0], 20 * want.first_column);
    }
  }
  // A group size the job refuses shows no strip (the job names the problem).
  state.seam_group_max_pages = "1";
  // A group size of one page is refused, and with the stamp off that leaves page 1 with nothing.
  EXPECT_TRUE(layout_preview_overlays(state, PAGE, 0).empty());
}

TEST_F(OverlayLayout, CompleteStampsUseTheEnginesPlacement) {
  state.seam_enabled = false;
  // The margin is in millimetres, so m = 10 * MM_TO_PT points; anchored and clamped stamps keep
  // that distance from each edge.
  state.margin = "10";
  const double m = 10 * MM_TO_PT;
  struct Case {
    const char* name;
    std::function<void(JobFormState&)> change;
    RectPt expected;
  };
  // Page y runs upward, so top-right sits at y = 800 - 57 - m, and centre gives x = (600 - 114) /
  // 2 = 243. Ratios (0.25, 0.5) put the centre at (150, 400), giving x = 150 - 57 and y = 400 -
  // 28.5. Ratios (0.01, 0.99) would push the stamp past the top-left, so it is held at the margin.
  // In the millimetre case, 40 mm wide is 20 mm high at aspect 2, anchored bottom-left at (m, m).
  const std::vector<Case> cases = {
      {"preset top-right inside the margin",
       [](JobFormState& s) { s.normal_position = "右上"; }, {600 - 114 - m, 800 - 57 - m, 114, 57}},
      {"centre ignores the margin", [](JobFormState& s) { s.normal_position = "居中"; },
       {243, (800 - 57) / 2.0, 114, 57}},
      {"dragged centre", [](JobFormState& s) { s.custom_stamp_position = RatioPosition{0.25, 0.5}; },
       {150 - 57, 400 - 28.5, 114, 57}},
      {"dragged against the edge settles inside the margin",
       [](JobFormState& s) { s.custom_stamp_position = RatioPosition{0.01, 0.99}; },
       {m, 800 - 57 - m, 114, 57}},
      {"millimetres",
       [](JobFormState& s) {
         s.size_mode = "固定毫米";
         s.normal_width = "40";
         s.normal_position = "左下";
       },
       {m, m, 40 * MM_TO_PT, 20 * MM_TO_PT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so no change carries into the next case.
    JobFormState changed = state;
    c.change(changed);
    const std::vector<PreviewOverlay> overlays = layout_preview_overlays(changed, PAGE, 0);
    ASSERT_EQ(tags_of(overlays), std::vector<std::string>{"stamp_overlay"});
    expect_rect_near(overlays[0].rect, c.expected);
  }
}

// With one signature the fixture state draws three overlays.
TEST_F(OverlayLayout, NothingIsDrawnUntilTheCommonValuesAreNumbers) {
  state.signature_placements = {signature("all")};
  ASSERT_EQ(layout_preview_overlays(state, PAGE, 0).size(), 3u);
  // Each break spoils one value that every overlay shares, and any one of them empties the whole
  // list, signatures included; "1 0" shows that an inner space makes the text no number.
  const std::vector<std::function<void(JobFormState&)>> breaks = {
      [](JobFormState& s) { s.opacity = "abc"; },
      [](JobFormState& s) { s.rotation = ""; },
      [](JobFormState& s) { s.margin = "1 0"; },
      [](JobFormState& s) { s.size_mode = "按页高比例"; },
      [](JobFormState& s) { s.preview_page_count = 0; },
  };
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    SCOPED_TRACE(i);
    JobFormState broken = state;
    breaks[i](broken);
    EXPECT_TRUE(layout_preview_overlays(broken, PAGE, 0).empty());
  }
}

// A width that is no number leaves out what it sizes; the rest stays drawn.
TEST_F(OverlayLayout, WidthThatIsNoNumberLeavesOutOnlyItsOverlay) {
  state.signature_placements = {signature("all")};
  ASSERT_EQ(tags_of(layout_preview_overlays(state, PAGE, 0)),
            (std::vector<std::string>{"seam_overlay", "stamp_overlay", "signature_overlay:0"}));
  JobFormState no_stamp_width = state;
  no_stamp_width.normal_width = "x";
  EXPECT_EQ(tags_of(layout_preview_overlays(no_stamp_width, PAGE, 0)),
            (std::vector<std::string>{"seam_overlay", "signature_overlay:0"}));
  // overlay_values_readable still reports the unreadable stamp width even though the seam and
  // signature are drawn.
  EXPECT_FALSE(overlay_values_readable(no_stamp_width));
  JobFormState no_seam_width = state;
  // The percent sign makes the seam width no number, so only the seam strip goes.
  no_seam_width.seam_width = "19%";
  EXPECT_EQ(tags_of(layout_preview_overlays(no_seam_width, PAGE, 0)),
            (std::vector<std::string>{"stamp_overlay", "signature_overlay:0"}));
  // List entries carry their own widths.
  no_stamp_width.normal_placements = {{"1", 15.0, "bottom-right", {}, {}}};
  // The entry's own 15.0 width stands in for the broken form width, so stamp_overlay:0 comes back.
  EXPECT_EQ(tags_of(layout_preview_overlays(no_stamp_width, PAGE, 0)),
            (std::vector<std::string>{"seam_overlay", "stamp_overlay:0", "signature_overlay:0"}));
}

TEST_F(OverlayLayout, RefusalsEndTheStampLayersButNotTheSignatures) {
  state.signature_placements = {signature("all")};
  // Only three pages are kept, so ranges naming page 4 or 5 are refused.
  state.preview_effective_page_count = 3;
  struct Case {
    const char* name;
    std::function<void(JobFormState&)> change;
    std::vector<std::string> expected;
  };
  // Seal and seam problems drop the seam and stamps but keep the signature, while a 300 mm margin,
  // wider than the page, empties everything. In the list case entry 0 shows, and the refusal at
  // entry 1 also hides entry 2, though that entry names page 1.
  const std::vector<Case> cases = {
      {"no seal chosen", [](JobFormState& s) { s.image = " "; }, {"signature_overlay:0"}},
      {"seal missing", [](JobFormState& s) { s.image += ".gone"; }, {"signature_overlay:0"}},
      {"seam range beyond the kept pages", [](JobFormState& s) { s.seam_pages = "4"; },
       {"signature_overlay:0"}},
      {"seam side label missing", [](JobFormState& s) { s.seam_side = "上侧"; },
       {"signature_overlay:0"}},
      {"margins leave no room", [](JobFormState& s) { s.margin = "300"; }, {}},
      {"a list entry beyond the kept pages stops the entries after it",
       [](JobFormState& s) {
         s.normal_placements = {{"1", 15.0, "bottom-right", {}, {}},
                                {"5", 15.0, "bottom-right", {}, {}},
                                {"1", 20.0, "bottom-right", {}, {}}};
       },
       {"seam_overlay", "stamp_overlay:0", "signature_overlay:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFormState changed = state;
    c.change(changed);
    EXPECT_EQ(tags_of(layout_preview_overlays(changed, PAGE, 0)), c.expected);
  }
}

TEST_F(OverlayLayout, FailingSignatureIsSkippedAlone) {
  // Alpha 0 throughout: this fully transparent image is treated as a failing signature.
  write_rgba_png(dir / "clear.png", solid_image(20, 20, 0, 0, 0, 0));
  SignaturePlacement missing = signature("all");
  missing.image_path = dir / "missing.png";
  SignaturePlacement transparent = signature("all");
  transparent.image_path = dir / "clear.png";
  state.normal_enabled = false;
  state.seam_enabled = false;
  // Index 0 has no image file, index 1 names page 9 of four, and index 2 is transparent; only
  // index 3 shows, still tagged with its list index 3.
  state.signature_placements = {missing, signature("9"), transparent, signature("1-2")};
  EXPECT_EQ(tags_of(layout_preview_overlays(state, PAGE, 0)),
            std::vector<std::string>{"signature_overlay:3"});
}

TEST_F(OverlayLayout, ExcludedPageCarriesNothing) {
  state.preview_effective_page_count = 2;
  state.signature_placements = {signature("all")};
  // Page 2 is the last kept page and carries all three layers; page 3 is beyond
  // preview_effective_page_count and carries none.
  EXPECT_EQ(layout_preview_overlays(state, PAGE, 1).size(), 3u);
  EXPECT_TRUE(layout_preview_overlays(state, PAGE, 2).empty());
  // "last" follows the kept pages.
  state.normal_pages = "last";
  // "last" now names page 2, the last kept page, not page 4, so the stamp moves from page 1 to
  // page 2.
  EXPECT_EQ(tags_of(layout_preview_overlays(state, PAGE, 1)),
            (std::vector<std::string>{"seam_overlay", "stamp_overlay", "signature_overlay:0"}));
  EXPECT_EQ(tags_of(layout_preview_overlays(state, PAGE, 0)),
            (std::vector<std::string>{"seam_overlay", "signature_overlay:0"}));
}

TEST(PreviewPageRange, ResolvesAgainstTheKeptPages) {
  // Arguments are the text, the page count and the kept count; the result is zero-based, so "last"
  // of three kept pages is index 2.
  EXPECT_EQ(_parse_preview_page_range("last", 5, 3), std::vector<int>{2});
  // A kept count of 0 leaves "last" at the final page of all five.
  EXPECT_EQ(_parse_preview_page_range("last", 5, 0), std::vector<int>{4});
  // Page 4 lies beyond the three kept pages and is refused.
  EXPECT_THROW(_parse_preview_page_range("4", 5, 3), StampError);
}

TEST(OverlayTags, NameWhatTheyShow) {
  struct Case {
    const char* tag;
    std::optional<OverlayTarget> target;
  };
  // Seam and stamp tags are valid without an index, while signature tags need one. Negative or
  // trailing-junk indexes and unrelated canvas tags parse to nullopt.
  const std::vector<Case> cases = {
      {"seam_overlay", OverlayTarget{OverlayKind::SeamStrip, std::nullopt}},
      {"stamp_overlay", OverlayTarget{OverlayKind::CompleteStamp, std::nullopt}},
      {"stamp_overlay:0", OverlayTarget{OverlayKind::CompleteStamp, 0}},
      {"stamp_overlay:12", OverlayTarget{OverlayKind::CompleteStamp, 12}},
      {"signature_overlay:3", OverlayTarget{OverlayKind::Signature, 3}},
      {"signature_overlay", std::nullopt},
      {"signature_overlay:", std::nullopt},
      {"stamp_overlay:-1", std::nullopt},
      {"stamp_overlay:1x", std::nullopt},
      {"preview_overlay", std::nullopt},
      {"selection_outline", std::nullopt},
      {"preview_page", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(parse_overlay_tag(c.tag), c.target);
    if (c.target) {
      // overlay_tag turns each valid target back into the exact text, so parsing and formatting
      // are inverses on these tags.
      EXPECT_EQ(overlay_tag(*c.target), c.tag);
    }
  }
}

TEST(OverlayResample, GivesTheExactSizeWithCleanEdges) {
  // An opaque red square in the middle of a fully transparent black field:
  // no black may bleed into the partly transparent edge pixels.
  RgbaImage image = solid_image(40, 40, 0, 0, 0, 0);
  fill_rect(image, 10, 10, 20, 20, Rgba{255, 0, 0, 255});
  struct Case {
    int width, height;
  };
  // 13 and 17 x 9 do not divide 40, 97 enlarges, and the 0-wide case checks that the width is
  // raised.
  for (const Case& c : std::vector<Case>{{40, 40}, {13, 13}, {17, 9}, {97, 97}, {1, 1}, {0, 5}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const RgbaImage out = _resample_overlay(image, c.width, c.height);
    // A requested 0 comes out as 1, so the image is not empty.
    EXPECT_EQ(out.width, std::max(c.width, 1));
    EXPECT_EQ(out.height, std::max(c.height, 1));
    ASSERT_EQ(out.pixels.size(), std::size_t(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const Rgba p = pixel_at(out, x, y);
        // Pixels with alpha 16 or more must stay red, with red at least 200 and green at most 40.
        // The transparent black around the square may lower alpha but must not darken the colour.
        if (p[3] >= 16) {
          ASSERT_GE(p[0], 200) << x << "," << y;
          ASSERT_LE(p[1], 40) << x << "," << y;
        }
      }
    }
  }
  const RgbaImage half = _resample_overlay(image, 20, 20);
  // At half size, pixel (10, 10) covers source pixels 20..21, inside the square, so it stays
  // exactly opaque red; pixel (0, 0) covers only transparent source.
  EXPECT_EQ(pixel_at(half, 10, 10), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(half, 0, 0)[3], 0);

  // A one-pixel strip drawn wide.
  const RgbaImage strip = _resample_overlay(solid_image(1, 30, 0, 0, 255, 255), 7, 60);
  EXPECT_EQ(strip.width, 7);
  // A one-pixel column widened to 7 keeps its colour through the middle.
  EXPECT_EQ(pixel_at(strip, 3, 30), (Rgba{0, 0, 255, 255}));
}

// The overlay covers the device pixels the output's renderer inks: every
// pixel its rectangle touches, or on a flattened page the touched pixels of
// the page's picture, shown on the nearest device pixel lines.
TEST(OverlayForCanvas, CoversThePixelsTheOutputInks) {
  // The fields are the canvas origin x and y, canvas units per point, and the page size; y flips,
  // so page y 117 maps to 20 + 0.5 * (800 - 117) = 361.5.
  const PreviewTransform transform{16.5, 20.0, 0.5, 600.0, 800.0};
  // Page points 101..216 x 60..117: canvas 67.0..124.5 x 361.5..390.0.
  const RectPt stamp{101, 60, 115, 57};
  // A4 at 1000 x 800: page 16..559 x 16..784; a stamp against the right and
  // bottom edges, whose exact edges carry rounding noise.
  const PreviewTransform a4{16.0, 16.0, 543.0 / 595.276, 595.276, 841.89};
  // At scale 543 / 595.276 the stamp's left edge lands at about 467.78 and its top at 784 - 60 *
  // 543 / 595.276, about 729.27.
  const RectPt corner{595.276 - 100, 0, 100, 60};
  struct Case {
    const char* name;
    PreviewTransform transform;
    RectPt rect;
    CanvasDrawing drawing;
    CanvasRect drawn;
    int width_px, height_px;
  };
  // At ratio 1 the box rounds outward: 67..124.5 becomes 67..125 (58 px), and 361.5..390 becomes
  // 361..390 (29 px). At ratio 2 half-unit edges are already device lines, giving 57.5 x 28.5
  // units as 115 x 57 pixels. Flattened ink at 124.62 and 390.12 pushes out to 125 and 391. In the
  // corner, right and bottom stay at 559 and 784 rather than rounding past the page. The left
  // edge, 467.78, drops to 467 at ratio 1 or 467.5 at ratio 2.
  const std::vector<Case> cases = {
      {"every pixel touched", transform, stamp, {1.0, std::nullopt}, {67, 361, 125, 390}, 58, 29},
      {"device pixels at ratio 2", transform, stamp, {2.0, std::nullopt}, {67, 361.5, 124.5, 390},
       115, 57},
      // 150 dpi: 600 x 800 points make a 1250 x 1667-pixel picture, whose
      // half pixel is 0.24 points: the ink lies at 67.12..124.62 x
      // 361.62..390.12 on the canvas.
      {"flattened at 150 dpi", transform, stamp, {1.0, 150}, {67, 361, 125, 391}, 58, 30},
      {"against the page's corner, inside it", a4, corner, {1.0, std::nullopt},
       {467, 729, 559, 784}, 92, 55},
      {"against the page's corner at ratio 2", a4, corner, {2.0, std::nullopt},
       {467.5, 729, 559, 784}, 183, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreviewOverlay overlay{"stamp_overlay", {OverlayKind::CompleteStamp, std::nullopt}, c.rect,
                                 std::make_shared<const RgbaImage>(solid_image(200, 100, 9, 9, 9, 255))};
    const CanvasOverlay canvas = overlay_for_canvas(overlay, c.transform, c.drawing);
    EXPECT_EQ(canvas.tag, "stamp_overlay");
    // rect is the exact transformed rectangle; drawn is the pixel-aligned box the image fills, and
    // the image size is drawn times the pixel ratio.
    EXPECT_EQ(canvas.rect, c.transform.to_canvas(c.rect));
    EXPECT_EQ(canvas.drawn, c.drawn);
    EXPECT_EQ(canvas.image->width, c.width_px);
    EXPECT_EQ(canvas.image->height, c.height_px);
  }
}

// A flattened page's edge inside a device pixel covers it in part.
TEST(OverlayForCanvas, AnEdgeInsideAPixelCoversItInPart) {
  const PreviewTransform transform{16.5, 20.0, 0.5, 600.0, 800.0};
  const PreviewOverlay overlay{"stamp_overlay", {OverlayKind::CompleteStamp, std::nullopt},
                               RectPt{101, 60, 115, 57},
                               std::make_shared<const RgbaImage>(solid_image(200, 100, 9, 9, 9, 255))};
  const CanvasOverlay canvas = overlay_for_canvas(overlay, transform, {1.0, 150});
  ASSERT_EQ(canvas.image->width, 58);
  ASSERT_EQ(canvas.image->height, 30);
  // Columns 67 and 124 are covered 0.88 and 0.62, rows 361 and 390 0.38 and 0.12.
  EXPECT_EQ(pixel_at(*canvas.image, 0, 10)[3], 224);
  EXPECT_EQ(pixel_at(*canvas.image, 57, 10)[3], 158);
  EXPECT_EQ(pixel_at(*canvas.image, 20, 0)[3], 97);
  EXPECT_EQ(pixel_at(*canvas.image, 20, 29)[3], 31);
  // Inner pixels keep the stamp colour at full alpha.
  EXPECT_EQ(pixel_at(*canvas.image, 20, 10), (Rgba{9, 9, 9, 255}));
  // Whole pixels otherwise: the image is the cached one, untouched.
  const CanvasOverlay whole = overlay_for_canvas(overlay, transform, {1.0, std::nullopt});
  // Without a flattening dpi, edge pixels are whole, so the corner pixel keeps alpha 255.
  EXPECT_EQ(pixel_at(*whole.image, 0, 0)[3], 255);
}

TEST(DragHelpers, SeamMovesOnlyVertically) {
  const CanvasPoint from{100, 100};
  const CanvasPoint to{140, 90};
  // The seam strip keeps only the vertical part of the move, -10; stamps and signatures take both
  // parts.
  EXPECT_EQ(drag_movement({OverlayKind::SeamStrip, std::nullopt}, from, to),
            (CanvasOffset{0, -10}));
  EXPECT_EQ(drag_movement({OverlayKind::CompleteStamp, 1}, from, to), (CanvasOffset{40, -10}));
  EXPECT_EQ(drag_movement({OverlayKind::Signature, 0}, from, to), (CanvasOffset{40, -10}));
}

TEST(DragHelpers, ClampStopsAtThePageEdge) {
  const PreviewTransform t{20.0, 10.0, 0.5, 600.0, 800.0};  // page 20..320 x 10..410
  struct Case {
    const char* name;
    CanvasRect bounds;
    CanvasOffset expected;
  };
  // The offset moves the box back inside page 20..320 x 10..410. A left edge at 5 needs +15, a box
  // ending at 350, 430 needs -30, -20, and a top at -20 needs +30.
  const std::vector<Case> cases = {
      {"inside", {100, 100, 150, 130}, {0, 0}},
      {"past the left edge", {5, 100, 55, 130}, {15, 0}},
      {"past the bottom-right corner", {300, 400, 350, 430}, {-30, -20}},
      {"past the top", {100, -20, 150, 10}, {0, 30}},
      {"touching edges", {20, 10, 320, 410}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_to_page(c.bounds, t), c.expected);
  }
}

TEST(DragHelpers, DroppedCentreBecomesRatios) {
  const PreviewTransform t{20.0, 10.0, 0.5, 600.0, 800.0};
  struct Case {
    CanvasRect bounds;
    RatioPosition expected;
  };
  // Ratios count from the page's left and bottom. Centre (170, 210) is (170 - 20) / 0.5 = 300
  // points across and (210 - 10) / 0.5 = 400 points down, giving 300 / 600 and 1 - 400 / 800. The
  // second centre, (30, 20), is 20 points in from the left and from the top.
  for (const Case& c : std::vector<Case>{
           {{145, 185, 195, 235}, {0.5, 0.5}},     // centre (170, 210)
           {{20, 10, 40, 30}, {20.0 / 600, 1 - 20.0 / 800}},
           {{-100, 500, -50, 550}, {0.0, 0.0}},  // outside: limited to 0..1
       }) {
    const RatioPosition r = ratio_position_of(c.bounds, t);
    EXPECT_NEAR(r.x_ratio, c.expected.x_ratio, 1e-12);
    EXPECT_NEAR(r.y_ratio, c.expected.y_ratio, 1e-12);
  }
}

TEST(WheelHelpers, StepsAndBoundsFollowTheSizeBasis) {
  struct Case {
    const char* basis;
    double width;
    int delta;
    std::optional<double> expected;
  };
  // With the first basis a step is 1, within 1..100; with the millimetre basis it is 2, within
  // 1..1000. Deltas of 1 and 120 give the same step here, 0.5 + 1 = 1.5 is not snapped, 250 is
  // pulled to 100, and a delta of 0 returns nullopt.
  const std::vector<Case> cases = {
      {"按页宽比例", 19, 120, 20},  {"按页宽比例", 19, -1, 18},   {"按页宽比例", 100, 120, 100},
      {"按页宽比例", 1, -120, 1},   {"按页宽比例", 250, 1, 100},  {"按页宽比例", 0.5, 1, 1.5},
      {"固定毫米", 19, 120, 21},    {"固定毫米", 1, -120, 1},     {"固定毫米", 999, 360, 1000},
      {"固定毫米", 2, -1, 1},       {"固定毫米", 42, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.basis << " " << c.width << " " << c.delta);
    EXPECT_EQ(wheel_width(c.width, c.delta, c.basis), c.expected);
  }
  // Surrounding spaces are trimmed, and text that is no number gives 1.0.
  EXPECT_EQ(width_for_wheel(" 22.5 "), 22.5);
  EXPECT_EQ(width_for_wheel("abc"), 1.0);
  // Whole values print without a decimal point; others keep only the digits needed.
  EXPECT_EQ(format_width(19.0), "19");
  EXPECT_EQ(format_width(22.5), "22.5");
  EXPECT_EQ(format_width(1000.0), "1000");
}

// Qt sets the C library's locale from the desktop; a comma-decimal desktop
// once got "22,5" in the width field, which the number reader refuses.
TEST(WheelWidth, TheWidthFieldReadsBackOnACommaDesktop) {
  const orvane::testing::CommaLocale locale;
  // The check needs a comma-decimal locale installed on the system running the tests.
  if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale installed";
  EXPECT_EQ(format_width(22.5), "22.5");
  // Under that locale format_width still writes a dot, so parse_form_number reads 0.25 back.
  EXPECT_EQ(parse_form_number(format_width(0.25)), 0.25);
}

TEST(PageRangeAfterRemoval, DropsTheCurrentPage) {
  struct Case {
    const char* value;
    int page_count, effective, removed;
    std::optional<std::string> expected;
  };
  // Other pages keep their numbers: removing page 1 from "1,3" leaves "3". Ranges and "all" are
  // written out as explicit lists, even when the removed page was not in them ("2-4"). "all"
  // covers kept pages only, "" acts as all, and a full-width comma separates like a comma. A range
  // left empty, and "last" when its own page goes, give nullopt.
  const std::vector<Case> cases = {
      {"all", 5, 5, 2, "1,2,4,5"},
      {"全部", 3, 3, 1, "1,3"},
      {"1,3", 3, 3, 0, "3"},
      {"3", 3, 3, 2, std::nullopt},
      {"last", 5, 5, 4, std::nullopt},
      {"last", 5, 3, 2, std::nullopt},
      {"all", 5, 3, 0, "2,3"},
      {"2-4", 5, 5, 0, "2,3,4"},  // page not in the range: the range is fixed as it is
      {"3-5，1", 6, 6, 3, "1,3,5"},
      {"", 2, 2, 1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(_page_range_after_removal(c.value, c.page_count, c.effective, c.removed),
              c.expected);
  }
  try {
    _page_range_after_removal("5", 5, 3, 0);
    ADD_FAILURE() << "no refusal";
  } catch (const StampError& error) {
    // The refusal names the kept range 1 to 3, since page 5 lies beyond it.
    EXPECT_STREQ(error.what(), "页码必须在 1 到 3 之间。");
  }
  // An empty item between two commas is refused.
  EXPECT_THROW(_page_range_after_removal("1,,2", 5, 5, 0), StampError);
}

}  // namespace
}  // namespace pdf_stamp::window_model
