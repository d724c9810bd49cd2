#include "pdf_stamp/core/content_scan.h"

#include <array>
#include <cstdint>

namespace pdf_stamp {

namespace {

enum CharClass : std::uint8_t { REGULAR = 0, SPACE = 1, DELIMITER = 2 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char c : {0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20}) classes[c] = SPACE;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) classes[c] = DELIMITER;
  return classes;
}

constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

inline std::uint8_t class_of(char c) { return CLASSES[static_cast<unsigned char>(c)]; }

// The end of the inline image data that starts at `from`: the position of
// an "EI" with white space before it and white space, a delimiter or the end
// after it, as content readers find it. The whole rest when there is none.
std::size_t inline_image_end(std::string_view s, std::size_t from) {
  for (std::size_t i = s.find("EI", from); i != std::string_view::npos; i = s.find("EI", i + 1)) {
    if (i == 0 || class_of(s[i - 1]) != SPACE) continue;
    if (i + 2 < s.size() && class_of(s[i + 2]) == REGULAR) continue;
    return i;
  }
  return s.size();
}

}  // namespace

StateBalance scan_state_operators(std::string_view s) {
  StateBalance balance;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    switch (class_of(c)) {
      case SPACE:
        ++i;
        continue;
      case DELIMITER:
        break;
      default: {
        // A word: an operator, a number or a keyword.
        const std::size_t start = i;
        while (i < n && class_of(s[i]) == REGULAR) ++i;
        const std::size_t length = i - start;
        if (length == 1 && c == 'q') {
          ++balance.left_open;
        } else if (length == 1 && c == 'Q') {
          if (balance.left_open > 0) {
            --balance.left_open;
          } else {
            balance.unmatched_restores.push_back(start);
          }
        } else if (length == 2 && c == 'I' && s[start + 1] == 'D') {
          // Inline image data: one white-space byte, then raw bytes up to EI.
          if (i < n) ++i;
          i = inline_image_end(s, i);
        }
        continue;
      }
    }
    // Delimiters.
    switch (c) {
      case '%':  // a comment runs to the end of the line
        while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
        continue;
      case '(': {  // a literal string, balanced parentheses, backslash escapes
        int depth = 0;
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == '(') {
            ++depth;
          } else if (s[i] == ')' && --depth == 0) {
            ++i;
            break;
          }
        }
        continue;
      }
      case '<':
        if (i + 1 < n && s[i + 1] == '<') {
          i += 2;  // a dictionary opens; its contents are tokens like any other
        } else {
          const std::size_t end = s.find('>', i + 1);  // a hexadecimal string
          i = end == std::string_view::npos ? n : end + 1;
        }
        continue;
      case '/':  // a name
        ++i;
        while (i < n && class_of(s[i]) == REGULAR) ++i;
        continue;
      default:  // ) > [ ] { } on their own
        ++i;
        continue;
    }
  }
  return balance;
}

std::string without_unmatched_restores(std::string_view content, const StateBalance& balance) {
  std::string text(content);
  for (std::size_t offset : balance.unmatched_restores) text[offset] = ' ';
  return text;
}

}  // namespace pdf_stamp
