/*
 * Runs _validate_options over a table of jobs, each made from one base job by a small change. Each
 * job must pass, be refused with a StampError carrying the exact expected message, or be refused
 * as an existing output. The fixture fills a temporary folder with one-byte files, a directory
 * named like a PDF and three symbolic links, so the rules meet real names and file kinds. Rules
 * run in a fixed order and only the first failure is reported, which several cases pin down by
 * breaking two rules at once. A separate test checks the existing-output error's type and that the
 * file is left unchanged.
 */
#include "pdf_stamp/core/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// NaN and infinity probe the width, opacity, rotation, margin and ratio rules; each must be
// refused by the rule for that field.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Real files of a job. Validation looks only at names and kinds, so their
// bytes need not decode.
struct JobFiles {
  fs::path folder;
  fs::path input;      // input.pdf
  fs::path seal;       // seal.png
  fs::path signature;  // sign.jpg
  fs::path path(const std::string& name) const { return folder / name; }
};

// Passes: _validate_options returns. Refused: it throws StampError with the case's message.
// OutputExists: it throws OutputExistsError.
enum class Outcome { Passes, Refused, OutputExists };

// A case names itself, changes a base job using the prepared files, and states the outcome;
// message is compared only for refusals.
struct ValidationCase {
  std::string name;
  std::function<void(StampOptions&, const JobFiles&)> change;
  Outcome outcome;
  std::string message;  // for Refused
};

// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& out, const ValidationCase& c) { return out << c.name; }

// Helpers that fill in the outcome so the table reads as name, change and, for refusals, message.
ValidationCase passes(std::string name, std::function<void(StampOptions&, const JobFiles&)> change) {
  return {std::move(name), std::move(change), Outcome::Passes, ""};
}

ValidationCase refused(std::string name, std::function<void(StampOptions&, const JobFiles&)> change,
                       std::string message) {
  return {std::move(name), std::move(change), Outcome::Refused, std::move(message)};
}

ValidationCase output_exists(std::string name,
                             std::function<void(StampOptions&, const JobFiles&)> change) {
  return {std::move(name), std::move(change), Outcome::OutputExists, ""};
}

// Exact refusal texts, compared in full with what(); a few cases build their message in place
// instead.
const std::string NO_INPUT = "请选择有效的 PDF 文件。";
const std::string NOT_PDF_INPUT = "输入文件必须是 PDF。";
const std::string BAD_MODE = "不支持的盖章模式。";
const std::string NO_SEAL = "请选择有效的印章图片。";
const std::string SEAL_SUFFIX = "印章图片仅支持 PNG、JPG、JPEG 或 WebP。";
const std::string NO_SIGNATURE = "请选择有效的签字图片，或清空签字图片路径。";
const std::string SIGNATURE_SUFFIX = "签字图片仅支持 PNG、JPG、JPEG 或 WebP。";
const std::string NO_SIGNER = "签字记录缺少签字人姓名。";
const std::string SAME_AS_INPUT = "输出文件不能覆盖原始 PDF，请选择其他路径。";
const std::string NOT_PDF_OUTPUT = "输出文件扩展名必须是 .pdf。";
const std::string NOTHING_TO_PLACE = "请至少添加一个完整章、骑缝章或签字。";
const std::string BAD_SIZE_MODE = "不支持的尺寸模式。";
const std::string NORMAL_WIDTH = "完整章宽度必须大于 0。";
const std::string NORMAL_LIST_WIDTH = "完整章清单中的宽度必须大于 0。";
const std::string SEAM_WIDTH = "骑缝章宽度必须大于 0。";
const std::string SEAM_GROUP = "骑缝章每组最多页数必须至少为 2（留空表示所有骑缝页共用一枚章）。";
const std::string STAMP_WIDTH = "印章宽度必须大于 0。";
const std::string SIGNATURE_WIDTH = "签字宽度必须大于 0。";
const std::string SIGNATURE_LIST_WIDTH = "签字记录中的宽度必须大于 0。";
const std::string PERCENT_ABOVE_100 = "按比例缩放时，宽度百分比不能超过 100。";
const std::string BAD_OPACITY = "透明度必须大于 0 且不超过 1。";
const std::string BAD_ROTATION = "旋转角度必须是有效数字。";
const std::string NEGATIVE_MARGIN = "页边距不能为负数。";
const std::string BAD_DPI = "栅格化分辨率必须在 72 到 600 DPI 之间。";
const std::string BAD_RATIO = "自定义位置比例必须在 0 到 1 之间。";

