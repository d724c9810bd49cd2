/*
 * Exercises the page-object editing functions with table-driven GoogleTest suites. Each function
 * takes a PageObjects record (complete-stamp list, signatures, overlay selection, custom centres)
 * and usually a PageContext (the form fields and the shown page). It returns a PageObjectsChange
 * (new objects, form writes, status, sync and refresh flags) or a PageObjectsOutcome that holds
 * either a change or a Refusal box. Most suites start from with_lists() and page_two(), run a
 * per-row Setup, then build the expected record by copying the start and applying the row's Edit,
 * so any field the function should not touch fails the whole-record comparison. Chained tests such
 * as ListEntries feed each returned record into the next call. WheelNotches is the only object
 * here that keeps state between calls.
 */
#include "pdf_stamp/window_model/page_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pdf_stamp::window_model {
namespace {

// Targets without an index name the one seam-strip group and the form's own complete stamp;
// SelectedOverlayTag shows that they map to tags with no index suffix.
const OverlayTarget SEAM{OverlayKind::SeamStrip, std::nullopt};
const OverlayTarget FORM_STAMP{OverlayKind::CompleteStamp, std::nullopt};
// A list entry shares the CompleteStamp kind with FORM_STAMP, and only the index tells them apart.
// The index points into normal_placements, while signature_of's index points into
// signature_placements.
OverlayTarget list_entry(int index) { return {OverlayKind::CompleteStamp, index}; }
OverlayTarget signature_of(int index) { return {OverlayKind::Signature, index}; }

// Builds the placement the tests compare against. Width 19 and the bottom-right preset equal what
// a default PageContext form yields, as add_list_entry returning entry("3") in ListEntries shows.
// A given centre fills both ratios or neither.
NormalStampPlacement entry(const std::string& pages, double width = 19.0,
                           const Position& position = position::BOTTOM_RIGHT,
                           std::optional<RatioPosition> centre = std::nullopt) {
  // Aggregate order is pages, width, preset, then x and y ratios; both ratios start unset, so the
  // entry sits at its preset.
  NormalStampPlacement placement{pages, width, position, std::nullopt, std::nullopt};
  if (centre) {
    placement.custom_x_ratio = centre->x_ratio;
    placement.custom_y_ratio = centre->y_ratio;
  }
  return placement;
}

// Builds the image path as /signs/<signer>.png, the same pattern page_two uses, so a signature
// loaded into the form writes a matching image path. Width 16 and bottom-left are the values the
// rows expect the form to show.
SignaturePlacement signature(const std::string& signer, const std::string& pages, double width = 16.0,
                             std::optional<RatioPosition> centre = std::nullopt) {
  SignaturePlacement placement{signer, "/signs/" + signer + ".png", pages, width, position::BOTTOM_LEFT,
                               std::nullopt, std::nullopt};
  if (centre) {
    placement.custom_x_ratio = centre->x_ratio;
    placement.custom_y_ratio = centre->y_ratio;
  }
  return placement;
}

// A three-page document, all kept, page 2 shown, seal and signature chosen.
PageContext page_two() {
  // page_index is zero-based, so 1 is the page the status texts call page 2. An
  // effective_page_count equal to page_count means no page is excluded from export.
  PageContext context;
  context.page_count = 3;
  context.effective_page_count = 3;
  context.page_index = 1;
  context.stamp_image_exists = true;
  context.signature_person = "张三";
  context.signature_image = "/signs/张三.png";
  context.signature_image_exists = true;
  return context;
}

// Two list entries (the second dragged and selected) and two signatures.
PageObjects with_lists() {
  // The selected entry's centre (0.2, 0.3) is repeated in custom_stamp_position, the pairing that
  // select_overlay and drop_overlay keep. The second signature's centre is not repeated in
  // custom_signature_position because no overlay is selected yet.
  PageObjects objects;
  objects.normal_placements = {entry("all"), entry("2", 22.5, position::TOP_LEFT, RatioPosition{0.2, 0.3})};
  objects.signature_placements = {signature("张三", "1-2"), signature("李四", "2", 16.0, RatioPosition{0.6, 0.4})};
  objects.selected_normal_placement = 1;
  objects.custom_stamp_position = RatioPosition{0.2, 0.3};
  return objects;
}

// What a row expects, said as the change to the starting record.
using Edit = std::function<void(PageObjects&)>;
using Setup = std::function<void(PageObjects&, PageContext&)>;
// Rows that need no change to the starting record or context pass this.
const Setup NO_SETUP = [](PageObjects&, PageContext&) {};

// Row names become test names, so each must be unique and use only letters, digits or underscores,
// as GoogleTest requires of parameter names.
std::string row_name(const auto& info) { return info.param.name; }

// ------------------------------------------------------------ selecting

struct SelectRow {
  std::string name;
  OverlayTarget target;
  // Applied after selection is set to the target, so even an empty edit still expects the
  // selection to move to that target.
  Edit objects;
  FormWrites form;
  std::optional<std::string> status;
};
// Lets GoogleTest print the row name instead of the struct's raw bytes wherever a parameter is
// shown.
void PrintTo(const SelectRow& row, std::ostream* os) { *os << row.name; }

class SelectOverlay : public ::testing::TestWithParam<SelectRow> {};

// Compares whole records, so select_overlay may change nothing but the selection and the row's
// edit. Every row, including targets past the lists, must request a percentage sync and a preview
// redraw.
TEST_P(SelectOverlay, LoadsTheSelectedObjectIntoTheForm) {
  const SelectRow& row = GetParam();
  const PageObjects start = with_lists();
  PageObjects expected = start;
  expected.selection = row.target;
  row.objects(expected);
  const PageObjectsChange change = select_overlay(start, page_two(), row.target);
  EXPECT_EQ(change.objects, expected);
  EXPECT_EQ(change.form, row.form);
  EXPECT_EQ(change.status, row.status);
  EXPECT_TRUE(change.sync_percentages);
  EXPECT_TRUE(change.refresh_preview);
}

// Widths print without trailing zeros (19.0 as "19", 22.5 as "22.5") and presets become their form
// labels. Selecting a signature copies its centre into custom_signature_position. The seam and the
// form stamp write no fields, only a status. Targets past either list still become the selection
// but write nothing and report no status.
INSTANTIATE_TEST_SUITE_P(
    Tags, SelectOverlay,
    ::testing::Values(
        SelectRow{"SelectListEntry", list_entry(1),
                  [](PageObjects& o) { o.selected_normal_placement = 1; },
                  {.normal_pages = "2", .normal_width = "22.5", .normal_position = "左上"},
                  "已选中：第 2 页完整章。"},
        SelectRow{"SelectListEntryAtItsPreset", list_entry(0),
                  [](PageObjects& o) {
                    // Entry 0 has no custom ratios, so the form's stamp centre is dropped rather
                    // than kept from entry 1.
                    o.selected_normal_placement = 0;
                    o.custom_stamp_position.reset();
                  },
                  {.normal_pages = "all", .normal_width = "19", .normal_position = "右下"},
                  "已选中：第 2 页完整章。"},
        SelectRow{"SelectSignature", signature_of(1),
                  [](PageObjects& o) { o.custom_signature_position = RatioPosition{0.6, 0.4}; },
                  {.signature_person = "李四",
                   .signature_image = "/signs/李四.png",
                   .signature_width = "16",
                   .signature_position = "左下"},
                  "已选中：第 2 页“李四”的签字。"},
        SelectRow{"SelectSeamStrip", SEAM, [](PageObjects&) {}, {}, "已选中骑缝章；删除时会移除整组骑缝章。"},
        SelectRow{"SelectFormStamp", FORM_STAMP, [](PageObjects&) {}, {}, "已选中：第 2 页完整章。"},
        SelectRow{"SelectListEntryOutsideTheList", list_entry(2), [](PageObjects&) {}, {}, std::nullopt},
        SelectRow{"SelectSignatureOutsideTheList", signature_of(7), [](PageObjects&) {}, {}, std::nullopt}),
    [](const auto& info) { return row_name(info); });

// overlays_drawn says whether the page's overlays could be drawn at all, selection_drawn whether
// the selected overlay was among them, and selection_stays is the expected result.
struct DrawnRow {
  std::string name;
  bool selected;
  bool overlays_drawn;
  bool selection_drawn;
  bool selection_stays;
};
void PrintTo(const DrawnRow& row, std::ostream* os) { *os << row.name; }

class SelectionAfterDrawing : public ::testing::TestWithParam<DrawnRow> {};

// The selection goes only when drawing happened and left the selected overlay out. In every other
// row no change is returned, and no row ever gets a refusal.
TEST_P(SelectionAfterDrawing, GoesOnlyWhenTheDrawingLeftItOut) {
  const DrawnRow& row = GetParam();
  PageObjects start = with_lists();
  if (row.selected) start.selection = signature_of(1);
  const PageObjectsOutcome outcome = drop_undrawn_selection(start, row.overlays_drawn, row.selection_drawn);
  EXPECT_FALSE(outcome.refusal);
  if (row.selection_stays) {
    EXPECT_FALSE(outcome.change) << "nothing to apply";
    return;
  }
  ASSERT_TRUE(outcome.change);
  PageObjects expected = start;
  expected.selection.reset();
  EXPECT_EQ(outcome.change->objects, expected);
  EXPECT_FALSE(outcome.change->refresh_preview) << "the page was just drawn";
}

// NothingCouldBeDrawn keeps the selection even though selection_drawn is false: with
// overlays_drawn false the selection is not judged at all.
INSTANTIATE_TEST_SUITE_P(
    Drawings, SelectionAfterDrawing,
    ::testing::Values(DrawnRow{"NotOnThePage", true, true, false, false},
                      DrawnRow{"OnThePage", true, true, true, true},
                      DrawnRow{"NothingCouldBeDrawn", true, false, false, true},
                      DrawnRow{"NothingSelected", false, true, false, true}),
    [](const auto& info) { return row_name(info); });

// ------------------------------------------------------------ drop

struct DropRow {
  std::string name;
  OverlayTarget target;
  // Expected changes beyond the selection, which the test sets on both records before the drop.
  Edit objects;
};
void PrintTo(const DropRow& row, std::ostream* os) { *os << row.name; }

class DropWriteBack : public ::testing::TestWithParam<DropRow> {};

// Every drop lands at (0.25, 0.75). A drop writes no form fields and no status, only the new
// centre, and always asks for the percentage fields to sync.
TEST_P(DropWriteBack, WritesTheDroppedCentre) {
  const DropRow& row = GetParam();
  PageObjects start = with_lists();
  start.selection = row.target;  // the press selected it
  PageObjects expected = start;
  row.objects(expected);
  const PageObjectsChange change = drop_overlay(start, row.target, RatioPosition{0.25, 0.75});
  EXPECT_EQ(change.objects, expected);
  EXPECT_EQ(change.form, FormWrites{});
  EXPECT_FALSE(change.status);
  EXPECT_TRUE(change.sync_percentages);
}

// A list entry takes both ratios, becomes the selected list entry, and custom_stamp_position
// follows it. A signature takes both ratios plus custom_signature_position. The form stamp changes
// only custom_stamp_position. The seam keeps only the y ratio, since custom_seam_y_ratio is its
// single stored coordinate. A target past the list changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Tags, DropWriteBack,
    ::testing::Values(
        DropRow{"DropOnListEntry", list_entry(0),
                [](PageObjects& o) {
                  o.normal_placements[0].custom_x_ratio = 0.25;
                  o.normal_placements[0].custom_y_ratio = 0.75;
                  // selected_normal_placement was 1; dropping entry 0 moves the list selection to
                  // it.
                  o.selected_normal_placement = 0;
                  o.custom_stamp_position = RatioPosition{0.25, 0.75};
                }},
        DropRow{"DropOnSignature", signature_of(0),
                [](PageObjects& o) {
                  o.signature_placements[0].custom_x_ratio = 0.25;
                  o.signature_placements[0].custom_y_ratio = 0.75;
                  o.custom_signature_position = RatioPosition{0.25, 0.75};
                }},
        DropRow{"DropOnFormStamp", FORM_STAMP,
                [](PageObjects& o) { o.custom_stamp_position = RatioPosition{0.25, 0.75}; }},
        DropRow{"DropOnSeamStrip", SEAM, [](PageObjects& o) { o.custom_seam_y_ratio = 0.75; }},
        DropRow{"DropOnListEntryOutsideTheList", list_entry(2), [](PageObjects&) {}}),
    [](const auto& info) { return row_name(info); });

