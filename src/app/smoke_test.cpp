#include "app/smoke_test.h"

#include <string>
#include <system_error>

#ifdef _WIN32
#include <random>
#else
#include <stdlib.h>

#include <cerrno>
#endif

#include "pdf_stamp/core/pipeline.h"
#include "pdf_stamp/input_conversion/input_conversion.h"

namespace orvane::app {

namespace {

namespace fs = std::filesystem;

// A new, private folder in the system's temporary location, removed with
// everything in it when the owner goes out of scope.
class SmokeFolder {
 public:
  SmokeFolder() : path_(create()) {}
  ~SmokeFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  SmokeFolder(const SmokeFolder&) = delete;
  SmokeFolder& operator=(const SmokeFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  static fs::path create() {
    const fs::path base = fs::temp_directory_path();
#ifndef _WIN32
    std::string pattern = (base / "orvane-smoke-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw fs::filesystem_error("mkdtemp", base, std::error_code(errno, std::generic_category()));
    return pattern;
#else
    // No mkdtemp here: create_directory refuses a name that exists, so a
    // collision just draws another name.
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, sizeof(ALPHABET) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "orvane-smoke-";
      for (int i = 0; i < 8; ++i) name += ALPHABET[pick(random)];
      if (fs::create_directory(base / name)) return base / name;
    }
    throw fs::filesystem_error("create_directory", base,
                               std::make_error_code(std::errc::file_exists));
#endif
  }

  fs::path path_;
};

}  // namespace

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
  const SmokeFolder folder;
  const fs::path input_pdf = pdf_stamp::convert_input_to_pdf(input_document, folder.path() / "input.pdf");
  pdf_stamp::stamp_pdf(smoke_test_options(input_pdf, stamp_image, output_pdf));
}

}  // namespace orvane::app
