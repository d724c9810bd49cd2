#include "pdf_stamp/gui/start.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStyleFactory>

#include "pdf_stamp/gui/stamp_app.h"

namespace pdf_stamp::gui {

namespace {

// Families tried, in this order, where "Microsoft YaHei UI" is missing.
const QStringList CJK_FALLBACKS = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                   "WenQuanYi Zen Hei", "Droid Sans Fallback", "Microsoft YaHei"};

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

  QMainWindow root;
  root.setAcceptDrops(true);
  auto* app = new StampApp(&root);
  root.setCentralWidget(app);
  root.show();
  return QApplication::exec();
}

}  // namespace pdf_stamp::gui
