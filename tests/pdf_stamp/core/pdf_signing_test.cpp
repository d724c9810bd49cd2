/*
 * Tests PDF signing from start to finish. A suite-wide test CA issues the signers, and each test
 * signs its own documents with sign_pdf. The results are checked four ways: pdfsig through an NSS
 * database that trusts that CA, qpdf --check, rendering the page and locating the seal's red
 * pixels, and the engine's own list_signatures. Other tests check that every refusal leaves the
 * output file untouched, that files encrypted with an owner password alone can be signed, and how
 * pdf_date writes the time zone offset.
 */
#include "pdf_stamp/core/pdf_signing.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf_stamp/core/finishing.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::find_bounding_box;
using orvane::testing::is_red;
using orvane::testing::load_test_credential;
using orvane::testing::PdfSpec;
using orvane::testing::read_file;
using orvane::testing::render_page;
using orvane::testing::run_program;
using orvane::testing::TempDir;
using orvane::testing::TestCertificateAuthority;
using orvane::testing::TrustingNssDatabase;
using orvane::testing::write_file;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Counts occurrences that may overlap, because each search resumes one byte after the last match:
// "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Returns the message of the SigningError that the action throws, or "(no error)" if it throws
// nothing, so a missing refusal fails the StartsWith checks; other exception types propagate.
std::string signing_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const SigningError& error) {
    return error.what();
  }
  return "(no error)";
}

// One CA, its NSS database and two signers for the suite (RSA keys take a
// while); each test signs its own documents.
class PdfSigningTest : public ::testing::Test {
 protected:
  // Built once per suite because issuing RSA keys is slow. shared_ comes first, since the CA and
  // the NSS database both live under its path. The expired signer is valid from 400 days ago until
  // yesterday.
  static void SetUpTestSuite() {
    shared_ = new TempDir();
    ca_ = new TestCertificateAuthority(shared_->path() / "pki");
    party_a_ = new orvane::testing::TestSignerFiles(ca_->issue({.common_name = "Party A"}, "a"));
    party_b_ = new orvane::testing::TestSignerFiles(
        ca_->issue({.common_name = "Party B", .organization = "乙方有限公司"}, "b"));
    expired_ = new orvane::testing::TestSignerFiles(
        ca_->issue({.common_name = "Old", .valid_from_days = -400, .valid_until_days = -1}, "old"));
    nss_ = new TrustingNssDatabase(shared_->path() / "nss", ca_->certificate_pem());
  }
  // Deletes in the reverse order of creation, so the temporary directory goes last, after
  // everything that used files inside it.
  static void TearDownTestSuite() {
    delete nss_;
    delete expired_;
    delete party_b_;
    delete party_a_;
    delete ca_;
    delete shared_;
  }

  // Loads the signer's files together with the CA certificate, so the credential carries its
  // issuer.
  static SigningCredential credential(const orvane::testing::TestSignerFiles& signer) {
    return load_test_credential(signer, ca_->certificate_pem());
  }

  // Writes a two-page form document with one line of text on the first page and nothing on the
  // second. It rewrites the same input.pdf in the test's own directory on every call.
  fs::path two_pages() {
    const fs::path file = dir_ / "input.pdf";
    PdfSpec spec;
    spec.pages.resize(2);
    spec.pages[0].content = orvane::testing::text_line(72, 700, 12, "Contract");
    spec.form = true;
    orvane::testing::write_pdf(spec, file);
    return file;
  }

  static TempDir* shared_;
  static TestCertificateAuthority* ca_;
  static orvane::testing::TestSignerFiles* party_a_;
  static orvane::testing::TestSignerFiles* party_b_;
  static orvane::testing::TestSignerFiles* expired_;
  static TrustingNssDatabase* nss_;
  // A fresh directory for each test, unlike the static members shared by the whole suite.
  TempDir dir_;
};
// Null until SetUpTestSuite runs and again after TearDownTestSuite frees them.
TempDir* PdfSigningTest::shared_ = nullptr;
TestCertificateAuthority* PdfSigningTest::ca_ = nullptr;
orvane::testing::TestSignerFiles* PdfSigningTest::party_a_ = nullptr;
orvane::testing::TestSignerFiles* PdfSigningTest::party_b_ = nullptr;
orvane::testing::TestSignerFiles* PdfSigningTest::expired_ = nullptr;
TrustingNssDatabase* PdfSigningTest::nss_ = nullptr;

