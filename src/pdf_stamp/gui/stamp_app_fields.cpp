// The number fields of the form that hold no valid value: a red frame around
// each, its message as its tooltip; the preview's hint line says the first.

#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <algorithm>

#include "pdf_stamp/jobs/field_problems.h"
#include "pdf_stamp/window_model/seam_group_check.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace {

// The same red frame marks bad number fields and the seam group entry.
const char* const FRAMED_FIELD_STYLE = "border: 2px solid #d9363e; border-radius: 2px;";

}  // namespace

// Width fields are members, while the other three are found by object name; a failed lookup gives
// nullptr, and the field is then skipped.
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
  // Each field takes the first problem listed for it, or none.
  const std::vector<FieldProblem> problems = form_field_problems(_job_form_state());
  for (const FormField field : {FormField::NormalWidth, FormField::SeamWidth, FormField::Opacity,
                                FormField::Rotation, FormField::Margin, FormField::SignatureWidth}) {
    QWidget* widget = _field_widget(field);
    if (widget == nullptr) continue;
    const auto problem = std::find_if(problems.begin(), problems.end(),
                                      [&](const FieldProblem& p) { return p.field == field; });
    const bool framed = problem != problems.end();
    // When the frame flag and the tooltip already match, the widget is left alone, so repeated
    // checks do not reset its style.
    if (widget->property("field_problem").toBool() == framed &&
        widget->toolTip() == (framed ? to_qstring(problem->message) : QString()))
      continue;
    widget->setProperty("field_problem", framed);
    widget->setStyleSheet(framed ? FRAMED_FIELD_STYLE : "");
    widget->setToolTip(framed ? to_qstring(problem->message) : QString());
  }
  // The hint gets the first problem in the order form_field_problems returns, not the order of the
  // loop above.
  if (problems.empty()) return std::nullopt;
  return problems.front().message;
}

std::optional<std::string> StampApp::_seam_group_problem() {
  const JobFormState state = _job_form_state();
  std::optional<int> seal_width_px;
  const std::optional<double> opacity = parse_form_number(state.opacity);
  const std::optional<double> rotation = parse_form_number(state.rotation);
  const std::filesystem::path image = form_path(state.image);
  std::error_code error;
  // The seal's pixel width is measured only when opacity and rotation parse and the image is a
  // regular file; opacity is given as a fraction, so 50 becomes 0.5.
  if (opacity && rotation && !image.empty() && std::filesystem::is_regular_file(image, error)) {
    try {
      seal_width_px = overlay_image_cache.prepared(image, *opacity / 100.0, *rotation)->width;
    } catch (const std::exception&) {
      // The seal's own problem; the drawing says it.
    }
  }
  // With no measured width, std::nullopt is passed.
  return seam_group_problem(state, seal_width_px);
}

void StampApp::_show_seam_group_problem() {
  if (seam_group_problem_label == nullptr || seam_group_entry == nullptr) return;
  const std::optional<std::string> problem = _seam_group_problem();
  const QString text = problem ? to_qstring(*problem) : QString();
  // Nothing changes when the label already shows this text with the right visibility.
  if (seam_group_problem_label->text() == text && seam_group_problem_label->isHidden() == !problem) return;
  seam_group_problem_label->setText(text);
  seam_group_problem_label->setVisible(problem.has_value());
  seam_group_entry->setStyleSheet(problem ? FRAMED_FIELD_STYLE : "");
}

}  // namespace pdf_stamp::gui
