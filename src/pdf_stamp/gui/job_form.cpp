/*
 * Turns the form's text fields into a StampOptions record, throwing StampError with a message the
 * window can show for bad input. parse_form_number accepts decimal digits of any script by mapping
 * them to ASCII, checks the shape with is_decimal_literal and reads the value with from_chars.
 * read_whole_number does the same for the manual last page. _build_stamp_options reads all six
 * numbers and the page count before it fills any option, so a bad field throws before the record
 * is built.
 */
#include "pdf_stamp/gui/job_form.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace {

const char* const NUMBERS_MESSAGE =
    "完整章、骑缝章和签字宽度，以及透明度、角度和页边距必须填写数字。";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits].
bool is_decimal_literal(std::string_view s) {
  // Example: "-1.5e3" takes the sign, then 1 and 5 as two mantissa digits, then e and 3, and ends
  // with i at the end; ".5" passes with one digit; "." and "1e" fail.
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
  // Text with no digits before or after the point, such as "+" or ".", has no mantissa.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Any leftover character, such as a space or a second point, leaves i short of the end.
  return i == s.size();
}

// One or more Unicode decimal digits, read by their values; saturates at the
// largest int, which no page count reaches.
std::optional<int> read_whole_number(std::string_view text) {
  const std::u32string code_points = text::decode_utf8(text);
  // Empty text yields nothing rather than zero.
  if (code_points.empty()) return std::nullopt;
  long long value = 0;
  for (char32_t c : code_points) {
    const std::optional<int> digit = text::decimal_digit_value(c);
    if (!digit) return std::nullopt;
    // Clamping at each step stops value from growing past the largest int before the next
    // multiply, so "99999999999" reads as 2147483647 with no overflow.
    value = std::min<long long>(value * 10 + *digit, std::numeric_limits<int>::max());
  }
  return static_cast<int>(value);
}

double required_number(const std::string& text) {
  const std::optional<double> value = parse_form_number(text);
  if (!value) throw StampError(NUMBERS_MESSAGE);
  return *value;
}

std::optional<int> output_page_count_of(const JobFormState& state) {
  if (state.output_page_mode == OUTPUT_PAGE_MODE_MANUAL) {
    const std::optional<int> page = read_whole_number(text::trim(state.manual_effective_page));
    if (!page) throw StampError("最后有效页必须填写整数。");
    if (*page < 1) throw StampError("最后有效页必须大于等于 1。");
    // A preview page count of zero or less means no count is known, and then only the lower bound
    // applies.
    if (state.preview_page_count > 0 && *page > state.preview_page_count) {
      throw StampError("最后有效页必须在 1 到 " + std::to_string(state.preview_page_count) +
                       " 之间。");
    }
    return page;
  }
  if (state.output_page_mode == OUTPUT_PAGE_MODE_AUTO ||
      state.output_page_mode == OUTPUT_PAGE_MODE_ALL) {
    // Neither mode fixes a count; automatic mode is passed on through skip_trailing_blank_pages
    // instead.
    return std::nullopt;
  }
  // Reached by any mode label other than the three above.
  throw StampError("不支持的导出页面模式。");
}

}  // namespace

std::optional<double> parse_form_number(std::string_view text) {
  // Any script's decimal digits become ASCII digits; everything else that may
  // appear in a literal is ASCII already.
  std::string ascii;
  for (char32_t c : text::trim(text::decode_utf8(text))) {
    if (const std::optional<int> digit = text::decimal_digit_value(c)) {
      ascii.push_back(static_cast<char>('0' + *digit));
    } else if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
    } else {
      // Any other non-ASCII character rejects the whole text.
      return std::nullopt;
    }
  }
  if (!is_decimal_literal(ascii)) return std::nullopt;
  std::string_view literal = ascii;
  // is_decimal_literal has required at least one digit, so literal is not empty here.
  if (literal.front() == '+') literal.remove_prefix(1);  // from_chars takes no '+'
  double value = 0.0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // from_chars reports an error for a value such as "1e999", and isfinite rejects any infinity
  // that gets through; either case yields nothing.
  if (error != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::filesystem::path form_path(std::string_view text) {
  return store_files::path_from_utf8(text::trim(text));
}

StampOptions _build_stamp_options(const JobFormState& state, bool overwrite) {
  // All six numbers are read, whichever stamp kinds are on.
  const double normal_width = required_number(state.normal_width);
  const double seam_width = required_number(state.seam_width);
  const double opacity = required_number(state.opacity);
  const double margin = required_number(state.margin);
  const double rotation = required_number(state.rotation);
  const double signature_width = required_number(state.signature_width);
  // Read after the numbers, so a bad number is reported before a bad last page.
  const std::optional<int> output_page_count = output_page_count_of(state);

  StampOptions options;
  options.input_pdf = form_path(state.input);
  // An image field that is blank after trimming leaves stamp_image unset.
  if (const std::string image = text::trim(state.image); !image.empty()) {
    options.stamp_image = store_files::path_from_utf8(image);
  }
  options.output_pdf = form_path(state.output);
  options.password = state.password;
  options.mode = stamp_mode::NORMAL;
  // page_range and stamp_width_value repeat the complete-stamp settings alongside
  // normal_page_range and normal_width_value.
  options.page_range = state.normal_pages;
  options.size_mode = label_value(SIZE_MODES, state.size_mode);
  options.stamp_width_value = normal_width;
  options.normal_enabled = state.normal_enabled;
  options.seam_enabled = state.seam_enabled;
  options.normal_page_range = state.normal_pages;
  options.seam_page_range = state.seam_pages;
  options.normal_width_value = normal_width;
  options.seam_width_value = seam_width;
  options.normal_placements = state.normal_placements;
  // Opacity is typed as a percentage: 80 becomes 0.8.
  options.opacity = opacity / 100.0;
  options.rotation_degrees = rotation;
  options.edge_margin_mm = margin;
  options.normal_position = label_value(NORMAL_POSITIONS, state.normal_position);
  options.seam_side = label_value(SEAM_SIDES, state.seam_side);
  options.seam_vertical_position = label_value(VERTICAL_POSITIONS, state.vertical_position);
  options.reverse_slices = state.reverse;
  options.overwrite = overwrite;
  options.signature_image = std::nullopt;  // every signature travels as a placement
  options.signature_placements = state.signature_placements;
  options.signature_page_range = state.signature_pages;
  options.signature_width_value = signature_width;
  options.signature_position = label_value(NORMAL_POSITIONS, state.signature_position);
  if (state.custom_stamp_position) {
    options.custom_stamp_x_ratio = state.custom_stamp_position->x_ratio;
    options.custom_stamp_y_ratio = state.custom_stamp_position->y_ratio;
  }
  options.custom_seam_y_ratio = state.custom_seam_y_ratio;
  if (state.custom_signature_position) {
    options.custom_signature_x_ratio = state.custom_signature_position->x_ratio;
    options.custom_signature_y_ratio = state.custom_signature_position->y_ratio;
  }
  options.flatten_output = state.flatten;
  // The single flatten checkbox sets both flattening and copy protection.
  options.protect_from_copying = state.flatten;
  options.skip_trailing_blank_pages = state.output_page_mode == OUTPUT_PAGE_MODE_AUTO;
  options.output_page_count = output_page_count;
  return options;
}

}  // namespace pdf_stamp::gui
