// The window's secondary windows, built for real on the offscreen platform:
// the complete-stamp list, the position fine-tuning with its saved defaults,
// and the stamp and signer library managers with their imports.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QFocusEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeWidget>

#include <fstream>

#include "gui_test_support.h"
#include "pdf_stamp/gui/library_dialogs.h"
#include "pdf_stamp/gui/position_dialog.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::ShownDialog;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::NormalStampPlacement;
using pdf_stamp::SignaturePlacement;
using pdf_stamp::gui::StampApp;
using pdf_stamp::gui::TextSpinBox;

fs::path make_pdf(const fs::path& path, int pages) {
  ot::write_pdf(ot::text_document(pages), path);
  return path;
}

// A 40×30 opaque PNG of a single colour; `red` changes the colour so seals imported from different
// calls are different files.
fs::path make_png(const fs::path& path, std::uint8_t red = 200) {
  ot::write_rgba_png(path, ot::solid_image(40, 30, red, 30, 30, 255));
  return path;
}

// Writes the text as given, for planting non-image files and broken index or settings files.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// setCurrentIndex alone does not emit activated, so activated is emitted by hand to make the
// window react as it would to a user's pick; a missing label fails the test at once.
void pick(QComboBox* combo, const char* label) {
  const int index = combo->findText(QString::fromUtf8(label));
  ASSERT_GE(index, 0) << label;
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

// Runs the deletions that closing a window with WA_DeleteOnClose queued.
void process_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class DialogTest : public WindowTest {
 protected:
  template <typename T>
  T* child(const char* name) const {
    // Searches app_'s descendants by object name and returns null when none matches, which the
    // tests use to show that a window was not opened.
    return app_->findChild<T*>(QString::fromUtf8(name));
  }
  void click(const char* name) {
    auto* button = child<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The rows of the placement list as "pages|position|width".
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    auto* tree = child<QTreeWidget>("normal_placement_tree");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = tree->topLevelItem(i);
      // Joined with "|" so each row compares as one string, for example "last|右下|7.5 %".
      out.push_back(utf8(item->text(0) + "|" + item->text(1) + "|" + item->text(2)));
    }
    return out;
  }
  void select_row(int row) {
    auto* tree = child<QTreeWidget>("normal_placement_tree");
    // Setting the current item is how a row gets selected; the checks are on how the window reacts
    // to that change.
    tree->setCurrentItem(tree->topLevelItem(row));
  }
  // Two list entries and none selected: entry 0 centred at 30 % from the
  // left and 40 % from the top, entry 1 at its preset.
  void list_without_selection(StampApp& app) {
    // X 30, Y 40, seam 50 are set before the first add, so entry 0 takes a custom centre.
    set_positions(30.0, 40.0, 50.0);
    app._add_normal_placement();
    pick(app.normal_combo, "右下");  // the preset again: no centre
    app._add_normal_placement();
    // The third entry exists only to be deleted, which leaves two entries and nothing selected.
    app._add_normal_placement();
    app._delete_normal_placement();  // deleting leaves nothing selected
    ASSERT_EQ(app.normal_placements().size(), 2u);
    ASSERT_EQ(app.normal_placements()[0].custom_x_ratio, 0.3);
    ASSERT_FALSE(app.normal_placements()[1].custom_x_ratio);
    ASSERT_FALSE(app.selected_normal_placement());
  }
  // Loads a PDF of `pages` pages and waits for the preview to count them.
  void load_pdf(int pages) {
    // Waiting for the refresh lets the preview count the pages before any test relies on page
    // numbers or "last".
    app_->_load_input_file(make_pdf(work() / "doc.pdf", pages));
    wait_for_refresh();
    ASSERT_EQ(app_->preview_page_count, pages);
  }
  // Replaces the text of a number box the way a user does.
  static void type_into(TextSpinBox* spin, const char* text) {
    // Focus, select all, delete, then type: the box ends up holding only the typed text, and
    // nothing is committed until Return or focus loss.
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, QString::fromUtf8(text));
  }
  static void leave(QWidget* widget) {
    // A focus-out sent straight to the widget commits it as leaving the box would, without moving
    // the real focus anywhere.
    QFocusEvent focus_out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(widget, &focus_out);
  }
  // Valid only after at least one dialog has been recorded.
  const ShownDialog& last_shown() const { return dialogs_->shown.back(); }
};

// ------------------------------------------------------------ complete-stamp list

