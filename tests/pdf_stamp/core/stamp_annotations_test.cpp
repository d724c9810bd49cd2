/*
 * Checks that stamp annotations from PageStampAnnotations land where PageOverlay draws the same
 * images into the page content. Each PageCase builds a one-page PDF: a turn set on the page or on
 * the page tree, a shifted MediaBox, a crop box, or several of these. The fixture writes that PDF
 * in SetUp. stamp() reloads it, makes the seal and strip image XObjects, hands them to a drawing
 * callback and writes a copy. The main test draws once into the content and once as annotations,
 * then compares the red and blue ink boxes rendered by poppler at two resolutions and by PDFium.
 * The other tests cover shared appearances, existing annotations, off-page images and NaN
 * rectangles.
 */
#include "pdf_stamp/core/stamp_annotations.h"

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/pdf_overlay.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::PageSpec;
using orvane::testing::PdfSpec;
using orvane::testing::PixelBox;
using orvane::testing::TempDir;

// One page geometry: the /Rotate value (unset means no entry), the MediaBox origin, an optional
// crop box of four numbers, and whether the turn sits on the page tree so that the page only
// inherits it.
struct PageCase {
  const char* name;
  std::optional<long long> rotate;
  double x0 = 0.0;  // MediaBox origin
  double y0 = 0.0;
  std::optional<std::array<double, 4>> crop_box;
  bool inherited_rotate = false;  // /Rotate on the page tree instead of the page
};

// Every case uses a 500 by 700 point page. The cropped cases set a crop box inside a MediaBox
// starting at (20, 30), so visible and user coordinates differ by an offset. TurnedMinus90 must be
// reported as 270 by page_rotation.
const PageCase PAGE_CASES[] = {
    {"Upright", std::nullopt, 0, 0, std::nullopt, false},
    {"Turned90", 90, 0, 0, std::nullopt, false},
    {"Turned180", 180, 0, 0, std::nullopt, false},
    {"Turned270", 270, 0, 0, std::nullopt, false},
    {"TurnedMinus90", -90, 0, 0, std::nullopt, false},
    {"CroppedOffOrigin", std::nullopt, 20, 30, std::array<double, 4>{60, 80, 460, 700}, false},
    {"CroppedAndTurned90", 90, 20, 30, std::array<double, 4>{60, 80, 460, 700}, false},
    {"InheritedTurn270", 270, 0, 0, std::nullopt, true},
};

// Body text sits 100 and 400 points from the MediaBox origin, so it stays on the page in every
// case. The rotation goes either to the page or to the page tree, never to both.
PdfSpec document_for(const PageCase& c) {
  PdfSpec spec;
  PageSpec page;
  page.x0 = c.x0;
  page.y0 = c.y0;
  page.width = 500;
  page.height = 700;
  page.crop_box = c.crop_box;
  if (c.inherited_rotate) {
    spec.inherited_rotate = c.rotate;
  } else {
    page.rotate = c.rotate;
  }
  page.content = orvane::testing::text_line(c.x0 + 100, c.y0 + 400, 14, "Body text");
  spec.pages.push_back(page);
  return spec;
}

// Pipes the page's content streams, decoded by qpdf, into one string, so content can be compared
// before and after stamping.
std::string decoded_content(QPDFPageObjectHelper page) {
  std::string text;
  Pl_String sink("content", nullptr, text);
  page.pipeContents(&sink);
  return text;
}

void write(QPDF& pdf, const std::filesystem::path& path) {
  const std::string name = path.string();
  QPDFWriter writer(pdf, name.c_str());
  writer.write();
}

// Thresholds for the solid blue strip; the red seal uses the shared is_red predicate.
bool is_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 200 && r < 80 && g < 80; }

// A complete stamp well inside the page, and a seam strip hanging over the
// displayed right edge so that its right half is clipped away.
struct Drawing {
  RectPt seal;
  RectPt strip;
};