// A signer on the last page at the bottom right, 16 wide by default, with no custom ratios.
SignaturePlacement signer(const fs::path& image, double width = 16.0, std::string name = "张三") {
  return {std::move(name), image, "last", width, position::BOTTOM_RIGHT, std::nullopt, std::nullopt};
}

// A normal placement on all pages at the bottom right, with no custom ratios.
NormalStampPlacement stamp(double width) {
  return {"all", width, position::BOTTOM_RIGHT, std::nullopt, std::nullopt};
}

// Turns both stamp layers off, leaving only signatures to place.
void layers_off(StampOptions& o) {
  o.normal_enabled = false;
  o.seam_enabled = false;
}

using J = const JobFiles&;

// Every case starts from base_job, which passes as it stands, and changes only what its lambda
// sets.
const ValidationCase CASES[] = {
    passes("BaseJob", [](StampOptions&, J) {}),
    // 1-3: input and mode.
    refused("InputMissing", [](StampOptions& o, J f) { o.input_pdf = f.path("missing.pdf"); }, NO_INPUT),
    refused("InputIsFolder", [](StampOptions& o, J f) { o.input_pdf = f.path("folder.pdf"); }, NO_INPUT),
    refused("InputEmptyPath", [](StampOptions& o, J) { o.input_pdf.clear(); }, NO_INPUT),
    refused("InputNotPdf", [](StampOptions& o, J f) { o.input_pdf = f.path("input.txt"); }, NOT_PDF_INPUT),
    passes("InputUpperCaseSuffix", [](StampOptions& o, J f) { o.input_pdf = f.path("UPPER.PDF"); }),
    refused("UnknownModeEvenWithFlags",
            [](StampOptions& o, J) {
              // "both" is no known mode, and it is refused even though both flags are set.
              o.mode = "both";
              o.normal_enabled = true;
              o.seam_enabled = true;
            },
            BAD_MODE),
    // 4-5: the seal, only when a stamp layer is on.
    refused("SealAbsent", [](StampOptions& o, J) { o.stamp_image.reset(); }, NO_SEAL),
    refused("SealMissing", [](StampOptions& o, J f) { o.stamp_image = f.path("missing.png"); }, NO_SEAL),
    refused("SealMissingSeamOnly",
            [](StampOptions& o, J f) {
              // The seam layer needs a seal just as the normal layer does.
              o.mode = "seam";
              o.stamp_image = f.path("missing.png");
            },
            NO_SEAL),
    refused("SealGif", [](StampOptions& o, J f) { o.stamp_image = f.path("seal.gif"); }, SEAL_SUFFIX),
    refused("SealNoSuffix", [](StampOptions& o, J f) { o.stamp_image = f.path("seal"); }, SEAL_SUFFIX),
    passes("SealUpperCasePng", [](StampOptions& o, J f) { o.stamp_image = f.path("SEAL.PNG"); }),
    passes("SealWebp", [](StampOptions& o, J f) { o.stamp_image = f.path("seal.webp"); }),
    passes("LayersOffSealMissingWithSigner",
           [](StampOptions& o, J f) {
             // With both layers off the seal is not looked at, so a missing seal passes when a
             // signer is present.
             layers_off(o);
             o.stamp_image = f.path("missing.png");
             o.signature_placements = {signer(f.signature)};
           }),
    // 6-10: signatures.
    refused("SignatureImageMissing", [](StampOptions& o, J f) { o.signature_image = f.path("gone.png"); },
            NO_SIGNATURE),
    refused("SignatureImageBmp", [](StampOptions& o, J f) { o.signature_image = f.path("sign.bmp"); },
            SIGNATURE_SUFFIX),
    passes("SignatureImageOnly",
           [](StampOptions& o, J f) {
             // A lone signature image is enough to have something to place.
             layers_off(o);
             o.signature_image = f.signature;
           }),
    refused("SignerNameBlank",
            [](StampOptions& o, J f) { o.signature_placements = {signer(f.signature, 16.0, " \u3000\t")}; },
            NO_SIGNER),
    refused("SignerImageMissingNameUntrimmed",
            [](StampOptions& o, J f) { o.signature_placements = {signer(f.path("gone.png"), 16.0, " 李四 ")}; },
            "找不到“ 李四 ”的签字图片。"),
    refused("SignerImageGif", [](StampOptions& o, J f) { o.signature_placements = {signer(f.path("seal.gif"))}; },
            SIGNATURE_SUFFIX),
    refused("FirstFaultySignerReported",
            [](StampOptions& o, J f) {
              // Signers are checked in list order, all rules for one signer before the next. Here
              // the first signer's blank name wins over the second's missing image; in the next
              // case the first's missing image wins over the second's blank name.
              o.signature_placements = {signer(f.signature, 16.0, ""),
                                        signer(f.path("gone.png"), 16.0, "李四")};
            },
            NO_SIGNER),
    refused("EarlierSignerFaultBeforeLaterBlankName",
            [](StampOptions& o, J f) {
              o.signature_placements = {signer(f.path("gone.png"), 16.0, "王五"),
                                        signer(f.signature, 16.0, "")};
            },
            "找不到“王五”的签字图片。"),
    // 11-13: output.
    refused("OutputIsInput", [](StampOptions& o, J f) { o.output_pdf = f.input; }, SAME_AS_INPUT),
    refused("OutputIsInputByDotDot",
            [](StampOptions& o, J f) { o.output_pdf = f.folder / "folder.pdf" / ".." / "input.pdf"; },
            SAME_AS_INPUT),
    refused("OutputIsInputThroughSymlink",
            [](StampOptions& o, J f) {
              // Overwrite is on, so only the same-file rule can refuse this link to the input.
              o.output_pdf = f.path("link.pdf");
              o.overwrite = true;
            },
            SAME_AS_INPUT),
    refused("OutputIsInputThroughLinkedFolder",
            [](StampOptions& o, J f) {
              // linked-folder leads back to the temporary folder, so this path reaches the input
              // by another route.
              o.output_pdf = f.path("linked-folder") / "input.pdf";
              o.overwrite = true;
            },
            SAME_AS_INPUT),
    refused("OutputNotPdf", [](StampOptions& o, J f) { o.output_pdf = f.path("out.txt"); }, NOT_PDF_OUTPUT),
    passes("OutputUpperCaseSuffix", [](StampOptions& o, J f) { o.output_pdf = f.path("OUT.PDF"); }),
    passes("OutputInMissingFolder", [](StampOptions& o, J f) { o.output_pdf = f.path("new") / "out.pdf"; }),
    output_exists("OutputFileExists", [](StampOptions& o, J f) { o.output_pdf = f.path("old.pdf"); }),
    output_exists("OutputFolderExists", [](StampOptions& o, J f) { o.output_pdf = f.path("folder.pdf"); }),
    output_exists("OutputDanglingLink", [](StampOptions& o, J f) { o.output_pdf = f.path("dangling.pdf"); }),
    output_exists("OutputExistsBeforeNothingToPlace",
                  [](StampOptions& o, J f) {
                    // The existing output is reported before the empty job, so that check runs
                    // first.
                    layers_off(o);
                    o.output_pdf = f.path("old.pdf");
                  }),
    passes("OutputExistsWithOverwrite",
           [](StampOptions& o, J f) {
             // With overwrite an existing output passes.
             o.output_pdf = f.path("old.pdf");
             o.overwrite = true;
           }),
    // 14-15.
    refused("NothingToPlace", [](StampOptions& o, J) { layers_off(o); }, NOTHING_TO_PLACE),
    refused("UnknownSizeMode", [](StampOptions& o, J) { o.size_mode = "mm"; }, BAD_SIZE_MODE),
    // 16-21: widths; NaN is refused by the rule of the width concerned.
    refused("NormalWidthZeroNoFallback",
            [](StampOptions& o, J) { o.normal_width_value = 0.0; }, NORMAL_WIDTH),
    refused("NormalWidthNaN", [](StampOptions& o, J) { o.normal_width_value = NaN; }, NORMAL_WIDTH),
    refused("SharedWidthNaNAsNormalWidth", [](StampOptions& o, J) { o.stamp_width_value = NaN; }, NORMAL_WIDTH),
    passes("NormalWidthIgnoredWithPlacements",
           [](StampOptions& o, J) {
             // The placement list replaces the single form, so the NaN single-form width is never
             // checked.
             o.normal_width_value = NaN;
             o.normal_placements = {stamp(20.0)};
           }),
    refused("NormalPlacementWidthZero",
            [](StampOptions& o, J) { o.normal_placements = {stamp(20.0), stamp(0.0)}; }, NORMAL_LIST_WIDTH),
    refused("NormalPlacementWidthNaN", [](StampOptions& o, J) { o.normal_placements = {stamp(NaN)}; },
            NORMAL_LIST_WIDTH),
    refused("SeamWidthNegative",
            [](StampOptions& o, J) {
              // Mode "seam" turns the seam layer on, so its width is checked.
              o.mode = "seam";
              o.seam_width_value = -1.0;
            },
            SEAM_WIDTH),
    refused("SeamWidthNaN",
            [](StampOptions& o, J) {
              // Setting seam_enabled alone also turns the seam on.
              o.seam_enabled = true;
              o.seam_width_value = NaN;
            },
            SEAM_WIDTH),
    refused("SeamGroupOfOnePage",
            [](StampOptions& o, J) {
              o.seam_enabled = true;
              // Fewer than 2 pages per group is refused; 0 is allowed and means one seal over all
              // seam pages.
              o.seam_group_max_pages = 1;
            },
            SEAM_GROUP),
    refused("SeamGroupNegative",
            [](StampOptions& o, J) {
              o.mode = "seam";
              o.seam_group_max_pages = -4;
            },
            SEAM_GROUP),
    passes("SeamGroupZeroMeansOneSeal",
           [](StampOptions& o, J) {
             o.seam_enabled = true;
             o.seam_group_max_pages = 0;
           }),
    passes("SeamGroupOfTwo",
           [](StampOptions& o, J) {
             o.seam_enabled = true;
             o.seam_group_max_pages = 2;
           }),
    // The group size belongs to the seam: with the seam off it is not looked at.
    passes("SeamGroupIgnoredWithoutSeam",
           [](StampOptions& o, J) {
             o.seam_enabled = false;
             o.seam_group_max_pages = 1;
           }),
    // An infinite width is no size either, fixed-mm included (no upper limit there).
    refused("FixedMmSeamWidthInfinite",
            [](StampOptions& o, J) {
              // Fixed-mm has no 100 cap, yet infinity is still refused.
              o.size_mode = size_mode::FIXED_MM;
              o.seam_enabled = true;
              o.seam_width_value = INF;
            },
            SEAM_WIDTH),
    refused("FixedMmNormalWidthInfinite",
            [](StampOptions& o, J) {
              o.size_mode = size_mode::FIXED_MM;
              o.normal_width_value = INF;
            },
            NORMAL_WIDTH),
    refused("FixedMmNormalPlacementWidthInfinite",
            [](StampOptions& o, J) {
              o.size_mode = size_mode::FIXED_MM;
              o.normal_placements = {stamp(INF)};
            },
            NORMAL_LIST_WIDTH),
    refused("FixedMmStampWidthInfinite",
            [](StampOptions& o, J) {
              o.size_mode = size_mode::FIXED_MM;
              o.normal_width_value = 20.0;
              // The shared width is checked by its own rule even when the normal width is set.
              o.stamp_width_value = INF;
            },
            STAMP_WIDTH),
    refused("FixedMmSignatureWidthInfinite",
            [](StampOptions& o, J f) {
              o.size_mode = size_mode::FIXED_MM;
              o.signature_image = f.signature;
              o.signature_width_value = INF;
            },
            SIGNATURE_WIDTH),
    refused("FixedMmSignerWidthInfinite",
            [](StampOptions& o, J f) {
              o.size_mode = size_mode::FIXED_MM;
              o.signature_placements = {signer(f.signature, INF)};
            },
            SIGNATURE_LIST_WIDTH),
    // A width that draws no pixel even at 600 dpi: half a pixel there is
    // 0.0212 mm, or 0.0004 % of the widest page a PDF may have.
    refused("FixedMmNormalWidthBelowAPixel",
            [](StampOptions& o, J) {
              // A 600 dpi pixel is 25.4 / 600 = 0.0423 mm, half of it 0.0212 mm. 1e-300 is far
              // below, 0.021 is just below and refused, and 0.022 is just above and passes.
              o.size_mode = size_mode::FIXED_MM;
              o.normal_width_value = 1e-300;
            },
            "完整章宽度太小，按 600 DPI 不足 1 个像素。"),
    refused("FixedMmNormalPlacementJustBelowHalfAPixel",
            [](StampOptions& o, J) {
              o.size_mode = size_mode::FIXED_MM;
              o.normal_placements = {stamp(0.021)};
            },
            "完整章清单中的宽度太小，按 600 DPI 不足 1 个像素。"),
    passes("FixedMmNormalPlacementJustAboveHalfAPixel",
           [](StampOptions& o, J) {
             o.size_mode = size_mode::FIXED_MM;
             o.normal_placements = {stamp(0.022)};
           }),
    refused("PercentSeamWidthBelowAPixel",
            [](StampOptions& o, J) {
              // In percent mode the same half pixel is measured on a 5080 mm (14400 pt) page.
              // 0.0004 % of it is 0.0203 mm, below the limit, while 0.00042 % is 0.0213 mm, above
              // it. The shared 0.0004 is refused with the normal-width message because it stands
              // in as the normal width.
              o.seam_enabled = true;
              o.seam_width_value = 1e-300;
            },
            "骑缝章宽度太小，按 600 DPI 不足 1 个像素。"),
    refused("PercentStampWidthBelowAPixel", [](StampOptions& o, J) { o.stamp_width_value = 0.0004; },
            "完整章宽度太小，按 600 DPI 不足 1 个像素。"),
    passes("PercentWidthAPixelOnTheWidestPage", [](StampOptions& o, J) { o.normal_width_value = 0.00042; }),
    refused("SignatureWidthBelowAPixel",
            [](StampOptions& o, J f) {
              // The pixel floor applies to the single signature width as well as to list entries.
              o.signature_image = f.signature;
              o.signature_width_value = 1e-300;
            },
            "签字宽度太小，按 600 DPI 不足 1 个像素。"),
    refused("SignerWidthBelowAPixel",
            [](StampOptions& o, J f) { o.signature_placements = {signer(f.signature, 1e-12)}; },
            "签字记录中的宽度太小，按 600 DPI 不足 1 个像素。"),
    passes("SeamWidthIgnoredWhenOff", [](StampOptions& o, J) { o.seam_width_value = -1.0; }),
    refused("StampWidthZeroDespiteLayerWidths",
            [](StampOptions& o, J) {
              // A shared width of zero is refused by its own rule even when the normal width is
              // set. With no layer width set, a bad shared width is reported as the normal width
              // instead.
              o.stamp_width_value = 0.0;
              o.normal_width_value = 20.0;
            },
            STAMP_WIDTH),
    refused("StampWidthNaNDespiteLayerWidths",
            [](StampOptions& o, J) {
              o.stamp_width_value = NaN;
              o.normal_width_value = 20.0;
            },
            STAMP_WIDTH),
    refused("PlacementsHideNormalWidthButNotStampWidth",
            [](StampOptions& o, J) {
              // The list hides normal_width_value, but the shared width is still checked.
              o.normal_placements = {stamp(20.0)};
              o.normal_width_value = 150.0;
              o.stamp_width_value = 0.0;
            },
            STAMP_WIDTH),
    passes("StampWidthIgnoredWhenLayersOff",
           [](StampOptions& o, J f) {
             // With both layers off the shared stamp width is not looked at.
             layers_off(o);
             o.stamp_width_value = 0.0;
             o.signature_image = f.signature;
           }),
    refused("SignatureWidthZero",
            [](StampOptions& o, J f) {
              // The single signature width is checked only when a signature image is set, as the
              // next passing case shows.
              o.signature_image = f.signature;
              o.signature_width_value = 0.0;
            },
            SIGNATURE_WIDTH),
    refused("SignatureWidthNaN",
            [](StampOptions& o, J f) {
              o.signature_image = f.signature;
              o.signature_width_value = NaN;
            },
            SIGNATURE_WIDTH),
    passes("SignatureWidthIgnoredWithoutImage", [](StampOptions& o, J) { o.signature_width_value = 0.0; }),
    refused("SignerWidthNegative", [](StampOptions& o, J f) { o.signature_placements = {signer(f.signature, -2.0)}; },
            SIGNATURE_LIST_WIDTH),
    refused("SignerWidthNaN", [](StampOptions& o, J f) { o.signature_placements = {signer(f.signature, NaN)}; },
            SIGNATURE_LIST_WIDTH),
    // 22: percent widths.
    passes("PercentSignerAt100", [](StampOptions& o, J f) { o.signature_placements = {signer(f.signature, 100.0)}; }),
    refused("PercentSignerAt101", [](StampOptions& o, J f) { o.signature_placements = {signer(f.signature, 101.0)}; },
            PERCENT_ABOVE_100),
    passes("FixedMmSignerAt101",
           [](StampOptions& o, J f) {
             // The 100 % cap applies only in percent mode, the default size mode.
             o.size_mode = size_mode::FIXED_MM;
             o.signature_placements = {signer(f.signature, 101.0)};
           }),
    passes("PercentInactiveNormalWidth",
           [](StampOptions& o, J) {
             // The 150 % single-form width would break the cap, but the list replaces it.
             o.normal_placements = {stamp(20.0)};
             o.normal_width_value = 150.0;
           }),
    refused("PercentNormalWidth", [](StampOptions& o, J) { o.normal_width_value = 100.5; }, PERCENT_ABOVE_100),
    refused("PercentNormalPlacement", [](StampOptions& o, J) { o.normal_placements = {stamp(120.0)}; },
            PERCENT_ABOVE_100),
    refused("PercentSeamWidth",
            [](StampOptions& o, J) {
              // The seam's percent cap is checked only while the seam is on.
              o.seam_enabled = true;
              o.seam_width_value = 130.0;
            },
            PERCENT_ABOVE_100),
    passes("PercentSeamWidthWhenOff", [](StampOptions& o, J) { o.seam_width_value = 130.0; }),
    refused("PercentSingleSignature",
            [](StampOptions& o, J f) {
              o.signature_image = f.signature;
              o.signature_width_value = 101.0;
            },
            PERCENT_ABOVE_100),
    // 23-26.
    refused("OpacityZero", [](StampOptions& o, J) { o.opacity = 0.0; }, BAD_OPACITY),
    refused("OpacityAboveOne", [](StampOptions& o, J) { o.opacity = 1.01; }, BAD_OPACITY),
    refused("OpacityNaN", [](StampOptions& o, J) { o.opacity = NaN; }, BAD_OPACITY),
    passes("OpacityOne", [](StampOptions& o, J) { o.opacity = 1.0; }),
    passes("OpacitySmall", [](StampOptions& o, J) { o.opacity = 0.01; }),
    refused("RotationInfinite", [](StampOptions& o, J) { o.rotation_degrees = -INF; }, BAD_ROTATION),
    refused("RotationNaN", [](StampOptions& o, J) { o.rotation_degrees = NaN; }, BAD_ROTATION),
    passes("RotationLarge", [](StampOptions& o, J) { o.rotation_degrees = -725.5; }),
    refused("MarginNegative", [](StampOptions& o, J) { o.edge_margin_mm = -0.1; }, NEGATIVE_MARGIN),
    refused("MarginNaN", [](StampOptions& o, J) { o.edge_margin_mm = NaN; }, NEGATIVE_MARGIN),
    passes("MarginZero", [](StampOptions& o, J) { o.edge_margin_mm = 0.0; }),
    refused("Dpi71WithoutFlattening", [](StampOptions& o, J) { o.raster_dpi = 71; }, BAD_DPI),
    refused("Dpi601", [](StampOptions& o, J) { o.raster_dpi = 601; }, BAD_DPI),
    passes("Dpi72", [](StampOptions& o, J) { o.raster_dpi = 72; }),
    passes("Dpi600", [](StampOptions& o, J) { o.raster_dpi = 600; }),
    // 27: every set ratio, whether or not its layer is on.
    refused("StampRatioWithLayerOff",
            [](StampOptions& o, J) {
              // Custom ratios must lie in 0 to 1 whether or not their layer is on, and NaN is
              // refused.
              o.normal_enabled = false;
              o.seam_enabled = true;
              o.custom_stamp_x_ratio = 1.2;
            },
            BAD_RATIO),
    refused("SeamRatioWithLayerOff", [](StampOptions& o, J) { o.custom_seam_y_ratio = -0.01; }, BAD_RATIO),
    refused("SignatureRatioWithoutImage", [](StampOptions& o, J) { o.custom_signature_x_ratio = 2.0; }, BAD_RATIO),
    refused("RatioNaN", [](StampOptions& o, J) { o.custom_stamp_y_ratio = NaN; }, BAD_RATIO),
    refused("NormalPlacementRatio",
            [](StampOptions& o, J) {
              // Ratios inside list entries are checked too.
              NormalStampPlacement placement = stamp(20.0);
              placement.custom_y_ratio = 1.5;
              o.normal_placements = {placement};
            },
            BAD_RATIO),
    refused("SignerRatio",
            [](StampOptions& o, J f) {
              SignaturePlacement placement = signer(f.signature);
              placement.custom_x_ratio = -0.5;
              o.signature_placements = {placement};
            },
            BAD_RATIO),
    passes("LoneSignatureYRatio", [](StampOptions& o, J) { o.custom_signature_y_ratio = 0.3; }),
    passes("RatioEnds",
           [](StampOptions& o, J) {
             // Both ends, 0 and 1, are inside the allowed range.
             o.custom_stamp_x_ratio = 0.0;
             o.custom_stamp_y_ratio = 1.0;
             o.custom_seam_y_ratio = 1.0;
           }),
    // Only the first failing rule is reported.
    refused("SealBeforeDpi",
            [](StampOptions& o, J) {
              // The dpi of 1 breaks the 72 to 600 range, yet the missing seal is what gets
              // reported.
              o.stamp_image.reset();
              o.raster_dpi = 1;
            },
            NO_SEAL),
    refused("OpacityBeforeRatio",
            [](StampOptions& o, J) {
              // Opacity must be above 0 and at most 1. Zero fails before the ratio of 9 is looked
              // at.
              o.opacity = 0.0;
              o.custom_stamp_x_ratio = 9.0;
            },
            BAD_OPACITY),
};

