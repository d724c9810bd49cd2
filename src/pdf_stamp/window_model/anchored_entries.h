#pragma once
// Complete stamps and signatures that follow text, in the window: the list's
// "按文字加入" and "删除定位项", the spots they find on the document the
// preview shows, and the job that stamps them there. Where an anchor puts
// its image is found by the engine's resolve_text_anchors, for the preview
// and for the job alike, so both agree with the batch command.
//
// Plain values and functions; no widgets. find_anchor_spots reads the PDF
// (PDFium through its lock, qpdf) and may run on any thread; the others
// touch no file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/core/text_anchors.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/window_model/page_objects.h"

namespace pdf_stamp::window_model {

// The form record and its tables are this layer's vocabulary.
using namespace pdf_stamp::jobs;

// The occurrence choice of the list, in its order.
inline constexpr std::array<LabelValue, 3> ANCHOR_OCCURRENCES{
    {{"第一处", "first"}, {"最后一处", "last"}, {"每一处", "all"}}};
// What an anchored entry puts on the page.
inline constexpr std::string_view ANCHOR_KIND_STAMP = "完整章";
inline constexpr std::string_view ANCHOR_KIND_SIGNATURE = "签字";

// The anchor fields of the list window as typed.
struct AnchorFields {
  std::string kind = std::string(ANCHOR_KIND_STAMP);
  std::string text;
  std::string occurrence = "第一处";  // label of ANCHOR_OCCURRENCES
  std::string offset_x_mm = "0";
  std::string offset_y_mm = "0";
  bool skip_if_missing = false;
  bool operator==(const AnchorFields&) const = default;
};

// "按文字加入": a complete stamp (the form's complete-stamp width, which turns
// the complete stamps on) or a signature (the form's signer, image and
// signature width) that follows the text. Refusals: "请填写定位文字。",
// "偏移必须填写数字（毫米）。", the width messages of the form, no signer, a
// running job.
PageObjectsOutcome add_anchored_entry(const PageObjects& objects, const PageContext& context,
                                      const AnchorFields& fields);

// Which anchored entry a row of the list names.
struct AnchoredEntryRef {
  OverlayKind kind = OverlayKind::CompleteStamp;  // CompleteStamp or Signature
  std::size_t index = 0;
  bool operator==(const AnchoredEntryRef&) const = default;
};

// "删除定位项". With no entry chosen: the box "请先在定位清单中选择要删除的条目。".
// Removing the last anchored stamp when no other list entry is left turns
// the complete stamps off, as deleting the last list entry does.
PageObjectsOutcome delete_anchored_entry(const PageObjects& objects, const std::optional<AnchoredEntryRef>& entry);

// How a list row describes an anchor: "“乙方（盖章）” 最后一处 +5/-3 mm，找不到时跳过".
std::string anchor_description(const TextAnchor& anchor);

// What the anchored entries of `state` find on one document: the placements
// resolve_text_anchors adds (each on the page where its text is), or the
// reason none could be found ("文档中找不到定位文字：“…”。").
struct FoundAnchors {
  std::vector<NormalStampPlacement> stamps;
  std::vector<SignaturePlacement> signatures;
  std::optional<std::string> problem;
  bool operator==(const FoundAnchors&) const = default;
};

// Finds the anchors of `state` in `pdf` (the PDF the preview shows, opened
// with state.password) among its first state.preview_effective_page_count
// pages (every page while that is 0). Never throws: a failure is `problem`.
FoundAnchors find_anchor_spots(const JobFormState& state, const std::filesystem::path& pdf);

// `state` as the preview draws it: the found placements after the list
// entries, exactly as the job adds them (with anchored stamps but none found
// and no other entry, no complete stamp at all). The anchored lists are
// emptied: what they stand for is now in the ordinary lists.
JobFormState with_found_anchors(JobFormState state, const FoundAnchors& found);

// Overlays of found spots get the tag "anchor_overlay:{n}" (no object the
// user can select, drag or delete): the complete stamps from list index
// `stamp_count` on and the signatures from `signature_count` on.
inline constexpr std::string_view ANCHOR_OVERLAY_PREFIX = "anchor_overlay:";
void tag_found_anchor_overlays(std::vector<PreviewOverlay>& overlays, std::size_t stamp_count,
                               std::size_t signature_count);

}  // namespace pdf_stamp::window_model
