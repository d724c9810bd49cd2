// Preview refresh benchmark: one A4 page on a 1000 x 800 canvas with a seam
// strip, two complete stamps and a signature, as the window redraws it after
// a change. Each refresh opens the PDF, renders the page through the engine's
// PDFium wrapper, lays out the overlays (which loads the seal and the
// signature from disk, as every refresh does) and resamples each overlay to
// its on-screen size. Medians over the runs, per phase.
//
//   overlay_bench [runs]   (default 40)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/jobs/job_form.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/window_model/preview_transform.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace t = orvane::testing;
using namespace pdf_stamp;
using namespace pdf_stamp::window_model;
using Clock = std::chrono::steady_clock;

using orvane::bench::ms_since;

namespace {

// CPU time of the whole process (all threads, libvips' workers included), ms.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A handwritten-looking stroke on a transparent background.
RgbaImage signature_image() {
  RgbaImage image = t::solid_image(400, 150, 0, 0, 0, 0);
  for (int x = 20; x < 380; ++x) {
    const int y = static_cast<int>(75 + 40 * std::sin(x / 25.0));
    t::fill_rect(image, x, y - 3, 1, 7, t::Rgba{20, 20, 90, 255});
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  ensure_vips_started();
  t::TempDir dir;
  const fs::path input = dir / "contract.pdf";
  t::write_pdf(t::text_document(3), input);
  t::write_rgba_png(dir / "seal.png", t::seal_image(600, 600));
  t::write_rgba_png(dir / "signature.png", signature_image());

  JobFormState state;
  state.input = input.string();
  state.image = (dir / "seal.png").string();
  state.normal_pages = "2";
  state.seam_pages = "all";
  state.normal_placements = {{"2", 19.0, "bottom-right", {}, {}},
                             {"1-2", 22.0, "center", 0.3, 0.6}};
  state.signature_placements = {
      {"张三", dir / "signature.png", "2", 16.0, "bottom-left", std::nullopt, std::nullopt}};
  state.preview_page_count = 3;
  state.preview_effective_page_count = 3;
  const int page_index = 1;

  std::vector<double> render_ms, layout_ms, resample_ms, total_ms;
  std::vector<double> render_cpu, layout_cpu, resample_cpu, total_cpu;
  std::size_t overlay_count = 0;
  RgbRaster raster;  // reused between refreshes, as the window keeps it
  for (int run = 0; run <= runs; ++run) {  // run 0 warms caches up and is not counted
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    PageGeometry page;
    PreviewTransform transform;
    {
      const PdfiumDocument document(input, "");
      page = {document.page_width_pt(page_index), document.page_height_pt(page_index)};
      document.render(page_index, preview_render_scale(page, 1000, 800), raster);
      transform = fit_preview_transform(page, 1000, 800, raster.width, raster.height);
    }
    const double rendered = ms_since(start);
    const double cpu_rendered = cpu_ms();

    const auto layout_start = Clock::now();
    const std::vector<PreviewOverlay> overlays = layout_preview_overlays(state, page, page_index);
    const double laid_out = ms_since(layout_start);
    const double cpu_laid_out = cpu_ms();

    const auto resample_start = Clock::now();
    std::vector<CanvasOverlay> drawn;
    for (const PreviewOverlay& overlay : overlays) {
      drawn.push_back(overlay_for_canvas(overlay, transform));
    }
    const double resampled = ms_since(resample_start);
    const double total = ms_since(start);
    const double cpu_end = cpu_ms();
    overlay_count = drawn.size();
    if (run == 0) continue;
    render_ms.push_back(rendered);
    layout_ms.push_back(laid_out);
    resample_ms.push_back(resampled);
    total_ms.push_back(total);
    render_cpu.push_back(cpu_rendered - cpu_start);
    layout_cpu.push_back(cpu_laid_out - cpu_rendered);
    resample_cpu.push_back(cpu_end - cpu_laid_out);
    total_cpu.push_back(cpu_end - cpu_start);
  }
  if (overlay_count != 4) {
    std::fprintf(stderr, "expected 4 overlays, got %zu\n", overlay_count);
    return 1;
  }
  using orvane::bench::median;
  std::printf("preview refresh, A4 on 1000 x 800, seam strip + 2 stamps + signature, %d runs\n",
              runs);
  std::printf("  median, ms                          wall      cpu\n");
  const auto row = [](const char* name, const std::vector<double>& wall,
                      const std::vector<double>& cpu) {
    std::printf("  %-32s %7.2f  %7.2f\n", name, median(wall), median(cpu));
  };
  row("open + render page (PDFium)", render_ms, render_cpu);
  row("layout (seal + signature loading)", layout_ms, layout_cpu);
  row("Lanczos resampling, 4 overlays", resample_ms, resample_cpu);
  row("whole refresh", total_ms, total_cpu);
  return 0;
}
