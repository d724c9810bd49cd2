#include "pdf_stamp/core/geometry.h"

#include <algorithm>
#include <cmath>

namespace pdf_stamp {

long long round_half_even(double value) {
  // nearbyint in the default rounding mode (to nearest) sends halves to the
  // even neighbour, exactly on the double value given.
  return static_cast<long long>(std::nearbyint(value));
}

double _resolve_width(double value, const SizeMode& size_mode, double page_width) {
  if (size_mode == size_mode::FIXED_MM) {
    return value * MM_TO_PT;
  }
  return page_width * value / 100.0;
}

SizePt _fit_on_page(double requested_width, double aspect_ratio, double page_width,
                    double page_height, double margin) {
  const double available_width = page_width - 2.0 * margin;
  const double available_height = page_height - 2.0 * margin;
  if (available_width <= 0.0 || available_height <= 0.0) {
    throw StampError("页边距超过了页面可用范围。");
  }
  double width = std::min(requested_width, available_width);
  double height = width / aspect_ratio;
  if (height > available_height) {
    height = available_height;
    width = height * aspect_ratio;
  }
  // An infinite margin or page size leaves nothing that can be drawn.
  if (!std::isfinite(width) || !std::isfinite(height)) {
    throw StampError("页边距超过了页面可用范围。");
  }
  return {width, height};
}

PointPt _normal_coordinates(const Position& position, double page_width, double page_height,
                            double image_width, double image_height, double margin) {
  if (position == position::TOP_LEFT) {
    return {margin, page_height - image_height - margin};
  }
  if (position == position::TOP_RIGHT) {
    return {page_width - image_width - margin, page_height - image_height - margin};
  }
  if (position == position::BOTTOM_LEFT) {
    return {margin, margin};
  }
  if (position == position::BOTTOM_RIGHT) {
    return {page_width - image_width - margin, margin};
  }
  // "center", and any value validation would have refused, ignores the margin.
  return {(page_width - image_width) / 2.0, (page_height - image_height) / 2.0};
}

PointPt _custom_coordinates(double x_ratio, double y_ratio, double page_width, double page_height,
                            double image_width, double image_height, double margin) {
  double x = page_width * x_ratio - image_width / 2.0;
  double y = page_height * y_ratio - image_height / 2.0;
  // Lower bound first, so the upper bound wins when the two cross.
  x = std::min(std::max(x, margin), page_width - image_width - margin);
  y = std::min(std::max(y, margin), page_height - image_height - margin);
  return {x, y};
}

double _vertical_coordinate(const VerticalPosition& position, double page_height,
                            double image_height, double margin) {
  if (position == vertical_position::TOP) {
    return page_height - image_height - margin;
  }
  if (position == vertical_position::BOTTOM) {
    return margin;
  }
  return (page_height - image_height) / 2.0;
}

RectPt seam_strip_placement(const SeamStripInput& input, bool refuse_empty) {
  const double full = _resolve_width(input.seam_width_value, input.size_mode, input.page_width);
  // Points per pixel of the whole seal: every strip is a piece of it, scaled
  // alike, so the strips join into the seal when the pages are stacked.
  const double scale = full / input.seal_width_px;
  double width = input.strip_width_px * scale;
  double height = input.strip_height_px * scale;

  const double available_height = input.page_height - 2.0 * input.margin;
  if (height > available_height) {
    const double shrink = available_height / height;
    width *= shrink;
    height *= shrink;
  }
  // Also false for a size that is not a number: a seal wider than a double
  // holds makes the shrink above infinity times zero.
  const bool has_size = width > 0.0 && height > 0.0 && std::isfinite(width) &&
                        std::isfinite(height);
  if (refuse_empty && !has_size) {
    throw StampError("印章或页边距超过了页面可用范围。");
  }

  const double x = input.seam_side == seam_side::LEFT
                       ? input.margin
                       : input.page_width - width - input.margin;
  double y = 0.0;
  if (input.custom_seam_y_ratio) {
    y = input.page_height * *input.custom_seam_y_ratio - height / 2.0;
    y = std::min(std::max(y, input.margin), input.page_height - height - input.margin);
  } else {
    y = _vertical_coordinate(input.seam_vertical_position, input.page_height, height, input.margin);
  }
  if (!std::isfinite(x) || !std::isfinite(y)) {
    if (refuse_empty) throw StampError("印章或页边距超过了页面可用范围。");
    return {};
  }
  if (!refuse_empty && !std::isfinite(width + height)) return {};
  return {x, y, width, height};
}

}  // namespace pdf_stamp
