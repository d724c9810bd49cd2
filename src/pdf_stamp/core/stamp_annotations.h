#pragma once
// Overlays as stamp annotations: the same seals, seam strips and signatures
// that PageOverlay draws into a page's content, put on the page as
// /Subtype /Stamp annotations instead, each with the image as its normal
// appearance. The page's content, boxes and /Rotate stay as they are; only
// its /Annots changes. Meant for signed inputs, where viewers that judge
// what changed after a signature accept new annotations more readily than
// new page content.
//
// Coordinates are those of PageOverlay after a rotation fold: PDF points on
// the page as displayed (its /Rotate applied), origin at the lower-left
// corner of the visible box (CropBox clipped to MediaBox), y upward. An
// image drawn here lands exactly where PageOverlay would put it, clipped to
// the visible box the same way. All objects belong to one QPDF document and
// to the thread that uses it.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/pdf_overlay.h"

namespace pdf_stamp {

// The annotation flags of every stamp annotation made here: Print, ReadOnly
// and Locked (4 + 64 + 128).
inline constexpr int STAMP_ANNOTATION_FLAGS = 196;

// The appearance streams that stamp annotations use, one Form XObject per
// distinct drawing: pages of one size and rotation that carry the same image
// at the same place share it. Belongs to one document.
class StampAppearances {
 public:
  explicit StampAppearances(QPDF& pdf) : pdf_(pdf) {}
  // The Form XObject whose content is `ops`, with /Im0 the image and, when
  // `ink_state` is a dictionary, /Gs0 that graphics state, and /BBox and
  // /Matrix as given. Made on the first request for these values.
  QPDFObjectHandle get(const std::string& ops, QPDFObjectHandle image, QPDFObjectHandle ink_state,
                       const PageBox& bbox, const QPDFMatrix& matrix);

 private:
  QPDF& pdf_;
  std::map<std::tuple<std::string, QPDFObjGen, QPDFObjGen>, QPDFObjectHandle> forms_;
};

// The stamp annotations of one page, collected and then added in one step.
class PageStampAnnotations {
 public:
  // Reads the page's boxes and display rotation (own or inherited). When
  // `ink_state` is a graphics state dictionary (see make_multiply_ink_state),
  // every image is drawn under it; a null handle draws them plainly.
  explicit PageStampAnnotations(QPDFPageObjectHelper page,
                                QPDFObjectHandle ink_state = QPDFObjectHandle());

  // Size of the page's visible box as displayed, in points (width and height
  // swapped on a page turned by 90 or 270 degrees).
  double width() const { return width_; }
  double height() const { return height_; }

  // One annotation showing the image XObject in `rect` (displayed page
  // points from the visible box's lower-left corner), clipped to the visible
  // box, above every annotation the page had and every one drawn here before.
  // An image entirely outside the visible box adds nothing. Throws
  // StampError for a rectangle that is not finite.
  void draw_image(QPDFObjectHandle image_xobject, const RectPt& rect);

  bool empty() const { return drawn_.empty(); }

  // Adds the collected annotations to the end of the page's /Annots (a new
  // array on the page; a shared array is left as it was) and returns them,
  // each an indirect object: /Type /Annot /Subtype /Stamp, /F
  // STAMP_ANNOTATION_FLAGS, /Rect the bounding box in default user space of
  // the image as clipped, /P the page, /NM a name unique on the page, /AP
  // /N the appearance from `appearances`. New objects (annotations, and the
  // appearances' forms) are made in `pdf` and in the QPDF of `appearances`:
  // the page's own document, or the QPDF that holds an appended revision's
  // new objects (they are referred to only from the new direct /Annots
  // array). The page dictionary itself is changed (its /Annots): an
  // appending caller marks it changed.
  std::vector<QPDFObjectHandle> merge(QPDF& pdf, StampAppearances& appearances);

 private:
  struct Drawn {
    QPDFObjectHandle image;
    RectPt rect;
  };
  QPDFPageObjectHelper page_;
  QPDFObjectHandle ink_state_;
  PageBox visible_;     // in displayed space
  QPDFMatrix to_page_;  // displayed space -> default user space
  double width_ = 0.0;
  double height_ = 0.0;
  std::vector<Drawn> drawn_;
};

}  // namespace pdf_stamp
