#include "pdf_stamp/input_conversion/input_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "pdf_stamp/common/damaged_file_text.h"
#include "pdf_stamp/common/c_path.h"
#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/input_conversion/image_decoding.h"
#include "pdf_stamp/input_conversion/image_frames.h"
#include "pdf_stamp/input_conversion/word_converter.h"

namespace pdf_stamp {
namespace {

constexpr double MM_PER_INCH = 25.4;
constexpr double DEFAULT_DPI = 96.0;
constexpr double MIN_DPI = 36.0;
constexpr double MAX_DPI = 600.0;
constexpr double MAX_PAGE_SIDE_PT = 14400.0;
// Rows compressed at a time, so a large frame is never held whole as RGB.
constexpr std::size_t STRIP_BYTES = 8u << 20;

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// libvips keeps its messages in one process-wide buffer; take the text and
// clear it so that a later failure does not repeat this one.
std::string vips_message(const vips::VError& error) {
  std::string message = error.what();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  return message;
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), path.string());
  return bytes;
}

// An absent or broken record counts as "none"; libvips reports no PNG pHYs
// as 1 px/mm and a BMP without one as 0, both far outside the accepted range.
bool plausible_dpi(double dpi) { return std::isfinite(dpi) && dpi >= MIN_DPI && dpi <= MAX_DPI; }

// libvips keeps resolution in pixels per millimetre, and passes some formats'
// records (TIFF's) through single precision: 72 dpi comes back as 72.0000024.
// Four decimals hold every record a real file carries (PNG's pixels per metre
// give 0.0001 dpi steps) and drop that noise.
double dpi_from_vips(double pixels_per_mm) {
  return std::round(pixels_per_mm * MM_PER_INCH * 1e4) / 1e4;
}

// PDF numbers: whole values as integers, others with six decimals.
std::string pdf_number_text(double value) {
  const double rounded = std::round(value);
  if (std::fabs(value - rounded) < 1e-9) return QUtil::int_to_string(static_cast<long long>(rounded));
  return QUtil::double_to_string(value, 6, true);
}

QPDFObjectHandle pdf_number(double value) {
  const double rounded = std::round(value);
  if (std::fabs(value - rounded) < 1e-9) return QPDFObjectHandle::newInteger(static_cast<long long>(rounded));
  return QPDFObjectHandle::newReal(value, 6, true);
}

// The frame's samples, 8-bit RGB rows top to bottom, Flate-compressed.
std::shared_ptr<Buffer> compress_samples(const vips::VImage& rgb) {
  Pl_Buffer sink("image samples");
  Pl_Flate flate("image flate", &sink, Pl_Flate::a_deflate);
  const int width = rgb.width();
  const int height = rgb.height();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  const int strip_rows = static_cast<int>(std::max<std::size_t>(1, STRIP_BYTES / row_bytes));
  for (int top = 0; top < height; top += strip_rows) {
    const int rows = std::min(strip_rows, height - top);
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> strip(
        rgb.crop(0, top, width, rows).write_to_memory(&size), &g_free);
    flate.write(static_cast<unsigned char const*>(strip.get()), size);
  }
  flate.finish();
  return sink.getBufferSharedPointer();
}

void add_image_page(QPDF& pdf, const vips::VImage& rgb, double width_pt, double height_pt) {
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
  image.replaceStreamData(compress_samples(rgb), QPDFObjectHandle::newName("/FlateDecode"),
                          QPDFObjectHandle::newNull());
  QPDFObjectHandle image_dict = image.getDict();
  image_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image_dict.replaceKey("/Width", QPDFObjectHandle::newInteger(rgb.width()));
  image_dict.replaceKey("/Height", QPDFObjectHandle::newInteger(rgb.height()));
  image_dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image_dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

  const std::string content = "q " + pdf_number_text(width_pt) + " 0 0 " + pdf_number_text(height_pt) +
                              " 0 0 cm /Im0 Do Q\n";
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);

  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);

  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                   pdf_number(0), pdf_number(0), pdf_number(width_pt), pdf_number(height_pt)}));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", contents);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

