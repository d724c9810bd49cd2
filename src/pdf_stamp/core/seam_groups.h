#pragma once
// Which seam page carries which strip of which seal. A long document's seam
// may be split into groups of consecutive seam pages, each carrying a whole
// seal cut into its own pages' strips; for double-sided printing only the
// fronts of the sheets (the odd pages) carry strips. Shared by the pipeline
// and the window's preview so both hand out the same strips. Stateless.

#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

// Sizes, in order, of the groups that `page_count` seam pages fall into when
// a group holds at most `max_pages_per_group` pages: the fewest groups, their
// sizes differing by at most one, larger ones first (45 pages, 20 a group:
// 15, 15, 15). A split that would leave a group of one page takes one group
// fewer instead (3 pages, 2 a group: one group of 3), even though the groups
// then exceed the maximum. Absent or 0: one group of every page. Empty for no
// pages. Throws StampError for a maximum below 2 (other than 0).
std::vector<int> _seam_group_sizes(int page_count, std::optional<int> max_pages_per_group);

// The pages of `pages` (zero-based, ascending) that are odd-numbered in the
// document (pages 1, 3, 5, …): the fronts of sheets printed on both sides.
std::vector<int> _front_pages(const std::vector<int>& pages);

// The seam pages of a job: `seam_range` resolved as parse_stamp_page_range
// does, then only the fronts when `seam_double_sided` is set. Throws
// StampError, also when a double-sided seam is left with no page.
std::vector<int> _seam_pages(const StampOptions& options, const std::string& seam_range,
                             long long page_count, long long effective_page_count);

// One seam page's share of a seal.
struct SeamStrip {
  int page = 0;        // zero-based output page
  int group = 0;       // which seal, from 0, in page order
  int strip = 0;       // which strip of that seal's cut (as _slice_stamp hands them out)
  int group_size = 0;  // how many strips that seal is cut into
  bool operator==(const SeamStrip&) const = default;
};

// The strips of `seam_pages` (ascending) split as _seam_group_sizes says.
// Throws StampError as _seam_group_sizes does.
std::vector<SeamStrip> _seam_strips(const std::vector<int>& seam_pages,
                                    std::optional<int> max_pages_per_group);

}  // namespace pdf_stamp
