/*
 * Checks how find_effective_page_count picks the last page with something in its body, and how
 * _resolve_effective_page_count chooses between a manual page count, that detection and the whole
 * document. Each case writes a small PDF with write_pdf into a TempDir and reads it back through
 * the function under test. Page content is given as raw drawing operators built by the helpers
 * below. The parametrised cases pin the body's edges, how many dark pixels make a page count,
 * where paper colour ends and ink begins, and that annotations and rotation are seen.
 */
#include "pdf_stamp/core/blank_pages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::A4_HEIGHT_PT;
using orvane::testing::A4_WIDTH_PT;
using orvane::testing::body_text;
using orvane::testing::fill_rect;
using orvane::testing::PageSpec;
using orvane::testing::PdfSpec;
using orvane::testing::TempDir;
using orvane::testing::text_line;
using orvane::testing::write_pdf;

// Detection renders A4 at 298 x 421 pixels. A small square centred on one
// raster pixel darkens exactly that pixel, whatever the anti-aliasing.
std::string dark_pixel(int column, int row, double r = 0, double g = 0, double b = 0) {
  // Pixel centres sit at half-pixel offsets: with the 298-pixel width one pixel is A4_WIDTH_PT /
  // 298, about 2 pt, so column 0 centres near 1 pt.
  const double x = (column + 0.5) * A4_WIDTH_PT / 298.0;
  // Raster rows count down from the top while PDF y counts up from the bottom, so the row offset
  // is subtracted from the page height and row 0 lands just under the top edge.
  const double y = A4_HEIGHT_PT - (row + 0.5) * A4_HEIGHT_PT / 421.0;
  return fill_rect(x - 0.6, y - 0.6, 1.2, 1.2, r, g, b);
}

// `count` separate dark pixels spread over the body (columns 21..276, rows
// 63..369), including its first and last column and row.
std::string dark_pixels(int count) {
  // The first four pixels sit on the body's four corners, so the body's first and last columns and
  // rows are each proven to count.
  const std::vector<std::pair<int, int>> corners{{21, 63}, {276, 63}, {21, 369}, {276, 369}};
  std::string content;
  for (int i = 0; i < count; ++i) {
    if (i < static_cast<int>(corners.size())) {
      content += dark_pixel(corners[i].first, corners[i].second);
    } else {
      // Later pixels walk diagonally inside the body: the twelfth (i = 11) lands at column 139,
      // row 221, and none repeats a corner or an earlier pixel.
      content += dark_pixel(40 + 9 * i, 100 + 11 * i);
    }
  }
  return content;
}

PageSpec page_with(const std::string& content) {
  PageSpec page;
  page.content = content;
  return page;
}

std::string body_rect(double r, double g, double b) {
  return fill_rect(150, 300, 200, 200, r, g, b);
}

// One parametrised case: the pages to write, in order, and the 1-based number of the last page
// expected to count.
struct DetectionCase {
  std::string name;
  std::vector<PageSpec> pages;
  int expected;
};

// Lets gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const DetectionCase& c, std::ostream* out) { *out << c.name; }

class Detection : public testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, FindsLastPageWithContentInItsBody) {
  TempDir dir;
  PdfSpec spec;
  spec.pages = GetParam().pages;
  write_pdf(spec, dir / "input.pdf");
  EXPECT_EQ(find_effective_page_count(dir / "input.pdf"), GetParam().expected);
}

const PageSpec TEXT = page_with(body_text());
const PageSpec EMPTY = page_with("");

