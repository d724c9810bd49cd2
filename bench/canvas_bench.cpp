// Preview canvas benchmark on the real window (offscreen platform): one A4
// page on the canvas with a seam strip, two complete stamps and a signature.
// Measures the window's whole refresh on its open document (render, lay out,
// draw the items from the cached seal copies) and the handling of one drag motion event on the canvas, which
// only moves items. Medians over the runs.
//
//   canvas_bench [refresh runs] [drag events]   (defaults 30, 2000)

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QMainWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace t = orvane::testing;
using namespace pdf_stamp;
using namespace pdf_stamp::gui;
using Clock = std::chrono::steady_clock;

using orvane::bench::median;
using orvane::bench::ms_since;

namespace {

void send_mouse(QWidget* target, QEvent::Type type, QPointF point, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
  QMouseEvent event(type, point, target->mapToGlobal(point), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

}  // namespace

int main(int argc, char** argv) {
  const int refresh_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int drag_events = argc > 2 ? std::max(2, std::atoi(argv[2])) : 2000;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  t::TempDir dir;
  setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
  int qt_argc = 1;
  char name[] = "canvas_bench";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);

  const fs::path input = dir / "contract.pdf";
  t::write_pdf(t::text_document(3), input);
  t::write_rgba_png(dir / "seal.png", t::seal_image(600, 600));
  t::write_rgba_png(dir / "signature.png", t::solid_image(400, 150, 20, 20, 90, 255));

  QMainWindow root;
  auto* app = new StampApp(&root);
  root.setCentralWidget(app);
  root.show();
  app->preview_canvas->setFixedSize(1002, 802);  // 1000 x 800 inside the border
  app->_load_input_file(input);
  app->image_var.set((dir / "seal.png").string());
  app->output_page_mode_var.set("保留全部");
  app->normal_pages_var.set("2");
  // The document opens on the preview's worker; the refreshes below render
  // from it as it stays open.
  const auto settle = [app] {
    while (app->preview_after_id || app->preview_busy())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  settle();
  // Page 2: the form's stamp, one added on the page, a signature.
  app->_go_to_preview_page(1);
  settle();
  app->_add_free_stamp_current_page();
  app->signature_person_var.set("张三");
  app->signature_var.set((dir / "signature.png").string());
  app->_add_free_signature_current_page();
  settle();
  app->_refresh_preview();
  if (app->preview_overlay_photos.size() != 4) {
    std::fprintf(stderr, "expected 4 overlays, drew %zu\n", app->preview_overlay_photos.size());
    return 1;
  }

  std::vector<double> refresh;
  for (int i = 0; i < refresh_runs; ++i) {
    const auto start = Clock::now();
    app->_refresh_preview();
    refresh.push_back(ms_since(start));
  }

  QWidget* viewport = app->preview_canvas->viewport();
  const QPointF centre = app->preview_canvas->items_with_tag("stamp_overlay:1").front()->sceneBoundingRect().center();
  send_mouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
  std::vector<double> drag;
  for (int i = 0; i < drag_events; ++i) {
    const double offset = 40.0 * std::sin(i / 50.0);
    const QPointF point = centre + QPointF(offset, offset / 2);
    const auto start = Clock::now();
    send_mouse(viewport, QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
    drag.push_back(ms_since(start));
  }
  send_mouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);

  std::printf("canvas %dx%d, page %d, overlays %zu\n", app->preview_canvas->canvas_width(),
              app->preview_canvas->canvas_height(), app->preview_page_index + 1,
              app->preview_overlay_photos.size());
  std::printf("window refresh (render, layout, cached overlays, items): median %.2f ms over %d\n",
              median(refresh), refresh_runs);
  std::printf("drag motion event: median %.4f ms, max %.4f ms over %d\n", median(drag),
              *std::max_element(drag.begin(), drag.end()), drag_events);
  return 0;
}
