// Running a job from the window: the questions before it starts, the worker
// and its result, failures, closing during a job, the preview using PDFium
// while the job flattens, and the document named on the command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <vector>
#include <cstdlib>
#include <fstream>

#include "gui_test_support.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/gui/start.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/signing.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;

constexpr int JOB_TIMEOUT_MS = 300000;  // a flattened job under the sanitizers

fs::path make_pdf(const fs::path& path, int text_pages, int blank_pages = 0) {
  ot::PdfSpec spec = ot::text_document(text_pages);
  for (int i = 0; i < blank_pages; ++i) spec.pages.push_back(ot::PageSpec{});
  ot::write_pdf(spec, path);
  return path;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int red_pixels(const pdf_stamp::RgbRaster& raster) {
  int count = 0;
  for (int y = 0; y < raster.height; ++y) {
    const std::uint8_t* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride;
    for (int x = 0; x < raster.width; ++x)
      if (row[x * 3] > 150 && row[x * 3 + 1] < 100 && row[x * 3 + 2] < 100) ++count;
  }
  return count;
}

// Largest difference of one colour channel between two renders of one size.
int largest_difference(const pdf_stamp::RgbRaster& a, const pdf_stamp::RgbRaster& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.width != b.width || a.height != b.height) return 255;
  int largest = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width * 3; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * a.stride + x;
      largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    }
  return largest;
}

class RunTest : public WindowTest {
 protected:
  // The window with the seal of a company library made here, `input` loaded
  // and previewed, and the output proposed beside it.
  StampApp& ready_window(const fs::path& input) {
    StampApp& app = open_window();
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(240, 240));
    app.company_var.set("测试公司");
    dialogs_->file_answers.push_back(seal);
    QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
    EXPECT_FALSE(app.image_var.get().empty()) << "the seal comes from the library";
    app._load_input_file(input);
    wait_for_refresh();
    EXPECT_GT(app.preview_page_count, 0);
    dialogs_->shown.clear();
    return app;
  }

  void press_start() { QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton); }

  void wait_for_job() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->processing; }, JOB_TIMEOUT_MS));
  }

  const orvane::gui_testing::ShownDialog& last_shown() {
    static const orvane::gui_testing::ShownDialog NONE{};
    EXPECT_FALSE(dialogs_->shown.empty());
    return dialogs_->shown.empty() ? NONE : dialogs_->shown.back();
  }
};

// ------------------------------------------------------------ a whole job

TEST_F(RunTest, NameThatIsNotUtf8IsPreviewedAndStamped) {
  // GBK bytes for "合同" in a UTF-8 system: valid as a Linux name, not as text.
  const fs::path input = make_pdf(work() / "\xba\xcf\xcd\xac.pdf", 2);
  StampApp& app = ready_window(input);
  EXPECT_EQ(app.preview_page_count, 2) << utf8(app.preview_canvas->message());
  const fs::path output = work() / "\xba\xcf\xcd\xac-stamped.pdf";
  ASSERT_EQ(fs::path(app.output_var.get()), output);
  press_start();
  wait_for_job();
  EXPECT_EQ(last_shown().title, "生成成功") << last_shown().text;
  EXPECT_EQ(pdf_stamp::PdfiumDocument(output, "").page_count(), 2);

  // Into a folder with such a name: the job is the user's, remembering the
  // folder is a convenience that must not turn the success into an error.
  const fs::path folder = work() / "\xd3\xa1\xd5\xc2";
  fs::create_directory(folder);
  app.output_var.set((folder / "out.pdf").native());
  dialogs_->shown.clear();
  press_start();
  wait_for_job();
  EXPECT_EQ(last_shown().title, "生成成功") << last_shown().text;
  EXPECT_TRUE(dialogs_->shown.size() == 1) << dialogs_->shown.front().title;
  EXPECT_EQ(pdf_stamp::PdfiumDocument(folder / "out.pdf", "").page_count(), 2);
  EXPECT_EQ(utf8(app.status_text()), "已完成：输出 2 页，其中 2 页盖章或签字。");
}

