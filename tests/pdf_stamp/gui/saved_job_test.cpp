// Saved jobs in the window: what "保存方案…" writes, "载入方案…" puts back
// into another window, and the refusals that leave the form as it was.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "gui_test_support.h"
#include "pdf_stamp/jobs/saved_job_form.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::WindowTest;
using pdf_stamp::StampOptions;
using pdf_stamp::gui::StampApp;

// Fixture for saved-job tests; its helpers share the dialog stub `dialogs_`, which records every
// dialog shown and answers file and cleanup dialogs from queues the tests fill before pressing a
// button.
class SavedJobWindowTest : public WindowTest {
 protected:
  // A window whose libraries hold the seal of "华东公司" and the signature of
  // "张三", with a 3-page document shown.
  StampApp& window_with_libraries() {
    StampApp& app = open_window();
    // Tests open a second window with this helper. The second window loads the first window's job
    // with no refusal, so it finds the seal and signature already in the libraries, and the images
    // are written and imported only once.
    if (!fs::exists(work() / "seal.png")) {
      ot::write_rgba_png(work() / "seal.png", ot::seal_image(200, 200));
      ot::write_rgba_png(work() / "sign.png", ot::seal_image(120, 60));
      app.stamp_library->import_stamp("华东公司", "公章", work() / "seal.png");
      app.signature_library->import_signature("张三", work() / "sign.png");
    }
    // Both choice lists are rebuilt after any import, so a company or signer set on the form next
    // names an entry the window lists.
    app._refresh_company_choices();
    app._refresh_signature_choices();
    load_document(3, "合同.pdf");
    return app;
  }

  // Clicks the push button found under that name, as a user would, so the window's own slot runs.
  void press(const char* button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }

  // The message boxes shown so far (file dialogs left out).
  std::vector<orvane::gui_testing::ShownDialog> boxes() const {
    // File dialogs are recorded too, as kinds "open" and "save", and they are dropped here so that
    // an empty result means no warning or error was shown.
    std::vector<orvane::gui_testing::ShownDialog> found;
    for (const auto& shown : dialogs_->shown)
      if (shown.kind != "open" && shown.kind != "save") found.push_back(shown);
    return found;
  }

  fs::path job_path() const { return work() / "方案.json"; }
};

TEST_F(SavedJobWindowTest, WindowToFileToWindowGivesTheSameJob) {
  StampApp& first = window_with_libraries();
  first.company_var.set("华东公司");
  first.stamp_type_var.set("公章");
  // Picks the seal from company and type into the image path; the assertion stops the test early
  // if the library lookup found nothing.
  first._library_selection_changed();
  ASSERT_FALSE(first.image_var.get().empty());
  // Away from every initial value the form offers.
  first.size_mode_var.set("固定毫米");
  first.normal_pages_var.set("2");
  first.normal_width_var.set("36.5");
  first.normal_position_var.set("居中");
  set_positions(30.0, 40.0, 20.0);
  // Records the current normal settings (page 2, 36.5 wide, centred) as a placement; the form's
  // pages then change to "1,3", so placement and form hold different values that must both
  // survive.
  first._add_normal_placement();
  first.normal_pages_var.set("1,3");
  first.seam_pages_var.set("2-3");
  first.seam_width_var.set("28");
  first.seam_side_var.set("左侧");
  first.reverse_var.set(true);
  first.seam_group_var.set("2");
  first.double_sided_var.set(true);
  first.multiply_ink_var.set(true);
  first.opacity_var.set("85");
  first.rotation_var.set("-7.5");
  first.margin_var.set("4");
  first.flatten_var.set(false);
  first.output_page_mode_var.set("保留全部");
  // The signature from the library goes on page 2, so the save check can find the signer by name.
  add_signature_on_page("张三", *first.signature_library->get("张三"), 2);
  first.signature_width_var.set("21");
  // Placements that follow text, a stamp and a signature.
  pdf_stamp::gui::AnchorFields anchor;
  anchor.text = "乙方（盖章）";
  anchor.occurrence = "最后一处";
  anchor.offset_x_mm = "12.5";
  anchor.offset_y_mm = "-3";
  anchor.skip_if_missing = true;
  first._add_anchored_entry(anchor);
  anchor.kind = "签字";
  anchor.text = "乙方代表";
  anchor.skip_if_missing = false;
  first.signature_person_var.set("张三");
  first.signature_var.set(first.signature_library->get("张三")->string());
  first._add_anchored_entry(anchor);
  ASSERT_EQ(first.page_objects().anchored_stamps.size(), 1u);
  ASSERT_EQ(first.page_objects().anchored_signatures.size(), 1u);
  // Copied before saving, so what the second window shows is compared with what the first held,
  // not with live state.
  const auto anchored_stamps = first.page_objects().anchored_stamps;
  const auto anchored_signatures = first.page_objects().anchored_signatures;
  const StampOptions saved = first._build_stamp_options(false);
  ASSERT_EQ(saved.normal_placements.size(), 1u);
  ASSERT_EQ(saved.signature_placements.size(), 1u);

  // Queued answers are taken by the next file dialog, here the save dialog's chosen path.
  dialogs_->file_answers.push_back(job_path());
  press("save_job_button");
  ASSERT_TRUE(fs::exists(job_path()));
  EXPECT_EQ(orvane::gui_testing::utf8(first.status_text()), "已保存方案：方案.json");

  StampApp& second = window_with_libraries();
  const StampOptions before = second._build_stamp_options(false);
  // If a fresh window already built these options, the equality after loading would pass even if
  // loading did nothing.
  ASSERT_NE(before, saved) << "a fresh window must differ, or the test shows nothing";
  dialogs_->shown.clear();
  dialogs_->file_answers.push_back(job_path());
  press("load_job_button");
  // The streamed text is evaluated only when the expectation fails, that is when a box exists, so
  // `front()` is never called on an empty list.
  EXPECT_TRUE(boxes().empty()) << boxes().front().text;
  EXPECT_EQ(second._build_stamp_options(false), saved);
  EXPECT_EQ(second.page_objects().anchored_stamps, anchored_stamps);
  EXPECT_EQ(second.page_objects().anchored_signatures, anchored_signatures);
  EXPECT_EQ(second.company_var.get(), "华东公司");
  EXPECT_EQ(second.stamp_type_var.get(), "公章");
  // The form shows what the job holds, not only the record.
  EXPECT_EQ(second.size_mode_var.get(), "固定毫米");
  EXPECT_EQ(second.rotation_var.get(), "-7.5");
  EXPECT_EQ(second.seam_group_var.get(), "2");
  EXPECT_TRUE(second.multiply_ink_var.get());
}

