// `orvane verify`: each signature of each file, and an exit status a script
// can trust.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using testing::HasSubstr;

// One file signed by a test CA is verified, then the same file with one byte changed, then an
// unsigned file, then no file at all. The exit status is 0 for a valid signature, 1 for a changed
// or unsigned file, and 2 when the file argument is missing.
TEST(VerifyCommand, NamesEachSignatureAndFailsOnAChangedFile) {
  const ot::TempDir dir;
  const ot::TestSigner signer = ot::make_test_signer(dir / "ca", "Party A");
  ot::write_pdf(ot::text_document(1), dir / "plain.pdf");
  ot::sign_with_openssl(signer, dir / "plain.pdf", dir / "signed.pdf", ot::OwnSignatureFormat::CadesDetached);

  std::string out;
  EXPECT_EQ(ot::run_program({ORVANE_EXECUTABLE, "verify", (dir / "signed.pdf").string()}, &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("1 个数字签名"));
  EXPECT_THAT(out, HasSubstr("Party A"));
  EXPECT_THAT(out, HasSubstr("有效，覆盖整个文件"));

  // One signed byte changed (the header's version): no longer the signed file.
  std::string bytes = ot::read_file(dir / "signed.pdf");
  ASSERT_EQ(bytes.rfind("%PDF-1.", 0), 0u);
  // bytes[7] is the minor-version digit of "%PDF-1.x". Swapping 4 and 5 (any other digit becomes
  // 4) changes exactly one byte inside the signed range, and the file still opens.
  bytes[7] = bytes[7] == '4' ? '5' : '4';
  ot::write_file(dir / "changed.pdf", bytes);
  out.clear();
  EXPECT_EQ(ot::run_program({ORVANE_EXECUTABLE, "verify", (dir / "changed.pdf").string()}, &out), 1) << out;
  EXPECT_THAT(out, HasSubstr("签名后文件被改动"));

  out.clear();
  EXPECT_EQ(ot::run_program({ORVANE_EXECUTABLE, "verify", (dir / "plain.pdf").string()}, &out), 1) << out;
  EXPECT_THAT(out, HasSubstr("没有数字签名"));
  // Without a file argument the status is 2, which keeps a misused command distinct from a failed
  // verification.
  EXPECT_EQ(ot::run_program({ORVANE_EXECUTABLE, "verify"}, &out), 2);
}

}  // namespace
