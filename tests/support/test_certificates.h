#pragma once
// A throw-away certificate authority for signing tests and benchmarks, made
// in process with OpenSSL: RSA 2048 keys, SHA-256 certificates, the CA
// (CA:TRUE, keyCertSign) and end-entity signers it issues (digitalSignature,
// nonRepudiation) with chosen names and validity, written as PEM files and as
// PKCS#12 files in a modern (AES-256) or a legacy (RC2-40 / 3DES, as older
// Windows tools write) encryption. The legacy files are made in a library
// context of their own, so the process's default context stays as the code
// under test leaves it. Throws std::runtime_error when OpenSSL fails.

#include <filesystem>
#include <memory>
#include <string>

#include "pdf_stamp/common/signing_credential.h"

namespace orvane::testing {

struct TestSignerSpec {
  std::string common_name = "Party A";
  std::string organization = "甲方测试有限公司";
  // Validity relative to now, in days.
  int valid_from_days = -1;
  int valid_until_days = 365;
};

struct TestSignerFiles {
  std::filesystem::path certificate_pem;
  std::filesystem::path key_pem;  // unencrypted PKCS#8
};

enum class Pkcs12Encryption { aes256, legacy_rc2_40 };

class TestCertificateAuthority {
 public:
  // Makes the CA's key and certificate; writes "<folder>/ca.pem".
  explicit TestCertificateAuthority(const std::filesystem::path& folder, const std::string& common_name = "Orvane Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::filesystem::path& certificate_pem() const { return ca_pem_; }

  // Issues a signer certificate with a new key; writes "<stem>.pem" and
  // "<stem>.key.pem" in the folder.
  TestSignerFiles issue(const TestSignerSpec& spec, const std::string& stem);

  // Writes "<stem>.p12" (or `file_name` when given) holding the signer's key and
  // certificate and the CA's certificate, protected by `password`.
  std::filesystem::path write_pkcs12(const TestSignerFiles& signer, const std::string& password,
                                     Pkcs12Encryption encryption, const std::string& file_name);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::filesystem::path folder_;
  std::filesystem::path ca_pem_;
};

// The signer's key and certificate from its PEM files, with the CA's
// certificate (`ca_pem`) as its chain.
pdf_stamp::SigningCredential load_test_credential(const TestSignerFiles& signer, const std::filesystem::path& ca_pem);

// An NSS database in `folder` (created, empty password) in which the CA of
// `ca_pem` is trusted to issue signing certificates ("CT,C,C"), for pdfsig.
class TrustingNssDatabase {
 public:
  TrustingNssDatabase(const std::filesystem::path& folder, const std::filesystem::path& ca_pem);
  // What `pdfsig -nssdir sql:<folder> <pdf>` prints (standard output); throws
  // std::runtime_error when pdfsig fails to read the file.
  std::string pdfsig(const std::filesystem::path& pdf) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace orvane::testing
