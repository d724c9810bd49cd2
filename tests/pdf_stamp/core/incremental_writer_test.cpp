#include "pdf_stamp/core/incremental_writer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/core/stamp_options.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::PdfSpec;
using orvane::testing::TempDir;

std::string read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

// Three A4 pages of text, as the builder writes them (a classic table).
PdfSpec three_pages() { return orvane::testing::text_document(3); }

// Rewrites `in` with qpdf in one of its kinds of file.
void rewrite_with(const fs::path& in, const fs::path& out,
                  const std::function<void(QPDFWriter&)>& configure) {
  QPDF pdf;
  pdf.processFile(in.string().c_str());
  const std::string name = out.string();
  QPDFWriter writer(pdf, name.c_str());
  configure(writer);
  writer.write();
}

// A hybrid-reference file as writers for PDF 1.4 readers make them: a classic
// table for most objects and, through the trailer's /XRefStm, a
// cross-reference stream for objects that live in an object stream, which
// older readers never see. One page with a blue square; its resources (or,
// with `page_in_object_stream`, the page itself) in the object stream.
void write_hybrid(const fs::path& path, bool page_in_object_stream = false) {
  std::string file = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, std::size_t> offsets;
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = file.size();
    file += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  const auto stream = [&](int number, const std::string& dict, const std::string& data) {
    object(number, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                       data + "\nendstream");
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  stream(4, "", orvane::testing::fill_rect(100, 100, 300, 300, 0, 0, 1));
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Contents 4 0 R "
      "/Resources 7 0 R >>";
  const std::string resources =
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  const int hidden = page_in_object_stream ? 3 : 7;
  const std::string header = std::to_string(hidden) + " 0 ";
  stream(5, "/Type /ObjStm /N 1 /First " + std::to_string(header.size()),
         header + (page_in_object_stream ? page : resources));
  if (page_in_object_stream) {
    object(7, resources);
  } else {
    object(3, page);
  }
  // The hidden object: in object stream 5 at index 0.
  const std::string row{'\2', '\0', '\0', '\0', '\5', '\0', '\0'};
  stream(6, "/Type /XRef /Size 8 /W [1 4 2] /Index [" + std::to_string(hidden) + " 1]", row);
  const std::size_t table = file.size();
  const auto entry = [&](int number) {
    if (number == hidden) return std::string("0000000000 00000 f\r\n");
    std::string text = std::to_string(offsets[number]);
    return std::string(10 - text.size(), '0') + text + " 00000 n\r\n";
  };
  file += "xref\n0 8\n0000000000 65535 f\r\n";
  for (int number = 1; number < 8; ++number) file += entry(number);
  file += "trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + std::to_string(offsets[6]) +
          " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  write_bytes(path, file);
}

struct Flavour {
  const char* name;
  // Writes the input into the path.
  std::function<void(const fs::path& base, const fs::path& out)> make;
  bool cross_reference_stream;  // the kind of section the revision must add
  bool encrypted;
};

void write_encrypted(const fs::path& out, PdfSpec::Encryption encryption) {
  PdfSpec spec = three_pages();
  spec.owner_password = "owner";  // opens without a password
  spec.encryption = encryption;
  spec.title = "合同";  // a string in /Info that readers decrypt
  orvane::testing::write_pdf(spec, out);
}

std::vector<Flavour> flavours() {
  return {
      {"ClassicTable",
       [](const fs::path& base, const fs::path& out) {
         rewrite_with(base, out, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_disable); });
       },
       false, false},
      {"CrossReferenceStream",
       [](const fs::path& base, const fs::path& out) {
         rewrite_with(base, out, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
       },
       true, false},
      {"Hybrid", [](const fs::path&, const fs::path& out) { write_hybrid(out); }, false, false},
      {"Linearized",
       [](const fs::path& base, const fs::path& out) {
         rewrite_with(base, out, [](QPDFWriter& w) { w.setLinearization(true); });
       },
       false, false},
      {"LinearizedWithObjectStreams",
       [](const fs::path& base, const fs::path& out) {
         rewrite_with(base, out, [](QPDFWriter& w) {
           w.setLinearization(true);
           w.setObjectStreamMode(qpdf_o_generate);
         });
       },
       true, false},
      {"Rc4",
       [](const fs::path&, const fs::path& out) {
         write_encrypted(out, PdfSpec::Encryption::rc4_r3);
       },
       false, true},
      {"Aes128",
       [](const fs::path&, const fs::path& out) {
         write_encrypted(out, PdfSpec::Encryption::aes128_r4);
       },
       false, true},
      {"Aes256",
       [](const fs::path&, const fs::path& out) {
         write_encrypted(out, PdfSpec::Encryption::aes256_r6);
       },
       false, true},
  };
}

