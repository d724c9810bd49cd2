#include "pdf_stamp/common/memory_release.h"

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
