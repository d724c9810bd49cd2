/*
 * Keeps per-user settings as one JSON object in a file that is read afresh by _read on every call
 * and replaced whole by _write. Each change goes through _update, which takes the folder lock,
 * reads, lets a callback edit the object and writes only when the callback asks for it; the
 * position keys, the output folder and other modules' keys all share this object. Filesystem and
 * JSON failures are rethrown by rethrow_as with a prefix naming the operation.
 */
#include "pdf_stamp/stores/position_settings.h"

#include <nlohmann/json.hpp>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/stores/folder_lock.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* SETTINGS_FILE_NAME = "settings.json";
constexpr const char* NORMAL_X_KEY = "normal_x_percent";
constexpr const char* NORMAL_Y_KEY = "normal_y_percent";
constexpr const char* SEAM_Y_KEY = "seam_y_percent";
constexpr const char* LAST_OUTPUT_DIRECTORY_KEY = "last_output_directory";
// These are the three keys that load requires together and that clear removes; the output folder
// is not among them.
constexpr const char* POSITION_KEYS[] = {NORMAL_X_KEY, NORMAL_Y_KEY, SEAM_Y_KEY};

constexpr const char* RANGE_MESSAGE = "印章位置百分比必须在 0 到 100 之间。";
constexpr const char* READ_PREFIX = "无法读取本地设置：";
constexpr const char* SAVE_PREFIX = "无法保存本地设置：";
constexpr const char* LOAD_PREFIX = "无法读取默认印章位置：";
constexpr const char* CLEAR_PREFIX = "无法清除默认印章位置：";

// Accepts a JSON number or a text that read_decimal_number parses, e.g. 42.5 or "42.5"; any other
// kind throws with the key and the kind's name. load checks contains first, so at() finds the key.
double to_percent(const json& object, const char* key) {
  const json& value = object.at(key);
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto number = text::read_decimal_number(value.get_ref<const std::string&>())) return *number;
    throw PositionSettingsError(std::string(key) + " 的值不是有效的数字：" + value.get<std::string>());
  }
  throw PositionSettingsError(std::string(key) + " 的值不是数字（" + value.type_name() + "）。");
}

// The folder of the settings file, locked for one read-modify-write so that
// two windows saving at once keep each other's changes (see FolderLock). With
// `create` the folder is made first; without it a missing folder holds no
// settings and nothing is locked.
std::optional<store_files::FolderLock> lock_settings_folder(const fs::path& settings_path, bool create) {
  // A bare name such as "settings.json" has an empty parent, so the lock falls on the current
  // directory.
  const fs::path folder = settings_path.parent_path().empty() ? fs::path(".") : settings_path.parent_path();
  return store_files::rethrow_as<PositionSettingsError>(
      create ? SAVE_PREFIX : READ_PREFIX, [&]() -> std::optional<store_files::FolderLock> {
        if (create) {
          fs::create_directories(folder);
        } else {
          std::error_code error;
          if (!fs::is_directory(folder, error)) return std::nullopt;
        }
        return std::optional<store_files::FolderLock>(std::in_place, folder);
      });
}

}  // namespace

void PositionDefaults::validate() const {
  // The negated form is what makes NaN fail, since NaN fails both comparisons.
  for (double value : {normal_x_percent, normal_y_percent, seam_y_percent})
    if (!(value >= 0.0 && value <= 100.0)) throw PositionSettingsError(RANGE_MESSAGE);
}

fs::path default_position_settings_path() {
  return store_files::rethrow_as<PositionSettingsError>(
      READ_PREFIX, [] { return store_files::application_data_directory() / SETTINGS_FILE_NAME; });
}

PositionSettingsStore::PositionSettingsStore(std::optional<fs::path> settings_path)
    : path(settings_path ? std::move(*settings_path) : default_position_settings_path()) {}

