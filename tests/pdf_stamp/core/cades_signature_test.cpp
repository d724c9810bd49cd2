/*
 * Checks cades_detached_signature and check_certificate_for_signing. The signature test issues a
 * signer certificate from a test CA and signs content given as separate pieces. It then lets the
 * openssl command line verify the result against the joined pieces and against a copy one byte
 * longer. Last, it parses the DER with OpenSSL's CMS API to inspect the structure. The validity
 * test feeds one certificate's dates and several clock readings to the check.
 */
#include "pdf_stamp/core/cades_signature.h"

#include <openssl/cms.h>
#include <openssl/objects.h>

#include <array>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/render.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::load_test_credential;
using orvane::testing::run_program;
using orvane::testing::TempDir;
using orvane::testing::TestCertificateAuthority;
using orvane::testing::write_file;
using testing::HasSubstr;

// Deleter so a parsed CMS structure is released with CMS_ContentInfo_free when its unique_ptr
// goes.
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};

std::unique_ptr<CMS_ContentInfo, CmsFree> parse(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_CMS_ContentInfo advances the cursor past what it read and returns null for DER it cannot
  // parse, which leaves an empty pointer the test asserts on.
  return std::unique_ptr<CMS_ContentInfo, CmsFree>(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
}

TEST(CadesSignatureTest, OpensslVerifiesTheDetachedSignatureOverThePieces) {
  TempDir dir;
  TestCertificateAuthority ca(dir / "pki");
  const auto signer = ca.issue({.common_name = "签署人"}, "signer");
  const SigningCredential credential = load_test_credential(signer, ca.certificate_pem());

  const std::string head = "%PDF-1.7 first range ";
  const std::string tail(70000, 'x');  // more than one buffer of OpenSSL's reading
  // The signature must cover the pieces as one byte string, the way a PDF signature covers the
  // bytes before and after its own contents.
  const std::array<std::string_view, 2> pieces = {head, tail};
  const std::string der = cades_detached_signature(credential, pieces);

  write_file(dir / "signature.der", der);
  write_file(dir / "content", head + tail);
  write_file(dir / "other", head + tail + "!");
  const auto verify = [&](const char* content) {
    std::string output;
    // -binary stops OpenSSL from translating line endings in the content, and -purpose any accepts
    // the signer whatever its key usage; only the exit status is checked.
    return run_program({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (dir / "signature.der").string(),
                        "-content", (dir / content).string(), "-CAfile", ca.certificate_pem().string(), "-purpose",
                        "any", "-out", "/dev/null"},
                       &output);
  };
  EXPECT_EQ(verify("content"), 0);
  // One added byte must break verification, so the digest covers all of both pieces.
  EXPECT_NE(verify("other"), 0);

  const auto cms = parse(der);
  ASSERT_TRUE(cms);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
  // A detached signature carries no content: either the content pointer or what it points to is
  // null.
  EXPECT_EQ(CMS_get0_content(cms.get()) == nullptr || *CMS_get0_content(cms.get()) == nullptr, true);  // detached
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  ASSERT_EQ(sk_CMS_SignerInfo_num(signers), 1);
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(signers, 0);
  // Exactly the attributes PAdES B-B asks for: no signing time.
  EXPECT_EQ(CMS_signed_get_attr_count(info), 3);
  EXPECT_GE(CMS_signed_get_attr_by_NID(info, NID_pkcs9_contentType, -1), 0);
  EXPECT_GE(CMS_signed_get_attr_by_NID(info, NID_pkcs9_messageDigest, -1), 0);
  EXPECT_GE(CMS_signed_get_attr_by_NID(info, NID_id_smime_aa_signingCertificateV2, -1), 0);
  EXPECT_LT(CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1), 0);
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest, nullptr);
  EXPECT_EQ(OBJ_obj2nid(digest->algorithm), NID_sha256);
  STACK_OF(X509)* certificates = CMS_get1_certs(cms.get());
  EXPECT_EQ(sk_X509_num(certificates), 2);  // the signer and its CA
  sk_X509_pop_free(certificates, X509_free);
}

TEST(CadesSignatureTest, CertificatesOutsideTheirValidityAreRefused) {
  using namespace std::chrono;
  CertificateInfo info;
  info.subject_common_name = "张三";
  info.not_before = sys_days{2025y / 1 / 1};
  info.not_after = sys_days{2026y / 1 / 1};
  struct Row {
    const char* name;
    sys_seconds now;
    std::string message;  // empty: accepted
  };
  const std::vector<Row> rows = {
      {"before", sys_days{2024y / 12 / 31}, "证书“张三”尚未生效（自 2025-01-01 起有效），不能用于签名。"},
      {"first second", sys_days{2025y / 1 / 1}, ""},
      {"within", sys_days{2025y / 6 / 1}, ""},
      {"last second", sys_days{2026y / 1 / 1}, ""},
      {"after", sys_days{2026y / 1 / 1} + seconds{1}, "证书“张三”已过期（有效期至 2026-01-01），不能用于签名。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      check_certificate_for_signing(info, row.now);
      // An empty message means the row must be accepted; a row that expects refusal fails this
      // comparison if the check lets it through.
      EXPECT_EQ(row.message, "");
    } catch (const SigningError& error) {
      EXPECT_EQ(error.what(), row.message);
    }
  }
}

}  // namespace
}  // namespace pdf_stamp
