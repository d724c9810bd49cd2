#pragma once
// "Write beside, then replace in one rename": a temporary file that belongs to
// one operation, created exclusively under a fresh random name in the target's
// folder, flushed to the disk and renamed over the target in one step, and
// deleted by its owner on every path where it was not moved into place.
//
// Used by the engine, the conversion and the stores alike. Not thread-safe;
// one owner uses it from one thread at a time.

#include <filesystem>
#include <string_view>

namespace pdf_stamp {

class TempFile {
 public:
  // Who may read the file (and so the target it becomes).
  enum class Access {
    // The mode any new file of the user gets under the umask: documents.
    user_default,
    // Readable and writable by the owner alone, as mkstemp gives: private data.
    owner_only,
  };

  // Creates an empty file "<folder>/.orvane-<owner tag><8 random characters>
  // <suffix>" that did not exist before (the owner tag of temp_leftovers.h). Throws std::filesystem::filesystem_error.
  TempFile(const std::filesystem::path& folder, std::string_view suffix,
           Access access = Access::user_default);
  // Deletes the file if it still exists under its name; never throws.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Flushes the file's data to the disk, then renames the file over `target`
  // (in the same folder) in one step, replacing a file there; the owner then
  // forgets it. A rename can thus never expose a file whose content is still in
  // flight. On failure the target is untouched and the file stays owned.
  // Throws std::filesystem::filesystem_error.
  void move_to(const std::filesystem::path& target);

 private:
  void sync() const;

  std::filesystem::path path_;
  bool owned_ = true;
};

}  // namespace pdf_stamp
