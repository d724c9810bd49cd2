// The number fields of the form that hold no valid value: a red frame around
// each, its message as its tooltip; the preview's hint line says the first.

#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QLineEdit>

#include <algorithm>

#include "pdf_stamp/jobs/field_problems.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace {

const char* const FRAMED_FIELD_STYLE = "border: 2px solid #d9363e; border-radius: 2px;";

}  // namespace

QWidget* StampApp::_field_widget(FormField field) const {
  switch (field) {
    case FormField::NormalWidth:
      return normal_width_spin;
    case FormField::SeamWidth:
      return seam_width_spin;
    case FormField::SignatureWidth:
      return signature_width_spin;
    case FormField::Opacity:
      return findChild<QLineEdit*>("opacity_entry");
    case FormField::Rotation:
      return findChild<QLineEdit*>("rotation_entry");
    case FormField::Margin:
      return findChild<QLineEdit*>("margin_entry");
  }
  return nullptr;
}

std::optional<std::string> StampApp::_show_field_problems() {
  const std::vector<FieldProblem> problems = form_field_problems(_job_form_state());
  for (const FormField field : {FormField::NormalWidth, FormField::SeamWidth, FormField::Opacity,
                                FormField::Rotation, FormField::Margin, FormField::SignatureWidth}) {
    QWidget* widget = _field_widget(field);
    if (widget == nullptr) continue;
    const auto problem = std::find_if(problems.begin(), problems.end(),
                                      [&](const FieldProblem& p) { return p.field == field; });
    const bool framed = problem != problems.end();
    if (widget->property("field_problem").toBool() == framed &&
        widget->toolTip() == (framed ? to_qstring(problem->message) : QString()))
      continue;
    widget->setProperty("field_problem", framed);
    widget->setStyleSheet(framed ? FRAMED_FIELD_STYLE : "");
    widget->setToolTip(framed ? to_qstring(problem->message) : QString());
  }
  if (problems.empty()) return std::nullopt;
  return problems.front().message;
}

}  // namespace pdf_stamp::gui
