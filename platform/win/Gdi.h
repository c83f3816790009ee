// GDI basics: rectangles, colours, GDI objects (bitmaps, brushes, pens, fonts, palettes) and device
// contexts that draw into 32-bit BGRA pixels.
// A DC made over a locked surface (GetDC of the software Direct3D device) and a memory DC with a DIB
// section are the same thing here: a pixel view plus the selected font, colours and background mode.
// Only 32-bit pixels are drawn on. The fourth byte of a pixel is not colour: fills, lines and text keep
// the destination's fourth byte, while BitBlt and StretchBlt copy all four bytes of the source.
// The text calls (GetTextMetricsW, ExtTextOutW, DrawTextW, ...) live in platform/text/GdiText.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/win/WinTypes.h"

struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
  LONG x = 0, y = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};

using COLORREF = DWORD; // 0x00BBGGRR
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16;
}
constexpr BYTE GetRValue(COLORREF c) {
  return BYTE(c);
}
constexpr BYTE GetGValue(COLORREF c) {
  return BYTE(c >> 8);
}
constexpr BYTE GetBValue(COLORREF c) {
  return BYTE(c >> 16);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int MM_TEXT = 1;

// Text alignment of ExtTextOutW/TextOutW.
constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

// DrawText formats (DrawTextW here and of the Direct3D fonts).
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_EXPANDTABS = 0x40;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_EXTERNALLEADING = 0x200;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;

// ExtTextOutW options.
constexpr UINT ETO_OPAQUE = 0x2;
constexpr UINT ETO_CLIPPED = 0x4;

// Stretch modes of StretchBlt.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Raster operations of BitBlt and StretchBlt.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;

// Pen styles.
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

// Brush styles (LOGBRUSH.lbStyle).
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;

// DIBs.
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// Font constants of CreateFontW.
constexpr int FW_DONTCARE = 0;
constexpr int FW_THIN = 100;
constexpr int FW_LIGHT = 300;
constexpr int FW_NORMAL = 400;
constexpr int FW_MEDIUM = 500;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr int FW_HEAVY = 900;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE CLEARTYPE_QUALITY = 5;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr int LF_FACESIZE = 32;

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  DWORD biSize = 0;
  LONG biWidth = 0;
  LONG biHeight = 0;
  WORD biPlanes = 0;
  WORD biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

struct PALETTEENTRY {
  BYTE peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
struct LOGPALETTE {
  WORD palVersion = 0;
  WORD palNumEntries = 0;
  PALETTEENTRY palPalEntry[1];
};

struct LOGFONTW {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WCHAR lfFaceName[LF_FACESIZE] = {};
};
static_assert(sizeof(LOGFONTW) == 92);

struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 0;
  LONG tmDigitizedAspectY = 0;
  WCHAR tmFirstChar = 0;
  WCHAR tmLastChar = 0;
  WCHAR tmDefaultChar = 0;
  WCHAR tmBreakChar = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};
static_assert(sizeof(TEXTMETRICW) == 60);

// Every GDI object (fonts, bitmaps, brushes, pens, palettes, DCs) derives from this; DeleteObject frees
// it. An object selected into a DC is not freed (DeleteObject answers FALSE), so a DC never points at a
// freed object; stock objects are never freed.
struct TGdiObject {
  virtual ~TGdiObject() = default;
  std::atomic<int> SelectCount{0};
  bool Stock = false;
};
using HGDIOBJ = TGdiObject *;

struct TGdiDC;
using HDC = TGdiDC *;

// A bitmap: a DIB section (or compatible bitmap) that owns its pixels. Rows are Stride bytes apart in
// memory; a bottom-up DIB keeps its last row first in memory, as Windows does.
struct TGdiBitmap : TGdiObject {
  uint8_t *Memory = nullptr; // the pixel memory as the DIB's creator sees it
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 32;
  int32_t Stride = 0; // bytes per row in memory
  bool BottomUp = false;
  TGdiDC *SelectedInto = nullptr; // a bitmap lives in at most one DC at a time
  std::unique_ptr<uint8_t[]> Storage;
  // The first byte of the top row and the step from one row to the next below it.
  uint8_t *TopRow() const {
    return BottomUp && Height > 0 ? Memory + ptrdiff_t(Height - 1) * Stride : Memory;
  }
  int32_t RowStep() const { return BottomUp ? -Stride : Stride; }
};
using HBITMAP = TGdiBitmap *;

struct TGdiBrush : TGdiObject {
  UINT Style = BS_SOLID;
  COLORREF Color = 0;
};
using HBRUSH = TGdiBrush *;

struct TGdiPen : TGdiObject {
  int Style = PS_SOLID;
  int Width = 1;
  COLORREF Color = 0;
};
using HPEN = TGdiPen *;

struct TGdiPalette : TGdiObject {
  std::unique_ptr<PALETTEENTRY[]> Entries;
  UINT Count = 0;
};
using HPALETTE = TGdiPalette *;

class TFontFace; // platform/text: the sized face that draws and measures a font
// A logical font. The face that matches it is looked up by the text calls on first use.
struct TGdiFont : TGdiObject {
  LOGFONTW LogFont;
  std::mutex FaceLock;
  std::shared_ptr<TFontFace> Face;
};
using HFONT = TGdiFont *;

struct TGdiDC : TGdiObject {
  uint8_t *Bits = nullptr; // BGRA rows, top row first
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Pitch = 0; // bytes from one row to the next below it (negative for a bottom-up DIB)
  COLORREF TextColor = 0;
  COLORREF BkColor = 0x00FFFFFF;
  int BkMode = OPAQUE;
  int MapMode = MM_TEXT;
  UINT TextAlign = TA_LEFT | TA_TOP;
  int StretchMode = BLACKONWHITE;
  HGDIOBJ Font = nullptr;   // selected font (stock system font by default)
  HGDIOBJ Bitmap = nullptr; // selected bitmap of a memory DC
  HGDIOBJ Brush = nullptr;  // white stock brush by default
  HGDIOBJ Pen = nullptr;    // black stock pen by default
  bool MemoryDC = false;    // made by CreateCompatibleDC: bitmaps can be selected into it
  uint8_t *Row(int32_t y) const { return Bits + ptrdiff_t(y) * Pitch; }
};

// A DC drawing straight into the caller's pixels (which must outlive it).
HDC CreateDCForPixels(void *ABits, int32_t AWidth, int32_t AHeight, int32_t APitch);
// A memory DC; it draws nothing until a bitmap is selected into it. ADC is not used (every DC here is
// 32-bit).
HDC CreateCompatibleDC(HDC ADC);
// Deselects everything from the DC and frees it.
BOOL DeleteDC(HDC ADC);

// Bitmaps, brushes, pens, palettes and fonts.
// A 32-bit (or 24-bit) uncompressed DIB section; a negative biHeight makes it top-down. The pixels start
// at zero. Other formats fail with ERROR_INVALID_PARAMETER.
HBITMAP CreateDIBSection(HDC ADC, const BITMAPINFO *AInfo, UINT AUsage, void **ABits, HANDLE ASection,
                         DWORD AOffset);
// A 32-bit top-down bitmap of that size.
HBITMAP CreateCompatibleBitmap(HDC ADC, int AWidth, int AHeight);
HBRUSH CreateSolidBrush(COLORREF AColor);
HPEN CreatePen(int AStyle, int AWidth, COLORREF AColor);
HPALETTE CreatePalette(const LOGPALETTE *APalette);
UINT GetPaletteEntries(HPALETTE APalette, UINT AStart, UINT ACount, PALETTEENTRY *AEntries);
HFONT CreateFontIndirectW(const LOGFONTW *ALogFont);
HFONT CreateFontW(int AHeight, int AWidth, int AEscapement, int AOrientation, int AWeight, DWORD AItalic,
                  DWORD AUnderline, DWORD AStrikeOut, DWORD ACharSet, DWORD AOutPrecision,
                  DWORD AClipPrecision, DWORD AQuality, DWORD APitchAndFamily, const WCHAR *AFaceName);
HGDIOBJ GetStockObject(int AIndex);
// A new bitmap with a copy of the pixels: AWidth and AHeight 0 (or LR_DEFAULTSIZE) keep the size, other
// sizes scale to the nearest pixel (32-bit bitmaps only). Only IMAGE_BITMAP is known.
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;
HBITMAP CopyImage(HBITMAP ABitmap, UINT AType, int AWidth, int AHeight, UINT AFlags);
// Puts a bitmap, brush, pen or font into the DC and returns the one it replaces; nullptr on failure
// (a bitmap into a DC that is not a memory DC, into a second DC, or not of 32 bits).
HGDIOBJ SelectObject(HDC ADC, HGDIOBJ AObject);
// FALSE for nullptr and for an object that is still selected into a DC.
BOOL DeleteObject(HGDIOBJ AObject);
BOOL GdiFlush();

// DC state.
COLORREF SetTextColor(HDC ADC, COLORREF AColor);
COLORREF GetTextColor(HDC ADC);
COLORREF SetBkColor(HDC ADC, COLORREF AColor);
COLORREF GetBkColor(HDC ADC);
int SetBkMode(HDC ADC, int AMode);
int GetBkMode(HDC ADC);
int SetMapMode(HDC ADC, int AMode);
UINT SetTextAlign(HDC ADC, UINT AAlign);
UINT GetTextAlign(HDC ADC);
int SetStretchBltMode(HDC ADC, int AMode);
int GetStretchBltMode(HDC ADC);

// Drawing. Everything is clipped to the DC's pixels.
// Fills left..right-1 by top..bottom-1 with the brush; a null brush draws nothing.
int FillRect(HDC ADC, const RECT *ARect, HBRUSH ABrush);
// Outlines with the DC's pen and fills the inside with its brush, as GDI's Rectangle.
BOOL Rectangle(HDC ADC, int ALeft, int ATop, int ARight, int ABottom);
BOOL BitBlt(HDC ADest, int AX, int AY, int AWidth, int AHeight, HDC ASource, int AXSrc, int AYSrc,
            DWORD ARop);
// Scales the source rectangle into the destination rectangle: HALFTONE averages (area filter), every
// other mode picks the nearest pixel. Negative extents mirror. The source rectangle must lie inside the
// source's pixels.
BOOL StretchBlt(HDC ADest, int AX, int AY, int AWidth, int AHeight, HDC ASource, int AXSrc, int AYSrc,
                int AWidthSrc, int AHeightSrc, DWORD ARop);

// Rectangle helpers.
BOOL SetRect(RECT *ARect, int ALeft, int ATop, int ARight, int ABottom);
BOOL IntersectRect(RECT *ADest, const RECT *A, const RECT *B);
BOOL IsRectEmpty(const RECT *ARect);
// Refuses (FALSE, the rectangle unchanged) a move that takes a coordinate past the integers' range.
BOOL OffsetRect(RECT *ARect, int ADx, int ADy);
