/*
 * Runs stamp_pdf from end to end: each test writes an input PDF and a seal image into a temporary
 * folder, runs the job with StampOptions built from the fixture's defaults, and checks the output
 * three ways: as qpdf objects, as rasters rendered at 72 dpi, and through the qpdf and pdfinfo
 * programs. The helpers at the top read outputs back: which image XObjects a page's content draws
 * and in what order, which image objects the file holds apart from soft masks, and a page's box
 * values. Parameterised suites cover rotation, placement on offset and cropped boxes, unbalanced
 * save and restore, passwords and page trees with a wrong /Count. Each placement check goes
 * through expected_pixels, which turns a rectangle in points into a top-down pixel box. The
 * refusal tests check the exact message and also check that no output folder or file appeared.
 */
#include "pdf_stamp/core/pipeline.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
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
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/pdfium_document.h"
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
  // processFile throws a qpdf exception when the file cannot be parsed or decrypted with this
  // password, so a bad output fails the test at once and is never read as an empty document.
  auto pdf = std::make_unique<QPDF>();
  pdf->processFile(path.string().c_str(), password.c_str());
  return pdf;
}

std::vector<QPDFPageObjectHelper> pages_of(QPDF& pdf) {
  // Pages come back in document order, with any intermediate /Pages nodes flattened away; tests
  // index this vector from 0 for page 1.
  return QPDFPageDocumentHelper(pdf).getAllPages();
}

std::string page_content(QPDFPageObjectHelper page) {
  // pipeContents decodes and joins every stream of /Contents, so a page whose contents are an
  // array of streams reads back as one text.
  std::string text;
  Pl_String sink("content", nullptr, text);
  page.pipeContents(&sink);
  return text;
}

// The image objects a page's content shows, in drawing order.
std::vector<QPDFObjGen> drawn_images(QPDFPageObjectHelper page) {
  // The names in the content are looked up in this dictionary; two names bound to the same stream
  // therefore give equal ids, which is how the tests detect a shared seal image.
  auto xobjects = page.getAttribute("/Resources", false).getKey("/XObject");
  std::vector<QPDFObjGen> result;
  const std::string content = page_content(page);
  // Each "name Do" pair in the decoded content counts once, in the order it appears, so the
  // vector's order is the drawing order (lower layers first).
  static const std::regex DO(R"((/[A-Za-z0-9_]+)\s+Do)");
  for (auto it = std::sregex_iterator(content.begin(), content.end(), DO);
       it != std::sregex_iterator(); ++it) {
    result.push_back(xobjects.getKey((*it)[1].str()).getObjGen());
  }
  return result;
}

// Every image XObject of the file that is not itself a soft mask.
std::vector<QPDFObjectHandle> image_objects(QPDF& pdf) {
  // Soft masks are image streams too, so the ids of the masks are gathered while walking and the
  // masks are dropped only afterwards. getAllObjects may yield a mask before the image that refers
  // to it, and filtering inside the loop would miss that mask.
  std::set<QPDFObjGen> masks;
  std::vector<QPDFObjectHandle> images;
  for (auto& object : pdf.getAllObjects()) {
    if (!object.isStream()) continue;
    auto dict = object.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    images.push_back(object);
    // Only a /SMask that is a stream counts; an image whose mask is missing or of another type
    // adds nothing here.
    if (dict.getKey("/SMask").isStream()) masks.insert(dict.getKey("/SMask").getObjGen());
  }
  std::erase_if(images, [&](auto& image) { return masks.count(image.getObjGen()) > 0; });
  return images;
}

void write_qpdf(QPDF& pdf, const std::filesystem::path& path) {
  // A std::string local keeps the file name alive for the writer's whole lifetime; a temporary
  // from path.string() would die at the end of this statement.
  const std::string name = path.string();  // the writer keeps the pointer
  QPDFWriter writer(pdf, name.c_str());
  writer.write();
}

// A well-formed PDF whose page tree has no pages.
void write_empty_pdf(const std::filesystem::path& path) {
  QPDF empty;
  // emptyPDF builds a catalog whose /Pages root has an empty /Kids and /Count 0, which is the
  // no-pages case that the refusals expect.
  empty.emptyPDF();
  write_qpdf(empty, path);
}

// A page tree whose root starts with an empty branch; with `with_page` a second
// branch holds one page.
void write_tree_with_empty_branch(const std::filesystem::path& path, bool with_page) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  // Makes an indirect intermediate /Pages node over `kids`, sets its /Count to the number of kids
  // and links parents both ways (node to root, each kid to node). Pages sit one level down, so
  // each count is just the kid count: 0 for the empty branch, 1 for the branch holding the page.
  auto branch = [&](QPDFObjectHandle kids) {
    QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    node.replaceKey("/Kids", kids);
    node.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
    node.replaceKey("/Parent", root);
    for (auto& kid : kids.aitems()) kid.replaceKey("/Parent", node);
    return node;
  };
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  // The empty branch is always the root's first kid, so the first page is reached only by looking
  // past a node that holds nothing.
  kids.appendItem(branch(QPDFObjectHandle::newArray()));
  if (with_page) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>"));
    kids.appendItem(branch(QPDFObjectHandle::newArray({page})));
  }
  root.replaceKey("/Kids", kids);
  // The root's /Count must equal the number of pages below it: 1 with the page, 0 when the tree
  // holds only the empty branch.
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(with_page ? 1 : 0));
  write_qpdf(pdf, path);
}

std::vector<double> box_of(QPDFPageObjectHelper page, const char* key) {
  std::vector<double> values;
  // A box comes back as a flat list of numbers in PDF order (llx, lly, urx, ury), ready for
  // ElementsAre or indexed comparisons.
  for (auto& item : page.getAttribute(key, false).aitems())
    values.push_back(item.getNumericValue());
  return values;
}

// ---- Fixture ----------------------------------------------------------------

class PipelineTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so dir must stay first: the three paths below are
  // built from it.
  TempDir dir;
  std::filesystem::path input = dir / "input.pdf";
  // The output goes into a subfolder that does not exist yet. Refusal tests check that
  // output.parent_path() is still absent, which proves the job wrote nothing before it refused.
  std::filesystem::path output = dir / "out" / "stamped.pdf";
  std::filesystem::path seal = dir / "seal.png";

  // Runs before every test, so `seal` always holds a valid 40 × 40 PNG unless a test overwrites it
  // with another image or with bytes that are not an image.
  void SetUp() override {
    // A solid opaque red square: every visible pixel is ink.
    orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(40, 40, 255, 0, 0, 255));
  }

  // Normal layer only, "all" pages, the default width and position.
  StampOptions options() const {
    // Only the three paths are set; every other field keeps its StampOptions default, and the
    // tests rely on that default: a seal 19 % of the displayed width at the bottom right.
    StampOptions o;
    o.input_pdf = input;
    o.stamp_image = seal;
    o.output_pdf = output;
    return o;
  }

  static PdfSpec pages(int count) {
    // Each page carries one 12-point text line "Page N" at (72, 700), with N counted from 1, so
    // pages are not blank and the page size comes from PageSpec's default.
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
  // Turns a rectangle in points (origin at bottom left) into a raster box (origin at top left). At
  // 72 dpi one point is one pixel. Example: x 10, y 20, 30 × 40 on a 100-point page gives left 10,
  // top 100 − 20 − 40 = 40, right 40, bottom 80.
  return {static_cast<int>(std::lround(rect.x)),
          static_cast<int>(std::lround(page_height - rect.y - rect.height)),
          static_cast<int>(std::lround(rect.x + rect.width)),
          static_cast<int>(std::lround(page_height - rect.y))};
}

void expect_near(const orvane::testing::PixelBox& actual,
                 const orvane::testing::PixelBox& expected) {
  // One pixel of slack on each edge absorbs lround's rounding and the anti-aliased rim of the
  // rendered ink.
  EXPECT_NEAR(actual.left, expected.left, 1);
  EXPECT_NEAR(actual.top, expected.top, 1);
  EXPECT_NEAR(actual.right, expected.right, 1);
  EXPECT_NEAR(actual.bottom, expected.bottom, 1);
}

NormalStampPlacement stamp_on(const std::string& range, double width,
                              const Position& where = position::BOTTOM_RIGHT) {
  // The tests read width_value as a percentage of the displayed page width: 19.0 matches the w ×
  // 0.19 they compute, and 10.0 gives a smaller drawing of the same seal.
  NormalStampPlacement placement;
  placement.page_range = range;
  placement.width_value = width;
  placement.position = where;
  return placement;
}

