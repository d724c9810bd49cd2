/*
 * Reports what is wrong with the seam group size for the document shown. It first parses the size
 * and refuses any number below 2 other than 0. When the seal's cut width and the preview's pages
 * are known, it resolves the seam pages and keeps only front pages for double-sided seams. It then
 * splits the pages into groups and compares the largest group with the seal's width in pixels,
 * returning the first problem as a Chinese message, or nullopt.
 */
#include "pdf_stamp/window_model/seam_group_check.h"

#include <algorithm>
#include <vector>

#include "pdf_stamp/core/seam_groups.h"
#include "pdf_stamp/window_model/overlay_layout.h"

namespace pdf_stamp::window_model {

std::optional<std::string> seam_group_problem(const jobs::JobFormState& state, std::optional<int> seal_width_px) {
  if (!state.seam_enabled) return std::nullopt;
  std::optional<int> size;
  try {
    size = jobs::parse_seam_group_size(state.seam_group_max_pages);
  } catch (const StampError& error) {
    // A size that does not parse is reported with the parser's own message.
    return error.what();
  }
  // Examples: 1 and -3 are refused here, while 0 and an empty field (no size) pass on to the width
  // check.
  if (size && *size != 0 && *size < 2) return "每组最多页数至少为 2；留空表示所有骑缝页共用一枚章。";
  // Without a seal width or a shown document nothing more can be judged, so a size that parsed
  // counts as fine.
  if (!seal_width_px || state.preview_page_count < 1) return std::nullopt;
  std::vector<int> pages;
  try {
    pages = _parse_preview_page_range(state.seam_pages, state.preview_page_count, state.preview_effective_page_count);
  } catch (const StampError&) {
    return std::nullopt;  // the page field's own problem
  }
  // For double-sided seams only the front pages are counted when forming groups.
  if (state.seam_double_sided) pages = _front_pages(pages);
  const std::vector<int> sizes = _seam_group_sizes(static_cast<int>(pages.size()), size);
  if (sizes.empty()) return std::nullopt;
  const int largest = *std::max_element(sizes.begin(), sizes.end());
  // Each page of a group needs its own strip of the seal, so the largest group may have at most as
  // many pages as the seal is pixels wide. Example: a 300-pixel seal passes groups of 20 but fails
  // one group of 2415.
  if (largest <= *seal_width_px) return std::nullopt;
  const std::string width = std::to_string(*seal_width_px);
  // Without a size, every seam page is one group, so the message asks for a size; with a size, it
  // asks for a smaller one.
  if (!size || *size == 0)
    return "骑缝页共 " + std::to_string(largest) + " 页，一枚印章（宽 " + width +
           " 像素）切不成这么多份：请填写每组最多页数，例如 20。";
  return "每组 " + std::to_string(largest) + " 页时，印章（宽 " + width + " 像素）切不成这么多份：请减小每组最多页数。";
}

}  // namespace pdf_stamp::window_model
