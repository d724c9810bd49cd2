// Screenshots of the real window for a visual check: loads a document and a
// seal, shows pages given on the command line and grabs the window from the
// screen (run it under an X server, e.g. xvfb-run) into PNG files. While the
// document is still being converted or opened, the busy state is grabbed too
// (busy.png).
//
//   preview_shots <input.pdf> <seal.png> <out-folder> <page> [<page>...]

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pdf_stamp/gui/stamp_app.h"

namespace fs = std::filesystem;
using pdf_stamp::gui::StampApp;

namespace {

void grab(QMainWindow& root, const fs::path& file) {
  root.repaint();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const QPixmap shot = root.screen()->grabWindow(0, root.x(), root.y(), root.frameGeometry().width(),
                                                 root.frameGeometry().height());
  shot.save(QString::fromStdString(file.string()));
}

void settle(StampApp& app) {
  QElapsedTimer timer;
  timer.start();
  while ((app.preview_after_id || app.preview_busy() || timer.elapsed() < 400) &&
         timer.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: preview_shots <input.pdf> <seal.png> <out-folder> <page>...\n");
    return 2;
  }
  // Settings and libraries of the run stay in a scratch folder.
  const fs::path scratch = fs::temp_directory_path() / "orvane-preview-shots";
  fs::create_directories(scratch);
  setenv("LOCALAPPDATA", scratch.c_str(), 1);
  QApplication application(argc, argv);
  const fs::path input = fs::absolute(argv[1]);
  const fs::path seal = fs::absolute(argv[2]);
  const fs::path out = argv[3];
  fs::create_directories(out);

  QMainWindow root;
  auto* app = new StampApp(&root);
  root.setCentralWidget(app);
  root.show();
  app->_load_input_file(input);
  app->image_var.set(seal.string());
  QElapsedTimer waited;
  waited.start();
  while (!app->preview_busy() && waited.elapsed() < 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (app->preview_busy()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 150);
    grab(root, out / "busy.png");
    std::printf("%s: %s\n", (out / "busy.png").c_str(), app->preview_canvas->message().toStdString().c_str());
  }
  settle(*app);
  for (int i = 4; i < argc; ++i) {
    const int page = std::atoi(argv[i]);
    app->_change_preview_page(page - 1 - app->preview_page_index);
    settle(*app);
    // Repaint now, then read back what the screen shows.
    const fs::path file = out / ("page" + std::to_string(page) + ".png");
    grab(root, file);
    std::printf("%s: page %d of %d, kept %d, %zu overlays, hint: %s\n", file.c_str(),
                app->preview_page_index + 1, app->preview_page_count,
                app->preview_effective_page_count, app->preview_overlay_photos.size(),
                app->preview_hint_var.get().c_str());
  }
  return 0;
}
