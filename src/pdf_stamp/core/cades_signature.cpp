/*
 * Produces the detached CMS signature that goes into a PDF signature, and checks a certificate's
 * validity window beforehand. cades_detached_signature hashes the given pieces with SHA-256,
 * builds a partial SignedData with one signer, adds the contentType and messageDigest attributes,
 * and then signs the DER encoding of the signed attributes itself with the credential's key
 * instead of letting OpenSSL do it. The finished signature value is put into the SignerInfo, and
 * the whole structure is DER-encoded. Every OpenSSL failure goes through fail, which adds the text
 * from OpenSSL's error queue to the message.
 */
#include "pdf_stamp/core/cades_signature.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>
#include "pdf_stamp/common/signing_credential.h"

namespace pdf_stamp {

namespace {

// Deleters so that unique_ptr frees OpenSSL objects with their own free functions.
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The step text names where signing stopped; the error queue's detail follows in full-width
// brackets only when there is one.
[[noreturn]] void fail(const char* step) {
  const std::string detail = openssl_error_detail();
  throw SigningError(std::string("无法生成数字签名：") + step + (detail.empty() ? "" : "（" + detail + "）"));
}

// Takes the first ten characters of utc_text's output for use in the validity messages.
std::string day_text(std::chrono::sys_seconds time) { return utc_text(time).substr(0, 10); }

std::string certificate_name(const CertificateInfo& info) {
  return info.subject_common_name.empty() ? std::string("证书") : "证书“" + info.subject_common_name + "”";
}

// DER length octets. Lengths under 0x80 take one byte; longer ones take 0x80 plus the count of
// big-endian bytes that follow, so 300 (0x012C) becomes 0x82 0x01 0x2C.
void append_length(std::string& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  std::string digits;
  for (; length > 0; length >>= 8) digits.insert(digits.begin(), static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(0x80 | digits.size()));
  out += digits;
}

// The DER encoding of the signer's signed attributes as the signature covers
// them: a SET OF (tag 0x31, not the [0] of the SignerInfo) whose elements are
// ordered by their encodings, as DER requires and as OpenSSL writes them.
std::string signed_attributes_der(CMS_SignerInfo* signer) {
  std::vector<std::string> elements;
  // Each attribute is encoded twice: once to learn its size, then into a buffer of exactly that
  // size.
  for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
    const int size = i2d_X509_ATTRIBUTE(attribute, nullptr);
    if (size <= 0) fail("签名属性编码失败");
    std::string element(static_cast<std::size_t>(size), '\0');
    auto* cursor = reinterpret_cast<unsigned char*>(element.data());
    if (i2d_X509_ATTRIBUTE(attribute, &cursor) != size) fail("签名属性编码失败");
    elements.push_back(std::move(element));
  }
  // DER orders the elements of a SET OF by their encodings; the signature would not verify against
  // bytes ordered differently.
  std::sort(elements.begin(), elements.end());  // char_traits<char> compares as unsigned bytes
  std::size_t total = 0;
  for (const std::string& element : elements) total += element.size();
  // 0x31 is the universal SET tag that the signature covers, in place of the implicit [0] tag used
  // inside the SignerInfo.
  std::string der(1, '\x31');
  append_length(der, total);
  for (const std::string& element : elements) der += element;
  return der;
}

}  // namespace

void check_certificate_for_signing(const CertificateInfo& info, std::chrono::sys_seconds now) {
  switch (validity_at(info, now)) {
    case CertificateValidity::expired:
      throw SigningError(certificate_name(info) + "已过期（有效期至 " + day_text(info.not_after) +
                         "），不能用于签名。");
    case CertificateValidity::not_yet_valid:
      throw SigningError(certificate_name(info) + "尚未生效（自 " + day_text(info.not_before) +
                         " 起有效），不能用于签名。");
    case CertificateValidity::valid:
      break;
  }
}

std::string cades_detached_signature(const SigningCredential& credential, std::span<const std::string_view> pieces) {
  // Clearing the queue first means fail reports only errors raised by this call.
  ERR_clear_error();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) fail("无法计算摘要");
    for (std::string_view piece : pieces)
      if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1) fail("无法计算摘要");
    // The messageDigest attribute needs the hash of the concatenated pieces, fed in order as one
    // stream.
    if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) fail("无法计算摘要");
  }

  // An empty detached SignedData, then the signer added without letting
  // OpenSSL sign it: CMS_SignerInfo_sign would add a signing-time attribute.
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
  if (!cms) fail("无法创建签名结构");
  // CMS_CADES has OpenSSL add the ESS signing-certificate-v2 attribute; CMS_NOSMIMECAP leaves out
  // the SMIMECapabilities attribute.
  CMS_SignerInfo* signer = CMS_add1_signer(cms.get(), credential.certificate(), credential.key(), EVP_sha256(),
                                           CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES);
  if (signer == nullptr) fail("证书与私钥无法用于签名");
  for (X509* extra : credential.chain())
    if (CMS_add1_cert(cms.get(), extra) != 1) fail("无法加入证书链");
  if (CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest,
                                  static_cast<int>(digest_size)) != 1)
    fail("无法加入签名属性");

  // Read after all attributes are in place, because any attribute added later would not be covered
  // by the signature.
  const std::string to_be_signed = signed_attributes_der(signer);
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> sign_context(EVP_MD_CTX_new());
  std::size_t signature_size = 0;
  // The first DigestSignFinal, given no buffer, only reports the largest size the signature can
  // have.
  if (!sign_context ||
      EVP_DigestSignInit(sign_context.get(), nullptr, EVP_sha256(), nullptr, credential.key()) != 1 ||
      EVP_DigestSignUpdate(sign_context.get(), to_be_signed.data(), to_be_signed.size()) != 1 ||
      EVP_DigestSignFinal(sign_context.get(), nullptr, &signature_size) != 1)
    fail("私钥签名失败");
  auto* signature = static_cast<unsigned char*>(OPENSSL_malloc(signature_size));
  if (signature == nullptr) fail("内存不足");
  // This call writes the signature and sets signature_size to its real length, which can be
  // smaller than the first estimate.
  if (EVP_DigestSignFinal(sign_context.get(), signature, &signature_size) != 1) {
    OPENSSL_free(signature);
    fail("私钥签名失败");
  }
  // set0 hands the buffer to the SignerInfo, which frees it with the CMS structure, so it is not
  // freed here.
  ASN1_STRING_set0(CMS_SignerInfo_get0_signature(signer), signature, static_cast<int>(signature_size));

  // The same two-pass encoding as the attributes: size first, then the bytes, with the written
  // length checked.
  const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (size <= 0) fail("签名编码失败");
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_CMS_ContentInfo(cms.get(), &cursor) != size) fail("签名编码失败");
  return der;
}

}  // namespace pdf_stamp
