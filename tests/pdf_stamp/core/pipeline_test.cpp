#include "pdf_stamp/core/pipeline.h"

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/stamp_options.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

using orvane::testing::A4_HEIGHT_PT;
using orvane::testing::A4_WIDTH_PT;
using orvane::testing::PageSpec;
using orvane::testing::PdfSpec;
using orvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Reading outputs --------------------------------------------------------

std::unique_ptr<QPDF> open_pdf(const std::filesystem::path& path,
                               const std::string& password = "") {
  auto pdf = std::make_unique<QPDF>();
  pdf->processFile(path.string().c_str(), password.c_str());
  return pdf;
}

std::vector<QPDFPageObjectHelper> pages_of(QPDF& pdf) {
  return QPDFPageDocumentHelper(pdf).getAllPages();
}

std::string page_content(QPDFPageObjectHelper page) {
  std::string text;
  Pl_String sink("content", nullptr, text);
  page.pipeContents(&sink);
  return text;
}

// The image objects a page's content shows, in drawing order.
std::vector<QPDFObjGen> drawn_images(QPDFPageObjectHelper page) {
  auto xobjects = page.getAttribute("/Resources", false).getKey("/XObject");
  std::vector<QPDFObjGen> result;
  const std::string content = page_content(page);
  static const std::regex DO(R"((/[A-Za-z0-9_]+)\s+Do)");
  for (auto it = std::sregex_iterator(content.begin(), content.end(), DO);
       it != std::sregex_iterator(); ++it) {
    result.push_back(xobjects.getKey((*it)[1].str()).getObjGen());
  }
  return result;
}

// Every image XObject of the file that is not itself a soft mask.
std::vector<QPDFObjectHandle> image_objects(QPDF& pdf) {
  std::set<QPDFObjGen> masks;
  std::vector<QPDFObjectHandle> images;
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    auto dict = object.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    images.push_back(object);
    if (dict.getKey("/SMask").isStream()) masks.insert(dict.getKey("/SMask").getObjGen());
  }
  std::erase_if(images, [&](auto& image) { return masks.count(image.getObjGen()) > 0; });
  return images;
}

void write_qpdf(QPDF& pdf, const std::filesystem::path& path) {
  const std::string name = path.string();  // the writer keeps the pointer
  QPDFWriter writer(pdf, name.c_str());
  writer.write();
}

// A well-formed PDF whose page tree has no pages.
void write_empty_pdf(const std::filesystem::path& path) {
  QPDF empty;
  empty.emptyPDF();
  write_qpdf(empty, path);
}

std::vector<double> box_of(QPDFPageObjectHelper page, const char* key) {
  std::vector<double> values;
  for (auto& item : page.getAttribute(key, false).aitems())
    values.push_back(item.getNumericValue());
  return values;
}

// ---- Fixture ----------------------------------------------------------------

class PipelineTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path input = dir / "input.pdf";
  std::filesystem::path output = dir / "out" / "stamped.pdf";
  std::filesystem::path seal = dir / "seal.png";

  void SetUp() override {
    // A solid opaque red square: every visible pixel is ink.
    orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
  }

  // Normal layer only, "all" pages, the default width and position.
  StampOptions options() const {
    StampOptions o;
    o.input_pdf = input;
    o.stamp_image = seal;
    o.output_pdf = output;
    return o;
  }

  static PdfSpec pages(int count) {
    PdfSpec spec;
    for (int i = 0; i < count; ++i) {
      PageSpec page;
      page.content = orvane::testing::text_line(72, 700, 12, "Page " + std::to_string(i + 1));
      spec.pages.push_back(page);
    }
    return spec;
  }
};

// Expected pixel box of an image drawn at `rect` on a page of height H points
// rendered at 72 dpi with the MediaBox starting at (0, 0).
orvane::testing::PixelBox expected_pixels(const RectPt& rect, double page_height) {
  return {static_cast<int>(std::lround(rect.x)),
          static_cast<int>(std::lround(page_height - rect.y - rect.height)),
          static_cast<int>(std::lround(rect.x + rect.width)),
          static_cast<int>(std::lround(page_height - rect.y))};
}

void expect_near(const orvane::testing::PixelBox& actual,
                 const orvane::testing::PixelBox& expected) {
  EXPECT_NEAR(actual.left, expected.left, 1);
  EXPECT_NEAR(actual.top, expected.top, 1);
  EXPECT_NEAR(actual.right, expected.right, 1);
  EXPECT_NEAR(actual.bottom, expected.bottom, 1);
}

NormalStampPlacement stamp_on(const std::string& range, double width,
                              const Position& where = position::BOTTOM_RIGHT) {
  NormalStampPlacement placement;
  placement.page_range = range;
  placement.width_value = width;
  placement.position = where;
  return placement;
}

SignaturePlacement signature_on(const std::string& range, const std::filesystem::path& image,
                                double width) {
  SignaturePlacement placement;
  placement.signer_name = "张三";
  placement.image_path = image;
  placement.page_range = range;
  placement.width_value = width;
  return placement;
}

bool is_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 200 && r < 80 && g < 80; }
bool is_green(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return g > 100 && r < 80 && b < 80;
}

// ---- Layers -----------------------------------------------------------------