class AppendedRevisionTest : public ::testing::TestWithParam<Flavour> {
 protected:
  TempDir dir;
  fs::path base = dir / "base.pdf";
  fs::path input = dir / "input.pdf";
  fs::path output = dir / "stamped.pdf";
  fs::path seal = dir / "seal.png";

  void SetUp() override {
    orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
    orvane::testing::write_pdf(three_pages(), base);
    GetParam().make(base, input);
  }

  // A seal on the last page, bottom right; nothing flattened or protected.
  StampOptions seal_on_last_page() const {
    StampOptions options;
    options.input_pdf = input;
    options.stamp_image = seal;
    options.output_pdf = output;
    options.normal_page_range = "last";
    return options;
  }
};

bool red(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r > 200 && g < 60 && b < 60; }

// The red pixels of a raster lie in its bottom-right quarter, and there are some.
void expect_red_bottom_right(int width, int height,
                             const std::optional<orvane::testing::PixelBox>& box,
                             const char* renderer) {
  ASSERT_TRUE(box) << renderer << " drew no seal";
  EXPECT_GT(box->left, width / 2) << renderer;
  EXPECT_GT(box->top, height / 2) << renderer;
}

TEST_P(AppendedRevisionTest, StampsAreAppendedAndEveryReaderSeesThem) {
  const std::string original = read_bytes(input);
  ASSERT_EQ(stamp_pdf(seal_on_last_page()), 1);
  const std::string stamped = read_bytes(output);

  // The input's bytes, unchanged, then one revision.
  ASSERT_GT(stamped.size(), original.size());
  EXPECT_EQ(stamped.compare(0, original.size(), original), 0);
  const std::string revision = stamped.substr(original.size());
  EXPECT_EQ(revision.find("startxref"), revision.rfind("startxref"));
  EXPECT_EQ(revision.find("/Type /XRef") != std::string::npos, GetParam().cross_reference_stream);
  EXPECT_EQ(revision.find("\nxref\n") != std::string::npos, !GetParam().cross_reference_stream);

  std::string report;
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &report), 0)
      << report;
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;

  // The trailer builds on the last one: /Prev is the old startxref, the
  // identifier keeps its first part and gets a new second one, the file key
  // stays (the output opens without a password, decrypted as the input).
  QPDF before;
  before.processFile(input.string().c_str());
  QPDF after;
  after.processFile(output.string().c_str());
  const std::size_t keyword = original.rfind("startxref");
  const long long last_startxref = std::stoll(original.substr(keyword + 9));
  EXPECT_EQ(after.getTrailer().getKey("/Prev").getIntValue(), last_startxref);
  auto old_id = before.getTrailer().getKey("/ID");
  auto new_id = after.getTrailer().getKey("/ID");
  ASSERT_TRUE(new_id.isArray());
  if (old_id.isArray()) {
    EXPECT_EQ(new_id.getArrayItem(0).getStringValue(), old_id.getArrayItem(0).getStringValue());
    EXPECT_NE(new_id.getArrayItem(1).getStringValue(), old_id.getArrayItem(1).getStringValue());
  }
  EXPECT_EQ(after.isEncrypted(), GetParam().encrypted);
  if (GetParam().encrypted) {
    EXPECT_EQ(after.getTrailer().getKey("/Encrypt").getObjGen(),
              before.getTrailer().getKey("/Encrypt").getObjGen());
    EXPECT_EQ(after.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "合同");
  }

  // Two independent renderers draw the seal at the bottom right of the last
  // page; the pages before it have none.
  const int last = static_cast<int>(after.getAllPages().size());
  const auto poppler = orvane::testing::render_page(output, last, 36);
  expect_red_bottom_right(poppler.width, poppler.height,
                          orvane::testing::find_bounding_box(poppler, red), "pdftoppm");
  if (last > 1) {
    const auto first = orvane::testing::render_page(output, 1, 36);
    EXPECT_FALSE(orvane::testing::find_bounding_box(first, red));
  }
  PdfiumDocument document(output, "");
  RgbRaster pdfium;
  document.render(last - 1, 0.5, pdfium);
  orvane::testing::RgbRaster view{pdfium.width, pdfium.height, {}};
  for (int y = 0; y < pdfium.height; ++y) {
    const auto* row = pdfium.pixels.data() + static_cast<std::size_t>(y) * pdfium.stride;
    view.pixels.insert(view.pixels.end(), row, row + pdfium.width * 3);
  }
  expect_red_bottom_right(view.width, view.height, orvane::testing::find_bounding_box(view, red),
                          "PDFium");
}

