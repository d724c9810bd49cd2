/*
 * Finds the signature dictionaries a parsed PDF carries and judges each one's integrity against
 * the raw bytes of the file on disk. list_signatures builds a FileBytes over the file and a
 * SignatureCollector, then walks the AcroForm field tree first and every page's widget annotations
 * second. The collector drops a signature it has already met, so a field reached both ways is
 * examined once. examine reads /SubFilter, /Name, /M and /ByteRange and pulls the CMS from the gap
 * between the first two ranges; check_cms then digests the ranges, compares the digests and
 * verifies the CMS signature. Every read of a qpdf object runs inside guarded, so a damaged object
 * ends only that step, not the whole listing.
 */
#include "pdf_stamp/core/pdf_signatures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf_stamp/core/pdf_file.h"

namespace pdf_stamp {

namespace {

// Signer name that examine sets when neither the certificate's common name nor /Name has filled
// info.signer.
constexpr const char* UNKNOWN_SIGNER = "未知签名人";
// A signature's CMS is a few kilobytes, with a timestamp and a long chain a
// few tens; a larger gap between the signed ranges is no signature anyone
// made, and is not read into memory.
constexpr std::uintmax_t MAX_CONTENTS_BYTES = 4u << 20;
// Parents followed from a widget to the field that carries /FT and /V.
constexpr int MAX_FIELD_DEPTH = 64;

// Lets unique_ptr release an OpenSSL object through its own free function, fixed at compile time,
// so each alias below frees with the matching call; unique_ptr never calls the deleter for a null
// pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// OPENSSL_free is a macro, so a real function is needed to give the Deleter template an address.
void free_utf8(unsigned char* p) { OPENSSL_free(p); }
using Utf8Ptr = std::unique_ptr<unsigned char, Deleter<unsigned char, free_utf8>>;

// Reading a damaged object may throw anything qpdf throws; a signature or
// form that cannot be read counts as what it is, never as a failure.
template <typename F>
bool guarded(F&& f) {
  // Returns true when f ran to its end. std::bad_alloc is rethrown so that running out of memory
  // still reaches the caller; any other std::exception becomes false, and the caller keeps
  // whatever f had filled in before the throw.
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// The input's bytes, read where the byte ranges point.
class FileBytes {
 public:
  // The stream is opened and the size read separately, and size_ is set only when both worked.
  // When readable() is false, examine gets no byte ranges and the signature ends up Unverifiable.
  explicit FileBytes(const std::filesystem::path& path) : file_(path, std::ios::binary) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (file_ && !error) size_ = size;
  }
  bool readable() const { return size_.has_value(); }
  std::uintmax_t size() const { return size_.value_or(0); }

  // `length` bytes from `offset`, or nothing when they cannot be read.
  std::optional<std::string> read(std::uintmax_t offset, std::uintmax_t length) {
    // The buffer is sized before the read, so the caller must already bound length; contents_bytes
    // caps it at MAX_CONTENTS_BYTES, which is 4 × 1,048,576 = 4,194,304 bytes.
    std::string bytes(static_cast<std::size_t>(length), '\0');
    // Clears the flags left by an earlier failed or short read, which would otherwise make this
    // seek and read fail too.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    // A short read fails the stream and returns nothing; partial bytes are never returned.
    if (!file_.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
    return bytes;
  }

  // Feeds the bytes from `offset` on, `length` of them, into `digest`.
  bool digest(EVP_MD_CTX* digest, std::uintmax_t offset, std::uintmax_t length) {
    // Resets and seeks as read does; the range is then streamed in 64 KiB pieces so a large range
    // never sits in memory whole.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    std::array<char, 1 << 16> buffer;
    while (length > 0) {
      // For a range of 150000 bytes the loop feeds 65536, 65536 and then 18928 bytes.
      const auto chunk = static_cast<std::streamsize>(std::min<std::uintmax_t>(length, buffer.size()));
      if (!file_.read(buffer.data(), chunk)) return false;
      if (EVP_DigestUpdate(digest, buffer.data(), static_cast<std::size_t>(chunk)) != 1) return false;
      length -= static_cast<std::uintmax_t>(chunk);
    }
    return true;
  }

 private:
  std::ifstream file_;
  std::optional<std::uintmax_t> size_;
};

// One signed stretch of the file: `length` bytes starting at `offset`, both already checked
// against the file size by byte_ranges.
struct ByteRange {
  std::uintmax_t offset = 0;
  std::uintmax_t length = 0;
};

// The ranges of /ByteRange: pairs of whole numbers, in increasing order,
// not overlapping, all inside the file. Nothing for any other value.
std::optional<std::vector<ByteRange>> byte_ranges(QPDFObjectHandle value, std::uintmax_t file_size) {
  if (!value.isArray()) return std::nullopt;
  const int count = value.getArrayNItems();
  // An odd count or fewer than one pair is rejected outright; for example, [0 100 200] has no
  // length for 200.
  if (count < 2 || count % 2 != 0) return std::nullopt;
  std::vector<ByteRange> ranges;
  std::uintmax_t previous_end = 0;
  for (int i = 0; i < count; i += 2) {
    auto offset = value.getArrayItem(i);
    auto length = value.getArrayItem(i + 1);
    if (!offset.isInteger() || !length.isInteger()) return std::nullopt;
    const long long o = offset.getIntValue();
    const long long l = length.getIntValue();
    // Negative values are rejected before the casts to unsigned, which would otherwise turn them
    // into huge offsets.
    if (o < 0 || l < 0) return std::nullopt;
    const auto begin = static_cast<std::uintmax_t>(o);
    const auto size = static_cast<std::uintmax_t>(l);
    // size > file_size - begin is the overflow-free form of begin + size > file_size, and begin is
    // checked against file_size first so the subtraction cannot wrap. begin < previous_end rejects
    // a range that starts before the last one ended, such as [0 100 50 10]; ranges that only touch
    // are allowed.
    if (begin < previous_end || begin > file_size || size > file_size - begin) return std::nullopt;
    previous_end = begin + size;
    ranges.push_back({begin, size});
  }
  return ranges;
}

// Value of one hexadecimal digit in either case, or -1 for any other character, which makes
// hex_string give up.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The PDF white-space characters, NUL included; hex_string skips them around the string and
// between its digits.
bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The hexadecimal string "<…>" that fills the gap between two signed
// ranges, decoded; nothing when the gap holds anything else.
std::optional<std::string> hex_string(const std::string& gap) {
  std::size_t begin = 0;
  std::size_t end = gap.size();
  while (begin < end && is_pdf_space(gap[begin])) ++begin;
  while (end > begin && is_pdf_space(gap[end - 1])) --end;
  // After trimming, the gap must be exactly one <…> string; fewer than two characters cannot hold
  // both brackets.
  if (end - begin < 2 || gap[begin] != '<' || gap[end - 1] != '>') return std::nullopt;
  std::string bytes;
  int high = -1;
  // Digits are paired high then low. For "<4 1 6>", the spaces are skipped, 4 and 1 give byte
  // 0x41, and 6 is left over.
  for (std::size_t i = begin + 1; i + 1 < end; ++i) {
    if (is_pdf_space(gap[i])) continue;
    const int nibble = hex_value(gap[i]);
    if (nibble < 0) return std::nullopt;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + nibble));
      high = -1;
    }
  }
  // A lone last digit counts as followed by 0, as in PDF hex strings, so the leftover 6 above
  // becomes 0x60.
  if (high >= 0) bytes.push_back(static_cast<char>(high * 16));
  return bytes;
}

