#include "pdf_stamp/core/pdfium_document.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtPdf/QPdfDocument>
#include <QtPdf/QPdfDocumentRenderOptions>
#include <QtPdf/QPdfSelection>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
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
void compose_row_straight(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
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

}  // namespace

double PdfiumDocument::page_width_pt(int index) const {
  return checked_page_size(impl_->document, impl_->page_count, index).width();
}

double PdfiumDocument::page_height_pt(int index) const {
  return checked_page_size(impl_->document, impl_->page_count, index).height();
}

void PdfiumDocument::render(int index, double scale_px_per_pt, RgbRaster& out) const {
  if (!(scale_px_per_pt > 0.0)) {
    throw std::invalid_argument("render scale must be positive");
  }
  const QSizeF size_pt = checked_page_size(impl_->document, impl_->page_count, index);
  const int width = pixels_for(size_pt.width(), scale_px_per_pt);
  const int height = pixels_for(size_pt.height(), scale_px_per_pt);

  // Qt PDF draws annotations only when asked; the default options draw none.
  QPdfDocumentRenderOptions options;
  options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
  QImage image;
  {
    std::lock_guard lock(pdfium_mutex());
    image = impl_->document.render(index, QSize(width, height), options);
  }
  if (image.isNull() || image.width() != width || image.height() != height) {
    throw std::runtime_error("无法渲染第 " + std::to_string(index + 1) + " 页");
  }
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  if (!premultiplied && image.format() != QImage::Format_ARGB32) {
    image.convertTo(QImage::Format_ARGB32);
  }

  // Composing needs no PDFium, so it runs outside the lock.
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  const std::size_t needed = stride * static_cast<std::size_t>(height);
  if (out.pixels.size() < needed) {
    out.pixels.resize(needed);
  }
  out.width = width;
  out.height = height;
  out.stride = static_cast<int>(stride);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = image.constScanLine(y);
    std::uint8_t* dst = out.pixels.data() + stride * static_cast<std::size_t>(y);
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
