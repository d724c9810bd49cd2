// Images to PDF: page sizes from the recorded resolution, frames, upright
// pictures, transparency and lossless samples, checked in the written PDF.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "conversion_fixtures.h"
#include "pdf_stamp/input_conversion/image_frames.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::from_vips;
using orvane::testing::list_folder;
using orvane::testing::pattern_raster;
using orvane::testing::PdfImagePage;
using orvane::testing::Raster;
using orvane::testing::read_file;
using orvane::testing::read_image_pdf;
using orvane::testing::TempDir;
using orvane::testing::tiff_bytes;
using orvane::testing::TiffPage;
using orvane::testing::to_vips;
using orvane::testing::write_file;

class ImageToPdf : public ::testing::Test {
 protected:
  void SetUp() override { ensure_vips_started(); }
  TempDir dir;
};

// The content stream must draw /Im0 over the whole page and nothing else.
void expect_full_page_drawing(const PdfImagePage& page) {
  std::smatch match;
  ASSERT_TRUE(std::regex_match(page.content, match,
                               std::regex(R"(\s*q\s+([0-9.]+)\s+0\s+0\s+([0-9.]+)\s+0\s+0\s+cm\s+/Im0\s+Do\s+Q\s*)")))
      << page.content;
  EXPECT_NEAR(std::stod(match[1]), page.width_pt, 1e-5);
  EXPECT_NEAR(std::stod(match[2]), page.height_pt, 1e-5);
}

void expect_rgb_image(const PdfImagePage& page, const Raster& expected) {
  EXPECT_EQ(page.image_count, 1);
  EXPECT_EQ(page.image_filter, "/FlateDecode");
  EXPECT_EQ(page.image_colour_space, "/DeviceRGB");
  EXPECT_EQ(page.image_bits, 8);
  EXPECT_EQ(page.image.width, expected.width);
  EXPECT_EQ(page.image.height, expected.height);
  ASSERT_EQ(expected.bands, 3);
  EXPECT_TRUE(page.image.samples == expected.samples) << "embedded samples differ from the source pixels";
}

struct SizeCase {
  std::string name;
  std::string file_name;
  int width_px;
  int height_px;
  // Writes the fixture file; returns the pixels it holds when decoded.
  std::function<Raster(const std::filesystem::path&, const Raster&)> write;
  double expected_width_pt;
  double expected_height_pt;
  double tolerance_pt;
};

std::function<Raster(const std::filesystem::path&, const Raster&)> saved_by_vips(
    std::optional<double> dpi_x, std::optional<double> dpi_y, std::string options = "") {
  return [=](const std::filesystem::path& path, const Raster& raster) {
    to_vips(raster, dpi_x, dpi_y).write_to_file((path.string() + options).c_str());
    // Lossy formats: the reference is what the file decodes to.
    return from_vips(vips::VImage::new_from_file(path.c_str()));
  };
}

std::function<Raster(const std::filesystem::path&, const Raster&)> saved_as_tiff(
    std::pair<std::uint32_t, std::uint32_t> x_dpi, std::pair<std::uint32_t, std::uint32_t> y_dpi) {
  return [=](const std::filesystem::path& path, const Raster& raster) {
    write_file(path, tiff_bytes({TiffPage{raster, x_dpi, y_dpi, std::nullopt, false}}));
    return raster;
  };
}

class PageSize : public ImageToPdf, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PageSize, FollowsRecordedResolutionAndKeepsPixels) {
  const SizeCase& row = GetParam();
  const std::filesystem::path source = dir / row.file_name;
  const Raster pixels = row.write(source, pattern_raster(row.width_px, row.height_px));
  const std::filesystem::path output = dir / "out.pdf";

  _image_to_pdf(source, output);

