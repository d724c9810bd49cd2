// The window's secondary windows: the complete-stamp list, the position
// fine-tuning with its saved defaults, and the two library managers.

#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <cmath>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/gui/library_dialogs.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/gui/placement_list_dialog.h"
#include "pdf_stamp/gui/position_dialog.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/window_model/thumbnails.h"
#include "pdf_stamp/gui/window_geometry.h"
#include "pdf_stamp/stores/store_files.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace {

// Trims the company field so that surrounding spaces do not stop a match with the library's
// company names.
std::string trimmed(const std::string& text) { return text::trim(std::string_view(text)); }

// Like C's %g: at most six significant digits, no trailing zeros.
QString format_g(double value) { return QString::number(value, 'g', 6); }

// The label of a preset position code; the code itself when no label has it.
std::string normal_position_label(const std::string& code) {
  // Linear search over the preset pairs; the first label whose code matches wins.
  for (const auto& [label, value] : NORMAL_POSITIONS)
    if (value == code) return std::string(label);
  return code;
}

// Shows an existing secondary window again in front of the others.
void bring_to_front(QWidget* window) {
  // showNormal comes first so a minimized window is restored; raise and activateWindow then put it
  // on top and give it the focus.
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

// Sizes and places a secondary window beside the main window `root`, or
// where it covers no part of the page preview `preview` (see
// _beside_main_window); the work area comes from the platform layer.
void place_beside(QWidget* dialog, const QWidget* root, const QWidget* preview, int width, int height,
                  int min_width) {
  // The frame includes the title bar, and the preview's corner is mapped to global coordinates, so
  // both rectangles share screen coordinates with the work area.
  const QRect frame = root->frameGeometry();
  const QRect page(preview->mapToGlobal(QPoint(0, 0)), preview->size());
  const ScreenRect place = _beside_main_window({frame.x(), frame.y(), frame.width(), frame.height()},
                                               {page.x(), page.y(), page.width(), page.height()},
                                               _usable_work_area(root), width, height, min_width);
  dialog->resize(place.width, place.height);
  dialog->move(place.left, place.top);
}

// The narrowest the two windows get when they must stand beside the preview.
constexpr int MIN_DIALOG_WIDTH = 480;

// Where the list's entries get their values from, added to its help.
constexpr const char* LIST_FIELDS_HELP =
    "页码、宽度和位置在主窗口左侧“参数”一栏：“完整章页码”“完整章宽度”和“完整章位置”；"
    "中心点可在右侧预览中拖动，或用“盖章方式”一栏的“位置滑动/精调”设置。";

// One message serves every case where a position box fails to parse or holds a non-finite value.
constexpr const char* POSITION_NUMBER_MESSAGE = "位置必须填写 0 到 100 之间的数字。";

}  // namespace

// Each button is found by its object name, and its click runs the given member function inside
// guarded.
void StampApp::_connect_dialog_buttons() {
  const auto command = [this](const char* name, void (StampApp::*method)()) {
    auto* button = findChild<QPushButton*>(name);
    connect(button, &QPushButton::clicked, this, [this, method] { guarded([this, method] { (this->*method)(); }); });
  };
  command("normal_list_button", &StampApp::_open_normal_placements_dialog);
  command("position_button", &StampApp::_open_position_adjustment_dialog);
  command("manage_stamps_button", &StampApp::_open_company_manager);
  command("manage_signatures_button", &StampApp::_open_signature_manager);
}

// ---------------------------------------------------------------- complete-stamp list

