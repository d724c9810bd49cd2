// Placements that follow text in the window: the list's anchor fields and
// their refusals, the found spot in the preview, the job that stamps it where
// the engine finds it, and a text the document lacks.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/core/text_anchors.h"
#include "pdf_stamp/window_model/anchored_entries.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using namespace pdf_stamp;
using namespace pdf_stamp::gui;

// Upper bound, in milliseconds, that start_and_wait gives the real job to clear the processing
// flag before the test fails; 300000 ms is five minutes.
constexpr int JOB_TIMEOUT_MS = 300000;
// The anchor text that contract writes on page 2 and that the tests type into the list, so the
// preview and the job must both find it there.
constexpr const char* SIGNING_LINE = "Party B (Seal):";

// Three A4 pages of body text; the signing line stands only on page 2.
fs::path contract(const fs::path& path) {
  // text_document(3) gives three pages of body text, and pages[1] is the second page. The anchor
  // therefore stands only at page index 1, which is what the checks of page_range "2" and of page
  // == 1 rely on.
  ot::PdfSpec spec = ot::text_document(3);
  // Appends the signing line to the second page's content, using the builder's own position and
  // size arguments.
  spec.pages[1].content += ot::text_line(330, 180, 11, SIGNING_LINE);
  ot::write_pdf(spec, path);
  return path;
}

// Counts strongly red pixels in a three-byte-per-pixel raster: red above 150, green and blue below
// 100. For example, (200, 40, 30) counts, but (200, 120, 30) does not. Rows are reached through
// stride rather than width*3, so any padding at the end of a row is skipped.
int red_pixels(const RgbRaster& raster) {
  int count = 0;
  for (int y = 0; y < raster.height; ++y) {
    // The cast comes before the multiply, so the row offset is computed in size_t rather than int.
    const std::uint8_t* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride;
    for (int x = 0; x < raster.width; ++x)
      if (row[x * 3] > 150 && row[x * 3 + 1] < 100 && row[x * 3 + 2] < 100) ++count;
  }
  return count;
}

// ------------------------------------------------------------ the list's rules

PageContext context_with_signer(bool signer) {
  // A three-page context. With signer set, the name, the image path and the exists flag allow
  // signature entries. Without it they keep their defaults, which is what the
  // SignatureWithoutSigner case needs to get its Information refusal.
  PageContext context;
  context.page_count = 3;
  context.effective_page_count = 3;
  if (signer) {
    context.signature_person = "张三";
    context.signature_image = "/signatures/张三.png";
    context.signature_image_exists = true;
  }
  return context;
}

// One refusal case. name becomes the test-name suffix, fields and context are fed to
// add_anchored_entry, and box and text are the expected refusal kind and message.
struct RefusalCase {
  const char* name;
  AnchorFields fields;
  PageContext context;
  BoxKind box;
  std::string text;
};

// Builds the anchor fields with only the text, the kind (stamp by default) and the X offset
// (default "0") set. Every other field keeps its default.
AnchorFields fields(std::string text, std::string kind = std::string(ANCHOR_KIND_STAMP), std::string x = "0") {
  AnchorFields f;
  f.text = std::move(text);
  f.kind = std::move(kind);
  f.offset_x_mm = std::move(x);
  return f;
}

// Overrides the form's width strings for the complete stamp and for the signature. The context is
// taken by value, so the caller's copy is left as it was.
PageContext with_widths(PageContext context, std::string stamp, std::string signature) {
  context.normal_width = std::move(stamp);
  context.signature_width = std::move(signature);
  return context;
}

class AnchoredEntryRefusal : public testing::TestWithParam<RefusalCase> {};

// The objects start with one normal placement. A refusal must carry no change, which means the
// caller keeps those objects untouched, and its kind and message must match the case.
TEST_P(AnchoredEntryRefusal, RefusesAndKeepsTheObjects) {
  PageObjects objects;
  objects.normal_placements = {{"1", 19.0, "bottom-right", {}, {}}};
  const PageObjectsOutcome outcome = add_anchored_entry(objects, GetParam().context, GetParam().fields);
  EXPECT_FALSE(outcome.change);
  ASSERT_TRUE(outcome.refusal);
  EXPECT_EQ(outcome.refusal->box, GetParam().box);
  EXPECT_EQ(outcome.refusal->text, GetParam().text);
}