// Each test gets its own temporary folder, filled before the case's change runs.
class ValidationTest : public ::testing::TestWithParam<ValidationCase> {
 protected:
  void SetUp() override {
    files_.folder = dir_.path();
    files_.input = dir_ / "input.pdf";
    files_.seal = dir_ / "seal.png";
    files_.signature = dir_ / "sign.jpg";
    // Every file holds one byte; validation looks only at names and kinds.
    for (const char* name : {"input.pdf", "UPPER.PDF", "input.txt", "seal.png", "SEAL.PNG", "seal.webp",
                             "seal.gif", "seal", "sign.jpg", "sign.bmp", "old.pdf"}) {
      write_file(dir_ / name, "x");
    }
    // A directory named like a PDF, refused both as an input and as a free output.
    fs::create_directory(dir_ / "folder.pdf");
    // link.pdf points at the input, so writing to it would overwrite the input.
    fs::create_symlink(files_.input, dir_ / "link.pdf");
    // linked-folder points at the temporary folder itself.
    fs::create_directory_symlink(dir_.path(), dir_ / "linked-folder");
    // dangling.pdf points at nowhere.pdf, which is never written, yet it still counts as an
    // existing output.
    fs::create_symlink(dir_ / "nowhere.pdf", dir_ / "dangling.pdf");
  }

