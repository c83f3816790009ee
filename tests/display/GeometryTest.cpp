#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "display/ZRDisplayUtils.h"

namespace {

TEST(GeometryTest, VirtualCoordinatesUseTheImageWidthOnBothAxes) {
  // 10,000 virtual units across the width, on both axes.
  EXPECT_EQ(PixelPointFromVirtual(Point(5000, 2500), 640), Point(320, 160));
  EXPECT_EQ(VirtualPointFromPixel(Point(320, 160), 640), Point(5000, 2500));
  EXPECT_EQ(PixelRectFromVirtual(Rect(0, 1000, 10000, 5000), 1920), Rect(0, 192, 1920, 960));
  for (int32_t p : {0, 1, 333, 639}) EXPECT_EQ(PixelPointFromVirtual(VirtualPointFromPixel(Point(p, p), 640), 640), Point(p, p));
}

TEST(GeometryTest, IntegerRoutines) {
  EXPECT_EQ(RoundToMultiple(70, 32, false), 64);
  EXPECT_EQ(RoundToMultiple(70, 32, true), 96);
  EXPECT_EQ(RoundToMultiple(64, 32, true), 64);
  EXPECT_EQ(RoundToMultiple(-70, 32, false), -64);
  EXPECT_EQ(RoundToMultiple(INT32_MIN, -1, true), INT32_MIN);
  // No division fault and no wrapped result: a clear error.
  EXPECT_THROW(RoundToMultiple(70, 0, false), ERangeError);
  EXPECT_THROW(RoundToMultiple(INT32_MAX, 32, true), ERangeError);

  int32_t a = 1, b = 2;
  SwapValues(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);

  EXPECT_EQ(EvenAlignRect(Rect(3, 5, 101, 77)), Rect(2, 4, 100, 76));
  EXPECT_EQ(EvenAlignRect(Rect(-3, 0, 1, 1)), Rect(-2, 0, 0, 0));
  EXPECT_EQ(MakeRect(1, 2, 3, 4), Rect(1, 2, 3, 4));
}

TEST(GeometryTest, RectangleRoutines) {
  EXPECT_EQ(AspectFitRect(Rect(0, 0, 1920, 1080), 4, 3), Rect(240, 0, 1680, 1080));
  EXPECT_EQ(AspectFitRect(Rect(10, 10, 110, 1010), 16, 9), Rect(10, 482, 110, 538));
  // A side of 0 (an aspect too wide for a whole height), also in bounds of no height: a line, never a
  // coordinate from an undefined scale.
  EXPECT_EQ(AspectFitRect(Rect(0, 0, 100, 0), 100, 0), Rect(0, 0, 100, 0));
  EXPECT_EQ(AspectFitRect(Rect(0, 0, 100, 40), 100, 0), Rect(0, 20, 100, 20));
  EXPECT_EQ(AspectFitRect(Rect(0, 0, 100, 40), 0, 0), Rect(50, 20, 50, 20));

  const TRect bounds = Rect(0, 0, 100, 100);
  EXPECT_EQ(MoveRectInside(Rect(-10, 5, 40, 25), bounds), Rect(0, 5, 50, 25));
  EXPECT_EQ(MoveRectInside(Rect(-10, 0, 110, 10), bounds), Rect(0, 0, 120, 10));
  EXPECT_EQ(MoveRectInside(Rect(5, 0, 125, 10), bounds), Rect(-20, 0, 100, 10));
  EXPECT_EQ(MoveRectInside(Rect(5, 95, 15, 105), bounds), Rect(5, 90, 15, 100));

  EXPECT_FALSE(PointStrictlyInRect(bounds, 0, 50));
  EXPECT_TRUE(PointStrictlyInRect(bounds, 1, 99));
  EXPECT_TRUE(RectsIntersect(Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)));
  EXPECT_FALSE(RectsIntersect(Rect(0, 0, 10, 10), Rect(11, 0, 20, 10)));
  EXPECT_EQ(IntersectRects(Rect(0, 0, 10, 10), Rect(5, -5, 20, 8)), Rect(5, 0, 10, 8));
  EXPECT_EQ(IntersectRects(Rect(0, 0, 10, 10), Rect(20, 20, 30, 30)), Rect(20, 20, 10, 10));

