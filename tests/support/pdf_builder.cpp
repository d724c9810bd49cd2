/*
 * Writes test PDFs in two ways. write_pdf uses qpdf to turn a PdfSpec into a file: it builds every
 * page as an indirect object that shares one Helvetica font, keeps those objects in `pages`, and
 * then adds document-level parts that point back at them (outlines, named destinations, a link,
 * form fields, an /Info title), before writing with optional encryption. The raw writers instead
 * assemble PDF text by hand with their own cross-reference table, so damaged page trees reach the
 * disk unchanged. fill_rect, text_line and body_text return content-stream operators that callers
 * join into PageSpec::content.
 */
#include "support/pdf_builder.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace orvane::testing {

namespace {

// Reals are written with at most four decimal places, trailing zeros trimmed.
QPDFObjectHandle real(double v) { return QPDFObjectHandle::newReal(v, 4, true); }

// Builds every rectangle array here (MediaBox, CropBox, BBox, Rect) in the order given.
QPDFObjectHandle box(double a, double b, double c, double d) {
  auto array = QPDFObjectHandle::newArray();
  for (double v : {a, b, c, d}) array.appendItem(real(v));
  return array;
}

// An explicit [page /Fit] destination. It must hold the indirect page object that write_pdf kept,
// so that it resolves to that page; outlines, named destinations and the link all share this form.
QPDFObjectHandle fit_dest(QPDFObjectHandle page) {
  auto dest = QPDFObjectHandle::newArray();
  dest.appendItem(page);
  dest.appendItem(QPDFObjectHandle::newName("/Fit"));
  return dest;
}

}  // namespace

