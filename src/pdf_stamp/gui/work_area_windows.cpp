// The work area on Windows: the screen without the taskbar and docked bars.
// Declares the one user32 function it needs instead of including <windows.h>.

#include "pdf_stamp/gui/window_geometry.h"

extern "C" {
struct OrvaneWin32Rect {
  long left;
  long top;
  long right;
  long bottom;
};
__declspec(dllimport) int __stdcall SystemParametersInfoW(unsigned int action, unsigned int param,
                                                          void* value, unsigned int flags);
}

namespace pdf_stamp::gui {

namespace {
constexpr unsigned int SPI_GETWORKAREA = 48;
}

std::optional<ScreenRect> system_work_area() {
  OrvaneWin32Rect rect{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &rect, 0) == 0) return std::nullopt;
  return ScreenRect{int(rect.left), int(rect.top), int(rect.right - rect.left),
                    int(rect.bottom - rect.top)};
}

}  // namespace pdf_stamp::gui
