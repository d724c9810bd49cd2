#include "pdf_stamp/core/pdfium_document.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtPdf/QPdfDocument>
#include <QtPdf/QPdfDocumentRenderOptions>
#include <QtPdf/QPdfSelection>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf_stamp/core/bulk_release.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/native_file.h"
#include "pdf_stamp/core/pdf_file.h"

namespace pdf_stamp {

namespace {

// PDFium is not reentrant: Qt PDF starts and stops the library with the first
// and last document, so constructing and destroying documents goes under the
// same lock as every render.
std::mutex& pdfium_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Qt PDF starts PDFium with its first document and shuts it down with its
// last, and a fresh start costs every render its warm-up again (for the
// blank-page check of one page, half the time). One document that is never
// closed keeps PDFium started for the life of the process; it holds no file
// and no job's data. Call under the lock.
void keep_pdfium_started() {
  static QPdfDocument* const started = new QPdfDocument();
  (void)started;
}

std::string describe_load_error(QPdfDocument::Error error) {
  switch (error) {
    case QPdfDocument::Error::FileNotFound:
      return "找不到文件或无法读取";
    case QPdfDocument::Error::InvalidFileFormat:
      return "文件不是有效的 PDF";
    case QPdfDocument::Error::IncorrectPassword:
      return "PDF 密码不正确";
    case QPdfDocument::Error::UnsupportedSecurityScheme:
      return "不支持该 PDF 的加密方式";
    case QPdfDocument::Error::DataNotYetAvailable:
      return "PDF 数据不完整";
    default:
      return "PDF 无法打开";
  }
}

// Nearest integer of x / 255 for x in [0, 255 * 255].
inline unsigned div255(unsigned x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Composes one BGRA row (PDFium's byte order in memory) onto white.
void compose_pixel_straight(const std::uint8_t* src, std::uint8_t* dst) {
  const unsigned a = src[3];
  if (a == 255) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  } else if (a == 0) {
    dst[0] = dst[1] = dst[2] = 255;
  } else {
    dst[0] = static_cast<std::uint8_t>(255 - div255(a * (255u - src[2])));
    dst[1] = static_cast<std::uint8_t>(255 - div255(a * (255u - src[1])));
    dst[2] = static_cast<std::uint8_t>(255 - div255(a * (255u - src[0])));
  }
}

// A page's background is left transparent by PDFium and most of a text page
// is background, so runs of eight pixels with no ink at all are written as
// white in one go.
void compose_row_straight(const std::uint8_t* src, std::uint8_t* dst, int width) {
  constexpr int RUN = 8;
  int x = 0;
  for (; x + RUN <= width; x += RUN, src += 4 * RUN, dst += 3 * RUN) {
    std::uint64_t words[RUN / 2];
    std::memcpy(words, src, sizeof words);
    const std::uint64_t alpha = (words[0] | words[1] | words[2] | words[3]) & 0xFF000000FF000000ull;
    if (alpha == 0) {
      std::memset(dst, 255, 3 * RUN);
      continue;
    }
    for (int i = 0; i < RUN; ++i) compose_pixel_straight(src + 4 * i, dst + 3 * i);
  }
  for (; x < width; ++x, src += 4, dst += 3) compose_pixel_straight(src, dst);
}

void compose_row_premultiplied(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    const unsigned white = 255u - src[3];
    dst[0] = static_cast<std::uint8_t>(src[2] + white);
    dst[1] = static_cast<std::uint8_t>(src[1] + white);
    dst[2] = static_cast<std::uint8_t>(src[0] + white);
  }
}

int pixels_for(double points, double scale) {
  const double pixels = points * scale;
  if (!(pixels >= 0.0) || pixels > static_cast<double>(std::numeric_limits<int>::max() / 4)) {
    throw std::runtime_error("页面尺寸无效");
  }
  return static_cast<int>(std::max<long long>(1, round_half_even(pixels)));
}


// Whether the document's form lists any field. Most documents have no
// /AcroForm at all, and then no page needs to be looked at.
bool has_form_fields(QPDF& pdf) {
  QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) return false;
  QPDFObjectHandle fields = form.getKey("/Fields");
  return fields.isArray() && fields.getArrayNItems() > 0;
}

bool has_widgets(QPDF& pdf) {
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    if (!page.getAnnotations("/Widget").empty()) return true;
  }
  return false;
}

