// The window's seal options: the seam group size, double-sided seams and the
// ink effect on the form and in the saved settings, the clean-up offered when
// a seal picture is imported or chosen, and the ink in the preview.

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "gui_test_support.h"
#include "pdf_stamp/stores/seal_settings.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace pdf_stamp::gui {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::WindowTest;

class SealOptionsWindow : public WindowTest {
 protected:
  fs::path settings() const { return app_data() / "settings.json"; }
  nlohmann::json saved() const { return nlohmann::json::parse(ot::read_file(settings())); }
};

TEST_F(SealOptionsWindow, OffByDefaultAndRememberedOnceChanged) {
  StampApp& app = open_window();
  EXPECT_EQ(find<QLineEdit>("seam_group_entry")->text(), "");
  EXPECT_FALSE(find<QCheckBox>("double_sided_check")->isChecked());
  EXPECT_FALSE(find<QCheckBox>("multiply_ink_check")->isChecked());
  EXPECT_EQ(find<QCheckBox>("double_sided_check")->text(), "双面打印（骑缝章只盖奇数页）");
  EXPECT_EQ(find<QCheckBox>("multiply_ink_check")->text(), "印泥效果（文字透过印章）");

  QTest::mouseClick(find<QCheckBox>("multiply_ink_check"), Qt::LeftButton);
  QTest::keyClicks(find<QLineEdit>("seam_group_entry"), "20");
  QTest::mouseClick(find<QCheckBox>("double_sided_check"), Qt::LeftButton);
  EXPECT_TRUE(app.multiply_ink_var.get());
  ASSERT_TRUE(fs::exists(settings()));
  EXPECT_EQ(saved().value("multiply_ink", false), true);
  EXPECT_EQ(saved().value("seam_double_sided", false), true);
  EXPECT_EQ(saved().value("seam_group_max_pages", 0), 20);

  // The next start shows them again.
  open_window();
  EXPECT_EQ(find<QLineEdit>("seam_group_entry")->text(), "20");
  EXPECT_TRUE(find<QCheckBox>("double_sided_check")->isChecked());
  EXPECT_TRUE(find<QCheckBox>("multiply_ink_check")->isChecked());

  // The seam's own options follow the seam switch.
  QTest::mouseClick(find<QCheckBox>("seam_enabled_check"), Qt::LeftButton);
  EXPECT_FALSE(find<QLineEdit>("seam_group_entry")->isEnabled());
  EXPECT_FALSE(find<QCheckBox>("double_sided_check")->isEnabled());
  EXPECT_TRUE(find<QCheckBox>("multiply_ink_check")->isEnabled());
}

TEST_F(SealOptionsWindow, SettingsFileFromBeforeTheOptionsStillLoads) {
  fs::create_directories(app_data());
  ot::write_file(settings(), R"({"normal_x_percent": 40.0, "normal_y_percent": 60.0, "seam_y_percent": 30.0})");
  StampApp& app = open_window();
  EXPECT_EQ(app.seam_group_var.get(), "");
  EXPECT_FALSE(app.double_sided_var.get());
  EXPECT_FALSE(app.multiply_ink_var.get());
  EXPECT_DOUBLE_EQ(app.normal_x_percent_var.get(), 40.0);
  EXPECT_EQ(ot::read_file(settings()),
            R"({"normal_x_percent": 40.0, "normal_y_percent": 60.0, "seam_y_percent": 30.0})");
}

