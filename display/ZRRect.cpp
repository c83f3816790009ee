/*
 * Does the arithmetic and the tests for a rectangle kept as four float edges with size, centre and
 * area cached beside them. Methods that write edges finish in Update, directly or through Init, so
 * the cached values match again when the call returns. The operators build their results through
 * FromEdges and leave the operands alone. Crossed edges are kept as they are, so sizes can be
 * negative.
 */
#include "display/ZRRect.h"
#include "platform/win/SysUtils.h"

#include <climits>
#include <cmath>

namespace {

float Sum(float A, float B) { return float(double(A) + double(B)); }
float Diff(float A, float B) { return float(double(A) - double(B)); }
float Prod(float A, double B) { return float(double(A) * B); }
bool NearZero(float AValue) { return std::fabs(double(AValue)) <= 0.0001; }

// A result operator starts from a cleared rectangle and sets its edges through the setters.
TZRDXRect FromEdges(float ALeft, float ATop, float ARight, float ABottom) {
  TZRDXRect r;
  r.Clear();
  r.SetLeft(ALeft);
  r.SetTop(ATop);
  r.SetRight(ARight);
  r.SetBottom(ABottom);
  return r;
}

} // namespace

// Must follow every direct write to an edge. Signs are kept: edges 20 to 10 give a width of -10,
// and with both axes crossed the area is positive again, so only the sizes reveal crossed edges.
void TZRDXRect::Update() {
  FDims.x = Diff(FRight, FLeft);
  FDims.y = Diff(FBottom, FTop);
  FCenter.x = float((double(FLeft) + double(FRight)) / 2);
  FCenter.y = float((double(FTop) + double(FBottom)) / 2);
  FArea = float(double(FDims.x) * double(FDims.y));
}

void TZRDXRect::Init(float ALeft, float ATop, float ARight, float ABottom) {
  FLeft = ALeft;
  FTop = ATop;
  FRight = ARight;
  FBottom = ABottom;
  Update();
}

void TZRDXRect::Init(float ALeft, float ATop, const D3DXVECTOR2 &ASize) {
  // FDims is derived from the rounded edges and can differ from ASize: with ALeft 16777216 and a
  // width of 1, the right edge rounds back to 16777216 and the width becomes 0.
  Init(ALeft, ATop, Sum(ALeft, ASize.x), Sum(ATop, ASize.y));
}

void TZRDXRect::SetLeft(float AValue) {
  FLeft = AValue;
  Update();
}

void TZRDXRect::SetTop(float AValue) {
  FTop = AValue;
  Update();
}

void TZRDXRect::SetRight(float AValue) {
  FRight = AValue;
  Update();
}

void TZRDXRect::SetBottom(float AValue) {
  FBottom = AValue;
  Update();
}

void TZRDXRect::SetWidth(float AValue) {
  FRight = Sum(FLeft, AValue);
  Update();
}

void TZRDXRect::SetHeight(float AValue) {
  FBottom = Sum(FTop, AValue);
  Update();
}

