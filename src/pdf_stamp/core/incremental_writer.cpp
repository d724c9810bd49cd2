/*
 * Appends an incremental revision to an existing PDF: the changed objects of a qpdf document, and
 * every new object they reference, are serialized after the original bytes, followed by a
 * cross-reference section of the same kind as the file's last one, whose /Prev points back at it.
 * DocumentChanges records the changed objects and, in Append mode, owns a separate empty QPDF in
 * which new objects are made, so that ownership tells new from old. read_revision_base locates the
 * file's last section; build_revision refuses damaged or hybrid files, then RevisionWriter writes
 * the objects and write_cross_reference writes the section and trailer. Strings and streams are
 * encrypted with the file's own key through FileCipher. write_rewritten is the other path: qpdf
 * rewrites the whole file.
 */
#include "pdf_stamp/core/incremental_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include <openssl/evp.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <zlib.h>

#include "pdf_stamp/common/number_text.h"

namespace pdf_stamp {

namespace {

using text::append_padded_integer;
using text::integer_text;

// ---------------------------------------------------------------------------
// The original file: where its last cross-reference section is, and of what
// kind.

struct RevisionBase {
  // Length of the original file in bytes; every offset in the revision is counted from the file's
  // start, so this is added to positions within the revision.
  std::uint64_t size = 0;
  // Offset of the last cross-reference section, read from the final startxref; it becomes the new
  // trailer's /Prev.
  std::uint64_t last_startxref = 0;
  bool xref_stream = false;  // the last section is a stream (else a table)
  // Whether the last byte is CR or LF; when it is neither, build_revision writes a newline first
  // so the first "N G obj" begins its own line.
  bool ends_with_eol = false;
};

// Reads `size` bytes at `offset` (fewer at the end of the file).
using RangeReader = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// The six whitespace characters of the PDF syntax: space, LF, CR, tab, form feed and NUL.
bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Reads an unsigned decimal number at `pos`, moving past it.
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& pos) {
  std::uint64_t value = 0;
  // from_chars skips no spaces and accepts no sign; on a non-digit or a value past 64 bits it
  // reports an error, and `pos` is then left where it was.
  const auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  pos = static_cast<std::size_t>(end - text.data());
  return value;
}

void skip_spaces(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_pdf_space(text[pos])) ++pos;
}

// The last section of the file, or the reason it cannot take a revision.
std::variant<RevisionBase, std::string> read_revision_base(std::uint64_t size,
                                                           const RangeReader& read) {
  // The header must sit at byte 0; a file with bytes before "%PDF-" is refused.
  if (read(0, 5) != "%PDF-") return std::string("the file does not start with its header");
  // The last startxref and its number; what follows "%%EOF" (if anything)
  // does not matter to readers.
  constexpr std::size_t TAIL = 4096;
  // Only the last 4096 bytes are searched: for a 10000-byte file the tail starts at 5904, and a
  // shorter file is read whole.
  const std::uint64_t tail_start = size > TAIL ? size - TAIL : 0;
  const std::string tail = read(tail_start, static_cast<std::size_t>(size - tail_start));
  // rfind takes the last startxref in the tail, which belongs to the newest revision.
  const std::size_t keyword = tail.rfind("startxref");
  if (keyword == std::string::npos) return std::string("no startxref at the end of the file");
  // 9 is the length of "startxref".
  std::size_t pos = keyword + 9;
  skip_spaces(tail, pos);
  const std::optional<std::uint64_t> startxref = read_number(tail, pos);
  // An offset equal to or past the file's length cannot hold a section.
  if (!startxref || *startxref >= size) return std::string("startxref points outside the file");
  // %%EOF is looked for only after the number, so an earlier one does not satisfy the check.
  if (tail.find("%%EOF", pos) == std::string::npos) return std::string("no %%EOF after startxref");

  RevisionBase base;
  base.size = size;
  base.last_startxref = *startxref;
  const char last = tail.empty() ? '\0' : tail.back();
  base.ends_with_eol = last == '\n' || last == '\r';
  // 64 bytes are enough for leading whitespace plus either "xref" or "N G obj".
  const std::string head = read(*startxref, 64);
  std::size_t at = 0;
  skip_spaces(head, at);
  // A table begins with the keyword itself; anything else must be an object header.
  if (std::string_view(head).substr(at, 4) == "xref") {
    base.xref_stream = false;
    return base;
  }
  // "N G obj": a cross-reference stream (qpdf read it as one without
  // complaint, so its dictionary is of /Type /XRef).
  if (!read_number(head, at)) return std::string("startxref points at neither table nor stream");
  skip_spaces(head, at);
  if (!read_number(head, at)) return std::string("startxref points at neither table nor stream");
  skip_spaces(head, at);
  if (std::string_view(head).substr(at, 3) != "obj") {
    return std::string("startxref points at neither table nor stream");
  }
  base.xref_stream = true;
  return base;
}

