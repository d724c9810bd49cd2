#include "pdf_stamp/core/validation.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <cwctype>
#endif

#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/seam_groups.h"

namespace fs = std::filesystem;

namespace pdf_stamp {

namespace {

const char* const IMAGE_SUFFIX_MESSAGE_SIGNATURE = "签字图片仅支持 PNG、JPG、JPEG 或 WebP。";

[[noreturn]] void refuse(const std::string& message) { throw StampError(message); }

// A regular file, links followed; any error reading the path means "no".
bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

// Anything at the path itself, a dangling link included.
bool anything_exists_at(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::exists(fs::symlink_status(path, error));
}

// Last extension of the file name, ASCII lower case ("" when there is none).
std::string suffix_of(const fs::path& path) {
  // u8string: a narrow conversion could throw on Windows for names that the
  // local code page cannot hold.
  const std::u8string utf8 = path.filename().extension().u8string();
  std::string suffix(utf8.begin(), utf8.end());
  for (char& c : suffix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return suffix;
}

bool has_image_suffix(const fs::path& path) {
  const std::string suffix = suffix_of(path);
  return suffix == ".png" || suffix == ".jpg" || suffix == ".jpeg" || suffix == ".webp";
}

// Absolute, with every link that exists resolved.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  return canonical;
}

bool same_file(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  std::wstring left = resolved(a).native();
  std::wstring right = resolved(b).native();
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::towlower(left[i]) != std::towlower(right[i])) return false;
  }
  return true;
#else
  return resolved(a) == resolved(b);
#endif
}

// Written as "above zero" rather than "not zero or less" so that a width that
// is not a number is refused too; an infinite width has no size to draw.
bool is_positive(double width) { return width > 0.0 && std::isfinite(width); }

bool is_ratio(double value) { return value >= 0.0 && value <= 1.0; }

// The finest output the engine makes is 600 dpi (the highest raster_dpi); an
// image narrower than half a pixel there rounds to no pixel at all and the
// job would report a seal it never drew. A percentage is measured against the
// widest page the PDF format allows (14 400 pt), so that no real page is
// refused for it.
constexpr double FINEST_DPI = 600.0;
constexpr double WIDEST_PAGE_PT = 14'400.0;
constexpr double POINTS_PER_INCH = 72.0;
constexpr double MM_PER_INCH = 25.4;

bool draws_a_pixel(double width, const SizeMode& mode) {
  const double inches = mode == size_mode::FIXED_MM ? width / MM_PER_INCH
                                                    : width / 100.0 * WIDEST_PAGE_PT / POINTS_PER_INCH;
  return inches * FINEST_DPI >= 0.5;
}

// Refuses a width that is not above zero with `what` + "必须大于 0。", and one
// too narrow to draw with `what` + "太小，按 600 DPI 不足 1 个像素。".
void check_width(double width, const SizeMode& mode, const std::string& what) {
  if (!is_positive(width)) refuse(what + "必须大于 0。");
  if (!draws_a_pixel(width, mode)) refuse(what + "太小，按 600 DPI 不足 1 个像素。");
}

}  // namespace

