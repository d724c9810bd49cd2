/*
 * Identifies image files by their leading bytes, reads the resolution each format records, and
 * decodes what goes past libvips: BMP through Qt's reader and animated PNG frame by frame. Byte
 * readers feed a PNG chunk walker that serves both the resolution lookup and the animation parser.
 * AnimatedPng parses every chunk once into a State holding the header, the chunks each frame
 * repeats and each frame's data pieces. next_frame then builds a one-frame PNG, decodes it with
 * libvips and composes it onto a canvas kept between calls, so frames come strictly in order.
 * Refusals throw InputConversionError.
 */
#include "pdf_stamp/input_conversion/image_decoding.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pdf_stamp/input_conversion/input_conversion.h"

namespace pdf_stamp::image_decoding {
namespace {

// pHYs and BMP store pixels per metre; e.g. 3780 px/m × 0.0254 = 96.012 dpi.
constexpr double INCHES_PER_METRE = 0.0254;
// Turns a per-centimetre density into per inch: 118 dots/cm × 2.54 = 299.72 dpi.
constexpr double CM_PER_INCH = 2.54;
// libvips keeps resolution in pixels per millimetre; recorded_dpi multiplies xres and yres by this
// to get per inch.
constexpr double MM_PER_INCH = 25.4;
constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// Every refusal goes through here, so all of them share one message prefix and one exception type.
[[noreturn]] void refuse(const std::string& reason) { throw InputConversionError("无法读取图片：" + reason); }

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// Casting each char to unsigned char first keeps bytes of 0x80 and above from sign-extending; four
// bytes must exist at `at`.
std::uint32_t big32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}
std::uint16_t big16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 1]));
}
// Builds from the highest byte down, so bytes 01 00 00 00 give 1; the signed result lets BMP's
// negative heights through.
std::int32_t little32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int32_t>(value);
}

// ---- PNG chunks ---------------------------------------------------------------

struct PngChunk {
  // Views into the caller's bytes, valid only while those bytes live.
  std::string_view type;
  std::string_view data;
  std::string_view whole;  // length, type, data and checksum as in the file
  // Set when the stored CRC matches one computed over type and data; png_chunks returns
  // mismatching chunks too and leaves the decision to callers.
  bool checksum_ok = false;
};

// The chunks up to and including IEND (or the end of the file). A chunk that
// runs past the end of the file ends the list.
std::vector<PngChunk> png_chunks(std::string_view bytes) {
  std::vector<PngChunk> chunks;
  // Skips the 8 signature bytes without looking at them.
  std::size_t at = PNG_SIGNATURE.size();
  // Each chunk takes at least 12 bytes: length, type and CRC.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = big32(bytes, at);
    // A subtraction rather than a sum, so a huge declared length cannot wrap; with 100 bytes left
    // after `at`, the length may be at most 88.
    if (length > bytes.size() - at - 12) break;
    PngChunk chunk;
    chunk.type = bytes.substr(at + 4, 4);
    chunk.data = bytes.substr(at + 8, length);
    chunk.whole = bytes.substr(at, length + 12);
    // The CRC covers type and data: length + 4 bytes starting 4 bytes into the chunk.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
    chunk.checksum_ok = crc == big32(bytes, at + 8 + length);
    chunks.push_back(chunk);
    at += length + 12;
    // Anything after IEND is ignored.
    if (chunk.type == "IEND") break;
  }
  return chunks;
}

void put_big32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  // typed_at marks where this chunk's type starts in `out`, so the CRC appended last covers only
  // its type and data.
  put_big32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typed_at = out.size();
  out += type;
  out += data;
  put_big32(out, static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                                  reinterpret_cast<const Bytef*>(out.data() + typed_at),
                                                  static_cast<uInt>(out.size() - typed_at))));
}

// ---- EXIF -----------------------------------------------------------------------

