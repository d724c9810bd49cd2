// The window's side of the page objects: what the actions read of the form,
// and the one place that writes their result and runs every follow-up.

#include <QtCore/QScopedValueRollback>
#include <QtWidgets/QAbstractButton>

#include <system_error>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace {

// Returns true only when the trimmed text is non-empty and names an existing regular file. A
// filesystem failure is captured in `error` and counts as false, so no exception escapes. For
// example, " a.png " checks "a.png".
bool names_file(const std::string& text) {
  const std::string path = text::trim(std::string_view(text));
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(store_files::path_from_utf8(path), error);
}

// Writes `value` when the change names it.
template <typename T, typename Value>
void write(const std::optional<T>& value, Value& form_value) {
  // An empty optional leaves the field untouched, so a FormWrites changes only the fields it
  // names.
  if (value) form_value.set(*value);
}

}  // namespace

// Gathers the form values and preview state that the page object actions read. Each call checks
// both images on disk again.
PageContext StampApp::_page_context() const {
  PageContext context;
  context.normal_pages = normal_pages_var.get();
  context.normal_width = normal_width_var.get();
  context.normal_position = normal_position_var.get();
  context.normal_enabled = normal_enabled_var.get();
  context.seam_width = seam_width_var.get();
  context.size_mode = size_mode_var.get();
  context.signature_person = signature_person_var.get();
  context.signature_image = signature_var.get();
  context.signature_width = signature_width_var.get();
  context.signature_position = signature_position_var.get();
  context.page_count = preview_page_count;
  context.effective_page_count = preview_effective_page_count;
  context.page_index = preview_page_index;
  // Index 3 of the stored transform is the page width in points. With no drawn page, the width
  // keeps its default.
  if (preview_transform) context.page_width_pt = (*preview_transform)[3];
  context.processing = processing;
  context.stamp_image_exists = names_file(image_var.get());
  context.stamp_problem = stamp_choice_problem_;
  context.signature_image_exists = names_file(signature_var.get());
  context.signature_problem = signature_choice_problem_;
  return context;
}

// History records this snapshot before each change and receives it on undo and redo. It holds the
// objects plus the same eleven form fields that _apply can write.
PageObjectsSnapshot StampApp::_page_snapshot() const {
  PageObjectsSnapshot snapshot;
  snapshot.objects = objects_;
  FormFields& form = snapshot.form;
  form.normal_enabled = normal_enabled_var.get();
  form.seam_enabled = seam_enabled_var.get();
  form.normal_pages = normal_pages_var.get();
  form.normal_width = normal_width_var.get();
  form.normal_position = normal_position_var.get();
  form.seam_width = seam_width_var.get();
  form.signature_person = signature_person_var.get();
  form.signature_image = signature_var.get();
  form.signature_width = signature_width_var.get();
  form.signature_position = signature_position_var.get();
  form.signature_pages = signature_pages_var.get();
  return snapshot;
}

// Either button may still be null before the panel is built.
void StampApp::_show_history_state() {
  if (undo_button != nullptr) undo_button->setEnabled(history_.can_undo());
  if (redo_button != nullptr) redo_button->setEnabled(history_.can_redo());
}

void StampApp::_undo() {
  if (drag_tag) return;  // the drop is the step to undo, once it is made
  // An empty result means there is nothing to undo, and nothing changes.
  if (auto change = history_.undo(_page_snapshot())) _apply(*change);
}

void StampApp::_redo() {
  if (drag_tag) return;
  if (auto change = history_.redo(_page_snapshot())) _apply(*change);
}

// A refusal shows a box of its own kind and applies nothing. Otherwise any change goes to the
// other overload; an outcome with neither does nothing.
void StampApp::_apply(const PageObjectsOutcome& outcome) {
  if (outcome.refusal) {
    const Refusal& refusal = *outcome.refusal;
    const QString title = to_qstring(refusal.title);
    const QString text = to_qstring(refusal.text);
    switch (refusal.box) {
      case BoxKind::Information:
        dialogs_->information(root_, title, text);
        break;
      case BoxKind::Warning:
        dialogs_->warning(root_, title, text);
        break;
      case BoxKind::Error:
        dialogs_->error(root_, title, text);
        break;
    }
    return;
  }
  if (outcome.change) _apply(*outcome.change);
}

// The one place that writes page objects. It first records the state before the change together
// with the change, then replaces objects_, writes the named fields, and runs the follow-ups. Undo
// and redo results come through here too, so record sees them as well.
void StampApp::_apply(const PageObjectsChange& change) {
  history_.record(_page_snapshot(), change);
  objects_ = change.objects;
  const FormWrites& form = change.form;
  {
    // The observers of these values would each ask for a refresh, and the
    // signature width's would write the width back into the record.
    const QScopedValueRollback<bool> applying(applying_, true);
    write(form.normal_enabled, normal_enabled_var);
    write(form.seam_enabled, seam_enabled_var);
    write(form.normal_pages, normal_pages_var);
    write(form.normal_width, normal_width_var);
    write(form.normal_position, normal_position_var);
    write(form.seam_width, seam_width_var);
    write(form.signature_person, signature_person_var);
    write(form.signature_image, signature_var);
    write(form.signature_width, signature_width_var);
    write(form.signature_position, signature_position_var);
    write(form.signature_pages, signature_pages_var);
  }
  // The page index is set before the follow-ups, so the outline and the refresh use the new page.
  if (change.page_index) preview_page_index = *change.page_index;

  // The follow-ups read objects_ and the form, so they run after both are written.
  // _show_history_state runs after record, so the buttons reflect this change.
  if (change.sync_percentages) _sync_position_variables();
  _refresh_normal_placement_tree();
  _set_delete_overlay_state(objects_.selection.has_value());
  _outline_selected_overlay();
  // Mode fields are re-enabled only when the change wrote one of the two enable flags.
  if (form.normal_enabled || form.seam_enabled) _enable_mode_fields();
  _show_custom_position_choices();
  _show_history_state();
  // The preview is redrawn only when the change asks for it, after a delay. The status, if any, is
  // set last.
  if (change.refresh_preview) _schedule_preview();
  if (change.status) set_status(*change.status);
}

}  // namespace pdf_stamp::gui
