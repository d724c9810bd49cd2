// The POSIX lock: flock() on the folder's own descriptor. Windows builds use
// folder_lock_windows.cpp.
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

}  // namespace pdf_stamp::store_files

#endif
