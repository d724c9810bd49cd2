/*
 * Tests how StampOptions resolves into per-layer settings and placement lists.
 * _effective_stamp_settings decides from mode and the two enable flags which layers are on, and
 * which page range and width each layer uses, falling back to the shared fields.
 * _complete_stamp_placements and _signature_placements turn either the single-form fields or an
 * explicit list into placement records; a non-empty list replaces the single form.
 * OutputExistsError is checked as a filesystem error with a bare message.
 */
#include "pdf_stamp/core/stamp_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>

namespace pdf_stamp {
namespace {

// One fallback case: the test name, the change applied to default StampOptions, and the full
// settings expected after it.
struct FallbackCase {
  std::string name;
  std::function<void(StampOptions&)> change;
  EffectiveStampSettings expected;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const FallbackCase& c) { return out << c.name; }

// Defaults: mode "normal", page_range "all", stamp width 19.
EffectiveStampSettings settings(bool normal_on, bool seam_on, std::string normal_range = "all",
                                std::string seam_range = "all", double normal_width = 19.0,
                                double seam_width = 19.0) {
  // Field order: normal on, seam on, normal range, seam range, normal width, seam width.
  return {normal_on, seam_on, std::move(normal_range), std::move(seam_range), normal_width, seam_width};
}

// Each case changes default options once and compares the whole result. Mode decides a layer only
// while that layer's flag is unset, and an unknown mode with no flags turns both layers off.
const FallbackCase FALLBACK_CASES[] = {
    {"DefaultsAreNormalOnly", [](StampOptions&) {}, settings(true, false)},
    {"SeamModeWithoutFlags", [](StampOptions& o) { o.mode = "seam"; }, settings(false, true)},
    {"SeamModeWithNormalEnabled",
     [](StampOptions& o) {
       // The set normal flag decides its own layer, while the unset seam flag still follows mode
       // "seam", so both layers are on.
       o.mode = "seam";
       o.normal_enabled = true;
     },
     settings(true, true)},
    {"FlagsOverrideMode",
     [](StampOptions& o) {
       // Set flags win over the default "normal" mode.
       o.normal_enabled = false;
       o.seam_enabled = true;
     },
     settings(false, true)},
    {"BothFlagsOff",
     [](StampOptions& o) {
       o.normal_enabled = false;
       o.seam_enabled = false;
     },
     settings(false, false)},
    {"UnknownModeWithoutFlags", [](StampOptions& o) { o.mode = "other"; }, settings(false, false)},
    {"EmptyLayerRangesFallBack",
     [](StampOptions& o) {
       // Empty layer ranges fall back to the shared page_range, giving "2-3" for both layers.
       o.page_range = "2-3";
       o.normal_page_range = "";
       o.seam_page_range = "";
     },
     settings(true, false, "2-3", "2-3")},
    {"BlankOnlyRangesAreUsed",
     [](StampOptions& o) {
       o.page_range = "2-3";
       // Spaces or an ideographic space (U+3000) count as set, so they are kept as given and not
       // replaced by page_range.
       o.normal_page_range = "  ";
       o.seam_page_range = "\u3000";
     },
     settings(true, false, "  ", "\u3000")},
    {"OwnRangesAreUsed",
     [](StampOptions& o) {
       o.normal_page_range = "last";
       o.seam_page_range = "1-4";
     },
     settings(true, false, "last", "1-4")},
    {"OwnWidthsAreUsed",
     [](StampOptions& o) {
       o.normal_width_value = 30.0;
       o.seam_width_value = 40.0;
     },
     settings(true, false, "all", "all", 30.0, 40.0)},
    {"ZeroWidthsDoNotFallBack",
     [](StampOptions& o) {
       // Zero is a set width, not an absent one, so it is kept; refusing it is left to validation.
       o.normal_width_value = 0.0;
       o.seam_width_value = 0.0;
     },
     settings(true, false, "all", "all", 0.0, 0.0)},
    {"SharedWidthWhenAbsent", [](StampOptions& o) { o.stamp_width_value = 25.0; },
     settings(true, false, "all", "all", 25.0, 25.0)},
};

class EffectiveSettingsTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(EffectiveSettingsTest, FallsBackPerLayer) {
  StampOptions options;
  GetParam().change(options);
  // Applies the case's change to default options and compares every field of the result.
  EXPECT_EQ(_effective_stamp_settings(options), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Layers, EffectiveSettingsTest, ::testing::ValuesIn(FALLBACK_CASES),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// The empty normal_page_range falls back to "1-2", the layer width 33 wins over the shared 22, and
// the position and both ratios are copied as set.
TEST(CompleteStampPlacements, SingleFormUsesEffectiveRangeWidthAndPosition) {
  StampOptions options;
  options.page_range = "1-2";
  options.normal_page_range = "";
  options.stamp_width_value = 22.0;
  options.normal_width_value = 33.0;
  options.normal_position = position::TOP_LEFT;
  options.custom_stamp_x_ratio = 0.25;
  options.custom_stamp_y_ratio = 0.75;
  const NormalStampPlacement expected{"1-2", 33.0, position::TOP_LEFT, 0.25, 0.75};
  EXPECT_EQ(_complete_stamp_placements(options), std::vector<NormalStampPlacement>{expected});
}

// A non-empty placement list is returned as it is; the single-form width 150 and x ratio 0.5 are
// not merged into it.
TEST(CompleteStampPlacements, ListReplacesSingleForm) {
  StampOptions options;
  options.normal_width_value = 150.0;
  options.custom_stamp_x_ratio = 0.5;
  options.normal_placements = {{"1", 10.0, position::CENTER, std::nullopt, std::nullopt},
                               {"last", 12.0, position::BOTTOM_LEFT, 0.1, 0.2}};
  EXPECT_EQ(_complete_stamp_placements(options), options.normal_placements);
}

// With no signature image and no list there is nothing to place, whatever ratio is set.
TEST(SignaturePlacements, NoneWithoutImageOrList) {
  StampOptions options;
  options.custom_signature_x_ratio = 0.5;
  EXPECT_TRUE(_signature_placements(options).empty());
}

TEST(SignaturePlacements, SingleFormIsNamedAndCarriesItsFields) {
  StampOptions options;
  options.signature_image = "/images/sign.png";
  options.signature_page_range = "2";
  options.signature_width_value = 12.5;
  options.signature_position = position::TOP_RIGHT;
  options.custom_signature_y_ratio = 0.3;  // lone ratio: carried, ignored when placing
  // The single form gets a fixed signer name, and its unset x ratio stays empty.
  const SignaturePlacement expected{"签字", "/images/sign.png", "2", 12.5, position::TOP_RIGHT,
                                    std::nullopt, 0.3};
  EXPECT_EQ(_signature_placements(options), std::vector<SignaturePlacement>{expected});
}

// The list is returned unchanged even though a single-form image is also set.
TEST(SignaturePlacements, ListReplacesSingleForm) {
  StampOptions options;
  options.signature_image = "/images/sign.png";
  options.signature_placements = {{"张三", "/images/zhang.png", "1", 15.0, position::CENTER, 0.4, 0.6}};
  EXPECT_EQ(_signature_placements(options), options.signature_placements);
}

// what() gives only the message, both directly and through filesystem_error; the path is kept in
// path1() and the code is std::errc::file_exists.
TEST(OutputExistsErrorKind, FileExistsErrorWithBareMessage) {
  const OutputExistsError error("/tmp/out.pdf");
  EXPECT_STREQ(error.what(), "输出文件已存在。");
  EXPECT_EQ(error.code(), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(error.path1(), std::filesystem::path("/tmp/out.pdf"));
  const std::filesystem::filesystem_error& base = error;
  EXPECT_STREQ(base.what(), "输出文件已存在。");
}

}  // namespace
}  // namespace pdf_stamp
