// check_artwork_image: the conversion's decoder as the check of a seal or a
// signature picture before a library takes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "conversion_fixtures.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace ot = orvane::testing;
using testing::StartsWith;

// The exact refusal for content that is not PNG, JPEG or WebP; the cases that expect it compare
// the whole message.
const std::string NOT_ARTWORK = "无法读取图片：文件内容不是 PNG、JPEG 或 WebP 图片。";

// Encodes in memory in the format the suffix names. The buffer comes from GLib, so it is copied
// into a string before g_free.
std::string encoded(const ot::Raster& raster, const char* suffix) {
  void* buffer = nullptr;
  std::size_t size = 0;
  ot::to_vips(raster).write_to_buffer(suffix, &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

struct ArtworkCase {
  const char* name;
  std::function<std::string()> bytes;
  // Empty: accepted. Ending in "：": a refusal starting with it, a reason
  // following. Otherwise the whole refusal.
  std::string refusal;
};
// Lets googletest print a case by its name instead of by its bytes.
void PrintTo(const ArtworkCase& c, std::ostream* out) { *out << c.name; }

class CheckArtwork : public testing::TestWithParam<ArtworkCase> {
 protected:
  // libvips has to be started before any image is decoded.
  void SetUp() override { ensure_vips_started(); }
};

TEST_P(CheckArtwork, AcceptsWholePngJpegAndWebpContentOnly) {
  const ArtworkCase& c = GetParam();
  const ot::TempDir dir;
  const std::string bytes = c.bytes();
  // The name always claims a PNG: only the content counts.
  ot::write_file(dir / "seal.png", bytes);
  // Stays empty when the check accepts the file, which is what an empty expected refusal means.
  std::string refusal;
  try {
    check_artwork_image(dir / "seal.png");
  } catch (const InputConversionError& error) {
    refusal = error.what();
  }
  // An ending in "（" is treated like one in "：": the expected text must begin the refusal and be
  // followed by more, the underlying reason.
  if (c.refusal.ends_with("：") || c.refusal.ends_with("（")) {
    EXPECT_THAT(refusal, StartsWith(c.refusal));
    EXPECT_GT(refusal.size(), c.refusal.size());
  } else {
    EXPECT_EQ(refusal, c.refusal);
  }
  // The check must leave the file's bytes as they were, whether it accepts or refuses.
  EXPECT_EQ(ot::read_file(dir / "seal.png"), bytes) << "the file is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Contents, CheckArtwork,
    testing::Values(
        ArtworkCase{"png", [] { return encoded(ot::pattern_raster(24, 16), ".png"); }, ""},
        ArtworkCase{"jpeg", [] { return encoded(ot::pattern_raster(24, 16), ".jpg"); }, ""},
        ArtworkCase{"webp", [] { return encoded(ot::pattern_raster(24, 16), ".webp"); }, ""},
        ArtworkCase{"animated_png",
                    [] {
                      // The frame becomes 8 × 8 RGBA filled with 0xff; bands and samples must
                      // agree, 8 × 8 × 4 = 256 bytes.
                      ot::Raster frame = ot::pattern_raster(8, 8);
                      frame.bands = 4;
                      frame.samples.assign(8 * 8 * 4, '\xff');
                      // Two identical frames, the first also serving as the default image.
                      return ot::apng_bytes(8, 8, {{frame}, {frame}});
                    },
                    ""},
        ArtworkCase{"text", [] { return std::string("这不是图片"); }, NOT_ARTWORK},
        ArtworkCase{"empty", [] { return std::string(); }, NOT_ARTWORK},
        ArtworkCase{"bmp", [] { return ot::bmp_bytes(ot::pattern_raster(4, 4)); }, NOT_ARTWORK},
        ArtworkCase{"tiff", [] { return ot::tiff_bytes({{ot::pattern_raster(4, 4)}}); }, NOT_ARTWORK},
        ArtworkCase{"truncated_png",
                    [] {
                      const std::string png = encoded(ot::pattern_raster(64, 64), ".png");
                      // Half of a 64 × 64 file, so the header reads but the image data ends early.
                      return png.substr(0, png.size() / 2);
                    },
                    "无法读取图片：文件不完整或已损坏（"},
        ArtworkCase{"truncated_jpeg",
                    [] {
                      const std::string jpeg = encoded(ot::pattern_raster(64, 64), ".jpg");
                      return jpeg.substr(0, jpeg.size() / 2);
                    },
                    "无法读取图片：文件不完整或已损坏（"}),
    [](const testing::TestParamInfo<ArtworkCase>& info) { return std::string(info.param.name); });

// A missing file gets a reason of its own, not NOT_ARTWORK.
TEST(CheckArtworkFile, AMissingFileIsRefusedWithTheReasonInChinese) {
  const ot::TempDir dir;
  try {
    check_artwork_image(dir / "gone.png");
    ADD_FAILURE() << "accepted";
  } catch (const InputConversionError& error) {
    EXPECT_THAT(error.what(), StartsWith("无法读取图片：文件或文件夹不存在（"));
  }
}

}  // namespace
}  // namespace pdf_stamp
