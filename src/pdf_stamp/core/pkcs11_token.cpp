/*
 * Loads a PKCS#11 module through libp11, lists the certificates held by the tokens in its slots,
 * and opens one chosen certificate as a signing credential. ModuleSession owns the loaded context
 * and its slot array. list_token_certificates keeps it only for the call, while
 * open_token_credential shares it through a shared_ptr that moves into the SigningCredential, so
 * the module stays loaded while the key and certificates are in use. Opening finds the token by
 * trimmed label and serial, finds the certificate by equality with the listed TokenCertificate,
 * logs in with the PIN, then takes the private key whose CKA_ID hex matches the certificate's.
 */
#include "pdf_stamp/core/pkcs11_token.h"

#include <libp11.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include "pdf_stamp/common/signing_credential.h"

namespace pdf_stamp {

namespace fs = std::filesystem;

namespace {

// PKCS#11 return values that libp11 leaves as the reason of its errors.
constexpr int CKR_PIN_INCORRECT = 0xA0;
constexpr int CKR_PIN_INVALID = 0xA1;
constexpr int CKR_PIN_LEN_RANGE = 0xA2;
constexpr int CKR_PIN_LOCKED = 0xA4;

// Throws SigningError with the OpenSSL detail appended in full-width parentheses when
// openssl_error_detail returns text. Being [[noreturn]], it can end any error branch.
[[noreturn]] void fail(const std::string& message) {
  const std::string detail = openssl_error_detail();
  throw SigningError(detail.empty() ? message : message + "（" + detail + "）");
}

// Drops trailing spaces and NUL characters so labels and serials compare equal between listing and
// opening; a null pointer gives an empty string.
std::string trimmed(const char* text) {
  std::string value = text != nullptr ? text : "";
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  return value;
}

// Lower-case hex, two digits per byte, high nibble first: bytes {0x0A, 0xFF} give "0aff".
// Certificate ids and key ids both go through it, so they can be compared as strings.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 0x0F]);
  }
  return text;
}

// A loaded module with its slots enumerated; unloaded on destruction, after
// the keys and certificates taken from it are gone (the credential holds it
// last).
class ModuleSession {
 public:
  // Each failure path frees what was acquired so far before fail throws, because a constructor
  // that throws never runs the destructor. The error queue is cleared first so fail reports only
  // this load's errors.
  explicit ModuleSession(const fs::path& module) : context_(PKCS11_CTX_new()) {
    ERR_clear_error();
    if (context_ == nullptr) fail("无法加载 USB Key 驱动");
    if (PKCS11_CTX_load(context_, module.string().c_str()) != 0) {
      PKCS11_CTX_free(context_);
      fail("无法加载 USB Key 驱动（PKCS#11 模块）：" + module.string());
    }
    if (PKCS11_enumerate_slots(context_, &slots_, &slot_count_) != 0) {
      PKCS11_CTX_unload(context_);
      PKCS11_CTX_free(context_);
      fail("无法读取 USB Key 的插槽");
    }
  }
  // Slots are released while the module is still loaded, then the module is unloaded, and the
  // context is freed last.
  ~ModuleSession() {
    PKCS11_release_all_slots(context_, slots_, slot_count_);
    PKCS11_CTX_unload(context_);
    PKCS11_CTX_free(context_);
  }
  // A copy would release the slots and unload the module a second time.
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // The slots holding a token, in slot order.
  std::vector<PKCS11_SLOT*> token_slots() const {
    // Slots with no token, or with a token that is not initialized, are skipped. The pointers
    // point into slots_ and are valid only while this session lives.
    std::vector<PKCS11_SLOT*> found;
    for (unsigned int i = 0; i < slot_count_; ++i)
      if (slots_[i].token != nullptr && slots_[i].token->initialized) found.push_back(&slots_[i]);
    return found;
  }

 private:
  PKCS11_CTX* context_;
  PKCS11_SLOT* slots_ = nullptr;
  unsigned int slot_count_ = 0;
};

// Certificate objects without a parsed X509 are left out. The pointers point into the array libp11
// filled for the token.
std::vector<PKCS11_CERT*> certificates_of(PKCS11_TOKEN* token) {
  PKCS11_CERT* certificates = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_certs(token, &certificates, &count) != 0) fail("无法读取 USB Key 中的证书");
  std::vector<PKCS11_CERT*> found;
  for (unsigned int i = 0; i < count; ++i)
    if (certificates[i].x509 != nullptr) found.push_back(&certificates[i]);
  return found;
}

// open_token_credential compares all five fields as a whole, so any change here changes what
// counts as the same certificate.
TokenCertificate describe(PKCS11_SLOT* slot, const PKCS11_CERT* certificate) {
  return {trimmed(slot->token->label), trimmed(slot->token->serialnr), trimmed(certificate->label),
          hex(certificate->id, certificate->id_len), describe_certificate(certificate->x509)};
}