TEST_F(PipelineTest, LayersDrawInOrderAndEachImageIsStoredOnce) {
  orvane::testing::write_pdf(pages(5), input);
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::seal_image(60, 30));
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(90, 90));

  StampOptions o = options();
  o.seam_enabled = true;
  o.seam_page_range = "1-3";
  o.normal_placements = {stamp_on("1", 19.0), stamp_on("2,5", 10.0, position::TOP_LEFT)};
  o.signature_placements = {signature_on("1", signature, 12.0)};

  EXPECT_EQ(stamp_pdf(o), 4);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  ASSERT_EQ(out_pages.size(), 5u);
  const auto page1 = drawn_images(out_pages[0]);
  const auto page2 = drawn_images(out_pages[1]);
  const auto page3 = drawn_images(out_pages[2]);
  ASSERT_EQ(page1.size(), 3u);  // strip, seal, signature
  ASSERT_EQ(page2.size(), 2u);  // strip, seal
  ASSERT_EQ(page3.size(), 1u);  // strip
  EXPECT_TRUE(drawn_images(out_pages[3]).empty());
  const auto page5 = drawn_images(out_pages[4]);
  ASSERT_EQ(page5.size(), 1u);

  const QPDFObjGen seal_id = page1[1];
  EXPECT_EQ(page2[1], seal_id);
  EXPECT_EQ(page5[0], seal_id);
  std::set<QPDFObjGen> strips{page1[0], page2[0], page3[0]};
  EXPECT_EQ(strips.size(), 3u);
  EXPECT_EQ(strips.count(seal_id), 0u);
  EXPECT_NE(page1[2], seal_id);

  // Seal, three strips and the signature: five images in the whole file,
  // each with its alpha as a soft mask.
  const auto images = image_objects(*pdf);
  EXPECT_EQ(images.size(), 5u);
  for (auto image : images) {
    auto dict = image.getDict();
    EXPECT_TRUE(dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
    EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
    EXPECT_TRUE(dict.getKey("/Filter").isNameAndEquals("/FlateDecode"));
    auto mask = dict.getKey("/SMask");
    ASSERT_TRUE(mask.isStream());
    EXPECT_TRUE(mask.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceGray"));
    EXPECT_TRUE(mask.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  }
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

TEST_F(PipelineTest, OpaqueJpegSealHasNoSoftMaskAndKeepsItsSamples) {
  orvane::testing::write_pdf(pages(2), input);
  const auto jpeg = dir / "seal.jpg";
  orvane::testing::write_jpeg(jpeg, orvane::testing::solid_image(30, 20, 200, 10, 10, 255));
  StampOptions o = options();
  o.stamp_image = jpeg;

  EXPECT_EQ(stamp_pdf(o), 2);

  auto pdf = open_pdf(output);
  auto images = image_objects(*pdf);
  ASSERT_EQ(images.size(), 1u);
  auto dict = images[0].getDict();
  EXPECT_FALSE(dict.hasKey("/SMask"));
  EXPECT_EQ(dict.getKey("/Width").getIntValue(), 30);
  EXPECT_EQ(dict.getKey("/Height").getIntValue(), 20);
  auto data = images[0].getStreamData(qpdf_dl_all);
  EXPECT_EQ(data->getSize(), 30u * 20u * 3u);
}

TEST_F(PipelineTest, OutputGrowsByOneSealAndLittlePerPage) {
  constexpr int PAGE_COUNT = 40;
  orvane::testing::write_pdf(orvane::testing::text_document(PAGE_COUNT), input);
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(300, 300));

  EXPECT_EQ(stamp_pdf(options()), PAGE_COUNT);

  auto pdf = open_pdf(output);
  std::size_t image_bytes = 0;
  for (auto& object : pdf->getAllObjects()) {
    if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
      image_bytes += object.getRawStreamData()->getSize();
    }
  }
  const auto growth = static_cast<long long>(std::filesystem::file_size(output)) -
                      static_cast<long long>(std::filesystem::file_size(input));
  EXPECT_LT(growth - static_cast<long long>(image_bytes), 1024LL * PAGE_COUNT / 2);
}

// ---- Rotation ---------------------------------------------------------------

struct RotationCase {
  const char* name;
  std::optional<long long> own;
  std::optional<long long> inherited;
  bool indirect;
  bool landscape_as_displayed;
};

class RotatedPageTest : public PipelineTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotatedPageTest, FoldsRotationAndStampsTheDisplayedBottomRight) {
  const RotationCase& c = GetParam();
  PdfSpec spec;
  PageSpec page;
  page.rotate = c.own;
  page.rotate_indirect = c.indirect;
  // A green marker, wider than tall, away from every corner a seal could cover.
  page.content = orvane::testing::fill_rect(200, 500, 30, 20, 0, 0.6, 0);
  spec.pages = {page};
  spec.inherited_rotate = c.inherited;
  spec.form = true;  // a blue widget appearance that must turn with the page
  orvane::testing::write_pdf(spec, input);

  EXPECT_EQ(stamp_pdf(options()), 1);

