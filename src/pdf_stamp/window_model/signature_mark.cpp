/*
 * Finds which stamp on a preview page the digital signature will draw. It resolves the form's
 * signing page text against the preview's pages, and only the first resolved page counts as the
 * signing page. On that page, the first overlay of kind CompleteStamp in layout order is the
 * signed one. The file also gives today's date in the form the signature prints it.
 */
#include "pdf_stamp/window_model/signature_mark.h"

#include <QtCore/QDate>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp::window_model {

std::optional<std::size_t> signed_stamp_overlay(const jobs::JobFormState& state,
                                                const std::vector<PreviewOverlay>& overlays, int page_index) {
  if (!state.digital_signature || state.preview_page_count < 1) return std::nullopt;
  try {
    const std::vector<int> pages = _parse_preview_page_range(state.signing_page, state.preview_page_count,
                                                             state.preview_effective_page_count);
    // Only the first resolved page is the signing page, so a text naming several pages still marks
    // a single page.
    if (pages.empty() || pages.front() != page_index) return std::nullopt;
  } catch (const StampError&) {
    // An unreadable signing page text gives no mark instead of an error; that problem belongs to
    // its own field.
    return std::nullopt;
  }
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    if (overlays[i].target.kind == OverlayKind::CompleteStamp) return i;
  }
  return std::nullopt;
}

// QDate::currentDate is the local date, and Qt::ISODate formats it as YYYY-MM-DD.
std::string signing_date_text() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

}  // namespace pdf_stamp::window_model
