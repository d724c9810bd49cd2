/*
 * Tests the store that keeps imported PKCS#12 files in a folder beside a JSON index, then lists
 * them, finds them by id or subject name, loads a signing credential with its password and removes
 * them. One certificate authority, made once for the suite, issues every test certificate; each
 * test gets its own temporary folder with the store under dir_/certificates. Imports, validity
 * flags, ordering, name clashes and re-imports are checked against the index and the files on
 * disk. Refused imports and loads must throw CertificateStoreError with fixed messages and leave
 * the store folder unchanged.
 */
#include "pdf_stamp/stores/certificate_store.h"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_test_support.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::list_folder;
using orvane::testing::Pkcs12Encryption;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::TestCertificateAuthority;
using orvane::testing::TestSignerSpec;
using orvane::testing::write_file;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// Used below to obtain the message of the CertificateStoreError a call throws, so the checks
// compare it with a string.
const auto error_of = &orvane::testing::error_of<CertificateStoreError>;
constexpr const char* PASSWORD = "密码 p@ss";

// Truncated to whole seconds so it compares directly with the sys_seconds validity times of a
// certificate.
std::chrono::sys_seconds now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

// One CA for the whole suite: RSA keys take a while to make.
class CertificateStoreTest : public ::testing::Test {
 protected:
  // ca_ writes under pki_dir_, so it is created after and deleted before that folder.
  static void SetUpTestSuite() {
    pki_dir_ = new TempDir();
    ca_ = new TestCertificateAuthority(pki_dir_->path());
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete pki_dir_;
  }

  // Issues a certificate for spec and writes it as PKCS#12; AES-256 and PASSWORD are the defaults
  // unless a test asks for another encryption or password.
  fs::path pkcs12(const TestSignerSpec& spec, const std::string& file_name,
                  Pkcs12Encryption encryption = Pkcs12Encryption::aes256, const std::string& password = PASSWORD) {
    return ca_->write_pkcs12(ca_->issue(spec, file_name), password, encryption, file_name);
  }

  static TempDir* pki_dir_;
  static TestCertificateAuthority* ca_;
  TempDir dir_;
  // Declared after dir_, so the store is constructed over a folder path that already exists.
  CertificateStore store_{dir_ / "certificates"};
};
TempDir* CertificateStoreTest::pki_dir_ = nullptr;
TestCertificateAuthority* CertificateStoreTest::ca_ = nullptr;

TEST_F(CertificateStoreTest, ImportKeepsTheFileAsItIsAndListsItsCertificate) {
  const fs::path source = pkcs12({.common_name = "张三", .organization = "甲方有限公司"}, "zhang.pfx");
  const CertificateEntry entry = store_.import_certificate(source, PASSWORD);

  EXPECT_EQ(entry.info.subject_common_name, "张三");
  EXPECT_EQ(entry.info.subject_organization, "甲方有限公司");
  EXPECT_EQ(entry.info.issuer, "Orvane Test CA");
  // The id is the first 16 characters of the SHA-256 fingerprint string.
  EXPECT_EQ(entry.id, entry.info.sha256_fingerprint.substr(0, 16));
  EXPECT_EQ(entry.validity, CertificateValidity::valid);
  EXPECT_LT(entry.info.not_before, now());
  // The default certificate is valid for more than 360 days from now.
  EXPECT_GT(entry.info.not_after, now() + std::chrono::days(360));
  EXPECT_EQ(entry.file, store_.root / (entry.id + ".pfx"));
  // The stored file is named id + ".pfx" and holds exactly the imported bytes.
  EXPECT_EQ(read_file(entry.file), read_file(source));
  struct stat status {};
  ASSERT_EQ(::stat(entry.file.c_str(), &status), 0);
  // Mode 0600: only the owner may read or write the stored key file.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_THAT(list_folder(store_.root), UnorderedElementsAre("certificates.json", entry.id + ".pfx"));
  // The password is never written into the index.
  EXPECT_THAT(read_file(store_.index_path), testing::Not(HasSubstr("p@ss")));

  EXPECT_THAT(store_.list(), ElementsAre(entry));
  EXPECT_EQ(store_.find(entry.id), entry);
  // Lookup by the subject common name works with surrounding spaces trimmed; an unknown name gives
  // nullopt rather than an error.
  EXPECT_EQ(store_.find(" 张三 "), entry);
  EXPECT_EQ(store_.find("李四"), std::nullopt);

  const SigningCredential credential = store_.load("张三", PASSWORD);
  EXPECT_EQ(credential.info(), entry.info);
  // The chain holds one certificate, the issuing test CA.
  ASSERT_EQ(credential.chain().size(), 1u);
  EXPECT_EQ(describe_certificate(credential.chain()[0]).subject_common_name, "Orvane Test CA");
  // X509_check_private_key returns 1 when the key matches the certificate.
  EXPECT_EQ(X509_check_private_key(credential.certificate(), credential.key()), 1);
}

// Files exported by older Windows tools: RC2-40 for the certificates, 3DES
// for the key. OpenSSL 3 opens them only with its legacy provider loaded.
TEST_F(CertificateStoreTest, LegacyEncryptedFileLoads) {
  const fs::path source = pkcs12({.common_name = "Old Windows"}, "old.p12", Pkcs12Encryption::legacy_rc2_40);
  const CertificateEntry entry = store_.import_certificate(source, PASSWORD);
  EXPECT_EQ(entry.info.subject_common_name, "Old Windows");
  // load reopens the stored copy, so the legacy decryption is needed again after import.
  EXPECT_EQ(store_.load(entry.id, PASSWORD).info().subject_common_name, "Old Windows");
}

