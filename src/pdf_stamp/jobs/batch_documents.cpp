#include "pdf_stamp/jobs/batch_documents.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <system_error>

#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::jobs {

namespace fs = std::filesystem;
using store_files::path_from_utf8;
using store_files::path_to_utf8;

namespace {

// A path's identity for spotting the same file twice: absolute, links
// resolved as far as the path exists.
std::string identity(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
  if (error) resolved = fs::absolute(path).lexically_normal();
  return path_to_utf8(resolved);
}

// The supported files of `folder`, sorted by path.
std::vector<fs::path> folder_files(const fs::path& folder, bool recursive, const std::string& suffix) {
  std::vector<fs::path> files;
  const auto keep = [&](const fs::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_regular_file(error) || !is_supported_input(entry.path())) return;
    const std::string stem = path_to_utf8(entry.path().stem());
    if (!suffix.empty() && stem.ends_with(suffix)) return;  // an earlier output
    files.push_back(entry.path());
  };
  if (recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied))
      keep(entry);
  } else {
    for (const auto& entry : fs::directory_iterator(folder)) keep(entry);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<BatchDocument> collect_batch_documents(const std::vector<fs::path>& inputs,
                                                   const std::optional<fs::path>& output_dir,
                                                   const std::string& suffix, bool recursive) {
  std::vector<BatchDocument> documents;
  std::set<std::string> inputs_seen;
  std::map<std::string, std::size_t> outputs_seen;
  const auto add = [&](const fs::path& input, std::optional<std::string> problem) {
    if (!inputs_seen.insert(identity(input)).second) return;
    BatchDocument document;
    document.input = input;
    const fs::path folder = output_dir ? *output_dir : input.parent_path();
    document.output = folder / path_from_utf8(path_to_utf8(input.stem()) + suffix + ".pdf");
    document.problem = std::move(problem);
    if (!document.problem) {
      const auto [found, inserted] = outputs_seen.emplace(identity(document.output), documents.size());
      if (!inserted) {
        document.problem = "输出文件名与 " + path_to_utf8(documents[found->second].input) + " 的输出相同：" +
                           path_to_utf8(document.output.filename());
      }
    }
    documents.push_back(std::move(document));
  };
  for (const fs::path& input : inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      try {
        for (const fs::path& file : folder_files(input, recursive, suffix)) add(file, std::nullopt);
      } catch (const fs::filesystem_error& failure) {
        add(input, "无法读取文件夹：" + std::string(failure.code().message()));
      }
    } else if (!fs::exists(status)) {
      add(input, std::string("文件不存在。"));
    } else if (!fs::is_regular_file(status)) {
      add(input, std::string("不是普通文件。"));
    } else if (!is_supported_input(input)) {
      const std::string suffix = input_suffix(input);
      add(input, "不支持的文件类型：" + (suffix.empty() ? std::string("（无扩展名）") : suffix));
    } else {
      add(input, std::nullopt);
    }
  }
  // An output that is also an input of this run would be replaced by another
  // document's stamped copy (with --overwrite), and then stamped itself: the
  // pair is refused by name before anything is written.
  for (BatchDocument& document : documents) {
    if (document.problem || !inputs_seen.contains(identity(document.output))) continue;
    document.problem = "输出文件也是本次要盖章的输入文件，不会覆盖它：" + path_to_utf8(document.output.filename());
  }
  return documents;
}

std::string batch_state_label(BatchState state) {
  switch (state) {
    case BatchState::Waiting:
      return "等待";
    case BatchState::Running:
      return "正在处理";
    case BatchState::Done:
      return "完成";
    case BatchState::Failed:
      return "失败";
    case BatchState::Cancelled:
      return "已取消";
  }
  return "";
}

void run_batch(const JobFormState& form, const std::vector<BatchDocument>& documents, bool overwrite,
               const std::atomic<bool>& cancel, const std::function<void(const BatchEvent&)>& report) {
  for (std::size_t index = 0; index < documents.size(); ++index) {
    const BatchDocument& document = documents[index];
    if (cancel.load()) {
      report({index, BatchState::Cancelled, {}, 0, std::nullopt});
      continue;
    }
    if (document.problem) {
      report({index, BatchState::Failed, *document.problem, 0, std::nullopt});
      continue;
    }
    report({index, BatchState::Running, {}, 0, std::nullopt});
    StampControl control;
    control.cancel = &cancel;
    control.on_progress = [&](const StampProgress& progress) {
      report({index, BatchState::Running, {}, 0, progress});
    };
    BatchEvent end{index, BatchState::Failed, {}, 0, std::nullopt};
    std::exception_ptr failure;
    try {
      end.pages = stamp_document(document_job(form, overwrite), document.input, document.output, control);
    } catch (...) {
      failure = std::current_exception();
    }
    const JobOutcome outcome = outcome_of(failure);
    switch (outcome.kind) {
      case OutcomeKind::Done:
        end.state = BatchState::Done;
        break;
      case OutcomeKind::Cancelled:
        end.state = BatchState::Cancelled;
        break;
      case OutcomeKind::Failed:
        // The list shows the file in its own row: the name is enough.
        end.message = outcome.output_exists ? "输出文件已存在：" + path_to_utf8(document.output.filename())
                                            : outcome.message;
        break;
    }
    if (cancel.load() && end.state != BatchState::Done) end.state = BatchState::Cancelled;
    report(end);
  }
}

}  // namespace pdf_stamp::jobs
