#pragma once

namespace orvane::app {

// The program entry: runs the smoke test when the command line is exactly
// "--smoke-test INPUT SEAL OUTPUT", otherwise hands over to the window.
// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace orvane::app
