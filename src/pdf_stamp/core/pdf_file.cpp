/*
 * Opens, inspects and writes PDFs through qpdf. Opening tries each password candidate with a fresh
 * QPDF, reading files up to WHOLE_FILE_LIMIT_BYTES into memory and larger ones by name;
 * _open_input_pdf and check_pdf_structure turn failures into StampError text through
 * _pdf_failure_reason. _count_page_tree walks the page tree with an explicit stack, refusing
 * cycles, shared nodes, excessive depth and, when asked, wrong /Count values. _write_pdf_file runs
 * QPDFWriter into a stdio file, optionally through a pipeline that polls cancellation and a
 * reporter that turns percentages into pages, then checks flush and close; the last helpers
 * classify and phrase write failures.
 */
#include "pdf_stamp/core/pdf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_StdioFile.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "pdf_stamp/common/c_path.h"
#include "pdf_stamp/common/damaged_file_text.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

namespace {

bool is_password_error(const QPDFExc& error) { return error.getErrorCode() == qpdf_e_password; }

// The password as typed first; then its other readings, each once.
std::vector<std::string> password_candidates(const std::string& password) {
  std::vector<std::string> candidates{password};
  auto add = [&](const std::string& candidate) {
    for (const std::string& known : candidates)
      if (known == candidate) return;
    candidates.push_back(candidate);
  };
  // For a plain ASCII password its PDFDocEncoding form equals the typed one and is skipped,
  // leaving the typed form, any repaired encodings, and the empty password last.
  std::string pdf_doc;
  if (QUtil::utf8_to_pdf_doc(password, pdf_doc)) add(pdf_doc);
  for (const std::string& repaired : QUtil::possible_repaired_encodings(password)) add(repaired);
  // The empty password comes last, so an encrypted file that opens without one still opens after a
  // wrong password; _open_pdf_file reports that case to its caller.
  add("");
  return candidates;
}

std::string reason_of(int error) {
  return output_write_reason(std::error_code(error, std::generic_category()));
}

// Passes the writer's bytes on, polling the job's cancel flag on every block.
class CancellableOutput : public Pipeline {
 public:
  CancellableOutput(Pipeline* next, const JobMonitor& monitor)
      : Pipeline("cancellable output", next), monitor_(monitor) {}
  // Checked before each block goes on, so a cancelled job throws StampCancelledError from inside
  // writer.write() and no further bytes reach the file.
  void write(unsigned char const* data, size_t length) override {
    monitor_.check();
    getNext()->write(data, length);
  }
  void finish() override { getNext()->finish(); }

 private:
  const JobMonitor& monitor_;
};

// The writer's percentage as pages of the stage, reported when it changes.
class PageProgress : public QPDFWriter::ProgressReporter {
 public:
  explicit PageProgress(const WriteProgress& progress) : progress_(progress) {}
  void reportProgress(int percent) override {
    // Example: 40 pages at 37 percent gives 40 * 37 / 100 = 14 pages done; the clamp keeps any
    // stray percentage within 0..pages.
    const int done = progress_.pages * std::clamp(percent, 0, 100) / 100;
    // Equal results are dropped, so with few pages most percentage steps report nothing; last_
    // starts at -1 so the first call always reports.
    if (done == last_) return;
    last_ = done;
    progress_.monitor->report(progress_.stage, done, progress_.pages);
  }

 private:
  WriteProgress progress_;
  int last_ = -1;
};

}  // namespace

// Returns null for a file larger than WHOLE_FILE_LIMIT_BYTES, which the caller then opens by name;
// a failed size, open or read throws QPDFSystemError, with EIO when errno holds nothing.
std::shared_ptr<InputSource> _whole_file_source(const std::filesystem::path& path) {
  const std::string name = c_library_path(path);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw QPDFSystemError("open " + name, error.value());
  if (size > WHOLE_FILE_LIMIT_BYTES) return nullptr;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw QPDFSystemError("open " + name, errno != 0 ? errno : EIO);
  auto buffer = std::make_unique<Buffer>(static_cast<size_t>(size));
  if (size > 0 &&
      !file.read(reinterpret_cast<char*>(buffer->getBuffer()), static_cast<std::streamsize>(size))) {
    throw QPDFSystemError("read " + name, errno != 0 ? errno : EIO);
  }
  // The true argument gives the buffer to the source, so the unique_ptr lets go only once the
  // source exists; an exception before this still frees it.
  auto source = std::make_shared<BufferInputSource>(name, buffer.get(), true);
  buffer.release();  // the source owns it now
  return source;
}

