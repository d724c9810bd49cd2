/*
 * Tests the seam helpers: _seam_group_sizes splits a number of seam pages into groups no larger
 * than a maximum, and _seam_pages resolves a page range into zero-based seam page indexes, keeping
 * only odd-numbered (front) pages when double sided. _seam_strips gives each seam page its group
 * and its strip within that group. Each table row states either the exact result or the exact
 * refusal message, and expect_outcome checks whichever one the row holds.
 */
#include "pdf_stamp/core/seam_groups.h"

#include <gtest/gtest.h>

#include <numeric>
#include <initializer_list>
#include <optional>
#include <utility>
#include <string>
#include <variant>
#include <vector>

namespace pdf_stamp {
namespace {

using Ints = std::vector<int>;
using Expected = std::variant<Ints, std::string>;

const std::string GROUP_TOO_SMALL =
    "骑缝章每组最多页数必须至少为 2（留空表示所有骑缝页共用一枚章）。";
const std::string NO_FRONT_PAGE = "双面打印时骑缝章只盖奇数页，但骑缝章页码范围内没有奇数页。";

// Runs `call` and compares its result or its refusal with `expected`.
template <typename Call>
void expect_outcome(const Call& call, const Expected& expected) {
  // The variant holds Ints when the call should succeed and a message when it should refuse.
  if (const Ints* values = std::get_if<Ints>(&expected)) {
    EXPECT_EQ(call(), *values);
    return;
  }
  try {
    // If the call returns instead of throwing, the failure reports how many values came back;
    // exceptions other than StampError are not caught.
    const Ints unexpected = call();
    ADD_FAILURE() << "accepted, " << unexpected.size() << " values";
  } catch (const StampError& error) {
    EXPECT_EQ(std::string(error.what()), std::get<std::string>(expected));
  }
}

// ---- Group sizes -------------------------------------------------------------

struct SizeCase {
  std::string name;
  int pages;
  std::optional<int> most;
  Expected expected;
};

// `count` copies of `value`, run after run.
Ints repeated(std::initializer_list<std::pair<int, int>> runs) {
  Ints values;
  for (const auto& [count, value] : runs) values.insert(values.end(), count, value);
  return values;
}

std::ostream& operator<<(std::ostream& out, const SizeCase& c) { return out << c.name; }

// Cases use the fewest groups, ceil(pages / most), with sizes as even as possible and larger
// groups first: 45 by 20 gives 3 groups of 15, 41 gives 14, 14, 13, and 7 by 3 gives 3, 2, 2. No
// group is a lone page unless it is the whole seam: 5 by 2 gives 3, 2 rather than 2, 2, 1. A
// maximum below 2 is refused even with zero pages.
const SizeCase SIZE_CASES[] = {
    {"AbsentIsOneSeal", 300, std::nullopt, Ints{300}},
    {"ZeroIsOneSeal", 300, 0, Ints{300}},
    {"FewerPagesThanTheMaximum", 7, 20, Ints{7}},
    {"ExactlyTheMaximum", 20, 20, Ints{20}},
    {"EvenThirdsNotTwentyTwentyFive", 45, 20, Ints{15, 15, 15}},
    {"LargerGroupsFirst", 41, 20, Ints{14, 14, 13}},
    {"OneMoreThanTheMaximum", 21, 20, Ints{11, 10}},
    {"ThreeByTwoIsOneGroupOfThree", 3, 2, Ints{3}},
    {"FiveByTwoAvoidsALonePage", 5, 2, Ints{3, 2}},
    {"FourByTwo", 4, 2, Ints{2, 2}},
    {"SevenByThree", 7, 3, Ints{3, 2, 2}},
    // 121 groups: 116 of 20 and 5 of 19.
    {"ManualInGroupsOfTwenty", 2415, 20, repeated({{116, 20}, {5, 19}})},
    {"OnePageStaysOneStrip", 1, 5, Ints{1}},
    {"TwoPagesByTwo", 2, 2, Ints{2}},
    {"NoPages", 0, 5, Ints{}},
    {"MaximumOne", 10, 1, GROUP_TOO_SMALL},
    {"MaximumNegative", 10, -2, GROUP_TOO_SMALL},
    {"MaximumOneWithoutPages", 0, 1, GROUP_TOO_SMALL},
};

class SeamGroupSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SeamGroupSizeTest, SplitsIntoTheFewestEvenGroups) {
  const SizeCase& c = GetParam();
  expect_outcome([&] { return _seam_group_sizes(c.pages, c.most); }, c.expected);
  if (const Ints* sizes = std::get_if<Ints>(&c.expected)) {
    // Every accepted split has to cover all pages exactly once.
    EXPECT_EQ(std::accumulate(sizes->begin(), sizes->end(), 0), c.pages);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SeamGroupSizeTest, ::testing::ValuesIn(SIZE_CASES),
                         [](const auto& info) { return info.param.name; });

// ---- Seam pages --------------------------------------------------------------

struct PagesCase {
  std::string name;
  std::string range;
  bool double_sided;
  long long page_count;
  // The range resolves against this count: with 10 pages and 4 effective, "all" covers only
  // indexes 0 to 3.
  long long effective_page_count;
  Expected expected;
};

std::ostream& operator<<(std::ostream& out, const PagesCase& c) { return out << c.name; }

// Fronts are odd page numbers in the document, not odd positions in the range: "2-last" over 7
// pages keeps pages 3, 5 and 7, which are indexes 2, 4 and 6, and "2,3,6-8" keeps 3 and 7, which
// are indexes 2 and 6.
const PagesCase PAGES_CASES[] = {
    {"SingleSidedKeepsTheRange", "all", false, 5, 5, Ints{0, 1, 2, 3, 4}},
    {"DoubleSidedKeepsTheFronts", "all", true, 6, 6, Ints{0, 2, 4}},
    {"FrontsCountInTheDocumentNotInTheRange", "2-last", true, 7, 7, Ints{2, 4, 6}},
    {"FrontsOfTheRemainingPages", "all", true, 10, 4, Ints{0, 2}},
    {"FrontsOfAList", "2,3,6-8", true, 9, 9, Ints{2, 6}},
    {"OddRangeDoubleSidedIsTheSame", "odd", true, 5, 5, Ints{0, 2, 4}},
    {"OnlyBacksInTheRange", "2,4", true, 5, 5, NO_FRONT_PAGE},
    {"RangeErrorsPassOn", "2-1", true, 5, 5, std::string("页码范围必须从小到大：2-1")},
};

class SeamPagesTest : public ::testing::TestWithParam<PagesCase> {};

TEST_P(SeamPagesTest, ResolvesTheRangeAndKeepsTheFrontsWhenDoubleSided) {
  const PagesCase& c = GetParam();
  StampOptions options;
  options.seam_double_sided = c.double_sided;
  expect_outcome(
      [&] { return _seam_pages(options, c.range, c.page_count, c.effective_page_count); },
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, SeamPagesTest, ::testing::ValuesIn(PAGES_CASES),
                         [](const auto& info) { return info.param.name; });

// ---- Strips ------------------------------------------------------------------

// Each group hands out its own seal's strips from the first, over its own
// pages, in page order.
TEST(SeamStrips, EachGroupCutsItsOwnSealOverItsOwnPages) {
  // Five pages with at most two per group split into groups of 3 and 2, as in
  // FiveByTwoAvoidsALonePage. Pages 0, 2 and 4 take strips 0 to 2 of group 0's three, and pages 6
  // and 8 take strips 0 and 1 of group 1's two.
  const std::vector<SeamStrip> strips = _seam_strips({0, 2, 4, 6, 8}, 2);
  const std::vector<SeamStrip> expected = {
      {0, 0, 0, 3}, {2, 0, 1, 3}, {4, 0, 2, 3}, {6, 1, 0, 2}, {8, 1, 1, 2},
  };
  EXPECT_EQ(strips, expected);
}

TEST(SeamStrips, WithoutGroupsEveryPageSharesOneSeal) {
  // With no maximum, all three pages form group 0 with three strips, and the given page indexes
  // are kept as they are.
  const std::vector<SeamStrip> strips = _seam_strips({1, 2, 3}, std::nullopt);
  const std::vector<SeamStrip> expected = {{1, 0, 0, 3}, {2, 0, 1, 3}, {3, 0, 2, 3}};
  EXPECT_EQ(strips, expected);
}

}  // namespace
}  // namespace pdf_stamp
