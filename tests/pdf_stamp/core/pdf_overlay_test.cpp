#include "pdf_stamp/core/pdf_overlay.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace pdf_stamp {
namespace {

// Content operators cut to exactly `size` bytes; the numbers change from line
// to line so that the data is neither random nor one repeated line.
std::string content_of_size(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "q 1 0 0 1 " + std::to_string(i * 7 % 613) + ' ' + std::to_string(i * 13 % 829) +
            " cm /OrvIm" + std::to_string(i % 5 + 1) + " Do Q\n";
  }
  text.resize(size);
  return text;
}

struct StreamCase {
  const char* name;
  std::size_t size;
  bool compressed_here;
};

class NewContentStreamTest : public ::testing::TestWithParam<StreamCase> {};

// The stream is written and read back: what a reader decodes is the text
// given, byte for byte, whatever window the data was compressed with.
TEST_P(NewContentStreamTest, ReadsBackAsTheTextGiven) {
  const StreamCase& c = GetParam();
  const std::string ops = content_of_size(c.size);

  QPDF pdf;
  pdf.emptyPDF();
  pdf.getTrailer().replaceKey("/Kept", new_content_stream(pdf, ops));
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();

  QPDF reread;
  reread.processMemoryFile("written", reinterpret_cast<const char*>(written->getBuffer()),
                           written->getSize());
  QPDFObjectHandle stream = reread.getTrailer().getKey("/Kept");
  ASSERT_TRUE(stream.isStream());
  EXPECT_TRUE(stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  auto decoded = stream.getStreamData(qpdf_dl_all);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize()),
            ops);
  if (c.compressed_here && c.size >= 4096) {
    EXPECT_LT(stream.getRawStreamData()->getSize(), c.size / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NewContentStreamTest,
    ::testing::Values(StreamCase{"Empty", 0, true}, StreamCase{"OneByte", 1, true},
                      StreamCase{"JustBelowTheSmallestWindow", 511, true},
                      StreamCase{"TheSmallestWindow", 512, true},
                      StreamCase{"JustAboveTheSmallestWindow", 513, true},
                      StreamCase{"AboveTheLargestWindow", 100000, true},
                      StreamCase{"AtTheOwnLimit", std::size_t{1} << 20, true},
                      StreamCase{"AboveTheOwnLimit", (std::size_t{1} << 20) + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdf_stamp