// ------------------------------------------------------------ wheel

struct WheelRow {
  std::string name;
  Setup setup;
  OverlayTarget target;
  // Whole notches as WheelNotches::add returns them; a negative count shrinks the width, as 22.5
  // going to 21.5 shows.
  int notches;
  Edit objects;
  FormWrites form;
  std::optional<std::string> status;
};
void PrintTo(const WheelRow& row, std::ostream* os) { *os << row.name; }

class WheelWriteBack : public ::testing::TestWithParam<WheelRow> {};

// The selection starts on the second signature, so the rows show which targets take it over:
// wheeling a signature does, wheeling a list entry does not. Form fields are written only when the
// wheeled object is the one the form shows.
TEST_P(WheelWriteBack, ChangesTheWidthUnderThePointer) {
  const WheelRow& row = GetParam();
  PageObjects start = with_lists();
  start.selection = signature_of(1);
  PageContext context = page_two();
  row.setup(start, context);
  PageObjects expected = start;
  row.objects(expected);
  const PageObjectsChange change = wheel_overlay(start, context, row.target, row.notches);
  EXPECT_EQ(change.objects, expected);
  EXPECT_EQ(change.form, row.form);
  EXPECT_EQ(change.status, row.status);
}

// In the default percent mode one notch changes width by 1 (19 to 20, 22.5 to 21.5); in millimetre
// mode by 2 (19 to 21). Results are clamped: 99 plus three notches stops at 100, and an unreadable
// form width still gives "2" after one notch instead of a refusal. Entry 0 is not the selected
// list entry, so wheeling it writes no form field.
INSTANTIATE_TEST_SUITE_P(
    Tags, WheelWriteBack,
    ::testing::Values(
        WheelRow{"WheelListEntry", NO_SETUP, list_entry(0), 1,
                 [](PageObjects& o) { o.normal_placements[0].width_value = 20; }, {}, std::nullopt},
        WheelRow{"WheelSelectedListEntry", NO_SETUP, list_entry(1), -1,
                 [](PageObjects& o) { o.normal_placements[1].width_value = 21.5; },
                 {.normal_width = "21.5"}, std::nullopt},
        WheelRow{"WheelListEntryInMillimetres",
                 [](PageObjects&, PageContext& c) { c.size_mode = "固定毫米"; }, list_entry(0), 1,
                 [](PageObjects& o) { o.normal_placements[0].width_value = 21; }, {}, std::nullopt},
        WheelRow{"WheelSignature", NO_SETUP, signature_of(0), 1,
                 [](PageObjects& o) {
                   // Wheeling an unselected signature selects it and loads it into the form as
                   // select_overlay would. Its missing centre therefore clears
                   // custom_signature_position, and the select status appears.
                   o.signature_placements[0].width_value = 17;
                   o.selection = signature_of(0);
                   o.custom_signature_position.reset();
                 },
                 {.signature_person = "张三",
                  .signature_image = "/signs/张三.png",
                  .signature_width = "17",
                  .signature_position = "左下"},
                 "已选中：第 2 页“张三”的签字。"},
        WheelRow{"WheelFormStamp", NO_SETUP, FORM_STAMP, 1, [](PageObjects&) {}, {.normal_width = "20"},
                 std::nullopt},
        WheelRow{"WheelFormStampWithoutANumber", [](PageObjects&, PageContext& c) { c.normal_width = "abc"; },
                 FORM_STAMP, 1, [](PageObjects&) {}, {.normal_width = "2"}, std::nullopt},
        WheelRow{"WheelSeamStrip", NO_SETUP, SEAM, 1, [](PageObjects&) {}, {.seam_width = "20"}, std::nullopt},
        WheelRow{"WheelSeamStripInMillimetres",
                 [](PageObjects&, PageContext& c) {
                   // Seam width 42 millimetres, two notches down: 42 - 2 × 2 = 38.
                   c.size_mode = "固定毫米";
                   c.seam_width = "42";
                 },
                 SEAM, -2, [](PageObjects&) {}, {.seam_width = "38"}, std::nullopt},
        WheelRow{"WheelStopsAtOneHundredPercent", [](PageObjects&, PageContext& c) { c.normal_width = "99"; },
                 FORM_STAMP, 3, [](PageObjects&) {}, {.normal_width = "100"}, std::nullopt},
        WheelRow{"WheelStopsAtOneMillimetre",
                 [](PageObjects&, PageContext& c) {
                   // Three notches down from 4 millimetres gives 4 - 3 × 2 = -2, which is clamped
                   // to the 1 millimetre floor.
                   c.size_mode = "固定毫米";
                   c.normal_width = "4";
                 },
                 FORM_STAMP, -3, [](PageObjects&) {}, {.normal_width = "1"}, std::nullopt},
        WheelRow{"WheelListEntryOutsideTheList", NO_SETUP, list_entry(5), 1, [](PageObjects&) {}, {},
                 std::nullopt}),
    [](const auto& info) { return row_name(info); });

