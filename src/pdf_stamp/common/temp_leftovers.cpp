/*
 * Reads and writes the owner tag that temporary names carry, and sweeps away what a dead process
 * of this computer left behind. temp_owner_tag builds "<machine>-<pid>-" from a hash of the host
 * name and the process id, and temp_owner_of parses that tag back out of a name after a given
 * prefix. is_left_over accepts an owner only when its machine digits are this computer's, its pid
 * is not this process and the system reports no such process. The two sweepers walk a folder, keep
 * entries whose names parse and are left over, remove them, count the successes and swallow every
 * error.
 */
#include "pdf_stamp/common/temp_leftovers.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace pdf_stamp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MACHINE_DIGITS = 6;

std::string computer_name() {
#ifdef _WIN32
  const char* name = std::getenv("COMPUTERNAME");
  return name != nullptr ? name : "";
#else
  char name[256] = {};
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
  // gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
}

// Six hexadecimal digits of the computer's name (FNV-1a): enough to tell the
// few computers that share a folder apart.
std::string machine_digits() {
  std::uint32_t hash = 2166136261u;
  for (const char c : computer_name()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string digits;
  // The lowest six nibbles are taken, lowest first: a hash of 0x12abcdef gives "fedcba", and the
  // top two digits are unused.
  for (std::size_t i = 0; i < MACHINE_DIGITS; ++i) digits += HEX[(hash >> (4 * i)) & 0xfu];
  return digits;
}

long long own_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

bool process_runs(long long pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A failed open counts as running unless the id names no process at all; access denied, for
  // example, means some other user's process holds the id.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  if (pid <= 0 || pid > 0x7fffffffLL) return true;  // not a process id: leave it alone
  // Signal 0 sends nothing; it only checks that the process exists and may be signalled.
  if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;  // EPERM: another user's process runs under that id
#endif
}

// The system's temporary folder as TemporaryFolder uses it, or nothing.
std::optional<fs::path> temporary_base() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return std::nullopt;
  return base;
}

}  // namespace

std::string temp_owner_tag() {
  // The machine digits are computed once per process; the pid is read on every call.
  static const std::string machine = machine_digits();
  return machine + "-" + std::to_string(own_pid()) + "-";
}

std::optional<TempOwner> temp_owner_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  // The rest must hold the six machine digits, a dash and at least one more character:
  // "a1b2c3-4711-xyz" passes this check.
  if (rest.size() < MACHINE_DIGITS + 2 || rest[MACHINE_DIGITS] != '-') return std::nullopt;
  TempOwner owner;
  owner.machine = std::string(rest.substr(0, MACHINE_DIGITS));
  for (const char c : owner.machine)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  rest.remove_prefix(MACHINE_DIGITS + 1);
  // The digits must be followed by a dash: "a1b2c3-4711-xyz" gives pid 4711, while "a1b2c3-4711"
  // (digits to the end), a zero pid and an overflowing number are all rejected.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), owner.pid);
  if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-' ||
      owner.pid <= 0)
    return std::nullopt;
  return owner;
}

bool is_left_over(const TempOwner& owner) {
  static const std::string machine = machine_digits();
  // The machine is compared first, so a name from another computer never reaches process_runs; a
  // name of this very process is never a leftover.
  return owner.machine == machine && owner.pid != own_pid() && !process_runs(owner.pid);
}

std::size_t remove_leftover_temp_files(const fs::path& folder) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code error;
    // Iteration ends quietly at the first error in opening or advancing the folder.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      const std::optional<TempOwner> owner = temp_owner_of(path.filename().string(), TEMP_FILE_PREFIX);
      std::error_code status_error;
      // A status error makes is_regular_file false, so an entry that cannot be examined, like a
      // symlink, is skipped.
      if (!owner || !is_left_over(*owner) || !it->is_regular_file(status_error) || it->is_symlink(status_error))
        continue;
      std::error_code remove_error;
      if (fs::remove(path, remove_error)) ++removed;
    }
  } catch (...) {
    // Only a name that cannot be converted or no memory: the rest waits.
  }
  return removed;
}

std::size_t remove_leftover_temp_folders(const std::vector<std::string_view>& prefixes) noexcept {
  std::size_t removed = 0;
  try {
    const std::optional<fs::path> base = temporary_base();
    if (!base) return 0;
    std::error_code error;
    for (fs::directory_iterator it(*base, error), end; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      std::error_code status_error;
      // Only real folders are considered; a status error counts as not a folder.
      if (it->is_symlink(status_error) || !it->is_directory(status_error)) continue;
      for (const std::string_view prefix : prefixes) {
        const std::optional<TempOwner> owner = temp_owner_of(name, prefix);
        if (!owner || !is_left_over(*owner)) continue;
        std::error_code remove_error;
        // A folder counts only when something was removed and no error was reported; the break
        // means the first matching prefix decides, so no folder is tried twice.
        if (fs::remove_all(path, remove_error) > 0 && !remove_error) ++removed;
        break;
      }
    }
  } catch (...) {
    // As above.
  }
  return removed;
}

}  // namespace pdf_stamp
