#pragma once
// The "关于" box and the menu that opens it.

class QMainWindow;
class QMessageBox;
class QString;
class QWidget;

namespace pdf_stamp::gui {

// The box's rich text: program_title(), then a table of the shipped
// libraries with their versions and licences.
QString about_text();

// Adds the menu "帮助" with the action "关于" (object name "about_action")
// to the window's menu bar; the action opens show_about_box on the window.
void install_about_menu(QMainWindow& window);

// Opens the box titled "关于" (object name "about_box") modal to `parent`
// without blocking, and returns it; it deletes itself when closed. Its
// "关于 Qt" button shows Qt's own box.
QMessageBox* show_about_box(QWidget* parent);

}  // namespace pdf_stamp::gui
