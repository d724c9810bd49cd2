#include "pdf_stamp/core/pipeline.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/Pl_QPDFTokenizer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <zlib.h>

#include "pdf_stamp/common/c_path.h"
#include "pdf_stamp/core/artwork.h"
#include "pdf_stamp/core/blank_pages.h"
#include "pdf_stamp/core/bulk_release.h"
#include "pdf_stamp/core/finishing.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/incremental_writer.h"
#include "pdf_stamp/core/page_range.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdf_overlay.h"
#include "pdf_stamp/core/pdf_signatures.h"
#include "pdf_stamp/core/seam_groups.h"
#include "pdf_stamp/core/stamp_annotations.h"
#include "pdf_stamp/core/validation.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp {

namespace {

[[noreturn]] void refuse_write(const std::exception& error) {
  throw StampError(_write_failure_message(error));
}

// The output folder with its missing parents; a folder that cannot be made
// (a file in the way, no permission) is named with the reason.
void create_output_folder(const std::filesystem::path& folder) {
  try {
    std::filesystem::create_directories(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    throw StampError("无法创建输出文件夹：" + describe_system_error(error));
  }
}

// The page list; a page tree entry that is no dictionary at all (a damaged
// file beyond qpdf's repair) is refused rather than written out as a page.
std::vector<QPDFPageObjectHelper> read_pages(QPDF& pdf, const JobMonitor& monitor) {
  std::vector<QPDFPageObjectHelper> pages;
  try {
    // qpdf's own walk recurses: the tree is checked for loops and depth first.
    _count_page_tree(pdf, false, &monitor);
    pages = QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const StampCancelledError&) {
    throw;
  } catch (const std::exception& error) {
    throw StampError("无法读取 PDF：" + _pdf_failure_reason(error));
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].getObjectHandle().isDictionary()) {
      throw StampError("无法读取 PDF：第 " + std::to_string(i + 1) + " 页的页面对象已损坏。");
    }
  }
  return pages;
}

// Sets every /Count of the page tree to the pages that the tree really holds,
// the way qpdf's page list reads it (a kid with /Kids is a node, any other
// kid a page). A wrong /Count would make qpdf refuse to remove pages and
// other readers see a different number of pages.
int repair_page_count(QPDFObjectHandle node, std::set<QPDFObjGen>& nodes) {
  if (node.isIndirect() && !nodes.insert(node.getObjGen()).second) return 0;
  int count = 0;
  for (auto kid : node.getKey("/Kids").aitems()) {
    if (kid.isDictionary() && kid.getKey("/Kids").isArray()) {
      count += repair_page_count(kid, nodes);
    } else {
      ++count;
    }
  }
  auto recorded = node.getKey("/Count");
  if (!recorded.isInteger() || recorded.getIntValue() != count) {
    node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
  }
  return count;
}

void repair_page_counts(QPDF& pdf, std::size_t page_count) {
  auto root = pdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return;
  std::set<QPDFObjGen> nodes;
  if (repair_page_count(root, nodes) != static_cast<int>(page_count)) {
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(page_count)));
  }
}

// Operand counts of the content operators; -1 for those that take any
// number (colour components).
int operand_count(const std::string& op) {
  static const std::map<std::string, int> COUNTS = {
      {"b", 0},   {"B", 0},   {"b*", 0},  {"B*", 0},  {"BDC", 2}, {"BI", 0},  {"BMC", 1},
      {"BT", 0},  {"BX", 0},  {"c", 6},   {"cm", 6},  {"CS", 1},  {"cs", 1},  {"d", 2},
      {"d0", 2},  {"d1", 6},  {"Do", 1},  {"DP", 2},  {"EI", 0},  {"EMC", 0}, {"ET", 0},
      {"EX", 0},  {"f", 0},   {"F", 0},   {"f*", 0},  {"G", 1},   {"g", 1},   {"gs", 1},
      {"h", 0},   {"i", 1},   {"ID", 0},  {"j", 1},   {"J", 1},   {"K", 4},   {"k", 4},
      {"l", 2},   {"m", 2},   {"M", 1},   {"MP", 1},  {"n", 0},   {"q", 0},   {"Q", 0},
      {"re", 4},  {"RG", 3},  {"rg", 3},  {"ri", 1},  {"s", 0},   {"S", 0},   {"SC", -1},
      {"sc", -1}, {"SCN", -1}, {"scn", -1}, {"sh", 1}, {"T*", 0}, {"Tc", 1},  {"Td", 2},
      {"TD", 2},  {"Tf", 2},  {"TJ", 1},  {"Tj", 1},  {"TL", 1},  {"Tm", 6},  {"Tr", 1},
      {"Ts", 1},  {"Tw", 1},  {"Tz", 1},  {"v", 4},   {"w", 1},   {"W", 0},   {"W*", 0},
      {"y", 4},   {"'", 1},   {"\"", 3},
  };
  auto found = COUNTS.find(op);
  return found == COUNTS.end() ? -2 : found->second;
}

