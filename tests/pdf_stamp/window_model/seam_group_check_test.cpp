/*
 * Checks seam_group_problem against a table. Each row sets the typed group size, the page count of
 * the previewed document and the double-sided flag on a JobFormState, and gives a seal width. The
 * row then expects either no problem or one exact message. Every row is checked a second time with
 * the seam switched off, which must always give no message.
 */
#include "pdf_stamp/window_model/seam_group_check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pdf_stamp::window_model {
namespace {

struct GroupRow {
  std::string name;
  std::string group;  // as typed
  int pages;          // of the document shown; 0: none shown
  // std::nullopt means the seal width is unknown. With a long document and a blank group this
  // still gives no message.
  std::optional<int> seal_width_px;
  bool double_sided;
  std::optional<std::string> problem;
};
// gtest prints a failing row by its name instead of its raw bytes.
void PrintTo(const GroupRow& row, std::ostream* os) { *os << row.name; }

class SeamGroupProblem : public ::testing::TestWithParam<GroupRow> {};

TEST_P(SeamGroupProblem, SaysWhatIsWrongWithTheGroupSize) {
  const GroupRow& row = GetParam();
  jobs::JobFormState state;
  state.seam_group_max_pages = row.group;
  state.seam_double_sided = row.double_sided;
  state.preview_page_count = row.pages;
  // Both page counts get the same value, so no row tells them apart.
  state.preview_effective_page_count = row.pages;
  EXPECT_EQ(seam_group_problem(state, row.seal_width_px), row.problem);
  // The first check relies on a default state with the seam enabled, since some rows expect a
  // message.
  state.seam_enabled = false;
  EXPECT_EQ(seam_group_problem(state, row.seal_width_px), std::nullopt) << "no seam, nothing to say";
}

// Each instance is named after row.name, so names must be unique and valid as identifiers. In the
// "1000" row the message names 805, which is 2415 pages split into three groups.
INSTANTIATE_TEST_SUITE_P(
    Table, SeamGroupProblem,
    ::testing::Values(
        GroupRow{"BlankOnAShortDocument", "", 40, 775, false, std::nullopt},
        GroupRow{"BlankOnALongDocument", "", 2415, 775, false,
                 "骑缝页共 2415 页，一枚印章（宽 775 像素）切不成这么多份：请填写每组最多页数，例如 20。"},
        GroupRow{"BlankOnALongDocumentPrintedOnBothSides", "", 1500, 775, true, std::nullopt},
        GroupRow{"GroupsOnALongDocument", "20", 2415, 775, false, std::nullopt},
        GroupRow{"GroupsLargerThanTheSealIsWide", "1000", 2415, 775, false,
                 "每组 805 页时，印章（宽 775 像素）切不成这么多份：请减小每组最多页数。"},
        GroupRow{"One", "1", 40, 775, false, "每组最多页数至少为 2；留空表示所有骑缝页共用一枚章。"},
        GroupRow{"OneWithoutADocument", "1", 0, std::nullopt, false,
                 "每组最多页数至少为 2；留空表示所有骑缝页共用一枚章。"},
        GroupRow{"NoWholeNumber", "2.5", 40, 775, false, "每组最多页数必须填写整数。"},
        GroupRow{"SealWidthUnknown", "", 2415, std::nullopt, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pdf_stamp::window_model
