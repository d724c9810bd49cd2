#pragma once
// The user's signing certificates from PKCS#12 files (.p12/.pfx), kept beside
// the seal library: each imported file is copied as it is, its own password
// protection kept (owner-only permissions where the system has them), and
// described in the index "certificates.json" by its certificate's subject,
// issuer, validity and fingerprint, so that it can be listed without its
// password. The password is given each time a certificate is used and is
// never stored, logged or kept.
//
// Files from older Windows tools encrypt with RC2-40 and 3DES; OpenSSL 3
// reads those only with its "legacy" provider, which this module loads once
// per process (with the "default" provider) into OpenSSL's default library
// context. A Windows build must ship the legacy module beside OpenSSL.
//
// Keeps nothing in memory but its paths; every operation reads the index
// afresh. A change holds the folder's FolderLock; reading takes none. Runs on
// the caller's thread. Every failure is a CertificateStoreError.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/common/signing_credential.h"

namespace pdf_stamp {

class CertificateStoreError : public std::invalid_argument {
 public:
  explicit CertificateStoreError(const std::string& message) : std::invalid_argument(message) {}
};

// The message of a wrong password, for a PKCS#12 file or a token's PIN alike.
inline constexpr const char* WRONG_CERTIFICATE_PASSWORD = "证书密码不正确";

struct CertificateEntry {
  // The first 16 hexadecimal digits of the certificate's SHA-256
  // fingerprint: stable across imports of the same certificate.
  std::string id;
  CertificateInfo info;
  // Validity at the time the list was made.
  CertificateValidity validity = CertificateValidity::valid;
  std::filesystem::path file;  // the stored PKCS#12 file

  bool operator==(const CertificateEntry&) const = default;
};

// "certificate-library" in the application data directory. Creates nothing.
std::filesystem::path default_certificate_store_root();

// The key, certificate and the other certificates of the PKCS#12 `bytes`,
// opened with `password` (an empty password also tries the absent one, as
// tools that write "no password" differ). Throws CertificateStoreError: "证书
// 密码不正确" for a wrong password, a refusal naming the file as not PKCS#12
// when it is not, and one for a file without a key or certificate.
SigningCredential read_pkcs12(std::string_view bytes, std::string_view password);

class CertificateStore {
 public:
  // `root` (default_certificate_store_root() when absent) is made absolute
  // with symbolic links resolved. Creates nothing.
  explicit CertificateStore(std::optional<std::filesystem::path> root = std::nullopt);

  // The certificates whose files are present, by subject common name (code
  // point order), then by expiry, the validity judged at `now`.
  std::vector<CertificateEntry> list(
      std::chrono::sys_seconds now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) const;

  // The entry whose id is `id_or_name`, else the one whose subject common
  // name equals it (trimmed); nullopt when there is none. Throws when several
  // share that name ("…请用编号指明…").
  std::optional<CertificateEntry> find(std::string_view id_or_name) const;

  // Opens `source` with `password` (to read the certificate, which such files
  // usually encrypt), then copies its bytes unchanged into the store and
  // records it. Importing the same certificate again replaces the earlier
  // copy. Returns the new entry. Expired certificates are imported (and
  // listed as such); signing refuses them.
  CertificateEntry import_certificate(const std::filesystem::path& source, std::string_view password) const;

  // Removes the entry `id` and its file; false when there was none.
  bool remove(std::string_view id) const;

  // The credential of the entry found by `id_or_name` (see find), opened with
  // `password`. Throws "证书密码不正确" for a wrong password and a refusal
  // naming the certificate when it is not in the store.
  SigningCredential load(std::string_view id_or_name, std::string_view password) const;

  std::filesystem::path root;
  std::filesystem::path index_path;
};

}  // namespace pdf_stamp
