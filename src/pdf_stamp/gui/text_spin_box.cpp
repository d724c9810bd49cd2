#include "pdf_stamp/gui/text_spin_box.h"

#include <QtWidgets/QLineEdit>

#include <algorithm>
#include <cmath>
#include <optional>

#include "pdf_stamp/common/number_text.h"

namespace pdf_stamp::gui {

namespace {

// The typed text as a number, or nullopt when it is not one.
std::optional<double> number_of(const QString& text) { return text::read_decimal_number(text.toStdString()); }

}  // namespace

TextSpinBox::TextSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    if (const std::optional<double> number = number_of(text)) last_number_ = *number;
    if (!programmatic_) emit text_edited(text);
  });
}

void TextSpinBox::set_range(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
  update();
}

void TextSpinBox::set_single_step(double step) {
  if (step > 0 && std::isfinite(step)) step_ = step;
}

QString TextSpinBox::text_value() const { return lineEdit()->text(); }

void TextSpinBox::set_text_value(const QString& text) {
  if (lineEdit()->text() == text) return;
  programmatic_ = true;
  lineEdit()->setText(text);
  programmatic_ = false;
}

void TextSpinBox::stepBy(int steps) {
  // Text that is no number steps from the last number the box held, or
  // from the minimum when it never held one.
  std::optional<double> current = number_of(text_value());
  if (!current) current = last_number_;
  double next = current ? *current + steps * step_ : double(minimum_);
  // A value between two steps goes to the neighbouring step first.
  if (current) {
    const double units = *current / step_;
    if (units != std::floor(units))
      next = (steps > 0 ? std::floor(units) + steps : std::ceil(units) + steps) * step_;
  }
  next = std::clamp(next, double(minimum_), double(maximum_));
  lineEdit()->setText(QString::number(next, 'g', 12));
  emit stepped();
}

QValidator::State TextSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

void TextSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const {
  if (!isEnabled() || isReadOnly()) return StepNone;
  const std::optional<double> current = number_of(text_value());
  if (!current) return StepUpEnabled | StepDownEnabled;
  StepEnabled enabled = StepNone;
  if (*current < maximum_) enabled |= StepUpEnabled;
  if (*current > minimum_) enabled |= StepDownEnabled;
  return enabled;
}

}  // namespace pdf_stamp::gui