TEST_F(RunTest, JobFromTheWindowEqualsTheEngineRunOnTheSameRecord) {
  const fs::path input = make_pdf(work() / "合同.pdf", 3);
  StampApp& app = ready_window(input);
  // A list entry on page 2, 22 % wide, centred 30 % from the left and 40 %
  // from the top.
  app.normal_pages_var.set("2");
  app.normal_width_var.set("22");
  app.normal_position_var.set("居中");
  set_positions(30.0, 40.0, 50.0);
  app._add_normal_placement();
  ASSERT_EQ(app.normal_placements(),
            (std::vector<pdf_stamp::NormalStampPlacement>{{"2", 22.0, pdf_stamp::position::CENTER, 0.3, 0.6}}));
  app.opacity_var.set("85");
  const fs::path output = work() / "合同-stamped.pdf";
  ASSERT_EQ(fs::path(app.output_var.get()), output);
  const pdf_stamp::StampOptions record = app._build_stamp_options(false);

  press_start();
  EXPECT_TRUE(app.processing);
  EXPECT_FALSE(find<QPushButton>("submit_button")->isEnabled());
  EXPECT_EQ(utf8(app.status_text()), "正在处理，请稍候……");
  auto* bar = find<QProgressBar>("progress");
  auto* stage = find<QLabel>("progress_label");
  // Animated until the job reports pages, then measured over the whole job
  // with its stage beside it: only forward. What the bar shows is collected
  // while the job runs, however slow the machine.
  std::vector<int> values_seen{bar->value()};
  bool pages_seen = utf8(stage->text()).ends_with(" 页");
  bool measured_backwards = false;
  int measured = -1;
  const auto connection = QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
    if (!app.processing) return;
    values_seen.push_back(value);
    if (utf8(stage->text()).ends_with(" 页")) {
      pages_seen = true;
      if (value < measured) measured_backwards = true;
      measured = value;
    }
  });
  wait_for_job();
  QObject::disconnect(connection);
  std::sort(values_seen.begin(), values_seen.end());
  const auto distinct = std::unique(values_seen.begin(), values_seen.end()) - values_seen.begin();
  EXPECT_TRUE(distinct > 1 || pages_seen) << "the bar showed neither activity nor pages while the job ran";
  EXPECT_FALSE(measured_backwards);

  EXPECT_TRUE(find<QPushButton>("submit_button")->isEnabled());
  // The output has 3 pages; the list entry is on page 2 and the seam on all.
  EXPECT_EQ(utf8(app.status_text()), "已完成：输出 3 页，其中 3 页盖章或签字。");
  EXPECT_EQ(last_shown().kind, "information");
  EXPECT_EQ(last_shown().title, "生成成功");
  EXPECT_EQ(last_shown().text, "已生成：\n" + output.string());
  ASSERT_TRUE(app.last_output_directory);
  EXPECT_EQ(*app.last_output_directory, fs::canonical(work()));
  EXPECT_TRUE(dialogs_->shown.size() == 1) << "no question for a new output";

  // The engine on the same record, written elsewhere.
  pdf_stamp::StampOptions reference_job = record;
  reference_job.output_pdf = work() / "reference.pdf";
  EXPECT_EQ(pdf_stamp::stamp_pdf(reference_job), 3);
  const pdf_stamp::PdfiumDocument made(output, "");
  const pdf_stamp::PdfiumDocument reference(reference_job.output_pdf, "");
  ASSERT_EQ(made.page_count(), 3);
  ASSERT_EQ(reference.page_count(), 3);
  for (int page = 0; page < 3; ++page) {
    pdf_stamp::RgbRaster made_page;
    pdf_stamp::RgbRaster reference_page;
    made.render(page, 0.5, made_page);
    reference.render(page, 0.5, reference_page);
    EXPECT_GT(red_pixels(made_page), 0) << "seam slice on page " << page + 1;
    EXPECT_LE(largest_difference(made_page, reference_page), 8) << "page " << page + 1;
  }

  // The next document of the same folder proposes its output in the folder
  // used last; one from another folder, beside itself.
  app._load_input_file(make_pdf(work() / "next.pdf", 1));
  EXPECT_EQ(fs::path(app.output_var.get()), fs::canonical(work()) / "next-stamped.pdf");
  fs::create_directories(work() / "other");
  app._load_input_file(make_pdf(work() / "other" / "next.pdf", 1));
  EXPECT_EQ(fs::path(app.output_var.get()), work() / "other" / "next-stamped.pdf");
}

