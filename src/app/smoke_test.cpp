/*
 * Builds one fixed stamping job and runs it through the same document path the other fronts use.
 * smoke_test_options sets the stamp images, page ranges, widths, placements and output flags;
 * run_smoke_test wraps those options into a job and calls stamp_document on the given input and
 * output paths.
 */
#include "app/smoke_test.h"

#include "pdf_stamp/jobs/document_job.h"

namespace orvane::app {

namespace fs = std::filesystem;

pdf_stamp::StampOptions smoke_test_options(const fs::path& input_pdf, const fs::path& stamp_image,
                                           const fs::path& output_pdf) {
  pdf_stamp::StampOptions options;
  options.input_pdf = input_pdf;
  options.stamp_image = stamp_image;
  options.output_pdf = output_pdf;
  options.normal_enabled = true;
  options.seam_enabled = true;
  options.normal_page_range = "last";
  options.seam_page_range = "all";
  options.normal_width_value = 19.0;
  options.seam_width_value = 19.0;
  pdf_stamp::NormalStampPlacement centre_of_page_two;
  centre_of_page_two.page_range = "2";
  centre_of_page_two.width_value = 16.0;
  centre_of_page_two.position = pdf_stamp::position::CENTER;
  pdf_stamp::NormalStampPlacement corner_of_last_page;
  corner_of_last_page.page_range = "last";
  corner_of_last_page.width_value = 19.0;
  corner_of_last_page.position = pdf_stamp::position::BOTTOM_RIGHT;
  options.normal_placements = {centre_of_page_two, corner_of_last_page};
  options.flatten_output = true;
  options.protect_from_copying = true;
  options.skip_trailing_blank_pages = true;
  options.overwrite = true;
  return options;
}

void run_smoke_test(const fs::path& input_document, const fs::path& stamp_image,
                    const fs::path& output_pdf) {
  // The job carries only these options, its other two members left empty, and a default control is
  // passed.
  pdf_stamp::jobs::stamp_document({smoke_test_options(input_document, stamp_image, output_pdf), {}, {}},
                                  input_document, output_pdf, {});
}

}  // namespace orvane::app
