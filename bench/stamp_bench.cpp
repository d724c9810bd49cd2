// Stamping benchmark: our stamp_pdf against `qpdf --overlay` on generated A4
// text documents. Every measurement runs in a child process so that wall time
// and peak memory belong to that one job; runs are interleaved and medians
// reported, since the machine is shared and noisy.
//
//   stamp_bench [runs] [--finishing]   run the comparison (default 5 runs)
//   stamp_bench [runs] --signing        only the digital signing rows
//   stamp_bench job CASE IN SEAL SIGNATURE OUT    one stamping job (internal)
//   stamp_bench fixture PAGES OUT SEAL SIGNATURE  writes the generated document
//                                                 and the artwork, for profiling
//
// A job that only adds stamps is written as the input with one appended
// revision: a seal on the last page of the manual is measured against a plain
// `qpdf in out` copy (goal: at most 0.1x its time and 0.3x its peak memory),
// and the same on the sample contract (goal: at most 2x, the fixed cost of a
// job: starting the engine's libraries and preparing the seal).
//
// Besides the generated documents, a real one: the R reference manual from
// Debian's r-doc-pdf package (about 2400 pages, object streams, many fonts and
// shared resources), found under /usr/share/doc/r-doc-pdf or /usr/share/R/doc; scripts/install-deps.sh
// installs it. --finishing adds one run of a seal on its last page with
// flattening and protection (about a minute).
//
// The combined job lays the seam over every page, but a seal can only be cut
// into as many strips as it has pixel columns: on the 1000-page document the
// 600-pixel seal (582 columns once trimmed) covers pages 1-500 ("combined:1-500").

#include <vips/vips8>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/core/pdf_signing.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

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
  if (kind == "seal-all" || kind == "seal-last" || kind == "finish") {
    options.normal_enabled = true;
    options.seam_enabled = false;
    options.normal_page_range = kind == "seal-all" ? "all" : "last";
    options.flatten_output = options.protect_from_copying = kind == "finish";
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
  try {
    // Started as the program starts it.
    pdf_stamp::ensure_vips_started();
    pdf_stamp::stamp_pdf(job(argv[2], argv[3], argv[4], argv[5], argv[6]));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}

// The package installs the manual under /usr/share/R/doc and links it from
// /usr/share/doc/r-doc-pdf, where a system that leaves out documentation
// (a container image's dpkg filter) keeps no link.
fs::path r_manual() {
  for (const char* path : {"/usr/share/doc/r-doc-pdf/manual/refman.pdf",
                           "/usr/share/R/doc/manual/refman.pdf"}) {
    if (fs::exists(path)) return path;
  }
  return "/usr/share/doc/r-doc-pdf/manual/refman.pdf";
}

std::string cpu_ratio(const std::vector<double>& ours, const std::vector<double>& peer) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", median(ours) / median(peer));
  return text;
}

