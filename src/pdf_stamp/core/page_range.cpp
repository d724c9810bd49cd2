#include "pdf_stamp/core/page_range.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

namespace {

// The reader of whole numbers saturates at this value: any number that
// reaches it lies beyond every real page count and ends in the bounds message.
constexpr long long SATURATED_PAGE = std::numeric_limits<long long>::max();

bool is_whole_text_all(std::u32string_view text) {
  return text.empty() || text == U"all" || text == U"全部";
}

bool is_last(std::u32string_view text) {
  return text == U"last" || text == U"末页" || text == U"最后一页";
}

bool is_odd(std::u32string_view text) { return text == U"odd" || text == U"奇数页"; }

bool is_even(std::u32string_view text) { return text == U"even" || text == U"偶数页"; }

// Trimmed (Unicode white space), lower case, full-width commas made ASCII.
std::u32string normalise(std::string_view value) {
  std::u32string text = text::to_lower(text::trim(text::decode_utf8(value)));
  std::replace(text.begin(), text.end(), U'\uFF0C', U',');
  return text;
}

std::vector<std::u32string_view> split(std::u32string_view text, char32_t separator) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::u32string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

[[noreturn]] void refuse(const std::string& message, std::u32string_view item) {
  throw StampError(message + text::encode_utf8(item));
}

// Inclusive 1-based pages first, first + step, ... up to last. A single page
// is a span of one; the odd and even pages are spans with a step of two.
struct Span {
  long long first = 0;
  long long last = 0;
  long long step = 1;
  bool operator<(const Span& other) const {
    return std::tie(first, last, step) < std::tie(other.first, other.last, other.step);
  }
};

Span read_item(std::u32string_view item, long long page_count) {
  if (item.empty()) throw StampError("页码范围中存在空项。");
  if (item.find(U'-') != std::u32string_view::npos) {
    const std::vector<std::u32string_view> ends = split(item, U'-');
    std::optional<long long> first;
    std::optional<long long> last;
    bool to_last_page = false;
    if (ends.size() == 2) {
      first = text::read_whole_number(text::trim(ends[0]));
      to_last_page = is_last(text::trim(ends[1]));
      last = to_last_page ? std::optional<long long>(page_count)
                          : text::read_whole_number(text::trim(ends[1]));
    }
    if (!first || !last) refuse("无效的页码范围：", item);
    // A range up to the last page cannot run backwards; a start beyond the
    // last page is a page out of bounds, reported once every item is read.
    if (to_last_page) return {*first, std::max(*first, *last)};
    if (*first > *last) refuse("页码范围必须从小到大：", item);
    return {*first, *last};
  }
  if (const std::optional<long long> page = text::read_whole_number(item)) return {*page, *page};
  if (is_last(item)) return {page_count, page_count};
  if (is_odd(item)) return {1, page_count, 2};
  if (is_even(item)) return {2, std::max(2LL, page_count), 2};
  refuse("无效的页码：", item);
}

std::vector<int> every_page(long long page_count) {
  std::vector<int> pages;
  pages.reserve(static_cast<std::size_t>(page_count));
  for (long long page = 0; page < page_count; ++page) pages.push_back(static_cast<int>(page));
  return pages;
}

}  // namespace

std::vector<int> parse_page_range(std::string_view value, long long page_count) {
  if (page_count < 1) throw StampError("PDF 没有可处理的页面。");
  const std::u32string text = normalise(value);
  if (is_whole_text_all(text)) return every_page(page_count);
  if (is_last(text)) return {static_cast<int>(page_count - 1)};
  // "odd", "even" and ranges up to the last page are read as list items.

  // Spans stay as their two ends until the bounds are known to hold, so a
  // range with enormous ends costs nothing.
  std::vector<Span> spans;
  bool stepped = false;
  for (std::u32string_view raw_item : split(text, U',')) {
    spans.push_back(read_item(text::trim(raw_item), page_count));
    stepped = stepped || spans.back().step != 1;
  }
  long long smallest = SATURATED_PAGE;
  long long largest = 0;
  for (const Span& span : spans) {
    // The even pages of a one-page document are no page at all, not a page
    // out of bounds.
    if (span.step != 1) continue;
    smallest = std::min(smallest, span.first);
    largest = std::max(largest, span.last);
  }
  if (smallest < 1 || largest > page_count) {
    throw StampError("页码必须在 1 到 " + std::to_string(page_count) + " 之间。");
  }

  std::sort(spans.begin(), spans.end());
  std::vector<int> pages;
  if (!stepped) {
    long long next = 1;  // first page not yet emitted
    for (const Span& span : spans) {
      for (long long page = std::max(next, span.first); page <= span.last; ++page) {
        pages.push_back(static_cast<int>(page - 1));
      }
      next = std::max(next, span.last + 1);
    }
    return pages;
  }
  for (const Span& span : spans) {
    for (long long page = span.first; page <= std::min(span.last, page_count); page += span.step) {
      pages.push_back(static_cast<int>(page - 1));
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (pages.empty()) throw StampError("只有 1 页，没有偶数页。");
  return pages;
}

void check_page_range_text(std::string_view value) {
  const std::u32string text = normalise(value);
  if (is_whole_text_all(text) || is_last(text)) return;
  for (std::u32string_view raw_item : split(text, U',')) {
    const std::u32string item = text::trim(raw_item);
    // Any count will do for reading the words; SATURATED_PAGE keeps every
    // number a page that may exist.
    const Span span = read_item(item, SATURATED_PAGE);
    if (span.first < 1) refuse("页码必须从 1 开始：", item);
  }
}

std::vector<int> parse_stamp_page_range(std::string_view value, long long page_count,
                                        long long effective_page_count) {
  if (effective_page_count < 1 || effective_page_count > page_count) {
    throw StampError("有效页数必须在 PDF 总页数范围内。");
  }
  // With the remaining pages as the count, "all", "last", list items and the
  // bounds message all refer to the output's pages.
  return parse_page_range(value, effective_page_count);
}

}  // namespace pdf_stamp
