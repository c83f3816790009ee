/*
 * Carries out GDI calls on pixels in ordinary memory, four bytes each, with handles that are
 * pointers to the objects. A DC draws either into its creator's memory or into a bitmap selected
 * into it, whose layout ViewBitmap copies to the DC. FillRect and Rectangle fill through FillSpan;
 * BitBlt and StretchBlt go through PutBlock, which clips, and CombineRows, which applies the
 * raster operation. Objects count the DCs that hold them, and DeleteObject refuses one still held,
 * so it has to be replaced in the DC, or the DC deleted, first. The stock objects are one set
 * shared by all DCs.
 */
#include "platform/win/Gdi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Declared early because CopyImage uses it ahead of the drawing helpers.
bool ScaleBlock(const uint8_t *ASrc, ptrdiff_t ASrcStep, int AW, int AH, uint8_t *ADst, int ADW, int ADH,
                bool AHalftone);

// GetStockObject indexes Brushes directly by the stock number and Pens by its distance from
// WHITE_PEN, so the order of both arrays matters. The Stock flag makes DeleteObject leave an
// object alone and lets many DCs share the empty bitmap.
struct TStockObjects {
  TGdiBrush Brushes[6];
  TGdiPen Pens[3];
  TGdiFont SystemFont, GuiFont, AnsiVarFont, FixedFont;
  TGdiBitmap EmptyBitmap; // what a new memory DC holds: no pixels, so nothing is drawn

  static void SetFont(TGdiFont &AFont, LONG AHeight, LONG AWeight, BYTE APitchAndFamily, const char *AName) {
    AFont.LogFont.lfHeight = AHeight;
    AFont.LogFont.lfWeight = AWeight;
    AFont.LogFont.lfCharSet = DEFAULT_CHARSET;
    AFont.LogFont.lfPitchAndFamily = APitchAndFamily;
    // Stops one short of the field so that the terminator keeps its place; the names are ASCII, so
    // widening each char is enough.
    for (int i = 0; AName[i] && i < LF_FACESIZE - 1; ++i)
      AFont.LogFont.lfFaceName[i] = WCHAR(AName[i]);
  }

