#pragma once
// The window shows and edits what the layers below it model: the form
// record and the document job (jobs) and what the window draws and keeps
// without widgets (window_model). Their names are the window's vocabulary.

namespace pdf_stamp::jobs {}
namespace pdf_stamp::window_model {}

namespace pdf_stamp::gui {
using namespace pdf_stamp::window_model;
using namespace pdf_stamp::jobs;
}  // namespace pdf_stamp::gui
