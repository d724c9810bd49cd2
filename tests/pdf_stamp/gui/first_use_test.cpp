// What a first-time user meets: the seal and signer in use survive a restart,
// and a company without the chosen seal kind is named in the status line
// until the choice changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "gui_test_support.h"
#include "pdf_stamp/window_model/thumbnails.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;
using testing::HasSubstr;
using testing::StartsWith;

// Fixture for the first-use tests. Each test that needs seals or signers calls make_libraries
// before open_window, so the window finds the libraries already filled when it starts. The helpers
// below drive it the way a user would.
class FirstUseTest : public WindowTest {
 protected:
  // Libraries made before the window opens, in the application data folder
  // the window uses: 一号公司 with both kinds, 二号公司 with a 公章 only, and two
  // signers.
  void make_libraries() {
    // One 60×60 seal picture serves every company, kind and signer. The tests tell entries apart
    // by library path through library_image, never by pixels.
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(60, 60));
    const pdf_stamp::StampLibrary stamps;
    stamps.import_stamp("一号公司", "公章", seal);
    stamps.import_stamp("一号公司", "合同章", seal);
    // 二号公司 gets 公章 only. Once the window's kind is 合同章, this company has no seal of that kind, and
    // the status-line tests build on that case.
    stamps.import_stamp("二号公司", "公章", seal);
    const pdf_stamp::SignatureLibrary signatures;
    // 张三 is imported before 李四, and the tests expect 张三 as the signer a first start takes.
    signatures.import_signature("张三", seal);
    signatures.import_signature("李四", seal);
  }

  // The user picks `text` in `combo` from its list.
  void pick(QComboBox* combo, const QString& text) {
    // findText gives -1 for a text not in the list. ASSERT_GE then ends only this helper, with the
    // text printed, and the calling test goes on.
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice.
    // Emitting it by hand makes the window's activated handlers run as if the user had picked.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }

  // Returns the library's path for the company and kind as a string, or an empty string when the
  // library has no such entry. That empty value is what the window's image_var holds for a company
  // lacking the kind.
  std::string library_image(const char* company, const char* kind) const {
    const auto image = pdf_stamp::StampLibrary().get(company, kind);
    return image ? image->string() : std::string();
  }
};

// The three choices made in the first window must come back unchanged in a second window opened
// over the same data folder, along with the library pictures that belong to them.
TEST_F(FirstUseTest, RestartShowsTheSealAndSignerInUse) {
  make_libraries();
  StampApp& first = open_window();
  // The first start takes the first company, the default kind and the first signer.
  EXPECT_EQ(first.company_var.get(), "一号公司");
  EXPECT_EQ(first.stamp_type_var.get(), "合同章");
  EXPECT_EQ(first.signature_person_var.get(), "张三");
  // Company is picked first and the kind second. For a moment 二号公司 with 合同章 has no seal, and
  // picking 公章 then gives it one.
  pick(find<QComboBox>("company_combo"), "二号公司");
  pick(find<QComboBox>("stamp_type_combo"), "公章");
  pick(find<QComboBox>("signature_person_combo"), "李四");
  // ASSERT stops the test here: if the image did not follow the picks, the checks after the
  // restart would prove nothing.
  ASSERT_EQ(first.image_var.get(), library_image("二号公司", "公章"));

  StampApp& again = open_window();
  EXPECT_EQ(again.company_var.get(), "二号公司");
  EXPECT_EQ(again.stamp_type_var.get(), "公章");
  EXPECT_EQ(again.image_var.get(), library_image("二号公司", "公章"));
  EXPECT_EQ(again.signature_person_var.get(), "李四");
  // get("李四") is dereferenced without a check because make_libraries imported that signer.
  EXPECT_EQ(again.signature_var.get(), pdf_stamp::SignatureLibrary().get("李四")->string());
}

