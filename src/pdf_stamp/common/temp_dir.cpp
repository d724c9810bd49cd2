#include "pdf_stamp/common/temp_dir.h"

#include <random>
#include <string>
#include <system_error>

namespace pdf_stamp {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
  const fs::path base = fs::absolute(fs::temp_directory_path());
  std::random_device entropy;
  std::mt19937_64 generator(entropy());
  static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 10; ++i) name += DIGITS[generator() % (sizeof(DIGITS) - 1)];
    const fs::path candidate = base / name;
    // create_directory reports false for an existing folder: the name is taken.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    if (error) break;
  }
  throw fs::filesystem_error("cannot create a temporary folder", base,
                             error ? error : std::make_error_code(std::errc::file_exists));
}

TemporaryFolder::~TemporaryFolder() { remove(); }

bool TemporaryFolder::remove() noexcept {
  if (removed_) return true;
  std::error_code error;
  fs::remove_all(path_, error);
  if (error) return false;
  removed_ = true;
  return true;
}

}  // namespace pdf_stamp
