// Ink that lets the text through: with the multiply blend, black under a seal
// stays black; over white paper the seal looks the same either way. Checked
// on pages drawn by poppler, and on flattened pages that PDFium drew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

// The seal's ink: a red that is neither pure nor dark, so that a blend with
// white or black shows in every channel.
constexpr std::uint8_t INK_R = 220, INK_G = 40, INK_B = 60;
// A black band across the middle of the page, 80 points high: the "text".
constexpr double BAND_BOTTOM_PT = 380.0;
constexpr double BAND_HEIGHT_PT = 80.0;

enum class Layer { Normal, Seam, Signature };

struct InkCase {
  std::string name;
  Layer layer;
  bool flatten;
  int tolerance;  // per channel; JPEG pages are blurred a little
};

std::ostream& operator<<(std::ostream& out, const InkCase& c) { return out << c.name; }

const InkCase INK_CASES[] = {
    {"CompleteStamp", Layer::Normal, false, 6},
    {"SeamStrip", Layer::Seam, false, 6},
    {"Signature", Layer::Signature, false, 6},
    {"CompleteStampFlattened", Layer::Normal, true, 24},
    {"SignatureFlattened", Layer::Signature, true, 24},
};

bool near(const std::uint8_t* pixel, int r, int g, int b, int tolerance) {
  return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance &&
         std::abs(pixel[2] - b) <= tolerance;
}

std::string describe(const std::uint8_t* pixel) {
  return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " +
         std::to_string(pixel[2]) + ")";
}

class MultiplyInkTest : public ::testing::TestWithParam<InkCase> {
 protected:
  TempDir dir;

  std::filesystem::path stamp(bool multiply) {
    const InkCase& c = GetParam();
    const std::filesystem::path input = dir / "input.pdf";
    const std::filesystem::path image = dir / "ink.png";
    orvane::testing::PdfSpec spec;
    orvane::testing::PageSpec page;
    page.content = orvane::testing::fill_rect(0, BAND_BOTTOM_PT, A4_WIDTH_PT, BAND_HEIGHT_PT);
    spec.pages = {page, page};
    orvane::testing::write_pdf(spec, input);
    orvane::testing::write_rgba_png(
        image, orvane::testing::solid_image(40, 40, INK_R, INK_G, INK_B, 255));

    StampOptions o;
    o.input_pdf = input;
    o.output_pdf = dir / (std::string(multiply ? "on" : "off") + ".pdf");
    o.multiply_ink = multiply;
    o.flatten_output = c.flatten;
    o.raster_dpi = 72;
    o.stamp_image = image;
    o.normal_enabled = c.layer == Layer::Normal;
    o.seam_enabled = c.layer == Layer::Seam;
    o.normal_position = position::CENTER;
    o.normal_page_range = "all";
    o.normal_width_value = 30.0;
    o.seam_width_value = 30.0;
    if (c.layer == Layer::Signature) {
      o.signature_image = image;
      o.signature_page_range = "all";
      o.signature_width_value = 30.0;
      o.custom_signature_x_ratio = 0.5;
      o.custom_signature_y_ratio = 0.5;
    }
    EXPECT_EQ(stamp_pdf(o), 2);
    return o.output_pdf;
  }
};

TEST_P(MultiplyInkTest, BlackStaysBlackUnderTheInkAndPaperShowsTheSameColour) {
  const int tolerance = GetParam().tolerance;
  const auto off = orvane::testing::render_page(stamp(false), 2, 72);
  const auto on = orvane::testing::render_page(stamp(true), 2, 72);
  ASSERT_EQ(off.width, on.width);
  ASSERT_EQ(off.height, on.height);

  // Where the overlay lies: without the blend it covers the band.
  const auto inked = orvane::testing::find_bounding_box(
      off, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::uint8_t pixel[3] = {r, g, b};
        return near(pixel, INK_R, INK_G, INK_B, tolerance);
      });
  ASSERT_TRUE(inked) << "no ink drawn";
  const int x = (inked->left + inked->right) / 2;
  const int band_y = static_cast<int>(A4_HEIGHT_PT - BAND_BOTTOM_PT - BAND_HEIGHT_PT / 2);
  const int paper_y = inked->top + 3;  // above the band, still inside the overlay
  ASSERT_LT(inked->top + 3, static_cast<int>(A4_HEIGHT_PT - BAND_BOTTOM_PT - BAND_HEIGHT_PT));
  ASSERT_GT(inked->bottom, band_y);

  // Without the blend the seal covers the black; with it the black shows.
  EXPECT_TRUE(near(off.at(x, band_y), INK_R, INK_G, INK_B, tolerance)) << describe(off.at(x, band_y));
  EXPECT_TRUE(near(on.at(x, band_y), 0, 0, 0, tolerance)) << describe(on.at(x, band_y));
  // Over white paper the ink is its own colour either way.
  EXPECT_TRUE(near(off.at(x, paper_y), INK_R, INK_G, INK_B, tolerance))
      << describe(off.at(x, paper_y));
  EXPECT_TRUE(near(on.at(x, paper_y), INK_R, INK_G, INK_B, tolerance))
      << describe(on.at(x, paper_y));
  // Away from the overlay the page is the same.
  const int clear_x = inked->left > 20 ? 5 : off.width - 5;
  EXPECT_TRUE(near(on.at(clear_x, band_y), 0, 0, 0, tolerance));
  EXPECT_TRUE(near(on.at(clear_x, paper_y), 255, 255, 255, tolerance));
}

INSTANTIATE_TEST_SUITE_P(Layers, MultiplyInkTest, ::testing::ValuesIn(INK_CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pdf_stamp
