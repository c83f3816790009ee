// Paper points and the shape base: conversions, bound, hit tests, handles and the editing by drag modes.
#include "overlay/ZRPaperPoints.h"

#include <climits>
#include <cmath>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"
#include "platform/zrlib/ZRLib.h"

// ---- Numbers and vectors -----------------------------------------------------------------------------------------

int32_t SafeRound(double AValue) {
  // NaN has to go first: it fails both range comparisons below, and converting it to an integer is
  // undefined. Values beyond the Integer range stop at its ends, so 3e9 gives 2147483647.
  if (std::isnan(AValue)) return 0;
  if (AValue >= double(INT32_MAX)) return INT32_MAX;
  if (AValue <= double(INT32_MIN)) return INT32_MIN;
  // In the default rounding mode nearbyint takes halves to the even neighbour: 2.5 gives 2 and 3.5
  // gives 4.
  return int32_t(std::nearbyint(AValue));
}

// A quotient that can't be formed counts as 0, whether the divisor is zero or the result overflows
// or is NaN. The handle sizes rely on this: at a zoom of 0 they shrink to nothing instead of
// becoming infinite.
double SafeDivide(double ANum, double ADen) {
  if (ADen == 0) return 0;
  const double q = ANum / ADen;
  return std::isfinite(q) ? q : 0;
}

// Packs four channels as 0xAARRGGBB. Each is clamped to 0..1 before scaling, so none can spill
// into its neighbour's bits; 0.5 becomes 0.5 * 255 + 0.5 = 128, which is 0x80.
uint32_t ColorValueToARGB(const D3DCOLORVALUE &AColor) {
  auto byte = [](float c) -> uint32_t {
    if (!(c > 0)) return 0; // also NaN
    if (c >= 1) return 255;
    return uint32_t(double(c) * 255 + 0.5);
  };
  return byte(AColor.a) << 24 | byte(AColor.r) << 16 | byte(AColor.g) << 8 | byte(AColor.b);
}

namespace {

double Length(double AX, double AY) { return std::sqrt(AX * AX + AY * AY); }

D3DXVECTOR2 UnitVector(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  // The differences are taken in double and narrowed afterwards, so that the subtraction itself
  // loses nothing for coordinates far from the origin.
  const D3DXVECTOR2 d(float(double(B.x) - A.x), float(double(B.y) - A.y));
  D3DXVECTOR2 u;
  D3DXVec2Normalize(&u, &d);
  return u;
}

// With U of length one this is how far along U, counted from A, the foot of P lies: in pixels, and
// negative when the foot is behind A.
double Dot(const D3DXVECTOR2 &U, const D3DXVECTOR2 &A, const D3DXVECTOR2 &P) {
  return double(U.x) * (double(P.x) - A.x) + double(U.y) * (double(P.y) - A.y);
}

} // namespace

float VectorDistance(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  return float(Length(double(A.x) - B.x, double(A.y) - B.y));
}

float PointDistance(const TPoint &A, const TPoint &B) {
  return float(Length(double(A.x) - B.x, double(A.y) - B.y));
}

TPoint VectorToPoint(const D3DXVECTOR2 &V) { return TPoint{SafeRound(V.x), SafeRound(V.y)}; }

D3DXVECTOR2 PointToVector(const TPoint &P) { return D3DXVECTOR2(float(P.x), float(P.y)); }

D3DXVECTOR2 VectorMidPoint(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  return D3DXVECTOR2(float(A.x + (double(B.x) - A.x) * 0.5), float(A.y + (double(B.y) - A.y) * 0.5));
}

// The ratio is |PR| / |PQ|, negative when Q and R lie on opposite sides of P. For P (0,0), Q (2,0)
// and R (-6,0) the dot product is -12 and the result is -6 / 2 = -3. It is 0 when P equals Q, and
// also when the two directions are perpendicular.
float SignedDistanceRatio(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q, const D3DXVECTOR2 &R) {
  const double pqx = double(P.x) - Q.x, pqy = double(P.y) - Q.y;
  const double prx = double(P.x) - R.x, pry = double(P.y) - R.y;
  const double dot = pqx * prx + pqy * pry;
  const double sign = dot > 0 ? 1 : (dot < 0 ? -1 : 0);
  return float(SafeDivide(Length(prx, pry), Length(pqx, pqy)) * sign);
}

D3DXVECTOR2 ClosestPointOnSegment(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &P) {
  const D3DXVECTOR2 u = UnitVector(A, B);
  // t is a distance in pixels from A, so it is compared with the segment's length and not with 1.
  // For A (0,0), B (10,0) and P (14,3) t is 14, past the end, and B is returned.
  const double t = Dot(u, A, P);
  if (t <= 0) return A;
  if (t >= VectorDistance(A, B)) return B;
  return D3DXVECTOR2(float(A.x + u.x * t), float(A.y + u.y * t));
}

D3DXVECTOR2 ProjectPointOnLine(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &P) {
  const D3DXVECTOR2 u = UnitVector(A, B);
  // Unlike ClosestPointOnSegment, t is not limited to the segment: A (0,0), B (10,0) and P (14,3)
  // give (14,0), beyond B.
  const double t = Dot(u, A, P);
  return D3DXVECTOR2(float(A.x + u.x * t), float(A.y + u.y * t));
}

float ProjectionParameter(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &P) {
  const D3DXVECTOR2 u = UnitVector(A, B);
  // The distance is divided by the segment's length, so 0 stands for A and 1 for B, and values
  // outside 0..1 lie beyond the ends: a foot 14 pixels along a 10 pixel segment gives 1.4. A
  // segment without length gives 0.
  return float(SafeDivide(Dot(u, A, P), VectorDistance(A, B)));
}