void write_pdf(const PdfSpec& spec, const std::filesystem::path& path) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages_helper(pdf);

  // One indirect font object, referenced as /F1 from the resources of every page.
  auto font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  std::vector<QPDFObjectHandle> pages;
  for (const PageSpec& p : spec.pages) {
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    // Example: x0 10, y0 20, width 100, height 200 give [10 20 110 220].
    page.replaceKey("/MediaBox", box(p.x0, p.y0, p.x0 + p.width, p.y0 + p.height));
    if (p.crop_box) {
      const auto& c = *p.crop_box;
      page.replaceKey("/CropBox", box(c[0], c[1], c[2], c[3]));
    }
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    // The content string becomes the page's stream bytes unaltered.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, p.content));
    if (p.rotate) {
      auto rotate = QPDFObjectHandle::newInteger(*p.rotate);
      // When stored indirectly, readers must follow a reference to find the rotation.
      page.replaceKey("/Rotate", p.rotate_indirect ? pdf.makeIndirectObject(rotate) : rotate);
    }
    if (p.annotation_appearance) {
      const auto& r = p.annotation_rect;
      auto ap = QPDFObjectHandle::newStream(&pdf, *p.annotation_appearance);
      auto ap_dict = ap.getDict();
      ap_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      ap_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
      // The BBox is sized to the rect in the annotation's own space: the default rect [100 300 300
      // 500] gives [0 0 200 200].
      ap_dict.replaceKey("/BBox", box(0, 0, r[2] - r[0], r[3] - r[1]));
      // /F 4 sets the Print flag, so the annotation is drawn when printing as well as on screen.
      auto annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /F 4 >>");
      annot.replaceKey("/Rect", box(r[0], r[1], r[2], r[3]));
      auto appearance = QPDFObjectHandle::newDictionary();
      appearance.replaceKey("/N", ap);
      annot.replaceKey("/AP", appearance);
      auto annots = QPDFObjectHandle::newArray();
      annots.appendItem(pdf.makeIndirectObject(annot));
      page.replaceKey("/Annots", annots);
    }
    // The page becomes indirect before it is added, and that same handle is kept so later
    // destinations and /P entries point at the page in the tree. addPage(false) appends it at the
    // end.
    auto indirect = pdf.makeIndirectObject(page);
    pages_helper.addPage(QPDFPageObjectHelper(indirect), false);
    pages.push_back(indirect);
  }

  auto root = pdf.getRoot();
  // Set on the page tree root, so pages without their own /Rotate inherit it.
  if (spec.inherited_rotate)
    root.getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(*spec.inherited_rotate));

  // Skipped when there are no pages, since front() and back() below need at least one item.
  if (spec.outlines && !pages.empty()) {
    auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    std::vector<QPDFObjectHandle> items;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      auto item = QPDFObjectHandle::newDictionary();
      item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Page " + std::to_string(i + 1)));
      item.replaceKey("/Parent", outlines);
      item.replaceKey("/Dest", fit_dest(pages[i]));
      items.push_back(pdf.makeIndirectObject(item));
    }
    // Links the items into a doubly linked list: with three items, the middle one gets /Prev item
    // 1 and /Next item 3, the first gets no /Prev and the last no /Next.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
      if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
    }
    outlines.replaceKey("/First", items.front());
    outlines.replaceKey("/Last", items.back());
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
    root.replaceKey("/Outlines", outlines);
  }

  if (spec.named_dests && !pages.empty()) {
    // A flat name-tree leaf: the array alternates the key "p1", "p2", … with that page's
    // destination.
    auto names = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      names.appendItem(QPDFObjectHandle::newString("p" + std::to_string(i + 1)));
      names.appendItem(fit_dest(pages[i]));
    }
    auto dests = QPDFObjectHandle::newDictionary();
    dests.replaceKey("/Names", names);
    auto name_tree = QPDFObjectHandle::newDictionary();
    name_tree.replaceKey("/Dests", pdf.makeIndirectObject(dests));
    root.replaceKey("/Names", name_tree);
  }

  if (spec.link_to_last && !pages.empty()) {
    auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Border [0 0 0] >>");
    // The link has a fixed rect of (50, 50) to (150, 80) on the first page.
    link.replaceKey("/Rect", box(50, 50, 150, 80));
    link.replaceKey("/Dest", fit_dest(pages.back()));
    auto first = pages.front();
    // Reuses an /Annots array already on the first page, such as the /Square annotation, so
    // nothing placed there earlier is lost.
    auto annots = first.hasKey("/Annots") ? first.getKey("/Annots") : QPDFObjectHandle::newArray();
    annots.appendItem(pdf.makeIndirectObject(link));
    first.replaceKey("/Annots", annots);
  }

  if (spec.form && !pages.empty()) {
    // The field's appearance is a blue 200 × 20 bar, matching the rect at (100, 700).
    auto ap = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 0 0 200 20 re f");
    auto ap_dict = ap.getDict();
    ap_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    ap_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    ap_dict.replaceKey("/BBox", box(0, 0, 200, 20));
    auto field = QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (value) /F 4 /DA (/Helv 10 Tf 0 g) >>");
    field.replaceKey("/Rect", box(100, 700, 300, 720));
    auto appearance = QPDFObjectHandle::newDictionary();
    appearance.replaceKey("/N", ap);
    field.replaceKey("/AP", appearance);
    // The widget doubles as the field; /P ties it to the first page and /Fields below lists the
    // same reference.
    field.replaceKey("/P", pages.front());
    auto field_ref = pdf.makeIndirectObject(field);
    auto first = pages.front();
    auto annots = first.hasKey("/Annots") ? first.getKey("/Annots") : QPDFObjectHandle::newArray();
    annots.appendItem(field_ref);
    first.replaceKey("/Annots", annots);
    auto acroform = QPDFObjectHandle::newDictionary();
    auto fields = QPDFObjectHandle::newArray();
    fields.appendItem(field_ref);
    acroform.replaceKey("/Fields", fields);
    root.replaceKey("/AcroForm", pdf.makeIndirectObject(acroform));
  }

  // Does nothing when the index is unset or not below the page count. An existing AcroForm and its
  // /Fields are reused, so this part can sit alongside `form`.
  if (spec.filled_fields_page && *spec.filled_fields_page < pages.size()) {
    // A separate font object, named /Helv, serves the field appearances and the form's /DR; the
    // page's /F1 is left untouched.
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/Helv", pdf.makeIndirectObject(font));
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    auto page = pages[*spec.filled_fields_page];
    auto annots = page.hasKey("/Annots") ? page.getKey("/Annots") : QPDFObjectHandle::newArray();
    auto acroform = root.hasKey("/AcroForm") ? root.getKey("/AcroForm")
                                             : pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    auto fields = acroform.hasKey("/Fields") ? acroform.getKey("/Fields") : QPDFObjectHandle::newArray();
    struct Field {
      const char* name;
      const char* value;
      double y;
    };
    // Two fields with 250 × 30 rects starting at x 120, with lower edges at y 520 and y 470.
    for (const Field& f : {Field{"name", "Zhang Wei", 520}, Field{"amount", "1200.00", 470}}) {
      auto ap = QPDFObjectHandle::newStream(
          &pdf, std::string("/Tx BMC q BT /Helv 18 Tf 0 g 2 6 Td (") + f.value + ") Tj ET Q EMC\n");
      auto ap_dict = ap.getDict();
      ap_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      ap_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
      ap_dict.replaceKey("/BBox", box(0, 0, 250, 30));
      ap_dict.replaceKey("/Resources", resources);
      auto field = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /DA (/Helv 18 Tf 0 g) >>");
      field.replaceKey("/T", QPDFObjectHandle::newString(f.name));
      field.replaceKey("/V", QPDFObjectHandle::newString(f.value));
      field.replaceKey("/Rect", box(120, f.y, 370, f.y + 30));
      auto appearance = QPDFObjectHandle::newDictionary();
      appearance.replaceKey("/N", ap);
      field.replaceKey("/AP", appearance);
      field.replaceKey("/P", page);
      auto field_ref = pdf.makeIndirectObject(field);
      annots.appendItem(field_ref);
      fields.appendItem(field_ref);
    }
    page.replaceKey("/Annots", annots);
    acroform.replaceKey("/Fields", fields);
    // Document-wide default resources and appearance; a size of 0 in /DA requests auto-sizing.
    auto dr = QPDFObjectHandle::newDictionary();
    dr.replaceKey("/Font", fonts);
    acroform.replaceKey("/DR", dr);
    acroform.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
    root.replaceKey("/AcroForm", acroform);
  }

  // The title is stored as a Unicode string in the trailer's /Info dictionary.
  if (!spec.title.empty()) {
    auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(spec.title));
    pdf.getTrailer().replaceKey("/Info", info);
  }

  // QPDFWriter keeps the name pointer until write() ends.
  const std::string file_name = path.string();
  QPDFWriter writer(pdf, file_name.c_str());
  // Turns off qpdf's fixed test ID, so the file gets a generated /ID.
  writer.setStaticID(false);
  // Encryption applies only when a password is set. In each call the six true flags allow
  // accessibility, extraction, assembly, annotations and forms, form filling and other changes,
  // with full printing. The trailing true for R6 encrypts metadata; for R4 the two trailing trues
  // encrypt metadata and select AES.
  if (!spec.user_password.empty() || !spec.owner_password.empty()) {
    switch (spec.encryption) {
      case PdfSpec::Encryption::aes256_r6:
        writer.setR6EncryptionParameters(spec.user_password.c_str(), spec.owner_password.c_str(),
                                         true, true, true, true, true, true, qpdf_r3p_full, true);
        break;
      case PdfSpec::Encryption::rc4_r3:
        writer.setR3EncryptionParametersInsecure(spec.user_password.c_str(), spec.owner_password.c_str(),
                                                 true, true, true, true, true, true, qpdf_r3p_full);
        break;
      case PdfSpec::Encryption::aes128_r4:
        writer.setR4EncryptionParametersInsecure(spec.user_password.c_str(), spec.owner_password.c_str(),
                                                 true, true, true, true, true, true, qpdf_r3p_full, true, true);
        break;
    }
  }
  writer.write();
}

