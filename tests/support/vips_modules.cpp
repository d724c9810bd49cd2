/*
 * Loads libvips' ImageMagick module from the build's module folder, whose name carries the running
 * library's major and minor version. This happens once per process, and then its two loaders, for
 * files and for buffers, are blocked.
 */
#include "support/vips_modules.h"

#include <gmodule.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include <vips/vips.h>

#include "pdf_stamp/common/vips_runtime.h"

namespace orvane::testing {

void load_imagemagick_module() {
  static std::once_flag once;
  // If the lambda throws, the flag stays unset, so a later call tries again.
  std::call_once(once, [] {
    pdf_stamp::ensure_vips_started();
    const std::string path = std::string(ORVANE_VIPS_LIBDIR) + "/vips-modules-" +
                             std::to_string(vips_version(0)) + "." +
                             std::to_string(vips_version(1)) + "/vips-magick." G_MODULE_SUFFIX;
    // Opening the module registers its operations.
    GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
    if (module == nullptr) {
      throw std::runtime_error("cannot open " + path + ": " + g_module_error());
    }
    // Made resident so the module is never unloaded while its registered classes are in use.
    g_module_make_resident(module);
    // Classes registered after the start are not covered by its block.
    for (const char* loader : {"VipsForeignLoadMagickFile", "VipsForeignLoadMagickBuffer"}) {
      vips_operation_block_set(loader, TRUE);
    }
  });
}

}  // namespace orvane::testing
