#pragma once
// Paths between the window and the file system. On Linux a file name is any
// bytes, not necessarily UTF-8, and a QString cannot carry bytes that are not
// UTF-8: a name passed through one opens a different (missing) file. These
// helpers keep the native bytes wherever a path only passes through Qt, and
// make a text for people to read that never fails.

#include <filesystem>
#include <optional>
#include <string>

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace pdf_stamp::window_model {

// The path as text to show: bytes that are not UTF-8 show as U+FFFD. Never
// throws (std::filesystem's own conversions do on such names).
QString display_path(const std::filesystem::path& path);

// A file URL naming exactly `path`, made absolute (for the desktop's "open"
// handlers and file dialogs).
QUrl file_url(const std::filesystem::path& path);

// The local file a URL names, bytes kept as the URL carries them
// (percent-encoded bytes that are not UTF-8 included). Nothing for a URL
// that names no local file.
std::optional<std::filesystem::path> local_file(const QUrl& url);

}  // namespace pdf_stamp::window_model
