/*
 * Checks that malformed PDFs are refused consistently by the structure check, by PdfiumDocument,
 * by trailing-blank-page detection and by the stamping job. SetUp writes each BadFile case, and
 * three tests run against it: the check's message, refusal before any rendering, and the job
 * either refusing without creating its output folder or repairing a wrong /Count. Separate tests
 * cover the deepest tree that is accepted, page counts of good files and a file with no pages.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Three text pages whose root claims `count` pages.
void write_wrong_count(const std::filesystem::path& path, int count) {
  // Writes an ordinary three-page file next to the target, then uses qpdf to rewrite only the
  // /Count of the root /Pages node, so the claimed and actual page counts disagree.
  const std::filesystem::path plain = path.parent_path() / "plain-for-count.pdf";
  orvane::testing::write_pdf(orvane::testing::text_document(3), plain);
  QPDF pdf;
  pdf.processFile(plain.string().c_str());
  pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(count));
  const std::string name = path.string();
  QPDFWriter writer(pdf, name.c_str());
  writer.write();
}

// Expected messages, compared exactly, for trees nested too deep and for trees with loops or
// duplicate references.
const std::string DEEP = "无法读取 PDF：PDF 的页面树嵌套过深（超过 256 层）。";
const std::string LOOP = "无法读取 PDF：PDF 的页面树已损坏，其中有循环或重复引用的节点。";

struct BadFile {
  const char* name;
  std::function<void(const std::filesystem::path&)> write;
  std::string password;
  std::string message;  // check_pdf_structure's, exactly or (ending in "：") as a prefix
  bool job_refuses;     // stamp_pdf refuses it too (it repairs a wrong /Count)
};

// Makes gtest print a case by its name rather than by its raw bytes.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

class BadStructureTest : public ::testing::TestWithParam<BadFile> {
 protected:
  TempDir dir;
  // Initialized from dir, which is valid only because dir is declared first.
  std::filesystem::path file = dir / "bad.pdf";

  // Writes the bad file before each test of the case.
  void SetUp() override { GetParam().write(file); }

  // An expected message ending in the full-width colon is only a prefix, and the actual message
  // must carry some detail after it; any other expected message must match exactly.
  void expect_message(const std::string& actual) const {
    const std::string& expected = GetParam().message;
    if (expected.ends_with("：")) {
      EXPECT_THAT(actual, StartsWith(expected));
      EXPECT_GT(actual.size(), expected.size());
    } else {
      EXPECT_EQ(actual, expected);
    }
  }
};

TEST_P(BadStructureTest, CheckRefusesWithTheEnginesMessage) {
  try {
    check_pdf_structure(file, GetParam().password);
    FAIL() << "accepted";
  } catch (const StampError& error) {
    expect_message(error.what());
  }
}

// PdfiumDocument must throw on its own, and blank-page detection must wrap the failure in its own
// prefix rather than reach the renderer.
TEST_P(BadStructureTest, NeverReachesTheRenderer) {
  EXPECT_THROW(PdfiumDocument(file, GetParam().password), std::runtime_error);
  try {
    find_effective_page_count(file, GetParam().password);
    FAIL() << "detection accepted it";
  } catch (const StampError& error) {
    EXPECT_THAT(error.what(), StartsWith("无法判断末尾空白页："));
  }
}

TEST_P(BadStructureTest, TheJobRefusesWhatItCannotRepair) {
  orvane::testing::write_rgba_png(dir / "seal.png",
                                  orvane::testing::solid_image(20, 20, 255, 0, 0, 255));
  StampOptions o;
  o.input_pdf = file;
  o.password = GetParam().password;
  o.stamp_image = dir / "seal.png";
  // The output goes into an "out" folder that does not exist yet, so the test can check that a
  // refusal creates nothing.
  o.output_pdf = dir / "out" / "stamped.pdf";
  if (!GetParam().job_refuses) {
    // Files the job can repair (a wrong /Count) are stamped, and stamp_pdf returns 3 for them.
    EXPECT_EQ(stamp_pdf(o), 3);
    return;
  }
  try {
    stamp_pdf(o);
    FAIL() << "stamped";
  } catch (const StampError& error) {
    expect_message(error.what());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadStructureTest,
    ::testing::Values(
        BadFile{"LoopingTree", [](const auto& p) { orvane::testing::write_looping_page_tree(p); },
                "", LOOP, true},
        BadFile{"TenThousandLevels",
                [](const auto& p) { orvane::testing::write_nested_page_tree(p, 10000); }, "", DEEP,
                true},
        // Far beyond where qpdf's own recursive page walk runs out of stack.
        BadFile{"HundredThousandLevels",
                [](const auto& p) { orvane::testing::write_nested_page_tree(p, 100000); }, "",
                DEEP, true},
        BadFile{"OneLevelTooDeep",
                [](const auto& p) { orvane::testing::write_nested_page_tree(p, 257); }, "", DEEP,
                true},
        BadFile{"CountTooSmall", [](const auto& p) { write_wrong_count(p, 1); }, "",
                "无法读取 PDF：PDF 的页面树已损坏，记录的页数（1）与实际页数（3）不一致。", false},
        BadFile{"CountTooLarge", [](const auto& p) { write_wrong_count(p, 5); }, "",
                "无法读取 PDF：PDF 的页面树已损坏，记录的页数（5）与实际页数（3）不一致。", false},
        BadFile{"WrongPassword",
                [](const auto& p) {
                  orvane::testing::PdfSpec spec = orvane::testing::text_document(1);
                  spec.user_password = "user";
                  spec.owner_password = "owner";
                  orvane::testing::write_pdf(spec, p);
                },
                "wrong", "PDF 已加密，密码不正确或未填写。", true},
        BadFile{"NotAPdf",
                [](const auto& p) { orvane::testing::write_file(p, "%PDF-1.4\nnot a PDF at all\n"); },
                "", "无法读取 PDF：", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The deepest tree accepted opens everywhere and shows its one page.
TEST(PageTreeDepth, TheDeepestAcceptedTreeOpensAndRenders) {
  TempDir dir;
  const auto file = dir / "deep.pdf";
  // A tree exactly MAX_PAGE_TREE_DEPTH levels deep must still open with one page.
  orvane::testing::write_nested_page_tree(file, MAX_PAGE_TREE_DEPTH);

  EXPECT_EQ(check_pdf_structure(file, ""), 1);
  const PdfiumDocument document(file, "");
  ASSERT_EQ(document.page_count(), 1);
  RgbRaster raster;
  document.render(0, 0.25, raster);
  // The page's blue square, drawn from (100, 100) to (400, 400) points.
  const std::uint8_t* centre =
      raster.pixels.data() + static_cast<std::size_t>(raster.height - 63) * raster.stride + 63 * 3;
  EXPECT_LT(centre[0], 40);
  EXPECT_GT(centre[2], 200);
  // The overload that takes an open document must also count the single page.
  EXPECT_EQ(find_effective_page_count(document), 1);
}

TEST(CheckPdfStructure, CountsThePagesOfGoodFiles) {
  TempDir dir;
  orvane::testing::write_pdf(orvane::testing::text_document(7), dir / "plain.pdf");
  orvane::testing::PdfSpec locked = orvane::testing::text_document(2);
  locked.user_password = "user";
  locked.owner_password = "owner";
  orvane::testing::write_pdf(locked, dir / "locked.pdf");

  EXPECT_EQ(check_pdf_structure(dir / "plain.pdf", ""), 7);
  // Either the user password or the owner password opens the locked file.
  EXPECT_EQ(check_pdf_structure(dir / "locked.pdf", "user"), 2);
  EXPECT_EQ(check_pdf_structure(dir / "locked.pdf", "owner"), 2);
}

TEST(CheckPdfStructure, RefusesADocumentWithoutPages) {
  TempDir dir;
  // A default PdfSpec has no pages, and the check refuses such a file with its exact message.
  orvane::testing::write_pdf({}, dir / "empty.pdf");
  try {
    check_pdf_structure(dir / "empty.pdf", "");
    FAIL() << "accepted";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), "PDF 没有可处理的页面。");
  }
}

}  // namespace
}  // namespace pdf_stamp
