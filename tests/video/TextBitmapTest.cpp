// Outlined text in bitmaps. Apart from the other display suites because the font library keeps memory to
// the end of the process, which the address sanitizer's leak check would report.
#include <gtest/gtest.h>

#include <cstring>

#include "display/ZRDisplayUtils.h"

namespace {

uint32_t Pixel(TBitmap &ABitmap, int x, int y) {
  uint32_t v;
  memcpy(&v, static_cast<uint8_t *>(ABitmap.ScanLine(y)) + 4 * x, 4);
  return v & 0xFFFFFF;
}

int CountPixels(TBitmap &ABitmap, uint32_t ARGB) {
  int n = 0;
  for (int y = 0; y < ABitmap.Height(); ++y)
    for (int x = 0; x < ABitmap.Width(); ++x) n += Pixel(ABitmap, x, y) == (ARGB & 0xFFFFFF);
  return n;
}

TEST(TextBitmaps, ShadowTextAndOutlineArePainted) {
  const Gdiplus::ARGB shadow = 0xFF0000FF, text = 0xFFFFFF00, outline = 0xFFFF0000;
  auto plain = CreateTextBitmap("HI", 0x00FFFFFF, shadow, text, outline, 0, 3, POINT{120, 60}, 40,
                                Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
  ASSERT_EQ(plain->Width(), 120);
  ASSERT_EQ(plain->Height(), 60);
  EXPECT_EQ(Pixel(*plain, 0, 0), 0xFFFFFFu) << "the background fills the bitmap";
  EXPECT_EQ(Pixel(*plain, 119, 59), 0xFFFFFFu);
  EXPECT_GT(CountPixels(*plain, text), 50);
  EXPECT_GT(CountPixels(*plain, shadow), 10);
  EXPECT_EQ(CountPixels(*plain, outline), 0) << "outline width 0 draws no outline";

  auto outlined = CreateTextBitmap("HI", 0x00FFFFFF, shadow, text, outline, 4, 3, POINT{120, 60}, 40,
                                   Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
  EXPECT_GT(CountPixels(*outlined, outline), 20);
  // The fill comes last, over the inner half of the outline.
  EXPECT_GT(CountPixels(*outlined, text), 50);
}

TEST(TextBitmaps, StatusTextsCanBeRead) {
  auto bitmap = CreateStatusTextBitmap("No video", 2, 2, POINT{200, 50}, 24);
  EXPECT_EQ(Pixel(*bitmap, 0, 0), uint32_t(ColorToARGB(StatusBackColor) & 0xFFFFFF));
  EXPECT_GT(CountPixels(*bitmap, ColorToARGB(StatusTextColor)), 30);
  EXPECT_NE(StatusTextColor, StatusBackColor);
}

} // namespace
