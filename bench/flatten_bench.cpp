// Flattening and blank-page detection figures.
//
//   flatten_bench            all figures (needs pdftoppm, img2pdf and gs on PATH
//                            for the side-by-side timing)
//   flatten_bench --detection  the blank-page detection figure alone
//   flatten_bench --flatten-child SOURCE OUTPUT DPI
//                            one flattening run; the parent reads its peak memory
//
// Timings are medians of interleaved runs; peak memory is the child process's
// maximum resident set size (wait4).

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/finishing.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvane::bench::median;
using Clock = std::chrono::steady_clock;

// Wall time in seconds on the steady clock, used for the side-by-side totals, which run to seconds
// rather than milliseconds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Single quotes make a path with spaces or shell characters one word for the /bin/sh command lines
// built below.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs argv as a child and returns its peak resident set in MiB (or -1).
double child_peak_mib(const std::vector<std::string>& args, double* elapsed_s = nullptr) {
  // quiet is false, so the child's own output and errors stay visible on this terminal.
  const orvane::bench::ProcessResult result = orvane::bench::run_measured(args, false);
  if (result.exit_status != 0) {
    std::fprintf(stderr, "child failed: %s\n", args.front().c_str());
    return -1;
  }
  // Written only on success, so after a failed child the caller's elapsed keeps its earlier value.
  if (elapsed_s) *elapsed_s = result.seconds;
  return result.peak_rss_mb;
}

// Runs the string through the shell; a failure in either half of an && chain gives a nonzero
// status.
int run_shell(const std::string& command) { return std::system(command.c_str()); }

// Each run times ours, then pdftoppm with img2pdf, then gs, one after the other, so a change in
// machine load falls on all three alike before the medians are taken.
void side_by_side(const fs::path& dir, const fs::path& source, int pages, int runs) {
  std::vector<double> ours, poppler, ghostscript;
  const fs::path frames = dir / "frames";
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    // Overwrites ours.pdf on each run; the size printed later is the last run's file.
    pdf_stamp::_rasterize_pdf(source, dir / "ours.pdf", 150);
    ours.push_back(seconds_since(start));

    // Emptied on every run so img2pdf's p-*.jpg glob sees only this run's pages.
    fs::remove_all(frames);
    fs::create_directories(frames);
    start = Clock::now();
    // A failure is only reported; its time is still recorded and counts in the median.
    if (run_shell("pdftoppm -r 150 -jpeg -jpegopt quality=92 " + quoted(source) + " " +
                  quoted(frames / "p") + " && img2pdf " + quoted(frames) + "/p-*.jpg -o " +
                  quoted(dir / "poppler.pdf")) != 0) {
      std::fprintf(stderr, "pdftoppm + img2pdf failed\n");
    }
    poppler.push_back(seconds_since(start));

    start = Clock::now();
    if (run_shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfimage24 -r150 -sOutputFile=" +
                  quoted(dir / "gs.pdf") + " " + quoted(source)) != 0) {
      std::fprintf(stderr, "gs failed\n");
    }
    ghostscript.push_back(seconds_since(start));
  }
  // Per-page cost is 1000 × seconds / pages: 20 s over 200 pages prints 100 ms/page. Sizes divide
  // by 1048576 for MiB, and a ratio below 1 means ours was faster.
  const double o = median(ours), p = median(poppler), g = median(ghostscript);
  std::printf("flatten %d A4 text pages at 150 dpi, median of %d interleaved runs:\n", pages, runs);
  std::printf("  orvane _rasterize_pdf     %7.2f s  %6.1f ms/page  %6.1f MiB\n", o,
              1000 * o / pages, fs::file_size(dir / "ours.pdf") / 1048576.0);
  std::printf("  pdftoppm + img2pdf        %7.2f s  %6.1f ms/page  %6.1f MiB  (ours/theirs %.2f)\n",
              p, 1000 * p / pages, fs::file_size(dir / "poppler.pdf") / 1048576.0, o / p);
  std::printf("  gs pdfimage24             %7.2f s  %6.1f ms/page  %6.1f MiB  (ours/theirs %.2f)\n",
              g, 1000 * g / pages, fs::file_size(dir / "gs.pdf") / 1048576.0, o / g);
}

