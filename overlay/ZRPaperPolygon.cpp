// Polygon and arrow shapes.
#include "overlay/ZRPaperPolygon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperMask.h"

namespace {

// The inactive mask colours: gray pen on silver brush.
constexpr uint32_t InactiveMaskPen = 0xFF808080;
constexpr uint32_t InactiveMaskBrush = 0xFFC0C0C0;

} // namespace

// ---- Polygon -----------------------------------------------------------------------------------------------------

TZRPaperPolygon::TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, TNoColors)
    : TZRPaperPoints(AOwner, APaper, true, true, true, true) {}

void TZRPaperPolygon::SetDefaultColors() {
  FColor = PaperDefaultColor;
  FBorderColor = PaperDefaultBorderColor;
  FInactiveColor = PaperInactiveColor;
  FInactiveBorderColor = PaperInactiveBorderColor;
}

TZRPaperPolygon::TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, bool AVirtual)
    : TZRPaperPolygon(AOwner, APaper, TNoColors{}) {
  SetDefaultColors();
  AddPoint(AX, AY, AVirtual);
  FNewPoint = D3DXVECTOR2(float(AX), float(AY));
}

TZRPaperPolygon::TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, const std::vector<TPoint> &APoints,
                                 bool AVirtual)
    : TZRPaperPolygon(AOwner, APaper, TNoColors{}) {
  SetDefaultColors();
  for (const TPoint &p : APoints) AddPoint(p.x, p.y, AVirtual);
  if (!APoints.empty()) FNewPoint = D3DXVECTOR2(float(APoints[0].x), float(APoints[0].y));
}

TZRPaperPolygon::TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, const TInt16Array &APoints,
                                 bool AVirtual)
    : TZRPaperPolygon(AOwner, APaper, TNoColors{}) {
  SetDefaultColors();
  for (int32_t i = 0; i + 1 < APoints.Length(); i += 2) AddPoint(APoints[i], APoints[i + 1], AVirtual);
  if (APoints.Length() >= 2) FNewPoint = D3DXVECTOR2(float(APoints[0]), float(APoints[1]));
}

TZRPaperPolygon::TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData,
                                 bool AVirtual)
    : TZRPaperPolygon(AOwner, APaper, TNoColors{}) {
  SetDefaultColors();
  LoadFromZRData(AData, AVirtual);
  if (!FPoints.empty()) FNewPoint = FPoints[0]->Vector();
}

bool TZRPaperPolygon::OnCurrentLayer() const { return !FPaper || FLayer == FPaper->CurrentLayer(); }

bool TZRPaperPolygon::IsSelected(int32_t AX, int32_t AY) {
  if (!FVisible || !FEnabled) return false;
  return PointInPolygon(IntPoints(), AX, AY);
}

TInt16Array TZRPaperPolygon::SaveToArray(bool AVirtual) const {
  TInt16Array r;
  r.SetLength(2 * GetPointCount());
  int32_t i = 0;
  for (const auto &p : FPoints) {
    const TPoint v = AVirtual ? p->VirtualPoint() : p->Point();
    r[i++] = StoredInt16(v.x);
    r[i++] = StoredInt16(v.y);
  }
  return r;
}

ZRPtr<IZRData> TZRPaperPolygon::SaveToZRData(bool AVirtual) const {
  ZRPtr<IZRData> node = NewZRData();
  for (const auto &p : FPoints) {
    const TPoint v = AVirtual ? p->VirtualPoint() : p->Point();
    ZRPtr<IZRData> child = node->AddZRData();
    child->WriteInteger("X", v.x);
    child->WriteInteger("Y", v.y);
  }
  return node;
}

void TZRPaperPolygon::LoadFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual) {
  if (!AData) return;
  const int32_t count = AData->GetCount();
  std::vector<TPoint> points;
  points.reserve(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    // Only node children are points; any other item would read as an empty node, a point at (0, 0).
    if (AData->GetDataType(i) != dtZRData) continue;
    const ZRPtr<IZRData> child = AData->ReadZRData(i);
    points.push_back(TPoint{child->ReadInteger("X", 0), child->ReadInteger("Y", 0)});
  }
  AddPoints(points, AVirtual);
}

