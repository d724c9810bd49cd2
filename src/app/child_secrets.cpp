/*
 * Reads password files and carries a child's secrets from parent to child as length-prefixed text
 * records. The parent reads each password with read_password_file, and SecretsPipe encodes the
 * secrets with encode_secrets into a fresh pipe whose write end it closes at once. The child calls
 * read_secrets_from_stdin, which reads that pipe to its end and hands the bytes to decode_secrets.
 * Every decoding failure ends in the same BatchUsageError, so no message echoes received bytes.
 */
#include "app/child_secrets.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "app/batch_command.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/stores/store_files.h"

namespace orvane::app {

namespace fs = std::filesystem;
using pdf_stamp::store_files::path_to_utf8;

namespace {

constexpr std::string_view PDF_PASSWORD = "pdf-password";
constexpr std::string_view CERTIFICATE_PASSWORD = "certificate-password";
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// What a child accepts on its standard input: two passwords and their headers.
constexpr std::size_t MAX_ENCODED_BYTES = 4 * MAX_PASSWORD_BYTES;

// Writes the name, a space, the value's byte count in decimal, a newline, the raw value and a
// closing newline; the count lets a value hold spaces or newlines, e.g. "ab" gives "pdf-password
// 2\nab\n".
void append_record(std::string& out, std::string_view name, const std::string& value) {
  out.append(name);
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

// One fixed message for every malformed or oversized input, so no fragment of the data reaches the
// user.
[[noreturn]] void incomplete() { throw BatchUsageError("处理进程收到的密码数据不完整。"); }

// Reads `file` up to `limit` + 1 bytes (a FIFO or a terminal to its end, or
// until the first line is complete). Throws BatchUsageError.
std::string first_line_of(const fs::path& file, const std::string& what) {
#ifdef _WIN32
  std::FILE* stream = _wfopen(file.c_str(), L"rb");
#else
  std::FILE* stream = std::fopen(file.c_str(), "rb");
#endif
  if (stream == nullptr) {
    const std::error_code code(errno, std::generic_category());
    throw BatchUsageError("无法读取" + what + "：" + pdf_stamp::system_error_reason(code) + "（" + path_to_utf8(file) +
                          "）");
  }
  std::string line;
  bool failed = false;
  int c;
  while ((c = std::fgetc(stream)) != EOF && c != '\n') {
    line += static_cast<char>(c);
    // Room for a maximal password plus a BOM and a trailing "\r": 1024 + 3 + 1 = 1028 bytes keep
    // reading, the 1029th stops the loop, and read_password_file then rejects the line.
    if (line.size() > MAX_PASSWORD_BYTES + UTF8_BOM.size() + 1) break;
  }
  if (c == EOF && std::ferror(stream)) failed = true;
  // Captured before fclose, which may overwrite errno.
  const int error = errno;
  std::fclose(stream);
  if (failed) {
    // A folder opens but cannot be read.
    const std::error_code code(error, std::generic_category());
    throw BatchUsageError("无法读取" + what + "：" + pdf_stamp::system_error_reason(code) + "（" + path_to_utf8(file) +
                          "）");
  }
  return line;
}

}  // namespace

std::string read_password_file(const fs::path& file, const std::string& what) {
  std::error_code error;
  if (fs::is_directory(file, error))
    throw BatchUsageError(what + "是一个文件夹，不是文件：" + path_to_utf8(file));
  std::string line = first_line_of(file, what);
  // The BOM goes first, then a "\r" before the newline, so the size check sees only the password.
  if (line.starts_with(UTF8_BOM)) line.erase(0, UTF8_BOM.size());
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > MAX_PASSWORD_BYTES)
    throw BatchUsageError(what + "的第一行超过 " + std::to_string(MAX_PASSWORD_BYTES) +
                          " 字节，不像是密码：" + path_to_utf8(file));
  return line;
}

std::string encode_secrets(const ChildSecrets& secrets) {
  std::string out;
  append_record(out, PDF_PASSWORD, secrets.pdf_password);
  // No certificate password means no record, so decoding leaves the optional empty; an empty PDF
  // password still writes "pdf-password 0".
  if (secrets.certificate_password) append_record(out, CERTIFICATE_PASSWORD, *secrets.certificate_password);
  return out;
}

ChildSecrets decode_secrets(const std::string& encoded) {
  ChildSecrets secrets;
  bool pdf_seen = false;
  std::size_t at = 0;
  while (at < encoded.size()) {
    const std::size_t space = encoded.find(' ', at);
    const std::size_t line_end = encoded.find('\n', at);
    if (space == std::string::npos || line_end == std::string::npos || space > line_end) incomplete();
    const std::string_view name(encoded.data() + at, space - at);
    std::size_t size = 0;
    const char* first = encoded.data() + space + 1;
    const char* last = encoded.data() + line_end;
    const auto [end, error] = std::from_chars(first, last, size);
    // The count must be plain digits filling the whole header after the space, and above
    // MAX_PASSWORD_BYTES it is refused before any copy.
    if (error != std::errc() || end != last || size > MAX_PASSWORD_BYTES) incomplete();
    const std::size_t value_at = line_end + 1;
    // Example: "pdf-password 3\nabc\n" has its space at 12 and newline at 14, so value_at is 15,
    // the value is bytes 15 to 17, and byte 18 must be the closing newline.
    if (encoded.size() < value_at + size + 1 || encoded[value_at + size] != '\n') incomplete();
    std::string value = encoded.substr(value_at, size);
    if (name == PDF_PASSWORD && !pdf_seen) {
      secrets.pdf_password = std::move(value);
      pdf_seen = true;
    } else if (name == CERTIFICATE_PASSWORD && !secrets.certificate_password) {
      secrets.certificate_password = std::move(value);
    } else {
      incomplete();
    }
    at = value_at + size + 1;
  }
  return secrets;
}

#ifndef _WIN32

ChildSecrets read_secrets_from_stdin() {
  std::string encoded;
  char buffer[1024];
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) incomplete();
    if (count == 0) break;
    encoded.append(buffer, static_cast<std::size_t>(count));
    // Stops once the data exceeds what two maximal records take, so an endless stdin cannot grow
    // memory without bound.
    if (encoded.size() > MAX_ENCODED_BYTES) incomplete();
  }
  return decode_secrets(encoded);
}

SecretsPipe::SecretsPipe(const ChildSecrets& secrets) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const std::string encoded = encode_secrets(secrets);
  // Never blocks: a pipe holds at least one page, more than two passwords
  // of MAX_PASSWORD_BYTES with their headers.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  int error = 0;
  while (written < encoded.size()) {
    const ssize_t count = write(ends[1], encoded.data() + written, encoded.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      error = count < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  // With the write end closed, the child's reads reach end of file right after the data, and no
  // writer is left to block.
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    throw std::system_error(error, std::generic_category(), "pipe");
  }
  read_end_ = ends[0];
}

SecretsPipe::~SecretsPipe() {
  if (read_end_ >= 0) close(read_end_);
}

#endif

}  // namespace orvane::app
