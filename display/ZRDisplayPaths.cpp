// Movement paths: a polyline drawn as a band with mitred joins (crossed at turns sharper than a right angle),
// smoothed on request, outlined, with optional direction arrows, or rasterised into a layered memory image;
// and the outline points of direction arrows.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>

#include "display/ZRDirectXDrawing.h"
#include "display/ZRDisplayUtils.h"

namespace {

// Segments and arrows shorter than this are skipped.
constexpr float kMinLength = 0.001f;
// Arrow heads along a path: 16 pixels long, 0.65 of that wide, at least 60 pixels apart.
constexpr float kArrowLength = 16;
constexpr float kArrowWidthFactor = 0.65f;
constexpr float kArrowSpacing = 60;
// Rasterised corners are held within this range, so every product of two coordinate spans fits 64 bits.
constexpr double kRasterLimit = double(int64_t(1) << 30);

// ---- Point list

// round(length / 10) within 2..AMaxSteps; a length that is no number takes the fewest steps.
int32_t CurveSteps(float ALength, int32_t AMaxSteps) {
  const double k = std::nearbyint(double(ALength) / 10);
  if (!(k >= 2)) return 2;
  return k >= AMaxSteps ? AMaxSteps : int32_t(k);
}

// Only x and y of the caller's vertices are read. AInput and AOut are the caller's (reused) buffers.
template <class V> void BuildPointList(const V *APath, int32_t ACount, bool ASpline, int32_t AMaxSteps,
                                       std::vector<D3DXVECTOR2> &AInput, std::vector<D3DXVECTOR2> &AOut) {
  std::vector<D3DXVECTOR2> &p = AInput;
  p.resize(static_cast<size_t>(ACount));
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = ZRDrawing::PositionOf(APath[i]);
  AOut.clear();
  if (!ASpline || ACount <= 3) {
    AOut.assign(p.begin(), p.end());
    return;
  }
  std::vector<D3DXVECTOR2> &q = AOut;
  q.reserve(size_t(12) * size_t(ACount) - 18);
  q.push_back(p[0]);
  for (size_t s = 1; s + 2 < p.size(); ++s) {
    const int32_t k = CurveSteps(ZRDrawing::Length(ZRDrawing::Sub(p[s + 1], p[s])), AMaxSteps);
    for (int32_t j = 0; j <= k; ++j) {
      D3DXVECTOR2 c;
      D3DXVec2CatmullRom(&c, &p[s - 1], &p[s], &p[s + 1], &p[s + 2], float(j) / float(k));
      q.push_back(c);
    }
  }
  // The last curve point is the second last input point; the straight last segment starts before it.
  q.pop_back();
  q.push_back(p.back());
}

// ---- Band

struct TEdge {
  D3DXVECTOR2 A, B;
};
struct TSegmentEdges {
  TEdge Left, Right;
};

bool OffsetSegment(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, float AWidth, TSegmentEdges &AEdges) {
  D3DXVECTOR2 n(float(-(double(B.y) - A.y)), float(double(B.x) - A.x));
  const float length = ZRDrawing::Length(n);
  if (length < kMinLength) return false;
  n = ZRDrawing::Scale(n, double(AWidth) / length);
  AEdges.Left = {ZRDrawing::Add(A, n), ZRDrawing::Add(B, n)};
  AEdges.Right = {ZRDrawing::Sub(A, n), ZRDrawing::Sub(B, n)};
  return true;
}

uint32_t SegmentColor(std::span<const uint32_t> AColors, size_t ASegment) {
  if (ASegment < AColors.size()) return AColors[ASegment];
  return AColors.empty() ? 0 : AColors[0];
}

template <class V> struct TPathStrip {
  std::vector<V> Triangles;
  std::vector<V> Lines;
  uint32_t BorderColor = 0;

  void AddStripTriangle(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &C, uint32_t AColor) {
    for (const D3DXVECTOR2 *p : {&A, &B, &C})
      Triangles.push_back(ZRDrawing::MakeVertex<V>(*p, 0, AColor));
  }
  void AddStripLine(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
    if (BorderColor == 0) return;
    Lines.push_back(ZRDrawing::MakeVertex<V>(A, 0, BorderColor));
    Lines.push_back(ZRDrawing::MakeVertex<V>(B, 0, BorderColor));
  }
  // The piece of a segment from its start joins (AJL, AJR) to its end joins (ANL, ANR). After a sharp turn at
  // its start the start joins lie crossed, so the triangles pair them the other way.
  void AddPiece(const D3DXVECTOR2 &AJL, const D3DXVECTOR2 &AJR, const D3DXVECTOR2 &ANL, const D3DXVECTOR2 &ANR,
                bool ASharpStart, uint32_t AColor) {
    if (ASharpStart) {
      AddStripTriangle(AJL, ANR, ANL, AColor);
      AddStripTriangle(ANL, AJR, AJL, AColor);
      AddStripLine(AJL, ANR);
      AddStripLine(AJR, ANL);
    } else {
      AddStripTriangle(AJR, ANR, ANL, AColor);
      AddStripTriangle(ANL, AJL, AJR, AColor);
      AddStripLine(AJL, ANL);
      AddStripLine(AJR, ANR);
    }
  }
};

// The band along the point list: two triangles per drawn segment, the outline as a line list.
template <class V> void BuildPathStrip(const std::vector<D3DXVECTOR2> &AQ, float AWidth, std::span<const uint32_t> AColors,
                                       TPathStrip<V> &AStrip) {
  AStrip.Triangles.reserve(AQ.size() * 6);
  if (AStrip.BorderColor != 0) AStrip.Lines.reserve(AQ.size() * 4);
  bool started = false, sharpStart = false;
  TSegmentEdges prev;
  D3DXVECTOR2 prevDir, jl, jr;
  size_t prevIndex = 0;
  for (size_t s = 0; s + 1 < AQ.size(); ++s) {
    TSegmentEdges e;
    if (!OffsetSegment(AQ[s], AQ[s + 1], AWidth, e)) continue;
    const D3DXVECTOR2 dir = ZRDrawing::Sub(AQ[s + 1], AQ[s]);
    if (!started) {
      jl = e.Left.A;
      jr = e.Right.A;
      AStrip.AddStripLine(jl, jr);
      started = true;
    } else {
      // The turn from the last drawn segment to this one.
      const bool sharp = IsSharpTurn(prevDir, dir);
      const TEdge &toLeft = sharp ? e.Right : e.Left, &toRight = sharp ? e.Left : e.Right;
      D3DXVECTOR2 nl, nr;
      if (!IntersectLines(prev.Left.A, prev.Left.B, toLeft.A, toLeft.B, nl)) nl = prev.Left.B;
      if (!IntersectLines(prev.Right.A, prev.Right.B, toRight.A, toRight.B, nr)) nr = prev.Right.B;
      AStrip.AddPiece(jl, jr, nl, nr, sharpStart, SegmentColor(AColors, prevIndex));
      jl = nl;
      jr = nr;
      sharpStart = sharp;
    }
    prev = e;
    prevDir = dir;
    prevIndex = s;
  }
  if (!started) return;
  // The last drawn segment closes the band with its own end points.
  AStrip.AddPiece(jl, jr, prev.Left.B, prev.Right.B, sharpStart, SegmentColor(AColors, prevIndex));
  AStrip.AddStripLine(prev.Left.B, prev.Right.B);
}

// ---- Arrow heads

// The triangle (start - h, tip, start + h), h the normal of the segment of half AWidthFactor of its length.
std::array<TZRScreenVertex, 3> BuildArrowHeadVertices(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &ATip,
                                                      float AWidthFactor, uint32_t AColor) {
  const D3DXVECTOR2 d = ZRDrawing::Sub(ATip, AStart);
  const D3DXVECTOR2 h = ZRDrawing::Scale(D3DXVECTOR2(-d.y, d.x), double(AWidthFactor) / 2);
  return {ZRDrawing::MakeVertex<TZRScreenVertex>(ZRDrawing::Sub(AStart, h), 0, AColor),
          ZRDrawing::MakeVertex<TZRScreenVertex>(ATip, 0, AColor),
          ZRDrawing::MakeVertex<TZRScreenVertex>(ZRDrawing::Add(AStart, h), 0, AColor)};
}

void DrawPathArrows(IDirect3DDevice9 *ADevice, const TZRScreenVertex *APath, int32_t ACount, uint32_t AColor,
                    uint32_t ABorderColor) {
  bool any = false;
  D3DXVECTOR2 lastArrow;
  for (int32_t i = 0; i + 1 < ACount; ++i) {
    const D3DXVECTOR2 p = ZRDrawing::PositionOf(APath[i]);
    if (any && DistanceBetweenVectors(p, lastArrow) < kArrowSpacing) continue;
    const D3DXVECTOR2 d = ZRDrawing::Sub(ZRDrawing::PositionOf(APath[i + 1]), p);
    const float length = ZRDrawing::Length(d);
    if (length < kMinLength) continue;
    const D3DXVECTOR2 tip = ZRDrawing::Add(p, ZRDrawing::Scale(d, double(kArrowLength) / length));
    std::array<TZRScreenVertex, 3> head = BuildArrowHeadVertices(p, tip, kArrowWidthFactor, AColor | 0xFF000000u);
    ZRDrawing::DrawUP(ADevice, D3DPT_TRIANGLELIST, 1, head.data());
    const TZRScreenVertex outline[4] = {head[0], head[1], head[2], head[0]};
    std::array<TZRScreenVertex, 4> border;
    for (size_t k = 0; k < 4; ++k) (border[k] = outline[k]).Color = ABorderColor;
    ZRDrawing::DrawUP(ADevice, D3DPT_LINESTRIP, 3, border.data());
    lastArrow = p;
    any = true;
  }
}

// ---- Rasterising into a memory image

// The image can take the band: layer 0 exists and holds the rows the geometry claims.
bool CanRasterize(const TZRMemImage &AImage) {
  if (AImage.FBits.empty() || !AImage.FBits[0] || AImage.FWidth <= 0 || AImage.FHeight <= 0) return false;
  const int64_t pixel = AImage.FIsBinary ? 1 : 4;
  if (AImage.FPixelSizeInByte < pixel || int64_t(AImage.FScanLine) < int64_t(AImage.FWidth) * AImage.FPixelSizeInByte)
    return false;
  return uint64_t(AImage.FScanLine) * uint64_t(AImage.FHeight) <= AImage.FBits[0].Size();
}

int64_t RasterCoordinate(float AValue) {
  return int64_t(std::nearbyint(std::clamp(double(AValue), -kRasterLimit, kRasterLimit)));
}

// Fills the triangle row by row within the image: each row from the smallest to the largest crossing of the
// edges that span it; binary pixels become 1, counts grow by 1.
void FillTriangle(TZRMemImage &AImage, const int64_t (&AX)[3], const int64_t (&AY)[3]) {
  const int64_t y0 = std::max<int64_t>(std::min({AY[0], AY[1], AY[2]}), 0);
  const int64_t y1 = std::min<int64_t>(std::max({AY[0], AY[1], AY[2]}), AImage.FHeight - 1);
  uint8_t *bits = AImage.FBits[0].Data();
  for (int64_t y = y0; y <= y1; ++y) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int e = 0; e < 3; ++e) {
      const int64_t xa = AX[e], ya = AY[e], xb = AX[(e + 1) % 3], yb = AY[(e + 1) % 3];
      if (ya == yb || y < std::min(ya, yb) || y > std::max(ya, yb)) continue;
      const int64_t x = xa + (xb - xa) * (y - ya) / (yb - ya);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, AImage.FWidth - 1);
    uint8_t *row = bits + size_t(y) * size_t(AImage.FScanLine);
    for (int64_t x = lo; x <= hi; ++x) {
      uint8_t *p = row + size_t(x) * size_t(AImage.FPixelSizeInByte);
      if (AImage.FIsBinary) {
        *p = 1;
      } else {
        uint32_t count;
        std::memcpy(&count, p, 4);
        ++count;
        std::memcpy(p, &count, 4);
      }
    }
  }
}