void StampApp::_open_normal_placements_dialog() {
  // Only one list window exists at a time; another click brings the open one forward.
  if (normal_placement_window) {
    bring_to_front(normal_placement_window);
    return;
  }
  PlacementListDialog::Commands commands;
  // Every command wraps its member call in guarded, like the main window's buttons.
  commands.add = [this] { guarded([this] { _add_normal_placement(); }); };
  commands.update = [this] { guarded([this] { _update_normal_placement(); }); };
  commands.remove = [this] { guarded([this] { _delete_normal_placement(); }); };
  commands.help = [this] {
    dialogs_->information(root_, "完整章清单 - 帮助",
                          to_qstring(std::string(param_help("完整章清单").value_or("")) + "\n\n" + LIST_FIELDS_HELP));
  };
  commands.selection_changed = [this] { guarded([this] { _normal_placement_selected(); }); };
  commands.add_anchored = [this](const AnchorFields& fields) { guarded([&] { _add_anchored_entry(fields); }); };
  commands.remove_anchored = [this](const std::optional<AnchoredEntryRef>& entry) {
    guarded([&] { _delete_anchored_entry(entry); });
  };
  commands.update_anchored = [this](const std::optional<AnchoredEntryRef>& entry, const AnchorFields& fields) {
    guarded([&] { _update_anchored_entry(entry, fields); });
  };
  commands.anchored_selected = [this](const AnchoredEntryRef& entry) {
    guarded([&] { _anchored_entry_selected(entry); });
  };
  auto* dialog = new PlacementListDialog(this, commands);
  // The width is the main window's width minus 80, kept between 520 and 760: a 1000-pixel main
  // window gives 760, a 700-pixel one gives 620, and a 500-pixel one gives 520.
  const int width = std::min(760, std::max(root_->width() - 80, 520));
  const int height = 320;
  place_beside(dialog, root_, preview_canvas, width, height, MIN_DIALOG_WIDTH);
  normal_placement_window = dialog;
  // The tree pointer is stored before the refresh, because _refresh_normal_placement_tree fills
  // only a tree it can reach.
  normal_placement_tree = dialog->tree();
  _refresh_normal_placement_tree();
  dialog->show();
  // The anchor part of the dialog is shown only when anchored stamps or signatures already exist.
  if (!objects_.anchored_stamps.empty() || !objects_.anchored_signatures.empty()) dialog->show_anchor_box(true);
}

NormalStampPlacement StampApp::_current_normal_placement() const {
  return form_complete_stamp(objects_, _page_context());
}

// Like the anchored-entry methods below, each builds a change from objects_ (and the page context
// where needed) and hands it to _apply.
void StampApp::_add_normal_placement() { _apply(add_list_entry(objects_, _page_context())); }

void StampApp::_update_normal_placement() { _apply(update_list_entry(objects_, _page_context())); }

void StampApp::_delete_normal_placement() { _apply(delete_list_entry(objects_)); }

void StampApp::_add_anchored_entry(const AnchorFields& fields) {
  _apply(add_anchored_entry(objects_, _page_context(), fields));
}

void StampApp::_delete_anchored_entry(const std::optional<AnchoredEntryRef>& entry) {
  _apply(delete_anchored_entry(objects_, entry));
}

void StampApp::_update_anchored_entry(const std::optional<AnchoredEntryRef>& entry, const AnchorFields& fields) {
  _apply(update_anchored_entry(objects_, entry, fields));
}

void StampApp::_anchored_entry_selected(const AnchoredEntryRef& entry) {
  // The cast gives null when the list window is gone, and then the selection is ignored.
  auto* dialog = qobject_cast<PlacementListDialog*>(normal_placement_window.data());
  if (dialog == nullptr) return;
  // Fields are shown only when the reference still resolves to an entry.
  if (const std::optional<AnchorFields> fields = anchor_fields_of(objects_, entry)) dialog->show_anchor_fields(*fields);
}

