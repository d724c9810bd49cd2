#pragma once
// Gives memory the allocator keeps after large frees back to the system.
// glibc's malloc holds on to freed pages of its arenas (a closed 2000-page
// document leaves hundreds of megabytes resident); elsewhere this does nothing.
// Safe on any thread; costs a few milliseconds.

namespace pdf_stamp {

void release_free_memory() noexcept;

}  // namespace pdf_stamp
