#pragma once

#include <optional>
// A spin box that keeps whatever the user types: the text is judged where it
// is used, never corrected or blocked here. Only the arrows (and the Up/Down,
// PageUp/PageDown keys) step the number, within [minimum, maximum].

#include <QtWidgets/QAbstractSpinBox>

namespace pdf_stamp::gui {

class TextSpinBox : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit TextSpinBox(QWidget* parent = nullptr);

  void set_range(int minimum, int maximum);
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  // The amount one arrow step adds (1 unless set; must be above 0).
  void set_single_step(double step);

  QString text_value() const;
  // Shows `text` without emitting text_edited.
  void set_text_value(const QString& text);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 signals:
  // The text changed by typing or by the arrows (not by set_text_value).
  void text_edited(const QString& text);
  // An arrow or stepping key was used.
  void stepped();

 protected:
  StepEnabled stepEnabled() const override;

 private:
  int minimum_ = 0;
  int maximum_ = 99;
  double step_ = 1.0;
  bool programmatic_ = false;
  std::optional<double> last_number_;  // the last text that was a number
};

}  // namespace pdf_stamp::gui
