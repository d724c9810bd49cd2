/*
 * Checks the two finishing steps on PDFs written by write_pdf into a TempDir. _rasterize_pdf turns
 * every page into one JPEG on a plain page, dropping text, outlines, forms, links and document
 * information. The tests compare each image with PDFium's rendering of the source page, including
 * very large pages, pages drawn in bands and filled form fields, and check the size limits and
 * failures. _protect_pdf encrypts a document with AES-256 revision 5, an empty user password and
 * print-only permissions while keeping everything else. Most tests also list the folder
 * afterwards, so a leftover temporary file fails them.
 */
#include "pdf_stamp/core/finishing.h"

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::A4_HEIGHT_PT;
using orvane::testing::A4_WIDTH_PT;
using orvane::testing::body_text;
using orvane::testing::fill_rect;
using orvane::testing::list_folder;
using orvane::testing::PageSpec;
using orvane::testing::PdfSpec;
using orvane::testing::TempDir;
using orvane::testing::text_line;
using orvane::testing::write_pdf;

// Returns all of a shell command's standard output, read 4 KB at a time until fread returns 0;
// pclose runs when the unique_ptr goes. A command that cannot be started fails the test and yields
// an empty string.
std::string command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string out;
  std::array<char, 4096> chunk;
  size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) {
    out.append(chunk.data(), got);
  }
  return out;
}

std::string pdf_text(const fs::path& path) {
  // The path is single-quoted for the shell, and stderr is merged into the output, so a blank
  // result means pdftotext printed neither text nor an error.
  return command_output("pdftotext -q -enc UTF-8 '" + path.string() + "' - 2>&1");
}

// True for an empty string or one of whitespace only.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f") == std::string::npos;
}

// A stamped-looking document: body text, a vector mark, a rotated page, a
// cropped page, outlines, a form field, a link and document information.
PdfSpec rich_document() {
  PdfSpec spec;
  PageSpec text;
  text.content = body_text(20) + fill_rect(60, 60, 120, 40, 0.8, 0.1, 0.1) +
                 text_line(A4_WIDTH_PT / 2, 30, 10, "1");
  PageSpec rotated;
  rotated.rotate = 90;
  rotated.content = fill_rect(0, 0, 200, 100, 0, 0, 1) + text_line(100, 400, 24, "Rotated");
  PageSpec cropped;
  cropped.width = 300;
  cropped.height = 400;
  // A 300 x 400 pt page shown only through the crop box from 50,40 to 250,340, with an annotation
  // placed inside that visible area.
  cropped.crop_box = std::array<double, 4>{50, 40, 250, 340};
  cropped.content = fill_rect(50, 40, 60, 60) + text_line(120, 200, 14, "Cropped");
  cropped.annotation_appearance = fill_rect(0, 0, 50, 50, 0, 0.6, 0);
  cropped.annotation_rect = {150, 250, 200, 300};
  spec.pages = {text, rotated, cropped};
  spec.outlines = true;
  spec.named_dests = true;
  spec.link_to_last = true;
  spec.form = true;
  spec.title = "Agreement";
  return spec;
}

