#pragma once
// A file that a library could not read told in Chinese: the reason first,
// the library's own text (English, for whoever looks further) in brackets.
// Nothing here throws or keeps state.

#include <string>
#include <string_view>

namespace pdf_stamp {

inline constexpr std::string_view DAMAGED_FILE_REASON = "文件不完整或已损坏";

// "文件不完整或已损坏（{library text}）", or the reason alone when the
// library said nothing. Trailing white space and a file name that qpdf puts
// before its text ("{path}: ") are left out; the caller names the file.
std::string damaged_file_reason(std::string_view library_text, std::string_view file_name = {});

}  // namespace pdf_stamp
