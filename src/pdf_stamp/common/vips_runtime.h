#pragma once
// Process-wide start of libvips. Every operation that touches a vips
// image calls ensure_vips_started() first; the first call starts the library,
// later calls (from any thread) return at once. The library is left running
// until the process ends.
//
// The start also fixes two process-wide settings:
// - Only the loaders of PNG, JPEG, WebP and TIFF may run. Every other libvips
//   loader (PDF, SVG, ImageMagick, GIF, HEIF, raw formats ...) is blocked, so
//   a file is never decoded as something the program does not accept, whatever
//   its content claims to be. Savers are not affected.
// - libvips' operation cache is off: nothing is kept between operations.
// - Messages that libvips logs (its loaders' warnings, failed tiles) never
//   reach standard error; they are kept for VipsLogWatch instead.

#include <cstdint>
#include <string>
#include <vector>

namespace pdf_stamp {

// Starts libvips once per process. Thread-safe. Throws std::runtime_error
// when the library cannot be started; a later call tries again.
void ensure_vips_started();

// Frees what libvips keeps for the calling thread (its buffers and caches).
// A thread that used libvips and is about to end calls it last; otherwise
// every such thread leaves its share behind (about a megabyte per job).
void release_vips_thread_state() noexcept;

// The messages libvips logs from the moment of construction on, from every
// thread (libvips decodes on worker threads of its own). The log is shared
// by the process, so a decode running at the same time elsewhere may add to
// it; only the most recent messages are kept.
class VipsLogWatch {
 public:
  VipsLogWatch();

  // The messages logged since construction, oldest first.
  std::vector<std::string> messages() const;

  // True when libvips reported a tile that failed to compute since
  // construction. libvips 8.14 then blacks the tile out and ends the
  // computation without an error, so a damaged file would pass for a
  // picture with a black band.
  bool tile_failed() const;

 private:
  std::uint64_t start_;
};

}  // namespace pdf_stamp
