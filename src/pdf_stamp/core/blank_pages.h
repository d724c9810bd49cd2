#pragma once
// Trailing blank page detection and the effective page count of a job.

#include <filesystem>
#include <optional>
#include <string>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

// 1-based number of the last page whose body holds enough dark pixels, or 1
// when none does. Renders from the last page back, one page at a time.
// With `expected_page_count` (the pages that qpdf finds in the page tree)
// the renderer must find as many pages, or the document is refused: a page
// tree whose /Count is wrong reads differently in the two. Throws StampError.
int find_effective_page_count(const std::filesystem::path& input_pdf,
                              const std::string& password = "",
                              std::optional<int> expected_page_count = std::nullopt);

// E for a job whose input has `page_count` pages: the manual last page, the
// detected one, or all pages. Throws StampError.
int _resolve_effective_page_count(const StampOptions& options, int page_count);

}  // namespace pdf_stamp
