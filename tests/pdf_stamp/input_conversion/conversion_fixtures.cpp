/*
 * Builds image files byte by byte for the conversion tests and reads back the PDFs the conversion
 * writes. Small little- and big-endian writers, a bitwise CRC-32 and a qpdf deflate pipeline feed
 * png_chunk, which frames every chunk of the PNG and APNG writers. The TIFF, BMP and JPEG helpers
 * append their fields straight to a string. to_vips and from_vips move Raster samples into and out
 * of libvips, and read_image_pdf uses qpdf to pull each page's size, decoded content and first
 * image back out. No state is shared between calls.
 */
#include "conversion_fixtures.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace orvane::testing {
namespace {

// Little-endian, low byte first, as TIFF "II" files and BMP headers store numbers; 42 becomes the
// bytes 0x2A, 0x00.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
// Big-endian, high byte first, the order PNG uses for chunk lengths, sizes and CRCs.
void put32_big(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Bitwise reflected CRC-32 with the initial and final inversion that PNG chunks need; an empty
// input returns 0.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string zlib_compress(const std::string& bytes) {
  Pl_Buffer sink("png idat");
  // Pl_Flate in deflate mode writes a zlib stream, the wrapping PNG image data expects, into the
  // buffer sink.
  Pl_Flate flate("png deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
  // finish flushes the compressor and completes the sink; the buffer is read only after it.
  flate.finish();
  auto buffer = sink.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// `type` must be four characters. The length counts only `data`, while the CRC covers type and
// data but not the length.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put32_big(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + data;
  out += typed;
  put32_big(out, crc32(typed));
}

// Rows prefixed with filter type 0, zlib-compressed.
std::string png_image_data(const Raster& raster) {
  // Assumes 8-bit samples, one byte per band: 8 × 8 RGBA gives 32 bytes a row, 33 with the filter
  // byte.
  const std::size_t row_bytes = static_cast<std::size_t>(raster.width) * raster.bands;
  std::string filtered;
  for (int y = 0; y < raster.height; ++y) {
    filtered += '\0';
    filtered += raster.samples.substr(y * row_bytes, row_bytes);
  }
  return zlib_compress(filtered);
}

std::string big32(std::uint32_t value) {
  std::string out;
  put32_big(out, value);
  return out;
}

}  // namespace

// Samples are sums taken modulo 256; at x = 1, y = 2, seed 0 the pixel is (13, 71, 2).
Raster pattern_raster(int width, int height, int seed) {
  Raster raster{width, height, 3, {}};
  raster.samples.resize(static_cast<std::size_t>(width) * height * 3);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      raster.samples[i++] = static_cast<char>((x * 7 + y * 3 + seed) & 0xFF);
      raster.samples[i++] = static_cast<char>((x * 13 + y * 29 + seed * 5) & 0xFF);
      raster.samples[i++] = static_cast<char>((x * y + 11 * seed) & 0xFF);
    }
  return raster;
}

vips::VImage to_vips(const Raster& raster, std::optional<double> dpi_x, std::optional<double> dpi_y) {
  // The samples are copied into the new image, so the raster need not outlive it; a null return
  // means libvips failed, and its error is thrown.
  VipsImage* memory = vips_image_new_from_memory_copy(raster.samples.data(), raster.samples.size(), raster.width,
                                                      raster.height, raster.bands, VIPS_FORMAT_UCHAR);
  if (memory == nullptr) throw vips::VError();
  // STEAL hands the reference to the VImage, so it is released exactly once.
  vips::VImage image(memory, vips::STEAL);
  const VipsInterpretation interpretation = raster.bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  vips::VOption* options = vips::VImage::option()->set("interpretation", interpretation);
  // libvips keeps resolution in pixels per millimetre, so 72 dpi becomes about 2.835.
  if (dpi_x) options->set("xres", *dpi_x / 25.4);
  if (dpi_y) options->set("yres", *dpi_y / 25.4);
  return image.copy(options);
}

Raster from_vips(const vips::VImage& image) {
  const vips::VImage bytes = image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
  std::size_t size = 0;
  // write_to_memory returns a GLib allocation; the unique_ptr frees it with g_free even if
  // building the Raster throws.
  std::unique_ptr<void, decltype(&g_free)> memory(bytes.write_to_memory(&size), &g_free);
  return Raster{bytes.width(), bytes.height(), bytes.bands(),
                std::string(static_cast<const char*>(memory.get()), size)};
}

