/*
 * Gives the window tests their shared setup: a global gtest environment starts vips and a single
 * QApplication before the first test and destroys it after the last. ScriptedDialogs stands in for
 * every dialog, appending each one to `shown` and answering from the front of a per-kind queue.
 * WindowTest points LOCALAPPDATA and TMPDIR into a fresh temporary directory for each test and
 * restores them afterwards. It also builds the real StampApp inside a QMainWindow, and its helpers
 * drive the window through its own handlers, then poll the event loop until preview work has
 * settled.
 */
#include "gui_test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <cstdlib>

#include "pdf_stamp/common/vips_runtime.h"
#include "support/pdf_builder.h"

namespace orvane::gui_testing {

namespace fs = std::filesystem;

namespace {

// One QApplication for the whole test program.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pdf_stamp::ensure_vips_started();
    // These are static because QApplication keeps references to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  // Runs once after the last test; each fixture's TearDown has already destroyed its window by
  // then.
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};

// The variable exists only so the registration runs during static initialization, before
// RUN_ALL_TESTS starts; gtest owns the environment from then on.
[[maybe_unused]] ::testing::Environment* const ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Returns nullopt for an unset variable and a string for one set to empty, so restore_env can
// remove a variable that was absent instead of leaving it empty.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// Open and save dialogs record their filters as the string file_dialog_filter builds, so tests
// compare the offered filters as plain text.
std::string filters_text(const std::vector<pdf_stamp::gui::FileFilter>& filters) {
  return utf8(pdf_stamp::gui::file_dialog_filter(filters));
}

}  // namespace

