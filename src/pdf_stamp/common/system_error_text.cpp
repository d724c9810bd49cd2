/*
 * Turns std::error_code values into Chinese reasons. Both public readers look up the code's
 * portable condition in one table, so codes from different categories that mean the same thing
 * find the same row. A Windows sharing or lock violation is tested first, then the table, then the
 * quota condition where EDQUOT exists, then a generic fallback. describe_system_error adds the
 * library's message and, for filesystem errors, the file's path in brackets.
 */
#include "pdf_stamp/common/system_error_text.h"

#include <cerrno>
#include <filesystem>
#include <string>

namespace pdf_stamp {

namespace {

// One row per condition: the reason in general, and how a failed write of
// the output says it (nullptr: the general reason as a sentence).
struct Reason {
  std::errc condition;
  const char* text;
  const char* output_text;
};

constexpr Reason REASONS[] = {
    {std::errc::no_such_file_or_directory, "文件或文件夹不存在", "输出文件夹不存在。"},
    {std::errc::permission_denied, "没有访问权限", "没有写入该文件夹或文件的权限。"},
    {std::errc::operation_not_permitted, "没有访问权限", "没有写入该文件夹或文件的权限。"},
    {std::errc::is_a_directory, "目标位置是一个文件夹", "输出位置是一个文件夹。"},
    {std::errc::not_a_directory, "路径中有一项不是文件夹", "输出文件夹不存在。"},
    {std::errc::no_space_on_device, "磁盘空间不足", "磁盘空间不足。"},
    {std::errc::file_too_large, "文件过大", "文件超出了系统允许的大小。"},
    {std::errc::read_only_file_system, "磁盘或文件夹是只读的", "磁盘是只读的。"},
    {std::errc::file_exists, "文件已存在", nullptr},
    {std::errc::directory_not_empty, "文件夹不是空的", nullptr},
    {std::errc::device_or_resource_busy, "文件正被占用", "输出文件正被其他程序使用。"},
    {std::errc::text_file_busy, "文件正被占用", "输出文件正被其他程序使用。"},
    {std::errc::filename_too_long, "文件名或路径过长", nullptr},
    {std::errc::too_many_files_open, "打开的文件过多", nullptr},
    {std::errc::too_many_files_open_in_system, "打开的文件过多", nullptr},
    {std::errc::io_error, "磁盘读写出错", "读写磁盘时发生错误。"},
    {std::errc::too_many_symbolic_link_levels, "符号链接层数过多", nullptr},
    {std::errc::cross_device_link, "不能跨磁盘移动文件", nullptr},
    {std::errc::not_enough_memory, "内存不足", nullptr},
    {std::errc::invalid_argument, "路径或参数无效", nullptr},
};

const Reason* reason_row(const std::error_code& code) {
  // Comparing default conditions lets a system_category code and a generic_category code for the
  // same condition match the same row.
  const std::error_condition condition = code.default_error_condition();
  for (const Reason& reason : REASONS)
    if (condition == reason.condition) return &reason;
  return nullptr;
}

bool is_quota(const std::error_code& code) {
#ifdef EDQUOT
  // EDQUOT has no std::errc name, so it is compared as a generic-category value.
  return code.default_error_condition() == std::error_condition(EDQUOT, std::generic_category());
#else
  (void)code;
  return false;
#endif
}

}  // namespace

std::string system_error_reason(const std::error_code& code) {
#ifdef _WIN32
  // ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION: another program holds
  // the file open; they have no portable condition of their own.
  if (code.category() == std::system_category() && (code.value() == 32 || code.value() == 33))
    return "文件正被其他程序占用";
#endif
  if (const Reason* reason = reason_row(code)) return reason->text;
  if (is_quota(code)) return "超出磁盘配额";
  return "系统错误";
}

std::string output_write_reason(const std::error_code& code) {
#ifdef _WIN32
  if (code.category() == std::system_category() && (code.value() == 32 || code.value() == 33))
    return "输出文件正被其他程序使用。";
#endif
  if (const Reason* reason = reason_row(code))
    return reason->output_text != nullptr ? reason->output_text : std::string(reason->text) + "。";
  if (is_quota(code)) return "超出了磁盘配额。";
  // An unknown code keeps its number and message, so the text still identifies the error.
  return "系统错误 " + std::to_string(code.value()) + "（" + code.message() + "）。";
}

std::string describe_system_error(const std::system_error& error) {
  std::string detail = error.code().message();
  if (const auto* file_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // The second path is named when present; otherwise the first is named.
    const std::filesystem::path& file = file_error->path2().empty() ? file_error->path1() : file_error->path2();
    if (!file.empty()) {
      // u8string gives UTF-8 on every platform, so the message stays UTF-8.
      const std::u8string path = file.u8string();
      detail += ": " + std::string(path.begin(), path.end());
    }
  }
  return system_error_reason(error.code()) + "（" + detail + "）";
}

}  // namespace pdf_stamp