// Keeps what a content stream holds up to its last complete operation, so
// that data cut off inside a token, a string, an array, a dictionary, an
// inline image or a text object is dropped: left open, any of these would
// swallow or change what is drawn after it. Decoding can go on past the
// damage and yield garbage; the first token that does not read, operator
// that does not exist or operator short of operands marks where the damage
// begins (poppler stops drawing the whole page at an operator short of
// operands, overlays included).
class CompleteOperations : public QPDFObjectHandle::TokenFilter {
 public:
  void handleToken(QPDFTokenizer::Token const& token) override {
    if (stopped_) return;
    switch (token.getType()) {
      case QPDFTokenizer::tt_eof:
        return;
      case QPDFTokenizer::tt_bad:
        stopped_ = true;
        return;
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open:
        ++nesting_;
        break;
      case QPDFTokenizer::tt_array_close:
      case QPDFTokenizer::tt_dict_close:
        if (--nesting_ < 0) {
          stopped_ = true;
          return;
        }
        if (nesting_ == 0) ++operands_;
        break;
      case QPDFTokenizer::tt_space:
      case QPDFTokenizer::tt_comment:
      case QPDFTokenizer::tt_inline_image:
      case QPDFTokenizer::tt_word:
        break;
      default:
        if (nesting_ == 0) ++operands_;
        break;
    }
    if (token.getType() == QPDFTokenizer::tt_word && nesting_ == 0) {
      const std::string& value = token.getValue();
      if (!image_) {
        const int needed = operand_count(value);
        if (needed == -2 || operands_ < needed) {
          stopped_ = true;
          return;
        }
      }
      operands_ = 0;
      if (value == "BI") image_ = true;
      if (value == "EI") image_ = false;
      if (value == "BT") text_ = true;
      if (value == "ET") text_ = false;
      pending_ += token.getRawValue();
      if (!image_ && !text_) {
        kept_ += pending_;
        pending_.clear();
      }
      return;
    }
    pending_ += token.getRawValue();
  }
  std::string& kept() { return kept_; }

 private:
  std::string kept_;
  std::string pending_;
  int nesting_ = 0;
  int operands_ = 0;
  bool image_ = false;
  bool text_ = false;
  bool stopped_ = false;
};

bool is_flate_only(QPDFObjectHandle stream) {
  auto dict = stream.getDict();
  auto filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  auto parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  return (filter.isNameAndEquals("/FlateDecode") || filter.isNameAndEquals("/Fl")) &&
         (parms.isNull() || (parms.isDictionary() && parms.getKey("/Predictor").isNull()));
}

// Inflates zlib data, appending what it decodes to `out` when given (up to
// the damage, if any). False when the data is damaged: an error, a checksum
// that does not match (which qpdf lets pass, although what decodes is then
// garbage from some point on) or an early end.
bool inflate_zlib(const unsigned char* data, std::size_t size, std::string* out) {
  if (size == 0) return true;  // an empty stream, as viewers read it
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
  // Released on every path, a full memory while appending included.
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  unsigned char buffer[65536];
  stream.next_in = const_cast<unsigned char*>(data);
  bool complete = false;
  for (;;) {
    if (stream.avail_in == 0 && size > 0) {
      const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
      stream.avail_in = chunk;
      size -= chunk;
    }
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (out) out->append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    if (status == Z_STREAM_END) {
      complete = true;
      break;
    }
    if (status != Z_OK) break;  // damaged, or no progress possible
    if (stream.avail_out > 0 && stream.avail_in == 0 && size == 0) break;  // ends early
  }
  return complete;
}

// Whole operations of what decoded before the damage.
std::string complete_operations(const std::string& decoded) {
  CompleteOperations operators;
  {
    Pl_QPDFTokenizer tokens("decoded content", &operators);
    tokens.write(reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size());
    tokens.finish();
  }
  return std::move(operators.kept());
}

// One content stream decoded.
struct DecodedStream {
  std::string bytes;      // all of it, or what came through before the damage
  bool whole = true;      // decoded to its end without damage
  bool decodable = true;  // its filters are ones that can be decoded here
};

// Decodes a content stream once. Flate alone (by far the most common) is
// inflated here, so that a bad checksum counts; qpdf decodes the rest and
// reports a stream that ends early only as a warning. Data without a filter
// is taken as it is.
DecodedStream decode_stream(QPDF& pdf, QPDFObjectHandle stream) {
  DecodedStream result;
  if (stream.getDict().getKey("/Filter").isNull()) {
    try {
      auto raw = stream.getRawStreamData();
      result.bytes.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      result.whole = false;
    }
    return result;
  }
  if (is_flate_only(stream)) {
    try {
      auto raw = stream.getRawStreamData();
      result.whole = inflate_zlib(raw->getBuffer(), raw->getSize(), &result.bytes);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      result.whole = false;
    }
    return result;
  }
  const std::size_t warnings = pdf.numWarnings();
  bool attempted = false;
  bool decoded = false;
  try {
    Pl_String sink("decoded content", nullptr, result.bytes);
    decoded = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_all, false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    decoded = false;
  }
  result.decodable = attempted;
  result.whole = decoded && attempted && pdf.numWarnings() == warnings;
  return result;
}

