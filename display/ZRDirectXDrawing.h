// Drawing recipes shared by the screen-space and the transformed drawing of TZRDirectX (and the paths): one
// vertex builder per layout, the shapes' vertex lists built once for any layout, and the scope that switches
// culling off. Internal to display/.
//
// Sums and products are formed in double precision and stored as Single, as everywhere on the display side.
#pragma once
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "display/ZRDirectX.h"

namespace ZRDrawing {

// ---- Vertex layouts

template <class V> struct TLayout;
template <> struct TLayout<TZRScreenVertex> {
  static TZRScreenVertex Make(double AX, double AY, float AZ, uint32_t AColor, float AU = 0, float AV = 0) {
    return TZRScreenVertex{{float(AX), float(AY), AZ, 1.0f}, AColor, {AU, AV}};
  }
};
template <> struct TLayout<TZRScreenVertex_T> {
  static TZRScreenVertex_T Make(double AX, double AY, float AZ, uint32_t AColor, float AU = 0, float AV = 0) {
    return TZRScreenVertex_T{{float(AX), float(AY), AZ}, AColor, {AU, AV}};
  }
};
template <> struct TLayout<TZRScreenVertex_T3> {
  static TZRScreenVertex_T3 Make(double AX, double AY, float AZ, uint32_t AColor, float AU = 0, float AV = 0) {
    return TZRScreenVertex_T3{{float(AX), float(AY), AZ}, AColor, {AU, AV, 0.0f}};
  }
};

template <class V> V MakeVertex(const D3DXVECTOR2 &APos, float AZ, uint32_t AColor, float AU = 0, float AV = 0) {
  return TLayout<V>::Make(APos.x, APos.y, AZ, AColor, AU, AV);
}

template <class V> D3DXVECTOR2 PositionOf(const V &AVertex) { return {AVertex.Position.x, AVertex.Position.y}; }

inline D3DXVECTOR2 Add(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  return {float(double(A.x) + B.x), float(double(A.y) + B.y)};
}
inline D3DXVECTOR2 Sub(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  return {float(double(A.x) - B.x), float(double(A.y) - B.y)};
}
inline D3DXVECTOR2 Scale(const D3DXVECTOR2 &A, double AFactor) { return {float(A.x * AFactor), float(A.y * AFactor)}; }
inline float Length(const D3DXVECTOR2 &A) { return float(std::sqrt(double(A.x) * A.x + double(A.y) * A.y)); }

// ---- Device helpers

template <class V> void DrawUP(IDirect3DDevice9 *ADevice, D3DPRIMITIVETYPE AType, size_t ACount, const V *AVertices) {
  ADevice->DrawPrimitiveUP(AType, UINT(ACount), AVertices, sizeof(V));
}

// Culling off while it lives, back to the device's normal CCW afterwards, also when a draw raises.
class TCullOff {
public:
  explicit TCullOff(IDirect3DDevice9 *ADevice) : FDevice(ADevice) {
    FDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  ~TCullOff() { FDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW); }
  TCullOff(const TCullOff &) = delete;
  TCullOff &operator=(const TCullOff &) = delete;

private:
  IDirect3DDevice9 *FDevice;
};

// ---- Shapes

// The perpendicular (-dy, dx) of the line scaled to length AWidth; false for a line of length 0.
inline bool ThickLineNormal(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd, float AWidth, D3DXVECTOR2 &ANormal) {
  const D3DXVECTOR2 d = Sub(AEnd, AStart);
  const float length = Length(d);
  if (length == 0) return false;
  const double f = double(AWidth) / length;
  ANormal = D3DXVECTOR2(float(-double(d.y) * f), float(double(d.x) * f));
  return true;
}

// The thick line's quad: start + n (0, 0), end + n (1, 0), end - n (1, 1), start - n (0, 1); AReversed gives
// the opposite order, start - n first.
template <class V> std::array<V, 4> ThickLineQuad(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd,
                                                 const D3DXVECTOR2 &ANormal, uint32_t AColor, float AZ,
                                                 bool AReversed) {
  std::array<V, 4> q{
      MakeVertex<V>(Add(AStart, ANormal), AZ, AColor, 0, 0), MakeVertex<V>(Add(AEnd, ANormal), AZ, AColor, 1, 0),
      MakeVertex<V>(Sub(AEnd, ANormal), AZ, AColor, 1, 1), MakeVertex<V>(Sub(AStart, ANormal), AZ, AColor, 0, 1)};
  if (AReversed) return {q[3], q[2], q[1], q[0]};
  return q;
}

// The vertices again with AColor (and AZ when given), the first repeated at the end: a closed line strip.
template <class V> std::vector<V> ClosedOutline(std::span<const V> AVertices, uint32_t AColor, const float *AZ) {
  std::vector<V> r(AVertices.begin(), AVertices.end());
  for (V &v : r) {
    v.Color = AColor;
    if (AZ) v.Position.z = *AZ;
  }
  if (!r.empty()) r.push_back(r.front());
  return r;
}

// One vertex per point (texture (0, 0)), coloured AColor or AColors[i]; AClose repeats the first.
template <class V> std::vector<V> PointVertices(std::span<const TPoint> APoints, float AZ, uint32_t AColor,
                                                const uint32_t *AColors = nullptr, bool AClose = false) {
  std::vector<V> r;
  r.reserve(APoints.size() + 1);
  for (size_t i = 0; i < APoints.size(); ++i)
    r.push_back(TLayout<V>::Make(APoints[i].x, APoints[i].y, AZ, AColors ? AColors[i] : AColor));
  if (AClose && !r.empty()) r.push_back(r.front());
  return r;
}

// The index triples as a plain triangle list; false (nothing to draw) for fewer than 3 indices, a count that
// is not a multiple of 3 or an index not below the point count.
template <class V> bool ExpandIndexedTriangles(std::span<const TPoint> APoints, std::span<const uint16_t> AIndices,
                                               float AZ, uint32_t AColor, std::vector<V> &AOut) {
  if (AIndices.size() < 3 || AIndices.size() % 3 != 0) return false;
  for (uint16_t i : AIndices)
    if (i >= APoints.size()) return false;
  const std::vector<V> points = PointVertices<V>(APoints, AZ, AColor);
  AOut.clear();
  AOut.reserve(AIndices.size());
  for (uint16_t i : AIndices) AOut.push_back(points[i]);
  return true;
}

// The arrow outline's triangles: the shaft as two, the head as three, each clockwise on the y-down screen.
inline constexpr std::array<uint16_t, 15> ArrowIndices = {0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4};

template <class V> std::array<V, 8> ArrowVertices(std::span<const D3DXVECTOR2, 8> APoints, float AZ, uint32_t AColor) {
  std::array<V, 8> r;
  for (size_t i = 0; i < 8; ++i) r[i] = MakeVertex<V>(APoints[i], AZ, AColor);
  return r;
}

// Fills the arrow (indexed triangle list) and draws its closed border (line strip of 7).
template <class V> void DrawArrow(IDirect3DDevice9 *ADevice, std::array<V, 8> &AVertices, uint32_t ABorderColor) {
  ADevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 7, 5, ArrowIndices.data(), D3DFMT_INDEX16, AVertices.data(),
                                  sizeof(V));
  for (V &v : AVertices) v.Color = ABorderColor;
  DrawUP(ADevice, D3DPT_LINESTRIP, 7, AVertices.data());
}

