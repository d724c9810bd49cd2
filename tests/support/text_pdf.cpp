/*
 * Builds a PDF in memory with qpdf from page layouts and writes it to a file. One Type0 font with
 * Identity-H encoding, its CID descendant and a ToUnicode stream are made once and referenced as
 * /F2 from every page's resources. Each page gets its media box, an optional crop box and
 * rotation, and a content stream in which every run's characters are written as two-byte hex codes
 * equal to their code points.
 */
#include "support/text_pdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <cstdio>

#include "pdf_stamp/common/unicode_text.h"

namespace orvane::testing {

namespace {

// Maps each code to the Unicode value of the same number. There are four bfrange sections of 64
// lines, one line per high byte, so high byte 0x4E gives <4E00> <4EFF> <4E00> and code 0x4E2D
// reads as U+4E2D.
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

std::string number(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  return std::string(buffer, end);
}

std::string content_of(const std::vector<TextRun>& runs) {
  std::string content;
  for (const TextRun& run : runs) {
    // Each run is its own text object, so Td places it from the origin at x, y rather than
    // relative to the previous run.
    content += "BT /F2 " + number(run.size) + " Tf " + number(run.x) + " " + number(run.y) + " Td <";
    for (char32_t c : pdf_stamp::text::decode_utf8(run.text)) {
      char hex[8];
      // Writes four hex digits per character, because the Identity-H code equals the code point
      // and the ToUnicode map reads it back unchanged.
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
      content += hex;
    }
    content += "> Tj ET\n";
  }
  return content;
}

QPDFObjectHandle box(const std::array<double, 4>& b) {
  auto array = QPDFObjectHandle::newArray();
  // Each coordinate is written with three decimals.
  for (double v : b) array.appendItem(QPDFObjectHandle::newReal(v, 3));
  return array;
}

}  // namespace

void write_text_pdf(const std::filesystem::path& path, const std::vector<TextPage>& pages) {
  QPDF pdf;
  pdf.emptyPDF();
  auto cid_font = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
  auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H >>");
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({pdf.makeIndirectObject(cid_font)}));
  font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, to_unicode_cmap()));
  // Made indirect once, so that every page refers to the same font object.
  const auto font_ref = pdf.makeIndirectObject(font);
  QPDFPageDocumentHelper helper(pdf);
  for (const TextPage& layout : pages) {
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
    // Passing false appends the page after those already added, which keeps the order of `pages`.
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  const std::string file_name = path.string();  // the writer keeps the pointer
  QPDFWriter writer(pdf, file_name.c_str());
  writer.write();
}

}  // namespace orvane::testing
