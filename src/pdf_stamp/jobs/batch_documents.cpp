/*
 * Turns the files and folders a user names into a list of batch documents and stamps them one
 * after another. collect_batch_documents compares paths by their resolved identity strings to drop
 * repeated inputs, to refuse two documents sharing one output, and to refuse an output that is
 * itself an input. It works out each output path and records any problem known before the run.
 * run_batch first copies the seal and signature images into a temporary folder (take_job_images),
 * then cleans leftovers from the output folders. It then reports each document's states through
 * the callback, stamping with stamp_document and turning any exception into a message with
 * outcome_of.
 */
#include "pdf_stamp/jobs/batch_documents.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <system_error>

#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_dir.h"
#include "pdf_stamp/common/temp_leftovers.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/core/stamp_options.h"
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
  // weakly_canonical resolves links only in the part of the path that exists. If it reports an
  // error, the purely lexical form is used, so an identity is still returned.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
  if (error) resolved = fs::absolute(path).lexically_normal();
  return path_to_utf8(resolved);
}

// The supported files of `folder`, sorted by path, without those in
// `outputs` (the identity of the output folder) when that is a folder below.
std::vector<fs::path> folder_files(const fs::path& folder, bool recursive, const std::string& suffix,
                                   const std::optional<std::string>& outputs) {
  std::vector<fs::path> files;
  const auto keep = [&](const fs::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_regular_file(error) || !is_supported_input(entry.path())) return;
    const std::string stem = path_to_utf8(entry.path().stem());
    // An empty suffix filters nothing. With "_盖章", the stem 合同_盖章 is skipped as an earlier output.
    if (!suffix.empty() && stem.ends_with(suffix)) return;  // an earlier output
    files.push_back(entry.path());
  };
  if (recursive) {
    // When the output folder is the scanned folder itself, its files stay candidates and only the
    // suffix check filters them.
    const bool outputs_below = outputs && *outputs != identity(folder);
    // Opening or advancing the iterator can still throw filesystem_error; collect_batch_documents
    // catches it and reports the folder as unreadable.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied);
    for (; it != fs::recursive_directory_iterator(); ++it) {
      std::error_code error;
      // An error from is_directory counts as not a directory, so that entry is never pruned.
      if (outputs_below && it->is_directory(error) && identity(it->path()) == *outputs) {
        it.disable_recursion_pending();  // earlier outputs, not inputs
        continue;
      }
      keep(*it);
    }
  } else {
    // This iterator takes no error code, so a folder that cannot be read throws and is reported by
    // the caller.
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
  const std::optional<std::string> outputs_folder =
      output_dir ? std::optional<std::string>(identity(*output_dir)) : std::nullopt;
  const auto add = [&](const fs::path& input, std::optional<std::string> problem) {
    // The first spelling of an input wins; a later one with the same identity is dropped silently,
    // whatever its problem.
    if (!inputs_seen.insert(identity(input)).second) return;
    BatchDocument document;
    document.input = input;
    const fs::path folder = output_dir ? *output_dir : input.parent_path();
    // /a/合同.docx with suffix "_盖章" and no output_dir gives /a/合同_盖章.pdf.
    document.output = folder / path_from_utf8(path_to_utf8(input.stem()) + suffix + ".pdf");
    document.problem = std::move(problem);
    if (!document.problem) {
      // Only documents without a problem claim an output name, and the stored index lets the
      // message name the first claimant. For example, 合同.docx and 合同.pdf in one folder both map to
      // 合同_盖章.pdf, so the second one is refused.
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
    // The error is ignored: a failed status is not a directory, and batch_input_problem then
    // reports the input.
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      try {
        for (const fs::path& file : folder_files(input, recursive, suffix, outputs_folder)) add(file, std::nullopt);
      } catch (const fs::filesystem_error& failure) {
        // folder_files returns its list only on success, so a failing folder contributes just this
        // one problem row.
        add(input, "无法读取文件夹：" + std::string(failure.code().message()));
      }
    } else {
      add(input, batch_input_problem(input));
    }
  }
  // An output that is also an input of this run would be replaced by another
  // document's stamped copy (with --overwrite), and then stamped itself: the
  // pair is refused by name before anything is written.
  for (BatchDocument& document : documents) {
    // This check runs after every input is collected, so it also catches an output that matches an
    // input named later.
    if (document.problem || !inputs_seen.contains(identity(document.output))) continue;
    document.problem = "输出文件也是本次要盖章的输入文件，不会覆盖它：" + path_to_utf8(document.output.filename());
  }
  return documents;
}

std::optional<std::string> batch_input_problem(const fs::path& input) {
  std::error_code error;
  const fs::file_status status = fs::status(input, error);
  // A status that failed reads as not found and gives this message.
  if (!fs::exists(status)) return "文件不存在。";
  if (!fs::is_regular_file(status)) return "不是普通文件。";
  if (!is_supported_input(input)) {
    const std::string suffix = input_suffix(input);
    return "不支持的文件类型：" + (suffix.empty() ? std::string("（无扩展名）") : suffix);
  }
  return std::nullopt;
}

namespace {

// Every image path of `form`, in order: the seal, the signatures, the
// signatures that follow text.
template <typename Visit>
void for_each_image(JobFormState& form, Visit visit) {
  // A blank or all-space seal means no seal. The field is rewritten from the visited path so a
  // replaced path reaches the form.
  if (!text::trim(form.image).empty()) {
    fs::path seal = form_path(form.image);
    visit(seal);
    form.image = path_to_utf8(seal);
  }
  for (SignaturePlacement& placement : form.signature_placements) visit(placement.image_path);
  for (AnchoredSignature& anchored : form.anchored_signatures) visit(anchored.placement.image_path);
}

}  // namespace

