/*
 * Pure rules that edit the window's page-object record in answer to clicks, drags, wheel turns,
 * arrow keys, list buttons and document or signer changes. The record holds the complete stamp
 * list, the signature list, the selection and the custom ratio positions. Each rule copies the
 * current PageObjects, reads the form's fields from a PageContext, and returns a
 * PageObjectsChange: the new record, the form fields to write, a status line and a history effect.
 * Rules that can refuse return an outcome holding either that change or a Refusal for a message
 * box. PageObjectsHistory stores the snapshot taken before each Record change whose content
 * differs from the result, and undoes by writing every field back. WheelNotches turns raw wheel
 * deltas into the whole notches that wheel_overlay steps widths by.
 */
#include "pdf_stamp/window_model/page_objects.h"

#include <cstdlib>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/jobs/labels.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::window_model {

namespace {

// Shared by form_complete_stamp and add_stamp_on_page, so both refuse a bad complete-stamp width
// with the same words.
const char* const STAMP_WIDTH_NOT_NUMBER = "完整章宽度必须填写数字。";
const char* const STAMP_WIDTH_NOT_POSITIVE = "完整章宽度必须大于 0。";

// A positive width typed into the form, or the refusal with its messages.
double positive_width(const std::string& text, const char* not_number, const char* not_positive) {
  // Text that is not a number gets `not_number`; zero and negatives get `not_positive`. So "abc"
  // and "0" are refused with different messages.
  const std::optional<double> width = parse_form_number(text);
  if (!width) throw StampError(not_number);
  if (*width <= 0.0) throw StampError(not_positive);
  return *width;
}

// A centre exists only when both ratios are set. A placement with just one ratio reads as having
// no custom centre and keeps following its preset position.
template <typename Placement>
std::optional<RatioPosition> centre_of(const Placement& placement) {
  if (!placement.custom_x_ratio || !placement.custom_y_ratio) return std::nullopt;
  return RatioPosition{*placement.custom_x_ratio, *placement.custom_y_ratio};
}

// Writes or clears both ratios together, so a placement passed through here never holds half a
// centre.
template <typename Placement>
void set_centre(Placement& placement, const std::optional<RatioPosition>& centre) {
  placement.custom_x_ratio = centre ? std::optional(centre->x_ratio) : std::nullopt;
  placement.custom_y_ratio = centre ? std::optional(centre->y_ratio) : std::nullopt;
}

// An effective count of 0 means every page counts. With page_count 10, effective 0 gives 10 and
// effective 6 gives 6.
int effective_pages(const PageContext& context) {
  return context.effective_page_count != 0 ? context.effective_page_count : context.page_count;
}

// 1-based number used in page ranges and status lines; page_index 0 gives "1".
std::string page_number_of(const PageContext& context) { return std::to_string(context.page_index + 1); }

// The entry `index` names, when it lies within `list`.
template <typename Placement>
Placement* entry_at(std::vector<Placement>& list, const std::optional<int>& index) {
  // A missing, negative or too large index gives null. A selection left over after the list shrank
  // therefore does nothing, or is refused by the caller. The pointer is valid only until the list
  // is next resized.
  if (!index || *index < 0 || static_cast<std::size_t>(*index) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(*index)];
}

// Every rule starts from a full copy of the record, so it writes only what it changes and leaves
// the form writes and status empty otherwise.
PageObjectsChange unchanged(const PageObjects& objects) {
  PageObjectsChange change;
  change.objects = objects;
  return change;
}

// An outcome carries either a change or a refusal, never both; an outcome with neither means there
// is nothing to do.
PageObjectsOutcome refused(BoxKind box, std::string title, std::string text) {
  return {std::nullopt, Refusal{box, std::move(title), std::move(text)}};
}

PageObjectsOutcome changed(PageObjectsChange change) { return {std::move(change), std::nullopt}; }

// The refusals both add buttons share, or nothing when adding may go on.
std::optional<Refusal> refuse_adding(const PageContext& context, const char* excluded_text) {
  // Obstacles are checked in a fixed order: a running job, then a missing document, then
  // exclusion. A page is excluded when its index reaches the effective count; with 6 effective
  // pages, index 6 (page 7) and later are refused.
  if (context.processing) return Refusal{BoxKind::Warning, "正在生成", "盖章 PDF 正在生成，请稍后再添加。"};
  if (context.page_count < 1)
    return Refusal{BoxKind::Information, "请先加载文档", "请先加载文档并等待页面预览完成。"};
  if (context.page_index >= effective_pages(context))
    return Refusal{BoxKind::Information, "当前页不会导出", excluded_text};
  return std::nullopt;
}

// One width step per notch, each within the bounds of the size basis.
double step_width(double width, int notches, const std::string& size_mode) {
  // wheel_width looks only at the sign of its delta, so each notch is one call. value_or keeps the
  // width whenever a step gives nothing. With 0 notches the loop does not run and the width comes
  // back as it was. For example, -2 notches under the millimetre basis take 30 to 28.
  const int direction = notches > 0 ? 1 : -1;
  for (int notch = 0; notch < std::abs(notches); ++notch)
    width = wheel_width(width, direction, size_mode).value_or(width);
  return width;
}

}  // namespace

