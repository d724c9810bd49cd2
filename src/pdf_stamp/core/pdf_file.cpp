#include "pdf_stamp/core/pdf_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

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
  std::string pdf_doc;
  if (QUtil::utf8_to_pdf_doc(password, pdf_doc)) add(pdf_doc);
  for (const std::string& repaired : QUtil::possible_repaired_encodings(password)) add(repaired);
  return candidates;
}

std::string reason_of(int error) {
  switch (error) {
    case ENOSPC:
      return "磁盘空间不足。";
#ifdef EDQUOT
    case EDQUOT:
      return "超出了磁盘配额。";
#endif
    case EFBIG:
      return "文件超出了系统允许的大小。";
    case EACCES:
    case EPERM:
      return "没有写入该文件夹或文件的权限。";
    case EROFS:
      return "磁盘是只读的。";
    case EIO:
      return "读写磁盘时发生错误。";
    case ENOENT:
    case ENOTDIR:
      return "输出文件夹不存在。";
    case EISDIR:
      return "输出位置是一个文件夹。";
    case EBUSY:
    case ETXTBSY:
      return "输出文件正被其他程序使用。";
    default:
      return "系统错误 " + std::to_string(error) + "（" + std::strerror(error) + "）。";
  }
}

}  // namespace

std::string _qpdf_file_name(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

std::unique_ptr<QPDF> _open_pdf_file(const std::filesystem::path& path, const std::string& password) {
  const std::string name = _qpdf_file_name(path);
  const std::vector<std::string> candidates = password_candidates(password);
  for (std::size_t i = 0;; ++i) {
    // A QPDF object that failed to open cannot try again.
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
      pdf->processFile(name.c_str(), candidates[i].c_str());
      return pdf;
    } catch (const QPDFExc& error) {
      if (!is_password_error(error) || i + 1 == candidates.size()) throw;
    }
  }
}

void _write_pdf_file(QPDF& pdf, const std::filesystem::path& path,
                     const std::function<void(QPDFWriter&)>& configure) {
  const std::string name = _qpdf_file_name(path);  // the writer keeps the pointer
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<FILE, Closer> file(QUtil::safe_fopen(name.c_str(), "wb"));
  QPDFWriter writer(pdf);
  writer.setOutputFile(name.c_str(), file.get(), false);
  if (configure) configure(writer);
  writer.write();
  const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
  const int flush_error = errno;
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

std::string _write_failure_message(const std::exception& error) {
  std::string reason;
  if (const auto* qpdf_error = dynamic_cast<const QPDFSystemError*>(&error)) {
    reason = reason_of(qpdf_error->getErrno());
  } else if (const auto* system_error = dynamic_cast<const std::system_error*>(&error);
             system_error != nullptr && system_error->code().category() == std::generic_category()) {
    reason = reason_of(system_error->code().value());
  } else if (system_error != nullptr) {
    reason = "系统错误 " + std::to_string(system_error->code().value()) + "。";
  } else {
    reason = "写入的文件不完整。";
  }
  return "无法写入输出 PDF：" + reason;
}

}  // namespace pdf_stamp
