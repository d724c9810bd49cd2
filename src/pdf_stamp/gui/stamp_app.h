#pragma once
// The main window object. StampApp fills the root window with the stamp
// settings form (left), the library panels inside it and the page preview
// (right), owns every piece of interactive state for the life of the window,
// and loads input documents (file dialog or drop on the preview).
//
// Thread rule: everything runs on the window thread; only result_queue is
// shared with a job's worker thread. No exception leaves a slot or event
// handler: failures end as a message box or a status-line text.

#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/core/artwork.h"
#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/window_model/anchored_entries.h"
#include "pdf_stamp/jobs/batch_documents.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/gui/dialogs.h"
#include "pdf_stamp/jobs/field_problems.h"
#include "pdf_stamp/window_model/form_value.h"
#include "pdf_stamp/window_model/job_exchange.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/window_model/overlay_cache.h"
#include "pdf_stamp/window_model/page_objects.h"
#include "pdf_stamp/window_model/progress_meter.h"
#include "pdf_stamp/gui/preview_canvas.h"
#include "pdf_stamp/jobs/saved_job_form.h"
#include "pdf_stamp/stores/cleaned_images.h"
#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/job_file.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "pdf_stamp/gui/layers.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace pdf_stamp::window_model {
class BatchRun;
class PreviewWorker;
class ThumbnailCache;
}  // namespace pdf_stamp::window_model

namespace pdf_stamp::gui {

class TextSpinBox;
class StampApp;
class BatchResultsDialog;
class PositionDialog;

class StampApp : public QWidget {
  Q_OBJECT

 public:
  // Builds the window inside `root` (which it titles, sizes and places; its
  // close request comes to _close). Message boxes and file dialogs go through
  // `dialogs` (QtDialogs when null). When the preview's temporary folder
  // cannot be made the window opens without it and a warning box says why,
  // once the event loop runs.
  explicit StampApp(QWidget* root, std::shared_ptr<Dialogs> dialogs = nullptr);
  ~StampApp() override;

