#include "pdf_stamp/gui/start.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStyleFactory>

#include <csignal>
#include <cstdio>
#include <exception>
#include <system_error>

#include "pdf_stamp/common/temp_leftovers.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/gui/about_box.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/jobs/batch_documents.h"
#include "pdf_stamp/stores/position_settings.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace {

// Families tried, in this order, where "Microsoft YaHei UI" is missing.
const QStringList CJK_FALLBACKS = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                   "WenQuanYi Zen Hei", "Droid Sans Fallback", "Microsoft YaHei"};

// A termination request (Ctrl+C, SIGTERM) ends the event loop instead of the
// process, so the window is destroyed normally and its preview folder goes.
// While a job runs the loop ends only after the job, so its output is put in
// place whole; a second request cancels the job, which removes what it had
// written, and then ends; a third ends the process at once.
volatile std::sig_atomic_t termination_requested = 0;

extern "C" void request_termination(int signal_number) {
  if (termination_requested >= 2) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  termination_requested = termination_requested + 1;
}

void install_font_fallback() {
  QFont::insertSubstitutions("Microsoft YaHei UI", CJK_FALLBACKS);
}

// Qt's own texts (message box buttons, file dialogs) in Chinese like the rest
// of the window, whatever the system's language. Without the translation
// file they stay English.
void install_chinese_qt_texts(QTranslator& translator) {
  const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QDir(QCoreApplication::applicationDirPath()).filePath("translations")};
  for (const QString& folder : folders) {
    if (translator.load("qtbase_zh_CN", folder)) {
      QCoreApplication::installTranslator(&translator);
      return;
    }
  }
}

}  // namespace

QString icon_path() {
  const QDir program(QCoreApplication::applicationDirPath());
  const QString beside = program.filePath("assets/orvane-logo.png");
  if (QFileInfo::exists(beside)) return beside;
  // Installed on Linux: the program in bin/, its data in share/orvane/.
  const QString installed = QDir::cleanPath(program.filePath("../share/orvane/assets/orvane-logo.png"));
  return QFileInfo::exists(installed) ? installed : beside;
}

int main(int& argc, char** argv) {
  QApplication application(argc, argv);
  install_font_fallback();
  QTranslator qt_texts;
  install_chinese_qt_texts(qt_texts);
#ifdef _WIN32
  if (QStyle* style = QStyleFactory::create("windowsvista")) QApplication::setStyle(style);
#endif
  const QPixmap icon(icon_path());
  if (!icon.isNull()) QApplication::setWindowIcon(QIcon(icon));

  QMainWindow root;
  root.setAcceptDrops(true);
  StampApp* app = nullptr;
  try {
    ensure_vips_started();
    // What a killed window or batch left: its folders in the temporary
    // folder, its hidden temporary files in the last output folder.
    remove_leftover_temp_folders({"orvane-preview-", jobs::JOB_TEMP_FOLDER_PREFIX, jobs::BATCH_TEMP_FOLDER_PREFIX});
    try {
      if (const auto folder = PositionSettingsStore().load_last_output_directory()) remove_leftover_temp_files(*folder);
    } catch (const std::exception&) {
      // An unreadable settings file is the window's to tell, once it is up.
    }
    app = new StampApp(&root);
  } catch (const std::exception& error) {
    // Started from a desktop launcher, standard error reaches nobody.
    QMessageBox::critical(nullptr, "无法启动", QString::fromUtf8(error.what()));
    return 1;
  }
  root.setCentralWidget(app);
  install_about_menu(root);
  root.show();

  std::signal(SIGINT, request_termination);
  std::signal(SIGTERM, request_termination);
  QTimer termination_check;
  bool waiting_announced = false;
  bool cancel_announced = false;
  QObject::connect(&termination_check, &QTimer::timeout, [app, &waiting_announced, &cancel_announced] {
    if (termination_requested == 0) return;
    if (app->processing) {
      if (termination_requested >= 2) {
        if (!cancel_announced) {
          std::fputs("正在取消生成，清理后退出；再按一次 Ctrl+C 立即结束。\n", stderr);
          app->_cancel_job_and_close();
        }
        cancel_announced = true;
        return;
      }
      if (!waiting_announced)
        std::fputs("盖章 PDF 正在生成，完成后退出；再按一次 Ctrl+C 取消生成并退出。\n", stderr);
      waiting_announced = true;
      return;
    }
    QCoreApplication::quit();
  });
  termination_check.start(200);

  if (const auto input = command_line_input(argc, argv)) {
    // Loaded once the window is up, exactly like a file dropped on it.
    QTimer::singleShot(0, app, [app, path = *input] { app->_drop_input_file({path}); });
  }
  return QApplication::exec();
}

std::optional<std::filesystem::path> command_line_input(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr || argv[1][0] == '\0') return std::nullopt;
  std::error_code error;
  const std::filesystem::path given = store_files::path_from_utf8(argv[1]);
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  return error ? given : absolute;
}

}  // namespace pdf_stamp::gui
