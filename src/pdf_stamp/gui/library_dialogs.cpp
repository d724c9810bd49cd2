/*
 * Builds the company seal manager and the signer manager as application-modal windows that delete
 * themselves when closed. Each constructor lays out one row per kind or person and connects its
 * delete buttons directly to the commands it receives. The window then fills in status and
 * pictures through set_imported and set_picture, which look rows up by kind or by person name.
 * Names that were not passed to the constructor are skipped by the setters and reported as having
 * no picture by the queries.
 */
#include "pdf_stamp/gui/library_dialogs.h"

#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "pdf_stamp/gui/form_binding.h"

namespace pdf_stamp::gui {

namespace {

QPushButton* plain_button(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // With autoDefault off, Enter does not press this button as a dialog's default button.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

CompanyManagerDialog::CompanyManagerDialog(QWidget* owner, const std::string& company,
                                           const std::vector<std::string>& kinds, Commands commands,
                                           int picture_px)
    : QWidget(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), company_(company) {
  setObjectName("company_manager_window");
  setWindowTitle("管理公司印章 - " + to_qstring(company));
  // Closing deletes the window and every label in the row maps with it, so a caller must not use
  // its pointer after the window closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 14, 14, 14);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  // Only the button column stretches, which pushes the delete buttons to the right edge.
  grid->setColumnStretch(3, 1);

  auto* name = new QLabel(to_qstring(company), this);
  name->setObjectName("company_manager_name");
  // The first family is preferred, and the label's own family is the fallback where that font is
  // missing.
  QFont bold(QStringList{"Microsoft YaHei UI", name->font().family()}, 11, QFont::Bold);
  name->setFont(bold);
  name->setContentsMargins(0, 0, 0, 10);
  grid->addWidget(name, 0, 0, 1, 4);

  int row = 1;
  for (const std::string& kind : kinds) {
    auto* picture = new QLabel(this);
    picture->setObjectName("company_manager_picture_" + to_qstring(kind));
    picture->setFixedSize(picture_px, picture_px);
    picture->setAlignment(Qt::AlignCenter);
    grid->addWidget(picture, row, 0);
    // Rows are keyed by kind, and set_picture and set_imported find their label through these
    // maps.
    picture_labels_[kind] = picture;
    auto* kind_label = new QLabel(to_qstring(kind), this);
    kind_label->setContentsMargins(10, 4, 0, 4);
    grid->addWidget(kind_label, row, 1);
    auto* status = new QLabel(this);
    status->setObjectName("company_manager_status_" + to_qstring(kind));
    status->setContentsMargins(18, 4, 18, 4);
    grid->addWidget(status, row, 2);
    status_labels_[kind] = status;
    auto* remove = plain_button("删除" + to_qstring(kind), "delete_kind_" + to_qstring(kind), this);
    // kind and commands are captured by copy, so each button still deletes its own kind after the
    // loop variable is gone.
    connect(remove, &QPushButton::clicked, this, [commands, kind] { commands.delete_kind(kind); });
    grid->addWidget(remove, row, 3, Qt::AlignRight);
    // Row height is the taller of the button and the picture, plus 8: a 48-pixel picture beside a
    // 30-pixel button gives 56.
    grid->setRowMinimumHeight(row, std::max(remove->sizeHint().height(), picture_px) + 8);
    ++row;
  }

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  // The separator row has a fixed 18-pixel minimum, and the line is centred vertically inside it.
  grid->setRowMinimumHeight(row, 18);
  grid->addWidget(line, row, 0, 1, 4, Qt::AlignVCenter);
  ++row;

  auto* remove_company = plain_button("删除整家公司", "delete_company_button", this);
  connect(remove_company, &QPushButton::clicked, this, [commands] { commands.delete_company(); });
  grid->addWidget(remove_company, row, 0, 1, 3, Qt::AlignLeft);
  auto* close_button = plain_button("关闭", "close_company_manager_button", this);
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  grid->addWidget(close_button, row, 3, Qt::AlignRight);
  // Wide enough for the title bar to show the company's name.
  setMinimumWidth(std::max(320, QFontMetrics(font()).horizontalAdvance(windowTitle()) + 120));
}

void CompanyManagerDialog::set_imported(const std::string& kind, bool imported) {
  if (const auto found = status_labels_.find(kind); found != status_labels_.end()) {
    // A kind with no row is ignored.
    found->second->setText(imported ? "已导入" : "未导入");
    // Green for a stored seal, grey for a missing one: readable at a glance.
    found->second->setStyleSheet(imported ? "color: #2e7d32;" : "color: #888888;");
  }
}

QString CompanyManagerDialog::status_text(const std::string& kind) const {
  const auto found = status_labels_.find(kind);
  return found == status_labels_.end() ? QString() : found->second->text();
}

void CompanyManagerDialog::set_picture(const std::string& kind, const QImage& picture) {
  const auto found = picture_labels_.find(kind);
  if (found == picture_labels_.end()) return;
  QLabel* label = found->second;
  // A null image clears the pixmap; otherwise the image is scaled to fit the label: a 200×100
  // image in a 48×48 label becomes 48×24.
  label->setPixmap(picture.isNull() ? QPixmap()
                                    : QPixmap::fromImage(picture.scaled(label->size(), Qt::KeepAspectRatio,
                                                                        Qt::SmoothTransformation)));
}

bool CompanyManagerDialog::has_picture(const std::string& kind) const {
  const auto found = picture_labels_.find(kind);
  // True only for a known kind whose label holds a non-null pixmap.
  return found != picture_labels_.end() && !found->second->pixmap().isNull();
}

SignerManagerDialog::SignerManagerDialog(QWidget* owner, const std::vector<std::string>& people,
                                         std::function<void()> delete_selected, int picture_height)
    : QWidget(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("signature_manager_window");
  setWindowTitle("管理签字人 - Orvane");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 14, 14, 14);
  grid->setVerticalSpacing(0);

  auto* note = new QLabel("删除签字人只影响本地素材库，不影响已经生成的 PDF。", this);
  note->setObjectName("signature_manager_note");
  note->setStyleSheet("color: #555555;");
  note->setContentsMargins(0, 0, 0, 8);
  grid->addWidget(note, 0, 0, 1, 2);

  list_ = new QListWidget(this);
  list_->setObjectName("signature_manager_list");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Icons are twice as wide as they are high: a picture_height of 32 gives 64×32.
  list_->setIconSize(QSize(2 * picture_height, picture_height));
  for (const std::string& person : people) list_->addItem(to_qstring(person));
  // The first signer starts selected, so delete has a target without a click.
  if (list_->count() > 0) list_->setCurrentRow(0);
  const QFontMetrics metrics(list_->font());
  const int row_height = std::max(metrics.height(), picture_height) + 4;
  // The width fits about 34 average characters plus the icon and frames; the height fits six rows.
  list_->setFixedSize(metrics.averageCharWidth() * 34 + 2 * picture_height + 2 * list_->frameWidth() + 4,
                      row_height * 6 + 2 * list_->frameWidth());
  grid->addWidget(list_, 1, 0, 1, 2);
  grid->setRowMinimumHeight(2, 10);

  auto* remove = plain_button("删除选中签字人", "delete_signer_button", this);
  connect(remove, &QPushButton::clicked, this, [delete_selected] { delete_selected(); });
  grid->addWidget(remove, 3, 0, Qt::AlignLeft);
  auto* close_button = plain_button("关闭", "close_signature_manager_button", this);
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  grid->addWidget(close_button, 3, 1, Qt::AlignRight);
}

void SignerManagerDialog::set_picture(const std::string& person, const QImage& picture) {
  // Names match exactly, and only the first matching row gets the icon.
  const QList<QListWidgetItem*> rows = list_->findItems(to_qstring(person), Qt::MatchExactly);
  if (rows.isEmpty()) return;
  QIcon icon;
  if (!picture.isNull()) {
    // Every icon has the list's size so the names line up.
    QPixmap canvas(list_->iconSize());
    canvas.fill(Qt::transparent);
    const QImage fitted = picture.scaled(canvas.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    // Centres the fitted image: a 32×32 signature on a 64×32 canvas is drawn at x 16, y 0.
    painter.drawImage((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2, fitted);
    painter.end();
    icon = QIcon(canvas);
  }
  // A null picture leaves icon empty, which clears any earlier signature.
  rows.front()->setIcon(icon);
}

bool SignerManagerDialog::has_picture(const std::string& person) const {
  const QList<QListWidgetItem*> rows = list_->findItems(to_qstring(person), Qt::MatchExactly);
  return !rows.isEmpty() && !rows.front()->icon().isNull();
}

}  // namespace pdf_stamp::gui
