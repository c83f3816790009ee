// The rendering data, readers, mapping, masks, corner marks, paths and turns that every analytics info
// shares, and the analytics figure.
#include "overlay/ZRDetectorInfoCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPelluxColorCodes.h"
#include "platform/win/CodePage.h"
#include "platform/zrlib/ZRLib.h"

// ---- Rendering data ------------------------------------------------------------------------------------------

namespace {

bool FiniteRect(const TZRDXRect &R) {
  return std::isfinite(R.FLeft) && std::isfinite(R.FTop) && std::isfinite(R.FRight) && std::isfinite(R.FBottom);
}

bool HasArea(const TZRDXRect &R) {
  // The stored width and height are single-precision sums that may overflow to infinity.
  return FiniteRect(R) && std::isfinite(R.GetWidth()) && std::isfinite(R.GetHeight()) && R.GetWidth() > 0 &&
         R.GetHeight() > 0;
}

} // namespace

double TZRMotionInfoRenderingData::GetImageAspect() const {
  if (FImageSize.x > 0 && FImageSize.y > 0) return double(FImageSize.x) / double(FImageSize.y);
  return 4.0 / 3.0;
}

int32_t TZRMotionInfoRenderingData::GetDestWidthForCorrection() const {
  const double w = FPanel.GetWidth(), h = FPanel.GetHeight();
  if (!(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return 0;
  return SafeRound(double(FImageSize.y) * (w / h));
}

bool TZRMotionInfoRenderingData::CanMapToScreen() const {
  if (!HasArea(FPanel) || !HasArea(FZoomRect)) return false;
  if (FImageSize.x > 0) return FImageSize.y > 0 && GetDestWidthForCorrection() > 0;
  return true;
}

TZRDXRect FullZoomRect() { return TZRDXRect(0, 0, 1, 1); }

TZRMotionInfoRenderingData InitRenderingData(const TZRDXRect &APanel, TZRRotationType ARotationType, bool AMaskOnly) {
  TZRMotionInfoRenderingData r;
  r.FPanel = APanel;
  r.FZoomRect = FullZoomRect();
  r.FMaskOnly = AMaskOnly;
  r.FCanRotate = true;
  r.FImageSize = Point(0, 0);
  r.FMousePos = Point(-1, -1);
  r.FRotationType = ARotationType;
  return r;
}

TZRMotionInfoRenderingData InitRenderingDataZoomed(const TZRDXRect &APanel, const TZRDXRect &AZoomRect, bool AMaskOnly,
                                                   const TPoint *AImageSize) {
  TZRMotionInfoRenderingData r;
  r.FPanel = APanel;
  r.FZoomRect = AZoomRect;
  r.FMaskOnly = AMaskOnly;
  r.FCanRotate = true;
  r.FMousePos = Point(-1, -1);
  r.FImageSize = AImageSize ? *AImageSize : Point(0, 0);
  r.FRotationType = rt0;
  return r;
}

// ---- Mapping to the screen -----------------------------------------------------------------------------------

namespace {

int32_t ScreenCoordinate(double AValue) {
  return SafeRound(std::clamp(AValue, -double(ZRMaxScreenCoordinate), double(ZRMaxScreenCoordinate)));
}

// The mapping of one rendering data record: the zoom's scale and offset per axis and the panel.
struct TScreenMapping {
  double PanelLeft, PanelTop, PanelWidth, PanelHeight;
  float ScaleX, ScaleY, OffsetX, OffsetY;
  int32_t Width;          // the panel width rounded: the image width that virtual points map to
  int32_t ImageWidth;     // > 0: the source image is stretched to the panel's aspect first
  int32_t DestWidth;

  explicit TScreenMapping(const TZRMotionInfoRenderingData &R)
      : PanelLeft(R.FPanel.FLeft), PanelTop(R.FPanel.FTop), PanelWidth(R.FPanel.GetWidth()),
        PanelHeight(R.FPanel.GetHeight()), ScaleX(float(1.0 / double(R.FZoomRect.GetWidth()))),
        ScaleY(float(1.0 / double(R.FZoomRect.GetHeight()))),
        OffsetX(float(-double(R.FZoomRect.FLeft) * double(ScaleX))),
        OffsetY(float(-double(R.FZoomRect.FTop) * double(ScaleY))), Width(SafeRound(R.FPanel.GetWidth())),
        ImageWidth(R.FImageSize.x), DestWidth(ImageWidth > 0 ? R.GetDestWidthForCorrection() : 0) {}

  TPoint Map(const TPoint &APoint) const {
    const TPoint q = ImageWidth > 0 ? PixelPointFromVirtual(ScaleVirtualPointToWidth(APoint, ImageWidth, DestWidth), Width)
                                    : PixelPointFromVirtual(APoint, Width);
    // The normalised positions are Singles; products and sums in double precision.
    const float nx = float(double(q.x) / PanelWidth), ny = float(double(q.y) / PanelHeight);
    const float tx = float(double(nx) * ScaleX + OffsetX), ty = float(double(ny) * ScaleY + OffsetY);
    return Point(ScreenCoordinate(double(tx) * PanelWidth + PanelLeft),
                 ScreenCoordinate(double(ty) * PanelHeight + PanelTop));
  }
};

} // namespace

TPoint ScaleVirtualPointToWidth(const TPoint &APoint, int32_t AImageWidth, int32_t ADestWidth) {
  if (AImageWidth <= 0 || ADestWidth <= 0) return APoint;
  TPoint p = PixelPointFromVirtual(APoint, AImageWidth);
  p.x = SafeRound((double(p.x) - AImageWidth / 2.0) * (double(ADestWidth) / AImageWidth) + ADestWidth / 2.0);
  return VirtualPointFromPixel(p, ADestWidth);
}

TPoint VirtualPointToScreen(const TPoint &APoint, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ARenderData.CanMapToScreen())
    return Point(ScreenCoordinate(ARenderData.FPanel.FLeft), ScreenCoordinate(ARenderData.FPanel.FTop));
  return TScreenMapping(ARenderData).Map(APoint);
}

TRect VirtualRectToScreen(const TRect &ARect, const TZRMotionInfoRenderingData &ARenderData) {
  const TPoint topLeft = VirtualPointToScreen(Point(ARect.left, ARect.top), ARenderData);
  const TPoint bottomRight = VirtualPointToScreen(Point(ARect.right, ARect.bottom), ARenderData);
  return ::Rect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

// ---- Readers -------------------------------------------------------------------------------------------------

namespace {

// The item at AIndex as a node; an item of another type reads as an empty node (nil here).
ZRPtr<IZRData> NodeAt(const ZRPtr<IZRData> &AData, int32_t AIndex) {
  if (AData->GetDataType(AIndex) != dtZRData) return nullptr;
  return AData->ReadZRData(AIndex);
}

// The child node named AName, or nil when there is none or the item is no node. Unlike ReadZRData by name
// this adds nothing to the metadata it reads.
ZRPtr<IZRData> ChildNode(const ZRPtr<IZRData> &AData, std::string_view AName) {
  const int32_t index = AData->IndexOf(AName);
  return index < 0 ? nullptr : NodeAt(AData, index);
}

int32_t ReadInt(const ZRPtr<IZRData> &AData, std::string_view AName) {
  return AData ? AData->ReadInteger(AName, 0) : 0;
}

TPoint Converted(const TPoint &APoint, bool AConvertToPixels, int32_t AImageWidth) {
  return AConvertToPixels ? PixelPointFromVirtual(APoint, AImageWidth) : APoint;
}

// Points still allowed in one read.
class TPointBudget {
public:
  int32_t Take(int32_t AWanted) {
    const int32_t n = std::clamp(AWanted, 0, FLeft);
    FLeft -= n;
    return n;
  }

private:
  int32_t FLeft = ZRMaxMetadataPoints;
};

TZRPointArray ReadPoints(const ZRPtr<IZRData> &AData, bool AConvertToPixels, int32_t AImageWidth,
                         TPointBudget &ABudget) {
  TZRPointArray r;
  if (!AData) return r;
  const int32_t n = ABudget.Take(AData->GetCount());
  r.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const ZRPtr<IZRData> item = NodeAt(AData, i);
    r.push_back(Converted(Point(ReadInt(item, "X"), ReadInt(item, "Y")), AConvertToPixels, AImageWidth));
  }
  return r;
}

TZRPointArray Int16Points(const TInt16Array &AValues, bool AConvertToPixels, int32_t AImageWidth,
                          TPointBudget &ABudget) {
  const int32_t n = ABudget.Take(AValues.Length() / 2);
  TZRPointArray r;
  r.reserve(size_t(n));
  for (int32_t k = 0; k < n; ++k)
    r.push_back(Converted(Point(AValues[2 * k], AValues[2 * k + 1]), AConvertToPixels, AImageWidth));
  return r;
}

} // namespace

TRect ReadRectFromData(const ZRPtr<IZRData> &AData) {
  return ::Rect(ReadInt(AData, "X1"), ReadInt(AData, "Y1"), ReadInt(AData, "X2"), ReadInt(AData, "Y2"));
}

TZRPointArray ReadPointsFromData(const ZRPtr<IZRData> &AData, bool AConvertToPixels, int32_t AImageWidth) {
  TPointBudget budget;
  return ReadPoints(AData, AConvertToPixels, AImageWidth, budget);
}

TZRPointArray ReadPolylineFromData(const ZRPtr<IZRData> &AData, bool AConvertToPixels, int32_t AImageWidth) {
  TZRPointArray r;
  if (!AData) return r;
  const int32_t segments = std::min(AData->GetCount(), ZRMaxMetadataPoints - 1);
  r.reserve(size_t(segments) + 1);
  const ZRPtr<IZRData> first = segments > 0 ? NodeAt(AData, 0) : nullptr;
  r.push_back(Converted(Point(ReadInt(first, "X0"), ReadInt(first, "Y0")), AConvertToPixels, AImageWidth));
  for (int32_t i = 0; i < segments; ++i) {
    const ZRPtr<IZRData> segment = NodeAt(AData, i);
    r.push_back(Converted(Point(ReadInt(segment, "X1"), ReadInt(segment, "Y1")), AConvertToPixels, AImageWidth));
  }
  return r;
}

TZRMask ReadMaskFromData(const ZRPtr<IZRData> &AData, int32_t AMaxPolygons) {
  TZRMask r;
  if (!AData) return r;
  TPointBudget budget;
  const int32_t n = std::clamp(AData->GetCount(), 0, std::max(AMaxPolygons, 0));
  r.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) r.push_back(ReadPoints(NodeAt(AData, i), false, 0, budget));
  return r;
}