  EXPECT_EQ(BoundingRect({}), Rect(INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX));
  EXPECT_EQ(BoundingRect({Point(3, -1), Point(-2, 7), Point(0, 0)}), Rect(-2, -1, 3, 7));
  // Points at the Integer edges are bounded by themselves: the largest X of points all at the smallest Integer
  // is that Integer, not the empty bound's -MaxInt.
  EXPECT_EQ(BoundingRect({Point(INT32_MIN, INT32_MIN)}), Rect(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN));
  EXPECT_EQ(BoundingRect({Point(INT32_MAX, INT32_MIN), Point(INT32_MIN, INT32_MAX)}),
            Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  EXPECT_FLOAT_EQ(MapRange(0, 10, 15, 100, 200), 250);
}

TEST(GeometryTest, VectorRoutines) {
  const float pi = float(M_PI);
  EXPECT_FLOAT_EQ(AngleBetweenVectors({1, 0}, {0, 1}, false), pi / 2);
  EXPECT_FLOAT_EQ(AngleBetweenVectors({1, 0}, {0, 1}, true), 3 * pi / 2);
  EXPECT_FLOAT_EQ(AngleBetweenVectors({1, 0}, {0, -1}, false), pi / 2);
  EXPECT_FLOAT_EQ(AngleBetweenVectors({1, 0}, {0, -1}, true), pi / 2);
  EXPECT_EQ(AngleBetweenVectors({0, 0}, {0, 1}, true), 0);
  // Rounding may push the cosine past 1; it is clamped, never NaN.
  EXPECT_FALSE(std::isnan(AngleBetweenVectors({3.3f, 7.1f}, {3.3f, 7.1f}, false)));

  EXPECT_FLOAT_EQ(DistanceBetweenVectors({1, 1}, {4, 5}), 5);
  const D3DXVECTOR4 v = Vector4FromVector2({2, 3});
  EXPECT_EQ(v.z, 0);
  EXPECT_EQ(v.w, 1);
  TZRScreenVertex sv = MakeScreenVertex({7, 8}, {0, 0}, 0);
  EXPECT_FLOAT_EQ(VertexPosition2D(sv).y, 8);
}

// The turn tests answer as AngleBetweenVectors does, also where rounding decides: directions a hair either side
// of a right angle turning both ways (where the sign of the dot product alone would differ from the angle for
// some), random ones, zero and NaN vectors.
TEST(GeometryTest, TurnTestsAnswerAsTheAngle) {
  const double from = double(float(M_PI / 2)), to = double(float(3 * M_PI / 2));
  int sharp = 0, obtuse = 0, signDiffers = 0;
  auto check = [&](const D3DXVECTOR2 &a, const D3DXVECTOR2 &b) {
    const double s = AngleBetweenVectors(a, b, true), u = AngleBetweenVectors(a, b, false);
    const bool wantSharp = s > from && s < to, wantObtuse = u > M_PI / 2;
    EXPECT_EQ(IsSharpTurn(a, b), wantSharp) << a.x << "," << a.y << " to " << b.x << "," << b.y;
    EXPECT_EQ(IsObtuseAngle(a, b), wantObtuse) << a.x << "," << a.y << " to " << b.x << "," << b.y;
    sharp += wantSharp;
    obtuse += wantObtuse;
    signDiffers += (double(a.x) * b.x + double(a.y) * b.y < 0) != wantSharp;
  };
  const D3DXVECTOR2 bases[] = {{1, 0}, {0.6f, 0.8f}, {-3, 7}, {1e-3f, -2e-3f}, {4096, 3}};
  for (const D3DXVECTOR2 &a : bases)
    for (int k = -4000; k <= 4000; ++k) {
      const float e = float(k) * 1e-10f;
      for (const float side : {1.0f, -1.0f}) check(a, D3DXVECTOR2(side * -a.y + e * a.x, side * a.x + e * a.y));
    }
  uint32_t state = 99;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 16);
  };
  for (int i = 0; i < 20000; ++i) check(D3DXVECTOR2(next(), next()), D3DXVECTOR2(next(), next()));
  check(D3DXVECTOR2(0, 0), D3DXVECTOR2(-1, 0));
  check(D3DXVECTOR2(NAN, 1), D3DXVECTOR2(-1, 0));
  EXPECT_GT(sharp, 1000);
  EXPECT_GT(obtuse, 1000);
  EXPECT_GT(signDiffers, 0);
}