  // --- form values and state, in the order the constructor creates them ---
  TextValue input_var{""};
  TextValue image_var{""};
  TextValue company_var{""};
  TextValue stamp_type_var;
  TextValue signature_person_var{""};
  TextValue signature_var{""};
  TextValue output_var{""};
  TextValue password_var{""};
  FlagValue normal_enabled_var{true};
  FlagValue seam_enabled_var{true};
  TextValue normal_pages_var{"last"};
  TextValue seam_pages_var{"all"};
  TextValue size_mode_var{"按页宽比例"};
  TextValue normal_width_var{"19"};
  TextValue seam_width_var{"19"};
  TextValue opacity_var{"100"};
  TextValue margin_var{"0"};
  TextValue rotation_var{"0"};
  TextValue normal_position_var{"右下"};
  TextValue seam_side_var{"右侧"};
  TextValue vertical_position_var{"居中"};
  FlagValue reverse_var{false};
  TextValue signature_pages_var{"last"};
  TextValue signature_width_var{"16"};
  TextValue signature_position_var{"右下"};
  FlagValue flatten_var{true};
  // Seal options, loaded from the saved settings when the form is built.
  TextValue seam_group_var{""};
  FlagValue double_sided_var{false};
  FlagValue multiply_ink_var{false};
  // The digital signature the job ends with (stamp_app_signing.cpp).
  FlagValue digital_signature_var{false};
  TextValue signing_reason_var{""};
  TextValue signing_location_var{""};
  TextValue signing_page_var{"last"};
  FlagValue signing_show_date_var{false};
  TextValue output_page_mode_var;
  TextValue manual_effective_page_var{"1"};
  std::unique_ptr<PositionSettingsStore> position_settings;
  std::optional<std::filesystem::path> last_output_directory;
  NumberValue normal_x_percent_var;
  NumberValue normal_y_percent_var;
  NumberValue seam_y_percent_var;
  std::optional<PositionDefaults> saved_position_defaults;
  TextValue status_var;
  TextValue preview_page_var{"第 0 / 0 页"};
  TextValue preview_hint_var;
  std::unique_ptr<StampLibrary> stamp_library;
  std::unique_ptr<SignatureLibrary> signature_library;
  // Absent while it could not be made; a conversion for the preview tries again.
  std::unique_ptr<TemporaryFolder> preview_temp_dir;
  std::optional<ConversionIdentity> preview_conversion_key;
  std::optional<std::filesystem::path> preview_converted_pdf;
  std::optional<InputIdentity> preview_input_key;
  ResultQueue<JobResult> result_queue;
  bool processing = false;
  int preview_page_index = 0;
  int preview_page_count = 0;
  int preview_effective_page_count = 0;
  int preview_auto_effective_page_count = 0;
  std::optional<InputIdentity> blank_page_analysis_key;
  // The document the preview renders from, kept open while its key holds:
  // the PDF shown (the input, or its conversion) with links resolved, its
  // modification time and size, and the password it was opened with.
  std::shared_ptr<PdfiumDocument> preview_document;
  std::optional<InputIdentity> preview_document_key;
  // The digital signatures of that document, read when it was opened.
  std::vector<SignatureInfo> preview_signatures;
  // The failure of the last background step, with the input identity it
  // was for: shown again, not retried, until the input, its version or the
  // password changes.
  std::optional<std::pair<InputIdentity, std::string>> preview_work_failure;
  // Converts, opens and detects off the window thread (a child of the window).
  PreviewWorker* preview_worker = nullptr;
  // Prepared and resampled seals and signatures, kept between refreshes.
  OverlayImageCache overlay_image_cache;
  bool manual_effective_page_user_set = false;
  // x0, y0 (canvas pixels of the page's top-left corner), scale (pixels per
  // point), page width and height in points.
  std::optional<std::array<double, 5>> preview_transform;
  std::optional<QImage> preview_page_photo;
  std::map<std::string, QImage> preview_overlay_photos;
  QPointer<QTimer> preview_after_id;
  std::optional<std::string> drag_tag;
  std::optional<QPointF> drag_last;
  // The page objects (see page_objects.h), read-only: every change goes
  // through one of the actions below and _apply.
  const PageObjects& page_objects() const { return objects_; }
  std::optional<std::string> selected_overlay_tag() const { return window_model::selected_overlay_tag(objects_); }
  // Ratio positions: x from the left, y from the bottom, each 0..1.
  const std::optional<RatioPosition>& custom_stamp_position() const { return objects_.custom_stamp_position; }
  const std::optional<double>& custom_seam_y_ratio() const { return objects_.custom_seam_y_ratio; }
  const std::optional<RatioPosition>& custom_signature_position() const {
    return objects_.custom_signature_position;
  }
  const std::vector<NormalStampPlacement>& normal_placements() const { return objects_.normal_placements; }
  const std::vector<SignaturePlacement>& signature_placements() const { return objects_.signature_placements; }
  const std::optional<std::size_t>& selected_normal_placement() const {
    return objects_.selected_normal_placement;
  }
  QPointer<QTreeWidget> normal_placement_tree;
  QPointer<QWidget> normal_placement_window;
  QPointer<QWidget> position_adjustment_window;
  TextSpinBox* manual_effective_page_spinbox = nullptr;

