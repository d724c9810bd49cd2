#include "pdf_stamp/common/vips_runtime.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include <vips/vips8>

namespace pdf_stamp {

namespace {

// call_once runs the start again on the next call when it exits by throwing,
// so a failed start is retried rather than remembered.
std::once_flag vips_once;

}  // namespace

void ensure_vips_started() {
  std::call_once(vips_once, [] {
    if (VIPS_INIT("orvane") != 0) {
      std::string message = vips_error_buffer();
      vips_error_clear();
      throw std::runtime_error("libvips could not start: " + message);
    }
  });
}

}  // namespace pdf_stamp
