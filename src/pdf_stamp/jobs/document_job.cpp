#include "pdf_stamp/jobs/document_job.h"

#include <new>
#include <stdexcept>
#include <system_error>

#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/input_conversion/input_conversion.h"

namespace pdf_stamp::jobs {

namespace fs = std::filesystem;

DocumentJob document_job(const JobFormState& form, bool overwrite) {
  return {_build_stamp_options(form, overwrite), {form.anchored_stamps, form.anchored_signatures}};
}

int stamp_document(DocumentJob job, const fs::path& input, const fs::path& output, const StampControl& control,
                   const std::optional<fs::path>& prepared_pdf) {
  std::optional<TemporaryFolder> folder;
  fs::path pdf;
  if (prepared_pdf) {
    pdf = *prepared_pdf;
  } else {
    folder.emplace(JOB_TEMP_FOLDER_PREFIX);
    pdf = convert_input_to_pdf(input, folder->path() / "input.pdf", control.cancel);
  }
  job.options.input_pdf = pdf;
  job.options.output_pdf = output;
  // Placements that follow text become ordinary ones on this document.
  const StampOptions options = job.anchored.stamps.empty() && job.anchored.signatures.empty()
                                   ? std::move(job.options)
                                   : resolve_text_anchors(job.options, job.anchored.stamps,
                                                          job.anchored.signatures, control);
  return stamp_pdf(options, control);
}

std::vector<SignatureInfo> input_signatures(const fs::path& input, const std::string& password) {
  if (!is_pdf_input(input)) return {};
  try {
    return list_signatures(input, password);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return {};
  }
}

JobOutcome outcome_of(const std::exception_ptr& failure) noexcept {
  if (!failure) return {OutcomeKind::Done, {}, false};
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const StampCancelledError&) {
      return {OutcomeKind::Cancelled, {}, false};
    } catch (const ConversionCancelledError&) {
      return {OutcomeKind::Cancelled, {}, false};
    } catch (const OutputExistsError& error) {
      return {OutcomeKind::Failed, error.what(), true};
    } catch (const fs::filesystem_error& error) {
      // Making the output folder or a temporary folder failed.
      return {OutcomeKind::Failed, _write_failure_message(error), false};
    } catch (const std::invalid_argument& error) {
      // Our own refusals: the message is complete and Chinese.
      return {OutcomeKind::Failed, error.what(), false};
    } catch (const std::bad_alloc&) {
      return {OutcomeKind::Failed, "处理失败：内存不足。", false};
    } catch (const std::system_error& error) {
      return {OutcomeKind::Failed, _write_failure_message(error), false};
    } catch (const std::exception& error) {
      return {OutcomeKind::Failed, std::string("处理失败：") + error.what(), false};
    } catch (...) {
      return {OutcomeKind::Failed, "处理失败：未知错误。", false};
    }
  } catch (...) {
    // Only building a message can fail here (no memory).
    return {OutcomeKind::Failed, {}, false};
  }
}

}  // namespace pdf_stamp::jobs
