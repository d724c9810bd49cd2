/*
 * Works out how many pages of a PDF a job treats as its content: either a page number chosen by
 * hand, or one found by rendering pages from the last one back at a low scale until one whose body
 * holds enough dark pixels turns up. body_has_content judges one rendered raster,
 * find_effective_page_count walks the pages of an open PdfiumDocument, and open_for_detection
 * opens the file and, when given the page count qpdf found, refuses a document in which PDFium
 * finds a different number. Failures reach callers as StampError, except memory exhaustion and
 * cancellation.
 */
#include "pdf_stamp/core/blank_pages.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <memory>
#include <optional>
#include <string>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdfium_document.h"

namespace pdf_stamp {

namespace {

// Half a pixel per point keeps each render small; a 600 × 800 pt page comes out at about 300 × 400
// pixels.
constexpr double DETECTION_SCALE_PX_PER_PT = 0.5;
constexpr int PAPER_GREY = 245;  // grey values from here up count as paper
constexpr long long MIN_DARK_PIXELS = 12;
constexpr double MIN_DARK_FRACTION = 0.00015;

// Does the body of the raster hold enough dark pixels? The body leaves out 7 %
// at either side, the top 15 % (headers) and the bottom 12 % (footers).
bool body_has_content(const RgbRaster& raster) {
  const double w = raster.width;
  const double h = raster.height;
  const int left = static_cast<int>(round_half_even(w * 0.07));
  const int right = static_cast<int>(round_half_even(w * 0.93));
  const int top = static_cast<int>(round_half_even(h * 0.15));
  const int bottom = static_cast<int>(round_half_even(h * 0.88));
  const long long body_width = std::max(0, right - left);
  const long long body_height = std::max(0, bottom - top);
  // The threshold grows with the body's area but never falls below 12. For a 300 × 400 raster the
  // body runs from x 21 to 279 and y 60 to 352, so it is 258 × 292 = 75336 pixels; 75336 × 0.00015
  // ≈ 11.3 rounds to 11, and the floor of 12 applies.
  const long long minimum = std::max(
      MIN_DARK_PIXELS,
      round_half_even(static_cast<double>(body_width * body_height) * MIN_DARK_FRACTION));

  long long dark = 0;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* p = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride +
                            static_cast<std::size_t>(left) * 3;
    for (int x = left; x < right; ++x, p += 3) {
      // ITU-R 601-2 luma, rounded to the nearest whole grey value.
      const unsigned weighted = p[0] * 299u + p[1] * 587u + p[2] * 114u;
      // Adding 500 before dividing rounds to the nearest integer, so pure white (255, 255, 255)
      // gives 255500 / 1000 = 255.
      const unsigned grey = (weighted + 500u) / 1000u;
      if (grey < PAPER_GREY) {
        ++dark;
      }
    }
    // Checked after each row so a page with content stops the scan early instead of counting the
    // rest of the body.
    if (dark >= minimum) {
      return true;
    }
  }
  return dark >= minimum;
}

// Opens the document for detection; with `expected_page_count` (the pages
// qpdf found) PDFium must find as many.
std::unique_ptr<PdfiumDocument> open_for_detection(const std::filesystem::path& input_pdf,
                                                   const std::string& password,
                                                   std::optional<int> expected_page_count) {
  std::unique_ptr<PdfiumDocument> document;
  try {
    document = std::make_unique<PdfiumDocument>(input_pdf, password);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& exc) {
    throw StampError(std::string("无法判断末尾空白页：") + exc.what());
  }
  // Both libraries must agree on the page count, or the detected index could point at a different
  // page than the one qpdf writes.
  if (expected_page_count && document->page_count() != *expected_page_count) {
    throw StampError("无法判断末尾空白页：" +
                     _page_count_mismatch(document->page_count(), *expected_page_count));
  }
  return document;
}

}  // namespace

int find_effective_page_count(const PdfiumDocument& document, const std::atomic<bool>* cancel) {
  try {
    const int page_count = document.page_count();
    if (page_count < 1) {
      throw StampError("PDF 没有可处理的页面。");
    }
    // One raster, reused from page to page.
    RgbRaster raster;
    // The first page found with content, counting from the end, decides the result as its 1-based
    // number.
    for (int index = page_count - 1; index >= 0; --index) {
      if (cancel && cancel->load(std::memory_order_relaxed)) throw StampCancelledError();
      document.render(index, DETECTION_SCALE_PX_PER_PT, raster);
      if (body_has_content(raster)) {
        return index + 1;
      }
    }
    // When every page looks blank, page 1 is kept, so the result is never below 1.
    return 1;
  } catch (const StampError&) {
    // A StampError, including one thrown just above, passes through unchanged instead of being
    // wrapped a second time.
    throw;
  } catch (const std::bad_alloc&) {
    // Memory exhaustion is passed on as it is, not reported as a detection failure.
    throw;
  } catch (const std::exception& exc) {
    throw StampError(std::string("无法判断末尾空白页：") + exc.what());
  }
}

int find_effective_page_count(const std::filesystem::path& input_pdf,
                              const std::string& password,
                              std::optional<int> expected_page_count) {
  return find_effective_page_count(*open_for_detection(input_pdf, password, expected_page_count));
}

int _resolve_effective_page_count(const StampOptions& options, int page_count,
                                  const std::atomic<bool>* cancel) {
  // A manual page number must lie within 1..page_count; 0 or a number past the last page is
  // refused.
  if (options.output_page_count) {
    const int manual = *options.output_page_count;
    if (manual < 1 || manual > page_count) {
      throw StampError("最后有效页必须在 1 到 " + std::to_string(page_count) + " 之间。");
    }
    // A hand-chosen number wins; the document is not rendered at all.
    return manual;
  }
  if (options.skip_trailing_blank_pages) {
    // Checked once before the document is opened, since opening it can take a while.
    if (cancel && cancel->load(std::memory_order_relaxed)) throw StampCancelledError();
    return find_effective_page_count(
        *open_for_detection(options.input_pdf, options.password, page_count), cancel);
  }
  return page_count;
}

}  // namespace pdf_stamp
