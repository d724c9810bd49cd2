/*
 * Converts a saved stamping job (SavedJob) to and from the JSON of a job file and checks its
 * values. Saving builds the object with job_to_json and hands it to store_files for an atomic
 * write. Loading first caps the size, parses, refuses a file whose version is missing, not a
 * positive integer or newer than JOB_FILE_VERSION, and counts the placements; only then does it
 * read each section through ObjectReader, which keeps the default for any missing key.
 * validate_saved_job runs separately, after reading, and checks ranges with a page check the
 * caller supplies. Every refusal is a JobFileError whose Chinese text is the whole user message.
 */
#include "pdf_stamp/stores/job_file.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <system_error>

#include <nlohmann/json.hpp>

#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Prefixes put before the message of a failed read or save, so every load or save error begins the
// same way.
constexpr const char* READ_PREFIX = "无法读取盖章方案：";
constexpr const char* SAVE_PREFIX = "无法保存盖章方案：";
constexpr const char* NOT_A_JOB_MESSAGE = "文件不是盖章方案（缺少 version 字段）。";
// The size limit is shown in whole MB by integer division: a limit of 1,048,576 bytes shows 1, and
// anything under 1 MiB would show 0.
const std::string TOO_LARGE_MESSAGE =
    std::string(READ_PREFIX) + "文件过大（超过 " + std::to_string(MAX_JOB_FILE_BYTES / (1024 * 1024)) +
    " MB），不是盖章方案。";

// Allowed values for read_choice. A missing key keeps the struct's default, so each default must
// appear in its list.
const std::initializer_list<std::string_view> POSITIONS = {"top-left", "top-right", "center", "bottom-left",
                                                           "bottom-right"};
const std::initializer_list<std::string_view> SIDES = {"left", "right"};
const std::initializer_list<std::string_view> VERTICAL_POSITIONS = {"top", "center", "bottom"};
const std::initializer_list<std::string_view> SIZE_MODES = {"fixed-mm", "page-width-percent"};
const std::initializer_list<std::string_view> PAGE_MODES = {"auto", "manual", "all"};
const std::initializer_list<std::string_view> OCCURRENCES = {"first", "last", "all"};
const std::initializer_list<std::string_view> SEAL_KINDS = {"公章", "合同章"};

// Reads one JSON object of the file. Missing keys keep the caller's default;
// a present key with a value of the wrong kind is refused with its full
// name ("complete_stamp.placements[2].width") so the user can find it.
class ObjectReader {
 public:
  // Keeps a reference to `object`, so the json must outlive the reader. An empty `path` marks the
  // top level.
  ObjectReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // Joins the key onto the reader's path: path "complete_stamp.placements[2]" and key "width" give
  // "complete_stamp.placements[2].width". At the top level the bare key is used.
  std::string name(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  const json* find(std::string_view key) const {
    const auto found = object_.find(std::string(key));
    // A key set to null counts as absent, so an explicit null keeps the caller's default rather
    // than being refused.
    if (found == object_.end() || found->is_null()) return nullptr;
    return &*found;
  }

  void read(std::string_view key, bool& target) const {
    if (const json* value = find(key)) {
      // Only JSON true or false is accepted; 0, 1 and "true" are refused.
      if (!value->is_boolean()) refuse(key, "应为 true 或 false");
      target = value->get<bool>();
    }
  }

  void read(std::string_view key, double& target) const {
    // Integers and fractions both pass through number(), which refuses anything that is not a
    // finite number.
    if (const json* value = find(key)) target = number(key, *value);
  }

  void read(std::string_view key, std::optional<double>& target) const {
    // Sets the optional only when the key is present, so an absent key leaves whatever the target
    // already held.
    if (const json* value = find(key)) target = number(key, *value);
  }

  void read(std::string_view key, int& target) const {
    if (const json* value = find(key)) {
      if (!value->is_number_integer()) refuse(key, "应为整数");
      const auto whole = value->get<long long>();
      // Clamps before narrowing to int, so 5000000000 becomes 1000000000 instead of wrapping to
      // some unrelated value.
      target = static_cast<int>(std::clamp<long long>(whole, -1'000'000'000LL, 1'000'000'000LL));
    }
  }

  void read(std::string_view key, std::string& target) const {
    if (const json* value = find(key)) {
      if (!value->is_string()) refuse(key, "应为文字");
      target = value->get<std::string>();
    }
  }

  // A text that must be one of `allowed`.
  void read_choice(std::string_view key, std::string& target,
                   std::initializer_list<std::string_view> allowed) const {
    // Starts from the current target, so a missing key checks the default against `allowed`. Any
    // value outside the list is refused, and its text is quoted in the message.
    std::string value = target;
    read(key, value);
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) refuse(key, "的值无效：" + value);
    target = std::move(value);
  }

