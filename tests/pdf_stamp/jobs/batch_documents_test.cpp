// The window's batch (run_batch) and the pieces the batch command shares with
// it: the images a run takes at its start, documents whose output exists or
// whose input went away, and the document whose only placement follows a
// text it lacks.

#include "pdf_stamp/jobs/batch_documents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/jobs/form_tables.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace pdf_stamp::jobs {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

bool is_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 150 && r < 100 && g < 100; }

// The seal ring in blue: the same shape, another colour.
RgbaImage blue_seal() {
  RgbaImage image = ot::seal_image(200, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (const ot::Rgba pixel = ot::pixel_at(image, x, y); pixel[3] > 0) ot::set_pixel(image, x, y, {0, 0, 255, pixel[3]});
  return image;
}

// A window form stamping one complete stamp on the last page of each document.
JobFormState seal_form(const fs::path& seal) {
  JobFormState form;
  form.image = seal.string();
  form.seam_enabled = false;
  form.flatten = false;
  form.output_page_mode = std::string(OUTPUT_PAGE_MODE_ALL);
  return form;
}

class WindowBatch : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    fs::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    ot::write_rgba_png(dir_ / "seal.png", ot::seal_image(200, 200));
  }
  void TearDown() override {
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  std::vector<BatchDocument> documents(int count) {
    std::vector<BatchDocument> found;
    for (int i = 1; i <= count; ++i) {
      const fs::path input = dir_ / ("doc" + std::to_string(i) + ".pdf");
      ot::write_pdf(ot::text_document(1), input);
      found.push_back({input, dir_ / ("doc" + std::to_string(i) + "_盖章.pdf"), std::nullopt});
    }
    return found;
  }

  std::vector<BatchEvent> run(const JobFormState& form, const std::vector<BatchDocument>& docs, bool overwrite,
                              const std::function<void(const BatchEvent&)>& also = {}) {
    std::vector<BatchEvent> ends;
    const std::atomic<bool> cancel{false};
    run_batch(form, docs, overwrite, cancel, [&](const BatchEvent& event) {
      if (event.state != BatchState::Running && event.state != BatchState::Waiting) ends.push_back(event);
      if (also) also(event);
    });
    return ends;
  }

  ot::TempDir dir_;
  fs::path tmp_ = dir_ / "tmp";
  std::optional<std::string> old_tmpdir_;
};

// A seal re-imported while the batch runs (its file replaced in place, as the
// library does) once gave the later documents the new seal.
TEST_F(WindowBatch, EveryDocumentGetsTheSealOfTheStart) {
  const std::vector<BatchDocument> docs = documents(3);
  const std::vector<BatchEvent> ends = run(seal_form(dir_ / "seal.png"), docs, false, [&](const BatchEvent& event) {
    if (event.index == 0 && event.state == BatchState::Done) ot::write_rgba_png(dir_ / "seal.png", blue_seal());
  });
  ASSERT_EQ(ends.size(), 3u);
  for (const BatchDocument& document : docs) {
    const ot::RgbRaster page = ot::render_page(document.output, 1, 36);
    EXPECT_TRUE(ot::find_bounding_box(page, ot::is_red)) << document.output;
    EXPECT_FALSE(ot::find_bounding_box(page, is_blue)) << document.output;
  }
  EXPECT_TRUE(ot::list_folder(tmp_).empty()) << "the run's copies are removed";
}

// Kept outputs (no overwrite, "否" in the window) are skipped, not failed; an
// input removed while queued says so in its own words.
TEST_F(WindowBatch, KeptOutputsAreSkippedAndAGoneInputIsNamed) {
  const std::vector<BatchDocument> docs = documents(3);
  ot::write_file(docs[1].output, "older");
  const std::vector<BatchEvent> ends = run(seal_form(dir_ / "seal.png"), docs, false, [&](const BatchEvent& event) {
    if (event.index == 0 && event.state == BatchState::Done) fs::remove(docs[2].input);
  });
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].state, BatchState::Done);
  EXPECT_EQ(ends[1].state, BatchState::Skipped);
  EXPECT_EQ(ends[1].message, "输出文件已存在，未替换：doc2_盖章.pdf");
  EXPECT_EQ(batch_state_label(ends[1].state), "已跳过");
  EXPECT_EQ(ot::read_file(docs[1].output), "older");
  EXPECT_EQ(ends[2].state, BatchState::Failed);
  EXPECT_EQ(ends[2].message, INPUT_GONE_MESSAGE);
}