struct NotchRow {
  std::string name;
  // Each event pairs the overlay under the pointer with its raw wheel delta.
  std::vector<std::pair<OverlayTarget, int>> events;
  std::vector<int> notches;  // one per event
};
void PrintTo(const NotchRow& row, std::ostream* os) { *os << row.name; }

class WheelNotchesTest : public ::testing::TestWithParam<NotchRow> {};

// One WheelNotches instance receives every event in order, so remainders carry from one event to
// the next.
TEST_P(WheelNotchesTest, StepOncePerWholeNotch) {
  WheelNotches wheel;
  std::vector<int> notches;
  for (const auto& [target, delta] : GetParam().events) notches.push_back(wheel.add(target, delta));
  EXPECT_EQ(notches, GetParam().notches);
}

// Fifteen events of 8 sum to 120, one mouse notch, so only the fifteenth event returns 1.
std::vector<std::pair<OverlayTarget, int>> fifteen_small_events() {
  return std::vector<std::pair<OverlayTarget, int>>(15, {FORM_STAMP, 8});
}

// A notch is 120 units of delta. In RemainderCarriesOver, 100 gives 0, 200 gives 1 with 80 left,
// and 80 + 40 = 120 gives 1. Turning back drops the positive remainder, so -60 and -60 reach -120
// only on the third event. A different overlay also starts from zero, and -360 yields -3 in one
// event.
INSTANTIATE_TEST_SUITE_P(
    Deltas, WheelNotchesTest,
    ::testing::Values(
        NotchRow{"MouseNotch", {{FORM_STAMP, 120}, {FORM_STAMP, -120}}, {1, -1}},
        NotchRow{"FifteenSmallEventsAreOneNotch", fifteen_small_events(),
                 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        NotchRow{"TwoNotchesInOneEvent", {{SEAM, 240}, {SEAM, -360}}, {2, -3}},
        NotchRow{"RemainderCarriesOver", {{SEAM, 100}, {SEAM, 100}, {SEAM, 40}}, {0, 1, 1}},
        NotchRow{"TurningBackStartsAfresh", {{SEAM, 100}, {SEAM, -60}, {SEAM, -60}}, {0, 0, -1}},
        NotchRow{"AnotherOverlayStartsAfresh", {{list_entry(0), 100}, {list_entry(1), 100}, {list_entry(1), 20}},
                 {0, 0, 1}},
        NotchRow{"NoMovement", {{FORM_STAMP, 0}, {FORM_STAMP, 0}}, {0, 0}}),
    [](const auto& info) { return row_name(info); });

// ------------------------------------------------------------ delete

struct DeleteRow {
  std::string name;
  // Picks the selection, and sometimes replaces the whole record or the context before the delete.
  Setup setup;
  Edit objects;
  FormWrites form;
  std::optional<std::string> status;
  std::optional<std::string> refusal;  // text of the "无法删除" box
};
void PrintTo(const DeleteRow& row, std::ostream* os) { *os << row.name; }

class DeleteWriteBack : public ::testing::TestWithParam<DeleteRow> {};

// A refusal means no change. No refusal and no expected status means nothing was selected, so
// there is no change either. Every successful delete clears the selection before the row's edit is
// compared.
TEST_P(DeleteWriteBack, TakesTheCurrentPageOut) {
  const DeleteRow& row = GetParam();
  PageObjects start = with_lists();
  PageContext context = page_two();
  row.setup(start, context);
  const PageObjectsOutcome outcome = delete_selected(start, context);
  if (row.refusal) {
    EXPECT_FALSE(outcome.change) << "nothing changes";
    EXPECT_EQ(outcome.refusal, (Refusal{BoxKind::Error, "无法删除", *row.refusal}));
    return;
  }
  EXPECT_FALSE(outcome.refusal);
  if (!row.status) {
    EXPECT_FALSE(outcome.change) << "nothing to delete";
    return;
  }
  ASSERT_TRUE(outcome.change);
  PageObjects expected = start;
  expected.selection.reset();
  row.objects(expected);
  EXPECT_EQ(outcome.change->objects, expected);
  EXPECT_EQ(outcome.change->form, row.form);
  EXPECT_EQ(outcome.change->status, row.status);
}

// Deleting takes only the current page (page 2 of 3) out of a range: "all" becomes "1,3" and "1-2"
// becomes "1". A range holding only page 2 removes the object. Removing the last list entry, or
// the form stamp's last page, switches complete stamps off in the form, and the seam strip goes as
// a whole group.
INSTANTIATE_TEST_SUITE_P(
    Selected, DeleteWriteBack,
    ::testing::Values(
        DeleteRow{"DeleteSeamStrip", [](PageObjects& o, PageContext&) { o.selection = SEAM; },
                  [](PageObjects&) {}, {.seam_enabled = false}, "已删除整组骑缝章。", std::nullopt},
        DeleteRow{"DeleteFormStamp",
                  [](PageObjects& o, PageContext& c) {
                    // An empty record leaves only the form's own stamp, whose centre must survive
                    // the delete.
                    o = PageObjects{};
                    o.custom_stamp_position = RatioPosition{0.3, 0.4};
                    o.selection = FORM_STAMP;
                    // Pages are trimmed before use, so " all " is read as all.
                    c.normal_pages = " all ";
                  },
                  [](PageObjects& o) {
                    // The form stamp becomes a list entry for the remaining pages 1 and 3, keeping
                    // its width, preset and centre. custom_stamp_position stays as it was and no
                    // form field is rewritten.
                    o.normal_placements = {entry("1,3", 19.0, position::BOTTOM_RIGHT, RatioPosition{0.3, 0.4})};
                  },
                  {}, "已删除当前页完整章。", std::nullopt},
        DeleteRow{"DeleteFormStampOnItsOnlyPage",
                  [](PageObjects& o, PageContext& c) {
                    o = PageObjects{};
                    o.selection = FORM_STAMP;
                    // Only page 2 was covered, so no entry is made and complete stamps are turned
                    // off.
                    c.normal_pages = "2";
                  },
                  [](PageObjects&) {}, {.normal_enabled = false}, "已删除当前页完整章。", std::nullopt},
        DeleteRow{"DeleteListEntry", [](PageObjects& o, PageContext&) { o.selection = list_entry(0); },
                  [](PageObjects& o) {
                    o.normal_placements[0].page_range = "1,3";
                    // The list selection is cleared even though it pointed at entry 1, not the
                    // edited entry 0.
                    o.selected_normal_placement.reset();
                  },
                  {}, "已删除当前页完整章。", std::nullopt},
        DeleteRow{"DeleteListEntryOnItsOnlyPage",
                  [](PageObjects& o, PageContext&) { o.selection = list_entry(1); },
                  [](PageObjects& o) {
                    // Entry 1's range was page 2 alone, so the whole entry goes.
                    o.normal_placements.pop_back();
                    o.selected_normal_placement.reset();
                  },
                  {}, "已删除当前页完整章。", std::nullopt},
        DeleteRow{"DeleteTheLastListEntry",
                  [](PageObjects& o, PageContext&) {
                    // A single entry covering only page 2; deleting its page empties the list.
                    o.normal_placements = {entry("2")};
                    o.selected_normal_placement = 0;
                    o.selection = list_entry(0);
                  },
                  [](PageObjects& o) {
                    o.normal_placements.clear();
                    o.selected_normal_placement.reset();
                  },
                  {.normal_enabled = false}, "已删除当前页完整章。", std::nullopt},
        DeleteRow{"DeleteSignature", [](PageObjects& o, PageContext&) { o.selection = signature_of(0); },
                  [](PageObjects& o) { o.signature_placements[0].page_range = "1"; }, {},
                  "已删除“张三”的当前页签字。", std::nullopt},
        DeleteRow{"DeleteSignatureOnItsOnlyPage",
                  [](PageObjects& o, PageContext&) { o.selection = signature_of(1); },
                  [](PageObjects& o) { o.signature_placements.pop_back(); }, {}, "已删除“李四”的当前页签字。",
                  std::nullopt},
        DeleteRow{"DeleteKeepsOnlyTheExportedPages",
                  [](PageObjects& o, PageContext& c) {
                    // Viewing page 1 of a five-page document whose export keeps three pages.
                    o.selection = list_entry(0);
                    c.page_count = 5;
                    c.effective_page_count = 3;
                    c.page_index = 0;
                  },
                  [](PageObjects& o) {
                    // "all" resolves over the three exported pages, not five; removing page 1
                    // leaves "2,3".
                    o.normal_placements[0].page_range = "2,3";
                    o.selected_normal_placement.reset();
                  },
                  {}, "已删除当前页完整章。", std::nullopt},
        DeleteRow{"RefusedFormWidthNotANumber",
                  [](PageObjects& o, PageContext& c) {
                    // With a form width that is not a number, the form-stamp delete is refused and
                    // nothing changes.
                    o = PageObjects{};
                    o.selection = FORM_STAMP;
                    c.normal_width = "abc";
                  },
                  [](PageObjects&) {}, {}, std::nullopt, "完整章宽度必须填写数字。"},
        DeleteRow{"RefusedRangeBeyondTheExport",
                  [](PageObjects& o, PageContext& c) {
                    // Entry 1 names page 3 while only two pages are exported, so its range cannot
                    // be resolved and the delete is refused.
                    o.selection = list_entry(1);
                    o.normal_placements[1].page_range = "3";
                    c.effective_page_count = 2;
                  },
                  [](PageObjects&) {}, {}, std::nullopt, "页码必须在 1 到 2 之间。"},
        DeleteRow{"RefusedEntryOutsideTheList", [](PageObjects& o, PageContext&) { o.selection = list_entry(4); },
                  [](PageObjects&) {}, {}, std::nullopt, "所选完整章已不在清单中。"},
        DeleteRow{"NothingSelected", NO_SETUP, [](PageObjects&) {}, {}, std::nullopt, std::nullopt}),
    [](const auto& info) { return row_name(info); });

// ------------------------------------------------------------ add on this page

enum class Button { Stamp, Signature };

struct AddRow {
  std::string name;
  Button button;
  Setup setup;
  Edit objects;
  FormWrites form;
  std::optional<std::string> status;
  // Set when the button must refuse. Box kind and title vary with the reason, so the whole Refusal
  // is compared.
  std::optional<Refusal> refusal;
};
void PrintTo(const AddRow& row, std::ostream* os) { *os << row.name; }

class AddOnPage : public ::testing::TestWithParam<AddRow> {};

// Each row starts from an empty record and page_two. A refusal leaves no change; otherwise the
// result must equal the start plus the row's edit, with the expected form writes and status.
TEST_P(AddOnPage, AddsACentredObjectOrRefusesWithItsBox) {
  const AddRow& row = GetParam();
  PageObjects start;
  PageContext context = page_two();
  row.setup(start, context);
  const PageObjectsOutcome outcome =
      row.button == Button::Stamp ? add_stamp_on_page(start, context) : add_signature_on_page(start, context);
  if (row.refusal) {
    EXPECT_FALSE(outcome.change) << "nothing is added";
    EXPECT_EQ(outcome.refusal, row.refusal);
    return;
  }
  EXPECT_FALSE(outcome.refusal);
  ASSERT_TRUE(outcome.change);
  PageObjects expected = start;
  row.objects(expected);
  EXPECT_EQ(outcome.change->objects, expected);
  EXPECT_EQ(outcome.change->form, row.form);
  EXPECT_EQ(outcome.change->status, row.status);
}

// A stamp added on page 2 covers only that page, keeps width 19, takes the centre preset and sits
// at the page centre.
const NormalStampPlacement CENTRED_ON_PAGE_TWO = entry("2", 19.0, position::CENTER, RatioPosition{0.5, 0.5});
// The add turns complete stamps on and shows the new entry's page and preset in the form; the
// width field is left as it was.
const FormWrites STAMP_ADDED_FORM{.normal_enabled = true, .normal_pages = "2", .normal_position = "居中"};
const char* const STAMP_ADDED = "已在第 2 页增加一个完整章，可拖动或用滚轮调整大小。";

// Error boxes whose titles name the button that was pressed.
Refusal cannot_add_stamp(const std::string& text) { return {BoxKind::Error, "无法在本页加章", text}; }
Refusal cannot_sign(const std::string& text) { return {BoxKind::Error, "无法在本页签字", text}; }

// Each refusal row sets one problem on an otherwise valid page_two. A running job gives a warning;
// a missing document, an excluded page, a missing seal or a missing signer give information boxes;
// bad form pages or widths give error boxes. A signer made only of spaces, including the
// ideographic space U+3000, counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Buttons, AddOnPage,
    ::testing::Values(
        AddRow{"StampWhileAJobRuns", Button::Stamp, [](PageObjects&, PageContext& c) { c.processing = true; },
               {}, {}, {}, Refusal{BoxKind::Warning, "正在生成", "盖章 PDF 正在生成，请稍后再添加。"}},
        AddRow{"StampWithoutAPage", Button::Stamp, [](PageObjects&, PageContext& c) { c.page_count = 0; }, {}, {},
               {}, Refusal{BoxKind::Information, "请先加载文档", "请先加载文档并等待页面预览完成。"}},
        AddRow{"StampOnAnExcludedPage", Button::Stamp,
               [](PageObjects&, PageContext& c) { c.effective_page_count = 1; }, {}, {}, {},
               Refusal{BoxKind::Information, "当前页不会导出", "当前页已被导出页面设置排除，不能在此页加章。"}},
        AddRow{"StampWithoutASeal", Button::Stamp,
               [](PageObjects&, PageContext& c) { c.stamp_image_exists = false; },
               {}, {}, {},
               Refusal{BoxKind::Information, "请先选择印章", "请先选择公司和章类型，或临时选择一张印章图片。"}},
        // The chosen company lacks the chosen kind: that is what is missing.
        AddRow{"StampWhileTheCompanyLacksTheKind", Button::Stamp,
               [](PageObjects&, PageContext& c) {
                 // When stamp_problem is set, its text replaces the generic missing-seal text in
                 // the box.
                 c.stamp_image_exists = false;
                 c.stamp_problem = "甲公司 尚未导入公章。";
               },
               {}, {}, {}, Refusal{BoxKind::Information, "请先选择印章", "甲公司 尚未导入公章。"}},
        AddRow{"StampWithFormPagesOpenRange", Button::Stamp,
               [](PageObjects&, PageContext& c) { c.normal_pages = "1-"; }, {}, {}, {},
               cannot_add_stamp("无效的页码范围：1-")},
        AddRow{"StampWithFormPageZero", Button::Stamp, [](PageObjects&, PageContext& c) { c.normal_pages = "0"; },
               {}, {}, {}, cannot_add_stamp("页码必须在 1 到 3 之间。")},
        AddRow{"StampWithFormPagesBackwards", Button::Stamp,
               [](PageObjects&, PageContext& c) { c.normal_pages = "3-1"; }, {}, {}, {},
               cannot_add_stamp("页码范围必须从小到大：3-1")},
        AddRow{"StampWithoutAWidth", Button::Stamp, [](PageObjects&, PageContext& c) { c.normal_width = "abc"; },
               {}, {}, {}, cannot_add_stamp("完整章宽度必须填写数字。")},
        AddRow{"StampWithWidthZeroBesideAList", Button::Stamp,
               [](PageObjects& o, PageContext& c) {
                 // Even beside a list, a form width of 0 refuses the add.
                 o.normal_placements = {entry("1")};
                 c.normal_width = "0";
               },
               {}, {}, {}, cannot_add_stamp("完整章宽度必须大于 0。")},
        AddRow{"StampKeepsTheFormsStamp", Button::Stamp,
               [](PageObjects& o, PageContext&) { o.custom_stamp_position = RatioPosition{0.9, 0.1}; },
               [](PageObjects& o) {
                 // With no list, the form's own stamp (default pages "last", width 19, centre 0.9,
                 // 0.1) is kept as entry 0. The new entry is appended as entry 1, and both
                 // selections and custom_stamp_position then point at it.
                 o.normal_placements = {entry("last", 19.0, position::BOTTOM_RIGHT, RatioPosition{0.9, 0.1}),
                                        CENTRED_ON_PAGE_TWO};
                 o.selected_normal_placement = 1;
                 o.selection = list_entry(1);
                 o.custom_stamp_position = RatioPosition{0.5, 0.5};
               },
               STAMP_ADDED_FORM, STAMP_ADDED, std::nullopt},
        AddRow{"StampJoinsTheList", Button::Stamp,
               [](PageObjects& o, PageContext& c) {
                 o.normal_placements = {entry("1")};
                 c.normal_pages = "1-";  // not used beside a list
               },
               [](PageObjects& o) {
                 // Appended after the existing entry. Both the list selection and the overlay
                 // selection move to it at index 1.
                 o.normal_placements.push_back(CENTRED_ON_PAGE_TWO);
                 o.selected_normal_placement = 1;
                 o.selection = list_entry(1);
                 o.custom_stamp_position = RatioPosition{0.5, 0.5};
               },
               STAMP_ADDED_FORM, STAMP_ADDED, std::nullopt},
        AddRow{"StampWithCompleteStampsOff", Button::Stamp,
               [](PageObjects&, PageContext& c) {
                 c.normal_enabled = false;
                 c.normal_pages = "0";  // the form's stamp is not stamped
               },
               [](PageObjects& o) {
                 // The disabled form stamp is not carried into the list, and its page "0" causes
                 // no refusal, so the list holds only the new entry.
                 o.normal_placements = {CENTRED_ON_PAGE_TWO};
                 o.selected_normal_placement = 0;
                 o.selection = list_entry(0);
                 o.custom_stamp_position = RatioPosition{0.5, 0.5};
               },
               STAMP_ADDED_FORM, STAMP_ADDED, std::nullopt},
        AddRow{"SignatureWhileAJobRuns", Button::Signature,
               [](PageObjects&, PageContext& c) { c.processing = true; },
               {}, {}, {}, Refusal{BoxKind::Warning, "正在生成", "盖章 PDF 正在生成，请稍后再添加。"}},
        AddRow{"SignatureOnAnExcludedPage", Button::Signature,
               [](PageObjects&, PageContext& c) { c.effective_page_count = 1; }, {}, {}, {},
               Refusal{BoxKind::Information, "当前页不会导出", "当前页已被导出页面设置排除，不能在此页签字。"}},
        AddRow{"SignatureWithoutASigner", Button::Signature,
               [](PageObjects&, PageContext& c) { c.signature_person = " \u3000"; }, {}, {}, {},
               Refusal{BoxKind::Information, "请先选择签字人",
                       "请先从签字人库选择人员、导入签字，或临时选择一张签字图片。"}},
        AddRow{"SignatureWithoutItsImage", Button::Signature,
               [](PageObjects&, PageContext& c) { c.signature_image_exists = false; }, {}, {}, {},
               Refusal{BoxKind::Information, "请先选择签字人",
                       "请先从签字人库选择人员、导入签字，或临时选择一张签字图片。"}},
        AddRow{"SignatureWithoutAWidth", Button::Signature,
               [](PageObjects&, PageContext& c) { c.signature_width = "宽"; }, {}, {}, {},
               cannot_sign("签字宽度必须填写数字。")},
        AddRow{"SignatureWithWidthZero", Button::Signature,
               [](PageObjects&, PageContext& c) { c.signature_width = "0"; }, {}, {}, {},
               cannot_sign("签字宽度必须大于 0。")},
        AddRow{"SignatureOnPage", Button::Signature,
               [](PageObjects& o, PageContext& c) {
                 // A signature by another signer on page 1 stays at index 0.
                 o.signature_placements = {signature("李四", "1")};
                 // Person and image are trimmed before they are stored in the new placement.
                 c.signature_person = " 张三 ";
                 c.signature_image = " /signs/张三.png ";
                 c.signature_width = "12.5";
               },
               [](PageObjects& o) {
                 // The new placement covers page 2 only, uses the centre preset and the page
                 // centre, and is selected at index 1 with custom_signature_position set. The form
                 // receives the centre preset and page "2", with no status on the list.
                 SignaturePlacement added = signature("张三", "2", 12.5, RatioPosition{0.5, 0.5});
                 added.position = position::CENTER;
                 o.signature_placements.push_back(added);
                 o.selection = signature_of(1);
                 o.custom_signature_position = RatioPosition{0.5, 0.5};
               },
               {.signature_position = "居中", .signature_pages = "2"},
               "已在第 2 页增加“张三”的签字，可拖动或用滚轮调整大小。", std::nullopt}),
    [](const auto& info) { return row_name(info); });

