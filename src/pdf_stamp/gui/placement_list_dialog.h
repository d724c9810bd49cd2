#pragma once
// The complete-stamp list window: a three-column list of the entries and the
// buttons that add, update and delete them. It only shows and reports; the
// window (StampApp) owns the entries and fills the list.
//
// Thread rule: window thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "pdf_stamp/window_model/anchored_entries.h"
#include "pdf_stamp/gui/layers.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace pdf_stamp::gui {

class PlacementListDialog : public QWidget {
  Q_OBJECT

 public:
  struct Commands {
    std::function<void()> add;
    std::function<void()> update;
    std::function<void()> remove;
    std::function<void()> help;
    std::function<void()> selection_changed;
    // "按文字加入" with the anchor fields as typed; "删除定位项" with the
    // chosen row of the anchored list (nothing when none is chosen).
    std::function<void(const AnchorFields&)> add_anchored;
    std::function<void(const std::optional<AnchoredEntryRef>&)> remove_anchored;
    // "更新定位项" with the chosen row and the fields; a row of the anchored
    // list chosen by the user.
    std::function<void(const std::optional<AnchoredEntryRef>&, const AnchorFields&)> update_anchored;
    std::function<void(const AnchoredEntryRef&)> anchored_selected;
  };

  // One row of the anchored list.
  struct AnchoredRow {
    AnchoredEntryRef entry;
    std::string description;  // anchor_description
    std::string width;        // with its unit
  };

  // A top-level window owned by `owner`'s window, titled and sized by the caller.
  PlacementListDialog(QWidget* owner, Commands commands);

  QTreeWidget* tree() const { return tree_; }
  // Shows or hides the anchor fields and their list ("按文字定位…").
  void show_anchor_box(bool shown);
  // The height the window grows to when they are shown.
  static constexpr int ANCHOR_BOX_HEIGHT = 520;
  // Shows `rows` in the anchored list.
  void show_anchored(const std::vector<AnchoredRow>& rows);
  AnchorFields anchor_fields() const;
  // Shows `fields` in the anchor fields.
  void show_anchor_fields(const AnchorFields& fields);
  // The anchored row chosen, if any.
  std::optional<AnchoredEntryRef> chosen_anchored() const;

 private:
  void _build_anchor_box(QWidget* frame, QGridLayout* grid, const Commands& commands);
  QTreeWidget* tree_ = nullptr;
  QTreeWidget* anchored_tree_ = nullptr;
  QWidget* anchor_box_ = nullptr;
  QPushButton* anchor_toggle_ = nullptr;
  QComboBox* anchor_kind_ = nullptr;
  QLineEdit* anchor_text_ = nullptr;
  QComboBox* anchor_occurrence_ = nullptr;
  QLineEdit* anchor_offset_x_ = nullptr;
  QLineEdit* anchor_offset_y_ = nullptr;
  QCheckBox* anchor_skip_ = nullptr;
};

}  // namespace pdf_stamp::gui
