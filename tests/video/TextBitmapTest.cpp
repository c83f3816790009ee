// Outlined text in bitmaps. Apart from the other display suites because the font library keeps memory to
// the end of the process, which the address sanitizer's leak check would report.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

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

// Every pixel of the bitmap, as 0x00RRGGBB.
std::vector<uint32_t> Pixels(TBitmap &ABitmap) {
  std::vector<uint32_t> all;
  for (int y = 0; y < ABitmap.Height(); ++y)
    for (int x = 0; x < ABitmap.Width(); ++x) all.push_back(Pixel(ABitmap, x, y));
  return all;
}

int NotBackground(TBitmap &ABitmap) {
  int n = 0;
  for (uint32_t p : Pixels(ABitmap)) n += p != 0xFFFFFFu;
  return n;
}

TEST(TextBitmaps, ValuesAtTheBoundaries) {
  // Sizes, font sizes, outline widths, shadow offsets and alignments at and beyond their ranges: a negative
  // size raises; any other value gives a bitmap of the size asked for, painted with what can be drawn. A shadow
  // offset beyond the bitmap puts no shadow on it; an alignment beside the three counts as the near side.
  const Gdiplus::ARGB shadow = 0xFF0000FF, text = 0xFFFFFF00, outline = 0xFFFF0000;
  auto make = [&](POINT ASize, int32_t AFont, int32_t AOutline, int32_t AShadow, int AAlign) {
    return CreateTextBitmap("HI", 0x00FFFFFF, shadow, text, outline, AOutline, AShadow, ASize, AFont,
                            Gdiplus::StringAlignment(AAlign), Gdiplus::StringAlignment(AAlign));
  };
  const POINT size{120, 60};
  EXPECT_THROW(make(POINT{-1, -1}, 40, 0, 3, 1), std::exception);
  EXPECT_THROW(make(POINT{10, -1}, 40, 0, 3, 1), std::exception);
  for (POINT empty : {POINT{0, 0}, POINT{0, 10}, POINT{10, 0}}) {
    auto bitmap = make(empty, 40, 0, 3, 1);
    EXPECT_EQ(bitmap->Width() * bitmap->Height(), 0);
  }
  auto tiny = make(POINT{1, 1}, 40, 2, 3, 1);
  ASSERT_EQ(tiny->Width(), 1);
  EXPECT_EQ(tiny->Height(), 1);

  for (int32_t font : {INT32_MIN, -40, -1, 0}) {
    auto bitmap = make(size, font, 2, 3, 1);
    ASSERT_EQ(bitmap->Width(), 120) << font;
    EXPECT_EQ(NotBackground(*bitmap), 0) << "font size " << font << " draws nothing";
  }
  for (int32_t font : {1, 5000, INT32_MAX}) {
    auto bitmap = make(size, font, 2, 3, 1);
    EXPECT_EQ(bitmap->Width() * bitmap->Height(), 120 * 60) << font;
  }
  auto drawn = make(size, 40, 0, 3, 1);
  EXPECT_GT(CountPixels(*drawn, text), 50);

  for (int32_t width : {INT32_MIN, -1, 0}) {
    auto bitmap = make(size, 40, width, 3, 1);
    EXPECT_EQ(Pixels(*bitmap), Pixels(*drawn)) << "outline width " << width << " draws no outline";
    // No outline: its colour shows nowhere, so another colour gives the same bitmap.
    auto green = CreateTextBitmap("HI", 0x00FFFFFF, shadow, text, 0xFF00FF00, width, 3, size, 40,
                                  Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
    EXPECT_EQ(Pixels(*green), Pixels(*bitmap)) << width;
  }
  for (int32_t width : {1000, INT32_MAX}) {
    auto bitmap = make(size, 40, width, 3, 1);
    EXPECT_GT(CountPixels(*bitmap, text), 50) << width;
  }

  for (int32_t offset : {INT32_MIN, -1000, -120, 120, 1000, INT32_MAX}) {
    auto bitmap = make(size, 40, 0, offset, 1);
    EXPECT_EQ(CountPixels(*bitmap, shadow), 0) << "shadow offset " << offset;
    EXPECT_EQ(CountPixels(*bitmap, text), CountPixels(*drawn, text)) << offset;
  }
  EXPECT_GT(CountPixels(*drawn, shadow), 10);

  auto nearSide = make(size, 40, 0, 3, 0);
  // The alignment type holds the values 0 to 3 (its two bits); 3, beside the three alignments, is the near side.
  EXPECT_EQ(Pixels(*make(size, 40, 0, 3, 3)), Pixels(*nearSide));
  auto farSide = make(size, 40, 0, 3, 2);
  EXPECT_NE(Pixels(*farSide), Pixels(*nearSide));
  EXPECT_NE(Pixels(*drawn), Pixels(*nearSide));
}

TEST(TextBitmaps, TheSameTextGivesTheSameBitmapEveryTime) {
  // Nothing is kept between calls (fonts, glyph outlines): the same text gives the same bitmap twice and four
  // times in a row, and again after a bitmap of another text, size and font size.
  auto make = [](const char *AText, POINT ASize, int32_t AFont) {
    return CreateTextBitmap(AText, 0x00FFFFFF, 0xFF0000FF, 0xFFFFFF00, 0xFFFF0000, 3, 2, ASize, AFont,
                            Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentNear);
  };
  auto first = make("Camera 1", POINT{160, 40}, 24);
  const std::vector<uint32_t> pixels = Pixels(*first);
  EXPECT_GT(NotBackground(*first), 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pixels(*make("Camera 1", POINT{160, 40}, 24)), pixels) << i;
  make("Other text, longer, wrapped", POINT{60, 90}, 13);
  EXPECT_EQ(Pixels(*make("Camera 1", POINT{160, 40}, 24)), pixels);
  auto status = CreateStatusTextBitmap("No video", 2, 2, POINT{200, 50}, 24);
  EXPECT_EQ(Pixels(*CreateStatusTextBitmap("No video", 2, 2, POINT{200, 50}, 24)), Pixels(*status));
}

// The rows and columns that hold a pixel of the colour: top, bottom, left, right (-1 for none).
struct TExtent {
  int Top = -1, Bottom = -1, Left = -1, Right = -1;
};
TExtent ExtentOf(TBitmap &ABitmap, uint32_t AColour) {
  TExtent e;
  for (int y = 0; y < ABitmap.Height(); ++y)
    for (int x = 0; x < ABitmap.Width(); ++x)
      if (Pixel(ABitmap, x, y) == (AColour & 0xFFFFFF)) {
        if (e.Top < 0) e.Top = y;
        e.Bottom = y;
        e.Left = e.Left < 0 ? x : std::min(e.Left, x);
        e.Right = std::max(e.Right, x);
      }
  return e;
}

TEST(TextBitmaps, TextLiesWhereItsAlignmentsPutItAndWraps) {
  const Gdiplus::ARGB shadow = 0xFF0000FF, text = 0xFFFFFF00, outline = 0xFFFF0000;
  // Across the far side and down the near side: the text in the upper right; centred: in the middle.
  auto corner = CreateTextBitmap("I", 0x00FFFFFF, shadow, text, outline, 0, 0, POINT{200, 100}, 30,
                                 Gdiplus::StringAlignmentFar, Gdiplus::StringAlignmentNear);
  const TExtent c = ExtentOf(*corner, text);
  ASSERT_GE(c.Top, 0);
  EXPECT_GT(c.Left, 150);
  EXPECT_LT(c.Bottom, 50);
  auto centred = CreateTextBitmap("HIH", 0x00FFFFFF, shadow, text, outline, 0, 0, POINT{200, 100}, 30,
                                  Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
  const TExtent m = ExtentOf(*centred, text);
  ASSERT_GE(m.Top, 0);
  EXPECT_NEAR((m.Left + m.Right) / 2.0, 99.5, 4);
  EXPECT_NEAR((m.Top + m.Bottom) / 2.0, 49.5, 8);
  // A text wider than the bitmap wraps onto lines below each other.
  auto wrapped = CreateTextBitmap("HIH HIH HIH", 0x00FFFFFF, shadow, text, outline, 0, 0, POINT{90, 150}, 24,
                                  Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
  const TExtent w = ExtentOf(*wrapped, text);
  ASSERT_GE(w.Top, 0);
  EXPECT_GT(w.Bottom - w.Top, 2 * 24);

  // The shadow pass: the text at the offset in the shadow colour, outlined one pixel wide in it. Where the
  // text pass does not reach, the bitmap shows exactly that.
  auto apart = CreateTextBitmap("I", 0x00FFFFFF, shadow, text, outline, 0, 40, POINT{120, 90}, 24,
                                Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentNear);
  TBitmap expected(120, 90, pf32bit);
  expected.Canvas().Pen.Color = 0x00FFFFFF;
  expected.Canvas().Brush.Color = 0x00FFFFFF;
  expected.Canvas().Rectangle(0, 0, 120, 90);
  DrawOutlinedText(expected.Canvas().Handle(), RECT{40, 40, 160, 130}, "I", 24, shadow, 1, shadow,
                   Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentNear, false, Gdiplus::FontStyleRegular,
                   "Arial", true);
  const TExtent t = ExtentOf(*apart, text);
  ASSERT_GE(t.Bottom, 0);
  ASSERT_LT(t.Bottom, 36);
  int compared = 0, shadowPixels = 0;
  for (int y = 36; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      ++compared;
      shadowPixels += Pixel(expected, x, y) != 0xFFFFFFu;
      ASSERT_EQ(Pixel(*apart, x, y), Pixel(expected, x, y)) << x << "," << y;
    }
  EXPECT_GT(shadowPixels, 20);
  EXPECT_GT(compared, 0);
}

} // namespace