// The content streams of the pages that get overlays, each decoded once for
// everything that needs it. qpdf copies compressed streams into the output
// without decoding them, so a page whose content stream no longer decodes
// would reach the output as a broken page. A stream whose decoding stops
// partway is replaced by what decodes before the damage, as viewers show it
// (the writer compresses it again); a page with a stream of which nothing
// decodes, or whose filter cannot be decoded here at all, is refused as
// unreadable. Pages that get nothing are left to the writer, which copies
// their streams as they are.
class PageContents {
 public:
  PageContents(QPDF& pdf, DocumentChanges& changes) : pdf_(pdf), changes_(changes) {}

  // The page's content streams decoded and joined, damaged ones repaired.
  // Throws StampError naming page `index`.
  std::string read(QPDFPageObjectHelper& page, int index) {
    auto contents = page.getObjectHandle().getKey("/Contents");
    std::string joined;
    const auto add = [&](QPDFObjectHandle stream) {
      if (!stream.isStream()) return;
      DecodedStream decoded = decode_stream(pdf_, stream);
      if (!decoded.whole) {
        const auto refuse = [index] {
          throw StampError("无法读取 PDF：第 " + std::to_string(index + 1) + " 页的内容已损坏。");
        };
        if (!decoded.decodable) refuse();
        std::string part = complete_operations(decoded.bytes);
        if (part.empty()) refuse();
        stream.replaceStreamData(part, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        changes_.mark_changed(stream);
        decoded.bytes = std::move(part);
      }
      // Streams join at token boundaries only.
      if (!joined.empty()) joined += '\n';
      joined += decoded.bytes;
    };
    if (contents.isArray()) {
      for (auto item : contents.aitems()) add(item);
    } else {
      add(contents);
    }
    return joined;
  }

 private:
  QPDF& pdf_;
  DocumentChanges& changes_;
};

// The job's seal: as decoded, and stored-ready for complete stamps.
struct PreparedSeal {
  RgbaImage image;
  std::optional<EncodedImage> encoded;
};

// A prepared image as stored in the output: one XObject, shown by every page
// that places it.
struct PlacedImage {
  QPDFObjectHandle xobject;
  double aspect_ratio = 1.0;
};

PlacedImage place_image(QPDF& pdf, const RgbaImage& image) {
  return PlacedImage{make_image_xobject(pdf, image), image.aspect_ratio()};
}

// Thrown while a job is prepared for an appended revision when something
// turns out to need the whole file rewritten; the job then starts again as
// a rewrite. Never reaches the caller of stamp_pdf.
class RewriteNeeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Page `index` (0-based) found by descending the page tree by its /Count
// entries, reading only the nodes on the way and their kids, so that one
// page of a long document is reached without reading every page object.
// Each node on the way must hold exactly the pages its /Count says (a kid
// with /Kids is a node, any other kid a page, as qpdf's page list reads it);
// anything else throws RewriteNeeded, whose rewrite repairs the counts.
QPDFObjectHandle page_by_count(QPDF& pdf, int index) {
  QPDFObjectHandle node = pdf.getRoot().getKey("/Pages");
  std::set<QPDFObjGen> path;
  for (int depth = 0;; ++depth) {
    if (depth > MAX_PAGE_TREE_DEPTH || !node.isDictionary()) throw RewriteNeeded("page tree");
    if (node.isIndirect() && !path.insert(node.getObjGen()).second) throw RewriteNeeded("loop");
    QPDFObjectHandle count = node.getKey("/Count");
    if (!count.isInteger()) throw RewriteNeeded("page count");
    long long total = 0;
    QPDFObjectHandle chosen;
    bool found = false;
    long long chosen_start = 0;
    for (auto kid : node.getKey("/Kids").aitems()) {
      long long pages = 1;
      if (kid.isDictionary() && kid.getKey("/Kids").isArray()) {
        QPDFObjectHandle below = kid.getKey("/Count");
        if (!below.isInteger() || below.getIntValue() < 0) throw RewriteNeeded("page count");
        pages = below.getIntValue();
      } else if (!kid.isDictionary()) {
        throw RewriteNeeded("page object");
      }
      if (!found && index >= total && index < total + pages) {
        found = true;
        chosen = kid;
        chosen_start = total;
      }
      total += pages;
    }
    if (total != count.getIntValue() || !found) throw RewriteNeeded("page count");
    if (!chosen.getKey("/Kids").isArray()) return chosen;
    index -= static_cast<int>(chosen_start);
    node = chosen;
  }
}

// The number of pages by the root's /Count, once the root's kids agree with
// it; throws RewriteNeeded otherwise.
int page_count_by_count(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) throw RewriteNeeded("page tree");
  QPDFObjectHandle count = root.getKey("/Count");
  if (!count.isInteger() || count.getIntValue() < 1 ||
      count.getIntValue() > std::numeric_limits<int>::max()) {
    throw RewriteNeeded("page count");
  }
  page_by_count(pdf, 0);  // checks the root's kids against its /Count
  return static_cast<int>(count.getIntValue());
}