SignaturePlacement signature_on(const std::string& range, const std::filesystem::path& image,
                                double width) {
  // A fixed non-ASCII signer name keeps that text path in use in every signature test.
  SignaturePlacement placement;
  placement.signer_name = "张三";
  placement.image_path = image;
  placement.page_range = range;
  placement.width_value = width;
  return placement;
}

// Colours are matched by thresholds, not exact values, so anti-aliased edges and JPEG-compressed
// pixels still count. The green marker (0, 0.6, 0) renders at about 0.6 × 255 ≈ 153 in the green
// channel, which is above 100.
bool is_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 200 && r < 80 && g < 80; }
bool is_green(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return g > 100 && r < 80 && b < 80;
}

// ---- Layers -----------------------------------------------------------------

TEST_F(PipelineTest, LayersDrawInOrderAndEachImageIsStoredOnce) {
  // Five pages, of which page 4 gets no layer at all.
  orvane::testing::write_pdf(pages(5), input);
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::seal_image(60, 30));
  // A 90-pixel-wide seal divides evenly into the three seam strips used below.
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(90, 90));

  StampOptions o = options();
  // The seam goes over pages 1–3; the normal seal goes on page 1 at 19 % and on pages 2 and 5 at
  // 10 % top-left; the signature goes on page 1. Pages touched: 1, 2, 3 and 5.
  o.seam_enabled = true;
  o.seam_page_range = "1-3";
  o.normal_placements = {stamp_on("1", 19.0), stamp_on("2,5", 10.0, position::TOP_LEFT)};
  o.signature_placements = {signature_on("1", signature, 12.0)};

  // The return value counts pages that received at least one image: 1, 2, 3 and 5 make 4.
  EXPECT_EQ(stamp_pdf(o), 4);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  ASSERT_EQ(out_pages.size(), 5u);
  const auto page1 = drawn_images(out_pages[0]);
  const auto page2 = drawn_images(out_pages[1]);
  const auto page3 = drawn_images(out_pages[2]);
  // This order pins the layering: the seam strip draws first (lowest), then the seal, then the
  // signature on top.
  ASSERT_EQ(page1.size(), 3u);  // strip, seal, signature
  ASSERT_EQ(page2.size(), 2u);  // strip, seal
  ASSERT_EQ(page3.size(), 1u);  // strip
  EXPECT_TRUE(drawn_images(out_pages[3]).empty());
  const auto page5 = drawn_images(out_pages[4]);
  ASSERT_EQ(page5.size(), 1u);

  // Page 1's middle image is the seal. Pages 2 and 5 show the same object although they draw it at
  // 10 % instead of 19 %, because the size comes from the drawing matrix and not from a resized
  // copy.
  const QPDFObjGen seal_id = page1[1];
  EXPECT_EQ(page2[1], seal_id);
  EXPECT_EQ(page5[0], seal_id);
  // Each seam page has its own strip, three distinct objects, and none of them is the whole seal.
  std::set<QPDFObjGen> strips{page1[0], page2[0], page3[0]};
  EXPECT_EQ(strips.size(), 3u);
  EXPECT_EQ(strips.count(seal_id), 0u);
  // The signature is a separate image from the seal.
  EXPECT_NE(page1[2], seal_id);

  // Seal, three strips and the signature: five images in the whole file,
  // each with its alpha as a soft mask.
  const auto images = image_objects(*pdf);
  // One seal, three strips and one signature make five; image_objects has already left out their
  // masks.
  EXPECT_EQ(images.size(), 5u);
  for (auto image : images) {
    auto dict = image.getDict();
    EXPECT_TRUE(dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
    EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
    EXPECT_TRUE(dict.getKey("/Filter").isNameAndEquals("/FlateDecode"));
    auto mask = dict.getKey("/SMask");
    // seal_image output evidently carries alpha, so every stored image needs a soft mask; ASSERT
    // stops before getDict runs on a non-stream.
    ASSERT_TRUE(mask.isStream());
    EXPECT_TRUE(mask.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceGray"));
    EXPECT_TRUE(mask.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  }
  // qpdf --check exits 0 only when it finds neither errors nor warnings.
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

TEST_F(PipelineTest, OpaqueJpegSealHasNoSoftMaskAndKeepsItsSamples) {
  orvane::testing::write_pdf(pages(2), input);
  const auto jpeg = dir / "seal.jpg";
  // Alpha 255 everywhere, so there is no transparency for a mask to carry.
  orvane::testing::write_jpeg(jpeg, orvane::testing::solid_image(30, 20, 200, 10, 10, 255));
  StampOptions o = options();
  o.stamp_image = jpeg;

  EXPECT_EQ(stamp_pdf(o), 2);

  auto pdf = open_pdf(output);
  auto images = image_objects(*pdf);
  ASSERT_EQ(images.size(), 1u);
  auto dict = images[0].getDict();
  // An opaque source must not get a soft mask.
  EXPECT_FALSE(dict.hasKey("/SMask"));
  EXPECT_EQ(dict.getKey("/Width").getIntValue(), 30);
  EXPECT_EQ(dict.getKey("/Height").getIntValue(), 20);
  // qpdf_dl_all decodes DCT too, so the size counts samples: 30 × 20 pixels × 3 RGB bytes = 1800.
  auto data = images[0].getStreamData(qpdf_dl_all);
  EXPECT_EQ(data->getSize(), 30u * 20u * 3u);
}

TEST_F(PipelineTest, OutputGrowsByOneSealAndLittlePerPage) {
  constexpr int PAGE_COUNT = 40;
  orvane::testing::write_pdf(orvane::testing::text_document(PAGE_COUNT), input);
  // A 300 × 300 seal makes the image data large next to the per-page overhead being measured.
  orvane::testing::write_rgba_png(seal, orvane::testing::seal_image(300, 300));

  EXPECT_EQ(stamp_pdf(options()), PAGE_COUNT);

  auto pdf = open_pdf(output);
  std::size_t image_bytes = 0;
  for (auto& object : pdf->getAllObjects()) {
    // Masks are counted here as well, because they are image streams the output stores.
    if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
      // Raw sizes are the compressed bytes as stored, which is what file_size measures.
      image_bytes += object.getRawStreamData()->getSize();
    }
  }
  const auto growth = static_cast<long long>(std::filesystem::file_size(output)) -
                      static_cast<long long>(std::filesystem::file_size(input));
  // Everything beyond the image bytes must stay under 1024 × 40 / 2 = 20480 bytes, about 512 bytes
  // per page on average for overlay streams and resource entries.
  EXPECT_LT(growth - static_cast<long long>(image_bytes), 1024LL * PAGE_COUNT / 2);
}

// ---- Rotation ---------------------------------------------------------------

struct RotationCase {
  // Also the suffix of the test name, through the instantiation's name generator.
  const char* name;
  // /Rotate written on the page itself; nullopt writes none.
  std::optional<long long> own;
  // /Rotate on the page tree, which the page inherits when it has none of its own.
  std::optional<long long> inherited;
  // Stores the page's own /Rotate as an indirect object, so reading it must follow a reference.
  bool indirect;
  // True when the effective rotation is a quarter turn, so the displayed width is the A4 height.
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
  // After stamping the page carries /Rotate 0; its content is turned instead, so every reader
  // shows it as before.
  EXPECT_EQ(out_page.getAttribute("/Rotate", false).getIntValue(), 0);
  const double w = c.landscape_as_displayed ? A4_HEIGHT_PT : A4_WIDTH_PT;
  const double h = c.landscape_as_displayed ? A4_WIDTH_PT : A4_HEIGHT_PT;
  // The folded media box starts at the origin and has the displayed size: for a quarter turn,
  // width and height swap.
  const auto media = box_of(out_page, "/MediaBox");
  ASSERT_EQ(media.size(), 4u);
  EXPECT_NEAR(media[0], 0, 1e-3);
  EXPECT_NEAR(media[1], 0, 1e-3);
  EXPECT_NEAR(media[2], w, 1e-3);
  EXPECT_NEAR(media[3], h, 1e-3);

  // Both files render at 72 dpi. Equal raster sizes and equal marker boxes prove that the fold
  // left the page looking as it did.
  const auto before = orvane::testing::render_page(input, 1, 72);
  const auto after = orvane::testing::render_page(output, 1, 72);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  // The green content marker and the blue widget appearance are checked apart, because widget
  // appearances are drawn separately from the page content and must turn too.
  for (auto predicate : {is_green, is_blue}) {
    const auto was = orvane::testing::find_bounding_box(before, predicate);
    const auto now = orvane::testing::find_bounding_box(after, predicate);
    ASSERT_TRUE(was && now);
    expect_near(*now, *was);
  }
  // The seal is 19 % of the displayed width, square since the seal image is 40 × 40, and sits
  // flush in the displayed bottom-right corner (margin 0).
  const double side = w * 19.0 / 100.0;
  const auto red = orvane::testing::find_bounding_box(after, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({w - side, 0, side, side}, h));
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

// 450 and −90 reduce modulo 360 to 90 and 270. In "OwnZeroOverridesInherited" the page's own 0
// wins over the tree's 90, so the page stays portrait. "StoredIndirectly" reads 270 through a
// reference.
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
  // Both pages are turned; only page 2 is in the range.
  spec.pages[1].rotate = 90;
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  // Page 1 gets nothing and must come out untouched, /Rotate included, while page 2 is folded to
  // 0.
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
    // Only the turned page has a crop box; both pages inherit the 400 × 300 media box set on the
    // page tree below.
    auto rotated = QPDFObjectHandle::parse("<< /Type /Page /Rotate 90 /CropBox [10 20 390 280] >>");
    auto plain = QPDFObjectHandle::parse("<< /Type /Page >>");
    for (auto page : {rotated, plain}) {
      // Each page draws a small blue square, so neither page is blank.
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 5 5 10 10 re f\n"));
      helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    // An inherited media box: the fold has to read it from the tree, since the pages carry none.
    pdf.getRoot().getKey("/Pages").replaceKey("/MediaBox",
                                              QPDFObjectHandle::parse("[0 0 400 300]"));
    write_qpdf(pdf, input);
  }

  EXPECT_EQ(stamp_pdf(options()), 2);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  // Turning 90° maps the 400 × 300 media box to 0 0 300 400. The crop x range 10–390 becomes y
  // 10–390 and the y range 20–280 becomes x 20–280.
  EXPECT_THAT(box_of(out_pages[0], "/MediaBox"), ElementsAre(0, 0, 300, 400));
  EXPECT_THAT(box_of(out_pages[0], "/CropBox"), ElementsAre(20, 10, 280, 390));
  // Page 2 is unturned and 400 wide, so its seal is 0.19 × 400 = 76 points square at the bottom
  // right of a 300-high page.
  const auto raster = orvane::testing::render_page(output, 2, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels({400 - 76, 0, 76, 76}, 300));
}

TEST_F(PipelineTest, RotatedPageWithMalformedAnnotationsStillStamps) {
  {
    QPDF pdf;
    pdf.emptyPDF();
    // The annotations include a null, an integer, a string, a link with no appearance, a widget
    // with no /Rect and a square whose /Rect has three numbers and whose /N appearance is an
    // integer. Each entry must be skipped or carried over rather than stop the fold.
    auto page = QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 400 300] /Rotate 90 /Annots [null 42 (text) "
        "<< /Subtype /Link /Rect [0 0 10 10] >> << /Subtype /Widget /FT /Tx >> "
        "<< /Subtype /Square /Rect [1 2 3] /AP << /N 7 >> >>] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 5 5 10 10 re f\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    // /Fields is an integer instead of an array.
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
  // Media box origin and size in points; a crop box, when given, is [llx lly urx ury] in the same
  // space.
  double x0, y0, width, height;
  Position position;
  // Both set or both empty: when x_ratio is set, y_ratio is dereferenced without a check.
  std::optional<double> x_ratio, y_ratio;
  double margin_mm;
  std::optional<std::array<double, 4>> crop_box;
  std::optional<long long> rotate;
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
  page.crop_box = c.crop_box;
  page.rotate = c.rotate;
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.normal_position = c.position;
  o.custom_stamp_x_ratio = c.x_ratio;
  o.custom_stamp_y_ratio = c.y_ratio;
  o.edge_margin_mm = c.margin_mm;

  ASSERT_EQ(stamp_pdf(o), 1);

  // What the reader sees: the crop box within the media box, upright.
  double left = c.x0, bottom = c.y0, right = c.x0 + c.width, top = c.y0 + c.height;
  if (c.crop_box) {
    left = std::max(left, (*c.crop_box)[0]);
    bottom = std::max(bottom, (*c.crop_box)[1]);
    right = std::min(right, (*c.crop_box)[2]);
    top = std::min(top, (*c.crop_box)[3]);
  }
  // 180 keeps width and height; only quarter turns swap them. "CroppedTurned90TopLeft" shows 400 ×
  // 600 as 600 × 400.
  const bool turned = c.rotate && (*c.rotate == 90 || *c.rotate == 270);
  const double w = turned ? top - bottom : right - left;
  const double h = turned ? right - left : top - bottom;
  // The window's preview sizes the page by PDFium; both must see the same page.
  {
    PdfiumDocument shown(input, "");
    EXPECT_NEAR(shown.page_width_pt(0), w, 1e-3);
    EXPECT_NEAR(shown.page_height_pt(0), h, 1e-3);
  }

  // The margin is given in millimetres and converted to points before any geometry call.
  const double margin = c.margin_mm * MM_TO_PT;
  // The expected seal size comes from the same geometry helpers under test. The ink is thus
  // compared against the helpers' arithmetic, and the renderer is the independent check.
  const SizePt size = _fit_on_page(w * 0.19, 1.0, w, h, margin);
  const PointPt at =
      c.x_ratio
          ? _custom_coordinates(*c.x_ratio, *c.y_ratio, w, h, size.width, size.height, margin)
          : _normal_coordinates(c.position, w, h, size.width, size.height, margin);
  // render_visible_page shows only what the reader sees, so its raster is w × h within a pixel and
  // its origin is the visible corner.
  const auto raster = orvane::testing::render_visible_page(output, 1, 72);
  EXPECT_NEAR(raster.width, w, 1);
  EXPECT_NEAR(raster.height, h, 1);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  // With the seal's corner and size in visible-page points, expected_pixels gives where its red
  // ink must appear.
  expect_near(*red, expected_pixels({at.x, at.y, size.width, size.height}, h));
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

// "MediaBoxOffCenter" has a negative x origin. "CroppedTurned270BottomRight" shows a crop of 560 ×
// 480 as 480 × 560. "CroppedTurned180Center" keeps its 300 × 400 shape.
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
                                    std::nullopt, std::nullopt, 0},
                      // Cropped pages: sized, placed and clipped by what is shown.
                      PlacementCase{"CroppedBottomRight", 0, 0, 600, 800, position::BOTTOM_RIGHT,
                                    std::nullopt, std::nullopt, 0,
                                    std::array<double, 4>{100, 100, 500, 700}},
                      PlacementCase{"CroppedCenter", 0, 0, 600, 800, position::CENTER,
                                    std::nullopt, std::nullopt, 0,
                                    std::array<double, 4>{100, 100, 500, 700}},
                      PlacementCase{"CroppedRatioWithMargin", 0, 0, 600, 800,
                                    position::BOTTOM_RIGHT, 0.2, 0.9, 5,
                                    std::array<double, 4>{50, 150, 450, 650}},
                      PlacementCase{"CropBeyondAnOffsetMediaBox", 100, 100, 600, 800,
                                    position::BOTTOM_LEFT, std::nullopt, std::nullopt, 0,
                                    std::array<double, 4>{0, 0, 400, 500}},
                      PlacementCase{"CroppedTurned90TopLeft", 0, 0, 600, 800, position::TOP_LEFT,
                                    std::nullopt, std::nullopt, 10,
                                    std::array<double, 4>{100, 100, 500, 700}, 90},
                      PlacementCase{"CroppedTurned270BottomRight", 0, 0, 600, 800,
                                    position::BOTTOM_RIGHT, std::nullopt, std::nullopt, 0,
                                    std::array<double, 4>{20, 300, 580, 780}, 270},
                      PlacementCase{"CroppedTurned180Center", 0, 0, 600, 800, position::CENTER,
                                    std::nullopt, std::nullopt, 0,
                                    std::array<double, 4>{30, 60, 330, 460}, 180}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, MediaBoxOffTheOriginIsMeasuredFromItsCorner) {
  PdfSpec spec;
  PageSpec page;
  // The media box starts at (100, 100), not at the origin.
  page.x0 = 100;
  page.y0 = 100;
  page.width = 600;
  page.height = 800;
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.normal_position = position::BOTTOM_LEFT;

  // A 600-point-wide page gives a seal 0.19 × 600 = 114 points wide.
  ASSERT_EQ(stamp_pdf(o), 1);

  auto pdf = open_pdf(output);
  const std::string content = page_content(pages_of(*pdf).at(0));
  // Origin at (100, 100), clipped to the 600 × 800 page, 19 % of 600 wide.
  EXPECT_THAT(content, HasSubstr("1 0 0 1 100 100 cm\n0 0 600 800 re W n\n114 0 0 114 0 0 cm"));
}

TEST_F(PipelineTest, CropBoxShowingTheWholeMediaBoxChangesNothing) {
  // No crop box, one equal to the media box, one larger than it: the overlay
  // content is the same, byte for byte.
  PdfSpec spec;
  // Three variants on the same 600 × 800 media box at (100, 100): no crop box, a crop box equal to
  // it, and a crop box larger than it that the media box cuts back to the same area.
  for (const auto& crop : std::vector<std::optional<std::array<double, 4>>>{
           std::nullopt, std::array<double, 4>{100, 100, 700, 900},
           std::array<double, 4>{0, 0, 1000, 1000}}) {
    PageSpec page;
    page.x0 = 100;
    page.y0 = 100;
    page.width = 600;
    page.height = 800;
    page.crop_box = crop;
    spec.pages.push_back(page);
  }
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.normal_position = position::BOTTOM_LEFT;

  ASSERT_EQ(stamp_pdf(o), 3);

  auto pdf = open_pdf(output);
  for (auto& page : pages_of(*pdf)) {
    auto contents = page.getObjectHandle().getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // Three streams: an opening "q", the original content, and the overlay starting with "Q". This
    // brackets the original so its graphics state is reset before the overlay draws.
    ASSERT_EQ(contents.getArrayNItems(), 3);
    EXPECT_EQ(contents.getArrayItem(0).getStreamData(qpdf_dl_all)->getSize(), 2u);  // "q\n"
    const auto last = contents.getArrayItem(2).getStreamData(qpdf_dl_all);
    // Translate to the media box corner, clip to 600 × 800, scale the unit image to 114 points,
    // draw, restore. The same bytes on all three pages show that a crop hiding nothing does not
    // change the overlay.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last->getBuffer()), last->getSize()),
              "\nQ\nq\n1 0 0 1 100 100 cm\n0 0 600 800 re W n\n114 0 0 114 0 0 cm\n/OrvIm1 Do\nQ\n");
  }
}

TEST_F(PipelineTest, SeamStripTouchesTheVisibleEdgeOfCroppedPages) {
  PdfSpec spec;
  // One unturned page and one turned 90°, each with the same crop.
  for (std::optional<long long> rotate : {std::optional<long long>{}, std::optional<long long>{90}}) {
    PageSpec page;
    page.width = 600;
    page.height = 800;
    page.crop_box = std::array<double, 4>{100, 100, 500, 700};
    page.rotate = rotate;
    spec.pages.push_back(page);
  }
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  // Seam mode: the seal is cut across the pages, one strip per page, on the right edge.
  o.mode = stamp_mode::SEAM;

  ASSERT_EQ(stamp_pdf(o), 2);

  // Visible 400 × 600, turned 600 × 400; the 40-pixel seal at 19 % of the
  // visible width is cut into two strips of 20 pixels.
  const std::vector<std::pair<double, double>> shown = {{400, 600}, {600, 400}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto [w, h] = shown[static_cast<std::size_t>(i)];
    const double full = w * 0.19;
    // Example for page 1: w 400, so full is 76 and the strip is 38 × 76 at x 400 − 38 = 362, y
    // (600 − 76) / 2 = 262, vertically centred.
    const RectPt strip{w - full / 2, (h - full) / 2, full / 2, full};
    const auto raster = orvane::testing::render_visible_page(output, i + 1, 72);
    const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
    ASSERT_TRUE(red);
    expect_near(*red, expected_pixels(strip, h));
    // The strip's ink must reach the last pixel column of the visible page, with no gap left by
    // the crop.
    EXPECT_EQ(red->right, raster.width);
  }
}

TEST_F(PipelineTest, ExistingContentStateCannotMoveTheOverlay) {
  // Content that leaves a scale, a clip and a colour set, with no q … Q.
  PdfSpec spec;
  PageSpec page;
  // If the overlay inherited this state it would be drawn at half size and clipped to the scaled
  // 300-point square, so it would never reach the bottom-right corner.
  page.content = "0.5 0 0 0.5 0 0 cm 0 0 300 300 re W n 0 0 1 rg 0 0 50 50 re f\n";
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);

  ASSERT_EQ(stamp_pdf(options()), 1);

  const double side = A4_WIDTH_PT * 0.19;
  const auto raster = orvane::testing::render_page(output, 1, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  // The seal lands exactly as on a blank page: 19 % of the width, flush bottom right.
  expect_near(*red, expected_pixels({A4_WIDTH_PT - side, 0, side, side}, A4_HEIGHT_PT));
}

// ---- Content whose saves and restores do not balance ------------------------

struct UnbalancedCase {
  const char* name;
  // The page content; its q and Q counts deliberately do not match.
  std::string content;
  // Only 90 or 270 are used, so any rotation here means landscape.
  std::optional<long long> rotate;
  // Where the content's blue square shows (PDFium ignores a restore with
  // nothing to restore); absent: where poppler shows it on the input.
  std::optional<RectPt> blue;
};

class UnbalancedContentTest : public PipelineTest,
                              public ::testing::WithParamInterface<UnbalancedCase> {};

// Keeps the pixels in columns [from, to) of the raster and whitens the rest.
orvane::testing::RgbRaster columns(orvane::testing::RgbRaster raster, int from, int to) {
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      if (x >= from && x < to) continue;
      // at() yields a pointer into this local copy; writing through it touches nothing else.
      auto* p = const_cast<std::uint8_t*>(raster.at(x, y));
      p[0] = p[1] = p[2] = 255;
    }
  }
  return raster;
}

