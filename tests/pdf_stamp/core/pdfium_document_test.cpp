#include "pdf_stamp/core/pdfium_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::body_text;
using orvane::testing::fill_rect;
using orvane::testing::PageSpec;
using orvane::testing::PdfSpec;
using orvane::testing::text_line;
using orvane::testing::TempDir;
using orvane::testing::write_pdf;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb pixel(const RgbRaster& raster, int x, int y) {
  const std::uint8_t* p = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride + x * 3;
  return {p[0], p[1], p[2]};
}

// This suite builds no QCoreApplication or QGuiApplication: every test here
// also shows the wrapper works in a bare process.

TEST(PdfiumDocument, ReportsDisplayedSizeWithCropBoxAndRotation) {
  TempDir dir;
  PdfSpec spec;
  PageSpec plain;
  plain.width = 200;
  plain.height = 100;
  PageSpec cropped_rotated = plain;
  cropped_rotated.crop_box = std::array<double, 4>{10, 0, 110, 60};
  cropped_rotated.rotate = 90;
  PageSpec inherited = plain;
  spec.pages = {plain, cropped_rotated, inherited};
  write_pdf(spec, dir / "sizes.pdf");

  PdfiumDocument document(dir / "sizes.pdf", "");
  ASSERT_EQ(document.page_count(), 3);
  EXPECT_NEAR(document.page_width_pt(0), 200, 1e-3);
  EXPECT_NEAR(document.page_height_pt(0), 100, 1e-3);
  EXPECT_NEAR(document.page_width_pt(1), 60, 1e-3);
  EXPECT_NEAR(document.page_height_pt(1), 100, 1e-3);
  EXPECT_THROW(document.page_width_pt(3), std::out_of_range);
  EXPECT_THROW(document.page_height_pt(-1), std::out_of_range);
}

TEST(PdfiumDocument, RendersOnWhiteAsDisplayedWithAnnotations) {
  TempDir dir;
  PageSpec page;
  page.width = 200;
  page.height = 100;
  // Opaque red square at the lower-left corner, a diagonal edge (anti-aliased)
  // and a blue annotation appearance.
  page.content = fill_rect(0, 0, 20, 20, 1, 0, 0) + "0 g 100 10 m 180 90 l 180 10 l f\n";
  page.annotation_rect = {40, 60, 60, 80};
  page.annotation_appearance = fill_rect(0, 0, 20, 20, 0, 0, 1);
  PageSpec rotated = page;
  rotated.rotate = 90;
  PdfSpec spec;
  spec.pages = {page, rotated};
  write_pdf(spec, dir / "render.pdf");

  PdfiumDocument document(dir / "render.pdf", "");
  RgbRaster raster;
  document.render(0, 1.0, raster);
  ASSERT_EQ(raster.width, 200);
  ASSERT_EQ(raster.height, 100);
  ASSERT_EQ(raster.stride, 600);
  EXPECT_EQ(pixel(raster, 5, 95), (Rgb{255, 0, 0}));     // rows run from the top
  EXPECT_EQ(pixel(raster, 100, 5), (Rgb{255, 255, 255}));  // paper is white, not black
  EXPECT_EQ(pixel(raster, 50, 30), (Rgb{0, 0, 255}));      // annotation drawn
  EXPECT_EQ(pixel(raster, 170, 50), (Rgb{0, 0, 0}));
  // Partly covered pixels along the diagonal compose to greys between.
  int greys = 0;
  for (int x = 100; x < 180; ++x) {
    for (int y = 10; y < 90; ++y) {
      const Rgb p = pixel(raster, x, y);
      EXPECT_TRUE(p.r == p.g && p.g == p.b);
      greys += (p.r > 0 && p.r < 255) ? 1 : 0;
    }
  }
  EXPECT_GT(greys, 40);

  // The same buffer is reused at a smaller scale; the rotated page is
  // upright portrait: the square lands at the top-left corner.
  const std::uint8_t* buffer = raster.pixels.data();
  document.render(1, 0.5, raster);
  ASSERT_EQ(raster.width, 50);
  ASSERT_EQ(raster.height, 100);
  EXPECT_EQ(raster.pixels.data(), buffer);
  EXPECT_EQ(pixel(raster, 2, 2), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(raster, 47, 97), (Rgb{255, 255, 255}));
}

