#include "pdf_stamp/gui/start.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStyleFactory>

#include <csignal>

#include "pdf_stamp/gui/stamp_app.h"

namespace pdf_stamp::gui {

namespace {

// Families tried, in this order, where "Microsoft YaHei UI" is missing.
const QStringList CJK_FALLBACKS = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                   "WenQuanYi Zen Hei", "Droid Sans Fallback", "Microsoft YaHei"};

// A termination request (Ctrl+C, SIGTERM) ends the event loop instead of the
// process, so the window is destroyed normally and its preview folder goes.
volatile std::sig_atomic_t termination_requested = 0;

extern "C" void request_termination(int) { termination_requested = 1; }

void install_font_fallback() {
  QFont::insertSubstitutions("Microsoft YaHei UI", CJK_FALLBACKS);
}

}  // namespace

QString icon_path() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("assets/orvane-logo.png");
}

int main(int& argc, char** argv) {
  QApplication application(argc, argv);
  install_font_fallback();
#ifdef _WIN32
  if (QStyle* style = QStyleFactory::create("windowsvista")) QApplication::setStyle(style);
#endif
  const QPixmap icon(icon_path());
  if (!icon.isNull()) QApplication::setWindowIcon(QIcon(icon));

  std::signal(SIGINT, request_termination);
  std::signal(SIGTERM, request_termination);
  QTimer termination_check;
  QObject::connect(&termination_check, &QTimer::timeout, [] {
    if (termination_requested != 0) QCoreApplication::quit();
  });
  termination_check.start(200);

  QMainWindow root;
  root.setAcceptDrops(true);
  auto* app = new StampApp(&root);
  root.setCentralWidget(app);
  root.show();
  return QApplication::exec();
}

}  // namespace pdf_stamp::gui
