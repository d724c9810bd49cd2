/*
 * Decodes and encodes UTF-8 by hand, and builds white-space, trimming, digit, decomposition and
 * lower-case helpers on top, the last three through Qt's QChar tables. decode_one is the shared
 * step: a caller walks a string by letting it advance an index and clear an ok flag. Each caller
 * then chooses what a malformed sequence means: U+FFFD in decode_utf8, a stop in is_valid_utf8, or
 * a non-space whose bytes are kept as they are in the byte trim.
 */
#include "pdf_stamp/common/unicode_text.h"

#include <QChar>
#include <QList>
#include <QString>

namespace pdf_stamp::text {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one sequence at `i`; returns the code point and advances `i`.
// `ok` is cleared on malformed input.
char32_t decode_one(std::string_view s, std::size_t& i, bool& ok) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // For each lead byte this sets the count of continuation bytes, its payload bits and the
    // smallest code point that length may encode, so C0 80, which decodes to 0 (below 0x80), is
    // later rejected as overlong.
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte or a lead byte from F8 up yields one replacement and skips only
    // that byte.
    ok = false;
    ++i;
    return REPLACEMENT;
  }
  // A sequence cut off by the end of the string consumes the whole tail as a single replacement:
  // "\xE2\x82" at offset 0 needs index 2, which is not there.
  if (i + extra >= s.size()) {
    ok = false;
    i = s.size();
    return REPLACEMENT;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ok = false;
      // The index stops before the bad byte, so that byte is decoded afresh as the start of the
      // next sequence.
      i += k;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  // The index has already moved past the whole sequence, so an overlong form, a value above
  // U+10FFFF or a surrogate costs exactly one replacement.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    return REPLACEMENT;
  }
  return cp;
}
}  // namespace

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  // A code point never takes fewer than one byte, so the byte count bounds the output.
  out.reserve(utf8.size());
  bool ok = true;
  for (std::size_t i = 0; i < utf8.size();) out.push_back(decode_one(utf8, i, ok));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  bool ok = true;
  // The walk stops at the first malformed sequence.
  for (std::size_t i = 0; i < bytes.size() && ok;) decode_one(bytes, i, ok);
  return ok;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    // Invalid values become U+FFFD, so the output is always well-formed; U+00E9, for example,
    // gives 0xC0|3 = C3 then 0x80|0x29 = A9.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  // The White_Space property list of the Unicode Character Database.
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // This covers the eleven spaces from U+2000 to U+200A.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string trim(std::u32string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_unicode_space(s[begin])) ++begin;
  while (end > begin && is_unicode_space(s[end - 1])) --end;
  return std::u32string(s.substr(begin, end - begin));
}

std::string trim(std::string_view utf8) {
  // Works on the bytes: only white space at the ends goes, everything between
  // stays byte for byte (a file name that is not UTF-8 must keep its bytes).
  std::size_t first = 0;
  // This loop moves first past each leading space; a malformed or non-space sequence stops it at
  // that sequence's start, and an all-space string leaves first at the end.
  for (std::size_t i = 0; i < utf8.size();) {
    bool ok = true;
    const std::size_t start = i;
    const char32_t c = decode_one(utf8, i, ok);
    if (!ok || !is_unicode_space(c)) {
      first = start;
      break;
    }
    first = i;
  }
  std::size_t end = first;
  // end moves past each non-space or malformed sequence, so only the spaces after the last one are
  // dropped: "ab" followed by U+3000 keeps end at 2.
  for (std::size_t i = first; i < utf8.size();) {
    bool ok = true;
    const char32_t c = decode_one(utf8, i, ok);
    if (!ok || !is_unicode_space(c)) end = i;
  }
  return std::string(utf8.substr(first, end - first));
}

std::optional<int> decimal_digit_value(char32_t c) {
  // Qt must report category Nd and a value from 0 to 9; otherwise no value is returned.
  if (QChar::category(c) != QChar::Number_DecimalDigit) return std::nullopt;
  const int value = QChar::digitValue(c);
  if (value < 0 || value > 9) return std::nullopt;
  return value;
}

void append_compatibility_decomposition(char32_t c, std::u32string& out) {
  // Qt's tables give one level of decomposition (canonical or compatibility,
  // Hangul computed); the parts may decompose further. Most text has none,
  // and then nothing is allocated.
  if (c > 0x10FFFF || QChar::decompositionTag(c) == QChar::NoDecomposition) {
    out.push_back(c);
    return;
  }
  const QString parts = QChar::decomposition(c);
  if (parts.isEmpty()) {
    out.push_back(c);
    return;
  }
  // Each part is decomposed again, so a chain of one-level decompositions is followed until
  // nothing changes.
  for (const char32_t part : parts.toUcs4()) append_compatibility_decomposition(part, out);
}

std::u32string compatibility_decomposition(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_compatibility_decomposition(c, out);
  return out;
}

std::u32string to_lower(std::u32string_view s) {
  std::u32string out(s);
  // Each code point maps to exactly one code point, so the length never changes.
  for (char32_t& c : out) c = QChar::toLower(c);
  return out;
}

}  // namespace pdf_stamp::text
