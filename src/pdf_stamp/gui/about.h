#pragma once
// What the program is: its name and version, and the libraries it ships with
// under their licences. Shown by "--version" and by the "关于" box. Plain
// data, no widgets; the version comes from the build (orvane/version.h).

#include <string>
#include <vector>

namespace pdf_stamp::gui {

struct ShippedLibrary {
  std::string name;     // "Qt", "PDFium", "qpdf", "libvips", "OpenSSL", "nlohmann-json"
  std::string version;  // as the running library reports it where it can
  std::string licence;  // SPDX identifier
  bool operator==(const ShippedLibrary&) const = default;
};

// "Orvane·PDF 本地盖章助手 <version>".
std::string program_title();

// The six libraries, in the order above. Qt, qpdf, libvips and OpenSSL
// report the version actually loaded; PDFium is the copy built into Qt PDF,
// so it carries Qt's version; nlohmann-json is a header library, its version
// the one compiled in. Needs no QCoreApplication.
std::vector<ShippedLibrary> shipped_libraries();

// The text of "--version": program_title() on the first line, then one line
// per library, "  <name> <version>（许可证：<licence>）", each line ending in
// a newline.
std::string version_report();

}  // namespace pdf_stamp::gui