// The R reference manual against qpdf: overlaying every page, and copying the
// whole file (what any change to one page costs at least).
int real_document(const std::string& self, const fs::path& dir, const fs::path& seal,
                  const fs::path& signature, int runs, bool finishing) {
  fs::path in = r_manual();
  if (!fs::exists(in)) {
    std::printf("\nR reference manual: %s not found; install the r-doc-pdf package "
                "(scripts/install-deps.sh) for the real-document figures. Skipped.\n",
                in.c_str());
    return 0;
  }
  in = fs::canonical(in);
  QPDF probe;
  probe.setSuppressWarnings(true);
  probe.processFile(in.c_str());
  const auto pages = static_cast<int>(probe.getAllPages().size());

  struct Series {
    const char* label;
    std::vector<std::string> argv;
    std::vector<double> wall, cpu, peak;
  };
  std::vector<Series> series = {
      {"qpdf --overlay, every page (peer)",
       {"qpdf", in, "--overlay", dir / "stamp.pdf", "--repeat=1", "--", dir / "r-peer.pdf"},
       {}, {}, {}},
      {"seal on every page",
       {self, "job", "seal-all", in, seal, signature, dir / "r-seal-all.pdf"}, {}, {}, {}},
      {"qpdf copy (no change)", {"qpdf", in, dir / "r-copy.pdf"}, {}, {}, {}},
      {"seal on the last page",
       {self, "job", "seal-last", in, seal, signature, dir / "r-seal-last.pdf"}, {}, {}, {}},
  };
  for (int r = 0; r < runs; ++r) {
    for (Series& s : series) {
      const auto result = orvane::bench::run_measured(s.argv);
      if (result.exit_status != 0 && !(s.argv[0] == "qpdf" && result.exit_status == 3)) {
        std::fprintf(stderr, "a run failed: %s (%d)\n", s.label, result.exit_status);
        orvane::bench::run_measured(s.argv, false);  // show why
        return 1;
      }
      s.wall.push_back(result.seconds), s.cpu.push_back(result.cpu_seconds);
      s.peak.push_back(result.peak_rss_mb);
    }
  }
  std::printf("\nR reference manual, %d pages, input %lld bytes (%s)\n", pages,
              static_cast<long long>(fs::file_size(in)), in.c_str());
  for (std::size_t i = 0; i < series.size(); ++i) {
    const Series& s = series[i];
    const Series& peer = series[i - i % 2];  // each engine case against the qpdf case above it
    std::printf("  %-34s %8.3f s  cpu %7.3f s  peak %6.1f MB", s.label, median(s.wall),
                median(s.cpu), median(s.peak));
    if (i % 2) {
      std::printf("  %.2fx peer time, %s cpu, %.2fx peak", median(s.wall) / median(peer.wall),
                  cpu_ratio(s.cpu, peer.cpu).c_str(), median(s.peak) / median(peer.peak));
    }
    if (i == 3) std::printf("  (appended revision; goal <= 0.10x time, <= 0.30x peak)");
    std::printf("\n");
  }
  const auto appended = static_cast<long long>(fs::file_size(dir / "r-seal-last.pdf")) -
                        static_cast<long long>(fs::file_size(in));
  std::printf("  seal on the last page: the output is the input and %lld B appended\n", appended);
  if (finishing) {
    const auto result = orvane::bench::run_measured(
        {self, "job", "finish", in, seal, signature, dir / "r-finish.pdf"});
    if (result.exit_status != 0) {
      std::fprintf(stderr, "the flattening and protecting run failed (%d)\n", result.exit_status);
      return 1;
    }
    std::printf("  %-34s %8.3f s  cpu %7.3f s  peak %6.1f MB  (one run)\n",
                "seal last + flatten + protect", result.seconds, result.cpu_seconds,
                result.peak_rss_mb);
  }
  return 0;
}

// The sample contract (a few pages): a seal on its last page, written as an
// appended revision, against a plain qpdf copy of it.
int sample_contract(const std::string& self, const fs::path& dir, const fs::path& seal,
                    const fs::path& signature, int runs) {
  const fs::path in = fs::path(ORVANE_SAMPLES_DIR) / "contract.pdf";
  if (!fs::exists(in)) {
    std::printf("\nSample contract: %s not found. Skipped.\n", in.c_str());
    return 0;
  }
  std::vector<double> ours, ours_cpu, ours_peak, peer, peer_cpu, peer_peak;
  for (int r = 0; r < runs; ++r) {
    const auto p = run_measured({"qpdf", in, dir / "contract-copy.pdf"});
    const auto a =
        run_measured({self, "job", "seal-last", in, seal, signature, dir / "contract-seal.pdf"});
    if (a.exit_status != 0 || p.exit_status != 0) {
      std::fprintf(stderr, "a contract run failed: ours %d, qpdf %d\n", a.exit_status,
                   p.exit_status);
      return 1;
    }
    ours.push_back(a.seconds), ours_cpu.push_back(a.cpu_seconds), ours_peak.push_back(a.peak_rss_mb);
    peer.push_back(p.seconds), peer_cpu.push_back(p.cpu_seconds), peer_peak.push_back(p.peak_rss_mb);
  }
  std::printf("\nSample contract, input %lld bytes\n", static_cast<long long>(fs::file_size(in)));
  std::printf("  %-34s %8.3f s  cpu %7.3f s  peak %6.1f MB\n", "qpdf copy (peer)", median(peer),
              median(peer_cpu), median(peer_peak));
  std::printf("  %-34s %8.3f s  cpu %7.3f s  peak %6.1f MB  %.2fx peer time, %s cpu"
              "  (appended revision; goal <= 2x)\n",
              "seal on the last page", median(ours), median(ours_cpu), median(ours_peak),
              median(ours) / median(peer), cpu_ratio(ours_cpu, peer_cpu).c_str());
  return 0;
}