D3DXVECTOR2 ProjectVector(const D3DXVECTOR2 &V, const D3DMATRIX &M) {
  const double x = V.x, y = V.y;
  // The point is a row vector (x, y, 0, 1), so the translation sits in the fourth row and w in the
  // fourth column. Dividing by w makes perspective matrices work too; a w of zero has no image
  // point and gives the origin.
  const double w = M._14 * x + M._24 * y + M._44;
  if (w == 0) return D3DXVECTOR2(0, 0);
  return D3DXVECTOR2(float((M._11 * x + M._21 * y + M._41) / w), float((M._12 * x + M._22 * y + M._42) / w));
}

bool PointWithinDistance(const TPoint &AC, float AR, int32_t AX, int32_t AY) {
  return AR >= PointDistance(AC, TPoint{AX, AY});
}

bool IsConcaveInOrder(const std::vector<D3DXVECTOR2> &APoints) {
  const size_t n = APoints.size();
  for (size_t i = 0; i < n; ++i) {
    // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at the first
    // point. The neighbours are cyclic, so the corner between the last and the first point is
    // tested like the others.
    const D3DXVECTOR2 &p = APoints[i], &prev = APoints[(i + n - 1) % n], &next = APoints[(i + 1) % n];
    const D3DXVECTOR2 a(prev.x - p.x, prev.y - p.y), b(next.x - p.x, next.y - p.y);
    // The limit is 160 degrees in radians. The angle is compared without taking its absolute
    // value, so the result depends on which way round the points are listed.
    if (AngleBetweenVectors(a, b, true) > 2.7925267219543457f) return true;
  }
  return false;
}

void PrepareFlatDrawing(TZRDirectX *ADirectX, bool AAlphaBlend) {
  if (!ADirectX) return;
  ADirectX->SetTexture(-1);
  // The alpha test setter switches blending off with it, so blending comes second.
  ADirectX->SetAlphaTest(false);
  ADirectX->SetAlphaBlend(AAlphaBlend);
}

// ---- The point ---------------------------------------------------------------------------------------------------

namespace {

// The paper's width, height and image aspect; zeros without a paper.
struct TPaperMetrics {
  // The zeros matter to a point without a paper: they make the divisors in the conversions zero,
  // and SafeDivide turns those into 0 rather than a NaN coordinate.
  double W = 0, H = 0, A = 0;
  explicit TPaperMetrics(const TZRVirtualPaper *APaper) {
    if (!APaper) return;
    W = APaper->GetOwnerWidth();
    H = APaper->GetOwnerHeight();
    A = APaper->ImageAspect();
  }
};

} // namespace

TZRPaperPoint::TZRPaperPoint(TZRVirtualPaper *APaper, TWinControl *AOwner, int32_t AX, int32_t AY, bool AIsVirtual)
    : FOwner(AOwner), FPaper(APaper) {
  if (AIsVirtual) {
    const TPaperMetrics m(APaper);
    const int32_t w = int32_t(m.W);
    FX = zrlib_getPixelXByVirtualX(AX, w);
    // The library converts Y on the basis of the width, which gives a pixel row in a picture W * A
    // high; this line stretches it to the paper's real height H. With W 800, A 0.75 and H 480, row
    // 300 of 600 becomes 300 * 480 / 600 = 240.
    FY = SafeRound(SafeDivide(double(zrlib_getPixelYByVirtualY(AY, w)) * m.H, m.W * m.A));
  } else {
    FX = AX;
    FY = AY;
  }
  // The original position starts equal to the current one, because Transform computes from the
  // original and not from FX and FY.
  FOrigX = FX;
  FOrigY = FY;
}

TRect TZRPaperPoint::BoundRect() const {
  return TRect{SafeRound(FX - 10.0), SafeRound(FY - 10.0), SafeRound(FX + 10.0), SafeRound(FY + 10.0)};
}

TPoint TZRPaperPoint::VirtualPoint() const { return FPaper ? FPaper->GetVirtualPoint(FX, FY) : TPoint{0, 0}; }

TZRDXRect TZRPaperPoint::GetDrawRect(float AZoom) const {
  // Dividing by the zoom keeps a handle the same size on screen: the half width is 3 at zoom 1 and
  // 1.5 at zoom 2. A caller that passes a smaller zoom gets a larger rectangle, which
  // GetSelectedPoint uses for its hit area.
  const float a = float(SafeDivide(3.0, AZoom));
  TZRDXRect r;
  r.Init(float(FX - double(a)), float(FY - double(a)), float(FX + double(a)), float(FY + double(a)));
  return r;
}

TPoint TZRPaperPoint::GetOffsettedVirtualPoint(const TPoint &AOfs) const {
  // Runs the constructor's conversion backwards, with the offset added in paper pixels first: Y is
  // scaled from the paper's height to W * A and then handed to the library with the width. The
  // point itself stays where it is.
  const TPaperMetrics m(FPaper);
  const int32_t w = int32_t(m.W);
  const int32_t x = zrlib_getVirtualXByPixelX(SafeRound(double(FX) + AOfs.x), w);
  const int32_t y = zrlib_getVirtualYByPixelY(SafeRound(SafeDivide(double(FY) + AOfs.y, m.H) * (m.W * m.A)), w);
  return TPoint{x, y};
}

void TZRPaperPoint::Moved() {
  // The shape's running sums were built from the old position. Unless they are dropped, the next
  // AddPoint would extend a bound that no longer fits the points.
  if (FShape) FShape->ForgetRunningBound();
}

void TZRPaperPoint::SetX(int32_t AValue) {
  // Placing a point directly also moves its original, so a later rotation starts here. Transform
  // writes only FX and FY, which is what lets a rotation be undone.
  FX = FOrigX = AValue;
  Moved();
}

