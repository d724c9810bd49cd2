#include "pdf_stamp/core/text_anchors.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_overlay.h"
#include "pdf_stamp/core/pdfium_document.h"

namespace pdf_stamp {

namespace {

// Appends the folded form of `c` (see fold_for_matching); `source` is the
// PDFium index it came from, kept for every character appended.
void append_folded(char32_t c, int source, std::u32string& folded, std::vector<int>* source_index) {
  const std::size_t before = folded.size();
  text::append_compatibility_decomposition(c, folded);
  // The decomposition of white space is white space ("\u3000" → " "); any
  // white space or NUL it holds is dropped.
  std::size_t kept = before;
  for (std::size_t i = before; i < folded.size(); ++i) {
    const char32_t part = folded[i];
    if (text::is_unicode_space(part) || part == U'\0') continue;
    folded[kept++] = part;
  }
  folded.resize(kept);
  if (source_index) source_index->resize(kept, source);
}

DocumentText::Page fold_page(const std::u16string& page) {
  DocumentText::Page folded;
  folded.folded.reserve(page.size());
  folded.source_index.reserve(page.size());
  for (std::size_t i = 0; i < page.size(); ++i) {
    char32_t c = page[i];
    // A surrogate pair is one character in two code units (two indexes).
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < page.size() && page[i + 1] >= 0xDC00 && page[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (page[i + 1] - 0xDC00);
    }
    append_folded(c, static_cast<int>(i), folded.folded, &folded.source_index);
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

bool is_occurrence(const std::string& occurrence) {
  return occurrence == anchor_occurrence::FIRST || occurrence == anchor_occurrence::LAST ||
         occurrence == anchor_occurrence::ALL;
}

// Where the needle starts on a folded page: each search begins after the
// end of the occurrence before. `monitor` is polled every few thousand
// occurrences, so a page of nothing but the text still stops when asked.
std::vector<std::size_t> occurrences_on(const std::u32string& page, const std::u32string& needle,
                                        const JobMonitor& monitor) {
  constexpr std::size_t POLL_EVERY = 4096;
  std::vector<std::size_t> starts;
  for (std::size_t at = page.find(needle); at != std::u32string::npos; at = page.find(needle, at + needle.size())) {
    starts.push_back(at);
    if (starts.size() % POLL_EVERY == 0) monitor.check();
  }
  return starts;
}

// The box and end of the occurrence at `at` of the folded page, or nothing
// when PDFium gives its characters no box. Up to three PDFium calls, each
// of which loads the page again.
std::optional<TextMatch> measure(const PdfiumDocument& document, const PageFrame& frame, int page,
                                 const DocumentText::Page& folded, std::size_t at, std::size_t length) {
  const int first = folded.source_index[at];
  const int last = folded.source_index[at + length - 1];
  // Each box is a page load in PDFium: one without a box ends the measuring.
  const auto whole = document.text_box(page, first, last - first + 1);
  if (!whole) return std::nullopt;
  const auto end_char = document.text_box(page, last, 1);
  if (!end_char) return std::nullopt;
  const double displayed_height = document.page_height_pt(page);
  const RectPt end_box = to_visible(frame, displayed_height, *end_char);
  // The reading direction as the page is displayed: from the character
  // before the last to the last one, snapped to the nearer axis; left to
  // right for a one-character text.
  double dx = 1.0;
  double dy = 0.0;
  if (length >= 2) {
    const int before = folded.source_index[at + length - 2];
    if (const auto before_char = document.text_box(page, before, 1)) {
      const RectPt before_box = to_visible(frame, displayed_height, *before_char);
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
  match.box = to_visible(frame, displayed_height, *whole);
  // The reader's end of the text: the far edge of the last character in
  // the reading direction, at its middle.
  match.end = {end_box.x + end_box.width / 2 * (1.0 + dx), end_box.y + end_box.height / 2 * (1.0 + dy)};
  return match;
}

// The ratio position of the image centre for one match.
struct Spot {
  int page_index = 0;
  double x_ratio = 0.0;
  double y_ratio = 0.0;
};

std::vector<Spot> spots_for(const TextAnchor& anchor, const std::vector<TextMatch>& matches,
                            const PdfiumDocument& document) {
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
  for (char32_t c : text) append_folded(c, 0, folded, nullptr);
  return folded;
}

void DocumentText::use_for(const std::filesystem::path& pdf) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(pdf, error);
  const std::filesystem::file_time_type modified = error ? std::filesystem::file_time_type{}
                                                         : std::filesystem::last_write_time(pdf, error);
  if (!error && pdf == file_ && size == size_ && modified == modified_) return;
  file_ = pdf;
  size_ = error ? 0 : size;
  modified_ = error ? std::filesystem::file_time_type{} : modified;
  pages_.clear();
}

const DocumentText::Page& DocumentText::page(const PdfiumDocument& document, int index) {
  if (index < 0 || index >= document.page_count()) throw std::out_of_range("页码超出范围");
  if (pages_.size() != static_cast<std::size_t>(document.page_count())) {
    pages_.clear();  // another document than the one these pages came from
    pages_.resize(static_cast<std::size_t>(document.page_count()));
  }
  std::optional<Page>& slot = pages_[static_cast<std::size_t>(index)];
  if (!slot) slot = fold_page(document.page_text(index));
  return *slot;
}

int DocumentText::pages_read() const {
  return static_cast<int>(std::count_if(pages_.begin(), pages_.end(), [](const auto& page) { return page.has_value(); }));
}

std::vector<TextMatch> find_text(const PdfiumDocument& document, const std::vector<PageFrame>& frames,
                                 std::string_view text, int page_count, const std::string& occurrence,
                                 const JobMonitor& monitor, DocumentText* pages) {
  const std::u32string needle = fold_for_matching(text::decode_utf8(text));
  if (needle.empty()) throw StampError("定位文字不能为空。");
  if (!is_occurrence(occurrence)) throw StampError("不支持的定位文字出现位置：" + occurrence);
  DocumentText own_pages;
  DocumentText& cache = pages ? *pages : own_pages;
  const int page_total = std::min({page_count, document.page_count(), static_cast<int>(frames.size())});
  const bool last_only = occurrence == anchor_occurrence::LAST;
  const bool first_only = occurrence == anchor_occurrence::FIRST;

  std::vector<TextMatch> matches;
  for (int step = 0; step < page_total; ++step) {
    monitor.check();
    // The last occurrence is looked for from the last page backwards.
    const int page = last_only ? page_total - 1 - step : step;
    const DocumentText::Page& folded = cache.page(document, page);
    std::vector<std::size_t> starts = occurrences_on(folded.folded, needle, monitor);
    if (last_only) std::reverse(starts.begin(), starts.end());
    for (const std::size_t at : starts) {
      monitor.check();
      std::optional<TextMatch> match = measure(document, frames[page], page, folded, at, needle.size());
      if (!match) continue;
      matches.push_back(*match);
      if (first_only || last_only) return matches;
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
                                  const std::vector<AnchoredSignature>& signatures, const StampControl& control,
                                  DocumentText* text) {
  if (stamps.empty() && signatures.empty()) return options;
  const JobMonitor monitor(control);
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
  // Every anchor searches the same pages: each is read from PDFium once.
  DocumentText own_text;
  DocumentText& pages = text ? *text : own_text;
  pages.use_for(options.input_pdf);
  const auto matches_of = [&](const TextAnchor& anchor) {
    return find_text(*document, frames, anchor.text, effective, anchor.occurrence, monitor, &pages);
  };

  StampOptions resolved = options;
  std::vector<NormalStampPlacement> added_stamps;
  for (const AnchoredStamp& stamp : stamps) {
    for (const Spot& spot : spots_for(stamp.anchor, matches_of(stamp.anchor), *document)) {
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
    for (const Spot& spot : spots_for(signature.anchor, matches_of(signature.anchor), *document)) {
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