std::string raw_stream(QPDFObjectHandle stream) {
  // getRawStreamData leaves the stream's filters in place, so an image's bytes are the JPEG file
  // itself, ready for libvips.
  auto buffer = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Mean absolute difference per channel between a decoded JPEG and a raster.
double mean_difference(const std::string& jpeg, const RgbRaster& raster) {
  ensure_vips_started();
  vips::VImage decoded = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
  EXPECT_EQ(decoded.width(), raster.width);
  EXPECT_EQ(decoded.height(), raster.height);
  EXPECT_EQ(decoded.bands(), 3);
  if (decoded.width() != raster.width || decoded.height() != raster.height ||
      decoded.bands() != 3) {
    // 255 is the largest possible mean difference, so a size or band mismatch fails any threshold
    // the caller sets.
    return 255.0;
  }
  vips::VImage expected = vips::VImage::new_from_memory(
      const_cast<std::uint8_t*>(raster.pixels.data()),
      static_cast<size_t>(raster.stride) * raster.height, raster.width, raster.height, 3,
      VIPS_FORMAT_UCHAR);
  // Casting to signed integers lets the subtraction go negative before abs; avg then averages over
  // every pixel and channel.
  return (decoded.cast(VIPS_FORMAT_INT) - expected.cast(VIPS_FORMAT_INT)).abs().avg();
}

TEST(RasterizePdf, EveryPageBecomesOneJpegOfThePageAsDisplayed) {
  TempDir dir;
  write_pdf(rich_document(), dir / "stamped.pdf");
  const int dpi = 96;
  _rasterize_pdf(dir / "stamped.pdf", dir / "flat.pdf", dpi);
  // Only the input and the output remain in the folder.
  EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"flat.pdf", "stamped.pdf"}));

  PdfiumDocument source(dir / "stamped.pdf", "");
  QPDF flat;
  flat.processFile((dir / "flat.pdf").string().c_str());
  EXPECT_FALSE(flat.isEncrypted());
  QPDFObjectHandle root = flat.getRoot();
  // Navigation, forms and named destinations are gone, as are /Info and all extractable text.
  for (const char* key : {"/Outlines", "/AcroForm", "/Names", "/Dests"}) {
    EXPECT_FALSE(root.hasKey(key)) << key;
  }
  EXPECT_FALSE(flat.getTrailer().hasKey("/Info"));
  EXPECT_TRUE(blank(pdf_text(dir / "flat.pdf")));

  auto pages = QPDFPageDocumentHelper(flat).getAllPages();
  ASSERT_EQ(static_cast<int>(pages.size()), source.page_count());
  RgbRaster expected;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    QPDFObjectHandle page = pages[i].getObjectHandle();
    const int index = static_cast<int>(i);
    const double width = source.page_width_pt(index);
    const double height = source.page_height_pt(index);
    // Rotation and crop are baked into the image, so the output page has no /Rotate (or 0), no
    // /CropBox, and a MediaBox from 0,0 to the displayed size PDFium reports for the source page.
    EXPECT_EQ(page.getKey("/Rotate").isNull() ? 0 : page.getKey("/Rotate").getIntValue(), 0);
    EXPECT_FALSE(page.hasKey("/Annots"));
    EXPECT_FALSE(page.hasKey("/CropBox"));
    QPDFObjectHandle::Rectangle box = page.getKey("/MediaBox").getArrayAsRectangle();
    EXPECT_DOUBLE_EQ(box.llx, 0);
    EXPECT_DOUBLE_EQ(box.lly, 0);
    EXPECT_NEAR(box.urx, width, 1e-3);
    EXPECT_NEAR(box.ury, height, 1e-3);

    auto images = pages[i].getImages();
    ASSERT_EQ(images.size(), 1u);
    QPDFObjectHandle image = images.begin()->second;
    QPDFObjectHandle dict = image.getDict();
    EXPECT_EQ(dict.getKey("/Filter").unparse(), "/DCTDecode");
    // Pixel size is the displayed size at the chosen dpi, rounded to the nearest whole pixel.
    EXPECT_EQ(dict.getKey("/Width").getIntValue(), std::lround(width * dpi / 72.0));
    EXPECT_EQ(dict.getKey("/Height").getIntValue(), std::lround(height * dpi / 72.0));
    EXPECT_EQ(dict.getKey("/ColorSpace").unparse(), "/DeviceRGB");
    EXPECT_TRUE(page.getKey("/Resources").getKey("/Font").isNull());

    const std::string jpeg = raw_stream(image);
    ensure_vips_started();
    vips::VImage header = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    EXPECT_NEAR(header.xres() * 25.4, dpi, 1e-6);  // libvips: pixels per millimetre
    EXPECT_NEAR(header.yres() * 25.4, dpi, 1e-6);

    // The picture is the page as PDFium displays it (crop, rotation,
    // annotations), up to JPEG loss.
    source.render(index, dpi / 72.0, expected);
    EXPECT_LT(mean_difference(jpeg, expected), 2.0);
  }
  // The A4 page with /Rotate 90 is now a landscape page.
  QPDFObjectHandle::Rectangle rotated =
      pages[1].getObjectHandle().getKey("/MediaBox").getArrayAsRectangle();
  EXPECT_NEAR(rotated.urx, A4_HEIGHT_PT, 1e-3);
  EXPECT_NEAR(rotated.ury, A4_WIDTH_PT, 1e-3);
}

