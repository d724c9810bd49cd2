// The clean-up dialog on the offscreen platform: the picture is decoded off
// the window thread at preview size, each change is cleaned there too and
// arrives whole, and the before picture outlines what trimming cuts.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSpinBox>

#include <algorithm>

#include "gui_test_support.h"
#include "pdf_stamp/gui/seal_cleanup_dialog.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace {

namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using pdf_stamp::SealCleanup;
using pdf_stamp::gui::SealCleanupDialog;

constexpr int PHOTO_W = 2400;
constexpr int PHOTO_H = 1800;
// Where the seal lies in the photo.
constexpr int SEAL_X = 900, SEAL_Y = 500, SEAL_PX = 800;

// Paints only the seal pixels whose alpha is nonzero onto the off-white photo at (SEAL_X, SEAL_Y),
// then saves it as a JPEG at quality 90, so the seal's edges are lossy and the later checks allow
// a few pixels of slack.
std::filesystem::path write_photo(const ot::TempDir& dir) {
  pdf_stamp::RgbaImage photo = ot::solid_image(PHOTO_W, PHOTO_H, 250, 248, 244, 255);
  const pdf_stamp::RgbaImage seal = ot::seal_image(SEAL_PX, SEAL_PX);
  for (int y = 0; y < SEAL_PX; ++y)
    for (int x = 0; x < SEAL_PX; ++x)
      if (ot::pixel_at(seal, x, y)[3] != 0) ot::set_pixel(photo, SEAL_X + x, SEAL_Y + y, ot::pixel_at(seal, x, y));
  const std::filesystem::path path = dir / "photo.jpg";
  ot::write_jpeg(path, photo, 90);
  return path;
}

// Builds the clean-up choices the dialog starts from; the threshold defaults to
// DEFAULT_WHITE_THRESHOLD, so choices(true, true) removes white and trims with the default
// threshold.
SealCleanup choices(bool remove, bool trim, int threshold = pdf_stamp::DEFAULT_WHITE_THRESHOLD) {
  SealCleanup value;
  value.remove_white_background = remove;
  value.trim_borders = trim;
  value.white_threshold = threshold;
  return value;
}

TEST(SealCleanupDialog, DecodesOnceAtPreviewSizeOffTheWindowThreadAndOutlinesTheCut) {
  const ot::TempDir dir;
  const std::filesystem::path photo = write_photo(dir);
  SealCleanupDialog dialog(nullptr, photo, choices(true, true));
  // The constructor leaves the decoding to the worker: nothing is shown yet.
  EXPECT_FALSE(dialog.showing_current());
  EXPECT_TRUE(dialog.preview_size().isEmpty());
  // Decoding and cleaning run on the worker, so the test polls the event loop for up to 30 seconds
  // until the current choices' picture is shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.showing_current(); }, 30000));

  const int longest = SealCleanupDialog::PREVIEW_PX;
  // The longer side becomes PREVIEW_PX and the height keeps the 2400:1800 ratio with integer
  // division, giving PREVIEW_PX * 3 / 4.
  EXPECT_EQ(dialog.preview_size(), QSize(longest, longest * PHOTO_H / PHOTO_W));
  // Photo coordinates times this scale give preview coordinates, so the outlined cut should sit at
  // SEAL_X * scale, within 2 pixels for the corner and 3 for the size.
  const double scale = static_cast<double>(longest) / PHOTO_W;
  ASSERT_TRUE(dialog.shown_cut().has_value());
  const pdf_stamp::PixelRect cut = *dialog.shown_cut();
  EXPECT_NEAR(cut.x, SEAL_X * scale, 2.0);
  EXPECT_NEAR(cut.y, SEAL_Y * scale, 2.0);
  EXPECT_NEAR(cut.width, SEAL_PX * scale, 3.0);
  EXPECT_NEAR(cut.height, SEAL_PX * scale, 3.0);
  auto* after = dialog.findChild<QLabel*>("cleanup_after");
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(after->pixmap().isNull());

  // Without trimming nothing is outlined.
  dialog.findChild<QCheckBox*>("cleanup_trim")->setChecked(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.showing_current(); }, 30000));
  EXPECT_FALSE(dialog.shown_cut().has_value());

  // Changes in quick succession: only the last one's picture stays.
  auto* threshold = dialog.findChild<QSpinBox*>("cleanup_threshold");
  // Five changes in a row without waiting; after one wait, cleanup() must hold only the last of
  // them, threshold 240 with trimming back on.
  for (const int value : {180, 200, 220, 240}) threshold->setValue(value);
  dialog.findChild<QCheckBox*>("cleanup_trim")->setChecked(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.showing_current(); }, 30000));
  EXPECT_EQ(dialog.cleanup(), choices(true, true, 240));
  EXPECT_TRUE(dialog.shown_cut().has_value());
}

TEST(SealCleanupDialog, ADamagedPictureIsToldInChinese) {
  const ot::TempDir dir;
  const std::filesystem::path photo = write_photo(dir);
  const std::string whole = ot::read_file(photo);
  // Keeping only the first 40 bytes leaves a JPEG that cannot be decoded.
  ot::write_file(dir / "cut.jpg", whole.substr(0, 40));
  SealCleanupDialog dialog(nullptr, dir / "cut.jpg", choices(true, true));
  auto* problem = dialog.findChild<QLabel*>("cleanup_problem");
  ASSERT_NE(problem, nullptr);
  // The error arrives from the worker, so the test waits until the label is filled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !problem->text().isEmpty(); }, 30000));
  // rfind with start 0 can only match at position 0, so this checks that the text starts with the
  // message.
  EXPECT_EQ(utf8(problem->text()).rfind("无法读取图片：", 0), 0u) << utf8(problem->text());
}

}  // namespace
