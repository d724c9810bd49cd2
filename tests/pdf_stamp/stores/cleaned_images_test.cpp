/*
 * Tests the store that remembers, for each original seal picture, the chosen clean-up settings and
 * a copy of the converted image kept in its own folder beside a cleaned.json index. find returns a
 * record only while the original and its copy still match what was remembered. open_for_window
 * holds the store through an in-use.lock file; only a window that starts with no other holder, in
 * this process or another, deletes copies the index no longer names and leftovers of stopped
 * writes. A damaged index reads as empty, is renamed aside on the next change or lone start, and
 * is reported in a notice.
 */
#include "pdf_stamp/stores/cleaned_images.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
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

// Threshold defaults to DEFAULT_WHITE_THRESHOLD, so most cases only choose the two switches.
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
  // The store folder does not exist yet; remember creates what it needs, and the damage tests
  // create the folder themselves.
  CleanedImageStore store{folder};

  // The original and the conversion output hold different text, so a copy can be told apart from
  // the original by its bytes.
  void SetUp() override {
    fs::create_directories(original.parent_path());
    write_file(original, "original seal bytes");
    write_file(made, "cleaned seal bytes");
  }
};

TEST_F(CleanedImagesTest, RemembersTheChoiceAndKeepsTheOriginal) {
  EXPECT_EQ(store.find(original), std::nullopt);
  // A threshold of 220 shows the settings round-trip with a non-default value.
  const RememberedCleanup stored = store.remember(original, choice(true, true, 220), made);
  ASSERT_TRUE(stored.cleaned);
  // The copy is placed directly in the store folder, never beside the original.
  EXPECT_EQ(stored.cleaned->parent_path(), store.folder);
  EXPECT_EQ(read_file(*stored.cleaned), "cleaned seal bytes");
  EXPECT_EQ(read_file(original), "original seal bytes");

  // Another store over the same folder (the next start) finds it.
  EXPECT_EQ(CleanedImageStore(folder).find(original), stored);
  EXPECT_EQ(stored.cleanup, choice(true, true, 220));
}

// Another window may have been given the earlier copy for its next job: a
// new choice leaves it in place, and only a window that starts with nobody
// else using the store removes what the index no longer names.
TEST_F(CleanedImagesTest, ANewChoiceKeepsTheOldCopyUntilAWindowStartsAlone) {
  // Held in an optional so that reset() below ends this window's hold on the store.
  std::optional<CleanedImagesOpened> open_window = store.open_for_window();
  const RememberedCleanup first = store.remember(original, choice(true, false), made);
  // New bytes for the second conversion, so the two copies can be told apart.
  write_file(made, "trimmed as well");
  const RememberedCleanup second = store.remember(original, choice(true, true), made);
  ASSERT_TRUE(first.cleaned && second.cleaned);
  // Each new choice gets a new copy path, and the first copy keeps its bytes.
  EXPECT_NE(*first.cleaned, *second.cleaned);
  EXPECT_EQ(read_file(*first.cleaned), "cleaned seal bytes");
  EXPECT_EQ(store.find(original), second);

  // Using the picture as it is forgets the copy, and deletes nothing either.
  const RememberedCleanup plain = store.remember(original, SealCleanup{}, std::nullopt);
  // Remembering the plain picture stores no copy at all.
  EXPECT_FALSE(plain.cleaned);
  EXPECT_TRUE(fs::exists(*second.cleaned));
  EXPECT_EQ(store.find(original), plain);

  // While the first window stays open, a second one starting removes nothing.
  EXPECT_EQ(store.open_for_window().copies_removed, 0);
  EXPECT_TRUE(fs::exists(*first.cleaned) && fs::exists(*second.cleaned));

  // Alone, the next start removes both, and what a stopped write left.
  open_window.reset();
  // A half-written copy under the store's hidden temporary name is removed, while notes.txt does
  // not match and stays.
  write_file(folder / ".orvane-abcdefghijkl.png", "half a copy");
  write_file(folder / "notes.txt", "not the store's");
  const CleanedImagesOpened alone = store.open_for_window();
  // Three removals: both earlier copies and the half-written file.
  EXPECT_EQ(alone.copies_removed, 3);
  EXPECT_TRUE(alone.notices.empty());
  // The lock file stays beside the index after the lone start.
  EXPECT_EQ(orvane::testing::list_folder(folder),
            (std::vector<std::string>{"cleaned.json", "in-use.lock", "notes.txt"}));
  EXPECT_EQ(store.find(original), plain);
}

TEST_F(CleanedImagesTest, AStartAloneKeepsTheCopiesTheIndexNames) {
  const RememberedCleanup stored = store.remember(original, choice(true, true), made);
  const CleanedImagesOpened opened = store.open_for_window();
  EXPECT_EQ(opened.copies_removed, 0);
  EXPECT_EQ(store.find(original), stored);
}

