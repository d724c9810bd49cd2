#include "pdf_stamp/common/memory_release.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace pdf_stamp {
namespace {

#if defined(__linux__)
// Resident memory of this process, in MiB.
long resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long total_pages = 0;
  long resident_pages = 0;
  statm >> total_pages >> resident_pages;
  return resident_pages * 4 / 1024;
}
#endif

// A closed document leaves millions of small freed blocks behind; whichever
// allocator the program runs with must hand their pages back.
TEST(MemoryReleaseTest, SmallFreedBlocksGoBackToTheSystem) {
#if !defined(__linux__)
  GTEST_SKIP() << "resident memory is read from /proc";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#else
  const long before = resident_mib();
  {
    std::vector<std::unique_ptr<char[]>> blocks;
    constexpr std::size_t COUNT = 2'000'000;  // about 200 MiB with the allocator's headers
    blocks.reserve(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) {
      blocks.emplace_back(new char[80]);
      std::memset(blocks.back().get(), 1, 80);
    }
    ASSERT_GT(resident_mib(), before + 150);
  }
  release_free_memory();
  EXPECT_LT(resident_mib(), before + 40);
#endif
}

}  // namespace
}  // namespace pdf_stamp