void TZRPaperPoint::SetY(int32_t AValue) {
  FY = FOrigY = AValue;
  Moved();
}

void TZRPaperPoint::SetPoint(int32_t AX, int32_t AY) {
  SetX(AX);
  SetY(AY);
}

void TZRPaperPoint::OffsetPoint(int32_t AX, int32_t AY) {
  // Saturating: points from metadata may lie anywhere in the Integer range.
  SetX(SafeRound(double(FX) + AX));
  SetY(SafeRound(double(FY) + AY));
}

void TZRPaperPoint::Transform(const D3DMATRIX &AMatrix) {
  // Each call starts from the original position, so the steps of a rotation don't pile up rounding
  // errors, and the matrix must hold the whole turn since the press rather than the last step.
  const D3DXVECTOR2 v = ProjectVector(D3DXVECTOR2(float(FOrigX), float(FOrigY)), AMatrix);
  FX = SafeRound(v.x);
  FY = SafeRound(v.y);
  Moved();
}

void TZRPaperPoint::SetCurrentAsOriginal() {
  FOrigX = FX;
  FOrigY = FY;
}

void TZRPaperPoint::SetOriginalAsCurrent() {
  FX = FOrigX;
  FY = FOrigY;
  Moved();
}

void TZRPaperPoint::DoImageAspectChange() {
  if (FPaper) FY = SafeRound(FPaper->GetCorrectedPointY(float(FY)));
  SetCurrentAsOriginal();
  Moved();
}

void TZRPaperPoint::UpDateFromVirtual(const TZRDXRect &AClientRect) {
  if (!FPaper) return;
  // This is the area the point was placed in, so the paper must still hold its old area when this
  // runs, with the new one passed as the argument. A point at 100 in an old width of 400 lands at
  // 200 in a new width of 800, both starting at 0.
  const TRect c = FPaper->GetClientArea();
  // An old area without width or height says nothing about where the point lies along that axis.
  if (c.right != c.left)
    SetX(SafeRound(AClientRect.FLeft + (double(FX) - c.left) / (double(c.right) - c.left) * AClientRect.GetWidth()));
  if (c.bottom != c.top)
    SetY(SafeRound(AClientRect.FTop + (double(FY) - c.top) / (double(c.bottom) - c.top) * AClientRect.GetHeight()));
}

// ---- The shape base ----------------------------------------------------------------------------------------------

namespace {

// The layer a new shape goes to: the current one, or layer 0 while the current layer is none of the paper's (a
// negative one), so that every shape lies on a layer that exists.
int32_t ShapeLayerOf(const TZRVirtualPaper &APaper) {
  const int32_t layer = APaper.CurrentLayer();
  return layer >= 0 && layer < APaper.LayerCount() ? layer : 0;
}

} // namespace

TZRPaperPoints::TZRPaperPoints(TWinControl *AOwner, TZRVirtualPaper *APaper, bool AEnableMove, bool AEnableMovePoint,
                               bool AEnableMoveEdge, bool AEnableRotate)
    : FLayer(APaper ? ShapeLayerOf(*APaper) : 0), FOwner(AOwner), FPaper(APaper), FEnableMove(AEnableMove),
      FEnableRotate(AEnableRotate), FEnableMoveEdge(AEnableMoveEdge), FEnableMovePoint(AEnableMovePoint) {
  const TRect c = AOwner ? AOwner->GetClientRect() : TRect{0, 0, 0, 0};
  // The margin of 20 pixels serves the count of points outside in TakeIntoBound: a point closer
  // than that to the owner's border already counts as outside.
  FTresholdedClientRect = TRect{c.left + 20, c.top + 20, c.right - 20, c.bottom - 20};
}

TZRPaperPoints::~TZRPaperPoints() = default;

float TZRPaperPoints::Zoom() const { return FPaper ? FPaper->ZoomFactor() : 1.0f; }

TZRDirectXObjectRenderer *TZRPaperPoints::Renderer(TZRDirectX *ADirectX) const {
  TZRDirectXObjectRenderer *r = FPaper ? FPaper->DirectXRenderer() : nullptr;
  if (!r || !ADirectX) return nullptr;
  // The device is handed over only when the renderer has none, so one already set stays. A null
  // result from this method means there is nothing to draw with, and callers have to check for it.
  if (!r->DirectX()) r->SetDirectX(ADirectX);
  return r;
}

void TZRPaperPoints::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= GetPointCount()) ZRRaiseListIndexError(AIndex);
}

void TZRPaperPoints::CalculateBound() {
  // An empty shape keeps its last bound and centres, since there is no point to average and
  // PublishBound would divide by zero.
  if (FPoints.empty()) return;
  FBound = TRect{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX};
  FBoundOutside = 0;
  FBoundSumX = FBoundSumY = 0;
  // The area used for counting is remembered with the sums, so that AddPoint can tell whether the
  // count of outside points still holds.
  FBoundThreshold = FTresholdedClientRect;
  FBoundPoints = 0;
  for (const auto &p : FPoints) TakeIntoBound(*p);
  PublishBound();
}

void TZRPaperPoints::TakeIntoBound(const TZRPaperPoint &APoint) {
  // One step of the scan, used by CalculateBound and by the adding methods alike so that both
  // reach the same result. It changes only the running values; the centres and FPointsOutSide
  // follow when PublishBound runs.
  FBound.left = std::min(FBound.left, APoint.FX);
  FBound.top = std::min(FBound.top, APoint.FY);
  FBound.right = std::max(FBound.right, APoint.FX);
  FBound.bottom = std::max(FBound.bottom, APoint.FY);
  if (!PointStrictlyInRect(FBoundThreshold, APoint.FX, APoint.FY)) ++FBoundOutside;
  FBoundSumX += APoint.FX;
  FBoundSumY += APoint.FY;
  ++FBoundPoints;
}