// Only a password error moves on to the next candidate; any other error, or the last candidate's
// password error, is rethrown to the caller.
std::unique_ptr<QPDF> _open_pdf_file(const std::filesystem::path& path, const std::string& password,
                                     bool* opened_without_password) {
  const std::string name = c_library_path(path);
  const std::vector<std::string> candidates = password_candidates(password);
  if (opened_without_password) *opened_without_password = false;
  for (std::size_t i = 0;; ++i) {
    // A QPDF object that failed to open cannot try again.
    auto pdf = std::make_unique<QPDF>();
    // Warnings are not printed; they stay in qpdf's list for later inspection.
    pdf->setSuppressWarnings(true);
    try {
      if (auto source = _whole_file_source(path)) {
        pdf->processInputSource(source, candidates[i].c_str());
      } else {
        pdf->processFile(name.c_str(), candidates[i].c_str());
      }
      // True only when a password was typed yet the empty candidate opened an encrypted file.
      if (opened_without_password) {
        *opened_without_password = !password.empty() && candidates[i].empty() && pdf->isEncrypted();
      }
      return pdf;
    } catch (const QPDFExc& error) {
      if (!is_password_error(error) || i + 1 == candidates.size()) throw;
    }
  }
}

// A password error becomes a request for the password or a rejection of it, depending on whether
// one was given; other failures go through _pdf_failure_reason, and bad_alloc passes unchanged.
std::unique_ptr<QPDF> _open_input_pdf(const std::filesystem::path& path,
                                      const std::string& password) {
  try {
    return _open_pdf_file(path, password);
  } catch (const QPDFExc& error) {
    if (is_password_error(error)) {
      if (password.empty()) throw StampError("PDF 已加密，请在“PDF 密码”中填写打开密码。");
      throw StampError("PDF 已加密，密码不正确或未填写。");
    }
    throw StampError("无法读取 PDF：" + _pdf_failure_reason(error));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw StampError("无法读取 PDF：" + _pdf_failure_reason(error));
  }
}

// Wording follows the error's type: a page-tree error keeps its own text, system errors give their
// errno reason, and anything else is read as damage from qpdf's detail or what().
std::string _pdf_failure_reason(const std::exception& error) {
  if (dynamic_cast<const PageTreeError*>(&error) != nullptr) return error.what();
  if (const auto* system = dynamic_cast<const QPDFSystemError*>(&error)) {
    return system_error_reason(std::error_code(system->getErrno(), std::generic_category())) + "。";
  }
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system_error_reason(system->code()) + "。";
  }
  if (const auto* damaged = dynamic_cast<const QPDFExc*>(&error)) {
    return damaged_file_reason(damaged->getMessageDetail()) + "。";
  }
  return damaged_file_reason(error.what()) + "。";
}

std::string _page_count_mismatch(long long recorded, long long actual) {
  return "PDF 的页面树已损坏，记录的页数（" + std::to_string(recorded) + "）与实际页数（" +
         std::to_string(actual) + "）不一致。";
}

