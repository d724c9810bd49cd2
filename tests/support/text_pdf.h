#pragma once
// PDFs with Chinese text, written the way some office software writes them:
// a CID font that is not embedded (/SimSun, so the viewer substitutes a
// system font) and a ToUnicode map that gives each two-byte code as the
// character of the same number. Pages may be cropped and rotated; shared by
// the text-anchor tests and the anchor benchmark.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// One run of text: its baseline start in user space, glyphs `size` pt high
// and `size` pt apart. UTF-8, characters of the Basic Multilingual Plane.
struct TextRun {
  double x = 0.0;
  double y = 0.0;
  std::string text;
  double size = 12.0;
};

struct TextPage {
  std::array<double, 4> media{0, 0, 595, 842};
  std::optional<std::array<double, 4>> crop;
  int rotate = 0;
  std::vector<TextRun> runs;
};

// Writes `pages` to `path`. Throws what qpdf throws.
void write_text_pdf(const std::filesystem::path& path, const std::vector<TextPage>& pages);

}  // namespace orvane::testing
