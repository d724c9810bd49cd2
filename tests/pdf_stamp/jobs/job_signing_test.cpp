// A job that ends with a digital signature: the seal it shows sits where the
// same job without signing inks it, drawn by the signature instead of the
// page, and an independent verifier trusts the result; every refusal comes
// before anything is written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/core/cades_signature.h"
#include "pdf_stamp/core/pdf_signing.h"
#include "pdf_stamp/jobs/document_job.h"
#include "pdf_stamp/stores/certificate_store.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace pdf_stamp::jobs {
namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;

// At 36 dpi one rendered pixel is two PDF points, so the one-pixel tolerance in the box checks
// below allows about two points.
constexpr int DPI = 36;

// The application data folder of these tests: the certificate store lives
// there while a test runs.
class DataFolder {
 public:
  // Saves the current LOCALAPPDATA before pointing it at the test's folder, so that a store found
  // through that variable lands inside this test's own directory.
  explicit DataFolder(const fs::path& folder) {
    const char* previous = std::getenv("LOCALAPPDATA");
    // When the variable was unset, saved_ stays empty and the destructor removes the variable
    // rather than setting it to an empty value.
    if (previous != nullptr) saved_ = previous;
    setenv("LOCALAPPDATA", folder.c_str(), 1);
  }
  // Puts the variable back as it was before construction, so later tests see the environment
  // unchanged.
  ~DataFolder() {
    if (saved_)
      setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else
      unsetenv("LOCALAPPDATA");
  }
  // Copying is deleted so that only one object ever restores the variable.
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

 private:
  // Empty when LOCALAPPDATA was absent at construction.
  std::optional<std::string> saved_;
};

// Suite-wide signer and NSS database, plus a fresh temporary folder, seal image, data folder and
// imported certificate id for each test.
class JobSigningTest : public testing::Test {
 protected:
  // Built once and shared by every test; the NSS database is made from *signer_, so signer_ must
  // exist first.
  static void SetUpTestSuite() {
    shared_ = new ot::TempDir;
    signer_ = new ot::TestSigner(ot::make_test_signer(shared_->path() / "ca", "甲方公司"));
    nss_ = new ot::NssDatabase(shared_->path() / "nss", *signer_);
  }
  // Deletes in the reverse order of creation, because nss_ was built from signer_ and both live
  // under shared_.
  static void TearDownTestSuite() {
    delete nss_;
    delete signer_;
    delete shared_;
  }

  // Members are constructed before SetUp, so LOCALAPPDATA already points at dir_/data when the
  // certificate is imported; the resulting id is what signing() names.
  void SetUp() override {
    ot::write_rgba_png(dir_ / "seal.png", ot::seal_image(200, 200));
    id_ = CertificateStore().import_certificate(signer_->pkcs12, signer_->pkcs12_password).id;
  }

  // A seal of 40 mm in the middle of the last page.
  DocumentJob sealed_job() const {
    DocumentJob job;
    job.options.stamp_image = dir_ / "seal.png";
    job.options.normal_enabled = true;
    job.options.seam_enabled = false;
    // FIXED_MM together with width_value 40 gives a 40 mm wide seal whatever the page size; the
    // seam stamp is off so only the normal seal is drawn.
    job.options.size_mode = size_mode::FIXED_MM;
    job.options.flatten_output = false;
    NormalStampPlacement placement;
    // "last" puts the seal on page 2 of the two-page documents, which is why the checks look for
    // red on page 2 and expect none on page 1.
    placement.page_range = "last";
    placement.width_value = 40.0;
    placement.position = position::CENTER;
    job.options.normal_placements.push_back(placement);
    return job;
  }

  // The password comes from the same signer whose PKCS#12 SetUp imported; the refusal cases change
  // fields of this value afterwards.
  JobSigning signing() const {
    JobSigning signing;
    signing.certificate = id_;
    signing.password = signer_->pkcs12_password;
    signing.reason = "同意合同条款";
    signing.location = "上海";
    return signing;
  }

