// Values at and past the ends of what the drawing operations take: line widths, point and index counts,
// rectangles (crossed, no number, infinite, beyond the integer range), circle radii and segment counts, alpha
// line sizes and components, textured rectangles, the angle and scale of a paper's transform, and the object
// renderers' devices and paths. Each row draws on the software device and is held to the calls it makes, the
// pixels it gives (or none) and a device left in its normal states.
#include <cfloat>
#include <climits>
#include <cmath>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "display/ZRDisplayUtils.h"
#include "tests/display/DrawTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace draw_values_test {
using namespace DrawTest;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF, kGreen = 0xFF00FF00;
const float kNaN = NAN, kInf = INFINITY;

const std::string kCullOff = "SetRenderState(22,1)", kCullCCW = "SetRenderState(22,3)";
const std::string kUnbind = "SetTexture(0,0)", kFVF = "SetFVF(324)";
const std::vector<std::string> kThin = {kUnbind, kFVF, "DrawPrimitiveUP(2,1,28)"};
const std::vector<std::string> kThick = {kCullOff, kFVF, "DrawPrimitiveUP(6,2,28)", kCullCCW};
const std::vector<std::string> kBordered = {kFVF,      kCullOff, "DrawPrimitiveUP(6,2,28)",
                                            kUnbind,   "DrawPrimitiveUP(3,4,28)", kCullCCW};
const std::vector<std::string> kDirection = {kFVF, "DrawIndexedPrimitiveUP(4,0,7,5,101,28)", "DrawPrimitiveUP(3,7,28)"};
const std::vector<std::string> kArrowCalls = {kCullOff, kFVF, "DrawIndexedPrimitiveUP(4,0,7,5,101,28)",
                                              "DrawPrimitiveUP(3,7,28)", kCullCCW};
const std::vector<std::string> kTableCircle = {kCullOff, kFVF, "DrawPrimitiveUP(6,18,28)", "DrawPrimitiveUP(3,20,28)",
                                               kCullCCW};
const std::vector<std::string> kQuad = {kFVF, "DrawPrimitiveUP(6,2,28)"};
const TZRVectorArray kArrow = {{10, 25}, {40, 25}, {40, 35}, {60, 20}, {40, 5}, {40, 15}, {10, 15}, {10, 25}};

// What a row must leave on the target: nothing, a known picture, or pixels the row does not pin down (the
// drawing is refused by the device half way, or its shape follows from the Part only through the device).
enum TPixels { pxNone, pxPicture, pxAny };

struct TValueRow {
  const char *Name;
  std::function<void(TZRDirectX &)> Draw;
  std::vector<std::string> Calls;
  TPixels Pixels;
  std::function<uint32_t(int32_t, int32_t)> Picture = nullptr;
};

// White where AInside holds, black elsewhere.
std::function<uint32_t(int32_t, int32_t)> White(std::function<bool(int32_t, int32_t)> AInside) {
  return [AInside](int32_t x, int32_t y) { return AInside(x, y) ? kWhite : kBlack; };
}

std::string SegmentCircleCalls(int64_t ASegments) {
  return "DrawPrimitiveUP(6," + std::to_string(ASegments - 2) + ",28)";
}

} // namespace

class DrawValues : public TDrawTest {
protected:
  // Each row makes exactly its calls, leaves culling at CCW, and gives its picture.
  void ExpectRows(const std::vector<TValueRow> &ARows) {
    for (const TValueRow &r : ARows) {
      SCOPED_TRACE(r.Name);
      Clear(kBlack);
      DX->SetTexture(-1);
      Record();
      r.Draw(*DX);
      EXPECT_EQ(Calls(), r.Calls);
      EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
      if (r.Pixels == pxNone) ExpectShape(kWhite, [](int32_t, int32_t) { return false; });
      if (r.Pixels == pxPicture) ExpectPicture(r.Picture);
    }
  }
};

