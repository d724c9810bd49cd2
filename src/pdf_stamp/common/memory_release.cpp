#include "pdf_stamp/common/memory_release.h"

// Any C library header defines __GLIBC__ on glibc; without one the test
// below would never see it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>

// tcmalloc's own call when the program is linked with tcmalloc, which then
// serves every allocation; null otherwise.
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));
#endif

namespace pdf_stamp {

void release_free_memory() noexcept {
#if defined(__GLIBC__)
  if (MallocExtension_ReleaseFreeMemory != nullptr) {
    MallocExtension_ReleaseFreeMemory();
    return;
  }
  malloc_trim(0);
#endif
}

}  // namespace pdf_stamp
