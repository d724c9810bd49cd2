#pragma once
// PDFium (through Qt PDF) behind one small wrapper. Every PDFium operation,
// opening, page sizes, rendering, text and closing, takes one process-wide
// lock, and so does every read of the file PDFium makes (it reads only from
// inside those operations). After construction nothing else in an object
// changes, so its const functions may be called from several threads at
// once: the window renders the page shown while a worker finds the trailing
// blank pages of the same open document, and each waits at most for one
// page of the other. Construction and destruction belong to one thread.
// Works without any QCoreApplication, QGuiApplication or display.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdf_stamp {

// An 8-bit RGB raster, rows top to bottom, `stride` bytes per row.
struct RgbRaster {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> pixels;  // reused between renders where possible
};

// Rows of one page raster as PDFium drew them, before they are composed on
// white: 4 bytes a pixel, held until the band is destroyed. Plain data once
// made: it may be moved to another thread and read there without the lock.
class PageBand {
 public:
  PageBand();
  ~PageBand();
  PageBand(PageBand&&) noexcept;
  PageBand& operator=(PageBand&&) noexcept;

  int width() const;
  int rows() const;
  int first_row() const;  // of the page raster
  std::size_t bytes() const;

  // Composes rows [row, row + count) of the band (0 = its first row) on
  // white into `rgb`: `count` rows of width() * 3 bytes, `stride` bytes
  // apart. Throws std::out_of_range for rows outside the band.
  void compose_rows(int row, int count, std::uint8_t* rgb, std::size_t stride) const;

 private:
  friend class PdfiumDocument;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PdfiumDocument {
 public:
  // Opens `path` with `password` (user or owner password; empty for none).
  // qpdf reads the file first: a file it cannot read, or whose page tree
  // loops, is deeper than MAX_PAGE_TREE_DEPTH or has a wrong /Count, never
  // reaches PDFium, and PDFium must then find the same number of pages. Only
  // a document whose /AcroForm lists fields is looked at page by page.
  // Throws std::runtime_error with the reason in Chinese (wrong password,
  // unreadable, damaged page tree).
  PdfiumDocument(const std::filesystem::path& path, const std::string& password);
  ~PdfiumDocument();
  PdfiumDocument(const PdfiumDocument&) = delete;
  PdfiumDocument& operator=(const PdfiumDocument&) = delete;

  int page_count() const;

  // The size in pixels of page `index` rendered at `scale_px_per_pt`:
  // round(width_pt * scale) x round(height_pt * scale), at least 1 x 1,
  // halves rounded to even. Throws as page_width_pt, and std::runtime_error
  // for a size no raster can have.
  struct RasterSize {
    int width = 0;
    int height = 0;
  };
  RasterSize raster_size(int index, double scale_px_per_pt) const;

  // The page as displayed (crop box and rotation applied), in points.
  // Throws std::out_of_range for an index outside 0..page_count()-1.
  double page_width_pt(int index) const;
  double page_height_pt(int index) const;

  // Renders page `index` as displayed at `scale_px_per_pt`, annotations drawn,
  // composed on white, into `out` (its buffer is reused when large enough).
  // The raster is round(width_pt * scale) x round(height_pt * scale) pixels,
  // at least 1 x 1, halves rounded to even. Only PDFium's own drawing holds
  // the lock; composing onto white runs outside it.
  // Throws std::out_of_range for a bad index, std::runtime_error on failure.
  void render(int index, double scale_px_per_pt, RgbRaster& out) const;

  // Rows [first_row, first_row + rows) of the raster render() makes at this
  // scale, drawn alone where the renderer can draw part of a page (see
  // renders_bands_alone()), so that a tall page at a high resolution never
  // needs its whole raster in memory. Throws std::out_of_range for a bad
  // index or rows outside the raster, std::runtime_error on failure.
  PageBand render_band(int index, double scale_px_per_pt, int first_row, int rows) const;

  // Whether render_band() draws only the rows asked for. Qt PDF draws part
  // of a page through a clip rectangle whose arithmetic differs between its
  // versions; the first call checks it once for the process on a small page
  // of its own, and where the parts would not match the whole, render_band()
  // draws the whole page and keeps the rows asked for (same pixels, more
  // time and memory). Thread-safe.
  static bool renders_bands_alone();

  // The text of page `index` as PDFium extracts it, one UTF-16 code unit per
  // character index (line breaks and spaces PDFium infers included).
  // Throws std::out_of_range for a bad index.
  std::u16string page_text(int index) const;

  // The box around characters [first, first + count) of page `index` as Qt
  // PDF reports it: x in the page's user space, y = (displayed page height −
  // user-space y) so that it grows downward, in points. Nothing when the
  // characters have no box. Throws std::out_of_range for a bad page index.
  struct TextBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
  };
  std::optional<TextBox> text_box(int index, int first, int count) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pdf_stamp