TEST(RasterizePdf, VeryLargePagesComeOutWhole) {
  // 600 dpi on 800 x 600 pt pages: rasters of 100 MB, encoded one at a time.
  TempDir dir;
  PdfSpec spec;
  PageSpec page;
  page.width = 800;
  page.height = 600;
  page.content = fill_rect(700, 0, 100, 100);
  spec.pages = {page, page};
  write_pdf(spec, dir / "large.pdf");
  _rasterize_pdf(dir / "large.pdf", dir / "flat.pdf", 600);

  QPDF flat;
  flat.processFile((dir / "flat.pdf").string().c_str());
  auto pages = QPDFPageDocumentHelper(flat).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  ensure_vips_started();
  for (auto& flat_page : pages) {
    auto images = flat_page.getImages();
    ASSERT_EQ(images.size(), 1u);
    const std::string jpeg = raw_stream(images.begin()->second);
    vips::VImage decoded = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    // 800 pt at 600 dpi is 800 * 600 / 72 = 6666.67, rounded to 6667; 600 pt gives exactly 5000.
    ASSERT_EQ(decoded.width(), 6667);
    ASSERT_EQ(decoded.height(), 5000);
    // The square spans 700..800 pt across and 0..100 pt up; pixel 6600, 4950 lies 792 pt across
    // and 594 pt down, 6 pt above the bottom, inside it.
    EXPECT_LT(decoded.getpoint(6600, 4950)[0], 10);  // the black square, bottom right
    EXPECT_GT(decoded.getpoint(100, 100)[0], 245);
  }
}

// A page too large to be held whole is drawn and encoded in bands; the
// picture is the same as the whole page drawn at once, strip by strip (a band
// drawn a row off, or encoded in the wrong order, fails its own strips).
TEST(RasterizePdf, BandedPagesAreThePageDrawnWhole) {
  TempDir dir;
  PdfSpec spec;
  PageSpec page;
  page.width = 500;
  page.height = 700.5;
  page.content = body_text(25, 500) + fill_rect(40, 120, 300, 411.7, 0.1, 0.3, 0.8) +
                 fill_rect(0, 0, 500, 3, 0.9, 0, 0) + text_line(30, 650, 40, "Banded page");
  spec.pages = {page, page};
  // The second page has /Rotate 90, so its displayed rows run along the source's other axis.
  spec.pages[1].rotate = 90;
  write_pdf(spec, dir / "tall.pdf");
  const int dpi = 400;  // 2778 x 3892 pixels: over 10 million, so drawn in bands
  _rasterize_pdf(dir / "tall.pdf", dir / "flat.pdf", dpi);

  PdfiumDocument source(dir / "tall.pdf", "");
  QPDF flat;
  flat.processFile((dir / "flat.pdf").string().c_str());
  auto pages = QPDFPageDocumentHelper(flat).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  ensure_vips_started();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    auto images = pages[i].getImages();
    ASSERT_EQ(images.size(), 1u);
    const std::string jpeg = raw_stream(images.begin()->second);
    RgbRaster expected;
    source.render(static_cast<int>(i), dpi / 72.0, expected);
    vips::VImage decoded = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    ASSERT_EQ(decoded.width(), expected.width);
    ASSERT_EQ(decoded.height(), expected.height);
    // Guards the test itself: the page must be large enough to be banded, or the strips would only
    // compare two whole draws.
    EXPECT_GT(expected.width * static_cast<double>(expected.height), 10e6);
    vips::VImage whole = vips::VImage::new_from_memory(
        expected.pixels.data(), static_cast<size_t>(expected.stride) * expected.height, expected.width,
        expected.height, 3, VIPS_FORMAT_UCHAR);
    const vips::VImage difference = (decoded.cast(VIPS_FORMAT_INT) - whole.cast(VIPS_FORMAT_INT)).abs();
    constexpr int STRIP = 64;
    // Comparing 64-row strips, not one overall mean, keeps a single misplaced band from hiding in
    // the whole-page average.
    for (int top = 0; top < expected.height; top += STRIP) {
      const int rows = std::min(STRIP, expected.height - top);
      const double mean = difference.extract_area(0, top, expected.width, rows).avg();
      ASSERT_LT(mean, 3.0) << "rows " << top << "-" << top + rows;
    }
  }
}

