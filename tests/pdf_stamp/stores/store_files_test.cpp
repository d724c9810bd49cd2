/*
 * Tests the helpers shared by the stores' files. format_json must produce a fixed layout and must
 * refuse text that is not UTF-8. last_component must reduce an index file name to its final
 * component. The application data folder is chosen from LOCALAPPDATA, falling back to HOME.
 * describe must give a Chinese reason followed by the technical detail in full-width brackets. The
 * later tests check that these descriptions reach each store's own error message, and that a file
 * nested past MAX_JSON_DEPTH is refused and left byte for byte unchanged, while nesting up to the
 * limit survives a save.
 */
#include "pdf_stamp/stores/store_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace pdf_stamp::store_files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using testing::HasSubstr;
using testing::StartsWith;

TEST(FormatJson, FollowsTheStoresConventionByteForByte) {
  // The keys arrive unsorted and come out sorted by code point, so "A" comes before "a", then "b".
  // The output uses a two-space indent and keeps empty containers inline as [] and {}. Non-ASCII
  // text is written as is, while the quote, backslash and tab are escaped.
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
  // An empty object has no newline inside it, the same as the empty [] and {} nested in the larger
  // value.
  EXPECT_EQ(format_json(json::object()), "{}");
  // What is written reads back as the same value, floats as floats.
  const json back = json::parse(format_json(value));
  // Parsing the formatted text must give back the exact value, so nothing is lost or retyped on
  // the way to disk.
  EXPECT_EQ(back, value);
  // 1e20 is written as "1e+20" and still parses back as a float rather than an integer.
  EXPECT_TRUE(back["a"][1].is_number_float());
}

TEST(FormatJson, RefusesTextThatIsNotUtf8) {
  // A lone 0xFF byte is not valid UTF-8, so format_json throws instead of writing it.
  EXPECT_THROW(format_json(json{{"k", std::string("\xff")}}), json::exception);
}

// One row of the table. An expected value of nullopt means last_component refuses the name.
struct ComponentCase {
  const char* name;
  const char* file_name;
  std::optional<std::string> expected;
};
// Failure output shows the file name being tested.
void PrintTo(const ComponentCase& c, std::ostream* out) { *out << c.file_name; }

class LastComponent : public testing::TestWithParam<ComponentCase> {};

TEST_P(LastComponent, KeepsOnlyTheLastComponentAndRefusesDotNames) {
  EXPECT_EQ(last_component(GetParam().file_name), GetParam().expected);
}

// Both '/' and '\' count as separators, so a Windows path reduces to its final name on any
// platform. An empty name, a trailing separator, "." and ".." all give nullopt. Each row's name
// becomes the test's suffix.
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
  // HOME points inside the temporary folder so that the fallback path is predictable.
  const ScopedEnv home("HOME", (dir / "home").string());
  {
    const ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    // The settings file and both library roots all derive from the same application folder.
    EXPECT_EQ(application_data_directory(), dir / "local" / "Orvane");
    EXPECT_EQ(default_position_settings_path(), dir / "local" / "Orvane" / "settings.json");
    EXPECT_EQ(default_library_root(), dir / "local" / "Orvane" / "stamp-library");
    EXPECT_EQ(default_signature_library_root(), dir / "local" / "Orvane" / "signature-library");
  }
  // An empty LOCALAPPDATA and an unset one both fall back to HOME/.orvane.
  for (const std::optional<std::string>& local : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const ScopedEnv scoped("LOCALAPPDATA", local);
    EXPECT_EQ(application_data_directory(), dir / "home" / ".orvane");
  }
  // Working out the folders and opening the stores creates nothing.
  const ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  // Stores built with their default paths find nothing to read.
  PositionSettingsStore settings;
  EXPECT_EQ(settings.load(), std::nullopt);
  StampLibrary stamps;
  EXPECT_TRUE(stamps.list_companies().empty());
  SignatureLibrary signatures;
  EXPECT_TRUE(signatures.list_people().empty());
  // The folder listing stays empty, which shows that neither resolving the paths nor opening the
  // three stores created a folder or a file.
  EXPECT_TRUE(orvane::testing::list_folder(dir.path()).empty());
}

// The description of the failure a JSON text raises when parsed.
std::string described_json_failure(const std::string& text) {
  // The text is expected to throw. If it parses, ADD_FAILURE records a failure and an empty string
  // is returned, so the caller's checks fail too.
  try {
    (void)json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return describe(error);
  }
  ADD_FAILURE() << "the text parsed: " << text;
  return {};
}

// describe_failure is called inside the test, so each case builds its exception only when it runs.
struct DescribeCase {
  const char* name;
  std::function<std::string()> describe_failure;
  std::string reason;   // the Chinese reason it starts with
  std::string detail;   // technical text that follows it in full-width brackets
};
void PrintTo(const DescribeCase& c, std::ostream* out) { *out << c.name; }