// The settings file holds an output folder and position percentages but no company, kind or
// signer. The window must still use the values it finds and take first-start defaults for the
// rest.
TEST_F(FirstUseTest, SettingsFileWithoutTheChoiceLoadsAsBefore) {
  make_libraries();
  // The data folder is created first so the settings file exists before open_window reads it.
  fs::create_directories(app_data());
  ot::write_file(app_data() / "settings.json",
                 "{\"last_output_directory\": \"" + work().string() +
                     "\", \"normal_x_percent\": 40.0, \"normal_y_percent\": 60.0, \"seam_y_percent\": 30.0}");
  StampApp& app = open_window();
  EXPECT_EQ(app.company_var.get(), "一号公司");
  EXPECT_EQ(app.stamp_type_var.get(), "合同章");
  EXPECT_EQ(app.image_var.get(), library_image("一号公司", "合同章"));
  EXPECT_EQ(app.signature_person_var.get(), "张三");
  EXPECT_EQ(app.normal_x_percent_var.get(), 40.0);
  // The stored folder is compared with the canonical form of work(), so links or relative parts in
  // the work path do not make the comparison fail.
  EXPECT_EQ(app.last_output_directory, fs::canonical(work()));
}

TEST_F(FirstUseTest, MissingSealKindStaysInTheStatusLine) {
  make_libraries();
  StampApp& app = open_window();
  pick(find<QComboBox>("company_combo"), "二号公司");  // 二号公司 has no 合同章
  // Switching only the company, while the kind stays 合同章, gives exactly this status text and an
  // empty image.
  EXPECT_EQ(app.status_var.get(), "二号公司 尚未导入合同章。");
  EXPECT_TRUE(app.image_var.get().empty());

  // Later messages do not hide it.
  pick(find<QComboBox>("signature_person_combo"), "李四");
  // The newer message leads and the missing-seal notice follows it, so StartsWith and HasSubstr
  // together check both order and presence.
  EXPECT_THAT(app.status_var.get(), StartsWith("已选择签字人：李四"));
  EXPECT_THAT(app.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));
  const fs::path pdf = work() / "doc.pdf";
  ot::write_pdf(ot::text_document(2), pdf);
  // The document is loaded directly rather than through the input button. The status shows the
  // loading message at once and the loaded message only after wait_for_refresh, and the notice
  // stays through both.
  app._load_input_file(pdf);
  EXPECT_THAT(app.status_var.get(), StartsWith("正在加载：doc.pdf"));
  EXPECT_THAT(app.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));
  wait_for_refresh();
  EXPECT_THAT(app.status_var.get(), StartsWith("已加载：doc.pdf"));
  EXPECT_THAT(app.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));

  // It says so after a restart too, after the signer's own message.
  StampApp& again = open_window();
  // Only HasSubstr is used here, because after a restart the signer's message comes before the
  // notice.
  EXPECT_THAT(again.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));

  // A kind the company has ends it.
  pick(find<QComboBox>("stamp_type_combo"), "公章");
  // Exact equality proves the notice is gone once the company has the chosen kind.
  EXPECT_EQ(again.status_var.get(), "已选择：二号公司 - 公章");
  pick(find<QComboBox>("signature_person_combo"), "张三");
  // Picking a signer afterwards gives the plain signer message, with nothing appended.
  EXPECT_EQ(again.status_var.get(), "已选择签字人：张三");
}