RangeReader memory_reader(std::string_view bytes) {
  // The lambda keeps only a view, so the bytes must outlive the reader. An offset at or past the
  // end gives an empty string, and substr shortens a range that runs past the end.
  return [bytes](std::uint64_t offset, std::size_t size) {
    if (offset >= bytes.size()) return std::string();
    return std::string(bytes.substr(static_cast<std::size_t>(offset), size));
  };
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

FilePointer open_file(const std::filesystem::path& path, const char* mode) {
  const std::string name = _qpdf_file_name(path);
  return FilePointer(QUtil::safe_fopen(name.c_str(), mode));  // throws QPDFSystemError
}

// A short read at the end of the file is not an error: the string is cut to what was read. Only a
// seek failure or a stream error throws, carrying errno.
std::string read_range(FILE* file, const std::filesystem::path& path, std::uint64_t offset,
                       std::size_t size) {
  std::string bytes(size, '\0');
  if (QUtil::seek(file, static_cast<qpdf_offset_t>(offset), SEEK_SET) != 0) {
    throw QPDFSystemError("seek " + _qpdf_file_name(path), errno);
  }
  const std::size_t got = std::fread(bytes.data(), 1, size, file);
  if (got < size && std::ferror(file)) throw QPDFSystemError("read " + _qpdf_file_name(path), errno);
  bytes.resize(got);
  return bytes;
}

// Size errors are reported as a QPDFSystemError on "open" with the filesystem's error value.
std::uintmax_t file_size_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw QPDFSystemError("open " + _qpdf_file_name(path), error.value());
  return size;
}

// ---------------------------------------------------------------------------
// Encryption with the file's key, as the standard security handler does it.

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

class FileCipher {
 public:
  // Copies the encryption parameters and key once; for an unencrypted document encrypted_ stays
  // false and string() and stream() return their input unchanged.
  explicit FileCipher(QPDF& document) {
    int R = 0, P = 0, V = 0;
    QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
    if (!document.isEncrypted(R, P, V, stream, string, file)) return;
    if (V < 4) stream = string = QPDF::e_rc4;  // crypt filters came with V 4
    encrypted_ = true;
    R_ = R;
    V_ = V;
    stream_method_ = stream;
    string_method_ = string;
    key_ = document.getEncryptionKey();
  }

  // An unencrypted document always passes. Below V 4 only a non-empty key is needed; from V 4 both
  // the stream and string methods must be among none, RC4, AES and AES-256, and the key must be
  // non-empty.
  static bool supported(QPDF& document) {
    int R = 0, P = 0, V = 0;
    QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
    if (!document.isEncrypted(R, P, V, stream, string, file)) return true;
    if (V < 4) return !document.getEncryptionKey().empty();
    const auto known = [](QPDF::encryption_method_e method) {
      return method == QPDF::e_none || method == QPDF::e_rc4 || method == QPDF::e_aes ||
             method == QPDF::e_aesv3;
    };
    return known(stream) && known(string) && !document.getEncryptionKey().empty();
  }

  // `owner` is the object whose number and generation enter the per-object key; the same owner id
  // is passed for every string nested inside that object.
  std::string string(const std::string& plain, QPDFObjGen owner) const {
    return encrypted_ ? encrypt(plain, owner, string_method_) : plain;
  }
  std::string stream(const std::string& plain, QPDFObjGen owner) const {
    return encrypted_ ? encrypt(plain, owner, stream_method_) : plain;
  }

 private:
  std::string encrypt(const std::string& plain, QPDFObjGen owner,
                      QPDF::encryption_method_e method) const {
    switch (method) {
      case QPDF::e_rc4:
        // Per-object keys come from the file key with the object's number and generation; the
        // boolean selects the AES form of that derivation.
        return rc4(plain, QPDF::compute_data_key(key_, owner.getObj(), owner.getGen(), false, V_, R_));
      case QPDF::e_aes:
        return aes(plain, QPDF::compute_data_key(key_, owner.getObj(), owner.getGen(), true, V_, R_));
      case QPDF::e_aesv3:
        return aes(plain, key_);  // one key for the whole file
      default:
        return plain;  // the identity filter
    }
  }

