/*
 * Maps between page points and canvas pixels, and fits a page onto the canvas. fit_preview first
 * picks a render scale from the canvas size, then rounds the page to whole image pixels, then
 * centres that image. The centring snaps the origin to the device pixel grid and takes the scale
 * from the image's real width. Both to_canvas overloads and both to_page overloads flip y about
 * page_height, because page y grows upward and canvas y grows downward.
 */
#include "pdf_stamp/window_model/preview_transform.h"

#include <algorithm>

namespace pdf_stamp::window_model {

CanvasPoint PreviewTransform::to_canvas(const PointPt& point) const {
  // For page_height 800 and scale 1, page y 800 (the top edge) lands on y0, and page y 0 lands on
  // y0 + 800.
  return {x0 + point.x * scale, y0 + (page_height - point.y) * scale};
}

PointPt PreviewTransform::to_page(const CanvasPoint& point) const {
  return {(point.x - x0) / scale, page_height - (point.y - y0) / scale};
}

CanvasRect PreviewTransform::to_canvas(const RectPt& rect) const {
  const double left = x0 + rect.x * scale;
  // The image's upper edge is at rect.y + rect.height in page points, and flipping that edge gives
  // the canvas top.
  const double top = y0 + (page_height - rect.y - rect.height) * scale;
  return {left, top, left + rect.width * scale, top + rect.height * scale};
}

RectPt PreviewTransform::to_page(const CanvasRect& rect) const {
  const double width = rect.width() / scale;
  const double height = rect.height() / scale;
  // The canvas top flips to the image's upper edge in points, so subtracting the height gives the
  // lower-left y.
  return {(rect.left - x0) / scale, page_height - (rect.top - y0) / scale - height, width,
          height};
}

CanvasRect PreviewTransform::page_rect() const {
  return {x0, y0, x0 + page_width * scale, y0 + page_height * scale};
}

CanvasRect PreviewTransform::page_pixels(double device_pixel_ratio) const {
  const CanvasRect page = page_rect();
  return {snap_to_device_pixels(page.left, device_pixel_ratio),
          snap_to_device_pixels(page.top, device_pixel_ratio),
          snap_to_device_pixels(page.right, device_pixel_ratio),
          snap_to_device_pixels(page.bottom, device_pixel_ratio)};
}

double preview_render_scale(const PageGeometry& page, double canvas_width, double canvas_height) {
  const double width = std::max(canvas_width, PREVIEW_MIN_CANVAS_WIDTH);
  const double height = std::max(canvas_height, PREVIEW_MIN_CANVAS_HEIGHT);
  // Taking the smaller fit keeps the whole page visible. For a 800×1000 canvas and a 595×842 page,
  // 768/595 ≈ 1.29 and 968/842 ≈ 1.15, so the result is 1.15.
  return std::min(std::max(width - PREVIEW_CANVAS_PADDING, PREVIEW_MIN_FIT) / page.width_pt,
                  std::max(height - PREVIEW_CANVAS_PADDING, PREVIEW_MIN_FIT) / page.height_pt);
}

double snap_to_device_pixels(double value, double device_pixel_ratio) {
  // A ratio of zero or less counts as 1.
  const double ratio = device_pixel_ratio > 0.0 ? device_pixel_ratio : 1.0;
  // The rounding happens in device pixels. At ratio 2, 71.5 becomes 143, which stays 143, giving
  // 71.5.
  return static_cast<double>(round_half_even(value * ratio)) / ratio;
}

PreviewTransform fit_preview_transform(const PageGeometry& page, double canvas_width,
                                       double canvas_height, double image_width,
                                       double image_height, double device_pixel_ratio) {
  const double width = std::max(canvas_width, PREVIEW_MIN_CANVAS_WIDTH);
  const double height = std::max(canvas_height, PREVIEW_MIN_CANVAS_HEIGHT);
  return {snap_to_device_pixels((width - image_width) / 2.0, device_pixel_ratio),
          snap_to_device_pixels((height - image_height) / 2.0, device_pixel_ratio),
          image_width / page.width_pt, page.width_pt, page.height_pt};
}

PixelSize rendered_page_size(const PageGeometry& page, double scale) {
  const auto pixels = [scale](double points) {
    // Each side is at least one pixel, even for a tiny page or scale.
    return static_cast<int>(std::max<long long>(1, round_half_even(points * scale)));
  };
  return {pixels(page.width_pt), pixels(page.height_pt)};
}

PreviewTransform fit_preview(const PageGeometry& page, double canvas_width, double canvas_height) {
  const PixelSize image =
      rendered_page_size(page, preview_render_scale(page, canvas_width, canvas_height));
  return fit_preview_transform(page, canvas_width, canvas_height, image.width, image.height);
}

}  // namespace pdf_stamp::window_model
