#pragma once
// Turns the inputs the engine cannot stamp directly (Word documents and
// images) into a PDF file; a PDF passes through untouched.
//
// Thread rule: every function runs on the calling thread and keeps no state
// between calls; conversions on different threads do not disturb each other.

#include <array>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdf_stamp {

// Accepted input suffixes, compared in lower case.
inline constexpr std::array<std::string_view, 1> PDF_EXTENSIONS{".pdf"};
inline constexpr std::array<std::string_view, 2> WORD_EXTENSIONS{".doc", ".docx"};
inline constexpr std::array<std::string_view, 7> IMAGE_EXTENSIONS{
    ".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"};
inline constexpr std::array<std::string_view, 10> SUPPORTED_INPUT_EXTENSIONS{
    ".pdf", ".doc", ".docx", ".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".webp"};

// A file's extension as the lists above hold it (".pdf" for "合同.PDF"):
// ASCII letters folded to lower case, every other byte kept (UTF-8 on
// Windows, the native bytes elsewhere). The one reading of a suffix wherever
// inputs are sorted by kind.
std::string input_suffix(const std::filesystem::path& file);

// Whether the conversion takes `file`, by its suffix.
bool is_supported_input(const std::filesystem::path& file);
bool is_pdf_input(const std::filesystem::path& file);
bool is_word_input(const std::filesystem::path& file);

// The conversion's refusal: what() is the complete Chinese message for the
// user. A different type from StampError; neither derives from the other.
class InputConversionError : public std::invalid_argument {
 public:
  explicit InputConversionError(const std::string& message) : std::invalid_argument(message) {}
};

// A conversion stopped by its caller's cancel flag.
class ConversionCancelledError : public InputConversionError {
 public:
  ConversionCancelledError() : InputConversionError("已取消转换。") {}
};

// Returns the PDF to use for `source`: `source` itself when it is a PDF (then
// nothing is created and `output` is not touched), otherwise `output` after it
// has been written whole. The folder of `output` is created (with its parents)
// before the output name is checked. The source is never changed.
// Throws InputConversionError with the user's message; a folder that cannot be
// created raises std::filesystem::filesystem_error.
// With `cancel`, setting the flag to true (from any thread) stops the
// conversion with ConversionCancelledError: a Word conversion's child
// processes are ended within 50 ms and `output` is left as it was; an image
// conversion, which cannot be interrupted, is checked before it starts and
// when it ends (its finished output then stays, complete).
std::filesystem::path convert_input_to_pdf(const std::filesystem::path& source,
                                           const std::filesystem::path& output,
                                           const std::atomic<bool>* cancel = nullptr);

// Writes `output` as a PDF with one page per frame of the image `source`
// (every page of a TIFF, every frame of an animated WebP or PNG). The file's
// content, not its name, picks the decoder, and only PNG, JPEG, WebP, BMP and
// TIFF content is decoded; a frame whose header claims more than 178,956,970
// pixels is refused before it is decoded. Each page is sized from the
// resolution the file itself records (96 dpi when none or implausible) and
// carries the upright frame as a losslessly compressed 8-bit RGB image with
// transparency laid over white. `output` is replaced in one rename once every
// frame is done, or left as it was. Throws InputConversionError.
void _image_to_pdf(const std::filesystem::path& source, const std::filesystem::path& output);

// Checks that `source` holds a picture that a seal or a signature may be:
// PNG, JPEG or WebP content, whatever the file's name says, whose first frame
// the decoder of _image_to_pdf reads whole and within its size limit. Reads
// the file only. Throws InputConversionError "无法读取图片：{reason}".
void check_artwork_image(const std::filesystem::path& source);

// Writes `output` as the PDF export of the Word document `source`: with
// Microsoft Word through COM automation on Windows, with LibreOffice (soffice
// on PATH at call time; "libreoffice" when there is no "soffice") elsewhere.
// LibreOffice reads the document with the Word import filter of its suffix
// and, when that fails, with the other Word filter (a ".docx" saved under
// ".doc" and the reverse are common); a damaged file is refused rather than
// laid out as plain text. All attempts together end after 120 s. `output` is replaced whole or left as it was.
// Throws InputConversionError; a temporary file that cannot be created
// beside `output` raises std::filesystem::filesystem_error.
void _word_to_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace pdf_stamp
