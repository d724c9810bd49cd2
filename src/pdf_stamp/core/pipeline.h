#pragma once
// The engine's entry: turns one stamp job into a stamped output PDF.

#include <filesystem>
#include <memory>
#include <optional>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/core/stamp_options.h"

class QPDF;

namespace pdf_stamp {

// Validates the job, stamps the input and puts a verified output in place in
// one rename; the input is never modified and an existing output is replaced
// whole or not at all. A job that only adds stamps and signatures (no
// flattening, no protection, no dropped pages) on a file that opens without
// a password writes the input's bytes unchanged followed by one appended
// revision (see incremental_writer.h), so earlier digital signatures stay
// valid and the cost follows the pages stamped, not the document's length;
// a file qpdf had to repair, or whose structure or page tree does not allow
// it, is written whole by qpdf (decrypted) as every other job is. Returns the number of distinct pages that received at
// least one overlay. Synchronous and stateless: call it on any thread.
// `control` reports progress on the calling thread, stage by stage in pages,
// and carries a cancel flag that is polled at least once a page in every
// stage; a cancelled job throws StampCancelledError and, like every failure,
// leaves an existing output as it was and no temporary file behind.
// On a signed input an appended revision keeps every signature valid, its
// overlays added as stamp annotations; a job that would write a signed input
// whole (job_rewrites_input, or an input that cannot take a revision) throws
// SignaturesWouldBreakError (a StampError listing them) before anything is
// written, unless options.break_signatures.
// Throws StampError, OutputExistsError, std::filesystem::filesystem_error
// (creating the output folder), or a qpdf error for a damaged object met while
// copying or writing.
// With options.signature_seal_page, `signature_seal` (when not null) receives
// the output page and rectangle of the complete stamp left out for the
// digital signature (points from the lower-left corner of the page's visible
// box), or nullopt when that page has no complete stamp.
struct SignatureSealPlace {
  int page_index = 0;  // zero-based page of the output
  RectPt rect_pt;
  bool operator==(const SignatureSealPlace&) const = default;
};
int stamp_pdf(const StampOptions& options, const StampControl& control = {},
              std::optional<SignatureSealPlace>* signature_seal = nullptr);

// Reads the job's input PDF, decrypting it with `password` (user or owner
// password; empty by default), with qpdf warnings suppressed. Objects load
// lazily; the caller owns the document and its thread. Throws StampError.
std::unique_ptr<QPDF> _open_reader(const StampOptions& options);

// Opens the file and checks it opens with the empty password and has pages.
// Throws StampError; a damaged file's qpdf error passes on unwrapped.
void _verify_pdf(const std::filesystem::path& path);

}  // namespace pdf_stamp