// One output page's overlays: drawn into its content, or added as stamp
// annotations (on a signed input). Both measure the page as displayed.
class PageDrawing {
 public:
  explicit PageDrawing(PageOverlay overlay) : drawing_(std::move(overlay)) {}
  explicit PageDrawing(PageStampAnnotations annotations) : drawing_(std::move(annotations)) {}

  double width() const {
    return std::visit([](const auto& drawing) { return drawing.width(); }, drawing_);
  }
  double height() const {
    return std::visit([](const auto& drawing) { return drawing.height(); }, drawing_);
  }
  void draw_image(QPDFObjectHandle image_xobject, const RectPt& rect) {
    std::visit([&](auto& drawing) { drawing.draw_image(image_xobject, rect); }, drawing_);
  }
  bool empty() const {
    return std::visit([](const auto& drawing) { return drawing.empty(); }, drawing_);
  }
  PageOverlay* overlay() { return std::get_if<PageOverlay>(&drawing_); }
  PageStampAnnotations* annotations() { return std::get_if<PageStampAnnotations>(&drawing_); }

 private:
  std::variant<PageOverlay, PageStampAnnotations> drawing_;
};

// The output pages of one call, and which of them have been prepared.
class OutputPages {
 public:
  // `page_at` gives page `index` of the document; `ink_state`: the graphics
  // state every overlay is drawn under, or null; `as_annotations`: overlays
  // become stamp annotations rather than page content. New objects go into
  // `changes.new_objects()`, and every page and stream changed is marked.
  OutputPages(DocumentChanges& changes, std::function<QPDFPageObjectHelper(int)> page_at,
              const JobMonitor& monitor, QPDFObjectHandle ink_state, bool as_annotations)
      : changes_(changes),
        page_at_(std::move(page_at)),
        monitor_(monitor),
        ink_state_(std::move(ink_state)),
        as_annotations_(as_annotations) {}

  // Output page `index`; when drawn into its content, its rotation is
  // folded on the first request.
  PageDrawing& prepared_page(int index) {
    monitor_.check();
    auto found = prepared_.find(index);
    if (found != prepared_.end()) return found->second;
    QPDFPageObjectHelper page = page_at_(index);
    if (!page.getObjectHandle().isDictionary()) {
      throw StampError("无法读取 PDF：第 " + std::to_string(index + 1) + " 页的页面对象已损坏。");
    }
    const auto check_size = [index](const auto& drawing) {
      if (!std::isfinite(drawing.width()) || !std::isfinite(drawing.height())) {
        throw StampError("无法读取 PDF：第 " + std::to_string(index + 1) + " 页的页面大小无效。");
      }
    };
    if (as_annotations_) {
      PageStampAnnotations annotations(page, ink_state_);
      check_size(annotations);
      changes_.mark_changed(page.getObjectHandle());
      pages_.emplace(index, page);
      return prepared_.emplace(index, PageDrawing(std::move(annotations))).first->second;
    }
    if (changes_.mode() == WriteMode::Append && page_rotation(page) != 0) {
      // Turning annotations makes new annotation and field objects in the
      // document and changes the form: left to the rewrite.
      auto annots = page.getObjectHandle().getKey("/Annots");
      if (annots.isArray() && annots.getArrayNItems() > 0) {
        throw RewriteNeeded("rotated page with annotations");
      }
    }
    std::string prefix = fold_page_rotation(page, [this]() -> QPDFAcroFormDocumentHelper& {
      if (!forms_) forms_ = std::make_unique<QPDFAcroFormDocumentHelper>(changes_.document());
      return *forms_;
    });
    PageOverlay overlay(page, std::move(prefix), ink_state_);
    check_size(overlay);
    changes_.mark_changed(page.getObjectHandle());
    pages_.emplace(index, page);
    return prepared_.emplace(index, PageDrawing(std::move(overlay))).first->second;
  }

  // Writes every prepared page's overlays into its page, reading each
  // page's content once on the way.
  void merge_all() {
    OverlayStreams streams(changes_.new_objects());
    StampAppearances appearances(changes_.new_objects());
    PageContents contents(changes_.document(), changes_);
    const int total = static_cast<int>(prepared_.size());
    int done = 0;
    for (auto& [index, drawing] : prepared_) {
      monitor_.report(StampStage::Stamping, done, total);
      if (!drawing.empty()) {
        if (PageOverlay* overlay = drawing.overlay()) {
          QPDFPageObjectHelper& page = pages_.at(index);
          overlay->merge(changes_.new_objects(), streams, contents.read(page, index));
        } else {
          drawing.annotations()->merge(changes_.new_objects(), appearances);
        }
      }
      ++done;
    }
    monitor_.report(StampStage::Stamping, total, total);
  }