TEST(PdfiumDocument, RendersOnlyTheCropBox) {
  TempDir dir;
  PageSpec page;
  page.width = 300;
  page.height = 400;
  page.crop_box = std::array<double, 4>{50, 40, 250, 340};
  page.content = fill_rect(0, 0, 300, 40, 1, 0, 0) + fill_rect(50, 40, 20, 20);
  PdfSpec spec;
  spec.pages = {page};
  write_pdf(spec, dir / "crop.pdf");

  PdfiumDocument document(dir / "crop.pdf", "");
  RgbRaster raster;
  document.render(0, 1.0, raster);
  ASSERT_EQ(raster.width, 200);
  ASSERT_EQ(raster.height, 300);
  // The crop box's lower-left corner is the raster's bottom-left; the red band
  // below the crop box is cut off.
  EXPECT_EQ(pixel(raster, 5, 295), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(raster, 25, 275), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(raster, 100, 299), (Rgb{255, 255, 255}));
}

TEST(PdfiumDocument, RefusesWrongPasswordAndUnreadableFiles) {
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(1);
  spec.user_password = "user";
  spec.owner_password = "owner";
  write_pdf(spec, dir / "locked.pdf");
  orvane::testing::write_file(dir / "broken.pdf", "%PDF-1.4\nthis is not a PDF\n");

  EXPECT_NO_THROW(PdfiumDocument(dir / "locked.pdf", "user"));
  EXPECT_NO_THROW(PdfiumDocument(dir / "locked.pdf", "owner"));
  for (const auto& [path, password] :
       std::vector<std::pair<std::filesystem::path, std::string>>{
           {dir / "locked.pdf", ""}, {dir / "locked.pdf", "wrong"},
           {dir / "missing.pdf", ""}, {dir / "broken.pdf", ""}}) {
    SCOPED_TRACE(path.filename().string() + " / '" + password + "'");
    try {
      PdfiumDocument document(path, password);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
      EXPECT_STRNE(error.what(), "");
    }
  }
  try {
    PdfiumDocument document(dir / "locked.pdf", "wrong");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "PDF 密码不正确");
  }
  try {
    PdfiumDocument document(dir / "locked.pdf", "");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "PDF 已加密，请在“PDF 密码”中填写打开密码。");
  }
}

// A password given for a file that opens without one (print-only, like our
// own output) is not held against it; a file cut short is refused with the
// reason in Chinese, qpdf's own text only in brackets.
TEST(PdfiumDocument, OpensAPrintOnlyFileWhateverPasswordIsGivenAndNamesDamage) {
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(2);
  spec.owner_password = "owner";
  write_pdf(spec, dir / "print-only.pdf");
  for (const std::string password : {"", "folder password", "owner"}) {
    SCOPED_TRACE(password);
    std::optional<PdfiumDocument> document;
    ASSERT_NO_THROW(document.emplace(dir / "print-only.pdf", password));
    EXPECT_EQ(document->page_count(), 2);
  }
  PdfSpec plain;
  plain.pages.resize(3);
  write_pdf(plain, dir / "plain.pdf");
  const std::string whole = orvane::testing::read_file(dir / "plain.pdf");
  orvane::testing::write_file(dir / "cut.pdf", whole.substr(0, whole.size() / 3));
  try {
    PdfiumDocument document(dir / "cut.pdf", "");
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("文件不完整或已损坏（", 0), 0u) << error.what();
    EXPECT_EQ(std::string(error.what()).find((dir / "cut.pdf").string()), std::string::npos) << error.what();
  }
}

// Files that the job opens although PDFium itself refuses them; the preview
// must show whatever the job can stamp.
TEST(PdfiumDocument, OpensFilesPdfiumRefusesOnItsOwn) {
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(2);
  spec.pages[1].content = fill_rect(100, 100, 200, 200);
  // AES-256 uses the first 127 bytes of a longer password (here cut inside a
  // character); the user types the whole of it.
  std::string long_password;
  for (int i = 0; i < 70; ++i) long_password += "密";
  spec.user_password = long_password.substr(0, 127);
  spec.owner_password = "owner";
  write_pdf(spec, dir / "long-password.pdf");
  // RC4 with a key /Length of 256 bits, beyond the format's 40..128, which
  // readers take as 128.
  spec.encryption = PdfSpec::Encryption::rc4_r3;
  spec.user_password = "user";
  write_pdf(spec, dir / "key-length.pdf");
  std::string bytes = orvane::testing::read_file(dir / "key-length.pdf");
  const std::size_t handler = bytes.find("/Filter /Standard");
  ASSERT_NE(handler, std::string::npos);
  const std::size_t begin = bytes.rfind(" obj", handler);
  const std::size_t length = bytes.find("/Length 128", begin);
  ASSERT_LT(length, bytes.find("endobj", handler));
  bytes.replace(length, 11, "/Length 256");
  orvane::testing::write_file(dir / "key-length.pdf", bytes);

  for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"long-password.pdf", long_password}, {"key-length.pdf", "user"}}) {
    SCOPED_TRACE(name);
    std::optional<PdfiumDocument> document;
    ASSERT_NO_THROW(document.emplace(dir / name, password));
    ASSERT_EQ(document->page_count(), 2);
    RgbRaster raster;
    document->render(1, 1.0, raster);
    EXPECT_EQ(pixel(raster, 150, raster.height - 150), (Rgb{0, 0, 0})) << "the page's content, decrypted";
    EXPECT_EQ(pixel(raster, 50, 50), (Rgb{255, 255, 255}));
    try {
      PdfiumDocument refused(dir / name, "wrong");
      ADD_FAILURE() << "opened with a wrong password";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "PDF 密码不正确");
    }
  }

  // The first page's cross-reference entry is off: qpdf finds the object by
  // reading the file through, PDFium gives up on the whole document.
  orvane::testing::write_pdf_with_unreadable_page(dir / "first-page.pdf", 3, 0);
  std::optional<PdfiumDocument> document;
  ASSERT_NO_THROW(document.emplace(dir / "first-page.pdf", ""));
  EXPECT_EQ(document->page_count(), 3);
  EXPECT_NEAR(document->page_width_pt(0), orvane::testing::A4_WIDTH_PT, 0.01);
  RgbRaster raster;
  EXPECT_NO_THROW(document->render(0, 0.5, raster));
}