TEST_F(CertificateStoreTest, EmptyPasswordOpensFilesWrittenWithout) {
  const fs::path source = pkcs12({.common_name = "No Password"}, "none.p12", Pkcs12Encryption::aes256, "");
  EXPECT_EQ(store_.import_certificate(source, "").info.subject_common_name, "No Password");
  // A file written without a password refuses any other password with the usual wrong-password
  // message.
  EXPECT_EQ(error_of([&] { store_.import_certificate(source, "x"); }), WRONG_CERTIFICATE_PASSWORD);
}

TEST_F(CertificateStoreTest, RefusedImportsChangeNothing) {
  const fs::path good = pkcs12({}, "good.p12");
  const fs::path legacy = pkcs12({}, "legacy.p12", Pkcs12Encryption::legacy_rc2_40);
  const fs::path image = dir_ / "seal.p12";
  // Begins with the PNG file signature, so the file is an image and not a certificate.
  write_file(image, "\x89PNG\r\n\x1a\n not a certificate");
  const fs::path empty = dir_ / "empty.pfx";
  write_file(empty, "");
  struct Refusal {
    const char* name;
    fs::path source;
    std::string password;
    std::string message;
  };
  // All three password failures share one message, including an empty password for a protected
  // file; non-PKCS#12 and empty files share another.
  const std::vector<Refusal> refusals = {
      {"wrong password", good, "wrong", WRONG_CERTIFICATE_PASSWORD},
      {"wrong password, legacy file", legacy, "wrong", WRONG_CERTIFICATE_PASSWORD},
      {"empty password for a protected file", good, "", WRONG_CERTIFICATE_PASSWORD},
      {"not PKCS#12", image, PASSWORD, "所选文件不是 PKCS#12 证书文件（.p12 或 .pfx）。"},
      {"empty file", empty, PASSWORD, "所选文件不是 PKCS#12 证书文件（.p12 或 .pfx）。"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(error_of([&] { store_.import_certificate(refusal.source, refusal.password); }), refusal.message);
  }
  EXPECT_THAT(error_of([&] { store_.import_certificate(dir_ / "missing.p12", PASSWORD); }),
              testing::StartsWith("无法读取证书文件："));
  // No refused import creates the store folder.
  EXPECT_FALSE(fs::exists(store_.root));
}

TEST_F(CertificateStoreTest, ValidityIsFlaggedAndAmbiguousNamesAsked) {
  // Valid from 400 days ago until 30 days ago, so expired now; the next certificate starts 10 days
  // from now.
  const CertificateEntry expired =
      store_.import_certificate(pkcs12({.common_name = "王五", .valid_from_days = -400, .valid_until_days = -30},
                                       "expired.p12"),
                                PASSWORD);
  const CertificateEntry future =
      store_.import_certificate(pkcs12({.common_name = "王五", .valid_from_days = 10, .valid_until_days = 400},
                                       "future.p12"),
                                PASSWORD);
  const CertificateEntry current = store_.import_certificate(pkcs12({.common_name = "Ann"}, "ann.p12"), PASSWORD);
  EXPECT_EQ(expired.validity, CertificateValidity::expired);
  EXPECT_EQ(future.validity, CertificateValidity::not_yet_valid);

  const std::vector<CertificateEntry> entries = store_.list();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, current.id);  // "Ann" before "王五"; then by expiry
  EXPECT_EQ(entries[1].id, expired.id);
  EXPECT_EQ(entries[2].id, future.id);
  // Validity is judged at the time passed to list: 30 days from now, the certificate starting in
  // 10 days is valid.
  EXPECT_EQ(store_.list(now() + std::chrono::days(30))[2].validity, CertificateValidity::valid);

  // Two certificates share a name, so finding by name throws and names both ids, in list order,
  // for the user to choose.
  EXPECT_THAT(error_of([&] { (void)store_.find("王五"); }),
              HasSubstr("请用编号指明：" + expired.id + "、" + future.id));
  EXPECT_EQ(store_.find(expired.id), entries[1]);
}

// Each load checks the password again rather than relying on the one given at import.
TEST_F(CertificateStoreTest, LoadAsksTheRightPasswordEveryTime) {
  const CertificateEntry entry = store_.import_certificate(pkcs12({}, "a.p12"), PASSWORD);
  EXPECT_EQ(error_of([&] { store_.load(entry.id, "nope"); }), WRONG_CERTIFICATE_PASSWORD);
  EXPECT_EQ(error_of([&] { store_.load("nobody", PASSWORD); }), "本地证书库中没有此证书：nobody");
  EXPECT_NO_THROW(store_.load(entry.id, PASSWORD));
}

TEST_F(CertificateStoreTest, ReimportAndRemove) {
  const fs::path source = pkcs12({}, "same.p12");
  const CertificateEntry first = store_.import_certificate(source, PASSWORD);
  fs::copy_file(source, dir_ / "same.pfx");
  // The same bytes imported from another path yield the same id and still one stored file.
  const CertificateEntry again = store_.import_certificate(dir_ / "same.pfx", PASSWORD);
  EXPECT_EQ(again.id, first.id);
  EXPECT_THAT(list_folder(store_.root), UnorderedElementsAre("certificates.json", first.id + ".pfx"));
  EXPECT_TRUE(store_.remove(first.id));
  // remove reports false for an id that is already gone; the index file itself stays even when
  // empty.
  EXPECT_FALSE(store_.remove(first.id));
  EXPECT_TRUE(store_.list().empty());
  EXPECT_THAT(list_folder(store_.root), ElementsAre("certificates.json"));
}

}  // namespace
}  // namespace pdf_stamp
