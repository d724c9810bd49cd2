#include "pdf_stamp/gui/dialogs.h"

#include <QtCore/QStringList>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

namespace pdf_stamp::gui {

namespace fs = std::filesystem;

namespace {

QString folder_text(const std::optional<fs::path>& folder) {
  return folder ? QString::fromStdU16String(folder->u16string()) : QString();
}

std::optional<fs::path> chosen_path(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  return fs::path(chosen.toStdU16String());
}

}  // namespace

QString file_dialog_filter(const std::vector<FileFilter>& filters) {
  QStringList lines;
  for (const FileFilter& filter : filters) lines << filter.name + " (" + filter.patterns + ")";
  return lines.join(";;");
}

void QtDialogs::information(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::information(owner, title, text);
}

void QtDialogs::warning(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
  open_warning_ = &box;
  box.exec();
}

void QtDialogs::dismiss_warning() {
  if (open_warning_) open_warning_->done(QMessageBox::Ok);
}

void QtDialogs::error(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox::critical(owner, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
  return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<fs::path> QtDialogs::open_file(QWidget* owner, const QString& title,
                                             const std::vector<FileFilter>& filters,
                                             const std::optional<fs::path>& start_folder) {
  return chosen_path(
      QFileDialog::getOpenFileName(owner, title, folder_text(start_folder), file_dialog_filter(filters)));
}

std::optional<fs::path> QtDialogs::save_file(QWidget* owner, const QString& title,
                                             const std::vector<FileFilter>& filters,
                                             const QString& default_suffix,
                                             const std::optional<fs::path>& start_folder) {
  QFileDialog dialog(owner, title, folder_text(start_folder), file_dialog_filter(filters));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QString suffix = default_suffix;
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return chosen_path(dialog.selectedFiles().constFirst());
}

}  // namespace pdf_stamp::gui
