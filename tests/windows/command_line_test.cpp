// The command line as Windows hands it over: one UTF-16 string that the
// program splits and turns into UTF-8 itself. A child copy of this program
// is started with a command line built here and writes what it received.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_test_support.h"

namespace {

namespace wt = orvane::windows_testing;

std::wstring own_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Starts `command_line` and returns its exit code.
DWORD run(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return 1000 + GetLastError();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(bytes.substr(start, end - start));
  return parts;
}

// Chinese names, a space inside quotes, an empty argument, escaped quotes,
// backslashes before a quote and a character outside the Basic Multilingual
// Plane (a surrogate pair in UTF-16) all arrive as the user typed them.
TEST(WideCommandLine, ArrivesAsUtf8WithWindowsQuotingRules) {
  const wt::TempFolder folder;
  const std::wstring out = (folder / L"arguments.bin").wstring();
  const std::wstring program = own_program();
  const std::wstring command_line = L"\"" + program + L"\" --print-arguments-to \"" + out +
                                    L"\" \"合同 2024.pdf\" C:\\文件\\印章.png \"\" 说\\\"你好\\\" "
                                    L"\"D:\\输出\\\\\" 𠀀表";
  ASSERT_EQ(run(command_line), 0u);

  const std::vector<std::string> arguments = split_at_nul(wt::read_file(out));
  const std::vector<std::string> expected = {wt::utf8_of(program),
                                             "--print-arguments-to",
                                             wt::utf8_of(out),
                                             "合同 2024.pdf",
                                             "C:\\文件\\印章.png",
                                             "",
                                             "说\"你好\"",
                                             "D:\\输出\\",
                                             "𠀀表"};
  EXPECT_EQ(arguments, expected);
}

}  // namespace