void TZRPaperPolygon::DrawWire(TZRDirectX *ADirectX, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FVisible || !FEnabled || !r) return;
  {
    TZRFinally blendOff([ADirectX] { ADirectX->SetAlphaBlend(false); });
    PrepareFlatDrawing(ADirectX, true);
    r->RenderPolygon(IntPoints(), OnCurrentLayer() ? FBorderColor : FInactiveBorderColor);
  }
  if (Selected) DrawPoints(ADirectX);
}

void TZRPaperPolygon::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  if (!FVisible || !FEnabled) return;
  // With the bitmap fill the outline comes with the mask.
  if (VideoFeatures.PolygonDrawType != pdtBitmap) DrawWire(ADirectX, false);
  if (Selected) DrawPoints(ADirectX);
}

void TZRPaperPolygon::DrawCreating(TZRDirectX *ADirectX, const TRect &ATargetRect) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FVisible || !FEnabled || !r) return;
  PrepareFlatDrawing(ADirectX, false);
  const float width = float(SafeDivide(1.0, Zoom()));
  const size_t n = FPoints.size();
  if (n >= 1) r->RenderLine(FPoints[0]->Vector(), FNewPoint, FBorderColor, width);
  if (n == 2) r->RenderLine(FPoints[0]->Vector(), FPoints[1]->Vector(), FBorderColor, width);
  if (n >= 2) r->RenderLine(FPoints[n - 1]->Vector(), FNewPoint, FBorderColor, width);
  Draw(ADirectX, ATargetRect, false);
  DrawPoints(ADirectX);
}

void TZRPaperPolygon::DrawToTexture(TZRDirectX *ADirectX, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FVisible || !FEnabled || !r) return;
  r->RenderFilledPolygon(IntPoints(), OnCurrentLayer() ? FColor : FInactiveColor);
}

void TZRPaperPolygon::DrawToBitmap(TZRDirectX *ADirectX, TBitmap &ABitmap, bool Selected, const TPoint &ATopLeft) {
  if (!FVisible || !FEnabled) return;
  std::vector<TPoint> points = IntPoints();
  // In 64 bits, then held to the integer range: a point near the end of the range must not wrap round to the
  // other side of the mask. Held there, it moves by at most the area's offset, which turns its edges by a
  // negligible angle.
  auto shift = [](int32_t A, int32_t B) {
    return int32_t(std::clamp<int64_t>(int64_t(A) - B, INT32_MIN, INT32_MAX));
  };
  for (TPoint &p : points)
    p = TPoint{shift(p.x, ATopLeft.x), shift(p.y, ATopLeft.y)};
  if (OnCurrentLayer())
    MaskDrawPolygon(ABitmap, points, FColor, FBorderColor);
  else
    MaskDrawPolygon(ABitmap, points, InactiveMaskBrush, InactiveMaskPen);
}

// ---- Arrow -------------------------------------------------------------------------------------------------------

namespace {

// The arrow's colours by render mode and selection.
struct TArrowColors {
  uint32_t Arrow, Border, BoxFill;
};

TArrowColors ArrowColors(TZRArrowRenderModes AMode, bool ASelected) {
  const bool source = AMode & ArrowModeBit(rmSource);
  if (AMode & ArrowModeBit(rmLive)) {
    const uint32_t border = ASelected ? 0xFFC8C8C8 : 0x80C8C8C8;
    if (source) return {ASelected ? 0x801369C0u : 0x401369C0u, border, 0};
    return {ASelected ? 0x80008000u : 0x40008000u, border, 0};
  }
  if (source) return {0xC01369C0, 0xFFC8C8C8, 0x4013699A};
  return {0xC0008000, 0xFFC8C8C8, 0x4000A000};
}

} // namespace

TZRPaperArrow::TZRPaperArrow(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, int32_t AX1,
                             int32_t AY1, bool AVirtual)
    : TZRPaperPolygon(AOwner, APaper, TNoColors{}) {
  AddPoint(AX, AY, AVirtual);
  AddPoint(AX1, AY, AVirtual);
  AddPoint(AX1, AY1, AVirtual);
  AddPoint(AX, AY1, AVirtual);
}

TZRPaperArrow::TZRPaperArrow(TWinControl *AOwner, TZRVirtualPaper *APaper, const std::vector<TPoint> &AMask,
                             bool AVirtual)
    : TZRPaperPolygon(AOwner, APaper, TNoColors{}) {
  for (const TPoint &p : AMask) AddPoint(p.x, p.y, AVirtual);
  if (!FPoints.empty()) FNewPoint = FPoints[0]->Vector();
}