std::string utf8(const QString& text) { return text.toStdString(); }

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text) {
  shown.push_back({"information", utf8(title), utf8(text)});
}
void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
  shown.push_back({"warning", utf8(title), utf8(text)});
}
void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
  shown.push_back({"error", utf8(title), utf8(text)});
}
bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
  shown.push_back({"question", utf8(title), utf8(text)});
  if (yes_no_answers.empty()) return false;
  // Answers come from the front of the queue, so they are used in the order they were pushed.
  const bool answer = yes_no_answers.front();
  yes_no_answers.pop_front();
  return answer;
}
std::optional<int> ScriptedDialogs::inform_with_choices(QWidget*, const QString& title, const QString& text,
                                                       const QStringList& choices) {
  shown.push_back({"information", utf8(title), utf8(text)});
  // The choices go into their own list, one entry per call, so choices_offered[i] belongs to the
  // i-th choice box, not to shown[i].
  choices_offered.push_back(choices);
  if (choice_answers.empty()) return std::nullopt;
  const std::optional<int> answer = choice_answers.front();
  choice_answers.pop_front();
  return answer;
}
bool ScriptedDialogs::open_with_desktop(const fs::path& target) {
  opened_with_desktop.push_back(target);
  return true;
}
std::optional<fs::path> ScriptedDialogs::open_file(QWidget*, const QString& title,
                                                   const std::vector<pdf_stamp::gui::FileFilter>& filters,
                                                   const std::optional<fs::path>& start) {
  // open_file and save_file draw from the same file_answers queue, so a test expecting an open
  // followed by a save must push the answers in that order.
  shown.push_back({"open", utf8(title), filters_text(filters)});
  last_open_start = start;
  if (file_answers.empty()) return std::nullopt;
  auto answer = file_answers.front();
  file_answers.pop_front();
  return answer;
}
std::optional<pdf_stamp::SealCleanup> ScriptedDialogs::choose_cleanup(
    QWidget*, const fs::path& image, const pdf_stamp::SealCleanup& proposed) {
  // This call receives no title, so the fixed title is recorded and the picture's path is recorded
  // as the text.
  shown.push_back({"cleanup", "处理图片", image.string()});
  // An empty queue accepts the proposal; a queued nullopt cancels.
  if (cleanup_answers.empty()) return proposed;
  auto answer = cleanup_answers.front();
  cleanup_answers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDialogs::ask_secret(QWidget*, const QString& title, const QString& text) {
  shown.push_back({"secret", utf8(title), utf8(text)});
  if (secret_answers.empty()) return std::nullopt;
  auto answer = secret_answers.front();
  secret_answers.pop_front();
  return answer;
}

std::optional<fs::path> ScriptedDialogs::save_file(QWidget*, const QString& title,
                                                   const std::vector<pdf_stamp::gui::FileFilter>& filters,
                                                   const QString&, const std::optional<fs::path>& start) {
  shown.push_back({"save", utf8(title), filters_text(filters)});
  last_save_start = start;
  if (file_answers.empty()) return std::nullopt;
  auto answer = file_answers.front();
  file_answers.pop_front();
  return answer;
}

void WindowTest::SetUp() {
  // The earlier values are saved before they are overwritten so TearDown can put them back.
  old_local_app_data_ = get_env("LOCALAPPDATA");
  old_tmpdir_ = get_env("TMPDIR");
  fs::create_directories(temp());
  fs::create_directories(work());
  setenv("LOCALAPPDATA", (base_.path() / "appdata").c_str(), 1);
  setenv("TMPDIR", temp().c_str(), 1);
  // A new ScriptedDialogs for each test keeps queued answers and records from carrying over
  // between tests.
  dialogs_ = std::make_shared<ScriptedDialogs>();
}

void WindowTest::TearDown() {
  // The window is destroyed while the variables still point into this test's directory, and only
  // then are they restored.
  close_window();
  restore_env("LOCALAPPDATA", old_local_app_data_);
  restore_env("TMPDIR", old_tmpdir_);
}

pdf_stamp::gui::StampApp& WindowTest::open_window() {
  close_window();
  root_ = std::make_unique<QMainWindow>();
  // setCentralWidget reparents the StampApp under root_, so root_.reset() destroys it; app_ is a
  // non-owning pointer that close_window clears.
  app_ = new pdf_stamp::gui::StampApp(root_.get(), dialogs_);
  root_->setCentralWidget(app_);
  root_->show();
  // EXPECT rather than ASSERT, so the window is still returned when exposure times out.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(root_.get()));
  return *app_;
}

void WindowTest::close_window() {
  // Returns at once when no window is open, so TearDown may call this after a test that never
  // opened a window or already closed it.
  if (!root_) return;
  app_->processing = false;
  root_->close();
  root_.reset();
  app_ = nullptr;
}

void WindowTest::wait_for_refresh() {
  // A refresh may hand work to the preview's worker, whose result refreshes
  // again; a new hint may lay the panel out anew, and the canvas's new size
  // asks for one more refresh. Settled means none of that is pending.
  const auto settled = [this] {
    // Posted layout requests are flushed on every poll, so a resize that asks for another refresh
    // sets its timer before the flags are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return !app_->preview_after_id && !app_->preview_busy();
  };
  // qWaitFor keeps processing events between polls; after 30 seconds without settling, the test
  // fails here.
  ASSERT_TRUE(QTest::qWaitFor(settled, 30000));
}

void WindowTest::load_document(int pages, const char* name) {
  const fs::path path = work() / name;
  testing::write_pdf(testing::text_document(pages), path);
  // Calling the loader directly skips the open dialog, so no file answer has to be queued.
  app_->_load_input_file(path);
  wait_for_refresh();
  ASSERT_EQ(app_->preview_page_count, pages);
}

void WindowTest::add_signature_on_page(const std::string& signer, const fs::path& image, int page_index) {
  const std::size_t before = app_->signature_placements().size();
  app_->preview_page_index = page_index;
  app_->signature_person_var.set(signer);
  app_->signature_var.set(image.string());
  app_->_add_free_signature_current_page();
  // Exactly one new placement is required: with 2 before, anything but 3 fails, and the message
  // gives the page one-based, e.g. index 0 as page 1.
  ASSERT_EQ(app_->signature_placements().size(), before + 1) << "not added on page " << page_index + 1;
}

void WindowTest::set_positions(double x_percent, double y_percent, double seam_y_percent) {
  app_->normal_x_percent_var.set(x_percent);
  app_->normal_y_percent_var.set(y_percent);
  app_->seam_y_percent_var.set(seam_y_percent);
  // All three values are written before a single apply, as one fine-tuning change.
  app_->_apply_position_controls();
}

int WindowTest::preview_requests(const std::function<void()>& action) {
  const auto timers = [this] { return app_->findChildren<QTimer*>("preview_timer").size(); };
  // Timers released before the action are deleted first, so only timers the action creates are
  // counted; if the action asks for two refreshes, 1 pending timer becomes 3 children and the
  // result is 2.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto before = timers();
  action();
  return static_cast<int>(timers() - before);
}

}  // namespace orvane::gui_testing
