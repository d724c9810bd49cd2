/*
 * Works out which seam page carries which strip of which seal. _seam_pages resolves the page range
 * and, for double-sided jobs, keeps only front pages. _seam_group_sizes splits a count into
 * near-equal groups, and _seam_strips walks the pages in order, giving each one the next strip of
 * the current group.
 */
#include "pdf_stamp/core/seam_groups.h"

#include "pdf_stamp/core/page_range.h"

namespace pdf_stamp {

std::vector<int> _seam_group_sizes(int page_count, std::optional<int> max_pages_per_group) {
  // Zero means no limit and passes. 1 and negatives are refused before the empty check, so a bad
  // setting fails even when there are no seam pages.
  if (max_pages_per_group && *max_pages_per_group != 0 && *max_pages_per_group < 2) {
    throw StampError("骑缝章每组最多页数必须至少为 2（留空表示所有骑缝页共用一枚章）。");
  }
  if (page_count < 1) return {};
  if (!max_pages_per_group || *max_pages_per_group == 0) return {page_count};
  const int most = *max_pages_per_group;
  // Ceiling division. Example: 5 pages, at most 2 each, gives groups = 3; 5 / 3 = 1 is below 2, so
  // it becomes 2 groups, sized 3 and 2.
  int groups = page_count / most + (page_count % most != 0 ? 1 : 0);
  // The smallest group holds page_count / groups pages; one page alone is
  // no seal anyone can recognise, so such a split takes one group fewer.
  if (groups > 1 && page_count / groups < 2) --groups;
  std::vector<int> sizes;
  sizes.reserve(static_cast<std::size_t>(groups));
  for (int group = 0; group < groups; ++group) {
    // The first page_count % groups groups take one extra page: 7 pages in 3 groups give 3, 2, 2.
    sizes.push_back(page_count / groups + (group < page_count % groups ? 1 : 0));
  }
  return sizes;
}

std::vector<int> _front_pages(const std::vector<int>& pages) {
  std::vector<int> fronts;
  for (int page : pages) {
    // An even zero-based index is an odd one-based page.
    if (page % 2 == 0) fronts.push_back(page);
  }
  return fronts;
}

std::vector<int> _seam_pages(const StampOptions& options, const std::string& seam_range,
                             long long page_count, long long effective_page_count) {
  std::vector<int> pages = parse_stamp_page_range(seam_range, page_count, effective_page_count);
  if (!options.seam_double_sided) return pages;
  pages = _front_pages(pages);
  if (pages.empty()) throw StampError("双面打印时骑缝章只盖奇数页，但骑缝章页码范围内没有奇数页。");
  return pages;
}

std::vector<SeamStrip> _seam_strips(const std::vector<int>& seam_pages,
                                    std::optional<int> max_pages_per_group) {
  const std::vector<int> sizes =
      _seam_group_sizes(static_cast<int>(seam_pages.size()), max_pages_per_group);
  std::vector<SeamStrip> strips;
  strips.reserve(seam_pages.size());
  // next walks seam_pages once. The sizes sum to its length, so each page gets exactly one strip.
  std::size_t next = 0;
  for (int group = 0; group < static_cast<int>(sizes.size()); ++group) {
    for (int strip = 0; strip < sizes[static_cast<std::size_t>(group)]; ++strip) {
      strips.push_back(SeamStrip{seam_pages[next++], group, strip, sizes[static_cast<std::size_t>(group)]});
    }
  }
  return strips;
}

}  // namespace pdf_stamp
