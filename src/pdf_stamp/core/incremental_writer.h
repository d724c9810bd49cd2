#pragma once
// Writing a changed document as an appended revision (an incremental save):
// the original file's bytes, unchanged, followed by one revision that holds
// only the objects a job changed or added, a cross-reference section of the
// file's own kind (a classic table, or a cross-reference stream that lists
// itself) and a trailer whose /Prev is the original's last startxref. Every
// byte range that an earlier digital signature covers stays as it was.
//
// One record, DocumentChanges, carries what a job did to a document read by
// qpdf; both writers take it: the rewriting writer (qpdf's, the whole file
// anew) and the appender here. How to use it:
//
//   std::unique_ptr<QPDF> pdf = _open_pdf_file(path, password);
//   if (auto refusal = appendable_reason(path, *pdf)) { ...rewrite instead... }
//   DocumentChanges changes(*pdf, WriteMode::Append);
//   // New objects are made in changes.new_objects(), never in *pdf:
//   QPDFObjectHandle xobject = changes.new_objects().makeIndirectObject(...);
//   QPDFObjectHandle annots = page.getKey("/Annots").shallowCopy();  // direct
//   annots.appendItem(xobject);             // a new object inside a direct value
//   page.replaceKey("/Annots", annots);     // the page is an object of *pdf ...
//   changes.mark_changed(page);             // ... so it is marked as changed
//   AppendedRevision written = write_appended_revision(path, changes, output);
//   // written.objects: every written object's number and byte span; for a
//   // signature dictionary also the span of its /Contents hex string.
//
// Rules that come from qpdf 11 (measured): making the first new indirect
// object in a document makes qpdf read every object of the file first (1.7 s
// on a 2415-page manual), so new objects live in a separate, empty QPDF; qpdf
// refuses an indirect object of another QPDF put straight into one of the
// document's own indirect objects, but accepts it inside a direct dictionary
// or array (a shallow copy, a new array), which is how changed objects refer
// to new ones. New objects get numbers from the document's /Size up when
// written; objects of the document keep theirs (one that lived in an object
// stream is written as a plain object). Strings and streams come back from
// qpdf decrypted: in an encrypted file, every string and stream written is
// encrypted again with the file's key (RC4, AES-128 with a key per object,
// AES-256 with the file key), except the /Contents of a signature dictionary
// (/Type /Sig or /DocTimeStamp), which is written as plain hex so that a
// signer can fill it in place. Strings are always written in hex.
//
// Thread rule: a record belongs to the thread that owns its document.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf_stamp/core/pdf_file.h"

class QPDF;

namespace pdf_stamp {

// How a job's output is written.
enum class WriteMode {
  Rewrite,  // qpdf writes the whole document anew
  Append,   // the original bytes and one appended revision
};

// What a job changed in a document that qpdf read. Holds a reference to the
// document, which must outlive it, and owns the QPDF that new objects are
// made in when appending.
class DocumentChanges {
 public:
  DocumentChanges(QPDF& document, WriteMode mode);
  ~DocumentChanges();
  DocumentChanges(const DocumentChanges&) = delete;
  DocumentChanges& operator=(const DocumentChanges&) = delete;

  WriteMode mode() const { return mode_; }
  QPDF& document() const { return document_; }

  // Where new objects are made: the document itself when rewriting, a
  // private empty QPDF when appending (see the rules above).
  QPDF& new_objects() const;

  // Records an indirect object of the document whose value the job changed
  // (a dictionary, an array, a stream's dictionary or data); it is written
  // in the revision under its own number, with its value at writing time.
  // Marking one twice writes it once. New objects need no mark: every new
  // object that a written object refers to, directly or through other new
  // objects, is written. Ignored when rewriting (qpdf writes everything).
  void mark_changed(QPDFObjectHandle object);
  const std::vector<QPDFObjectHandle>& changed() const { return changed_; }

 private:
  QPDF& document_;
  WriteMode mode_;
  std::unique_ptr<QPDF> new_objects_;
  std::vector<QPDFObjectHandle> changed_;
};

// A byte range of the output file.
struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const ByteSpan&) const = default;
};

// One object of an appended revision.
struct WrittenObject {
  QPDFObjectHandle object;  // the handle that was written (document's or new)
  int number = 0;           // its object number in the output
  int generation = 0;
  ByteSpan span;            // from "N G obj" to the end of "endobj"
  // A signature dictionary's /Contents hex string, "<" to ">" included.
  std::optional<ByteSpan> signature_contents;
};

// Where an appended revision put things, offsets counted from the start of
// the output file.
struct AppendedRevision {
  std::uint64_t original_size = 0;  // the revision starts here
  std::uint64_t xref_offset = 0;    // its cross-reference table or stream
  std::uint64_t file_size = 0;      // the whole output
  std::vector<WrittenObject> objects;  // in the order written

  // The entry of `object` (compared by identity, as qpdf's isSameObjectAs),
  // or null when it was not written.
  const WrittenObject* find(QPDFObjectHandle object) const;
};

// Why a file cannot take an appended revision, in a few words for a log
// (never shown to the user: the caller rewrites the file instead), or
// nullopt when it can. It cannot when qpdf had to repair anything while
// reading it (any warning of damage so far; reading them clears qpdf's list
// of warnings), when it does not start with its "%PDF-"
// header, when its last startxref is missing or does not point at a
// cross-reference table or stream, or when it is encrypted in a way the
// appender cannot encrypt for (a security handler other than the standard
// one, or crypt filters other than RC4, AES-128, AES-256 and identity).
// Reads the file's head and tail; throws QPDFSystemError when it cannot.
std::optional<std::string> appendable_reason(const std::filesystem::path& original, QPDF& document);

// The original cannot take the revision after all; the caller writes the
// whole file instead. what() is a few words for a log.
class AppendNotPossible : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The revision that `changes` make to `original` (the whole original file,
// exactly the bytes qpdf read), as bytes to append to it; returns where it
// put each object. Throws AppendNotPossible when the original turns out
// unfit: any reason of appendable_reason (qpdf warnings met while the job
// ran included), or a hybrid file (a table whose trailer names a
// cross-reference stream with /XRefStm) where a changed object lives in an
// object stream, since PDFium as Qt ships it would keep showing the old copy
// of such an object. qpdf errors for a damaged object met while writing pass
// on. `changes` must have been made for WriteMode::Append.
AppendedRevision append_revision(std::string_view original, const DocumentChanges& changes,
                                 std::string& revision);

// Writes `output`: the bytes of `original` followed by the revision, through
// a checked stream (a failed write, flush or close is never lost), polling
// `progress`'s cancel flag. Throws what append_revision throws, and
// std::filesystem::filesystem_error or QPDFSystemError for a failed read or
// write, StampCancelledError for a cancelled job.
AppendedRevision write_appended_revision(const std::filesystem::path& original,
                                         const DocumentChanges& changes,
                                         const std::filesystem::path& output,
                                         const WriteProgress& progress = {});

// The rewriting writer taking the same record: qpdf writes the changed
// document whole and decrypted (see _write_pdf_file).
void write_rewritten(const DocumentChanges& changes, const std::filesystem::path& output,
                     const WriteProgress& progress = {});

}  // namespace pdf_stamp
