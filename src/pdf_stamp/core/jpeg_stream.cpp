#include "pdf_stamp/core/jpeg_stream.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>
#include <string>

namespace pdf_stamp {

namespace {

constexpr int JPEG_QUALITY = 92;
constexpr std::size_t FIRST_OUTPUT_BYTES = 256 * 1024;

// libjpeg ends a failed call through error_exit, which must not return. It
// jumps back to the setjmp of the call in progress (see State::guarded); no
// C++ exception ever crosses libjpeg's C frames.
struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg hands out a pointer to it
  std::jmp_buf jump;
};

extern "C" void jump_on_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (a corrupt-data notice, say) would go to standard error.
extern "C" void keep_quiet(j_common_ptr) {}

// The compressed bytes go into a growing buffer of ours, so that nothing
// libjpeg allocated is left behind when a call fails half-way.
struct Destination {
  jpeg_destination_mgr pub;  // first
  std::vector<std::uint8_t> bytes;
};

extern "C" void start_destination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  bool grown = false;
  try {
    destination->bytes.resize(FIRST_OUTPUT_BYTES);
    grown = true;
  } catch (...) {
  }
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  destination->pub.next_output_byte = destination->bytes.data();
  destination->pub.free_in_buffer = destination->bytes.size();
}

extern "C" boolean grow_destination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  const std::size_t used = destination->bytes.size();
  bool grown = false;
  try {
    destination->bytes.resize(used * 2);
    grown = true;
  } catch (...) {
  }
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
  destination->pub.next_output_byte = destination->bytes.data() + used;
  destination->pub.free_in_buffer = destination->bytes.size() - used;
  return TRUE;
}

extern "C" void end_destination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->bytes.resize(destination->bytes.size() - destination->pub.free_in_buffer);
}

}  // namespace

struct JpegStream::State {
  jpeg_compress_struct info{};
  ErrorManager error{};
  Destination destination{};
  int height = 0;
  bool failed = false;
  bool finished = false;

  State() {
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = jump_on_error;
    error.pub.output_message = keep_quiet;
    destination.pub.init_destination = start_destination;
    destination.pub.empty_output_buffer = grow_destination;
    destination.pub.term_destination = end_destination;
  }

  ~State() {
    // Destroying never reports an error; it frees libjpeg's pools.
    jpeg_destroy_compress(&info);
  }

  [[noreturn]] void fail() {
    char text[JMSG_LENGTH_MAX] = {};
    (*error.pub.format_message)(reinterpret_cast<j_common_ptr>(&info), text);
    failed = true;
    jpeg_abort_compress(&info);
    throw std::runtime_error(std::string("JPEG 编码失败（") + text + "）");
  }

  // Each function holding a setjmp keeps nothing but plain values alive
  // across the libjpeg calls it makes, so the jump skips no destructor.
  void start(int width_px, int height_px, int dpi) {
    if (setjmp(error.jump) != 0) fail();
    jpeg_create_compress(&info);
    info.dest = &destination.pub;
    info.image_width = static_cast<JDIMENSION>(width_px);
    info.image_height = static_cast<JDIMENSION>(height_px);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);  // YCbCr with 2x2 luma sampling: 4:2:0 chroma
    jpeg_set_quality(&info, JPEG_QUALITY, TRUE);
    info.optimize_coding = TRUE;
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;  // dots per inch
    info.X_density = static_cast<UINT16>(dpi);
    info.Y_density = static_cast<UINT16>(dpi);
    jpeg_start_compress(&info, TRUE);
    height = height_px;
  }

  void write(JSAMPROW* rows, int count) {
    if (setjmp(error.jump) != 0) fail();
    int done = 0;
    while (done < count) {
      done += static_cast<int>(
          jpeg_write_scanlines(&info, rows + done, static_cast<JDIMENSION>(count - done)));
    }
  }

  void end() {
    if (setjmp(error.jump) != 0) fail();
    jpeg_finish_compress(&info);
  }
};

JpegStream::JpegStream(int width_px, int height_px, int dpi) {
  if (width_px < 1 || height_px < 1 || width_px > 65500 || height_px > 65500) {
    throw std::invalid_argument("JPEG 图像尺寸无效");
  }
  if (dpi < 1 || dpi > 65535) throw std::invalid_argument("JPEG 分辨率无效");
  state_ = std::make_unique<State>();
  state_->start(width_px, height_px, dpi);
}

JpegStream::~JpegStream() = default;

int JpegStream::rows_written() const { return static_cast<int>(state_->info.next_scanline); }

void JpegStream::write_rows(const std::uint8_t* rows, int count, std::size_t stride) {
  if (state_->failed || state_->finished) throw std::logic_error("JPEG stream already ended");
  if (count < 0 || rows_written() + count > state_->height) {
    throw std::logic_error("more JPEG rows than the image has");
  }
  // libjpeg takes rows in groups; a few pointers at a time keep the stack small.
  constexpr int GROUP = 32;
  JSAMPROW pointers[GROUP];
  for (int first = 0; first < count; first += GROUP) {
    const int n = std::min(GROUP, count - first);
    for (int i = 0; i < n; ++i) {
      pointers[i] = const_cast<JSAMPROW>(rows + static_cast<std::size_t>(first + i) * stride);
    }
    state_->write(pointers, n);
  }
}

std::vector<std::uint8_t> JpegStream::finish() {
  if (state_->failed || state_->finished) throw std::logic_error("JPEG stream already ended");
  if (rows_written() != state_->height) throw std::logic_error("JPEG image has rows missing");
  state_->end();
  state_->finished = true;
  return std::move(state_->destination.bytes);
}

}  // namespace pdf_stamp
