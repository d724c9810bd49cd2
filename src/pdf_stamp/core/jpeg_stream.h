#pragma once
// A baseline JPEG written row by row from 8-bit RGB rows (libjpeg-turbo), so
// that a page can be encoded while the rows below it are still being drawn.
// Quality 92, optimised Huffman tables, 4:2:0 chroma, and the resolution
// recorded in the JFIF header in dots per inch.
//
// Memory: optimised Huffman tables need the whole image's coefficients
// before the first entropy-coded byte, about 3 bytes a pixel at 4:2:0, held
// from the first row to finish(); the rows themselves are not kept.
//
// One object belongs to one thread at a time; it may move between threads
// between calls. Every failure throws std::runtime_error with libjpeg's
// message; the object is then finished and only its destructor may follow.

#include <cstdint>
#include <memory>
#include <vector>

namespace pdf_stamp {

class JpegStream {
 public:
  // Starts an image of `width_px` x `height_px` (1..65500 each) recorded at
  // `dpi` (1..65535) dots per inch.
  JpegStream(int width_px, int height_px, int dpi);
  ~JpegStream();
  JpegStream(const JpegStream&) = delete;
  JpegStream& operator=(const JpegStream&) = delete;

  // Appends `count` rows, each `width_px * 3` bytes of R, G, B, `stride`
  // bytes apart. Throws std::logic_error for more rows than the image has.
  void write_rows(const std::uint8_t* rows, int count, std::size_t stride);

  // The rows written so far.
  int rows_written() const;

  // Ends the image and returns the complete JPEG file. Every row must have
  // been written (std::logic_error otherwise).
  std::vector<std::uint8_t> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pdf_stamp
