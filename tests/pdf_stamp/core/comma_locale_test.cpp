// A desktop whose locale writes decimals with a comma must not change what
// the engine writes into a page's drawing.

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "pdf_stamp/common/number_text.h"
#include "pdf_stamp/core/pipeline.h"
#include "support/comma_locale.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace pdf_stamp {
namespace {

namespace ot = orvane::testing;

// Guards the other test: unless snprintf really prints a comma here, a passing run would show
// nothing, and under that same locale the text:: helpers must still write a point.
TEST(CommaLocale, TheLocaleReallyWritesCommas) {
  const ot::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale installed";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f", 0.5);
  EXPECT_STREQ(buffer, "0,5000") << "the test would prove nothing";
  EXPECT_EQ(text::decimal_text(0.70710678, 4), "0.7071");
  EXPECT_EQ(text::write_general_number(22.5), "22.5");
  EXPECT_EQ(text::write_shortest_number(-0.125), "-0.125");
}

TEST(CommaLocale, StampedPagesDrawWithDecimalPoints) {
  const ot::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale installed";
  const ot::TempDir dir;
  ot::write_pdf(ot::text_document(2), dir / "in.pdf");
  ot::write_rgba_png(dir / "seal.png", ot::seal_image(200, 200));
  StampOptions options;
  options.input_pdf = dir / "in.pdf";
  options.output_pdf = dir / "out.pdf";
  options.stamp_image = dir / "seal.png";
  options.normal_enabled = true;
  options.seam_enabled = true;
  options.rotation_degrees = 45.0;  // a matrix of irrational numbers
  options.opacity = 0.6;
  options.flatten_output = false;
  // flatten_output is off, so the seal stays as drawing operators in the page content read below.
  stamp_pdf(options);

  QPDF pdf;
  pdf.processFile((dir / "out.pdf").c_str());
  std::string drawing;
  // All pages' content streams are joined, so one search covers every stamped page.
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    for (QPDFObjectHandle& stream : page.getPageContents()) {
      // qpdf_dl_generalized decodes the common stream filters, so the operators are searched as
      // plain text.
      const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
      drawing.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
  }
  ASSERT_NE(drawing.find(" cm"), std::string::npos) << "the seal's matrix is in the page content";
  // A comma between digits would make two operands of one number.
  EXPECT_FALSE(std::regex_search(drawing, std::regex("[0-9],[0-9]"))) << drawing.substr(0, 400);
}

}  // namespace
}  // namespace pdf_stamp