  // RC4 is symmetric, so the output has exactly the input's length.
  static std::string rc4(const std::string& plain, const std::string& key) {
    // qpdf's own RC4: OpenSSL 3 keeps it out of its default provider.
    auto crypto = QPDFCryptoProvider::getImpl();
    crypto->RC4_init(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    std::string out(plain.size(), '\0');
    crypto->RC4_process(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        reinterpret_cast<unsigned char*>(out.data()));
    crypto->RC4_finalize();
    return out;
  }

  // AES in CBC mode with a random initialisation vector written before the
  // data and PKCS#7 padding, as the format requires.
  static std::string aes(const std::string& plain, const std::string& key) {
    // A 32-byte key selects AES-256 and anything else AES-128; sizes other than 16 or 32 are
    // rejected before the cipher is used.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    if (key.size() != 16 && key.size() != 32) throw std::runtime_error("unexpected AES key size");
    unsigned char iv[16];
    QUtil::initializeWithRandomBytes(iv, sizeof iv);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) throw std::bad_alloc();
    // Room for the 16-byte vector, the data and at most one block of padding. For 20 bytes of
    // plain text: 16 + 20 + 16 = 52 reserved, and the result is cut to 16 + 32 = 48.
    std::string out(sizeof iv + plain.size() + 16, '\0');
    std::copy(std::begin(iv), std::end(iv), out.begin());
    auto* data = reinterpret_cast<unsigned char*>(out.data()) + sizeof iv;
    int written = 0;
    int last = 0;
    if (EVP_EncryptInit_ex(context.get(), cipher, nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
        EVP_EncryptUpdate(context.get(), data, &written,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), data + written, &last) != 1) {
      throw std::runtime_error("AES encryption failed");
    }
    out.resize(sizeof iv + static_cast<std::size_t>(written + last));
    return out;
  }

  bool encrypted_ = false;
  int R_ = 0;
  int V_ = 0;
  QPDF::encryption_method_e stream_method_ = QPDF::e_none;
  QPDF::encryption_method_e string_method_ = QPDF::e_none;
  std::string key_;
};

// ---------------------------------------------------------------------------
// Serializing objects.

void append_name(std::string& out, const std::string& name) {
  // The loop starts at index 1 because qpdf's names carry their leading slash, which is written
  // once above. Bytes outside the printable range and delimiters become #XX, so a space becomes
  // #20.
  static const char HEX[] = "0123456789ABCDEF";
  out += '/';
  for (std::size_t i = 1; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool plain = c > 0x20 && c < 0x7f && c != '#' && c != '/' && c != '%' && c != '(' &&
                       c != ')' && c != '<' && c != '>' && c != '[' && c != ']' && c != '{' &&
                       c != '}';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
}

// Each byte becomes two uppercase digits, so "Ab" is written <4162>; hex form needs no escaping of
// parentheses or backslashes.
void append_hex(std::string& out, const std::string& bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  out += '<';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  out += '>';
}

void append_reference(std::string& out, int number, int generation) {
  out += integer_text(number);
  out += ' ';
  out += integer_text(generation);
  out += " R";
}

// compressBound gives the worst-case size; the string is then cut to what compress2 produced. Any
// zlib failure is raised as bad_alloc.
std::string zlib_compress(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::bad_alloc();
  }
  out.resize(size);
  return out;
}

// Minimum number of big-endian bytes that hold `value`, never less than 1: 0 and 255 need 1, 70000
// (0x11170) needs 3.
int bytes_needed(std::uint64_t value) {
  int bytes = 1;
  while (value >>= 8) ++bytes;
  return bytes;
}

// Writes one revision's objects, numbering new ones as it meets them.
class RevisionWriter {
 public:
  // `first_new_number` is the output number of the first new object met; `base_offset` turns
  // positions inside `out` into file offsets.
  RevisionWriter(const DocumentChanges& changes, int first_new_number, std::uint64_t base_offset,
                 std::string& out)
      : changes_(changes),
        cipher_(changes.document()),
        next_number_(first_new_number),
        base_offset_(base_offset),
        out_(out) {}

  // Writes the changed objects and every new object they lead to.
  void write_all(AppendedRevision& result) {
    // Deduplicates changed objects by id, so each appears once in the revision.
    std::set<QPDFObjGen> written_old;
    for (const QPDFObjectHandle& object : changes_.changed()) {
      if (!written_old.insert(object.getObjGen()).second) continue;
      write_object(object, object.getObjGen(), result);
    }
    // Writing an object can number and queue further new objects through number_of_new, so the
    // queue is drained until no unwritten new object remains; each is written under its assigned
    // number with generation 0.
    while (!pending_.empty()) {
      QPDFObjectHandle object = pending_.front();
      pending_.pop_front();
      write_object(object, QPDFObjGen(numbers_.at(object.getObjGen()), 0), result);
    }
  }

