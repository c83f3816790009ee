/*
 * Carries out canvas drawing and bitmap handling through GDI objects. A canvas call gets its DC
 * from RequireHandle, which for a bitmap's canvas asks the owning bitmap to make one on demand;
 * the drawing calls then select pen, brush and font through TCanvasState, which takes them out
 * again at the end of the call. A bitmap keeps its pixels in a DIB section, and replacing that
 * goes through FreeBitmap, which also drops the DC so that the next drawing call builds a new one.
 * Fonts work alike: a change of an attribute discards the cached handle and Handle makes another
 * when needed.
 */
#include "platform/text/Graphics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/text/GdiText.h"
#include "platform/win/CodePage.h"

// A negative value, one with the top bit set, names a system colour by its low byte: index 15
// gives RGB(240, 240, 240). Other values are plain colours whose top byte is masked off.
COLORREF ColorToRGB(TColor AColor) {
  if (AColor >= 0) return COLORREF(AColor) & 0xFFFFFF;
  switch (AColor & 0xFF) {
  case 5:  // window
  case 14: // highlighted text
  case 20: // button highlight
    return RGB(255, 255, 255);
  case 13: // highlight
    return RGB(0, 120, 215);
  case 15: // button face
    return RGB(240, 240, 240);
  case 16: // button shadow
    return RGB(160, 160, 160);
  case 17: // grey text
    return RGB(109, 109, 109);
  default: // window text, button text and unknown indexes
    return 0;
  }
}

// --- Font -------------------------------------------------------------------------------------------

TFont::~TFont() {
  if (FHandle) DeleteObject(FHandle);
}