  // The object at `key`, or nullopt when absent.
  std::optional<ObjectReader> object(std::string_view key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    // A present value that is not an object is refused. Only absence or null gives nullopt.
    if (!value->is_object()) refuse(key, "应为对象");
    return ObjectReader(*value, name(key));
  }

  // The list at `key` (empty when absent), each item an object.
  std::vector<ObjectReader> list(std::string_view key) const {
    std::vector<ObjectReader> items;
    const json* value = find(key);
    if (!value) return items;
    if (!value->is_array()) refuse(key, "应为列表");
    for (std::size_t i = 0; i < value->size(); ++i) {
      // Items are numbered from 1 in messages: the third entry is named "placements[3]", matching
      // item_name below.
      const std::string item_name = name(key) + "[" + std::to_string(i + 1) + "]";
      // Thrown directly instead of through refuse(), because the item's name already includes its
      // index and must not get a key appended.
      if (!(*value)[i].is_object()) throw JobFileError("盖章方案中“" + item_name + "”应为对象。");
      items.emplace_back((*value)[i], item_name);
    }
    return items;
  }

  // Every refusal names the full key path, so the user can find the faulty value in the file.
  [[noreturn]] void refuse(std::string_view key, const std::string& problem) const {
    throw JobFileError("盖章方案中“" + name(key) + "”" + problem + "。");
  }

 private:
  double number(std::string_view key, const json& value) const {
    if (!value.is_number()) refuse(key, "应为数字");
    const double result = value.get<double>();
    if (!std::isfinite(result)) refuse(key, "应为数字");
    return result;
  }

  // A reference into the parsed document, not a copy; the readers from object() and list() point
  // into the same tree.
  const json& object_;
  std::string path_;
};

// An absent optional writes no key, so reading the file back leaves that field unset.
void put_optional(json& object, const char* key, const std::optional<double>& value) {
  if (value) object[key] = *value;
}

json anchor_to_json(const SavedAnchor& anchor) {
  return json{{"text", anchor.text},
              {"occurrence", anchor.occurrence},
              {"offset_x_mm", anchor.offset_x_mm},
              {"offset_y_mm", anchor.offset_y_mm},
              {"skip_if_missing", anchor.skip_if_missing}};
}

// `signer` is written only for signature placements; read_placement takes the same flag, so the
// two lists round-trip.
json placement_to_json(const SavedPlacement& placement, bool signature) {
  json object{{"pages", placement.pages}, {"width", placement.width}, {"position", placement.position}};
  if (signature) object["signer"] = placement.signer;
  put_optional(object, "x_ratio", placement.x_ratio);
  put_optional(object, "y_ratio", placement.y_ratio);
  if (placement.anchor) object["anchor"] = anchor_to_json(*placement.anchor);
  return object;
}

SavedAnchor read_anchor(const ObjectReader& reader) {
  SavedAnchor anchor;
  reader.read("text", anchor.text);
  // The text is refused when empty or made only of spaces, tabs or line breaks, whether it came
  // from the file or stayed at its default.
  if (anchor.text.find_first_not_of(" \t\r\n") == std::string::npos) reader.refuse("text", "不能为空");
  reader.read_choice("occurrence", anchor.occurrence, OCCURRENCES);
  reader.read("offset_x_mm", anchor.offset_x_mm);
  reader.read("offset_y_mm", anchor.offset_y_mm);
  reader.read("skip_if_missing", anchor.skip_if_missing);
  return anchor;
}