// AWidth nested outlines of the integer rectangle (right and bottom one pixel in), growing inwards; four lines
// each, as a line list. The rings stop where they meet: a width past half the rectangle has filled it, and a
// ring whose edges have crossed would lie outside it (a crossed rectangle has its one outline).
template <class V> std::vector<V> RingLines(const TZRDXRect &ARect, uint8_t AWidth, float AZ, uint32_t AColor) {
  const TRect ir = ARect;
  // In 64 bits: the rings move the edges of a rectangle that may reach the ends of the integer range.
  struct {
    int64_t left, top, right, bottom;
  } r{ir.left, ir.top, ir.right, ir.bottom};
  if (r.left < r.right) --r.right;
  if (r.top < r.bottom) --r.bottom;
  std::vector<V> v;
  v.reserve(size_t(AWidth) * 8);
  auto line = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    v.push_back(TLayout<V>::Make(double(x0), double(y0), AZ, AColor));
    v.push_back(TLayout<V>::Make(double(x1), double(y1), AZ, AColor));
  };
  for (uint8_t i = 0; i < AWidth; ++i) {
    if (i > 0 && (r.left > r.right || r.top > r.bottom)) break;
    line(r.left, r.top, r.right, r.top);
    line(r.right, r.top, r.right, r.bottom);
    line(r.right, r.bottom, r.left, r.bottom);
    line(r.left, r.bottom, r.left, r.top);
    ++r.left;
    ++r.top;
    --r.right;
    --r.bottom;
  }
  return v;
}

// The four edges of the rectangle as they are: left, top, right, bottom.
inline std::array<std::array<D3DXVECTOR2, 2>, 4> RectEdges(const TZRDXRect &ARect) {
  const D3DXVECTOR2 tl(ARect.FLeft, ARect.FTop), tr(ARect.FRight, ARect.FTop);
  const D3DXVECTOR2 br(ARect.FRight, ARect.FBottom), bl(ARect.FLeft, ARect.FBottom);
  return {{{tl, bl}, {tl, tr}, {tr, br}, {br, bl}}};
}

