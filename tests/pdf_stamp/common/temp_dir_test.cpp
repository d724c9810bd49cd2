// The owned temporary folder: where it is made, and that it goes on every
// path out of its owner, including an exception.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "pdf_stamp/common/temp_dir.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh folder for each test, so every TemporaryFolder is made there, and
// restores the earlier value, or its absence, afterwards.
class TemporaryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because the pointer getenv returns may not stay valid once
    // setenv changes the variable.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", base_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  orvane::testing::TempDir base_;
  std::optional<std::string> old_;
};

TEST_F(TemporaryFolderTest, MadeInTheTemporaryLocationAndRemovedWithItsContent) {
  fs::path made;
  {
    pdf_stamp::TemporaryFolder folder("orvane-preview-");
    made = folder.path();
    // The folder's path comes back with its parent resolved, so the expected parent is the
    // canonical form of base_.
    EXPECT_EQ(made.parent_path(), fs::canonical(base_.path()));
    EXPECT_TRUE(made.filename().string().starts_with("orvane-preview-"));
    EXPECT_TRUE(fs::is_directory(made));
    fs::create_directories(made / "sub");
    std::ofstream(made / "sub" / "preview.pdf") << "x";
    // A second folder with the same prefix gets a different name, so a shared prefix never causes
    // a collision.
    pdf_stamp::TemporaryFolder other("orvane-preview-");
    EXPECT_NE(other.path(), made);
  }
  // Removal takes the nested sub folder and its file along with the folder.
  EXPECT_FALSE(fs::exists(made));
  // Also shows that `other` went when its scope ended, leaving base_ empty.
  EXPECT_TRUE(orvane::testing::list_folder(base_.path()).empty());
}

TEST_F(TemporaryFolderTest, RemoveNowThenNothingMore) {
  pdf_stamp::TemporaryFolder folder("x-");
  EXPECT_TRUE(folder.remove());
  EXPECT_TRUE(folder.removed());
  EXPECT_FALSE(fs::exists(folder.path()));
  fs::create_directory(folder.path());  // someone else's folder by now
  // A second remove reports success but does nothing, so the folder made afterwards at the same
  // path stays.
  EXPECT_TRUE(folder.remove());
  EXPECT_TRUE(fs::exists(folder.path()));
}

TEST_F(TemporaryFolderTest, RemovedWhenAnExceptionLeavesItsOwner) {
  fs::path made;
  EXPECT_THROW(
      {
        pdf_stamp::TemporaryFolder folder("orvane-preview-");
        made = folder.path();
        throw std::runtime_error("failure");
      },
      std::runtime_error);
  // Shows the constructor ran before the throw, so the absence checked next is the destructor's
  // work during unwinding.
  EXPECT_FALSE(made.empty());
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(TemporaryFolderTest, UnusableTemporaryLocationThrows) {
  // A TMPDIR that does not exist makes construction throw rather than fall back to another
  // location.
  setenv("TMPDIR", (base_.path() / "missing").c_str(), 1);
  EXPECT_THROW(pdf_stamp::TemporaryFolder("x-"), fs::filesystem_error);
}

// The standard library's own error names no folder; ours names the one the
// user has to look at.
TEST_F(TemporaryFolderTest, UnusableTemporaryLocationIsNamedInTheError) {
  const fs::path missing = base_.path() / "missing";
  setenv("TMPDIR", missing.c_str(), 1);
  try {
    pdf_stamp::TemporaryFolder folder("x-");
    ADD_FAILURE() << "made " << folder.path();
  } catch (const fs::filesystem_error& error) {
    // path1 is the missing TMPDIR folder itself, and the not-found condition is kept in the code.
    EXPECT_EQ(error.path1(), missing);
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
