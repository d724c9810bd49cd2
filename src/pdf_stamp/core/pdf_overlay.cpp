#include "pdf_stamp/core/pdf_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <zlib.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFMatrix.hh>

#include "pdf_stamp/core/content_scan.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/common/number_text.h"

namespace pdf_stamp {

namespace {

// What viewers assume for a page without a usable MediaBox.
constexpr PageBox LETTER_BOX{0.0, 0.0, 612.0, 792.0};

// Fixed notation (content streams have no exponent syntax), whatever the
// desktop's locale.
std::string number(double value) { return text::decimal_text(value, 4); }

std::string matrix_ops(const QPDFMatrix& m) {
  return number(m.a) + ' ' + number(m.b) + ' ' + number(m.c) + ' ' + number(m.d) + ' ' +
         number(m.e) + ' ' + number(m.f) + " cm\n";
}

std::optional<PageBox> rectangle_of(QPDFObjectHandle box) {
  if (!box.isRectangle()) return std::nullopt;
  const auto r = box.getArrayAsRectangle();
  if (!std::isfinite(r.llx) || !std::isfinite(r.lly) || !std::isfinite(r.urx) ||
      !std::isfinite(r.ury)) {
    return std::nullopt;
  }
  return PageBox{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                 std::max(r.lly, r.ury)};
}

QPDFObjectHandle box_object(const PageBox& box) {
  return QPDFObjectHandle::newFromRectangle(
      QPDFObjectHandle::Rectangle(box.llx, box.lly, box.urx, box.ury));
}

PageBox transformed(const QPDFMatrix& m, const PageBox& box) {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  m.transform(box.llx, box.lly, x1, y1);
  m.transform(box.urx, box.ury, x2, y2);
  return PageBox{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Maps the unrotated page space onto the displayed page with the MediaBox's
// lower-left corner at the origin (PDF rotations turn clockwise).
QPDFMatrix fold_matrix(int rotation, const PageBox& media) {
  switch (rotation) {
    case 90:
      return QPDFMatrix(0, -1, 1, 0, -media.lly, media.urx);
    case 180:
      return QPDFMatrix(-1, 0, 0, -1, media.urx, media.ury);
    default:  // 270
      return QPDFMatrix(0, 1, -1, 0, media.ury, -media.llx);
  }
}

std::string flate(const std::string& raw) {
  std::string compressed;
  Pl_String sink("image data", nullptr, compressed);
  Pl_Flate deflate("image flate", &sink, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  deflate.finish();
  return compressed;
}

QPDFObjectHandle image_stream(QPDF& pdf, int width, int height, const char* colour_space,
                              const std::string& flate_samples) {
  auto stream = QPDFObjectHandle::newStream(&pdf);
  stream.replaceStreamData(flate_samples, QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
  auto dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colour_space));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return stream;
}

// Owns a zlib compression state.
class Deflater {
 public:
  Deflater(int window_bits, int mem_level) {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, mem_level,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
};

// Content streams at most this long are compressed here; longer ones (a
// rewritten page content, rarely) are left to the writer.
constexpr std::size_t OWN_DEFLATE_LIMIT_BYTES = 1u << 20;

// zlib data of `data` made with a window and hash table sized to it: for an
// overlay stream of a few hundred bytes the state is a few kilobytes instead
// of the quarter of a megabyte that the writer sets up and clears for every
// stream it compresses.
std::string small_deflate(const std::string& data) {
  int window_bits = 9;
  while (window_bits < 15 && (std::size_t{1} << window_bits) < data.size()) ++window_bits;
  Deflater deflater(window_bits, std::clamp(window_bits - 7, 1, 8));
  z_stream& z = deflater.get();
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(z.total_out);
  return out;
}

std::string repeated(const char* ops, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ops;
  return text;
}

}  // namespace

PageBox page_media_box(QPDFPageObjectHelper& page) {
  return rectangle_of(page.getAttribute("/MediaBox", false)).value_or(LETTER_BOX);
}

PageBox page_visible_box(QPDFPageObjectHelper& page) {
  const PageBox media = page_media_box(page);
  const auto crop = rectangle_of(page.getAttribute("/CropBox", false));
  if (!crop) return media;
  const PageBox visible{std::max(crop->llx, media.llx), std::max(crop->lly, media.lly),
                        std::min(crop->urx, media.urx), std::min(crop->ury, media.ury)};
  if (!(visible.width() > 0.0 && visible.height() > 0.0)) return media;
  return visible;
}

int page_rotation(QPDFPageObjectHelper& page) {
  auto rotate = page.getAttribute("/Rotate", false);
  if (!rotate.isNumber()) return 0;
  const double value = rotate.getNumericValue();
  if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 1e15) return 0;
  const auto degrees = static_cast<long long>(value);
  if (degrees % 90 != 0) return 0;
  return static_cast<int>(((degrees % 360) + 360) % 360);
}

QPDFMatrix page_display_matrix(int rotation, const PageBox& media) {
  if (rotation != 90 && rotation != 180 && rotation != 270) return QPDFMatrix();
  return fold_matrix(rotation, media);
}

std::string fold_page_rotation(QPDFPageObjectHelper& page,
                               const std::function<QPDFAcroFormDocumentHelper&()>& forms) {
  const int rotation = page_rotation(page);
  if (rotation == 0) return {};

  QPDFObjectHandle dict = page.getObjectHandle();
  const PageBox media = page_media_box(page);
  const QPDFMatrix m = fold_matrix(rotation, media);

  dict.replaceKey("/MediaBox", box_object(transformed(m, media)));
  // MediaBox and CropBox may be inherited; the other boxes may not.
  if (auto crop = rectangle_of(page.getAttribute("/CropBox", false))) {
    dict.replaceKey("/CropBox", box_object(transformed(m, *crop)));
  }
  for (const char* key : {"/BleedBox", "/TrimBox", "/ArtBox"}) {
    if (auto box = rectangle_of(dict.getKey(key))) {
      dict.replaceKey(key, box_object(transformed(m, *box)));
    }
  }

  auto annots = dict.getKey("/Annots");
  if (annots.isArray() && annots.getArrayNItems() > 0) {
    // qpdf turns rectangles and appearance matrices, and gives the page its
    // own copies of annotations and fields so nothing shared is disturbed.
    QPDFAcroFormDocumentHelper& afdh = forms();
    std::vector<QPDFObjectHandle> new_annots;
    std::vector<QPDFObjectHandle> new_fields;
    std::set<QPDFObjGen> old_fields;
    afdh.transformAnnotations(annots, new_annots, new_fields, old_fields, m);
    afdh.removeFormFields(old_fields);
    for (auto& field : new_fields) afdh.addFormField(QPDFFormFieldObjectHelper(field));
    dict.replaceKey("/Annots", QPDFObjectHandle::newArray(new_annots));
  }

  dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
  return matrix_ops(m);
}

EncodedImage encode_image(const RgbaImage& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::string rgb(count * 3, '\0');
  std::string alpha(count, '\0');
  bool opaque = true;
  const std::uint8_t* src = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i, src += 4) {
    rgb[i * 3] = static_cast<char>(src[0]);
    rgb[i * 3 + 1] = static_cast<char>(src[1]);
    rgb[i * 3 + 2] = static_cast<char>(src[2]);
    alpha[i] = static_cast<char>(src[3]);
    opaque = opaque && src[3] == 255;
  }
  EncodedImage encoded;
  encoded.width = image.width;
  encoded.height = image.height;
  encoded.rgb = flate(rgb);
  if (!opaque) encoded.alpha = flate(alpha);
  return encoded;
}

QPDFObjectHandle make_image_xobject(QPDF& pdf, const EncodedImage& image) {
  auto xobject = image_stream(pdf, image.width, image.height, "/DeviceRGB", image.rgb);
  if (image.alpha) {
    auto mask = image_stream(pdf, image.width, image.height, "/DeviceGray", *image.alpha);
    xobject.getDict().replaceKey("/SMask", mask);
  }
  return xobject;
}

QPDFObjectHandle make_image_xobject(QPDF& pdf, const RgbaImage& image) {
  return make_image_xobject(pdf, encode_image(image));
}

QPDFObjectHandle new_content_stream(QPDF& pdf, const std::string& ops) {
  if (ops.size() > OWN_DEFLATE_LIMIT_BYTES) return QPDFObjectHandle::newStream(&pdf, ops);
  auto stream = QPDFObjectHandle::newStream(&pdf);
  stream.replaceStreamData(small_deflate(ops), QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
  return stream;
}

QPDFObjectHandle OverlayStreams::get(const std::string& ops) {
  auto found = streams_.find(ops);
  if (found == streams_.end()) found = streams_.emplace(ops, new_content_stream(pdf_, ops)).first;
  return found->second;
}

QPDFObjectHandle make_multiply_ink_state(QPDF& pdf) {
  return pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /ExtGState /BM /Multiply >>"));
}

PageOverlay::PageOverlay(QPDFPageObjectHelper page, std::string prefix_ops,
                         QPDFObjectHandle ink_state)
    : page_(std::move(page)),
      prefix_ops_(std::move(prefix_ops)),
      media_(page_media_box(page_)),
      box_(page_visible_box(page_)),
      ink_state_(std::move(ink_state)) {}

void PageOverlay::draw_image(QPDFObjectHandle image_xobject, const RectPt& rect) {
  // Content streams have no notation for these; nothing non-finite is written.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
      !std::isfinite(rect.height)) {
    throw StampError("印章或页边距超过了页面可用范围。");
  }
  if (names_.empty()) {
    auto resources = page_.getAttribute("/Resources", false);
    if (resources.isDictionary()) used_names_ = resources.getResourceNames();
  }
  const auto unused_name = [this](const std::string& stem) {
    std::string name;
    for (int suffix = 1;; ++suffix) {
      name = stem + std::to_string(suffix);
      if (used_names_.insert(name).second) return name;
    }
  };
  const QPDFObjGen id = image_xobject.getObjGen();
  auto found = names_.find(id);
  if (found == names_.end()) {
    found = names_.emplace(id, unused_name("/OrvIm")).first;
    new_resources_.emplace_back(found->second, image_xobject);
  }
  const bool inked = ink_state_.isDictionary();
  if (inked && ink_state_name_.empty()) ink_state_name_ = unused_name("/OrvGs");

  ops_ += "q\n";
  if (inked) ops_ += ink_state_name_ + " gs\n";
  if (box_.llx != 0.0 || box_.lly != 0.0) {
    ops_ += "1 0 0 1 " + number(box_.llx) + ' ' + number(box_.lly) + " cm\n";
  }
  ops_ += "0 0 " + number(box_.width()) + ' ' + number(box_.height()) + " re W n\n";
  ops_ += number(rect.width) + " 0 0 " + number(rect.height) + ' ' + number(rect.x) + ' ' +
          number(rect.y) + " cm\n" + found->second + " Do\nQ\n";
}

void PageOverlay::merge(QPDF& pdf, OverlayStreams& streams, const std::string& content) {
  QPDFObjectHandle dict = page_.getObjectHandle();
  if (!rectangle_of(page_.getAttribute("/MediaBox", false))) {
    dict.replaceKey("/MediaBox", box_object(media_));
  }

  // A private copy of the (possibly inherited or shared) resources; only the
  // XObject category changes, the other categories stay shared.
  auto inherited = page_.getAttribute("/Resources", false);
  auto resources =
      inherited.isDictionary() ? inherited.shallowCopy() : QPDFObjectHandle::newDictionary();
  auto xobjects = resources.getKey("/XObject");
  xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
  for (auto& [name, object] : new_resources_) xobjects.replaceKey(name, object);
  resources.replaceKey("/XObject", xobjects);
  if (!ink_state_name_.empty()) {
    auto states = resources.getKey("/ExtGState");
    states = states.isDictionary() ? states.shallowCopy() : QPDFObjectHandle::newDictionary();
    states.replaceKey(ink_state_name_, ink_state_);
    resources.replaceKey("/ExtGState", states);
  }
  dict.replaceKey("/Resources", resources);

  // The page's content runs inside q … Q; a state that it leaves saved gets
  // its own Q after it, so that the overlays start from the page's initial
  // state. Restores beyond what it saves would pop our q: such content is
  // rewritten without them (only then; other pages keep their streams).
  // Viewers differ on such a Q: PDFium ignores it, poppler stops drawing the
  // page there. Leaving it out keeps the page as PDFium shows it.
  const StateBalance balance = scan_state_operators(content);
  std::optional<QPDFObjectHandle> rewritten;
  if (!balance.unmatched_restores.empty()) {
    rewritten = new_content_stream(pdf, without_unmatched_restores(content, balance));
  }

  auto contents = QPDFObjectHandle::newArray();
  contents.appendItem(streams.get("q\n" + prefix_ops_));
  auto existing = dict.getKey("/Contents");
  if (rewritten) {
    contents.appendItem(*rewritten);
  } else if (existing.isArray()) {
    for (auto item : existing.aitems()) contents.appendItem(item);
  } else if (existing.isStream()) {
    contents.appendItem(existing);
  }
  // Streams join at token boundaries only, hence the leading newline.
  const std::string closing = repeated("Q\n", 1 + balance.left_open);
  contents.appendItem(streams.get("\n" + closing + ops_));
  dict.replaceKey("/Contents", contents);
}

}  // namespace pdf_stamp
