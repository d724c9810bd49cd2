#pragma once
// The real main window on the offscreen platform, with LOCALAPPDATA and the
// temporary folder pointed at a fresh directory and every dialog answered by
// a script.

#include <gtest/gtest.h>

#include <QtWidgets/QMainWindow>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/gui/dialogs.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "support/temp_dir.h"

namespace orvane::gui_testing {

struct ShownDialog {
  std::string kind;  // "information", "warning", "error", "question", "open", "save"
  std::string title;
  std::string text;  // message, or the filters of a file dialog
};

class ScriptedDialogs : public pdf_stamp::gui::Dialogs {
 public:
  void information(QWidget*, const QString& title, const QString& text) override;
  void warning(QWidget*, const QString& title, const QString& text) override;
  void error(QWidget*, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override;
  // Recorded as an "information" box whose text lists the choices after it.
  std::optional<int> inform_with_choices(QWidget*, const QString& title, const QString& text,
                                         const QStringList& choices) override;
  bool open_with_desktop(const std::filesystem::path& target) override;
  std::optional<std::filesystem::path> open_file(QWidget*, const QString& title,
                                                 const std::vector<pdf_stamp::gui::FileFilter>& filters,
                                                 const std::optional<std::filesystem::path>&) override;
  std::optional<std::filesystem::path> save_file(QWidget*, const QString& title,
                                                 const std::vector<pdf_stamp::gui::FileFilter>& filters,
                                                 const QString&,
                                                 const std::optional<std::filesystem::path>& start) override;

  // Records the offer ("cleanup", its title, the picture's path) and answers
  // with the next of `cleanup_answers`; none left: the proposal, unchanged.
  std::optional<pdf_stamp::SealCleanup> choose_cleanup(QWidget*, const std::filesystem::path& image,
                                                       const pdf_stamp::SealCleanup& proposed) override;

  // Records the question ("secret", its title and text) and answers with
  // the next of `secret_answers`; none left: cancel.
  std::optional<std::string> ask_secret(QWidget*, const QString& title, const QString& text) override;

  std::vector<ShownDialog> shown;
  std::deque<std::optional<std::string>> secret_answers;
  std::deque<std::optional<pdf_stamp::SealCleanup>> cleanup_answers;  // nullopt: cancel
  std::deque<std::optional<std::filesystem::path>> file_answers;  // empty: cancel
  std::deque<bool> yes_no_answers;                                // empty: no
  std::optional<std::filesystem::path> last_save_start;
  std::optional<std::filesystem::path> last_open_start;
  std::deque<std::optional<int>> choice_answers;  // empty: closed
  std::vector<QStringList> choices_offered;
  std::vector<std::filesystem::path> opened_with_desktop;  // nothing is launched
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the window (again); the earlier one is closed and destroyed first.
  pdf_stamp::gui::StampApp& open_window();
  void close_window();

  std::filesystem::path app_data() const { return base_.path() / "appdata" / "Orvane"; }
  std::filesystem::path temp() const { return base_.path() / "tmp"; }
  std::filesystem::path work() const { return base_.path() / "work"; }

  template <typename T>
  T* find(const char* name) const {
    T* widget = app_->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Waits until the pending preview refresh has run, with the background
  // steps it started.
  void wait_for_refresh();

  // Loads a text PDF of `pages` pages made in work() and waits for its preview.
  void load_document(int pages, const char* name = "doc.pdf");
  // Adds a signature of `signer` with `image` on page `page_index` through
  // "本页签字"; it becomes the selected overlay.
  void add_signature_on_page(const std::string& signer, const std::filesystem::path& image,
                             int page_index);
  // Applies the three fine-tuning percentages (Y from the top) the way the
  // fine-tuning window does: complete stamp, selected list entry, seam.
  void set_positions(double x_percent, double y_percent, double seam_y_percent);
  // How many preview refreshes `action` asks for. Every request starts a new
  // "preview_timer" and lets go of the pending one, which stays a child of
  // the window until the event loop deletes it.
  int preview_requests(const std::function<void()>& action);

  testing::TempDir base_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<QMainWindow> root_;
  pdf_stamp::gui::StampApp* app_ = nullptr;

 private:
  std::optional<std::string> old_local_app_data_;
  std::optional<std::string> old_tmpdir_;
};

std::string utf8(const QString& text);

}  // namespace orvane::gui_testing