// The signature's CMS bytes: taken from the file between the first two
// ranges, where the signer put them (so that they need no decryption in an
// encrypted file), else the dictionary's /Contents as qpdf reads it.
std::optional<std::string> contents_bytes(QPDFObjectHandle dict,
                                          const std::optional<std::vector<ByteRange>>& ranges,
                                          FileBytes& file) {
  // The gap runs from the end of range 0 to the start of range 1. Ranges [0 1000 9000 500] give a
  // gap from 1000 to 9000, which is 8000 bytes. The gap is read only when it is non-empty and no
  // larger than MAX_CONTENTS_BYTES.
  if (ranges && ranges->size() >= 2) {
    const std::uintmax_t begin = (*ranges)[0].offset + (*ranges)[0].length;
    const std::uintmax_t end = (*ranges)[1].offset;
    if (end > begin && end - begin <= MAX_CONTENTS_BYTES) {
      if (auto gap = file.read(begin, end - begin)) {
        if (auto bytes = hex_string(*gap)) return bytes;
      }
    }
  }
  // Used when the gap is missing, too large, unreadable or not a single hex string. Anything but a
  // string gives nothing, and the status stays Unverifiable.
  auto contents = dict.getKey("/Contents");
  if (contents.isString()) return contents.getStringValue();
  return std::nullopt;
}

