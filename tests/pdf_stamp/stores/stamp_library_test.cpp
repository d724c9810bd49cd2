/*
 * Tests StampLibrary, which stores company stamps in an index of company → kind → file name, where
 * the kind is one of two allowed values. Images are copied into the root as "<hash>-official.ext"
 * or "<hash>-contract.ext", keeping the source's modification time. Company names are trimmed and
 * limited to 100 characters, and kinds and source types are checked before any file is written.
 * Loading drops unknown kinds and non-text values, index file names are mapped inside the root,
 * and a file still named by another entry survives deletes. Damaged indexes and file system
 * failures keep the previous index and leave no temporary file.
 */
#include "pdf_stamp/stores/stamp_library.h"

#include <chrono>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_test_support.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::list_folder;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;
using testing::ElementsAre;
using testing::StartsWith;

constexpr const char* OFFICIAL = "公章";
constexpr const char* CONTRACT = "合同章";
// First 16 hex digits of SHA-256 of the UTF-8 names (worked out with sha256sum).
constexpr const char* JIA = "7431484bf7c7530c";  // 甲公司
constexpr const char* YI = "110f105d07110e72";   // 乙公司
// Shared by every refused source: wrong extension, no extension, a folder and a missing file.
constexpr const char* SOURCE_MESSAGE = "请选择有效的 PNG、JPG、JPEG 或 WebP 印章图片。";

// Bound to StampLibraryError, so checks compare the message text this returns for a callable.
const auto error_of = &orvane::testing::error_of<StampLibraryError>;

class StampLibraryTest : public orvane::testing::LibraryFixture<StampLibrary> {};

TEST_F(StampLibraryTest, WritesTheIndexExactlyAndStoresCopiesWithTheirTime) {
  const fs::path png = source("a.png", "png-bytes");
  // Backdating the source by 48 hours shows the copy keeps the modification time and is not
  // stamped with the copy time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(png, old_time);

  const fs::path stored = library_.import_stamp("甲公司", OFFICIAL, png);
  library_.import_stamp("甲公司", CONTRACT, source("b.jpg"));
  library_.import_stamp("乙公司", CONTRACT, source("c.webp"));
  // ".JPEG" is stored as ".jpeg", lowercased but not shortened to ".jpg".
  library_.import_stamp("乙公司", OFFICIAL, source("d.JPEG"));

  EXPECT_EQ(index_text(), std::string("{\n") +
                              "  \"乙公司\": {\n"
                              "    \"公章\": \"" + YI + "-official.jpeg\",\n"
                              "    \"合同章\": \"" + YI + "-contract.webp\"\n"
                              "  },\n"
                              "  \"甲公司\": {\n"
                              "    \"公章\": \"" + JIA + "-official.png\",\n"
                              "    \"合同章\": \"" + JIA + "-contract.jpg\"\n"
                              "  }\n"
                              "}");
  EXPECT_EQ(stored, library_.root / (std::string(JIA) + "-official.png"));
  // The stored path is absolute, since the root is made absolute.
  EXPECT_TRUE(stored.is_absolute());
  EXPECT_EQ(read_file(stored), "png-bytes");
  EXPECT_EQ(fs::last_write_time(stored), old_time);
  EXPECT_EQ(list_folder(library_.root).size(), 5u);  // four images and the index, no temporary file
  EXPECT_THAT(library_.list_companies(), ElementsAre("乙公司", "甲公司"));
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), stored);
  EXPECT_EQ(library_.get("甲公司", "财务章"), std::nullopt);
  EXPECT_TRUE(fs::exists(png));  // the source is never touched
}

// Reads and deletes on a missing root return empty or false, and no folder appears.
TEST_F(StampLibraryTest, EmptyOrMissingLibraryCreatesNothing) {
  EXPECT_TRUE(library_.list_companies().empty());
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), std::nullopt);
  EXPECT_FALSE(library_.delete_company("甲公司"));
  EXPECT_FALSE(library_.delete_stamp("甲公司", OFFICIAL));
  EXPECT_FALSE(fs::exists(library_.root));
}

