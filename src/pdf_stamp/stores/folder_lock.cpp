// The POSIX locks: flock() on the folder's own descriptor, and on the file
// "in-use.lock" for FolderInUse. Windows builds use folder_lock_windows.cpp.
#ifndef _WIN32

#include "pdf_stamp/stores/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pdf_stamp::store_files {

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw std::filesystem::filesystem_error("cannot open folder to lock", folder,
                                            std::error_code(errno, std::generic_category()));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    throw std::filesystem::filesystem_error("cannot lock folder", folder,
                                            std::error_code(error, std::generic_category()));
  }
  handle_ = fd;
}

FolderLock::~FolderLock() {
  // Closing the only descriptor of the open file releases its lock.
  ::close(static_cast<int>(handle_));
}

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// flock() that resumes after a signal; false with errno set on failure.
bool lock_file(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

FolderInUse::FolderInUse(const std::filesystem::path& folder) : file_(folder / "in-use.lock") {
  const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("cannot open lock file", file_, errno);
  if (lock_file(fd, LOCK_EX | LOCK_NB)) {
    alone_ = true;
  } else if (errno != EWOULDBLOCK || !lock_file(fd, LOCK_SH)) {
    const int error = errno;
    ::close(fd);
    fail("cannot lock file", file_, error);
  }
  handle_ = fd;
}

FolderInUse::~FolderInUse() { ::close(static_cast<int>(handle_)); }

void FolderInUse::share() {
  if (!alone_) return;
  // Converts the exclusive lock in place.
  if (!lock_file(static_cast<int>(handle_), LOCK_SH)) fail("cannot lock file", file_, errno);
  alone_ = false;
}

}  // namespace pdf_stamp::store_files

#endif
