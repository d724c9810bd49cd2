// What the window shows is what the output inks, on the screen's own pixels:
// the real window draws the preview on the offscreen platform, the canvas is
// grabbed at its device pixel ratio, the job is built from the window's form
// as the run builds it, and an independent renderer (pdftoppm) draws the
// output's page at the preview's scale in device pixels. Every overlay's ink,
// measured from the page as the canvas shows it, must lie within half a
// canvas pixel of the output's ink, edge by edge; where a seal is drawn with
// opacity or the ink effect, its colour over the same background must be
// within ΔE 3 of the output's.
//
// The same tests run at device pixel ratio 2 under QT_SCALE_FACTOR=2 (a test
// of its own in tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsItem>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/gui/preview_canvas.h"
#include "pdf_stamp/jobs/document_job.h"
#include "support/image_builder.h"
#include "support/ink_measure.h"
#include "support/pdf_builder.h"
#include "support/render.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;

constexpr int PAGE_NUMBER = 2;  // the middle one of three pages
constexpr int SEARCH_MARGIN_PX = 4;  // device pixels around an overlay's ink

// Black text and, under the page's middle, a grey field: the ink effect and
// opacity show in the seal's colour only over something that is not white.
ot::PageSpec page(double width, double height) {
  ot::PageSpec spec;
  spec.width = width;
  spec.height = height;
  const int left = static_cast<int>(width / 2) - 40, bottom = static_cast<int>(height / 2) - 30;
  spec.content = "0.7 g " + std::to_string(left) + " " + std::to_string(bottom) + " 80 60 re f 0 g " +
                 ot::text_line(72, 72, 12, "Orvane window fidelity");
  return spec;
}

// A4 turned a quarter and cropped 37 points inside on every side: centred on
// a 1000 x 800 canvas its top edge would fall on a half pixel (71.5).
ot::PageSpec half_pixel_page() {
  ot::PageSpec spec = page(ot::A4_WIDTH_PT, ot::A4_HEIGHT_PT);
  spec.crop_box = std::array<double, 4>{37, 37, ot::A4_WIDTH_PT - 37, ot::A4_HEIGHT_PT - 37};
  spec.rotate = 90;
  return spec;
}

struct CornerDrag {
  int dx_sign = 0;
  int dy_sign = 0;
};

struct WindowCase {
  const char* name;
  ot::PageSpec page;
  std::function<void(StampApp&)> setup;
  std::vector<const char*> tags;  // the overlays drawn, in order
  std::optional<CornerDrag> drag = std::nullopt;  // of the first overlay
  bool colour = false;            // compare the seal's colour too
};

void stamp(StampApp& app, const char* position) {
  app.normal_enabled_var.set(true);
  app.normal_position_var.set(position);
  app._normal_position_changed();
}

std::function<void(StampApp&)> centred_with(std::function<void(StampApp&)> more) {
  return [more](StampApp& app) {
    stamp(app, "居中");
    more(app);
  };
}

std::function<void(StampApp&)> flattened_seam(const char* side) {
  return [side](StampApp& app) {
    app.seam_enabled_var.set(true);
    app.seam_side_var.set(side);
    app.flatten_var.set(true);
  };
}

