#include "pdf_stamp/core/finishing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <QtCore/QFile>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/core/bulk_release.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/jpeg_stream.h"
#include "pdf_stamp/core/native_file.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/stamp_options.h"

namespace pdf_stamp {

namespace {

// A page of up to this many pixels is drawn in one piece (an A4 page up to
// about 200 dpi): every band costs PDFium another read of the page.
constexpr double WHOLE_PAGE_MAX_PIXELS = 4.2e6;
// Larger pages are drawn in bands of about this many pixels (4 bytes each
// while they wait), so that an A4 page at 600 dpi is never held whole.
constexpr double BAND_PIXELS = 1.0e6;
// Two encoders, each with a page in progress, run while a page's JPEG
// coefficients (about 3 bytes a pixel, held until its last row) stay this
// small; above it one encoder overlaps with the renderer band by band.
constexpr double TWO_ENCODERS_MAX_PAGE_PIXELS = 4.2e6;
// Rendered bands waiting for the encoders hold at most this much (one band
// is always let through, however large): a page at 150 dpi for each of two
// encoders, or a few bands ahead of one.
constexpr std::size_t QUEUED_BAND_BYTES_TWO_ENCODERS = 18u * 1024 * 1024;
constexpr std::size_t QUEUED_BAND_BYTES_ONE_ENCODER = 8u * 1024 * 1024;
// Rows composed on white and handed to libjpeg at a time (two 4:2:0 MCU rows).
constexpr int COMPOSE_ROWS = 32;

// The largest page raster flattening renders: JPEG allows at most 65,500
// pixels a side, and the JPEG coefficients of one page of 200 million pixels
// alone take 600 MB until the page is written.
constexpr long long MAX_JPEG_SIDE_PX = 65500;
constexpr double MAX_RASTER_PIXELS = 200e6;

// A byte range of the spool file holding one page's JPEG.
struct SpooledPage {
  qint64 offset = 0;
  qint64 length = 0;
  int width_px = 0;
  int height_px = 0;
  double width_pt = 0.0;
  double height_pt = 0.0;
};

// Encoded pages wait on disk until the PDF is written; qpdf reads each one
// back from here when it writes that image's stream.
class SpoolProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit SpoolProvider(QFile& spool) : spool_(spool) {}

  void add(QPDFObjGen og, const SpooledPage& page) { ranges_[og] = page; }

  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    const auto found = ranges_.find(og);
    if (found == ranges_.end()) {
      throw std::logic_error("no spooled data for this image");
    }
    if (!spool_.seek(found->second.offset)) {
      throw std::runtime_error("无法读取临时图像文件");
    }
    std::vector<unsigned char> chunk(256 * 1024);
    qint64 left = found->second.length;
    while (left > 0) {
      const qint64 want = std::min<qint64>(left, static_cast<qint64>(chunk.size()));
      const qint64 got = spool_.read(reinterpret_cast<char*>(chunk.data()), want);
      if (got <= 0) {
        throw std::runtime_error("无法读取临时图像文件");
      }
      pipeline->write(chunk.data(), static_cast<size_t>(got));
      left -= got;
    }
    pipeline->finish();
  }

 private:
  QFile& spool_;
  std::map<QPDFObjGen, SpooledPage> ranges_;
};

// The spool file of encoded pages. Encoders append from their own threads.
// It lives beside the output and is removed on every path by its owner.
struct Spool {
  explicit Spool(const std::filesystem::path& folder) : owner(folder, ".tmp") {
    if (!_open_native_file(file, owner.path(), QIODevice::ReadWrite | QIODevice::Unbuffered)) {
      throw std::filesystem::filesystem_error("cannot open file", owner.path(),
                                              std::error_code(errno, std::generic_category()));
    }
  }
  TempFile owner;
  QFile file;
  std::mutex mutex;
  qint64 end = 0;
};

