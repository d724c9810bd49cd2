#pragma once
// The small window of the window's batch (window_model/batch_run.h): every
// document with its state and, on failure, why. Lives on the window thread.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

#include "pdf_stamp/jobs/batch_documents.h"
#include "pdf_stamp/window_model/batch_run.h"
#include "pdf_stamp/gui/layers.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace pdf_stamp::gui {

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