// Digital signing: what sign_pdf adds to a finished output, timed in this
// process on the outputs of the seal-on-the-last-page jobs (the certificate is
// loaded before, as a job loads it before it starts): an invisible signature,
// and the seal's signature with its date on the last page. Goal: at most
// 0.1 s on the sample contract, 0.2 s on the manual.
int signing(const fs::path& dir, const fs::path& seal, const fs::path& signature, int runs) {
  orvane::testing::TestCertificateAuthority ca(dir / "pki");
  const auto signer = ca.issue({.common_name = "Bench Signer"}, "signer");
  const pdf_stamp::SigningCredential credential =
      orvane::testing::load_test_credential(signer, ca.certificate_pem());
  struct Input {
    const char* label;
    fs::path source;
  };
  std::vector<Input> inputs = {{"sample contract", fs::path(ORVANE_SAMPLES_DIR) / "contract.pdf"}};
  if (fs::exists(r_manual())) inputs.push_back({"R reference manual", fs::canonical(r_manual())});
  std::printf("\nDigital signing added to a finished output (in process, medians of %d)\n", runs);
  for (const Input& input : inputs) {
    if (!fs::exists(input.source)) continue;
    const fs::path stamped = dir / "to-sign.pdf";
    pdf_stamp::stamp_pdf(job("seal-last", input.source, seal, signature, stamped));
    QPDF probe;
    probe.setSuppressWarnings(true);
    probe.processFile(stamped.c_str());
    const int last = static_cast<int>(probe.getRoot().getKey("/Pages").getKey("/Count").getIntValue()) - 1;
    const pdf_stamp::PdfSignatureRequest invisible{.reason = "bench"};
    const pdf_stamp::PdfSignatureRequest sealed{
        .reason = "bench",
        .appearance = pdf_stamp::SignatureAppearance{
            .page_index = last, .rect_pt = {380, 80, 120, 120}, .image = seal, .show_date = true}};
    for (const auto& [name, request] :
         {std::pair{"invisible signature", invisible}, std::pair{"seal signature, last page", sealed}}) {
      std::vector<double> seconds;
      for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        pdf_stamp::sign_pdf(stamped, dir / "signed.pdf", credential, request);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      std::printf("  %-20s %-28s %8.3f s  (input %lld bytes)\n", input.label, name, median(seconds),
                  static_cast<long long>(fs::file_size(stamped)));
    }
  }
  return 0;
}