  // --- controls other parts of the window address ---
  QPushButton* normal_list_button = nullptr;
  QPushButton* position_button = nullptr;
  QLineEdit* normal_pages_entry = nullptr;
  QLabel* normal_width_label = nullptr;
  TextSpinBox* normal_width_spin = nullptr;
  QLineEdit* seam_pages_entry = nullptr;
  QLabel* seam_width_label = nullptr;
  TextSpinBox* seam_width_spin = nullptr;
  QComboBox* size_mode_combo = nullptr;
  QComboBox* normal_combo = nullptr;
  QComboBox* seam_side_combo = nullptr;
  QComboBox* vertical_combo = nullptr;
  QCheckBox* reverse_check = nullptr;
  QLineEdit* seam_group_entry = nullptr;
  QCheckBox* double_sided_check = nullptr;
  QCheckBox* multiply_ink_check = nullptr;
  QCheckBox* digital_signature_check = nullptr;
  QComboBox* certificate_combo = nullptr;  // item data: a store id, or a USB key's certificate
  QLineEdit* signing_reason_entry = nullptr;
  QLineEdit* signing_location_entry = nullptr;
  QLineEdit* signing_page_entry = nullptr;
  QCheckBox* signing_show_date_check = nullptr;
  QLabel* signature_width_label = nullptr;
  TextSpinBox* signature_width_spin = nullptr;
  QComboBox* signature_position_combo = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* submit_button = nullptr;
  QPushButton* cancel_button = nullptr;
  QComboBox* company_combo = nullptr;
  QComboBox* stamp_type_combo = nullptr;
  QComboBox* signature_person_combo = nullptr;
  QAbstractButton* delete_overlay_button = nullptr;
  QAbstractButton* undo_button = nullptr;
  QAbstractButton* redo_button = nullptr;
  // Beside the progress bar while a job runs: the stage it is in.
  QLabel* progress_label = nullptr;
  // Beside "每组最多页数": what is wrong with the group size, while something is.
  QLabel* seam_group_problem_label = nullptr;
  QComboBox* output_page_mode_combo = nullptr;
  PreviewCanvas* preview_canvas = nullptr;

  // The window's values as one plain record: what the preview's overlays
  // and the job are both computed from.
  JobFormState _job_form_state() const;

  // --- form (building and rules) ---
  void _build_ui();
  void _bind_preview_updates();
  void _update_mode_state();
  void _size_mode_changed();
  void _update_size_labels();
  void _normal_position_changed();
  void _seam_position_changed();
  void _signature_position_changed();
  void _signature_width_changed();
  void _reset_custom_positions();
  void _sync_position_variables();
  void _refresh_normal_placement_tree();
  void _clear_overlay_selection();

  // --- library panels ---
  void _refresh_company_choices(const std::string& selected_company = {});
  void _refresh_signature_choices(const std::string& selected_person = {});
  void _library_selection_changed(bool from_event = false);
  void _signature_selection_changed(bool from_event = false);
  void _import_library_stamp();
  void _import_library_signature();

  // --- input loading ---
  void _choose_input();
  void _load_input_file(const std::filesystem::path& source);
  // `source`'s name with "-stamped.pdf" (once: a file that already ends so
  // gets "-stamped-2.pdf" beside itself) in `output_directory`, or beside
  // `source` without one.
  static std::filesystem::path _default_output_path(
      const std::filesystem::path& source, const std::optional<std::filesystem::path>& output_directory);
  Qt::DropAction _drop_enter();
  Qt::DropAction _drop_leave();
  // Returns the copy action, or Qt::IgnoreAction for a refused drop.
  Qt::DropAction _drop_input_file(const std::vector<std::filesystem::path>& paths);
  void _restore_drop_appearance();
  static std::filesystem::path _validate_dropped_input_paths(
      const std::vector<std::filesystem::path>& paths);
  void _choose_image();
  void _choose_signature();
  void _choose_output();
  // Where the open dialogs start: the folder of the input document, else
  // the last output folder.
  std::optional<std::filesystem::path> _file_dialog_folder() const;
  // What the save dialog proposes: the output path of the form when its
  // folder exists, else the last output folder.
  std::optional<std::filesystem::path> _proposed_output_path() const;
  void _remember_output_directory(const std::filesystem::path& folder);
  // The PDF to preview for `source`: the source itself, or its conversion
  // when that is ready. Otherwise the conversion is started on the preview's
  // worker, the busy state is shown and nothing is returned.
  std::optional<std::filesystem::path> _preview_pdf_source(const std::filesystem::path& source);
  InputIdentity _current_input_key(const std::filesystem::path& source) const;
  std::filesystem::path _prepared_preview_input(const std::filesystem::path& source);