void TZRPaperPoints::PublishBound() {
  // In 64 bits: points far apart would overflow the 32-bit differences and sums.
  FBoundCenter = TPoint{int32_t((int64_t(FBound.right) - FBound.left) / 2 + FBound.left),
                        int32_t((int64_t(FBound.bottom) - FBound.top) / 2 + FBound.top)};
  const int64_t count = int64_t(FBoundPoints);
  // True when exactly one point lies inside the reduced client area: 3 of 4 points outside, for
  // example. OnMouseDown then refuses to delete a point.
  FPointsOutSide = (FBoundOutside == count - 1);
  // This centre is the mean of the points, not the middle of the bound: X values 0, 0 and 9 give
  // 3, while the middle is 4. It stays put during a rotation because OnMouseMove measures the
  // angle around it, and a shifting centre would change the angle with each step.
  if (FMouseMode != pdmRotate) FRotationCenter = TPoint{int32_t(FBoundSumX / count), int32_t(FBoundSumY / count)};
}

bool TZRPaperPoints::IsSelected(int32_t AX, int32_t AY) { return IsBaseSelected(AX, AY); }

bool TZRPaperPoints::IsBaseSelected(int32_t X, int32_t Y) const {
  // Fewer than three points enclose nothing (the convexity test would accept every position).
  if (!FVisible || !FEnabled || FPoints.size() < 3) return false;
  return PointInConvexPolygon(VectorPoints(), X, Y);
}

TZRPaperPoint *TZRPaperPoints::GetSelectedPoint(int32_t X, int32_t Y) const {
  if (!FEnabled) return nullptr;
  const float z = Zoom();
  for (const auto &p : FPoints)
    if (PointStrictlyInRect(TRect(p->GetDrawRect(z / 2)), X, Y)) return p.get();
  return nullptr;
}

TZRPaperPoint *TZRPaperPoints::GetSelectedEdge(int32_t X, int32_t Y) const {
  if (!FEnableMoveEdge || !FEnabled) return nullptr;
  // An edge is named by its first point, with GetNextPoint giving the other end. The search wraps
  // round, so the last point stands for the edge that closes the outline.
  const double halfWidth = SafeDivide(3.0, Zoom());
  const size_t n = FPoints.size();
  for (size_t i = 0; i < n; ++i)
    if (PointNearSegment(FPoints[i]->Vector(), FPoints[(i + 1) % n]->Vector(), halfWidth, X, Y))
      return FPoints[i].get();
  return nullptr;
}

bool TZRPaperPoints::IsRotationCenterSelected(int32_t X, int32_t Y) const {
  const float z = Zoom();
  // The hit area is a ring: at zoom 1 a distance up to 2 is refused and one above 2 up to 5
  // accepted. The hole lets a press on the very centre fall through to the body of the shape.
  if (PointWithinDistance(FRotationCenter, float(SafeDivide(2.0, z)), X, Y)) return false;
  if (!FEnabled) return false;
  return PointWithinDistance(FRotationCenter, float(SafeDivide(5.0, z)), X, Y);
}

bool TZRPaperPoints::IsConcave() const { return IsConcaveInOrder(VectorPoints()); }

// ---- Points ------------------------------------------------------------------------------------------------------

std::unique_ptr<TZRPaperPoint> TZRPaperPoints::NewPoint(int32_t AX, int32_t AY, bool AVirtual) {
  if (AVirtual && FPaper && FPaper->CorrectDestWidth() > 0 && FPaper->CorrectSourceWidth() > 0) {
    // Re-centres a picture S pixels wide on one D pixels wide, horizontally.
    const int32_t s = FPaper->CorrectSourceWidth(), d = FPaper->CorrectDestWidth();
    // The metadata position is turned into pixels of the source width, shifted there, and turned
    // back with the destination width. For s 800 and d 1000, x 600 becomes (600 - 400) * 1.25 +
    // 500 = 750, while the pixel row is left alone.
    const TPoint p = PixelPointFromVirtual(TPoint{AX, AY}, s);
    const int32_t x = SafeRound((p.x - s / 2.0) * (double(d) / s) + d / 2.0);
    const TPoint v = VirtualPointFromPixel(TPoint{x, p.y}, d);
    AX = v.x;
    AY = v.y;
  }
  auto point = std::make_unique<TZRPaperPoint>(FPaper, FPaper ? FPaper->Owner() : FOwner, AX, AY, AVirtual);
  // Without this link Moved could not reach the shape, and moving the point would leave stale
  // running sums behind.
  point->FShape = this;
  return point;
}

TZRPaperPoint *TZRPaperPoints::AddPoint(int32_t AX, int32_t AY, bool AVirtual) {
  // The list holds pointers, so the point returned stays valid while the list grows, until it is
  // deleted or the list is cleared.
  FPoints.push_back(NewPoint(AX, AY, AVirtual));
  TZRPaperPoint *point = FPoints.back().get();
  // A shape built point by point from a record (a mask of thousands of points) would rescan every point per
  // point added: the bound grows by the new point instead, which gives what CalculateBound would, as long as
  // the running sums still cover every other point under the same client area.
  if (FBoundPoints > 0 && FBoundPoints == FPoints.size() - 1 && FBoundThreshold == FTresholdedClientRect) {
    // This path makes no call to CalculateBound, so a class that overrides it, as the corridor
    // does, must not expect its override to run for each point added.
    TakeIntoBound(*point);
    PublishBound();
  } else {
    CalculateBound();
  }
  return point;
}

