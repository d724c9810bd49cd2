// Placements that follow text: documents with Chinese text written here
// (a CID font whose ToUnicode map gives the characters), on plain, cropped
// and rotated pages; where the seal lands is checked by rendering the
// stamped output.

#include "pdf_stamp/core/text_anchors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"
#include "support/text_pdf.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

// Runs of 12 pt glyphs 12 pt apart, baselines in user space.
using Run = ot::TextRun;
using PageLayout = ot::TextPage;

// Each run's characters take 12 point cells starting at its x, which is what the expected end
// points below are built on.
void write_document(const fs::path& path, const std::vector<PageLayout>& pages) { ot::write_text_pdf(path, pages); }

// The centre of the red ink of a rendered page, in visible-box points (y up).
std::optional<PointPt> red_centre(const fs::path& pdf, int page) {
  const PdfiumDocument document(pdf, "");
  // Pixels are read as points times SCALE. The mean of the red pixel centres is divided back by
  // SCALE and y is flipped with the page height. For example, a mean of (344.5, 675.5) on an 842
  // point page gives (172.25, 842 - 337.75 = 504.25).
  constexpr double SCALE = 2.0;
  RgbRaster raster;
  document.render(page, SCALE, raster);
  double sum_x = 0;
  double sum_y = 0;
  long count = 0;
  for (int y = 0; y < raster.height; ++y)
    for (int x = 0; x < raster.width; ++x) {
      // Rows lie stride bytes apart and pixels are three bytes wide, tested as red, green, blue.
      const std::uint8_t* p = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride + x * 3;
      if (p[0] > 150 && p[1] < 100 && p[2] < 100) {
        sum_x += x + 0.5;
        sum_y += y + 0.5;
        ++count;
      }
    }
  // No red pixel at all means no seal on that page.
  if (count == 0) return std::nullopt;
  return PointPt{sum_x / count / SCALE, document.page_height_pt(page) - sum_y / count / SCALE};
}

// One anchored-stamp scenario; occurrence is passed on as given: "first", "last" or "all".
struct AnchorCase {
  const char* name;
  std::vector<PageLayout> pages;
  const char* anchor_text;
  std::string occurrence;
  std::vector<int> expected_pages;  // zero-based, one per stamp
  PointPt expected_end;             // of the last stamp, visible-box points
};

// Only the runs are set; all other layout fields keep their defaults.
PageLayout a4_page(std::vector<Run> runs) {
  PageLayout layout;
  layout.runs = std::move(runs);
  return layout;
}

class AnchorPlacement : public testing::TestWithParam<AnchorCase> {};

// A 10 mm seal in fixed-mm mode is tied to the anchor text. Each placement must name one page as a
// one-based range, and the rendered seal centre must fall near the text's end. In OneRun the
// anchor follows seven 12 point cells, so it runs from 184 to 256 and the centre is expected at
// (256, 504).
TEST_P(AnchorPlacement, TheSealLandsAtTheEndOfTheText) {
  const AnchorCase& c = GetParam();
  const ot::TempDir dir;
  write_document(dir / "in.pdf", c.pages);
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(100, 100));

  StampOptions options;
  options.input_pdf = dir / "in.pdf";
  options.output_pdf = dir / "out.pdf";
  options.stamp_image = dir / "seal.png";
  options.normal_enabled = true;
  options.seam_enabled = false;
  options.size_mode = size_mode::FIXED_MM;
  AnchoredStamp anchored;
  anchored.placement.width_value = 10.0;
  anchored.anchor.text = c.anchor_text;
  anchored.anchor.occurrence = c.occurrence;
  // The third argument is the list of anchored signatures, empty here.
  const StampOptions resolved = resolve_text_anchors(options, {anchored}, {});

  // One placement per matched occurrence, in page order.
  ASSERT_EQ(resolved.normal_placements.size(), c.expected_pages.size());
  for (std::size_t i = 0; i < c.expected_pages.size(); ++i)
    EXPECT_EQ(resolved.normal_placements[i].page_range, std::to_string(c.expected_pages[i] + 1));

  stamp_pdf(resolved);
  const auto centre = red_centre(dir / "out.pdf", c.expected_pages.back());
  ASSERT_TRUE(centre) << "no seal on the page";
  // Crop and turn move the end point (172, 504) of a run at 100. A crop starting at (50, 100)
  // gives (122, 404). A quarter turn gives (504, 595 - 172 = 423). A half turn inside that crop
  // gives (545 - 172, 742 - 504) = (373, 238).
  EXPECT_NEAR(centre->x, c.expected_end.x, 5.0);
  EXPECT_NEAR(centre->y, c.expected_end.y, 7.0);
  // Pages without the text get nothing.
  for (int page = 0; page < static_cast<int>(c.pages.size()); ++page) {
    if (std::find(c.expected_pages.begin(), c.expected_pages.end(), page) == c.expected_pages.end()) {
      EXPECT_FALSE(red_centre(dir / "out.pdf", page)) << "page " << page + 1;
    }
  }
}