// Seconds since the epoch for a UTC calendar time. Hours, minutes and seconds are added as
// durations, so values beyond their usual range carry over rather than fail.
std::chrono::sys_seconds utc_time(int year, unsigned month, unsigned day, int hour, int minute,
                                  int second) {
  const std::chrono::sys_days date{std::chrono::year(year) / std::chrono::month(month) /
                                   std::chrono::day(day)};
  return date + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// A PDF date "D:YYYYMMDDHHmmSSOHH'mm'" (everything after the year optional)
// in UTC.
std::optional<std::chrono::sys_seconds> pdf_date(const std::string& text) {
  // The "D:" prefix is optional; parsing starts after it when it is present.
  std::size_t pos = text.starts_with("D:") ? 2 : 0;
  const auto is_digit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };
  // `count` digits, or `fallback` when the optional part is left out.
  const auto digits = [&](std::size_t count, int fallback) -> std::optional<int> {
    // A part that is left out (no digit where it would start) takes its fallback and leaves pos
    // where it is. A part that starts but has fewer than `count` digits fails the whole date.
    if (!is_digit()) return fallback;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i, ++pos) {
      if (!is_digit()) return std::nullopt;
      value = value * 10 + (text[pos] - '0');
    }
    return value;
  };
  // At least four characters must remain for the year, so "D:199" fails here.
  if (pos + 4 > text.size()) return std::nullopt;
  // The year's fallback of -1 makes a date with no year fail the check below.
  const auto year = digits(4, -1);
  const auto month = digits(2, 1);
  const auto day = digits(2, 1);
  const auto hour = digits(2, 0);
  const auto minute = digits(2, 0);
  const auto second = digits(2, 0);
  if (!year || *year < 0 || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  int offset_minutes = 0;
  // Only '+' or '-' starts an offset; 'Z' or anything else leaves the offset at 0, so the time is
  // taken as UTC.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '+' ? 1 : -1;
    ++pos;
    const auto offset_hours = digits(2, 0);
    // The apostrophe between offset hours and minutes is optional, and nothing after the offset
    // minutes is read.
    if (pos < text.size() && text[pos] == '\'') ++pos;
    const auto offset_mins = digits(2, 0);
    if (!offset_hours || !offset_mins) return std::nullopt;
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  }
  // The checks above allow day 31 in every month; year_month_day::ok() then rejects days such as
  // February 30 or April 31.
  const std::chrono::year_month_day date{std::chrono::year(*year) /
                                         std::chrono::month(static_cast<unsigned>(*month)) /
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  // Local time ahead of UTC by the offset.
  return utc_time(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day), *hour,
                  *minute, *second) -
         std::chrono::minutes(offset_minutes);
}

// Converts an ASN.1 UTCTime or GeneralizedTime through struct tm, which counts years from 1900 and
// months from 0, hence the +1900 and +1. A null or unparsable time gives nothing.
std::optional<std::chrono::sys_seconds> asn1_time(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return utc_time(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                  static_cast<unsigned>(tm.tm_mday), tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The UTF-8 text of the first CN entry in the subject. It is empty when there is no certificate,
// no CN or no conversion, and check_cms replaces info.signer only with a non-empty result, so
// /Name survives otherwise.
std::string common_name(X509* certificate) {
  if (certificate == nullptr) return {};
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  // Frees the buffer that ASN1_STRING_to_UTF8 allocated once the returned string has copied it.
  Utf8Ptr owned(utf8);
  return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

// Reads the signed signing-time attribute and accepts only UTCTime or GeneralizedTime values. Any
// other value gives nothing, so the time taken from /M stays in effect.
std::optional<std::chrono::sys_seconds> cms_signing_time(CMS_SignerInfo* signer) {
  const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
  if (index < 0) return std::nullopt;
  X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
  if (value == nullptr) return std::nullopt;
  if (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME) return std::nullopt;
  return asn1_time(value->value.asn1_string);
}

// The digest of the file's ranges, in order.
std::optional<std::string> digest_of(const EVP_MD* md, FileBytes& file,
                                     const std::vector<ByteRange>& ranges) {
  // Allocation failure is thrown as bad_alloc, so guarded passes it on instead of turning it into
  // Unverifiable.
  MdContextPtr context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
  // Ranges are fed in order into one context, so the digest covers the signed bytes as if
  // concatenated with the gaps cut out.
  for (const ByteRange& range : ranges) {
    if (!file.digest(context.get(), range.offset, range.length)) return std::nullopt;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), value, &size) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(value), size);
}

// The digest of `bytes`.
std::optional<std::string> digest_of(const EVP_MD* md, const std::string& bytes) {
  // Used for adbe.pkcs7.sha1, where the signed content is itself the 20-byte SHA-1 digest of the
  // ranges.
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), value, &size, md, nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(value), size);
}

