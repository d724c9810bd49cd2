#include "pdf_stamp/window_model/batch_run.h"

#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp::window_model {

using jobs::BatchEvent;
using jobs::BatchState;

BatchRun::BatchRun(jobs::JobFormState form, std::vector<jobs::BatchDocument> documents, bool overwrite,
                   QObject* parent)
    : QObject(parent), form_(std::move(form)), documents_(std::move(documents)), overwrite_(overwrite) {}

BatchRun::~BatchRun() {
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
}

void BatchRun::start() {
  thread_ = std::thread([this] {
    try {
      jobs::run_batch(form_, documents_, overwrite_, cancel_, [this](const BatchEvent& event) { put(event); });
    } catch (...) {
      // run_batch reports every failure itself; only a full queue could
      // throw here, and the window then sees the batch end.
    }
    // The thread ends here: what libvips kept for it goes with it.
    release_vips_thread_state();
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    QMetaObject::invokeMethod(this, &BatchRun::deliver, Qt::QueuedConnection);
  });
}

void BatchRun::put(const BatchEvent& event) {
  {
    const std::lock_guard lock(mutex_);
    const auto is_progress = [](const BatchEvent& queued) {
      return queued.state == BatchState::Running && queued.progress.has_value();
    };
    if (is_progress(event) && !events_.empty() && is_progress(events_.back()) &&
        events_.back().index == event.index) {
      events_.back() = event;  // the window shows only the newest anyway
      return;                  // a delivery is already on its way
    }
    events_.push_back(event);
  }
  QMetaObject::invokeMethod(this, &BatchRun::deliver, Qt::QueuedConnection);
}

void BatchRun::deliver() {
  if (finished_) return;
  std::deque<BatchEvent> events;
  bool done = false;
  {
    const std::lock_guard lock(mutex_);
    events.swap(events_);
    done = done_;
  }
  for (const BatchEvent& event : events) emit changed(event);
  if (!done) return;
  finished_ = true;
  if (thread_.joinable()) thread_.join();
  emit finished();
}

}  // namespace pdf_stamp::window_model