TEST_P(UnbalancedContentTest, OverlaysLandAsOnACleanPage) {
  const UnbalancedCase& c = GetParam();
  PdfSpec spec;
  PageSpec page;
  page.content = c.content;
  page.rotate = c.rotate;
  spec.pages = {page};
  orvane::testing::write_pdf(spec, input);
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::solid_image(30, 10, 0, 200, 0, 255));
  StampOptions o = options();
  o.seam_enabled = true;
  o.normal_position = position::BOTTOM_LEFT;
  SignaturePlacement signer = signature_on("1", signature, 16.0);
  signer.position = position::TOP_RIGHT;
  o.signature_placements = {signer};

  ASSERT_EQ(stamp_pdf(o), 1);

  // Any rotation in these cases is a quarter turn, so its presence alone swaps width and height.
  const bool turned = c.rotate.has_value();
  const double w = turned ? A4_HEIGHT_PT : A4_WIDTH_PT;
  const double h = turned ? A4_WIDTH_PT : A4_HEIGHT_PT;
  const auto raster = orvane::testing::render_page(output, 1, 72);
  const double seal = w * 0.19;
  // The left half holds the bottom-left seal and the right half the seam strip. Searching the
  // halves apart keeps the two red areas from merging into one bounding box.
  const auto stamp = orvane::testing::find_bounding_box(columns(raster, 0, raster.width / 2),
                                                        orvane::testing::is_red);
  ASSERT_TRUE(stamp) << "complete stamp not drawn";
  expect_near(*stamp, expected_pixels({0, 0, seal, seal}, h));
  const auto strip = orvane::testing::find_bounding_box(
      columns(raster, raster.width / 2, raster.width), orvane::testing::is_red);
  ASSERT_TRUE(strip) << "seam strip not drawn";
  // With one seam page the strip is the whole seal, flush right and vertically centred.
  expect_near(*strip, expected_pixels({w - seal, (h - seal) / 2, seal, seal}, h));
  const double signature_width = w * 0.16;
  const auto green = orvane::testing::find_bounding_box(raster, is_green);
  ASSERT_TRUE(green) << "signature not drawn";
  // The signature image is 30 × 10, so its height is a third of its 16 % width; it sits flush top
  // right.
  expect_near(*green, expected_pixels({w - signature_width, h - signature_width / 3,
                                       signature_width, signature_width / 3},
                                      h));

  const auto blue = orvane::testing::find_bounding_box(raster, is_blue);
  ASSERT_TRUE(blue) << "page content not drawn";
  // An explicit box is needed only where renderers disagree on a stray restore; otherwise the
  // input rendered by the same renderer gives the expected place.
  if (c.blue) {
    expect_near(*blue, expected_pixels(*c.blue, h));
  } else {
    const auto was = orvane::testing::find_bounding_box(
        orvane::testing::render_page(input, 1, 72), is_blue);
    ASSERT_TRUE(was);
    expect_near(*blue, *was);
  }
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}), 0);
}

