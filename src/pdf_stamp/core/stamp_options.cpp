#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

namespace {

constexpr const char* OUTPUT_EXISTS_MESSAGE = "输出文件已存在。";

// A per-layer range counts only when it is set and not the empty text; a
// range of blanks is deliberately kept (it means all pages).
const std::string& layer_range(const std::optional<std::string>& own, const std::string& shared) {
  return own.has_value() && !own->empty() ? *own : shared;
}

}  // namespace

OutputExistsError::OutputExistsError(const std::filesystem::path& output)
    : std::filesystem::filesystem_error(OUTPUT_EXISTS_MESSAGE, output,
                                        std::make_error_code(std::errc::file_exists)) {}

// The base class decorates its text with the path and the system message;
// the user is to see the bare Chinese message.
const char* OutputExistsError::what() const noexcept { return OUTPUT_EXISTS_MESSAGE; }

EffectiveStampSettings _effective_stamp_settings(const StampOptions& options) {
  EffectiveStampSettings settings;
  settings.normal_on = options.normal_enabled.value_or(options.mode == stamp_mode::NORMAL);
  settings.seam_on = options.seam_enabled.value_or(options.mode == stamp_mode::SEAM);
  settings.normal_range = layer_range(options.normal_page_range, options.page_range);
  settings.seam_range = layer_range(options.seam_page_range, options.page_range);
  settings.normal_width = options.normal_width_value.value_or(options.stamp_width_value);
  settings.seam_width = options.seam_width_value.value_or(options.stamp_width_value);
  return settings;
}

std::vector<NormalStampPlacement> _complete_stamp_placements(const StampOptions& options) {
  if (!options.normal_placements.empty()) return options.normal_placements;
  const EffectiveStampSettings settings = _effective_stamp_settings(options);
  NormalStampPlacement single;
  single.page_range = settings.normal_range;
  single.width_value = settings.normal_width;
  single.position = options.normal_position;
  single.custom_x_ratio = options.custom_stamp_x_ratio;
  single.custom_y_ratio = options.custom_stamp_y_ratio;
  return {single};
}

std::vector<SignaturePlacement> _signature_placements(const StampOptions& options) {
  if (!options.signature_placements.empty()) return options.signature_placements;
  if (!options.signature_image.has_value()) return {};
  SignaturePlacement single;
  single.signer_name = "签字";
  single.image_path = *options.signature_image;
  single.page_range = options.signature_page_range;
  single.width_value = options.signature_width_value;
  single.position = options.signature_position;
  single.custom_x_ratio = options.custom_signature_x_ratio;
  single.custom_y_ratio = options.custom_signature_y_ratio;
  return {single};
}

}  // namespace pdf_stamp
