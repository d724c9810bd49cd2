// Stamping benchmark: our stamp_pdf against `qpdf --overlay` on generated A4
// text documents. Every measurement runs in a child process so that wall time
// and peak memory belong to that one job; runs are interleaved and medians
// reported, since the machine is shared and noisy.
//
//   stamp_bench [runs]            run the comparison (default 5 runs)
//   stamp_bench job CASE IN SEAL SIGNATURE OUT    one stamping job (internal)
//
// The combined job lays the seam over every page, but a seal can only be cut
// into as many strips as it has pixel columns: on the 1000-page document the
// 600-pixel seal (582 columns once trimmed) covers pages 1-500 ("combined:1-500").

#include <vips/vips8>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using orvane::bench::median;
using orvane::bench::run_measured;

namespace {

// A red ring seal with a transparent background, RGBA.
void write_seal(const fs::path& path, int size) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  const double c = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double r = std::hypot(x - c, y - c) / c;
      const bool ink = (r > 0.86 && r < 0.97) || (r < 0.35 && ((x + y) % 7 < 4));
      unsigned char* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = 220, p[1] = 20, p[2] = 30, p[3] = ink ? 235 : 0;
    }
  auto image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), size, size, 4,
                                             VIPS_FORMAT_UCHAR);
  image.pngsave(path.string().c_str());
}

void write_signature(const fs::path& path) {
  const int w = 400, h = 150;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4, 0);
  for (int x = 20; x < w - 20; ++x) {
    const int y = static_cast<int>(h / 2 + 40 * std::sin(x / 25.0));
    for (int dy = -3; dy <= 3; ++dy) {
      unsigned char* p = &pixels[(static_cast<std::size_t>(y + dy) * w + x) * 4];
      p[0] = 20, p[1] = 20, p[2] = 90, p[3] = 255;
    }
  }
  auto image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), w, h, 4,
                                             VIPS_FORMAT_UCHAR);
  image.pngsave(path.string().c_str());
}

pdf_stamp::StampOptions job(const std::string& kind, const fs::path& in, const fs::path& seal,
                            const fs::path& signature, const fs::path& out) {
  pdf_stamp::StampOptions options;
  options.input_pdf = in;
  options.stamp_image = seal;
  options.output_pdf = out;
  options.overwrite = true;
  if (kind == "seal-all") {
    options.normal_enabled = true;
    options.seam_enabled = false;
    options.normal_page_range = "all";
  } else {  // combined
    options.normal_enabled = true;
    options.seam_enabled = true;
    options.normal_page_range = "last";
    const auto colon = kind.find(':');
    options.seam_page_range = colon == std::string::npos ? "all" : kind.substr(colon + 1);
    pdf_stamp::SignaturePlacement sign;
    sign.signer_name = "张三";
    sign.image_path = signature;
    sign.page_range = "all";
    sign.width_value = 16.0;
    sign.position = pdf_stamp::position::BOTTOM_LEFT;
    options.signature_placements.push_back(sign);
  }
  return options;
}

// Bytes of image data stored in a PDF (compressed stream lengths).
long long image_bytes(const fs::path& pdf_path) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(pdf_path.string().c_str());
  long long total = 0;
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    auto dict = object.getDict();
    if (dict.getKey("/Subtype").isNameAndEquals("/Image"))
      total += static_cast<long long>(object.getRawStreamData()->getSize());
  }
  return total;
}

int run_job(char** argv) {
  if (VIPS_INIT("stamp_bench")) return 3;
  try {
    pdf_stamp::stamp_pdf(job(argv[2], argv[3], argv[4], argv[5], argv[6]));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "job") return run_job(argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (VIPS_INIT(argv[0])) return 3;

  orvane::testing::TempDir dir;
  const fs::path seal = dir / "seal.png";
  const fs::path signature = dir / "signature.png";
  write_seal(seal, 600);
  write_signature(signature);

  // The peer's overlay: one A4 page with the seal at the bottom right, made by
  // our own pipeline on a blank page so both place the same artwork.
  orvane::testing::PdfSpec blank;
  blank.pages.push_back({});
  orvane::testing::write_pdf(blank, dir / "blank.pdf");
  pdf_stamp::stamp_pdf(job("seal-all", dir / "blank.pdf", seal, signature, dir / "stamp.pdf"));

  const std::string self = orvane::bench::self_path();
  std::printf("runs per measurement: %d (medians)\n", runs);
  for (int pages : {200, 1000}) {
    const fs::path in = dir / ("text-" + std::to_string(pages) + ".pdf");
    orvane::testing::write_pdf(orvane::testing::text_document(pages), in);
    const auto in_size = static_cast<long long>(fs::file_size(in));

    std::vector<double> t_seal, t_combined, t_peer, m_seal, m_combined, m_peer;
    for (int r = 0; r < runs; ++r) {
      auto a = run_measured({self, "job", "seal-all", in, seal, signature, dir / "seal-all.pdf"});
      auto p = run_measured({"qpdf", in, "--overlay", dir / "stamp.pdf", "--repeat=1", "--",
                             dir / "peer.pdf"});
      auto c = run_measured({self, "job", pages <= 500 ? "combined" : "combined:1-500", in, seal,
                             signature, dir / "combined.pdf"});
      if (a.exit_status || c.exit_status || (p.exit_status != 0 && p.exit_status != 3)) {
        std::fprintf(stderr, "a run failed: ours %d, combined %d, qpdf %d\n", a.exit_status,
                     c.exit_status, p.exit_status);
        if (c.exit_status)  // show why
          run_measured({self, "job", pages <= 500 ? "combined" : "combined:1-500", in, seal,
                        signature, dir / "combined.pdf"},
                       false);
        return 1;
      }
      t_seal.push_back(a.seconds), m_seal.push_back(a.peak_rss_mb);
      t_peer.push_back(p.seconds), m_peer.push_back(p.peak_rss_mb);
      t_combined.push_back(c.seconds), m_combined.push_back(c.peak_rss_mb);
    }
    const double peer = median(t_peer);
    const auto growth = [&](const fs::path& out) {
      return static_cast<long long>(fs::file_size(out)) - in_size;
    };
    const long long seal_growth = growth(dir / "seal-all.pdf");
    const long long stored_images = image_bytes(dir / "seal-all.pdf");
    std::printf("\n%d pages, input %lld bytes\n", pages, in_size);
    std::printf("  %-34s %8.3f s  %7.3f ms/page  peak %6.1f MB\n", "qpdf --overlay (peer)", peer,
                1000 * peer / pages, median(m_peer));
    std::printf("  %-34s %8.3f s  %7.3f ms/page  peak %6.1f MB  %.2fx peer  growth %lld B\n",
                "seal on every page", median(t_seal), 1000 * median(t_seal) / pages,
                median(m_seal), median(t_seal) / peer, seal_growth);
    std::printf("  %-34s %8.3f s  %7.3f ms/page  peak %6.1f MB  %.2fx peer  growth %lld B\n",
                "seam all + seal last + signature", median(t_combined),
                1000 * median(t_combined) / pages, median(m_combined), median(t_combined) / peer,
                growth(dir / "combined.pdf"));
    std::printf("  seal-on-every-page growth: stored image data %lld B (one seal), "
                "%.1f B per page beyond it\n",
                stored_images, static_cast<double>(seal_growth - stored_images) / pages);
    std::printf("  peer output growth %lld B\n", growth(dir / "peer.pdf"));
  }
  return 0;
}