std::optional<double> exif_rational(ExifData* exif, ExifTag tag) {
  // Only IFD 0, the main image's directory, is searched; an entry with other than one component
  // counts as absent.
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
  if (entry == nullptr || entry->components != 1) return std::nullopt;
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  if (entry->format == EXIF_FORMAT_RATIONAL) {
    const ExifRational value = exif_get_rational(entry->data, order);
    // A zero denominator gives none rather than an infinite or NaN resolution.
    if (value.denominator == 0) return std::nullopt;
    return static_cast<double>(value.numerator) / value.denominator;
  }
  if (entry->format == EXIF_FORMAT_SRATIONAL) {
    const ExifSRational value = exif_get_srational(entry->data, order);
    if (value.denominator == 0) return std::nullopt;
    return static_cast<double>(value.numerator) / value.denominator;
  }
  return std::nullopt;
}

// The EXIF block libvips found in the file (JPEG APP1, PNG eXIf, WebP EXIF).
std::optional<std::pair<double, double>> exif_dpi(const vips::VImage& frame) {
  // Zero means the frame carries no EXIF blob.
  if (frame.get_typeof(VIPS_META_EXIF_NAME) == 0) return std::nullopt;
  std::size_t size = 0;
  const void* data = frame.get_blob(VIPS_META_EXIF_NAME, &size);
  // exif_data_unref releases the parsed block on every return path.
  std::unique_ptr<ExifData, void (*)(ExifData*)> exif(
      exif_data_new_from_data(static_cast<const unsigned char*>(data), static_cast<unsigned int>(size)),
      &exif_data_unref);
  if (!exif) return std::nullopt;
  const std::optional<double> x = exif_rational(exif.get(), EXIF_TAG_X_RESOLUTION);
  const std::optional<double> y = exif_rational(exif.get(), EXIF_TAG_Y_RESOLUTION);
  if (!x || !y) return std::nullopt;
  // In EXIF ResolutionUnit, 2 means inches and 3 centimetres; a missing or malformed unit entry
  // leaves 2.
  int unit = 2;  // inches unless the file says otherwise
  if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
      entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components == 1)
    unit = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  if (unit == 2) return std::pair{*x, *y};
  if (unit == 3) return std::pair{*x * CM_PER_INCH, *y * CM_PER_INCH};
  // Unit 1 (no absolute unit) or any other code records no resolution.
  return std::nullopt;
}

// ---- Per-format resolution fields -----------------------------------------------