  const std::vector<PdfImagePage> pages = read_image_pdf(output);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width_pt, row.expected_width_pt, row.tolerance_pt);
  EXPECT_NEAR(pages[0].height_pt, row.expected_height_pt, row.tolerance_pt);
  expect_full_page_drawing(pages[0]);
  expect_rgb_image(pages[0], pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageSize,
    ::testing::Values(
        SizeCase{"jpeg_300dpi", "a.jpg", 600, 300, saved_by_vips(300, 300, "[Q=95]"), 144, 72, 0},
        SizeCase{"tiff_300dpi", "a.tif", 600, 300, saved_as_tiff({300, 1}, {300, 1}), 144, 72, 0},
        // PNG stores whole pixels per metre: "300 dpi" is 11811 px/m.
        SizeCase{"png_300dpi", "a.png", 600, 300, saved_by_vips(300, 300), 600 * 72 / (11811 * 0.0254),
                 300 * 72 / (11811 * 0.0254), 1e-5},
        SizeCase{"png_without_resolution", "a.png", 960, 480, saved_by_vips(std::nullopt, std::nullopt), 720,
                 360, 0},
        SizeCase{"jpeg_30dpi_read_as_96", "a.jpg", 960, 480, saved_by_vips(30, 30, "[Q=95]"), 720, 360, 0},
        SizeCase{"jpeg_601dpi_read_as_96", "a.jpg", 960, 480, saved_by_vips(601, 601, "[Q=95]"), 720, 360, 0},
        SizeCase{"tiff_one_axis_out_of_range", "a.tif", 960, 480, saved_as_tiff({300, 1}, {20, 1}), 720, 360, 0},
        SizeCase{"tiff_36dpi_limit_kept", "a.tif", 360, 180, saved_as_tiff({36, 1}, {36, 1}), 720, 360, 0},
        SizeCase{"tiff_600dpi_limit_kept", "a.tif", 600, 300, saved_as_tiff({600, 1}, {600, 1}), 72, 36, 0},
        SizeCase{"tiff_fractional_and_unequal", "a.tiff", 600, 300, saved_as_tiff({145, 2}, {1001, 10}),
                 600 * 72 / 72.5, 300 * 72 / 100.1, 1e-5},
        SizeCase{"webp_without_resolution", "a.webp", 960, 480,
                 saved_by_vips(std::nullopt, std::nullopt, "[lossless]"), 720, 360, 0},
        SizeCase{"bmp", "a.bmp", 960, 480, saved_by_vips(std::nullopt, std::nullopt), 720, 360, 0},
        // The content picks the decoder, not the name.
        SizeCase{"jpeg_named_png", "photo.png", 600, 300,
                 [](const std::filesystem::path& path, const Raster& raster) {
                   const std::filesystem::path jpeg = path.parent_path() / "real.jpg";
                   to_vips(raster, 300, 300).write_to_file(jpeg.c_str());
                   std::filesystem::rename(jpeg, path);
                   return from_vips(vips::VImage::new_from_file(path.c_str()));
                 },
                 144, 72, 0},
        // 14400 px at 36 dpi is 28800 pt wide: the longer side becomes 14400 pt
        // and the shorter one half of its 200 pt; the pixels stay.
        SizeCase{"clamped_to_14400pt", "wide.tif", 14400, 100, saved_as_tiff({36, 1}, {36, 1}), 14400, 100, 0},
        SizeCase{"clamped_tall_unequal_dpi", "tall.tif", 50, 30000, saved_as_tiff({50, 1}, {72, 1}),
                 50 * 72 / 50.0 * 14400 / 30000.0, 14400, 1e-5}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(ImageToPdf, EveryTiffPageBecomesAPageSizedFromItsOwnFrame) {
  const std::vector<TiffPage> tiff{
      {pattern_raster(60, 40, 1), std::pair{72u, 1u}, std::pair{72u, 1u}, std::nullopt, false},
      {pattern_raster(30, 90, 2), std::pair{144u, 1u}, std::pair{144u, 1u}, std::nullopt, false},
      {pattern_raster(50, 50, 3), std::nullopt, std::nullopt, std::nullopt, false},
  };
  write_file(dir / "scan.tiff", tiff_bytes(tiff));

  _image_to_pdf(dir / "scan.tiff", dir / "scan.pdf");

  const std::vector<PdfImagePage> pages = read_image_pdf(dir / "scan.pdf");
  ASSERT_EQ(pages.size(), 3u);
  const double expected[3][2] = {{60, 40}, {15, 45}, {37.5, 37.5}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_DOUBLE_EQ(pages[i].width_pt, expected[i][0]);
    EXPECT_DOUBLE_EQ(pages[i].height_pt, expected[i][1]);
    expect_full_page_drawing(pages[i]);
    expect_rgb_image(pages[i], tiff[i].raster);
  }
}

TEST_F(ImageToPdf, EveryFrameOfAnAnimatedWebpBecomesAPage) {
  const std::vector<Raster> frames{pattern_raster(40, 30, 1), pattern_raster(40, 30, 2), pattern_raster(40, 30, 3)};
  std::vector<vips::VImage> images;
  for (const Raster& frame : frames) images.push_back(to_vips(frame));
  vips::VImage strip = vips::VImage::arrayjoin(images, vips::VImage::option()->set("across", 1));
  strip.set("page-height", 30);
  strip.set("delay", std::vector<int>{100, 100, 100}.data(), 3);
  strip.write_to_file((dir / "anim.webp").string().append("[lossless]").c_str());

  _image_to_pdf(dir / "anim.webp", dir / "anim.pdf");

  const std::vector<PdfImagePage> pages = read_image_pdf(dir / "anim.pdf");
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_DOUBLE_EQ(pages[i].width_pt, 30);
    EXPECT_DOUBLE_EQ(pages[i].height_pt, 22.5);
    expect_rgb_image(pages[i], frames[i]);
  }
}

// The displayed picture for each EXIF orientation, from the stored one.
Raster upright_by_hand(const Raster& stored, int orientation) {
  const bool turned = orientation >= 5;
  Raster shown{turned ? stored.height : stored.width, turned ? stored.width : stored.height, 3, {}};
  shown.samples.resize(stored.samples.size());
  const int w = stored.width;
  const int h = stored.height;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      for (int band = 0; band < 3; ++band)
        shown.samples[(static_cast<std::size_t>(y) * shown.width + x) * 3 + band] =
            static_cast<char>(stored.at(sx, sy, band));
    }
  return shown;
}