TEST(GeometryTest, SegmentCrossings) {
  D3DXVECTOR4 p(-1, -1, -1, -1);
  // Parallel to the vertical line: no crossing, P untouched.
  EXPECT_FALSE(IntersectSegmentVertical({0, 0, 0, 1}, {0, 10, 0, 1}, 0, 10, 5, p));
  EXPECT_EQ(p.x, -1);
  // The crossing lies beyond the segment's end.
  EXPECT_FALSE(IntersectSegmentVertical({0, 0, 0, 1}, {4, 4, 0, 1}, 0, 10, 5, p));
  EXPECT_EQ(p.x, -1);
  // Crossing found, but outside [AMin, AMax]: false with P set.
  EXPECT_FALSE(IntersectSegmentVertical({0, 0, 0, 1}, {10, 10, 0, 1}, 0, 4, 5, p));
  EXPECT_FLOAT_EQ(p.y, 5);
  EXPECT_TRUE(IntersectSegmentHorizontal({0, 0, 0, 1}, {10, 10, 0, 1}, 0, 10, 2, p));
  EXPECT_FLOAT_EQ(p.x, 2);
  EXPECT_FLOAT_EQ(p.w, 1);

  D3DXVECTOR4 first, second, cross;
  // Crosses only the left edge: that edge from bottom-left to top-left.
  ASSERT_TRUE(ClipSegmentToRect(Rect(0, 0, 10, 10), {-5, 5, 0, 1}, {5, 5, 0, 1}, first, second, cross));
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(first.y, 10);
  EXPECT_EQ(second.x, 0);
  EXPECT_EQ(second.y, 0);
  EXPECT_FLOAT_EQ(cross.y, 5);
  // Crosses top first, then bottom: the top edge, clockwise.
  ASSERT_TRUE(ClipSegmentToRect(Rect(0, 0, 10, 10), {5, -5, 0, 1}, {5, 15, 0, 1}, first, second, cross));
  EXPECT_EQ(first.x, 0);
  EXPECT_EQ(second.x, 10);
  EXPECT_EQ(second.y, 0);
  EXPECT_FALSE(ClipSegmentToRect(Rect(0, 0, 10, 10), {2, 2, 0, 1}, {8, 8, 0, 1}, first, second, cross));
}

TEST(GeometryTest, LineIntersection) {
  D3DXVECTOR2 p;
  ASSERT_TRUE(IntersectLines({0, 0}, {10, 10}, {0, 10}, {10, 0}, p));
  EXPECT_FLOAT_EQ(p.x, 5);
  EXPECT_FLOAT_EQ(p.y, 5);
  EXPECT_FALSE(IntersectLines({0, 0}, {10, 0}, {0, 5}, {10, 5}, p));
  // Determinant 0.05: counts as parallel.
  EXPECT_FALSE(IntersectLines({0, 0}, {1, 0}, {0, 1}, {1, 1.05f}, p));
}

TEST(GeometryTest, PointInPolygonEvenOddAndEdges) {
  const std::vector<TPoint> square = {Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)};
  EXPECT_FALSE(PointInPolygon(square, 5, 10));
  EXPECT_TRUE(PointInPolygon(square, 5, 0));
  EXPECT_TRUE(PointInPolygon(square, 5, 5));
  EXPECT_FALSE(PointInPolygon(square, 11, 5));
  // Crossings only strictly right of the point count: the left edge is inside, the right edge outside.
  EXPECT_TRUE(PointInPolygon(square, 0, 5));
  EXPECT_FALSE(PointInPolygon(square, 10, 5));
  EXPECT_FALSE(PointInPolygon({}, 0, 0));
  // A ring drawn twice over itself: the even-odd rule leaves the inside out.
  const std::vector<TPoint> twice = {Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10),
                                     Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)};
  EXPECT_FALSE(PointInPolygon(twice, 5, 5));
}

TEST(GeometryTest, PointInPolygonHandlesCoordinatesBeyond32BitProducts) {
  // (xj - xi) * (AY - yi) = 200,000 x 100,000 does not fit 32 bits.
  const std::vector<TPoint> triangle = {Point(-100000, 0), Point(100000, 0), Point(0, 200000)};
  EXPECT_TRUE(PointInPolygon(triangle, 0, 100000));
  EXPECT_FALSE(PointInPolygon(triangle, 60000, 100000));
  EXPECT_TRUE(PointInPolygon(triangle, 49000, 100000));
  // Spans of the whole Integer range: the product of two reaches past 64 bits.
  const std::vector<TPoint> whole = {Point(INT_MIN, INT_MIN), Point(INT_MAX, INT_MIN), Point(INT_MIN, INT_MAX)};
  EXPECT_TRUE(PointInPolygon(whole, -10, -10));
  EXPECT_TRUE(PointInPolygon(whole, INT_MIN + 10, INT_MAX - 20));
  EXPECT_FALSE(PointInPolygon(whole, 10, 10));
  EXPECT_FALSE(PointInPolygon(whole, INT_MAX - 20, INT_MAX - 20));
}

