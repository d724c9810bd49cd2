// Images to PDF: page sizes from the recorded resolution, frames, upright
// pictures, transparency and lossless samples, checked in the written PDF.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/vips_modules.h"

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

// Fixture for every test in this file: SetUp starts libvips before each test, and the TempDir
// member gives each test its own folder for sources and outputs.
class ImageToPdf : public ::testing::Test {
 protected:
  void SetUp() override { ensure_vips_started(); }
  // The tests below check what ends up in this folder, so only the files a test writes itself
  // should appear here.
  TempDir dir;
};

// The content stream must draw /Im0 over the whole page and nothing else.
void expect_full_page_drawing(const PdfImagePage& page) {
  // regex_match must match the whole content stream. Any extra operator, a second image or a
  // translation in the matrix makes the helper fail. The two captured numbers are the horizontal
  // and vertical scale of the cm matrix.
  std::smatch match;
  // An ASSERT inside a void helper returns only from the helper. The caller keeps running its
  // later checks.
  ASSERT_TRUE(std::regex_match(page.content, match,
                               std::regex(R"(\s*q\s+([0-9.]+)\s+0\s+0\s+([0-9.]+)\s+0\s+0\s+cm\s+/Im0\s+Do\s+Q\s*)")))
      << page.content;
  // Drawing the image XObject, which fills the unit square, through a scale equal to the page size
  // is what makes it cover the page exactly. For a 144 × 72 pt page the stream must read "q 144 0
  // 0 72 0 0 cm /Im0 Do Q".
  EXPECT_NEAR(std::stod(match[1]), page.width_pt, 1e-5);
  EXPECT_NEAR(std::stod(match[2]), page.height_pt, 1e-5);
}

// Checks that the page holds one image, stored as 8-bit RGB with Flate compression, whose decoded
// samples equal the expected raster byte for byte. That shows the embedded copy is lossless.
void expect_rgb_image(const PdfImagePage& page, const Raster& expected) {
  EXPECT_EQ(page.image_count, 1);
  // Flate is lossless, so even JPEG sources are expected to be re-encoded rather than embedded as
  // JPEG data. That is why the sample check below can be exact.
  EXPECT_EQ(page.image_filter, "/FlateDecode");
  EXPECT_EQ(page.image_colour_space, "/DeviceRGB");
  EXPECT_EQ(page.image_bits, 8);
  EXPECT_EQ(page.image.width, expected.width);
  EXPECT_EQ(page.image.height, expected.height);
  ASSERT_EQ(expected.bands, 3);
  // The whole sample strings are compared at once, so a failure reports only that they differ, not
  // where.
  EXPECT_TRUE(page.image.samples == expected.samples) << "embedded samples differ from the source pixels";
}

// One row of the page-size table: a source file, a way to write it, and the page size in points it
// must produce.
struct SizeCase {
  std::string name;
  std::string file_name;
  int width_px;
  int height_px;
  // Writes the fixture file; returns the pixels it holds when decoded.
  std::function<Raster(const std::filesystem::path&, const Raster&)> write;
  // The expected page size in points, where one point is 1/72 inch. So width_px × 72 / dpi gives
  // 144 pt for 600 px at 300 dpi.
  double expected_width_pt;
  double expected_height_pt;
  // Zero demands an exact match. PNG and centimetre-based cases need 1e-5 because their
  // resolutions are not whole dpi.
  double tolerance_pt;
};

// Makes a writer that saves through libvips with the given resolution. options is appended to the
// file name in libvips' bracket syntax, such as "[Q=95]".
std::function<Raster(const std::filesystem::path&, const Raster&)> saved_by_vips(
    std::optional<double> dpi_x, std::optional<double> dpi_y, std::string options = "") {
  return [=](const std::filesystem::path& path, const Raster& raster) {
    // The options go only into the save name. The read-back below uses the plain path.
    to_vips(raster, dpi_x, dpi_y).write_to_file((path.string() + options).c_str());
    // Lossy formats: the reference is what the file decodes to.
    return from_vips(vips::VImage::new_from_file(path.c_str()));
  };
}

// Makes a writer of a one-page TIFF. Each resolution is a rational as numerator and denominator,
// so {145, 2} records 72.5 dpi.
std::function<Raster(const std::filesystem::path&, const Raster&)> saved_as_tiff(
    std::pair<std::uint32_t, std::uint32_t> x_dpi, std::pair<std::uint32_t, std::uint32_t> y_dpi) {
  return [=](const std::filesystem::path& path, const Raster& raster) {
    // The pixels are written as given, so the raster itself is returned as the reference.
    write_file(path, tiff_bytes({TiffPage{raster, x_dpi, y_dpi, std::nullopt, false}}));
    return raster;
  };
}