std::string fill_rect(double x, double y, double w, double h, double r, double g, double b) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "q %.4f %.4f %.4f rg %.4f %.4f %.4f %.4f re f Q\n", r, g, b,
                x, y, w, h);
  return buffer;
}

std::string text_line(double x, double y, double size, const std::string& ascii_text) {
  std::ostringstream out;
  // Relies on the /F1 font that write_pdf puts in every page's resources; the text goes into the
  // literal string as given.
  out << "BT /F1 " << size << " Tf " << x << ' ' << y << " Td (" << ascii_text << ") Tj ET\n";
  return out.str();
}

std::string body_text(int lines, double page_width, double page_height) {
  std::string content;
  const double top = page_height * 0.80;
  for (int i = 0; i < lines; ++i) {
    const double y = top - i * 14.0;
    if (y < page_height * 0.15) break;
    content += text_line(page_width * 0.1, y, 11,
                         "Line " + std::to_string(i + 1) +
                             " of the agreement between the parties named above.");
  }
  return content;
}

namespace {

// A classic PDF file of the given objects (numbered from 1; object 1 is the
// catalog) with a correct cross-reference table, except that the entry of
// object `misplaced`, when given, points 5 bytes into that object.
void write_raw_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
                   std::optional<std::size_t> misplaced = std::nullopt, bool trailer_size = true) {
  std::string text = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before "N 0 obj" is appended, so it points at the object header as a
    // cross-reference entry requires.
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // `misplaced` is a 1-based object number; .at throws when it is past the end.
  if (misplaced) offsets.at(*misplaced - 1) += 5;
  const std::size_t xref = text.size();
  // The count includes object 0, the head of the free list with generation 65535.
  text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Every entry is 20 bytes: a 10-digit offset, a 5-digit generation, "n", then a space and a
    // newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    text += line;
  }
  text += "trailer\n<< ";
  // With trailer_size false, /Size is left out and only /Root remains.
  if (trailer_size) text += "/Size " + std::to_string(objects.size() + 1) + " ";
  text += "/Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Throws when the file cannot be opened, on a short write, or when closing fails.
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path.string());
}

