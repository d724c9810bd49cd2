/*
 * Converts a path to a narrow string by platform; on Windows the char8_t units of u8string are
 * copied byte for byte.
 */
#include "pdf_stamp/common/c_path.h"

namespace pdf_stamp {

std::string c_library_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

}  // namespace pdf_stamp
