#pragma once
// A uniquely named folder in the system's temporary location, owned for the
// life of one object and removed with everything in it when the object goes
// away (also while an exception unwinds the stack) or when remove() is called.

#include <filesystem>
#include <string_view>

namespace pdf_stamp {

class TemporaryFolder {
 public:
  // Creates "<temp>/<prefix><owner tag><random>" (the owner tag of
  // temp_leftovers.h) where <temp> is
  // std::filesystem::temp_directory_path() (TMPDIR on POSIX, TEMP/TMP on
  // Windows). Throws std::filesystem::filesystem_error when no folder can be
  // made; when the system's temporary folder itself is unusable the error
  // names the folder its variable gives.
  explicit TemporaryFolder(std::string_view prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // The folder's absolute path; still the same after remove().
  const std::filesystem::path& path() const { return path_; }

  // Removes the folder and its content now; later calls do nothing. Returns
  // false when something could not be removed (a file still locked by another
  // process on Windows); throws nothing.
  bool remove() noexcept;
  bool removed() const { return removed_; }

 private:
  std::filesystem::path path_;
  bool removed_ = false;
};

}  // namespace pdf_stamp
