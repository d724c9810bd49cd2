#pragma once
// Which version of a file is on disk: its modification time and size. Two
// readings that compare equal are taken to be the same content; every cache
// of something made from a file (a converted document, a prepared seal, a
// thumbnail, a blank-page count) is keyed by this one reading.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pdf_stamp {

struct FileVersion {
  std::int64_t modified_ns = 0;  // last write, nanoseconds since the clock's epoch
  std::uintmax_t size = 0;       // bytes
  bool operator==(const FileVersion&) const = default;
};

// The version of `file` (links followed), or nothing when it cannot be read
// (missing, no permission). Never throws.
std::optional<FileVersion> file_version(const std::filesystem::path& file) noexcept;

}  // namespace pdf_stamp
