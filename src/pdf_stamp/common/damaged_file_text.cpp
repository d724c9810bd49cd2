/*
 * Cleans a library's error text and wraps it after the fixed Chinese reason.
 */
#include "pdf_stamp/common/damaged_file_text.h"

namespace pdf_stamp {

std::string damaged_file_reason(std::string_view library_text, std::string_view file_name) {
  // Strips trailing newlines, spaces and carriage returns, so "bad xref\n" becomes "bad xref".
  while (!library_text.empty() &&
         (library_text.back() == '\n' || library_text.back() == ' ' || library_text.back() == '\r')) {
    library_text.remove_suffix(1);
  }
  // The name is dropped only when ": " follows it: with "a.pdf", the text "a.pdf: bad xref" leaves
  // "bad xref".
  if (!file_name.empty() && library_text.starts_with(file_name) &&
      library_text.substr(file_name.size()).starts_with(": ")) {
    library_text.remove_prefix(file_name.size() + 2);
  }
  std::string reason(DAMAGED_FILE_REASON);
  if (!library_text.empty()) reason += "（" + std::string(library_text) + "）";
  return reason;
}

}  // namespace pdf_stamp
