/*
 * Tests PositionSettingsStore, which keeps the default stamp positions and the last output folder
 * in one JSON settings file. Each test builds the file by hand or through the store, then reads
 * back the exact bytes, the folder listing or the error message. Saves rewrite the whole file and
 * keep keys they do not own. Loads convert and range-check values, and damaged files block every
 * operation. The tests also check that failed writes leave the old file and no temporary file,
 * that two writers keep each other's changes, and that the default path comes from LOCALAPPDATA.
 */
#include "pdf_stamp/stores/position_settings.h"

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store_test_support.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::list_folder;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using testing::HasSubstr;
using testing::StartsWith;

// Bound to PositionSettingsError, so each check below compares the text this returns for a
// callable with an expected message or prefix.
const auto error_of = &orvane::testing::error_of<PositionSettingsError>;

// Each test gets a fresh temporary folder. The settings file sits one level down in "app", so
// tests can see whether the store creates that folder.
class PositionSettingsTest : public testing::Test {
 protected:
  TempDir dir_;
  // Members are initialised in declaration order: dir_ must exist before this path is built from
  // it, and this path before store_ is built from it.
  fs::path settings_path_ = dir_ / "app" / "settings.json";
  PositionSettingsStore store_{settings_path_};

  // Creates the "app" folder first, because write_file is given only the file path.
  void write_settings(const std::string& text) {
    fs::create_directories(settings_path_.parent_path());
    write_file(settings_path_, text);
  }
};

