/*
 * Builds signed PDFs for tests. make_test_signer creates a self-signed CA and a signer certificate
 * issued by it with OpenSSL, then writes them as PEM files and a PKCS#12. NssDatabase loads the CA
 * and that PKCS#12 into an NSS database through certutil and pk12util, and sign_with_pdfsig and
 * pdfsig_verify drive pdfsig against that database. sign_with_openssl instead appends an
 * incremental update by hand: qpdf reads the input, a zero-filled /Contents string is reserved,
 * the /ByteRange is filled in place, and the DER CMS from cms_signature is written as hex into the
 * reserved room. External programs go through run_program, and OpenSSL failures become
 * std::runtime_error through check.
 */
#include "support/signing.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "support/render.h"
#include "support/temp_dir.h"

namespace orvane::testing {

namespace {

// Turns a C free function into a stateless deleter type, so each OpenSSL object gets a unique_ptr
// that frees it with its matching function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
// Wraps the stack free so it can be a template argument; it frees only the stack, so certificates
// pushed onto it stay owned by their own CertPtr and are not freed twice.
void free_cert_stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), free_cert_stack>>;

// Copied into TestSigner, and later written to a file for pk12util to read instead of being passed
// as an argument.
constexpr const char* PKCS12_PASSWORD = "test-only-password";

// Turns any failed OpenSSL step into std::runtime_error naming that step; the OpenSSL error queue
// is not read here.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

KeyPtr rsa_key() {
  // A fresh 2048-bit RSA key on each call; null means generation failed.
  KeyPtr key(EVP_RSA_gen(2048));
  check(key != nullptr, "RSA key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  // The context names the subject and the issuer, so "hash" computes the subject key identifier
  // from the subject's key and "keyid" copies the issuer's subject key identifier; nodb sets an
  // empty config database because all values are given inline.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "certificate extension");
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when
// null) and signed with `issuer_key` using SHA-256.
CertPtr certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                    EVP_PKEY* issuer_key, long serial, bool authority) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version value 2 is X.509 v3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from 24 hours before now until a year from now, so a certificate made just before a
  // signature is already in its validity period.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject name");
  // A null issuer makes the certificate self-signed: its own subject becomes the issuer name and
  // the extension context's issuer.
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // Both branches add a subject key identifier, and the leaf's authority key identifier ("keyid")
  // copies the CA's one, so the CA must be made before any certificate it issues.
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing the certificate");
  return cert;
}

BioPtr output_file(const std::filesystem::path& path) {
  // "wb" truncates any existing file at that path.
  BioPtr bio(BIO_new_file(path.c_str(), "wb"));
  check(bio != nullptr, "opening an output file");
  return bio;
}

void write_certificate(const std::filesystem::path& path, X509* cert) {
  BioPtr bio = output_file(path);
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
}

// Standard error is captured with standard output so a failure message carries the tool's own
// complaint; any non-zero status throws.
void run_checked(const std::vector<std::string>& arguments) {
  std::string output;
  const int status = run_program(arguments, &output, true);
  if (status != 0) {
    throw std::runtime_error(arguments[0] + " failed (" + std::to_string(status) + "): " + output);
  }
}

// Strips only trailing carriage returns and spaces; leading spaces stay, and pdfsig_verify relies
// on them to match its "  - " prefixes.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

KeyPtr read_key(const std::filesystem::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  check(bio != nullptr, "opening a key");
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading a key");
  return key;
}

CertPtr read_certificate(const std::filesystem::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  check(bio != nullptr, "opening a certificate");
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading a certificate");
  return cert;
}

// The CMS of `format` over `data` (the signed ranges joined), DER.
std::string cms_signature(const TestSigner& signer, const std::string& data,
                          OwnSignatureFormat format) {
  // Reads the signer back from the PEM files make_test_signer wrote, so those paths must still
  // exist.
  KeyPtr key = read_key(signer.signer_key);
  CertPtr cert = read_certificate(signer.signer_certificate);
  CertPtr ca = read_certificate(signer.ca_certificate);
  CertStackPtr chain(sk_X509_new_null());
  // The CA is added as an extra certificate so the CMS carries the chain; sk_X509_push returns the
  // new count, so a value above 0 means success.
  check(chain && sk_X509_push(chain.get(), ca.get()) > 0, "certificate chain");

  std::string content = data;
  // CMS_BINARY keeps the bytes unchanged, with no text line-end conversion, and CMS_DETACHED
  // leaves the content out of the CMS, as the detached formats need.
  unsigned int flags = CMS_BINARY | CMS_DETACHED;
  switch (format) {
    case OwnSignatureFormat::Pkcs7Detached:
      break;
    case OwnSignatureFormat::CadesDetached:
      flags |= CMS_CADES;
      break;
    case OwnSignatureFormat::Pkcs7DetachedWithoutAttributes:
      flags |= CMS_NOATTR;
      break;
    // For adbe.pkcs7.sha1 the signed content is the 20-byte SHA-1 digest of the ranges, and
    // clearing CMS_DETACHED embeds that digest in the CMS itself.
    case OwnSignatureFormat::Pkcs7Sha1: {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      check(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr) == 1, "SHA-1");
      content.assign(reinterpret_cast<char*>(digest), size);
      flags &= ~static_cast<unsigned int>(CMS_DETACHED);
      break;
    }
  }
  // The buffer reads content's bytes in place, so content must outlive input; it does here, since
  // both live until the function returns.
  BioPtr input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  check(input != nullptr, "content buffer");
  CmsPtr cms(CMS_sign(cert.get(), key.get(), chain.get(), input.get(), flags));
  check(cms != nullptr, "CMS_sign");
  BioPtr out(BIO_new(BIO_s_mem()));
  check(out && i2d_CMS_bio(out.get(), cms.get()) == 1, "writing the CMS");
  char* bytes = nullptr;
  // bytes points into out's buffer; the std::string copies it before out is freed at return.
  const long size = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(size));
}