// In "RestoreTooManyInTheMiddle" the first Q has nothing to restore, so the 0.5 scale stays in
// force and the 100 × 100 square at (400, 800) shows as 50 × 50 at (200, 400). The "(Q)" in the
// text object is a string operand, not a restore operator.
INSTANTIATE_TEST_SUITE_P(
    Contents, UnbalancedContentTest,
    ::testing::Values(
        // The scale before the open q would stay set for the overlays.
        UnbalancedCase{"OneSaveLeftOpen", "0.5 0 0 0.5 0 0 cm q 0 0 1 rg 400 800 100 100 re f\n",
                       std::nullopt, std::nullopt},
        UnbalancedCase{"TwoSavesLeftOpen",
                       "q 0.5 0 0 0.5 0 0 cm q q Q 0 0 1 rg 400 800 100 100 re f\n",
                       std::nullopt, std::nullopt},
        UnbalancedCase{"OneRestoreTooMany", "0 0 1 rg 200 400 50 50 re f\nQ\n", std::nullopt,
                       std::nullopt},
        UnbalancedCase{"RestoreTooManyInTheMiddle",
                       "0.5 0 0 0.5 0 0 cm Q q Q 0 0 1 rg 400 800 100 100 re f\n"
                       "BT /F1 12 Tf (Q) Tj ET Q\n",
                       std::nullopt, RectPt{200, 400, 50, 50}},
        UnbalancedCase{"TurnedPageWithOneRestoreTooMany", "0 0 1 rg 200 400 50 50 re f\nQ Q\n", 90,
                       std::nullopt},
        UnbalancedCase{"TurnedPageWithOneSaveLeftOpen",
                       "0.5 0 0 0.5 0 0 cm q 0 0 1 rg 400 800 100 100 re f\n", 270, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages built by hand: shared indirect resources, contents in every shape.
TEST_F(PipelineTest, SharedResourcesAndAnyContentShapeAreMergedPerPage) {
  {
    QPDF pdf;
    pdf.emptyPDF();
    // A three-byte stream marked as an XObject but with no /Subtype. It sits under the name the
    // overlay uses for its image on a plain page, so the overlay must pick a name that is free.
    auto existing_image = QPDFObjectHandle::newStream(&pdf, std::string(3, '\0'));
    existing_image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    // One indirect resources dictionary shared by all four pages; changing it in place would
    // change every page that refers to it.
    auto shared = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /XObject << /OrvIm1 null >> /ProcSet [/PDF] >>"));
    shared.getKey("/XObject").replaceKey("/OrvIm1", existing_image);
    auto stream = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 20 20 re f\n");
    // /Contents absent, one stream, a direct array, and an indirect array; the last holds the same
    // stream twice.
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
  // Page 5 is left out and must keep seeing the shared dictionary as it was.
  o.page_range = "1-4";

  EXPECT_EQ(stamp_pdf(o), 4);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto xobjects = out_pages[i].getAttribute("/Resources", false).getKey("/XObject");
    // The pre-existing entry is still there without /Subtype, so the overlay's image went under
    // another name.
    EXPECT_TRUE(xobjects.getKey("/OrvIm1").getDict().getKey("/Subtype").isNull());
    // Only the overlay draws an image; the original contents only fill rectangles.
    ASSERT_EQ(drawn_images(out_pages[i]).size(), 1u);
    const auto raster = orvane::testing::render_page(output, i + 1, 72);
    EXPECT_TRUE(orvane::testing::find_bounding_box(raster, orvane::testing::is_red));
    // Page 1 had no contents, so it shows no blue; the other three keep their square.
    EXPECT_EQ(orvane::testing::find_bounding_box(raster, is_blue).has_value(), i > 0);
  }
  // The page that received nothing still sees the untouched shared resources.
  auto untouched = out_pages[4].getAttribute("/Resources", false).getKey("/XObject");
  // The shared dictionary still holds only its original entry, so each stamped page got its own
  // resources instead of an edit to the shared one.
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
  // The left half stays red and the right half (columns 20–39) turns blue.
  auto two_colour = orvane::testing::solid_image(40, 40, 255, 0, 0, 255);
  orvane::testing::fill_rect(two_colour, 20, 0, 20, 40, {0, 0, 255, 255});
  orvane::testing::write_rgba_png(seal, two_colour);
  StampOptions o = options();
  o.mode = stamp_mode::SEAM;
  o.reverse_slices = GetParam().reverse;

  EXPECT_EQ(stamp_pdf(o), 2);

  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    // Trace: in InOrder page 1 gives false == true, so red (the left end) and page 2 gets blue;
    // Reversed flips both.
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
  // The strips are 40 / 4 = 10 pixels of a seal drawn 19 % wide, so each covers a quarter of that
  // width on the right edge, vertically centred. Page 3 is checked; all pages use the same place.
  const RectPt strip{A4_WIDTH_PT - full / 4, (A4_HEIGHT_PT - full) / 2, full / 4, full};
  const auto raster = orvane::testing::render_page(output, 3, 72);
  const auto red = orvane::testing::find_bounding_box(raster, orvane::testing::is_red);
  ASSERT_TRUE(red);
  expect_near(*red, expected_pixels(strip, A4_HEIGHT_PT));
}

TEST_F(PipelineTest, SealNarrowerThanTheSeamPagesIsRefusedBeforeWriting) {
  orvane::testing::write_pdf(pages(3), input);
  // 2 pixels cannot be cut into strips for 3 seam pages.
  orvane::testing::write_rgba_png(seal, orvane::testing::solid_image(2, 40, 255, 0, 0, 255));
  StampOptions o = options();
  o.mode = stamp_mode::SEAM;
  // Nested folders that do not exist yet; their absence afterwards proves the refusal came before
  // any folder was made.
  o.output_pdf = dir / "new" / "folder" / "out.pdf";

  try {
    stamp_pdf(o);
    FAIL() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), "印章图片宽度只有 2 像素，无法切成 3 份。");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// The seal is prepared while the document is read; when both are at fault the
// refusal is still the document's (or its page range's), as with a good seal,
// and a seal that cannot be decoded is named on a good document. Nothing is
// written either way.
TEST_F(PipelineTest, RefusalsComeInTheSameOrderWhileTheSealIsPreparedAside) {
  const auto bad_seal = dir / "bad-seal.png";
  // A file named .png that holds text, so decoding fails.
  orvane::testing::write_file(bad_seal, "not an image");
  struct Case {
    const char* name;
    std::function<void(StampOptions&)> arrange;
  };
  const std::vector<Case> cases = {
      {"damaged document", [&](StampOptions&) { orvane::testing::write_file(input, "%PDF-1.7 broken"); }},
      {"page out of range",
       [&](StampOptions& o) {
         orvane::testing::write_pdf(pages(3), input);
         o.normal_page_range = "7";
       }},
      {"good document", [&](StampOptions&) { orvane::testing::write_pdf(pages(3), input); }},
  };
  // Turns the outcome into text: the refusal message, or "no refusal" when the job succeeds.
  const auto refusal = [](const StampOptions& o) -> std::string {
    try {
      stamp_pdf(o);
    } catch (const StampError& error) {
      return error.what();
    }
    return "no refusal";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StampOptions o = options();
    c.arrange(o);
    // Bad seal first, then the good one, both on the same document state.
    o.stamp_image = bad_seal;
    const std::string with_bad_seal = refusal(o);
    // A refusal caused by the seal alone must also write nothing.
    EXPECT_FALSE(std::filesystem::exists(output));
    o.stamp_image = seal;
    const std::string with_good_seal = refusal(o);
    if (std::string(c.name) == "good document") {
      EXPECT_EQ(with_good_seal, "no refusal");
      EXPECT_THAT(with_bad_seal, ::testing::StartsWith("无法读取印章图片："));
      // The good run wrote an output; removing it lets the next case's exists check start clean.
      std::filesystem::remove(output);
    } else {
      EXPECT_NE(with_good_seal, "no refusal");
      // A broken document or range outranks the bad seal: the message is the same one a good seal
      // gets.
      EXPECT_EQ(with_bad_seal, with_good_seal);
    }
  }
}

// ---- Signatures -------------------------------------------------------------

TEST_F(PipelineTest, SignatureOnlyJobNeverReadsTheSeal) {
  orvane::testing::write_pdf(pages(3), input);
  orvane::testing::write_file(seal, "not an image");  // would fail if it were read
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::solid_image(30, 10, 0, 0, 255, 255));
  StampOptions o = options();
  // With both seal layers off, only the signature layer remains.
  o.normal_enabled = false;
  o.seam_enabled = false;
  o.signature_placements = {signature_on("1-2", signature, 16.0)};

  EXPECT_EQ(stamp_pdf(o), 2);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  EXPECT_EQ(drawn_images(out_pages[0]).size(), 1u);
  EXPECT_EQ(drawn_images(out_pages[1]).size(), 1u);
  EXPECT_TRUE(drawn_images(out_pages[2]).empty());
  // The file holds a single image, the signature, so the seal was never embedded.
  EXPECT_EQ(image_objects(*pdf).size(), 1u);
}

TEST_F(PipelineTest, SingleSignatureFormGoesOnTheLastPage) {
  orvane::testing::write_pdf(pages(3), input);
  const auto signature = dir / "signature.png";
  orvane::testing::write_rgba_png(signature, orvane::testing::solid_image(30, 10, 0, 0, 255, 255));
  StampOptions o = options();
  // No seal path at all.
  o.stamp_image.reset();
  o.normal_enabled = false;
  // signature_image, given without any placement list, puts the signature on the last page only,
  // as the return value 1 and the page-3 render show.
  o.signature_image = signature;

  EXPECT_EQ(stamp_pdf(o), 1);

  // 16 % of the width; the 30 × 10 image gives a height of w / 3, flush bottom right on page 3.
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
  // Outlines, named destinations, a link to the last page and a form all refer to pages that will
  // be removed.
  spec.outlines = true;
  spec.named_dests = true;
  spec.link_to_last = true;
  spec.form = true;
  spec.title = "Contract";
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  // Only the first 3 pages are kept, and "last" resolves against those, so page 3 is stamped.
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
  // Recurses through direct arrays, dictionaries and stream dictionaries. It records indirect page
  // references without following them; indirect objects are visited anyway by the loop over
  // getAllObjects.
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
  // Any reference to a removed page's object would show up here and be named by its id.
  for (auto& id : referenced_pages) EXPECT_TRUE(kept.count(id)) << id.unparse(' ');
  std::string dump;
  EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &dump), 0) << dump;
  std::string pages_text;
  orvane::testing::run_program({"pdfinfo", output.string()}, &pages_text);
  // pdfinfo counts pages independently of qpdf.
  EXPECT_THAT(pages_text, ::testing::ContainsRegex("Pages: +3\n"));
}