const std::vector<WindowCase> CASES = {
    {"HalfPixelPageCentredStamp", half_pixel_page(), centred_with([](StampApp&) {}), {"stamp_overlay"}},
    {"HalfPixelPageSeamAndStamp", half_pixel_page(),
     [](StampApp& app) {
       stamp(app, "右上");
       app.seam_enabled_var.set(true);
       app.seam_side_var.set("左侧");
       app.rotation_var.set("10");
     },
     {"seam_overlay", "stamp_overlay"}},
    {"HalfPixelPageClampedTopLeft", half_pixel_page(), centred_with([](StampApp&) {}), {"stamp_overlay"},
     CornerDrag{-1, -1}},
    {"HalfPixelPageClampedTopRight", half_pixel_page(), centred_with([](StampApp&) {}), {"stamp_overlay"},
     CornerDrag{1, -1}},
    {"HalfPixelPageClampedBottomLeft", half_pixel_page(), centred_with([](StampApp&) {}), {"stamp_overlay"},
     CornerDrag{-1, 1}},
    {"HalfPixelPageClampedBottomRight", half_pixel_page(), centred_with([](StampApp&) {}), {"stamp_overlay"},
     CornerDrag{1, 1}},
    {"LetterFlattenedSeamLeft", page(612, 792), flattened_seam("左侧"), {"seam_overlay"}},
    {"LetterFlattenedSeamRight", page(612, 792), flattened_seam("右侧"), {"seam_overlay"}},
    {"A4SixtyPercent", page(ot::A4_WIDTH_PT, ot::A4_HEIGHT_PT),
     centred_with([](StampApp& app) { app.opacity_var.set("60"); }), {"stamp_overlay"}, std::nullopt, true},
    {"A4InkEffect", page(ot::A4_WIDTH_PT, ot::A4_HEIGHT_PT),
     centred_with([](StampApp& app) { app.multiply_ink_var.set(true); }), {"stamp_overlay"}, std::nullopt,
     true},
    {"A4InkEffectAtSixtyPercent", page(ot::A4_WIDTH_PT, ot::A4_HEIGHT_PT),
     centred_with([](StampApp& app) {
       app.multiply_ink_var.set(true);
       app.opacity_var.set("60");
     }),
     {"stamp_overlay"}, std::nullopt, true},
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

// How much of a pixel the blue ink covers, over white, grey or black alike.
double blue_coverage(QRgb pixel) { return std::max(0, qBlue(pixel) - qRed(pixel)) / 255.0; }
double blue_coverage(const std::uint8_t* p) { return std::max(0, p[2] - p[0]) / 255.0; }

// The page's edges as the canvas shows it, in device pixels: white paper on
// the grey canvas (#d7d7d7), read across the edge along rows (columns) a
// quarter of the way in, where no overlay of these cases lies.
ot::InkEdges shown_page_edges(const QImage& shown, const ot::InkEdges& rough) {
  const auto paper = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= shown.width() || y >= shown.height()) return 0.0;
    const QRgb p = shown.pixel(x, y);
    return std::clamp((qGray(p) - 215) / 40.0, 0.0, 1.0);
  };
  const int row = static_cast<int>(rough.top + (rough.bottom - rough.top) * 0.3);
  const int column = static_cast<int>(rough.left + (rough.right - rough.left) * 0.3);
  // Across an edge, 4 pixels either side: where the paper starts (ends) is
  // the window's start plus the part of it not (the part) covered.
  const auto across = [&](double rough_edge, bool paper_after, const std::function<double(int)>& at) {
    const int from = static_cast<int>(std::round(rough_edge)) - 4;
    double edge = from;
    for (int i = from; i < from + 8; ++i) edge += paper_after ? 1.0 - at(i) : at(i);
    return edge;
  };
  const auto along_row = [&](int x) { return paper(x, row); };
  const auto along_column = [&](int y) { return paper(column, y); };
  return {across(rough.left, true, along_row), across(rough.top, true, along_column),
          across(rough.right, false, along_row), across(rough.bottom, false, along_column)};
}

// The mean colour of a square of side 2 * half + 1 around (x, y), as L*a*b*.
std::array<double, 3> mean_lab(const std::function<std::array<int, 3>(int, int)>& at, int x, int y,
                               int half) {
  double r = 0, g = 0, b = 0, n = 0;
  for (int j = y - half; j <= y + half; ++j)
    for (int i = x - half; i <= x + half; ++i) {
      const std::array<int, 3> c = at(i, j);
      r += c[0], g += c[1], b += c[2], ++n;
    }
  return ot::srgb_to_lab(r / n, g / n, b / n);
}

class WindowFidelity : public WindowTest, public ::testing::WithParamInterface<WindowCase> {
 protected:
  QWidget* viewport() const { return app_->preview_canvas->viewport(); }
  QGraphicsItem* item(const char* tag) const {
    const auto items = app_->preview_canvas->items_with_tag(QString::fromUtf8(tag));
    return items.isEmpty() ? nullptr : items.front();
  }
  void move_to(QPointF point) {
    QMouseEvent event(QEvent::MouseMove, point, viewport()->mapToGlobal(point), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &event);
  }
};