// A job file's text and the exact message its refusal must show.
struct MissingCase {
  const char* name;
  const char* job_json;
  const char* message;
};

class SavedJobRefusal : public SavedJobWindowTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(SavedJobRefusal, SaysWhatIsMissingAndChangesNothing) {
  StampApp& app = window_with_libraries();
  // The jobs below all ask for 50 percent opacity, so any partial load before the refusal would
  // move this 70 and break the final comparison.
  app.opacity_var.set("70");
  const StampOptions before = app._build_stamp_options(false);
  ot::write_file(job_path(), GetParam().job_json);

  dialogs_->shown.clear();
  dialogs_->file_answers.push_back(job_path());
  press("load_job_button");
  // Exactly one error box per refusal, with no second message after it.
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, "error");
  EXPECT_EQ(boxes()[0].title, "无法载入方案");
  EXPECT_EQ(boxes()[0].text, GetParam().message);
  EXPECT_EQ(app._build_stamp_options(false), before);
}

// The cases cover a missing seal, a second signer missing while the first exists (only the missing
// one is named), a missing signer of an anchored signature, and a file without a version field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedJobRefusal,
    testing::Values(
        MissingCase{"SealNotInTheLibrary",
                    R"({"version": 1, "ink": {"opacity_percent": 50},
                        "seal": {"company": "西北公司", "kind": "合同章"}})",
                    "方案中的印章在公司印章库中找不到：西北公司（合同章）。请先导入该印章。"},
        MissingCase{"SignerNotInTheLibrary",
                    R"({"version": 1, "ink": {"opacity_percent": 50},
                        "signature": {"placements": [{"signer": "张三", "pages": "1", "width": 16},
                                                     {"signer": "李四", "pages": "2", "width": 16}]}})",
                    "方案中的签字人在签字库中找不到：李四。请先导入该签字。"},
        MissingCase{"SignerOfAnAnchoredSignatureNotInTheLibrary",
                    R"({"version": 1, "ink": {"opacity_percent": 50},
                        "complete_stamp": {"placements": [{"width": 30, "anchor": {"text": "乙方（盖章）"}}]},
                        "signature": {"placements": [{"signer": "李四", "width": 16,
                                                      "anchor": {"text": "乙方（签字）"}}]}})",
                    "方案中的签字人在签字库中找不到：李四。请先导入该签字。"},
        MissingCase{"NotAJobFile", R"({"companies": []})", "文件不是盖章方案（缺少 version 字段）。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Saving refuses seals and signatures that did not come from the libraries, and it writes no file
// in either case.
TEST_F(SavedJobWindowTest, ASealOrSignatureFromOutsideTheLibrariesIsNotSaved) {
  StampApp& app = window_with_libraries();
  // A seal image picked from a folder, not from the library.
  ot::write_rgba_png(work() / "loose.png", ot::seal_image(100, 100));
  app.image_var.set((work() / "loose.png").string());
  dialogs_->shown.clear();
  dialogs_->file_answers.push_back(job_path());
  press("save_job_button");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].title, "无法保存方案");
  EXPECT_NE(dialogs_->shown[0].text.find("当前印章图片不在公司印章库中"), std::string::npos);
  EXPECT_FALSE(fs::exists(job_path()));

  // A one-off signature image.
  app.image_var.set("");
  // The page index is 0 here, where the round-trip test used 2.
  add_signature_on_page("临时签字（不保存）", work() / "loose.png", 0);
  dialogs_->shown.clear();
  press("save_job_button");
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_NE(dialogs_->shown[0].text.find("签字“临时签字（不保存）”不在签字库中"), std::string::npos);
  EXPECT_FALSE(fs::exists(job_path()));
}