  auto pdf = open_pdf(output);
  auto out_page = pages_of(*pdf).at(0);
  EXPECT_EQ(out_page.getAttribute("/Rotate", false).getIntValue(), 0);
  const double w = c.landscape_as_displayed ? A4_HEIGHT_PT : A4_WIDTH_PT;
  const double h = c.landscape_as_displayed ? A4_WIDTH_PT : A4_HEIGHT_PT;
  const auto media = box_of(out_page, "/MediaBox");
  ASSERT_EQ(media.size(), 4u);
  EXPECT_NEAR(media[0], 0, 1e-3);
  EXPECT_NEAR(media[1], 0, 1e-3);
  EXPECT_NEAR(media[2], w, 1e-3);
  EXPECT_NEAR(media[3], h, 1e-3);

  const auto before = orvane::testing::render_page(input, 1, 72);
  const auto after = orvane::testing::render_page(output, 1, 72);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  for (auto predicate : {is_green, is_blue}) {
    const auto was = orvane::testing::find_bounding_box(before, predicate);
    const auto now = orvane::testing::find_bounding_box(after, predicate);
    ASSERT_TRUE(was && now);
    expect_near(*now, *was);
  }
  const double side = w * 19.0 / 100.0;
  const auto red = orvane::testing::find_bounding_box(after, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({w - side, 0, side, side}, h));
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, RotatedPageTest,
    ::testing::Values(RotationCase{"Own90", 90, std::nullopt, false, true},
                      RotationCase{"Own180", 180, std::nullopt, false, false},
                      RotationCase{"Own270", 270, std::nullopt, false, true},
                      RotationCase{"MinusNinety", -90, std::nullopt, false, true},
                      RotationCase{"FourHundredFifty", 450, std::nullopt, false, true},
                      RotationCase{"InheritedFromPageTree", std::nullopt, 90, false, true},
                      RotationCase{"StoredIndirectly", 270, std::nullopt, true, true},
                      RotationCase{"OwnZeroOverridesInherited", 0, 90, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, PagesThatReceiveNothingKeepTheirRotation) {
  PdfSpec spec = pages(2);
  spec.pages[0].rotate = 90;
  spec.pages[1].rotate = 90;
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.page_range = "2";

  EXPECT_EQ(stamp_pdf(o), 1);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  EXPECT_EQ(out_pages[0].getAttribute("/Rotate", false).getIntValue(), 90);
  EXPECT_EQ(out_pages[1].getAttribute("/Rotate", false).getIntValue(), 0);
}

TEST_F(PipelineTest, InheritedMediaBoxAndCropBoxFollowTheFold) {
  {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    auto rotated = QPDFObjectHandle::parse("<< /Type /Page /Rotate 90 /CropBox [10 20 390 280] >>");
    auto plain = QPDFObjectHandle::parse("<< /Type /Page >>");
    for (auto page : {rotated, plain}) {
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 5 5 10 10 re f\n"));
      helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    pdf.getRoot().getKey("/Pages").replaceKey("/MediaBox",
                                              QPDFObjectHandle::parse("[0 0 400 300]"));
    write_qpdf(pdf, input);
  }

  EXPECT_EQ(stamp_pdf(options()), 2);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  EXPECT_THAT(box_of(out_pages[0], "/MediaBox"), ElementsAre(0, 0, 300, 400));
  EXPECT_THAT(box_of(out_pages[0], "/CropBox"), ElementsAre(20, 10, 280, 390));
  const auto raster = orvane::testing::render_page(output, 2, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({400 - 76, 0, 76, 76}, 300));
}

TEST_F(PipelineTest, RotatedPageWithMalformedAnnotationsStillStamps) {
  {
    QPDF pdf;
    pdf.emptyPDF();
    auto page = QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 400 300] /Rotate 90 /Annots [null 42 (text) "
        "<< /Subtype /Link /Rect [0 0 10 10] >> << /Subtype /Widget /FT /Tx >> "
        "<< /Subtype /Square /Rect [1 2 3] /AP << /N 7 >> >>] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 5 5 10 10 re f\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields 5 >>"));
    write_qpdf(pdf, input);
  }

  EXPECT_EQ(stamp_pdf(options()), 1);
  // 0: clean; 3: warnings about the annotations that were already malformed.
  EXPECT_THAT(orvane::testing::run_program({"qpdf", "--check", output.string()}),
              ::testing::AnyOf(0, 3));
}

// ---- Placement, checked by an independent renderer ---------------------------

struct PlacementCase {
  const char* name;
  double x0, y0, width, height;
  Position position;
  std::optional<double> x_ratio, y_ratio;
  double margin_mm;
};

class PlacementTest : public PipelineTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, SealInkLandsWhereTheGeometrySays) {
  const PlacementCase& c = GetParam();
  PdfSpec spec;
  PageSpec page;
  page.x0 = c.x0;
  page.y0 = c.y0;
  page.width = c.width;
  page.height = c.height;
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.normal_position = c.position;
  o.custom_stamp_x_ratio = c.x_ratio;
  o.custom_stamp_y_ratio = c.y_ratio;
  o.edge_margin_mm = c.margin_mm;

  ASSERT_EQ(stamp_pdf(o), 1);

