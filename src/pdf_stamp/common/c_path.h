#pragma once
// File names for C libraries that take `const char*` (libvips, glib, qpdf,
// the C runtime's fopen through qpdf): the one place a path becomes such a
// name. On Windows those libraries read names as UTF-8 and turn them back
// into UTF-16 themselves, and `path::c_str()` is a wide string there; on
// other systems a name is the native bytes, which need not be UTF-8.

#include <filesystem>
#include <string>

namespace pdf_stamp {

// UTF-8 on Windows, the native bytes elsewhere. Never throws for a valid path.
std::string c_library_path(const std::filesystem::path& path);

}  // namespace pdf_stamp