std::string tiff_bytes(const std::vector<TiffPage>& pages) {
  // Byte order "II", then 42, then a four-byte slot at byte 4 for the first directory's offset,
  // patched once that directory is written; with no pages it stays 0.
  std::string out = "II";
  put16(out, 42);
  const std::size_t first_ifd_at = out.size();
  put32(out, 0);
  std::size_t link_at = first_ifd_at;  // where the offset of the next directory goes

  for (const TiffPage& page : pages) {
    const std::uint32_t samples_at = static_cast<std::uint32_t>(out.size());
    out += page.raster.samples;
    // Pads to an even offset. After that the 6-byte bits array and the 8-byte rationals keep every
    // later offset, the directory's included, even.
    if (out.size() % 2 != 0) out += '\0';
    const std::uint32_t bits_at = static_cast<std::uint32_t>(out.size());
    // Three values do not fit in an entry's four value bytes, so they are stored here and the
    // entry holds their offset.
    for (int i = 0; i < 3; ++i) put16(out, 8);
    const std::uint32_t xres_at = static_cast<std::uint32_t>(out.size());
    // A rational is two LONGs, numerator then denominator, also too big to sit inside an entry.
    if (page.x_dpi) {
      put32(out, page.x_dpi->first);
      put32(out, page.x_dpi->second);
    }
    const std::uint32_t yres_at = static_cast<std::uint32_t>(out.size());
    if (page.y_dpi) {
      put32(out, page.y_dpi->first);
      put32(out, page.y_dpi->second);
    }

    struct Entry {
      std::uint16_t tag, type;
      std::uint32_t count, value;
    };
    constexpr std::uint16_t SHORT = 3, LONG = 4, RATIONAL = 5;
    const auto width = static_cast<std::uint32_t>(page.raster.width);
    const auto height = static_cast<std::uint32_t>(page.raster.height);
    const auto byte_count = static_cast<std::uint32_t>(page.raster.samples.size());
    // Tags are listed in ascending order, as TIFF requires, so the optional ones are pushed in at
    // their place. The picture is one strip whose rows per strip equal the height.
    std::vector<Entry> entries{{256, LONG, 1, width}, {257, LONG, 1, height}, {258, SHORT, 3, bits_at},
                               {259, SHORT, 1, 1},    {262, SHORT, 1, 2}};
    // A damaged page points its strip far past the file's end while keeping the real byte count.
    entries.push_back({273, LONG, 1, page.strip_beyond_end ? 0x7FFFFFF0u : samples_at});
    if (page.orientation) entries.push_back({274, SHORT, 1, static_cast<std::uint32_t>(*page.orientation)});
    entries.push_back({277, SHORT, 1, 3});
    entries.push_back({278, LONG, 1, height});
    entries.push_back({279, LONG, 1, byte_count});
    if (page.x_dpi) entries.push_back({282, RATIONAL, 1, xres_at});
    if (page.y_dpi) entries.push_back({283, RATIONAL, 1, yres_at});
    if (page.x_dpi || page.y_dpi) entries.push_back({296, SHORT, 1, 2});

    const auto ifd_at = static_cast<std::uint32_t>(out.size());
    // Patches the pending link slot (the header's, or the previous page's next-directory slot)
    // with this directory's offset.
    std::memcpy(out.data() + link_at, &ifd_at, 4);  // the test machines are little-endian
    put16(out, static_cast<std::uint16_t>(entries.size()));
    for (const Entry& entry : entries) {
      put16(out, entry.tag);
      put16(out, entry.type);
      put32(out, entry.count);
      // A single SHORT fills the first two value bytes, followed by two zero bytes; anything else
      // is written as a 32-bit value or offset.
      if (entry.type == SHORT && entry.count == 1) {
        put16(out, static_cast<std::uint16_t>(entry.value));
        put16(out, 0);
      } else {
        put32(out, entry.value);
      }
    }
    // The next-directory slot stays 0, ending the chain, unless a following page patches it.
    link_at = out.size();
    put32(out, 0);
  }
  return out;
}

