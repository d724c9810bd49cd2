// Importing into the stamp and signature libraries from the window: a file is
// taken only when the conversion's decoder reads a picture in it, whatever
// its name says; anything else is refused with the decoder's message and the
// library stays as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <functional>
#include <string>

#include "gui_test_support.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;
using testing::StartsWith;

// A 2 × 2 24-bit BMP: a real picture, but not one a seal may be.
std::string bmp_bytes() {
  std::string bytes = "BM";
  // Writes the least significant byte first, so put32(54) appends 54, 0, 0, 0.
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto put16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  // The size counts the 54 header bytes plus the 16 bytes of pixel data appended at the end.
  put32(54 + 16);  // file size: headers and two rows of 8 bytes
  put32(0);
  put32(54);  // pixel data offset
  put32(40);  // info header size
  put32(2);
  put32(2);
  put16(1);
  put16(24);
  put32(0);
  put32(16);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  // Sixteen pixel bytes fill the two rows the size and the offset describe.
  bytes.append(16, '\x7f');
  return bytes;
}

struct SourceCase {
  const char* name;
  const char* file_name;
  // Writes the file's content at `path`.
  std::function<void(const fs::path& path)> write;
  // True when the import is expected to succeed; false when the decoder is expected to refuse the
  // file.
  bool accepted;
};
// gtest calls this to show a case by its name, not by its raw bytes, in failure messages.
void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

// Built once at static initialization and used by every writer that needs a real picture.
const pdf_stamp::RgbaImage SEAL = ot::seal_image(40, 40);

const SourceCase SOURCES[] = {
    {"text_named_png", "seal.png", [](const fs::path& path) { ot::write_file(path, "not an image at all"); },
     false},
    {"empty_png", "seal.png", [](const fs::path& path) { ot::write_file(path, ""); }, false},
    {"bmp_named_png", "seal.png", [](const fs::path& path) { ot::write_file(path, bmp_bytes()); }, false},
    {"truncated_png", "seal.png",
     [](const fs::path& path) {
       // A whole PNG is written first and then cut to its first half, rounded down, so the file
       // starts like a real PNG and fails only further in.
       ot::write_rgba_png(path, SEAL);
       const std::string whole = ot::read_file(path);
       ot::write_file(path, whole.substr(0, whole.size() / 2));
     },
     false},
    {"png", "seal.png", [](const fs::path& path) { ot::write_rgba_png(path, SEAL); }, true},
    {"jpeg_named_png", "seal.png", [](const fs::path& path) { ot::write_jpeg(path, SEAL); }, true},
    {"webp", "seal.webp", [](const fs::path& path) { ot::write_webp(path, SEAL); }, true},
};

class LibraryImport : public WindowTest, public testing::WithParamInterface<SourceCase> {
 protected:
  fs::path source() {
    // Each call rewrites the file at work() under the case's name, so each test gets a new source.
    const fs::path path = work() / GetParam().file_name;
    GetParam().write(path);
    return path;
  }
  void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
  // The refusal shown for `source`, after which nothing may have changed.
  void expect_refused(const fs::path& root, const std::string& status_before) {
    ASSERT_FALSE(dialogs_->shown.empty());
    EXPECT_EQ(dialogs_->shown.back().kind, "error");
    EXPECT_EQ(dialogs_->shown.back().title, "导入失败");
    EXPECT_THAT(dialogs_->shown.back().text, StartsWith("无法读取图片："));
    EXPECT_EQ(app_->status_var.get(), status_before);
    // The library's root must not exist at all afterwards: nothing may be created before the
    // picture is read.
    EXPECT_FALSE(fs::exists(root)) << "nothing copied, no index written, no folder made";
  }
};

TEST_P(LibraryImport, StampTakesOnlyADecodablePicture) {
  StampApp& app = open_window();
  app.company_var.set("甲公司");
  const fs::path file = source();
  const std::string status_before = app.status_var.get();
  // The scripted open dialog returns this file when the import button asks for one.
  dialogs_->file_answers.push_back(file);
  click("import_stamp_button");
  if (!GetParam().accepted) {
    expect_refused(app.stamp_library->root, status_before);
    EXPECT_TRUE(app.stamp_library->list_companies().empty());
    EXPECT_EQ(app.image_var.get(), "");
    return;
  }
  // The kind shown here and used in the lookup below is never set by the test, so it comes from
  // the form as the window opened it.
  EXPECT_EQ(app.status_var.get(), "已保存：甲公司 - 合同章");
  const auto stored = app.stamp_library->get("甲公司", "合同章");
  ASSERT_TRUE(stored);
  // The stored file must match the source byte for byte, so a JPEG stays JPEG even under a .png
  // name.
  EXPECT_EQ(ot::read_file(*stored), ot::read_file(file));
}

TEST_P(LibraryImport, SignatureTakesOnlyADecodablePicture) {
  StampApp& app = open_window();
  app.signature_person_var.set("张三");
  const fs::path file = source();
  const std::string status_before = app.status_var.get();
  dialogs_->file_answers.push_back(file);
  click("import_signature_button");
  if (!GetParam().accepted) {
    expect_refused(app.signature_library->root, status_before);
    EXPECT_TRUE(app.signature_library->list_people().empty());
    EXPECT_EQ(app.signature_var.get(), "");
    return;
  }
  EXPECT_EQ(app.status_var.get(), "已保存签字人：张三");
  const auto stored = app.signature_library->get("张三");
  ASSERT_TRUE(stored);
  EXPECT_EQ(ot::read_file(*stored), ot::read_file(file));
}

// The name generator appends each case's name to the test name, e.g.
// LibraryImport.StampTakesOnlyADecodablePicture/bmp_named_png.
INSTANTIATE_TEST_SUITE_P(Sources, LibraryImport, testing::ValuesIn(SOURCES),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

}  // namespace
