/*
 * Builds the non-modal window that lists complete-stamp placements and, when asked, placements
 * anchored to text found in each document. The dialog keeps no placement data of its own. Button
 * clicks and selection changes call the Commands it was given, and the window pushes rows back
 * through show_anchored and field values through show_anchor_fields. When a command runs,
 * anchor_fields and chosen_anchored read the controls. Each anchored row stores its entry's index
 * and kind as item data, and that is how a selection is turned back into an AnchoredEntryRef.
 */
#include "pdf_stamp/gui/placement_list_dialog.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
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
  // Non-modal, so the user can go back to the main window and change the page, position and size
  // the hint mentions while the list stays open.
  setWindowModality(Qt::NonModal);

  auto* outer = new QVBoxLayout(this);
  // The outer layout has no margins; the frame inside it holds the grid and all controls.
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  outer->addWidget(frame);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  // Column 0 and row 0 take the spare space, so the tree grows when the window does.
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
  // Only the page column stretches; the position and width columns keep their set widths.
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Eight rows visible.
  const int row_height = QFontMetrics(tree_->font()).height() + 6;
  // Example: a 16-pixel font gives 22-pixel rows, so the minimum is 176 plus the header and both
  // frame edges.
  tree_->setMinimumHeight(row_height * 8 + tree_->header()->sizeHint().height() + 2 * tree_->frameWidth());
  // The tree spans rows 0 to 2 of column 0; the buttons, the hint and the bottom row sit beside it
  // in column 1.
  grid->addWidget(tree_, 0, 0, 3, 1);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [commands] { commands.selection_changed(); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  // Each button's click calls a copy of its command, captured by value in the connection.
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
  // Narrowed to about two characters plus 16 pixels, so the "?" does not take a full button's
  // width.
  help->setFixedWidth(QFontMetrics(help->font()).averageCharWidth() * 2 + 16);
  grid->addLayout(buttons, 0, 1, Qt::AlignTop | Qt::AlignRight);

  auto* hint = new QLabel("先在主界面设置页码、位置和大小，再加入清单。选中条目后可回到主界面修改并更新。", frame);
  hint->setObjectName("normal_placement_hint");
  hint->setStyleSheet("color: #555555;");
  hint->setWordWrap(true);
  hint->setFixedWidth(250);
  grid->addWidget(hint, 1, 1, Qt::AlignBottom | Qt::AlignLeft);

  auto* bottom = new QHBoxLayout;
  anchor_toggle_ = new QPushButton("按文字定位…", frame);
  anchor_toggle_->setObjectName("anchor_toggle_button");
  anchor_toggle_->setCheckable(true);
  anchor_toggle_->setAutoDefault(false);
  anchor_toggle_->setToolTip("让章或签字盖在每份文档中找到指定文字的位置，例如“乙方（盖章）”。");
  // Every toggle, by the user or by show_anchor_box, routes through show_anchor_box.
  connect(anchor_toggle_, &QPushButton::toggled, this, [this](bool on) { show_anchor_box(on); });
  bottom->addWidget(anchor_toggle_);
  bottom->addStretch(1);
  auto* close_button = new QPushButton("关闭", frame);
  close_button->setObjectName("close_normal_placement_button");
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  bottom->addWidget(close_button);
  grid->addLayout(bottom, 2, 1);

  // Built last so the box takes grid row 3 under the list, across both columns.
  _build_anchor_box(frame, grid, commands);
  // Escape closes it, as it would close a dialog box.
  new EscapeCloses(this);
}

