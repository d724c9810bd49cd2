/*
 * Tests load_seal_option_defaults and save_seal_option_defaults, which keep the seal options (seam
 * group size, double-sided seams, ink multiply, white threshold) in the same settings file as
 * PositionSettingsStore. Loading takes each key that has the right type and an accepted value, and
 * falls back to the default for any other. A file with no option keys gives the defaults. Saving
 * rewrites only these keys, keeps the positions and unrelated keys, and drops the group key when
 * no group is set. A file that cannot be parsed still raises the store's PositionSettingsError.
 */
#include "pdf_stamp/stores/seal_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Argument order matches the aggregate order of SealOptionDefaults: group size, double-sided, ink,
// threshold.
SealOptionDefaults options(std::optional<int> group, bool double_sided, bool ink, int threshold) {
  return {group, double_sided, ink, threshold};
}

struct LoadCase {
  std::string name;
  // Absent means the test writes no file at all, which differs from an empty one.
  std::optional<std::string> file;  // absent: no settings file
  SealOptionDefaults expected;
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

// A value-initialised SealOptionDefaults is the expected result whenever nothing usable is in the
// file.
const SealOptionDefaults DEFAULTS{};

// Unlike the position loader, these keys take no strings: "20", 1 for a bool and 2.5 for the
// threshold all fall back. A one-page group and a threshold of 400 are rejected as values and also
// fall back, and each key falls back alone, as OnlyTheInk shows.
const LoadCase LOAD_CASES[] = {
    {"NoFile", std::nullopt, DEFAULTS},
    {"OldFileWithPositionsOnly",
     R"({"normal_x_percent": 85.0, "normal_y_percent": 85.0, "seam_y_percent": 50.0, "last_output_directory": "/tmp"})",
     DEFAULTS},
    {"EveryKey",
     R"({"seam_group_max_pages": 20, "seam_double_sided": true, "multiply_ink": true, "white_threshold": 220})",
     options(20, true, true, 220)},
    {"OnlyTheInk", R"({"multiply_ink": true})", options(std::nullopt, false, true, DEFAULT_WHITE_THRESHOLD)},
    {"HandEditedKinds",
     R"({"seam_group_max_pages": "20", "seam_double_sided": 1, "multiply_ink": "true", "white_threshold": 2.5})",
     DEFAULTS},
    {"GroupTheJobWouldRefuse", R"({"seam_group_max_pages": 1})", DEFAULTS},
    {"ThresholdOutOfRange", R"({"white_threshold": 400})", DEFAULTS},
};

class SealSettingsLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SealSettingsLoadTest, LoadsWhatIsThereAndDefaultsTheRest) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  if (GetParam().file) write_file(path, *GetParam().file);
  EXPECT_EQ(load_seal_option_defaults(PositionSettingsStore(path)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Files, SealSettingsLoadTest, ::testing::ValuesIn(LOAD_CASES),
                         [](const auto& info) { return info.param.name; });

TEST(SealSettingsSave, RoundTripsAndKeepsTheOtherKeys) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, R"({"normal_x_percent": 85.0, "normal_y_percent": 80.0, "seam_y_percent": 50.0, "zeta": [1]})");
  const PositionSettingsStore store(path);

  // Saving all four options, then reading back, must leave the three positions and the "zeta"
  // array as they were.
  save_seal_option_defaults(store, options(12, true, true, 210));
  EXPECT_EQ(load_seal_option_defaults(store), options(12, true, true, 210));
  ASSERT_TRUE(store.load());
  EXPECT_EQ(*store.load(), (PositionDefaults{85.0, 80.0, 50.0}));
  EXPECT_EQ(nlohmann::json::parse(read_file(path)).at("zeta"), nlohmann::json::array({1}));

  // Back to one seal over every page: the key goes away.
  save_seal_option_defaults(store, options(std::nullopt, false, false, DEFAULT_WHITE_THRESHOLD));
  EXPECT_EQ(load_seal_option_defaults(store), DEFAULTS);
  EXPECT_FALSE(nlohmann::json::parse(read_file(path)).contains("seam_group_max_pages"));
}

// Broken JSON is not treated as "use defaults". The store's parse error reaches the caller.
TEST(SealSettingsLoad, UnreadableFileIsReported) {
  TempDir dir;
  write_file(dir / "settings.json", "{not json");
  EXPECT_THROW(load_seal_option_defaults(PositionSettingsStore(dir / "settings.json")),
               PositionSettingsError);
}

}  // namespace
}  // namespace pdf_stamp
