// The window as a user feels it, on the real window (offscreen platform,
// canvas 1000 x 800 pixels):
//
//   window_bench load FILE [runs]
//     Loads FILE (PDF, Word document or image) while a 10 ms timer ticks on
//     the window thread and reports the largest gap between two ticks (how
//     long the window was blocked at most) and the time until the page shows.
//     Then, on the open document, the refresh after a field change and the
//     drop of a dragged stamp with the refresh that follows (medians).
//
//   window_bench photo [runs]
//     The same as load, on a 12-megapixel photo (4000 x 3000 JPEG) made here:
//     after its conversion the page must not be decoded at full size on the
//     window thread again.
//
//   window_bench memory MANUAL CONTRACT [jobs]
//     Resident memory: a fresh window with CONTRACT (in a child process of
//     its own), then in this process MANUAL opened, stamped and replaced by
//     CONTRACT; then `jobs` jobs on CONTRACT, memory after each.
//
// Every job answers the window's questions with yes.

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QMainWindow>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/gui/dialogs.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace t = orvane::testing;
using namespace pdf_stamp;
using namespace pdf_stamp::gui;
using Clock = std::chrono::steady_clock;
using orvane::bench::median;
using orvane::bench::ms_since;

namespace {

class YesDialogs : public Dialogs {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString& text) override { last = text.toStdString(); }
  void error(QWidget*, const QString&, const QString& text) override { last = text.toStdString(); }
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  std::optional<int> inform_with_choices(QWidget*, const QString&, const QString&, const QStringList&) override {
    return std::nullopt;
  }
  bool open_with_desktop(const fs::path&) override { return false; }
  std::optional<fs::path> open_file(QWidget*, const QString&, const std::vector<FileFilter>&,
                                    const std::optional<fs::path>&) override {
    return std::nullopt;
  }
  std::optional<fs::path> save_file(QWidget*, const QString&, const std::vector<FileFilter>&,
                                    const QString&, const std::optional<fs::path>&) override {
    return std::nullopt;
  }
  std::string last;
};

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