namespace {

// Edges come from stored data and from scaling by picture sizes: one beyond the integer range keeps the
// nearest integer edge instead of wrapping to the opposite sign (a float-to-integer overflow), and a
// non-number gives 0.
int32_t IntegerEdge(double AValue) {
  // NaN fails both range tests below and would reach the cast, whose result is then undefined.
  if (std::isnan(AValue)) return 0;
  if (AValue >= double(INT32_MAX)) return INT32_MAX;
  if (AValue <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(AValue);
}

} // namespace

TZRDXRect::operator TRect() const {
  // Rounding outward keeps partly covered pixels: 0.2 to 10.1 becomes 0 to 11, and a left edge of
  // -0.5 becomes -1.
  return Rect(IntegerEdge(std::floor(FLeft)), IntegerEdge(std::floor(FTop)), IntegerEdge(std::ceil(FRight)),
              IntegerEdge(std::ceil(FBottom)));
}

// Writes the edges directly and refreshes the cached values once at the end. Cropping 0 to 10 by
// 20 to 30 leaves left 20 and right 10.
void TZRDXRect::Crop(const TZRDXRect &ABoundRect) {
  if (ABoundRect.FLeft > FLeft) FLeft = ABoundRect.FLeft;
  if (ABoundRect.FTop > FTop) FTop = ABoundRect.FTop;
  if (ABoundRect.FRight < FRight) FRight = ABoundRect.FRight;
  if (ABoundRect.FBottom < FBottom) FBottom = ABoundRect.FBottom;
  Update();
}

TZRDXRect TZRDXRect::GetCropped(const TZRDXRect &ABoundRect) const {
  TZRDXRect r = *this;
  r.Crop(ABoundRect);
  return r;
}

// The sign works opposite to the two-argument form: ChangeSize(2) turns 0 to 10 into 2 to 8,
// ChangeSize(2, 2) into -2 to 12.
void TZRDXRect::ChangeSize(float W) { Init(Sum(FLeft, W), Sum(FTop, W), Diff(FRight, W), Diff(FBottom, W)); }

void TZRDXRect::ChangeSize(float W, float H) {
  Init(Diff(FLeft, W), Diff(FTop, H), Sum(FRight, W), Sum(FBottom, H));
}

void TZRDXRect::Melt(const TZRDXRect &ARect) {
  // Both sizes must be near zero to count as empty, so a flat 5 by 0 rectangle is still merged.
  if (NearZero(ARect.FDims.x) && NearZero(ARect.FDims.y)) return;
  if (NearZero(FDims.x) && NearZero(FDims.y)) {
    *this = ARect;
    return;
  }
  Init(std::fmin(FLeft, ARect.FLeft), std::fmin(FTop, ARect.FTop), std::fmax(FRight, ARect.FRight),
       std::fmax(FBottom, ARect.FBottom));
}

void TZRDXRect::Scale(double AScale, TZRRectAligns AAlign) {
  const float oldLeft = FLeft, oldTop = FTop, oldRight = FRight, oldBottom = FBottom;
  // Half of the growth goes to each side: 10 to 30 scaled by 2 has dx 10 and becomes 0 to 40. With
  // raLeft, ox is then 10 - 0, giving 10 to 50; with raRight it is 30 - 40, giving -10 to 30.
  const float dx = float(double(FDims.x) / 2 * (AScale - 1));
  const float dy = float(double(FDims.y) / 2 * (AScale - 1));
  Init(Diff(oldLeft, dx), Diff(oldTop, dy), Sum(oldRight, dx), Sum(oldBottom, dy));
  float ox = 0, oy = 0;
  if (AAlign & RectAligns({raLeft}))
    ox = Diff(oldLeft, FLeft);
  else if (AAlign & RectAligns({raRight}))
    ox = Diff(oldRight, FRight);
  if (AAlign & RectAligns({raTop}))
    oy = Diff(oldTop, FTop);
  else if (AAlign & RectAligns({raBottom}))
    oy = Diff(oldBottom, FBottom);
  Init(Sum(FLeft, ox), Sum(FTop, oy), Sum(FRight, ox), Sum(FBottom, oy));
}

bool TZRDXRect::IsBoundRect(const TZRDXRect &ARect) const {
  return ARect.FLeft >= FLeft && ARect.FLeft <= FRight && ARect.FRight >= FLeft && ARect.FRight <= FRight &&
         ARect.FTop >= FTop && ARect.FTop <= FBottom && ARect.FBottom >= FTop && ARect.FBottom <= FBottom;
}

bool TZRDXRect::IsCollide(const TZRDXRect &ARect) const {
  return !(FLeft > ARect.FRight || ARect.FLeft > FRight || FTop > ARect.FBottom || ARect.FTop > FBottom);
}

bool TZRDXRect::IsCollideRigid(const TZRDXRect &ARect) const {
  // A shared edge counts as apart here: 0 to 10 and 10 to 20 pass IsCollide but not this test.
  return !(FLeft >= ARect.FRight || ARect.FLeft >= FRight || FTop >= ARect.FBottom || ARect.FTop >= FBottom);
}

bool TZRDXRect::IsPointInside(const TPoint &APoint) const {
  return IsPointInside(D3DXVECTOR2(float(APoint.x), float(APoint.y)));
}

bool TZRDXRect::IsPointInside(const D3DXVECTOR2 &APoint) const {
  return APoint.x >= FLeft && APoint.x <= FRight && APoint.y >= FTop && APoint.y <= FBottom;
}

bool TZRDXRect::CompareRect(const TZRDXRect &ARect) const {
  auto close = [](float A, float B) { return std::fabs(double(A) - double(B)) < 0.0001; };
  return close(FLeft, ARect.FLeft) && close(FTop, ARect.FTop) && close(FRight, ARect.FRight) &&
         close(FBottom, ARect.FBottom);
}

ZRPtr<IZRData> TZRDXRect::SaveToZRData() const {
  ZRPtr<IZRData> data = NewZRData();
  data->WriteDouble("Left", FLeft);
  data->WriteDouble("Right", FRight);
  data->WriteDouble("Top", FTop);
  data->WriteDouble("Bottom", FBottom);
  return data;
}

void TZRDXRect::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) throw EArgumentException("TZRDXRect.LoadFromZRData: no data");
  // All four values are read before Init, so a read that throws leaves the rectangle unchanged.
  const double left = AData->ReadDouble("Left", 0);
  const double right = AData->ReadDouble("Right", 1);
  const double top = AData->ReadDouble("Top", 0);
  const double bottom = AData->ReadDouble("Bottom", 1);
  Init(float(left), float(top), float(right), float(bottom));
}

