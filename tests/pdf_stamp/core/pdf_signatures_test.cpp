/*
 * Tests that read digital signatures out of PDF files and that refuse stamping jobs which would
 * invalidate them. SignedPdfTest builds one signer, NSS database and two-page document signed with
 * pdfsig per test suite, and skips every test where pdfsig cannot sign. Derived fixtures reuse
 * that signed file: SignatureFormatTest signs other CMS formats, DamagedSignatureTest edits signed
 * bytes in place and checks the reported SignatureStatus, and RewritingJobTest checks that
 * stamp_pdf throws SignaturesWouldBreakError before creating any output unless break_signatures is
 * set. Each test writes its own files into a fresh TempDir.
 */
#include "pdf_stamp/core/pdf_signatures.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/pipeline.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::NssDatabase;
using orvane::testing::PdfsigSignOptions;
using orvane::testing::TempDir;
using orvane::testing::TestSigner;
using ::testing::HasSubstr;

// One CA, signer and NSS database for the whole suite (key generation and
// pdfsig take a while), and a document signed once by Party A.
class SignedPdfTest : public ::testing::Test {
 protected:
  // Runs once for each suite using this fixture, derived ones included, so the keys and signed
  // file are rebuilt per suite. Leaving shared_ null is how SetUp learns to skip.
  static void SetUpTestSuite() {
    if (!orvane::testing::pdfsig_can_sign()) return;
    shared_ = new Shared;
    // The signer is made before the database, which is built from it, and the plain document is
    // written before it is signed.
    shared_->signer = orvane::testing::make_test_signer(shared_->dir / "keys", "Party A");
    shared_->database.emplace(shared_->dir / "nss", shared_->signer);
    orvane::testing::write_pdf(orvane::testing::text_document(2), shared_->dir / "plain.pdf");
    sign(shared_->dir / "plain.pdf", shared_->dir / "signed.pdf");
  }
  // Deleting Shared destroys its database before its directory, in reverse declaration order;
  // resetting to null keeps the next suite from reading or deleting a freed pointer.
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // Skipping in SetUp stops the test body, so no test reaches shared_ while it is null.
    if (!shared_) GTEST_SKIP() << "pdfsig cannot add signatures here";
  }

  // Signs with pdfsig through the suite's database; callers pass options for a second field name
  // or a password.
  static void sign(const std::filesystem::path& in, const std::filesystem::path& out,
                   const PdfsigSignOptions& options = {}) {
    orvane::testing::sign_with_pdfsig(*shared_->database, in, out, options);
  }
  static std::filesystem::path signed_pdf() { return shared_->dir / "signed.pdf"; }
  static std::filesystem::path plain_pdf() { return shared_->dir / "plain.pdf"; }
  static const NssDatabase& database() { return *shared_->database; }
  static const TestSigner& signer() { return shared_->signer; }

  // A fresh directory per test, unlike Shared::dir, so tests never see each other's files.
  TempDir dir;

 private:
  // Field order matters: dir must exist before signer and database are made inside it. The
  // database is optional because it can only be built once the signer exists.
  struct Shared {
    TempDir dir;
    TestSigner signer;
    std::optional<NssDatabase> database;
  };
  static inline Shared* shared_ = nullptr;
};

TEST_F(SignedPdfTest, ASignedFileListsItsSignerTimeAndValidity) {
  // An hour of slack before now tolerates clock differences, and a minute after covers the time
  // the test takes.
  const auto before = std::chrono::system_clock::now() - std::chrono::hours(1);
  const std::vector<SignatureInfo> signatures = list_signatures(signed_pdf());
  ASSERT_EQ(signatures.size(), 1u);
  const SignatureInfo& signature = signatures[0];
  EXPECT_EQ(signature.signer, "Party A");
  EXPECT_EQ(signature.field_name, "Signature1");
  EXPECT_EQ(signature.sub_filter, "adbe.pkcs7.detached");
  EXPECT_EQ(signature.status, SignatureStatus::Valid);
  // Nothing was appended after pdfsig signed, so the signed ranges reach the end of the file.
  EXPECT_TRUE(signature.covers_whole_file);
  ASSERT_TRUE(signature.signing_time.has_value());
  EXPECT_GT(*signature.signing_time, before);
  EXPECT_LT(*signature.signing_time, std::chrono::system_clock::now() + std::chrono::minutes(1));
  // The summary lists each signer with a status word in parentheses.
  EXPECT_EQ(signatures_summary(signatures), "本文件有 1 个数字签名：Party A（有效）");

  // The independent verifier agrees.
  const auto reported = orvane::testing::pdfsig_verify(database(), signed_pdf());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported[0].valid);
  EXPECT_EQ(reported[0].signer, "Party A");
  EXPECT_TRUE(reported[0].total_document_signed);
}