// Bytes made in code; `lossy` files are compared with what libvips decodes.
std::function<Raster(const std::filesystem::path&, const Raster&)> written(
    std::function<std::string(const Raster&)> bytes_of, bool lossy = false) {
  // Writes bytes_of(raster) to the path. For lossy formats it returns what libvips decodes from
  // those same bytes, because the converter must embed the decoded pixels, not the pattern.
  return [=](const std::filesystem::path& path, const Raster& raster) {
    const std::string bytes = bytes_of(raster);
    write_file(path, bytes);
    // An empty option string lets libvips sniff the format from the buffer's content.
    return lossy ? from_vips(vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "")) : raster;
  };
}

// Encodes the raster as a 300 dpi JPEG at quality 95 in memory. The jpeg_* cases then edit these
// bytes.
std::string vips_jpeg(const Raster& raster) {
  void* buffer = nullptr;
  std::size_t size = 0;
  // The buffer is allocated by libvips. It is copied into the string and released with g_free, not
  // delete.
  to_vips(raster, 300, 300).write_to_buffer(".jpg[Q=95]", &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

// Builds a plain PNG with no pHYs chunk. By the call's arguments this reads as 8-bit RGB (PNG
// colour type 2) from the raster's samples.
std::string png_of(const Raster& raster) {
  return orvane::testing::png_bytes(raster.width, raster.height, 8, 2, raster.samples);
}

// Serializes value most significant byte first, as PNG chunk fields store it. For example, 11811
// becomes the bytes 0, 0, 0x2E, 0x23.
std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// Builds the 9-byte pHYs payload: pixels per unit on x, then on y, then the unit byte. Unit 0
// records only an aspect ratio; unit 1 means per metre.
std::string png_phys(std::uint32_t x, std::uint32_t y, int unit) {
  return big_endian(x) + big_endian(y) + static_cast<char>(unit);
}

// Parameterised over SizeCase. Each row runs as its own test, named after row.name.
class PageSize : public ImageToPdf, public ::testing::WithParamInterface<SizeCase> {};

// Writes the row's source, converts it, and checks three things: the page size, that the image
// fills the page, and that the pixels survive losslessly.
TEST_P(PageSize, FollowsRecordedResolutionAndKeepsPixels) {
  const SizeCase& row = GetParam();
  const std::filesystem::path source = dir / row.file_name;
  // pixels is the reference the embedded image is compared with. For lossy rows it is the decoded
  // file, not the pattern.
  const Raster pixels = row.write(source, pattern_raster(row.width_px, row.height_px));
  const std::filesystem::path output = dir / "out.pdf";

  _image_to_pdf(source, output);

  const std::vector<PdfImagePage> pages = read_image_pdf(output);
  ASSERT_EQ(pages.size(), 1u);
  // Page size follows px × 72 / dpi. The recorded resolution is used when it lies within 36–600
  // dpi on both axes; otherwise 96 dpi is used on both. For example, 960 × 480 px at 96 dpi gives
  // 720 × 360 pt.
  EXPECT_NEAR(pages[0].width_pt, row.expected_width_pt, row.tolerance_pt);
  EXPECT_NEAR(pages[0].height_pt, row.expected_height_pt, row.tolerance_pt);
  expect_full_page_drawing(pages[0]);
  expect_rgb_image(pages[0], pixels);
}

// Worked cases: 11811 px/m × 0.0254 is 299.9994 dpi, so PNG "300 dpi" is not exact. 30 and 601 dpi
// fall outside 36–600 and become 96. One out-of-range axis (20 dpi) discards both. {145,2} and
// {1001,10} give 72.5 and 100.1 dpi. JFIF 118 dots/cm is 299.72 dpi. The tall clamp case: 50 px at
// 50 dpi is 72 pt, and 30000 px at 72 dpi is 30000 pt. Scaling by 14400/30000 gives 34.56 × 14400
// pt.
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
        SizeCase{"bmp_written_by_imagemagick", "a.bmp", 960, 480,
                 [](const std::filesystem::path& path, const Raster& raster) {
                   orvane::testing::load_imagemagick_module();
                   to_vips(raster).write_to_file(path.c_str());
                   return raster;
                 },
                 720, 360, 0},
        SizeCase{"bmp_without_resolution", "a.bmp", 960, 480,
                 written([](const Raster& r) { return orvane::testing::bmp_bytes(r); }), 720, 360, 0},
        SizeCase{"bmp_300dpi", "a.bmp", 600, 300,
                 written([](const Raster& r) { return orvane::testing::bmp_bytes(r, 11811, 11811); }),
                 600 * 72 / (11811 * 0.0254), 300 * 72 / (11811 * 0.0254), 1e-5},
        // Files that record no resolution, as other programs write them:
        // libvips itself reads 72 dpi into them.
        SizeCase{"png_without_phys", "a.png", 960, 480, written(png_of), 720, 360, 0},
        SizeCase{"png_phys_aspect_ratio_only", "a.png", 960, 480,
                 written([](const Raster& r) {
                   return orvane::testing::insert_png_chunk(png_of(r), "pHYs", png_phys(3, 3, 0));
                 }),
                 720, 360, 0},
        SizeCase{"png_phys_per_metre", "a.png", 600, 300,
                 written([](const Raster& r) {
                   return orvane::testing::insert_png_chunk(png_of(r), "pHYs", png_phys(11811, 5906, 1));
                 }),
                 600 * 72 / (11811 * 0.0254), 300 * 72 / (5906 * 0.0254), 1e-5},
        SizeCase{"jpeg_without_density", "a.jpg", 960, 480,
                 written([](const Raster& r) { return orvane::testing::jpeg_without_resolution(vips_jpeg(r)); }, true),
                 720, 360, 0},
        SizeCase{"jpeg_jfif_aspect_ratio_only", "a.jpg", 960, 480,
                 written([](const Raster& r) { return orvane::testing::jpeg_with_jfif(vips_jpeg(r), 0, 1, 1); }, true),
                 720, 360, 0},
        SizeCase{"jpeg_jfif_dots_per_inch", "a.jpg", 600, 300,
                 written([](const Raster& r) { return orvane::testing::jpeg_with_jfif(vips_jpeg(r), 1, 300, 150); }, true),
                 144, 144, 0},
        SizeCase{"jpeg_jfif_dots_per_cm", "a.jpg", 600, 300,
                 written([](const Raster& r) { return orvane::testing::jpeg_with_jfif(vips_jpeg(r), 2, 118, 118); }, true),
                 600 * 72 / (118 * 2.54), 300 * 72 / (118 * 2.54), 1e-5},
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

// Each TIFF page is sized from its own resolution. 60 × 40 px at 72 dpi is 60 × 40 pt. 30 × 90 px
// at 144 dpi is 15 × 45 pt. The page with no resolution falls back to 96 dpi, so 50 px becomes
// 37.5 pt.
TEST_F(ImageToPdf, EveryTiffPageBecomesAPageSizedFromItsOwnFrame) {
  // The TiffPage fields, in order: raster, x and y resolution as rationals, orientation, and the
  // damaged-frame flag used further down.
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

// libvips stores an animation as one tall strip cut into frames by page-height. Each 40 × 30 frame
// gets no resolution, so at 96 dpi it becomes a 30 × 22.5 pt page.
TEST_F(ImageToPdf, EveryFrameOfAnAnimatedWebpBecomesAPage) {
  const std::vector<Raster> frames{pattern_raster(40, 30, 1), pattern_raster(40, 30, 2), pattern_raster(40, 30, 3)};
  std::vector<vips::VImage> images;
  for (const Raster& frame : frames) images.push_back(to_vips(frame));
  // across = 1 stacks the three frames vertically into a 40 × 90 strip.
  vips::VImage strip = vips::VImage::arrayjoin(images, vips::VImage::option()->set("across", 1));
  // Without page-height the strip would be saved as one 40 × 90 picture rather than three frames.
  strip.set("page-height", 30);
  // One delay per frame. Its length must match the three frames that page-height produces.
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
  // Orientations 5 to 8 swap the axes, so the displayed picture is stored.height wide. For
  // example, stored 60 × 40 shows as 40 × 60.
  const bool turned = orientation >= 5;
  // The upright raster is always 3-band. stored.at is read per band, so the reference comes out as
  // RGB to match what expect_rgb_image demands.
  Raster shown{turned ? stored.height : stored.width, turned ? stored.width : stored.height, 3, {}};
  shown.samples.resize(stored.samples.size());
  const int w = stored.width;
  const int h = stored.height;
  // For each displayed pixel, the switch finds the stored pixel it comes from. Orientation 1 falls
  // to default and copies straight.
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        // Orientation 6 turns the picture a quarter clockwise: displayed (x, y) comes from stored
        // (y, h−1−x). So with h = 40, the left column x = 0 is read from the stored bottom row.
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

// The x dpi divides the width of the upright picture, with no swapping of the resolutions. For
// orientation 6, the 40-px upright width at 100 dpi gives 28.8 pt, and the 60-px height at 50 dpi
// gives 86.4 pt. For orientation 1 the page is 43.2 × 57.6 pt.
TEST_F(ImageToPdf, ExifOrientationPutsThePictureUprightAndXDpiDividesTheUprightWidth) {
  // Stored 60 × 40 at 100 × 50 dpi.
  const Raster stored = pattern_raster(60, 40, 7);
  // The source and output names carry the orientation number, so every pass writes fresh files
  // into the same folder.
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

// The result is a JPEG rather than an exact raster, so the check samples colours well inside each
// half. It does not compare exact bytes.
TEST_F(ImageToPdf, PhotoTakenWithTheCameraTurnedGivesAnUprightPortraitPage) {
  // The sensor's picture: top half red, bottom half blue, as a camera turned
  // a quarter clockwise stores a scene whose left is blue and right is red.
  vips::VImage red = vips::VImage::black(80, 30).new_from_image(std::vector<double>{220, 20, 20});
  vips::VImage blue = vips::VImage::black(80, 30).new_from_image(std::vector<double>{20, 20, 220});
  // Two 80 × 30 halves joined vertically make an 80 × 60 sensor picture. It is cast to 8 bits and
  // tagged sRGB so the JPEG saver writes it as colour.
  vips::VImage sensor = red.join(blue, VIPS_DIRECTION_VERTICAL).cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Orientation 6 asks viewers to turn the picture a quarter clockwise. The 80 × 60 stored picture
  // must therefore come out 60 × 80, which makes the page portrait.
  sensor.set("orientation", 6);
  sensor.write_to_file((dir / "photo.jpg").string().append("[Q=95]").c_str());

  _image_to_pdf(dir / "photo.jpg", dir / "photo.pdf");

  const std::vector<PdfImagePage> pages = read_image_pdf(dir / "photo.pdf");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_LT(pages[0].width_pt, pages[0].height_pt);
  ASSERT_EQ(pages[0].image.width, 60);
  ASSERT_EQ(pages[0].image.height, 80);
  const Raster& shown = pages[0].image;
  // Columns 10 and 50 sit 20 px from the 30-px boundary between the turned halves. This keeps JPEG
  // blurring at the seam out of the check.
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

// Encodes a libvips image as PNG in memory, freeing the libvips-owned buffer after copying it into
// the string.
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
  // The transparent first pixel is expected to come out white and the opaque second one unchanged.
  // This shows transparency is flattened over white, not over black.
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
  // Only the expected colours matter here: the first pixel is keyed out to white, while the second
  // stays the grey 77 on all three bands.
  cases.push_back({"grey_colour_key",
                   png_bytes(2, 1, 8, 0, std::string("\x10\x4D", 2), {}, std::string("\x00\x10", 2)), 2, 1,
                   {{{0, 0}, {255, 255, 255}}, {{1, 0}, {77, 77, 77}}}});
  cases.push_back({"grey_with_alpha", png_bytes(2, 1, 8, 4, std::string("\x00\x00\x4D\xFF", 4)), 2, 1,
                   {{{0, 0}, {255, 255, 255}}, {{1, 0}, {77, 77, 77}}}});
  // With no transparency information the first pixel stays black. Only actual transparency turns
  // pixels white.
  cases.push_back({"grey", png_bytes(2, 1, 8, 0, std::string("\x00\x4D", 2)), 2, 1,
                   {{{0, 0}, {0, 0, 0}}, {{1, 0}, {77, 77, 77}}}});
  // The 16-bit sources must be reduced to 8-bit samples. The expected values give the result: 128
  // for the middle level and 255 for full.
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
  // bandmean halves the sum of the two squared offsets, so × 2 gives dx² + dy². Less than 256
  // selects a disc of radius 16. For example, (32, 32) is inside, while (0, 0) with 2048 and (63,
  // 5) with 1690 are outside.
  const vips::VImage disc_alpha = (centred * centred).bandmean() * 2 < 256;
  const vips::VImage disc = vips::VImage::black(64, 64)
                                .new_from_image(std::vector<double>{230, 10, 10})
                                .bandjoin(disc_alpha)
                                .cast(VIPS_FORMAT_UCHAR)
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // The three checked points: one corner and one edge point outside the disc must be white, and
  // the centre keeps the disc's red.
  cases.push_back({"transparent_background", "", 64, 64,
                   {{{0, 0}, {255, 255, 255}}, {{63, 5}, {255, 255, 255}}, {{32, 32}, {230, 10, 10}}}});
  cases.back().bytes = vips_png(disc);
  return cases;
}

// Every PNG colour layout must come out as 8-bit DeviceRGB. Transparent pixels become white, and
// the opaque pixels keep the listed colours.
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
    // Checking the sample length first keeps image.at from reading past the string in the
    // per-pixel loop.
    ASSERT_EQ(pages[0].image.samples.size(), static_cast<std::size_t>(row.width * row.height * 3));
    for (const auto& [point, colour] : row.expected) {
      SCOPED_TRACE("pixel " + std::to_string(point.first) + "," + std::to_string(point.second));
      for (int band = 0; band < 3; ++band)
        EXPECT_EQ(pages[0].image.at(point.first, point.second, band), colour[band]) << "band " << band;
    }
  }
}

// The second TIFF page is flagged damaged. Conversion must fail even though the first page is
// fine, and the earlier out.pdf must survive untouched.
TEST_F(ImageToPdf, ADamagedFrameLeavesTheExistingOutputAsItWas) {
  const std::vector<TiffPage> tiff{
      {pattern_raster(20, 20, 1), std::nullopt, std::nullopt, std::nullopt, false},
      {pattern_raster(20, 20, 2), std::nullopt, std::nullopt, std::nullopt, true},
  };
  write_file(dir / "scan.tif", tiff_bytes(tiff));
  write_file(dir / "out.pdf", "previous output");

  // Only InputConversionError is caught. Any other exception type escapes and fails the test, as
  // does returning normally.
  try {
    _image_to_pdf(dir / "scan.tif", dir / "out.pdf");
    FAIL() << "a frame whose samples are missing was accepted";
  } catch (const InputConversionError& error) {
    // rfind with position 0 only looks for the prefix at the start. It returns 0 exactly when the
    // message begins with it.
    EXPECT_EQ(std::string(error.what()).rfind("无法读取图片：", 0), 0u) << error.what();
    EXPECT_GT(std::string(error.what()).size(), std::string("无法读取图片：").size());
  }
  EXPECT_EQ(read_file(dir / "out.pdf"), "previous output");
  // No temporary or partial file may be left beside the output. The expected list is in sorted
  // order.
  EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"out.pdf", "scan.tif"}));
}