// ------------------------------------------------------------ the form's complete stamp

TEST(FormCompleteStamp, OneRuleForTheListAndThePage) {
  struct Case {
    const char* width;
    const char* pages;
    int page_count;
    const char* refusal;  // null: accepted
  };
  // Each invalid width or page text must give the same message from all four routes:
  // form_complete_stamp (as a thrown StampError), add_list_entry, update_list_entry and
  // add_stamp_on_page, each under its own title. With page_count 0, "3-1" is stored as typed.
  const std::vector<Case> cases = {
      {"abc", "1", 3, "完整章宽度必须填写数字。"},
      {"-2", "1", 3, "完整章宽度必须大于 0。"},
      {"19", " \t", 3, "请填写完整章页码。"},
      {"19", "5", 3, "页码必须在 1 到 3 之间。"},
      {"19", "3-1", 0, nullptr},  // no document: judged later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " / " + c.pages);
    PageObjects objects;
    objects.normal_placements = {entry("1")};
    // An entry is selected, so update_list_entry is judged on the form rather than refusing for a
    // missing selection.
    objects.selected_normal_placement = 0;
    PageContext context = page_two();
    context.page_count = c.page_count;
    context.effective_page_count = c.page_count;
    context.normal_width = c.width;
    context.normal_pages = c.pages;
    // Both calls start from the same objects, so the update does not see the add.
    const PageObjectsOutcome added = add_list_entry(objects, context);
    const PageObjectsOutcome updated = update_list_entry(objects, context);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(added.change);
      EXPECT_EQ(added.change->objects.normal_placements.back(), entry("3-1"));
      continue;
    }
    EXPECT_THROW(form_complete_stamp(objects, context), StampError);
    EXPECT_EQ(added.refusal, (Refusal{BoxKind::Error, "无法加入完整章", c.refusal}));
    EXPECT_EQ(updated.refusal, (Refusal{BoxKind::Error, "无法更新完整章", c.refusal}));
    // Skipped with no document, because add_stamp_on_page would refuse for the missing document
    // first, as StampWithoutAPage shows.
    if (c.page_count != 0) {
      // Forced on because a disabled form stamp is not validated, as StampWithCompleteStampsOff
      // shows.
      context.normal_enabled = true;
      EXPECT_EQ(add_stamp_on_page(PageObjects{}, context).refusal,
                (Refusal{BoxKind::Error, "无法在本页加章", c.refusal}));
    }
  }
}