// Rows of one page on their way from the renderer to the page's encoder.
struct Band {
  int page = 0;
  PageBand pixels;
  bool last = false;  // the page's last band
};

// The bounded hand-over between the renderer (one thread) and the encoders:
// one first-in first-out queue that any idle encoder takes the next band
// from, and a budget of bytes, so that memory stays flat however fast the
// renderer runs ahead. Bands of one page must reach one encoder in order, so
// a page is cut into bands only where a single encoder runs. The first
// failure of any side stops both.
class BandQueue {
 public:
  explicit BandQueue(std::size_t budget_bytes) : budget_(budget_bytes) {}

  // Waits until the band fits in the budget, then queues it. Throws the
  // failure of an encoder, if one failed.
  void push(Band band) {
    const std::size_t bytes = band.pixels.bytes();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || held_ == 0 || held_ + bytes <= budget_; });
    if (failure_) std::rethrow_exception(failure_);
    held_ += bytes;
    queue_.push_back(std::move(band));
    changed_.notify_all();
  }

  // The next band; nothing once the queue is closed and empty, or after a
  // failure.
  std::optional<Band> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || closed_ || !queue_.empty(); });
    if (failure_ || queue_.empty()) return std::nullopt;
    Band band = std::move(queue_.front());
    queue_.pop_front();
    return band;
  }

  // An encoder is done with `bytes` of band pixels.
  void release(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
    changed_.notify_all();
  }

  // No more bands come.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Stops every side; the first failure is the one kept.
  void fail(std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = failure;
    queue_.clear();
    changed_.notify_all();
  }

  void rethrow_failure() {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Band> queue_;
  std::size_t budget_;
  std::size_t held_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
};

