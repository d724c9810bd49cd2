#include "pdf_stamp/window_model/progress_meter.h"

#include <gtest/gtest.h>

#include <vector>

namespace pdf_stamp::window_model {
namespace {

// A flattened, protected job of 2415 pages reporting as the engine does,
// with a stage met again later (the flattened file's write) and the reading
// of the flattened file: the bar never goes back and names its stage.
TEST(JobProgressMeter, OnlyMovesForwardAcrossStagesReportedOutOfOrder) {
  JobProgressMeter meter(true);
  EXPECT_EQ(meter.position(), 0);
  EXPECT_EQ(meter.stage_text(), "");
  const std::vector<StampProgress> reports{
      {StampStage::Reading, 0, 2415},     {StampStage::Reading, 2415, 2415}, {StampStage::Stamping, 1200, 2415},
      {StampStage::Stamping, 2415, 2415}, {StampStage::Writing, 1521, 2415}, {StampStage::Flattening, 402, 2415},
      {StampStage::Reading, 2415, 2415},  {StampStage::Writing, 1521, 2415}, {StampStage::Flattening, 0, 0},
      {StampStage::Flattening, 2415, 2415}, {StampStage::Protecting, 0, 2415}, {StampStage::Protecting, 2415, 2415}};
  int last = 0;
  for (const StampProgress& report : reports) {
    meter.report(report);
    EXPECT_GE(meter.position(), last) << meter.stage_text();
    last = meter.position();
  }
  EXPECT_EQ(meter.position(), JobProgressMeter::SCALE);
  EXPECT_EQ(meter.stage_text(), "正在加密保护 2415 / 2415 页");
}

TEST(JobProgressMeter, WeighsEachStageAndKeepsTheStageOfTheFurthestReport) {
  JobProgressMeter plain(false);
  plain.report({StampStage::Stamping, 50, 100});
  const int stamping_half = plain.position();
  plain.report({StampStage::Writing, 0, 100});
  EXPECT_GT(plain.position(), stamping_half);
  EXPECT_LT(plain.position(), JobProgressMeter::SCALE);
  plain.report({StampStage::Reading, 100, 100});  // earlier: nothing changes
  EXPECT_EQ(plain.stage_text(), "正在写入 0 / 100 页");
  plain.report({StampStage::Writing, 100, 100});
  EXPECT_EQ(plain.position(), JobProgressMeter::SCALE);

  // Flattening takes most of a flattened job: half its pages is not yet
  // most of the bar, and writing the stamped file is a small part.
  JobProgressMeter flattened(true);
  flattened.report({StampStage::Writing, 100, 100});
  EXPECT_LT(flattened.position(), JobProgressMeter::SCALE / 2);
  flattened.report({StampStage::Flattening, 0, 0});  // no pages: the text stays
  EXPECT_EQ(flattened.stage_text(), "正在扁平化 0 / 0 页");
  flattened.report({StampStage::Flattening, 50, 100});
  EXPECT_EQ(flattened.stage_text(), "正在扁平化 50 / 100 页");
  EXPECT_GT(flattened.position(), JobProgressMeter::SCALE / 2);
}

}  // namespace
}  // namespace pdf_stamp::window_model
