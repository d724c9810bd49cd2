// Many documents at once: several files or a folder dropped on the preview
// are stamped with the current job, one after another off the window thread.

#include <QtWidgets/QPushButton>

#include <algorithm>
#include <set>
#include <system_error>

#include "pdf_stamp/common/memory_release.h"
#include "pdf_stamp/gui/batch_results_dialog.h"
#include "pdf_stamp/window_model/batch_run.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;
using store_files::path_to_utf8;

namespace {

// Builds the QString from the string's data pointer and byte count, so the whole UTF-8 buffer is
// converted, not just the part up to a first null.
QString q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

constexpr const char* BATCH_TITLE = "批量盖章";
constexpr const char* REFUSAL_TITLE = "无法批量盖章";

}  // namespace

// Returns false only when the drop is refused before any question (a run already going, nothing
// usable dropped, or a job the form cannot make); once the confirmation has been asked it returns
// true, whether the user cancels or the run starts.
bool StampApp::_offer_batch(const std::vector<fs::path>& paths) {
  if (processing) {
    dialogs_->warning(root_, "正在生成", "当前正在生成盖章 PDF，请完成后再批量盖章。");
    return false;
  }
  // Each dropped path becomes one BatchDocument, and an unusable one keeps a problem instead of
  // being removed; this same vector goes to BatchRun and to the results window.
  std::vector<BatchDocument> documents =
      collect_batch_documents(paths, std::nullopt, std::string(BATCH_OUTPUT_SUFFIX), false);
  // all_of is true on an empty vector, so a drop that yields no documents at all is refused here
  // as well.
  if (std::all_of(documents.begin(), documents.end(), [](const BatchDocument& d) { return d.problem.has_value(); })) {
    dialogs_->error(root_, "无法加载文件", "拖入的项目中没有可盖章的文件（PDF、Word 或图片）。");
    return false;
  }
  // The job is checked before any question: a form the job cannot use is
  // refused as the start button would refuse it.
  JobFormState form = _job_form_state();
  try {
    // document_job can throw StampError or UnknownLabelError for a form it cannot use. The
    // error_code overload keeps is_regular_file from throwing, so a missing or unreadable stamp
    // image only fails the check when normal or seam stamping is on.
    const StampOptions options = document_job(form, false).options;
    std::error_code error;
    if ((options.normal_enabled.value_or(false) || options.seam_enabled.value_or(false)) &&
        !(options.stamp_image && fs::is_regular_file(*options.stamp_image, error)))
      throw StampError(stamp_choice_problem_.value_or("请选择有效的印章图片。"));
  } catch (const StampError& error) {
    dialogs_->error(root_, REFUSAL_TITLE, q(error.what()));
    return false;
  } catch (const UnknownLabelError& error) {
    dialogs_->error(root_, REFUSAL_TITLE, q(error.what()));
    return false;
  }

  // The set drops duplicate folders: a single folder is named in the question, while several get a
  // general phrase. Only documents without a problem count as existing, and a failed exists()
  // check counts as absent.
  std::set<fs::path> folders;
  int existing = 0;
  for (const BatchDocument& document : documents) {
    folders.insert(document.output.parent_path());
    std::error_code error;
    if (!document.problem && fs::exists(document.output, error)) ++existing;
  }
  const std::string folder_text =
      folders.size() == 1 ? path_to_utf8(*folders.begin()) : std::string("各文件原来所在的文件夹");
  const std::string question = "将用当前的盖章设置给 " + std::to_string(documents.size()) +
                               " 个文件盖章。\n输出文件名为“原文件名" + std::string(BATCH_OUTPUT_SUFFIX) +
                               ".pdf”，保存到：\n" + folder_text + "\n\n原文件不会被修改。是否开始？";
  if (!dialogs_->ask_yes_no(root_, BATCH_TITLE, q(question))) {
    set_status("已取消批量盖章。");
    return true;
  }
  // The overwrite question is asked only when at least one output exists; answering no leaves
  // those files untouched.
  bool overwrite = false;
  if (existing > 0) {
    overwrite = dialogs_->ask_yes_no(root_, "确认覆盖",
                                     q("有 " + std::to_string(existing) +
                                       " 个输出文件已经存在，是否替换？\n选“否”则保留这些文件，对应的文件不盖章。"));
  }

  // One password or PIN for the whole run, asked last.
  if (form.digital_signature) {
    // Asked after both confirmations, so declining either one never prompts for a PIN; the
    // password is moved into the form that BatchRun receives.
    JobSigning signing;
    signing.token_module = form_path(form.signing_token_module);
    if (!_ask_signing_password(signing)) {
      set_status("已取消批量盖章。");
      return true;
    }
    form.signing_password = std::move(signing.password);
  }

  // The preview shows the first document; the job's placements stay (a
  // typed path is no load).
  for (const BatchDocument& document : documents) {
    // Documents with a problem are passed over, and the loop stops at the first usable one.
    if (document.problem) continue;
    input_var.set(path_to_utf8(document.input));
    output_var.set(path_to_utf8(_default_output_path(document.input, last_output_directory)));
    break;
  }

  // processing and the disabled start button keep a second job from starting; both are reset in
  // _batch_finished, or below if start throws.
  processing = true;
  submit_button->setEnabled(false);
  // Cleared so that the summary counts only the ends of this run.
  batch_ends_.clear();
  batch_run_ = new BatchRun(form, documents, overwrite, this);
  // The cancel callback holds a QPointer, so once the run has been deleted, cancelling from the
  // results window does nothing.
  auto* window = new BatchResultsDialog(this, documents, [run = QPointer<BatchRun>(batch_run_)] {
    if (run) run->cancel();
  });
  batch_window = window;
  connect(batch_run_, &BatchRun::changed, this, [this](const BatchEvent& event) {
    // Only final states are recorded, one per ending document; a Running event with progress only
    // updates the status line, with index + 1 making the count start at 1.
    if (event.state == BatchState::Done || event.state == BatchState::Failed || event.state == BatchState::Cancelled ||
        event.state == BatchState::Skipped)
      batch_ends_.push_back(event);
    if (batch_window) batch_window->show_event(event);
    if (event.state == BatchState::Running && event.progress)
      set_status("批量盖章：第 " + std::to_string(event.index + 1) + " 个文件，" + progress_text(*event.progress));
  });
  connect(batch_run_, &BatchRun::finished, this, [this] { guarded([this] { _batch_finished(); }); });
  window->show();
  set_status("正在批量盖章，请稍候……");
  try {
    // If start throws std::system_error, the run is deleted at once and the busy state is undone;
    // the function still returns true because the drop was handled.
    batch_run_->start();
  } catch (const std::system_error& error) {
    delete batch_run_;
    batch_run_ = nullptr;
    processing = false;
    submit_button->setEnabled(true);
    dialogs_->error(root_, REFUSAL_TITLE, q(std::string("处理失败：") + error.what()));
  }
  return true;
}

