/*
 * Turns images collected for a page into /Stamp annotations whose appearance streams draw each
 * image clipped to the page's visible box. When constructed, PageStampAnnotations works out the
 * visible box in displayed (rotated) space and the matrix back to default user space. draw_image
 * only records rectangles. merge builds one form per drawing through StampAppearances, which
 * caches forms by operators, image, ink state, box and matrix, so identical drawings share one
 * object. merge then gives each annotation a name distinct from the page's /NM values and puts a
 * new /Annots array on the page.
 */
#include "pdf_stamp/core/stamp_annotations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

namespace {

// Fixed notation with at most four decimals, whatever the process locale:
// content streams have no exponent syntax and no decimal comma.
std::string number(double value) {
  // Example: 12.5 prints as "12.5000" and trims to "12.5"; 3.0 becomes "3"; -0.00001 prints as
  // "-0.0000", trims to "-0" and is written "0".
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  std::string text(buffer, result.ptr);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

// All four corners are mapped because a turn by 90 or 270 degrees changes which corner ends up
// lowest. Per-axis min and max give the axis-aligned result.
PageBox transformed(const QPDFMatrix& m, const PageBox& box) {
  double xs[4];
  double ys[4];
  m.transform(box.llx, box.lly, xs[0], ys[0]);
  m.transform(box.urx, box.lly, xs[1], ys[1]);
  m.transform(box.llx, box.ury, xs[2], ys[2]);
  m.transform(box.urx, box.ury, xs[3], ys[3]);
  return PageBox{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                 *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)};
}

// The inverse of a page's display matrix (a turn by a multiple of 90
// degrees and a move, so never singular).
QPDFMatrix inverse(const QPDFMatrix& m) {
  // Inverts the 2x2 linear part. The new translation is the old one pushed through the inverted
  // part and negated.
  const double det = m.a * m.d - m.b * m.c;
  const double a = m.d / det;
  const double b = -m.b / det;
  const double c = -m.c / det;
  const double d = m.a / det;
  return QPDFMatrix(a, b, c, d, -(m.e * a + m.f * c), -(m.e * b + m.f * d));
}

std::string box_text(const PageBox& box) {
  return number(box.llx) + ' ' + number(box.lly) + ' ' + number(box.urx) + ' ' + number(box.ury);
}

QPDFObjectHandle box_object(const PageBox& box) {
  return QPDFObjectHandle::parse("[" + box_text(box) + "]");
}

QPDFObjectHandle matrix_object(const QPDFMatrix& m) {
  return QPDFObjectHandle::parse("[" + number(m.a) + ' ' + number(m.b) + ' ' + number(m.c) + ' ' +
                                 number(m.d) + ' ' + number(m.e) + ' ' + number(m.f) + "]");
}

}  // namespace

QPDFObjectHandle StampAppearances::get(const std::string& ops, QPDFObjectHandle image,
                                       QPDFObjectHandle ink_state, const PageBox& bbox,
                                       const QPDFMatrix& matrix) {
  const bool inked = ink_state.isDictionary();
  // The bbox and matrix text are part of the key, so pages that differ only in size or rotation
  // get separate forms. An uninked drawing uses a default object id in place of the ink state.
  const auto key = std::make_tuple(ops + '|' + box_text(bbox) + '|' + matrix.unparse(),
                                   image.getObjGen(), inked ? ink_state.getObjGen() : QPDFObjGen());
  auto found = forms_.find(key);
  if (found != forms_.end()) return found->second;

  QPDFObjectHandle form = new_content_stream(pdf_, ops);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", box_object(bbox));
  dict.replaceKey("/Matrix", matrix_object(matrix));
  auto resources = QPDFObjectHandle::newDictionary();
  auto xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  resources.replaceKey("/XObject", xobjects);
  if (inked) {
    auto states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Gs0", ink_state);
    resources.replaceKey("/ExtGState", states);
  }
  dict.replaceKey("/Resources", resources);
  return forms_.emplace(key, form).first->second;
}

PageStampAnnotations::PageStampAnnotations(QPDFPageObjectHelper page, QPDFObjectHandle ink_state)
    : page_(std::move(page)), ink_state_(std::move(ink_state)) {
  // The visible box is carried into displayed space so that drawn rectangles measure from the
  // displayed lower-left corner. The inverse is kept for merge to map shown boxes back.
  const QPDFMatrix to_display = page_display_matrix(page_rotation(page_), page_media_box(page_));
  visible_ = transformed(to_display, page_visible_box(page_));
  to_page_ = inverse(to_display);
  width_ = visible_.width();
  height_ = visible_.height();
}

