#pragma once
// Placement geometry in PDF page points, y upward. Positions are the
// lower-left corner of the drawn image. Shared by the pipeline and the
// window's preview so both agree exactly.
//
// A page's width and height here are always those of its visible box as the
// reader sees it: the CropBox clipped to the MediaBox (the MediaBox when there
// is no CropBox), upright after the page's display rotation. Positions are
// measured from that box's lower-left corner. The preview takes them from the
// page as displayed (PdfiumDocument::page_width_pt and page_height_pt); the
// pipeline from the page's visible box after folding its rotation.

#include <optional>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

// Points in one millimetre (72 / 25.4).
inline constexpr double MM_TO_PT = 2.834645669291339;

struct SizePt {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const SizePt&) const = default;
};

struct PointPt {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const PointPt&) const = default;
};

struct RectPt {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const RectPt&) const = default;
};

// Rounds to the nearest whole number, halves to the even neighbour.
long long round_half_even(double value);

// Width in points: value mm for "fixed-mm", else value percent of page_width.
double _resolve_width(double value, const SizeMode& size_mode, double page_width);

// Drawn size that keeps the aspect ratio inside the margins and is never
// wider than requested. Throws StampError when the margins leave no room or
// no finite size.
SizePt _fit_on_page(double requested_width, double aspect_ratio, double page_width,
                    double page_height, double margin);

PointPt _normal_coordinates(const Position& position, double page_width, double page_height,
                            double image_width, double image_height, double margin);

PointPt _custom_coordinates(double x_ratio, double y_ratio, double page_width, double page_height,
                            double image_width, double image_height, double margin);

double _vertical_coordinate(const VerticalPosition& position, double page_height,
                            double image_height, double margin);

// Where one seam strip goes on one page.
struct SeamStripInput {
  int seal_width_px = 0;   // the whole prepared seal
  int strip_width_px = 0;  // this strip
  int strip_height_px = 0;
  double page_width = 0.0;  // the visible box
  double page_height = 0.0;
  double margin = 0.0;
  double seam_width_value = 0.0;
  SizeMode size_mode = size_mode::PAGE_WIDTH_PERCENT;
  SeamSide seam_side = seam_side::RIGHT;
  VerticalPosition seam_vertical_position = vertical_position::CENTER;
  std::optional<double> custom_seam_y_ratio;
};

// The strip's drawn rectangle. With `refuse_empty` (the pipeline) a strip with
// no size left, or no finite size or position (a fixed-mm width too large for
// a double once in points), throws StampError; the preview passes false and
// then gets an empty rectangle at (0, 0) for such a strip.
RectPt seam_strip_placement(const SeamStripInput& input, bool refuse_empty = true);

}  // namespace pdf_stamp