TEST_F(DrawValues, LinesArrowsAndTheirWidths) {
  const D3DXVECTOR2 a(10, 10), b(20, 10);
  auto band = White([](int32_t x, int32_t) { return x >= 10 && x <= 19; });
  ExpectRows({
      {"thin line from a point that is no number", [](TZRDirectX &d) { d.RenderLine({kNaN, 10}, {20, 10}, kWhite); },
       kThin, pxNone},
      {"thin line between infinities", [](TZRDirectX &d) { d.RenderLine({-kInf, 10}, {kInf, 10}, kWhite); }, kThin,
       pxNone},
      {"thin line far beyond both sides", [](TZRDirectX &d) { d.RenderLine({-1e30f, 10}, {1e30f, 10}, kWhite); },
       kThin, pxPicture, White([](int32_t, int32_t y) { return y == 10; })},
      {"thin line at the ends of the integer range",
       [](TZRDirectX &d) { d.RenderLine({float(INT_MIN), 10}, {float(INT_MAX), 10}, kWhite); }, kThin, pxPicture,
       White([](int32_t, int32_t y) { return y == 10; })},
      {"width -2 reaches as far as 2", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, -2.0f); }, kThick, pxPicture,
       White([](int32_t x, int32_t y) { return InBox(x, y, 10, 8, 19, 11); })},
      {"width 1", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, 1.0f); }, kThick, pxPicture,
       White([](int32_t x, int32_t y) { return InBox(x, y, 10, 9, 19, 10); })},
      {"the smallest width is a quad without area", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, FLT_MIN); },
       kThick, pxNone},
      {"width that is no number", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, kNaN); }, kThick, pxNone},
      {"infinite width", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, kInf); }, kThick, pxNone},
      {"minus infinite width", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, -kInf); }, kThick, pxNone},
      {"width 1e30 covers the line's columns", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, 1e30f); }, kThick,
       pxPicture, band},
      {"the largest width", [=](TZRDirectX &d) { d.RenderLine(a, b, kWhite, FLT_MAX); }, kThick, pxPicture, band},
      // No shortcut for width 0 with a border: the quad has no area, its outline runs along the line and back.
      {"bordered line of width 0", [=](TZRDirectX &d) { d.RenderLine(a, b, kGreen, kWhite, 0.0f); }, kBordered,
       pxPicture, White([](int32_t x, int32_t y) { return y == 10 && x >= 10 && x <= 20; })},
      {"bordered line of a width that is no number", [=](TZRDirectX &d) { d.RenderLine(a, b, kGreen, kWhite, kNaN); },
       kBordered, pxNone},
      {"bordered line of length 0 and infinite width", [=](TZRDirectX &d) { d.RenderLine(a, a, kGreen, kWhite, kInf); },
       {}, pxNone},
      {"direction of width 0: its border along the line and back",
       [](TZRDirectX &d) { d.RenderDirection({10, 20}, {50, 20}, kGreen, kWhite, 0); }, kDirection, pxPicture,
       White([](int32_t x, int32_t y) { return y == 20 && x >= 10 && x <= 50; })},
      {"direction from a point that is no number",
       [](TZRDirectX &d) { d.RenderDirection({kNaN, 20}, {50, 20}, kGreen, kWhite, 4); }, kDirection, pxNone},
      {"direction of a width that is no number",
       [](TZRDirectX &d) { d.RenderDirection({10, 20}, {50, 20}, kGreen, kWhite, kNaN); }, kDirection, pxNone},
      {"direction just 0.001 long", [](TZRDirectX &d) { d.RenderDirection({10, 20}, {10.001f, 20}, kGreen, kWhite, 4); },
       kDirection, pxAny},
      {"direction shorter than 0.001",
       [](TZRDirectX &d) { d.RenderDirection({10, 20}, {10.0009f, 20}, kGreen, kWhite, 4); }, {}, pxNone},
      {"arrow of no points", [](TZRDirectX &d) { d.RenderArrow({}, kGreen, kWhite); }, {}, pxNone},
      {"arrow of 7 points", [](TZRDirectX &d) { d.RenderArrow(TZRVectorArray(kArrow.begin(), kArrow.end() - 1), kGreen, kWhite); },
       {}, pxNone},
      {"arrow of a point that is no number",
       [](TZRDirectX &d) {
         TZRVectorArray p = kArrow;
         p[3] = {kNaN, kNaN};
         d.RenderArrow(p, kGreen, kWhite);
       },
       kArrowCalls, pxAny},
      {"vector whose direction is no number", [](TZRDirectX &d) { d.RenderVector({10, 10}, {kNaN, 0}, kWhite); }, kThin,
       pxNone},
  });
}

// A direction of negative width keeps its usual geometry: the shaft's sides swap and the head's base lies
// 3 |width| past the tip.
TEST_F(DrawValues, ADirectionOfNegativeWidthKeepsItsGeometry) {
  Record();
  DX->RenderDirection({10, 20}, {50, 20}, kGreen, kWhite, -4);
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(PointText(Positions<TZRScreenVertex>(draws[0])), "(10,18) (62,18) (62,14) (50,20) (62,26) (62,22) (10,22)");
  // An arrow of eight points and more reads the first eight.
  TZRVectorArray nine = kArrow;
  nine.push_back({0, 0});
  Record();
  DX->RenderArrow(nine, kGreen, kWhite);
  const auto arrow = Draws();
  ASSERT_EQ(arrow.size(), 2u);
  EXPECT_EQ(PointText(Positions<TZRScreenVertex>(arrow[1])),
            "(10,25) (40,25) (40,35) (60,20) (40,5) (40,15) (10,15) (10,25)");
}

