#include "pdf_stamp/gui/stamp_app.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QFocusEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

#include "pdf_stamp/common/memory_release.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/window_model/preview_worker.h"
#include "pdf_stamp/window_model/seam_group_check.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/window_model/thumbnails.h"
#include "pdf_stamp/gui/window_geometry.h"
#include "pdf_stamp/window_model/native_paths.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/stores/library_choice.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;
using store_files::path_from_utf8;
using store_files::path_to_utf8;

namespace {

// Style sheet for the quieter text of hints and of the job stage label beside the progress bar.
const char* const HINT_COLOUR_STYLE = "color: #555555;";
// Canvas colours at rest; _restore_drop_appearance puts these back after a drag ends or a drop is
// handled.
const char* const CANVAS_BACKGROUND = "#d7d7d7";
const char* const CANVAS_BORDER = "#aaaaaa";
// Canvas colours while a file is dragged over it, set by _drop_enter.
const char* const DROP_BACKGROUND = "#eaf4ff";
const char* const DROP_BORDER = "#2878c8";
// The hint under the preview switches between these two in _restore_drop_appearance, depending on
// whether input_var names an existing regular file.
const char* const HINT_NO_INPUT = "可将 PDF、Word 或图片直接拖到预览区，也可点击左侧“选择文件”。";
const char* const HINT_WITH_INPUT = "点击章或签字可选中；拖动定位、滚轮缩放，删除键可移除。";
// Shown on the empty canvas when the preview panel is built.
const char* const MESSAGE_NO_INPUT = "将 PDF、Word 或图片拖到这里\n也可点击左侧“选择文件”";
// Folder prefix for converted previews, used both at start-up and when _preview_pdf_source tries
// again to create the folder.
const char* const PREVIEW_TEMP_PREFIX = "orvane-preview-";

// Shared by the constructor and _preview_pdf_source, so both report a failed preview folder with
// the same wording and the system's own error text.
std::string preview_folder_failure(const fs::filesystem_error& error) {
  return "无法创建预览临时文件夹：" + describe_system_error(error);
}

// Builds the QString from an explicit length, so a string_view that is not NUL-terminated or holds
// an embedded NUL is read correctly.
QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Form values are passed through this before being tested for emptiness or looked up, so
// surrounding spaces never count as a company, signer or path.
std::string trimmed(const std::string& text) { return text::trim(std::string_view(text)); }

// Width of `characters` average characters of `widget`'s font, in pixels.
int char_width(const QWidget* widget, int characters) {
  // Adds 12 pixels to the characters' width; e.g. an average width of 7 px and 14 characters gives
  // 7 × 14 + 12 = 110 px.
  return QFontMetrics(widget->font()).averageCharWidth() * characters + 12;
}

// A label in the hint style; the caller places it and gives it an object name.
QLabel* hint_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(HINT_COLOUR_STYLE);
  return label;
}

// Not editable, so the user can pick only the entries the caller adds.
QComboBox* read_only_combo(const QString& name, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(false);
  return combo;
}

// Collects the first member of each entry, so it fits any table of pairs such as SIZE_MODES; the
// list keeps the table's order.
template <typename Table>
QStringList labels_of(const Table& table) {
  QStringList labels;
  for (const auto& entry : table) labels << q(entry.first);
  return labels;
}

// First 16 hexadecimal digits of the SHA-256 of `text`.
std::string short_digest(const std::string& text) {
  // EVP_MAX_MD_SIZE bytes hold any digest; SHA-256 fills 32 of them and `length` reports how many.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // One-shot SHA-256 over the bytes of `text`, using the default engine (the final nullptr).
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // Only the first 8 bytes are written, as two hexadecimal digits each, which gives the 16
  // characters; e.g. a byte 0xa3 becomes "a" then "3".
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

// Rounds to tenths in the current rounding mode (to nearest by default): 84.96 becomes 849.6, then
// 850, then 85.0; 12.34 becomes 12.3.
double round_one_decimal(double value) { return std::nearbyint(value * 10.0) / 10.0; }

// A toolbar of two groups: left-aligned and right-aligned on one line when
// both fit, else the right group on a second line, still right-aligned.
class ToolbarRow : public QWidget {
 public:
  // Both group widgets are children of the row; callers fill them with their own layouts through
  // left() and right().
  explicit ToolbarRow(QWidget* parent)
      : QWidget(parent), left_(new QWidget(this)), right_(new QWidget(this)), grid_(new QGridLayout(this)) {
    // No outer margins, so the row lines up with the rest of the panel; 4 px separate the lines
    // when the right group wraps.
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(4);
    // Starts on one line; the first resize decides the real placement.
    place(true);
  }
  QWidget* left() const { return left_; }
  QWidget* right() const { return right_; }

 protected:
  // Rebuilds the grid only when the one-line test changes, so ordinary resizes leave the layout
  // alone.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The row needs both preferred widths plus the gap; e.g. 420 + 6 + 260 = 686 px, so at 680 px
    // wide the right group moves to a second line.
    const int needed = left_->sizeHint().width() + grid_->horizontalSpacing() + right_->sizeHint().width();
    const bool one_line = width() >= needed;
    if (one_line != one_line_) place(one_line);
  }
  // Lets the row shrink to the wider of the two groups, since in two-line mode each group has a
  // line to itself; the height is the current layout's.
  QSize minimumSizeHint() const override {
    return {std::max(left_->minimumSizeHint().width(), right_->minimumSizeHint().width()),
            QWidget::minimumSizeHint().height()};
  }

 private:
  // Both groups are removed before being added again, so each occupies exactly one grid cell
  // whichever placement it had before.
  void place(bool one_line) {
    one_line_ = one_line;
    grid_->removeWidget(left_);
    grid_->removeWidget(right_);
    grid_->addWidget(left_, 0, 0, Qt::AlignLeft);
    // On one line the right group takes column 1; on two lines it spans both columns of row 1,
    // right-aligned.
    if (one_line)
      grid_->addWidget(right_, 0, 1, Qt::AlignRight);
    else
      grid_->addWidget(right_, 1, 0, 1, 2, Qt::AlignRight);
    // Column 0 takes the spare width in both placements, which pushes the right group to the far
    // edge.
    grid_->setColumnStretch(0, 1);
  }

  // Owned by the row through Qt parenting.
  QWidget* left_;
  QWidget* right_;
  QGridLayout* grid_;
  // Mirrors the placement last made by place(); true at first because the constructor places both
  // groups on one line.
  bool one_line_ = true;
};

}  // namespace

// The canvas lives in preview_canvas.cpp.

// ---------------------------------------------------------------- window

StampApp::StampApp(QWidget* root, std::shared_ptr<Dialogs> dialogs)
    : QWidget(root),
      stamp_type_var(std::string(DEFAULT_STAMP_TYPE)),
      output_page_mode_var(std::string(OUTPUT_PAGE_MODE_AUTO)),
      root_(root),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
  // 1. Frame and title.
  setObjectName("stamp_app");
  root_->setWindowTitle("Orvane·PDF 本地盖章助手");

  // 2. Size and place in the work area.
  const ScreenRect area = _usable_work_area(root_);
  // The window is sized and placed inside the usable work area of the root's screen.
  const ScreenRect geometry = _window_geometry(area.width, area.height, area.left, area.top);
  root_->resize(geometry.width, geometry.height);
  root_->move(geometry.left, geometry.top);
  // A minimum of 1080 × 640, but never more than the chosen size; e.g. a 1000 px wide geometry
  // gives a minimum width of 1000.
  root_->setMinimumSize(std::min(1080, geometry.width), std::min(640, geometry.height));

  // 3. The form values are members, created in declaration order.

  // 4. Saved positions and the last output folder.
  std::optional<std::string> settings_message;
  // Must exist before the loads below and before any later save; every remembered choice and the
  // last output folder go through it.
  position_settings = std::make_unique<PositionSettingsStore>();
  LibraryChoice library_choice;
  // A settings file that cannot be read drops all three saved values together, and its message
  // becomes the first status line instead of the usual prompt.
  try {
    saved_position_defaults = position_settings->load();
    last_output_directory = position_settings->load_last_output_directory();
    library_choice = load_library_choice(*position_settings);
  } catch (const PositionSettingsError& error) {
    saved_position_defaults.reset();
    last_output_directory.reset();
    library_choice = {};
    settings_message = error.what();
  }
  // The seal kind in use last time; an unknown text keeps the default.
  if (library_choice.stamp_type &&
      std::find(STAMP_TYPES.begin(), STAMP_TYPES.end(), *library_choice.stamp_type) != STAMP_TYPES.end())
    stamp_type_var.set(*library_choice.stamp_type);

  // 5. Percentages, status line, preview texts.
  if (saved_position_defaults) {
    // Saved percentages are used as they were stored.
    normal_x_percent_var.set(saved_position_defaults->normal_x_percent);
    normal_y_percent_var.set(saved_position_defaults->normal_y_percent);
    seam_y_percent_var.set(saved_position_defaults->seam_y_percent);
  } else {
    // Without saved positions: 85 % across, 85 % down for the full seal, and 50 % for the seam
    // seal.
    normal_x_percent_var.set(85.0);
    normal_y_percent_var.set(85.0);
    seam_y_percent_var.set(50.0);
  }
  // settings_message is set only by a failed load above.
  status_var.set(settings_message.value_or("请选择输入文件和印章。"));
  // No input is loaded yet, so the hint tells how to load one.
  preview_hint_var.set(HINT_NO_INPUT);

  // 6. Libraries, the preview folder, the remaining state.
  stamp_library = std::make_unique<StampLibrary>();
  // Both libraries must exist before _build_ui and before the refresh calls below, which list
  // their companies and people.
  signature_library = std::make_unique<SignatureLibrary>();
  // Cleaned seal copies stay while any window may still name one; the
  // first window of a session tidies what no index entry names.
  try {
    // The in-use names are kept for the window's lifetime; only the first notice is shown, and a
    // later library status may overwrite it.
    CleanedImagesOpened opened = CleanedImageStore().open_for_window();
    cleaned_images_in_use_ = std::make_unique<CleanedImagesInUse>(std::move(opened.in_use));
    if (!opened.notices.empty()) status_var.set(opened.notices.front());
  } catch (const CleanedImageError& error) {
    // A store that cannot be opened leaves cleaned_images_in_use_ unset and is reported on the
    // status line; the window still starts.
    status_var.set(error.what());
  }
  // Only Word and image inputs need the preview folder: without one the
  // window still serves PDFs, and a later conversion tries again.
  std::optional<std::string> preview_folder_problem;
  try {
    preview_temp_dir = std::make_unique<TemporaryFolder>(PREVIEW_TEMP_PREFIX);
  } catch (const fs::filesystem_error& error) {
    // The warning is shown later, from the event loop (see the end of the constructor), rather
    // than during construction.
    preview_folder_problem = preview_folder_failure(error);
  }
  // Owned through Qt parenting; the destructor and _close both shut it down explicitly before the
  // preview folder can go.
  preview_worker = new PreviewWorker(this);
  preview_worker->setObjectName("preview_worker");
  // Each delivered piece of preview work is taken up by _after_preview_work on this object, inside
  // guarded so a failure becomes a status line.
  connect(preview_worker, &PreviewWorker::delivered, this,
          [this] { guarded([this] { _after_preview_work(); }); });
  // The starting overlays come from the saved positions, which is why
  // _show_custom_position_choices below treats them as custom.
  objects_ = initial_page_objects(saved_position_defaults);

  // 7. Build and fill.
  thumbnails_ = new ThumbnailCache(this, THUMBNAIL_PX);
  connect(thumbnails_, &ThumbnailCache::ready, this, [this] {
    _show_library_pictures();
    _show_manager_pictures();
  });
  // Every control the observers and refresh calls below touch is created here, so the build must
  // come first.
  _build_ui();
  // Any change to the seal path, company, seal kind or signature path redraws the small pictures
  // and the current-seal text.
  for (TextValue* value : {&image_var, &company_var, &stamp_type_var, &signature_var})
    value->add_observer([this] { _show_library_pictures(); });
  // The company and signer in use last time, when the libraries still hold them.
  _refresh_company_choices(library_choice.company.value_or(""));
  _refresh_signature_choices(library_choice.signer.value_or(""));
  // The preview observers are attached only now, so the values set while restoring choices queue
  // no refresh; the single _schedule_preview at the end covers them.
  _bind_preview_updates();
  // These bring enabled states, unit labels and the output page controls in line with the starting
  // values before the first preview is requested.
  _update_mode_state();
  _update_size_labels();
  _update_output_page_controls();
  _show_custom_position_choices();  // saved defaults start as custom positions
  _schedule_preview();

  // 8. The close request of the root window comes to _close.
  root_->installEventFilter(this);

  // Started from a desktop launcher nothing else would show why.
  if (preview_folder_problem) {
    // A zero-length timer runs the warning from the event loop once construction is done; the
    // problem text is captured by value because the local goes out of scope.
    QTimer::singleShot(0, this, [this, problem = *preview_folder_problem] {
      dialogs_->warning(root_, "无法创建临时文件夹",
                        QString::fromStdString(problem + "\n\nPDF 文件仍可预览和盖章；Word 文档和图片要等临时文件夹可用后才能预览。"));
    });
  }
}

