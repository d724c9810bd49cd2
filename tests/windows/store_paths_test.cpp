// Where the stores live on Windows: "Orvane" under LOCALAPPDATA, read from
// the wide environment so that a Chinese user name survives, with the home
// folder as the fallback; and the library lock, taken in such a folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/stores/folder_lock.h"
#include "pdf_stamp/stores/store_files.h"
#include "windows_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace wt = orvane::windows_testing;
using pdf_stamp::store_files::application_data_directory;
using pdf_stamp::store_files::FolderLock;

struct EnvironmentCase {
  const char* name;
  std::optional<std::wstring> local_app_data;
  std::optional<std::wstring> user_profile;
  std::optional<std::wstring> home;
  std::optional<std::wstring> expected;  // nullopt: no folder can be determined
};

class ApplicationDataDirectory : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(ApplicationDataDirectory, FollowsTheWideEnvironment) {
  const EnvironmentCase& row = GetParam();
  const wt::ScopedEnvironment local(L"LOCALAPPDATA", row.local_app_data);
  const wt::ScopedEnvironment profile(L"USERPROFILE", row.user_profile);
  const wt::ScopedEnvironment home(L"HOME", row.home);
  if (row.expected) {
    EXPECT_EQ(application_data_directory().wstring(), *row.expected);
  } else {
    try {
      application_data_directory();
      ADD_FAILURE() << "no error without LOCALAPPDATA, USERPROFILE and HOME";
    } catch (const pdf_stamp::store_files::StoreFileError& error) {
      EXPECT_STREQ(error.what(), "无法确定用户主文件夹。");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ApplicationDataDirectory,
    ::testing::Values(
        EnvironmentCase{"ChineseUserName", L"C:\\Users\\张三\\AppData\\Local", L"C:\\Users\\张三", std::nullopt,
                        L"C:\\Users\\张三\\AppData\\Local\\Orvane"},
        EnvironmentCase{"NameOutsideTheBmp", L"C:\\Users\\𠀀明\\AppData\\Local", std::nullopt, std::nullopt,
                        L"C:\\Users\\𠀀明\\AppData\\Local\\Orvane"},
        EnvironmentCase{"NoLocalAppDataFallsBackToTheProfile", std::nullopt, L"C:\\Users\\李四", L"C:\\other",
                        L"C:\\Users\\李四\\.orvane"},
        EnvironmentCase{"OnlyHome", std::nullopt, std::nullopt, L"D:\\家", L"D:\\家\\.orvane"},
        EnvironmentCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

// A real folder under a Chinese LOCALAPPDATA: a store file written beside
// and moved into place, as the settings store does.
TEST(StoreFolderOnWindows, StoreFileLandsUnderAChineseUserFolder) {
  const wt::TempFolder base;
  const fs::path local = base / wt::utf8_path("用户") / wt::utf8_path("王五") / "AppData" / "Local";
  fs::create_directories(local);
  const wt::ScopedEnvironment variable(L"LOCALAPPDATA", local.wstring());
  const fs::path folder = application_data_directory();
  EXPECT_EQ(folder, local / "Orvane");
  fs::create_directories(folder);
  pdf_stamp::TempFile temporary(folder, ".json", pdf_stamp::TempFile::Access::owner_only);
  wt::write_file(temporary.path(), "{}\r\n");
  temporary.move_to(folder / "settings.json");
  EXPECT_EQ(wt::read_file(local / "Orvane" / "settings.json"), "{}\r\n");
}

// Two locks on one library folder exclude each other: the second waits in
// its thread until the first is released.
TEST(StoreFolderOnWindows, LibraryLockExcludesASecondHolderUntilReleased) {
  const wt::TempFolder base;
  const fs::path library = base / wt::utf8_path("印章库");
  fs::create_directory(library);
  std::atomic<bool> second_held{false};
  std::thread second;
  {
    const FolderLock first(library);
    EXPECT_TRUE(fs::is_regular_file(library / "library.lock"));
    second = std::thread([&] {
      const FolderLock lock(library);
      second_held = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_held) << "the second lock was taken while the first was held";
  }
  second.join();
  EXPECT_TRUE(second_held);
}

}  // namespace
