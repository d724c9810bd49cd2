/*
 * Turns the words after the stamp command into BatchArguments and supplies the command's help
 * text. It lists the documents a batch will stamp through collect_batch_documents and escapes text
 * before it is printed to a terminal. collect_batch_items takes the inputs, output folder, suffix
 * and recursive flag from arguments that parse_batch_arguments has already accepted.
 */
#include "app/batch_command.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/common/unicode_text.h"
#include "pdf_stamp/jobs/batch_documents.h"
#include "pdf_stamp/stores/store_files.h"

namespace orvane::app {

namespace fs = std::filesystem;
using pdf_stamp::store_files::path_from_utf8;
using pdf_stamp::store_files::path_to_utf8;

namespace {

constexpr int MAX_JOBS = 64;

}  // namespace

BatchArguments parse_batch_arguments(const std::vector<std::string>& arguments) {
  BatchArguments parsed;
  std::set<std::string> seen;
  // Takes the value after option i: records the option so a repeat throws, throws when nothing
  // follows, and advances i to the value so the loop's own ++i steps past it; for "--job a.json
  // x.pdf", i goes from 0 to 1 here and the loop resumes at x.pdf.
  const auto value_of = [&](std::size_t& i) -> const std::string& {
    const std::string& option = arguments[i];
    if (!seen.insert(option).second) throw BatchUsageError("选项 " + option + " 只能指定一次。");
    if (i + 1 >= arguments.size()) throw BatchUsageError("选项 " + option + " 缺少参数。");
    return arguments[++i];
  };
  // Same repeat check for options without a value; --help does not pass through it, so it may be
  // repeated.
  const auto flag = [&](const std::string& option) {
    if (!seen.insert(option).second) throw BatchUsageError("选项 " + option + " 只能指定一次。");
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // After "--" every word, even one starting with "-", is an input; a lone "-" is always an
    // input.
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
      // The suffix becomes part of each output file name, so a separator in it is refused.
      if (parsed.suffix.find_first_of("/\\") != std::string::npos)
        throw BatchUsageError("--suffix 不能包含路径分隔符。");
    } else if (argument == "--overwrite") {
      flag(argument);
      parsed.overwrite = true;
    } else if (argument == "--recursive") {
      flag(argument);
      parsed.recursive = true;
    } else if (argument == "--break-signatures") {
      flag(argument);
      parsed.break_signatures = true;
    } else if (argument == "--jobs") {
      const std::string& text = value_of(i);
      const std::optional<int> jobs = pdf_stamp::text::read_whole_int(text);
      if (!jobs || *jobs < 1 || *jobs > MAX_JOBS)
        throw BatchUsageError("--jobs 必须是 1 到 " + std::to_string(MAX_JOBS) + " 之间的整数。");
      parsed.jobs = *jobs;
    } else if (argument == "--password-file") {
      parsed.password_file = path_from_utf8(value_of(i));
    } else if (argument == "--certificate-password-file") {
      parsed.certificate_password_file = path_from_utf8(value_of(i));
    } else if (argument.starts_with("--password") || argument.starts_with("--certificate-password")) {
      throw BatchUsageError("密码不能写在命令行上，请把密码写进文件并使用 --password-file 文件。");
    } else {
      throw BatchUsageError("未知选项：" + argument + "（用 --help 查看用法）");
    }
  }
  // Help returns before the required-option checks, so "--help" alone is accepted.
  if (parsed.help) return parsed;
  if (parsed.job.empty()) throw BatchUsageError("缺少 --job 方案文件（用 --help 查看用法）。");
  if (parsed.inputs.empty()) throw BatchUsageError("请至少指定一个要盖章的文件或文件夹。");
  // With an empty suffix and no output folder, an output would sit in the input's folder as its
  // stem plus ".pdf", which is the original's own name for a PDF.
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
         "  --overwrite           替换已经存在的输出文件（默认：保留它们，报告为“已跳过”）\n"
         "  --jobs N              同时处理的文件数（默认：CPU 核数）\n"
         "  --password-file 文件  加密 PDF 的密码，取文件第一行（密码不能写在命令行上）\n"
         "  --certificate-password-file 文件\n"
         "                        数字签名证书的密码，取文件第一行\n"
         "  --recursive           也处理文件夹中的子文件夹\n"
         "  --break-signatures    允许展平、加密或删除页面使输入文件中的数字签名失效\n"
         "                        （默认：带数字签名的文件只以追加修订的方式盖章，否则报告失败）\n"
         "  --help                显示本说明\n"
         "\n"
         "退出状态：0 全部成功（或已跳过）；1 有文件失败；2 命令行或方案有误；130 被 Ctrl+C 中断。\n"
         "Ctrl+C 会停止批量处理：正在处理的文件不会留下不完整的输出。\n";
}

std::vector<BatchItem> collect_batch_items(const BatchArguments& arguments) {
  return pdf_stamp::jobs::collect_batch_documents(arguments.inputs, arguments.output_dir, arguments.suffix,
                                                  arguments.recursive);
}

std::string terminal_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Control bytes become \n, \r, \t or \x plus two lowercase hex digits; ESC (0x1b) takes HEX[1]
  // and HEX[0xb] and gives "\x1b".
  const auto escaped = [](unsigned char byte) {
    switch (byte) {
      case '\n':
        return std::string("\\n");
      case '\r':
        return std::string("\\r");
      case '\t':
        return std::string("\\t");
      default:
        return std::string("\\x") + HEX[byte >> 4] + HEX[byte & 0xf];
    }
  };
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f) {
      out += escaped(byte);
      ++at;
      continue;
    }
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    // One UTF-8 sequence: kept when valid and not a C1 control (U+0080 to
    // U+009F, which some terminals obey like ESC sequences).
    const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    const std::string_view sequence = text.substr(at, length);
    // A sequence cut short by the end of the text is shorter than length, so it is invalid.
    const bool valid = length > 1 && sequence.size() == length && pdf_stamp::text::is_valid_utf8(sequence);
    // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f, so a second byte below 0xa0
    // marks C1; U+009B becomes "\xc2\x9b".
    const bool c1 = valid && byte == 0xc2 && static_cast<unsigned char>(sequence[1]) < 0xa0;
    if (!valid || c1) {
      // A valid C1 sequence is escaped whole and skipped. An invalid one escapes only its first
      // byte and resumes at the next, so "\xe4\xb8" at the end of the text is escaped one byte per
      // pass.
      for (const char c : valid ? sequence : sequence.substr(0, 1)) out += escaped(static_cast<unsigned char>(c));
      at += valid ? length : 1;
      continue;
    }
    out += sequence;
    at += length;
  }
  return out;
}

}  // namespace orvane::app