// Appends one page's JPEG to the spool and notes where it lies.
void spool_page(const std::vector<std::uint8_t>& jpeg, Spool& spool, SpooledPage& page) {
  const std::lock_guard lock(spool.mutex);
  page.offset = spool.end;
  page.length = static_cast<qint64>(jpeg.size());
  errno = 0;
  if (!spool.file.seek(page.offset) ||
      spool.file.write(reinterpret_cast<const char*>(jpeg.data()), page.length) != page.length) {
    // A full disk here is a failed write of the job like any other.
    throw std::filesystem::filesystem_error("cannot write file", spool.owner.path(),
                                            std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  spool.end += page.length;
}

// One encoder: takes bands as they come (a page's bands in order, one page
// at a time), composes them on white a few rows at a time and streams them
// into the page's JPEG; a page's last band sends the finished JPEG to the
// spool. `pages` gives each page's pixel
// size (set before its first band was queued) and receives where it lies in
// the spool. A failure stops the queue and ends the encoder.
void run_encoder(BandQueue& queue, int dpi, Spool& spool, std::vector<SpooledPage>& pages) {
  try {
    std::optional<JpegStream> jpeg;
    std::vector<std::uint8_t> rows;
    while (std::optional<Band> band = queue.pop()) {
      SpooledPage& page = pages[static_cast<std::size_t>(band->page)];
      if (!jpeg) jpeg.emplace(page.width_px, page.height_px, dpi);
      const std::size_t stride = static_cast<std::size_t>(page.width_px) * 3;
      rows.resize(stride * COMPOSE_ROWS);
      for (int row = 0; row < band->pixels.rows(); row += COMPOSE_ROWS) {
        const int count = std::min(COMPOSE_ROWS, band->pixels.rows() - row);
        band->pixels.compose_rows(row, count, rows.data(), stride);
        jpeg->write_rows(rows.data(), count, stride);
      }
      const std::size_t bytes = band->pixels.bytes();
      band->pixels = PageBand();  // the band's pixels go before the next band is asked for
      queue.release(bytes);
      if (band->last) {
        spool_page(jpeg->finish(), spool, page);
        jpeg.reset();
      }
    }
  } catch (...) {
    queue.fail(std::current_exception());
  }
}

// The encoders' threads, ended on every path: once the renderer is done the
// queue is closed and they finish their pages; on a failure of the renderer
// they stop at once.
class Encoders {
 public:
  Encoders(BandQueue& queue, int count, int dpi, Spool& spool, std::vector<SpooledPage>& pages)
      : queue_(queue) {
    try {
      for (int i = 0; i < count; ++i) {
        threads_.emplace_back([&queue, dpi, &spool, &pages] { run_encoder(queue, dpi, spool, pages); });
      }
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Encoders() { stop(); }
  Encoders(const Encoders&) = delete;
  Encoders& operator=(const Encoders&) = delete;

  // Waits for every queued page; throws an encoder's failure.
  void finish() {
    queue_.close();
    join();
    queue_.rethrow_failure();
  }

 private:
  void stop() {
    queue_.fail(std::make_exception_ptr(std::runtime_error("flattening stopped")));
    join();
  }
  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  BandQueue& queue_;
  std::vector<std::thread> threads_;
};

// Rows per band for a page `width` x `height` pixels: the whole page when it
// is small or the renderer cannot draw part of a page, else bands of about
// BAND_PIXELS in whole 4:2:0 MCU rows.
int band_rows(int width, int height) {
  const double pixels = static_cast<double>(width) * height;
  if (pixels <= WHOLE_PAGE_MAX_PIXELS || !PdfiumDocument::renders_bands_alone()) return height;
  const int rows = static_cast<int>(BAND_PIXELS / width) / 16 * 16;
  return std::clamp(rows, 16, height);
}

std::string number(double value) {
  return QPDFObjectHandle::newReal(value, 4, true).unparse();
}

void write_image_pdf(QFile& spool, const std::vector<SpooledPage>& pages,
                     const std::filesystem::path& output, const JobMonitor* monitor) {
  QPDF pdf;
  pdf.emptyPDF();
  auto provider = std::make_shared<SpoolProvider>(spool);
  for (const SpooledPage& page : pages) {
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle image_dict = image.getDict();
    image_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image_dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width_px));
    image_dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height_px));
    image_dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    image_dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // The JPEG goes in exactly as encoded.
    image.replaceStreamData(provider, QPDFObjectHandle::newName("/DCTDecode"),
                            QPDFObjectHandle::newNull());
    provider->add(image.getObjGen(), page);

    const std::string w = number(page.width_pt);
    const std::string h = number(page.height_pt);
    QPDFObjectHandle contents =
        QPDFObjectHandle::newStream(&pdf, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");

    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);

    QPDFObjectHandle media_box = QPDFObjectHandle::newArray();
    media_box.appendItem(QPDFObjectHandle::newInteger(0));
    media_box.appendItem(QPDFObjectHandle::newInteger(0));
    media_box.appendItem(QPDFObjectHandle::newReal(page.width_pt, 4, true));
    media_box.appendItem(QPDFObjectHandle::newReal(page.height_pt, 4, true));

    QPDFObjectHandle page_dict = QPDFObjectHandle::newDictionary();
    page_dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page_dict.replaceKey("/MediaBox", media_box);
    page_dict.replaceKey("/Resources", resources);
    page_dict.replaceKey("/Contents", contents);
    pdf.addPage(pdf.makeIndirectObject(page_dict), false);
  }
  // The pages were reported as they were rendered; the write only polls.
  _write_pdf_file(pdf, output, {}, WriteProgress{monitor, StampStage::Flattening, 0});
}

// A fresh owner password: 32 bytes from the operating system's secure random
// source in URL-safe Base64 without padding (43 characters), NUL-terminated.
// The caller wipes it after use.
void make_owner_password(std::array<char, 45>& password) {
  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    OPENSSL_cleanse(random.data(), random.size());
    throw std::runtime_error("无法获取安全随机数");
  }
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::size_t out = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (unsigned char byte : random) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      password[out++] = ALPHABET[(bits >> bit_count) & 0x3f];
    }
  }
  if (bit_count > 0) {
    password[out++] = ALPHABET[(bits << (6 - bit_count)) & 0x3f];
  }
  password[out] = '\0';
  bits = 0;
  OPENSSL_cleanse(random.data(), random.size());
}