TEST_F(DialogTest, PlacementListOpensOnceAndKeepsTheListWhenClosed) {
  StampApp& app = open_window();
  click("normal_list_button");
  QWidget* window = child<QWidget>("normal_placement_window");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(utf8(window->windowTitle()), "完整章清单 - Orvane");
  EXPECT_TRUE(window->isWindow());
  EXPECT_FALSE(window->isModal());
  // The height is fixed at 320. The width is at most min(760, max(root width − 80, 520)): a
  // 1000-wide root allows 760, a 500-wide root allows 520; it is never below 480.
  EXPECT_EQ(window->height(), 320);
  // As wide as the main window allows, narrowed only to keep off the preview.
  EXPECT_LE(window->width(), std::min(760, std::max(root_->width() - 80, 520)));
  EXPECT_GE(window->width(), 480);
  auto* tree = child<QTreeWidget>("normal_placement_tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(utf8(tree->headerItem()->text(0)), "页码");
  EXPECT_EQ(utf8(tree->headerItem()->text(1)), "位置");
  EXPECT_EQ(utf8(tree->headerItem()->text(2)), "宽度");
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);

  click("normal_list_button");
  // A second click reuses the open window, so there is still only one tree.
  EXPECT_EQ(app.findChildren<QTreeWidget*>("normal_placement_tree").size(), 1) << "only one list window";

  // The help button's object name carries the section label after "help_".
  click("help_完整章清单");
  EXPECT_EQ(last_shown().title, "完整章清单 - 帮助");
  EXPECT_FALSE(last_shown().text.empty());

  app.normal_width_var.set("7.50");
  click("add_normal_placement_button");
  click("add_normal_placement_button");
  // Width "7.50" shows as "7.5 %"; pages default to "last" and the position to 右下. Two adds give
  // two identical rows, and the newer entry, index 1, is selected.
  EXPECT_EQ(rows(), (std::vector<std::string>{"last|右下|7.5 %", "last|右下|7.5 %"}));
  EXPECT_EQ(utf8(app.normal_list_button->text()), "完整章清单 (2)");
  EXPECT_EQ(app.status_var.get(), "已加入一条完整章设置。");
  EXPECT_EQ(app.selected_normal_placement(), 1u);
  EXPECT_TRUE(tree->topLevelItem(1)->isSelected());

  // The size basis changes the unit of every row, not the numbers.
  pick(app.size_mode_combo, "固定毫米");
  // Switching the size basis changes only the unit shown; the stored 7.5 stays.
  EXPECT_EQ(rows(), (std::vector<std::string>{"last|右下|7.5 mm", "last|右下|7.5 mm"}));

  window->close();
  // close() on a delete-on-close window only queues its deletion; running the queue is what clears
  // the window pointer.
  process_deletions();
  EXPECT_EQ(app.normal_placement_window, nullptr);
  // The entries live in the app, not in the list window, so closing the window loses none of them.
  EXPECT_EQ(app.normal_placements().size(), 2u);
  app._add_normal_placement();
  EXPECT_EQ(utf8(app.normal_list_button->text()), "完整章清单 (3)") << "the button counts without the window";

  click("normal_list_button");
  EXPECT_EQ(rows().size(), 3u) << "reopening rebuilds the rows";
  EXPECT_TRUE(child<QTreeWidget>("normal_placement_tree")->topLevelItem(2)->isSelected())
      << "and selects the selected entry";
}

TEST_F(DialogTest, AddingTurnsTheCompleteStampOnAndDeletingTheLastTurnsItOff) {
  StampApp& app = open_window();
  app.normal_enabled_var.set(false);
  // Applies the disabled flag to the form, so the test starts with the complete-stamp fields
  // greyed out.
  app._update_mode_state();
  click("normal_list_button");
  app.normal_pages_var.set("3-1");  // no document: accepted here, refused later
  set_positions(25.0, 25.0, 50.0);  // a centre of (0.25, 0.75)
  click("add_normal_placement_button");
  ASSERT_EQ(app.normal_placements().size(), 1u);
  // The stored entry: pages "3-1", the default width 19, the bottom-right preset and the centre
  // (0.25, 0.75); the stored Y ratio is 1 − 25/100 = 0.75.
  EXPECT_EQ(app.normal_placements()[0],
            (NormalStampPlacement{"3-1", 19.0, "bottom-right", 0.25, 0.75}));
  // Adding an entry turns the complete stamp back on and enables its page field.
  EXPECT_TRUE(app.normal_enabled_var.get());
  EXPECT_TRUE(app.normal_pages_entry->isEnabled());

  // Deleting the only entry reverses that: the feature goes off, the page field is disabled and
  // the count reads 0.
  click("delete_normal_placement_button");
  EXPECT_TRUE(app.normal_placements().empty());
  EXPECT_FALSE(app.selected_normal_placement());
  EXPECT_FALSE(app.normal_enabled_var.get());
  EXPECT_FALSE(app.normal_pages_entry->isEnabled());
  EXPECT_EQ(utf8(app.normal_list_button->text()), "完整章清单 (0)");
  EXPECT_EQ(app.status_var.get(), "已删除选中的完整章设置。");
}

TEST_F(DialogTest, SelectingLoadsTheEntryAndUpdateWritesItBack) {
  StampApp& app = open_window();
  // Four pages, so "last" resolves to page index 3.
  load_pdf(4);
  click("normal_list_button");
  app.normal_pages_var.set("1");
  app.normal_width_var.set("7.50");
  pick(app.normal_combo, "左上");
  click("add_normal_placement_button");
  app.normal_pages_var.set("last");
  app.normal_width_var.set("25");
  pick(app.normal_combo, "居中");
  click("add_normal_placement_button");
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|左上|7.5 %", "last|居中|25 %"}));

  select_row(0);
  EXPECT_EQ(app.selected_normal_placement(), 0u);
  EXPECT_EQ(app.normal_pages_var.get(), "1");
  // Loading the entry writes its width back in short form: the stored 7.5 shows as "7.5", not as
  // the "7.50" that was typed.
  EXPECT_EQ(app.normal_width_var.get(), "7.5");
  EXPECT_EQ(app.normal_position_var.get(), "左上");
  // Selecting a list entry also selects its preview overlay, tagged with the entry's list index,
  // and enables the overlay delete button.
  EXPECT_EQ(app.selected_overlay_tag(), "stamp_overlay:0");
  EXPECT_TRUE(app.delete_overlay_button->isEnabled());
  // The 左上 preset stands 15 % from the left, as the fine-tuning dialog shows too.
  EXPECT_EQ(app.normal_x_percent_var.get(), 15.0);
  EXPECT_EQ(app.preview_page_index, 0);

  select_row(1);  // "last" moves the preview to the last page
  EXPECT_EQ(app.preview_page_index, 3);

  app.normal_width_var.set("30");
  // Update writes the form into the selected entry only: entry 0 is unchanged and the selection
  // stays on index 1.
  click("update_normal_placement_button");
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|左上|7.5 %", "last|居中|30 %"}));
  EXPECT_EQ(app.status_var.get(), "已更新选中的完整章设置。");
  EXPECT_EQ(app.selected_normal_placement(), 1u);
}

