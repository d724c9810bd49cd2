#pragma once
// The window's batch: one job on many documents (run_batch) in a thread of
// its own, its changes handed to the window thread whole and in order, as
// the preview worker hands back its results: queued to the owner's event
// loop, and of a document's progress reports only the newest is kept.
//
// Thread rule: BatchRun lives on the window thread; only its worker thread
// runs run_batch, and it touches nothing but the documents' files, the run's
// copy of the job's images (taken once at its start, so a seal re-imported
// meanwhile changes nothing) and the queue.

#include <QtCore/QObject>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pdf_stamp/jobs/batch_documents.h"

namespace pdf_stamp::window_model {

class BatchRun : public QObject {
  Q_OBJECT

 public:
  BatchRun(jobs::JobFormState form, std::vector<jobs::BatchDocument> documents, bool overwrite,
           QObject* parent = nullptr);
  // Asks the batch to stop and waits for its thread.
  ~BatchRun() override;
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Starts the thread. Throws std::system_error when it cannot.
  void start();
  // The running document stops without output; the rest are cancelled.
  void cancel() { cancel_.store(true); }
  bool cancelled() const { return cancel_.load(); }
  const std::vector<jobs::BatchDocument>& documents() const { return documents_; }

 signals:
  // Each change, in order, on the window thread.
  void changed(const pdf_stamp::jobs::BatchEvent& event);
  // After the last change; the thread has ended.
  void finished();

 private:
  // Worker thread: queues `event`, replacing a progress report of the same
  // document that the window has not taken yet.
  void put(const jobs::BatchEvent& event);
  // Window thread: hands on what is queued.
  void deliver();

  jobs::JobFormState form_;
  std::vector<jobs::BatchDocument> documents_;
  bool overwrite_ = false;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::deque<jobs::BatchEvent> events_;  // guarded by mutex_
  bool done_ = false;                    // guarded by mutex_
  bool finished_ = false;                // window thread only
  std::thread thread_;
};

}  // namespace pdf_stamp::window_model