  // --- preview ---
  void _schedule_preview();
  void _refresh_preview();
  void _show_preview_message(const QString& message);
  void _change_preview_page(int delta);
  // Shows page `index` (zero-based, limited to the document's pages).
  void _go_to_preview_page(int index);
  // Action of the toolbar's page box: the typed one-based page number.
  void _preview_page_entered();
  // True while the preview waits for its worker (conversion, opening,
  // detection); the canvas then says which.
  bool preview_busy() const;
  void _update_output_page_controls();
  void _output_page_mode_changed();
  void _manual_effective_page_changed();
  int _cached_auto_effective_page_count(const std::filesystem::path& preview_source,
                                        const std::string& password);
  void _draw_excluded_page_notice();

  // --- overlays and direct manipulation (canvas points in pixels) ---
  void _draw_preview_overlays();
  void _draw_overlay_image(const std::string& tag, const SharedImage& image, double x, double y,
                           double draw_width, double draw_height);
  void _select_overlay(const std::string& tag);
  void _draw_selection_outline();
  void _set_delete_overlay_state(bool enabled);
  void _start_drag(const QPointF& point);
  void _drag_overlay(const QPointF& point);
  void _finish_drag(const QPointF& point);
  // Returns whether the wheel turn was consumed.
  bool _resize_overlay(const QPointF& point, int delta);
  void _delete_selected_overlay();
  void _add_free_stamp_current_page();
  void _add_free_signature_current_page();
  // 撤销 / 重做 (Ctrl+Z, Ctrl+Y): the page objects and the form values they
  // write, as before the last edit or after the last undone one.
  void _undo();
  void _redo();
  bool can_undo() const { return history_.can_undo(); }
  bool can_redo() const { return history_.can_redo(); }
  // The arrow keys over the preview: the selected overlay moves `right_mm`
  // to the right and `up_mm` up, kept on the page and written back as a drag
  // is. Returns whether there was a selected overlay on the page to move.
  bool _nudge_selected_overlay(double right_mm, double up_mm);

  // --- the background run ---
  // The job record for the window's state (see jobs::_build_stamp_options).
  StampOptions _build_stamp_options(bool overwrite) const;
  // Action of submit_button: questions, record, gate, worker, polling.
  void _start();
  // Body of the worker thread: stamps `options` reading `prepared_input`
  // and puts exactly one result on `queue`. Touches nothing else.
  // `progress` carries the cancel request in and the progress out.
  // Placements that follow text (`anchored`) are found in the prepared
  // input first, as the batch command finds them.
  static void _run(StampOptions options, std::filesystem::path prepared_input,
                   ResultQueue<JobResult>& queue,
                   std::shared_ptr<JobProgress> progress = nullptr, AnchoredPlacements anchored = {},
                   std::optional<JobSigning> signing = std::nullopt) noexcept;
  void _poll_result();
  // Action of cancel_button: asks the running job to stop.
  void _cancel_job();
  void _finish_cancelled();
  void _finish_error(const std::string& message);
  // `count` pages got a stamp or signature of the `output_pages` the output
  // has (0: unknown).
  void _finish_success(int count, const std::filesystem::path& output, int output_pages = 0);

  // --- dialogs: placement list, fine-tuning, library managers
  //     (stamp_app_dialogs.cpp) ---
  QPointer<QWidget> company_manager_window;
  QPointer<QWidget> signature_manager_window;
  void _connect_dialog_buttons();
  void _open_normal_placements_dialog();
  // The complete-stamp entry the form describes. Throws StampError.
  NormalStampPlacement _current_normal_placement() const;
  void _add_normal_placement();
  void _update_normal_placement();
  void _delete_normal_placement();
  void _normal_placement_selected();
  // The list window's "按文字加入" and "删除定位项".
  void _add_anchored_entry(const AnchorFields& fields);
  void _delete_anchored_entry(const std::optional<AnchoredEntryRef>& entry);
  void _update_anchored_entry(const std::optional<AnchoredEntryRef>& entry, const AnchorFields& fields);
  // A row of the anchored list chosen: its fields shown in the list window.
  void _anchored_entry_selected(const AnchoredEntryRef& entry);
  // What the anchored entries found on the document shown, once known.
  const FoundAnchors* found_anchors() const { return found_anchors_ ? &found_anchors_->second : nullptr; }
  void _open_position_adjustment_dialog();
  void _position_slider_changed(NumberValue& field, double value);
  void _position_spin_changed();
  // The three fields as a record (the dialog's number boxes as typed while
  // it is open). Throws PositionSettingsError.
  PositionDefaults _current_position_defaults() const;
  // Throws PositionSettingsError; nothing changes then.
  void _apply_position_controls(FineTuned what = FineTuned::StampAndSeam);
  // Shows "自定义位置" in the position lists of the objects that stand at a
  // dragged or fine-tuned centre, and their preset otherwise.
  void _show_custom_position_choices();
  // The fine-tuning fields of an object at its preset: where the preview
  // has drawn it on the page shown.
  void _sync_drawn_positions();
  void _save_position_defaults();
  void _restore_position_presets();
  void _open_company_manager();
  void _open_signature_manager();

