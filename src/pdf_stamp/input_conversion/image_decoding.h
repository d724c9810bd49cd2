#pragma once
// Decoding of the accepted image formats, below _image_to_pdf: which format
// a file holds (by its content), the resolution it records, the size limit
// checked before any pixel is decoded, and the decoders libvips lacks (BMP,
// the frames of an animated PNG). Frames are libvips images.
//
// Every function throws InputConversionError with the complete user message
// for a file it refuses, and vips::VError when libvips fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <vips/vips8>

namespace pdf_stamp::image_decoding {

enum class ImageFormat { png, jpeg, webp, bmp, tiff };

// The format by the file's signature; refuses every other content (PDF,
// SVG, GIF ... whatever the file's name says).
ImageFormat format_of(std::string_view bytes);

// Decompression-bomb limit: the pixels of one frame, as other image stacks
// set it. A frame whose header claims more is refused before it is decoded.
inline constexpr std::uint64_t MAX_FRAME_PIXELS = 178'956'970;

// Refuses a frame of width × height pixels above MAX_FRAME_PIXELS.
void check_frame_size(std::int64_t width, std::int64_t height);

// The resolution the file records in pixels per inch, (x, y), read from the
// file's own fields; none when it records none. PNG: pHYs in pixels per
// metre, else EXIF. JPEG: JFIF density in dots per inch or centimetre, else
// EXIF. BMP: the header's pixels per metre. EXIF: XResolution and
// YResolution per inch or centimetre. An aspect ratio without a unit (PNG
// unit 0, JFIF units 0, EXIF unit 1) records no resolution.
// `frame` is the first frame libvips read (for its EXIF block); TIFF and WebP
// are left to libvips, which reads their records itself.
std::optional<std::pair<double, double>> recorded_dpi(ImageFormat format, std::string_view bytes,
                                                      const vips::VImage& frame);

// A BMP file as an 8-bit sRGB image (with alpha when the file has it), size
// checked first.
vips::VImage decode_bmp(std::string_view bytes);

// True when a PNG file is animated (it has an acTL chunk before its image data).
bool is_animated_png(std::string_view bytes);

// The frames of an animated PNG as a viewer shows them: each frame laid over
// the canvas left by the frames before it, by the frame's own dispose and
// blend rules, as 8-bit sRGB with alpha. The constructor checks the canvas
// size and every chunk before any pixel is decoded; a damaged animation (bad
// chunk checksum, frame outside the canvas, no frames) is refused. Each
// frame's data is decoded by libvips' PNG loader, one frame at a time.
// `bytes` must outlive the object.
class AnimatedPng {
 public:
  explicit AnimatedPng(std::string_view bytes);
  ~AnimatedPng();
  AnimatedPng(const AnimatedPng&) = delete;
  AnimatedPng& operator=(const AnimatedPng&) = delete;

  int frame_count() const;
  // The next frame, from the first on; at most frame_count() calls.
  vips::VImage next_frame();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pdf_stamp::image_decoding
