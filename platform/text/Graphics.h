// The class library's bitmap and canvas over the GDI of platform/win and the font service: a bitmap is
// a top-down DIB section of 32 bits (pf32bit, also pfDevice, since the desktop here is 32-bit) or 24 bits
// (pf24bit, for scan-line access only: GDI here draws on 32-bit pixels, so its canvas refuses to draw);
// its canvas fills, outlines, copies and writes text with the font, brush and pen it carries.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/Classes.h"
#include "platform/win/Gdi.h"
#include "platform/win/SysUtils.h"

ZR_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
ZR_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);

// A colour of the class library: 0x00BBGGRR, or a system colour (0xFF000000 | index).
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = TColor(0xFF00000F);
constexpr TColor clWindow = TColor(0xFF000005);
constexpr TColor clWindowText = TColor(0xFF000008);
// The RGB value of a colour; system colours take the default Windows scheme (unknown indexes are black).
COLORREF ColorToRGB(TColor AColor);

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psClear };
enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// Copy modes of the canvas (the raster operations of BitBlt).
constexpr DWORD cmSrcCopy = SRCCOPY;
constexpr DWORD cmSrcPaint = SRCPAINT;
constexpr DWORD cmSrcAnd = SRCAND;
constexpr DWORD cmSrcInvert = SRCINVERT;
constexpr DWORD cmBlackness = BLACKNESS;
constexpr DWORD cmWhiteness = WHITENESS;

class TFont {
public:
  TFont() = default;
  ~TFont();
  TFont(const TFont &) = delete;
  TFont &operator=(const TFont &) = delete;
  void Assign(const TFont &ASource);

  const std::string &Name() const { return FName; }
  void SetName(const std::string &AName);
  // Height in pixels: positive the cell, negative the em (as GDI).
  int Height() const { return FHeight; }
  void SetHeight(int AHeight);
  // Size in points at 96 pixels per inch (a negative height).
  int Size() const;
  void SetSize(int APoints);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles AStyle);
  TColor Color = clWindowText;
  // The GDI font, made on first use after a change.
  HFONT Handle();

private:
  void Changed();
  std::string FName = "Tahoma";
  int FHeight = -11;
  TFontStyles FStyle = 0;
  HFONT FHandle = nullptr;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
};

class TBitmap;

// Drawing on a DC with a font, brush and pen; the canvas of a bitmap, or of any DC it is given.
class TCanvas {
public:
  explicit TCanvas(HDC ADC = nullptr) : FHandle(ADC) {}
  TCanvas(const TCanvas &) = delete;
  TCanvas &operator=(const TCanvas &) = delete;
  HDC Handle() const { return FHandle; }
  void SetHandle(HDC ADC) { FHandle = ADC; }

  TFont Font;
  TBrush Brush;
  TPen Pen;
  DWORD CopyMode = cmSrcCopy;

  // Fills the rectangle (right and bottom edges excluded) with the brush.
  void FillRect(const RECT &ARect);
  // Outline in the pen, inside in the brush, as GDI's Rectangle.
  void Rectangle(int ALeft, int ATop, int ARight, int ABottom);
  void Rectangle(const RECT &ARect) { Rectangle(ARect.left, ARect.top, ARect.right, ARect.bottom); }
  // Text (UTF-8) with its cell's top-left at (AX, AY); the cell gets the brush colour unless the brush is
  // clear.
  void TextOut(int AX, int AY, const std::string &AText);
  // The same, clipped to ARect (which the brush fills first unless clear).
  void TextRect(const RECT &ARect, int AX, int AY, const std::string &AText);
  SIZE TextExtent(const std::string &AText);
  int TextWidth(const std::string &AText) { return TextExtent(AText).cx; }
  int TextHeight(const std::string &AText) { return TextExtent(AText).cy; }
  // Copies ASource's ASourceRect into ADestRect with the copy mode, scaling (halftone) when the sizes differ.
  void CopyRect(const RECT &ADestRect, TCanvas &ASource, const RECT &ASourceRect);
  void Draw(int AX, int AY, TBitmap &ABitmap);
  void StretchDraw(const RECT &ADestRect, TBitmap &ABitmap);

private:
  friend class TBitmap;
  // The DC to draw on; raises EInvalidGraphicOperation when there is none.
  HDC RequireHandle();
  TBitmap *FOwner = nullptr; // the bitmap whose canvas this is
  HDC FHandle;
};

class TBitmap {
public:
  TBitmap();
  TBitmap(int AWidth, int AHeight, TPixelFormat AFormat = pf32bit);
  ~TBitmap();
  TBitmap(const TBitmap &) = delete;
  TBitmap &operator=(const TBitmap &) = delete;
  // A copy of another bitmap's size, format and pixels.
  void Assign(const TBitmap &ASource);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // Resizing keeps the pixels that stay inside; new pixels are 0.
  void SetSize(int AWidth, int AHeight);
  void SetWidth(int AWidth) { SetSize(AWidth, FHeight); }
  void SetHeight(int AHeight) { SetSize(FWidth, AHeight); }
  TPixelFormat PixelFormat() const { return FFormat; }
  // pfDevice, pf24bit and pf32bit; others raise EInvalidGraphic. Changing the depth converts the pixels.
  void SetPixelFormat(TPixelFormat AFormat);
  int BitsPerPixel() const { return FFormat == pf24bit ? 24 : 32; }
  // The first byte of a row (0 = top); raises EInvalidGraphicOperation for a row outside the bitmap.
  void *ScanLine(int ARow);
  int RowBytes() const;
  // The canvas; drawing needs a 32-bit bitmap.
  TCanvas &Canvas();
  // The GDI bitmap (nullptr while empty). SetHandle takes a bitmap over, with its size and depth.
  HBITMAP Handle() const { return FBitmap; }
  void SetHandle(HBITMAP ABitmap);
  // A Windows bitmap file (.bmp) of the pixels, at the bitmap's depth.
  void SaveToStream(TStream &AStream) const;
  void SaveToFile(const std::string &AFileName) const;

private:
  friend class TCanvas;
  HDC CanvasDC();
  void Recreate(int AWidth, int AHeight, TPixelFormat AFormat);
  void FreeBitmap();
  int FWidth = 0, FHeight = 0;
  TPixelFormat FFormat = pfDevice;
  HBITMAP FBitmap = nullptr;
  HDC FDC = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
};