// Nothing when no overlay is selected; otherwise the same tag the canvas item carries.
std::optional<std::string> selected_overlay_tag(const PageObjects& objects) {
  if (!objects.selection) return std::nullopt;
  return overlay_tag(*objects.selection);
}

NormalStampPlacement form_complete_stamp(const PageObjects& objects, const PageContext& context) {
  // Throws StampError for a bad width, an empty range, or a range that does not resolve while a
  // document is loaded.
  const double width = positive_width(context.normal_width, STAMP_WIDTH_NOT_NUMBER, STAMP_WIDTH_NOT_POSITIVE);
  const std::string pages = text::trim(std::string_view(context.normal_pages));
  if (pages.empty()) throw StampError("请填写完整章页码。");
  // Without a document any text passes here; the preview and the job judge it later.
  if (context.page_count != 0)
    _parse_preview_page_range(pages, context.page_count, context.effective_page_count);
  NormalStampPlacement placement;
  placement.page_range = pages;
  placement.width_value = width;
  // An unknown position label falls back to bottom-right rather than refusing.
  placement.position =
      find_label_value(NORMAL_POSITIONS, context.normal_position).value_or(position::BOTTOM_RIGHT);
  // The entry takes the form stamp's custom centre, so a stamp the user dragged keeps its place
  // when it becomes a list entry.
  set_centre(placement, objects.custom_stamp_position);
  return placement;
}

// ---------------------------------------------------------------- selecting

PageObjectsChange select_overlay(const PageObjects& objects, const PageContext& context,
                                 const OverlayTarget& target) {
  // The selection is set even when a list index no longer resolves; in that case no form field and
  // no status are written.
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  next.selection = target;
  const std::string page_number = page_number_of(context);
  switch (target.kind) {
    case OverlayKind::CompleteStamp:
      if (!target.index) {
        // The form's own stamp has no entry, so selecting it writes no form field.
        change.status = "已选中：第 " + page_number + " 页完整章。";
      } else if (const NormalStampPlacement* entry = entry_at(next.normal_placements, target.index)) {
        // Ties the form to this entry, so update_list_entry and later wheel steps write back into
        // it.
        next.selected_normal_placement = static_cast<std::size_t>(*target.index);
        change.form.normal_pages = entry->page_range;
        change.form.normal_width = format_width(entry->width_value);
        change.form.normal_position = find_label_of(NORMAL_POSITIONS, entry->position);
        // Mirrors the entry's centre, so fine tuning and dropping start from where the entry sits.
        // It becomes empty when the entry follows a preset.
        next.custom_stamp_position = centre_of(*entry);
        change.status = "已选中：第 " + page_number + " 页完整章。";
      }
      break;
    case OverlayKind::Signature:
      // Selecting a signature leaves selected_normal_placement alone, so the stamp list keeps its
      // own selection.
      if (const SignaturePlacement* entry = entry_at(next.signature_placements, target.index)) {
        change.form.signature_person = entry->signer_name;
        // The path goes into the form as UTF-8 text; add_signature_on_page turns it back with
        // form_path.
        change.form.signature_image = store_files::path_to_utf8(entry->image_path);
        change.form.signature_width = format_width(entry->width_value);
        change.form.signature_position = find_label_of(NORMAL_POSITIONS, entry->position);
        next.custom_signature_position = centre_of(*entry);
        change.status = "已选中：第 " + page_number + " 页“" + entry->signer_name + "”的签字。";
      }
      break;
    case OverlayKind::SeamStrip:
      // The strip has no per-page entry, so no field is loaded; the status warns that deleting
      // removes the whole group.
      change.status = "已选中骑缝章；删除时会移除整组骑缝章。";
      break;
  }
  // Selecting edits no content, so it never becomes an undo step.
  change.history = HistoryEffect::Skip;
  return change;
}

PageObjectsChange clear_selection(const PageObjects& objects) {
  PageObjectsChange change = unchanged(objects);
  change.objects.selection.reset();
  // Clearing the selection is not an undo step either.
  change.history = HistoryEffect::Skip;
  return change;
}

