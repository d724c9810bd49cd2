// Screenshots of the states a first-time user meets, for a visual check under
// an X server with a window manager (e.g. xvfb-run with openbox): the seal and
// signer pictures, a dragged stamp's "自定义位置", a field in error, the
// fine-tuning and list windows beside the main window, the library managers
// with their pictures, the success box.
// The whole screen is grabbed, so that the windows' places show.
//
//   ux_shots <input.pdf> <seal.png> <signature.png> <out-folder>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"

namespace fs = std::filesystem;
using pdf_stamp::gui::StampApp;

namespace {

void wait_ms(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void grab(const fs::path& file) {
  wait_ms(300);
  QScreen* screen = QGuiApplication::primaryScreen();
  screen->grabWindow(0).save(QString::fromStdString(file.string()));
  std::printf("%s\n", file.c_str());
}

void settle(StampApp& app) {
  QElapsedTimer timer;
  timer.start();
  while ((app.preview_after_id || app.preview_busy() || timer.elapsed() < 400) && timer.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Grabs the screen while a modal box is up, then closes the box.
void grab_modal(const fs::path& file) {
  QTimer::singleShot(700, [file] {
    grab(file);
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ux_shots <input.pdf> <seal.png> <signature.png> <out-folder>\n");
    return 2;
  }
  const fs::path scratch = fs::temp_directory_path() / "orvane-ux-shots";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  setenv("LOCALAPPDATA", scratch.c_str(), 1);
  QApplication application(argc, argv);
  const fs::path input = fs::absolute(argv[1]);
  const fs::path seal = fs::absolute(argv[2]);
  const fs::path signature = fs::absolute(argv[3]);
  const fs::path out = argv[4];
  fs::create_directories(out);
  // A library as a user would have it: one company with both kinds, one
  // with a 公章 only, and a signer.
  pdf_stamp::StampLibrary().import_stamp("华东建设有限公司", "合同章", seal);
  pdf_stamp::StampLibrary().import_stamp("华东建设有限公司", "公章", seal);
  pdf_stamp::StampLibrary().import_stamp("北方贸易公司", "公章", seal);
  pdf_stamp::SignatureLibrary().import_signature("张三", signature);

  QMainWindow root;
  auto* app = new StampApp(&root);
  root.setCentralWidget(app);
  root.show();
  app->_load_input_file(input);
  settle(*app);
  grab(out / "01-start-seal-and-signer-pictures.png");

  // A company without the chosen kind.
  app->company_var.set("北方贸易公司");
  app->_library_selection_changed(true);
  app->_load_input_file(input);
  settle(*app);
  grab(out / "02-missing-kind-stays-in-status.png");
  app->company_var.set("华东建设有限公司");
  app->_library_selection_changed(true);
  settle(*app);

  // A dragged stamp and seam strip.
  app->normal_pages_var.set("all");
  settle(*app);
  const auto items = app->preview_canvas->items_with_tag("stamp_overlay");
  if (!items.isEmpty()) {
    const QPointF from = items.front()->sceneBoundingRect().center();
    app->_start_drag(from);
    app->_drag_overlay(from + QPointF(-150, -200));
    app->_finish_drag(from + QPointF(-150, -200));
    settle(*app);
  }
  const auto seam = app->preview_canvas->items_with_tag("seam_overlay");
  if (!seam.isEmpty()) {
    const QPointF from = seam.front()->sceneBoundingRect().center();
    app->_start_drag(from);
    app->_drag_overlay(from + QPointF(0, -150));
    app->_finish_drag(from + QPointF(0, -150));
    settle(*app);
  }
  grab(out / "03-dragged-stamp-custom-position.png");

  // A field in error.
  app->opacity_var.set("8五");
  settle(*app);
  grab(out / "04-field-in-error.png");
  app->opacity_var.set("100");
  settle(*app);

  // The fine-tuning window, then the list window.
  app->findChild<QPushButton*>("position_button")->click();
  settle(*app);
  grab(out / "05-fine-tuning-beside.png");
  app->position_adjustment_window->close();
  app->findChild<QPushButton*>("normal_list_button")->click();
  settle(*app);
  grab(out / "06-list-beside.png");
  app->normal_placement_window->close();
  wait_ms(200);

  // The library managers, with a picture on every row.
  app->findChild<QPushButton*>("manage_stamps_button")->click();
  wait_ms(800);
  grab(out / "08-company-manager-pictures.png");
  app->company_manager_window->close();
  app->findChild<QPushButton*>("manage_signatures_button")->click();
  wait_ms(800);
  grab(out / "09-signer-manager-pictures.png");
  app->signature_manager_window->close();
  wait_ms(200);

  // The success box.
  grab_modal(out / "07-success-box.png");
  app->_finish_success(3, input.parent_path() / "contract-stamped.pdf");
  return 0;
}
