#include "pdf_stamp/core/blank_pages.h"

#include <stdexcept>
#include <string>

namespace pdf_stamp {

int find_effective_page_count(const std::filesystem::path&, const std::string&) {
  throw StampError("无法判断末尾空白页：not available yet");
}

int _resolve_effective_page_count(const StampOptions& options, int page_count) {
  if (options.output_page_count) {
    const int manual = *options.output_page_count;
    if (manual < 1 || manual > page_count) {
      throw StampError("最后有效页必须在 1 到 " + std::to_string(page_count) + " 之间。");
    }
    // A hand-chosen number wins; the document is not rendered at all.
    return manual;
  }
  if (options.skip_trailing_blank_pages) {
    return find_effective_page_count(options.input_pdf, options.password);
  }
  return page_count;
}

}  // namespace pdf_stamp
