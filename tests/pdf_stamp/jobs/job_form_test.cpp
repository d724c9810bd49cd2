/*
 * Checks how the window's text form becomes a stamp job. parse_form_number reads numbers typed
 * with blanks, ideographic spaces or full-width digits, and _build_stamp_options turns a
 * JobFormState into StampOptions, trimming paths, reading numbers and mapping Chinese labels to
 * job values. Most cases start from filled_state and its unchanged build, so only the fields a
 * case touches may differ. Refusals are compared as exact messages tagged with the exception type
 * that carries them, and the label tables are checked for order and lookups in both directions.
 */
#include "pdf_stamp/jobs/job_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pdf_stamp::jobs {
namespace {

// Returns the caught message prefixed with its exception type, so one string compare checks both;
// any other exception escapes and fails the test, and a normal return gives "<no error>".
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const StampError& error) {
    return std::string("StampError: ") + error.what();
  } catch (const UnknownLabelError& error) {
    return std::string("UnknownLabelError: ") + error.what();
  }
  return "<no error>";
}

// Each path is padded with blanks that the built options trim (see the expected record below),
// while the password keeps its blanks.
JobFormState filled_state() {
  JobFormState state;
  state.input = "  /docs/合同.pdf ";
  state.image = " /seals/公章.png";
  state.output = "/out/合同-stamped.pdf  ";
  state.password = " 密码 ";
  return state;
}

// A text is accepted only when, trimmed, it is one finite decimal literal: sign, leading or
// trailing point and exponent are allowed, while inner blanks, commas, units, a lone point or
// exponent, doubled signs, inf, nan and overflow such as 1e999 give nullopt.
TEST(FormNumber, ReadsDecimalLiterals) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"19", 19.0},
      {" 22.5 ", 22.5},
      {"\u3000" "85" "\u3000", 85.0},  // ideographic spaces around it
      {"-8", -8.0},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e1", 10.0},
      {"2.5E-1", 0.25},
      {"\uFF11\uFF19", 19.0},  // full-width digits
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"1 9", std::nullopt},
      {"1,5", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"--1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"19mm", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so a value where nullopt is expected fails as well as a wrong number.
    EXPECT_EQ(parse_form_number(c.text), c.expected);
  }
}

// With only the four text fields filled, every other field comes from JobFormState's defaults;
// this record is what those defaults build into.
TEST(BuildStampOptions, DefaultWindowGivesTheWholeRecord) {
  const StampOptions options = _build_stamp_options(filled_state(), false);

  StampOptions expected;
  expected.input_pdf = std::filesystem::path(u8"/docs/合同.pdf");
  expected.stamp_image = std::filesystem::path(u8"/seals/公章.png");
  expected.output_pdf = std::filesystem::path(u8"/out/合同-stamped.pdf");
  // The password is the one text passed on untrimmed.
  expected.password = " 密码 ";
  expected.mode = "normal";
  // page_range and stamp_width_value mirror normal_page_range and normal_width_value; the number
  // and page-text cases below change both at once.
  expected.page_range = "last";
  expected.size_mode = "page-width-percent";
  expected.stamp_width_value = 19.0;
  expected.normal_enabled = true;
  expected.seam_enabled = true;
  expected.normal_page_range = "last";
  expected.seam_page_range = "all";
  expected.normal_width_value = 19.0;
  expected.seam_width_value = 19.0;
  expected.opacity = 1.0;
  expected.rotation_degrees = 0.0;
  expected.edge_margin_mm = 0.0;
  expected.normal_position = "bottom-right";
  expected.seam_side = "right";
  expected.seam_vertical_position = "center";
  expected.reverse_slices = false;
  expected.overwrite = false;
  expected.signature_page_range = "last";
  expected.signature_width_value = 16.0;
  expected.signature_position = "bottom-right";
  // Flattening and copy protection move together; one form switch clears both, as the "copy
  // protection off" case shows.
  expected.flatten_output = true;
  expected.protect_from_copying = true;
  expected.raster_dpi = 150;
  // The default page mode drops trailing blank pages; both other modes turn this off.
  expected.skip_trailing_blank_pages = true;
  EXPECT_EQ(options, expected);
}

