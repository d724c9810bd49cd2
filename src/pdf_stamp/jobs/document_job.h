#pragma once
// One document stamped with one job, the same way under every front: the
// window's start button, the window's batch of dropped files, the batch
// command's child process and the smoke test all call stamp_document, and
// all turn a failure into the user's message with outcome_of.
//
// Plain functions, no Qt. stamp_document reads and writes files on the
// caller's thread; nothing keeps state between calls.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/core/text_anchors.h"
#include "pdf_stamp/jobs/job_form.h"

namespace pdf_stamp::jobs {

// A job's placements that follow text, for resolve_text_anchors.
struct AnchoredPlacements {
  std::vector<AnchoredStamp> stamps;
  std::vector<AnchoredSignature> signatures;
  bool operator==(const AnchoredPlacements&) const = default;
};

// The digital signature a job ends with: one signature over the whole
// finished output (PAdES, an appended revision; see pdf_signing.h), shown as
// the first complete stamp of `page` (that stamp is left out of the page
// content and drawn by the signature instead), invisible when that page has
// none.
struct JobSigning {
  std::string certificate;                 // the certificate store's id or name; empty with a USB key
  std::filesystem::path token_module;      // a USB key's PKCS#11 module; empty for the store
  std::string token_certificate;           // the key's certificate id (CKA_ID, hexadecimal)
  std::string reason;
  std::string location;
  bool show_date = false;
  std::string page = "last";
  // The certificate file's password or the key's PIN, as typed: set by the
  // front that asked for it, never stored or shown.
  std::string password;

  bool operator==(const JobSigning&) const = default;
};

// "请选择用于数字签名的证书。"
inline constexpr const char* NO_SIGNING_CERTIFICATE = "请选择用于数字签名的证书。";

// A job ready for any document: the engine's record (its input and output
// are set per document), the placements that follow text, which only a
// document can turn into pages and positions, and the digital signature.
struct DocumentJob {
  StampOptions options;
  AnchoredPlacements anchored;
  std::optional<JobSigning> signing;
};

// The refusals of a digital signature that need no document: no certificate
// chosen, or the print-only protection asked for too. Throws StampError.
void check_job_signing(const StampOptions& options, const std::optional<JobSigning>& signing);

// The prefix of the temporary folder a document's conversion goes to.
inline constexpr std::string_view JOB_TEMP_FOLDER_PREFIX = "orvane-job-";

// The job of a form. `overwrite` is true only when replacing an existing
// output has been agreed. Its signing, when the form asks for one, has the
// form's signing password (empty until a front asks for it). Throws what _build_stamp_options and check_job_signing throw
// (StampError, UnknownLabelError).
DocumentJob document_job(const JobFormState& form, bool overwrite);

// Stamps `input` (a PDF, Word document or image) with `job` into `output`,
// written whole or not at all. `prepared_pdf` is the PDF already made from
// `input` (the very file a preview showed); without it the input is
// converted in a temporary folder removed afterwards. The job's text anchors
// are found in that PDF first. Returns the engine's count of stamped pages,
// or 0 when every placement of the job follows a text the document lacks and
// may be left out (skip_if_missing): the output is then the PDF unchanged
// (the converted one for a Word document or image), written whole under the
// same rules (never over the input, an existing output only with the job's
// overwrite), and each front reports the document as not stamped. With other
// layers left, those are stamped as usual.
// With a signing, the certificate is opened first (a wrong password writes
// nothing), the stamped document is made in a temporary folder and the
// signed one put in place at `output`; a document left unchanged is not
// signed.
// Throws what the conversion and the engine throw (StampError,
// InputConversionError, OutputExistsError, SigningError,
// CertificateStoreError, std::filesystem::filesystem_error,
// qpdf's errors), StampCancelledError or ConversionCancelledError once
// control.cancel is set.
int stamp_document(DocumentJob job, const std::filesystem::path& input, const std::filesystem::path& output,
                   const StampControl& control, const std::optional<std::filesystem::path>& prepared_pdf = {});

// The digital signatures `input` carries when it is a PDF (opened with
// `password`), for a front to show before its job runs: empty for other
// inputs and for a file that cannot be read (the job then says why).
// Throws only std::bad_alloc.
std::vector<SignatureInfo> input_signatures(const std::filesystem::path& input, const std::string& password);

// How a document job ended, as every front tells it.
enum class OutcomeKind { Done, Failed, Cancelled };
struct JobOutcome {
  OutcomeKind kind = OutcomeKind::Failed;
  // The complete Chinese message of a failure; empty otherwise.
  std::string message;
  // The failure was an existing output the job was not allowed to replace:
  // each front says in its own words how to replace it.
  bool output_exists = false;
  bool operator==(const JobOutcome&) const = default;
};

// The outcome of a job that threw `failure` (a null pointer: Done). Every
// message leads with a Chinese reason: the library's own text, when there is
// one, follows it. Never throws.
JobOutcome outcome_of(const std::exception_ptr& failure) noexcept;

}  // namespace pdf_stamp::jobs