// Pages and width are trimmed, " 7.50 " parses to 7.5, the position label maps to its preset, and
// custom_stamp_position becomes the entry's centre.
TEST(FormCompleteStamp, TakesTheTrimmedPagesThePresetAndTheCentre) {
  PageObjects objects;
  objects.custom_stamp_position = RatioPosition{0.8, 0.18};
  PageContext context = page_two();
  context.normal_pages = " 1,last ";
  context.normal_width = " 7.50 ";
  context.normal_position = "左上";
  EXPECT_EQ(form_complete_stamp(objects, context),
            entry("1,last", 7.5, position::TOP_LEFT, RatioPosition{0.8, 0.18}));
}

// ------------------------------------------------------------ the list

TEST(ListEntries, AddUpdateLoadDelete) {
  // One record is carried through every step, so later calls see earlier results. Complete stamps
  // start off and the form names page 3.
  PageContext context = page_two();
  context.normal_enabled = false;
  context.normal_pages = "3";
  PageObjects objects;

  // Update and delete without a selected list entry refuse with information boxes and return no
  // change.
  PageObjectsOutcome outcome = update_list_entry(objects, context);
  EXPECT_EQ(outcome.refusal,
            (Refusal{BoxKind::Information, "请选择条目", "请先在完整章清单中选择要更新的条目。"}));
  outcome = delete_list_entry(objects);
  EXPECT_EQ(outcome.refusal,
            (Refusal{BoxKind::Information, "请选择条目", "请先在完整章清单中选择要删除的条目。"}));

  // Adding works while complete stamps are off and switches them on in the form.
  outcome = add_list_entry(objects, context);
  ASSERT_TRUE(outcome.change);
  EXPECT_EQ(outcome.change->form, (FormWrites{.normal_enabled = true}));
  EXPECT_EQ(outcome.change->status, "已加入一条完整章设置。");
  objects = outcome.change->objects;
  context.normal_pages = "last";
  context.normal_width = "25";
  context.normal_position = "居中";
  // The second add uses pages "last", width 25 and the centre preset; the new entry becomes the
  // list selection.
  objects = add_list_entry(objects, context).change.value().objects;
  EXPECT_EQ(objects.normal_placements, (std::vector{entry("3"), entry("last", 25, position::CENTER)}));
  EXPECT_EQ(objects.selected_normal_placement, 1u) << "the new entry";
  EXPECT_FALSE(objects.selection) << "the overlay selection is not the list's";

  // Loading entry 0 puts it into the form and turns to its first page.
  outcome = load_list_entry(objects, context, 0);
  ASSERT_TRUE(outcome.change);
  EXPECT_EQ(outcome.change->objects.selected_normal_placement, 0u);
  EXPECT_EQ(outcome.change->objects.selection, list_entry(0));
  EXPECT_EQ(outcome.change->form,
            (FormWrites{.normal_pages = "3", .normal_width = "19", .normal_position = "右下"}));
  // The zero-based page 2 is page 3, the first page of range "3".
  EXPECT_EQ(outcome.change->page_index, 2);
  EXPECT_FALSE(load_list_entry(objects, context, 2).change) << "outside the list";
  context.effective_page_count = 2;
  // With only two exported pages "3" no longer resolves: the entry still loads, but no page turn
  // is given.
  EXPECT_FALSE(load_list_entry(objects, context, 0).change->page_index) << "a range that no longer resolves";
  context.effective_page_count = 3;
  objects = outcome.change->objects;

  // The context still holds "last" and the centre preset, because load_list_entry's form writes
  // are never applied to it, so entry 0 becomes "last", width 30, centre.
  context.normal_width = "30";
  objects = update_list_entry(objects, context).change.value().objects;
  EXPECT_EQ(objects.normal_placements[0], entry("last", 30, position::CENTER));

  // Deletes the selected entry 0, leaving one entry, so complete stamps stay on.
  outcome = delete_list_entry(objects);
  ASSERT_TRUE(outcome.change);
  EXPECT_FALSE(outcome.change->objects.selected_normal_placement);
  EXPECT_FALSE(outcome.change->objects.selection);
  EXPECT_FALSE(outcome.change->form.normal_enabled) << "an entry remains";
  EXPECT_EQ(outcome.change->status, "已删除选中的完整章设置。");
  objects = outcome.change->objects;
  // Selecting the remaining entry and deleting it empties the list.
  objects.selected_normal_placement = 0;
  EXPECT_EQ(delete_list_entry(objects).change.value().form, (FormWrites{.normal_enabled = false}))
      << "the last entry turns complete stamps off";
}

