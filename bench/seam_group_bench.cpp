// Seam groups on a long real document, timed from outside with farm-bench
// against `qpdf --overlay` of one seal on every page:
//
//   seam_group_bench fixture DIR             writes DIR/seal.png (600 px ring
//                                            seal) and DIR/stamp.pdf, the
//                                            peer's one-page overlay
//   seam_group_bench job IN SEAL OUT K [double-sided]
//                                            one job: the seam over every page
//                                            in groups of at most K pages
//
//   farm-bench -n 5 --timeout 600
//     --vs 'qpdf IN --overlay DIR/stamp.pdf --repeat=1 -- DIR/peer.pdf'
//     -- seam_group_bench job IN DIR/seal.png DIR/out.pdf 20
//   (one command line)
//
// IN is the R reference manual (/usr/share/R/doc/manual/refman.pdf, 2415 pages):
// one seal cannot be cut 2415 ways (it has 600 pixel columns), 121 groups of
// at most 20 pages can.

#include <vips/vips8>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/pdf_builder.h"

namespace fs = std::filesystem;

namespace {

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
  vips::VImage::new_from_memory(pixels.data(), pixels.size(), size, size, 4, VIPS_FORMAT_UCHAR)
      .pngsave(path.string().c_str());
}

pdf_stamp::StampOptions seam_job(const fs::path& in, const fs::path& seal, const fs::path& out,
                                 std::optional<int> group, bool double_sided) {
  pdf_stamp::StampOptions options;
  options.input_pdf = in;
  options.stamp_image = seal;
  options.output_pdf = out;
  options.overwrite = true;
  options.normal_enabled = false;
  options.seam_enabled = true;
  options.seam_page_range = "all";
  options.seam_group_max_pages = group;
  options.seam_double_sided = double_sided;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    pdf_stamp::ensure_vips_started();  // as the program starts it
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fixture" && argc == 3) {
      const fs::path dir = argv[2];
      write_seal(dir / "seal.png", 600);
      orvane::testing::PdfSpec blank;
      blank.pages.push_back({});
      orvane::testing::write_pdf(blank, dir / "blank.pdf");
      pdf_stamp::StampOptions peer;
      peer.input_pdf = dir / "blank.pdf";
      peer.stamp_image = dir / "seal.png";
      peer.output_pdf = dir / "stamp.pdf";
      peer.overwrite = true;
      peer.normal_page_range = "all";
      pdf_stamp::stamp_pdf(peer);
      return 0;
    }
    if (mode == "job" && (argc == 6 || argc == 7)) {
      const int group = std::atoi(argv[5]);
      pdf_stamp::stamp_pdf(seam_job(argv[2], argv[3], argv[4],
                                    group > 0 ? std::optional<int>(group) : std::nullopt,
                                    argc == 7 && std::string(argv[6]) == "double-sided"));
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  std::cerr << "usage: seam_group_bench fixture DIR | job IN SEAL OUT K [double-sided]\n";
  return 2;
}
