/*
 * Checks the UTF-8 helpers in pdf_stamp::text. trim removes Unicode white space and keeps any
 * bytes it cannot decode. The other helpers give decimal digit values across scripts, decode,
 * encode and validate UTF-8, and lower-case text. compatibility_decomposition is checked against
 * chosen cases, then character by character against GLib's NFKD.
 */
#include "pdf_stamp/common/unicode_text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pdf_stamp::text {
namespace {

TEST(UnicodeText, TrimRemovesUnicodeWhiteSpaceIncludingIdeographicSpace) {
  // Only the leading and trailing white space goes; the no-break space inside the text is kept.
  EXPECT_EQ(trim(std::string("\u3000 \t公司\u00a0名\u2003\n")), "公司\u00a0名");
  // Text made only of ideographic spaces trims to empty.
  EXPECT_EQ(trim(std::string("\u3000\u3000")), "");
  // Zero-width space is not white space.
  EXPECT_EQ(trim(std::string("\u200bx")), "\u200bx");
}

TEST(UnicodeText, TrimKeepsBytesThatAreNotUtf8) {
  // A Linux file name may hold any bytes; only the white space at the ends goes.
  EXPECT_EQ(trim(std::string(" /tmp/\xba\xcf\xff.pdf\u3000")), "/tmp/\xba\xcf\xff.pdf");
  // A lone invalid byte is neither white space nor dropped.
  EXPECT_EQ(trim(std::string("\xff")), "\xff");
  EXPECT_EQ(trim(std::string("\t\xe4\xb8 \n")), "\xe4\xb8");  // a cut-off sequence stays
  EXPECT_EQ(trim(std::string(" \xe3\x80")), "\xe3\x80");       // half an ideographic space is no space
}

TEST(UnicodeText, DecimalDigitsOfAnyScript) {
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(U'\uff12'), 2);  // full-width two
  EXPECT_EQ(decimal_digit_value(U'\u0663'), 3);  // Arabic-Indic three
  // Only decimal digits get a value; superscript and circled numbers are numeric but not decimal
  // digits.
  EXPECT_EQ(decimal_digit_value(U'\u00b2'), std::nullopt);  // superscript two
  EXPECT_EQ(decimal_digit_value(U'\u2460'), std::nullopt);  // circled one
  EXPECT_EQ(decimal_digit_value(U'a'), std::nullopt);
}

TEST(UnicodeText, Utf8RoundTripAndValidation) {
  const std::string mixed = "A公\U0001F600";
  // The text mixes one-, three- and four-byte sequences, each decoding to a single char32_t.
  EXPECT_EQ(decode_utf8(mixed), std::u32string(U"A公\U0001F600"));
  EXPECT_EQ(encode_utf8(decode_utf8(mixed)), mixed);
  EXPECT_TRUE(is_valid_utf8(mixed));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe5\x85"));      // truncated
  // Decoding does not throw on invalid input: the bad byte becomes U+FFFD and the rest decodes.
  EXPECT_EQ(decode_utf8("a\xff"), std::u32string(U"a\ufffd"));
}

TEST(UnicodeText, LowerCase) { EXPECT_EQ(to_lower(U"ALL Last"), std::u32string(U"all last")); }

struct DecompositionCase {
  const char* name;
  std::u32string text;
  std::u32string expected;
};

class CompatibilityDecomposition : public testing::TestWithParam<DecompositionCase> {};

// Each case gives its text and the full compatibility decomposition it should yield.
TEST_P(CompatibilityDecomposition, FoldsWhatAReaderCannotTellApart) {
  EXPECT_EQ(compatibility_decomposition(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompatibilityDecomposition,
    testing::Values(
        // Office software that writes text with Kangxi radicals: "⼄⽅（盖章）".
        DecompositionCase{"KangxiRadicals", U"⼄⽅", U"乙方"},
        DecompositionCase{"RadicalsSupplement", U"\u2e9f", U"\u6bcd"},  // ⺟ → 母
        DecompositionCase{"CompatibilityIdeograph", U"豈", U"豈"},
        DecompositionCase{"FullWidthForms", U"（ＡＢ：１２）", U"(AB:12)"},
        DecompositionCase{"IdeographicSpace", U"　", U" "},
        DecompositionCase{"HalfWidthKatakana", U"ｶ", U"カ"},
        DecompositionCase{"Ligature", U"ﬁ", U"fi"},
        DecompositionCase{"CircledAndSuperscriptDigits", U"①²", U"12"},
        DecompositionCase{"SquaredUnit", U"㎡", U"m2"},
        DecompositionCase{"ParenthesisedIdeograph", U"㈱", U"(株)"},
        DecompositionCase{"PrecomposedLetterInFull", U"Ǖ", U"Ǖ"},  // Ǖ: two levels
        DecompositionCase{"HangulSyllable", U"한", U"한"},
        DecompositionCase{"PlainTextUnchanged", U"乙方（盖章）", U"乙方(盖章)"},
        DecompositionCase{"OutsideUnicodeKept", std::u32string(1, char32_t{0x110000}),
                          std::u32string(1, char32_t{0x110000})}),
    [](const auto& info) { return std::string(info.param.name); });

// An independent implementation agrees over the blocks that Chinese PDFs
// draw on: GLib's NFKD of each character alone.
TEST(CompatibilityDecomposition, AgreesWithGlibOverTheCjkCompatibilityBlocks) {
  // Each pair holds the first and last code point of a block, both included.
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x2E80, 0x2EFF}, {0x2F00, 0x2FDF}, {0x3000, 0x303F}, {0x3200, 0x33FF}, {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}};
  int compared = 0;
  for (const auto& [first, last] : blocks) {
    for (char32_t c = first; c <= last; ++c) {
      // Only assigned characters are compared.
      if (!g_unichar_isdefined(c)) continue;
      const std::string utf8 = encode_utf8(std::u32string(1, c));
      const std::unique_ptr<gchar, decltype(&g_free)> reference(
          g_utf8_normalize(utf8.data(), static_cast<gssize>(utf8.size()), G_NORMALIZE_NFKD), &g_free);
      ASSERT_NE(reference, nullptr);
      EXPECT_EQ(encode_utf8(compatibility_decomposition(std::u32string(1, c))), reference.get())
          << "U+" << std::hex << static_cast<unsigned>(c);
      ++compared;
    }
  }
  // Guards against the loop passing while comparing almost nothing.
  EXPECT_GT(compared, 1500);
}

}  // namespace
}  // namespace pdf_stamp::text
