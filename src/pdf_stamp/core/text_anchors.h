#pragma once
// Placements that follow text: a complete stamp or a signature that goes
// where a reader sees a given text ("乙方（盖章）") instead of on fixed pages.
// resolve_text_anchors turns them into ordinary per-page placements before a
// job runs, so the pipeline and the preview handle them like any other.
//
// Coordinates: page points of the visible box as the reader sees it (the
// CropBox clipped to the MediaBox, upright after the display rotation),
// origin at its lower-left corner, y upward — the engine's placement space.
// Text is matched as a reader sees it: white space is ignored and both sides
// are compared after Unicode compatibility folding, so full-width letters,
// digits and punctuation equal their half-width forms and the Kangxi radicals
// some office software writes ("⼄⽅") equal the ideographs ("乙方"); text split
// across runs or lines, "（盖章）" and "(盖章)" all match.
//
// Cost: each page's text is read from PDFium once per search of all anchors
// (once per document when the caller keeps a DocumentText), and only the
// occurrences an anchor uses are measured; the first and last occurrence stop
// reading pages as soon as they are found. A search checks its cancel flag
// between pages and between the occurrences it measures.
//
// Functions keep no state and run on the caller's thread; PDFium use goes
// through PdfiumDocument's lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/job_control.h"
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

// The text as it is compared: each character's compatibility decomposition
// (common/unicode_text.h: "⼄" → "乙", "（" → "("), with white space and NUL
// characters dropped.
std::u32string fold_for_matching(std::u32string_view text);

// The text of a document's pages as the search compares it, each page read
// from PDFium at most once. A plain value the caller owns: a window may keep
// one per open document so that every preview and job on that document reads
// each page once; resolve_text_anchors makes a fresh one when given none.
// It belongs to one file: use_for() forgets every page when the file is
// another one or has changed (size or modification time) since the pages
// were read. Not thread-safe; one thread at a time (copy it for another).
class DocumentText {
 public:
  // One page: the folded characters and, for each, the index of the PDFium
  // character (UTF-16 code unit) it comes from.
  struct Page {
    std::u32string folded;
    std::vector<int> source_index;
  };

  // Forgets the pages read unless they were read from `pdf` as it is now.
  void use_for(const std::filesystem::path& pdf);

  // The folded text of page `index` of `document`, which must be the file
  // named in use_for(); read on first use. Throws std::out_of_range for a bad
  // index.
  const Page& page(const PdfiumDocument& document, int index);

  // How many pages have been read from PDFium since the last reset.
  int pages_read() const;

 private:
  std::filesystem::path file_;
  std::uintmax_t size_ = 0;
  std::filesystem::file_time_type modified_{};
  std::vector<std::optional<Page>> pages_;
};

// The occurrences of `text` on the first `page_count` pages of `document`
// that `occurrence` asks for, in reading order of the pages and of PDFium's
// text on each page: every one for anchor_occurrence::ALL, else the first or
// the last one (none when the text is absent). Occurrences do not overlap:
// each is looked for after the end of the one before. An occurrence whose
// characters have no box on the page is passed over. `frames` gives for each
// page its visible box and rotation (see PageFrame). Pages are read through
// `pages` when given (see DocumentText). Throws StampError for a blank
// anchor text or an unknown occurrence, StampCancelledError when `monitor`
// sees its cancel flag.
struct PageFrame {
  double llx = 0.0;  // visible box in user space
  double lly = 0.0;
  double urx = 0.0;
  double ury = 0.0;
  int rotation = 0;  // 0, 90, 180, 270 clockwise
};
std::vector<TextMatch> find_text(const PdfiumDocument& document, const std::vector<PageFrame>& frames,
                                 std::string_view text, int page_count,
                                 const std::string& occurrence = anchor_occurrence::ALL,
                                 const JobMonitor& monitor = {}, DocumentText* pages = nullptr);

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
// unless its anchor says skip_if_missing.
// `control`'s cancel flag is checked between pages and between occurrences
// (its progress callback is not called); `text`, when given, holds the pages
// of the input read by earlier searches and keeps those read now.
// Throws StampError, StampCancelledError.
StampOptions resolve_text_anchors(const StampOptions& options, const std::vector<AnchoredStamp>& stamps,
                                  const std::vector<AnchoredSignature>& signatures,
                                  const StampControl& control = {}, DocumentText* text = nullptr);

}  // namespace pdf_stamp
