// Seam groups and double-sided seams in real outputs, checked where the ink
// lands when poppler draws the pages.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/core/stamp_options.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::A4_HEIGHT_PT;
using orvane::testing::A4_WIDTH_PT;
using orvane::testing::TempDir;

bool is_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 200 && r < 80 && g < 80; }
bool is_ink(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return orvane::testing::is_red(r, g, b) || is_blue(r, g, b);
}

// Image XObjects of the file that are not soft masks.
int stored_images(const std::filesystem::path& path) {
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  std::set<QPDFObjGen> images;
  std::set<QPDFObjGen> masks;
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    auto dict = object.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    images.insert(object.getObjGen());
    if (dict.getKey("/SMask").isStream()) masks.insert(dict.getKey("/SMask").getObjGen());
  }
  for (const QPDFObjGen& mask : masks) images.erase(mask);
  return static_cast<int>(images.size());
}

// What one page shows at its right edge: nothing, the seal's red (left)
// half, its blue (right) half or both; and the seal its strip belongs to,
// by the number of strips that seal is cut into.
struct PageInk {
  const char* colours;  // "", "R", "B" or "RB"
  int group_size = 0;
};

struct GroupCase {
  std::string name;
  int pages;
  std::string range;
  std::optional<int> most;
  bool double_sided;
  bool reverse;
  std::vector<PageInk> expected;
  int stored_strips;
};

std::ostream& operator<<(std::ostream& out, const GroupCase& c) { return out << c.name; }

const PageInk NONE{"", 0};

const GroupCase GROUP_CASES[] = {
    {"OneSealOverEverySeamPage", 6, "all", std::nullopt, false, false,
     {{"R", 6}, {"R", 6}, {"R", 6}, {"B", 6}, {"B", 6}, {"B", 6}}, 6},
    {"TwoGroupsOfThree", 6, "all", 3, false, false,
     {{"R", 3}, {"RB", 3}, {"B", 3}, {"R", 3}, {"RB", 3}, {"B", 3}}, 3},
    {"GroupsKeepTheReversal", 6, "all", 3, false, true,
     {{"B", 3}, {"RB", 3}, {"R", 3}, {"B", 3}, {"RB", 3}, {"R", 3}}, 3},
    {"FiveByTwoIsThreeThenTwo", 5, "all", 2, false, false,
     {{"R", 3}, {"RB", 3}, {"B", 3}, {"R", 2}, {"B", 2}}, 5},
    {"ThreeByTwoIsOneSeal", 3, "all", 2, false, false, {{"R", 3}, {"RB", 3}, {"B", 3}}, 3},
    {"GroupsWithinTheRange", 6, "2-5", 2, false, false,
     {NONE, {"R", 2}, {"B", 2}, {"R", 2}, {"B", 2}, NONE}, 2},
    {"DoubleSidedFrontsOnly", 5, "all", std::nullopt, true, false,
     {{"R", 3}, NONE, {"RB", 3}, NONE, {"B", 3}}, 3},
    {"DoubleSidedWithoutTheCover", 7, "2-last", std::nullopt, true, false,
     {NONE, NONE, {"R", 3}, NONE, {"RB", 3}, NONE, {"B", 3}}, 3},
    {"DoubleSidedInGroups", 8, "all", 2, true, false,
     {{"R", 2}, NONE, {"B", 2}, NONE, {"R", 2}, NONE, {"B", 2}, NONE}, 2},
};

class SeamGroupStampTest : public ::testing::TestWithParam<GroupCase> {
 protected:
  TempDir dir;
};