  // After write_all, the first number no object of the revision uses; write_cross_reference
  // derives /Size from it.
  int next_number() const { return next_number_; }

  // A value of the trailer as text: a reference to an object of the
  // document, or a direct value (never encrypted: trailers are not).
  std::string trailer_value_text(QPDFObjectHandle value) {
    // out_ is a reference to the caller's buffer, so it is swapped with an empty string, written
    // into, and swapped back; the trailer text is returned without landing in the revision. No
    // owner is passed, so strings stay unencrypted.
    std::string saved;
    std::swap(saved, out_);
    write_value(value, std::nullopt);
    std::string text;
    std::swap(text, out_);
    std::swap(saved, out_);
    return text;
  }

 private:
  // Only Append mode has a separate QPDF for new objects; in Rewrite mode nothing counts as new.
  bool is_new(QPDFObjectHandle& object) const {
    return changes_.mode() == WriteMode::Append &&
           object.getOwningQPDF() == &changes_.new_objects();
  }

  // The output number of a new object, given on first sight.
  int number_of_new(QPDFObjectHandle& object) {
    // try_emplace assigns a number only on the first sighting; later references reuse it. With
    // first number 120, the first new object met gets 120 and the next distinct one 121.
    auto [found, added] = numbers_.try_emplace(object.getObjGen(), next_number_);
    if (added) {
      // Refuses to run past the largest int rather than overflow the counter.
      if (next_number_ == std::numeric_limits<int>::max()) {
        throw AppendNotPossible("too many objects");
      }
      ++next_number_;
      pending_.push_back(object);
    }
    return found->second;
  }

  // Writes "N G obj", the body and "endobj"; the recorded span starts at the object's first byte,
  // measured from the start of the whole output file.
  void write_object(QPDFObjectHandle object, QPDFObjGen id, AppendedRevision& result) {
    WrittenObject entry;
    entry.object = object;
    entry.number = id.getObj();
    entry.generation = id.getGen();
    const std::size_t start = out_.size();
    out_ += integer_text(id.getObj());
    out_ += ' ';
    out_ += integer_text(id.getGen());
    out_ += " obj\n";
    if (object.isStream()) {
      write_stream(object, id);
    } else if (object.isDictionary()) {
      write_dictionary(object, id, &entry);
    } else {
      write_value(object, id, /*top=*/true);
    }
    out_ += "\nendobj\n";
    entry.span = ByteSpan{base_offset_ + start, out_.size() - start};
    // write_dictionary records the /Contents span relative to out_; adding the base offset makes
    // it a file offset like the object's span.
    if (entry.signature_contents) entry.signature_contents->offset += base_offset_;
    result.objects.push_back(std::move(entry));
  }

