// How fast a cancel takes effect, and what the page-tree check costs, on the
// R reference manual (about 2400 pages; Debian's r-doc-pdf package).
//
//   cancel_bench [runs]
//
// Cancel latency: a job runs on a thread of its own; its progress callback
// sets the cancel flag once a chosen stage has reached a chosen page, and the
// latency is the time from setting the flag to the job's StampCancelledError
// reaching the thread (the temporary files already removed). Each case is
// measured `runs` times (default 3); the median and the largest are printed.
// The structure check is timed in-process, median of 5.

#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::bench::median;
using pdf_stamp::StampStage;

namespace {

const fs::path R_MANUAL = "/usr/share/doc/r-doc-pdf/manual/refman.pdf";

struct CancelCase {
  const char* label;
  StampStage stage;
  int at_page;  // the flag is set at the first report of `stage` with done >= this
  bool flatten;
  bool protect;
};

// One cancelled job: milliseconds from setting the flag to the error.
double cancel_latency_ms(const CancelCase& c, const fs::path& input, const fs::path& seal,
                         const fs::path& output) {
  pdf_stamp::StampOptions options;
  options.input_pdf = input;
  options.stamp_image = seal;
  options.output_pdf = output;
  options.overwrite = true;
  options.normal_page_range = "all";
  options.flatten_output = c.flatten;
  options.protect_from_copying = c.protect;

  std::atomic<bool> cancel{false};
  Clock::time_point set_at;
  pdf_stamp::StampControl control;
  control.cancel = &cancel;
  control.on_progress = [&](const pdf_stamp::StampProgress& progress) {
    if (!cancel && progress.stage == c.stage && progress.done >= c.at_page) {
      set_at = Clock::now();
      cancel = true;
    }
  };
  double latency = -1;
  std::thread job([&] {
    try {
      pdf_stamp::stamp_pdf(options, control);
      std::fprintf(stderr, "%s: the job finished without seeing the flag\n", c.label);
    } catch (const pdf_stamp::StampCancelledError&) {
      latency = std::chrono::duration<double, std::milli>(Clock::now() - set_at).count();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", c.label, error.what());
    }
  });
  job.join();
  return latency;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (VIPS_INIT(argv[0])) return 3;
  if (!fs::exists(R_MANUAL)) {
    std::printf("%s not found; install the r-doc-pdf package. Skipped.\n", R_MANUAL.c_str());
    return 0;
  }
  const fs::path input = fs::canonical(R_MANUAL);
  orvane::testing::TempDir dir;
  const fs::path seal = dir / "seal.png";
  orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(300, 300, 220, 20, 30, 235));

  std::vector<double> check_ms, open_ms;
  int pages = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    pages = pdf_stamp::check_pdf_structure(input, "");
    check_ms.push_back(orvane::bench::ms_since(start));
    start = Clock::now();
    const pdf_stamp::PdfiumDocument document(input, "");
    open_ms.push_back(orvane::bench::ms_since(start));
  }
  std::printf("R reference manual, %d pages\n", pages);
  std::printf("  check_pdf_structure            %8.1f ms (median of 5)\n", median(check_ms));
  std::printf("  PdfiumDocument open (checked)  %8.1f ms (median of 5)\n", median(open_ms));

  const std::vector<CancelCase> cases = {
      {"reading, midway", StampStage::Reading, pages / 2, true, true},
      {"stamping, midway", StampStage::Stamping, pages / 2, true, true},
      {"writing, midway", StampStage::Writing, pages / 2, true, true},
      {"flattening, page 20", StampStage::Flattening, 20, true, true},
      {"protecting, midway", StampStage::Protecting, pages / 2, false, true},
  };
  std::printf("cancel latency, flag set -> StampCancelledError (%d runs each):\n", runs);
  for (const CancelCase& c : cases) {
    std::vector<double> latencies;
    for (int r = 0; r < runs; ++r) {
      const double latency = cancel_latency_ms(c, input, seal, dir / "out.pdf");
      if (latency < 0) return 1;
      latencies.push_back(latency);
    }
    std::printf("  %-22s median %8.1f ms  max %8.1f ms\n", c.label, median(latencies),
                *std::max_element(latencies.begin(), latencies.end()));
  }
  return 0;
}
