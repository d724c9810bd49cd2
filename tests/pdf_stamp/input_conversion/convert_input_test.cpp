// convert_input_to_pdf: which inputs are taken, what is created and when.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion_fixtures.h"
#include "pdf_stamp/input_conversion/image_frames.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::list_folder;
using orvane::testing::pattern_raster;
using orvane::testing::read_file;
using orvane::testing::read_image_pdf;
using orvane::testing::TempDir;
using orvane::testing::to_vips;
using orvane::testing::write_file;

// BAD_SUFFIX and NO_INPUT are matched whole; CANNOT_READ is only a prefix that a reason follows.
const std::string BAD_SUFFIX = "输入仅支持 PDF、Word、PNG、JPG、WebP、BMP 或 TIFF。";
const std::string NO_INPUT = "请选择有效的输入文件。";
const std::string CANNOT_READ = "无法读取图片：";

class ConvertInput : public ::testing::Test {
 protected:
  void SetUp() override { ensure_vips_started(); }

  // Returns the error text; if the conversion accepted the input, it records a failure and returns
  // an empty string.
  std::string refusal(const std::filesystem::path& source, const std::filesystem::path& output) {
    try {
      convert_input_to_pdf(source, output);
    } catch (const InputConversionError& error) {
      return error.what();
    }
    ADD_FAILURE() << "accepted " << source;
    return {};
  }

  // A 30 × 20 PNG without a recorded resolution: a 22.5 × 15 pt page.
  void write_png(const std::filesystem::path& path) {
    void* buffer = nullptr;
    std::size_t size = 0;
    to_vips(pattern_raster(30, 20)).write_to_buffer(".png", &buffer, &size);
    write_file(path, std::string(static_cast<const char*>(buffer), size));
    // The buffer comes from libvips through GLib and is freed after being copied.
    g_free(buffer);
  }

  // A fresh temporary folder for each test, so listing it shows only what that test made.
  TempDir dir;
};

TEST_F(ConvertInput, ErrorTypeIsAnInvalidValueErrorOfItsOwn) {
  static_assert(std::is_base_of_v<std::invalid_argument, InputConversionError>);
  // Equal counts, with every entry of the three lists found, mean the supported list holds nothing
  // else, provided the three lists share no suffix.
  EXPECT_EQ(SUPPORTED_INPUT_EXTENSIONS.size(), PDF_EXTENSIONS.size() + WORD_EXTENSIONS.size() + IMAGE_EXTENSIONS.size());
  for (const auto& list : {std::vector<std::string_view>(PDF_EXTENSIONS.begin(), PDF_EXTENSIONS.end()),
                           std::vector<std::string_view>(WORD_EXTENSIONS.begin(), WORD_EXTENSIONS.end()),
                           std::vector<std::string_view>(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end())})
    for (std::string_view suffix : list)
      EXPECT_NE(std::find(SUPPORTED_INPUT_EXTENSIONS.begin(), SUPPORTED_INPUT_EXTENSIONS.end(), suffix),
                SUPPORTED_INPUT_EXTENSIONS.end())
          << suffix;
}

TEST_F(ConvertInput, PdfPassesThroughWithoutTouchingTheOutputPath) {
  // The upper-case name shows the case of a PDF suffix is ignored too; the content is no real PDF,
  // so a PDF is returned unparsed.
  for (const std::string name : {"contract.pdf", "SCAN.PDF"}) {
    SCOPED_TRACE(name);
    write_file(dir / name, "%PDF-1.4 not even parsed");
    const std::filesystem::path output = dir / "made" / "later" / "out.pdf";

    EXPECT_EQ(convert_input_to_pdf(dir / name, output), dir / name);

    // For a PDF, nothing is created at the output path or in its folders.
    EXPECT_FALSE(std::filesystem::exists(dir / "made"));
    EXPECT_EQ(read_file(dir / name), "%PDF-1.4 not even parsed");
  }
}

TEST_F(ConvertInput, RefusesWhatIsNotAnExistingFile) {
  std::filesystem::create_directory(dir / "folder.png");
  EXPECT_EQ(refusal(dir / "missing.png", dir / "out.pdf"), NO_INPUT);
  EXPECT_EQ(refusal(dir / "folder.png", dir / "out.pdf"), NO_INPUT);
  // An empty path is refused like a missing file or a folder.
  EXPECT_EQ(refusal("", dir / "out.pdf"), NO_INPUT);
  // Only the folder made above remains: no output was created.
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"folder.png"});
}

