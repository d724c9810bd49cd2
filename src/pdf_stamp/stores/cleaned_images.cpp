/*
 * Remembers, per original picture path, the clean-up settings chosen for it and an optional
 * cleaned PNG copy, in "cleaned.json" inside a folder. Records are keyed by the absolute
 * normalised path and hold the SHA-256 of the original's bytes, so find answers nothing once the
 * picture's bytes change. remember stores the copy, then rewrites the index under the folder lock,
 * setting a damaged index aside first. open_for_window marks the folder in use and, only when no
 * other window shares it, deletes copies no record names and leftover temporary files.
 */
#include "pdf_stamp/stores/cleaned_images.h"

#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "pdf_stamp/stores/folder_lock.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view READ_PREFIX = "无法读取图片处理记录：";
constexpr std::string_view SAVE_PREFIX = "无法保存处理后的图片：";

// Lower-case hexadecimal SHA-256 of the file's bytes.
std::string file_digest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), store_files::path_to_utf8(file));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), store_files::path_to_utf8(file));
  // SHA-256 yields 32 bytes and so 64 hex characters. A byte 0xa7 becomes HEX[10] = 'a' then
  // HEX[7] = '7'.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw store_files::StoreFileError("无法计算图片摘要。");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 15];
  }
  return text;
}

// Normalised lexically without resolving links: "/a/./b/../c.png" keys as "/a/c.png", while a
// second path to the same file through a link gets its own record.
std::string key_of(const fs::path& original) {
  return store_files::path_to_utf8(fs::absolute(original).lexically_normal());
}

// The index as it stands: nullopt when there is none, `damaged` when its
// bytes are no JSON object (the reason kept for the notice). A file that
// cannot be read at all throws as any read failure does.
struct IndexRead {
  std::optional<json> index;
  bool damaged = false;
};

// A parse failure marks the index damaged rather than throwing. Valid JSON that is no object, such
// as an array, is dropped and marked damaged too.
IndexRead read_index(const fs::path& index_path) {
  IndexRead result;
  try {
    result.index = store_files::read_json_file(index_path);
  } catch (const store_files::StoreFileError&) {
    result.damaged = true;  // a byte-order mark, bad UTF-8, nesting
  } catch (const json::exception&) {
    result.damaged = true;
  } catch (const std::system_error& error) {
    throw CleanedImageError(std::string(READ_PREFIX) + store_files::describe(error));
  }
  if (result.index && !result.index->is_object()) {
    result.index.reset();
    result.damaged = true;
  }
  return result;
}

// "cleaned.damaged-20261216-201500.json", or with "-2", "-3"... when taken.
fs::path set_aside_name(const fs::path& folder) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int attempt = 1;; ++attempt) {
    std::string name = std::string("cleaned.damaged-") + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    const fs::path candidate = folder / (name + ".json");
    // symlink_status counts even a dangling link as taken, so an existing name is never reused.
    if (!fs::exists(fs::symlink_status(candidate))) return candidate;
  }
}

// Renames a damaged index aside, under the folder's lock; the message says
// where it went.
std::string set_aside(const fs::path& folder, const fs::path& index_path) {
  const fs::path aside = set_aside_name(folder);
  // The rename throws on failure; callers run this inside rethrow_as.
  fs::rename(index_path, aside);
  return "图片处理记录 cleaned.json 已损坏，已改名为 " + store_files::path_to_utf8(aside.filename()) +
         " 留存，并重新开始记录。";
}

