#include "app/batch_command.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/stores/store_files.h"

namespace orvane::app {

namespace fs = std::filesystem;
using pdf_stamp::store_files::path_from_utf8;
using pdf_stamp::store_files::path_to_utf8;

namespace {

constexpr int MAX_JOBS = 64;

std::string lower_suffix(const fs::path& file) {
  return pdf_stamp::text::encode_utf8(pdf_stamp::text::to_lower(
      pdf_stamp::text::decode_utf8(path_to_utf8(file.extension()))));
}

bool is_supported(const fs::path& file) {
  const std::string suffix = lower_suffix(file);
  return std::find(pdf_stamp::SUPPORTED_INPUT_EXTENSIONS.begin(), pdf_stamp::SUPPORTED_INPUT_EXTENSIONS.end(),
                   suffix) != pdf_stamp::SUPPORTED_INPUT_EXTENSIONS.end();
}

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
    if (!entry.is_regular_file(error) || !is_supported(entry.path())) return;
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

BatchArguments parse_batch_arguments(const std::vector<std::string>& arguments) {
  BatchArguments parsed;
  std::set<std::string> seen;
  const auto value_of = [&](std::size_t& i) -> const std::string& {
    const std::string& option = arguments[i];
    if (!seen.insert(option).second) throw BatchUsageError("选项 " + option + " 只能指定一次。");
    if (i + 1 >= arguments.size()) throw BatchUsageError("选项 " + option + " 缺少参数。");
    return arguments[++i];
  };
  const auto flag = [&](const std::string& option) {
    if (!seen.insert(option).second) throw BatchUsageError("选项 " + option + " 只能指定一次。");
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      parsed.inputs.push_back(path_from_utf8(argument));
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else if (argument == "--job") {
      parsed.job = path_from_utf8(value_of(i));
    } else if (argument == "--output-dir") {
      parsed.output_dir = path_from_utf8(value_of(i));
    } else if (argument == "--suffix") {
      parsed.suffix = value_of(i);
      if (parsed.suffix.find_first_of("/\\") != std::string::npos)
        throw BatchUsageError("--suffix 不能包含路径分隔符。");
    } else if (argument == "--overwrite") {
      flag(argument);
      parsed.overwrite = true;
    } else if (argument == "--recursive") {
      flag(argument);
      parsed.recursive = true;
    } else if (argument == "--jobs") {
      const std::string& text = value_of(i);
      const std::optional<int> jobs = pdf_stamp::text::read_whole_int(text);
      if (!jobs || *jobs < 1 || *jobs > MAX_JOBS)
        throw BatchUsageError("--jobs 必须是 1 到 " + std::to_string(MAX_JOBS) + " 之间的整数。");
      parsed.jobs = *jobs;
    } else if (argument == "--password-file") {
      parsed.password_file = path_from_utf8(value_of(i));
    } else if (argument.starts_with("--password")) {
      throw BatchUsageError("密码不能写在命令行上，请把密码写进文件并使用 --password-file 文件。");
    } else {
      throw BatchUsageError("未知选项：" + argument + "（用 --help 查看用法）");
    }
  }
  if (parsed.help) return parsed;
  if (parsed.job.empty()) throw BatchUsageError("缺少 --job 方案文件（用 --help 查看用法）。");
  if (parsed.inputs.empty()) throw BatchUsageError("请至少指定一个要盖章的文件或文件夹。");
  if (parsed.suffix.empty() && !parsed.output_dir)
    throw BatchUsageError("--suffix 为空时必须用 --output-dir 指定另一个输出文件夹，以免覆盖原文件。");
  return parsed;
}

std::string batch_help_text() {
  return "用法：orvane stamp --job 方案.json 输入… [选项]\n"
         "\n"
         "按保存的盖章方案给多个文件盖章。输入可以是 PDF、Word 文档（.doc/.docx）、\n"
         "图片（.bmp/.jpg/.jpeg/.png/.tif/.tiff/.webp）或文件夹（其中支持的文件）。\n"
         "原文件不会被修改；每个输出文件要么完整写出，要么不写。\n"
         "\n"
         "选项：\n"
         "  --job 文件            盖章方案（在窗口中用“保存方案…”保存），必填\n"
         "  --output-dir 文件夹   输出到该文件夹（默认：与输入文件放在一起）\n"
         "  --suffix 后缀         输出文件名后缀（默认：_盖章，例如 合同_盖章.pdf）\n"
         "  --overwrite           替换已经存在的输出文件（默认：跳过并报告失败）\n"
         "  --jobs N              同时处理的文件数（默认：CPU 核数）\n"
         "  --password-file 文件  加密 PDF 的密码，取文件第一行（密码不能写在命令行上）\n"
         "  --recursive           也处理文件夹中的子文件夹\n"
         "  --help                显示本说明\n"
         "\n"
         "退出状态：0 全部成功；1 有文件失败；2 命令行或方案有误；130 被 Ctrl+C 中断。\n"
         "Ctrl+C 会停止批量处理：正在处理的文件不会留下不完整的输出。\n";
}

std::vector<BatchItem> collect_batch_items(const BatchArguments& arguments) {
  std::vector<BatchItem> items;
  std::set<std::string> inputs_seen;
  std::map<std::string, std::size_t> outputs_seen;
  const auto add = [&](const fs::path& input, std::optional<std::string> problem) {
    if (!inputs_seen.insert(identity(input)).second) return;
    BatchItem item;
    item.input = input;
    const fs::path folder = arguments.output_dir ? *arguments.output_dir : input.parent_path();
    item.output = folder / path_from_utf8(path_to_utf8(input.stem()) + arguments.suffix + ".pdf");
    item.problem = std::move(problem);
    if (!item.problem) {
      const auto [found, inserted] = outputs_seen.emplace(identity(item.output), items.size());
      if (!inserted) {
        item.problem = "输出文件名与 " + path_to_utf8(items[found->second].input) + " 的输出相同：" +
                       path_to_utf8(item.output.filename());
      }
    }
    items.push_back(std::move(item));
  };
  for (const fs::path& input : arguments.inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      try {
        for (const fs::path& file : folder_files(input, arguments.recursive, arguments.suffix)) add(file, std::nullopt);
      } catch (const fs::filesystem_error& failure) {
        add(input, "无法读取文件夹：" + std::string(failure.code().message()));
      }
    } else if (!fs::exists(status)) {
      add(input, std::string("文件不存在。"));
    } else if (!fs::is_regular_file(status)) {
      add(input, std::string("不是普通文件。"));
    } else if (!is_supported(input)) {
      add(input, "不支持的文件类型：" + (lower_suffix(input).empty() ? std::string("（无扩展名）") : lower_suffix(input)));
    } else {
      add(input, std::nullopt);
    }
  }
  return items;
}

std::string read_password_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw BatchUsageError("无法读取密码文件：" + path_to_utf8(file));
  std::string line;
  std::getline(in, line);
  if (in.bad()) throw BatchUsageError("无法读取密码文件：" + path_to_utf8(file));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace orvane::app
