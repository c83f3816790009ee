/*
 * Pins down the arithmetic of the float rectangle, whose width, height, centre and area must
 * follow its four edges through every change. ExpectEdges compares the edges and recomputes the
 * derived values, so most tests make a rectangle, apply one operation and hand over the expected
 * edges. Crossed edges are legal and give negative sizes; nothing here reorders them. Integer
 * conversion, tolerance and the stored form have tests of their own.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "display/ZRRect.h"

namespace {

// The expected area is the product of signed sides, so edges 5, 5, 4, 4 mean sides of -1 and an
// area of 1.
void ExpectEdges(const TZRDXRect &R, float L, float T, float Ri, float B) {
  EXPECT_FLOAT_EQ(R.FLeft, L);
  EXPECT_FLOAT_EQ(R.FTop, T);
  EXPECT_FLOAT_EQ(R.FRight, Ri);
  EXPECT_FLOAT_EQ(R.FBottom, B);
  // The derived values always follow the edges.
  EXPECT_FLOAT_EQ(R.FDims.x, Ri - L);
  EXPECT_FLOAT_EQ(R.FDims.y, B - T);
  EXPECT_FLOAT_EQ(R.FCenter.x, (L + Ri) / 2);
  EXPECT_FLOAT_EQ(R.FCenter.y, (T + B) / 2);
  EXPECT_FLOAT_EQ(R.FArea, (Ri - L) * (B - T));
}

TEST(RectTest, EdgeSettersKeepDerivedValues) {
  TZRDXRect r(0, 0, 10, 4);
  // Only the left edge moves: the width becomes 8, the area 8 * 4 = 32 and the centre (2 + 10) / 2
  // = 6.
  r.SetLeft(2);
  ExpectEdges(r, 2, 0, 10, 4);
  EXPECT_FLOAT_EQ(r.FArea, 32);
  EXPECT_FLOAT_EQ(r.FCenter.x, 6);

  TZRDXRect s(1, 1, 3, 3);
  s.SetWidth(5);
  EXPECT_FLOAT_EQ(s.FRight, 6);
  // A size setter moves the right or bottom edge and accepts a negative value: 1 - 2 = -1 puts the
  // bottom above the top.
  s.SetHeight(-2);
  ExpectEdges(s, 1, 1, 6, -1);
  EXPECT_LT(s.FArea, 0);

  TZRDXRect t(5, 6, D3DXVECTOR2(2, 3));
  ExpectEdges(t, 5, 6, 7, 9);
  t.Clear();
  ExpectEdges(t, 0, 0, 0, 0);
}

TEST(RectTest, IntegerConversionsCoverTheFloatRectangle) {
  // Left and top round down, right and bottom round up, so 0.7 becomes 0 and 3.1 becomes 4. Below
  // zero, -1.5 becomes -2 and -0.2 becomes 0.
  TRect r = TZRDXRect(0.2f, 0.7f, 3.1f, 4.0f);
  EXPECT_EQ(r, Rect(0, 0, 4, 4));
  TRect n = TZRDXRect(-1.5f, -0.5f, -0.2f, 0.0f);
  EXPECT_EQ(n, Rect(-2, -1, 0, 0));
  // Edges beyond the integer range (a stored normalised edge times a picture size) stay on their side.
  TRect huge = TZRDXRect(-1e30f, -3e9f, 3e9f, 1e30f);
  EXPECT_EQ(huge, Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  // Converting NaN to an integer is undefined in C++, so the conversion has to give it a value
  // itself: 0.
  TRect notANumber = TZRDXRect(std::nanf(""), 1, 2, 3);
  EXPECT_EQ(notANumber, Rect(0, 1, 2, 3));
  TZRDXRect back = Rect(1, 2, 3, 4);
  ExpectEdges(back, 1, 2, 3, 4);
}

TEST(RectTest, Operators) {
  const TZRDXRect a(0, 0, 2, 2), b(1, -1, 5, 1);
  // Adding two rectangles gives their union, while adding a vector moves one. Multiplying scales
  // the edges about the origin, so the position changes along with the size.
  ExpectEdges(a + b, 0, -1, 5, 2);
  ExpectEdges(a + D3DXVECTOR2(1, 2), 1, 2, 3, 4);
  ExpectEdges(a - D3DXVECTOR2(1, 2), -1, -2, 1, 0);
  ExpectEdges(b * D3DXVECTOR2(2, 3), 2, -3, 10, 3);
  ExpectEdges(b * TSize{10, 100}, 10, -100, 50, 100);
  ExpectEdges(b * 0.5f, 0.5f, -0.5f, 2.5f, 0.5f);
}

TEST(RectTest, CollisionsAndPointsIncludeEdges) {
  const TZRDXRect a(0, 0, 10, 10), touching(10, 0, 20, 10), apart(11, 0, 20, 10);
  EXPECT_TRUE(a.IsCollide(touching));
  EXPECT_FALSE(a.IsCollideRigid(touching));
  EXPECT_FALSE(a.IsCollide(apart));
  EXPECT_TRUE(a.IsCollideRigid(TZRDXRect(9, 9, 12, 12)));
  EXPECT_TRUE(a.IsPointInside(TPoint{10, 10}));
  EXPECT_FALSE(a.IsPointInside(D3DXVECTOR2(10.01f, 5)));
  EXPECT_TRUE(a.IsBoundRect(TZRDXRect(0, 0, 10, 10)));
  EXPECT_FALSE(a.IsBoundRect(TZRDXRect(1, 1, 10.5f, 9)));
}

TEST(RectTest, ToleranceComparisonAgainstNearExactEquality) {
  const TZRDXRect base(100, 100, 200, 200);
  TZRDXRect close = base, edge = base;
  close.SetLeft(100.00005f);
  // Floats near 200 are about 0.000015 apart, so this edge is stored about 0.000107 away from 200,
  // just too far for CompareRect. The equality operator is stricter and refuses even the 0.00005
  // step above.
  edge.SetRight(200.0001f);
  EXPECT_TRUE(base.CompareRect(close));
  EXPECT_FALSE(base.CompareRect(edge));
  EXPECT_FALSE(base == close);
  EXPECT_FALSE(base == edge);
  EXPECT_TRUE(base == TZRDXRect(100, 100, 200, 200));
}

TEST(RectTest, MeltTakesTheNonEmptySideOrTheUnion) {
  TZRDXRect empty;
  // A union with the empty rectangle would give 0, 0, 2, 2; replacing it keeps the origin out of
  // the result.
  empty.Melt(TZRDXRect(1, 1, 2, 2));
  ExpectEdges(empty, 1, 1, 2, 2);

  TZRDXRect r(1, 1, 2, 2);
  r.Melt(TZRDXRect());
  ExpectEdges(r, 1, 1, 2, 2);

  // A line (zero width, non-zero height) counts as non-empty.
  r.Melt(TZRDXRect(5, 0, 5, 3));
  ExpectEdges(r, 1, 0, 5, 3);

  // Empty is both sides within 0.0001: one of 0.00009 melts nothing, one of 0.0002 is melted in.
  TZRDXRect small(1, 1, 2, 2);
  small.Melt(TZRDXRect(0, 0, 0.00009f, 0.00009f));
  ExpectEdges(small, 1, 1, 2, 2);
  small.Melt(TZRDXRect(0, 0, 0.0002f, 0.0002f));
  ExpectEdges(small, 0, 0, 2, 2);
  TZRDXRect tiny(0, 0, 0.0002f, 0.0002f);
  tiny.Melt(TZRDXRect(1, 1, 2, 2));
  ExpectEdges(tiny, 0, 0, 2, 2); // not empty, so not replaced
}

TEST(RectTest, ScaleKeepsAnchoredEdges) {
  struct Case {
    // The 10 by 20 rectangle doubles to 20 by 40. An anchored edge stays put; without an anchor
    // the centre (15, 20) does, giving 5 to 25 and 0 to 40.
    TZRRectAligns Align;
    float L, T, R, B;
  } cases[] = {
      {RectAligns({raLeft, raTop}), 10, 10, 30, 50},
      {0, 5, 0, 25, 40},
      {RectAligns({raRight, raBottom}), 0, -10, 20, 30},
      {RectAligns({raLeft, raRight}), 10, 0, 30, 40}, // left wins
  };
  for (const Case &c : cases) {
    TZRDXRect r(10, 10, 20, 30);
    r.Scale(2, c.Align);
    SCOPED_TRACE(int(c.Align));
    ExpectEdges(r, c.L, c.T, c.R, c.B);
  }
}

TEST(RectTest, ChangeSizeAndCropKeepCrossedEdges) {
  TZRDXRect r(0, 0, 10, 10);
  r.ChangeSize(1);
  ExpectEdges(r, 1, 1, 9, 9);
  TZRDXRect g(0, 0, 10, 10);
  // The two forms work in opposite directions: one argument moves each edge inwards, two arguments
  // move them outwards.
  g.ChangeSize(1, 2);
  ExpectEdges(g, -1, -2, 11, 12);

  const TZRDXRect outside(5, 5, 8, 8);
  const TZRDXRect cropped = outside.GetCropped(TZRDXRect(0, 0, 4, 4));
  ExpectEdges(outside, 5, 5, 8, 8);
  // Rectangles that do not overlap give crossed edges: left max(5, 0) = 5, right min(8, 4) = 4. A
  // caller has to test for a negative width to see that nothing is left.
  ExpectEdges(cropped, 5, 5, 4, 4);
  EXPECT_FLOAT_EQ(cropped.GetWidth(), -1);
}

TEST(RectTest, StoredFormRoundTripsAndDefaultsToTheFullPicture) {
  TZRDXRect r;
  r.LoadFromZRData(NewZRData());
  ExpectEdges(r, 0, 0, 1, 1);

  ZRPtr<IZRData> data = TZRDXRect(0.25f, 0.5f, 0.75f, 1.0f).SaveToZRData();
  EXPECT_EQ(data->GetName(0), "Left");
  EXPECT_EQ(data->GetName(1), "Right");
  EXPECT_DOUBLE_EQ(data->ReadDouble("Right", 0), 0.75);
  // A missing name falls back for its own edge only: the top becomes 0 while the other three keep
  // their stored values.
  data->Remove("Top");
  r.LoadFromZRData(data);
  ExpectEdges(r, 0.25f, 0, 0.75f, 1.0f);
}

} // namespace
