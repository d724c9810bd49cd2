#include "app/app.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "app/smoke_test.h"
#include "pdf_stamp/common/vips_runtime.h"

namespace orvane::app {

namespace {

constexpr std::string_view SMOKE_TEST_SWITCH = "--smoke-test";

void print_error(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
}

}  // namespace

int start_window(int, char**) {
  std::fputs(
      "Orvane·PDF 本地盖章助手：窗口尚未提供。\n"
      "用法：orvane --smoke-test 输入文档 印章图片 输出PDF\n"
      "  用固定参数为输入文档盖章（完整章、骑缝章、去除末尾空白页、扁平化、禁止复制），"
      "以检查安装是否可用。\n",
      stderr);
  return 2;
}

int run(int argc, char** argv) {
  try {
    pdf_stamp::ensure_vips_started();
    if (argc == 5 && argv[1] == SMOKE_TEST_SWITCH) {
      run_smoke_test(argv[2], argv[3], argv[4]);
      return 0;
    }
  } catch (const std::exception& error) {
    print_error(error.what());
    return 1;
  } catch (...) {
    print_error("处理失败：未知错误。");
    return 1;
  }
  return start_window(argc, argv);
}

}  // namespace orvane::app
