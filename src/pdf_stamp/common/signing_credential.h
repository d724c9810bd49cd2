#pragma once
// What a digital signature is made with: a private key, the signer's
// certificate and the certificates that lead from it towards a trusted root,
// whether they came from a PKCS#12 file of the certificate store or from a
// USB key (PKCS#11 token). The engine signs with it; the store and the token
// code make it. Also the plain description of a certificate that lists show.
//
// OpenSSL's own types appear here only as forward declarations; the .cpp
// files that use them include OpenSSL. A SigningCredential owns one
// reference to each object and releases them on destruction; it may be moved,
// not copied. The key of a token works only while the token's session is
// open: the credential keeps that session (`session`) and closes it last.
// A credential may be used by one thread at a time.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;
struct x509_st;

namespace pdf_stamp {

// A certificate as a person reads it. Names are UTF-8; an absent attribute is
// an empty string. Times are UTC, to the second.
struct CertificateInfo {
  std::string subject_common_name;   // CN of the subject
  std::string subject_organization;  // O of the subject
  std::string issuer;                // CN of the issuer, or its whole name when it has no CN
  std::chrono::sys_seconds not_before{};
  std::chrono::sys_seconds not_after{};
  std::string serial_hex;            // upper-case hexadecimal
  std::string sha256_fingerprint;    // lower-case hexadecimal of the DER encoding

  bool operator==(const CertificateInfo&) const = default;
};

enum class CertificateValidity { valid, expired, not_yet_valid };

// Whether `now` lies within [not_before, not_after].
CertificateValidity validity_at(const CertificateInfo& info, std::chrono::sys_seconds now);

// "2026-12-16 20:11:51 UTC" (Gregorian, UTC), for messages and lists.
std::string utc_text(std::chrono::sys_seconds time);

// The description of `certificate`, which must not be null.
CertificateInfo describe_certificate(const x509_st* certificate);

// The queued OpenSSL errors of this thread, oldest first, as one line
// ("error:…; error:…"), for the brackets after a Chinese message; the queue
// is emptied.
std::string openssl_error_detail();

class SigningCredential {
 public:
  // Takes over one reference each to `key`, `certificate` and every element
  // of `chain` (the certificates besides the signer's, in any order; the
  // signer's own is skipped if repeated there). `session` is kept alive as
  // long as the credential (for a token's key). `key` and `certificate` must
  // not be null.
  SigningCredential(evp_pkey_st* key, x509_st* certificate, std::vector<x509_st*> chain,
                    std::shared_ptr<void> session = nullptr);
  ~SigningCredential();
  SigningCredential(SigningCredential&&) noexcept;
  SigningCredential& operator=(SigningCredential&&) noexcept;
  SigningCredential(const SigningCredential&) = delete;
  SigningCredential& operator=(const SigningCredential&) = delete;

  // Borrowed pointers, valid while the credential lives.
  evp_pkey_st* key() const;
  x509_st* certificate() const;
  const std::vector<x509_st*>& chain() const;

  CertificateInfo info() const { return describe_certificate(certificate()); }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace pdf_stamp
