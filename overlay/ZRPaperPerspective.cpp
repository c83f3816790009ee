// The perspective corridor: corners, direction and tip, strips, validity, editing, bands and drawing.
#include "overlay/ZRPaperPerspective.h"

#include <array>
#include <cmath>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperStencil.h"
#include "platform/zrlib/ZRLib.h"

namespace {

constexpr uint32_t StripColor = 0x80FF0000;
constexpr uint32_t OutlineColor = 0xFF00C800;
// The inner ring's six triangles: those along the sides have no area, the others cover the corridor between
// the strips.
constexpr uint16_t RingIndices[18] = {1, 7, 0, 1, 6, 7, 1, 2, 6, 2, 5, 6, 2, 3, 4, 2, 4, 5};

double Length(const D3DXVECTOR2 &V) { return std::sqrt(double(V.x) * V.x + double(V.y) * V.y); }

} // namespace

D3DXVECTOR2 LerpVector(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, float t) {
  return D3DXVECTOR2(A.x + (B.x - A.x) * t, A.y + (B.y - A.y) * t);
}

TPoint OffsetAlongSide(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q, const D3DXVECTOR2 &R, const D3DXVECTOR2 &D,
                       double Aw) {
  const D3DXVECTOR2 u(P.x - Q.x, P.y - Q.y), v(R.x - Q.x, R.y - Q.y);
  const double alpha = AngleBetweenVectors(u, v, false);
  if (std::fabs(alpha) > 0.0001) {
    const double k = SafeDivide(Aw / std::sin(alpha), Length(v));
    return TPoint{SafeRound(Q.x + v.x * k), SafeRound(Q.y + v.y * k)};
  }
  const D3DXVECTOR2 d(D.y, -D.x);
  const double length = Length(d);
  if (length <= 0.0001) return TPoint{0, 0};
  const double k = (Aw > 1 ? Aw : 1) / length;
  return TPoint{SafeRound(Q.x + d.x * k), SafeRound(Q.y + d.y * k)};
}

// ---- Construction ------------------------------------------------------------------------------------------------

TZRPaperPerspctivedDirection::TZRPaperPerspctivedDirection(TWinControl *AOwner, TZRVirtualPaper *APaper,
                                                           int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, false, true, false, false), FColor(PaperDefaultColor),
      FBorderColor(PaperDefaultBorderColor) {
  FStartLineA = AddPoint(AStartX, AStartY, AVirtual);
  FStartLineB = AddPoint(AStartX1, AStartY1, AVirtual);
  FPeakPoint = VectorMidPoint(FStartLineA->Vector(), FStartLineB->Vector());
  UpdateDirection(true);
}

TZRPaperPerspctivedDirection::TZRPaperPerspctivedDirection(TWinControl *AOwner, TZRVirtualPaper *APaper,
                                                           int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, int32_t AEndX, int32_t AEndY,
                                                           int32_t AEndX1, int32_t AEndY1, int32_t AStartThickness,
                                                           int32_t AEndThickness, bool AVirtual)
    : TZRPaperPoints(AOwner, APaper, false, true, false, false), FColor(PaperDefaultColor),
      FBorderColor(PaperDefaultBorderColor) {
  BindCorners(AddPoints({TPoint{AStartX, AStartY}, TPoint{AStartX1, AStartY1}, TPoint{AEndX1, AEndY1},
                         TPoint{AEndX, AEndY}},
                        AVirtual));
  // The virtual form puts the start thickness on the strip along the start line; the pixel form pairs it with
  // the top strip, along the end line, as the overlays that add corridors in pixels expect.
  if (AVirtual) {
    const int32_t w = FPaper ? FPaper->GetOwnerWidth() : 0;
    FTopLineWidth = zrlib_getPixelXByVirtualX(AEndThickness, w);
    FBottomLineWidth = zrlib_getPixelXByVirtualX(AStartThickness, w);
  } else {
    FTopLineWidth = AStartThickness;
    FBottomLineWidth = AEndThickness;
  }
  UpdateDirection(false);
  CalculateBound();
}