  const double margin = c.margin_mm * MM_TO_PT;
  const SizePt size = _fit_on_page(c.width * 0.19, 1.0, c.width, c.height, margin);
  const PointPt at = c.x_ratio ? _custom_coordinates(*c.x_ratio, *c.y_ratio, c.width, c.height,
                                                     size.width, size.height, margin)
                               : _normal_coordinates(c.position, c.width, c.height, size.width,
                                                     size.height, margin);
  const auto raster = orvane::testing::render_page(output, 1, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({at.x, at.y, size.width, size.height}, c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PlacementTest,
    ::testing::Values(PlacementCase{"PlainBottomRight", 0, 0, A4_WIDTH_PT, A4_HEIGHT_PT,
                                    position::BOTTOM_RIGHT, std::nullopt, std::nullopt, 0},
                      PlacementCase{"PlainTopLeftWithMargin", 0, 0, A4_WIDTH_PT, A4_HEIGHT_PT,
                                    position::TOP_LEFT, std::nullopt, std::nullopt, 10},
                      PlacementCase{"RatioPosition", 0, 0, 500, 400, position::BOTTOM_RIGHT, 0.3,
                                    0.8, 5},
                      PlacementCase{"MediaBoxOffBottomLeft", 100, 100, 600, 800,
                                    position::BOTTOM_LEFT, std::nullopt, std::nullopt, 0},
                      PlacementCase{"MediaBoxOffCenter", -50, 200, 400, 300, position::CENTER,
                                    std::nullopt, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, MediaBoxOffTheOriginIsMeasuredFromItsCorner) {
  PdfSpec spec;
  PageSpec page;
  page.x0 = 100;
  page.y0 = 100;
  page.width = 600;
  page.height = 800;
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.normal_position = position::BOTTOM_LEFT;

  ASSERT_EQ(stamp_pdf(o), 1);

  auto pdf = open_pdf(output);
  const std::string content = page_content(pages_of(*pdf).at(0));
  // Origin at (100, 100), clipped to the 600 × 800 page, 19 % of 600 wide.
  EXPECT_THAT(content, HasSubstr("1 0 0 1 100 100 cm\n0 0 600 800 re W n\n114 0 0 114 0 0 cm"));
}

TEST_F(PipelineTest, ExistingContentStateCannotMoveTheOverlay) {
  // Content that leaves a scale, a clip and a colour set, with no q … Q.
  PdfSpec spec;
  PageSpec page;
  page.content = "0.5 0 0 0.5 0 0 cm 0 0 300 300 re W n 0 0 1 rg 0 0 50 50 re f\n";
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);

  ASSERT_EQ(stamp_pdf(options()), 1);

  const double side = A4_WIDTH_PT * 0.19;
  const auto raster = orvane::testing::render_page(output, 1, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({A4_WIDTH_PT - side, 0, side, side}, A4_HEIGHT_PT));
}

// Pages built by hand: shared indirect resources, contents in every shape.
TEST_F(PipelineTest, SharedResourcesAndAnyContentShapeAreMergedPerPage) {
  {
    QPDF pdf;
    pdf.emptyPDF();
    auto existing_image = QPDFObjectHandle::newStream(&pdf, std::string(3, '\0'));
    existing_image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    auto shared = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /XObject << /OrvIm1 null >> /ProcSet [/PDF] >>"));
    shared.getKey("/XObject").replaceKey("/OrvIm1", existing_image);
    auto stream = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 20 20 re f\n");
    const std::vector<std::string> shapes = {"missing", "stream", "array", "indirect array"};
    QPDFPageDocumentHelper helper(pdf);
    for (const auto& shape : shapes) {
      auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 400 400] >>");
      page.replaceKey("/Resources", shared);
      if (shape == "stream") page.replaceKey("/Contents", stream);
      if (shape == "array") page.replaceKey("/Contents", QPDFObjectHandle::newArray({stream}));
      if (shape == "indirect array") {
        page.replaceKey("/Contents",
                        pdf.makeIndirectObject(QPDFObjectHandle::newArray({stream, stream})));
      }
      helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    // A fifth page that inherits the shared resources and receives nothing.
    pdf.getRoot().getKey("/Pages").replaceKey("/Resources", shared);
    auto bare = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 400 400] >>"));
    helper.addPage(QPDFPageObjectHelper(bare), false);
    write_qpdf(pdf, input);
  }
  StampOptions o = options();
  o.page_range = "1-4";

  EXPECT_EQ(stamp_pdf(o), 4);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto xobjects = out_pages[i].getAttribute("/Resources", false).getKey("/XObject");
    EXPECT_TRUE(xobjects.getKey("/OrvIm1").getDict().getKey("/Subtype").isNull());
    ASSERT_EQ(drawn_images(out_pages[i]).size(), 1u);
    const auto raster = orvane::testing::render_page(output, i + 1, 72);
    EXPECT_TRUE(orvane::testing::find_bounding_box(raster, orvane::testing::is_red));
    EXPECT_EQ(orvane::testing::find_bounding_box(raster, is_blue).has_value(), i > 0);
  }
  // The page that received nothing still sees the untouched shared resources.
  auto untouched = out_pages[4].getAttribute("/Resources", false).getKey("/XObject");
  EXPECT_EQ(untouched.getKeys(), std::set<std::string>{"/OrvIm1"});
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

// ---- Seam -------------------------------------------------------------------

struct ReverseCase {
  const char* name;
  bool reverse;
  bool first_page_blue;
};

class ReverseSlicesTest : public PipelineTest, public ::testing::WithParamInterface<ReverseCase> {};

TEST_P(ReverseSlicesTest, FirstPageGetsTheExpectedEndOfTheSeal) {
  orvane::testing::write_pdf(pages(2), input);
  auto two_colour = orvane::testing::solid_image(40, 40, 255, 0, 0, 255);
  orvane::testing::fill_rect(two_colour, 20, 0, 20, 40, {0, 0, 255, 255});
  orvane::testing::write_rgba_png(seal, two_colour);
  StampOptions o = options();
  o.mode = stamp_mode::SEAM;
  o.reverse_slices = GetParam().reverse;

  EXPECT_EQ(stamp_pdf(o), 2);

  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const bool want_blue = GetParam().first_page_blue == (page == 1);
    const auto raster = orvane::testing::render_page(output, page, 72);
    EXPECT_EQ(orvane::testing::find_bounding_box(raster, is_blue).has_value(), want_blue);
    EXPECT_EQ(orvane::testing::find_bounding_box(raster, orvane::testing::is_red).has_value(),
              !want_blue);
  }
}

INSTANTIATE_TEST_SUITE_P(Order, ReverseSlicesTest,
                         ::testing::Values(ReverseCase{"InOrder", false, false},
                                           ReverseCase{"Reversed", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, SeamStripSitsOnTheRightEdgeAtTheSealsScale) {
  orvane::testing::write_pdf(pages(4), input);
  StampOptions o = options();
  o.mode = stamp_mode::SEAM;

  EXPECT_EQ(stamp_pdf(o), 4);

  // A 40-pixel seal at 19 % of the width, cut into four 10-pixel strips.
  const double full = A4_WIDTH_PT * 0.19;
  const RectPt strip{A4_WIDTH_PT - full / 4, (A4_HEIGHT_PT - full) / 2, full / 4, full};
  const auto raster = orvane::testing::render_page(output, 3, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels(strip, A4_HEIGHT_PT));
}

TEST_F(PipelineTest, SealNarrowerThanTheSeamPagesIsRefusedBeforeWriting) {
  orvane::testing::write_pdf(pages(3), input);
  orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(2, 40, 255, 0, 0, 255));
  StampOptions o = options();
  o.mode = stamp_mode::SEAM;
  o.output_pdf = dir / "new" / "folder" / "out.pdf";

  try {
    stamp_pdf(o);
    FAIL() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), "印章图片宽度只有 2 像素，无法切成 3 份。");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// ---- Signatures -------------------------------------------------------------

TEST_F(PipelineTest, SignatureOnlyJobNeverReadsTheSeal) {
  orvane::testing::write_pdf(pages(3), input);
  orvane::testing::write_file(seal, "not an image");  // would fail if it were read
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::solid_image(30, 10, 0, 0, 255, 255));
  StampOptions o = options();
  o.normal_enabled = false;
  o.seam_enabled = false;
  o.signature_placements = {signature_on("1-2", signature, 16.0)};

  EXPECT_EQ(stamp_pdf(o), 2);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  EXPECT_EQ(drawn_images(out_pages[0]).size(), 1u);
  EXPECT_EQ(drawn_images(out_pages[1]).size(), 1u);
  EXPECT_TRUE(drawn_images(out_pages[2]).empty());
  EXPECT_EQ(image_objects(*pdf).size(), 1u);
}

TEST_F(PipelineTest, SingleSignatureFormGoesOnTheLastPage) {
  orvane::testing::write_pdf(pages(3), input);
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::solid_image(30, 10, 0, 0, 255, 255));
  StampOptions o = options();
  o.stamp_image.reset();
  o.normal_enabled = false;
  o.signature_image = signature;