// Whether `name` is a cleaned copy this store wrote: 16 hexadecimal digits
// and ".png".
bool is_stored_copy_name(std::string_view name) {
  constexpr std::string_view SUFFIX = ".png";
  // Exactly 20 characters with lower-case digits only: "0123456789abcdef.png" passes,
  // "0123456789ABCDEF.png" does not.
  if (name.size() != 16 + SUFFIX.size() || !name.ends_with(SUFFIX)) return false;
  for (const char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

CleanedImagesInUse::CleanedImagesInUse(std::unique_ptr<store_files::FolderInUse> mark) : mark_(std::move(mark)) {}
CleanedImagesInUse::CleanedImagesInUse(CleanedImagesInUse&&) noexcept = default;
CleanedImagesInUse& CleanedImagesInUse::operator=(CleanedImagesInUse&&) noexcept = default;
CleanedImagesInUse::~CleanedImagesInUse() = default;

fs::path default_cleaned_images_folder() {
  return store_files::rethrow_as<CleanedImageError>(READ_PREFIX, [] {
    return store_files::application_data_directory() / "cleaned-images";
  });
}

CleanedImageStore::CleanedImageStore(std::optional<fs::path> folder_path)
    : folder(store_files::resolved_folder(folder_path ? *folder_path : default_cleaned_images_folder())),
      index_path(folder / "cleaned.json") {}

// Takes no lock. Answers nothing unless the original is still a regular file with the recorded
// digest, the threshold is 1 to 255, and any named copy is present. A record with
// "white_threshold": 0 answers nothing.
std::optional<RememberedCleanup> CleanedImageStore::find(const fs::path& original) const {
  const std::optional<json> index = read_index(index_path).index;
  if (!index) return std::nullopt;
  const auto entry = index->find(key_of(original));
  if (entry == index->end() || !entry->is_object()) return std::nullopt;
  try {
    std::error_code error;
    if (!fs::is_regular_file(original, error)) return std::nullopt;
    if (entry->value("digest", std::string()) != file_digest(original)) return std::nullopt;
    RememberedCleanup remembered;
    remembered.cleanup.remove_white_background = entry->value("remove_white_background", false);
    remembered.cleanup.trim_borders = entry->value("trim_borders", false);
    remembered.cleanup.white_threshold = entry->value("white_threshold", DEFAULT_WHITE_THRESHOLD);
    if (remembered.cleanup.white_threshold < 1 || remembered.cleanup.white_threshold > 255) {
      return std::nullopt;
    }
    const std::string cleaned = entry->value("cleaned", std::string());
    if (!cleaned.empty()) {
      remembered.cleaned = store_files::present_file(folder, cleaned);
      if (!remembered.cleaned) return std::nullopt;
    }
    return remembered;
  } catch (const json::exception&) {
    return std::nullopt;  // a hand-edited record of the wrong kind: nothing remembered
  } catch (const std::system_error&) {
    return std::nullopt;  // the picture cannot be read: it is no longer the one remembered
  }
}

RememberResult CleanedImageStore::remember(const fs::path& original, const SealCleanup& cleanup,
                                           const std::optional<fs::path>& cleaned) const {
  // Checked before anything is read or written, so a bad threshold changes nothing.
  if (cleanup.white_threshold < 1 || cleanup.white_threshold > 255) {
    throw CleanedImageError("白色阈值必须在 1 到 255 之间。");
  }
  const std::string key = key_of(original);
  RememberResult result;
  result.cleanup = cleanup;
  std::optional<store_files::FolderLock> lock;
  store_files::rethrow_as<CleanedImageError>(SAVE_PREFIX, [&] {
    // The digest is taken before the lock, so an unreadable original fails without creating the
    // folder.
    const std::string digest = file_digest(original);
    fs::create_directories(folder);
    lock.emplace(folder);
    IndexRead read = read_index(index_path);
    // The damaged file is renamed aside and recording restarts from an empty object; the notice
    // goes back to the caller.
    if (read.damaged) result.notice = set_aside(folder, index_path);
    json index = read.index.value_or(json::object());
    json entry = {{"digest", digest},
                  {"remove_white_background", cleanup.remove_white_background},
                  {"trim_borders", cleanup.trim_borders},
                  {"white_threshold", cleanup.white_threshold}};
    if (cleaned) {
      // A fresh name every time: a copy that another window still shows is
      // never overwritten.
      const std::string stored_name =
          store_files::name_digest(key + "\n" + digest + "\n" + file_digest(*cleaned)) + ".png";
      const fs::path destination = folder / stored_name;
      // The same original and the same cleaned bytes give the same name again. existed keeps a
      // failed index write from deleting that earlier copy.
      const bool existed = fs::exists(destination);
      store_files::copy_file_atomically(*cleaned, destination);
      entry["cleaned"] = stored_name;
      result.cleaned = destination;
      index[key] = entry;
      try {
        store_files::write_json_file_atomically(index_path, index);
      } catch (...) {
        std::error_code ignored;
        if (!existed) fs::remove(destination, ignored);  // no index names it
        throw;
      }
    } else {
      // Without a copy the record has no "cleaned" field, so a copy this key named before becomes
      // unnamed, and open_for_window may delete it later.
      index[key] = entry;
      store_files::write_json_file_atomically(index_path, index);
    }
  });
  return result;
}

CleanedImagesOpened CleanedImageStore::open_for_window() const {
  std::unique_ptr<store_files::FolderInUse> mark;
  std::vector<std::string> notices;
  int removed = 0;
  store_files::rethrow_as<CleanedImageError>(READ_PREFIX, [&] {
    fs::create_directories(folder);
    mark = std::make_unique<store_files::FolderInUse>(folder);
    // Returning here still hands back the mark, with nothing removed and share() not called.
    if (!mark->alone()) return;  // another window may still use any copy
    const store_files::FolderLock lock(folder);
    IndexRead read = read_index(index_path);
    if (read.damaged) notices.push_back(set_aside(folder, index_path));
    std::set<std::string> named;
    if (read.index) {
      for (const auto& [key, entry] : read.index->items()) {
        if (!entry.is_object()) continue;
        const auto cleaned = entry.find("cleaned");
        if (cleaned == entry.end() || !cleaned->is_string()) continue;
        // Only the final component is kept, so a recorded name with folders still protects the
        // copy of that name.
        if (auto name = store_files::last_component(cleaned->get<std::string>())) named.insert(*name);
      }
    }
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
      const std::string name = store_files::path_to_utf8(file.path().filename());
      // Only the store's own files: its copies, and what a stopped copy or
      // clean-up left under the temporary prefix.
      const bool stale_copy = is_stored_copy_name(name) && !named.contains(name);
      const bool left_over = name.starts_with(".orvane-");
      // Neither links nor anything but regular files are removed, even under a matching name.
      if (!(stale_copy || left_over) || !file.is_regular_file() || file.is_symlink()) continue;
      std::error_code error;
      if (fs::remove(file.path(), error)) ++removed;  // one that cannot go now goes next time
    }
    // The mark is shared only after the clean-up, so a later window opening meanwhile is not alone
    // until then.
    mark->share();
  });
  return {CleanedImagesInUse(std::move(mark)), removed, std::move(notices)};
}

// Falls back to the original whenever nothing usable is remembered; read_index can still throw for
// an unreadable index.
fs::path image_in_use(const fs::path& folder, const fs::path& original) {
  const std::optional<RememberedCleanup> remembered = CleanedImageStore(folder).find(original);
  return remembered && remembered->cleaned ? *remembered->cleaned : original;
}

// An explicit cleaned folder wins. Without a library root the default is used; otherwise it sits
// beside the resolved root, e.g. "/data/lib" gives "/data/cleaned-images".
fs::path cleaned_images_folder_for(const std::optional<fs::path>& library_root, const std::optional<fs::path>& cleaned,
                                   const fs::path& resolved_root) {
  if (cleaned) return *cleaned;
  if (!library_root) return default_cleaned_images_folder();
  return resolved_root.parent_path() / "cleaned-images";
}

}  // namespace pdf_stamp