// Must be called after a change to anything that Handle passes to CreateFontW, or the old font
// stays in use. The colour is not among these: TCanvasState sets it on the DC.
void TFont::Changed() {
  // The canvas deselects its font after every call, so the old one is never still in a DC here.
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

void TFont::Assign(const TFont &ASource) {
  FName = ASource.FName;
  FHeight = ASource.FHeight;
  FStyle = ASource.FStyle;
  Color = ASource.Color;
  Changed();
}

void TFont::SetName(const std::string &AName) {
  if (AName == FName) return;
  FName = AName;
  Changed();
}

void TFont::SetHeight(int AHeight) {
  if (AHeight == FHeight) return;
  FHeight = AHeight;
  Changed();
}

// A negative height gives a positive size. SetSize(10) computes 13.33 and stores height -13;
// reading it back gives 9.75, which rounds to 10 again.
int TFont::Size() const {
  return -int(std::lround(FHeight * 72.0 / 96.0));
}

void TFont::SetSize(int APoints) {
  SetHeight(-int(std::lround(APoints * 96.0 / 72.0)));
}

void TFont::SetStyle(TFontStyles AStyle) {
  if (AStyle == FStyle) return;
  FStyle = AStyle;
  Changed();
}

// The returned handle stays owned by this object and is good until the next change or destruction.
HFONT TFont::Handle() {
  if (!FHandle) {
    std::u16string name = Utf8ToUtf16(FName);
    FHandle = CreateFontW(FHeight, 0, 0, 0, (FStyle & fsBold) ? FW_BOLD : FW_NORMAL, FStyle & fsItalic,
                          FStyle & fsUnderline, FStyle & fsStrikeOut, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, name.c_str());
  }
  return FHandle;
}

// --- Canvas -----------------------------------------------------------------------------------------

namespace {

// Selects the canvas's tools into its DC for one call and puts the previous ones back afterwards, so the
// canvas's own GDI objects can be freed at any time.
class TCanvasState {
public:
  // The destructor does not run when a constructor throws, so each catch block has to free what
  // was made before it.
  TCanvasState(HDC ADC, TCanvas &ACanvas) : FDC(ADC) {
    FBrush = ACanvas.Brush.Style == bsClear ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                            : CreateSolidBrush(ColorToRGB(ACanvas.Brush.Color));
    HFONT font = nullptr;
    try {
      FPen = ACanvas.Pen.Style == psClear
                 ? static_cast<HPEN>(GetStockObject(NULL_PEN))
                 : CreatePen(PS_SOLID, ACanvas.Pen.Width, ColorToRGB(ACanvas.Pen.Color));
    } catch (...) {
      DeleteObject(FBrush);
      throw;
    }
    try {
      // The font is the last thing that may fail for want of memory; nothing is selected before it is there.
      font = ACanvas.Font.Handle();
    } catch (...) {
      DeleteObject(FBrush);
      DeleteObject(FPen);
      throw;
    }
    FOldBrush = SelectObject(FDC, FBrush);
    FOldPen = SelectObject(FDC, FPen);
    FOldFont = SelectObject(FDC, font);
    // Unlike the tools, the colours and background mode are not put back by the destructor; the
    // next TCanvasState sets them afresh. The brush colour doubles as the text background, which a
    // clear brush turns off.
    SetTextColor(FDC, ColorToRGB(ACanvas.Font.Color));
    SetBkColor(FDC, ColorToRGB(ACanvas.Brush.Color));
    SetBkMode(FDC, ACanvas.Brush.Style == bsClear ? TRANSPARENT : OPAQUE);
  }
  ~TCanvasState() {
    // The old tools go back in first, so the brush and pen are no longer selected when they are
    // deleted. Either may be a stock object, which DeleteObject has to leave alone.
    for (HGDIOBJ old : {FOldBrush, FOldPen, FOldFont})
      if (old) SelectObject(FDC, old);
    DeleteObject(FBrush);
    DeleteObject(FPen);
  }
  HBRUSH Brush() const { return FBrush; }

private:
  HDC FDC;
  HBRUSH FBrush;
  HPEN FPen;
  HGDIOBJ FOldBrush, FOldPen, FOldFont;
};

} // namespace

HDC TCanvas::RequireHandle() {
  // Asked for on each call, because the bitmap may have dropped its DC since the last one. A
  // canvas without an owner uses the handle it already has.
  if (FOwner) FHandle = FOwner->CanvasDC();
  if (!FHandle) throw EInvalidGraphicOperation("Canvas does not allow drawing");
  return FHandle;
}

void TCanvas::FillRect(const RECT &ARect) {
  HDC dc = RequireHandle();
  TCanvasState state(dc, *this);
  ::FillRect(dc, &ARect, state.Brush());
}

void TCanvas::Rectangle(int ALeft, int ATop, int ARight, int ABottom) {
  HDC dc = RequireHandle();
  TCanvasState state(dc, *this);
  ::Rectangle(dc, ALeft, ATop, ARight, ABottom);
}

void TCanvas::TextOut(int AX, int AY, const std::string &AText) {
  HDC dc = RequireHandle();
  TCanvasState state(dc, *this);
  std::u16string text = Utf8ToUtf16(AText);
  // ExtTextOutW takes its reference point from the DC's alignment, so top left is forced for this
  // call and the former setting put back.
  UINT align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  ExtTextOutW(dc, AX, AY, 0, nullptr, text.data(), UINT(text.size()), nullptr);
  SetTextAlign(dc, align);
}

void TCanvas::TextRect(const RECT &ARect, int AX, int AY, const std::string &AText) {
  HDC dc = RequireHandle();
  TCanvasState state(dc, *this);
  std::u16string text = Utf8ToUtf16(AText);
  UINT align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  // ETO_OPAQUE fills all of ARect with the background colour, set from the brush by TCanvasState;
  // AX and AY place the text and need not be the corner of ARect.
  UINT options = ETO_CLIPPED | (Brush.Style == bsClear ? 0 : ETO_OPAQUE);
  ExtTextOutW(dc, AX, AY, options, &ARect, text.data(), UINT(text.size()), nullptr);
  SetTextAlign(dc, align);
}

SIZE TCanvas::TextExtent(const std::string &AText) {
  HDC dc = RequireHandle();
  std::u16string text = Utf8ToUtf16(AText);
  // The font goes back out of the DC however the measure ends: a font left selected could not be freed by a
  // later change of it.
  struct TSelected {
    HDC DC;
    HGDIOBJ Old;
    ~TSelected() {
      if (Old) SelectObject(DC, Old);
    }
  } selected{dc, SelectObject(dc, Font.Handle())};
  SIZE size;
  if (!GetTextExtentPoint32W(dc, text.data(), int(text.size()), &size)) size = SIZE{};
  return size;
}

namespace {

// A rectangle's side, or nothing when it does not fit an int: such a rectangle is far larger than any bitmap.
bool Side(int ALow, int AHigh, int &ASide) {
  // The subtraction is done in 64 bits because it can overflow an int: from -2000000000 to
  // 2000000000 is 4000000000. Negative sides that fit are passed on.
  const int64_t side = int64_t(AHigh) - ALow;
  if (side < INT_MIN || side > INT_MAX) return false;
  ASide = int(side);
  return true;
}

} // namespace

void TCanvas::CopyRect(const RECT &ADestRect, TCanvas &ASource, const RECT &ASourceRect) {
  HDC dc = RequireHandle();
  // Both handles are fetched before the sides are checked, so a canvas that cannot be drawn on
  // throws even when nothing would be copied.
  HDC src = ASource.RequireHandle();
  int dw, dh, sw, sh;
  if (!Side(ADestRect.left, ADestRect.right, dw) || !Side(ADestRect.top, ADestRect.bottom, dh) ||
      !Side(ASourceRect.left, ASourceRect.right, sw) || !Side(ASourceRect.top, ASourceRect.bottom, sh))
    return;
  TCanvasState state(dc, *this);
  int mode = SetStretchBltMode(dc, HALFTONE);
  ::StretchBlt(dc, ADestRect.left, ADestRect.top, dw, dh, src, ASourceRect.left, ASourceRect.top, sw, sh, CopyMode);
  SetStretchBltMode(dc, mode);
}

void TCanvas::Draw(int AX, int AY, TBitmap &ABitmap) {
  if (ABitmap.Empty()) return;
  // A bitmap whose far edge passes the end of the coordinates lies wholly outside any bitmap drawn on.
  if (int64_t(AX) + ABitmap.Width() > INT_MAX || int64_t(AY) + ABitmap.Height() > INT_MAX) {
    // Nothing is drawn, but these calls throw the same errors for an unusable canvas as a real
    // copy would.
    RequireHandle();
    ABitmap.Canvas().RequireHandle();
    return;
  }
  CopyRect(RECT{AX, AY, AX + ABitmap.Width(), AY + ABitmap.Height()}, ABitmap.Canvas(),
           RECT{0, 0, ABitmap.Width(), ABitmap.Height()});
}

void TCanvas::StretchDraw(const RECT &ADestRect, TBitmap &ABitmap) {
  if (ABitmap.Empty()) return;
  CopyRect(ADestRect, ABitmap.Canvas(), RECT{0, 0, ABitmap.Width(), ABitmap.Height()});
}

// --- Bitmap -----------------------------------------------------------------------------------------

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int AWidth, int AHeight, TPixelFormat AFormat) {
  // The format goes first: with no pixels yet it is merely recorded, and SetSize then creates the
  // bitmap once, at the right depth.
  SetPixelFormat(AFormat);
  SetSize(AWidth, AHeight);
}

