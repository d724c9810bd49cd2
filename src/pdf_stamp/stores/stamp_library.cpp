/*
 * Implements StampLibrary on top of the store_files helpers, keeping nothing between calls: every
 * public call rereads library.json through _load, which filters what it finds. Changes take the
 * library's FolderLock, rewrite the whole index through _save, and only then delete image files
 * that no remaining entry names, so the index is already saved when a deletion fails. get adds the
 * cleaned-image lookup on top of get_original, which maps a stored name back into root. Each
 * helper call is wrapped in rethrow_as with a prefix naming the operation, so callers only see
 * StampLibraryError.
 */
#include "pdf_stamp/stores/stamp_library.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/stores/cleaned_images.h"
#include "pdf_stamp/stores/folder_lock.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using nlohmann::json;
using store_files::rethrow_as;

namespace {

constexpr const char* INDEX_FILE_NAME = "library.json";
constexpr const char* READ_PREFIX = "无法读取本地印章库：";
constexpr const char* SAVE_PREFIX = "无法保存本地印章库：";
constexpr const char* IMPORT_PREFIX = "无法导入印章图片：";
constexpr const char* CLEANUP_PREFIX = "印章记录已删除，但旧图片无法清理：";
constexpr const char* TYPE_MESSAGE = "印章类型必须是公章或合同章。";

// Exact byte comparison with no trimming or case folding, so a kind with surrounding spaces is
// refused.
bool is_stamp_type(std::string_view stamp_type) {
  return std::find(STAMP_TYPES.begin(), STAMP_TYPES.end(), stamp_type) != STAMP_TYPES.end();
}

// The kind's part of a stored file name.
std::string_view kind_key(std::string_view stamp_type) { return stamp_type == STAMP_TYPES[0] ? "official" : "contract"; }

}  // namespace

fs::path default_library_root() {
  // Looking up the application data directory can fail, so constructing a library without a root
  // can already throw.
  return rethrow_as<StampLibraryError>(READ_PREFIX,
                                       [] { return store_files::application_data_directory() / "stamp-library"; });
}

// index_path and cleaned_folder are built from the resolved root, so this relies on root being
// declared before them in the class; the raw library_root is passed on so that
// cleaned_images_folder_for can tell the default library from a given one.
StampLibrary::StampLibrary(std::optional<fs::path> library_root, std::optional<fs::path> cleaned)
    : root(store_files::resolved_folder(library_root ? *library_root : default_library_root())),
      index_path(root / INDEX_FILE_NAME),
      cleaned_folder(cleaned_images_folder_for(library_root, cleaned, root)) {}

StampIndex StampLibrary::_load() const {
  const std::optional<json> object =
      store_files::read_json_object<StampLibraryError>(index_path, READ_PREFIX, "本地印章库格式无效。");
  StampIndex index;
  // When no object comes back, the index is simply empty.
  if (!object) return index;
  // Entries that do not fit are dropped, not refused: a company whose value is not an object,
  // unknown kind keys, and non-string file names. For example {"A":{"公章":"x.png","x":"y"},"B":[]}
  // loads as {"A":{"公章":"x.png"}}.
  for (const auto& [company, kinds] : object->items()) {
    if (!kinds.is_object()) continue;
    std::map<std::string, std::string> kept;
    for (const auto& [stamp_type, file_name] : kinds.items())
      if (is_stamp_type(stamp_type) && file_name.is_string()) kept.emplace(stamp_type, file_name.get<std::string>());
    // A company left with no kind is dropped, so loaded inner maps are never empty.
    if (!kept.empty()) index.emplace(company, std::move(kept));
  }
  return index;
}

void StampLibrary::_save(const StampIndex& index) const {
  // The whole file is rewritten from the filtered index, so anything _load dropped disappears from
  // disk at the next change.
  rethrow_as<StampLibraryError>(SAVE_PREFIX,
                                [&] { store_files::write_json_file_atomically(index_path, json(index)); });
}

std::string StampLibrary::_validate_company(std::string_view company) const {
  return store_files::validated_name<StampLibraryError>(company, "请填写公司名称。", "公司名称无效或过长。");
}

std::optional<fs::path> StampLibrary::_mapped_path(std::string_view file_name) const {
  return store_files::mapped_path(root, file_name);
}

// Files are compared by last component only, the same way _mapped_path locates them, so
// "sub/a.png" and "a.png" count as one file.
void StampLibrary::_delete_unreferenced_files(const StampIndex& index, const std::set<std::string>& file_names) const {
  std::set<std::string> referenced;
  for (const auto& [company, kinds] : index)
    for (const auto& [stamp_type, file_name] : kinds)
      if (auto last = store_files::last_component(file_name)) referenced.insert(*last);
  for (const std::string& file_name : file_names) {
    const auto file = _mapped_path(file_name);
    // A name with no usable last component maps to nullopt and is skipped; once mapping succeeded,
    // dereferencing last_component of the same name is valid.
    if (!file || referenced.contains(*store_files::last_component(file_name))) continue;
    // Stops at the first failure, leaving any later files in place.
    rethrow_as<StampLibraryError>(CLEANUP_PREFIX, [&] { store_files::remove_file(*file); });
  }
}

std::vector<std::string> StampLibrary::list_companies() const {
  std::vector<std::string> companies;
  for (const auto& [company, kinds] : _load()) {
    // A company is listed only when at least one of its files is present inside root; entries
    // whose images are gone stay in the index but are hidden.
    const bool present = std::any_of(kinds.begin(), kinds.end(), [&](const auto& entry) {
      return store_files::present_file(root, entry.second).has_value();
    });
    if (present) companies.push_back(company);  // map order is code-point order
  }
  return companies;
}