// `pdf` written into memory, decrypted; streams as they are when
// `keep_streams`, else recompressed as qpdf's writer does by default.
QByteArray written_in_memory(QPDF& pdf, bool keep_streams) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setPreserveEncryption(false);
  if (keep_streams) writer.setDecodeLevel(qpdf_dl_none);
  writer.write();
  const std::shared_ptr<Buffer> bytes = writer.getBufferSharedPointer();
  return QByteArray(reinterpret_cast<const char*>(bytes->getBuffer()), static_cast<qsizetype>(bytes->getSize()));
}

// PDFium as Qt PDF drives it draws annotations but never form fields (that
// needs a form-fill environment Qt PDF 6.4 does not set up), so the values a
// user typed into a form would be missing from every render. For a document
// whose form has fields on its pages, qpdf draws every annotation a viewer
// shows on screen into its page's content (appearances generated where the
// form asks for them), and that copy, decrypted, in memory, is what gets
// rendered. Empty when there is nothing to draw, or when qpdf cannot make the
// copy (PDFium then renders the original).
QByteArray viewer_copy(QPDF& pdf) {
  try {
    if (!has_form_fields(pdf) || !has_widgets(pdf)) return {};
    QPDFAcroFormDocumentHelper(pdf).generateAppearancesIfNeeded();
    QPDFPageDocumentHelper(pdf).flattenAnnotations(
        0, an_invisible | an_hidden | an_no_view);
    return written_in_memory(pdf, false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

// An encrypted file that the password does not open: with no password typed
// the user is told where to type one.
std::string password_refused(const std::string& password) {
  if (password.empty()) return "PDF 已加密，请在“PDF 密码”中填写打开密码。";
  return describe_load_error(QPdfDocument::Error::IncorrectPassword);
}

// What qpdf makes of the file before PDFium sees it: its page count, with
// the page tree checked so that PDFium cannot be led into a loop or a
// recursion it does not come back from, and the copy to render when the
// document has form fields. Throws std::runtime_error with the reason.
struct CheckedSource {
  int page_count = 0;
  QByteArray copy;
  // The password given does not fit, the file opens without one.
  bool without_password = false;
};

CheckedSource check_source(const std::filesystem::path& path, const std::string& password) {
  std::unique_ptr<QPDF> pdf;
  CheckedSource checked;
  try {
    pdf = _open_pdf_file(path, password, &checked.without_password);
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) throw std::runtime_error(password_refused(password));
    throw std::runtime_error(_pdf_failure_reason(error));
  } catch (const QPDFSystemError&) {
    throw std::runtime_error(describe_load_error(QPdfDocument::Error::FileNotFound));
  }
  try {
    checked.page_count = _count_page_tree(*pdf, true);
  } catch (const PageTreeError&) {
    throw;
  } catch (const QPDFExc& error) {
    throw std::runtime_error(_pdf_failure_reason(error));
  }
  checked.copy = viewer_copy(*pdf);
  release_in_bulk(pdf);
  return checked;
}

// The file as qpdf reads it, written anew in memory: decrypted, its
// cross-reference rebuilt, streams otherwise as they are. PDFium refuses some
// files that the job opens: an encrypted one whose password is longer than
// 127 bytes (the format uses its first 127 bytes, PDFium the whole) or whose
// key /Length is outside 40..128 (read as 128), or one whose first pages
// PDFium cannot find where the cross-reference says. What the job can stamp
// the preview must show, and the job writes from what qpdf reads, so these
// are rendered from here. Empty when qpdf cannot make the copy either.
QByteArray rewritten_copy(const std::filesystem::path& path, const std::string& password) {
  try {
    const std::unique_ptr<QPDF> pdf = _open_pdf_file(path, password);
    return written_in_memory(*pdf, true);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

struct PdfiumDocument::Impl {
  // What PDFium reads: the file itself, or the copy with form fields drawn.
  QFile file;
  QByteArray copy;
  QBuffer buffer;
  QPdfDocument document;  // last: closed before what it reads from
  int page_count = 0;
};

PdfiumDocument::PdfiumDocument(const std::filesystem::path& path, const std::string& password) {
  auto impl = std::make_unique<Impl>();
  CheckedSource checked = check_source(path, password);
  impl->copy = std::move(checked.copy);
  QIODevice* source = nullptr;
  if (!impl->copy.isEmpty()) {
    impl->buffer.setData(impl->copy);
    impl->buffer.open(QIODevice::ReadOnly);
    source = &impl->buffer;
  } else {
    // Opened by its native name: a path that is not UTF-8 never passes through a QString.
    if (!_open_native_file(impl->file, path, QIODevice::ReadOnly)) {
      throw std::runtime_error(describe_load_error(QPdfDocument::Error::FileNotFound));
    }
    source = &impl->file;
  }
  std::unique_lock lock(pdfium_mutex());
  keep_pdfium_started();
  // A password is used exactly as typed; PDFium takes it as bytes (UTF-8).
  if (impl->copy.isEmpty()) {
    impl->document.setPassword(checked.without_password ? QString() : QString::fromStdString(password));
  }
  impl->document.load(source);
  QPdfDocument::Error error = impl->document.error();
  // Qt PDF reports a document without pages as an error status with no error
  // code; it did open, and callers decide what no pages means.
  const auto failed = [&] {
    return error != QPdfDocument::Error::None ||
           (impl->document.status() != QPdfDocument::Status::Ready && impl->document.pageCount() != 0);
  };
  if (failed() && impl->copy.isEmpty()) {
    // qpdf opened it (with this password), PDFium did not: render what qpdf
    // reads instead. Made outside the lock; it can take a while.
    impl->document.close();
    lock.unlock();
    try {
      impl->copy = rewritten_copy(path, password);
    } catch (...) {
      lock.lock();
      impl.reset();  // closed under the lock
      throw;
    }
    impl->file.close();
    lock.lock();
    if (!impl->copy.isEmpty()) {
      impl->buffer.setData(impl->copy);
      impl->buffer.open(QIODevice::ReadOnly);
      impl->document.setPassword(QString());
      impl->document.load(&impl->buffer);
      error = impl->document.error();
    }
  }
  if (failed()) {
    impl.reset();  // closed under the lock
    if (error == QPdfDocument::Error::IncorrectPassword) throw std::runtime_error(password_refused(password));
    throw std::runtime_error(describe_load_error(error));
  }
  impl->page_count = impl->document.pageCount();
  // PDFium must see the pages the checked tree holds; anything else means it
  // reads the tree another way, and its pages could be the wrong ones.
  if (impl->page_count != checked.page_count) {
    const int pdfium_count = impl->page_count;
    impl.reset();  // closed under the lock
    throw std::runtime_error(_page_count_mismatch(pdfium_count, checked.page_count));
  }
  impl_ = std::move(impl);
}

PdfiumDocument::~PdfiumDocument() {
  std::lock_guard lock(pdfium_mutex());
  impl_.reset();
}

int PdfiumDocument::page_count() const { return impl_->page_count; }

namespace {

QSizeF checked_page_size(QPdfDocument& document, int page_count, int index) {
  if (index < 0 || index >= page_count) {
    throw std::out_of_range("页码超出范围");
  }
  QSizeF size;
  {
    std::lock_guard lock(pdfium_mutex());
    size = document.pagePointSize(index);
  }
  if (!(size.width() > 0.0) || !(size.height() > 0.0)) {
    throw std::runtime_error("无法读取第 " + std::to_string(index + 1) + " 页的尺寸");
  }
  return size;
}

// Qt PDF draws only what annotations need when asked; the default options draw none.
QPdfDocumentRenderOptions whole_page_options() {
  QPdfDocumentRenderOptions options;
  options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
  return options;
}

// How PDFium maps a page onto a band. Qt PDF draws part of a page through
// FPDF_RenderPageBitmapWithMatrix: PDFium first maps the displayed page onto
// a rectangle of its size in points, which some versions cut to whole points
// (an A4 page's 841.89 pt become 841), and Qt's matrix then scales that.
// Which of the two a build does is found by drawing a test page both ways.
enum class BandMatrix { WholePoints, ExactPoints };

// Options under which Qt PDF draws rows [first_row, first_row + rows) of the
// page raster `width` x `height` into an image `width` x `rows`, with the
// very scale the whole-page render uses (width / page width across, height /
// page height down), or nothing where the numbers do not fit Qt's.
//
// Qt builds the matrix from the clip rectangle C and the scaled size S as
//   a = (C.right - C.left) / image width * S.width / page width
//   d = (C.bottom - C.top) / image height * S.height / page height
//   e = -C.left, f = -C.top
// so a clip rectangle from (0, first_row) of k + 1 by m + 1 pixels and a
// scaled size chosen for the wanted a and d give exactly the band.
std::optional<QPdfDocumentRenderOptions> band_render_options(BandMatrix mapping, QSizeF size_pt, int width,
                                                             int height, int first_row, int rows) {
  const double page_w = size_pt.width();
  const double page_h = size_pt.height();
  const double base_w = mapping == BandMatrix::WholePoints ? std::floor(page_w) : page_w;
  const double base_h = mapping == BandMatrix::WholePoints ? std::floor(page_h) : page_h;
  if (!(base_w >= 1.0) || !(base_h >= 1.0)) return std::nullopt;
  const double wanted_a = width / base_w;
  const double wanted_d = height / base_h;
  // S.width = wanted_a * width * page_w / k; k grows until S fits an int with room.
  constexpr double LARGEST = 1e9;
  long long k = 1;
  while (wanted_a * width * page_w / static_cast<double>(k) > LARGEST) k *= 2;
  long long m = 1;
  while (wanted_d * rows * page_h / static_cast<double>(m) > LARGEST) m *= 2;
  const double scaled_w = std::round(wanted_a * width * page_w / static_cast<double>(k));
  const double scaled_h = std::round(wanted_d * rows * page_h / static_cast<double>(m));
  if (!(scaled_w >= 1.0) || !(scaled_h >= 1.0) || first_row + m >= std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  QPdfDocumentRenderOptions options = whole_page_options();
  options.setScaledSize(QSize(static_cast<int>(scaled_w), static_cast<int>(scaled_h)));
  options.setScaledClipRect(QRect(0, first_row, static_cast<int>(k + 1), static_cast<int>(m + 1)));
  return options;
}

// A one-page PDF of fractional size (10.9 x 7.7 pt) with two filled
// rectangles: drawn in bands under the wrong mapping, its edges land more
// than a dozen pixels away from where the whole page puts them.
QByteArray band_test_page() {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle media_box = QPDFObjectHandle::parse("[0 0 10.9 7.7]");
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", media_box);
  page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  page.replaceKey("/Contents",
                  QPDFObjectHandle::newStream(&pdf, "0 0 0 rg 1 1 8.6 5.4 re f 0.5 0.2 0.9 rg 3 2 4.5 1.5 re f\n"));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  return written_in_memory(pdf, true);
}

// Whether the bands of the test page drawn under `mapping` are the whole
// page's rows. Call under the lock.
bool bands_match_whole_page(QPdfDocument& document, QSizeF size_pt, BandMatrix mapping) {
  constexpr double SCALE = 20.0;
  const int width = pixels_for(size_pt.width(), SCALE);
  const int height = pixels_for(size_pt.height(), SCALE);
  QImage whole = document.render(0, QSize(width, height), whole_page_options());
  if (whole.isNull()) return false;
  whole.convertTo(QImage::Format_ARGB32);
  constexpr int BAND_ROWS = 50;
  for (int first = 0; first < height; first += BAND_ROWS) {
    const int rows = std::min(BAND_ROWS, height - first);
    const std::optional<QPdfDocumentRenderOptions> options =
        band_render_options(mapping, size_pt, width, height, first, rows);
    if (!options) return false;
    QImage band = document.render(0, QSize(width, rows), *options);
    if (band.isNull() || band.width() != width || band.height() != rows) return false;
    band.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* a = whole.constScanLine(first + y);
      const std::uint8_t* b = band.constScanLine(y);
      for (int x = 0; x < width * 4; ++x) {
        if (std::abs(int(a[x]) - int(b[x])) > 16) return false;
      }
    }
  }
  return true;
}

// The mapping under which this build draws bands right, found once per
// process; nothing when neither does (bands are then cut from whole pages).
// Call under the lock.
std::optional<BandMatrix> band_matrix_locked() {
  static bool tested = false;
  static std::optional<BandMatrix> found;
  if (tested) return found;
  tested = true;
  try {
    keep_pdfium_started();
    QByteArray bytes = band_test_page();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.error() == QPdfDocument::Error::None && document.pageCount() == 1) {
      const QSizeF size_pt = document.pagePointSize(0);
      for (BandMatrix mapping : {BandMatrix::WholePoints, BandMatrix::ExactPoints}) {
        if (bands_match_whole_page(document, size_pt, mapping)) {
          found = mapping;
          break;
        }
      }
    }
    document.close();
  } catch (const std::exception&) {
    found.reset();
  }
  return found;
}

}  // namespace

struct PageBand::Impl {
  QImage image;       // ARGB32, straight or premultiplied
  int image_row = 0;  // the band's first row within `image`
  int first_row = 0;  // within the page raster
  int rows = 0;
};

double PdfiumDocument::page_width_pt(int index) const {
  return checked_page_size(impl_->document, impl_->page_count, index).width();
}

double PdfiumDocument::page_height_pt(int index) const {
  return checked_page_size(impl_->document, impl_->page_count, index).height();
}

PdfiumDocument::RasterSize PdfiumDocument::raster_size(int index, double scale_px_per_pt) const {
  if (!(scale_px_per_pt > 0.0)) {
    throw std::invalid_argument("render scale must be positive");
  }
  const QSizeF size_pt = checked_page_size(impl_->document, impl_->page_count, index);
  return {pixels_for(size_pt.width(), scale_px_per_pt), pixels_for(size_pt.height(), scale_px_per_pt)};
}

PageBand PdfiumDocument::render_band(int index, double scale_px_per_pt, int first_row, int rows) const {
  if (!(scale_px_per_pt > 0.0)) {
    throw std::invalid_argument("render scale must be positive");
  }
  const QSizeF size_pt = checked_page_size(impl_->document, impl_->page_count, index);
  const int width = pixels_for(size_pt.width(), scale_px_per_pt);
  const int height = pixels_for(size_pt.height(), scale_px_per_pt);
  if (first_row < 0 || rows < 1 || first_row > height - rows) {
    throw std::out_of_range("渲染的行超出页面范围");
  }
  const bool whole_page = first_row == 0 && rows == height;

  QImage image;
  bool drawn_alone = false;
  {
    std::lock_guard lock(pdfium_mutex());
    const std::optional<BandMatrix> band_matrix = whole_page ? std::nullopt : band_matrix_locked();
    const std::optional<QPdfDocumentRenderOptions> band_options =
        band_matrix ? band_render_options(*band_matrix, size_pt, width, height, first_row, rows) : std::nullopt;
    if (band_options) {
      image = impl_->document.render(index, QSize(width, rows), *band_options);
      drawn_alone = true;
    } else {
      image = impl_->document.render(index, QSize(width, height), whole_page_options());
    }
  }
  const int image_rows = drawn_alone ? rows : height;
  if (image.isNull() || image.width() != width || image.height() != image_rows) {
    throw std::runtime_error("无法渲染第 " + std::to_string(index + 1) + " 页");
  }
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32) {
    image.convertTo(QImage::Format_ARGB32);
  }
  PageBand band;
  band.impl_->image = std::move(image);
  band.impl_->image_row = drawn_alone ? 0 : first_row;
  band.impl_->first_row = first_row;
  band.impl_->rows = rows;
  return band;
}

void PdfiumDocument::render(int index, double scale_px_per_pt, RgbRaster& out) const {
  const RasterSize size = raster_size(index, scale_px_per_pt);
  const PageBand page = render_band(index, scale_px_per_pt, 0, size.height);
  // Composing needs no PDFium, so it runs outside the lock.
  const std::size_t stride = static_cast<std::size_t>(size.width) * 3;
  const std::size_t needed = stride * static_cast<std::size_t>(size.height);
  if (out.pixels.size() < needed) {
    out.pixels.resize(needed);
  }
  out.width = size.width;
  out.height = size.height;
  out.stride = static_cast<int>(stride);
  page.compose_rows(0, size.height, out.pixels.data(), stride);
}

bool PdfiumDocument::renders_bands_alone() {
  std::lock_guard lock(pdfium_mutex());
  return band_matrix_locked().has_value();
}

PageBand::PageBand() : impl_(std::make_unique<Impl>()) {}
PageBand::~PageBand() = default;
PageBand::PageBand(PageBand&&) noexcept = default;
PageBand& PageBand::operator=(PageBand&&) noexcept = default;

int PageBand::width() const { return impl_ ? impl_->image.width() : 0; }
int PageBand::rows() const { return impl_ ? impl_->rows : 0; }
int PageBand::first_row() const { return impl_ ? impl_->first_row : 0; }
std::size_t PageBand::bytes() const { return impl_ ? static_cast<std::size_t>(impl_->image.sizeInBytes()) : 0; }

void PageBand::compose_rows(int row, int count, std::uint8_t* rgb, std::size_t stride) const {
  if (row < 0 || count < 0 || row > rows() - count) throw std::out_of_range("band rows out of range");
  const QImage& image = impl_->image;
  const int width = image.width();
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  for (int y = 0; y < count; ++y) {
    const std::uint8_t* src = image.constScanLine(impl_->image_row + row + y);
    std::uint8_t* dst = rgb + stride * static_cast<std::size_t>(y);
    if (premultiplied) {
      compose_row_premultiplied(src, dst, width);
    } else {
      compose_row_straight(src, dst, width);
    }
  }
}

std::u16string PdfiumDocument::page_text(int index) const {
  if (index < 0 || index >= impl_->page_count) throw std::out_of_range("页码超出范围");
  QString text;
  {
    std::lock_guard lock(pdfium_mutex());
    text = impl_->document.getAllText(index).text();
  }
  return text.toStdU16String();
}

std::optional<PdfiumDocument::TextBox> PdfiumDocument::text_box(int index, int first, int count) const {
  if (index < 0 || index >= impl_->page_count) throw std::out_of_range("页码超出范围");
  QRectF box;
  {
    std::lock_guard lock(pdfium_mutex());
    box = impl_->document.getSelectionAtIndex(index, first, count).boundingRectangle();
  }
  if (!box.isValid()) return std::nullopt;
  return TextBox{box.x(), box.y(), box.width(), box.height()};
}

}  // namespace pdf_stamp