TZRPointArray Int16ArrayToPoints(const TInt16Array &AValues, bool AConvertToPixels, int32_t AImageWidth) {
  TPointBudget budget;
  return Int16Points(AValues, AConvertToPixels, AImageWidth, budget);
}

TZRMask ReadInt16MaskFromData(const ZRPtr<IZRData> &AData) {
  TZRMask r;
  if (!AData) return r;
  TPointBudget budget;
  const int32_t n = AData->GetCount();
  r.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const TInt16Array values = AData->GetDataType(i) == dtArray ? AData->ReadInt16Array(i) : TInt16Array();
    r.push_back(Int16Points(values, false, 0, budget));
  }
  return r;
}

// ---- Masks, bounds and drawing -------------------------------------------------------------------------------

TZRDXRect PolygonBound(const TZRPointArray &APoints) { return TZRDXRect(BoundingRect(APoints)); }

TZRDXRect GetMaskAreasBound(const TZRMask &AMask) {
  if (AMask.empty()) return TZRDXRect(0, 0, 0, 0);
  TZRDXRect r = PolygonBound(AMask.front());
  for (size_t i = 1; i < AMask.size(); ++i) r = r + PolygonBound(AMask[i]);
  return r;
}

namespace {

// The polygon in screen pixels; empty for fewer than 3 points or a record that maps nothing.
TZRPointArray ScreenPolygon(const TZRPointArray &APolygon, const TZRMotionInfoRenderingData &ARenderData) {
  TZRPointArray screen;
  if (APolygon.size() < 3 || !ARenderData.CanMapToScreen()) return screen;
  const TScreenMapping mapping(ARenderData);
  screen.reserve(APolygon.size());
  for (const TPoint &p : APolygon) screen.push_back(mapping.Map(p));
  return screen;
}

} // namespace

