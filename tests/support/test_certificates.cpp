/*
 * Creates a test certificate authority whose RSA key and self-signed certificate stay in memory.
 * issue signs leaf certificates with it and writes them as PEM pairs, and write_pkcs12 bundles a
 * leaf with the CA certificate into a PKCS#12 using modern or legacy encryption.
 * load_test_credential reads those files back into a pdf_stamp::SigningCredential, and
 * TrustingNssDatabase holds only the trusted CA, for pdfsig to verify against. OpenSSL failures
 * become std::runtime_error carrying OpenSSL's error text.
 */
#include "support/test_certificates.h"

#include "support/render.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

// One deleter with an overload per OpenSSL type, so Owned<T> works for each; the stack overload
// frees the stack, not the certificates in it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(OSSL_LIB_CTX* p) const { OSSL_LIB_CTX_free(p); }
  void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Puts the earliest queued OpenSSL error's text into the message and clears the queue, so a later
// check does not report a stale error.
void check(bool ok, const char* what) {
  if (ok) return;
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(std::string("test certificate: ") + what + ": " + text);
}

Owned<EVP_PKEY> new_rsa_key() {
  Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
  check(key != nullptr, "RSA key");
  return key;
}

// The context names issuer and subject so "hash" and "keyid" can be computed; X509_add_ext stores
// a copy, so the local extension is freed here.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

Owned<X509> new_certificate(EVP_PKEY* key, const std::string& common_name, const std::string& organization,
                            X509* issuer, EVP_PKEY* issuer_key, int from_days, int until_days, bool authority) {
  Owned<X509> certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509_set_version(certificate.get(), 2);
  unsigned char serial[8];
  // Eight random bytes with the top bit cleared, so the serial is a positive integer.
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Validity is relative to now in whole days: the CA's -2 and 3650 mean from two days ago until
  // ten years ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(from_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(until_days) * 86400);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0);
  if (!organization.empty())
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(organization.c_str()),
                               -1, -1, 0);
  // Null issuer means self-signed: own subject as issuer name and, when issuer_key is null too,
  // the certificate's own key signs it.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  // Every certificate gets a subject key identifier, so a CA made here has one for its leaves'
  // "keyid" to copy.
  add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  if (authority) {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    add_extension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return certificate;
}

// write must return 1, OpenSSL's success value; the file is closed when bio goes out of scope.
void write_bio(const fs::path& file, const std::function<int(BIO*)>& write) {
  Owned<BIO> bio(BIO_new_file(file.c_str(), "wb"));
  check(bio != nullptr, "open output");
  check(write(bio.get()) == 1, "write");
}

Owned<X509> read_certificate(const fs::path& file) {
  Owned<BIO> bio(BIO_new_file(file.c_str(), "rb"));
  check(bio != nullptr, "open certificate");
  Owned<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(certificate != nullptr, "read certificate");
  return certificate;
}

Owned<EVP_PKEY> read_key(const fs::path& file) {
  Owned<BIO> bio(BIO_new_file(file.c_str(), "rb"));
  check(bio != nullptr, "open key");
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

}  // namespace

