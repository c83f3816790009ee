// The calls of a view's image shader and of the plain helpers it stands on, in any order and with any values:
// the image shader (built for any size and format, fed from the program's surfaces, drawn whole, as a pixel
// area, digitally zoomed, turned a quarter; its shader list added to, re-parametrised, turned and cleared,
// with the effect file coming and going), the filter shader (parameters, techniques, its quad drawn), the
// display rectangle's operations, the integer geometry of the display side and the layered memory image.
//
// Every call has its expectation: the rectangle, geometry and shader helpers are compared with plain reference
// computations written here; the memory images with a model of their layers; the image shader with a model of
// its shader list and with what it draws (read back from the back buffer: a picture of one colour lands inside
// the panel or not at all, never outside; the recorded quads carry the texture corners the turn asks for).
// A call that raises (a failed allocation) leaves the image shader and the images as they were. Balance: once
// the input's image shader and surfaces are gone, the resource manager holds the records it held before.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRImageShader.h"
#include "display/ZRRect.h"
#include "display/ZRShaders.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/win/Gdi.h"
#include "runtime/data/ZRData.h"
#include "fuzz/display/LiveRecords.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/vcl/Dialogs.h"
#include "tests/display/DisplayTestUtil.h"

using namespace callfuzz;

namespace {

// An input may make up to this many calls. The loop in LLVMFuzzerTestOneInput also stops sooner,
// once the choices run out. Images, shader list and surfaces carry over from call to call, so a
// longer run reaches deeper states but costs more time for each input.
constexpr int kMaxCalls = 64;
// LLVMFuzzerInitialize declares its one monitor with this size, and CheckCopiedInto walks exactly
// this many pixels of the back buffer. PanelRect draws its edges from ranges that reach past both
// limits, so those ranges should grow along with these values.
constexpr uint32_t kBackWidth = 64, kBackHeight = 48;
// The alpha byte has to be FF, because BackPixel forces it to FF before the comparison. With any
// other alpha every untouched pixel outside a panel would look like a written one.
constexpr uint32_t kClearColor = 0xFF102030;

std::filesystem::path gWithFile, gWithoutFile; // data folders with and without the effect file
TChoices *gIn = nullptr;

// Eight digits with leading zeros, so 0x1020 reads 00001020. With the terminator that is nine
// bytes of the sixteen.
std::string Hex(uint32_t AValue) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", AValue);
  return b;
}

// Nine significant digits are enough to tell any two different single-precision values apart. This
// matters beyond messages: ViewText uses these texts as a recorded state, and a shorter form could
// hide a small change of a shader's power or threshold.
std::string FloatText(double AValue) {
  char b[48];
  std::snprintf(b, sizeof b, "%.9g", AValue);
  return b;
}

// ---- Values --------------------------------------------------------------------------------------------------

// A coordinate: mostly a small one with a fraction (what a panel or a picture area holds), sometimes an edge
// value of any kind (NaN, the infinities, the float limits).
float Coord(TChoices &AIn) {
  // Cases 2 and 3 both land in the default, so the ordinary coordinates get two of the four
  // choices. Quarters are exact in binary, for example 37 + 3/4 = 37.75, so no rounding enters
  // before the tested call.
  switch (AIn.Pick(4)) {
  case 0: return float(AIn.Float());
  case 1: return float(AIn.IntIn(-8, 8)) / 4.0f;
  default: return float(AIn.IntIn(-20, 90)) + float(AIn.Pick(4)) / 4.0f;
  }
}
// Moderate values only, where a reference in double must agree with the unit within single precision.
float Moderate(TChoices &AIn) { return float(AIn.IntIn(-4000, 4000)) / 8.0f; }

TZRDXRect AnyRect(TChoices &AIn) {
  // The edges are read into named values first because C++ leaves the order in which a call's
  // arguments are evaluated open. Read this way, the same input bytes give the same rectangle with
  // any compiler.
  const float l = Coord(AIn), t = Coord(AIn), r = Coord(AIn), b = Coord(AIn);
  return TZRDXRect(l, t, r, b);
}
// Edges are multiples of one eighth between about -500 and 500. They are drawn independently, so
// right may lie left of left and bottom above top; the references in RectCall have to hold for
// such crossed rectangles too.
TZRDXRect ModerateRect(TChoices &AIn) {
  const float l = Moderate(AIn), t = Moderate(AIn), r = Moderate(AIn), b = Moderate(AIn);
  return TZRDXRect(l, t, r, b);
}
// A normalised picture area: mostly inside 0..1.
TZRDXRect Area(TChoices &AIn) {
  if (AIn.Chance(6)) return AnyRect(AIn);
  // The far edges are the near ones plus one to eight eighths, so an area has a positive size but
  // may run past 1. With left 6/8 and a width of 5/8 the right edge is 1.375.
  const float l = float(AIn.Pick(9)) / 8, t = float(AIn.Pick(9)) / 8;
  return TZRDXRect(l, t, l + float(1 + AIn.Pick(8)) / 8, t + float(1 + AIn.Pick(8)) / 8);
}

// The same four edges, bit for bit (the rectangle's == compares within a tolerance, which an infinite edge never
// meets).
bool SameEdges(const TZRDXRect &A, const TZRDXRect &B) {
  // Copying the edges into arrays keeps the centre, the area and any padding out of the
  // comparison. Comparing bits also means that a NaN equals the same NaN, while 0 and -0 count as
  // different.
  const float a[4] = {A.FLeft, A.FTop, A.FRight, A.FBottom}, b[4] = {B.FLeft, B.FTop, B.FRight, B.FBottom};
  return std::memcmp(a, b, sizeof a) == 0;
}

// Two NaNs count as equal, since both sides came to the same undefined result. The plain == has to
// come before the subtraction: two equal infinities subtract to NaN, which would fail the test
// below. The allowance is 1e-6 absolute for small values and relative above 1, so 1000 and
// 1000.0005 are the same.
bool Same(double A, double B) {
  if (std::isnan(A) || std::isnan(B)) return std::isnan(A) && std::isnan(B);
  if (A == B) return true;
  const double scale = std::max({1.0, std::fabs(A), std::fabs(B)});
  return std::fabs(A - B) <= 1e-6 * scale;
}

std::string RectText(const TZRDXRect &R) {
  return "(" + FloatText(R.FLeft) + ", " + FloatText(R.FTop) + ", " + FloatText(R.FRight) + ", " +
         FloatText(R.FBottom) + ")";
}

// The edges and everything derived from them, against reference edges computed in double.
// AMagnitude: the largest value the steps went through on the way (when it exceeds the edges).
void ExpectRect(const char *AWhat, const TZRDXRect &AGot, double L, double T, double R, double B,
                double AMagnitude = 0) {
  // Each edge within single precision of the largest value: the unit rounds every step to single precision.
  const double scale = std::max({1.0, std::fabs(L), std::fabs(T), std::fabs(R), std::fabs(B), AMagnitude});
  // One allowance serves all four edges, taken from the largest of them. An edge near zero may
  // have come from subtracting large values, and then carries their rounding error rather than one
  // of its own size.
  const auto near = [scale](float AEdge, double AWant) {
    if (std::isnan(AEdge) || std::isnan(AWant)) return std::isnan(AEdge) && std::isnan(AWant);
    return double(AEdge) == AWant || std::fabs(double(AEdge) - AWant) <= 1e-6 * scale;
  };
  const bool edges = near(AGot.FLeft, L) && near(AGot.FTop, T) && near(AGot.FRight, R) && near(AGot.FBottom, B);
  CALLFUZZ_RULE(edges, std::string(AWhat) + " gives " + RectText(AGot) + ", the reference (" + FloatText(L) + ", " +
                           FloatText(T) + ", " + FloatText(R) + ", " + FloatText(B) + ")");
  // What is kept beside the edges always follows them.
  const double w = double(AGot.FRight) - AGot.FLeft, h = double(AGot.FBottom) - AGot.FTop;
  // The reference width and height start from the edges the unit returned, not from the expected
  // ones. The rounding already allowed for an edge is thus not counted a second time, and a width
  // left stale by some operation shows even where the edges are right.
  CALLFUZZ_RULE(Same(AGot.GetWidth(), float(w)) && Same(AGot.GetHeight(), float(h)),
                std::string(AWhat) + ": width and height do not follow the edges of " + RectText(AGot));
  CALLFUZZ_RULE(Same(AGot.FCenter.x, float((double(AGot.FLeft) + AGot.FRight) / 2)) &&
                    Same(AGot.FCenter.y, float((double(AGot.FTop) + AGot.FBottom) / 2)),
                std::string(AWhat) + ": the centre does not follow the edges of " + RectText(AGot));
  // The product is taken from the stored width and height, because these have been rounded to
  // single precision already. Multiplying the differences of the edges in double could give a
  // slightly different value.
  CALLFUZZ_RULE(Same(AGot.FArea, float(double(AGot.GetWidth()) * AGot.GetHeight())),
                std::string(AWhat) + ": the area does not follow the edges of " + RectText(AGot));
}

// ---- The display rectangle -----------------------------------------------------------------------------------

