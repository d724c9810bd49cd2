// The command line of a Windows process as UTF-8. The narrow argv that the C
// runtime hands to main() is in the ANSI code page and loses every character
// outside it; the wide command line keeps them. Declares the few Win32
// functions it needs instead of including <windows.h>.

#include <string>
#include <vector>

#include "app/app.h"

extern "C" {
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) wchar_t** __stdcall CommandLineToArgvW(const wchar_t* command_line, int* count);
__declspec(dllimport) void* __stdcall LocalFree(void* memory);
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned int code_page, unsigned long flags,
                                                        const wchar_t* wide, int wide_length, char* narrow,
                                                        int narrow_length, const char* default_char,
                                                        int* used_default_char);
}

namespace orvane::app {

namespace {

constexpr unsigned int CP_UTF8_CODE_PAGE = 65001;

std::string to_utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8_CODE_PAGE, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8_CODE_PAGE, 0, wide, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(length - 1));  // drop the terminating NUL
  return narrow;
}

// The array CommandLineToArgvW allocates, freed on every path.
class WideArguments {
 public:
  WideArguments() : values_(CommandLineToArgvW(GetCommandLineW(), &count_)) {}
  ~WideArguments() {
    if (values_ != nullptr) LocalFree(values_);
  }
  WideArguments(const WideArguments&) = delete;
  WideArguments& operator=(const WideArguments&) = delete;

  int count() const { return values_ == nullptr ? 0 : count_; }
  const wchar_t* operator[](int index) const { return values_[index]; }

 private:
  int count_ = 0;
  wchar_t** values_;
};

}  // namespace

std::vector<std::string> utf8_arguments() {
  const WideArguments wide;
  std::vector<std::string> arguments;
  for (int i = 0; i < wide.count(); ++i) arguments.push_back(to_utf8(wide[i]));
  return arguments;
}

}  // namespace orvane::app