// A 2 × 1 CMYK image with an alpha band, built directly from bytes. The fully inked but
// transparent pixel must become white, and the opaque one a cyan-like RGB.
TEST_F(ImageToPdf, ACmykTiffWithAlphaBecomesWhiteWhereItIsTransparent) {
  // Two pixels: full ink on all four plates but fully transparent, then
  // opaque cyan.
  const std::string samples("\xFF\xFF\xFF\xFF\x00" "\xFF\x00\x00\x00\xFF", 10);
  // The call copies the 10 bytes as a 2 × 1 image with 5 bands (four inks and alpha) of unsigned
  // char. It returns null on failure, which the next line checks.
  VipsImage* memory = vips_image_new_from_memory_copy(samples.data(), samples.size(), 2, 1, 5, VIPS_FORMAT_UCHAR);
  ASSERT_NE(memory, nullptr);
  // STEAL hands the reference from the raw VipsImage to the VImage, so it is released once. The
  // copy tags the bands as CMYK.
  const vips::VImage cmyk = vips::VImage(memory, vips::STEAL)
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  cmyk.write_to_file((dir / "print.tif").c_str());
  // Confirms the TIFF on disk really reads back as CMYK, so the converter's CMYK path is what gets
  // exercised.
  ASSERT_EQ(vips::VImage::new_from_file((dir / "print.tif").c_str()).interpretation(), VIPS_INTERPRETATION_CMYK);

  _image_to_pdf(dir / "print.tif", dir / "print.pdf");

  const std::vector<PdfImagePage> pages = read_image_pdf(dir / "print.pdf");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].image.width, 2);
  // Full ink with zero alpha still gives white on all three bands. This shows alpha is applied
  // after the CMYK conversion.
  for (int band = 0; band < 3; ++band) EXPECT_EQ(pages[0].image.at(0, 0, band), 255) << "band " << band;
  EXPECT_LT(pages[0].image.at(1, 0, 0), 100);  // cyan: little red, much green and blue
  EXPECT_GT(pages[0].image.at(1, 0, 1), 120);
  EXPECT_GT(pages[0].image.at(1, 0, 2), 180);
}

