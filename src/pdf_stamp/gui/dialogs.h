#pragma once
// Every message box, question and file dialog of the window goes through this
// interface, so that tests can answer with a script. Titles and texts are the
// window's own; the implementation only shows them.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/common/image_cleanup.h"

class QWidget;

class QMessageBox;

namespace pdf_stamp::gui {

// One named filter of a file dialog, e.g. {"PDF 文件", "*.pdf"}.
struct FileFilter {
  QString name;
  QString patterns;  // blank-separated glob patterns
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Message boxes owned by `owner` (modal to it).
  virtual void information(QWidget* owner, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* owner, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* owner, const QString& title, const QString& text) = 0;
  // A yes/no question; true for yes.
  virtual bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) = 0;
  // The same where yes loses something that cannot be had back: 否 is the
  // default button, so Enter keeps what there is.
  virtual bool ask_yes_no_default_no(QWidget* owner, const QString& title, const QString& text) {
    return ask_yes_no(owner, title, text);
  }
  // An information box with a button for each of `choices` beside its own
  // "关闭"; the index of the choice taken, or nullopt when it was closed.
  virtual std::optional<int> inform_with_choices(QWidget* owner, const QString& title, const QString& text,
                                                 const QStringList& choices) = 0;
  // Opens a file or folder with the desktop's default application; false
  // when the desktop could not.
  virtual bool open_with_desktop(const std::filesystem::path& target) = 0;
  // Takes down a warning that is still on screen (its question has been
  // answered by events, e.g. the job it waited for has ended).
  virtual void dismiss_warning() {}

  // One existing file, or nullopt when the user cancels.
  virtual std::optional<std::filesystem::path> open_file(
      QWidget* owner, const QString& title, const std::vector<FileFilter>& filters,
      const std::optional<std::filesystem::path>& start_folder) = 0;
  // A path to write, or nullopt when the user cancels. `default_suffix`
  // (".pdf") is appended to a name typed without one. `start_folder` may
  // name a file instead: the dialog then opens in its folder and proposes
  // its name.
  virtual std::optional<std::filesystem::path> save_file(
      QWidget* owner, const QString& title, const std::vector<FileFilter>& filters,
      const QString& default_suffix, const std::optional<std::filesystem::path>& start_folder) = 0;

  // A password or PIN typed unseen (echo hidden); nullopt when the user
  // cancels. The text is never kept by the dialog.
  virtual std::optional<std::string> ask_secret(QWidget* owner, const QString& title, const QString& text) = 0;

  // The clean-up of a seal or signature picture: the choices shown with the
  // picture before and after, starting from `proposed`; nullopt when the
  // user cancels. Unless overridden, `proposed` is taken unseen.
  virtual std::optional<SealCleanup> choose_cleanup(QWidget* owner, const std::filesystem::path& image,
                                                    const SealCleanup& proposed) {
    (void)owner;
    (void)image;
    return proposed;
  }
};

// The real boxes and dialogs (QMessageBox, QFileDialog).
class QtDialogs : public Dialogs {
 public:
  void information(QWidget* owner, const QString& title, const QString& text) override;
  void warning(QWidget* owner, const QString& title, const QString& text) override;
  void error(QWidget* owner, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
  bool ask_yes_no_default_no(QWidget* owner, const QString& title, const QString& text) override;
  std::optional<int> inform_with_choices(QWidget* owner, const QString& title, const QString& text,
                                         const QStringList& choices) override;
  bool open_with_desktop(const std::filesystem::path& target) override;
  void dismiss_warning() override;
  std::optional<std::filesystem::path> open_file(
      QWidget* owner, const QString& title, const std::vector<FileFilter>& filters,
      const std::optional<std::filesystem::path>& start_folder) override;
  std::optional<std::filesystem::path> save_file(
      QWidget* owner, const QString& title, const std::vector<FileFilter>& filters,
      const QString& default_suffix,
      const std::optional<std::filesystem::path>& start_folder) override;
  std::optional<SealCleanup> choose_cleanup(QWidget* owner, const std::filesystem::path& image,
                                            const SealCleanup& proposed) override;
  std::optional<std::string> ask_secret(QWidget* owner, const QString& title, const QString& text) override;

 private:
  QPointer<QMessageBox> open_warning_;
};

// "名称 (*.a *.b)" lines joined the way QFileDialog expects.
QString file_dialog_filter(const std::vector<FileFilter>& filters);

}  // namespace pdf_stamp::gui