void RectCall(TChoices &AIn) {
  // Both rectangles are drawn before the case is chosen, and the edges of the first are saved in
  // L, T, R and B. The cases that change it in place compare with these saved values, so they must
  // not be read from it again afterwards.
  TZRDXRect a = ModerateRect(AIn);
  const TZRDXRect b = ModerateRect(AIn);
  const double L = a.FLeft, T = a.FTop, R = a.FRight, B = a.FBottom;
  // Empty means that both width and height are within 0.0001 of zero. A rectangle of no width but
  // a height of 5 is not empty and takes part in Melt like any other. As the edges are eighths,
  // only equal pairs of edges come this close.
  const bool emptyA = std::fabs(double(a.GetWidth())) <= 0.0001 && std::fabs(double(a.GetHeight())) <= 0.0001;
  const bool emptyB = std::fabs(double(b.GetWidth())) <= 0.0001 && std::fabs(double(b.GetHeight())) <= 0.0001;
  // Ten cases are written out and the numbers 10 to 12 fall to the default, which gives the run
  // over arbitrary values three of the thirteen choices.
  switch (AIn.Pick(13)) {
  case 0: {
    TTrail::Note("TZRDXRect::Create, Init and the constructor from a size");
    const float x = Moderate(AIn), y = Moderate(AIn);
    const D3DXVECTOR2 size(Moderate(AIn), Moderate(AIn));
    ExpectRect("Create(l, t, r, b)", TZRDXRect::Create(float(L), float(T), float(R), float(B)), L, T, R, B);
    // The far edges are added up in double from the drawn values, so the reference does not share
    // the unit's rounding. All three ways of building from a size have to meet the same two
    // numbers.
    const double r = double(x) + size.x, bottom = double(y) + size.y;
    ExpectRect("Create(l, t, size)", TZRDXRect::Create(x, y, size), x, y, r, bottom);
    ExpectRect("TZRDXRect(l, t, size)", TZRDXRect(x, y, size), x, y, r, bottom);
    TZRDXRect c;
    c.Init(x, y, size);
    ExpectRect("Init(l, t, size)", c, x, y, r, bottom);
    break;
  }
  case 1: {
    const float w = Moderate(AIn);
    TTrail::Note("SetWidth " + FloatText(w));
    // The left edge stays and the right one moves. A negative width is taken as it is: left 10
    // with width -2.5 must give a right edge of 7.5, with no swapping of the edges.
    a.SetWidth(w);
    ExpectRect("SetWidth", a, L, T, L + w, B);
    break;
  }
  case 2: {
    const float h = Moderate(AIn);
    TTrail::Note("SetHeight " + FloatText(h));
    // The vertical counterpart: the top stays and the bottom becomes top plus height, again above
    // the top when the height is negative.
    a.SetHeight(h);
    ExpectRect("SetHeight", a, L, T, R, T + h);
    break;
  }
  case 3: {
    TTrail::Note("IsCollide and IsCollideRigid " + RectText(a) + " " + RectText(b));
    // Overlap on both axes, as intervals (edges may be crossed: an interval then runs from left to right
    // as given, and nothing lies in it).
    const bool touch = !(a.FLeft > b.FRight || b.FLeft > a.FRight || a.FTop > b.FBottom || b.FTop > a.FBottom);
    // The two tests differ just where edges coincide. For 0..10 beside 10..20 on one axis, the
    // comparison 10 > 10 fails and the rectangles touch, but 10 >= 10 holds and they do not
    // overlap.
    const bool overlap =
        !(a.FLeft >= b.FRight || b.FLeft >= a.FRight || a.FTop >= b.FBottom || b.FTop >= a.FBottom);
    CALLFUZZ_RULE(a.IsCollide(b) == touch, "IsCollide differs from the intervals' overlap");
    CALLFUZZ_RULE(a.IsCollideRigid(b) == overlap, "IsCollideRigid differs from the intervals' overlap");
    // These two rules need no reference: exchanging the rectangles only exchanges the terms of the
    // comparisons above, and a strict overlap satisfies the looser test as well. They must hold
    // for crossed edges too.
    CALLFUZZ_RULE(a.IsCollide(b) == b.IsCollide(a) && a.IsCollideRigid(b) == b.IsCollideRigid(a),
                  "a collision depends on which rectangle asks");
    CALLFUZZ_RULE(!a.IsCollideRigid(b) || a.IsCollide(b), "rectangles overlap but do not touch");
    break;
  }
  case 4: {
    TTrail::Note("Melt " + RectText(a) + " " + RectText(b));
    a.Melt(b);
    // The order of the tests decides what happens when both are empty: the first rectangle then
    // keeps its own place instead of jumping to the other's. An empty rectangle must not stretch
    // the union towards its position, which a plain minimum and maximum would do.
    if (emptyB)
      ExpectRect("Melt of an empty rectangle", a, L, T, R, B);
    else if (emptyA)
      ExpectRect("Melt into an empty rectangle", a, b.FLeft, b.FTop, b.FRight, b.FBottom);
    else
      ExpectRect("Melt", a, std::min<double>(L, b.FLeft), std::min<double>(T, b.FTop), std::max<double>(R, b.FRight),
                 std::max<double>(B, b.FBottom));
    break;
  }
  case 5: {
    const double s = double(AIn.IntIn(-16, 64)) / 8;
    // The four bits are read below as 1 for left, 2 for top, 4 for right and 8 for bottom.
    // Opposite bits may be set together; the first one tested wins, so left goes before right and
    // top before bottom.
    TZRRectAligns align = TZRRectAligns(AIn.Byte() & 0x0F);
    TTrail::Note("Scale " + RectText(a) + " by " + FloatText(s) + " aligned " + std::to_string(align));
    a.Scale(s, align);
    // About the centre, then each anchored edge back where it was (left before right, top before bottom).
    const double dx = (R - L) / 2 * (s - 1), dy = (B - T) / 2 * (s - 1);
    double l = L - dx, r = R + dx, t = T - dy, b2 = B + dy;
    // Worked through for edges 0 and 10 and a factor of 2: the growth about the centre gives -5
    // and 15. Anchored left, the shift is 0 - (-5) = 5 and the result 0 and 20; anchored right, it
    // is 10 - 15 = -5 and the result -10 and 10.
    const double ox = align & 1 ? L - l : align & 4 ? R - r : 0;
    const double oy = align & 2 ? T - t : align & 8 ? B - b2 : 0;
    // The steps can pass through values larger than the final edges, so the allowance is based on
    // the largest edge times the factor, with 4 as headroom. Edges up to 500 scaled by 8 give
    // 16000, and so an allowance of 0.016.
    const double steps = std::max({std::fabs(L), std::fabs(T), std::fabs(R), std::fabs(B)}) * std::max(1.0, std::fabs(s)) * 4;
    ExpectRect("Scale", a, l + ox, t + oy, r + ox, b2 + oy, steps);
    break;
  }
  case 6: {
    const float s = Moderate(AIn);
    TTrail::Note("rectangle * " + FloatText(s));
    // Each edge is multiplied where it stands. A negative factor leaves the rectangle crossed: 10
    // and 20 times -1 become -10 and -20 in the same places, not sorted.
    ExpectRect("operator*(float)", a * s, L * s, T * s, R * s, B * s);
    break;
  }
  case 7: {
    TTrail::Note("== and != " + RectText(a) + " " + RectText(b));
    // The unit compares within a tolerance while the reference compares exactly. Both agree here
    // because the edges are eighths, so edges that differ do so by at least 0.125. Drawing finer
    // values, or a tolerance of that size, would break this expectation.
    const bool same = a.FLeft == b.FLeft && a.FTop == b.FTop && a.FRight == b.FRight && a.FBottom == b.FBottom;
    CALLFUZZ_RULE((a == b) == same && (a != b) == !same, "== and != differ from comparing the four edges");
    TZRDXRect copy = a;
    copy.FArea = -1; // size, centre and area are not compared
    CALLFUZZ_RULE(copy == a && !(copy != a), "a rectangle differs from its copy with another area");
    break;
  }
  case 8: {
    TTrail::Note("RectAligns");
    std::vector<TZRRectAlign> list;
    uint8_t bits = 0;
    for (int n = AIn.Pick(5); n > 0; --n) {
      const auto al = TZRRectAlign(AIn.Pick(4));
      list.push_back(al);
      // An align's number is its bit position, and a repeated align sets the same bit again. The
      // list 1, 1, 3 gives 2 + 8 = 10.
      bits = uint8_t(bits | (1u << al));
    }
    TZRRectAligns got = 0;
    // The length of a braced list is fixed when the program is compiled, so each possible length
    // needs a call of its own. Pick(5) yields at most 4, which is what the default handles.
    switch (list.size()) {
    case 0: got = RectAligns({}); break;
    case 1: got = RectAligns({list[0]}); break;
    case 2: got = RectAligns({list[0], list[1]}); break;
    case 3: got = RectAligns({list[0], list[1], list[2]}); break;
    default: got = RectAligns({list[0], list[1], list[2], list[3]}); break;
    }
    CALLFUZZ_RULE(got == bits, "RectAligns is not the set of its aligns");
    break;
  }
  case 9: {
    TTrail::Note("SaveToZRData and LoadFromZRData " + RectText(a));
    ZRPtr<IZRData> data = a.SaveToZRData();
    // Exact comparison is right here, as turning a single-precision edge into a double loses
    // nothing. An allowance would hide a stored form that rounds the edges.
    CALLFUZZ_RULE(data && data->ReadDouble("Left", 7) == double(a.FLeft) &&
                      data->ReadDouble("Top", 7) == double(a.FTop) &&
                      data->ReadDouble("Right", 7) == double(a.FRight) &&
                      data->ReadDouble("Bottom", 7) == double(a.FBottom),
                  "SaveToZRData does not hold the four edges");
    TZRDXRect back;
    back.LoadFromZRData(data);
    CALLFUZZ_RULE(back == a, "a rectangle read back from its stored form differs: " + RectText(back));
    break;
  }
  default: {
    // Any values at all (NaN, infinities, the limits): whatever the edges come to, what is kept beside them
    // follows them.
    TZRDXRect c = AnyRect(AIn), d = AnyRect(AIn);
    TTrail::Note("operations on any values " + RectText(c) + " " + RectText(d));
    c.Melt(d);
    c.Scale(AIn.Float(), TZRRectAligns(AIn.Byte()));
    c.SetWidth(Coord(AIn));
    c.SetHeight(Coord(AIn));
    const TZRDXRect e = c * Coord(AIn);
    (void)c.IsCollide(e);
    (void)c.IsCollideRigid(e);
    // The result is compared with its own edges, so the test of the edges passes by itself, NaN
    // and infinities included. What is really tested is that width, height, centre and area fit
    // these edges.
    ExpectRect("operations on any values", e, e.FLeft, e.FTop, e.FRight, e.FBottom);
    break;
  }
  }
}

// ---- The integer geometry of the display side ----------------------------------------------------------------

std::string TRectText(const TRect &R) {
  return "(" + std::to_string(R.left) + ", " + std::to_string(R.top) + ", " + std::to_string(R.right) + ", " +
         std::to_string(R.bottom) + ")";
}

// The virtual system's rounding: the nearest integer, halves to even, at the ends of the integer range.
int32_t PixelOfVirtual(int32_t AVirtual, int32_t AWidth) {
  // A width of zero or less has no pixels to map to, so the coordinate becomes 0 before any
  // scaling.
  if (AWidth <= 0) return 0;
  // The virtual side runs to 10000. With a width of 1921, the virtual 5000 comes to 960.5 and
  // rounds to 960; with 1923 it comes to 961.5 and rounds to 962, since halves go to the even
  // neighbour.
  const long double exact = (long double)AVirtual * AWidth / 10000.0L;
  const long double rounded = std::nearbyintl(exact); // the default rounding: halves to even
  // The clamp has to come before the conversion: turning a floating value outside the integer's
  // range into an integer is undefined in C++.
  return int32_t(std::clamp<long double>(rounded, INT32_MIN, INT32_MAX));
}

// The remainder takes the sign of the dividend, so this goes towards zero on both sides: 7 becomes
// 6, and -7 - (-1) gives -6. Masking the lowest bit off would give -8 instead.
int32_t EvenOf(int32_t A) { return int32_t(int64_t(A) - int64_t(A) % 2); }