PageObjectsOutcome drop_undrawn_selection(const PageObjects& objects, bool overlays_drawn,
                                          bool selection_drawn) {
  // The selection is dropped only when overlays were drawn and the selected one was not among
  // them, for example after moving to a page it does not appear on. When nothing was drawn, say
  // while values are unreadable, the absence proves nothing and the selection stays.
  if (!objects.selection || selection_drawn || !overlays_drawn) return {};
  PageObjectsChange change = clear_selection(objects);
  // The preview already shows the current state; only the selection outline has to go.
  change.refresh_preview = false;
  return changed(std::move(change));
}

// ---------------------------------------------------------------- direct manipulation

PageObjectsChange drop_overlay(const PageObjects& objects, const OverlayTarget& target,
                               const RatioPosition& centre) {
  // `centre` is the ratio position of the dropped overlay's centre. This rule writes no form
  // field, since a position has no field of its own.
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  switch (target.kind) {
    case OverlayKind::CompleteStamp:
      if (!target.index) {
        next.custom_stamp_position = centre;
      } else if (NormalStampPlacement* entry = entry_at(next.normal_placements, target.index)) {
        set_centre(*entry, centre);
        // Dropping a list entry also makes it the selected entry and copies its centre to
        // custom_stamp_position, so the form follows what was just moved.
        next.selected_normal_placement = static_cast<std::size_t>(*target.index);
        next.custom_stamp_position = centre;
      }
      break;
    case OverlayKind::Signature:
      if (SignaturePlacement* entry = entry_at(next.signature_placements, target.index)) {
        set_centre(*entry, centre);
        next.custom_signature_position = centre;
      }
      break;
    case OverlayKind::SeamStrip:
      // The strip moves only up and down, so only the y ratio is kept.
      next.custom_seam_y_ratio = centre.y_ratio;
      break;
  }
  return change;
}

PageObjectsChange wheel_overlay(const PageObjects& objects, const PageContext& context,
                                const OverlayTarget& target, int notches) {
  // With a stale list index the record is returned unchanged.
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  switch (target.kind) {
    case OverlayKind::CompleteStamp:
      if (!target.index) {
        // The form stamp's width lives only in the form field. It is read with width_for_wheel, so
        // unreadable text counts as 1, then stepped and written back formatted.
        change.form.normal_width =
            format_width(step_width(width_for_wheel(context.normal_width), notches, context.size_mode));
      } else if (NormalStampPlacement* entry = entry_at(next.normal_placements, target.index)) {
        entry->width_value = step_width(entry->width_value, notches, context.size_mode);
        // The field is rewritten only when this entry is the selected one, so the form never shows
        // another entry's width.
        if (next.selected_normal_placement == static_cast<std::size_t>(*target.index))
          change.form.normal_width = format_width(entry->width_value);
      }
      break;
    case OverlayKind::Signature:
      if (SignaturePlacement* entry = entry_at(next.signature_placements, target.index)) {
        entry->width_value = step_width(entry->width_value, notches, context.size_mode);
        // Only this signature changes, and it becomes the selected one.
        change = select_overlay(next, context, target);
        // select_overlay marks its change Skip; the width step is content, so it is put back to
        // Record.
        change.history = HistoryEffect::Record;
      }
      break;
    case OverlayKind::SeamStrip:
      // The seam width also lives only in the form field and is stepped like the form stamp's.
      change.form.seam_width =
          format_width(step_width(width_for_wheel(context.seam_width), notches, context.size_mode));
      break;
  }
  return change;
}

