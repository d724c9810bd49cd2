#pragma once
// The fine-tuning window: for each of the three position fields (complete
// stamp X and Y, seam Y, in percent of the page) a slider and a number box
// showing the same value, and the buttons that save or remove the defaults.
// A program write of a field shows in both controls and applies nothing; the
// user's slider movements and the number boxes' arrows, Return key and focus
// loss are reported to the window, which applies the fields.
//
// Thread rule: window thread only. The fields must outlive the dialog.

#include <QtWidgets/QWidget>

#include <array>
#include <cstddef>
#include <functional>

#include "pdf_stamp/window_model/form_value.h"
#include "pdf_stamp/gui/layers.h"

class QSlider;

namespace pdf_stamp::gui {

class TextSpinBox;

class PositionDialog : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t ROWS = 3;

  struct Commands {
    // The slider of `row` moved to `value` (percent, one decimal).
    std::function<void(std::size_t row, double value)> slider_changed;
    std::function<void()> spin_changed;
    std::function<void()> save;
    std::function<void()> restore;
  };

  PositionDialog(QWidget* owner, std::array<NumberValue*, ROWS> fields, Commands commands);
  ~PositionDialog() override;

  // What the number box of `row` holds, as typed.
  QString text(std::size_t row) const;
  TextSpinBox* spin(std::size_t row) const { return spins_[row]; }
  QSlider* slider(std::size_t row) const { return sliders_[row]; }

  // How a field's value is written in its number box: one decimal at least.
  static QString format(double value);

 private:
  void show_value(std::size_t row);

  std::array<NumberValue*, ROWS> fields_;
  std::array<std::size_t, ROWS> observers_{};
  std::array<QSlider*, ROWS> sliders_{};
  std::array<TextSpinBox*, ROWS> spins_{};
};

}  // namespace pdf_stamp::gui
