#pragma once
// The smoke test: one fixed stamping job run end to end without a window, to
// check that an installation works.

#include <filesystem>

#include "pdf_stamp/core/stamp_options.h"

namespace orvane::app {

// The fixed job on an input that is already a PDF: complete stamps on page 2
// (centre, 16 % of the page width) and on the last page (bottom right, 19 %),
// a seam stamp 19 % wide over every page, trailing blank pages dropped, the
// result flattened, protected and written over any existing output.
pdf_stamp::StampOptions smoke_test_options(const std::filesystem::path& input_pdf,
                                           const std::filesystem::path& stamp_image,
                                           const std::filesystem::path& output_pdf);

// Stamps the input document with smoke_test_options as every front stamps
// one (jobs::stamp_document): a document that is not a PDF is converted in a
// new temporary folder of the system's, removed with everything in it on
// every path. Relative paths are taken relative to the working
// folder. Prints nothing. Throws whatever conversion or stamping throws
// (InputConversionError, StampError, OutputExistsError,
// std::filesystem::filesystem_error, qpdf errors, ...).
void run_smoke_test(const std::filesystem::path& input_document,
                    const std::filesystem::path& stamp_image,
                    const std::filesystem::path& output_pdf);

}  // namespace orvane::app