PageObjectsOutcome delete_selected(const PageObjects& objects, const PageContext& context) {
  // Deletes the selected overlay from the current page only, not from the whole job. Nothing is
  // selected means nothing to do.
  if (!objects.selection) return {};
  const OverlayTarget target = *objects.selection;
  const int page_count = context.page_count;
  const int effective = effective_pages(context);
  const int page_index = context.page_index;
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  std::string deleted_label;
  try {
    switch (target.kind) {
      case OverlayKind::SeamStrip:
        // Only the switch turns off; the whole strip group goes, as the selection status warned.
        change.form.seam_enabled = false;  // the settings stay for the next time
        deleted_label = "整组骑缝章";
        break;
      case OverlayKind::CompleteStamp:
        if (!target.index) {
          // The form stamp is rebuilt from the form, so an invalid form refuses the deletion
          // through the catch below.
          NormalStampPlacement placement = form_complete_stamp(objects, context);
          const auto rest =
              _page_range_after_removal(placement.page_range, page_count, effective, page_index);
          // When pages remain, the form stamp becomes the list's single entry with the shortened
          // range and replaces any earlier list. For example, range "1-3" on page_index 1 leaves
          // "1,3". When no page remains, the stamp is switched off.
          if (!rest) {
            change.form.normal_enabled = false;
            next.normal_placements.clear();
          } else {
            placement.page_range = *rest;
            next.normal_placements = {placement};
          }
        } else {
          NormalStampPlacement* entry = entry_at(next.normal_placements, target.index);
          // The selected entry may be gone since the overlay was drawn; this is refused rather
          // than ignored.
          if (entry == nullptr) throw StampError("所选完整章已不在清单中。");
          const auto rest = _page_range_after_removal(entry->page_range, page_count, effective, page_index);
          // When no page remains in the range, the entry is erased. The index is in range because
          // entry_at succeeded above.
          if (rest)
            entry->page_range = *rest;
          else
            next.normal_placements.erase(next.normal_placements.begin() + *target.index);
          if (next.normal_placements.empty()) change.form.normal_enabled = false;
        }
        // Erasing can shift indices, so the stored list selection would no longer name the same
        // entry.
        next.selected_normal_placement.reset();
        deleted_label = "当前页完整章";
        break;
      case OverlayKind::Signature: {
        SignaturePlacement* entry = entry_at(next.signature_placements, target.index);
        if (entry == nullptr) throw StampError("所选签字已不在清单中。");
        // The label is taken before a possible erase, which would destroy the entry.
        deleted_label = "“" + entry->signer_name + "”的当前页签字";
        const auto rest = _page_range_after_removal(entry->page_range, page_count, effective, page_index);
        if (rest)
          entry->page_range = *rest;
        else
          next.signature_placements.erase(next.signature_placements.begin() + *target.index);
        break;
      }
    }
  } catch (const StampError& error) {
    // A range that does not resolve, or a bad form, refuses the whole deletion. Edits made before
    // the throw are lost with the local change.
    return refused(BoxKind::Error, "无法删除", error.what());
  }
  // The deleted overlay no longer appears on this page, so nothing stays selected.
  next.selection.reset();
  change.status = "已删除" + deleted_label + "。";
  return changed(std::move(change));
}

PageObjectsOutcome add_stamp_on_page(const PageObjects& objects, const PageContext& context) {
  if (auto refusal = refuse_adding(context, "当前页已被导出页面设置排除，不能在此页加章。"))
    return {std::nullopt, std::move(refusal)};
  // The specific problem the context reports is shown in preference to the general hint.
  if (!context.stamp_image_exists)
    return refused(BoxKind::Information, "请先选择印章",
                   context.stamp_problem.value_or("请先选择公司和章类型，或临时选择一张印章图片。"));
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  double width = 0.0;
  try {
    // The form's stamp joins the list first, so that it goes on being stamped.
    if (next.normal_placements.empty() && context.normal_enabled)
      next.normal_placements.push_back(form_complete_stamp(objects, context));
    // The width comes from the form field and is checked after the list step, so a bad width
    // refuses with that message.
    width = positive_width(context.normal_width, STAMP_WIDTH_NOT_NUMBER, STAMP_WIDTH_NOT_POSITIVE);
  } catch (const StampError& error) {
    return refused(BoxKind::Error, "无法在本页加章", error.what());
  }
  const std::string page_number = page_number_of(context);
  NormalStampPlacement added;
  // The new entry covers only the current page; page_index 2 gives range "3".
  added.page_range = page_number;
  added.width_value = width;
  added.position = position::CENTER;
  set_centre(added, RatioPosition{0.5, 0.5});
  next.normal_placements.push_back(added);
  // The new entry is the last one in the list.
  const std::size_t index = next.normal_placements.size() - 1;
  next.selected_normal_placement = index;
  // The new stamp is selected both on the canvas and in the list, and the form fields below show
  // it.
  next.selection = OverlayTarget{OverlayKind::CompleteStamp, static_cast<int>(index)};
  next.custom_stamp_position = RatioPosition{0.5, 0.5};
  // The switch must be on for the list to be stamped.
  change.form.normal_enabled = true;
  change.form.normal_pages = page_number;
  change.form.normal_position = "居中";
  change.status = "已在第 " + page_number + " 页增加一个完整章，可拖动或用滚轮调整大小。";
  return changed(std::move(change));
}

