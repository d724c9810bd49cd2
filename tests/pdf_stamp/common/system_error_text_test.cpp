/*
 * Checks how describe_system_error builds its message: a fixed Chinese reason chosen from the
 * error code, then the system's own message in full-width parentheses, followed by one path when
 * the error is a filesystem error.
 */
#include "pdf_stamp/common/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;

TEST(SystemErrorText, NamesTheReasonThenTheSystemTextAndTheTargetPath) {
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  // For a full disk the reason comes first, then full.message(), then ": " and the path, all
  // inside the parentheses.
  EXPECT_EQ(describe_system_error(fs::filesystem_error("write", fs::path("/data/a.json"), full)),
            "磁盘空间不足（" + full.message() + ": /data/a.json）");
  // A rename or copy names its target, not the temporary file.
  EXPECT_EQ(describe_system_error(fs::filesystem_error("rename", fs::path("/data/.orvane-x.json"),
                                                       fs::path("/data/中文.json"), full)),
            "磁盘空间不足（" + full.message() + ": /data/中文.json）");
  // A plain system_error has no path, so the parentheses hold only the system message.
  EXPECT_EQ(describe_system_error(std::system_error(full)), "磁盘空间不足（" + full.message() + "）");
}

TEST(SystemErrorText, CodesWithoutAReasonOfTheirOwnAreSystemErrors) {
  // A code with no entry of its own falls back to the general system-error reason.
  EXPECT_EQ(system_error_reason(std::make_error_code(std::errc::protocol_error)), "系统错误");
  // A code from system_category still gets its own reason, as EACCES does here.
  EXPECT_EQ(system_error_reason(std::error_code(EACCES, std::system_category())), "没有访问权限");
#ifdef EDQUOT
  // EDQUOT is not defined on every platform, so this check only exists where it is.
  EXPECT_EQ(system_error_reason(std::error_code(EDQUOT, std::generic_category())), "超出磁盘配额");
#endif
}

}  // namespace
}  // namespace pdf_stamp
