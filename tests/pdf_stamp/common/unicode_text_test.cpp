#include "pdf_stamp/common/unicode_text.h"

#include <gtest/gtest.h>

namespace pdf_stamp::text {
namespace {

TEST(UnicodeText, TrimRemovesUnicodeWhiteSpaceIncludingIdeographicSpace) {
  EXPECT_EQ(trim(std::string("\u3000 \t公司\u00a0名\u2003\n")), "公司\u00a0名");
  EXPECT_EQ(trim(std::string("\u3000\u3000")), "");
  // Zero-width space is not white space.
  EXPECT_EQ(trim(std::string("\u200bx")), "\u200bx");
}

TEST(UnicodeText, TrimKeepsBytesThatAreNotUtf8) {
  // A Linux file name may hold any bytes; only the white space at the ends goes.
  EXPECT_EQ(trim(std::string(" /tmp/\xba\xcf\xff.pdf\u3000")), "/tmp/\xba\xcf\xff.pdf");
  EXPECT_EQ(trim(std::string("\xff")), "\xff");
  EXPECT_EQ(trim(std::string("\t\xe4\xb8 \n")), "\xe4\xb8");  // a cut-off sequence stays
  EXPECT_EQ(trim(std::string(" \xe3\x80")), "\xe3\x80");       // half an ideographic space is no space
}

TEST(UnicodeText, DecimalDigitsOfAnyScript) {
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(U'\uff12'), 2);  // full-width two
  EXPECT_EQ(decimal_digit_value(U'\u0663'), 3);  // Arabic-Indic three
  EXPECT_EQ(decimal_digit_value(U'\u00b2'), std::nullopt);  // superscript two
  EXPECT_EQ(decimal_digit_value(U'\u2460'), std::nullopt);  // circled one
  EXPECT_EQ(decimal_digit_value(U'a'), std::nullopt);
}

TEST(UnicodeText, Utf8RoundTripAndValidation) {
  const std::string mixed = "A公\U0001F600";
  EXPECT_EQ(decode_utf8(mixed), std::u32string(U"A公\U0001F600"));
  EXPECT_EQ(encode_utf8(decode_utf8(mixed)), mixed);
  EXPECT_TRUE(is_valid_utf8(mixed));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe5\x85"));      // truncated
  EXPECT_EQ(decode_utf8("a\xff"), std::u32string(U"a\ufffd"));
}

TEST(UnicodeText, LowerCase) { EXPECT_EQ(to_lower(U"ALL Last"), std::u32string(U"all last")); }

}  // namespace
}  // namespace pdf_stamp::text
