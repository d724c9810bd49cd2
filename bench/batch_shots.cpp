// Screenshots of the window's text anchors and its batch of dropped files,
// for a visual check under an X server with a window manager: the list window
// with an anchored row beside the preview showing the found spot, the preview
// alone, and the batch window's results. The screen is grabbed from outside
// (xwd): at each state the program prints "READY <name>" and waits until the
// file <out>/<name>.done exists.
//
//   batch_shots <out-folder>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pdf_stamp/window_model/anchored_entries.h"
#include "pdf_stamp/gui/batch_results_dialog.h"
#include "pdf_stamp/window_model/batch_run.h"
#include "pdf_stamp/gui/placement_list_dialog.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using pdf_stamp::gui::StampApp;

namespace {

// Answers yes and launches nothing; every other box is shown for real.
class AgreeingDialogs : public pdf_stamp::gui::QtDialogs {
 public:
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  bool open_with_desktop(const fs::path& target) override {
    std::printf("would open %s\n", target.c_str());
    return true;
  }
};

void wait_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void settle(StampApp& app) {
  QElapsedTimer timer;
  timer.start();
  wait_until([&] { return !app.preview_after_id && !app.preview_busy() && timer.elapsed() > 600; }, 120000);
}

void shot(const fs::path& out, const std::string& name) {
  wait_until([] { return false; }, 500);
  std::printf("READY %s\n", name.c_str());
  std::fflush(stdout);
  const fs::path done = out / (name + ".done");
  wait_until([&] { return fs::exists(done); }, 60000);
}

fs::path contract(const fs::path& path, int signing_page) {
  ot::PdfSpec spec = ot::text_document(3);
  spec.pages[std::size_t(signing_page)].content += ot::text_line(330, 180, 11, "Party B (Seal):");
  ot::write_pdf(spec, path);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: batch_shots <out-folder>\n");
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  fs::create_directories(out);
  const fs::path scratch = fs::temp_directory_path() / "orvane-batch-shots";
  fs::remove_all(scratch);
  fs::create_directories(scratch / "合同");
  setenv("LOCALAPPDATA", (scratch / "appdata").c_str(), 1);
  QApplication application(argc, argv);

  ot::write_rgba_png(scratch / "seal.png", ot::seal_image(400, 400));
  ot::write_rgba_png(scratch / "sign.png", ot::seal_image(240, 100));
  pdf_stamp::StampLibrary().import_stamp("华东建设有限公司", "合同章", scratch / "seal.png");
  pdf_stamp::SignatureLibrary().import_signature("张三", scratch / "sign.png");
  const fs::path first = contract(scratch / "合同" / "1-采购合同.pdf", 1);
  contract(scratch / "合同" / "2-服务合同.pdf", 2);
  std::ofstream(scratch / "合同" / "3-损坏的合同.pdf") << "%PDF-1.7\nno PDF at all\n";

  QMainWindow root;
  auto* app = new StampApp(&root, std::make_shared<AgreeingDialogs>());
  root.setCentralWidget(app);
  root.show();
  app->company_var.set("华东建设有限公司");
  app->stamp_type_var.set("合同章");
  app->_library_selection_changed(true);
  app->_load_input_file(first);
  settle(*app);

  pdf_stamp::gui::AnchorFields anchor;
  anchor.text = "Party B (Seal):";
  anchor.occurrence = "最后一处";
  anchor.offset_x_mm = "20";
  app->_add_anchored_entry(anchor);
  app->_go_to_preview_page(1);
  settle(*app);
  app->_open_normal_placements_dialog();
  settle(*app);
  shot(out, "list-with-anchored-row");

  if (app->normal_placement_window) app->normal_placement_window->close();
  settle(*app);
  shot(out, "preview-found-spot");

  app->_offer_batch({scratch / "合同"});
  wait_until([&] { return !app->processing; }, 300000);
  settle(*app);
  if (app->batch_window) {
    app->batch_window->raise();
    app->batch_window->activateWindow();
    app->batch_window->update();
  }
  wait_until([] { return false; }, 1500);
  shot(out, "batch-results");
  return 0;
}
