#pragma once
// Digitally signed PDFs for tests and benchmarks: a throw-away certificate
// authority and signer made with OpenSSL, signatures added by poppler's
// pdfsig (an independent signer) or, for the kinds pdfsig does not make
// (poppler 22 cannot add ETSI.CAdES.detached), by a small signer here, and
// pdfsig's own verdict on a file.
// Programs run directly (no shell); no password goes on a command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// A test CA (RSA 2048, SHA-256, CA:TRUE, keyCertSign) and a signer
// certificate it issued (RSA 2048, SHA-256, digitalSignature and
// nonRepudiation), valid from a day ago for a year, as files in `folder`.
struct TestSigner {
  std::string common_name;              // the signer's CN
  std::filesystem::path ca_certificate;  // PEM
  std::filesystem::path signer_certificate;  // PEM
  std::filesystem::path signer_key;      // PEM, unencrypted
  std::filesystem::path pkcs12;          // signer key, certificate and CA, friendly name "signer"
  std::string pkcs12_password;           // the PKCS#12's password (a fixed test value)
};

// Makes the CA and the signer in `folder` (created if needed), named
// `common_name`. Throws std::runtime_error when OpenSSL fails.
TestSigner make_test_signer(const std::filesystem::path& folder,
                            const std::string& common_name = "Party A");

// Whether this pdfsig can add signatures (-add-signature, poppler 21.01 on).
bool pdfsig_can_sign();

// An NSS database in `folder` (created; empty password) holding the signer's
// key and certificate under the nickname "signer", with the CA trusted, for
// pdfsig to sign with and to verify against.
class NssDatabase {
 public:
  NssDatabase(const std::filesystem::path& folder, const TestSigner& signer);
  // "sql:<folder>", as pdfsig's -nssdir takes it.
  std::string nssdir() const;
  const std::string& nickname() const { return nickname_; }

 private:
  std::filesystem::path folder_;
  std::string nickname_ = "signer";
};

struct PdfsigSignOptions {
  std::string field_name = "Signature1";
  std::string user_password;    // for an encrypted input (note: goes on pdfsig's command line)
};

// Signs `input` into `output` with `pdfsig -add-signature` (an appended
// revision with a new invisible signature field). Throws std::runtime_error
// with pdfsig's exit status when it fails.
void sign_with_pdfsig(const NssDatabase& database, const std::filesystem::path& input,
                      const std::filesystem::path& output, const PdfsigSignOptions& options = {});

// The kinds of signature our own signer makes.
enum class OwnSignatureFormat {
  Pkcs7Detached,                   // adbe.pkcs7.detached, signed attributes, SHA-256
  CadesDetached,                   // ETSI.CAdES.detached (signing-certificate-v2 attribute)
  Pkcs7Sha1,                       // adbe.pkcs7.sha1: the CMS carries the ranges' SHA-1 digest
  Pkcs7DetachedWithoutAttributes,  // adbe.pkcs7.detached, the signature over the ranges directly
};

// Signs `input` into `output` with code of our own (for the kinds pdfsig
// cannot make): the input's bytes, then one appended revision (a classic
// cross-reference table) holding a signature dictionary, an invisible
// signature widget `field_name` on the first page, the page with the widget
// added to its /Annots and the catalog with the field added to its form.
// The CMS is made with OpenSSL from the signer's PEM files, the CA's
// certificate included. The input must not be encrypted. Throws
// std::runtime_error.
void sign_with_openssl(const TestSigner& signer, const std::filesystem::path& input,
                       const std::filesystem::path& output, OwnSignatureFormat format,
                       const std::string& field_name = "Signature1");

// One signature as `pdfsig FILE` reports it.
struct PdfsigSignature {
  std::string field_name;       // "Signature Field Name"
  std::string signer;           // "Signer Certificate Common Name" ("(null)" when unreadable)
  std::string signature_type;   // "Signature Type", e.g. "adbe.pkcs7.detached"
  std::string validation;       // "Signature Validation", e.g. "Signature is Valid."
  bool valid = false;           // validation reads "Signature is Valid."
  bool total_document_signed = false;  // "Total document signed"
};

// Runs `pdfsig -nssdir … FILE` and parses its report, one entry per
// signature, in pdfsig's order; empty when the file has none. Throws
// std::runtime_error when pdfsig cannot read the file.
std::vector<PdfsigSignature> pdfsig_verify(const NssDatabase& database,
                                           const std::filesystem::path& pdf,
                                           const std::string& user_password = {});

}  // namespace orvane::testing
