// The main window built for real on the offscreen platform: its start-up
// state, the form's rules, input loading and drops, the gate between the
// preview and a job, and closing.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <fstream>

#include "gui_test_support.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "pdf_stamp/gui/window_geometry.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::JobFormState;
using pdf_stamp::gui::StampApp;

// The hint the preview shows with no document loaded. The start-up check, the refused drops and
// the drag that leaves all compare against it, so the canvas must come back to exactly this text.
const char* const NO_INPUT_HINT = "可将 PDF、Word 或图片直接拖到预览区，也可点击左侧“选择文件”。";

// Writes a text-only document of `pages` pages and returns the path, so a call can sit inside
// another expression. Writing again to an existing path replaces the file, which the preview-gate
// test uses to change a source under the same name.
fs::path make_pdf(const fs::path& path, int pages) {
  ot::write_pdf(ot::text_document(pages), path);
  return path;
}

// A 40 by 30 solid image. It serves as a seal or signature image, and also as an image input the
// window has to convert before previewing.
fs::path make_png(const fs::path& path) {
  ot::write_rgba_png(path, ot::solid_image(40, 30, 200, 30, 30, 255));
  return path;
}

// The way a pick from the open list reaches the window: the list moves to the
// item, then reports the choice, also when the item was already current.
void pick(QComboBox* combo, const char* label) {
  // findText gives -1 for a label the list lacks. The assertion only returns from this helper: the
  // failure is recorded, but the calling test goes on.
  const int index = combo->findText(QString::fromUtf8(label));
  ASSERT_GE(index, 0) << label;
  // setCurrentIndex signals nothing when the index is already current. The window tells a user's
  // choice from a program write, so emitting activated by hand is what makes the handler run in
  // both cases.
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

// Looks only at the direct entries of `temp`, not recursively. The start-up test compares the
// result with a one-element vector, so both a missing and a second preview folder fail it.
std::vector<fs::path> preview_folders(const fs::path& temp) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().starts_with("orvane-preview-")) found.push_back(entry.path());
  return found;
}

// ------------------------------------------------------------ start-up

TEST_F(WindowTest, StartsWithTheInitialValuesAndTexts) {
  // Every expectation below holds only when nothing is saved in the stores. The later tests that
  // save positions or library entries first show the other case.
  StampApp& app = open_window();
  EXPECT_EQ(utf8(root_->windowTitle()), "Orvane·PDF 本地盖章助手");

  // Each pair is the expected text and the form value that should hold it, read through get(). The
  // strings must match exactly, including the page counter and the hint.
  const std::vector<std::pair<const char*, pdf_stamp::gui::TextValue*>> texts = {
      {"", &app.input_var},           {"", &app.image_var},          {"", &app.company_var},
      {"合同章", &app.stamp_type_var}, {"", &app.signature_person_var}, {"", &app.signature_var},
      {"", &app.output_var},          {"", &app.password_var},       {"last", &app.normal_pages_var},
      {"all", &app.seam_pages_var},   {"按页宽比例", &app.size_mode_var}, {"19", &app.normal_width_var},
      {"19", &app.seam_width_var},    {"100", &app.opacity_var},     {"0", &app.margin_var},
      {"0", &app.rotation_var},       {"右下", &app.normal_position_var}, {"右侧", &app.seam_side_var},
      {"居中", &app.vertical_position_var}, {"last", &app.signature_pages_var},
      {"16", &app.signature_width_var}, {"右下", &app.signature_position_var},
      {"自动识别", &app.output_page_mode_var}, {"1", &app.manual_effective_page_var},
      {"请选择输入文件和印章。", &app.status_var}, {"第 0 / 0 页", &app.preview_page_var},
      {NO_INPUT_HINT, &app.preview_hint_var},
  };
  for (const auto& [expected, value] : texts) EXPECT_EQ(value->get(), expected);
  EXPECT_TRUE(app.normal_enabled_var.get());
  EXPECT_TRUE(app.seam_enabled_var.get());
  EXPECT_FALSE(app.reverse_var.get());
  EXPECT_TRUE(app.flatten_var.get());
  // Percent positions with no saved settings: the complete stamp at 85 % both ways and the seam at
  // 50 %.
  EXPECT_EQ(app.normal_x_percent_var.get(), 85.0);
  EXPECT_EQ(app.normal_y_percent_var.get(), 85.0);
  EXPECT_EQ(app.seam_y_percent_var.get(), 50.0);
  // No custom position and no remembered folder at start. These flip only after a save, a drag or
  // a chosen output, as the later tests show.
  EXPECT_FALSE(app.saved_position_defaults);
  EXPECT_FALSE(app.last_output_directory);
  EXPECT_FALSE(app.custom_stamp_position());
  EXPECT_FALSE(app.custom_seam_y_ratio());
  EXPECT_FALSE(app.processing);
  EXPECT_EQ(app.preview_page_count, 0);

  // The controls show the values and carry the texts of the form.
  EXPECT_EQ(utf8(find<QLineEdit>("normal_pages_entry")->text()), "last");
  EXPECT_EQ(utf8(app.normal_width_spin->text_value()), "19");
  EXPECT_EQ(utf8(app.normal_combo->currentText()), "右下");
  EXPECT_EQ(utf8(app.vertical_combo->currentText()), "居中");
  EXPECT_EQ(utf8(app.stamp_type_combo->currentText()), "合同章");
  EXPECT_EQ(utf8(app.output_page_mode_combo->currentText()), "自动识别");
  EXPECT_EQ(utf8(app.normal_list_button->text()), "完整章清单 (0)");
  EXPECT_EQ(utf8(app.position_button->text()), "位置滑动/精调");
  EXPECT_EQ(utf8(app.submit_button->text()), "生成盖章 PDF");
  EXPECT_EQ(utf8(app.normal_width_label->text()), "完整章宽度 (%)");
  EXPECT_EQ(utf8(find<QLabel>("status_label")->text()), "请选择输入文件和印章。");
  // Reduces the echo mode to "*" or "" so one string comparison asserts that the password field
  // masks its input.
  EXPECT_EQ(utf8(find<QLineEdit>("password_entry")->echoMode() == QLineEdit::Password ? "*" : ""), "*");
  // With nothing selected there is nothing to delete. The manual page spinbox starts disabled
  // while the page mode is at its automatic default.
  EXPECT_FALSE(app.delete_overlay_button->isEnabled());
  EXPECT_FALSE(app.manual_effective_page_spinbox->isEnabled());
  EXPECT_EQ(app.preview_canvas->objectName(), "preview_canvas");
  EXPECT_TRUE(app.preview_canvas->acceptDrops());

  // One preview folder, in the temporary folder the environment names.
  ASSERT_TRUE(app.preview_temp_dir);
  // Exactly one folder with the preview prefix exists in the test's temporary folder, and it is
  // the window's own.
  EXPECT_EQ(preview_folders(temp()), std::vector<fs::path>{app.preview_temp_dir->path()});
  // The first refresh is pending and replaces nothing else.
  ASSERT_TRUE(app.preview_after_id);
  // The first refresh runs on a single-shot 180 ms timer rather than at once. wait_for_refresh
  // lets it fire.
  EXPECT_EQ(app.preview_after_id->interval(), 180);
  EXPECT_TRUE(app.preview_after_id->isSingleShot());
  wait_for_refresh();
  // After that first refresh with no input, the canvas shows the drop prompt. This is different
  // from the hint in NO_INPUT_HINT.
  EXPECT_EQ(utf8(app.preview_canvas->message()), "将 PDF、Word 或图片拖到这里\n也可点击左侧“选择文件”");

  // Minimum size follows the window's own size.
  EXPECT_EQ(root_->minimumWidth(), std::min(1080, root_->width()));
  EXPECT_EQ(root_->minimumHeight(), std::min(640, root_->height()));
}