vips::VImage load_frame(const std::string& bytes, int page) {
  vips::VOption* options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
  // Single-image loaders have no "page" property; only ask multi-page files.
  if (page > 0) options->set("page", page);
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", options);
}

// The frame with the resolution its file records; 0 (none) where the file
// records none, in place of the loader's own default (libvips takes 72 dpi
// for a PNG or JPEG without one).
vips::VImage with_recorded_dpi(const vips::VImage& frame, const std::optional<std::pair<double, double>>& dpi) {
  return frame.copy(vips::VImage::option()
                        ->set("xres", dpi ? std::max(0.0, dpi->first / MM_PER_INCH) : 0.0)
                        ->set("yres", dpi ? std::max(0.0, dpi->second / MM_PER_INCH) : 0.0));
}

// Why a decode failed: libvips' error text, else what it logged meanwhile
// (some loaders only log their reason), never an empty text.
std::string failure_reason(std::string error_text, const VipsLogWatch& log) {
  while (!error_text.empty() && (error_text.back() == '\n' || error_text.back() == ' ')) error_text.pop_back();
  if (!error_text.empty()) return damaged_file_reason(error_text);
  std::string logged;
  for (const std::string& message : log.messages()) {
    if (message.empty() || logged.find(message) != std::string::npos) continue;
    if (!logged.empty()) logged += "; ";
    logged += message;
  }
  return damaged_file_reason(logged);
}

// The frames of one image file. Every frame's header is checked against the
// size limit before its pixels are decoded; libvips decodes lazily, so a
// frame's pixels are read only when the page is written.
class ImageFrames {
 public:
  explicit ImageFrames(const std::string& bytes) : bytes_(bytes), format_(image_decoding::format_of(bytes)) {
    if (format_ == image_decoding::ImageFormat::bmp) {
      decoded_.push_back(image_decoding::decode_bmp(bytes_));
      dpi_ = image_decoding::recorded_dpi(format_, bytes_, decoded_.front());
    } else if (format_ == image_decoding::ImageFormat::png && image_decoding::is_animated_png(bytes_)) {
      animation_ = std::make_unique<image_decoding::AnimatedPng>(bytes_);
      dpi_ = image_decoding::recorded_dpi(format_, bytes_, load_frame(bytes_, 0));
      count_ = animation_->frame_count();
      return;
    } else {
      first_ = checked(load_frame(bytes_, 0));
      count_ = first_.get_typeof("n-pages") != 0 ? first_.get_int("n-pages") : 1;
      return;
    }
    count_ = static_cast<int>(decoded_.size());
  }

  int count() const { return count_; }

  // Frames are asked for in order, each once.
  vips::VImage frame(int index) {
    if (animation_) return with_recorded_dpi(animation_->next_frame(), dpi_);
    if (!decoded_.empty()) return with_recorded_dpi(decoded_[index], dpi_);
    return index == 0 ? first_ : checked(load_frame(bytes_, index));
  }

 private:
  vips::VImage checked(const vips::VImage& frame) const {
    image_decoding::check_frame_size(frame.width(), frame.height());
    return with_recorded_dpi(frame, image_decoding::recorded_dpi(format_, bytes_, frame));
  }

  const std::string& bytes_;
  image_decoding::ImageFormat format_;
  std::vector<vips::VImage> decoded_;  // BMP, decoded whole
  std::unique_ptr<image_decoding::AnimatedPng> animation_;
  std::optional<std::pair<double, double>> dpi_;
  vips::VImage first_;
  int count_ = 0;
};