// Builds an RGBA raster by appending each pixel's four values in row order. pixels should hold
// width × height entries.
Raster rgba_raster(int width, int height, const std::vector<std::array<int, 4>>& pixels) {
  Raster raster{width, height, 4, {}};
  for (const auto& pixel : pixels)
    for (const int value : pixel) raster.samples += static_cast<char>(value);
  return raster;
}

TEST_F(ImageToPdf, EveryFrameOfAnAnimatedPngBecomesAPageAsAViewerShowsIt) {
  using orvane::testing::apng_bytes;
  using orvane::testing::ApngFrame;
  // CLEAR has alpha 0, so wherever it ends up on the canvas, the page shows white there.
  constexpr std::array<int, 4> RED{255, 0, 0, 255}, BLUE{0, 0, 255, 255}, GREEN{0, 255, 0, 255}, CLEAR{0, 0, 0, 0};
  // Frames are placed on a 3 × 2 canvas at the given offsets. Per the comments in the list, the
  // last two numbers choose how the frame is cleared afterwards and how it is laid on.
  const std::vector<ApngFrame> frames{
      {rgba_raster(3, 2, {RED, RED, RED, RED, RED, RED}), 0, 0, 0, 0},
      // Replaces one pixel, then clears it to transparent.
      {rgba_raster(1, 1, {BLUE}), 1, 0, 1, 0},
      // Laid over the canvas (its transparent pixel leaves red), then undone.
      {rgba_raster(2, 1, {GREEN, CLEAR}), 1, 1, 2, 1},
      // Replaces a pixel with transparency.
      {rgba_raster(1, 1, {CLEAR}), 0, 0, 0, 0},
  };
  using Rgb = std::array<int, 3>;
  // shown[i] lists the six canvas pixels of page i in row order. For example, on page 3 the
  // cleared blue pixel 1 is white and pixel 4 is green. Pixel 5 keeps red because the frame's
  // transparent pixel was laid over it.
  const Rgb r{255, 0, 0}, b{0, 0, 255}, g{0, 255, 0}, w{255, 255, 255};
  // Page 4: frame 3 was undone, restoring pixels 4 and 5 to red. Frame 4 then replaces pixel 0
  // with transparency, and pixel 1 stays white from the earlier clear.
  const std::vector<std::vector<Rgb>> shown{
      {r, r, r, r, r, r},
      {r, b, r, r, r, r},
      {r, w, r, r, g, r},
      {w, w, r, r, r, r},
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Both files must give the same four pages. In the second, the all-blue still picture must not
  // become an extra page.
  const std::vector<Case> cases{
      {"first_frame_is_the_default_image", apng_bytes(3, 2, frames)},
      // A still picture for viewers that do not animate is not a frame.
      {"separate_default_image", apng_bytes(3, 2, frames, rgba_raster(3, 2, {BLUE, BLUE, BLUE, BLUE, BLUE, BLUE}))},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    write_file(dir / "anim.png", row.bytes);

    _image_to_pdf(dir / "anim.png", dir / "anim.pdf");

    const std::vector<PdfImagePage> pages = read_image_pdf(dir / "anim.pdf");
    // The canvas is 3 × 2 px with no resolution, so at 96 dpi every page is 2.25 × 1.5 pt.
    ASSERT_EQ(pages.size(), shown.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      EXPECT_DOUBLE_EQ(pages[i].width_pt, 2.25);
      EXPECT_DOUBLE_EQ(pages[i].height_pt, 1.5);
      ASSERT_EQ(pages[i].image.width, 3);
      ASSERT_EQ(pages[i].image.height, 2);
      // p walks the six pixels in row order: x = p % 3 and y = p / 3.
      for (int p = 0; p < 6; ++p)
        for (int band = 0; band < 3; ++band)
          EXPECT_EQ(pages[i].image.at(p % 3, p / 3, band), shown[i][p][band]) << "pixel " << p << " band " << band;
    }
  }
}

// Runs action and returns the InputConversionError message. If nothing is thrown it records a
// failure and returns an empty string; other exception types pass through.
std::string refusal_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputConversionError& error) {
    return error.what();
  }
  ADD_FAILURE() << "the image was not refused";
  return {};
}

