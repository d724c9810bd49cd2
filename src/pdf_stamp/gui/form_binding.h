#pragma once
// Ties a form value to the control that shows it, both ways: a write to the
// value shows in the control at once (without the control's own change
// signals), and an edit by the user writes the value. The list handlers of the
// window connect to the controls' user-only signals (QComboBox::activated),
// after these bindings, so the value is current when a handler runs.
//
// Thread rule: window thread only. The value must outlive the control's
// signals (the window deletes its controls before its values).

#include "pdf_stamp/window_model/form_value.h"
#include "pdf_stamp/gui/layers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QString;

namespace pdf_stamp::gui {

class TextSpinBox;

QString to_qstring(const std::string& utf8);
std::string to_utf8(const QString& text);

void bind(TextValue& value, QLineEdit* edit);
void bind(TextValue& value, QLabel* label);
void bind(TextValue& value, TextSpinBox* spin);
void bind(FlagValue& value, QCheckBox* box);
// A read-only list shows the value's label (no current item when the value is
// not one of its labels); an editable list shows the value as its text.
void bind(TextValue& value, QComboBox* combo);

}  // namespace pdf_stamp::gui
