/*
 * Shows a batch run in its own window. The constructor lists each document as a waiting row.
 * show_event rewrites one row, chosen by the event's index, as events arrive. show_finished ends
 * the run by turning 停止 off and 关闭 on. Pressing 停止 calls the caller's stop callback, and the
 * window deletes itself when closed.
 */
#include "pdf_stamp/gui/batch_results_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace {

// Reads the bytes as UTF-8 with an explicit length, so an embedded NUL does not cut the text
// short.
QString q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

}  // namespace

BatchResultsDialog::BatchResultsDialog(QWidget* owner, const std::vector<BatchDocument>& documents,
                                       std::function<void()> stop)
    : QWidget(owner, Qt::Dialog), count_(documents.size()) {
  setObjectName("batch_results_window");
  setWindowTitle("批量盖章 - Orvane");
  setAttribute(Qt::WA_DeleteOnClose);
  resize(720, 360);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  progress_ = new QLabel(QString("共 %1 个文件，准备开始……").arg(documents.size()), this);
  progress_->setObjectName("batch_progress_label");
  layout->addWidget(progress_);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("batch_results_tree");
  tree_->setColumnCount(3);
  tree_->setHeaderLabels({"文件", "状态", "原因"});
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->header()->setStretchLastSection(true);
  tree_->setColumnWidth(0, 240);
  tree_->setColumnWidth(1, 150);
  // Rows are added in the order of `documents`, so a row's position equals the index that
  // show_event receives for it.
  for (const BatchDocument& document : documents) {
    auto* item = new QTreeWidgetItem(tree_);
    item->setText(0, q(store_files::path_to_utf8(document.input.filename())));
    item->setToolTip(0, q(store_files::path_to_utf8(document.input)));
    item->setText(1, q(batch_state_label(BatchState::Waiting)));
  }
  layout->addWidget(tree_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  stop_ = new QPushButton("停止", this);
  stop_->setObjectName("batch_stop_button");
  stop_->setAutoDefault(false);
  // Disabling the button first keeps a second click from calling stop again. An empty stop still
  // updates the label.
  connect(stop_, &QPushButton::clicked, this, [this, stop = std::move(stop)] {
    stop_->setEnabled(false);
    progress_->setText("正在停止：当前文件不会留下不完整的输出……");
    if (stop) stop();
  });
  buttons->addWidget(stop_);
  close_ = new QPushButton("关闭", this);
  close_->setObjectName("batch_close_button");
  close_->setAutoDefault(false);
  // 关闭 stays disabled until show_finished, so this button cannot close the window mid-run.
  close_->setEnabled(false);
  connect(close_, &QPushButton::clicked, this, [this] { close(); });
  buttons->addWidget(close_);
  layout->addLayout(buttons);
}

void BatchResultsDialog::show_event(const BatchEvent& event) {
  QTreeWidgetItem* item = tree_->topLevelItem(int(event.index));
  // An index past the last row gives a null item, and the event is dropped.
  if (item == nullptr) return;
  std::string state = batch_state_label(event.state);
  // A running document with progress shows that progress instead of the state label. A finished
  // one gets its page count, so 12 pages appends （12 页）.
  if (event.state == BatchState::Running && event.progress) state = progress_text(*event.progress);
  if (event.state == BatchState::Done) state += "（" + std::to_string(event.pages) + " 页）";
  item->setText(1, q(state));
  item->setText(2, q(event.message));
  item->setToolTip(2, q(event.message));
  // After 停止 is pressed it is disabled, so later running events leave the stopping message in
  // place.
  if (event.state == BatchState::Running && stop_->isEnabled()) {
    progress_->setText(QString("正在处理第 %1 / %2 个文件：%3")
                           .arg(event.index + 1)
                           .arg(count_)
                           .arg(item->text(0)));
    tree_->scrollToItem(item);
  }
}

void BatchResultsDialog::show_finished(const std::string& summary) {
  progress_->setText(q(summary));
  stop_->setEnabled(false);
  close_->setEnabled(true);
  close_->setFocus();
}

}  // namespace pdf_stamp::gui