// The unit directions of the 20-segment circle table (the table's rim before any circle was drawn).
const std::array<D3DXVECTOR2, 20> &CircleDirections();

// Puts the first 20 entries of a circle table on the circle of ARadius around APos, in the table's own
// directions, with AZ and AColor. The directions are kept apart from the table, so a circle of radius 0 leaves
// the next circle its shape.
template <class V> void PlaceTableCircle(std::vector<V> &ATable, const TPoint &APos, float ARadius, float AZ,
                                         uint32_t AColor) {
  const std::array<D3DXVECTOR2, 20> &dirs = CircleDirections();
  for (size_t i = 0; i < dirs.size() && i < ATable.size(); ++i) {
    const double f = double(ARadius) / Length(dirs[i]);
    ATable[i] = TLayout<V>::Make(float(dirs[i].x * f) + double(APos.x), float(dirs[i].y * f) + double(APos.y), AZ,
                                 AColor, ATable[i].Texture.u, ATable[i].Texture.v);
  }
}

// A circle of ASegment sides can be filled: at least 3 sides, and a fan the device draws in one call
// (AMaxPrimitives, its caps' MaxPrimitiveCount). A larger count is refused before its list is made, so a
// caller's count cannot ask for more memory than the device could ever draw.
inline bool FillableSegments(int32_t ASegment, DWORD AMaxPrimitives) {
  return ASegment >= 3 && uint64_t(ASegment) - 2 <= AMaxPrimitives;
}

// A circle of ASegment sides (+ the spare closing entry): the unit circle scaled to ARadius around APos.
template <class V> std::vector<V> SegmentCircle(int32_t ASegment, const D3DXVECTOR2 &APos, float ARadius, float AZ,
                                                uint32_t AColor) {
  const TZRScreenVertexList unit = MakeCircleVertices(ASegment);
  std::vector<V> r(unit.size());
  for (int32_t i = 0; i < ASegment; ++i) {
    const D3DXVECTOR2 p(unit[size_t(i)].Position.x, unit[size_t(i)].Position.y);
    const double f = double(ARadius) / Length(p);
    r[size_t(i)] = MakeVertex<V>(Add(Scale(p, f), APos), AZ, AColor);
  }
  return r;
}

// Fills a circle list (ASegment rim entries and a spare one) as a fan and, with ABorder, draws its closed rim.
template <class V> void DrawCircleList(IDirect3DDevice9 *ADevice, std::vector<V> &AList, int32_t ASegment,
                                       bool ABorder, uint32_t ABorderColor) {
  DrawUP(ADevice, D3DPT_TRIANGLEFAN, size_t(ASegment - 2), AList.data());
  if (!ABorder) return;
  AList[size_t(ASegment)] = AList[0];
  for (V &v : AList) v.Color = ABorderColor;
  DrawUP(ADevice, D3DPT_LINESTRIP, size_t(ASegment), AList.data());
}

// ---- Drawings shared by the layouts (the screen forms add their vertex format and culling around them)

// A closed 1-pixel outline through the points.
template <class V> void DrawPointOutline(IDirect3DDevice9 *ADevice, std::span<const TPoint> APoints, float AZ,
                                         uint32_t AColor) {
  const std::vector<V> v = PointVertices<V>(APoints, AZ, AColor, nullptr, true);
  DrawUP(ADevice, D3DPT_LINESTRIP, APoints.size(), v.data());
}

// A fan of the points in AColor, or AColors[i] per point.
template <class V> void DrawPointFan(IDirect3DDevice9 *ADevice, std::span<const TPoint> APoints, float AZ,
                                     uint32_t AColor, const uint32_t *AColors = nullptr) {
  const std::vector<V> v = PointVertices<V>(APoints, AZ, AColor, AColors);
  DrawUP(ADevice, D3DPT_TRIANGLEFAN, v.size() - 2, v.data());
}

// A fan of the caller's vertices and, with ABorder, their closed outline in ABorderColor with the texture
// unbound (z := *AZ when given, else the callers' z).
template <class V> void DrawFanWithBorder(TZRDirectX &ADirectX, std::span<const V> AVertices, uint32_t ABorderColor,
                                          bool ABorder, const float *AZ) {
  IDirect3DDevice9 *dev = ADirectX.D3DDevice();
  DrawUP(dev, D3DPT_TRIANGLEFAN, AVertices.size() - 2, AVertices.data());
  if (!ABorder) return;
  ADirectX.SetTexture(-1);
  const std::vector<V> outline = ClosedOutline(AVertices, ABorderColor, AZ);
  DrawUP(dev, D3DPT_LINESTRIP, AVertices.size(), outline.data());
}