void write_image_pdf(const std::filesystem::path& source, const std::filesystem::path& output) {
  try {
    ensure_vips_started();
  } catch (const std::runtime_error& e) {
    throw InputConversionError(std::string("无法读取图片：") + e.what());
  }
  // Decoding from memory lets the content pick the decoder and keeps libvips
  // from reading "[...]" in a file name as load options; the file is closed
  // as soon as it has been read. The bytes outlive every frame below.
  const std::string bytes = read_whole_file(source);
  // Earlier failures elsewhere must not reappear in this one's message.
  vips_error_clear();
  const VipsLogWatch log;
  try {
    ImageFrames frames(bytes);
    if (frames.count() < 1) throw InputConversionError("图片没有可处理的画面。");

    QPDF pdf;
    pdf.emptyPDF();
    for (int index = 0; index < frames.count(); ++index) {
      const vips::VImage frame = frames.frame(index);
      const auto [x_dpi, y_dpi] = _image_dpi(frame);
      const vips::VImage rgb = _frame_to_rgb(frame);
      double width_pt = rgb.width() * 72.0 / x_dpi;
      double height_pt = rgb.height() * 72.0 / y_dpi;
      const double longer = std::max(width_pt, height_pt);
      if (longer > MAX_PAGE_SIDE_PT) {
        const double scale = MAX_PAGE_SIDE_PT / longer;
        width_pt = width_pt == longer ? MAX_PAGE_SIDE_PT : width_pt * scale;
        height_pt = height_pt == longer ? MAX_PAGE_SIDE_PT : height_pt * scale;
      }
      add_image_page(pdf, rgb, width_pt, height_pt);
      // libvips blacks out a tile it could not decode and carries on.
      if (log.tile_failed()) throw InputConversionError("无法读取图片：" + failure_reason({}, log));
    }

    TempFile temp(output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path(),
                  ".pdf.tmp");
    {
      // QPDFWriter keeps the name's pointer until it has written.
      const std::string temp_name = c_library_path(temp.path());
      QPDFWriter writer(pdf, temp_name.c_str());
      writer.write();
    }
    temp.move_to(output);
  } catch (const vips::VError& error) {
    const std::string text = error.what();
    vips_error_clear();
    throw InputConversionError("无法读取图片：" + failure_reason(text, log));
  }
}

}  // namespace


std::pair<double, double> _image_dpi(const vips::VImage& frame) {
  const double x_dpi = dpi_from_vips(frame.xres());
  const double y_dpi = dpi_from_vips(frame.yres());
  if (!plausible_dpi(x_dpi) || !plausible_dpi(y_dpi)) return {DEFAULT_DPI, DEFAULT_DPI};
  return {x_dpi, y_dpi};
}

vips::VImage _frame_to_rgb(const vips::VImage& frame) {
  // autorot turns and mirrors by the "orientation" field and drops it.
  vips::VImage image = frame.autorot();
  // 16-bit samples, alpha included, become 8-bit first, so that colour and
  // alpha stay on one scale through the conversions below.
  if (image.format() == VIPS_FORMAT_USHORT) {
    VipsInterpretation interpretation = image.interpretation();
    if (interpretation == VIPS_INTERPRETATION_GREY16) interpretation = VIPS_INTERPRETATION_B_W;
    if (interpretation == VIPS_INTERPRETATION_RGB16) interpretation = VIPS_INTERPRETATION_sRGB;
    image = (image / 257).cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", interpretation));
  }
  // Colour first, then transparency: laid over white in CMYK, where 255 is
  // full ink, a transparent area would come out nearly black.
  if (vips_colourspace_issupported(image.get_image())) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  // Loaders turn palette and colour-key transparency into an alpha band.
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()
                              ->set("background", std::vector<double>{255.0})
                              ->set("max_alpha", 255.0));
  }
  if (image.bands() == 1) image = image.bandjoin(std::vector<vips::VImage>{image, image});
  if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

void _image_to_pdf(const std::filesystem::path& source, const std::filesystem::path& output) {
  try {
    write_image_pdf(source, output);
  } catch (const InputConversionError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const vips::VError& error) {
    // Raised outside the decoding (libvips could not start a frame's work).
    throw InputConversionError("无法读取图片：" + vips_message(error));
  } catch (const std::exception& error) {
    throw InputConversionError(std::string("无法读取图片：") + error.what());
  }
}

