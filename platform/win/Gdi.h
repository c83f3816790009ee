// GDI basics: rectangles, colours, and device contexts that draw into 32-bit top-down BGRA pixels.
// A DC made over a locked surface (GetDC of the software Direct3D device) and a memory DC with a DIB
// section are the same thing here: a pixel view plus the selected font, colours and background mode.
#pragma once
#include <cstdint>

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
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16; }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int MM_TEXT = 1;

// Every GDI object (fonts, bitmaps, brushes, DCs) derives from this; DeleteObject frees it.
struct TGdiObject {
  virtual ~TGdiObject() = default;
};
using HGDIOBJ = TGdiObject *;

struct TGdiDC;
using HDC = TGdiDC *;

struct TGdiDC : TGdiObject {
  uint8_t *Bits = nullptr; // BGRA rows, top-down
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Pitch = 0; // bytes per row
  COLORREF TextColor = 0;
  COLORREF BkColor = 0x00FFFFFF;
  int BkMode = OPAQUE;
  int MapMode = MM_TEXT;
  HGDIOBJ Font = nullptr;   // selected font (platform/text)
  HGDIOBJ Bitmap = nullptr; // selected bitmap of a memory DC
  HGDIOBJ Brush = nullptr;
};

// A DC drawing straight into the caller's pixels (which must outlive it).
HDC CreateDCForPixels(void *ABits, int32_t AWidth, int32_t AHeight, int32_t APitch);
BOOL DeleteDC(HDC ADC);