void PageStampAnnotations::draw_image(QPDFObjectHandle image_xobject, const RectPt& rect) {
  // Content streams have no notation for these; nothing non-finite is written.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
      !std::isfinite(rect.height)) {
    throw StampError("印章或页边距超过了页面可用范围。");
  }
  // Only recorded here; the page is unchanged until merge.
  drawn_.push_back({std::move(image_xobject), rect});
}

std::vector<QPDFObjectHandle> PageStampAnnotations::merge(QPDF& pdf,
                                                          StampAppearances& appearances) {
  QPDFObjectHandle page = page_.getObjectHandle();
  std::vector<QPDFObjectHandle> added;
  auto old_annots = page.getKey("/Annots");
  // Names already on the page are collected so that no new /NM repeats one.
  std::set<std::string> used_names;
  if (old_annots.isArray()) {
    for (auto annotation : old_annots.aitems()) {
      if (!annotation.isDictionary()) continue;
      auto name = annotation.getKey("/NM");
      if (name.isString()) used_names.insert(name.getUTF8Value());
    }
  }
  const bool inked = ink_state_.isDictionary();
  int serial = 0;
  for (const Drawn& drawn : drawn_) {
    // The image's place in displayed space, and what of it the visible box shows.
    const PageBox image{visible_.llx + drawn.rect.x, visible_.lly + drawn.rect.y,
                        visible_.llx + drawn.rect.x + drawn.rect.width,
                        visible_.lly + drawn.rect.y + drawn.rect.height};
    // min and max order each pair so that a negative width or height still gives a proper box,
    // which is then intersected with the visible box. Example: with a visible box 0..595 wide, an
    // image spanning x 580..620 shows 580..595.
    const PageBox shown{std::max(std::min(image.llx, image.urx), visible_.llx),
                        std::max(std::min(image.lly, image.ury), visible_.lly),
                        std::min(std::max(image.llx, image.urx), visible_.urx),
                        std::min(std::max(image.lly, image.ury), visible_.ury)};
    if (!(shown.width() > 0.0 && shown.height() > 0.0)) continue;

    // Drawn in displayed space as the page's content would draw it; the
    // form's matrix takes it back to the page's own space, where the viewer
    // turns it with the page.
    std::string ops = "q\n";
    // The graphics state is set before the image is painted so that the image is drawn under it.
    if (inked) ops += "/Gs0 gs\n";
    // Clips to the shown box first, then maps the image's unit square onto the full rectangle. The
    // part outside the visible box is cut off rather than squeezed in.
    ops += number(shown.llx) + ' ' + number(shown.lly) + ' ' + number(shown.width()) + ' ' +
           number(shown.height()) + " re W n\n";
    ops += number(drawn.rect.width) + " 0 0 " + number(drawn.rect.height) + ' ' +
           number(image.llx) + ' ' + number(image.lly) + " cm\n/Im0 Do\nQ\n";
    // shown becomes the form's /BBox in displayed space and to_page_ its /Matrix, taking the
    // drawing back into default user space.
    QPDFObjectHandle form = appearances.get(ops, drawn.image, ink_state_, shown, to_page_);

    std::string name;
    // serial keeps rising across images and skips any name already taken, so every new annotation
    // gets a distinct name.
    do {
      name = "orvane-stamp-" + std::to_string(++serial);
    } while (!used_names.insert(name).second);

    auto annotation = QPDFObjectHandle::newDictionary();
    annotation.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annotation.replaceKey("/Subtype", QPDFObjectHandle::newName("/Stamp"));
    // The annotation rectangle is the shown box carried into default user space.
    annotation.replaceKey("/Rect", box_object(transformed(to_page_, shown)));
    annotation.replaceKey("/F", QPDFObjectHandle::newInteger(STAMP_ANNOTATION_FLAGS));
    annotation.replaceKey("/NM", QPDFObjectHandle::newUnicodeString(name));
    annotation.replaceKey("/P", page);
    auto appearance = QPDFObjectHandle::newDictionary();
    appearance.replaceKey("/N", form);
    annotation.replaceKey("/AP", appearance);
    added.push_back(pdf.makeIndirectObject(annotation));
  }
  // When nothing was shown, the page is left untouched, /Annots included.
  if (added.empty()) return added;

  auto annots = QPDFObjectHandle::newArray();
  if (old_annots.isArray()) {
    // Old entries keep their order and the new ones follow them. Copied handles to indirect
    // annotations still refer to the same objects.
    for (auto item : old_annots.aitems()) annots.appendItem(item);
  }
  for (auto& annotation : added) annots.appendItem(annotation);
  page.replaceKey("/Annots", annots);
  return added;
}

}  // namespace pdf_stamp