TEST_F(DialogTest, DeletingRenumbersTheRowsAndSelectsNothing) {
  StampApp& app = open_window();
  click("normal_list_button");
  // Three entries with pages 1, 2 and 3, each at the default 19 % width and the 右下 preset.
  for (const char* pages : {"1", "2", "3"}) {
    app.normal_pages_var.set(pages);
    click("add_normal_placement_button");
  }
  select_row(0);
  click("delete_normal_placement_button");
  EXPECT_EQ(rows(), (std::vector<std::string>{"2|右下|19 %", "3|右下|19 %"}));
  auto* tree = child<QTreeWidget>("normal_placement_tree");
  // After the deletion each row's UserRole holds its new list index, so the former second row now
  // maps to entry 0.
  EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0);
  EXPECT_TRUE(tree->selectedItems().isEmpty());
  // Nothing is selected in the tree, the record or the preview, yet the feature stays on while
  // entries remain.
  EXPECT_FALSE(app.selected_normal_placement());
  EXPECT_FALSE(app.selected_overlay_tag());
  EXPECT_TRUE(app.normal_enabled_var.get()) << "entries remain";
}

// One refused input: a name for the test suffix, the width and pages text, and the exact message
// expected.
struct PlacementRefusal {
  const char* name;
  const char* width;
  const char* pages;
  const char* message;
};

class PlacementRefusals : public DialogTest, public ::testing::WithParamInterface<PlacementRefusal> {};

TEST_P(PlacementRefusals, LeaveTheListAndTheSelectionAlone) {
  StampApp& app = open_window();
  // A 3-page document, so page 5 falls outside the range.
  load_pdf(3);
  click("normal_list_button");
  // One valid entry, selected, so both add and update have something to refuse against.
  click("add_normal_placement_button");
  select_row(0);
  const auto before = app.normal_placements();
  app.normal_width_var.set(GetParam().width);
  app.normal_pages_var.set(GetParam().pages);

  // Add and update must both refuse with the same message under their own titles, and neither may
  // change the list or drop the selection.
  click("add_normal_placement_button");
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "无法加入完整章");
  EXPECT_EQ(last_shown().text, GetParam().message);
  click("update_normal_placement_button");
  EXPECT_EQ(last_shown().title, "无法更新完整章");
  EXPECT_EQ(last_shown().text, GetParam().message);
  EXPECT_EQ(app.normal_placements(), before);
  EXPECT_EQ(app.selected_normal_placement(), 0u);
}

