#include "pdf_stamp/core/bulk_release.h"

// Any C library header defines __GLIBC__ on glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pdf_stamp {

namespace {

#if defined(__GLIBC__)
// glibc's default largest fast-bin block size (DEFAULT_MXFAST).
constexpr int DEFAULT_FAST_BIN_LIMIT = static_cast<int>(64 * sizeof(std::size_t) / 4);
#endif

}  // namespace

FastBinsOff::FastBinsOff() noexcept {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
#endif
}

FastBinsOff::~FastBinsOff() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, DEFAULT_FAST_BIN_LIMIT);
#endif
}

}  // namespace pdf_stamp
