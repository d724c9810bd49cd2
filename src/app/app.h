#pragma once
// The program entry.

#include <string>
#include <vector>

namespace orvane::app {

// "stamp …" runs the batch command (batch_command.h; not on Windows yet).
// Runs the smoke test when the command line is exactly "--smoke-test INPUT
// SEAL OUTPUT" (four arguments after the program name, the switch first);
// "--version" or "--help" alone prints the version report (program and
// shipped libraries) or the usage to standard output and returns 0 without a
// window; any other command line goes to the window, which loads a single file
// argument as if it were dropped on it. Either path starts libvips first; the
// window shows a failure to start in a message box, since a program started
// from a desktop launcher has no visible standard error. Returns the process
// exit status: 0 on success, 1 when the smoke test fails (its message on
// standard error), the window's own status otherwise. Throws nothing.
int run(int argc, char** argv);

// What the program does without the smoke-test switch: opens the main window
// and returns when it closes.
int start_window(int& argc, char** argv);

// The command line as UTF-8 text, read from the wide (UTF-16) command line of
// the process, so that a Chinese path survives whatever the ANSI code page.
// Windows builds only; elsewhere main()'s arguments are already UTF-8.
std::vector<std::string> utf8_arguments();

}  // namespace orvane::app