void GeometryCall(TChoices &AIn) {
  switch (AIn.Pick(9)) {
  case 0: {
    const int32_t v = AIn.Int(), m = AIn.IntIn(-64, 64);
    const bool up = AIn.Bool();
    TTrail::Note("RoundToMultiple " + std::to_string(v) + " " + std::to_string(m) + (up ? " up" : " down"));
    std::optional<int64_t> expect;
    // No value in the optional means that the call has to raise. This covers a multiple of zero
    // and a result outside the 32-bit range, such as the largest integer rounded up to a multiple
    // of 64.
    if (m != 0) {
      const int64_t r = int64_t(v) % m;
      // The remainder has the sign of the value, so "down" goes towards zero and "up" adds one
      // whole multiple to that. 7 by 4 gives 4 or 8, and -7 by 4 gives -4 or 0. A negative
      // multiple turns "up" around: 7 by -4 gives 0.
      const int64_t e = r == 0 ? v : int64_t(v) - r + (up ? m : 0);
      if (e >= INT32_MIN && e <= INT32_MAX) expect = e;
    }
    int32_t got = 0;
    const TOutcome o = Expected(AIn, "RoundToMultiple", expect ? TExpect::Takes : TExpect::Refuses,
                                [&] { got = RoundToMultiple(v, m, up); });
    if (!o.Raised)
      CALLFUZZ_RULE(got == *expect, "RoundToMultiple gives " + std::to_string(got) + ", the reference " +
                                        std::to_string(*expect));
    break;
  }
  case 1: {
    const TRect r = MakeRect(AIn.Int(), AIn.Int(), AIn.Int(), AIn.Int());
    TTrail::Note("EvenAlignRect " + TRectText(r));
    const TRect e = EvenAlignRect(r);
    CALLFUZZ_RULE(e.left == EvenOf(r.left) && e.top == EvenOf(r.top) && e.right == EvenOf(r.right) &&
                      e.bottom == EvenOf(r.bottom),
                  "EvenAlignRect gives " + TRectText(e));
    break;
  }
  case 2: {
    const int32_t l = AIn.IntIn(-100, 100), t = AIn.IntIn(-100, 100);
    const auto sum = [](int64_t A, int64_t B) { return int32_t(std::clamp<int64_t>(A + B, INT32_MIN, INT32_MAX)); };
    const TRect bounds = MakeRect(l, t, sum(l, AIn.IntIn(0, 400)), sum(t, AIn.IntIn(0, 400)));
    const int32_t w = AIn.IntIn(0, 2000), h = AIn.IntIn(0, 2000);
    TTrail::Note("AspectFitRect " + TRectText(bounds) + " " + std::to_string(w) + ":" + std::to_string(h));
    const TRect r = AspectFitRect(bounds, w, h);
    const int64_t bw = int64_t(bounds.right) - bounds.left, bh = int64_t(bounds.bottom) - bounds.top;
    // The call is made for a picture without width or height too, but its result is then not
    // judged: the reference scale below would divide by zero.
    if (w > 0 && h > 0 && bw >= 0 && bh >= 0 && bw <= 100000 && bh <= 100000) {
      // Inside the bounds (within the rounding of a pixel), as large as the bounds on one axis, of the
      // picture's aspect and centred.
      const int64_t rw = int64_t(r.right) - r.left, rh = int64_t(r.bottom) - r.top;
      CALLFUZZ_RULE(r.left >= int64_t(bounds.left) - 1 && r.top >= int64_t(bounds.top) - 1 &&
                        r.right <= int64_t(bounds.right) + 1 && r.bottom <= int64_t(bounds.bottom) + 1,
                    "AspectFitRect leaves its bounds: " + TRectText(r));
      CALLFUZZ_RULE(std::llabs(rw - bw) <= 1 || std::llabs(rh - bh) <= 1,
                    "AspectFitRect fills neither axis: " + TRectText(r));
      // The smaller ratio decides. A 1600 by 900 picture in 400 by 300 has the ratios 0.25 and
      // 0.333, so it becomes 400 by 225. The limit of 1.01 is one pixel of rounding and a little
      // for the floating-point arithmetic.
      const double s = std::min(double(bw) / w, double(bh) / h);
      CALLFUZZ_RULE(std::fabs(rw - w * s) <= 1.01 && std::fabs(rh - h * s) <= 1.01,
                    "AspectFitRect is not of the picture's aspect: " + TRectText(r));
      // The margins on both sides are compared instead of the centre, which avoids halves. In the
      // example of 225 in 300 rows, 75 rows are left over, and margins of 37 and 38 are as good as
      // centred.
      CALLFUZZ_RULE(std::llabs((int64_t(r.left) - bounds.left) - (int64_t(bounds.right) - r.right)) <= 2 &&
                        std::llabs((int64_t(r.top) - bounds.top) - (int64_t(bounds.bottom) - r.bottom)) <= 2,
                    "AspectFitRect is not centred: " + TRectText(r));
    }
    break;
  }
  case 3: {
    const TRect a = MakeRect(AIn.IntIn(-20, 20), AIn.IntIn(-20, 20), AIn.IntIn(-20, 20), AIn.IntIn(-20, 20));
    // Left and bottom of the second rectangle take any integer while its other edges stay small.
    // The tests therefore meet coordinates at the ends of the range, where subtracting edges in 32
    // bits would overflow.
    const TRect b = MakeRect(AIn.Int(), AIn.IntIn(-20, 20), AIn.IntIn(-20, 20), AIn.Int());
    TTrail::Note("RectsIntersect " + TRectText(a) + " " + TRectText(b));
    CALLFUZZ_RULE(a.left == a.left && MakeRect(1, 2, 3, 4).left == 1 && MakeRect(1, 2, 3, 4).top == 2 &&
                      MakeRect(1, 2, 3, 4).right == 3 && MakeRect(1, 2, 3, 4).bottom == 4,
                  "MakeRect does not keep its coordinates in order");
    // Touching edges count: the closed intervals overlap on both axes.
    const bool expect = std::max<int64_t>(a.left, b.left) <= std::min<int64_t>(a.right, b.right) ||
                        (a.left > a.right || b.left > b.right);
    // Crossed edges are not put in order first; the intervals are read as given. A rectangle from
    // 5 to -5 does not meet one from 0 to 0, since 5 <= 0 fails.
    const bool closed = int64_t(a.left) <= b.right && int64_t(a.right) >= b.left && int64_t(a.top) <= b.bottom &&
                        int64_t(a.bottom) >= b.top;
    (void)expect;
    CALLFUZZ_RULE(RectsIntersect(a, b) == closed, "RectsIntersect differs from the closed intervals");
    CALLFUZZ_RULE(RectsIntersect(a, b) == RectsIntersect(b, a), "RectsIntersect depends on its order");
    break;
  }
  case 4: {
    int32_t a = AIn.Int(), b = AIn.Int();
    const int32_t a0 = a, b0 = b;
    TTrail::Note("SwapValues");
    SwapValues(a, b);
    CALLFUZZ_RULE(a == b0 && b == a0, "SwapValues did not swap");
    break;
  }
  case 5: {
    const float i0 = Moderate(AIn), i1 = Moderate(AIn), v = Moderate(AIn), o0 = Moderate(AIn), o1 = Moderate(AIn);
    TTrail::Note("MapRange " + FloatText(v) + " from " + FloatText(i0) + ".." + FloatText(i1) + " to " +
                 FloatText(o0) + ".." + FloatText(o1));
    // The call is also made for an input range of no length, but only its return is awaited then:
    // the reference would divide by zero, so the value is not compared.
    const float got = MapRange(i0, i1, v, o0, o1);
    if (i0 != i1) {
      // The reference does not stop at the ends of the output range. From 0..10 to 100..200, the
      // value 5 has the ratio 0.5 and gives 150, and the value 20 has the ratio 2 and gives 300.
      const double t = (double(v) - i0) / (double(i1) - i0);
      const double ref = o0 + t * (double(o1) - o0);
      // The ratio is kept in single precision on the way.
      const double slack = 1e-6 * std::max({1.0, std::fabs(ref), std::fabs(t * (double(o1) - o0))}) * 4;
      CALLFUZZ_RULE(std::fabs(got - ref) <= slack, "MapRange gives " + FloatText(got) + ", the reference " +
                                                       FloatText(ref));
    }
    break;
  }
  case 6: {
    const TRect v = MakeRect(AIn.Int(), AIn.IntIn(-20000, 20000), AIn.IntIn(0, 10000), AIn.Int());
    const int32_t width = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(1, 4000);
    TTrail::Note("PixelRectFromVirtual " + TRectText(v) + " width " + std::to_string(width));
    const TRect p = PixelRectFromVirtual(v, width);
    // Top and bottom are scaled by the width as well, so a rectangle keeps its proportions. With a
    // width of 4000, the virtual edges (0, 2500, 10000, 5000) become (0, 1000, 4000, 2000).
    const TRect e = MakeRect(PixelOfVirtual(v.left, width), PixelOfVirtual(v.top, width),
                             PixelOfVirtual(v.right, width), PixelOfVirtual(v.bottom, width));
    CALLFUZZ_RULE(p.left == e.left && p.top == e.top && p.right == e.right && p.bottom == e.bottom,
                  "PixelRectFromVirtual gives " + TRectText(p) + ", the reference " + TRectText(e));
    break;
  }
  case 7: {
    TTrail::Note("VertexPosition2D and VertexPosition2D_T");
    TZRScreenVertex v{{Coord(AIn), Coord(AIn), Coord(AIn), Coord(AIn)}, AIn.U32(), {Coord(AIn), Coord(AIn)}};
    TZRScreenVertex_T t{{Coord(AIn), Coord(AIn), Coord(AIn)}, AIn.U32(), {Coord(AIn), Coord(AIn)}};
    const D3DXVECTOR2 a = VertexPosition2D(v), b = VertexPosition2D_T(t);
    // The coordinates may be NaN, which is not equal to itself under ==. Comparing the bits
    // accepts a NaN that was copied unchanged.
    auto bits = [](float A, float B) { return std::memcmp(&A, &B, sizeof A) == 0; };
    CALLFUZZ_RULE(bits(a.x, v.Position.x) && bits(a.y, v.Position.y) && bits(b.x, t.Position.x) &&
                      bits(b.y, t.Position.y),
                  "a vertex's 2-D position is not its x and y");
    break;
  }
  default: {
    const std::string text = AIn.Text(24);
    const char sep = AIn.Chance(2) ? ',' : char(AIn.Byte());
    TTrail::Note("SplitByChar");
    ZRPtr<TZRList<std::string>> list = new TZRList<std::string>();
    // An entry put in beforehand shows that SplitByChar appends to the list and leaves what is
    // already there.
    list->Add("kept");
    SplitByChar(text, sep, *list);
    // The reference: pieces between separators, the first character never separating.
    std::vector<std::string> ref{"kept"};
    // Traced with a comma: ",a,b" skips its first character, finds the comma at 2, and gives ",a"
    // and "b". "a,,b" gives "a", an empty piece and "b". A separator at the end leaves start at
    // the length, and the last piece is empty; an empty text gives one empty piece.
    size_t start = 0;
    for (size_t i = 1; i < text.size(); ++i)
      if (text[i] == sep) {
        ref.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    ref.push_back(start < text.size() ? text.substr(start) : std::string());
    bool same = int32_t(ref.size()) == list->Count();
    // The counts are compared first, and the loop stops at the first difference, so an entry is
    // read only at an index that both lists have.
    for (size_t i = 0; same && i < ref.size(); ++i) same = list->GetItem(int32_t(i)) == ref[i];
    CALLFUZZ_RULE(same, "SplitByChar differs from the reference split");
    break;
  }
  }
}

// ---- The layered memory image --------------------------------------------------------------------------------

struct TImageModel {
  // Whatever the pixel size, the model keeps one 32-bit number for each pixel, row after row, with
  // pixel (x, y) at y * Width + x. The arithmetic of the memory image is thereby repeated on plain
  // numbers, without its byte layout.
  int32_t Width = 0, Height = 0, PixelSize = 0;
  std::vector<std::optional<std::vector<uint32_t>>> Layers; // nullopt: a freed layer
  // ImageText reads a real image into a model and prints it through this same function. The
  // comparison is then one of two strings, and a mismatch shows both contents in the message.
  std::string Text() const {
    std::string s = std::to_string(Width) + "x" + std::to_string(Height) + "x" + std::to_string(PixelSize);
    for (const auto &l : Layers) {
      s += " [";
      if (!l) s += "freed";
      else
        for (uint32_t v : *l) s += std::to_string(v) + ",";
      s += "]";
    }
    return s;
  }
};

constexpr int kImages = 3;
// Entry i of the model describes image i, and CheckImages compares all pairs after each call. A
// call that changes an image therefore has to change its model in the same step.
struct TImages {
  TZRMemImage Image[kImages];
  TImageModel Model[kImages];
};

std::string ImageText(const TZRMemImage &AImage) {
  TImageModel m;
  m.Width = AImage.FWidth;
  m.Height = AImage.FHeight;
  m.PixelSize = AImage.FPixelSizeInByte;
  for (int32_t l = 0; l < AImage.LayerCount(); ++l) {
    // A freed layer has no buffer to read values from, so it goes into the text as freed. It still
    // takes its place, because the later layers keep their numbers.
    if (!AImage.FBits[size_t(l)]) {
      m.Layers.emplace_back();
      continue;
    }
    std::vector<uint32_t> values;
    // Rows outside, columns inside: this is the order of the model's numbers, and the other order
    // would make equal images print differently.
    for (int32_t y = 0; y < AImage.FHeight; ++y)
      for (int32_t x = 0; x < AImage.FWidth; ++x) values.push_back(AImage.GetValue(x, y, l));
    m.Layers.emplace_back(std::move(values));
  }
  return m.Text();
}

// The recorded state covers the three images together. If a call fails halfway, a change it made
// to one of the others is noticed as well.
std::string AllImagesText(const TImages &AImages) {
  std::string s;
  for (const TZRMemImage &i : AImages.Image) s += ImageText(i) + " | ";
  return s;
}

void CheckImages(const TImages &AImages) {
  for (int i = 0; i < kImages; ++i) {
    const std::string got = ImageText(AImages.Image[i]), want = AImages.Model[i].Text();
    CALLFUZZ_RULE(got == want, "memory image " + std::to_string(i) + " holds " + got + ", the model " + want);
    // The largest value agrees with the model's.
    const TImageModel &m = AImages.Model[i];
    for (size_t l = 0; l < m.Layers.size(); ++l) {
      // Starting from 0 fixes what is expected of a freed layer and of one without pixels: the
      // largest value is then 0.
      uint32_t best = 0;
      if (m.Layers[l])
        for (uint32_t v : *m.Layers[l]) best = std::max(best, v);
      CALLFUZZ_RULE(AImages.Image[i].GetMaxValue(int32_t(l)) == best, "GetMaxValue differs from the model's");
    }
  }
}

// One-byte pixels wrap at 256, so 200 + 100 is kept as 44; four-byte counts wrap at the 32-bit
// limit. The sum arrives in 64 bits, so the carry is still there to be cut off here.
uint32_t Wrap(uint64_t AValue, int32_t APixelSize) {
  return APixelSize == 1 ? uint32_t(AValue & 0xFF) : uint32_t(AValue);
}

// The stored form of an image: read back into an image of its own, it is the image (a freed layer comes back as
// zeros); a form whose sizes describe no image, whose main layer is no compressed stream, or none at all, is
// refused with its own exception class and leaves the image it was read into as it was. Beside it, the palette
// of the binary masks.
void StoredFormCall(TChoices &AIn, TImages &AImages) {
  // Neither half of this function changes a model: the good form is read into an image of its own,
  // and the broken one has to be refused. The caller's CheckImages then finds any trace it left.
  const int i = AIn.Pick(kImages);
  TZRMemImage &img = AImages.Image[i];
  const TImageModel &m = AImages.Model[i];
  auto state = [&] { return AllImagesText(AImages); };
  ZRPtr<IZRData> data;
  const TOutcome saved = Checked(AIn, ("SaveToZRData of image " + std::to_string(i)).c_str(), TExpect::Takes, state,
                                 [&] { data = img.SaveToZRData(); });
  // When saving itself failed there is no stored form, and both halves below need one.
  if (saved.Raised) return;
  {
    TZRMemImage back;
    const TOutcome o = Checked(AIn, "LoadFromZRData of the stored form", TExpect::Takes, [&] { return ImageText(back); },
                               [&] { back.LoadFromZRData(data); });
    if (!o.Raised) {
      // A copy of the model is altered, not the model itself: the stored image still has its freed
      // layers, and only the one read back has zeros in their place.
      TImageModel want = m;
      for (auto &l : want.Layers)
        if (!l) l.emplace(size_t(want.Width) * size_t(want.Height), 0u);
      // An image without pixels is held to its sizes and its count of layers.
      const bool pixels = want.Width > 0 && want.Height > 0 && want.PixelSize > 0;
      CALLFUZZ_RULE(pixels ? ImageText(back) == want.Text()
                           : back.FWidth == want.Width && back.FHeight == want.Height &&
                                 back.FPixelSizeInByte == want.PixelSize && back.LayerCount() == int32_t(want.Layers.size()),
                    "image " + std::to_string(i) + " read back from its stored form holds " + ImageText(back) +
                        ", the model " + want.Text());
    }
  }
  // A broken form read into another image.
  const int k = AIn.Pick(kImages);
  TZRMemImage &into = AImages.Image[k];
  const size_t bytes = size_t(std::max(m.Width, 0)) * size_t(std::max(m.Height, 0)) * size_t(std::max(m.PixelSize, 0));
  int how = AIn.Pick(4);
  // Only a main layer with bytes to read reads its stream.
  if (how == 2 && (bytes == 0 || m.Layers.empty())) how = 0;
  std::string expected;
  // Both pointers name the same stored form, so what is written through data below is what broken
  // hands to the load. The good form has been used by now and may be spoilt.
  ZRPtr<IZRData> broken = data;
  if (how == 0) {
    // A side becomes -1 to -3, or one to three above the limit, so the check is met close to both
    // of its ends.
    data->WriteInteger(AIn.Bool() ? "Width" : "Height", AIn.Bool() ? -1 - AIn.Pick(3) : ZRMemImageMaxSide + 1 + AIn.Pick(3));
    expected = "EZRMemImage";
  } else if (how == 1) {
    // The stored row length is made one to four bytes longer than the pixels need. For 5 pixels of
    // 4 bytes, where 20 is right, the form says 21 to 24.
    data->WriteInteger("ScanLine", m.Width * m.PixelSize + 1 + AIn.Pick(4));
    expected = "EZRMemImage";
  } else if (how == 2) {
    static const char kJunk[] = "no compressed stream at all";
    data->WriteRawData("Map", kJunk, int32_t(sizeof kJunk));
    expected = "EZDecompressionError";
  } else {
    broken = nullptr;
    expected = "EArgumentException";
  }
  std::string raisedClass;
  const std::string name = "LoadFromZRData of a broken form into image " + std::to_string(k) + " (" + expected + ")";
  const TOutcome o = Checked(AIn, name.c_str(), TExpect::Refuses, state, [&] {
    // The class name is noted on the way and the exception passed on. Checked still has to see it
    // raised, or it would count the load as one that succeeded.
    try {
      into.LoadFromZRData(broken);
    } catch (const Exception &e) {
      raisedClass = e.ClassName();
      throw;
    }
  });
  // A failed allocation can end the load before it reaches the broken entry, and then raises a
  // class of its own. The class is compared only when no allocation failed.
  if (o.Raised && !o.FailedAlloc)
    CALLFUZZ_RULE(raisedClass == expected, "the broken form was refused as " + raisedClass + ", not " + expected);

  TTrail::Note("CreateTwoColorPalette");
  HPALETTE palette = CreateTwoColorPalette();
  PALETTEENTRY e[4] = {};
  // Four entries are asked for although two are expected. The returned count then also shows a
  // palette that is too long, which asking for two would not.
  CALLFUZZ_RULE(palette && GetPaletteEntries(palette, 0, 4, e) == 2 && e[0].peRed == 0 && e[0].peGreen == 0 &&
                    e[0].peBlue == 0 && e[1].peRed == 1 && e[1].peGreen == 0 && e[1].peBlue == 0,
                "the two-colour palette is not black and (1, 0, 0)");
  // The palette is a GDI object that belongs to the caller. Without this each stored-form call
  // would leave one handle behind.
  DeleteObject(palette);
}

void MemImageCall(TChoices &AIn, TImages &AImages) {
  const int i = AIn.Pick(kImages), j = AIn.Pick(kImages);
  TZRMemImage &img = AImages.Image[i];
  TImageModel &m = AImages.Model[i];
  const TZRMemImage &src = AImages.Image[j];
  // This has to be a copy: i and j may be the same image, and the loops below would otherwise read
  // layers they have just changed. With the copy, adding an image to itself doubles its values.
  const TImageModel srcModel = AImages.Model[j];
  auto state = [&] { return AllImagesText(AImages); };
  const size_t pixels = size_t(m.Width) * size_t(m.Height);
  // The first 250 values of the choice keep the calls below; the last 6 store and read back.
  const uint8_t which = AIn.Byte();
  if (which >= 250) {
    StoredFormCall(AIn, AImages);
    CheckImages(AImages);
    return;
  }
  // The bytes 0 to 249 spread evenly over the ten cases, 25 for each.
  switch (which % 10) {
  case 0: {
    // Sides run from -2 to 6. A negative side is expected to be taken as 0 and to give an image
    // without pixels that still has one layer, not to be refused.
    const int32_t w = AIn.Pick(9) - 2, h = AIn.Pick(9) - 2;
    const TOutcome o = Checked(AIn, "CreateMemImage", TExpect::Takes, state, [&] { CreateMemImage(img, w, h); });
    if (!o.Raised) {
      m = TImageModel{std::max(w, 0), std::max(h, 0), 1, {}};
      m.Layers.emplace_back(std::vector<uint32_t>(size_t(m.Width) * size_t(m.Height), 0));
    }
    break;
  }
  case 1: {
    // A counting image as its users make one: layers of 4-byte counts.
    const int32_t w = AIn.Pick(7), h = AIn.Pick(7), layers = 1 + AIn.Pick(3);
    TTrail::Note("a counting image " + std::to_string(w) + "x" + std::to_string(h));
    TZRMemImage c;
    for (int l = 0; l < layers; ++l) c.FBits.emplace_back(size_t(w) * size_t(h) * 4);
    c.FWidth = w;
    c.FHeight = h;
    // Rows follow each other without padding. Case 2 depends on that when it turns a pixel's
    // number straight into a byte offset.
    c.FScanLine = w * 4;
    c.FPixelSizeInByte = 4;
    img = std::move(c);
    m = TImageModel{w, h, 4, {}};
    for (int l = 0; l < layers; ++l) m.Layers.emplace_back(std::vector<uint32_t>(size_t(w) * size_t(h), 0));
    break;
  }
  case 2: {
    // The program writes values (what a path drawn into the image leaves).
    TTrail::Note("values written into image " + std::to_string(i));
    // The conditions keep Pick from being asked to choose among zero layers or zero pixels. An
    // image that has not been created yet has neither.
    for (int n = AIn.Pick(6); n > 0 && pixels > 0 && !m.Layers.empty(); --n) {
      const size_t l = size_t(AIn.Pick(int(m.Layers.size()))), p = size_t(AIn.Pick(int(pixels)));
      if (!m.Layers[l]) continue;
      // Four-byte pixels sometimes take any 32-bit value, so that later additions pass the end of
      // the range and the wrapping is exercised.
      const uint32_t v = m.PixelSize == 1 ? AIn.Byte() : AIn.Chance(4) ? AIn.U32() : AIn.Byte();
      // The value is copied in the image's own pixel size. For one byte this takes the first byte
      // of v, which is its low byte on a little-endian machine, and v is below 256 in that case.
      std::memcpy(img.FBits[l].Data() + p * size_t(m.PixelSize), &v, size_t(m.PixelSize));
      (*m.Layers[l])[p] = v;
    }
    break;
  }
  case 3:
    TTrail::Note("FreeMemImage " + std::to_string(i));
    FreeMemImage(img);
    // Freeing drops the buffers but not the entries: the number of layers and the sizes stay.
    // Model and image would disagree if the list were emptied here.
    for (auto &l : m.Layers) l.reset();
    break;
  case 4:
    TTrail::Note("TZRMemImage::Clear " + std::to_string(i));
    img.Clear();
    // Clearing writes zeros into the layers that have a buffer and does not bring a freed one
    // back.
    for (auto &l : m.Layers)
      if (l) std::fill(l->begin(), l->end(), 0);
    break;
  case 5: {
    const bool fits = m.Width == srcModel.Width && m.Height == srcModel.Height && m.PixelSize == srcModel.PixelSize &&
                      (m.PixelSize == 1 || m.PixelSize == 4);
    // Images that do not match are no error: the call is expected to return and change nothing,
    // which is why the model is touched only if fits holds.
    const TOutcome o = Checked(AIn, "TZRMemImage::Add", TExpect::Takes, state, [&] { img.Add(src); });
    if (!o.Raised && fits) {
      while (m.Layers.size() < srcModel.Layers.size()) m.Layers.emplace_back(std::vector<uint32_t>(pixels, 0));
      // Missing layers have been appended as zeros just before, so a target with one layer and a
      // source with three ends up with three. Where either side has a freed layer, the target's
      // stays as it was.
      for (size_t l = 0; l < srcModel.Layers.size(); ++l)
        if (m.Layers[l] && srcModel.Layers[l])
          for (size_t p = 0; p < pixels; ++p)
            (*m.Layers[l])[p] = Wrap(uint64_t((*m.Layers[l])[p]) + (*srcModel.Layers[l])[p], m.PixelSize);
    }
    break;
  }
  case 6: {
    // Here the pixel sizes must differ: the source has one-byte pixels and the target four-byte
    // counts. A mask value of 1 raises the count by 1, and a sum past 32 bits wraps.
    const bool fits = m.Width == srcModel.Width && m.Height == srcModel.Height && m.PixelSize == 4 &&
                      srcModel.PixelSize == 1;
    const TOutcome o = Checked(AIn, "TZRMemImage::AddBinary", TExpect::Takes, state, [&] { img.AddBinary(src); });
    if (!o.Raised && fits) {
      while (m.Layers.size() < srcModel.Layers.size()) m.Layers.emplace_back(std::vector<uint32_t>(pixels, 0));
      for (size_t l = 0; l < srcModel.Layers.size(); ++l)
        if (m.Layers[l] && srcModel.Layers[l])
          for (size_t p = 0; p < pixels; ++p) (*m.Layers[l])[p] += (*srcModel.Layers[l])[p];
    }
    break;
  }
  case 7: {
    // The range includes -1 and 3 on purpose. Counting images are built with at most three layers,
    // so both name a layer that may not exist; the call must then leave the image alone.
    const int32_t layer = AIn.IntIn(-1, 3);
    const bool fits = m.Width == srcModel.Width && m.Height == srcModel.Height && m.PixelSize == 4 &&
                      srcModel.PixelSize == 1 && !srcModel.Layers.empty() && layer >= 0 &&
                      layer < int32_t(m.Layers.size());
    const TOutcome o = Checked(AIn, "TZRMemImage::AddBinaryToLayer", TExpect::Takes, state,
                               [&] { img.AddBinaryToLayer(src, layer); });
    // Only the first layer of the source is added, however many it has, and only the named layer
    // of the target changes.
    if (!o.Raised && fits && m.Layers[size_t(layer)] && srcModel.Layers[0])
      for (size_t p = 0; p < pixels; ++p) (*m.Layers[size_t(layer)])[p] += (*srcModel.Layers[0])[p];
    break;
  }
  case 8: {
    const uint32_t factor = AIn.Chance(4) ? AIn.U32() : uint32_t(AIn.Pick(5));
    const int32_t layer = AIn.IntIn(-1, 3);
    TTrail::Note("TZRMemImage::DownScale " + std::to_string(factor) + " layer " + std::to_string(layer));
    img.DownScale(factor, layer);
    // A factor of 0, a layer out of range, a freed layer or one-byte pixels leave the image
    // unchanged. Otherwise the division drops the remainder, so 7 scaled down by 2 is 3.
    if (m.PixelSize == 4 && factor != 0 && layer >= 0 && layer < int32_t(m.Layers.size()) && m.Layers[size_t(layer)])
      for (uint32_t &v : *m.Layers[size_t(layer)]) v /= factor;
    break;
  }
  default: {
    // A layer's deep copy, its assignment from another layer, and its release.
    if (m.Layers.empty()) break;
    const size_t l = size_t(AIn.Pick(int(m.Layers.size())));
    TTrail::Note("a layer copied, assigned and freed");
    // The optional lets the copy be built inside the checked call. If its allocation fails nothing
    // has been constructed, and the case ends without touching it.
    std::optional<TZRMemImageLayer> copy;
    const TOutcome o = Checked(AIn, "TZRMemImageLayer(const TZRMemImageLayer &)", TExpect::Takes, state,
                               [&] { copy.emplace(img.FBits[l]); });
    if (o.Raised) break;
    const TZRMemImageLayer &orig = img.FBits[l];
    CALLFUZZ_RULE(bool(*copy) == bool(orig) && copy->Size() == orig.Size(), "a layer's copy has another size");
    if (orig) {
      CALLFUZZ_RULE(copy->Data() != orig.Data() && std::memcmp(copy->Data(), orig.Data(), orig.Size()) == 0,
                    "a layer's copy is not a deep copy of its bytes");
      // The byte is changed in the copy alone. If the two shared a buffer, CheckImages at the end
      // of this function would find the image different from its model.
      if (copy->Size() > 0) copy->Data()[0] ^= 0xFF; // the copy is its own
    }
    if (!src.FBits.empty()) {
      const TZRMemImageLayer &other = src.FBits[0];
      const TOutcome a = Checked(AIn, "TZRMemImageLayer::operator=", TExpect::Takes,
                                 [&] { return std::to_string(copy->Size()) + (*copy ? "+" : "-"); },
                                 [&] { *copy = other; });
      if (!a.Raised) {
        CALLFUZZ_RULE(copy->Size() == other.Size() && bool(*copy) == bool(other), "an assigned layer has another size");
        if (other)
          CALLFUZZ_RULE(std::memcmp(copy->Data(), other.Data(), other.Size()) == 0,
                        "an assigned layer does not hold the other's bytes");
      }
    }
    copy->Free();
    CALLFUZZ_RULE(!*copy, "a freed layer still holds its buffer");
    break;
  }
  }
  // All images are compared, not just the one that was called, so a write through a wrong pointer
  // into a neighbour is noticed at this call and not some calls later.
  CheckImages(AImages);
}

// ---- The filter shaders' helpers -----------------------------------------------------------------------------

void ShaderHelperCall(TChoices &AIn, TZRDirectX &ADevice) {
  switch (AIn.Pick(4)) {
  case 0: {
    const TZRDXRect panel = AnyRect(AIn), tex = AnyRect(AIn);
    const bool whole = AIn.Bool();
    TTrail::Note("MakeShaderQuad " + RectText(panel) + (whole ? "" : " " + RectText(tex)));
    const TZRShaderQuad q = whole ? MakeShaderQuad(panel) : MakeShaderQuad(panel, tex);
    // The form without a texture area has to give the same corners as one with the whole texture,
    // 0 to 1 on both axes.
    const TZRDXRect t = whole ? TZRDXRect(0, 0, 1, 1) : tex;
    // Corners clockwise from the top left, z 0, the texture's same corners.
    const float px[4] = {panel.FLeft, panel.FRight, panel.FRight, panel.FLeft};
    const float py[4] = {panel.FTop, panel.FTop, panel.FBottom, panel.FBottom};
    const float tx[4] = {t.FLeft, t.FRight, t.FRight, t.FLeft};
    const float ty[4] = {t.FTop, t.FTop, t.FBottom, t.FBottom};
    for (int k = 0; k < 4; ++k) {
      const TZRShaderVertex &v = q[size_t(k)];
      // Panel and texture edges may be NaN here, so the corners are compared as bits; under == a
      // correct copy of a NaN would fail.
      auto eq = [](float A, float B) { return std::memcmp(&A, &B, sizeof A) == 0; };
      CALLFUZZ_RULE(eq(v.Position.x, px[k]) && eq(v.Position.y, py[k]) && v.Position.z == 0 && eq(v.Tex.u, tx[k]) &&
                        eq(v.Tex.v, ty[k]),
                    "corner " + std::to_string(k) + " of the shader quad is not the panel's and texture's corner");
    }
    break;
  }
  case 1: {
    const int32_t type = AIn.IntIn(-1, 3);
    // The small thresholds are multiples of 0.00005 and lie on both sides of the 0.0001 at which
    // the technique changes.
    const float threshold = AIn.Chance(3) ? float(AIn.Float()) : float(AIn.IntIn(-3, 3)) * 0.00005f;
    TTrail::Note("TechniqueName " + std::to_string(type) + " " + FloatText(threshold));
    const char *name = TZRSharpenShader::TechniqueName(type, threshold);
    // For type 0, a threshold of 0.00005 counts as none and 0.00015 as one. The sign does not
    // matter, and NaN, which is not below anything, takes the technique with a threshold. Types
    // outside 0 to 2 have no name.
    const char *expect = type == 0 ? (std::fabs(double(threshold)) < 0.0001 ? "SharpenNoThreshold" : "Sharpen")
                         : type == 1 ? "EdgeDetect"
                         : type == 2 ? "GrayBlur"
                                     : nullptr;
    CALLFUZZ_RULE((name == nullptr) == (expect == nullptr) && (!name || std::string(name) == expect),
                  "TechniqueName names another technique");
    break;
  }
  case 2: {
    const TSize size{AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 4096), AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 4096)};
    TTrail::Note("ImageVectors " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
    D3DXVECTOR2 texture, texel;
    TZRSharpenShader::ImageVectors(size, texture, texel);
    CALLFUZZ_RULE(texture.x == float(size.cx) && texture.y == float(size.cy), "ImageVectors' texture size");
    // The reciprocal is taken in double and rounded once: a side of 64 gives 0.015625. A side of
    // zero gives infinity, which the bit comparison below expects from the unit too.
    const float ex = float(1.0 / double(size.cx)), ey = float(1.0 / double(size.cy));
    CALLFUZZ_RULE(std::memcmp(&texel.x, &ex, 4) == 0 && std::memcmp(&texel.y, &ey, 4) == 0,
                  "ImageVectors' texel size is not the reciprocal of the size");
    break;
  }
  default: {
    // A filter shader of its own: its parameters, and the one quad it draws without an effect.
    std::optional<TZRSharpenShader> shader;
    const std::string file = (gWithFile / ZRSharpenEffectFileName).string();
    const TOutcome made = Expected(AIn, "TZRSharpenShader(device, file)", TExpect::Takes,
                                   [&] { shader.emplace(ADevice, file); });
    if (made.Raised) break;
    CALLFUZZ_RULE(shader->EffectID() == -1, "a shader holds an effect the device cannot compile");
    float power = 0, threshold = 0;
    for (int n = AIn.Pick(4); n > 0; --n) {
      const float p = float(AIn.Float()), t = float(AIn.Float());
      const int32_t type = AIn.Int();
      TTrail::Note("TZRSharpenShader::SetParams " + FloatText(p) + " " + FloatText(t) + " " + std::to_string(type));
      shader->SetParams(p, t, type);
      // A NaN leaves the last accepted value in place, starting from 0. After the powers 2, NaN
      // and 3 the shader holds 2, 2 and 3 in turn. The type has no such exception and takes any
      // integer.
      if (!std::isnan(p)) power = p;
      if (!std::isnan(t)) threshold = t;
      CALLFUZZ_RULE(shader->Type() == type, "SetParams did not set the type");
      CALLFUZZ_RULE(shader->Power() == power || (std::isnan(power) && std::isnan(shader->Power())),
                    "SetParams' power: NaN keeps the previous value, anything else is taken");
      CALLFUZZ_RULE(shader->Threshold() == threshold || (std::isnan(threshold) && std::isnan(shader->Threshold())),
                    "SetParams' threshold: NaN keeps the previous value, anything else is taken");
    }
    const TZRDXRect panel = AnyRect(AIn), tex = Area(AIn);
    const TSize size{AIn.IntIn(0, 64), AIn.IntIn(0, 64)};
    const bool begin = AIn.Bool();
    IDirect3DDevice9 *d3d = ADevice.D3DDevice();
    SoftD3D9::SetRecording(d3d, true);
    // The draws recorded so far are taken and thrown away, so the count after the render covers
    // this render alone.
    SoftD3D9::TakeRecordedDraws(d3d);
    TTrail::Note("TZRSharpenShader::Render " + RectText(panel) + " " + RectText(tex));
    // Both forms are given no effect to write into, as the shader has none. They must accept that
    // and draw nothing, since the count below allows for the render's one draw only.
    shader->ApplyParams(size, nullptr);
    shader->ApplyParams(D3DXVECTOR2(1, 1), D3DXVECTOR2(1, 1), nullptr);
    shader->Render(ADevice, panel, size, tex, nullptr, begin);
    const std::vector<SoftD3D9::TRecordedDraw> draws = SoftD3D9::TakeRecordedDraws(d3d);
    SoftD3D9::SetRecording(d3d, false);
    CALLFUZZ_RULE(draws.size() == 1, "a shader's render made " + std::to_string(draws.size()) + " draws");
    const SoftD3D9::TRecordedDraw &d = draws[0];
    CALLFUZZ_RULE(d.Type == D3DPT_TRIANGLEFAN && d.PrimitiveCount == 2 && d.Stride == sizeof(TZRShaderVertex) &&
                      d.FVF == ZRShaderVertexFVF && d.VertexCount() == 4,
                  "a shader's render is not one fan of two triangles of its vertex format");
    // The corners come from MakeShaderQuad, whose own result is compared with a plain reference in
    // case 0. What is tested here is that the render hands them to the device unchanged.
    const TZRShaderQuad want = MakeShaderQuad(panel, tex);
    for (size_t k = 0; k < 4; ++k) {
      const TZRShaderVertex v = d.Vertex<TZRShaderVertex>(k);
      CALLFUZZ_RULE(std::memcmp(&v, &want[k], sizeof v) == 0, "a shader drew another quad than its panel's");
    }
    break;
  }
  }
}