TEST(PdfiumDocument, TwoThreadsRenderTheirOwnDocumentsAtOnce) {
  TempDir dir;
  write_pdf(orvane::testing::text_document(4), dir / "text.pdf");
  std::vector<std::vector<std::uint8_t>> results(2);
  auto work = [&](int slot) {
    for (int round = 0; round < 3; ++round) {
      PdfiumDocument document(dir / "text.pdf", "");
      RgbRaster raster;
      for (int page = 0; page < document.page_count(); ++page) {
        document.render(page, 0.5, raster);
      }
      results[static_cast<std::size_t>(slot)] = raster.pixels;
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  ASSERT_FALSE(results[0].empty());
  EXPECT_EQ(results[0], results[1]);
}

// The window renders the page shown while a worker finds the trailing blank
// pages of the same open document: both must see what they would alone.
TEST(PdfiumDocument, OneDocumentServesTwoThreadsAtOnce) {
  TempDir dir;
  write_pdf(orvane::testing::text_document(6), dir / "text.pdf");
  const PdfiumDocument document(dir / "text.pdf", "");
  const int pages = document.page_count();
  ASSERT_EQ(pages, 6);

  std::vector<std::vector<std::uint8_t>> alone(static_cast<std::size_t>(pages));
  std::vector<std::u16string> texts(static_cast<std::size_t>(pages));
  for (int page = 0; page < pages; ++page) {
    RgbRaster raster;
    document.render(page, 0.4, raster);
    alone[static_cast<std::size_t>(page)] = raster.pixels;
    texts[static_cast<std::size_t>(page)] = document.page_text(page);
  }

  // One thread renders every page again and again; the other reads sizes,
  // text and renders at another scale, as detection does.
  std::vector<std::vector<std::uint8_t>> rendered(alone.size());
  std::vector<std::u16string> read(texts.size());
  std::thread renderer([&] {
    RgbRaster raster;
    for (int round = 0; round < 4; ++round)
      for (int page = 0; page < pages; ++page) {
        document.render(page, 0.4, raster);
        rendered[static_cast<std::size_t>(page)] = raster.pixels;
      }
  });
  bool sizes_agree = true;
  RgbRaster small;
  for (int round = 0; round < 4; ++round)
    for (int page = 0; page < pages; ++page) {
      sizes_agree = sizes_agree && document.page_width_pt(page) > 0 && document.page_height_pt(page) > 0;
      read[static_cast<std::size_t>(page)] = document.page_text(page);
      document.render(page, 0.1, small);
    }
  renderer.join();
  EXPECT_TRUE(sizes_agree);
  EXPECT_EQ(rendered, alone);
  EXPECT_EQ(read, texts);
  EXPECT_FALSE(texts.back().empty());
}

// Bands of a page are the rows of the whole page, wherever the cuts fall:
// through text, across the edge of a filled shape, on a page whose size is
// not a whole number of points (A4), rotated, cropped, with an annotation.
struct BandCase {
  const char* name;
  int page;
  double scale_px_per_pt;
  int band_rows;
};

class RenderBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(RenderBandTest, BandsAreTheRowsOfTheWholePage) {
  const BandCase& c = GetParam();
  TempDir dir;
  PdfSpec spec;
  PageSpec text;
  text.content = body_text(30) + fill_rect(100, 200, 300, 333.3, 0.9, 0.2, 0.1) +
                 text_line(60, 780, 30, "Banded");
  PageSpec rotated;
  rotated.rotate = 90;
  rotated.content = fill_rect(0, 0, 200, 100, 0, 0, 1) + text_line(100, 400, 24, "Rotated");
  PageSpec cropped;
  cropped.width = 300.5;
  cropped.height = 400.7;
  cropped.crop_box = std::array<double, 4>{50, 40, 250.3, 340.9};
  cropped.content = fill_rect(50, 40, 60, 60) + text_line(120, 200, 14, "Cropped");
  cropped.annotation_appearance = fill_rect(0, 0, 50, 50, 0, 0.6, 0);
  cropped.annotation_rect = {150, 250, 200, 300};
  spec.pages = {text, rotated, cropped};
  write_pdf(spec, dir / "bands.pdf");

  PdfiumDocument document(dir / "bands.pdf", "");
  RgbRaster whole;
  document.render(c.page, c.scale_px_per_pt, whole);
  const PdfiumDocument::RasterSize size = document.raster_size(c.page, c.scale_px_per_pt);
  ASSERT_EQ(size.width, whole.width);
  ASSERT_EQ(size.height, whole.height);

  // The band's matrix is composed in floating point, so now and then a
  // glyph's anti-aliased edge lies a fraction of a pixel apart, and a filled
  // rectangle that PDFium snaps to whole pixels may take the neighbouring
  // row when its two edges tie (one row, on the cropped page at scale 1).
  // A band drawn a row off, or from the wrong part of the page, moves every
  // edge in it: its text rows differ by far more than that.
  std::vector<std::uint8_t> rows;
  const std::size_t stride = static_cast<std::size_t>(whole.stride);
  int differing_rows = 0;
  double total = 0.0;
  for (int first = 0; first < size.height; first += c.band_rows) {
    const int count = std::min(c.band_rows, size.height - first);
    const PageBand band = document.render_band(c.page, c.scale_px_per_pt, first, count);
    ASSERT_EQ(band.width(), size.width);
    ASSERT_EQ(band.rows(), count);
    ASSERT_EQ(band.first_row(), first);
    rows.assign(stride * count, 0);
    band.compose_rows(0, count, rows.data(), stride);
    for (int y = 0; y < count; ++y) {
      const std::uint8_t* got = rows.data() + stride * y;
      const std::uint8_t* expected = whole.pixels.data() + stride * (first + y);
      double row_sum = 0.0;
      for (std::size_t i = 0; i < stride; ++i) row_sum += std::abs(int(got[i]) - int(expected[i]));
      if (row_sum / stride > 4.0) ++differing_rows;
      total += row_sum;
    }
  }
  EXPECT_LE(differing_rows, 1) << c.name;
  EXPECT_LT(total / (static_cast<double>(stride) * size.height), 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RenderBandTest,
    ::testing::Values(BandCase{"TextA4At150Dpi", 0, 150.0 / 72, 100},
                      BandCase{"TextA4At300DpiOddBands", 0, 300.0 / 72, 333},
                      BandCase{"RotatedAt200Dpi", 1, 200.0 / 72, 128},
                      BandCase{"CroppedWithAnnotation", 2, 5.0, 77}, BandCase{"OneRowBands", 2, 1.0, 1}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

// Drawn alone, a band needs no raster of the whole page: on this build Qt PDF
// draws parts of pages (were it found wanting, bands would still be right,
// but cut from whole pages, and flattening would lose its memory bound).
TEST(PdfiumDocument, DrawsBandsAloneAndRefusesRowsOutsideThePage) {
  EXPECT_TRUE(PdfiumDocument::renders_bands_alone());
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(1);
  write_pdf(spec, dir / "one.pdf");
  PdfiumDocument document(dir / "one.pdf", "");
  const PdfiumDocument::RasterSize size = document.raster_size(0, 1.0);
  EXPECT_EQ(size.width, 595);   // 595.276 pt
  EXPECT_EQ(size.height, 842);  // 841.89 pt
  EXPECT_THROW(document.render_band(0, 1.0, -1, 10), std::out_of_range);
  EXPECT_THROW(document.render_band(0, 1.0, 0, 0), std::out_of_range);
  EXPECT_THROW(document.render_band(0, 1.0, 840, 3), std::out_of_range);
  EXPECT_THROW(document.render_band(1, 1.0, 0, 1), std::out_of_range);
  const PageBand band = document.render_band(0, 1.0, 840, 2);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.width) * 3 * 2);
  EXPECT_THROW(band.compose_rows(1, 2, rgb.data(), static_cast<std::size_t>(size.width) * 3), std::out_of_range);
}

}  // namespace
}  // namespace pdf_stamp
