// Several programs importing into the same library at once: each runs the
// index's read-modify-write under the library's lock, so no saved entry is
// lost to another program's write.

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

constexpr int PROCESSES = 4;
constexpr int IMPORTS_PER_PROCESS = 25;

std::string name_of(int process, int import) {
  return "名称" + std::to_string(process) + "-" + std::to_string(import);
}

struct LibraryKind {
  const char* name;
  // Imports `name` with `source` into the library at `root`.
  std::function<void(const fs::path& root, const std::string& name, const fs::path& source)> import;
  // The names the library at `root` lists, each with an image present.
  std::function<std::vector<std::string>(const fs::path& root)> list;
};
void PrintTo(const LibraryKind& kind, std::ostream* out) { *out << kind.name; }

const LibraryKind LIBRARIES[] = {
    {"stamp_library",
     [](const fs::path& root, const std::string& name, const fs::path& source) {
       StampLibrary(root).import_stamp(name, name.back() % 2 == 0 ? "公章" : "合同章", source);
     },
     [](const fs::path& root) {
       const StampLibrary library(root);
       std::vector<std::string> names;
       for (const std::string& company : library.list_companies())
         if (library.get(company, "公章") || library.get(company, "合同章")) names.push_back(company);
       return names;
     }},
    {"signature_library",
     [](const fs::path& root, const std::string& name, const fs::path& source) {
       SignatureLibrary(root).import_signature(name, source);
     },
     [](const fs::path& root) {
       const SignatureLibrary library(root);
       std::vector<std::string> names;
       for (const std::string& person : library.list_people())
         if (library.get(person)) names.push_back(person);
       return names;
     }},
};

class ConcurrentImports : public testing::TestWithParam<LibraryKind> {};

TEST_P(ConcurrentImports, EveryProcessKeepsEveryEntryItSaved) {
  const LibraryKind& kind = GetParam();
  const TempDir dir;
  const fs::path root = dir / "library";
  const fs::path source = dir / "image.png";
  write_file(source, "image");

  // The children wait on a pipe until all of them exist, then import at once.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < PROCESSES; ++process) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char byte = 0;
      (void)read(start[0], &byte, 1);  // returns when the parent closes its end
      int status = 0;
      try {
        for (int import = 0; import < IMPORTS_PER_PROCESS; ++import)
          kind.import(root, name_of(process, import), source);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every import reports success";
  }

  std::vector<std::string> expected;
  for (int process = 0; process < PROCESSES; ++process)
    for (int import = 0; import < IMPORTS_PER_PROCESS; ++import) expected.push_back(name_of(process, import));
  EXPECT_THAT(kind.list(root), testing::UnorderedElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Libraries, ConcurrentImports, testing::ValuesIn(LIBRARIES),
                         [](const testing::TestParamInfo<LibraryKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdf_stamp
