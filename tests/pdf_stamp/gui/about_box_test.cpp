// The "关于" box opened from the window's menu, on the offscreen platform.

// libvips (through GLib) before Qt, whose "signals" keyword GLib uses as a name.
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "pdf_stamp/gui/about.h"
#include "pdf_stamp/gui/about_box.h"

namespace {

using pdf_stamp::gui::ShippedLibrary;

// The box names the program with its version, and lists every shipped
// library with its licence, reached through the menu as a user would.
TEST(AboutBox, OpensFromTheHelpMenuWithVersionAndLicences) {
  QMainWindow window;
  pdf_stamp::gui::install_about_menu(window);
  window.show();

  const QList<QAction*> menus = window.menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus.front()->text(), "帮助");
  auto* about = window.findChild<QAction*>("about_action");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "关于");
  ASSERT_TRUE(menus.front()->menu()->actions().contains(about));

  about->trigger();
  QPointer<QMessageBox> box = window.findChild<QMessageBox*>("about_box");
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->windowTitle(), "关于");
  const QString text = box->text();
  EXPECT_TRUE(text.contains("Orvane·PDF 本地盖章助手 " ORVANE_PROJECT_VERSION)) << text.toStdString();
  const std::vector<ShippedLibrary> libraries = pdf_stamp::gui::shipped_libraries();
  for (const ShippedLibrary& library : libraries) {
    SCOPED_TRACE(library.name);
    const QString row = "<tr><td>" + QString::fromStdString(library.name) + "</td><td>" +
                        QString::fromStdString(library.version).toHtmlEscaped() + "</td><td>" +
                        QString::fromStdString(library.licence) + "</td></tr>";
    EXPECT_TRUE(text.contains(row)) << text.toStdString();
  }

  // "关于 Qt" leaves the box open; OK closes it, and it deletes itself.
  auto* about_qt = box->findChild<QPushButton*>("about_qt_button");
  ASSERT_NE(about_qt, nullptr);
  QTimer::singleShot(0, [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* qt_box = qobject_cast<QMessageBox*>(top); qt_box && qt_box->objectName() != "about_box")
        qt_box->close();
  });
  about_qt->click();
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(box->isVisible());
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
}

// Every library the program ships is listed once with a licence, and the
// versions of the libraries that can say so are the ones actually loaded.
TEST(AboutBox, ListsTheLoadedLibraryVersions) {
  const std::vector<ShippedLibrary> libraries = pdf_stamp::gui::shipped_libraries();
  std::vector<std::string> names;
  for (const ShippedLibrary& library : libraries) {
    names.push_back(library.name);
    EXPECT_FALSE(library.version.empty()) << library.name;
    EXPECT_FALSE(library.licence.empty()) << library.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Qt", "PDFium", "qpdf", "libvips", "OpenSSL", "nlohmann-json"}));
  EXPECT_EQ(libraries[0].version, qVersion());
  EXPECT_EQ(libraries[3].version, vips_version_string());

  const std::string report = pdf_stamp::gui::version_report();
  EXPECT_TRUE(report.starts_with("Orvane·PDF 本地盖章助手 " ORVANE_PROJECT_VERSION "\n")) << report;
  EXPECT_NE(report.find("  libvips " + std::string(vips_version_string()) + "（许可证：LGPL-2.1-or-later）\n"),
            std::string::npos)
      << report;
}

}  // namespace