// ---- The image shader ----------------------------------------------------------------------------------------

struct TShaderModel {
  // The address tells which shader stands at a place in the list, so a reordering shows even among
  // shaders with equal parameters. It is valid only as long as the image shader exists, and the
  // list is cleared whenever that is replaced.
  TZRSharpenShader *Shader = nullptr;
  int32_t Type = 0;
  float Power = 0, Threshold = 0;
};

struct TView {
  TZRDirectX *Device = nullptr;
  // Must be gone before the device it was built on. The view outlives the device's block in
  // LLVMFuzzerTestOneInput, which is why that function resets this pointer itself.
  std::unique_ptr<TZRImageShader> Shader;
  std::vector<TShaderModel> List; // the model of its shader list
  // Together with EffectFile this decides what adding a shader does: both must be true for the
  // list to grow. It is chosen once for an input, while the file may come and go between calls.
  bool PixelShader20 = false;
  bool EffectFile = false;
  // These are record numbers of the resource manager, not pointers. They stay alive until the
  // input ends, where they are deleted before the balance is checked.
  std::vector<int32_t> Surfaces; // the program's own surfaces, each filled with one colour
};

std::string ViewText(TView &V) {
  if (!V.Shader) return "none";
  TZRImageShader &s = *V.Shader;
  std::string t = std::string(s.Valid() ? "valid" : "invalid") + (s.UseShader() ? " shader" : " surface") +
                  " surface " + std::to_string(s.SurfaceID()) + " texture " + std::to_string(s.TextureID()) +
                  " zoom " + std::to_string(s.DigitalZoomTextureID()) + " format " +
                  std::to_string(int(s.SurfaceFormat())) + " size " + std::to_string(s.SurfaceSize().cx) + "x" +
                  std::to_string(s.SurfaceSize().cy) + " blur " + std::to_string(s.BlurShaderIndex()) +
                  (s.BlurShaderEnabled() ? "+" : "-") + (s.HWImage() ? " hw" : "") + " [" + s.ErrorMsg() + "]";
  for (int32_t k = 0; k < s.ShaderCount(); ++k) {
    TZRSharpenShader *sh = s.GetShaderByIndex(k);
    // The address is cut down to a short tag, enough to show in the recorded state that a shader
    // was replaced or moved. CheckList compares the full pointers.
    t += " {" + std::to_string(uintptr_t(sh) % 4099) + " " + std::to_string(sh->Type()) + " " +
         FloatText(sh->Power()) + " " + FloatText(sh->Threshold()) + "}";
  }
  return t;
}