// Rings grow inwards until they meet: a width past half the rectangle fills it and never reaches outside.
TEST_F(DrawValues, RectangleOutlinesAndTheirRings) {
  ExpectRows({
      {"rectangle that is no number", [](TZRDirectX &d) { d.RenderRect(TZRDXRect(kNaN, kNaN, kNaN, kNaN), kWhite, uint8_t(2)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,4,28)"}, pxNone},
      {"widest rings in a 6 x 6 rectangle", [](TZRDirectX &d) { d.RenderRect(TZRDXRect(20, 20, 26, 26), kWhite, uint8_t(255)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,12,28)"}, pxPicture,
       White([](int32_t x, int32_t y) { return InBox(x, y, 20, 20, 25, 25); })},
      {"4 rings in a 6 x 6 rectangle", [](TZRDirectX &d) { d.RenderRect(TZRDXRect(20, 20, 26, 26), kWhite, uint8_t(4)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,12,28)"}, pxPicture,
       White([](int32_t x, int32_t y) { return InBox(x, y, 20, 20, 25, 25); })},
      {"3 rings in a 5 x 9 rectangle", [](TZRDirectX &d) { d.RenderRect(TZRDXRect(20, 20, 25, 29), kWhite, uint8_t(3)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,12,28)"}, pxPicture,
       White([](int32_t x, int32_t y) { return InBox(x, y, 20, 20, 24, 28); })},
      {"crossed rectangle: its one outline", [](TZRDirectX &d) { d.RenderRect(TZRDXRect(25, 20, 5, 5), kWhite, uint8_t(3)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,4,28)"}, pxPicture,
       White([](int32_t x, int32_t y) { return OnBoxOutline(x, y, 5, 5, 25, 20); })},
      {"rectangle far beyond the target",
       [](TZRDirectX &d) { d.RenderRect(TZRDXRect(-1e30f, -1e30f, 1e30f, 1e30f), kWhite, uint8_t(1)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,4,28)"}, pxNone},
      {"four lines, one of them no number",
       [](TZRDirectX &d) { d.RenderRect(TZRDXRect(kNaN, 5, 25, 20), kWhite, false); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,1,28)", kUnbind, kFVF, "DrawPrimitiveUP(2,1,28)", kUnbind, kFVF,
        "DrawPrimitiveUP(2,1,28)", kUnbind, kFVF, "DrawPrimitiveUP(2,1,28)"},
       pxPicture, White([](int32_t x, int32_t y) { return x == 25 && y >= 5 && y <= 19; })},
  });
}

TEST_F(DrawValues, PolygonPointAndIndexCounts) {
  std::vector<TPoint> many;
  for (int i = 0; i < 1000; ++i)
    many.push_back({32 + LONG(std::lround(10 * std::cos(i * 2 * M_PI / 1000))),
                    24 + LONG(std::lround(10 * std::sin(i * 2 * M_PI / 1000)))});
  const std::vector<TPoint> far = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
  const std::vector<TPoint> square = {{8, 8}, {24, 8}, {24, 24}, {8, 24}};
  auto fill = White([](int32_t x, int32_t y) { return InBox(x, y, 8, 8, 23, 23); });
  ExpectRows({
      {"no points", [](TZRDirectX &d) { d.RenderFilledPolygon({}, kWhite); }, {}, pxNone},
      {"a thousand points", [=](TZRDirectX &d) { d.RenderFilledPolygon(many, kWhite); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,998,28)", kCullCCW}, pxAny},
      {"points at the ends of the integer range cover the target",
       [=](TZRDirectX &d) { d.RenderFilledPolygon(far, kWhite); }, {kFVF, kCullOff, "DrawPrimitiveUP(6,2,28)", kCullCCW},
       pxPicture, White([](int32_t, int32_t) { return true; })},
      {"one colour per point and more", [=](TZRDirectX &d) { d.RenderColorFilledPolygon(square, std::vector<uint32_t>(9, kWhite)); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,2,28)", kCullCCW}, pxPicture, fill},
      {"no colours", [=](TZRDirectX &d) { d.RenderColorFilledPolygon(square, {}); }, {}, pxNone},
      {"no indices", [=](TZRDirectX &d) { d.RenderIndexedFilledPolygon(square, {}, kWhite); }, {}, pxNone},
      {"the last index of the points", [=](TZRDirectX &d) {
         d.RenderIndexedFilledPolygon(square, std::vector<uint16_t>{0, 1, 3, 1, 2, 3}, kWhite);
       },
       {kFVF, kCullOff, "DrawPrimitiveUP(4,2,28)", kCullCCW}, pxPicture, fill},
      {"the largest index", [=](TZRDirectX &d) {
         d.RenderIndexedFilledPolygon(square, std::vector<uint16_t>{0, 1, 65535}, kWhite);
       },
       {}, pxNone},
      {"vertices that are no number", [](TZRDirectX &d) {
         const TZRScreenVertex v{{kNaN, kNaN, 0, 1}, kWhite, {0, 0}};
         d.RenderPolygon(std::vector<TZRScreenVertex>{v, v, v}, kWhite, true);
       },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,1,28)", kUnbind, "DrawPrimitiveUP(3,3,28)", kCullCCW}, pxNone},
  });
}

// The table circle keeps its directions apart from its rim: whatever radius came before, the next circle has
// its 20 rim points at 18 degree steps.
TEST_F(DrawValues, CircleRadiiAndSegmentCounts) {
  ExpectRows({
      {"radius that is no number", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, kNaN, kWhite, 0, true, kWhite); },
       kTableCircle, pxNone},
      {"infinite radius", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, kInf, kWhite, 0, true, kWhite); },
       kTableCircle, pxNone},
      {"radius 1e30 covers the target",
       [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 1e30f, kWhite, 0, false, kWhite); },
       {kCullOff, kFVF, "DrawPrimitiveUP(6,18,28)", kCullCCW}, pxPicture, White([](int32_t, int32_t) { return true; })},
      {"centre at the ends of the integer range",
       [](TZRDirectX &d) { d.RenderCircle(TPoint{INT_MAX, INT_MIN}, 5, kWhite, 0, true, kWhite); }, kTableCircle, pxNone},
      {"border circle of a radius that is no number",
       [](TZRDirectX &d) { d.RenderCircleBorder(TPoint{30, 20}, kNaN, kWhite); },
       {kCullOff, kFVF, "DrawPrimitiveUP(3,20,28)", kCullCCW}, pxNone},
      {"INT_MIN segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, INT_MIN, kWhite, 0, true, kWhite); }, {},
       pxNone},
      {"-1 segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, -1, kWhite, 0, true, kWhite); }, {}, pxNone},
      {"0 segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 0, kWhite, 0, true, kWhite); }, {}, pxNone},
      {"2 segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 2, kWhite, 0, true, kWhite); }, {}, pxNone},
      {"3 segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 3, kWhite, 0, true, kWhite); },
       {kCullOff, kFVF, SegmentCircleCalls(3), "DrawPrimitiveUP(3,3,28)", kCullCCW}, pxAny},
      {"INT_MAX segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, INT_MAX, kWhite, 0, true, kWhite); }, {},
       pxNone},
      {"INT_MAX segments, transformed", [](TZRDirectX &d) { d.RenderCircle_T(TPoint{30, 20}, 5, INT_MAX, kWhite, 0, true, kWhite); },
       {}, pxNone},
      {"INT_MAX segments, three texture coordinates",
       [](TZRDirectX &d) { d.RenderCircle_T3({30, 20}, 5, INT_MAX, kWhite, 0, true, kWhite); }, {}, pxNone},
  });
  // The next table circle, after the radii above, has its full shape.
  Record();
  DX->RenderCircle(TPoint{30, 20}, 10, kWhite, 0, false, 0);
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  for (size_t i = 0; i < 20; ++i) {
    const double angle = double(i) * 18 * M_PI / 180;
    const TZRScreenVertex v = draws[0].Vertex<TZRScreenVertex>(i);
    EXPECT_NEAR(v.Position.x, 30 + 10 * std::cos(angle), 1e-4) << i;
    EXPECT_NEAR(v.Position.y, 20 + 10 * std::sin(angle), 1e-4) << i;
  }

  // An adapter that draws at most 64 primitives in one call: 66 segments are the most whose fan it fills (its
  // border of 2 more lines is the device's to refuse); one more is refused before its list is made.
  DisplayTest::TFakeDirect3DScope fake;
  fake.Fake->EditCaps = [](D3DCAPS9 &ACaps) { ACaps.MaxPrimitiveCount = 64; };
  TZRDirectX small(nullptr, 0, "Caps", false, kWidth, kHeight, true, false);
  ASSERT_TRUE(small.Valid()) << small.FormattedErrors();
  IDirect3DDevice9 *dev = small.D3DDevice();
  dev->BeginScene();
  SoftD3D9::SetRecording(dev, true);
  for (int32_t segments : {66, 67, INT_MAX}) {
    SCOPED_TRACE(segments);
    SoftD3D9::TakeRecording(dev);
    small.RenderCircle(TPoint{30, 20}, 5, segments, kWhite, 0, true, kWhite);
    small.RenderCircle_T(TPoint{30, 20}, 5, segments, kWhite, 0, true, kWhite);
    small.RenderCircle_T3({30, 20}, 5, segments, kWhite, 0, true, kWhite);
    const std::vector<std::string> fits = {kCullOff, kFVF, "DrawPrimitiveUP(6,64,28)", "DrawPrimitiveUP(3,66,28)",
                                           kCullCCW, "DrawPrimitiveUP(6,64,24)", "DrawPrimitiveUP(3,66,24)",
                                           "DrawPrimitiveUP(6,64,28)", "DrawPrimitiveUP(3,66,28)"};
    EXPECT_EQ(SoftD3D9::TakeRecording(dev), segments == 66 ? fits : std::vector<std::string>{});
  }
  SoftD3D9::SetRecording(dev, false);
  dev->EndScene();
}

// Sizes and offsets of alpha lines reach as far as they say; components pass unmasked into the colours.
TEST_F(DrawValues, AlphaLineSizesAndComponents) {
  Dev()->SetFVF(ZRScreenVertexFVF);
  ExpectRows({
      {"size INT_MAX spans the row",
       [](TZRDirectX &d) { d.RenderHoriztalAlphaLine(TPoint{30, 20}, INT_MAX, 0, 255, 255, 255, 255, 255); },
       {"DrawPrimitiveUP(3,2,28)"}, pxPicture, White([](int32_t, int32_t y) { return y == 20; })},
      {"negative size and INT_MIN offset",
       [](TZRDirectX &d) { d.RenderHoriztalAlphaLine(TPoint{30, 20}, -5, INT_MIN, 255, 255, 255, 255, 255); },
       {"DrawPrimitiveUP(3,2,28)"}, pxNone},
      {"size 0", [](TZRDirectX &d) { d.RenderVerticalAlphaLine(TPoint{30, 20}, 0, 0, 255, 255, 255, 255, 255); },
       {"DrawPrimitiveUP(3,2,28)"}, pxNone},
  });
  Record();
  DX->RenderVerticalAlphaLine(TPoint{30, 20}, 5, 0, 256, -1, 0, 255, 0x80);
  DX->RenderHoriztalAlphaLine(TPoint{30, 20}, 5, 0, 0, 0, 0x1FF, -1, INT_MIN);
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 2u);
  // Green -1 fills the three upper bytes, over both alphas; alpha -1 and INT_MIN keep their lowest byte.
  EXPECT_EQ(Colors<TZRScreenVertex>(draws[0]), (std::vector<uint32_t>{0xFFFFFF00, 0xFFFFFF00, 0xFFFFFF00}));
  EXPECT_EQ(Colors<TZRScreenVertex>(draws[1]), (std::vector<uint32_t>{0xFF0001FF, 0x000001FF, 0xFF0001FF}));
}

TEST_F(DrawValues, TexturedRectangles) {
  const std::vector<uint32_t> five = {kWhite, kWhite, kWhite, kWhite, 0};
  ExpectRows({
      // Culling stays at CCW: a rectangle crossed in one direction turns its back, crossed in both it shows.
      {"crossed left and right", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(30, 10, 10, 20), kWhite); }, kQuad,
       pxNone},
      {"crossed both ways", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(30, 20, 10, 10), kWhite); }, kQuad,
       pxPicture, White([](int32_t x, int32_t y) { return InBox(x, y, 10, 10, 29, 19); })},
      {"an edge that is no number", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(kNaN, 10, 30, 20), kWhite); },
       kQuad, pxNone},
      {"infinite", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(-kInf, -kInf, kInf, kInf), kWhite); }, kQuad,
       pxNone},
      {"far beyond the target", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(-1e30f, -1e30f, 1e30f, 1e30f), kWhite); },
       kQuad, pxPicture, White([](int32_t, int32_t) { return true; })},
      {"empty", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(10, 10, 10, 20), kWhite); }, kQuad, pxNone},
      {"five corner colours: the first four", [=](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(10, 10, 30, 20), five); },
       kQuad, pxPicture, White([](int32_t x, int32_t y) { return InBox(x, y, 10, 10, 29, 19); })},
      {"no corner colours", [](TZRDirectX &d) { d.RenderTexturedRect(TZRDXRect(10, 10, 30, 20), std::span<const uint32_t>()); },
       {}, pxNone},
      {"no corner colours, transformed",
       [](TZRDirectX &d) { d.RenderTexturedRect_T(TZRDXRect(10, 10, 30, 20), std::span<const uint32_t>()); }, {}, pxNone},
  });
}

