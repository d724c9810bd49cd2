// Many documents dropped on the window: one question, the batch off the
// window thread with its list of results, the output folder opened at the
// end, and a stop that leaves no partial file.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/jobs/batch_documents.h"
#include "pdf_stamp/gui/batch_results_dialog.h"
#include "pdf_stamp/window_model/batch_run.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using namespace pdf_stamp;
using namespace pdf_stamp::gui;

// 600000 ms is ten minutes; every wait on a batch uses this bound, and qWaitFor gives up with
// false only once it has run out.
constexpr int BATCH_TIMEOUT_MS = 600000;  // flattened documents under the sanitizers

// Reads the whole file as raw bytes, so an input can be compared byte for byte before and after a
// batch; binary mode keeps line endings untouched.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes verbatim in binary mode and replaces any earlier content; the damaged input and
// the planted earlier output depend on exactly this text reaching the disk.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Writes a text PDF with `pages` pages and returns the same path, so one expression can both
// create an input and name it.
fs::path text_pdf(const fs::path& path, int pages) {
  ot::write_pdf(ot::text_document(pages), path);
  return path;
}

// Collects bare file names, not full paths, from the folder's top level only; comparing this set
// with inputs plus expected outputs shows that no stray or temporary file was left behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Fixture that gets a window ready to stamp, drops files on it and reads the batch window; app_
// and dialogs_ come from WindowTest, and dialogs_ takes queued answers and records every dialog
// shown.
class BatchWindowTest : public WindowTest {
 protected:
  // The window with a seal from the company library and no document.
  StampApp& window_with_seal() {
    // The company name is set before the import click because importing a seal without one is
    // refused; the file dialog is answered from file_answers with the freshly written PNG.
    StampApp& app = open_window();
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(240, 240));
    app.company_var.set("测试公司");
    dialogs_->file_answers.push_back(seal);
    QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);
    EXPECT_FALSE(app.image_var.get().empty());
    // The source PNG is removed so later folder listings and checks see only what each test
    // creates; a non-empty image_var has already shown that the import took.
    fs::remove(seal);
    // Emptying the record makes each test count only its own questions, which the drop tests then
    // check as exactly one or two.
    dialogs_->shown.clear();
    return app;
  }

  // Drops `paths` on the preview as a file manager would.
  bool drop(const std::vector<fs::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    data.setUrls(urls);
    const QPoint centre = app_->preview_canvas->rect().center();
    // The drag-enter goes first, as in a real drag, so any checks the canvas makes on entering run
    // before the drop itself.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app_->preview_canvas, &enter);
    QDropEvent event(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app_->preview_canvas, &event);
    // Only the drop event's acceptance is reported; a caller that expects a refused drop would see
    // false here.
    return event.isAccepted();
  }

  void wait_for_batch() {
    // qWaitFor keeps processing events while it polls, so results sent from the worker thread
    // reach the window until its processing flag falls.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->processing; }, BATCH_TIMEOUT_MS));
  }

  // The batch window's rows: file, state, reason.
  std::vector<std::array<std::string, 3>> rows() const {
    std::vector<std::array<std::string, 3>> found;
    // Before any batch has run there is no batch window, so an empty list comes back instead of
    // reading through a null pointer.
    if (!app_->batch_window) return found;
    const QTreeWidget* tree = app_->batch_window->tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = tree->topLevelItem(i);
      // Columns 0, 1 and 2 hold file name, state and reason; utf8 turns each into a std::string so
      // it compares directly with the UTF-8 literals.
      found.push_back({utf8(item->text(0)), utf8(item->text(1)), utf8(item->text(2))});
    }
    return found;
  }
};

