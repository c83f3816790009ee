// Small routines of the display engine (with the picture copies to and from pitched buffers of
// video/ZRImageCopy.h, which the video layer below uses too): time and list texts, colour conversion, outlined text
// rendered into bitmaps, the conversion between metadata (virtual) coordinates and pixels, plain geometry on
// points, rectangles, segments and polygons, and the layered memory image. None of the routines keeps state.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "display/ZRDirectX.h"
#include "lists/ZRList.h"
#include "platform/text/GdiPlus.h"
#include "platform/text/Graphics.h"
#include "platform/win/Gdi.h"
#include "video/ZRImage.h"
#include "video/ZRImageCopy.h"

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

// ---- Texts a recording brings -------------------------------------------------------------------------------
//
// A text from a recording can be of any length, and measuring or laying it out costs per character on every
// frame that shows it. What an output can show of a text is bounded: each shown character takes at least one
// pixel across, and each row at least one row of its font down. A text is cut to that before it is measured
// or laid out, so a frame's work follows what can show; a text that fits is left as it is. A cut text shows
// its beginning.

// The room of a text: at most Width characters a row and Rows rows (breaks at CR and LF, and with Wraps at
// white space too: then a row's words may go to the next row, but a word longer than Width shows no more than
// Width characters); SingleLine: one row, line breaks are characters.
struct TZRTextRoom {
  int64_t Width = 0;
  int64_t Rows = 1;
  bool Wraps = false;
  bool SingleLine = false;
};
// The room in an output of AOutputWidth x AOutputHeight pixels for a font whose rows take ARowHeight pixels,
// laid out with the DT_ flags AFormat (DT_WORDBREAK wraps, DT_SINGLELINE keeps one row). Sizes below 1 count
// as 1.
TZRTextRoom ZRTextRoomOf(int32_t AOutputWidth, int32_t AOutputHeight, int32_t ARowHeight, uint32_t AFormat);
// Whether AText might hold more than ARoom shows: false for every text of at most Width code units, which so
// costs nothing more to check.
inline bool ZRTextMayNotFit(size_t ALength, const TZRTextRoom &ARoom) { return int64_t(ALength) > ARoom.Width; }
// AText cut to what ARoom can show: the characters beyond Width in a row that does not wrap (or in a word of a
// row that wraps) are dropped, up to the row's break (or the word's end), then everything after the room's last
// row or beyond Width x Rows characters. UTF-8 is cut between characters only.
std::string ZRTextThatCanShow(std::string_view AText, const TZRTextRoom &ARoom);
std::u16string ZRTextThatCanShow(std::u16string_view AText, const TZRTextRoom &ARoom);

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

// ---- Virtual coordinates -------------------------------------------------------------------------------------
//
// Metadata positions are in the image library's resolution-independent system; both axes convert with the
// image width in pixels.

TPoint VirtualPointFromPixel(const TPoint &APoint, int32_t AWidth);
TPoint PixelPointFromVirtual(const TPoint &APoint, int32_t AWidth);
// Both corners through PixelPointFromVirtual.
TRect PixelRectFromVirtual(const TRect &ARect, int32_t AWidth);

// ---- Integers, points and rectangles -------------------------------------------------------------------------
//
// The four numbers of a TRect are treated as plain coordinates here.