// ---- Encryption -------------------------------------------------------------

struct PasswordCase {
  const char* name;
  // The user password opens the file; empty means it opens without one.
  std::string user;
  std::string owner;
  // The password the job is given, as typed.
  std::string given;
  bool opens;
};

class EncryptedInputTest : public PipelineTest,
                           public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(EncryptedInputTest, OpensWithEitherPasswordAndStaysEncryptedOnlyWhenAppended) {
  const PasswordCase& c = GetParam();
  PdfSpec spec = pages(2);
  spec.user_password = c.user;
  spec.owner_password = c.owner;
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.password = c.given;

  // The file needs a password and the given one is empty or wrong.
  if (!c.opens) {
    try {
      stamp_pdf(o);
      FAIL() << "no refusal";
    } catch (const StampError& error) {
      // With nothing typed the user is told where to type it.
      EXPECT_STREQ(error.what(), c.given.empty() ? "PDF 已加密，请在“PDF 密码”中填写打开密码。"
                                                 : "PDF 已加密，密码不正确或未填写。");
    }
    // Nothing is written, not even the output folder.
    EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
    return;
  }
  EXPECT_EQ(stamp_pdf(o), 2);
  auto pdf = open_pdf(output);
  // A file that opens without a password gets the stamps as an appended
  // revision, encrypted with its own key, and opens as it did; one that needs
  // the password typed is written anew, decrypted, as the output must open
  // without one.
  EXPECT_EQ(pdf->isEncrypted(), c.given.empty());
  EXPECT_EQ(drawn_images(pages_of(*pdf)[1]).size(), 1u);
}