// One way an input must be refused. bytes is a function, so each test builds its file only when it
// runs.
struct RefusalCase {
  std::string name;
  std::string file_name;
  std::function<std::string()> bytes;
  // An empty message only demands the prefix plus some reason. The other rows must match the whole
  // message.
  std::string message;  // exact; empty: any reason after the prefix
};

// Parameterised over RefusalCase. Each row's test is named after row.name.
class Refused : public ImageToPdf, public ::testing::WithParamInterface<RefusalCase> {};

// Refused with its reason, quickly, nothing written, nothing on stderr.
TEST_P(Refused, WithItsReasonAndLeavesTheOutputAsItWas) {
  const RefusalCase& row = GetParam();
  write_file(dir / row.file_name, row.bytes());
  write_file(dir / "out.pdf", "previous output");

  ::testing::internal::CaptureStderr();
  // stderr is captured around the call only. Any libvips warning printed during decoding shows up
  // in standard_error.
  const std::string message = refusal_of([&] { _image_to_pdf(dir / row.file_name, dir / "out.pdf"); });
  const std::string standard_error = ::testing::internal::GetCapturedStderr();

  const std::string prefix = "无法读取图片：";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  // The message must go at least two bytes beyond the prefix, so a bare prefix or a single
  // trailing byte counts as no reason.
  EXPECT_GT(message.size(), prefix.size() + 1) << "no reason given";
  if (!row.message.empty()) {
    EXPECT_EQ(message, row.message);
  }
  EXPECT_EQ(standard_error, "");
  EXPECT_EQ(read_file(dir / "out.pdf"), "previous output");
  // Sorted because the source name, such as "a.png", can sort before "out.pdf".
  std::vector<std::string> expected_files{"out.pdf", row.file_name};
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(list_folder(dir.path()), expected_files);
}