void send_mouse(QWidget* target, QEvent::Type type, QPointF point, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
  QMouseEvent event(type, point, target->mapToGlobal(point), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

// The window with its own dialogs and application data, canvas 1000 x 800.
struct Window {
  explicit Window(const fs::path& dir) : dialogs(std::make_shared<YesDialogs>()) {
    setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
    app = new StampApp(&root, dialogs);
    root.setCentralWidget(app);
    root.show();
    app->preview_canvas->setFixedSize(1002, 802);  // 1000 x 800 inside the border
    QCoreApplication::processEvents();
  }

  // Waits until no refresh is pending and the worker has delivered.
  bool settle(int limit_ms = 600000) {
    QElapsedTimer clock;
    clock.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    } while ((app->preview_after_id || app->preview_busy()) && clock.elapsed() < limit_ms);
    return !app->preview_after_id && !app->preview_busy();
  }

  bool run_job(const fs::path& output) {
    app->output_var.set(output.string());
    app->_start();
    while (app->processing) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return fs::exists(output);
  }

  QMainWindow root;
  std::shared_ptr<YesDialogs> dialogs;
  StampApp* app = nullptr;
};

int load(const fs::path& dir, const fs::path& input, int runs) {
  Window window(dir);
  StampApp& app = *window.app;
  app.image_var.set((dir / "seal.png").string());
  window.settle();

  // A 10 ms tick on the window thread; a late tick means a blocked window.
  QTimer tick;
  tick.setInterval(10);
  auto last = Clock::now();
  double largest_gap = 0.0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    largest_gap = std::max(largest_gap, ms_since(last));
    last = Clock::now();
  });
  tick.start();
  last = Clock::now();
  const auto start = Clock::now();
  app._load_input_file(input);
  const bool shown = window.settle();
  const double until_shown = ms_since(start);
  tick.stop();
  if (!shown || app.preview_page_count < 1) {
    std::fprintf(stderr, "not shown: %s\n", app.preview_canvas->message().toStdString().c_str());
    return 1;
  }
  std::printf("%s: %d pages, shown after %.0f ms; window thread blocked at most %.1f ms\n",
              input.filename().c_str(), app.preview_page_count, until_shown, largest_gap);
  // A stamp on the page shown, to drag (no seam: a seal cannot be cut into
  // 2415 strips, and the preview then draws no stamp layer at all).
  app.seam_enabled_var.set(false);
  app.normal_pages_var.set("all");
  window.settle();

  // A field change: the refresh its timer runs.
  std::vector<double> field;
  for (int i = 0; i < runs; ++i) {
    app.normal_width_var.set(i % 2 == 0 ? "22" : "19");
    if (app.preview_after_id) app.preview_after_id->stop();
    const auto begin = Clock::now();
    app._refresh_preview();
    field.push_back(ms_since(begin));
  }

  // A drag of the form's stamp, dropped: the release and the refresh after it.
  std::vector<double> drop;
  QWidget* viewport = app.preview_canvas->viewport();
  for (int i = 0; i < runs; ++i) {
    const auto items = app.preview_canvas->items_with_tag("stamp_overlay");
    if (items.isEmpty()) {
      std::fprintf(stderr, "no stamp on page %d (of %d): %s | %s\n", app.preview_page_index + 1,
                   app.preview_page_count, app.preview_hint_var.get().c_str(),
                   app.preview_canvas->message().toStdString().c_str());
      return 1;
    }
    const QPointF centre = items.front()->sceneBoundingRect().center();
    const QPointF to = centre + QPointF(i % 2 == 0 ? -30 : 30, i % 2 == 0 ? -20 : 20);
    send_mouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    send_mouse(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    const auto begin = Clock::now();
    send_mouse(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    if (app.preview_after_id) app.preview_after_id->stop();
    app._refresh_preview();
    drop.push_back(ms_since(begin));
  }
  std::printf("refresh after a field change: median %.1f ms; drop and refresh: median %.1f ms (%d runs); "
              "page image %dx%d, %zu overlays\n",
              median(field), median(drop), runs, app.preview_page_photo ? app.preview_page_photo->width() : 0,
              app.preview_page_photo ? app.preview_page_photo->height() : 0, app.preview_overlay_photos.size());
  return 0;
}

int fresh(const fs::path& dir, const fs::path& contract) {
  Window window(dir);
  window.app->image_var.set((dir / "seal.png").string());
  window.app->seam_enabled_var.set(false);
  window.app->_load_input_file(contract);
  window.settle();
  std::printf("%.0f\n", resident_mb());
  return 0;
}

int memory(const fs::path& dir, const fs::path& manual, const fs::path& contract, int jobs) {
  const orvane::bench::ProcessResult child = orvane::bench::run_measured(
      {orvane::bench::self_path(), "memory-fresh", contract.string(), dir.string()}, false);
  (void)child;

  Window window(dir);
  StampApp& app = *window.app;
  app.image_var.set((dir / "seal.png").string());
  // Complete stamps only, not flattened: a seal cannot be cut into 2415
  // seam strips, and flattening the manual would take the bench's time.
  app.seam_enabled_var.set(false);
  app.flatten_var.set(false);
  std::printf("empty window: %.0f MB\n", resident_mb());
  app._load_input_file(manual);
  window.settle();
  app.normal_pages_var.set("all");
  std::printf("manual shown (%d pages): %.0f MB\n", app.preview_page_count, resident_mb());
  if (!window.run_job(dir / "manual-stamped.pdf")) {
    std::fprintf(stderr, "job failed: %s\n", window.dialogs->last.c_str());
    return 1;
  }
  std::printf("manual stamped: %.0f MB\n", resident_mb());
  app._load_input_file(contract);
  window.settle();
  std::printf("contract shown after the manual: %.0f MB\n", resident_mb());
  for (int i = 1; i <= jobs; ++i) {
    if (!window.run_job(dir / "contract-stamped.pdf")) {
      std::fprintf(stderr, "job failed: %s\n", window.dialogs->last.c_str());
      return 1;
    }
    std::printf("after contract job %d: %.0f MB\n", i, resident_mb());
  }
  // What the C allocator itself holds, against what the process holds.
  const struct mallinfo2 info = mallinfo2();
  std::printf("C allocator: %.0f MB in use, %.0f MB free in its arenas, %.0f MB mapped\n",
              double(info.uordblks) / 1048576.0, double(info.fordblks) / 1048576.0,
              double(info.hblkhd) / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  char name[] = "window_bench";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);
  const std::string mode = argc > 1 ? argv[1] : "";

  if (mode == "memory-fresh" && argc == 4) {
    std::printf("fresh window with the contract: ");
    return fresh(argv[3], argv[2]);
  }
  t::TempDir dir;
  t::write_rgba_png(dir / "seal.png", t::seal_image(600, 600));
  if (mode == "load" && argc >= 3) return load(dir.path(), argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 20);
  if (mode == "photo") {
    // Smooth colour waves with fine noise, as a camera's picture compresses.
    pdf_stamp::RgbaImage photo{4000, 3000, std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 4)};
    unsigned noise = 12345;
    for (int y = 0; y < photo.height; ++y)
      for (int x = 0; x < photo.width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        std::uint8_t* p = &photo.pixels[(static_cast<std::size_t>(y) * photo.width + x) * 4];
        p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 37.0) + (noise >> 28));
        p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y / 53.0) + ((noise >> 20) & 15));
        p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
        p[3] = 255;
      }
    t::write_jpeg(dir / "photo.jpg", photo, 90);
    return load(dir.path(), dir / "photo.jpg", argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
  }
  if (mode == "memory" && argc >= 4)
    return memory(dir.path(), argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 10);
  std::fprintf(stderr,
               "usage: window_bench load FILE [runs]\n"
               "       window_bench photo [runs]\n"
               "       window_bench memory MANUAL CONTRACT [jobs]\n");
  return 2;
}