TEST_F(BatchWindowTest, ThreeFilesWithOneDamagedGiveTwoOutputsAndOneNamedFailure) {
  StampApp& app = window_with_seal();
  const fs::path folder = work() / "合同";
  fs::create_directories(folder);
  const fs::path a = text_pdf(folder / "甲.pdf", 3);
  const fs::path b = text_pdf(folder / "乙.pdf", 2);
  const fs::path damaged = folder / "丙.pdf";
  // The file opens with a PDF header line but holds no PDF structure, so stamping it has to fail.
  write_bytes(damaged, "%PDF-1.7\nthis is no PDF at all\n");
  // Snapshots taken before the batch, so the test can show afterwards that stamping never writes
  // into its inputs.
  const std::string a_before = read_bytes(a);
  const std::string damaged_before = read_bytes(damaged);
  // What stamping the damaged file alone says.
  std::string reason;
  // Stamping the damaged file alone through the core, with the window's own form, yields the exact
  // message that the batch row must repeat; reaching FAIL means no invalid_argument was thrown.
  try {
    JobFormState form = app._job_form_state();
    stamp_document(document_job(form, false), damaged, work() / "alone.pdf", {});
    FAIL() << "a damaged file must be refused";
  } catch (const std::invalid_argument& error) {
    reason = error.what();
  }
  ASSERT_FALSE(reason.empty());

  // One yes is queued because a multi-file drop asks exactly one question before it starts.
  dialogs_->yes_no_answers.push_back(true);
  EXPECT_TRUE(drop({a, b, damaged}));
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "批量盖章");
  EXPECT_NE(dialogs_->shown[0].text.find("给 3 个文件盖章"), std::string::npos) << dialogs_->shown[0].text;
  EXPECT_NE(dialogs_->shown[0].text.find(folder.string()), std::string::npos) << "names the output folder";
  // This is checked as soon as the drop returns; processing already being true shows that the drop
  // started the batch and did not wait for it.
  EXPECT_TRUE(app.processing) << "the batch runs off the window thread";
  // The preview shows the first document.
  EXPECT_EQ(fs::path(app.input_var.get()), a);
  wait_for_batch();

  // Rows follow the order of the drop: the two good files report their page counts, and the
  // damaged one carries the same reason as the direct call.
  const auto list = rows();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0][0], "甲.pdf");
  EXPECT_EQ(list[0][1], "完成（3 页）");
  EXPECT_EQ(list[1][1], "完成（2 页）");
  EXPECT_EQ(list[2][0], "丙.pdf");
  EXPECT_EQ(list[2][1], "失败");
  EXPECT_EQ(list[2][2], reason);
  // rfind with position 0 returns 0 only when the status starts with the summary, so trailing text
  // is allowed.
  EXPECT_EQ(utf8(app.status_text()).rfind("批量盖章结束：成功 2 个，失败 1 个。", 0), 0u) << utf8(app.status_text());

  // Each output sits next to its input as stem plus "_盖章.pdf"; opening it and counting pages shows
  // a whole PDF with the input's page count.
  EXPECT_EQ(PdfiumDocument(folder / "甲_盖章.pdf", "").page_count(), 3);
  EXPECT_EQ(PdfiumDocument(folder / "乙_盖章.pdf", "").page_count(), 2);
  // The exact listing shows that the failed file left no output and that no temporary file
  // remains.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"甲.pdf", "乙.pdf", "丙.pdf", "甲_盖章.pdf", "乙_盖章.pdf"}));
  EXPECT_EQ(read_bytes(a), a_before) << "inputs are never changed";
  EXPECT_EQ(read_bytes(damaged), damaged_before);
  // The output folder is opened exactly once, through the desktop, after the batch ends.
  EXPECT_EQ(dialogs_->opened_with_desktop, std::vector<fs::path>{folder});
}

