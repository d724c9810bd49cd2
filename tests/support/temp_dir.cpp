/*
 * Gives each test its own temporary folder, deleted with its contents on destruction, plus
 * whole-file read and write and sorted folder listing, all throwing std::runtime_error on failure.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::testing {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place and creates the folder, so path_ names a unique folder
  // that already exists.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after writing, so both a failed open and a short write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted because directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane::testing
