#pragma once
// Remembers, per seal or signature picture, the clean-up chosen for it and
// the cleaned copy made from it, so that the next use of the picture offers
// the same choice and uses the same copy. The pictures themselves, library
// images included, are never changed: each cleaned copy is a new file in the
// store's folder, recorded in its index "cleaned.json".
//
// Keeps nothing in memory but its paths; every operation reads the index
// afresh. A change holds the folder's FolderLock. Runs on the caller's
// thread. Every failure is a CleanedImageError.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "pdf_stamp/common/image_cleanup.h"

namespace pdf_stamp {

class CleanedImageError : public std::invalid_argument {
 public:
  explicit CleanedImageError(const std::string& message) : std::invalid_argument(message) {}
};

// "cleaned-images" in the application data directory. Creates nothing.
std::filesystem::path default_cleaned_images_folder();

struct RememberedCleanup {
  SealCleanup cleanup;
  // The cleaned copy; absent when the choice was to use the picture as it is.
  std::optional<std::filesystem::path> cleaned;
  bool operator==(const RememberedCleanup&) const = default;
};

class CleanedImageStore {
 public:
  // `folder` (default_cleaned_images_folder() when absent) made absolute.
  explicit CleanedImageStore(std::optional<std::filesystem::path> folder = std::nullopt);

  // What was chosen for the picture at `original`, when something was and the
  // file still holds the same bytes (a picture replaced under the same name
  // is a new picture) and its cleaned copy is still present.
  std::optional<RememberedCleanup> find(const std::filesystem::path& original) const;

  // Records `cleanup` for `original`; with `cleaned` (a file the caller
  // wrote, anywhere) that file is copied into the folder under a new name and
  // the returned record names the copy. The copy made earlier for the same
  // picture is deleted once the index no longer names it. Throws
  // CleanedImageError, leaving the index as it was.
  RememberedCleanup remember(const std::filesystem::path& original, const SealCleanup& cleanup,
                             const std::optional<std::filesystem::path>& cleaned) const;

  std::filesystem::path folder;
  std::filesystem::path index_path;
};

}  // namespace pdf_stamp
