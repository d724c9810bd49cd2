#pragma once
// One background thread for the preview's slow work: converting an input,
// opening a PDF, finding its trailing blank pages. One task runs at a time,
// and the newest task wins: submitting drops a pending task and asks the
// running one to stop (its cancel flag) and discards its result. A task's
// result reaches the owner's thread whole, as a completion that runs there
// only if no newer task was submitted (or cancel() called) in between.
//
// Thread rule: submit, cancel, shut_down, busy and label are called on the
// thread that owns this object (the window thread). Tasks run on the worker
// thread and touch nothing of the window; what they return runs back on the
// owner's thread through its event loop.

#include <QtCore/QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pdf_stamp::window_model {

class PreviewWorker : public QObject {
  Q_OBJECT

 public:
  // Runs on the owner's thread with the task's whole result.
  using Completion = std::function<void()>;
  // Runs on the worker thread. Should stop early (by throwing or returning)
  // once `cancelled` is true; what it returns is then discarded anyway.
  using Task = std::function<Completion(const std::atomic<bool>& cancelled)>;
  // Runs on the owner's thread when the task threw: the exception's message.
  using Failure = std::function<void(const std::string& message)>;

  explicit PreviewWorker(QObject* parent = nullptr);
  // Cancels and waits for the running task.
  ~PreviewWorker() override;
  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  // Supersedes every earlier task. `label` says what the task does (the busy
  // text the window shows while it runs).
  void submit(std::string label, Task task, Failure failure);
  // Supersedes every earlier task without a new one: nothing more arrives.
  void cancel();
  // Cancels, then waits until the running task has returned. Afterwards
  // submit does nothing. Called before anything a task writes is removed.
  void shut_down();

  // True from submit until its result has been delivered (or superseded by
  // cancel): the window is waiting for the worker.
  bool busy() const { return waiting_; }
  const std::string& label() const { return label_; }

 signals:
  // After a completion or failure ran on the owner's thread.
  void delivered();

 private:
  struct Job {
    std::uint64_t generation = 0;
    Task task;
    Failure failure;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  void loop();
  void deliver(std::uint64_t generation, Completion completion);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> pending_;                         // guarded by mutex_
  std::shared_ptr<std::atomic<bool>> running_cancel_;  // guarded by mutex_
  bool stopping_ = false;                              // guarded by mutex_

  // Owner's thread only.
  std::uint64_t generation_ = 0;
  bool waiting_ = false;
  bool shut_down_ = false;
  std::string label_;

  std::thread thread_;  // last: started after everything it reads exists
};

}  // namespace pdf_stamp::window_model