double MaskPolygonWork(const TZRPointArray &AScreen, const TZRDXRect &APanel) {
  if (AScreen.empty()) return 0;
  const TRect bound = BoundingRect(AScreen);
  const double w = std::clamp<double>(bound.right, APanel.FLeft, APanel.FRight) -
                   std::clamp<double>(bound.left, APanel.FLeft, APanel.FRight);
  const double h = std::clamp<double>(bound.bottom, APanel.FTop, APanel.FBottom) -
                   std::clamp<double>(bound.top, APanel.FTop, APanel.FBottom);
  double outline = 0;
  for (size_t i = 0; i < AScreen.size(); ++i) {
    const TPoint &a = AScreen[i], &b = AScreen[(i + 1) % AScreen.size()];
    outline += std::max(std::abs(double(b.x) - a.x), std::abs(double(b.y) - a.y));
  }
  return std::max(w, 0.0) * std::max(h, 0.0) + outline;
}

namespace {

// The area of triangle A, B, C within the rectangle R: the triangle clipped to each side of R in turn.
double ClippedTriangleArea(const TPoint &A, const TPoint &B, const TPoint &C, const TZRDXRect &R) {
  struct TXY {
    double X, Y;
  };
  // A triangle clipped by four half-planes has at most seven corners; two rooms, each pass writing the other.
  TXY rooms[2][8] = {{TXY{double(A.x), double(A.y)}, TXY{double(B.x), double(B.y)}, TXY{double(C.x), double(C.y)}}};
  TXY *poly = rooms[0], *next = rooms[1];
  size_t n = 3;
  auto twiceArea = [](const TXY *APoly, size_t AN) {
    double twice = 0;
    for (size_t i = 0; i < AN; ++i) {
      const TXY &p = APoly[i], &q = APoly[(i + 1) % AN];
      twice += p.X * q.Y - q.X * p.Y;
    }
    return std::abs(twice) / 2;
  };
  // A fan of many points is mostly triangles wholly inside the rectangle or wholly beyond one of its sides, and a
  // side that no corner lies beyond changes nothing: those take no clipping (the area is measured as the clipped
  // one's, so the result is the same).
  const double minX = std::min({poly[0].X, poly[1].X, poly[2].X}), maxX = std::max({poly[0].X, poly[1].X, poly[2].X});
  const double minY = std::min({poly[0].Y, poly[1].Y, poly[2].Y}), maxY = std::max({poly[0].Y, poly[1].Y, poly[2].Y});
  if (maxX < R.FLeft || minX > R.FRight || maxY < R.FTop || minY > R.FBottom) return 0;
  const bool beyond[4] = {!(minX >= R.FLeft), !(maxX <= R.FRight), !(minY >= R.FTop), !(maxY <= R.FBottom)};
  // Side k keeps what lies at or beyond its edge: x >= left, x <= right, y >= top, y <= bottom.
  auto inside = [&R](const TXY &P, int AK) {
    switch (AK) {
    case 0: return P.X >= R.FLeft;
    case 1: return P.X <= R.FRight;
    case 2: return P.Y >= R.FTop;
    default: return P.Y <= R.FBottom;
    }
  };
  auto cross = [&R](const TXY &P, const TXY &Q, int AK) {
    const double edge = AK == 0 ? R.FLeft : AK == 1 ? R.FRight : AK == 2 ? R.FTop : R.FBottom;
    if (AK < 2) {
      const double t = (edge - P.X) / (Q.X - P.X);
      return TXY{edge, P.Y + t * (Q.Y - P.Y)};
    }
    const double t = (edge - P.Y) / (Q.Y - P.Y);
    return TXY{P.X + t * (Q.X - P.X), edge};
  };
  for (int k = 0; k < 4 && n > 0; ++k) {
    if (!beyond[k]) continue;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      const TXY &p = poly[i], &q = poly[(i + 1) % n];
      const bool pin = inside(p, k), qin = inside(q, k);
      if (pin) next[m++] = p;
      if (pin != qin) next[m++] = cross(p, q, k);
    }
    std::swap(poly, next);
    n = m;
  }
  return twiceArea(poly, n);
}

} // namespace

double PolygonFanWork(const TZRPointArray &AScreen, const TZRDXRect &APanel, double AStopAbove) {
  double work = double(AScreen.size());
  for (size_t i = 2; i < AScreen.size() && !(work > AStopAbove); ++i)
    work += ClippedTriangleArea(AScreen[0], AScreen[i - 1], AScreen[i], APanel);
  return work;
}

size_t PolylinePointsWithinWork(const TZRPointArray &AScreen, const TZRDXRect &APanel) {
  const double limit = ZRMaxMaskPanels * std::max(1.0, double(APanel.GetWidth()) * double(APanel.GetHeight()));
  double work = 0;
  for (size_t i = 1; i < AScreen.size(); ++i) {
    const TPoint &a = AScreen[i - 1], &b = AScreen[i];
    work += std::max(std::abs(double(b.x) - a.x), std::abs(double(b.y) - a.y));
    if (work > limit || i > size_t(ZRMaxLinesPerDraw)) return i;
  }
  return AScreen.size();
}