TBitmap::~TBitmap() {
  FreeBitmap();
}

// Leaves FWidth and FHeight as they are, so a caller that goes on using the object must set them
// to match.
void TBitmap::FreeBitmap() {
  // The DC goes first: it lets go of the bitmap, which can then be freed.
  if (FDC) DeleteDC(FDC);
  FDC = nullptr;
  if (FCanvas) FCanvas->FHandle = nullptr;
  if (FBitmap) DeleteObject(FBitmap);
  FBitmap = nullptr;
}

int TBitmap::RowBytes() const {
  return FBitmap ? FBitmap->Stride : 0;
}

// The new bitmap is made and filled before the old one is freed, so a failure leaves the picture
// unchanged. If either side is 0 the result is an empty bitmap of 0 by 0.
void TBitmap::Recreate(int AWidth, int AHeight, TPixelFormat AFormat) {
  if (AWidth < 0 || AHeight < 0) throw EInvalidGraphic("Invalid bitmap size");
  HBITMAP fresh = nullptr;
  const int bits = AFormat == pf24bit ? 24 : 32;
  if (AWidth > 0 && AHeight > 0) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = AWidth;
    // A negative height makes the DIB top-down, with row 0 at the top.
    bi.bmiHeader.biHeight = -AHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = WORD(bits);
    fresh = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    if (!fresh) throw EOutOfMemory("Out of system resources");
    if (FBitmap) {
      // Keep what stays inside, converting the depth if it changes.
      const int oldBytes = FBitmap->BitCount / 8, newBytes = bits / 8;
      const int w = std::min(AWidth, FWidth), h = std::min(AHeight, FHeight);
      for (int y = 0; y < h; ++y) {
        const uint8_t *s = FBitmap->TopRow() + ptrdiff_t(y) * FBitmap->RowStep();
        uint8_t *d = fresh->TopRow() + ptrdiff_t(y) * fresh->RowStep();
        // Both depths start a pixel with the same three colour bytes, so a change of depth copies
        // just those; the fourth byte of a 32-bit pixel is not written here.
        if (oldBytes == newBytes)
          std::memcpy(d, s, size_t(w) * newBytes);
        else
          for (int x = 0; x < w; ++x)
            std::memcpy(d + x * newBytes, s + x * oldBytes, 3);
      }
    }
  }
  FreeBitmap();
  FBitmap = fresh;
  FWidth = fresh ? AWidth : 0;
  FHeight = fresh ? AHeight : 0;
  FFormat = AFormat;
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  Recreate(AWidth, AHeight, FFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat AFormat) {
  if (AFormat != pfDevice && AFormat != pf24bit && AFormat != pf32bit)
    throw EInvalidGraphic("Unsupported bitmap pixel format");
  if (AFormat == FFormat) return;
  // Same depth, as between pfDevice and pf32bit: the pixels and DC can stay, and only the label
  // changes.
  if (BitsPerPixel() == (AFormat == pf24bit ? 24 : 32)) {
    FFormat = AFormat;
    return;
  }
  Recreate(FWidth, FHeight, AFormat);
}