std::optional<fs::path> StampLibrary::get(std::string_view company, std::string_view stamp_type) const {
  const std::optional<fs::path> original = get_original(company, stamp_type);
  if (!original) return original;
  try {
    // image_in_use decides between the cleaned copy and the original; its error is turned into a
    // StampLibraryError with the same message.
    return image_in_use(cleaned_folder, *original);
  } catch (const CleanedImageError& error) {
    throw StampLibraryError(error.what());
  }
}

std::optional<fs::path> StampLibrary::get_original(std::string_view company, std::string_view stamp_type) const {
  // An unknown kind gives nullopt here, whereas import and delete throw for it.
  if (!is_stamp_type(stamp_type)) return std::nullopt;
  const StampIndex index = _load();
  // The key is only trimmed, not validated, so an invalid name simply finds nothing.
  const auto found = index.find(text::trim(company));
  if (found == index.end()) return std::nullopt;
  const auto kind = found->second.find(std::string(stamp_type));
  // An empty stored name counts as no entry.
  if (kind == found->second.end() || kind->second.empty()) return std::nullopt;
  return store_files::present_file(root, kind->second);
}

fs::path StampLibrary::import_stamp(std::string_view company, std::string_view stamp_type, const fs::path& source,
                                    const ImageContentCheck& check_content) const {
  check_import(company, stamp_type, source, check_content);
  // check_import discards the validated name, so it is computed again here to get the trimmed key.
  const std::string key = _validate_company(company);

  // The name is 16 hex digits of the key's digest, a dash, the kind key and the lower-cased
  // suffix: "Seal.PNG" for the first kind becomes <16 hex digits>-official.png. A new suffix gives
  // a different name, which is why previous can differ below.
  const std::string stored_name =
      store_files::name_digest(key) + "-" + std::string(kind_key(stamp_type)) + store_files::lower_suffix(source);
  // The lock covers the copy too: a deletion of the same company by another
  // program cannot fall between the copy and the index naming it.
  std::optional<store_files::FolderLock> lock;
  // The folder is created before the lock is taken because the lock needs an existing folder; the
  // lock then lives until return, covering the load, save and deletion.
  const fs::path destination = rethrow_as<StampLibraryError>(IMPORT_PREFIX, [&] {
    fs::create_directories(root);
    lock.emplace(root);
    return store_files::import_into(root, source, stored_name);
  });

  // Loading after the copy, under the lock, keeps any entries another program saved in the
  // meantime.
  StampIndex index = _load();
  std::map<std::string, std::string>& kinds = index[key];
  std::optional<std::string> previous;
  if (auto old = kinds.find(std::string(stamp_type)); old != kinds.end()) previous = old->second;
  kinds[std::string(stamp_type)] = stored_name;
  _save(index);

  // When the name is unchanged, the copy has already replaced the file in place and nothing is
  // deleted.
  if (previous && *previous != stored_name) _delete_unreferenced_files(index, {*previous});
  return destination;
}

void StampLibrary::check_import(std::string_view company, std::string_view stamp_type, const fs::path& source,
                                const ImageContentCheck& check_content) const {
  (void)_validate_company(company);
  if (!is_stamp_type(stamp_type)) throw StampLibraryError(TYPE_MESSAGE);
  if (!store_files::is_supported_source(source, SUPPORTED_STAMP_EXTENSIONS))
    throw StampLibraryError("请选择有效的 PNG、JPG、JPEG 或 WebP 印章图片。");
  store_files::check_source_content<StampLibraryError>(check_content, source);
}

bool StampLibrary::delete_stamp(std::string_view company, std::string_view stamp_type) const {
  const std::string key = _validate_company(company);
  if (!is_stamp_type(stamp_type)) throw StampLibraryError(TYPE_MESSAGE);
  // When root is not a directory, there is no lock and nothing can be stored, so false is returned
  // without creating the folder.
  const auto lock = rethrow_as<StampLibraryError>(SAVE_PREFIX, [&] { return store_files::lock_if_exists(root); });
  if (!lock) return false;
  StampIndex index = _load();
  const auto found = index.find(key);
  if (found == index.end()) return false;
  const auto kind = found->second.find(std::string(stamp_type));
  if (kind == found->second.end()) return false;
  const std::string removed = kind->second;
  found->second.erase(kind);
  // A company with no kind left is removed, matching what _load would do.
  if (found->second.empty()) index.erase(found);
  _save(index);
  // Deletion runs after the save, so a failed deletion leaves the entry removed.
  _delete_unreferenced_files(index, {removed});
  return true;
}

bool StampLibrary::delete_company(std::string_view company) const {
  const std::string key = _validate_company(company);
  const auto lock = rethrow_as<StampLibraryError>(SAVE_PREFIX, [&] { return store_files::lock_if_exists(root); });
  if (!lock) return false;
  StampIndex index = _load();
  const auto found = index.find(key);
  if (found == index.end()) return false;
  std::set<std::string> removed;
  // The set merges kinds that name the same file, so that file is deleted at most once.
  for (const auto& [stamp_type, file_name] : found->second) removed.insert(file_name);
  index.erase(found);
  _save(index);
  _delete_unreferenced_files(index, removed);
  return true;
}

}  // namespace pdf_stamp