// The root is resolved through its existing parent even though "lib" does not exist yet, so it is
// canonical before first use.
TEST_F(StampLibraryTest, RootIsAbsoluteWithLinksResolved) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const StampLibrary linked(dir_ / "link" / "lib");
  EXPECT_EQ(linked.root, fs::canonical(dir_ / "real") / "lib");
  EXPECT_EQ(linked.index_path, linked.root / "library.json");
}

// An empty stored_as marks a name that must be refused with error.
struct NameCase {
  const char* name;
  std::string company;
  std::string stored_as;  // empty: refused with `error`
  const char* error;
};

class StampLibraryNames : public StampLibraryTest, public testing::WithParamInterface<NameCase> {};

// A refused name fails import and both deletes with the same message, before the root is created.
TEST_P(StampLibraryNames, AreTrimmedAndChecked) {
  const NameCase& c = GetParam();
  if (c.stored_as.empty()) {
    EXPECT_EQ(error_of([&] { library_.import_stamp(c.company, OFFICIAL, source("x.png")); }), c.error);
    EXPECT_EQ(error_of([&] { library_.delete_company(c.company); }), c.error);
    EXPECT_EQ(error_of([&] { library_.delete_stamp(c.company, OFFICIAL); }), c.error);
    EXPECT_FALSE(fs::exists(library_.root));
    return;
  }
  library_.import_stamp(c.company, OFFICIAL, source("x.png"));
  EXPECT_THAT(library_.list_companies(), ElementsAre(c.stored_as));
  EXPECT_TRUE(library_.get(c.stored_as, OFFICIAL));
  EXPECT_TRUE(library_.get(c.company, OFFICIAL));
  EXPECT_TRUE(library_.delete_company(c.company));
  EXPECT_TRUE(library_.list_companies().empty());
}