// Width must be a number above 0, pages must not be blank (spaces count as blank) and must lie
// within 1..page count; the lambda turns each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Form, PlacementRefusals,
    ::testing::Values(PlacementRefusal{"WidthNotANumber", "abc", "1", "完整章宽度必须填写数字。"},
                      PlacementRefusal{"WidthZero", "0", "1", "完整章宽度必须大于 0。"},
                      PlacementRefusal{"WidthNegative", "-2", "1", "完整章宽度必须大于 0。"},
                      PlacementRefusal{"PagesEmpty", "19", "  ", "请填写完整章页码。"},
                      PlacementRefusal{"PageBeyondTheDocument", "19", "5", "页码必须在 1 到 3 之间。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a selection, update and delete each ask for one in an information box and change
// nothing.
TEST_F(DialogTest, UpdateAndDeleteWithoutASelectionAsk) {
  StampApp& app = open_window();
  click("normal_list_button");
  click("update_normal_placement_button");
  EXPECT_EQ(last_shown().kind, "information");
  EXPECT_EQ(last_shown().title, "请选择条目");
  EXPECT_EQ(last_shown().text, "请先在完整章清单中选择要更新的条目。");
  click("delete_normal_placement_button");
  EXPECT_EQ(last_shown().title, "请选择条目");
  EXPECT_EQ(last_shown().text, "请先在完整章清单中选择要删除的条目。");
  EXPECT_TRUE(app.normal_placements().empty());
}

// ------------------------------------------------------------ fine-tuning

class PositionTest : public DialogTest {
 protected:
  // Opens the fine-tuning from the main window and keeps a pointer to it; the test fails if it did
  // not open.
  void open_positions() {
    click("position_button");
    dialog_ = child<pdf_stamp::gui::PositionDialog>("position_adjustment_window");
    ASSERT_NE(dialog_, nullptr);
  }
  // Rows 0, 1 and 2 are X, Y and seam, as the values checked below show.
  TextSpinBox* spin(std::size_t row) const { return dialog_->spin(row); }
  QSlider* slider(std::size_t row) const { return dialog_->slider(row); }
  std::vector<std::string> texts() const {
    return {utf8(dialog_->text(0)), utf8(dialog_->text(1)), utf8(dialog_->text(2))};
  }
  pdf_stamp::gui::PositionDialog* dialog_ = nullptr;
};

TEST_F(PositionTest, OpensOnceWithThePresetValues) {
  StampApp& app = open_window();
  open_positions();
  EXPECT_EQ(utf8(dialog_->windowTitle()), "位置精调与默认值 - Orvane");
  EXPECT_LE(dialog_->height(), 330);
  EXPECT_EQ(dialog_->minimumHeight(), dialog_->maximumHeight()) << "resizable in width only";
  // The 右下 preset shows as 85 % for X and Y with the seam at 50 %.
  EXPECT_EQ(texts(), (std::vector<std::string>{"85.0", "85.0", "50.0"}));
  // Sliders work in tenths of a percent, so 85.0 sits at 850.
  EXPECT_EQ(slider(0)->value(), 850);
  click("position_button");
  // A second click on the button keeps a single dialog.
  EXPECT_EQ(app.findChildren<pdf_stamp::gui::PositionDialog*>().size(), 1);

  // A preset chosen in the form shows in the open dialog.
  pick(app.normal_combo, "左上");
  EXPECT_EQ(texts(), (std::vector<std::string>{"15.0", "15.0", "50.0"}));
  EXPECT_FALSE(app.custom_stamp_position()) << "a program write applies nothing";
}

TEST_F(PositionTest, TypedValuesApplyOnReturn) {
  StampApp& app = open_window();
  open_positions();
  type_into(spin(0), "80");
  EXPECT_FALSE(app.custom_stamp_position()) << "typing alone applies nothing";
  QTest::keyClick(spin(0), Qt::Key_Return);
  type_into(spin(1), "82");
  QTest::keyClick(spin(1), Qt::Key_Return);
  type_into(spin(2), "30");
  QTest::keyClick(spin(2), Qt::Key_Return);
  ASSERT_TRUE(app.custom_stamp_position());
  // X 80 gives ratio 0.8; Y 82 gives 1 − 0.82 = 0.18; seam 30 gives 1 − 0.30 = 0.7, so both Y
  // ratios are stored as 1 − percent/100.
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, 0.8);
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->y_ratio, 0.18);
  EXPECT_DOUBLE_EQ(app.custom_seam_y_ratio().value(), 0.7);
  EXPECT_EQ(slider(2)->value(), 300) << "the slider follows the number box";
  // A valid commit shows no dialog.
  EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(PositionTest, ArrowsStepByHalfAPercentAndApply) {
  StampApp& app = open_window();
  open_positions();
  spin(0)->setFocus();
  QTest::keyClick(spin(0), Qt::Key_Up);
  // Up adds 0.5 and applies at once, unlike typing: 85.0 becomes 85.5, ratio 0.855, slider 855.
  EXPECT_EQ(texts()[0], "85.5");
  ASSERT_TRUE(app.custom_stamp_position());
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, 0.855);
  EXPECT_EQ(slider(0)->value(), 855);
  // A value between two steps goes to the neighbouring step first.
  type_into(spin(0), "85.2");
  // 85.2 steps down to 85.0, the step just below it, not to 84.7.
  QTest::keyClick(spin(0), Qt::Key_Down);
  EXPECT_EQ(texts()[0], "85.0");
  type_into(spin(0), "99.8");
  QTest::keyClick(spin(0), Qt::Key_Up);
  // 99.8 steps up to 100.0 and stays there on the next Up.
  EXPECT_EQ(texts()[0], "100.0");
  QTest::keyClick(spin(0), Qt::Key_Up);
  EXPECT_EQ(texts()[0], "100.0") << "the arrows stop at 100";
}

// The seam slider moves the seam strips only; the stamp keeps its preset.
TEST_F(PositionTest, SeamSliderMovesOnlyTheSeam) {
  StampApp& app = open_window();
  open_positions();
  // 300 tenths is 30 %, stored as seam ratio 0.7, while the stamp keeps no custom position and
  // keeps its preset label.
  slider(2)->setValue(300);
  EXPECT_EQ(app.seam_y_percent_var.get(), 30.0);
  EXPECT_DOUBLE_EQ(app.custom_seam_y_ratio().value(), 0.7);
  EXPECT_FALSE(app.custom_stamp_position());
  EXPECT_EQ(app.normal_position_var.get(), "右下") << "the preset label stays";
  EXPECT_EQ(texts()[2], "30.0");
  // And the X slider moves the stamp only.
  slider(0)->setValue(600);
  ASSERT_TRUE(app.custom_stamp_position());
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, 0.6);
  EXPECT_DOUBLE_EQ(app.custom_seam_y_ratio().value(), 0.7);
}

// One refused typed value: its name, the text, whether it is committed by leaving the box instead
// of by Return, and the message.
struct SpinRefusal {
  const char* name;
  const char* typed;
  bool by_focus_loss;
  const char* message;
};

class PositionRefusals : public PositionTest, public ::testing::WithParamInterface<SpinRefusal> {};

TEST_P(PositionRefusals, ShowTheMessageAndPutTheLastAppliedValuesBack) {
  StampApp& app = open_window();
  open_positions();
  // Moving one slider applies all three fields at once: 60, 85 and 50.
  slider(0)->setValue(600);  // applied: 60, 85, 50
  const auto applied = app.custom_stamp_position();
  type_into(spin(1), GetParam().typed);
  if (GetParam().by_focus_loss)
    leave(spin(1));
  else
    QTest::keyClick(spin(1), Qt::Key_Return);
  // Either way of committing must show the error exactly once.
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "位置无效");
  EXPECT_EQ(last_shown().text, GetParam().message);
  // The fields go back to the last applied values, and the applied stamp position is unchanged.
  EXPECT_EQ(texts(), (std::vector<std::string>{"60.0", "85.0", "50.0"}));
  EXPECT_EQ(app.custom_stamp_position(), applied);
}