// The triangles the device would draw (clockwise on the y-down screen), with rounded corners. A corner that is
// no number fails the winding test, so its triangle is skipped.
template <class V> void RasterizePath(TZRMemImage &AImage, const std::vector<V> &ATriangles) {
  if (!CanRasterize(AImage)) return;
  for (size_t i = 0; i + 2 < ATriangles.size(); i += 3) {
    const D3DXVECTOR2 v0 = ZRDrawing::PositionOf(ATriangles[i]),
                      v1 = ZRDrawing::PositionOf(ATriangles[i + 1]),
                      v2 = ZRDrawing::PositionOf(ATriangles[i + 2]);
    const float ax = v2.x - v1.x, ay = v2.y - v1.y, bx = v2.x - v0.x, by = v2.y - v0.y;
    const float ab = ax * by, ba = ay * bx;
    if (!(ab - ba < 0)) continue;
    const int64_t x[3] = {RasterCoordinate(v0.x), RasterCoordinate(v1.x), RasterCoordinate(v2.x)};
    const int64_t y[3] = {RasterCoordinate(v0.y), RasterCoordinate(v1.y), RasterCoordinate(v2.y)};
    FillTriangle(AImage, x, y);
  }
}

// The whole path routine for one layout; AMaxSteps bounds the curve steps, AScreen sets the screen state and
// allows the arrows.
template <class V> void RenderPathLayout(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const V *APath,
                                         int32_t ACount, std::span<const uint32_t> AColors, TZRMemImage *AImage,
                                         uint32_t ABorderColor, bool ADrawArrows, int32_t AMaxSteps) {
  if (ACount <= 1 || !APath || (!ADirectX && !AImage)) return;
  // The buffers of the last path drawn on this thread are reused: every tracked object draws one per frame.
  struct TScratch {
    std::vector<D3DXVECTOR2> Input, Points;
    TPathStrip<V> Strip;
  };
  thread_local TScratch scratch;
  BuildPointList(APath, ACount, AConvertToSpline, AMaxSteps, scratch.Input, scratch.Points);
  const std::vector<D3DXVECTOR2> &points = scratch.Points;
  TPathStrip<V> &strip = scratch.Strip;
  strip.Triangles.clear();
  strip.Lines.clear();
  strip.BorderColor = ABorderColor;
  BuildPathStrip(points, AWidth, AColors, strip);
  if (AImage) {
    RasterizePath(*AImage, strip.Triangles);
    return;
  }
  if (strip.Triangles.size() <= 1) return;
  IDirect3DDevice9 *dev = ADirectX->D3DDevice();
  if (!dev) return; // the device's Direct3D device could not be made: nothing is drawn
  constexpr bool screen = std::is_same_v<V, TZRScreenVertex>;
  if constexpr (screen) {
    ADirectX->SetTexture(-1);
    dev->SetFVF(ZRScreenVertexFVF);
  }
  ZRDrawing::DrawUP(dev, D3DPT_TRIANGLELIST, strip.Triangles.size() / 3, strip.Triangles.data());
  if (!strip.Lines.empty())
    ZRDrawing::DrawUP(dev, D3DPT_LINELIST, strip.Lines.size() / 2, strip.Lines.data());
  if constexpr (screen) {
    if (ADrawArrows) DrawPathArrows(dev, APath, ACount, SegmentColor(AColors, 0), ABorderColor);
  }
}

} // namespace