 private:
  DocumentChanges& changes_;
  std::function<QPDFPageObjectHelper(int)> page_at_;
  std::map<int, QPDFPageObjectHelper> pages_;
  std::map<int, PageDrawing> prepared_;
  std::unique_ptr<QPDFAcroFormDocumentHelper> forms_;
  const JobMonitor& monitor_;
  QPDFObjectHandle ink_state_;
  bool as_annotations_;
};

using RatioPosition = std::optional<std::pair<double, double>>;

RatioPosition ratio_position(const std::optional<double>& x, const std::optional<double>& y) {
  if (x && y) return std::make_pair(*x, *y);
  return std::nullopt;
}

// Where one image goes the way complete stamps and signatures are placed.
RectPt normal_image_rect(const PageDrawing& page, double aspect_ratio, double requested_width,
                         const Position& position, double margin, const RatioPosition& custom_position) {
  const double page_width = page.width();
  const double page_height = page.height();
  const SizePt size = _fit_on_page(requested_width, aspect_ratio, page_width, page_height, margin);
  const PointPt corner =
      custom_position
          ? _custom_coordinates(custom_position->first, custom_position->second, page_width,
                                page_height, size.width, size.height, margin)
          : _normal_coordinates(position, page_width, page_height, size.width, size.height, margin);
  return RectPt{corner.x, corner.y, size.width, size.height};
}

// Places one image the way complete stamps and signatures are placed.
void _merge_normal_image(PageDrawing& page, const PlacedImage& image, double requested_width,
                         const Position& position, double margin,
                         const RatioPosition& custom_position) {
  page.draw_image(image.xobject, normal_image_rect(page, image.aspect_ratio, requested_width, position,
                                                   margin, custom_position));
}

// Whether the page tree leads to at least one page. The walk stops at the
// first page, so checking a large document does not load every page object
// (which would read most of the file a second time); like qpdf's page list,
// any node without /Kids counts as a page.
bool has_a_page(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pending{pdf.getRoot().getKey("/Pages")};
  std::set<QPDFObjGen> visited;
  while (!pending.empty()) {
    QPDFObjectHandle node = pending.back();
    pending.pop_back();
    if (!node.isDictionary()) continue;
    if (node.isIndirect() && !visited.insert(node.getObjGen()).second) continue;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) return true;
    for (int i = kids.getArrayNItems() - 1; i >= 0; --i) pending.push_back(kids.getArrayItem(i));
  }
  return false;
}

// Writes, finishes, verifies and puts the output in place. The temporary files live in
// the output folder so the final move is a rename within one volume; each is
// deleted by its owner on every path.
// The document is released as soon as it is written: finishing and
// verification then run without the whole input held in memory beside them.
// An appended revision that fails the output check throws RewriteNeeded.
void write_output(std::unique_ptr<QPDF> pdf, std::unique_ptr<DocumentChanges> changes,
                  int page_count, const StampOptions& options,
                  const std::filesystem::path& folder, const JobMonitor& monitor) {
  std::optional<TempFile> written;
  std::optional<TempFile> flattened;
  std::optional<TempFile> protected_file;
  try {
    written.emplace(folder, ".pdf");
    monitor.report(StampStage::Writing, 0, page_count);
    const WriteProgress progress{&monitor, StampStage::Writing, page_count};
    const bool appended = changes->mode() == WriteMode::Append;
    if (appended) {
      write_appended_revision(options.input_pdf, *changes, written->path(), progress);
    } else {
      write_rewritten(*changes, written->path(), progress);
    }
    changes.reset();
    release_in_bulk(pdf);
    TempFile* current = &*written;
    if (options.flatten_output) {
      flattened.emplace(folder, ".pdf");
      _rasterize_pdf(current->path(), flattened->path(), options.raster_dpi, &monitor);
      current = &*flattened;
    }
    if (options.protect_from_copying) {
      protected_file.emplace(folder, ".pdf");
      _protect_pdf(current->path(), protected_file->path(), &monitor);
      current = &*protected_file;
    }
    if (appended) {
      // What the revision rests on did not read back as it should (damage
      // that qpdf met only while the job ran): the whole file is written
      // anew instead, which repairs it.
      try {
        _verify_pdf(current->path());
      } catch (const StampError&) {
        throw RewriteNeeded("output check");
      }
    } else {
      _verify_pdf(current->path());
    }
    // The last moment a cancel can take effect: after the move the job is done.
    monitor.check();
    current->move_to(options.output_pdf);
  } catch (const QPDFSystemError& error) {
    refuse_write(error);
  } catch (const std::system_error& error) {
    refuse_write(error);
  }
}