// What a signer needs from the appender: new objects numbered from the old
// /Size up, strings encrypted with the file's key (qpdf reads them back), a
// signature dictionary's /Contents left as plain hex at the span reported,
// and an object that lived in an object stream written as a plain object.
TEST_P(AppendedRevisionTest, NewAndChangedObjectsReadBackThroughQpdf) {
  const std::string original = read_bytes(input);
  std::unique_ptr<QPDF> pdf = _open_pdf_file(input, "");
  ASSERT_FALSE(appendable_reason(input, *pdf).has_value());
  const long long old_size = pdf->getTrailer().getKey("/Size").getIntValue();

  DocumentChanges changes(*pdf, WriteMode::Append);
  QPDF& added = changes.new_objects();
  ASSERT_NE(&added, pdf.get());
  const std::string zeros(64, '\0');
  QPDFObjectHandle signature = added.makeIndirectObject(QPDFObjectHandle::newDictionary());
  signature.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
  signature.replaceKey("/Contents", QPDFObjectHandle::newString(zeros));
  signature.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("甲方 (Party A)"));
  QPDFObjectHandle note = added.makeIndirectObject(QPDFObjectHandle::newDictionary());
  note.replaceKey("/Text", QPDFObjectHandle::newString("secret text"));
  note.replaceKey("/Signature", signature);
  QPDFObjectHandle root = pdf->getRoot();
  QPDFObjectHandle holder = QPDFObjectHandle::newArray();
  holder.appendItem(note);
  root.replaceKey("/OrvaneTest", holder);
  changes.mark_changed(root);

  std::string revision;
  const AppendedRevision written = append_revision(original, changes, revision);
  ASSERT_EQ(written.objects.size(), 3u);
  EXPECT_EQ(written.original_size, original.size());
  EXPECT_EQ(written.file_size, original.size() + revision.size());
  const WrittenObject* note_entry = written.find(note);
  const WrittenObject* signature_entry = written.find(signature);
  ASSERT_TRUE(note_entry && signature_entry);
  EXPECT_EQ(note_entry->number, old_size);
  EXPECT_EQ(signature_entry->number, old_size + 1);
  EXPECT_EQ(written.find(root)->number, root.getObjGen().getObj());

  const std::string whole = original + revision;
  ASSERT_TRUE(signature_entry->signature_contents);
  const ByteSpan contents = *signature_entry->signature_contents;
  EXPECT_EQ(whole.substr(contents.offset, contents.size), "<" + std::string(128, '0') + ">");
  const ByteSpan span = signature_entry->span;
  EXPECT_EQ(whole.substr(span.offset, span.size).rfind(std::to_string(old_size + 1) + " 0 obj", 0),
            0u);
  EXPECT_EQ(whole.compare(written.xref_offset, 4, "xref") == 0,
            !GetParam().cross_reference_stream);
  // In an encrypted file no string is written as it reads.
  const std::string plain_hex = "736563726574";  // "secret"
  EXPECT_EQ(revision.find(plain_hex) == std::string::npos, GetParam().encrypted);

  const fs::path path = dir / "api.pdf";
  write_bytes(path, whole);
  QPDF reread;
  reread.processFile(path.string().c_str());
  EXPECT_FALSE(reread.anyWarnings());
  QPDFObjectHandle read_note = reread.getRoot().getKey("/OrvaneTest").getArrayItem(0);
  EXPECT_EQ(read_note.getKey("/Text").getStringValue(), "secret text");
  EXPECT_EQ(read_note.getKey("/Signature").getKey("/Name").getUTF8Value(), "甲方 (Party A)");
  EXPECT_EQ(reread.getAllPages().size(), pdf->getAllPages().size());
  std::string report;
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", path.string()}, &report), 0) << report;
}

