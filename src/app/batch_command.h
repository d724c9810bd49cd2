#pragma once
// The batch command: one saved job applied to many documents.
//
//   orvane stamp --job JOB.json INPUT... [--output-dir DIR] [--suffix _盖章]
//                [--overwrite] [--jobs N] [--password-file F] [--recursive]
//                [--certificate-password-file F] [--break-signatures]
//
// Every input (a PDF, Word document or image, or a folder of them) is
// stamped by a child process of its own — the program started again with
// the internal command STAMP_ONE_COMMAND — so N documents run in parallel,
// each with its own PDFium. Each output is written whole through the
// engine's temporary-file rename; inputs are never changed. Passwords are
// read from a file, once, by the parent, never from the command line, never
// printed, and reach the children through their standard input
// (child_secrets.h). The job file and its images are taken once, at the
// start, into the run's temporary folder: a seal re-imported or a job file
// edited during the run changes nothing of it.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/child_secrets.h"
#include "pdf_stamp/jobs/batch_documents.h"

namespace orvane::app {

inline constexpr std::string_view BATCH_COMMAND = "stamp";
inline constexpr std::string_view STAMP_ONE_COMMAND = "__stamp-one";
inline constexpr std::string_view DEFAULT_SUFFIX = pdf_stamp::jobs::BATCH_OUTPUT_SUFFIX;

// Exit statuses of the batch command.
inline constexpr int BATCH_ALL_DONE = 0;
inline constexpr int BATCH_SOME_FAILED = 1;
inline constexpr int BATCH_USAGE_ERROR = 2;
inline constexpr int BATCH_INTERRUPTED = 130;
// Exit status of a child whose document was cancelled.
inline constexpr int STAMP_ONE_CANCELLED = 3;

// A command line the batch cannot run; what() is the Chinese message.
class BatchUsageError : public std::invalid_argument {
 public:
  explicit BatchUsageError(const std::string& message) : std::invalid_argument(message) {}
};

struct BatchArguments {
  std::filesystem::path job;
  std::vector<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> output_dir;
  std::string suffix = std::string(DEFAULT_SUFFIX);
  bool overwrite = false;
  std::optional<int> jobs;  // absent: the number of cores
  std::optional<std::filesystem::path> password_file;
  // The password of the certificate a signing job signs with.
  std::optional<std::filesystem::path> certificate_password_file;
  bool recursive = false;
  // A job that would rewrite a digitally signed input (flattening,
  // protection, dropped pages) may break its signatures; without this such
  // a file fails with the reason.
  bool break_signatures = false;
  bool help = false;

  bool operator==(const BatchArguments&) const = default;
};

// The arguments after "stamp" (UTF-8). "--help" alone is enough. Throws
// BatchUsageError.
BatchArguments parse_batch_arguments(const std::vector<std::string>& arguments);

// The Chinese help text of the batch command.
std::string batch_help_text();

// One document of a batch: where it comes from, where its output goes, and
// why it cannot be stamped when that is known before it runs.
using BatchItem = pdf_stamp::jobs::BatchDocument;

// The documents the inputs name, in the order given (a folder's files sorted
// by name): a folder contributes its files of a supported kind (its sub-
// folders too with `recursive`), leaving out files whose name ends in the
// suffix (earlier outputs). A named file of another kind, a missing input and
// a second input with the same output get a problem. An input named twice
// counts once. Output: DIR (or the input's folder) / stem + suffix + ".pdf".
std::vector<BatchItem> collect_batch_items(const BatchArguments& arguments);

// `text` safe to print on a terminal: control characters (C0, DEL, C1 —
// an ESC sequence from a file name or a job file, a NUL that would cut the
// line) and bytes that are not UTF-8 are shown escaped ("\x1b", "\x00",
// "\n"); everything else, Chinese included, stays as it is.
std::string terminal_text(std::string_view text);

// Runs the batch command; `arguments` follow "stamp". Prints progress,
// one line per failed or skipped file and a summary. An output that exists
// already is reported "已跳过" before anything runs, unless --overwrite.
// SIGINT, SIGTERM and SIGHUP stop it cleanly; what a killed run left (its
// temporary folders, the hidden temporary files in an output folder) goes
// at the start of the next one (temp_leftovers.h). The output folder is
// made only when the first output is written. Returns one of the statuses
// above: a skipped file is no failure.
int run_batch_command(const std::vector<std::string>& arguments, const std::filesystem::path& program);

// The child's side: stamps one document. Arguments: --job J --input I
// --output O [--overwrite] [--break-signatures] [--secrets-on-stdin]
// [--image ORIGINAL COPY]...: with --secrets-on-stdin the passwords come on
// standard input (child_secrets.h); each --image names the copy the parent
// took of an image of the job. Reports on standard output in lines
// "signatures SUMMARY" (an input that carries digital signatures),
// "progress STAGE DONE TOTAL", then "done PAGES" (0: nothing placed, the
// document written unchanged), "skipped MESSAGE" (the output exists) or
// "error MESSAGE". Returns 0, 1 (failed or skipped) or STAMP_ONE_CANCELLED
// (SIGINT, SIGTERM, SIGHUP, or the parent gone).
int run_stamp_one(const std::vector<std::string>& arguments);

}  // namespace orvane::app