void _validate_options(const StampOptions& options) {
  const EffectiveStampSettings settings = _effective_stamp_settings(options);
  const bool stamp_layer_on = settings.normal_on || settings.seam_on;

  // 1-3: the input and the mode.
  if (!is_existing_file(options.input_pdf)) refuse("请选择有效的 PDF 文件。");
  if (suffix_of(options.input_pdf) != ".pdf") refuse("输入文件必须是 PDF。");
  if (options.mode != stamp_mode::NORMAL && options.mode != stamp_mode::SEAM) {
    refuse("不支持的盖章模式。");
  }

  // 4-10: images.
  if (stamp_layer_on) {
    if (!options.stamp_image || !is_existing_file(*options.stamp_image)) {
      refuse("请选择有效的印章图片。");
    }
    if (!has_image_suffix(*options.stamp_image)) refuse("印章图片仅支持 PNG、JPG、JPEG 或 WebP。");
  }
  if (options.signature_image) {
    if (!is_existing_file(*options.signature_image)) {
      refuse("请选择有效的签字图片，或清空签字图片路径。");
    }
    if (!has_image_suffix(*options.signature_image)) refuse(IMAGE_SUFFIX_MESSAGE_SIGNATURE);
  }
  for (const SignaturePlacement& placement : options.signature_placements) {
    if (text::trim(std::string_view(placement.signer_name)).empty()) {
      refuse("签字记录缺少签字人姓名。");
    }
    if (!is_existing_file(placement.image_path)) {
      refuse("找不到“" + placement.signer_name + "”的签字图片。");
    }
    if (!has_image_suffix(placement.image_path)) refuse(IMAGE_SUFFIX_MESSAGE_SIGNATURE);
  }

  // 11-13: the output.
  if (same_file(options.input_pdf, options.output_pdf)) {
    refuse("输出文件不能覆盖原始 PDF，请选择其他路径。");
  }
  if (suffix_of(options.output_pdf) != ".pdf") refuse("输出文件扩展名必须是 .pdf。");
  if (!options.overwrite && anything_exists_at(options.output_pdf)) {
    throw OutputExistsError(options.output_pdf);
  }

  // 14-22: something to place, and its widths.
  if (!stamp_layer_on && !options.signature_image && options.signature_placements.empty()) {
    refuse("请至少添加一个完整章、骑缝章或签字。");
  }
  if (options.size_mode != size_mode::FIXED_MM &&
      options.size_mode != size_mode::PAGE_WIDTH_PERCENT) {
    refuse("不支持的尺寸模式。");
  }
  const SizeMode& mode = options.size_mode;
  if (settings.normal_on && options.normal_placements.empty()) check_width(settings.normal_width, mode, "完整章宽度");
  if (settings.normal_on) {
    for (const NormalStampPlacement& placement : options.normal_placements) {
      check_width(placement.width_value, mode, "完整章清单中的宽度");
    }
  }
  if (settings.seam_on) check_width(settings.seam_width, mode, "骑缝章宽度");
  // Refuses a group size below 2 with the grouping's own message.
  if (settings.seam_on) _seam_group_sizes(0, options.seam_group_max_pages);
  if (stamp_layer_on) check_width(options.stamp_width_value, mode, "印章宽度");
  if (options.signature_image) check_width(options.signature_width_value, mode, "签字宽度");
  for (const SignaturePlacement& placement : options.signature_placements) {
    check_width(placement.width_value, mode, "签字记录中的宽度");
  }
  if (options.size_mode == size_mode::PAGE_WIDTH_PERCENT) {
    std::vector<double> active_widths;
    for (const SignaturePlacement& placement : options.signature_placements) {
      active_widths.push_back(placement.width_value);
    }
    if (options.signature_image) active_widths.push_back(options.signature_width_value);
    if (settings.normal_on) {
      if (options.normal_placements.empty()) {
        active_widths.push_back(settings.normal_width);
      } else {
        for (const NormalStampPlacement& placement : options.normal_placements) {
          active_widths.push_back(placement.width_value);
        }
      }
    }
    if (settings.seam_on) active_widths.push_back(settings.seam_width);
    for (double width : active_widths) {
      if (width > 100.0) refuse("按比例缩放时，宽度百分比不能超过 100。");
    }
  }

  // 23-27: look, finishing and positions.
  if (!(options.opacity > 0.0 && options.opacity <= 1.0)) refuse("透明度必须大于 0 且不超过 1。");
  if (!std::isfinite(options.rotation_degrees)) refuse("旋转角度必须是有效数字。");
  // A margin that is not a number is refused here as well.
  if (!(options.edge_margin_mm >= 0.0)) refuse("页边距不能为负数。");
  if (options.raster_dpi < 72 || options.raster_dpi > 600) {
    refuse("栅格化分辨率必须在 72 到 600 DPI 之间。");
  }
  std::vector<std::optional<double>> ratios = {
      options.custom_stamp_x_ratio,     options.custom_stamp_y_ratio,
      options.custom_seam_y_ratio,      options.custom_signature_x_ratio,
      options.custom_signature_y_ratio,
  };
  for (const NormalStampPlacement& placement : options.normal_placements) {
    ratios.push_back(placement.custom_x_ratio);
    ratios.push_back(placement.custom_y_ratio);
  }
  for (const SignaturePlacement& placement : options.signature_placements) {
    ratios.push_back(placement.custom_x_ratio);
    ratios.push_back(placement.custom_y_ratio);
  }
  for (const std::optional<double>& ratio : ratios) {
    if (ratio && !is_ratio(*ratio)) refuse("自定义位置比例必须在 0 到 1 之间。");
  }
}

}  // namespace pdf_stamp
