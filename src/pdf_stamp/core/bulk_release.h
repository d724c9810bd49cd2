#pragma once
// Releasing a large graph of small objects, a read PDF document, at once.

#include <memory>

namespace pdf_stamp {

// While alive, glibc's allocator keeps no per-size caches of freed small
// blocks ("fast bins"): each freed block goes straight into the free lists.
// Freed through the caches, the millions of small blocks of a read document
// are sorted into those lists in a second pass as soon as a large block is
// freed or requested, often inside the release itself; put there directly,
// the release takes about half the time. The setting is process-wide: other
// threads only allocate a little slower meanwhile. The destructor restores
// glibc's default. Does nothing with another C library, nor where another
// allocator (tcmalloc, which the Linux program links) serves the program.
class FastBinsOff {
 public:
  FastBinsOff() noexcept;
  ~FastBinsOff();
  FastBinsOff(const FastBinsOff&) = delete;
  FastBinsOff& operator=(const FastBinsOff&) = delete;
};

// Destroys what `owner` holds with the fast bins off and leaves it empty.
template <typename T>
void release_in_bulk(std::unique_ptr<T>& owner) {
  const FastBinsOff off;
  owner.reset();
}

}  // namespace pdf_stamp
