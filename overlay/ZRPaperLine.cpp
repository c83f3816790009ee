// Dot, line and direction shapes.
#include "overlay/ZRPaperLine.h"

#include <cmath>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"

// ---- Dot ---------------------------------------------------------------------------------------------------------

TZRPaperDot::TZRPaperDot(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, true, true, false, false) {
  // FPoint is a plain pointer to the point AddPoint made; ForgetPoint clears it when that point
  // goes.
  FPoint = AddPoint(AX, AY, AVirtual);
}

// A null APoint means whatever point the dot has. Afterwards IsSelected reports no hit and Draw
// paints nothing, so neither follows a stale pointer.
void TZRPaperDot::ForgetPoint(const TZRPaperPoint *APoint) {
  if (!APoint || APoint == FPoint) FPoint = nullptr;
}

bool TZRPaperDot::IsSelected(int32_t AX, int32_t AY) {
  if (!FEnabled || !FPoint) return false;
  return PointWithinDistance(FPoint->Point(), 5, AX, AY);
}

void TZRPaperDot::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || !r || !FPoint) return;
  // Set up before blending is prepared, so that it is switched off again however the drawing below
  // ends, an exception included.
  TZRFinally blendOff([ADirectX] { ADirectX->SetAlphaBlend(false); });
  PrepareFlatDrawing(ADirectX, true);
  const D3DCOLORVALUE first = Selected ? D3DCOLORVALUE{1, 0, 0, 0.3f} : D3DCOLORVALUE{0, 1, 0, 0.3f};
  const D3DCOLORVALUE second = Selected ? D3DCOLORVALUE{0.75f, 0, 0, 0.5f} : D3DCOLORVALUE{0, 0.75f, 0, 0.5f};
  // The colour components run from 0 to 1 and the line calls take 0 to 255: a selected dot gives
  // (255, 0, 0), an unselected one (0, 255, 0).
  const int32_t red = SafeRound(first.r * 255.0), green = SafeRound(first.g * 255.0), blue = SafeRound(first.b * 255.0);
  const TPoint p = FPoint->Point();
  r->RenderHoriztalAlphaLine(p, 6, 0, red, green, blue, 64, 255);
  r->RenderVerticalAlphaLine(p, 6, 0, red, green, blue, 64, 255);
  // The size shrinks as the zoom grows: 4 at zoom 1, 2 at zoom 2.
  r->RenderCircle(p, float(SafeDivide(4.0, Zoom())), ColorValueToARGB(first), 1.0f, true, ColorValueToARGB(second));
}

// ---- Line --------------------------------------------------------------------------------------------------------

TZRPaperLine::TZRPaperLine(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, int32_t AX1,
                           int32_t AY1, bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, true, true, false, false) {
  FStart = AddPoint(AX, AY, AVirtual);
  FEnd = AddPoint(AX1, AY1, AVirtual);
}

TZRPaperLine::TZRPaperLine(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData, bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, true, true, false, false) {
  LoadFromZRData(AData, AVirtual);
}

// Losing one end drops both pointers, so the line is either whole or has no ends at all; the
// methods that need the pair then return early.
void TZRPaperLine::ForgetPoint(const TZRPaperPoint *APoint) {
  if (!APoint || APoint == FStart || APoint == FEnd) FStart = FEnd = nullptr;
}

float TZRPaperLine::Length() const {
  if (!FStart || !FEnd) return 0;
  return VectorDistance(FEnd->Vector(), FStart->Vector());
}

bool TZRPaperLine::IsSelected(int32_t AX, int32_t AY) {
  if (!FEnabled || !FStart || !FEnd) return false;
  return PointNearSegment(FStart->Vector(), FEnd->Vector(), 3, AX, AY);
}

void TZRPaperLine::SetStartPoint(int32_t AX, int32_t AY) {
  if (FStart) FStart->SetPoint(AX, AY);
}

void TZRPaperLine::SetEndPoint(int32_t AX, int32_t AY) {
  if (FEnd) FEnd->SetPoint(AX, AY);
}

// The order is the format: LoadFromZRData takes item 0 as the start and item 1 as the end. A line
// without ends gives an empty node, which loading ignores.
ZRPtr<IZRData> TZRPaperLine::SaveToZRData(bool AVirtual) const {
  ZRPtr<IZRData> node = NewZRData();
  for (const TZRPaperPoint *p : {FStart, FEnd}) {
    if (!p) continue;
    const TPoint v = AVirtual ? p->VirtualPoint() : p->Point();
    ZRPtr<IZRData> child = node->AddZRData();
    child->WriteInteger("X", v.x);
    child->WriteInteger("Y", v.y);
  }
  return node;
}