void StampApp::_refresh_normal_placement_tree() {
  const std::vector<NormalStampPlacement>& normal_placements = objects_.normal_placements;
  const std::optional<std::size_t>& selected_normal_placement = objects_.selected_normal_placement;
  // The button counts all three lists, and it is updated before the early return so the count is
  // current even while the window is closed.
  const std::size_t entries =
      normal_placements.size() + objects_.anchored_stamps.size() + objects_.anchored_signatures.size();
  normal_list_button->setText(QString("完整章清单 (%1)").arg(entries));
  if (!normal_placement_tree || !normal_placement_window) return;
  // Any size mode other than the fixed-millimetre label shows widths in percent.
  const QString unit = size_mode_var.get() == SIZE_MODE_FIXED_MM_LABEL ? "mm" : "%";
  if (auto* dialog = qobject_cast<PlacementListDialog*>(normal_placement_window.data())) {
    std::vector<PlacementListDialog::AnchoredRow> rows;
    const std::string unit_text = " " + unit.toStdString();
    // Stamp rows come before signature rows, and each row keeps its kind with its index into its
    // own vector.
    for (std::size_t index = 0; index < objects_.anchored_stamps.size(); ++index) {
      const AnchoredStamp& entry = objects_.anchored_stamps[index];
      rows.push_back({{OverlayKind::CompleteStamp, index}, anchor_description(entry.anchor),
                      format_width(entry.placement.width_value) + unit_text});
    }
    for (std::size_t index = 0; index < objects_.anchored_signatures.size(); ++index) {
      const AnchoredSignature& entry = objects_.anchored_signatures[index];
      rows.push_back({{OverlayKind::Signature, index},
                      anchor_description(entry.anchor) + "（" + entry.placement.signer_name + "）",
                      format_width(entry.placement.width_value) + unit_text});
    }
    dialog->show_anchored(rows);
  }
  // The rebuild re-selects the selected row; that is no choice of the user
  // and must not reload the entry into the form.
  const QSignalBlocker blocker(normal_placement_tree);
  // Rows are rebuilt in vector order, and each stores its index under Qt::UserRole so that a
  // selection maps back to the vector.
  normal_placement_tree->clear();
  for (std::size_t index = 0; index < normal_placements.size(); ++index) {
    const NormalStampPlacement& placement = normal_placements[index];
    auto* item = new QTreeWidgetItem(normal_placement_tree);
    item->setData(0, Qt::UserRole, qulonglong(index));
    item->setText(0, to_qstring(placement.page_range));
    item->setText(1, to_qstring(normal_position_label(placement.position)));
    item->setText(2, format_g(placement.width_value) + " " + unit);
    for (int column = 0; column < 3; ++column) item->setTextAlignment(column, Qt::AlignCenter);
  }
  // An index outside the list is ignored, leaving no row selected.
  if (selected_normal_placement && *selected_normal_placement < normal_placements.size()) {
    QTreeWidgetItem* item = normal_placement_tree->topLevelItem(int(*selected_normal_placement));
    normal_placement_tree->setCurrentItem(item);
    item->setSelected(true);
  }
}

void StampApp::_normal_placement_selected() {
  if (!normal_placement_tree || !normal_placement_window) return;
  const QList<QTreeWidgetItem*> selected = normal_placement_tree->selectedItems();
  if (selected.isEmpty()) return;
  // Only the first selected row is loaded; its stored index picks the entry.
  const std::size_t index = selected.front()->data(0, Qt::UserRole).toULongLong();
  _apply(load_list_entry(objects_, _page_context(), index));
}

// ---------------------------------------------------------------- fine-tuning

void StampApp::_open_position_adjustment_dialog() {
  // Only one fine-tuning window exists at a time.
  if (position_adjustment_window) {
    bring_to_front(position_adjustment_window);
    return;
  }
  // With a list, the dialog always adjusts one entry; the list shows which.
  _apply(select_entry_for_fine_tuning(objects_));
  PositionDialog::Commands commands;
  // The row order is fixed: row 0 is the stamp's x, row 1 its y, row 2 the seam's y;
  // _current_position_defaults reads the boxes in the same order.
  const std::array<NumberValue*, PositionDialog::ROWS> fields{&normal_x_percent_var, &normal_y_percent_var,
                                                             &seam_y_percent_var};
  commands.slider_changed = [this, fields](std::size_t row, double value) {
    guarded([&] { _position_slider_changed(*fields[row], value); });
  };
  // A number box also reports losing the focus when the main window closes
  // or goes: then there is nothing left to apply it to.
  commands.spin_changed = [this] {
    // closing_ stops the focus-loss report that comes while the main window is closing.
    if (!closing_) guarded([this] { _position_spin_changed(); });
  };
  commands.save = [this] { guarded([this] { _save_position_defaults(); }); };
  commands.restore = [this] { guarded([this] { _restore_position_presets(); }); };
  auto* dialog = new PositionDialog(this, fields, commands);
  // Same rule as the list window, capped at 680: a 900-pixel main window gives 680, a 650-pixel
  // one gives 570.
  const int width = std::min(680, std::max(root_->width() - 80, 520));
  // At most 330 pixels high; no taller than its rows need, so that the
  // buttons do not float far below them.
  const int height = std::min(330, dialog->sizeHint().height());
  // Minimum and maximum are both set to that height, so the window can only be resized in width.
  dialog->setMinimumHeight(height);
  dialog->setMaximumHeight(height);
  place_beside(dialog, root_, preview_canvas, width, height, MIN_DIALOG_WIDTH);
  position_adjustment_window = dialog;
  dialog->show();
}

