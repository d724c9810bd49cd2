#pragma once
// The image side of input conversion, exposed for the conversion's own tests.
// Frames are libvips images; pixel sizes are in pixels, resolutions in pixels
// per inch.

#include <utility>

#include <vips/vips8>

#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp {

// The resolution a frame records, as (x, y) pixels per inch, fractions kept;
// 96 × 96 when it records none or when either value lies outside 36..600.
std::pair<double, double> _image_dpi(const vips::VImage& frame);

// The frame put upright by its EXIF orientation, with any transparency laid
// over white, as 3-band 8-bit sRGB. Throws vips::VError when libvips fails.
vips::VImage _frame_to_rgb(const vips::VImage& frame);

}  // namespace pdf_stamp