// A work area given as width, height and top-left corner, and the rectangle the window should take
// in it.
struct GeometryCase {
  const char* name;
  int work_width, work_height, work_left, work_top;
  pdf_stamp::gui::ScreenRect expected;  // left, top, width, height
};

class WindowGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometry, FitsAndCentresInTheWorkArea) {
  const GeometryCase& c = GetParam();
  EXPECT_EQ(pdf_stamp::gui::_window_geometry(c.work_width, c.work_height, c.work_left, c.work_top),
            c.expected);
}

// Traced from the table: the window is 1380 by 720 when that fits, centred with integer division.
// FullHd gives (1920-1380)/2 = 270 and (1040-720)/2 = 160. Where it does not fit, it is the work
// area less 16 on each side: 1024-32 = 992. TaskbarLeft adds the work area's left edge, 60 + 240.
// Width never drops below 1, so a 20-wide area gives width 1 at 5 + (20-1)/2 = 14.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowGeometry,
    ::testing::Values(GeometryCase{"FullHd", 1920, 1040, 0, 0, {270, 160, 1380, 720}},
                      GeometryCase{"Small", 1024, 728, 0, 0, {16, 16, 992, 696}},
                      GeometryCase{"TaskbarLeft", 1860, 1080, 60, 0, {60 + 240, 180, 1380, 720}},
                      GeometryCase{"ThirtyThreeWide", 33, 800, 0, 0, {16, 40, 1, 720}},
                      GeometryCase{"NarrowerThanThirtyTwo", 20, 20, 5, 7, {5 + 9, 7 + 9, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The main window, the preview window and the work area as rectangles, the wanted width and
// height, and the narrowest width allowed.
struct BesideCase {
  const char* name;
  pdf_stamp::gui::ScreenRect main, preview, work;
  int width, height, min_width;
  pdf_stamp::gui::ScreenRect expected;
};

class BesideMainWindow : public ::testing::TestWithParam<BesideCase> {};

// Traced from the table. On the right, the window starts at the main window's right edge, 500+1380
// = 1880, if 2560-1880 leaves the 680 it needs. On the left, it ends at the main window's left
// edge, 1000-680 = 320. With neither, it goes to x 0, narrowed to the preview's left edge (620)
// but not below the minimum (480). A preview on the left sends it to 1366-680 = 686. A top of 900
// with height 330 would pass 1040, so it becomes 710.
TEST_P(BesideMainWindow, StaysOffThePreview) {
  const BesideCase& c = GetParam();
  EXPECT_EQ(pdf_stamp::gui::_beside_main_window(c.main, c.preview, c.work, c.width, c.height, c.min_width),
            c.expected);
}

// A 2560-pixel screen has room on the right; a main window pushed right
// leaves room on the left; at 1920 and 1366 there is none, and the window
// goes to the left edge, narrowed to the form's width but not below 480.
INSTANTIATE_TEST_SUITE_P(
    Table, BesideMainWindow,
    ::testing::Values(
        BesideCase{"RoomOnTheRight", {500, 340, 1380, 720}, {1010, 400, 850, 600}, {0, 0, 2560, 1400}, 680, 330,
                   480, {1880, 340, 680, 330}},
        BesideCase{"RoomOnTheLeft", {1000, 100, 900, 700}, {1400, 150, 480, 600}, {0, 0, 1920, 1040}, 680, 330,
                   480, {320, 100, 680, 330}},
        BesideCase{"FullHdFormIsWideEnough", {270, 160, 1380, 720}, {1000, 200, 630, 640}, {0, 0, 1920, 1040},
                   680, 330, 480, {0, 160, 680, 330}},
        BesideCase{"SmallScreenNarrowed", {16, 16, 1334, 720}, {620, 60, 720, 640}, {0, 0, 1366, 768}, 760, 320,
                   480, {0, 16, 620, 320}},
        BesideCase{"NeverBelowTheMinimum", {0, 0, 800, 600}, {300, 40, 480, 520}, {0, 0, 800, 600}, 688, 320, 480,
                   {0, 0, 480, 320}},
        BesideCase{"PreviewOnTheLeft", {16, 16, 1334, 720}, {30, 60, 600, 640}, {0, 0, 1366, 768}, 680, 330, 480,
                   {686, 16, 680, 330}},
        BesideCase{"TopKeptInTheWorkArea", {0, 900, 1000, 300}, {500, 920, 480, 260}, {0, 0, 1920, 1040}, 680,
                   330, 480, {1000, 710, 680, 330}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, SavedPositionsStartAsCustomPositions) {
  // Saved as percents: x 80, y 82, seam 30.
  pdf_stamp::PositionSettingsStore().save({80.0, 82.0, 30.0});
  StampApp& app = open_window();
  ASSERT_TRUE(app.custom_stamp_position());
  // x is kept as it is, 80 % becomes 0.8. The vertical percents are inverted: 82 % gives the ratio
  // 1 - 0.82 = 0.18, and the seam's 30 % gives 1 - 0.30 = 0.7.
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, 0.8);
  EXPECT_NEAR(app.custom_stamp_position()->y_ratio, 0.18, 1e-12);
  ASSERT_TRUE(app.custom_seam_y_ratio());
  EXPECT_NEAR(*app.custom_seam_y_ratio(), 0.7, 1e-12);
  EXPECT_EQ(app.normal_x_percent_var.get(), 80.0);
  EXPECT_EQ(app.normal_y_percent_var.get(), 82.0);
  EXPECT_EQ(app.seam_y_percent_var.get(), 30.0);
  // The button's text says that saved positions are in use.
  EXPECT_EQ(utf8(app.position_button->text()), "位置滑动/精调（已保存）");
}

// The record the preview and the job are computed from carries the window's
// values: a fresh window gives the record's own defaults, and edits and saved
// positions reach it.
TEST_F(WindowTest, JobFormStateFollowsTheWindow) {
  // A fresh window with nothing saved gives a default-constructed record, so the window's own
  // defaults and the record's must agree field by field.
  EXPECT_EQ(open_window()._job_form_state(), JobFormState{});
  pdf_stamp::PositionSettingsStore().save({80.0, 82.0, 30.0});
  StampApp& app = open_window();
  app.normal_width_var.set("23");
  app.reverse_var.set(true);
  // The password reaches the record with its spaces; nothing trims it.
  app.password_var.set(" pw ");
  const JobFormState state = app._job_form_state();
  EXPECT_EQ(state.normal_width, "23");
  EXPECT_TRUE(state.reverse);
  EXPECT_EQ(state.password, " pw ");
  ASSERT_TRUE(state.custom_stamp_position);
  EXPECT_DOUBLE_EQ(state.custom_stamp_position->x_ratio, 0.8);
  EXPECT_NEAR(state.custom_stamp_position->y_ratio, 0.18, 1e-12);
  ASSERT_TRUE(state.custom_seam_y_ratio);
  EXPECT_NEAR(*state.custom_seam_y_ratio, 0.7, 1e-12);
}

TEST_F(WindowTest, UnreadableSettingsOpenTheWindowWithTheStoresMessage) {
  fs::create_directories(app_data());
  std::ofstream(app_data() / "settings.json") << "{not json";
  std::string expected;
  // The expected message is taken from the store's own error, so the test follows its wording. The
  // assertion below confirms that loading this file really throws.
  try {
    pdf_stamp::PositionSettingsStore().load();
  } catch (const pdf_stamp::PositionSettingsError& error) {
    expected = error.what();
  }
  ASSERT_FALSE(expected.empty());

  StampApp& app = open_window();
  // The store's message is both the status value and the label's text, and the window still opens
  // and works.
  EXPECT_EQ(app.status_var.get(), expected);
  EXPECT_EQ(utf8(find<QLabel>("status_label")->text()), expected);
  EXPECT_FALSE(app.last_output_directory);
  EXPECT_FALSE(app.saved_position_defaults);
  // The window works: a document loads and is previewed.
  const fs::path input = make_pdf(work() / "a.pdf", 2);
  app._load_input_file(input);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2);
}

TEST_F(WindowTest, LibraryChoicesAtStartUp) {
  const fs::path seal = make_png(work() / "seal.png");
  const pdf_stamp::StampLibrary library;
  library.import_stamp("乙公司", "合同章", seal);
  library.import_stamp("甲公司", "公章", seal);
  // Opened after the imports, so the company list is filled from the library at start-up.
  StampApp& app = open_window();
  // The first company by code point: 乙 (U+4E59) before 甲 (U+7532).
  EXPECT_EQ(app.company_var.get(), "乙公司");
  // get returns an optional-like path for a company and kind; dereferenced here because the entry
  // was just imported.
  EXPECT_EQ(app.image_var.get(), library.get("乙公司", "合同章")->string());
  EXPECT_EQ(app.status_var.get(), "已选择：乙公司 - 合同章");
  EXPECT_EQ(app.company_combo->count(), 2);

  // Choosing 甲公司 (only a 公章) with the kind 合同章 clears the stamp.
  pick(app.company_combo, "甲公司");
  EXPECT_EQ(app.image_var.get(), "");
  EXPECT_EQ(app.status_var.get(), "甲公司 尚未导入合同章。");
  // Changing the kind to the one 甲公司 has restores its seal from the library.
  pick(app.stamp_type_combo, "公章");
  EXPECT_EQ(app.image_var.get(), library.get("甲公司", "公章")->string());

  // A typed name resolves at once, as a chosen one: no seal of another
  // company stays in the form; Return and leaving the field choose it too.
  QTest::keyClicks(app.company_combo->lineEdit(), "x");
  EXPECT_EQ(app.company_var.get(), "甲公司x");
  EXPECT_EQ(app.image_var.get(), "") << "the seal of 甲公司 must not stay for 甲公司x";
  EXPECT_EQ(app.status_var.get(), "甲公司x 尚未导入公章。");
  QTest::keyClick(app.company_combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(app.status_var.get(), "甲公司x 尚未导入公章。");
  EXPECT_EQ(app.image_var.get(), "");
  // Setting the value from code changes the field but runs no choice, so the status still names
  // 甲公司x.
  app.company_var.set("乙公司");
  EXPECT_EQ(app.status_var.get(), "甲公司x 尚未导入公章。") << "a program write chooses nothing";
  // Leaving the field chooses what it now holds, 乙公司, under the kind 公章, which 乙公司 lacks.
  QFocusEvent focus_out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(app.company_combo->lineEdit(), &focus_out);
  EXPECT_EQ(app.status_var.get(), "乙公司 尚未导入公章。");
}

// ------------------------------------------------------------ the form

TEST_F(WindowTest, ModeCheckBoxesSwitchTheirFieldsAndKeepValues) {
  StampApp& app = open_window();
  auto* normal = find<QCheckBox>("normal_enabled_check");
  auto* seam = find<QCheckBox>("seam_enabled_check");
  // The fields each check box governs. The state of every one is tested after each click, with its
  // object name in the message.
  const std::vector<QWidget*> normal_fields = {app.normal_pages_entry, app.normal_width_spin, app.normal_combo};
  const std::vector<QWidget*> seam_fields = {app.seam_pages_entry, app.seam_width_spin, app.seam_side_combo,
                                             app.vertical_combo, app.reverse_check};
  // Values set before the boxes are switched off; the last lines check that they survive a disable
  // and enable.
  app.normal_width_var.set("23");
  app.seam_pages_var.set("1-3");
  // Lets the pending refresh run first, so the check below sees a request made by the click and
  // not one left from start-up or the edits above.
  wait_for_refresh();

  QTest::mouseClick(normal, Qt::LeftButton);
  EXPECT_FALSE(app.normal_enabled_var.get());
  for (QWidget* w : normal_fields) EXPECT_FALSE(w->isEnabled()) << utf8(w->objectName());
  for (QWidget* w : seam_fields) EXPECT_TRUE(w->isEnabled()) << utf8(w->objectName());
  EXPECT_TRUE(app.preview_after_id) << "a refresh is scheduled";
  QTest::mouseClick(seam, Qt::LeftButton);
  for (QWidget* w : seam_fields) EXPECT_FALSE(w->isEnabled()) << utf8(w->objectName());
  // Signatures and copy protection stay usable.
  EXPECT_TRUE(app.signature_width_spin->isEnabled());
  EXPECT_TRUE(find<QCheckBox>("flatten_check")->isEnabled());

  QTest::mouseClick(normal, Qt::LeftButton);
  QTest::mouseClick(seam, Qt::LeftButton);
  for (QWidget* w : normal_fields) EXPECT_TRUE(w->isEnabled());
  for (QWidget* w : seam_fields) EXPECT_TRUE(w->isEnabled());
  EXPECT_EQ(utf8(app.normal_width_spin->text_value()), "23");
  EXPECT_EQ(utf8(app.seam_pages_entry->text()), "1-3");
}

// The size basis only relabels the width fields. The number 19 is kept as it is, not converted
// between percent and millimetres.
TEST_F(WindowTest, SizeBasisRelabelsTheWidthsAndKeepsTheNumbers) {
  StampApp& app = open_window();
  pick(app.size_mode_combo, "固定毫米");
  EXPECT_EQ(app.size_mode_var.get(), "固定毫米");
  EXPECT_EQ(utf8(app.normal_width_label->text()), "完整章宽度 (mm)");
  EXPECT_EQ(utf8(app.seam_width_label->text()), "骑缝章总宽度 (mm)");
  EXPECT_EQ(utf8(app.signature_width_label->text()), "签字宽度 (mm)");
  EXPECT_EQ(app.normal_width_var.get(), "19");
  pick(app.size_mode_combo, "按页宽比例");
  EXPECT_EQ(utf8(app.normal_width_label->text()), "完整章宽度 (%)");
  EXPECT_EQ(utf8(app.signature_width_label->text()), "签字宽度 (%)");
}

TEST_F(WindowTest, ListHandlersRunOnTheUsersChoiceOnly) {
  StampApp& app = open_window();
  // Fine-tuned positions: the complete stamp at (0.3, 0.4), the seam at 0.2.
  set_positions(30.0, 60.0, 80.0);
  // A write by the program: the list follows, the dragged position stays.
  app.normal_position_var.set("左上");
  EXPECT_EQ(utf8(app.normal_combo->currentText()), "左上");
  EXPECT_TRUE(app.custom_stamp_position());
  // The user picks the label already shown: the dragged position goes.
  pick(app.normal_combo, "左上");
  EXPECT_FALSE(app.custom_stamp_position());
  // Choosing the 左上 preset gives 15 % both ways. Choosing 底部 below gives the seam 85 %.
  EXPECT_EQ(app.normal_x_percent_var.get(), 15.0);
  EXPECT_EQ(app.normal_y_percent_var.get(), 15.0);

  app.vertical_position_var.set("底部");
  EXPECT_TRUE(app.custom_seam_y_ratio());
  pick(app.vertical_combo, "底部");
  EXPECT_FALSE(app.custom_seam_y_ratio());
  EXPECT_EQ(app.seam_y_percent_var.get(), 85.0);
}

TEST_F(WindowTest, SignaturePositionAndWidthEditTheSelectedSignature) {
  StampApp& app = open_window();
  load_document(1);
  const fs::path image = make_png(work() / "sign.png");
  // Two signatures on the first page. The second one added becomes the selection.
  add_signature_on_page("张三", image, 0);
  add_signature_on_page("张三", image, 0);
  ASSERT_EQ(app.selected_overlay_tag(), "signature_overlay:1") << "the one added last";
  const pdf_stamp::SignaturePlacement signature = app.signature_placements()[0];
  // Both start alike: width 16 and a custom x from being placed on the page.
  ASSERT_EQ(app.signature_placements()[1], signature);
  ASSERT_EQ(signature.width_value, 16);
  ASSERT_TRUE(signature.custom_x_ratio);

  // Only the selected signature takes the new preset, and its custom x is dropped. The first stays
  // equal to its copy.
  pick(app.signature_position_combo, "左下");
  EXPECT_EQ(app.signature_placements()[1].position, "bottom-left");
  EXPECT_FALSE(app.signature_placements()[1].custom_x_ratio);
  EXPECT_EQ(app.signature_placements()[0], signature);

  // Zero and text that is not a number leave the selected signature's width at 16.
  for (const char* rejected : {"0", "abc"}) {
    app.signature_width_var.set(rejected);
    EXPECT_EQ(app.signature_placements()[1].width_value, 16) << rejected;
  }
  // Typing appends to the current "abc", so the field holds "abc2". That still fails, and the
  // width stays 16.
  QTest::keyClicks(app.signature_width_spin, "2");  // "abc" + "2" is no number either
  EXPECT_EQ(app.signature_placements()[1].width_value, 16);
  app.signature_width_var.set("12");
  EXPECT_EQ(app.signature_placements()[1].width_value, 12);

  // With no selection, a position choice changes no signature. The earlier bottom-left stays.
  app._clear_overlay_selection();
  pick(app.signature_position_combo, "右上");
  EXPECT_EQ(app.signature_placements()[1].position, "bottom-left") << "no signature selected";
}

TEST_F(WindowTest, HelpButtonShowsItsTopic) {
  open_window();
  // The help buttons are named "help_" plus their topic. The dialog shows param_help's text for
  // that topic, which must exist for the dereference.
  QTest::mouseClick(find<QPushButton>("help_距页边"), Qt::LeftButton);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].kind, "information");
  EXPECT_EQ(dialogs_->shown[0].title, "距页边 - 帮助");
  EXPECT_EQ(dialogs_->shown[0].text, *pdf_stamp::gui::param_help("距页边"));
}

TEST_F(WindowTest, PreviewRequestsMergeIntoOneRefresh) {
  StampApp& app = open_window();
  // Clears the start-up request so that the next timer seen is the one the opacity write makes.
  wait_for_refresh();
  app.opacity_var.set("90");
  // QPointer becomes null if the timer object is deleted. The check below therefore accepts a
  // deleted timer as well as a stopped one.
  const QPointer<QTimer> first = app.preview_after_id;
  ASSERT_TRUE(first);
  QTest::keyClicks(find<QLineEdit>("margin_entry"), "5");
  ASSERT_TRUE(app.preview_after_id);
  EXPECT_NE(app.preview_after_id.data(), first.data());
  EXPECT_TRUE(!first || !first->isActive()) << "the earlier request is cancelled";
  // The typed 5 lands after the field's default "0", giving "05". The store keeps the text as
  // typed.
  EXPECT_EQ(app.margin_var.get(), "05");
  // An unchanged write still asks for a refresh.
  wait_for_refresh();
  // Writing the same value again still schedules a refresh.
  app.margin_var.set("05");
  EXPECT_TRUE(app.preview_after_id);
}

// ------------------------------------------------------------ loading

TEST_F(WindowTest, LoadingResetsThePerDocumentStateAndKeepsTheRest) {
  StampApp& app = open_window();
  const fs::path first = make_pdf(work() / "first.pdf", 3);
  app.image_var.set(make_png(work() / "seal.png").string());
  app._load_input_file(first);
  wait_for_refresh();
  // Index 2 is page 3, where the free stamp below is placed.
  app.preview_page_index = 2;

  // Per-document state that a load resets: the form's stamp and one added on
  // page 3 in the list (that one selected), a signature (the selected
  // overlay), fine-tuned positions.
  app._add_free_stamp_current_page();
  // The form's own stamp and the one just added to the list, with the added one selected.
  ASSERT_EQ(app.normal_placements().size(), 2u);
  ASSERT_EQ(app.selected_normal_placement(), 1u);
  add_signature_on_page("张三", make_png(work() / "sign.png"), 2);
  ASSERT_TRUE(app.custom_signature_position());
  ASSERT_EQ(app.selected_overlay_tag(), "signature_overlay:0");
  app.normal_pages_var.set("2");
  app.normal_position_var.set("居中");
  // Moves the complete stamp. The seam at 75 % becomes ratio 0.25, which the load must keep.
  set_positions(10.0, 80.0, 75.0);  // the seam at 0.25 stays
  app.signature_position_var.set("左上");
  app.manual_effective_page_user_set = true;
  app.manual_effective_page_var.set("2");
  // What a load keeps.
  app.image_var.set("/seals/a.png");
  app.seam_pages_var.set("1-2");
  app.seam_width_var.set("30");
  app.seam_side_var.set("左侧");
  app.vertical_position_var.set("顶部");
  app.reverse_var.set(true);
  app.size_mode_var.set("固定毫米");
  app.normal_width_var.set("42");
  app.opacity_var.set("80");
  app.flatten_var.set(false);
  app.output_page_mode_var.set("保留全部");
  app.password_var.set("pw");

  const fs::path second = make_pdf(work() / "合同 二.pdf", 2);
  app._load_input_file(second);
  // Checked before the refresh runs. Page count 0 and no input key mean the old document's preview
  // is dropped at once.
  EXPECT_TRUE(app.normal_placements().empty());
  EXPECT_TRUE(app.signature_placements().empty());
  EXPECT_FALSE(app.selected_normal_placement());
  EXPECT_EQ(app.normal_pages_var.get(), "last");
  EXPECT_EQ(app.normal_position_var.get(), "右下");
  EXPECT_FALSE(app.custom_stamp_position());
  EXPECT_EQ(app.signature_position_var.get(), "右下");
  EXPECT_FALSE(app.custom_signature_position());
  EXPECT_FALSE(app.selected_overlay_tag());
  EXPECT_EQ(utf8(app.normal_list_button->text()), "完整章清单 (0)");
  EXPECT_EQ(app.input_var.get(), second.string());
  EXPECT_EQ(app.preview_page_index, 0);
  EXPECT_EQ(app.preview_page_count, 0);
  EXPECT_FALSE(app.preview_input_key);
  EXPECT_FALSE(app.manual_effective_page_user_set);
  EXPECT_EQ(app.manual_effective_page_var.get(), "1");
  // No folder is remembered yet, so the output is proposed beside the input with the suffix added.
  EXPECT_EQ(app.output_var.get(), (work() / "合同 二-stamped.pdf").string());
  EXPECT_EQ(app.status_var.get(), "正在加载：合同 二.pdf……");

  EXPECT_EQ(app.image_var.get(), "/seals/a.png");
  EXPECT_EQ(app.seam_pages_var.get(), "1-2");
  EXPECT_EQ(app.seam_width_var.get(), "30");
  EXPECT_EQ(app.seam_side_var.get(), "左侧");
  EXPECT_EQ(app.vertical_position_var.get(), "顶部");
  // The seam's fine-tuned ratio is not per document and survives the load.
  EXPECT_EQ(app.custom_seam_y_ratio(), 0.25);
  EXPECT_TRUE(app.reverse_var.get());
  EXPECT_EQ(app.size_mode_var.get(), "固定毫米");
  EXPECT_EQ(app.normal_width_var.get(), "42");
  EXPECT_EQ(app.opacity_var.get(), "80");
  EXPECT_FALSE(app.flatten_var.get());
  EXPECT_EQ(app.output_page_mode_var.get(), "保留全部");
  EXPECT_EQ(app.password_var.get(), "pw");

  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2);
  EXPECT_EQ(app.preview_page_var.get(), "第 1 / 2 页");
  EXPECT_EQ(app.status_var.get(), "已加载：合同 二.pdf");
}

TEST_F(WindowTest, LoadingAppliesTheSavedDefaultPosition) {
  // Saved as x 70 % and y 20 %. A load reapplies them as ratios 0.7 and 1 - 0.20 = 0.8, even after
  // a preset dropped them.
  pdf_stamp::PositionSettingsStore().save({70.0, 20.0, 50.0});
  StampApp& app = open_window();
  pick(app.normal_combo, "右下");  // the user's preset drops the saved position
  ASSERT_FALSE(app.custom_stamp_position());
  app._load_input_file(make_pdf(work() / "a.pdf", 1));
  ASSERT_TRUE(app.custom_stamp_position());
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, 0.7);
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->y_ratio, 0.8);
}