std::string png_bytes(int width, int height, int bit_depth, int colour_type, const std::string& rows,
                      const std::string& palette, const std::string& transparency) {
  // Channels per colour type: 0 and 3 give one, 2 gives three, 4 gives two, anything else four.
  const int channels = colour_type == 0 || colour_type == 3 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
  // Rows round up to whole bytes: 5 pixels of one channel at 1 bit give (5 + 7) / 8 = 1 byte.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * channels * bit_depth + 7) / 8;
  // Throws std::invalid_argument unless `rows` holds exactly `height` rows of that size.
  if (rows.size() != row_bytes * height) throw std::invalid_argument("png_bytes: wrong row data size");
  std::string filtered;
  for (int y = 0; y < height; ++y) {
    filtered += '\0';
    filtered += rows.substr(y * row_bytes, row_bytes);
  }
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32_big(header, static_cast<std::uint32_t>(width));
  put32_big(header, static_cast<std::uint32_t>(height));
  header += static_cast<char>(bit_depth);
  header += static_cast<char>(colour_type);
  // IHDR data is 13 bytes: width, height, depth, colour type and three zero method bytes.
  header += std::string(3, '\0');
  png_chunk(out, "IHDR", header);
  // PLTE comes before tRNS, and both before IDAT, the order PNG readers expect.
  if (!palette.empty()) png_chunk(out, "PLTE", palette);
  if (!transparency.empty()) png_chunk(out, "tRNS", transparency);
  png_chunk(out, "IDAT", zlib_compress(filtered));
  png_chunk(out, "IEND", "");
  return out;
}

std::string insert_png_chunk(const std::string& png, const std::string& type, const std::string& data) {
  // The 8-byte signature, plus IHDR's 12 bytes of length, type and CRC and its 13 data bytes, make
  // 33: the end of IHDR in any PNG, since IHDR always comes first.
  constexpr std::size_t AFTER_IHDR = 8 + 12 + 13;
  std::string chunk;
  png_chunk(chunk, type.c_str(), data);
  return png.substr(0, AFTER_IHDR) + chunk + png.substr(AFTER_IHDR);
}

std::string bmp_bytes(const Raster& raster, std::int32_t x_pixels_per_metre, std::int32_t y_pixels_per_metre) {
  // Each row is padded to a multiple of four bytes: width 5 takes 15 bytes, padded to 16.
  const std::size_t row_bytes = (static_cast<std::size_t>(raster.width) * 3 + 3) / 4 * 4;
  const auto data_size = static_cast<std::uint32_t>(row_bytes * raster.height);
  std::string out = "BM";
  // The 14-byte file header and the 40-byte info header make 54 bytes before the pixels.
  put32(out, 54 + data_size);
  put32(out, 0);
  put32(out, 54);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(raster.width));
  put32(out, static_cast<std::uint32_t>(raster.height));  // positive: rows bottom to top
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);  // no compression
  put32(out, data_size);
  put32(out, static_cast<std::uint32_t>(x_pixels_per_metre));
  put32(out, static_cast<std::uint32_t>(y_pixels_per_metre));
  put32(out, 0);
  put32(out, 0);
  // Rows go last row first to match the positive height, each pixel as blue, green, red; the
  // raster needs at least three bands.
  for (int y = raster.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < raster.width; ++x)
      for (const int band : {2, 1, 0}) row += static_cast<char>(raster.at(x, y, band));
    row.resize(row_bytes, '\0');
    out += row;
  }
  return out;
}

std::string jpeg_without_resolution(const std::string& jpeg) {
  // Throws std::invalid_argument unless the data starts with SOI.
  if (jpeg.compare(0, 2, "\xFF\xD8") != 0) throw std::invalid_argument("not a JPEG");
  std::string out = jpeg.substr(0, 2);
  std::size_t at = 2;
  // Walks the segments after SOI up to start of scan. Each length counts its own two bytes but not
  // the marker, hence 2 + length. Every segment before the scan is assumed to carry a length.
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at + 1]) != 0xDA) {
    const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
    // APP0 and APP1, which carry JFIF and Exif data, are dropped; other segments are copied
    // unchanged, and the scan onward is copied verbatim.
    if (marker != 0xE0 && marker != 0xE1) out += jpeg.substr(at, 2 + length);
    at += 2 + length;
  }
  return out + jpeg.substr(at);
}

std::string jpeg_with_jfif(const std::string& jpeg, int units, std::uint16_t x_density, std::uint16_t y_density) {
  const std::string plain = jpeg_without_resolution(jpeg);
  std::string app0 = "\xFF\xE0";
  app0 += '\0';
  // Length 16: 2 length bytes, 7 bytes of identifier and version, 1 unit byte, 4 density bytes and
  // 2 thumbnail size bytes.
  app0 += static_cast<char>(16);
  app0 += std::string("JFIF\0\x01\x02", 7);
  app0 += static_cast<char>(units);
  for (const std::uint16_t density : {x_density, y_density}) {
    app0 += static_cast<char>(density >> 8);
    app0 += static_cast<char>(density & 0xFF);
  }
  app0 += std::string(2, '\0');  // no thumbnail
  // The new APP0 goes right after SOI, ahead of every other segment.
  return plain.substr(0, 2) + app0 + plain.substr(2);
}