// Raw bytes of an ASN.1 octet string; null gives an empty string.
std::string octets(const ASN1_OCTET_STRING* value) {
  if (value == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// Checks the signer's signature over the signed content `digest` (a digest
// made with `md`) when the signer info carries no signed attributes.
bool verify_plain_signature(CMS_SignerInfo* signer, EVP_PKEY* key, const EVP_MD* md,
                            const std::string& digest) {
  // Without signed attributes, the CMS signature is computed over the content digest directly.
  // EVP_PKEY_verify checks it against `digest`, with md set on the context as the digest
  // algorithm.
  if (key == nullptr) return false;
  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
  if (signature == nullptr) return false;
  PkeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context) throw std::bad_alloc();
  if (EVP_PKEY_verify_init(context.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return false;
  return EVP_PKEY_verify(context.get(), ASN1_STRING_get0_data(signature),
                         static_cast<std::size_t>(ASN1_STRING_length(signature)),
                         reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

// The two SubFilters whose signed content is the byte ranges themselves rather than content
// embedded in the CMS.
bool is_detached_sub_filter(const std::string& sub_filter) {
  return sub_filter == "adbe.pkcs7.detached" || sub_filter == "ETSI.CAdES.detached";
}

// Reads the CMS into `info` (signer, time) and returns the verdict on it.
SignatureStatus check_cms(const std::string& der, const std::vector<ByteRange>* ranges,
                          FileBytes& file, SignatureInfo& info) {
  // d2i_CMS_ContentInfo reads one DER structure from the front of der, so trailing bytes such as
  // zero padding are not looked at.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms) return SignatureStatus::Unverifiable;
  // Only SignedData is examined; any other content type is Unverifiable.
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    return SignatureStatus::Unverifiable;
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1) {
    return SignatureStatus::Unverifiable;
  }
  // Matches each signer to its certificate among those the CMS carries.
  CMS_set1_signers_certs(cms.get(), nullptr, 0);
  // Only the first signer info is read and judged.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  X509_ALGOR* digest_algorithm = nullptr;
  X509_ALGOR* signature_algorithm = nullptr;
  // key and certificate are borrowed from cms and live as long as it does; they are null when no
  // carried certificate matched the signer.
  CMS_SignerInfo_get0_algs(signer, &key, &certificate, &digest_algorithm, &signature_algorithm);
  // Signer name and time are taken before any check, so even an Unverifiable signature reports
  // them.
  if (std::string name = common_name(certificate); !name.empty()) info.signer = std::move(name);
  if (auto time = cms_signing_time(signer)) info.signing_time = time;

  // ranges is null when /ByteRange was missing or malformed or the file was unreadable.
  if (ranges == nullptr || certificate == nullptr || digest_algorithm == nullptr) {
    return SignatureStatus::Unverifiable;
  }
  const ASN1_OBJECT* digest_oid = nullptr;
  X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest_algorithm);
  // A digest algorithm that OpenSSL cannot resolve leaves nothing to compute, so the result is
  // Unverifiable.
  const EVP_MD* md = EVP_get_digestbyobj(digest_oid);
  if (md == nullptr) return SignatureStatus::Unverifiable;

  // What the signer signed: the file's ranges (detached), or for
  // adbe.pkcs7.sha1 the SHA-1 digest of them carried inside the CMS.
  std::string signed_content_digest;
  ASN1_OCTET_STRING** embedded = CMS_get0_content(cms.get());
  const bool has_content = embedded != nullptr && *embedded != nullptr;
  // For adbe.pkcs7.sha1, the embedded content must equal the SHA-1 of the ranges, and a mismatch
  // means the file changed. The signer's own md is then applied to that content, because the
  // signature covers the content.
  if (info.sub_filter == "adbe.pkcs7.sha1") {
    if (!has_content) return SignatureStatus::Unverifiable;
    const std::string content = octets(*embedded);
    const auto file_digest = digest_of(EVP_sha1(), file, *ranges);
    if (!file_digest) return SignatureStatus::Unverifiable;
    if (*file_digest != content) return SignatureStatus::ModifiedAfterSigning;
    auto digest = digest_of(md, content);
    if (!digest) return SignatureStatus::Unverifiable;
    signed_content_digest = std::move(*digest);
  } else if (is_detached_sub_filter(info.sub_filter) && !has_content) {
    auto digest = digest_of(md, file, *ranges);
    if (!digest) return SignatureStatus::Unverifiable;
    signed_content_digest = std::move(*digest);
  } else {
    return SignatureStatus::Unverifiable;
  }

  // With signed attributes, messageDigest must equal the content digest, and CMS_SignerInfo_verify
  // checks the signature over the attributes. Because the content already matched, a failed
  // verification there counts as Unverifiable, not ModifiedAfterSigning.
  if (CMS_signed_get_attr_count(signer) > 0) {
    // Position -3 asks for exactly one messageDigest attribute holding exactly one value; none or
    // several give null.
    const auto* message_digest = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (message_digest == nullptr) return SignatureStatus::Unverifiable;
    if (octets(message_digest) != signed_content_digest) {
      return SignatureStatus::ModifiedAfterSigning;
    }
    return CMS_SignerInfo_verify(signer) == 1 ? SignatureStatus::Valid
                                              : SignatureStatus::Unverifiable;
  }
  // Without signed attributes the signature is over the content itself: a
  // signature that does not match means the content changed.
  return verify_plain_signature(signer, key, md, signed_content_digest)
             ? SignatureStatus::Valid
             : SignatureStatus::ModifiedAfterSigning;
}

// Fills a SignatureInfo from one signature dictionary. A throw inside guarded stops filling at
// that point and keeps the fields set so far; status stays Unverifiable unless check_cms returned.
SignatureInfo examine(QPDFObjectHandle dict, std::string field_name, FileBytes& file) {
  SignatureInfo info;
  info.field_name = std::move(field_name);
  guarded([&] {
    auto sub_filter = dict.getKey("/SubFilter");
    // substr(1) drops the leading slash that qpdf keeps on names.
    if (sub_filter.isName()) info.sub_filter = sub_filter.getName().substr(1);
    auto name = dict.getKey("/Name");
    if (name.isString()) info.signer = name.getUTF8Value();
    auto when = dict.getKey("/M");
    // /M gives a first signing time, which check_cms replaces when the CMS has a signing-time
    // attribute.
    if (when.isString()) info.signing_time = pdf_date(when.getUTF8Value());

    std::optional<std::vector<ByteRange>> ranges;
    // Ranges are checked against the size of the file on disk, so an unreadable file gives no
    // ranges at all.
    if (file.readable()) ranges = byte_ranges(dict.getKey("/ByteRange"), file.size());
    if (ranges && !ranges->empty()) {
      const ByteRange& last = ranges->back();
      // Ranges [0 1000 9000 500] in a 9500-byte file end at 9500, so they cover the whole file.
      // Anything appended after them makes the file longer and this false.
      info.covers_whole_file = last.offset + last.length == file.size();
    }
    // With no CMS bytes at all, the status stays Unverifiable.
    if (auto der = contents_bytes(dict, ranges, file)) {
      info.status = check_cms(*der, ranges ? &*ranges : nullptr, file, info);
    }
  });
  // Applied after guarded, so even a dictionary that threw early gets a signer name.
  if (info.signer.empty()) info.signer = UNKNOWN_SIGNER;
  return info;
}

// The signature fields met so far, each once: by its value's object, or by
// the field's own when the value is direct.
class SignatureCollector {
 public:
  // Keeps a reference, so the FileBytes must outlive the collector, as it does in list_signatures.
  explicit SignatureCollector(FileBytes& file) : file_(file) {}

  void add(QPDFObjectHandle field, QPDFObjectHandle value, const std::string& name) {
    if (!value.isDictionary()) return;
    // A direct /V has no object number of its own, so the field's number is used instead. When
    // both are direct, id is not indirect and the value is always added.
    const QPDFObjGen id = value.isIndirect() ? value.getObjGen() : field.getObjGen();
    // The form walk runs before the page walk, so a field reached both ways keeps the position the
    // form gave it.
    if (id.isIndirect() && !seen_.insert(id).second) return;
    found_.push_back(examine(value, name, file_));
  }

  // Moves the results out; list_signatures calls it once, after both walks.
  std::vector<SignatureInfo> take() { return std::move(found_); }

 private:
  FileBytes& file_;
  std::set<QPDFObjGen> seen_;
  std::vector<SignatureInfo> found_;
};

// Joins the parent's name, a dot and this node's /T. A node without /T, such as a widget kid,
// keeps the parent's name unchanged.
std::string joined_name(const std::string& parent, QPDFObjectHandle node) {
  auto title = node.getKey("/T");
  if (!title.isString()) return parent;
  const std::string own = title.getUTF8Value();
  return parent.empty() ? own : parent + "." + own;
}

// The form's field tree, depth first in the order of /Fields and /Kids.
void collect_form_fields(QPDF& pdf, SignatureCollector& collector) {
  // One field-tree node still to visit, with the name and signature type it inherits from its
  // parent.
  struct Pending {
    QPDFObjectHandle node;
    std::string name;
    bool signature_type = false;  // /FT /Sig, own or inherited
  };
  std::vector<Pending> pending;
  guarded([&] {
    auto fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (!fields.isArray()) return;
    // Pushed in reverse so that popping from the back visits /Fields in array order.
    for (int i = fields.getArrayNItems() - 1; i >= 0; --i) {
      pending.push_back({fields.getArrayItem(i), {}, false});
    }
  });
  std::set<QPDFObjGen> visited;
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    guarded([&] {
      QPDFObjectHandle node = current.node;
      if (!node.isDictionary()) return;
      // Stops cycles and shared kids from being walked twice.
      if (node.isIndirect() && !visited.insert(node.getObjGen()).second) return;
      const std::string name = joined_name(current.name, node);
      auto type = node.getKey("/FT");
      // An own /FT decides the type, and otherwise the parent's is inherited; an own /FT of
      // another type turns off /Sig for the whole subtree.
      const bool signature_type = type.isName() ? type.isNameAndEquals("/Sig") : current.signature_type;
      auto value = node.getKey("/V");
      // A signature field with a value is collected, and its kids are not walked.
      if (signature_type && value.isDictionary()) {
        collector.add(node, value, name);
        return;
      }
      auto kids = node.getKey("/Kids");
      if (!kids.isArray()) return;
      for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
        pending.push_back({kids.getArrayItem(i), name, signature_type});
      }
    });
  }
}

// A widget's field: its /FT and /V, own or from the nearest parent that has
// them, and its full name.
void collect_widget(QPDFObjectHandle widget, SignatureCollector& collector) {
  QPDFObjectHandle type;
  QPDFObjectHandle value;
  QPDFObjectHandle field;
  std::vector<std::string> names;
  QPDFObjectHandle node = widget;
  std::set<QPDFObjGen> visited;
  // Walks up /Parent for at most MAX_FIELD_DEPTH steps and stops at a repeated object. It takes
  // the nearest /FT and the nearest dictionary /V, and records every /T from leaf to root.
  for (int depth = 0; depth < MAX_FIELD_DEPTH && node.isDictionary(); ++depth) {
    if (node.isIndirect() && !visited.insert(node.getObjGen()).second) break;
    if (!type.isInitialized() && node.getKey("/FT").isName()) type = node.getKey("/FT");
    if (!value.isInitialized() && node.getKey("/V").isDictionary()) {
      value = node.getKey("/V");
      // field is the node that holds /V; the collector uses its number when /V is direct.
      field = node;
    }
    if (auto title = node.getKey("/T"); title.isString()) names.push_back(title.getUTF8Value());
    node = node.getKey("/Parent");
  }
  // Only a /Sig field with a dictionary value is collected.
  if (!type.isInitialized() || !type.isNameAndEquals("/Sig") || !value.isInitialized()) return;
  std::string name;
  // Titles were gathered leaf first, so they are joined in reverse: leaf "sig1" under "form" gives
  // "form.sig1".
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    name += (name.empty() ? "" : ".") + *it;
  }
  collector.add(field, value, name);
}

