/*
 * Measures where ink lies to a fraction of a pixel, and converts sRGB colours to CIE L*a*b* to
 * compare them. measure_ink_edges first takes the plateau, the median coverage of the middle of
 * the rough extent, and divides every sample by it. Each row then gives a left and a right edge,
 * and each column a top and a bottom edge, by adding up the uncovered fractions from the window's
 * edge to the ink's centre; the median of each set is the result. worst_edge_difference and
 * delta_e turn two such measurements into a single number.
 */
#include "support/ink_measure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane::testing {

namespace {

// Takes the vector by value, so sorting leaves the caller's data alone; an empty set gives 0.
// Example: {3, 1, 2, 4} sorts to 1 2 3 4, middle is 2, result (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

InkEdges measure_ink_edges(const Coverage& coverage, const InkEdges& window, const InkEdges& rough) {
  // The window is widened outward to whole pixels: left 10.4 becomes 10 and right 20.2 becomes 21.
  const int x0 = static_cast<int>(std::floor(window.left));
  const int x1 = static_cast<int>(std::ceil(window.right));
  const int y0 = static_cast<int>(std::floor(window.top));
  const int y1 = static_cast<int>(std::ceil(window.bottom));
  const double rough_width = rough.right - rough.left;
  const double rough_height = rough.bottom - rough.top;

  // The plateau: the median coverage of the ink's middle.
  std::vector<double> middle;
  // Samples only the middle 40% of the rough extent in each direction: rough left 100 and right
  // 200 give x from 130 up to, but not including, 170.
  for (int y = static_cast<int>(rough.top + rough_height * 0.3);
       y < static_cast<int>(rough.bottom - rough_height * 0.3); ++y)
    for (int x = static_cast<int>(rough.left + rough_width * 0.3);
         x < static_cast<int>(rough.right - rough_width * 0.3); ++x)
      middle.push_back(coverage(x, y));
  // The floor of 1e-6 keeps the division below finite when no middle pixels exist or all of them
  // read 0.
  const double plateau = std::max(median(middle), 1e-6);
  const auto covered = [&](int x, int y) {
    const double c = coverage(x, y) / plateau;
    // A ratio of 0.05 reads as 0, 0.95 as 1, and 0.5 stays 0.5.
    return c <= 0.1 ? 0.0 : c >= 0.9 ? 1.0 : c;
  };

  // The centre splits each row and column, so pixels before it feed the near edge and pixels from
  // it onward feed the far edge.
  const int centre_x = static_cast<int>(std::floor((rough.left + rough.right) / 2.0));
  const int centre_y = static_cast<int>(std::floor((rough.top + rough.bottom) / 2.0));
  std::vector<double> lefts, rights, tops, bottoms;
  // Uses rows in the middle 60% of the rough height; the columns below use the middle 60% of the
  // width.
  for (int y = static_cast<int>(std::ceil(rough.top + rough_height * 0.2));
       y < static_cast<int>(rough.bottom - rough_height * 0.2); ++y) {
    // Example: window left 10, pixels 10..12 empty and pixel 13 half covered give left = 10 + 3 +
    // 0.5 = 13.5. Right starts at the window's right and moves inward by the same rule.
    double left = x0, right = x1;
    for (int x = x0; x < centre_x; ++x) left += 1.0 - covered(x, y);
    for (int x = centre_x; x < x1; ++x) right -= 1.0 - covered(x, y);
    lefts.push_back(left);
    rights.push_back(right);
  }
  for (int x = static_cast<int>(std::ceil(rough.left + rough_width * 0.2));
       x < static_cast<int>(rough.right - rough_width * 0.2); ++x) {
    double top = y0, bottom = y1;
    for (int y = y0; y < centre_y; ++y) top += 1.0 - covered(x, y);
    for (int y = centre_y; y < y1; ++y) bottom -= 1.0 - covered(x, y);
    tops.push_back(top);
    bottoms.push_back(bottom);
  }
  // Returned in the field order of InkEdges: left, top, right, bottom.
  return {median(lefts), median(tops), median(rights), median(bottoms)};
}

double worst_edge_difference(const InkEdges& a, const InkEdges& b) {
  return std::max({std::abs(a.left - b.left), std::abs(a.top - b.top), std::abs(a.right - b.right),
                   std::abs(a.bottom - b.bottom)});
}

std::array<double, 3> srgb_to_lab(double r, double g, double b) {
  const auto linear = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double lr = linear(r), lg = linear(g), lb = linear(b);
  // Linear RGB to XYZ. X and Z are divided by the D65 white point (Yn is 1), so white comes out
  // near 1 on every axis.
  const double x = (0.4124 * lr + 0.3576 * lg + 0.1805 * lb) / 0.95047;
  const double y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
  const double z = (0.0193 * lr + 0.1192 * lg + 0.9505 * lb) / 1.08883;
  const auto f = [](double t) {
    // The CIE threshold 216/24389 and slope 24389/27 switch to the linear segment for very dark
    // values. For white, f(1) = 1, giving L = 100 and a and b near 0.
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// Plain Euclidean distance over L, a and b (CIE76).
double delta_e(const std::array<double, 3>& lab_a, const std::array<double, 3>& lab_b) {
  return std::sqrt(std::pow(lab_a[0] - lab_b[0], 2) + std::pow(lab_a[1] - lab_b[1], 2) +
                   std::pow(lab_a[2] - lab_b[2], 2));
}

}  // namespace orvane::testing
