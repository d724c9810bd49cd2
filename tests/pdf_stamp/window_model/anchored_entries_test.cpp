// Anchored entries in the window's model: where a new entry starts, editing
// an entry, dragging a found spot, and the search reading each page once.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>

#include "pdf_stamp/window_model/anchored_entries.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp::window_model {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

// The text written onto pages 2 and 3 of the generated PDF, and the anchor text of every entry in
// the search test.
constexpr const char* SIGNING_LINE = "Party B (Seal):";

// A three-page context in which stamp and signature share one size mode and one width. A
// page_width_pt of 0 means no page is shown.
PageContext context_of(const std::string& size_mode, const std::string& width, double page_width_pt) {
  PageContext context;
  context.page_count = 3;
  context.effective_page_count = 3;
  context.size_mode = size_mode;
  context.normal_width = width;
  context.signature_width = width;
  context.signature_person = "张三";
  context.signature_image = "/signs/张三.png";
  context.signature_image_exists = true;
  context.page_width_pt = page_width_pt;
  return context;
}

// typed_x is the X offset as the user typed it, where blank or whitespace means the offset is
// derived. offset_x_mm is the offset the new anchor should get.
struct OffsetRow {
  std::string name;
  std::string kind;
  PageContext context;
  std::string typed_x;
  double offset_x_mm;
};
void PrintTo(const OffsetRow& row, std::ostream* os) { *os << row.name; }

class NewAnchoredEntry : public ::testing::TestWithParam<OffsetRow> {};

// Offset 0 centred the image on the end of "（签字）" and covered it; a blank
// X offset starts the image just after the text.
TEST_P(NewAnchoredEntry, StartsAfterTheTextUnlessAnOffsetIsTyped) {
  const OffsetRow& row = GetParam();
  AnchorFields fields;
  fields.kind = row.kind;
  fields.text = "乙方（签字）";
  fields.offset_x_mm = row.typed_x;
  const PageObjectsOutcome outcome = add_anchored_entry(PageObjects{}, row.context, fields);
  // On a refusal, the refusal's text is printed with the failure.
  ASSERT_TRUE(outcome.change) << outcome.refusal->text;
  const PageObjects& objects = outcome.change->objects;
  // The new entry lands first in the list that matches its kind.
  const TextAnchor& anchor = row.kind == ANCHOR_KIND_SIGNATURE ? objects.anchored_signatures.at(0).anchor
                                                               : objects.anchored_stamps.at(0).anchor;
  EXPECT_DOUBLE_EQ(anchor.offset_x_mm, row.offset_x_mm);
  EXPECT_DOUBLE_EQ(anchor.offset_y_mm, 0.0);
}

// Every derived offset is half the image width plus a 2 mm gap. On a page twice as wide, 16 % is
// 67.2 mm, so 33.6 + 2 = 35.6. With no page shown, the width is measured on A4, and " " counts as
// blank. A typed "0" is kept rather than replaced by the derived value.
INSTANTIATE_TEST_SUITE_P(
    Table, NewAnchoredEntry,
    ::testing::Values(
        // 40 mm wide: centre 20 mm plus the 2 mm gap after the text.
        OffsetRow{"FixedWidthStamp", std::string(ANCHOR_KIND_STAMP), context_of("固定毫米", "40", 595.2756), "", 22.0},
        // 16 % of an A4 page (210 mm) is 33.6 mm: 16.8 + 2.
        OffsetRow{"PercentSignatureOnA4", std::string(ANCHOR_KIND_SIGNATURE), context_of("按页宽比例", "16", 595.2756),
                  "", 18.8},
        // On a page twice as wide the same percentage is twice as wide.
        OffsetRow{"PercentOnAWidePage", std::string(ANCHOR_KIND_SIGNATURE),
                  context_of("按页宽比例", "16", 2 * 595.2756), "", 35.6},
        OffsetRow{"NoPageShownMeasuresOnA4", std::string(ANCHOR_KIND_STAMP), context_of("按页宽比例", "16", 0.0), " ",
                  18.8},
        OffsetRow{"TypedZeroStaysZero", std::string(ANCHOR_KIND_STAMP), context_of("固定毫米", "40", 595.2756), "0",
                  0.0},
        OffsetRow{"TypedOffset", std::string(ANCHOR_KIND_SIGNATURE), context_of("固定毫米", "40", 595.2756), "-7.5",
                  -7.5}),
    [](const auto& info) { return info.param.name; });