// Flattening shows what a viewer shows: the values of filled form fields are
// pixels of the page image (poppler reads them back from the output), also
// when the folder's name is not UTF-8.
TEST(RasterizePdf, DrawsFilledFormFields) {
  TempDir dir;
  fs::path folder = dir.path();
#ifndef _WIN32
  folder /= std::string("\xff\xfe-Ordner");
  fs::create_directory(folder);
#endif
  PdfSpec spec;
  spec.pages.resize(2);
  spec.filled_fields_page = 1;
  write_pdf(spec, folder / "form.pdf");

  // 72 dpi makes one raster pixel one point, so a raster row is A4_HEIGHT_PT minus the page y, as
  // the bounds below use.
  _rasterize_pdf(folder / "form.pdf", folder / "flat.pdf", 72);

  const auto raster = orvane::testing::render_page(folder / "flat.pdf", 2, 72);
  // The fields lie at x 120..370, y 470..550 (page points, from the bottom).
  const auto ink = orvane::testing::find_bounding_box(
      raster, [](std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r < 128 && g < 128 && b < 128; });
  ASSERT_TRUE(ink.has_value());
  EXPECT_GE(ink->left, 120);
  EXPECT_LE(ink->right, 370);
  EXPECT_GE(ink->top, static_cast<int>(A4_HEIGHT_PT) - 550);
  EXPECT_LE(ink->bottom, static_cast<int>(A4_HEIGHT_PT) - 470);
  EXPECT_GT(ink->right - ink->left, 60);  // "Zhang Wei" in 18 pt
  EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"flat.pdf", "form.pdf"}));
}

// A page whose raster would exceed what a JPEG holds (65,500 pixels a side) or
// the per-page memory budget is refused before anything is rendered.
TEST(RasterizePdf, RefusesPagesWhoseRasterWouldBeTooLarge) {
  TempDir dir;
  struct Case {
    double width_pt, height_pt;
    int dpi;
  };
  // 14400 pt at 600 dpi is 120000 pixels, over the per-side limit; 5000 pt gives 41667 pixels a
  // side, under that limit but about 1.7 billion pixels, over the per-page budget.
  for (const Case& c : {Case{14400, 200, 600}, Case{5000, 5000, 600}}) {
    SCOPED_TRACE(std::to_string(c.width_pt) + " x " + std::to_string(c.height_pt));
    PdfSpec spec;
    // Only the second page is oversized, so the message must name page 2 and the first page is no
    // reason to stop.
    spec.pages.resize(2);
    spec.pages[1].width = c.width_pt;
    spec.pages[1].height = c.height_pt;
    write_pdf(spec, dir / "large.pdf");
    try {
      _rasterize_pdf(dir / "large.pdf", dir / "out.pdf", c.dpi);
      ADD_FAILURE() << "no error";
    } catch (const StampError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with("无法生成防复制 PDF：第 2 页在 600 dpi 下的图像为 ")) << message;
      EXPECT_NE(message.find("超出了上限（每边 65500 像素，每页 2 亿像素），请降低分辨率"), std::string::npos)
          << message;
    }
    // The refusal leaves no output file behind.
    EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"large.pdf"});
  }
}