// Inserts `entries` before the closing ">>" of a dictionary's text.
std::string with_entries(const std::string& dictionary, const std::string& entries) {
  // rfind takes the last ">>", which closes the outer dictionary even after nested ones; for
  // example "<< /A 1 >>" with " /B 2" becomes "<< /A 1  /B 2 >>".
  const auto end = dictionary.rfind(">>");
  if (end == std::string::npos) throw std::runtime_error("not a dictionary: " + dictionary);
  return dictionary.substr(0, end) + entries + " >>";
}

// Indirect reference text, e.g. object 12 generation 0 gives "12 0 R".
std::string reference(QPDFObjGen id) {
  return std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " R";
}

}  // namespace

void sign_with_openssl(const TestSigner& signer, const std::filesystem::path& input,
                       const std::filesystem::path& output, OwnSignatureFormat format,
                       const std::string& field_name) {
  // The raw bytes are kept so the new revision is appended after them unchanged; qpdf reads the
  // same file only to find the objects to copy.
  std::string file = read_file(input);
  QPDF pdf;
  pdf.processFile(input.c_str());
  if (pdf.isEncrypted()) throw std::runtime_error("sign_with_openssl: encrypted input");
  QPDFObjectHandle root = pdf.getRoot();
  // at(0) throws std::out_of_range for a document with no pages.
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  QPDFObjectHandle trailer = pdf.getTrailer();
  // /Size is one past the highest object number, so the two new objects take numbers size and size
  // + 1 and the new trailer's /Size is size + 2.
  const int size = static_cast<int>(trailer.getKey("/Size").getIntValue());
  const auto startxref_at = file.rfind("startxref");
  if (startxref_at == std::string::npos) throw std::runtime_error("no startxref");
  // The number after the last "startxref" is the previous cross-reference offset, which becomes
  // /Prev; std::stoll skips the line break before it.
  const long long previous = std::stoll(file.substr(startxref_at + 9, 32));

  const int signature_number = size;
  const int widget_number = size + 1;
  const std::string widget_ref = std::to_string(widget_number) + " 0 R";
  std::vector<std::pair<QPDFObjGen, std::size_t>> offsets;
  // Makes each appended object start on its own line.
  if (!file.ends_with("\n")) file += '\n';
  // Records each object's byte offset just before appending it, the value its cross-reference
  // entry needs.
  const auto add_object = [&](QPDFObjGen id, const std::string& body) {
    offsets.emplace_back(id, file.size());
    file += std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj\n" + body +
            "\nendobj\n";
  };

  // The catalog with the new field in its form.
  std::string fields;
  // Only /Fields of an existing form is carried over; the whole /AcroForm key is replaced by one
  // listing the old fields followed by the new widget.
  QPDFObjectHandle form = root.getKey("/AcroForm");
  if (form.isDictionary() && form.getKey("/Fields").isArray()) {
    for (auto field : form.getKey("/Fields").aitems()) fields += field.unparse() + " ";
  }
  // The copy keeps the root's object number, so writing it again in this update replaces the
  // catalog for readers of the new revision.
  QPDFObjectHandle catalog = root.shallowCopy();
  catalog.removeKey("/AcroForm");
  add_object(root.getObjGen(),
             with_entries(catalog.unparse(),
                          " /AcroForm << /Fields [ " + fields + widget_ref + " ] /SigFlags 3 >>"));

  // The first page with the widget among its annotations.
  std::string annots;
  // The same for the page: its existing annotations are kept and the widget is added last, under
  // the page's own object number.
  if (page.getKey("/Annots").isArray()) {
    for (auto annotation : page.getKey("/Annots").aitems()) annots += annotation.unparse() + " ";
  }
  QPDFObjectHandle page_copy = page.shallowCopy();
  page_copy.removeKey("/Annots");
  add_object(page.getObjGen(),
             with_entries(page_copy.unparse(), " /Annots [ " + annots + widget_ref + " ]"));

  // The signature dictionary, with room for the ranges and the CMS.
  constexpr std::size_t CONTENTS_BYTES = 16384;
  // Pkcs7DetachedWithoutAttributes shares /adbe.pkcs7.detached with Pkcs7Detached; only
  // CadesDetached and Pkcs7Sha1 get their own subfilter.
  const char* sub_filter = format == OwnSignatureFormat::CadesDetached ? "/ETSI.CAdES.detached"
                           : format == OwnSignatureFormat::Pkcs7Sha1   ? "/adbe.pkcs7.sha1"
                                                                       : "/adbe.pkcs7.detached";
  // 33 spaces reserve three 11-character numbers, so filling the ranges later never changes the
  // file length or any recorded offset.
  const std::string range_placeholder(3 * 11, ' ');
  add_object(QPDFObjGen(signature_number, 0),
             std::string("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter ") + sub_filter +
                 " /M (D:20260101120000Z) /ByteRange [0 " + range_placeholder + "] /Contents <" +
                 std::string(CONTENTS_BYTES * 2, '0') + "> >>");
  // rfind finds the dictionary just appended; range_at points at the first reserved space after
  // the fixed leading 0.
  const std::size_t range_at = file.rfind("/ByteRange [0 ") + std::string("/ByteRange [0 ").size();
  // contents_begin points at the "<" of the hex string, since "/Contents " is 10 characters, and
  // contents_end lies one past its ">": 16384 bytes give 32768 hex digits plus the two brackets.
  const std::size_t contents_begin = file.rfind("/Contents <") + std::string("/Contents ").size();
  const std::size_t contents_end = contents_begin + CONTENTS_BYTES * 2 + 2;

  // Zero-size widget referencing the signature dictionary as its value and the first page as /P.
  add_object(QPDFObjGen(widget_number, 0),
             "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + field_name + ") /V " +
                 std::to_string(signature_number) + " 0 R /Rect [0 0 0 0] /F 132 /P " +
                 reference(page.getObjGen()) + " >>");

  // A classic cross-reference section, one subsection per object.
  const std::size_t xref_at = file.size();
  // Pairs sort by object number, so entries come out ascending; each is a one-entry subsection, so
  // the object numbers need not be contiguous.
  std::sort(offsets.begin(), offsets.end());
  file += "xref\n";
  for (const auto& [id, offset] : offsets) {
    char entry[64];
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, " n", then
    // a space and a newline.
    std::snprintf(entry, sizeof entry, "%d 1\n%010zu %05d n \n", id.getObj(), offset, id.getGen());
    file += entry;
  }
  std::string id_entry;
  // The earlier /ID is carried into the new trailer when present.
  if (trailer.getKey("/ID").isArray()) id_entry = " /ID " + trailer.getKey("/ID").unparse();
  file += "trailer\n<< /Size " + std::to_string(size + 2) + " /Root " +
          reference(root.getObjGen()) + " /Prev " + std::to_string(previous) + id_entry +
          " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";

  // The ranges around the /Contents string, then the CMS over them.
  const std::size_t tail = file.size() - contents_end;
  // The ranges read [0 contents_begin contents_end tail]: everything before "<" and everything
  // after ">". For example, with "<" at 5000 in a 40000-byte file, that is 0 5000 37770 2230.
  std::string ranges;
  for (std::size_t value : {contents_begin, contents_end, tail}) {
    std::string number = std::to_string(value);
    // Padding each number to 11 characters fills exactly the reserved 33 spaces.
    number.resize(11, ' ');
    ranges += number;
  }
  // Overwrites the spaces in place; the length is unchanged, so contents_begin and contents_end
  // stay valid.
  file.replace(range_at, ranges.size(), ranges);
  // The signed bytes are the file with the whole hex string, brackets included, cut out; the
  // ranges must be written first because they lie inside the signed part.
  const std::string signed_data =
      file.substr(0, contents_begin) + file.substr(contents_end);
  const std::string der = cms_signature(signer, signed_data, format);
  // The DER must fit the reserved bytes; any room left after it stays as "0" digits.
  if (der.size() > CONTENTS_BYTES) throw std::runtime_error("CMS larger than its room");
  static const char* HEX = "0123456789abcdef";
  // Two lowercase hex digits per byte, starting just after "<"; e.g. byte 0x3a becomes '3' then
  // 'a'.
  for (std::size_t i = 0; i < der.size(); ++i) {
    const auto byte = static_cast<unsigned char>(der[i]);
    file[contents_begin + 1 + 2 * i] = HEX[byte >> 4];
    file[contents_begin + 2 + 2 * i] = HEX[byte & 15];
  }
  write_file(output, file);
}