// Builds a single-path filesystem_error. Its path is the detail that the case expects inside the
// brackets.
fs::filesystem_error file_failure(std::errc code, const fs::path& path) {
  return fs::filesystem_error("operation", path, std::make_error_code(code));
}

class Describe : public testing::TestWithParam<DescribeCase> {};

TEST_P(Describe, GivesTheChineseReasonThenTheTechnicalDetail) {
  const DescribeCase& c = GetParam();
  const std::string text = c.describe_failure();
  // The expected shape is reason, "（", detail, "）". For example: 文件或文件夹不存在（…/x…）.
  EXPECT_THAT(text, StartsWith(c.reason + "（"));
  EXPECT_THAT(text, HasSubstr(c.detail));
  EXPECT_TRUE(text.ends_with("）")) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Describe,
    testing::Values(
        DescribeCase{"is_a_directory",
                     [] { return describe(file_failure(std::errc::is_a_directory, "/data/settings.json")); },
                     "目标位置是一个文件夹", "/data/settings.json"},
        DescribeCase{"missing", [] { return describe(file_failure(std::errc::no_such_file_or_directory, "/x")); },
                     "文件或文件夹不存在", "/x"},
        DescribeCase{"no_access", [] { return describe(file_failure(std::errc::permission_denied, "/x")); },
                     "没有访问权限", "/x"},
        DescribeCase{"disk_full", [] { return describe(file_failure(std::errc::no_space_on_device, "/x")); },
                     "磁盘空间不足", "/x"},
        DescribeCase{"read_only", [] { return describe(file_failure(std::errc::read_only_file_system, "/x")); },
                     "磁盘或文件夹是只读的", "/x"},
        DescribeCase{"not_a_folder", [] { return describe(file_failure(std::errc::not_a_directory, "/x")); },
                     "路径中有一项不是文件夹", "/x"},
        DescribeCase{"renamed_target_named",
                     [] {
                       return describe(fs::filesystem_error("rename", "/data/.orvane-tmp.json", "/data/library.json",
                                                            std::make_error_code(std::errc::is_a_directory)));
                     },
                     "目标位置是一个文件夹", "/data/library.json"},
        DescribeCase{"other_system_error",
                     [] { return describe(std::system_error(std::make_error_code(std::errc::protocol_error))); },
                     "系统错误", std::make_error_code(std::errc::protocol_error).message()},
        DescribeCase{"json_syntax", [] { return described_json_failure("{\"a\": "); }, "JSON 格式错误",
                     "syntax error"},
        DescribeCase{"json_number_too_large", [] { return described_json_failure("1e999"); }, "JSON 数值超出范围",
                     "1e999"}),
    [](const testing::TestParamInfo<DescribeCase>& info) { return std::string(info.param.name); });

TEST(Describe, KeepsOurOwnChineseDescriptionsAsTheyAre) {
  // A StoreFileError already worded in Chinese passes through unchanged, with no brackets added.
  EXPECT_EQ(describe(StoreFileError("文件不是有效的 UTF-8 文本。")), "文件不是有效的 UTF-8 文本。");
}

// What the user finally reads: the store's prefix, the reason, the detail.
TEST(Describe, ReachesTheStoresMessages) {
  TempDir dir;
  // A non-empty folder sits where the settings file should go, so saving there fails with the
  // is-a-folder reason.
  fs::create_directories(dir / "settings.json" / "inside");
  PositionSettingsStore store(dir / "settings.json");
  // The full message is the store's own prefix, then the reason, then the bracketed detail.
  EXPECT_THAT(orvane::testing::error_of<PositionSettingsError>([&] { store.save(PositionDefaults{1, 2, 3}); }),
              StartsWith("无法保存本地设置：目标位置是一个文件夹（"));
  // A truncated index makes listing fail with the JSON syntax reason under the stamp library's
  // prefix.
  write_file(dir / "library.json", "{\"甲公司\": ");
  EXPECT_THAT(orvane::testing::error_of<StampLibraryError>([&] { StampLibrary(dir.path()).list_companies(); }),
              StartsWith("无法读取本地印章库：JSON 格式错误（"));
}

