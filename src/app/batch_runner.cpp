// The batch command's parent: starts one child per document, at most N at a
// time, shows progress, and stops cleanly on Ctrl+C.

// POSIX processes and signals; the Windows build has no batch command yet.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_command.h"
#include "pdf_stamp/core/page_range.h"
#include "pdf_stamp/jobs/saved_job_form.h"
#include "pdf_stamp/stores/job_file.h"
#include "pdf_stamp/stores/store_files.h"

extern char** environ;

namespace orvane::app {

namespace fs = std::filesystem;
using pdf_stamp::store_files::path_to_utf8;

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

// Ctrl+C and SIGTERM only set the flag; the loop below takes it from there.
class InterruptHandlers {
 public:
  InterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptHandlers() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

void print_line(FILE* stream, const std::string& line) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

// One running child: its process, the read end of its output, and what it
// has reported so far. The destructor ends and reaps a child still running,
// so no process outlives the batch on any path.
class Child {
 public:
  Child(std::size_t item, const std::vector<std::string>& arguments) : item_(item) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (error != 0) {
      close(pipe_ends[0]);
      throw std::system_error(error, std::generic_category(), "posix_spawn");
    }
    fd_ = pipe_ends[0];
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int fd() const { return fd_; }
  std::size_t item() const { return item_; }
  void stop() const { kill(pid_, SIGTERM); }

  // Reads what is there; false at the end of the output.
  bool read_available() {
    char buffer[4096];
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    if (count == 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      take_line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  // Waits for the child to end (its output has ended); the exit status, or
  // 128 + the signal that ended it.
  int wait_exit() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (!pending_.empty()) take_line(pending_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::optional<int> pages;
  std::optional<std::string> error;
  std::optional<std::string> signatures;  // "本文件有 1 个数字签名：…"
  std::string other_output;  // anything else the child printed
  int stage_done = 0;
  int stage_total = 0;

 private:
  void take_line(const std::string& line) {
    if (line.starts_with("done ")) {
      pages = std::atoi(line.c_str() + 5);
    } else if (line.starts_with("error ")) {
      error = line.substr(6);
    } else if (line.starts_with("signatures ")) {
      signatures = line.substr(11);
    } else if (line.starts_with("progress ")) {
      int done = 0;
      int total = 0;
      char stage[32] = {};
      if (std::sscanf(line.c_str() + 9, "%31s %d %d", stage, &done, &total) == 3 && std::strcmp(stage, "stamping") == 0) {
        stage_done = done;
        stage_total = total;
      }
    } else if (other_output.size() < 2000) {
      other_output += line + " ";
    }
  }

  std::size_t item_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

// What the user sees: a redrawn bar on a terminal, plain lines otherwise.
class Progress {
 public:
  explicit Progress(std::size_t files) : files_(files), bar_(isatty(STDERR_FILENO) == 1) {}

  void line(FILE* stream, const std::string& text) {
    clear();
    print_line(stream, text);
  }

  void draw(std::size_t finished, int pages, int running_pages_done, int running_pages_total) {
    if (!bar_) return;
    constexpr int WIDTH = 30;
    const int filled = files_ == 0 ? WIDTH : static_cast<int>(WIDTH * finished / files_);
    std::string text = "\r[";
    for (int i = 0; i < WIDTH; ++i) text += i < filled ? "#" : "-";
    text += "] " + std::to_string(finished) + "/" + std::to_string(files_) + " 个文件，已盖章 " +
            std::to_string(pages) + " 页";
    if (running_pages_total > 0)
      text += "（处理中 " + std::to_string(running_pages_done) + "/" + std::to_string(running_pages_total) + " 页）";
    text += "\033[K";
    if (drawn_ && text == last_) return;
    last_ = text;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  void clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  std::size_t files_;
  bool bar_;
  bool drawn_ = false;
  std::string last_;
};

fs::path program_path(const fs::path& fallback) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fallback : self;
}

}  // namespace

int run_batch_command(const std::vector<std::string>& arguments, const fs::path& program) {
  BatchArguments parsed;
  std::vector<BatchItem> items;
  try {
    parsed = parse_batch_arguments(arguments);
    if (parsed.help) {
      std::fputs(batch_help_text().c_str(), stdout);
      return BATCH_ALL_DONE;
    }
    if (parsed.password_file) (void)read_password_file(*parsed.password_file);
    // The job is checked once here so that a missing seal stops the batch
    // before any document: every child would fail the same way.
    pdf_stamp::jobs::SealChoice seal;
    pdf_stamp::jobs::AnchoredPlacements anchored;
    const pdf_stamp::SavedJob job = pdf_stamp::load_job_file(parsed.job);
    // A mistake that does not depend on the document is told once, by its key.
    pdf_stamp::validate_saved_job(job, pdf_stamp::check_page_range_text);
    (void)pdf_stamp::jobs::form_with_saved_job({}, job, pdf_stamp::StampLibrary(), pdf_stamp::SignatureLibrary(),
                                              seal, &anchored);
    if (parsed.output_dir) fs::create_directories(*parsed.output_dir);
    items = collect_batch_items(parsed);
  } catch (const std::invalid_argument& error) {
    print_line(stderr, error.what());
    return BATCH_USAGE_ERROR;
  } catch (const fs::filesystem_error& error) {
    print_line(stderr, "无法创建输出文件夹：" + path_to_utf8(error.path1()) + "（" + error.code().message() + "）");
    return BATCH_USAGE_ERROR;
  }
  if (items.empty()) {
    print_line(stderr, "没有找到可以盖章的文件。");
    return BATCH_USAGE_ERROR;
  }

  const InterruptHandlers handlers;
  const fs::path self = program_path(program);
  const std::size_t slots = static_cast<std::size_t>(
      parsed.jobs.value_or(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))));
  Progress progress(items.size());
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  std::size_t finished = 0;
  int pages = 0;
  const auto fail = [&](const BatchItem& item, const std::string& reason) {
    ++failed;
    ++finished;
    progress.line(stdout, "失败：" + path_to_utf8(item.input) + "：" + reason);
  };

  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].problem)
      fail(items[i], *items[i].problem);
    else
      waiting.push_back(i);
  }