// On the upright 500 by 700 page the strip spans x 485 to 515 and y 310 to 390, so 15 points of it
// lie past the right edge. The seal spans 40 to 130 by 50 to 140.
Drawing drawing_for(double width, double height) {
  return {RectPt{40, 50, 90, 90}, RectPt{width - 15, height / 2 - 40, 30, 80}};
}

// Parameterised over PAGE_CASES; each test gets a fresh temporary folder with input.pdf written
// before the test body runs.
class StampAnnotationTest : public ::testing::TestWithParam<PageCase> {
 protected:
  TempDir dir;
  std::filesystem::path input = dir / "input.pdf";

  void SetUp() override { orvane::testing::write_pdf(document_for(GetParam()), input); }

  // The page with a red ring seal (alpha around it) and a blue strip, drawn
  // by `draw` into a copy written to `output`.
  void stamp(const std::filesystem::path& output,
             const std::function<void(QPDF&, QPDFPageObjectHelper&, QPDFObjectHandle seal,
                                      QPDFObjectHandle strip)>& draw) {
    // Every call reloads input.pdf, so the content and annotated copies both start from the same
    // untouched page.
    QPDF pdf;
    pdf.processFile(input.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // The 60 by 60 seal and 10 by 40 strip images are added to this QPDF before drawing, so both
    // paths embed the same pictures.
    auto seal = make_image_xobject(pdf, orvane::testing::seal_image(60, 60));
    auto strip = make_image_xobject(pdf, orvane::testing::solid_image(10, 40, 0, 0, 255, 255));
    draw(pdf, pages[0], seal, strip);
    write(pdf, output);
  }
};

TEST_P(StampAnnotationTest, AnnotationsLandWhereThePageContentDrawsTheSameImages) {
  // content.pdf is the reference drawn into the page content; annotated.pdf is drawn with
  // annotations and must look the same.
  const auto content_pdf = dir / "content.pdf";
  const auto annotated_pdf = dir / "annotated.pdf";
  double content_width = 0;
  double content_height = 0;
  stamp(content_pdf, [&](QPDF& pdf, QPDFPageObjectHelper& page, QPDFObjectHandle seal,
                         QPDFObjectHandle strip) {
    // Read before fold_page_rotation and the overlay change the page, then given to merge as the
    // page's prior content.
    const std::string content = decoded_content(page);
    std::optional<QPDFAcroFormDocumentHelper> forms;
    // The AcroForm helper is built only if fold_page_rotation asks for it, and at most once. The
    // returned prefix is handed to PageOverlay.
    std::string prefix = fold_page_rotation(page, [&]() -> QPDFAcroFormDocumentHelper& {
      if (!forms) forms.emplace(pdf);
      return *forms;
    });
    PageOverlay overlay(page, prefix);
    // Kept so the annotated pass can be checked against the same drawing space.
    content_width = overlay.width();
    content_height = overlay.height();
    const Drawing d = drawing_for(overlay.width(), overlay.height());
    overlay.draw_image(seal, d.seal);
    overlay.draw_image(strip, d.strip);
    OverlayStreams streams(pdf);
    overlay.merge(pdf, streams, content);
  });

  std::string original_content;
  std::optional<QPDFObjGen> original_contents_id;
  stamp(annotated_pdf, [&](QPDF& pdf, QPDFPageObjectHelper& page, QPDFObjectHandle seal,
                           QPDFObjectHandle strip) {
    // The page content before annotating; the reloaded output must hold exactly this.
    original_content = decoded_content(page);
    PageStampAnnotations annotations(page);
    // Both helpers must report the same page size. Otherwise drawing_for would place the seal and
    // strip differently and the pixel comparison would mean nothing.
    EXPECT_NEAR(annotations.width(), content_width, 1e-6);
    EXPECT_NEAR(annotations.height(), content_height, 1e-6);
    const Drawing d = drawing_for(annotations.width(), annotations.height());
    annotations.draw_image(seal, d.seal);
    annotations.draw_image(strip, d.strip);
    StampAppearances appearances(pdf);
    const auto added = annotations.merge(pdf, appearances);
    // One annotation per drawn image: the strip counts even though part of it hangs past the edge.
    ASSERT_EQ(added.size(), 2u);
    // Each annotation must be an indirect /Stamp object with the library's flags, a normal
    // appearance stream and a /P entry pointing back at this page.
    for (auto annotation : added) {
      EXPECT_TRUE(annotation.isIndirect());
      EXPECT_TRUE(annotation.getKey("/Subtype").isNameAndEquals("/Stamp"));
      EXPECT_EQ(annotation.getKey("/F").getIntValue(), STAMP_ANNOTATION_FLAGS);
      EXPECT_TRUE(annotation.getKey("/AP").getKey("/N").isStream());
      EXPECT_EQ(annotation.getKey("/P").getObjGen(), page.getObjectHandle().getObjGen());
    }
  });

  // The annotated page keeps its content and its turn.
  {
    QPDF pdf;
    pdf.processFile(annotated_pdf.c_str());
    auto page = QPDFPageDocumentHelper(pdf).getAllPages()[0];
    EXPECT_EQ(decoded_content(page), original_content);
    // Expected turn normalised into 0 to 359. For -90: -90 % 360 is -90, plus 360 is 270, and 270
    // % 360 stays 270. An unset rotate gives 0.
    EXPECT_EQ(page_rotation(page), (((GetParam().rotate.value_or(0)) % 360) + 360) % 360);
    EXPECT_EQ(page.getObjectHandle().getKey("/Annots").getArrayNItems(), 2);
  }

  // Same ink in the same place, as poppler draws each page (crop box, turn).
  for (int dpi : {72, 144}) {
    const auto content = orvane::testing::render_visible_page(content_pdf, 1, dpi);
    const auto annotated = orvane::testing::render_visible_page(annotated_pdf, 1, dpi);
    // The visible page sizes must agree before boxes can be compared.
    ASSERT_EQ(content.width, annotated.width);
    ASSERT_EQ(content.height, annotated.height);
    for (const auto& [name, colour] :
         {std::pair<const char*, orvane::testing::PixelPredicate>{"seal", orvane::testing::is_red},
          {"strip", is_blue}}) {
      const auto expected = orvane::testing::find_bounding_box(content, colour);
      const auto actual = orvane::testing::find_bounding_box(annotated, colour);
      ASSERT_TRUE(expected.has_value()) << name;
      ASSERT_TRUE(actual.has_value()) << name;
      EXPECT_NEAR(actual->left, expected->left, 1) << name << " at " << dpi;
      EXPECT_NEAR(actual->top, expected->top, 1) << name << " at " << dpi;
      EXPECT_NEAR(actual->right, expected->right, 1) << name << " at " << dpi;
      EXPECT_NEAR(actual->bottom, expected->bottom, 1) << name << " at " << dpi;
    }
  }

  // And as PDFium draws them.
  PdfiumDocument content_doc(content_pdf, "");
  PdfiumDocument annotated_doc(annotated_pdf, "");
  RgbRaster content_raster;
  RgbRaster annotated_raster;
  content_doc.render(0, 1.0, content_raster);
  annotated_doc.render(0, 1.0, annotated_raster);
  ASSERT_EQ(content_raster.width, annotated_raster.width);
  ASSERT_EQ(content_raster.height, annotated_raster.height);
  // Copies a PDFium raster into the test raster type without row padding. Each row starts at y
  // times stride and only width times 3 bytes are kept, so a 500 pixel row keeps 1500 bytes
  // whatever the stride.
  const auto as_testing = [](const RgbRaster& raster) {
    orvane::testing::RgbRaster copy;
    copy.width = raster.width;
    copy.height = raster.height;
    for (int y = 0; y < raster.height; ++y) {
      const auto* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.stride;
      copy.pixels.insert(copy.pixels.end(), row, row + raster.width * 3);
    }
    return copy;
  };
  const auto pdfium_content = as_testing(content_raster);
  const auto pdfium_annotated = as_testing(annotated_raster);
  for (const auto& colour :
       std::vector<orvane::testing::PixelPredicate>{orvane::testing::is_red, is_blue}) {
    const auto expected = orvane::testing::find_bounding_box(pdfium_content, colour);
    const auto actual = orvane::testing::find_bounding_box(pdfium_annotated, colour);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->left, expected->left, 1);
    EXPECT_NEAR(actual->top, expected->top, 1);
    EXPECT_NEAR(actual->right, expected->right, 1);
    EXPECT_NEAR(actual->bottom, expected->bottom, 1);
  }
}

