#include "pdf_stamp/window_model/preview_transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace pdf_stamp::window_model {
namespace {

TEST(PreviewFit, PageFitsTheCanvasWithPadding) {
  struct Case {
    const char* name;
    PageGeometry page;
    double canvas_w, canvas_h;
    PreviewTransform expected;
  };
  const std::vector<Case> cases = {
      {"600x800 on 632x832 renders at 1.0", {600, 800}, 632, 832, {16, 16, 1.0, 600, 800}},
      {"a small canvas counts as 320x420", {600, 800}, 100, 100, {16, 18, 0.48, 600, 800}},
      {"width limits a landscape page", {800, 400}, 832, 832, {16, 216, 1.0, 800, 400}},
      {"an empty canvas too", {100, 100}, 0, 0, {16, 66, 2.88, 100, 100}},
      // 333 - 200 leaves 66.5 on either side: the origin goes to a whole
      // pixel, the even neighbour.
      {"odd leftovers go to a whole pixel", {100, 200}, 333, 432, {66, 16, 2.0, 100, 200}},
      {"and 335 - 200 to 68", {100, 200}, 335, 432, {68, 16, 2.0, 100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreviewTransform t = fit_preview(c.page, c.canvas_w, c.canvas_h);
    EXPECT_DOUBLE_EQ(t.x0, c.expected.x0);
    EXPECT_DOUBLE_EQ(t.y0, c.expected.y0);
    EXPECT_DOUBLE_EQ(t.scale, c.expected.scale);
    EXPECT_EQ(t.page(), c.page);
  }
}

TEST(PreviewFit, StoredScaleIsTheRenderedImagesOwn) {
  // A4 on 1000 x 800: the requested scale makes a 543.03-pixel-wide image;
  // the page really is 543 pixels wide, and that is the scale kept.
  const PageGeometry a4{595.276, 841.89};
  const double requested = preview_render_scale(a4, 1000, 800);
  EXPECT_DOUBLE_EQ(requested, 768.0 / 841.89);
  const PixelSize image = rendered_page_size(a4, requested);
  EXPECT_EQ(image, (PixelSize{543, 768}));
  const PreviewTransform t = fit_preview(a4, 1000, 800);
  EXPECT_DOUBLE_EQ(t.scale, 543.0 / 595.276);
  EXPECT_DOUBLE_EQ(t.x0, 228.0);  // (1000 - 543) / 2 = 228.5, to the even pixel
  EXPECT_DOUBLE_EQ(t.y0, 16.0);

  // At device pixel ratio 2 the image has twice the pixels; in logical pixels
  // the transform is the same.
  const PixelSize device = rendered_page_size(a4, requested * 2);
  const PreviewTransform hidpi =
      fit_preview_transform(a4, 1000, 800, device.width / 2.0, device.height / 2.0, 2.0);
  EXPECT_NEAR(hidpi.scale, t.scale, 0.5 / a4.width_pt);
  EXPECT_NEAR(hidpi.x0, t.x0, 0.5);
}

// The page's origin lies on the device pixel grid, so that its pixels and the
// overlays' meet the screen's one to one.
TEST(PreviewFit, OriginLiesOnTheDevicePixelGrid) {
  struct Case {
    const char* name;
    double image_height;  // logical pixels
    double ratio;
    double y0;
  };
  const std::vector<Case> cases = {
      {"71.5 at ratio 1 goes to the even 72", 657, 1.0, 72},
      {"72.5 at ratio 1 goes to the even 72", 655, 1.0, 72},
      {"71.5 at ratio 2 is a whole device pixel", 657, 2.0, 71.5},
      {"71.25 at ratio 2 goes to 71.0 (device 142.5 to 142)", 657.5, 2.0, 71},
      {"71.75 at ratio 2 goes to 72.0 (device 143.5 to 144)", 656.5, 2.0, 72},
      {"70.5 at ratio 1.5 goes to 70.667 (device 105.75 to 106)", 659, 1.5, 106 / 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreviewTransform t = fit_preview_transform({521.28, 767.89}, 1000, 800, 400, c.image_height, c.ratio);
    EXPECT_DOUBLE_EQ(t.y0, c.y0);
    EXPECT_DOUBLE_EQ(t.x0, 300);
    EXPECT_DOUBLE_EQ(t.scale, 400 / 521.28);
  }
}

TEST(PreviewTransform, MapsPagePointsAndBack) {
  const PreviewTransform t{40.5, 16.0, 0.75, 600.0, 800.0};
  struct Case {
    PointPt page;
    CanvasPoint canvas;
  };
  const std::vector<Case> cases = {
      {{0, 0}, {40.5, 616.0}},      // lower-left corner of the page
      {{600, 800}, {490.5, 16.0}},  // upper-right
      {{0, 800}, {40.5, 16.0}},     // upper-left is the image origin
      {{300, 400}, {265.5, 316.0}},
      {{-10, 900}, {33.0, -59.0}},  // outside the page maps linearly too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page.x << "," << c.page.y);
    const CanvasPoint canvas = t.to_canvas(c.page);
    EXPECT_DOUBLE_EQ(canvas.x, c.canvas.x);
    EXPECT_DOUBLE_EQ(canvas.y, c.canvas.y);
    const PointPt back = t.to_page(c.canvas);
    EXPECT_DOUBLE_EQ(back.x, c.page.x);
    EXPECT_DOUBLE_EQ(back.y, c.page.y);
  }
}

TEST(PreviewTransform, ImageRectanglesTurnUpsideDown) {
  const PreviewTransform t{10.0, 20.0, 0.5, 600.0, 800.0};
  // An image 100 x 40 points with its lower-left corner at (50, 60) has its
  // top-left corner at (x0 + 50 s, y0 + (800 - 60 - 40) s).
  const RectPt image{50, 60, 100, 40};
  const CanvasRect canvas = t.to_canvas(image);
  EXPECT_EQ(canvas, (CanvasRect{35.0, 370.0, 85.0, 390.0}));
  EXPECT_EQ(t.to_page(canvas), image);
  EXPECT_EQ(t.page_rect(), (CanvasRect{10.0, 20.0, 310.0, 420.0}));
}

}  // namespace
}  // namespace pdf_stamp::window_model
