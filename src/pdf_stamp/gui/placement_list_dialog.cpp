#include "pdf_stamp/gui/placement_list_dialog.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "pdf_stamp/gui/escape_closes.h"

namespace pdf_stamp::gui {

PlacementListDialog::PlacementListDialog(QWidget* owner, Commands commands)
    : QWidget(owner, Qt::Dialog) {
  setObjectName("normal_placement_window");
  setWindowTitle("完整章清单 - Orvane");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::NonModal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  outer->addWidget(frame);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(0, 1);

  tree_ = new QTreeWidget(frame);
  tree_->setObjectName("normal_placement_tree");
  tree_->setColumnCount(3);
  tree_->setHeaderLabels({"页码", "位置", "宽度"});
  tree_->setRootIsDecorated(false);
  tree_->setItemsExpandable(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setAllColumnsShowFocus(true);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setDefaultAlignment(Qt::AlignCenter);
  tree_->setColumnWidth(0, 120);
  tree_->setColumnWidth(1, 90);
  tree_->setColumnWidth(2, 80);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Eight rows visible.
  const int row_height = QFontMetrics(tree_->font()).height() + 6;
  tree_->setMinimumHeight(row_height * 8 + tree_->header()->sizeHint().height() + 2 * tree_->frameWidth());
  grid->addWidget(tree_, 0, 0, 3, 1);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [commands] { commands.selection_changed(); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  const auto button = [&](const QString& text, const QString& name, const std::function<void()>& command) {
    auto* b = new QPushButton(text, frame);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [command] { command(); });
    buttons->addWidget(b);
    return b;
  };
  button("加入新项", "add_normal_placement_button", commands.add);
  button("更新选中", "update_normal_placement_button", commands.update);
  button("删除选中", "delete_normal_placement_button", commands.remove);
  auto* help = button("?", "help_完整章清单", commands.help);
  help->setFixedWidth(QFontMetrics(help->font()).averageCharWidth() * 2 + 16);
  grid->addLayout(buttons, 0, 1, Qt::AlignTop | Qt::AlignRight);

  auto* hint = new QLabel("先在主界面设置页码、位置和大小，再加入清单。选中条目后可回到主界面修改并更新。", frame);
  hint->setObjectName("normal_placement_hint");
  hint->setStyleSheet("color: #555555;");
  hint->setWordWrap(true);
  hint->setFixedWidth(250);
  grid->addWidget(hint, 1, 1, Qt::AlignBottom | Qt::AlignLeft);

  auto* close_button = new QPushButton("关闭", frame);
  close_button->setObjectName("close_normal_placement_button");
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  grid->addWidget(close_button, 2, 1, Qt::AlignRight);
  // Escape closes it, as it would close a dialog box.
  new EscapeCloses(this);
}

}  // namespace pdf_stamp::gui