std::optional<std::pair<double, double>> png_dpi(std::string_view bytes) {
  for (const PngChunk& chunk : png_chunks(bytes)) {
    // Only a pHYs ahead of the first IDAT is read.
    if (chunk.type == "IDAT") break;
    // Nine data bytes: x and y per unit, then a unit byte where 1 means metre; unit 0 gives only
    // an aspect ratio.
    if (chunk.type == "pHYs" && chunk.data.size() == 9 && chunk.data[8] == 1)
      return std::pair{big32(chunk.data, 0) * INCHES_PER_METRE, big32(chunk.data, 4) * INCHES_PER_METRE};
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> jfif_dpi(std::string_view bytes) {
  // Starts after the 2-byte SOI marker; each step expects 0xFF followed by a marker byte.
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data or end: no JFIF header
    // TEM and RST0–RST7 stand alone with no length field, so only the two marker bytes are
    // skipped.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::uint16_t length = big16(bytes, at + 2);
    // The length counts its own two bytes but not the marker; a segment running past the file ends
    // the search.
    if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
    const std::string_view segment = bytes.substr(at + 4, length - 2);
    // After the identifier come the version, the units byte at 7 and two 16-bit densities at 8 and
    // 10, hence at least 12 bytes.
    if (marker == 0xE0 && segment.size() >= 12 && starts_with(segment, std::string_view("JFIF\0", 5))) {
      const int units = static_cast<unsigned char>(segment[7]);
      const double x = big16(segment, 8);
      const double y = big16(segment, 10);
      if (units == 1) return std::pair{x, y};
      if (units == 2) return std::pair{x * CM_PER_INCH, y * CM_PER_INCH};
      return std::nullopt;
    }
    // Moves past the marker (2 bytes) and the segment, whose length already includes its length
    // field.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> bmp_dpi(std::string_view bytes) {
  // BITMAPINFOHEADER and its successors (40 bytes or more) carry pixels per
  // metre; the old OS/2 header (12 bytes) carries none.
  if (bytes.size() < 46 || little32(bytes, 14) < 40) return std::nullopt;
  // The info header starts at file offset 14; offsets 38 and 42 hold horizontal and vertical
  // pixels per metre.
  const std::int32_t x = little32(bytes, 38);
  const std::int32_t y = little32(bytes, 42);
  // Zero or negative densities count as no record.
  if (x <= 0 || y <= 0) return std::nullopt;
  return std::pair{x * INCHES_PER_METRE, y * INCHES_PER_METRE};
}

std::uint16_t little16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// True when an uncompressed BMP holds fewer bytes than its rows need.
bool bmp_cut_short(std::string_view bytes) {
  // 26 bytes cover the 14-byte file header and the smallest header's size fields; anything shorter
  // counts as cut short.
  if (bytes.size() < 26) return true;
  const std::uint32_t pixels_at = static_cast<std::uint32_t>(little32(bytes, 10));
  const std::int32_t header_size = little32(bytes, 14);
  std::int64_t width = 0, height = 0;
  int bits = 0;
  std::uint32_t compression = 0;
  // Header size 12 is the OS/2 core header with 16-bit fields; 40 or more has 32-bit width and
  // height and a compression code.
  if (header_size == 12) {
    width = little16(bytes, 18);
    height = little16(bytes, 20);
    bits = little16(bytes, 24);
  } else if (header_size >= 40 && bytes.size() >= 34) {
    width = little32(bytes, 18);
    // A negative height marks a top-down bitmap; only the row count matters here.
    height = std::abs(static_cast<std::int64_t>(little32(bytes, 22)));
    bits = little16(bytes, 28);
    compression = static_cast<std::uint32_t>(little32(bytes, 30));
  } else {
    return false;  // left to the decoder
  }
  constexpr std::uint32_t RGB = 0, BITFIELDS = 3, ALPHA_BITFIELDS = 6;
  // Compressed pixel data has no fixed size per row, so only these three codes are checked.
  if (compression != RGB && compression != BITFIELDS && compression != ALPHA_BITFIELDS) return false;
  // Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, (72 + 31) / 32 × 4 = 12 bytes.
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // Pixels at offset 54 with two 12-byte rows need 78 bytes; a file of 77 counts as cut short.
  return bytes.size() < pixels_at + row_bytes * static_cast<std::uint64_t>(height);
}

// ---- Pixels ---------------------------------------------------------------------

// Any decoded frame as 8-bit sRGB with an alpha band.
vips::VImage to_rgba8(vips::VImage image) {
  // 16-bit samples divided by 257 map 65535 to 255; the interpretation is relabelled because the
  // colourspace step reads it.
  if (image.format() == VIPS_FORMAT_USHORT) {
    const VipsInterpretation interpretation =
        image.interpretation() == VIPS_INTERPRETATION_GREY16 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    image = (image / 257).cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", interpretation));
  }
  // After this, a missing alpha band is added as opaque 255, so every frame has four 8-bit bands
  // for compositing on the canvas.
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (!image.has_alpha()) image = image.bandjoin_const({255});
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

// ---- Animated PNG ---------------------------------------------------------------

struct FrameControl {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  // Codes above 2 are refused when the frame control is read.
  int dispose = 0;  // 0 none, 1 clear to transparent, 2 back to the canvas before the frame
  int blend = 0;    // 0 replace, 1 lay over
};

struct AnimationFrame {
  FrameControl control;
  std::vector<std::string_view> data;  // zlib stream pieces, in order
};

// One message for every kind of damage found in an animation.
[[noreturn]] void refuse_animation() { refuse("动画 PNG 的帧数据已损坏。"); }

// A stand-alone PNG of one frame: the file's header with the frame's size,
// the chunks that describe the pixels (palette, transparency, colour), the
// frame's data and an end.
std::string frame_png(std::string_view header, const std::vector<PngChunk>& shared, const AnimationFrame& frame) {
  // The IHDR is the file's own, with its first 8 bytes (width and height) replaced by the frame's.
  std::string out(PNG_SIGNATURE);
  std::string ihdr(header);
  std::string size;
  put_big32(size, frame.control.width);
  put_big32(size, frame.control.height);
  ihdr.replace(0, 8, size);
  put_chunk(out, "IHDR", ihdr);
  // Shared chunks are copied byte for byte with their stored CRCs; IDAT and IEND get fresh CRCs
  // from put_chunk.
  for (const PngChunk& chunk : shared) out += chunk.whole;
  // Each piece becomes its own IDAT; fdAT pieces arrive already stripped of their 4-byte sequence
  // number.
  for (const std::string_view piece : frame.data) put_chunk(out, "IDAT", piece);
  put_chunk(out, "IEND", "");
  return out;
}

}  // namespace

ImageFormat format_of(std::string_view bytes) {
  // Only the leading bytes decide, checked in this order.
  if (starts_with(bytes, PNG_SIGNATURE)) return ImageFormat::png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
  if (starts_with(bytes, "BM")) return ImageFormat::bmp;
  // Classic TIFF and BigTIFF headers, each in both byte orders.
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)) ||
      starts_with(bytes, std::string_view("II+\0", 4)) || starts_with(bytes, std::string_view("MM\0+", 4)))
    return ImageFormat::tiff;
  refuse("不支持此文件的格式，图片仅支持 PNG、JPEG、WebP、BMP 和 TIFF。");
}

