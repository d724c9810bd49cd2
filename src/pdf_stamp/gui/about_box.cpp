/*
 * Builds the about box and the menu that opens it. about_text turns program_title and
 * shipped_libraries into an HTML heading and table. show_about_box puts that text in a message box
 * that does not block and deletes itself, and install_about_menu wires a help menu action to it.
 */
#include "pdf_stamp/gui/about_box.h"

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "pdf_stamp/gui/about.h"

namespace pdf_stamp::gui {

QString about_text() {
  QString text = "<h3>" + QString::fromStdString(program_title()).toHtmlEscaped() + "</h3>" +
                 "<p>在本机为 PDF、Word 或图片加盖公司印章、骑缝章和签字，不连接任何服务器。</p>" +
                 "<p>本程序随附以下开源库，各自按其许可证发布：</p><table cellpadding=\"2\">";
  for (const ShippedLibrary& library : shipped_libraries()) {
    // Every field is HTML-escaped because the box renders rich text, so a character such as '<' in
    // a version string shows as text instead of breaking the table.
    text += "<tr><td>" + QString::fromStdString(library.name).toHtmlEscaped() + "</td><td>" +
            QString::fromStdString(library.version).toHtmlEscaped() + "</td><td>" +
            QString::fromStdString(library.licence).toHtmlEscaped() + "</td></tr>";
  }
  return text + "</table>";
}

void install_about_menu(QMainWindow& window) {
  QMenu* help = window.menuBar()->addMenu("帮助");
  QAction* about = help->addAction("关于");
  about->setObjectName("about_action");
  // The lambda holds the window by reference; using the window as the connection's context ends
  // the connection when the window is destroyed.
  QObject::connect(about, &QAction::triggered, &window, [&window] { show_about_box(&window); });
}

QMessageBox* show_about_box(QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setObjectName("about_box");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle("关于");
  box->setTextFormat(Qt::RichText);
  box->setText(about_text());
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) box->setIconPixmap(icon.pixmap(64, 64));
  QPushButton* about_qt = box->addButton("关于 Qt", QMessageBox::HelpRole);
  about_qt->setObjectName("about_qt_button");
  // Keep the box open while Qt's own box shows.
  about_qt->disconnect();
  // Parenting Qt's box to this one keeps it above and modal to the about box.
  QObject::connect(about_qt, &QPushButton::clicked, box, [box] { QMessageBox::aboutQt(box, "关于 Qt"); });
  box->addButton(QMessageBox::Ok);
  // open() shows the box window-modal and returns at once, which is why the box lives on the heap
  // and deletes itself on close.
  box->open();
  return box;
}

}  // namespace pdf_stamp::gui
