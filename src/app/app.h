#pragma once
// The program entry.

namespace orvane::app {

// Starts libvips for the process, then runs the smoke test when the command
// line is exactly "--smoke-test INPUT SEAL OUTPUT" (four arguments after the
// program name, the switch first); any other command line goes to the window
// and its arguments are ignored. Returns the process exit status: 0 on
// success, 1 when the smoke test fails (its message on standard error), the
// window's own status otherwise. Throws nothing.
int run(int argc, char** argv);

// What the program does without the smoke-test switch. Until the window
// exists it writes a short usage text to standard error and returns 2.
int start_window(int argc, char** argv);

}  // namespace orvane::app
