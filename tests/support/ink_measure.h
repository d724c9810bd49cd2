#pragma once
// Where ink lies, to a fraction of a pixel, and what colour it has: for
// comparing what the preview draws with what a renderer draws of the output.
//
// A coverage map gives, per pixel, how much of it the ink covers (0..1, any
// scale: it is normalised by the ink's own plateau). An edge is read per row
// (or column) as the window's edge plus the uncovered part of the pixels up
// to the ink's middle, so a pixel half covered counts half; the median over
// the middle rows keeps text or a seam under the ink from moving it. Both
// sides of a comparison must be read the same way.

#include <array>
#include <cstdint>
#include <functional>

namespace orvane::testing {

// Pixel coverage at (x, y) of a raster; coordinates outside it give 0.
using Coverage = std::function<double(int x, int y)>;

// [left, right) × [top, bottom), in the raster's pixels, possibly fractional.
struct InkEdges {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// The ink's edges inside `window` (whole pixels) around ink whose rough
// extent is `rough` (its middle half must be ink): the median over its middle
// rows of each row's left and right edge, and likewise over its middle columns
// for top and bottom. Coverage at or below a tenth of the plateau counts as
// none and at or above nine tenths as full, so encoding noise adds nothing.
InkEdges measure_ink_edges(const Coverage& coverage, const InkEdges& window, const InkEdges& rough);

// The largest distance between corresponding edges.
double worst_edge_difference(const InkEdges& a, const InkEdges& b);

// CIE L*a*b* (D65) of an 8-bit sRGB colour, and the CIE76 distance.
std::array<double, 3> srgb_to_lab(double r, double g, double b);
double delta_e(const std::array<double, 3>& lab_a, const std::array<double, 3>& lab_b);

}  // namespace orvane::testing
