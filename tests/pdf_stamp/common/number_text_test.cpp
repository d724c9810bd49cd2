/*
 * Tests reading and writing numbers as text. Whole numbers are read from digits of any script and
 * saturate at the largest value. Decimals are read with a sign, a fraction and an exponent, and
 * are rejected when they overflow. Numbers are written in fixed notation with a point in any
 * locale. Each parameterised case prints as its name, both through PrintTo and through the name
 * generator, so a failure names the case.
 */
#include "pdf_stamp/common/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "pdf_stamp/common/unicode_text.h"

namespace pdf_stamp::text {
namespace {

constexpr long long LONG_MAX_VALUE = std::numeric_limits<long long>::max();

struct WholeCase {
  const char* name;
  const char* text;
  // nullopt means the text must be rejected.
  std::optional<long long> expected;
};
void PrintTo(const WholeCase& c, std::ostream* out) { *out << c.name; }

class WholeNumber : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumber, ReadsDigitsOfEveryScriptAndNothingElse) {
  const WholeCase& c = GetParam();
  // The UTF-8 reader and the UTF-32 reader must agree on every case.
  EXPECT_EQ(read_whole_number(std::string_view(c.text)), c.expected);
  // The UTF-32 form, which the page-range grammar uses, reads the same.
  EXPECT_EQ(read_whole_number(std::u32string_view(decode_utf8(c.text))), c.expected);
}

// Blanks of any kind around the digits are skipped. Signs, inner blanks, points, superscripts and
// circled digits are all rejected. More digits than long long can hold give its maximum rather
// than a failure: "9223372036854775808" is max + 1 and still reads as max.
INSTANTIATE_TEST_SUITE_P(
    Texts, WholeNumber,
    testing::Values(WholeCase{"ascii", "42", 42}, WholeCase{"leading_zeros", "007", 7},
                    WholeCase{"full_width", "\uFF14\uFF12", 42}, WholeCase{"arabic_indic", "\u0664\u0662", 42},
                    WholeCase{"mixed_scripts", "4\uFF12", 42},
                    WholeCase{"unicode_spaces_around", "\u3000 42\u00A0\n", 42},
                    WholeCase{"largest_long_long", "9223372036854775807", LONG_MAX_VALUE},
                    WholeCase{"one_beyond_saturates", "9223372036854775808", LONG_MAX_VALUE},
                    WholeCase{"forty_digits_saturate", "1234567890123456789012345678901234567890",
                              LONG_MAX_VALUE},
                    WholeCase{"empty", "", std::nullopt}, WholeCase{"blanks_only", " \u3000", std::nullopt},
                    WholeCase{"plus_sign", "+4", std::nullopt}, WholeCase{"minus_sign", "-4", std::nullopt},
                    WholeCase{"blank_between", "4 2", std::nullopt}, WholeCase{"fraction", "4.0", std::nullopt},
                    WholeCase{"superscript", "4\u00B2", std::nullopt},
                    WholeCase{"circled", "\u2463", std::nullopt},
                    WholeCase{"full_width_minus", "\uFF0D4", std::nullopt},
                    WholeCase{"invalid_utf8", "4\xff", std::nullopt}),
    [](const testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// Clamped to int by the same rules: 2147483648 is one past INT_MAX and still gives INT_MAX.
// Arabic-Indic "٠٣" reads as 3 despite its leading zero, and a trailing blank is allowed.
TEST(WholeInt, SaturatesAtTheLargestInt) {
  EXPECT_EQ(read_whole_int("2147483647"), std::numeric_limits<int>::max());
  EXPECT_EQ(read_whole_int("2147483648"), std::numeric_limits<int>::max());
  EXPECT_EQ(read_whole_int("99999999999999999999999"), std::numeric_limits<int>::max());
  EXPECT_EQ(read_whole_int("\u0660\u0663"), 3);
  EXPECT_EQ(read_whole_int("3 "), 3);
  EXPECT_EQ(read_whole_int("x"), std::nullopt);
}

struct DecimalCase {
  const char* name;
  const char* text;
  std::optional<double> expected;
};
void PrintTo(const DecimalCase& c, std::ostream* out) { *out << c.name; }

class DecimalNumber : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalNumber, ReadsSignFractionAndExponentWithDigitsOfEveryScript) {
  // Unlike whole numbers, decimals do not saturate: "1e999" overflows double and is rejected, as
  // are the words inf and nan.
  EXPECT_EQ(read_decimal_number(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalNumber,
    testing::Values(DecimalCase{"whole", "19", 19.0}, DecimalCase{"fraction", " 22.5 ", 22.5},
                    DecimalCase{"arabic_indic_fraction", "\u0662\u0662.\u0665", 22.5},
                    DecimalCase{"full_width_exponent", "\uFF11e\uFF12", 100.0},
                    DecimalCase{"signs", "-8", -8.0}, DecimalCase{"plus", "+3", 3.0},
                    DecimalCase{"point_first", ".5", 0.5}, DecimalCase{"point_last", "5.", 5.0},
                    DecimalCase{"exponent_sign", "2.5E-1", 0.25}, DecimalCase{"empty", "", std::nullopt},
                    DecimalCase{"point_only", ".", std::nullopt}, DecimalCase{"exponent_only", "e5", std::nullopt},
                    DecimalCase{"exponent_without_digits", "1e", std::nullopt},
                    DecimalCase{"two_signs", "--1", std::nullopt}, DecimalCase{"comma", "1,5", std::nullopt},
                    DecimalCase{"infinity_word", "inf", std::nullopt},
                    DecimalCase{"not_a_number_word", "nan", std::nullopt},
                    DecimalCase{"beyond_double", "1e999", std::nullopt},
                    DecimalCase{"unit_after", "19mm", std::nullopt},
                    DecimalCase{"full_width_point", "2\uFF0E5", std::nullopt},
                    DecimalCase{"superscript", "1\u00B2", std::nullopt}),
    [](const testing::TestParamInfo<DecimalCase>& info) { return std::string(info.param.name); });

// ---- Writing ----------------------------------------------------------------

struct WrittenCase {
  const char* name;
  double value;
  int places;
  const char* expected;
};
void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.name; }

class DecimalText : public testing::TestWithParam<WrittenCase> {};

// Fixed notation whatever the locale: a desktop whose locale writes a
// decimal comma (Qt sets the C locale from the desktop) must not reach a
// file.
TEST_P(DecimalText, WritesFixedNotationWithAPointInEveryLocale) {
  EXPECT_EQ(decimal_text(GetParam().value, GetParam().places), GetParam().expected);
  // The locale name is copied into a string because the pointer setlocale returns may be
  // overwritten by the next call. GTEST_SKIP is reached only when the change failed, so in that
  // case no restore is needed.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  char comma[16];
  // In the German locale "%.1f" writes "0,5", which proves the locale really is in force while
  // decimal_text runs.
  std::snprintf(comma, sizeof comma, "%.1f", 0.5);
  const std::string written = decimal_text(GetParam().value, GetParam().places);
  // The locale is restored before the assertions, so a failing check cannot leave later tests in
  // the German locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_STREQ(comma, "0,5");  // the locale is in force
  EXPECT_EQ(written, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DecimalText,
    testing::Values(WrittenCase{"rounded", 0.70710678, 4, "0.7071"},
                    WrittenCase{"trailing_zeros_dropped", 12.5, 4, "12.5"},
                    WrittenCase{"whole", 100.0, 4, "100"},
                    WrittenCase{"negative", -3.25, 4, "-3.25"},
                    WrittenCase{"negative_zero", -0.00001, 4, "0"},
                    WrittenCase{"large", 1e12, 2, "1000000000000"}),
    [](const testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

TEST(IntegerText, WritesDigitsAndFixedWidthFields) {
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(-42), "-42");
  EXPECT_EQ(integer_text(9223372036854775807LL), "9223372036854775807");
  std::string field;
  append_padded_integer(field, 1234, 10);
  field += ' ';
  append_padded_integer(field, 0, 5);
  field += ' ';
  // Values shorter than the width are padded with leading zeros, as 1234 becomes "0000001234". A
  // longer value keeps all its digits and widens the field.
  append_padded_integer(field, 123456, 5);  // wider than the field: all digits kept
  EXPECT_EQ(field, "0000001234 00000 123456");
}

}  // namespace
}  // namespace pdf_stamp::text
