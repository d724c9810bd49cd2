// What a first-time user meets: the seal and signer in use survive a restart,
// and a company without the chosen seal kind is named in the status line
// until the choice changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "gui_test_support.h"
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

class FirstUseTest : public WindowTest {
 protected:
  // Libraries made before the window opens, in the application data folder
  // the window uses: 一号公司 with both kinds, 二号公司 with a 公章 only, and two
  // signers.
  void make_libraries() {
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(60, 60));
    const pdf_stamp::StampLibrary stamps;
    stamps.import_stamp("一号公司", "公章", seal);
    stamps.import_stamp("一号公司", "合同章", seal);
    stamps.import_stamp("二号公司", "公章", seal);
    const pdf_stamp::SignatureLibrary signatures;
    signatures.import_signature("张三", seal);
    signatures.import_signature("李四", seal);
  }

  // The user picks `text` in `combo` from its list.
  void pick(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }

  std::string library_image(const char* company, const char* kind) const {
    const auto image = pdf_stamp::StampLibrary().get(company, kind);
    return image ? image->string() : std::string();
  }
};

TEST_F(FirstUseTest, RestartShowsTheSealAndSignerInUse) {
  make_libraries();
  StampApp& first = open_window();
  // The first start takes the first company, the default kind and the first signer.
  EXPECT_EQ(first.company_var.get(), "一号公司");
  EXPECT_EQ(first.stamp_type_var.get(), "合同章");
  EXPECT_EQ(first.signature_person_var.get(), "张三");
  pick(find<QComboBox>("company_combo"), "二号公司");
  pick(find<QComboBox>("stamp_type_combo"), "公章");
  pick(find<QComboBox>("signature_person_combo"), "李四");
  ASSERT_EQ(first.image_var.get(), library_image("二号公司", "公章"));

  StampApp& again = open_window();
  EXPECT_EQ(again.company_var.get(), "二号公司");
  EXPECT_EQ(again.stamp_type_var.get(), "公章");
  EXPECT_EQ(again.image_var.get(), library_image("二号公司", "公章"));
  EXPECT_EQ(again.signature_person_var.get(), "李四");
  EXPECT_EQ(again.signature_var.get(), pdf_stamp::SignatureLibrary().get("李四")->string());
}

TEST_F(FirstUseTest, SettingsFileWithoutTheChoiceLoadsAsBefore) {
  make_libraries();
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
  EXPECT_EQ(app.last_output_directory, fs::canonical(work()));
}

TEST_F(FirstUseTest, MissingSealKindStaysInTheStatusLine) {
  make_libraries();
  StampApp& app = open_window();
  pick(find<QComboBox>("company_combo"), "二号公司");  // 二号公司 has no 合同章
  EXPECT_EQ(app.status_var.get(), "二号公司 尚未导入合同章。");
  EXPECT_TRUE(app.image_var.get().empty());

  // Later messages do not hide it.
  pick(find<QComboBox>("signature_person_combo"), "李四");
  EXPECT_THAT(app.status_var.get(), StartsWith("已选择签字人：李四"));
  EXPECT_THAT(app.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));
  const fs::path pdf = work() / "doc.pdf";
  ot::write_pdf(ot::text_document(2), pdf);
  app._load_input_file(pdf);
  EXPECT_THAT(app.status_var.get(), StartsWith("已加载：doc.pdf"));
  EXPECT_THAT(app.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));

  // It says so after a restart too, after the signer's own message.
  StampApp& again = open_window();
  EXPECT_THAT(again.status_var.get(), HasSubstr("二号公司 尚未导入合同章。"));

  // A kind the company has ends it.
  pick(find<QComboBox>("stamp_type_combo"), "公章");
  EXPECT_EQ(again.status_var.get(), "已选择：二号公司 - 公章");
  pick(find<QComboBox>("signature_person_combo"), "张三");
  EXPECT_EQ(again.status_var.get(), "已选择签字人：张三");
}