// "Owner-pw" differs from the owner password only in the case of one letter, which is enough to be
// wrong.
INSTANTIATE_TEST_SUITE_P(
    Passwords, EncryptedInputTest,
    ::testing::Values(PasswordCase{"OwnerPassword", "user-pw", "owner-pw", "owner-pw", true},
                      PasswordCase{"UserPassword", "user-pw", "owner-pw", "user-pw", true},
                      PasswordCase{"EmptyUserPasswordOpensByDefault", "", "owner-pw", "", true},
                      // One password given for a folder of files must not refuse the
                      // ones that open without it: print-only files and plain ones.
                      PasswordCase{"PrintOnlyFileWithAPasswordGiven", "", "owner-pw", "folder-pw", true},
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
      // Plain bytes are stored as they are under a /FlateDecode filter, so decoding them fails
      // when read.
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
       "无法读取 PDF：文件不完整或已损坏（"},
      {"cut short",
       [&] {
         orvane::testing::write_pdf(pages(3), input);
         const std::string whole = orvane::testing::read_file(input);
         // A third of the bytes loses the cross-reference table and trailer as well as later
         // objects.
         orvane::testing::write_file(input, whole.substr(0, whole.size() / 3));
       },
       "无法读取 PDF：文件不完整或已损坏（"},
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
      // qpdf's text may follow, never the file's path before it.
      EXPECT_THAT(error.what(), ::testing::Not(HasSubstr(input.string())));
    }
    // Each refusal leaves no output folder behind.
    EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
  }
}

// Pages that no layer touches are the writer's alone: a damaged stream there
// is neither refused nor repaired, and every untouched stream keeps its
// bytes; a stamped page keeps referencing its own, unchanged stream.
TEST_F(PipelineTest, UntouchedPagesKeepTheirStreamsAsTheyAre) {
  write_pdf_with_broken_content(input, 2);
  std::vector<std::string> raw_before;
  {
    auto pdf = open_pdf(input);
    for (auto& page : pages_of(*pdf)) {
      // Raw, still-encoded bytes, so the damaged page can be compared too.
      auto data = page.getObjectHandle().getKey("/Contents").getRawStreamData();
      raw_before.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  StampOptions o = options();
  // Pages 1 and 3 only; the broken page 2 is left alone.
  o.normal_page_range = "1,3";

  ASSERT_EQ(stamp_pdf(o), 2);

  auto pdf = open_pdf(output);
  auto out_pages = pages_of(*pdf);
  ASSERT_EQ(out_pages.size(), 3u);
  const auto raw_of = [](QPDFObjectHandle stream) {
    auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  };
  auto untouched = out_pages[1].getObjectHandle().getKey("/Contents");
  ASSERT_TRUE(untouched.isStream());
  // Page 2 keeps its single, still undecodable stream, byte for byte.
  EXPECT_EQ(raw_of(untouched), raw_before[1]);
  for (std::size_t stamped : {0u, 2u}) {
    SCOPED_TRACE(stamped);
    auto contents = out_pages[stamped].getObjectHandle().getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    ASSERT_EQ(contents.getArrayNItems(), 3);
    // On a stamped page the original stream sits between the opening "q" and the overlay, with its
    // raw bytes unchanged.
    EXPECT_EQ(raw_of(contents.getArrayItem(1)), raw_before[stamped]);
  }
}

// Pages whose overlays read the same share the streams that draw them; a
// page of another size, or one whose content leaves a save open, gets its
// own, and every page still shows its seal where its own size puts it.
TEST_F(PipelineTest, PagesWithTheSameOverlayShareItsStream) {
  PdfSpec spec;
  PageSpec a4;
  PageSpec a3;
  // An A3 page, 842 × 1191 points, so its overlay has to differ.
  a3.width = 842;
  a3.height = 1191;
  PageSpec open_save;
  // Leaves one save open, so this page's overlay cannot be the one the clean A4 pages share.
  open_save.content = "q 0 0 1 rg 20 20 50 50 re f\n";
  spec.pages = {a4, a3, a4, open_save};
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.normal_position = position::BOTTOM_LEFT;

  ASSERT_EQ(stamp_pdf(o), 4);

  auto pdf = open_pdf(output);
  auto pages = pages_of(*pdf);
  ASSERT_EQ(pages.size(), 4u);
  std::vector<QPDFObjectHandle> overlays;
  for (auto& page : pages) {
    auto contents = page.getObjectHandle().getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // The overlay is always the last item of the contents array.
    overlays.push_back(contents.getArrayItem(contents.getArrayNItems() - 1));
  }
  // Pages 1 and 3 (both A4, balanced) point to one overlay stream object.
  EXPECT_EQ(overlays[0].getObjGen(), overlays[2].getObjGen());
  EXPECT_NE(overlays[0].getObjGen(), overlays[1].getObjGen());
  EXPECT_NE(overlays[0].getObjGen(), overlays[3].getObjGen());
  // Each page clips to its own size and draws the seal 19 % of its own width
  // wide at its bottom-left corner.
  static const std::regex DRAW(
      R"(0 0 ([0-9.]+) ([0-9.]+) re W n\n([0-9.]+) 0 0 ([0-9.]+) 0 0 cm\n/\w+ Do)");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const PageSpec& page = spec.pages[i];
    std::smatch drawn;
    const std::string content = page_content(pages[i]);
    ASSERT_TRUE(std::regex_search(content, drawn, DRAW)) << content;
    EXPECT_NEAR(std::stod(drawn[1]), page.width, 0.001);
    EXPECT_NEAR(std::stod(drawn[2]), page.height, 0.001);
    EXPECT_NEAR(std::stod(drawn[3]), 0.19 * page.width, 0.001);
  }
}

std::string deflated(const std::string& raw) {
  std::string compressed;
  Pl_String sink("compressed", nullptr, compressed);
  // The deflater writes into `sink`; finish flushes the last compressed block into `compressed`.
  Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  deflate.finish();
  return compressed;
}

// A one-page PDF whose content draws a blue square first and a green one
// last, with a few thousand harmless operators between them; `damage` turns
// the stream's data and filter into a damaged form.
void write_pdf_with_damaged_content(
    const std::filesystem::path& path,
    const std::function<void(std::string& data, std::string& filter)>& damage) {
  std::string content = "0 0 1 rg 20 20 50 50 re f\n";
  // 3000 save, translate, restore triples with no net effect put a long run of data between the
  // blue square at the start and the green one at the end.
  for (int i = 0; i < 3000; ++i) {
    content += "q 1 0 0 1 " + std::to_string((i * 7919) % 1013) + " 0 cm Q\n";
  }
  content += "0 0.6 0 rg 100 200 50 50 re f\n";
  std::string data = deflated(content);
  std::string filter = "/FlateDecode";
  damage(data, filter);
  QPDF pdf;
  pdf.emptyPDF();
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 300] >>");
  auto stream = QPDFObjectHandle::newStream(&pdf);
  // Stores the bytes as given under the given filter, with no decode parameters.
  stream.replaceStreamData(data, QPDFObjectHandle::newName(filter), QPDFObjectHandle::newNull());
  page.replaceKey("/Contents", stream);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  write_qpdf(pdf, path);
}