  void write_stream(QPDFObjectHandle stream, QPDFObjGen id) {
    // Raw data: still filtered, and decrypted by qpdf if the file is encrypted.
    const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    std::string plain(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    QPDFObjectHandle dict = stream.getDict();
    // Data without a filter is compressed, as qpdf's writer does.
    const bool compress = dict.getKey("/Filter").isNull() && plain.size() > 64;
    if (compress) plain = zlib_compress(plain);
    // Encryption comes after compression, because readers decrypt before decoding.
    const std::string data = cipher_.stream(plain, id);
    out_ += "<<";
    if (compress) out_ += " /Filter /FlateDecode";
    for (auto [key, value] : dict.ditems()) {
      // /Length is written afterwards from the final data. /DecodeParms is dropped only when
      // compressing: the stream had no filter, so parameters would otherwise attach to the new
      // Flate filter.
      if (key == "/Length" || (compress && key == "/DecodeParms")) continue;
      // A key with a direct null value is left out, which readers treat the same as an absent key.
      if (!value.isIndirect() && value.isNull()) continue;
      out_ += ' ';
      append_name(out_, key);
      out_ += ' ';
      write_value(value, id);
    }
    out_ += " /Length ";
    out_ += integer_text(static_cast<long long>(data.size()));
    out_ += " >>\nstream\n";
    out_ += data;
    out_ += "\nendstream";
  }

  // A dictionary; a signature dictionary's /Contents is left unencrypted and
  // its span noted in `entry`.
  void write_dictionary(QPDFObjectHandle dict, std::optional<QPDFObjGen> owner,
                        WrittenObject* entry = nullptr) {
    // A signature is recognised only at the object's top level, where write_object passes `entry`;
    // nested dictionaries get no entry.
    const bool signature =
        entry != nullptr && (dict.getKey("/Type").isNameAndEquals("/Sig") ||
                             dict.getKey("/Type").isNameAndEquals("/DocTimeStamp"));
    out_ += "<<";
    for (auto [key, value] : dict.ditems()) {
      if (!value.isIndirect() && value.isNull()) continue;
      out_ += ' ';
      append_name(out_, key);
      out_ += ' ';
      // The span includes the angle brackets; it lets a caller find the signature's placeholder
      // bytes in the finished file.
      if (signature && key == "/Contents" && !value.isIndirect() && value.isString()) {
        const std::size_t start = out_.size();
        append_hex(out_, value.getStringValue());
        entry->signature_contents = ByteSpan{start, out_.size() - start};
        continue;
      }
      write_value(value, owner);
    }
    out_ += " >>";
  }

  // Any value; `owner` is the object whose key encrypts its strings (none in
  // a trailer). A reference is written as one, never followed.
  void write_value(QPDFObjectHandle value, std::optional<QPDFObjGen> owner, bool top = false) {
    // `top` is set only for the object being defined, whose handle is itself indirect but whose
    // body must be written out.
    if (!top && value.isIndirect()) {
      // A new object gets its output number with generation 0; an object of the document keeps its
      // own number and generation.
      if (is_new(value)) {
        append_reference(out_, number_of_new(value), 0);
      } else {
        const QPDFObjGen id = value.getObjGen();
        append_reference(out_, id.getObj(), id.getGen());
      }
      return;
    }
    switch (value.getTypeCode()) {
      case ::ot_boolean:
        out_ += value.getBoolValue() ? "true" : "false";
        return;
      case ::ot_integer:
        out_ += integer_text(value.getIntValue());
        return;
      case ::ot_real:
        // qpdf keeps a real as its text: as read, or as its locale-free
        // writer made it.
        out_ += value.getRealValue();
        return;
      case ::ot_string: {
        const std::string bytes = value.getStringValue();
        // Every string is written in hex; inside an object its bytes are encrypted with that
        // object's key first.
        append_hex(out_, owner ? cipher_.string(bytes, *owner) : bytes);
        return;
      }
      case ::ot_name:
        append_name(out_, value.getName());
        return;
      case ::ot_array: {
        out_ += '[';
        bool first = true;
        for (auto item : value.aitems()) {
          if (!first) out_ += ' ';
          first = false;
          write_value(item, owner);
        }
        out_ += ']';
        return;
      }
      case ::ot_dictionary:
        write_dictionary(value, owner);
        return;
      case ::ot_stream:
        // Only an indirect object can be a stream; qpdf never hands out
        // another kind.
        throw std::logic_error("a direct stream cannot be written");
      // Null and any other type code are written as null.
      default:
        out_ += "null";
        return;
    }
  }

  const DocumentChanges& changes_;
  FileCipher cipher_;
  int next_number_;
  std::uint64_t base_offset_;
  std::string& out_;
  // Filled only in Append mode, by number_of_new.
  std::map<QPDFObjGen, int> numbers_;  // new object (its id in new_objects()) -> output number
  // New objects numbered but not yet written, in the order they were first met.
  std::deque<QPDFObjectHandle> pending_;
};

// The first number a new object may take: past the document's /Size and
// past every object its cross-reference sections list.
int first_free_number(QPDF& document) {
  // The larger of /Size and one past the highest number in the cross-reference table: with /Size
  // 50 and object 57 listed, new numbers start at 58.
  long long size = 0;
  QPDFObjectHandle recorded = document.getTrailer().getKey("/Size");
  if (recorded.isInteger()) size = recorded.getIntValue();
  const std::map<QPDFObjGen, QPDFXRefEntry> table = document.getXRefTable();
  if (!table.empty()) size = std::max<long long>(size, table.rbegin()->first.getObj() + 1LL);
  // A /Size below 1, or one at or past the largest int, is refused before any object is written.
  if (size < 1 || size >= std::numeric_limits<int>::max()) throw AppendNotPossible("bad /Size");
  return static_cast<int>(size);
}

// A new second part for the file identifier: a digest of what the revision
// adds to what it builds on, so that the same job on the same file writes
// the same bytes, and any other change a different identifier.
std::string new_identifier_part(const RevisionBase& base, std::string_view revision) {
  // The seed is the file's length, the last startxref and the revision's bytes, so an identical
  // job on an identical file gives an identical 16-byte MD5 digest.
  std::string seed = integer_text(static_cast<long long>(base.size)) + ' ' +
                     integer_text(static_cast<long long>(base.last_startxref)) + ' ';
  seed.append(revision);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(seed.data(), seed.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Appends the cross-reference section and trailer for the written objects.
void write_cross_reference(const RevisionBase& base, const DocumentChanges& changes,
                           RevisionWriter& writer, AppendedRevision& result, std::string& out) {
  QPDF& document = changes.document();
  QPDFObjectHandle old_trailer = document.getTrailer();

  // Entries by object number: offset and generation.
  std::map<int, std::pair<std::uint64_t, int>> entries;
  for (const WrittenObject& object : result.objects) {
    entries[object.number] = {object.span.offset, object.generation};
  }
  // /Size is the larger of the writer's next number and the old /Size, so it never shrinks.
  int size = writer.next_number();
  QPDFObjectHandle recorded = old_trailer.getKey("/Size");
  if (recorded.isInteger()) size = std::max<int>(size, static_cast<int>(recorded.getIntValue()));

  // Called before the section is appended, so the digest covers the leading newline and the
  // objects only.
  const std::string second_id = new_identifier_part(base, out);
  // The first part of /ID is kept from the old trailer when it is a string; otherwise both parts
  // are the new digest.
  std::string first_id = second_id;
  QPDFObjectHandle id = old_trailer.getKey("/ID");
  if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString()) {
    first_id = id.getArrayItem(0).getStringValue();
  }

  // The trailer's keys, shared by both kinds of section.
  const auto trailer_keys = [&](std::string& text) {
    text += " /Size ";
    text += integer_text(size);
    // Only these three keys are carried over from the old trailer; a direct null is skipped.
    for (const char* key : {"/Root", "/Info", "/Encrypt"}) {
      QPDFObjectHandle value = old_trailer.getKey(key);
      if (!value.isIndirect() && value.isNull()) continue;
      std::string written = writer.trailer_value_text(value);
      text += ' ';
      text += key;
      text += ' ';
      text += written;
    }
    text += " /ID [";
    append_hex(text, first_id);
    append_hex(text, second_id);
    // /Prev links this section to the file's previous one, so readers still find every unchanged
    // object.
    text += "] /Prev ";
    text += integer_text(static_cast<long long>(base.last_startxref));
  };

  if (!base.xref_stream) {
    // The table's offset is the file length plus what the revision holds so far.
    result.xref_offset = base.size + out.size();
    out += "xref\n";
    // Consecutive numbers form one subsection: entries 5, 6, 7 and 12 give "5 3" with three rows,
    // then "12 1" with one.
    for (auto it = entries.begin(); it != entries.end();) {
      auto end = it;
      int next = it->first;
      while (end != entries.end() && end->first == next) ++end, ++next;
      out += integer_text(it->first);
      out += ' ';
      out += integer_text(next - it->first);
      out += '\n';
      for (; it != end; ++it) {
        // Offsets are 10 digits and generations 5, and each row ends in " n\r\n", giving the fixed
        // 20-byte rows a table requires.
        append_padded_integer(out, it->second.first, 10);
        out += ' ';
        append_padded_integer(out, static_cast<unsigned long long>(it->second.second), 5);
        out += " n\r\n";
      }
    }
    out += "trailer\n<<";
    trailer_keys(out);
    out += " >>\nstartxref\n";
    out += integer_text(static_cast<long long>(result.xref_offset));
    out += "\n%%EOF\n";
    return;
  }

  // A cross-reference stream, listing itself too.
  const int own_number = size;
  ++size;
  result.xref_offset = base.size + out.size();
  // The stream's own entry points at its "N 0 obj", which starts at the section's offset.
  entries[own_number] = {result.xref_offset, 0};
  // Every object lies before the stream, so its offset is the largest and fixes the field width:
  // at 70000 the field is 3 bytes and /W is [1 3 2].
  const int width = bytes_needed(result.xref_offset);
  std::string rows;
  std::string index;
  for (auto it = entries.begin(); it != entries.end();) {
    auto end = it;
    int next = it->first;
    while (end != entries.end() && end->first == next) ++end, ++next;
    if (!index.empty()) index += ' ';
    index += integer_text(it->first);
    index += ' ';
    index += integer_text(next - it->first);
    for (; it != end; ++it) {
      // Each row is type 1 (an object in use at an offset), the offset big-endian in `width`
      // bytes, then the generation in 2 bytes.
      rows += '\1';
      for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        rows += static_cast<char>((it->second.first >> shift) & 0xff);
      }
      rows += static_cast<char>((it->second.second >> 8) & 0xff);
      rows += static_cast<char>(it->second.second & 0xff);
    }
  }
  // The rows are compressed but not passed through the cipher; the format leaves cross-reference
  // streams unencrypted.
  const std::string data = zlib_compress(rows);
  out += integer_text(own_number);
  out += " 0 obj\n<< /Type /XRef";
  trailer_keys(out);
  out += " /Index [";
  out += index;
  out += "] /W [1 ";
  out += integer_text(width);
  out += " 2] /Filter /FlateDecode /Length ";
  out += integer_text(static_cast<long long>(data.size()));
  out += " >>\nstream\n";
  out += data;
  out += "\nendstream\nendobj\nstartxref\n";
  out += integer_text(static_cast<long long>(result.xref_offset));
  out += "\n%%EOF\n";
}

// Whether qpdf met damage in the file (a cross-reference table it rebuilt, an
// object it repaired), as opposed to warnings about a lookup of the wrong
// type that a caller's code made. Reads, and so clears, qpdf's warnings.
bool damage_reported(QPDF& document) {
  // Any warning whose code is not qpdf_e_object counts as damage; getWarnings is read through even
  // after the first hit.
  bool damaged = false;
  for (const QPDFExc& warning : document.getWarnings()) {
    damaged = damaged || warning.getErrorCode() != qpdf_e_object;
  }
  return damaged;
}

// A hybrid file lists some objects only in the cross-reference stream that
// its trailer's /XRefStm names, inside object streams. PDFium (as Qt ships
// it) keeps such an object in its object stream even when a later section
// lists a new copy of it (with generation 0, as every object in an object
// stream has), in a table or a stream alike, so a changed copy would go
// unseen there: such a file is rewritten instead.
void refuse_hidden_objects(const DocumentChanges& changes) {
  QPDF& document = changes.document();
  // Only a hybrid file, one whose trailer has /XRefStm, with at least one change is examined.
  if (!document.getTrailer().hasKey("/XRefStm") || changes.changed().empty()) return;
  const std::map<QPDFObjGen, QPDFXRefEntry> table = document.getXRefTable();
  for (const QPDFObjectHandle& object : changes.changed()) {
    auto found = table.find(object.getObjGen());
    // A type 2 entry is an object stored inside an object stream.
    if (found != table.end() && found->second.getType() == 2) {
      throw AppendNotPossible("a changed object lives in an object stream of a hybrid file");
    }
  }
}

AppendedRevision build_revision(const RevisionBase& base, const DocumentChanges& changes,
                                std::string& out) {
  // Append and Rewrite differ in where new objects live, so a record made for rewriting cannot be
  // appended.
  if (changes.mode() != WriteMode::Append) {
    throw std::logic_error("the record was made for a rewrite");
  }
  // Offsets in a file qpdf repaired cannot be trusted, so such a file is refused before anything
  // is written.
  if (damage_reported(changes.document())) throw AppendNotPossible("qpdf repaired the file");
  refuse_hidden_objects(changes);
  AppendedRevision result;
  result.original_size = base.size;
  out.clear();
  // The newline is part of the revision, so all offsets below already include it.
  if (!base.ends_with_eol) out += '\n';
  // base.size is the offset at which the revision's first byte will sit.
  RevisionWriter writer(changes, first_free_number(changes.document()), base.size, out);
  writer.write_all(result);
  write_cross_reference(base, changes, writer, result, out);
  // Final size of original plus revision, for the caller.
  result.file_size = base.size + out.size();
  return result;
}

}  // namespace

