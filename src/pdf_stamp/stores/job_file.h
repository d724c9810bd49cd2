#pragma once
// Saved jobs ("盖章方案"): the layout of a stamping job kept in a JSON file so
// that the same seals, seam and signatures can be put on many documents, on
// this computer or another one. docs/job-file.md describes every field.
//
// A saved job names seals and signatures the way the libraries do (company
// and kind, signer name), never by a path: the reader of the file looks them
// up in its own libraries. The input, output and password of a document are
// not part of a job.
//
// Reading is forgiving where the file format grows: unknown keys are
// ignored, missing keys take the defaults below, and every older version
// keeps loading. A value of the wrong kind, or a file written by a newer
// version, is refused rather than half-read. Functions keep no state and run
// on the caller's thread. Every failure is a JobFileError.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_stamp {

class JobFileError : public std::invalid_argument {
 public:
  explicit JobFileError(const std::string& message) : std::invalid_argument(message) {}
};

// The version this program writes; files of this version and older load.
inline constexpr int JOB_FILE_VERSION = 1;

// Suffix offered by the window's file dialogs.
inline constexpr std::string_view JOB_FILE_SUFFIX = ".json";

// What a job file may hold, far above any real job (a placement written by
// this program takes about 300 bytes; a real document has at most some
// thousands of pages): larger files and longer lists are refused before any
// placement is read, so a damaged or hostile file cannot make the reader
// grow without bound.
inline constexpr std::size_t MAX_JOB_FILE_BYTES = 8 * 1024 * 1024;
inline constexpr std::size_t MAX_JOB_PLACEMENTS = 10'000;  // complete stamps and signatures together

// Where a placement goes when it follows text instead of fixed pages: the
// occurrences of `text` in the pages that remain, and an offset in
// millimetres (x to the right, y upward) from the end of the text's box to
// the centre of the image.
struct SavedAnchor {
  std::string text;
  std::string occurrence = "first";  // "first", "last" or "all"
  double offset_x_mm = 0.0;
  double offset_y_mm = 0.0;
  bool skip_if_missing = false;

  bool operator==(const SavedAnchor&) const = default;
};

// A complete stamp or a signature on a set of pages. Ratio positions: x from
// the left edge, y from the bottom edge, 0..1, used only when both are set.
struct SavedPlacement {
  std::string signer;  // signatures only: the name in the signature library
  std::string pages;
  double width = 0.0;  // read by the job's size mode
  std::string position = "bottom-right";
  std::optional<double> x_ratio;
  std::optional<double> y_ratio;
  std::optional<SavedAnchor> anchor;

  bool operator==(const SavedPlacement&) const = default;
};

// The seal: one entry of the stamp library.
struct SavedSeal {
  std::string company;
  std::string kind;  // one of STAMP_TYPES

  bool operator==(const SavedSeal&) const = default;
};

// The digital signature a job ends with. The certificate is named as the
// certificate store lists it (the subject's name, or the entry's id when
// several share a name); its password is never part of a job.
struct SavedSigning {
  std::string certificate;
  std::string reason;
  std::string location;
  bool show_date = false;
  std::string page = "last";  // the page whose first complete stamp shows the signature

  bool operator==(const SavedSigning&) const = default;
};

// A saved job. Enumerated values are the engine's texts ("bottom-right",
// "page-width-percent", "left"...); `output_page_mode` is "auto", "manual"
// or "all". Defaults are the window's initial values.
struct SavedJob {
  std::optional<SavedSeal> seal;
  std::string size_mode = "page-width-percent";

  bool complete_enabled = true;
  std::string complete_pages = "last";
  double complete_width = 19.0;
  std::string complete_position = "bottom-right";
  std::optional<double> complete_x_ratio;
  std::optional<double> complete_y_ratio;
  std::vector<SavedPlacement> complete_placements;

  bool seam_enabled = true;
  std::string seam_pages = "all";
  double seam_width = 19.0;
  std::string seam_side = "right";
  std::string seam_vertical_position = "center";
  std::optional<double> seam_y_ratio;
  bool seam_reverse = false;
  int seam_group_max_pages = 0;  // 0: one seal over every seam page
  bool seam_double_sided = false;  // the seam only on the odd pages of its range

  std::string signature_pages = "last";
  double signature_width = 16.0;
  std::string signature_position = "bottom-right";
  std::optional<double> signature_x_ratio;
  std::optional<double> signature_y_ratio;
  std::vector<SavedPlacement> signatures;

  double opacity_percent = 100.0;
  double rotation_degrees = 0.0;
  double edge_margin_mm = 0.0;
  bool multiply_ink = false;  // seals and signatures blend with the page like ink

  std::string output_page_mode = "auto";
  int last_page = 1;  // used when output_page_mode is "manual"
  bool flatten = true;  // flattened and protected for printing only
  // Flattening, protection or dropped pages may break the signatures of a
  // digitally signed input; otherwise such an input fails with the reason.
  bool break_signatures = false;
  std::optional<SavedSigning> signing;

  bool operator==(const SavedJob&) const = default;
};

// Refuses a job whose values cannot work on any document, naming the key as
// the file spells it: a width of zero or less (or above 100 with
// "page-width-percent"), an opacity outside (0, 100], a negative margin, a
// ratio outside 0..1, a seam group of one page, a manual last page below 1,
// a signature without a certificate or together with the print-only output,
// and, through `check_pages`, a page text that names no page whatever the
// document ("abc", "3-1", "0"). Only what the job uses is looked at: the
// width and pages of a layer that is off, or of the single stamp when the
// list replaces it, and the pages of a placement that follows text are not.
// E.g. "盖章方案中“complete_stamp.placements[2].width”必须大于 0。".
//
// `check_pages` is the engine's page grammar (check_page_range_text of
// core/page_range.h), handed in because the stores do not depend on the
// engine; it throws std::invalid_argument with its reason, which follows the
// key in the message. When empty, page texts are not checked.
// Throws JobFileError.
void validate_saved_job(const SavedJob& job,
                        const std::function<void(std::string_view pages)>& check_pages = {});

// The JSON text of `job` in the stores' convention (keys sorted, two-space
// indentation, non-ASCII as is), with "version" JOB_FILE_VERSION.
std::string job_to_json_text(const SavedJob& job);

// The job in `json_text`. Throws JobFileError naming the key whose value is
// unusable, or saying that the text is not a job file, is larger than
// MAX_JOB_FILE_BYTES or lists more than MAX_JOB_PLACEMENTS placements. The
// values are read, not validated (validate_saved_job).
SavedJob job_from_json_text(std::string_view json_text);

// Reads the job file `file`, refusing one larger than MAX_JOB_FILE_BYTES
// before reading it. Throws JobFileError ("无法读取盖章方案：…").
SavedJob load_job_file(const std::filesystem::path& file);

// Writes `job` to `file` atomically (a temporary file beside it renamed over
// it); on failure the old file is untouched. Throws JobFileError.
void save_job_file(const std::filesystem::path& file, const SavedJob& job);

}  // namespace pdf_stamp