namespace {

QString q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
// Local converters: q reads UTF-8 bytes into a QString, and utf8 writes the text back as UTF-8
// bytes.
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

void PlacementListDialog::_build_anchor_box(QWidget* frame, QGridLayout* grid, const Commands& commands) {
  auto* box = new QGroupBox("按文字定位（每份文档在找到文字的页面盖章或签字）", frame);
  box->setObjectName("anchor_box");
  // Shown on demand, so the list keeps its compact size until it is wanted.
  box->setVisible(false);
  anchor_box_ = box;
  auto* layout = new QGridLayout(box);
  layout->setHorizontalSpacing(6);
  layout->setVerticalSpacing(6);

  anchor_kind_ = new QComboBox(box);
  anchor_kind_->setObjectName("anchor_kind_combo");
  // Stamp comes first and signature second; show_anchored writes the same two labels in its kind
  // column.
  anchor_kind_->addItems({q(std::string(ANCHOR_KIND_STAMP)), q(std::string(ANCHOR_KIND_SIGNATURE))});
  anchor_text_ = new QLineEdit(box);
  anchor_text_->setObjectName("anchor_text_entry");
  anchor_text_->setPlaceholderText("例如：乙方（盖章）");
  anchor_occurrence_ = new QComboBox(box);
  anchor_occurrence_->setObjectName("anchor_occurrence_combo");
  // Occurrence labels are offered in the order of the ANCHOR_OCCURRENCES table.
  for (const auto& [label, value] : ANCHOR_OCCURRENCES) anchor_occurrence_->addItem(q(std::string(label)));
  anchor_offset_x_ = new QLineEdit(box);
  anchor_offset_x_->setObjectName("anchor_offset_x_entry");
  // Blank: the image starts just after the text instead of covering its end.
  anchor_offset_x_->setPlaceholderText("自动");
  anchor_offset_x_->setToolTip("从定位文字末尾到图片中心的距离（毫米），向右为正；留空则图片紧接在文字之后。");
  anchor_offset_x_->setMaximumWidth(60);
  // Y starts at "0", while X starts blank to get the automatic placement after the text.
  anchor_offset_y_ = new QLineEdit("0", box);
  anchor_offset_y_->setObjectName("anchor_offset_y_entry");
  anchor_offset_y_->setMaximumWidth(60);
  anchor_skip_ = new QCheckBox("找不到时跳过", box);
  anchor_skip_->setObjectName("anchor_skip_check");

  layout->addWidget(new QLabel("盖", box), 0, 0);
  layout->addWidget(anchor_kind_, 0, 1);
  layout->addWidget(new QLabel("定位文字", box), 0, 2);
  layout->addWidget(anchor_text_, 0, 3, 1, 3);
  layout->addWidget(new QLabel("位置", box), 1, 0);
  layout->addWidget(anchor_occurrence_, 1, 1);
  layout->addWidget(new QLabel("偏移 X / Y（毫米）", box), 1, 2);
  auto* offsets = new QHBoxLayout;
  offsets->addWidget(anchor_offset_x_);
  offsets->addWidget(anchor_offset_y_);
  offsets->addStretch(1);
  layout->addLayout(offsets, 1, 3);
  layout->addWidget(anchor_skip_, 1, 4);
  layout->setColumnStretch(3, 1);

  anchored_tree_ = new QTreeWidget(box);
  anchored_tree_->setObjectName("anchored_placement_tree");
  anchored_tree_->setColumnCount(3);
  anchored_tree_->setHeaderLabels({"定位文字", "盖", "宽度"});
  anchored_tree_->setRootIsDecorated(false);
  anchored_tree_->setItemsExpandable(false);
  anchored_tree_->setUniformRowHeights(true);
  anchored_tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  anchored_tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  anchored_tree_->header()->setStretchLastSection(false);
  anchored_tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  anchored_tree_->setColumnWidth(1, 70);
  anchored_tree_->setColumnWidth(2, 80);
  const int row_height = QFontMetrics(anchored_tree_->font()).height() + 6;
  anchored_tree_->setMinimumHeight(row_height * 3 + anchored_tree_->header()->sizeHint().height() +
                                   2 * anchored_tree_->frameWidth());
  // The anchored tree spans rows 2 and 3 over columns 0 to 4, and its buttons sit in column 5.
  layout->addWidget(anchored_tree_, 2, 0, 2, 5);

  auto* add = new QPushButton("按文字加入", box);
  add->setObjectName("add_anchored_placement_button");
  add->setAutoDefault(false);
  // The command is copied into the connection; if it is empty, the button does nothing.
  connect(add, &QPushButton::clicked, this, [this, command = commands.add_anchored] {
    if (command) command(anchor_fields());
  });
  auto* remove = new QPushButton("删除定位项", box);
  remove->setObjectName("delete_anchored_placement_button");
  remove->setAutoDefault(false);
  connect(remove, &QPushButton::clicked, this, [this, command = commands.remove_anchored] {
    // With no row selected, the command receives nothing and has to handle that itself.
    if (command) command(chosen_anchored());
  });
  auto* update = new QPushButton("更新定位项", box);
  update->setObjectName("update_anchored_placement_button");
  update->setAutoDefault(false);
  connect(update, &QPushButton::clicked, this, [this, command = commands.update_anchored] {
    // Update passes both the selected entry and the current field values.
    if (command) command(chosen_anchored(), anchor_fields());
  });
  connect(anchored_tree_, &QTreeWidget::itemSelectionChanged, this, [this, command = commands.anchored_selected] {
    if (!command) return;
    // Clearing the selection calls nothing; only a row that is actually selected reaches the
    // command.
    if (const std::optional<AnchoredEntryRef> entry = chosen_anchored()) command(*entry);
  });
  auto* anchored_buttons = new QVBoxLayout;
  anchored_buttons->addWidget(add);
  anchored_buttons->addWidget(update);
  anchored_buttons->addWidget(remove);
  anchored_buttons->addStretch(1);
  layout->addLayout(anchored_buttons, 2, 5, 2, 1);

  grid->addWidget(box, 3, 0, 1, 2);
}

void PlacementListDialog::show_anchor_box(bool shown) {
  // setChecked emits toggled, which calls this method again with the same value. That inner call
  // shows or hides the box, and the check below then makes the outer call return. Example:
  // show_anchor_box(true) while unchecked checks the button, the inner call shows the box, and the
  // outer call stops at the next line.
  if (anchor_toggle_->isChecked() != shown) anchor_toggle_->setChecked(shown);  // comes back here
  // The box is already in the wanted state.
  if (anchor_box_->isHidden() != shown) return;
  anchor_box_->setVisible(shown);
  // The window grows to ANCHOR_BOX_HEIGHT only if it is shorter; hiding the box never shrinks it.
  if (shown && height() < ANCHOR_BOX_HEIGHT) resize(width(), ANCHOR_BOX_HEIGHT);
}

std::optional<AnchoredEntryRef> PlacementListDialog::chosen_anchored() const {
  const QList<QTreeWidgetItem*> selected = anchored_tree_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  const QTreeWidgetItem* item = selected.front();
  // Role UserRole+1 holds 1 for a signature and 0 for a stamp; UserRole holds the entry's index,
  // as written in show_anchored.
  return AnchoredEntryRef{
      item->data(0, Qt::UserRole + 1).toInt() == 1 ? OverlayKind::Signature : OverlayKind::CompleteStamp,
      std::size_t(item->data(0, Qt::UserRole).toULongLong())};
}

void PlacementListDialog::show_anchor_fields(const AnchorFields& fields) {
  // On these read-only lists, text that matches no item leaves the current item as it was.
  anchor_kind_->setCurrentText(q(fields.kind));
  anchor_text_->setText(q(fields.text));
  anchor_occurrence_->setCurrentText(q(fields.occurrence));
  anchor_offset_x_->setText(q(fields.offset_x_mm));
  anchor_offset_y_->setText(q(fields.offset_y_mm));
  anchor_skip_->setChecked(fields.skip_if_missing);
}

void PlacementListDialog::show_anchored(const std::vector<AnchoredRow>& rows) {
  // The rebuild keeps the chosen row chosen; that is no choice of the user.
  const std::optional<AnchoredEntryRef> chosen = chosen_anchored();
  // Signals stay blocked while clearing and reselecting, so anchored_selected is not called.
  const QSignalBlocker blocker(anchored_tree_);
  anchored_tree_->clear();
  for (const AnchoredRow& row : rows) {
    auto* item = new QTreeWidgetItem(anchored_tree_);
    // Index and kind go into item data because the displayed text alone cannot identify the entry.
    item->setData(0, Qt::UserRole, qulonglong(row.entry.index));
    item->setData(0, Qt::UserRole + 1, row.entry.kind == OverlayKind::Signature ? 1 : 0);
    item->setText(0, q(row.description));
    item->setText(1, q(std::string(row.entry.kind == OverlayKind::Signature ? ANCHOR_KIND_SIGNATURE
                                                                           : ANCHOR_KIND_STAMP)));
    item->setText(2, q(row.width));
    item->setTextAlignment(1, Qt::AlignCenter);
    item->setTextAlignment(2, Qt::AlignCenter);
    // With no earlier selection, chosen is empty and matches no row.
    if (chosen == row.entry) item->setSelected(true);
  }
}

AnchorFields PlacementListDialog::anchor_fields() const {
  AnchorFields fields;
  // Texts are read as typed, without trimming or parsing; the command that receives them checks
  // them.
  fields.kind = utf8(anchor_kind_->currentText());
  fields.text = utf8(anchor_text_->text());
  fields.occurrence = utf8(anchor_occurrence_->currentText());
  fields.offset_x_mm = utf8(anchor_offset_x_->text());
  fields.offset_y_mm = utf8(anchor_offset_y_->text());
  fields.skip_if_missing = anchor_skip_->isChecked();
  return fields;
}

}  // namespace pdf_stamp::gui