INSTANTIATE_TEST_SUITE_P(Flavours, AppendedRevisionTest, ::testing::ValuesIn(flavours()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Signed inputs ---------------------------------------------------------

// The red pixels that pdftoppm and PDFium draw on page `number` (1-based).
struct RedInk {
  std::optional<orvane::testing::PixelBox> poppler;
  std::optional<orvane::testing::PixelBox> pdfium;
  int width = 0;
  int height = 0;
};

RedInk red_ink(const fs::path& pdf, int number) {
  RedInk ink;
  const auto poppler = orvane::testing::render_page(pdf, number, 36);
  ink.poppler = orvane::testing::find_bounding_box(poppler, red);
  ink.width = poppler.width;
  ink.height = poppler.height;
  PdfiumDocument document(pdf, "");
  RgbRaster raster;
  document.render(number - 1, 0.5, raster);
  orvane::testing::RgbRaster view{raster.width, raster.height, {}};
  for (int y = 0; y < raster.height; ++y) {
    const auto* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride;
    view.pixels.insert(view.pixels.end(), row, row + raster.width * 3);
  }
  ink.pdfium = orvane::testing::find_bounding_box(view, red);
  return ink;
}

// A signer, its CA and an NSS database for the suite (key generation and
// pdfsig take a while).
class SignedInputTest : public ::testing::TestWithParam<Flavour> {
 protected:
  static void SetUpTestSuite() {
    if (!orvane::testing::pdfsig_can_sign()) return;
    shared_ = new Shared;
    shared_->signer = orvane::testing::make_test_signer(shared_->dir / "keys", "Party A");
    shared_->database.emplace(shared_->dir / "nss", shared_->signer);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    if (!shared_) GTEST_SKIP() << "pdfsig cannot add signatures here";
    orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
    orvane::testing::write_pdf(three_pages(), base);
    GetParam().make(base, unsigned_input);
    orvane::testing::sign_with_pdfsig(*shared_->database, unsigned_input, input);
  }

  struct Shared {
    TempDir dir;
    orvane::testing::TestSigner signer;
    std::optional<orvane::testing::NssDatabase> database;
  };
  static inline Shared* shared_ = nullptr;

  TempDir dir;
  fs::path base = dir / "base.pdf";
  fs::path unsigned_input = dir / "unsigned.pdf";
  fs::path input = dir / "signed.pdf";
  fs::path output = dir / "stamped.pdf";
  fs::path seal = dir / "seal.png";
};

// The other party's signature still verifies after a seal (pdfsig, the
// independent verifier, and our own check agree), the seal went in as a
// stamp annotation (the page's content is as signed), and both renderers
// draw it at the bottom right of the last page.
TEST_P(SignedInputTest, SealIsAppendedAsAnAnnotationAndTheSignatureStaysValid) {
  StampOptions options;
  options.input_pdf = input;
  options.stamp_image = seal;
  options.output_pdf = output;
  options.normal_page_range = "last";
  ASSERT_EQ(stamp_pdf(options), 1);

  const std::string original = read_bytes(input);
  const std::string stamped = read_bytes(output);
  ASSERT_GT(stamped.size(), original.size());
  EXPECT_EQ(stamped.compare(0, original.size(), original), 0);

  const auto verdicts = orvane::testing::pdfsig_verify(*shared_->database, output);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_TRUE(verdicts[0].valid) << verdicts[0].validation;
  EXPECT_FALSE(verdicts[0].total_document_signed);
  const std::vector<SignatureInfo> listed = list_signatures(output);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, SignatureStatus::Valid);

  QPDF before;
  before.processFile(input.string().c_str());
  QPDF after;
  after.processFile(output.string().c_str());
  QPDFObjectHandle old_page = before.getAllPages().back();
  QPDFObjectHandle new_page = after.getAllPages().back();
  EXPECT_EQ(new_page.getKey("/Contents").unparse(), old_page.getKey("/Contents").unparse());
  int stamps = 0;
  for (auto annotation : new_page.getKey("/Annots").aitems()) {
    stamps += annotation.getKey("/Subtype").isNameAndEquals("/Stamp") ? 1 : 0;
  }
  EXPECT_EQ(stamps, 1);

  const int last = static_cast<int>(after.getAllPages().size());
  const RedInk ink = red_ink(output, last);
  expect_red_bottom_right(ink.width, ink.height, ink.poppler, "pdftoppm");
  ASSERT_TRUE(ink.pdfium) << "PDFium drew no seal";
  EXPECT_GT(ink.pdfium->left, ink.width / 2);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SignedInputTest,
                         ::testing::Values(flavours()[0], flavours()[1], flavours()[6]),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- When the file is written whole instead -----------------------------

class RewriteTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path input = dir / "input.pdf";
  fs::path output = dir / "stamped.pdf";
  fs::path seal = dir / "seal.png";

  void SetUp() override {
    orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
    orvane::testing::write_pdf(three_pages(), input);
  }

  StampOptions options() const {
    StampOptions o;
    o.input_pdf = input;
    o.stamp_image = seal;
    o.output_pdf = output;
    o.normal_page_range = "last";
    return o;
  }

  bool output_extends_input() const {
    const std::string original = read_bytes(input);
    const std::string stamped = read_bytes(output);
    return stamped.size() > original.size() && stamped.compare(0, original.size(), original) == 0;
  }
};

// A file whose cross-reference table qpdf had to rebuild is no base for a
// revision: its stamps come in a whole new file, which readers take without
// repair.
TEST_F(RewriteTest, RepairedFileIsWrittenWhole) {
  std::string bytes = read_bytes(input);
  const std::size_t keyword = bytes.rfind("startxref");
  const std::size_t digits = bytes.find_first_of("0123456789", keyword);
  const std::size_t end = bytes.find_first_not_of("0123456789", digits);
  bytes.replace(digits, end - digits, std::to_string(std::stoll(bytes.substr(digits)) - 7));
  write_bytes(input, bytes);
  {
    std::unique_ptr<QPDF> pdf = _open_pdf_file(input, "");
    ASSERT_TRUE(appendable_reason(input, *pdf).has_value());
  }

  ASSERT_EQ(stamp_pdf(options()), 1);
  EXPECT_FALSE(output_extends_input());
  std::string report;
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &report), 0)
      << report;
  const auto page = orvane::testing::render_page(output, 3, 36);
  EXPECT_TRUE(orvane::testing::find_bounding_box(page, red));
}