  // Runs pdfsig against the suite's NSS database, which is what lets it report the test
  // certificate as trusted; the checks search the captured text for exact lines.
  std::string pdfsig_report(const fs::path& pdf) const {
    std::string report;
    ot::run_program({"pdfsig", "-nssdir", nss_->nssdir(), pdf.string()}, &report);
    return report;
  }

  static ot::TempDir* shared_;
  static ot::TestSigner* signer_;
  static ot::NssDatabase* nss_;
  // Declaration order matters: dir_ is built before data_, whose initializer uses dir_.
  ot::TempDir dir_;
  DataFolder data_{dir_ / "data"};
  std::string id_;
};
// Static members start null and are only set in SetUpTestSuite.
ot::TempDir* JobSigningTest::shared_ = nullptr;
ot::TestSigner* JobSigningTest::signer_ = nullptr;
ot::NssDatabase* JobSigningTest::nss_ = nullptr;

// name becomes the test suffix, page is the shape of the second page, and flatten sets
// flatten_output for both the plain and the signed run.
struct PageShape {
  const char* name;
  ot::PageSpec page;
  bool flatten;
};

// A page turned by 90 degrees, so the seal must still land where the unsigned run puts it in the
// rendered view.
ot::PageSpec rotated_page() {
  ot::PageSpec page;
  page.rotate = 90;
  return page;
}

// Shifts the page origin and adds a crop box smaller than the page, so the visible area no longer
// starts at the origin.
ot::PageSpec cropped_page() {
  ot::PageSpec page;
  page.x0 = 20;
  page.y0 = 30;
  page.crop_box = std::array<double, 4>{57, 67, 520, 760};
  return page;
}

class SignedSeal : public JobSigningTest, public testing::WithParamInterface<PageShape> {};