TZRPaperPerspctivedDirection::TZRPaperPerspctivedDirection(TWinControl *AOwner, TZRVirtualPaper *APaper,
                                                           const ZRPtr<IZRData> &AData)
    : TZRPaperPoints(AOwner, APaper, false, true, false, false), FColor(PaperDefaultColor),
      FBorderColor(PaperDefaultBorderColor) {
  LoadFromZRData(AData);
  if (!HasCorners()) FEnabled = false;
  if (FStartLineB) FPeakPoint = VectorMidPoint(FStartLineA->Vector(), FStartLineB->Vector());
  UpdateDirection(true);
}

TZRPaperPerspctivedDirection::~TZRPaperPerspctivedDirection() { *FAlive = false; }

void TZRPaperPerspctivedDirection::ForgetPoint(const TZRPaperPoint *APoint) {
  if (APoint && APoint != FStartLineA && APoint != FStartLineB && APoint != FEndLineA && APoint != FEndLineB) return;
  FStartLineA = FStartLineB = FEndLineA = FEndLineB = nullptr;
}

void TZRPaperPerspctivedDirection::BindCorners(size_t AFirst) {
  TZRPaperPoint **corners[4] = {&FStartLineA, &FStartLineB, &FEndLineB, &FEndLineA};
  for (size_t i = 0; i < 4; ++i) *corners[i] = AFirst + i < FPoints.size() ? FPoints[AFirst + i].get() : nullptr;
}

ZRPtr<IZRData> TZRPaperPerspctivedDirection::SaveToZRData() const {
  ZRPtr<IZRData> node = NewZRData();
  for (const TZRPaperPoint *p : {FStartLineA, FStartLineB, FEndLineB, FEndLineA}) {
    if (!p) continue;
    const TPoint v = p->VirtualPoint();
    ZRPtr<IZRData> child = node->AddZRData();
    child->WriteInteger("X", v.x);
    child->WriteInteger("Y", v.y);
  }
  return node;
}

void TZRPaperPerspctivedDirection::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData || AData->GetCount() < 4) return;
  // A damaged record whose four corners are not all nodes makes no corridor (not one cornered at (0, 0)).
  for (int32_t i = 0; i < 4; ++i)
    if (AData->GetDataType(i) != dtZRData) return;
  std::vector<TPoint> corners;
  corners.reserve(4);
  for (int32_t i = 0; i < 4; ++i) {
    const ZRPtr<IZRData> child = AData->ReadZRData(i);
    corners.push_back(TPoint{child->ReadInteger("X", 0), child->ReadInteger("Y", 0)});
  }
  BindCorners(AddPoints(corners, true));
}

TPoint TZRPaperPerspctivedDirection::StartLineA() const { return FStartLineA ? FStartLineA->VirtualPoint() : TPoint{}; }
TPoint TZRPaperPerspctivedDirection::StartLineB() const { return FStartLineB ? FStartLineB->VirtualPoint() : TPoint{}; }
TPoint TZRPaperPerspctivedDirection::EndLineA() const { return FEndLineA ? FEndLineA->VirtualPoint() : TPoint{}; }
TPoint TZRPaperPerspctivedDirection::EndLineB() const { return FEndLineB ? FEndLineB->VirtualPoint() : TPoint{}; }

void TZRPaperPerspctivedDirection::SetTopLineWidth(int32_t AVirtualWidth) {
  FTopLineWidth = zrlib_getPixelXByVirtualX(AVirtualWidth, FPaper ? FPaper->GetOwnerWidth() : 0);
}

void TZRPaperPerspctivedDirection::SetBottomLineWidth(int32_t AVirtualWidth) {
  FBottomLineWidth = zrlib_getPixelXByVirtualX(AVirtualWidth, FPaper ? FPaper->GetOwnerWidth() : 0);
}

// ---- Geometry ----------------------------------------------------------------------------------------------------

