// The child of the batch command: one document converted and stamped.

// POSIX processes and signals; the Windows build has no batch command yet.
#ifndef _WIN32

#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/batch_command.h"
#include "app/child_secrets.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/jobs/saved_job_form.h"
#include "pdf_stamp/stores/job_file.h"
#include "pdf_stamp/stores/store_files.h"

namespace orvane::app {

namespace fs = std::filesystem;
using pdf_stamp::store_files::path_from_utf8;
using pdf_stamp::store_files::path_to_utf8;

namespace {

// Set by SIGINT, SIGTERM or SIGHUP; the engine and the conversion poll it, so
// a stopped document leaves no partial output and no temporary file.
std::atomic<bool> cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void request_cancel(int) { cancel_requested.store(true); }

void install_cancel_handlers() {
  struct sigaction action {};
  action.sa_handler = request_cancel;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A parent gone leaves no reader of the reports: a write then fails
  // instead of ending the process with its temporary file in place.
  std::signal(SIGPIPE, SIG_IGN);
  // A parent that went with SIGKILL can tell its children nothing: the
  // system does, so the document stops cleanly instead of running on.
#ifdef __linux__
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) cancel_requested.store(true);
#endif
}

const char* stage_name(pdf_stamp::StampStage stage) {
  switch (stage) {
    case pdf_stamp::StampStage::Reading:
      return "reading";
    case pdf_stamp::StampStage::Stamping:
      return "stamping";
    case pdf_stamp::StampStage::Writing:
      return "writing";
    case pdf_stamp::StampStage::Flattening:
      return "flattening";
    case pdf_stamp::StampStage::Protecting:
      return "protecting";
  }
  return "working";
}

// One report line; a message keeps to one line.
void report(const std::string& line) {
  std::string text = line;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

struct StampOneArguments {
  fs::path job;
  fs::path input;
  fs::path output;
  bool overwrite = false;
  bool break_signatures = false;
  bool secrets_on_stdin = false;
  pdf_stamp::jobs::ImageCopies images;
};

StampOneArguments parse(const std::vector<std::string>& arguments) {
  StampOneArguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--overwrite") {
      parsed.overwrite = true;
      continue;
    }
    if (option == "--break-signatures") {
      parsed.break_signatures = true;
      continue;
    }
    if (option == "--secrets-on-stdin") {
      parsed.secrets_on_stdin = true;
      continue;
    }
    if (option == "--image") {
      if (i + 2 >= arguments.size()) throw BatchUsageError("选项 --image 缺少参数。");
      parsed.images.emplace_back(path_from_utf8(arguments[i + 1]), path_from_utf8(arguments[i + 2]));
      i += 2;
      continue;
    }
    if (i + 1 >= arguments.size()) throw BatchUsageError("选项 " + option + " 缺少参数。");
    const fs::path value = path_from_utf8(arguments[++i]);
    if (option == "--job") {
      parsed.job = value;
    } else if (option == "--input") {
      parsed.input = value;
    } else if (option == "--output") {
      parsed.output = value;
    } else {
      throw BatchUsageError("未知选项：" + option);
    }
  }
  if (parsed.job.empty() || parsed.input.empty() || parsed.output.empty())
    throw BatchUsageError("缺少 --job、--input 或 --output。");
  return parsed;
}

}  // namespace

int run_stamp_one(const std::vector<std::string>& arguments) {
  install_cancel_handlers();
  try {
    const StampOneArguments parsed = parse(arguments);
    pdf_stamp::ensure_vips_started();

    const ChildSecrets secrets = parsed.secrets_on_stdin ? read_secrets_from_stdin() : ChildSecrets{};
    // Queued a while: the input may have gone since the batch found it.
    if (pdf_stamp::jobs::batch_input_problem(parsed.input))
      throw BatchUsageError(std::string(pdf_stamp::jobs::INPUT_GONE_MESSAGE));

    pdf_stamp::jobs::JobFormState base;
    base.input = path_to_utf8(parsed.input);
    base.output = path_to_utf8(parsed.output);
    base.password = secrets.pdf_password;
    if (secrets.certificate_password) base.signing_password = *secrets.certificate_password;
    pdf_stamp::jobs::SealChoice seal;
    const pdf_stamp::StampLibrary stamps;
    const pdf_stamp::SignatureLibrary signatures;
    pdf_stamp::jobs::JobFormState form =
        pdf_stamp::jobs::form_with_saved_job(base, pdf_stamp::load_job_file(parsed.job), stamps, signatures, seal);
    // The images the parent took at the start of the run, not the libraries'
    // files as they are now.
    if (!parsed.images.empty()) form = pdf_stamp::jobs::use_taken_images(form, parsed.images);
    if (parsed.break_signatures) form.break_signatures = true;
    const std::string signed_by =
        pdf_stamp::signatures_summary(pdf_stamp::jobs::input_signatures(parsed.input, base.password));
    if (!signed_by.empty()) report("signatures " + signed_by);

    pdf_stamp::StampControl control;
    control.cancel = &cancel_requested;
    control.on_progress = [](const pdf_stamp::StampProgress& progress) {
      report(std::string("progress ") + stage_name(progress.stage) + " " + std::to_string(progress.done) + " " +
             std::to_string(progress.total));
    };
    const int pages = pdf_stamp::jobs::stamp_document(pdf_stamp::jobs::document_job(form, parsed.overwrite),
                                                      parsed.input, parsed.output, control);
    report("done " + std::to_string(pages));
    return 0;
  } catch (...) {
    const pdf_stamp::jobs::JobOutcome outcome = pdf_stamp::jobs::outcome_of(std::current_exception());
    if (outcome.kind == pdf_stamp::jobs::OutcomeKind::Cancelled) return STAMP_ONE_CANCELLED;
    // The terminal names the file already; this front says how to replace it.
    if (outcome.output_exists)
      report("skipped 输出文件已存在（加 --overwrite 可替换）");
    else
      report("error " + outcome.message);
  }
  return cancel_requested.load() ? STAMP_ONE_CANCELLED : 1;
}

}  // namespace orvane::app

#endif  // _WIN32
