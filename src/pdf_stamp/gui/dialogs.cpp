/*
 * Implements the window's dialogs with real Qt message boxes and file dialogs. Paths travel as
 * URLs both ways: file_url turns a start folder into one, and chosen_path turns the chosen URL
 * back into a filesystem path. warning remembers its box, so dismiss_warning can close it from
 * event handlers while its own event loop still runs.
 */
#include "pdf_stamp/gui/dialogs.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

#include "pdf_stamp/window_model/native_paths.h"
#include "pdf_stamp/gui/layers.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;

namespace {

// Chosen files come back as URLs: a desktop's own file dialog hands over a
// name's bytes in them even where they are not UTF-8, which a QString path
// would lose.
std::optional<fs::path> chosen_path(const QUrl& chosen) {
  // An empty URL is what the file dialogs give back on cancel, so it becomes nullopt.
  if (chosen.isEmpty()) return std::nullopt;
  return local_file(chosen);
}

}  // namespace

QString file_dialog_filter(const std::vector<FileFilter>& filters) {
  QStringList lines;
  // For example, {PDF 文件, *.pdf} and {图片, *.png *.jpg} give "PDF 文件 (*.pdf);;图片 (*.png *.jpg)".
  for (const FileFilter& filter : filters) lines << filter.name + " (" + filter.patterns + ")";
  return lines.join(";;");
}

void QtDialogs::information(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::information(owner, title, text);
}

void QtDialogs::warning(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
  // open_warning_ is a QPointer, so after exec returns and the stack box is destroyed it reads
  // null, and dismiss_warning then does nothing.
  open_warning_ = &box;
  box.exec();
}

void QtDialogs::dismiss_warning() {
  // done() ends the nested exec loop in warning, which then returns as though Ok had been pressed.
  if (open_warning_) open_warning_->done(QMessageBox::Ok);
}

void QtDialogs::error(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::critical(owner, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
  return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

bool QtDialogs::ask_yes_no_default_no(QWidget* owner, const QString& title, const QString& text) {
  return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<int> QtDialogs::inform_with_choices(QWidget* owner, const QString& title, const QString& text,
                                                 const QStringList& choices) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, owner);
  std::vector<QAbstractButton*> buttons;
  // The buttons are kept in the order of `choices` so the clicked one maps back to its index.
  for (const QString& choice : choices) buttons.push_back(box.addButton(choice, QMessageBox::ActionRole));
  QPushButton* close = box.addButton("关闭", QMessageBox::RejectRole);
  // 关闭 is both the default and the escape button, so Enter or Esc returns nullopt instead of a
  // choice.
  box.setDefaultButton(close);
  box.setEscapeButton(close);
  box.exec();
  for (std::size_t index = 0; index < buttons.size(); ++index)
    if (box.clickedButton() == buttons[index]) return static_cast<int>(index);
  return std::nullopt;
}

bool QtDialogs::open_with_desktop(const fs::path& target) {
  // Returns what openUrl reports: false when the desktop could not open the URL.
  return QDesktopServices::openUrl(file_url(target));
}

std::optional<fs::path> QtDialogs::open_file(QWidget* owner, const QString& title,
                                             const std::vector<FileFilter>& filters,
                                             const std::optional<fs::path>& start_folder) {
  return chosen_path(QFileDialog::getOpenFileUrl(owner, title, start_folder ? file_url(*start_folder) : QUrl(),
                                                 file_dialog_filter(filters)));
}

std::optional<fs::path> QtDialogs::save_file(QWidget* owner, const QString& title,
                                             const std::vector<FileFilter>& filters,
                                             const QString& default_suffix,
                                             const std::optional<fs::path>& start_folder) {
  // A start that names no folder proposes its name in its own folder.
  std::error_code error;
  // A start path that is a file or does not exist counts as a proposed name, and an error from
  // is_directory counts as "not a folder". For example, /docs/out.pdf opens /docs with out.pdf
  // filled in.
  const bool proposes_name = start_folder && !start_folder->empty() && !fs::is_directory(*start_folder, error);
  const std::optional<fs::path> folder =
      proposes_name ? std::optional<fs::path>(start_folder->parent_path()) : start_folder;
  QFileDialog dialog(owner, title, QString(), file_dialog_filter(filters));
  if (folder) dialog.setDirectoryUrl(file_url(*folder));
  if (proposes_name) dialog.selectFile(display_path(start_folder->filename()));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QString suffix = default_suffix;
  // The dialog takes the suffix without its dot, so ".pdf" becomes "pdf".
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  // A rejected dialog or an empty selection means cancel; otherwise only the first selected URL is
  // used.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return std::nullopt;
  return chosen_path(dialog.selectedUrls().constFirst());
}

std::optional<std::string> QtDialogs::ask_secret(QWidget* owner, const QString& title, const QString& text) {
  bool accepted = false;
  QString secret = QInputDialog::getText(owner, title, text, QLineEdit::Password, QString(), &accepted);
  if (!accepted) return std::nullopt;
  std::string value = secret.toStdString();
  // Overwrite the dialog's copy before it is freed.
  secret.fill(QChar(u' '));
  return value;
}

}  // namespace pdf_stamp::gui
