#include "pdf_stamp/common/memory_release.h"

// Any C library header defines __GLIBC__ on glibc; without one the test
// below would never see it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pdf_stamp {

void release_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pdf_stamp
