/*
 * Checks scan_state_operators and without_unmatched_restores. The first finds the q and Q
 * operators in a content stream and reports how many saves are left open and the byte offset of
 * each restore with no save to match. The second removes those restores. Each case is checked
 * against expected values, against qpdf's own tokenizer reading the same bytes, and by rescanning
 * the repaired content.
 */
#include "pdf_stamp/core/content_scan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <qpdf/Pl_QPDFTokenizer.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace pdf_stamp {
namespace {

// qpdf's own content tokenizer, as an independent reading of the same bytes.
class QpdfStateCount : public QPDFObjectHandle::TokenFilter {
 public:
  // Only bare words are operators; names, strings, comments and inline image data arrive as other
  // token types, so a Q inside them is skipped.
  void handleToken(QPDFTokenizer::Token const& token) override {
    if (token.getType() != QPDFTokenizer::tt_word) return;
    if (token.getValue() == "q") {
      ++balance.left_open;
    } else if (token.getValue() == "Q") {
      if (balance.left_open > 0) {
        --balance.left_open;
      } else {
        // Only the number of unmatched restores is compared with the scanner's, so the offset
        // pushed here is always 0.
        balance.unmatched_restores.push_back(0);
      }
    }
  }
  StateBalance balance;
};

StateBalance read_by_qpdf(const std::string& content) {
  QpdfStateCount count;
  Pl_QPDFTokenizer tokens("content", &count);
  tokens.write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // finish flushes the last token, which matters for content that ends in Q with no trailing
  // whitespace.
  tokens.finish();
  return count.balance;
}

struct ScanCase {
  const char* name;
  std::string content;
  int left_open;
  std::vector<std::size_t> unmatched;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ContentScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ContentScanTest, FindsOnlyTheStateOperators) {
  const ScanCase& c = GetParam();
  const StateBalance balance = scan_state_operators(c.content);
  EXPECT_EQ(balance.left_open, c.left_open);
  EXPECT_EQ(balance.unmatched_restores, c.unmatched);

  // qpdf's tokenizer reads the same operators.
  const StateBalance by_qpdf = read_by_qpdf(c.content);
  EXPECT_EQ(by_qpdf.left_open, balance.left_open);
  EXPECT_EQ(by_qpdf.unmatched_restores.size(), balance.unmatched_restores.size());

  // Without the unmatched restores the content balances, byte offsets kept.
  const std::string repaired = without_unmatched_restores(c.content, balance);
  // Equal length keeps every other byte at its old offset.
  ASSERT_EQ(repaired.size(), c.content.size());
  const StateBalance again = scan_state_operators(repaired);
  EXPECT_TRUE(again.unmatched_restores.empty());
  EXPECT_EQ(again.left_open, balance.left_open);
}

// Offsets are 0-based: in "q Q\nQ\rQ" the first Q closes the q and the restores at 4 and 6 are
// unmatched. Strings with nested or escaped parentheses, hex strings, dictionaries, names,
// comments and the data between ID and EI all hide a Q, and an EI that is not a word of its own
// does not end the image data.
INSTANTIATE_TEST_SUITE_P(
    Contents, ContentScanTest,
    ::testing::Values(
        ScanCase{"Balanced", "q 1 0 0 1 5 5 cm q 0 g Q Q", 0, {}},
        ScanCase{"LeftOpen", "q q 0 0 10 10 re f Q", 1, {}},
        ScanCase{"RestoreFirst", "Q q Q", 0, {0}},
        ScanCase{"RestoresAtTheEnd", "q Q\nQ\rQ", 0, {4, 6}},
        ScanCase{"OperatorsWithoutSpaces", "q[1]0 d(x)Tj Q", 0, {}},
        ScanCase{"WordsThatOnlyStartWithQ", "Qq qQ QQ q1 Q1", 0, {}},
        ScanCase{"StringsHoldingQ", "BT (Q) Tj (a (Q) b) Tj (\\) Q) Tj ET Q", 0, {36}},
        ScanCase{"HexStringAndDictionary", "q <51> Tj /P <</Q 1 /MCID 0>> BDC Q EMC Q", 0, {40}},
        ScanCase{"NamesAndComments", "/Q gs % Q Q Q\nq /q Do Q", 0, {}},
        ScanCase{"CommentAtTheEnd", "q % no restore Q", 1, {}},
        ScanCase{"InlineImageData", "q BI /W 3 /H 1 /BPC 8 /CS /G ID Q Q Q\nEI Q Q", 0, {43}},
        ScanCase{"InlineImageDataWithEIInside", "BI /W 4 /H 1 /BPC 8 /CS /G ID QEIQ Q\nEI q", 1,
                 {}},
        ScanCase{"UnterminatedString", "q (Q Q Q", 1, {}},
        ScanCase{"Empty", "", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdf_stamp