// A contract that arrives signed: the window names its signature, stamps it
// as an appended revision that keeps the signature valid, and asks before a
// job that would rewrite it (default no: nothing is written).
TEST_F(RunTest, ASignedInputIsNamedKeptValidAndBrokenOnlyAfterYes) {
  const ot::TestSigner signer = ot::make_test_signer(work() / "ca", "Party A");
  ot::write_pdf(ot::text_document(2), work() / "unsigned.pdf");
  const fs::path input = work() / "signed.pdf";
  ot::sign_with_openssl(signer, work() / "unsigned.pdf", input, ot::OwnSignatureFormat::Pkcs7Detached);
  const std::string input_before = read_bytes(input);

  StampApp& app = ready_window(input);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.preview_signatures.empty(); }, JOB_TIMEOUT_MS));
  EXPECT_THAT(utf8(app.status_text()), testing::HasSubstr("本文件有 1 个数字签名：Party A（有效）"));
  const fs::path output = pdf_stamp::jobs::form_path(app.output_var.get());
  ASSERT_FALSE(output.empty());

  // Flattened (the default): asked first; the default answer writes nothing.
  press_start();
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(last_shown().title, "数字签名");
  EXPECT_THAT(last_shown().text, testing::HasSubstr("本文件带有 1 个数字签名（Party A）"));
  EXPECT_FALSE(app.processing);
  EXPECT_FALSE(fs::exists(output));

  // Only adding stamps: no question, and the signature still holds.
  dialogs_->shown.clear();
  app.flatten_var.set(false);
  press_start();
  wait_for_job();
  ASSERT_TRUE(fs::is_regular_file(output)) << utf8(app.status_text());
  for (const auto& shown : dialogs_->shown) EXPECT_NE(shown.title, "数字签名");
  const std::vector<pdf_stamp::SignatureInfo> kept = pdf_stamp::list_signatures(output);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].status, pdf_stamp::SignatureStatus::Valid);
  EXPECT_EQ(read_bytes(output).substr(0, input_before.size()), input_before) << "the input's bytes come first";
  EXPECT_EQ(read_bytes(input), input_before);
}

TEST_F(RunTest, ExistingOutputIsReplacedOnlyAfterYes) {
  const fs::path input = make_pdf(work() / "in.pdf", 2);
  StampApp& app = ready_window(input);
  app.flatten_var.set(false);
  const fs::path output = work() / "in-stamped.pdf";
  { std::ofstream(output) << "old"; }

  press_start();  // scripted answer: no
  EXPECT_FALSE(app.processing);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(last_shown().kind, "question");
  EXPECT_EQ(last_shown().title, "确认覆盖");
  EXPECT_EQ(last_shown().text, "文件已存在，是否覆盖？\n" + output.string());
  EXPECT_EQ(read_bytes(output), "old");

  dialogs_->yes_no_answers.push_back(true);
  press_start();
  EXPECT_TRUE(app.processing);
  wait_for_job();
  EXPECT_EQ(last_shown().title, "生成成功");
  EXPECT_EQ(pdf_stamp::PdfiumDocument(output, "").page_count(), 2);
}