// Each case applies one change to the form and the same delta to the expected options; a field
// that moves without its case changing it fails the compare.
TEST(BuildStampOptions, FieldsFollowTheForm) {
  struct Case {
    const char* name;
    std::function<void(JobFormState&)> change;
    std::function<void(StampOptions&)> expect;
    bool overwrite = false;
  };
  // Placement entries are copied as they stand, so one fixed entry serves both the form and the
  // expected options.
  const NormalStampPlacement entry{"3", 22.0, "center", 0.4, 0.6};
  const SignaturePlacement signer{"张三", "/sig/张三.png", "2", 16.0, "top-left", {}, {}};
  // Opacity is typed as a percentage, so 85 becomes 0.85; overwrite comes from the second
  // argument, not the form.
  const std::vector<Case> cases = {
      {"overwrite confirmed", [](JobFormState&) {}, [](StampOptions& o) { o.overwrite = true; },
       true},
      {"opacity is percent", [](JobFormState& s) { s.opacity = "85"; },
       [](StampOptions& o) { o.opacity = 0.85; }},
      {"numbers are read with blanks and full-width digits",
       [](JobFormState& s) {
         // The complete-stamp width also sets stamp_width_value; full-width 42 reads as 42 and 1e1
         // as 10.
         s.normal_width = " 22.5 ";
         s.seam_width = "\uFF14\uFF12";
         s.margin = "10";
         s.rotation = "-8";
         s.signature_width = "1e1";
       },
       [](StampOptions& o) {
         o.stamp_width_value = 22.5;
         o.normal_width_value = 22.5;
         o.seam_width_value = 42.0;
         o.edge_margin_mm = 10.0;
         o.rotation_degrees = -8.0;
         o.signature_width_value = 10.0;
       }},
      {"page texts travel as typed",
       [](JobFormState& s) {
         // Page texts are neither trimmed nor checked here, even when empty.
         s.normal_pages = " 1,3 ";
         s.seam_pages = "";
         s.signature_pages = "2";
       },
       [](StampOptions& o) {
         o.page_range = " 1,3 ";
         o.normal_page_range = " 1,3 ";
         o.seam_page_range = "";
         o.signature_page_range = "2";
       }},
      {"labels become job values",
       [](JobFormState& s) {
         // Each label is looked up in its table and replaced by the job value.
         s.size_mode = "固定毫米";
         s.normal_position = "左上";
         s.seam_side = "左侧";
         s.vertical_position = "底部";
         s.signature_position = "居中";
         s.reverse = true;
       },
       [](StampOptions& o) {
         o.size_mode = "fixed-mm";
         o.normal_position = "top-left";
         o.seam_side = "left";
         o.seam_vertical_position = "bottom";
         o.signature_position = "center";
         o.reverse_slices = true;
       }},
      {"layers switched off",
       [](JobFormState& s) {
         s.normal_enabled = false;
         s.seam_enabled = false;
       },
       [](StampOptions& o) {
         o.normal_enabled = false;
         o.seam_enabled = false;
       }},
      {"dragged positions",
       [](JobFormState& s) {
         // Dragged positions split into separate x and y ratio fields, copied without change.
         s.custom_stamp_position = RatioPosition{0.8, 0.18};
         s.custom_seam_y_ratio = 0.7;
         s.custom_signature_position = RatioPosition{0.25, 0.1};
       },
       [](StampOptions& o) {
         o.custom_stamp_x_ratio = 0.8;
         o.custom_stamp_y_ratio = 0.18;
         o.custom_seam_y_ratio = 0.7;
         o.custom_signature_x_ratio = 0.25;
         o.custom_signature_y_ratio = 0.1;
       }},
      {"placement lists are copied in order",
       [&](JobFormState& s) {
         s.normal_placements = {entry, NormalStampPlacement{"last", 18.0, "bottom-right", {}, {}}};
         s.signature_placements = {signer, signer};
       },
       [&](StampOptions& o) {
         o.normal_placements = {entry, NormalStampPlacement{"last", 18.0, "bottom-right", {}, {}}};
         o.signature_placements = {signer, signer};
       }},
      {"copy protection off sets neither", [](JobFormState& s) { s.flatten = false; },
       [](StampOptions& o) {
         o.flatten_output = false;
         o.protect_from_copying = false;
       }},
      {"no seal chosen", [](JobFormState& s) { s.image = "  "; },
       [](StampOptions& o) { o.stamp_image.reset(); }},
      {"keep all pages", [](JobFormState& s) { s.output_page_mode = "保留全部"; },
       [](StampOptions& o) { o.skip_trailing_blank_pages = false; }},
      {"manual last page",
       [](JobFormState& s) {
         // Full-width 3 with blanks trims to 3, within the 5 previewed pages, so output_page_count
         // is 3.
         s.output_page_mode = "指定最后有效页";
         s.manual_effective_page = " \uFF13 ";
         s.preview_page_count = 5;
       },
       [](StampOptions& o) {
         o.skip_trailing_blank_pages = false;
         o.output_page_count = 3;
       }},
      {"manual last page without a preview is left to validation",
       [](JobFormState& s) {
         s.output_page_mode = "指定最后有效页";
         // With no preview count, "007" reads as 7 and is not checked against any page count.
         s.manual_effective_page = "007";
       },
       [](StampOptions& o) {
         o.skip_trailing_blank_pages = false;
         o.output_page_count = 7;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFormState state = filled_state();
    // Built from the untouched form, so the expected record holds the defaults each case then
    // edits.
    StampOptions expected = _build_stamp_options(state, false);
    c.change(state);
    c.expect(expected);
    EXPECT_EQ(_build_stamp_options(state, c.overwrite), expected);
  }
}

// The seal options reach the job as typed and ticked; the group size's
// range is the job's validation's to check.
TEST(BuildStampOptions, SealOptionsFollowTheForm) {
  // The group size is optional: blanks, including an ideographic space, give nullopt; digits,
  // full-width too, are read; 0 and 1 pass unchanged for the job's validation.
  struct Case {
    const char* name;
    std::string group;
    bool double_sided;
    bool ink;
    std::optional<int> expected_group;
  };
  for (const Case& c : std::vector<Case>{{"Blank", "", false, false, std::nullopt},
                                         {"BlanksOnly", " \u3000", true, false, std::nullopt},
                                         {"Twenty", " 20 ", false, true, 20},
                                         {"FullWidthDigits", "\uFF11\uFF12", true, true, 12},
                                         {"ZeroIsOneSeal", "0", false, false, 0},
                                         {"OneIsLeftToValidation", "1", false, false, 1}}) {
    SCOPED_TRACE(c.name);
    JobFormState state = filled_state();
    state.seam_group_max_pages = c.group;
    state.seam_double_sided = c.double_sided;
    state.multiply_ink = c.ink;
    const StampOptions options = _build_stamp_options(state, false);
    EXPECT_EQ(options.seam_group_max_pages, c.expected_group);
    EXPECT_EQ(options.seam_double_sided, c.double_sided);
    EXPECT_EQ(options.multiply_ink, c.ink);
  }
}

// Number fields are checked before the page mode, and every bad number is named in one message, in
// form order, joined by "、"; an unknown label throws UnknownLabelError whose text is the label
// itself, even an empty one.
TEST(BuildStampOptions, RefusesWithTheFormsMessages) {
  // The refusal names the fields that hold no number, by their labels.
  const auto numbers = [](const std::string& labels) { return "StampError: " + labels + "必须填写数字。"; };
  struct Case {
    const char* name;
    std::function<void(JobFormState&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"complete-stamp width", [](JobFormState& s) { s.normal_width = "abc"; }, numbers("完整章宽度")},
      {"seam width with the seam switched off",
       [](JobFormState& s) {
         // The seam width is read and refused even with the seam layer off.
         s.seam_enabled = false;
         s.seam_width = "abc";
       },
       numbers("骑缝章总宽度")},
      {"opacity", [](JobFormState& s) { s.opacity = ""; }, numbers("透明度")},
      {"margin", [](JobFormState& s) { s.margin = "10mm"; }, numbers("距页边")},
      {"rotation", [](JobFormState& s) { s.rotation = "nan"; }, numbers("顺时针旋转")},
      {"signature width", [](JobFormState& s) { s.signature_width = "1 6"; }, numbers("签字宽度")},
      {"two fields in the form's order",
       [](JobFormState& s) {
         // The margin is broken first, yet the message names the complete-stamp width first: order
         // follows the form, not the change.
         s.margin = "x";
         s.normal_width = "";
       },
       numbers("完整章宽度、距页边")},
      {"numbers come before the page mode",
       [](JobFormState& s) {
         // Both are wrong, but only the number is reported, since numbers are checked first.
         s.opacity = "x";
         s.output_page_mode = "其他";
       },
       numbers("透明度")},
      {"manual page not digits",
       [](JobFormState& s) {
         // The manual last page must be a plain unsigned integer: letters, fractions, signs and
         // blanks share one message.
         s.output_page_mode = "指定最后有效页";
         s.manual_effective_page = "abc";
       },
       "StampError: 最后有效页必须填写整数。"},
      {"manual page with a fraction",
       [](JobFormState& s) {
         s.output_page_mode = "指定最后有效页";
         s.manual_effective_page = "2.5";
       },
       "StampError: 最后有效页必须填写整数。"},
      {"manual page with a sign",
       [](JobFormState& s) {
         s.output_page_mode = "指定最后有效页";
         s.manual_effective_page = "-1";
       },
       "StampError: 最后有效页必须填写整数。"},
      {"manual page empty",
       [](JobFormState& s) {
         s.output_page_mode = "指定最后有效页";
         s.manual_effective_page = " ";
       },
       "StampError: 最后有效页必须填写整数。"},
      {"manual page zero",
       [](JobFormState& s) {
         s.output_page_mode = "指定最后有效页";
         // Zero is a whole number, so it gets its own lower-bound message.
         s.manual_effective_page = "0";
       },
       "StampError: 最后有效页必须大于等于 1。"},
      {"manual page beyond the previewed pages",
       [](JobFormState& s) {
         s.output_page_mode = "指定最后有效页";
         s.manual_effective_page = "5";
         // With a preview of 3 pages, 5 is out of range, and the message names the range 1 to 3.
         s.preview_page_count = 3;
       },
       "StampError: 最后有效页必须在 1 到 3 之间。"},
      {"unknown page mode", [](JobFormState& s) { s.output_page_mode = "其他"; },
       "StampError: 不支持的导出页面模式。"},
      {"size basis label missing", [](JobFormState& s) { s.size_mode = "按页高比例"; },
       "UnknownLabelError: 按页高比例"},
      {"position label missing", [](JobFormState& s) { s.normal_position = "中间"; },
       "UnknownLabelError: 中间"},
      {"seam side label missing", [](JobFormState& s) { s.seam_side = "上侧"; },
       "UnknownLabelError: 上侧"},
      {"seam height label missing", [](JobFormState& s) { s.vertical_position = ""; },
       "UnknownLabelError: "},
      {"signature position label missing",
       [](JobFormState& s) { s.signature_position = "right"; }, "UnknownLabelError: right"},
      {"group size with letters", [](JobFormState& s) { s.seam_group_max_pages = "二十"; },
       "StampError: 每组最多页数必须填写整数。"},
      {"group size with a fraction", [](JobFormState& s) { s.seam_group_max_pages = "2.5"; },
       "StampError: 每组最多页数必须填写整数。"},
      {"group size with a sign", [](JobFormState& s) { s.seam_group_max_pages = "-3"; },
       "StampError: 每组最多页数必须填写整数。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFormState state = filled_state();
    c.change(state);
    // The result is discarded; only the thrown message and its type are compared.
    EXPECT_EQ(error_of([&] { _build_stamp_options(state, false); }), c.expected);
  }
}

// NORMAL_POSITIONS iterates as label-value pairs in form order; find_label_of maps a value back to
// its label and find_label_value a label to its value, each giving nullopt for anything the table
// lacks, such as the short "右" among the seam sides.
TEST(LabelTables, OfferTheFormsLabelsInOrder) {
  std::vector<std::string> labels;
  for (const auto& [label, value] : NORMAL_POSITIONS) labels.emplace_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"左上", "右上", "居中", "左下", "右下"}));
  EXPECT_EQ(find_label_of(NORMAL_POSITIONS, "bottom-right"), "右下");
  EXPECT_EQ(find_label_of(NORMAL_POSITIONS, "middle"), std::nullopt);
  EXPECT_EQ(find_label_value(VERTICAL_POSITIONS, "顶部"), "top");
  EXPECT_EQ(find_label_value(SEAM_SIDES, "右"), std::nullopt);
}

}  // namespace
}  // namespace pdf_stamp::jobs