TEST_F(WindowTest, LoadingDuringAJobIsRefused) {
  StampApp& app = open_window();
  // Set by hand to stand in for a running job. The load is refused with a dialog, and the input
  // stays empty.
  app.processing = true;
  app._load_input_file(make_pdf(work() / "a.pdf", 1));
  EXPECT_EQ(app.input_var.get(), "");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "正在生成");
  EXPECT_EQ(dialogs_->shown[0].text, "当前文档正在生成盖章 PDF，请完成后再更换输入文件。");
}

struct OutputPathCase {
  const char* name;
  const char* source;
  // nullopt means that no output folder is remembered.
  std::optional<const char*> folder;
  const char* expected;
};

class DefaultOutputPath : public ::testing::TestWithParam<OutputPathCase> {};

TEST_P(DefaultOutputPath, NamesTheStampedCopy) {
  const OutputPathCase& c = GetParam();
  const auto folder = c.folder ? std::optional<fs::path>(*c.folder) : std::nullopt;
  EXPECT_EQ(StampApp::_default_output_path(c.source, folder), fs::path(c.expected));
}

// The suffix goes before the last extension only. An input that already ends in -stamped would get
// its own name back, so "-2" is added; in another folder there is no clash. A name that is only
// the suffix is treated as a stem, giving -stamped-stamped.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultOutputPath,
    ::testing::Values(OutputPathCase{"RememberedFolder", "/in/合同.docx", "/out", "/out/合同-stamped.pdf"},
                      OutputPathCase{"SourceFolder", "/in/合同.docx", std::nullopt, "/in/合同-stamped.pdf"},
                      OutputPathCase{"LastSuffixOnly", "/in/report.final.pdf", std::nullopt,
                                     "/in/report.final-stamped.pdf"},
                      // An output stamped again: one suffix, never the input's own name.
                      OutputPathCase{"OutputBesideItself", "/in/合同-stamped.pdf", std::nullopt,
                                     "/in/合同-stamped-2.pdf"},
                      OutputPathCase{"OutputIntoAnotherFolder", "/in/合同-stamped.pdf", "/out",
                                     "/out/合同-stamped.pdf"},
                      OutputPathCase{"OnlyTheSuffix", "/in/-stamped.pdf", std::nullopt, "/in/-stamped-stamped.pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ChosenOutputFolderIsRememberedAcrossRuns) {
  StampApp& app = open_window();
  const fs::path out_folder = work() / "输出";
  fs::create_directories(out_folder);
  // The answer the scripted save dialog gives. The filter it was shown is recorded as its text.
  dialogs_->file_answers.push_back(out_folder / "x.pdf");
  QTest::mouseClick(find<QPushButton>("output_button"), Qt::LeftButton);
  EXPECT_EQ(app.output_var.get(), (out_folder / "x.pdf").string());
  // The folder of the chosen file is remembered in canonical form, the same way the store keeps
  // it.
  EXPECT_EQ(app.last_output_directory, fs::canonical(out_folder));
  EXPECT_EQ(dialogs_->shown.back().text, "PDF 文件 (*.pdf)");

  // A second window reads the remembered folder back. The next load proposes its output there
  // rather than beside the input.
  StampApp& again = open_window();
  EXPECT_EQ(again.last_output_directory, fs::canonical(out_folder));
  again._load_input_file(make_pdf(work() / "报告.pdf", 1));
  EXPECT_EQ(again.output_var.get(), (fs::canonical(out_folder) / "报告-stamped.pdf").string());

  // A folder that is gone: the store's message, the remembered folder stays.
  again._remember_output_directory(work() / "missing");
  EXPECT_EQ(again.status_var.get(), "输出文件夹不存在。");
  EXPECT_EQ(again.last_output_directory, fs::canonical(out_folder));
}

TEST_F(WindowTest, ChooseInputOffersTheFiltersAndLoadsTheChoice) {
  StampApp& app = open_window();
  // No answer is queued, so the dialog counts as cancelled: nothing loads, but the filters are
  // still recorded.
  QTest::mouseClick(find<QPushButton>("input_button"), Qt::LeftButton);  // cancelled
  EXPECT_EQ(app.input_var.get(), "");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].text,
            "支持的文件 (*.pdf *.doc *.docx *.png *.jpg *.jpeg *.webp *.bmp *.tif *.tiff);;PDF 文件 (*.pdf);;"
            "Word 文件 (*.doc *.docx);;图片 (*.png *.jpg *.jpeg *.webp *.bmp *.tif *.tiff);;所有文件 (*.*)");
  const fs::path input = make_pdf(work() / "a.pdf", 1);
  dialogs_->file_answers.push_back(input);
  QTest::mouseClick(find<QPushButton>("input_button"), Qt::LeftButton);
  EXPECT_EQ(app.input_var.get(), input.string());
}