TEST_F(RunTest, OverwriteIsAskedBeforeTheParametersAreChecked) {
  StampApp& app = ready_window(make_pdf(work() / "in.pdf", 2));
  { std::ofstream(work() / "in-stamped.pdf") << "old"; }
  app.seam_enabled_var.set(false);
  app.seam_width_var.set("abc");
  dialogs_->yes_no_answers.push_back(true);
  press_start();
  ASSERT_EQ(dialogs_->shown.size(), 2u);
  EXPECT_EQ(dialogs_->shown[0].title, "确认覆盖");
  EXPECT_EQ(dialogs_->shown[1].kind, "error");
  EXPECT_EQ(dialogs_->shown[1].title, "参数错误");
  EXPECT_EQ(dialogs_->shown[1].text, "骑缝章总宽度必须填写数字。");
  EXPECT_FALSE(app.processing);
  EXPECT_EQ(read_bytes(work() / "in-stamped.pdf"), "old");
}

TEST_F(RunTest, StartBeforeThePreviewIsReadyIsAParameterError) {
  StampApp& app = ready_window(make_pdf(work() / "in.pdf", 2));
  app.password_var.set("changed");  // the preview showed the file without it
  press_start();
  EXPECT_FALSE(app.processing);
  EXPECT_EQ(last_shown().title, "参数错误");
  EXPECT_EQ(last_shown().text, "文档预览尚未完成或源文件已变化，请等待预览刷新后再生成。");
  EXPECT_TRUE(app.preview_after_id) << "a refresh is scheduled";
  EXPECT_FALSE(fs::exists(work() / "in-stamped.pdf"));
}

// The preview found the last two of five pages blank.
TEST_F(RunTest, TrailingPagesQuestionNoCancelsYesRunsWithoutThem) {
  StampApp& app = ready_window(make_pdf(work() / "in.pdf", 3, 2));
  app.flatten_var.set(false);
  ASSERT_EQ(app.preview_page_count, 5);
  app.preview_effective_page_count = 3;

  press_start();  // no
  EXPECT_FALSE(app.processing);
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(last_shown().kind, "question");
  EXPECT_EQ(last_shown().title, "确认移除末尾页面");
  EXPECT_EQ(last_shown().text,
            "自动识别建议移除末尾 2 页。\n最终只导出第 1-3 页，被移除页面不会参与完整章、骑缝章或签字。"
            "\n\n是否按此范围继续生成？");
  EXPECT_EQ(utf8(app.status_text()), "已取消生成，可检查末尾页面或改用手动指定。");
  EXPECT_FALSE(fs::exists(work() / "in-stamped.pdf"));

  dialogs_->yes_no_answers.push_back(true);
  press_start();
  wait_for_job();
  EXPECT_EQ(last_shown().title, "生成成功");
  EXPECT_EQ(pdf_stamp::PdfiumDocument(work() / "in-stamped.pdf", "").page_count(), 3);
}

TEST_F(RunTest, NoTrailingPagesQuestionUnlessAutomaticModeRemovesPages) {
  struct Case {
    const char* mode;
    int effective;
  };
  for (const Case& c : {Case{"自动识别", 5}, Case{"保留全部", 3}}) {
    SCOPED_TRACE(c.mode);
    StampApp& app = ready_window(make_pdf(work() / "in.pdf", 3, 2));
    fs::remove(work() / "in-stamped.pdf");
    app.flatten_var.set(false);
    app.output_page_mode_var.set(c.mode);
    app.preview_effective_page_count = c.effective;
    press_start();
    EXPECT_TRUE(app.processing);
    wait_for_job();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(last_shown().title, "生成成功");
  }
}

// ------------------------------------------------------------ failures

