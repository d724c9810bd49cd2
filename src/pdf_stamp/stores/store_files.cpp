/*
 * Gathers the file helpers the stores share: UTF-8 conversion between strings and paths, a guarded
 * JSON reader, a formatter, and writers that fill a temporary file beside the target and then move
 * it into place. It also holds checks and digests for names, the mapping of index entries to files
 * under a root, and user-facing text for exceptions. Both atomic writers go through TempFile:
 * reserve a name, fill it, then move_to the target, so the target is replaced only once the new
 * bytes are complete. read_json_file refuses a byte order mark, invalid UTF-8 and over-deep
 * nesting before nlohmann parses anything.
 */
#include "pdf_stamp/stores/store_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <openssl/evp.h>

#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/common/unicode_text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pdf_stamp::store_files {

namespace fs = std::filesystem;

namespace {

// Counted in code points after trimming: 100 is accepted and 101 is invalid.
constexpr std::size_t MAX_NAME_CODE_POINTS = 100;

// errno must be read right after the failing call, before another call can change it.
std::error_code last_errno() { return {errno, std::generic_category()}; }

#ifdef _WIN32
int write_some(int fd, const char* data, std::size_t size) {
  // _write takes an unsigned count, so each chunk is capped at 1 << 30 bytes to keep the int
  // result positive; the loop in write_and_close writes the rest.
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int close_file(int fd) { return _close(fd); }
#else
ssize_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
#endif

// Writes all bytes to `fd` and closes it; closes it on every path. The
// temporary file flushes itself to the disk before it is moved into place.
void write_and_close(int fd, std::string_view bytes, const fs::path& file) {
  std::error_code error;
  while (!bytes.empty()) {
    const auto written = write_some(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried; any other failure ends the loop but still
    // reaches the close below.
    if (written < 0) {
      if (errno == EINTR) continue;
      error = last_errno();
      break;
    }
    // Partial writes are normal, so only the bytes written are dropped from the front and the rest
    // go out on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // A close failure is reported only when no write error came first, so the first cause wins.
  if (close_file(fd) != 0 && !error) error = last_errno();
  if (error) throw fs::filesystem_error("cannot write temporary file", file, error);
}

// Refuses text whose objects and lists nest deeper than MAX_JSON_DEPTH,
// before the parser builds a value that copying and writing would walk
// recursively. Brackets inside strings do not count; unbalanced brackets are
// left for the parser to report.
void check_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Example: [{"a":"[["}] reaches depth 2, because the brackets inside the string are skipped; an
  // escaped quote such as \" does not end a string.
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With MAX_JSON_DEPTH set to N, the (N+1)th open bracket throws.
      if (++depth > MAX_JSON_DEPTH)
        throw StoreFileError("JSON 嵌套超过 " + std::to_string(MAX_JSON_DEPTH) + " 层。");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

fs::path path_from_utf8(std::string_view utf8) {
  // The bytes are taken as UTF-8 on every platform, whatever the current locale.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<nlohmann::json> read_json_file(const fs::path& file) {
  // A missing file, and also a directory, gives nullopt rather than an error.
  if (!fs::is_regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot open file", file, last_errno());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw fs::filesystem_error("cannot read file", file, last_errno());
  if (bytes.starts_with("\xEF\xBB\xBF")) throw StoreFileError("文件以字节顺序标记（BOM）开头，不是纯 UTF-8 文本。");
  if (!text::is_valid_utf8(bytes)) throw StoreFileError("文件不是有效的 UTF-8 文本。");
  check_nesting(bytes);
  // Syntax errors throw a nlohmann parse_error, which describe turns into user text.
  return nlohmann::json::parse(bytes);
}

std::string format_json(const nlohmann::json& value) {
  // nlohmann's indented dump already matches the convention: objects are
  // std::map-ordered (UTF-8 byte order is code-point order), floats come out
  // shortest with ".0" kept, empty containers stay "{}" / "[]". Invalid UTF-8
  // in a string throws instead of being written.
  std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
#ifdef _WIN32
  // On Windows each LF becomes CRLF; reserving an extra eighth is only a guess at the number of
  // lines.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  text = std::move(crlf);
#endif
  return text;
}

void write_json_file_atomically(const fs::path& target, const nlohmann::json& value) {
  write_file_atomically(target, format_json(value), ".json");
}

void write_file_atomically(const fs::path& target, std::string_view bytes, std::string_view suffix) {
  // A bare file name is written in the current directory.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(folder);
  TempFile temporary(folder, suffix, TempFile::Access::owner_only);
  // Reopen the reserved name for writing; it was created exclusively above.
#ifdef _WIN32
  const int fd = _wopen(temporary.path().c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
#else
  // O_NOFOLLOW makes the open fail when the reserved name has been replaced by a symbolic link;
  // O_CLOEXEC, like _O_NOINHERIT, keeps the descriptor out of child processes.
  const int fd = ::open(temporary.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
#endif
  if (fd < 0) throw fs::filesystem_error("cannot open temporary file", temporary.path(), last_errno());
  write_and_close(fd, bytes, temporary.path());
  temporary.move_to(target);
}

void copy_file_atomically(const fs::path& source, const fs::path& destination) {
  // The temporary file sits in the destination's folder and takes its extension, so the final move
  // stays within one folder.
  TempFile temporary(destination.parent_path(), path_to_utf8(destination.extension()), TempFile::Access::owner_only);
  fs::copy_file(source, temporary.path(), fs::copy_options::overwrite_existing);
  // The copy keeps the source's modification time.
  fs::last_write_time(temporary.path(), fs::last_write_time(source));
  temporary.move_to(destination);
}

// The trimmed text is returned even when the name is invalid. Empty means empty after trimming;
// more than 100 code points, or any code point below 0x20 (for example "A\nB"), means invalid.
CheckedName check_name(std::string_view name) {
  const std::u32string trimmed = text::trim(text::decode_utf8(name));
  CheckedName result{text::encode_utf8(trimmed), NameProblem::none};
  if (trimmed.empty()) {
    result.problem = NameProblem::empty;
  } else if (trimmed.size() > MAX_NAME_CODE_POINTS) {
    result.problem = NameProblem::invalid;
  } else {
    for (char32_t c : trimmed)
      if (c < 0x20) result.problem = NameProblem::invalid;
  }
  return result;
}

std::string name_digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length check guarantees at least 8 bytes for the loop below.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8)
    throw StoreFileError("无法计算 SHA-256 摘要。");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  // Only the first 8 digest bytes are used, high nibble first, giving 16 lower-case hex digits; a
  // byte 0xA7 becomes "a7".
  for (unsigned int i = 0; i < 8; ++i) {
    hex.push_back(HEX[digest[i] >> 4]);
    hex.push_back(HEX[digest[i] & 0x0F]);
  }
  return hex;
}

std::string lower_suffix(const fs::path& file) {
  // The dot is kept and the suffix is Unicode lower-cased: "Photo.JPG" gives ".jpg", and a name
  // without a suffix gives "".
  return text::encode_utf8(text::to_lower(text::decode_utf8(path_to_utf8(file.extension()))));
}

std::optional<std::string> last_component(std::string_view file_name) {
#ifdef _WIN32
  // On Windows, "C:x.png" gives "x.png", so a drive prefix cannot lead out of the root.
  constexpr std::string_view SEPARATORS = "/\\:";  // ':' ends a drive part
#else
  constexpr std::string_view SEPARATORS = "/\\";
#endif
  const std::size_t cut = file_name.find_last_of(SEPARATORS);
  const std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
  // Examples: "a/b\\c.png" gives "c.png"; "dir/" and "..\\.." give nullopt, as does any name
  // containing a NUL byte.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

std::optional<fs::path> mapped_path(const fs::path& root, std::string_view file_name) {
  auto last = last_component(file_name);
  if (!last) return std::nullopt;
  return root / path_from_utf8(*last);
}

bool is_file_inside(const fs::path& root, const fs::path& file) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(file, error);
  if (error) return false;
  // A plain regular file is accepted without a location check, since mapped_path already confined
  // its name to root.
  if (fs::is_regular_file(own)) return true;
  if (!fs::is_symlink(own)) return false;
  // A symbolic link counts only when its resolved target is a regular file lexically under root.
  // This comparison relies on root being resolved, as resolved_folder makes it.
  const fs::path target = fs::canonical(file, error);
  if (error || !fs::is_regular_file(target, error) || error) return false;
  const fs::path relative = target.lexically_relative(root);
  // A target on another drive gives an empty relative path, a target outside root starts with
  // "..", and "." would be root itself; all three are refused.
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

void remove_file(const fs::path& file) {
  // symlink_status makes a link be removed itself rather than its target; an already missing file
  // is not an error.
  const fs::file_status own = fs::symlink_status(file);
  if (!fs::exists(own)) return;
  if (fs::is_directory(own))
    throw fs::filesystem_error("cannot delete file", file, std::make_error_code(std::errc::is_a_directory));
  fs::remove(file);
}

std::optional<fs::path> present_file(const fs::path& root, std::string_view file_name) {
  auto file = mapped_path(root, file_name);
  if (!file || !is_file_inside(root, *file)) return std::nullopt;
  return file;
}

bool is_supported_source(const fs::path& source, std::span<const std::string_view> extensions) {
  std::error_code error;
  // The check follows symbolic links, and any filesystem error counts as unsupported.
  if (!fs::is_regular_file(source, error)) return false;
  const std::string suffix = lower_suffix(source);
  for (std::string_view extension : extensions)
    if (suffix == extension) return true;
  return false;
}

std::unique_ptr<FolderLock> lock_if_exists(const fs::path& folder) {
  std::error_code error;
  // Returns nullptr when the folder is missing or not a directory.
  if (!fs::is_directory(folder, error)) return nullptr;
  return std::make_unique<FolderLock>(folder);
}

fs::path import_into(const fs::path& root, const fs::path& source, std::string_view stored_name) {
  fs::create_directories(root);
  fs::path destination = root / path_from_utf8(stored_name);
  // An existing file with the same stored name is replaced through the atomic copy.
  copy_file_atomically(source, destination);
  return destination;
}

fs::path resolved_folder(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  // weakly_canonical resolves the part that exists and normalizes the rest, so "lib/../x" under
  // the current directory becomes <cwd>/x; on error the lexically normalized absolute path is
  // used.
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  return resolved;
}

std::string describe(const std::exception& error) {
  // System errors get their own wording; any other non-JSON exception is passed through as its
  // what() text.
  if (const auto* system_failure = dynamic_cast<const std::system_error*>(&error))
    return describe_system_error(*system_failure);
  const auto* json_failure = dynamic_cast<const nlohmann::json::exception*>(&error);
  if (json_failure == nullptr) return error.what();  // our own descriptions are Chinese already
  std::string_view detail = json_failure->what();
  // A prefix such as "[json.exception.parse_error.101] " says nothing to the user.
  if (detail.starts_with("[json.exception.")) {
    const std::size_t end = detail.find("] ");
    if (end != std::string_view::npos) detail.remove_prefix(end + 2);
  }
  const char* reason = "JSON 数据无效";
  // The more specific JSON exception types are checked first; any other JSON exception keeps the
  // general reason.
  if (dynamic_cast<const nlohmann::json::parse_error*>(json_failure) != nullptr)
    reason = "JSON 格式错误";
  else if (dynamic_cast<const nlohmann::json::out_of_range*>(json_failure) != nullptr)
    reason = "JSON 数值超出范围";
  return std::string(reason) + "（" + std::string(detail) + "）";
}

}  // namespace pdf_stamp::store_files