PageObjectsOutcome add_signature_on_page(const PageObjects& objects, const PageContext& context) {
  if (auto refusal = refuse_adding(context, "当前页已被导出页面设置排除，不能在此页签字。"))
    return {std::nullopt, std::move(refusal)};
  // The name is trimmed, so a name made only of spaces counts as empty and is refused.
  const std::string signer = text::trim(std::string_view(context.signature_person));
  if (signer.empty() || !context.signature_image_exists)
    return refused(BoxKind::Information, "请先选择签字人",
                   context.signature_problem.value_or("请先从签字人库选择人员、导入签字，或临时选择一张签字图片。"));
  double width = 0.0;
  try {
    // Checked only after the signer and image, so those problems are reported first.
    width = positive_width(context.signature_width, "签字宽度必须填写数字。", "签字宽度必须大于 0。");
  } catch (const StampError& error) {
    return refused(BoxKind::Error, "无法在本页签字", error.what());
  }
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  const std::string page_number = page_number_of(context);
  SignaturePlacement added;
  added.signer_name = signer;
  // Turns the form's path text back into a path, the inverse of what select_overlay writes.
  added.image_path = form_path(context.signature_image);
  added.page_range = page_number;
  added.width_value = width;
  added.position = position::CENTER;
  set_centre(added, RatioPosition{0.5, 0.5});
  next.signature_placements.push_back(added);
  // Selects the newly appended signature, which is the last one. The complete stamp list selection
  // is untouched.
  next.selection =
      OverlayTarget{OverlayKind::Signature, static_cast<int>(next.signature_placements.size() - 1)};
  next.custom_signature_position = RatioPosition{0.5, 0.5};
  // Only the pages and the position label change; the signer and width fields already hold the
  // values used.
  change.form.signature_pages = page_number;
  change.form.signature_position = "居中";
  change.status = "已在第 " + page_number + " 页增加“" + signer + "”的签字，可拖动或用滚轮调整大小。";
  return changed(std::move(change));
}

// ---------------------------------------------------------------- the list

PageObjectsOutcome add_list_entry(const PageObjects& objects, const PageContext& context) {
  PageObjectsChange change = unchanged(objects);
  try {
    // Appends the form's stamp, with its custom centre, as a new entry and makes it the selected
    // entry. The canvas selection is not changed.
    change.objects.normal_placements.push_back(form_complete_stamp(objects, context));
  } catch (const StampError& error) {
    return refused(BoxKind::Error, "无法加入完整章", error.what());
  }
  change.objects.selected_normal_placement = change.objects.normal_placements.size() - 1;
  change.form.normal_enabled = true;
  change.status = "已加入一条完整章设置。";
  return changed(std::move(change));
}

PageObjectsOutcome update_list_entry(const PageObjects& objects, const PageContext& context) {
  // There must be a selected entry to overwrite.
  if (!objects.selected_normal_placement)
    return refused(BoxKind::Information, "请选择条目", "请先在完整章清单中选择要更新的条目。");
  PageObjectsChange change = unchanged(objects);
  try {
    // The selected entry is replaced whole by the form's stamp, including the centre taken from
    // custom_stamp_position.
    change.objects.normal_placements.at(*objects.selected_normal_placement) =
        form_complete_stamp(objects, context);
  } catch (const StampError& error) {
    return refused(BoxKind::Error, "无法更新完整章", error.what());
  }
  change.status = "已更新选中的完整章设置。";
  return changed(std::move(change));
}

PageObjectsOutcome delete_list_entry(const PageObjects& objects) {
  // A missing or out-of-range selection is refused before anything is erased.
  if (!objects.selected_normal_placement ||
      *objects.selected_normal_placement >= objects.normal_placements.size())
    return refused(BoxKind::Information, "请选择条目", "请先在完整章清单中选择要删除的条目。");
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  next.normal_placements.erase(next.normal_placements.begin() +
                               static_cast<std::ptrdiff_t>(*objects.selected_normal_placement));
  // Later indices shift after the erase, so neither the list selection nor the canvas selection is
  // kept.
  next.selected_normal_placement.reset();
  next.selection.reset();
  // The form's single stamp governs again once the user ticks the box.
  if (next.normal_placements.empty()) change.form.normal_enabled = false;
  change.status = "已删除选中的完整章设置。";
  return changed(std::move(change));
}

PageObjectsOutcome load_list_entry(const PageObjects& objects, const PageContext& context,
                                   std::size_t index) {
  // An index past the end does nothing.
  if (index >= objects.normal_placements.size()) return {};
  const NormalStampPlacement& entry = objects.normal_placements[index];
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  next.selected_normal_placement = index;
  next.selection = OverlayTarget{OverlayKind::CompleteStamp, static_cast<int>(index)};
  next.custom_stamp_position = centre_of(entry);
  change.form.normal_pages = entry.page_range;
  change.form.normal_width = format_width(entry.width_value);
  change.form.normal_position = find_label_of(NORMAL_POSITIONS, entry.position);
  // Without a loaded document there is no page to move to.
  if (context.page_count != 0) {
    try {
      const std::vector<int> pages =
          _parse_preview_page_range(entry.page_range, context.page_count, context.effective_page_count);
      // The shown page moves to the first page the entry's range resolves to; an empty result
      // keeps the page.
      if (!pages.empty()) change.page_index = pages.front();
    } catch (const StampError&) {
      // The range no longer resolves (the export shrank): the page stays.
    }
  }
  // Loading an entry only shows it, so it is not an undo step.
  change.history = HistoryEffect::Skip;
  return changed(std::move(change));
}

