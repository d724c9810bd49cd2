#pragma once
// The two ways a Word document becomes a PDF. _word_to_pdf picks one by
// platform; each throws InputConversionError with the user's message and
// releases everything it started (COM, Word, child processes, temporary
// folders) on every path. Neither checks the produced file; the caller does.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

namespace pdf_stamp::word {

#ifdef _WIN32
// Microsoft Word through COM automation, a separate Word instance of its own.
// Both paths are absolute.
void convert_with_word(const std::filesystem::path& source, const std::filesystem::path& output);
#else
// The first of "soffice" and "libreoffice" found in the PATH of this moment,
// as a path to an executable regular file.
std::optional<std::filesystem::path> find_libreoffice();

inline constexpr std::chrono::seconds LIBREOFFICE_TIME_LIMIT{120};

// LibreOffice headless with a private profile; its whole process group is
// ended after `time_limit`. `output` is replaced by the produced PDF in one
// rename, or left as it was. Both paths are absolute.
void convert_with_libreoffice(const std::filesystem::path& soffice,
                              const std::filesystem::path& source,
                              const std::filesystem::path& output,
                              std::chrono::milliseconds time_limit = LIBREOFFICE_TIME_LIMIT,
                              const std::atomic<bool>* cancel = nullptr);
#endif

}  // namespace pdf_stamp::word
