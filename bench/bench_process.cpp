#include "bench_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orvane::bench {

namespace {

// GNU time, when installed (scripts/install-deps.sh installs it), runs the
// command as a child of its own small process. A child forked from this one
// would report this process's resident size at the fork as its peak (the
// kernel carries the high-water mark across exec), which hides the peak of
// any command smaller than the benchmark itself.
constexpr const char* GNU_TIME = "/usr/bin/time";

}  // namespace

ProcessResult run_measured(const std::vector<std::string>& command, bool quiet) {
  std::vector<std::string> argv = command;
  std::string report_path;
  if (access(GNU_TIME, X_OK) == 0) {
    char name[] = "/tmp/bench-time-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    report_path = name;
    argv = {GNU_TIME, "-f", "%U %S %M", "-o", report_path, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // GNU time writes its figures in the numeric locale.
    setenv("LC_NUMERIC", "C", 1);
    if (quiet) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
      }
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
  const auto end = std::chrono::steady_clock::now();

  ProcessResult result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.seconds = std::chrono::duration<double>(end - start).count();
  const auto as_seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  result.cpu_seconds = as_seconds(usage.ru_utime) + as_seconds(usage.ru_stime);
  result.peak_rss_mb = usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB on Linux
  if (!report_path.empty()) {
    // The command's own figures: user and system seconds, peak in KiB.
    std::ifstream report(report_path);
    std::string line, last;
    while (std::getline(report, line)) {
      if (!line.empty()) last = line;  // a failed command's note comes first
    }
    std::remove(report_path.c_str());
    double user = 0.0, system = 0.0, peak_kib = 0.0;
    std::istringstream fields(last);
    fields.imbue(std::locale::classic());
    if (fields >> user >> system >> peak_kib) {
      result.cpu_seconds = user + system;
      result.peak_rss_mb = peak_kib / 1024.0;
    }
  }
  return result;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace orvane::bench
