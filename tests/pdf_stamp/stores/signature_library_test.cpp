/*
 * Tests SignatureLibrary, which copies a signature image into its root under a name built from a
 * hash of the trimmed person name and the lowercased extension, such as "<hash>-signature.png". It
 * records person → file name in library.json. get, list_people, import_signature and
 * delete_signature all go through that index. Names are trimmed and checked before the index is
 * read. Index file names are mapped inside the root, and damaged indexes stop each operation.
 * Unlike the stamp library, deleting or replacing one person's entry removes the file even when
 * another entry names it. LibraryFixture supplies library_, dir_, source(), write_index() and
 * index_text().
 */
#include "pdf_stamp/stores/signature_library.h"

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

// First 16 hex digits of SHA-256 of the UTF-8 names (worked out with sha256sum).
constexpr const char* ZHANG = "1d841bc0ee98309c";  // 张三
constexpr const char* LI = "808b4f6221599eee";     // 李四

// Bound to SignatureLibraryError, so the checks compare the message text this returns for a
// callable.
const auto error_of = &orvane::testing::error_of<SignatureLibraryError>;

class SignatureLibraryTest : public orvane::testing::LibraryFixture<SignatureLibrary> {};

// Leading ASCII and ideographic spaces are trimmed before hashing and storing, and ".PNG" is
// stored as ".png". Keys are written sorted, two-space indented.
TEST_F(SignatureLibraryTest, WritesTheIndexExactly) {
  const fs::path zhang = library_.import_signature(" 张三\u3000", source("z.PNG", "zhang"));
  library_.import_signature("李四", source("l.webp"));
  EXPECT_EQ(index_text(), std::string("{\n") +
                              "  \"张三\": \"" + ZHANG + "-signature.png\",\n"
                              "  \"李四\": \"" + LI + "-signature.webp\"\n"
                              "}");
  EXPECT_EQ(zhang, library_.root / (std::string(ZHANG) + "-signature.png"));
  EXPECT_EQ(read_file(zhang), "zhang");
  EXPECT_THAT(library_.list_people(), ElementsAre("张三", "李四"));
  // get trims its argument the same way, so a differently padded name finds the entry.
  EXPECT_EQ(library_.get("\u3000张三 "), zhang);
  EXPECT_EQ(library_.get("王五"), std::nullopt);
  // Two images plus library.json.
  EXPECT_EQ(list_folder(library_.root).size(), 3u);
}

// Read-only calls and a delete of an unknown person return empty or false without creating the
// root.
TEST_F(SignatureLibraryTest, MissingLibraryCreatesNothing) {
  EXPECT_TRUE(library_.list_people().empty());
  EXPECT_EQ(library_.get("张三"), std::nullopt);
  EXPECT_FALSE(library_.delete_signature("张三"));
  EXPECT_FALSE(fs::exists(library_.root));
}

// Blank names, including only U+3000, get the "fill in a name" message. Line breaks and lengths
// over 100 get the "invalid or too long" message. An unsupported extension, a folder and a missing
// file share one source message.
TEST_F(SignatureLibraryTest, NamesAndSourcesAreChecked) {
  struct Refusal {
    const char* name;
    std::string person;
    fs::path source;
    const char* message;
  };
  fs::create_directories(dir_ / "sources" / "folder.png");
  const std::vector<Refusal> refusals = {
      {"empty", "", source("a.png"), "请填写签字人姓名。"},
      {"ideographic_spaces_only", "\u3000\u3000", source("a.png"), "请填写签字人姓名。"},
      {"line_break", "张\n三", source("a.png"), "签字人姓名无效或过长。"},
      {"exactly_101", std::string(101, 'x'), source("a.png"), "签字人姓名无效或过长。"},
      {"gif", "张三", source("a.gif"), "请选择有效的 PNG、JPG、JPEG 或 WebP 签字图片。"},
      {"folder", "张三", dir_ / "sources" / "folder.png", "请选择有效的 PNG、JPG、JPEG 或 WebP 签字图片。"},
      {"missing", "张三", dir_ / "sources" / "missing.jpg", "请选择有效的 PNG、JPG、JPEG 或 WebP 签字图片。"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(error_of([&] { library_.import_signature(refusal.person, refusal.source); }), refusal.message);
  }
  // None of the refusals created the root folder.
  EXPECT_FALSE(fs::exists(library_.root));
  // 100 characters is the largest accepted length: 101 was refused above.
  library_.import_signature(std::string(100, 'x'), source("a.jpg"));
  EXPECT_THAT(library_.list_people(), ElementsAre(std::string(100, 'x')));

  // An empty name is refused before the index is read, even a damaged one.
  write_index("[]");
  EXPECT_EQ(error_of([&] { library_.delete_signature(" "); }), "请填写签字人姓名。");
  EXPECT_EQ(error_of([&] { library_.delete_signature("张三"); }), "本地签字人库格式无效。");
}

// The same extension overwrites the same stored file, so the folder listing does not change. A new
// extension gives a new file and removes the old one.
TEST_F(SignatureLibraryTest, ReimportKeepsTheSameSuffixInPlaceAndDeletesAnotherOne) {
  const fs::path png = library_.import_signature("张三", source("a.png", "one"));
  const std::vector<std::string> files = list_folder(library_.root);
  EXPECT_EQ(library_.import_signature("张三", source("b.png", "two")), png);
  EXPECT_EQ(read_file(png), "two");
  EXPECT_EQ(list_folder(library_.root), files);

  const fs::path webp = library_.import_signature("张三", source("c.webp", "three"));
  EXPECT_EQ(webp.filename().string(), std::string(ZHANG) + "-signature.webp");
  EXPECT_FALSE(fs::exists(png));
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(ZHANG) + "-signature.webp", "library.json"));
}