TEST_F(ConvertInput, RefusesSuffixesOutsideTheListBeforeCreatingAnything) {
  // A real GIF that libvips can read is still refused, so the suffix decides before the content is
  // read.
  const vips::VImage picture = to_vips(pattern_raster(8, 8));
  picture.write_to_file((dir / "real.gif").c_str());
  write_file(dir / "notes.txt", "plain text");
  write_png(dir / "picture.png.bak");
  write_png(dir / "no_suffix");
  // Only the last suffix counts: .png.bak is refused, and so is a name with no suffix.
  for (const std::string name : {"real.gif", "notes.txt", "picture.png.bak", "no_suffix"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(dir / name, dir / "made" / "out.pdf"), BAD_SUFFIX);
  }
  // The output folder is absent, so the suffix is checked before anything is made.
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

TEST_F(ConvertInput, SuffixIsComparedInLowerCase) {
  write_png(dir / "SCAN.PNG");
  const std::filesystem::path output = dir / "out" / "scan.PDF";

  // For a converted image, the return value is the output path.
  EXPECT_EQ(convert_input_to_pdf(dir / "SCAN.PNG", output), output);

  const auto pages = read_image_pdf(output);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_DOUBLE_EQ(pages[0].width_pt, 22.5);
  EXPECT_DOUBLE_EQ(pages[0].height_pt, 15);
}

TEST_F(ConvertInput, OutputNotEndingInPdfIsRefusedAfterItsFolderWasMade) {
  write_png(dir / "scan.png");
  const std::filesystem::path output = dir / "new" / "deeper" / "scan.png";

  EXPECT_EQ(refusal(dir / "scan.png", output), "转换输出必须使用 .pdf 扩展名。");

  // The output's folders already exist when the .pdf check refuses, and nothing was written into
  // them.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new" / "deeper"));
  EXPECT_TRUE(list_folder(dir / "new" / "deeper").empty());
}

TEST_F(ConvertInput, UndecodableImagesAreRefusedAndLeaveNothingBehind) {
  write_file(dir / "garbage.png", "this is not a picture at all");
  // A 200 × 200 JPEG at 72 dpi, cut in half; the whole file is removed so that it does not stay in
  // the folder.
  const std::string truncated_jpeg = [&] {
    to_vips(pattern_raster(200, 200), 72, 72).write_to_file((dir / "whole.jpg").c_str());
    const std::string whole = read_file(dir / "whole.jpg");
    std::filesystem::remove(dir / "whole.jpg");
    return whole.substr(0, whole.size() / 2);
  }();
  write_file(dir / "truncated.jpg", truncated_jpeg);
  write_file(dir / "empty.webp", "");
  for (const std::string name : {"garbage.png", "truncated.jpg", "empty.webp"}) {
    SCOPED_TRACE(name);
    const std::string message = refusal(dir / name, dir / "out" / "result.pdf");
    // rfind from position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(message.rfind(CANNOT_READ, 0), 0u) << message;
    // A damaged file leads with the reason in Chinese; libvips' text only follows.
    if (name == "truncated.jpg") EXPECT_EQ(message.rfind(CANNOT_READ + "文件不完整或已损坏（", 0), 0u) << message;
    EXPECT_GT(message.size(), CANNOT_READ.size()) << "the underlying error is missing";
    // After a refusal the output folder holds nothing, not even part of a PDF.
    EXPECT_TRUE(list_folder(dir / "out").empty());
  }
}

TEST_F(ConvertInput, ReplacesAnExistingOutputWhole) {
  write_png(dir / "scan.png");
  std::filesystem::create_directory(dir / "out");
  // A large non-PDF file at the output path must be replaced completely.
  write_file(dir / "out" / "scan.pdf", std::string(100000, 'x'));

  convert_input_to_pdf(dir / "scan.png", dir / "out" / "scan.pdf");

  EXPECT_EQ(read_image_pdf(dir / "out" / "scan.pdf").size(), 1u);
  // Only scan.pdf is left, so no temporary file stays beside it.
  EXPECT_EQ(list_folder(dir / "out"), std::vector<std::string>{"scan.pdf"});
}

TEST_F(ConvertInput, AFileNameWithBracketsIsNotReadAsLoadOptions) {
  // libvips reads "[...]" after a file name as load options; this checks that the bracketed name
  // is taken as a plain file.
  write_png(dir / "scan[page=2].png");
  EXPECT_EQ(read_image_pdf(convert_input_to_pdf(dir / "scan[page=2].png", dir / "out.pdf")).size(), 1u);
}

}  // namespace
}  // namespace pdf_stamp
