// The process-wide libvips settings: which loaders may run, and where the
// library's log messages go.

#include "pdf_stamp/common/vips_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vips/vips8>

#include "support/pdf_builder.h"
#include "support/temp_dir.h"
#include "support/vips_modules.h"

namespace pdf_stamp {
namespace {

std::string saved(const vips::VImage& image, const char* suffix) {
  void* buffer = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(suffix, &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

vips::VImage small_picture() {
  return vips::VImage::black(8, 6)
      .new_from_image(std::vector<double>{200, 30, 40})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

bool loads(const std::string& bytes) {
  try {
    const vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    return image.avg() >= 0;
  } catch (const vips::VError&) {
    vips_error_clear();
    return false;
  }
}

class VipsRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ensure_vips_started(); }
};

TEST_F(VipsRuntime, OnlyThePngJpegWebpAndTiffLoadersRun) {
  const vips::VImage picture = small_picture();
  for (const char* suffix : {".png", ".jpg", ".webp", ".tif"}) {
    SCOPED_TRACE(suffix);
    EXPECT_TRUE(loads(saved(picture, suffix)));
  }

  orvane::testing::load_imagemagick_module();  // writes the BMP below
  orvane::testing::TempDir dir;
  orvane::testing::write_pdf(orvane::testing::text_document(1), dir / "doc.pdf");
  const std::string pdf = orvane::testing::read_file(dir / "doc.pdf");
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\"><rect width=\"8\" height=\"6\"/></svg>";
  // Valid files of formats that libvips (or ImageMagick under it) would read.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"pdf", pdf}, {"svg", svg}, {"gif", saved(picture, ".gif")}, {"ppm", saved(picture, ".ppm")},
      {"bmp through ImageMagick", saved(picture, ".bmp")},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(loads(bytes));
  }
}

// libvips' loadable modules (PDF through poppler, HEIF, JPEG XL, OpenSlide,
// ImageMagick) are never opened: their loaders would be blocked anyway, and
// opening them costs every process start. The accepted formats are built in.
TEST_F(VipsRuntime, NoLoadableModuleIsOpenedAndTheHomeVariableIsLeftAsItWas) {
  for (const char* type : {"VipsForeignLoadPdf", "VipsForeignLoadHeif", "VipsForeignLoadJxl",
                           "VipsForeignLoadOpenslide"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(g_type_from_name(type), G_TYPE_INVALID);
  }
  for (const char* type : {"VipsForeignLoadPngBuffer", "VipsForeignLoadJpegBuffer",
                           "VipsForeignLoadWebpBuffer", "VipsForeignLoadTiffBuffer"}) {
    SCOPED_TRACE(type);
    EXPECT_NE(g_type_from_name(type), G_TYPE_INVALID);
  }
  const gchar* home = g_getenv("VIPSHOME");
  EXPECT_TRUE(home == nullptr || std::string(home).find("orvane") == std::string::npos) << home;
}

TEST_F(VipsRuntime, LogMessagesAreKeptFromStandardErrorForTheWatch) {
  // A PNG whose image data checksum is wrong, read as a conversion reads:
  // libpng complains through libvips' log and the tile is blacked out.
  std::string png = saved(small_picture(), ".png");
  const std::size_t data = png.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  png[data + 6] ^= 0x55;

  const VipsLogWatch before;
  const VipsLogWatch watch;
  ::testing::internal::CaptureStderr();
  try {
    const vips::VImage image = vips::VImage::new_from_buffer(
        png.data(), png.size(), "", vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    std::size_t size = 0;
    g_free(image.write_to_memory(&size));
  } catch (const vips::VError&) {
    vips_error_clear();
  }
  const std::string standard_error = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(standard_error, "");
  EXPECT_FALSE(watch.messages().empty());
  EXPECT_TRUE(watch.tile_failed());
  EXPECT_EQ(before.messages(), watch.messages());
  const VipsLogWatch after;
  EXPECT_TRUE(after.messages().empty());
  EXPECT_FALSE(after.tile_failed());
}

}  // namespace
}  // namespace pdf_stamp
