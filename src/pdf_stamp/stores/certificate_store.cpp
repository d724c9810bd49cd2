/*
 * Reads PKCS#12 files into signing credentials and keeps imported copies in a folder described by
 * a JSON index keyed by a fingerprint prefix. read_pkcs12 loads the OpenSSL providers, parses the
 * DER bytes, settles which password opens the MAC, then parses the key and certificates and hands
 * their ownership to a SigningCredential. list and find read the index afresh each call.
 * import_certificate writes the copied file under the folder lock before rewriting the index.
 * remove rewrites the index before deleting the file, and load chains find, read_source and
 * read_pkcs12.
 */
#include "pdf_stamp/stores/certificate_store.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/stores/folder_lock.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/common/signing_credential.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using nlohmann::json;
using store_files::rethrow_as;

namespace {

constexpr const char* INDEX_FILE_NAME = "certificates.json";
// Message prefixes handed to rethrow_as: reading the index, saving it, importing a file, and
// reading a source file.
constexpr const char* READ_PREFIX = "无法读取本地证书库：";
constexpr const char* SAVE_PREFIX = "无法保存本地证书库：";
constexpr const char* IMPORT_PREFIX = "无法导入证书：";
constexpr const char* SOURCE_PREFIX = "无法读取证书文件：";
// Also the refusal for any input over MAX_PKCS12_BYTES, in read_source and read_pkcs12 alike, so
// an oversized file is never parsed.
constexpr const char* NOT_PKCS12 = "所选文件不是 PKCS#12 证书文件（.p12 或 .pfx）。";
// Far above any real certificate file (a few kilobytes with its chain).
constexpr std::uintmax_t MAX_PKCS12_BYTES = 4u << 20;
// Ids are this many leading characters of the fingerprint. entry_of refuses a stored fingerprint
// shorter than this, so every listed id has exactly 16.
constexpr std::size_t ID_DIGITS = 16;

// Deleters for unique_ptr over OpenSSL objects. StackFree frees the stack and every certificate
// still in it, so one taken out by sk_X509_delete or sk_X509_shift is no longer freed by it.
struct Pkcs12Free {
  void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// A password copied for a C interface and wiped when it goes.
class Secret {
 public:
  explicit Secret(std::string_view text) : text_(text) {}
  // The text is never changed after construction and copying is disabled, so this one buffer is
  // the only one to wipe.
  ~Secret() { OPENSSL_cleanse(text_.data(), text_.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const char* c_str() const { return text_.c_str(); }
  // An int because PKCS12_verify_mac takes the length as int.
  int size() const { return static_cast<int>(text_.size()); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// RC2-40 and 3DES, which older Windows tools use for PKCS#12 files, live in
// the legacy provider. Loading any provider explicitly stops the default one
// from loading by itself, so both are loaded, once per process, into the
// default library context; they are unloaded at exit, before OpenSSL's own
// clean-up (which leaves providers that are still referenced).
class Providers {
 public:
  // A nullptr context means OpenSSL's default library context. A failed load leaves that pointer
  // null, and the destructor skips it.
  Providers() : base_(OSSL_PROVIDER_load(nullptr, "default")), legacy_(OSSL_PROVIDER_load(nullptr, "legacy")) {
    ERR_clear_error();  // a missing legacy module leaves old files unreadable, nothing else
  }
  ~Providers() {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (base_ != nullptr) OSSL_PROVIDER_unload(base_);
  }
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

 private:
  OSSL_PROVIDER* base_;
  OSSL_PROVIDER* legacy_;
};

// Function-local static: built on the first call only, with thread-safe initialisation, and
// destroyed at program exit.
void load_providers() { static const Providers providers; }

// with_detail("X", "") gives "X"; with_detail("X", "d") gives "X（d）".
std::string with_detail(const std::string& message, const std::string& detail) {
  return detail.empty() ? message : message + "（" + detail + "）";
}

bool mac_refused(unsigned long code) {
  return ERR_GET_LIB(code) == ERR_LIB_PKCS12 && ERR_GET_REASON(code) == PKCS12_R_MAC_VERIFY_FAILURE;
}

// The password that opens `p12`'s MAC: `password`, or for an empty one
// either the absent or the empty password. nullptr stands for absent.
const char* checked_password(PKCS12* p12, const Secret& password) {
  // Without a MAC there is nothing to check here, so the password goes on to PKCS12_parse as
  // given.
  if (!PKCS12_mac_present(p12)) return password.c_str();
  if (!password.empty()) {
    if (PKCS12_verify_mac(p12, password.c_str(), password.size()) == 1) return password.c_str();
  } else {
    // For an empty password the absent one is tried first, and nullptr is returned when it opens.
    // The queue is cleared so the first refusal does not colour the classification below.
    if (PKCS12_verify_mac(p12, nullptr, 0) == 1) return nullptr;
    ERR_clear_error();
    if (PKCS12_verify_mac(p12, "", 0) == 1) return password.c_str();
  }
  // No error code, or a MAC refusal, means a wrong password, and the queue is cleared. Any other
  // OpenSSL error is reported with its detail.
  const unsigned long code = ERR_peek_last_error();
  if (code == 0 || mac_refused(code)) {
    ERR_clear_error();
    throw CertificateStoreError(WRONG_CERTIFICATE_PASSWORD);
  }
  throw CertificateStoreError(with_detail("无法校验证书文件", openssl_error_detail()));
}

// Refuses a non-regular file, and one over 4u << 20 = 4194304 bytes as not PKCS#12. Otherwise
// reads every byte, raising filesystem_error with the path inside the rethrow_as call that carries
// SOURCE_PREFIX.
std::string read_source(const fs::path& source) {
  return rethrow_as<CertificateStoreError>(SOURCE_PREFIX, [&] {
    if (!fs::is_regular_file(source)) throw fs::filesystem_error("not a file", source, std::make_error_code(std::errc::no_such_file_or_directory));
    if (fs::file_size(source) > MAX_PKCS12_BYTES) throw CertificateStoreError(NOT_PKCS12);
    std::ifstream in(source, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot open file", source, std::make_error_code(std::errc::permission_denied));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw fs::filesystem_error("cannot read file", source, std::make_error_code(std::errc::io_error));
    return bytes;
  });
}

// Importing the same certificate again yields the same id, which is how import_certificate
// replaces the earlier record.
std::string id_of(const CertificateInfo& info) { return info.sha256_fingerprint.substr(0, ID_DIGITS); }

// Times are written as integer counts; entry_of reads them back as whole seconds since the epoch.
json entry_json(const CertificateInfo& info, const std::string& file_name) {
  return json{{"file", file_name},
              {"subject_common_name", info.subject_common_name},
              {"subject_organization", info.subject_organization},
              {"issuer", info.issuer},
              {"not_before", info.not_before.time_since_epoch().count()},
              {"not_after", info.not_after.time_since_epoch().count()},
              {"serial", info.serial_hex},
              {"sha256", info.sha256_fingerprint}};
}

// The entry's description and stored file name, or nullopt for a record of
// another shape.
std::optional<std::pair<CertificateInfo, std::string>> entry_of(const json& record) {
  // Required are a text "file", integer "not_before" and "not_after", and a "sha256" of at least
  // 16 characters. The other text fields default to empty. A hand-edited "not_after": "x" yields
  // nullopt, and list skips the record.
  if (!record.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto seconds = [&](const char* key) -> std::optional<std::chrono::sys_seconds> {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number_integer()) return std::nullopt;
    return std::chrono::sys_seconds{std::chrono::seconds{found->get<long long>()}};
  };
  const auto file = text("file");
  const auto not_before = seconds("not_before");
  const auto not_after = seconds("not_after");
  const auto fingerprint = text("sha256");
  if (!file || !not_before || !not_after || !fingerprint || fingerprint->size() < ID_DIGITS) return std::nullopt;
  CertificateInfo info;
  info.subject_common_name = text("subject_common_name").value_or("");
  info.subject_organization = text("subject_organization").value_or("");
  info.issuer = text("issuer").value_or("");
  info.not_before = *not_before;
  info.not_after = *not_after;
  info.serial_hex = text("serial").value_or("");
  info.sha256_fingerprint = *fingerprint;
  return std::make_pair(std::move(info), *file);
}

// Only ".pfx", as lower_suffix reports it, is kept. "a.p12", "a.bin" and a suffixless name are all
// stored as ".p12".
std::string stored_suffix(const fs::path& source) {
  const std::string suffix = store_files::lower_suffix(source);
  return suffix == ".pfx" ? suffix : ".p12";
}

}  // namespace

// Oversized bytes skip d2i_PKCS12 entirely and take the same refusal as unparsable ones. Errors
// are cleared so nothing stale reaches openssl_error_detail.
SigningCredential read_pkcs12(std::string_view bytes, std::string_view password) {
  load_providers();
  ERR_clear_error();
  const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, Pkcs12Free> p12(
      bytes.size() > MAX_PKCS12_BYTES ? nullptr : d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (!p12) {
    ERR_clear_error();
    throw CertificateStoreError(NOT_PKCS12);
  }
  const Secret secret(password);
  // nullptr here only when the password was empty and the MAC opened with an absent one.
  const char* opening = checked_password(p12.get(), secret);

  EVP_PKEY* raw_key = nullptr;
  X509* raw_certificate = nullptr;
  STACK_OF(X509)* raw_others = nullptr;
  // The outputs are wrapped at once, so whatever PKCS12_parse produced, even on failure, is freed
  // by every throw below.
  const int parsed = PKCS12_parse(p12.get(), opening, &raw_key, &raw_certificate, &raw_others);
  std::unique_ptr<EVP_PKEY, KeyFree> key(raw_key);
  std::unique_ptr<X509, CertificateFree> certificate(raw_certificate);
  std::unique_ptr<STACK_OF(X509), StackFree> others(raw_others);
  // With a MAC the password was already accepted by checked_password, so a failure here is
  // reported with OpenSSL's detail instead.
  if (parsed != 1) {
    // Without a MAC the password is first tried on the encrypted contents.
    if (!PKCS12_mac_present(p12.get())) {
      ERR_clear_error();
      throw CertificateStoreError(WRONG_CERTIFICATE_PASSWORD);
    }
    throw CertificateStoreError(with_detail("无法解开证书文件中的私钥或证书", openssl_error_detail()));
  }
  ERR_clear_error();
  if (!key) throw CertificateStoreError("证书文件中没有私钥，不能用于签名。");
  if (!certificate && others) {
    // A file without key identifiers: the certificate is the one the key fits.
    for (int i = 0; i < sk_X509_num(others.get()); ++i) {
      X509* candidate = sk_X509_value(others.get(), i);
      if (X509_check_private_key(candidate, key.get()) == 1) {
        // sk_X509_delete takes the certificate out of the stack, so StackFree will not free it
        // too. Breaking at the first match keeps the shifted indices from mattering.
        certificate.reset(sk_X509_delete(others.get(), i));
        break;
      }
    }
    // Clears the errors left by keys that did not fit.
    ERR_clear_error();
  }
  if (!certificate) throw CertificateStoreError("证书文件中没有与私钥对应的证书。");

  // sk_X509_shift takes from the front, keeping the file's order. Each certificate is owned in
  // `owned` meanwhile, so a throw from the vectors frees it.
  std::vector<X509*> chain;
  std::vector<std::unique_ptr<X509, CertificateFree>> owned;
  while (others && sk_X509_num(others.get()) > 0) owned.emplace_back(sk_X509_shift(others.get()));
  // The credential takes the references only once nothing can throw.
  chain.reserve(owned.size());
  for (auto& extra : owned) chain.push_back(extra.get());
  SigningCredential credential(key.get(), certificate.get(), std::move(chain));
  // Released only after the constructor returned; had it thrown, the unique_ptrs would still free
  // these objects.
  key.release();
  certificate.release();
  for (auto& extra : owned) extra.release();
  return credential;
}

// A failure to find the application data directory, such as an unknown home folder, is reported
// with READ_PREFIX.
fs::path default_certificate_store_root() {
  return rethrow_as<CertificateStoreError>(
      READ_PREFIX, [] { return store_files::application_data_directory() / "certificate-library"; });
}

CertificateStore::CertificateStore(std::optional<fs::path> store_root)
    : root(store_files::resolved_folder(store_root ? *store_root : default_certificate_store_root())),
      index_path(root / INDEX_FILE_NAME) {}

namespace {

// When read_json_object gives no object, the index counts as empty, so a new store lists nothing.
json load_index(const fs::path& index_path) {
  const std::optional<json> object =
      store_files::read_json_object<CertificateStoreError>(index_path, READ_PREFIX, "本地证书库格式无效。");
  return object ? *object : json::object();
}

}  // namespace

// Skips records of the wrong shape, records whose key differs from their fingerprint prefix, and
// records whose file present_file does not find. With two entries of one name, the one expiring
// sooner comes first.
std::vector<CertificateEntry> CertificateStore::list(std::chrono::sys_seconds now) const {
  std::vector<CertificateEntry> entries;
  const json index = load_index(index_path);
  for (const auto& [id, record] : index.items()) {
    auto parsed = entry_of(record);
    if (!parsed || id != id_of(parsed->first)) continue;
    const auto file = store_files::present_file(root, parsed->second);
    if (!file) continue;
    CertificateEntry entry{id, std::move(parsed->first), CertificateValidity::valid, *file};
    entry.validity = validity_at(entry.info, now);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const CertificateEntry& a, const CertificateEntry& b) {
    if (a.info.subject_common_name != b.info.subject_common_name)
      return a.info.subject_common_name < b.info.subject_common_name;  // UTF-8 byte order is code-point order
    return a.info.not_after < b.info.not_after;
  });
  return entries;
}

// Every id is checked before any name, so an id wins over a certificate whose common name happens
// to equal it. An empty query never matches by name.
std::optional<CertificateEntry> CertificateStore::find(std::string_view id_or_name) const {
  const std::string wanted = text::trim(id_or_name);
  const std::vector<CertificateEntry> entries = list();
  for (const CertificateEntry& entry : entries)
    if (entry.id == wanted) return entry;
  std::vector<const CertificateEntry*> named;
  for (const CertificateEntry& entry : entries)
    if (!wanted.empty() && entry.info.subject_common_name == wanted) named.push_back(&entry);
  if (named.empty()) return std::nullopt;
  if (named.size() > 1) {
    std::string ids;
    // Joins the ids as "a、b、c" for the message.
    for (const CertificateEntry* entry : named) ids += (ids.empty() ? "" : "、") + entry->id;
    throw CertificateStoreError("本地证书库中有多个名为“" + wanted + "”的证书，请用编号指明：" + ids + "。");
  }
  return *named.front();
}

// The file is read and opened before anything is written, so a wrong password or a non-PKCS#12
// file leaves the store untouched.
CertificateEntry CertificateStore::import_certificate(const fs::path& source, std::string_view password) const {
  const std::string bytes = read_source(source);
  const CertificateInfo info = read_pkcs12(bytes, password).info();
  const std::string id = id_of(info);
  const std::string stored_name = id + stored_suffix(source);

  std::optional<store_files::FolderLock> lock;
  const fs::path destination = rethrow_as<CertificateStoreError>(IMPORT_PREFIX, [&] {
    // The root must exist before the lock is taken. On POSIX its permissions are replaced with
    // owner read, write and execute only.
    fs::create_directories(root);
#ifndef _WIN32
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
#endif
    // The lock lives outside the lambda, so it is still held while the index is read and rewritten
    // below.
    lock.emplace(root);
    const fs::path file = root / stored_name;
    store_files::write_file_atomically(file, bytes, stored_suffix(source));
    return file;
  });

  // Read under the lock, so a change another holder made before it is kept.
  json index = load_index(index_path);
  std::optional<std::string> previous;
  if (auto old = entry_of(index.value(id, json()))) previous = old->second;
  index[id] = entry_json(info, stored_name);
  // The index is saved before the old file goes, so a failed removal leaves an index that already
  // names the new copy.
  rethrow_as<CertificateStoreError>(SAVE_PREFIX, [&] { store_files::write_json_file_atomically(index_path, index); });
  // The same certificate imported from a file of the other suffix.
  if (previous && *previous != stored_name)
    if (const auto old_file = store_files::mapped_path(root, *previous))
      rethrow_as<CertificateStoreError>(SAVE_PREFIX, [&] { store_files::remove_file(*old_file); });

  // The validity is judged at import time; the entry's file is the stored copy.
  CertificateEntry entry{id, info, CertificateValidity::valid, destination};
  entry.validity = validity_at(info, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  return entry;
}

// lock_if_exists gives nothing for a store folder that does not exist, and false is returned
// without creating it.
bool CertificateStore::remove(std::string_view id) const {
  const std::string key = text::trim(id);
  const auto lock = rethrow_as<CertificateStoreError>(SAVE_PREFIX, [&] { return store_files::lock_if_exists(root); });
  if (!lock) return false;
  json index = load_index(index_path);
  const auto found = index.find(key);
  if (found == index.end()) return false;
  const auto parsed = entry_of(*found);
  index.erase(found);
  rethrow_as<CertificateStoreError>(SAVE_PREFIX, [&] { store_files::write_json_file_atomically(index_path, index); });
  // A record of the wrong shape is dropped from the index with no file removed. A file failure
  // comes after the index was saved, hence the distinct message.
  if (parsed)
    if (const auto file = store_files::mapped_path(root, parsed->second))
      rethrow_as<CertificateStoreError>("证书记录已删除，但证书文件无法清理：",
                                        [&] { store_files::remove_file(*file); });
  return true;
}

// find may throw for an ambiguous name. The stored file is read afresh and opened on every call.
SigningCredential CertificateStore::load(std::string_view id_or_name, std::string_view password) const {
  const std::optional<CertificateEntry> entry = find(id_or_name);
  if (!entry) throw CertificateStoreError("本地证书库中没有此证书：" + text::trim(id_or_name));
  return read_pkcs12(read_source(entry->file), password);
}

}  // namespace pdf_stamp