void SwapValues(int32_t &A, int32_t &B);
// AValue minus its remainder (sign of AValue), plus AMultiple when ARoundUp; AValue itself when it divides.
// A multiple of 0, or a result beyond the integer range, raises ERangeError.
int32_t RoundToMultiple(int32_t AValue, int32_t AMultiple, bool ARoundUp);
TRect MakeRect(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
// Left < AX < Right and Top < AY < Bottom.
bool PointStrictlyInRect(const TRect &ARect, int32_t AX, int32_t AY);
// Touching edges count.
bool RectsIntersect(const TRect &A, const TRect &B);
// The larger Left and Top, the smaller Right and Bottom; disjoint rectangles give crossed edges.
TRect IntersectRects(const TRect &A, const TRect &B);
// ARect moved (its size kept) so that it lies in ABounds; the left and top edges win when it does not fit.
TRect MoveRectInside(const TRect &ARect, const TRect &ABounds);
// Each coordinate minus its remainder modulo 2.
TRect EvenAlignRect(const TRect &ARect);
// The largest rectangle of aspect AWidth : AHeight centred in ABounds (a side of 0: a line, or with both the
// centre point).
TRect AspectFitRect(const TRect &ABounds, int32_t AWidth, int32_t AHeight);
// The smallest X and Y and the largest X and Y; no points give (MaxInt, MaxInt, -MaxInt, -MaxInt).
TRect BoundingRect(const std::vector<TPoint> &APoints);
// AValue mapped linearly from [AInMin, AInMax] to [AOutMin, AOutMax], not clamped.
float MapRange(float AInMin, float AInMax, float AValue, float AOutMin, float AOutMax);

// ---- Vectors -------------------------------------------------------------------------------------------------

float DistanceBetweenVectors(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B);
D3DXVECTOR4 Vector4FromVector2(const D3DXVECTOR2 &V);
D3DXVECTOR2 VertexPosition2D(const TZRScreenVertex &AVertex);
D3DXVECTOR2 VertexPosition2D_T(const TZRScreenVertex_T &AVertex);
// The angle from A to B in [0, pi]; signed, in [0, 2 pi) with a positive cross product giving 2 pi - angle.
// 0 when either vector is zero.
float AngleBetweenVectors(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, bool ASigned);
// Turn tests that give AngleBetweenVectors' answers without its arc cosine: the angle falls as the cosine grows,
// so each is the cosine below a bound (the first cosine whose angle, rounded as AngleBetweenVectors rounds it,
// no longer passes), one for each way of turning. False when either vector is zero.
// A path's turn is sharp when its signed angle lies strictly between single-precision pi/2 and 3 pi/2.
bool IsSharpTurn(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B);
// The unsigned angle exceeds pi / 2 (double precision).
bool IsObtuseAngle(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B);

// ---- Segments, lines and polygons ----------------------------------------------------------------------------

// Where segment A-B crosses the line x = AX (P, when it does), and whether that crossing's y lies in
// [AMin, AMax]. False, P untouched, for a parallel segment or a crossing outside the segment.
bool IntersectSegmentVertical(const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, double AMin, double AMax, double AX,
                              D3DXVECTOR4 &P);
bool IntersectSegmentHorizontal(const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, double AMin, double AMax, double AY,
                                D3DXVECTOR4 &P);
// The first edge of ARect (top, right, bottom, left) that the segment crosses within the edge, as its two
// corners in clockwise order; ACross receives each crossing tried.
bool ClipSegmentToRect(const TRect &ARect, const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, D3DXVECTOR4 &AFirst,
                       D3DXVECTOR4 &ASecond, D3DXVECTOR4 &ACross);
// The intersection of the infinite lines A1-A2 and B1-B2; false when they are (nearly) parallel.
bool IntersectLines(const D3DXVECTOR2 &A1, const D3DXVECTOR2 &A2, const D3DXVECTOR2 &B1, const D3DXVECTOR2 &B2,
                    D3DXVECTOR2 &P);
// The point lies on the same side of every edge (a point on an edge counts with the non-positive side).
bool PointInConvexPolygon(std::span<const D3DXVECTOR2> APoints, int32_t AX, int32_t AY);
// Even-odd rule; an edge of smaller y counts as inside, one of larger y as outside.
bool PointInPolygon(const std::vector<TPoint> &APoints, int32_t AX, int32_t AY);
// The point lies in the band of half-width AHalfWidth on both sides of segment A-B (no end caps).
bool PointNearSegment(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, double AHalfWidth, int32_t AX, int32_t AY);

// ---- Movement paths and arrow outlines -----------------------------------------------------------------------
//
// A path is a polyline of APointCount vertices (only x and y are read) drawn as a band reaching AWidth to each
// side of it, with the points as given or, with AConvertToSpline and more than 3 points, smoothed into
// Catmull-Rom pieces (2 to 7 steps per inner segment, 2 to 5 in the transformed layout; the first and last
// segments stay straight). Band segment s takes AColors[s], or AColors[0] past the array's end; ABorderColor 0
// means no outline. With AImage the band is rasterised into it (a binary image's covered pixels become 1, a
// counting image's counts grow by 1) and no device is used; otherwise it is drawn on ADirectX (nil: nothing)
// as one triangle list and one line list. Fewer than 2 points draw nothing; zero-length segments are skipped.

struct TZRMemImage;

// The screen layout: the device's texture is unbound and vertex format 0x144 set first. With ADrawArrows a
// small arrow head is drawn at the start of the first segment and of every segment at least 60 pixels from
// the last arrow.
void RenderPathColors(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const TZRScreenVertex *AScreenPath,
                      int32_t APointCount, const TZRColorArray &AColors, TZRMemImage *AImage, uint32_t ABorderColor,
                      bool ADrawArrows);
void RenderPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const TZRScreenVertex *AScreenPath,
                int32_t APointCount, uint32_t AColor, TZRMemImage *AImage, uint32_t ABorderColor, bool ADrawArrows);
// The transformed layout: no device state is set (the caller has set the format and transforms); no arrows.
void RenderPathColors_T(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                        const TZRScreenVertex_T *AScreenPath, int32_t APointCount, const TZRColorArray &AColors,
                        TZRMemImage *AImage, uint32_t ABorderColor);
void RenderPath_T(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const TZRScreenVertex_T *AScreenPath,
                  int32_t APointCount, uint32_t AColor, TZRMemImage *AImage, uint32_t ABorderColor);

