#pragma once
// Size and place of the main window in the usable area of the screen.

#include <optional>

class QWidget;

namespace pdf_stamp::gui {

// A rectangle in screen pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The main window: at most 1380 × 720, at least 32 pixels of the work area
// left free in each direction (but never narrower or lower than 1 pixel),
// centred in the work area.
ScreenRect _window_geometry(int work_width, int work_height, int work_left = 0, int work_top = 0);

// Where a secondary window goes (screen pixels): beside `main` (the main
// window's frame) where the work area `work` has room for `width`, on the
// right first, then on the left; otherwise against the edge of the work area
// on the side away from `avoid` (the page preview), narrowed to the room
// beside it but never below `min_width`. Its top is the main window's, moved
// into the work area. The result keeps `height`.
ScreenRect _beside_main_window(const ScreenRect& main, const ScreenRect& avoid, const ScreenRect& work,
                               int width, int height, int min_width);

// The area of the primary screen the window may use: the system's work area
// on Windows, else the primary screen's available geometry (the desktop's
// usable area; its full size when the desktop reports none).
ScreenRect _usable_work_area(const QWidget* window);

// The Windows work area (SystemParametersInfoW, SPI_GETWORKAREA), or nullopt
// when the call fails. Defined only in Windows builds.
std::optional<ScreenRect> system_work_area();

}  // namespace pdf_stamp::gui