const std::string UNSUPPORTED = "无法读取图片：不支持此文件的格式，图片仅支持 PNG、JPEG、WebP、BMP 和 TIFF。";

// A raster of width × height RGBA pixels with every sample 0x7F. Only its size matters to the
// animated-PNG refusals.
Raster solid_rgba(int width, int height) {
  return Raster{width, height, 4, std::string(static_cast<std::size_t>(width) * height * 4, '\x7F')};
}

// A 40 × 30 RGB PNG that the damaged and oversized cases below alter.
std::string small_png() { return png_of(pattern_raster(40, 30)); }

std::string small_jpeg() { return vips_jpeg(pattern_raster(40, 30)); }

// A PNG whose IHDR claims width × height over the small picture's data.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  // Past the 8-byte signature, the first chunk's 4-byte length and "IHDR" put the 13 header bytes
  // at offset 16. Width and height are the first eight; the CRC sits at 29.
  std::string bytes = small_png();
  // The new width and height are joined with the five untouched header bytes from offset 24,
  // keeping depth, colour type and the rest.
  std::string header = big_endian(width) + big_endian(height) + bytes.substr(24, 5);
  // Overwrites the 13 header bytes in place, so the file length and the offsets of later chunks do
  // not change.
  bytes.replace(16, 13, header);
  const std::string crc_input = "IHDR" + header;
  // The chunk CRC covers the type and data, not the length. Recomputing it makes the file fail
  // only on its size claim, not on a checksum.
  std::uint32_t crc = 0xFFFFFFFFu;  // CRC-32 as PNG uses it
  for (const unsigned char byte : crc_input) {
    crc ^= byte;
    // Bitwise CRC-32 with the reflected polynomial 0xEDB88320. The mask 0u − (crc & 1) is all ones
    // when the low bit is set, and zero otherwise.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The final XOR completes the CRC, which is stored big-endian over the old one.
  bytes.replace(29, 4, big_endian(static_cast<std::uint32_t>(crc ^ 0xFFFFFFFFu)));
  return bytes;
}