float TZRPaperPerspctivedDirection::GetSideALength() const {
  return HasCorners() ? VectorDistance(FStartLineA->Vector(), FEndLineA->Vector()) : 0;
}

float TZRPaperPerspctivedDirection::GetSideBLength() const {
  return HasCorners() ? VectorDistance(FStartLineB->Vector(), FEndLineB->Vector()) : 0;
}

void TZRPaperPerspctivedDirection::CalculateBound() {
  TZRPaperPoints::CalculateBound();
  UpdateDirection(FDirFromStartLine);
}

void TZRPaperPerspctivedDirection::UpdateDirection(bool AFromStartLine) {
  FDirFromStartLine = AFromStartLine;
  if (!FStartLineA || !FStartLineB) return;
  const D3DXVECTOR2 sa = FStartLineA->Vector(), sb = FStartLineB->Vector();
  if (!HasCorners() || AFromStartLine) {
    const D3DXVECTOR2 d(sa.x - sb.x, sa.y - sb.y);
    D3DXVECTOR2 v;
    D3DXVec2Normalize(&v, &d);
    FDir = D3DXVECTOR2(v.y, -v.x);
  } else {
    const double sx = (double(FStartLineA->FX) + FStartLineB->FX) / 2, sy = (double(FStartLineA->FY) + FStartLineB->FY) / 2;
    const double ex = (double(FEndLineA->FX) + FEndLineB->FX) / 2, ey = (double(FEndLineA->FY) + FEndLineB->FY) / 2;
    FDir = D3DXVECTOR2(float((ex - sx) * 0.5), float((ey - sy) * 0.5));
  }
  if (!HasCorners()) return;
  const D3DXVECTOR2 endMid = LerpVector(FEndLineA->Vector(), FEndLineB->Vector(), 0.5f);
  const D3DXVECTOR2 startMid = LerpVector(sa, sb, 0.5f);
  D3DXVECTOR2 w((endMid.x - startMid.x) * 0.125f, (endMid.y - startMid.y) * 0.125f);
  const double length = Length(w);
  if (length < 15) w = D3DXVECTOR2(float(w.x * SafeDivide(15, length)), float(w.y * SafeDivide(15, length)));
  FPeakPoint = D3DXVECTOR2(endMid.x + w.x, endMid.y + w.y);
}

bool TZRPaperPerspctivedDirection::Valid() const {
  if (!HasCorners()) return false;
  const D3DXVECTOR2 sa = FStartLineA->Vector(), sb = FStartLineB->Vector();
  const D3DXVECTOR2 ea = FEndLineA->Vector(), eb = FEndLineB->Vector();
  return PointDistance(FStartLineA->Point(), FStartLineB->Point()) > 15 &&
         PointDistance(FEndLineA->Point(), FEndLineB->Point()) > 15 &&
         VectorDistance(LerpVector(sa, sb, 0.5f), LerpVector(ea, eb, 0.5f)) > 15 && !IsConcaveInOrder({sa, sb, eb, ea});
}

TZRPaperPerspctivedDirection::TCounterPolygon TZRPaperPerspctivedDirection::GetTopCounterPolygon() const {
  if (!HasCorners()) return {};
  const D3DXVECTOR2 sa = FStartLineA->Vector(), sb = FStartLineB->Vector();
  const D3DXVECTOR2 ea = FEndLineA->Vector(), eb = FEndLineB->Vector();
  const D3DXVECTOR2 d(eb.x - ea.x, eb.y - ea.y);
  return {FEndLineB->Point(), OffsetAlongSide(ea, eb, sb, d, FTopLineWidth),
          OffsetAlongSide(eb, ea, sa, d, FTopLineWidth), FEndLineA->Point()};
}

TZRPaperPerspctivedDirection::TCounterPolygon TZRPaperPerspctivedDirection::GetBottomCounterPolygon() const {
  if (!HasCorners()) return {};
  const D3DXVECTOR2 sa = FStartLineA->Vector(), sb = FStartLineB->Vector();
  const D3DXVECTOR2 ea = FEndLineA->Vector(), eb = FEndLineB->Vector();
  const D3DXVECTOR2 d(sa.x - sb.x, sa.y - sb.y);
  return {FStartLineB->Point(), FStartLineA->Point(), OffsetAlongSide(sb, sa, ea, d, FBottomLineWidth),
          OffsetAlongSide(sa, sb, eb, d, FBottomLineWidth)};
}