// Signatures of the other kinds, made by our own signer: each verifies, and
// each notices a changed byte.
struct FormatCase {
  const char* name;
  // Selects which CMS structure the test's own signer builds.
  orvane::testing::OwnSignatureFormat format;
  // The /SubFilter name list_signatures must report for that format.
  const char* sub_filter;
  // pdfsig (poppler 22) reports "Digest Mismatch" for an adbe.pkcs7.sha1
  // signature made as the format describes it (the ranges' SHA-1 digest
  // carried inside the CMS and signed there), so it is not asked about that
  // kind.
  bool pdfsig_confirms;
};

const FormatCase FORMATS[] = {
    {"Pkcs7Detached", orvane::testing::OwnSignatureFormat::Pkcs7Detached, "adbe.pkcs7.detached",
     true},
    {"CadesDetached", orvane::testing::OwnSignatureFormat::CadesDetached, "ETSI.CAdES.detached",
     true},
    {"Pkcs7Sha1", orvane::testing::OwnSignatureFormat::Pkcs7Sha1, "adbe.pkcs7.sha1", false},
    {"WithoutSignedAttributes", orvane::testing::OwnSignatureFormat::Pkcs7DetachedWithoutAttributes,
     "adbe.pkcs7.detached", true},
};

class SignatureFormatTest : public SignedPdfTest,
                            public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SignatureFormatTest, VerifiesAndNoticesAChangedByte) {
  // Signs the unsigned document directly, so each format is checked without an earlier pdfsig
  // signature in the file.
  orvane::testing::sign_with_openssl(signer(), plain_pdf(), dir / "signed.pdf", GetParam().format);
  const auto reported = orvane::testing::pdfsig_verify(database(), dir / "signed.pdf");
  ASSERT_EQ(reported.size(), 1u);
  // The count is still checked for every format; only validity is skipped where pdfsig_confirms is
  // false.
  if (GetParam().pdfsig_confirms) EXPECT_TRUE(reported[0].valid) << reported[0].validation;

  const auto signatures = list_signatures(dir / "signed.pdf");
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].sub_filter, GetParam().sub_filter);
  EXPECT_EQ(signatures[0].signer, "Party A");
  EXPECT_EQ(signatures[0].status, SignatureStatus::Valid);
  EXPECT_TRUE(signatures[0].covers_whole_file);

  std::string bytes = orvane::testing::read_file(dir / "signed.pdf");
  // Flipping one bit keeps the length, so the byte ranges still point at the same bytes and the
  // result must be ModifiedAfterSigning rather than Unverifiable.
  bytes[10] = static_cast<char>(bytes[10] ^ 0x01);  // in the header's comment line
  orvane::testing::write_file(dir / "changed.pdf", bytes);
  const auto changed = list_signatures(dir / "changed.pdf");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].status, SignatureStatus::ModifiedAfterSigning);
}

INSTANTIATE_TEST_SUITE_P(Formats, SignatureFormatTest, ::testing::ValuesIn(FORMATS),
                         [](const auto& info) { return std::string(info.param.name); });

