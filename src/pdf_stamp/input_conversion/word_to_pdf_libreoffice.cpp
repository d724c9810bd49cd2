// Word documents on systems without Microsoft Word: LibreOffice headless.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/word_converter.h"

extern char** environ;

namespace pdf_stamp::word {
namespace {

const char* const CONVERSION_FAILED =
    "无法转换 Word 文件。请确认本机已安装 LibreOffice，且文件未损坏或受密码保护。";
const char* const NO_USABLE_PDF = "LibreOffice 未生成可用的 PDF。";

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A started child that leads its own process group. Until it is reaped the
// group id cannot be reused, so ending the group is always safe; whatever
// happens, nothing of the group outlives this object.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid) {}
  ~ChildGroup() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    reap();
  }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // True once the leader has exited; it stays unreaped until finish().
  bool leader_exited() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno != EINTR;
    return info.si_pid == pid_;
  }

  // Ends whatever remains of the group and returns the leader's wait status.
  int finish() {
    ::kill(-pid_, SIGKILL);
    return reap();
  }

 private:
  // A leader that cannot be waited for counts as failed (-1 is no exit status).
  int reap() {
    int status = 0;
    pid_t result = 0;
    while ((result = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return result == pid_ ? status : -1;
  }

  pid_t pid_;
  bool reaped_ = false;
};

// posix_spawn's settings, released on every path.
struct SpawnSettings {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// LibreOffice takes its profile location as a file URL.
std::string file_url(const std::filesystem::path& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += HEX[c >> 4];
      url += HEX[c & 0x0F];
    }
  }
  return url;
}

pid_t spawn_libreoffice(const std::filesystem::path& soffice, const std::vector<std::string>& arguments,
                        const std::filesystem::path& child_temp, const std::filesystem::path& error_log) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(soffice.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // LibreOffice drops its own scratch files in TMPDIR; keep them inside the
  // work folder so they go with it.
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "TMPDIR=", 7) != 0) environment.emplace_back(*entry);
  environment.push_back("TMPDIR=" + child_temp.string());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnSettings settings;
  posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&settings.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&settings.actions, STDERR_FILENO, error_log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&settings.attributes, &no_signals);
  posix_spawnattr_setpgroup(&settings.attributes, 0);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  if (posix_spawn(&pid, soffice.c_str(), &settings.actions, &settings.attributes, argv.data(), envp.data()) != 0)
    throw InputConversionError(CONVERSION_FAILED);
  return pid;
}

// LibreOffice exits with status 0 even when it could not load the document;
// it says so only on standard error ("Error: source file could not be loaded").
bool reported_error(const std::filesystem::path& error_log) {
  std::ifstream in(error_log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("Error:") != std::string::npos;
}

constexpr const char* WORD_97_FILTER = "MS Word 97";
constexpr const char* WORD_2007_FILTER = "MS Word 2007 XML";

// Without a named import filter LibreOffice opens any unreadable file as
// plain text and "converts" it to pages of garbage; with a Word filter, a
// damaged document fails to load instead. The filter of the suffix comes
// first; the other Word filter second, as a ".docx" saved under ".doc" (and
// the reverse) is common.
std::vector<std::string> import_filters(const std::filesystem::path& source) {
  std::string suffix = source.extension().string();
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (suffix == ".doc") return {WORD_97_FILTER, WORD_2007_FILTER};
  return {WORD_2007_FILTER, WORD_97_FILTER};
}

}  // namespace

std::optional<std::filesystem::path> find_libreoffice() {
  const char* path_variable = std::getenv("PATH");
  const std::string search_path = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
  for (const char* name : {"soffice", "libreoffice"}) {
    std::size_t start = 0;
    while (start <= search_path.size()) {
      std::size_t end = search_path.find(':', start);
      if (end == std::string::npos) end = search_path.size();
      const std::string folder = search_path.substr(start, end - start);
      // An empty entry would mean the current folder; never run a program from there.
      if (!folder.empty()) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (is_executable_file(candidate)) return candidate;
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

void convert_with_libreoffice(const std::filesystem::path& soffice, const std::filesystem::path& source,
                              const std::filesystem::path& output, std::chrono::milliseconds time_limit,
                              const std::atomic<bool>* cancel) {
  const TemporaryFolder work("orvane-word-");
  const std::filesystem::path profile = work.path() / "profile";
  const std::filesystem::path produced_folder = work.path() / "out";
  const std::filesystem::path child_temp = work.path() / "tmp";
  for (const auto& folder : {profile, produced_folder, child_temp}) std::filesystem::create_directory(folder);

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool converted = false;
  for (const std::string& filter : import_filters(source)) {
    // A failed attempt may leave a partial file behind.
    for (const auto& entry : std::filesystem::directory_iterator(produced_folder))
      std::filesystem::remove_all(entry.path());
    const std::vector<std::string> arguments{
        "-env:UserInstallation=" + file_url(profile),
        "--headless",
        "--norestore",
        "--infilter=" + filter,
        "--convert-to",
        "pdf",
        "--outdir",
        produced_folder.string(),
        source.string(),
    };
    const std::filesystem::path error_log = work.path() / "stderr.txt";
    ChildGroup child(spawn_libreoffice(soffice, arguments, child_temp, error_log));

    // One time limit for all attempts together.
    while (!child.leader_exited()) {
      // Leaving the scope ends the whole group.
      if (std::chrono::steady_clock::now() >= deadline) throw InputConversionError(CONVERSION_FAILED);
      if (cancel != nullptr && cancel->load()) throw ConversionCancelledError();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int status = child.finish();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !reported_error(error_log)) {
      converted = true;
      break;
    }
  }
  if (!converted) throw InputConversionError(CONVERSION_FAILED);

  std::filesystem::path produced = produced_folder / source.filename();
  produced.replace_extension(".pdf");
  std::error_code error;
  const auto size = std::filesystem::file_size(produced, error);
  if (error || size == 0) throw InputConversionError(NO_USABLE_PDF);

  std::filesystem::rename(produced, output, error);
  if (error == std::errc::cross_device_link) {
    std::filesystem::copy_file(produced, output, std::filesystem::copy_options::overwrite_existing);
  } else if (error) {
    throw std::filesystem::filesystem_error("cannot move the converted PDF", produced, output, error);
  }
}

}  // namespace pdf_stamp::word

#endif  // _WIN32
