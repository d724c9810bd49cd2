#include "pdf_stamp/core/temp_file.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <random>
#else
#include <fcntl.h>
#include <stdlib.h>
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

#ifdef _WIN32

TempFile::TempFile(const std::filesystem::path& folder) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto stamp = (static_cast<unsigned long long>(random()) << 32) ^ random();
    auto candidate = folder / (".orvane-" + std::to_string(stamp) + SUFFIX);
    int fd = -1;
    const errno_t error =
        _wsopen_s(&fd, candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error == 0) {
      _close(fd);
      path_ = std::move(candidate);
      return;
    }
    if (error != EEXIST) fail("cannot create temporary file", candidate, error);
  }
  fail("cannot create temporary file", folder, EEXIST);
}

void TempFile::sync() const {}

#else

TempFile::TempFile(const std::filesystem::path& folder) {
  const std::string pattern = (folder / ".orvane-XXXXXX").string() + SUFFIX;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemps draws the name at random and creates the file with O_EXCL.
  const int fd = mkostemps(name.data(), static_cast<int>(sizeof SUFFIX - 1), O_CLOEXEC);
  if (fd < 0) fail("cannot create temporary file", folder, errno);
  ::close(fd);
  path_ = name.data();
}

void TempFile::sync() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open file", path_, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) fail("cannot flush file", path_, error);
}

#endif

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