// Each instance is named after its PageCase, such as Turned90.
INSTANTIATE_TEST_SUITE_P(Pages, StampAnnotationTest, ::testing::ValuesIn(PAGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Three pages of the default size, except the third at 300 wide. The seal is placed 100 points in
// from each page's right edge. The first two pages therefore produce the same drawing and must
// share one appearance form object, while the third gets its own.
TEST(StampAppearancesTest, PagesWithTheSameDrawingShareOneAppearance) {
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(3);
  spec.pages[2].width = 300;  // a different page size: a different drawing
  orvane::testing::write_pdf(spec, dir / "in.pdf");
  QPDF pdf;
  pdf.processFile((dir / "in.pdf").c_str());
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  auto seal = make_image_xobject(pdf, orvane::testing::seal_image(40, 40));
  auto ink = make_multiply_ink_state(pdf);
  StampAppearances appearances(pdf);
  std::vector<QPDFObjGen> forms;
  for (auto& page : pages) {
    PageStampAnnotations annotations(page, ink);
    annotations.draw_image(seal, RectPt{annotations.width() - 100, 20, 80, 80});
    const auto added = annotations.merge(pdf, appearances);
    ASSERT_EQ(added.size(), 1u);
    // The normal appearance stream; its object id shows whether the form is shared.
    auto form = QPDFObjectHandle(added[0]).getKey("/AP").getKey("/N");
    // Each form's /Gs0 graphics state must be the very ink object passed to PageStampAnnotations.
    EXPECT_EQ(form.getDict().getKey("/Resources").getKey("/ExtGState").getKey("/Gs0").getObjGen(),
              ink.getObjGen());
    forms.push_back(form.getObjGen());
  }
  EXPECT_EQ(forms[0], forms[1]);
  EXPECT_NE(forms[0], forms[2]);
}

TEST(StampAppearancesTest, ExistingAnnotationsStayAndAnImageOffThePageAddsNothing) {
  TempDir dir;
  PdfSpec spec;
  spec.pages.resize(1);
  spec.pages[0].annotation_appearance = orvane::testing::fill_rect(0, 0, 10, 10);
  orvane::testing::write_pdf(spec, dir / "in.pdf");
  QPDF pdf;
  pdf.processFile((dir / "in.pdf").c_str());
  auto page = QPDFPageDocumentHelper(pdf).getAllPages()[0];
  // Id of the annotation already on the page, checked later to still come first in /Annots.
  const auto before = page.getObjectHandle().getKey("/Annots").getArrayItem(0).getObjGen();
  auto seal = make_image_xobject(pdf, orvane::testing::seal_image(40, 40));
  StampAppearances appearances(pdf);
  PageStampAnnotations annotations(page);
  // A 50 point square at (-200, -200) spans -200 to -150 on both axes, wholly off the page, so
  // merge returns no annotation.
  annotations.draw_image(seal, RectPt{-200, -200, 50, 50});
  EXPECT_TRUE(annotations.merge(pdf, appearances).empty());
  annotations.draw_image(seal, RectPt{10, 10, 50, 50});
  // A seal inside the page adds exactly one annotation, appended after the existing one.
  ASSERT_EQ(annotations.merge(pdf, appearances).size(), 1u);
  auto annots = page.getObjectHandle().getKey("/Annots");
  ASSERT_EQ(annots.getArrayNItems(), 2);
  EXPECT_EQ(annots.getArrayItem(0).getObjGen(), before);
  // A NaN coordinate is refused with StampError when drawn, before any merge.
  EXPECT_THROW(annotations.draw_image(seal, RectPt{std::nan(""), 0, 1, 1}), StampError);
}

}  // namespace
}  // namespace pdf_stamp