// Two signatures plus trailing bytes: each signature's own ranges still hash correctly, but
// neither ends at the end of the file.
TEST_F(SignedPdfTest, AnEarlierSignatureStillVerifiesButNoLongerCoversTheFile) {
  PdfsigSignOptions second;
  second.field_name = "Signature2";
  sign(signed_pdf(), dir / "twice.pdf", second);
  // Bytes appended by anyone after the last signature are outside every range.
  std::string bytes = orvane::testing::read_file(dir / "twice.pdf");
  // Appending after the second signature pushes both signatures' coverage short of the file's end.
  orvane::testing::write_file(dir / "twice.pdf", bytes + "% appended\n");

  const auto signatures = list_signatures(dir / "twice.pdf");
  ASSERT_EQ(signatures.size(), 2u);
  // Signatures are listed in signing order, the earlier field first.
  EXPECT_EQ(signatures[0].field_name, "Signature1");
  EXPECT_EQ(signatures[1].field_name, "Signature2");
  for (const SignatureInfo& signature : signatures) {
    EXPECT_EQ(signature.status, SignatureStatus::Valid) << signature.field_name;
    EXPECT_FALSE(signature.covers_whole_file) << signature.field_name;
  }
  // Entries are joined with a full-width semicolon in list order.
  EXPECT_EQ(signatures_summary(signatures),
            "本文件有 2 个数字签名：Party A（有效）；Party A（有效）");
}

TEST_F(SignedPdfTest, AnEncryptedSignedFileIsReadWithItsPassword) {
  orvane::testing::PdfSpec spec = orvane::testing::text_document(1);
  spec.user_password = "user";
  spec.owner_password = "owner";
  orvane::testing::write_pdf(spec, dir / "locked.pdf");
  PdfsigSignOptions options;
  options.user_password = "user";
  // pdfsig needs the user password to open the encrypted file before signing it.
  sign(dir / "locked.pdf", dir / "locked-signed.pdf", options);

  const auto signatures = list_signatures(dir / "locked-signed.pdf", "user");
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].signer, "Party A");
  EXPECT_EQ(signatures[0].status, SignatureStatus::Valid);
  // A wrong password is a refusal, not an empty list.
  EXPECT_THROW(list_signatures(dir / "locked-signed.pdf", "wrong"), StampError);
}

TEST_F(SignedPdfTest, AFileWithoutSignaturesListsNone) {
  const auto signatures = list_signatures(plain_pdf());
  EXPECT_TRUE(signatures.empty());
  // With no signatures the summary is empty, not a sentence with a zero count.
  EXPECT_EQ(signatures_summary(signatures), "");
}

// A rewritten copy of a signed file (what a whole-file writer makes of it):
// the signature is still found, through the page's widget even when the form
// no longer lists it, and no longer verifies.
TEST_F(SignedPdfTest, ARewrittenSignedFileIsFoundThroughItsWidgetAndNoLongerVerifies) {
  QPDF pdf;
  pdf.processFile(signed_pdf().c_str());
  // Removing /AcroForm means the signature can only be found through the page's widget annotation.
  pdf.getRoot().removeKey("/AcroForm");
  const std::string name = (dir / "rewritten.pdf").string();
  QPDFWriter writer(pdf, name.c_str());
  // QPDFWriter writes the whole file anew, so the signed byte ranges no longer hold the bytes that
  // were hashed.
  writer.write();

  const auto signatures = list_signatures(dir / "rewritten.pdf");
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].field_name, "Signature1");
  EXPECT_EQ(signatures[0].signer, "Party A");
  // The test only requires "not Valid"; either failing status passes.
  EXPECT_NE(signatures[0].status, SignatureStatus::Valid);
}

// ---- Damaged signatures -------------------------------------------------

struct Damage {
  const char* name;
  // Replaces bytes of the signed file in place (never changing its length,
  // so that every offset stays where it was).
  void (*apply)(std::string& bytes);
  // The status the damaged signature must be reported with.
  SignatureStatus expected;
};

// rfind picks the last occurrence, the one written by the signing update at the end of the file.
// Both ASSERTs return only from this helper, which is why the test checks HasFatalFailure
// afterwards.
void replace_once(std::string& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const auto at = bytes.rfind(from);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
}

// The signature dictionary's /ByteRange array as written, "[a b c d]".
std::string byte_range_text(const std::string& bytes) {
  const auto key = bytes.rfind("/ByteRange");
  const auto open = bytes.find('[', key);
  const auto close = bytes.find(']', open);
  // The substring from '[' through the first ']' after the key, brackets included, so it can be
  // replaced with an equal-length edited copy.
  return bytes.substr(open, close - open + 1);
}

