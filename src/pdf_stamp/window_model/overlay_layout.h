#pragma once
// The overlays of one preview page, computed from the window's job state with
// the engine's own page ranges and placement geometry, so that the preview
// shows each seam strip, complete stamp and signature where the job will put
// it. Also the pure rules of direct manipulation (drag, clamp, wheel, delete)
// that need no widget.
//
// Coordinates: page points of the displayed page (origin lower-left, y up);
// canvas pixels as in preview_transform.h. Everything here runs on the
// calling thread and keeps no state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/core/artwork.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/window_model/overlay_cache.h"
#include "pdf_stamp/window_model/preview_transform.h"

namespace pdf_stamp::window_model {

// The form record and its tables are this layer's vocabulary.
using namespace pdf_stamp::jobs;

// Tags of the canvas items. Every overlay carries PREVIEW_OVERLAY_TAG and the
// tag that names what it shows.
inline constexpr std::string_view PREVIEW_OVERLAY_TAG = "preview_overlay";
inline constexpr std::string_view SEAM_OVERLAY_TAG = "seam_overlay";
inline constexpr std::string_view STAMP_OVERLAY_TAG = "stamp_overlay";          // the form's stamp
inline constexpr std::string_view STAMP_OVERLAY_PREFIX = "stamp_overlay:";      // + list index
inline constexpr std::string_view SIGNATURE_OVERLAY_PREFIX = "signature_overlay:";  // + index
inline constexpr std::string_view SELECTION_OUTLINE_TAG = "selection_outline";

enum class OverlayKind { SeamStrip, CompleteStamp, Signature };

// What an overlay tag names: the kind, and the list index for a list entry
// (absent for the seam strip and the form's single complete stamp).
struct OverlayTarget {
  OverlayKind kind = OverlayKind::CompleteStamp;
  std::optional<int> index;
  bool operator==(const OverlayTarget&) const = default;
};

std::string overlay_tag(const OverlayTarget& target);
// Reads "seam_overlay", "stamp_overlay", "stamp_overlay:{index}" or
// "signature_overlay:{index}" (index in decimal, 0 or more); anything else,
// including "preview_overlay" and "selection_outline", is nothing.
std::optional<OverlayTarget> parse_overlay_tag(std::string_view tag);

// One image the job puts on the page.
struct PreviewOverlay {
  std::string tag;
  OverlayTarget target;
  RectPt rect;  // drawn rectangle, page points, lower-left corner
  // The prepared image at its own resolution (seal, strip or signature),
  // shared with the cache it came from.
  std::shared_ptr<const RgbaImage> image;
};

// Pages of a range as the preview resolves it: against the preview's page
// count N and its effective page count E (N while E is 0). Throws StampError
// as parse_stamp_page_range does.
std::vector<int> _parse_preview_page_range(std::string_view value, int page_count,
                                           int effective_page_count);

// The overlays of page `page_index` in the order the engine merges them: the
// seam strip, the complete stamps in list order, the signatures in list order.
// Nothing when no page is shown (preview_page_count below 1) or when a width,
// the opacity, the rotation or the margin is not a number or the size basis
// label is unknown. A refusal while laying out the stamp layers (unreadable
// seal, a range that does not resolve, a missing label, no room inside the
// margins) ends those layers silently, keeping what came before; a failing
// signature is skipped alone. Reads the seal and signature files through
// `cache` (which then remembers them), or afresh without one.
std::vector<PreviewOverlay> layout_preview_overlays(const JobFormState& state,
                                                    const PageGeometry& page, int page_index,
                                                    OverlayImageCache* cache = nullptr);

// Whether every overlay could be drawn as far as the common values go
// (opacity, rotation, margin, the two stamp widths, the size basis). Without
// opacity, rotation, margin or the size basis nothing is drawn; without a
// width only what it sizes is left out.
bool overlay_values_readable(const JobFormState& state);

// The image resampled with a Lanczos filter to exactly width × height pixels
// (each at least 1), alpha premultiplied while filtering so that transparent
// pixels lend no colour to the edges.
RgbaImage _resample_overlay(const RgbaImage& image, int width, int height);

// How the canvas meets the output's pixels.
struct CanvasDrawing {
  // Device pixels per canvas pixel of the screen the canvas is on.
  double device_pixel_ratio = 1.0;
  // The resolution of the pictures a flattened output's pages become
  // (StampOptions::raster_dpi), or nothing when the output is not flattened.
  std::optional<int> flattened_dpi;
  bool operator==(const CanvasDrawing&) const = default;
};

// An overlay as the canvas draws it: the image at its on-screen size in
// device pixels and where it lies, covering the device pixels a renderer of
// the output inks with it, so that the preview shows the output's ink:
//  - on a page of the output as it is, every pixel the image's rectangle
//    touches (the renderer's outer rectangle, as PDFium and poppler draw an
//    image);
//  - on a flattened page, where the page's picture (PdfiumDocument::render
//    at flattened_dpi) has the image's ink: PDFium draws an image's edges
//    half a pixel of its picture right of and below their exact place (but
//    an image from the page's left or top edge starts there). Such
//    an edge lies inside a device pixel, which the image covers in part (the
//    alpha of its outermost column or row scaled by the part covered).
// Never beyond the page's pixels (PreviewTransform::page_pixels). A transform
// whose origin lies on the device pixel grid (fit_preview_transform does that)
// keeps the whole page's pixels and the overlays on one grid.
struct CanvasOverlay {
  std::string tag;
  OverlayTarget target;
  CanvasRect rect;   // exact, from the transform
  CanvasRect drawn;  // the device pixels the image covers, whole or in part, in canvas pixels
  // drawn.width() × drawn.height() canvas pixels in device pixels (each side
  // at least 1)
  std::shared_ptr<const RgbaImage> image;
};

// The drawing for the form's finishing: flattened at the engine's raster
// resolution when the form flattens (JobFormState::flatten).
CanvasDrawing canvas_drawing(bool flattened, double device_pixel_ratio);

// Resamples through `cache` when one is given.
CanvasOverlay overlay_for_canvas(const PreviewOverlay& overlay, const PreviewTransform& transform,
                                 const CanvasDrawing& drawing = {},
                                 OverlayImageCache* cache = nullptr);

// --- Direct manipulation ---------------------------------------------------

struct CanvasOffset {
  double dx = 0.0;
  double dy = 0.0;
  bool operator==(const CanvasOffset&) const = default;
};

// The movement of a dragged overlay for a pointer movement; the seam strip
// moves only up and down.
CanvasOffset drag_movement(const OverlayTarget& target, const CanvasPoint& last,
                           const CanvasPoint& now);

// The correction that brings an overlay whose bounding box is `bounds` back
// inside the page (the page edge, not the margin) as the screen shows it
// (PreviewTransform::page_pixels): an overlay on the device pixel grid stays
// on it, and a clamped overlay never shows outside the page.
CanvasOffset clamp_to_page(const CanvasRect& bounds, const PreviewTransform& transform,
                           double device_pixel_ratio = 1.0);

// The ratio position of the centre of `bounds`, each ratio limited to 0..1.
RatioPosition ratio_position_of(const CanvasRect& bounds, const PreviewTransform& transform);

// The width after one wheel notch: a step of 1 within 1..100 for "按页宽比例",
// 2 within 1..1000 for "固定毫米" (and the percent rule for any other label).
// Any positive delta adds one step and any negative delta subtracts one;
// nothing for a delta of 0.
std::optional<double> wheel_width(double width, int delta, std::string_view size_mode_label);

// The width a form field holds for the wheel: its number, or 1.
double width_for_wheel(std::string_view field);

// A width as the form shows it: printf's %g in the C locale (19 for 19.0,
// 22.5 stays 22.5), whatever the desktop's locale.
std::string format_width(double width);

// The page range `value` without page `removed_page_index`: the remaining
// pages as 1-based numbers joined by "," in ascending order, or nothing when
// no page remains. Throws StampError as parse_stamp_page_range does.
std::optional<std::string> _page_range_after_removal(std::string_view value, int page_count,
                                                     int effective_page_count,
                                                     int removed_page_index);

}  // namespace pdf_stamp::window_model