// The vertices with AZ and AColor as a fan (the texture coordinates as given) and, with ABorder, their closed
// outline in ABorderColor with the stage-0 texture unbound on the device.
template <class V> void DrawTexturedFan(IDirect3DDevice9 *ADevice, std::span<const V> AVertices, float AZ,
                                        uint32_t AColor, bool ABorder, uint32_t ABorderColor) {
  std::vector<V> v(AVertices.begin(), AVertices.end());
  for (V &x : v) {
    x.Position.z = AZ;
    x.Color = AColor;
  }
  DrawUP(ADevice, D3DPT_TRIANGLEFAN, v.size() - 2, v.data());
  if (!ABorder) return;
  ADevice->SetTexture(0, nullptr);
  const std::vector<V> outline = ClosedOutline<V>(v, ABorderColor, nullptr);
  DrawUP(ADevice, D3DPT_LINESTRIP, v.size(), outline.data());
}

// Records a circle table's new centre when it goes, also when a draw raises.
struct TSetCentreOnExit {
  TPoint &Centre;
  TPoint Pos;
  ~TSetCentreOnExit() { Centre = Pos; }
};

// The table circle: its rim placed at APos, filled and optionally bordered with culling off, and its centre
// recorded as APos, also when a draw raises. AFVF 0 sets no vertex format.
template <class V> void DrawTableCircle(IDirect3DDevice9 *ADevice, std::vector<V> &ATable, TPoint &ACentre,
                                        const TPoint &APos, float ARadius, uint32_t AColor, float AZ, bool ABorder,
                                        uint32_t ABorderColor, DWORD AFVF) {
  PlaceTableCircle(ATable, APos, ARadius, AZ, AColor);
  TSetCentreOnExit centre{ACentre, APos};
  TCullOff cull(ADevice);
  if (AFVF != 0) ADevice->SetFVF(AFVF);
  DrawCircleList(ADevice, ATable, 20, ABorder, ABorderColor);
}

// The alpha-gradient line: ends in alpha A, centre in A1 (components not masked).
template <class V> std::array<V, 3> AlphaLine(const TPoint &ACenter, int32_t ASize, int32_t AOfs, bool AVertical,
                                              int32_t R, int32_t G, int32_t B, int32_t A, int32_t A1) {
  const uint32_t rgb = (uint32_t(R) << 16) | (uint32_t(G) << 8) | uint32_t(B);
  const uint32_t ends = (uint32_t(A) << 24) | rgb, centre = (uint32_t(A1) << 24) | rgb;
  const double x = ACenter.x, y = ACenter.y;
  auto at = [&](double AAlong, uint32_t AColor) {
    return AVertical ? TLayout<V>::Make(x + AOfs, y + AAlong, 0, AColor) : TLayout<V>::Make(x + AAlong, y + AOfs, 0, AColor);
  };
  return {at(-double(ASize), ends), at(0, centre), at(double(ASize), ends)};
}

template <class V> void DrawAlphaLine(IDirect3DDevice9 *ADevice, const TPoint &ACenter, int32_t ASize, int32_t AOfs,
                                      bool AVertical, int32_t R, int32_t G, int32_t B, int32_t A, int32_t A1) {
  const std::array<V, 3> v = AlphaLine<V>(ACenter, ASize, AOfs, AVertical, R, G, B, A, A1);
  DrawUP(ADevice, D3DPT_LINESTRIP, 2, v.data());
}

// The quad of a textured rectangle in the layout of V.
template <class V> std::array<V, 4> TexturedQuad(const TZRDXRect &ARect, const D3DXVECTOR2 (&ATex)[4],
                                                 const uint32_t (&AColors)[4], float AZ);
template <> inline std::array<TZRScreenVertex, 4> TexturedQuad(const TZRDXRect &ARect, const D3DXVECTOR2 (&ATex)[4],
                                                               const uint32_t (&AColors)[4], float AZ) {
  return MakeScreenQuad(ARect, ATex[0], ATex[1], ATex[2], ATex[3], AColors[0], AColors[1], AColors[2], AColors[3], AZ);
}
template <> inline std::array<TZRScreenVertex_T, 4> TexturedQuad(const TZRDXRect &ARect,
                                                                 const D3DXVECTOR2 (&ATex)[4],
                                                                 const uint32_t (&AColors)[4], float AZ) {
  return MakeScreenQuad_T(ARect, ATex[0], ATex[1], ATex[2], ATex[3], AColors[0], AColors[1], AColors[2], AColors[3],
                          AZ);
}

// The whole texture, corner by corner.
inline const D3DXVECTOR2 WholeTexture[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

} // namespace ZRDrawing
