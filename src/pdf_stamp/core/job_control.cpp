/*
 * Gives the cancellation error its message; report polls the cancel flag before passing progress
 * to any callback.
 */
#include "pdf_stamp/core/job_control.h"

namespace pdf_stamp {

StampCancelledError::StampCancelledError() : StampError("已取消生成。") {}

void JobMonitor::report(StampStage stage, int done, int total) const {
  check();
  if (control_ && control_->on_progress) control_->on_progress(StampProgress{stage, done, total});
}

}  // namespace pdf_stamp
