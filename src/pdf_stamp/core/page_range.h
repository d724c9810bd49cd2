#pragma once
// The page-range grammar of every page field ("all"/"全部", "last"/"末页"/
// "最后一页", numbers, ranges, ASCII or full-width commas). Text is UTF-8.

#include <string_view>
#include <vector>

namespace pdf_stamp {

// Zero-based page indexes named by `value` in a document of `page_count`
// pages, ascending, without duplicates. Throws StampError.
std::vector<int> parse_page_range(std::string_view value, long long page_count);

// The same, resolved against the first `effective_page_count` pages only.
// Throws StampError.
std::vector<int> parse_stamp_page_range(std::string_view value, long long page_count,
                                        long long effective_page_count);

}  // namespace pdf_stamp
