#include "pdf_stamp/core/text_anchors.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <optional>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_overlay.h"
#include "pdf_stamp/core/pdfium_document.h"

namespace pdf_stamp {

namespace {

// One folded character and the PDFium character index it came from.
struct FoldedText {
  std::u32string text;
  std::vector<int> source_index;
};

std::optional<char32_t> fold_char(char32_t c) {
  if (text::is_unicode_space(c) || c == U'\0') return std::nullopt;
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
  return c;
}

FoldedText fold_page(const std::u16string& page) {
  FoldedText folded;
  for (std::size_t i = 0; i < page.size(); ++i) {
    char32_t c = page[i];
    // A surrogate pair is one character in two code units (two indexes).
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < page.size() && page[i + 1] >= 0xDC00 && page[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (page[i + 1] - 0xDC00);
    }
    if (const auto kept = fold_char(c)) {
      folded.text.push_back(*kept);
      folded.source_index.push_back(static_cast<int>(i));
    }
    if (c >= 0x10000) ++i;
  }
  return folded;
}

// A point of Qt PDF's text space (user-space x, displayed height − user y)
// in visible-box coordinates, y upward.
PointPt to_visible(const PageFrame& frame, double displayed_height, double qt_x, double qt_y) {
  const double user_x = qt_x;
  const double user_y = displayed_height - qt_y;
  const double px = user_x - frame.llx;
  const double py = user_y - frame.lly;
  const double width = frame.urx - frame.llx;
  const double height = frame.ury - frame.lly;
  switch (frame.rotation) {
    case 90:
      return {py, width - px};
    case 180:
      return {width - px, height - py};
    case 270:
      return {height - py, px};
    default:
      return {px, py};
  }
}

RectPt to_visible(const PageFrame& frame, double displayed_height, const PdfiumDocument::TextBox& box) {
  const PointPt a = to_visible(frame, displayed_height, box.x, box.y);
  const PointPt b = to_visible(frame, displayed_height, box.x + box.width, box.y + box.height);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
}

std::string trimmed_text(const std::string& text) { return text::trim(std::string_view(text)); }

std::vector<TextMatch> chosen(const std::vector<TextMatch>& matches, const std::string& occurrence) {
  if (matches.empty()) return {};
  if (occurrence == anchor_occurrence::FIRST) return {matches.front()};
  if (occurrence == anchor_occurrence::LAST) return {matches.back()};
  if (occurrence == anchor_occurrence::ALL) return matches;
  throw StampError("不支持的定位文字出现位置：" + occurrence);
}

// The ratio position of the image centre for one match.
struct Spot {
  int page_index = 0;
  double x_ratio = 0.0;
  double y_ratio = 0.0;
};

std::vector<Spot> spots_for(const TextAnchor& anchor, const std::vector<TextMatch>& all_matches,
                            const PdfiumDocument& document) {
  const std::vector<TextMatch> matches = chosen(all_matches, anchor.occurrence);
  if (matches.empty() && !anchor.skip_if_missing)
    throw StampError("文档中找不到定位文字：“" + trimmed_text(anchor.text) + "”。");
  std::vector<Spot> spots;
  for (const TextMatch& match : matches) {
    const double width = document.page_width_pt(match.page_index);
    const double height = document.page_height_pt(match.page_index);
    const double x = match.end.x + anchor.offset_x_mm * MM_TO_PT;
    const double y = match.end.y + anchor.offset_y_mm * MM_TO_PT;
    spots.push_back({match.page_index, std::clamp(x / width, 0.0, 1.0), std::clamp(y / height, 0.0, 1.0)});
  }
  return spots;
}

}  // namespace

std::u32string fold_for_matching(std::u32string_view text) {
  std::u32string folded;
  for (char32_t c : text)
    if (const auto kept = fold_char(c)) folded.push_back(*kept);
  return folded;
}

std::vector<TextMatch> find_text(const PdfiumDocument& document, const std::vector<PageFrame>& frames,
                                 std::string_view text, int page_count) {
  const std::u32string needle = fold_for_matching(text::decode_utf8(text));
  if (needle.empty()) throw StampError("定位文字不能为空。");
  std::vector<TextMatch> matches;
  const int pages = std::min({page_count, document.page_count(), static_cast<int>(frames.size())});
  for (int page = 0; page < pages; ++page) {
    const FoldedText folded = fold_page(document.page_text(page));
    const double displayed_height = document.page_height_pt(page);
    for (std::size_t at = folded.text.find(needle); at != std::u32string::npos;
         at = folded.text.find(needle, at + needle.size())) {
      const int first = folded.source_index[at];
      const int last = folded.source_index[at + needle.size() - 1];
      const auto whole = document.text_box(page, first, last - first + 1);
      const auto end_char = document.text_box(page, last, 1);
      if (!whole || !end_char) continue;
      const RectPt end_box = to_visible(frames[page], displayed_height, *end_char);
      // The reading direction as the page is displayed: from the character
      // before the last to the last one, snapped to the nearer axis; left to
      // right for a one-character text.
      double dx = 1.0;
      double dy = 0.0;
      if (needle.size() >= 2) {
        const int before = folded.source_index[at + needle.size() - 2];
        if (const auto before_char = document.text_box(page, before, 1)) {
          const RectPt before_box = to_visible(frames[page], displayed_height, *before_char);
          const double vx = (end_box.x + end_box.width / 2) - (before_box.x + before_box.width / 2);
          const double vy = (end_box.y + end_box.height / 2) - (before_box.y + before_box.height / 2);
          if (std::fabs(vx) >= std::fabs(vy) && vx != 0.0) {
            dx = vx > 0 ? 1.0 : -1.0;
          } else if (vy != 0.0) {
            dx = 0.0;
            dy = vy > 0 ? 1.0 : -1.0;
          }
        }
      }
      TextMatch match;
      match.page_index = page;
      match.box = to_visible(frames[page], displayed_height, *whole);
      // The reader's end of the text: the far edge of the last character in
      // the reading direction, at its middle.
      match.end = {end_box.x + end_box.width / 2 * (1.0 + dx), end_box.y + end_box.height / 2 * (1.0 + dy)};
      matches.push_back(match);
    }
  }
  return matches;
}

std::vector<PageFrame> read_page_frames(const std::filesystem::path& pdf, const std::string& password) {
  std::unique_ptr<QPDF> document = _open_input_pdf(pdf, password);
  std::vector<PageFrame> frames;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*document).getAllPages()) {
    const PageBox box = page_visible_box(page);
    frames.push_back({box.llx, box.lly, box.urx, box.ury, page_rotation(page)});
  }
  return frames;
}