// Flattening, protection and dropped pages rewrite the file; adding stamps to
// a file that opens only with a password does too (the output must open
// without one). Trailing-blank removal that finds nothing to drop appends.
TEST_F(RewriteTest, OnlyJobsThatAddNothingButStampsAppend) {
  struct Case {
    const char* name;
    std::function<void(StampOptions&)> change;
    bool appended;
  };
  const std::vector<Case> cases = {
      {"plain", [](StampOptions&) {}, true},
      {"no blank pages to drop", [](StampOptions& o) { o.skip_trailing_blank_pages = true; }, true},
      {"all pages kept by hand", [](StampOptions& o) { o.output_page_count = 3; }, true},
      {"pages dropped", [](StampOptions& o) { o.output_page_count = 2; }, false},
      {"protected", [](StampOptions& o) { o.protect_from_copying = true; }, false},
  };
  for (const Case& c : cases) {
    StampOptions o = options();
    o.overwrite = true;
    c.change(o);
    stamp_pdf(o);
    EXPECT_EQ(output_extends_input(), c.appended) << c.name;
  }

  PdfSpec locked = three_pages();
  locked.user_password = "user";
  locked.owner_password = "owner";
  orvane::testing::write_pdf(locked, input);
  StampOptions o = options();
  o.overwrite = true;
  o.password = "user";
  stamp_pdf(o);
  EXPECT_FALSE(output_extends_input()) << "password typed";
}

