#include "pdf_stamp/jobs/document_job.h"

#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>

#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/core/cades_signature.h"
#include "pdf_stamp/core/pdf_signing.h"
#include "pdf_stamp/core/pkcs11_token.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/stores/certificate_store.h"

namespace pdf_stamp::jobs {

namespace fs = std::filesystem;

namespace {

// Whether the job places nothing at all: no stamp layer, no signature.
bool places_nothing(const StampOptions& options) {
  const EffectiveStampSettings settings = _effective_stamp_settings(options);
  return !settings.normal_on && !settings.seam_on && !options.signature_image && options.signature_placements.empty();
}

// The document as it is, written whole to `output` under the rules every
// output follows: never over the input, an existing file only with
// `overwrite`, through a temporary file renamed into place.
void write_unchanged(const fs::path& pdf, const fs::path& input, const fs::path& output, bool overwrite) {
  std::error_code error;
  if (fs::equivalent(input, output, error) || fs::equivalent(pdf, output, error))
    throw StampError("输出文件不能覆盖原始 PDF，请选择其他路径。");
  if (!overwrite && fs::exists(fs::symlink_status(output, error))) throw OutputExistsError(output);
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  fs::create_directories(folder);
  TempFile temp(folder, ".pdf");
  fs::copy_file(pdf, temp.path(), fs::copy_options::overwrite_existing);
  temp.move_to(output);
}

}  // namespace

void check_job_signing(const StampOptions& options, const std::optional<JobSigning>& signing) {
  if (!signing) return;
  if (signing->certificate.empty() && (signing->token_module.empty() || signing->token_certificate.empty())) {
    throw StampError(NO_SIGNING_CERTIFICATE);
  }
  if (options.protect_from_copying) throw StampError(SIGNING_WITH_PRINT_ONLY_REFUSAL);
}

DocumentJob document_job(const JobFormState& form, bool overwrite) {
  DocumentJob job{_build_stamp_options(form, overwrite), {form.anchored_stamps, form.anchored_signatures}, {}};
  if (form.digital_signature) {
    JobSigning signing;
    if (!form.signing_token_module.empty()) {
      signing.token_module = form_path(form.signing_token_module);
      signing.token_certificate = form.signing_token_certificate;
    } else {
      signing.certificate = form.signing_certificate;
    }
    signing.reason = form.signing_reason;
    signing.location = form.signing_location;
    signing.show_date = form.signing_show_date;
    signing.page = form.signing_page;
    signing.password = form.signing_password;
    job.signing = std::move(signing);
  }
  check_job_signing(job.options, job.signing);
  return job;
}

namespace {

// The credential of `signing`, opened with its password or PIN.
SigningCredential open_credential(const JobSigning& signing) {
  if (signing.token_module.empty()) return CertificateStore().load(signing.certificate, signing.password);
  for (const TokenCertificate& certificate : list_token_certificates(signing.token_module)) {
    if (certificate.id_hex == signing.token_certificate) {
      return open_token_credential(signing.token_module, certificate, signing.password);
    }
  }
  throw SigningError("USB Key 上找不到所选的证书，请确认已插入正确的 USB Key。");
}

int stamp_and_sign(StampOptions options, const JobSigning& signing, const StampControl& control) {
  check_job_signing(options, signing);
  // A wrong password or an unusable certificate is refused before any work.
  const SigningCredential credential = open_credential(signing);
  check_certificate_for_signing(credential.info(),
                                std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  const fs::path output = options.output_pdf;
  if (!options.overwrite && fs::exists(fs::symlink_status(output))) throw OutputExistsError(output);

  // The stamped document is signed into place; a failure leaves the output
  // as it was.
  TemporaryFolder folder(JOB_TEMP_FOLDER_PREFIX);
  const fs::path stamped = folder.path() / "stamped.pdf";
  options.output_pdf = stamped;
  options.overwrite = true;
  options.signature_seal_page = signing.page;
  std::optional<SignatureSealPlace> place;
  const int stamped_pages = stamp_pdf(options, control, &place);
  JobMonitor(control).check();

  PdfSignatureRequest request;
  request.reason = signing.reason;
  request.location = signing.location;
  if (place && options.stamp_image) {
    request.appearance = SignatureAppearance{place->page_index, place->rect_pt, *options.stamp_image,
                                             options.opacity, options.rotation_degrees, signing.show_date};
  }
  fs::path folder_of_output = output.parent_path();
  if (!folder_of_output.empty()) fs::create_directories(folder_of_output);
  sign_pdf(stamped, output, credential, request);
  return stamped_pages;
}

}  // namespace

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
  const bool anchored = !job.anchored.stamps.empty() || !job.anchored.signatures.empty();
  const StampOptions options = anchored ? resolve_text_anchors(job.options, job.anchored.stamps,
                                                               job.anchored.signatures, control)
                                        : std::move(job.options);
  // Every placement followed a text this document lacks and was to be left
  // out then: the document goes out as it is, and the front says so.
  if (anchored && places_nothing(options)) {
    write_unchanged(pdf, input, output, options.overwrite);
    return 0;
  }
  if (job.signing) return stamp_and_sign(options, *job.signing, control);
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
