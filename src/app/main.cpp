/*
 * Hands the arguments to run; on Windows as UTF-8 copies, which outlive the call, with a null
 * pointer closing the array like argv.
 */
#include <string>
#include <vector>

#include "app/app.h"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  std::vector<std::string> arguments = orvane::app::utf8_arguments();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return orvane::app::run(static_cast<int>(arguments.size()), pointers.data());
#else
  return orvane::app::run(argc, argv);
#endif
}
