#pragma once
// The per-user settings file: saved default positions of the complete stamp
// and the seam stamp, and the folder of the last output PDF.
//
// Every operation reads the file afresh; the file is the store's only state.
// Runs on the caller's thread. Every change is one read-modify-write under
// the settings folder's FolderLock (the lock the libraries take on theirs),
// so windows, threads and batch runs writing different keys at once keep each
// other's changes; readers take no lock and never see a half-written file.
// Every failure is a PositionSettingsError.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pdf_stamp {

class PositionSettingsError : public std::invalid_argument {
 public:
  explicit PositionSettingsError(const std::string& message) : std::invalid_argument(message) {}
};

// Saved default positions, each a percentage 0..100 of the page: X from the
// left edge, Y from the top edge, of the stamp centre.
struct PositionDefaults {
  double normal_x_percent = 0.0;
  double normal_y_percent = 0.0;
  double seam_y_percent = 0.0;

  // Throws PositionSettingsError "印章位置百分比必须在 0 到 100 之间。" unless every
  // field lies in [0, 100]; NaN fails too.
  void validate() const;

  bool operator==(const PositionDefaults&) const = default;
};

// "settings.json" in the application data directory ("<LOCALAPPDATA>/Orvane",
// or "<home>/.orvane" when LOCALAPPDATA is unset or empty). Creates nothing.
std::filesystem::path default_position_settings_path();

class PositionSettingsStore {
 public:
  // `settings_path` is used unchanged; default_position_settings_path() when absent.
  explicit PositionSettingsStore(std::optional<std::filesystem::path> settings_path = std::nullopt);

  // The saved defaults, or nullopt when the file or any of the three keys is
  // missing. Numbers and decimal-number strings are accepted; anything else,
  // or a value outside 0..100, throws "无法读取默认印章位置：" + the reason.
  std::optional<PositionDefaults> load() const;

  // Validates `defaults`, then stores the three position keys, keeping every
  // other key. Nothing is read or written when validation fails.
  void save(const PositionDefaults& defaults) const;

  // The remembered output folder, or nullopt when missing, not text, or no
  // longer an existing folder (the stale value stays in the file).
  std::optional<std::filesystem::path> load_last_output_directory() const;

  // Remembers `directory` (absolute, symbolic links resolved). Throws
  // "输出文件夹不存在。" when it is not an existing folder.
  void save_last_output_directory(const std::filesystem::path& directory) const;

  // Removes the three position keys; deletes the file when nothing else is
  // left in it. A missing file is fine.
  void clear() const;

  // The file's top-level object; an empty object when the file does not exist.
  nlohmann::json _read() const;
  // Replaces the file atomically with `object` in the stores' JSON convention.
  // Takes no lock: a change of some keys goes through _update.
  void _write(const nlohmann::json& object) const;
  // One change of the file: under the folder's lock (the folder is created
  // first), reads the object afresh, lets `change` edit it and writes it back
  // when `change` returns true. `change` runs while the lock is held: it must
  // not touch the settings file itself.
  void _update(const std::function<bool(nlohmann::json&)>& change) const;

  std::filesystem::path path;
};

}  // namespace pdf_stamp
