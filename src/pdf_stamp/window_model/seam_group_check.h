#pragma once
// What is wrong with the seam's group size ("每组最多页数") for the document
// shown, said beside the field: a size that is no whole number or below 2,
// and a seal that cannot be cut into as many strips as one group has pages
// (2415 seam pages and no groups: no strip would be a pixel wide). The
// preview then draws everything but the seam strips.
//
// Plain function; no state, any thread.

#include <optional>
#include <string>

#include "pdf_stamp/jobs/job_form.h"

namespace pdf_stamp::window_model {

// The problem, or nothing. `seal_width_px` is the width of the seal as it is
// cut (prepared for the form's opacity and rotation), unknown while absent;
// the seam pages are resolved on the preview's pages (nothing while no
// document is shown, or while the seam's page text is itself wrong).
std::optional<std::string> seam_group_problem(const jobs::JobFormState& state, std::optional<int> seal_width_px);

}  // namespace pdf_stamp::window_model
