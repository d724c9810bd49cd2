#pragma once
// A locale that writes decimals with a comma, as many desktops do (Qt sets
// the C library's locale from the desktop's). Tests that must hold on such a
// desktop switch to it for their lifetime.

#include <clocale>
#include <optional>
#include <string>

namespace orvane::testing {

class CommaLocale {
 public:
  // Switches LC_ALL to the first comma-decimal locale installed; active()
  // says whether one was found.
  CommaLocale() {
    previous_ = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        active_ = name;
        return;
      }
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  const std::optional<std::string>& active() const { return active_; }

 private:
  std::string previous_;
  std::optional<std::string> active_;
};

}  // namespace orvane::testing
