// A library entry's cleaned copy is part of the entry: both libraries hand
// out the copy made for their stored picture, so the window, saved jobs and
// the batch command stamp the image the library shows.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "pdf_stamp/stores/cleaned_images.h"
#include "pdf_stamp/stores/signature_library.h"
#include "pdf_stamp/stores/stamp_library.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// One library seen through the three operations the test needs.
struct LibraryKind {
  std::string name;
  std::function<fs::path(const fs::path& root, const fs::path& source)> import;
  std::function<std::optional<fs::path>(const fs::path& root)> get;
  std::function<std::optional<fs::path>(const fs::path& root)> get_original;
};

std::ostream& operator<<(std::ostream& out, const LibraryKind& kind) { return out << kind.name; }

const LibraryKind KINDS[] = {
    {"Stamps", [](const fs::path& root, const fs::path& source) { return StampLibrary(root).import_stamp("甲公司", "公章", source); },
     [](const fs::path& root) { return StampLibrary(root).get("甲公司", "公章"); },
     [](const fs::path& root) { return StampLibrary(root).get_original("甲公司", "公章"); }},
    {"Signatures", [](const fs::path& root, const fs::path& source) { return SignatureLibrary(root).import_signature("张三", source); },
     [](const fs::path& root) { return SignatureLibrary(root).get("张三"); },
     [](const fs::path& root) { return SignatureLibrary(root).get_original("张三"); }},
};

class LibraryCleanedImage : public ::testing::TestWithParam<LibraryKind> {
 protected:
  fs::path root() const { return dir_ / "library"; }
  // The store the library looks in: beside its root.
  CleanedImageStore store() const { return CleanedImageStore(dir_ / "cleaned-images"); }
  fs::path file(const std::string& name, const std::string& content) const {
    write_file(dir_ / name, content);
    return dir_ / name;
  }
  static SealCleanup cleaned() {
    SealCleanup value;
    value.remove_white_background = true;
    value.trim_borders = true;
    return value;
  }
  TempDir dir_;
};

TEST_P(LibraryCleanedImage, HandsOutTheCopyMadeForItsStoredPicture) {
  const LibraryKind& kind = GetParam();
  const fs::path stored = kind.import(root(), file("photo.jpg", "the phone photo"));
  EXPECT_EQ(kind.get(root()), stored) << "nothing cleaned yet";

  const RememberResult remembered = store().remember(stored, cleaned(), file("made.png", "the cleaned seal"));
  ASSERT_TRUE(remembered.cleaned);
  EXPECT_EQ(kind.get(root()), *remembered.cleaned);
  EXPECT_EQ(kind.get_original(root()), stored);

  // "As it is" chosen later: the stored picture again.
  store().remember(stored, SealCleanup{}, std::nullopt);
  EXPECT_EQ(kind.get(root()), stored);
}

TEST_P(LibraryCleanedImage, ACopyOfAnEarlierPictureDoesNotCount) {
  const LibraryKind& kind = GetParam();
  const fs::path stored = kind.import(root(), file("photo.jpg", "the first photo"));
  ASSERT_TRUE(store().remember(stored, cleaned(), file("made.png", "cleaned first")).cleaned);
  // Re-imported under the same stored name with other bytes.
  const fs::path again = kind.import(root(), file("photo.jpg", "a better photo"));
  ASSERT_EQ(again, stored);
  EXPECT_EQ(kind.get(root()), again);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryCleanedImage, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pdf_stamp