// ---------------------------------------------------------------- positions

PageObjectsOutcome select_entry_for_fine_tuning(const PageObjects& objects) {
  // Acts only when the list has entries and none is selected. It picks the first entry, so fine
  // tuning then moves that entry and starts from its centre.
  if (objects.normal_placements.empty() || objects.selected_normal_placement) return {};
  PageObjectsChange change = unchanged(objects);
  change.objects.selected_normal_placement = 0;
  change.objects.custom_stamp_position = centre_of(objects.normal_placements.front());
  change.history = HistoryEffect::Skip;
  return changed(std::move(change));
}

PageObjectsChange apply_fine_tuning(const PageObjects& objects, const PositionDefaults& percentages,
                                    FineTuned what) {
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  // Any value other than Seam updates the stamp, and any value other than Stamp updates the seam.
  // A third value therefore updates both.
  if (what != FineTuned::Seam) {
    const auto [x_ratio, y_ratio] =
        _position_percent_to_ratios(percentages.normal_x_percent, percentages.normal_y_percent);
    next.custom_stamp_position = RatioPosition{x_ratio, y_ratio};
    // The selected entry takes the same centre, provided its index is still inside the list.
    if (next.selected_normal_placement && *next.selected_normal_placement < next.normal_placements.size())
      set_centre(next.normal_placements[*next.selected_normal_placement], next.custom_stamp_position);
  }
  // The percentage is inverted: a seam percentage of 25 gives a y ratio of 0.75.
  if (what != FineTuned::Stamp) next.custom_seam_y_ratio = 1.0 - percentages.seam_y_percent / 100.0;
  // The values came from the percentages, so they are not written back into them.
  change.sync_percentages = false;
  return change;
}

PageObjectsChange restore_presets(const PageObjects& objects) {
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  // The custom signature position and every unselected entry keep their centres.
  next.custom_stamp_position.reset();
  next.custom_seam_y_ratio.reset();
  if (next.selected_normal_placement && *next.selected_normal_placement < next.normal_placements.size())
    set_centre(next.normal_placements[*next.selected_normal_placement], std::nullopt);
  change.status = "已恢复主界面位置预设；上次输出文件夹仍会保留。";
  return change;
}

// Clears every custom position, the form's and each entry's alike, so each overlay returns to its
// preset.
PageObjectsChange reset_custom_positions(const PageObjects& objects) {
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  next.custom_stamp_position.reset();
  next.custom_seam_y_ratio.reset();
  next.custom_signature_position.reset();
  for (NormalStampPlacement& entry : next.normal_placements) set_centre(entry, std::nullopt);
  for (SignaturePlacement& entry : next.signature_placements) set_centre(entry, std::nullopt);
  return change;
}

PageObjectsChange choose_stamp_preset(const PageObjects& objects) {
  PageObjectsChange change = unchanged(objects);
  // Only the form stamp's custom position is cleared; list entries keep their centres.
  change.objects.custom_stamp_position.reset();
  return change;
}

PageObjectsChange choose_seam_preset(const PageObjects& objects) {
  PageObjectsChange change = unchanged(objects);
  // Clears only the seam strip's custom height.
  change.objects.custom_seam_y_ratio.reset();
  return change;
}

PageObjectsChange choose_signature_preset(const PageObjects& objects, const PageContext& context) {
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  next.custom_signature_position.reset();
  // An unknown label gives nothing and leaves the selected entry as it is. The form's custom
  // signature position is cleared in every case.
  const std::optional<std::string> position = find_label_value(NORMAL_POSITIONS, context.signature_position);
  // When a signature is selected, it takes the chosen preset and drops its own centre, so it moves
  // to that preset.
  if (next.selection && next.selection->kind == OverlayKind::Signature && position) {
    if (SignaturePlacement* entry = entry_at(next.signature_placements, next.selection->index)) {
      entry->position = *position;
      set_centre(*entry, std::nullopt);
    }
  }
  return change;
}