// The value is rounded to one decimal with nearbyint; in the default rounding mode, 12.25 becomes
// 122.5 after scaling, rounds to 122, and gives 12.2.
void StampApp::_position_slider_changed(NumberValue& field, double value) {
  // nearbyint rounds halves to the even digit.
  field.set(std::nearbyint(value * 10.0) / 10.0);
  // If another box holds an invalid number, nothing is applied and no message appears while
  // dragging.
  try {
    // A slider moves its own object only: the seam's the seam strips.
    _apply_position_controls(&field == &seam_y_percent_var ? FineTuned::Seam : FineTuned::Stamp);
  } catch (const PositionSettingsError&) {
    // Another field holds no valid number: the moved one keeps its value.
  }
}

void StampApp::_position_spin_changed() {
  // The flag is static, so it is shared by every instance; it guards against the re-entry caused
  // when the error box takes the focus.
  static bool showing_error = false;
  // The error box takes the focus from the number box, which reports that
  // too; one box at a time.
  if (showing_error) return;
  try {
    // Only what was changed in the boxes moves.
    const PositionDefaults typed = _current_position_defaults();
    // Typed values are compared exactly with the stored ones; if nothing differs, nothing is
    // applied.
    const bool stamp = typed.normal_x_percent != normal_x_percent_var.get() ||
                       typed.normal_y_percent != normal_y_percent_var.get();
    const bool seam = typed.seam_y_percent != seam_y_percent_var.get();
    if (!stamp && !seam) return;
    // With both changed both move; otherwise only the changed object moves.
    _apply_position_controls(stamp && seam ? FineTuned::StampAndSeam : stamp ? FineTuned::Stamp : FineTuned::Seam);
  } catch (const PositionSettingsError& error) {
    // The flag is set only while the error box is open; _sync_position_variables runs after it
    // closes.
    showing_error = true;
    dialogs_->error(position_adjustment_window ? position_adjustment_window.data() : root_, "位置无效",
                    to_qstring(error.what()));
    showing_error = false;
    _sync_position_variables();
  }
}

// Starts from the stored values; while the window is open, each box's text replaces its row, and
// any text that does not parse throws at once.
PositionDefaults StampApp::_current_position_defaults() const {
  std::array<double, PositionDialog::ROWS> values{normal_x_percent_var.get(), normal_y_percent_var.get(),
                                                  seam_y_percent_var.get()};
  if (const auto* dialog = qobject_cast<const PositionDialog*>(position_adjustment_window.data())) {
    for (std::size_t row = 0; row < PositionDialog::ROWS; ++row) {
      const std::optional<double> typed = parse_form_number(to_utf8(dialog->text(row)));
      if (!typed) throw PositionSettingsError(POSITION_NUMBER_MESSAGE);
      values[row] = *typed;
    }
  }
  // A non-finite value throws the same message; validate() then applies the range rules and may
  // throw as well.
  for (const double value : values)
    if (!std::isfinite(value)) throw PositionSettingsError(POSITION_NUMBER_MESSAGE);
  const PositionDefaults defaults{values[0], values[1], values[2]};
  defaults.validate();
  return defaults;
}

void StampApp::_apply_position_controls(FineTuned what) {
  // Because this can throw, a bad box changes no field and nothing is applied.
  const PositionDefaults d = _current_position_defaults();
  // The fields now hold what the boxes show, so the sliders follow typed values.
  normal_x_percent_var.set(d.normal_x_percent);
  normal_y_percent_var.set(d.normal_y_percent);
  seam_y_percent_var.set(d.seam_y_percent);
  _apply(apply_fine_tuning(objects_, d, what));
}

void StampApp::_save_position_defaults() {
  QWidget* owner = position_adjustment_window ? position_adjustment_window.data() : root_;
  PositionDefaults defaults;
  try {
    // The boxes are applied first so that what is saved matches what is drawn; any error returns
    // before saved_position_defaults or the button text change.
    _apply_position_controls();
    defaults = _current_position_defaults();
    position_settings->save(defaults);
  } catch (const PositionSettingsError& error) {
    dialogs_->error(owner, "无法保存位置", to_qstring(error.what()));
    return;
  }
  saved_position_defaults = defaults;
  position_button->setText("位置滑动/精调（已保存）");
  set_status("已保存完整章和骑缝章位置，下次启动自动使用。");
  dialogs_->information(owner, "保存成功", "当前完整章和骑缝章位置已保存为下次默认。");
}

