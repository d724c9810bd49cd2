// Every place that reads a number the user typed reads it the same way: the
// preview's manual last page, the job built from the form, and the handler
// that edits the selected signature's width as the field changes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui_test_support.h"
#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "support/image_builder.h"

namespace {

using orvane::gui_testing::WindowTest;
using pdf_stamp::StampError;
using pdf_stamp::gui::JobFormState;
using pdf_stamp::gui::OUTPUT_PAGE_MODE_MANUAL;
using pdf_stamp::gui::StampApp;

struct TypedNumber {
  const char* name;
  const char* text;
  std::optional<int> whole;      // as a page number
  std::optional<double> decimal;  // as a width
};
void PrintTo(const TypedNumber& row, std::ostream* out) { *out << row.name; }

const TypedNumber TYPED_NUMBERS[] = {
    {"ascii", "12", 12, 12.0},
    {"full_width", "\uFF11\uFF12", 12, 12.0},
    {"arabic_indic", "\u0661\u0662", 12, 12.0},
    {"devanagari", "\u0967\u0968", 12, 12.0},
    {"mixed_scripts", "1\uFF12", 12, 12.0},
    {"ideographic_spaces_around", "\u3000\u0662\u3000", 2, 2.0},
    {"leading_zeros", "007", 7, 7.0},
    {"fraction", "2.5", std::nullopt, 2.5},
    {"arabic_indic_fraction", "\u0662.\u0665", std::nullopt, 2.5},
    {"plus_sign", "+2", std::nullopt, 2.0},
    {"minus_sign", "-1", std::nullopt, -1.0},
    {"blank_between_digits", "1 2", std::nullopt, std::nullopt},
    {"superscript_two", "\u00B2", std::nullopt, std::nullopt},
    {"circled_one", "\u2460", std::nullopt, std::nullopt},
    {"empty", "", std::nullopt, std::nullopt},
    {"letters", "abc", std::nullopt, std::nullopt},
};

constexpr int PAGE_COUNT = 20;
constexpr const char* NOT_WHOLE = "最后有效页必须填写整数。";
// The job's refusal names the field by its label.
constexpr const char* NOT_NUMBERS = "签字宽度必须填写数字。";

std::string refusal_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const StampError& error) {
    return error.what();
  }
  return "<none>";
}

class NumberFields : public WindowTest, public testing::WithParamInterface<TypedNumber> {};

TEST_P(NumberFields, PreviewJobAndHandlersAgree) {
  const TypedNumber& row = GetParam();

  // The common readers themselves.
  EXPECT_EQ(pdf_stamp::text::read_whole_int(row.text), row.whole);
  EXPECT_EQ(pdf_stamp::text::read_decimal_number(row.text), row.decimal);

  // The preview's manual last page.
  if (row.whole) {
    EXPECT_EQ(pdf_stamp::gui::_resolve_output_page_count(OUTPUT_PAGE_MODE_MANUAL, PAGE_COUNT, 1, row.text),
              *row.whole);
  } else {
    EXPECT_EQ(refusal_of([&] {
                pdf_stamp::gui::_resolve_output_page_count(OUTPUT_PAGE_MODE_MANUAL, PAGE_COUNT, 1, row.text);
              }),
              NOT_WHOLE);
  }

  // The job: the same text as the manual last page, and as a width.
  JobFormState state;
  state.output_page_mode = std::string(OUTPUT_PAGE_MODE_MANUAL);
  state.preview_page_count = PAGE_COUNT;
  state.manual_effective_page = row.text;
  if (row.whole) {
    EXPECT_EQ(pdf_stamp::gui::_build_stamp_options(state, false).output_page_count, row.whole);
  } else {
    EXPECT_EQ(refusal_of([&] { pdf_stamp::gui::_build_stamp_options(state, false); }), NOT_WHOLE);
  }
  state.manual_effective_page = "1";
  state.signature_width = row.text;
  if (row.decimal) {
    EXPECT_EQ(pdf_stamp::gui::_build_stamp_options(state, false).signature_width_value, *row.decimal);
  } else {
    EXPECT_EQ(refusal_of([&] { pdf_stamp::gui::_build_stamp_options(state, false); }), NOT_NUMBERS);
  }

  // The width field edits the selected signature when it holds a positive number.
  StampApp& app = open_window();
  load_document(1);
  const std::filesystem::path image = work() / "signature.png";
  orvane::testing::write_rgba_png(image, orvane::testing::solid_image(80, 30, 20, 20, 90, 255));
  add_signature_on_page("张三", image, 0);  // added with the form's width 16, and selected
  ASSERT_EQ(app.selected_overlay_tag(), "signature_overlay:0");
  app.signature_width_var.set(row.text);
  const double expected_width = row.decimal && *row.decimal > 0 ? *row.decimal : 16.0;
  EXPECT_EQ(app.signature_placements()[0].width_value, expected_width);
}

INSTANTIATE_TEST_SUITE_P(TypedTexts, NumberFields, testing::ValuesIn(TYPED_NUMBERS),
                         [](const testing::TestParamInfo<TypedNumber>& info) { return std::string(info.param.name); });

// The arrows of a number box step from the number it shows, in any digits.
TEST_F(WindowTest, SpinBoxArrowsStepFromDigitsOfAnyScript) {
  StampApp& app = open_window();
  for (const char* typed : {"\uFF11\uFF12", "\u0661\u0662", " 12 "}) {
    app.signature_width_spin->set_text_value(QString::fromUtf8(typed));
    app.signature_width_spin->stepBy(1);
    EXPECT_EQ(app.signature_width_spin->text_value().toStdString(), "13") << typed;
  }
}

}  // namespace
