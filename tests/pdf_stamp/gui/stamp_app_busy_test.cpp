// The preview's slow work off the window thread: the busy state, a newer
// input superseding a conversion, closing during every kind of busy work,
// and the document kept open between refreshes.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "gui_test_support.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;

fs::path make_pdf(const fs::path& path, int text_pages, int blank_pages = 0) {
  ot::PdfSpec spec = ot::text_document(text_pages);
  for (int i = 0; i < blank_pages; ++i) spec.pages.push_back(ot::PageSpec{});
  ot::write_pdf(spec, path);
  return path;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool process_ended(long pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return true;
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool preview_folder_exists(const fs::path& temp) {
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().starts_with("orvane-preview-")) return true;
  return false;
}

class BusyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
  }
  void TearDown() override {
    WindowTest::TearDown();
    if (old_path_) setenv("PATH", old_path_->c_str(), 1);
  }

  // A LibreOffice stand-in first on PATH that records its process id and
  // never finishes: a Word conversion that is busy until it is stopped.
  void install_endless_converter() {
    const fs::path bin = work() / "bin";
    fs::create_directories(bin);
    const fs::path script = bin / "soffice";
    write_file(script, "#!/bin/sh\necho $$ > '" + pid_file().string() + "'\nexec /bin/sleep 300\n");
    ::chmod(script.c_str(), 0755);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  fs::path pid_file() const { return work() / "converter.pid"; }

  // Loads a Word file whose conversion never ends and waits until the
  // converter runs; returns its process id.
  long start_endless_conversion(StampApp& app) {
    install_endless_converter();
    const fs::path word = work() / "slow.docx";
    write_file(word, "word bytes");
    app._load_input_file(word);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(pid_file()) && !read_file(pid_file()).empty(); }, 20000));
    return std::stol(read_file(pid_file()));
  }

  QProgressBar* busy_bar() const { return find<QProgressBar>("preview_busy_bar"); }

 private:
  std::optional<std::string> old_path_;
};

TEST_F(BusyTest, AConversionShowsTheBusyStateAndAnotherInputSupersedesIt) {
  StampApp& app = open_window();
  app._load_input_file(make_pdf(work() / "first.pdf", 4));
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 4);

  const long converter = start_endless_conversion(app);
  EXPECT_TRUE(app.preview_busy());
  EXPECT_EQ(utf8(app.preview_canvas->message()), "正在转换 Word 文件……");
  EXPECT_TRUE(busy_bar()->isVisible());
  EXPECT_EQ(app.preview_page_var.get(), "第 0 / 0 页") << "nothing of the first document stays";
  EXPECT_EQ(app.preview_hint_var.get(), "");
  EXPECT_FALSE(app.preview_input_key);
  EXPECT_FALSE(app.preview_transform);

  // The window answers meanwhile: page turning is refused quietly, a field
  // change only asks for another refresh, which finds the step still running.
  app._change_preview_page(1);
  app.normal_width_var.set("25");
  QTest::qWait(400);
  EXPECT_TRUE(app.preview_busy());
  EXPECT_EQ(utf8(app.preview_canvas->message()), "正在转换 Word 文件……");

  const fs::path second = make_pdf(work() / "second.pdf", 2);
  app._load_input_file(second);
  wait_for_refresh();
  EXPECT_TRUE(process_ended(converter)) << "the superseded conversion's converter still runs";
  EXPECT_EQ(app.preview_page_count, 2);
  EXPECT_EQ(app.preview_page_var.get(), "第 1 / 2 页");
  EXPECT_FALSE(busy_bar()->isVisible());
  EXPECT_FALSE(app.preview_converted_pdf) << "no result of the first input arrived";
  ASSERT_TRUE(app.preview_input_key);
  EXPECT_EQ(app.preview_input_key->path, fs::canonical(second).string());
}

TEST_F(BusyTest, ClosingDuringAConversionEndsItAndRemovesThePreviewFolder) {
  StampApp& app = open_window();
  const long converter = start_endless_conversion(app);
  ASSERT_TRUE(app.preview_busy());
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(root_->close());
  EXPECT_LT(clock.elapsed(), 5000) << "closing waited for the whole conversion";
  EXPECT_TRUE(process_ended(converter));
  EXPECT_FALSE(preview_folder_exists(temp()));
}