// ------------------------------------------------------------ positions

TEST(Positions, FineTuningSelectsEntryZeroAndMovesOnlyTheSelectedEntry) {
  PageObjects objects;
  EXPECT_FALSE(select_entry_for_fine_tuning(objects).change) << "no list";
  objects.normal_placements = {entry("1", 19, position::BOTTOM_RIGHT, RatioPosition{0.3, 0.6}), entry("2"),
                               entry("3", 19, position::BOTTOM_RIGHT, RatioPosition{0.1, 0.1})};
  // With entries but none selected, entry 0 is selected and its centre becomes
  // custom_stamp_position.
  const PageObjectsOutcome selected = select_entry_for_fine_tuning(objects);
  ASSERT_TRUE(selected.change);
  EXPECT_EQ(selected.change->objects.selected_normal_placement, 0u);
  EXPECT_EQ(selected.change->objects.custom_stamp_position, (RatioPosition{0.3, 0.6}));
  EXPECT_TRUE(selected.change->sync_percentages);

  objects.selected_normal_placement = 1;
  EXPECT_FALSE(select_entry_for_fine_tuning(objects).change) << "an entry is selected already";
  // PositionDefaults are percentages. x 80 becomes ratio 0.8, the stamp's y 82 becomes 1 - 0.82 =
  // 0.18, and the seam's 30 becomes 0.7, so y percentages count from the opposite edge to the
  // ratios. Only the selected entry 1 takes the new centre.
  const PageObjectsChange tuned = apply_fine_tuning(objects, PositionDefaults{80.0, 82.0, 30.0});
  PageObjects expected = objects;
  expected.normal_placements[1] = entry("2", 19, position::BOTTOM_RIGHT, RatioPosition{0.8, 1.0 - 0.82});
  expected.custom_stamp_position = RatioPosition{0.8, 1.0 - 0.82};
  expected.custom_seam_y_ratio = 1.0 - 0.3;
  EXPECT_EQ(tuned.objects, expected);
  EXPECT_FALSE(tuned.sync_percentages) << "the fields are the source";

  // Restoring drops entry 1's tuned centre, the seam height and the form's stamp centre, giving
  // back the record from before tuning.
  const PageObjectsChange restored = restore_presets(tuned.objects);
  expected = objects;
  expected.custom_stamp_position.reset();
  EXPECT_EQ(restored.objects, expected) << "the other entries keep their centres";
  EXPECT_EQ(restored.status, "已恢复主界面位置预设；上次输出文件夹仍会保留。");
}

