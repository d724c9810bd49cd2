#pragma once
// Runs a command as a child process (argument vector, no shell) and measures
// its wall time, processor time and peak resident memory.

#include <chrono>
#include <string>
#include <vector>

namespace orvane::bench {

struct ProcessResult {
  int exit_status = -1;
  double seconds = 0.0;
  double cpu_seconds = 0.0;  // user + system time of the child: steadier than wall time
  double peak_rss_mb = 0.0;
};

// Throws std::runtime_error when the child cannot be started.
ProcessResult run_measured(const std::vector<std::string>& argv, bool quiet = true);

double median(std::vector<double> values);

// Milliseconds of steady-clock time since `start`.
inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The path of the running executable (for re-running itself in a mode).
std::string self_path();

}  // namespace orvane::bench
