#pragma once
// Process-wide start of libvips. Every operation that touches a vips
// image calls ensure_vips_started() first; the first call starts the library,
// later calls (from any thread) return at once. The library is left running
// until the process ends.

namespace pdf_stamp {

// Starts libvips once per process. Thread-safe. Throws std::runtime_error
// when the library cannot be started; a later call tries again.
void ensure_vips_started();

}  // namespace pdf_stamp
