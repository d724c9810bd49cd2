/*
 * Turns the list window's anchor fields into text-anchored complete stamps and signatures held in
 * PageObjects, and finds where those anchors land in a PDF. Each editing function works on a copy
 * of the objects and returns either a PageObjectsChange or a Refusal for a message box, never
 * both. find_anchor_spots resolves one entry at a time and records, in parallel vectors, which
 * entry each found placement came from. with_found_anchors appends those placements after the
 * ordinary ones, so tag_found_anchor_overlays can pick them out by index, and drag_found_spot maps
 * a dragged spot back to its entry's offset.
 */
#include "pdf_stamp/window_model/anchored_entries.h"

#include <cmath>
#include <exception>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/jobs/labels.h"

namespace pdf_stamp::window_model {

namespace {

// No change, only the box to show.
PageObjectsOutcome refused(BoxKind box, std::string title, std::string text) {
  return {std::nullopt, Refusal{box, std::move(title), std::move(text)}};
}

// Each failure throws StampError with the caller's message, so a typed width that is not a number
// and one that is zero or negative are refused separately.
double positive_width(const std::string& text, const char* not_number, const char* not_positive) {
  const std::optional<double> width = parse_form_number(text);
  if (!width) throw StampError(not_number);
  if (*width <= 0.0) throw StampError(not_positive);
  return *width;
}

// A blank offset is no offset.
double offset_mm(const std::string& text) {
  const std::string trimmed = text::trim(std::string_view(text));
  if (trimmed.empty()) return 0.0;
  const std::optional<double> value = parse_form_number(trimmed);
  if (!value || !std::isfinite(*value)) throw StampError("偏移必须填写数字（毫米）。");
  return *value;
}

// A positive value gets a leading '+'. Zero and negative values are left as format_width writes
// them, which gives the "+5/-3" style of the list.
std::string signed_number(double value) {
  const std::string text = format_width(value);
  return value > 0 ? "+" + text : text;
}

constexpr const char* ADD_TITLE = "无法按文字加入";
constexpr const char* UPDATE_TITLE = "无法更新定位项";
// The width of an A4 page in points (210 mm), used for percent widths while no page is shown.
constexpr double A4_WIDTH_PT = 595.2756;

// The anchor the fields describe; a blank X offset is left to the caller.
// Throws StampError, UnknownLabelError.
TextAnchor anchor_of(const AnchorFields& fields, double blank_x_mm) {
  // Emptiness is tested after folding for matching, so text that folds to nothing is refused like
  // blank text. label_value throws UnknownLabelError for an occurrence that is not one of
  // ANCHOR_OCCURRENCES' labels.
  TextAnchor anchor;
  anchor.text = text::trim(std::string_view(fields.text));
  if (fold_for_matching(text::decode_utf8(anchor.text)).empty()) throw StampError("请填写定位文字。");
  anchor.occurrence = label_value(ANCHOR_OCCURRENCES, fields.occurrence);
  const bool blank_x = text::trim(std::string_view(fields.offset_x_mm)).empty();
  anchor.offset_x_mm = blank_x ? blank_x_mm : offset_mm(fields.offset_x_mm);
  anchor.offset_y_mm = offset_mm(fields.offset_y_mm);
  anchor.skip_if_missing = fields.skip_if_missing;
  return anchor;
}

// Half the width an image of `width_value` gets, plus the gap: its centre's
// distance from the end of the text when it starts just after it.
double after_text_mm(double width_value, const PageContext& context) {
  // In fixed-millimetre mode the width is already in millimetres; a width of 35 gives 35 / 2 + 2 =
  // 19.5. Otherwise it is a percentage of the page width in points, converted to millimetres
  // through MM_TO_PT before it is halved.
  double width_mm = width_value;
  if (context.size_mode != SIZE_MODE_FIXED_MM_LABEL) {
    const double page_pt = context.page_width_pt > 0.0 ? context.page_width_pt : A4_WIDTH_PT;
    width_mm = width_value / 100.0 * page_pt / MM_TO_PT;
  }
  // Whole tenths, as a user would type it.
  return std::round((width_mm / 2.0 + AFTER_TEXT_GAP_MM) * 10.0) / 10.0;
}

}  // namespace

PageObjectsOutcome add_anchored_entry(const PageObjects& objects, const PageContext& context,
                                      const AnchorFields& fields) {
  // This check comes before any field is read, so a running job is refused even when the fields
  // are invalid.
  if (context.processing)
    return refused(BoxKind::Warning, "正在生成", "盖章 PDF 正在生成，请稍后再添加。");
  const bool signature = fields.kind == ANCHOR_KIND_SIGNATURE;
  PageObjectsChange change;
  change.objects = objects;
  try {
    if (signature) {
      const std::string signer = text::trim(std::string_view(context.signature_person));
      // The library's own reason, when the context carries one, replaces the generic hint.
      if (signer.empty() || !context.signature_image_exists)
        return refused(BoxKind::Information, "请先选择签字人",
                       context.signature_problem.value_or("请先从签字人库选择人员、导入签字，或临时选择一张签字图片。"));
      SignaturePlacement placement;
      // The width is parsed before the anchor fields, so a bad width is reported before bad text
      // or offsets, and the blank-X default can then be derived from it.
      placement.width_value =
          positive_width(context.signature_width, "签字宽度必须填写数字。", "签字宽度必须大于 0。");
      const TextAnchor anchor = anchor_of(fields, after_text_mm(placement.width_value, context));
      placement.signer_name = signer;
      placement.image_path = form_path(context.signature_image);
      placement.position = position::CENTER;
      change.objects.anchored_signatures.push_back({std::move(placement), anchor});
      change.status = "已加入按文字“" + anchor.text + "”定位的“" + signer + "”签字。";
    } else {
      NormalStampPlacement placement;
      placement.width_value =
          positive_width(context.normal_width, "完整章宽度必须填写数字。", "完整章宽度必须大于 0。");
      const TextAnchor anchor = anchor_of(fields, after_text_mm(placement.width_value, context));
      placement.position = position::CENTER;
      change.objects.anchored_stamps.push_back({std::move(placement), anchor});
      // Adding an anchored stamp turns the complete stamps on; delete_anchored_entry turns them
      // off again.
      change.form.normal_enabled = true;
      change.status = "已加入按文字“" + anchor.text + "”定位的完整章。";
    }
  } catch (const StampError& error) {
    // Both error types end in the same Error box, and `change` is dropped, so a refused add leaves
    // the objects as they were.
    return refused(BoxKind::Error, ADD_TITLE, error.what());
  } catch (const UnknownLabelError& error) {
    return refused(BoxKind::Error, ADD_TITLE, error.what());
  }
  return {std::move(change), std::nullopt};
}

// An index outside its list yields nothing, which is how update_anchored_entry checks an entry
// before indexing its list.
std::optional<AnchorFields> anchor_fields_of(const PageObjects& objects, const AnchoredEntryRef& entry) {
  const TextAnchor* anchor = nullptr;
  if (entry.kind == OverlayKind::Signature) {
    if (entry.index < objects.anchored_signatures.size()) anchor = &objects.anchored_signatures[entry.index].anchor;
  } else if (entry.index < objects.anchored_stamps.size()) {
    anchor = &objects.anchored_stamps[entry.index].anchor;
  }
  if (anchor == nullptr) return std::nullopt;
  AnchorFields fields;
  fields.kind = std::string(entry.kind == OverlayKind::Signature ? ANCHOR_KIND_SIGNATURE : ANCHOR_KIND_STAMP);
  fields.text = anchor->text;
  // A stored occurrence with no label falls back to the first choice, so the list window always
  // gets one of its own labels.
  fields.occurrence = find_label_of(ANCHOR_OCCURRENCES, anchor->occurrence).value_or("第一处");
  fields.offset_x_mm = format_width(anchor->offset_x_mm);
  fields.offset_y_mm = format_width(anchor->offset_y_mm);
  fields.skip_if_missing = anchor->skip_if_missing;
  return fields;
}

PageObjectsOutcome update_anchored_entry(const PageObjects& objects, const std::optional<AnchoredEntryRef>& entry,
                                         const AnchorFields& fields) {
  // Looking up the old fields also checks the index, so the direct indexing below stays in range.
  const std::optional<AnchorFields> old = entry ? anchor_fields_of(objects, *entry) : std::nullopt;
  if (!old) return refused(BoxKind::Information, "请选择条目", "请先在定位清单中选择要更新的条目。");
  // Kinds are compared as their labels, because only the anchor is rebuilt: the placement's width,
  // image and signer stay.
  if (fields.kind != old->kind)
    return refused(BoxKind::Error, UPDATE_TITLE, "定位项的类型不能更改，请删除后按新的类型重新加入。");
  PageObjectsChange change;
  change.objects = objects;
  TextAnchor& anchor = entry->kind == OverlayKind::Signature
                           ? change.objects.anchored_signatures[entry->index].anchor
                           : change.objects.anchored_stamps[entry->index].anchor;
  try {
    // The right side reads the entry's current X offset before the assignment replaces it, so a
    // blank X keeps that offset.
    anchor = anchor_of(fields, anchor.offset_x_mm);
  } catch (const StampError& error) {
    return refused(BoxKind::Error, UPDATE_TITLE, error.what());
  } catch (const UnknownLabelError& error) {
    return refused(BoxKind::Error, UPDATE_TITLE, error.what());
  }
  change.status = "已更新选中的定位项。";
  return {std::move(change), std::nullopt};
}

PageObjectsOutcome delete_anchored_entry(const PageObjects& objects, const std::optional<AnchoredEntryRef>& entry) {
  const bool stamp = entry && entry->kind == OverlayKind::CompleteStamp;
  // With no entry the count is 0, so the single test below refuses both a missing entry and an
  // index past its list.
  const std::size_t count = !entry ? 0 : stamp ? objects.anchored_stamps.size() : objects.anchored_signatures.size();
  if (!entry || entry->index >= count)
    return refused(BoxKind::Information, "请选择条目", "请先在定位清单中选择要删除的条目。");
  PageObjectsChange change;
  change.objects = objects;
  const auto at = static_cast<std::ptrdiff_t>(entry->index);
  if (stamp) {
    change.objects.anchored_stamps.erase(change.objects.anchored_stamps.begin() + at);
    // The complete stamps are turned off only when neither anchored stamps nor ordinary placements
    // remain. Removing a signature changes no form flag.
    if (change.objects.anchored_stamps.empty() && change.objects.normal_placements.empty())
      change.form.normal_enabled = false;
  } else {
    change.objects.anchored_signatures.erase(change.objects.anchored_signatures.begin() + at);
  }
  change.status = "已删除选中的定位项。";
  return {std::move(change), std::nullopt};
}

std::string anchor_description(const TextAnchor& anchor) {
  // An occurrence with no label is shown as its stored value.
  std::string text = "“" + anchor.text + "” " + find_label_of(ANCHOR_OCCURRENCES, anchor.occurrence).value_or(anchor.occurrence);
  if (anchor.offset_x_mm != 0.0 || anchor.offset_y_mm != 0.0)
    text += " " + signed_number(anchor.offset_x_mm) + "/" + signed_number(anchor.offset_y_mm) + " mm";
  if (anchor.skip_if_missing) text += "，找不到时跳过";
  return text;
}

FoundAnchors find_anchor_spots(const JobFormState& state, const std::filesystem::path& pdf, DocumentText* text,
                               const std::atomic<bool>* cancelled) {
  FoundAnchors found;
  // With no anchored entries the PDF is not opened at all, and the result is empty with no
  // problem.
  if (state.anchored_stamps.empty() && state.anchored_signatures.empty()) return found;
  try {
    JobFormState plain = state;
    // The ordinary lists are cleared, so each resolved options value holds only the placements its
    // anchor adds and can be copied whole.
    plain.normal_placements.clear();
    plain.signature_placements.clear();
    StampOptions options = _build_stamp_options(plain, false);
    options.input_pdf = pdf;
    // The pages the preview keeps, as it has found them: no second detection.
    if (state.preview_effective_page_count > 0) {
      options.output_page_count = state.preview_effective_page_count;
      options.skip_trailing_blank_pages = false;
    }
    StampControl control;
    control.cancel = cancelled;
    // Entry by entry, so that each spot knows its entry; the pages are read
    // once for all of them.
    DocumentText own_text;
    // own_text lives across both loops, so pages read for the stamps are reused for the signatures
    // when the caller gives no cache.
    DocumentText* pages = text != nullptr ? text : &own_text;
    for (std::size_t index = 0; index < state.anchored_stamps.size(); ++index) {
      const StampOptions resolved = resolve_text_anchors(options, {state.anchored_stamps[index]}, {}, control, pages);
      found.stamps.insert(found.stamps.end(), resolved.normal_placements.begin(), resolved.normal_placements.end());
      // The new slots take this entry's index: if entry 0 finds two spots and entry 1 finds one,
      // stamp_entries becomes {0, 0, 1}.
      found.stamp_entries.resize(found.stamps.size(), index);
    }
    for (std::size_t index = 0; index < state.anchored_signatures.size(); ++index) {
      const StampOptions resolved =
          resolve_text_anchors(options, {}, {state.anchored_signatures[index]}, control, pages);
      found.signatures.insert(found.signatures.end(), resolved.signature_placements.begin(),
                              resolved.signature_placements.end());
      found.signature_entries.resize(found.signatures.size(), index);
    }
  } catch (const std::exception& error) {
    // Any failure discards the spots already found, so the result is either complete or only a
    // problem.
    found = FoundAnchors{};
    found.problem = error.what();
  }
  return found;
}

std::optional<PageObjectsChange> drag_found_spot(const PageObjects& objects, const FoundAnchors& found,
                                                 const FoundSpotRef& spot, const RatioPosition& centre,
                                                 const PageGeometry& page) {
  const bool signature = spot.kind == OverlayKind::Signature;
  const std::size_t count = signature ? found.signatures.size() : found.stamps.size();
  if (spot.index >= count) return std::nullopt;
  // The ratios of the spot as found are its centre before the drag; without both of them there is
  // nothing to measure the move from.
  const std::size_t entry = signature ? found.signature_entries.at(spot.index) : found.stamp_entries.at(spot.index);
  const std::optional<double> x = signature ? found.signatures[spot.index].custom_x_ratio
                                            : found.stamps[spot.index].custom_x_ratio;
  const std::optional<double> y = signature ? found.signatures[spot.index].custom_y_ratio
                                            : found.stamps[spot.index].custom_y_ratio;
  if (!x || !y) return std::nullopt;
  PageObjectsChange change;
  change.objects = objects;
  TextAnchor* anchor = nullptr;
  if (signature && entry < change.objects.anchored_signatures.size())
    anchor = &change.objects.anchored_signatures[entry].anchor;
  else if (!signature && entry < change.objects.anchored_stamps.size())
    anchor = &change.objects.anchored_stamps[entry].anchor;
  if (anchor == nullptr) return std::nullopt;
  // Tenths of a millimetre: what the list shows and a user would type.
  const auto moved = [](double offset, double delta_ratio, double size_pt) {
    return std::round((offset + delta_ratio * size_pt / MM_TO_PT) * 10.0) / 10.0;
  };
  // Only the entry's offset changes, so every spot that entry finds, on any page, moves by the
  // same amount when the anchors are found again.
  anchor->offset_x_mm = moved(anchor->offset_x_mm, centre.x_ratio - *x, page.width_pt);
  anchor->offset_y_mm = moved(anchor->offset_y_mm, centre.y_ratio - *y, page.height_pt);
  change.status = "已调整定位项的偏移：" + anchor_description(*anchor) + "。";
  return change;
}

JobFormState with_found_anchors(JobFormState state, const FoundAnchors& found) {
  // The flag is cleared only when anchored stamps exist and, after the found ones are appended,
  // the complete-stamp list is still empty.
  if (!state.anchored_stamps.empty()) {
    state.normal_placements.insert(state.normal_placements.end(), found.stamps.begin(), found.stamps.end());
    if (state.normal_placements.empty()) state.normal_enabled = false;
  }
  if (!state.anchored_signatures.empty())
    state.signature_placements.insert(state.signature_placements.end(), found.signatures.begin(),
                                      found.signatures.end());
  // The anchored lists are cleared whether or not anything was found.
  state.anchored_stamps.clear();
  state.anchored_signatures.clear();
  return state;
}

std::vector<FoundSpotRef> tag_found_anchor_overlays(std::vector<PreviewOverlay>& overlays, std::size_t stamp_count,
                                                    std::size_t signature_count) {
  std::vector<FoundSpotRef> spots;
  for (PreviewOverlay& overlay : overlays) {
    // Overlays without a list index cannot be found spots and keep their tag.
    if (!overlay.target.index) continue;
    const auto index = static_cast<std::size_t>(*overlay.target.index);
    // Found placements come after the ordinary ones (see with_found_anchors), so an index at or
    // past the ordinary count marks a found spot, and subtracting that count gives its index in
    // FoundAnchors.
    const bool stamp = overlay.target.kind == OverlayKind::CompleteStamp && index >= stamp_count;
    const bool signature = overlay.target.kind == OverlayKind::Signature && index >= signature_count;
    if (!stamp && !signature) continue;
    // n counts tagged overlays of both kinds in overlay order, so it is the position of the
    // matching entry in the returned vector.
    overlay.tag = std::string(ANCHOR_OVERLAY_PREFIX) + std::to_string(spots.size());
    spots.push_back({overlay.target.kind, index - (stamp ? stamp_count : signature_count)});
  }
  return spots;
}

}  // namespace pdf_stamp::window_model
