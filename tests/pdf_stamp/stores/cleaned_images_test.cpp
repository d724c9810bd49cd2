#include "pdf_stamp/stores/cleaned_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::read_file;
using orvane::testing::write_file;

SealCleanup choice(bool remove, bool trim, int threshold = DEFAULT_WHITE_THRESHOLD) {
  SealCleanup value;
  value.remove_white_background = remove;
  value.trim_borders = trim;
  value.white_threshold = threshold;
  return value;
}

class CleanedImagesTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path original = dir / "library" / "seal.jpg";
  fs::path made = dir / "made.png";  // what the conversion wrote
  fs::path folder = dir / "cleaned";
  CleanedImageStore store{folder};

  void SetUp() override {
    fs::create_directories(original.parent_path());
    write_file(original, "original seal bytes");
    write_file(made, "cleaned seal bytes");
  }
};

TEST_F(CleanedImagesTest, RemembersTheChoiceAndKeepsTheOriginal) {
  EXPECT_EQ(store.find(original), std::nullopt);
  const RememberedCleanup stored = store.remember(original, choice(true, true, 220), made);
  ASSERT_TRUE(stored.cleaned);
  EXPECT_EQ(stored.cleaned->parent_path(), store.folder);
  EXPECT_EQ(read_file(*stored.cleaned), "cleaned seal bytes");
  EXPECT_EQ(read_file(original), "original seal bytes");

  // Another store over the same folder (the next start) finds it.
  EXPECT_EQ(CleanedImageStore(folder).find(original), stored);
  EXPECT_EQ(stored.cleanup, choice(true, true, 220));
}

TEST_F(CleanedImagesTest, ANewChoiceReplacesTheOldCopy) {
  const RememberedCleanup first = store.remember(original, choice(true, false), made);
  write_file(made, "trimmed as well");
  const RememberedCleanup second = store.remember(original, choice(true, true), made);
  ASSERT_TRUE(first.cleaned && second.cleaned);
  EXPECT_NE(*first.cleaned, *second.cleaned);
  EXPECT_FALSE(fs::exists(*first.cleaned));
  EXPECT_EQ(store.find(original), second);

  // Using the picture as it is forgets the copy too.
  const RememberedCleanup plain = store.remember(original, SealCleanup{}, std::nullopt);
  EXPECT_FALSE(plain.cleaned);
  EXPECT_FALSE(fs::exists(*second.cleaned));
  EXPECT_EQ(store.find(original), plain);
  EXPECT_EQ(orvane::testing::list_folder(folder), std::vector<std::string>{"cleaned.json"});
}

// What find() says after something happened to the files.
struct FindCase {
  std::string name;
  std::function<void(const fs::path& original, const RememberedCleanup& stored)> change;
  bool still_found;
};

std::ostream& operator<<(std::ostream& out, const FindCase& c) { return out << c.name; }

const FindCase FIND_CASES[] = {
    {"Untouched", [](const fs::path&, const RememberedCleanup&) {}, true},
    {"OriginalReplacedUnderItsName",
     [](const fs::path& original, const RememberedCleanup&) { write_file(original, "another seal"); },
     false},
    {"OriginalRemoved", [](const fs::path& original, const RememberedCleanup&) { fs::remove(original); },
     false},
    {"CleanedCopyRemoved",
     [](const fs::path&, const RememberedCleanup& stored) { fs::remove(*stored.cleaned); }, false},
    {"SameBytesCopiedElsewhereIsAnotherPicture",
     [](const fs::path& original, const RememberedCleanup&) {
       fs::rename(original, original.parent_path() / "moved.jpg");
     },
     false},
};

class CleanedImagesFindTest : public CleanedImagesTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(CleanedImagesFindTest, FindsOnlyWhatStillHolds) {
  const RememberedCleanup stored = store.remember(original, choice(true, true), made);
  GetParam().change(original, stored);
  EXPECT_EQ(store.find(original).has_value(), GetParam().still_found);
}

INSTANTIATE_TEST_SUITE_P(Changes, CleanedImagesFindTest, ::testing::ValuesIn(FIND_CASES),
                         [](const auto& info) { return info.param.name; });

TEST_F(CleanedImagesTest, RefusalsLeaveTheIndexAsItWas) {
  const RememberedCleanup stored = store.remember(original, choice(true, false), made);
  const std::string index = read_file(store.index_path);
  try {
    store.remember(original, choice(true, false, 0), made);
    FAIL() << "no refusal";
  } catch (const CleanedImageError& error) {
    EXPECT_STREQ(error.what(), "白色阈值必须在 1 到 255 之间。");
  }
  try {
    store.remember(original, choice(true, false), dir / "missing.png");
    FAIL() << "no refusal";
  } catch (const CleanedImageError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("无法保存处理后的图片：", 0), 0u) << error.what();
  }
  EXPECT_EQ(read_file(store.index_path), index);
  EXPECT_EQ(store.find(original), stored);
}

TEST_F(CleanedImagesTest, DamagedIndexIsReportedNotGuessed) {
  fs::create_directories(folder);
  write_file(folder / "cleaned.json", "[1, 2");
  try {
    store.find(original);
    FAIL() << "no refusal";
  } catch (const CleanedImageError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("无法读取图片处理记录：", 0), 0u) << error.what();
  }
  write_file(folder / "cleaned.json", "[]");
  EXPECT_THROW(store.find(original), CleanedImageError);
}

}  // namespace
}  // namespace pdf_stamp
