// Virtual coordinates and the plain geometry of the display side. Values said to be single precision are
// rounded to it; sums and products are formed in double precision; conversions to integers round to the
// nearest value, halves to even.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "display/ZRDisplayUtils.h"
#include "platform/zrlib/ZRLib.h"

namespace {

D3DXVECTOR4 Corner(int32_t AX, int32_t AY) { return D3DXVECTOR4(float(AX), float(AY), 0, 1); }

} // namespace

// ---- Virtual coordinates -----------------------------------------------------------------------------------------

TPoint VirtualPointFromPixel(const TPoint &APoint, int32_t AWidth) {
  const int32_t x = zrlib_getVirtualXByPixelX(APoint.x, AWidth);
  const int32_t y = zrlib_getVirtualYByPixelY(APoint.y, AWidth);
  return Point(x, y);
}

TPoint PixelPointFromVirtual(const TPoint &APoint, int32_t AWidth) {
  const int32_t x = zrlib_getPixelXByVirtualX(APoint.x, AWidth);
  const int32_t y = zrlib_getPixelYByVirtualY(APoint.y, AWidth);
  return Point(x, y);
}

TRect PixelRectFromVirtual(const TRect &ARect, int32_t AWidth) {
  const TPoint topLeft = PixelPointFromVirtual(Point(ARect.left, ARect.top), AWidth);
  const TPoint bottomRight = PixelPointFromVirtual(Point(ARect.right, ARect.bottom), AWidth);
  return Rect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

// ---- Integers, points and rectangles -----------------------------------------------------------------------------

void SwapValues(int32_t &A, int32_t &B) { std::swap(A, B); }

int32_t RoundToMultiple(int32_t AValue, int32_t AMultiple, bool ARoundUp) {
  // No multiple of 0 to round to; in 64 bits INT_MIN mod -1 is no division fault.
  if (AMultiple == 0) throw ERangeError("RoundToMultiple: the multiple is 0");
  const int64_t r = int64_t(AValue) % AMultiple;
  if (r == 0) return AValue;
  const int64_t result = AValue - r + (ARoundUp ? AMultiple : 0);
  if (result < INT32_MIN || result > INT32_MAX)
    throw ERangeError("RoundToMultiple: the result is out of range");
  return int32_t(result);
}

TRect MakeRect(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  return Rect(ALeft, ATop, ARight, ABottom);
}

bool PointStrictlyInRect(const TRect &ARect, int32_t AX, int32_t AY) {
  return ARect.left < AX && AX < ARect.right && ARect.top < AY && AY < ARect.bottom;
}

bool RectsIntersect(const TRect &A, const TRect &B) {
  return A.left <= B.right && A.right >= B.left && A.top <= B.bottom && A.bottom >= B.top;
}

TRect IntersectRects(const TRect &A, const TRect &B) {
  TRect r = A;
  r.left = std::max(A.left, B.left);
  r.top = std::max(A.top, B.top);
  r.right = std::min(A.right, B.right);
  r.bottom = std::min(A.bottom, B.bottom);
  return r;
}

TRect MoveRectInside(const TRect &ARect, const TRect &ABounds) {
  // Sizes and moved edges in 64 bits: a rectangle spanning more than the integer range keeps its aligned
  // edge, and its other edge stops at the end of the range instead of wrapping.
  const auto saturated = [](int64_t AValue) {
    return int32_t(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX));
  };
  TRect r = ARect;
  const int64_t w = int64_t(ARect.right) - ARect.left, h = int64_t(ARect.bottom) - ARect.top;
  if (r.left < ABounds.left) {
    r.left = ABounds.left;
    r.right = saturated(r.left + w);
  } else if (r.right > ABounds.right) {
    r.right = ABounds.right;
    r.left = saturated(r.right - w);
  }
  if (r.top < ABounds.top) {
    r.top = ABounds.top;
    r.bottom = saturated(r.top + h);
  } else if (r.bottom > ABounds.bottom) {
    r.bottom = ABounds.bottom;
    r.top = saturated(r.bottom - h);
  }
  return r;
}

