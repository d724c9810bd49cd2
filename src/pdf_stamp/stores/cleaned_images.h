#pragma once
// Remembers, per seal or signature picture, the clean-up chosen for it and
// the cleaned copy made from it, so that the next use of the picture offers
// the same choice and uses the same copy. The pictures themselves, library
// images included, are never changed: each cleaned copy is a new file in the
// store's folder, recorded in its index "cleaned.json".
//
// A cleaned copy is never deleted while a program may still use it: a copy
// that a new choice replaces stays in the folder (another window may have
// been given it for its next job), and copies the index no longer names are
// removed only by open_for_window() of a window that finds no other program
// using the store.
//
// A damaged index (not JSON, not an object) remembers nothing: find() says
// so, and the next change sets the file aside under a new name and starts a
// fresh index, saying what it did.
//
// Keeps nothing in memory but its paths; every operation reads the index
// afresh. A change holds the folder's FolderLock. Runs on the caller's
// thread. Every failure is a CleanedImageError.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// What remember() stored, and what it had to do on the way.
struct RememberResult : RememberedCleanup {
  // Non-empty when a damaged index was set aside and a fresh one started:
  // the Chinese message to show, naming the file it was renamed to.
  std::string notice;
  bool operator==(const RememberResult&) const = default;
};

namespace store_files {
class FolderInUse;
}

// The store held open by one window: while it lives, no other window's
// open_for_window() removes a cleaned copy. Movable; release it when the
// window closes (the system releases it if the program dies).
class CleanedImagesInUse {
 public:
  explicit CleanedImagesInUse(std::unique_ptr<store_files::FolderInUse> mark);
  CleanedImagesInUse(CleanedImagesInUse&&) noexcept;
  CleanedImagesInUse& operator=(CleanedImagesInUse&&) noexcept;
  ~CleanedImagesInUse();

 private:
  std::unique_ptr<store_files::FolderInUse> mark_;
};

// What open_for_window() found and did.
struct CleanedImagesOpened {
  CleanedImagesInUse in_use;        // keep until the window closes
  int copies_removed = 0;           // cleaned copies no index entry named
  std::vector<std::string> notices;  // Chinese messages to show (a damaged index set aside)
};

class CleanedImageStore {
 public:
  // `folder` (default_cleaned_images_folder() when absent) made absolute.
  explicit CleanedImageStore(std::optional<std::filesystem::path> folder = std::nullopt);

  // What was chosen for the picture at `original`, when something was and the
  // file still holds the same bytes (a picture replaced under the same name
  // is a new picture) and its cleaned copy is still present. Nothing when the
  // index is damaged. Throws CleanedImageError when the index cannot be read.
  std::optional<RememberedCleanup> find(const std::filesystem::path& original) const;

  // Records `cleanup` for `original`; with `cleaned` (a file the caller
  // wrote, anywhere) that file is copied into the folder under a new name and
  // the returned record names the copy. The copy made earlier for the same
  // picture stays in the folder (see open_for_window). A damaged index is set
  // aside first (see RememberResult::notice). Throws CleanedImageError,
  // leaving the index as it was.
  RememberResult remember(const std::filesystem::path& original, const SealCleanup& cleanup,
                          const std::optional<std::filesystem::path>& cleaned) const;

  // Marks the store as used by a window, for as long as the returned
  // in_use lives: call it once when the window starts, before any find() or
  // remember(), and keep the result until the window closes. When no other
  // program has the store open, it first tidies the folder: a damaged index
  // is set aside (with a notice), and the cleaned copies the index does not
  // name, and temporary files a stopped program left, are removed. With
  // another window open nothing is removed. Creates the folder. Throws
  // CleanedImageError.
  CleanedImagesOpened open_for_window() const;

  std::filesystem::path folder;
  std::filesystem::path index_path;
};

// The image in use for a library's stored picture `original`: the cleaned
// copy the store in `folder` remembers for it, or `original` itself. Throws
// CleanedImageError when the store's index cannot be read.
std::filesystem::path image_in_use(const std::filesystem::path& folder, const std::filesystem::path& original);

// Where a library keeps its cleaned copies: `cleaned` when given, the default
// store for the default library (`library_root` absent), else the folder
// "cleaned-images" beside `resolved_root`.
std::filesystem::path cleaned_images_folder_for(const std::optional<std::filesystem::path>& library_root,
                                                const std::optional<std::filesystem::path>& cleaned,
                                                const std::filesystem::path& resolved_root);

}  // namespace pdf_stamp
