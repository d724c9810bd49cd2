#pragma once
// The CMS part of a PDF signature (PAdES baseline B-B): a detached CMS
// SignedData over given bytes, SHA-256, with exactly the signed attributes
// contentType, messageDigest and ESS signing-certificate-v2 (RFC 5035) and no
// signing-time attribute (PAdES puts the time in the signature dictionary's
// /M instead), carrying the signer's certificate and the others the credential
// holds. The signature itself is made by the credential's EVP_PKEY through
// OpenSSL, so a key on a token signs the same way (it never leaves the token).
//
// Functions keep no state; one credential is used by one thread at a time.
// Failures throw SigningError.

#include <chrono>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pdf_stamp/common/signing_credential.h"

namespace pdf_stamp {

// A signing failure; what() is the whole Chinese message, OpenSSL's or the
// token's own text following in brackets where there is one.
class SigningError : public std::invalid_argument {
 public:
  explicit SigningError(const std::string& message) : std::invalid_argument(message) {}
};

// Throws SigningError when the certificate is not valid at `now`: expired
// ("…已过期…") or not yet valid ("…尚未生效…"), naming the certificate and
// the date.
void check_certificate_for_signing(const CertificateInfo& info, std::chrono::sys_seconds now);

// The DER encoding of the detached SignedData whose content is the
// concatenation of `pieces`.
std::string cades_detached_signature(const SigningCredential& credential, std::span<const std::string_view> pieces);

}  // namespace pdf_stamp
