// One document job under every front: what stamp_document writes for each
// kind of input (checked where the ink lands, by an independent renderer),
// and the one message every failure becomes.

#include "pdf_stamp/jobs/document_job.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace pdf_stamp::jobs {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

// --- outcome_of -----------------------------------------------------------

struct OutcomeCase {
  // Becomes the parameter's test name through the naming lambda in INSTANTIATE_TEST_SUITE_P, so
  // each value must be unique and hold only letters, digits and underscores, as gtest requires.
  const char* name;
  std::function<void()> fail;  // throws, or returns for a job that succeeded
  OutcomeKind kind;
  // Compared with EXPECT_EQ, so the text must match outcome_of's message to the last character.
  std::string message;  // exact
  // Defaults to false; of the rows below, only the OutputExists row sets it.
  bool output_exists = false;
};

// Runs the row's action and turns whatever it throws, of any type including a plain int, into an
// exception_ptr; a normal return yields a null pointer, which outcome_of must read as a finished
// job, as the Done row expects.
std::exception_ptr failure_of(const std::function<void()>& fail) {
  try {
    fail();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class Outcome : public testing::TestWithParam<OutcomeCase> {};

// Only the exception reaches outcome_of, so each kind, message and output_exists flag here follows
// from the thrown type and its text alone.
TEST_P(Outcome, EveryFailureLeadsWithAChineseReason) {
  const OutcomeCase& c = GetParam();
  const JobOutcome outcome = outcome_of(failure_of(c.fail));
  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.message, c.message);
  EXPECT_EQ(outcome.output_exists, c.output_exists);
}

// Builds the filesystem_error a failed folder creation under a Chinese output path would carry,
// with the given errno in the generic category; the rows using it expect a message chosen by the
// errno that holds neither that path nor the library's English.
fs::filesystem_error file_system_failure(int error) {
  return fs::filesystem_error("create_directories", fs::path("/某处/输出"), std::error_code(error, std::generic_category()));
}

// ENOSPC gives the same message whether it arrives as a filesystem_error or a bare system_error; a
// runtime_error keeps its own text after the generic prefix, and a thrown int gets the
// unknown-error text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Outcome,
    testing::Values(
        OutcomeCase{"Done", [] {}, OutcomeKind::Done, ""},
        OutcomeCase{"StampCancelled", [] { throw StampCancelledError(); }, OutcomeKind::Cancelled, ""},
        OutcomeCase{"ConversionCancelled", [] { throw ConversionCancelledError(); }, OutcomeKind::Cancelled, ""},
        OutcomeCase{"OutputExists", [] { throw OutputExistsError("/out/合同_盖章.pdf"); }, OutcomeKind::Failed,
                    OutputExistsError("/out/合同_盖章.pdf").what(), true},
        // The batch command's own copy of this rule once let the library's
        // English through: "处理失败：filesystem error: …".
        OutcomeCase{"DiskFull", [] { throw file_system_failure(ENOSPC); }, OutcomeKind::Failed,
                    "无法写入输出 PDF：磁盘空间不足。"},
        OutcomeCase{"NoPermission", [] { throw file_system_failure(EACCES); }, OutcomeKind::Failed,
                    "无法写入输出 PDF：没有写入该文件夹或文件的权限。"},
        OutcomeCase{"ReadOnly", [] { throw file_system_failure(EROFS); }, OutcomeKind::Failed,
                    "无法写入输出 PDF：磁盘是只读的。"},
        OutcomeCase{"SystemError",
                    [] { throw std::system_error(std::error_code(ENOSPC, std::generic_category()), "write"); },
                    OutcomeKind::Failed, "无法写入输出 PDF：磁盘空间不足。"},
        OutcomeCase{"StampError", [] { throw StampError("页码范围无效。"); }, OutcomeKind::Failed, "页码范围无效。"},
        OutcomeCase{"ConversionError", [] { throw InputConversionError("无法读取图片。"); }, OutcomeKind::Failed,
                    "无法读取图片。"},
        OutcomeCase{"NoMemory", [] { throw std::bad_alloc(); }, OutcomeKind::Failed, "处理失败：内存不足。"},
        OutcomeCase{"LibraryText", [] { throw std::runtime_error("xref not found"); }, OutcomeKind::Failed,
                    "处理失败：xref not found"},
        OutcomeCase{"NotAnException", [] { throw 42; }, OutcomeKind::Failed, "处理失败：未知错误。"}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// --- stamp_document ---------------------------------------------------------

constexpr double A4_W = ot::A4_WIDTH_PT;
constexpr double A4_H = ot::A4_HEIGHT_PT;
// At 36 dpi one pixel covers 2 pt, so the 6 pt tolerance in the checks below allows about 3 pixels
// of drift.
constexpr int DPI = 36;  // half a pixel per point

// The centre of the red ink on a page, in page points from the top-left
// corner, or nothing for a page without it.
std::optional<std::pair<double, double>> red_centre_pt(const fs::path& pdf, int page_number) {
  const ot::RgbRaster raster = ot::render_page(pdf, page_number, DPI);
  const std::optional<ot::PixelBox> box = ot::find_bounding_box(raster, ot::is_red);
  // A page with no red pixel has no box; the callers read that as a page without a seal.
  if (!box) return std::nullopt;
  // 72 points per inch over 36 pixels per inch gives 2 pt per pixel; a box from pixel 140 to 158
  // centres at 149 px, which is 298 pt.
  const double pt_per_px = 72.0 / DPI;
  return std::pair{(box->left + box->right) / 2.0 * pt_per_px, (box->top + box->bottom) / 2.0 * pt_per_px};
}

// One row per way a document reaches stamp_document; stamped_page and pages describe the output,
// and the seal's centre must land within 6 pt of (x_pt, y_pt).
struct DocumentCase {
  const char* name;
  // PreparedPdf names an input file that does not exist and passes the real PDF as the prepared
  // file instead.
  enum class Input { Pdf, PreparedPdf } input;
  bool anchored;
  int stamped_page;  // 1-based, in the output
  int pages;         // of the output
  // Where the seal's centre lands, page points from the top-left corner.
  double x_pt;
  double y_pt;
};

class DocumentJobs : public testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentJobs, TheSealLandsWhereTheJobPutsIt) {
  const DocumentCase& c = GetParam();
  const ot::TempDir dir;
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(200, 200));

  // Two pages; the second carries the text the anchored case looks for.
  ot::PdfSpec spec;
  // The first page is left empty and only the second carries text, so a seal wrongly put on page 1
  // fails the per-page checks.
  spec.pages.resize(2);
  spec.pages[1].content = ot::text_line(100, 400, 12, "SIGN HERE");
  ot::write_pdf(spec, dir / "contract.pdf");

  DocumentJob job;
  job.options.stamp_image = dir / "seal.png";
  job.options.normal_enabled = true;
  job.options.seam_enabled = false;
  job.options.size_mode = size_mode::FIXED_MM;
  job.options.flatten_output = false;
  NormalStampPlacement placement;
  placement.width_value = 30.0;
  // The anchored row places the seal by the text alone and adds no normal placement; the other
  // rows centre it on the last page, which is page 2.
  if (c.anchored) {
    AnchoredStamp anchored;
    anchored.placement = placement;
    anchored.anchor.text = "SIGN HERE";
    job.anchored.stamps.push_back(anchored);
  } else {
    placement.page_range = "last";
    placement.position = position::CENTER;
    job.options.normal_placements.push_back(placement);
  }

  fs::path input = dir / "contract.pdf";
  std::optional<fs::path> prepared;
  if (c.input == DocumentCase::Input::PreparedPdf) {
    // The window hands over the PDF its preview showed: the input named is
    // never converted again (here it does not even exist).
    input = dir / "letter.docx";
    prepared = dir / "contract.pdf";
  }
  // The folder "out" does not exist yet, so stamp_document has to create it before qpdf can read
  // the result.
  const fs::path output = dir / "out" / "stamped.pdf";
  // The braces value-initialise the fourth argument; the prepared path is set only in the
  // PreparedPdf row.
  const int stamped = stamp_document(job, input, output, {}, prepared);
  // Every row stamps exactly one page, so the returned count is 1 in each.
  EXPECT_EQ(stamped, 1);

  std::string page_count;
  // qpdf --show-npages prints the page count; a non-zero exit means the output is not a PDF it can
  // read.
  ASSERT_EQ(ot::run_program({"qpdf", "--show-npages", output.string()}, &page_count), 0);
  EXPECT_EQ(std::stoi(page_count), c.pages);
  // Each page other than the stamped one must show no red at all.
  for (int page = 1; page <= c.pages; ++page) {
    const auto centre = red_centre_pt(output, page);
    if (page != c.stamped_page) {
      EXPECT_FALSE(centre) << "page " << page << " gets no seal";
      continue;
    }
    ASSERT_TRUE(centre) << "no seal on page " << page;
    EXPECT_NEAR(centre->first, c.x_pt, 6.0);
    EXPECT_NEAR(centre->second, c.y_pt, 6.0);
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "contract.pdf")) << "the input stays";
}