TEST_F(WindowTest, TemporarySignatureIsMarkedAndNotStored) {
  StampApp& app = open_window();
  const fs::path image = make_png(work() / "sig.png");
  dialogs_->file_answers.push_back(image);
  // A one-off signature is only held in the form. No signature library folder is created under the
  // app data.
  QTest::mouseClick(find<QPushButton>("temporary_signature_button"), Qt::LeftButton);
  EXPECT_EQ(app.signature_person_var.get(), "临时签字（不保存）");
  EXPECT_EQ(app.signature_var.get(), image.string());
  EXPECT_EQ(app.status_var.get(), "已临时选择签字图片；不会保存到签字人库。");
  EXPECT_FALSE(fs::exists(app_data() / "signature-library"));
  // Reloading an empty signer list keeps the one-off image.
  app._refresh_signature_choices();
  EXPECT_EQ(app.signature_var.get(), image.string());
  EXPECT_EQ(app.signature_person_var.get(), "临时签字（不保存）");
}

// ------------------------------------------------------------ drops

struct DropCase {
  const char* name;
  // Built from the work folder, which is known only when the test runs.
  std::function<QList<QUrl>(const fs::path& work)> urls;
  // nullptr means the drop should load. Any other value is the expected error text.
  const char* message;  // nullptr: the drop loads
};

