// The seal clean-up on a large phone photo, timed from outside (farm-bench,
// or /usr/bin/time -v for the peak memory):
//
//   cleanup_bench fixture DIR [SIDE]   writes DIR/photo.jpg: SIDE × SIDE
//                                      (default 12000) off-white paper that
//                                      darkens to one side, a red ring seal
//   cleanup_bench preview FILE         what the clean-up dialog's worker does:
//                                      decode at preview size, then clean
//   cleanup_bench full FILE            what 确定 does: decode whole, clean,
//                                      write the PNG beside FILE
//
// The dialog used to decode FILE whole on the window thread at opening and
// at every change; "preview" is what each change costs now (decoding once).

#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "pdf_stamp/common/vips_runtime.h"
#include "pdf_stamp/input_conversion/seal_cleanup.h"

namespace fs = std::filesystem;

namespace {

constexpr int PREVIEW_PX = 440;  // as the dialog decodes

void write_photo(const fs::path& path, int side) {
  const vips::VImage xy = vips::VImage::xyz(side, side);
  const vips::VImage x = xy.extract_band(0);
  const vips::VImage y = xy.extract_band(1);
  const double c = side / 2.0, r = side * 0.3;
  const vips::VImage d = ((x - c).pow(2) + (y - c).pow(2)).pow(0.5);
  const vips::VImage ink = ((d < r) & (d > 0.9 * r)) | (d < 0.2 * r);
  const vips::VImage along = x / static_cast<double>(side);
  const vips::VImage paper = vips::VImage::bandjoin({242 - 54 * along, 238 - 56 * along, 228 - 60 * along});
  const vips::VImage photo = ink.ifthenelse(std::vector<double>{200, 35, 45}, paper).cast(VIPS_FORMAT_UCHAR);
  photo.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .jpegsave(path.string().c_str(), vips::VImage::option()->set("Q", 88));
}

pdf_stamp::SealCleanup cleanup() {
  pdf_stamp::SealCleanup value;
  value.remove_white_background = true;
  value.trim_borders = true;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  pdf_stamp::ensure_vips_started();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fixture" && argc >= 3) {
    fs::create_directories(argv[2]);
    write_photo(fs::path(argv[2]) / "photo.jpg", argc >= 4 ? std::atoi(argv[3]) : 12000);
    return 0;
  }
  if ((mode == "preview" || mode == "full") && argc == 3) {
    const fs::path file = argv[2];
    const pdf_stamp::CleanedImage picture = pdf_stamp::decode_seal_picture(file, mode == "preview" ? PREVIEW_PX : 0);
    const pdf_stamp::CleanedImage cleaned = pdf_stamp::clean_decoded_picture(picture, cleanup());
    if (mode == "full") pdf_stamp::write_cleaned_image(cleaned, file.parent_path() / "cleaned.png");
    std::cout << picture.width << " x " << picture.height << " -> " << cleaned.width << " x " << cleaned.height
              << "\n";
    return 0;
  }
  std::cerr << "usage: cleanup_bench fixture DIR [SIDE] | preview FILE | full FILE\n";
  return 2;
}