// Median of 9 detections (after one unmeasured run) on a document whose last
// page has content: one page is rendered.
int detection(const fs::path& text1000) {
  std::vector<double> times, cpu_times;
  // The warm-up call is not timed; its result is overwritten, because the loop always runs nine
  // times.
  int found = pdf_stamp::find_effective_page_count(text1000);
  for (int run = 0; run < 9; ++run) {
    const auto start = Clock::now();
    // std::clock counts processor time of this whole process, so the CPU figure sits beside the
    // wall figure.
    const std::clock_t cpu_start = std::clock();
    found = pdf_stamp::find_effective_page_count(text1000);
    cpu_times.push_back(static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
    times.push_back(seconds_since(start));
  }
  std::printf("detection on 1000 pages, last page with content: %.1f ms (cpu %.1f ms, result %d)\n",
              1000 * median(times), 1000 * median(cpu_times), found);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Child mode returns before any fixture is written, so the peak the parent reads covers the
    // flattening alone.
    if (argc == 5 && std::string(argv[1]) == "--flatten-child") {
      pdf_stamp::_rasterize_pdf(argv[2], argv[3], std::atoi(argv[4]));
      return 0;
    }
    // The parent re-runs its own executable in child mode.
    const std::string self = orvane::bench::self_path();
    const int runs = 3;
    orvane::testing::TempDir dir;
    const bool detection_only = argc == 2 && std::string(argv[1]) == "--detection";
    const fs::path text1000 = dir / "text1000.pdf";
    // The 1000-page document is written before the mode check because both detection and the
    // memory figures use it.
    orvane::testing::write_pdf(orvane::testing::text_document(1000), text1000);
    if (detection_only) return detection(text1000);

    const fs::path text200 = dir / "text200.pdf";
    orvane::testing::write_pdf(orvane::testing::text_document(200), text200);
    side_by_side(dir.path(), text200, 200, runs);

    double elapsed = 0;
    // Run in a separate process so the parent's own fixtures and buffers do not count in the
    // flattening's peak.
    const double peak1000 =
        child_peak_mib({self, "--flatten-child", text1000.string(), (dir / "f1000.pdf").string(),
                        "150"},
                       &elapsed);
    std::printf("peak memory, flatten 1000 pages at 150 dpi: %.1f MiB (%.1f s)\n", peak1000,
                elapsed);
    // No elapsed pointer is passed, so only the peak of the shell pipeline is printed.
    const double peak_sh = child_peak_mib(
        {"/bin/sh", "-c",
         "mkdir -p " + quoted(dir / "f1000") + " && pdftoppm -r 150 -jpeg -jpegopt quality=92 " +
             quoted(text1000) + " " + quoted(dir / "f1000" / "p") + " && img2pdf " +
             quoted(dir / "f1000") + "/p-*.jpg -o " + quoted(dir / "p1000.pdf")});
    std::printf("peak memory, pdftoppm + img2pdf on the same: %.1f MiB\n", peak_sh);

    const fs::path one = dir / "one.pdf";
    orvane::testing::write_pdf(orvane::testing::text_document(1), one);
    // One A4 page at 600 dpi is about 4961 × 7016 pixels, so the peak shows the cost of a single
    // large page raster.
    const double peak600 = child_peak_mib(
        {self, "--flatten-child", one.string(), (dir / "one600.pdf").string(), "600"}, &elapsed);
    std::printf("peak memory, flatten one A4 page at 600 dpi: %.1f MiB (%.2f s)\n", peak600,
                elapsed);

    // A full run ends with the detection figure as well.
    return detection(text1000);
  } catch (const std::exception& error) {
    // Any std::exception from the fixtures, the measurements or child mode ends the run with
    // status 1.
    std::fprintf(stderr, "flatten_bench: %s\n", error.what());
    return 1;
  }
}
