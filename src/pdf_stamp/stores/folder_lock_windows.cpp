// The Windows locks: LockFileEx on "library.lock" inside the folder, and on
// "in-use.lock" for FolderInUse.

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "pdf_stamp/stores/folder_lock.h"

namespace pdf_stamp::store_files {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / L"library.lock";
  // Everyone may open, write and even delete the file while it is held: the
  // lock is on its bytes, not on the name.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open lock file", file, GetLastError());
  OVERLAPPED whole_file{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    fail("cannot lock file", file, error);
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

FolderLock::~FolderLock() {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED whole_file{};
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
  CloseHandle(handle);
}

FolderInUse::FolderInUse(const std::filesystem::path& folder) : file_(folder / L"in-use.lock") {
  HANDLE handle = CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("cannot open lock file", file_, GetLastError());
  OVERLAPPED whole_file{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file)) {
    alone_ = true;
  } else {
    OVERLAPPED shared{};
    if (!LockFileEx(handle, 0, 0, MAXDWORD, MAXDWORD, &shared)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      fail("cannot lock file", file_, error);
    }
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

FolderInUse::~FolderInUse() {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED whole_file{};
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
  CloseHandle(handle);
}

void FolderInUse::share() {
  if (!alone_) return;
  // Windows cannot convert a lock: take the shared one first (a process may
  // hold both), then give up the exclusive one.
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED shared{};
  if (!LockFileEx(handle, 0, 0, MAXDWORD, MAXDWORD, &shared)) fail("cannot lock file", file_, GetLastError());
  OVERLAPPED whole_file{};
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
  alone_ = false;
}

}  // namespace pdf_stamp::store_files
