#pragma once
// The complete-stamp list window: a three-column list of the entries and the
// buttons that add, update and delete them. It only shows and reports; the
// window (StampApp) owns the entries and fills the list.
//
// Thread rule: window thread only.

#include <QtWidgets/QWidget>

#include <functional>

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
  };

  // A top-level window owned by `owner`'s window, titled and sized by the caller.
  PlacementListDialog(QWidget* owner, Commands commands);

  QTreeWidget* tree() const { return tree_; }

 private:
  QTreeWidget* tree_ = nullptr;
};

}  // namespace pdf_stamp::gui