const Damage DAMAGES[] = {
    {"SignedByteChanged",
     [](std::string& bytes) {
       // The header's comment line: part of the first signed range.
       bytes[10] = static_cast<char>(bytes[10] ^ 0x01);
     },
     SignatureStatus::ModifiedAfterSigning},
    {"ByteRangeMissing", [](std::string& bytes) { replace_once(bytes, "/ByteRange", "/ByteRangX"); },
     SignatureStatus::Unverifiable},
    {"ByteRangePastTheEnd",
     [](std::string& bytes) {
       const std::string range = byte_range_text(bytes);
       std::string longer = range;
       // The last length becomes nine nines, padded to the same width.
       const auto last = longer.find_last_of("0123456789");
       auto first = last;
       while (first > 0 && std::isdigit(static_cast<unsigned char>(longer[first - 1]))) --first;
       std::string nines = "999999999";
       // Characters from that first digit up to, not including, ']': "1337" followed by six
       // padding spaces gives 10, so "1337      " becomes "999999999 ", a length far past the end
       // of any such file.
       const std::size_t room = longer.size() - 1 - first;  // up to before ']'
       ASSERT_GE(room, nines.size()) << range;
       longer.replace(first, nines.size(), nines);
       replace_once(bytes, range, longer);
     },
     SignatureStatus::Unverifiable},
    {"ByteRangeNotNumbers",
     [](std::string& bytes) {
       const std::string range = byte_range_text(bytes);
       std::string names = range;
       // Overwrites the character after '[' with '/', so the first entry starts as a name and the
       // array no longer holds only integers.
       names[1] = '/';
       replace_once(bytes, range, names);
     },
     SignatureStatus::Unverifiable},
    {"ContentsNotCms",
     [](std::string& bytes) {
       const auto key = bytes.rfind("/Contents <");
       ASSERT_NE(key, std::string::npos);
       const auto start = key + std::string("/Contents <").size();
       // Sixteen hex digits set to 'f' make the first eight bytes 0xFF, so the value no longer
       // parses as a CMS structure; the length is unchanged.
       for (std::size_t i = start; i < start + 16; ++i) bytes[i] = 'f';
     },
     SignatureStatus::Unverifiable},
    {"UnsupportedSubFilter",
     [](std::string& bytes) {
       // Both names are 20 characters, the trailing space padding the shorter one, as replace_once
       // requires.
       replace_once(bytes, "/adbe.pkcs7.detached", "/adbe.x509.rsa_sha1 ");
     },
     SignatureStatus::Unverifiable},
};