void CheckList(TView &V) {
  TZRImageShader &s = *V.Shader;
  // The count is compared before the loop, which then asks only for places the image shader has.
  CALLFUZZ_RULE(s.ShaderCount() == int32_t(V.List.size()), "the image shader holds " +
                                                                  std::to_string(s.ShaderCount()) +
                                                                  " shaders, the model " +
                                                                  std::to_string(V.List.size()));
  for (size_t k = 0; k < V.List.size(); ++k) {
    TZRSharpenShader *sh = s.GetShaderByIndex(int32_t(k));
    const TShaderModel &m = V.List[k];
    CALLFUZZ_RULE(sh == m.Shader, "shader " + std::to_string(k) + " is another than the model's");
    CALLFUZZ_RULE(sh->Type() == m.Type && (sh->Power() == m.Power || (std::isnan(sh->Power()) && std::isnan(m.Power))) &&
                      (sh->Threshold() == m.Threshold || (std::isnan(sh->Threshold()) && std::isnan(m.Threshold))),
                  "shader " + std::to_string(k) + " has other parameters than the model's");
  }
  // The index just past the last shader must give null, also for an empty list, where that is
  // index 0.
  CALLFUZZ_RULE(s.GetShaderByIndex(int32_t(V.List.size())) == nullptr, "a shader past the end of the list");
  CALLFUZZ_RULE(&s.DirectX() == V.Device, "the image shader names another device");
}