TEST(Positions, ResetAndPresetsDropCentres) {
  PageObjects objects = with_lists();
  objects.custom_seam_y_ratio = 0.2;
  objects.custom_signature_position = RatioPosition{0.6, 0.4};
  objects.selection = signature_of(1);

  // Reset drops every custom centre, both in the record and in each placement.
  const PageObjects reset = reset_custom_positions(objects).objects;
  PageObjects expected = objects;
  expected.custom_stamp_position.reset();
  expected.custom_seam_y_ratio.reset();
  expected.custom_signature_position.reset();
  expected.normal_placements[1] = entry("2", 22.5, position::TOP_LEFT);
  expected.signature_placements[1] = signature("李四", "2");
  EXPECT_EQ(reset, expected) << "ranges, widths and presets stay";

  // Choosing a stamp preset clears only the form's centre; choosing a seam preset clears only the
  // seam height.
  expected = objects;
  expected.custom_stamp_position.reset();
  EXPECT_EQ(choose_stamp_preset(objects).objects, expected) << "the list entry keeps its centre";
  expected = objects;
  expected.custom_seam_y_ratio.reset();
  EXPECT_EQ(choose_seam_preset(objects).objects, expected);

  // Choosing a signature preset writes the form's preset to the selected signature and drops that
  // signature's centre. With no signature selected, only custom_signature_position is cleared.
  PageContext context = page_two();
  context.signature_position = "右上";
  expected = objects;
  expected.custom_signature_position.reset();
  expected.signature_placements[1].position = position::TOP_RIGHT;
  expected.signature_placements[1].custom_x_ratio.reset();
  expected.signature_placements[1].custom_y_ratio.reset();
  EXPECT_EQ(choose_signature_preset(objects, context).objects, expected) << "the selected signature only";
  objects.selection.reset();
  expected = objects;
  expected.custom_signature_position.reset();
  EXPECT_EQ(choose_signature_preset(objects, context).objects, expected) << "no signature selected";
}