  // --- many documents at once (stamp_app_batch.cpp) ---
  // Several files or a folder dropped on the preview: one question naming
  // the count and the output folder (and one about replacing existing
  // outputs), then the batch with the current job off the window thread,
  // its documents in the batch window, and the output folder opened at the
  // end. The preview shows the first document meanwhile. Returns false when
  // the drop is refused (a job runs, nothing to stamp, a form the job
  // cannot use), each with its box.
  bool _offer_batch(const std::vector<std::filesystem::path>& paths);
  QPointer<BatchResultsDialog> batch_window;
  bool batch_running() const { return batch_run_ != nullptr; }

  // --- saved jobs (stamp_app_jobs.cpp) ---
  // "保存方案…": the job's layout into a file chosen in a dialog.
  void _save_job_file();
  // "载入方案…": a job file into the form; a refusal changes nothing.
  void _load_job_file();
  // Puts `job` into the form, the lists and the positions. Throws
  // JobFileError (a seal or signer the libraries lack) before changing anything.
  void _apply_saved_job(const SavedJob& job);

  // --- closing ---
  // Returns whether the window may close (false while a job runs).
  bool _close();

  // The status line's text as shown.
  QString status_text() const;
  QWidget* root() const { return root_; }

 protected:
  friend class PreviewCanvas;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* _path_row(int row, const QString& label, TextValue& value,
                    std::function<void()> command, const QString& button_text,
                    const QString& name);
  QPushButton* _help_button(QWidget* parent, QGridLayout* grid, const QString& topic, int row,
                            int column);
  void _build_stamp_library_panel(int row);
  void _build_signature_library_row(int row);
  void _build_preview_panel();
  // The seal options' rows of the form, from `row` on (stamp_app_seal.cpp).
  void _build_seal_fields(QWidget* params, QGridLayout* grid, int row);
  void _save_seal_options();
  // The digital signature's rows of the form, from `row` on
  // (stamp_app_signing.cpp), and their actions.
  void _build_signing_fields(QWidget* params, QGridLayout* grid, int row);
  // Marks the stamp at `stamp` (page points) as the digital signature's,
  // with the signing date under it when it is shown.
  void _draw_signature_mark(const PreviewTransform& transform, const RectPt& stamp);
  // Lists the certificate store again, choosing `select` (an id) or keeping
  // the current choice.
  void _refresh_certificates(const std::string& select);
  // Chooses the store's certificate `id_or_name` (a saved job's), or says it
  // is missing.
  void _select_certificate(const std::string& id_or_name);
  void _import_certificate();
  void _use_usb_key();
  // Puts the signing fields and the chosen certificate into `state`.
  void _put_signing_choice(JobFormState& state) const;
  // Asks the certificate's password or the USB key's PIN for `signing`;
  // false when the user cancels.
  bool _ask_signing_password(JobSigning& signing);
  // The seal or signature picture to use for `original`: its remembered
  // cleaned copy, else `original`. Problems go to the status line and leave
  // `original` in use.
  std::filesystem::path _cleaned_seal(const std::filesystem::path& original);
  // The clean-up dialog for `picture`, starting from what was chosen for it
  // before (or the last threshold); nullopt when the user cancels.
  std::optional<SealCleanup> _ask_cleanup(const std::filesystem::path& picture);
  // Makes the cleaned copy of `original` that `chosen` asks for and
  // remembers the choice; the picture to use. Problems go to the status line
  // and leave `original` in use.
  std::filesystem::path _apply_cleanup(const std::filesystem::path& original, const SealCleanup& chosen);
  void _build_job_file_buttons(QHBoxLayout* row);
  // The preview's background steps: each starts on the worker (unless the
  // same step is already running), shows the busy state, and when its whole
  // result is back on the window thread refreshes again.
  void _show_preview_busy(const std::string& label);
  void _request_preview_work(const std::string& label, const InputIdentity& input,
                             std::function<std::function<void()>(const std::atomic<bool>&)> task);
  void _after_preview_work();
  // Drops the open document and the work in flight (another input, closing).
  void _release_preview_document();
  // Whether the spots of the anchored entries on the document shown are
  // known (or there are none); otherwise their search starts on the worker.
  // The page stays shown while they are searched, its other overlays drawn;
  // the pages' text is read once per open document (preview_document_text_).
  bool _anchor_spots_ready(const std::filesystem::path& pdf, const std::string& password,
                           const InputIdentity& input, const InputIdentity& document, int effective_page_count);
  // The anchored entries' search for the current state, when it is done and
  // still holds: what found_anchors_ says, else nothing.
  const FoundAnchors* current_found_anchors() const;
  struct AnchorSearchKey {
    InputIdentity document;
    int effective_page_count = 0;
    std::vector<AnchoredStamp> stamps;
    std::vector<AnchoredSignature> signatures;
    bool operator==(const AnchorSearchKey&) const = default;
  };
  std::optional<std::pair<AnchorSearchKey, FoundAnchors>> found_anchors_;
  std::optional<AnchorSearchKey> anchor_search_in_flight_;
  // The text of the open document's pages, read by the anchor searches on
  // the preview's worker only (one task at a time); a new one per document.
  std::shared_ptr<DocumentText> preview_document_text_;
  // The found spots drawn on the page shown, by the n of "anchor_overlay:{n}".
  std::vector<FoundSpotRef> drawn_found_spots_;
  // The input whose load the status line announces once its preview shows.
  std::optional<std::filesystem::path> announce_loaded_;
  // The folder of the document loaded last: the next one from another
  // folder gets its output proposed beside itself.
  std::optional<std::filesystem::path> last_input_folder_;
  // The batch of dropped documents while it runs.
  BatchRun* batch_run_ = nullptr;
  void _batch_finished();
  std::vector<BatchEvent> batch_ends_;
  // Shows `text` in the status line, followed by the current seal's problem
  // while there is one, so that no later message hides it.
  void set_status(const std::string& text);
  // Why the chosen company has no usable seal of the chosen kind ("甲公司
  // 尚未导入公章。"), while that holds; absent when a seal is in use.
  std::optional<std::string> stamp_choice_problem_;
  // Why the signer typed or chosen has no signature ("王芳 尚未导入签字图片。").
  std::optional<std::string> signature_choice_problem_;
  // A name typed into the company or signer box resolves at once, as a
  // choice from the list does, and the status line says what it found; only
  // a choice (the list, Return, leaving the field) is remembered for the
  // next start and ends the overlay selection.
  void _company_typed();
  void _signer_typed();
  // What the company box and the kind say: the library's seal (or none, with
  // its reason), told in the status line; the same for the signer box.
  void _resolve_stamp_choice();
  void _resolve_signer_choice();
  // The group size's problem (see seam_group_check.h) and showing it beside
  // its field; the preview then draws all but the seam strips.
  std::optional<std::string> _seam_group_problem();
  void _show_seam_group_problem();
  // The seal and signature pictures of the form, and what seal is in use.
  static constexpr int THUMBNAIL_PX = 36;
  ThumbnailCache* thumbnails_ = nullptr;
  QLabel* current_stamp_picture_ = nullptr;
  QLabel* current_stamp_label_ = nullptr;
  QLabel* signature_picture_ = nullptr;
  void _show_library_pictures();
  // The pictures in the open library managers, from the thumbnail cache.
  void _show_manager_pictures();
  // Frames the number fields whose text is no valid value (see
  // field_problems.h) and returns the first one's message.
  std::optional<std::string> _show_field_problems();
  QWidget* _field_widget(FormField field) const;
  // Remembers the seal or signer in use in the settings file; a failure
  // goes to the status line.
  void _remember_stamp_choice();
  void _remember_signer_choice();