DocumentChanges::DocumentChanges(QPDF& document, WriteMode mode)
    : document_(document), mode_(mode) {
  // New objects are created in this empty QPDF so that is_new can tell them from the document's by
  // owner; its warnings are suppressed.
  if (mode == WriteMode::Append) {
    new_objects_ = std::make_unique<QPDF>();
    new_objects_->setSuppressWarnings(true);
    new_objects_->emptyPDF();
  }
}

DocumentChanges::~DocumentChanges() = default;

QPDF& DocumentChanges::new_objects() const {
  // Without a separate QPDF, new objects are made in the document itself.
  return new_objects_ ? *new_objects_ : document_;
}

void DocumentChanges::mark_changed(QPDFObjectHandle object) {
  // Rewrite mode writes the whole document, so marks are ignored there.
  if (mode_ != WriteMode::Append) return;
  if (!object.isIndirect() || object.getOwningQPDF() != &document_) {
    throw std::logic_error("only an object of the document can be marked as changed");
  }
  // A linear search by id keeps each object once; a second mark of the same object does nothing.
  for (const QPDFObjectHandle& known : changed_) {
    if (known.getObjGen() == object.getObjGen()) return;
  }
  changed_.push_back(object);
}

// Matches by identity and returns null when the object was not written in this revision.
const WrittenObject* AppendedRevision::find(QPDFObjectHandle object) const {
  for (const WrittenObject& written : objects) {
    if (written.object.isSameObjectAs(object)) return &written;
  }
  return nullptr;
}

