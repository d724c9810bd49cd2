/*
 * Tests the remembered library choice: the current company, stamp type and signer, kept as keys in
 * the settings file managed by PositionSettingsStore. The load cases each take a file text and
 * check the result, and then check that the file is byte for byte unchanged. The save tests show
 * that the saved positions and the choice live side by side, and that saving an unchanged choice
 * writes nothing. A file whose root is not an object is refused by both save and load and is left
 * as it was.
 */
#include "pdf_stamp/stores/library_choice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store_test_support.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

struct ChoiceCase {
  const char* name;
  // When this is null the test writes no file, and it then checks that loading did not create one.
  const char* file;  // settings file text; nullptr: no file
  LibraryChoice expected;
};

class LibraryChoiceLoadTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LibraryChoiceLoadTest, ReadsWhatTheFileHolds) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  if (GetParam().file) write_file(path, GetParam().file);
  const PositionSettingsStore store(path);
  // The expected LibraryChoice lists company, stamp type and signer in that order, as the AllThree
  // case shows.
  EXPECT_EQ(load_library_choice(store), GetParam().expected);
  // Reading never writes.
  if (GetParam().file)
    EXPECT_EQ(read_file(path), GetParam().file);
  else
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibraryChoiceLoadTest,
    testing::Values(
        ChoiceCase{"NoFile", nullptr, {}},
        // A file written before the choice was remembered.
        ChoiceCase{"OldFile",
                   R"({"last_output_directory": "/tmp", "normal_x_percent": 85.0,)"
                   R"( "normal_y_percent": 85.0, "seam_y_percent": 50.0})",
                   {}},
        ChoiceCase{"AllThree",
                   R"({"current_company": "甲公司", "current_stamp_type": "公章", "current_signer": "张三"})",
                   {"甲公司", "公章", "张三"}},
        ChoiceCase{"OnlySigner", R"({"current_signer": "李四"})", {std::nullopt, std::nullopt, "李四"}},
        // Values of another type or empty texts count as missing.
        ChoiceCase{"WrongTypes", R"({"current_company": 3, "current_stamp_type": "", "current_signer": null})",
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryChoiceSaveTest, KeepsEveryOtherKeyAndReadsBack) {
  TempDir dir;
  const fs::path path = dir / "app" / "settings.json";
  const PositionSettingsStore store(path);
  // The positions are saved first, so the choice saves below must merge their keys into the
  // existing file instead of replacing it.
  store.save(PositionDefaults{80.0, 82.0, 30.0});
  save_stamp_choice(store, "乙公司", "合同章");
  save_signer_choice(store, "王五");
  EXPECT_EQ(load_library_choice(store), (LibraryChoice{"乙公司", "合同章", "王五"}));
  // The positions survive both choice writes.
  EXPECT_EQ(store.load(), (PositionDefaults{80.0, 82.0, 30.0}));

  // Removing the saved positions keeps the file: the choice is still in it.
  store.clear();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(load_library_choice(store), (LibraryChoice{"乙公司", "合同章", "王五"}));
  // Clearing removed only the position keys.
  EXPECT_EQ(store.load(), std::nullopt);
}

TEST(LibraryChoiceSaveTest, UnchangedChoiceWritesNothing) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const PositionSettingsStore store(path);
  save_stamp_choice(store, "甲公司", "公章");
  // A trailing line break marks the file: any write would drop it.
  write_file(path, read_file(path) + "\n");
  const std::string marked = read_file(path);
  // The same company and kind again: the file keeps its added line break, so no write took place.
  save_stamp_choice(store, "甲公司", "公章");
  EXPECT_EQ(read_file(path), marked);
  // A changed kind forces a write, which drops the marker.
  save_stamp_choice(store, "甲公司", "合同章");
  EXPECT_NE(read_file(path), marked);
  EXPECT_EQ(load_library_choice(store).stamp_type, "合同章");
}

TEST(LibraryChoiceSaveTest, DamagedFileIsRefusedAndLeftAlone) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // Valid JSON whose root is an array, which is not the object the settings need.
  write_file(path, "[1, 2]");
  const PositionSettingsStore store(path);
  EXPECT_EQ(orvane::testing::error_of<PositionSettingsError>([&] { save_signer_choice(store, "张三"); }),
            "本地设置格式无效。");
  EXPECT_EQ(orvane::testing::error_of<PositionSettingsError>([&] { load_library_choice(store); }),
            "本地设置格式无效。");
  // Both refusals left the file byte for byte as it was.
  EXPECT_EQ(read_file(path), "[1, 2]");
}

}  // namespace
}  // namespace pdf_stamp
