/*
 * Tests the progress reports and cancellation of `stamp_pdf`, which it drives through a
 * `StampControl` holding an `on_progress` callback and a pointer to an atomic cancel flag. Each
 * fixture test starts from a six-page text PDF, a 40x40 red PNG seal and an output file that
 * already holds `OLD_OUTPUT`. A cancelled job can then be checked to leave that file untouched and
 * to add nothing beside it. Cancel tests set the flag from inside the callback at a chosen stage
 * and count, then expect `StampCancelledError` and no further reports. The last test runs
 * blank-page detection directly on an open `PdfiumDocument`.
 */
#include "pdf_stamp/core/job_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {

// Lets gtest print a stage by name in traces and failures; the array is indexed by the enum's
// integer value, so it assumes the stages are numbered 0 to 4 in this order.
void PrintTo(StampStage stage, std::ostream* out) {
  static const char* const NAMES[] = {"Reading", "Stamping", "Writing", "Flattening",
                                      "Protecting"};
  *out << NAMES[static_cast<int>(stage)];
}

namespace {

using orvane::testing::TempDir;

constexpr int PAGES = 6;
// The text a cancelled job must leave in the output file; `SetUp` writes it there before each
// test.
const std::string OLD_OUTPUT = "the old output, which a cancelled job must leave as it is";

class JobControlTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path input = dir / "input.pdf";
  std::filesystem::path output = dir / "out" / "stamped.pdf";
  std::filesystem::path seal = dir / "seal.png";

  void SetUp() override {
    orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
    orvane::testing::write_pdf(orvane::testing::text_document(PAGES), input);
    // The output lies in an `out` subfolder, which must exist before `write_file` can create the
    // old output in it.
    std::filesystem::create_directories(output.parent_path());
    orvane::testing::write_file(output, OLD_OUTPUT);
  }

  // A seal on every page, then every finishing step: the job passes through
  // each stage.
  StampOptions every_stage() const {
    StampOptions o;
    o.input_pdf = input;
    o.stamp_image = seal;
    o.output_pdf = output;
    // Without `overwrite` the job could refuse the existing output, and the cancel tests would
    // never reach their stages.
    o.overwrite = true;
    o.normal_page_range = "all";
    o.flatten_output = true;
    o.protect_from_copying = true;
    // A low resolution keeps the pages drawn by flattening small.
    o.raster_dpi = 72;
    return o;
  }
};

// ---- Progress ---------------------------------------------------------------

TEST_F(JobControlTest, StagesArriveInOrderAndEachReachesItsTotal) {
  std::vector<StampProgress> reports;
  StampControl control;
  control.on_progress = [&](const StampProgress& progress) { reports.push_back(progress); };

  StampOptions o = every_stage();
  // This makes the Stamping total 3, unlike the other stages, which count all six pages.
  o.normal_page_range = "2-4";  // stamping touches three pages
  EXPECT_EQ(stamp_pdf(o, control), 3);

  ASSERT_FALSE(reports.empty());
  std::vector<StampStage> stages;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const StampProgress& report = reports[i];
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_GE(report.done, 0);
    EXPECT_LE(report.done, report.total);
    if (i > 0) {
      const StampProgress& before = reports[i - 1];
      // An `ASSERT` here ends the loop at the first report whose stage goes backwards, so later
      // checks do not pile up.
      ASSERT_GE(static_cast<int>(report.stage), static_cast<int>(before.stage));
      // `done` is only compared while the total is unchanged, since a stage may report again under
      // a new total.
      if (report.stage == before.stage && report.total == before.total) {
        EXPECT_GE(report.done, before.done);
      }
    }
    // Collapses runs of reports into one entry per stage, so `stages` records the order in which
    // stages first appear.
    if (stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
  }
  EXPECT_EQ(stages, (std::vector<StampStage>{StampStage::Reading, StampStage::Stamping,
                                             StampStage::Writing, StampStage::Flattening,
                                             StampStage::Protecting}));

  // Each stage ends on its whole count, in pages, and reports about once a page.
  for (StampStage stage : stages) {
    SCOPED_TRACE(::testing::PrintToString(stage));
    std::optional<StampProgress> last;
    int count = 0;
    for (const StampProgress& report : reports) {
      if (report.stage != stage) continue;
      last = report;
      ++count;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->done, last->total);
    EXPECT_GT(last->total, 0);
    // Allows roughly one report per page plus a few extra, for example a first report at done 0.
    EXPECT_LE(count, last->total + 3);
    // With the range "2-4", Stamping ends at 3; every other stage ends at `PAGES`, 6.
    const int expected_total = stage == StampStage::Stamping ? 3 : PAGES;
    EXPECT_EQ(last->total, expected_total);
  }
}

TEST_F(JobControlTest, AJobWithoutFinishingStopsAfterWriting) {
  std::vector<StampStage> stages;
  StampControl control;
  control.on_progress = [&](const StampProgress& progress) {
    if (stages.empty() || stages.back() != progress.stage) stages.push_back(progress.stage);
  };
  StampOptions o = every_stage();
  // A chained assignment that turns off both finishing steps, so only three stages should be
  // reported.
  o.flatten_output = o.protect_from_copying = false;

  EXPECT_EQ(stamp_pdf(o, control), PAGES);
  EXPECT_EQ(stages, (std::vector<StampStage>{StampStage::Reading, StampStage::Stamping,
                                             StampStage::Writing}));
}

// ---- Cancelling -------------------------------------------------------------