size_t TZRPaperPoints::AddPoints(const std::vector<TPoint> &APoints, bool AVirtual) {
  const size_t first = FPoints.size();
  // Every point made, and the room for them, before the first goes in.
  std::vector<std::unique_ptr<TZRPaperPoint>> fresh;
  fresh.reserve(APoints.size());
  for (const TPoint &p : APoints) fresh.push_back(NewPoint(p.x, p.y, AVirtual));
  FPoints.reserve(first + fresh.size());
  // Nothing can fail for lack of memory from here on as the points go in, so an error while making
  // them leaves the list as it was. The result is the index of the first new point; an empty input
  // changes nothing.
  for (auto &p : fresh) {
    FPoints.push_back(std::move(p));
    const TZRPaperPoint &point = *FPoints.back();
    if (FBoundPoints > 0 && FBoundPoints == FPoints.size() - 1 && FBoundThreshold == FTresholdedClientRect) {
      TakeIntoBound(point);
      PublishBound();
    } else {
      CalculateBound();
    }
  }
  return first;
}

void TZRPaperPoints::SetPointList(const std::vector<TPoint> &APoints, bool AVirtual) {
  std::vector<std::unique_ptr<TZRPaperPoint>> fresh;
  fresh.reserve(APoints.size());
  for (const TPoint &p : APoints) fresh.push_back(NewPoint(p.x, p.y, AVirtual));
  // The old points go only after all the new ones exist, so a failure while making them keeps the
  // shape intact.
  ReplacePoints(std::move(fresh));
}

void TZRPaperPoints::ReplacePoints(std::vector<std::unique_ptr<TZRPaperPoint>> APoints) {
  // Clear comes before the assignment because the assignment would free the old points while the
  // drag and hover pointers still named them.
  Clear();
  FPoints = std::move(APoints);
  CalculateBound();
}

std::vector<TPoint> TZRPaperPoints::GetPointList(bool AVirtual) const {
  std::vector<TPoint> r;
  r.reserve(FPoints.size());
  for (const auto &p : FPoints) r.push_back(AVirtual ? p->VirtualPoint() : p->Point());
  return r;
}

void TZRPaperPoints::Clear() {
  FPointedPoint = FPointedEdge = FSelectedPoint = FSelectedEdge = nullptr;
  // Null is passed because every point goes at once. A derived class has to drop its own pointers
  // here, before the list frees what they point to.
  ForgetPoint(nullptr);
  FPoints.clear();
  FBoundPoints = 0;
}

void TZRPaperPoints::DeletePoint(int32_t AIndex) {
  CheckIndex(AIndex);
  const TZRPaperPoint *p = FPoints[size_t(AIndex)].get();
  // Both the drag and the hover state may name this point, so each pointer is emptied before the
  // erase frees it. An index out of range has already raised an error by then.
  for (TZRPaperPoint **ref : {&FPointedPoint, &FPointedEdge, &FSelectedPoint, &FSelectedEdge})
    if (*ref == p) *ref = nullptr;
  ForgetPoint(p);
  FPoints.erase(FPoints.begin() + AIndex);
  // The bound itself still includes the deleted point. Callers that need it current run
  // CalculateBound afterwards, as RemovePoint does.
  FBoundPoints = 0;
}

void TZRPaperPoints::RemovePoint(int32_t AX, int32_t AY) {
  int32_t index = -1;
  // The position must match exactly, without a hit tolerance. Of several points at the same place
  // only the first goes, and no match leaves the shape unchanged.
  if (!GetPointByCoord(AX, AY, index)) return;
  DeletePoint(index);
  CalculateBound();
}

void TZRPaperPoints::SetPoint(int32_t AIndex, int32_t AX, int32_t AY) {
  Points(AIndex)->SetPoint(AX, AY);
  // The bound is not worked out again here; the zero only makes the next AddPoint do a full scan
  // instead of extending old sums.
  FBoundPoints = 0;
}

TZRPaperPoint *TZRPaperPoints::Points(int32_t Index) const {
  CheckIndex(Index);
  return FPoints[size_t(Index)].get();
}

D3DXVECTOR2 TZRPaperPoints::GetPointByIndex(int32_t Index) const { return Points(Index)->Vector(); }
TPoint TZRPaperPoints::GetIntPointByIndex(int32_t Index) const { return Points(Index)->Point(); }
TPoint TZRPaperPoints::GetVirtualPointByIndex(int32_t Index) const { return Points(Index)->VirtualPoint(); }
TPoint TZRPaperPoints::GetOffsettedVirtualPointByIndex(int32_t Index, const TPoint &AOfs) const {
  return Points(Index)->GetOffsettedVirtualPoint(AOfs);
}

TZRPaperPoint *TZRPaperPoints::GetPointByCoord(int32_t X, int32_t Y, int32_t &AIndex) const {
  for (size_t i = 0; i < FPoints.size(); ++i)
    if (FPoints[i]->FX == X && FPoints[i]->FY == Y) {
      AIndex = int32_t(i);
      return FPoints[i].get();
    }
  AIndex = -1;
  return nullptr;
}

int32_t TZRPaperPoints::IndexOfPoint(const TZRPaperPoint *APoint) const {
  for (size_t i = 0; i < FPoints.size(); ++i)
    if (FPoints[i].get() == APoint) return int32_t(i);
  return -1;
}

TZRPaperPoint *TZRPaperPoints::GetNextPoint(const TZRPaperPoint *APoint) const {
  const int32_t i = IndexOfPoint(APoint);
  if (i < 0) return nullptr;
  return FPoints[(size_t(i) + 1) % FPoints.size()].get();
}

TZRPaperPoint *TZRPaperPoints::GetPrevPoint(const TZRPaperPoint *APoint) const {
  const int32_t i = IndexOfPoint(APoint);
  if (i < 0) return nullptr;
  // The size is added before 1 is taken off so that the unsigned index can't wrap: with 4 points
  // the one before index 0 is (0 + 3) % 4 = 3.
  return FPoints[(size_t(i) + FPoints.size() - 1) % FPoints.size()].get();
}

