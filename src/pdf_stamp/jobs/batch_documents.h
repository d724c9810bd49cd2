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
// `suffix` (earlier outputs). A named file of another kind, a missing
// input, a second input with the same output, and an input whose output
// would be another input of the same run get a problem. An input named twice
// counts once. Output: `output_dir` (or the input's folder) / stem + suffix +
// ".pdf".
std::vector<BatchDocument> collect_batch_documents(const std::vector<std::filesystem::path>& inputs,
                                                   const std::optional<std::filesystem::path>& output_dir,
                                                   const std::string& suffix, bool recursive);

// The state of one document in a batch.
enum class BatchState { Waiting, Running, Done, Failed, Cancelled };
// "等待", "正在处理", "完成", "失败", "已取消".
std::string batch_state_label(BatchState state);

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
// `report` (on this thread). A document with a problem fails at once with it;
// an existing output is replaced only with `overwrite`.
// Once `cancel` is set the running document stops, leaving no output, and
// the rest are Cancelled. Never throws; every failure is a Failed event with
// its Chinese reason.
void run_batch(const JobFormState& form, const std::vector<BatchDocument>& documents, bool overwrite,
               const std::atomic<bool>& cancel, const std::function<void(const BatchEvent&)>& report);

}  // namespace pdf_stamp::jobs
