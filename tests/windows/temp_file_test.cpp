// The temporary file that becomes an output on Windows: created exclusively
// in a folder with a Chinese name, flushed, and moved over the target with
// MoveFileExW (replace, write through); a failed move leaves the target as it
// was and the temporary file goes with its owner.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "windows_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace wt = orvane::windows_testing;
using pdf_stamp::TempFile;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(wt::utf8_of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// An open handle on `file` that shares reading only: another program that
// has the document open, as Word or a PDF viewer does.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& file)
      : handle_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(TempFileOnWindows, ReplacesTheTargetInAChineseFolderInOneStep) {
  const wt::TempFolder base;
  const fs::path folder = base / wt::utf8_path("盖章 输出");
  fs::create_directory(folder);
  const fs::path target = folder / wt::utf8_path("采购合同-stamped.pdf");
  wt::write_file(target, "the old output");

  {
    TempFile temporary(folder, ".pdf");
    const std::string name = wt::utf8_of(temporary.path().filename());
    EXPECT_TRUE(name.starts_with(".orvane-") && name.ends_with(".pdf")) << name;
    EXPECT_EQ(temporary.path().parent_path(), folder);
    wt::write_file(temporary.path(), "the new output");
    temporary.move_to(target);
  }
  EXPECT_EQ(wt::read_file(target), "the new output");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"采购合同-stamped.pdf"});
}

TEST(TempFileOnWindows, UnmovedFileGoesWithItsOwnerAndNamesDoNotCollide) {
  const wt::TempFolder folder;
  {
    TempFile first(folder.path(), ".json", TempFile::Access::owner_only);
    TempFile second(folder.path(), ".json", TempFile::Access::owner_only);
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(fs::is_regular_file(first.path()));
    EXPECT_TRUE(fs::is_regular_file(second.path()));
  }
  EXPECT_TRUE(names_in(folder.path()).empty());
}

// A target another program holds open cannot be replaced: the move throws a
// system error that reads as the file being in use or access being denied,
// the target keeps its bytes, and the temporary file is removed by its owner.
TEST(TempFileOnWindows, TargetHeldOpenByAnotherProgramStaysAsItWas) {
  const wt::TempFolder folder;
  const fs::path target = folder / wt::utf8_path("合同.pdf");
  wt::write_file(target, "kept");
  std::optional<fs::filesystem_error> failure;
  {
    const HeldOpen viewer(target);
    ASSERT_TRUE(viewer.ok());
    TempFile temporary(folder.path(), ".pdf");
    wt::write_file(temporary.path(), "replacement");
    try {
      temporary.move_to(target);
    } catch (const fs::filesystem_error& error) {
      failure = error;
    }
    ASSERT_TRUE(failure.has_value()) << "the move succeeded over an open file";
    EXPECT_TRUE(fs::exists(temporary.path())) << "still owned after the failure";
  }
  EXPECT_EQ(wt::read_file(target), "kept");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"合同.pdf"});
  const std::string text = pdf_stamp::describe_system_error(*failure);
  EXPECT_TRUE(text.starts_with("文件正被其他程序占用（") || text.starts_with("没有访问权限（")) << text;
}

TEST(TempFileOnWindows, TargetThatIsAFolderIsRefused) {
  const wt::TempFolder folder;
  const fs::path target = folder / wt::utf8_path("输出.pdf");
  fs::create_directory(target);
  fs::create_directory(target / "inside");
  TempFile temporary(folder.path(), ".pdf");
  EXPECT_THROW(temporary.move_to(target), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

struct ReasonCase {
  const char* name;
  int win32_error;
  const char* reason;
};

class Win32ErrorReason : public ::testing::TestWithParam<ReasonCase> {};

// Win32 error codes in the system category read as the user's reason.
TEST_P(Win32ErrorReason, ReadsAsTheUsersReason) {
  const std::error_code code(GetParam().win32_error, std::system_category());
  EXPECT_EQ(pdf_stamp::system_error_reason(code), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Win32ErrorReason,
    ::testing::Values(ReasonCase{"SharingViolation", ERROR_SHARING_VIOLATION, "文件正被其他程序占用"},
                      ReasonCase{"LockViolation", ERROR_LOCK_VIOLATION, "文件正被其他程序占用"},
                      ReasonCase{"FileNotFound", ERROR_FILE_NOT_FOUND, "文件或文件夹不存在"},
                      ReasonCase{"AccessDenied", ERROR_ACCESS_DENIED, "没有访问权限"},
                      ReasonCase{"DiskFull", ERROR_DISK_FULL, "磁盘空间不足"}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

}  // namespace