void RenderPathColors(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const TZRScreenVertex *AScreenPath,
                      int32_t APointCount, const TZRColorArray &AColors, TZRMemImage *AImage, uint32_t ABorderColor,
                      bool ADrawArrows) {
  RenderPathLayout(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, AColors, AImage, ABorderColor,
                   ADrawArrows, 7);
}

void RenderPath(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const TZRScreenVertex *AScreenPath,
                int32_t APointCount, uint32_t AColor, TZRMemImage *AImage, uint32_t ABorderColor, bool ADrawArrows) {
  RenderPathLayout(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, std::span<const uint32_t>(&AColor, 1),
                   AImage, ABorderColor, ADrawArrows, 7);
}

void RenderPathColors_T(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline,
                        const TZRScreenVertex_T *AScreenPath, int32_t APointCount, const TZRColorArray &AColors,
                        TZRMemImage *AImage, uint32_t ABorderColor) {
  RenderPathLayout(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, AColors, AImage, ABorderColor,
                   false, 5);
}

void RenderPath_T(TZRDirectX *ADirectX, float AWidth, bool AConvertToSpline, const TZRScreenVertex_T *AScreenPath,
                  int32_t APointCount, uint32_t AColor, TZRMemImage *AImage, uint32_t ABorderColor) {
  RenderPathLayout(ADirectX, AWidth, AConvertToSpline, AScreenPath, APointCount, std::span<const uint32_t>(&AColor, 1),
                   AImage, ABorderColor, false, 5);
}

