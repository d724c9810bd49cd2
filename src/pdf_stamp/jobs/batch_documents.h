#pragma once
// One job on many documents: which files a batch takes and where their
// outputs go, and a batch run one document after another. Each document is
// stamped with stamp_document (document_job.h), as every front stamps one.
//
// Plain functions, no Qt. run_batch reads and writes files and runs on the
// caller's thread; nothing keeps state between calls.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/jobs/job_form.h"

namespace pdf_stamp::jobs {

// What an output's name adds to its input's stem: 合同.docx → 合同_盖章.pdf.
inline constexpr std::string_view BATCH_OUTPUT_SUFFIX = "_盖章";

// One document of a batch: where it comes from, where its output goes, and
// why it cannot be stamped when that is known before it runs.
struct BatchDocument {
  std::filesystem::path input;
  std::filesystem::path output;
  std::optional<std::string> problem;

  bool operator==(const BatchDocument&) const = default;
};

// The documents `inputs` name, in the order given (a folder's files sorted
// by name): a folder contributes its files of a supported kind (its sub-
// folders too with `recursive`), leaving out files whose stem ends in
// `suffix` (earlier outputs) and, when `output_dir` lies inside the folder,
// everything in `output_dir` (outputs of earlier runs, whatever their
// suffix); such a file is an input only when named itself. A named file of
// another kind, a missing input, a second input with the same output, and an
// input whose output would be another input of the same run get a problem.
// An input named twice counts once. Output: `output_dir` (or the input's
// folder) / stem + suffix + ".pdf".
std::vector<BatchDocument> collect_batch_documents(const std::vector<std::filesystem::path>& inputs,
                                                   const std::optional<std::filesystem::path>& output_dir,
                                                   const std::string& suffix, bool recursive);

// Why `input` cannot be stamped as it is now, or nothing: "文件不存在。",
// "不是普通文件。", "不支持的文件类型：.txt". Never throws but std::bad_alloc.
std::optional<std::string> batch_input_problem(const std::filesystem::path& input);

// An input that went away after the batch found it.
inline constexpr std::string_view INPUT_GONE_MESSAGE = "输入文件已不存在：开始盖章前被移动或删除。";

// The state of one document in a batch. Skipped: its output existed and was
// kept (no --overwrite, or "否" to replacing it).
enum class BatchState { Waiting, Running, Done, Failed, Cancelled, Skipped };
// "等待", "正在处理", "完成", "失败", "已取消", "已跳过".
std::string batch_state_label(BatchState state);

// What a document's row says when its job placed nothing: every placement
// followed a text the document lacks and was to be left out then
// (skip_if_missing), so the output is the document unchanged.
inline constexpr std::string_view NOT_STAMPED_MESSAGE = "未盖章：文档中没有任何定位文字，已原样输出。";

// The images of a run, each copied once at its start: original → copy.
using ImageCopies = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// `form`'s images (the seal, every signature's) copied into `folder`, which
// must exist, so that every document of a run gets the images as they were
// when it started, whatever the libraries do meanwhile (a seal re-imported
// half-way). Each distinct file is copied once under a name of its own with
// its suffix kept; a path naming no file is left for the job's validation to
// refuse. The copies go to `copies` in the order found; returns the form
// naming them (use_taken_images). Throws StampError "无法复制印章或签字图片：…"
// naming the file and the reason.
JobFormState take_job_images(const JobFormState& form, const std::filesystem::path& folder, ImageCopies& copies);

// `form` naming the copies in `copies` in place of their originals. An image
// of the form that exists but has no copy was put in place after the run
// started: StampError "印章或签字图片在本次批量盖章开始后被更换：…".
JobFormState use_taken_images(const JobFormState& form, const ImageCopies& copies);

// The prefix of the temporary folder a batch keeps its images in.
inline constexpr std::string_view BATCH_TEMP_FOLDER_PREFIX = "orvane-batch-";

// A change in a batch: document `index` entered `state` (with the Chinese
// reason of a failure, or the page count of a success in `pages`), or
// reported `progress` while Running.
struct BatchEvent {
  std::size_t index = 0;
  BatchState state = BatchState::Waiting;
  std::string message;
  int pages = 0;
  std::optional<StampProgress> progress;
};

// Stamps `documents` one after another with the job of `form` (its anchored
// placements found in each document), reporting every change through
// `report` (on this thread). The job's images are taken once, before the
// first document (take_job_images, in a temporary folder removed at the end);
// what killed runs left in the output folders goes first
// (temp_leftovers.h). A document with a problem fails at once with it, one
// whose input has gone since it was found fails with INPUT_GONE_MESSAGE; an
// existing output is replaced only with `overwrite`, else the document is
// Skipped. A Done document with 0 pages placed nothing (NOT_STAMPED_MESSAGE
// in its message).
// Once `cancel` is set the running document stops, leaving no output, and
// the rest are Cancelled. Never throws; every failure is a Failed event with
// its Chinese reason.
void run_batch(const JobFormState& form, const std::vector<BatchDocument>& documents, bool overwrite,
               const std::atomic<bool>& cancel, const std::function<void(const BatchEvent&)>& report);

}  // namespace pdf_stamp::jobs
