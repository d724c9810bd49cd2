/*
 * Reads a file's modification time and size without throwing, giving nothing if either read fails.
 */
#include "pdf_stamp/common/file_version.h"

#include <chrono>
#include <system_error>

namespace pdf_stamp {

std::optional<FileVersion> file_version(const std::filesystem::path& file) noexcept {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  // The time becomes a count of nanoseconds, so two readings compare as plain integers.
  return FileVersion{
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count(), size};
}

}  // namespace pdf_stamp
