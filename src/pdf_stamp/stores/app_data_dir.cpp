// Where the stores keep their files. Apart from the rest of the store helpers
// so that the Windows build of this lookup can be tested on its own.

#include <cstdlib>
#include <optional>

#include "pdf_stamp/stores/store_files.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace pdf_stamp::store_files {

namespace fs = std::filesystem;

namespace {

// Read as UTF-16 on Windows: the narrow environment is in the ANSI code page
// and loses a Chinese user name outside it.
#ifdef _WIN32
std::optional<fs::path> environment_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(value);
}
#define ORVANE_ENV(name) L##name
#else
std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}
#define ORVANE_ENV(name) name
#endif

fs::path home_directory() {
#ifdef _WIN32
  if (auto home = environment_path(L"USERPROFILE")) return *home;
  if (auto home = environment_path(L"HOME")) return *home;
#else
  if (auto home = environment_path("HOME")) return *home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir)
    return fs::path(entry->pw_dir);
#endif
  throw StoreFileError("无法确定用户主文件夹。");
}

}  // namespace

fs::path application_data_directory() {
  if (auto local = environment_path(ORVANE_ENV("LOCALAPPDATA"))) return *local / "Orvane";
  return home_directory() / ".orvane";
}

}  // namespace pdf_stamp::store_files