// Numbers outside 0..100 get the range message; letters, or an empty box, get the number message.
INSTANTIATE_TEST_SUITE_P(
    Typed, PositionRefusals,
    ::testing::Values(SpinRefusal{"AboveHundred", "101", false, "印章位置百分比必须在 0 到 100 之间。"},
                      SpinRefusal{"Negative", "-1", false, "印章位置百分比必须在 0 到 100 之间。"},
                      SpinRefusal{"LettersLeavingTheBox", "abc", true, "位置必须填写 0 到 100 之间的数字。"},
                      SpinRefusal{"EmptyOnReturn", "", false, "位置必须填写 0 到 100 之间的数字。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PositionTest, SliderWithAnotherFieldInvalidAppliesNothingSilently) {
  StampApp& app = open_window();
  open_positions();
  // Y holds letters when the X slider moves.
  type_into(spin(1), "abc");
  slider(0)->setValue(412);
  // The slider's own field takes 41.2 (412 tenths), but nothing is applied because Y is invalid,
  // and a slider move shows no error box.
  EXPECT_EQ(app.normal_x_percent_var.get(), 41.2) << "the moved field keeps its value";
  EXPECT_FALSE(app.custom_stamp_position());
  EXPECT_FALSE(app.custom_seam_y_ratio());
  EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(PositionTest, AdjustsOnlyTheSelectedEntry) {
  StampApp& app = open_window();
  open_positions();
  // Three entries, each fine-tuned while it was the new, selected one: 10 %,
  // 20 % and 30 % from the left.
  for (int i = 0; i < 3; ++i) {
    app.normal_pages_var.set(std::to_string(i + 1));
    app._add_normal_placement();
    // Slider values 100, 200 and 300 are 10, 20 and 30 %; each add selects the new entry, so each
    // move lands on it.
    slider(0)->setValue(100 * (i + 1));
  }
  click("normal_list_button");
  select_row(1);
  ASSERT_EQ(app.selected_normal_placement(), 1u);
  // With entry 1 selected only entry 1 changes, and its Y equals the applied stamp position's;
  // entries 0 and 2 keep 0.1 and 0.3.
  slider(0)->setValue(700);
  EXPECT_DOUBLE_EQ(app.normal_placements()[1].custom_x_ratio.value(), 0.7);
  EXPECT_EQ(app.normal_placements()[1].custom_y_ratio, app.custom_stamp_position()->y_ratio);
  EXPECT_DOUBLE_EQ(app.normal_placements()[0].custom_x_ratio.value(), 0.1);
  EXPECT_DOUBLE_EQ(app.normal_placements()[2].custom_x_ratio.value(), 0.1 * 3);
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, 0.7);
}

TEST_F(PositionTest, OpeningWithAListAndNoSelectionSelectsTheFirstEntry) {
  StampApp& app = open_window();
  list_without_selection(app);
  // Opening the fine-tuning with entries but no selection selects entry 0 and shows its 30, 40 and
  // 50.
  open_positions();
  EXPECT_EQ(app.selected_normal_placement(), 0u);
  EXPECT_EQ(texts(), (std::vector<std::string>{"30.0", "40.0", "50.0"}));
}

TEST_F(PositionTest, TheListShowsTheEntryTheFineTuningSelects) {
  StampApp& app = open_window();
  list_without_selection(app);
  click("normal_list_button");
  auto* tree = child<QTreeWidget>("normal_placement_tree");
  ASSERT_TRUE(tree->selectedItems().isEmpty());
  open_positions();
  ASSERT_EQ(app.selected_normal_placement(), 0u);
  ASSERT_EQ(tree->selectedItems().size(), 1);
  EXPECT_EQ(tree->selectedItems().front(), tree->topLevelItem(0)) << "the entry the window adjusts";
  slider(0)->setValue(600);
  EXPECT_EQ(app.normal_placements()[0].custom_x_ratio, 0.6);
  EXPECT_EQ(tree->selectedItems().front(), tree->topLevelItem(0));

  // A click on another row: the list, the record and the fine-tuning agree again.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tree->window()));
  // Clicks the centre of row 1's rectangle, in viewport coordinates.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
  EXPECT_EQ(app.selected_normal_placement(), 1u);
  ASSERT_EQ(tree->selectedItems().size(), 1);
  EXPECT_EQ(tree->selectedItems().front(), tree->topLevelItem(1));
  // Entry 1 has no custom centre, so X shows the 右下 preset.
  EXPECT_EQ(texts()[0], "85.0") << "entry 1 stands at its preset";
}

TEST_F(PositionTest, SavedDefaultsComeBackAtTheNextStartAndRestoreKeepsTheOutputFolder) {
  open_window();
  open_positions();
  // X by slider, Y typed and committed with Return, seam by slider; the three applied values are
  // then saved as defaults.
  slider(0)->setValue(800);
  type_into(spin(1), "82");
  QTest::keyClick(spin(1), Qt::Key_Return);
  slider(2)->setValue(300);
  click("save_position_defaults_button");
  EXPECT_EQ(last_shown().kind, "information");
  EXPECT_EQ(last_shown().title, "保存成功");
  EXPECT_EQ(last_shown().text, "当前完整章和骑缝章位置已保存为下次默认。");
  EXPECT_EQ(app_->status_var.get(), "已保存完整章和骑缝章位置，下次启动自动使用。");
  EXPECT_EQ(utf8(app_->position_button->text()), "位置滑动/精调（已保存）");
  const pdf_stamp::PositionSettingsStore store;
  // The store keeps the percentages as shown, {80, 82, 30}, not the ratios.
  EXPECT_EQ(store.load(), (pdf_stamp::PositionDefaults{80.0, 82.0, 30.0}));
  // A saved output folder, so the restore below can be shown to keep it.
  store.save_last_output_directory(work());

  // A second open_window stands for the next start, which reads the stored defaults.
  StampApp& again = open_window();
  EXPECT_EQ(utf8(again.position_button->text()), "位置滑动/精调（已保存）");
  open_positions();
  EXPECT_EQ(texts(), (std::vector<std::string>{"80.0", "82.0", "30.0"}));
  // Restore drops the saved defaults and the custom positions and returns to the preset values,
  // yet keeps the last output folder, which is compared in canonical form.
  click("restore_position_presets_button");
  EXPECT_EQ(utf8(again.position_button->text()), "位置滑动/精调");
  EXPECT_EQ(again.status_var.get(), "已恢复主界面位置预设；上次输出文件夹仍会保留。");
  EXPECT_FALSE(again.custom_stamp_position());
  EXPECT_FALSE(again.custom_seam_y_ratio());
  EXPECT_FALSE(again.saved_position_defaults);
  EXPECT_EQ(texts(), (std::vector<std::string>{"85.0", "85.0", "50.0"}));
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_EQ(store.load_last_output_directory(), fs::canonical(work()));
}

TEST_F(PositionTest, StoreFailuresKeepTheSavedDefaults) {
  StampApp& app = open_window();
  open_positions();
  // A damaged settings file: every read fails.
  fs::create_directories(app.position_settings->path.parent_path());
  write_text(app.position_settings->path, "{broken");
  slider(0)->setValue(700);
  click("save_position_defaults_button");
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "无法保存位置");
  // Only the start of the message is fixed; the detail after it is left open.
  EXPECT_TRUE(last_shown().text.starts_with("无法")) << last_shown().text;
  EXPECT_FALSE(app.saved_position_defaults);
  EXPECT_EQ(utf8(app.position_button->text()), "位置滑动/精调");

  // Restore fails on the same file, and the custom position from the slider stays applied.
  click("restore_position_presets_button");
  EXPECT_EQ(last_shown().title, "无法恢复位置");
  EXPECT_TRUE(app.custom_stamp_position()) << "positions stay";

  // An invalid field refuses saving with the field's message.
  fs::remove(app.position_settings->path);
  type_into(spin(0), "x");
  click("save_position_defaults_button");
  EXPECT_EQ(last_shown().title, "无法保存位置");
  EXPECT_EQ(last_shown().text, "位置必须填写 0 到 100 之间的数字。");
  EXPECT_FALSE(fs::exists(app.position_settings->path));
}

// ------------------------------------------------------------ stamp library

TEST_F(DialogTest, ImportingSealsRefusesWhatTheLibraryRefuses) {
  StampApp& app = open_window();
  // With no company name the import stops before any file dialog.
  click("import_stamp_button");
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "缺少公司名称");
  EXPECT_EQ(last_shown().text, "请先在公司下拉框中填写公司名称。");

  // Spaces around the name; the stored company is the trimmed "新公司".
  app.company_var.set(" 新公司 ");
  click("import_stamp_button");  // cancelled
  // No file answer is queued, so the open dialog is cancelled: its filter is checked and nothing
  // is imported.
  EXPECT_EQ(last_shown().kind, "open");
  EXPECT_EQ(last_shown().text, "印章图片 (*.png *.jpg *.jpeg *.webp);;所有文件 (*.*)");
  EXPECT_TRUE(app.stamp_library->list_companies().empty());

  // A text file is refused with an error and imports nothing.
  write_text(work() / "seal.txt", "not an image");
  dialogs_->file_answers.push_back(work() / "seal.txt");
  click("import_stamp_button");
  EXPECT_EQ(last_shown().title, "导入失败");
  EXPECT_EQ(last_shown().text, "请选择有效的 PNG、JPG、JPEG 或 WebP 印章图片。");

  // A valid PNG is stored as the company's 合同章, and that company and seal become the current ones.
  dialogs_->file_answers.push_back(make_png(work() / "seal.png"));
  click("import_stamp_button");
  EXPECT_EQ(app.company_var.get(), "新公司");
  EXPECT_EQ(app.company_combo->count(), 1);
  EXPECT_EQ(app.image_var.get(), app.stamp_library->get("新公司", "合同章")->string());
  EXPECT_EQ(app.status_var.get(), "已保存：新公司 - 合同章");
}

