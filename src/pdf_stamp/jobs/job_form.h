#pragma once
// What the window holds for a job, as plain data: the form's texts and flags
// exactly as typed or chosen, the dragged positions, the placement lists and
// the preview's page counts. The job record and the preview's overlays are
// both computed from this one value, so they cannot disagree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/core/text_anchors.h"
#include "pdf_stamp/jobs/labels.h"

namespace pdf_stamp::jobs {

// An image centre: x from the left edge, y from the bottom edge, each 0..1.
struct RatioPosition {
  double x_ratio = 0.5;
  double y_ratio = 0.5;
  bool operator==(const RatioPosition&) const = default;
};

// Field names follow the window's form values without their "_var" suffix;
// initial values are the window's. Texts are UTF-8, as the user typed them.
struct JobFormState {
  std::string input;     // input document path
  std::string image;     // seal image path
  std::string output;    // output PDF path
  std::string password;  // used exactly as typed

  bool normal_enabled = true;
  bool seam_enabled = true;
  std::string normal_pages = "last";
  std::string seam_pages = "all";
  std::string size_mode = "按页宽比例";  // label of SIZE_MODES
  std::string normal_width = "19";
  std::string seam_width = "19";
  std::string opacity = "100";  // percent
  std::string margin = "0";     // millimetres
  std::string rotation = "0";   // degrees, clockwise
  std::string normal_position = "右下";     // label of NORMAL_POSITIONS
  std::string seam_side = "右侧";           // label of SEAM_SIDES
  std::string vertical_position = "居中";   // label of VERTICAL_POSITIONS
  bool reverse = false;
  std::string signature_pages = "last";
  std::string signature_width = "16";
  std::string signature_position = "右下";  // label of NORMAL_POSITIONS
  bool flatten = true;
  // A job that rewrites a digitally signed input (flattening, protection,
  // dropped pages) may break its signatures: asked in the window, given by
  // the batch command's --break-signatures or a job file.
  bool break_signatures = false;
  std::string seam_group_max_pages;  // "每组最多页数"; blank: one seal over every seam page
  bool seam_double_sided = false;    // "双面打印（骑缝章只盖奇数页）"
  bool multiply_ink = false;         // "印泥效果（文字透过印章）"
  std::string output_page_mode = std::string(OUTPUT_PAGE_MODE_AUTO);
  std::string manual_effective_page = "1";

  // A digital signature over the finished output ("数字签名（电子签章）"),
  // made with a certificate of the certificate store or one on a USB key.
  // Its password or PIN is asked when the job runs and is never part of
  // the form.
  bool digital_signature = false;
  std::string signing_certificate;        // the store's id (empty with a USB key)
  std::string signing_token_module;       // a USB key's PKCS#11 module (empty for the store)
  std::string signing_token_certificate;  // that key's certificate id (CKA_ID, hexadecimal)
  std::string signing_reason;             // "签署原因"; optional
  std::string signing_location;           // "签署地点"; optional
  bool signing_show_date = false;         // "显示签署日期"
  // The page whose first complete stamp the signature shows ("签章页"):
  // "last", "first" or a page number.
  std::string signing_page = "last";
  // The certificate's password or the USB key's PIN for this run, as typed:
  // set by the front that asked for it (the window before a batch, the batch
  // command from its password file), never saved or shown.
  std::string signing_password;

  std::optional<RatioPosition> custom_stamp_position;
  std::optional<double> custom_seam_y_ratio;
  std::optional<RatioPosition> custom_signature_position;
  std::vector<NormalStampPlacement> normal_placements;
  std::vector<SignaturePlacement> signature_placements;
  // Placements that follow text; _build_stamp_options leaves them out, as
  // only a document can say where they go (see anchored_entries.h).
  std::vector<AnchoredStamp> anchored_stamps;
  std::vector<AnchoredSignature> anchored_signatures;

  // The preview's N and E; 0 while no page is shown.
  int preview_page_count = 0;
  int preview_effective_page_count = 0;

  bool operator==(const JobFormState&) const = default;
};

// A number typed into the form (a width, opacity, rotation, margin or
// position): text::read_decimal_number, the one reader of decimal numbers.
std::optional<double> parse_form_number(std::string_view text);

// A path typed into the form: trimmed of white space at both ends.
std::filesystem::path form_path(std::string_view text);

// The seam's group size as typed: nullopt when blank (one seal over every
// seam page), else the whole number. Throws StampError "每组最多页数必须填写整数。"
// for anything else; the size itself is checked by the job's validation.
std::optional<int> parse_seam_group_size(std::string_view text);

// The job record for the window's state. `overwrite` is true only when the
// user has confirmed replacing an existing output. Range checks are left to
// the job's validation.
// Throws StampError for a field that is not a number or an unusable manual
// last page, UnknownLabelError for a label missing from its table.
StampOptions _build_stamp_options(const JobFormState& state, bool overwrite);

}  // namespace pdf_stamp::jobs
