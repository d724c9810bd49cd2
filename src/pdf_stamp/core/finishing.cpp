#include "pdf_stamp/core/finishing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

// libvips first: Qt's "signals" keyword would break the GLib headers.
#include <vips/vips8>

#include <QtCore/QFile>

#include <algorithm>
#include <array>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/core/bulk_release.h"
#include "pdf_stamp/core/geometry.h"
#include "pdf_stamp/core/native_file.h"
#include "pdf_stamp/core/pdf_file.h"
#include "pdf_stamp/core/pdfium_document.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/common/vips_runtime.h"

namespace pdf_stamp {

namespace {

constexpr int JPEG_QUALITY = 92;
// Above this raster size (an A4 page at about 350 dpi) pages are rendered and
// encoded one after another, to bound memory.
constexpr double PARALLEL_ENCODE_MAX_RASTER_BYTES = 64.0 * 1024 * 1024;

// The largest page raster flattening renders: JPEG allows at most 65,500
// pixels a side, and one page of 200 million pixels already holds about
// 1.4 GB while it renders (4 bytes a pixel in the renderer's image, 3 in ours).
constexpr long long MAX_JPEG_SIDE_PX = 65500;
constexpr double MAX_RASTER_PIXELS = 200e6;

// Runs tasks one after another on one thread of its own. post() waits until
// the previous task has finished; a task's exception comes back from the next
// post() or wait(). The destructor waits for a running task.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { run(); }) {}
  ~SerialWorker() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return !task_; });
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !task_; });
    rethrow_locked();
    task_ = std::move(task);
    wake_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !task_; });
    rethrow_locked();
  }

 private:
  void rethrow_locked() {
    if (error_) {
      std::exception_ptr error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || task_; });
      if (!task_) {
        return;
      }
      std::function<void()> task = task_;
      lock.unlock();
      std::exception_ptr error;
      try {
        task();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error && !error_) {
        error_ = error;
      }
      task_ = nullptr;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::function<void()> task_;
  std::exception_ptr error_;
  bool stop_ = false;
  std::thread thread_;  // last: starts after the members it uses exist
};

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

// Encodes one composed raster as JPEG (quality 92, optimised Huffman tables,
// 4:2:0 chroma as libjpeg does by default, dpi recorded) and appends it to the
// spool, filling in where `page` lies there.
void encode_page(const RgbRaster& raster, int dpi, Spool& spool, SpooledPage& page) {
  vips::VImage image = vips::VImage::new_from_memory(
      const_cast<std::uint8_t*>(raster.pixels.data()),
      static_cast<size_t>(raster.stride) * static_cast<size_t>(raster.height), raster.width,
      raster.height, 3, VIPS_FORMAT_UCHAR);
  const double px_per_mm = dpi / 25.4;  // libvips keeps resolution in pixels per millimetre
  image = image.copy(vips::VImage::option()
                         ->set("xres", px_per_mm)
                         ->set("yres", px_per_mm)
                         ->set("interpretation", VIPS_INTERPRETATION_sRGB));
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()
                                             ->set("Q", JPEG_QUALITY)
                                             ->set("optimize_coding", true)
                                             ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                             ->set("strip", false));
  // libvips records the resolution in an Exif block.
  std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> owned(
      blob, [](VipsBlob* b) { vips_area_unref(reinterpret_cast<VipsArea*>(b)); });
  size_t size = 0;
  const void* data = vips_blob_get(blob, &size);

  std::lock_guard lock(spool.mutex);
  page.offset = spool.end;
  page.length = static_cast<qint64>(size);
  page.width_px = raster.width;
  page.height_px = raster.height;
  errno = 0;
  if (!spool.file.seek(page.offset) ||
      spool.file.write(static_cast<const char*>(data), page.length) != page.length) {
    // A full disk here is a failed write of the job like any other.
    throw std::filesystem::filesystem_error("cannot write file", spool.owner.path(),
                                            std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  spool.end += page.length;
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
    ensure_vips_started();
    if (monitor) monitor->check();
    PdfiumDocument document(source, "");
    const int page_count = document.page_count();
    if (monitor) monitor->report(StampStage::Flattening, 0, page_count);

    const double scale = dpi / 72.0;
    std::vector<SpooledPage> pages(static_cast<std::size_t>(page_count));
    double largest_raster_bytes = 0;
    for (int index = 0; index < page_count; ++index) {
      SpooledPage& page = pages[static_cast<std::size_t>(index)];
      page.width_pt = document.page_width_pt(index);
      page.height_pt = document.page_height_pt(index);
      check_raster_size(index, page.width_pt * scale, page.height_pt * scale, dpi);
      largest_raster_bytes = std::max(
          largest_raster_bytes, page.width_pt * scale * page.height_pt * scale * 3.0);
    }

    // Encoded pages are spooled beside the output, never held in memory.
    const std::filesystem::path absolute_output = std::filesystem::absolute(output);
    Spool spool(absolute_output.parent_path());

    // PDFium renders one page at a time; encoding takes longer than
    // rendering, so two encoders keep both cores busy. Page rasters rotate
    // through encoders + 1 buffers, each reused for every page it takes:
    // page i goes into buffer i % (encoders + 1) and to encoder i % encoders,
    // and posting page i - 1 waited for page i - 1 - encoders, the previous
    // user of that buffer. Very large pages are rendered and encoded one at a
    // time in one buffer, so that only one page raster is ever held.
    const int encoders = largest_raster_bytes <= PARALLEL_ENCODE_MAX_RASTER_BYTES ? 2 : 0;
    std::vector<RgbRaster> rasters(static_cast<std::size_t>(encoders + 1));
    {
      std::vector<std::unique_ptr<SerialWorker>> workers;
      for (int i = 0; i < encoders; ++i) {
        workers.push_back(std::make_unique<SerialWorker>());
      }
      for (int index = 0; index < page_count; ++index) {
        SpooledPage& page = pages[static_cast<std::size_t>(index)];
        RgbRaster& raster = rasters[static_cast<std::size_t>(index % (encoders + 1))];
        if (monitor) monitor->check();
        document.render(index, scale, raster);
        if (encoders == 0) {
          encode_page(raster, dpi, spool, page);
        } else {
          workers[static_cast<std::size_t>(index % encoders)]->post(
              [&raster, &page, &spool, dpi] { encode_page(raster, dpi, spool, page); });
        }
        if (monitor) monitor->report(StampStage::Flattening, index + 1, page_count);
      }
      for (auto& worker : workers) {
        worker->wait();
      }
    }
    rasters.clear();
    rasters.shrink_to_fit();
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