  EXPECT_EQ(stamp_pdf(o), 1);

  const double w = A4_WIDTH_PT * 0.16;
  const auto raster = orvane::testing::render_page(output, 3, 72);
  const auto blue = orvane::testing::find_bounding_box(raster, is_blue);
  ASSERT_TRUE(blue);
  expect_near(*blue, expected_pixels({A4_WIDTH_PT - w, 0, w, w / 3}, A4_HEIGHT_PT));
  auto pdf = open_pdf(output);
  EXPECT_TRUE(drawn_images(pages_of(*pdf)[0]).empty());
}

// ---- Trailing pages ---------------------------------------------------------

TEST_F(PipelineTest, TrailingPageRemovalLeavesNoReferenceToRemovedPages) {
  PdfSpec spec = pages(5);
  spec.outlines = true;
  spec.named_dests = true;
  spec.link_to_last = true;
  spec.form = true;
  spec.title = "Contract";
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.output_page_count = 3;
  o.page_range = "last";

  EXPECT_EQ(stamp_pdf(o), 1);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  ASSERT_EQ(out_pages.size(), 3u);
  EXPECT_EQ(drawn_images(out_pages[2]).size(), 1u);
  EXPECT_TRUE(drawn_images(out_pages[0]).empty());
  EXPECT_EQ(pdf->getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Contract");
  EXPECT_TRUE(pdf->getRoot().getKey("/Outlines").isDictionary());
  EXPECT_TRUE(pdf->getRoot().getKey("/AcroForm").isDictionary());

  // Walk every object: each page object that anything refers to is in the tree.
  std::set<QPDFObjGen> kept;
  for (auto& page : out_pages) kept.insert(page.getObjectHandle().getObjGen());
  std::set<QPDFObjGen> referenced_pages;
  std::function<void(QPDFObjectHandle)> walk = [&](QPDFObjectHandle object) {
    if (object.isArray()) {
      for (auto item : object.aitems()) {
        if (item.isIndirect()) {
          if (item.isDictionary() && item.getKey("/Type").isNameAndEquals("/Page")) {
            referenced_pages.insert(item.getObjGen());
          }
        } else {
          walk(item);
        }
      }
    } else if (object.isDictionary() || object.isStream()) {
      auto dict = object.isStream() ? object.getDict() : object;
      for (auto& [key, item] : dict.ditems()) {
        if (item.isIndirect()) {
          if (item.isDictionary() && item.getKey("/Type").isNameAndEquals("/Page")) {
            referenced_pages.insert(item.getObjGen());
          }
        } else {
          walk(item);
        }
      }
    }
  };
  for (auto& object : pdf->getAllObjects()) walk(object);
  for (auto& id : referenced_pages) EXPECT_TRUE(kept.count(id)) << id.unparse(' ');
  std::string dump;
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &dump), 0) << dump;
  std::string pages_text;
  orvane::testing::run_program({"pdfinfo", output.string()}, &pages_text);
  EXPECT_THAT(pages_text, ::testing::ContainsRegex("Pages: +3\n"));
}