TEST(RasterizePdf, RefusesWithItsMessageAndLeavesNoSpool) {
  TempDir dir;
  orvane::testing::write_file(dir / "broken.pdf", "%PDF-1.7\nnothing else");
  PdfSpec spec;
  spec.pages.resize(2);
  write_pdf(spec, dir / "good.pdf");
  struct Case {
    fs::path source;
    fs::path output;
  };
  // A missing source, a source that is not a valid PDF, and a good source whose output folder does
  // not exist.
  for (const Case& c : {Case{dir / "missing.pdf", dir / "out.pdf"},
                        Case{dir / "broken.pdf", dir / "out.pdf"},
                        Case{dir / "good.pdf", dir / "no-such-folder" / "out.pdf"}}) {
    SCOPED_TRACE(c.source.filename().string() + " -> " + c.output.string());
    // Failing to write is a failed write of the output, like the main write.
    const std::string prefix =
        c.source == dir / "good.pdf" ? "无法写入输出 PDF：" : "无法生成防复制 PDF：";
    try {
      _rasterize_pdf(c.source, c.output, 150);
      ADD_FAILURE() << "no error";
    } catch (const StampError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      EXPECT_GT(message.size(), prefix.size());
    }
    // Whatever failed, the folder holds only the two inputs: no output and no temporary file.
    EXPECT_EQ(list_folder(dir.path()),
              (std::vector<std::string>{"broken.pdf", "good.pdf"}));
  }
}

// Out-parameters for QPDF::isEncrypted: revision, permission bits, version, and the methods for
// streams, strings and embedded files.
struct Permissions {
  int R = 0, P = 0, V = 0;
  QPDF::encryption_method_e streams = QPDF::e_none, strings = QPDF::e_none, files = QPDF::e_none;
};