PageObjectsChange type_signature_width(const PageObjects& objects, const PageContext& context) {
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  // Acts only when a signature is selected, since the form's width field has no other placement to
  // change.
  if (!next.selection || next.selection->kind != OverlayKind::Signature) return change;
  const std::optional<double> width = parse_form_number(context.signature_width);
  if (!width || *width <= 0.0) return change;  // the placement keeps its width
  if (SignaturePlacement* entry = entry_at(next.signature_placements, next.selection->index))
    entry->width_value = *width;
  return change;
}

// ---------------------------------------------------------------- documents, signers

PageObjects initial_page_objects(const std::optional<PositionDefaults>& saved_defaults) {
  PageObjects objects;
  // The same percent-to-ratio conversion as apply_fine_tuning, so a new window starts where
  // defaults were saved. Without saved defaults no custom position is set and the presets apply.
  if (saved_defaults) {
    const auto [x_ratio, y_ratio] =
        _position_percent_to_ratios(saved_defaults->normal_x_percent, saved_defaults->normal_y_percent);
    objects.custom_stamp_position = RatioPosition{x_ratio, y_ratio};
    objects.custom_seam_y_ratio = 1.0 - saved_defaults->seam_y_percent / 100.0;
  }
  return objects;
}

PageObjectsChange reset_for_new_document(const PageObjects& objects,
                                         const std::optional<PositionDefaults>& saved_defaults) {
  PageObjectsChange change = unchanged(objects);
  PageObjects& next = change.objects;
  // Entries and selections refer to the old document's pages, so they all go.
  next.normal_placements.clear();
  next.signature_placements.clear();
  next.selected_normal_placement.reset();
  next.selection.reset();
  next.custom_signature_position.reset();
  // The stamp position returns to the saved defaults, while custom_seam_y_ratio is left as it was.
  next.custom_stamp_position = initial_page_objects(saved_defaults).custom_stamp_position;
  change.form.normal_pages = "last";
  change.form.normal_position = "右下";
  change.form.signature_position = "右下";
  // Steps from the earlier document would restore its entries, so the history is dropped.
  change.history = HistoryEffect::Clear;
  return change;
}

PageObjectsChange replace_signer_image(const PageObjects& objects, const std::string& signer,
                                       const std::filesystem::path& image) {
  PageObjectsChange change = unchanged(objects);
  // Every placement and anchored signature of this signer is updated, not only the selected one.
  for (SignaturePlacement& entry : change.objects.signature_placements)
    if (entry.signer_name == signer) entry.image_path = image;
  for (AnchoredSignature& entry : change.objects.anchored_signatures)
    if (entry.placement.signer_name == signer) entry.placement.image_path = image;
  // An undone step would bring back the image the library no longer holds.
  change.history = HistoryEffect::Clear;
  return change;
}

PageObjectsChange remove_signer(const PageObjects& objects, const std::string& signer) {
  PageObjectsChange change = unchanged(objects);
  // Removes every placement and anchored signature of the signer.
  std::erase_if(change.objects.signature_placements,
                [&](const SignaturePlacement& entry) { return entry.signer_name == signer; });
  std::erase_if(change.objects.anchored_signatures,
                [&](const AnchoredSignature& entry) { return entry.placement.signer_name == signer; });
  // Signature indices shift after the erase, so the selection could name another signature.
  change.objects.selection.reset();
  change.history = HistoryEffect::Clear;
  return change;
}

// ---------------------------------------------------------------- keys

std::optional<Nudge> nudge_selected(const PageObjects& objects, const CanvasRect& drawn,
                                    const PreviewTransform& transform, double right_mm, double up_mm) {
  // Nothing is selected means there is nothing to nudge.
  if (!objects.selection) return std::nullopt;
  // Canvas pixels per millimetre, assuming the transform's scale is canvas pixels per page point.
  const double pixels_per_mm = MM_TO_PT * transform.scale;
  // Canvas y grows downwards.
  const CanvasOffset wanted = drag_movement(*objects.selection, {0.0, 0.0},
                                            {right_mm * pixels_per_mm, -up_mm * pixels_per_mm});
  // The drawn rectangle moves by the same offset; drag_movement has already zeroed the horizontal
  // part for the seam strip.
  CanvasRect moved{drawn.left + wanted.dx, drawn.top + wanted.dy, drawn.right + wanted.dx,
                   drawn.bottom + wanted.dy};
  // The clamp uses a device pixel ratio of 1, and the clamped rectangle is what is returned.
  const CanvasOffset back = clamp_to_page(moved, transform);
  moved = {moved.left + back.dx, moved.top + back.dy, moved.right + back.dx, moved.bottom + back.dy};
  // The rectangle's ratio centre goes through the same rule as a drop, so a nudge and a drag leave
  // the same record.
  return Nudge{moved, drop_overlay(objects, *objects.selection, ratio_position_of(moved, transform))};
}

