/*
 * Claims a fresh random name beside a target by exclusive creation, so an existing file is never
 * reused. The file is later renamed over the target, or removed in the destructor if it never was;
 * moved_ records which of the two happened.
 */
#include "pdf_stamp/input_conversion/temp_output.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pdf_stamp {
namespace {

// Creates `path` only if nothing exists there yet; false when something does.
bool create_exclusive(const std::filesystem::path& path) {
#ifdef _WIN32
  const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::filesystem::filesystem_error("cannot create temporary file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  _close(fd);
#else
  // O_EXCL makes the open fail with EEXIST when the name is taken, which the caller treats as "try
  // another name" rather than an error.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::filesystem::filesystem_error("cannot create temporary file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
#endif
  return true;
}

}  // namespace

TempOutputFile::TempOutputFile(const std::filesystem::path& folder, std::string_view suffix) {
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, 35);
  // Ten symbols from 36 give 36^10 names, so 100 collisions in a row mean something other than
  // chance, reported as file_exists.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".orvane-";
    for (int i = 0; i < 10; ++i) name += DIGITS[pick(random)];
    name += suffix;
    std::filesystem::path candidate = folder / name;
    if (create_exclusive(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::filesystem::filesystem_error("cannot create temporary file", folder,
                                          std::make_error_code(std::errc::file_exists));
}

TempOutputFile::~TempOutputFile() {
  // After a rename path_ names the target itself; removing it would delete the result.
  if (moved_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void TempOutputFile::move_to(const std::filesystem::path& target) {
  // If rename throws, moved_ stays false and the destructor removes the temporary file.
  std::filesystem::rename(path_, target);
  moved_ = true;
}

}  // namespace pdf_stamp
