#pragma once
// Opens a file for Qt without passing its name through a QString, so that a
// folder name that is not valid UTF-8 (possible on Linux) reaches the system
// byte for byte.

#include <filesystem>

#include <QtCore/QFile>

namespace pdf_stamp {

// Opens the existing file `path` into `file` with `mode` (ReadOnly or
// ReadWrite, optionally Unbuffered); the file owns the handle and closes it.
// Returns false with errno set when the file cannot be opened.
bool _open_native_file(QFile& file, const std::filesystem::path& path, QIODevice::OpenMode mode);

}  // namespace pdf_stamp