// Text at (100, 500): six 12 pt characters end at x = 172, the middle of
// the line about 4 pt above the baseline.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorPlacement,
    testing::Values(
        AnchorCase{"OneRun", {a4_page({{100, 500, "甲方（盖章）：乙方（盖章）"}})}, "乙方（盖章）", "first", {0},
                   {256, 504}},
        AnchorCase{"SplitRunsHalfWidthBrackets",
                   {a4_page({{100, 500, "乙方("}, {136, 500, "盖 章)"}})},
                   // The half-width ")" is inked in the left part of its 12 pt cell.
                   "乙方（盖章）", "first", {0}, {176, 504}},
        AnchorCase{"AcrossTwoLines", {a4_page({{400, 520, "乙方（盖"}, {100, 500, "章）"}})}, "乙方（盖章）",
                   "first", {0}, {124, 504}},
        AnchorCase{"CroppedPage",
                   {PageLayout{{0, 0, 595, 842}, std::array<double, 4>{50, 100, 545, 742}, 0, {{100, 500, "乙方（盖章）"}}}},
                   "乙方（盖章）", "first", {0}, {122, 404}},
        AnchorCase{"RotatedQuarterTurn", {PageLayout{{0, 0, 595, 842}, std::nullopt, 90, {{100, 500, "乙方（盖章）"}}}},
                   "乙方（盖章）", "first", {0}, {504, 423}},
        AnchorCase{"RotatedHalfTurnAndCropped",
                   {PageLayout{{0, 0, 595, 842}, std::array<double, 4>{50, 100, 545, 742}, 180, {{100, 500, "乙方（盖章）"}}}},
                   "乙方（盖章）", "first", {0}, {373, 238}},
        AnchorCase{"LastOccurrenceOnALaterPage",
                   {a4_page({{100, 500, "盖章处"}}), a4_page({{80, 600, "正文"}}),
                    a4_page({{300, 200, "盖章处"}})},
                   "盖章处", "last", {2}, {336, 204}},
        // Some office software writes "乙方" with the Kangxi radicals ⼄ and ⽅.
        AnchorCase{"KangxiRadicalsInTheTextLayer", {a4_page({{100, 500, "\u2f04\u2f45（盖章）"}})}, "乙方（盖章）",
                   "first", {0}, {172, 504}},
        // The half-width ")" in the cell from 160 to 172 is inked in its left part.
        AnchorCase{"KangxiRadicalsTyped", {a4_page({{100, 500, "乙方(盖章)"}})}, "\u2f04\u2f45（盖章）", "first",
                   {0}, {164, 504}},
        AnchorCase{"EveryOccurrence",
                   {a4_page({{100, 500, "盖章处"}}), a4_page({{300, 200, "盖章处"}})}, "盖 章 处", "all",
                   {0, 1}, {336, 204}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextAnchors, MissingTextFailsByNameUnlessItMaySkip) {
  const ot::TempDir dir;
  write_document(dir / "in.pdf", {a4_page({{100, 500, "甲方（盖章）"}})});
  StampOptions options;
  options.input_pdf = dir / "in.pdf";
  options.output_pdf = dir / "out.pdf";
  AnchoredStamp anchored;
  anchored.placement.width_value = 10.0;
  anchored.anchor.text = "乙方（盖章）";
  try {
    resolve_text_anchors(options, {anchored}, {});
    ADD_FAILURE() << "no error";
  } catch (const StampError& error) {
    // The message quotes the anchor text exactly as given.
    EXPECT_STREQ(error.what(), "文档中找不到定位文字：“乙方（盖章）”。");
  }

  anchored.anchor.skip_if_missing = true;
  // With skip_if_missing a missing anchor yields no placement instead of an error.
  const StampOptions resolved = resolve_text_anchors(options, {anchored}, {});
  EXPECT_TRUE(resolved.normal_placements.empty());
  EXPECT_EQ(resolved.normal_enabled, false) << "the single-form stamp must not stand in for it";
}

TEST(TextAnchors, OnlyPagesThatRemainAreSearched) {
  const ot::TempDir dir;
  write_document(dir / "in.pdf", {a4_page({{100, 500, "正文"}}), a4_page({{100, 500, "盖章处"}})});
  StampOptions options;
  options.input_pdf = dir / "in.pdf";
  options.output_pdf = dir / "out.pdf";
  // Only the first page remains, so the anchor on the second is out of reach and resolution fails.
  // After reset both pages are searched and the signature lands on page "2" with its signer name
  // carried over.
  options.output_page_count = 1;
  AnchoredSignature anchored;
  anchored.placement.signer_name = "张三";
  anchored.placement.image_path = dir / "sign.png";
  anchored.placement.width_value = 10.0;
  anchored.anchor.text = "盖章处";
  EXPECT_THROW(resolve_text_anchors(options, {}, {anchored}), StampError);
  options.output_page_count.reset();
  const StampOptions resolved = resolve_text_anchors(options, {}, {anchored});
  ASSERT_EQ(resolved.signature_placements.size(), 1u);
  EXPECT_EQ(resolved.signature_placements[0].page_range, "2");
  EXPECT_EQ(resolved.signature_placements[0].signer_name, "张三");
}

// The README's own example: the sample contract's text layer spells "乙方"
// with Kangxi radicals.
TEST(TextAnchors, TheSampleContractHasItsSigningPlace) {
  // ORVANE_SOURCE_DIR comes from the build; the sample contract is read from the source tree.
  const fs::path sample = fs::path(ORVANE_SOURCE_DIR) / "samples" / "contract.pdf";
  const PdfiumDocument document(sample, "");
  const std::vector<PageFrame> frames = read_page_frames(sample, "");
  // The search covers every page of the document.
  const std::vector<TextMatch> matches = find_text(document, frames, "乙方（盖章）", document.page_count());
  ASSERT_FALSE(matches.empty());
  // A real match must carry a box with some width.
  EXPECT_GT(matches[0].box.width, 0.0);
}

// Five pages, the text on some of them: how many pages a search reads, and
// that the first and last occurrence are those of the whole list.
struct ReadCase {
  const char* name;
  std::vector<int> pages_with_text;  // zero-based, of five
  std::string occurrence;
  std::vector<int> found_pages;
  int pages_read;
};

class AnchorSearchReads : public testing::TestWithParam<ReadCase> {};

TEST_P(AnchorSearchReads, OnlyThePagesItNeeds) {
  const ReadCase& c = GetParam();
  const ot::TempDir dir;
  // Five pages with body text; the anchor is added at (100, 500) only on the listed pages.
  std::vector<PageLayout> pages(5, a4_page({{80, 700, "正文"}}));
  for (int page : c.pages_with_text) pages[page].runs.push_back({100, 500, "乙方（盖章）"});
  write_document(dir / "in.pdf", pages);
  const PdfiumDocument document(dir / "in.pdf", "");
  const std::vector<PageFrame> frames = read_page_frames(dir / "in.pdf", "");

  DocumentText text;
  // Binds the page store to this file, so pages_read counts the pages the search actually read.
  text.use_for(dir / "in.pdf");
  // With text on pages 1 and 3: "first" reads pages 0 and 1 and stops, giving 2; "last" reads 4
  // then 3, also 2; "all", and a search that finds nothing, read all 5.
  const std::vector<TextMatch> found = find_text(document, frames, "乙方（盖章）", 5, c.occurrence, {}, &text);
  std::vector<int> found_pages;
  for (const TextMatch& match : found) found_pages.push_back(match.page_index);
  EXPECT_EQ(found_pages, c.found_pages);
  EXPECT_EQ(text.pages_read(), c.pages_read);

  const std::vector<TextMatch> every = find_text(document, frames, "乙方（盖章）", 5);
  // The single occurrence must be the first or the last entry of the list found with no occurrence
  // argument.
  if (!found.empty()) EXPECT_EQ(found.front(), c.occurrence == "last" ? every.back() : every.front());
}

INSTANTIATE_TEST_SUITE_P(Cases, AnchorSearchReads,
                         testing::Values(ReadCase{"FirstStopsAtItsPage", {1, 3}, "first", {1}, 2},
                                         ReadCase{"LastReadsFromTheEnd", {1, 3}, "last", {3}, 2},
                                         ReadCase{"AllReadsEveryPage", {1, 3}, "all", {1, 3}, 5},
                                         ReadCase{"AbsentReadsEveryPage", {}, "first", {}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextAnchors, KeptPagesServeTheSameFileAndNeverAChangedOne) {
  const ot::TempDir dir;
  const fs::path pdf = dir / "in.pdf";
  write_document(pdf, {a4_page({{80, 600, "正文"}}), a4_page({{100, 500, "乙方（盖章）"}})});
  StampOptions options;
  options.input_pdf = pdf;
  options.output_pdf = dir / "out.pdf";
  AnchoredStamp anchored;
  anchored.placement.width_value = 10.0;
  anchored.anchor.text = "乙方（盖章）";

  // The store keeps read pages between calls on the same file.
  DocumentText text;
  const StampOptions first = resolve_text_anchors(options, {anchored}, {}, {}, &text);
  ASSERT_EQ(first.normal_placements.size(), 1u);
  EXPECT_EQ(first.normal_placements[0].page_range, "2");
  EXPECT_EQ(text.pages_read(), 2);
  // The second resolve on the unchanged file returns equal options and reads no further page.
  EXPECT_EQ(resolve_text_anchors(options, {anchored}, {}, {}, &text), first);
  EXPECT_EQ(text.pages_read(), 2);

  // The same name, other text: the kept pages are forgotten.
  write_document(pdf, {a4_page({{100, 500, "乙方（盖章）"}}), a4_page({{80, 600, "正文"}}), a4_page({})});
  // After the same path is rewritten, the kept pages are dropped and the anchor is found on page
  // 1. pages_read falls to 1, so it counts pages kept for the current file, not a running total.
  const StampOptions changed = resolve_text_anchors(options, {anchored}, {}, {}, &text);
  ASSERT_EQ(changed.normal_placements.size(), 1u);
  EXPECT_EQ(changed.normal_placements[0].page_range, "1");
  EXPECT_EQ(text.pages_read(), 1);
}

TEST(TextAnchors, ACancelledSearchStops) {
  const ot::TempDir dir;
  write_document(dir / "in.pdf", {a4_page({{100, 500, "乙方（盖章）"}})});
  StampOptions options;
  options.input_pdf = dir / "in.pdf";
  options.output_pdf = dir / "out.pdf";
  AnchoredSignature anchored;
  anchored.placement.signer_name = "张三";
  anchored.placement.width_value = 10.0;
  anchored.anchor.text = "乙方（盖章）";
  // The flag is already set when the call starts, so resolution throws StampCancelledError rather
  // than returning placements.
  const std::atomic<bool> cancel{true};
  StampControl control;
  control.cancel = &cancel;
  EXPECT_THROW(resolve_text_anchors(options, {}, {anchored}, control), StampCancelledError);
}

TEST(TextAnchors, FoldingMatchesAsAReaderSees) {
  // Kangxi radicals fold to the usual characters, and full-width brackets, colon, letters and
  // digits fold to ASCII. Spaces, U+3000 and line breaks are dropped, while distinct characters
  // stay distinct.
  EXPECT_EQ(fold_for_matching(U"\u2f04\u2f45（盖章）"), U"乙方(盖章)");
  EXPECT_EQ(fold_for_matching(U"乙方（盖章）"), fold_for_matching(U"乙方 (盖章)"));
  EXPECT_EQ(fold_for_matching(U"ＡＢＣ：１２"), U"ABC:12");
  EXPECT_EQ(fold_for_matching(U"盖\u3000章\r\n处"), U"盖章处");
  EXPECT_NE(fold_for_matching(U"甲方"), fold_for_matching(U"乙方"));
}

}  // namespace
}  // namespace pdf_stamp