uint32_t BackPixel(IDirect3DSurface9 *, const D3DLOCKED_RECT &ALocked, int32_t AX, int32_t AY) {
  uint32_t v;
  // Rows are Pitch bytes apart, which may be more than the width times four. Computing the offset
  // from the width would read the wrong row on such a surface.
  std::memcpy(&v, static_cast<const uint8_t *>(ALocked.pBits) + ptrdiff_t(AY) * ALocked.Pitch + AX * 4, 4);
  return v | 0xFF000000u;
}

// After a copy of a picture of one colour into the panel: every back-buffer pixel outside the panel keeps the
// clear colour, and the pixels inside are all of one colour (the picture's, as the copy converts it, or the
// clear colour of a copy refused): never a part of the panel only.
void CheckCopiedInto(TView &V, const TRect &APanel, const char *AWhat) {
  IDirect3DSurface9 *back = V.Device->BackBuffer();
  D3DLOCKED_RECT locked{};
  // A back buffer that is missing or cannot be locked leaves nothing to compare, so the check ends
  // here without a verdict.
  if (!back || FAILED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return;
  std::optional<uint32_t> first;
  std::string outside, uneven;
  for (int32_t y = 0; y < int32_t(kBackHeight); ++y)
    for (int32_t x = 0; x < int32_t(kBackWidth); ++x) {
      const uint32_t p = BackPixel(back, locked, x, y);
      // Right and bottom are not part of the panel, so 10 to 12 covers the columns 10 and 11. A
      // crossed panel contains no pixel at all, and anything drawn for it then counts as outside.
      const bool in = x >= APanel.left && x < APanel.right && y >= APanel.top && y < APanel.bottom;
      if (in) {
        // The first pixel found inside sets the colour for the rest. Which colour that is does not
        // matter, and a panel entirely off the back buffer has none to compare.
        if (!first) first = p;
        if (p != *first && uneven.empty())
          uneven = std::to_string(x) + "," + std::to_string(y) + " " + Hex(p) + " beside " + Hex(*first);
      } else if (p != kClearColor && outside.empty()) {
        outside = std::to_string(x) + "," + std::to_string(y) + " " + Hex(p);
      }
    }
  // The surface is unlocked before the rules are judged. The texts already hold what the messages
  // need, and no rule is evaluated while the back buffer is locked.
  back->UnlockRect();
  CALLFUZZ_RULE(outside.empty(), std::string(AWhat) + " wrote outside its panel " + TRectText(APanel) + ": " + outside);
  CALLFUZZ_RULE(uneven.empty(), std::string(AWhat) + " covered a part of its panel " + TRectText(APanel) +
                                    " with a picture of one colour: " + uneven);
}

void ClearBack(TView &V) {
  // Without this fill before a render, CheckCopiedInto would take what an earlier call drew for
  // something written outside the panel.
  V.Device->D3DDevice()->ColorFill(V.Device->BackBuffer(), nullptr, kClearColor);
}

// The list mixes packed formats, a planar one and two values that are no usable format. An image
// shader built with the latter may end up invalid, so the constructor's checks of size and format
// ask Valid() first.
const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_YV12, D3DFMT_R5G6B5, D3DFMT_UNKNOWN,
                              D3DFORMAT(-1)};

TRect PanelRect(TChoices &AIn) {
  // The edges are independent and their ranges go past the 64 by 48 back buffer on each side.
  // Panels may thus be crossed, empty, partly visible or not visible at all.
  return MakeRect(AIn.IntIn(-8, 70), AIn.IntIn(-8, 56), AIn.IntIn(-8, 70), AIn.IntIn(-8, 56));
}

// The picture surface holds one colour (the program's surface copied last in surface mode); what is drawn
// from it is checked then.
bool gPictureKnown = false;

void DataFolderCall(TView &V, bool AWithFile) {
  // The model's flag and the program's folder have to change together. If they parted, the model
  // would expect a shader where no effect file is found, or the other way round.
  V.EffectFile = AWithFile;
  SetDataFolder((AWithFile ? gWithFile : gWithoutFile).string() + "/");
}

