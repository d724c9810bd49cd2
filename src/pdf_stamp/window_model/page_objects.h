#pragma once
// The objects on the preview's pages as one plain record: the two placement
// lists, the custom positions and the typed selection. Every action on them
// (select, drop after a drag, wheel, delete, add on the current page, the
// list's add, update, delete and load, the fine-tuning, the presets, reset,
// loading a new document) is one function here from the record and what the
// action reads of the form to the new record plus what the window must show:
// the form values that change, a status text, or a refusal box. The window
// applies the result in one place and runs every follow-up there; nothing
// here touches a widget or a file.
//
// Coordinates: ratio positions (x from the left, y from the bottom, each
// 0..1). Page numbers in texts are 1-based, page indexes zero-based.
//
// Plain values and functions; no state, any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/core/text_anchors.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/window_model/preview_transform.h"
#include "pdf_stamp/stores/position_settings.h"

namespace pdf_stamp::window_model {

// The form record and its tables are this layer's vocabulary.
using namespace pdf_stamp::jobs;

struct PageObjects {
  // When not empty, the list alone defines the complete stamps.
  std::vector<NormalStampPlacement> normal_placements;
  // The job's only source of signatures.
  std::vector<SignaturePlacement> signature_placements;
  // The form's single complete stamp; also the centre of the selected or
  // dropped list entry.
  std::optional<RatioPosition> custom_stamp_position;
  std::optional<double> custom_seam_y_ratio;  // y ratio of the seam strips' centre
  // The signature last selected, dropped or added.
  std::optional<RatioPosition> custom_signature_position;
  // The selected overlay. It names an object, not a canvas item, so it stays
  // while a drawing could not show that object.
  std::optional<OverlayTarget> selection;
  // The list entry the form edits; always an index within normal_placements.
  std::optional<std::size_t> selected_normal_placement;
  // Complete stamps and signatures that follow text: where they go is found
  // on each document (see anchored_entries.h). They are no page objects of
  // their own; the preview draws what they find and cannot select it.
  std::vector<AnchoredStamp> anchored_stamps;
  std::vector<AnchoredSignature> anchored_signatures;

  bool operator==(const PageObjects&) const = default;
};

// The selection as the canvas tags it, e.g. "stamp_overlay:2".
std::optional<std::string> selected_overlay_tag(const PageObjects& objects);

// What the actions read besides the record: the form as typed (labels for
// the lists, UTF-8 texts) and the preview.
struct PageContext {
  std::string normal_pages = "last";
  std::string normal_width = "19";
  std::string normal_position = "右下";  // label of NORMAL_POSITIONS
  bool normal_enabled = true;
  std::string seam_width = "19";
  std::string size_mode = "按页宽比例";  // label of SIZE_MODES
  std::string signature_person;
  std::string signature_image;  // path
  std::string signature_width = "16";
  std::string signature_position = "右下";  // label of NORMAL_POSITIONS

  int page_count = 0;            // N; 0 while no page is shown
  int effective_page_count = 0;  // E; taken as N while 0
  int page_index = 0;            // the page shown
  // Width of the page shown, in points; 0 while no page is shown.
  double page_width_pt = 0.0;

  // What the window finds out for the model.
  bool processing = false;              // a job is running
  bool stamp_image_exists = false;      // the seal path, trimmed, names a file
  // Why the chosen company has no seal of the chosen kind, while it has none.
  std::optional<std::string> stamp_problem;
  bool signature_image_exists = false;  // the signature path, trimmed, names a file
  // Why the signer typed or chosen has no signature image ("王芳 尚未导入签字图片。"),
  // while that holds.
  std::optional<std::string> signature_problem;

  bool operator==(const PageContext&) const = default;
};

// Form values an action writes; the absent ones stay as they are. (The
// braces let a caller name only the values it writes.)
struct FormWrites {
  std::optional<bool> normal_enabled{};
  std::optional<bool> seam_enabled{};
  std::optional<std::string> normal_pages{};
  std::optional<std::string> normal_width{};
  std::optional<std::string> normal_position{};  // label
  std::optional<std::string> seam_width{};
  std::optional<std::string> signature_person{};
  std::optional<std::string> signature_image{};
  std::optional<std::string> signature_width{};
  std::optional<std::string> signature_position{};  // label
  std::optional<std::string> signature_pages{};

