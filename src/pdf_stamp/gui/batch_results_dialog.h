#pragma once
// The window's batch: one job on many documents in a thread of its own
// (run_batch), its changes handed to the window thread whole, and the small
// window that lists every document with its state and, on failure, why.
//
// Thread rule: BatchRun and BatchResultsDialog live on the window thread;
// only the worker thread inside BatchRun runs run_batch, and it touches
// nothing but the documents' files and a queue.

#include <QtCore/QObject>
#include <QtWidgets/QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pdf_stamp/jobs/batch_documents.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace pdf_stamp::gui {

class BatchRun : public QObject {
  Q_OBJECT

 public:
  BatchRun(JobFormState form, std::vector<BatchDocument> documents, bool overwrite, QObject* parent = nullptr);
  // Asks the batch to stop and waits for its thread.
  ~BatchRun() override;
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Starts the thread. Throws std::system_error when it cannot.
  void start();
  // The running document stops without output; the rest are cancelled.
  void cancel() { cancel_.store(true); }
  bool cancelled() const { return cancel_.load(); }
  const std::vector<BatchDocument>& documents() const { return documents_; }

 signals:
  // Each change, in order, on the window thread.
  void changed(const pdf_stamp::gui::BatchEvent& event);
  // After the last change; the thread has ended.
  void finished();

 private:
  void poll();

  JobFormState form_;
  std::vector<BatchDocument> documents_;
  bool overwrite_ = false;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::deque<BatchEvent> events_;  // guarded by mutex_
  QTimer* timer_ = nullptr;
  std::thread thread_;
};

// "批量盖章 - Orvane": the documents (file, state, reason), the progress of
// the running one, "停止" while it runs and "关闭" afterwards.
class BatchResultsDialog : public QWidget {
  Q_OBJECT

 public:
  BatchResultsDialog(QWidget* owner, const std::vector<BatchDocument>& documents, std::function<void()> stop);

  void show_event(const BatchEvent& event);
  // The end: `summary` in the progress line, "停止" off, "关闭" on.
  void show_finished(const std::string& summary);

  QTreeWidget* tree() const { return tree_; }

 private:
  QLabel* progress_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* close_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace pdf_stamp::gui