TEST_F(SignatureLibraryTest, EachPersonOwnsTheFileTheIndexNames) {
  // Unlike the stamp library, a file two hand-edited entries share goes with
  // either of them.
  write_index(R"({"张三": "shared.png", "李四": "shared.png", "王五": 7})");
  write_file(library_.root / "shared.png", "x");
  // _load keeps only string values, so the numeric entry is dropped while both text entries stay.
  EXPECT_EQ(library_._load(), (SignatureIndex{{"张三", "shared.png"}, {"李四", "shared.png"}}));
  EXPECT_TRUE(library_.delete_signature("张三"));
  EXPECT_FALSE(fs::exists(library_.root / "shared.png"));
  // Listing skips entries whose file is missing, so the surviving entry is hidden yet still in the
  // index.
  EXPECT_TRUE(library_.list_people().empty());  // 李四's file is gone too
  EXPECT_EQ(index_text(), "{\n  \"李四\": \"shared.png\"\n}");  // the non-text member went with the write

  // Re-importing for one of two people who share a file also deletes that file.
  write_file(library_.root / "shared.png", "x");
  write_index(R"({"张三": "shared.png", "李四": "shared.png"})");
  library_.import_signature("张三", source("a.png"));
  EXPECT_FALSE(fs::exists(library_.root / "shared.png"));

  // With the numeric entry already gone from the rewritten index, deleting that person returns
  // false and writes nothing.
  const std::string before = index_text();
  EXPECT_FALSE(library_.delete_signature("王五"));
  EXPECT_EQ(index_text(), before);
}

// Each index value is mapped to a path inside the root. "../../x.png" and "C:\\x.png" both resolve
// to root/x.png, so both are served once that file exists there.
TEST_F(SignatureLibraryTest, IndexFileNamesStayInsideTheRoot) {
  write_file(dir_ / "x.png", "outside");
  write_file(dir_ / "target.png", "outside");
  write_index(R"({"甲": "../../x.png", "乙": "..", "丙": ".", "丁": "link.png", "戊": "C:\\x.png"})");
  fs::create_symlink(dir_ / "target.png", library_.root / "link.png");

  EXPECT_EQ(library_._mapped_path("../../x.png"), library_.root / "x.png");
  EXPECT_TRUE(library_.list_people().empty());
  // A link in the root that points outside it is not handed out.
  EXPECT_EQ(library_.get("丁"), std::nullopt);
  write_file(library_.root / "x.png", "inside");
  // Listed in sorted key order, and only entries whose mapped file exists.
  EXPECT_THAT(library_.list_people(), ElementsAre("戊", "甲"));
  EXPECT_EQ(library_.get("甲"), library_.root / "x.png");

  // Every entry deletes successfully, even ones with unusable names. The deletes remove root/x.png
  // and the link itself, but not the files outside the root.
  for (const char* person : {"甲", "乙", "丙", "丁", "戊"}) EXPECT_TRUE(library_.delete_signature(person));
  EXPECT_EQ(index_text(), "{}");
  EXPECT_FALSE(fs::exists(library_.root / "x.png"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(library_.root / "link.png")));
  EXPECT_EQ(read_file(dir_ / "x.png"), "outside");
  EXPECT_EQ(read_file(dir_ / "target.png"), "outside");
  EXPECT_TRUE(fs::is_directory(library_.root));
}