TZRPaperPoint *TZRPaperPoints::InsertPointAfter(const TZRPaperPoint *AAfter, int32_t AX, int32_t AY) {
  const int32_t i = IndexOfPoint(AAfter);
  // A point that isn't in the list, null included, puts the new one at the end. Otherwise it goes
  // directly behind AAfter, which splits the edge AAfter names and keeps the outline order.
  const size_t at = i < 0 ? FPoints.size() : size_t(i) + 1;
  auto it = FPoints.insert(FPoints.begin() + std::ptrdiff_t(at),
                           std::make_unique<TZRPaperPoint>(FPaper, FPaper ? FPaper->Owner() : FOwner, AX, AY, false));
  (*it)->FShape = this;
  FBoundPoints = 0;
  return it->get();
}

std::vector<TPoint> TZRPaperPoints::IntPoints() const { return GetPointList(false); }

std::vector<D3DXVECTOR2> TZRPaperPoints::VectorPoints() const {
  std::vector<D3DXVECTOR2> r;
  r.reserve(FPoints.size());
  for (const auto &p : FPoints) r.push_back(p->Vector());
  return r;
}

int32_t TZRPaperPoints::GetIndex() const { return FPaper ? FPaper->IndexOfObject(this) : 0; }

bool TZRPaperPoints::IsReachMaxPointCount() const {
  // A maximum of 0 means no limit and is never reached, while a minimum of 0 in the next method
  // counts as always reached.
  return FMaxPointCount != 0 && GetPointCount() >= FMaxPointCount;
}

bool TZRPaperPoints::IsReachMinPointCount() const {
  return FMinPointCount == 0 || GetPointCount() >= FMinPointCount;
}

// ---- Moving, aspect and rescaling --------------------------------------------------------------------------------

bool TZRPaperPoints::MoveLeavesClientArea(const TPoint &AOffset) const {
  if (!FPaper || !FPaper->FHoldObjectsInsideClientArea) return false;
  // The test moves FBound rather than the points, so the bound has to be up to date when a move is
  // checked.
  const TZRDXRect moved = TZRDXRect(FBound) + D3DXVECTOR2(float(AOffset.x), float(AOffset.y));
  TZRDXRect area(FPaper->GetClientArea());
  area.ChangeSize(-20);
  return !area.IsBoundRect(moved);
}

bool TZRPaperPoints::MoveStaysInRange(int64_t ADX, int64_t ADY) const {
  // All points are checked before one moves, in 64 bits so that the sum can't overflow: x
  // 2147483640 moved by 10 is refused. Moving some points and stopping others would distort the
  // shape.
  for (const auto &p : FPoints) {
    const int64_t x = p->FX + ADX, y = p->FY + ADY;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
  }
  return true;
}

void TZRPaperPoints::OffsetObject(const TPoint &AOffset) {
  // A move past the Integer range would squeeze the shape against its end: nothing moves.
  if (!MoveStaysInRange(AOffset.x, AOffset.y) || MoveLeavesClientArea(AOffset)) return;
  for (const auto &p : FPoints) p->OffsetPoint(AOffset.x, AOffset.y);
  CalculateBound();
}

void TZRPaperPoints::DoImageAspectChange() {
  for (const auto &p : FPoints) p->DoImageAspectChange();
  CalculateBound();
}

void TZRPaperPoints::ReScaleObject(const TZRDXRect &ANewClientArea) {
  for (const auto &p : FPoints) p->UpDateFromVirtual(ANewClientArea);
  CalculateBound();
}

// ---- Handles -----------------------------------------------------------------------------------------------------

void TZRPaperPoints::DrawPoints(TZRDirectX *ADirectX) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || !r) return;
  PrepareFlatDrawing(ADirectX, false);
  const float z = Zoom();
  for (const auto &p : FPoints) r->RenderTexturedRect(p->GetDrawRect(z), 0xFF0000FF);
  // The radius is the outer limit of IsRotationCenterSelected, so the drawn circle marks how far
  // the grab area reaches.
  if (FEnableRotate) r->RenderCircle(FRotationCenter, float(SafeDivide(5.0, z)), 0xFFFF0000, 1.0f, false, 0);
}

void TZRPaperPoints::SetCursor() {
  switch (FMouseMode) {
  case pdmIdle: ScreenCursor = crDefault; break;
  case pdmPoint:
  case pdmMove: ScreenCursor = crSizeAll; break;
  case pdmEdge: ScreenCursor = crDrag; break;
  // A rotation leaves the cursor as the hover test last set it.
  default: break;
  }
}

// ---- Mouse editing -----------------------------------------------------------------------------------------------

std::unique_ptr<TZRPressState> TZRPaperPoints::SavePressState() const {
  auto kept = std::make_unique<TPressKept>();
  KeepPress(*kept);
  return kept;
}

void TZRPaperPoints::RestorePressState(TZRPressState &AState) {
  // A state saved by an unrelated kind of shape fails the cast and is ignored, leaving the present
  // press state as it is.
  if (auto *kept = dynamic_cast<TPressKept *>(&AState)) PutBackPress(*kept);
}

void TZRPaperPoints::KeepPress(TPressKept &AKept) const {
  AKept.MouseMode = FMouseMode;
  AKept.MoveApplied = FMoveApplied;
  AKept.StartDragPos = FStartDragPos;
  AKept.StartDragPos1 = FStartDragPos1;
  AKept.DragPos = FDragPos;
  AKept.SelectedPoint = FSelectedPoint;
  AKept.SelectedEdge = FSelectedEdge;
  AKept.Selected = FSelected;
  AKept.Rotate = FRotate;
  AKept.StartRotateDir = FStartRotateDir;
}