SavedPlacement read_placement(const ObjectReader& reader, bool signature) {
  SavedPlacement placement;
  if (signature) {
    reader.read("signer", placement.signer);
    // A signature placement must name its signer; complete-stamp placements carry no signer at
    // all.
    if (placement.signer.empty()) reader.refuse("signer", "不能为空");
  }
  reader.read("pages", placement.pages);
  reader.read("width", placement.width);
  reader.read_choice("position", placement.position, POSITIONS);
  reader.read("x_ratio", placement.x_ratio);
  reader.read("y_ratio", placement.y_ratio);
  // An anchor is read only when the key holds an object; its own keys are checked with names under
  // "...anchor.".
  if (const auto anchor = reader.object("anchor")) placement.anchor = read_anchor(*anchor);
  return placement;
}

json job_to_json(const SavedJob& job) {
  // Always writes the current JOB_FILE_VERSION, whatever version the job was loaded from.
  json root{{"version", JOB_FILE_VERSION}, {"size_mode", job.size_mode}};
  if (job.seal) root["seal"] = json{{"company", job.seal->company}, {"kind", job.seal->kind}};

  json complete{{"enabled", job.complete_enabled},
                {"pages", job.complete_pages},
                {"width", job.complete_width},
                {"position", job.complete_position},
                {"placements", json::array()}};
  put_optional(complete, "x_ratio", job.complete_x_ratio);
  put_optional(complete, "y_ratio", job.complete_y_ratio);
  for (const SavedPlacement& placement : job.complete_placements)
    complete["placements"].push_back(placement_to_json(placement, false));
  root["complete_stamp"] = std::move(complete);

  json seam{{"enabled", job.seam_enabled},           {"pages", job.seam_pages},
            {"width", job.seam_width},               {"side", job.seam_side},
            {"vertical_position", job.seam_vertical_position}, {"reverse", job.seam_reverse},
            {"max_pages_per_group", job.seam_group_max_pages}, {"double_sided", job.seam_double_sided}};
  put_optional(seam, "y_ratio", job.seam_y_ratio);
  root["seam_stamp"] = std::move(seam);

  json signature{{"pages", job.signature_pages},
                 {"width", job.signature_width},
                 {"position", job.signature_position},
                 {"placements", json::array()}};
  put_optional(signature, "x_ratio", job.signature_x_ratio);
  put_optional(signature, "y_ratio", job.signature_y_ratio);
  for (const SavedPlacement& placement : job.signatures)
    signature["placements"].push_back(placement_to_json(placement, true));
  root["signature"] = std::move(signature);

  root["ink"] = json{{"opacity_percent", job.opacity_percent},
                     {"rotation_degrees", job.rotation_degrees},
                     {"edge_margin_mm", job.edge_margin_mm},
                     {"multiply", job.multiply_ink}};
  // `break_signatures` is left out here and added only when true, so older readers never see it
  // set to false.
  root["output"] = json{{"page_mode", job.output_page_mode}, {"last_page", job.last_page}, {"flatten", job.flatten}};
  // Written only when chosen: a job that may break signatures says so.
  if (job.break_signatures) root["output"]["break_signatures"] = true;
  // The signing section exists only when the job asks for a digital signature; on reading, its
  // presence alone sets job.signing.
  if (job.signing) {
    root["signing"] = json{{"certificate", job.signing->certificate},
                           {"reason", job.signing->reason},
                           {"location", job.signing->location},
                           {"show_date", job.signing->show_date},
                           {"page", job.signing->page}};
  }
  return root;
}