// Two saves through different methods end in one file. Keys come out sorted, with two-space indent
// and no trailing newline. Integer 10 is written back as 10.0, while the untouched "zeta" object
// has its own keys reordered too.
TEST_F(PositionSettingsTest, WritesTheExactConventionKeepingOtherKeys) {
  // A Chinese folder name stays unescaped, a backslash (legal in a Linux
  // folder name) is doubled, an unrelated key with an integer survives.
  const fs::path output = dir_ / "输出\\文件夹";
  fs::create_directory(output);
  write_settings(R"({"zeta": {"b": 1, "a": [2.5]}})");
  store_.save_last_output_directory(output);
  store_.save(PositionDefaults{85.0, 82.5, 10});

  // The store writes the resolved folder, so the expected text is built from canonical() rather
  // than from the path as given.
  const std::string folder_text = fs::canonical(output).string();
  std::string escaped;
  for (char c : folder_text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(read_file(settings_path_),
            "{\n"
            "  \"last_output_directory\": \"" + escaped + "\",\n"
            "  \"normal_x_percent\": 85.0,\n"
            "  \"normal_y_percent\": 82.5,\n"
            "  \"seam_y_percent\": 10.0,\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      2.5\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
  EXPECT_THAT(escaped, HasSubstr("输出\\\\文件夹"));
  EXPECT_EQ(store_.load(), (PositionDefaults{85.0, 82.5, 10.0}));
  EXPECT_EQ(store_.load_last_output_directory(), fs::canonical(output));
  // Only settings.json is left: the save went through no leftover temporary file.
  EXPECT_EQ(list_folder(settings_path_.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(PositionSettingsTest, NoFileMeansNothingSavedAndTheFirstWriteCreatesTheFolder) {
  // A missing file is "nothing saved", not an error, for both values.
  EXPECT_EQ(store_.load(), std::nullopt);
  EXPECT_EQ(store_.load_last_output_directory(), std::nullopt);
  // Clearing with no file must not create the "app" folder as a side effect.
  store_.clear();
  EXPECT_FALSE(fs::exists(settings_path_.parent_path()));

  // The first write creates the parent folder. The file then holds just the one key the call owns.
  store_.save_last_output_directory(dir_.path());
  EXPECT_EQ(read_file(settings_path_),
            "{\n  \"last_output_directory\": \"" + fs::canonical(dir_.path()).string() + "\"\n}");
  // Only the folder is there: the positions are absent, without error.
  EXPECT_EQ(store_.load(), std::nullopt);
}

// The folder is saved resolved: "link/." becomes the real folder's canonical path. Loading drops a
// folder that has since vanished, but does not rewrite the file.
TEST_F(PositionSettingsTest, RemembersTheOutputFolderResolvedAndForgetsADeletedOne) {
  const fs::path real = dir_ / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, dir_ / "link");
  store_.save_last_output_directory(dir_ / "link" / ".");
  EXPECT_EQ(store_.load_last_output_directory(), fs::canonical(real));

  const std::string before = read_file(settings_path_);
  fs::remove(real);
  EXPECT_EQ(store_.load_last_output_directory(), std::nullopt);
  EXPECT_EQ(read_file(settings_path_), before);  // the stale value stays

  EXPECT_EQ(error_of([&] { store_.save_last_output_directory(dir_ / "missing"); }), "输出文件夹不存在。");
  write_file(dir_ / "plain.txt", "x");
  EXPECT_EQ(error_of([&] { store_.save_last_output_directory(dir_ / "plain.txt"); }), "输出文件夹不存在。");
  EXPECT_EQ(read_file(settings_path_), before);

  // A non-string value is treated as no saved folder, not as damage.
  write_settings(R"({"last_output_directory": 5})");
  EXPECT_EQ(store_.load_last_output_directory(), std::nullopt);
}

// A case expects a whole message when error is set, otherwise a prefix when error_prefix is set.
// When both are null, it expects the value in expected, where nullopt means nothing saved.
struct LoadCase {
  const char* name;
  const char* file;
  std::optional<PositionDefaults> expected;
  const char* error;  // the whole message, or nullptr
  const char* error_prefix = nullptr;
};

// Reuses the fixture's temporary folder and store with a parameter per file body.
class PositionSettingsLoad : public PositionSettingsTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(PositionSettingsLoad, ConvertsAndValidatesTheThreeValues) {
  const LoadCase& c = GetParam();
  write_settings(c.file);
  if (c.error != nullptr) {
    EXPECT_EQ(error_of([&] { store_.load(); }), c.error);
  } else if (c.error_prefix != nullptr) {
    EXPECT_THAT(error_of([&] { store_.load(); }), StartsWith(c.error_prefix));
  } else {
    EXPECT_EQ(store_.load(), c.expected);
  }
  EXPECT_EQ(read_file(settings_path_), c.file);  // reading never rewrites
}

// RANGE is what validate() and save() throw. A failed load wraps the same text after LOAD_PREFIX,
// which gives LOAD_RANGE.
constexpr const char* RANGE = "印章位置百分比必须在 0 到 100 之间。";
constexpr const char* LOAD_RANGE = "无法读取默认印章位置：印章位置百分比必须在 0 到 100 之间。";
constexpr const char* LOAD_PREFIX = "无法读取默认印章位置：";

// Numbers and decimal strings, trimmed of spaces, are accepted: " 12.5 " loads as 12.5. Both
// bounds, 0 and 100, are inside the range. Any of the three keys missing gives nullopt with no
// error. Out-of-range values give the whole range message. Strings that are not a finite number,
// null and lists give only the prefix, since the description after it varies.
INSTANTIATE_TEST_SUITE_P(
    Files, PositionSettingsLoad,
    testing::Values(
        LoadCase{"numbers", R"({"normal_x_percent": 85.0, "normal_y_percent": 82.5, "seam_y_percent": 50})",
                 PositionDefaults{85, 82.5, 50}, nullptr},
        LoadCase{"decimal_strings", R"({"normal_x_percent": "50", "normal_y_percent": " 12.5 ", "seam_y_percent": 1})",
                 PositionDefaults{50, 12.5, 1}, nullptr},
        LoadCase{"bounds_included", R"({"normal_x_percent": 0, "normal_y_percent": 100, "seam_y_percent": 100.0})",
                 PositionDefaults{0, 100, 100}, nullptr},
        LoadCase{"one_key_missing", R"({"normal_x_percent": 1, "seam_y_percent": 2, "other": 3})", std::nullopt,
                 nullptr},
        LoadCase{"only_output_folder", R"({"last_output_directory": "/nowhere"})", std::nullopt, nullptr},
        LoadCase{"empty_object", "{}", std::nullopt, nullptr},
        LoadCase{"above_range", R"({"normal_x_percent": 120, "normal_y_percent": 1, "seam_y_percent": 1})",
                 std::nullopt, LOAD_RANGE},
        LoadCase{"below_range_string", R"({"normal_x_percent": 1, "normal_y_percent": "-0.5", "seam_y_percent": 1})",
                 std::nullopt, LOAD_RANGE},
        LoadCase{"string_no_number", R"({"normal_x_percent": "abc", "normal_y_percent": 1, "seam_y_percent": 1})",
                 std::nullopt, nullptr, LOAD_PREFIX},
        LoadCase{"string_nan", R"({"normal_x_percent": "nan", "normal_y_percent": 1, "seam_y_percent": 1})",
                 std::nullopt, nullptr, LOAD_PREFIX},
        LoadCase{"empty_string", R"({"normal_x_percent": "", "normal_y_percent": 1, "seam_y_percent": 1})",
                 std::nullopt, nullptr, LOAD_PREFIX},
        LoadCase{"null", R"({"normal_x_percent": 1, "normal_y_percent": 1, "seam_y_percent": null})", std::nullopt,
                 nullptr, LOAD_PREFIX},
        LoadCase{"list", R"({"normal_x_percent": 1, "normal_y_percent": [1], "seam_y_percent": 1})", std::nullopt,
                 nullptr, LOAD_PREFIX}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// For an unparsable string, the message goes on past the prefix and quotes the offending text.
TEST_F(PositionSettingsTest, AbcNamesTheBadValueAfterThePrefix) {
  write_settings(R"({"normal_x_percent": "abc", "normal_y_percent": 1, "seam_y_percent": 1})");
  const std::string message = error_of([&] { store_.load(); });
  EXPECT_THAT(message, StartsWith(LOAD_PREFIX));
  EXPECT_THAT(message, HasSubstr("abc"));
  EXPECT_GT(message.size(), std::string(LOAD_PREFIX).size());
}

// Covers just above 100, just below 0, NaN and infinity. Each is refused by validate() directly
// and by save(), and save checks before creating the settings folder.
TEST_F(PositionSettingsTest, SaveRefusesValuesOutsideTheRangeWithoutTouchingTheFile) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const PositionDefaults& bad : {PositionDefaults{100.5, 1, 1}, PositionDefaults{1, -0.001, 1},
                                      PositionDefaults{1, 1, nan}, PositionDefaults{1, 1, HUGE_VAL}}) {
    // Traces only the first value, so the last three cases all show 1 here.
    SCOPED_TRACE(bad.normal_x_percent);
    EXPECT_EQ(error_of([&] { bad.validate(); }), RANGE);
    EXPECT_EQ(error_of([&] { store_.save(bad); }), RANGE);
    EXPECT_FALSE(fs::exists(settings_path_.parent_path()));
  }
  EXPECT_NO_THROW((PositionDefaults{0, 100, 50}.validate()));
}

// Clear removes only the three position keys. The file is rewritten when other keys remain, and
// deleted when nothing is left.
TEST_F(PositionSettingsTest, ClearKeepsOtherKeysOrDeletesTheFile) {
  write_settings(R"({"last_output_directory": "/x", "normal_x_percent": 1, "normal_y_percent": 2, "seam_y_percent": 3})");
  store_.clear();
  EXPECT_EQ(read_file(settings_path_), "{\n  \"last_output_directory\": \"/x\"\n}");

  store_.save(PositionDefaults{1, 2, 3});
  EXPECT_EQ(store_.load(), (PositionDefaults{1, 2, 3}));
  write_settings(R"({"normal_x_percent": 1, "normal_y_percent": 2, "seam_y_percent": 3})");
  store_.clear();
  EXPECT_FALSE(fs::exists(settings_path_));
  // Deleting the file leaves its folder, and a second clear on the missing file does not throw.
  EXPECT_TRUE(fs::is_directory(settings_path_.parent_path()));  // the folder is never removed
  store_.clear();  // already gone: fine
}

// A top-level list or string is well-formed JSON of the wrong shape and gets the whole "format"
// message. A byte order mark, bad UTF-8, cut-off JSON or an empty file fail to parse and get the
// read prefix plus a description.
TEST_F(PositionSettingsTest, DamagedFilesBlockEveryOperationAndStayUnchanged) {
  struct Damage {
    const char* name;
    std::string bytes;
    const char* expected;  // whole message, or prefix when ending in '：'
  };
  const std::vector<Damage> damages = {
      {"list_at_top", "[1, 2]", "本地设置格式无效。"},
      {"string_at_top", "\"text\"", "本地设置格式无效。"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", "无法读取本地设置："},
      {"invalid_utf8", "{\"last_output_directory\": \"\xC3\x28\"}", "无法读取本地设置："},
      {"not_json", "{\"normal_x_percent\": ", "无法读取本地设置："},
      {"empty_file", "", "无法读取本地设置："},
  };
  // Every public operation, including the writes, is expected to refuse rather than overwrite
  // damaged content.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"load", [&] { store_.load(); }},
      {"save", [&] { store_.save(PositionDefaults{1, 2, 3}); }},
      {"clear", [&] { store_.clear(); }},
      {"load_last_output_directory", [&] { store_.load_last_output_directory(); }},
      {"save_last_output_directory", [&] { store_.save_last_output_directory(dir_.path()); }},
  };
  for (const Damage& damage : damages) {
    write_settings(damage.bytes);
    for (const auto& [operation, run] : operations) {
      SCOPED_TRACE(std::string(damage.name) + " / " + operation);
      const std::string message = error_of(run);
      if (std::string_view(damage.expected).ends_with("：")) {
        EXPECT_THAT(message, StartsWith(damage.expected));
        EXPECT_GT(message.size(), std::string(damage.expected).size());  // a description follows
      } else {
        EXPECT_EQ(message, damage.expected);
      }
      // After each refused operation, the bytes are identical and no temporary file sits beside
      // them.
      EXPECT_EQ(read_file(settings_path_), damage.bytes);
      EXPECT_EQ(list_folder(settings_path_.parent_path()), std::vector<std::string>{"settings.json"});
    }
  }
}

// A folder at the settings path reads as nothing saved. Saving fails with the save prefix and
// leaves no temporary file beside it.
TEST_F(PositionSettingsTest, WriteFailuresLeaveNoTemporaryFile) {
  // A folder standing where the settings file goes cannot be replaced.
  fs::create_directories(settings_path_ / "inside");
  EXPECT_EQ(store_.load(), std::nullopt);
  EXPECT_THAT(error_of([&] { store_.save(PositionDefaults{1, 2, 3}); }), StartsWith("无法保存本地设置："));
  EXPECT_EQ(list_folder(settings_path_.parent_path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(list_folder(settings_path_), std::vector<std::string>{"inside"});
  // Clear finds no file to delete and does not remove the folder in its place.
  store_.clear();  // nothing saved there, and the folder is left alone
  EXPECT_TRUE(fs::is_directory(settings_path_ / "inside"));

  // A file standing where the settings folder must be created.
  write_file(dir_ / "blocker", "keep");
  // The parent path runs through a regular file, so creating the settings folder fails. The
  // blocking file keeps its content.
  PositionSettingsStore blocked(dir_ / "blocker" / "sub" / "settings.json");
  EXPECT_THAT(error_of([&] { blocked.save_last_output_directory(dir_.path()); }), StartsWith("无法保存本地设置："));
  EXPECT_EQ(read_file(dir_ / "blocker"), "keep");
}

// The save of 1, 2, 3 produces a file longer than 16 bytes, so the next save cannot complete its
// temporary file.
TEST_F(PositionSettingsTest, AWriteThatFailsHalfWayKeepsThePreviousFile) {
  // The file-size limit makes writing the temporary file fail after its first
  // bytes, as a full disk would.
  store_.save(PositionDefaults{1, 2, 3});
  const std::string before = read_file(settings_path_);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Ignoring SIGXFSZ makes an over-limit write return an error instead of ending the test process.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = error_of([&] { store_.save(PositionDefaults{4, 5, 6}); });
  // The limit and the handler are restored right after the one call, so no later write, including
  // test output, runs under the 16-byte cap.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_THAT(message, StartsWith("无法保存本地设置："));
  // The failed save did not replace or truncate the existing file.
  EXPECT_EQ(read_file(settings_path_), before);
  EXPECT_EQ(list_folder(settings_path_.parent_path()), std::vector<std::string>{"settings.json"});
}

// Two windows save at once, one the output folder and one the positions: each
// change survives the other's read-modify-write, so each reads back what it
// wrote every time.
TEST_F(PositionSettingsTest, TwoWritersAtOnceKeepEachOthersChanges) {
  // Two real folders, because saving a folder that does not exist is refused.
  const fs::path folders[] = {dir_ / "out-a", dir_ / "out-b"};
  for (const fs::path& folder : folders) fs::create_directories(folder);
  constexpr int ROUNDS = 150;
  int lost_folders = 0;
  int lost_positions = 0;
  // Each thread uses its own store object on the same path, so the writers share no in-memory
  // state, only the file.
  std::thread folder_writer([&] {
    const PositionSettingsStore store(settings_path_);
    for (int i = 0; i < ROUNDS; ++i) {
      // Alternating the folder makes every save a real change, so a lost update shows up on the
      // read-back.
      const fs::path& folder = folders[i % 2];
      store.save_last_output_directory(folder);
      if (store.load_last_output_directory() != fs::canonical(folder)) ++lost_folders;
    }
  });
  std::thread position_writer([&] {
    const PositionSettingsStore store(settings_path_);
    for (int i = 0; i < ROUNDS; ++i) {
      // i % 100 keeps x within 0 to 100 over 150 rounds: round 149 saves 49.
      const PositionDefaults defaults{double(i % 100), 50.0, 25.0};
      store.save(defaults);
      if (store.load() != defaults) ++lost_positions;
    }
  });
  folder_writer.join();
  position_writer.join();
  EXPECT_EQ(lost_folders, 0);
  EXPECT_EQ(lost_positions, 0);
  // The last round is i = 149, and 149 % 2 = 1, so the second folder remains.
  EXPECT_EQ(store_.load_last_output_directory(), fs::canonical(folders[(ROUNDS - 1) % 2]));
  // Likewise, 149 % 100 = 49 is the final x.
  EXPECT_EQ(store_.load(), (PositionDefaults{double((ROUNDS - 1) % 100), 50.0, 25.0}));
  EXPECT_EQ(list_folder(settings_path_.parent_path()), std::vector<std::string>{"settings.json"})
      << "no temporary file is left";
}

// With LOCALAPPDATA pointed at a temporary folder, the default store resolves beneath it. An
// explicit relative path is kept as given, not made absolute.
TEST(PositionSettingsDefaultPath, IsUsedWhenNoPathIsGivenAndAGivenPathStaysRelative) {
  TempDir dir;
  const ScopedEnv local("LOCALAPPDATA", dir.path().string());
  EXPECT_EQ(PositionSettingsStore().path, dir / "Orvane" / "settings.json");
  EXPECT_EQ(PositionSettingsStore(fs::path("rel/settings.json")).path, fs::path("rel/settings.json"));

  PositionSettingsStore().save(PositionDefaults{5, 6, 7});
  EXPECT_EQ(PositionSettingsStore().load(), (PositionDefaults{5, 6, 7}));
  // The first save created the application folder and only the settings file in it.
  EXPECT_EQ(list_folder(dir / "Orvane"), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace pdf_stamp