void TZRPaperPerspctivedDirection::SetFirstEndPoint(int32_t AX, int32_t AY) {
  if (!FStartLineA || !FStartLineB) return;
  // Start B, the direction and the tip as they were, for a rebuild that cannot be made.
  const TZRPaperPoint oldB = *FStartLineB;
  const D3DXVECTOR2 oldDir = FDir, oldPeak = FPeakPoint;
  FStartLineB->SetPoint(AX, AY);
  UpdateDirection(true);
  if (Length(FDir) < 0.001) return;
  const TPoint a = FStartLineA->Point(), b = FStartLineB->Point();
  const double scale = 1.5 * PointDistance(a, b) / Length(FDir);
  const double gx = FDir.x * scale, gy = FDir.y * scale;
  std::vector<std::unique_ptr<TZRPaperPoint>> rebuilt;
  try {
    rebuilt.reserve(4);
    for (const TPoint &p : {a, b, TPoint{SafeRound(b.x + gx), SafeRound(b.y + gy)},
                            TPoint{SafeRound(a.x + gx), SafeRound(a.y + gy)}})
      rebuilt.push_back(NewPoint(p.x, p.y, false));
  } catch (...) {
    FStartLineB->FX = oldB.FX;
    FStartLineB->FY = oldB.FY;
    FStartLineB->FOrigX = oldB.FOrigX;
    FStartLineB->FOrigY = oldB.FOrigY;
    ForgetRunningBound();
    FDir = oldDir;
    FPeakPoint = oldPeak;
    throw;
  }
  ReplacePoints(std::move(rebuilt));
  BindCorners();
}

// ---- Hit test and editing ----------------------------------------------------------------------------------------

bool TZRPaperPerspctivedDirection::IsSelected(int32_t AX, int32_t AY) {
  if (!FEnabled || !HasCorners()) return false;
  if (PointInPolygon(GetTopCounterPolygon(), AX, AY)) {
    FSelectedPart = spTopCounter;
    return true;
  }
  if (PointInPolygon(GetBottomCounterPolygon(), AX, AY)) {
    FSelectedPart = spBottomCounter;
    return true;
  }
  const std::vector<TPoint> outline = {FStartLineB->Point(), FStartLineA->Point(), FEndLineA->Point(),
                                       VectorToPoint(FPeakPoint), FEndLineB->Point()};
  if (PointInPolygon(outline, AX, AY)) return true;
  FSelectedPart = spNone;
  return false;
}

std::unique_ptr<TZRPressState> TZRPaperPerspctivedDirection::SavePressState() const {
  auto kept = std::make_unique<TPressKept>();
  KeepPress(*kept);
  return kept;
}

void TZRPaperPerspctivedDirection::RestorePressState(TZRPressState &AState) {
  if (auto *kept = dynamic_cast<TPressKept *>(&AState))
    PutBackPress(*kept);
  else
    TZRPaperPoints::RestorePressState(AState);
}

void TZRPaperPerspctivedDirection::KeepPress(TPressKept &AKept) const {
  TZRPaperPoints::KeepPress(AKept);
  AKept.SelectedPart = FSelectedPart;
  AKept.PressTaken = FPressTaken;
  AKept.PressCorners = FPressCorners;
  AKept.PressBand = FPressBand;
  AKept.StartDrag = FStartDrag;
  AKept.PrevMousePos = FPrevMousePos;
  AKept.PressPlaces = FPressPlaces;
  // A band is the caller's object: the list is read anew at each step, and nothing more is read once the corridor
  // went.
  const std::shared_ptr<bool> alive = FAlive;
  AKept.BandMarks.reserve(FCalibrationLines.size());
  for (size_t i = 0; *alive && i < FCalibrationLines.size(); ++i)
    AKept.BandMarks.push_back(FCalibrationLines[i].second->PressMark());
}