// A JSON object whose member "extra" holds `depth - 1` nested lists, so that
// the whole text nests `depth` levels deep.
std::string nested_object(std::size_t depth) {
  // For example, depth 3 gives {"extra": [[]]}: the object plus two lists is three levels.
  return "{\"extra\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// One store's file and its operations: reading, and a change that would
// write the file back.
struct NestedFileCase {
  const char* name;
  const char* read_prefix;
  // Where the store keeps its file inside the temporary folder: settings.json for the settings,
  // library.json in each library's root.
  std::function<fs::path(const fs::path& dir)> file;
  std::function<void(const fs::path& dir)> read;
  // A change that has to read the existing file first, so it fails with the read prefix and "嵌套"
  // before anything is written.
  std::function<void(const fs::path& dir)> write;
};
void PrintTo(const NestedFileCase& c, std::ostream* out) { *out << c.name; }

// Fixes the error type so that each case's lambda stays short.
template <class Error>
std::string store_error(const std::function<void()>& action) {
  return orvane::testing::error_of<Error>(action);
}

const NestedFileCase NESTED_FILE_CASES[] = {
    {"settings", "无法读取本地设置：", [](const fs::path& dir) { return dir / "settings.json"; },
     [](const fs::path& dir) {
       EXPECT_THAT(store_error<PositionSettingsError>([&] { PositionSettingsStore(dir / "settings.json").load(); }),
                   StartsWith("无法读取本地设置："));
     },
     [](const fs::path& dir) {
       // save_last_output_directory meets the deep file while reading, so the message starts with
       // the read prefix, not a save one.
       const std::string message = store_error<PositionSettingsError>(
           [&] { PositionSettingsStore(dir / "settings.json").save_last_output_directory(dir); });
       EXPECT_THAT(message, StartsWith("无法读取本地设置："));
       EXPECT_THAT(message, HasSubstr("嵌套"));
     }},
    {"stamp_library", "无法读取本地印章库：", [](const fs::path& dir) { return dir / "library.json"; },
     [](const fs::path& dir) {
       EXPECT_THAT(store_error<StampLibraryError>([&] { StampLibrary(dir).list_companies(); }),
                   StartsWith("无法读取本地印章库："));
     },
     [](const fs::path& dir) {
       // The source image exists, so the import can fail only because of the index.
       write_file(dir / "seal.png", "image");
       const std::string message =
           store_error<StampLibraryError>([&] { StampLibrary(dir).import_stamp("甲公司", "公章", dir / "seal.png"); });
       EXPECT_THAT(message, StartsWith("无法读取本地印章库："));
       EXPECT_THAT(message, HasSubstr("嵌套"));
     }},
    {"signature_library", "无法读取本地签字人库：", [](const fs::path& dir) { return dir / "library.json"; },
     [](const fs::path& dir) {
       EXPECT_THAT(store_error<SignatureLibraryError>([&] { SignatureLibrary(dir).list_people(); }),
                   StartsWith("无法读取本地签字人库："));
     },
     [](const fs::path& dir) {
       // As with the stamp library, the source exists so that only the deep index can stop the
       // import.
       write_file(dir / "sign.png", "image");
       const std::string message = store_error<SignatureLibraryError>(
           [&] { SignatureLibrary(dir).import_signature("张三", dir / "sign.png"); });
       EXPECT_THAT(message, StartsWith("无法读取本地签字人库："));
       EXPECT_THAT(message, HasSubstr("嵌套"));
     }},
};

class NestedFile : public testing::TestWithParam<NestedFileCase> {};

// A file nested far too deep would be carried along and written back
// recursively until the stack overflows; it is refused when read instead,
// and stays as it was.
TEST_P(NestedFile, TooDeepIsRefusedWithTheStoresMessageAndKept) {
  const NestedFileCase& c = GetParam();
  TempDir dir;
  const fs::path file = c.file(dir.path());
  // Two depths: one far beyond the limit, and one exactly one level past it, which checks the
  // boundary.
  for (const std::size_t depth : {std::size_t{100'000}, MAX_JSON_DEPTH + 1}) {
    SCOPED_TRACE(depth);
    const std::string text = nested_object(depth);
    write_file(file, text);
    c.read(dir.path());
    c.write(dir.path());
    // After the refused read and the refused change, the file still holds the text that was
    // written.
    EXPECT_EQ(read_file(file), text);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, NestedFile, testing::ValuesIn(NESTED_FILE_CASES),
                         [](const testing::TestParamInfo<NestedFileCase>& info) { return std::string(info.param.name); });

// Nesting up to the limit is data like any other: the settings store carries
// it along unchanged; brackets inside strings do not count.
TEST(NestedFile, UpToTheLimitIsCarriedAlong) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  // The "extra" value has MAX_JSON_DEPTH - 1 lists, so together with the enclosing object the text
  // nests exactly MAX_JSON_DEPTH levels, the deepest accepted.
  const std::string deepest = std::string(MAX_JSON_DEPTH - 1, '[') + std::string(MAX_JSON_DEPTH - 1, ']');
  // Twice the limit in '[' characters, but inside a string. If these were counted as nesting, the
  // file would be refused.
  const std::string brackets(MAX_JSON_DEPTH * 2, '[');
  write_file(file, "{\"extra\": " + deepest + ", \"note\": \"" + brackets + "\"}");
  PositionSettingsStore store(file);
  // Saving new defaults rewrites the file while keeping the unknown "extra" and "note" members.
  store.save(PositionDefaults{1, 2, 3});
  const json saved = json::parse(read_file(file));
  EXPECT_EQ(saved["extra"], json::parse(deepest));
  EXPECT_EQ(saved["note"], brackets);
  // The first PositionDefaults value, 1, is saved as normal_x_percent.
  EXPECT_EQ(saved["normal_x_percent"], 1.0);
}

}  // namespace
}  // namespace pdf_stamp::store_files