TEST_F(ImageToPdf, ExifOrientationPutsThePictureUprightAndXDpiDividesTheUprightWidth) {
  // Stored 60 × 40 at 100 × 50 dpi.
  const Raster stored = pattern_raster(60, 40, 7);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::filesystem::path source = dir / ("o" + std::to_string(orientation) + ".tif");
    write_file(source, tiff_bytes({TiffPage{stored, std::pair{100u, 1u}, std::pair{50u, 1u}, orientation, false}}));
    const std::filesystem::path output = dir / ("o" + std::to_string(orientation) + ".pdf");

    _image_to_pdf(source, output);

    const std::vector<PdfImagePage> pages = read_image_pdf(output);
    ASSERT_EQ(pages.size(), 1u);
    const Raster upright = upright_by_hand(stored, orientation);
    EXPECT_DOUBLE_EQ(pages[0].width_pt, upright.width * 72 / 100.0);
    EXPECT_DOUBLE_EQ(pages[0].height_pt, upright.height * 72 / 50.0);
    expect_rgb_image(pages[0], upright);
  }
}

TEST_F(ImageToPdf, PhotoTakenWithTheCameraTurnedGivesAnUprightPortraitPage) {
  // The sensor's picture: top half red, bottom half blue, as a camera turned
  // a quarter clockwise stores a scene whose left is blue and right is red.
  vips::VImage red = vips::VImage::black(80, 30).new_from_image(std::vector<double>{220, 20, 20});
  vips::VImage blue = vips::VImage::black(80, 30).new_from_image(std::vector<double>{20, 20, 220});
  vips::VImage sensor = red.join(blue, VIPS_DIRECTION_VERTICAL).cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  sensor.set("orientation", 6);
  sensor.write_to_file((dir / "photo.jpg").string().append("[Q=95]").c_str());

  _image_to_pdf(dir / "photo.jpg", dir / "photo.pdf");

  const std::vector<PdfImagePage> pages = read_image_pdf(dir / "photo.pdf");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_LT(pages[0].width_pt, pages[0].height_pt);
  ASSERT_EQ(pages[0].image.width, 60);
  ASSERT_EQ(pages[0].image.height, 80);
  const Raster& shown = pages[0].image;
  for (const int y : {5, 40, 75}) {
    SCOPED_TRACE("row " + std::to_string(y));
    EXPECT_GT(shown.at(10, y, 2), 180);  // left: blue
    EXPECT_LT(shown.at(10, y, 0), 60);
    EXPECT_GT(shown.at(50, y, 0), 180);  // right: red
    EXPECT_LT(shown.at(50, y, 2), 60);
  }
}

struct PixelCase {
  std::string name;
  std::string bytes;  // the PNG file
  int width;
  int height;
  // (x, y) → expected RGB
  std::vector<std::pair<std::pair<int, int>, std::array<int, 3>>> expected;
};

