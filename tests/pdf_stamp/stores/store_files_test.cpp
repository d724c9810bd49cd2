#include "pdf_stamp/stores/store_files.h"

#include <gtest/gtest.h>

#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace pdf_stamp::store_files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

TEST(FormatJson, FollowsTheStoresConventionByteForByte) {
  const json value = json::parse(R"({"b": 1, "a": [85.0, 1e20, 0.1, 82.5, [], -3],
                                     "\uff5e": "引号\"反斜杠\\制表\t", "\ud83d\ude00": {}, "A": null})");
  // U+FF5E sorts before U+1F600 by code point (a UTF-16 order would swap
  // them); integers stay integers; floats keep a fractional part.
  EXPECT_EQ(format_json(value),
            "{\n"
            "  \"A\": null,\n"
            "  \"a\": [\n"
            "    85.0,\n"
            "    1e+20,\n"
            "    0.1,\n"
            "    82.5,\n"
            "    [],\n"
            "    -3\n"
            "  ],\n"
            "  \"b\": 1,\n"
            "  \"～\": \"引号\\\"反斜杠\\\\制表\\t\",\n"
            "  \"😀\": {}\n"
            "}");
  EXPECT_EQ(format_json(json::object()), "{}");
  // What is written reads back as the same value, floats as floats.
  const json back = json::parse(format_json(value));
  EXPECT_EQ(back, value);
  EXPECT_TRUE(back["a"][1].is_number_float());
}

TEST(FormatJson, RefusesTextThatIsNotUtf8) {
  EXPECT_THROW(format_json(json{{"k", std::string("\xff")}}), json::exception);
}

struct ComponentCase {
  const char* name;
  const char* file_name;
  std::optional<std::string> expected;
};
void PrintTo(const ComponentCase& c, std::ostream* out) { *out << c.file_name; }

class LastComponent : public testing::TestWithParam<ComponentCase> {};

TEST_P(LastComponent, KeepsOnlyTheLastComponentAndRefusesDotNames) {
  EXPECT_EQ(last_component(GetParam().file_name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    IndexFileNames, LastComponent,
    testing::Values(ComponentCase{"plain", "abc-official.png", "abc-official.png"},
                    ComponentCase{"parent_folders", "../../x.png", "x.png"},
                    ComponentCase{"absolute", "/etc/passwd", "passwd"},
                    ComponentCase{"backslashes", "..\\..\\x.png", "x.png"},
                    ComponentCase{"windows_drive", "C:\\Users\\a\\x.png", "x.png"},
                    ComponentCase{"mixed", "a/b\\c.png", "c.png"},
                    ComponentCase{"empty", "", std::nullopt},
                    ComponentCase{"trailing_slash", "folder/", std::nullopt},
                    ComponentCase{"dot", ".", std::nullopt},
                    ComponentCase{"dot_dot", "..", std::nullopt},
                    ComponentCase{"dot_dot_after_folder", "a/..", std::nullopt},
                    ComponentCase{"dot_after_backslash", "a\\.", std::nullopt}),
    [](const testing::TestParamInfo<ComponentCase>& info) { return std::string(info.param.name); });

TEST(ApplicationDataDirectory, LocalAppDataWinsWhenSetAndNotEmpty) {
  TempDir dir;
  const ScopedEnv home("HOME", (dir / "home").string());
  {
    const ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    EXPECT_EQ(application_data_directory(), dir / "local" / "Orvane");
    EXPECT_EQ(default_position_settings_path(), dir / "local" / "Orvane" / "settings.json");
    EXPECT_EQ(default_library_root(), dir / "local" / "Orvane" / "stamp-library");
    EXPECT_EQ(default_signature_library_root(), dir / "local" / "Orvane" / "signature-library");
  }
  for (const std::optional<std::string>& local : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const ScopedEnv scoped("LOCALAPPDATA", local);
    EXPECT_EQ(application_data_directory(), dir / "home" / ".orvane");
  }
  // Working out the folders and opening the stores creates nothing.
  const ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  PositionSettingsStore settings;
  EXPECT_EQ(settings.load(), std::nullopt);
  StampLibrary stamps;
  EXPECT_TRUE(stamps.list_companies().empty());
  SignatureLibrary signatures;
  EXPECT_TRUE(signatures.list_people().empty());
  EXPECT_TRUE(orvane::testing::list_folder(dir.path()).empty());
}

}  // namespace
}  // namespace pdf_stamp::store_files
