// The rectangle shape: corners, edges, symmetric scaling, sliding along a wire, data nodes and drawing.
#include "overlay/ZRPaperRectangle.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "display/ZRDirectXObjectRenderer.h"
#include "overlay/ZRPaintPaper.h"

TZRPaperRectangle::TZRPaperRectangle(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY,
                                     int32_t AX1, int32_t AY1, bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, true, true, true, false), FColor(PaperDefaultColor),
      FBorderColor(PaperDefaultBorderColor) {
  AddCorners(AX, AY, AX1, AY1, AVirtual);
}

TZRPaperRectangle::TZRPaperRectangle(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData,
                                     bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, true, true, true, false), FColor(PaperDefaultColor),
      FBorderColor(PaperDefaultBorderColor) {
  LoadFromZRData(AData, AVirtual);
}

TZRPaperRectangle::TZRPaperRectangle(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData)
    : TZRPaperPoints(AOwner, APaper, true, true, true, false), FColor(PaperDefaultColor),
      FBorderColor(PaperDefaultBorderColor) {
  LoadCoordsFromArrayZRData(AData);
}

void TZRPaperRectangle::AddCorners(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual) {
  const size_t first = AddPoints({TPoint{AX, AY}, TPoint{AX1, AY}, TPoint{AX1, AY1}, TPoint{AX, AY1}}, AVirtual);
  for (size_t i = 0; i < 4; ++i) FCorners[i] = FPoints[first + i].get();
}

void TZRPaperRectangle::ForgetPoint(const TZRPaperPoint *APoint) {
  bool corner = !APoint;
  for (const TZRPaperPoint *c : FCorners) corner = corner || c == APoint;
  if (!corner) return;
  FCorners.fill(nullptr);
  FPressState.Valid = false;
}

// ---- Edges -------------------------------------------------------------------------------------------------------

int32_t TZRPaperRectangle::Left() const { return HasCorners() ? FCorners[0]->FX : 0; }
int32_t TZRPaperRectangle::Top() const { return HasCorners() ? FCorners[0]->FY : 0; }
int32_t TZRPaperRectangle::Right() const { return HasCorners() ? FCorners[2]->FX : 0; }
int32_t TZRPaperRectangle::Bottom() const { return HasCorners() ? FCorners[2]->FY : 0; }

void TZRPaperRectangle::MoveEdge(int32_t ACorner, int32_t AFollower, bool AHorizontal, int32_t AValue) {
  if (!HasCorners()) return;
  auto coord = [AHorizontal](TZRPaperPoint *p) { return AHorizontal ? p->FX : p->FY; };
  auto set = [AHorizontal](TZRPaperPoint *p, int32_t v) { AHorizontal ? p->SetX(v) : p->SetY(v); };
  // The differences in 64 bits, the results saturating: an edge may be set anywhere in the Integer range.
  const int64_t old = coord(FCorners[size_t(ACorner)]);
  set(FCorners[size_t(ACorner)], AValue);
  TZRPaperPoint *follower = FCorners[size_t(AFollower)];
  set(follower, SafeRound(double(int64_t(AValue) + coord(follower) - old)));
  if (FSymetricScale)
    for (size_t i = 0; i < 4; ++i)
      if (int32_t(i) != ACorner && int32_t(i) != AFollower)
        set(FCorners[i], SafeRound(double(coord(FCorners[i]) + old - AValue)));
  // The bound is what a symmetric drag keeps its centre at and what a move is held inside by.
  CalculateBound();
}

void TZRPaperRectangle::SetLeft(int32_t AValue) { MoveEdge(0, 3, true, AValue); }
void TZRPaperRectangle::SetTop(int32_t AValue) { MoveEdge(0, 1, false, AValue); }
void TZRPaperRectangle::SetRight(int32_t AValue) { MoveEdge(1, 2, true, AValue); }
void TZRPaperRectangle::SetBottom(int32_t AValue) { MoveEdge(2, 3, false, AValue); }

TZRDXRect TZRPaperRectangle::Rectangle() const {
  return TZRDXRect(float(Left()), float(Top()), float(Right()), float(Bottom()));
}

void TZRPaperRectangle::SetRectangle(const TZRDXRect &AValue) {
  // An edge that is no number has no place: the rectangle stays where it is.
  if (!HasCorners() || !std::isfinite(AValue.FLeft) || !std::isfinite(AValue.FTop) || !std::isfinite(AValue.FRight) ||
      !std::isfinite(AValue.FBottom))
    return;
  const int32_t l = SafeRound(AValue.FLeft), t = SafeRound(AValue.FTop);
  const int32_t r = SafeRound(AValue.FRight), b = SafeRound(AValue.FBottom);
  FCorners[0]->SetPoint(l, t);
  FCorners[1]->SetPoint(r, t);
  FCorners[2]->SetPoint(r, b);
  FCorners[3]->SetPoint(l, b);
  CalculateBound();
}