// Trailing empty pages are dropped but an empty page inside the document is kept, and an all-empty
// document still yields 1. Text only in the header or footer margin is ignored. 11 dark body
// pixels are too few while 12 count, and 12 pixels one step outside columns 21..276 and rows
// 63..369 count for nothing. A pale colour is paper while pure yellow is ink.
INSTANTIATE_TEST_SUITE_P(
    Pages, Detection,
    testing::Values(
        DetectionCase{"TwoTrailingEmptyPages", {TEXT, TEXT, TEXT, EMPTY, EMPTY}, 3},
        DetectionCase{"NoEmptyPage", {TEXT, TEXT, TEXT, TEXT, TEXT}, 5},
        DetectionCase{"EmptyThroughout", {EMPTY, EMPTY, EMPTY}, 1},
        DetectionCase{"SingleEmptyPage", {EMPTY}, 1},
        DetectionCase{"EmptyPageInTheMiddleKept", {TEXT, EMPTY, TEXT, EMPTY}, 3},
        DetectionCase{"FooterPageNumberOnly",
                      {TEXT, page_with(text_line(A4_WIDTH_PT / 2 - 10, 30, 10, "2"))},
                      1},
        DetectionCase{"HeaderLineOnly",
                      {TEXT, page_with(text_line(60, A4_HEIGHT_PT - 60, 12,
                                                 "ACME Trading Co. - Confidential"))},
                      1},
        DetectionCase{"ElevenDarkPixels", {TEXT, page_with(dark_pixels(11))}, 1},
        DetectionCase{"TwelveDarkPixels", {TEXT, page_with(dark_pixels(12))}, 2},
        DetectionCase{"TwelvePixelsJustOutsideBody",
                      {TEXT, page_with(dark_pixel(20, 200) + dark_pixel(277, 200) +
                                       dark_pixel(100, 62) + dark_pixel(100, 370) +
                                       dark_pixel(20, 100) + dark_pixel(277, 100) +
                                       dark_pixel(150, 62) + dark_pixel(150, 370) +
                                       dark_pixel(20, 300) + dark_pixel(277, 300) +
                                       dark_pixel(200, 62) + dark_pixel(200, 370))},
                      1},
        DetectionCase{"PaleYellowIsPaper", {TEXT, page_with(body_rect(1, 1, 200 / 255.0))}, 1},
        DetectionCase{"PureYellowIsContent", {TEXT, page_with(body_rect(1, 1, 0))}, 2},
        // Grey 244.886 rounds to 245: paper.
        DetectionCase{"NearestGreyValueDecides",
                      {TEXT, page_with(body_rect(245 / 255.0, 245 / 255.0, 244 / 255.0))},
                      1},
        DetectionCase{"AnnotationAppearanceOnly",
                      {TEXT,
                       [] {
                         // The page has no content stream drawing at all; only an annotation's
                         // appearance draws the square, and the page still counts.
                         PageSpec page;
                         page.annotation_appearance = fill_rect(0, 0, 200, 200);
                         return page;
                       }()},
                      2},
        DetectionCase{"RotatedLandscapeContent",
                      {TEXT,
                       [] {
                         // With /Rotate 90 the square sits in rotated page space; the page must
                         // still be seen as holding content.
                         PageSpec page = page_with(fill_rect(300, 250, 100, 100));
                         page.rotate = 90;
                         return page;
                       }()},
                      2}),
    [](const testing::TestParamInfo<DetectionCase>& info) { return info.param.name; });

TEST(Detection, LargerPagesNeedMoreDarkPixels) {
  // A3 at half scale: 421 x 595 pixels, body 363 x 435, minimum 24 pixels.
  TempDir dir;
  const double w = 841.89, h = 1190.55;
  // Same centring as dark_pixel but for the A3 raster; the 24th pixel (i = 23) sits at column 290,
  // row 315, still inside the body.
  auto pixels = [&](int count) {
    std::string content;
    for (int i = 0; i < count; ++i) {
      const int column = 60 + 10 * i, row = 200 + 5 * i;
      const double x = (column + 0.5) * w / 421.0;
      const double y = h - (row + 0.5) * h / 595.0;
      content += fill_rect(x - 0.6, y - 0.6, 1.2, 1.2);
    }
    return content;
  };
  // 23 pixels leave the last page blank and 24 make it count, so the threshold grows with the
  // body's size instead of staying at the A4 figure of 12.
  for (const auto& [count, expected] : std::vector<std::pair<int, int>>{{23, 1}, {24, 2}}) {
    SCOPED_TRACE(count);
    PdfSpec spec;
    PageSpec first = page_with(body_text());
    PageSpec last = page_with(pixels(count));
    last.width = first.width = w;
    last.height = first.height = h;
    spec.pages = {first, last};
    write_pdf(spec, dir / "a3.pdf");
    EXPECT_EQ(find_effective_page_count(dir / "a3.pdf"), expected);
  }
}

TEST(Detection, OpensEncryptedDocumentsWithTheirPassword) {
  TempDir dir;
  PdfSpec spec;
  spec.pages = {TEXT, TEXT, EMPTY};
  spec.user_password = "user";
  spec.owner_password = "owner";
  write_pdf(spec, dir / "locked.pdf");

  // Either password opens the document, and the one trailing empty page is still dropped.
  EXPECT_EQ(find_effective_page_count(dir / "locked.pdf", "user"), 2);
  EXPECT_EQ(find_effective_page_count(dir / "locked.pdf", "owner"), 2);
  // An empty password and a wrong one are refused with different messages: the first asks for the
  // opening password, the second says it is incorrect.
  for (const std::string password : {"", "wrong"}) {
    SCOPED_TRACE(password);
    try {
      find_effective_page_count(dir / "locked.pdf", password);
      ADD_FAILURE() << "no error";
    } catch (const StampError& error) {
      EXPECT_EQ(std::string(error.what()), password.empty()
                                               ? "无法判断末尾空白页：PDF 已加密，请在“PDF 密码”中填写打开密码。"
                                               : "无法判断末尾空白页：PDF 密码不正确");
    }
  }
}

