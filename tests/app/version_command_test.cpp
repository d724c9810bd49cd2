// "--version" and "--help": the program says what it is and how to call it,
// on standard output, without opening a window.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <qpdf/QPDF.hh>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Output {
  int status = -1;
  std::string text;  // standard output only
};

// Runs the program with one argument. A window cannot open on a Qt platform
// that does not exist, so a command line that went to the window fails.
Output run_with(const std::string& argument) {
  const std::string command = "QT_QPA_PLATFORM=orvane-no-such-platform ASAN_OPTIONS=handle_abort=0 '" +
                              std::string(ORVANE_EXECUTABLE) + "' " + argument + " 2>/dev/null";
  Output output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, read);
  const int status = pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VersionCommand, PrintsTheBuildVersionAndEveryShippedLibrary) {
  const Output output = run_with("--version");
  ASSERT_EQ(output.status, 0) << output.text;
  const std::vector<std::string> lines = lines_of(output.text);
  ASSERT_EQ(lines.size(), 7u) << output.text;
  EXPECT_EQ(lines[0], "Orvane·PDF 本地盖章助手 " ORVANE_PROJECT_VERSION);
  const std::vector<std::string> names = {"Qt", "PDFium", "qpdf", "libvips", "OpenSSL", "nlohmann-json"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(lines[i + 1].starts_with("  " + names[i] + " ")) << lines[i + 1];
    EXPECT_TRUE(lines[i + 1].ends_with("）")) << lines[i + 1];
    EXPECT_NE(lines[i + 1].find("（许可证："), std::string::npos) << lines[i + 1];
  }
  // The qpdf the program loaded, the same one this test links.
  EXPECT_EQ(lines[3], "  qpdf " + QPDF::QPDFVersion() + "（许可证：Apache-2.0）");
}

TEST(VersionCommand, HelpShowsTheUsage) {
  const Output output = run_with("--help");
  ASSERT_EQ(output.status, 0) << output.text;
  EXPECT_TRUE(output.text.starts_with("用法：\n")) << output.text;
  for (const char* expected : {"--smoke-test 输入 印章 输出", "--version", "--help", "orvane [文档]"})
    EXPECT_NE(output.text.find(expected), std::string::npos) << expected;
}

// Only the switch alone counts: with anything after it the command line
// names documents for the window, which cannot open here.
TEST(VersionCommand, SwitchWithMoreArgumentsOpensTheWindow) {
  for (const char* arguments : {"--version extra.pdf", "--help extra.pdf"}) {
    SCOPED_TRACE(arguments);
    const Output output = run_with(arguments);
    EXPECT_NE(output.status, 0);
    EXPECT_EQ(output.text, "");
  }
}

}  // namespace
