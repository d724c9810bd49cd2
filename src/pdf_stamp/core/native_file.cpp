/*
 * Opens a path into a QFile: on Windows by its UTF-16 name through Qt, elsewhere through a system
 * descriptor that Qt then adopts.
 */
#include "pdf_stamp/core/native_file.h"

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pdf_stamp {

bool _open_native_file(QFile& file, const std::filesystem::path& path, QIODevice::OpenMode mode) {
#ifdef _WIN32
  // UTF-16 names round-trip through QString unchanged.
  file.setFileName(QString::fromStdWString(path.wstring()));
  if (!file.open(mode)) {
    errno = EACCES;
    return false;
  }
  return true;
#else
  const int flags = (mode & QIODevice::WriteOnly) ? O_RDWR : O_RDONLY;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  // On refusal the descriptor is closed here and EIO is set, so the caller still sees errno.
  if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    errno = EIO;
    return false;
  }
  return true;
#endif
}

}  // namespace pdf_stamp