void TZRPaperPerspctivedDirection::PutBackPress(TPressKept &AKept) {
  TZRPaperPoints::PutBackPress(AKept);
  FSelectedPart = AKept.SelectedPart;
  FPressTaken = AKept.PressTaken;
  FPressCorners = AKept.PressCorners;
  FPressBand = AKept.PressBand;
  FStartDrag = AKept.StartDrag;
  FPrevMousePos = AKept.PrevMousePos;
  FPressPlaces.swap(AKept.PressPlaces);
  // Bands are only ever added: the first ones are those the marks were kept from.
  size_t i = 0;
  WalkBands([&](TZRCorridorBand &band) {
    if (i >= AKept.BandMarks.size()) return true;
    band.RestorePressMark(AKept.BandMarks[i++]);
    return false;
  });
}

void TZRPaperPerspctivedDirection::OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                               int32_t Y) {
  // A press that fails (a hit test, or a band's press, that raises) leaves what the steps before it wrote as the
  // press found it.
  PressOrPutBack([&] { PressParts(Sender, Button, Shift, X, Y); });
}

void TZRPaperPerspctivedDirection::PressParts(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                              int32_t Y) {
  // A corridor disabled during its drag, or whose corners went during it (its points were replaced), still lets
  // the right button cancel it.
  if ((!HasCorners() || !FEnabled) && !(Button == mbRight && Dragging())) return;
  const std::shared_ptr<bool> alive = FAlive;
  if (Button != mbLeft) {
    const bool cancel = Button == mbRight && Dragging();
    if (!cancel) {
      // Another button's press starts over, as it does for the other shapes: a drag of a part the left press took
      // ends, and a cancel of what the base starts now puts the bands and corners back to where this press found
      // them. The bands' places are worked out first (it may allocate).
      std::vector<TZRCorridorBand::TPlace> places = BandPlaces();
      if (!*alive) return;
      TZRPaperPoints::OnMouseDown(Sender, Button, Shift, X, Y);
      if (!*alive || !HasCorners()) return;
      FPressPlaces = std::move(places);
      FSelectedPart = spNone;
      FPressTaken = false;
      FPressBand = -1;
      FPressCorners = {FStartLineA->Point(), FStartLineB->Point(), FEndLineB->Point(), FEndLineA->Point()};
      return;
    }
    // The base cancels a drag of its own (a corner's); the cancel of a strip or a band is no press for it, which
    // would start a drag of a corner under the mouse.
    if (TZRPaperPoints::Dragging()) TZRPaperPoints::OnMouseDown(Sender, Button, Shift, X, Y);
    {
      // The drag moved the corners (a corner or a strip), the bands and the tip: they go back as the press
      // found them.
      if (FPressTaken && HasCorners()) {
        TZRPaperPoint *const corners[4] = {FStartLineA, FStartLineB, FEndLineB, FEndLineA};
        for (size_t i = 0; i < 4; ++i) corners[i]->SetPoint(FPressCorners[i].x, FPressCorners[i].y);
        CalculateBound();
      }
      if (FPressPlaces.size() == FCalibrationLines.size()) RestoreBandPlaces(FPressPlaces);
      if (!*alive) return;
      FSelectedPart = spNone;
      FPressTaken = false;
      FPressBand = -1;
      UpdateDirection(false);
    }
    return;
  }
  // The bands' places and what the press hits are worked out first; the press takes effect once nothing more
  // can fail (each of the tests may allocate).
  std::vector<TZRCorridorBand::TPlace> places = BandPlaces();
  if (!*alive) return;
  const std::pair<TZRPaperPoint *, TZRPersDirSelectedPart> corners[4] = {
      {FStartLineA, spStartPointA}, {FStartLineB, spStartPointB}, {FEndLineA, spEndPointA}, {FEndLineB, spEndPointB}};
  TZRPersDirSelectedPart part = spNone;
  for (const auto &[corner, cornerPart] : corners)
    if (PointStrictlyInRect(corner->BoundRect(), X, Y)) {
      part = cornerPart;
      break;
    }
  const bool top = part == spNone && PointInPolygon(GetTopCounterPolygon(), X, Y);
  const bool bottom = part == spNone && !top && PointInPolygon(GetBottomCounterPolygon(), X, Y);
  auto press = [&] {
    FPressPlaces = std::move(places);
    FStartDrag = TPoint{X, Y};
    FPrevMousePos = FOwner ? FOwner->ClientToScreen(TPoint{X, Y}) : TPoint{X, Y};
    FSelectedPart = part;
    FPressTaken = part != spNone;
    FPressCorners = {FStartLineA->Point(), FStartLineB->Point(), FEndLineB->Point(), FEndLineA->Point()};
  };
  // The bands come after the corners; a band's press may free the corridor.
  const int32_t band = part == spNone ? CalibrationsMouseDown(X, Y) : -1;
  if (!*alive) return;
  FPressBand = -1;
  if (part != spNone) {
    TZRPaperPoints::OnMouseDown(Sender, Button, Shift, X, Y);
    if (!*alive) return;
    // A corner drags through the base's point drag: when the base took none (points that may not move), the
    // press took no part, or the moves after it would refit the bands as if a corner were dragged.
    if (FMouseMode != pdmPoint) part = spNone;
    press();
  } else if (band >= 0) {
    part = spCalibLine;
    press();
    FPressBand = band;
  } else if (top || bottom) {
    part = top ? spTopCounter : spBottomCounter;
    press();
  } else {
    // The strips were missed, so whatever the base starts (a move of the whole corridor), no part is selected.
    TZRPaperPoints::OnMouseDown(Sender, Button, Shift, X, Y);
    press();
  }
}

