// The window's undo and redo, the arrow keys over the preview, and names
// typed into the editable company and signer boxes.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "pdf_stamp/core/geometry.h"
#include "support/image_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using namespace pdf_stamp;
using namespace pdf_stamp::gui;

class UndoKeysWindowTest : public WindowTest {
 protected:
  // A window with a two-page document and a seal in the library for 甲公司.
  StampApp& ready_window() {
    StampApp& app = open_window();
    const fs::path seal = work() / "seal.png";
    fs::create_directories(work());
    ot::write_rgba_png(seal, ot::seal_image(240, 240));
    app.company_var.set("甲公司");
    dialogs_->file_answers.push_back(seal);
    QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
    EXPECT_FALSE(app.image_var.get().empty());
    load_document(2);
    dialogs_->shown.clear();
    return app;
  }

  void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }

  // Types `text` into the editable list's field, as a user does: Chinese
  // arrives from the input method as one committed string.
  void type_into(QComboBox* combo, const char* text) {
    combo->lineEdit()->selectAll();
    QTest::keyClick(combo->lineEdit(), Qt::Key_Backspace);
    QInputMethodEvent typed;
    typed.setCommitString(QString::fromUtf8(text));
    QCoreApplication::sendEvent(combo->lineEdit(), &typed);
  }
};

TEST_F(UndoKeysWindowTest, ArrowKeysMoveTheSelectionAndUndoRedoWalkTheSteps) {
  StampApp& app = ready_window();
  EXPECT_FALSE(find<QAbstractButton>("undo_button")->isEnabled());
  click("add_stamp_button");
  ASSERT_EQ(app.normal_placements().size(), 2u) << "the form's stamp joins the list, then the new one";
  ASSERT_TRUE(app.selected_overlay_tag());
  wait_for_refresh();
  EXPECT_TRUE(find<QAbstractButton>("undo_button")->isEnabled());
  const NormalStampPlacement added = app.normal_placements().back();
  ASSERT_TRUE(added.custom_x_ratio && added.custom_y_ratio);
  const double page_width_pt = (*app.preview_transform)[3];
  const double page_height_pt = (*app.preview_transform)[4];

  // Right 1 mm, then up 5 mm with Shift, pressed before the preview redraws.
  QTest::keyClick(app.preview_canvas, Qt::Key_Right);
  QTest::keyClick(app.preview_canvas, Qt::Key_Up, Qt::ShiftModifier);
  const NormalStampPlacement moved = app.normal_placements().back();
  // A pixel of the canvas either way: the drawn box is whole pixels.
  const double pixel_x = 1.0 / ((*app.preview_transform)[2] * page_width_pt);
  const double pixel_y = 1.0 / ((*app.preview_transform)[2] * page_height_pt);
  EXPECT_NEAR(*moved.custom_x_ratio - *added.custom_x_ratio, MM_TO_PT / page_width_pt, pixel_x);
  EXPECT_NEAR(*moved.custom_y_ratio - *added.custom_y_ratio, 5 * MM_TO_PT / page_height_pt, pixel_y);
  wait_for_refresh();

  // Held against the left edge it stops there, as a drag does; a press that
  // moves nothing is no step.
  int moving_presses = 0;
  for (int press = 0; press < 40; ++press) {
    const std::vector<NormalStampPlacement> before = app.normal_placements();
    QTest::keyClick(app.preview_canvas, Qt::Key_Left, Qt::ShiftModifier);
    if (app.normal_placements() != before) ++moving_presses;
  }
  EXPECT_GT(moving_presses, 5);
  EXPECT_LT(moving_presses, 40);
  wait_for_refresh();
  const QRectF drawn = app.preview_canvas->items_with_tag(QString::fromStdString(*app.selected_overlay_tag()))
                           .front()
                           ->sceneBoundingRect();
  const CanvasRect page = PreviewTransform{(*app.preview_transform)[0], (*app.preview_transform)[1],
                                           (*app.preview_transform)[2], page_width_pt, page_height_pt}
                              .page_rect();
  EXPECT_NEAR(drawn.left(), page.left, 1.0);
  EXPECT_LT(*app.normal_placements().back().custom_x_ratio, 0.2);

  // Undo walks back press by press to the added stamp, then before it.
  int undone = 0;
  while (app.normal_placements().size() == 2 && app.normal_placements().back() != added && undone < 50) {
    QTest::keyClick(app.preview_canvas, Qt::Key_Z, Qt::ControlModifier);
    ++undone;
  }
  EXPECT_EQ(undone, 2 + moving_presses) << "one step per press that moved it";
  EXPECT_EQ(app.normal_placements().back(), added);
  EXPECT_TRUE(find<QAbstractButton>("redo_button")->isEnabled());
  click("undo_button");
  EXPECT_TRUE(app.normal_placements().empty());
  EXPECT_EQ(app.normal_pages_var.get(), "last") << "the form's values come back with the record";
  EXPECT_FALSE(find<QAbstractButton>("undo_button")->isEnabled());

  // Redo brings the stamp back with its first move; a new edit ends redoing.
  QTest::keyClick(app.preview_canvas, Qt::Key_Y, Qt::ControlModifier);
  ASSERT_EQ(app.normal_placements().size(), 2u);
  EXPECT_EQ(app.normal_placements().back(), added);
  EXPECT_EQ(app.normal_pages_var.get(), "1");
  click("redo_button");  // the first press to the right
  EXPECT_NEAR(*app.normal_placements().back().custom_x_ratio, *moved.custom_x_ratio, 1e-12);
  EXPECT_NEAR(*app.normal_placements().back().custom_y_ratio, *added.custom_y_ratio, pixel_y);
  wait_for_refresh();
  click("delete_overlay_button");
  EXPECT_FALSE(find<QAbstractButton>("redo_button")->isEnabled());
  EXPECT_TRUE(app.can_undo());
}

