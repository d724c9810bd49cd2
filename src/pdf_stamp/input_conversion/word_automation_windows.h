#pragma once
// Word's object model driven through IDispatch (Windows only). Apart from
// starting Word, so that a test can hand it an automation object of its own.

#include <filesystem>

struct IDispatch;

namespace pdf_stamp::word {

// Exports `source` as a PDF into `output` through `application`, a Word
// "Application" object whose reference stays the caller's: sets Visible
// false, DisplayAlerts 0 (none) and AutomationSecurity 3 (macros off), gets
// Documents, calls Open(source, ConfirmConversions false, ReadOnly true,
// AddToRecentFiles false, Visible false), then ExportAsFixedFormat(output, 17)
// (PDF) on the document; closes the document without saving and calls Quit
// on the application afterwards, after a failure as well. Throws
// InputConversionError with the Word conversion message when any call
// fails. COM must be initialised on the calling thread.
void export_through_word(IDispatch* application, const std::filesystem::path& source,
                         const std::filesystem::path& output);

}  // namespace pdf_stamp::word