TestSigner make_test_signer(const std::filesystem::path& folder, const std::string& common_name) {
  std::filesystem::create_directories(folder);
  TestSigner signer;
  signer.common_name = common_name;
  signer.ca_certificate = folder / "ca.pem";
  signer.signer_certificate = folder / "signer.pem";
  signer.signer_key = folder / "signer-key.pem";
  signer.pkcs12 = folder / "signer.p12";
  signer.pkcs12_password = PKCS12_PASSWORD;

  KeyPtr ca_key = rsa_key();
  // The CA is serial 1 and signs itself with its own key; the signer is serial 2 and is signed by
  // the CA's key.
  CertPtr ca = certificate(ca_key.get(), "Orvane Test CA", nullptr, ca_key.get(), 1, true);
  KeyPtr key = rsa_key();
  CertPtr cert = certificate(key.get(), common_name, ca.get(), ca_key.get(), 2, false);

  write_certificate(signer.ca_certificate, ca.get());
  write_certificate(signer.signer_certificate, cert.get());
  {
    BioPtr bio = output_file(signer.signer_key);
    // Null cipher and password: the key is written unencrypted, as cms_signature reads it back
    // with no password.
    check(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the key");
  }
  // The CA goes into the NSS database on its own, with its trust.
  Pkcs12Ptr p12(PKCS12_create(PKCS12_PASSWORD, "signer", key.get(), cert.get(), nullptr, 0, 0, 0,
                              0, 0));
  // PKCS12_create gets no extra certificates, so the file holds only the signer's key and
  // certificate; the zero arguments select OpenSSL's defaults.
  check(p12 != nullptr, "PKCS#12");
  BioPtr bio = output_file(signer.pkcs12);
  check(i2d_PKCS12_bio(bio.get(), p12.get()) == 1, "writing the PKCS#12");
  return signer;
}

// Runs "pdfsig -h" and looks for -add-signature in its usage text; the exit status is ignored, and
// failing to start pdfsig gives false.
bool pdfsig_can_sign() {
  std::string usage;
  try {
    run_program({"pdfsig", "-h"}, &usage, true);
  } catch (const std::runtime_error&) {
    return false;
  }
  return usage.find("-add-signature") != std::string::npos;
}

// Order matters: the database is created with an empty password, the CA is added with trust flags
// "CT,C,C", and then the PKCS#12 is imported with its password read from a temporary file, which
// is deleted afterwards.
NssDatabase::NssDatabase(const std::filesystem::path& folder, const TestSigner& signer)
    : folder_(folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path password_file = folder / "p12-password";
  write_file(password_file, signer.pkcs12_password);
  run_checked({"certutil", "-N", "-d", nssdir(), "--empty-password"});
  run_checked({"certutil", "-A", "-d", nssdir(), "-n", "Orvane Test CA", "-t", "CT,C,C", "-i",
               signer.ca_certificate.string()});
  run_checked({"pk12util", "-i", signer.pkcs12.string(), "-d", nssdir(), "-w",
               password_file.string()});
  std::filesystem::remove(password_file);
}

// The same "sql:" form is passed to certutil, pk12util and pdfsig.
std::string NssDatabase::nssdir() const { return "sql:" + folder_.string(); }

void sign_with_pdfsig(const NssDatabase& database, const std::filesystem::path& input,
                      const std::filesystem::path& output, const PdfsigSignOptions& options) {
  // Options come first and the input and output paths last; -upw is added only for a non-empty
  // password.
  std::vector<std::string> arguments{"pdfsig", "-nssdir", database.nssdir(), "-add-signature",
                                     "-nick", database.nickname(), "-new-signature-field-name",
                                     options.field_name};
  if (!options.user_password.empty()) {
    arguments.push_back("-upw");
    arguments.push_back(options.user_password);
  }
  arguments.push_back(input.string());
  arguments.push_back(output.string());
  run_checked(arguments);
  // The output's existence is checked as well as the exit status.
  if (!std::filesystem::exists(output)) throw std::runtime_error("pdfsig wrote no output");
}

std::vector<PdfsigSignature> pdfsig_verify(const NssDatabase& database,
                                           const std::filesystem::path& pdf,
                                           const std::string& user_password) {
  std::vector<std::string> arguments{"pdfsig", "-nssdir", database.nssdir()};
  if (!user_password.empty()) {
    arguments.push_back("-upw");
    arguments.push_back(user_password);
  }
  arguments.push_back(pdf.string());
  std::string report;
  // Only standard output is captured, so error text never mixes into the report being parsed.
  const int status = run_program(arguments, &report);
  std::vector<PdfsigSignature> signatures;
  // Checked before the status, so a file without signatures gives an empty list whatever pdfsig's
  // exit status is.
  if (report.find("does not contain any signatures") != std::string::npos) return signatures;
  if (status != 0) {
    throw std::runtime_error("pdfsig failed (" + std::to_string(status) + "): " + report);
  }
  std::istringstream lines(report);
  std::string line;
  // Returns the trimmed value when the current line is "  - Label: value" for this label,
  // otherwise nothing.
  const auto value_of = [&line](const std::string& label) -> std::optional<std::string> {
    const std::string prefix = "  - " + label + ": ";
    if (!line.starts_with(prefix)) return std::nullopt;
    return trimmed(line.substr(prefix.size()));
  };
  // A "Signature #" line starts a new entry; labelled lines before the first one are skipped, and
  // each later one fills the newest entry.
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.starts_with("Signature #")) {
      signatures.emplace_back();
      continue;
    }
    if (signatures.empty()) continue;
    PdfsigSignature& current = signatures.back();
    if (auto v = value_of("Signature Field Name")) current.field_name = *v;
    if (auto v = value_of("Signer Certificate Common Name")) current.signer = *v;
    if (auto v = value_of("Signature Type")) current.signature_type = *v;
    if (auto v = value_of("Signature Validation")) {
      current.validation = *v;
      // True only for this exact text; any other verdict leaves valid false.
      current.valid = *v == "Signature is Valid.";
    }
    if (line == "  - Total document signed") current.total_document_signed = true;
  }
  return signatures;
}

}  // namespace orvane::testing
