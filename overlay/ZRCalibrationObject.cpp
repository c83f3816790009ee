// The calibration band: geometry towards the corridor's vanishing point, mouse editing, the fit into the
// corridor, drawing and the line nodes; and the corridor's operations that make and find bands.
#include "overlay/ZRCalibrationObject.h"

#include <algorithm>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"
#include "platform/win/SysUtils.h"

namespace {

// Editing colours (enabled) and the resting ones.
constexpr uint32_t EnabledFillColor = 0x64C80000;
constexpr uint32_t EnabledOutlineColor = 0x64FF0000;
constexpr uint32_t FillColor = 0xFF00C800;
constexpr uint32_t OutlineColor = 0xFF00FF00;
// The name is centred in a box reaching this far from the middle of the centre line.
constexpr int32_t NameBoxReach = 100;
// How near an edge the mouse must be to drag it, and the smallest half width a drag leaves.
constexpr double EdgeGrip = 3.0;
constexpr double MinHalfWidth = 2.0;

D3DXVECTOR2 Add(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) { return D3DXVECTOR2(A.x + B.x, A.y + B.y); }
D3DXVECTOR2 Sub(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) { return D3DXVECTOR2(A.x - B.x, A.y - B.y); }
// The normal (-d.y, d.x) of the direction from A to B.
D3DXVECTOR2 Normal(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) { return D3DXVECTOR2(-(B.y - A.y), B.x - A.x); }
D3DXVECTOR2 MouseVector(int32_t AX, int32_t AY) { return D3DXVECTOR2(float(AX), float(AY)); }

// The crossing of the two lines, or AFallback when they run parallel.
D3DXVECTOR2 Crossing(const D3DXVECTOR2 &A1, const D3DXVECTOR2 &A2, const D3DXVECTOR2 &B1, const D3DXVECTOR2 &B2,
                     const D3DXVECTOR2 &AFallback) {
  D3DXVECTOR2 p;
  return IntersectLines(A1, A2, B1, B2, p) ? p : AFallback;
}

} // namespace

// The fraction runs from Q to P: t = 0 gives Q and t = 1 gives P. With P.x = 100, Q.x = 20 and t =
// 0.25 the result is x = 40.
D3DXVECTOR2 PointAtPercent(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q, double t) {
  return D3DXVECTOR2(float(Q.x + (double(P.x) - Q.x) * t), float(Q.y + (double(P.y) - Q.y) * t));
}

TZRCalibrationObject::TZRCalibrationObject(TZRPaperPerspctivedDirection *ADirection, const std::string &AName,
                                           bool ACanResize, bool AShowName)
    : FName(AName), FShowName(AShowName), FCanResize(ACanResize), FDirection(ADirection) {
  // Every later call measures the band against its corridor's sides.
  if (!FDirection) throw EArgumentException("TZRCalibrationObject: no corridor");
}

// ---- Geometry ----------------------------------------------------------------------------------------------------

TZRCalibrationObject::TSides TZRCalibrationObject::Sides() const {
  const TZRPaperPerspctivedDirection &d = *FDirection;
  // The line ends are read only once the corridor has its corners.
  if (!d.HasCorners()) return TSides{};
  return TSides{d.FStartLineA->Vector(), d.FEndLineA->Vector(), d.FStartLineB->Vector(), d.FEndLineB->Vector()};
}

bool TZRCalibrationObject::GetCorridorPeak(D3DXVECTOR2 &V) const {
  const TSides s = Sides();
  // The peak is where the start line (SA to SB) and the end line (EA to EB) meet; false means
  // there is no such crossing.
  return IntersectLines(s.SA, s.SB, s.EA, s.EB, V);
}

D3DXVECTOR2 TZRCalibrationObject::VanishingPointFor(const D3DXVECTOR2 &AThrough) const {
  D3DXVECTOR2 v;
  if (GetCorridorPeak(v)) return v;
  const TSides s = Sides();
  // With no peak, the point is chosen so that the line to it from AThrough runs parallel to the
  // start line. SA (0, 0), SB (100, 0) and AThrough (50, 20) give (-50, 20). Callers can thus draw
  // a line through both points in either case.
  return Add(AThrough, Sub(s.SA, s.SB));
}

TZRCalibrationObject::TCounterPolygonDouble TZRCalibrationObject::GetPolygon(D3DXVECTOR2 *ACenterStart,
                                                                             D3DXVECTOR2 *ACenterEnd) const {
  const TCorners c = Corners(ACenterStart, ACenterEnd);
  return TCounterPolygonDouble(c.begin(), c.end());
}

