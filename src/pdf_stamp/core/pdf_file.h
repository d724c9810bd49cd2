#pragma once
// Reading and writing whole PDF files with qpdf, shared by the pipeline, the
// finishing steps and the renderer: one way to open a file with a password
// typed by the user, one checked way to write, one message for a failed write.
// Paths stay native (bytes on POSIX, UTF-16 on Windows) from end to end.
// Functions keep no state and may run on any thread.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QPDF;
class QPDFWriter;

namespace pdf_stamp {

// qpdf's name for `path`: the native bytes on POSIX, UTF-8 on Windows (which
// qpdf turns back into UTF-16 itself).
std::string _qpdf_file_name(const std::filesystem::path& path);

// Opens `path` with `password` exactly as typed, warnings suppressed
// (repairable damage is repaired silently). Revisions 2 to 4 of the standard
// security handler keep passwords in PDFDocEncoding while the user types
// Unicode, so when the password as typed is refused the encodings the format
// allows are tried too, as qpdf's own command line does: PDFDocEncoding, then
// the readings of a password that went through the wrong code page.
// Throws what QPDF::processFile throws; qpdf_e_password when none opens it.
std::unique_ptr<QPDF> _open_pdf_file(const std::filesystem::path& path, const std::string& password);

// Writes `pdf` to `path` through a stream of our own, so that a failure to
// write, flush or close the file (a full disk often shows only there) is never
// lost. `configure` sets up the writer before it writes. Throws
// std::filesystem::filesystem_error or QPDFSystemError for a failed write;
// qpdf's own exceptions (a damaged object met while writing) pass on.
void _write_pdf_file(QPDF& pdf, const std::filesystem::path& path,
                     const std::function<void(QPDFWriter&)>& configure = {});

// Whether `error` is a failure of the file system (creating, writing, flushing,
// closing, renaming), as opposed to a fault of the document.
bool _is_file_system_error(const std::exception& error);

// "无法写入输出 PDF：" followed by a Chinese reason for a file-system failure
// (a full disk, a file too large, no permission …); never the name of a
// temporary file. Meant for errors where _is_file_system_error holds.
std::string _write_failure_message(const std::exception& error);

}  // namespace pdf_stamp
