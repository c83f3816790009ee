// GDI objects and blits of the 32-bit DCs: selection rules, DIB orientation, fills, raster operations,
// and StretchBlt (halftone against libswscale itself).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "TextTestUtil.h"

using texttest::TSurface;

namespace {

TEST(GdiObjects, BitmapSelectionRules) {
  TSurface a(4, 4), b(4, 4);
  // A bitmap sits in one DC at a time, and is not freed while it is there.
  EXPECT_EQ(SelectObject(b.DC, a.Bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(a.Bitmap));
  // A DC over foreign pixels takes no bitmap at all.
  uint32_t pixels[4] = {};
  HDC view = CreateDCForPixels(pixels, 2, 2, 8);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(SelectObject(view, b.Bitmap), nullptr);
  DeleteDC(view);
  // Once deselected (another bitmap selected in its place) it can go into another DC and be freed.
  HBITMAP other = CreateCompatibleBitmap(a.DC, 2, 2);
  HGDIOBJ old = SelectObject(a.DC, other);
  EXPECT_EQ(old, a.Bitmap);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(dc, a.Bitmap) != nullptr, true);
  DeleteDC(dc); // lets go of a.Bitmap
  SelectObject(a.DC, a.Bitmap);
  EXPECT_TRUE(DeleteObject(other));
}

TEST(GdiObjects, SelectedObjectsAndStockObjectsSurviveDelete) {
  TSurface s(2, 2);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HGDIOBJ old = SelectObject(s.DC, brush);
  EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(DeleteObject(brush));
  SelectObject(s.DC, old);
  EXPECT_TRUE(DeleteObject(brush));
  // Stock objects answer TRUE and stay usable.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  RECT r{0, 0, 2, 2};
  FillRect(s.DC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(s.At(1, 1) & 0xFFFFFF, 0u);
  EXPECT_FALSE(DeleteObject(nullptr));
  EXPECT_FALSE(DeleteObject(s.DC));
  EXPECT_EQ(SelectObject(s.DC, nullptr), nullptr);
}

TEST(GdiObjects, BottomUpAndTopDownDibsDrawTheSamePicture) {
  TSurface top(3, 2, 0, false), bottom(3, 2, 0, true);
  RECT r{0, 0, 3, 1};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(top.DC, &r, red);
  FillRect(bottom.DC, &r, red);
  DeleteObject(red);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(top.At(x, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(bottom.At(x, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(bottom.At(x, 1) & 0xFFFFFF, 0u);
  }
  // In memory a bottom-up DIB keeps its top row last.
  EXPECT_EQ(top.Bits[2], 0xFF);
  EXPECT_EQ(bottom.Bits[2], 0x00);
  EXPECT_EQ(bottom.Bits[3 * 4 + 2], 0xFF);
}

TEST(GdiObjects, DibSectionRefusesWhatItCannotHold) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = 4;
  bi.bmiHeader.biPlanes = 1;
  void *bits = reinterpret_cast<void *>(1);
  for (WORD depth : {1, 8, 16}) {
    bi.bmiHeader.biBitCount = depth;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << depth;
    EXPECT_EQ(bits, nullptr);
  }
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biWidth = 1 << 16;
  bi.bmiHeader.biHeight = 1 << 16; // 16 GiB
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // A 24-bit DIB exists but cannot be drawn on here.
  bi.bmiHeader.biWidth = bi.bmiHeader.biHeight = 3;
  bi.bmiHeader.biBitCount = 24;
  HBITMAP b24 = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b24, nullptr);
  EXPECT_EQ(b24->Stride, 12); // rows padded to four bytes
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(dc, b24), nullptr);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(b24));
}

TEST(GdiDrawing, FillRectClipsAndKeepsTheFourthByte) {
  TSurface s(4, 3, 0x7F000000);
  RECT r{-5, 1, 3, 100};
  HBRUSH b = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(FillRect(s.DC, &r, b), 1);
  DeleteObject(b);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(s.At(x, y), (y >= 1 && x < 3) ? 0x7F102030u : 0x7F000000u) << x << "," << y;
  FillRect(s.DC, &r, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
  EXPECT_EQ(s.At(0, 1), 0x7F102030u);
}

TEST(GdiDrawing, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  TSurface s(6, 5, 0xFFFFFF);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(64, 64, 64));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  HGDIOBJ op = SelectObject(s.DC, pen), ob = SelectObject(s.DC, brush);
  Rectangle(s.DC, 1, 1, 5, 4);
  const char *want[5] = {"......", ".gggg.", ".g##g.", ".gggg.", "......"};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      char c = want[y][x];
      uint32_t v = c == '.' ? 0xFFFFFF : c == 'g' ? 0x404040 : 0;
      EXPECT_EQ(s.At(x, y) & 0xFFFFFF, v) << x << "," << y;
    }
  // Without a pen GDI leaves out the last row and column of the fill.
  SelectObject(s.DC, GetStockObject(NULL_PEN));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(s.DC, red);
  Rectangle(s.DC, 0, 0, 3, 3);
  EXPECT_EQ(s.At(1, 1) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(s.At(2, 1) & 0xFFFFFF, 0x404040u);
  SelectObject(s.DC, op);
  SelectObject(s.DC, ob);
  DeleteObject(pen);
  DeleteObject(brush);
  DeleteObject(red);
}

TEST(GdiBlit, BitBltClipsToBothSides) {
  TSurface src(3, 3), dst(4, 4, 0xEEEEEEEE);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      src.Set(x, y, 0x11000000u * (y + 1) + uint32_t(y * 3 + x));
  // Source starts one pixel outside to the left and top; the destination is partly off the DC.
  ASSERT_TRUE(BitBlt(dst.DC, 2, 2, 4, 4, src.DC, -1, -1, SRCCOPY));
  EXPECT_EQ(dst.At(3, 3), 0x11000000u); // source (0,0), all four bytes copied
  EXPECT_EQ(dst.At(2, 2), 0xEEEEEEEEu); // came from outside the source: untouched
  EXPECT_EQ(dst.At(2, 3), 0xEEEEEEEEu);
  ASSERT_TRUE(BitBlt(dst.DC, -2, -2, 3, 3, src.DC, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(0, 0), 0x33000008u); // source (2,2)
  EXPECT_EQ(dst.At(1, 0), 0xEEEEEEEEu);
  // Refused calls say why, as the platform's callers read it.
  for (const auto &[dest, source, rop] : {std::tuple{dst.DC, src.DC, DWORD(0x12345678)},
                                          std::tuple{dst.DC, HDC(nullptr), DWORD(SRCCOPY)},
                                          std::tuple{HDC(nullptr), src.DC, DWORD(SRCCOPY)}}) {
    SetLastError(0);
    EXPECT_FALSE(BitBlt(dest, 0, 0, 1, 1, source, 0, 0, rop));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

TEST(GdiBlit, OverlappingCopyWithinOneDC) {
  TSurface s(5, 1);
  for (int x = 0; x < 5; ++x)
    s.Set(x, 0, uint32_t(x + 1));
  ASSERT_TRUE(BitBlt(s.DC, 1, 0, 4, 1, s.DC, 0, 0, SRCCOPY));
  const uint32_t want[5] = {1, 1, 2, 3, 4};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(s.At(x, 0), want[x]);
}

TEST(GdiBlit, RasterOperations) {
  struct TCase {
    DWORD Rop;
    uint32_t Want;
  } cases[] = {
      {SRCCOPY, 0xAA0F0F0Fu},    {SRCPAINT, 0xFA3F3F3Fu},  {SRCAND, 0xA0050505u},    {SRCINVERT, 0x5A3A3A3Au},
      {NOTSRCCOPY, 0x55F0F0F0u}, {DSTINVERT, 0xF0CACACAu}, {BLACKNESS, 0xF0000000u}, {WHITENESS, 0xF0FFFFFFu},
      {PATCOPY, 0xF0030201u}, // the DC's brush, fourth byte kept
  };
  TSurface src(1, 1, 0xAA0F0F0Fu);
  HBRUSH brush = CreateSolidBrush(RGB(3, 2, 1));
  for (const TCase &c : cases) {
    TSurface dst(1, 1, 0xF0353535u);
    HGDIOBJ old = SelectObject(dst.DC, brush);
    ASSERT_TRUE(BitBlt(dst.DC, 0, 0, 1, 1, src.DC, 0, 0, c.Rop));
    EXPECT_EQ(dst.At(0, 0), c.Want) << std::hex << c.Rop;
    SelectObject(dst.DC, old);
  }
  DeleteObject(brush);
}

TEST(GdiBlit, NearestStretchAndMirroring) {
  TSurface src(2, 2), dst(4, 4);
  src.Set(0, 0, 1);
  src.Set(1, 0, 2);
  src.Set(0, 1, 3);
  src.Set(1, 1, 4);
  SetStretchBltMode(dst.DC, COLORONCOLOR);
  ASSERT_TRUE(StretchBlt(dst.DC, 0, 0, 4, 4, src.DC, 0, 0, 2, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.At(x, y), uint32_t(1 + x / 2 + 2 * (y / 2)));
  // A negative width runs leftwards from its origin: the copy is mirrored into columns 0..3.
  ASSERT_TRUE(StretchBlt(dst.DC, 3, 0, -4, 2, src.DC, 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(dst.At(0, 0), 2u);
  EXPECT_EQ(dst.At(3, 0), 1u);
  EXPECT_EQ(dst.At(3, 1), 1u);
  // Mirroring both sides cancels out.
  ASSERT_TRUE(StretchBlt(dst.DC, 3, 0, -2, 1, src.DC, 1, 0, -2, 1, SRCCOPY));
  EXPECT_EQ(dst.At(2, 0), 1u);
  EXPECT_EQ(dst.At(3, 0), 2u);
  // The source rectangle must lie inside the source.
  EXPECT_FALSE(StretchBlt(dst.DC, 0, 0, 4, 4, src.DC, 1, 0, 2, 2, SRCCOPY));
}

TEST(GdiBlit, HalftoneEqualsLibswscaleAreaFilter) {
  const int sw = 37, sh = 23, dw = 16, dh = 11;
  std::mt19937 rng(7);
  for (bool bottomUp : {false, true}) {
    TSurface src(sw, sh, 0, bottomUp), dst(dw + 2, dh + 2, 0x12345678);
    // The peer gets the picture as an FFmpeg frame holds it: rows 64-byte aligned, padded with zeros.
    const int stride = (sw * 4 + 63) / 64 * 64;
    std::vector<uint8_t> packed(size_t(stride) * sh + 64);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        uint32_t v = rng();
        src.Set(x, y, v);
        std::memcpy(&packed[size_t(y) * stride + size_t(x) * 4], &v, 4);
      }
    SetStretchBltMode(dst.DC, HALFTONE);
    ASSERT_TRUE(StretchBlt(dst.DC, 1, 1, dw, dh, src.DC, 0, 0, sw, sh, SRCCOPY));

    SwsContext *ctx = sws_getContext(sw, sh, AV_PIX_FMT_BGRA, dw, dh, AV_PIX_FMT_BGRA,
                                     SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> peer(size_t(dw) * dh * 4);
    const uint8_t *sp[4] = {packed.data()};
    int ss[4] = {stride};
    uint8_t *dp[4] = {peer.data()};
    int ds[4] = {dw * 4};
    sws_scale(ctx, sp, ss, 0, sh, dp, ds);
    sws_freeContext(ctx);
    size_t diffs = 0;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        uint32_t want;
        std::memcpy(&want, &peer[(size_t(y) * dw + x) * 4], 4);
        diffs += dst.At(x + 1, y + 1) != want;
      }
    EXPECT_EQ(diffs, 0u) << "bottom-up source: " << bottomUp;
    EXPECT_EQ(dst.At(0, 0), 0x12345678u);
    EXPECT_EQ(dst.At(dw + 1, dh + 1), 0x12345678u);
  }
}

TEST(GdiBlit, HalftoneOfTinyPictures) {
  // Sizes at which a scaler might refuse to work still give a sensible average.
  TSurface src(1, 1, 0xFF804020u), dst(3, 2);
  SetStretchBltMode(dst.DC, HALFTONE);
  ASSERT_TRUE(StretchBlt(dst.DC, 0, 0, 3, 2, src.DC, 0, 0, 1, 1, SRCCOPY));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(dst.At(x, y), 0xFF804020u);
  TSurface big(8, 8, 0xFF000000u), one(1, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x)
      big.Set(x, y, 0xFFFFFFFFu);
  SetStretchBltMode(one.DC, HALFTONE);
  ASSERT_TRUE(StretchBlt(one.DC, 0, 0, 1, 1, big.DC, 0, 0, 8, 8, SRCCOPY));
  uint8_t g = uint8_t(one.At(0, 0) >> 8);
  EXPECT_NEAR(g, 128, 2);
}

TEST(GdiObjects, TwoColourPalette) {
  // The palette that keeps mask bytes 0 and 1: entry 1 is red 1.
  struct {
    LOGPALETTE Head;
    PALETTEENTRY More[1];
  } pal{};
  pal.Head.palVersion = 0x300;
  pal.Head.palNumEntries = 2;
  pal.Head.palPalEntry[0] = PALETTEENTRY{0, 0, 0, 0};
  pal.More[0] = PALETTEENTRY{1, 0, 0, 0};
  HPALETTE p = CreatePalette(&pal.Head);
  ASSERT_NE(p, nullptr);
  PALETTEENTRY got[3] = {};
  EXPECT_EQ(GetPaletteEntries(p, 0, 3, got), 2u);
  EXPECT_EQ(got[1].peRed, 1);
  EXPECT_EQ(got[0].peRed, 0);
  EXPECT_TRUE(DeleteObject(p));
  pal.Head.palVersion = 0x200;
  EXPECT_EQ(CreatePalette(&pal.Head), nullptr);
}

} // namespace

// A move that would take a coordinate past the integers' range is refused and leaves the rectangle as it was;
// it used to overflow (undefined behaviour) and could turn a rectangle inside out.
TEST(GdiRects, OffsetRefusesAMovePastTheCoordinateRange) {
  struct TCase {
    RECT Start;
    int Dx, Dy;
    bool Moves;
  };
  const TCase cases[] = {
      {{0, 0, 10, 10}, 5, -5, true},
      {{0, 0, 10, 10}, INT32_MAX - 10, 0, true},
      {{0, 0, 10, 10}, INT32_MAX - 9, 0, false},
      {{-10, 0, 0, 10}, INT32_MIN + 10, 0, true},
      {{-10, 0, 0, 10}, INT32_MIN + 9, 0, false},
      {{0, 0, 10, 10}, 0, INT32_MAX, false},
      {{0, INT32_MIN, 10, 0}, 0, -1, false},
  };
  for (const TCase &c : cases) {
    RECT r = c.Start;
    EXPECT_EQ(OffsetRect(&r, c.Dx, c.Dy) != FALSE, c.Moves) << c.Dx << "," << c.Dy;
    const RECT expected = c.Moves ? RECT{c.Start.left + c.Dx, c.Start.top + c.Dy, c.Start.right + c.Dx,
                                         c.Start.bottom + c.Dy}
                                  : c.Start;
    EXPECT_TRUE(r.left == expected.left && r.top == expected.top && r.right == expected.right &&
                r.bottom == expected.bottom)
        << c.Dx << "," << c.Dy;
  }
}
