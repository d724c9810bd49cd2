/*
 * Tests the PKCS#11 token support against a SoftHSM2 token built fresh in a temporary folder for
 * each test. SetUp writes a SoftHSM2 configuration and points SOFTHSM2_CONF at it. It then issues
 * a signer certificate from the test CA and calls make_token, which uses libp11 to initialize the
 * token, set the user PIN and store the signer's key and certificate and the CA certificate. The
 * tests list the certificates, open a credential with the PIN, check the resulting CMS and PDF
 * signatures with openssl and pdfsig, and check the refusal messages. TearDown puts the previous
 * SOFTHSM2_CONF back.
 */
#include "pdf_stamp/core/pkcs11_token.h"

#include <libp11.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <functional>
#include <optional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf_stamp/core/pdf_signing.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::run_program;
using orvane::testing::TempDir;
using orvane::testing::TestCertificateAuthority;
using orvane::testing::TestSignerFiles;
using orvane::testing::write_file;
using testing::ElementsAre;
using testing::StartsWith;

// Both libp11 in make_token and the code under test load this same module, so they see the same
// token; the tests are skipped when it is absent.
constexpr const char* SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* USER_PIN = "246810";
constexpr const char* SO_PIN = "13579135";

// Returns a new X509 that the caller must free, or nullptr when the file can't be opened or
// parsed; the unique_ptr closes the FILE either way.
X509* read_certificate(const fs::path& file) {
  std::unique_ptr<FILE, decltype(&fclose)> in(fopen(file.c_str(), "rb"), &fclose);
  return in ? PEM_read_X509(in.get(), nullptr, nullptr, nullptr) : nullptr;
}