// Five pages, the last two blank: without a seal the start says so at once,
// instead of asking first whether to drop the blank pages.
TEST_F(FirstUseTest, StartChecksTheSealBeforeAskingAboutTrailingPages) {
  make_libraries();
  StampApp& app = open_window();
  pick(find<QComboBox>("company_combo"), "二号公司");
  ot::PdfSpec spec = ot::text_document(3);
  spec.pages.push_back(ot::PageSpec{});
  spec.pages.push_back(ot::PageSpec{});
  const fs::path pdf = work() / "five.pdf";
  ot::write_pdf(spec, pdf);
  app._load_input_file(pdf);
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 5);
  ASSERT_EQ(app.preview_effective_page_count, 3);
  dialogs_->shown.clear();
  dialogs_->yes_no_answers = {true, true};

  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  EXPECT_FALSE(app.processing);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].kind, "error");
  EXPECT_EQ(dialogs_->shown[0].title, "参数错误");
  EXPECT_EQ(dialogs_->shown[0].text, "二号公司 尚未导入合同章。");

  // A temporary seal image is a seal too: the question comes as before.
  const fs::path seal = work() / "temporary.png";
  ot::write_rgba_png(seal, ot::seal_image(60, 60));
  dialogs_->file_answers.push_back(seal);
  QTest::mouseClick(find<QPushButton>("temporary_stamp_button"), Qt::LeftButton);
  wait_for_refresh();
  dialogs_->shown.clear();
  dialogs_->yes_no_answers = {false};
  QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "确认移除末尾页面");
}

// ------------------------------------------------------------ results and file dialogs

struct SuccessChoiceCase {
  const char* name;
  std::optional<int> answer;  // the button taken; nullopt: "关闭"
  bool opens_file;
  bool opens_folder;
};
void PrintTo(const SuccessChoiceCase& c, std::ostream* out) { *out << c.name; }

class SuccessChoiceTest : public WindowTest, public testing::WithParamInterface<SuccessChoiceCase> {};

TEST_P(SuccessChoiceTest, OpensWhatTheUserChose) {
  StampApp& app = open_window();
  const fs::path output = work() / "结果" / "合同-stamped.pdf";
  fs::create_directories(output.parent_path());
  ot::write_file(output, "%PDF");
  dialogs_->choice_answers.push_back(GetParam().answer);
  app._finish_success(3, output);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "生成成功");
  EXPECT_EQ(dialogs_->shown[0].text, "已生成：\n" + output.string());
  EXPECT_EQ(dialogs_->choices_offered.back(), (QStringList{"打开文件", "打开所在文件夹"}));
  std::vector<fs::path> expected;
  if (GetParam().opens_file) expected.push_back(output);
  if (GetParam().opens_folder) expected.push_back(output.parent_path());
  EXPECT_EQ(dialogs_->opened_with_desktop, expected);
  EXPECT_EQ(app.status_var.get(), "已完成，共处理 3 页。");
}

INSTANTIATE_TEST_SUITE_P(Choices, SuccessChoiceTest,
                         testing::Values(SuccessChoiceCase{"Closed", std::nullopt, false, false},
                                         SuccessChoiceCase{"OpenFile", 0, true, false},
                                         SuccessChoiceCase{"OpenFolder", 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirstUseTest, ProgressBarShowsOnlyWhileAJobRuns) {
  StampApp& app = open_window();
  auto* bar = find<QProgressBar>("progress");
  EXPECT_FALSE(bar->isVisible()) << "an idle bar looks like an empty text box";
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
  ASSERT_TRUE(app.processing);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->parentWidget()->findChild<QWidget*>("status_label")->y(), height_at_rest)
      << "showing the bar moves nothing";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.processing; }, 300000));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(dialogs_->shown.back().title, "生成成功");
}

TEST_F(FirstUseTest, FileDialogsStartWhereTheUserWorks) {
  StampApp& app = open_window();
  // Before any document: nothing to go by.
  QTest::mouseClick(find<QPushButton>("input_button"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->last_open_start, std::nullopt);

  const fs::path folder = work() / "合同文件";
  fs::create_directories(folder);
  const fs::path pdf = folder / "合同.pdf";
  ot::write_pdf(ot::text_document(1), pdf);
  app._load_input_file(pdf);
  for (const char* button : {"input_button", "temporary_stamp_button", "temporary_signature_button"}) {
    dialogs_->last_open_start.reset();
    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
    EXPECT_EQ(dialogs_->last_open_start, folder) << button;
  }
  app.company_var.set("一号公司");
  dialogs_->last_open_start.reset();
  QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->last_open_start, folder);

  // The save dialog proposes the output's own name.
  QTest::mouseClick(find<QPushButton>("output_button"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->last_save_start, folder / "合同-stamped.pdf");
  // A path whose folder is gone: the last output folder, as before.
  app.output_var.set((work() / "gone" / "x.pdf").string());
  QTest::mouseClick(find<QPushButton>("output_button"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->last_save_start, app.last_output_directory);
}

}  // namespace