// Another program's window: a child process keeps the store open while
// this one starts.
TEST_F(CleanedImagesTest, AWindowOfAnotherProgramHoldsTheCopies) {
  // opened tells the parent the child has opened the store; finish lets the parent end the child.
  int opened[2];
  int finish[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(finish), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(finish[1]);  // the read below ends when the parent closes its end
    const CleanedImagesOpened window = store.open_for_window();
    (void)write(opened[1], "o", 1);
    char byte = 0;
    (void)read(finish[0], &byte, 1);
    // _exit skips atexit handlers and static destructors, so the child does not run the test
    // framework's shutdown a second time.
    _exit(0);
  }
  close(finish[0]);
  close(opened[1]);
  char byte = 0;
  // Blocks until the child has opened the store.
  ASSERT_EQ(read(opened[0], &byte, 1), 1);
  close(opened[0]);

  const RememberedCleanup first = store.remember(original, choice(true, false), made);
  store.remember(original, SealCleanup{}, std::nullopt);
  // A holder in another process also keeps the unnamed copy in place.
  EXPECT_EQ(store.open_for_window().copies_removed, 0);
  EXPECT_TRUE(fs::exists(*first.cleaned));
  // Closing the last write end makes the child's read return, so it exits and releases the store.
  close(finish[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Alone now, the one copy no longer named is removed.
  EXPECT_EQ(store.open_for_window().copies_removed, 1);
  EXPECT_FALSE(fs::exists(*first.cleaned));
}

// What find() says after something happened to the files.
struct FindCase {
  std::string name;
  std::function<void(const fs::path& original, const RememberedCleanup& stored)> change;
  // Whether find(original) must still return the record after change has run.
  bool still_found;
};

// Lets the test framework print a case by its name.
std::ostream& operator<<(std::ostream& out, const FindCase& c) { return out << c.name; }

// Replacing, removing or moving the original, or removing the copy, each make find stop returning
// the record.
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

// Threshold 0 lies outside 1 to 255, and a missing conversion output cannot be copied; neither
// refusal may alter the index.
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
    // Only the start of this message is fixed; the rest varies with the failing copy.
    EXPECT_EQ(std::string(error.what()).rfind("无法保存处理后的图片：", 0), 0u) << error.what();
  }
  EXPECT_EQ(read_file(store.index_path), index);
  EXPECT_EQ(store.find(original), stored);
}

// A damaged index must not stop every later clean-up until someone deletes
// it by hand: it remembers nothing, and the next change sets it aside.
struct DamageCase {
  std::string name;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }

// A truncated object, an array instead of an object, a leading UTF-8 byte-order mark and invalid
// UTF-8 inside a key.
const DamageCase DAMAGE_CASES[] = {
    {"CutShort", "{\"a\": [1, 2"},
    {"NotAnObject", "[]"},
    {"ByteOrderMark", "\xEF\xBB\xBF{}"},
    {"NotUtf8", "{\"\xff\": 1}"},
};

class DamagedIndexTest : public CleanedImagesTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedIndexTest, IsSetAsideAndCleaningGoesOn) {
  fs::create_directories(folder);
  write_file(store.index_path, GetParam().bytes);
  // A damaged index reads as remembering nothing instead of throwing.
  EXPECT_EQ(store.find(original), std::nullopt);

  const RememberResult stored = store.remember(original, choice(true, true), made);
  // The result is compared through its RememberedCleanup part; its notice is checked separately
  // below.
  EXPECT_EQ(store.find(original), static_cast<const RememberedCleanup&>(stored));
  std::vector<fs::path> aside;
  for (const auto& file : fs::directory_iterator(folder))
    if (file.path().filename().string().starts_with("cleaned.damaged-")) aside.push_back(file.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), GetParam().bytes) << "the damaged file is kept as it was";
  EXPECT_EQ(stored.notice, "图片处理记录 cleaned.json 已损坏，已改名为 " + aside[0].filename().string() +
                               " 留存，并重新开始记录。");
  // The index is sound again, so the next change brings no notice.
  EXPECT_TRUE(store.remember(original, choice(true, false), made).notice.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedIndexTest, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto& info) { return info.param.name; });

TEST_F(CleanedImagesTest, AWindowStartingAloneSetsADamagedIndexAside) {
  store.remember(original, choice(true, true), made);
  write_file(store.index_path, "{");
  // A lone start sets the damaged index aside, reports it once and removes the copy, since no
  // index names it any longer.
  const CleanedImagesOpened opened = store.open_for_window();
  ASSERT_EQ(opened.notices.size(), 1u);
  EXPECT_THAT(opened.notices[0], testing::StartsWith("图片处理记录 cleaned.json 已损坏，已改名为 cleaned.damaged-"));
  EXPECT_EQ(opened.copies_removed, 1) << "no index names the copy any more";
  EXPECT_FALSE(fs::exists(store.index_path));
  EXPECT_EQ(store.find(original), std::nullopt);
  // After that start the store works as new, with no notice.
  EXPECT_TRUE(store.remember(original, choice(true, true), made).notice.empty());
}

}  // namespace
}  // namespace pdf_stamp