// Holds the CA's OpenSSL objects for the class; the destructor is defaulted in this file, where
// Parts is complete, which unique_ptr needs.
struct TestCertificateAuthority::Parts {
  Owned<EVP_PKEY> key;
  Owned<X509> certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const fs::path& folder, const std::string& common_name)
    : parts_(std::make_unique<Parts>()), folder_(folder), ca_pem_(folder / "ca.pem") {
  fs::create_directories(folder);
  parts_->key = new_rsa_key();
  // Self-signed, valid from two days ago for ten years; key and certificate are kept for issue and
  // write_pkcs12, and only the certificate is written, as ca.pem.
  parts_->certificate =
      new_certificate(parts_->key.get(), common_name, "Orvane Test", nullptr, nullptr, -2, 3650, true);
  write_bio(ca_pem_, [&](BIO* bio) { return PEM_write_bio_X509(bio, parts_->certificate.get()); });
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestSignerFiles TestCertificateAuthority::issue(const TestSignerSpec& spec, const std::string& stem) {
  // Each call makes a new key; stem names the files, so reusing a stem overwrites an earlier
  // signer's files.
  const Owned<EVP_PKEY> key = new_rsa_key();
  const Owned<X509> certificate =
      new_certificate(key.get(), spec.common_name, spec.organization, parts_->certificate.get(), parts_->key.get(),
                      spec.valid_from_days, spec.valid_until_days, false);
  TestSignerFiles files{folder_ / (stem + ".pem"), folder_ / (stem + ".key.pem")};
  write_bio(files.certificate_pem, [&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
  // The key is written as unencrypted PKCS#8 PEM.
  write_bio(files.key_pem, [&](BIO* bio) {
    return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

fs::path TestCertificateAuthority::write_pkcs12(const TestSignerFiles& signer, const std::string& password,
                                                Pkcs12Encryption encryption, const std::string& file_name) {
  // Reads the signer back from its PEM files; the in-memory CA certificate becomes the bundle's
  // chain.
  const Owned<X509> certificate = read_certificate(signer.certificate_pem);
  const Owned<EVP_PKEY> key = read_key(signer.key_pem);
  Owned<STACK_OF(X509)> authorities(sk_X509_new_null());
  sk_X509_push(authorities.get(), parts_->certificate.get());

  // A context of its own: the legacy ciphers must not become available to the
  // code under test through this builder.
  Owned<OSSL_LIB_CTX> context(OSSL_LIB_CTX_new());
  check(context != nullptr, "library context");
  Owned<OSSL_PROVIDER> base(OSSL_PROVIDER_load(context.get(), "default"));
  Owned<OSSL_PROVIDER> legacy;
  // Default: AES-256-CBC for both the key and the certificates; legacy: SHA-1 triple-DES for the
  // key and SHA-1 40-bit RC2 for the certificates, which needs the legacy provider.
  int key_nid = NID_aes_256_cbc;
  int certificate_nid = NID_aes_256_cbc;
  if (encryption == Pkcs12Encryption::legacy_rc2_40) {
    legacy.reset(OSSL_PROVIDER_load(context.get(), "legacy"));
    check(legacy != nullptr, "legacy provider");
    key_nid = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    certificate_nid = NID_pbe_WithSHA1And40BitRC2_CBC;
  }
  // 2048 iterations for encryption and for the MAC. Destruction runs in reverse order of
  // declaration, so the providers are unloaded before context is freed.
  Owned<PKCS12> p12(PKCS12_create_ex(password.c_str(), "signer", key.get(), certificate.get(), authorities.get(),
                                     key_nid, certificate_nid, 2048, 2048, 0, context.get(), nullptr));
  check(p12 != nullptr, "PKCS12_create");
  const fs::path file = folder_ / file_name;
  write_bio(file, [&](BIO* bio) { return i2d_PKCS12_bio(bio, p12.get()); });
  return file;
}

pdf_stamp::SigningCredential load_test_credential(const TestSignerFiles& signer, const fs::path& ca_pem) {
  Owned<EVP_PKEY> key = read_key(signer.key_pem);
  Owned<X509> certificate = read_certificate(signer.certificate_pem);
  Owned<X509> authority = read_certificate(ca_pem);
  // The credential is built from raw pointers; the releases below make these owners give them up,
  // so nothing is freed here.
  pdf_stamp::SigningCredential credential(key.get(), certificate.get(), {authority.get()});
  key.release();
  certificate.release();
  authority.release();
  return credential;
}

// Only the CA goes in, with trust flags CT,C,C, and no signing key; output is reused, so an error
// message shows the failing call's output.
TrustingNssDatabase::TrustingNssDatabase(const fs::path& folder, const fs::path& ca_pem) : folder_(folder) {
  fs::create_directories(folder);
  const std::string database = "sql:" + folder.string();
  std::string output;
  if (run_program({"certutil", "-N", "--empty-password", "-d", database}, &output) != 0)
    throw std::runtime_error("certutil -N failed: " + output);
  if (run_program({"certutil", "-A", "-n", "Orvane Test CA", "-t", "CT,C,C", "-i", ca_pem.string(), "-d", database},
                  &output) != 0)
    throw std::runtime_error("certutil -A failed: " + output);
}

// Returns pdfsig's raw standard output for the test to inspect; any non-zero exit status throws.
std::string TrustingNssDatabase::pdfsig(const fs::path& pdf) const {
  std::string output;
  const int status = run_program({"pdfsig", "-nssdir", "sql:" + folder_.string(), pdf.string()}, &output);
  if (status != 0) throw std::runtime_error("pdfsig failed (" + std::to_string(status) + "): " + output);
  return output;
}

}  // namespace orvane::testing
