/*
 * Reads user-typed numbers and writes numbers for files. Readers trim Unicode white space and map
 * every decimal digit to its value through unicode_text. Whole numbers are built digit by digit
 * with saturation. Decimals are rewritten in ASCII, checked against a strict grammar and only then
 * handed to std::from_chars. Writers use std::to_chars, so no locale reaches the output.
 */
#include "pdf_stamp/common/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "pdf_stamp/common/unicode_text.h"

namespace pdf_stamp::text {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
bool is_decimal_literal(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // At least one digit is needed on one side of the point: "." and "+" fail, ".5" and "5." pass.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent marker needs digits after its optional sign, so "1e" and "1e+" fail.
    if (digits() == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<long long> read_whole_number(std::u32string_view text) {
  const std::u32string digits = trim(text);
  if (digits.empty()) return std::nullopt;
  constexpr long long SATURATED = std::numeric_limits<long long>::max();
  long long value = 0;
  for (char32_t c : digits) {
    const std::optional<int> digit = decimal_digit_value(c);
    if (!digit) return std::nullopt;
    // If value*10+digit would pass the maximum, value becomes the maximum and stays there, since
    // SATURATED > (SATURATED-d)/10 for every later digit.
    value = value > (SATURATED - *digit) / 10 ? SATURATED : value * 10 + *digit;
  }
  return value;
}

std::optional<long long> read_whole_number(std::string_view utf8) { return read_whole_number(decode_utf8(utf8)); }

std::optional<int> read_whole_int(std::string_view utf8) {
  const std::optional<long long> value = read_whole_number(utf8);
  if (!value) return std::nullopt;
  return static_cast<int>(std::min<long long>(*value, std::numeric_limits<int>::max()));
}

std::optional<double> read_decimal_number(std::string_view utf8) {
  // Every script's digits become ASCII digits; everything else that may
  // appear in a literal is ASCII already.
  std::string ascii;
  for (char32_t c : trim(decode_utf8(utf8))) {
    if (const std::optional<int> digit = decimal_digit_value(c)) {
      ascii.push_back(static_cast<char>('0' + *digit));
    } else if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
    } else {
      return std::nullopt;
    }
  }
  // The grammar keeps out words such as "inf" and "nan", which from_chars would accept.
  if (!is_decimal_literal(ascii)) return std::nullopt;
  std::string_view literal = ascii;
  if (literal.front() == '+') literal.remove_prefix(1);  // from_chars takes no '+'
  double value = 0.0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // A literal beyond double range, such as "1e400", fails through the error code or the finiteness
  // test.
  if (error != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string integer_text(long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void append_padded_integer(std::string& out, unsigned long long value, int width) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto digits = static_cast<int>(result.ptr - buffer);
  // For example, value 42 with width 10 appends "0000000042"; a value wider than width is not cut.
  if (digits < width) out.append(static_cast<std::size_t>(width - digits), '0');
  out.append(buffer, result.ptr);
}

std::string decimal_text(double value, int places) {
  char buffer[400];  // the largest double in fixed notation has 309 digits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
  // If to_chars fails, the text is empty, and the empty string is returned.
  std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A small negative such as -0.0001 with 2 places prints "-0.00", which trims to "-0".
  if (text == "-0") text = "0";
  return text;
}

}  // namespace pdf_stamp::text