// The paper's transform, made by the 2-D transformation of an angle and a scale about the target's centre,
// under the orthographic projection of the target. A 16 x 16 square around the centre: turned by any angle
// that is a number it keeps its area, mirrored once it turns its back to the device's CCW culling (which the
// transformed drawing leaves alone), and a transform that is no number draws nothing.
TEST_F(DrawValues, AnglesAndScalesOfThePapersTransform) {
  const D3DXVECTOR2 centre(32, 24);
  D3DMATRIX identity{}, projection{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1;
  projection._11 = 2.0f / kWidth;
  projection._22 = -2.0f / kHeight;
  projection._33 = projection._44 = 1;
  projection._41 = -1;
  projection._42 = 1;
  const std::vector<TPoint> square = {{24, 16}, {40, 16}, {40, 32}, {24, 32}};
  struct TRow {
    const char *Name;
    float Angle;
    D3DXVECTOR2 Scale;
    int Lit; // -1: about the square's 256 pixels, as a turned square covers them
  } rows[] = {
      {"unchanged", 0, {1, 1}, 256},
      {"half a turn", float(M_PI), {1, 1}, 256},
      {"a quarter turn", float(M_PI / 2), {1, 1}, 256},
      {"an angle of 1e30", 1e30f, {1, 1}, -1},
      {"the largest angle", FLT_MAX, {1, 1}, -1},
      {"an angle that is no number", kNaN, {1, 1}, 0},
      {"an infinite angle", kInf, {1, 1}, 0},
      {"scale 0", 0, {0, 0}, 0},
      {"scale 0 across", 0, {0, 1}, 0},
      {"mirrored", 0, {-1, 1}, 0},
      {"mirrored both ways", 0, {-1, -1}, 256},
      {"doubled", 0, {2, 2}, 1024},
      {"scale 1e6 covers the target", 0, {1e6f, 1e6f}, kWidth * kHeight},
      {"a scale that is no number", 0, {kNaN, 1}, 0},
      {"an infinite scale", 0, {kInf, kInf}, 0},
  };
  DX->SetTexture(-1);
  for (const TRow &r : rows) {
    SCOPED_TRACE(r.Name);
    Clear(kBlack);
    D3DXMATRIX world;
    D3DXMatrixTransformation2D(&world, &centre, 0, &r.Scale, &centre, r.Angle, nullptr);
    Dev()->SetTransform(D3DTS_WORLD, &world);
    Dev()->SetTransform(D3DTS_VIEW, &identity);
    Dev()->SetTransform(D3DTS_PROJECTION, &projection);
    Dev()->SetFVF(ZRScreenVertexFVF_T);
    Record();
    DX->RenderFilledPolygon_T(square, kWhite);
    EXPECT_EQ(Calls(), std::vector<std::string>{"DrawPrimitiveUP(6,2,24)"});
    int lit = 0;
    for (uint32_t p : Pixels()) {
      lit += p == kWhite;
      EXPECT_TRUE(p == kWhite || p == kBlack);
    }
    if (r.Lit >= 0) {
      EXPECT_EQ(lit, r.Lit);
    } else {
      EXPECT_NEAR(lit, 256, 40);
    }
  }
}

// An object renderer without a device draws nothing and changes nothing; the path slots take the point counts
// and widths of the paths.
TEST_F(DrawValues, ObjectRenderersWithoutADeviceAndPathValues) {
  TZRDirectXObjectRenderer screen(nullptr);
  TZRDirectXTransformedRenderer transformed(nullptr);
  const std::vector<TPoint> square = {{8, 8}, {24, 8}, {24, 24}, {8, 24}};
  const TZRDXRect rect(5, 5, 25, 20);
  const std::vector<uint32_t> colors = {kWhite, kWhite, kWhite, kWhite};
  Record();
  for (TZRDirectXObjectRenderer *r : {static_cast<TZRDirectXObjectRenderer *>(&screen),
                                      static_cast<TZRDirectXObjectRenderer *>(&transformed)}) {
    r->SetFVF();
    r->RenderLine({1, 1}, {5, 5}, kWhite);
    r->RenderLine({1, 1}, {5, 5}, kWhite, 2.0f);
    r->RenderLine({1, 1}, {5, 5}, kWhite, kWhite, 2.0f);
    r->RenderPolygon(square, kWhite);
    r->RenderPolygon(std::span<const TPoint>(square), kWhite, true);
    r->RenderFilledPolygon(square, kWhite);
    r->RenderIndexedFilledPolygon(square, std::vector<uint16_t>{0, 1, 2}, kWhite);
    r->RenderRect(rect, kWhite, uint8_t(2));
    r->RenderRect(rect, kWhite, true);
    r->RenderTexturedRect(rect, kWhite);
    r->RenderTexturedRect(rect, colors);
    r->RenderTexturedRect(rect, kWhite, {0, 0}, {1, 0}, {1, 1}, {0, 1});
    r->RenderTexturedRect(rect, kWhite, rect);
    r->RenderCircle(TPoint{20, 20}, 5, kWhite, 0, true, kWhite);
    r->RenderCircle(TPoint{20, 20}, 5, 7, kWhite, 0, true, kWhite);
    r->RenderVerticalAlphaLine(TPoint{20, 20}, 5, 0, 1, 2, 3, 4, 5);
    r->RenderHoriztalAlphaLine(TPoint{20, 20}, 5, 0, 1, 2, 3, 4, 5);
    r->RenderDirection({1, 1}, {40, 1}, kWhite, kWhite, 3);
    r->RenderArrow(kArrow, kWhite, kWhite);
  }
  EXPECT_TRUE(Calls().empty());
  ExpectShape(kWhite, [](int32_t, int32_t) { return false; });

  // Paths: fewer than two points draw nothing, whatever the count's sign; widths draw the band, its outline
  // or nothing.
  std::vector<TZRScreenVertex> path(2);
  path[0].Position = {10, 20, 0, 1};
  path[1].Position = {40, 20, 0, 1};
  struct TPath {
    const char *Name;
    int32_t Count;
    float Width;
    std::vector<std::string> Calls;
    std::function<bool(int32_t, int32_t)> Band; // pixels of the band's colour; nullptr: none
  } paths[] = {
      {"INT_MIN points", INT_MIN, 2, {}, nullptr},
      {"-1 points", -1, 2, {}, nullptr},
      {"0 points", 0, 2, {}, nullptr},
      {"1 point", 1, 2, {}, nullptr},
      {"2 points", 2, 2, {kUnbind, kFVF, "DrawPrimitiveUP(4,2,28)"},
       [](int32_t x, int32_t y) { return InBox(x, y, 10, 18, 39, 21); }},
      {"width 0", 2, 0, {kUnbind, kFVF, "DrawPrimitiveUP(4,2,28)"}, nullptr},
      // Its edges swap sides, so its triangles turn their backs to the device's CCW culling.
      {"width -2", 2, -2, {kUnbind, kFVF, "DrawPrimitiveUP(4,2,28)"}, nullptr},
      {"width that is no number", 2, kNaN, {kUnbind, kFVF, "DrawPrimitiveUP(4,2,28)"}, nullptr},
      {"infinite width", 2, kInf, {kUnbind, kFVF, "DrawPrimitiveUP(4,2,28)"}, nullptr},
      {"width 1e30 covers the path's columns", 2, 1e30f, {kUnbind, kFVF, "DrawPrimitiveUP(4,2,28)"},
       [](int32_t x, int32_t) { return x >= 10 && x <= 39; }},
  };
  TZRDirectXObjectRenderer onDevice(DX.get());
  for (const TPath &p : paths) {
    SCOPED_TRACE(p.Name);
    Clear(kBlack);
    Record();
    onDevice.RenderPolygonPath(DX.get(), p.Width, false, path.data(), p.Count, kGreen, nullptr, 0);
    EXPECT_EQ(Calls(), p.Calls);
    ExpectShape(kGreen, p.Band ? p.Band : [](int32_t, int32_t) { return false; });
    // Into a memory image the same band, and the same nothing.
    TZRMemImage mask;
    CreateMemImage(mask, kWidth, kHeight);
    onDevice.RenderPolygonPath(nullptr, p.Width, false, path.data(), p.Count, kGreen, &mask, 0);
    int covered = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) covered += mask.GetValue(x, y, 0) != 0;
    EXPECT_EQ(covered > 0, p.Band != nullptr);
  }
}

} // namespace draw_values_test