// Works out the band from FPercentA, FPercentB and FDistanceTop alone. The corners run round the
// polygon: 0 top on side A, 1 bottom on side A, 2 bottom on side B, 3 top on side B. Hit testing,
// the fit and the saved lines rely on this order.
TZRCalibrationObject::TCorners TZRCalibrationObject::Corners(D3DXVECTOR2 *ACenterStart, D3DXVECTOR2 *ACenterEnd) const {
  const TSides s = Sides();
  const D3DXVECTOR2 ca = PointAtPercent(s.EA, s.SA, FPercentA), cb = PointAtPercent(s.EB, s.SB, FPercentB);
  if (ACenterStart) *ACenterStart = ca;
  if (ACenterEnd) *ACenterEnd = cb;
  const D3DXVECTOR2 m = VectorMidPoint(ca, cb), n = Normal(ca, cb);
  // Scales the normal to the half width. For ca (0, 0), cb (100, 0) and a half width of 20, n is
  // (0, 100), k is 0.2 and h is (0, 20), which puts the top point at (50, 20) and the bottom one
  // at (50, -20).
  const double k = SafeDivide(FDistanceTop, VectorDistance(n, D3DXVECTOR2(0, 0)));
  const D3DXVECTOR2 h(float(n.x * k), float(n.y * k));
  const D3DXVECTOR2 top = Add(m, h), bottom = Sub(m, h);
  // Each edge aims at the vanishing point from its own middle point, so the edges follow the
  // corridor's perspective and are not simply parallel to the centre line.
  const D3DXVECTOR2 vt = VanishingPointFor(top), vb = VanishingPointFor(bottom);
  // Where an edge does not cross a side, the corner falls back to the centre line's end shifted by
  // h.
  return {Crossing(s.SA, s.EA, top, vt, Add(ca, h)), Crossing(s.SA, s.EA, bottom, vb, Sub(ca, h)),
          Crossing(s.SB, s.EB, bottom, vb, Sub(cb, h)), Crossing(s.SB, s.EB, top, vt, Add(cb, h))};
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void TZRCalibrationObject::Draw(TZRDirectX *ADirectX) {
  TZRVirtualPaper *paper = FDirection->Paper();
  TZRDirectXObjectRenderer *r = paper ? paper->DirectXRenderer() : nullptr;
  // A band being edited is drawn even when FVisible is off.
  if ((!FVisible && !FEnabled) || !FDirection->HasCorners() || !r || !ADirectX) return;
  // A device the renderer already has is kept.
  if (!r->DirectX()) r->SetDirectX(ADirectX);
  D3DXVECTOR2 ca, cb;
  std::vector<TPoint> points;
  for (const D3DXVECTOR2 &corner : Corners(&ca, &cb)) points.push_back(VectorToPoint(corner));
  // The outline follows the fill so that it stays on top.
  r->RenderFilledPolygon(points, FEnabled ? EnabledFillColor : FillColor);
  r->RenderPolygon(points, FEnabled ? EnabledOutlineColor : OutlineColor);
  if (FShowName)
    paper->RenderCenteredLabel(ADirectX, FName, VectorMidPoint(ca, cb),
                               TRect{NameBoxReach, NameBoxReach, NameBoxReach, NameBoxReach}, false);
}

// ---- Mouse -------------------------------------------------------------------------------------------------------

TZRCalibrationObject::TCalibrationMode TZRCalibrationObject::EdgeAt(const TCorners &ACorners, int32_t AX,
                                                                    int32_t AY) const {
  // A band that cannot be resized can still be moved, since OnMouseDown tests the inside before it
  // asks for an edge.
  if (!FCanResize) return cbNone;
  if (PointNearSegment(ACorners[3], ACorners[0], EdgeGrip, AX, AY)) return cbTop;
  if (PointNearSegment(ACorners[1], ACorners[2], EdgeGrip, AX, AY)) return cbBottom;
  return cbNone;
}

bool TZRCalibrationObject::SetMouseCursor(int32_t AX, int32_t AY, TCursor &ACursor) {
  if (!FEnabled) return false;
  const TCorners corners = Corners(nullptr, nullptr);
  // The inside is tested before the edges, in the same order as in OnMouseDown, so the cursor
  // announces what a press would start. ACursor is left alone when the result is false.
  if (PointInConvexPolygon(corners, AX, AY)) {
    ACursor = crDrag;
    return true;
  }
  if (EdgeAt(corners, AX, AY) == cbNone) return false;
  ACursor = crHSplit;
  return true;
}

bool TZRCalibrationObject::OnMouseDown(int32_t AX, int32_t AY) {
  if (!FEnabled) return false;
  const TCorners corners = Corners(nullptr, nullptr);
  FMode = cbNone;
  if (PointInConvexPolygon(corners, AX, AY)) {
    FMode = cbMove;
    // UpDate measures its first step from this point.
    FMovePos = MouseVector(AX, AY);
    return true;
  }
  FMode = EdgeAt(corners, AX, AY);
  return FMode != cbNone;
}

// Handles only the dragging of an edge; moving the whole band is the work of UpDate. The new half
// width is the distance from the middle of the centre line, along its normal, to the line joining
// the mouse and the vanishing point.
bool TZRCalibrationObject::OnMouseMove(int32_t AX, int32_t AY) {
  if (!FEnabled || !FCanResize) return false;
  D3DXVECTOR2 ca, cb;
  Corners(&ca, &cb);
  const D3DXVECTOR2 n = Normal(ca, cb), m = VectorMidPoint(ca, cb), mouse = MouseVector(AX, AY);
  D3DXVECTOR2 x;
  // Without a crossing there is no width to take, yet the event still counts as handled.
  if (!IntersectLines(mouse, VanishingPointFor(mouse), m, Add(m, n), x)) return true;
  // Which side of the centre line the mouse is on: positive towards the top edge.
  const double side = (double(AX) - m.x) * (double(ca.y) - cb.y) - (double(AY) - m.y) * (double(ca.x) - cb.x);
  // The mouse must be on the gripped edge's side of the centre line, so dragging across it does
  // not make the band grow again on the far side. Both edges share FDistanceTop: a distance of 12
  // moves each to 12, and a distance of 1 is raised to 2.
  if ((FMode == cbTop && side > 0) || (FMode == cbBottom && side < 0))
    FDistanceTop = std::max<double>(VectorDistance(m, x), MinHalfWidth);
  return true;
}

void TZRCalibrationObject::UpDate(int32_t AX, int32_t AY) {
  if (!FEnabled || FMode != cbMove) return;
  const D3DXVECTOR2 p = MouseVector(AX, AY), delta = Sub(p, FMovePos);
  D3DXVECTOR2 ca, cb;
  Corners(&ca, &cb);
  // Takes the point of the centre line nearest the mouse and shifts it by the mouse's step since
  // the last call; the line through it and the vanishing point becomes the wanted centre line.
  const D3DXVECTOR2 q = Add(ProjectPointOnLine(ca, cb, p), delta);
  // The mark moves on to the mouse even if the fit then refuses the new place, so a refused step
  // is not added to the next one.
  FMovePos = Add(FMovePos, delta);
  const D3DXVECTOR2 v = VanishingPointFor(q);
  // Side A is set first, so the test for side B already measures the band with A's result.
  SetPercentAFromLine(v, q);
  SetPercentBFromLine(v, q);
}

// Values go in directly, without the fit that SetPercentA and SetPercentB apply, in the order
// fraction A, fraction B, top distance, bottom distance.
void TZRCalibrationObject::RestorePlace(const TPlace &APlace) {
  FPercentA = APlace[0];
  FPercentB = APlace[1];
  FDistanceTop = APlace[2];
  FDistanceBottom = APlace[3];
}

void TZRCalibrationObject::RestorePressMark(const TPressMark &AMark) {
  // The mark holds the mode first, then the x and y of FMovePos.
  FMode = TCalibrationMode(AMark[0]);
  FMovePos = D3DXVECTOR2(float(AMark[1]), float(AMark[2]));
}

// Lets side A follow side B: the line from the centre line's end on B to the vanishing point is
// crossed with side A. UpDateB does the reverse.
void TZRCalibrationObject::UpDateA() {
  const TSides s = Sides();
  const D3DXVECTOR2 cb = PointAtPercent(s.EB, s.SB, FPercentB);
  SetPercentAFromLine(VanishingPointFor(cb), cb);
}

void TZRCalibrationObject::UpDateB() {
  const TSides s = Sides();
  const D3DXVECTOR2 ca = PointAtPercent(s.EA, s.SA, FPercentA);
  SetPercentBFromLine(VanishingPointFor(ca), ca);
}

// ---- Fractions and the fit ---------------------------------------------------------------------------------------

void TZRCalibrationObject::SetPercentAFromLine(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q) {
  const TSides s = Sides();
  D3DXVECTOR2 x;
  if (!IntersectLines(s.SA, s.EA, Q, P, x)) return;
  // The crossing's distance from the start line as a share of the side's length: 30 along a side
  // of 120 gives 0.25.
  SetPercentA(SafeDivide(VectorDistance(s.SA, x), VectorDistance(s.SA, s.EA)));
}

void TZRCalibrationObject::SetPercentBFromLine(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q) {
  const TSides s = Sides();
  D3DXVECTOR2 x;
  if (!IntersectLines(s.SB, s.EB, Q, P, x)) return;
  SetPercentB(SafeDivide(VectorDistance(s.SB, x), VectorDistance(s.SB, s.EB)));
}

void TZRCalibrationObject::SetPercentA(double ANewPercentA) {
  // TestPercent runs first, so its fit may adjust the other side or the half width even when the
  // range test then refuses the value. The ends 0 and 1 are refused as well.
  if (TestPercent(ANewPercentA, true) && ANewPercentA > 0 && ANewPercentA < 1) FPercentA = ANewPercentA;
}

void TZRCalibrationObject::SetPercentB(double ANewPercentB) {
  if (TestPercent(ANewPercentB, false) && ANewPercentB > 0 && ANewPercentB < 1) FPercentB = ANewPercentB;
}

bool TZRCalibrationObject::TestPercent(double AValue, bool AIsA) {
  double &side = AIsA ? FPercentA : FPercentB;
  const double old = side;
  // Puts the old fraction back on every way out, after the fit has given its verdict; the caller
  // stores the new value only on true.
  TZRFinally restore([&side, old] { side = old; });
  side = AValue;
  // The fit's corrections to the other side and to the half width stay.
  return FitToCorridor();
}

// Returns true only if the band already lay strictly inside the corridor. Otherwise it corrects
// the fields and returns false, so the value under test is refused even though a correction was
// made.
bool TZRCalibrationObject::FitToCorridor() {
  const TSides s = Sides();
  const TCorners c = Corners(nullptr, nullptr);
  // Each corner's place along its side: 0 on the start line, 1 on the end line.
  const double r[4] = {SignedDistanceRatio(s.SA, s.EA, c[0]), SignedDistanceRatio(s.SA, s.EA, c[1]),
                       SignedDistanceRatio(s.SB, s.EB, c[2]), SignedDistanceRatio(s.SB, s.EB, c[3])};
  int32_t out = 0, last = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (r[i] <= 0 || r[i] >= 1) {
      ++out;
      // Keeps the highest corner number that is out, which picks the edge to correct: corners 0
      // and 3 out leave 3, the top edge; corners 1 and 2 out leave 2, the bottom edge.
      last = i;
    }
  if (out == 0) return true;
  if (out < 4) {
    // The band slides along both sides by its overshoot: a top corner out brings the top edge onto the end
    // line, a bottom corner out the bottom edge onto the start line (in a corridor whose corners run the way a
    // drawn one does, the top edge faces the end line).
    if (last == 0 || last == 3) {
      // A fraction of 0.95 whose top corner lies at 1.03 becomes 0.92, bringing that corner to
      // about 1.
      FPercentA = FPercentA - r[0] + 1;
      FPercentB = FPercentB - r[3] + 1;
    } else {
      // A fraction of 0.04 whose bottom corner lies at -0.01 becomes 0.05, bringing that corner to
      // about 0.
      FPercentA -= r[1];
      FPercentB -= r[2];
    }
  } else {
    D3DXVECTOR2 ca, cb, x;
    Corners(&ca, &cb);
    const D3DXVECTOR2 m = VectorMidPoint(cb, ca);
    // With all four corners out, sliding is no help, so the half width becomes the distance from
    // the middle of the centre line to the start line, measured along the normal.
    if (IntersectLines(s.SA, s.SB, m, Add(m, Normal(ca, cb)), x)) FDistanceTop = FDistanceBottom = VectorDistance(x, m);
  }
  return false;
}

// ---- Line nodes --------------------------------------------------------------------------------------------------

int32_t TZRCalibrationObject::OwnerWidth() const { return FDirection->Owner() ? FDirection->Owner()->Width() : 0; }

// Stores the pixel ends as virtual coordinates based on the owner's width; ReadLine converts them
// back with the width at loading time. The end on side A goes into X0 and Y0, the one on side B
// into X1 and Y1.
ZRPtr<IZRData> TZRCalibrationObject::SaveLine(const D3DXVECTOR2 &AEndA, const D3DXVECTOR2 &AEndB) const {
  const TPoint a = VirtualPointFromPixel(VectorToPoint(AEndA), OwnerWidth());
  const TPoint b = VirtualPointFromPixel(VectorToPoint(AEndB), OwnerWidth());
  ZRPtr<IZRData> node = NewZRData();
  node->WriteInteger("X0Virtual", a.x);
  node->WriteInteger("Y0Virtual", a.y);
  node->WriteInteger("X1Virtual", b.x);
  node->WriteInteger("Y1Virtual", b.y);
  return node;
}

ZRPtr<IZRData> TZRCalibrationObject::SaveTopLine() const {
  const TCorners c = Corners(nullptr, nullptr);
  return SaveLine(c[0], c[3]);
}

ZRPtr<IZRData> TZRCalibrationObject::SaveCenterLine() const {
  D3DXVECTOR2 ca, cb;
  Corners(&ca, &cb);
  return SaveLine(ca, cb);
}

ZRPtr<IZRData> TZRCalibrationObject::SaveBottomLine() const {
  const TCorners c = Corners(nullptr, nullptr);
  return SaveLine(c[1], c[2]);
}

namespace {

// The two ends of a line node as pixel vectors.
void ReadLine(const ZRPtr<IZRData> &AData, int32_t AWidth, D3DXVECTOR2 &AEndA, D3DXVECTOR2 &AEndB) {
  // A value absent from the node is read as 0.
  AEndA = PointToVector(
      PixelPointFromVirtual(TPoint{AData->ReadInteger("X0Virtual", 0), AData->ReadInteger("Y0Virtual", 0)}, AWidth));
  AEndB = PointToVector(
      PixelPointFromVirtual(TPoint{AData->ReadInteger("X1Virtual", 0), AData->ReadInteger("Y1Virtual", 0)}, AWidth));
}

} // namespace

void TZRCalibrationObject::LoadAsCenterLine(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  const TSides s = Sides();
  D3DXVECTOR2 p0, p1;
  ReadLine(AData, OwnerWidth(), p0, p1);
  // The first end is measured along side A and the second along side B, matching the order
  // SaveLine writes. The fractions are stored without a fit, and the half width stays as it is.
  FPercentA = SignedDistanceRatio(s.SA, s.EA, p0);
  FPercentB = SignedDistanceRatio(s.SB, s.EB, p1);
}

void TZRCalibrationObject::LoadAsPoly(const ZRPtr<IZRData> &ATopLine, const ZRPtr<IZRData> &ABottomLine) {
  if (!ATopLine || !ABottomLine) return;
  const TSides s = Sides();
  D3DXVECTOR2 t0, t1, b0, b1;
  ReadLine(ATopLine, OwnerWidth(), t0, t1);
  ReadLine(ABottomLine, OwnerWidth(), b0, b1);
  // The centre line is rebuilt from the points midway between the top and bottom ends on each
  // side.
  const D3DXVECTOR2 ca = VectorMidPoint(t0, b0), cb = VectorMidPoint(t1, b1);
  FPercentA = SignedDistanceRatio(s.SA, s.EA, ca);
  FPercentB = SignedDistanceRatio(s.SB, s.EB, cb);
  const D3DXVECTOR2 m = VectorMidPoint(ca, cb);
  D3DXVECTOR2 x;
  // The half width is measured along the normal from the middle of the centre line to the top
  // line. Top ends (0, 20) and (100, 20) with bottom ends (0, 0) and (100, 0) give a middle of
  // (50, 10), a crossing at (50, 20) and a half width of 10. Without a crossing the old width
  // stays.
  if (IntersectLines(t0, t1, m, Add(m, Normal(ca, cb)), x)) FDistanceTop = FDistanceBottom = VectorDistance(m, x);
}

// ---- The corridor's bands ----------------------------------------------------------------------------------------

TZRCalibrationObject *TZRPaperPerspctivedDirection::AddCalibration(const std::string &AName, bool ACanResize,
                                                                   bool AShowName) {
  // A name already taken adds nothing: the existing band comes back with its own flags, or nil if
  // it is not a calibration band.
  if (FindBand(AName)) return GetCalibrationObject(AName);
  return static_cast<TZRCalibrationObject *>(
      InsertBand(AName, std::make_unique<TZRCalibrationObject>(this, AName, ACanResize, AShowName)));
}

TZRCalibrationObject *TZRPaperPerspctivedDirection::GetCalibrationObject(const std::string &AName) {
  // The cast gives nil both for an unknown name and for a band of another kind, so callers must
  // check the result.
  return dynamic_cast<TZRCalibrationObject *>(FindBand(AName));
}