  // Runs `action`; a failure of any kind ends in the status line as
  // "处理失败：{exc}" instead of leaving the event handler.
  void guarded(const std::function<void()>& action);

  // The page objects' one writer. Stores the record and the form values the
  // change names, then runs every follow-up, always in this order: the
  // fine-tuning percentages, the placement list, the delete button and the
  // selection outline, the fields the two check boxes enable, one preview
  // refresh (every action asks for it; see PageObjectsChange), the status
  // line. The form values' own observers ask for no refresh meanwhile, so an
  // action asks for exactly one.
  void _apply(const PageObjectsChange& change);
  // Applies the change or shows the refusal in its box; neither: nothing.
  void _apply(const PageObjectsOutcome& outcome);
  // What the actions read of the form and the preview.
  PageContext _page_context() const;
  // Draws the outline around the selected overlay if it is on the canvas.
  void _outline_selected_overlay();
  void _enable_mode_fields();

  QWidget* root_;
  std::shared_ptr<Dialogs> dialogs_;
  QGridLayout* grid_ = nullptr;
  QLabel* preview_page_label_ = nullptr;
  QLabel* preview_hint_label_ = nullptr;
  QLineEdit* preview_page_entry_ = nullptr;
  // What preview_page_photo shows: document, page index, device pixels per point.
  struct RenderedPageKey {
    InputIdentity document;
    int page_index = 0;
    double scale = 0.0;
    bool operator==(const RenderedPageKey&) const = default;
  };
  std::optional<RenderedPageKey> rendered_page_key_;
  QProgressBar* preview_busy_bar_ = nullptr;
  // The step the worker runs now (its label and input), so that a refresh
  // during it does not start it again.
  std::optional<std::pair<std::string, InputIdentity>> preview_work_in_flight_;
  bool closing_ = false;