  std::vector<std::unique_ptr<Child>> running;
  bool stopping = false;
  while (!waiting.empty() || !running.empty()) {
    if (interrupted.load() && !stopping) {
      stopping = true;
      waiting.clear();
      for (const auto& child : running) child->stop();
    }
    while (!stopping && running.size() < slots && !waiting.empty()) {
      const std::size_t index = waiting.front();
      waiting.pop_front();
      const BatchItem& item = items[index];
      std::vector<std::string> child_arguments = {path_to_utf8(self), std::string(STAMP_ONE_COMMAND),
                                                  "--job",           path_to_utf8(parsed.job),
                                                  "--input",         path_to_utf8(item.input),
                                                  "--output",        path_to_utf8(item.output)};
      if (parsed.overwrite) child_arguments.push_back("--overwrite");
      if (parsed.break_signatures) child_arguments.push_back("--break-signatures");
      if (parsed.password_file) {
        child_arguments.push_back("--password-file");
        child_arguments.push_back(path_to_utf8(*parsed.password_file));
      }
      try {
        running.push_back(std::make_unique<Child>(index, child_arguments));
      } catch (const std::system_error& error) {
        fail(item, std::string("无法启动处理进程：") + error.what());
      }
    }
    if (running.empty()) continue;

    std::vector<pollfd> fds;
    for (const auto& child : running) fds.push_back(pollfd{child->fd(), POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), 100);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = running.size(); i-- > 0;) {
      if (ready <= 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Child& child = *running[i];
      if (child.read_available()) continue;
      const int status = child.wait_exit();
      const BatchItem& item = items[child.item()];
      if (child.signatures) progress.line(stdout, path_to_utf8(item.input) + "：" + *child.signatures);
      if (status == 0 && child.pages) {
        ++succeeded;
        ++finished;
        pages += *child.pages;
        progress.line(stdout, "完成：" + path_to_utf8(item.input) + " → " + path_to_utf8(item.output) + "（盖章 " +
                                  std::to_string(*child.pages) + " 页）");
      } else if (status == STAMP_ONE_CANCELLED) {
        // Counted as not done in the summary.
      } else if (child.error) {
        fail(item, *child.error);
      } else {
        fail(item, "处理失败：处理进程意外退出（状态 " + std::to_string(status) + "）" +
                       (child.other_output.empty() ? "" : "：" + child.other_output));
      }
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
    int running_done = 0;
    int running_total = 0;
    for (const auto& child : running) {
      running_done += child->stage_done;
      running_total += child->stage_total;
    }
    progress.draw(finished, pages, running_done, running_total);
  }
  progress.clear();

  if (stopping) {
    const std::size_t not_done = items.size() - succeeded - failed;
    print_line(stdout, "批量盖章已中断：成功 " + std::to_string(succeeded) + " 个，失败 " + std::to_string(failed) +
                           " 个，未完成 " + std::to_string(not_done) + " 个（未完成的文件没有写出任何内容）。");
    return BATCH_INTERRUPTED;
  }
  print_line(stdout, "批量盖章完成：共 " + std::to_string(items.size()) + " 个文件，成功 " + std::to_string(succeeded) +
                         " 个，失败 " + std::to_string(failed) + " 个，盖章 " + std::to_string(pages) + " 页。");
  return failed == 0 ? BATCH_ALL_DONE : BATCH_SOME_FAILED;
}

}  // namespace orvane::app

#endif  // _WIN32
