/*
 * Runs the preview's slow tasks one at a time on a single background thread, and the newest
 * submission wins. On the owner's thread, submit and cancel raise generation_ and, under mutex_,
 * set the running job's shared cancel flag and replace or drop pending_. loop takes pending_ under
 * the same mutex and publishes its flag as running_cancel_. It then runs the task outside the lock
 * and turns any exception into a completion that calls the failure callback. deliver queues that
 * completion back to the owner's thread, where it runs only while generation_ still equals the
 * job's number.
 */
#include "pdf_stamp/window_model/preview_worker.h"

#include <QtCore/QMetaObject>

#include <exception>
#include <utility>

namespace pdf_stamp::window_model {

PreviewWorker::PreviewWorker(QObject* parent) : QObject(parent) {
  // Started in the body, so every member the loop reads is already built when the thread first
  // takes mutex_.
  thread_ = std::thread([this] { loop(); });
}

PreviewWorker::~PreviewWorker() { shut_down(); }

void PreviewWorker::submit(std::string label, Task task, Failure failure) {
  if (shut_down_) return;
  // The new number makes any completion already queued for an earlier job fail the generation
  // check in deliver, even if its flag was never raised.
  ++generation_;
  waiting_ = true;
  label_ = std::move(label);
  {
    const std::lock_guard lock(mutex_);
    // Raising the running job's flag asks its task to stop and makes loop drop its result. A job
    // still waiting in pending_ is simply overwritten below and never runs.
    if (running_cancel_) *running_cancel_ = true;
    // Each job gets its own flag, so superseding this job later never touches the flag of one that
    // already finished.
    pending_ = Job{generation_, std::move(task), std::move(failure),
                   std::make_shared<std::atomic<bool>>(false)};
  }
  // Notified after the lock is released, so the woken loop does not block on mutex_ at once.
  wake_.notify_one();
}

void PreviewWorker::cancel() {
  // Raising generation_ here also voids a completion that is already queued on the event loop but
  // has not run yet.
  ++generation_;
  waiting_ = false;
  label_.clear();
  const std::lock_guard lock(mutex_);
  if (running_cancel_) *running_cancel_ = true;
  pending_.reset();
}

void PreviewWorker::shut_down() {
  // Cancelling first raises the running task's flag, so a task that checks it returns early and
  // the join below waits less.
  cancel();
  shut_down_ = true;
  {
    const std::lock_guard lock(mutex_);
    // Set under mutex_ so the loop cannot test its wait predicate, miss the change and then sleep
    // for ever.
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PreviewWorker::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wake-ups; stopping_ is checked first, so a job still
      // pending at shutdown never starts.
      wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      job = std::move(*pending_);
      pending_.reset();
      // Published under mutex_ so that submit or cancel can raise this job's flag while its task
      // runs.
      running_cancel_ = job.cancelled;
    }
    Completion completion;
    try {
      // The task runs without the lock, so submit and cancel on the owner's thread never wait for
      // it.
      completion = job.task(*job.cancelled);
    } catch (const std::exception& error) {
      // The message is copied into the lambda now, because the exception object ends with this
      // catch block.
      completion = [failure = job.failure, message = std::string(error.what())] { failure(message); };
    } catch (...) {
      completion = [failure = job.failure] { failure("未知错误。"); };
    }
    {
      const std::lock_guard lock(mutex_);
      // Cleared before delivering, so a later submit no longer writes to the flag of a task that
      // has already returned.
      running_cancel_.reset();
    }
    // A superseded result is not even posted.
    if (!job.cancelled->load() && completion) deliver(job.generation, std::move(completion));
  }
}

void PreviewWorker::deliver(std::uint64_t generation, Completion completion) {
  // Queued to this object: if it is gone by then, Qt drops the call.
  QMetaObject::invokeMethod(
      this,
      [this, generation, completion = std::move(completion)] {
        // Example: a job numbered 3 whose completion is already queued when submit raises
        // generation_ to 4 returns here without running or emitting delivered.
        if (generation != generation_) return;  // superseded while queued
        waiting_ = false;
        label_.clear();
        completion();
        emit delivered();
      },
      Qt::QueuedConnection);
}

}  // namespace pdf_stamp::window_model