// The job's seal, decoded once per call on a second thread while qpdf reads
// the document; a fault in it is reported where the seal is first needed.
class SealSource {
 public:
  SealSource(const StampOptions& options, const EffectiveStampSettings& settings) {
    if ((settings.normal_on || settings.seam_on) && options.stamp_image) {
      task_ = std::async(std::launch::async | std::launch::deferred, [&options, &settings] {
        // The thread ends with the task: what libvips kept for it goes too.
        struct VipsThreadEnd {
          ~VipsThreadEnd() { release_vips_thread_state(); }
        } thread_end;
        PreparedSeal prepared{_load_stamp(*options.stamp_image, options.opacity,
                                          options.rotation_degrees),
                              std::nullopt};
        if (settings.normal_on) prepared.encoded = encode_image(prepared.image);
        return prepared;
      });
    }
  }

  // The prepared seal, or null when the job has none; throws what preparing
  // it threw.
  const PreparedSeal* get() {
    if (task_.valid()) seal_ = task_.get();
    return seal_ ? &*seal_ : nullptr;
  }

 private:
  std::future<PreparedSeal> task_;
  std::optional<PreparedSeal> seal_;
};

// Whether the document's form lists a signature field that holds a value
// (/FT /Sig, own or inherited, with a /V dictionary): the form's field tree
// only, no page is read.
bool form_has_signature(QPDF& pdf) {
  QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) return false;
  struct Pending {
    QPDFObjectHandle field;
    bool signature_type;  // inherited /FT /Sig
    int depth;
  };
  std::vector<Pending> pending;
  for (auto field : form.getKey("/Fields").aitems()) pending.push_back({field, false, 0});
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    Pending next = pending.back();
    pending.pop_back();
    if (!next.field.isDictionary() || next.depth > MAX_PAGE_TREE_DEPTH) continue;
    if (next.field.isIndirect() && !seen.insert(next.field.getObjGen()).second) continue;
    QPDFObjectHandle type = next.field.getKey("/FT");
    const bool signature = type.isName() ? type.isNameAndEquals("/Sig") : next.signature_type;
    if (signature && next.field.getKey("/V").isDictionary()) return true;
    for (auto kid : next.field.getKey("/Kids").aitems()) {
      pending.push_back({kid, signature, next.depth + 1});
    }
  }
  return false;
}

// Whether the job only adds to its pages, so that its output can be the
// input with one appended revision: no flattening, no protection, a file
// that opens without a password (the output must open with none) and that
// qpdf read without repair, with a last cross-reference section to build on.
// Dropped pages are ruled out later, once the page count is known.
bool may_append(const StampOptions& options, QPDF& pdf) {
  if (options.flatten_output || options.protect_from_copying) return false;
  if (pdf.isEncrypted() && !options.password.empty()) return false;
  try {
    return !appendable_reason(options.input_pdf, pdf).has_value();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;  // the file did not read a second time: the rewrite works from memory
  }
}