// Leading and trailing spaces, U+3000 and tabs are trimmed, but a tab or line break inside is
// refused. Length counts characters, not bytes: 99 'a' plus one CJK character is 100 characters
// (102 UTF-8 bytes) and accepted, while 101 characters is refused.
INSTANTIATE_TEST_SUITE_P(
    Companies, StampLibraryNames,
    testing::Values(NameCase{"spaces", "  甲公司 ", "甲公司", nullptr},
                    NameCase{"ideographic_spaces", "\u3000甲公司\u3000\t", "甲公司", nullptr},
                    NameCase{"inner_space_kept", "甲 公司", "甲 公司", nullptr},
                    NameCase{"exactly_100", std::string(99, 'a') + "公", std::string(99, 'a') + "公", nullptr},
                    NameCase{"exactly_101", std::string(100, 'a') + "公", "", "公司名称无效或过长。"},
                    NameCase{"tab_inside", "甲\t公司", "", "公司名称无效或过长。"},
                    NameCase{"line_break_inside", "甲\n公司", "", "公司名称无效或过长。"},
                    NameCase{"empty", "", "", "请填写公司名称。"},
                    NameCase{"only_spaces", " \u3000 ", "", "请填写公司名称。"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Only the extension picks the type, lowercased. A file named just "png" has no extension and is
// refused like a folder or a missing file.
TEST_F(StampLibraryTest, AcceptsOnlySupportedRegularFilesAndKnownKinds) {
  EXPECT_THAT(library_.import_stamp("甲公司", CONTRACT, source("x.PNG")).filename().string(),
              testing::EndsWith("-contract.png"));
  fs::create_directories(dir_ / "sources" / "folder.png");
  for (const fs::path& bad : {source("x.gif"), source("png"), dir_ / "sources" / "folder.png",
                              dir_ / "sources" / "missing.png"}) {
    SCOPED_TRACE(bad.string());
    EXPECT_EQ(error_of([&] { library_.import_stamp("乙公司", OFFICIAL, bad); }), SOURCE_MESSAGE);
  }
  // An unknown kind is refused on import and on delete.
  EXPECT_EQ(error_of([&] { library_.import_stamp("乙公司", "财务章", source("x.png")); }), "印章类型必须是公章或合同章。");
  EXPECT_EQ(error_of([&] { library_.delete_stamp("甲公司", "财务章"); }), "印章类型必须是公章或合同章。");
  EXPECT_THAT(library_.list_companies(), ElementsAre("甲公司"));
  // Only the one accepted import wrote anything: its image and the index.
  EXPECT_EQ(list_folder(library_.root).size(), 2u);
}

// Same extension overwrites in place with no new file. A different extension writes the new file,
// then removes the old one.
TEST_F(StampLibraryTest, ReimportReplacesInPlaceOrDeletesTheOldSuffix) {
  const fs::path first = library_.import_stamp("甲公司", OFFICIAL, source("a.png", "one"));
  const std::vector<std::string> files = list_folder(library_.root);
  const fs::path again = library_.import_stamp("甲公司", OFFICIAL, source("b.png", "two"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(read_file(again), "two");
  EXPECT_EQ(list_folder(library_.root), files);

  const fs::path jpeg = library_.import_stamp("甲公司", OFFICIAL, source("c.jpeg", "three"));
  EXPECT_EQ(jpeg.filename().string(), std::string(JIA) + "-official.jpeg");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), jpeg);
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(JIA) + "-official.jpeg", "library.json"));
}

TEST_F(StampLibraryTest, DeletesKindsAndCompaniesButKeepsFilesStillNamed) {
  // A hand-edited index lets two entries name the same file.
  write_index(R"({"甲公司": {"公章": "shared.png", "合同章": "jia.png"}, "乙公司": {"公章": "shared.png"}})");
  for (const char* name : {"shared.png", "jia.png", "stray.png"}) write_file(library_.root / name, name);

  // After this delete, the other company still names shared.png.
  EXPECT_TRUE(library_.delete_company("甲公司"));
  EXPECT_TRUE(fs::exists(library_.root / "shared.png"));  // 乙公司 still names it
  EXPECT_FALSE(fs::exists(library_.root / "jia.png"));
  EXPECT_TRUE(fs::exists(library_.root / "stray.png"));  // unindexed files are left alone
  EXPECT_THAT(library_.list_companies(), ElementsAre("乙公司"));
  EXPECT_EQ(index_text(), "{\n  \"乙公司\": {\n    \"公章\": \"shared.png\"\n  }\n}");

  // A kind the company lacks returns false. An unknown company returns false and leaves the index
  // bytes as they were.
  EXPECT_FALSE(library_.delete_stamp("乙公司", CONTRACT));
  const std::string before = index_text();
  EXPECT_FALSE(library_.delete_company("丙公司"));
  EXPECT_EQ(index_text(), before);

  // Removing the last kind removes the company.
  EXPECT_TRUE(library_.delete_stamp("乙公司", OFFICIAL));
  // Removing the last kind removes the company; the index is now an empty object.
  EXPECT_EQ(index_text(), "{}");
  EXPECT_FALSE(fs::exists(library_.root / "shared.png"));
}

// _load keeps only allowed kinds with text values. Companies that end up empty, or are not
// objects, are dropped.
TEST_F(StampLibraryTest, LoadingDropsWhatIsNotAKnownKindWithText) {
  write_index(R"({"甲公司": {"公章": "a.png", "财务章": "b.png", "合同章": 5},
                  "乙公司": {"财务章": "c.png"}, "丙公司": "d.png", "丁公司": {}})");
  EXPECT_EQ(library_._load(), (StampIndex{{"甲公司", {{"公章", "a.png"}}}}));
  // Not listed while its file is missing, yet kept in the index.
  EXPECT_TRUE(library_.list_companies().empty());
  // The next write saves the loaded form, so the dropped kinds and companies disappear from the
  // file.
  library_.import_stamp("戊公司", CONTRACT, source("e.webp"));
  EXPECT_EQ(library_._load().size(), 2u);
  EXPECT_THAT(index_text(), testing::Not(testing::HasSubstr("财务章")));
  EXPECT_THAT(index_text(), testing::Not(testing::HasSubstr("丁公司")));
  EXPECT_THAT(library_.list_companies(), ElementsAre("戊公司"));
}

