#pragma once
// A check of a source image's content that the window hands to a library
// import: the conversion's decoder, which the stores may not call themselves.

#include <filesystem>
#include <functional>

namespace pdf_stamp {

// Reads `source` and throws an exception derived from std::invalid_argument,
// whose what() is the complete user message, when it holds no usable
// picture. The libraries run it after their own checks of the name and the
// suffix and before they create or copy anything, and refuse the import with
// its message. An empty check accepts every file.
using ImageContentCheck = std::function<void(const std::filesystem::path& source)>;

}  // namespace pdf_stamp