void check_frame_size(std::int64_t width, std::int64_t height) {
  // Only positive sizes whose product is within MAX_FRAME_PIXELS pass; e.g. 20000 × 10000 =
  // 200,000,000 is refused.
  if (width > 0 && height > 0 && static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= MAX_FRAME_PIXELS)
    return;
  // Zero or negative sizes get their own message ahead of the too-large one.
  if (width <= 0 || height <= 0) refuse("图片尺寸无效。");
  refuse("图片尺寸过大（" + std::to_string(width) + " × " + std::to_string(height) + " 像素），每个画面最多 " +
         std::to_string(MAX_FRAME_PIXELS) + " 像素。");
}

std::optional<std::pair<double, double>> recorded_dpi(ImageFormat format, std::string_view bytes,
                                                      const vips::VImage& frame) {
  // PNG and JPEG try their own header field first and fall back to EXIF; BMP has only its header.
  switch (format) {
    case ImageFormat::png:
      if (auto dpi = png_dpi(bytes)) return dpi;
      return exif_dpi(frame);
    case ImageFormat::jpeg:
      if (auto dpi = jfif_dpi(bytes)) return dpi;
      return exif_dpi(frame);
    case ImageFormat::bmp:
      return bmp_dpi(bytes);
    case ImageFormat::webp:
    case ImageFormat::tiff:
      break;
  }
  // WebP and TIFF use libvips' own xres and yres: 2.8346 px/mm × 25.4 ≈ 72 dpi.
  return std::pair{frame.xres() * MM_PER_INCH, frame.yres() * MM_PER_INCH};
}

vips::VImage decode_bmp(std::string_view bytes) {
  // Qt's BMP reader, and nothing else: the format is fixed, not guessed.
  const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "bmp");
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  // size() reads only the header, so the limit is checked before any pixel is decoded.
  const QSize size = reader.size();
  if (!size.isValid()) refuse(reader.errorString().toStdString());
  check_frame_size(size.width(), size.height());
  // Qt fills the missing rows of a cut-short file and reports success;
  // uncompressed pixels must all be there.
  if (bmp_cut_short(bytes)) refuse("BMP 文件不完整，缺少部分像素数据。");
  QImage image;
  if (!reader.read(&image)) refuse(reader.errorString().toStdString());

  const bool alpha = image.hasAlphaChannel();
  // Both formats give one byte per sample in RGB order, the layout the libvips memory image below
  // expects.
  image = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  const int bands = alpha ? 4 : 3;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * bands;
  std::string samples(row_bytes * image.height(), '\0');
  // QImage scan lines may be padded to 4 bytes, so rows are copied one by one into packed samples;
  // width 5 in RGB888 is 15 bytes.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(samples.data() + y * row_bytes, image.constScanLine(y), row_bytes);
  VipsImage* memory = vips_image_new_from_memory_copy(samples.data(), samples.size(), image.width(),
                                                      image.height(), bands, VIPS_FORMAT_UCHAR);
  // A null result becomes libvips' own error exception.
  if (memory == nullptr) throw vips::VError();
  // STEAL hands the new reference to the VImage; the copy labels the bands as sRGB.
  return vips::VImage(memory, vips::STEAL).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

