#pragma once
// The user's local collection of signature images: one image per signer,
// copied into a folder the library owns and recorded in its index
// "library.json" (person name → stored file name).
//
// The twin of StampLibrary with one level less. Unlike the stamp library, an
// obsolete image is deleted even when another (hand-edited) entry names the
// same file. Keeps nothing in memory but its paths; every operation reads the
// index afresh; changes run copy image → replace index → delete old image.
// File names read from the index are confined to `root`. Runs on the caller's
// thread. A change holds the library's FolderLock from the copy to the last
// deletion, so programs changing one library at once keep each other's
// entries; reading takes no lock (the index is replaced in one rename).
// Every failure is a SignatureLibraryError.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/stores/image_check.h"

namespace pdf_stamp {

// Accepted source suffixes, compared after lower-casing.
inline constexpr std::array<std::string_view, 4> SUPPORTED_SIGNATURE_EXTENSIONS = {".jpg", ".png", ".jpeg", ".webp"};

class SignatureLibraryError : public std::invalid_argument {
 public:
  explicit SignatureLibraryError(const std::string& message) : std::invalid_argument(message) {}
};

// person name → stored file name, as filtered on loading.
using SignatureIndex = std::map<std::string, std::string>;

// "signature-library" in the application data directory. Creates nothing.
std::filesystem::path default_signature_library_root();

class SignatureLibrary {
 public:
  // `library_root` (default_signature_library_root() when absent) is made
  // absolute with symbolic links resolved, whether or not it exists yet.
  // Cleaned copies are looked up as StampLibrary does. Creates nothing.
  explicit SignatureLibrary(std::optional<std::filesystem::path> library_root = std::nullopt,
                            std::optional<std::filesystem::path> cleaned_folder = std::nullopt);

  // People whose stored image is present, sorted by code point.
  std::vector<std::string> list_people() const;

  // The image the library shows and stamps for the person (name trimmed):
  // the cleaned copy made for the stored picture when there is one, else the
  // stored picture (as StampLibrary::get); nullopt when there is none.
  std::optional<std::filesystem::path> get(std::string_view person) const;

  // The stored picture itself, as it was imported (never cleaned).
  std::optional<std::filesystem::path> get_original(std::string_view person) const;

  // Copies `source` into the library as the person's image and returns its
  // absolute path; an earlier image with another file name is deleted.
  // `check_content`, when given, runs after the name and suffix checks; its
  // refusal becomes a SignatureLibraryError with the same message.
  std::filesystem::path import_signature(std::string_view person, const std::filesystem::path& source,
                                         const ImageContentCheck& check_content = {}) const;

  // The checks import_signature makes before it copies anything (name,
  // suffix, then `check_content`). Throws SignatureLibraryError.
  void check_import(std::string_view person, const std::filesystem::path& source,
                    const ImageContentCheck& check_content = {}) const;

  // Removes the person and deletes their image; false when not in the index.
  bool delete_signature(std::string_view person) const;

  SignatureIndex _load() const;
  void _save(const SignatureIndex& index) const;
  // The trimmed name; throws "请填写签字人姓名。" or "签字人姓名无效或过长。".
  std::string _validate_person(std::string_view person) const;
  // `root` joined with the last path component of `file_name` ('/' and '\'
  // both separate), or nullopt when that component is empty, "." or "..".
  std::optional<std::filesystem::path> _mapped_path(std::string_view file_name) const;

  std::filesystem::path root;
  std::filesystem::path index_path;
  std::filesystem::path cleaned_folder;
};

}  // namespace pdf_stamp