// A seal photographed on paper and cleaned when it was imported: the cleaned
// copy is the library's seal, so the job saves, and a window that loads the
// job stamps the cleaned copy, not the photo.
TEST_F(SavedJobWindowTest, TheLibrarysCleanedSealIsSavedAndLoadedBack) {
  StampApp& app = window_with_libraries();
  // An off-white 160 x 120 photo with the seal's opaque pixels pasted at offset (40, 30), saved as
  // a JPEG at quality 95, so the import has a background to remove and borders to trim.
  pdf_stamp::RgbaImage photo = ot::solid_image(160, 120, 236, 230, 218, 255);
  const pdf_stamp::RgbaImage seal = ot::seal_image(60, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      if (ot::pixel_at(seal, x, y)[3] != 0) ot::set_pixel(photo, 40 + x, 30 + y, ot::pixel_at(seal, x, y));
  ot::write_jpeg(work() / "photo.jpg", photo, 95);
  app.company_var.set("华南公司");
  app.stamp_type_var.set("公章");
  pdf_stamp::SealCleanup cleanup;
  cleanup.remove_white_background = true;
  cleanup.trim_borders = true;
  // The import's cleanup dialog answers with this cleanup, and its file dialog picks the photo.
  dialogs_->cleanup_answers.push_back(cleanup);
  dialogs_->file_answers.push_back(work() / "photo.jpg");
  press("import_stamp_button");
  const fs::path cleaned = fs::path(app.image_var.get());
  // The import stores the cleaned copy in a folder named "cleaned-images"; the loaded job must
  // point at this copy, not at the JPEG.
  ASSERT_EQ(cleaned.parent_path().filename(), "cleaned-images");
  EXPECT_EQ(app.stamp_library->get("华南公司", "公章"), cleaned) << "the library shows the cleaned copy";

  dialogs_->shown.clear();
  dialogs_->file_answers.push_back(job_path());
  press("save_job_button");
  EXPECT_TRUE(boxes().empty()) << boxes().front().text;
  ASSERT_TRUE(fs::exists(job_path()));

  StampApp& second = window_with_libraries();
  dialogs_->file_answers.push_back(job_path());
  press("load_job_button");
  EXPECT_TRUE(boxes().empty()) << boxes().front().text;
  EXPECT_EQ(second.company_var.get(), "华南公司");
  EXPECT_EQ(fs::path(second.image_var.get()), cleaned);
  EXPECT_EQ(second._build_stamp_options(false).stamp_image, cleaned);
}

TEST(FormNumberText, ReadsBackAsTheSameNumber) {
  // Each value written as form text must parse back to the same double. For example, 0.1 + 0.2 is
  // 0.30000000000000004, so the text needs enough digits to read back exactly.
  for (double value : {19.0, 42.5, -0.125, 0.1 + 0.2, 1e-7, 85.0}) {
    const std::string text = pdf_stamp::gui::form_number_text(value);
    EXPECT_EQ(pdf_stamp::gui::parse_form_number(text), value) << text;
  }
  // Whole numbers are written without a decimal point or trailing zeros.
  EXPECT_EQ(pdf_stamp::gui::form_number_text(19.0), "19");
}

}  // namespace