// Every page's widget annotations, the page tree walked without recursion.
void collect_page_widgets(QPDF& pdf, SignatureCollector& collector) {
  std::vector<QPDFObjectHandle> pending;
  guarded([&] { pending.push_back(pdf.getRoot().getKey("/Pages")); });
  std::set<QPDFObjGen> visited;
  while (!pending.empty()) {
    QPDFObjectHandle node = pending.back();
    pending.pop_back();
    guarded([&] {
      if (!node.isDictionary()) return;
      // Stops cycles in the page tree.
      if (node.isIndirect() && !visited.insert(node.getObjGen()).second) return;
      auto kids = node.getKey("/Kids");
      // A node with /Kids is treated as an inner node, and only nodes without /Kids are searched
      // for /Annots.
      if (kids.isArray()) {
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i) pending.push_back(kids.getArrayItem(i));
        return;
      }
      auto annots = node.getKey("/Annots");
      if (!annots.isArray()) return;
      for (auto annotation : annots.aitems()) {
        // Each annotation is guarded on its own, so one damaged widget does not stop the rest of
        // the page.
        guarded([&] {
          if (annotation.isDictionary() &&
              annotation.getKey("/Subtype").isNameAndEquals("/Widget")) {
            collect_widget(annotation, collector);
          }
        });
      }
    });
  }
}

