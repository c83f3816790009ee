// The 32-bit bitmap and its canvas.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "platform/text/GdiText.h"
#include "platform/text/Graphics.h"
#include "tests/AllocFailure.h"

namespace {

uint32_t Pixel(TBitmap &ABitmap, int x, int y) {
  uint32_t v;
  std::memcpy(&v, static_cast<uint8_t *>(ABitmap.ScanLine(y)) + x * 4, 4);
  return v & 0xFFFFFF;
}

TEST(Bitmap, LabelBoxWithBorderAndText) {
  // A caption box: measured with bold 12-point Arial, 4 pixels larger, black with a grey border, text at (2,
  // 2).
  TBitmap measure(1, 1);
  measure.Canvas().Font.SetName("Arial");
  measure.Canvas().Font.SetSize(12);
  measure.Canvas().Font.SetStyle(fsBold);
  SIZE ext = measure.Canvas().TextExtent("Cam 1");
  EXPECT_EQ(measure.Canvas().Font.Height(), -16);

  TBitmap b(ext.cx + 4, ext.cy + 4, pf32bit);
  TCanvas &c = b.Canvas();
  c.Font.Assign(measure.Canvas().Font);
  c.Font.Color = clWhite;
  c.Brush.Color = clBlack;
  c.Pen.Color = TColor(RGB(64, 64, 64));
  c.Rectangle(0, 0, b.Width(), b.Height());
  c.Brush.Style = bsClear;
  c.TextOut(2, 2, "Cam 1");
  EXPECT_EQ(Pixel(b, 0, 0), 0x404040u);
  EXPECT_EQ(Pixel(b, b.Width() - 1, b.Height() - 1), 0x404040u);
  EXPECT_EQ(Pixel(b, 1, 1), 0u);
  int white = 0;
  for (int y = 2; y < b.Height() - 2; ++y)
    for (int x = 2; x < b.Width() - 2; ++x)
      white += Pixel(b, x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 10);
  // The canvas measures as GDI does with the same font.
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT f = CreateFontW(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  SelectObject(dc, f);
  SIZE gdi{};
  GetTextExtentPoint32W(dc, u"Cam 1", 5, &gdi);
  EXPECT_EQ(gdi.cx, ext.cx);
  EXPECT_EQ(gdi.cy, ext.cy);
  DeleteDC(dc);
  DeleteObject(f);
}

TEST(Bitmap, TextRectClipsAndFillsWithTheBrush) {
  TBitmap b(60, 30);
  TCanvas &c = b.Canvas();
  c.Font.SetName("Arial");
  c.Font.SetHeight(20);
  c.Font.Color = clWhite;
  c.Brush.Color = clBlue;
  RECT r{5, 5, 25, 20};
  c.TextRect(r, 5, 5, "MMMMMM");
  EXPECT_EQ(Pixel(b, 4, 10), 0u);
  EXPECT_EQ(Pixel(b, 25, 10), 0u); // nothing past the rectangle
  int blue = 0, ink = 0;
  for (int y = 5; y < 20; ++y)
    for (int x = 5; x < 25; ++x) {
      blue += Pixel(b, x, y) == 0x0000FFu;
      ink += Pixel(b, x, y) != 0x0000FFu;
    }
  EXPECT_GT(blue, 0);
  EXPECT_GT(ink, 0);
}

TEST(Bitmap, TwentyFourBitsForScanLinesOnly) {
  TBitmap b(3, 2, pf24bit);
  EXPECT_EQ(b.BitsPerPixel(), 24);
  EXPECT_EQ(b.RowBytes(), 12);
  auto *row = static_cast<uint8_t *>(b.ScanLine(1));
  row[6] = 0x11; // blue, green, red of pixel 2
  row[7] = 0x22;
  row[8] = 0x33;
  EXPECT_EQ(static_cast<uint8_t *>(b.ScanLine(1)) - static_cast<uint8_t *>(b.ScanLine(0)), 12);
  EXPECT_THROW(b.Canvas().FillRect(RECT{0, 0, 1, 1}), EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(2), EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
  // To 32 bits and back, the colours stay.
  b.SetPixelFormat(pf32bit);
  EXPECT_EQ(Pixel(b, 2, 1), 0x332211u);
  b.Canvas().FillRect(RECT{0, 0, 1, 1}); // now it draws (white brush)
  EXPECT_EQ(Pixel(b, 0, 0), 0xFFFFFFu);
  b.SetPixelFormat(pf24bit);
  auto *back = static_cast<uint8_t *>(b.ScanLine(1));
  EXPECT_EQ(back[8], 0x33);
  EXPECT_EQ(static_cast<uint8_t *>(b.ScanLine(0))[0], 0xFF);
  EXPECT_THROW(b.SetPixelFormat(pf8bit), EInvalidGraphic);
}

TEST(Bitmap, ResizeAssignAndDraw) {
  TBitmap a(4, 4);
  a.Canvas().Brush.Color = clRed;
  a.Canvas().FillRect(RECT{0, 0, 4, 4});
  a.SetSize(6, 3);
  EXPECT_EQ(Pixel(a, 3, 2), 0xFF0000u); // pixels read as 0x00RRGGBB
  EXPECT_EQ(Pixel(a, 4, 0), 0u);
  EXPECT_THROW(a.ScanLine(3), EInvalidGraphicOperation);

  TBitmap copy;
  copy.Assign(a);
  a.Canvas().Brush.Color = clLime;
  a.Canvas().FillRect(RECT{0, 0, 6, 3});
  EXPECT_EQ(Pixel(copy, 0, 0), 0xFF0000u);
  EXPECT_EQ(copy.Width(), 6);

  TBitmap target(12, 8);
  target.Canvas().Draw(1, 1, copy);
  EXPECT_EQ(Pixel(target, 1, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(target, 0, 0), 0u);
  target.Canvas().StretchDraw(RECT{0, 4, 12, 8}, a);
  EXPECT_EQ(Pixel(target, 11, 7), 0x00FF00u);
}

// A copy that runs out of memory keeps the bitmap it was made over, size, depth and pixels.
TEST(Bitmap, FailedAssignKeepsThePicture) {
  TBitmap source(5, 3);
  source.Canvas().Brush.Color = clBlue;
  source.Canvas().FillRect(RECT{0, 0, 5, 3});
  TBitmap target(7, 2, pf24bit);
  static_cast<uint8_t *>(target.ScanLine(1))[6 * 3 + 2] = 0x5A;
  const uint64_t failed = test_support::ExpectFailedAllocationsChangeNothing([&] { target.Assign(source); }, [&] {
    ASSERT_EQ(target.Width(), 7);
    ASSERT_EQ(target.Height(), 2);
    EXPECT_EQ(target.PixelFormat(), pf24bit);
    EXPECT_EQ(static_cast<uint8_t *>(target.ScanLine(1))[6 * 3 + 2], 0x5A);
  });
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(target.Width(), 5);
  EXPECT_EQ(Pixel(target, 4, 2), 0x0000FFu);
}

// A measure that runs out of memory leaves no font selected in the canvas's DC, so the font can still be freed.
TEST(Bitmap, FailedMeasureLeavesTheFontFree) {
  TBitmap b(8, 8);
  b.Canvas().Font.SetName("Arial");
  HFONT font = b.Canvas().Font.Handle();
  const uint64_t failed = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { b.Canvas().TextWidth("a text long enough to be copied \xc3\xa9"); },
      [&] { ASSERT_EQ(font->SelectCount.load(), 0); });
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(font->SelectCount.load(), 0);
}

// Places at the far ends of the coordinates lie outside any bitmap: nothing is drawn and no size wraps around.
TEST(Bitmap, DrawnAtTheEdgeOfTheCoordinates) {
  TBitmap source(4, 4);
  source.Canvas().Brush.Color = clRed;
  source.Canvas().FillRect(RECT{0, 0, 4, 4});
  TBitmap target(6, 6);
  target.Canvas().Draw(INT_MAX - 1, 0, source);
  target.Canvas().Draw(0, INT_MAX - 2, source);
  target.Canvas().StretchDraw(RECT{INT_MIN, 0, INT_MAX, 3}, source);
  target.Canvas().StretchDraw(RECT{0, INT_MAX, 3, INT_MIN}, source);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(Pixel(target, x, y), 0u) << x << "," << y;
  target.Canvas().Draw(-2, -2, source); // a place partly outside still draws what falls inside
  EXPECT_EQ(Pixel(target, 1, 1), 0xFF0000u);
  EXPECT_EQ(Pixel(target, 2, 2), 0u);
}

// Text that runs out of memory while it is laid out paints nothing: not even its rectangle's background.
TEST(Bitmap, FailedTextPaintsNothing) {
  TBitmap b(24, 12);
  b.Canvas().Font.SetName("Courier New"); // a face and size no other test draws, so no glyph is made yet
  b.Canvas().Font.SetHeight(-27);
  b.Canvas().Brush.Color = clLime;
  const uint64_t failed = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { b.Canvas().TextRect(RECT{0, 0, 24, 12}, 1, 1, "Wq\xc3\xa9\xe2\x82\xac"); }, [&] {
        for (int y = 0; y < 12; ++y)
          for (int x = 0; x < 24; ++x)
            ASSERT_EQ(Pixel(b, x, y), 0u) << x << "," << y;
      });
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(Pixel(b, 23, 11), 0x00FF00u);
}

TEST(Bitmap, Colours) {
  // The system colours by their index (0xFF0000nn), each as the platform's default theme shows it.
  const struct {
    TColor Color;
    COLORREF Want;
  } colours[] = {
      {clWindow, RGB(255, 255, 255)},       {TColor(0xFF00000D), RGB(0, 120, 215)}, // highlight
      {TColor(0xFF00000E), RGB(255, 255, 255)},                                     // highlighted text
      {clBtnFace, RGB(240, 240, 240)},      {TColor(0xFF000010), RGB(160, 160, 160)}, // button shadow
      {TColor(0xFF000011), RGB(109, 109, 109)},                                     // grey text
      {TColor(0xFF000014), RGB(255, 255, 255)},                                     // button highlight
      {clWindowText, 0},                    {TColor(0xFF000012), 0},                // button text
      {TColor(0x80808080), 0}, // no system colour has that index
      {0x123456, 0x123456},
  };
  for (const auto &c : colours) EXPECT_EQ(ColorToRGB(c.Color), c.Want) << std::hex << uint32_t(c.Color);
}

TEST(Bitmap, SavedAsABitmapFile) {
  TBitmap b(3, 2);
  b.Canvas().Brush.Color = clRed;
  b.Canvas().FillRect(RECT{0, 1, 3, 2}); // bottom row red
  TMemoryStream out;
  b.SaveToStream(out);
  const std::vector<uint8_t> &f = out.Bytes();
  ASSERT_EQ(f.size(), 14u + 40u + 3u * 4u * 2u);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(f[10], 54);
  EXPECT_EQ(f[14 + 4], 3);    // width
  EXPECT_EQ(f[14 + 8], 2);    // height, positive: rows bottom-up
  EXPECT_EQ(f[14 + 14], 32);  // bits per pixel
  EXPECT_EQ(f[54 + 2], 0xFF); // the first row stored is the bottom one
  EXPECT_EQ(f[54 + 12 + 2], 0x00);
}

TEST(Bitmap, CopyImageCopiesOrScales) {
  TBitmap b(2, 2);
  b.Canvas().Brush.Color = clBlue;
  b.Canvas().FillRect(RECT{1, 0, 2, 2});
  HBITMAP same = CopyImage(b.Handle(), IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE);
  HBITMAP big = CopyImage(b.Handle(), IMAGE_BITMAP, 4, 4, 0);
  ASSERT_NE(same, nullptr);
  ASSERT_NE(big, nullptr);
  TBitmap a, c;
  a.SetHandle(same);
  c.SetHandle(big);
  EXPECT_EQ(a.Width(), 2);
  EXPECT_EQ(Pixel(a, 1, 1), 0x0000FFu);
  EXPECT_EQ(Pixel(a, 0, 1), 0u);
  EXPECT_EQ(c.Width(), 4);
  EXPECT_EQ(Pixel(c, 3, 3), 0x0000FFu);
  EXPECT_EQ(Pixel(c, 1, 3), 0u);
  EXPECT_EQ(CopyImage(b.Handle(), 1, 0, 0, 0), nullptr);
  // A size of 0 keeps the bitmap's own on that axis, without LR_DEFAULTSIZE too; 1 is a size like any other.
  const struct {
    int W, H, WantW, WantH;
  } sizes[] = {{0, 0, 2, 2}, {0, 4, 2, 4}, {1, 0, 1, 2}, {1, 1, 1, 1}};
  for (const auto &s : sizes) {
    TBitmap d;
    d.SetHandle(CopyImage(b.Handle(), IMAGE_BITMAP, s.W, s.H, 0));
    EXPECT_EQ(d.Width(), s.WantW) << s.W << " x " << s.H;
    EXPECT_EQ(d.Height(), s.WantH) << s.W << " x " << s.H;
  }
}

} // namespace