JobFormState take_job_images(const JobFormState& form, const fs::path& folder, ImageCopies& copies) {
  JobFormState taken = form;
  for_each_image(taken, [&](fs::path& image) {
    // Paths are compared by spelling, so one image used by several placements is copied once. The
    // same file reached by two spellings is copied twice.
    if (std::any_of(copies.begin(), copies.end(), [&](const auto& copy) { return copy.first == image; })) return;
    std::error_code error;
    // A missing path is neither copied nor changed. use_taken_images leaves it alone too, because
    // it does not exist.
    if (!fs::is_regular_file(image, error)) return;
    const fs::path copy =
        folder / path_from_utf8("image-" + std::to_string(copies.size() + 1) + path_to_utf8(image.extension()));
    try {
      fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& failure) {
      throw StampError("无法复制印章或签字图片：" + system_error_reason(failure.code()) + "（" + path_to_utf8(image) +
                       "）");
    }
    copies.emplace_back(image, copy);
  });
  return use_taken_images(taken, copies);
}

JobFormState use_taken_images(const JobFormState& form, const ImageCopies& copies) {
  JobFormState used = form;
  for_each_image(used, [&](fs::path& image) {
    const auto copy =
        std::find_if(copies.begin(), copies.end(), [&](const auto& entry) { return entry.first == image; });
    if (copy != copies.end()) {
      image = copy->second;
      return;
    }
    std::error_code error;
    // An error from exists counts as absent, so no exception is thrown for it.
    if (fs::exists(image, error))
      throw StampError("印章或签字图片在本次批量盖章开始后被更换：" + path_to_utf8(image) +
                       "。本文件未盖章，请重新运行批量盖章。");
  });
  return used;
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
    case BatchState::Skipped:
      return "已跳过";
  }
  // This is reached only for a value outside the listed states.
  return "";
}

void run_batch(const JobFormState& form, const std::vector<BatchDocument>& documents, bool overwrite,
               const std::atomic<bool>& cancel, const std::function<void(const BatchEvent&)>& report) {
  // The images of every document are those of the start.
  std::optional<TemporaryFolder> images;
  JobFormState taken;
  std::optional<std::string> images_problem;
  // A failure here does not leave the function. It becomes images_problem, and every document that
  // is not cancelled then fails with that message.
  try {
    images.emplace(BATCH_TEMP_FOLDER_PREFIX);
    ImageCopies copies;
    taken = take_job_images(form, images->path(), copies);
  } catch (...) {
    images_problem = outcome_of(std::current_exception()).message;
  }
  std::set<fs::path> output_folders;
  // The set cleans each output folder once, however many documents go there.
  for (const BatchDocument& document : documents) output_folders.insert(document.output.parent_path());
  for (const fs::path& folder : output_folders) remove_leftover_temp_files(folder);

  for (std::size_t index = 0; index < documents.size(); ++index) {
    const BatchDocument& document = documents[index];
    // Cancellation is checked before each document; once it is set, every remaining document is
    // reported Cancelled without work.
    if (cancel.load()) {
      report({index, BatchState::Cancelled, {}, 0, std::nullopt});
      continue;
    }
    if (document.problem || images_problem) {
      // A document's own problem is shown in preference to the image problem.
      report({index, BatchState::Failed, document.problem ? *document.problem : *images_problem, 0, std::nullopt});
      continue;
    }
    // The input is checked again because it may have moved or vanished since it was collected.
    if (batch_input_problem(document.input)) {
      report({index, BatchState::Failed, std::string(INPUT_GONE_MESSAGE), 0, std::nullopt});
      continue;
    }
    std::error_code exists_error;
    // symlink_status makes a dangling link at the output count as existing.
    if (!overwrite && fs::exists(fs::symlink_status(document.output, exists_error))) {
      report({index, BatchState::Skipped, "输出文件已存在，未替换：" + path_to_utf8(document.output.filename()), 0,
              std::nullopt});
      continue;
    }
    report({index, BatchState::Running, {}, 0, std::nullopt});
    StampControl control;
    control.cancel = &cancel;
    control.on_progress = [&](const StampProgress& progress) {
      report({index, BatchState::Running, {}, 0, progress});
    };
    // The event defaults to Failed with 0 pages; pages stays 0 when stamp_document throws.
    BatchEvent end{index, BatchState::Failed, {}, 0, std::nullopt};
    std::exception_ptr failure;
    try {
      // The job is rebuilt from the taken form for each document, so errors from document_job are
      // caught here as well.
      end.pages = stamp_document(document_job(taken, overwrite), document.input, document.output, control);
    } catch (...) {
      failure = std::current_exception();
    }
    const JobOutcome outcome = outcome_of(failure);
    switch (outcome.kind) {
      case OutcomeKind::Done:
        end.state = BatchState::Done;
        // 0 pages on success means the document was written out unchanged.
        if (end.pages == 0) end.message = std::string(NOT_STAMPED_MESSAGE);
        break;
      case OutcomeKind::Cancelled:
        end.state = BatchState::Cancelled;
        break;
      case OutcomeKind::Failed:
        // The list shows the file in its own row: the name is enough.
        if (outcome.output_exists) {
          end.state = BatchState::Skipped;
          end.message = "输出文件已存在，未替换：" + path_to_utf8(document.output.filename());
        } else {
          end.message = outcome.message;
        }
        break;
    }
    // If cancel was set while this document ran, a Failed or Skipped end is reported as Cancelled;
    // a finished document stays Done.
    if (cancel.load() && end.state != BatchState::Done) end.state = BatchState::Cancelled;
    report(end);
  }
}

}  // namespace pdf_stamp::jobs