std::string ref(std::size_t object) { return std::to_string(object) + " 0 R"; }

// An A4 page with empty resources; callers add /Parent and, when needed, /Contents.
constexpr const char* A4_PAGE_FIELDS =
    "/Type /Page /MediaBox [0 0 595.276 841.89] /Resources << >>";

}  // namespace

void write_looping_page_tree(const std::filesystem::path& path, int pages) {
  // 1 catalog, 2 root, 3 branch, 4.. pages; the branch lists the root again.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count " +
                                          std::to_string(pages) + " >>"};
  // With pages = 2 the branch, object 3, gets /Kids [4 0 R 5 0 R 2 0 R], and both /Count values
  // are 2.
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += ref(4 + static_cast<std::size_t>(i)) + " ";
  objects.push_back("<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "2 0 R] /Count " +
                    std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i)
    objects.push_back(std::string("<< ") + A4_PAGE_FIELDS + " /Parent 3 0 R >>");
  write_raw_pdf(path, objects);
}

// Example: depth 2 gives nodes 2, 3 and 4, each naming the next as its only kid, then the page as
// object 5 with /Parent 4 and /Contents 6. Depth 0 gives the root 2, the page 3 and its contents
// 4.
void write_nested_page_tree(const std::filesystem::path& path, int depth) {
  // 1 catalog, 2 root, 3 .. 2 + depth the chain of nodes, then the page.
  const auto nodes = static_cast<std::size_t>(depth) + 1;  // the root included
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::size_t self = 2 + i;
    std::string node = "<< /Type /Pages /Kids [" + ref(self + 1) + "] /Count 1";
    if (i > 0) node += " /Parent " + ref(self - 1);
    objects.push_back(node + " >>");
  }
  objects.push_back(std::string("<< ") + A4_PAGE_FIELDS + " /Parent " + ref(1 + nodes) +
                    " /Contents " + ref(3 + nodes) + " >>");
  // /Length 29 is the byte count of the operator line between "stream" and "endstream".
  objects.push_back("<< /Length 29 >>\nstream\n0 0 1 rg 100 100 300 300 re f\nendstream");
  write_raw_pdf(path, objects);
}

void write_pdf_with_unreadable_page(const std::filesystem::path& path, int pages, int bad_index) {
  // 1 catalog, 2 root, 3.. pages. The cross-reference entry of the bad page
  // is off: qpdf finds the object again by reading the file through, PDFium
  // counts the page from the tree but can neither size nor draw it.
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += ref(3 + static_cast<std::size_t>(i)) + " ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                          std::to_string(pages) + " >>"};
  for (int i = 0; i < pages; ++i)
    objects.push_back(std::string("<< ") + A4_PAGE_FIELDS + " /Parent 2 0 R >>");
  // Page i is object 3 + i, and the 1-based misplaced number points at exactly that object.
  write_raw_pdf(path, objects, 3 + static_cast<std::size_t>(bad_index));
}

void write_pdf_without_trailer_size(const std::filesystem::path& path) {
  // The stream's /Length comes from the content's real size rather than a fixed number.
  const std::string content = fill_rect(100, 100, 300, 300, 0, 0, 1);
  write_raw_pdf(path,
                {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 std::string("<< ") + A4_PAGE_FIELDS + " /Parent 2 0 R /Contents 4 0 R >>",
                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                     "\nendstream"},
                std::nullopt, false);
}

PdfSpec text_document(int pages) {
  PdfSpec spec;
  for (int i = 0; i < pages; ++i) {
    PageSpec page;
    // Each page is a default A4 PageSpec with 40 body lines and its 1-based number in 10 pt at y
    // 30, shifted 10 pt left of centre.
    page.content = body_text() + text_line(A4_WIDTH_PT / 2 - 10, 30, 10, std::to_string(i + 1));
    spec.pages.push_back(page);
  }
  return spec;
}

}  // namespace orvane::testing