// Five pages, the last two blank: without a seal the start says so at once,
// instead of asking first whether to drop the blank pages.
TEST_F(FirstUseTest, StartChecksTheSealBeforeAskingAboutTrailingPages) {
  make_libraries();
  StampApp& app = open_window();
  pick(find<QComboBox>("company_combo"), "二号公司");
  // Three text pages plus two empty PageSpecs make five pages. The preview is expected to count 3
  // effective pages, the ones before the blank tail.
  ot::PdfSpec spec = ot::text_document(3);
  spec.pages.push_back(ot::PageSpec{});
  spec.pages.push_back(ot::PageSpec{});
  const fs::path pdf = work() / "five.pdf";
  ot::write_pdf(spec, pdf);
  app._load_input_file(pdf);
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 5);
  ASSERT_EQ(app.preview_effective_page_count, 3);
  // Dialogs from loading are cleared. Two yes answers are queued so that a trailing-page question,
  // had it come first, would be answered and recorded; the size of 1 then shows only the error
  // appeared.
  dialogs_->shown.clear();
  dialogs_->yes_no_answers = {true, true};

  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  // processing stays false: the missing seal stops the start before any job begins.
  EXPECT_FALSE(app.processing);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].kind, "error");
  EXPECT_EQ(dialogs_->shown[0].title, "参数错误");
  EXPECT_EQ(dialogs_->shown[0].text, "二号公司 尚未导入合同章。");

  // A temporary seal image is a seal too: the question comes as before.
  const fs::path seal = work() / "temporary.png";
  ot::write_rgba_png(seal, ot::seal_image(60, 60));
  // The queued path answers the file dialog that temporary_stamp_button opens.
  dialogs_->file_answers.push_back(seal);
  QTest::mouseClick(find<QPushButton>("temporary_stamp_button"), Qt::LeftButton);
  wait_for_refresh();
  dialogs_->shown.clear();
  // Only the title of the first dialog is checked, so the single false answer just closes the
  // question.
  dialogs_->yes_no_answers = {false};
  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "确认移除末尾页面");
}

// With the complete stamp and seam off and the image cleared, one signature on the first page
// (index 0) is enough to produce output.
TEST_F(FirstUseTest, SignaturesAloneNeedNoSeal) {
  make_libraries();
  StampApp& app = open_window();
  const fs::path pdf = work() / "three.pdf";
  ot::write_pdf(ot::text_document(3), pdf);
  app._load_input_file(pdf);
  wait_for_refresh();
  app.normal_enabled_var.set(false);
  app.seam_enabled_var.set(false);
  app.image_var.set("");
  // value() throws if the library has no 张三; make_libraries ensures it does.
  add_signature_on_page("张三", pdf_stamp::SignatureLibrary().get("张三").value(), 0);
  wait_for_refresh();
  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
  dialogs_->shown.clear();

  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  // qWaitFor polls for up to 60000 ms and returns false on timeout, which stops the test before it
  // reads the dialogs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.processing; }, 60000));
  ASSERT_FALSE(dialogs_->shown.empty());
  // The streamed text shows the last dialog's message when the title is not the success title.
  EXPECT_EQ(dialogs_->shown.back().title, "生成成功") << dialogs_->shown.back().text;
}

// ------------------------------------------------------------ pictures of the seal and signer

struct ThumbnailCase {
  const char* name;
  std::function<void(const fs::path&)> write;
  // Expected size of the thumbnail. A null QImage reports 0×0, so a file that is not a picture
  // expects 0 and 0.
  int width, height;  // 0 × 0: no picture
};
// Lets gtest print each case by its name instead of dumping the struct's bytes.
void PrintTo(const ThumbnailCase& c, std::ostream* out) { *out << c.name; }

class ThumbnailMake : public testing::TestWithParam<ThumbnailCase> {};

// Pictures are fitted into a 36-pixel box with their aspect kept. A 400×100 PNG scales by 36/400
// to 36×9, a 90×360 WebP becomes 9×36, and a 20×20 PNG stays 20×20 because small pictures are not
// enlarged.
TEST_P(ThumbnailMake, FitsTheBoxKeepingTheShape) {
  ot::TempDir dir;
  // The file has no extension, so make must recognise PNG and WebP from the content alone.
  const fs::path path = dir / "picture";
  GetParam().write(path);
  const QImage picture = pdf_stamp::gui::ThumbnailCache::make(path, 36);
  EXPECT_EQ(picture.width(), GetParam().width);
  EXPECT_EQ(picture.height(), GetParam().height);
  // Pixel checks run only when a picture was made; the not-a-picture case ends at the size checks.
  if (!picture.isNull()) {
    EXPECT_EQ(picture.format(), QImage::Format_RGBA8888);
    // The seal's transparent corner stays transparent, and its red shows.
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    bool red = false;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        const QRgb p = picture.pixel(x, y);
        // A pixel counts as seal red when it is mostly opaque (alpha over 128), strongly red (over
        // 150) and weakly green (under 100).
        red = red || (qAlpha(p) > 128 && qRed(p) > 150 && qGreen(p) < 100);
      }
    EXPECT_TRUE(red);
  }
}

