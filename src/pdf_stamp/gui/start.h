#pragma once
// The desktop program: one main window until it is closed.

#include <filesystem>
#include <optional>

class QString;

namespace pdf_stamp::gui {

// Creates the application and the root window (accepting dropped files, with
// the icon of icon_path() when it loads, the
// native Windows look on Windows, "Microsoft YaHei UI" falling back to an
// installed CJK font), builds StampApp on it and runs the event loop until the
// window closes. A single argument left after Qt's own options names a
// document, loaded as if dropped on the preview. Ctrl+C or SIGTERM closes the
// window once no job runs (a second one ends the process at once). Starts
// libvips first. Returns the event loop's status, or 1 after a box titled
// "无法启动" has shown why libvips or the window could not start.
int main(int& argc, char** argv);

// The document named on a command line that the application has already
// stripped of Qt's own options: the one argument, made absolute against the
// working folder; nullopt for none or more than one.
std::optional<std::filesystem::path> command_line_input(int argc, char** argv);

// Where the icon is looked for: "<program folder>/assets/orvane-logo.png", or
// when that is missing "<program folder>/../share/orvane/assets/orvane-logo.png"
// (an installation on Linux).
// Needs a QCoreApplication.
QString icon_path();

}  // namespace pdf_stamp::gui