// ---- Encryption -------------------------------------------------------------

struct PasswordCase {
  const char* name;
  std::string user;
  std::string owner;
  std::string given;
  bool opens;
};

class EncryptedInputTest : public PipelineTest,
                           public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(EncryptedInputTest, OpensWithEitherPasswordAndWritesUnencrypted) {
  const PasswordCase& c = GetParam();
  PdfSpec spec = pages(2);
  spec.user_password = c.user;
  spec.owner_password = c.owner;
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.password = c.given;

  if (!c.opens) {
    try {
      stamp_pdf(o);
      FAIL() << "no refusal";
    } catch (const StampError& error) {
      EXPECT_STREQ(error.what(), "PDF 已加密，密码不正确或未填写。");
    }
    EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
    return;
  }
  EXPECT_EQ(stamp_pdf(o), 2);
  auto pdf = open_pdf(output);
  EXPECT_FALSE(pdf->isEncrypted());
  EXPECT_EQ(drawn_images(pages_of(*pdf)[1]).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, EncryptedInputTest,
    ::testing::Values(PasswordCase{"OwnerPassword", "user-pw", "owner-pw", "owner-pw", true},
                      PasswordCase{"UserPassword", "user-pw", "owner-pw", "user-pw", true},
                      PasswordCase{"EmptyUserPasswordOpensByDefault", "", "owner-pw", "", true},
                      PasswordCase{"MissingPassword", "user-pw", "owner-pw", "", false},
                      PasswordCase{"WrongPassword", "user-pw", "owner-pw", "Owner-pw", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reading failures -------------------------------------------------------

// Writes a 3-page PDF whose page `broken` (1-based) has a Flate content
// stream that does not decode.
void write_pdf_with_broken_content(const std::filesystem::path& path, int broken) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  for (int i = 1; i <= 3; ++i) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 300] >>");
    auto content = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 50 50 re f\n");
    if (i == broken) {
      content.replaceStreamData("this is not deflated", QPDFObjectHandle::newName("/FlateDecode"),
                                QPDFObjectHandle::newNull());
    }
    page.replaceKey("/Contents", content);
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  }
  write_qpdf(pdf, path);
}

TEST_F(PipelineTest, UnreadableInputsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void()> write_input;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"not a PDF",
       [&] { orvane::testing::write_file(input, "%PDF-1.7\nthis is no PDF at all\n"); },
       "无法读取 PDF："},
      {"no pages", [&] { write_empty_pdf(input); }, "PDF 没有可处理的页面。"},
      {"content that does not decode", [&] { write_pdf_with_broken_content(input, 2); },
       "无法读取 PDF：第 2 页的内容已损坏。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write_input();
    try {
      stamp_pdf(options());
      ADD_FAILURE() << "no refusal";
    } catch (const StampError& error) {
      EXPECT_THAT(error.what(), StartsWith(c.message_start));
    }
    EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
  }
}

TEST_F(PipelineTest, BrokenContentOnARemovedTrailingPageDoesNotMatter) {
  write_pdf_with_broken_content(input, 3);
  StampOptions o = options();
  o.output_page_count = 2;

  EXPECT_EQ(stamp_pdf(o), 2);
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

// ---- Writing, overwriting and failures --------------------------------------

TEST_F(PipelineTest, FlattenedFileIsTheOneThatGetsProtected) {
  orvane::testing::write_pdf(pages(2), input);
  StampOptions o = options();
  o.flatten_output = true;
  o.protect_from_copying = true;
  o.raster_dpi = 72;

  EXPECT_EQ(stamp_pdf(o), 2);

  EXPECT_EQ(orvane::testing::list_folder(output.parent_path()),
            std::vector<std::string>{"stamped.pdf"});
  auto pdf = open_pdf(output);
  EXPECT_TRUE(pdf->isEncrypted());
  EXPECT_FALSE(pdf->allowExtractAll());
  auto out_pages = pages_of(*pdf);
  ASSERT_EQ(out_pages.size(), 2u);
  for (auto& page : out_pages) {
    auto images = page.getImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images.begin()->second.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
  }
  // The seal is now pixels of the page picture.
  const auto raster = orvane::testing::render_page(output, 2, 72);
  const double side = A4_WIDTH_PT * 0.19;
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({A4_WIDTH_PT - side, 0, side, side}, A4_HEIGHT_PT));
}