// A JPEG seal on white, imported into the library: the clean-up is offered,
// its copy is used, and the library keeps the original.
TEST_F(SealOptionsWindow, ImportOffersTheCleanupAndUsesTheCleanedCopy) {
  RgbaImage on_white = ot::solid_image(160, 120, 255, 255, 255, 255);
  const RgbaImage seal = ot::seal_image(60, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      if (ot::pixel_at(seal, x, y)[3] != 0) ot::set_pixel(on_white, 40 + x, 30 + y, ot::pixel_at(seal, x, y));
  fs::create_directories(work());
  const fs::path jpeg = work() / "seal.jpg";
  ot::write_jpeg(jpeg, on_white, 95);

  StampApp& app = open_window();
  app.company_var.set("甲公司");
  SealCleanup wanted;
  wanted.remove_white_background = true;
  wanted.trim_borders = true;
  dialogs_->cleanup_answers.push_back(wanted);
  dialogs_->file_answers.push_back(jpeg);
  QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);

  ASSERT_EQ(dialogs_->shown.back().kind, "cleanup");
  const auto stored = app.stamp_library->get_original("甲公司", app.stamp_type_var.get());
  ASSERT_TRUE(stored);
  EXPECT_EQ(ot::read_file(*stored), ot::read_file(jpeg)) << "the library keeps the original";
  const fs::path used = fs::path(app.image_var.get());
  EXPECT_EQ(app.stamp_library->get("甲公司", app.stamp_type_var.get()), used) << "and shows the cleaned copy";
  EXPECT_EQ(used.parent_path(), fs::canonical(app_data() / "cleaned-images"));
  const RgbaImage cleaned = ot::read_rgba(used);
  EXPECT_NEAR(cleaned.width, 60, 2);
  EXPECT_NEAR(cleaned.height, 60, 2);
  EXPECT_EQ(ot::pixel_at(cleaned, 0, 0)[3], 0);

  // Choosing the company again uses the remembered copy without asking.
  const std::size_t offers = dialogs_->shown.size();
  app.image_var.set("");
  app._library_selection_changed(true);
  EXPECT_EQ(fs::path(app.image_var.get()), used);
  EXPECT_EQ(dialogs_->shown.size(), offers);

  // Importing again (agreeing to replace the seal) offers the remembered
  // choice; "as it is" uses the original.
  dialogs_->yes_no_answers.push_back(true);
  dialogs_->cleanup_answers.push_back(SealCleanup{});
  dialogs_->file_answers.push_back(jpeg);
  QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
  EXPECT_EQ(fs::path(app.image_var.get()), *stored);
  // Another window may still stamp with the earlier copy: it stays until a
  // window opens with no other one using the store.
  EXPECT_TRUE(fs::exists(used)) << "the earlier copy stays";
}

// A signature from a phone photo, imported for a signer: the clean-up is
// offered too, and the signer's signatures use the cleaned copy.
TEST_F(SealOptionsWindow, SignatureImportUsesTheCleanedCopy) {
  RgbaImage photo = ot::solid_image(200, 100, 236, 230, 218, 255);
  ot::fill_rect(photo, 40, 45, 120, 8, {20, 20, 90, 255});
  fs::create_directories(work());
  const fs::path jpeg = work() / "sign.jpg";
  ot::write_jpeg(jpeg, photo, 95);

  StampApp& app = open_window();
  app.signature_person_var.set("张三");
  SealCleanup wanted;
  wanted.remove_white_background = true;
  wanted.trim_borders = true;
  dialogs_->cleanup_answers.push_back(wanted);
  dialogs_->file_answers.push_back(jpeg);
  QTest::mouseClick(find<QPushButton>("import_signature_button"), Qt::LeftButton);

  ASSERT_EQ(dialogs_->shown.back().kind, "cleanup");
  const auto stored = app.signature_library->get_original("张三");
  ASSERT_TRUE(stored);
  EXPECT_EQ(ot::read_file(*stored), ot::read_file(jpeg));
  const fs::path used = fs::path(app.signature_var.get());
  EXPECT_EQ(app.signature_library->get("张三"), used) << "the library shows the cleaned copy";
  EXPECT_EQ(used.parent_path(), fs::canonical(app_data() / "cleaned-images"));
  const RgbaImage cleaned = ot::read_rgba(used);
  EXPECT_NEAR(cleaned.width, 120, 3);
  EXPECT_NEAR(cleaned.height, 8, 3);

  // Picking the signer again uses the copy without asking.
  const std::size_t offers = dialogs_->shown.size();
  app.signature_var.set("");
  app._signature_selection_changed(true);
  EXPECT_EQ(fs::path(app.signature_var.get()), used);
  EXPECT_EQ(dialogs_->shown.size(), offers);
}

// One library seen from the window: its import button, its name field, and
// the picture it holds.
struct ImportKind {
  const char* name;
  const char* button;
  const char* question_title;
  std::function<void(StampApp&)> name_it;
  std::function<std::optional<fs::path>(StampApp&)> stored;
  std::function<std::string(StampApp&)> in_use;
};
void PrintTo(const ImportKind& kind, std::ostream* out) { *out << kind.name; }

const ImportKind IMPORT_KINDS[] = {
    {"Seal", "import_stamp_button", "替换印章", [](StampApp& app) { app.company_var.set("甲公司"); },
     [](StampApp& app) { return app.stamp_library->get_original("甲公司", app.stamp_type_var.get()); },
     [](StampApp& app) { return app.image_var.get(); }},
    {"Signature", "import_signature_button", "替换签字", [](StampApp& app) { app.signature_person_var.set("张三"); },
     [](StampApp& app) { return app.signature_library->get_original("张三"); },
     [](StampApp& app) { return app.signature_var.get(); }},
};

