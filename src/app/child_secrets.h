#pragma once
// The secrets a child of the batch command needs (the PDF password, the
// certificate password), read once by the parent and handed to each child
// through its standard input: never on a command line, never in an
// environment, never in a file. A password file may thus be a FIFO, "<(…)"
// or /dev/stdin, which can be read only once.
//
// Plain functions; nothing keeps state. Nothing here logs or prints a secret.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::app {

// The longest password a password file may give (bytes of its first line):
// far above any real password, small enough that every child's secrets fit
// a pipe's smallest buffer before the child starts.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

struct ChildSecrets {
  std::string pdf_password;                         // empty: none given
  std::optional<std::string> certificate_password;  // for a signing job

  bool empty() const { return pdf_password.empty() && !certificate_password; }
  bool operator==(const ChildSecrets&) const = default;
};

// The password in `file`, read once: its first line without the line break
// ("\n" or "\r\n") and without a UTF-8 byte order mark in front. `what`
// names the file in a message ("密码文件", "证书密码文件"). Throws
// BatchUsageError naming the file and the reason, never its content.
std::string read_password_file(const std::filesystem::path& file, const std::string& what = "密码文件");

// The secrets as the child reads them: "pdf-password N\n" and
// "certificate-password N\n" records, each followed by its N bytes and "\n".
std::string encode_secrets(const ChildSecrets& secrets);
// The inverse. Throws BatchUsageError ("处理进程收到的密码数据不完整。") for
// anything else.
ChildSecrets decode_secrets(const std::string& encoded);

#ifndef _WIN32
// The child's side: reads standard input to its end and decodes it. Throws
// BatchUsageError.
ChildSecrets read_secrets_from_stdin();

// The parent's side: a pipe whose read end is to become a child's standard
// input, already holding `secrets` and closed for writing, so that a child
// that never reads cannot block the parent. Owns the read end; the parent
// closes it once the child has been started. Throws std::system_error.
class SecretsPipe {
 public:
  explicit SecretsPipe(const ChildSecrets& secrets);
  ~SecretsPipe();
  SecretsPipe(const SecretsPipe&) = delete;
  SecretsPipe& operator=(const SecretsPipe&) = delete;

  int read_end() const { return read_end_; }

 private:
  int read_end_ = -1;
};
#endif

}  // namespace orvane::app