// ---------------------------------------------------------------- undo and redo

FormFields with_writes(FormFields fields, const FormWrites& writes) {
  // A write that holds nothing leaves its field as it was, so a change writes only what it names.
  const auto write = [](const auto& value, auto& field) {
    if (value) field = *value;
  };
  write(writes.normal_enabled, fields.normal_enabled);
  write(writes.seam_enabled, fields.seam_enabled);
  write(writes.normal_pages, fields.normal_pages);
  write(writes.normal_width, fields.normal_width);
  write(writes.normal_position, fields.normal_position);
  write(writes.seam_width, fields.seam_width);
  write(writes.signature_person, fields.signature_person);
  write(writes.signature_image, fields.signature_image);
  write(writes.signature_width, fields.signature_width);
  write(writes.signature_position, fields.signature_position);
  write(writes.signature_pages, fields.signature_pages);
  return fields;
}

namespace {

// What an edit changes: the record without its selection, and the values.
PageObjectsSnapshot content_of(PageObjectsSnapshot snapshot) {
  // Selection differences are stripped, so a step that only changes the selection never counts as
  // an edit.
  snapshot.objects.selection.reset();
  snapshot.objects.selected_normal_placement.reset();
  return snapshot;
}

// The change that puts `target` back, every value it holds written.
PageObjectsChange restoring(const PageObjectsSnapshot& target, std::string status) {
  PageObjectsChange change;
  change.objects = target.objects;
  const FormFields& form = target.form;
  // Aggregate order must match the member order of FormWrites. Every field is written, so the form
  // returns exactly to the stored snapshot.
  change.form = FormWrites{form.normal_enabled,   form.seam_enabled,       form.normal_pages,
                           form.normal_width,     form.normal_position,    form.seam_width,
                           form.signature_person, form.signature_image,    form.signature_width,
                           form.signature_position, form.signature_pages};
  change.status = std::move(status);
  // Applying an undo or redo must not record itself as a new step.
  change.history = HistoryEffect::Skip;
  return change;
}

}  // namespace

void PageObjectsHistory::record(const PageObjectsSnapshot& before, const PageObjectsChange& change) {
  switch (change.history) {
    case HistoryEffect::Skip:
      return;
    case HistoryEffect::Clear:
      clear();
      return;
    case HistoryEffect::Record:
      break;
  }
  // The state after the change is built from the old form plus this change's writes, because the
  // change carries only the fields it writes.
  const PageObjectsSnapshot after{change.objects, with_writes(before.form, change.form)};
  // A Record change that alters nothing but the selection, or nothing at all, adds no step.
  if (content_of(after) == content_of(before)) return;
  undo_.push_back(before);
  // Past LIMIT steps the oldest is dropped first.
  if (undo_.size() > LIMIT) undo_.erase(undo_.begin());
  // A new edit starts a new branch, so earlier redo steps can no longer apply.
  redo_.clear();
}

std::optional<PageObjectsChange> PageObjectsHistory::undo(const PageObjectsSnapshot& now) {
  if (undo_.empty()) return std::nullopt;
  PageObjectsSnapshot target = std::move(undo_.back());
  undo_.pop_back();
  // The present state goes onto the redo stack, so redo returns exactly here.
  redo_.push_back(now);
  return restoring(target, "已撤销上一步操作。");
}

std::optional<PageObjectsChange> PageObjectsHistory::redo(const PageObjectsSnapshot& now) {
  if (redo_.empty()) return std::nullopt;
  PageObjectsSnapshot target = std::move(redo_.back());
  redo_.pop_back();
  // The present state goes back onto the undo stack, so undo and redo can alternate without limit.
  undo_.push_back(now);
  return restoring(target, "已重做。");
}

void PageObjectsHistory::clear() {
  undo_.clear();
  redo_.clear();
}

// ---------------------------------------------------------------- the wheel

int WheelNotches::add(const OverlayTarget& target, int delta) {
  // The pending part notch is dropped when the wheel turns the other way or another overlay is
  // wheeled. This is judged before the new delta is added.
  const bool reversed = (remainder_ > 0 && delta < 0) || (remainder_ < 0 && delta > 0);
  if (target_ != target || reversed) remainder_ = 0;
  target_ = target;
  remainder_ += delta;
  // Integer division truncates towards zero. Half a NOTCH gives 0 and keeps the half, a second
  // half gives 1 and leaves 0, and -1.5 NOTCH gives -1 and keeps -0.5 NOTCH.
  const int notches = remainder_ / NOTCH;  // towards zero: a part notch waits
  remainder_ -= notches * NOTCH;
  return notches;
}

}  // namespace pdf_stamp::window_model
