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

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_command.h"
#include "app/child_secrets.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/common/temp_leftovers.h"
#include "pdf_stamp/core/page_range.h"
#include "pdf_stamp/jobs/saved_job_form.h"
#include "pdf_stamp/stores/certificate_store.h"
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

// Ctrl+C, SIGTERM and SIGHUP (the terminal closed) only set the flag; the
// loop below takes it from there.
class InterruptHandlers {
 public:
  InterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) sigaction(SIGNALS[i], &action, &old_[i]);
  }
  ~InterruptHandlers() {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) sigaction(SIGNALS[i], &old_[i], nullptr);
  }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

// Every line goes out escaped: file names and job texts may hold control
// characters.
void print_line(FILE* stream, const std::string& line) {
  std::fputs((terminal_text(line) + "\n").c_str(), stream);
  std::fflush(stream);
}

// One running child: its process, the read end of its output, and what it
// has reported so far. The destructor ends and reaps a child still running,
// so no process outlives the batch on any path.
class Child {
 public:
  // `secrets`, when given, become the child's standard input.
  Child(std::size_t item, const std::vector<std::string>& arguments, const ChildSecrets* secrets) : item_(item) {
    std::optional<SecretsPipe> secrets_pipe;
    if (secrets != nullptr) secrets_pipe.emplace(*secrets);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (secrets_pipe)
      posix_spawn_file_actions_adddup2(&actions, secrets_pipe->read_end(), STDIN_FILENO);
    else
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
  std::optional<std::string> skipped;  // the output existed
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
    } else if (line.starts_with("skipped ")) {
      skipped = line.substr(8);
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

// "{what}：{reason}（{path}）" for a failure of the file system.
std::string file_problem(const std::string& what, const std::error_code& code, const fs::path& path) {
  return what + "：" + pdf_stamp::system_error_reason(code) + "（" + path_to_utf8(path) + "）";
}

// The job file's bytes, read once (it may be a FIFO), into `copy`: the
// children read the copy, so an edit during the run changes nothing.
// Throws BatchUsageError.
void take_job_file(const fs::path& job, const fs::path& copy) {
  std::error_code error;
  const fs::file_status status = fs::status(job, error);
  if (fs::is_directory(status)) throw BatchUsageError("盖章方案是一个文件夹，不是方案文件：" + path_to_utf8(job));
  if (!fs::exists(status)) throw BatchUsageError("无法读取盖章方案：文件不存在：" + path_to_utf8(job));
  std::ifstream in(job, std::ios::binary);
  if (!in) throw BatchUsageError(file_problem("无法读取盖章方案", std::error_code(errno, std::generic_category()), job));
  // One byte more than a job may have, so that the job's reader refuses it
  // as too large.
  std::string bytes(pdf_stamp::MAX_JOB_FILE_BYTES + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throw BatchUsageError(file_problem("无法读取盖章方案", std::error_code(EIO, std::generic_category()), job));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw BatchUsageError(file_problem("无法使用临时文件夹", std::error_code(ENOSPC, std::generic_category()), copy));
}

// Refuses an output folder that cannot be made or written, without making
// it: it is made when the first output is written, so a batch whose every
// file fails leaves no folder behind. Throws BatchUsageError.
void check_output_folder(const fs::path& folder) {
  std::error_code error;
  fs::path existing = fs::absolute(folder, error);
  if (error) existing = folder;
  while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  const bool wanted = existing == fs::absolute(folder, error);
  if (!fs::is_directory(existing, error)) {
    throw BatchUsageError("无法使用输出文件夹：" + std::string(wanted ? "同名的文件已经存在，它不是文件夹" : "路径中有一段不是文件夹") +
                          "（" + path_to_utf8(wanted ? folder : existing) + "）");
  }
  if (access(existing.c_str(), W_OK | X_OK) != 0)
    throw BatchUsageError(file_problem("无法使用输出文件夹", std::error_code(errno, std::generic_category()), existing));
}

// What a child's last words mean for the terminal: the batch's own wording
// where the engine's speaks of the window.
std::string batch_wording(std::string message) {
  static const std::string WINDOW_FIELD = "请在“PDF 密码”中填写打开密码";
  if (const std::size_t at = message.find(WINDOW_FIELD); at != std::string::npos)
    message.replace(at, WINDOW_FIELD.size(), "请用 --password-file 指定存有打开密码的文件");
  return message;
}

}  // namespace

int run_batch_command(const std::vector<std::string>& arguments, const fs::path& program) {
  BatchArguments parsed;
  std::vector<BatchItem> items;
  ChildSecrets secrets;
  std::optional<pdf_stamp::TemporaryFolder> run_folder;
  pdf_stamp::jobs::ImageCopies images;
  try {
    parsed = parse_batch_arguments(arguments);
    if (parsed.help) {
      std::fputs(batch_help_text().c_str(), stdout);
      return BATCH_ALL_DONE;
    }
    // Read once, here: a FIFO or /dev/stdin gives its content only once.
    if (parsed.password_file) secrets.pdf_password = read_password_file(*parsed.password_file);
    if (parsed.certificate_password_file)
      secrets.certificate_password = read_password_file(*parsed.certificate_password_file, "证书密码文件");
    // Folders a killed run left; then this run's own.
    pdf_stamp::remove_leftover_temp_folders(
        {pdf_stamp::jobs::BATCH_TEMP_FOLDER_PREFIX, pdf_stamp::jobs::JOB_TEMP_FOLDER_PREFIX});
    try {
      run_folder.emplace(pdf_stamp::jobs::BATCH_TEMP_FOLDER_PREFIX);
    } catch (const fs::filesystem_error& error) {
      throw BatchUsageError(file_problem("无法使用临时文件夹", error.code(), error.path1()));
    }
    const fs::path job_copy = run_folder->path() / "job.json";
    take_job_file(parsed.job, job_copy);
    // The job is checked once here so that a missing seal stops the batch
    // before any document: every child would fail the same way.
    pdf_stamp::jobs::SealChoice seal;
    pdf_stamp::jobs::AnchoredPlacements anchored;
    const pdf_stamp::SavedJob job = pdf_stamp::load_job_file(job_copy);
    // A mistake that does not depend on the document is told once, by its key.
    pdf_stamp::validate_saved_job(job, pdf_stamp::check_page_range_text);
    const pdf_stamp::jobs::JobFormState form = pdf_stamp::jobs::form_with_saved_job(
        {}, job, pdf_stamp::StampLibrary(), pdf_stamp::SignatureLibrary(), seal, &anchored);
    if (job.signing) {
      // The certificate and its password are checked once, before any
      // document: every child would fail the same way.
      if (!secrets.certificate_password) {
        throw BatchUsageError("盖章方案要求数字签名：请用 --certificate-password-file 给出证书密码文件。");
      }
      (void)pdf_stamp::CertificateStore().load(job.signing->certificate, *secrets.certificate_password);
    }
    fs::create_directory(run_folder->path() / "images");
    (void)pdf_stamp::jobs::take_job_images(form, run_folder->path() / "images", images);
    parsed.job = job_copy;
    if (parsed.output_dir) check_output_folder(*parsed.output_dir);
    items = collect_batch_items(parsed);
  } catch (const std::invalid_argument& error) {
    print_line(stderr, error.what());
    return BATCH_USAGE_ERROR;
  } catch (const fs::filesystem_error& error) {
    print_line(stderr, file_problem("无法使用临时文件夹", error.code(), error.path1()));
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
  std::size_t skipped = 0;
  std::size_t not_stamped = 0;
  std::size_t finished = 0;
  int pages = 0;
  const auto fail = [&](const BatchItem& item, const std::string& reason) {
    ++failed;
    ++finished;
    progress.line(stdout, "失败：" + path_to_utf8(item.input) + "：" + reason);
  };
  const auto skip = [&](const BatchItem& item, const std::string& reason) {
    ++skipped;
    ++finished;
    progress.line(stdout, "已跳过：" + path_to_utf8(item.input) + "：" + reason);
  };

  // What killed runs left beside the outputs goes before anything is written.
  std::set<fs::path> output_folders;
  for (const BatchItem& item : items) output_folders.insert(item.output.parent_path());
  for (const fs::path& folder : output_folders) pdf_stamp::remove_leftover_temp_files(folder);

  // Outputs that exist are told at once, before any document is converted.
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::error_code error;
    if (items[i].problem) {
      fail(items[i], *items[i].problem);
    } else if (!parsed.overwrite && fs::exists(fs::symlink_status(items[i].output, error))) {
      skip(items[i], "输出文件已存在：" + path_to_utf8(items[i].output.filename()) + "（加 --overwrite 可替换）");
    } else {
      waiting.push_back(i);
    }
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
      if (!secrets.empty()) child_arguments.push_back("--secrets-on-stdin");
      for (const auto& [original, copy] : images)
        child_arguments.insert(child_arguments.end(), {"--image", path_to_utf8(original), path_to_utf8(copy)});
      try {
        running.push_back(std::make_unique<Child>(index, child_arguments, secrets.empty() ? nullptr : &secrets));
      } catch (const std::system_error& error) {
        fail(item, "无法启动处理进程：" + pdf_stamp::system_error_reason(error.code()));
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
      if (status == 0 && child.pages == 0) {
        ++succeeded;
        ++not_stamped;
        ++finished;
        progress.line(stdout, "未盖章：" + path_to_utf8(item.input) + " → " + path_to_utf8(item.output) +
                                  "（文档中没有任何定位文字，已原样输出）");
      } else if (status == 0 && child.pages) {
        ++succeeded;
        ++finished;
        pages += *child.pages;
        progress.line(stdout, "完成：" + path_to_utf8(item.input) + " → " + path_to_utf8(item.output) + "（盖章 " +
                                  std::to_string(*child.pages) + " 页）");
      } else if (status == STAMP_ONE_CANCELLED) {
        // Counted as not done in the summary.
      } else if (child.skipped) {
        skip(item, *child.skipped);
      } else if (child.error) {
        fail(item, batch_wording(*child.error));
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

  const std::string counts = "成功 " + std::to_string(succeeded) + " 个" +
                             (not_stamped > 0 ? "（其中未盖章 " + std::to_string(not_stamped) + " 个）" : "") +
                             "，失败 " + std::to_string(failed) + " 个" +
                             (skipped > 0 ? "，已跳过 " + std::to_string(skipped) + " 个" : "");
  if (stopping) {
    const std::size_t not_done = items.size() - succeeded - failed - skipped;
    print_line(stdout, "批量盖章已中断：" + counts + "，未完成 " + std::to_string(not_done) +
                           " 个（未完成的文件没有写出任何内容）。");
    return BATCH_INTERRUPTED;
  }
  print_line(stdout, "批量盖章完成：共 " + std::to_string(items.size()) + " 个文件，" + counts + "，盖章 " +
                         std::to_string(pages) + " 页。");
  return failed == 0 ? BATCH_ALL_DONE : BATCH_SOME_FAILED;
}

}  // namespace orvane::app

#endif  // _WIN32