// Counts the two placement lists before any item is read.
void refuse_too_many_placements(const json& root) {
  // Counted on the raw JSON so that an oversized file is refused before any ObjectReader or
  // SavedPlacement is built. A section that is not an object is skipped here and refused later by
  // top.object().
  std::size_t count = 0;
  for (const char* section : {"complete_stamp", "signature"}) {
    const auto object = root.find(section);
    if (object == root.end() || !object->is_object()) continue;
    const auto list = object->find("placements");
    if (list != object->end() && list->is_array()) count += list->size();
  }
  if (count > MAX_JOB_PLACEMENTS) {
    throw JobFileError("盖章方案中的盖章和签字条目过多（共 " + std::to_string(count) + " 个，最多 " +
                       std::to_string(MAX_JOB_PLACEMENTS) + " 个）。");
  }
}

SavedJob job_from_json(const json& root) {
  // A document that is not an object, or has no version, gets the "not a job" message rather than
  // a key-level refusal.
  if (!root.is_object()) throw JobFileError(NOT_A_JOB_MESSAGE);
  const ObjectReader top(root, "");
  const json* version = top.find("version");
  if (!version) throw JobFileError(NOT_A_JOB_MESSAGE);
  // Version 0, a negative version, 1.5 and "1" all fail this check.
  if (!version->is_number_integer() || version->get<long long>() < 1) top.refuse("version", "应为正整数");
  // A newer version is refused as a whole, not read in part, because its keys may mean things this
  // reader does not know.
  if (version->get<long long>() > JOB_FILE_VERSION) {
    throw JobFileError("盖章方案由更新版本的程序保存（版本 " + std::to_string(version->get<long long>()) +
                       "），请升级本程序后再载入。");
  }

  // Must come after the version checks and before any section is read.
  refuse_too_many_placements(root);

  SavedJob job;
  top.read_choice("size_mode", job.size_mode, SIZE_MODES);
  if (const auto seal = top.object("seal")) {
    SavedSeal saved;
    seal->read("company", saved.company);
    if (saved.company.empty()) seal->refuse("company", "不能为空");
    // The default kind when the seal object has no "kind" key; it is the second of SEAL_KINDS, so
    // the choice check passes.
    saved.kind = "合同章";
    seal->read_choice("kind", saved.kind, SEAL_KINDS);
    job.seal = std::move(saved);
  }
  if (const auto complete = top.object("complete_stamp")) {
    complete->read("enabled", job.complete_enabled);
    complete->read("pages", job.complete_pages);
    complete->read("width", job.complete_width);
    complete->read_choice("position", job.complete_position, POSITIONS);
    complete->read("x_ratio", job.complete_x_ratio);
    complete->read("y_ratio", job.complete_y_ratio);
    for (const ObjectReader& item : complete->list("placements"))
      job.complete_placements.push_back(read_placement(item, false));
  }
  if (const auto seam = top.object("seam_stamp")) {
    seam->read("enabled", job.seam_enabled);
    seam->read("pages", job.seam_pages);
    seam->read("width", job.seam_width);
    seam->read_choice("side", job.seam_side, SIDES);
    seam->read_choice("vertical_position", job.seam_vertical_position, VERTICAL_POSITIONS);
    seam->read("y_ratio", job.seam_y_ratio);
    seam->read("reverse", job.seam_reverse);
    seam->read("max_pages_per_group", job.seam_group_max_pages);
    // Only negatives are refused here; a value of 1 is refused later by validate_saved_job, and 0
    // means no grouping.
    if (job.seam_group_max_pages < 0) seam->refuse("max_pages_per_group", "不能为负数");
    seam->read("double_sided", job.seam_double_sided);
  }
  if (const auto signature = top.object("signature")) {
    signature->read("pages", job.signature_pages);
    signature->read("width", job.signature_width);
    signature->read_choice("position", job.signature_position, POSITIONS);
    signature->read("x_ratio", job.signature_x_ratio);
    signature->read("y_ratio", job.signature_y_ratio);
    for (const ObjectReader& item : signature->list("placements"))
      job.signatures.push_back(read_placement(item, true));
  }
  if (const auto ink = top.object("ink")) {
    ink->read("opacity_percent", job.opacity_percent);
    ink->read("rotation_degrees", job.rotation_degrees);
    ink->read("edge_margin_mm", job.edge_margin_mm);
    ink->read("multiply", job.multiply_ink);
  }
  if (const auto output = top.object("output")) {
    output->read_choice("page_mode", job.output_page_mode, PAGE_MODES);
    output->read("last_page", job.last_page);
    output->read("flatten", job.flatten);
    output->read("break_signatures", job.break_signatures);
  }
  if (const auto signing = top.object("signing")) {
    SavedSigning saved;
    signing->read("certificate", saved.certificate);
    signing->read("reason", saved.reason);
    signing->read("location", saved.location);
    signing->read("show_date", saved.show_date);
    signing->read("page", saved.page);
    job.signing = std::move(saved);
  }
  return job;
}