void StampApp::_restore_position_presets() {
  QWidget* owner = position_adjustment_window ? position_adjustment_window.data() : root_;
  try {
    // If clearing the stored defaults fails, the saved state, the button and the placements are
    // all left as they were.
    position_settings->clear();
  } catch (const PositionSettingsError& error) {
    dialogs_->error(owner, "无法恢复位置", to_qstring(error.what()));
    return;
  }
  saved_position_defaults.reset();
  position_button->setText("位置滑动/精调");
  _apply(restore_presets(objects_));
}

// ---------------------------------------------------------------- library managers

void StampApp::_open_company_manager() {
  // The trimmed company must appear in the library's list, so an empty or unknown name opens no
  // manager.
  const std::string company = trimmed(company_var.get());
  std::vector<std::string> companies;
  try {
    companies = stamp_library->list_companies();
  } catch (const StampLibraryError& error) {
    dialogs_->error(root_, "无法读取印章库", to_qstring(error.what()));
    return;
  }
  if (company.empty() || std::find(companies.begin(), companies.end(), company) == companies.end()) {
    dialogs_->information(root_, "没有可管理的公司", "请先从公司下拉框中选择已经导入印章的公司。");
    return;
  }
  // An open manager is closed first, so only one exists at a time.
  if (company_manager_window) company_manager_window->close();

  std::vector<std::string> kinds;
  for (std::string_view kind : STAMP_TYPES) kinds.emplace_back(kind);
  // The dialog's commands reach it through this guarded pointer.
  auto manager = std::make_shared<QPointer<CompanyManagerDialog>>();
  const auto refresh_status = [this, manager, kinds, company] {
    if (!*manager) return;
    for (const std::string& kind : kinds) {
      bool imported = false;
      try {
        // A kind whose lookup throws is shown as not imported.
        imported = stamp_library->get(company, kind).has_value();
      } catch (const StampLibraryError&) {
        // Counts as not imported.
      }
      (*manager)->set_imported(kind, imported);
    }
    // Pictures are reloaded together with the imported flags.
    _show_manager_pictures();
  };
  CompanyManagerDialog::Commands commands;
  commands.delete_kind = [this, manager, company, refresh_status](const std::string& kind) {
    guarded([&] {
      QWidget* owner = manager->data();
      std::optional<std::filesystem::path> image;
      try {
        image = stamp_library->get(company, kind);
      } catch (const StampLibraryError& error) {
        dialogs_->error(owner, "无法读取印章库", to_qstring(error.what()));
        return;
      }
      if (!image) {
        dialogs_->information(owner, "无需删除", to_qstring(company + " 尚未导入" + kind + "。"));
        return;
      }
      if (!dialogs_->ask_yes_no(owner, "确认删除",
                                to_qstring("确定删除“" + company + "”的" + kind + "吗？\n已经生成的 PDF 不受影响。")))
        return;
      bool deleted = false;
      try {
        stamp_library->delete_stamp(company, kind);
        deleted = true;
      } catch (const StampLibraryError& error) {
        dialogs_->error(owner, "删除失败", to_qstring(error.what()));
      }
      // The company choices and the flags are refreshed even when the delete failed, but the
      // status line reports only a successful delete.
      _refresh_company_choices(company);
      refresh_status();
      if (deleted) set_status("已删除：" + company + " - " + kind);
    });
  };
  commands.delete_company = [this, manager, company] {
    guarded([&] {
      QWidget* owner = manager->data();
      if (!dialogs_->ask_yes_no(owner, "确认删除公司",
                                to_qstring("确定删除“" + company + "”及其全部印章吗？\n已经生成的 PDF 不受影响。")))
        return;
      try {
        // On failure the company choices are still refreshed before returning, and the manager
        // stays open.
        stamp_library->delete_company(company);
      } catch (const StampLibraryError& error) {
        dialogs_->error(owner, "删除失败", to_qstring(error.what()));
        _refresh_company_choices();
        return;
      }
      _refresh_company_choices();
      set_status("已删除公司：" + company);
      // After a successful delete the manager closes, since its company no longer exists.
      if (*manager) (*manager)->close();
    });
  };
  auto* dialog = new CompanyManagerDialog(this, company, kinds, commands, THUMBNAIL_PX);
  *manager = dialog;
  company_manager_window = dialog;
  refresh_status();
  dialog->adjustSize();
  // The window gets a fixed size: its size hint, grown to at least its minimum size.
  dialog->setFixedSize(dialog->sizeHint().expandedTo(dialog->minimumSize()));
  // Placed 80 pixels right of and below the main window's top-left corner.
  dialog->move(root_->frameGeometry().topLeft() + QPoint(80, 80));
  dialog->show();
}

