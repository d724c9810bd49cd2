/*
 * Two-way bindings between form values and Qt controls. Each bind shows the value at once, adds an
 * observer that repaints the control on every write to the value, and connects a user-only signal
 * that writes back through set. Controls whose setters would also emit their change signals are
 * blocked while the observer writes. The lambdas hold the value by reference, so every connection
 * and observer relies on the value still existing.
 */
#include "pdf_stamp/gui/form_binding.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "pdf_stamp/gui/text_spin_box.h"

namespace pdf_stamp::gui {

QString to_qstring(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

std::string to_utf8(const QString& text) { return text.toStdString(); }

void bind(TextValue& value, QLineEdit* edit) {
  edit->setText(to_qstring(value.get()));
  value.add_observer([&value, edit] {
    const QString text = to_qstring(value.get());
    // After a user edit, textEdited has already written this text, so the check leaves the edit
    // alone and keeps its cursor position and undo history.
    if (edit->text() == text) return;
    const QSignalBlocker blocker(edit);
    edit->setText(text);
  });
  // textEdited fires only for typing, not for setText, so the observer's own write never comes
  // back here.
  QObject::connect(edit, &QLineEdit::textEdited, edit,
                   [&value](const QString& text) { value.set(to_utf8(text)); });
}

void bind(TextValue& value, QLabel* label) {
  label->setText(to_qstring(value.get()));
  value.add_observer([&value, label] { label->setText(to_qstring(value.get())); });
}

void bind(TextValue& value, TextSpinBox* spin) {
  spin->set_text_value(to_qstring(value.get()));
  value.add_observer([&value, spin] { spin->set_text_value(to_qstring(value.get())); });
  QObject::connect(spin, &TextSpinBox::text_edited, spin,
                   [&value](const QString& text) { value.set(to_utf8(text)); });
}

void bind(FlagValue& value, QCheckBox* box) {
  box->setChecked(value.get());
  value.add_observer([&value, box] {
    // Same reasoning as the line edit: a click has already set the box, so only writes from
    // elsewhere reach setChecked.
    if (box->isChecked() == value.get()) return;
    const QSignalBlocker blocker(box);
    box->setChecked(value.get());
  });
  QObject::connect(box, &QCheckBox::clicked, box, [&value](bool checked) { value.set(checked); });
}

void bind(TextValue& value, QComboBox* combo) {
  const auto show = [&value, combo] {
    const QString text = to_qstring(value.get());
    const QSignalBlocker blocker(combo);
    if (combo->isEditable()) {
      if (combo->currentText() != text) combo->setEditText(text);
    } else {
      // findText gives -1 for text that is not one of the items, and index -1 leaves the list with
      // no current item.
      combo->setCurrentIndex(combo->findText(text));
    }
  };
  // Shown once now and then again by the observer after each write to the value.
  show();
  value.add_observer(show);
  if (combo->isEditable()) {
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                     [&value](const QString& text) { value.set(to_utf8(text)); });
  }
  // A pick from the list, also of the label already shown.
  QObject::connect(combo, &QComboBox::activated, combo,
                   [&value, combo](int index) { value.set(to_utf8(combo->itemText(index))); });
}

}  // namespace pdf_stamp::gui
