#include "pdf_stamp/common/temp_dir.h"

#include "pdf_stamp/common/temp_leftovers.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#endif

#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace pdf_stamp {

namespace fs = std::filesystem;

namespace {

// The system's temporary folder, absolute. When it is unusable the error
// names the folder that was asked for, which the standard library leaves out.
fs::path temporary_base() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (!error) return fs::absolute(base);
  fs::path named;
#ifndef _WIN32
  // The variables the standard library consults, in its order.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      named = value;
      break;
    }
  }
#endif
  throw fs::filesystem_error("cannot use the temporary folder", named, error);
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
  const fs::path base = temporary_base();
  std::random_device entropy;
  std::mt19937_64 generator(entropy());
  static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The owner in the name lets a later run remove what a killed one left.
    std::string name = std::string(prefix) + temp_owner_tag();
    for (int i = 0; i < 10; ++i) name += DIGITS[generator() % (sizeof(DIGITS) - 1)];
    const fs::path candidate = base / name;
#ifdef _WIN32
    // create_directory reports false for an existing folder: the name is taken.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) break;
#else
    // Private from the start, as mkdtemp makes it: the folder holds the
    // user's documents in a place every user can list.
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      path_ = candidate;
      return;
    }
    if (errno != EEXIST) {
      error = std::error_code(errno, std::generic_category());
      break;
    }
#endif
  }
  throw fs::filesystem_error("cannot create a temporary folder", base,
                             error ? error : std::make_error_code(std::errc::file_exists));
}

TemporaryFolder::~TemporaryFolder() { remove(); }

bool TemporaryFolder::remove() noexcept {
  if (removed_) return true;
  std::error_code error;
  fs::remove_all(path_, error);
  if (error) return false;
  removed_ = true;
  return true;
}

}  // namespace pdf_stamp
