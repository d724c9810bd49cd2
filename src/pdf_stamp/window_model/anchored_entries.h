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

#include <atomic>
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

// The anchor fields of the list window as typed. A blank X offset puts the
// image just after the end of the text (see add_anchored_entry).
struct AnchorFields {
  std::string kind = std::string(ANCHOR_KIND_STAMP);
  std::string text;
  std::string occurrence = "第一处";  // label of ANCHOR_OCCURRENCES
  std::string offset_x_mm;
  std::string offset_y_mm = "0";
  bool skip_if_missing = false;
  bool operator==(const AnchorFields&) const = default;
};

// "按文字加入": a complete stamp (the form's complete-stamp width, which turns
// the complete stamps on) or a signature (the form's signer, image and
// signature width) that follows the text. A blank X offset becomes half the
// image's width plus AFTER_TEXT_GAP_MM, so that the image starts just after
// the text instead of covering its end ("（签字）"); a width in percent is
// measured on the page shown (A4 while none is). Refusals: "请填写定位文字。",
// "偏移必须填写数字（毫米）。", the width messages of the form, no signer (or
// the library's reason, "王芳 尚未导入签字图片。"), a running job.
inline constexpr double AFTER_TEXT_GAP_MM = 2.0;
PageObjectsOutcome add_anchored_entry(const PageObjects& objects, const PageContext& context,
                                      const AnchorFields& fields);

// Which anchored entry a row of the list names.
struct AnchoredEntryRef {
  OverlayKind kind = OverlayKind::CompleteStamp;  // CompleteStamp or Signature
  std::size_t index = 0;
  bool operator==(const AnchoredEntryRef&) const = default;
};

// The fields that describe entry `entry` (its offsets as numbers), for the
// list window to show when its row is chosen; nothing for an entry that is
// not in the record.
std::optional<AnchorFields> anchor_fields_of(const PageObjects& objects, const AnchoredEntryRef& entry);

// "更新定位项": the anchor of `entry` as the fields now say (text,
// occurrence, offsets, skipping); its width and signer stay. A blank X offset
// keeps the entry's. Refusals as add_anchored_entry, no entry chosen, and a
// kind other than the entry's ("请删除后按新的类型重新加入。").
PageObjectsOutcome update_anchored_entry(const PageObjects& objects, const std::optional<AnchoredEntryRef>& entry,
                                         const AnchorFields& fields);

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
  // For each found placement, the anchored entry it comes from.
  std::vector<std::size_t> stamp_entries;
  std::vector<std::size_t> signature_entries;
  std::optional<std::string> problem;
  bool operator==(const FoundAnchors&) const = default;
};

// Finds the anchors of `state` in `pdf` (the PDF the preview shows, opened
// with state.password) among its first state.preview_effective_page_count
// pages (every page while that is 0). `text`, when given, holds the pages
// read by earlier searches in this PDF and keeps those read now (see
// DocumentText; one thread at a time). `cancelled` stops the search early.
// Never throws: a failure is `problem`.
FoundAnchors find_anchor_spots(const JobFormState& state, const std::filesystem::path& pdf,
                               DocumentText* text = nullptr, const std::atomic<bool>* cancelled = nullptr);

// One found spot: the placement found[kind][index].
struct FoundSpotRef {
  OverlayKind kind = OverlayKind::CompleteStamp;  // CompleteStamp or Signature
  std::size_t index = 0;
  bool operator==(const FoundSpotRef&) const = default;
};

// A found spot dragged so that its centre is at `centre` on a page of
// `page` points: the offset of the entry it comes from moves by as much (in
// millimetres), so every spot of that entry follows. Nothing when the spot
// is not among `found` or its entry not in the record.
std::optional<PageObjectsChange> drag_found_spot(const PageObjects& objects, const FoundAnchors& found,
                                                 const FoundSpotRef& spot, const RatioPosition& centre,
                                                 const PageGeometry& page);

// `state` as the preview draws it: the found placements after the list
// entries, exactly as the job adds them (with anchored stamps but none found
// and no other entry, no complete stamp at all). The anchored lists are
// emptied: what they stand for is now in the ordinary lists.
JobFormState with_found_anchors(JobFormState state, const FoundAnchors& found);

// Overlays of found spots get the tag "anchor_overlay:{n}" (no object the
// user can select, drag or delete): the complete stamps from list index
// `stamp_count` on and the signatures from `signature_count` on.
// Returns, for each n, the found spot the overlay shows.
inline constexpr std::string_view ANCHOR_OVERLAY_PREFIX = "anchor_overlay:";
std::vector<FoundSpotRef> tag_found_anchor_overlays(std::vector<PreviewOverlay>& overlays, std::size_t stamp_count,
                                                    std::size_t signature_count);

}  // namespace pdf_stamp::window_model