TEST(GeometryTest, ConvexPolygonAndSegmentBand) {
  const std::vector<D3DXVECTOR2> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(PointInConvexPolygon(square, 5, 5));
  EXPECT_TRUE(PointInConvexPolygon(square, 0, 5)); // on an edge
  EXPECT_FALSE(PointInConvexPolygon(square, 11, 5));
  const std::vector<D3DXVECTOR2> reversed(square.rbegin(), square.rend());
  EXPECT_TRUE(PointInConvexPolygon(reversed, 5, 5));

  EXPECT_TRUE(PointNearSegment({0, 0}, {10, 0}, 2, 5, 1));
  EXPECT_TRUE(PointNearSegment({0, 0}, {10, 0}, 2, 5, -1));
  EXPECT_FALSE(PointNearSegment({0, 0}, {10, 0}, 2, 5, 3));
  EXPECT_FALSE(PointNearSegment({0, 0}, {10, 0}, 2, 11, 0)); // no end caps
  EXPECT_FALSE(PointNearSegment({3, 3}, {3, 3}, 2, 3, 3));   // zero length
  // Upright: the band runs on both sides all along, next to either end too.
  for (const int32_t x : {-1, 1})
    for (const int32_t y : {1, 9}) EXPECT_TRUE(PointNearSegment({0, 0}, {0, 10}, 2, x, y)) << x << "," << y;
}

