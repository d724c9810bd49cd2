#pragma once
// The preview's mapping between page points and canvas pixels.
//
// Page points: the page as the renderer displays it (crop box and display
// rotation applied), origin at its lower-left corner, y upward; the engine's
// placement geometry uses the same system. Canvas pixels: logical pixels of
// the preview canvas, origin at its top-left corner, y downward. On a
// high-DPI screen the page may be rendered at the device pixel ratio; the
// transform stays in logical pixels.
//
// Plain values; no widget, no state.

#include "pdf_stamp/core/geometry.h"

namespace pdf_stamp::window_model {

struct CanvasPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const CanvasPoint&) const = default;
};

// [left, right) × [top, bottom) in canvas pixels.
struct CanvasRect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;

  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const CanvasRect&) const = default;
};

// One displayed page: its width and height in points, as the renderer
// reports them (PdfiumDocument::page_width_pt / page_height_pt).
struct PageGeometry {
  double width_pt = 0.0;
  double height_pt = 0.0;
  bool operator==(const PageGeometry&) const = default;
};

// A canvas smaller than this is laid out as if it had this size.
inline constexpr double PREVIEW_MIN_CANVAS_WIDTH = 320.0;
inline constexpr double PREVIEW_MIN_CANVAS_HEIGHT = 420.0;
// Room left around the page, and the least room the page is fitted into.
inline constexpr double PREVIEW_CANVAS_PADDING = 32.0;
inline constexpr double PREVIEW_MIN_FIT = 100.0;

// Where the rendered page lies on the canvas and at which scale.
struct PreviewTransform {
  double x0 = 0.0;           // canvas x of the page image's left edge
  double y0 = 0.0;           // canvas y of the page image's top edge
  double scale = 1.0;        // canvas pixels per point
  double page_width = 0.0;   // displayed page, points
  double page_height = 0.0;

  PageGeometry page() const { return {page_width, page_height}; }

  CanvasPoint to_canvas(const PointPt& point) const;
  PointPt to_page(const CanvasPoint& point) const;

  // An image whose lower-left corner is at (rect.x, rect.y) and whose size is
  // rect.width × rect.height points, on the canvas.
  CanvasRect to_canvas(const RectPt& rect) const;
  // The inverse: a canvas rectangle as an image rectangle in page points.
  RectPt to_page(const CanvasRect& rect) const;

  // The whole page on the canvas.
  CanvasRect page_rect() const;
  // The page's picture as the screen shows it: page_rect() with each edge on
  // the nearest device pixel line (halves to even). The picture has whole
  // pixels, so its far edges can lie a fraction of a pixel beyond or short
  // of page_rect()'s.
  CanvasRect page_pixels(double device_pixel_ratio) const;

  bool operator==(const PreviewTransform&) const = default;
};

// The scale (pixels per point) at which to render `page` so that it fits a
// canvas of canvas_width × canvas_height logical pixels.
double preview_render_scale(const PageGeometry& page, double canvas_width, double canvas_height);

// The transform of a page rendered into an image of image_width ×
// image_height logical pixels and centred on the canvas. The scale is the
// one the image really has (its width over the page width), which can differ
// slightly from the requested one since the image has whole pixels.
//
// The origin is centred to within half a device pixel: it lies on the device
// pixel grid (a whole number of logical pixels at ratio 1, a half at ratio 2),
// halves to the even neighbour. The page's pixels then meet the screen's one
// to one, and so do the overlays drawn on the same grid, at the same place.
// Example: a 657-pixel-high image on an 800-pixel canvas would be centred at
// 71.5; it lies at 72 at ratio 1 and at 71.5 at ratio 2.
PreviewTransform fit_preview_transform(const PageGeometry& page, double canvas_width,
                                       double canvas_height, double image_width,
                                       double image_height, double device_pixel_ratio = 1.0);

// `value` (logical pixels) on the nearest line of the device pixel grid,
// halves to the even neighbour.
double snap_to_device_pixels(double value, double device_pixel_ratio);

// Pixel size of the image the renderer makes at `scale` (each side rounded,
// halves to even, at least 1), as PdfiumDocument::render sizes it.
struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};
PixelSize rendered_page_size(const PageGeometry& page, double scale);

// Both steps at once, for a page rendered at device pixel ratio 1.
PreviewTransform fit_preview(const PageGeometry& page, double canvas_width, double canvas_height);

}  // namespace pdf_stamp::window_model