TEST(Signatures, TypedWidthReachesTheSelectedSignatureWhenPositive) {
  PageObjects objects = with_lists();
  objects.selection = signature_of(1);
  PageContext context = page_two();
  // Zero, negative, non-numeric and empty widths leave the record unchanged.
  for (const char* rejected : {"0", "-3", "abc", ""}) {
    context.signature_width = rejected;
    EXPECT_EQ(type_signature_width(objects, context).objects, objects) << rejected;
  }
  context.signature_width = "１２";  // full-width digits are a number too
  PageObjects expected = objects;
  expected.signature_placements[1].width_value = 12;
  EXPECT_EQ(type_signature_width(objects, context).objects, expected);
  // A list-entry selection leaves every signature alone.
  objects.selection = list_entry(0);
  EXPECT_EQ(type_signature_width(objects, context).objects, objects) << "no signature selected";
}

// ------------------------------------------------------------ documents and signers

TEST(Documents, StartAndNewDocumentUseTheSavedPosition) {
  // Saved percentages 70, 20 and 40 become stamp centre (0.7, 0.8) and seam y 0.6, by the same 1 -
  // p/100 rule for y.
  const PositionDefaults saved{70.0, 20.0, 40.0};
  EXPECT_EQ(initial_page_objects(std::nullopt), PageObjects{});
  const PageObjects started = initial_page_objects(saved);
  EXPECT_EQ(started.custom_stamp_position, (RatioPosition{0.7, 1.0 - 0.2}));
  EXPECT_EQ(started.custom_seam_y_ratio, 1.0 - 0.4);

  PageObjects objects = with_lists();
  objects.selection = signature_of(0);
  objects.custom_signature_position = RatioPosition{0.1, 0.1};
  objects.custom_seam_y_ratio = 0.25;
  // A new document clears both lists, the selection and the signature centre, and takes the saved
  // stamp centre. It also resets the form's pages and positions.
  const PageObjectsChange loaded = reset_for_new_document(objects, saved);
  PageObjects expected;
  expected.custom_stamp_position = RatioPosition{0.7, 1.0 - 0.2};
  expected.custom_seam_y_ratio = 0.25;  // the seam keeps its height
  EXPECT_EQ(loaded.objects, expected);
  EXPECT_EQ(loaded.form,
            (FormWrites{.normal_pages = "last", .normal_position = "右下", .signature_position = "右下"}));
  // With nothing saved, the stamp centre is left unset.
  EXPECT_FALSE(reset_for_new_document(objects, std::nullopt).objects.custom_stamp_position);
}

// Every placement of the named signer gets the new image; other signers and the selection stay as
// they were.
TEST(SignerLibrary, ReimportAndRemovalReachEveryPlacementOfTheSigner) {
  PageObjects objects;
  objects.signature_placements = {signature("张三", "1"), signature("李四", "2"), signature("张三", "3")};
  objects.selection = signature_of(1);
  const PageObjects reimported = replace_signer_image(objects, "张三", "/library/zhang.png").objects;
  EXPECT_EQ(reimported.signature_placements[0].image_path, "/library/zhang.png");
  EXPECT_EQ(reimported.signature_placements[1], objects.signature_placements[1]);
  EXPECT_EQ(reimported.signature_placements[2].image_path, "/library/zhang.png");
  EXPECT_EQ(reimported.selection, signature_of(1));

  // Removal clears the selection even though it pointed at the other signer.
  const PageObjects removed = remove_signer(objects, "张三").objects;
  EXPECT_EQ(removed.signature_placements, std::vector{signature("李四", "2")});
  EXPECT_FALSE(removed.selection) << "indexes moved";
}

// List entries tag as "stamp_overlay:<index>" and signatures as "signature_overlay:<index>". The
// form stamp and the seam give bare "stamp_overlay" and "seam_overlay", and an empty selection
// gives no tag.
TEST(SelectedOverlayTag, NamesTheSelectionAsTheCanvasTagsIt) {
  PageObjects objects;
  EXPECT_FALSE(selected_overlay_tag(objects));
  objects.selection = list_entry(2);
  EXPECT_EQ(selected_overlay_tag(objects), "stamp_overlay:2");
  objects.selection = signature_of(0);
  EXPECT_EQ(selected_overlay_tag(objects), "signature_overlay:0");
  objects.selection = FORM_STAMP;
  EXPECT_EQ(selected_overlay_tag(objects), "stamp_overlay");
  objects.selection = SEAM;
  EXPECT_EQ(selected_overlay_tag(objects), "seam_overlay");
}

}  // namespace
}  // namespace pdf_stamp::window_model