  bool operator==(const FormWrites&) const = default;
};

// What an applied change does to the undo history (see PageObjectsHistory).
enum class HistoryEffect {
  Record,  // an edit: undoable when it changes the record or a value it writes
  Skip,    // a selection, or an undo or redo itself
  Clear,   // another document, or a library change under the placements
};

// An applied action: the new record and what the window shows of it.
struct PageObjectsChange {
  PageObjects objects;
  FormWrites form;
  std::optional<std::string> status;  // status line text
  std::optional<int> page_index;      // the preview turns to this page
  // The fine-tuning percentages follow the positions, except where the
  // positions were just taken from them.
  bool sync_percentages = true;
  // Every action asks for one preview refresh, except the drawing's own
  // report that the selected overlay is not on the page it has just drawn.
  bool refresh_preview = true;
  HistoryEffect history = HistoryEffect::Record;

  bool operator==(const PageObjectsChange&) const = default;
};

enum class BoxKind { Information, Warning, Error };

// A message box owned by the main window, shown instead of a change.
struct Refusal {
  BoxKind box = BoxKind::Error;
  std::string title;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

// At most one of the two; neither when the action does nothing at all.
struct PageObjectsOutcome {
  std::optional<PageObjectsChange> change;
  std::optional<Refusal> refusal;
  bool operator==(const PageObjectsOutcome&) const = default;
};

// --- the form's complete stamp ----------------------------------------------

// The complete-stamp placement the form describes: width, trimmed page text
// (checked against the preview's pages while a document is shown), preset
// position and the custom centre. The list's "加入新项" and "更新选中", deleting
// the form's stamp on a page and "本页加章" all use this one rule.
// Throws StampError: "完整章宽度必须填写数字。", "完整章宽度必须大于 0。",
// "请填写完整章页码。" or a page-range message.
NormalStampPlacement form_complete_stamp(const PageObjects& objects, const PageContext& context);

// --- selecting ----------------------------------------------------------------

// Selects `target`. A list entry or a signature within its list is loaded
// into the form (and its centre into the custom position); an index outside
// its list selects without loading and leaves the status line alone.
PageObjectsChange select_overlay(const PageObjects& objects, const PageContext& context,
                                 const OverlayTarget& target);

PageObjectsChange clear_selection(const PageObjects& objects);

// After a drawing: the selection goes when the overlays were drawn and the
// selected one is not among them; it stays when `selection_drawn` or when the
// common values were no numbers and nothing could be drawn.
PageObjectsOutcome drop_undrawn_selection(const PageObjects& objects, bool overlays_drawn,
                                          bool selection_drawn);

// --- direct manipulation ------------------------------------------------------

// Writes the centre an overlay was dropped at (its x ratio is not used for
// the seam strip).
PageObjectsChange drop_overlay(const PageObjects& objects, const OverlayTarget& target,
                               const RatioPosition& centre);

// `notches` wheel notches (positive: turned away from the user) over
// `target`: one width step each, within the bounds of the size basis.
PageObjectsChange wheel_overlay(const PageObjects& objects, const PageContext& context,
                                const OverlayTarget& target, int notches);

// Takes the current page out of the selected object's pages. The seam strip
// goes as a whole; the window asks the user before it calls this for the
// seam strip. Nothing without a selection; the refusal "无法删除" when a
// range no longer resolves, the form's width is no positive number, or the
// index lies outside its list.
PageObjectsOutcome delete_selected(const PageObjects& objects, const PageContext& context);

// "本页加章" and "本页签字": a centred stamp or signature on the current page.
PageObjectsOutcome add_stamp_on_page(const PageObjects& objects, const PageContext& context);
PageObjectsOutcome add_signature_on_page(const PageObjects& objects, const PageContext& context);

// --- the complete-stamp list ----------------------------------------------------

PageObjectsOutcome add_list_entry(const PageObjects& objects, const PageContext& context);
PageObjectsOutcome update_list_entry(const PageObjects& objects, const PageContext& context);
PageObjectsOutcome delete_list_entry(const PageObjects& objects);
// Loads entry `index` into the form and turns the preview to its lowest page
// (when a document is shown and the range resolves). Nothing for an index
// outside the list.
PageObjectsOutcome load_list_entry(const PageObjects& objects, const PageContext& context,
                                   std::size_t index);

// --- positions -------------------------------------------------------------------

// Opening the fine-tuning window with a list and no selected entry selects
// entry 0; nothing otherwise.
PageObjectsOutcome select_entry_for_fine_tuning(const PageObjects& objects);
// What a change in the fine-tuning window moves.
enum class FineTuned { StampAndSeam, Stamp, Seam };

// The fine-tuning fields (valid percentages, Y from the top) applied to the
// complete stamp with the selected list entry, to the seam strips, or to
// both; what is not named keeps its position.
PageObjectsChange apply_fine_tuning(const PageObjects& objects, const PositionDefaults& percentages,
                                    FineTuned what = FineTuned::StampAndSeam);
// The saved defaults removed: the complete stamp, the selected entry and the
// seam strips go back to the form's presets.
PageObjectsChange restore_presets(const PageObjects& objects);
// "复位": no custom position anywhere, in the lists neither.
PageObjectsChange reset_custom_positions(const PageObjects& objects);
// A preset chosen by the user in the form.
PageObjectsChange choose_stamp_preset(const PageObjects& objects);
PageObjectsChange choose_seam_preset(const PageObjects& objects);
PageObjectsChange choose_signature_preset(const PageObjects& objects, const PageContext& context);
// The signature width field written: a positive number reaches the
// selected signature.
PageObjectsChange type_signature_width(const PageObjects& objects, const PageContext& context);

// --- documents and the signature library ----------------------------------------------

// The record at start-up: with saved defaults, the complete stamp and the seam
// strips start at the saved positions.
PageObjects initial_page_objects(const std::optional<PositionDefaults>& saved_defaults);

// A new input document: empty lists, no selection, the complete stamp at the
// saved default position (or its preset); the seam height stays.
PageObjectsChange reset_for_new_document(const PageObjects& objects,
                                         const std::optional<PositionDefaults>& saved_defaults);
// A signer's image imported again: all of their signatures use `image`.
PageObjectsChange replace_signer_image(const PageObjects& objects, const std::string& signer,
                                       const std::filesystem::path& image);
// A signer deleted from the library, with all of their signatures.
PageObjectsChange remove_signer(const PageObjects& objects, const std::string& signer);

// --- keys ------------------------------------------------------------------------------

// The arrow keys: the selected overlay, drawn at `drawn` on the canvas of
// `transform`, moved `right_mm` to the right and `up_mm` up on the page
// (the seam strip only up and down), kept on the page as a drag is, and
// written back as a drop: where it is drawn now and the change. Nothing
// without a selection.
struct Nudge {
  CanvasRect drawn;
  PageObjectsChange change;
};
std::optional<Nudge> nudge_selected(const PageObjects& objects, const CanvasRect& drawn,
                                    const PreviewTransform& transform, double right_mm, double up_mm);

// --- undo and redo -------------------------------------------------------------------------

// The form values the actions write (FormWrites), as they stand.
struct FormFields {
  bool normal_enabled = true;
  bool seam_enabled = true;
  std::string normal_pages = "last";
  std::string normal_width = "19";
  std::string normal_position = "右下";
  std::string seam_width = "19";
  std::string signature_person;
  std::string signature_image;
  std::string signature_width = "16";
  std::string signature_position = "右下";
  std::string signature_pages = "last";
  bool operator==(const FormFields&) const = default;
};

// The page objects and the form values they write, at one moment.
struct PageObjectsSnapshot {
  PageObjects objects;
  FormFields form;
  bool operator==(const PageObjectsSnapshot&) const = default;
};

// `fields` with the values `writes` names written.
FormFields with_writes(FormFields fields, const FormWrites& writes);

// Undo and redo over the page objects and the form values they write, as
// Acrobat keeps them: every edit applied through the window's one writer is
// a step, a selection is none, a new edit drops what could be redone.
// At most LIMIT steps are kept. Plain value; window thread.
class PageObjectsHistory {
 public:
  static constexpr std::size_t LIMIT = 100;

  // Called with the state before `change` is applied.
  void record(const PageObjectsSnapshot& before, const PageObjectsChange& change);
  // The change that brings back the state before the last edit (`now` goes
  // onto the redo side), or nothing when there is none.
  std::optional<PageObjectsChange> undo(const PageObjectsSnapshot& now);
  std::optional<PageObjectsChange> redo(const PageObjectsSnapshot& now);
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  void clear();

 private:
  std::vector<PageObjectsSnapshot> undo_;
  std::vector<PageObjectsSnapshot> redo_;
};

// --- the wheel -----------------------------------------------------------------------

// Whole notches from wheel deltas. A delta is in eighths of a degree; a
// notch of a common mouse is 120, while a touchpad or a smooth-scrolling
// mouse sends the same notch as many small deltas. The remainder is kept for
// the same overlay and the same direction and dropped otherwise.
class WheelNotches {
 public:
  static constexpr int NOTCH = 120;

  // Adds `delta` over `target`; returns the notches completed by it
  // (negative: towards the user).
  int add(const OverlayTarget& target, int delta);

 private:
  std::optional<OverlayTarget> target_;
  int remainder_ = 0;
};

}  // namespace pdf_stamp::window_model