// Each case breaks one rule: an empty text, a text of only ASCII and U+3000 spaces, an offset with
// a unit suffix, a stamp width of "0", a signature width that isn't a number, and a signature kind
// with no signer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchoredEntryRefusal,
    testing::Values(
        RefusalCase{"NoText", fields(""), context_with_signer(true), BoxKind::Error, "请填写定位文字。"},
        RefusalCase{"OnlyBlanks", fields(" \u3000 "), context_with_signer(true), BoxKind::Error, "请填写定位文字。"},
        RefusalCase{"OffsetNoNumber", fields("乙方（盖章）", std::string(ANCHOR_KIND_STAMP), "5mm"),
                    context_with_signer(true), BoxKind::Error, "偏移必须填写数字（毫米）。"},
        RefusalCase{"StampWidthZero", fields("乙方（盖章）"), with_widths(context_with_signer(true), "0", "16"),
                    BoxKind::Error, "完整章宽度必须大于 0。"},
        RefusalCase{"SignatureWidthNoNumber", fields("乙方（盖章）", std::string(ANCHOR_KIND_SIGNATURE)),
                    with_widths(context_with_signer(true), "19", "abc"), BoxKind::Error, "签字宽度必须填写数字。"},
        RefusalCase{"SignatureWithoutSigner", fields("乙方（盖章）", std::string(ANCHOR_KIND_SIGNATURE)),
                    context_with_signer(false), BoxKind::Information,
                    "请先从签字人库选择人员、导入签字，或临时选择一张签字图片。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers trimming, occurrence mapping, widths taken from the form, and how normal_enabled follows
// the stamp list.
TEST(AnchoredEntries, AddTakesTheFormWidthsAndDeletingTheLastStampTurnsStampsOff) {
  // The surrounding spaces in the text are expected to be trimmed away in the stored anchor.
  AnchorFields stamp = fields(" 乙方（盖章） ", std::string(ANCHOR_KIND_STAMP), "12.5");
  // "最后一处" maps to anchor_occurrence::LAST, while the offset strings "12.5" and "-4" are parsed to
  // 12.5 and -4.0.
  stamp.occurrence = "最后一处";
  stamp.offset_y_mm = "-4";
  stamp.skip_if_missing = true;
  PageContext context = with_widths(context_with_signer(true), "42", "18");
  PageObjects objects;
  const PageObjectsOutcome added = add_anchored_entry(objects, context, stamp);
  ASSERT_TRUE(added.change);
  ASSERT_EQ(added.change->objects.anchored_stamps.size(), 1u);
  const AnchoredStamp& entry = added.change->objects.anchored_stamps[0];
  EXPECT_EQ(entry.anchor, (TextAnchor{"乙方（盖章）", anchor_occurrence::LAST, 12.5, -4.0, true}));
  // The width comes from the context's normal_width "42", not from the fields. Likewise the
  // signature below gets 18 and the signer 张三 from the context.
  EXPECT_EQ(entry.placement.width_value, 42.0);
  // Adding a stamp entry also switches the form's complete stamp on.
  EXPECT_EQ(added.change->form.normal_enabled, true);
  // The description format is: the quoted text, the occurrence, "+x/y mm" with -4 printed as
  // "/-4", then the skip clause.
  EXPECT_EQ(anchor_description(entry.anchor), "“乙方（盖章）” 最后一处 +12.5/-4 mm，找不到时跳过");

  const PageObjectsOutcome signed_too = add_anchored_entry(
      added.change->objects, context, fields("甲方", std::string(ANCHOR_KIND_SIGNATURE)));
  ASSERT_TRUE(signed_too.change);
  ASSERT_EQ(signed_too.change->objects.anchored_signatures.size(), 1u);
  EXPECT_EQ(signed_too.change->objects.anchored_signatures[0].placement.signer_name, "张三");
  EXPECT_EQ(signed_too.change->objects.anchored_signatures[0].placement.width_value, 18.0);

  // Removing the only stamp leaves the signature in place, and because no stamp entry remains,
  // normal_enabled falls back to false.
  const PageObjectsOutcome deleted =
      delete_anchored_entry(signed_too.change->objects, AnchoredEntryRef{OverlayKind::CompleteStamp, 0});
  ASSERT_TRUE(deleted.change);
  EXPECT_TRUE(deleted.change->objects.anchored_stamps.empty());
  EXPECT_EQ(deleted.change->objects.anchored_signatures.size(), 1u);
  EXPECT_EQ(deleted.change->form.normal_enabled, false);
  // Both a missing selection and an index into the empty signature list are refused.
  EXPECT_TRUE(delete_anchored_entry(objects, std::nullopt).refusal);
  EXPECT_TRUE(delete_anchored_entry(objects, AnchoredEntryRef{OverlayKind::Signature, 0}).refusal);
}

// ------------------------------------------------------------ the window

class AnchoredWindowTest : public WindowTest {
 protected:
  // Writes a seal image and queues its path as the next file-dialog answer before clicking import,
  // so the import takes it without a real dialog. It then loads the input and waits for the
  // preview. Recorded dialogs are cleared so later checks see only the ones the test causes.
  StampApp& ready_window(const fs::path& input) {
    StampApp& app = open_window();
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(240, 240));
    app.company_var.set("测试公司");
    // This answer must be queued before the click, because the import reads it during the click.
    dialogs_->file_answers.push_back(seal);
    QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
    EXPECT_FALSE(app.image_var.get().empty());
    app._load_input_file(input);
    wait_for_refresh();
    EXPECT_GT(app.preview_page_count, 0);
    dialogs_->shown.clear();
    return app;
  }

  // Types the anchor into the list window and presses "按文字加入".
  void add_anchor_in_list(const std::string& text, const char* occurrence, const char* x_mm) {
    // Opens the complete-stamp list window, whose pointer the next line reads.
    QTest::mouseClick(find<QPushButton>("normal_list_button"), Qt::LeftButton);
    auto* window = app_->normal_placement_window.data();
    ASSERT_NE(window, nullptr);
    auto* toggle = window->findChild<QPushButton*>("anchor_toggle_button");
    // The anchor toggle is a checkable button, so clicking it while it is already checked would
    // uncheck it. It is clicked only when unchecked.
    if (!toggle->isChecked()) QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(window->findChild<QWidget*>("anchor_box")->isVisible());
    window->findChild<QLineEdit*>("anchor_text_entry")->setText(QString::fromStdString(text));
    // The occurrence is chosen by its visible text, so the argument must match a combo item
    // exactly.
    window->findChild<QComboBox*>("anchor_occurrence_combo")->setCurrentText(occurrence);
    window->findChild<QLineEdit*>("anchor_offset_x_entry")->setText(x_mm);
    QTest::mouseClick(window->findChild<QPushButton*>("add_anchored_placement_button"), Qt::LeftButton);
    // Waits so that the preview and the found anchors reflect the new entry before anything is
    // checked.
    wait_for_refresh();
  }

  // Counts canvas items carrying a tag; for example, "anchor_overlay:0" marks the found spot of
  // the first anchored stamp.
  int items(const char* tag) const {
    return int(app_->preview_canvas->items_with_tag(QString::fromUtf8(tag)).size());
  }

  void start_and_wait() {
    QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
    // The dialogs the job raises are checked only after processing ends.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->processing; }, JOB_TIMEOUT_MS));
  }
};

TEST_F(AnchoredWindowTest, ThePreviewShowsTheFoundSpotAndTheJobStampsItAsTheEngineDoes) {
  const fs::path input = contract(work() / "合同.pdf");
  StampApp& app = ready_window(input);
  // With the seam off, the anchored stamp is the only red mark, so the red-pixel check can pin it
  // to one page.
  app.seam_enabled_var.set(false);
  add_anchor_in_list(SIGNING_LINE, "第一处", "15");

  const auto* tree = app.normal_placement_window->findChild<QTreeWidget*>("anchored_placement_tree");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  // Only the X offset was typed, so the row shows "+15/0 mm".
  EXPECT_EQ(utf8(tree->topLevelItem(0)->text(0)), "“Party B (Seal):” 第一处 +15/0 mm");
  EXPECT_EQ(utf8(app.normal_list_button->text()), "完整章清单 (1)");

  // The text stands on page 2 only: the spot is there and nowhere else, and
  // the form's own stamp (on the last page) gives way to the list.
  const FoundAnchors* found = app.found_anchors();
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->problem);
  ASSERT_EQ(found->stamps.size(), 1u);
  // page_range is 1-based; "2" matches page index 1 in the loop below.
  EXPECT_EQ(found->stamps[0].page_range, "2");
  for (int page = 0; page < 3; ++page) {
    app._go_to_preview_page(page);
    wait_for_refresh();
    EXPECT_EQ(items("anchor_overlay:0"), page == 1 ? 1 : 0) << "page " << page + 1;
    EXPECT_EQ(items("stamp_overlay"), 0) << "page " << page + 1;
  }
  // The found spot is no object the user can pick up.
  EXPECT_FALSE(parse_overlay_tag("anchor_overlay:0"));

  // The options are captured before the job so the reference run below starts from the same
  // record.
  const StampOptions record = app._build_stamp_options(false);
  start_and_wait();
  ASSERT_EQ(dialogs_->shown.back().title, "生成成功") << dialogs_->shown.back().text;
  const fs::path output = fs::path(app.output_var.get());

  // The engine on the same record with the same anchor, as the batch runs it.
  StampOptions reference = resolve_text_anchors(record, app.page_objects().anchored_stamps, {});
  reference.output_pdf = work() / "reference.pdf";
  // stamp_pdf returns the number of pages it stamped; one page here, because the seam is off.
  ASSERT_EQ(stamp_pdf(reference), 1) << "one page carries the stamp";
  const PdfiumDocument made(output, "");
  const PdfiumDocument expected(reference.output_pdf, "");
  // Both outputs are rendered at scale 0.5, the buffer sizes are checked so the indices line up,
  // and the largest per-byte difference must stay within 8.
  for (int page = 0; page < 3; ++page) {
    RgbRaster a;
    RgbRaster b;
    made.render(page, 0.5, a);
    expected.render(page, 0.5, b);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
      largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    EXPECT_LE(largest, 8) << "page " << page + 1;
  }
  // And the seal is really on page 2 alone.
  for (int page = 0; page < 3; ++page) {
    RgbRaster a;
    made.render(page, 0.5, a);
    EXPECT_EQ(red_pixels(a) > 0, page == 1) << "page " << page + 1;
  }
}