// Depth-first over /Kids with a stack of frames instead of recursion, so a deep tree cannot
// overflow the call stack; returns 0 when /Pages is not a dictionary.
int _count_page_tree(QPDF& pdf, bool exact_counts, const JobMonitor* monitor) {
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return 0;
  // One frame per /Pages node on the way down from the root.
  struct Node {
    QPDFObjectHandle dict;
    QPDFObjectHandle kids;
    int kid_count = 0;
    int next_kid = 0;
    long long pages = 0;
  };
  std::vector<Node> path;
  // Indirect nodes already entered; a second visit, whether a cycle or a node shared by two
  // parents, throws.
  std::set<QPDFObjGen> nodes;
  long long pages = 0;
  const auto enter = [&](QPDFObjectHandle node) {
    if (node.isIndirect() && !nodes.insert(node.getObjGen()).second) {
      throw PageTreeError("PDF 的页面树已损坏，其中有循环或重复引用的节点。");
    }
    if (static_cast<int>(path.size()) > MAX_PAGE_TREE_DEPTH) {
      throw PageTreeError("PDF 的页面树嵌套过深（超过 " + std::to_string(MAX_PAGE_TREE_DEPTH) +
                          " 层）。");
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    // getArrayNItems gives 0 for a missing or non-array /Kids, so such a root is an empty node and
    // the count is 0.
    path.push_back(Node{node, kids, kids.getArrayNItems(), 0, 0});
  };
  enter(root);
  while (!path.empty()) {
    Node& node = path.back();
    // All kids done: the node's total is checked against /Count, then added to its parent's.
    if (node.next_kid == node.kid_count) {
      QPDFObjectHandle count = node.dict.getKey("/Count");
      if (exact_counts && count.isNumber()) {
        const double recorded = count.getNumericValue();
        // A /Count below 1 or a non-number is never checked; e.g. /Count 3 over a node holding 2
        // pages throws the mismatch message.
        if (recorded >= 1.0 && recorded != static_cast<double>(node.pages)) {
          throw PageTreeError(_page_count_mismatch(static_cast<long long>(recorded), node.pages));
        }
      }
      const long long below = node.pages;
      path.pop_back();
      if (!path.empty()) path.back().pages += below;
      continue;
    }
    // Polled once per kid, so a huge tree can still be cancelled.
    if (monitor) monitor->check();
    QPDFObjectHandle kid = node.kids.getArrayItem(node.next_kid++);
    if (kid.isDictionary() && kid.getKey("/Kids").isArray()) {
      // push_back may reallocate path, so `node` must not be touched after this; the loop takes
      // path.back() afresh.
      enter(kid);  // invalidates `node`
      continue;
    }
    // A dictionary without an array /Kids counts as a page; any other kid is a damaged page,
    // numbered from the pages seen so far.
    if (!kid.isDictionary()) {
      throw PageTreeError("第 " + std::to_string(pages + 1) + " 页的页面对象已损坏。");
    }
    ++pages;
    ++node.pages;
  }
  // The running total is a long long, so it cannot overflow before this check.
  if (pages > std::numeric_limits<int>::max()) throw PageTreeError("PDF 的页数过多。");
  return static_cast<int>(pages);
}

// Counts with /Count checks on; a page-tree or read failure becomes StampError, and a document
// with no pages is refused.
int check_pdf_structure(const std::filesystem::path& path, const std::string& password) {
  const std::unique_ptr<QPDF> pdf = _open_input_pdf(path, password);
  int pages = 0;
  try {
    pages = _count_page_tree(*pdf, true);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw StampError("无法读取 PDF：" + _pdf_failure_reason(error));
  }
  if (pages < 1) throw StampError("PDF 没有可处理的页面。");
  return pages;
}

void _write_pdf_file(QPDF& pdf, const std::filesystem::path& path,
                     const std::function<void(QPDFWriter&)>& configure,
                     const WriteProgress& progress) {
  const std::string name = c_library_path(path);  // the writer keeps the pointer
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  // QUtil::safe_fopen throws on failure, so the FILE is never null below; Closer closes it if
  // writing throws.
  std::unique_ptr<FILE, Closer> file(QUtil::safe_fopen(name.c_str(), "wb"));
  Pl_StdioFile output(name.c_str(), file.get());
  // Declared before the writer, the pipeline is destroyed after it and so outlives every write it
  // receives.
  std::optional<CancellableOutput> cancellable;
  QPDFWriter writer(pdf);
  if (progress.monitor) {
    cancellable.emplace(&output, *progress.monitor);
    writer.setOutputPipeline(&*cancellable);
    if (progress.pages > 0) {
      writer.registerProgressReporter(std::make_shared<PageProgress>(progress));
    }
  } else {
    writer.setOutputPipeline(&output);
  }
  // Runs after the output and progress are set up and before the /Size repair, so its settings
  // apply to this write.
  if (configure) configure(writer);
  // The writer gives /Size its right value but writes the key only when the
  // trailer it read had one: a file repaired from a trailer without /Size
  // would be written without it, and readers then rebuild it as damaged.
  QPDFObjectHandle trailer = pdf.getTrailer();
  if (trailer.isDictionary() && !trailer.hasKey("/Size")) {
    // The value 0 is only a placeholder: the key's presence is what makes the writer emit it.
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
  }
  writer.write();
  // errno is read straight after each call so the fclose cannot overwrite the flush's error; a
  // failed flush is reported in preference to a failed close.
  const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
  const int flush_error = errno;
  // release hands the FILE to fclose here, so Closer does not close it a second time.
  const bool closed = std::fclose(file.release()) == 0;
  const int close_error = errno;
  if (!flushed || !closed) {
    throw std::filesystem::filesystem_error(
        "cannot write file", path,
        std::error_code(flushed ? close_error : flush_error, std::generic_category()));
  }
}

bool _is_file_system_error(const std::exception& error) {
  return dynamic_cast<const QPDFSystemError*>(&error) != nullptr ||
         dynamic_cast<const std::system_error*>(&error) != nullptr;
}

// A QPDFSystemError or std::system_error is phrased from its error code; any other error gets the
// fixed incomplete-file wording.
std::string _write_failure_message(const std::exception& error) {
  std::string reason;
  if (const auto* qpdf_error = dynamic_cast<const QPDFSystemError*>(&error)) {
    reason = reason_of(qpdf_error->getErrno());
  } else if (const auto* system_error = dynamic_cast<const std::system_error*>(&error)) {
    reason = output_write_reason(system_error->code());
  } else {
    reason = "写入的文件不完整。";
  }
  return "无法写入输出 PDF：" + reason;
}

}  // namespace pdf_stamp
