// Text anchors: how long resolving an anchor takes, and how fast a cancel
// stops it, on documents made here in the shape office software writes
// (Chinese text in a CID font that is not embedded, so PDFium loads a system
// CJK font for every page it reads).
//
//   anchor_bench [runs]
//
// Cases (each the median of `runs` runs, default 3, with fresh page text):
//   100 pages of body text, "乙方（盖章）" only on the last page: first
//     occurrence, last occurrence, and a second search with the page text kept;
//   one page holding the text 5000 times: first and last occurrence;
//   5000 occurrences over 100 pages: first and last occurrence;
//   every occurrence of 500, on one page and over 10 pages;
//   cancel: every occurrence of the 5000 over 100 pages, the flag set after
//     300 ms; the latency is from setting the flag to StampCancelledError.
// Goals: last of 100 pages <= 0.5 s; 5000 matches <= 2 s; cancel <= 0.5 s.
// Check `uptime` (load below 0.5) before quoting figures.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/core/job_control.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/text_anchors.h"
#include "support/temp_dir.h"
#include "support/text_pdf.h"

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using Clock = std::chrono::steady_clock;
using orvane::bench::median;
using orvane::bench::ms_since;

namespace {

const std::string ANCHOR = "乙方（盖章）";

// A page of 36 lines of Chinese body text, 30 characters each.
ot::TextPage body_page() {
  static const std::string LINE = "本合同自双方签字盖章之日起生效，一式两份，甲乙双方各执一份，具有同等法律效力。";
  ot::TextPage page;
  for (int line = 0; line < 36; ++line) page.runs.push_back({60, 780.0 - line * 20, LINE, 12});
  return page;
}

// `count` occurrences of the anchor on one page, 50 to a line of 12 pt
// glyphs, the page as large as the lines need. Each line starts with its
// number: PDFium drops a run that repeats the run before it (its guard
// against text drawn twice for a bold look). Smaller glyphs are no option:
// the substituted font gives these characters boxes 0.001 of the size high,
// which PDFium drops below 12 pt.
ot::TextPage page_with_anchors(int count) {
  ot::TextPage page;
  const int rows = (count + 49) / 50;
  page.media = {0, 0, 3700, 40.0 + rows * 16};
  for (int done = 0, row = 0; done < count; done += 50, ++row) {
    std::string text = "第" + std::to_string(row + 1) + "行";
    for (int i = 0; i < std::min(50, count - done); ++i) text += ANCHOR;
    page.runs.push_back({20, 20.0 + (rows - row) * 16, text, 12});
  }
  return page;
}

pdf_stamp::StampOptions options_for(const fs::path& pdf) {
  pdf_stamp::StampOptions options;
  options.input_pdf = pdf;
  options.output_pdf = pdf.parent_path() / "out.pdf";
  return options;
}

pdf_stamp::AnchoredStamp anchored(const std::string& occurrence) {
  pdf_stamp::AnchoredStamp stamp;
  stamp.placement.width_value = 10.0;
  stamp.anchor.text = ANCHOR;
  stamp.anchor.occurrence = occurrence;
  return stamp;
}

// Resolves one anchor; the number of placements found.
std::size_t resolve(const fs::path& pdf, const std::string& occurrence, pdf_stamp::DocumentText* text = nullptr,
                    const pdf_stamp::StampControl& control = {}) {
  return pdf_stamp::resolve_text_anchors(options_for(pdf), {anchored(occurrence)}, {}, control, text)
      .normal_placements.size();
}

// Processor time of this process in milliseconds: steadier than wall time on
// a busy machine (the search runs on one thread).
double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void report(const char* label, const fs::path& pdf, const std::string& occurrence, int runs) {
  std::vector<double> times;
  std::vector<double> cpu_times;
  std::size_t found = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    found = resolve(pdf, occurrence);
    times.push_back(ms_since(start));
    cpu_times.push_back(cpu_ms() - cpu_start);
  }
  std::printf("  %-36s %9.1f ms  cpu %9.1f ms  (%zu found)\n", label, median(times), median(cpu_times), found);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const ot::TempDir dir;

  const fs::path last_page = dir / "last-page.pdf";
  std::vector<ot::TextPage> pages(100, body_page());
  pages.back().runs.push_back({300, 100, ANCHOR, 12});
  ot::write_text_pdf(last_page, pages);

  const fs::path one_page = dir / "one-page.pdf";
  ot::write_text_pdf(one_page, {page_with_anchors(5000)});

  const fs::path spread = dir / "spread.pdf";
  std::vector<ot::TextPage> spread_pages(100, page_with_anchors(50));
  ot::write_text_pdf(spread, spread_pages);

  {
    const pdf_stamp::PdfiumDocument document(last_page, "");
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      (void)document.page_text(r % document.page_count());
      times.push_back(ms_since(start));
    }
    std::printf("one page's text from PDFium (body page)        %9.1f ms\n", median(times));
  }

  std::printf("100 pages, the text on the last one:\n");
  report("first occurrence", last_page, "first", runs);
  report("last occurrence", last_page, "last", runs);
  {
    pdf_stamp::DocumentText kept;
    resolve(last_page, "first", &kept);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      resolve(last_page, "first", &kept);
      times.push_back(ms_since(start));
    }
    std::printf("  %-36s %9.1f ms\n", "first again, page text kept", median(times));
  }

  std::printf("one page, 5000 occurrences:\n");
  report("first occurrence", one_page, "first", runs);
  report("last occurrence", one_page, "last", runs);

  std::printf("100 pages, 50 occurrences each:\n");
  report("first occurrence", spread, "first", runs);
  report("last occurrence", spread, "last", runs);

  // Every occurrence is measured on its page, and each measurement loads the
  // page in PDFium again: the cost grows with the occurrences placed.
  const fs::path every_one_page = dir / "every-one-page.pdf";
  ot::write_text_pdf(every_one_page, {page_with_anchors(500)});
  const fs::path every_spread = dir / "every-spread.pdf";
  ot::write_text_pdf(every_spread, std::vector<ot::TextPage>(10, page_with_anchors(50)));
  std::printf("every occurrence:\n");
  report("500 on one page", every_one_page, "all", 1);
  report("500 over 10 pages", every_spread, "all", 1);

  std::printf("cancel, every occurrence of 5000 over 100 pages, flag set after 300 ms:\n");
  std::vector<double> latencies;
  for (int r = 0; r < runs; ++r) {
    std::atomic<bool> cancel{false};
    pdf_stamp::StampControl control;
    control.cancel = &cancel;
    bool cancelled = false;
    Clock::time_point caught_at;
    std::thread search([&] {
      try {
        resolve(spread, "all", nullptr, control);
        std::fprintf(stderr, "the search finished before the flag was seen\n");
      } catch (const pdf_stamp::StampCancelledError&) {
        caught_at = Clock::now();
        cancelled = true;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point set_at = Clock::now();
    cancel = true;
    search.join();  // orders the thread's writes before the reads below
    if (!cancelled) return 1;
    latencies.push_back(std::chrono::duration<double, std::milli>(caught_at - set_at).count());
  }
  std::printf("  %-36s %9.1f ms  max %.1f ms\n", "latency", median(latencies),
              *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}