void TZRPaperPerspctivedDirection::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  if (!FEnabled || !HasCorners()) return;
  const std::shared_ptr<bool> alive = FAlive;
  if (FPressTaken && FSelectedPart != spNone) {
    // The corners, the bands and the drag position as they were, for a step the bands cannot follow (their
    // fitting allocates).
    const std::vector<TZRCorridorBand::TPlace> places = BandPlaces();
    if (!*alive) return;
    const std::array<TPoint, 4> was = {FStartLineA->Point(), FStartLineB->Point(), FEndLineB->Point(),
                                       FEndLineA->Point()};
    const TPoint dragWas = FStartDrag;
    try {
      DragSelectedPart(Sender, Shift, X, Y);
    } catch (...) {
      if (!*alive) throw;
      TZRPaperPoint *const cornersNow[4] = {FStartLineA, FStartLineB, FEndLineB, FEndLineA};
      for (size_t i = 0; i < 4; ++i)
        if (cornersNow[i]) cornersNow[i]->SetPoint(was[i].x, was[i].y);
      RestoreBandPlaces(places);
      if (!*alive) throw;
      FStartDrag = dragWas;
      CalculateBound();
      throw;
    }
  } else {
    bool onCorner = false;
    for (const TZRPaperPoint *corner : {FStartLineA, FStartLineB, FEndLineA, FEndLineB})
      onCorner = onCorner || PointStrictlyInRect(corner->BoundRect(), X, Y);
    TCursor cursor = crDefault;
    if (onCorner)
      ScreenCursor = crHSplit;
    else if (PointInPolygon(GetTopCounterPolygon(), X, Y) || PointInPolygon(GetBottomCounterPolygon(), X, Y))
      ScreenCursor = crDrag;
    else if (CalibrationsCursor(X, Y, cursor))
      ScreenCursor = cursor;
    else if (*alive)
      TZRPaperPoints::OnMouseMove(Sender, Shift, X, Y);
  }
  if (!*alive) return;
  UpdateDirection(false);
}