class DamagedSignatureTest : public SignedPdfTest,
                             public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedSignatureTest, IsReportedNotCrashedOn) {
  std::string bytes = orvane::testing::read_file(signed_pdf());
  GetParam().apply(bytes);
  // A failed ASSERT inside apply returns only from apply; this stops the test from writing
  // half-edited bytes.
  if (HasFatalFailure()) return;
  orvane::testing::write_file(dir / "damaged.pdf", bytes);

  std::vector<SignatureInfo> signatures;
  // Damage must come back as a status in the list, never as an exception.
  ASSERT_NO_THROW(signatures = list_signatures(dir / "damaged.pdf"));
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures[0].status, GetParam().expected)
      << signature_status_text(signatures[0].status);
  // Every damage here leaves a signer name to show, even when the signature cannot be verified.
  EXPECT_FALSE(signatures[0].signer.empty());
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedSignatureTest, ::testing::ValuesIn(DAMAGES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Summary and refusal texts ------------------------------------------

TEST(SignatureTextTest, SummaryAndRefusalNameEverySigner) {
  SignatureInfo a;
  a.signer = "Party A";
  a.status = SignatureStatus::Valid;
  SignatureInfo b;
  b.signer = "乙方";
  b.status = SignatureStatus::ModifiedAfterSigning;
  SignatureInfo c;
  c.signer = "未知签名人";
  c.status = SignatureStatus::Unverifiable;
  // Each status has its own word, so a summary tells apart a changed file from an unreadable
  // signature.
  EXPECT_EQ(signatures_summary({a, b, c}),
            "本文件有 3 个数字签名：Party A（有效）；乙方（签名后文件被改动）；未知签名人（无法验证）");
  // The refusal names its signers joined by an ideographic comma and keeps the list, so a caller
  // can show who would lose a signature.
  const SignaturesWouldBreakError error({a, b});
  EXPECT_STREQ(error.what(),
               "本文件带有 2 个数字签名（Party A、乙方）。展平、加密或删除页面会使这些签名失效。"
               "是否继续？");
  EXPECT_EQ(error.signatures().size(), 2u);
  // The signing time is shown to the minute and labelled UTC.
  EXPECT_EQ(signing_time_text(std::chrono::sys_days{std::chrono::year(2026) / 12 / 16} +
                              std::chrono::hours(20) + std::chrono::minutes(11)),
            "2026-12-16 20:11 UTC");
}

// ---- The refusal -------------------------------------------------------------

struct RewritingJob {
  const char* name;
  void (*apply)(StampOptions& options);
};

// Each option rewrites the file: flattening, copy protection, which the refusal calls encryption,
// and output_page_count = 1, which drops the second page of the two-page signed document.
const RewritingJob REWRITING_JOBS[] = {
    {"Flattening", [](StampOptions& o) { o.flatten_output = true; }},
    {"Protection", [](StampOptions& o) { o.protect_from_copying = true; }},
    {"DroppedPages", [](StampOptions& o) { o.output_page_count = 1; }},
};

class RewritingJobTest : public SignedPdfTest,
                         public ::testing::WithParamInterface<RewritingJob> {
 protected:
  // Writes a 40 by 40 stamp image; the output goes into a subdirectory that does not exist yet, so
  // the refusal test can show nothing was created.
  StampOptions job() const {
    orvane::testing::write_rgba_png(dir / "seal.png",
                                    orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
    StampOptions options;
    options.input_pdf = signed_pdf();
    options.stamp_image = dir / "seal.png";
    options.output_pdf = dir / "out" / "stamped.pdf";
    GetParam().apply(options);
    return options;
  }
};

TEST_P(RewritingJobTest, IsRefusedBeforeAnythingIsWritten) {
  const StampOptions options = job();
  try {
    stamp_pdf(options);
    FAIL() << "a job that breaks the signature ran";
  } catch (const SignaturesWouldBreakError& error) {
    EXPECT_STREQ(error.what(),
                 "本文件带有 1 个数字签名（Party A）。展平、加密或删除页面会使这些签名失效。是否继续？");
    ASSERT_EQ(error.signatures().size(), 1u);
    EXPECT_EQ(error.signatures()[0].signer, "Party A");
  }
  // Not even the output's directory may exist, so the refusal comes before any directory or file
  // is made.
  EXPECT_FALSE(std::filesystem::exists(options.output_pdf.parent_path()));
}

TEST_P(RewritingJobTest, RunsWhenTheJobAllowsBreakingSignatures) {
  StampOptions options = job();
  options.break_signatures = true;
  // break_signatures lets the same job run; a positive return and an output file show it
  // completed.
  EXPECT_GT(stamp_pdf(options), 0);
  EXPECT_TRUE(std::filesystem::exists(options.output_pdf));
}

INSTANTIATE_TEST_SUITE_P(Jobs, RewritingJobTest, ::testing::ValuesIn(REWRITING_JOBS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedPdfTest, AJobThatOnlyAddsStampsIsNotRefused) {
  orvane::testing::write_rgba_png(dir / "seal.png",
                                  orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
  StampOptions options;
  options.input_pdf = signed_pdf();
  options.stamp_image = dir / "seal.png";
  options.output_pdf = dir / "stamped.pdf";
  // Stamping alone leaves the signature's bytes alone, so no refusal is thrown; 2 matches the two
  // pages of the signed document.
  EXPECT_EQ(stamp_pdf(options), 2);
}

}  // namespace
}  // namespace pdf_stamp