TEST_F(PipelineTest, ExistingOutputIsReplacedWhenAllowed) {
  orvane::testing::write_pdf(pages(1), input);
  std::filesystem::create_directories(output.parent_path());
  orvane::testing::write_file(output, "old output");
  StampOptions o = options();
  o.overwrite = true;

  EXPECT_EQ(stamp_pdf(o), 1);

  EXPECT_EQ(orvane::testing::list_folder(output.parent_path()),
            std::vector<std::string>{"stamped.pdf"});
  auto pdf = open_pdf(output);
  EXPECT_EQ(pages_of(*pdf).size(), 1u);
  // The output gets the mode any new file of the user gets, not a private one.
  orvane::testing::write_file(dir / "plain.txt", "x");
  EXPECT_EQ(std::filesystem::status(output).permissions(),
            std::filesystem::status(dir / "plain.txt").permissions());
}

TEST_F(PipelineTest, FailedMoveLeavesTheOldOutputAndNoTemporaryFile) {
  orvane::testing::write_pdf(pages(1), input);
  // Something that a file cannot be renamed onto: a folder, holding a file.
  std::filesystem::create_directories(output);
  orvane::testing::write_file(output / "keep.txt", "old");
  StampOptions o = options();
  o.overwrite = true;

  try {
    stamp_pdf(o);
    FAIL() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_THAT(error.what(), StartsWith("无法写入输出 PDF："));
  }
  EXPECT_EQ(orvane::testing::list_folder(output.parent_path()),
            std::vector<std::string>{"stamped.pdf"});
  EXPECT_EQ(orvane::testing::list_folder(output), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(orvane::testing::read_file(output / "keep.txt"), "old");
}

TEST_F(PipelineTest, OutputFolderThatCannotBeCreatedFailsAsAFileSystemError) {
  orvane::testing::write_pdf(pages(1), input);
  orvane::testing::write_file(dir / "blocker", "a file where a folder should be");
  StampOptions o = options();
  o.output_pdf = dir / "blocker" / "out.pdf";

  EXPECT_THROW(stamp_pdf(o), std::filesystem::filesystem_error);
  EXPECT_EQ(orvane::testing::read_file(dir / "blocker"), "a file where a folder should be");
}

TEST_F(PipelineTest, VerificationRefusesLockedAndEmptyFiles) {
  const auto locked = dir / "locked.pdf";
  PdfSpec spec = pages(1);
  spec.user_password = "secret";
  spec.owner_password = "also secret";
  orvane::testing::write_pdf(spec, locked);
  const auto empty_pdf = dir / "empty.pdf";
  write_empty_pdf(empty_pdf);
  const auto open_protected = dir / "protected.pdf";
  PdfSpec owner_only = pages(1);
  owner_only.owner_password = "owner";
  orvane::testing::write_pdf(owner_only, open_protected);

  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {locked, "生成的防复制 PDF 无法使用空密码打开。"},
      {empty_pdf, "生成的 PDF 没有页面。"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path.filename().string());
    try {
      _verify_pdf(path);
      ADD_FAILURE() << "no refusal";
    } catch (const StampError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_NO_THROW(_verify_pdf(open_protected));
}


// Revisions 2 to 4 keep the password in PDFDocEncoding; the user types
// Unicode. The same file opens with "üsr" as typed, and a wrong password is
// still refused.
class OlderEncryption : public PipelineTest,
                        public ::testing::WithParamInterface<PdfSpec::Encryption> {};

TEST_P(OlderEncryption, OpensWithANonAsciiPasswordAsTyped) {
  PdfSpec spec = pages(2);
  spec.user_password = "\xfcsr";
  spec.owner_password = "\xfc" "ber";
  spec.encryption = GetParam();
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.password = "üsr";
  EXPECT_EQ(stamp_pdf(o), 2);
  EXPECT_EQ(pages_of(*open_pdf(output)).size(), 2u);

  o.password = "usr";
  o.overwrite = true;
  try {
    stamp_pdf(o);
    ADD_FAILURE() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), "PDF 已加密，密码不正确或未填写。");
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, OlderEncryption,
                         ::testing::Values(PdfSpec::Encryption::rc4_r3, PdfSpec::Encryption::aes128_r4),
                         [](const auto& info) {
                           return info.param == PdfSpec::Encryption::rc4_r3 ? std::string("Rc4R3")
                                                                            : std::string("Aes128R4");
                         });

#ifndef _WIN32
// A folder name that is not UTF-8 reaches every step byte for byte.
TEST_F(PipelineTest, FlattensAndProtectsInAFolderWhoseNameIsNotUtf8) {
  const std::filesystem::path folder = dir / std::string("\xff\xfe-Ordner");
  std::filesystem::create_directory(folder);
  orvane::testing::write_pdf(pages(2), folder / "input.pdf");
  StampOptions o = options();
  o.input_pdf = folder / "input.pdf";
  o.output_pdf = folder / "stamped.pdf";
  o.skip_trailing_blank_pages = true;
  o.flatten_output = true;
  o.protect_from_copying = true;
  o.raster_dpi = 72;
  EXPECT_EQ(stamp_pdf(o), 2);
  EXPECT_EQ(pages_of(*open_pdf(o.output_pdf)).size(), 2u);
  EXPECT_EQ(orvane::testing::list_folder(folder),
            (std::vector<std::string>{"input.pdf", "stamped.pdf"}));
}

// A full disk, stood in for by a limit on the file size (SIGXFSZ ignored, so
// a write fails with EFBIG): every write of the job is checked, so a finishing
// step that cannot write its whole file fails with the write message in
// Chinese, the old output stays byte for byte and no temporary file remains.
// The job runs in a child process, a fresh run of this test, which finds the
// parent's folder and the limit in its environment.
struct Finishing {
  bool flatten = false;
  bool protect = false;
  const char* name = "";
};

void PrintTo(const Finishing& finishing, std::ostream* out) { *out << finishing.name; }

class WriteLimit : public PipelineTest, public ::testing::WithParamInterface<Finishing> {
 protected:
  static constexpr const char* FOLDER_VARIABLE = "ORVANE_TEST_LIMITED_FOLDER";
  static constexpr const char* LIMIT_VARIABLE = "ORVANE_TEST_FILE_SIZE_LIMIT";

  StampOptions finishing_options(const std::filesystem::path& folder) const {
    StampOptions o;
    o.input_pdf = folder / "input.pdf";
    o.stamp_image = folder / "seal.png";
    o.output_pdf = folder / "out" / "stamped.pdf";
    o.overwrite = true;
    o.flatten_output = GetParam().flatten;
    o.protect_from_copying = GetParam().protect;
    o.raster_dpi = 150;
    return o;
  }

  // Runs in the child: exit 3 for the write message, 4 for another refusal,
  // 0 when the job claims success.
  [[noreturn]] void run_limited() const {
    const StampOptions o = finishing_options(std::getenv(FOLDER_VARIABLE));
    const rlim_t limit = std::strtoull(std::getenv(LIMIT_VARIABLE), nullptr, 10);
    const rlimit file_size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &file_size);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
      stamp_pdf(o);
      std::fputs("success\n", stderr);
      std::_Exit(0);
    } catch (const std::exception& error) {
      const std::string message = error.what();
      std::fprintf(stderr, "%s\n", message.c_str());
      const bool expected = message.starts_with("无法写入输出 PDF：") &&
                            message.find(".orvane") == std::string::npos &&
                            message.find("File too large") == std::string::npos;
      std::_Exit(expected ? 3 : 4);
    }
  }
};

