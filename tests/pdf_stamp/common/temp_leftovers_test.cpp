// What a killed run left: told by the owner in the name, removed only when
// that owner is a process of this computer that has ended.

#include "pdf_stamp/common/temp_leftovers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/common/temp_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using pdf_stamp::TempOwner;

// The id of a process that has ended (reaped, so nothing runs under it).
long long ended_pid() {
  // The child exits at once; waitpid then reaps it, so its id no longer names a running process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Without the reap the child would stay behind as a zombie, and its id could still count as
  // existing.
  waitpid(child, &status, 0);
  return child;
}

// This computer's six digits, as the names of this process carry them.
std::string machine() { return pdf_stamp::temp_owner_tag().substr(0, 6); }

// A file name and what temp_owner_of should read from it; nullopt means the name carries no owner.
struct OwnerCase {
  const char* name;
  std::string file_name;
  std::optional<TempOwner> owner;
};

class TempOwnerOf : public testing::TestWithParam<OwnerCase> {};

TEST_P(TempOwnerOf, ReadsTheOwnerOrNothing) {
  // The prefix is passed in; the Ours case reads the name as the prefix, six hex digits, a dash, a
  // decimal pid, a dash and a non-empty random part.
  EXPECT_EQ(pdf_stamp::temp_owner_of(GetParam().file_name, ".orvane-"), GetParam().owner);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TempOwnerOf,
    testing::Values(OwnerCase{"Ours", ".orvane-0a1b2c-4242-abcdefgh.pdf", TempOwner{"0a1b2c", 4242}},
                    // Names of earlier versions, without an owner: never taken for one.
                    OwnerCase{"OlderName", ".orvane-abcdefghijkl.pdf", std::nullopt},
                    OwnerCase{"NoRandomPart", ".orvane-0a1b2c-4242", std::nullopt},
                    OwnerCase{"NotHexadecimal", ".orvane-0a1b2z-4242-x.pdf", std::nullopt},
                    OwnerCase{"NoPid", ".orvane-0a1b2c--x.pdf", std::nullopt},
                    OwnerCase{"OtherPrefix", "orvane-0a1b2c-4242-x.pdf", std::nullopt}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

TEST(TempOwnerTag, NamesOfThisProcessCarryIt) {
  const ot::TempDir dir;
  const pdf_stamp::TempFile file(dir.path(), ".pdf");
  // The temporary file's name includes temp_owner_tag, so reading the name back gives this
  // process's pid.
  const std::optional<TempOwner> owner = pdf_stamp::temp_owner_of(file.path().filename().string(), ".orvane-");
  ASSERT_TRUE(owner) << file.path();
  EXPECT_EQ(owner->pid, getpid());
  // The running process must never be taken for an ended one, even though its tag matches.
  EXPECT_FALSE(pdf_stamp::is_left_over(*owner)) << "never this process's own";
}

TEST(TempLeftovers, OnlyFilesOfEndedProcessesOfThisComputerGo) {
  const ot::TempDir dir;
  // dead has ended and been reaped; getppid names a process that is alive while this test runs.
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(getppid());
  const std::vector<std::string> names = {
      ".orvane-" + machine() + "-" + dead + "-abcdefgh.pdf",     // a killed run's: goes
      ".orvane-" + machine() + "-" + alive + "-abcdefgh.pdf",    // a running process's
      ".orvane-" + machine() + "-" + std::to_string(getpid()) + "-abcdefgh.pdf",  // our own
      ".orvane-" + std::string(machine() == "000000" ? "111111" : "000000") + "-" + dead +
          "-abcdefgh.pdf",  // another computer's (a shared folder)
      ".orvane-abcdefghijkl.pdf",                                 // no owner in the name
      "合同_盖章.pdf"};
  for (const std::string& name : names) ot::write_file(dir / name, "x");
  // A directory named like a dead owner's file; remove_leftover_temp_files removes files only.
  fs::create_directory(dir / (".orvane-" + machine() + "-" + dead + "-folder"));

  // Only the first name has this computer's tag and an ended owner, so exactly one entry goes.
  EXPECT_EQ(pdf_stamp::remove_leftover_temp_files(dir.path()), 1u);
  // Every name after the first must remain.
  std::vector<std::string> expected(names.begin() + 1, names.end());
  expected.push_back(".orvane-" + machine() + "-" + dead + "-folder");  // not a file of ours
  // list_folder's result is compared against a sorted list, so expected is sorted to match.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ot::list_folder(dir.path()), expected);
  // A folder that does not exist gives a count of zero rather than an error.
  EXPECT_EQ(pdf_stamp::remove_leftover_temp_files(dir / "missing"), 0u);
}

TEST(TempLeftovers, FoldersOfEndedProcessesGoWithTheirContent) {
  const ot::TempDir base;
  // remove_leftover_temp_folders searches the TMPDIR location, so TMPDIR is redirected here and
  // restored right after the sweep.
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", base.path().c_str(), 1);
  const std::string dead = std::to_string(ended_pid());
  const std::string left = "orvane-batch-" + machine() + "-" + dead + "-abcdefghij";
  fs::create_directories(base / left / "images");
  ot::write_file(base / left / "images" / "image-1.png", "x");
  fs::create_directory(base / ("orvane-job-" + machine() + "-" + dead + "-abcdefghij"));
  // This folder's prefix is not in the list passed below, so it is kept even though its owner has
  // ended.
  fs::create_directory(base / ("orvane-preview-" + machine() + "-" + dead + "-abcdefghij"));  // not asked for
  fs::create_directory(base / ("orvane-batch-" + machine() + "-" + std::to_string(getppid()) + "-abcdefghij"));
  std::optional<pdf_stamp::TemporaryFolder> own;
  // This process's own live folder has a listed prefix and must survive the sweep.
  own.emplace("orvane-batch-");

  // Two folders go: the batch folder with its nested image and the job folder. The preview folder,
  // the parent's folder and our own folder remain.
  const std::size_t removed = pdf_stamp::remove_leftover_temp_folders({"orvane-batch-", "orvane-job-"});
  const std::vector<std::string> kept = ot::list_folder(base.path());
  if (saved)
    setenv("TMPDIR", saved->c_str(), 1);
  else
    unsetenv("TMPDIR");

  EXPECT_EQ(removed, 2u);
  std::vector<std::string> expected = {
      "orvane-preview-" + machine() + "-" + dead + "-abcdefghij",
      "orvane-batch-" + machine() + "-" + std::to_string(getppid()) + "-abcdefghij",
      own->path().filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

}  // namespace