// "SIGN HERE" in 12 pt Helvetica is 66 pt long: it ends at x = 166, about
// 4 pt above its baseline at y = 400 (442 pt from the top of an A4 page).
INSTANTIATE_TEST_SUITE_P(
    Inputs, DocumentJobs,
    testing::Values(DocumentCase{"Pdf", DocumentCase::Input::Pdf, false, 2, 2, A4_W / 2, A4_H / 2},
                    DocumentCase{"PreparedPdf", DocumentCase::Input::PreparedPdf, false, 2, 2, A4_W / 2, A4_H / 2},
                    DocumentCase{"Anchored", DocumentCase::Input::Pdf, true, 2, 2, 166, A4_H - 404}),
    [](const testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

// Points TMPDIR at an empty folder so that anything the conversion leaves behind shows up in the
// final is_empty check; the old value is restored right after the job, before an ASSERT can return
// early and leave it changed.
TEST(DocumentJob, AnImageIsConvertedAndItsTemporaryFolderRemoved) {
  const ot::TempDir dir;
  const ot::TempDir temp;
  const char* previous = std::getenv("TMPDIR");
  // The old value is copied into a string because the text getenv returned may be overwritten by
  // the following setenv.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(200, 200));
  // A white 600 x 800 scan without red, so any red found later can only be the seal.
  ot::write_rgb_png(dir / "scan.png", ot::solid_image(600, 800, 255, 255, 255, 255));

  DocumentJob job;
  job.options.stamp_image = dir / "seal.png";
  job.options.normal_enabled = true;
  job.options.seam_enabled = false;
  job.options.flatten_output = false;
  NormalStampPlacement placement;
  placement.page_range = "1";
  placement.width_value = 20.0;
  placement.position = position::CENTER;
  job.options.normal_placements.push_back(placement);
  // The input is a PNG, so stamp_document must turn it into a PDF before stamping.
  const int stamped = stamp_document(job, dir / "scan.png", dir / "scan.pdf", {});
  if (previous != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");

  EXPECT_EQ(stamped, 1);
  const auto centre = red_centre_pt(dir / "scan.pdf", 1);
  ASSERT_TRUE(centre);
  const ot::RgbRaster page = ot::render_page(dir / "scan.pdf", 1, DPI);
  // The scan's page size is whatever the conversion chose, so the expected centre is half the
  // rendered raster, converted from pixels to points.
  EXPECT_NEAR(centre->first, page.width * 72.0 / DPI / 2, 6.0);
  EXPECT_NEAR(centre->second, page.height * 72.0 / DPI / 2, 6.0);
  EXPECT_TRUE(fs::is_empty(temp.path())) << "the conversion's folder is removed";
}

// A file with a PDF header but no body makes stamp_document throw; the exception goes through the
// same outcome_of the fronts use, and not even a partial output may remain.
TEST(DocumentJob, AFailureLeavesNoOutputAndTheMessageOfEveryFront) {
  const ot::TempDir dir;
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(200, 200));
  std::ofstream(dir / "broken.pdf") << "%PDF-1.7\nno PDF at all\n";
  DocumentJob job;
  job.options.stamp_image = dir / "seal.png";
  job.options.normal_enabled = true;
  job.options.seam_enabled = false;
  NormalStampPlacement placement;
  placement.page_range = "1";
  placement.width_value = 20.0;
  job.options.normal_placements.push_back(placement);

  // Stays null if nothing is thrown, and outcome_of would then report Done, failing the kind
  // check.
  std::exception_ptr failure;
  try {
    stamp_document(job, dir / "broken.pdf", dir / "out.pdf", {});
  } catch (...) {
    failure = std::current_exception();
  }
  const JobOutcome outcome = outcome_of(failure);
  EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
  EXPECT_FALSE(outcome.message.empty());
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// A file cut short, PDF or picture, is refused by every front with the
// reason in Chinese first; the library's own text only follows in brackets.
TEST(DocumentJob, AFileCutShortLeadsWithTheReasonInChinese) {
  const ot::TempDir dir;
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(200, 200));
  ot::write_pdf(ot::text_document(3), dir / "whole.pdf");
  const std::string pdf = ot::read_file(dir / "whole.pdf");
  // The first third of a three-page PDF keeps a valid start but loses its end.
  ot::write_file(dir / "cut.pdf", pdf.substr(0, pdf.size() / 3));
  ot::write_jpeg(dir / "whole.jpg", ot::solid_image(300, 200, 200, 180, 160, 255));
  const std::string jpeg = ot::read_file(dir / "whole.jpg");
  ot::write_file(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  DocumentJob job;
  job.options.stamp_image = dir / "seal.png";
  job.options.normal_enabled = true;
  job.options.seam_enabled = false;
  NormalStampPlacement placement;
  placement.page_range = "1";
  placement.width_value = 20.0;
  job.options.normal_placements.push_back(placement);

  // Each input is paired with the Chinese prefix its message must start with; the library's detail
  // after the opening bracket is left unchecked.
  for (const auto& [input, start] : {std::pair<std::string, std::string>{"cut.pdf", "无法读取 PDF：文件不完整或已损坏（"},
                                     {"cut.jpg", "无法读取图片：文件不完整或已损坏（"}}) {
    SCOPED_TRACE(input);
    std::exception_ptr failure;
    try {
      stamp_document(job, dir / input, dir / "out.pdf", {});
    } catch (...) {
      failure = std::current_exception();
    }
    const JobOutcome outcome = outcome_of(failure);
    EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(outcome.message.rfind(start, 0), 0u) << outcome.message;
    // The message must not carry the folder's path.
    EXPECT_EQ(outcome.message.find(dir.path().string()), std::string::npos) << outcome.message;
    // Both inputs share one output name, so the second input is also checked after the first one's
    // failure.
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  }
}

}  // namespace
}  // namespace pdf_stamp::jobs