namespace {

// The paper's polygon for a screen polygon, as its AddPolygon makes it: in AColor and ABorderColor when either is
// not 0, else in the paper's default colours.
std::unique_ptr<TZRPaperPolygon> MaskShape(TZRVirtualPaper &APaper, const TZRPointArray &AScreen, uint32_t AColor,
                                           uint32_t ABorderColor) {
  auto shape = std::make_unique<TZRPaperPolygon>(APaper.Owner(), &APaper, AScreen, false);
  if (AColor != 0 || ABorderColor != 0) {
    shape->FColor = AColor;
    shape->FBorderColor = ABorderColor;
  }
  return shape;
}

// The screen polygons of a mask, and with a paper the polygons made for it: everything that can fail is done before
// the paper gets its first polygon, so a mask that cannot be made whole adds nothing. The paper then lists them in
// order, each added as an add does (selected and told) with the selection cleared after it; with no handler to tell
// nothing can fail there. A handler that frees the paper ends the adds.
TZRMask AddMask(std::span<const TZRPointArray> AMask, const TZRMotionInfoRenderingData &ARenderData,
                TZRDirectX *ADirectX, TZRVirtualPaper *APaper, uint32_t AColor, uint32_t ABorderColor, TZRMaskBound ABound) {
  TZRMask r;
  r.reserve(AMask.size());
  std::vector<std::unique_ptr<TZRPaperPolygon>> shapes;
  if (APaper) shapes.reserve(AMask.size());
  const TZRDXRect &panel = ARenderData.FPanel;
  const double limit = ZRMaxMaskPanels * std::max(1.0, double(panel.GetWidth()) * double(panel.GetHeight()));
  double work = 0;
  int32_t polygons = 0;
  bool spent = false;
  for (const TZRPointArray &polygon : AMask) {
    r.push_back(spent ? TZRPointArray() : ScreenPolygon(polygon, ARenderData));
    if (ABound != TZRMaskBound::Whole && !r.back().empty()) {
      // A paper fills the polygon through its fan besides the bounds and the outline: an outline that runs to and
      // fro within its bounds makes a fan that covers them many times, and polygons over each other fill the same
      // pixels again and again.
      // Counted only as far as the bound it is held to (past it the polygon is not drawn either way).
      const double outline = MaskPolygonWork(r.back(), panel);
      const double room = (ABound == TZRMaskBound::Together ? limit - work : limit) - outline;
      const double own = outline + (APaper ? PolygonFanWork(r.back(), panel, room) : 0.0);
      if (ABound == TZRMaskBound::EachPolygon && own > limit) {
        r.back().clear();
      } else {
        work += ABound == TZRMaskBound::Together ? own : 0;
        if (work > limit || ++polygons > ZRMaxMaskPolygons) {
          spent = true;
          r.back().clear();
        }
      }
    }
    if (APaper && !r.back().empty()) shapes.push_back(MaskShape(*APaper, r.back(), AColor, ABorderColor));
  }
  if (!APaper) {
    if (ADirectX)
      for (const TZRPointArray &screen : r)
        if (!screen.empty()) ADirectX->RenderPolygon(std::span<const TPoint>(screen), 0xFFFF0000);
    return r;
  }
  APaper->FObjects.reserve(APaper->FObjects.size() + shapes.size());
  TZRPaperWatch watch(APaper);
  for (std::unique_ptr<TZRPaperPolygon> &shape : shapes) {
    APaper->AddObject(std::move(shape));
    if (!watch.PaperAlive()) break;
    APaper->SetSelected(nullptr);
    if (!watch.PaperAlive()) break;
  }
  return r;
}

} // namespace

TZRPointArray RenderMaskPolygonColored(const TZRPointArray &APolygon, const TZRMotionInfoRenderingData &ARenderData,
                                       TZRDirectX *ADirectX, TZRVirtualPaper *APaper, uint32_t AColor,
                                       uint32_t ABorderColor) {
  TZRMask one = AddMask(std::span<const TZRPointArray>(&APolygon, 1), ARenderData, ADirectX, APaper, AColor,
                        ABorderColor, TZRMaskBound::Together);
  return std::move(one.front());
}

TZRPointArray RenderMaskPolygon(const TZRPointArray &APolygon, const TZRMotionInfoRenderingData &ARenderData,
                                TZRDirectX *ADirectX, TZRVirtualPaper *APaper) {
  return RenderMaskPolygonColored(APolygon, ARenderData, ADirectX, APaper, 0, 0);
}

TZRMask RenderMaskAreasColored(const TZRMask &AMask, const TZRMotionInfoRenderingData &ARenderData,
                               TZRDirectX *ADirectX, TZRVirtualPaper *APaper, uint32_t AColor, uint32_t ABorderColor,
                               TZRMaskBound ABound) {
  return AddMask(AMask, ARenderData, ADirectX, APaper, AColor, ABorderColor, ABound);
}

double MaskWholeWork(const TZRMask &AMask, const TZRMotionInfoRenderingData &ARenderData, int32_t &APolygons) {
  APolygons = 0;
  double work = 0;
  for (const TZRPointArray &polygon : AMask) {
    const TZRPointArray screen = ScreenPolygon(polygon, ARenderData);
    if (screen.empty()) continue;
    ++APolygons;
    work += MaskPolygonWork(screen, ARenderData.FPanel) + PolygonFanWork(screen, ARenderData.FPanel);
  }
  return work;
}

TZRMask RenderMaskAreas(const TZRMask &AMask, const TZRMotionInfoRenderingData &ARenderData, TZRDirectX *ADirectX,
                        TZRVirtualPaper *APaper) {
  return RenderMaskAreasColored(AMask, ARenderData, ADirectX, APaper, 0, 0);
}