// Both "../../x.png" and "..\\x.png" map to root/x.png. "..", "." and "" map to nothing and are
// never served.
TEST_F(StampLibraryTest, IndexFileNamesStayInsideTheRoot) {
  // library root is <dir>/library; "../../x.png" would reach <parent of dir>.
  write_file(dir_ / "x.png", "outside");
  write_file(dir_ / "library-outside.png", "outside");
  write_index(R"({"甲公司": {"公章": "../../x.png", "合同章": "..\\x.png"},
                  "乙公司": {"公章": ".."}, "丙公司": {"公章": "."}, "丁公司": {"公章": ""},
                  "戊公司": {"公章": "link.png"}})");
  fs::create_symlink(dir_ / "library-outside.png", library_.root / "link.png");

  // Shows the mapping directly: the parent steps are not followed.
  EXPECT_EQ(library_._mapped_path("../../x.png"), library_.root / "x.png");
  EXPECT_EQ(library_._mapped_path(".."), std::nullopt);
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), std::nullopt);  // no x.png inside root yet
  EXPECT_EQ(library_.get("戊公司", OFFICIAL), std::nullopt);  // a link out of root is not handed out
  EXPECT_TRUE(library_.list_companies().empty());

  write_file(library_.root / "x.png", "inside");
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), library_.root / "x.png");
  EXPECT_EQ(library_.get("甲公司", CONTRACT), library_.root / "x.png");
  // ".", ".." and "" give no file even after root/x.png exists.
  for (const char* company : {"乙公司", "丙公司", "丁公司"}) EXPECT_EQ(library_.get(company, OFFICIAL), std::nullopt);
  EXPECT_THAT(library_.list_companies(), ElementsAre("甲公司"));

  // Each delete succeeds even for entries with unusable names. The link is removed, not its
  // target, and the root folder stays.
  for (const char* company : {"甲公司", "乙公司", "丙公司", "丁公司", "戊公司"}) EXPECT_TRUE(library_.delete_company(company));
  EXPECT_EQ(index_text(), "{}");
  EXPECT_FALSE(fs::exists(library_.root / "x.png"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(library_.root / "link.png")));  // the link itself went
  EXPECT_EQ(read_file(dir_ / "x.png"), "outside");
  EXPECT_EQ(read_file(dir_ / "library-outside.png"), "outside");
  EXPECT_TRUE(fs::is_directory(library_.root));
}

// A link is served when both it and its target are inside the root, and get returns the link path,
// not the target.
TEST_F(StampLibraryTest, ALinkInsideTheRootToAnImageInsideIsServed) {
  write_index(R"({"甲公司": {"公章": "alias.png"}})");
  write_file(library_.root / "real.png", "x");
  fs::create_symlink(library_.root / "real.png", library_.root / "alias.png");
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), library_.root / "alias.png");
}

// "[]" is well formed but the wrong shape and gets the whole format message. The other three fail
// to parse and get the read prefix plus a description.
TEST_F(StampLibraryTest, DamagedIndexesFailEveryOperationAndStayUnchanged) {
  struct Damage {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  const std::vector<Damage> damages = {{"list_at_top", "[]", "本地印章库格式无效。"},
                                       {"byte_order_mark", "\xEF\xBB\xBF{}", "无法读取本地印章库："},
                                       {"invalid_utf8", "{\"\xFF\": {}}", "无法读取本地印章库："},
                                       {"not_json", "{", "无法读取本地印章库："}};
  const fs::path png = source("a.png");
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"list_companies", [&] { library_.list_companies(); }},
      {"get", [&] { library_.get("甲公司", OFFICIAL); }},
      {"import_stamp", [&] { library_.import_stamp("甲公司", OFFICIAL, png); }},
      {"delete_stamp", [&] { library_.delete_stamp("甲公司", OFFICIAL); }},
      {"delete_company", [&] { library_.delete_company("甲公司"); }},
  };
  for (const Damage& damage : damages) {
    write_index(damage.bytes);
    for (const auto& [operation, run] : operations) {
      SCOPED_TRACE(std::string(damage.name) + " / " + operation);
      // Each operation is run against each damaged index, and the index bytes must be unchanged
      // afterwards.
      const std::string message = error_of(run);
      if (std::string_view(damage.expected).ends_with("：")) {
        EXPECT_THAT(message, StartsWith(damage.expected));
        EXPECT_GT(message.size(), std::string(damage.expected).size());
      } else {
        EXPECT_EQ(message, damage.expected);
      }
      EXPECT_EQ(index_text(), damage.bytes);
    }
  }
  // The image of the refused import was copied first and stays unreferenced.
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(JIA) + "-official.png", "library.json"));
}