// The checks of validate_saved_job, each refusal naming its key.
class JobChecker {
 public:
  // `percent_` is fixed from size_mode when the checker is built. `check_pages` is held by
  // reference and must outlive the checker, which it does inside validate_saved_job.
  JobChecker(const SavedJob& job, const std::function<void(std::string_view)>& check_pages)
      : percent_(job.size_mode == "page-width-percent"), check_pages_(check_pages) {}

  void width(const std::string& key, double value) const {
    // Written as !(value > 0) so that NaN is refused as well as 0 and negatives.
    if (!(value > 0.0)) refuse(key, "必须大于 0");
    // Only in page-width-percent mode: 100 passes and 100.5 is refused. Fixed-mm widths have no
    // upper bound.
    if (percent_ && value > 100.0) refuse(key, "按页宽百分比不能超过 100");
  }

  void ratio(const std::string& key, const std::optional<double>& value) const {
    // Both ends are inclusive, and NaN fails the comparison and is refused.
    if (value && !(*value >= 0.0 && *value <= 1.0)) refuse(key, "必须在 0 到 1 之间");
  }

  void pages(const std::string& key, const std::string& value) const {
    // An empty check accepts every page text.
    if (!check_pages_) return;
    try {
      check_pages_(value);
    } catch (const std::invalid_argument& problem) {
      std::string reason = problem.what();
      // Drops one trailing Chinese full stop, three bytes in UTF-8, because refuse() appends its
      // own after the closing bracket.
      if (reason.ends_with("。")) reason.resize(reason.size() - std::string_view("。").size());
      refuse(key, "无效（" + reason + "）");
    }
  }

  // Width, ratios and, unless text places it, pages of a list entry.
  void placement(const std::string& name, const SavedPlacement& placement) const {
    width(name + ".width", placement.width);
    ratio(name + ".x_ratio", placement.x_ratio);
    ratio(name + ".y_ratio", placement.y_ratio);
    // A placement positioned by anchor text skips the page check, since the anchor decides the
    // pages.
    if (!placement.anchor) pages(name + ".pages", placement.pages);
  }

  [[noreturn]] static void refuse(const std::string& key, const std::string& problem) {
    throw JobFileError("盖章方案中“" + key + "”" + problem + "。");
  }

 private:
  bool percent_;
  const std::function<void(std::string_view)>& check_pages_;
};

std::string item_name(const char* list, std::size_t index) {
  return std::string(list) + "[" + std::to_string(index + 1) + "]";
}

}  // namespace

