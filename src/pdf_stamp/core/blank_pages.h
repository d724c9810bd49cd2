#pragma once
// Trailing blank page detection and the effective page count of a job.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

class PdfiumDocument;

// 1-based number of the last page whose body holds enough dark pixels, or 1
// when none does. Renders from the last page back, one page at a time.
// With `expected_page_count` (the pages that qpdf finds in the page tree)
// the renderer must find as many pages, or the document is refused: a page
// tree whose /Count is wrong reads differently in the two. Throws StampError.
int find_effective_page_count(const std::filesystem::path& input_pdf,
                              const std::string& password = "",
                              std::optional<int> expected_page_count = std::nullopt);

// The same on a document that is already open (the window keeps one open
// for its preview). `cancel`, when given, is polled before every page; once
// it is set the detection stops with StampCancelledError. Throws StampError.
// Runs on the caller's thread; another thread may use the same document
// meanwhile (see PdfiumDocument's thread rule).
int find_effective_page_count(const PdfiumDocument& document,
                              const std::atomic<bool>* cancel = nullptr);

// E for a job whose input has `page_count` pages: the manual last page, the
// detected one, or all pages. Detection polls `cancel` as above.
// Throws StampError.
int _resolve_effective_page_count(const StampOptions& options, int page_count,
                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace pdf_stamp