TEST_P(SeamGroupStampTest, EachGroupCarriesAWholeSeal) {
  const GroupCase& c = GetParam();
  const std::filesystem::path input = dir / "input.pdf";
  const std::filesystem::path seal = dir / "seal.png";
  const std::filesystem::path output = dir / "out.pdf";
  orvane::testing::write_pdf(orvane::testing::text_document(c.pages), input);
  // 60 × 40 pixels: red on the left half, blue on the right, so a strip shows
  // which part of the seal it holds.
  auto two_colour = orvane::testing::solid_image(60, 40, 255, 0, 0, 255);
  orvane::testing::fill_rect(two_colour, 30, 0, 30, 40, {0, 0, 255, 255});
  orvane::testing::write_rgba_png(seal, two_colour);

  StampOptions o;
  o.input_pdf = input;
  o.stamp_image = seal;
  o.output_pdf = output;
  o.mode = stamp_mode::SEAM;
  o.seam_page_range = c.range;
  o.seam_group_max_pages = c.most;
  o.seam_double_sided = c.double_sided;
  o.reverse_slices = c.reverse;
  stamp_pdf(o);

  // The whole seal is 19 % of the page width wide; a strip is its share.
  const double seal_width_pt = A4_WIDTH_PT * 0.19;
  const double seal_height_pt = seal_width_pt * 40.0 / 60.0;
  ASSERT_EQ(c.expected.size(), static_cast<std::size_t>(c.pages));
  for (int page = 0; page < c.pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    const PageInk& want = c.expected[static_cast<std::size_t>(page)];
    const auto raster = orvane::testing::render_page(output, page + 1, 72);
    const std::string colours = want.colours;
    EXPECT_EQ(orvane::testing::find_bounding_box(raster, orvane::testing::is_red).has_value(),
              colours.find('R') != std::string::npos);
    EXPECT_EQ(find_bounding_box(raster, is_blue).has_value(), colours.find('B') != std::string::npos);
    const auto ink = orvane::testing::find_bounding_box(raster, is_ink);
    ASSERT_EQ(ink.has_value(), !colours.empty());
    if (!ink) continue;
    EXPECT_NEAR(ink->right, A4_WIDTH_PT, 1.0);
    EXPECT_NEAR(ink->right - ink->left, seal_width_pt / want.group_size, 1.5);
    EXPECT_NEAR(ink->bottom - ink->top, seal_height_pt, 1.5);
  }
  EXPECT_EQ(stored_images(output), c.stored_strips);
}

INSTANTIATE_TEST_SUITE_P(Seams, SeamGroupStampTest, ::testing::ValuesIn(GROUP_CASES),
                         [](const auto& info) { return info.param.name; });

// The written file with its generated identifier blanked: two runs of one job
// differ only there.
std::string without_identifier(const std::filesystem::path& path) {
  static const std::regex ID(R"(/ID \[<[0-9a-f]*><[0-9a-f]*>\])");
  return std::regex_replace(orvane::testing::read_file(path), ID, "/ID []");
}

// Without groups, or with groups no smaller than the seam, the output is the
// one-seal output byte for byte.
TEST(SeamGroupOutput, OneGroupWritesTheOneSealOutput) {
  TempDir dir;
  orvane::testing::write_pdf(orvane::testing::text_document(5), dir / "input.pdf");
  orvane::testing::write_rgba_png(dir / "seal.png", orvane::testing::seal_image(50, 50));
  StampOptions o;
  o.input_pdf = dir / "input.pdf";
  o.stamp_image = dir / "seal.png";
  o.mode = stamp_mode::SEAM;
  o.normal_enabled = true;

  std::vector<std::string> outputs;
  for (const std::optional<int>& most : {std::optional<int>(), std::optional<int>(0),
                                         std::optional<int>(5), std::optional<int>(40)}) {
    o.output_pdf = dir / ("out" + std::to_string(outputs.size()) + ".pdf");
    o.seam_group_max_pages = most;
    stamp_pdf(o);
    outputs.push_back(without_identifier(o.output_pdf));
  }
  ASSERT_NE(outputs[0].find("/ID []"), std::string::npos) << "identifier not found";
  for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << i;

  // Two groups do change it.
  o.output_pdf = dir / "grouped.pdf";
  o.seam_group_max_pages = 2;
  stamp_pdf(o);
  EXPECT_NE(without_identifier(o.output_pdf), outputs[0]);
}

// A refused group size writes nothing and leaves an existing output as it was.
TEST(SeamGroupOutput, GroupOfOnePageIsRefusedAndTheOldOutputStays) {
  TempDir dir;
  orvane::testing::write_pdf(orvane::testing::text_document(3), dir / "input.pdf");
  orvane::testing::write_rgba_png(dir / "seal.png", orvane::testing::seal_image(50, 50));
  orvane::testing::write_file(dir / "out.pdf", "old output");
  StampOptions o;
  o.input_pdf = dir / "input.pdf";
  o.stamp_image = dir / "seal.png";
  o.output_pdf = dir / "out.pdf";
  o.overwrite = true;
  o.mode = stamp_mode::SEAM;
  o.seam_group_max_pages = 1;
  try {
    stamp_pdf(o);
    FAIL() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), "骑缝章每组最多页数必须至少为 2（留空表示所有骑缝页共用一枚章）。");
  }
  EXPECT_EQ(orvane::testing::read_file(dir / "out.pdf"), "old output");
  EXPECT_EQ(orvane::testing::list_folder(dir.path()),
            (std::vector<std::string>{"input.pdf", "out.pdf", "seal.png"}));
}

}  // namespace
}  // namespace pdf_stamp