std::string vips_png(const vips::VImage& image) {
  void* buffer = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(".png", &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

// 2 × 1 images: a transparent pixel then an opaque one.
std::vector<PixelCase> pixel_cases() {
  using orvane::testing::png_bytes;
  std::vector<PixelCase> cases;
  const std::vector<std::pair<std::pair<int, int>, std::array<int, 3>>> white_then_red{
      {{0, 0}, {255, 255, 255}}, {{1, 0}, {200, 30, 40}}};
  cases.push_back({"rgba", png_bytes(2, 1, 8, 6, std::string("\x00\x00\x00\x00\xC8\x1E\x28\xFF", 8)), 2, 1,
                   white_then_red});
  cases.push_back({"palette_with_transparent_entry",
                   png_bytes(2, 1, 8, 3, std::string("\x00\x01", 2), std::string("\x00\x00\x00\xC8\x1E\x28", 6),
                             std::string("\x00", 1)),
                   2, 1, white_then_red});
  cases.push_back({"rgb_colour_key",
                   png_bytes(2, 1, 8, 2, std::string("\x00\x00\x00\xC8\x1E\x28", 6), {},
                             std::string("\x00\x00\x00\x00\x00\x00", 6)),
                   2, 1, white_then_red});
  cases.push_back({"grey_colour_key",
                   png_bytes(2, 1, 8, 0, std::string("\x10\x4D", 2), {}, std::string("\x00\x10", 2)), 2, 1,
                   {{{0, 0}, {255, 255, 255}}, {{1, 0}, {77, 77, 77}}}});
  cases.push_back({"grey_with_alpha", png_bytes(2, 1, 8, 4, std::string("\x00\x00\x4D\xFF", 4)), 2, 1,
                   {{{0, 0}, {255, 255, 255}}, {{1, 0}, {77, 77, 77}}}});
  cases.push_back({"grey", png_bytes(2, 1, 8, 0, std::string("\x00\x4D", 2)), 2, 1,
                   {{{0, 0}, {0, 0, 0}}, {{1, 0}, {77, 77, 77}}}});
  cases.push_back({"rgba_16_bit",
                   png_bytes(2, 1, 16, 6,
                             std::string("\x00\x00\x00\x00\x00\x00\x00\x00"
                                         "\xFF\xFF\x80\x80\x00\x00\xFF\xFF",
                                         16)),
                   2, 1, {{{0, 0}, {255, 255, 255}}, {{1, 0}, {255, 128, 0}}}});
  cases.push_back({"grey_16_bit", png_bytes(2, 1, 16, 0, std::string("\x80\x80\xFF\xFF", 4)), 2, 1,
                   {{{0, 0}, {128, 128, 128}}, {{1, 0}, {255, 255, 255}}}});
  // A large transparent picture drawn by libvips: a red disc on nothing.
  const vips::VImage centred = vips::VImage::xyz(64, 64) - std::vector<double>{32, 32};
  const vips::VImage disc_alpha = (centred * centred).bandmean() * 2 < 256;
  const vips::VImage disc = vips::VImage::black(64, 64)
                                .new_from_image(std::vector<double>{230, 10, 10})
                                .bandjoin(disc_alpha)
                                .cast(VIPS_FORMAT_UCHAR)
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  cases.push_back({"transparent_background", "", 64, 64,
                   {{{0, 0}, {255, 255, 255}}, {{63, 5}, {255, 255, 255}}, {{32, 32}, {230, 10, 10}}}});
  cases.back().bytes = vips_png(disc);
  return cases;
}

TEST_F(ImageToPdf, TransparencyIsLaidOverWhiteAndEveryColourTypeBecomesEightBitRgb) {
  for (const PixelCase& row : pixel_cases()) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path source = dir / (row.name + ".png");
    write_file(source, row.bytes);
    const std::filesystem::path output = dir / (row.name + ".pdf");

    _image_to_pdf(source, output);

    const std::vector<PdfImagePage> pages = read_image_pdf(output);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].image_colour_space, "/DeviceRGB");
    EXPECT_EQ(pages[0].image_bits, 8);
    ASSERT_EQ(pages[0].image.width, row.width);
    ASSERT_EQ(pages[0].image.height, row.height);
    ASSERT_EQ(pages[0].image.samples.size(), static_cast<std::size_t>(row.width * row.height * 3));
    for (const auto& [point, colour] : row.expected) {
      SCOPED_TRACE("pixel " + std::to_string(point.first) + "," + std::to_string(point.second));
      for (int band = 0; band < 3; ++band)
        EXPECT_EQ(pages[0].image.at(point.first, point.second, band), colour[band]) << "band " << band;
    }
  }
}

TEST_F(ImageToPdf, ADamagedFrameLeavesTheExistingOutputAsItWas) {
  const std::vector<TiffPage> tiff{
      {pattern_raster(20, 20, 1), std::nullopt, std::nullopt, std::nullopt, false},
      {pattern_raster(20, 20, 2), std::nullopt, std::nullopt, std::nullopt, true},
  };
  write_file(dir / "scan.tif", tiff_bytes(tiff));
  write_file(dir / "out.pdf", "previous output");

  try {
    _image_to_pdf(dir / "scan.tif", dir / "out.pdf");
    FAIL() << "a frame whose samples are missing was accepted";
  } catch (const InputConversionError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("无法读取图片：", 0), 0u) << error.what();
    EXPECT_GT(std::string(error.what()).size(), std::string("无法读取图片：").size());
  }
  EXPECT_EQ(read_file(dir / "out.pdf"), "previous output");
  EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"out.pdf", "scan.tif"}));
}

TEST_F(ImageToPdf, ImageDpiReadsTheFrameRecord) {
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 300, 150)), (std::pair{300.0, 150.0}));
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 72.25, 600)), (std::pair{72.25, 600.0}));
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 35.9, 300)), (std::pair{96.0, 96.0}));
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 0, 0)), (std::pair{96.0, 96.0}));
}

}  // namespace
}  // namespace pdf_stamp
