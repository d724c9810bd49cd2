// The screen's work area from SystemParametersInfoW(SPI_GETWORKAREA): a
// non-empty rectangle on the primary monitor.

#include <windows.h>

#include <gtest/gtest.h>

#include "pdf_stamp/gui/window_geometry.h"

namespace {

TEST(WorkAreaOnWindows, IsANonEmptyPartOfThePrimaryScreen) {
  const std::optional<pdf_stamp::gui::ScreenRect> area = pdf_stamp::gui::system_work_area();
  ASSERT_TRUE(area.has_value());
  RECT expected{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &expected, 0));
  EXPECT_EQ(area->left, expected.left);
  EXPECT_EQ(area->top, expected.top);
  // RECT right and bottom are exclusive, so their difference from left and top is the size.
  EXPECT_EQ(area->width, expected.right - expected.left);
  EXPECT_EQ(area->height, expected.bottom - expected.top);
  EXPECT_GT(area->width, 0);
  EXPECT_GT(area->height, 0);
  // SM_CXSCREEN and SM_CYSCREEN give the primary monitor's size, so the right and bottom edges of
  // the work area must not go past it.
  EXPECT_LE(area->left + area->width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_LE(area->top + area->height, GetSystemMetrics(SM_CYSCREEN));
}

}  // namespace