json PositionSettingsStore::_read() const {
  std::optional<json> value =
      store_files::rethrow_as<PositionSettingsError>(READ_PREFIX, [&] { return store_files::read_json_file(path); });
  if (!value) return json::object();
  // A file whose top level is an array or a number is refused rather than read as empty, so no
  // later write replaces it.
  if (!value->is_object()) throw PositionSettingsError("本地设置格式无效。");
  return std::move(*value);
}

void PositionSettingsStore::_write(const json& object) const {
  store_files::rethrow_as<PositionSettingsError>(SAVE_PREFIX,
                                                 [&] { store_files::write_json_file_atomically(path, object); });
}

void PositionSettingsStore::_update(const std::function<bool(json&)>& change) const {
  // With create set, the folder exists before locking, so the first save on a fresh machine works.
  const auto lock = lock_settings_folder(path, true);
  json object = _read();
  // The object is read only after the lock is taken, so keys another window wrote just before are
  // kept in what is written back.
  if (change(object)) _write(object);
}

std::optional<PositionDefaults> PositionSettingsStore::load() const {
  const json object = _read();
  // Any one of the three missing means no saved defaults, not an error.
  for (const char* key : POSITION_KEYS)
    if (!object.contains(key)) return std::nullopt;
  try {
    PositionDefaults defaults{to_percent(object, NORMAL_X_KEY), to_percent(object, NORMAL_Y_KEY),
                              to_percent(object, SEAM_Y_KEY)};
    defaults.validate();
    return defaults;
  } catch (const PositionSettingsError& error) {
    throw PositionSettingsError(std::string(LOAD_PREFIX) + error.what());
  }
}

void PositionSettingsStore::save(const PositionDefaults& defaults) const {
  // Validated before _update, so a bad value neither creates the folder nor takes the lock.
  defaults.validate();
  _update([&](json& object) {
    object[NORMAL_X_KEY] = defaults.normal_x_percent;
    object[NORMAL_Y_KEY] = defaults.normal_y_percent;
    object[SEAM_Y_KEY] = defaults.seam_y_percent;
    return true;
  });
}

std::optional<fs::path> PositionSettingsStore::load_last_output_directory() const {
  const json object = _read();
  const auto found = object.find(LAST_OUTPUT_DIRECTORY_KEY);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  fs::path directory = store_files::path_from_utf8(found->get_ref<const std::string&>());
  std::error_code error;
  // The error-code form means a folder that vanished or cannot be reached reads as none instead of
  // throwing.
  if (directory.empty() || !fs::is_directory(directory, error)) return std::nullopt;
  return directory;
}

void PositionSettingsStore::save_last_output_directory(const fs::path& directory) const {
  std::error_code error;
  if (directory.empty() || !fs::is_directory(directory, error)) throw PositionSettingsError("输出文件夹不存在。");
  const std::string resolved = store_files::rethrow_as<PositionSettingsError>(
      SAVE_PREFIX, [&] { return store_files::path_to_utf8(fs::canonical(directory)); });
  _update([&](json& object) {
    object[LAST_OUTPUT_DIRECTORY_KEY] = resolved;
    return true;
  });
}

void PositionSettingsStore::clear() const {
  // Without create, a missing folder gives no lock, and the file then reads as empty.
  const auto lock = lock_settings_folder(path, false);
  json object = _read();
  for (const char* key : POSITION_KEYS) object.erase(key);
  // Other keys remain, so the file is rewritten without the positions instead of being deleted.
  if (!object.empty()) {
    _write(object);
    return;
  }
  store_files::rethrow_as<PositionSettingsError>(CLEAR_PREFIX, [&] {
    // _read found no file (or an empty object in one); a folder standing at
    // the path holds no settings and is left alone.
    const fs::file_status own = fs::symlink_status(path);
    // symlink_status inspects a link itself, so a link at the path is removed without touching its
    // target.
    if (fs::exists(own) && !fs::is_directory(own)) fs::remove(path);
  });
}

}  // namespace pdf_stamp
