// Placements that follow text: documents with Chinese text written here
// (a CID font whose ToUnicode map gives the characters), on plain, cropped
// and rotated pages; where the seal lands is checked by rendering the
// stamped output.

#include "pdf_stamp/core/text_anchors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

// One run of text: its baseline start in user space, 12 pt glyphs 12 pt apart.
struct Run {
  double x;
  double y;
  const char* text;  // UTF-8, characters of the Basic Multilingual Plane
};

struct PageLayout {
  std::array<double, 4> media{0, 0, 595, 842};
  std::optional<std::array<double, 4>> crop;
  int rotate = 0;
  std::vector<Run> runs;
};

std::string to_unicode_cmap() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Every code is its own character: one range per high byte.
  for (int block = 0; block < 256; block += 64) {
    cmap += "64 beginbfrange\n";
    for (int high = block; high < block + 64; ++high) {
      char line[64];
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", high, high, high);
      cmap += line;
    }
    cmap += "endbfrange\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

std::string content_of(const std::vector<Run>& runs) {
  std::string content;
  for (const Run& run : runs) {
    content += "BT /F2 12 Tf " + std::to_string(run.x) + " " + std::to_string(run.y) + " Td <";
    for (char32_t c : text::decode_utf8(run.text)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
      content += hex;
    }
    content += "> Tj ET\n";
  }
  return content;
}

QPDFObjectHandle box(const std::array<double, 4>& b) {
  auto array = QPDFObjectHandle::newArray();
  for (double v : b) array.appendItem(QPDFObjectHandle::newReal(v, 3));
  return array;
}

void write_document(const fs::path& path, const std::vector<PageLayout>& pages) {
  QPDF pdf;
  pdf.emptyPDF();
  auto cid_font = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
  auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H >>");
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({pdf.makeIndirectObject(cid_font)}));
  font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, to_unicode_cmap()));
  const auto font_ref = pdf.makeIndirectObject(font);
  QPDFPageDocumentHelper helper(pdf);
  for (const PageLayout& layout : pages) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
    page.replaceKey("/MediaBox", box(layout.media));
    if (layout.crop) page.replaceKey("/CropBox", box(*layout.crop));
    if (layout.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(layout.rotate));
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F2", font_ref);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content_of(layout.runs)));
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  const std::string file_name = path.string();  // the writer keeps the pointer
  QPDFWriter writer(pdf, file_name.c_str());
  writer.write();
}

// The centre of the red ink of a rendered page, in visible-box points (y up).
std::optional<PointPt> red_centre(const fs::path& pdf, int page) {
  const PdfiumDocument document(pdf, "");
  constexpr double SCALE = 2.0;
  RgbRaster raster;
  document.render(page, SCALE, raster);
  double sum_x = 0;
  double sum_y = 0;
  long count = 0;
  for (int y = 0; y < raster.height; ++y)
    for (int x = 0; x < raster.width; ++x) {
      const std::uint8_t* p = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride + x * 3;
      if (p[0] > 150 && p[1] < 100 && p[2] < 100) {
        sum_x += x + 0.5;
        sum_y += y + 0.5;
        ++count;
      }
    }
  if (count == 0) return std::nullopt;
  return PointPt{sum_x / count / SCALE, document.page_height_pt(page) - sum_y / count / SCALE};
}

struct AnchorCase {
  const char* name;
  std::vector<PageLayout> pages;
  const char* anchor_text;
  std::string occurrence;
  std::vector<int> expected_pages;  // zero-based, one per stamp
  PointPt expected_end;             // of the last stamp, visible-box points
};

PageLayout a4_page(std::vector<Run> runs) {
  PageLayout layout;
  layout.runs = std::move(runs);
  return layout;
}

class AnchorPlacement : public testing::TestWithParam<AnchorCase> {};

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
  const StampOptions resolved = resolve_text_anchors(options, {anchored}, {});

  ASSERT_EQ(resolved.normal_placements.size(), c.expected_pages.size());
  for (std::size_t i = 0; i < c.expected_pages.size(); ++i)
    EXPECT_EQ(resolved.normal_placements[i].page_range, std::to_string(c.expected_pages[i] + 1));

  stamp_pdf(resolved);
  const auto centre = red_centre(dir / "out.pdf", c.expected_pages.back());
  ASSERT_TRUE(centre) << "no seal on the page";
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
    EXPECT_STREQ(error.what(), "文档中找不到定位文字：“乙方（盖章）”。");
  }

  anchored.anchor.skip_if_missing = true;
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

TEST(TextAnchors, FoldingMatchesAsAReaderSees) {
  EXPECT_EQ(fold_for_matching(U"乙方（盖章）"), fold_for_matching(U"乙方 (盖章)"));
  EXPECT_EQ(fold_for_matching(U"ＡＢＣ：１２"), U"ABC:12");
  EXPECT_EQ(fold_for_matching(U"盖\u3000章\r\n处"), U"盖章处");
  EXPECT_NE(fold_for_matching(U"甲方"), fold_for_matching(U"乙方"));
}

}  // namespace
}  // namespace pdf_stamp
