// Writes the batch benchmark's inputs: COUNT generated 10-page contracts
// whose signing line ("Party B (Seal):") sits at a different height in each,
// a seal and a signature image, the two libraries naming them in APPDATA, and
// a job file with a seam stamp, a stamp anchored to the signing line and a
// signature.
//
//   batch_fixtures COUNT DOCS_DIR APPDATA_DIR JOB_FILE

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pdf_stamp/stores/job_file.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace fs = std::filesystem;
namespace ot = orvane::testing;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: batch_fixtures COUNT DOCS_DIR APPDATA_DIR JOB_FILE\n", stderr);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const fs::path docs = argv[2];
  const fs::path app_data = fs::path(argv[3]) / "Orvane";
  fs::create_directories(docs);
  for (int i = 0; i < count; ++i) {
    ot::PdfSpec spec = ot::text_document(10);
    spec.pages.back().content += ot::text_line(320, 120 + (i % 20) * 12, 11, "Party B (Seal):");
    char name[32];
    std::snprintf(name, sizeof name, "contract-%03d.pdf", i + 1);
    ot::write_pdf(spec, docs / name);
  }
  const fs::path images = fs::path(argv[3]) / "images";
  fs::create_directories(images);
  ot::write_rgba_png(images / "seal.png", ot::seal_image(600, 600));
  ot::write_rgba_png(images / "sign.png", ot::seal_image(300, 120));
  pdf_stamp::StampLibrary(app_data / "stamp-library").import_stamp("基准公司", "合同章", images / "seal.png");
  pdf_stamp::SignatureLibrary(app_data / "signature-library").import_signature("张三", images / "sign.png");

  pdf_stamp::SavedJob job;
  job.seal = pdf_stamp::SavedSeal{"基准公司", "合同章"};
  job.size_mode = "fixed-mm";
  job.seam_width = 40.0;
  pdf_stamp::SavedPlacement anchored;
  anchored.width = 40.0;
  anchored.anchor = pdf_stamp::SavedAnchor{"Party B (Seal):", "last", 15.0, 0.0, false};
  job.complete_placements = {anchored};
  pdf_stamp::SavedPlacement signature;
  signature.signer = "张三";
  signature.pages = "last";
  signature.width = 30.0;
  signature.x_ratio = 0.3;
  signature.y_ratio = 0.15;
  job.signatures = {signature};
  job.output_page_mode = "all";
  job.flatten = false;
  pdf_stamp::save_job_file(argv[4], job);
  return 0;
}
