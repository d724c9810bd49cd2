#pragma once
// The engine's entry: turns one stamp job into a stamped output PDF.

#include <filesystem>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

// Validates the job, stamps the input and puts a verified output in place in
// one rename; the input is never modified and an existing output is replaced
// whole or not at all. Returns the number of distinct pages that received at
// least one overlay. Synchronous and stateless: call it on any thread.
// Throws StampError, OutputExistsError, std::filesystem::filesystem_error
// (creating the output folder), or a qpdf error for a damaged object met while
// copying or writing.
int stamp_pdf(const StampOptions& options);

// Opens the file and checks it opens with the empty password and has pages.
// Throws StampError.
void _verify_pdf(const std::filesystem::path& path);

}  // namespace pdf_stamp