// A folder that is a file cannot take the output, for root too.
TEST_F(RunTest, FailingJobIsReportedAndChangesNothing) {
  const fs::path input = make_pdf(work() / "in.pdf", 2);
  StampApp& app = ready_window(input);
  { std::ofstream(work() / "not-a-folder") << "x"; }
  const fs::path output = work() / "not-a-folder" / "out.pdf";
  app.output_var.set(output.string());
  const auto state_before = app._job_form_state();
  const auto preview_before = app.preview_input_key;
  const std::string input_before = read_bytes(input);

  press_start();
  EXPECT_TRUE(app.processing) << "the engine refuses on the worker";
  wait_for_job();
  EXPECT_EQ(last_shown().kind, "error");
  EXPECT_EQ(last_shown().title, "生成失败");
  // The folder could not be made: said so, with the reason and the path.
  EXPECT_THAT(last_shown().text, testing::StartsWith("无法创建输出文件夹："));
  EXPECT_THAT(last_shown().text, testing::HasSubstr("not-a-folder"));
  EXPECT_EQ(utf8(app.status_text()), "处理失败。");
  EXPECT_TRUE(find<QPushButton>("submit_button")->isEnabled());
  EXPECT_EQ(find<QProgressBar>("progress")->value(), 0);
  EXPECT_EQ(app._job_form_state(), state_before);
  EXPECT_EQ(app.preview_input_key, preview_before);
  EXPECT_FALSE(app.last_output_directory);
  EXPECT_EQ(read_bytes(input), input_before);
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(RunTest, OutputMadeAfterTheQuestionIsRefusedByTheJob) {
  ready_window(make_pdf(work() / "in.pdf", 2));
  // A folder of the output's name: not a file, so no question, and the
  // engine must not replace it.
  fs::create_directories(work() / "in-stamped.pdf");
  press_start();
  wait_for_job();
  EXPECT_EQ(last_shown().title, "生成失败");
  EXPECT_EQ(last_shown().text, "输出文件已存在。");
  EXPECT_TRUE(fs::is_directory(work() / "in-stamped.pdf"));
}

TEST_F(RunTest, WorkerReportsEveryKindOfFailureAsOneResult) {
  pdf_stamp::gui::ResultQueue<pdf_stamp::gui::JobResult> queue;
  pdf_stamp::StampOptions options;
  options.output_pdf = work() / "out.pdf";
  options.stamp_image = work() / "missing-seal.png";
  StampApp::_run(options, work() / "missing.pdf", queue);
  const auto result = queue.try_get();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->succeeded);
  EXPECT_FALSE(result->message.empty());
  EXPECT_FALSE(queue.try_get()) << "exactly one result";
}

// ------------------------------------------------------------ during a job

TEST_F(RunTest, CloseDuringAJobWaitsForItAndSecondStartIsRefused) {
  StampApp& app = ready_window(make_pdf(work() / "in.pdf", 3));
  press_start();
  ASSERT_TRUE(app.processing);
  EXPECT_FALSE(root_->close());
  EXPECT_TRUE(root_->isVisible());
  EXPECT_EQ(last_shown().title, "正在生成");
  EXPECT_EQ(last_shown().text, "盖章 PDF 正在生成，请等待完成后再关闭软件。\n生成结束后软件将自动关闭。");
  app._start();  // what a queued click would do
  wait_for_job();
  const auto successes = std::count_if(dialogs_->shown.begin(), dialogs_->shown.end(),
                                       [](const auto& shown) { return shown.title == "生成成功"; });
  EXPECT_EQ(successes, 1);
  // The close asked for during the job happens after it, without asking again.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !root_->isVisible(); }, 5000));
  EXPECT_EQ(last_shown().title, "生成成功");
}