TEST(TakenImages, AnImagePutInPlaceAfterTheStartIsRefused) {
  const ot::TempDir dir;
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(50, 50));
  ot::write_rgba_png(dir / "sign.png", ot::seal_image(40, 20));
  fs::create_directory(dir / "run");
  JobFormState form = seal_form(dir / "seal.png");
  SignaturePlacement signature;
  signature.signer_name = "张三";
  signature.image_path = dir / "sign.png";
  signature.page_range = "1";
  signature.width_value = 10.0;
  form.signature_placements = {signature, signature};  // one image, one copy
  form.image = "  " + form.image + " ";                // typed with spaces

  ImageCopies copies;
  const JobFormState taken = take_job_images(form, dir / "run", copies);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(fs::path(taken.image).parent_path(), dir / "run");
  EXPECT_EQ(fs::path(taken.image).extension(), ".png");
  EXPECT_EQ(taken.signature_placements[0].image_path, taken.signature_placements[1].image_path);
  EXPECT_EQ(ot::read_file(taken.signature_placements[0].image_path), ot::read_file(dir / "sign.png"));
  EXPECT_EQ(use_taken_images(form, copies), taken) << "a child finds the same copies";

  // The library named another file for the seal meanwhile (a re-import with
  // another suffix).
  ot::write_rgba_png(dir / "seal-new.png", blue_seal());
  form.image = (dir / "seal-new.png").string();
  try {
    use_taken_images(form, copies);
    ADD_FAILURE() << "accepted";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), ("印章或签字图片在本次批量盖章开始后被更换：" + (dir / "seal-new.png").string() +
                                "。本文件未盖章，请重新运行批量盖章。")
                                   .c_str());
  }
}

// A placement that follows a text the document lacks, with skip_if_missing:
// alone, the document goes out unchanged and the front says "未盖章"; beside
// another layer, that layer is stamped.
struct SkippedAnchorCase {
  const char* name;
  bool seam_too;
  int pages_stamped;
};

class SkippedAnchor : public testing::TestWithParam<SkippedAnchorCase> {};

TEST_P(SkippedAnchor, TheDocumentIsWrittenWithWhatRemains) {
  const SkippedAnchorCase& c = GetParam();
  const ot::TempDir dir;
  const ot::TempDir tmp;
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(200, 200));
  ot::write_pdf(ot::text_document(2), dir / "a.pdf");
  JobFormState form = seal_form(dir / "seal.png");
  form.seam_enabled = c.seam_too;
  AnchoredStamp anchored;
  anchored.placement.width_value = 20.0;
  anchored.anchor.text = "乙方（盖章）";
  anchored.anchor.skip_if_missing = true;
  form.anchored_stamps = {anchored};

  std::vector<BatchEvent> ends;
  const std::atomic<bool> cancel{false};
  run_batch(form, {{dir / "a.pdf", dir / "a_盖章.pdf", std::nullopt}}, false, cancel, [&](const BatchEvent& event) {
    if (event.state != BatchState::Running) ends.push_back(event);
  });
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].state, BatchState::Done) << ends[0].message;
  EXPECT_EQ(ends[0].pages, c.pages_stamped);
  if (c.pages_stamped == 0) {
    EXPECT_EQ(ends[0].message, NOT_STAMPED_MESSAGE);
    EXPECT_EQ(ot::read_file(dir / "a_盖章.pdf"), ot::read_file(dir / "a.pdf"));
  } else {
    EXPECT_TRUE(ends[0].message.empty());
    EXPECT_TRUE(ot::find_bounding_box(ot::render_page(dir / "a_盖章.pdf", 1, 36), ot::is_red));
  }
  EXPECT_EQ(ot::list_folder(dir.path()), (std::vector<std::string>{"a.pdf", "a_盖章.pdf", "seal.png"}));
}

INSTANTIATE_TEST_SUITE_P(Layers, SkippedAnchor,
                         testing::Values(SkippedAnchorCase{"Alone", false, 0}, SkippedAnchorCase{"BesideTheSeam", true, 2}),
                         [](const testing::TestParamInfo<SkippedAnchorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pdf_stamp::jobs
