#pragma once
// Gives memory the allocator keeps after large frees back to the system.
// Both allocators the program runs with on Linux hold on to freed pages (a
// closed 2000-page document leaves hundreds of megabytes resident): tcmalloc,
// which the program links, and glibc's malloc, which the sanitizer-free
// builds without tcmalloc use. Elsewhere this does nothing.
// Safe on any thread; costs a few milliseconds.

namespace pdf_stamp {

void release_free_memory() noexcept;

}  // namespace pdf_stamp
