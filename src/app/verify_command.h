#pragma once
// The verify command: the digital signatures of PDF files, one line each.
//
//   orvane verify [--password-file F] FILE...
//
// For every signature: the signer, the signing time, "有效", "签名后文件被改动"
// or "无法验证", and whether it covers the whole file (nothing appended after
// it) or a later revision follows. Only the signed bytes are checked, not
// whether the signer's certificate is trusted.

#include <string>
#include <vector>

namespace orvane::app {

inline constexpr char VERIFY_COMMAND[] = "verify";

// Exit statuses: 0 every signature of every file is valid; 1 a signature is
// not, or a file has none or cannot be read; 2 a wrong command line.
int run_verify_command(const std::vector<std::string>& arguments);

}  // namespace orvane::app