// ---- Text ----------------------------------------------------------------------------------------------------------

namespace draw_values_test {

namespace {

// Text formats: the glyph-cache font honours the alignments and the word break and nothing else; the D3DX
// font also a single line and expanded tabs. The box of a two-row text with a tab and a prefix character in
// (5, 5, 30, 40), 42 pixels wide, with one flag each.
class TextValues : public TDrawTest {
protected:
  void SetUp() override {
    TDrawTest::SetUp();
    VideoFeatures.MaxTextureSize = TPoint{8192, 8192};
    RegisterFastDirectXFont();
    ASSERT_EQ(Mgr().CreateFastFont(DX.get(), 16, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", ifc256, Fast),
              S_OK);
    ASSERT_EQ(Mgr().CreateFont(DX.get(), 16, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", D3DX), S_OK);
  }
  int32_t Fast = -1, D3DX = -1;
};

const char *const kText = "AB CD\r\nE\tF &G";
const TZRDXRect kBox(5, 5, 30, 40);

} // namespace

TEST_F(TextValues, EveryFormatFlagAndTheBitsBeside) {
  for (int32_t font : {Fast, D3DX}) {
    const bool d3dx = font == D3DX;
    SCOPED_TRACE(d3dx ? "D3DX font" : "glyph-cache font");
    DX->SetWriteFont(font);
    const TZRDXRect base = DX->GetTextRect(kText, kBox, 0);
    ASSERT_EQ(base.GetHeight(), 32.0f) << "two rows";
    ASSERT_GT(base.GetWidth(), kBox.GetWidth());
    const float tolerance = d3dx ? 0.5f : 0; // the D3DX font centres in whole pixels
    for (int bit = 0; bit < 32; ++bit) {
      const uint32_t flag = 1u << bit;
      SCOPED_TRACE(flag);
      const TZRDXRect r = DX->GetTextRect(kText, kBox, flag);
      switch (flag) {
      case DT_CENTER:
        EXPECT_NEAR((r.FLeft + r.FRight) / 2, 17.5f, tolerance);
        EXPECT_EQ(r.GetWidth(), base.GetWidth());
        EXPECT_EQ(r.FTop, base.FTop);
        break;
      case DT_RIGHT:
        EXPECT_EQ(r.FRight, kBox.FRight);
        EXPECT_EQ(r.GetWidth(), base.GetWidth());
        break;
      case DT_VCENTER:
        EXPECT_NEAR((r.FTop + r.FBottom) / 2, 22.5f, tolerance);
        EXPECT_EQ(r.GetHeight(), base.GetHeight());
        EXPECT_EQ(r.FLeft, base.FLeft);
        break;
      case DT_BOTTOM:
        EXPECT_EQ(r.FBottom, kBox.FBottom);
        EXPECT_EQ(r.GetHeight(), base.GetHeight());
        break;
      case DT_WORDBREAK:
        EXPECT_LE(r.FRight, kBox.FRight);
        EXPECT_GT(r.GetHeight(), base.GetHeight());
        break;
      case DT_SINGLELINE:
        if (d3dx) {
          EXPECT_EQ(r.GetHeight(), 16.0f);
        } else {
          EXPECT_EQ(r, base);
        }
        break;
      case DT_EXPANDTABS:
        if (d3dx) {
          EXPECT_GT(r.GetWidth(), base.GetWidth());
        } else {
          EXPECT_EQ(r, base);
        }
        break;
      default:
        EXPECT_EQ(r, base);
      }
    }
    // Both horizontal (or both vertical) alignments: the centre wins.
    EXPECT_EQ(DX->GetTextRect(kText, kBox, DT_CENTER | DT_RIGHT), DX->GetTextRect(kText, kBox, DT_CENTER));
    EXPECT_EQ(DX->GetTextRect(kText, kBox, DT_VCENTER | DT_BOTTOM), DX->GetTextRect(kText, kBox, DT_VCENTER));
    // Every bit the font does not read, all at once.
    const uint32_t read = d3dx ? 0x7F : 0x1F;
    EXPECT_EQ(DX->GetTextRect(kText, kBox, ~read & ~uint32_t(DT_NOCLIP | DT_EXTERNALLEADING)), base);
  }
}

// Drawing with any format leaves the device's states as the text methods promise; a D3DX font asked to
// measure only (DT_CALCRECT) draws its background box and no text, as its DrawText does.
TEST_F(TextValues, DrawingWithEveryFormatFlag) {
  for (int32_t font : {Fast, D3DX}) {
    SCOPED_TRACE(font == D3DX ? "D3DX font" : "glyph-cache font");
    DX->SetWriteFont(font);
    for (int bit = -1; bit < 32; ++bit) {
      const uint32_t flag = bit < 0 ? 0xFFFFFFFFu : 1u << bit;
      SCOPED_TRACE(flag);
      Clear(kBlack);
      DX->RenderTextColor(kText, TRect{5, 5, 30, 40}, flag, true, kWhite, ZRTextBackColor, ZRTextBorderColor, true,
                          nullptr, bit % 2 == 0);
      EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
      EXPECT_FALSE(TextureBound());
      EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
      if (font == D3DX && (flag & DT_CALCRECT)) {
        const std::vector<uint32_t> drawn = Pixels();
        Clear(kBlack);
        DX->RenderTextColor(kText, TRect{5, 5, 30, 40}, flag, true, kWhite, ZRTextBackColor, ZRTextBorderColor, false,
                            nullptr, bit % 2 == 0);
        EXPECT_EQ(Pixels(), drawn);
      }
    }
  }
}

// Text rectangles at the ends of the integer range: the background box never wraps round to the other end of
// the range (where it would be drawn across the target), and a box of a range that holds the target is drawn
// where its text is.
TEST_F(TextValues, TextRectanglesAtTheEndsOfTheIntegerRange) {
  struct TRow {
    const char *Name;
    TRect Rect;
    uint32_t Format;
    bool Crop;
    bool Visible;
  } rows[] = {
      {"right edge INT_MAX, right aligned", {0, 5, INT_MAX, 40}, DT_RIGHT, false, false},
      {"right edge INT_MAX, right aligned, cropped", {0, 5, INT_MAX, 40}, DT_RIGHT, true, false},
      {"left edge 5 short of INT_MAX", {INT_MAX - 5, 5, INT_MAX, 40}, 0, false, false},
      {"all edges INT_MAX", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 0, false, false},
      {"all edges INT_MIN", {INT_MIN, INT_MIN, INT_MIN, INT_MIN}, 0, false, false},
      {"the whole range, centred", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, DT_CENTER | DT_VCENTER, true, true},
      {"bottom edge INT_MAX, bottom aligned", {5, 5, 60, INT_MAX}, DT_BOTTOM, false, false},
  };
  for (int32_t font : {Fast, D3DX}) {
    SCOPED_TRACE(font == D3DX ? "D3DX font" : "glyph-cache font");
    DX->SetWriteFont(font);
    for (const TRow &r : rows) {
      SCOPED_TRACE(r.Name);
      Clear(kBlack);
      DX->RenderText("AB", r.Rect, r.Format, true, r.Crop);
      int lit = 0, right = -1;
      const std::vector<uint32_t> px = Pixels();
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
          if (px[size_t(y) * kWidth + size_t(x)] != kBlack) {
            ++lit;
            right = std::max(right, x);
          }
      if (r.Visible) {
        // The text about the range's centre (-0.5, -0.5): only its right half and its box's lie on the target.
        EXPECT_GT(lit, 0);
        EXPECT_LT(right, 16);
      } else {
        EXPECT_EQ(lit, 0);
      }
      EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
      // The measured box and the shadow, moved as far as the range allows, stay in it.
      Clear(kBlack);
      TZRDXRect calc(r.Rect);
      DX->RenderTextColorCalc("AB", calc, r.Format, true, kWhite, ZRTextBackColor, ZRTextBorderColor);
      EXPECT_FALSE(std::isnan(calc.FLeft) || std::isnan(calc.FRight));
      // Moved on towards its end of the range (moved back by the whole range, a text at one end lands on the
      // target, as its geometry says).
      const LONG away = r.Rect.left < 0 ? INT_MIN : INT_MAX;
      DX->RenderTextColorShadow("AB", r.Rect, r.Format, kWhite, kGreen, TPoint{away, away});
      if (!r.Visible) ExpectShape(kWhite, [](int32_t, int32_t) { return false; });
      const LONG back = away == INT_MAX ? INT_MIN : INT_MAX;
      DX->RenderTextColorShadow("AB", r.Rect, r.Format, kWhite, kGreen, TPoint{back, back});
    }
  }
}

// Font heights at the ends: 0 is the default height, 1 and -1 a one-pixel row, and the glyph-cache font at the
// ends of the integer range is made at the font service's largest height, whose box stays within it.
TEST_F(TextValues, FontHeights) {
  struct TRow {
    int32_t Height;
    bool Fast, D3DX; // which fonts make a row (a D3DX font at the largest height takes seconds to preload)
  } rows[] = {{INT_MIN, true, false}, {-1, true, true}, {0, true, true}, {1, true, true}, {INT_MAX, true, false}};
  const TZRDXRect box(5, 5, 60, 40);
  for (const TRow &r : rows) {
    for (bool fast : {true, false}) {
      if (!(fast ? r.Fast : r.D3DX)) continue;
      SCOPED_TRACE(std::to_string(r.Height) + (fast ? " glyph-cache font" : " D3DX font"));
      int32_t id = -1;
      ASSERT_EQ(fast ? Mgr().CreateFastFont(DX.get(), r.Height, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial",
                                            ifc256, id)
                     : Mgr().CreateFont(DX.get(), r.Height, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", id),
                S_OK);
      DX->SetWriteFont(id);
      const TZRDXRect got = DX->GetTextRect("AB\r\nC", box, 0);
      DX->SetWriteFont(fast ? Fast : D3DX);
      const TZRDXRect sixteen = DX->GetTextRect("AB\r\nC", box, 0);
      EXPECT_EQ(got.FLeft, 5.0f);
      EXPECT_EQ(got.FTop, 5.0f);
      if (r.Height == 0) {
        EXPECT_EQ(got, sixteen);
      } else if (r.Height == 1 || r.Height == -1) {
        EXPECT_EQ(got.GetHeight(), 2.0f) << "two rows of one pixel";
      } else {
        EXPECT_GE(got.GetHeight(), 0.0f);
        EXPECT_LE(got.GetHeight(), 2 * 2560.0f);
      }
      DX->SetWriteFont(id);
      Clear(kBlack);
      DX->RenderText("AB", TRect{5, 5, 60, 40}, 0, true);
      EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
      DX->SetWriteFont(Fast);
      Mgr().DeleteFont(id);
    }
  }
}

} // namespace draw_values_test
