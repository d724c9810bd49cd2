// Saved jobs in the window: "保存方案…" and "载入方案…".

#include <QtCore/QScopedValueRollback>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/jobs/saved_job_form.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;

namespace {

// The filter list shared by the save and load dialogs: the first entry offers .json job files, the
// second offers any file.
const std::vector<FileFilter> JOB_FILE_FILTERS = {{"盖章方案", "*.json"}, {"所有文件", "*.*"}};

}  // namespace

// Adds the two job buttons to `row`, load first and save second. Each click runs its handler
// inside guarded(...), so a handler never runs as a bare Qt slot.
void StampApp::_build_job_file_buttons(QHBoxLayout* row) {
  auto* save = new QPushButton("保存方案…", this);
  save->setObjectName("save_job_button");
  save->setToolTip("把当前的印章、骑缝章、签字和导出设置保存为方案文件，供以后或批量盖章使用。");
  connect(save, &QPushButton::clicked, this, [this] { guarded([this] { _save_job_file(); }); });
  auto* load = new QPushButton("载入方案…", this);
  load->setObjectName("load_job_button");
  load->setToolTip("从方案文件载入印章、骑缝章、签字和导出设置。");
  connect(load, &QPushButton::clicked, this, [this] { guarded([this] { _load_job_file(); }); });
  row->addWidget(load);
  row->addWidget(save);
}

// The job is built from the form and the chosen seal before any dialog opens, so an invalid form
// is reported without asking for a path. std::invalid_argument from building and JobFileError from
// writing each show an error box and leave the status unchanged.
void StampApp::_save_job_file() {
  SavedJob job;
  try {
    // The company name is trimmed first, so stray spaces typed around it do not change which seal
    // is looked up.
    const SealChoice seal{text::trim(company_var.get()), stamp_type_var.get()};
    job = saved_job_from_form(_job_form_state(), seal, *stamp_library, *signature_library);
  } catch (const std::invalid_argument& error) {
    dialogs_->error(root_, "无法保存方案", to_qstring(error.what()));
    return;
  }
  // The dialog starts in last_output_directory and uses JOB_FILE_SUFFIX as the default suffix. A
  // cancelled dialog returns nothing, and the save then ends silently.
  const auto target = dialogs_->save_file(root_, "保存方案", JOB_FILE_FILTERS,
                                          QString::fromUtf8(JOB_FILE_SUFFIX.data(), JOB_FILE_SUFFIX.size()),
                                          last_output_directory);
  if (!target) return;
  try {
    save_job_file(*target, job);
  } catch (const JobFileError& error) {
    dialogs_->error(root_, "无法保存方案", to_qstring(error.what()));
    return;
  }
  // Only the file name goes into the status line, not its folder.
  set_status("已保存方案：" + store_files::path_to_utf8(target->filename()));
}

// Loading is refused while `processing` is set. An information box appears and no file dialog
// opens.
void StampApp::_load_job_file() {
  if (processing) {
    dialogs_->information(root_, "正在处理", "请等待当前盖章任务完成后再载入方案。");
    return;
  }
  const auto source = dialogs_->open_file(root_, "载入方案", JOB_FILE_FILTERS, last_output_directory);
  if (!source) return;
  try {
    // Errors of type std::invalid_argument, from reading the file or from applying it, end in one
    // error box with the status unchanged. Any other exception leaves this method.
    _apply_saved_job(load_job_file(*source));
  } catch (const std::invalid_argument& error) {
    dialogs_->error(root_, "无法载入方案", to_qstring(error.what()));
    return;
  }
  set_status("已载入方案：" + store_files::path_to_utf8(source->filename()));
}

// Applies a job in two stages. Plain form values are written directly while applying_ is raised.
// The page objects and the remaining form fields then go through _apply as one change that also
// clears the undo history.
void StampApp::_apply_saved_job(const SavedJob& job) {
  // Starts as the window's current seal and is handed to form_with_saved_job as a mutable
  // variable. Whatever it holds afterwards is written to the company and stamp type fields below.
  SealChoice seal{text::trim(company_var.get()), stamp_type_var.get()};
  // Everything is looked up before anything changes: a refusal leaves the
  // window as it was.
  const JobFormState form = form_with_saved_job(_job_form_state(), job, *stamp_library, *signature_library, seal);

  {
    // applying_ stays true only for this block and returns to its previous value on leaving it,
    // even if a setter throws.
    const QScopedValueRollback<bool> applying(applying_, true);
    company_var.set(seal.company);
    stamp_type_var.set(seal.kind);
    image_var.set(form.image);
    size_mode_var.set(form.size_mode);
    seam_pages_var.set(form.seam_pages);
    seam_side_var.set(form.seam_side);
    vertical_position_var.set(form.vertical_position);
    reverse_var.set(form.reverse);
    seam_group_var.set(form.seam_group_max_pages);
    double_sided_var.set(form.seam_double_sided);
    multiply_ink_var.set(form.multiply_ink);
    opacity_var.set(form.opacity);
    margin_var.set(form.margin);
    rotation_var.set(form.rotation);
    flatten_var.set(form.flatten);
    digital_signature_var.set(form.digital_signature);
    // Signing fields and the certificate are written only when the job turns digital signing on.
    // Otherwise the window keeps its current signing values.
    if (form.digital_signature) {
      signing_reason_var.set(form.signing_reason);
      signing_location_var.set(form.signing_location);
      signing_page_var.set(form.signing_page);
      signing_show_date_var.set(form.signing_show_date);
      _select_certificate(form.signing_certificate);
    }
    output_page_mode_var.set(form.output_page_mode);
    // Marking the value as user-set stops the preview refresh from replacing the loaded last page
    // with its own suggestion.
    if (form.output_page_mode == OUTPUT_PAGE_MODE_MANUAL) {
      manual_effective_page_var.set(form.manual_effective_page);
      manual_effective_page_user_set = true;
    }
  }

  // Starts from a copy of objects_, so fields the job does not set keep their values. The
  // selection is cleared because the loaded lists replace the ones it pointed into.
  PageObjectsChange change;
  change.objects = objects_;
  change.objects.normal_placements = form.normal_placements;
  change.objects.signature_placements = form.signature_placements;
  change.objects.anchored_stamps = form.anchored_stamps;
  change.objects.anchored_signatures = form.anchored_signatures;
  change.objects.custom_stamp_position = form.custom_stamp_position;
  change.objects.custom_seam_y_ratio = form.custom_seam_y_ratio;
  change.objects.custom_signature_position = form.custom_signature_position;
  change.objects.selection.reset();
  change.objects.selected_normal_placement.reset();
  change.form.normal_enabled = form.normal_enabled;
  change.form.seam_enabled = form.seam_enabled;
  change.form.normal_pages = form.normal_pages;
  change.form.normal_width = form.normal_width;
  change.form.normal_position = form.normal_position;
  change.form.seam_width = form.seam_width;
  change.form.signature_width = form.signature_width;
  change.form.signature_position = form.signature_position;
  change.form.signature_pages = form.signature_pages;
  // A loaded job sets far more than undo could bring back: it starts afresh.
  change.history = HistoryEffect::Clear;
  // The labels and page controls are updated before _apply, which records history, writes the form
  // fields and may schedule a preview.
  _update_size_labels();
  _update_output_page_controls();
  _apply(change);
}

}  // namespace pdf_stamp::gui