std::optional<std::string> appendable_reason(const std::filesystem::path& original,
                                             QPDF& document) {
  // Returns the first reason found, checking qpdf's warnings, then the encryption, then the file's
  // final section; nullopt means an append can proceed.
  if (damage_reported(document)) return std::string("qpdf repaired the file while reading it");
  if (!FileCipher::supported(document)) return std::string("an encryption the appender lacks");
  const FilePointer file = open_file(original, "rb");
  const auto base = read_revision_base(
      file_size_of(original), [&](std::uint64_t offset, std::size_t size) {
        return read_range(file.get(), original, offset, size);
      });
  if (const auto* reason = std::get_if<std::string>(&base)) return *reason;
  return std::nullopt;
}

AppendedRevision append_revision(std::string_view original, const DocumentChanges& changes,
                                 std::string& revision) {
  // The revision's offsets and /Prev are computed from these bytes; `revision` receives only the
  // appended part, which the caller places after `original`.
  const auto base = read_revision_base(original.size(), memory_reader(original));
  if (const auto* reason = std::get_if<std::string>(&base)) throw AppendNotPossible(*reason);
  if (!FileCipher::supported(changes.document())) throw AppendNotPossible("unknown encryption");
  return build_revision(std::get<RevisionBase>(base), changes, revision);
}