void TZRPaperPerspctivedDirection::DragSelectedPart(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  // In 64 bits: a mouse far from the press would overflow the differences.
  const int64_t dx = int64_t(X) - FStartDrag.x, dy = int64_t(Y) - FStartDrag.y;
  const std::shared_ptr<bool> alive = FAlive;
  switch (FSelectedPart) {
  case spBottomCounter:
  case spTopCounter: {
    const bool bottom = FSelectedPart == spBottomCounter;
    for (TZRPaperPoint *p : {bottom ? FStartLineA : FEndLineA, bottom ? FStartLineB : FEndLineB}) {
      p->SetX(SafeRound(double(p->FX) + double(dx)));
      p->SetY(SafeRound(double(p->FY) + double(dy)));
    }
    FStartDrag = TPoint{X, Y};
    break;
  }
  case spCalibLine:
    CalibrationsMouseMove(X, Y);
    if (!*alive) return;
    break;
  default: TZRPaperPoints::OnMouseMove(Sender, Shift, X, Y); break;
  }
  UpdateCalibrations(X, Y);
  if (*alive) CalculateBound();
}

void TZRPaperPerspctivedDirection::OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                             int32_t Y) {
  TZRPaperPoints::OnMouseUp(Sender, Button, Shift, X, Y);
  FMouseMode = pdmIdle;
  FSelectedPart = spNone;
  FPressTaken = false;
  FPressBand = -1;
}

// ---- Bands -------------------------------------------------------------------------------------------------------

TZRCorridorBand *TZRPaperPerspctivedDirection::FindBand(const std::string &AName) const {
  for (const auto &[name, band] : FCalibrationLines)
    if (name == AName) return band.get();
  return nullptr;
}

TZRCorridorBand *TZRPaperPerspctivedDirection::InsertBand(const std::string &AName,
                                                          std::unique_ptr<TZRCorridorBand> ABand) {
  // Every walk over the bands calls them: a nil would be called at the first.
  if (!ABand) throw EArgumentException("InsertBand: no band");
  if (TZRCorridorBand *existing = FindBand(AName)) return existing;
  FCalibrationLines.emplace_back(AName, std::move(ABand));
  return FCalibrationLines.back().second.get();
}

void TZRPaperPerspctivedDirection::SetCalibrationState(const std::string &AName, bool AEnable) {
  if (TZRCorridorBand *band = FindBand(AName)) band->SetEnabled(AEnable);
}

void TZRPaperPerspctivedDirection::SetCalibrationVisible(const std::string &AName, bool AVisble) {
  if (TZRCorridorBand *band = FindBand(AName)) band->SetVisible(AVisble);
}

// The walks below call the caller's bands: see WalkBands.
int32_t TZRPaperPerspctivedDirection::CalibrationsMouseDown(int32_t X, int32_t Y) {
  int32_t index = -1;
  return WalkBands([&](TZRCorridorBand &band) {
    ++index;
    return band.OnMouseDown(X, Y);
  })
             ? index
             : -1;
}

bool TZRPaperPerspctivedDirection::CalibrationsMouseMove(int32_t X, int32_t Y) {
  // The resize goes to the band the press took (bands are only ever added, so its place stays).
  if (FPressBand < 0 || size_t(FPressBand) >= FCalibrationLines.size()) return false;
  return FCalibrationLines[size_t(FPressBand)].second->OnMouseMove(X, Y);
}

bool TZRPaperPerspctivedDirection::CalibrationsCursor(int32_t X, int32_t Y, TCursor &ACursor) {
  return WalkBands([&](TZRCorridorBand &band) { return band.SetMouseCursor(X, Y, ACursor); });
}

std::vector<TZRCorridorBand::TPlace> TZRPaperPerspctivedDirection::BandPlaces() {
  std::vector<TZRCorridorBand::TPlace> places;
  places.reserve(FCalibrationLines.size());
  WalkBands([&](TZRCorridorBand &band) {
    places.push_back(band.Place());
    return false;
  });
  return places;
}