void RenderRectCorners(TZRDirectX *ADirectX, const TZRDXRect &ARect, uint32_t AColor, int32_t AWidth) {
  if (!ADirectX) return;
  auto markLength = [](float ASide) {
    const float l = float(double(ASide) * 0.1);
    return l > 2 ? (l < 6 ? l : 6.0f) : 2.0f; // also NaN: 2
  };
  const float m = std::max(markLength(ARect.GetWidth()), markLength(ARect.GetHeight()));
  ADirectX->SetTexture(-1);
  ADirectX->SetAlphaTest(false);
  ADirectX->SetAlphaBlend(false);
  const float l = ARect.FLeft, t = ARect.FTop, r = ARect.FRight, b = ARect.FBottom, w = float(AWidth);
  auto line = [&](float AX0, float AY0, float AX1, float AY1) {
    ADirectX->RenderLine(D3DXVECTOR2(AX0, AY0), D3DXVECTOR2(AX1, AY1), AColor, w);
  };
  line(l, t, l + m, t);
  line(l, t, l, t + m);
  line(r, t, r - m, t);
  line(r, t, r, t + m);
  line(r, b, r - m, b);
  line(r, b, r, b - m);
  line(l, b, l + m, b);
  line(l, b, l, b - m);
}

void BuildFigurePathVertices(const TZRMotionInfoRenderingData &ARenderData, const TZRDXRect &AFigureRect,
                             std::span<const D3DXVECTOR2> AHistory, uint32_t AColor, TZRScreenVertexList &AVertices) {
  if (AHistory.empty() || !ARenderData.CanMapToScreen()) {
    AVertices.clear();
    return;
  }
  // The room for every vertex first: a path that cannot be built leaves the caller's vertices as they were.
  if (AVertices.capacity() < AHistory.size() + 1) {
    TZRScreenVertexList room;
    room.reserve(AHistory.size() + 1);
    AVertices.swap(room);
  } else {
    AVertices.clear();
  }
  const TZRDXRect figure(VirtualRectToScreen(TRect(AFigureRect), ARenderData));
  auto vertex = [AColor](const TPoint &P) {
    TZRScreenVertex v{};
    v.Position = TZRVertexPositionRHW{float(P.x), float(P.y), 0.0f, 1.0f};
    v.Color = AColor;
    return v;
  };
  for (const D3DXVECTOR2 &h : AHistory)
    AVertices.push_back(vertex(VirtualPointToScreen(VectorToPoint(h), ARenderData)));
  const TZRScreenVertex &last = AVertices.back();
  if (!PointStrictlyInRect(TRect(figure), SafeRound(last.Position.x), SafeRound(last.Position.y)))
    AVertices.push_back(vertex(VectorToPoint(figure.FCenter)));
}

// ---- Turns of virtual points ---------------------------------------------------------------------------------

