#include "pdf_stamp/common/temp_file.h"

#include "pdf_stamp/common/temp_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pdf_stamp {

namespace {

constexpr int NAME_ATTEMPTS = 100;
constexpr int RANDOM_CHARACTERS = 8;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

// Creates `path` only if nothing exists there yet: -1 with errno set when it
// cannot, else an open descriptor.
int create_exclusive(const std::filesystem::path& path, TempFile::Access access) {
#ifdef _WIN32
  (void)access;  // NTFS permissions are inherited from the folder
  int fd = -1;
  const int error = _wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                              _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return fd;
#else
  const mode_t mode = access == TempFile::Access::owner_only ? 0600 : 0666;
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
#endif
}

int close_file(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

}  // namespace

// A random name from the system's random source, and a creation that fails
// when the name exists (O_EXCL), so the file is ours alone.
TempFile::TempFile(const std::filesystem::path& folder, std::string_view suffix, Access access) {
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, 35);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // The owner in the name lets a later run remove what a killed one left.
    std::string stem = std::string(TEMP_FILE_PREFIX) + temp_owner_tag();
    for (int i = 0; i < RANDOM_CHARACTERS; ++i) stem += DIGITS[pick(random)];
    stem += suffix;
    std::filesystem::path candidate = folder / stem;
    const int fd = create_exclusive(candidate, access);
    if (fd >= 0) {
      path_ = std::move(candidate);
      if (close_file(fd) != 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        fail("cannot create temporary file", path_, error);
      }
      return;
    }
    if (errno != EEXIST) fail("cannot create temporary file", candidate, errno);
  }
  fail("cannot create temporary file", folder, EEXIST);
}

TempFile::~TempFile() {
  if (!owned_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void TempFile::sync() const {
#ifdef _WIN32
  // _commit needs a descriptor open for writing.
  int fd = -1;
  if (const int error = _wsopen_s(&fd, path_.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0))
    fail("cannot open file", path_, error);
  const int result = _commit(fd);
#else
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open file", path_, errno);
  const int result = ::fsync(fd);
#endif
  const int error = errno;
  close_file(fd);
  if (result != 0) fail("cannot flush file", path_, error);
}

void TempFile::move_to(const std::filesystem::path& target) {
  sync();
#ifdef _WIN32
  if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw std::filesystem::filesystem_error(
        "cannot replace file", path_, target,
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
  std::filesystem::rename(path_, target);
#endif
  owned_ = false;
}

}  // namespace pdf_stamp