// The name generator turns each case's name into the test name, such as
// Files/ThumbnailMake.FitsTheBoxKeepingTheShape/WidePng.
INSTANTIATE_TEST_SUITE_P(
    Files, ThumbnailMake,
    testing::Values(
        ThumbnailCase{"WidePng", [](const fs::path& p) { ot::write_rgba_png(p, ot::seal_image(400, 100)); }, 36, 9},
        ThumbnailCase{"TallWebp", [](const fs::path& p) { ot::write_webp(p, ot::seal_image(90, 360)); }, 9, 36},
        ThumbnailCase{"SmallIsNotEnlarged",
                      [](const fs::path& p) { ot::write_rgba_png(p, ot::seal_image(20, 20)); }, 20, 20},
        ThumbnailCase{"NotAPicture", [](const fs::path& p) { ot::write_file(p, "no image here"); }, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Label text changes at once with each choice, while the pictures are polled for up to 10 s.
TEST_F(FirstUseTest, CurrentSealAndSignerShowTheirPictures) {
  make_libraries();
  StampApp& app = open_window();
  auto* picture = find<QLabel>("current_stamp_picture");
  auto* label = find<QLabel>("current_stamp_label");
  auto* signer = find<QLabel>("signature_picture");
  const auto has_picture = [](QLabel* l) { return !l->pixmap().isNull(); };
  EXPECT_EQ(label->text().toStdString(), "一号公司 · 合同章");
  EXPECT_TRUE(QTest::qWaitFor([&] { return has_picture(picture) && has_picture(signer); }, 10000));
  // The label's tooltip carries the full path of the image in use.
  EXPECT_EQ(label->toolTip().toStdString(), app.image_var.get());

  pick(find<QComboBox>("company_combo"), "二号公司");  // no 合同章
  // Right after the company switch the stamp picture is already cleared; no wait is needed.
  EXPECT_FALSE(has_picture(picture));
  EXPECT_EQ(label->text().toStdString(), "二号公司 尚未导入合同章。");

  const fs::path temporary = work() / "临时章.png";
  ot::write_rgba_png(temporary, ot::seal_image(50, 50));
  dialogs_->file_answers.push_back(temporary);
  QTest::mouseClick(find<QPushButton>("temporary_stamp_button"), Qt::LeftButton);
  // Choosing a temporary picture puts its file name in the label at once, before its thumbnail
  // appears.
  EXPECT_EQ(label->text().toStdString(), "临时图片：临时章.png");
  EXPECT_TRUE(QTest::qWaitFor([&] { return has_picture(picture); }, 10000));
}

// ------------------------------------------------------------ results and file dialogs

struct SuccessChoiceCase {
  const char* name;
  // The index is into the two choices offered: 0 is 打开文件 and 1 is 打开所在文件夹, as the check on
  // choices_offered shows.
  std::optional<int> answer;  // the button taken; nullopt: "关闭"
  bool opens_file;
  bool opens_folder;
};
void PrintTo(const SuccessChoiceCase& c, std::ostream* out) { *out << c.name; }

// Built on WindowTest directly, because a finished result needs no seal libraries.
class SuccessChoiceTest : public WindowTest, public testing::WithParamInterface<SuccessChoiceCase> {};

TEST_P(SuccessChoiceTest, OpensWhatTheUserChose) {
  StampApp& app = open_window();
  const fs::path output = work() / "结果" / "合同-stamped.pdf";
  fs::create_directories(output.parent_path());
  // A four-byte file is enough: the test checks the messages and the paths opened, not the PDF
  // itself.
  ot::write_file(output, "%PDF");
  dialogs_->choice_answers.push_back(GetParam().answer);
  // Three pages were stamped or signed out of 40 output pages; these numbers reappear in the
  // status line below.
  app._finish_success(3, output, 40);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "生成成功");
  EXPECT_EQ(dialogs_->shown[0].text, "已生成：\n" + output.string());
  EXPECT_EQ(dialogs_->choices_offered.back(), (QStringList{"打开文件", "打开所在文件夹"}));
  // Expected desktop opens: none when closed, the file itself for choice 0, its folder for choice
  // 1.
  std::vector<fs::path> expected;
  if (GetParam().opens_file) expected.push_back(output);
  if (GetParam().opens_folder) expected.push_back(output.parent_path());
  EXPECT_EQ(dialogs_->opened_with_desktop, expected);
  // The output's pages beside the stamped ones: no page seems lost.
  EXPECT_EQ(app.status_var.get(), "已完成：输出 40 页，其中 3 页盖章或签字。");
}

INSTANTIATE_TEST_SUITE_P(Choices, SuccessChoiceTest,
                         testing::Values(SuccessChoiceCase{"Closed", std::nullopt, false, false},
                                         SuccessChoiceCase{"OpenFile", 0, true, false},
                                         SuccessChoiceCase{"OpenFolder", 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirstUseTest, ProgressBarShowsOnlyWhileAJobRuns) {
  StampApp& app = open_window();
  auto* bar = find<QProgressBar>("progress");
  // The bar is hidden while no job runs.
  EXPECT_FALSE(bar->isVisible()) << "an idle bar looks like an empty text box";
  // height_at_rest records the status label's y position, so showing the bar later can be checked
  // for moving it.
  const int height_at_rest = bar->parentWidget()->findChild<QWidget*>("status_label")->y();

  const fs::path seal = work() / "seal.png";
  ot::write_rgba_png(seal, ot::seal_image(60, 60));
  dialogs_->file_answers.push_back(seal);
  QTest::mouseClick(find<QPushButton>("temporary_stamp_button"), Qt::LeftButton);
  app.flatten_var.set(false);
  const fs::path pdf = work() / "one.pdf";
  ot::write_pdf(ot::text_document(1), pdf);
  app._load_input_file(pdf);
  wait_for_refresh();
  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  // processing is already true right after the click, so the job runs while the event loop
  // continues.
  ASSERT_TRUE(app.processing);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->parentWidget()->findChild<QWidget*>("status_label")->y(), height_at_rest)
      << "showing the bar moves nothing";
  // The job may take up to 300 s; the bar must be hidden again once it ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.processing; }, 300000));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(dialogs_->shown.back().title, "生成成功");
}

TEST_F(FirstUseTest, FileDialogsStartWhereTheUserWorks) {
  StampApp& app = open_window();
  // Before any document: nothing to go by.
  QTest::mouseClick(find<QPushButton>("input_button"), Qt::LeftButton);
  // Before any document is loaded, the open dialog gets no start folder at all.
  EXPECT_EQ(dialogs_->last_open_start, std::nullopt);

  const fs::path folder = work() / "合同文件";
  fs::create_directories(folder);
  const fs::path pdf = folder / "合同.pdf";
  ot::write_pdf(ot::text_document(1), pdf);
  app._load_input_file(pdf);
  // last_open_start is reset before each click, so a value left from the previous button cannot
  // pass.
  for (const char* button : {"input_button", "temporary_stamp_button", "temporary_signature_button"}) {
    dialogs_->last_open_start.reset();
    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
    EXPECT_EQ(dialogs_->last_open_start, folder) << button;
  }
  // The stamp import dialog is expected to start in the document's folder too, and a company is
  // chosen before its button is clicked.
  app.company_var.set("一号公司");
  dialogs_->last_open_start.reset();
  QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->last_open_start, folder);

  // The save dialog proposes the output's own name.
  QTest::mouseClick(find<QPushButton>("output_button"), Qt::LeftButton);
  // The proposed save path is the input's stem plus "-stamped.pdf" in the input's folder: 合同.pdf
  // becomes 合同-stamped.pdf.
  EXPECT_EQ(dialogs_->last_save_start, folder / "合同-stamped.pdf");
  // A path whose folder is gone: the last output folder, as before.
  app.output_var.set((work() / "gone" / "x.pdf").string());
  QTest::mouseClick(find<QPushButton>("output_button"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->last_save_start, app.last_output_directory);
}

// ------------------------------------------------------------ the page and its controls

class PageControlsTest : public FirstUseTest {
 protected:
  // A two-page document with a temporary seal, complete stamp and seam on.
  StampApp& stamped_page() {
    StampApp& app = open_window();
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(80, 80));
    // The temporary seal is set straight into image_var, without a dialog.
    app.image_var.set(seal.string());
    const fs::path pdf = work() / "doc.pdf";
    ot::write_pdf(ot::text_document(2), pdf);
    app._load_input_file(pdf);
    app.normal_pages_var.set("all");
    wait_for_refresh();
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(app.preview_page_count, 2);
    return app;
  }
  QRectF bounds(const char* tag) const {
    // An empty QRectF when nothing carries the tag lets tests read isEmpty as "not drawn".
    const auto items = app_->preview_canvas->items_with_tag(QString::fromUtf8(tag));
    return items.isEmpty() ? QRectF() : items.front()->sceneBoundingRect();
  }
  // Start, move and finish run in that order at the same scene points a mouse drag would take,
  // beginning from the centre of the tagged overlay.
  void drag(const char* tag, QPointF by) {
    const QPointF from = bounds(tag).center();
    app_->_start_drag(from);
    app_->_drag_overlay(from + by);
    app_->_finish_drag(from + by);
    wait_for_refresh();
  }
  // Returns the combo's item texts in list order, so whole lists can be compared.
  std::vector<std::string> choices(QComboBox* combo) const {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
  }
};

// A field whose text is no valid value: framed in red, its message under the
// preview, and the overlays it does not size stay drawn.
TEST_F(PageControlsTest, WrongFieldIsFramedAndTheOtherOverlaysStay) {
  StampApp& app = stamped_page();
  ASSERT_FALSE(bounds("stamp_overlay").isEmpty());
  ASSERT_FALSE(bounds("seam_overlay").isEmpty());
  QWidget* width = find<QWidget>("normal_width_spin");
  QWidget* opacity = find<QWidget>("opacity_entry");
  // field_problem is the widget property the window sets to frame a field in red.
  EXPECT_FALSE(width->property("field_problem").toBool());

  app.normal_width_var.set("abc");
  wait_for_refresh();
  EXPECT_TRUE(width->property("field_problem").toBool());
  EXPECT_FALSE(opacity->property("field_problem").toBool());
  EXPECT_EQ(width->toolTip().toStdString(), "完整章宽度必须填写数字。");
  EXPECT_EQ(app.preview_hint_var.get(), "完整章宽度必须填写数字。");
  // The complete stamp cannot be sized without a valid width, so its overlay is no longer drawn.
  EXPECT_TRUE(bounds("stamp_overlay").isEmpty());
  EXPECT_FALSE(bounds("seam_overlay").isEmpty()) << "the seam strip does not depend on that width";

  // The start error names the field by its label.
  app.opacity_var.set("");
  wait_for_refresh();
  EXPECT_TRUE(opacity->property("field_problem").toBool());
  dialogs_->shown.clear();
  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "参数错误");
  // Both bad fields are named in one message, width first and then opacity, joined by 、.
  EXPECT_EQ(dialogs_->shown[0].text, "完整章宽度、透明度必须填写数字。");

  // A number out of range is framed too; corrected, every frame goes.
  app.normal_width_var.set("0");
  app.opacity_var.set("100");
  wait_for_refresh();
  // With width 0 and opacity 100, only the width message shows, so opacity 100 is accepted.
  EXPECT_EQ(app.preview_hint_var.get(), "完整章宽度必须大于 0。");
  app.normal_width_var.set("19");
  wait_for_refresh();
  // A valid width clears both the frame and the tooltip, and the hint returns to its usual
  // guidance.
  EXPECT_FALSE(width->property("field_problem").toBool());
  EXPECT_TRUE(width->toolTip().isEmpty());
  EXPECT_THAT(app.preview_hint_var.get(), HasSubstr("点击章或签字可选中"));
}

TEST_F(PageControlsTest, DraggedObjectShowsCustomPositionUntilAPresetIsChosen) {
  StampApp& app = stamped_page();
  auto* normal = find<QComboBox>("normal_combo");
  auto* vertical = find<QComboBox>("vertical_combo");
  const std::vector<std::string> presets = choices(normal);
  // Before any drag, 自定义位置 is not among the choices.
  EXPECT_EQ(std::find(presets.begin(), presets.end(), "自定义位置"), presets.end());

  drag("stamp_overlay", {-120, -150});
  EXPECT_EQ(normal->currentText().toStdString(), "自定义位置");
  // The combo shows custom while the position value keeps the preset 右下, which the options map to
  // "bottom-right".
  EXPECT_EQ(app.normal_position_var.get(), "右下") << "the job still reads a preset label";
  EXPECT_EQ(vertical->currentText().toStdString(), "居中") << "only the dragged object's box changes";
  EXPECT_EQ(app._build_stamp_options(false).normal_position, "bottom-right");

  // Dragging the seam overlay changes the vertical combo, which the stamp drag left at 居中.
  drag("seam_overlay", {0, -100});
  EXPECT_EQ(vertical->currentText().toStdString(), "自定义位置");

  // Choosing a preset takes the choice away again.
  pick(normal, "左上");
  // Picking a preset removes the custom entry, restoring the original list for the complete stamp
  // only; the seam keeps its custom position.
  EXPECT_EQ(choices(normal), presets);
  EXPECT_EQ(normal->currentText().toStdString(), "左上");
  EXPECT_FALSE(app.custom_stamp_position());
  EXPECT_EQ(vertical->currentText().toStdString(), "自定义位置");
}

TEST_F(PageControlsTest, FineTuningShowsTheRealPositionAndTheSeamSliderMovesOnlyTheSeam) {
  StampApp& app = stamped_page();
  const QRectF stamp = bounds("stamp_overlay");
  const auto& t = *app.preview_transform;
  // "右下" with no margin: the stamp sits in the corner, its centre well
  // beyond the 85 % of the preset table.
  const double x_percent = (stamp.center().x() - t[0]) / (t[3] * t[2]) * 100.0;
  EXPECT_NEAR(app.normal_x_percent_var.get(), x_percent, 0.2);
  EXPECT_GT(app.normal_x_percent_var.get(), 88.0);

  QTest::mouseClick(find<QPushButton>("position_button"), Qt::LeftButton);
  auto* seam_slider = app.findChild<QSlider*>("seam_y_percent_slider");
  ASSERT_NE(seam_slider, nullptr);
  // Moving the seam slider must set a custom seam ratio of 0.7 and leave the complete stamp at its
  // preset.
  seam_slider->setValue(300);
  EXPECT_NEAR(*app.custom_seam_y_ratio(), 0.7, 1e-12);
  EXPECT_FALSE(app.custom_stamp_position()) << "the complete stamp stays at its preset";
  wait_for_refresh();
  // Exact equality of the bounds after redraw proves the stamp overlay did not move at all.
  EXPECT_EQ(bounds("stamp_overlay"), stamp);
}

// ------------------------------------------------------------ secondary windows

// Both windows close with Escape and with their "关闭" button. (Where they
// open is the geometry table's business; the offscreen screen has no room.)
TEST_F(FirstUseTest, ListAndFineTuningCloseWithEscapeOrTheirButton) {
  StampApp& app = open_window();
  // Each entry holds the button that opens a window, that window's object name and the name of its
  // close button.
  struct Opened {
    const char* button;
    const char* window;
    const char* close_button;
  };
  for (const Opened& opened : {Opened{"normal_list_button", "normal_placement_window", "close_normal_placement_button"},
                               Opened{"position_button", "position_adjustment_window", "close_position_button"}}) {
    SCOPED_TRACE(opened.window);
    for (const bool with_escape : {true, false}) {
      QTest::mouseClick(find<QPushButton>(opened.button), Qt::LeftButton);
      // A QPointer becomes null when the window is destroyed, so the wait below checks that it is
      // deleted, not merely hidden.
      QPointer<QWidget> window = app.findChild<QWidget*>(opened.window);
      ASSERT_TRUE(window);
      if (with_escape) {
        QTest::keyClick(window, Qt::Key_Escape);
      } else {
        QPushButton* close = window->findChild<QPushButton*>(opened.close_button);
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text().toStdString(), "关闭");
        QTest::mouseClick(close, Qt::LeftButton);
      }
      // Closing may be deferred, so the deletion is polled for up to 5 s.
      EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
    }
  }
}

