#pragma once
// Reading and writing whole PDF files with qpdf, shared by the pipeline, the
// finishing steps and the renderer: one way to open a file with a password
// typed by the user, one checked way to write, one message for a failed write.
// Paths stay native (bytes on POSIX, UTF-16 on Windows) from end to end.
// Functions keep no state and may run on any thread.

#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "pdf_stamp/core/job_control.h"

class InputSource;
class QPDF;
class QPDFWriter;

namespace pdf_stamp {

// The most levels of /Pages nodes below the root that a page tree may have.
// PDFium walks the tree recursively and stops answering from 1024 levels on
// (it neither opens nor fails the file); qpdf recurses too and runs out of
// stack long before 100,000. Real trees are a few levels deep: even a binary
// tree of a million pages has 20.
inline constexpr int MAX_PAGE_TREE_DEPTH = 256;

// A page tree that readers cannot follow; what() is the reason alone, in
// Chinese, for the caller to put behind its own prefix.
class PageTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files up to this size are read into memory in one go: qpdf reads a file
// object by object, and every seek on a FILE costs system calls, which for a
// document of many small objects takes longer than reading all of it.
inline constexpr std::uintmax_t WHOLE_FILE_LIMIT_BYTES = 64u * 1024 * 1024;

// The whole file as qpdf's input, named as qpdf names the file, or null for
// a file larger than WHOLE_FILE_LIMIT_BYTES (to be read from disk). Throws
// QPDFSystemError when it cannot be read, as qpdf does.
std::shared_ptr<InputSource> _whole_file_source(const std::filesystem::path& path);

// Opens `path` with `password` exactly as typed, warnings suppressed
// (repairable damage is repaired silently). Revisions 2 to 4 of the standard
// security handler keep passwords in PDFDocEncoding while the user types
// Unicode, so when the password as typed is refused the encodings the format
// allows are tried too, as qpdf's own command line does: PDFDocEncoding, then
// the readings of a password that went through the wrong code page. Last
// comes the empty password: a file that any reader opens without one (a
// print-only file, like our own output) opens whatever password is given,
// so one password for a folder of files does not refuse the unprotected ones.
// `opened_without_password`, when given, is set to whether the empty
// password was the one that opened an encrypted file that a password was
// given for (a renderer must then be given none).
// Throws what QPDF::processFile throws; qpdf_e_password when none opens it.
std::unique_ptr<QPDF> _open_pdf_file(const std::filesystem::path& path, const std::string& password,
                                     bool* opened_without_password = nullptr);

// Why reading a PDF failed, in Chinese, to follow "无法读取 PDF：": a page
// tree's own reason as it is; qpdf's report of damage as
// "文件不完整或已损坏（{qpdf's text without the file name}）"; a failure of
// the file system by its Chinese reason.
std::string _pdf_failure_reason(const std::exception& error);

// Opens the job's input the engine's way: `_open_pdf_file`, with a refusal
// "PDF 已加密，密码不正确或未填写。" for a password that opens nothing and
// "无法读取 PDF：{reason}" for any other failure. Throws StampError.
std::unique_ptr<QPDF> _open_input_pdf(const std::filesystem::path& path,
                                      const std::string& password);

// Walks the page tree without recursion and returns its number of pages,
// counted as qpdf's page list counts them (a kid that is a dictionary with
// /Kids is a node, any other kid a page). Throws PageTreeError for a node
// reached twice (a loop), a tree deeper than MAX_PAGE_TREE_DEPTH, a kid that
// is no dictionary at all, and, with `exact_counts`, a node whose /Count is a
// positive number other than the pages below it (PDFium believes /Count).
// qpdf's own errors while reading pass on. Reads every page object once,
// polling `monitor`'s cancel flag at each (StampCancelledError).
int _count_page_tree(QPDF& pdf, bool exact_counts, const JobMonitor* monitor = nullptr);

// "PDF 的页面树已损坏，记录的页数（{recorded}）与实际页数（{actual}）不一致。"
std::string _page_count_mismatch(long long recorded, long long actual);

// Checks that a file can be handed to PDFium safely and returns its number
// of pages: it opens with qpdf (decrypted with `password` as the job does),
// its page tree has no loop, is at most MAX_PAGE_TREE_DEPTH levels deep and
// every /Count is right, and it has at least one page. Refusals carry the
// engine's messages ("PDF 已加密，密码不正确或未填写。", "无法读取 PDF：…",
// "PDF 没有可处理的页面。"). Throws StampError. Stateless, any thread.
int check_pdf_structure(const std::filesystem::path& path, const std::string& password);

// Progress of one write: `stage` reported to `monitor` as a share of `pages`,
// and the monitor's cancel flag polled on every block the writer writes.
struct WriteProgress {
  const JobMonitor* monitor = nullptr;
  StampStage stage = StampStage::Writing;
  int pages = 0;
};

// Writes `pdf` to `path` through a stream of our own, so that a failure to
// write, flush or close the file (a full disk often shows only there) is never
// lost. `configure` sets up the writer before it writes. Throws
// std::filesystem::filesystem_error or QPDFSystemError for a failed write;
// qpdf's own exceptions (a damaged object met while writing) pass on, and so
// does StampCancelledError when `progress` carries a cancelled job.
void _write_pdf_file(QPDF& pdf, const std::filesystem::path& path,
                     const std::function<void(QPDFWriter&)>& configure = {},
                     const WriteProgress& progress = {});

// Whether `error` is a failure of the file system (creating, writing, flushing,
// closing, renaming), as opposed to a fault of the document.
bool _is_file_system_error(const std::exception& error);

// "无法写入输出 PDF：" followed by a Chinese reason for a file-system failure
// (a full disk, a file too large, no permission …); never the name of a
// temporary file. Meant for errors where _is_file_system_error holds.
std::string _write_failure_message(const std::exception& error);

}  // namespace pdf_stamp
