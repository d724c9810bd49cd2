/*
 * Builds the StampOptions for a JobFormState. It first refuses text that is no number in any of
 * the six number fields, in one message naming all of them. It then reads the manual last page and
 * the seam group size, maps each chosen label to its value through the form tables, and copies the
 * flags, texts, placements and custom positions. Numbers that are present but out of range pass
 * through; the job's validation checks ranges later. parse_form_number and form_path are the
 * shared readers for typed numbers and paths.
 */
#include "pdf_stamp/jobs/job_form.h"

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/jobs/field_problems.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::jobs {

namespace {

// Read after the check of all six: the refusal names every field at fault.
double required_number(const std::string& text) { return parse_form_number(text).value_or(0.0); }

// The last page to keep: a checked page in manual mode, nullopt for the automatic and keep-all
// modes. Those two differ only in skip_trailing_blank_pages. Example: with 5 preview pages, "7" is
// refused as outside 1 to 5. With no preview (count 0) any whole number of at least 1 passes.
std::optional<int> output_page_count_of(const JobFormState& state) {
  if (state.output_page_mode == OUTPUT_PAGE_MODE_MANUAL) {
    const std::optional<int> page = text::read_whole_int(state.manual_effective_page);
    if (!page) throw StampError("最后有效页必须填写整数。");
    if (*page < 1) throw StampError("最后有效页必须大于等于 1。");
    if (state.preview_page_count > 0 && *page > state.preview_page_count) {
      throw StampError("最后有效页必须在 1 到 " + std::to_string(state.preview_page_count) +
                       " 之间。");
    }
    return page;
  }
  if (state.output_page_mode == OUTPUT_PAGE_MODE_AUTO ||
      state.output_page_mode == OUTPUT_PAGE_MODE_ALL) {
    return std::nullopt;
  }
  // Any other mode text, such as one not in OUTPUT_PAGE_MODES, is refused.
  throw StampError("不支持的导出页面模式。");
}

}  // namespace

std::optional<double> parse_form_number(std::string_view text) { return text::read_decimal_number(text); }

std::filesystem::path form_path(std::string_view text) {
  return store_files::path_from_utf8(text::trim(text));
}

std::optional<int> parse_seam_group_size(std::string_view text) {
  // Blank or white space alone means no grouping. Any whole number, 0 or negative included, is
  // returned for the job's validation to judge.
  if (text::trim(text).empty()) return std::nullopt;
  const std::optional<int> size = text::read_whole_int(text);
  if (!size) throw StampError("每组最多页数必须填写整数。");
  return size;
}

StampOptions _build_stamp_options(const JobFormState& state, bool overwrite) {
  // All six numbers are read, whichever stamp kinds are on; ranges are the
  // job validation's.
  if (const std::string message = not_a_number_message(form_field_problems(state)); !message.empty())
    throw StampError(message);
  // The number check above has already passed, so these reads cannot fall back to 0.
  const double normal_width = required_number(state.normal_width);
  const double seam_width = required_number(state.seam_width);
  const double opacity = required_number(state.opacity);
  const double margin = required_number(state.margin);
  const double rotation = required_number(state.rotation);
  const double signature_width = required_number(state.signature_width);
  // Run after the number check, so a form that has both non-numeric fields and a bad manual page
  // reports only the fields.
  const std::optional<int> output_page_count = output_page_count_of(state);
  // Label lookups below run after these reads, so an UnknownLabelError shows only once the numbers
  // and pages are readable.
  const std::optional<int> seam_group_max_pages = parse_seam_group_size(state.seam_group_max_pages);

  StampOptions options;
  options.input_pdf = form_path(state.input);
  if (const std::string image = text::trim(state.image); !image.empty()) {
    options.stamp_image = store_files::path_from_utf8(image);
  }
  options.output_pdf = form_path(state.output);
  options.password = state.password;
  options.mode = stamp_mode::NORMAL;
  // The normal range and width fill both the single-mode fields (page_range, stamp_width_value)
  // and the normal_* fields.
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
  // The form holds a percent and the options hold a fraction: "80" becomes 0.8.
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
  // Custom positions are copied only when dragged; otherwise the options keep their own defaults
  // and the preset position label decides.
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
  options.break_signatures = state.break_signatures;
  // Copy protection follows the flatten flag; there is no separate form field for it.
  options.protect_from_copying = state.flatten;
  options.skip_trailing_blank_pages = state.output_page_mode == OUTPUT_PAGE_MODE_AUTO;
  options.output_page_count = output_page_count;
  options.seam_group_max_pages = seam_group_max_pages;
  options.seam_double_sided = state.seam_double_sided;
  options.multiply_ink = state.multiply_ink;
  return options;
}

}  // namespace pdf_stamp::jobs