// Signer names joined with "、": signers A and B give "A、B".
std::string signer_list(const std::vector<SignatureInfo>& signatures) {
  std::string names;
  for (const SignatureInfo& signature : signatures) {
    if (!names.empty()) names += "、";
    names += signature.signer;
  }
  return names;
}

// what() of SignaturesWouldBreakError: the count and the signer list placed in a fixed sentence.
std::string would_break_message(const std::vector<SignatureInfo>& signatures) {
  return "本文件带有 " + std::to_string(signatures.size()) + " 个数字签名（" +
         signer_list(signatures) + "）。展平、加密或删除页面会使这些签名失效。是否继续？";
}

}  // namespace

// Unverifiable, and any value cast from outside the enum, fall through to the last return.
const char* signature_status_text(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid:
      return "有效";
    case SignatureStatus::ModifiedAfterSigning:
      return "签名后文件被改动";
    case SignatureStatus::Unverifiable:
      break;
  }
  return "无法验证";
}

// Form fields are collected before page widgets; this fixes the order of the result and which
// occurrence of a duplicate is kept.
std::vector<SignatureInfo> list_signatures(QPDF& pdf, const std::filesystem::path& file) {
  FileBytes bytes(file);
  SignatureCollector collector(bytes);
  collect_form_fields(pdf, collector);
  collect_page_widgets(pdf, collector);
  return collector.take();
}