TEST_P(SignedSeal, ShowsWhereTheUnsignedJobInksTheSealAndIsTrusted) {
  ot::PdfSpec spec;
  // Page 1 is always plain; only page 2, the one sealed by "last", takes the shape under test.
  spec.pages = {ot::PageSpec{}, GetParam().page};
  spec.pages[1].content = ot::text_line(100, 300, 12, "CONTRACT");
  ot::write_pdf(spec, dir_ / "contract.pdf");

  DocumentJob plain = sealed_job();
  plain.options.flatten_output = GetParam().flatten;
  // The unsigned run is the reference for where the seal appears.
  stamp_document(plain, dir_ / "contract.pdf", dir_ / "plain.pdf", {});
  // Copies the plain job so the only differences are the signing settings.
  DocumentJob signed_job = plain;
  signed_job.signing = signing();
  signed_job.signing->show_date = false;
  // Writes into an "out" subfolder so the listing at the end can show that no other file is left
  // beside the result.
  EXPECT_EQ(stamp_document(signed_job, dir_ / "contract.pdf", dir_ / "out" / "signed.pdf", {}), 1);
  const fs::path output = dir_ / "out" / "signed.pdf";

  // Render pages are numbered from 1 here; each box encloses the pixels is_red accepts.
  const auto plain_box = ot::find_bounding_box(ot::render_page(dir_ / "plain.pdf", 2, DPI), ot::is_red);
  const auto signed_box = ot::find_bounding_box(ot::render_page(output, 2, DPI), ot::is_red);
  ASSERT_TRUE(plain_box && signed_box);
  EXPECT_NEAR(signed_box->left, plain_box->left, 1);
  EXPECT_NEAR(signed_box->right, plain_box->right, 1);
  EXPECT_NEAR(signed_box->top, plain_box->top, 1);
  EXPECT_NEAR(signed_box->bottom, plain_box->bottom, 1);
  // The signature draws the seal; the page itself no longer does.
  EXPECT_FALSE(ot::find_bounding_box(ot::render_page_content(output, 2, DPI), ot::is_red));
  // Page 1 carries no seal in the signed output either.
  EXPECT_FALSE(ot::find_bounding_box(ot::render_page(output, 1, DPI), ot::is_red));

  const std::string report = pdfsig_report(output);
  EXPECT_NE(report.find("Signer Certificate Common Name: 甲方公司"), std::string::npos) << report;
  // pdfsig must see a detached CAdES signature that is valid, trusted through the NSS database and
  // covers the whole document.
  EXPECT_NE(report.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << report;
  EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos) << report;
  EXPECT_NE(report.find("Certificate Validation: Certificate is Trusted."), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  // The source contract is still in place after signing.
  EXPECT_TRUE(fs::exists(dir_ / "contract.pdf"));
  EXPECT_EQ(ot::list_folder(dir_ / "out"), std::vector<std::string>{"signed.pdf"}) << "nothing else is left";
}

// Four cases: plain, turned and cropped pages, and a plain page with flattened output; the lambda
// names each case after PageShape.name.
INSTANTIATE_TEST_SUITE_P(Pages, SignedSeal,
                         testing::Values(PageShape{"Plain", ot::PageSpec{}, false},
                                         PageShape{"Turned", rotated_page(), false},
                                         PageShape{"Cropped", cropped_page(), false},
                                         PageShape{"Flattened", ot::PageSpec{}, true}),
                         [](const testing::TestParamInfo<PageShape>& info) { return info.param.name; });

TEST_F(JobSigningTest, APageWithoutACompleteStampSignsInvisiblyAndKeepsEverySeal) {
  ot::PdfSpec spec;
  spec.pages.resize(2);
  ot::write_pdf(spec, dir_ / "contract.pdf");
  DocumentJob job = sealed_job();
  job.signing = signing();
  // Signing goes on page 1 while the seal sits only on page 2, so the signature has no complete
  // stamp to show.
  job.signing->page = "1";
  stamp_document(job, dir_ / "contract.pdf", dir_ / "signed.pdf", {});

  // Rendering only the page content still finds red on page 2, so the seal was left in the page
  // rather than moved into the signature.
  EXPECT_TRUE(ot::find_bounding_box(ot::render_page_content(dir_ / "signed.pdf", 2, DPI), ot::is_red))
      << "the seal stays in the page";
  const std::string report = pdfsig_report(dir_ / "signed.pdf");
  EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
}

TEST_F(JobSigningTest, TheNextPartySignsOurOutputAndBothStayValid) {
  ot::PdfSpec spec;
  spec.pages.resize(1);
  ot::write_pdf(spec, dir_ / "contract.pdf");
  DocumentJob job = sealed_job();
  job.signing = signing();
  // Shows the date this time, so the appearance that carries the date is also covered.
  job.signing->show_date = true;
  stamp_document(job, dir_ / "contract.pdf", dir_ / "ours.pdf", {});
  // A second party adds its own signature in a field named PartyB with pdfsig, after ours.
  ot::sign_with_pdfsig(*nss_, dir_ / "ours.pdf", dir_ / "theirs.pdf", {.field_name = "PartyB", .user_password = {}});

  const std::vector<ot::PdfsigSignature> signatures = ot::pdfsig_verify(*nss_, dir_ / "theirs.pdf");
  // Both signatures must be reported and valid, so appending the second one did not break ours.
  ASSERT_EQ(signatures.size(), 2u);
  EXPECT_TRUE(signatures[0].valid);
  EXPECT_TRUE(signatures[1].valid);
}

struct Refusal {
  const char* name;
  std::function<void(DocumentJob&)> change;
  // An empty message accepts any refusal text, since every string starts with it.
  std::string message;  // the start of the refusal
};

class SigningRefusals : public JobSigningTest, public testing::WithParamInterface<Refusal> {};

// The earlier output exists and overwrite is on, so in every case except OutputExists only the
// refusal itself stops the write.
TEST_P(SigningRefusals, WriteNothingAndKeepTheEarlierOutput) {
  ot::PdfSpec spec;
  spec.pages.resize(1);
  ot::write_pdf(spec, dir_ / "contract.pdf");
  ot::write_file(dir_ / "out.pdf", "earlier output");
  DocumentJob job = sealed_job();
  job.options.overwrite = true;
  job.signing = signing();
  GetParam().change(job);
  try {
    stamp_document(job, dir_ / "contract.pdf", dir_ / "out.pdf", {});
    FAIL() << "refused";
  } catch (const std::exception& error) {
    // rfind with position 0 tests whether the message starts with the expected text.
    EXPECT_EQ(std::string(error.what()).rfind(GetParam().message, 0), 0u) << error.what();
    // The outcome built from the caught exception carries the same message as the exception
    // itself.
    EXPECT_EQ(outcome_of(std::current_exception()).message, error.what());
  }
  EXPECT_EQ(ot::read_file(dir_ / "out.pdf"), "earlier output");
  // Four entries: contract.pdf, seal.png, the earlier out.pdf and the data folder; no temporary
  // file is left.
  EXPECT_EQ(ot::list_folder(dir_.path()).size(), 4u) << "contract, seal, earlier output and the data folder only";
}

// Six refusals; page 9 is out of range for the one-page contract, and protect_from_copying is the
// print-only case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SigningRefusals,
    testing::Values(
        Refusal{"WrongPassword", [](DocumentJob& job) { job.signing->password = "wrong"; }, WRONG_CERTIFICATE_PASSWORD},
        Refusal{"PrintOnly", [](DocumentJob& job) { job.options.protect_from_copying = true; },
                SIGNING_WITH_PRINT_ONLY_REFUSAL},
        Refusal{"NoCertificate", [](DocumentJob& job) { job.signing->certificate.clear(); }, NO_SIGNING_CERTIFICATE},
        Refusal{"UnknownCertificate", [](DocumentJob& job) { job.signing->certificate = "乙方公司"; }, ""},
        Refusal{"OutputExists", [](DocumentJob& job) { job.options.overwrite = false; }, "输出文件已存在"},
        Refusal{"PageBeyondTheDocument", [](DocumentJob& job) { job.signing->page = "9"; }, ""}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Needs no fixture: document_job only turns the form state into a job, without touching the
// certificate store.
TEST(DocumentJobSigning, TheFormAsksForASignatureWithItsCertificateAndRefusesPrintOnly) {
  JobFormState form;
  form.flatten = false;
  form.digital_signature = true;
  form.signing_certificate = "0123456789abcdef";
  form.signing_reason = "同意";
  form.signing_location = "北京";
  form.signing_show_date = true;
  form.signing_page = "2";
  const DocumentJob job = document_job(form, false);
  ASSERT_TRUE(job.signing);
  EXPECT_EQ(job.signing->certificate, "0123456789abcdef");
  EXPECT_EQ(job.signing->reason, "同意");
  EXPECT_EQ(job.signing->location, "北京");
  EXPECT_TRUE(job.signing->show_date);
  EXPECT_EQ(job.signing->page, "2");
  // The job may leave the password empty; the form fills it only when signing_password is set.
  EXPECT_TRUE(job.signing->password.empty()) << "asked when the job runs";
  form.signing_password = "secret";
  EXPECT_EQ(document_job(form, false).signing->password, "secret");

  form.signing_certificate.clear();
  // With neither a stored certificate nor a token, building the job throws StampError.
  EXPECT_THROW(document_job(form, false), StampError);
  form.signing_token_module = "/usr/lib/softhsm/libsofthsm2.so";
  form.signing_token_certificate = "01";
  // A token module and a token certificate stand in for the stored certificate, so the same form
  // is accepted again.
  EXPECT_EQ(document_job(form, false).signing->token_module, fs::path("/usr/lib/softhsm/libsofthsm2.so"));

  form.flatten = true;  // the form's 防复制输出 also protects the output for printing only
  try {
    document_job(form, false);
    FAIL() << "refused";
  } catch (const StampError& error) {
    // The form refuses with exactly the same message as the job refusal above.
    EXPECT_STREQ(error.what(), SIGNING_WITH_PRINT_ONLY_REFUSAL);
  }
}

}  // namespace
}  // namespace pdf_stamp::jobs