void *TBitmap::ScanLine(int ARow) {
  if (!FBitmap || ARow < 0 || ARow >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
  // Points into the live pixels, row 0 being the top one; the pointer dies when the bitmap is
  // resized, changes depth or is replaced.
  return FBitmap->TopRow() + ptrdiff_t(ARow) * FBitmap->RowStep();
}

void TBitmap::Assign(const TBitmap &ASource) {
  if (&ASource == this) return;
  if (!ASource.FBitmap) {
    FreeBitmap();
    FWidth = FHeight = 0;
    FFormat = ASource.FFormat;
    return;
  }
  // The copy is made whole in a bitmap of its own first: running out of memory keeps the old picture.
  TBitmap copy;
  copy.Recreate(ASource.FWidth, ASource.FHeight, ASource.FFormat);
  for (int y = 0; y < copy.FHeight; ++y)
    std::memcpy(copy.FBitmap->TopRow() + ptrdiff_t(y) * copy.FBitmap->RowStep(),
                ASource.FBitmap->TopRow() + ptrdiff_t(y) * ASource.FBitmap->RowStep(),
                size_t(copy.FBitmap->Stride));
  FreeBitmap();
  FBitmap = copy.FBitmap;
  // Ownership has moved to this object; without this the destructor of copy would delete the
  // bitmap just taken over.
  copy.FBitmap = nullptr;
  FWidth = copy.FWidth;
  FHeight = copy.FHeight;
  FFormat = copy.FFormat;
}

// Takes ownership of ABitmap, which FreeBitmap will later delete. A null handle leaves an empty
// bitmap.
void TBitmap::SetHandle(HBITMAP ABitmap) {
  if (ABitmap == FBitmap) return;
  FreeBitmap();
  FBitmap = ABitmap;
  FWidth = ABitmap ? ABitmap->Width : 0;
  FHeight = ABitmap ? ABitmap->Height : 0;
  FFormat = ABitmap && ABitmap->BitCount == 24 ? pf24bit : pf32bit;
}

TCanvas &TBitmap::Canvas() {
  if (!FCanvas) {
    FCanvas.reset(new TCanvas());
    FCanvas->FOwner = this;
  }
  return *FCanvas;
}

HDC TBitmap::CanvasDC() {
  // The text routines step through a DC's pixels four bytes at a time, which would not fit 24-bit
  // rows.
  if (BitsPerPixel() != 32) throw EInvalidGraphicOperation("Canvas drawing needs a 32-bit bitmap");
  if (!FDC) {
    FDC = CreateCompatibleDC(nullptr);
    if (FBitmap && !SelectObject(FDC, FBitmap)) {
      // The DC is dropped again so that a later call retries the selection instead of returning a
      // DC without the bitmap.
      DeleteDC(FDC);
      FDC = nullptr;
      throw EInvalidGraphicOperation("Bitmap is in use by another device context");
    }
  }
  return FDC;
}

void TBitmap::SaveToStream(TStream &AStream) const {
  const int bits = BitsPerPixel();
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 9 bytes, and (72 + 31) / 32
  // * 4 gives 12. Two such rows make image 24 and the file size 14 + 40 + 24 = 78.
  const uint32_t stride = uint32_t(((int64_t(FWidth) * bits + 31) / 32) * 4);
  const uint32_t image = stride * uint32_t(FHeight);
  uint8_t file[14] = {'B', 'M'};
  auto put32 = [](uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      p[i] = uint8_t(v >> (8 * i));
  };
  put32(file + 2, 14 + 40 + image);
  put32(file + 10, 14 + 40);
  BITMAPINFOHEADER h;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = FWidth;
  h.biHeight = FHeight; // rows bottom-up, as bitmap files keep them
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biCompression = BI_RGB;
  h.biSizeImage = image;
  AStream.WriteBuffer(file, sizeof(file));
  AStream.WriteBuffer(&h, sizeof(h));
  std::vector<uint8_t> row(stride, 0);
  // Written last row first to match the positive height. An empty bitmap skips the loop, so
  // FBitmap is not touched and the file is headers alone.
  for (int y = FHeight - 1; y >= 0; --y) {
    std::memcpy(row.data(), FBitmap->TopRow() + ptrdiff_t(y) * FBitmap->RowStep(), stride);
    AStream.WriteBuffer(row.data(), stride);
  }
}

void TBitmap::SaveToFile(const std::string &AFileName) const {
  TFileStream stream(AFileName, fmCreate);
  SaveToStream(stream);
}
