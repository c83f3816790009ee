// The rectangle value type of the display side: four single-precision edges with width, height, centre and
// area kept beside them, recomputed by every operation that moves an edge so that readers never compute
// them. It carries normalised picture coordinates (0..1, the default of the stored form) as well as pixels.
//
// Every sum, difference, product and quotient is formed in double precision and rounded to single precision
// when stored. Edges are never reordered: a rectangle may have its right edge left of its left edge.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "platform/d3d9/D3DX9.h"
#include "platform/vcl/Types.h"
#include "runtime/data/ZRData.h"

enum TZRRectAlign : uint8_t { raLeft, raTop, raRight, raBottom };
// A set of TZRRectAlign: bit 1 << value (raLeft = 1, raTop = 2, raRight = 4, raBottom = 8).
using TZRRectAligns = uint8_t;
constexpr TZRRectAligns RectAligns(std::initializer_list<TZRRectAlign> AAligns) {
  TZRRectAligns r = 0;
  for (TZRRectAlign a : AAligns) r = TZRRectAligns(r | (1u << a));
  return r;
}

struct TZRDXRect {
  float FArea = 0;
  D3DXVECTOR2 FDims;   // width, height
  D3DXVECTOR2 FCenter; // centre
  float FLeft = 0;
  float FTop = 0;
  float FRight = 0;
  float FBottom = 0;

  TZRDXRect() = default;
  TZRDXRect(float ALeft, float ATop, float ARight, float ABottom) { Init(ALeft, ATop, ARight, ABottom); }
  TZRDXRect(float ALeft, float ATop, const D3DXVECTOR2 &ASize) { Init(ALeft, ATop, ASize); }
  // From an integer rectangle: the same edges.
  TZRDXRect(const TRect &ARect) { Init(float(ARect.left), float(ARect.top), float(ARect.right), float(ARect.bottom)); }

  static TZRDXRect Create(float ALeft, float ATop, float ARight, float ABottom) {
    return TZRDXRect(ALeft, ATop, ARight, ABottom);
  }
  static TZRDXRect Create(float ALeft, float ATop, const D3DXVECTOR2 &ASize) { return TZRDXRect(ALeft, ATop, ASize); }

  void Init(float ALeft, float ATop, float ARight, float ABottom);
  // Right = ALeft + ASize.x, bottom = ATop + ASize.y.
  void Init(float ALeft, float ATop, const D3DXVECTOR2 &ASize);
  void Clear() { Init(0, 0, 0, 0); }

  void SetLeft(float AValue);
  void SetTop(float AValue);
  void SetRight(float AValue);
  void SetBottom(float AValue);
  // The left and top edges stay; the right (bottom) edge moves to left + w (top + h).
  void SetWidth(float AValue);
  void SetHeight(float AValue);

  float GetWidth() const { return FDims.x; }
  float GetHeight() const { return FDims.y; }
  D3DXVECTOR2 GetTopLeft() const { return {FLeft, FTop}; }
  D3DXVECTOR2 GetTopRight() const { return {FRight, FTop}; }
  D3DXVECTOR2 GetBottomLeft() const { return {FLeft, FBottom}; }
  D3DXVECTOR2 GetBottomRight() const { return {FRight, FBottom}; }

  // The integer rectangle that covers this one: floor of left and top, ceiling of right and bottom.
  operator TRect() const;

  // Clamps the edges into ABoundRect; a rectangle wholly outside ends with crossed edges.
  void Crop(const TZRDXRect &ABoundRect);
  TZRDXRect GetCropped(const TZRDXRect &ABoundRect) const;
  // Moves every edge inward by W (a negative W grows the rectangle).
  void ChangeSize(float W);
  // Moves the edges outward: left - W, right + W, top - H, bottom + H.
  void ChangeSize(float W, float H);
  // Merges ARect in: an empty ARect changes nothing, an empty rectangle becomes ARect, otherwise the
  // bounding rectangle of both. Empty means width and height both within 0.0001 of zero.
  void Melt(const TZRDXRect &ARect);
  // Scales about the centre by AScale, then moves the rectangle so that the anchored edges keep their old
  // positions (raLeft before raRight, raTop before raBottom).
  void Scale(double AScale, TZRRectAligns AAlign);

  // ARect lies inside, edges included.
  bool IsBoundRect(const TZRDXRect &ARect) const;
  // The two overlap or touch.
  bool IsCollide(const TZRDXRect &ARect) const;
  // The two overlap with a positive area.
  bool IsCollideRigid(const TZRDXRect &ARect) const;
  bool IsPointInside(const TPoint &APoint) const;
  bool IsPointInside(const D3DXVECTOR2 &APoint) const;
  // Each edge differs by less than 0.0001.
  bool CompareRect(const TZRDXRect &ARect) const;

  // A new container with the doubles "Left", "Right", "Top" and "Bottom".
  ZRPtr<IZRData> SaveToZRData() const;
  // Reads the four edges; a missing one takes its edge of the full picture (0, 0, 1, 1).
  void LoadFromZRData(const ZRPtr<IZRData> &AData);

private:
  void Update();
};

// Bounding rectangle of both.
TZRDXRect operator+(const TZRDXRect &A, const TZRDXRect &B);
// Offsets.
TZRDXRect operator+(const TZRDXRect &A, const D3DXVECTOR2 &V);
TZRDXRect operator-(const TZRDXRect &A, const D3DXVECTOR2 &V);
// Scales about the origin.
TZRDXRect operator*(const TZRDXRect &A, const D3DXVECTOR2 &V);
TZRDXRect operator*(const TZRDXRect &A, const TSize &ASize);
TZRDXRect operator*(const TZRDXRect &A, float S);
// Each of the four edges equal within 1E-30; centre, size and area are not compared.
bool operator==(const TZRDXRect &A, const TZRDXRect &B);
inline bool operator!=(const TZRDXRect &A, const TZRDXRect &B) { return !(A == B); }