// ---- Arrow outlines ------------------------------------------------------------------------------------------------

bool BuildArrowPoints(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd, float AWidth, TZRVectorArray &APoints) {
  return BuildArrowPoints(AStart, AEnd, AWidth, std::span<D3DXVECTOR2>(APoints));
}

bool BuildArrowPoints(const D3DXVECTOR2 &AStart, const D3DXVECTOR2 &AEnd, float AWidth, std::span<D3DXVECTOR2> APoints) {
  const D3DXVECTOR2 d = ZRDrawing::Sub(AEnd, AStart);
  const float length = ZRDrawing::Length(d);
  if (length < kMinLength || APoints.size() < 7) return false;
  const D3DXVECTOR2 n = ZRDrawing::Scale(D3DXVECTOR2(-d.y, d.x), double(AWidth) / 2 / length);
  const D3DXVECTOR2 head = ZRDrawing::Sub(AEnd, ZRDrawing::Scale(d, 3 * double(AWidth) / length));
  const D3DXVECTOR2 n3 = ZRDrawing::Scale(n, 3);
  APoints[0] = ZRDrawing::Add(AStart, n);
  APoints[1] = ZRDrawing::Add(head, n);
  APoints[2] = ZRDrawing::Add(head, n3);
  APoints[3] = AEnd;
  APoints[4] = ZRDrawing::Sub(head, n3);
  APoints[5] = ZRDrawing::Sub(head, n);
  APoints[6] = ZRDrawing::Sub(AStart, n);
  return true;
}

