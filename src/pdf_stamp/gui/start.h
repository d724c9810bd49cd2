#pragma once
// The desktop program: one main window until it is closed.

class QString;

namespace pdf_stamp::gui {

// Creates the application and the root window (accepting dropped files, with
// the icon "assets/orvane-logo.png" beside the program when it loads, the
// native Windows look on Windows, "Microsoft YaHei UI" falling back to an
// installed CJK font), builds StampApp on it and runs the event loop until the
// window closes. Returns the event loop's status. Throws what StampApp's
// constructor throws; the preview's temporary folder is removed on that path
// too.
int main(int& argc, char** argv);

// Where the icon is looked for: "<program folder>/assets/orvane-logo.png".
// Needs a QCoreApplication.
QString icon_path();

}  // namespace pdf_stamp::gui
