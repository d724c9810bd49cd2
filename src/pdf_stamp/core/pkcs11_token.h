#pragma once
// Certificates and keys on USB keys (smart-card tokens) through the vendor's
// PKCS#11 module, by way of libp11: list the certificates a module's tokens
// hold, and open one of them with the user's PIN as a SigningCredential whose
// private key stays on the token (OpenSSL calls the token for every
// signature). The PIN is used for the login only: never kept, logged or shown.
//
// Every call loads the module afresh and unloads it when it (or the returned
// credential) is done; nothing is kept between calls. A module must not be
// used by two threads at once. Failures throw SigningError.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/common/signing_credential.h"
#include "pdf_stamp/core/cades_signature.h"

namespace pdf_stamp {

// One certificate object on a token, with what finds it again.
struct TokenCertificate {
  std::string token_label;   // the token's label, trailing blanks removed
  std::string token_serial;  // the token's serial number, trailing blanks removed
  std::string label;         // the certificate object's label (may be empty)
  std::string id_hex;        // its CKA_ID in lower-case hexadecimal, which the private key shares
  CertificateInfo info;

  bool operator==(const TokenCertificate&) const = default;
};

// The certificates on every token present in the slots of `module` (the
// vendor's PKCS#11 library), in slot order, without logging in. Throws
// SigningError when the module cannot be loaded or no token is present.
std::vector<TokenCertificate> list_token_certificates(const std::filesystem::path& module);

// Logs in to the token of `certificate` with `pin` and returns a credential
// with the token's private key of the same CKA_ID, the certificate, and the
// token's certificates that lead from it to its root. The credential keeps
// the module loaded and the session open until it is destroyed. Throws
// SigningError: "USB Key 的 PIN 码不正确" for a wrong PIN, a refusal for a
// locked PIN, a token or certificate no longer present, or no private key.
SigningCredential open_token_credential(const std::filesystem::path& module, const TokenCertificate& certificate,
                                        std::string_view pin);

}  // namespace pdf_stamp