void StampApp::_batch_finished() {
  // The documents are copied before deleteLater, which defers deletion because this runs from the
  // run's own finished signal.
  const std::vector<BatchDocument> documents = batch_run_->documents();
  batch_run_->deleteLater();
  batch_run_ = nullptr;
  processing = false;
  submit_button->setEnabled(true);
  release_free_memory();

  int done = 0;
  int failed = 0;
  int skipped = 0;
  int cancelled = 0;
  std::optional<fs::path> first_output_folder;
  // Every state other than Done, Failed or Skipped counts as cancelled. Example: ends Done, Done,
  // Failed, Cancelled give the status "批量盖章结束：成功 2 个，失败 1 个，已取消 1 个。".
  for (const BatchEvent& end : batch_ends_) {
    if (end.state == BatchState::Done) {
      ++done;
      // Only the folder of the first finished document is remembered and opened, even when outputs
      // went to several folders.
      if (!first_output_folder) first_output_folder = documents.at(end.index).output.parent_path();
    } else if (end.state == BatchState::Failed) {
      ++failed;
    } else if (end.state == BatchState::Skipped) {
      ++skipped;  // kept by answering "否" to replacing it
    } else {
      ++cancelled;
    }
  }
  std::string summary = "批量盖章结束：成功 " + std::to_string(done) + " 个，失败 " + std::to_string(failed) + " 个";
  if (skipped > 0) summary += "，已跳过 " + std::to_string(skipped) + " 个";
  if (cancelled > 0) summary += "，已取消 " + std::to_string(cancelled) + " 个";
  summary += "。";
  set_status(summary);
  if (batch_window) batch_window->show_finished(summary);
  if (first_output_folder) {
    _remember_output_directory(*first_output_folder);
    if (!dialogs_->open_with_desktop(*first_output_folder))
      set_status(summary + "无法打开输出文件夹：" + path_to_utf8(*first_output_folder));
  }
  // The window closes with success only when nothing failed; skipped and cancelled documents do
  // not count as failures.
  if (close_after_job_) {
    dialogs_->dismiss_warning();
    _close_after_job(failed == 0);
  }
}

}  // namespace pdf_stamp::gui
