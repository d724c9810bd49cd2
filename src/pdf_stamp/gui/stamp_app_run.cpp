// The background run of a stamp job: the start button's questions, the job
// record, the worker thread, polling for its result and reporting the end.

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "pdf_stamp/common/memory_release.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/jobs/labels.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;
using store_files::path_to_utf8;

namespace {

constexpr int POLL_INTERVAL_MS = 100;
constexpr int PROGRESS_STEP_MS = 12;
constexpr int PROGRESS_STEPS = 100;  // one sweep of the bar

QString q(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

}  // namespace

StampOptions StampApp::_build_stamp_options(bool overwrite) const {
  return jobs::_build_stamp_options(_job_form_state(), overwrite);
}

void StampApp::_start() {
  if (processing) return;  // the button is disabled; a queued click is no second job
  const fs::path output = form_path(output_var.get());
  bool overwrite = false;
  std::error_code exists_error;
  if (!output.empty() && fs::is_regular_file(output, exists_error)) {
    if (!dialogs_->ask_yes_no(root_, "确认覆盖", "文件已存在，是否覆盖？\n" + q(path_to_utf8(output))))
      return;
    overwrite = true;
  }

  StampOptions options;
  std::optional<JobSigning> signing;
  fs::path prepared_input;
  try {
    DocumentJob job = document_job(_job_form_state(), overwrite);
    options = std::move(job.options);
    signing = std::move(job.signing);
    prepared_input = _prepared_preview_input(options.input_pdf);
  } catch (const StampError& error) {
    dialogs_->error(root_, "参数错误", q(error.what()));
    return;
  } catch (const UnknownLabelError& error) {
    dialogs_->error(root_, "参数错误", q(error.what()));
    return;
  }

  // An anchor text the preview has already looked for in vain: the job
  // would search the whole document again only to say the same.
  if (const FoundAnchors* found = current_found_anchors(); found && found->problem) {
    dialogs_->error(root_, "无法生成", q(*found->problem));
    return;
  }

  // Without a seal the job would fail at once: say so before any question
  // about the pages it would write.
  const EffectiveStampSettings layers = _effective_stamp_settings(options);
  if ((layers.normal_on || layers.seam_on) &&
      !(options.stamp_image && fs::is_regular_file(*options.stamp_image, exists_error))) {
    dialogs_->error(root_, "参数错误", q(stamp_choice_problem_.value_or("请选择有效的印章图片。")));
    return;
  }

  if (output_page_mode_var.get() == OUTPUT_PAGE_MODE_AUTO && preview_effective_page_count > 0 &&
      preview_effective_page_count < preview_page_count) {
    const int removed = preview_page_count - preview_effective_page_count;
    const QString text = QString("自动识别建议移除末尾 %1 页。\n最终只导出第 1-%2 页，被移除页面不会参与完整章、"
                                 "骑缝章或签字。\n\n是否按此范围继续生成？")
                             .arg(removed)
                             .arg(preview_effective_page_count);
    if (!dialogs_->ask_yes_no(root_, "确认移除末尾页面", text)) {
      set_status("已取消生成，可检查末尾页面或改用手动指定。");
      return;
    }
  }

  // A signed input keeps its signatures only when the job adds to it; one
  // that rewrites it breaks them, which the user must choose knowingly.
  if (!preview_signatures.empty() &&
      job_rewrites_input(options, preview_page_count, preview_effective_page_count)) {
    const SignaturesWouldBreakError refusal(preview_signatures);
    if (!dialogs_->ask_yes_no_default_no(root_, "数字签名", q(refusal.what()))) {
      set_status("已取消生成，输出文件未改动。");
      return;
    }
    options.break_signatures = true;
  }

  // The certificate's password or the USB key's PIN: asked last, used by
  // this job only.
  if (signing && !_ask_signing_password(*signing)) {
    set_status("已取消生成，输出文件未改动。");
    return;
  }

  processing = true;
  submit_button->setEnabled(false);
  cancel_button->setEnabled(true);
  cancel_button->show();
  _start_progress_animation();
  set_status("正在处理，请稍候……");
  job_progress_ = std::make_shared<JobProgress>();
  progress_meter_.emplace(options.flatten_output);

  // A finished worker of the previous job has already been joined by
  // _poll_result; the new one gets the record by value.
  AnchoredPlacements anchored{objects_.anchored_stamps, objects_.anchored_signatures};
  try {
    worker_ = std::thread(&StampApp::_run, std::move(options), std::move(prepared_input),
                          std::ref(result_queue), job_progress_, std::move(anchored), std::move(signing));
  } catch (const std::system_error& error) {
    _finish_error(std::string("处理失败：") + error.what());
    return;
  }
  QTimer::singleShot(POLL_INTERVAL_MS, this, [this] { guarded([this] { _poll_result(); }); });
}

void StampApp::_run(StampOptions options, fs::path prepared_input, ResultQueue<JobResult>& queue,
                    std::shared_ptr<JobProgress> progress, AnchoredPlacements anchored,
                    std::optional<JobSigning> signing) noexcept {
  try {
    const fs::path input = options.input_pdf;
    const fs::path output = options.output_pdf;
    StampControl control;
    if (progress) {
      control.cancel = &progress->cancel;
      control.on_progress = [progress](const StampProgress& now) { progress->put(now); };
    }
    int count = 0;
    std::exception_ptr failure;
    try {
      // The very PDF the preview showed: a converted document is not
      // converted again, and the anchors are found where the user saw them.
      count = stamp_document({std::move(options), std::move(anchored), std::move(signing)}, input, output,
                             control, std::move(prepared_input));
    } catch (...) {
      failure = std::current_exception();
    }
    const JobOutcome outcome = outcome_of(failure);
    switch (outcome.kind) {
      case OutcomeKind::Done: {
        // How many pages the output has, beside how many were stamped.
        int output_pages = 0;
        try {
          output_pages = PdfiumDocument(output, "").page_count();
        } catch (const std::exception&) {
          // Written and verified; only the count is not told.
        }
        queue.put({true, false, count, output, {}, output_pages});
        break;
      }
      case OutcomeKind::Cancelled:
        queue.put({false, true, 0, {}, {}});
        break;
      case OutcomeKind::Failed:
        queue.put({false, false, 0, {}, outcome.message});
        break;
    }
  } catch (...) {
    // Only putting the result can fail here (no memory); the window then
    // keeps waiting, which is all that is left to do.
  }
  // The thread ends here: what libvips kept for it goes with it.
  release_vips_thread_state();
}

void StampApp::_poll_result() {
  std::optional<JobResult> result = result_queue.try_get();
  if (!result) {
    _show_job_progress();
    QTimer::singleShot(POLL_INTERVAL_MS, this, [this] { guarded([this] { _poll_result(); }); });
    return;
  }
  if (worker_.joinable()) worker_.join();  // it has nothing left to do but return
  job_progress_.reset();
  progress_meter_.reset();
  // A long job leaves freed pages with the allocator; give them back.
  release_free_memory();
  // The warning about closing has been answered by the job's end.
  if (close_after_job_) dialogs_->dismiss_warning();
  const bool succeeded = !result->cancelled && result->succeeded && !result->output.empty();
  if (result->cancelled)
    _finish_cancelled();
  else if (succeeded)
    _finish_success(result->page_count, result->output, result->output_page_count);
  else
    _finish_error(result->message);
  if (close_after_job_) _close_after_job(succeeded || result->cancelled);
}

void StampApp::_close_after_job(bool succeeded) {
  close_after_job_ = false;
  // After a failure the user may want to try again: ask once more.
  if (!succeeded && !dialogs_->ask_yes_no(root_, "关闭软件", "生成失败，是否仍要关闭软件？")) return;
  // Outside the handler (and any box's own event loop) that got here.
  QTimer::singleShot(0, root_, [root = root_] { root->close(); });
}

void StampApp::_cancel_job_and_close() {
  if (!processing) {
    QTimer::singleShot(0, root_, [root = root_] { root->close(); });
    return;
  }
  close_after_job_ = true;
  _cancel_job();
}

void StampApp::_show_job_progress() {
  if (!job_progress_) return;
  const std::optional<StampProgress> now = job_progress_->latest();
  if (!now || job_progress_->cancel || !progress_meter_) return;
  progress_meter_->report(*now);
  if (progress_meter_->stage_text().empty()) return;
  // The first report ends the animation: from then on the bar is measured,
  // over the whole job, and only moves forward.
  if (progress_timer_ && progress_timer_->isActive()) progress_timer_->stop();
  progress->setRange(0, JobProgressMeter::SCALE);
  progress->setValue(progress_meter_->position());
  progress_label->setText(q(progress_meter_->stage_text()));
  progress_label->show();
}

void StampApp::_cancel_job() {
  if (!processing || !job_progress_) return;
  job_progress_->cancel = true;
  cancel_button->setEnabled(false);
  set_status("正在取消……");
}

void StampApp::_finish_cancelled() {
  processing = false;
  _stop_progress_animation();
  submit_button->setEnabled(true);
  cancel_button->hide();
  set_status("已取消生成，输出文件未改动。");
}

void StampApp::_finish_error(const std::string& message) {
  processing = false;
  _stop_progress_animation();
  submit_button->setEnabled(true);
  cancel_button->hide();
  set_status("处理失败。");
  dialogs_->error(root_, "生成失败", q(message));
}

void StampApp::_finish_success(int count, const fs::path& output, int output_pages) {
  processing = false;
  _stop_progress_animation();
  submit_button->setEnabled(true);
  cancel_button->hide();
  _remember_output_directory(output.parent_path());
  // Stamped pages alone would read as pages lost from a longer output.
  if (output_pages > 0)
    set_status("已完成：输出 " + std::to_string(output_pages) + " 页，其中 " + std::to_string(count) +
               " 页盖章或签字。");
  else
    set_status("已完成：" + std::to_string(count) + " 页盖章或签字。");
  const std::optional<int> choice = dialogs_->inform_with_choices(
      root_, "生成成功", "已生成：\n" + q(path_to_utf8(output)), {"打开文件", "打开所在文件夹"});
  if (!choice) return;
  const fs::path target = *choice == 0 ? output : output.parent_path();
  if (!dialogs_->open_with_desktop(target)) set_status("无法打开：" + path_to_utf8(target));
}

void StampApp::_start_progress_animation() {
  if (!progress_timer_) {
    progress_timer_ = new QTimer(this);
    progress_timer_->setObjectName("progress_timer");
    progress_timer_->setInterval(PROGRESS_STEP_MS);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
      // A block that sweeps across the bar and starts again.
      progress->setValue(progress->value() >= PROGRESS_STEPS ? 0 : progress->value() + 1);
    });
  }
  progress->setRange(0, PROGRESS_STEPS);
  progress->setValue(0);
  progress->show();
  progress_timer_->start();
}

void StampApp::_stop_progress_animation() {
  if (progress_timer_) progress_timer_->stop();
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setTextVisible(false);
  // At rest the bar would look like an empty text box: it keeps its room only.
  progress->hide();
  progress_label->clear();
  progress_label->hide();
}

void StampApp::_join_worker() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace pdf_stamp::gui
