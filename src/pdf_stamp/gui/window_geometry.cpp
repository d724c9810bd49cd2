/*
 * Sizes and places windows inside a screen work area. _window_geometry fits and centres the main
 * window, and _beside_main_window puts a secondary window next to it or against the edge away from
 * a given rectangle. _usable_work_area supplies the work area both of them start from. They share
 * no state, so a caller takes the work area first and passes its figures on.
 */
#include "pdf_stamp/gui/window_geometry.h"

#include <QtCore/QRect>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace pdf_stamp::gui {

namespace {

// Integer division rounding down, also for negative numerators.
int floor_div(int numerator, int denominator) {
  const int quotient = numerator / denominator;
  // Division truncates toward zero, so a non-zero remainder with differing signs needs one
  // subtracted: -7 / 2 gives -3, returned as -4.
  return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1
                                                                                 : quotient;
}

}  // namespace

ScreenRect _window_geometry(int work_width, int work_height, int work_left, int work_top) {
  // For a 1920 × 1080 area the width is min(1380, 1888) = 1380 and the height min(720, 1048) =
  // 720; x is then left + (1920 − 1380) / 2 = left + 270.
  const int width = std::min(1380, std::max(work_width - 32, 1));
  const int height = std::min(720, std::max(work_height - 32, 1));
  // With a work area under 2 pixels wide, the width stays 1, the difference turns negative, and
  // the max keeps the offset at 0.
  const int x = work_left + std::max(floor_div(work_width - width, 2), 0);
  const int y = work_top + std::max(floor_div(work_height - height, 2), 0);
  return {x, y, width, height};
}

ScreenRect _beside_main_window(const ScreenRect& main, const ScreenRect& avoid, const ScreenRect& work,
                               int width, int height, int min_width) {
  const int work_right = work.left + work.width;
  const int main_right = main.left + main.width;
  // The max comes last, so when the window is taller than the work area its top stays at work.top;
  // e.g. work top 0 and height 1040, window height 600 and main top 700 give min(700, 440) = 440.
  const int top = std::max(work.top, std::min(main.top, work.top + work.height - height));
  if (work_right - main_right >= width) return {main_right, top, width, height};
  if (main.left - work.left >= width) return {main.left - width, top, width, height};
  // No room beside it: the side of the screen away from the preview.
  const bool avoid_on_right = 2 * avoid.left + avoid.width >= 2 * work.left + work.width;
  if (avoid_on_right) {
    const int room = avoid.left - work.left;
    // With room below min_width the window keeps min_width and may reach over the preview.
    const int narrowed = std::max(min_width, std::min(width, room));
    return {work.left, top, narrowed, height};
  }
  const int room = work_right - (avoid.left + avoid.width);
  const int narrowed = std::max(min_width, std::min(width, room));
  // Mirrors the left case, right-aligned to the work area's right edge.
  return {work_right - narrowed, top, narrowed, height};
}

ScreenRect _usable_work_area(const QWidget*) {
#ifdef _WIN32
  if (const std::optional<ScreenRect> area = system_work_area()) return *area;
#endif
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, the area is just big enough for the largest main window plus its
  // 32-pixel margins.
  if (screen == nullptr) return {0, 0, 1380 + 32, 720 + 32};
  QRect area = screen->availableGeometry();
  if (area.isEmpty()) area = screen->geometry();
  return {area.x(), area.y(), area.width(), area.height()};
}

}  // namespace pdf_stamp::gui