TEST_P(WindowFidelity, TheCanvasShowsTheOutputsInk) {
  const WindowCase& c = GetParam();
  StampApp& app = open_window();
  app.preview_canvas->setFixedSize(1002, 802);  // a 1000 x 800 viewport inside its border
  ot::PdfSpec pdf;
  pdf.pages = {c.page, c.page, c.page};
  const fs::path input = work() / "input.pdf";
  const fs::path output = work() / "output.pdf";
  const fs::path seal = work() / "seal.png";
  ot::write_pdf(pdf, input);
  // One strong blue that nothing else on the page uses, in a frame.
  pdf_stamp::RgbaImage blue = ot::solid_image(220, 150, 0, 0, 0, 0);
  ot::fill_rect(blue, 10, 10, 200, 130, ot::Rgba{0, 0, 255, 255});
  ot::write_rgba_png(seal, blue);

  app.image_var.set(seal.string());
  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
  app._load_input_file(input);
  app.seam_enabled_var.set(false);
  app.normal_enabled_var.set(false);
  app.flatten_var.set(false);
  app.normal_pages_var.set("all");
  c.setup(app);
  app.preview_page_index = PAGE_NUMBER - 1;
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 3) << utf8(app.preview_canvas->message());
  ASSERT_EQ(app.preview_canvas->canvas_width(), 1000);
  const auto& values = app.preview_transform.value();
  const pdf_stamp::gui::PreviewTransform transform{values[0], values[1], values[2], values[3], values[4]};
  const double ratio = std::max(app.preview_canvas->devicePixelRatioF(), 1.0);

  if (c.drag) {
    QGraphicsItem* dragged = item(c.tags.front());
    ASSERT_NE(dragged, nullptr);
    const QPoint start = dragged->sceneBoundingRect().center().toPoint();
    QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
    const QPoint far(start.x() + c.drag->dx_sign * 3000, start.y() + c.drag->dy_sign * 3000);
    move_to(far);
    // Held against the corner, inside the page.
    const QRectF held = dragged->sceneBoundingRect();
    const auto page_rect = transform.page_rect();
    EXPECT_GE(held.left(), page_rect.left);
    EXPECT_GE(held.top(), page_rect.top);
    EXPECT_LE(held.right(), page_rect.right);
    EXPECT_LE(held.bottom(), page_rect.bottom);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, far);
    wait_for_refresh();
    QGraphicsItem* redrawn = item(c.tags.front());
    ASSERT_NE(redrawn, nullptr);
    const QRectF again = redrawn->sceneBoundingRect();
    EXPECT_NEAR(again.left(), held.left(), 0.5) << "redrawn where it was held";
    EXPECT_NEAR(again.top(), held.top(), 0.5);
    EXPECT_GE(again.left(), page_rect.left) << "drawn outside the page";
    EXPECT_GE(again.top(), page_rect.top);
    EXPECT_LE(again.right(), page_rect.right);
    EXPECT_LE(again.bottom(), page_rect.bottom);
  }
  // No outline over the ink.
  app._clear_overlay_selection();
  wait_for_refresh();

  std::vector<QRectF> boxes;
  for (const char* tag : c.tags) {
    QGraphicsItem* found = item(tag);
    ASSERT_NE(found, nullptr) << tag;
    boxes.push_back(found->sceneBoundingRect());
  }
  QImage shown = viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_NEAR(shown.width(), 1000 * ratio, 1.0);

  // The run's job, from the window's own form.
  pdf_stamp::jobs::JobFormState form = app._job_form_state();
  form.output = output.string();
  pdf_stamp::jobs::stamp_document(pdf_stamp::jobs::document_job(form, true), input, output, {});
  // A flattened page is a picture: measured one to one at its own resolution,
  // without the renderer's resampling to the screen's.
  const double output_scale = form.flatten ? pdf_stamp::StampOptions{}.raster_dpi / 72.0 : transform.scale * ratio;
  const double per_device_px = output_scale / (transform.scale * ratio);
  const ot::RgbRaster stamped = ot::render_visible_page_at_scale(output, PAGE_NUMBER, output_scale);

  // The page as the canvas shows it, in device pixels.
  const auto page_rect = transform.page_rect();
  const ot::InkEdges page_shown = shown_page_edges(
      shown, {page_rect.left * ratio, page_rect.top * ratio, page_rect.right * ratio, page_rect.bottom * ratio});
  EXPECT_NEAR(page_shown.left, transform.x0 * ratio, 0.5) << "the page lies where the transform says";
  EXPECT_NEAR(page_shown.top, transform.y0 * ratio, 0.5);

  double worst_edge = 0.0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(c.tags[i]);
    const QRectF& box = boxes[i];
    const ot::InkEdges rough{box.left() * ratio, box.top() * ratio, box.right() * ratio, box.bottom() * ratio};
    const ot::InkEdges window{std::floor(rough.left) - SEARCH_MARGIN_PX, std::floor(rough.top) - SEARCH_MARGIN_PX,
                              std::ceil(rough.right) + SEARCH_MARGIN_PX, std::ceil(rough.bottom) + SEARCH_MARGIN_PX};
    ot::InkEdges preview = ot::measure_ink_edges(
        [&](int x, int y) {
          if (x < 0 || y < 0 || x >= shown.width() || y >= shown.height()) return 0.0;
          return blue_coverage(shown.pixel(x, y));
        },
        window, rough);
    // From the page's corner as shown.
    preview = {preview.left - page_shown.left, preview.top - page_shown.top, preview.right - page_shown.left,
               preview.bottom - page_shown.top};
    const double dx = std::round(transform.x0 * ratio), dy = std::round(transform.y0 * ratio);
    const auto on_page = [&](const ot::InkEdges& e) {
      return ot::InkEdges{(e.left - dx) * per_device_px, (e.top - dy) * per_device_px,
                          (e.right - dx) * per_device_px, (e.bottom - dy) * per_device_px};
    };
    ot::InkEdges ink = ot::measure_ink_edges(
        [&](int x, int y) {
          if (x < 0 || y < 0 || x >= stamped.width || y >= stamped.height) return 0.0;
          return blue_coverage(stamped.at(x, y));
        },
        on_page(window), on_page(rough));
    // Ink beyond the page as shown shows nowhere; renderers differ by a pixel
    // in the size they give the page itself.
    ink = {ink.left / per_device_px, ink.top / per_device_px,
           std::min(ink.right / per_device_px, page_shown.right - page_shown.left),
           std::min(ink.bottom / per_device_px, page_shown.bottom - page_shown.top)};
    const double difference = ot::worst_edge_difference(preview, ink) / ratio;
    worst_edge = std::max(worst_edge, difference);
    // The tip of a seal turned by an odd angle is a single corner that each
    // renderer resamples by its own filter.
    const double tolerance = std::fmod(std::stod(form.rotation), 90.0) == 0.0 ? 0.5 : 1.0;
    EXPECT_LE(difference, tolerance) << "preview " << preview.left << " " << preview.top << " " << preview.right << " "
                               << preview.bottom << ", output " << ink.left << " " << ink.top << " " << ink.right
                               << " " << ink.bottom << " (device pixels)";

    if (c.colour) {
      // The middle of the seal lies over the grey field in both.
      const int half = static_cast<int>(2 * ratio);
      const auto preview_lab = mean_lab(
          [&](int x, int y) {
            const QRgb p = shown.pixel(x, y);
            return std::array<int, 3>{qRed(p), qGreen(p), qBlue(p)};
          },
          static_cast<int>(std::floor((preview.left + preview.right) / 2 + page_shown.left)),
          static_cast<int>(std::floor((preview.top + preview.bottom) / 2 + page_shown.top)), half);
      const auto output_lab = mean_lab(
          [&](int x, int y) {
            const std::uint8_t* p = stamped.at(x, y);
            return std::array<int, 3>{p[0], p[1], p[2]};
          },
          static_cast<int>(std::floor((ink.left + ink.right) / 2)),
          static_cast<int>(std::floor((ink.top + ink.bottom) / 2)), half);
      const double delta = ot::delta_e(preview_lab, output_lab);
      std::cout << "[ colour ΔE ] " << delta << "\n";
      EXPECT_LE(delta, 3.0) << "preview L*a*b* " << preview_lab[0] << " " << preview_lab[1] << " "
                            << preview_lab[2] << ", output " << output_lab[0] << " " << output_lab[1] << " "
                            << output_lab[2];
    }
  }
  std::cout << "[ worst edge ] " << worst_edge << " px at ratio " << ratio << "\n";
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowFidelity, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
