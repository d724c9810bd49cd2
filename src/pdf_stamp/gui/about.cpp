/*
 * Builds the program title and the list of shipped libraries, then joins them into the plain-text
 * version report. shipped_libraries asks the loaded libraries for their own version where they can
 * report it, and version_report walks that list in order, one line per entry, after the title.
 */
#include "pdf_stamp/gui/about.h"

#include <QtCore/QtGlobal>

#include <openssl/crypto.h>
#include <qpdf/QPDF.hh>
#include <vips/vips.h>

#include <nlohmann/json_fwd.hpp>

#include "orvane/version.h"

namespace pdf_stamp::gui {

std::string program_title() { return std::string(orvane::PRODUCT_NAME) + " " + orvane::VERSION; }

std::vector<ShippedLibrary> shipped_libraries() {
  const std::string qt = qVersion();
  // nlohmann-json is header-only, so its version comes from the compile-time macros, joined with
  // dots as major.minor.patch.
  const std::string json = std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                           std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                           std::to_string(NLOHMANN_JSON_VERSION_PATCH);
  return {
      {"Qt", qt, "LGPL-3.0-only"},
      {"PDFium", "Qt PDF " + qt + " 内置", "BSD-3-Clause"},
      {"qpdf", QPDF::QPDFVersion(), "Apache-2.0"},
      {"libvips", vips_version_string(), "LGPL-2.1-or-later"},
      // "3.0.x" without the "OpenSSL " prefix and the build date.
      {"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING), "Apache-2.0"},
      {"nlohmann-json", json, "MIT"},
  };
}

std::string version_report() {
  std::string report = program_title() + "\n";
  for (const ShippedLibrary& library : shipped_libraries())
    report += "  " + library.name + " " + library.version + "（许可证：" + library.licence + "）\n";
  return report;
}

}  // namespace pdf_stamp::gui