// Permission flags: printing (bit 3) and printing at full quality (bit 12)
// granted; bits 4, 5, 6, 9, 10 and 11 denied; the reserved bits 7, 8 and
// 13-32 set as the format requires.
constexpr std::uint32_t PRINT_ONLY_PERMISSIONS = 0xFFFFF0C0u | (1u << 2) | (1u << 11);

std::string hex_string(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out = "<";
  for (unsigned char byte : bytes) {
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0xf];
  }
  return out + ">";
}

void wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

// The document's permanent identifier (first /ID entry), kept by the copy; a
// document without one gets a random one.
std::string first_file_identifier(QPDF& pdf) {
  QPDFObjectHandle id = pdf.getTrailer().getKey("/ID");
  if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString()) {
    return id.getArrayItem(0).getStringValue();
  }
  std::string random(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 16) != 1) {
    throw std::runtime_error("无法获取安全随机数");
  }
  return random;
}

// QPDFWriter's own R5 set-up always grants bit 10 (accessibility), which
// print-only output must deny. So the standard security handler's values are
// computed here and handed to the writer through a tiny encrypted document
// that carries them (QPDFWriter::copyEncryptionParameters).
void make_encryption_donor(QPDF& donor, const char* owner_password, const std::string& id1) {
  const int permissions = static_cast<int>(PRINT_ONLY_PERMISSIONS);
  std::string key, o, u, oe, ue, perms;
  QPDF::compute_encryption_parameters_V5("", owner_password, 5, 5, 32, permissions, true, id1,
                                         key, o, u, oe, ue, perms);
  wipe(key);
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [] /Count 0 >>",
      "<< /Filter /Standard /V 5 /R 5 /Length 256 /P " + std::to_string(permissions) +
          " /O " + hex_string(o) + " /U " + hex_string(u) + " /OE " + hex_string(oe) +
          " /UE " + hex_string(ue) + " /Perms " + hex_string(perms) +
          " /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >>"
          " /StmF /StdCF /StrF /StdCF >>"};
  std::string text = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = text.size();
  text += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    text += line;
  }
  text += "trailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R /ID [" + hex_string(id1) + " " +
          hex_string(id1) + "] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  donor.setSuppressWarnings(true);
  donor.processMemoryFile("encryption", text.data(), text.size(), "");
}

// Refuses, before anything is rendered, a page whose raster at `dpi` would
// exceed what a JPEG can hold or what one page may take in memory.
void check_raster_size(int index, double width_px, double height_px, int dpi) {
  const double width = static_cast<double>(round_half_even(width_px));
  const double height = static_cast<double>(round_half_even(height_px));
  if (width > MAX_JPEG_SIDE_PX || height > MAX_JPEG_SIDE_PX || width * height > MAX_RASTER_PIXELS) {
    char size[64];
    std::snprintf(size, sizeof size, "%.0f × %.0f", width, height);
    throw std::runtime_error("第 " + std::to_string(index + 1) + " 页在 " + std::to_string(dpi) +
                             " dpi 下的图像为 " + size +
                             " 像素，超出了上限（每边 65500 像素，每页 2 亿像素），请降低分辨率");
  }
}

}  // namespace

