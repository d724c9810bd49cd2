/*
 * Checks TempFile, an empty file created at once in a given folder with a given extension and a
 * unique name. Its destructor deletes the file unless move_to has already renamed it over a
 * target. A failed move leaves both the target and the object's ownership of the file unchanged.
 * Access chooses between the default mode, which follows the umask, and one for the owner alone.
 */
#include "pdf_stamp/common/temp_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::list_folder;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

TEST(TempFile, IsUniqueBesideItsTargetAndRemovedUnlessMovedOverIt) {
  TempDir dir;
  write_file(dir / "kept.json", "old");
  {
    // first is never moved, so it must be gone after the scope, while second's content replaces
    // kept.json.
    TempFile first(dir.path(), ".json");
    TempFile second(dir.path(), ".json");
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), dir.path());
    EXPECT_EQ(first.path().extension(), ".json");
    EXPECT_TRUE(fs::is_regular_file(first.path()));
    EXPECT_EQ(fs::file_size(first.path()), 0u);
    write_file(second.path(), "new");
    // After the move, second's destructor leaves kept.json in place.
    second.move_to(dir / "kept.json");
  }
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"kept.json"});
  EXPECT_EQ(read_file(dir / "kept.json"), "new");
}

TEST(TempFile, IsRemovedWhenTheOperationFails) {
  TempDir dir;
  try {
    TempFile file(dir.path(), ".pdf");
    write_file(file.path(), "partial");
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

TEST(TempFile, AFailedMoveLeavesTheTargetAndKeepsOwningTheFile) {
  TempDir dir;
  fs::create_directory(dir / "target");
  write_file(dir / "target" / "inside", "x");
  {
    TempFile file(dir.path(), ".pdf");
    write_file(file.path(), "content");
    // Renaming a file over a non-empty directory fails, so move_to throws and the file stays at
    // its temporary path.
    EXPECT_THROW(file.move_to(dir / "target"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(file.path()));
  }
  // The file is still owned and is removed when the scope ends; the target directory is untouched.
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(dir / "target" / "inside"), "x");
}

TEST(TempFile, CannotBeCreatedInAMissingFolder) {
  TempDir dir;
  // Construction throws instead of producing an object without a file, and nothing is left in the
  // folder.
  EXPECT_THROW(TempFile(dir / "missing", ".pdf"), fs::filesystem_error);
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

#ifndef _WIN32
TEST(TempFile, DocumentsGetTheUsersModeAndPrivateDataTheOwnersAlone) {
  TempDir dir;
  // A umask of 022 makes the expected default mode 0644 whatever the runner's own umask is; the
  // old umask is restored before any ASSERT can return early.
  const mode_t previous = ::umask(022);
  TempFile document(dir.path(), ".pdf");
  TempFile private_data(dir.path(), ".json", TempFile::Access::owner_only);
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(document.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(private_data.path().c_str(), &status), 0);
  // owner_only gives 0600 under the same umask that gave the document 0644.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}
#endif

}  // namespace
}  // namespace pdf_stamp