  TStockObjects() {
    const COLORREF grays[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                               RGB(0, 0, 0)};
    for (int i = 0; i < 6; ++i) {
      Brushes[i].Stock = true;
      Brushes[i].Style = i == NULL_BRUSH ? BS_NULL : BS_SOLID;
      // The null brush gets colour 0, which is not used: its style keeps it from being drawn.
      Brushes[i].Color = i < 5 ? grays[i] : 0;
    }
    // White, black and null, in the order of the stock numbers.
    const COLORREF pens[3] = {RGB(255, 255, 255), 0, 0};
    for (int i = 0; i < 3; ++i) {
      Pens[i].Stock = true;
      Pens[i].Color = pens[i];
      Pens[i].Style = i == 2 ? PS_NULL : PS_SOLID;
    }
    // A positive height is that of the character cell, a negative one that of the characters
    // themselves.
    SetFont(SystemFont, 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System");
    SetFont(GuiFont, -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg");
    SetFont(AnsiVarFont, -11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    SetFont(FixedFont, -13, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier");
    for (TGdiFont *f : {&SystemFont, &GuiFont, &AnsiVarFont, &FixedFont})
      f->Stock = true;
    EmptyBitmap.Stock = true;
  }
};

// Stock objects live for the whole process (never destroyed, so no exit-order questions).
TStockObjects &Stock() {
  // The language makes this first use safe among threads; if the constructor throws, the next call
  // tries again.
  static TStockObjects *s = new TStockObjects();
  return *s;
}

// Gives a DC its defaults: system font, white brush and black pen. Each is counted as selected
// because DeleteDC later takes one off for every slot.
void InitDC(TGdiDC *ADC) {
  ADC->Font = &Stock().SystemFont;
  ADC->Brush = &Stock().Brushes[WHITE_BRUSH];
  ADC->Pen = &Stock().Pens[1];
  for (HGDIOBJ o : {ADC->Font, ADC->Brush, ADC->Pen})
    o->SelectCount.fetch_add(1);
}

void Deselect(HGDIOBJ AObject) {
  // A DC made by CreateDCForPixels has no bitmap, so null is an ordinary value here.
  if (AObject) AObject->SelectCount.fetch_sub(1);
}

// Points the DC's pixel view at a bitmap (or at nothing for the empty stock bitmap).
void ViewBitmap(TGdiDC *ADC, TGdiBitmap *ABitmap) {
  // Bits is the top row and Pitch the step to the row below it, so the drawing code need not know
  // in which order the bitmap stores its rows. Null Bits make ClipToDC refuse all drawing.
  ADC->Bits = ABitmap->Width > 0 ? ABitmap->TopRow() : nullptr;
  ADC->Width = ABitmap->Width;
  ADC->Height = ABitmap->Height;
  ADC->Pitch = ABitmap->RowStep();
}

} // namespace

// --- DCs --------------------------------------------------------------------------------------------

HDC CreateDCForPixels(void *ABits, int32_t AWidth, int32_t AHeight, int32_t APitch) {
  // The pitch is compared in 64 bits, as four times a large width overflows 32. The pixels are not
  // copied: the DC draws straight into the caller's memory, which has to outlive the drawing.
  if (!ABits || AWidth <= 0 || AHeight <= 0 || int64_t(APitch) < int64_t(AWidth) * 4) return nullptr;
  // Held until it is whole: the stock objects InitDC selects are made at their first use, which may fail.
  auto dc = std::make_unique<TGdiDC>();
  dc->Bits = static_cast<uint8_t *>(ABits);
  dc->Width = AWidth;
  dc->Height = AHeight;
  dc->Pitch = APitch;
  InitDC(dc.get());
  return dc.release();
}

HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_unique<TGdiDC>(); // held until it is whole, as above
  dc->MemoryDC = true;
  InitDC(dc.get());
  // SelectObject hands this bitmap back when the first real one is selected, so the caller has
  // something to put back before deleting its own.
  dc->Bitmap = &Stock().EmptyBitmap;
  dc->Bitmap->SelectCount.fetch_add(1);
  return dc.release();
}

// Releases what the DC holds without deleting it: the objects still belong to whoever made them.
BOOL DeleteDC(HDC ADC) {
  if (!ADC) return FALSE;
  // Clears the bitmap's link to this DC. Otherwise SelectObject would take the bitmap as still in
  // use and refuse it to every other DC.
  if (auto *bmp = dynamic_cast<TGdiBitmap *>(ADC->Bitmap); bmp && !bmp->Stock) bmp->SelectedInto = nullptr;
  for (HGDIOBJ o : {ADC->Font, ADC->Brush, ADC->Pen, ADC->Bitmap})
    Deselect(o);
  delete ADC;
  return TRUE;
}

// --- Objects ----------------------------------------------------------------------------------------

HBITMAP CreateDIBSection(HDC, const BITMAPINFO *AInfo, UINT AUsage, void **ABits, HANDLE ASection, DWORD) {
  // Cleared first, so that the caller finds null after any of the failures below.
  if (ABits) *ABits = nullptr;
  if (!AInfo || ASection || AUsage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER &h = AInfo->bmiHeader;
  // Only uncompressed pictures of 24 or 32 bits are made. The smallest LONG is refused as a height
  // because its magnitude, 2147483648, does not fit the bitmap's 32-bit Height.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB ||
      (h.biBitCount != 32 && h.biBitCount != 24) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == std::numeric_limits<LONG>::min() || h.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes.
  int64_t stride = ((int64_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  // Keep every row offset inside 32 bits, as the pitch of a DC is.
  if (stride > ((int64_t(1) << 31) - 1) / height) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto *bmp = new TGdiBitmap();
  // The trailing parentheses zero the pixels, so a new bitmap starts out black. Failing to get
  // them is reported through the last error instead of an exception.
  bmp->Storage.reset(new (std::nothrow) uint8_t[size_t(stride * height)]());
  if (!bmp->Storage) {
    delete bmp;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bmp->Memory = bmp->Storage.get();
  bmp->Width = h.biWidth;
  bmp->Height = int32_t(height);
  bmp->BitCount = h.biBitCount;
  bmp->Stride = int32_t(stride);
  // A positive height means that the bottom row comes first in memory, a negative one that the top
  // row does.
  bmp->BottomUp = h.biHeight > 0;
  if (ABits) *ABits = bmp->Memory;
  return bmp;
}

HBITMAP CreateCompatibleBitmap(HDC, int AWidth, int AHeight) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = AWidth;
  // Negative for a picture stored top row first.
  bi.bmiHeader.biHeight = -AHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  // Has to be checked here: -5 would become a height of 5 above, which CreateDIBSection accepts as
  // a bottom-up picture. A bad width is left to that function.
  if (AHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

HBRUSH CreateSolidBrush(COLORREF AColor) {
  auto *b = new TGdiBrush();
  // Keeps the three colour bytes and drops the flags that a COLORREF may carry in its top byte.
  b->Color = AColor & 0xFFFFFF;
  return b;
}

HPEN CreatePen(int AStyle, int AWidth, COLORREF AColor) {
  if (AStyle != PS_SOLID && AStyle != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *p = new TGdiPen();
  p->Style = AStyle;
  // A width of 0 means one pixel to GDI; negative widths are treated the same way.
  p->Width = std::max(1, AWidth);
  p->Color = AColor & 0xFFFFFF;
  return p;
}

HPALETTE CreatePalette(const LOGPALETTE *APalette) {
  if (!APalette || APalette->palVersion != 0x300 || APalette->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *p = new TGdiPalette();
  p->Count = APalette->palNumEntries;
  // The palette owns a copy of the entries, so the caller's structure may go away afterwards.
  p->Entries.reset(new PALETTEENTRY[p->Count]);
  std::memcpy(p->Entries.get(), APalette->palPalEntry, sizeof(PALETTEENTRY) * p->Count);
  return p;
}

UINT GetPaletteEntries(HPALETTE APalette, UINT AStart, UINT ACount, PALETTEENTRY *AEntries) {
  if (!APalette) return 0;
  // Without a buffer the call asks for the number of entries.
  if (!AEntries) return APalette->Count;
  if (AStart >= APalette->Count) return 0;
  // The check above keeps the subtraction from wrapping. With 16 entries, a start of 10 and a
  // count of 20, 6 are copied.
  UINT n = std::min(ACount, APalette->Count - AStart);
  std::memcpy(AEntries, APalette->Entries.get() + AStart, sizeof(PALETTEENTRY) * n);
  return n;
}

HFONT CreateFontIndirectW(const LOGFONTW *ALogFont) {
  if (!ALogFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *f = new TGdiFont();
  f->LogFont = *ALogFont;
  // The caller's name may fill the whole field; the last character gives way to a terminator.
  f->LogFont.lfFaceName[LF_FACESIZE - 1] = 0;
  return f;
}

HFONT CreateFontW(int AHeight, int AWidth, int AEscapement, int AOrientation, int AWeight, DWORD AItalic,
                  DWORD AUnderline, DWORD AStrikeOut, DWORD ACharSet, DWORD AOutPrecision,
                  DWORD AClipPrecision, DWORD AQuality, DWORD APitchAndFamily, const WCHAR *AFaceName) {
  LOGFONTW lf;
  lf.lfHeight = AHeight;
  lf.lfWidth = AWidth;
  lf.lfEscapement = AEscapement;
  lf.lfOrientation = AOrientation;
  lf.lfWeight = AWeight;
  // Any non-zero flag becomes 1; a plain cast to a byte would turn 256 into 0.
  lf.lfItalic = AItalic ? 1 : 0;
  lf.lfUnderline = AUnderline ? 1 : 0;
  lf.lfStrikeOut = AStrikeOut ? 1 : 0;
  lf.lfCharSet = BYTE(ACharSet);
  lf.lfOutPrecision = BYTE(AOutPrecision);
  lf.lfClipPrecision = BYTE(AClipPrecision);
  lf.lfQuality = BYTE(AQuality);
  lf.lfPitchAndFamily = BYTE(APitchAndFamily);
  // Face names longer than the field are cut, as the system does.
  for (int i = 0; AFaceName && AFaceName[i] && i < LF_FACESIZE - 1; ++i)
    lf.lfFaceName[i] = AFaceName[i];
  return CreateFontIndirectW(&lf);
}

// Answers shared objects that the caller does not own; deleting them is harmless, as DeleteObject
// passes over them.
HGDIOBJ GetStockObject(int AIndex) {
  TStockObjects &s = Stock();
  if (AIndex >= WHITE_BRUSH && AIndex <= NULL_BRUSH) return &s.Brushes[AIndex];
  if (AIndex >= WHITE_PEN && AIndex <= NULL_PEN) return &s.Pens[AIndex - WHITE_PEN];
  switch (AIndex) {
  case SYSTEM_FONT:
  case DEVICE_DEFAULT_FONT:
    return &s.SystemFont;
  case DEFAULT_GUI_FONT:
    return &s.GuiFont;
  case ANSI_VAR_FONT:
    return &s.AnsiVarFont;
  case OEM_FIXED_FONT:
  case ANSI_FIXED_FONT:
  case SYSTEM_FIXED_FONT:
    return &s.FixedFont;
  default:
    return nullptr;
  }
}

// Makes a new bitmap and leaves the original as it is. A size of 0, or LR_DEFAULTSIZE, takes the
// original's.
HBITMAP CopyImage(HBITMAP ABitmap, UINT AType, int AWidth, int AHeight, UINT AFlags) {
  if (!ABitmap || ABitmap->Stock || AType != IMAGE_BITMAP || AWidth < 0 || AHeight < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int w = (AWidth == 0 || (AFlags & LR_DEFAULTSIZE)) ? ABitmap->Width : AWidth;
  int h = (AHeight == 0 || (AFlags & LR_DEFAULTSIZE)) ? ABitmap->Height : AHeight;
  bool scaled = w != ABitmap->Width || h != ABitmap->Height;
  // ScaleBlock moves pixels of four bytes, so 24-bit bitmaps can only be copied at their own size.
  if (scaled && ABitmap->BitCount != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // The copy keeps the original's row order, which the plain memory copy below depends on.
  bi.bmiHeader.biHeight = ABitmap->BottomUp ? h : -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = WORD(ABitmap->BitCount);
  HBITMAP copy = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  if (!copy) return nullptr;
  if (!scaled) {
    // Width, depth and row order are equal, so the strides are too and the memory can be taken in
    // one piece.
    std::memcpy(copy->Memory, ABitmap->Memory, size_t(ABitmap->Stride) * size_t(ABitmap->Height));
  } else {
    // ScaleBlock writes packed rows, top row first, while the new bitmap may be stored bottom-up;
    // hence the block in between and the copy row by row.
    std::vector<uint32_t> block(size_t(w) * size_t(h));
    ScaleBlock(ABitmap->TopRow(), ABitmap->RowStep(), ABitmap->Width, ABitmap->Height,
               reinterpret_cast<uint8_t *>(block.data()), w, h, false);
    for (int y = 0; y < h; ++y)
      std::memcpy(copy->TopRow() + ptrdiff_t(y) * copy->RowStep(), block.data() + size_t(y) * size_t(w),
                  size_t(w) * 4);
  }
  return copy;
}

// The object's dynamic type picks the slot. The answer is the object that was there before, which
// the caller needs in order to restore it; null means that the DC is unchanged.
HGDIOBJ SelectObject(HDC ADC, HGDIOBJ AObject) {
  if (!ADC || !AObject) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ *slot = nullptr;
  if (auto *bmp = dynamic_cast<TGdiBitmap *>(AObject)) {
    // Only memory DCs take bitmaps, a bitmap sits in one DC at a time, and only 32-bit pixels are drawn.
    if (!ADC->MemoryDC || (!bmp->Stock && bmp->SelectedInto && bmp->SelectedInto != ADC) ||
        (!bmp->Stock && bmp->BitCount != 32)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // All refusals are behind us, so the links can change: the old bitmap becomes free for other
    // DCs, the new one is tied to this one, and the pixel view follows. The slot and the counts
    // are handled below with the other kinds.
    HGDIOBJ old = ADC->Bitmap;
    if (old == AObject) return old;
    if (auto *oldBmp = dynamic_cast<TGdiBitmap *>(old); oldBmp && !oldBmp->Stock)
      oldBmp->SelectedInto = nullptr;
    if (!bmp->Stock) bmp->SelectedInto = ADC;
    ViewBitmap(ADC, bmp);
    slot = &ADC->Bitmap;
  } else if (dynamic_cast<TGdiFont *>(AObject)) {
    slot = &ADC->Font;
  } else if (dynamic_cast<TGdiBrush *>(AObject)) {
    slot = &ADC->Brush;
  } else if (dynamic_cast<TGdiPen *>(AObject)) {
    slot = &ADC->Pen;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HGDIOBJ old = *slot;
  // Selecting the same object again must not count it twice, since DeleteDC takes off only one.
  if (old == AObject) return old;
  AObject->SelectCount.fetch_add(1);
  Deselect(old);
  *slot = AObject;
  return old;
}

BOOL DeleteObject(HGDIOBJ AObject) {
  // DCs are left to DeleteDC, which also releases the objects they hold.
  if (!AObject || dynamic_cast<TGdiDC *>(AObject)) return FALSE;
  // Reported as success although nothing is deleted, so callers need not tell stock objects from
  // their own.
  if (AObject->Stock) return TRUE;
  // A DC keeps a bare pointer to what is selected; deleting the object now would leave that
  // pointer dangling.
  if (AObject->SelectCount.load() > 0) return FALSE;
  delete AObject;
  return TRUE;
}

BOOL GdiFlush() {
  // Drawing reaches the pixels within each call, so nothing is ever queued.
  return TRUE;
}

// --- DC state ---------------------------------------------------------------------------------------

COLORREF SetTextColor(HDC ADC, COLORREF AColor) {
  // CLR_INVALID and not 0, because 0 is black, a valid former colour.
  if (!ADC) return CLR_INVALID;
  COLORREF old = ADC->TextColor;
  ADC->TextColor = AColor & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC ADC) {
  return ADC ? ADC->TextColor : CLR_INVALID;
}
COLORREF SetBkColor(HDC ADC, COLORREF AColor) {
  if (!ADC) return CLR_INVALID;
  COLORREF old = ADC->BkColor;
  ADC->BkColor = AColor & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC ADC) {
  return ADC ? ADC->BkColor : CLR_INVALID;
}
int SetBkMode(HDC ADC, int AMode) {
  // 0 can mean failure here because neither of the two modes has that value.
  if (!ADC || (AMode != TRANSPARENT && AMode != OPAQUE)) return 0;
  int old = ADC->BkMode;
  ADC->BkMode = AMode;
  return old;
}
int GetBkMode(HDC ADC) {
  return ADC ? ADC->BkMode : 0;
}
int SetMapMode(HDC ADC, int AMode) {
  // Only MM_TEXT exists here: one logical unit is one pixel.
  if (!ADC || AMode != MM_TEXT) return 0;
  int old = ADC->MapMode;
  ADC->MapMode = AMode;
  return old;
}
UINT SetTextAlign(HDC ADC, UINT AAlign) {
  // 0 is a valid alignment, so failure needs a value of its own.
  if (!ADC) return GDI_ERROR;
  UINT old = ADC->TextAlign;
  ADC->TextAlign = AAlign;
  return old;
}
UINT GetTextAlign(HDC ADC) {
  return ADC ? ADC->TextAlign : GDI_ERROR;
}
int SetStretchBltMode(HDC ADC, int AMode) {
  // Relies on the modes being consecutive numbers. StretchBlt tells only HALFTONE from the rest:
  // it averages, the others take the nearest pixel.
  if (!ADC || AMode < BLACKONWHITE || AMode > HALFTONE) return 0;
  int old = ADC->StretchMode;
  ADC->StretchMode = AMode;
  return old;
}
int GetStretchBltMode(HDC ADC) {
  return ADC ? ADC->StretchMode : 0;
}

// --- Rectangles -------------------------------------------------------------------------------------

BOOL SetRect(RECT *ARect, int ALeft, int ATop, int ARight, int ABottom) {
  if (!ARect) return FALSE;
  *ARect = RECT{ALeft, ATop, ARight, ABottom};
  return TRUE;
}

BOOL IsRectEmpty(const RECT *ARect) {
  // Right and bottom lie just outside the rectangle, so equal edges already make it empty.
  return !ARect || ARect->right <= ARect->left || ARect->bottom <= ARect->top;
}

BOOL IntersectRect(RECT *ADest, const RECT *A, const RECT *B) {
  if (!ADest || !A || !B) return FALSE;
  // Built in a local, so ADest may be one of the inputs. (0, 0, 10, 10) and (5, 5, 20, 20) give
  // (5, 5, 10, 10); rectangles that only touch count as empty and leave zeros in ADest.
  RECT r{std::max(A->left, B->left), std::max(A->top, B->top), std::min(A->right, B->right),
         std::min(A->bottom, B->bottom)};
  if (IsRectEmpty(&r)) {
    *ADest = RECT{};
    return FALSE;
  }
  *ADest = r;
  return TRUE;
}

BOOL OffsetRect(RECT *ARect, int ADx, int ADy) {
  if (!ARect) return FALSE;
  // A move that takes a coordinate past the integers' range is refused: the rectangle stays as it was.
  int32_t left, right, top, bottom;
  // All four sums are made before the rectangle is written, so a refusal cannot leave it half
  // moved.
  if (__builtin_add_overflow(ARect->left, ADx, &left) || __builtin_add_overflow(ARect->right, ADx, &right) ||
      __builtin_add_overflow(ARect->top, ADy, &top) || __builtin_add_overflow(ARect->bottom, ADy, &bottom)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ARect = RECT{left, top, right, bottom};
  return TRUE;
}

// --- Drawing ----------------------------------------------------------------------------------------

namespace {

// Clips a rectangle (in 64 bits, so that extreme coordinates cannot overflow) to the DC's pixels.
bool ClipToDC(const TGdiDC *ADC, int64_t &ALeft, int64_t &ATop, int64_t &ARight, int64_t &ABottom) {
  // No pixels is a normal state, that of a memory DC with the empty stock bitmap: callers then
  // draw nothing.
  if (!ADC || !ADC->Bits) return false;
  ALeft = std::max<int64_t>(ALeft, 0);
  ATop = std::max<int64_t>(ATop, 0);
  ARight = std::min<int64_t>(ARight, ADC->Width);
  ABottom = std::min<int64_t>(ABottom, ADC->Height);
  return ALeft < ARight && ATop < ABottom;
}

void FillSpan(TGdiDC *ADC, int64_t ALeft, int64_t ATop, int64_t ARight, int64_t ABottom, COLORREF AColor) {
  if (!ClipToDC(ADC, ALeft, ATop, ARight, ABottom)) return;
  for (int64_t y = ATop; y < ABottom; ++y) {
    uint8_t *p = ADC->Row(int32_t(y)) + ALeft * 4;
    for (int64_t x = ALeft; x < ARight; ++x, p += 4) {
      // Pixels are stored blue, green, red, the reverse of a COLORREF's bytes. The fourth byte is
      // left as it was.
      p[0] = GetBValue(AColor);
      p[1] = GetGValue(AColor);
      p[2] = GetRValue(AColor);
    }
  }
}

// Tells the blits what an operation needs: Copy and Source require a source DC, NoSource works
// without one, and Bad makes the call fail.
enum class TRopKind { Copy, Source, NoSource, Bad };

TRopKind RopKind(DWORD ARop) {
  switch (ARop) {
  case SRCCOPY:
    return TRopKind::Copy;
  case SRCPAINT:
  case SRCAND:
  case SRCINVERT:
  case NOTSRCCOPY:
    return TRopKind::Source;
  case DSTINVERT:
  case PATCOPY:
  case BLACKNESS:
  case WHITENESS:
    return TRopKind::NoSource;
  default:
    return TRopKind::Bad;
  }
}

// Goes through memcpy because a row pointer is only known to be a byte pointer; a direct 32-bit
// access would need alignment.
inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t *p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Combines source rows into the destination with a raster operation. ASrc rows are ASrcStep bytes
// apart; the caller has clipped both rectangles.
void CombineRows(TGdiDC *ADest, int32_t AX, int32_t AY, int32_t AW, int32_t AH, const uint8_t *ASrc,
                 ptrdiff_t ASrcStep, DWORD ARop) {
  for (int32_t y = 0; y < AH; ++y) {
    uint8_t *d = ADest->Row(AY + y) + ptrdiff_t(AX) * 4;
    const uint8_t *s = ASrc ? ASrc + ptrdiff_t(y) * ASrcStep : nullptr;
    if (ARop == SRCCOPY) {
      // Takes all four bytes of each pixel, the fourth included, and tolerates source and
      // destination overlapping within the row.
      std::memmove(d, s, size_t(AW) * 4);
      continue;
    }
    uint32_t brush = 0;
    if (ARop == PATCOPY) {
      auto *b = dynamic_cast<TGdiBrush *>(ADest->Brush);
      // A null brush paints nothing, and that holds for all remaining rows as well.
      if (!b || b->Style == BS_NULL) return;
      // Turns the COLORREF around into pixel order: red is 0x0000FF there and 0xFF0000 here.
      brush = uint32_t(GetBValue(b->Color)) | uint32_t(GetGValue(b->Color)) << 8 |
              uint32_t(GetRValue(b->Color)) << 16;
    }
    for (int32_t x = 0; x < AW; ++x, d += 4) {
      uint32_t dv = Load32(d);
      uint32_t sv = s ? Load32(s + ptrdiff_t(x) * 4) : 0;
      uint32_t keep = dv & 0xFF000000u; // operations without a source keep the fourth byte
      switch (ARop) {
      case SRCPAINT:
        dv |= sv;
        break;
      case SRCAND:
        dv &= sv;
        break;
      case SRCINVERT:
        dv ^= sv;
        break;
      case NOTSRCCOPY:
        // Operations with a source work on all 32 bits, so the fourth byte is inverted too:
        // FF102030 becomes 00EFDFCF.
        dv = ~sv;
        break;
      case DSTINVERT:
        dv = keep | (~dv & 0xFFFFFFu);
        break;
      case PATCOPY:
        dv = keep | brush;
        break;
      case BLACKNESS:
        dv = keep;
        break;
      case WHITENESS:
        dv = keep | 0xFFFFFFu;
        break;
      }
      Store32(d, dv);
    }
  }
}

// Copies a block of pixels (top row first, ASrcStep bytes apart) to (AX, AY) of the DC, clipped to the DC.
void PutBlock(TGdiDC *ADest, int64_t AX, int64_t AY, int64_t AW, int64_t AH, const uint8_t *ASrc,
              ptrdiff_t ASrcStep, DWORD ARop) {
  // The right and bottom edges are summed in 64 bits, before clipping brings them into the DC's
  // range.
  int64_t l = AX, t = AY, r = AX + AW, b = AY + AH;
  if (!ClipToDC(ADest, l, t, r, b)) return;
  // Skips the source pixels that clipping cut off: with AX = -3, l becomes 0 and reading starts 3
  // pixels, or 12 bytes, into the row.
  const uint8_t *src = ASrc ? ASrc + (t - AY) * ASrcStep + (l - AX) * 4 : nullptr;
  CombineRows(ADest, int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t), src, ASrcStep, ARop);
}

// Scales AW x AH pixels into ADW x ADH pixels (both top row first, packed rows).
bool ScaleBlock(const uint8_t *ASrc, ptrdiff_t ASrcStep, int AW, int AH, uint8_t *ADst, int ADW, int ADH,
                bool AHalftone) {
  // Averages areas through libswscale when asked to, and otherwise, or if that fails, falls
  // through to the nearest pixel.
  if (AHalftone) {
    // One context per thread, reused while the sizes stay the same and freed when the thread ends (the
    // codec's runner thread ends with every unload of the library).
    struct TThreadContext {
      SwsContext *Context = nullptr;
      ~TThreadContext() { sws_freeContext(Context); }
    };
    thread_local TThreadContext holder;
    // A reference, so the holder has the new context at once when the call below frees the old one
    // for a change of sizes.
    SwsContext *&ctx = holder.Context;
    ctx = sws_getCachedContext(ctx, AW, AH, AV_PIX_FMT_BGRA, ADW, ADH, AV_PIX_FMT_BGRA,
                               SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (ctx) {
      // libswscale reads past the end of its rows and of its picture, as FFmpeg's own frames allow: it
      // gets the block in rows aligned to 64 bytes, top-down, zero-padded and followed by 64 zero bytes.
      const size_t stride = (size_t(AW) + 15) / 16 * 16; // in pixels
      // For a width of 100 the stride is 112 pixels, or 448 bytes; the 16 extra elements are the
      // zero bytes at the end.
      std::vector<uint32_t> packed(stride * size_t(AH) + 16);
      for (int y = 0; y < AH; ++y)
        std::memcpy(packed.data() + size_t(y) * stride, ASrc + ptrdiff_t(y) * ASrcStep, size_t(AW) * 4);
      const uint8_t *srcPlanes[4] = {reinterpret_cast<const uint8_t *>(packed.data()), nullptr, nullptr,
                                     nullptr};
      int srcStrides[4] = {int(stride * 4), 0, 0, 0};
      uint8_t *dstPlanes[4] = {ADst, nullptr, nullptr, nullptr};
      int dstStrides[4] = {ADW * 4, 0, 0, 0};
      // Anything but the full number of rows counts as failure; the code below then writes the
      // whole block again.
      if (sws_scale(ctx, srcPlanes, srcStrides, 0, AH, dstPlanes, dstStrides) == ADH) return true;
    }
    // libswscale refuses some tiny sizes; the nearest pixel is then the best we can do.
  }
  // Source columns are worked out once for all rows, each from the centre of its destination
  // pixel. Widening 2 pixels to 4 gives columns 0, 0, 1, 1; narrowing 4 to 2 gives 1 and 3. The
  // result stays below AW because 2x + 1 is less than 2 * ADW.
  std::vector<int> cols(static_cast<size_t>(ADW));
  for (int x = 0; x < ADW; ++x)
    cols[size_t(x)] = int((int64_t(2 * x + 1) * AW) / (2 * int64_t(ADW)));
  for (int y = 0; y < ADH; ++y) {
    int sy = int((int64_t(2 * y + 1) * AH) / (2 * int64_t(ADH)));
    const uint8_t *s = ASrc + ptrdiff_t(sy) * ASrcStep;
    uint8_t *d = ADst + ptrdiff_t(y) * ADW * 4;
    for (int x = 0; x < ADW; ++x)
      std::memcpy(d + ptrdiff_t(x) * 4, s + ptrdiff_t(cols[size_t(x)]) * 4, 4);
  }
  return true;
}

// A negative extent runs from the origin towards smaller coordinates, the origin included.
void Normalise(int64_t AOrigin, int64_t AExtent, int64_t &AStart, int64_t &ALength, bool &AFlipped) {
  // An origin of 10 with an extent of -4 covers 7 to 10, so the start is 7 and the length 4. In 64
  // bits even the smallest int can be negated.
  AFlipped = AExtent < 0;
  ALength = AFlipped ? -AExtent : AExtent;
  AStart = AFlipped ? AOrigin + AExtent + 1 : AOrigin;
}

} // namespace

int FillRect(HDC ADC, const RECT *ARect, HBRUSH ABrush) {
  if (!ADC || !ARect || !ABrush) return 0;
  // A null brush paints nothing, yet the call succeeds.
  if (ABrush->Style != BS_NULL)
    FillSpan(ADC, ARect->left, ARect->top, ARect->right, ARect->bottom, ABrush->Color);
  return 1;
}

BOOL Rectangle(HDC ADC, int ALeft, int ATop, int ARight, int ABottom) {
  if (!ADC) return FALSE;
  // The corners may come in either order.
  int64_t l = std::min(ALeft, ARight), r = std::max(ALeft, ARight);
  int64_t t = std::min(ATop, ABottom), b = std::max(ATop, ABottom);
  auto *pen = dynamic_cast<TGdiPen *>(ADC->Pen);
  auto *brush = dynamic_cast<TGdiBrush *>(ADC->Brush);
  bool outline = pen && pen->Style != PS_NULL;
  // The inside: with a pen it is inside the outline; without one GDI leaves out the last row and column.
  if (brush && brush->Style != BS_NULL) {
    // Right and bottom are exclusive for FillSpan. Edges at 0 and 10 fill 1 to 8 inside an outline
    // and 0 to 8 without one. The fill comes first, since a wide pen has to cover its rim.
    if (outline)
      FillSpan(ADC, l + 1, t + 1, r - 1, b - 1, brush->Color);
    else
      FillSpan(ADC, l, t, r - 1, b - 1, brush->Color);
  }
  if (outline && r > l && b > t) {
    // A wider pen is centred on the one-pixel outline.
    int64_t lo = (pen->Width - 1) / 2, hi = pen->Width / 2;
    // A width of 3 gives lo = 1 and hi = 1, so the top edge covers rows t - 1 to t + 1. A width of
    // 2 gives 0 and 1: the extra row lies below, at t + 1.
    FillSpan(ADC, l - lo, t - lo, r + hi, t + hi + 1, pen->Color); // top
    FillSpan(ADC, l - lo, b - 1 - lo, r + hi, b + hi, pen->Color); // bottom
    FillSpan(ADC, l - lo, t - lo, l + hi + 1, b + hi, pen->Color); // left
    FillSpan(ADC, r - 1 - lo, t - lo, r + hi, b + hi, pen->Color); // right
  }
  return TRUE;
}

BOOL BitBlt(HDC ADest, int AX, int AY, int AWidth, int AHeight, HDC ASource, int AXSrc, int AYSrc,
            DWORD ARop) {
  TRopKind kind = RopKind(ARop);
  if (!ADest || kind == TRopKind::Bad || (kind != TRopKind::NoSource && !ASource)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Negative sizes draw nothing here, whereas StretchBlt mirrors them. The check comes after the
  // one for arguments, so a bad operation still fails.
  if (AWidth <= 0 || AHeight <= 0) return TRUE;
  if (kind == TRopKind::NoSource) {
    PutBlock(ADest, AX, AY, AWidth, AHeight, nullptr, 0, ARop);
    return TRUE;
  }
  // Clip the source rectangle to the source's pixels and move the destination with it.
  int64_t sl = AXSrc, st = AYSrc, sr = int64_t(AXSrc) + AWidth, sb = int64_t(AYSrc) + AHeight;
  // Destination pixels whose source lies outside the source DC stay unchanged, and having none
  // left still counts as success.
  if (!ClipToDC(ASource, sl, st, sr, sb)) return TRUE;
  // With AXSrc = -5 and AX = 20, sl is 0 and the copy starts at 25.
  int64_t dx = int64_t(AX) + (sl - AXSrc), dy = int64_t(AY) + (st - AYSrc);
  const uint8_t *src = ASource->Row(int32_t(st)) + sl * 4;
  ptrdiff_t step = ASource->Pitch;
  std::vector<uint8_t> copy;
  // Without the copy, moving a picture down within its own DC would read rows that were already
  // overwritten.
  if (ASource->Bits == ADest->Bits) {
    // The same pixels on both sides: read everything before writing.
    int64_t w = sr - sl, h = sb - st;
    copy.resize(size_t(w * h * 4));
    for (int64_t y = 0; y < h; ++y)
      std::memcpy(copy.data() + y * w * 4, src + y * step, size_t(w * 4));
    src = copy.data();
    step = ptrdiff_t(w * 4);
  }
  PutBlock(ADest, dx, dy, sr - sl, sb - st, src, step, ARop);
  return TRUE;
}

BOOL StretchBlt(HDC ADest, int AX, int AY, int AWidth, int AHeight, HDC ASource, int AXSrc, int AYSrc,
                int AWidthSrc, int AHeightSrc, DWORD ARop) {
  TRopKind kind = RopKind(ARop);
  if (!ADest || kind == TRopKind::Bad || (kind != TRopKind::NoSource && !ASource)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t dx, dw, dy, dh, sx, sw, sy, sh;
  bool dfx, dfy, sfx, sfy;
  // From here on positions and lengths are plain, and the flags remember the direction for the
  // mirroring at the end.
  Normalise(AX, AWidth, dx, dw, dfx);
  Normalise(AY, AHeight, dy, dh, dfy);
  if (dw == 0 || dh == 0) return TRUE;
  if (kind == TRopKind::NoSource) {
    PutBlock(ADest, dx, dy, dw, dh, nullptr, 0, ARop);
    return TRUE;
  }
  Normalise(AXSrc, AWidthSrc, sx, sw, sfx);
  Normalise(AYSrc, AHeightSrc, sy, sh, sfy);
  if (sw == 0 || sh == 0) return TRUE;
  // The source has to lie wholly inside its DC; it is not clipped as in BitBlt, so the scale is
  // always that of the full rectangles.
  if (!ASource->Bits || sx < 0 || sy < 0 || sx + sw > ASource->Width || sy + sh > ASource->Height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The scaled block is made whole before it is clipped; refuse sizes no bitmap here could have.
  if (dw * dh > (int64_t(1) << 26)) {
    // The limit of 2^26 pixels comes to 256 MB for the block.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Everything is read into this block before anything is drawn, so source and destination may
  // share their pixels.
  std::vector<uint32_t> scaled(size_t(dw * dh));
  auto *bytes = reinterpret_cast<uint8_t *>(scaled.data());
  const uint8_t *src = ASource->Row(int32_t(sy)) + sx * 4;
  // Equal sizes are copied exactly, without going through a scaler.
  if (dw == sw && dh == sh) {
    for (int64_t y = 0; y < dh; ++y)
      std::memcpy(bytes + y * dw * 4, src + y * ASource->Pitch, size_t(dw * 4));
  } else {
    ScaleBlock(src, ASource->Pitch, int(sw), int(sh), bytes, int(dw), int(dh),
               ADest->StretchMode == HALFTONE);
  }
  // Mirrors only when the directions differ: a negative width on both sides cancels out.
  if (dfx != sfx)
    for (int64_t y = 0; y < dh; ++y)
      std::reverse(scaled.begin() + y * dw, scaled.begin() + (y + 1) * dw);
  // Swaps rows from the outside in. Of 5 rows, 0 and 4 and then 1 and 3 change places, and the
  // middle one stays.
  if (dfy != sfy)
    for (int64_t y = 0; y < dh / 2; ++y)
      std::swap_ranges(scaled.begin() + y * dw, scaled.begin() + (y + 1) * dw,
                       scaled.begin() + (dh - 1 - y) * dw);
  // Clipping comes last, after scaling and mirroring, so a destination partly outside the DC shows
  // the right part of the picture.
  PutBlock(ADest, dx, dy, dw, dh, bytes, ptrdiff_t(dw * 4), ARop);
  return TRUE;
}
