/*
 * Keeps a folder of signature images and an index file, library.json, mapping each signer name to
 * a stored file name inside that folder. Listing and lookups read the index afresh and keep only
 * entries whose file is present. Import and delete take the folder lock, rewrite the whole index
 * atomically and then remove the image it no longer names. get passes the original through
 * image_in_use with the cleaned-images folder, while get_original returns the file as imported.
 */
#include "pdf_stamp/stores/signature_library.h"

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
constexpr const char* READ_PREFIX = "无法读取本地签字人库：";
constexpr const char* SAVE_PREFIX = "无法保存本地签字人库：";
constexpr const char* IMPORT_PREFIX = "无法导入签字图片：";

}  // namespace

fs::path default_signature_library_root() {
  return rethrow_as<SignatureLibraryError>(
      READ_PREFIX, [] { return store_files::application_data_directory() / "signature-library"; });
}

// The root is resolved once, and index_path and the cleaned folder are both derived from that
// resolved folder.
SignatureLibrary::SignatureLibrary(std::optional<fs::path> library_root, std::optional<fs::path> cleaned)
    : root(store_files::resolved_folder(library_root ? *library_root : default_signature_library_root())),
      index_path(root / INDEX_FILE_NAME),
      cleaned_folder(cleaned_images_folder_for(library_root, cleaned, root)) {}

SignatureIndex SignatureLibrary::_load() const {
  const std::optional<json> object =
      store_files::read_json_object<SignatureLibraryError>(index_path, READ_PREFIX, "本地签字人库格式无效。");
  SignatureIndex index;
  if (!object) return index;
  // Entries whose value is not text are dropped, so a hand-edited index still loads its other
  // signers.
  for (const auto& [person, file_name] : object->items())
    if (file_name.is_string()) index.emplace(person, file_name.get<std::string>());
  return index;
}

void SignatureLibrary::_save(const SignatureIndex& index) const {
  rethrow_as<SignatureLibraryError>(SAVE_PREFIX,
                                    [&] { store_files::write_json_file_atomically(index_path, json(index)); });
}

std::string SignatureLibrary::_validate_person(std::string_view person) const {
  return store_files::validated_name<SignatureLibraryError>(person, "请填写签字人姓名。", "签字人姓名无效或过长。");
}

std::optional<fs::path> SignatureLibrary::_mapped_path(std::string_view file_name) const {
  return store_files::mapped_path(root, file_name);
}

std::vector<std::string> SignatureLibrary::list_people() const {
  std::vector<std::string> people;
  for (const auto& [person, file_name] : _load())
    if (store_files::present_file(root, file_name)) people.push_back(person);  // map order is code-point order
  return people;
}

std::optional<fs::path> SignatureLibrary::get(std::string_view person) const {
  const std::optional<fs::path> original = get_original(person);
  // A signer with no present file gives nullopt without consulting the cleaned folder.
  if (!original) return original;
  try {
    return image_in_use(cleaned_folder, *original);
  } catch (const CleanedImageError& error) {
    throw SignatureLibraryError(error.what());
  }
}

std::optional<fs::path> SignatureLibrary::get_original(std::string_view person) const {
  const SignatureIndex index = _load();
  // The name is trimmed before lookup, and an entry with an empty file name counts as absent.
  const auto found = index.find(text::trim(person));
  if (found == index.end() || found->second.empty()) return std::nullopt;
  return store_files::present_file(root, found->second);
}

fs::path SignatureLibrary::import_signature(std::string_view person, const fs::path& source,
                                            const ImageContentCheck& check_content) const {
  // check_import runs before any folder is created or locked, so an unsupported source leaves the
  // library untouched.
  check_import(person, source, check_content);
  const std::string key = _validate_person(person);

  // The stored name is derived from the name and the lowercased suffix, so importing the same
  // person again with the same suffix reuses one file name.
  const std::string stored_name = store_files::name_digest(key) + "-signature" + store_files::lower_suffix(source);
  // The lock covers the copy too: a deletion of the same person by another
  // program cannot fall between the copy and the index naming it.
  std::optional<store_files::FolderLock> lock;
  const fs::path destination = rethrow_as<SignatureLibraryError>(IMPORT_PREFIX, [&] {
    fs::create_directories(root);
    lock.emplace(root);
    return store_files::import_into(root, source, stored_name);
  });

  // The index is read only after the lock is taken and the image is copied, so entries another
  // program added meanwhile are kept.
  SignatureIndex index = _load();
  std::optional<std::string> previous;
  if (auto old = index.find(key); old != index.end()) previous = old->second;
  index[key] = stored_name;
  _save(index);

  // Deleted even when another entry names it: each person owns their file.
  if (previous && store_files::last_component(*previous) != stored_name) {
    // A changed suffix, e.g. a PNG replaced by a JPG, gives a different stored name, and that is
    // when the old file is removed; a cleanup failure throws after the index already names the new
    // file.
    if (auto old_file = _mapped_path(*previous))
      rethrow_as<SignatureLibraryError>("签字已更新，但旧图片无法清理：",
                                        [&] { store_files::remove_file(*old_file); });
  }
  return destination;
}

void SignatureLibrary::check_import(std::string_view person, const fs::path& source,
                                    const ImageContentCheck& check_content) const {
  (void)_validate_person(person);
  if (!store_files::is_supported_source(source, SUPPORTED_SIGNATURE_EXTENSIONS))
    throw SignatureLibraryError("请选择有效的 PNG、JPG、JPEG 或 WebP 签字图片。");
  store_files::check_source_content<SignatureLibraryError>(check_content, source);
}

bool SignatureLibrary::delete_signature(std::string_view person) const {
  const std::string key = _validate_person(person);
  // When no lock comes back, the call reports false without reading the index.
  const auto lock = rethrow_as<SignatureLibraryError>(SAVE_PREFIX, [&] { return store_files::lock_if_exists(root); });
  if (!lock) return false;
  SignatureIndex index = _load();
  const auto found = index.find(key);
  if (found == index.end()) return false;
  const std::string removed = found->second;
  index.erase(found);
  // The index is saved before the file is removed, so a failed removal leaves an unlisted image
  // rather than an entry naming a missing file.
  _save(index);
  if (auto file = _mapped_path(removed))
    rethrow_as<SignatureLibraryError>("签字记录已删除，但旧图片无法清理：", [&] { store_files::remove_file(*file); });
  return true;
}

}  // namespace pdf_stamp