TEST_F(PdfSigningTest, InvisibleSignatureIsAnAppendedRevisionThatPdfsigTrusts) {
  const fs::path input = two_pages();
  const fs::path output = dir_ / "signed.pdf";
  sign_pdf(input, output, credential(*party_a_), {.reason = "同意合同条款", .location = "上海"});

  const std::string before = read_file(input);
  const std::string after = read_file(output);
  // The signed file must begin with every byte of the input, which shows that the signature was
  // appended as an incremental update.
  EXPECT_TRUE(after.starts_with(before));
  EXPECT_GT(after.size(), before.size());
  const std::string report = nss_->pdfsig(output);
  EXPECT_THAT(report, HasSubstr("Signer Certificate Common Name: Party A"));
  EXPECT_THAT(report, HasSubstr("Signature Type: ETSI.CAdES.detached"));
  EXPECT_THAT(report, HasSubstr("Signature Validation: Signature is Valid."));
  EXPECT_THAT(report, HasSubstr("Certificate Validation: Certificate is Trusted."));
  EXPECT_THAT(report, HasSubstr("Total document signed"));
  // Exactly one signature, so signing added no second signature field.
  EXPECT_EQ(count_of(report, "Signature #"), 1u);
  std::string check;
  // A nonzero qpdf exit code fails the test and prints qpdf's report.
  EXPECT_EQ(run_program({"qpdf", "--check", output.string()}, &check), 0) << check;
  EXPECT_THAT(after, HasSubstr("/SubFilter /ETSI.CAdES.detached"));
}

// A seal against the page's bottom edge: the date line goes over it, where
// it shows, instead of under it, below the page.
TEST_F(PdfSigningTest, TheDateOfASealAtTheBottomEdgeGoesOverIt) {
  const fs::path seal = dir_ / "seal.png";
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(200, 200));
  const fs::path signed_pdf = dir_ / "signed.pdf";
  sign_pdf(two_pages(), signed_pdf, credential(*party_a_),
           {.appearance = SignatureAppearance{.page_index = 1, .rect_pt = RectPt{300, 0, 144, 144}, .image = seal,
                                              .show_date = true}});
  // render_page counts pages from 1, while page_index and PdfiumDocument::render count from 0, so
  // page index 1 is page 2 here.
  const auto raster = render_page(signed_pdf, 2, 72);
  const auto red = find_bounding_box(raster, is_red);
  ASSERT_TRUE(red);
  // At 72 dpi the 842-row raster puts a seal drawn from y = 0 up to 144 pt between rows 842 and
  // 698.
  EXPECT_NEAR(red->bottom, 842, 2);
  EXPECT_NEAR(red->top, 842 - 144, 2);
  const auto dark = find_bounding_box(raster, [](auto r, auto g, auto b) { return r < 80 && g < 80 && b < 80; });
  ASSERT_TRUE(dark) << "the date shows";
  // Dark pixels must end by row 698 (the seal's top) and start after row 678, so the date lies
  // within 20 rows above the seal.
  EXPECT_LT(dark->bottom, 842 - 144 + 1);
  EXPECT_GT(dark->top, 842 - 144 - 20);
}