// A SoftHSM2 token in a folder of the test, holding the signer's key and
// certificate (CKA_ID 01) and the CA's certificate (CKA_ID 02), put there
// through libp11 as a vendor's tool would. SOFTHSM2_CONF points at the
// folder's configuration for the whole test.
class SoftHsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(SOFTHSM_MODULE)) GTEST_SKIP() << "SoftHSM2 is not installed (scripts/install-deps.sh)";
    fs::create_directories(dir_ / "tokens");
    // The token directory has to exist before the module reads this configuration; the file
    // backend keeps the token's objects as files under dir_/tokens.
    write_file(dir_ / "softhsm2.conf", "directories.tokendir = " + (dir_ / "tokens").string() +
                                           "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The old value is saved so TearDown can restore it; the override is set before make_token
    // loads the module, so the module uses this folder's configuration.
    if (const char* old = ::getenv("SOFTHSM2_CONF")) old_conf_ = old;
    ::setenv("SOFTHSM2_CONF", (dir_ / "softhsm2.conf").c_str(), 1);
    // Has to run before make_token, which reads the signer's key and certificate files.
    signer_ = ca_.issue({.common_name = "Key Holder"}, "holder");
    make_token();
  }
  void TearDown() override {
    if (old_conf_)
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    else
      ::unsetenv("SOFTHSM2_CONF");
  }

  void make_token() {
    PKCS11_CTX* context = PKCS11_CTX_new();
    // An ASSERT failure here returns only from make_token, but it records a fatal failure in
    // SetUp, so gtest skips the test body.
    ASSERT_EQ(PKCS11_CTX_load(context, SOFTHSM_MODULE), 0);
    PKCS11_SLOT* slots = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(PKCS11_enumerate_slots(context, &slots, &count), 0);
    ASSERT_GE(count, 1u);
    // The label goes to C_InitToken as is, which reads 32 blank-padded bytes.
    char label[33];
    // "%-32s" left-justifies the label and pads it with blanks to 32 characters, and label[33]
    // leaves room for the terminator; the first test expects the listed token_label without that
    // padding.
    std::snprintf(label, sizeof label, "%-32s", "Orvane Test Key");
    ASSERT_EQ(PKCS11_init_token(slots[0].token, SO_PIN, label), 0);
    // Initializing changes the token's state, so the slots are released and enumerated again
    // before the token is looked up.
    PKCS11_release_all_slots(context, slots, count);
    ASSERT_EQ(PKCS11_enumerate_slots(context, &slots, &count), 0);
    PKCS11_SLOT* slot = PKCS11_find_token(context, slots, count);
    ASSERT_NE(slot, nullptr);
    // A read-write session (1) is needed to set the PIN and to store objects.
    ASSERT_EQ(PKCS11_open_session(slot, 1), 0);
    // The SO login (1) is what allows init_pin; the code then logs out and logs in as the user
    // (0), so the stored objects belong to the user.
    ASSERT_EQ(PKCS11_login(slot, 1, SO_PIN), 0);
    ASSERT_EQ(PKCS11_init_pin(slot->token, USER_PIN), 0);
    ASSERT_EQ(PKCS11_logout(slot), 0);
    ASSERT_EQ(PKCS11_login(slot, 0, USER_PIN), 0);

    std::unique_ptr<FILE, decltype(&fclose)> key_file(fopen(signer_.key_pem.c_str(), "rb"), &fclose);
    EVP_PKEY* key = PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr);
    X509* certificate = read_certificate(signer_.certificate_pem);
    X509* authority = read_certificate(ca_.certificate_pem());
    // The key and the signer certificate share ID 01, which lets a listed certificate be matched
    // with its key; the CA certificate's ID 02 is what later shows up as the one-entry chain.
    unsigned char signer_id[] = {0x01};
    unsigned char authority_id[] = {0x02};
    char key_label[] = "holder key";
    char certificate_label[] = "holder";
    char authority_label[] = "test ca";
    // These are EXPECT rather than ASSERT, so the frees and the logout below still run if a store
    // fails.
    EXPECT_EQ(PKCS11_store_private_key(slot->token, key, key_label, signer_id, 1), 0);
    EXPECT_EQ(PKCS11_store_certificate(slot->token, certificate, certificate_label, signer_id, 1, nullptr), 0);
    EXPECT_EQ(PKCS11_store_certificate(slot->token, authority, authority_label, authority_id, 1, nullptr), 0);
    EVP_PKEY_free(key);
    X509_free(certificate);
    X509_free(authority);
    PKCS11_logout(slot);
    PKCS11_release_all_slots(context, slots, count);
    PKCS11_CTX_unload(context);
    PKCS11_CTX_free(context);
  }

  // Finds the signer's certificate through the code under test's own listing; if it is missing, it
  // records a failure and returns an empty TokenCertificate, so the test goes on with that value.
  TokenCertificate holder() const {
    for (const TokenCertificate& listed : list_token_certificates(SOFTHSM_MODULE))
      if (listed.label == "holder") return listed;
    ADD_FAILURE() << "no certificate \"holder\" on the token";
    return {};
  }

  TempDir dir_;
  TestCertificateAuthority ca_{dir_ / "pki"};
  TestSignerFiles signer_;
  // Empty when SOFTHSM2_CONF was unset before the test; TearDown then unsets it again.
  std::optional<std::string> old_conf_;
};