// Checks only the sections the job uses. The complete stamp's own pages and width count only when
// it has no placements, but every ratio is checked whether or not its section is enabled.
void validate_saved_job(const SavedJob& job, const std::function<void(std::string_view pages)>& check_pages) {
  const JobChecker check(job, check_pages);
  if (job.complete_enabled) {
    if (job.complete_placements.empty()) {
      check.pages("complete_stamp.pages", job.complete_pages);
      check.width("complete_stamp.width", job.complete_width);
    }
    for (std::size_t i = 0; i < job.complete_placements.size(); ++i)
      check.placement(item_name("complete_stamp.placements", i), job.complete_placements[i]);
  }
  check.ratio("complete_stamp.x_ratio", job.complete_x_ratio);
  check.ratio("complete_stamp.y_ratio", job.complete_y_ratio);

  if (job.seam_enabled) {
    check.pages("seam_stamp.pages", job.seam_pages);
    check.width("seam_stamp.width", job.seam_width);
    // Grouping needs at least two pages per group; 0 turns grouping off and larger values pass.
    if (job.seam_group_max_pages == 1) JobChecker::refuse("seam_stamp.max_pages_per_group", "必须为 0（不分组）或至少 2");
  }
  check.ratio("seam_stamp.y_ratio", job.seam_y_ratio);

  for (std::size_t i = 0; i < job.signatures.size(); ++i)
    check.placement(item_name("signature.placements", i), job.signatures[i]);
  check.ratio("signature.x_ratio", job.signature_x_ratio);
  check.ratio("signature.y_ratio", job.signature_y_ratio);

  // The range is 0 exclusive to 100 inclusive: 0.5 passes, 0 and 100.1 are refused, and NaN is
  // refused because the comparison fails.
  if (!(job.opacity_percent > 0.0 && job.opacity_percent <= 100.0))
    JobChecker::refuse("ink.opacity_percent", "必须大于 0 且不超过 100");
  if (!(job.edge_margin_mm >= 0.0)) JobChecker::refuse("ink.edge_margin_mm", "不能为负数");
  // last_page matters only in manual page mode, so other modes accept any value, including 0.
  if (job.output_page_mode == "manual" && job.last_page < 1) JobChecker::refuse("output.last_page", "必须大于等于 1");

  if (job.signing) {
    if (job.signing->certificate.empty()) JobChecker::refuse("signing.certificate", "必须填写证书名称");
    // Print-only protection forbids signing the file.
    if (job.flatten) JobChecker::refuse("output.flatten", "必须为 false（数字签名不能与“仅允许打印”保护同时使用）");
    // The signing page is checked with the same page check as the stamp pages.
    check.pages("signing.page", job.signing->page);
  }
}

std::string job_to_json_text(const SavedJob& job) { return store_files::format_json(job_to_json(job)); }

SavedJob job_from_json_text(std::string_view json_text) {
  // The text's size is checked before parsing, so an oversized input is never parsed.
  if (json_text.size() > MAX_JOB_FILE_BYTES) throw JobFileError(TOO_LARGE_MESSAGE);
  json root;
  try {
    root = json::parse(json_text);
  } catch (const json::exception& error) {
    // A parse error becomes a JobFileError with the read prefix and store_files' description of
    // the error.
    throw JobFileError(std::string(READ_PREFIX) + store_files::describe(error));
  }
  return job_from_json(root);
}

SavedJob load_job_file(const fs::path& file) {
  const std::optional<json> root = store_files::rethrow_as<JobFileError>(READ_PREFIX, [&] {
    std::error_code error;
    // is_regular_file takes an error_code, so a missing path does not throw here. The size check
    // then applies only to existing regular files, and a missing file surfaces as an empty result
    // from read_json_file.
    if (fs::is_regular_file(file, error) && fs::file_size(file) > MAX_JOB_FILE_BYTES)
      throw JobFileError(TOO_LARGE_MESSAGE);
    return store_files::read_json_file(file);
  });
  // An empty result is reported as a missing file, with the path given in UTF-8.
  if (!root) throw JobFileError(std::string(READ_PREFIX) + "文件不存在：" + store_files::path_to_utf8(file));
  return job_from_json(*root);
}

void save_job_file(const fs::path& file, const SavedJob& job) {
  const json root = job_to_json(job);
  // Goes through the atomic writer, and any failure becomes a JobFileError with the save prefix.
  store_files::rethrow_as<JobFileError>(SAVE_PREFIX, [&] { store_files::write_json_file_atomically(file, root); });
}

}  // namespace pdf_stamp
