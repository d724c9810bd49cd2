/*
 * Runs a modal dialog that shows a seal picture before and after the chosen cleanup:
 * white-background removal with a threshold, and border trimming. Both decoding and cleaning are
 * submitted as jobs to a PreviewWorker owned by the dialog. The decode's completion stores the
 * picture and asks for the first cleaned result. After that, each change to a control submits a
 * new cleaning job that carries the choices it was made with. shown_ and shown_cut_ record which
 * choices and cut the pictures on screen reflect, while cleanup() reads the controls themselves.
 */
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

#include <atomic>
#include <memory>
#include <string>

#include "pdf_stamp/gui/dialogs.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/seal_cleanup.h"
#include "pdf_stamp/window_model/preview_worker.h"

namespace pdf_stamp::gui {

namespace {

constexpr int SHOWN_PX = 220;
const QColor CUT_COLOUR(21, 101, 192);

// The picture fitted into the shown square over a chequered ground, so that
// transparent parts read as transparent; with `cut`, that rectangle of the
// picture outlined.
QPixmap shown(const CleanedImage& image, const std::optional<PixelRect>& cut = std::nullopt) {
  QPixmap ground(SHOWN_PX, SHOWN_PX);
  ground.fill(Qt::white);
  QPainter painter(&ground);
  // Ten-pixel grey squares on white, where each row of squares starts 10 pixels later than the row
  // above. Row y=0 starts at x=0, row y=10 at x=10, and each square is 20 pixels from the next.
  for (int y = 0; y < SHOWN_PX; y += 10) {
    for (int x = (y / 10) % 2 * 10; x < SHOWN_PX; x += 20) painter.fillRect(x, y, 10, 10, QColor(224, 224, 224));
  }
  // The QImage reads the pixel bytes in place as RGBA with 4 bytes per pixel. The scaled copy made
  // next is the one drawn.
  const QImage picture(image.pixels.data(), image.width, image.height, image.width * 4,
                       QImage::Format_RGBA8888);
  const QImage fitted =
      picture.scaled(SHOWN_PX, SHOWN_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // The fitted picture is centred: 400 by 200 becomes 220 by 110, drawn at left 0 and top 55.
  const int left = (SHOWN_PX - fitted.width()) / 2;
  const int top = (SHOWN_PX - fitted.height()) / 2;
  painter.drawImage(left, top, fitted);
  if (cut && image.width > 0 && image.height > 0) {
    // One factor serves both axes because the aspect ratio was kept. For a 400-pixel-wide picture
    // it is 0.55, so a cut starting at x=40 is drawn at 22.
    const double scale = static_cast<double>(fitted.width()) / image.width;
    QPen pen(CUT_COLOUR, 2, Qt::DashLine);
    painter.setPen(pen);
    painter.drawRect(QRectF(left + cut->x * scale, top + cut->y * scale, cut->width * scale,
                            cut->height * scale)
                         .adjusted(-1, -1, 1, 1));
  }
  painter.setPen(QColor(160, 160, 160));
  // The border is one pixel smaller than the pixmap, so its right and bottom edges fall inside it.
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
  grid->addWidget(new QLabel("处理前（虚线框为裁剪范围）", this), 0, 0);
  grid->addWidget(new QLabel("处理后", this), 0, 1);
  before_ = new QLabel(this);
  before_->setObjectName("cleanup_before");
  after_ = new QLabel(this);
  after_->setObjectName("cleanup_after");
  for (QLabel* label : {before_, after_}) {
    label->setFixedSize(SHOWN_PX, SHOWN_PX);
    label->setAlignment(Qt::AlignCenter);
    label->setText("正在读取图片…");
  }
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

  connect(remove_white_, &QCheckBox::toggled, this, [this] { update_after(); });
  connect(trim_, &QCheckBox::toggled, this, [this] { update_after(); });
  connect(threshold_, &QSpinBox::valueChanged, this, [this] { update_after(); });
  // The threshold is usable only while white removal is checked; update_after keeps this true
  // after every toggle.
  threshold_->setEnabled(remove_white_->isChecked());

  // The worker is parented to the dialog, and the destructor deletes it explicitly before the
  // members its jobs use.
  worker_ = new window_model::PreviewWorker(this);
  worker_->submit(
      "正在读取图片",
      [this, image = image_](const std::atomic<bool>&) -> window_model::PreviewWorker::Completion {
        // A shared pointer lets this completion and every later cleaning job use the same decoded
        // picture.
        auto picture = std::make_shared<const CleanedImage>(decode_seal_picture(image, PREVIEW_PX));
        return [this, picture] {
          picture_ = picture;
          before_->setPixmap(shown(*picture_));
          update_after();
        };
      },
      [this](const std::string& message) {
        // When decoding fails, both pictures lose their loading text and the message appears in
        // red. shown_ is still set to the choices in the controls.
        const QString text = QString::fromStdString(message);
        before_->setText(QString());
        after_->setText(QString());
        problem_->setText(text);
        shown_ = cleanup();
      });
}

SealCleanupDialog::~SealCleanupDialog() {
  // Before any member a completion could touch goes.
  delete worker_;
  worker_ = nullptr;
}

SealCleanup SealCleanupDialog::cleanup() const {
  SealCleanup value;
  value.remove_white_background = remove_white_->isChecked();
  value.white_threshold = threshold_->value();
  value.trim_borders = trim_->isChecked();
  return value;
}

QSize SealCleanupDialog::preview_size() const {
  // This stays an empty size until decoding has finished.
  return picture_ ? QSize(picture_->width, picture_->height) : QSize();
}

void SealCleanupDialog::update_after() {
  threshold_->setEnabled(remove_white_->isChecked());
  if (!picture_) return;  // the decoding is still on its way and asks again
  const SealCleanup choices = cleanup();
  worker_->submit(
      "正在处理图片",
      [this, picture = picture_, choices](const std::atomic<bool>&) -> window_model::PreviewWorker::Completion {
        auto result = std::make_shared<const CleanedImage>(clean_decoded_picture(*picture, choices));
        return [this, choices, result] { show_result(choices, *result); };
      },
      [this, choices](const std::string& message) { show_problem(choices, QString::fromStdString(message)); });
}

void SealCleanupDialog::show_result(const SealCleanup& choices, const CleanedImage& result) {
  shown_ = choices;
  shown_cut_.reset();
  // The cut outline is drawn only when the result was made with trimming.
  if (choices.trim_borders) shown_cut_ = result.cut;
  // The before picture is redrawn each time, to add or drop the dashed cut.
  before_->setPixmap(shown(*picture_, shown_cut_));
  after_->setPixmap(shown(result));
  problem_->clear();
}

void SealCleanupDialog::show_problem(const SealCleanup& choices, const QString& problem) {
  shown_ = choices;
  shown_cut_.reset();
  // After a failed cleaning, the before picture loses any cut, the after picture is blanked, and
  // the message is shown.
  before_->setPixmap(shown(*picture_));
  after_->clear();
  problem_->setText(problem);
}

std::optional<SealCleanup> QtDialogs::choose_cleanup(QWidget* owner, const std::filesystem::path& image,
                                                     const SealCleanup& proposed) {
  SealCleanupDialog dialog(owner, image, proposed);
  // Cancel or closing the window gives nullopt. OK returns the controls' current choices, even
  // when a result for them has not arrived yet.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.cleanup();
}

}  // namespace pdf_stamp::gui
