#pragma once
// Unicode helpers for user-typed text. All strings are UTF-8; malformed bytes
// decode to U+FFFD so that nothing here throws.

#include <optional>
#include <string>
#include <string_view>

namespace pdf_stamp::text {

// Code points of a UTF-8 string.
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view code_points);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space property (includes U+3000 IDEOGRAPHIC SPACE).
bool is_unicode_space(char32_t c);

// Removes Unicode white space at both ends.
std::u32string trim(std::u32string_view s);
std::string trim(std::string_view utf8);

// Decimal digit value (general category Nd, any script), or nullopt.
std::optional<int> decimal_digit_value(char32_t c);

// Unicode simple lower-case mapping of every code point.
std::u32string to_lower(std::u32string_view s);

// Appends the full compatibility decomposition of `c` (its NFKD form) to
// `out`: a Kangxi radical becomes its ideograph ("⼄" U+2F04 → "乙"), a
// CJK compatibility ideograph its unified one, a full-width form its
// ASCII one ("（" → "("), a ligature its letters ("ﬁ" → "fi"), a precomposed
// letter its base and marks ("é" → "e" U+0301), a Hangul syllable its jamo.
// Any other character is appended as it is. Two texts compare equal after
// Unicode compatibility folding (NFKC or NFKD) exactly when the sequences of
// these decompositions are equal, except for the order of combining marks
// from different characters, which is kept as written.
void append_compatibility_decomposition(char32_t c, std::u32string& out);

// Every character of `text` through append_compatibility_decomposition.
std::u32string compatibility_decomposition(std::u32string_view text);

}  // namespace pdf_stamp::text