TRect EvenAlignRect(const TRect &ARect) {
  return Rect(ARect.left - ARect.left % 2, ARect.top - ARect.top % 2, ARect.right - ARect.right % 2,
              ARect.bottom - ARect.bottom % 2);
}

TRect AspectFitRect(const TRect &ABounds, int32_t AWidth, int32_t AHeight) {
  const double bw = double(ABounds.right) - ABounds.left;
  const double bh = double(ABounds.bottom) - ABounds.top;
  const float sx = float(bw / AWidth);
  const float sy = float(bh / AHeight);
  double s = sy > sx ? sx : sy;
  // A side of 0 gives an infinite or undefined scale on its axis: the other axis decides, and with neither
  // the rectangle shrinks to the centre. No coordinate leaves the integer range.
  if (std::isnan(s)) s = std::isnan(sx) ? sy : sx;
  if (!std::isfinite(s)) s = 0;
  const auto clamped = [](double AValue) {
    return int32_t(std::clamp(std::nearbyint(AValue), double(INT32_MIN), double(INT32_MAX)));
  };
  TRect r;
  r.left = clamped(ABounds.left + std::nearbyint((bw - AWidth * s) / 2));
  r.top = clamped(ABounds.top + std::nearbyint((bh - AHeight * s) / 2));
  r.right = clamped(r.left + std::nearbyint(AWidth * s));
  r.bottom = clamped(r.top + std::nearbyint(AHeight * s));
  return r;
}

