// Undo and redo over the page-object record, and the arrow keys.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "pdf_stamp/window_model/page_objects.h"

namespace pdf_stamp::window_model {
namespace {

// Targets without an index: the seam strip and the stamp set in the form itself rather than in the
// list.
const OverlayTarget SEAM{OverlayKind::SeamStrip, std::nullopt};
const OverlayTarget FORM_STAMP{OverlayKind::CompleteStamp, std::nullopt};

// A list entry anchored bottom-right with no dragged ratios; width defaults to 19.
NormalStampPlacement entry(const std::string& pages, double width = 19.0) {
  return NormalStampPlacement{pages, width, position::BOTTOM_RIGHT, std::nullopt, std::nullopt};
}

// A centred signature at ratios 0.5, 0.5 whose image path is built from the signer's name.
SignaturePlacement signature(const std::string& signer, const std::string& pages) {
  return SignaturePlacement{signer, "/signs/" + signer + ".png", pages, 16.0, position::CENTER, 0.5, 0.5};
}

// Context for page 2 of three, with the seal present and a signer whose image exists, so adding a
// signature there can succeed.
PageContext page_two() {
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

// The window's funnel in miniature: record, then store the record and the
// values the change writes.
struct Window {
  PageObjectsSnapshot state;
  PageObjectsHistory history;

  void apply(const PageObjectsChange& change) {
    // record has to see the state before the change is stored; afterwards the state holds the
    // change's objects and written form values.
    history.record(state, change);
    state.objects = change.objects;
    // with_writes folds the change's form writes into the stored form values.
    state.form = with_writes(state.form, change.form);
  }
  // A refused or empty outcome fails the test and prints the refusal text.
  void apply(const PageObjectsOutcome& outcome) {
    ASSERT_TRUE(outcome.change) << (outcome.refusal ? outcome.refusal->text : "nothing");
    apply(*outcome.change);
  }
  // Undo's change goes through the same apply as an edit; the table test then expects can_undo to
  // be false, so recording that change must not add a step.
  bool undo() {
    auto change = history.undo(state);
    if (change) apply(*change);
    return change.has_value();
  }
  bool redo() {
    auto change = history.redo(state);
    if (change) apply(*change);
    return change.has_value();
  }
};

// Each row: an action on a record with two list entries and a signature;
// whether it is a step, and that undo brings back exactly the state before
// and redo exactly the state after.
struct HistoryRow {
  std::string name;
  std::function<void(Window&)> action;
  bool is_step;
  // Runs on the starting objects before the before-snapshot, to set a selection or a dragged
  // position.
  std::function<void(PageObjects&)> setup = [](PageObjects&) {};
};
// Lets gtest name each parameter row in its output.
void PrintTo(const HistoryRow& row, std::ostream* os) { *os << row.name; }

class HistoryTable : public ::testing::TestWithParam<HistoryRow> {};

TEST_P(HistoryTable, UndoRestoresTheRecordAndTheValuesAndRedoReplays) {
  const HistoryRow& row = GetParam();
  Window window;
  // Two list entries, one signature on page 2, and a typed width of 25 that the wheel rows can
  // change.
  window.state.objects.normal_placements = {entry("all"), entry("2", 22.0)};
  window.state.objects.signature_placements = {signature("李四", "2")};
  window.state.form.normal_width = "25";
  row.setup(window.state.objects);
  const PageObjectsSnapshot before = window.state;

  row.action(window);
  const PageObjectsSnapshot after = window.state;
  // Rows marked as no step must leave nothing to undo, even though their change may load values
  // into the form.
  ASSERT_EQ(window.history.can_undo(), row.is_step);
  if (!row.is_step) return;
  // A step has to change the snapshot, or the undo and redo checks below could pass on a no-op.
  ASSERT_NE(after, before);

  ASSERT_TRUE(window.undo());
  EXPECT_EQ(window.state, before);
  EXPECT_FALSE(window.history.can_undo());
  ASSERT_TRUE(window.history.can_redo());
  // Redo restores the after-state exactly and moves the step back to the undo side.
  ASSERT_TRUE(window.redo());
  EXPECT_EQ(window.state, after);
  EXPECT_FALSE(window.history.can_redo());
  EXPECT_TRUE(window.history.can_undo());
}

// The last three rows only select, load, or drop an item where it already stands, and must record
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Actions, HistoryTable,
    ::testing::Values(
        HistoryRow{"DropAListEntry",
                   [](Window& w) { w.apply(drop_overlay(w.state.objects, {OverlayKind::CompleteStamp, 1}, {0.3, 0.4})); },
                   true},
        HistoryRow{"WheelOverTheFormStampWritesOnlyItsWidth",
                   [](Window& w) { w.apply(wheel_overlay(w.state.objects, page_two(), FORM_STAMP, 2)); }, true},
        HistoryRow{"WheelOverASignatureAlsoSelectsIt",
                   [](Window& w) {
                     w.apply(wheel_overlay(w.state.objects, page_two(), {OverlayKind::Signature, 0}, -1));
                   },
                   true},
        HistoryRow{"DeleteTheSeamTurnsItOff",
                   [](Window& w) { w.apply(delete_selected(w.state.objects, page_two())); }, true,
                   [](PageObjects& o) { o.selection = SEAM; }},
        HistoryRow{"AddASignatureOnThePage",
                   [](Window& w) { w.apply(add_signature_on_page(w.state.objects, page_two())); }, true},
        HistoryRow{"DeleteAListEntry", [](Window& w) { w.apply(delete_list_entry(w.state.objects)); }, true,
                   [](PageObjects& o) { o.selected_normal_placement = 0; }},
        HistoryRow{"ResetPositions", [](Window& w) { w.apply(reset_custom_positions(w.state.objects)); }, true},
        HistoryRow{"SelectingLoadsTheFormButIsNoStep",
                   [](Window& w) {
                     w.apply(select_overlay(w.state.objects, page_two(), {OverlayKind::CompleteStamp, 1}));
                   },
                   false},
        HistoryRow{"LoadingAListEntryIsNoStep",
                   [](Window& w) { w.apply(load_list_entry(w.state.objects, page_two(), 1)); }, false},
        HistoryRow{"ADropWhereItWasIsNoStep",
                   [](Window& w) {
                     // The setup already puts the signature at 0.5, 0.5, so the drop writes the
                     // same ratios.
                     w.apply(drop_overlay(w.state.objects, {OverlayKind::Signature, 0}, {0.5, 0.5}));
                   },
                   false, [](PageObjects& o) { o.custom_signature_position = RatioPosition{0.5, 0.5}; }}),
    [](const auto& info) { return info.param.name; });

TEST(History, ANewEditDropsTheRedoSideAndUndoGoesBackStepByStep) {
  Window window;
  const PageObjectsSnapshot start = window.state;
  window.apply(drop_overlay(window.state.objects, FORM_STAMP, {0.2, 0.2}));
  const PageObjectsSnapshot first = window.state;
  window.apply(drop_overlay(window.state.objects, FORM_STAMP, {0.4, 0.4}));
  ASSERT_TRUE(window.undo());
  EXPECT_EQ(window.state, first);
  // Another edit: what was undone cannot come back.
  window.apply(drop_overlay(window.state.objects, SEAM, {0.5, 0.9}));
  // The new edit has dropped the undone second drop from the redo side.
  EXPECT_FALSE(window.history.can_redo());
  EXPECT_FALSE(window.redo());
  ASSERT_TRUE(window.undo());
  EXPECT_EQ(window.state, first);
  ASSERT_TRUE(window.undo());
  EXPECT_EQ(window.state, start);
  // Once the first drop is undone, nothing is left to undo.
  EXPECT_FALSE(window.undo());
}

TEST(History, ANewDocumentOrALibraryChangeForgetsTheSteps) {
  // A new document, removing a signer, and replacing a signer's image each clear both sides of the
  // history.
  for (const auto& forget : std::vector<std::function<PageObjectsChange(const PageObjects&)>>{
           [](const PageObjects& o) { return reset_for_new_document(o, std::nullopt); },
           [](const PageObjects& o) { return remove_signer(o, "李四"); },
           [](const PageObjects& o) { return replace_signer_image(o, "李四", "/signs/new.png"); }}) {
    Window window;
    window.state.objects.signature_placements = {signature("李四", "2")};
    window.apply(drop_overlay(window.state.objects, FORM_STAMP, {0.2, 0.2}));
    window.apply(drop_overlay(window.state.objects, FORM_STAMP, {0.3, 0.2}));
    // Undo first, so both the undo and the redo side hold a step before the clearing change.
    ASSERT_TRUE(window.undo());
    window.apply(forget(window.state.objects));
    EXPECT_FALSE(window.history.can_undo());
    EXPECT_FALSE(window.history.can_redo());
  }
}

TEST(History, KeepsTheNewestStepsUpToItsLimit) {
  Window window;
  for (std::size_t step = 0; step <= PageObjectsHistory::LIMIT + 5; ++step)
    window.apply(drop_overlay(window.state.objects, FORM_STAMP, {0.001 * double(step + 1), 0.5}));
  std::size_t undone = 0;
  while (window.undo()) ++undone;
  // Step s drops at x ratio 0.001 * (s + 1), LIMIT + 6 drops in all; only the newest LIMIT can be
  // undone, so the earliest state left is the sixth drop's, at 0.006.
  EXPECT_EQ(undone, PageObjectsHistory::LIMIT);
  // The oldest steps went first: the earliest state left is after step 5.
  ASSERT_TRUE(window.state.objects.custom_stamp_position);
  EXPECT_DOUBLE_EQ(window.state.objects.custom_stamp_position->x_ratio, 0.006);
}

// ------------------------------------------------------------ arrow keys

// A page of 200 × 100 points drawn at 2 pixels a point from (10, 20).
const PreviewTransform TRANSFORM{10.0, 20.0, 2.0, 200.0, 100.0};

struct NudgeRow {
  std::string name;
  OverlayTarget target;
  CanvasRect drawn;  // canvas pixels
  // Negative values move left or down; the seam row's -1 lowers the centre by one millimetre.
  double right_mm;
  double up_mm;
  RatioPosition centre;  // expected, as written back
};
void PrintTo(const NudgeRow& row, std::ostream* os) { *os << row.name; }

class NudgeTable : public ::testing::TestWithParam<NudgeRow> {};

TEST_P(NudgeTable, MovesByMillimetresKeptOnThePageAndWritesBackAsADrop) {
  const NudgeRow& row = GetParam();
  PageObjects objects;
  objects.normal_placements = {entry("all")};
  objects.signature_placements = {signature("李四", "2")};
  objects.selection = row.target;
  // Distances are in millimetres; the nudge returns the moved canvas box together with the change
  // to record.
  const std::optional<Nudge> nudge = nudge_selected(objects, row.drawn, TRANSFORM, row.right_mm, row.up_mm);
  ASSERT_TRUE(nudge);
  const RatioPosition written = ratio_position_of(nudge->drawn, TRANSFORM);
  EXPECT_NEAR(written.x_ratio, row.centre.x_ratio, 1e-9);
  EXPECT_NEAR(written.y_ratio, row.centre.y_ratio, 1e-9);
  // The change equals a drop at the written ratios, so a nudge is undone and redone like any drop.
  EXPECT_EQ(nudge->change, drop_overlay(objects, row.target, written));
  // Moving keeps the box's size.
  EXPECT_NEAR(nudge->drawn.width(), row.drawn.width(), 1e-9);
  EXPECT_NEAR(nudge->drawn.height(), row.drawn.height(), 1e-9);
}

// The image is 40 × 20 pixels (20 × 10 points), centred at (100, 50) points;
// 1 mm is 2.8346 points.
constexpr double MM = MM_TO_PT;
// MIDDLE covers page points (190 - 10) / 2 = 90 to 110 across and (110 - 20) / 2 = 45 to 55 down
// from the top.
const CanvasRect MIDDLE{190.0, 110.0, 230.0, 130.0};

// The seam row ignores its 5 mm to the right. The left-edge box starts (14 - 10) / 2 = 2 points
// in, so a 2.83-point step stops at 0, centring at 10 / 200. The top-edge box starts 1 point below
// the top, so 5 mm up stops with the centre 5 points down: 1 - 5 / 100 = 0.95.
INSTANTIATE_TEST_SUITE_P(
    Keys, NudgeTable,
    ::testing::Values(
        NudgeRow{"RightOneMillimetre", {OverlayKind::CompleteStamp, 0}, MIDDLE, 1.0, 0.0,
                 {(100.0 + MM) / 200.0, 0.5}},
        NudgeRow{"UpFiveMillimetresWithShift", {OverlayKind::Signature, 0}, MIDDLE, 0.0, 5.0,
                 {0.5, (50.0 + 5.0 * MM) / 100.0}},
        NudgeRow{"TheSeamStripOnlyUpAndDown", SEAM, MIDDLE, 5.0, -1.0, {0.5, (50.0 - MM) / 100.0}},
        // 2 points from the left edge: a 1 mm step stops at the edge, as a drag does.
        NudgeRow{"StopsAtThePageEdge", FORM_STAMP, {14.0, 110.0, 54.0, 130.0}, -1.0, 0.0, {10.0 / 200.0, 0.5}},
        NudgeRow{"StopsAtTheTopEdge", FORM_STAMP, {190.0, 22.0, 230.0, 42.0}, 0.0, 5.0, {0.5, 0.95}}),
    [](const auto& info) { return info.param.name; });

TEST(Nudge, NothingWithoutASelection) {
  // With no selection there is nothing to move, so no nudge comes back.
  EXPECT_FALSE(nudge_selected(PageObjects{}, MIDDLE, TRANSFORM, 1.0, 0.0));
}

// ------------------------------------------------------------ typed signer

TEST(TypedSigner, ANameTheLibraryLacksIsRefusedWithItsReason) {
  PageContext context = page_two();
  context.signature_person = "王芳";
  context.signature_image.clear();
  context.signature_image_exists = false;
  context.signature_problem = "王芳 尚未导入签字图片。";
  // The signer has no image, so adding refuses with the context's signature_problem text unchanged
  // and offers no change.
  const PageObjectsOutcome outcome = add_signature_on_page(PageObjects{}, context);
  ASSERT_TRUE(outcome.refusal);
  EXPECT_FALSE(outcome.change);
  EXPECT_EQ(outcome.refusal->text, "王芳 尚未导入签字图片。");
}

}  // namespace
}  // namespace pdf_stamp::window_model