// Teardown order keeps background work away from freed state: the job worker, then the preview
// worker, the event filter, the timer and finally the child controls.
StampApp::~StampApp() {
  // With closing_ set, eventFilter lets a Close event through without asking _close.
  closing_ = true;  // also when destroyed without being closed
  // A running job finishes first: it writes result_queue, and its output is
  // put in place whole or not at all.
  _join_worker();
  // The preview's worker may be converting into the preview folder.
  preview_worker->shut_down();
  // root_ is this widget's parent and so still alive here; removing the filter stops it from
  // sending events to an object being destroyed.
  root_->removeEventFilter(this);
  // A pending preview timer must not fire into a half-destroyed window.
  if (preview_after_id) preview_after_id->stop();
  // The controls go first: their signals write the form values.
  const auto children = findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly);
  // C++ destroys the members before QWidget's destructor deletes the children, so deleting the
  // children here lets their last signals write form values that still exist.
  for (QObject* child : children) delete child;
}

// Handles the root window's close request, focus leaving the two editable lists, arrow keys on the
// canvas and edits in the effective-page box; every event is then passed on unless it was
// consumed.
bool StampApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root_ && event->type() == QEvent::Close) {
    // During destruction, or after _close has agreed, the event goes through unchanged.
    if (closing_) return false;
    bool may_close = false;
    // An exception inside _close leaves may_close false, so the window stays open.
    guarded([&] { may_close = _close(); });
    if (!may_close) {
      // Ignoring the event and returning true both keep the root window open.
      event->ignore();
      return true;
    }
    return false;
  }
  // Popup focus changes are left out: opening a combo's own drop-down moves the focus to the popup
  // without the user leaving the field.
  if (event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    // Leaving the editable lists is a choice of what they show.
    if (company_combo != nullptr && watched == company_combo->lineEdit())
      guarded([this] { _library_selection_changed(true); });
    else if (signature_person_combo != nullptr && watched == signature_person_combo->lineEdit())
      guarded([this] { _signature_selection_changed(true); });
  }
  if (watched == preview_canvas && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // 1 mm a press, 5 mm with Shift, as a drag moves it.
    const double step = key->modifiers() & Qt::ShiftModifier ? 5.0 : 1.0;
    double right = 0.0;
    double up = 0.0;
    switch (key->key()) {
      case Qt::Key_Left:
        right = -step;
        break;
      case Qt::Key_Right:
        right = step;
        break;
      case Qt::Key_Up:
        // Up and Down give a positive and a negative vertical step.
        up = step;
        break;
      case Qt::Key_Down:
        up = -step;
        break;
      default:
        break;
    }
    // Other keys, and arrows when nothing is selected to move, fall through so the canvas still
    // receives them.
    if (right != 0.0 || up != 0.0) {
      bool moved = false;
      guarded([&] { moved = _nudge_selected_overlay(right, up); });
      // A consumed arrow press is not passed on to the canvas.
      if (moved) return true;
    }
  }
  // Typing and leaving the box both count as a new effective last page; the spin arrows arrive
  // through the stepped signal instead. The event itself is not consumed.
  if (watched == manual_effective_page_spinbox &&
      (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut)) {
    guarded([this] { _manual_effective_page_changed(); });
  }
  // Events not consumed above go to the base filter, and from there to their target as usual.
  return QWidget::eventFilter(watched, event);
}

// A pending seal problem stays visible: any other status text is followed by it after a full-width
// space, and a text equal to the problem is shown only once.
void StampApp::set_status(const std::string& text) {
  if (stamp_choice_problem_ && text != *stamp_choice_problem_)
    status_var.set(text + "　" + *stamp_choice_problem_);
  else
    status_var.set(text);
  _show_library_pictures();  // the seal row names the problem too
}

void StampApp::_show_library_pictures() {
  // Nothing to draw before the library panel exists.
  if (current_stamp_label_ == nullptr) return;
  const auto show = [this](QLabel* label, const std::string& path_text, int width) {
    const std::string path = trimmed(path_text);
    std::optional<QImage> picture;
    // An empty path asks the cache nothing; a missing or null picture clears the label.
    if (!path.empty()) picture = thumbnails_->get(path_from_utf8(path));
    // Scaled to fit within `width` × THUMBNAIL_PX, keeping the aspect ratio; the signature's box
    // is twice the seal's width.
    label->setPixmap(picture && !picture->isNull()
                         ? QPixmap::fromImage(picture->scaled(width, THUMBNAIL_PX, Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation))
                         : QPixmap());
    label->setToolTip(to_qstring(path));
  };
  show(current_stamp_picture_, image_var.get(), THUMBNAIL_PX);
  show(signature_picture_, signature_var.get(), 2 * THUMBNAIL_PX);
  const std::string image = trimmed(image_var.get());
  const std::string company = trimmed(company_var.get());
  QString text;
  // The text is, in order: the seal problem (or 未选择印章) when no seal is set, the file name for a
  // temporary image with no company, otherwise the company and seal kind.
  if (image.empty())
    text = stamp_choice_problem_ ? to_qstring(*stamp_choice_problem_) : QString("未选择印章");
  else if (company.empty())
    text = "临时图片：" + display_path(path_from_utf8(image).filename());
  else
    text = to_qstring(company + " · " + stamp_type_var.get());
  current_stamp_label_->setText(text);
  current_stamp_label_->setToolTip(to_qstring(image));
}

// Saves the company and seal kind for the next start; nothing is saved without a company, as with
// a temporary seal image.
void StampApp::_remember_stamp_choice() {
  const std::string company = trimmed(company_var.get());
  if (company.empty()) return;
  try {
    save_stamp_choice(*position_settings, company, stamp_type_var.get());
  } catch (const PositionSettingsError& error) {
    set_status(error.what());
  }
}

// Saves the signer for the next start; an empty name and the TEMPORARY_SIGNER marker are never
// saved.
void StampApp::_remember_signer_choice() {
  const std::string person = trimmed(signature_person_var.get());
  if (person.empty() || person == TEMPORARY_SIGNER) return;
  try {
    save_signer_choice(*position_settings, person);
  } catch (const PositionSettingsError& error) {
    set_status(error.what());
  }
}

QString StampApp::status_text() const { return q(status_var.get()); }

// Control handlers and observers run through here: any exception becomes a 处理失败 status line
// instead of leaving the Qt slot.
void StampApp::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    set_status(std::string("处理失败：") + error.what());
  } catch (...) {
    set_status("处理失败：未知错误。");
  }
}

// ---------------------------------------------------------------- form