TEST_F(FirstUseTest, ListHelpSaysWhereTheFieldsAre) {
  open_window();
  QTest::mouseClick(find<QPushButton>("normal_list_button"), Qt::LeftButton);
  // The help button's object name is "help_" plus the window title 完整章清单.
  QPushButton* help = app_->findChild<QPushButton*>("help_完整章清单");
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(help, Qt::LeftButton);
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().title, "完整章清单 - 帮助");
  EXPECT_THAT(dialogs_->shown.back().text, StartsWith("用于在不同页面放置不同大小、不同位置的完整章。"));
  EXPECT_THAT(dialogs_->shown.back().text, HasSubstr("主窗口左侧“参数”一栏"));
  EXPECT_THAT(dialogs_->shown.back().text, HasSubstr("“完整章页码”“完整章宽度”和“完整章位置”"));
}

// ------------------------------------------------------------ truthful messages

TEST_F(FirstUseTest, EncryptedPdfWithoutPasswordAsksForOne) {
  StampApp& app = open_window();
  ot::PdfSpec spec = ot::text_document(1);
  // With both passwords set, the file cannot open without the user password. The preview message
  // then moves from asking for a password, to the wrong-password message, to one loaded page.
  spec.user_password = "user";
  spec.owner_password = "owner";
  const fs::path pdf = work() / "locked.pdf";
  ot::write_pdf(spec, pdf);
  app._load_input_file(pdf);
  wait_for_refresh();
  EXPECT_EQ(app.preview_canvas->message().toStdString(),
            "无法预览输入文件\nPDF 已加密，请在“PDF 密码”中填写打开密码。");
  app.password_var.set("wrong");
  wait_for_refresh();
  EXPECT_EQ(app.preview_canvas->message().toStdString(), "无法预览输入文件\nPDF 密码不正确");
  app.password_var.set("user");
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 1);
}

