#include "pdf_stamp/window_model/anchored_entries.h"

#include <cmath>
#include <exception>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/jobs/labels.h"

namespace pdf_stamp::window_model {

namespace {

PageObjectsOutcome refused(BoxKind box, std::string title, std::string text) {
  return {std::nullopt, Refusal{box, std::move(title), std::move(text)}};
}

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

std::string signed_number(double value) {
  const std::string text = format_width(value);
  return value > 0 ? "+" + text : text;
}

constexpr const char* ADD_TITLE = "无法按文字加入";

}  // namespace

PageObjectsOutcome add_anchored_entry(const PageObjects& objects, const PageContext& context,
                                      const AnchorFields& fields) {
  if (context.processing)
    return refused(BoxKind::Warning, "正在生成", "盖章 PDF 正在生成，请稍后再添加。");
  const bool signature = fields.kind == ANCHOR_KIND_SIGNATURE;
  TextAnchor anchor;
  try {
    anchor.text = text::trim(std::string_view(fields.text));
    if (fold_for_matching(text::decode_utf8(anchor.text)).empty()) throw StampError("请填写定位文字。");
    anchor.occurrence = label_value(ANCHOR_OCCURRENCES, fields.occurrence);
    anchor.offset_x_mm = offset_mm(fields.offset_x_mm);
    anchor.offset_y_mm = offset_mm(fields.offset_y_mm);
    anchor.skip_if_missing = fields.skip_if_missing;
  } catch (const StampError& error) {
    return refused(BoxKind::Error, ADD_TITLE, error.what());
  } catch (const UnknownLabelError& error) {
    return refused(BoxKind::Error, ADD_TITLE, error.what());
  }

  PageObjectsChange change;
  change.objects = objects;
  if (signature) {
    const std::string signer = text::trim(std::string_view(context.signature_person));
    if (signer.empty() || !context.signature_image_exists)
      return refused(BoxKind::Information, "请先选择签字人",
                     "请先从签字人库选择人员、导入签字，或临时选择一张签字图片。");
    SignaturePlacement placement;
    try {
      placement.width_value =
          positive_width(context.signature_width, "签字宽度必须填写数字。", "签字宽度必须大于 0。");
    } catch (const StampError& error) {
      return refused(BoxKind::Error, ADD_TITLE, error.what());
    }
    placement.signer_name = signer;
    placement.image_path = form_path(context.signature_image);
    placement.position = position::CENTER;
    change.objects.anchored_signatures.push_back({std::move(placement), anchor});
    change.status = "已加入按文字“" + anchor.text + "”定位的“" + signer + "”签字。";
  } else {
    NormalStampPlacement placement;
    try {
      placement.width_value =
          positive_width(context.normal_width, "完整章宽度必须填写数字。", "完整章宽度必须大于 0。");
    } catch (const StampError& error) {
      return refused(BoxKind::Error, ADD_TITLE, error.what());
    }
    placement.position = position::CENTER;
    change.objects.anchored_stamps.push_back({std::move(placement), anchor});
    change.form.normal_enabled = true;
    change.status = "已加入按文字“" + anchor.text + "”定位的完整章。";
  }
  return {std::move(change), std::nullopt};
}

PageObjectsOutcome delete_anchored_entry(const PageObjects& objects, const std::optional<AnchoredEntryRef>& entry) {
  const bool stamp = entry && entry->kind == OverlayKind::CompleteStamp;
  const std::size_t count = !entry ? 0 : stamp ? objects.anchored_stamps.size() : objects.anchored_signatures.size();
  if (!entry || entry->index >= count)
    return refused(BoxKind::Information, "请选择条目", "请先在定位清单中选择要删除的条目。");
  PageObjectsChange change;
  change.objects = objects;
  const auto at = static_cast<std::ptrdiff_t>(entry->index);
  if (stamp) {
    change.objects.anchored_stamps.erase(change.objects.anchored_stamps.begin() + at);
    if (change.objects.anchored_stamps.empty() && change.objects.normal_placements.empty())
      change.form.normal_enabled = false;
  } else {
    change.objects.anchored_signatures.erase(change.objects.anchored_signatures.begin() + at);
  }
  change.status = "已删除选中的定位项。";
  return {std::move(change), std::nullopt};
}

std::string anchor_description(const TextAnchor& anchor) {
  std::string text = "“" + anchor.text + "” " + find_label_of(ANCHOR_OCCURRENCES, anchor.occurrence).value_or(anchor.occurrence);
  if (anchor.offset_x_mm != 0.0 || anchor.offset_y_mm != 0.0)
    text += " " + signed_number(anchor.offset_x_mm) + "/" + signed_number(anchor.offset_y_mm) + " mm";
  if (anchor.skip_if_missing) text += "，找不到时跳过";
  return text;
}

FoundAnchors find_anchor_spots(const JobFormState& state, const std::filesystem::path& pdf) {
  FoundAnchors found;
  if (state.anchored_stamps.empty() && state.anchored_signatures.empty()) return found;
  try {
    StampOptions options = _build_stamp_options(state, false);
    options.input_pdf = pdf;
    // The pages the preview keeps, as it has found them: no second detection.
    if (state.preview_effective_page_count > 0) {
      options.output_page_count = state.preview_effective_page_count;
      options.skip_trailing_blank_pages = false;
    }
    const StampOptions resolved = resolve_text_anchors(options, state.anchored_stamps, state.anchored_signatures);
    found.stamps.assign(resolved.normal_placements.begin() + static_cast<std::ptrdiff_t>(options.normal_placements.size()),
                        resolved.normal_placements.end());
    found.signatures.assign(
        resolved.signature_placements.begin() + static_cast<std::ptrdiff_t>(options.signature_placements.size()),
        resolved.signature_placements.end());
  } catch (const std::exception& error) {
    found.stamps.clear();
    found.signatures.clear();
    found.problem = error.what();
  }
  return found;
}

JobFormState with_found_anchors(JobFormState state, const FoundAnchors& found) {
  if (!state.anchored_stamps.empty()) {
    state.normal_placements.insert(state.normal_placements.end(), found.stamps.begin(), found.stamps.end());
    if (state.normal_placements.empty()) state.normal_enabled = false;
  }
  if (!state.anchored_signatures.empty())
    state.signature_placements.insert(state.signature_placements.end(), found.signatures.begin(),
                                      found.signatures.end());
  state.anchored_stamps.clear();
  state.anchored_signatures.clear();
  return state;
}

void tag_found_anchor_overlays(std::vector<PreviewOverlay>& overlays, std::size_t stamp_count,
                               std::size_t signature_count) {
  int found = 0;
  for (PreviewOverlay& overlay : overlays) {
    if (!overlay.target.index) continue;
    const auto index = static_cast<std::size_t>(*overlay.target.index);
    const bool anchored = (overlay.target.kind == OverlayKind::CompleteStamp && index >= stamp_count) ||
                          (overlay.target.kind == OverlayKind::Signature && index >= signature_count);
    if (anchored) overlay.tag = std::string(ANCHOR_OVERLAY_PREFIX) + std::to_string(found++);
  }
}

}  // namespace pdf_stamp::window_model
