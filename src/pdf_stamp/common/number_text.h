#pragma once
// Numbers typed by the user, read one way everywhere: page fields, the
// manual last-page box, widths, opacity, rotation, margins, percentages;
// and numbers written into files and fields, written one way everywhere,
// never through the C locale (a desktop whose locale writes "0,7071" must
// not change what a page's drawing or a form field holds).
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

// The shortest text that read_decimal_number reads back as the same double
// ("19", "42.5", "-0.125"; an exponent only where shorter: "1e-300").
std::string write_shortest_number(double value);

// Fixed notation with at most `max_fraction_digits` digits after the point,
// trailing zeros and a bare point dropped, "-0" written "0": what a PDF
// content stream takes (it has no exponent syntax). Infinities and NaN are
// written "0".
std::string write_fixed_number(double value, int max_fraction_digits);

// printf's "%.{significant}g" in the C locale: no trailing zeros ("19",
// "22.5", "1e+07").
std::string write_general_number(double value, int significant = 6);

}  // namespace pdf_stamp::text