TEST_F(PdfSigningTest, SealAppearanceIsDrawnWhereAskedAndTheNextPartySignsToo) {
  const fs::path input = two_pages();
  const fs::path seal = dir_ / "seal.png";
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(200, 200));
  const fs::path first = dir_ / "first.pdf";
  const RectPt rect{300, 100, 144, 144};  // page points from the lower-left corner
  sign_pdf(input, first, credential(*party_a_),
           {.appearance = SignatureAppearance{.page_index = 1, .rect_pt = rect, .image = seal, .show_date = true}});

  // 72 dpi: one pixel per point, y from the top of the 841.89 pt page.
  const auto raster = render_page(first, 2, 72);
  const auto red = find_bounding_box(raster, is_red);
  ASSERT_TRUE(red);
  EXPECT_NEAR(red->left, 300, 2);
  EXPECT_NEAR(red->right, 444, 2);
  // A seal spanning y 100 to 244 pt maps to rows 742 and 598 on the 842-row raster.
  EXPECT_NEAR(red->bottom, 842 - 100, 2);
  EXPECT_NEAR(red->top, 842 - 244, 2);
  const auto dark = find_bounding_box(raster, [](auto r, auto g, auto b) { return r < 80 && g < 80 && b < 80; });
  ASSERT_TRUE(dark);  // the date line, under the seal
  // The date's dark pixels must lie between rows 741 and 762, directly under the seal.
  EXPECT_GT(dark->top, 842 - 100 - 1);
  EXPECT_LT(dark->bottom, 842 - 100 + 20);
  // The first page must show no red, so the seal landed only on the requested page.
  EXPECT_FALSE(find_bounding_box(render_page(first, 1, 72), is_red));
  // PDFium (the preview's renderer) draws the widget's appearance there too.
  PdfiumDocument document(first, "");
  RgbRaster pdfium;
  document.render(1, 1.0, pdfium);
  // find_bounding_box takes the test raster, so each PDFium row is copied without its stride
  // padding into tightly packed RGB.
  orvane::testing::RgbRaster view{pdfium.width, pdfium.height, {}};
  for (int y = 0; y < pdfium.height; ++y) {
    const auto* row = pdfium.pixels.data() + static_cast<std::size_t>(y) * pdfium.stride;
    view.pixels.insert(view.pixels.end(), row, row + pdfium.width * 3);
  }
  const auto drawn = find_bounding_box(view, is_red);
  ASSERT_TRUE(drawn);
  EXPECT_NEAR(drawn->left, 300, 2);
  EXPECT_NEAR(drawn->top, 842 - 244, 2);

  const fs::path second = dir_ / "second.pdf";
  using namespace std::chrono;
  // An offset of 480 minutes writes the time as +08'00'; list_signatures must read back this same
  // instant from /M.
  const sys_seconds when = sys_days{2026y / 12 / 16} + hours{9} + minutes{30};
  sign_pdf(first, second, credential(*party_b_),
           {.reason = "乙方确认", .signing_time = when, .utc_offset = minutes{480}});
  EXPECT_TRUE(read_file(second).starts_with(read_file(first)));
  const std::string report = nss_->pdfsig(second);
  // Both signatures must still validate after the second revision is appended.
  EXPECT_EQ(count_of(report, "Signature is Valid."), 2u) << report;
  EXPECT_EQ(count_of(report, "Certificate is Trusted."), 2u) << report;
  EXPECT_THAT(report, HasSubstr("Party A"));
  EXPECT_THAT(report, HasSubstr("Party B"));
  // The first signature covers its own revision, the second the whole file.
  EXPECT_EQ(count_of(report, "Total document signed"), 1u) << report;
  std::string check;
  EXPECT_EQ(run_program({"qpdf", "--check", second.string()}, &check), 0) << check;

  // The engine's own reading of signatures agrees, the time coming from /M.
  const std::vector<SignatureInfo> listed = list_signatures(second);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].signer, "Party A");
  EXPECT_FALSE(listed[0].covers_whole_file);
  EXPECT_EQ(listed[1].signer, "Party B");
  EXPECT_TRUE(listed[1].covers_whole_file);
  EXPECT_EQ(listed[1].signing_time, when);
  for (const SignatureInfo& signature : listed) {
    EXPECT_EQ(signature.status, SignatureStatus::Valid);
    EXPECT_EQ(signature.sub_filter, "ETSI.CAdES.detached");
  }
}