std::string apng_bytes(int width, int height, const std::vector<ApngFrame>& frames, const std::optional<Raster>& still) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header = big32(static_cast<std::uint32_t>(width)) + big32(static_cast<std::uint32_t>(height));
  // Bit depth 8 and colour type 6 for RGBA, so every frame must be a 4-band raster.
  header += std::string("\x08\x06\x00\x00\x00", 5);
  png_chunk(out, "IHDR", header);
  png_chunk(out, "acTL", big32(static_cast<std::uint32_t>(frames.size())) + big32(0));
  // One sequence counter runs across the fcTL and fdAT chunks, starting at 0; IDAT carries no
  // sequence number.
  std::uint32_t sequence = 0;
  // Captures `out` and `sequence` by reference, so each call appends a control chunk and advances
  // the count.
  const auto frame_control = [&](const ApngFrame& frame) {
    std::string control = big32(sequence++);
    control += big32(static_cast<std::uint32_t>(frame.rgba.width)) + big32(static_cast<std::uint32_t>(frame.rgba.height));
    control += big32(static_cast<std::uint32_t>(frame.x)) + big32(static_cast<std::uint32_t>(frame.y));
    control += std::string("\x00\x01\x00\x0A", 4);  // 1/10 s
    control += static_cast<char>(frame.dispose);
    control += static_cast<char>(frame.blend);
    png_chunk(out, "fcTL", control);
  };
  std::size_t next = 0;
  // With `still`, IDAT comes before any fcTL, so it is only the default image, and every frame
  // goes into fdAT chunks.
  if (still) {
    png_chunk(out, "IDAT", png_image_data(*still));
  } else {
    // Otherwise frame 0's control precedes IDAT, making IDAT the first frame; two frames give fcTL
    // 0, IDAT, fcTL 1, fdAT 2. frames.at throws std::out_of_range when there are no frames.
    frame_control(frames.at(0));
    png_chunk(out, "IDAT", png_image_data(frames[0].rgba));
    next = 1;
  }
  for (; next < frames.size(); ++next) {
    frame_control(frames[next]);
    png_chunk(out, "fdAT", big32(sequence++) + png_image_data(frames[next].rgba));
  }
  png_chunk(out, "IEND", "");
  return out;
}

std::vector<PdfImagePage> read_image_pdf(const std::filesystem::path& path) {
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  std::vector<PdfImagePage> result;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    PdfImagePage info;
    QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
    // Throws std::runtime_error unless the MediaBox has four items starting at 0, 0, so that items
    // 2 and 3 are the page size in points.
    if (box.getArrayNItems() != 4 || box.getArrayItem(0).getNumericValue() != 0 ||
        box.getArrayItem(1).getNumericValue() != 0)
      throw std::runtime_error("MediaBox does not start at the origin");
    info.width_pt = box.getArrayItem(2).getNumericValue();
    info.height_pt = box.getArrayItem(3).getNumericValue();
    Pl_Buffer content("content");
    // pipeContents writes the page's content streams decoded and joined.
    page.pipeContents(&content);
    auto content_buffer = content.getBufferSharedPointer();
    info.content.assign(reinterpret_cast<const char*>(content_buffer->getBuffer()), content_buffer->getSize());
    std::map<std::string, QPDFObjectHandle> images = page.getImages();
    info.image_count = static_cast<int>(images.size());
    // Only the image named /Im0 is read; image_count still counts every image in the resources.
    if (images.count("/Im0") != 0) {
      QPDFObjectHandle image = images["/Im0"];
      QPDFObjectHandle dict = image.getDict();
      // A /Filter or /ColorSpace given as an array rather than a name is recorded as an empty
      // string.
      info.image_filter = dict.getKey("/Filter").isName() ? dict.getKey("/Filter").getName() : "";
      info.image_colour_space = dict.getKey("/ColorSpace").isName() ? dict.getKey("/ColorSpace").getName() : "";
      info.image_bits = dict.getKey("/BitsPerComponent").getIntValueAsInt();
      info.image.width = dict.getKey("/Width").getIntValueAsInt();
      info.image.height = dict.getKey("/Height").getIntValueAsInt();
      info.image.bands = 3;
      // qpdf_dl_all decodes every filter, lossy ones included, and the samples are kept as three
      // bands whatever the colour space says.
      auto data = image.getStreamData(qpdf_dl_all);
      info.image.samples.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace orvane::testing