struct CancelCase {
  const char* name;
  StampStage stage;
  // With 0 the first report of the stage cancels the job; with 3 it is cancelled midway, e.g.
  // Stamping in `every_stage` counts 6 pages and stops at or after 3.
  int at_done;  // the flag is set by the first report of `stage` with done >= this
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelTest : public JobControlTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, StopsInThatStageAndLeavesTheOldOutput) {
  const CancelCase& c = GetParam();
  std::atomic<bool> cancel{false};
  std::vector<StampProgress> after_cancel;
  StampControl control;
  control.cancel = &cancel;
  control.on_progress = [&](const StampProgress& progress) {
    // Once the flag is set, every later report is recorded; the test expects none.
    if (cancel) {
      after_cancel.push_back(progress);
    } else if (progress.stage == c.stage && progress.done >= c.at_done) {
      cancel = true;
    }
  };

  try {
    stamp_pdf(every_stage(), control);
    // Reached only if the job returns normally instead of throwing.
    FAIL() << "the job finished";
  } catch (const StampCancelledError& error) {
    EXPECT_STREQ(error.what(), "已取消生成。");
  }
  ASSERT_TRUE(cancel);
  // The flag took effect before any further progress was reported.
  EXPECT_TRUE(after_cancel.empty()) << after_cancel.size() << " reports after the cancel";
  // The old output is unchanged, and the folder holds no other file, such as a partly written one.
  EXPECT_EQ(orvane::testing::read_file(output), OLD_OUTPUT);
  EXPECT_EQ(orvane::testing::list_folder(output.parent_path()),
            std::vector<std::string>{"stamped.pdf"});
}

// Each case is named by its `name` field, so a failure shows which stage and point cancelled.
INSTANTIATE_TEST_SUITE_P(
    Stages, CancelTest,
    ::testing::Values(CancelCase{"ReadingStart", StampStage::Reading, 0},
                      CancelCase{"ReadingMidway", StampStage::Reading, 3},
                      CancelCase{"StampingStart", StampStage::Stamping, 0},
                      CancelCase{"StampingMidway", StampStage::Stamping, 3},
                      CancelCase{"WritingStart", StampStage::Writing, 0},
                      CancelCase{"WritingMidway", StampStage::Writing, 3},
                      CancelCase{"FlatteningStart", StampStage::Flattening, 0},
                      CancelCase{"FlatteningMidway", StampStage::Flattening, 3},
                      CancelCase{"ProtectingStart", StampStage::Protecting, 0},
                      CancelCase{"ProtectingMidway", StampStage::Protecting, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobControlTest, AFlagSetBeforeTheStartCancelsBeforeAnythingIsRead) {
  std::atomic<bool> cancel{true};
  bool reported = false;
  StampControl control;
  control.cancel = &cancel;
  control.on_progress = [&](const StampProgress&) { reported = true; };
  // With the input gone, a job that tried to read would fail with another error, not
  // `StampCancelledError`.
  std::filesystem::remove(input);  // a job that got as far as reading would say so

  EXPECT_THROW(stamp_pdf(every_stage(), control), StampCancelledError);
  EXPECT_FALSE(reported);
  EXPECT_EQ(orvane::testing::read_file(output), OLD_OUTPUT);
}

TEST_F(JobControlTest, TrailingBlankDetectionInAJobIsCancelled) {
  // Blank throughout: detection would render every page from the last back.
  orvane::testing::PdfSpec blank;
  // Pages added by `resize` carry no content, so every page is blank.
  blank.pages.resize(PAGES);
  orvane::testing::write_pdf(blank, input);
  std::atomic<bool> cancel{false};
  StampControl control;
  control.cancel = &cancel;
  bool reading_done = false;
  control.on_progress = [&](const StampProgress& progress) {
    // Setting the flag at the first report means the job must stop before any report with done
    // above 0.
    cancel = true;  // at the first report, before detection
    reading_done = reading_done || progress.done > 0;
  };
  StampOptions o = every_stage();
  o.skip_trailing_blank_pages = true;

  EXPECT_THROW(stamp_pdf(o, control), StampCancelledError);
  EXPECT_FALSE(reading_done);
  EXPECT_EQ(orvane::testing::read_file(output), OLD_OUTPUT);
}

// ---- Detection on an open document -------------------------------------------

TEST_F(JobControlTest, DetectionOnAnOpenDocumentAgreesAndCanBeCancelled) {
  orvane::testing::PdfSpec spec = orvane::testing::text_document(4);
  // With pages 3 and 4 emptied, the trailing blank run leaves 2 effective pages.
  spec.pages[2].content.clear();
  spec.pages[3].content.clear();
  orvane::testing::write_pdf(spec, input);

  const PdfiumDocument document(input, "");
  EXPECT_EQ(find_effective_page_count(document), 2);
  // The overload that opens the file by path must agree with the one that takes the open document.
  EXPECT_EQ(find_effective_page_count(input), 2);
  std::atomic<bool> cancel{false};
  // A flag that is present but false must not change the result.
  EXPECT_EQ(find_effective_page_count(document, &cancel), 2);
  cancel = true;
  try {
    find_effective_page_count(document, &cancel);
    FAIL() << "not cancelled";
  } catch (const StampCancelledError& error) {
    EXPECT_STREQ(error.what(), "已取消生成。");
  }
  // The document stays usable after a cancelled detection.
  cancel = false;
  // A second detection after the throw still returns 2, so the cancelled run left the document
  // usable.
  EXPECT_EQ(find_effective_page_count(document, &cancel), 2);
}

}  // namespace
}  // namespace pdf_stamp