  // The base job's output, out.pdf, does not exist, and all other fields keep their defaults.
  StampOptions base_job() const {
    StampOptions options;
    options.input_pdf = files_.input;
    options.stamp_image = files_.seal;
    options.output_pdf = dir_ / "out.pdf";
    return options;
  }

  TempDir dir_;
  JobFiles files_;
};

TEST_P(ValidationTest, AppliesRulesInOrder) {
  const ValidationCase& c = GetParam();
  StampOptions options = base_job();
  c.change(options, files_);
  // Any other exception type escapes the two handlers and fails the test.
  try {
    _validate_options(options);
    EXPECT_EQ(c.outcome, Outcome::Passes) << "job passed";
  } catch (const StampError& error) {
    EXPECT_EQ(c.outcome, Outcome::Refused) << error.what();
    EXPECT_EQ(std::string(error.what()), c.message);
  } catch (const OutputExistsError& error) {
    EXPECT_EQ(c.outcome, Outcome::OutputExists);
    EXPECT_STREQ(error.what(), "输出文件已存在。");
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::file_exists));
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, ValidationTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ValidationCase>& info) { return info.param.name; });

// The existing-output refusal is a file-system error, not an engine refusal,
// so callers that handle only invalid values do not mistake it for one.
TEST(ValidationOutputExists, IsFileSystemErrorNotStampError) {
  TempDir dir;
  write_file(dir / "in.pdf", "x");
  write_file(dir / "seal.png", "x");
  write_file(dir / "out.pdf", "old");
  StampOptions options;
  options.input_pdf = dir / "in.pdf";
  options.stamp_image = dir / "seal.png";
  options.output_pdf = dir / "out.pdf";
  try {
    _validate_options(options);
    FAIL() << "existing output accepted";
  } catch (const std::exception& error) {
    // The error must be a filesystem_error and neither a StampError nor an invalid_argument, so
    // handlers for invalid values do not catch it.
    EXPECT_NE(dynamic_cast<const OutputExistsError*>(&error), nullptr);
    EXPECT_NE(dynamic_cast<const std::filesystem::filesystem_error*>(&error), nullptr);
    EXPECT_EQ(dynamic_cast<const StampError*>(&error), nullptr);
    EXPECT_EQ(dynamic_cast<const std::invalid_argument*>(&error), nullptr);
  }
  // The refused job leaves the existing output's bytes as they were.
  EXPECT_EQ(orvane::testing::read_file(dir / "out.pdf"), "old");
}

}  // namespace
}  // namespace pdf_stamp