// What a viewer shows counts, form fields included: a last page holding only
// two filled fields is not blank, also in a folder whose name is not UTF-8
// and behind the older encryptions with a password beyond ASCII.
TEST(Detection, APageHoldingOnlyFilledFormFieldsHasContent) {
  TempDir dir;
  std::filesystem::path folder = dir.path();
#ifndef _WIN32
  folder /= std::string("\xff\xfe-Ordner");
  std::filesystem::create_directory(folder);
#endif
  PdfSpec spec;
  spec.pages = {TEXT, EMPTY};
  // Index 1 is the second page, the EMPTY one, which now holds two filled form fields; without
  // them detection would return 1.
  spec.filled_fields_page = 1;
  write_pdf(spec, folder / "form.pdf");
  EXPECT_EQ(find_effective_page_count(folder / "form.pdf"), 2);

  spec.user_password = "\xfcsr";  // "üsr" as the format keeps it
  spec.owner_password = "\xfcsr";
  // The file keeps the password as the single byte above, while the caller passes UTF-8 text, and
  // detection still opens the file.
  spec.encryption = PdfSpec::Encryption::aes128_r4;
  write_pdf(spec, folder / "locked-form.pdf");
  EXPECT_EQ(find_effective_page_count(folder / "locked-form.pdf", "üsr"), 2);
}

TEST(Detection, RefusesDocumentWithoutPages) {
  TempDir dir;
  // PdfSpec{} has no pages; the function refuses with its own message instead of returning a
  // count.
  write_pdf(PdfSpec{}, dir / "empty.pdf");
  try {
    find_effective_page_count(dir / "empty.pdf");
    ADD_FAILURE() << "no error";
  } catch (const StampError& error) {
    EXPECT_EQ(std::string(error.what()), "PDF 没有可处理的页面。");
  }
}

TEST(Detection, RefusesUnreadableInput) {
  TempDir dir;
  orvane::testing::write_file(dir / "broken.pdf", "not a pdf at all");
  for (const auto& path : {dir / "broken.pdf", dir / "missing.pdf"}) {
    SCOPED_TRACE(path.string());
    try {
      find_effective_page_count(path);
      ADD_FAILURE() << "no error";
    } catch (const StampError& error) {
      // Broken and missing files share the prefix and must add some detail after it; the detail's
      // exact text is left open.
      EXPECT_TRUE(std::string(error.what()).starts_with("无法判断末尾空白页："));
      EXPECT_GT(std::string(error.what()).size(), std::string("无法判断末尾空白页：").size());
    }
  }
}

TEST(ResolveEffectivePageCount, FollowsManualThenDetectionThenAllPages) {
  TempDir dir;
  PdfSpec spec;
  spec.pages = {TEXT, TEXT, TEXT, EMPTY, EMPTY};
  write_pdf(spec, dir / "input.pdf");

  StampOptions options;
  options.input_pdf = dir / "input.pdf";
  // With neither a manual count nor skip_trailing_blank_pages, the total passed in (5) comes back
  // unchanged.
  EXPECT_EQ(_resolve_effective_page_count(options, 5), 5);
  options.skip_trailing_blank_pages = true;
  EXPECT_EQ(_resolve_effective_page_count(options, 5), 3);
  options.output_page_count = 4;
  // A manual count wins even though detection alone gave 3.
  EXPECT_EQ(_resolve_effective_page_count(options, 5), 4);

  // A manual number renders nothing: an input that cannot be opened is not
  // even looked at.
  options.input_pdf = dir / "missing.pdf";
  // Counts inside 1..5 come back as given although input_pdf now names a missing file that would
  // throw if opened.
  for (int manual : {1, 3, 5}) {
    options.output_page_count = manual;
    EXPECT_EQ(_resolve_effective_page_count(options, 5), manual);
  }
  options.output_page_count.reset();
  // Without the manual count, detection has to open the missing file and fails.
  EXPECT_THROW(_resolve_effective_page_count(options, 5), StampError);
}

TEST(ResolveEffectivePageCount, RefusesManualPageOutsideTheDocument) {
  StampOptions options;
  options.input_pdf = "missing.pdf";
  for (const bool skip : {false, true}) {
    options.skip_trailing_blank_pages = skip;
    // 0, -1 and 6 all lie outside 1..5; the range message comes back whether or not detection is
    // on, so the range check runs before any attempt to open the missing input.
    for (int manual : {0, -1, 6}) {
      SCOPED_TRACE(std::to_string(manual) + (skip ? " with detection" : ""));
      options.output_page_count = manual;
      try {
        _resolve_effective_page_count(options, 5);
        ADD_FAILURE() << "no error";
      } catch (const StampError& error) {
        EXPECT_EQ(std::string(error.what()), "最后有效页必须在 1 到 5 之间。");
      }
    }
  }
}

}  // namespace
}  // namespace pdf_stamp