TRect BoundingRect(const std::vector<TPoint> &APoints) {
  if (APoints.empty()) return Rect(INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX);
  // From the first point: the empty bound's -MaxInt would stand for the largest edge of points that all lie at
  // the smallest Integer.
  TRect r = Rect(APoints[0].x, APoints[0].y, APoints[0].x, APoints[0].y);
  for (const TPoint &p : APoints) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

float MapRange(float AInMin, float AInMax, float AValue, float AOutMin, float AOutMax) {
  const float t = float((double(AValue) - AInMin) / (double(AInMax) - AInMin));
  return float(double(AOutMin) + double(t) * (double(AOutMax) - AOutMin));
}

// ---- Vectors -----------------------------------------------------------------------------------------------------

float DistanceBetweenVectors(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  const double dx = double(B.x) - A.x, dy = double(B.y) - A.y;
  return float(std::sqrt(dx * dx + dy * dy));
}

D3DXVECTOR4 Vector4FromVector2(const D3DXVECTOR2 &V) { return D3DXVECTOR4(V.x, V.y, 0, 1); }

D3DXVECTOR2 VertexPosition2D(const TZRScreenVertex &AVertex) {
  return D3DXVECTOR2(AVertex.Position.x, AVertex.Position.y);
}

D3DXVECTOR2 VertexPosition2D_T(const TZRScreenVertex_T &AVertex) {
  return D3DXVECTOR2(AVertex.Position.x, AVertex.Position.y);
}

namespace {

// The cosine AngleBetweenVectors takes its angle from, clamped to [-1, 1] (NaN stays NaN), and whether the turn
// goes the way the signed angle counts from 2 pi down; false when either vector is zero.
bool TurnCosine(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, float &ACos, bool &AFromFullTurn) {
  const float la = float(std::sqrt(double(A.x) * A.x + double(A.y) * A.y));
  const float lb = float(std::sqrt(double(B.x) * B.x + double(B.y) * B.y));
  if (la == 0 || lb == 0) return false;
  const float c = float((double(A.x) * B.x + double(A.y) * B.y) / (double(la) * lb));
  ACos = std::clamp(c, -1.0f, 1.0f);
  AFromFullTurn = double(A.x) * B.y - double(A.y) * B.x > 0;
  return true;
}

// The unsigned and the signed angle of a cosine, as AngleBetweenVectors rounds them.
float UnsignedAngle(float ACos) { return float(std::acos(double(ACos))); }
float SignedAngleFromFullTurn(float ACos) { return float(2 * double(float(M_PI)) - std::acos(double(ACos))); }

// Floats in the order of their values as integers (both zeros at 0), and back.
int32_t FloatOrder(float AValue) {
  int32_t bits;
  std::memcpy(&bits, &AValue, 4);
  return bits < 0 ? -(bits & INT32_MAX) : bits;
}
float OrderedFloat(int32_t AOrder) {
  const int32_t bits = AOrder < 0 ? int32_t(uint32_t(-AOrder) | 0x80000000u) : AOrder;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The least cosine in [-1, 1] at which APasses fails, for a test that passes at -1, fails at 1 and changes once.
template <class F> float CosineBound(F APasses) {
  int32_t pass = FloatOrder(-1.0f), fail = FloatOrder(1.0f);
  while (fail - pass > 1) {
    const int32_t mid = pass + (fail - pass) / 2;
    (APasses(OrderedFloat(mid)) ? pass : fail) = mid;
  }
  return OrderedFloat(fail);
}

struct TTurnBounds {
  float FromFullTurn, Other; // the bound for each way of turning
};

bool BelowBound(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const TTurnBounds &ABounds) {
  float c;
  bool fromFullTurn;
  if (!TurnCosine(A, B, c, fromFullTurn)) return false;
  return c < (fromFullTurn ? ABounds.FromFullTurn : ABounds.Other); // NaN: false, as its angle compares
}

} // namespace

float AngleBetweenVectors(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, bool ASigned) {
  float c;
  bool fromFullTurn;
  if (!TurnCosine(A, B, c, fromFullTurn)) return 0;
  return ASigned && fromFullTurn ? SignedAngleFromFullTurn(c) : UnsignedAngle(c);
}

bool IsSharpTurn(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  constexpr double kFrom = double(float(M_PI / 2)), kTo = double(float(3 * M_PI / 2));
  static const TTurnBounds bounds{CosineBound([](float c) {
                                    const double a = SignedAngleFromFullTurn(c);
                                    return a > kFrom && a < kTo;
                                  }),
                                  CosineBound([](float c) {
                                    const double a = UnsignedAngle(c);
                                    return a > kFrom && a < kTo;
                                  })};
  return BelowBound(A, B, bounds);
}

bool IsObtuseAngle(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  static const float bound = CosineBound([](float c) { return UnsignedAngle(c) > M_PI / 2; });
  return BelowBound(A, B, TTurnBounds{bound, bound});
}

// ---- Segments, lines and polygons --------------------------------------------------------------------------------

namespace {

// The crossing of segment A-B with the line where component AAxis equals AValue; the other component must lie
// in [AMin, AMax].
bool IntersectSegmentAxis(const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, double AMin, double AMax, double AValue,
                          bool AVertical, D3DXVECTOR4 &P) {
  const D3DXVECTOR4 d(float(double(B.x) - A.x), float(double(B.y) - A.y), float(double(B.z) - A.z),
                      float(double(B.w) - A.w));
  const float along = AVertical ? d.x : d.y;
  if (std::fabs(double(along)) <= 0.0001) return false;
  const double t = (AValue - (AVertical ? A.x : A.y)) / double(along);
  if (t < 0 || t > 1) return false;
  const double ts = float(t);
  P = D3DXVECTOR4(float(A.x + d.x * ts), float(A.y + d.y * ts), float(A.z + d.z * ts), float(A.w + d.w * ts));
  const double across = AVertical ? P.y : P.x;
  return AMin <= across && across <= AMax;
}

} // namespace

bool IntersectSegmentVertical(const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, double AMin, double AMax, double AX,
                              D3DXVECTOR4 &P) {
  return IntersectSegmentAxis(A, B, AMin, AMax, AX, true, P);
}

bool IntersectSegmentHorizontal(const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, double AMin, double AMax, double AY,
                                D3DXVECTOR4 &P) {
  return IntersectSegmentAxis(A, B, AMin, AMax, AY, false, P);
}

bool ClipSegmentToRect(const TRect &ARect, const D3DXVECTOR4 &A, const D3DXVECTOR4 &B, D3DXVECTOR4 &AFirst,
                       D3DXVECTOR4 &ASecond, D3DXVECTOR4 &ACross) {
  const int32_t l = ARect.left, t = ARect.top, r = ARect.right, b = ARect.bottom;
  if (IntersectSegmentHorizontal(A, B, l, r, t, ACross)) {
    AFirst = Corner(l, t);
    ASecond = Corner(r, t);
    return true;
  }
  if (IntersectSegmentVertical(A, B, t, b, r, ACross)) {
    AFirst = Corner(r, t);
    ASecond = Corner(r, b);
    return true;
  }
  if (IntersectSegmentHorizontal(A, B, l, r, b, ACross)) {
    AFirst = Corner(r, b);
    ASecond = Corner(l, b);
    return true;
  }
  if (IntersectSegmentVertical(A, B, t, b, l, ACross)) {
    AFirst = Corner(l, b);
    ASecond = Corner(l, t);
    return true;
  }
  return false;
}

bool IntersectLines(const D3DXVECTOR2 &A1, const D3DXVECTOR2 &A2, const D3DXVECTOR2 &B1, const D3DXVECTOR2 &B2,
                    D3DXVECTOR2 &P) {
  const double a1 = double(A2.y) - A1.y, b1 = double(A1.x) - A2.x, c1 = a1 * A1.x + b1 * A1.y;
  const double a2 = double(B2.y) - B1.y, b2 = double(B1.x) - B2.x, c2 = a2 * B1.x + b2 * B1.y;
  const double det = b2 * a1 - b1 * a2;
  if (std::fabs(det) < 0.1) return false;
  P.x = float((b2 * c1 - b1 * c2) / det);
  P.y = float((a2 * c1 - a1 * c2) / -det);
  return true;
}

bool PointInConvexPolygon(std::span<const D3DXVECTOR2> APoints, int32_t AX, int32_t AY) {
  const size_t n = APoints.size();
  size_t positive = 0;
  for (size_t i = 0; i < n; ++i) {
    const D3DXVECTOR2 &vj = APoints[i == 0 ? n - 1 : i - 1];
    const D3DXVECTOR2 &vi = APoints[i];
    const float ex = float(double(vj.x) - vi.x), ey = float(double(vj.y) - vi.y);
    const float px = float(double(AX) - vj.x), py = float(double(AY) - vj.y);
    const double cross = double(ex) * py - double(ey) * px;
    // A corner that is no number (or a side without a direction) bounds nothing: such a polygon holds no
    // point, where every comparison with NaN would have counted it on one side of every edge.
    if (std::isnan(cross)) return false;
    if (cross > 0) ++positive;
  }
  return positive == n || positive == 0;
}

bool PointInPolygon(const std::vector<TPoint> &APoints, int32_t AX, int32_t AY) {
  bool inside = false;
  const size_t n = APoints.size();
  for (size_t i = 0; i < n; ++i) {
    const TPoint &pi = APoints[i];
    const TPoint &pj = APoints[i == 0 ? n - 1 : i - 1];
    if ((pi.y <= AY && AY < pj.y) || (pj.y <= AY && AY < pi.y)) {
      // In 128 bits: each span may reach past 32 bits (the whole Integer range), and their product past 64.
      const __int128 product = __int128(int64_t(pj.x) - pi.x) * (int64_t(AY) - pi.y);
      const double x = double(product) / (double(pj.y) - pi.y) + pi.x;
      if (x > AX) inside = !inside;
    }
  }
  return inside;
}

bool PointNearSegment(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, double AHalfWidth, int32_t AX, int32_t AY) {
  const double dx = double(B.x) - A.x, dy = double(B.y) - A.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length == 0) return false;
  const float nx = float(-dy * AHalfWidth / length), ny = float(dx * AHalfWidth / length);
  // On the stack: the hit tests that call this allocate nothing.
  const std::array<D3DXVECTOR2, 4> quad = {
      D3DXVECTOR2(float(double(A.x) + nx), float(double(A.y) + ny)),
      D3DXVECTOR2(float(double(B.x) + nx), float(double(B.y) + ny)),
      D3DXVECTOR2(float(double(B.x) - nx), float(double(B.y) - ny)),
      D3DXVECTOR2(float(double(A.x) - nx), float(double(A.y) - ny)),
  };
  return PointInConvexPolygon(quad, AX, AY);
}