void StampApp::_open_signature_manager() {
  std::vector<std::string> people;
  try {
    people = signature_library->list_people();
  } catch (const SignatureLibraryError& error) {
    dialogs_->error(root_, "无法读取签字人库", to_qstring(error.what()));
    return;
  }
  // With an empty library no manager opens.
  if (people.empty()) {
    dialogs_->information(root_, "没有可管理的签字人", "请先导入至少一位签字人的图片。");
    return;
  }
  if (signature_manager_window) signature_manager_window->close();

  auto manager = std::make_shared<QPointer<SignerManagerDialog>>();
  const auto delete_selected = [this, manager] {
    guarded([&] {
      if (!*manager) return;
      SignerManagerDialog* owner = manager->data();
      QListWidget* list = owner->list();
      // Only the first selected person is handled.
      const QList<QListWidgetItem*> selected = list->selectedItems();
      if (selected.isEmpty()) return;
      const int row = list->row(selected.front());
      const std::string person = to_utf8(selected.front()->text());
      const std::vector<SignaturePlacement>& placements = objects_.signature_placements;
      // Only signature_placements entries with this signer name are counted for the warning.
      const auto used_count = std::count_if(placements.begin(), placements.end(),
                                            [&](const SignaturePlacement& p) { return p.signer_name == person; });
      std::string question = "确定从签字人库删除“" + person + "”吗？";
      if (used_count > 0)
        question += "\n当前文档中还有 " + std::to_string(used_count) + " 处该人员签字，删除后这些页面签字也会移除。";
      if (!dialogs_->ask_yes_no(owner, "确认删除", to_qstring(question))) return;
      try {
        signature_library->delete_signature(person);
      } catch (const SignatureLibraryError& error) {
        dialogs_->error(owner, "删除失败", to_qstring(error.what()));
        return;
      }
      // The row is removed only after the library delete succeeded; takeItem hands ownership back,
      // so the item is deleted here.
      delete list->takeItem(row);
      _refresh_signature_choices();
      PageObjectsChange change = remove_signer(objects_, person);
      // The status text set by remove_signer is replaced before the change is applied.
      change.status = "已删除签字人：" + person;
      _apply(change);
      // The manager closes once its last person is gone; otherwise the same row stays selected, or
      // the new last row. Example: deleting row 3 of 4 leaves 3 rows, and min(3, 2) selects row 2.
      if (list->count() == 0) {
        owner->close();
        return;
      }
      list->setCurrentRow(std::min(row, list->count() - 1));
    });
  };
  auto* dialog = new SignerManagerDialog(this, people, delete_selected, THUMBNAIL_PX);
  *manager = dialog;
  signature_manager_window = dialog;
  _show_manager_pictures();
  dialog->adjustSize();
  dialog->setFixedSize(dialog->sizeHint().expandedTo(dialog->minimumSize()));
  dialog->move(root_->frameGeometry().topLeft() + QPoint(80, 80));
  dialog->show();
}

void StampApp::_show_manager_pictures() {
  // A picture not made yet shows when the cache reports it ready; a file that
  // cannot be read leaves the row without one.
  const auto picture = [this](const std::optional<std::filesystem::path>& image) {
    // When thumbnails_->get gives nothing yet, an empty QImage is shown for the row.
    std::optional<QImage> made;
    if (image) made = thumbnails_->get(*image);
    return made ? *made : QImage();
  };
  // Only managers that are still open are updated; the casts give null for closed ones.
  if (auto* manager = qobject_cast<CompanyManagerDialog*>(company_manager_window.data())) {
    for (std::string_view kind : STAMP_TYPES) {
      std::optional<std::filesystem::path> image;
      try {
        image = stamp_library->get(manager->company(), kind);
      } catch (const StampLibraryError&) {
        // No picture: the row already says it is not imported.
      }
      manager->set_picture(std::string(kind), picture(image));
    }
  }
  if (auto* manager = qobject_cast<SignerManagerDialog*>(signature_manager_window.data())) {
    QListWidget* list = manager->list();
    for (int row = 0; row < list->count(); ++row) {
      const std::string person = to_utf8(list->item(row)->text());
      std::optional<std::filesystem::path> image;
      try {
        image = signature_library->get(person);
      } catch (const SignatureLibraryError&) {
        // No picture for a signature that cannot be read.
      }
      manager->set_picture(person, picture(image));
    }
  }
}

}  // namespace pdf_stamp::gui