void _rasterize_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                    int dpi, const JobMonitor* monitor) {
  try {
    if (dpi <= 0) {
      throw std::invalid_argument("分辨率无效");
    }
    if (monitor) monitor->check();
    PdfiumDocument document(source, "");
    const int page_count = document.page_count();
    if (monitor) monitor->report(StampStage::Flattening, 0, page_count);

    const double scale = dpi / 72.0;
    std::vector<SpooledPage> pages(static_cast<std::size_t>(page_count));
    double largest_pixels = 0;
    for (int index = 0; index < page_count; ++index) {
      SpooledPage& page = pages[static_cast<std::size_t>(index)];
      page.width_pt = document.page_width_pt(index);
      page.height_pt = document.page_height_pt(index);
      check_raster_size(index, page.width_pt * scale, page.height_pt * scale, dpi);
      const PdfiumDocument::RasterSize size = document.raster_size(index, scale);
      page.width_px = size.width;
      page.height_px = size.height;
      largest_pixels = std::max(largest_pixels, static_cast<double>(size.width) * size.height);
    }

    // Encoded pages are spooled beside the output, never held in memory.
    const std::filesystem::path absolute_output = std::filesystem::absolute(output);
    Spool spool(absolute_output.parent_path());

    // This thread renders (PDFium draws one thing at a time anyway) while
    // the encoders compose and compress on the other cores; rendered bands
    // wait in a bounded queue. Two encoders take whole pages; one encoder
    // takes large pages band by band.
    const int encoders =
        std::thread::hardware_concurrency() > 1 && largest_pixels <= TWO_ENCODERS_MAX_PAGE_PIXELS ? 2 : 1;
    BandQueue queue(encoders == 2 ? QUEUED_BAND_BYTES_TWO_ENCODERS : QUEUED_BAND_BYTES_ONE_ENCODER);
    {
      Encoders running(queue, encoders, dpi, spool, pages);
      for (int index = 0; index < page_count; ++index) {
        const SpooledPage& page = pages[static_cast<std::size_t>(index)];
        const int rows = encoders == 1 ? band_rows(page.width_px, page.height_px) : page.height_px;
        for (int first = 0; first < page.height_px; first += rows) {
          if (monitor) monitor->check();
          const int count = std::min(rows, page.height_px - first);
          queue.push(Band{index, document.render_band(index, scale, first, count), first + count == page.height_px});
        }
        if (monitor) monitor->report(StampStage::Flattening, index + 1, page_count);
      }
      running.finish();
    }
    write_image_pdf(spool.file, pages, output, monitor);
  } catch (const StampCancelledError&) {
    throw;
  } catch (const std::exception& exc) {
    if (_is_file_system_error(exc)) throw StampError(_write_failure_message(exc));
    throw StampError(std::string("无法生成防复制 PDF：") + exc.what());
  }
}

void _protect_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                  const JobMonitor* monitor) {
  std::array<char, 45> owner_password{};
  bool writing = false;  // a file-system failure from here on is a failed write
  try {
    if (monitor) monitor->check();
    std::unique_ptr<QPDF> opened = _open_pdf_file(source, "");
    QPDF& pdf = *opened;
    const int page_count = monitor ? static_cast<int>(pdf.getAllPages().size()) : 0;
    if (monitor) monitor->report(StampStage::Protecting, 0, page_count);
    make_owner_password(owner_password);
    QPDF donor;
    make_encryption_donor(donor, owner_password.data(), first_file_identifier(pdf));
    OPENSSL_cleanse(owner_password.data(), owner_password.size());
    writing = true;
    _write_pdf_file(
        pdf, output, [&donor](QPDFWriter& writer) { writer.copyEncryptionParameters(donor); },
        WriteProgress{monitor, StampStage::Protecting, page_count});
    release_in_bulk(opened);
  } catch (const StampCancelledError&) {
    OPENSSL_cleanse(owner_password.data(), owner_password.size());
    throw;
  } catch (const std::exception& exc) {
    OPENSSL_cleanse(owner_password.data(), owner_password.size());
    if (writing && _is_file_system_error(exc)) throw StampError(_write_failure_message(exc));
    throw StampError(std::string("无法设置 PDF 防复制权限：") + exc.what());
  }
}

}  // namespace pdf_stamp