// A JPEG whose frame header claims width × height over a 40 × 30 body.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::string bytes = small_jpeg();
  // Locates the SOF0 marker of a baseline JPEG. Two length bytes and one precision byte follow,
  // then the height and width big-endian from offset 5.
  const std::size_t sof = bytes.find("\xFF\xC0");
  // Height comes before width in the frame header, which is why these offsets are written in the
  // opposite order to the parameters.
  bytes[sof + 5] = static_cast<char>(height >> 8);
  bytes[sof + 6] = static_cast<char>(height & 0xFF);
  bytes[sof + 7] = static_cast<char>(width >> 8);
  bytes[sof + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

// The exact text expected for a size refusal, with the claimed dimensions inserted.
std::string too_large(const std::string& size) {
  return "无法读取图片：图片尺寸过大（" + size + " 像素），每个画面最多 178956970 像素。";
}

// For scale: 20000 × 8948 is 178,960,000 pixels, just above the 178956970 in the message, while
// 20000 × 8947 would be under it. The 65000 × 65000 JPEG claims about 4.2 billion. These must fail
// on the header alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        // Damaged files: libvips gave no text for the first, and decoded the
        // next two into pictures with a black band.
        RefusalCase{"png_with_zeroed_chunks", "a.png",
                    [] { return small_png().substr(0, 8) + std::string(50, '\0'); }, ""},
        RefusalCase{"png_cut_short", "a.png", [] { return small_png().substr(0, small_png().size() - 30); }, ""},
        RefusalCase{"png_data_checksum_wrong", "a.png",
                    [] {
                      std::string bytes = small_png();
                      // A PNG ends with a 12-byte IEND chunk. This flips a byte just before it, in
                      // the last bytes of the preceding chunk, damaging its checksum.
                      bytes[bytes.size() - 13] ^= 0x55;
                      return bytes;
                    },
                    ""},
        RefusalCase{"jpeg_cut_short", "a.jpg", [] { return small_jpeg().substr(0, small_jpeg().size() / 2); }, ""},
        RefusalCase{"bmp_cut_short", "a.bmp",
                    [] { return orvane::testing::bmp_bytes(pattern_raster(40, 30)).substr(0, 100); }, ""},
        RefusalCase{"animated_png_frame_outside_canvas", "a.png",
                    [] {
                      // The second 2 × 2 frame is placed at (3, 3) on a 4 × 4 canvas, so it runs
                      // past the canvas edge.
                      return orvane::testing::apng_bytes(
                          4, 4, {{solid_rgba(4, 4), 0, 0, 0, 0}, {solid_rgba(2, 2), 3, 3, 0, 0}});
                    },
                    "无法读取图片：动画 PNG 的帧数据已损坏。"},
        // Only the five formats decode, whatever the name says.
        RefusalCase{"pdf_named_png", "a.png",
                    [] { return std::string("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"); },
                    UNSUPPORTED},
        RefusalCase{"svg_named_png", "a.png",
                    [] {
                      // A well-formed SVG in a .png file. It must be refused as unsupported, which
                      // shows the format is sniffed from content.
                      return std::string(
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                          "<rect width=\"10\" height=\"10\"/></svg>");
                    },
                    UNSUPPORTED},
        RefusalCase{"gif_named_png", "a.png",
                    [] { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13); }, UNSUPPORTED},
        RefusalCase{"text_named_jpg", "a.jpg", [] { return std::string("just some text"); }, UNSUPPORTED},
        // Headers that claim more pixels than the limit are refused before
        // any pixel is decoded.
        RefusalCase{"jpeg_header_claims_65000_square", "a.jpg", [] { return jpeg_claiming(65000, 65000); },
                    too_large("65000 × 65000")},
        RefusalCase{"png_header_claims_just_over_the_limit", "a.png",
                    [] { return png_claiming(20000, 8948); }, too_large("20000 × 8948")},
        RefusalCase{"bmp_header_claims_20000_by_9000", "a.bmp",
                    [] {
                      // A valid 4 × 4 BMP whose header then claims a larger size.
                      std::string bytes = orvane::testing::bmp_bytes(pattern_raster(4, 4));
                      // Two little-endian 32-bit values, width then height, as the byte order of
                      // the literal shows.
                      const std::string size{"\x20\x4E\x00\x00\x28\x23\x00\x00", 8};  // 20000, 9000
                      // In a BMP, the 14-byte file header plus the 4-byte info-header size put
                      // width at offset 18 and height at 22.
                      bytes.replace(18, 8, size);
                      return bytes;
                    },
                    too_large("20000 × 9000")},
        RefusalCase{"animated_png_canvas_too_large", "a.png",
                    [] {
                      // The canvas alone claims 180 million pixels, over the limit, even though
                      // its only frame is 2 × 2.
                      return orvane::testing::apng_bytes(20000, 9000, {{solid_rgba(2, 2), 0, 0, 0, 0}});
                    },
                    too_large("20000 × 9000")}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// _image_dpi returns a recorded resolution only when both axes lie within 36–600. The fraction
// 72.25 is kept as it is. 35.9 on one axis, or no resolution (0), gives 96 on both.
TEST_F(ImageToPdf, ImageDpiReadsTheFrameRecord) {
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 300, 150)), (std::pair{300.0, 150.0}));
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 72.25, 600)), (std::pair{72.25, 600.0}));
  // Only x is out of range here, yet y's valid 300 is discarded too.
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 35.9, 300)), (std::pair{96.0, 96.0}));
  EXPECT_EQ(_image_dpi(to_vips(pattern_raster(2, 2), 0, 0)), (std::pair{96.0, 96.0}));
}

}  // namespace
}  // namespace pdf_stamp