// One attempt at the job; `append_allowed` false forces a rewrite. Throws
// RewriteNeeded (and AppendNotPossible) only while it tries an appended
// revision, before anything is put in place.
int stamp_once(const StampOptions& options, const EffectiveStampSettings& settings,
               const JobMonitor& monitor, SealSource& seal_source, bool append_allowed,
               std::optional<SignatureSealPlace>& signature_seal) {
  signature_seal.reset();
  std::unique_ptr<QPDF> pdf = _open_reader(options);
  WriteMode mode =
      append_allowed && may_append(options, *pdf) ? WriteMode::Append : WriteMode::Rewrite;

  // Page counts: every range resolves against the pages that remain. An
  // appended revision reads only the pages it changes; a rewrite reads all.
  std::vector<QPDFPageObjectHelper> pages;
  int page_count = 0;
  if (mode == WriteMode::Append) {
    try {
      page_count = page_count_by_count(*pdf);
    } catch (const RewriteNeeded&) {
      mode = WriteMode::Rewrite;
    } catch (const QPDFExc&) {
      mode = WriteMode::Rewrite;
    }
  }
  const auto read_all_pages = [&] {
    pages = read_pages(*pdf, monitor);
    page_count = static_cast<int>(pages.size());
    if (page_count < 1) throw StampError("PDF 没有可处理的页面。");
    repair_page_counts(*pdf, pages.size());
  };
  if (mode == WriteMode::Rewrite) read_all_pages();
  monitor.report(StampStage::Reading, 0, page_count);
  const int effective_count =
      _resolve_effective_page_count(options, page_count, monitor.cancel_flag());
  monitor.report(StampStage::Reading, page_count, page_count);
  if (mode == WriteMode::Append && effective_count < page_count) {
    // Dropping pages changes the page tree, outlines and links: a rewrite.
    mode = WriteMode::Rewrite;
    read_all_pages();
  }
  // Digital signatures in the input stay valid in an appended revision,
  // where the overlays go in as stamp annotations: viewers that judge what
  // changed after a signature accept those more readily than new page
  // content. Writing a signed input whole breaks them, which only a job that
  // says so may do; the full search (every page's widgets) is made only
  // then, as it reads every page of a document with a form.
  if (mode == WriteMode::Rewrite && !options.break_signatures) {
    std::vector<SignatureInfo> signatures = list_signatures(*pdf, options.input_pdf);
    if (!signatures.empty()) throw SignaturesWouldBreakError(std::move(signatures));
  }
  const bool as_annotations = mode == WriteMode::Append && form_has_signature(*pdf);
  auto changes = std::make_unique<DocumentChanges>(*pdf, mode);
  QPDF& new_objects = changes->new_objects();

  std::set<int> modified;
  std::vector<std::pair<std::vector<int>, NormalStampPlacement>> normal_jobs;
  if (settings.normal_on) {
    for (NormalStampPlacement& placement : _complete_stamp_placements(options)) {
      std::vector<int> indexes =
          parse_stamp_page_range(placement.page_range, page_count, effective_count);
      modified.insert(indexes.begin(), indexes.end());
      normal_jobs.emplace_back(std::move(indexes), std::move(placement));
    }
  }
  std::vector<int> seam_pages;
  if (settings.seam_on) {
    seam_pages = _seam_pages(options, settings.seam_range, page_count, effective_count);
  }

  const PreparedSeal* seal = seal_source.get();
  if ((settings.normal_on || settings.seam_on) && !seal) {
    throw StampError("请选择有效的印章图片。");
  }
  const double margin = options.edge_margin_mm * MM_TO_PT;
  // When rewriting, the first new object makes qpdf read every object of the
  // file (most of a second for a manual of a few thousand pages); a cancel
  // that arrived while the seal was prepared is taken before that.
  monitor.check();

  // When rewriting, the reader's document is the output copy; qpdf writes its
  // whole catalog, information dictionary and identifier, decrypted.

  // Trailing pages go last first; a removed page becomes null so that no
  // outline, link or destination points at it.
  if (effective_count < page_count) {
    QPDFPageDocumentHelper page_tree(*pdf);
    for (int index = page_count - 1; index >= effective_count; --index) {
      QPDFPageObjectHelper& page = pages[static_cast<std::size_t>(index)];
      const QPDFObjGen id = page.getObjectHandle().getObjGen();
      page_tree.removePage(page);
      pdf->replaceObject(id, QPDFObjectHandle::newNull());
    }
    pages.erase(pages.begin() + effective_count, pages.end());
  }
  std::function<QPDFPageObjectHelper(int)> page_at;
  if (mode == WriteMode::Append) {
    page_at = [&pdf](int index) { return QPDFPageObjectHelper(page_by_count(*pdf, index)); };
  } else {
    page_at = [&pages](int index) { return pages.at(static_cast<std::size_t>(index)); };
  }
  OutputPages output(*changes, std::move(page_at), monitor,
                     options.multiply_ink ? make_multiply_ink_state(new_objects) : QPDFObjectHandle(),
                     as_annotations);
  // Seam strips. Every seal of the seam is cut the same way for groups of one
  // size, so each distinct strip is stored once and shown by every page that
  // carries it.
  if (settings.seam_on) {
    const std::vector<SeamStrip> slots = _seam_strips(seam_pages, options.seam_group_max_pages);
    std::map<int, std::vector<RgbaImage>> cuts;  // group size -> its strips
    for (const SeamStrip& slot : slots) {
      if (!cuts.contains(slot.group_size)) {
        cuts.emplace(slot.group_size,
                     _slice_stamp(seal->image, slot.group_size, options.reverse_slices));
      }
    }
    std::map<std::pair<int, int>, QPDFObjectHandle> stored;  // (group size, strip) -> XObject
    for (const SeamStrip& slot : slots) {
      const RgbaImage& strip = cuts.at(slot.group_size)[static_cast<std::size_t>(slot.strip)];
      PageDrawing& page = output.prepared_page(slot.page);
      SeamStripInput input;
      input.seal_width_px = seal->image.width;
      input.strip_width_px = strip.width;
      input.strip_height_px = strip.height;
      input.page_width = page.width();
      input.page_height = page.height();
      input.margin = margin;
      input.seam_width_value = settings.seam_width;
      input.size_mode = options.size_mode;
      input.seam_side = options.seam_side;
      input.seam_vertical_position = options.seam_vertical_position;
      input.custom_seam_y_ratio = options.custom_seam_y_ratio;
      const RectPt rect = seam_strip_placement(input, true);
      auto [found, added] = stored.try_emplace({slot.group_size, slot.strip});
      if (added) found->second = make_image_xobject(new_objects, strip);
      page.draw_image(found->second, rect);
    }
  }

  // The page whose first complete stamp a digital signature shows instead.
  std::optional<int> signature_seal_page;
  if (options.signature_seal_page) {
    signature_seal_page =
        parse_stamp_page_range(*options.signature_seal_page, page_count, effective_count).front();
  }

  // Complete stamps, the seal stored once for all of them.
  if (settings.normal_on) {
    const PlacedImage placed_seal{make_image_xobject(new_objects, *seal->encoded),
                                  seal->image.aspect_ratio()};
    for (const auto& [indexes, placement] : normal_jobs) {
      const RatioPosition custom =
          ratio_position(placement.custom_x_ratio, placement.custom_y_ratio);
      for (int index : indexes) {
        PageDrawing& page = output.prepared_page(index);
        const double requested =
            _resolve_width(placement.width_value, options.size_mode, page.width());
        if (index == signature_seal_page && !signature_seal) {
          signature_seal = SignatureSealPlace{
              index, normal_image_rect(page, placed_seal.aspect_ratio, requested, placement.position,
                                       margin, custom)};
          continue;
        }
        _merge_normal_image(page, placed_seal, requested, placement.position, margin, custom);
      }
    }
  }

  modified.insert(seam_pages.begin(), seam_pages.end());

  // Every signature range is checked before any signature is drawn.
  std::vector<std::pair<std::vector<int>, SignaturePlacement>> signature_jobs;
  for (SignaturePlacement& placement : _signature_placements(options)) {
    std::vector<int> indexes =
        parse_stamp_page_range(placement.page_range, page_count, effective_count);
    signature_jobs.emplace_back(std::move(indexes), std::move(placement));
  }

  // Signatures: each placement's image loaded and stored once.
  for (const auto& [indexes, placement] : signature_jobs) {
    const PlacedImage signature = place_image(
        new_objects, _load_stamp(placement.image_path, options.opacity, options.rotation_degrees));
    const RatioPosition custom = ratio_position(placement.custom_x_ratio, placement.custom_y_ratio);
    for (int index : indexes) {
      PageDrawing& page = output.prepared_page(index);
      const double requested =
          _resolve_width(placement.width_value, options.size_mode, page.width());
      _merge_normal_image(page, signature, requested, placement.position, margin, custom);
    }
    modified.insert(indexes.begin(), indexes.end());
  }

  output.merge_all();

  std::filesystem::path folder = options.output_pdf.parent_path();
  if (folder.empty()) folder = ".";
  create_output_folder(folder);

  // Page handles still held above become empty once the document is gone;
  // nothing reads them after this point.
  write_output(std::move(pdf), std::move(changes), effective_count, options, folder, monitor);
  return static_cast<int>(modified.size());
}

}  // namespace

