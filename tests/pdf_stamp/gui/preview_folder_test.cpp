// Starting without a usable temporary folder: the window still opens, says
// why in a message box, previews and stamps PDFs, and makes the preview
// folder once a Word document or image needs it and the folder can be made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cstdlib>
#include <string>

#include "gui_test_support.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;
using testing::HasSubstr;
using testing::StartsWith;

struct UnusableTemp {
  const char* name;
  // Makes `path` unusable as the temporary folder.
  void (*make)(const fs::path& path);
  const char* reason;  // the Chinese reason the message gives
};
void PrintTo(const UnusableTemp& c, std::ostream* out) { *out << c.name; }

const UnusableTemp UNUSABLE_TEMPS[] = {
    {"missing", [](const fs::path&) {}, "文件或文件夹不存在"},
    {"a_file", [](const fs::path& path) { ot::write_file(path, "not a folder"); }, "路径中有一项不是文件夹"},
};

class PreviewFolder : public WindowTest, public testing::WithParamInterface<UnusableTemp> {
 protected:
  fs::path broken_temp() const { return temp() / "broken"; }
  void SetUp() override {
    WindowTest::SetUp();
    GetParam().make(broken_temp());
    setenv("TMPDIR", broken_temp().c_str(), 1);  // restored by the fixture
  }
};

TEST_P(PreviewFolder, WindowOpensSaysWhyAndWorksForPdfs) {
  StampApp& app = open_window();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !dialogs_->shown.empty(); }, 5000)) << "no message box";
  const auto& box = dialogs_->shown.front();
  EXPECT_EQ(box.kind, "warning");
  EXPECT_EQ(box.title, "无法创建临时文件夹");
  EXPECT_THAT(box.text, StartsWith(std::string("无法创建预览临时文件夹：") + GetParam().reason + "（"));
  EXPECT_THAT(box.text, HasSubstr(broken_temp().string()));
  EXPECT_FALSE(app.preview_temp_dir);

  // A PDF needs no preview folder.
  const fs::path pdf = work() / "合同.pdf";
  ot::write_pdf(ot::text_document(2), pdf);
  app._load_input_file(pdf);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2);

  // An image does: its preview says why it cannot be shown.
  const fs::path scan = work() / "扫描件.png";
  ot::write_rgba_png(scan, ot::solid_image(60, 80, 250, 250, 250, 255));
  app._load_input_file(scan);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 0);
  EXPECT_THAT(utf8(app.preview_canvas->message()), HasSubstr("无法创建预览临时文件夹："));

  // Once the folder can be made, the next refresh makes it and converts.
  fs::remove(broken_temp());
  fs::create_directories(broken_temp());
  app._schedule_preview();
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 1);
  ASSERT_TRUE(app.preview_temp_dir);
  EXPECT_EQ(app.preview_temp_dir->path().parent_path(), broken_temp());
  const fs::path folder = app.preview_temp_dir->path();
  close_window();
  EXPECT_FALSE(fs::exists(folder)) << "closing removes the folder made later";
}

INSTANTIATE_TEST_SUITE_P(Temps, PreviewFolder, testing::ValuesIn(UNUSABLE_TEMPS),
                         [](const testing::TestParamInfo<UnusableTemp>& info) { return std::string(info.param.name); });

}  // namespace