// Three failures: a folder at the copy destination, a regular file blocking the library folder,
// and a folder at the old image name so it cannot be removed after a re-import.
TEST_F(StampLibraryTest, FileSystemFailuresKeepThePreviousStateAndNoTemporaryFile) {
  library_.import_stamp("甲公司", OFFICIAL, source("a.png", "old"));
  const std::string index_before = index_text();
  const std::vector<std::string> files_before = list_folder(library_.root);

  // A folder standing at the destination: the copy cannot be renamed over it.
  fs::create_directories(library_.root / (std::string(YI) + "-official.png") / "inside");
  EXPECT_THAT(error_of([&] { library_.import_stamp("乙公司", OFFICIAL, source("b.png")); }),
              StartsWith("无法导入印章图片："));
  EXPECT_EQ(index_text(), index_before);
  // The only new entry is the folder the test created, so no temporary file was left.
  EXPECT_EQ(list_folder(library_.root).size(), files_before.size() + 1);  // just the folder we made
  fs::remove_all(library_.root / (std::string(YI) + "-official.png"));

  // A file standing where the library folder must be created.
  write_file(dir_ / "blocker", "keep");
  // Creating the root fails because its parent is a regular file, and that file is left unchanged.
  const StampLibrary blocked(dir_ / "blocker" / "lib");
  EXPECT_THAT(error_of([&] { blocked.import_stamp("甲公司", OFFICIAL, source("a.png")); }),
              StartsWith("无法导入印章图片："));
  EXPECT_EQ(read_file(dir_ / "blocker"), "keep");

  // The old image cannot be deleted after a re-import (a folder stands in its
  // place): the index is already updated.
  fs::remove(library_.root / (std::string(JIA) + "-official.png"));
  // The index is written before the old image is removed, so the re-import stands: get returns the
  // .webp path while the old-name folder remains.
  fs::create_directories(library_.root / (std::string(JIA) + "-official.png") / "inside");
  EXPECT_THAT(error_of([&] { library_.import_stamp("甲公司", OFFICIAL, source("c.webp")); }),
              StartsWith("印章记录已删除，但旧图片无法清理："));
  EXPECT_EQ(library_.get("甲公司", OFFICIAL), library_.root / (std::string(JIA) + "-official.webp"));
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(JIA) + "-official.png",
                                                      std::string(JIA) + "-official.webp", "library.json"));
}

// The image is copied and then the index cannot replace the folder at its path. The copy stays,
// and listing shows nothing because no index entry was saved.
TEST_F(StampLibraryTest, AnIndexThatCannotBeReplacedIsReported) {
  fs::create_directories(library_.index_path / "inside");  // a folder where the index goes
  EXPECT_THAT(error_of([&] { library_.import_stamp("甲公司", OFFICIAL, source("a.png")); }),
              StartsWith("无法保存本地印章库："));
  // The copied image stays unreferenced; no temporary file remains.
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(JIA) + "-official.png", "library.json"));
  EXPECT_TRUE(library_.list_companies().empty());
}

}  // namespace
}  // namespace pdf_stamp
