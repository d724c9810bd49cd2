#pragma once
// A temporary file that belongs to one operation: created exclusively under a
// fresh random name ending in ".pdf" in a chosen folder, and deleted by its
// owner on every path unless it was moved into place.

#include <filesystem>

namespace pdf_stamp {

class TempFile {
 public:
  // Creates an empty file "<folder>/.orvane-<12 random characters>.pdf" that
  // did not exist before, with the mode a new file of the user gets.
  // Throws std::filesystem::filesystem_error.
  explicit TempFile(const std::filesystem::path& folder);
  // Deletes the file if it still exists under its name; never throws.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Flushes the file's data to the disk, so that a rename cannot expose a
  // file whose content is still in flight. Throws filesystem_error.
  void sync() const;

  // Renames the file onto `target` in one step, replacing a file there; the
  // owner then forgets it. Throws std::filesystem::filesystem_error.
  void move_to(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

}  // namespace pdf_stamp