void TZRPaperPoints::PutBackPress(TPressKept &AKept) {
  FMouseMode = AKept.MouseMode;
  FMoveApplied = AKept.MoveApplied;
  FStartDragPos = AKept.StartDragPos;
  FStartDragPos1 = AKept.StartDragPos1;
  FDragPos = AKept.DragPos;
  // Between saving and restoring, a point may have been deleted and freed, so the kept raw
  // pointers go through OwnPoint instead of being stored directly.
  FSelectedPoint = OwnPoint(AKept.SelectedPoint);
  FSelectedEdge = OwnPoint(AKept.SelectedEdge);
  FSelected = AKept.Selected;
  FRotate = AKept.Rotate;
  FStartRotateDir = AKept.StartRotateDir;
}

void TZRPaperPoints::CancelDrag(int32_t X, int32_t Y) {
  // What FStartDragPos holds depends on the mode: the place of the point or of the edge's first
  // end for those two drags, but the mouse position of the press for a move or a rotation. Only
  // the first two can be put back from it.
  switch (FMouseMode) {
  case pdmPoint:
    if (FSelectedPoint) FSelectedPoint->SetPoint(FStartDragPos.x, FStartDragPos.y);
    break;
  case pdmEdge:
    if (FSelectedEdge) {
      TZRPaperPoint *next = GetNextPoint(FSelectedEdge);
      FSelectedEdge->SetPoint(FStartDragPos.x, FStartDragPos.y);
      if (next) next->SetPoint(FStartDragPos1.x, FStartDragPos1.y);
    }
    break;
  case pdmMove:
    // Back by what the steps moved: a step the client area refused moved nothing, so the mouse's way from the
    // press says nothing about where the shape started.
    for (const auto &p : FPoints)
      p->OffsetPoint(-FMoveApplied.x, -FMoveApplied.y);
    break;
  case pdmRotate:
    // The rotation steps changed only the current positions, so the originals still hold the shape
    // as it was at the press.
    for (const auto &p : FPoints) p->SetOriginalAsCurrent();
    break;
  default: break;
  }
  // The bound is worked out while the mode is still set: after a cancelled rotation PublishBound
  // then keeps the rotation centre, which has not moved since the press.
  CalculateBound();
  FMouseMode = pdmIdle;
  FMoveApplied = TPoint{0, 0};
}

void TZRPaperPoints::OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // A shape disabled during its drag still lets the right button cancel it: the drag would otherwise outlive the
  // buttons and take the shape along once it is enabled again.
  if (Button == mbRight && FMouseMode != pdmIdle) {
    CancelDrag(X, Y);
    return;
  }
  if (!FEnabled) return;
  const bool wire = IsPaperClass<TZRPaperTripWire>(this);
  // An arrow is its four-cornered box: with a corner fewer or more it could no longer be reshaped or drawn.
  const bool editable = wire || (IsPaperClass<TZRPaperPolygon>(this) && !IsPaperClass<TZRPaperArrow>(this));
  if (Button == mbRight && editable) {
    if (TZRPaperPoint *hit = GetSelectedPoint(X, Y)) {
      // A trip wire keeps at least 2 points and a polygon 3, so a polygon of 4 can lose one and a
      // triangle none.
      if (GetPointCount() > (wire ? 2 : 3) && !FPointsOutSide) {
        DeletePoint(IndexOfPoint(hit));
        CalculateBound();
        return;
      }
    } else if (TZRPaperPoint *edge = GetSelectedEdge(X, Y)) {
      InsertPointAfter(edge, X, Y);
      return;
    }
  }
  // What the press hits, worked out before anything changes (a hit test may allocate).
  TZRPaperPoint *point = GetSelectedPoint(X, Y);
  // The tests exclude one another in the order point, edge, rotation ring, body, so a press starts
  // one drag at most. A hit on a point counts here only if points may be moved; otherwise the
  // press can still take what lies beneath.
  TZRPaperPoint *edge = !(FEnableMovePoint && point) && FEnableMoveEdge ? GetSelectedEdge(X, Y) : nullptr;
  const bool ring = !(FEnableMovePoint && point) && !edge && FEnableRotate && IsRotationCenterSelected(X, Y);
  const bool body = !(FEnableMovePoint && point) && !edge && !ring && FEnableMove && IsSelected(X, Y);
  FMouseMode = pdmIdle;
  FMoveApplied = TPoint{0, 0};
  FSelectedPoint = point;
  if (FEnableMovePoint && point) {
    FMouseMode = pdmPoint;
    FStartDragPos = point->Point();
  } else if (FEnableMoveEdge) {
    FSelectedEdge = edge;
    if (edge) {
      FMouseMode = pdmEdge;
      // Both ends are kept because an edge drag shifts both, and CancelDrag puts each back to its
      // own place.
      FStartDragPos = edge->Point();
      FStartDragPos1 = GetNextPoint(edge)->Point();
    }
  }
  if (ring) {
    FMouseMode = pdmRotate;
    FRotate = 0;
    FStartDragPos = TPoint{X, Y};
    // The direction from the centre to the press is the zero angle of the rotation; each mouse
    // move measures the whole turn against it.
    FStartRotateDir = D3DXVECTOR2(float(double(X) - FRotationCenter.x), float(double(Y) - FRotationCenter.y));
  }
  if (body) {
    FMouseMode = pdmMove;
    FStartDragPos = TPoint{X, Y};
    // The steps are measured from the press, not from wherever the mouse last hovered (a press need not follow a
    // move to its place: the first step would take the shape along by the mouse's whole position).
    FDragPos = TPoint{X, Y};
  }
  FSelected = FMouseMode != pdmIdle;
}

