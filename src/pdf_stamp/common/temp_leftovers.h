#pragma once
// What a killed run leaves behind, told apart from what a running one still
// writes. Every temporary file (temp_file.h) and folder (temp_dir.h) of this
// program carries its owner in its name: "<prefix><machine>-<pid>-<random>",
// where <machine> is six hexadecimal digits of a digest of the computer's
// name and <pid> the process id in decimal. A name whose machine is this one
// and whose process no longer runs is a leftover: a run that ended normally
// removed its own, so only a killed one (SIGKILL, a crash, a power cut) leaves
// them. A name from another computer (a shared network folder) is never
// touched, since its process cannot be looked up from here.
//
// Plain functions over the file system; nothing keeps state. They throw
// nothing: a leftover that cannot go now goes at a later start.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_stamp {

// The hidden prefix of temporary files written beside a target.
inline constexpr std::string_view TEMP_FILE_PREFIX = ".orvane-";

// "<machine>-<pid>-": what a temporary name of this process carries after its
// prefix.
std::string temp_owner_tag();

// The owner a temporary name carries after `prefix`, or nothing for a name
// that is not of that form.
struct TempOwner {
  std::string machine;  // six hexadecimal digits
  long long pid = 0;
  bool operator==(const TempOwner&) const = default;
};
std::optional<TempOwner> temp_owner_of(std::string_view name, std::string_view prefix);

// Whether a name with owner `owner` was left by a process of this computer
// that no longer runs (never this process itself).
bool is_left_over(const TempOwner& owner);

// Removes from `folder` the regular files named TEMP_FILE_PREFIX + owner tag
// whose owner is left over (is_left_over). Returns how many went.
std::size_t remove_leftover_temp_files(const std::filesystem::path& folder) noexcept;

// Removes from the system's temporary folder (TemporaryFolder's base) the
// folders named `prefix` + owner tag, for each of `prefixes`, whose owner is
// left over, with everything in them. Returns how many went.
std::size_t remove_leftover_temp_folders(const std::vector<std::string_view>& prefixes) noexcept;

}  // namespace pdf_stamp