StampOptions resolve_text_anchors(const StampOptions& options, const std::vector<AnchoredStamp>& stamps,
                                  const std::vector<AnchoredSignature>& signatures) {
  if (stamps.empty() && signatures.empty()) return options;
  for (const AnchoredStamp& stamp : stamps)
    if (fold_for_matching(text::decode_utf8(stamp.anchor.text)).empty()) throw StampError("定位文字不能为空。");
  for (const AnchoredSignature& signature : signatures)
    if (fold_for_matching(text::decode_utf8(signature.anchor.text)).empty()) throw StampError("定位文字不能为空。");

  const std::vector<PageFrame> frames = read_page_frames(options.input_pdf, options.password);
  std::unique_ptr<PdfiumDocument> document;
  try {
    document = std::make_unique<PdfiumDocument>(options.input_pdf, options.password);
  } catch (const std::runtime_error& error) {
    throw StampError(std::string("无法读取 PDF：") + error.what());
  }
  const int effective = _resolve_effective_page_count(options, document->page_count());

  StampOptions resolved = options;
  std::vector<NormalStampPlacement> added_stamps;
  for (const AnchoredStamp& stamp : stamps) {
    for (const Spot& spot : spots_for(stamp.anchor, find_text(*document, frames, stamp.anchor.text, effective),
                                      *document)) {
      NormalStampPlacement placement = stamp.placement;
      placement.page_range = std::to_string(spot.page_index + 1);
      placement.custom_x_ratio = spot.x_ratio;
      placement.custom_y_ratio = spot.y_ratio;
      added_stamps.push_back(std::move(placement));
    }
  }
  if (!stamps.empty()) {
    resolved.normal_placements.insert(resolved.normal_placements.end(), added_stamps.begin(), added_stamps.end());
    // Anchored stamps are entries of the list: with none found and no other
    // entry, the single-form stamp must not take their place.
    if (resolved.normal_placements.empty()) resolved.normal_enabled = false;
  }

  std::vector<SignaturePlacement> added_signatures;
  for (const AnchoredSignature& signature : signatures) {
    for (const Spot& spot : spots_for(signature.anchor,
                                      find_text(*document, frames, signature.anchor.text, effective), *document)) {
      SignaturePlacement placement = signature.placement;
      placement.page_range = std::to_string(spot.page_index + 1);
      placement.custom_x_ratio = spot.x_ratio;
      placement.custom_y_ratio = spot.y_ratio;
      added_signatures.push_back(std::move(placement));
    }
  }
  if (!signatures.empty()) {
    resolved.signature_placements.insert(resolved.signature_placements.end(), added_signatures.begin(),
                                         added_signatures.end());
    if (resolved.signature_placements.empty()) resolved.signature_image.reset();
  }
  return resolved;
}

}  // namespace pdf_stamp