TEST(ProtectPdf, PrintOnlyAes256R5WithEmptyUserPasswordAndEverythingKept) {
  TempDir dir;
  write_pdf(rich_document(), dir / "stamped.pdf");
  _protect_pdf(dir / "stamped.pdf", dir / "protected.pdf");
  EXPECT_EQ(list_folder(dir.path()),
            (std::vector<std::string>{"protected.pdf", "stamped.pdf"}));

  QPDF pdf;
  // Opening with the empty user password must succeed.
  pdf.processFile((dir / "protected.pdf").string().c_str(), "");
  Permissions p;
  ASSERT_TRUE(pdf.isEncrypted(p.R, p.P, p.V, p.streams, p.strings, p.files));
  EXPECT_EQ(p.R, 5);
  EXPECT_EQ(p.V, 5);
  EXPECT_EQ(p.streams, QPDF::e_aesv3);
  EXPECT_EQ(p.strings, QPDF::e_aesv3);
  EXPECT_TRUE(pdf.userPasswordMatched());
  EXPECT_FALSE(pdf.ownerPasswordMatched());  // the owner password is not empty
  EXPECT_TRUE(pdf.allowPrintHighRes());
  EXPECT_TRUE(pdf.allowPrintLowRes());
  EXPECT_FALSE(pdf.allowModifyAll());
  EXPECT_FALSE(pdf.allowModifyOther());
  EXPECT_FALSE(pdf.allowExtractAll());
  EXPECT_FALSE(pdf.allowModifyAnnotation());
  EXPECT_FALSE(pdf.allowModifyForm());
  EXPECT_FALSE(pdf.allowModifyAssembly());
  EXPECT_FALSE(pdf.allowAccessibility());
  // Bits 3 and 12 granted, 4, 5, 6, 9, 10, 11 denied.
  const unsigned bits = static_cast<unsigned>(p.P);
  // 0xF3C selects bits 3 to 6 and 9 to 12 in 1-based numbering (0-based 2 to 5 and 8 to 11); of
  // these only 1 << 2 and 1 << 11 may be set.
  EXPECT_EQ(bits & 0xF3Cu, (1u << 2) | (1u << 11));

  // A complete copy: outlines, names, form, information, text.
  QPDF original;
  original.processFile((dir / "stamped.pdf").string().c_str());
  for (const char* key : {"/Outlines", "/Names", "/AcroForm"}) {
    EXPECT_TRUE(pdf.getRoot().hasKey(key)) << key;
  }
  EXPECT_EQ(pdf.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Agreement");
  EXPECT_EQ(QPDFPageDocumentHelper(pdf).getAllPages().size(), 3u);
  // The first /ID entry is carried over unchanged from the stamped file.
  EXPECT_EQ(pdf.getTrailer().getKey("/ID").getArrayItem(0).unparse(),
            original.getTrailer().getKey("/ID").getArrayItem(0).unparse());
  const std::string text = pdf_text(dir / "protected.pdf");
  EXPECT_NE(text.find("Line 1 of the agreement"), std::string::npos);
  // With the empty user password pdftotext can decrypt the file, and its text matches the
  // unprotected file exactly.
  EXPECT_EQ(text, pdf_text(dir / "stamped.pdf"));
}

TEST(ProtectPdf, EveryRunHasItsOwnOwnerPassword) {
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(1);
  write_pdf(spec, dir / "stamped.pdf");
  std::vector<std::string> owner_entries;
  for (const char* name : {"a.pdf", "b.pdf"}) {
    _protect_pdf(dir / "stamped.pdf", dir / name);
    QPDF pdf;
    pdf.processFile((dir / name).string().c_str(), "");
    QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
    // /O and /OE are derived from the owner password, so entries that differ between two runs on
    // the same input show a new owner password each time.
    owner_entries.push_back(encrypt.getKey("/O").unparse() + encrypt.getKey("/OE").unparse());
    EXPECT_FALSE(pdf.ownerPasswordMatched());
  }
  EXPECT_NE(owner_entries[0], owner_entries[1]);
}

TEST(ProtectPdf, ProtectsAFlattenedDocument) {
  TempDir dir;
  write_pdf(orvane::testing::text_document(2), dir / "stamped.pdf");
  _rasterize_pdf(dir / "stamped.pdf", dir / "flat.pdf", 72);
  _protect_pdf(dir / "flat.pdf", dir / "final.pdf");
  QPDF pdf;
  pdf.processFile((dir / "final.pdf").string().c_str(), "");
  EXPECT_TRUE(pdf.isEncrypted());
  // Encryption keeps the flattened pages' DCT images as they are and adds no text.
  EXPECT_FALSE(pdf.allowExtractAll());
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    auto images = page.getImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.begin()->second.getDict().getKey("/Filter").unparse(), "/DCTDecode");
  }
  EXPECT_TRUE(blank(pdf_text(dir / "final.pdf")));
}

TEST(ProtectPdf, RefusesWithItsMessage) {
  TempDir dir;
  orvane::testing::write_file(dir / "broken.pdf", "not a pdf");
  PdfSpec spec;
  spec.pages.resize(1);
  write_pdf(spec, dir / "good.pdf");
  for (const auto& [source, output] : std::vector<std::pair<fs::path, fs::path>>{
           {dir / "missing.pdf", dir / "out.pdf"},
           {dir / "broken.pdf", dir / "out.pdf"},
           {dir / "good.pdf", dir / "no-such-folder" / "out.pdf"}}) {
    SCOPED_TRACE(source.filename().string());
    // Failing to write is a failed write of the output, like the main write.
    const std::string prefix =
        source == dir / "good.pdf" ? "无法写入输出 PDF：" : "无法设置 PDF 防复制权限：";
    try {
      _protect_pdf(source, output);
      ADD_FAILURE() << "no error";
    } catch (const StampError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      EXPECT_GT(message.size(), prefix.size());
    }
  }
}

}  // namespace
}  // namespace pdf_stamp
