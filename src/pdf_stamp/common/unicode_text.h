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

}  // namespace pdf_stamp::text
