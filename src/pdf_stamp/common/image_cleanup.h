#pragma once
// The clean-up chosen for one seal or signature picture: plain data shared by
// the conversion, which does the work, the stores, which remember the choice
// per picture, and the window, which offers it.

namespace pdf_stamp {

// Brightness (0..255) from which a pixel counts as paper, measured on its
// darkest channel after the paper's own tint is taken out.
inline constexpr int DEFAULT_WHITE_THRESHOLD = 235;

struct SealCleanup {
  // "去除白色背景": paper becomes transparent, with a soft edge.
  bool remove_white_background = false;
  // Pixels at or above this brightness are paper; over the 128 levels below
  // it a pixel turns from paper into opaque ink, so that over white it looks
  // exactly as before. Valid from 1 to 255.
  int white_threshold = DEFAULT_WHITE_THRESHOLD;
  // Cut every border row and column that holds no ink.
  bool trim_borders = false;

  // Whether the picture is used as it is.
  bool none() const { return !remove_white_background && !trim_borders; }
  bool operator==(const SealCleanup&) const = default;
};

}  // namespace pdf_stamp