QLabel* StampApp::_path_row(int row, const QString& label, TextValue& value,
                            std::function<void()> command, const QString& button_text,
                            const QString& name) {
  // Builds a label, entry and button in columns 0 to 2 of the main grid; the entry is bound to
  // `value`, the button runs `command` inside guarded, and the label is returned.
  auto* text = new QLabel(label, this);
  grid_->addWidget(text, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* entry = new QLineEdit(this);
  entry->setObjectName(name + "_entry");
  bind(value, entry);
  grid_->addWidget(entry, row, 1);
  auto* button = new QPushButton(button_text, this);
  button->setObjectName(name + "_button");
  connect(button, &QPushButton::clicked, this, [this, command] { guarded(command); });
  grid_->addWidget(button, row, 2, Qt::AlignRight);
  return text;
}

// A "?" button that opens the param_help text for `topic`; a topic with no help opens an empty
// message.
QPushButton* StampApp::_help_button(QWidget* parent, QGridLayout* grid, const QString& topic, int row,
                                    int column) {
  auto* button = new QPushButton("?", parent);
  button->setObjectName("help_" + topic);
  // Two average characters plus 4 pixels, so the button stays narrow next to its field.
  button->setFixedWidth(char_width(button, 2) + 4);
  grid->addWidget(button, row, column);
  connect(button, &QPushButton::clicked, this, [this, topic] {
    dialogs_->information(root_, topic + " - 帮助", q(param_help(to_utf8(topic)).value_or("")));
  });
  return button;
}

// The form fills columns 0 to 2 of the main grid and the preview panel column 3 across rows 0 to
// 9; row 8 takes spare height, and column 3 takes twice as much spare width as column 1.
void StampApp::_build_ui() {
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(6, 6, 6, 6);
  grid_->setColumnStretch(1, 1);
  grid_->setColumnStretch(3, 2);
  grid_->setRowStretch(8, 1);

  _path_row(0, "输入文件", input_var, [this] { _choose_input(); }, "选择文件", "input");
  _build_stamp_library_panel(1);
  _build_signature_library_row(2);
  _path_row(3, "输出 PDF", output_var, [this] { _choose_output(); }, "选择位置", "output");

  // The password row has no button; its entry hides what is typed.
  grid_->addWidget(new QLabel("PDF 密码（可选）", this), 4, 0);
  auto* password = new QLineEdit(this);
  password->setObjectName("password_entry");
  password->setEchoMode(QLineEdit::Password);
  bind(password_var, password);
  grid_->addWidget(password, 4, 1);

  // 盖章方式
  auto* mode_group = new QGroupBox("盖章方式", this);
  mode_group->setObjectName("mode_group");
  auto* mode_layout = new QHBoxLayout(mode_group);
  mode_layout->setContentsMargins(8, 3, 8, 3);
  auto* normal_check = new QCheckBox("完整章（默认末页）", mode_group);
  normal_check->setObjectName("normal_enabled_check");
  bind(normal_enabled_var, normal_check);
  // Only a user click triggers it; the enabled fields and the preview then follow the checkbox.
  connect(normal_check, &QCheckBox::clicked, this, [this] { guarded([this] { _update_mode_state(); }); });
  auto* seam_check = new QCheckBox("骑缝章（默认全部页）", mode_group);
  seam_check->setObjectName("seam_enabled_check");
  bind(seam_enabled_var, seam_check);
  connect(seam_check, &QCheckBox::clicked, this, [this] { guarded([this] { _update_mode_state(); }); });
  normal_list_button = new QPushButton("完整章清单 (0)", mode_group);
  normal_list_button->setObjectName("normal_list_button");
  // The caption notes when saved position defaults were loaded at start-up.
  position_button = new QPushButton(
      saved_position_defaults ? "位置滑动/精调（已保存）" : "位置滑动/精调", mode_group);
  position_button->setObjectName("position_button");
  mode_layout->addWidget(normal_check);
  mode_layout->addWidget(seam_check);
  mode_layout->addWidget(normal_list_button);
  mode_layout->addWidget(position_button);
  {
    // The "?" sits in the same line; a one-cell grid keeps _help_button's shape.
    auto* holder = new QWidget(mode_group);
    auto* holder_grid = new QGridLayout(holder);
    holder_grid->setContentsMargins(0, 0, 0, 0);
    _help_button(holder, holder_grid, "位置精调", 0, 0);
    mode_layout->addWidget(holder);
  }
  mode_layout->addStretch(1);
  grid_->addWidget(mode_group, 5, 0, 1, 3);

  // 参数
  auto* params = new QGroupBox("参数", this);
  params->setObjectName("params_group");
  // Six columns: label, field and help for the left half, then the same for the right; columns 1
  // and 4 share the spare width.
  auto* pgrid = new QGridLayout(params);
  pgrid->setContentsMargins(8, 3, 8, 3);
  pgrid->setColumnStretch(1, 1);
  pgrid->setColumnStretch(4, 1);
  const auto left_width = [this](QWidget* w) { w->setMinimumWidth(char_width(w, 14)); };
  const auto right_width = [this](QWidget* w) { w->setMinimumWidth(char_width(w, 12)); };
  // Small factories for the three kinds of field, each given its object name and bound to its form
  // value.
  const auto entry = [&](TextValue& value, const QString& name) {
    auto* edit = new QLineEdit(params);
    edit->setObjectName(name);
    bind(value, edit);
    return edit;
  };
  const auto spin = [&](TextValue& value, const QString& name) {
    auto* box = new TextSpinBox(params);
    box->setObjectName(name);
    // Width fields accept 1 to 1000.
    box->set_range(1, 1000);
    bind(value, box);
    return box;
  };
  const auto combo = [&](TextValue& value, const QString& name, const QStringList& labels) {
    auto* box = read_only_combo(name, params);
    box->addItems(labels);
    bind(value, box);
    return box;
  };

  // Row 0
  pgrid->addWidget(new QLabel("完整章页码", params), 0, 0);
  normal_pages_entry = entry(normal_pages_var, "normal_pages_entry");
  left_width(normal_pages_entry);
  pgrid->addWidget(normal_pages_entry, 0, 1);
  _help_button(params, pgrid, "完整章页码", 0, 2);
  normal_width_label = new QLabel("完整章宽度 (%)", params);
  normal_width_label->setObjectName("normal_width_label");
  pgrid->addWidget(normal_width_label, 0, 3);
  normal_width_spin = spin(normal_width_var, "normal_width_spin");
  right_width(normal_width_spin);
  pgrid->addWidget(normal_width_spin, 0, 4);
  _help_button(params, pgrid, "完整章宽度", 0, 5);
  // Row 1
  pgrid->addWidget(new QLabel("骑缝章页码", params), 1, 0);
  seam_pages_entry = entry(seam_pages_var, "seam_pages_entry");
  left_width(seam_pages_entry);
  pgrid->addWidget(seam_pages_entry, 1, 1);
  _help_button(params, pgrid, "骑缝章页码", 1, 2);
  seam_width_label = new QLabel("骑缝章总宽度 (%)", params);
  seam_width_label->setObjectName("seam_width_label");
  pgrid->addWidget(seam_width_label, 1, 3);
  seam_width_spin = spin(seam_width_var, "seam_width_spin");
  right_width(seam_width_spin);
  pgrid->addWidget(seam_width_spin, 1, 4);
  _help_button(params, pgrid, "骑缝章宽度", 1, 5);
  // Row 2
  pgrid->addWidget(new QLabel("尺寸基准", params), 2, 0);
  size_mode_combo = combo(size_mode_var, "size_mode_combo", labels_of(SIZE_MODES));
  left_width(size_mode_combo);
  pgrid->addWidget(size_mode_combo, 2, 1);
  _help_button(params, pgrid, "尺寸基准", 2, 2);
  pgrid->addWidget(new QLabel("透明度 (%)", params), 2, 3);
  auto* opacity = entry(opacity_var, "opacity_entry");
  right_width(opacity);
  pgrid->addWidget(opacity, 2, 4);
  _help_button(params, pgrid, "透明度", 2, 5);
  // Row 3
  pgrid->addWidget(new QLabel("顺时针旋转 (°)", params), 3, 0);
  auto* rotation = entry(rotation_var, "rotation_entry");
  left_width(rotation);
  pgrid->addWidget(rotation, 3, 1);
  _help_button(params, pgrid, "旋转角度", 3, 2);
  pgrid->addWidget(new QLabel("距页边 (mm)", params), 3, 3);
  auto* margin = entry(margin_var, "margin_entry");
  right_width(margin);
  pgrid->addWidget(margin, 3, 4);
  _help_button(params, pgrid, "距页边", 3, 5);
  // Row 4
  pgrid->addWidget(new QLabel("完整章位置", params), 4, 0);
  normal_combo = combo(normal_position_var, "normal_combo", labels_of(NORMAL_POSITIONS));
  left_width(normal_combo);
  pgrid->addWidget(normal_combo, 4, 1);
  _help_button(params, pgrid, "完整章位置", 4, 2);
  pgrid->addWidget(new QLabel("骑缝章侧边", params), 4, 3);
  seam_side_combo = combo(seam_side_var, "seam_side_combo", labels_of(SEAM_SIDES));
  right_width(seam_side_combo);
  pgrid->addWidget(seam_side_combo, 4, 4);
  _help_button(params, pgrid, "骑缝章侧边", 4, 5);
  // Row 5
  pgrid->addWidget(new QLabel("骑缝章纵向位置", params), 5, 0);
  vertical_combo = combo(vertical_position_var, "vertical_combo", labels_of(VERTICAL_POSITIONS));
  left_width(vertical_combo);
  pgrid->addWidget(vertical_combo, 5, 1);
  _help_button(params, pgrid, "骑缝章纵向位置", 5, 2);
  reverse_check = new QCheckBox("反转骑缝章切片顺序", params);
  reverse_check->setObjectName("reverse_check");
  bind(reverse_var, reverse_check);
  pgrid->addWidget(reverse_check, 5, 3, 1, 2);
  _help_button(params, pgrid, "反转切片", 5, 5);
  // Row 6
  auto* signature_hint = hint_label("签字：选择签字人后使用预览上方“本页签字”", params);
  signature_hint->setObjectName("signature_hint");
  pgrid->addWidget(signature_hint, 6, 0, 1, 3);
  signature_width_label = new QLabel("签字宽度 (%)", params);
  signature_width_label->setObjectName("signature_width_label");
  pgrid->addWidget(signature_width_label, 6, 3);
  signature_width_spin = spin(signature_width_var, "signature_width_spin");
  right_width(signature_width_spin);
  pgrid->addWidget(signature_width_spin, 6, 4);
  _help_button(params, pgrid, "签字宽度", 6, 5);
  // Row 7
  pgrid->addWidget(new QLabel("签字位置", params), 7, 0);
  signature_position_combo =
      combo(signature_position_var, "signature_position_combo", labels_of(NORMAL_POSITIONS));
  left_width(signature_position_combo);
  pgrid->addWidget(signature_position_combo, 7, 1);
  _help_button(params, pgrid, "签字位置", 7, 2);
  auto* flatten = new QCheckBox("防复制输出（整页融合，文字将不可选中）", params);
  flatten->setObjectName("flatten_check");
  bind(flatten_var, flatten);
  pgrid->addWidget(flatten, 7, 3, 1, 2);
  _help_button(params, pgrid, "防复制输出", 7, 5);
  // Rows 8 and 9
  _build_seal_fields(params, pgrid, 8);
  _help_button(params, pgrid, "每组最多页数", 8, 2);
  _help_button(params, pgrid, "双面打印", 8, 5);
  _help_button(params, pgrid, "印泥效果", 9, 5);
  // Starts hidden; when shown it is red, wraps, and spans columns 0 to 2 of row 9.
  seam_group_problem_label = new QLabel(params);
  seam_group_problem_label->setObjectName("seam_group_problem_label");
  seam_group_problem_label->setStyleSheet("color: #d9363e;");
  seam_group_problem_label->setWordWrap(true);
  seam_group_problem_label->hide();
  pgrid->addWidget(seam_group_problem_label, 9, 0, 1, 3);
  // Rows 10 and 11
  _build_signing_fields(params, pgrid, 10);
  grid_->addWidget(params, 6, 0, 1, 3);

  auto* size_hint = hint_label("比例模式适合不同页面尺寸；打印骑缝章建议使用固定毫米。", this);
  size_hint->setObjectName("size_hint");
  grid_->addWidget(size_hint, 7, 0, 1, 3);

  progress = new QProgressBar(this);
  progress->setObjectName("progress");
  // A 0 to 1 range at value 0 shows an empty bar.
  progress->setRange(0, 1);
  progress->setValue(0);
  progress->setTextVisible(false);
  // Shown only while a job runs; its room stays, so nothing moves then.
  QSizePolicy keep_room = progress->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  progress->setSizePolicy(keep_room);
  progress->hide();
  // The stage beside the bar, sized to its longest text so the bar stays put.
  progress_label = new QLabel(this);
  progress_label->setObjectName("progress_label");
  progress_label->setStyleSheet(HINT_COLOUR_STYLE);
  // The minimum width is measured on the widest stage text, with five-digit page counts, so the
  // label does not widen during a job.
  progress_label->setMinimumWidth(QFontMetrics(progress_label->font()).horizontalAdvance("正在加密保护 00000 / 00000 页") + 4);
  QSizePolicy keep_label_room = progress_label->sizePolicy();
  keep_label_room.setRetainSizeWhenHidden(true);
  progress_label->setSizePolicy(keep_label_room);
  progress_label->hide();
  auto* progress_row = new QHBoxLayout;
  progress_row->setContentsMargins(0, 0, 0, 0);
  progress_row->addWidget(progress, 1);
  progress_row->addWidget(progress_label);
  // Aligned to the top of row 8, the grid row that takes spare height.
  grid_->addLayout(progress_row, 8, 0, 1, 3, Qt::AlignTop);

  auto* status = new QLabel(this);
  status->setObjectName("status_label");
  status->setWordWrap(true);
  bind(status_var, status);
  // The status takes columns 0 and 1 of row 9; the buttons take column 2.
  grid_->addWidget(status, 9, 0, 1, 2);
  submit_button = new QPushButton("生成盖章 PDF", this);
  submit_button->setObjectName("submit_button");
  connect(submit_button, &QPushButton::clicked, this, [this] { guarded([this] { _start(); }); });
  // Beside the start button, shown only while a job runs.
  cancel_button = new QPushButton("取消", this);
  cancel_button->setObjectName("cancel_button");
  cancel_button->hide();
  connect(cancel_button, &QPushButton::clicked, this, [this] { guarded([this] { _cancel_job(); }); });
  auto* buttons = new QWidget(this);
  auto* buttons_row = new QHBoxLayout(buttons);
  buttons_row->setContentsMargins(0, 0, 0, 0);
  // The job file buttons are added first, so cancel and submit stay at the right end.
  _build_job_file_buttons(buttons_row);
  buttons_row->addWidget(cancel_button);
  buttons_row->addWidget(submit_button);
  grid_->addWidget(buttons, 9, 2, Qt::AlignRight);

  // Both run last, once every control of the form exists.
  _build_preview_panel();
  _connect_dialog_buttons();
}

// Row 0 holds the editable company list, the seal kind and the import and temporary buttons; row 1
// holds the current seal's thumbnail and text and the manage button.
void StampApp::_build_stamp_library_panel(int row) {
  auto* group = new QGroupBox("公司印章库", this);
  group->setObjectName("stamp_library_group");
  auto* g = new QGridLayout(group);
  g->setContentsMargins(8, 3, 8, 3);
  g->setColumnStretch(1, 1);
  g->setVerticalSpacing(4);
  g->addWidget(new QLabel("公司", group), 0, 0);
  company_combo = new QComboBox(group);
  company_combo->setObjectName("company_combo");
  company_combo->setEditable(true);
  // NoInsert keeps typed names out of the list; a typed company is looked up through
  // _company_typed instead.
  company_combo->setInsertPolicy(QComboBox::NoInsert);
  company_combo->setMinimumWidth(char_width(company_combo, 22));
  bind(company_var, company_combo);
  auto* company_cell = new QHBoxLayout;
  company_cell->setContentsMargins(8, 0, 14, 0);
  company_cell->addWidget(company_combo);
  g->addLayout(company_cell, 0, 1);
  g->addWidget(new QLabel("章类型", group), 0, 2);
  stamp_type_combo = read_only_combo("stamp_type_combo", group);
  // The kinds come from STAMP_TYPES in table order; the constructor accepts a saved kind only if
  // it is in this table.
  for (std::string_view kind : STAMP_TYPES) stamp_type_combo->addItem(q(kind));
  stamp_type_combo->setMinimumWidth(char_width(stamp_type_combo, 9));
  bind(stamp_type_var, stamp_type_combo);
  auto* kind_cell = new QHBoxLayout;
  kind_cell->setContentsMargins(8, 0, 12, 0);
  kind_cell->addWidget(stamp_type_combo);
  g->addLayout(kind_cell, 0, 3);
  auto* import_button = new QPushButton("导入/更新", group);
  import_button->setObjectName("import_stamp_button");
  connect(import_button, &QPushButton::clicked, this, [this] { guarded([this] { _import_library_stamp(); }); });
  auto* temporary_button = new QPushButton("临时图片", group);
  temporary_button->setObjectName("temporary_stamp_button");
  connect(temporary_button, &QPushButton::clicked, this, [this] { guarded([this] { _choose_image(); }); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(import_button);
  buttons->addWidget(temporary_button);
  g->addLayout(buttons, 0, 4);

  g->addWidget(new QLabel("当前印章", group), 1, 0);
  // The seal itself, small, and which one it is; the path in the tooltip.
  current_stamp_picture_ = new QLabel(group);
  current_stamp_picture_->setObjectName("current_stamp_picture");
  current_stamp_picture_->setFixedSize(THUMBNAIL_PX, THUMBNAIL_PX);
  current_stamp_picture_->setAlignment(Qt::AlignCenter);
  current_stamp_label_ = new QLabel(group);
  current_stamp_label_->setObjectName("current_stamp_label");
  // Selectable, so the seal's name or its problem text can be copied.
  current_stamp_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* current_cell = new QHBoxLayout;
  current_cell->setContentsMargins(8, 0, 8, 0);
  current_cell->addWidget(current_stamp_picture_);
  current_cell->addWidget(current_stamp_label_, 1);
  g->addLayout(current_cell, 1, 1, 1, 3);
  auto* manage = new QPushButton("管理", group);
  manage->setObjectName("manage_stamps_button");
  g->addWidget(manage, 1, 4, Qt::AlignRight);
  grid_->addWidget(group, row, 0, 1, 3);
}

// A label in column 0 and a frame across columns 1 and 2 with the signer list, a picture twice as
// wide as it is tall, and the import, temporary, manage and help buttons.
void StampApp::_build_signature_library_row(int row) {
  grid_->addWidget(new QLabel("签字人", this), row, 0);
  auto* frame = new QWidget(this);
  frame->setObjectName("signature_library_row");
  auto* h = new QHBoxLayout(frame);
  h->setContentsMargins(12, 2, 0, 2);
  h->setSpacing(4);
  signature_person_combo = new QComboBox(frame);
  signature_person_combo->setObjectName("signature_person_combo");
  signature_person_combo->setEditable(true);
  signature_person_combo->setInsertPolicy(QComboBox::NoInsert);
  signature_person_combo->setMinimumWidth(char_width(signature_person_combo, 18));
  bind(signature_person_var, signature_person_combo);
  h->addWidget(signature_person_combo, 1);
  signature_picture_ = new QLabel(frame);
  signature_picture_->setObjectName("signature_picture");
  signature_picture_->setFixedSize(2 * THUMBNAIL_PX, THUMBNAIL_PX);
  signature_picture_->setAlignment(Qt::AlignCenter);
  h->addWidget(signature_picture_);
  h->addSpacing(2);
  auto* import_button = new QPushButton("导入/更新", frame);
  import_button->setObjectName("import_signature_button");
  connect(import_button, &QPushButton::clicked, this,
          [this] { guarded([this] { _import_library_signature(); }); });
  auto* temporary_button = new QPushButton("临时图片", frame);
  temporary_button->setObjectName("temporary_signature_button");
  connect(temporary_button, &QPushButton::clicked, this, [this] { guarded([this] { _choose_signature(); }); });
  auto* manage = new QPushButton("管理", frame);
  manage->setObjectName("manage_signatures_button");
  h->addWidget(import_button);
  h->addWidget(temporary_button);
  h->addWidget(manage);
  auto* help = new QPushButton("?", frame);
  // Laid out in a box rather than a grid, so the help button is built by hand with the same name
  // pattern and width as _help_button's.
  help->setObjectName("help_签字人库");
  help->setFixedWidth(char_width(help, 2) + 4);
  connect(help, &QPushButton::clicked, this, [this] {
    dialogs_->information(root_, "签字人库 - 帮助", q(param_help("签字人库").value_or("")));
  });
  h->addWidget(help);
  grid_->addWidget(frame, row, 1, 1, 2);
}

// A toolbar, the canvas and a hint label in one group, placed in column 3 across all ten form
// rows.
void StampApp::_build_preview_panel() {
  auto* group = new QGroupBox("页面预览与拖动定位", this);
  group->setObjectName("preview_group");
  auto* v = new QVBoxLayout(group);
  v->setContentsMargins(8, 3, 8, 3);

  // Two groups, left- and right-aligned; on a narrow panel the right group
  // moves to a second line instead of squeezing the buttons.
  auto* toolbar = new ToolbarRow(group);
  toolbar->setObjectName("preview_toolbar");
  auto* left = new QHBoxLayout(toolbar->left());
  left->setContentsMargins(0, 0, 0, 0);
  auto* right = new QHBoxLayout(toolbar->right());
  right->setContentsMargins(0, 0, 0, 0);
  // Tool buttons parented to the group and appended to the given half of the toolbar.
  const auto button = [&](QHBoxLayout* row, const QString& text, const QString& name) {
    auto* b = new QToolButton(group);
    b->setText(text);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->addWidget(b);
    return b;
  };
  auto* previous = button(left, "上页", "previous_page_button");
  connect(previous, &QToolButton::clicked, this, [this] { guarded([this] { _change_preview_page(-1); }); });
  preview_page_label_ = new QLabel(group);
  preview_page_label_->setObjectName("preview_page_label");
  bind(preview_page_var, preview_page_label_);
  left->addWidget(preview_page_label_);
  auto* next = button(left, "下页", "next_page_button");
  connect(next, &QToolButton::clicked, this, [this] { guarded([this] { _change_preview_page(1); }); });
  // Long documents: type a page number and press Return.
  preview_page_entry_ = new QLineEdit(group);
  preview_page_entry_->setObjectName("preview_page_entry");
  preview_page_entry_->setPlaceholderText("页码");
  preview_page_entry_->setToolTip("输入页码后按回车跳转");
  // Five average characters plus char_width's 12 px.
  preview_page_entry_->setFixedWidth(char_width(preview_page_entry_, 5));
  connect(preview_page_entry_, &QLineEdit::returnPressed, this,
          [this] { guarded([this] { _preview_page_entered(); }); });
  left->addWidget(preview_page_entry_);
  auto* add_stamp = button(left, "本页加章", "add_stamp_button");
  connect(add_stamp, &QToolButton::clicked, this, [this] { guarded([this] { _add_free_stamp_current_page(); }); });
  auto* add_signature = button(left, "本页签字", "add_signature_button");
  connect(add_signature, &QToolButton::clicked, this,
          [this] { guarded([this] { _add_free_signature_current_page(); }); });
  delete_overlay_button = button(left, "删除", "delete_overlay_button");
  // Delete, undo and redo start disabled, since nothing is selected or done yet.
  delete_overlay_button->setEnabled(false);
  connect(delete_overlay_button, &QAbstractButton::clicked, this,
          [this] { guarded([this] { _delete_selected_overlay(); }); });
  undo_button = button(left, "撤销", "undo_button");
  undo_button->setToolTip("撤销对章、签字及其位置和大小的上一步操作（Ctrl+Z）");
  undo_button->setEnabled(false);
  connect(undo_button, &QAbstractButton::clicked, this, [this] { guarded([this] { _undo(); }); });
  redo_button = button(left, "重做", "redo_button");
  redo_button->setToolTip("重做刚撤销的操作（Ctrl+Y）");
  redo_button->setEnabled(false);
  connect(redo_button, &QAbstractButton::clicked, this, [this] { guarded([this] { _redo(); }); });
  // Anywhere in the window; a text field with the focus undoes its own typing.
  auto* undo_keys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  undo_keys->setObjectName("undo_shortcut");
  connect(undo_keys, &QShortcut::activated, this, [this] { guarded([this] { _undo(); }); });
  // Redo answers to both Ctrl+Y and Ctrl+Shift+Z.
  auto* redo_keys = new QShortcut(this);
  redo_keys->setObjectName("redo_shortcut");
  redo_keys->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
  connect(redo_keys, &QShortcut::activated, this, [this] { guarded([this] { _redo(); }); });

  output_page_mode_combo = read_only_combo("output_page_mode_combo", group);
  for (std::string_view mode : OUTPUT_PAGE_MODES) output_page_mode_combo->addItem(q(mode));
  output_page_mode_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  bind(output_page_mode_var, output_page_mode_combo);
  // activated fires only for a user's choice, so setting the mode from code does not call the
  // handler.
  connect(output_page_mode_combo, &QComboBox::activated, this,
          [this] { guarded([this] { _output_page_mode_changed(); }); });
  right->addWidget(output_page_mode_combo);
  right->addWidget(new QLabel("有效末页", group));
  manual_effective_page_spinbox = new TextSpinBox(group);
  manual_effective_page_spinbox->setObjectName("manual_effective_page_spinbox");
  // The range stays 1 to 1 until a document's page count is known.
  manual_effective_page_spinbox->set_range(1, 1);
  // Four average characters plus char_width's 12 px plus 24 more.
  manual_effective_page_spinbox->setFixedWidth(char_width(manual_effective_page_spinbox, 4) + 24);
  bind(manual_effective_page_var, manual_effective_page_spinbox);
  connect(manual_effective_page_spinbox, &TextSpinBox::stepped, this,
          [this] { guarded([this] { _manual_effective_page_changed(); }); });
  // Through eventFilter, key releases and loss of focus also call _manual_effective_page_changed.
  manual_effective_page_spinbox->installEventFilter(this);
  right->addWidget(manual_effective_page_spinbox);
  right->addWidget(new QLabel("页", group));
  auto* help = button(right, "?", "help_preview");
  connect(help, &QToolButton::clicked, this, [this] {
    dialogs_->information(root_, "预览与导出 - 帮助",
                          q(param_help("预览操作").value_or("")) + "\n\n" +
                              q(param_help("导出页面").value_or("")));
  });
  auto* reset = button(right, "复位", "reset_positions_button");
  connect(reset, &QToolButton::clicked, this, [this] { guarded([this] { _reset_custom_positions(); }); });
  v->addWidget(toolbar);

  // The canvas is given the window itself; its key presses reach eventFilter first, where arrow
  // keys may move the selected overlay.
  preview_canvas = new PreviewCanvas(*this, group);
  preview_canvas->installEventFilter(this);  // the arrow keys: eventFilter
  v->addWidget(preview_canvas, 1);
  preview_canvas->show_message(MESSAGE_NO_INPUT);

  // Shown on the canvas, under its message, while the preview waits for its
  // worker; outside the layout, so that it never changes the canvas size.
  preview_busy_bar_ = new QProgressBar(preview_canvas);
  preview_busy_bar_->setObjectName("preview_busy_bar");
  // A 0 to 0 range makes Qt show a busy indicator with no value.
  preview_busy_bar_->setRange(0, 0);
  preview_busy_bar_->setTextVisible(false);
  preview_busy_bar_->hide();

  preview_hint_label_ = hint_label(QString(), group);
  preview_hint_label_->setObjectName("preview_hint_label");
  preview_hint_label_->setWordWrap(true);
  // At most 560 px wide, so a long hint wraps rather than widening the panel.
  preview_hint_label_->setMaximumWidth(560);
  // Room for two lines whatever it says (or while it is empty), so that a
  // new hint never changes the canvas size under the page.
  preview_hint_label_->setMinimumHeight(2 * QFontMetrics(preview_hint_label_->font()).lineSpacing() + 2);
  bind(preview_hint_var, preview_hint_label_);
  v->addWidget(preview_hint_label_);

  // 18 pixels between the form and the panel: the grid's own spacing plus this.
  auto* holder = new QWidget(this);
  holder->setObjectName("preview_panel");
  auto* holder_layout = new QVBoxLayout(holder);
  // The left margin is 18 minus the grid's spacing; e.g. a spacing of 6 leaves 12, giving 6 + 12 =
  // 18 pixels in all.
  holder_layout->setContentsMargins(18 - grid_->horizontalSpacing(), 0, 0, 0);
  holder_layout->addWidget(group);
  // Spans rows 0 to 9 in column 3, the column with stretch 2.
  grid_->addWidget(holder, 0, 3, 10, 1);
}

// Connects value changes to preview refreshes and to the library handlers; it runs after the
// constructor has restored choices, so only later changes queue refreshes.
void StampApp::_bind_preview_updates() {
  // While _apply writes the form, it asks for the one refresh itself.
  const auto schedule = [this] {
    // applying_ is set while _apply writes several values at once; skipping here keeps such a
    // write to a single refresh.
    if (!applying_) _schedule_preview();
  };
  for (TextValue* value :
       {&input_var, &image_var, &signature_var, &password_var, &normal_pages_var, &seam_pages_var,
        &normal_width_var, &seam_width_var, &opacity_var, &margin_var, &rotation_var, &seam_side_var,
        &vertical_position_var, &signature_pages_var})
    value->add_observer(schedule);
  // Flattening changes which pixels the output inks, and so the overlays.
  for (FlagValue* value : {&normal_enabled_var, &seam_enabled_var, &reverse_var, &flatten_var})
    value->add_observer(schedule);
  // A new signature width changes the page's signature objects through _apply, not just the
  // picture on screen.
  signature_width_var.add_observer([this] {
    if (!applying_) guarded([this] { _signature_width_changed(); });
  });

  // The preset combos act on activated only, so writing them from code never applies a preset
  // again.
  connect(size_mode_combo, &QComboBox::activated, this, [this] { guarded([this] { _size_mode_changed(); }); });
  connect(normal_combo, &QComboBox::activated, this, [this] { guarded([this] { _normal_position_changed(); }); });
  connect(vertical_combo, &QComboBox::activated, this, [this] { guarded([this] { _seam_position_changed(); }); });
  connect(signature_position_combo, &QComboBox::activated, this,
          [this] { guarded([this] { _signature_position_changed(); }); });

  // Both lists act on a choice from the drop-down, on Return and on focus leaving (see
  // eventFilter), with from_event true so the choice is remembered.
  const auto library_changed = [this] { guarded([this] { _library_selection_changed(true); }); };
  const auto signer_changed = [this] { guarded([this] { _signature_selection_changed(true); }); };
  connect(company_combo, &QComboBox::activated, this, library_changed);
  // Typed, not chosen: bound first, so the value is the typed text here.
  connect(company_combo->lineEdit(), &QLineEdit::textEdited, this, [this] { guarded([this] { _company_typed(); }); });
  // Typing a signer looks it up as each character changes, like a typed company, without
  // remembering it.
  connect(signature_person_combo->lineEdit(), &QLineEdit::textEdited, this,
          [this] { guarded([this] { _signer_typed(); }); });
  // A signature in use has no problem to tell (a placement selected, a temporary image).
  signature_var.add_observer([this] {
    if (!trimmed(signature_var.get()).empty()) signature_choice_problem_.reset();
  });
  connect(company_combo->lineEdit(), &QLineEdit::returnPressed, this, library_changed);
  company_combo->lineEdit()->installEventFilter(this);  // focus leaving: eventFilter
  // A new seal kind looks the seal up again for the same company.
  connect(stamp_type_combo, &QComboBox::activated, this, library_changed);
  connect(signature_person_combo, &QComboBox::activated, this, signer_changed);
  connect(signature_person_combo->lineEdit(), &QLineEdit::returnPressed, this, signer_changed);
  signature_person_combo->lineEdit()->installEventFilter(this);
}

void StampApp::_update_mode_state() {
  _enable_mode_fields();
  _schedule_preview();
}

// Each mode's fields follow its flag; the mode checkboxes themselves stay enabled.
void StampApp::_enable_mode_fields() {
  const bool normal = normal_enabled_var.get();
  for (QWidget* w : std::initializer_list<QWidget*>{normal_pages_entry, normal_width_spin, normal_combo})
    w->setEnabled(normal);
  const bool seam = seam_enabled_var.get();
  for (QWidget* w : std::initializer_list<QWidget*>{seam_pages_entry, seam_width_spin, seam_side_combo,
                                                    vertical_combo, reverse_check})
    w->setEnabled(seam);
}

void StampApp::_size_mode_changed() {
  _update_size_labels();
  _schedule_preview();
}

void StampApp::_update_size_labels() {
  // Fixed-millimetre mode labels the widths in mm, every other mode in %.
  const QString unit = size_mode_var.get() == SIZE_MODE_FIXED_MM_LABEL ? "mm" : "%";
  normal_width_label->setText("完整章宽度 (" + unit + ")");
  seam_width_label->setText("骑缝章总宽度 (" + unit + ")");
  signature_width_label->setText("签字宽度 (" + unit + ")");
  // The placement tree is refreshed after the labels change.
  _refresh_normal_placement_tree();
}

// These compute a change of the page objects from the new preset or width and hand it to _apply.
void StampApp::_normal_position_changed() { _apply(choose_stamp_preset(objects_)); }

void StampApp::_seam_position_changed() { _apply(choose_seam_preset(objects_)); }

void StampApp::_signature_position_changed() { _apply(choose_signature_preset(objects_, _page_context())); }

void StampApp::_signature_width_changed() { _apply(type_signature_width(objects_, _page_context())); }

// A snapshot of every form value and page object a job needs; _put_signing_choice adds the signing
// fields before the output page settings are copied.
JobFormState StampApp::_job_form_state() const {
  JobFormState state;
  state.input = input_var.get();
  state.image = image_var.get();
  state.output = output_var.get();
  state.password = password_var.get();
  state.normal_enabled = normal_enabled_var.get();
  state.seam_enabled = seam_enabled_var.get();
  state.normal_pages = normal_pages_var.get();
  state.seam_pages = seam_pages_var.get();
  state.size_mode = size_mode_var.get();
  state.normal_width = normal_width_var.get();
  state.seam_width = seam_width_var.get();
  state.opacity = opacity_var.get();
  state.margin = margin_var.get();
  state.rotation = rotation_var.get();
  state.normal_position = normal_position_var.get();
  state.seam_side = seam_side_var.get();
  state.vertical_position = vertical_position_var.get();
  state.reverse = reverse_var.get();
  state.signature_pages = signature_pages_var.get();
  state.signature_width = signature_width_var.get();
  state.signature_position = signature_position_var.get();
  state.flatten = flatten_var.get();
  state.seam_group_max_pages = seam_group_var.get();
  state.seam_double_sided = double_sided_var.get();
  state.multiply_ink = multiply_ink_var.get();
  _put_signing_choice(state);
  state.output_page_mode = output_page_mode_var.get();
  state.manual_effective_page = manual_effective_page_var.get();
  state.custom_stamp_position = objects_.custom_stamp_position;
  state.custom_seam_y_ratio = objects_.custom_seam_y_ratio;
  state.custom_signature_position = objects_.custom_signature_position;
  state.normal_placements = objects_.normal_placements;
  state.signature_placements = objects_.signature_placements;
  state.anchored_stamps = objects_.anchored_stamps;
  state.anchored_signatures = objects_.anchored_signatures;
  // The page counts come from the last preview, not from reading the file again.
  state.preview_page_count = preview_page_count;
  state.preview_effective_page_count = preview_effective_page_count;
  return state;
}

void StampApp::_reset_custom_positions() { _apply(reset_custom_positions(objects_)); }

// Percentages to save as defaults: a custom position wins, then the chosen named preset, otherwise
// 85, 85 and 50; all are rounded to tenths.
PositionDefaults position_percentages_of(const StampApp& app) {
  double x = 85.0;
  double y = 85.0;
  if (const auto& custom = app.custom_stamp_position()) {
    std::tie(x, y) = _ratios_to_position_percent(custom->x_ratio, custom->y_ratio);
  } else if (const auto preset = lookup(NORMAL_POSITION_PERCENT, app.normal_position_var.get())) {
    x = preset->x_percent;
    y = preset->y_percent_from_top;
  }
  double seam_y = 50.0;
  if (const auto& custom = app.custom_seam_y_ratio()) {
    // The seam ratio becomes an inverted percentage; e.g. a ratio of 0.3 gives (1 − 0.3) × 100 =
    // 70.0.
    seam_y = (1.0 - *custom) * 100.0;
  } else if (const auto preset = lookup(VERTICAL_POSITION_PERCENT, app.vertical_position_var.get())) {
    seam_y = *preset;
  }
  return {round_one_decimal(x), round_one_decimal(y), round_one_decimal(seam_y)};
}

// Writes the current percentages into the three form values so they match the overlays.
void StampApp::_sync_position_variables() {
  const PositionDefaults shown = position_percentages_of(*this);
  normal_x_percent_var.set(shown.normal_x_percent);
  normal_y_percent_var.set(shown.normal_y_percent);
  seam_y_percent_var.set(shown.seam_y_percent);
}

// ---------------------------------------------------------------- libraries

namespace {

// Offers `choices` in an editable list without firing its handlers; the typed
// text stays as it is.
void fill_choices(QComboBox* combo, const std::vector<std::string>& choices,
                  const std::string& text) {
  // The blocker silences the combo while it is refilled, so neither its bound value nor its
  // handlers see the intermediate states.
  const QSignalBlocker blocker(combo);
  combo->clear();
  for (const std::string& choice : choices) combo->addItem(to_qstring(choice));
  // clear() also empties the edit text, so the typed text is put back explicitly.
  combo->setEditText(to_qstring(text));
}

}  // namespace

// Refills the company list and picks a company: the one asked for if listed, else the trimmed
// typed one if listed, else the first listed; with no companies the seal and its problem are
// cleared.
void StampApp::_refresh_company_choices(const std::string& selected_company) {
  std::vector<std::string> companies;
  try {
    companies = stamp_library->list_companies();
  } catch (const StampLibraryError& error) {
    // A library that cannot be listed leaves the typed text and image_var as they were and stops
    // here.
    fill_choices(company_combo, {}, company_var.get());
    set_status(error.what());
    return;
  }
  fill_choices(company_combo, companies, company_var.get());
  // e.g. with selected_company empty and the field holding " A ", the list is searched for "A".
  const std::string wanted = !selected_company.empty() ? selected_company : trimmed(company_var.get());
  if (std::find(companies.begin(), companies.end(), wanted) != companies.end()) {
    company_var.set(wanted);
    // Called without from_event, so the seal is resolved but the choice is not saved.
    _library_selection_changed();
  } else if (!companies.empty()) {
    company_var.set(companies.front());
    _library_selection_changed();
  } else {
    company_var.set("");
    image_var.set("");
    stamp_choice_problem_.reset();
  }
}

void StampApp::_library_selection_changed(bool from_event) {
  if (trimmed(company_var.get()).empty()) return;
  // The user's own choice is the one to show at the next start.
  if (from_event) _remember_stamp_choice();
  _resolve_stamp_choice();
}

void StampApp::_company_typed() {
  if (trimmed(company_var.get()).empty()) {
    // No company: no library seal, and none of another company stays.
    image_var.set("");
    stamp_choice_problem_.reset();
    _show_library_pictures();
    return;
  }
  _resolve_stamp_choice();
}

// Sets image_var to the cleaned copy of the library seal for the company and kind, or clears it
// and records why in stamp_choice_problem_, which set_status then appends to later statuses.
void StampApp::_resolve_stamp_choice() {
  const std::string company = trimmed(company_var.get());
  const std::string kind = stamp_type_var.get();
  const auto tell = [this](const std::string& text) { set_status(text); };
  std::optional<fs::path> image;
  try {
    image = stamp_library->get(company, kind);
  } catch (const StampLibraryError& error) {
    // The problem is recorded before tell, so set_status sees the text equal to the problem and
    // shows it only once.
    stamp_choice_problem_ = error.what();
    image_var.set("");
    tell(error.what());
    return;
  }
  if (!image) {
    stamp_choice_problem_ = company + " 尚未导入" + kind + "。";
    image_var.set("");
    tell(*stamp_choice_problem_);
    return;
  }
  // Cleared before the status is set, so the success message is not followed by the old problem.
  stamp_choice_problem_.reset();
  image_var.set(path_to_utf8(_cleaned_seal(*image)));
  tell("已选择：" + company + " - " + kind);
}

// Same choice rules as for companies, for the signer list.
void StampApp::_refresh_signature_choices(const std::string& selected_person) {
  std::vector<std::string> people;
  try {
    people = signature_library->list_people();
  } catch (const SignatureLibraryError& error) {
    fill_choices(signature_person_combo, {}, signature_person_var.get());
    set_status(error.what());
    return;
  }
  fill_choices(signature_person_combo, people, signature_person_var.get());
  const std::string wanted = !selected_person.empty() ? selected_person : trimmed(signature_person_var.get());
  if (std::find(people.begin(), people.end(), wanted) != people.end()) {
    signature_person_var.set(wanted);
    _signature_selection_changed();
  } else if (!people.empty()) {
    signature_person_var.set(people.front());
    _signature_selection_changed();
  } else {
    // With an empty signer library, a signature file that still exists, such as a temporary one,
    // is kept; otherwise the signer and the signature are both cleared.
    const std::string current = trimmed(signature_var.get());
    std::error_code error;
    if (current.empty() || !fs::is_regular_file(path_from_utf8(current), error)) {
      signature_person_var.set("");
      signature_var.set("");
    }
  }
}

// A user's choice drops the overlay selection before anything else.
void StampApp::_signature_selection_changed(bool from_event) {
  if (from_event) _clear_overlay_selection();
  if (trimmed(signature_person_var.get()).empty()) return;
  _resolve_signer_choice();
  // Only a resolved library signer with no problem and a non-empty signature path is remembered.
  if (from_event && signature_choice_problem_ == std::nullopt && !trimmed(signature_var.get()).empty() &&
      signature_person_var.get() != TEMPORARY_SIGNER)
    _remember_signer_choice();
}

void StampApp::_signer_typed() {
  if (trimmed(signature_person_var.get()).empty()) {
    signature_var.set("");
    signature_choice_problem_.reset();
    return;
  }
  _resolve_signer_choice();
}

// Sets signature_var to the cleaned copy of the signer's library picture, or clears it and records
// the problem; the temporary-signer marker is compared untrimmed and left alone.
void StampApp::_resolve_signer_choice() {
  const std::string person = trimmed(signature_person_var.get());
  if (signature_person_var.get() == TEMPORARY_SIGNER) return;  // the one-off image stays
  std::optional<fs::path> image;
  try {
    image = signature_library->get(person);
  } catch (const SignatureLibraryError& error) {
    signature_var.set("");
    signature_choice_problem_ = error.what();
    set_status(error.what());
    return;
  }
  if (!image) {
    signature_var.set("");
    signature_choice_problem_ = person + " 尚未导入签字图片。";
    set_status(*signature_choice_problem_);
    return;
  }
  // The path is set before the problem is cleared; the signature_var observer also clears it
  // whenever the path is non-empty.
  signature_var.set(path_to_utf8(_cleaned_seal(*image)));
  signature_choice_problem_.reset();
  set_status("已选择签字人：" + person);
}

// Order: company check, file choice, check_import, replacement question, clean-up dialog, then the
// store write; a return before the write leaves the library as it was.
void StampApp::_import_library_stamp() {
  const std::string company = trimmed(company_var.get());
  if (company.empty()) {
    dialogs_->error(root_, "缺少公司名称", "请先在公司下拉框中填写公司名称。");
    return;
  }
  const auto source = dialogs_->open_file(
      root_, "选择印章图片", {{"印章图片", "*.png *.jpg *.jpeg *.webp"}, {"所有文件", "*.*"}}, _file_dialog_folder());
  if (!source) return;
  const std::string kind = stamp_type_var.get();
  // Nothing is imported until the picture has been checked, a seal it would
  // replace agreed to, and the clean-up chosen: 取消 anywhere imports nothing.
  try {
    // check_import checks the picture with check_artwork_image without storing anything.
    stamp_library->check_import(company, kind, *source, check_artwork_image);
    // get_original tells whether this kind already exists for the company; the question defaults
    // to No, and No keeps the old seal.
    if (stamp_library->get_original(company, kind) &&
        !dialogs_->ask_yes_no_default_no(root_, "替换印章",
                                         to_qstring(company + " 已有" + kind + "，是否用新图片替换？"))) {
      set_status("未导入：已保留原有的" + kind + "。");
      return;
    }
  } catch (const StampLibraryError& error) {
    dialogs_->error(root_, "导入失败", error.what());
    return;
  }
  const std::optional<SealCleanup> cleanup = _ask_cleanup(*source);
  if (!cleanup) {
    set_status("已取消导入。");
    return;
  }
  fs::path stored;
  try {
    stored = stamp_library->import_stamp(company, kind, *source, check_artwork_image);
  } catch (const StampLibraryError& error) {
    dialogs_->error(root_, "导入失败", error.what());
    return;
  }
  // Refreshing resolves the company again and sets image_var to the default cleaned copy; the line
  // below then replaces it with the clean-up chosen in the dialog.
  _refresh_company_choices(company);
  stamp_choice_problem_.reset();
  image_var.set(path_to_utf8(_apply_cleanup(stored, *cleanup)));
  _remember_stamp_choice();
  set_status("已保存：" + company + " - " + stamp_type_var.get());
}

// The same sequence as the seal import, for a named signer; afterwards every placement of this
// signer on the pages switches to the new picture through _apply.
void StampApp::_import_library_signature() {
  const std::string person = trimmed(signature_person_var.get());
  // TEMPORARY_SIGNER marks a one-off image, so no picture can be imported under it.
  if (person.empty() || person == TEMPORARY_SIGNER) {
    dialogs_->error(root_, "缺少签字人", "请先在签字人框中填写姓名。");
    return;
  }
  // A photo of a signature on paper (JPEG) is cleaned like a seal's.
  const auto source = dialogs_->open_file(
      root_, "选择签字图片", {{"签字图片", "*.png *.jpg *.jpeg *.webp"}, {"所有文件", "*.*"}},
      _file_dialog_folder());
  if (!source) return;
  try {
    signature_library->check_import(person, *source, check_artwork_image);
    if (signature_library->get_original(person) &&
        !dialogs_->ask_yes_no_default_no(root_, "替换签字",
                                         to_qstring(person + " 已有签字图片，是否用新图片替换？"))) {
      set_status("未导入：已保留" + person + "原有的签字图片。");
      return;
    }
  } catch (const SignatureLibraryError& error) {
    dialogs_->error(root_, "导入失败", error.what());
    return;
  }
  const std::optional<SealCleanup> cleanup = _ask_cleanup(*source);
  if (!cleanup) {
    set_status("已取消导入。");
    return;
  }
  fs::path stored;
  try {
    stored = signature_library->import_signature(person, *source, check_artwork_image);
  } catch (const SignatureLibraryError& error) {
    dialogs_->error(root_, "导入失败", error.what());
    return;
  }
  _refresh_signature_choices(person);
  const fs::path used = _apply_cleanup(stored, *cleanup);
  signature_var.set(path_to_utf8(used));
  _remember_signer_choice();
  // The change from replace_signer_image carries the status text, so _apply reports the import.
  PageObjectsChange change = replace_signer_image(objects_, person, used);
  change.status = "已保存签字人：" + person;
  _apply(change);
}

// ---------------------------------------------------------------- input loading

void StampApp::_choose_input() {
  // The first filter lists every supported type; the dialog opens in the input's folder or the
  // last output folder.
  const auto source = dialogs_->open_file(
      root_, "选择输入文件",
      {{"支持的文件", "*.pdf *.doc *.docx *.png *.jpg *.jpeg *.webp *.bmp *.tif *.tiff"},
       {"PDF 文件", "*.pdf"},
       {"Word 文件", "*.doc *.docx"},
       {"图片", "*.png *.jpg *.jpeg *.webp *.bmp *.tif *.tiff"},
       {"所有文件", "*.*"}},
      _file_dialog_folder());
  if (source) _load_input_file(*source);
}

// Clears every per-document preview cache, count and overlay before input_var is set, then
// proposes an output path.
void StampApp::_load_input_file(const fs::path& source) {
  // Refused while a job is processing; the current input stays loaded.
  if (processing) {
    dialogs_->warning(root_, "正在生成", "当前文档正在生成盖章 PDF，请完成后再更换输入文件。");
    return;
  }
  // Page objects go back to the saved defaults first, while the old input is still set.
  _apply(reset_for_new_document(objects_, saved_position_defaults));
  input_var.set(path_to_utf8(source));
  preview_page_index = 0;
  preview_page_count = 0;
  preview_effective_page_count = 0;
  preview_auto_effective_page_count = 0;
  // Clearing these keys makes the next preview treat the file as new, even when the same path is
  // loaded again.
  preview_conversion_key.reset();
  preview_converted_pdf.reset();
  preview_input_key.reset();
  blank_page_analysis_key.reset();
  preview_work_failure.reset();
  _release_preview_document();
  // The previous document's overlays stay on the canvas until the refresh;
  // a click meanwhile must not take them for the new document's.
  drag_tag.reset();
  drag_last.reset();
  preview_transform.reset();
  if (preview_canvas != nullptr) {
    preview_canvas->delete_items_with_tag(
        QString::fromUtf8(PREVIEW_OVERLAY_TAG.data(), qsizetype(PREVIEW_OVERLAY_TAG.size())));
    preview_overlay_photos.clear();
  }
  manual_effective_page_user_set = false;
  // The manual effective page returns to 1 and counts as not set by the user.
  manual_effective_page_var.set("1");
  // The last output folder serves the documents of one folder; a document
  // from another folder gets its output beside itself.
  std::error_code folder_error;
  // Folders are compared in canonical form, so two spellings of one folder match; if
  // canonicalising fails, the absolute path is used.
  fs::path folder = fs::weakly_canonical(fs::absolute(source).parent_path(), folder_error);
  if (folder_error) folder = fs::absolute(source).parent_path();
  // The first load counts as the same folder; e.g. after /docs/a/x.pdf, loading /docs/a/y.pdf
  // keeps the last output folder, while /docs/b/z.pdf gets its output in /docs/b.
  const bool same_folder = !last_input_folder_ || *last_input_folder_ == folder;
  output_var.set(path_to_utf8(_default_output_path(source, same_folder ? last_output_directory : std::nullopt)));
  last_input_folder_ = folder;
  // Said once the preview shows it; a file that cannot be opened says why.
  announce_loaded_ = source;
  set_status("正在加载：" + path_to_utf8(source.filename()) + "……");
  _restore_drop_appearance();
}

// Proposes "<stem>-stamped.pdf" in the output folder or beside the source. e.g. report.pdf becomes
// report-stamped.pdf; report-stamped.pdf in its own folder would get its own name, so it becomes
// report-stamped-2.pdf.
fs::path StampApp::_default_output_path(const fs::path& source,
                                        const std::optional<fs::path>& output_directory) {
  const fs::path folder = output_directory ? *output_directory : source.parent_path();
  static constexpr std::string_view SUFFIX = "-stamped";
  std::string stem = path_to_utf8(source.stem());
  // An output stamped again: one suffix, and never the input's own name.
  const bool stamped_before = stem.size() > SUFFIX.size() && stem.ends_with(SUFFIX);
  if (stamped_before) stem.erase(stem.size() - SUFFIX.size());
  fs::path proposed = folder / path_from_utf8(stem + std::string(SUFFIX) + ".pdf");
  // Both paths are normalised lexically before comparing.
  if (stamped_before && proposed.lexically_normal() == source.lexically_normal())
    proposed = folder / path_from_utf8(stem + std::string(SUFFIX) + "-2.pdf");
  return proposed;
}

// Highlights the canvas while a drag is over it; the drag is accepted as a copy.
Qt::DropAction StampApp::_drop_enter() {
  preview_canvas->set_colours(DROP_BACKGROUND, DROP_BORDER);
  preview_hint_var.set("松开鼠标即可加载这份文档。");
  return Qt::CopyAction;
}

Qt::DropAction StampApp::_drop_leave() {
  _restore_drop_appearance();
  return Qt::CopyAction;
}

// Several paths, or a single folder, go to _offer_batch; a single file is checked and then loaded.
Qt::DropAction StampApp::_drop_input_file(const std::vector<fs::path>& paths) {
  // Several files or a folder: stamp them all with the current job.
  std::error_code folder_error;
  // is_directory with an error code returns false instead of throwing for a path that cannot be
  // examined.
  if (paths.size() > 1 || (paths.size() == 1 && fs::is_directory(paths.front(), folder_error))) {
    bool accepted = false;
    guarded([&] { accepted = _offer_batch(paths); });
    _restore_drop_appearance();
    // IgnoreAction tells the drag source nothing was taken, e.g. when the batch offer is declined.
    return accepted ? Qt::CopyAction : Qt::IgnoreAction;
  }
  fs::path source;
  try {
    source = _validate_dropped_input_paths(paths);
  } catch (const InputConversionError& error) {
    _restore_drop_appearance();
    dialogs_->error(root_, "无法加载文件", error.what());
    return Qt::IgnoreAction;
  }
  // Loading is refused during a job; the canvas loses its highlight either way.
  const bool refused = processing;
  guarded([&] { _load_input_file(source); });
  _restore_drop_appearance();
  return refused ? Qt::IgnoreAction : Qt::CopyAction;
}

// Puts back the resting colours and the hint that matches whether the input names an existing
// file.
void StampApp::_restore_drop_appearance() {
  preview_canvas->set_colours(CANVAS_BACKGROUND, CANVAS_BORDER);
  const std::string input = trimmed(input_var.get());
  std::error_code error;
  const bool exists = !input.empty() && fs::is_regular_file(path_from_utf8(input), error);
  preview_hint_var.set(exists ? HINT_WITH_INPUT : HINT_NO_INPUT);
}

// Throws InputConversionError with the text to show; checks the count, then that the path is a
// regular file, then its type, in that order.
fs::path StampApp::_validate_dropped_input_paths(const std::vector<fs::path>& paths) {
  if (paths.empty()) throw InputConversionError("没有识别到拖入的文件。");
  if (paths.size() > 1) throw InputConversionError("请一次只拖入一个需要盖章的文档。");
  const fs::path& path = paths.front();
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw InputConversionError("拖入的项目不是有效文件。");
  if (!is_supported_input(path))
    throw InputConversionError("仅支持拖入 PDF、Word、PNG、JPG、WebP、BMP 或 TIFF 文件。");
  return path;
}

// A one-off seal: image_var takes the path _apply_cleanup returns, and the library company is
// cleared.
void StampApp::_choose_image() {
  const auto image = dialogs_->open_file(
      root_, "选择临时印章图片", {{"图片", "*.png *.jpg *.jpeg *.webp"}, {"所有文件", "*.*"}}, _file_dialog_folder());
  if (!image) return;
  const std::optional<SealCleanup> cleanup = _ask_cleanup(*image);
  if (!cleanup) return;  // 取消: the seal in use stays
  // Clearing the company means the seal row names the file as 临时图片 instead of a library seal.
  company_var.set("");
  stamp_choice_problem_.reset();
  image_var.set(path_to_utf8(_apply_cleanup(*image, *cleanup)));
}

void StampApp::_choose_signature() {
  const auto image = dialogs_->open_file(
      root_, "选择临时签字图片", {{"签字图片", "*.png *.jpg *.jpeg *.webp"}, {"所有文件", "*.*"}},
      _file_dialog_folder());
  if (!image) return;
  const std::optional<SealCleanup> cleanup = _ask_cleanup(*image);
  if (!cleanup) return;  // 取消: the signature in use stays
  _clear_overlay_selection();
  // The signer becomes the TEMPORARY_SIGNER marker, which _resolve_signer_choice leaves alone and
  // _remember_signer_choice never saves.
  signature_person_var.set(std::string(TEMPORARY_SIGNER));
  signature_var.set(path_to_utf8(_apply_cleanup(*image, *cleanup)));
  set_status("已临时选择签字图片；不会保存到签字人库。");
}

void StampApp::_choose_output() {
  const auto output =
      dialogs_->save_file(root_, "选择输出位置", {{"PDF 文件", "*.pdf"}}, ".pdf", _proposed_output_path());
  if (!output) return;
  output_var.set(path_to_utf8(*output));
  // The chosen folder is saved and offered for later documents from the same input folder.
  _remember_output_directory(output->parent_path());
}

// The input's folder if it exists, else the last output folder, else none.
std::optional<fs::path> StampApp::_file_dialog_folder() const {
  const std::string input = trimmed(input_var.get());
  std::error_code error;
  if (!input.empty()) {
    const fs::path folder = path_from_utf8(input).parent_path();
    if (!folder.empty() && fs::is_directory(folder, error)) return folder;
  }
  return last_output_directory;
}

// The current output path when its folder exists, else the last output folder, else none.
std::optional<fs::path> StampApp::_proposed_output_path() const {
  const std::string output = trimmed(output_var.get());
  std::error_code error;
  if (!output.empty()) {
    const fs::path path = path_from_utf8(output);
    // has_filename is false for a path ending in a separator, so a bare folder is not proposed as
    // the file.
    if (path.has_filename() && fs::is_directory(path.parent_path(), error)) return path;
  }
  return last_output_directory;
}

// Saves first; if saving fails the remembered folder stays as it was. On success it is kept
// canonical, or absolute if canonicalising fails.
void StampApp::_remember_output_directory(const fs::path& folder) {
  try {
    position_settings->save_last_output_directory(folder);
  } catch (const PositionSettingsError& error) {
    set_status(error.what());
    return;
  }
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(folder), error);
  last_output_directory = error ? fs::absolute(folder) : resolved;
}

// The password is part of the identity only for PDFs, so changing it makes a PDF's preview stale
// but not a converted document's.
InputIdentity StampApp::_current_input_key(const fs::path& source) const {
  return input_identity(source, is_pdf_input(source) ? password_var.get() : std::string());
}

// Returns the PDF to preview now: the source itself for a PDF, the converted file when it matches
// the current identity and still exists; otherwise it queues a conversion and returns nothing.
std::optional<fs::path> StampApp::_preview_pdf_source(const fs::path& source) {
  if (is_pdf_input(source)) return source;
  const InputIdentity identity = _current_input_key(source);
  const ConversionIdentity key = identity.conversion();
  std::error_code error;
  if (preview_conversion_key == key && preview_converted_pdf &&
      fs::is_regular_file(*preview_converted_pdf, error))
    return *preview_converted_pdf;
  // The text form only needs to be stable for one identity; the length prefix
  // keeps paths with "|" apart from the numbers.
  const std::string text = std::to_string(key.path.size()) + "|" + key.path + "|" +
                           std::to_string(key.version.modified_ns) + "|" + std::to_string(key.version.size);
  // A folder that failed at start-up is tried again here; a second failure stops the preview with
  // the same message.
  if (!preview_temp_dir) {
    try {
      preview_temp_dir = std::make_unique<TemporaryFolder>(PREVIEW_TEMP_PREFIX);
    } catch (const fs::filesystem_error& error) {
      throw StampError(preview_folder_failure(error));
    }
  }
  // The name comes from a digest of path, modification time and size, so a changed file converts
  // into a new name, such as preview- followed by 16 hexadecimal digits.
  const fs::path target = preview_temp_dir->path() / ("preview-" + short_digest(text) + ".pdf");
  const bool word = is_word_input(source);
  _request_preview_work(word ? "正在转换 Word 文件……" : "正在转换图片……", identity,
                        [this, source, target, key](const std::atomic<bool>& cancelled) {
                          // Runs on the preview worker with its cancel flag; if the conversion
                          // throws, no function is returned and the cache below stays unset.
                          const fs::path converted = convert_input_to_pdf(source, target, &cancelled);
                          // The key and path are stored only by this returned function, once the
                          // worker has delivered a successful conversion.
                          return std::function<void()>([this, key, converted] {
                            preview_conversion_key = key;
                            preview_converted_pdf = converted;
                          });
                        });
  // Nothing means the preview is waiting for the conversion.
  return std::nullopt;
}

// Used when a job starts: returns the PDF the job should read, and only when the shown preview was
// made from this exact input.
fs::path StampApp::_prepared_preview_input(const fs::path& source) {
  std::optional<InputIdentity> identity;
  try {
    // A file that has disappeared may throw filesystem_error; the identity then stays empty.
    identity = _current_input_key(source);
  } catch (const fs::filesystem_error&) {
    // A source that vanished cannot match the preview.
  }
  // A missing or different identity, or a preview with no pages, queues a new preview and refuses
  // the job.
  if (!identity || identity != preview_input_key || preview_page_count < 1) {
    _schedule_preview();
    throw StampError("文档预览尚未完成或源文件已变化，请等待预览刷新后再生成。");
  }
  if (is_pdf_input(source)) return source;
  const ConversionIdentity key = identity->conversion();
  std::error_code error;
  if (preview_conversion_key != key || !preview_converted_pdf ||
      !fs::is_regular_file(*preview_converted_pdf, error)) {
    _schedule_preview();
    throw StampError("转换后的预览文件尚未准备完成，请稍候再生成。");
  }
  return *preview_converted_pdf;
}

// The preview, its overlays and direct manipulation: stamp_app_preview.cpp.

// ---------------------------------------------------------------- closing

bool StampApp::_close() {
  // Returns whether the window may close. During a job it refuses and sets close_after_job_;
  // otherwise it stops the timer, shuts down the preview worker, releases the document and removes
  // the preview folder, in that order.
  if (processing) {
    // Remembered: once the job has ended the window closes by itself.
    close_after_job_ = true;
    dialogs_->warning(root_, "正在生成",
                      "盖章 PDF 正在生成，请等待完成后再关闭软件。\n生成结束后软件将自动关闭。");
    return false;
  }
  if (preview_after_id) {
    preview_after_id->stop();
    // The timer is deleted later and the pointer cleared, so the destructor does not stop it
    // again.
    preview_after_id->deleteLater();
    preview_after_id = nullptr;
  }
  // Stops a conversion (its child processes end) or waits for the step that
  // cannot be stopped; nothing writes into the folder after this.
  preview_worker->shut_down();
  _release_preview_document();
  // Removed only after the worker has shut down, so nothing is still writing into it.
  if (preview_temp_dir) preview_temp_dir->remove();
  release_free_memory();
  // Set last, so the Close event that follows passes the filter straight through.
  closing_ = true;
  // The fine-tuning window goes with the main window, applying nothing.
  if (position_adjustment_window) position_adjustment_window->close();
  return true;
}

}  // namespace pdf_stamp::gui