std::vector<SignatureInfo> list_signatures(const std::filesystem::path& pdf,
                                           const std::string& password) {
  // Opening failures come from _open_input_pdf; the signed ranges are then read again from the
  // same path.
  std::unique_ptr<QPDF> document = _open_input_pdf(pdf, password);
  return list_signatures(*document, pdf);
}

// One signer A with a valid signature gives the count 1 and then A with its status text in
// full-width parentheses; entries after the first are separated by "；".
std::string signatures_summary(const std::vector<SignatureInfo>& signatures) {
  if (signatures.empty()) return {};
  std::string text = "本文件有 " + std::to_string(signatures.size()) + " 个数字签名：";
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (i > 0) text += "；";
    text += signatures[i].signer + "（" + signature_status_text(signatures[i].status) + "）";
  }
  return text;
}

std::string signing_time_text(const std::optional<std::chrono::sys_seconds>& time) {
  if (!time) return {};
  // Flooring to days splits the time into a date and a time of day; floor keeps times before the
  // epoch on the correct day.
  const auto day = std::chrono::floor<std::chrono::days>(*time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{*time - day};
  char text[64];
  // Seconds are dropped, so 20:11:45 prints as 20:11.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()));
  return text;
}

// Page counts are compared only downward, so a job that adds pages does not count as a rewrite.
bool job_rewrites_input(const StampOptions& options, int input_pages, int output_pages) {
  return options.flatten_output || options.protect_from_copying || output_pages < input_pages;
}

// The message is built from `signatures` before the vector is moved into the member, because the
// base class is initialized before any member.
SignaturesWouldBreakError::SignaturesWouldBreakError(std::vector<SignatureInfo> signatures)
    : StampError(would_break_message(signatures)), signatures_(std::move(signatures)) {}

}  // namespace pdf_stamp