// The values a caller passes at and beyond their edges, unit by unit: coordinates at the ends of the integer
// range, widths of 0 and below, angles and vectors that are no number or infinite. Each answers a defined
// result (saturated, 0, or its documented mapping), never a wrapped integer or an undefined conversion.
TEST(GeometryTest, ValuesAtAndBeyondTheirEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Virtual coordinates: a width of 0 or below maps every point to 0; the range's ends saturate.
  for (int32_t width : {0, -1, INT32_MIN}) {
    EXPECT_EQ(PixelPointFromVirtual(Point(5000, 5000), width), Point(0, 0)) << width;
    EXPECT_EQ(VirtualPointFromPixel(Point(320, 160), width), Point(0, 0)) << width;
  }
  EXPECT_EQ(VirtualPointFromPixel(Point(INT32_MAX, INT32_MIN), 1), Point(INT32_MAX, INT32_MIN));
  EXPECT_EQ(PixelPointFromVirtual(Point(INT32_MAX, INT32_MIN), INT32_MAX), Point(INT32_MAX, INT32_MIN));
  EXPECT_EQ(PixelPointFromVirtual(Point(10000, 0), INT32_MAX), Point(INT32_MAX, 0));

  // Rectangles spanning the whole integer range move inside without wrapping.
  const TRect bounds = Rect(0, 0, 100, 100);
  EXPECT_EQ(MoveRectInside(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), bounds), Rect(0, 0, INT32_MAX, INT32_MAX));
  EXPECT_EQ(MoveRectInside(Rect(10, 10, INT32_MAX, INT32_MAX), Rect(INT32_MIN, INT32_MIN, 0, 0)),
            Rect(INT32_MIN + 11, INT32_MIN + 11, 0, 0));
  EXPECT_EQ(MoveRectInside(Rect(0, 0, 10, 10), Rect(INT32_MAX - 5, 0, INT32_MAX, 100)),
            Rect(INT32_MAX - 5, 0, INT32_MAX, 10));
  EXPECT_EQ(EvenAlignRect(Rect(INT32_MIN, INT32_MAX, -1, 1)), Rect(INT32_MIN, INT32_MAX - 1, 0, 0));
  EXPECT_EQ(AspectFitRect(Rect(0, 0, 100, 100), -4, 3), AspectFitRect(Rect(0, 0, 100, 100), -4, 3));
  const TRect wide = AspectFitRect(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 1, INT32_MAX);
  EXPECT_LE(wide.left, wide.right);
  EXPECT_EQ(RoundToMultiple(INT32_MIN, 2, false), INT32_MIN);
  EXPECT_EQ(RoundToMultiple(-1, INT32_MIN, false), 0);
  EXPECT_EQ(RoundToMultiple(INT32_MIN + 1, 2, true), INT32_MIN + 4);
  EXPECT_THROW(RoundToMultiple(INT32_MAX, INT32_MAX - 1, true), ERangeError);

  // A range of no width maps by an infinite factor (the Part does not clamp): no number, never a trap.
  EXPECT_TRUE(std::isnan(MapRange(5, 5, 5, 0, 1)));
  EXPECT_TRUE(std::isinf(MapRange(5, 5, 6, 0, 1)));
  EXPECT_TRUE(std::isnan(MapRange(0, 1, nan, 0, 1)));

  // Vectors that are no number or infinite: no angle beyond [0, 2 pi), no turn, no crossing.
  for (const D3DXVECTOR2 v : {D3DXVECTOR2(nan, 0), D3DXVECTOR2(inf, 1), D3DXVECTOR2(-inf, inf)}) {
    const float a = AngleBetweenVectors(v, {1, 0}, true);
    EXPECT_TRUE(std::isnan(a) || (a >= 0 && a < 2 * float(M_PI))) << a;
    EXPECT_FALSE(IsSharpTurn(v, {1, 0}));
    // Lines through such a point meet at no number (their determinant is none, so they do not count as
    // parallel); a band along it or a polygon with it holds no point.
    D3DXVECTOR2 p(7, 7);
    if (IntersectLines(v, {0, 0}, {0, 1}, {1, 1}, p)) {
      EXPECT_FALSE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    EXPECT_FALSE(PointNearSegment(v, {10, 0}, 2, 5, 0));
    const std::vector<D3DXVECTOR2> triangle{v, D3DXVECTOR2(10, 0), D3DXVECTOR2(10, 10)};
    EXPECT_FALSE(PointInConvexPolygon(triangle, 9, 1));
  }
  EXPECT_FALSE(PointNearSegment({0, 0}, {10, 0}, nan, 5, 0));
  EXPECT_FALSE(PointInPolygon({Point(INT32_MIN, INT32_MIN), Point(INT32_MAX, INT32_MIN), Point(INT32_MAX, INT32_MAX)},
                              INT32_MIN, INT32_MAX));

  // The float rectangle beside 0..1, inverted, infinite or no number: its integer rectangle saturates, and a
  // non-number edge gives 0.
  struct TCase {
    TZRDXRect Rect;
    TRect Integer;
  };
  for (const TCase &c : {TCase{TZRDXRect(-0.5f, -0.0001f, 1.0001f, 1.5f), Rect(-1, -1, 2, 2)},
                         TCase{TZRDXRect(1, 1, 0, 0), Rect(1, 1, 0, 0)},
                         TCase{TZRDXRect(-inf, -inf, inf, inf), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)},
                         TCase{TZRDXRect(nan, nan, nan, nan), Rect(0, 0, 0, 0)},
                         TCase{TZRDXRect(-1e30f, 0, 1e30f, 1), Rect(INT32_MIN, 0, INT32_MAX, 1)}}) {
    SCOPED_TRACE(testing::Message() << c.Rect.FLeft << " " << c.Rect.FTop << " " << c.Rect.FRight << " "
                                    << c.Rect.FBottom);
    EXPECT_EQ(TRect(c.Rect), c.Integer);
    TZRDXRect scaled = c.Rect;
    for (double scale : {0.0, -1.0, double(nan), double(inf), 1e300}) scaled.Scale(scale, 0);
    (void)TRect(scaled);
  }
  // The scale of a normalised rectangle at its edges: 0 shrinks it to its centre, -1 turns it about it, 1
  // keeps it, an anchored edge stays.
  struct TScale {
    double Scale;
    TZRDXRect Result;
  };
  for (const TScale c : {TScale{0, TZRDXRect(0.5f, 0.5f, 0.5f, 0.5f)}, TScale{-1, TZRDXRect(1, 1, 0, 0)},
                         TScale{1, TZRDXRect(0, 0, 1, 1)}, TScale{2, TZRDXRect(-0.5f, -0.5f, 1.5f, 1.5f)}}) {
    TZRDXRect r(0, 0, 1, 1);
    r.Scale(c.Scale, 0);
    EXPECT_TRUE(r == c.Result) << c.Scale << ": " << r.FLeft << " " << r.FTop << " " << r.FRight << " " << r.FBottom;
    EXPECT_FLOAT_EQ(r.GetWidth(), c.Result.GetWidth());
  }
  TZRDXRect anchored(0, 0, 1, 1);
  anchored.Scale(0, RectAligns({raLeft, raBottom}));
  EXPECT_TRUE(anchored == TZRDXRect(0, 1, 0, 1));
}

} // namespace