// A turned page is stamped as displayed either way; turning its annotations
// too makes new annotation and field objects in the document, which is left
// to a rewrite, while a turned page without any gets an appended revision.
TEST_F(RewriteTest, TurnedPageIsAppendedUnlessItHasAnnotationsToTurn) {
  for (const bool annotated : {false, true}) {
    PdfSpec spec = three_pages();
    spec.pages.back().rotate = 90;
    if (annotated) spec.pages.back().annotation_appearance = "0 0 1 rg 0 0 20 20 re f";
    orvane::testing::write_pdf(spec, input);
    StampOptions o = options();
    o.overwrite = true;
    ASSERT_EQ(stamp_pdf(o), 1);
    EXPECT_EQ(output_extends_input(), !annotated) << annotated;
    const RedInk ink = red_ink(output, 3);
    expect_red_bottom_right(ink.width, ink.height, ink.poppler, "pdftoppm");
    expect_red_bottom_right(ink.width, ink.height, ink.pdfium, "PDFium");
  }
}

// A page tree whose /Count disagrees with its pages is repaired by a rewrite
// rather than built upon.
TEST_F(RewriteTest, WrongPageCountIsRepairedByARewrite) {
  std::string bytes = read_bytes(input);
  const std::size_t at = bytes.find("/Count 3");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, "/Count 4");
  write_bytes(input, bytes);
  ASSERT_EQ(stamp_pdf(options()), 1);
  EXPECT_FALSE(output_extends_input());
  std::string report;
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &report), 0)
      << report;
}

// A hybrid file whose page lives in an object stream: PDFium would not see
// an appended copy of the page, so the file is written whole.
TEST_F(RewriteTest, HybridFileWithItsPageInAnObjectStreamIsWrittenWhole) {
  write_hybrid(input, true);
  ASSERT_EQ(stamp_pdf(options()), 1);
  EXPECT_FALSE(output_extends_input());
  PdfiumDocument document(output, "");
  RgbRaster raster;
  document.render(0, 0.5, raster);
  int red_pixels = 0;
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const auto* p = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride + x * 3;
      red_pixels += red(p[0], p[1], p[2]) ? 1 : 0;
    }
  }
  EXPECT_GT(red_pixels, 0);
}

}  // namespace
}  // namespace pdf_stamp