// The seven outline points of an arrow from AStart to AEnd into APoints[0..6]: a shaft AWidth wide, a head
// 3 x AWidth long and wide (0 and 6 at the start, 3 the tip). False, APoints untouched, when the ends are
// closer than 0.001 or APoints holds fewer than 7 entries.
bool BuildArrowPoints(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd, float AWidth, TZRVectorArray &APoints);
// The same into a caller's block (the drawing keeps its arrows on the stack).
bool BuildArrowPoints(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd, float AWidth, std::span<D3DXVECTOR2> APoints);
// Re-fits points 0, 1, 2, 4, 5 and 6 of an arrow outline into the quadrilateral AQuad (point 3 is kept); a
// point whose construction lines are parallel keeps its value. The result is that of the last intersection;
// false, APoints untouched, when APoints holds fewer than 7 entries.
bool BuildArrowPointsInRect(const std::array<D3DXVECTOR2, 4> &AQuad, const D3DXVECTOR2 &AStart,
                            const D3DXVECTOR2 &AEnd, TZRVectorArray &APoints);

// ---- Layered memory image ------------------------------------------------------------------------------------

ZR_DECLARE_EXCEPTION(EZDecompressionError, Exception);
ZR_DECLARE_EXCEPTION(EZCompressionError, Exception);
ZR_DECLARE_EXCEPTION(EZRMemImage, Exception);

// Limits a stored image must keep to be loaded.
constexpr int32_t ZRMemImageMaxSide = 65536; // width and height
constexpr int32_t ZRMemImageMaxLayers = 1024;
constexpr int64_t ZRMemImageMaxBytes = int64_t(512) << 20; // all layers together

// One zero-initialised layer buffer; copies are deep.
class TZRMemImageLayer {
public:
  TZRMemImageLayer() = default;
  explicit TZRMemImageLayer(size_t ASize);
  TZRMemImageLayer(const TZRMemImageLayer &AOther);
  TZRMemImageLayer &operator=(const TZRMemImageLayer &AOther);
  TZRMemImageLayer(TZRMemImageLayer &&) noexcept = default;
  TZRMemImageLayer &operator=(TZRMemImageLayer &&) noexcept = default;
  uint8_t *Data() const { return FData.get(); }
  size_t Size() const { return FSize; }
  explicit operator bool() const { return FData != nullptr; }
  void Free();

private:
  struct TFree {
    void operator()(uint8_t *p) const;
  };
  std::unique_ptr<uint8_t, TFree> FData;
  size_t FSize = 0;
};

// A raster of one or more layers of FWidth x FHeight pixels: 1-byte masks (binary) or 4-byte counts. Pixel
// (x, y) of a layer lies at y * FScanLine + x * FPixelSizeInByte; every image has FScanLine = FWidth *
// FPixelSizeInByte. Values are read and added at the pixel's own size.
struct TZRMemImage {
  std::vector<TZRMemImageLayer> FBits; // layer 0 is the main layer
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FScanLine = 0;
  bool FIsBinary = false;
  int32_t FPixelSizeInByte = 0;

  int32_t LayerCount() const { return int32_t(FBits.size()); }
  // Zero-fills every layer.
  void Clear();
  // The value at (AX, AY) of layer ALayer; 1 for a layer that does not exist, 0 for a point outside the image.
  uint32_t GetValue(int32_t AX, int32_t AY, int32_t ALayer) const;
  // The largest value of the layer; 0 for a layer that does not exist.
  uint32_t GetMaxValue(int32_t ALayer) const;
  // For a counting image and a binary AImage of the same size: adds AImage's layers onto the counts, first
  // giving this image as many layers (all or none: layers that cannot be had raise and change nothing).
  // Otherwise nothing changes.
  void AddBinary(const TZRMemImage &AImage);
  // The same with AImage's layer 0 onto layer ATargetLayer.
  void AddBinaryToLayer(const TZRMemImage &AImage, int32_t ATargetLayer);
  // For images of the same geometry and pixel size: adds AImage's values pixel by pixel, layer by layer.
  void Add(const TZRMemImage &AImage);
  // Each count of layer ATargetLayer of a counting image becomes count div AFactor.
  void DownScale(uint32_t AFactor, int32_t ATargetLayer);
  // The stored form: "Map" (layer 0 as a zlib stream at level 9), "Width", "Height", "ScanLine",
  // "PixelSizeInByte", "LayerCount" and, with more than one layer, "Layers" (one raw item per further layer).
  ZRPtr<IZRData> SaveToZRData() const;
  // Reads the stored form. Sizes that do not describe a valid image raise EZRMemImage, a corrupt zlib stream
  // EZDecompressionError; either leaves the image as it was. A missing or short layer is zero-filled.
  void LoadFromZRData(const ZRPtr<IZRData> &AData);
};
using PZRMemImage = TZRMemImage *;

// One zero-filled binary layer of AWidth x AHeight (a negative side counts as 0). A layer that cannot be had
// raises and leaves AImage as it was.
void CreateMemImage(TZRMemImage &AImage, int32_t AWidth, int32_t AHeight);
// Releases every layer buffer; the layer count stays.
void FreeMemImage(TZRMemImage &AImage);