void ImageShaderCall(TChoices &AIn, TView &V) {
  auto state = [&] { return ViewText(V); };
  // A failed construction leaves the view without an image shader, so the next call arrives here
  // again and retries. Now and then a working one is replaced as well.
  if (!V.Shader || AIn.Chance(24)) {
    const bool shaderMode = AIn.Bool();
    const bool sized = AIn.Bool();
    const TSize size{AIn.Pick(42) - 1, AIn.Pick(42) - 1};
    const D3DFORMAT format = AIn.PickOf(kFormats);
    // The old image shader goes before the new one is built. The model's list points to its
    // shaders and the known picture was in its surface, so both are dropped in the same step.
    V.Shader.reset();
    V.List.clear();
    gPictureKnown = false;
    const TOutcome o = Expected(AIn, "TZRImageShader()", TExpect::Takes, [&] {
      V.Shader = sized ? std::make_unique<TZRImageShader>(*V.Device, shaderMode, size, format)
                       : std::make_unique<TZRImageShader>(*V.Device, shaderMode);
    });
    if (o.Raised) return;
    TZRImageShader &s = *V.Shader;
    // This holds in either mode and for any size or format: nothing in the shader list, no blur
    // shader, and no zoom texture until one is needed.
    CALLFUZZ_RULE(s.UseShader() == shaderMode && s.ShaderCount() == 0 && s.BlurShaderIndex() == -1 &&
                      !s.BlurShaderEnabled() && !s.HWImage() && s.DigitalZoomTextureID() == -1,
                  "a new image shader: " + ViewText(V));
    if (sized && size.cx > 0 && size.cy > 0 && s.Valid()) {
      CALLFUZZ_RULE(s.SurfaceFormat() == format && s.SurfaceSize().cx == size.cx && s.SurfaceSize().cy == size.cy,
                    "an image shader built for a size and format holds another: " + ViewText(V));
      ZRPtr<IDirect3DSurface9> base = s.GetBaseSurface();
      D3DSURFACE_DESC desc{};
      CALLFUZZ_RULE(base && SUCCEEDED(base->GetDesc(&desc)) && desc.Width == uint32_t(size.cx) &&
                        desc.Height == uint32_t(size.cy) && desc.Format == format,
                    "the picture surface is not of the size and format it was built for");
      // The picture is backed by a texture exactly in shader mode; in surface mode there is a
      // surface alone.
      CALLFUZZ_RULE(shaderMode == (s.TextureID() != -1), "a picture texture in surface mode or none in shader mode");
    }
    // Without a size, or with a side of 0, there must be no surface and no texture, and Valid()
    // must say so. A side of -1 is judged by neither this rule nor the one above.
    if (!sized || size.cx == 0 || size.cy == 0)
      CALLFUZZ_RULE(!s.Valid() && s.SurfaceID() == -1 && s.TextureID() == -1, "an image shader without a size: " +
                                                                                ViewText(V));
    return;
  }
  TZRImageShader &s = *V.Shader;
  switch (AIn.Pick(16)) {
  case 0: {
    // A surface of the program's, in one colour.
    const uint32_t w = uint32_t(1 + AIn.Pick(40)), h = uint32_t(1 + AIn.Pick(40));
    const uint32_t color = 0xFF000000u | (AIn.U32() & 0xFFFFFF);
    int32_t id = -1;
    TTrail::Note("a surface of the program's " + std::to_string(w) + "x" + std::to_string(h) + " " + Hex(color));
    if (FAILED(DirectXResourceMgr->CreateRenderTarget(V.Device, w, h, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                      id)))
      break;
    V.Device->D3DDevice()->ColorFill(DirectXResourceMgr->GetSurface(id)->Surface.Get(), nullptr, color);
    // The number is noted at once, because the clean-up at the end of the input knows only the
    // surfaces in this list. One left out would show as a live record too many.
    V.Surfaces.push_back(id);
    break;
  }
  case 1: {
    if (V.Surfaces.empty()) break;
    const size_t k = size_t(AIn.Pick(int(V.Surfaces.size())));
    const int32_t id = V.Surfaces[k];
    const TOutcome o =
        Checked(AIn, "TZRImageShader::Update(surface)", TExpect::Either, state, [&] { s.Update(id, D3DFMT_X8R8G8B8); });
    // Update may have replaced the picture whether or not it raised, so its colour counts as
    // unknown from here. It becomes known again only after a successful copy in surface mode.
    gPictureKnown = false;
    if (o.Raised) break;
    PZRDirectXSurface rec = DirectXResourceMgr->GetSurface(id);
    if (!s.UseShader() && s.Valid()) {
      CALLFUZZ_RULE(s.SurfaceSize().cx == int32_t(rec->Width) && s.SurfaceSize().cy == int32_t(rec->Height) &&
                        s.SurfaceFormat() == rec->Format,
                    "the image shader did not take the size and format of the surface it copied: " + ViewText(V));
      gPictureKnown = true;
    }
    break;
  }
  case 2: {
    TTrail::Note("TZRImageShader::GetBaseSurface");
    ZRPtr<IDirect3DSurface9> base = s.GetBaseSurface();
    // The record may be missing or marked as deleted. GetBaseSurface must answer null for both and
    // not hand out the surface of a dead record.
    PZRDirectXSurface rec = DirectXResourceMgr->GetSurface(s.SurfaceID());
    CALLFUZZ_RULE(base.Get() == (rec && !rec->Deleted ? rec->Surface.Get() : nullptr),
                  "GetBaseSurface is not the picture surface's record");
    break;
  }
  case 3:
  case 4: {
    const TRect panel = PanelRect(AIn);
    const bool zoom = AIn.Bool();
    // The area is in pixels of the picture, from -2 to 42, while the program's surfaces are at
    // most 40 on a side. It can therefore lie partly or wholly outside the picture.
    const TZRDXRect area(float(AIn.IntIn(-2, 42)), float(AIn.IntIn(-2, 42)), float(AIn.IntIn(-2, 42)),
                         float(AIn.IntIn(-2, 42)));
    ClearBack(V);
    TTrail::Note(std::string("TZRImageShader::Render ") + TRectText(panel) + (zoom ? " " + RectText(area) : ""));
    if (zoom)
      s.Render(TZRDXRect(panel), area, AIn.Bool());
    else
      s.Render(TZRDXRect(panel), AIn.Bool());
    // The check needs a picture of one colour. In shader mode, or before a surface has been copied
    // in, an uneven panel would prove nothing.
    if (gPictureKnown && !s.UseShader()) CheckCopiedInto(V, panel, "Render");
    break;
  }
  case 5: {
    const TRect panel = PanelRect(AIn);
    const TZRDXRect area = Area(AIn);
    const TSize original{AIn.Pick(66) - 1, AIn.Pick(66) - 1};
    const bool begin = AIn.Bool(), animating = AIn.Bool();
    ClearBack(V);
    const TSize size = s.SurfaceSize();
    TZRDXRect shown;
    const TOutcome o = Checked(AIn, "TZRImageShader::RenderDigitalZoom", TExpect::Takes, state, [&] {
      shown = s.RenderDigitalZoom(TZRDXRect(panel), area, original, begin, animating);
    });
    if (o.Raised) break;
    // The even pixel area copied, as a part of the picture again.
    const TRect even = TZRImageShader::EvenPixelRect(area, size);
    const TZRDXRect still(float(even.left / double(size.cx)), float(even.top / double(size.cy)),
                          float(even.right / double(size.cx)), float(even.bottom / double(size.cy)));
    if (s.UseShader())
      CALLFUZZ_RULE(SameEdges(shown, area), "a zoom in shader mode answers another area than it was given");
    else if (animating) // from the zoom texture, or copied as when still when that texture cannot be had
      CALLFUZZ_RULE(SameEdges(shown, area) || SameEdges(shown, still),
                    "an animated zoom answers " + RectText(shown));
    else if (size.cx > 0 && size.cy > 0) {
      // The caller gets the area that was really copied, which may be larger or smaller than the
      // one it asked for because of the even edges. A result equal to the request would be wrong
      // wherever the rounding moved an edge.
      CALLFUZZ_RULE(SameEdges(shown, still), "a still zoom answers " + RectText(shown) + ", the area copied " + RectText(still));
      if (gPictureKnown) CheckCopiedInto(V, panel, "RenderDigitalZoom");
    }
    break;
  }
  case 6: {
    const TZRDXRect area = AIn.Chance(3) ? AnyRect(AIn) : Area(AIn);
    const TSize size{AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 4000), AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 4000)};
    TTrail::Note("EvenPixelRect " + RectText(area) + " " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
    const TRect got = TZRImageShader::EvenPixelRect(area, size);
    // The reference in long double: scaled, floor and ceiling, NaN as 0, the integer range's ends, made even.
    auto edge = [](long double AValue) {
      // NaN arises from a NaN edge and also from an infinite edge times a side of 0. It has no
      // integer, so it is set to 0 before the clamp and the conversion.
      if (std::isnan(AValue)) return int32_t(0);
      return EvenOf(int32_t(std::clamp<long double>(AValue, INT32_MIN, INT32_MAX)));
    };
    // Near edges go down and far edges up, and then each is made even towards zero. In a width of
    // 10, a left edge of 0.35 gives 3 and then 2; a right edge of 0.45 gives 5 and then 4, so the
    // last step can cut off a column.
    const TRect want = MakeRect(edge(std::floor((long double)area.FLeft * size.cx)),
                                edge(std::floor((long double)area.FTop * size.cy)),
                                edge(std::ceil((long double)area.FRight * size.cx)),
                                edge(std::ceil((long double)area.FBottom * size.cy)));
    CALLFUZZ_RULE(got.left == want.left && got.top == want.top && got.right == want.right && got.bottom == want.bottom,
                  "EvenPixelRect gives " + TRectText(got) + ", the reference " + TRectText(want));
    break;
  }
  case 7: {
    // The picture texture drawn as a rectangle, turned or not: one quad with the texture's corners where the
    // turn puts them.
    const TZRDXRect panel(float(AIn.IntIn(-4, 60)), float(AIn.IntIn(-4, 50)), float(AIn.IntIn(-4, 60)),
                          float(AIn.IntIn(-4, 50)));
    const int how = AIn.Pick(5);
    const TZRDXRect tex = Area(AIn);
    const uint32_t color = AIn.U32();
    IDirect3DDevice9 *d3d = V.Device->D3DDevice();
    SoftD3D9::SetRecording(d3d, true);
    SoftD3D9::TakeRecordedDraws(d3d);
    TTrail::Note("TZRImageShader::RenderTexture way " + std::to_string(how) + " " + RectText(panel));
    switch (how) {
    case 0: s.RenderTexture(panel, AIn.Bool()); break;
    case 1: s.RenderTexture(panel, color, AIn.Bool()); break;
    case 2: s.RenderTexture(panel, tex, AIn.Bool()); break;
    case 3: s.RenderTextureLeftRotated(panel); break;
    default: s.RenderTextureRightRotated(panel); break;
    }
    const std::vector<SoftD3D9::TRecordedDraw> draws = SoftD3D9::TakeRecordedDraws(d3d);
    SoftD3D9::SetRecording(d3d, false);
    // One draw is expected in each of the five ways, also for a crossed or empty panel. The
    // corners are read only after the count and the vertex format have been checked.
    CALLFUZZ_RULE(draws.size() == 1 && draws[0].VertexCount() == 4 && draws[0].Type == D3DPT_TRIANGLEFAN &&
                      draws[0].FVF == ZRScreenVertexFVF,
                  "a textured rectangle is not one quad of screen vertices");
    // Corner k of the panel (clockwise from the top left) at (s, t) of the panel; the texture coordinate there.
    const float cs[4] = {0, 1, 1, 0}, ct[4] = {0, 0, 1, 1};
    for (size_t k = 0; k < 4; ++k) {
      const TZRScreenVertex v = draws[0].Vertex<TZRScreenVertex>(k);
      float u, w;
      if (how == 3) { // turned left: the texture's top edge runs up the panel's left edge
        // For the panel's top left corner, s = 0 and t = 0 give the texture coordinate (1, 0), the
        // texture's top right. The bottom left corner, with t = 1, gets (0, 0), the texture's top
        // left.
        u = 1 - ct[k];
        w = cs[k];
      } else if (how == 4) { // turned right: down the panel's right edge
        // Here the panel's top left gets (0, 1), the texture's bottom left, and its top right gets
        // (0, 0). Exchanging the two formulas would turn the picture the wrong way while still
        // filling the panel.
        u = ct[k];
        w = 1 - cs[k];
      } else if (how == 2) {
        u = cs[k] ? tex.FRight : tex.FLeft;
        w = ct[k] ? tex.FBottom : tex.FTop;
      } else {
        u = cs[k];
        w = ct[k];
      }
      // Only the second way passes a colour; the others have to draw with opaque white.
      const uint32_t c = how == 1 ? color : 0xFFFFFFFF;
      CALLFUZZ_RULE(std::memcmp(&v.Texture.u, &u, 4) == 0 && std::memcmp(&v.Texture.v, &w, 4) == 0,
                    "corner " + std::to_string(k) + " of the textured rectangle has texture (" +
                        FloatText(v.Texture.u) + ", " + FloatText(v.Texture.v) + "), the turn puts (" + FloatText(u) +
                        ", " + FloatText(w) + ") there");
      CALLFUZZ_RULE(v.Color == c, "a textured rectangle in another colour");
      const float px = cs[k] ? panel.FRight : panel.FLeft, py = ct[k] ? panel.FBottom : panel.FTop;
      // Within half a pixel, and the single-precision rounding of the far edge (left + width) of a huge panel.
      const double scale = std::max({std::fabs(double(panel.FLeft)), std::fabs(double(panel.FRight)),
                                     std::fabs(double(panel.FTop)), std::fabs(double(panel.FBottom))});
      const auto near = [scale](float AGot, float AWant) {
        // The half pixel leaves room for the shift with which Direct3D 9 lines texels up with
        // pixels. The corners may thus be moved by it or not.
        return std::fabs(double(AGot) - AWant) <= 0.5 + 4e-7 * scale;
      };
      CALLFUZZ_RULE(near(v.Position.x, px) && near(v.Position.y, py),
                    "corner " + std::to_string(k) + " of the textured rectangle is not at the panel's corner");
    }
    break;
  }
  case 8: {
    const float power = float(AIn.Float()), threshold = float(AIn.Float());
    const int32_t type = AIn.IntIn(-1, 3);
    const TOutcome o = Checked(AIn, "TZRImageShader::AddSharpenShader", TExpect::Takes, state,
                               [&] { s.AddSharpenShader(power, threshold, type); });
    // Without pixel shader 2.0 or without the effect file the call returns normally and adds
    // nothing. The model's list then stays as it is, and CheckList at the end confirms it.
    if (!o.Raised && V.PixelShader20 && V.EffectFile) {
      // The new shader is looked up at the place after the model's last one, so an insertion
      // anywhere else shows in CheckList. A NaN parameter leaves the starting value 0, as in
      // SetParams.
      TShaderModel m{s.GetShaderByIndex(int32_t(V.List.size())), type, std::isnan(power) ? 0 : power,
                     std::isnan(threshold) ? 0 : threshold};
      V.List.push_back(m);
      CALLFUZZ_RULE(s.UseShader(), "a shader was added and the image shader is not in shader mode");
    }
    break;
  }
  case 9: {
    const float power = float(AIn.Float()), threshold = float(AIn.Float());
    TTrail::Note("TZRImageShader::SetSharpenShaderParams");
    s.SetSharpenShaderParams(power, threshold);
    // The first shader of the list is changed, whatever it was before: a blur shader standing
    // there becomes a sharpen shader. An empty list stays empty, and NaN keeps the old value.
    if (!V.List.empty()) {
      if (!std::isnan(power)) V.List[0].Power = power;
      if (!std::isnan(threshold)) V.List[0].Threshold = threshold;
      V.List[0].Type = ZRShaderSharpen;
    }
    break;
  }
  case 10: {
    TTrail::Note("TZRImageShader::RemoveSharpenShader");
    // The mode is remembered because the rule depends on the list. Removing a shader turns shader
    // mode off even if others remain, while a call on an empty list must leave the mode alone.
    const bool had = !V.List.empty(), mode = s.UseShader();
    s.RemoveSharpenShader();
    if (had) V.List.erase(V.List.begin());
    CALLFUZZ_RULE(had ? !s.UseShader() : s.UseShader() == mode, "RemoveSharpenShader's shader mode");
    break;
  }
  case 11: {
    // The index before the call is what has to remain when no shader can be added. It may belong
    // to a blur shader added earlier, while the effect file was there.
    const int32_t index = s.BlurShaderIndex();
    const TOutcome o = Checked(AIn, "TZRImageShader::AddBlurShader", TExpect::Takes, state, [&] { s.AddBlurShader(); });
    if (o.Raised) break;
    if (V.PixelShader20 && V.EffectFile) {
      // Each successful call appends another blur shader, and the index names the newest, which is
      // last in the list.
      V.List.push_back(TShaderModel{s.GetShaderByIndex(int32_t(V.List.size())), ZRShaderGrayBlur, 0, 0});
      CALLFUZZ_RULE(s.BlurShaderIndex() == int32_t(V.List.size()) - 1, "the blur shader's index is not its place");
    } else {
      // No blur shader was added: the index names none of the others.
      CALLFUZZ_RULE(s.BlurShaderIndex() == index, "a blur shader that was not added has index " +
                                                      std::to_string(s.BlurShaderIndex()));
    }
    break;
  }
  case 12: {
    const bool enable = AIn.Bool();
    // Both a blur shader and a second one to change places with are needed. Otherwise the model's
    // list stays as it is, and the switch is not checked either.
    const bool turns = s.BlurShaderIndex() != -1 && V.List.size() >= 2;
    const TOutcome o =
        Checked(AIn, "TZRImageShader::SetBlurShader", TExpect::Takes, state, [&] { s.SetBlurShader(enable); });
    if (!o.Raised && turns) {
      // The first shader goes to the end: sharpen, blur becomes blur, sharpen, and the next call
      // brings back the first order. The turn happens for switching on and off alike, even twice
      // the same way.
      std::rotate(V.List.begin(), V.List.begin() + 1, V.List.end());
      CALLFUZZ_RULE(s.BlurShaderEnabled() == enable, "SetBlurShader did not record its switch");
    }
    break;
  }
  case 13:
    TTrail::Note("TZRImageShader::Clear");
    s.Clear();
    V.List.clear();
    CALLFUZZ_RULE(!s.UseShader(), "Clear left shader mode on");
    break;
  case 14:
    TTrail::Note("TZRImageShader::ForceUseShaderMode");
    s.ForceUseShaderMode();
    CALLFUZZ_RULE(s.UseShader(), "ForceUseShaderMode left surface mode on");
    break;
  default:
    // The effect file comes or goes (a user edits the data folder while the program runs).
    TTrail::Note("the effect file comes or goes");
    // Only the folder changes. Shaders already in the list must stay, with their parameters, and
    // the difference shows at the next attempt to add one.
    DataFolderCall(V, AIn.Bool());
    break;
  }
  // The list is compared after each call on an existing image shader, including those that should
  // not touch it, such as a render. A raised call ends here too, with the model unchanged.
  CheckList(V);
}