TEST_F(PipelineTest, ContentThatDecodesPartlyKeepsWhatDecodesAndIsStamped) {
  struct Case {
    const char* name;
    std::function<void(std::string&, std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"ends early", [](std::string& data, std::string&) { data.resize(data.size() / 2); }},
      {"damaged in the middle",
       [](std::string& data, std::string&) {
         // XOR with 0x55 corrupts 20 bytes in the middle of the compressed data.
         for (std::size_t i = data.size() / 2; i < data.size() / 2 + 20; ++i) data[i] ^= 0x55;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_pdf_with_damaged_content(input, c.damage);
    StampOptions o = options();
    // Each case writes the same output path.
    o.overwrite = true;

    ASSERT_EQ(stamp_pdf(o), 1);

    std::string report;
    EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &report), 0)
        << report;
    const auto raster = orvane::testing::render_page(output, 1, 72);
    EXPECT_TRUE(orvane::testing::find_bounding_box(raster, is_blue)) << "what decodes is lost";
    // The green square lies past the damage, so it is gone.
    EXPECT_FALSE(orvane::testing::find_bounding_box(raster, is_green));
    EXPECT_TRUE(orvane::testing::find_bounding_box(raster, orvane::testing::is_red));
    // The part that decodes is stored compressed again.
    auto pdf = open_pdf(output);
    auto contents = pages_of(*pdf)[0].getObjectHandle().getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // The contents array is "q", the recovered original and the overlay; the middle one is
    // compressed again.
    EXPECT_TRUE(contents.getArrayItem(1).getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  }
}

TEST_F(PipelineTest, ContentWithAFilterThatCannotBeDecodedIsRefused) {
  // Content streams are never JBIG2 images; nothing here can decode it.
  write_pdf_with_damaged_content(input, [](std::string&, std::string& filter) {
    // Only the filter name changes; the data stays deflated.
    filter = "/JBIG2Decode";
  });
  try {
    stamp_pdf(options());
    FAIL() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_STREQ(error.what(), "无法读取 PDF：第 1 页的内容已损坏。");
  }
  EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
}

// ---- A trailer without /Size ----------------------------------------------

// qpdf rebuilds such a file's cross-reference table; the output is still a
// whole, clean file with /Size in its trailer, whatever finishing follows.
TEST_F(PipelineTest, AnInputWhoseTrailerLacksSizeIsStamped) {
  struct Case {
    const char* name;
    // Three optional finishing steps, each run on the same input.
    bool detect = false;
    bool flatten = false;
    bool protect = false;
  };
  const std::vector<Case> cases = {
      {"plain"},
      {"trailing blanks detected", true},
      {"flattened", false, true},
      {"protected", false, false, true},
  };
  orvane::testing::write_pdf_without_trailer_size(input);
  const std::string original = orvane::testing::read_file(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StampOptions o = options();
    o.overwrite = true;
    o.skip_trailing_blank_pages = c.detect;
    o.flatten_output = c.flatten;
    o.protect_from_copying = c.protect;
    // 72 dpi keeps the flattened page pictures small.
    o.raster_dpi = 72;

    ASSERT_EQ(stamp_pdf(o), 1);

    std::string report;
    EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &report), 0)
        << report;
    EXPECT_TRUE(open_pdf(output)->getTrailer().hasKey("/Size"));
    EXPECT_EQ(PdfiumDocument(output, "").page_count(), 1);
    const auto raster = orvane::testing::render_page(output, 1, 72);
    EXPECT_TRUE(orvane::testing::find_bounding_box(raster, is_blue)) << "page content lost";
    EXPECT_TRUE(orvane::testing::find_bounding_box(raster, orvane::testing::is_red));
  }
  // After four runs the input is byte for byte what it was.
  EXPECT_EQ(orvane::testing::read_file(input), original);
}

// ---- A page tree whose /Count is wrong --------------------------------------

class WrongPageCountTest : public PipelineTest, public ::testing::WithParamInterface<int> {
 protected:
  // Three pages whose page tree claims GetParam() pages.
  void write_input() {
    orvane::testing::write_pdf(pages(3), input);
    QPDF pdf;
    pdf.processFile(input.string().c_str());
    // Only the root's /Count is changed; /Kids still lists the three pages.
    pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(GetParam()));
    const auto fixed = dir / "wrong-count.pdf";
    write_qpdf(pdf, fixed);
    // qpdf reads objects from the open input on demand, so the copy is written elsewhere and then
    // renamed over it.
    std::filesystem::rename(fixed, input);
  }

  void expect_pages(int count) {
    std::string report;
    EXPECT_EQ(orvane::testing::run_program({"qpdf", "--check", output.string()}, &report), 0)
        << report;
    std::string info;
    orvane::testing::run_program({"pdfinfo", output.string()}, &info);
    EXPECT_THAT(info, ::testing::ContainsRegex("Pages: +" + std::to_string(count) + "\n"));
    PdfiumDocument rendered(output, "");
    // PDFium must also find exactly `count` pages.
    EXPECT_EQ(rendered.page_count(), count);
  }
};

TEST_P(WrongPageCountTest, PagesComeFromThePageList) {
  write_input();
  EXPECT_EQ(stamp_pdf(options()), 3);
  expect_pages(3);
}

TEST_P(WrongPageCountTest, TrailingPagesAreRemoved) {
  write_input();
  StampOptions o = options();
  o.output_page_count = 2;
  EXPECT_EQ(stamp_pdf(o), 2);
  expect_pages(2);
}

TEST_P(WrongPageCountTest, FlatteningKeepsEveryPage) {
  write_input();
  StampOptions o = options();
  o.flatten_output = true;
  o.raster_dpi = 72;
  EXPECT_EQ(stamp_pdf(o), 3);
  expect_pages(3);
}

TEST_P(WrongPageCountTest, DetectionRefusesWhenTheRendererReadsAnotherCount) {
  write_input();
  StampOptions o = options();
  o.skip_trailing_blank_pages = true;
  try {
    stamp_pdf(o);
    FAIL() << "no refusal";
  } catch (const StampError& error) {
    EXPECT_THAT(error.what(), StartsWith("无法判断末尾空白页：PDF 的页面树已损坏"));
  }
  EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
}

