#pragma once
// Test helpers for the stores: environment variables set for one scope and
// restored afterwards, the message a store's error carries, and the fixture
// both image libraries share.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane::testing {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is nullopt.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The message of the `Error` that `action` throws; fails the test when it
// throws nothing.
template <class Error>
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error of the expected type";
  return {};
}

// A library in a fresh folder, with source images to import and direct
// access to its index file.
template <class Library>
class LibraryFixture : public ::testing::Test {
 protected:
  TempDir dir_;
  Library library_{dir_ / "library"};

  // A source image (content is not examined by the library).
  std::filesystem::path source(const std::string& name, const std::string& content = "image") {
    const std::filesystem::path file = dir_ / "sources" / name;
    std::filesystem::create_directories(file.parent_path());
    write_file(file, content);
    return file;
  }
  void write_index(const std::string& text) {
    std::filesystem::create_directories(library_.root);
    write_file(library_.index_path, text);
  }
  std::string index_text() const { return read_file(library_.index_path); }
};

}  // namespace orvane::testing