// The window renders with PDFium while the worker flattens with it.
TEST_F(RunTest, PreviewRendersWhileAFlattenedJobRuns) {
  const fs::path input = make_pdf(work() / "in.pdf", 6);
  StampApp& app = ready_window(input);
  pdf_stamp::RgbRaster idle;
  pdf_stamp::PdfiumDocument(input, "").render(0, 0.4, idle);

  press_start();
  ASSERT_TRUE(app.processing);
  int renders_during_job = 0;
  while (app.processing) {
    const pdf_stamp::PdfiumDocument document(input, "");
    pdf_stamp::RgbRaster busy;
    document.render(renders_during_job % 6, 0.4, busy);
    if (renders_during_job % 6 == 0) {
      EXPECT_EQ(largest_difference(busy, idle), 0);
    }
    ++renders_during_job;
    app._refresh_preview();  // the window's own refresh renders from its open document
    QTest::qWait(5);
  }
  EXPECT_GT(renders_during_job, 0);
  EXPECT_EQ(last_shown().title, "生成成功");
  EXPECT_EQ(pdf_stamp::PdfiumDocument(work() / "in-stamped.pdf", "").page_count(), 6);
}

// ------------------------------------------------------------ progress and cancel

// A flattened job on a longer document: the bar counts pages with the stage's
// name, "取消" stops it, and the old output stays byte for byte with no
// temporary file beside it.
TEST_F(RunTest, ProgressIsMeasuredInPagesAndCancelKeepsTheOldOutput) {
  const fs::path input = make_pdf(work() / "long.pdf", 60);
  StampApp& app = ready_window(input);
  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
  app.flatten_var.set(true);
  const fs::path output = fs::path(app.output_var.get());
  {
    std::ofstream(output, std::ios::binary) << "the previous output";
  }
  dialogs_->yes_no_answers.push_back(true);  // overwrite
  auto* cancel = find<QPushButton>("cancel_button");
  EXPECT_FALSE(cancel->isVisible());

  press_start();
  ASSERT_TRUE(app.processing);
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_TRUE(cancel->isEnabled());
  auto* bar = find<QProgressBar>("progress");
  auto* stage = find<QLabel>("progress_label");
  // Wait until the stage beside the bar is the flattening, in its pages.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !app.processing || utf8(stage->text()).starts_with("正在扁平化"); }, JOB_TIMEOUT_MS));
  ASSERT_TRUE(app.processing) << "the job ended before it was flattening";
  const std::string shown = utf8(stage->text());
  EXPECT_TRUE(shown.ends_with(" / 60 页")) << shown;
  // Reading, stamping and writing are behind it: the bar is well along.
  EXPECT_GE(bar->value(), bar->maximum() / 3);

  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_EQ(utf8(app.status_text()), "正在取消……");
  wait_for_job();
  EXPECT_EQ(utf8(app.status_text()), "已取消生成，输出文件未改动。");
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_TRUE(find<QPushButton>("submit_button")->isEnabled());
  EXPECT_TRUE(dialogs_->shown.empty() || dialogs_->shown.back().title != "生成失败")
      << "a cancel is no failure";
  EXPECT_EQ(read_bytes(output), "the previous output");
  for (const auto& entry : fs::directory_iterator(output.parent_path()))
    EXPECT_TRUE(entry.path() == output || entry.path() == input || entry.path().extension() == ".png" ||
                fs::is_directory(entry.path()))
        << "left behind: " << entry.path();
}

// ------------------------------------------------------------ command line

TEST(CommandLineInput, OneArgumentNamesTheDocument) {
  char program[] = "orvane";
  char absolute[] = "/data/合同.pdf";
  char relative[] = "合同.docx";
  char empty[] = "";
  char* none[] = {program, nullptr};
  char* one_absolute[] = {program, absolute, nullptr};
  char* one_relative[] = {program, relative, nullptr};
  char* two[] = {program, absolute, relative, nullptr};
  char* blank[] = {program, empty, nullptr};
  EXPECT_FALSE(pdf_stamp::gui::command_line_input(1, none));
  EXPECT_EQ(pdf_stamp::gui::command_line_input(2, one_absolute), fs::path("/data/合同.pdf"));
  EXPECT_EQ(pdf_stamp::gui::command_line_input(2, one_relative), fs::current_path() / "合同.docx");
  EXPECT_FALSE(pdf_stamp::gui::command_line_input(3, two));
  EXPECT_FALSE(pdf_stamp::gui::command_line_input(2, blank));
}

}  // namespace