D3DXVECTOR2 TZRPaperRectangle::BoundCenter() const { return TZRDXRect(FBound).FCenter; }

// ---- Moving line -------------------------------------------------------------------------------------------------

void TZRPaperRectangle::SetMovingLine(TZRPaperTripWire *ALine) {
  FMovingLine = ALine;
  UpdatePosOnLine();
}

void TZRPaperRectangle::UpdatePosOnLine() {
  if (!FMovingLine || FMovingLine->GetPointCount() < 2) return;
  FPosOnLine =
      ProjectionParameter(FMovingLine->GetPointByIndex(0), FMovingLine->GetPointByIndex(1), BoundCenter());
}

// ---- Data nodes --------------------------------------------------------------------------------------------------

ZRPtr<IZRData> TZRPaperRectangle::SaveToZRData(bool AVirtual) const {
  ZRPtr<IZRData> node = NewZRData();
  if (!HasCorners()) return node;
  TPoint topLeft{Left(), Top()}, bottomRight{Right(), Bottom()};
  if (AVirtual) {
    topLeft = FPoints[0]->VirtualPoint();
    bottomRight = FPoints[2]->VirtualPoint();
  }
  node->WriteInteger("Left", topLeft.x);
  node->WriteInteger("Top", topLeft.y);
  node->WriteInteger("Right", bottomRight.x);
  node->WriteInteger("Bottom", bottomRight.y);
  return node;
}

ZRPtr<IZRData> TZRPaperRectangle::SaveCoordsToArrayZRData() const {
  ZRPtr<IZRData> node = NewZRData();
  if (!HasCorners()) return node;
  const TPoint topLeft = FPoints[0]->VirtualPoint(), bottomRight = FPoints[2]->VirtualPoint();
  node->WriteInteger("X0", topLeft.x);
  node->WriteInteger("X1", bottomRight.x);
  node->WriteInteger("Y0", topLeft.y);
  node->WriteInteger("Y1", bottomRight.y);
  return node;
}

void TZRPaperRectangle::LoadFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual) {
  if (!AData) return;
  const int32_t l = AData->ReadInteger("Left", 0), t = AData->ReadInteger("Top", 0);
  const int32_t r = AData->ReadInteger("Right", 0), b = AData->ReadInteger("Bottom", 0);
  if (l != r && t != b) AddCorners(l, t, r, b, AVirtual);
}

void TZRPaperRectangle::LoadCoordsFromArrayZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  const int32_t x0 = AData->ReadInteger("X0", 0), x1 = AData->ReadInteger("X1", 0);
  const int32_t y0 = AData->ReadInteger("Y0", 0), y1 = AData->ReadInteger("Y1", 0);
  AddCorners(x0, y0, x1, y1, true);
}

// ---- Editing -----------------------------------------------------------------------------------------------------

void TZRPaperRectangle::OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  const bool cancel = Button == mbRight && FMouseMode != pdmIdle;
  TZRPaperPoints::OnMouseDown(Sender, Button, Shift, X, Y);
  if (cancel && FPressState.Valid) {
    // A corner or edge drag also moved the neighbours, the symmetric opposite side and the corner order, and
    // a move along a wire changed the place on it: the cancel puts all of them back as they were at the
    // press.
    for (size_t i = 0; i < FPressState.Positions.size() && i < FPoints.size(); ++i)
      FPoints[i]->SetPoint(FPressState.Positions[i].x, FPressState.Positions[i].y);
    FCorners = FPressState.Corners;
    FPosOnLine = FPressState.PosOnLine;
    CalculateBound();
  }
  FPressState.Valid = !cancel && FMouseMode != pdmIdle && HasCorners() && FPoints.size() == 4;
  if (FPressState.Valid) {
    for (size_t i = 0; i < 4; ++i)
      FPressState.Positions[i] = FPoints[i]->Point();
    FPressState.Corners = FCorners;
    FPressState.PosOnLine = FPosOnLine;
  }
  FPrevCenter = BoundCenter();
}

std::unique_ptr<TZRPressState> TZRPaperRectangle::SavePressState() const {
  auto kept = std::make_unique<TPressKept>();
  KeepPress(*kept);
  return kept;
}

void TZRPaperRectangle::RestorePressState(TZRPressState &AState) {
  if (auto *kept = dynamic_cast<TPressKept *>(&AState))
    PutBackPress(*kept);
  else
    TZRPaperPoints::RestorePressState(AState);
}

void TZRPaperRectangle::KeepPress(TPressKept &AKept) const {
  TZRPaperPoints::KeepPress(AKept);
  AKept.Press = FPressState;
  AKept.PrevCenter = FPrevCenter;
}

void TZRPaperRectangle::PutBackPress(TPressKept &AKept) {
  TZRPaperPoints::PutBackPress(AKept);
  FPressState = AKept.Press;
  // A cancel puts these corners back: only while every one of them is still a point of the rectangle.
  for (TZRPaperPoint *corner : FPressState.Corners)
    if (!OwnPoint(corner)) FPressState.Valid = false;
  FPrevCenter = AKept.PrevCenter;
}

