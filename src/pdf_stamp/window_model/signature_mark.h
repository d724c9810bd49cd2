#pragma once
// Which stamp of the preview a digital signature will show: when the form
// asks for a signature, the first complete stamp of its signing page (as the
// job finds it) is drawn by the signature, and the preview marks it
// "数字签名" (with the signing date under it when that is shown).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/window_model/overlay_layout.h"

namespace pdf_stamp::window_model {

// The mark's text.
inline constexpr const char* SIGNATURE_MARK_TEXT = "数字签名";

// The index in `overlays` (the layout of page `page_index`, in the layout's
// order) of the complete stamp the signature shows, or nullopt when the form
// asks for no signature, its signing page is another page or unreadable, or
// the page has no complete stamp.
std::optional<std::size_t> signed_stamp_overlay(const jobs::JobFormState& state,
                                                const std::vector<PreviewOverlay>& overlays, int page_index);

// Today's date as the signature draws it ("YYYY-MM-DD", local time).
std::string signing_date_text();

}  // namespace pdf_stamp::window_model
