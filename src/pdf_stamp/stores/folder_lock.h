#pragma once
// An exclusive lock on a library folder, so that one program's
// read-modify-write of the library's index never interleaves with another's.
// Two windows importing at once then each keep every entry they saved.
//
// The lock is advisory: it excludes only code that takes it too. It is held
// by an open handle, so the system releases it when the process ends, however
// it ends. On POSIX systems it is a flock() on the folder itself; on Windows,
// where a folder cannot be locked, it is LockFileEx on the file
// "library.lock" inside the folder, which is created once and then stays.
// Two FolderLock objects in one process exclude each other as well.
//
// Internal to the stores layer. Not thread-safe as an object: one owner.

#include <cstdint>
#include <filesystem>

namespace pdf_stamp::store_files {

class FolderLock {
 public:
  // Blocks until the lock on `folder`, which must exist, is held.
  // Throws std::filesystem::filesystem_error.
  explicit FolderLock(const std::filesystem::path& folder);
  // Releases the lock; never throws.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

// The mark of a program that uses a folder's files for as long as it runs:
// a lock on the file "in-use.lock" inside the folder, shared by every holder.
// A program that finds no other holder gets it exclusively first, may tidy
// the folder while it is alone, and then shares it like the others. Released
// by the system when the process ends, however it ends.
//
// Internal to the stores layer. Not thread-safe as an object: one owner.
class FolderInUse {
 public:
  // Takes the mark on `folder`, which must exist: exclusively when no other
  // program holds it (alone() is then true), else shared, waiting only while
  // another program tidies. Throws std::filesystem::filesystem_error.
  explicit FolderInUse(const std::filesystem::path& folder);
  // Releases the mark; never throws.
  ~FolderInUse();
  FolderInUse(const FolderInUse&) = delete;
  FolderInUse& operator=(const FolderInUse&) = delete;

  // Whether this program held the mark alone when it was taken and has not
  // shared it yet.
  bool alone() const { return alone_; }

  // Shares the mark with other programs from now on. Throws
  // std::filesystem::filesystem_error.
  void share();

 private:
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
  bool alone_ = false;
  std::filesystem::path file_;
};

}  // namespace pdf_stamp::store_files
