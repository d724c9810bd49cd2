/*
 * Builds the fine-tuning window as three rows, each a slider and a text number box tied to one
 * NumberValue field. Field observers push every field change into both controls through
 * show_value, which blocks the slider's signals while it writes, so only the user's own slider
 * moves come back as slider_changed. The number boxes report arrow steps and finished edits as
 * spin_changed without a value, and the window then reads the typed text through text(row). The
 * destructor cuts these links before the widgets and fields part.
 */
#include "pdf_stamp/gui/position_dialog.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "pdf_stamp/gui/escape_closes.h"
#include "pdf_stamp/gui/text_spin_box.h"

namespace pdf_stamp::gui {

namespace {

// The slider counts tenths of a percent, so that it holds one decimal.
constexpr int SLIDER_SCALE = 10;

constexpr std::array<const char*, PositionDialog::ROWS> LABELS{
    "完整章横向 X（左 → 右）", "完整章纵向 Y（上 → 下）", "骑缝章纵向 Y（上 → 下）"};
constexpr std::array<const char*, PositionDialog::ROWS> NAMES{"normal_x_percent", "normal_y_percent",
                                                              "seam_y_percent"};

}  // namespace

QString PositionDialog::format(double value) {
  // Values already at one decimal keep exactly one: 12 gives "12.0" and 12.5 gives "12.5".
  // Anything finer uses up to 12 significant digits: 12.34 rounds to 12.3, which differs, so it
  // gives "12.34".
  if (std::nearbyint(value * 10.0) / 10.0 == value) return QString::number(value, 'f', 1);
  return QString::number(value, 'g', 12);
}

PositionDialog::PositionDialog(QWidget* owner, std::array<NumberValue*, ROWS> fields, Commands commands)
    : QWidget(owner, Qt::Dialog), fields_(fields) {
  setObjectName("position_adjustment_window");
  setWindowTitle("位置精调与默认值 - Orvane");
  setAttribute(Qt::WA_DeleteOnClose);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);
  for (std::size_t row = 0; row < ROWS; ++row) {
    const int r = int(row);
    grid->addWidget(new QLabel(QString::fromUtf8(LABELS[row]), this), r, 0);
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QString(NAMES[row]) + "_slider");
    // 0 to 1000 tenths covers 0 to 100 percent. A single step of 5 is 0.5 percent, matching the
    // number box's step, and a page step of 50 is 5 percent.
    slider->setRange(0, 100 * SLIDER_SCALE);
    slider->setSingleStep(5);
    slider->setPageStep(50);
    grid->addWidget(slider, r, 1);
    auto* spin = new TextSpinBox(this);
    spin->setObjectName(QString(NAMES[row]) + "_spin");
    spin->set_range(0, 100);
    spin->set_single_step(0.5);
    // The box is about eight average characters wide plus a fixed 28 pixels.
    spin->setFixedWidth(QFontMetrics(spin->font()).averageCharWidth() * 8 + 28);
    grid->addWidget(spin, r, 2);
    grid->addWidget(new QLabel("%", this), r, 3);
    sliders_[row] = slider;
    spins_[row] = spin;

    // valueChanged comes from the user only: program writes block it.
    connect(slider, &QSlider::valueChanged, this, [commands, row](int value) {
      // The integer position is turned back into percent, so 375 becomes 37.5.
      commands.slider_changed(row, double(value) / SLIDER_SCALE);
    });
    connect(spin, &TextSpinBox::stepped, this, [commands] { commands.spin_changed(); });
    connect(spin, &QAbstractSpinBox::editingFinished, this, [commands] { commands.spin_changed(); });
    // The observer captures this, so its id is kept and removed in the destructor. Otherwise a
    // later field write would call show_value on a deleted window.
    observers_[row] = fields_[row]->add_observer([this, row] { show_value(row); });
    // Fills both controls with the field's current value before the window is first shown.
    show_value(row);
  }
  layout->addLayout(grid);

  auto* note = new QLabel(
      "数值表示印章中心点在页面中的位置，滑动或输入后立即更新预览。完整章清单有选中项时，只调整该项。", this);
  note->setObjectName("position_note");
  note->setStyleSheet("color: #555555;");
  note->setWordWrap(true);
  note->setMaximumWidth(620);
  layout->addWidget(note);
  layout->addSpacing(6);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  const auto button = [&](const QString& text, const QString& name, std::function<void()> command) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [command] { command(); });
    buttons->addWidget(b);
  };
  button("保存为下次默认", "save_position_defaults_button", commands.save);
  button("恢复主界面预设", "restore_position_presets_button", commands.restore);
  // The window has WA_DeleteOnClose set, so closing it also destroys it and runs the destructor.
  button("关闭", "close_position_button", [this] { close(); });
  layout->addLayout(buttons);
  // Escape closes it, as it would close a dialog box.
  new EscapeCloses(this);
}

PositionDialog::~PositionDialog() {
  // Closing a window that holds the focus takes the focus from its number
  // box, which would report that as an edit to a window already going.
  for (std::size_t row = 0; row < ROWS; ++row) {
    spins_[row]->disconnect(this);
    sliders_[row]->disconnect(this);
    fields_[row]->remove_observer(observers_[row]);
  }
}

QString PositionDialog::text(std::size_t row) const { return spins_[row]->text_value(); }

void PositionDialog::show_value(std::size_t row) {
  const double value = fields_[row]->get();
  {
    const QSignalBlocker blocker(sliders_[row]);
    // The value is clamped before scaling, so 150 puts the slider at 1000 and -3 puts it at 0.
    // Rounding to tenths turns 37.46 into 375. The number box, written below outside the blocker,
    // shows the unclamped text.
    sliders_[row]->setValue(int(std::lround(std::clamp(value, 0.0, 100.0) * SLIDER_SCALE)));
  }
  spins_[row]->set_text_value(format(value));
}

}  // namespace pdf_stamp::gui
