#include "pdf_stamp/core/temp_file.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace pdf_stamp {

namespace {

constexpr char SUFFIX[] = ".pdf";

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

// A random name from the system's random source, and a creation that fails
// when the name exists (O_EXCL), so the file is ours alone. Unlike mkstemp's
// private 0600 mode, the usual mode under the user's umask applies, so the
// output that this file becomes is readable the way the user's files are.
TempFile::TempFile(const std::filesystem::path& folder) {
  std::random_device random;
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string stem = ".orvane-";
    for (int i = 0; i < 12; ++i) stem += DIGITS[random() % 36];
    auto candidate = folder / (stem + SUFFIX);
#ifdef _WIN32
    int fd = -1;
    const int error = _wsopen_s(&fd, candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error == 0) {
      _close(fd);
      path_ = std::move(candidate);
      return;
    }
#else
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      path_ = std::move(candidate);
      return;
    }
    const int error = errno;
#endif
    if (error != EEXIST) fail("cannot create temporary file", candidate, error);
  }
  fail("cannot create temporary file", folder, EEXIST);
}

void TempFile::sync() const {
#ifndef _WIN32
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open file", path_, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) fail("cannot flush file", path_, error);
#endif
}

TempFile::~TempFile() {
  if (!owned_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void TempFile::move_to(const std::filesystem::path& target) {
  std::filesystem::rename(path_, target);
  owned_ = false;
}

}  // namespace pdf_stamp