std::unique_ptr<QPDF> _open_reader(const StampOptions& options) {
  return _open_input_pdf(options.input_pdf, options.password);
}

void _verify_pdf(const std::filesystem::path& path) {
  // The file must be exactly what the writer wrote: a file cut short (a full
  // disk) is refused even where qpdf could rebuild it, so the tail must be the
  // writer's end-of-file marker and the file must open without recovery.
  const std::string incomplete = _write_failure_message(std::runtime_error("incomplete"));
  {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw StampError(incomplete);
    const std::streamoff size = file.tellg();
    const std::streamoff tail_size = std::min<std::streamoff>(size, 64);
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    file.seekg(size - tail_size);
    if (!file.read(tail.data(), tail_size)) throw StampError(incomplete);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    if (!tail.ends_with("%%EOF")) throw StampError(incomplete);
  }
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  try {
    if (auto source = _whole_file_source(path)) {
      pdf.processInputSource(source, "");
    } else {
      pdf.processFile(c_library_path(path).c_str(), "");
    }
    if (!has_a_page(pdf)) {
      throw StampError("生成的 PDF 没有页面。");
    }
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) {
      throw StampError("生成的防复制 PDF 无法使用空密码打开。");
    }
    throw StampError(incomplete);
  } catch (const QPDFSystemError& error) {
    refuse_write(error);
  }
}

int stamp_pdf(const StampOptions& options, const StampControl& control,
              std::optional<SignatureSealPlace>* signature_seal) {
  std::optional<SignatureSealPlace> seal_place;
  const JobMonitor monitor(control);
  monitor.check();
  // Nothing is written to disk until every refusal has had its chance.
  _validate_options(options);
  const EffectiveStampSettings settings = _effective_stamp_settings(options);
  SealSource seal(options, settings);
  // A job that only adds to its pages is written as the input with one
  // appended revision: earlier signatures stay valid, and a seal on one page
  // costs the same whatever the document's length. What turns out to need
  // the whole file rewritten starts the job again as a rewrite.
  if (signature_seal) signature_seal->reset();
  std::optional<int> stamped;
  try {
    stamped = stamp_once(options, settings, monitor, seal, true, seal_place);
  } catch (const RewriteNeeded&) {
  } catch (const AppendNotPossible&) {
  }
  if (!stamped) stamped = stamp_once(options, settings, monitor, seal, false, seal_place);
  if (signature_seal) *signature_seal = seal_place;
  return *stamped;
}

}  // namespace pdf_stamp
