#pragma once
// System and file-system failures told in Chinese: the reason first, then
// the system's own text and the path concerned, for whoever has to look
// further. Nothing here throws or keeps state.

#include <string>
#include <system_error>

namespace pdf_stamp {

// The Chinese reason for `code` ("磁盘空间不足", "没有访问权限" ...), or
// "系统错误" for a code without a reason of its own. Codes of the platform's
// own category count by the portable condition they stand for.
std::string system_error_reason(const std::error_code& code);

// How a failed write of an output tells `code`, as one sentence: "磁盘空间
// 不足。", "输出文件夹不存在。", "没有写入该文件夹或文件的权限。" …; a code
// without a reason of its own: "系统错误 {number}（{system text}）。".
std::string output_write_reason(const std::error_code& code);

// "{reason}（{system text}: {path}）". For a std::filesystem::filesystem_error
// the path is the second one when there is one (the target of a rename or
// copy rather than a temporary name), else the first; other errors name none.
std::string describe_system_error(const std::system_error& error);

}  // namespace pdf_stamp