  // Keeps the cleaned seal copies from being tidied away while this window is open.
  std::unique_ptr<CleanedImagesInUse> cleaned_images_in_use_;

  // The page objects; only _apply writes them.
  PageObjects objects_;
  PageObjectsHistory history_;
  PageObjectsSnapshot _page_snapshot() const;
  void _show_history_state();
  bool applying_ = false;
  WheelNotches wheel_notches_;

  // The background run.
  void _start_progress_animation();
  void _stop_progress_animation();
  void _join_worker();
  std::thread worker_;
  QTimer* progress_timer_ = nullptr;
  std::shared_ptr<JobProgress> job_progress_;
  std::optional<JobProgressMeter> progress_meter_;
  // The user asked to close while the job ran.
  bool close_after_job_ = false;
  void _close_after_job(bool succeeded);

 public:
  // Asks the running job to stop because the program is told to end (a
  // second Ctrl+C); the window closes once the job has cleaned up.
  void _cancel_job_and_close();

 private:
  void _show_job_progress();
};

// E of the preview for an output page mode (a label of OUTPUT_PAGE_MODES),
// the page count N, the detected count and the text of the manual box.
// Throws StampError.
int _resolve_output_page_count(std::string_view mode, int page_count, int auto_page_count,
                               std::string_view manual_value);

// The fine-tuning percentages (Y from the top, one decimal) of where the
// complete stamp and the seam strips stand now: their custom positions, else
// the presets chosen in the form.
PositionDefaults position_percentages_of(const StampApp& app);

}  // namespace pdf_stamp::gui
