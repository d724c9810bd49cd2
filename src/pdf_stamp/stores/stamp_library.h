#pragma once
// The user's local collection of company seal images: per company at most one
// image of each kind in STAMP_TYPES, copied into a folder the library owns and
// recorded in its index "library.json".
//
// Keeps nothing in memory but its paths; every operation reads the index
// afresh. Changes run in the order: copy the image in, replace the index,
// delete obsolete images. File names read from the index are confined to
// `root` (see _mapped_path). Runs on the caller's thread. A change holds the
// library's FolderLock from the copy to the last deletion, so programs
// changing one library at once keep each other's entries; reading takes no
// lock (the index is replaced in one rename). Every failure is a
// StampLibraryError.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/stores/image_check.h"

namespace pdf_stamp {

// The only stamp kinds, in display order: official seal, contract seal.
inline constexpr std::array<std::string_view, 2> STAMP_TYPES = {"公章", "合同章"};
// Accepted source suffixes, compared after lower-casing.
inline constexpr std::array<std::string_view, 4> SUPPORTED_STAMP_EXTENSIONS = {".jpg", ".png", ".jpeg", ".webp"};

class StampLibraryError : public std::invalid_argument {
 public:
  explicit StampLibraryError(const std::string& message) : std::invalid_argument(message) {}
};

// company name → kind → stored file name, as filtered on loading.
using StampIndex = std::map<std::string, std::map<std::string, std::string>>;

// "stamp-library" in the application data directory. Creates nothing.
std::filesystem::path default_library_root();

class StampLibrary {
 public:
  // `library_root` (default_library_root() when absent) is made absolute with
  // symbolic links resolved, whether or not it exists yet. The cleaned copies
  // of its pictures are looked up in `cleaned_folder` (a CleanedImageStore):
  // when absent, default_cleaned_images_folder() for the default library and
  // "cleaned-images" beside any other root. Creates nothing.
  explicit StampLibrary(std::optional<std::filesystem::path> library_root = std::nullopt,
                        std::optional<std::filesystem::path> cleaned_folder = std::nullopt);

  // Companies with at least one stored image present, sorted by code point.
  std::vector<std::string> list_companies() const;

  // The image the library shows and stamps for the company (name trimmed)
  // and kind: the cleaned copy made for its stored picture when there is one
  // (the clean-up chosen for that picture is part of the entry), else the
  // stored picture. A copy made from other bytes than the stored picture's
  // (a picture imported since) does not count. nullopt when the kind is
  // unknown, there is no entry, or its file is not present. The window, saved
  // jobs and the batch command all take the seal from here.
  std::optional<std::filesystem::path> get(std::string_view company, std::string_view stamp_type) const;

  // The stored picture itself, as it was imported (never cleaned).
  std::optional<std::filesystem::path> get_original(std::string_view company, std::string_view stamp_type) const;

  // Copies `source` into the library as the company's image of that kind and
  // returns its absolute path. Replaces an earlier image of the same kind.
  // `check_content`, when given, runs after the name, kind and suffix checks;
  // its refusal becomes a StampLibraryError with the same message.
  std::filesystem::path import_stamp(std::string_view company, std::string_view stamp_type,
                                     const std::filesystem::path& source,
                                     const ImageContentCheck& check_content = {}) const;

  // The checks import_stamp makes before it copies anything (name, kind,
  // suffix, then `check_content`), so that a caller can refuse a picture
  // before it asks the user anything. Throws StampLibraryError.
  void check_import(std::string_view company, std::string_view stamp_type, const std::filesystem::path& source,
                    const ImageContentCheck& check_content = {}) const;

  // Removes one kind of a company (the company too when no kind is left);
  // false when there was nothing to delete.
  bool delete_stamp(std::string_view company, std::string_view stamp_type) const;

  // Removes a company with all its images; false when it was not in the index.
  bool delete_company(std::string_view company) const;

  StampIndex _load() const;
  void _save(const StampIndex& index) const;
  // The trimmed company name; throws "请填写公司名称。" or "公司名称无效或过长。".
  std::string _validate_company(std::string_view company) const;
  // `root` joined with the last path component of `file_name` ('/' and '\'
  // both separate), or nullopt when that component is empty, "." or "..".
  std::optional<std::filesystem::path> _mapped_path(std::string_view file_name) const;
  // Deletes each of `file_names` whose last component no entry of `index`
  // names. Throws "印章记录已删除，但旧图片无法清理：" on the first failure.
  void _delete_unreferenced_files(const StampIndex& index, const std::set<std::string>& file_names) const;

  std::filesystem::path root;
  std::filesystem::path index_path;
  std::filesystem::path cleaned_folder;
};

}  // namespace pdf_stamp
