/*
 * Describes X.509 certificates in readable form and holds the OpenSSL objects that a signature is
 * made with. describe_certificate gathers names, validity times, serial number and SHA-256
 * fingerprint through the helpers above it. Each helper returns an empty value instead of throwing
 * when OpenSSL fails. SigningCredential keeps its key, certificate, chain and session in a
 * heap-allocated Parts whose destructor frees them, so moving a credential moves only one pointer.
 */
#include "pdf_stamp/common/signing_credential.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace pdf_stamp {

namespace {

std::string utf8_entry(const X509_NAME* name, int nid) {
  // Only the first entry with this NID is read; an absent attribute gives an empty string.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  // ASN1_STRING_to_UTF8 allocated the buffer, so it is freed after the copy.
  OPENSSL_free(utf8);
  return text;
}

std::string one_line(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // This prints the RFC 2253 form without escaping bytes above 0x7F, so UTF-8 names stay readable.
  // A failed print gives an empty string.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::chrono::sys_seconds seconds_of(const ASN1_TIME* time) {
  std::tm parts{};
  // A missing or unparsable time becomes the clock's epoch, sys_seconds{}.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  using namespace std::chrono;
  // std::tm counts years from 1900 and months from 0, hence the +1900 and +1.
  const sys_days date = year{parts.tm_year + 1900} / month{static_cast<unsigned>(parts.tm_mon + 1)} /
                        day{static_cast<unsigned>(parts.tm_mday)};
  return sys_seconds{date} + hours{parts.tm_hour} + minutes{parts.tm_min} + seconds{parts.tm_sec};
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so byte 0x3A becomes "3a".
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

CertificateValidity validity_at(const CertificateInfo& info, std::chrono::sys_seconds now) {
  // Both bounds are inclusive: a time equal to not_before or not_after is valid.
  if (now < info.not_before) return CertificateValidity::not_yet_valid;
  if (now > info.not_after) return CertificateValidity::expired;
  return CertificateValidity::valid;
}

std::string utc_text(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  // The time of day is what remains after flooring to the day, so times before the epoch still
  // give hours from 0 to 23.
  const hh_mm_ss<seconds> clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

CertificateInfo describe_certificate(const x509_st* certificate) {
  const X509* x509 = certificate;
  CertificateInfo info;
  const X509_NAME* subject = X509_get_subject_name(x509);
  const X509_NAME* issuer = X509_get_issuer_name(x509);
  info.subject_common_name = utf8_entry(subject, NID_commonName);
  info.subject_organization = utf8_entry(subject, NID_organizationName);
  info.issuer = utf8_entry(issuer, NID_commonName);
  if (info.issuer.empty()) info.issuer = one_line(issuer);
  info.not_before = seconds_of(X509_get0_notBefore(x509));
  info.not_after = seconds_of(X509_get0_notAfter(x509));
  // BN_bn2hex writes the serial in upper-case hex. Both the BIGNUM and the text it returns are
  // freed here.
  if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr)) {
    if (char* text = BN_bn2hex(serial)) {
      info.serial_hex = text;
      OPENSSL_free(text);
    }
    BN_free(serial);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // If the digest fails, the fingerprint stays empty.
  if (X509_digest(x509, EVP_sha256(), digest, &length) == 1) info.sha256_fingerprint = hex(digest, length);
  return info;
}

struct SigningCredential::Parts {
  // Declared first so that it is released last, after the key that needs it.
  std::shared_ptr<void> session;
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  std::vector<X509*> chain;

  // X509_free and EVP_PKEY_free do nothing on null, so a Parts that was only partly filled can
  // still be destroyed.
  ~Parts() {
    for (X509* extra : chain) X509_free(extra);
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

SigningCredential::SigningCredential(evp_pkey_st* key, x509_st* certificate, std::vector<x509_st*> chain,
                                     std::shared_ptr<void> session)
    : parts_(std::make_unique<Parts>()) {
  parts_->session = std::move(session);
  parts_->key = key;
  parts_->certificate = certificate;
  // A chain entry equal to the signer's certificate (X509_cmp gives 0) is freed at once, so
  // chain() never repeats it.
  for (X509* extra : chain) {
    if (certificate != nullptr && X509_cmp(extra, certificate) == 0)
      X509_free(extra);
    else
      parts_->chain.push_back(extra);
  }
  // The check comes after ownership is taken, so on the throw parts_ is destroyed and releases
  // everything that was passed in.
  if (key == nullptr || certificate == nullptr) throw std::logic_error("a signing credential needs a key and a certificate");
}

SigningCredential::~SigningCredential() = default;
SigningCredential::SigningCredential(SigningCredential&&) noexcept = default;
SigningCredential& SigningCredential::operator=(SigningCredential&&) noexcept = default;

evp_pkey_st* SigningCredential::key() const { return parts_->key; }
x509_st* SigningCredential::certificate() const { return parts_->certificate; }
const std::vector<x509_st*>& SigningCredential::chain() const { return parts_->chain; }

std::string openssl_error_detail() {
  std::string detail;
  // Each ERR_get_error call removes one entry; the loop stops at code 0.
  while (const unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!detail.empty()) detail += "; ";
    detail += text;
  }
  return detail;
}

}  // namespace pdf_stamp