// Each refusal must throw with its expected message prefix. It must also leave the existing output
// byte for byte unchanged and create no stray or temporary file.
TEST_F(PdfSigningTest, RefusalsWriteNothing) {
  const fs::path input = two_pages();
  const fs::path protected_file = dir_ / "protected.pdf";
  // The refusal list expects a print-only permission error for this file.
  _protect_pdf(input, protected_file);
  PdfSpec locked_spec;
  locked_spec.pages.resize(1);
  locked_spec.user_password = "open sesame";
  // With an empty owner password the file would open with none at all.
  locked_spec.owner_password = "owner secret";
  const fs::path locked = dir_ / "locked.pdf";
  orvane::testing::write_pdf(locked_spec, locked);
  // A certification that allows no change (DocMDP /P 1), as another tool writes it.
  const fs::path certified = dir_ / "certified.pdf";
  {
    QPDF pdf;
    pdf.processFile(input.c_str());
    // Adds a DocMDP certification to the catalog's /Perms with /P 1, which allows no changes at
    // all.
    pdf.getRoot().replaceKey(
        "/Perms", QPDFObjectHandle::parse("<< /DocMDP << /Type /Sig /Reference [ << /Type /SigRef /TransformMethod "
                                          "/DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >> ] >> >>"));
    QPDFWriter writer(pdf, certified.c_str());
    writer.write();
  }
  const fs::path output = dir_ / "out.pdf";
  // The output already exists, so the test can check that a refused signing neither replaces nor
  // truncates it.
  write_file(output, "old output");
  struct Refusal {
    const char* name;
    fs::path input;
    std::function<SigningCredential()> credential;
    PdfSignatureRequest request;
    std::string message_start;
  };
  const std::vector<Refusal> refusals = {
      {"expired certificate", input, [] { return credential(*expired_); }, {}, "证书“Old”已过期"},
      {"print-only protection", protected_file, [] { return credential(*party_a_); }, {},
       "此 PDF 的权限设置（如“仅允许打印”）不允许填写表单和签名"},
      {"page beyond the document", input, [] { return credential(*party_a_); },
       {.appearance = SignatureAppearance{.page_index = 2, .rect_pt = {10, 10, 50, 50}}},
       "签名所在的页码超出文档页数（共 2 页）"},
      {"certified, no changes allowed", certified, [] { return credential(*party_a_); }, {},
       "此 PDF 带有不允许任何更改的认证签名"},
      {"wrong document password", locked, [] { return credential(*party_a_); }, {.password = "wrong"},
       "PDF 已加密，密码不正确或未填写。"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // The credential is loaded outside signing_error, so only a refusal thrown by sign_pdf itself
    // is checked.
    const SigningCredential key = refusal.credential();
    EXPECT_THAT(signing_error([&] { sign_pdf(refusal.input, output, key, refusal.request); }),
                StartsWith(refusal.message_start));
    EXPECT_EQ(read_file(output), "old output");
    // Five entries: input, protected, locked and certified PDFs, plus out.pdf.
    EXPECT_EQ(orvane::testing::list_folder(dir_.path()).size(), 5u);  // the inputs and out, nothing else
  }
}

// Files protected by an owner password alone open for everyone; a signature
// goes in under the file's own encryption, its /Contents left as plain hex as
// the format wants.
class EncryptedSigningTest : public PdfSigningTest,
                             public ::testing::WithParamInterface<PdfSpec::Encryption> {};

// The file has only an owner password, so it opens with none. The seal drawn at (100, 100) must
// appear at column 100 and row 742 of the first page.
TEST_P(EncryptedSigningTest, SignsInTheFilesOwnEncryption) {
  PdfSpec spec;
  spec.pages.resize(1);
  spec.pages[0].content = orvane::testing::text_line(72, 700, 12, "Encrypted");
  spec.owner_password = "owner";
  spec.encryption = GetParam();
  const fs::path input = dir_ / "encrypted.pdf";
  orvane::testing::write_pdf(spec, input);
  const fs::path seal = dir_ / "seal.png";
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(100, 100));
  const fs::path output = dir_ / "signed.pdf";
  sign_pdf(input, output, credential(*party_a_),
           {.reason = "加密文件",
            .appearance = SignatureAppearance{.page_index = 0, .rect_pt = {100, 100, 72, 72}, .image = seal}});

  // Even under encryption the signature must be an appended revision that leaves the input bytes
  // intact.
  EXPECT_TRUE(read_file(output).starts_with(read_file(input)));
  const std::string report = nss_->pdfsig(output);
  EXPECT_THAT(report, HasSubstr("Signature Validation: Signature is Valid."));
  EXPECT_THAT(report, HasSubstr("Certificate Validation: Certificate is Trusted."));
  EXPECT_THAT(report, HasSubstr("Total document signed"));
  const auto red = find_bounding_box(render_page(output, 1, 72), is_red);
  ASSERT_TRUE(red);
  EXPECT_NEAR(red->left, 100, 2);
  EXPECT_NEAR(red->bottom, 842 - 100, 2);
}

// Runs the encrypted-signing test once for each listed encryption flavour, named after the
// flavour.
INSTANTIATE_TEST_SUITE_P(Flavours, EncryptedSigningTest,
                         ::testing::Values(PdfSpec::Encryption::aes256_r6, PdfSpec::Encryption::rc4_r3,
                                           PdfSpec::Encryption::aes128_r4),
                         [](const auto& info) {
                           switch (info.param) {
                             case PdfSpec::Encryption::aes256_r6:
                               return std::string("Aes256");
                             case PdfSpec::Encryption::rc4_r3:
                               return std::string("Rc4");
                             case PdfSpec::Encryption::aes128_r4:
                               return std::string("Aes128");
                           }
                           // Reached by none of the listed values, but it gives the lambda a
                           // return on every path.
                           return std::string("Unknown");
                         });

// The instant is 20:11:05 UTC. Adding +480 minutes rolls it to 04:11:05 the next day. Subtracting
// 330 minutes gives 14:41:05 with -05'30'. Zero writes +00'00' rather than Z.
TEST(PdfDateTest, WritesTheOffsetTheFormatWants) {
  using namespace std::chrono;
  const sys_seconds time = sys_days{2026y / 12 / 16} + hours{20} + minutes{11} + seconds{5};
  EXPECT_EQ(pdf_date(time, minutes{480}), "D:20261217041105+08'00'");
  EXPECT_EQ(pdf_date(time, minutes{-330}), "D:20261216144105-05'30'");
  EXPECT_EQ(pdf_date(time, minutes{0}), "D:20261216201105+00'00'");
}

}  // namespace
}  // namespace pdf_stamp