// ---- Balance ---------------------------------------------------------------------------------------------------

int64_t LiveOf(int AKind) {
  // The kinds are 0 for textures, 1 for surfaces and anything else for effects. They are counted
  // apart, so a lost texture cannot be made up for by a surface released too often.
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (AKind == 0) return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetTexture(i); });
  if (AKind == 1) return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetSurface(i); });
  return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetEffect(i); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The process number in the name keeps fuzzers that run side by side from sharing a folder, and
  // from deleting each other's effect file on exit.
  const auto root = std::filesystem::temp_directory_path() / ("korvane-image-shader-calls-" + std::to_string(getpid()));
  gWithFile = root / "with";
  gWithoutFile = root / "without";
  std::filesystem::create_directories(gWithFile);
  std::filesystem::create_directories(gWithoutFile);
  // The paths are globals built before this handler is registered, so they still exist when it
  // runs. The form of remove_all that takes an error code is used because an exception leaving an
  // exit handler would end the process abnormally.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gWithFile.parent_path(), ec);
  });
  // The stream is a temporary and closes at the end of this statement, so the file is complete on
  // disk before the first input looks for it.
  std::ofstream(gWithFile / ZRSharpenEffectFileName) << "technique Sharpen { pass P0 { } }\n";
  // The monitor has to be declared before a device is created. Its size is the one CheckCopiedInto
  // takes for the back buffer.
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, kBackWidth, kBackHeight, true}});
  SetScreenSource(TScreenSource::Direct3DAdapters);
  DisplayTest::SetCodecVideoFeatures();
  // A message box (what an effect compiler said) answers at once.
  SetMessageDlgSink([](const std::string &, TMsgDlgType, TMsgDlgButtons) { return mrOk; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  // This flag is a global and would carry over from the previous input. Each input has to start
  // from the same state, or a finding could not be repeated from its bytes alone.
  gPictureKnown = false;
  TView view;
  view.PixelShader20 = in.Bool();
  std::optional<DisplayTest::TFakeDirect3DScope> fake;
  if (view.PixelShader20) {
    // The altered capabilities must be in place before the engine and the device are created
    // below. The scope is let go only after the engine is destroyed.
    fake.emplace();
    fake->Fake->EditCaps = [](D3DCAPS9 &ACaps) { ACaps.PixelShaderVersion = 0xFFFF0200; };
  }
  DataFolderCall(view, in.Bool());
  // The inner block makes the device go out of scope before DestroyDirectXEngine is called.
  CreateDirectXEngine();
  {
    TZRDirectX device(nullptr, 0, "DirectX0", true, 0, 0, false, true);
    view.Device = &device;
    TBalance balance;
    balance.Count("live textures", [] { return LiveOf(0); });
    balance.Count("live surfaces", [] { return LiveOf(1); });
    balance.Count("live effects", [] { return LiveOf(2); });
    // Counting starts after the device is built, so the records the device made for itself belong
    // to the starting figure and are not taken for leaks.
    balance.Start();
    // The images begin with no sizes and no layers, and so do their models. The pairs therefore
    // match before the first CreateMemImage.
    TImages images;
    for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) {
      switch (in.Pick(5)) {
      case 0: RectCall(in); break;
      case 1: GeometryCall(in); break;
      case 2: MemImageCall(in, images); break;
      case 3: ShaderHelperCall(in, device); break;
      default: ImageShaderCall(in, view); break;
      }
    }
    TTrail::Note("the image shader and the program's surfaces let go");
    // The image shader goes first, then the surfaces, and only then are the records counted. It
    // must also happen inside this block, because the view is declared outside it and would
    // otherwise keep the image shader longer than its device.
    view.Shader.reset();
    for (int32_t id : view.Surfaces) DirectXResourceMgr->DeleteSurface(id);
    balance.Check("once the image shader and the program's surfaces were gone");
  }
  DestroyDirectXEngine();
  fake.reset();
  SetDataFolder("");
  gIn = nullptr;
  return 0;
}
