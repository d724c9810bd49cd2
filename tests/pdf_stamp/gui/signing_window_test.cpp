// The digital signature from the window: a certificate imported through the
// window, the stamp it will show marked in the preview, the password asked
// at the start and never kept, and the output trusted by an independent
// verifier; the print-only protection refused before anything is written.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>

#include <string>

#include "gui_test_support.h"
#include "pdf_stamp/core/pdf_signing.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/signing.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::gui::StampApp;

constexpr int JOB_TIMEOUT_MS = 300000;

class SigningWindowTest : public WindowTest {
 protected:
  // The window with a library seal, a two-page contract loaded and the test
  // signer's certificate imported through 导入证书….
  StampApp& ready_window() {
    StampApp& app = open_window();
    signer_ = ot::make_test_signer(work() / "ca", "甲方公司");
    const fs::path seal = work() / "seal.png";
    ot::write_rgba_png(seal, ot::seal_image(240, 240));
    app.company_var.set("测试公司");
    dialogs_->file_answers.push_back(seal);
    QTest::mouseClick(find<QPushButton>("import_stamp_button"), Qt::LeftButton);

    ot::PdfSpec spec = ot::text_document(2);
    ot::write_pdf(spec, work() / "contract.pdf");
    app._load_input_file(work() / "contract.pdf");
    wait_for_refresh();

    dialogs_->file_answers.push_back(signer_.pkcs12);
    dialogs_->secret_answers.push_back(signer_.pkcs12_password);
    QTest::mouseClick(find<QPushButton>("import_certificate_button"), Qt::LeftButton);
    wait_for_refresh();
    dialogs_->shown.clear();
    return app;
  }

  void press_start_and_wait() {
    QTest::mouseClick(find<QPushButton>("submit_button"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->processing; }, JOB_TIMEOUT_MS));
  }

  ot::TestSigner signer_;
};

TEST_F(SigningWindowTest, ImportedCertificateSignsTheStampedContract) {
  StampApp& app = ready_window();
  auto* combo = find<QComboBox>("certificate_combo");
  ASSERT_EQ(combo->count(), 1);
  EXPECT_NE(utf8(combo->currentText()).find("甲方公司"), std::string::npos);
  EXPECT_TRUE(find<QCheckBox>("digital_signature_check")->isChecked()) << "importing chooses it";

  // The complete stamp of the last page is the signature's: the preview says so.
  app.flatten_var.set(false);
  app._go_to_preview_page(1);
  wait_for_refresh();
  EXPECT_FALSE(app.preview_canvas->items_with_tag("signature_mark").isEmpty());
  app._go_to_preview_page(0);
  wait_for_refresh();
  EXPECT_TRUE(app.preview_canvas->items_with_tag("signature_mark").isEmpty()) << "only on the signing page";

  dialogs_->secret_answers.push_back(signer_.pkcs12_password);
  press_start_and_wait();
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.front().kind, "secret");
  EXPECT_EQ(dialogs_->shown.back().title, "生成成功") << dialogs_->shown.back().text;
  const fs::path output = app.output_var.get();
  const ot::NssDatabase nss(work() / "nss", signer_);
  const std::vector<ot::PdfsigSignature> signatures = ot::pdfsig_verify(nss, output);
  ASSERT_EQ(signatures.size(), 1u);
  EXPECT_TRUE(signatures[0].valid);
  EXPECT_TRUE(signatures[0].total_document_signed);
  EXPECT_EQ(signatures[0].signature_type, "ETSI.CAdES.detached");
  EXPECT_TRUE(ot::find_bounding_box(ot::render_page(output, 2, 36), ot::is_red)) << "the seal shows";
}

TEST_F(SigningWindowTest, RefusalsAndACancelledPasswordWriteNothing) {
  StampApp& app = ready_window();
  const fs::path output = app.output_var.get();

  // The print-only protection forbids signing: refused before any question.
  app.flatten_var.set(true);
  press_start_and_wait();
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].text, pdf_stamp::SIGNING_WITH_PRINT_ONLY_REFUSAL);
  EXPECT_FALSE(fs::exists(output));

  // No password given: nothing runs.
  app.flatten_var.set(false);
  dialogs_->shown.clear();
  press_start_and_wait();
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown[0].kind, "secret");
  EXPECT_FALSE(fs::exists(output));

  // A wrong password: the job fails with the store's message.
  dialogs_->shown.clear();
  dialogs_->secret_answers.push_back("wrong");
  press_start_and_wait();
  EXPECT_NE(dialogs_->shown.back().text.find("证书密码不正确"), std::string::npos) << dialogs_->shown.back().text;
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