// A byte order mark, bad UTF-8 and cut-off JSON each fail list and get with the read prefix plus a
// description, and leave the index bytes as written.
TEST_F(SignatureLibraryTest, DamagedIndexesAreReadFailures) {
  for (const std::string& bytes : {std::string("\xEF\xBB\xBF{}"), std::string("{\"\xC0\xAF\": \"a\"}"),
                                   std::string("{\"a\": }")}) {
    SCOPED_TRACE(bytes);
    write_index(bytes);
    const std::string message = error_of([&] { library_.list_people(); });
    EXPECT_THAT(message, StartsWith("无法读取本地签字人库："));
    EXPECT_GT(message.size(), std::string("无法读取本地签字人库：").size());
    EXPECT_THAT(error_of([&] { library_.get("张三"); }), StartsWith("无法读取本地签字人库："));
    EXPECT_EQ(index_text(), bytes);
  }
  // Well-formed but not an object: import gets the format message and writes nothing.
  write_index("\"text\"");
  EXPECT_EQ(error_of([&] { library_.import_signature("张三", source("a.png")); }), "本地签字人库格式无效。");
  EXPECT_EQ(index_text(), "\"text\"");
}

// Folders stand where the old images are, so their removal fails after the index is already
// written. The error says which step failed, and the new state is kept.
TEST_F(SignatureLibraryTest, CleanupFailuresNameTheStepThatFailed) {
  // A folder standing where the old image is cannot be deleted as a file.
  write_index(R"({"张三": "old.png", "李四": "gone.png"})");
  fs::create_directories(library_.root / "old.png" / "inside");
  fs::create_directories(library_.root / "gone.png" / "inside");
  EXPECT_THAT(error_of([&] { library_.import_signature("张三", source("a.png")); }),
              StartsWith("签字已更新，但旧图片无法清理："));
  // The import went through: the index names the new file despite the error.
  EXPECT_EQ(library_.get("张三"), library_.root / (std::string(ZHANG) + "-signature.png"));
  EXPECT_THAT(error_of([&] { library_.delete_signature("李四"); }), StartsWith("签字记录已删除，但旧图片无法清理："));
  EXPECT_THAT(library_.list_people(), ElementsAre("张三"));
  // The delete also went through: only the re-imported person remains in the index.
  EXPECT_EQ(index_text(), "{\n  \"张三\": \"" + std::string(ZHANG) + "-signature.png\"\n}");
}

// A folder at the target file name makes the copy fail before the index changes. The folder itself
// stays, as the listing shows.
TEST_F(SignatureLibraryTest, FileSystemFailuresKeepThePreviousStateAndNoTemporaryFile) {
  library_.import_signature("张三", source("a.png", "old"));
  const std::string before = index_text();

  fs::create_directories(library_.root / (std::string(LI) + "-signature.png") / "inside");
  EXPECT_THAT(error_of([&] { library_.import_signature("李四", source("b.png")); }), StartsWith("无法导入签字图片："));
  EXPECT_EQ(index_text(), before);
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(ZHANG) + "-signature.png",
                                                      std::string(LI) + "-signature.png", "library.json"));
  fs::remove_all(library_.root / (std::string(LI) + "-signature.png"));

  // With a folder where library.json goes, the copy succeeds but saving the index fails. The new
  // image remains in the root, unreferenced.
  fs::remove(library_.index_path);
  fs::create_directories(library_.index_path / "inside");
  EXPECT_THAT(error_of([&] { library_.import_signature("李四", source("b.png")); }), StartsWith("无法保存本地签字人库："));
  EXPECT_THAT(list_folder(library_.root), ElementsAre(std::string(ZHANG) + "-signature.png",
                                                      std::string(LI) + "-signature.png", "library.json"));
}

// With LOCALAPPDATA unset, the root falls back to a hidden folder under HOME, resolved with
// canonical(). Constructing the library creates nothing.
TEST(SignatureLibraryDefaultRoot, LivesInTheApplicationDataDirectory) {
  TempDir dir;
  const orvane::testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  const orvane::testing::ScopedEnv home("HOME", dir.path().string());
  const SignatureLibrary library;
  EXPECT_EQ(library.root, fs::canonical(dir.path()) / ".orvane" / "signature-library");
  EXPECT_FALSE(fs::exists(dir / ".orvane"));
}

}  // namespace
}  // namespace pdf_stamp