bool BuildArrowPointsInRect(const std::array<D3DXVECTOR2, 4> &AQuad, const D3DXVECTOR2 &AStart,
                            const D3DXVECTOR2 &AEnd, TZRVectorArray &APoints) {
  if (APoints.size() < 7) return false;
  const float kHeadAt = 0.7f;
  const D3DXVECTOR2 w1 = ZRDrawing::Scale(ZRDrawing::Sub(AQuad[3], AQuad[2]), 0.25);
  APoints[0] = ZRDrawing::Add(AStart, w1);
  APoints[6] = ZRDrawing::Sub(AStart, w1);
  APoints[2] = ZRDrawing::Add(AQuad[3], ZRDrawing::Scale(ZRDrawing::Sub(AQuad[0], AQuad[3]), kHeadAt));
  APoints[4] = ZRDrawing::Add(AQuad[2], ZRDrawing::Scale(ZRDrawing::Sub(AQuad[1], AQuad[2]), kHeadAt));
  const D3DXVECTOR2 w2 = ZRDrawing::Scale(ZRDrawing::Sub(AQuad[0], AQuad[1]), 0.25);
  D3DXVECTOR2 p;
  if (IntersectLines(APoints[0], ZRDrawing::Add(AEnd, w2), APoints[2], APoints[4], p)) APoints[1] = p;
  const bool result = IntersectLines(APoints[6], ZRDrawing::Sub(AEnd, w2), APoints[2], APoints[4], p);
  if (result) APoints[5] = p;
  return result;
}