bool is_animated_png(std::string_view bytes) {
  if (!starts_with(bytes, PNG_SIGNATURE)) return false;
  for (const PngChunk& chunk : png_chunks(bytes)) {
    // Only an acTL before the first IDAT marks the file as animated.
    if (chunk.type == "IDAT") return false;
    if (chunk.type == "acTL") return true;
  }
  return false;
}

struct AnimatedPng::State {
  // The 13 IHDR data bytes, viewed inside the caller's bytes.
  std::string_view header;
  // All kept from chunks before the first IDAT.
  std::vector<PngChunk> shared;   // chunks every frame's PNG repeats (palette, transparency, colour)
  std::vector<AnimationFrame> frames;
  // Composition of the frames shown so far after their disposal, carried between next_frame calls.
  vips::VImage canvas;
  std::size_t next = 0;
};

AnimatedPng::AnimatedPng(std::string_view bytes) : state_(std::make_unique<State>()) {
  const std::vector<PngChunk> chunks = png_chunks(bytes);
  // IHDR must come first with exactly 13 bytes; its first 8 give the canvas width and height.
  if (chunks.empty() || chunks.front().type != "IHDR" || chunks.front().data.size() != 13) refuse_animation();
  state_->header = chunks.front().data;
  const std::string_view header = state_->header;
  const std::uint32_t canvas_width = big32(header, 0);
  const std::uint32_t canvas_height = big32(header, 4);
  // The canvas limit is checked before any frame is parsed or decoded.
  check_frame_size(canvas_width, canvas_height);

  std::vector<PngChunk>& shared = state_->shared;
  std::vector<AnimationFrame>& frames = state_->frames;
  // Chunk-order state: IDAT seen, a non-IDAT chunk after it, and IEND reached.
  bool seen_image_data = false;
  bool image_data_ended = false;
  bool ended = false;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const PngChunk& chunk = chunks[i];
    // Any checksum mismatch after IHDR refuses the whole file.
    if (!chunk.checksum_ok) refuse_animation();
    // Once set, a second run of IDAT is refused below.
    if (seen_image_data && chunk.type != "IDAT") image_data_ended = true;
    if (chunk.type == "IEND") {
      ended = true;
      break;
    }
    if (chunk.type == "fcTL") {
      // 26 bytes: sequence number, width, height, x, y, two delay fields, then dispose at 24 and
      // blend at 25.
      if (chunk.data.size() != 26) refuse_animation();
      FrameControl control;
      control.width = big32(chunk.data, 4);
      control.height = big32(chunk.data, 8);
      control.x = big32(chunk.data, 12);
      control.y = big32(chunk.data, 16);
      control.dispose = static_cast<unsigned char>(chunk.data[24]);
      control.blend = static_cast<unsigned char>(chunk.data[25]);
      // The sums are 64-bit so a large offset cannot wrap; x 100 with width 300 on a 350-wide
      // canvas is refused.
      if (control.width == 0 || control.height == 0 ||
          std::uint64_t{control.x} + control.width > canvas_width ||
          std::uint64_t{control.y} + control.height > canvas_height || control.dispose > 2 || control.blend > 1)
        refuse_animation();
      // The default image is the first frame only when its fcTL comes first;
      // it must then fill the canvas.
      if (!seen_image_data && (control.width != canvas_width || control.height != canvas_height || control.x != 0 ||
                               control.y != 0))
        refuse_animation();
      // Each fcTL starts a frame; its data follows in IDAT or fdAT chunks.
      frames.push_back({control, {}});
    } else if (chunk.type == "IDAT") {
      // Image data before any fcTL is a still picture for viewers that do not
      // animate, not a frame; after one fcTL it is the first frame.
      if (image_data_ended || frames.size() > 1) refuse_animation();
      seen_image_data = true;
      // Before any fcTL the data belongs to the still picture and is not kept.
      if (frames.size() == 1) frames[0].data.push_back(chunk.data);
    } else if (chunk.type == "fdAT") {
      // fdAT needs its 4-byte sequence number, an open frame and the IDAT run before it.
      if (chunk.data.size() < 4 || frames.empty() || !seen_image_data) refuse_animation();
      // The data goes to the latest fcTL's frame, without its sequence number.
      frames.back().data.push_back(chunk.data.substr(4));
    } else if (!seen_image_data && chunk.type != "acTL") {
      // Chunks after the first IDAT are left out, and acTL too, so each frame's PNG is a still
      // image.
      shared.push_back(chunk);
    }
  }
  // A file with no IEND, or with no fcTL, is refused.
  if (!ended || frames.empty()) refuse_animation();
  // The canvas starts as four 8-bit sRGB bands of zeros, transparent black.
  state_->canvas = vips::VImage::black(static_cast<int>(canvas_width), static_cast<int>(canvas_height),
                                       vips::VImage::option()->set("bands", 4))
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

