// The Windows platform tests. Started as "--print-arguments-to FILE ..." the
// program is the child of the command line test instead: it writes what
// utf8_arguments() returns into FILE, each argument followed by a NUL byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--print-arguments-to") {
    const std::vector<std::string> arguments = orvane::app::utf8_arguments();
    if (arguments.size() < 3) return 3;
    const std::string& file = arguments[2];
    std::ofstream out(std::filesystem::path(std::u8string(file.begin(), file.end())), std::ios::binary);
    for (const std::string& argument : arguments) out << argument << '\0';
    return out ? 0 : 4;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
