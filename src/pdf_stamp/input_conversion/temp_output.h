#pragma once
// A uniquely named temporary file beside a target file, so that the target
// is replaced in one rename or not at all.

#include <filesystem>
#include <string_view>

namespace pdf_stamp {

class TempOutputFile {
 public:
  // Creates an empty file with a fresh name ending in `suffix` in `folder`.
  // Throws std::filesystem::filesystem_error when it cannot.
  TempOutputFile(const std::filesystem::path& folder, std::string_view suffix);
  // Removes the file unless it was moved into place.
  ~TempOutputFile();
  TempOutputFile(const TempOutputFile&) = delete;
  TempOutputFile& operator=(const TempOutputFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Renames the file over `target` (same folder) in one step.
  // Throws std::filesystem::filesystem_error.
  void move_to(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
  bool moved_ = false;
};

}  // namespace pdf_stamp