TEST_F(SoftHsmTest, ListsTheTokensCertificatesWithoutThePin) {
  const std::vector<TokenCertificate> listed = list_token_certificates(SOFTHSM_MODULE);
  // The signer certificate and the CA certificate; the private key is not listed.
  ASSERT_EQ(listed.size(), 2u);
  std::vector<std::string> names;
  for (const TokenCertificate& certificate : listed) {
    EXPECT_EQ(certificate.token_label, "Orvane Test Key");
    // Joining label, id_hex and common name lets one sorted list check all three fields; sorting
    // removes any dependence on the order the token returns objects in.
    names.push_back(certificate.label + "/" + certificate.id_hex + "/" + certificate.info.subject_common_name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("holder/01/Key Holder", "test ca/02/Orvane Test CA"));
}

TEST_F(SoftHsmTest, SignsWithTheKeyOnTheToken) {
  const SigningCredential credential = open_token_credential(SOFTHSM_MODULE, holder(), USER_PIN);
  EXPECT_EQ(credential.info().subject_common_name, "Key Holder");
  ASSERT_EQ(credential.chain().size(), 1u);
  EXPECT_EQ(describe_certificate(credential.chain()[0]).subject_common_name, "Orvane Test CA");

  const std::string content = "bytes signed on the token";
  const std::array<std::string_view, 1> pieces = {content};
  write_file(dir_ / "signature.der", cades_detached_signature(credential, pieces));
  write_file(dir_ / "content", content);
  std::string output;
  // Verifies the detached signature against the content file and the test CA; "-purpose any" skips
  // the certificate-purpose check, and exit status 0 means both the signature and the chain
  // verified.
  EXPECT_EQ(run_program({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                         (dir_ / "signature.der").string(), "-content", (dir_ / "content").string(), "-CAfile",
                         ca_.certificate_pem().string(), "-purpose", "any", "-out", "/dev/null"},
                        &output),
            0);
}

TEST_F(SoftHsmTest, PdfSignedOnTheTokenPassesPdfsig) {
  const SigningCredential credential = open_token_credential(SOFTHSM_MODULE, holder(), USER_PIN);
  orvane::testing::PdfSpec spec;
  spec.pages.resize(1);
  orvane::testing::write_pdf(spec, dir_ / "input.pdf");
  sign_pdf(dir_ / "input.pdf", dir_ / "signed.pdf", credential, {.reason = "USB Key"});
  // The database trusts the test CA; pdfsig's "Certificate is Trusted" line depends on that.
  const orvane::testing::TrustingNssDatabase nss(dir_ / "nss", ca_.certificate_pem());
  const std::string report = nss.pdfsig(dir_ / "signed.pdf");
  EXPECT_THAT(report, testing::HasSubstr("Signer Certificate Common Name: Key Holder"));
  EXPECT_THAT(report, testing::HasSubstr("Signature Type: ETSI.CAdES.detached"));
  EXPECT_THAT(report, testing::HasSubstr("Signature Validation: Signature is Valid."));
  EXPECT_THAT(report, testing::HasSubstr("Certificate Validation: Certificate is Trusted."));
  EXPECT_THAT(report, testing::HasSubstr("Total document signed"));
}

TEST_F(SoftHsmTest, RefusalsAreTold) {
  const TokenCertificate certificate = holder();
  // Returns what() of a SigningError, or "(no error)" when nothing is thrown; any other exception
  // type propagates and fails the test.
  const auto message = [](const std::function<void()>& action) -> std::string {
    try {
      action();
    } catch (const SigningError& error) {
      return error.what();
    }
    return "(no error)";
  };
  // A wrong PIN.
  EXPECT_EQ(message([&] { open_token_credential(SOFTHSM_MODULE, certificate, "000000"); }), "USB Key 的 PIN 码不正确");
  TokenCertificate gone = certificate;
  // No object on the token has ID 09, so the lookup fails even though the label is still "holder".
  gone.id_hex = "09";
  EXPECT_EQ(message([&] { open_token_credential(SOFTHSM_MODULE, gone, USER_PIN); }), "USB Key 中已没有所选证书。");
  // Only the prefix is compared, since the rest of the message carries the loader's own detail.
  EXPECT_THAT(message([&] { list_token_certificates(dir_ / "no-such-module.so"); }),
              StartsWith("无法加载 USB Key 驱动（PKCS#11 模块）："));
  // The right PIN still works after a wrong one.
  EXPECT_NO_THROW(open_token_credential(SOFTHSM_MODULE, certificate, USER_PIN));
}

}  // namespace
}  // namespace pdf_stamp