// A record that is refused leaves the present ends as they were. Items after the second are
// ignored, and a missing coordinate reads as 0.
void TZRPaperLine::LoadFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual) {
  if (!AData || AData->GetCount() <= 1) return;
  // A damaged record whose first two items are not both nodes holds no line (not one ending at (0, 0)).
  if (AData->GetDataType(0) != dtZRData || AData->GetDataType(1) != dtZRData) return;
  const ZRPtr<IZRData> start = AData->ReadZRData(0), end = AData->ReadZRData(1);
  // AddPoints returns the index in FPoints of the first point added, so the two ends are found at
  // first and first + 1 even when the list already held points.
  const size_t first = AddPoints({TPoint{start->ReadInteger("X", 0), start->ReadInteger("Y", 0)},
                                  TPoint{end->ReadInteger("X", 0), end->ReadInteger("Y", 0)}},
                                 AVirtual);
  FStart = FPoints[first].get();
  FEnd = FPoints[first + 1].get();
}

void TZRPaperLine::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || !r || !FStart || !FEnd) return;
  PrepareFlatDrawing(ADirectX, true);
  r->RenderLine(FStart->Vector(), FEnd->Vector(), FColor, FBorderColor, float(SafeDivide(2.0, Zoom())));
  if (Selected) DrawPoints(ADirectX);
}

// ---- Direction ---------------------------------------------------------------------------------------------------

D3DXVECTOR2 TZRPaperDirection::Direction() const {
  // The result runs from start to end and is not normalised: (10, 10) to (40, 50) gives (30, 40).
  if (!FStart || !FEnd) return D3DXVECTOR2(0, 0);
  // In 64 bits: the ends may lie farther apart than the integer range reaches.
  return D3DXVECTOR2(float(int64_t(FEnd->FX) - FStart->FX), float(int64_t(FEnd->FY) - FStart->FY));
}

// Turns the shape about its start by moving the end to the given position, so the length changes
// too. With the start at (100, 100), pointing to (130, 140) sets FDir to (30, 40) and the end to
// (130, 140).
void TZRPaperDirection::PointTo(int32_t AX, int32_t AY) {
  if (!FStart || !FEnd) return;
  const D3DXVECTOR2 s = FStart->Vector();
  const D3DXVECTOR2 d(float(double(AX) - s.x), float(double(AY) - s.y));
  // A target on the start itself gives no direction, so FDir and the end keep their last values.
  if (std::sqrt(double(d.x) * d.x + double(d.y) * d.y) < 0.001) return;
  FDir = d;
  FEnd->SetPoint(SafeRound(double(s.x) + d.x), SafeRound(double(s.y) + d.y));
  CalculateBound();
}

void TZRPaperDirection::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || !r || !FStart || !FEnd) return;
  PrepareFlatDrawing(ADirectX, true);
  const double size = FPaper ? FPaper->FDefaultDirectionSize : 2.0;
  r->RenderDirection(FStart->Vector(), FEnd->Vector(), FColor, FBorderColor, float(SafeDivide(size, Zoom())));
  if (Selected) DrawPoints(ADirectX);
}

// The ends are noted before the base class handles the move, because both its dragging and PointTo
// may change them; a result that is too short is then undone as a whole.
void TZRPaperDirection::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  if (!FEnabled || !FStart || !FEnd) return;
  const TPoint start = FStart->Point(), end = FEnd->Point();
  TZRPaperLine::OnMouseMove(Sender, Shift, X, Y);
  if (FMouseMode == pdmTurn)
    PointTo(X, Y);
  else if (FMouseMode == pdmIdle && IsSelected(X, Y))
    ScreenCursor = crSizeAll;
  // The shortest length accepted is 20. With the start at (100, 100), turning to (110, 110) gives
  // about 14.1, so both ends go back to where they were before this move.
  if (VectorDistance(FStart->Vector(), FEnd->Vector()) < 20) {
    FStart->SetPoint(start.x, start.y);
    FEnd->SetPoint(end.x, end.y);
    // The base's drag took the bound to the refused position.
    CalculateBound();
  }
}
