#pragma once
// Placements that follow text: a complete stamp or a signature that goes
// where a reader sees a given text ("乙方（盖章）") instead of on fixed pages.
// resolve_text_anchors turns them into ordinary per-page placements before a
// job runs, so the pipeline and the preview handle them like any other.
//
// Coordinates: page points of the visible box as the reader sees it (the
// CropBox clipped to the MediaBox, upright after the display rotation),
// origin at its lower-left corner, y upward — the engine's placement space.
// Text is matched as a reader sees it: white space is ignored and full-width
// letters, digits and punctuation equal their half-width forms, so text split
// across runs or lines, "（盖章）" and "(盖章)" all match.
//
// Functions keep no state and run on the caller's thread; PDFium use goes
// through PdfiumDocument's lock.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

class PdfiumDocument;

namespace anchor_occurrence {
inline const std::string FIRST = "first";
inline const std::string LAST = "last";
inline const std::string ALL = "all";
}  // namespace anchor_occurrence

// Where an anchored placement goes: the occurrences of `text` among the pages
// that remain in the output, and the offset in millimetres from the end of
// the text (the right edge of its last character, at that character's
// vertical middle) to the centre of the image, x to the right, y upward.
struct TextAnchor {
  std::string text;
  std::string occurrence = anchor_occurrence::FIRST;
  double offset_x_mm = 0.0;
  double offset_y_mm = 0.0;
  bool skip_if_missing = false;

  bool operator==(const TextAnchor&) const = default;
};

// A complete stamp or a signature with its anchor; the placement's pages and
// ratio position are replaced by what the anchor finds, its width, preset
// position (unused) and, for a signature, signer and image are kept.
struct AnchoredStamp {
  NormalStampPlacement placement;
  TextAnchor anchor;
  bool operator==(const AnchoredStamp&) const = default;
};
struct AnchoredSignature {
  SignaturePlacement placement;
  TextAnchor anchor;
  bool operator==(const AnchoredSignature&) const = default;
};

// One place where the text was found: its page (zero-based), the box around
// the whole match and the point at its end, in visible-box points.
struct TextMatch {
  int page_index = 0;
  RectPt box;
  PointPt end;
  bool operator==(const TextMatch&) const = default;
};

// The text as it is compared: white space removed, U+FF01..U+FF5E folded to
// ASCII, the ideographic space dropped.
std::u32string fold_for_matching(std::u32string_view text);

// Every occurrence of `text` on the first `page_count` pages of `document`,
// in reading order of the pages and of PDFium's text on each page.
// `visible_boxes` gives for each page its visible box and rotation (see
// PageFrame). Throws StampError for a blank anchor text.
struct PageFrame {
  double llx = 0.0;  // visible box in user space
  double lly = 0.0;
  double urx = 0.0;
  double ury = 0.0;
  int rotation = 0;  // 0, 90, 180, 270 clockwise
};
std::vector<TextMatch> find_text(const PdfiumDocument& document, const std::vector<PageFrame>& frames,
                                 std::string_view text, int page_count);

// The visible box and rotation of every page of the PDF, read with qpdf.
// Throws StampError ("PDF 已加密…", "无法读取 PDF：…").
std::vector<PageFrame> read_page_frames(const std::filesystem::path& pdf, const std::string& password);

// `options` with every anchored placement resolved on its input PDF: each
// occurrence chosen becomes a placement on that one page with its centre at
// the anchor point plus the offset (as a ratio position). Anchored stamps are
// entries of `normal_placements` and anchored signatures of
// `signature_placements`: they are added there, and when anchors were given
// but the list stays empty the single-form stamp (normal_enabled = false) or
// signature (signature_image reset) does not take their place.
// Only pages that remain in the output (the job's effective page count) are
// searched. A text found nowhere fails with "文档中找不到定位文字：“{text}”。"
// unless its anchor says skip_if_missing. Throws StampError.
StampOptions resolve_text_anchors(const StampOptions& options, const std::vector<AnchoredStamp>& stamps,
                                  const std::vector<AnchoredSignature>& signatures);

}  // namespace pdf_stamp
