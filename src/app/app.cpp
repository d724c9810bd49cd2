/*
 * Dispatches the command line: a fixed smoke test, the batch and single-document stamp commands
 * (POSIX builds only), signature verification, version and usage output, and otherwise the main
 * window. The branches are tried in that order, on argv[1] and the argument count. Any exception
 * from any branch is printed to standard error and becomes exit status 1.
 */
#include "app/app.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_command.h"
#include "app/smoke_test.h"
#include "app/verify_command.h"
#include "pdf_stamp/gui/about.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/gui/start.h"
#include "pdf_stamp/stores/store_files.h"

namespace orvane::app {

namespace {

constexpr std::string_view SMOKE_TEST_SWITCH = "--smoke-test";
constexpr std::string_view VERSION_SWITCH = "--version";
constexpr std::string_view HELP_SWITCH = "--help";

constexpr char USAGE[] =
    "用法：\n"
    "  orvane [文档]                        打开窗口；给出的文档如同拖入预览区\n"
    "  orvane --smoke-test 输入 印章 输出    不开窗口完成一次固定的盖章任务，检查安装是否可用\n"
    "  orvane stamp --job 方案.json 输入…     按盖章方案批量盖章（详见 orvane stamp --help）\n"
    "  orvane verify PDF…                   列出 PDF 中的数字签名及其是否有效\n"
    "  orvane --version                     显示版本，以及随附开源库的版本和许可证\n"
    "  orvane --help                        显示本说明\n";

void print_error(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
}

}  // namespace

// argc is passed on by reference to the window's own main.
int start_window(int& argc, char** argv) { return pdf_stamp::gui::main(argc, argv); }

int run(int argc, char** argv) {
  try {
    // Five arguments: program name, switch, then the input, seal and output paths.
    if (argc == 5 && argv[1] == SMOKE_TEST_SWITCH) {
      using pdf_stamp::store_files::path_from_utf8;
      // libvips is started before the smoke test uses it.
      pdf_stamp::ensure_vips_started();
      run_smoke_test(path_from_utf8(argv[2]), path_from_utf8(argv[3]), path_from_utf8(argv[4]));
      return 0;
    }
#ifndef _WIN32
    if (argc >= 2 && (argv[1] == BATCH_COMMAND || argv[1] == STAMP_ONE_COMMAND)) {
      // Everything after the command name; argv[0] goes to the batch separately, as the fallback
      // path of the program it starts again for each document.
      const std::vector<std::string> arguments(argv + 2, argv + argc);
      if (argv[1] == STAMP_ONE_COMMAND) return run_stamp_one(arguments);
      return run_batch_command(arguments, pdf_stamp::store_files::path_from_utf8(argv[0]));
    }
#endif
    if (argc >= 2 && std::string_view(argv[1]) == VERIFY_COMMAND)
      return run_verify_command(std::vector<std::string>(argv + 2, argv + argc));
    // --version and --help count only when alone; with anything after them the command line goes
    // to the window.
    if (argc == 2 && argv[1] == VERSION_SWITCH) {
      std::fputs(pdf_stamp::gui::version_report().c_str(), stdout);
      return 0;
    }
    if (argc == 2 && argv[1] == HELP_SWITCH) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    return start_window(argc, argv);
  } catch (const std::exception& error) {
    print_error(error.what());
    return 1;
  } catch (...) {
    print_error("处理失败：未知错误。");
    return 1;
  }
}

}  // namespace orvane::app