// One stamp anchored to the last "甲方（盖章）", with offsets 5 and 1 and a true flag, and one signature
// anchored to every "乙方（签字）", with offset 12 and 0.
PageObjects two_entries() {
  PageObjects objects;
  objects.anchored_stamps = {{NormalStampPlacement{"", 30.0, "center", {}, {}}, {"甲方（盖章）", "last", 5.0, 1.0, true}}};
  objects.anchored_signatures = {
      {SignaturePlacement{"张三", "/signs/张三.png", "", 16.0, "center", {}, {}}, {"乙方（签字）", "all", 12.0, 0.0, false}}};
  return objects;
}

TEST(AnchoredEntryEditing, ARowFillsTheFieldsAndUpdatingChangesOnlyTheAnchor) {
  const PageObjects objects = two_entries();
  const std::optional<AnchorFields> fields = anchor_fields_of(objects, {OverlayKind::CompleteStamp, 0});
  ASSERT_TRUE(fields);
  // The fields come back as text: "last" is shown as "最后一处" and the numbers as "5" and "1".
  EXPECT_EQ(*fields, (AnchorFields{std::string(ANCHOR_KIND_STAMP), "甲方（盖章）", "最后一处", "5", "1", true}));
  // There is no signature entry at index 1, so there are no fields.
  EXPECT_FALSE(anchor_fields_of(objects, {OverlayKind::Signature, 1}));

  // The fields as shown update to the same entry: nothing changes.
  const PageObjectsOutcome same = update_anchored_entry(objects, AnchoredEntryRef{OverlayKind::CompleteStamp, 0}, *fields);
  ASSERT_TRUE(same.change);
  EXPECT_EQ(same.change->objects, objects);

  AnchorFields edited = *anchor_fields_of(objects, {OverlayKind::Signature, 0});
  // The surrounding spaces are trimmed to "乙方签字", "第一处" maps to "first", the blank X keeps 12.0,
  // and Y becomes -3.
  edited.text = " 乙方签字 ";
  edited.occurrence = "第一处";
  edited.offset_x_mm = "";  // blank keeps the entry's own
  edited.offset_y_mm = "-3";
  const PageObjectsOutcome updated = update_anchored_entry(objects, AnchoredEntryRef{OverlayKind::Signature, 0}, edited);
  ASSERT_TRUE(updated.change);
  PageObjects expected = objects;
  expected.anchored_signatures[0].anchor = {"乙方签字", "first", 12.0, -3.0, false};
  EXPECT_EQ(updated.change->objects, expected);
  EXPECT_EQ(updated.change->status, "已更新选中的定位项。");

  // Refusals change nothing.
  edited.kind = std::string(ANCHOR_KIND_STAMP);
  // A kind that does not match the referenced entry's kind is refused.
  EXPECT_TRUE(update_anchored_entry(objects, AnchoredEntryRef{OverlayKind::Signature, 0}, edited).refusal);
  // Without a selected entry there is nothing to update.
  EXPECT_TRUE(update_anchored_entry(objects, std::nullopt, *fields).refusal);
  AnchorFields blank = *fields;
  blank.text = "  ";
  // Text made only of whitespace counts as missing.
  EXPECT_EQ(update_anchored_entry(objects, AnchoredEntryRef{OverlayKind::CompleteStamp, 0}, blank).refusal->text,
            "请填写定位文字。");
}