TEST_F(AnchoredWindowTest, ATextTheDocumentLacksIsNamedInThePreviewAndRefusedByTheJob) {
  const fs::path input = contract(work() / "合同.pdf");
  StampApp& app = ready_window(input);
  // "甲方（盖章）" does not occur in the contract, which carries only SIGNING_LINE.
  add_anchor_in_list("甲方（盖章）", "每一处", "0");
  const std::string message = "文档中找不到定位文字：“甲方（盖章）”。";
  EXPECT_EQ(app.preview_hint_var.get(), message);
  EXPECT_EQ(items("anchor_overlay:0"), 0);

  // The output path is read before the job, so the test can confirm the refused job wrote nothing
  // there.
  const fs::path output = fs::path(app.output_var.get());
  start_and_wait();
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().kind, "error");
  EXPECT_NE(dialogs_->shown.back().text.find(message), std::string::npos) << dialogs_->shown.back().text;
  EXPECT_FALSE(fs::exists(output));

  // "找不到时跳过": the job goes on without that stamp, and no form stamp takes its place.
  QTest::mouseClick(app.normal_placement_window->findChild<QPushButton*>("delete_anchored_placement_button"),
                    Qt::LeftButton);
  // Delete with no row selected raises a "请选择条目" box and removes nothing.
  EXPECT_EQ(dialogs_->shown.back().title, "请选择条目");
  auto* tree = app.normal_placement_window->findChild<QTreeWidget*>("anchored_placement_tree");
  tree->setCurrentItem(tree->topLevelItem(0));
  QTest::mouseClick(app.normal_placement_window->findChild<QPushButton*>("delete_anchored_placement_button"),
                    Qt::LeftButton);
  EXPECT_TRUE(app.page_objects().anchored_stamps.empty());
  // The skip box is ticked before re-adding, so the new entry carries skip_if_missing.
  app.normal_placement_window->findChild<QCheckBox*>("anchor_skip_check")->setChecked(true);
  add_anchor_in_list("甲方（盖章）", "每一处", "0");
  EXPECT_NE(app.preview_hint_var.get(), message);
  // The reference keeps this window's options but turns the complete stamp off, so its output has
  // the seam alone.
  StampOptions seam_only = app._build_stamp_options(false);
  seam_only.normal_enabled = false;
  seam_only.output_pdf = work() / "seam-only.pdf";
  dialogs_->shown.clear();
  start_and_wait();
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().title, "生成成功") << dialogs_->shown.back().text;
  // The seam marks all three pages.
  ASSERT_EQ(stamp_pdf(seam_only), 3);
  const PdfiumDocument made(output, "");
  const PdfiumDocument expected(seam_only.output_pdf, "");
  for (int page = 0; page < 3; ++page) {
    RgbRaster a;
    RgbRaster b;
    made.render(page, 0.5, a);
    expected.render(page, 0.5, b);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
      largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    EXPECT_LE(largest, 8) << "page " << page + 1 << ": only the seam, no complete stamp";
  }
}

}  // namespace

