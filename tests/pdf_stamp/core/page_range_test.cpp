/*
 * Table-driven tests of the page-range grammar. Each RangeCase pairs a text and a document page
 * count with either the zero-based pages expected or the exact refusal text. It is run through
 * parse_page_range, or through parse_stamp_page_range when a count of remaining output pages is
 * given. A second table runs check_page_range_text, which sees no page count and so can only
 * refuse syntax, backwards ranges and page zero. A last test shows a refusal can be caught as
 * std::invalid_argument as well as StampError.
 */
#include "pdf_stamp/core/page_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {
namespace {

using Pages = std::vector<int>;

// One row of CASES; the name becomes the test's name, so it must be unique and use only letters
// and digits.
struct RangeCase {
  std::string name;
  // The range text exactly as a user would type it, blanks and full-width characters included.
  std::string text;
  // Total pages of the document; signed and wide so rows can pass 0 or -3 and expect NO_PAGES.
  long long page_count;
  // Set: the case goes through parse_stamp_page_range with this count.
  std::optional<long long> effective_page_count;
  // The pages expected, or the exact refusal message.
  std::variant<Pages, std::string> expected;
};

// Printing only the name keeps gtest's failure output readable instead of a byte dump of the
// struct.
std::ostream& operator<<(std::ostream& out, const RangeCase& c) { return out << c.name; }

// Inclusive run of zero-based page indices: pages_from(0, 4) is {0, 1, 2, 3, 4}, all five pages of
// a five-page document; first greater than last gives an empty list.
Pages pages_from(int first, int last) {
  Pages pages;
  for (int page = first; page <= last; ++page) pages.push_back(page);
  return pages;
}

// Twenty nines exceed the largest 64-bit integer (19 digits), so these rows check that an
// overflowing page number is refused as out of bounds, or as backwards, rather than wrapping.
const std::string TWENTY_DIGITS = "99999999999999999999";
const std::string EMPTY_ITEM = "页码范围中存在空项。";
const std::string NO_PAGES = "PDF 没有可处理的页面。";
const std::string BAD_EFFECTIVE = "有效页数必须在 PDF 总页数范围内。";

// The bounds message names only the count, not the item, so every out-of-range row for one count
// expects the same text.
std::string bounds(int page_count) { return "页码必须在 1 到 " + std::to_string(page_count) + " 之间。"; }
// The item-specific messages quote the item as the parser reports it, which is lower-cased, as the
// ItemShownInLowerCase row shows.
std::string bad_item(const std::string& item) { return "无效的页码：" + item; }
std::string bad_range(const std::string& item) { return "无效的页码范围：" + item; }
std::string descending(const std::string& item) { return "页码范围必须从小到大：" + item; }

// Expected pages are zero-based, ascending and without duplicates: "5,5,1-2" on five pages gives
// {0, 1, 4}. Syntax is checked over every item before any bound, so "0,x" reports the word x, and
// "99,1,,2" reports the empty item, not page 99. Within syntax, the first faulty item wins:
// "5-3,x" reports the backwards range.
const RangeCase CASES[] = {
    // Whole-text words and blanks.
    {"Empty", "", 5, std::nullopt, pages_from(0, 4)},
    {"BlanksOnly", "   ", 5, std::nullopt, pages_from(0, 4)},
    {"IdeographicSpacesOnly", "\u3000\u3000", 5, std::nullopt, pages_from(0, 4)},
    {"AllUpperCase", "ALL", 5, std::nullopt, pages_from(0, 4)},
    {"AllChineseWithBlanks", " 全部 ", 5, std::nullopt, pages_from(0, 4)},
    {"AllWithIdeographicSpace", "\u3000all\u3000", 5, std::nullopt, pages_from(0, 4)},
    {"LastMixedCase", "Last", 5, std::nullopt, Pages{4}},
    {"LastChineseShort", "末页", 5, std::nullopt, Pages{4}},
    {"LastChineseLong", "最后一页", 5, std::nullopt, Pages{4}},
    // Lists and ranges.
    {"ListWithRange", "1,3-5", 5, std::nullopt, Pages{0, 2, 3, 4}},
    {"FullWidthComma", "3-5，1", 5, std::nullopt, Pages{0, 2, 3, 4}},
    {"DuplicatesAndOrder", "5,5,1-2", 5, std::nullopt, Pages{0, 1, 4}},
    {"OverlappingRanges", "4-6,2-5", 8, std::nullopt, pages_from(1, 5)},
    {"BlanksAroundRangeEnds", " 3 - 5 ", 5, std::nullopt, Pages{2, 3, 4}},
    {"BlanksAroundItems", " 1 ,\t2\u3000, 4", 5, std::nullopt, Pages{0, 1, 3}},
    {"SinglePageRange", "3-3", 5, std::nullopt, Pages{2}},
    {"LastAsListItem", "1,last", 6, std::nullopt, Pages{0, 5}},
    {"ChineseLastAsListItem", "末页,1", 6, std::nullopt, Pages{0, 5}},
    {"LeadingZeros", "007", 10, std::nullopt, Pages{6}},
    {"FullWidthDigits", "\uFF11\uFF12", 20, std::nullopt, Pages{11}},
    {"MixedDigitScripts", "1\uFF12-\u0661\u0665", 20, std::nullopt, pages_from(11, 14)},
    {"WholeDocumentRange", "1-5", 5, std::nullopt, pages_from(0, 4)},
    // Page sets that fit any document: odd and even pages, ranges up to the end.
    {"Odd", "odd", 7, std::nullopt, Pages{0, 2, 4, 6}},
    {"OddUpperCase", " ODD ", 6, std::nullopt, Pages{0, 2, 4}},
    {"ChineseOdd", "奇数页", 5, std::nullopt, Pages{0, 2, 4}},
    {"Even", "even", 7, std::nullopt, Pages{1, 3, 5}},
    {"ChineseEven", "偶数页", 6, std::nullopt, Pages{1, 3, 5}},
    {"OddOfOnePage", "odd", 1, std::nullopt, Pages{0}},
    {"EvenOfOnePage", "even", 1, std::nullopt, std::string("只有 1 页，没有偶数页。")},
    {"EvenInListOfOnePage", "1,even", 1, std::nullopt, Pages{0}},
    {"OddPlusEvenIsAll", "even,odd", 5, std::nullopt, pages_from(0, 4)},
    {"OddAndRangeOverlap", "odd,2-4", 7, std::nullopt, Pages{0, 1, 2, 3, 4, 6}},
    {"RangeToLast", "2-last", 6, std::nullopt, pages_from(1, 5)},
    {"RangeToChineseLastShort", "2-末页", 6, std::nullopt, pages_from(1, 5)},
    {"RangeToChineseLastLong", "3 - 最后一页", 6, std::nullopt, pages_from(2, 5)},
    {"RangeToLastUpperCase", "4-LAST", 6, std::nullopt, pages_from(3, 5)},
    {"RangeToLastFromLastPage", "6-last", 6, std::nullopt, Pages{5}},
    {"RangeToLastInList", "1,4-last", 6, std::nullopt, Pages{0, 3, 4, 5}},
    {"RangeToLastFullWidthDigits", "\uFF12-last", 4, std::nullopt, pages_from(1, 3)},
    {"RangeToLastFromBeyond", "7-last", 6, std::nullopt, bounds(6)},
    {"RangeToLastFromZero", "0-last", 6, std::nullopt, bounds(6)},
    {"RangeToLastHugeStart", TWENTY_DIGITS + "-last", 6, std::nullopt, bounds(6)},
    {"OddWithPageBeyond", "odd,9", 6, std::nullopt, bounds(6)},
    {"OddThenSyntaxError", "odd,x", 6, std::nullopt, bad_item("x")},
    // Syntax refusals, reported at the first faulty item.
    {"BlankBetweenDigits", "1 0", 20, std::nullopt, bad_item("1 0")},
    {"LastAsRangeStart", "last-2", 6, std::nullopt, bad_range("last-2")},
    {"OddAsRangeEnd", "2-odd", 6, std::nullopt, bad_range("2-odd")},
    {"LastWithoutStart", "-last", 6, std::nullopt, bad_range("-last")},
    {"OddWithSuffix", "odds", 6, std::nullopt, bad_item("odds")},
    {"ChineseOddWithoutPageWord", "奇数", 6, std::nullopt, bad_item("奇数")},
    {"AllAsListItem", "all,3", 6, std::nullopt, bad_item("all")},
    {"EmptyItemInside", "1,,2", 6, std::nullopt, EMPTY_ITEM},
    {"EmptyItemAtEnd", "1,", 6, std::nullopt, EMPTY_ITEM},
    {"BlankItem", "1, ,2", 6, std::nullopt, EMPTY_ITEM},
    {"LoneFullWidthComma", "，", 6, std::nullopt, EMPTY_ITEM},
    {"HighToLow", "5-3", 6, std::nullopt, descending("5-3")},
    {"ThreeEnds", "1-2-3", 6, std::nullopt, bad_range("1-2-3")},
    {"MissingFirstEnd", "-3", 6, std::nullopt, bad_range("-3")},
    {"MissingSecondEnd", "3-", 6, std::nullopt, bad_range("3-")},
    {"FullWidthHyphenIsNoSeparator", "3\uFF0D5", 6, std::nullopt, bad_item("3\uFF0D5")},
    {"SuperscriptTwo", "\u00B2", 6, std::nullopt, bad_item("\u00B2")},
    {"SuperscriptInRange", "1-\u00B2", 6, std::nullopt, bad_range("1-\u00B2")},
    {"CircledDigit", "\u2460", 6, std::nullopt, bad_item("\u2460")},
    {"PlusSign", "+3", 6, std::nullopt, bad_item("+3")},
    {"ItemShownInLowerCase", "2,Abc", 6, std::nullopt, bad_item("abc")},
    {"SyntaxBeforeBounds", "0,x", 6, std::nullopt, bad_item("x")},
    {"EmptyItemAfterOutOfBounds", "99,1,,2", 6, std::nullopt, EMPTY_ITEM},
    {"FirstFaultyItemWins", "5-3,x", 6, std::nullopt, descending("5-3")},
    // Bounds, checked after every item was read.
    {"PageZero", "0", 6, std::nullopt, bounds(6)},
    {"PageAboveCount", "7", 6, std::nullopt, bounds(6)},
    {"RangeEndAboveCount", "2-7", 6, std::nullopt, bounds(6)},
    {"TwentyDigitRangeEnd", "1-" + TWENTY_DIGITS, 10, std::nullopt, bounds(10)},
    {"TwentyOneDigitPage", TWENTY_DIGITS + "0", 10, std::nullopt, bounds(10)},
    {"TwentyDigitDescending", TWENTY_DIGITS + "-1", 10, std::nullopt, descending(TWENTY_DIGITS + "-1")},
    {"NoPages", "all", 0, std::nullopt, NO_PAGES},
    {"NegativePageCount", "1", -3, std::nullopt, NO_PAGES},
    // Resolved against the pages that remain in the output.
    {"StampAllRemaining", "", 5, 3, pages_from(0, 2)},
    {"StampAllWordRemaining", "全部", 5, 3, pages_from(0, 2)},
    {"StampLastIsLastRemaining", "Last", 5, 3, Pages{2}},
    {"StampChineseLastRemaining", "最后一页", 5, 3, Pages{2}},
    {"StampLastInList", "1,last", 10, 6, Pages{0, 5}},
    {"StampRangeWithinRemaining", "2-6", 10, 6, pages_from(1, 5)},
    {"StampAllPagesRemain", "10", 10, 10, Pages{9}},
    {"StampPageBeyondRemaining", "8", 10, 6, bounds(6)},
    {"StampOddOfRemaining", "odd", 10, 5, Pages{0, 2, 4}},
    {"StampEvenOfRemaining", "偶数页", 10, 5, Pages{1, 3}},
    {"StampEvenOneRemaining", "even", 10, 1, std::string("只有 1 页，没有偶数页。")},
    {"StampRangeToLastRemaining", "2-末页", 10, 4, pages_from(1, 3)},
    {"StampRangeToLastBeyondRemaining", "5-last", 10, 4, bounds(4)},
    {"StampSyntaxStillChecked", "1,", 10, 6, EMPTY_ITEM},
    {"StampEffectiveZero", "1", 10, 0, BAD_EFFECTIVE},
    {"StampEffectiveAboveCount", "1", 10, 11, BAD_EFFECTIVE},
    {"StampEffectiveZeroAnyText", "x", 10, 0, BAD_EFFECTIVE},
    {"StampNoPages", "all", 0, 0, BAD_EFFECTIVE},
};

class PageRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PageRangeTest, ResolvesOrRefuses) {
  const RangeCase& c = GetParam();
  // Chooses the parser per row: with a remaining-page count, parse_stamp_page_range checks the
  // text against that count and refuses a count outside 1 to page_count.
  auto run = [&c] {
    return c.effective_page_count
               ? parse_stamp_page_range(c.text, c.page_count, *c.effective_page_count)
               : parse_page_range(c.text, c.page_count);
  };
  // The vectors are compared exactly, so a parser that returned the right pages unsorted or
  // repeated would fail here.
  if (const Pages* pages = std::get_if<Pages>(&c.expected)) {
    EXPECT_EQ(run(), *pages);
    return;
  }
  try {
    const Pages unexpected = run();
    // Reached only when a refusal was expected but pages came back; the count shown hints at what
    // was accepted.
    ADD_FAILURE() << "accepted, " << unexpected.size() << " pages";
  } catch (const StampError& error) {
    // The message is compared in full, so a change of wording or punctuation in a refusal must be
    // made here too.
    EXPECT_EQ(std::string(error.what()), std::get<std::string>(c.expected));
  }
}