// 1 and 5 claim fewer and more pages than the three that exist.
INSTANTIATE_TEST_SUITE_P(Counts, WrongPageCountTest, ::testing::Values(1, 5),
                         [](const auto& info) { return "Count" + std::to_string(info.param); });

TEST_F(PipelineTest, BrokenContentOnARemovedTrailingPageDoesNotMatter) {
  // Only the third page's content is broken, and that page is removed.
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

  // Only the final file remains; no intermediate stamped copy is left beside it.
  EXPECT_EQ(orvane::testing::list_folder(output.parent_path()),
            std::vector<std::string>{"stamped.pdf"});
  auto pdf = open_pdf(output);
  EXPECT_TRUE(pdf->isEncrypted());
  // Copying protection leaves the output encrypted and disallows extracting content.
  EXPECT_FALSE(pdf->allowExtractAll());
  auto out_pages = pages_of(*pdf);
  ASSERT_EQ(out_pages.size(), 2u);
  for (auto& page : out_pages) {
    auto images = page.getImages();
    ASSERT_EQ(images.size(), 1u);
    // After flattening each page is one JPEG picture.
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
  // A stale file in the output's place.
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
  // No temporary file sits beside it.
  EXPECT_EQ(orvane::testing::list_folder(output.parent_path()),
            std::vector<std::string>{"stamped.pdf"});
  EXPECT_EQ(orvane::testing::list_folder(output), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(orvane::testing::read_file(output / "keep.txt"), "old");
}

TEST_F(PipelineTest, OutputFolderThatCannotBeCreatedIsNamedWithTheReason) {
  orvane::testing::write_pdf(pages(1), input);
  // A file where the output folder should be created.
  orvane::testing::write_file(dir / "blocker", "a file where a folder should be");
  StampOptions o = options();
  o.output_pdf = dir / "blocker" / "out.pdf";

  try {
    stamp_pdf(o);
    ADD_FAILURE() << "no refusal";
  } catch (const StampError& error) {
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("无法创建输出文件夹：")) << message;
    // The message names the path that blocked creation.
    EXPECT_NE(message.find((dir / "blocker").string()), std::string::npos) << message;
  }
  // The blocking file stays as it was.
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
  // Owner password only, so the file opens without a password.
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
  // An owner-only file passes, since it opens with an empty password.
  EXPECT_NO_THROW(_verify_pdf(open_protected));
}

// Verification looks for the first page only; a page behind an empty branch
// of the page tree still counts, an empty branch alone does not.
TEST_F(PipelineTest, VerificationFindsAPageBehindAnEmptyBranch) {
  for (const bool with_page : {true, false}) {
    SCOPED_TRACE(with_page ? "page in the second branch" : "only an empty branch");
    // The same path is rewritten for each variant.
    const auto path = dir / "tree.pdf";
    write_tree_with_empty_branch(path, with_page);
    if (with_page) {
      EXPECT_NO_THROW(_verify_pdf(path));
    } else {
      try {
        _verify_pdf(path);
        ADD_FAILURE() << "no refusal";
      } catch (const StampError& error) {
        EXPECT_STREQ(error.what(), "生成的 PDF 没有页面。");
      }
    }
  }
}


// Revisions 2 to 4 keep the password in PDFDocEncoding; the user types
// Unicode. The same file opens with "üsr" as typed, and a wrong password is
// still refused.
class OlderEncryption : public PipelineTest,
                        public ::testing::WithParamInterface<PdfSpec::Encryption> {};

TEST_P(OlderEncryption, OpensWithANonAsciiPasswordAsTyped) {
  PdfSpec spec = pages(2);
  // These password bytes are the encoded text; the job is given the same text as typed.
  spec.user_password = "\xfcsr";
  // Split literals, because "\xfcber" would read b and e as more hex digits of the escape.
  spec.owner_password = "\xfc" "ber";
  spec.encryption = GetParam();
  orvane::testing::write_pdf(spec, input);
  StampOptions o = options();
  o.password = "üsr";
  EXPECT_EQ(stamp_pdf(o), 2);
  EXPECT_EQ(pages_of(*open_pdf(output)).size(), 2u);

  // Without the diaeresis the password is wrong.
  o.password = "usr";
  // The first run already wrote the output.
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
  // Bytes 0xFF and 0xFE never appear in UTF-8.
  const std::filesystem::path folder = dir / std::string("\xff\xfe-Ordner");
  std::filesystem::create_directory(folder);
  orvane::testing::write_pdf(pages(2), folder / "input.pdf");
  StampOptions o = options();
  o.input_pdf = folder / "input.pdf";
  o.output_pdf = folder / "stamped.pdf";
  // Every optional step runs, so each has to handle the path.
  o.skip_trailing_blank_pages = true;
  o.flatten_output = true;
  o.protect_from_copying = true;
  o.raster_dpi = 72;
  EXPECT_EQ(stamp_pdf(o), 2);
  EXPECT_EQ(pages_of(*open_pdf(o.output_pdf)).size(), 2u);
  // Input and output only: no temporary file is left.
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

// gtest prints parameters through PrintTo, so failures name the finishing step.
void PrintTo(const Finishing& finishing, std::ostream* out) { *out << finishing.name; }

class WriteLimit : public PipelineTest, public ::testing::WithParamInterface<Finishing> {
 protected:
  static constexpr const char* FOLDER_VARIABLE = "ORVANE_TEST_LIMITED_FOLDER";
  static constexpr const char* LIMIT_VARIABLE = "ORVANE_TEST_FILE_SIZE_LIMIT";

  // Mirrors the fixture's paths under `folder`, with overwrite on and the finishing steps taken
  // from the parameter.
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
    // The folder comes from the parent through the environment; the child's own dir is a different
    // temporary folder.
    const StampOptions o = finishing_options(std::getenv(FOLDER_VARIABLE));
    // Both soft and hard limits are set to the value the parent chose.
    const rlim_t limit = std::strtoull(std::getenv(LIMIT_VARIABLE), nullptr, 10);
    const rlimit file_size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &file_size);
    // Without this the kernel would end the child with SIGXFSZ and give no exit code.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
      stamp_pdf(o);
      std::fputs("success\n", stderr);
      // _Exit ends the child at once, skipping destructors and the rest of the rerun test.
      std::_Exit(0);
    } catch (const std::exception& error) {
      const std::string message = error.what();
      std::fprintf(stderr, "%s\n", message.c_str());
      // The message must carry the output-write prefix and neither of the two other fragments
      // checked, one of them the system's English text for EFBIG.
      const bool expected = message.starts_with("无法写入输出 PDF：") &&
                            message.find(".orvane") == std::string::npos &&
                            message.find("File too large") == std::string::npos;
      std::_Exit(expected ? 3 : 4);
    }
  }
};

TEST_P(WriteLimit, AFinishingWriteCutShortKeepsTheOldOutput) {
  // Threadsafe style reruns this test alone in a fresh process, so the child repeats the body up
  // to the matching EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the parent writes the input; a child finds the variable set and uses the parent's folder.
  if (std::getenv(FOLDER_VARIABLE) == nullptr) orvane::testing::write_pdf(pages(1), dir / "input.pdf");
  // Sizes without a limit: the stamped file before finishing, and the final one.
  const std::filesystem::path reference = dir / "reference";
  std::filesystem::create_directories(reference / "out");
  std::filesystem::copy_file(seal, reference / "seal.png");
  orvane::testing::write_pdf(pages(1), reference / "input.pdf");
  StampOptions plain = finishing_options(reference);
  plain.flatten_output = plain.protect_from_copying = false;
  // Reference runs without a limit measure the stamped size (no finishing) and the final size.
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
  // Just below the final size, a third of it, and 100 bytes, so writes fail at different points.
  for (const auto limit : {a_little_below, final_size / 3, std::uintmax_t{100}}) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(final_size));
    ::setenv(LIMIT_VARIABLE, std::to_string(limit).c_str(), 1);
    EXPECT_EXIT(run_limited(), ::testing::ExitedWithCode(3), "");
    // The old output survives byte for byte.
    EXPECT_EQ(orvane::testing::read_file(dir / "out" / "stamped.pdf"), old_output);
    EXPECT_EQ(orvane::testing::list_folder(dir / "out"), std::vector<std::string>{"stamped.pdf"});
  }
  ::unsetenv(FOLDER_VARIABLE);
  ::unsetenv(LIMIT_VARIABLE);
}

// Flattening alone, protection alone, and both together.
INSTANTIATE_TEST_SUITE_P(Steps, WriteLimit,
                         ::testing::Values(Finishing{true, false, "Flatten"},
                                           Finishing{false, true, "Protect"},
                                           Finishing{true, true, "FlattenAndProtect"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace pdf_stamp