AppendedRevision write_appended_revision(const std::filesystem::path& original,
                                         const DocumentChanges& changes,
                                         const std::filesystem::path& output,
                                         const WriteProgress& progress) {
  // The encryption is checked before the file is opened, so an unsupported file is refused without
  // any I/O.
  if (!FileCipher::supported(changes.document())) throw AppendNotPossible("unknown encryption");
  const FilePointer input = open_file(original, "rb");
  const std::uintmax_t size = file_size_of(original);
  const auto base = read_revision_base(size, [&](std::uint64_t offset, std::size_t count) {
    return read_range(input.get(), original, offset, count);
  });
  if (const auto* reason = std::get_if<std::string>(&base)) throw AppendNotPossible(*reason);
  std::string revision;
  AppendedRevision result = build_revision(std::get<RevisionBase>(base), changes, revision);

  // The output is opened only after the revision is built, so a refusal leaves no output file
  // behind.
  FilePointer out = open_file(output, "wb");
  const auto fail = [&](int error) {
    throw std::filesystem::filesystem_error(
        "cannot write file", output, std::error_code(error != 0 ? error : EIO, std::generic_category()));
  };
  // read_revision_base moved the read position, so copying restarts from byte 0.
  if (QUtil::seek(input.get(), 0, SEEK_SET) != 0) {
    throw QPDFSystemError("seek " + _qpdf_file_name(original), errno);
  }
  // Copies in 1 MiB chunks, checking the monitor before each one.
  std::string buffer(1 << 20, '\0');
  std::uintmax_t copied = 0;
  while (copied < size) {
    if (progress.monitor) progress.monitor->check();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uintmax_t>(buffer.size(), size - copied));
    const std::size_t got = std::fread(buffer.data(), 1, want, input.get());
    // No bytes before the expected size means the file shrank or a read failed; errno 0 is
    // reported as EIO.
    if (got == 0) throw QPDFSystemError("read " + _qpdf_file_name(original), errno ? errno : EIO);
    if (std::fwrite(buffer.data(), 1, got, out.get()) != got) fail(errno);
    copied += got;
  }
  if (std::fwrite(revision.data(), 1, revision.size(), out.get()) != revision.size()) fail(errno);
  // Flushing and closing are checked, since buffered write errors surface only there.
  if (std::fflush(out.get()) != 0 || std::ferror(out.get())) fail(errno);
  // release() hands the pointer to fclose so that FileCloser does not close it a second time.
  if (std::fclose(out.release()) != 0) fail(errno);
  // Progress is reported once, as complete, after the file is closed.
  if (progress.monitor && progress.pages > 0) {
    progress.monitor->report(progress.stage, progress.pages, progress.pages);
  }
  return result;
}

void write_rewritten(const DocumentChanges& changes, const std::filesystem::path& output,
                     const WriteProgress& progress) {
  // The whole document is written by qpdf, with its encryption preservation turned off.
  _write_pdf_file(changes.document(), output,
                  [](QPDFWriter& writer) { writer.setPreserveEncryption(false); }, progress);
}

}  // namespace pdf_stamp