TEST_P(WriteLimit, AFinishingWriteCutShortKeepsTheOldOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (std::getenv(FOLDER_VARIABLE) == nullptr) orvane::testing::write_pdf(pages(1), dir / "input.pdf");
  // Sizes without a limit: the stamped file before finishing, and the final one.
  const std::filesystem::path reference = dir / "reference";
  std::filesystem::create_directories(reference / "out");
  std::filesystem::copy_file(seal, reference / "seal.png");
  orvane::testing::write_pdf(pages(1), reference / "input.pdf");
  StampOptions plain = finishing_options(reference);
  plain.flatten_output = plain.protect_from_copying = false;
  stamp_pdf(plain);
  const auto stamped_size = std::filesystem::file_size(plain.output_pdf);
  stamp_pdf(finishing_options(reference));
  const auto final_size = std::filesystem::file_size(plain.output_pdf);
  // Below the final size, above the stamped file: only a finishing write fails.
  const auto a_little_below = final_size - 16;
  ASSERT_GT(a_little_below, stamped_size);

  std::filesystem::create_directories(dir / "out");
  const std::string old_output = "old output that must survive";
  orvane::testing::write_file(dir / "out" / "stamped.pdf", old_output);
  ::setenv(FOLDER_VARIABLE, dir.path().c_str(), 0);
  for (const auto limit : {a_little_below, final_size / 3, std::uintmax_t{100}}) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(final_size));
    ::setenv(LIMIT_VARIABLE, std::to_string(limit).c_str(), 1);
    EXPECT_EXIT(run_limited(), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(orvane::testing::read_file(dir / "out" / "stamped.pdf"), old_output);
    EXPECT_EQ(orvane::testing::list_folder(dir / "out"), std::vector<std::string>{"stamped.pdf"});
  }
  ::unsetenv(FOLDER_VARIABLE);
  ::unsetenv(LIMIT_VARIABLE);
}

INSTANTIATE_TEST_SUITE_P(Steps, WriteLimit,
                         ::testing::Values(Finishing{true, false, "Flatten"},
                                           Finishing{false, true, "Protect"},
                                           Finishing{true, true, "FlattenAndProtect"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace pdf_stamp