// A password typed for one file does not refuse a print-only one (which
// opens without it), and a file cut short is refused with the reason in
// Chinese first.
TEST_F(FirstUseTest, PrintOnlyFileOpensWithAPasswordFilledAndACutFileSaysWhy) {
  StampApp& app = open_window();
  ot::PdfSpec spec = ot::text_document(2);
  // With only an owner password, the file opens without any password, so the wrong one already
  // filled in must not stop it.
  spec.owner_password = "owner";
  const fs::path print_only = work() / "print-only.pdf";
  ot::write_pdf(spec, print_only);
  app.password_var.set("another file's password");
  app._load_input_file(print_only);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2) << app.preview_canvas->message().toStdString();

  ot::write_pdf(ot::text_document(3), work() / "whole.pdf");
  const std::string plain = ot::read_file(work() / "whole.pdf");
  // The first third of a valid three-page file's bytes makes a truncated PDF. The password is
  // cleared before it is loaded.
  ot::write_file(work() / "cut.pdf", plain.substr(0, plain.size() / 3));
  app.password_var.set("");
  app._load_input_file(work() / "cut.pdf");
  wait_for_refresh();
  // The message begins with the Chinese reason and an opening bracket; only that start is checked.
  EXPECT_THAT(app.preview_canvas->message().toStdString(),
              StartsWith("无法预览输入文件\n文件不完整或已损坏（"));
}

}  // namespace