// Opening, then detection: a long document whose trailing blank pages keep
// the detection busy. Closing (or destroying the window) in either step
// ends cleanly, whichever step is running at that moment.
TEST_F(BusyTest, ClosingOrDestroyingWhileOpeningOrDetectingEndsCleanly) {
  const fs::path long_document = make_pdf(work() / "long.pdf", 1, 400);
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    StampApp& app = open_window();
    ASSERT_EQ(app.output_page_mode_var.get(), pdf_stamp::gui::OUTPUT_PAGE_MODE_AUTO);
    app._load_input_file(long_document);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.preview_busy(); }, 5000));
    if (destroy) {
      close_window();
    } else {
      EXPECT_TRUE(root_->close());
      EXPECT_FALSE(app.preview_busy());
    }
    EXPECT_FALSE(preview_folder_exists(temp()));
  }
}

TEST_F(BusyTest, TheDocumentStaysOpenAcrossRefreshesAndIsReopenedForANewVersion) {
  StampApp& app = open_window();
  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
  const fs::path input = make_pdf(work() / "doc.pdf", 3);
  app._load_input_file(input);
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 3);
  const auto* opened = app.preview_document.get();
  ASSERT_NE(opened, nullptr);

  // Edits, page turns and the page box render from the open document.
  app.normal_width_var.set("30");
  wait_for_refresh();
  app._change_preview_page(1);
  wait_for_refresh();
  auto* entry = find<QLineEdit>("preview_page_entry");
  entry->setText("３");  // full-width digits are page numbers too
  QTest::keyClick(entry, Qt::Key_Return);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_var.get(), "第 3 / 3 页");
  EXPECT_EQ(app.preview_document.get(), opened);

  // Out of range: the page stays, the status says why.
  entry->setText("9");
  QTest::keyClick(entry, Qt::Key_Return);
  EXPECT_EQ(utf8(app.status_text()), "页码必须在 1 到 3 之间。");
  EXPECT_EQ(app.preview_page_index, 2);

  // Keys on the canvas: first and last page, one back and on.
  app.preview_canvas->setFocus();
  QTest::keyClick(app.preview_canvas, Qt::Key_Home);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_index, 0);
  QTest::keyClick(app.preview_canvas, Qt::Key_PageDown);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_index, 1);
  QTest::keyClick(app.preview_canvas, Qt::Key_End);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_index, 2);
  QTest::keyClick(app.preview_canvas, Qt::Key_PageUp);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_index, 1);
  EXPECT_EQ(app.preview_document.get(), opened);

  // A new version of the file (another size) is opened anew.
  make_pdf(input, 5);
  app._schedule_preview();
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 5);
  EXPECT_NE(app.preview_document.get(), opened);
}

TEST_F(BusyTest, AFailedStepIsShownAndNotRetriedUntilTheInputChanges) {
  StampApp& app = open_window();
  const fs::path broken = work() / "broken.pdf";
  write_file(broken, "%PDF-1.4\nnot really\n");
  app._load_input_file(broken);
  wait_for_refresh();
  const std::string failure = utf8(app.preview_canvas->message());
  EXPECT_TRUE(failure.starts_with("无法预览输入文件\n")) << failure;
  EXPECT_EQ(app.preview_page_count, 0);

  app.normal_width_var.set("22");  // a refresh, not another attempt
  wait_for_refresh();
  EXPECT_FALSE(app.preview_busy());
  EXPECT_EQ(utf8(app.preview_canvas->message()), failure);

  make_pdf(broken, 2);  // mended on disk: a new version is tried
  app._schedule_preview();
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2);
}

// Page trees that would hang or exhaust the renderer are refused with the
// engine's message, and the window stays usable for the next document.
TEST_F(BusyTest, ALoopingOrDeeplyNestedPageTreeIsRefusedWithoutHanging) {
  StampApp& app = open_window();
  const fs::path looping = work() / "looping.pdf";
  const fs::path nested = work() / "nested.pdf";
  ot::write_looping_page_tree(looping);
  ot::write_nested_page_tree(nested, 10000);
  for (const fs::path& input : {looping, nested}) {
    SCOPED_TRACE(input.filename().string());
    app._load_input_file(input);
    wait_for_refresh();
    const std::string shown = utf8(app.preview_canvas->message());
    EXPECT_TRUE(shown.starts_with("无法预览输入文件\n")) << shown;
    EXPECT_EQ(app.preview_page_count, 0);
    EXPECT_FALSE(app.preview_input_key);
  }
  app._load_input_file(make_pdf(work() / "fine.pdf", 2));
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2);
}

}  // namespace