TEST(AnchoredEntryEditing, DraggingAFoundSpotMovesItsEntrysOffset) {
  const PageObjects objects = two_entries();
  FoundAnchors found;
  // Two spots of the signature entry, one of the stamp entry.
  found.signatures = {SignaturePlacement{"张三", "/signs/张三.png", "1", 16.0, "center", 0.50, 0.40},
                      SignaturePlacement{"张三", "/signs/张三.png", "2", 16.0, "center", 0.60, 0.30}};
  // Maps each found spot to the index of its anchored entry; both signature spots belong to entry
  // 0.
  found.signature_entries = {0, 0};
  found.stamps = {NormalStampPlacement{"3", 30.0, "center", 0.2, 0.2}};
  found.stamp_entries = {0};
  const PageGeometry a4{595.2756, 841.8898};  // 210 × 297 mm

  // The second spot 10 % of the width to the right and 10 % of the height down.
  const std::optional<PageObjectsChange> change =
      drag_found_spot(objects, found, {OverlayKind::Signature, 1}, {0.70, 0.20}, a4);
  ASSERT_TRUE(change);
  PageObjects expected = objects;
  expected.anchored_signatures[0].anchor.offset_x_mm = 12.0 + 21.0;
  expected.anchored_signatures[0].anchor.offset_y_mm = 0.0 - 29.7;
  EXPECT_EQ(change->objects, expected);

  const std::optional<PageObjectsChange> stamp = drag_found_spot(objects, found, {OverlayKind::CompleteStamp, 0},
                                                                 {0.2, 0.2}, a4);
  ASSERT_TRUE(stamp);
  // Dropping the stamp spot on its own position still yields a change, but one equal to the
  // original objects.
  EXPECT_EQ(stamp->objects, objects) << "dropped where it was";
  // There is no stamp spot at index 1, so there is no change.
  EXPECT_FALSE(drag_found_spot(objects, found, {OverlayKind::CompleteStamp, 1}, {0.5, 0.5}, a4));
}

TEST(FindAnchorSpots, EachSpotKnowsItsEntryAndPagesAreReadOncePerDocument) {
  const ot::TempDir dir;
  const fs::path pdf = dir.path() / "contract.pdf";
  // Three pages of text, with the signing line added to the second and third (indexes 1 and 2).
  ot::PdfSpec spec = ot::text_document(3);
  spec.pages[1].content += ot::text_line(330, 180, 11, SIGNING_LINE);
  spec.pages[2].content += ot::text_line(330, 180, 11, SIGNING_LINE);
  ot::write_pdf(spec, pdf);

  jobs::JobFormState state;
  state.input = pdf.string();
  state.preview_page_count = 3;
  state.preview_effective_page_count = 3;
  // The stamp uses "last", so only page 3 matches. 张三 uses "all" and gets two spots, 李四 uses
  // "first" and gets one, which gives three signatures with entries 0, 0, 1.
  state.anchored_stamps = {{NormalStampPlacement{"", 20.0, "center", {}, {}}, {SIGNING_LINE, "last", 0.0, 0.0, false}}};
  state.anchored_signatures = {
      {SignaturePlacement{"张三", "/signs/张三.png", "", 16.0, "center", {}, {}}, {SIGNING_LINE, "all", 0.0, 0.0, false}},
      {SignaturePlacement{"李四", "/signs/李四.png", "", 16.0, "center", {}, {}}, {SIGNING_LINE, "first", 0.0, 0.0, false}}};

  // The caller's text is passed in and filled by the search, so its pages_read count shows how
  // many pages were read.
  DocumentText text;
  const FoundAnchors found = find_anchor_spots(state, pdf, &text);
  ASSERT_FALSE(found.problem) << *found.problem;
  ASSERT_EQ(found.stamps.size(), 1u);
  EXPECT_EQ(found.stamps[0].page_range, "3");
  EXPECT_EQ(found.stamp_entries, std::vector<std::size_t>{0});
  ASSERT_EQ(found.signatures.size(), 3u);
  EXPECT_EQ(found.signature_entries, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(found.signatures[2].signer_name, "李四");
  const int read = text.pages_read();
  EXPECT_GT(read, 0) << "the pages went into the caller's text";
  // Three pages are read at most once each.
  EXPECT_LE(read, 3);

  // Another search on the same document reads no page again.
  state.anchored_stamps[0].anchor.offset_x_mm = 10.0;
  EXPECT_FALSE(find_anchor_spots(state, pdf, &text).problem);
  EXPECT_EQ(text.pages_read(), read);

  // A text the document lacks is the problem, with nothing found.
  state.anchored_signatures[1].anchor.text = "甲方（盖章）";
  const FoundAnchors missing = find_anchor_spots(state, pdf, &text);
  // The problem quotes the missing text, and nothing is returned even for the entries whose text
  // still matches.
  EXPECT_EQ(missing.problem, "文档中找不到定位文字：“甲方（盖章）”。");
  EXPECT_TRUE(missing.stamps.empty());
  EXPECT_TRUE(missing.signature_entries.empty());
}

}  // namespace
}  // namespace pdf_stamp::window_model
