#pragma once
// The stamp job: one immutable value record that tells the engine everything
// it needs to stamp one PDF, its placement records, and the engine's errors.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace pdf_stamp {

// The engine's refusal: what() is the complete Chinese message for the user.
class StampError : public std::invalid_argument {
 public:
  explicit StampError(const std::string& message) : std::invalid_argument(message) {}
};

// Raised by validation when something exists at the output path and the job
// does not allow overwriting. A file-system error (errc::file_exists), distinct
// from StampError; what() is exactly "输出文件已存在。".
class OutputExistsError : public std::filesystem::filesystem_error {
 public:
  explicit OutputExistsError(const std::filesystem::path& output);
  const char* what() const noexcept override;
};

// Enumerated values are fixed texts, so that a job built from outside input
// can carry an unknown value and be refused by validation.
using Position = std::string;          // "top-left" "top-right" "center" "bottom-left" "bottom-right"
using SeamSide = std::string;          // "left" "right"
using VerticalPosition = std::string;  // "top" "center" "bottom"
using SizeMode = std::string;          // "fixed-mm" "page-width-percent"

namespace position {
inline const Position TOP_LEFT = "top-left";
inline const Position TOP_RIGHT = "top-right";
inline const Position CENTER = "center";
inline const Position BOTTOM_LEFT = "bottom-left";
inline const Position BOTTOM_RIGHT = "bottom-right";
}  // namespace position

namespace seam_side {
inline const SeamSide LEFT = "left";
inline const SeamSide RIGHT = "right";
}  // namespace seam_side

namespace vertical_position {
inline const VerticalPosition TOP = "top";
inline const VerticalPosition CENTER = "center";
inline const VerticalPosition BOTTOM = "bottom";
}  // namespace vertical_position

namespace size_mode {
inline const SizeMode FIXED_MM = "fixed-mm";
inline const SizeMode PAGE_WIDTH_PERCENT = "page-width-percent";
}  // namespace size_mode

namespace stamp_mode {
inline const std::string NORMAL = "normal";
inline const std::string SEAM = "seam";
}  // namespace stamp_mode

// One complete stamp on a set of pages. A ratio position is used only when
// both ratios are set (x from the left edge, y from the bottom edge, 0..1).
struct NormalStampPlacement {
  std::string page_range;
  double width_value = 0.0;
  Position position = position::BOTTOM_RIGHT;
  std::optional<double> custom_x_ratio;
  std::optional<double> custom_y_ratio;

  bool operator==(const NormalStampPlacement&) const = default;
};

// One person's signature on a set of pages.
struct SignaturePlacement {
  std::string signer_name;
  std::filesystem::path image_path;
  std::string page_range;
  double width_value = 0.0;
  Position position = position::BOTTOM_RIGHT;
  std::optional<double> custom_x_ratio;
  std::optional<double> custom_y_ratio;

  bool operator==(const SignaturePlacement&) const = default;
};

// The stamp job. Holds paths and values only; owns no open file or image.
struct StampOptions {
  std::filesystem::path input_pdf;
  std::optional<std::filesystem::path> stamp_image;
  std::filesystem::path output_pdf;
  std::string mode = stamp_mode::NORMAL;
  std::string page_range = "all";
  SizeMode size_mode = size_mode::PAGE_WIDTH_PERCENT;
  double stamp_width_value = 19.0;
  std::optional<bool> normal_enabled;
  std::optional<bool> seam_enabled;
  std::optional<std::string> normal_page_range;
  std::optional<std::string> seam_page_range;
  std::optional<double> normal_width_value;
  std::optional<double> seam_width_value;
  std::vector<NormalStampPlacement> normal_placements;
  double opacity = 1.0;
  double rotation_degrees = 0.0;
  Position normal_position = position::BOTTOM_RIGHT;
  SeamSide seam_side = seam_side::RIGHT;
  VerticalPosition seam_vertical_position = vertical_position::CENTER;
  double edge_margin_mm = 0.0;
  bool reverse_slices = false;
  std::string password;
  bool overwrite = false;
  std::optional<std::filesystem::path> signature_image;
  std::vector<SignaturePlacement> signature_placements;
  std::string signature_page_range = "last";
  double signature_width_value = 16.0;
  Position signature_position = position::BOTTOM_RIGHT;
  std::optional<double> custom_stamp_x_ratio;
  std::optional<double> custom_stamp_y_ratio;
  std::optional<double> custom_seam_y_ratio;
  std::optional<double> custom_signature_x_ratio;
  std::optional<double> custom_signature_y_ratio;
  bool flatten_output = false;
  bool protect_from_copying = false;
  int raster_dpi = 150;
  bool skip_trailing_blank_pages = false;
  std::optional<int> output_page_count;
  // At most this many consecutive seam pages share one whole seal (each group
  // gets its own cut); absent or 0: one seal over every seam page.
  std::optional<int> seam_group_max_pages;
  // Sheets printed on both sides: only the odd pages of the seam range (the
  // fronts) carry strips.
  bool seam_double_sided = false;
  // Seals and signatures blend with the page like ink (multiply): text under
  // a seal stays readable.
  bool multiply_ink = false;
  // A job that rewrites its input whole (flattening, copy protection, dropped
  // pages) may break the input's digital signatures; without this, such a
  // job on a signed input is refused (SignaturesWouldBreakError).
  bool break_signatures = false;
  // The page (a page text such as "last" or "3", resolved like a stamp's
  // range; its first page is taken) whose first complete stamp a digital
  // signature is going to show: that stamp is left out of the page content
  // and stamp_pdf reports where it would have gone. Absent: every stamp is
  // drawn.
  std::optional<std::string> signature_seal_page;

  bool operator==(const StampOptions&) const = default;
};

// The layer fallback: which stamp layers are on, and their ranges and widths.
struct EffectiveStampSettings {
  bool normal_on = false;
  bool seam_on = false;
  std::string normal_range;
  std::string seam_range;
  double normal_width = 0.0;
  double seam_width = 0.0;

  bool operator==(const EffectiveStampSettings&) const = default;
};

EffectiveStampSettings _effective_stamp_settings(const StampOptions& options);

// The complete stamps of a job: `normal_placements`, or the one single-form
// stamp when that list is empty. Does not look at whether the layer is on.
std::vector<NormalStampPlacement> _complete_stamp_placements(const StampOptions& options);

// The signatures of a job: `signature_placements`, or the single-form
// signature ("签字") when `signature_image` is set, or none.
std::vector<SignaturePlacement> _signature_placements(const StampOptions& options);

}  // namespace pdf_stamp
