#pragma once
// The page-range grammar of every page field ("all"/"全部", "last"/"末页"/
// "最后一页", "odd"/"奇数页", "even"/"偶数页", numbers, ranges, ranges up to
// the last page such as "2-last"/"2-末页", ASCII or full-width commas). Text
// is UTF-8. "all" stands only as the whole text; every other word may also be
// an item of a list, and "last" may end a range (never start one). The last
// page, odd and even are those of the count in use, so through
// parse_stamp_page_range they are those of the pages that remain.

#include <string_view>
#include <vector>

namespace pdf_stamp {

// Zero-based page indexes named by `value` in a document of `page_count`
// pages, ascending, without duplicates. Throws StampError, also when nothing
// is named ("even" in a one-page document).
std::vector<int> parse_page_range(std::string_view value, long long page_count);

// Refuses, with parse_page_range's messages, a page text that names no page
// in any document: words outside the grammar, empty items, ranges that run
// backwards, page 0 ("页码必须从 1 开始：0"). Whether a page exists is a
// question for the document and is not asked. Throws StampError.
void check_page_range_text(std::string_view value);

// The same, resolved against the first `effective_page_count` pages only.
// Throws StampError.
std::vector<int> parse_stamp_page_range(std::string_view value, long long page_count,
                                        long long effective_page_count);

}  // namespace pdf_stamp