// `signer`'s issuers among `candidates`, nearest first, as far as they go.
std::vector<X509*> issuers_of(X509* signer, const std::vector<PKCS11_CERT*>& candidates) {
  // Stops at a self-issued certificate, when no candidate issued the current one, or after as many
  // steps as there are candidates, which bounds the loop even for a cycle. If several candidates
  // issued the current one, the last wins. Example: leaf L issued by I, which is issued by
  // self-signed R, gives {I, R}.
  std::vector<X509*> chain;
  X509* current = signer;
  while (X509_check_issued(current, current) != X509_V_OK && chain.size() < candidates.size()) {
    X509* issuer = nullptr;
    for (const PKCS11_CERT* candidate : candidates)
      if (candidate->x509 != current && X509_check_issued(candidate->x509, current) == X509_V_OK)
        issuer = candidate->x509;
    if (issuer == nullptr) break;
    chain.push_back(issuer);
    current = issuer;
  }
  return chain;
}

}  // namespace

std::vector<TokenCertificate> list_token_certificates(const fs::path& module) {
  const ModuleSession session(module);
  const std::vector<PKCS11_SLOT*> slots = session.token_slots();
  // A missing token is an error, while a token that holds no certificates simply adds none.
  if (slots.empty()) throw SigningError("未找到 USB Key：请插入 USB Key 后重试。");
  std::vector<TokenCertificate> listed;
  for (PKCS11_SLOT* slot : slots)
    for (const PKCS11_CERT* certificate : certificates_of(slot->token)) listed.push_back(describe(slot, certificate));
  // Clears entries libp11 left in the OpenSSL error queue so a later failure does not report them.
  ERR_clear_error();
  return listed;
}

SigningCredential open_token_credential(const fs::path& module, const TokenCertificate& wanted,
                                        std::string_view pin) {
  // Shared because it moves into the returned credential, which keeps the module loaded.
  auto session = std::make_shared<ModuleSession>(module);
  PKCS11_SLOT* slot = nullptr;
  // If several tokens share a label and serial, the last one wins.
  for (PKCS11_SLOT* candidate : session->token_slots())
    if (trimmed(candidate->token->label) == wanted.token_label &&
        trimmed(candidate->token->serialnr) == wanted.token_serial)
      slot = candidate;
  if (slot == nullptr) throw SigningError("未找到 USB Key“" + wanted.token_label + "”：请插入后重试。");

  const std::vector<PKCS11_CERT*> certificates = certificates_of(slot->token);
  PKCS11_CERT* chosen = nullptr;
  for (PKCS11_CERT* certificate : certificates)
    if (describe(slot, certificate) == wanted) chosen = certificate;
  if (chosen == nullptr) throw SigningError("USB Key 中已没有所选证书。");

  {
    // The PIN is copied into a NUL-terminated buffer for the C call and wiped straight after,
    // whether or not login succeeded. The block ends the copy's life.
    std::string secret(pin);
    const int logged_in = PKCS11_login(slot, 0, secret.c_str());
    OPENSSL_cleanse(secret.data(), secret.size());
    if (logged_in != 0) {
      const int reason = ERR_GET_REASON(ERR_peek_last_error());
      // Wrong, malformed and wrong-length PINs all give one message and a locked PIN gives
      // another. Any other reason goes through fail with the OpenSSL detail.
      if (reason == CKR_PIN_INCORRECT || reason == CKR_PIN_INVALID || reason == CKR_PIN_LEN_RANGE) {
        ERR_clear_error();
        throw SigningError("USB Key 的 PIN 码不正确");
      }
      if (reason == CKR_PIN_LOCKED) {
        ERR_clear_error();
        throw SigningError("USB Key 的 PIN 码已被锁定，请联系证书颁发机构解锁。");
      }
      fail("无法登录 USB Key");
    }
  }

  PKCS11_KEY* keys = nullptr;
  unsigned int key_count = 0;
  if (PKCS11_enumerate_keys(slot->token, &keys, &key_count) != 0) fail("无法读取 USB Key 中的私钥");
  PKCS11_KEY* key = nullptr;
  // The key is matched to the certificate by CKA_ID hex. If several keys share it, the last one
  // wins.
  for (unsigned int i = 0; i < key_count; ++i)
    if (hex(keys[i].id, keys[i].id_len) == wanted.id_hex) key = &keys[i];
  if (key == nullptr) throw SigningError("USB Key 中没有与所选证书对应的私钥，不能用于签名。");
  EVP_PKEY* private_key = PKCS11_get_private_key(key);
  if (private_key == nullptr) fail("无法使用 USB Key 中的私钥");

  // The credential receives the certificate and every issuer, so each gets an extra reference
  // here. The queue is then cleared of entries left by calls that succeeded.
  X509_up_ref(chosen->x509);
  std::vector<X509*> chain = issuers_of(chosen->x509, certificates);
  for (X509* issuer : chain) X509_up_ref(issuer);
  ERR_clear_error();
  return SigningCredential(private_key, chosen->x509, std::move(chain), std::move(session));
}

}  // namespace pdf_stamp
