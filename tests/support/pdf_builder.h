#pragma once
// Builds small PDFs in code with qpdf: pages of chosen sizes, boxes, rotations
// and content, outlines, links, named destinations, a form, encryption.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

inline constexpr double A4_WIDTH_PT = 595.276;
inline constexpr double A4_HEIGHT_PT = 841.89;

struct PageSpec {
  // MediaBox [x0 y0 x0+width y0+height].
  double x0 = 0.0;
  double y0 = 0.0;
  double width = A4_WIDTH_PT;
  double height = A4_HEIGHT_PT;
  std::optional<std::array<double, 4>> crop_box;  // [llx lly urx ury]
  std::optional<long long> rotate;                // /Rotate on the page itself
  bool rotate_indirect = false;                   // store /Rotate as an indirect object
  // Raw content-stream operators. Resources always offer /F1 (Helvetica).
  std::string content;
  // When set, a /Square annotation whose normal appearance draws this content
  // (in the annotation's own space, origin at the rect's lower-left) within
  // `annotation_rect` [llx lly urx ury].
  std::optional<std::string> annotation_appearance;
  std::array<double, 4> annotation_rect{100, 300, 300, 500};
};

struct PdfSpec {
  std::vector<PageSpec> pages;
  std::optional<long long> inherited_rotate;  // /Rotate on the page tree root
  bool outlines = false;       // one outline entry per page, pointing at it
  bool named_dests = false;    // a named destination "p<N>" per page
  bool link_to_last = false;   // a link annotation on page 1 to the last page
  bool form = false;           // an AcroForm text field on page 1
  // When set, two filled text fields ("name" and "amount") on this page
  // (0-based), in the body area, whose appearances show their values in black.
  std::optional<std::size_t> filled_fields_page;
  std::string user_password;   // AES-256 encryption when either password is set
  std::string owner_password;
  // The older standard security handlers; passwords are then used as bytes
  // (PDFDocEncoding for anything beyond ASCII, as the format keeps them).
  enum class Encryption { aes256_r6, rc4_r3, aes128_r4 };
  Encryption encryption = Encryption::aes256_r6;
  std::string title;           // /Info /Title when not empty
};

void write_pdf(const PdfSpec& spec, const std::filesystem::path& path);

// Content helpers (operators in page points).
std::string fill_rect(double x, double y, double w, double h, double r = 0, double g = 0,
                      double b = 0);
std::string text_line(double x, double y, double size, const std::string& ascii_text);

// A page of body text: `lines` lines of Helvetica inside the body area.
std::string body_text(int lines = 40, double page_width = A4_WIDTH_PT,
                      double page_height = A4_HEIGHT_PT);

// `pages` A4 pages, each with body text and a page number in the footer.
PdfSpec text_document(int pages);

// Damaged page trees, written as raw PDF so that no library repairs them.
// A tree with `pages` pages in a branch whose /Kids also hold the root: the
// tree loops back on itself (every /Count is what a loop-free reading gives).
void write_looping_page_tree(const std::filesystem::path& path, int pages = 2);
// One page at the end of a chain of `depth` /Pages nodes below the root, each
// with /Count 1 (depth 0: the page is the root's kid).
void write_nested_page_tree(const std::filesystem::path& path, int depth);

// One A4 page with a blue square (100, 100, 300 x 300 pt), in a file whose
// trailer has no /Size: readers rebuild its cross-reference table.
void write_pdf_without_trailer_size(const std::filesystem::path& path);

// `pages` blank A4 pages of which page `bad_index` (0-based) opens but can be
// neither measured nor drawn by the renderer.
void write_pdf_with_unreadable_page(const std::filesystem::path& path, int pages, int bad_index);

}  // namespace orvane::testing
