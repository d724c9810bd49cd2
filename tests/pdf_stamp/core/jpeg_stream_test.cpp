#include "pdf_stamp/core/jpeg_stream.h"

#include <gtest/gtest.h>

#include <vips/vips8>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp {
namespace {

// A w x h RGB raster with a gradient, a black bar and a red square, so that
// rows written in the wrong order or place would show.
std::vector<std::uint8_t> drawing(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(255 * x / width);
      p[1] = static_cast<std::uint8_t>(255 * y / height);
      p[2] = 200;
      if (y >= height / 3 && y < height / 3 + 12) p[0] = p[1] = p[2] = 0;
      if (x >= 20 && x < 60 && y >= height - 50 && y < height - 10) p[0] = 230, p[1] = 20, p[2] = 20;
    }
  }
  return rgb;
}

// Written in chunks of any size, the image decodes to what was written (up
// to JPEG loss), with its resolution in the header.
TEST(JpegStream, RowsWrittenInChunksMakeTheImage) {
  ensure_vips_started();
  const int width = 203, height = 157;
  const std::vector<std::uint8_t> rgb = drawing(width, height);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int chunk : {1, 16, 50, height}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    JpegStream stream(width, height, 150);
    for (int row = 0; row < height; row += chunk) {
      const int count = std::min(chunk, height - row);
      stream.write_rows(rgb.data() + stride * row, count, stride);
      EXPECT_EQ(stream.rows_written(), row + count);
    }
    const std::vector<std::uint8_t> jpeg = stream.finish();
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    vips::VImage decoded = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    ASSERT_EQ(decoded.width(), width);
    ASSERT_EQ(decoded.height(), height);
    ASSERT_EQ(decoded.bands(), 3);
    EXPECT_NEAR(decoded.xres() * 25.4, 150, 1e-6);  // libvips: pixels per millimetre
    EXPECT_NEAR(decoded.yres() * 25.4, 150, 1e-6);
    vips::VImage original = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(rgb.data()), rgb.size(),
                                                           width, height, 3, VIPS_FORMAT_UCHAR);
    EXPECT_LT((decoded.cast(VIPS_FORMAT_INT) - original.cast(VIPS_FORMAT_INT)).abs().avg(), 3.0);
    // The black bar and the red square stay where they were drawn.
    EXPECT_LT(decoded.getpoint(width / 2, height / 3 + 6)[0], 40);
    const std::vector<double> red = decoded.getpoint(40, height - 30);
    EXPECT_GT(red[0], 190);
    EXPECT_LT(red[1], 70);
  }
}

TEST(JpegStream, RefusesWrongSizesAndRowCounts) {
  EXPECT_THROW(JpegStream(0, 10, 72), std::invalid_argument);
  EXPECT_THROW(JpegStream(10, 65501, 72), std::invalid_argument);
  EXPECT_THROW(JpegStream(10, 10, 0), std::invalid_argument);

  const std::vector<std::uint8_t> rgb = drawing(10, 10);
  JpegStream short_of_rows(10, 10, 72);
  short_of_rows.write_rows(rgb.data(), 5, 30);
  EXPECT_THROW(short_of_rows.finish(), std::logic_error);
  EXPECT_THROW(short_of_rows.write_rows(rgb.data(), 6, 30), std::logic_error);

  JpegStream complete(10, 10, 72);
  complete.write_rows(rgb.data(), 10, 30);
  EXPECT_FALSE(complete.finish().empty());
  EXPECT_THROW(complete.finish(), std::logic_error);
  EXPECT_THROW(complete.write_rows(rgb.data(), 1, 30), std::logic_error);
}

}  // namespace
}  // namespace pdf_stamp