TZRDXRect operator+(const TZRDXRect &A, const TZRDXRect &B) {
  // Unlike Melt, this has no test for empty operands: an all-zero rectangle plus 5 to 10 on both
  // axes gives 0 to 10, not 5 to 10.
  return FromEdges(std::fmin(A.FLeft, B.FLeft), std::fmin(A.FTop, B.FTop), std::fmax(A.FRight, B.FRight),
                   std::fmax(A.FBottom, B.FBottom));
}

TZRDXRect operator+(const TZRDXRect &A, const D3DXVECTOR2 &V) {
  return FromEdges(Sum(A.FLeft, V.x), Sum(A.FTop, V.y), Sum(A.FRight, V.x), Sum(A.FBottom, V.y));
}

TZRDXRect operator-(const TZRDXRect &A, const D3DXVECTOR2 &V) {
  return FromEdges(Diff(A.FLeft, V.x), Diff(A.FTop, V.y), Diff(A.FRight, V.x), Diff(A.FBottom, V.y));
}

TZRDXRect operator*(const TZRDXRect &A, const D3DXVECTOR2 &V) {
  return FromEdges(Prod(A.FLeft, V.x), Prod(A.FTop, V.y), Prod(A.FRight, V.x), Prod(A.FBottom, V.y));
}

TZRDXRect operator*(const TZRDXRect &A, const TSize &ASize) {
  return FromEdges(Prod(A.FLeft, ASize.cx), Prod(A.FTop, ASize.cy), Prod(A.FRight, ASize.cx),
                   Prod(A.FBottom, ASize.cy));
}

TZRDXRect operator*(const TZRDXRect &A, float S) {
  // A negative factor crosses the edges: 1 to 3 times -1 gives left -1, right -3 and width -2.
  return FromEdges(Prod(A.FLeft, S), Prod(A.FTop, S), Prod(A.FRight, S), Prod(A.FBottom, S));
}

bool operator==(const TZRDXRect &A, const TZRDXRect &B) {
  // Much stricter than CompareRect: edges 0.00001 apart are close there but unequal here.
  auto same = [](float X, float Y) { return std::fabs(double(X) - double(Y)) <= 1E-30; };
  return same(A.FLeft, B.FLeft) && same(A.FTop, B.FTop) && same(A.FRight, B.FRight) && same(A.FBottom, B.FBottom);
}
