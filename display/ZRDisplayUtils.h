// Small routines of the display engine: moving a picture between an IZRImage and a plain pitched buffer (a
// locked Direct3D surface, a memory-mapped store), time and list texts, colour conversion, and outlined
// text rendered into bitmaps. None of them keeps state.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "lists/ZRList.h"
#include "platform/text/GdiPlus.h"
#include "platform/text/Graphics.h"
#include "platform/win/Gdi.h"
#include "video/ZRImage.h"

// ---- Pictures and pitched buffers ----------------------------------------------------------------------------
//
// A buffer of pitch P holding a picture of H rows is laid out by picture code:
//   8 (planar 4:2:0): Y at 0 (H rows of pitch P), then V at H*P and U after it, each (H+1) div 2 rows of
//                     pitch P div 2 - the YV12 order of a Direct3D surface;
//   9 (NV12):         Y at 0 (H rows of pitch P), then the interleaved UV rows at H*P, (H+1) div 2 rows of
//                     pitch P;
//   any other code:   one block of H rows of pitch P.
// Each row moves min(buffer row pitch, picture line size) bytes with one block copy; bytes beyond that, in
// the buffer and in the picture, keep their values. An odd height has a last chroma row that covers one luma
// row; it is copied too, so a picture survives a round trip through a buffer whole.

// Bytes the layout of AImage takes in a buffer of pitch APitch (0 for an image without a frame).
int64_t ImageBufferSize(const ZRPtr<IZRImage> &AImage, int32_t APitch);
// Copies the picture into the buffer. The buffer must hold ImageBufferSize bytes; an image without a frame
// copies nothing.
void CopyImageToBuffer(const ZRPtr<IZRImage> &AImage, void *ADest, int32_t APitch);
// Fills the picture from the buffer. The picture must already have its buffers at the right size and code.
void CopyImageFromBuffer(const ZRPtr<IZRImage> &AImage, const void *ASource, int32_t APitch);

// ---- Time and list texts -------------------------------------------------------------------------------------

// "h:m:s.z", "m:s.z", "h:m:s" or "m:s" for a duration of AMilliseconds >= 0 (whole days dropped; without hours,
// whole hours dropped); h, m and s with two digits, z with three cut to AMillisecondDigits.
std::string FormatTimeOfDay(int64_t AMilliseconds, bool AShowHours, bool AShowMilliseconds,
                            int32_t AMillisecondDigits);
std::string FormatTimeOfDayText(int64_t AMilliseconds, bool AShowHours, bool AShowMilliseconds,
                                int32_t AMillisecondDigits);
// Appends the pieces of AText between separators to AList (not cleared first). The first character never
// separates; the rest after the last separator (possibly empty) is the last piece.
void SplitByChar(const std::string &AText, char ASeparator, TZRList<std::string> &AList);

// ---- Colours, outlined text and bitmaps ----------------------------------------------------------------------

// The opaque ARGB colour of a class-library colour 0x00BBGGRR (the high byte is ignored).
Gdiplus::ARGB ColorToARGB(TColor AColor);

// Draws AText as a path of its outlines in ARect: stroked with the outline pen when AOutlineWidth > 0, then
// filled.
void DrawOutlinedText(HDC ADC, const RECT &ARect, const std::string &AText, int32_t AFontSize,
                      Gdiplus::ARGB AFillColor, int32_t AOutlineWidth, Gdiplus::ARGB AOutlineColor,
                      Gdiplus::StringAlignment AAlignment, Gdiplus::StringAlignment ALineAlignment, bool AVertical,
                      int32_t AStyle, const std::string &AFontName, bool AWrap);

// A new 32-bit bitmap of ASize filled with ABackColor, with AText in "Arial" drawn once as a shadow at
// AShadowOffset and once with its outline on top.
std::unique_ptr<TBitmap> CreateTextBitmap(const std::string &AText, TColor ABackColor, Gdiplus::ARGB AShadowColor,
                                          Gdiplus::ARGB ATextColor, Gdiplus::ARGB AOutlineColor,
                                          int32_t AOutlineWidth, int32_t AShadowOffset, POINT ASize,
                                          int32_t AFontSize, Gdiplus::StringAlignment AAlignment,
                                          Gdiplus::StringAlignment ALineAlignment);

// The colours of the status texts: light text with a dark outline and shadow on a dark background, so the
// texts can be read.
constexpr TColor StatusBackColor = 0x202020;
constexpr TColor StatusShadowColor = 0x000000;
constexpr TColor StatusTextColor = 0xF0F0F0;
constexpr TColor StatusOutlineColor = 0x000000;

// CreateTextBitmap with the status colours, centred both ways.
std::unique_ptr<TBitmap> CreateStatusTextBitmap(const std::string &AText, int32_t AOutlineWidth,
                                                int32_t AShadowOffset, POINT ASize, int32_t AFontSize);

// A palette of two entries, black (0, 0, 0) and (1, 0, 0), so that masks drawn in the colours 0 and 1 on an
// 8-bit bitmap leave pixel bytes of 0 and 1. The caller deletes it.
HPALETTE CreateTwoColorPalette();