float TZRPaperArrow::GetLength() const {
  return float(std::sqrt(double(FDir.x) * FDir.x + double(FDir.y) * FDir.y));
}

void TZRPaperArrow::ComputeArrowPoints(const std::vector<TPoint> &APoints) {
  // A mask of three points has no base side.
  if (APoints.size() < 4) return;
  const TPoint &p0 = APoints[0], &p1 = APoints[1], &p2 = APoints[2], &p3 = APoints[3];
  // The middles of the end and base sides, the half differences truncated towards zero; in 64 bits, as the
  // corners may lie farther apart than the integer range reaches.
  auto middle = [](int32_t A, int32_t B) { return float((int64_t(A) - B) / 2 + B); };
  const D3DXVECTOR2 a(middle(p0.x, p1.x), middle(p0.y, p1.y));
  const D3DXVECTOR2 b(middle(p3.x, p2.x), middle(p3.y, p2.y));
  // The room first: an outline that cannot be made leaves the direction as it was too.
  FArrowPoints.resize(8);
  FDir = D3DXVECTOR2(a.x - b.x, a.y - b.y);
  FArrowBox = {p0, p1, p2, p3};
  if (BuildArrowPoints(b, a, 100, FArrowPoints)) {
    const std::array<D3DXVECTOR2, 4> box = {PointToVector(p0), PointToVector(p1), PointToVector(p2),
                                            PointToVector(p3)};
    BuildArrowPointsInRect(box, b, a, FArrowPoints);
    FArrowPoints[7] = FArrowPoints[0];
  }
}

void TZRPaperArrow::SetEndPoint(int32_t AX, int32_t AY) {
  if (FPoints.size() < 4) return;
  const double cx = (double(FPoints[2]->FX) + FPoints[3]->FX) / 2, cy = (double(FPoints[2]->FY) + FPoints[3]->FY) / 2;
  const double hx = AX - cx, hy = AY - cy;
  const double length = std::sqrt(hx * hx + hy * hy);
  if (length < 1) return;
  const double rx = hy * 50 / length, ry = -hx * 50 / length;
  FPoints[0]->SetPoint(SafeRound(AX + rx), SafeRound(AY + ry));
  FPoints[3]->SetPoint(SafeRound(cx + rx), SafeRound(cy + ry));
  FPoints[1]->SetPoint(SafeRound(AX - rx), SafeRound(AY - ry));
  FPoints[2]->SetPoint(SafeRound(cx - rx), SafeRound(cy - ry));
  CalculateBound();
}

bool TZRPaperArrow::IsSelected(int32_t AX, int32_t AY) {
  if (!FVisible || !FEnabled) return false;
  if (FRenderMode & ArrowModeBit(rmConfigure)) return PointInPolygon(IntPoints(), AX, AY);
  // The room for the outline first, so that the outline is only worked out when it can be tested.
  const std::vector<TPoint> box = IntPoints();
  std::vector<TPoint> outline;
  outline.reserve(std::max<size_t>(FArrowPoints.size(), 8));
  ComputeArrowPoints(box);
  for (const D3DXVECTOR2 &v : FArrowPoints) outline.push_back(VectorToPoint(v));
  return PointInPolygon(outline, AX, AY);
}

void TZRPaperArrow::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || !r) return;
  const bool live = FRenderMode & ArrowModeBit(rmLive), configure = FRenderMode & ArrowModeBit(rmConfigure);
  // The outline is kept from draw to draw, and worked out anew when the box has moved since (an edit, a new aspect
  // or client area): a hit test between two draws, which works it out too, then changes nothing that is drawn.
  const std::vector<TPoint> box = IntPoints();
  if (FArrowPoints.empty() || configure || box.size() < 4 || !std::equal(FArrowBox.begin(), FArrowBox.end(), box.begin()))
    ComputeArrowPoints(box);
  PrepareFlatDrawing(ADirectX, true);
  const TArrowColors c = ArrowColors(FRenderMode, Selected);
  if (live) {
    r->RenderArrow(FArrowPoints, c.Arrow, c.Border);
  } else if (configure) {
    r->RenderFilledPolygon(IntPoints(), c.BoxFill);
    r->RenderArrow(FArrowPoints, c.Arrow, c.Border);
    if (Selected) DrawPoints(ADirectX);
  }
}

void TZRPaperArrow::DrawCreating(TZRDirectX *ADirectX, const TRect &ATargetRect) { Draw(ADirectX, ATargetRect, true); }
