#pragma once
// Finishing steps applied to the written output: flattening every page into
// one JPEG picture, and print-only protection. Neither changes its source.

#include <filesystem>

namespace pdf_stamp {

// Writes to `output` a copy of `source` whose every page is one JPEG image of
// the page as displayed, rendered at `dpi`. Throws StampError.
void _rasterize_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                    int dpi);

// Writes to `output` a copy of `source` encrypted with AES-256 (R5), an empty
// user password, a random unrecorded owner password and print-only
// permissions. Throws StampError.
void _protect_pdf(const std::filesystem::path& source, const std::filesystem::path& output);

}  // namespace pdf_stamp