void TZRPaperPoints::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  if (!FEnabled) return;
  switch (FMouseMode) {
  case pdmIdle: {
    const bool hit = IsSelected(X, Y);
    FPointedEdge = GetSelectedEdge(X, Y);
    FPointedPoint = GetSelectedPoint(X, Y);
    const bool ring = FEnableRotate && IsRotationCenterSelected(X, Y);
    // With nothing under the mouse the cursor is left alone, so that this shape doesn't undo what
    // another one has set.
    if (!hit && !FPointedEdge && !FPointedPoint && !ring) return;
    if (FEnableMove && hit) ScreenCursor = crSizeAll;
    // Handles, edges and the ring change the cursor only on the selected shape. They are asked in
    // the same order as at a press, so the cursor announces the drag that would start.
    if (FPaper && FPaper->Selected() == this) {
      if (FPointedPoint)
        ScreenCursor = crSizeAll;
      else if (FPointedEdge)
        ScreenCursor = crDrag;
      else if (ring)
        ScreenCursor = crHelp;
    }
    FDragPos = TPoint{X, Y};
    break;
  }
  case pdmPoint:
    if (FSelectedPoint) FSelectedPoint->SetPoint(X, Y);
    CalculateBound();
    break;
  case pdmEdge: {
    TZRPaperPoint *next = FSelectedEdge ? GetNextPoint(FSelectedEdge) : nullptr;
    if (!next) break;
    // The mouse's offset from its foot on the edge's line, in double precision: the foot of a mouse far along the
    // edge, kept as a Single, would be rounded by up to hundreds of pixels along the edge, and the edge would slide
    // along itself off the shape. In 64 bits: the mouse and the foot may lie at opposite ends of the Integer range.
    const double ax = FSelectedEdge->FX, ay = FSelectedEdge->FY;
    const double ex = double(next->FX) - ax, ey = double(next->FY) - ay, squared = ex * ex + ey * ey;
    double ox = X - ax, oy = Y - ay;
    // Taking away the part along the edge leaves only the shift across it. For an edge from (0,0)
    // to (10,0) and the mouse at (4,7), t is 40 / 100 = 0.4 and the offset becomes (0,7). An edge
    // without length has no direction, so it follows the mouse fully.
    if (squared > 0) {
      const double t = (ox * ex + oy * ey) / squared;
      ox -= ex * t;
      oy -= ey * t;
    }
    const int64_t dx = std::llround(ox), dy = std::llround(oy);
    // Without an owner the rectangle is empty, no position lies strictly inside it, and the edge
    // stays where it is.
    const TRect client = FOwner ? FOwner->GetClientRect() : TRect{0, 0, 0, 0};
    auto inside = [&client](const TZRPaperPoint *P, int64_t DX, int64_t DY) {
      const int64_t x = P->FX + DX, y = P->FY + DY;
      return x > client.left && x < client.right && y > client.top && y < client.bottom;
    };
    // Both ends move or neither does, which keeps the edge's length and direction when one end
    // would reach the border.
    if (inside(FSelectedEdge, dx, dy) && inside(next, dx, dy)) {
      FSelectedEdge->OffsetPoint(int32_t(dx), int32_t(dy));
      next->OffsetPoint(int32_t(dx), int32_t(dy));
      FDragPos = TPoint{SafeRound(double(FDragPos.x) + dx), SafeRound(double(FDragPos.y) + dy)};
      CalculateBound();
    }
    break;
  }
  case pdmMove: {
    // A step that would take a point past the Integer range is refused, as one that leaves the client area.
    const int64_t dx = int64_t(X) - FDragPos.x, dy = int64_t(Y) - FDragPos.y;
    if (!MoveStaysInRange(dx, dy)) break;
    const TPoint d{int32_t(dx), int32_t(dy)};
    if (MoveLeavesClientArea(d)) break;
    for (const auto &p : FPoints) p->OffsetPoint(d.x, d.y);
    // Only an accepted step moves the reference position. After refused steps the next offset is
    // counted from the last place the shape followed to, so it catches up with the mouse once
    // there is room.
    FDragPos = TPoint{X, Y};
    // The sum of the accepted steps is what CancelDrag takes back.
    FMoveApplied = TPoint{SafeRound(double(FMoveApplied.x) + d.x), SafeRound(double(FMoveApplied.y) + d.y)};
    CalculateBound();
    break;
  }
  case pdmRotate: {
    // FRotate is the full turn since the press, not the change since the last move, which fits
    // Transform working from the original positions.
    FRotate = AngleBetweenVectors(
        D3DXVECTOR2(float(double(X) - FRotationCenter.x), float(double(Y) - FRotationCenter.y)), FStartRotateDir, true);
    const D3DXVECTOR2 centre = PointToVector(FStartDragPos);
    D3DXMATRIX m;
    D3DXMatrixTransformation2D(&m, nullptr, 0, nullptr, &centre, FRotate, nullptr);
    for (const auto &p : FPoints) p->Transform(m);
    FDragPos = TPoint{X, Y};
    CalculateBound();
    break;
  }
  default: break;
  }
}

void TZRPaperPoints::OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // A disabled shape does nothing, but a drag it was in when it was disabled still ends.
  if (!FEnabled && FMouseMode == pdmIdle) return;
  // The turned positions become the new originals, so the next rotation builds on this one.
  // Without this step it would start again from the unturned shape.
  if (FMouseMode == pdmRotate)
    for (const auto &p : FPoints) p->SetCurrentAsOriginal();
  // The mode is reset before CalculateBound so that PublishBound renews the rotation centre, which
  // it held fixed while the shape was turning.
  FMouseMode = pdmIdle;
  FMoveApplied = TPoint{0, 0};
  CalculateBound();
}