void TZRPaperPerspctivedDirection::RestoreBandPlaces(const std::vector<TZRCorridorBand::TPlace> &APlaces) {
  // APlaces may be the corridor's own: read only before each call.
  const size_t n = APlaces.size();
  size_t i = 0;
  WalkBands([&](TZRCorridorBand &band) {
    if (i >= n) return true;
    const TZRCorridorBand::TPlace place = APlaces[i++];
    band.RestorePlace(place);
    return i >= n;
  });
}

void TZRPaperPerspctivedDirection::UpdateCalibrations(int32_t X, int32_t Y) {
  const std::shared_ptr<bool> alive = FAlive;
  int32_t index = -1;
  WalkBands([&](TZRCorridorBand &band) {
    ++index;
    band.FitToCorridor();
    if (!*alive) return true;
    switch (FSelectedPart) {
    case spBottomCounter:
    case spTopCounter:
      if (GetSideALength() > GetSideBLength())
        band.UpDateB();
      else
        band.UpDateA();
      break;
    case spStartPointA:
    case spEndPointA: band.UpDateA(); break;
    case spStartPointB:
    case spEndPointB: band.UpDateB(); break;
    case spCalibLine:
      if (index == FPressBand && IsBaseSelected(X, Y)) band.UpDate(X, Y);
      break;
    default: break;
    }
    return false;
  });
}

void TZRPaperPerspctivedDirection::DrawCalibrations(TZRDirectX *ADirectX) {
  WalkBands([&](TZRCorridorBand &band) {
    band.Draw(ADirectX);
    return false;
  });
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

uint32_t TZRPaperPerspctivedDirection::CorridorColor() const {
  return ColorValueToARGB(Valid() ? NormalFillColor : AlarmFillColor);
}

std::vector<TPoint> TZRPaperPerspctivedDirection::InnerRing() const {
  const TCounterPolygon b = GetBottomCounterPolygon(), t = GetTopCounterPolygon();
  return {b[0], b[3], b[2], b[1], t[3], t[2], t[1], t[0]};
}

void TZRPaperPerspctivedDirection::DrawCorridorWithStencil(TZRDirectX *ADirectX, uint32_t AColor) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  IDirect3DDevice9 *d = ADirectX->D3DDevice();
  const std::vector<TPoint> ring = InnerRing();
  const std::shared_ptr<bool> alive = FAlive;
  {
    TZRFinally end([d] { EndStencilPasses(d); });
    // The ring marks the stencil; the bands clear their pixels again, so the colour pass leaves them out.
    BeginStencilMarking(d);
    r->RenderIndexedFilledPolygon(ring, RingIndices, AColor);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
    DrawCalibrations(ADirectX);
    if (!*alive) return;
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, ColorWriteAll);
    d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESS);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
    r->RenderIndexedFilledPolygon(ring, RingIndices, AColor);
  }
  DrawCalibrations(ADirectX);
}

void TZRPaperPerspctivedDirection::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!HasCorners() || !FEnabled || !r) return;
  const uint32_t c = CorridorColor();
  const std::shared_ptr<bool> alive = FAlive;
  PrepareFlatDrawing(ADirectX, true);
  r->RenderFilledPolygon(GetBottomCounterPolygon(), StripColor);
  r->RenderFilledPolygon(GetTopCounterPolygon(), StripColor);
  if (!VideoFeatures.StencilSupported) {
    r->RenderIndexedFilledPolygon(InnerRing(), RingIndices, c);
    DrawCalibrations(ADirectX);
  } else {
    DrawCorridorWithStencil(ADirectX, c);
  }
  // A band's drawing may have freed the corridor.
  if (!*alive) return;
  const TPoint tip = VectorToPoint(FPeakPoint);
  r->RenderFilledPolygon(std::vector<TPoint>{FEndLineB->Point(), FEndLineA->Point(), tip}, c);
  const std::vector<TPoint> outline = {FStartLineB->Point(), FStartLineA->Point(), FEndLineA->Point(), tip,
                                       FEndLineB->Point()};
  r->RenderPolygon(std::span<const TPoint>(outline), OutlineColor, true);
  if (Selected) DrawPoints(ADirectX);
}