class ImportChoices : public SealOptionsWindow, public ::testing::WithParamInterface<ImportKind> {
 protected:
  void import(const fs::path& picture) {
    dialogs_->file_answers.push_back(picture);
    QTest::mouseClick(find<QPushButton>(GetParam().button), Qt::LeftButton);
  }
};

// 取消 in the clean-up imports nothing; importing over a picture the library
// already holds asks first, and 否 keeps the old one.
TEST_P(ImportChoices, CancelImportsNothingAndAReplacementAsks) {
  const ImportKind& kind = GetParam();
  fs::create_directories(work());
  const fs::path first = work() / "first.jpg";
  ot::write_jpeg(first, ot::solid_image(80, 60, 250, 250, 250, 255), 95);
  const fs::path second = work() / "second.png";
  ot::write_rgba_png(second, ot::seal_image(50, 50));
  StampApp& app = open_window();
  kind.name_it(app);

  dialogs_->cleanup_answers.push_back(std::nullopt);
  import(first);
  EXPECT_EQ(dialogs_->shown.back().kind, "cleanup");
  EXPECT_FALSE(kind.stored(app)) << "cancelled: nothing imported";
  EXPECT_EQ(app.status_var.get(), "已取消导入。");
  EXPECT_EQ(kind.in_use(app), "");

  dialogs_->cleanup_answers.push_back(SealCleanup{});
  import(first);
  ASSERT_TRUE(kind.stored(app));
  EXPECT_EQ(ot::read_file(*kind.stored(app)), ot::read_file(first));
  EXPECT_THAT(app.status_var.get(), ::testing::StartsWith("已保存"));

  // 否 (the default): the first picture stays, and no clean-up is offered.
  const std::size_t shown = dialogs_->shown.size();
  import(second);
  ASSERT_EQ(dialogs_->shown.size(), shown + 2);  // the file, the question
  EXPECT_EQ(dialogs_->shown.back().kind, "question");
  EXPECT_EQ(dialogs_->shown.back().title, kind.question_title);
  EXPECT_EQ(ot::read_file(*kind.stored(app)), ot::read_file(first));
  EXPECT_THAT(app.status_var.get(), ::testing::StartsWith("未导入"));

  dialogs_->yes_no_answers.push_back(true);
  dialogs_->cleanup_answers.push_back(SealCleanup{});
  import(second);
  EXPECT_EQ(ot::read_file(*kind.stored(app)), ot::read_file(second));
}

INSTANTIATE_TEST_SUITE_P(Libraries, ImportChoices, ::testing::ValuesIn(IMPORT_KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

// A signature photographed on paper is a JPEG: the import offers it first.
TEST_F(SealOptionsWindow, SignatureImportOffersJpegPictures) {
  StampApp& app = open_window();
  app.signature_person_var.set("张三");
  QTest::mouseClick(find<QPushButton>("import_signature_button"), Qt::LeftButton);
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().kind, "open");
  EXPECT_THAT(dialogs_->shown.back().text, ::testing::StartsWith("签字图片 (*.png *.jpg *.jpeg *.webp)"));
}

// With the ink effect the canvas multiplies: the text under an opaque seal
// shows through; without it the seal covers the text.
TEST_F(SealOptionsWindow, PreviewComposesTheInkLikeTheOutput) {
  StampApp& app = open_window();
  fs::create_directories(work());
  ot::write_rgba_png(work() / "red.png", ot::solid_image(40, 40, 230, 30, 40, 255));
  app.image_var.set((work() / "red.png").string());
  app.seam_enabled_var.set(false);
  load_document(1);
  app.normal_pages_var.set("all");
  app.normal_width_var.set("40");
  app.normal_position_var.set("居中");
  app._normal_position_changed();
  wait_for_refresh();

  const auto darkest_under_stamp = [&] {
    const auto items = app.preview_canvas->items_with_tag("stamp_overlay");
    EXPECT_EQ(items.size(), 1);
    if (items.isEmpty()) return 255;
    const QImage shot = app.preview_canvas->viewport()->grab().toImage();
    // Only the part of the seal that the view shows.
    const QRect rect = app.preview_canvas->mapFromScene(items.front()->sceneBoundingRect())
                           .boundingRect()
                           .adjusted(3, 3, -3, -3)
                           .intersected(shot.rect().adjusted(0, 0, -1, -1));
    EXPECT_FALSE(rect.isEmpty()) << "the seal is on screen";
    int darkest = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    return darkest;
  };
  EXPECT_GT(darkest_under_stamp(), 60) << "the opaque seal covers the text";
  app.multiply_ink_var.set(true);
  wait_for_refresh();
  EXPECT_LT(darkest_under_stamp(), 40) << "the text shows through the ink";
}

}  // namespace
}  // namespace pdf_stamp::gui