namespace {

// A pixel position worked out in 64 bits, within the Integer range the library's conversions take.
int32_t Int32Clamped(int64_t AValue) {
  return int32_t(std::clamp<int64_t>(AValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

void RotateVirtualPoint(int32_t &AX, int32_t &AY, TZRRotationType ARotationType, int32_t ARotatedWidth,
                        int32_t ASourceWidth) {
  // Only quarter turns move points: a half turn keeps them where they are (some decoders leave such pictures
  // unturned), and the stored arrays built from these values must read the same for every reader.
  if (ARotationType != rt90 && ARotationType != rt270) return;
  // Without the sizes every point would land on (0, 0): a privacy zone would vanish with its points.
  if (ARotatedWidth <= 0 || ASourceWidth <= 0) return;
  const int64_t px = zrlib_getPixelXByVirtualX(AX, ASourceWidth), py = zrlib_getPixelYByVirtualY(AY, ASourceWidth);
  const int64_t nx = ARotationType == rt90 ? ARotatedWidth - py : py;
  const int64_t ny = ARotationType == rt90 ? px : ASourceWidth - px;
  AX = zrlib_getVirtualXByPixelX(Int32Clamped(nx), ARotatedWidth);
  AY = zrlib_getVirtualYByPixelY(Int32Clamped(ny), ARotatedWidth);
}

void RotateMaskPoints(TZRMask &AMask, TZRRotationType ARotationType, int32_t ARotatedWidth, int32_t ASourceWidth) {
  for (TZRPointArray &polygon : AMask)
    for (TPoint &p : polygon) RotateVirtualPoint(p.x, p.y, ARotationType, ARotatedWidth, ASourceWidth);
}

void RotateInt16Points(TInt16Array &AValues, TZRRotationType ARotationType, int32_t ARotatedWidth,
                       int32_t ASourceWidth) {
  const int32_t pairs = AValues.Length() / 2;
  for (int32_t k = 0; k < pairs; ++k) {
    int32_t x = AValues[2 * k], y = AValues[2 * k + 1];
    RotateVirtualPoint(x, y, ARotationType, ARotatedWidth, ASourceWidth);
    AValues[2 * k] = StoredInt16(x);
    AValues[2 * k + 1] = StoredInt16(y);
  }
}

void HalfTurnMaskPoints(TZRMask &AMask, int32_t AWidth, int32_t AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return;
  for (TZRPointArray &polygon : AMask)
    for (TPoint &p : polygon) {
      const int64_t px = zrlib_getPixelXByVirtualX(p.x, AWidth), py = zrlib_getPixelYByVirtualY(p.y, AWidth);
      p.x = zrlib_getVirtualXByPixelX(Int32Clamped(AWidth - px), AWidth);
      p.y = zrlib_getVirtualYByPixelY(Int32Clamped(AHeight - py), AWidth);
    }
}

// ---- Texts ---------------------------------------------------------------------------------------------------

namespace {

// Lower case for comparing with the ASCII keywords of the metadata. Only ASCII letters change: no other letter
// of Windows-1252, the default ANSI code page, lower-cases to an ASCII one, so the keywords match as there.
std::string LowerKeyword(std::string AText) {
  for (char &c : AText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return AText;
}

} // namespace

std::string LocalizeObjectType(const std::string &AType) {
  static constexpr std::pair<const char *, const char *> Texts[] = {
      {"human", "Human"}, {"vehicle", "Vehicle"}, {"smallobject", "Small Object"}, {"other", "Other"},
      {"small", "Small"}, {"normal", "Normal"},   {"large", "Large"}};
  const std::string key = LowerKeyword(AType);
  for (const auto &[keyword, text] : Texts)
    if (key == keyword) return text;
  return "Unknown";
}

std::string FigureStopTimeText(int64_t AMilliseconds) {
  const int64_t ms = std::max<int64_t>(AMilliseconds, 0);
  constexpr int64_t Hour = 3600000;
  const int64_t hours = ms / Hour;
  // Minutes and seconds as the time texts give them; the hours in full, so a stop of more than a day does not
  // read as a short one.
  return (hours < 10 ? "0" : "") + std::to_string(hours) + ":" + FormatTimeOfDayText(ms % Hour, false, false, 0);
}

// ---- Analytics figure ----------------------------------------------------------------------------------------

namespace {

// The figure's look.
constexpr uint32_t SelectedFillColor = 0x40404040;  // a selected figure's box
constexpr uint32_t StopTimeStripColor = 0xA0202020; // behind the stop time
constexpr float StopTimeStripHeight = 16;
constexpr float SelectedMinHeight = 60, SelectedMinWidth = 80, SelectedMinWidthWithType = 140;
constexpr int32_t StopTimeRoom = 83; // room for the stop time left of the label's first line
constexpr int64_t LabelMinSide = 20;                // boxes this wide or high, or smaller, get no label
// A block does not fit a line that grows beyond the line's room by this share and beyond this width.
constexpr double LabelOverflowShare = 0.15;
constexpr int64_t LabelOverflowWidth = 100;

} // namespace

TZRFigure::TZRFigure(const TSize &ASourceFrameResolution, const std::string &AIDName)
    : FIDName(AIDName), FCurrentTime(UTCNow()), FLastDisplayRect(0, 0, 0, 0),
      FSourceFrameResolution(ASourceFrameResolution) {}

TZRFigure::TZRFigure(const TZRFigure &ABase, const std::string &AIDName) : TZRFigure(TSize{0, 0}, AIDName) {
  Assign(ABase);
}

void TZRFigure::Assign(const TZRFigure &AFigure) {
  FID = AFigure.FID;
  FRect = AFigure.FRect;
  FType = AFigure.FType;
  FColor = AFigure.FColor;
  FTracked = AFigure.FTracked;
  FSelected = AFigure.FSelected;
  FDirection = AFigure.FDirection;
  FConfidence = AFigure.FConfidence;
  FHasDirection = AFigure.FHasDirection;
  FRenderOptions = AFigure.FRenderOptions;
  FLastDisplayRect = AFigure.FLastDisplayRect;
  FState = AFigure.FState;
  FHistory = AFigure.FHistory;
  FCurrentTime = AFigure.FCurrentTime;
  FStopTimestamp = AFigure.FStopTimestamp;
  FHistoryLength = AFigure.FHistoryLength;
  FStoppedVisible = AFigure.FStoppedVisible;
  FAppearanceTimestamp = AFigure.FAppearanceTimestamp;
  FSourceFrameResolution = AFigure.FSourceFrameResolution;
}

void TZRFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  // Everything is read first and taken over last, so that a read that fails (an allocation, an item of another
  // type than asked for) leaves the figure as it was, not half updated by a later record.
  const int64_t id = AData->ReadInt64(FIDName, -1);
  std::string type = AData->ReadString("Type", "");
  const TRect rect = ReadRectFromData(ChildNode(AData, "BoundingBox"));

  const std::string stateText = LowerKeyword(AData->ReadString("FigureState", ""));
  TZRFigureState state = fsUnknown;
  bool stoppedVisible = false;
  if (stateText == "active") {
    state = fsActive;
  } else if (stateText == "stopped") {
    state = fsStopped;
  } else if (stateText == "nonvisiblestopped") {
    state = fsStopped;
    stoppedVisible = true;
  }

  const bool tracked = AData->ReadBoolean("Tracked", false);
  const int32_t confidence = AData->ReadInt8("Confidence", 127);

  // The vector is given per TimeMSec milliseconds (a negative period turns it round); a period of 0 would make
  // it infinite, so such a record gives no direction.
  bool hasDirection = false;
  D3DXVECTOR2 direction(0, 0);
  if (AData->Exists("DirectionVector")) {
    const ZRPtr<IZRData> vector = ChildNode(AData, "DirectionVector");
    const int32_t x = ReadInt(vector, "X"), y = ReadInt(vector, "Y");
    const int32_t t = vector ? vector->ReadInteger("TimeMSec", 1000) : 1000;
    if (t != 0) {
      const float f = float(1000.0 / t);
      hasDirection = true;
      direction = D3DXVECTOR2(float(double(x) * f), float(double(y) * f));
    }
  }

  const ZRPtr<IZRData> position = ChildNode(AData, "PosInM");
  const D3DXVECTOR2 positionInMeter =
      position ? D3DXVECTOR2(float(position->ReadDouble("X", 0)), float(position->ReadDouble("Y", 0)))
               : D3DXVECTOR2(0, 0);

  std::string objectColors;
  if (const ZRPtr<IZRData> colors = ChildNode(AData, "ObjectColors")) {
    const int32_t n = colors->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t code = colors->GetDataType(i) == dtInteger ? colors->ReadInteger(i) : 0;
      objectColors += GetColorCode(code).ColorName;
      if (i + 1 < n) objectColors += ", ";
    }
  }

  // Only a tracked figure reads its history and times; an untracked one keeps those it had.
  bool hasHistory = false;
  TInt16Array history;
  TUTCTime stopTimestamp = FStopTimestamp, appearanceTimestamp = FAppearanceTimestamp;
  if (tracked) {
    hasHistory = AData->Exists("SimplifiedHistory");
    if (hasHistory) history = AData->ReadInt16Array("SimplifiedHistory", TInt16Array());
    stopTimestamp = AData->ReadUTCTime("StopTimeMs", 0);
    appearanceTimestamp = AData->ReadUTCTime("FigureAppearanceTimestamp", 0);
  }

  FID = id;
  FType = std::move(type);
  FRect = rect;
  FState = state;
  FStoppedVisible = stoppedVisible;
  FTracked = tracked;
  FConfidence = confidence;
  FHasDirection = hasDirection;
  FDirection = direction;
  FPositionInMeter = positionInMeter;
  FObjectColors = std::move(objectColors);
  if (!FTracked) {
    FColor = ZRFigureColorUntracked;
    return;
  }
  if (hasHistory) {
    FHistoryLength = std::min(history.Length() / 2, ZRFigurePathLength);
    for (int32_t k = 0; k < FHistoryLength; ++k)
      FHistory[size_t(k)] = D3DXVECTOR2(float(history[2 * k]), float(history[2 * k + 1]));
  }
  FStopTimestamp = stopTimestamp;
  FAppearanceTimestamp = appearanceTimestamp;
  if (FState == fsStopped)
    FColor = FStoppedVisible ? ZRFigureColorStoppedVisible : ZRFigureColorStopped;
  else
    FColor = ZRFigureColorTracked;
}

TZRDXRect TZRFigure::GetScreenRect(const TZRMotionInfoRenderingData &ARenderData) const {
  if (!ARenderData.CanMapToScreen()) return TZRDXRect(0, 0, 0, 0);
  const TZRDXRect cropped = TZRDXRect(VirtualRectToScreen(FRect, ARenderData)).GetCropped(ARenderData.FPanel);
  if (!(FSelected && IsStopped())) return cropped;
  const float minWidth = HasRenderFigureOption(FRenderOptions, rfoObjectType) ? SelectedMinWidthWithType
                                                                                : SelectedMinWidth,
              minHeight = SelectedMinHeight;
  const float dx = minWidth > cropped.GetWidth() ? float((double(minWidth) - cropped.GetWidth()) / 2) : 0.0f;
  const float dy = minHeight > cropped.GetHeight() ? float((double(minHeight) - cropped.GetHeight()) / 2) : 0.0f;
  const TZRDXRect grown(cropped.FLeft - dx, cropped.FTop - dy, cropped.FRight + dx, cropped.FBottom + dy);
  // Within the bound of screen coordinates, so that moving never overflows however large the panel is.
  auto bounded = [](const TRect &R) {
    auto c = [](LONG v) { return std::clamp<LONG>(v, -ZRMaxScreenCoordinate, ZRMaxScreenCoordinate); };
    return ::Rect(c(R.left), c(R.top), c(R.right), c(R.bottom));
  };
  return TZRDXRect(MoveRectInside(bounded(TRect(grown)), bounded(TRect(ARenderData.FPanel))));
}

bool TZRFigure::IsSelected(const TZRMotionInfoRenderingData &ARenderData) const {
  return IsStopped() && GetScreenRect(ARenderData).IsPointInside(ARenderData.FMousePos);
}

bool TZRFigure::UpdateSelection(const TZRDXRect &AScreenRect, const TZRMotionInfoRenderingData &ARenderData) {
  const bool old = FSelected;
  FSelected = IsStopped() && AScreenRect.IsPointInside(ARenderData.FMousePos);
  return FSelected != old;
}

bool TZRFigure::OnMouseMove(const TZRMotionInfoRenderingData &ARenderData) {
  if (!FTracked) return false;
  return UpdateSelection(GetScreenRect(ARenderData), ARenderData);
}

void TZRFigure::Draw(TZRDirectX *ADirectX, const TZRDXRect &AOverridePlace) {
  RenderFigure(ADirectX, TRect(AOverridePlace));
}

void TZRFigure::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  // A figure beyond the zoomed view keeps its corner marks, cropped at the panel's edge. With no device nothing is
  // drawn, and the record's mode and time are not taken for a frame the figure was never drawn in.
  if (!ADirectX || !ARenderData.CanMapToScreen()) return;
  const TZRDXRect place = GetScreenRect(ARenderData);
  FDisplayMode = ARenderData.FDisplayMode;
  FCurrentTime = ARenderData.FCurrentTime;
  RenderFigure(ADirectX, TRect(place));
}

void TZRFigure::RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) {
  if (!ADirectX) return;
  FLastDisplayRect = TZRDXRect(AScreenRect);
  const bool stopped = IsStopped();
  // The stop time is shown (and the label moves right of it) only for a stopped figure. The shade of a selected
  // box is translucent whatever the state: a figure selected while stopped stays selected in the next frame's
  // copy, and once it moves again an unblended shade would paint over the moving object until the mouse moves.
  const bool showsStopTime = FSelected && stopped;
  const bool blend = FSelected;
  if (blend) ADirectX->SetAlphaBlend(true);
  TZRFinally endBlend([ADirectX, blend] {
    if (blend) ADirectX->SetAlphaBlend(false);
  });
  if (FSelected) {
    ADirectX->SetTexture(-1);
    ADirectX->RenderTexturedRect(TZRDXRect(AScreenRect), SelectedFillColor);
    if (stopped && FStopTimestamp > 0) {
      const TZRDXRect strip(float(AScreenRect.left), float(AScreenRect.top), float(AScreenRect.right),
                            float(AScreenRect.top + double(StopTimeStripHeight)));
      ADirectX->RenderTexturedRect(strip, StopTimeStripColor);
      // Saturating: times from outside may lie anywhere in the Int64 range.
      int64_t d = 0;
      if (FCurrentTime > FStopTimestamp && __builtin_sub_overflow(FCurrentTime, FStopTimestamp, &d))
        d = std::numeric_limits<int64_t>::max();
      ADirectX->RenderText(FigureStopTimeText(d), AScreenRect, DT_CENTER, false, false);
    }
  }
  RenderRectCorners(ADirectX, TZRDXRect(AScreenRect), GetColor(), 1);
  if (AScreenRect.right - int64_t(AScreenRect.left) > LabelMinSide &&
      AScreenRect.bottom - int64_t(AScreenRect.top) > LabelMinSide)
    RenderTexts(ADirectX, AScreenRect, showsStopTime);
}

// ---- The label -----------------------------------------------------------------------------------------------

namespace {

struct TTextBlock {
  std::string Text;
  TRect TextBound{};
  std::string Separator;
  TRect SeparatorBound{};
};

int64_t WidthOf(const TRect &R) { return int64_t(R.right) - R.left; }

TRect Measure(TZRDirectX *ADirectX, const std::string &AText) {
  if (AText.empty()) return TRect{0, 0, 0, 0};
  return TRect(ADirectX->GetTextRect(AText, TZRDXRect(0, 0, 0, 0), 0));
}

void AddTextBlock(TZRDirectX *ADirectX, std::vector<TTextBlock> &ABlocks, const std::string &AText,
                  const std::string &ASeparator) {
  ABlocks.push_back(TTextBlock{AText, Measure(ADirectX, AText), ASeparator, Measure(ADirectX, ASeparator)});
}

// One line of blocks from ANext on, drawn standing on R's bottom edge; ANext moves past the blocks placed.
// ACentred is false only for the first line when the stop time is shown (left-aligned when it overflows).
// Answers whether blocks remain for further lines.
bool RenderTextLine(TZRDirectX *ADirectX, const std::vector<TTextBlock> &ABlocks, size_t &ANext, const TRect &R,
                    bool ACentred) {
  const int64_t width = WidthOf(R);
  const size_t first = ANext;
  int64_t lineWidth = 0;
  std::string line;
  bool remain = false;
  size_t i = first;
  for (; i < ABlocks.size(); ++i) {
    const TTextBlock &b = ABlocks[i];
    const bool starts = i == first;
    const int64_t with = lineWidth + WidthOf(b.TextBound) + (starts ? 0 : WidthOf(b.SeparatorBound));
    const bool fits =
        !(double(with) > double(width) + LabelOverflowShare * double(width) && with > LabelOverflowWidth);
    if (!fits) {
      // The very first block does not fit beside the stop time: no label at all.
      if (i == 0 && !ACentred) {
        ANext = ABlocks.size();
        return false;
      }
      if (starts) {
        line += b.Text;
        lineWidth = with;
        ++i;
      }
      remain = i < ABlocks.size();
      break;
    }
    line += (starts ? std::string() : b.Separator) + b.Text;
    lineWidth = with;
  }
  ANext = i;
  if (lineWidth <= 0) return remain;
  TRect L = R;
  uint32_t format = DT_CENTER;
  if (WidthOf(L) < lineWidth) {
    const int64_t wide = 2 * lineWidth;
    if (!ACentred) {
      L.right = int32_t(std::min<int64_t>(int64_t(R.left) + wide, std::numeric_limits<int32_t>::max()));
      format = DT_LEFT;
    } else {
      const int64_t centre = (int64_t(R.left) + R.right) / 2;
      L.left = int32_t(std::max<int64_t>(centre - lineWidth, std::numeric_limits<int32_t>::min()));
      L.right = int32_t(std::min<int64_t>(centre + lineWidth, std::numeric_limits<int32_t>::max()));
    }
  }
  ADirectX->RenderText(line, L, format | DT_BOTTOM, false, false);
  return remain;
}

} // namespace

void TZRFigure::RenderTexts(TZRDirectX *ADirectX, const TRect &AScreenRect, bool AStopTimeShown) {
  // The drawing thread's list, kept from label to label so that drawing one takes no heap call for it.
  thread_local std::vector<TTextBlock> blocks;
  blocks.clear();
  std::string head;
  if (HasRenderFigureOption(FRenderOptions, rfoObjectType) && !FType.empty())
    head = HasRenderFigureOption(FRenderOptions, rfoNoLocalize) ? AnsiToUtf8(FType) : LocalizeObjectType(FType);
  if (HasRenderFigureOption(FRenderOptions, rfoConfidence) && FConfidence != 127) {
    const std::string confidence = "(" + std::to_string(FConfidence) + "%)";
    head = head.empty() ? confidence : head + " " + confidence;
  }
  if (!head.empty()) AddTextBlock(ADirectX, blocks, head, "");
  if (HasRenderFigureOption(FRenderOptions, rfoColors) && !FObjectColors.empty())
    AddTextBlock(ADirectX, blocks, FObjectColors, " - ");
  if (blocks.empty()) return;

  TRect R = AScreenRect;
  if (AStopTimeShown)
    R.left = int32_t(std::min<int64_t>(int64_t(R.left) + StopTimeRoom, std::numeric_limits<int32_t>::max()));
  const int64_t lineHeight = int64_t(blocks.front().TextBound.bottom) - blocks.front().TextBound.top;
  size_t next = 0;
  bool firstLine = true;
  while (RenderTextLine(ADirectX, blocks, next, R, !(AStopTimeShown && firstLine))) {
    firstLine = false;
    R.left = AScreenRect.left;
    R.bottom = int32_t(std::clamp<int64_t>(int64_t(R.bottom) + lineHeight, std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()));
  }
}

// ---- Figure lists --------------------------------------------------------------------------------------------

void DrawFigureList(std::span<TZRFigure *const> AFigures, TZRDirectX *ADirectX,
                    const TZRMotionInfoRenderingData &ARenderData, TZRRenderFigureOptions AOptions,
                    bool ADrawUntracked) {
  for (TZRFigure *figure : AFigures) {
    if (!figure || !(figure->Tracked() || ADrawUntracked)) continue;
    figure->SetRenderOptions(AOptions);
    figure->Draw(ADirectX, ARenderData);
  }
}