TEST_F(BatchWindowTest, AnExistingOutputIsKeptUnlessTheUserAgrees) {
  StampApp& app = window_with_seal();
  const fs::path folder = work() / "in";
  fs::create_directories(folder);
  text_pdf(folder / "a.pdf", 1);
  text_pdf(folder / "b.pdf", 1);
  // Plain text under the name a.pdf's output would take, so a "no" to replacing it can be shown to
  // leave it untouched.
  write_bytes(folder / "a_盖章.pdf", "an earlier output");

  // Answers are used in order: the first goes to the batch question, the second to the replace
  // question for a_盖章.pdf.
  dialogs_->yes_no_answers = {true, false};  // stamp: yes; replace: no
  // Dropping the folder stamps the PDFs in it; the count of 2 shows that the existing output file
  // is not taken as an input.
  EXPECT_TRUE(drop({folder}));
  ASSERT_EQ(dialogs_->shown.size(), 2u);
  EXPECT_NE(dialogs_->shown[0].text.find("给 2 个文件盖章"), std::string::npos) << "the earlier output is no input";
  EXPECT_EQ(dialogs_->shown[1].title, "确认覆盖");
  wait_for_batch();
  const auto list = rows();
  ASSERT_EQ(list.size(), 2u);
  // Kept as the user asked: skipped, not failed.
  EXPECT_EQ(list[0][1], "已跳过");
  EXPECT_EQ(list[0][2], "输出文件已存在，未替换：a_盖章.pdf");
  EXPECT_EQ(list[1][1], "完成（1 页）");
  EXPECT_EQ(utf8(app.status_text()).rfind("批量盖章结束：成功 1 个，失败 0 个，已跳过 1 个。", 0), 0u)
      << utf8(app.status_text());
  EXPECT_EQ(read_bytes(folder / "a_盖章.pdf"), "an earlier output");

  // Agreed: replaced whole.
  dialogs_->shown.clear();
  // b's output from the first run is removed, so the second run asks about a's output only and the
  // two queued answers match the two questions.
  fs::remove(folder / "b_盖章.pdf");
  dialogs_->yes_no_answers = {true, true};
  EXPECT_TRUE(drop({folder}));
  wait_for_batch();
  EXPECT_EQ(rows()[0][1], "完成（1 页）");
  // One page means the planted text was replaced by a real one-page PDF.
  EXPECT_EQ(PdfiumDocument(folder / "a_盖章.pdf", "").page_count(), 1);
}

TEST_F(BatchWindowTest, StoppingLeavesNoPartialFile) {
  StampApp& app = window_with_seal();
  const fs::path folder = work() / "many";
  fs::create_directories(folder);
  std::set<std::string> inputs;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "doc" + std::to_string(i) + ".pdf";
    // Thirty pages make each document slow enough that the stop click lands while the first one is
    // still running.
    text_pdf(folder / name, 30);
    inputs.insert(name);
  }
  dialogs_->yes_no_answers.push_back(true);
  ASSERT_TRUE(drop({folder}));
  ASSERT_TRUE(app.batch_window);
  // Stopped while the first document runs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows().at(0)[1] != "等待"; }, BATCH_TIMEOUT_MS));
  QTest::mouseClick(app.batch_window->findChild<QPushButton*>("batch_stop_button"), Qt::LeftButton);
  wait_for_batch();

  // Starts from the inputs and adds each output that a row reports as done, so the listing below
  // must match exactly.
  std::set<std::string> expected = inputs;
  int cancelled = 0;
  const auto list = rows();
  ASSERT_EQ(list.size(), 4u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Row i is paired with doc<i>_盖章.pdf, relying on the rows listing the documents in name order.
    const std::string output = "doc" + std::to_string(i) + "_盖章.pdf";
    if (list[i][1] == "已取消") {
      ++cancelled;
    } else {
      // A row that is not cancelled must be a full success with all 30 pages, never a partial
      // result.
      ASSERT_EQ(list[i][1], "完成（30 页）") << "row " << i;
      expected.insert(output);
      EXPECT_EQ(PdfiumDocument(folder / output, "").page_count(), 30);
    }
  }
  // With four documents, three or more cancelled rows means at most one document finished.
  EXPECT_GE(cancelled, 3) << "at most the running document may finish";
  // Nothing else in the folder: no partial output, no temporary file.
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_NE(utf8(app.status_text()).find("已取消"), std::string::npos) << utf8(app.status_text());
}

}  // namespace
