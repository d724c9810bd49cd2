/*
 * Parses the verify command line, reads an optional password from a file, then lists each PDF's
 * signatures and folds every result into one exit status. Options and file names are read in a
 * single pass. An unknown option, or an option without its value, stops with status 2 before any
 * file is opened. Each file is handled on its own: a read failure, a file with no signatures or a
 * signature that is not Valid clears all_valid, but the loop goes on so that every file is
 * reported. The one password is used for every file.
 */
#include "app/verify_command.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/batch_command.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/stores/store_files.h"

namespace orvane::app {

namespace fs = std::filesystem;
using pdf_stamp::store_files::path_from_utf8;

namespace {

constexpr char HELP[] =
    "用法：orvane verify [--password-file 文件] PDF…\n"
    "列出每个 PDF 中的数字签名：签名人、签名时间、是否有效（签名后文件是否被改动），\n"
    "以及签名是否覆盖整个文件。只检查签名的数据是否完整，不检查签名证书是否受信任。\n"
    "\n"
    "退出状态：0 全部签名有效；1 有签名无效、文件没有签名或无法读取；2 命令行有误。\n";

void print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int run_verify_command(const std::vector<std::string>& arguments) {
  std::vector<fs::path> files;
  std::optional<fs::path> password_file;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(HELP, stdout);
      return 0;
    }
    if (argument == "--password-file") {
      // The value must be the next argument; otherwise arguments[++i] would read past the end.
      if (i + 1 >= arguments.size()) {
        std::fputs("选项 --password-file 缺少参数。\n", stderr);
        return 2;
      }
      // Advancing i skips the value, so it is never taken as a PDF. A repeated option keeps the
      // last value.
      password_file = path_from_utf8(arguments[++i]);
    } else if (argument.starts_with("--")) {
      std::fputs(("未知选项：" + argument + "\n").c_str(), stderr);
      return 2;
    } else {
      files.push_back(path_from_utf8(argument));
    }
  }
  if (files.empty()) {
    std::fputs("请给出要检查的 PDF 文件。\n", stderr);
    return 2;
  }
  std::string password;
  try {
    // Without --password-file the password stays empty. A password file that read_password_file
    // rejects with invalid_argument counts as a command-line error (status 2), not a file error.
    if (password_file) password = read_password_file(*password_file);
  } catch (const std::invalid_argument& error) {
    std::fputs((std::string(error.what()) + "\n").c_str(), stderr);
    return 2;
  }

  bool all_valid = true;
  for (const fs::path& file : files) {
    const std::string name = pdf_stamp::store_files::path_to_utf8(file);
    std::vector<pdf_stamp::SignatureInfo> signatures;
    try {
      // An invalid_argument from list_signatures becomes that file's line and the next file is
      // tried; any other exception leaves this function.
      signatures = pdf_stamp::list_signatures(file, password);
    } catch (const std::invalid_argument& error) {
      print(name + "：" + error.what());
      all_valid = false;
      continue;
    }
    if (signatures.empty()) {
      print(name + "：没有数字签名。");
      all_valid = false;
      continue;
    }
    print(name + "：" + std::to_string(signatures.size()) + " 个数字签名");
    int number = 0;
    for (const pdf_stamp::SignatureInfo& signature : signatures) {
      // An empty time text stands for an unknown signing time.
      const std::string time = pdf_stamp::signing_time_text(signature.signing_time);
      print("  " + std::to_string(++number) + ". " + signature.signer + "，" +
            (time.empty() ? std::string("签名时间不详") : time) + "，" +
            pdf_stamp::signature_status_text(signature.status) + "，" +
            (signature.covers_whole_file ? "覆盖整个文件" : "之后还有修订（签名只覆盖此前的内容）"));
      if (signature.status != pdf_stamp::SignatureStatus::Valid) all_valid = false;
    }
  }
  return all_valid ? 0 : 1;
}

}  // namespace orvane::app