// What every job costs before and besides its pages: starting the process
// (the engine's libraries: Qt, libvips and its modules, qpdf) and preparing
// the seal, on a one-page document, beside qpdf copying the same document.
// Whole-process figures include it; a job in the running window does not.
int fixed_cost(const std::string& self, const fs::path& dir, const fs::path& seal,
               const fs::path& signature, int runs) {
  const fs::path in = dir / "blank.pdf";
  std::vector<double> ours, ours_cpu, ours_peak, peer, peer_cpu, peer_peak;
  for (int r = 0; r < runs; ++r) {
    const auto a = run_measured({self, "job", "seal-all", in, seal, signature, dir / "one.pdf"});
    const auto p = run_measured({"qpdf", in, dir / "one-copy.pdf"});
    if (a.exit_status != 0 || p.exit_status != 0) {
      std::fprintf(stderr, "a one-page run failed: ours %d, qpdf %d\n", a.exit_status,
                   p.exit_status);
      return 1;
    }
    ours.push_back(a.seconds), ours_cpu.push_back(a.cpu_seconds), ours_peak.push_back(a.peak_rss_mb);
    peer.push_back(p.seconds), peer_cpu.push_back(p.cpu_seconds), peer_peak.push_back(p.peak_rss_mb);
  }
  std::printf("\nOne-page document: the fixed cost of a job (process start included)\n");
  std::printf("  %-34s %8.3f s  cpu %7.3f s  peak %6.1f MB\n", "qpdf copy", median(peer),
              median(peer_cpu), median(peer_peak));
  std::printf("  %-34s %8.3f s  cpu %7.3f s  peak %6.1f MB\n", "seal on the page", median(ours),
              median(ours_cpu), median(ours_peak));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "job") return run_job(argv);
  if (argc == 6 && std::string(argv[1]) == "fixture") {
    pdf_stamp::ensure_vips_started();
    orvane::testing::write_pdf(orvane::testing::text_document(std::atoi(argv[2])), argv[3]);
    write_seal(argv[4], 600);
    write_signature(argv[5]);
    return 0;
  }
  int runs = 5;
  bool finishing = false;
  bool signing_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--signing") {
      signing_only = true;
    } else if (std::string(argv[i]) == "--finishing") {
      finishing = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }
  pdf_stamp::ensure_vips_started();

  orvane::testing::TempDir dir;
  const fs::path seal = dir / "seal.png";
  const fs::path signature = dir / "signature.png";
  write_seal(seal, 600);
  write_signature(signature);
  if (signing_only) return signing(dir.path(), seal, signature, runs);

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

    std::vector<double> t_seal, t_combined, t_peer, m_seal, m_combined, m_peer, c_seal, c_combined,
        c_peer;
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
      t_seal.push_back(a.seconds), m_seal.push_back(a.peak_rss_mb), c_seal.push_back(a.cpu_seconds);
      t_peer.push_back(p.seconds), m_peer.push_back(p.peak_rss_mb), c_peer.push_back(p.cpu_seconds);
      t_combined.push_back(c.seconds), m_combined.push_back(c.peak_rss_mb);
      c_combined.push_back(c.cpu_seconds);
    }
    const double peer = median(t_peer);
    const auto growth = [&](const fs::path& out) {
      return static_cast<long long>(fs::file_size(out)) - in_size;
    };
    const long long seal_growth = growth(dir / "seal-all.pdf");
    const long long stored_images = image_bytes(dir / "seal-all.pdf");
    std::printf("\n%d pages, input %lld bytes\n", pages, in_size);
    std::printf("  %-34s %8.3f s  %7.3f ms/page  cpu %7.3f s  peak %6.1f MB\n",
                "qpdf --overlay (peer)", peer, 1000 * peer / pages, median(c_peer), median(m_peer));
    std::printf("  %-34s %8.3f s  %7.3f ms/page  cpu %7.3f s  peak %6.1f MB  %.2fx peer (%s cpu)"
                "  growth %lld B\n",
                "seal on every page", median(t_seal), 1000 * median(t_seal) / pages,
                median(c_seal), median(m_seal), median(t_seal) / peer,
                cpu_ratio(c_seal, c_peer).c_str(), seal_growth);
    std::printf("  %-34s %8.3f s  %7.3f ms/page  cpu %7.3f s  peak %6.1f MB  %.2fx peer (%s cpu)"
                "  growth %lld B\n",
                "seam all + seal last + signature", median(t_combined),
                1000 * median(t_combined) / pages, median(c_combined), median(m_combined),
                median(t_combined) / peer, cpu_ratio(c_combined, c_peer).c_str(),
                growth(dir / "combined.pdf"));
    std::printf("  seal-on-every-page growth: stored image data %lld B (one seal), "
                "%.1f B per page beyond it\n",
                stored_images, static_cast<double>(seal_growth - stored_images) / pages);
    std::printf("  peer output growth %lld B\n", growth(dir / "peer.pdf"));
  }
  if (const int failed = fixed_cost(self, dir.path(), seal, signature, runs)) return failed;
  if (const int failed = sample_contract(self, dir.path(), seal, signature, runs)) return failed;
  if (const int failed = real_document(self, dir.path(), seal, signature, runs, finishing)) return failed;
  return signing(dir.path(), seal, signature, runs);
}