TEST_F(DialogTest, CompanyManagerRefusals) {
  const pdf_stamp::StampLibrary library;
  library.import_stamp("甲公司", "合同章", make_png(work() / "seal.png"));
  StampApp& app = open_window();
  app.company_var.set("");  // a one-off image is in use
  click("manage_stamps_button");
  EXPECT_EQ(last_shown().kind, "information");
  EXPECT_EQ(last_shown().title, "没有可管理的公司");
  EXPECT_EQ(last_shown().text, "请先从公司下拉框中选择已经导入印章的公司。");
  EXPECT_EQ(child<QWidget>("company_manager_window"), nullptr);

  app.company_var.set("甲公司");
  // A broken index makes opening the manager fail with a read error, and no manager window is
  // created.
  write_text(library.index_path, "{broken");
  click("manage_stamps_button");
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "无法读取印章库");
  EXPECT_TRUE(last_shown().text.starts_with("无法读取本地印章库：")) << last_shown().text;
  EXPECT_EQ(child<QWidget>("company_manager_window"), nullptr);
}

TEST_F(DialogTest, CompanyManagerDeletesKindsThenTheCompany) {
  const pdf_stamp::StampLibrary library;
  library.import_stamp("甲公司", "合同章", make_png(work() / "a.png"));
  // Different red values make each stored seal a different image.
  library.import_stamp("甲公司", "公章", make_png(work() / "b.png", 90));
  library.import_stamp("乙公司", "公章", make_png(work() / "c.png", 60));
  StampApp& app = open_window();
  app.company_var.set("甲公司");
  click("manage_stamps_button");
  auto* manager = child<pdf_stamp::gui::CompanyManagerDialog>("company_manager_window");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(utf8(manager->windowTitle()), "管理公司印章 - 甲公司");
  // The manager blocks the whole application and appears 80, 80 from the main window frame's
  // top-left corner.
  EXPECT_EQ(manager->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(utf8(manager->status_text("公章")), "已导入");
  EXPECT_EQ(utf8(manager->status_text("合同章")), "已导入");
  EXPECT_EQ(manager->pos(), root_->frameGeometry().topLeft() + QPoint(80, 80));
  // Each stored seal shows its picture once it is made off the window thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return manager->has_picture("公章") && manager->has_picture("合同章"); }, 10000));

  // With no yes queued the question is answered no, and the seal remains.
  click("delete_kind_公章");  // answered no
  EXPECT_EQ(last_shown().kind, "question");
  EXPECT_EQ(last_shown().title, "确认删除");
  EXPECT_EQ(last_shown().text, "确定删除“甲公司”的公章吗？\n已经生成的 PDF 不受影响。");
  EXPECT_TRUE(library.get("甲公司", "公章"));

  dialogs_->yes_no_answers.push_back(true);
  // Confirmed: the seal leaves the library, its status turns to 未导入 and only its picture is
  // dropped.
  click("delete_kind_公章");
  EXPECT_FALSE(library.get("甲公司", "公章"));
  EXPECT_EQ(utf8(manager->status_text("公章")), "未导入");
  EXPECT_FALSE(manager->has_picture("公章")) << "a deleted seal's picture goes with it";
  EXPECT_TRUE(manager->has_picture("合同章"));
  EXPECT_EQ(app.status_var.get(), "已删除：甲公司 - 公章");

  // Deleting a kind that is already gone gives an information box instead of a question.
  click("delete_kind_公章");
  EXPECT_EQ(last_shown().kind, "information");
  EXPECT_EQ(last_shown().title, "无需删除");
  EXPECT_EQ(last_shown().text, "甲公司 尚未导入公章。");

  // The last kind: the company leaves the list, the manager stays open.
  dialogs_->yes_no_answers.push_back(true);
  click("delete_kind_合同章");
  EXPECT_EQ(utf8(manager->status_text("合同章")), "未导入");
  EXPECT_TRUE(manager->isVisible());
  // The combo keeps only 乙公司, which becomes the current company.
  EXPECT_EQ(app.company_combo->count(), 1);
  EXPECT_EQ(app.company_var.get(), "乙公司");

  click("delete_company_button");  // answered no
  EXPECT_EQ(last_shown().title, "确认删除公司");
  EXPECT_EQ(last_shown().text, "确定删除“甲公司”及其全部印章吗？\n已经生成的 PDF 不受影响。");
  EXPECT_TRUE(manager->isVisible());
  dialogs_->yes_no_answers.push_back(true);
  click("delete_company_button");
  // 乙公司, now chosen, has no 合同章: that stays said after the deletion.
  EXPECT_EQ(app.status_var.get(), "已删除公司：甲公司　乙公司 尚未导入合同章。");
  // The manager closes after the company is deleted; pending deletions run before its pointer is
  // checked.
  process_deletions();
  EXPECT_EQ(app.company_manager_window, nullptr);
  EXPECT_EQ(library.list_companies(), std::vector<std::string>{"乙公司"});
}

TEST_F(DialogTest, CompanyManagerReportsAFailedDeletionAndStaysOpen) {
  const pdf_stamp::StampLibrary library;
  library.import_stamp("甲公司", "合同章", make_png(work() / "a.png"));
  StampApp& app = open_window();
  click("manage_stamps_button");
  auto* manager = child<QWidget>("company_manager_window");
  ASSERT_NE(manager, nullptr);
  // The index's bytes are kept so they can be restored after the planted failure.
  const std::string index = [&] {
    std::ifstream in(library.index_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  write_text(library.index_path, "{broken");
  dialogs_->yes_no_answers.push_back(true);
  // The deletion is confirmed, but reading the broken index fails, so an error box appears and the
  // manager stays open.
  click("delete_company_button");
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "删除失败");
  EXPECT_TRUE(last_shown().text.starts_with("无法读取本地印章库：")) << last_shown().text;
  EXPECT_TRUE(manager->isVisible());
  // Restoring the original index shows that the failed deletion removed nothing.
  write_text(library.index_path, index);
  EXPECT_TRUE(library.get("甲公司", "合同章")) << "the seal is still there";
  (void)app;
}

// ------------------------------------------------------------ signature library

TEST_F(DialogTest, ImportingASignatureUpdatesThatSignersPlacements) {
  StampApp& app = open_window();
  // This label stands for no saved signer, so importing asks for a name first.
  app.signature_person_var.set("临时签字（不保存）");
  click("import_signature_button");
  EXPECT_EQ(last_shown().title, "缺少签字人");
  EXPECT_EQ(last_shown().text, "请先在签字人框中填写姓名。");

  load_pdf(3);
  // Pages 0 and 2 carry 张三 with old.png, page 1 carries 李四.
  add_signature_on_page("张三", make_png(work() / "old.png"), 0);
  add_signature_on_page("李四", make_png(work() / "other.png"), 1);
  add_signature_on_page("张三", work() / "old.png", 2);
  app.signature_person_var.set("张三");
  write_text(work() / "sign.txt", "x");
  dialogs_->file_answers.push_back(work() / "sign.txt");
  // An invalid file changes nothing: placement 0 still uses old.png.
  click("import_signature_button");
  EXPECT_EQ(last_shown().title, "导入失败");
  EXPECT_EQ(last_shown().text, "请选择有效的 PNG、JPG、JPEG 或 WebP 签字图片。");
  EXPECT_EQ(app.signature_placements()[0].image_path, work() / "old.png");

  dialogs_->file_answers.push_back(make_png(work() / "sign.png"));
  // A valid import stores the image in the library and points every 张三 placement at the stored
  // copy, leaving 李四's alone.
  click("import_signature_button");
  const fs::path stored = app.signature_library->get("张三").value();
  EXPECT_EQ(app.signature_var.get(), stored.string());
  EXPECT_EQ(app.signature_placements()[0].image_path, stored);
  EXPECT_EQ(app.signature_placements()[1].image_path, work() / "other.png");
  EXPECT_EQ(app.signature_placements()[2].image_path, stored);
  EXPECT_EQ(app.status_var.get(), "已保存签字人：张三");
}

TEST_F(DialogTest, SignerManagerRefusals) {
  StampApp& app = open_window();
  // An empty library gives an information box and no manager.
  click("manage_signatures_button");
  EXPECT_EQ(last_shown().kind, "information");
  EXPECT_EQ(last_shown().title, "没有可管理的签字人");
  EXPECT_EQ(last_shown().text, "请先导入至少一位签字人的图片。");
  // The library root is created so that a broken index can be planted in it.
  fs::create_directories(app.signature_library->root);
  write_text(app.signature_library->index_path, "[1, 2");
  click("manage_signatures_button");
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "无法读取签字人库");
  EXPECT_EQ(child<QWidget>("signature_manager_window"), nullptr);
}

TEST_F(DialogTest, SignerManagerDeletesASignerWithTheirPlacements) {
  const pdf_stamp::SignatureLibrary library;
  library.import_signature("张三", make_png(work() / "a.png"));
  library.import_signature("李四", make_png(work() / "b.png"));
  StampApp& app = open_window();
  load_pdf(3);
  const fs::path zhang = library.get("张三").value();
  // 张三 on pages 0, 1 and 2, and 李四 on page 0.
  add_signature_on_page("张三", zhang, 0);
  add_signature_on_page("李四", library.get("李四").value(), 0);
  add_signature_on_page("张三", zhang, 1);
  add_signature_on_page("张三", zhang, 2);
  click("manage_signatures_button");
  auto* manager = child<pdf_stamp::gui::SignerManagerDialog>("signature_manager_window");
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(utf8(manager->windowTitle()), "管理签字人 - Orvane");
  EXPECT_EQ(manager->windowModality(), Qt::ApplicationModal);
  QListWidget* list = manager->list();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(utf8(list->item(0)->text()), "张三");  // the library's order
  // The first signer is selected when the manager opens.
  EXPECT_TRUE(list->item(0)->isSelected());
  EXPECT_TRUE(QTest::qWaitFor([&] { return manager->has_picture("张三") && manager->has_picture("李四"); }, 10000));

  click("delete_signer_button");  // answered no
  EXPECT_EQ(last_shown().title, "确认删除");
  // The question counts 张三's three placements in the open document.
  EXPECT_EQ(last_shown().text,
            "确定从签字人库删除“张三”吗？\n当前文档中还有 3 处该人员签字，删除后这些页面签字也会移除。");
  EXPECT_EQ(app.signature_placements().size(), 4u);

  // A failing library keeps the window, the list and the placements.
  const std::string index = [&] {
    std::ifstream in(library.index_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  write_text(library.index_path, "{broken");
  dialogs_->yes_no_answers.push_back(true);
  // A confirmed deletion that fails to read the index keeps the list and all four placements.
  click("delete_signer_button");
  EXPECT_EQ(last_shown().title, "删除失败");
  EXPECT_TRUE(last_shown().text.starts_with("无法读取")) << last_shown().text;
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(app.signature_placements().size(), 4u);
  // The index is restored, so the next confirmed deletion succeeds.
  write_text(library.index_path, index);

  dialogs_->yes_no_answers.push_back(true);
  // Confirmed: the signer leaves the library, the list and the combo, their three placements go,
  // and the remaining signer is selected.
  click("delete_signer_button");
  EXPECT_FALSE(library.get("张三"));
  ASSERT_EQ(app.signature_placements().size(), 1u);
  EXPECT_EQ(app.signature_placements()[0].signer_name, "李四");
  EXPECT_EQ(list->count(), 1);
  EXPECT_TRUE(list->item(0)->isSelected());
  EXPECT_EQ(app.status_var.get(), "已删除签字人：张三");
  EXPECT_EQ(app.signature_person_combo->count(), 1);

  // 李四's signature deleted on the preview: the last signer has none left.
  app.preview_page_index = 0;
  // 李四's only placement is on page 0 at overlay index 0; it is selected and deleted through the
  // preview.
  app._select_overlay("signature_overlay:0");
  app._delete_selected_overlay();
  ASSERT_TRUE(app.signature_placements().empty());

  dialogs_->yes_no_answers.push_back(true);
  click("delete_signer_button");
  // With no placements the question has a single line; deleting the last signer closes the
  // manager.
  EXPECT_EQ(last_shown().text, "确定从签字人库删除“李四”吗？") << "no placements: no second line";
  process_deletions();
  EXPECT_EQ(app.signature_manager_window, nullptr) << "the last signer closes the manager";
}

}  // namespace