void check_artwork_image(const std::filesystem::path& source) {
  static const std::string NOT_ARTWORK = "无法读取图片：文件内容不是 PNG、JPEG 或 WebP 图片。";
  try {
    ensure_vips_started();
  } catch (const std::runtime_error& e) {
    throw InputConversionError(std::string("无法读取图片：") + e.what());
  }
  std::string bytes;
  try {
    bytes = read_whole_file(source);
  } catch (const std::system_error& error) {
    throw InputConversionError("无法读取图片：" + describe_system_error(error));
  }
  // The content decides, as in the conversion; BMP and TIFF are pictures but
  // no seal the engine draws.
  image_decoding::ImageFormat format{};
  try {
    format = image_decoding::format_of(bytes);
  } catch (const InputConversionError&) {
    throw InputConversionError(NOT_ARTWORK);
  }
  if (format != image_decoding::ImageFormat::png && format != image_decoding::ImageFormat::jpeg &&
      format != image_decoding::ImageFormat::webp)
    throw InputConversionError(NOT_ARTWORK);

  vips_error_clear();
  const VipsLogWatch log;
  try {
    ImageFrames frames(bytes);
    if (frames.count() < 1) throw InputConversionError("图片没有可处理的画面。");
    // Every pixel of the first frame is decoded: a truncated or damaged file
    // fails here rather than in the preview or the job.
    (void)frames.frame(0).avg();
    if (log.tile_failed()) throw InputConversionError("无法读取图片：" + failure_reason({}, log));
  } catch (const vips::VError& error) {
    const std::string text = error.what();
    vips_error_clear();
    throw InputConversionError("无法读取图片：" + failure_reason(text, log));
  }
}

void _word_to_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                  const std::atomic<bool>* cancel) {
  const std::filesystem::path absolute_source = std::filesystem::absolute(source);
  const std::filesystem::path absolute_output = std::filesystem::absolute(output);
#ifdef _WIN32
  TempFile temp(absolute_output.parent_path(), ".pdf");
  word::convert_with_word(absolute_source, temp.path());
#else
  const std::optional<std::filesystem::path> soffice = word::find_libreoffice();
  if (!soffice)
    throw InputConversionError("未找到 Word 转换程序：请在 Windows 上安装 Microsoft Word，或安装 LibreOffice。");
  TempFile temp(absolute_output.parent_path(), ".pdf");
  word::convert_with_libreoffice(*soffice, absolute_source, temp.path(), word::LIBREOFFICE_TIME_LIMIT,
                                 cancel);
#endif
  std::error_code error;
  const auto size = std::filesystem::file_size(temp.path(), error);
#ifdef _WIN32
  if (error || size == 0) throw InputConversionError("Microsoft Word 未生成可用的 PDF。");
#else
  if (error || size == 0) throw InputConversionError("LibreOffice 未生成可用的 PDF。");
#endif
  temp.move_to(absolute_output);
}

std::string input_suffix(const std::filesystem::path& file) {
#ifdef _WIN32
  const std::u8string text = file.extension().u8string();
  return lower_ascii(std::string(text.begin(), text.end()));
#else
  return lower_ascii(file.extension().native());
#endif
}

bool is_supported_input(const std::filesystem::path& file) {
  return contains(SUPPORTED_INPUT_EXTENSIONS, input_suffix(file));
}

bool is_pdf_input(const std::filesystem::path& file) { return contains(PDF_EXTENSIONS, input_suffix(file)); }

bool is_word_input(const std::filesystem::path& file) { return contains(WORD_EXTENSIONS, input_suffix(file)); }

std::filesystem::path convert_input_to_pdf(const std::filesystem::path& source,
                                           const std::filesystem::path& output,
                                           const std::atomic<bool>* cancel) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error))
    throw InputConversionError("请选择有效的输入文件。");
  const std::string suffix = input_suffix(source);
  if (!contains(SUPPORTED_INPUT_EXTENSIONS, suffix))
    throw InputConversionError("输入仅支持 PDF、Word、PNG、JPG、WebP、BMP 或 TIFF。");
  if (contains(PDF_EXTENSIONS, suffix)) return source;

  if (!output.parent_path().empty()) std::filesystem::create_directories(output.parent_path());
  if (!is_pdf_input(output))
    throw InputConversionError("转换输出必须使用 .pdf 扩展名。");

  if (cancel != nullptr && cancel->load()) throw ConversionCancelledError();
  if (contains(WORD_EXTENSIONS, suffix))
    _word_to_pdf(source, output, cancel);
  else
    _image_to_pdf(source, output);
  if (cancel != nullptr && cancel->load()) throw ConversionCancelledError();
  return output;
}

}  // namespace pdf_stamp
