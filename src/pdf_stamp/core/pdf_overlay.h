#pragma once
// Page-level PDF work of the stamping pipeline, on qpdf objects: folding a
// page's display rotation into its content, storing prepared images as image
// XObjects, and drawing those images on top of a page's existing content.
//
// Coordinates are PDF points. Overlays are placed in the page's visible box
// (what a viewer shows: the CropBox clipped to the MediaBox), with its
// lower-left corner as the origin, y upward. All objects belong to one QPDF
// document and to the thread that uses it.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf_stamp/core/artwork.h"
#include "pdf_stamp/core/geometry.h"

namespace pdf_stamp {

// A normalised rectangle in page points (llx <= urx, lly <= ury).
struct PageBox {
  double llx = 0.0;
  double lly = 0.0;
  double urx = 0.0;
  double ury = 0.0;

  double width() const { return urx - llx; }
  double height() const { return ury - lly; }
};

// The page's MediaBox, its own or inherited from the page tree. A page
// without a usable MediaBox gets the US Letter default that viewers assume.
PageBox page_media_box(QPDFPageObjectHelper& page);

// The part of the page that viewers show: the CropBox (own or inherited)
// clipped to the MediaBox, or the MediaBox when there is no CropBox or the
// two do not overlap.
PageBox page_visible_box(QPDFPageObjectHelper& page);

// The page's display rotation as 0, 90, 180 or 270 degrees clockwise: its own
// /Rotate or the one inherited from the page tree, direct or indirect, any
// multiple of 90 (negative values and values of 360 and more included). A
// value that is not a whole multiple of 90 counts as 0, as viewers read it.
int page_rotation(QPDFPageObjectHelper& page);

// Maps the page's unrotated space (default user space) onto the page as
// displayed with `rotation` (0, 90, 180 or 270 degrees clockwise): the
// MediaBox's lower-left corner moves to the origin on a turned page; the
// identity for 0. fold_page_rotation turns the page with exactly this.
QPDFMatrix page_display_matrix(int rotation, const PageBox& media);

// Folds a non-zero display rotation into the page: the page boxes and the
// annotation rectangles are turned and moved so that the MediaBox starts at
// (0, 0) with the displayed width and height, and /Rotate is set to 0 on the
// page. Returns the content operators ("a b c d e f cm") that must run before
// the page's existing content so that it looks exactly as before, or an
// empty text when the page has no rotation (and then changes nothing).
// `forms` is asked for the document's form helper only when the page has
// annotations to move.
std::string fold_page_rotation(QPDFPageObjectHelper& page,
                               const std::function<QPDFAcroFormDocumentHelper&()>& forms);

// An image's samples as an image XObject stores them: 8-bit RGB and, unless
// every pixel is fully opaque, 8-bit alpha, each compressed with Flate. It
// belongs to no document, so it can be made on any thread.
struct EncodedImage {
  int width = 0;
  int height = 0;
  std::string rgb;                   // Flate data
  std::optional<std::string> alpha;  // Flate data; none for an opaque image
};

EncodedImage encode_image(const RgbaImage& image);

// Stores the image in the document as an image XObject: /DeviceRGB samples
// compressed with /FlateDecode, with the alpha channel (if any) as a
// /DeviceGray /SMask. The returned indirect object can be shown on any
// number of pages.
QPDFObjectHandle make_image_xobject(QPDF& pdf, const EncodedImage& image);
QPDFObjectHandle make_image_xobject(QPDF& pdf, const RgbaImage& image);

// A new content stream holding `ops`, stored Flate-compressed (the writer
// copies such data as it is). Any length; long ones are compressed by the
// writer instead.
QPDFObjectHandle new_content_stream(QPDF& pdf, const std::string& ops);

// The content streams that overlays add, one object per distinct text: the
// pages of a document mostly share a size and a placement, and then share the
// stream that draws it as they share the image. Nothing may change a stream
// handed out here. Belongs to one document.
class OverlayStreams {
 public:
  explicit OverlayStreams(QPDF& pdf) : pdf_(pdf) {}
  // The stream holding `ops`, made on the first request for that text.
  QPDFObjectHandle get(const std::string& ops);

 private:
  QPDF& pdf_;
  std::map<std::string, QPDFObjectHandle> streams_;
};

// An indirect graphics state dictionary (/Type /ExtGState /BM /Multiply)
// under which images blend like ink on paper: each colour is the product of
// the image's and what lies beneath, so black text stays black under a red
// seal and white paper shows the seal's own colour.
QPDFObjectHandle make_multiply_ink_state(QPDF& pdf);

// The overlays of one page, collected and then merged in one step. Merging
// encloses the page's existing content in q … Q (after `prefix_ops`, which
// carries a rotation fold), closes every state that content leaves saved and
// leaves out any Q that has nothing of the content's own to restore, so that
// nothing the content does reaches the overlays; it appends one content
// stream that draws each image
// in its own saved state, clipped to the visible box, with its origin at the
// visible box's lower-left corner. The page's resources are
// copied onto the page before the images are added under names that clash
// with none of its own, so pages sharing resources stay as they were. The
// existing content streams are referenced, never changed; only a page whose
// content restores more than it saves gets a new stream in their place.
class PageOverlay {
 public:
  // Reads the page's boxes; call after any rotation fold. When `ink_state` is
  // a graphics state dictionary (see make_multiply_ink_state), every image is
  // drawn under it; a null handle draws them plainly.
  PageOverlay(QPDFPageObjectHelper page, std::string prefix_ops,
              QPDFObjectHandle ink_state = QPDFObjectHandle());

  // Size of the page's visible box in points.
  double width() const { return box_.width(); }
  double height() const { return box_.height(); }

  // Draws the image XObject into `rect` (page points from the visible box's
  // lower-left corner), above everything drawn on this page before. Throws
  // StampError for a rectangle that is not finite.
  void draw_image(QPDFObjectHandle image_xobject, const RectPt& rect);

  bool empty() const { return ops_.empty(); }

  // Writes the collected overlays into the page. The streams it adds come
  // from `streams`, shared with every other page whose added streams read
  // the same; `content` is the page's content, decoded, its streams joined.
  void merge(QPDF& pdf, OverlayStreams& streams, const std::string& content);

 private:
  QPDFPageObjectHelper page_;
  std::string prefix_ops_;
  PageBox media_;
  PageBox box_;
  std::string ops_;
  // XObject (by object id) -> resource name, once per page.
  std::map<QPDFObjGen, std::string> names_;
  std::set<std::string> used_names_;
  std::vector<std::pair<std::string, QPDFObjectHandle>> new_resources_;
  QPDFObjectHandle ink_state_;
  std::string ink_state_name_;  // its resource name once an image used it
};

}  // namespace pdf_stamp