TEST_F(UndoKeysWindowTest, ATypedNameResolvesLikeAChosenOne) {
  StampApp& app = ready_window();
  const fs::path signature = work() / "李明.png";
  ot::write_rgba_png(signature, ot::seal_image(200, 80));
  app.signature_person_var.set("李明");
  dialogs_->file_answers.push_back(signature);
  click("import_signature_button");
  ASSERT_FALSE(app.signature_var.get().empty());
  dialogs_->shown.clear();

  // A signer the library lacks: no image, and the program's own reason.
  type_into(app.signature_person_combo, "王芳");
  EXPECT_EQ(app.signature_var.get(), "");
  click("add_signature_button");
  EXPECT_TRUE(app.signature_placements().empty());
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].text, "王芳 尚未导入签字图片。");

  // Typed back to one it has: that signer's image, as if chosen.
  type_into(app.signature_person_combo, "李明");
  EXPECT_FALSE(app.signature_var.get().empty());
  click("add_signature_button");
  ASSERT_EQ(app.signature_placements().size(), 1u);
  EXPECT_EQ(app.signature_placements()[0].signer_name, "李明");

  // A company the library lacks: the seal goes from the form and the page.
  type_into(app.company_combo, "乙公司");
  EXPECT_EQ(app.image_var.get(), "");
  EXPECT_EQ(utf8(find<QLabel>("current_stamp_label")->text()), "乙公司 尚未导入合同章。");
  wait_for_refresh();
  EXPECT_TRUE(app.preview_canvas->items_with_tag("stamp_overlay").isEmpty());
  EXPECT_TRUE(app.preview_canvas->items_with_tag("seam_overlay").isEmpty());
  type_into(app.company_combo, "甲公司");
  EXPECT_FALSE(app.image_var.get().empty());
  wait_for_refresh();
  EXPECT_FALSE(app.preview_canvas->items_with_tag("seam_overlay").isEmpty());
}

TEST_F(UndoKeysWindowTest, AWrongGroupSizeIsSaidBesideItsFieldAndTheRestStaysDrawn) {
  StampApp& app = ready_window();
  app._go_to_preview_page(1);  // the last page: the form's stamp and a strip
  wait_for_refresh();
  ASSERT_FALSE(app.preview_canvas->items_with_tag("stamp_overlay").isEmpty());
  ASSERT_FALSE(app.preview_canvas->items_with_tag("seam_overlay").isEmpty());
  auto* problem = find<QLabel>("seam_group_problem_label");
  EXPECT_TRUE(problem->isHidden());

  QTest::keyClicks(find<QLineEdit>("seam_group_entry"), "1");
  wait_for_refresh();
  EXPECT_FALSE(problem->isHidden());
  EXPECT_EQ(utf8(problem->text()), "每组最多页数至少为 2；留空表示所有骑缝页共用一枚章。");
  EXPECT_FALSE(app.preview_canvas->items_with_tag("stamp_overlay").isEmpty()) << "the complete stamp stays drawn";
  EXPECT_TRUE(app.preview_canvas->items_with_tag("seam_overlay").isEmpty());

  QTest::keyClick(find<QLineEdit>("seam_group_entry"), Qt::Key_Backspace);
  wait_for_refresh();
  EXPECT_TRUE(problem->isHidden());
  EXPECT_FALSE(app.preview_canvas->items_with_tag("seam_overlay").isEmpty());

  // The three seal options have their help like every other field.
  for (const char* topic : {"help_每组最多页数", "help_双面打印", "help_印泥效果"}) {
    dialogs_->shown.clear();
    click(topic);
    ASSERT_EQ(dialogs_->shown.size(), 1u) << topic;
    EXPECT_GT(dialogs_->shown[0].text.size(), 20u) << topic;
  }
}

TEST_F(UndoKeysWindowTest, AFailedLoadDoesNotSayLoaded) {
  StampApp& app = open_window();
  fs::create_directories(work());
  const fs::path broken = work() / "损坏.pdf";
  std::ofstream(broken, std::ios::binary) << "%PDF-1.7\nnot really a document";
  app._load_input_file(broken);
  wait_for_refresh();
  const std::string status = app.status_var.get();
  EXPECT_TRUE(status.starts_with("无法加载：损坏.pdf（")) << status;
  EXPECT_EQ(status.find("已加载"), std::string::npos) << status;
}

}  // namespace