AnimatedPng::~AnimatedPng() = default;

int AnimatedPng::frame_count() const { return static_cast<int>(state_->frames.size()); }

vips::VImage AnimatedPng::next_frame() {
  // The index advances before any check; at() throws std::out_of_range past the last frame.
  const std::size_t index = state_->next++;
  const AnimationFrame& frame = state_->frames.at(index);
  vips::VImage& canvas = state_->canvas;
  // A frame whose fcTL has no data after it is refused only when reached.
  if (frame.data.empty()) refuse_animation();
  const std::string png = frame_png(state_->header, state_->shared, frame);
  // fail_on asks libvips to fail on decode errors in the frame's data.
  vips::VImage pixels =
      vips::VImage::new_from_buffer(png.data(), png.size(), "",
                                    vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
  // Decoded into memory now, while the temporary PNG string `png` still exists.
  pixels = to_rgba8(pixels).copy_memory();
  const int x = static_cast<int>(frame.control.x);
  const int y = static_cast<int>(frame.control.y);
  // Kept for dispose 2, which puts the canvas back as it was before this frame.
  const vips::VImage before = canvas;
  if (frame.control.blend == 0) {
    // Blend 0 replaces the area, transparency included.
    canvas = canvas.insert(pixels, x, y);
  } else {
    // Blend 1 lays the frame OVER the area beneath it; the cast brings composite2's result back to
    // 8 bits before inserting.
    const vips::VImage under = canvas.extract_area(x, y, pixels.width(), pixels.height());
    const vips::VImage laid = under.composite2(pixels, VIPS_BLEND_MODE_OVER);
    canvas = canvas.insert(laid.cast(VIPS_FORMAT_UCHAR), x, y);
  }
  // Rendered to memory, so the returned frame and the next frame's base hold pixels rather than a
  // pipeline over earlier frames.
  canvas = canvas.copy_memory();
  const vips::VImage shown = canvas;
  // The first frame cannot go back to a canvas before it: it clears.
  const int dispose = index == 0 && frame.control.dispose == 2 ? 1 : frame.control.dispose;
  // Dispose 1 clears only the frame's own rectangle to transparent black, after the frame has been
  // captured as `shown`.
  if (dispose == 1) {
    const vips::VImage clear =
        vips::VImage::black(pixels.width(), pixels.height(), vips::VImage::option()->set("bands", 4))
            .cast(VIPS_FORMAT_UCHAR);
    canvas = canvas.insert(clear, x, y).copy_memory();
  } else if (dispose == 2) {
    canvas = before;
  }
  // The canvas with this frame laid on; disposal only changes what later frames build on.
  return shown;
}

}  // namespace pdf_stamp::image_decoding
