#pragma once
// Numbers typed by the user, read one way everywhere: page fields, the
// manual last-page box, widths, opacity, rotation, margins, percentages.
//
// A digit is any character of Unicode general category Nd, read by its digit
// value: ASCII, full-width (U+FF10..U+FF19), Arabic-Indic and the other
// scripts' decimal digits all count, and may be mixed in one number. Unicode
// white space around the text (the ideographic space U+3000 included) is
// ignored; white space inside it is not. Strings are UTF-8. Nothing here
// throws or keeps state.

#include <optional>
#include <string>
#include <string_view>

namespace pdf_stamp::text {

// A whole number: one or more digits and nothing else (no sign, no blank
// between digits, no superscript or circled digit). Leading zeros are allowed.
// The value saturates at the largest long long, which lies beyond every page
// count, so a number too long to hold still reads as "too large".
std::optional<long long> read_whole_number(std::u32string_view text);
std::optional<long long> read_whole_number(std::string_view utf8);

// The same, saturating at the largest int.
std::optional<int> read_whole_int(std::string_view utf8);

// A decimal number: an optional ASCII sign, digits with an optional "."
// fraction (either side of the point may be empty, not both), an optional
// exponent "e" or "E" with an optional sign and digits. The words for
// infinity and not-a-number, and values beyond the range of a double, are
// not numbers.
std::optional<double> read_decimal_number(std::string_view utf8);

// The one writer beside the reader, for numbers written into files (PDF
// objects, content streams, cross-reference sections): std::to_chars, never
// the C locale, so a desktop whose locale writes a decimal comma cannot reach
// a file.

// A whole number in decimal, "-" for a negative one.
std::string integer_text(long long value);

// Appends `value` in decimal, left-padded with zeros to at least `width`
// digits (cross-reference entries are fixed-width). `value` >= 0.
void append_padded_integer(std::string& out, unsigned long long value, int width);

// A finite number in fixed notation (no exponent: PDF content has none)
// with at most `places` decimals, trailing zeros and a bare point dropped,
// and "-0" written as "0".
std::string decimal_text(double value, int places);

}  // namespace pdf_stamp::text