class DropTest : public WindowTest, public ::testing::WithParamInterface<DropCase> {};

// Goes through path.string(), which is enough for the names used in the drop table.
QUrl local(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

TEST_P(DropTest, ValidatesTheDroppedItems) {
  StampApp& app = open_window();
  const DropCase& c = GetParam();
  make_pdf(work() / "a.pdf", 1);
  make_pdf(work() / "b.pdf", 1);
  std::ofstream(work() / "notes.txt") << "text";
  // A PDF under a Word name with a blank and capitals. The drop only checks the suffix and
  // existence, without opening the file.
  make_pdf(work() / "my report.DOCX", 1);  // content does not matter for the drop
  // A folder with a PDF-like name, which the drop must refuse.
  fs::create_directories(work() / "folder.pdf");

  QMimeData data;
  data.setUrls(c.urls(work()));
  const QPoint centre = app.preview_canvas->rect().center();
  // The enter event is accepted and highlights the canvas whatever the data holds. The checking
  // happens on the drop.
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(app.preview_canvas, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(utf8(app.preview_canvas->background()), "#eaf4ff");
  EXPECT_EQ(utf8(app.preview_canvas->border()), "#2878c8");
  EXPECT_EQ(app.preview_hint_var.get(), "松开鼠标即可加载这份文档。");

  QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(app.preview_canvas, &drop);
  // After the drop the canvas colours are restored whether it loaded or not.
  EXPECT_EQ(utf8(app.preview_canvas->background()), "#d7d7d7");
  EXPECT_EQ(utf8(app.preview_canvas->border()), "#aaaaaa");
  if (c.message == nullptr) {
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(dialogs_->shown.empty());
    EXPECT_EQ(app.input_var.get(), (work() / "my report.DOCX").string());
    EXPECT_EQ(app.preview_hint_var.get(), "点击章或签字可选中；拖动定位、滚轮缩放，删除键可移除。");
  } else {
    EXPECT_FALSE(drop.isAccepted());
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].title, "无法加载文件");
    EXPECT_EQ(dialogs_->shown[0].text, c.message);
    EXPECT_EQ(app.input_var.get(), "");
    EXPECT_EQ(app.preview_hint_var.get(), NO_INPUT_HINT);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropTest,
    ::testing::Values(
        DropCase{"Nothing", [](const fs::path&) { return QList<QUrl>{}; }, "没有识别到拖入的文件。"},
        // Several files or a folder are a batch; with nothing it could stamp
        // the drop is refused (a batch that runs: batch_window_test.cpp).
        DropCase{"TwoMissingFiles",
                 [](const fs::path& w) { return QList<QUrl>{local(w / "gone-a.pdf"), local(w / "gone-b.pdf")}; },
                 "拖入的项目中没有可盖章的文件（PDF、Word 或图片）。"},
        DropCase{"FolderWithoutDocuments", [](const fs::path& w) { return QList<QUrl>{local(w / "folder.pdf")}; },
                 "拖入的项目中没有可盖章的文件（PDF、Word 或图片）。"},
        DropCase{"MissingFile", [](const fs::path& w) { return QList<QUrl>{local(w / "gone.pdf")}; },
                 "拖入的项目不是有效文件。"},
        DropCase{"WebLink", [](const fs::path&) { return QList<QUrl>{QUrl("https://example.com/a.pdf")}; },
                 "拖入的项目不是有效文件。"},
        DropCase{"TextFile", [](const fs::path& w) { return QList<QUrl>{local(w / "notes.txt")}; },
                 "仅支持拖入 PDF、Word、PNG、JPG、WebP、BMP 或 TIFF 文件。"},
        DropCase{"BlanksAndCapitalSuffix",
                 [](const fs::path& w) { return QList<QUrl>{local(w / "my report.DOCX")}; }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, DragLeavingRestoresTheCanvas) {
  StampApp& app = open_window();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/x/a.pdf")});
  // The file need not exist; entering only highlights.
  QDragEnterEvent enter(app.preview_canvas->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(app.preview_canvas, &enter);
  ASSERT_EQ(utf8(app.preview_canvas->background()), "#eaf4ff");
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(app.preview_canvas, &leave);
  EXPECT_EQ(utf8(app.preview_canvas->background()), "#d7d7d7");
  EXPECT_EQ(app.preview_hint_var.get(), NO_INPUT_HINT);
}

TEST_F(WindowTest, DropRefusedDuringAJobRestoresTheCanvas) {
  StampApp& app = open_window();
  const fs::path pdf = make_pdf(work() / "a.pdf", 1);
  app.processing = true;
  QMimeData data;
  // Builds the URL from the UTF-16 form of the path.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdU16String(pdf.u16string()))});
  const QPoint centre = app.preview_canvas->rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(app.preview_canvas, &enter);
  ASSERT_EQ(utf8(app.preview_canvas->background()), "#eaf4ff");
  QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(app.preview_canvas, &drop);
  // Refused because of the job, not the file. Only the 正在生成 dialog is shown, and the canvas is
  // restored.
  EXPECT_FALSE(drop.isAccepted()) << "the drop is refused";
  EXPECT_EQ(utf8(app.preview_canvas->background()), "#d7d7d7");
  EXPECT_EQ(app.preview_hint_var.get(), NO_INPUT_HINT);
  EXPECT_EQ(app.input_var.get(), "");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "正在生成");
}

// ------------------------------------------------------------ preview gate

TEST_F(WindowTest, ChangedPdfIsRefusedUntilThePreviewCatchesUp) {
  StampApp& app = open_window();
  const fs::path input = make_pdf(work() / "a.pdf", 2);
  app._load_input_file(input);
  // Before the first refresh there is no preview to match, so the job's input is refused.
  EXPECT_THROW(app._prepared_preview_input(input), pdf_stamp::StampError) << "not previewed yet";
  wait_for_refresh();
  EXPECT_EQ(app._prepared_preview_input(input), input);

  // Rewritten in place with three pages: same name, other content.
  make_pdf(input, 3);  // saved anew: other size
  try {
    app._prepared_preview_input(input);
    ADD_FAILURE() << "a changed source must be refused";
  } catch (const pdf_stamp::StampError& error) {
    EXPECT_STREQ(error.what(), "文档预览尚未完成或源文件已变化，请等待预览刷新后再生成。");
  }
  // Being refused also queues a refresh. Once it has run, the same call succeeds.
  EXPECT_TRUE(app.preview_after_id) << "the refusal schedules a refresh";
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 3);
  EXPECT_EQ(app._prepared_preview_input(input), input);

  // Another password is another identity.
  app.password_var.set("secret");
  // The password is part of what the preview is matched against, so a change refuses until the
  // next refresh.
  EXPECT_THROW(app._prepared_preview_input(input), pdf_stamp::StampError);
}

TEST_F(WindowTest, ImageInputIsConvertedOnceIntoThePreviewFolder) {
  StampApp& app = open_window();
  const fs::path input = make_png(work() / "scan.png");
  app._load_input_file(input);
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 1) << utf8(app.preview_canvas->message());
  // For an image input, the job's input is the converted PDF in the preview folder, not the image.
  const fs::path converted = app._prepared_preview_input(input);
  EXPECT_EQ(converted.parent_path(), app.preview_temp_dir->path());
  EXPECT_TRUE(converted.filename().string().starts_with("preview-"));
  // Only the length is compared, so the characters between "preview-" and ".pdf" may be anything
  // of that length.
  EXPECT_EQ(converted.filename().string().size(), std::string("preview-0123456789abcdef.pdf").size());

  // The same unchanged file loaded again converts into the same name.
  app._load_input_file(input);
  wait_for_refresh();
  EXPECT_EQ(app._prepared_preview_input(input), converted);
  // Loading the unchanged image again reuses the same converted name, so the folder still holds
  // one file.
  EXPECT_EQ(ot::list_folder(app.preview_temp_dir->path()).size(), 1u);

  // A converted file that vanished is not used.
  fs::remove(converted);
  // If the converted file is gone, the call throws instead of handing the job a missing path.
  EXPECT_THROW(app._prepared_preview_input(input), pdf_stamp::StampError);
}

TEST_F(WindowTest, UnreadableInputShowsThePreviewFailure) {
  StampApp& app = open_window();
  const fs::path input = work() / "broken.pdf";
  std::ofstream(input) << "not a pdf";
  app._load_input_file(input);
  wait_for_refresh();
  // A file that is not a PDF gives no pages and no input key. The canvas message starts with the
  // failure line, and the gate refuses.
  EXPECT_EQ(app.preview_page_count, 0);
  EXPECT_FALSE(app.preview_input_key);
  EXPECT_TRUE(utf8(app.preview_canvas->message()).starts_with("无法预览输入文件\n"));
  EXPECT_THROW(app._prepared_preview_input(input), pdf_stamp::StampError);
}

// ------------------------------------------------------------ closing

TEST_F(WindowTest, CloseIsRefusedDuringAJobAndRemovesThePreviewFolderAfter) {
  StampApp& app = open_window();
  const fs::path folder = app.preview_temp_dir->path();
  app._load_input_file(make_png(work() / "scan.png"));
  wait_for_refresh();
  ASSERT_FALSE(ot::list_folder(folder).empty());

  // Set by hand to stand in for a job. Close is refused with a warning, and the preview folder is
  // kept.
  app.processing = true;
  EXPECT_FALSE(root_->close());
  EXPECT_TRUE(root_->isVisible());
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().kind, "warning");
  EXPECT_EQ(dialogs_->shown.back().title, "正在生成");
  EXPECT_EQ(dialogs_->shown.back().text, "盖章 PDF 正在生成，请等待完成后再关闭软件。\n生成结束后软件将自动关闭。");
  EXPECT_TRUE(fs::exists(folder));

  app.processing = false;
  // Leaves a refresh pending, so that the close can be seen to cancel it.
  app._schedule_preview();
  EXPECT_TRUE(root_->close());
  EXPECT_FALSE(root_->isVisible());
  EXPECT_FALSE(app.preview_after_id) << "the pending refresh is cancelled";
  // The preview folder is removed when the window closes.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WindowTest, DestroyingTheWindowRemovesThePreviewFolder) {
  StampApp& app = open_window();
  const fs::path folder = app.preview_temp_dir->path();
  // Destroys the window without closing it. Its preview folder is removed in that case too.
  root_.reset();  // as when an exception unwinds past the window
  // Cleared because it would otherwise refer to the destroyed window.
  app_ = nullptr;
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
