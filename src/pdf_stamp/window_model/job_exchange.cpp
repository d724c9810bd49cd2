/*
 * Builds the identity a preview records for its input and the one-line progress text shown while a
 * job runs. Both are plain functions over file-system and engine values, with no shared state.
 */
#include "pdf_stamp/window_model/job_exchange.h"

#include <system_error>

#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::window_model {

namespace fs = std::filesystem;

InputIdentity input_identity(const fs::path& file, const std::string& password) {
  // Canonicalising first gives equal identities to two spellings of the same file, such as through
  // links or relative parts. The throwing overload of canonical already raises filesystem_error
  // for a missing file.
  const fs::path resolved = fs::canonical(file);
  const std::optional<FileVersion> version = file_version(resolved);
  if (!version)
    throw fs::filesystem_error("cannot read the file's version", resolved,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  return {store_files::path_to_utf8(resolved), *version, password};
}

std::string progress_text(const StampProgress& progress) {
  // A stage the switch does not list keeps this general label.
  const char* stage = "正在处理";
  switch (progress.stage) {
    case StampStage::Reading:
      stage = "正在读取";
      break;
    case StampStage::Stamping:
      stage = "正在盖章";
      break;
    case StampStage::Writing:
      stage = "正在写入";
      break;
    case StampStage::Flattening:
      stage = "正在扁平化";
      break;
    case StampStage::Protecting:
      stage = "正在加密保护";
      break;
  }
  return std::string(stage) + " " + std::to_string(progress.done) + " / " + std::to_string(progress.total) + " 页";
}

}  // namespace pdf_stamp::window_model
