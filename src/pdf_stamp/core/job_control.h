#pragma once
// Progress and cancellation of one stamping job. The caller owns the flag and
// the callback; the engine keeps neither beyond the call.

#include <atomic>
#include <functional>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

// The stages of a job, in the order a job runs them. Reading covers opening
// the input, trailing-blank detection and checking the pages that get
// overlays; Writing is the stamped document's write; Flattening and
// Protecting follow only when the job asks for them.
enum class StampStage { Reading, Stamping, Writing, Flattening, Protecting };

// `done` of `total` pages of one stage (0 <= done <= total).
struct StampProgress {
  StampStage stage = StampStage::Reading;
  int done = 0;
  int total = 0;
  bool operator==(const StampProgress&) const = default;
};

// Called on the job's thread, at most about once a page; must be cheap and
// must not throw.
using StampProgressCallback = std::function<void(const StampProgress&)>;

struct StampControl {
  StampProgressCallback on_progress;          // may be empty
  const std::atomic<bool>* cancel = nullptr;  // may be null; set to true to cancel
};

// The job saw its cancel flag. what() is "已取消生成。".
class StampCancelledError : public StampError {
 public:
  StampCancelledError();
};

// The engine's side of a StampControl for one call: stages report through it
// and poll it. A default-constructed monitor reports nothing and never
// cancels. Used by one thread at a time; it does not own the control.
class JobMonitor {
 public:
  JobMonitor() = default;
  explicit JobMonitor(const StampControl& control) : control_(&control) {}

  // Throws StampCancelledError once the cancel flag is set.
  void check() const {
    if (control_ && control_->cancel && control_->cancel->load(std::memory_order_relaxed)) {
      throw StampCancelledError();
    }
  }

  // Checks for cancellation, then reports `done` of `total` pages.
  void report(StampStage stage, int done, int total) const;

  const std::atomic<bool>* cancel_flag() const { return control_ ? control_->cancel : nullptr; }

 private:
  const StampControl* control_ = nullptr;
};

}  // namespace pdf_stamp
