#pragma once
// File handling shared by the settings store and the two image libraries:
// where per-user data lives, reading and atomically writing JSON files in the
// house convention, name checks, stored-file naming and the rule that keeps
// index-named files inside a library folder.
//
// Internal to the stores layer. Functions here throw StoreFileError,
// std::filesystem::filesystem_error or nlohmann::json::exception; each store
// turns those into its own error type with `rethrow_as`. All strings are
// UTF-8. Functions keep no state and may run on any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "pdf_stamp/stores/folder_lock.h"

namespace pdf_stamp::store_files {

// A failure found by this module itself (a byte-order mark, bad UTF-8, a
// write that did not complete); what() is a short Chinese description.
class StoreFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Paths to and from UTF-8 text, independent of the process code page.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// "<LOCALAPPDATA>/Orvane" when LOCALAPPDATA is set and not empty, else
// "<home>/.orvane". Creates nothing. Throws StoreFileError when no home
// folder can be determined.
std::filesystem::path application_data_directory();

// How deeply the stores' JSON files may nest, the top-level value counting as
// one level. The stores' own data nests two levels; the limit leaves room
// for what another version may keep in the settings file, while keeping the
// recursive copy and writing of a carried value far from the stack's end.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// The parsed JSON value of `file`, or nullopt when `file` is not an existing
// regular file. The bytes must be UTF-8 without a byte-order mark, and must
// not nest objects and lists more than MAX_JSON_DEPTH levels deep.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& file);

// The bytes of `value` in the stores' JSON convention: keys sorted by code
// point at every level, two-space indentation, ": " and ",", non-ASCII as is,
// floats in shortest round-trip form with a fractional part, "{}" / "[]" when
// empty, no final line break, CR LF line breaks on Windows.
std::string format_json(const nlohmann::json& value);

// Creates the folder of `target` with missing parents, writes `value` into a
// temporary ".json" file beside it and renames that over `target`. On failure
// the previous `target` is untouched and no temporary file remains.
void write_json_file_atomically(const std::filesystem::path& target, const nlohmann::json& value);

// Creates the folder of `target` with missing parents, writes `bytes` into a
// temporary file (suffix `suffix`) beside it, readable and writable by the
// owner alone, and renames that over `target`. On failure the previous
// `target` is untouched and no temporary file remains.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes, std::string_view suffix);

// Copies `source` (contents and modification time) to `destination` through a
// temporary file in the destination's folder that carries the destination's
// suffix; the destination is replaced whole or not at all. The folder must exist.
void copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& destination);

// A name typed by the user, trimmed of Unicode white space at both ends.
enum class NameProblem { none, empty, invalid };
struct CheckedName {
  std::string trimmed;
  NameProblem problem = NameProblem::none;
};
// `invalid` means more than 100 code points or a code point below U+0020.
CheckedName check_name(std::string_view name);

// The trimmed name, or Error(empty_message) / Error(invalid_message).
template <class Error>
std::string validated_name(std::string_view name, const char* empty_message,
                           const char* invalid_message) {
  CheckedName checked = check_name(name);
  switch (checked.problem) {
    case NameProblem::empty:
      throw Error(empty_message);
    case NameProblem::invalid:
      throw Error(invalid_message);
    case NameProblem::none:
      break;
  }
  return std::move(checked.trimmed);
}

// The first 16 lower-case hexadecimal digits of SHA-256 of `text`.
std::string name_digest(std::string_view text);

// The lower-cased suffix of `file` (".png"), empty when it has none.
std::string lower_suffix(const std::filesystem::path& file);

// The last component of an index file name, both '/' and '\' (and on Windows
// ':') counting as separators; nullopt when that component is empty, "." or
// "..", which name no file.
std::optional<std::string> last_component(std::string_view file_name);

// `root` joined with last_component(file_name), or nullopt.
std::optional<std::filesystem::path> mapped_path(const std::filesystem::path& root, std::string_view file_name);

// Whether `file` (directly inside `root`) is a regular file that may be handed
// out: a plain file, or a symbolic link whose target is a regular file inside
// `root`. `root` must be absolute with symbolic links resolved.
bool is_file_inside(const std::filesystem::path& root, const std::filesystem::path& file);

// Removes `file` itself (a symbolic link, never its target); a missing file is
// no error, a folder is.
void remove_file(const std::filesystem::path& file);

// `folder` made absolute with symbolic links resolved as far as it exists.
std::filesystem::path resolved_folder(const std::filesystem::path& folder);

// The mapped path of `file_name` when it is a file that may be handed out
// (is_file_inside), else nullopt.
std::optional<std::filesystem::path> present_file(const std::filesystem::path& root, std::string_view file_name);

// Whether `source` is an existing regular file whose lower-cased suffix is one
// of `extensions`. The content is not examined.
bool is_supported_source(const std::filesystem::path& source, std::span<const std::string_view> extensions);

// A FolderLock on `folder` when it is an existing folder; nullptr when there
// is none (a library that was never written holds nothing to change).
// Throws std::filesystem::filesystem_error.
std::unique_ptr<FolderLock> lock_if_exists(const std::filesystem::path& folder);

// Runs `check` on `source` when it is not empty; its std::invalid_argument
// becomes Error with the same message.
template <class Error, class Check>
void check_source_content(const Check& check, const std::filesystem::path& source) {
  if (!check) return;
  try {
    check(source);
  } catch (const std::invalid_argument& refusal) {
    throw Error(refusal.what());
  }
}

// Creates `root` with missing parents and copies `source` atomically to
// `root / stored_name`, which it returns.
std::filesystem::path import_into(const std::filesystem::path& root, const std::filesystem::path& source,
                                  std::string_view stored_name);

// The description of a failure raised by the functions above: the Chinese
// reason, then the technical detail in full-width brackets ("磁盘空间不足（No
// space left on device: /path）", "JSON 格式错误（parse error at line 1 ...）"),
// without library-internal prefixes. A StoreFileError's text is Chinese
// already and stays as it is.
std::string describe(const std::exception& error);

// Runs `action`; a file, JSON or StoreFileError failure becomes
// `Error(prefix + description)`. Anything else passes unchanged.
template <class Error, class Action>
decltype(auto) rethrow_as(std::string_view prefix, Action&& action) {
  try {
    return action();
  } catch (const std::system_error& error) {  // filesystem_error included
    throw Error(std::string(prefix) + describe(error));
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string(prefix) + describe(error));
  } catch (const StoreFileError& error) {
    throw Error(std::string(prefix) + describe(error));
  }
}

// The top-level object of the JSON file `file`, or nullopt when the file does
// not exist. A read or parse failure throws Error(read_prefix + description);
// another top-level value throws Error(format_message).
template <class Error>
std::optional<nlohmann::json> read_json_object(const std::filesystem::path& file, std::string_view read_prefix,
                                               const char* format_message) {
  std::optional<nlohmann::json> value = rethrow_as<Error>(read_prefix, [&] { return read_json_file(file); });
  if (value && !value->is_object()) throw Error(format_message);
  return value;
}

}  // namespace pdf_stamp::store_files