namespace {

TEST_F(AnchoredWindowTest, ARowFillsTheFieldsItsSpotStartsAfterTheTextAndDraggingSetsItsOffset) {
  const fs::path input = contract(work() / "合同.pdf");
  StampApp& app = ready_window(input);
  app.seam_enabled_var.set(false);
  // Fixed millimetre sizing with a 40 mm stamp width.
  app.size_mode_var.set("固定毫米");
  app.normal_width_var.set("40");
  // A blank X offset: the stamp starts 2 mm after the end of the text.
  add_anchor_in_list(SIGNING_LINE, "第一处", "");
  auto* window = app.normal_placement_window.data();
  auto* tree = window->findChild<QTreeWidget*>("anchored_placement_tree");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  // The blank X offset is stored as a number; the row shows it as +22.
  EXPECT_EQ(utf8(tree->topLevelItem(0)->text(0)), "“Party B (Seal):” 第一处 +22/0 mm");

  // Choosing the row shows its fields; an edit there updates the entry.
  auto* x = window->findChild<QLineEdit*>("anchor_offset_x_entry");
  // The fields are cleared before the row is chosen, so the values checked next can only come from
  // the selection.
  x->clear();
  window->findChild<QLineEdit*>("anchor_text_entry")->clear();
  tree->setCurrentItem(tree->topLevelItem(0));
  EXPECT_EQ(utf8(x->text()), "22");
  EXPECT_EQ(utf8(window->findChild<QLineEdit*>("anchor_text_entry")->text()), SIGNING_LINE);
  x->setText("30");
  QTest::mouseClick(window->findChild<QPushButton*>("update_anchored_placement_button"), Qt::LeftButton);
  wait_for_refresh();
  ASSERT_EQ(app.page_objects().anchored_stamps.size(), 1u);
  // Update changes the entry in place; there is still exactly one entry.
  EXPECT_DOUBLE_EQ(app.page_objects().anchored_stamps[0].anchor.offset_x_mm, 30.0);
  EXPECT_EQ(utf8(tree->topLevelItem(0)->text(0)), "“Party B (Seal):” 第一处 +30/0 mm");

  // Dragged on the page, the found spot moves its entry's offset.
  app._go_to_preview_page(1);
  wait_for_refresh();
  const auto spots = app.preview_canvas->items_with_tag("anchor_overlay:0");
  ASSERT_EQ(spots.size(), 1);
  const QPointF from = spots.front()->sceneBoundingRect().center();
  // Element 2 of the preview transform times MM_TO_PT gives the canvas pixels per millimetre used
  // to turn millimetre moves into drag moves.
  const double pixels_per_mm = (*app.preview_transform)[2] * MM_TO_PT;
  // The drag moves the spot 10 mm left and 5 mm down on the canvas. The expected offsets go from
  // 30 to 20 in X and from 0 to -5 in Y, so a downward move lowers the Y offset.
  app._start_drag(from);
  app._drag_overlay(from + QPointF(-10 * pixels_per_mm, 5 * pixels_per_mm));
  app._finish_drag(from + QPointF(-10 * pixels_per_mm, 5 * pixels_per_mm));
  // Within a canvas pixel: the drawn image stands on whole pixels.
  const TextAnchor& anchor = app.page_objects().anchored_stamps.at(0).anchor;
  // The tolerance is one canvas pixel expressed in millimetres, plus 0.05.
  EXPECT_NEAR(anchor.offset_x_mm, 20.0, 1.0 / pixels_per_mm + 0.05);
  EXPECT_NEAR(anchor.offset_y_mm, -5.0, 1.0 / pixels_per_mm + 0.05);
  wait_for_refresh();
  // After the refresh the anchor is still found at its new offset, with one overlay.
  ASSERT_NE(app.found_anchors(), nullptr);
  EXPECT_FALSE(app.found_anchors()->problem);
  EXPECT_EQ(app.preview_canvas->items_with_tag("anchor_overlay:0").size(), 1);
  // And undo puts it back.
  app._undo();
  EXPECT_DOUBLE_EQ(app.page_objects().anchored_stamps.at(0).anchor.offset_x_mm, 30.0);
}

}  // namespace