void TZRPaperRectangle::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  // An edge moves across its own direction only: the top and bottom up and down, the sides left and right. The
  // base moves an edge square to its line, which an edge of no length (a rectangle flattened to a line) does not
  // have: it would go with the mouse both ways and take the rectangle out of shape.
  TZRPaperPoint *edge = FMouseMode == pdmEdge && HasCorners() ? FSelectedEdge : nullptr;
  TZRPaperPoint *edgeEnd = edge ? GetNextPoint(edge) : nullptr;
  const auto corner = [this](const TZRPaperPoint *P) {
    return int32_t(std::find(FCorners.begin(), FCorners.end(), P) - FCorners.begin());
  };
  const int32_t a = edge ? corner(edge) : 4, b = edgeEnd ? corner(edgeEnd) : 4;
  // Corners 0-1 and 2-3 are the top and the bottom, 1-2 and 3-0 the sides.
  const bool known = a < 4 && b < 4, level = known && std::min(a, b) / 2 == std::max(a, b) / 2 && (a ^ b) == 1;
  const TPoint edgeWas = edge ? TPoint{edge->FX, edge->FY} : TPoint{}, endWas = edgeEnd ? TPoint{edgeEnd->FX, edgeEnd->FY} : TPoint{};
  TZRPaperPoints::OnMouseMove(Sender, Shift, X, Y);
  if (!HasCorners()) return;
  if (known && FMouseMode == pdmEdge) {
    if (level) {
      edge->SetX(edgeWas.x);
      edgeEnd->SetX(endWas.x);
    } else {
      edge->SetY(edgeWas.y);
      edgeEnd->SetY(endWas.y);
    }
    CalculateBound();
  }
  // The corners are put in order once the neighbours of a dragged corner have followed it: ordered before,
  // they would be compared where they stood before the step, and a corner dragged past its opposite side would
  // leave the rectangle inside out.
  auto order = [this] {
    if (FCorners[1]->FX < FCorners[0]->FX) {
      std::swap(FCorners[0], FCorners[1]);
      std::swap(FCorners[2], FCorners[3]);
    }
    if (FCorners[3]->FY < FCorners[0]->FY) {
      std::swap(FCorners[0], FCorners[3]);
      std::swap(FCorners[1], FCorners[2]);
    }
  };
  if (FMouseMode == pdmPoint || FMouseMode == pdmEdge) {
    const int32_t k = IndexOfPoint(FSelectedPoint);
    if (k >= 0) {
      TZRPaperPoint *prev = GetPrevPoint(FSelectedPoint), *next = GetNextPoint(FSelectedPoint);
      if (k % 2 == 0) {
        prev->SetX(FSelectedPoint->FX);
        next->SetY(FSelectedPoint->FY);
      } else {
        prev->SetY(FSelectedPoint->FY);
        next->SetX(FSelectedPoint->FX);
      }
      // The neighbours moved after the base recalculated the bound.
      CalculateBound();
    }
    order();
    if (FSymetricScale) {
      const D3DXVECTOR2 c = BoundCenter();
      OffsetObject(TPoint{SafeRound(double(FPrevCenter.x) - c.x), SafeRound(double(FPrevCenter.y) - c.y)});
    }
    return;
  }
  order();
  if (FMouseMode == pdmMove && FMovingLine && FMovingLine->GetPointCount() >= 2) {
    FPosOnLine = ProjectionParameter(FMovingLine->GetPointByIndex(0), FMovingLine->GetPointByIndex(1),
                                     D3DXVECTOR2(float(X), float(Y)));
  }
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void TZRPaperRectangle::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FVisible || !FEnabled || !HasCorners() || !r) return;
  PrepareFlatDrawing(ADirectX, true);
  if (FMovingLine && FMovingLine->GetPointCount() >= 2 && !std::isnan(FPosOnLine)) {
    const D3DXVECTOR2 a = FMovingLine->GetPointByIndex(0), b = FMovingLine->GetPointByIndex(1);
    const double tx = a.x + (double(b.x) - a.x) * FPosOnLine, ty = a.y + (double(b.y) - a.y) * FPosOnLine;
    const D3DXVECTOR2 c = BoundCenter();
    OffsetObject(TPoint{SafeRound(tx - c.x), SafeRound(ty - c.y)});
    UpdatePosOnLine();
  }
  const TZRDXRect box(FCorners[0]->Vector().x, FCorners[0]->Vector().y, FCorners[2]->Vector().x,
                      FCorners[2]->Vector().y);
  r->RenderTexturedRect(box, FColor);
  r->RenderRect(box, FBorderColor, true);
  if (Selected) DrawPoints(ADirectX);
  if (!FDisplayName.empty() && FPaper)
    FPaper->RenderCenteredLabel(ADirectX, FDisplayName, box.FCenter, TRect{100, 100, 100, 100}, false);
  r->SetFVF();
}
