#pragma once
// Between the window's form record and a saved job (stores/job_file.h): what
// "保存方案…" writes and what "载入方案…" and the batch command read back.
// Seals and signatures travel by their names in the libraries; the form
// holds their image paths, so both directions look them up there.
//
// Plain functions, no widgets; they read the libraries and change nothing.

#include <string>

#include "pdf_stamp/core/text_anchors.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/stores/job_file.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"

namespace pdf_stamp::jobs {

// The seal the form names in the library panel.
struct SealChoice {
  std::string company;
  std::string kind;
  bool operator==(const SealChoice&) const = default;
};

// The job in `state` as a saved job. The seal is saved when the form has
// one, which must be the library's image of `seal`; every signature must be
// its signer's image in the signature library.
// Throws StampError for a number field that is no number or an unusable
// manual last page, JobFileError for a seal or signature that is not the
// library's, the libraries' errors when they cannot be read.
SavedJob saved_job_from_form(const JobFormState& state, const SealChoice& seal, const StampLibrary& stamps,
                             const SignatureLibrary& signatures);

// `state` with the job's values in place of its own; the input, output,
// password and preview counts stay. The seal's company and kind go to
// `seal` (unchanged when the job has no seal). Placements that follow text
// go to the form's anchored lists, and to `anchored` when given. Nothing is
// changed when it throws: JobFileError naming the seal or signer the
// libraries lack; the libraries' errors when they cannot be read.
JobFormState form_with_saved_job(const JobFormState& state, const SavedJob& job, const StampLibrary& stamps,
                                 const SignatureLibrary& signatures, SealChoice& seal,
                                 AnchoredPlacements* anchored = nullptr);

// A number as the form shows it: the shortest text that reads back as the
// same double ("19", "42.5", "-0.125").
std::string form_number_text(double value);

}  // namespace pdf_stamp::jobs
