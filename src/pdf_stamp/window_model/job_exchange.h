#pragma once
// What the window's threads hand each other: which input the preview showed,
// a background job's result and progress, and the queue results travel in.
// Plain types, no widgets.
//
// Thread rule: JobProgress and ResultQueue are safe between threads; the
// other types are values, copied across.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "pdf_stamp/common/file_version.h"
#include "pdf_stamp/core/job_control.h"

namespace pdf_stamp::window_model {

// What a conversion was made from: absolute path (links resolved) as UTF-8
// text and the file's version.
struct ConversionIdentity {
  std::string path;
  FileVersion version;
  bool operator==(const ConversionIdentity&) const = default;
};

// What the preview showed: the same, and the password (empty for an input
// that is not a PDF).
struct InputIdentity {
  std::string path;
  FileVersion version;
  std::string password;
  bool operator==(const InputIdentity&) const = default;

  ConversionIdentity conversion() const { return {path, version}; }
};

// The identity of `file` with its links resolved. Throws
// std::filesystem::filesystem_error when the file cannot be read.
InputIdentity input_identity(const std::filesystem::path& file, const std::string& password);

// The outcome of one background job, handed from the worker to the window.
struct JobResult {
  bool succeeded = false;
  bool cancelled = false;  // the user stopped it; nothing was written
  int page_count = 0;  // pages that received a stamp or signature
  std::filesystem::path output;
  std::string message;
  int output_page_count = 0;  // pages of the output; 0 when unknown
};

// What a running job shares with the window besides its result: the
// window's cancel request and the job's latest progress.
class JobProgress {
 public:
  std::atomic<bool> cancel{false};
  void put(const StampProgress& progress) {
    const std::lock_guard lock(mutex_);
    latest_ = progress;
  }
  std::optional<StampProgress> latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<StampProgress> latest_;
};

// "正在扁平化 812 / 2415 页": the stage and the pages done of its pages.
std::string progress_text(const StampProgress& progress);

// A first-in first-out queue safe between threads.
template <typename T>
class ResultQueue {
 public:
  void put(T item) {
    const std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::optional<T> try_get() {
    const std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace pdf_stamp::window_model
