#include "app/app.h"

#include <cstdio>

namespace orvane::app {

int run(int, char**) {
  std::fputs("用法：orvane --smoke-test 输入文件 印章图片 输出PDF\n", stderr);
  return 2;
}

}  // namespace orvane::app
