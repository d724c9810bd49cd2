#include "pdf_stamp/gui/seal_cleanup_dialog.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include "pdf_stamp/gui/dialogs.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/seal_cleanup.h"

namespace pdf_stamp::gui {

namespace {

constexpr int SHOWN_PX = 220;

// The picture fitted into the shown square over a chequered ground, so that
// transparent parts read as transparent.
QPixmap shown(const CleanedImage& image) {
  QPixmap ground(SHOWN_PX, SHOWN_PX);
  ground.fill(Qt::white);
  QPainter painter(&ground);
  for (int y = 0; y < SHOWN_PX; y += 10) {
    for (int x = (y / 10) % 2 * 10; x < SHOWN_PX; x += 20) painter.fillRect(x, y, 10, 10, QColor(224, 224, 224));
  }
  const QImage picture(image.pixels.data(), image.width, image.height, image.width * 4,
                       QImage::Format_RGBA8888);
  const QImage fitted =
      picture.scaled(SHOWN_PX, SHOWN_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  painter.drawImage((SHOWN_PX - fitted.width()) / 2, (SHOWN_PX - fitted.height()) / 2, fitted);
  painter.setPen(QColor(160, 160, 160));
  painter.drawRect(0, 0, SHOWN_PX - 1, SHOWN_PX - 1);
  return ground;
}

}  // namespace

SealCleanupDialog::SealCleanupDialog(QWidget* owner, std::filesystem::path image,
                                     const SealCleanup& proposed)
    : QDialog(owner), image_(std::move(image)) {
  setObjectName("seal_cleanup_dialog");
  setWindowTitle("处理图片");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("处理前", this), 0, 0);
  grid->addWidget(new QLabel("处理后", this), 0, 1);
  before_ = new QLabel(this);
  before_->setObjectName("cleanup_before");
  after_ = new QLabel(this);
  after_->setObjectName("cleanup_after");
  grid->addWidget(before_, 1, 0);
  grid->addWidget(after_, 1, 1);

  remove_white_ = new QCheckBox("去除白色背景", this);
  remove_white_->setObjectName("cleanup_remove_white");
  remove_white_->setChecked(proposed.remove_white_background);
  grid->addWidget(remove_white_, 2, 0);
  auto* threshold_row = new QWidget(this);
  auto* threshold_layout = new QHBoxLayout(threshold_row);
  threshold_layout->setContentsMargins(0, 0, 0, 0);
  threshold_layout->addWidget(new QLabel("白色阈值", threshold_row));
  threshold_ = new QSpinBox(threshold_row);
  threshold_->setObjectName("cleanup_threshold");
  threshold_->setRange(1, 255);
  threshold_->setValue(proposed.white_threshold);
  threshold_layout->addWidget(threshold_);
  threshold_layout->addStretch();
  grid->addWidget(threshold_row, 2, 1);
  trim_ = new QCheckBox("去除空白边框", this);
  trim_->setObjectName("cleanup_trim");
  trim_->setChecked(proposed.trim_borders);
  grid->addWidget(trim_, 3, 0, 1, 2);
  auto* hint = new QLabel("原图保持不变，处理结果另存为新文件，并为这张图片记住此选择。", this);
  hint->setWordWrap(true);
  grid->addWidget(hint, 4, 0, 1, 2);
  problem_ = new QLabel(this);
  problem_->setObjectName("cleanup_problem");
  problem_->setStyleSheet("color: #c62828;");
  problem_->setWordWrap(true);
  grid->addWidget(problem_, 5, 0, 1, 2);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText("确定");
  buttons->button(QDialogButtonBox::Cancel)->setText("取消");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  grid->addWidget(buttons, 6, 0, 1, 2);

  try {
    before_->setPixmap(shown(clean_seal_image(image_, SealCleanup{})));
  } catch (const InputConversionError& error) {
    problem_->setText(QString::fromStdString(error.what()));
  }
  connect(remove_white_, &QCheckBox::toggled, this, [this] { update_after(); });
  connect(trim_, &QCheckBox::toggled, this, [this] { update_after(); });
  connect(threshold_, &QSpinBox::valueChanged, this, [this] { update_after(); });
  update_after();
}

SealCleanup SealCleanupDialog::cleanup() const {
  SealCleanup value;
  value.remove_white_background = remove_white_->isChecked();
  value.white_threshold = threshold_->value();
  value.trim_borders = trim_->isChecked();
  return value;
}

void SealCleanupDialog::update_after() {
  threshold_->setEnabled(remove_white_->isChecked());
  try {
    after_->setPixmap(shown(clean_seal_image(image_, cleanup())));
    problem_->clear();
  } catch (const InputConversionError& error) {
    after_->clear();
    problem_->setText(QString::fromStdString(error.what()));
  }
}

std::optional<SealCleanup> QtDialogs::choose_cleanup(QWidget* owner, const std::filesystem::path& image,
                                                     const SealCleanup& proposed) {
  SealCleanupDialog dialog(owner, image, proposed);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.cleanup();
}

}  // namespace pdf_stamp::gui
