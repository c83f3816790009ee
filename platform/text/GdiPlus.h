// The part of GDI+ the display engine uses to draw outlined text: a path made of the outlines of a
// text laid out in a rectangle with a string format, stroked with a pen and filled with a solid brush
// on a graphics object over a DC. Outlines come from the font service at the exact em size (no
// hinting); strokes are centred with mitred joins (limit 10); fills follow the path's fill mode;
// edges are anti-aliased with SmoothingModeAntiAlias and hard otherwise; colours blend source-over and
// the fourth byte of each pixel is kept.
//
// Layout: lines break at CR LF, LF CR, CR and LF; unless StringFormatFlagsNoWrap they wrap at blanks to
// the rectangle's width (a word longer than a line is cut between characters); a rectangle of width or
// height 0 is unbounded that way. The alignment places each line along its direction (trailing blanks
// not counted), the line alignment places the block of lines across. Line spacing is the font's
// ascender - descender + line gap. StringFormatFlagsDirectionVertical turns lines into columns running
// down, their glyphs turned a quarter clockwise; columns follow each other to the left, or to the right
// with StringFormatFlagsDirectionRightToLeft (which, for horizontal text, makes near the right edge).
// The other format flags and the language are kept but do not change the path: a path is not clipped,
// and the text is neither reordered nor shaped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/Gdi.h"

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using ULONG_PTR = uintptr_t;
using LANGID = WORD;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void *DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void *NotificationHook = nullptr;
  void *NotificationUnhook = nullptr;
};
// Version 1 only; the token goes back to GdiplusShutdown. Nothing here needs starting, but a start
// and shut-down pair is accepted and counted as on Windows.
Status GdiplusStartup(ULONG_PTR *AToken, const GdiplusStartupInput *AInput, GdiplusStartupOutput *AOutput);
void GdiplusShutdown(ULONG_PTR AToken);

class Color {
public:
  Color() = default;
  Color(ARGB AValue) : FValue(AValue) {}
  Color(BYTE A, BYTE R, BYTE G, BYTE B) : FValue(ARGB(A) << 24 | ARGB(R) << 16 | ARGB(G) << 8 | B) {}
  ARGB GetValue() const { return FValue; }

private:
  ARGB FValue = 0xFF000000u;
};

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL AX, REAL AY, REAL AWidth, REAL AHeight) : X(AX), Y(AY), Width(AWidth), Height(AHeight) {}
};

enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x0001,
  StringFormatFlagsDirectionVertical = 0x0002,
  StringFormatFlagsNoFitBlackBox = 0x0004,
  StringFormatFlagsDisplayFormatControl = 0x0020,
  StringFormatFlagsNoFontFallback = 0x0400,
  StringFormatFlagsMeasureTrailingSpaces = 0x0800,
  StringFormatFlagsNoWrap = 0x1000,
  StringFormatFlagsLineLimit = 0x2000,
  StringFormatFlagsNoClip = 0x4000,
};

enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };

enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};

class StringFormat {
public:
  explicit StringFormat(INT AFormatFlags = 0, LANGID ALanguage = 0)
      : FFlags(AFormatFlags), FLanguage(ALanguage) {}
  StringFormat(const StringFormat &) = delete;
  StringFormat &operator=(const StringFormat &) = delete;
  Status SetAlignment(StringAlignment AAlign);
  Status SetLineAlignment(StringAlignment AAlign);
  Status SetFormatFlags(INT AFlags);
  StringAlignment GetAlignment() const { return FAlignment; }
  StringAlignment GetLineAlignment() const { return FLineAlignment; }
  INT GetFormatFlags() const { return FFlags; }
  LANGID GetLanguage() const { return FLanguage; }
  Status GetLastStatus() { return FLastStatus; }

private:
  INT FFlags;
  LANGID FLanguage;
  StringAlignment FAlignment = StringAlignmentNear;
  StringAlignment FLineAlignment = StringAlignmentNear;
  Status FLastStatus = Ok;
};

// A family of the installed fonts. "Arial" is found as its metric-compatible twin; a name of no
// installed family gives FontFamilyNotFound, and text added with it adds nothing.
class FontFamily {
public:
  FontFamily() = default;
  explicit FontFamily(const WCHAR *AName, const void *AFontCollection = nullptr);
  FontFamily(const FontFamily &) = delete;
  FontFamily &operator=(const FontFamily &) = delete;
  BOOL IsAvailable() const { return FStatus == Ok; }
  Status GetLastStatus() const { return FStatus; }
  // The requested name (UTF-8) that fonts are looked up by.
  const std::string &Name() const { return FName; }

private:
  std::string FName;
  Status FStatus = InvalidParameter;
};

class Brush {
public:
  virtual ~Brush() = default;
  virtual ARGB ColorValue() const = 0;
};

class SolidBrush : public Brush {
public:
  explicit SolidBrush(const Color &AColor) : FColor(AColor) {}
  Status GetColor(Color *AColor) const;
  Status SetColor(const Color &AColor);
  ARGB ColorValue() const override { return FColor.GetValue(); }

private:
  Color FColor;
};

class Pen {
public:
  explicit Pen(const Color &AColor, REAL AWidth = 1.0f) : FColor(AColor), FWidth(AWidth) {}
  Pen(const Pen &) = delete;
  Pen &operator=(const Pen &) = delete;
  REAL GetWidth() const { return FWidth; }
  Status SetWidth(REAL AWidth);
  Status GetColor(Color *AColor) const;
  REAL GetMiterLimit() const { return FMiterLimit; }
  Status SetMiterLimit(REAL ALimit);
  ARGB ColorValue() const { return FColor.GetValue(); }

private:
  Color FColor;
  REAL FWidth;
  REAL FMiterLimit = 10.0f;
};

struct TPathData;

class GraphicsPath {
public:
  explicit GraphicsPath(FillMode AFillMode = FillModeAlternate);
  ~GraphicsPath();
  GraphicsPath(const GraphicsPath &) = delete;
  GraphicsPath &operator=(const GraphicsPath &) = delete;
  // Adds the outlines of AText (ALength UTF-16 units, -1 for zero-terminated) laid out in ALayoutRect,
  // AEmSize pixels to the em, in the family's style AStyle (bold, italic, underline, strike-out).
  Status AddString(const WCHAR *AText, INT ALength, const FontFamily *AFamily, INT AStyle, REAL AEmSize,
                   const RectF &ALayoutRect, const StringFormat *AFormat);
  Status Reset();
  FillMode GetFillMode() const;
  Status SetFillMode(FillMode AFillMode);
  INT GetPointCount() const;
  // The box around the path's points (control points included).
  Status GetBounds(RectF *ABounds) const;
  Status GetLastStatus() const { return FLastStatus; }
  const TPathData &Data() const { return *FData; }

private:
  std::unique_ptr<TPathData> FData;
  Status FLastStatus = Ok;
};

class Graphics {
public:
  explicit Graphics(HDC ADC);
  Graphics(const Graphics &) = delete;
  Graphics &operator=(const Graphics &) = delete;
  Status SetSmoothingMode(SmoothingMode AMode);
  SmoothingMode GetSmoothingMode() const { return FSmoothing; }
  Status DrawPath(const Pen *APen, const GraphicsPath *APath);
  Status FillPath(const Brush *ABrush, const GraphicsPath *APath);
  Status GetLastStatus() const { return FLastStatus; }

private:
  HDC FDC;
  SmoothingMode FSmoothing = SmoothingModeNone;
  Status FLastStatus = Ok;
};

} // namespace Gdiplus