// The third argument names each generated test after the row, in place of its index.
INSTANTIATE_TEST_SUITE_P(Grammar, PageRangeTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// The check made once per job, before any document: the words and the order
// of ranges, never whether a page exists.
struct TextCase {
  std::string name;
  // Text checked before any document is opened, so a page like 5000 cannot be judged yet.
  std::string text;
  // When set, the exact message expected; page zero gets its own message that quotes the item,
  // unlike the bounds message of CASES.
  std::optional<std::string> refusal;  // absent: accepted
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << c.name; }

// Huge numbers and pages beyond any real document pass here and are left to the page-count check;
// page zero fails even inside a list, and the message names the range "0-3" rather than the whole
// text.
const TextCase TEXT_CASES[] = {
    {"All", "全部", std::nullopt},
    {"Empty", "", std::nullopt},
    {"PageBeyondAnyKnownCount", "5000", std::nullopt},
    {"ListWithWords", "1, 3-5，odd, 2-末页", std::nullopt},
    {"Huge", TWENTY_DIGITS, std::nullopt},
    {"Word", "abc", "无效的页码：abc"},
    {"EmptyItem", "1,,2", EMPTY_ITEM},
    {"Backwards", "5-3", "页码范围必须从小到大：5-3"},
    {"PageZero", "0", "页码必须从 1 开始：0"},
    {"RangeFromZero", "2, 0-3", "页码必须从 1 开始：0-3"},
    {"LastStartsNoRange", "last-3", "无效的页码范围：last-3"},
};

class PageTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PageTextTest, RefusesOnlyWhatNoDocumentHas) {
  const TextCase& c = GetParam();
  if (!c.refusal) {
    // Accepted texts only need not to throw; the function returns nothing to compare.
    EXPECT_NO_THROW(check_page_range_text(c.text));
    return;
  }
  try {
    check_page_range_text(c.text);
    // Reached only when a refusal was expected and nothing was thrown.
    ADD_FAILURE() << "accepted";
  } catch (const StampError& error) {
    EXPECT_EQ(std::string(error.what()), *c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Grammar, PageTextTest, ::testing::ValuesIn(TEXT_CASES),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// A refusal is an invalid-value error, so generic handlers for bad values see it.
TEST(PageRangeErrorKind, IsInvalidArgument) {
  // EXPECT_THROW passes for any exception catchable as std::invalid_argument, so this fixes the
  // refusal's base type without naming StampError.
  EXPECT_THROW(parse_page_range("x", 3), std::invalid_argument);
}

}  // namespace
}  // namespace pdf_stamp
