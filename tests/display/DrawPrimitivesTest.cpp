// The screen-space drawing primitives: the calls each operation makes (primitive types and counts, vertex
// format, texture and cull toggles), the vertex orders of the shapes, and pixels on the software device
// computed from the geometry and Direct3D 9's rules (pixel centres at integers, top-left fill, lines without
// their last pixel).
#include <cmath>

#include "display/ZRDisplayUtils.h"
#include "tests/display/DrawTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace draw_primitives_test {
using namespace DrawTest;
using V = TZRScreenVertex;

namespace {

// Calls made by the operations, in Direct3D numbers: SetRenderState(22, 1/3) is culling off/CCW,
// SetTexture(0,0) unbinds stage 0, SetFVF(324) is 0x144, primitive types 2 line list, 3 line strip,
// 4 triangle list, 6 triangle fan, index format 101 INDEX16.
const std::string kCullOff = "SetRenderState(22,1)", kCullCCW = "SetRenderState(22,3)";
const std::string kUnbind = "SetTexture(0,0)", kFVF = "SetFVF(324)";

TZRScreenVertex SV(float x, float y, uint32_t c = 0xFFFFFFFF, float z = 0.5f) {
  return TZRScreenVertex{{x, y, z, 1.0f}, c, {0.25f, 0.75f}};
}

const std::vector<TPoint> kTriangle = {{10, 10}, {30, 10}, {20, 30}};
const std::vector<TPoint> kTwoPoints = {{10, 10}, {30, 10}};
const std::vector<TZRScreenVertex> kVertices = {SV(10, 10), SV(30, 10), SV(20, 30)};
const std::vector<TZRScreenVertex> kTwoVertices = {SV(10, 10), SV(30, 10)};
const TZRVectorArray kArrow = {{0, 5}, {70, 5}, {70, 15}, {100, 0}, {70, -15}, {70, -5}, {0, -5}, {0, 5}};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> AParts) {
  std::vector<std::string> r;
  for (const auto &p : AParts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

const std::vector<std::string> kThinLine = {kUnbind, kFVF, "DrawPrimitiveUP(2,1,28)"};

std::vector<TCallCase> CallCases() {
  const D3DXVECTOR2 a(10, 10), b(20, 10);
  const std::vector<uint16_t> six = {0, 1, 2, 0, 2, 1}, four = {0, 1, 2, 0}, outside = {0, 1, 3};
  const std::vector<uint32_t> three = {1, 2, 3}, two = {1, 2};
  const TZRDXRect rect(5, 5, 25, 20);
  return {
      {"thin line", [=](TZRDirectX &d) { d.RenderLine(a, b, 1); }, kThinLine},
      {"width 0 is the thin line", [=](TZRDirectX &d) { d.RenderLine(a, b, 1, 0.0f); }, kThinLine},
      {"thick line", [=](TZRDirectX &d) { d.RenderLine(a, b, 1, 2.0f); },
       {kCullOff, kFVF, "DrawPrimitiveUP(6,2,28)", kCullCCW}},
      {"thick line of length 0", [=](TZRDirectX &d) { d.RenderLine(a, a, 1, 2.0f); }, {}},
      {"bordered line", [=](TZRDirectX &d) { d.RenderLine(a, b, 1, 2, 2.0f); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,2,28)", kUnbind, "DrawPrimitiveUP(3,4,28)", kCullCCW}},
      {"bordered line of length 0", [=](TZRDirectX &d) { d.RenderLine(a, a, 1, 2, 2.0f); }, {}},
      {"direction", [](TZRDirectX &d) { d.RenderDirection({0, 0}, {100, 0}, 1, 2, 10); },
       {kFVF, "DrawIndexedPrimitiveUP(4,0,7,5,101,28)", "DrawPrimitiveUP(3,7,28)"}},
      {"direction shorter than 0.001", [](TZRDirectX &d) { d.RenderDirection({0, 0}, {0.0005f, 0}, 1, 2, 10); }, {}},
      {"arrow", [](TZRDirectX &d) { d.RenderArrow(kArrow, 1, 2); },
       {kCullOff, kFVF, "DrawIndexedPrimitiveUP(4,0,7,5,101,28)", "DrawPrimitiveUP(3,7,28)", kCullCCW}},
      {"arrow of 7 points", [](TZRDirectX &d) { d.RenderArrow(TZRVectorArray(kArrow.begin(), kArrow.end() - 1), 1, 2); },
       {}},
      {"vector", [](TZRDirectX &d) { d.RenderVector({10, 10}, {5, 0}, 1); }, kThinLine},
      {"rings of 3", [=](TZRDirectX &d) { d.RenderRect(rect, 1, uint8_t(3)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,12,28)"}},
      {"rings of 0", [=](TZRDirectX &d) { d.RenderRect(rect, 1, uint8_t(0)); }, {}},
      // The rectangle is the one point at INT_MAX: the next ring's edges cross there, past the integer range.
      {"rings at the end of the integer range",
       [](TZRDirectX &d) { d.RenderRect(TZRDXRect(3e9f, 3e9f, 4e9f, 4e9f), 1, uint8_t(3)); },
       {kUnbind, kFVF, "DrawPrimitiveUP(2,4,28)"}},
      {"outline", [=](TZRDirectX &d) { d.RenderRect(rect, 1, false); },
       Concat({kThinLine, kThinLine, kThinLine, kThinLine})},
      {"outline without alpha", [=](TZRDirectX &d) { d.RenderRect(rect, 1, true); },
       Concat({{"SetRenderState(27,0)", "SetRenderState(15,0)", "SetRenderState(27,0)"}, kThinLine, kThinLine,
               kThinLine, kThinLine})},
      {"polygon", [](TZRDirectX &d) { d.RenderPolygon(kTriangle, 1); },
       {kFVF, kCullOff, "DrawPrimitiveUP(3,3,28)", kCullCCW}},
      {"polygon of 2 points", [](TZRDirectX &d) { d.RenderPolygon(kTwoPoints, 1); }, {}},
      {"empty polygon", [](TZRDirectX &d) { d.RenderEmptyPolygon(kVertices, 1); }, {"DrawPrimitiveUP(3,3,28)"}},
      {"empty polygon of 2", [](TZRDirectX &d) { d.RenderEmptyPolygon(kTwoVertices, 1); }, {}},
      {"vertex polygon", [](TZRDirectX &d) { d.RenderPolygon(kVertices, 1, false); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,1,28)", kCullCCW}},
      {"vertex polygon with border", [](TZRDirectX &d) { d.RenderPolygon(kVertices, 1, true); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,1,28)", kUnbind, "DrawPrimitiveUP(3,3,28)", kCullCCW}},
      {"vertex polygon of 2", [](TZRDirectX &d) { d.RenderPolygon(kTwoVertices, 1, true); }, {}},
      {"filled polygon", [](TZRDirectX &d) { d.RenderFilledPolygon(kTriangle, 1); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,1,28)", kCullCCW}},
      {"filled polygon of 2", [](TZRDirectX &d) { d.RenderFilledPolygon(kTwoPoints, 1); }, {}},
      {"textured polygon", [](TZRDirectX &d) { d.RenderTexturedPolygon(kVertices, 1); },
       {kCullOff, kFVF, "DrawPrimitiveUP(6,1,28)", kCullCCW}},
      {"textured polygon of 2", [](TZRDirectX &d) { d.RenderTexturedPolygon(kTwoVertices, 1); }, {}},
      {"colour-filled polygon", [=](TZRDirectX &d) { d.RenderColorFilledPolygon(kTriangle, three); },
       {kFVF, kCullOff, "DrawPrimitiveUP(6,1,28)", kCullCCW}},
      {"colour-filled polygon short of colours", [=](TZRDirectX &d) { d.RenderColorFilledPolygon(kTriangle, two); },
       {}},
      {"indexed polygon of 6 indices", [=](TZRDirectX &d) { d.RenderIndexedFilledPolygon(kTriangle, six, 1); },
       {kFVF, kCullOff, "DrawPrimitiveUP(4,2,28)", kCullCCW}},
      {"indexed polygon of 4 indices", [=](TZRDirectX &d) { d.RenderIndexedFilledPolygon(kTriangle, four, 1); }, {}},
      {"indexed polygon with an index past the points",
       [=](TZRDirectX &d) { d.RenderIndexedFilledPolygon(kTriangle, outside, 1); }, {}},
      {"table circle", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 1, 0, false, 2); },
       {kCullOff, kFVF, "DrawPrimitiveUP(6,18,28)", kCullCCW}},
      {"table circle with border", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 1, 0, true, 2); },
       {kCullOff, kFVF, "DrawPrimitiveUP(6,18,28)", "DrawPrimitiveUP(3,20,28)", kCullCCW}},
      {"circle of 6 segments with border", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 6, 1, 0, true, 2); },
       {kCullOff, kFVF, "DrawPrimitiveUP(6,4,28)", "DrawPrimitiveUP(3,6,28)", kCullCCW}},
      {"circle of 2 segments", [](TZRDirectX &d) { d.RenderCircle(TPoint{30, 20}, 5, 2, 1, 0, true, 2); }, {}},
      {"circle border", [](TZRDirectX &d) { d.RenderCircleBorder(TPoint{30, 20}, 5, 1); },
       {kCullOff, kFVF, "DrawPrimitiveUP(3,20,28)", kCullCCW}},
      {"horizontal alpha line", [](TZRDirectX &d) { d.RenderHoriztalAlphaLine(TPoint{30, 20}, 5, 0, 1, 2, 3, 4, 5); },
       {"DrawPrimitiveUP(3,2,28)"}},
      {"vertical alpha line", [](TZRDirectX &d) { d.RenderVerticalAlphaLine(TPoint{30, 20}, 5, 0, 1, 2, 3, 4, 5); },
       {"DrawPrimitiveUP(3,2,28)"}},
  };
}

// A colour over an opaque pixel with SRCALPHA / INVSRCALPHA blending: (s a + d (255 - a) + 127) / 255.
uint32_t Blend(uint32_t ASrc, uint32_t ADest) {
  const uint32_t a = ASrc >> 24;
  uint32_t r = 0xFF000000;
  for (int sh = 0; sh < 24; sh += 8) {
    const uint32_t s = (ASrc >> sh) & 0xFF, d = (ADest >> sh) & 0xFF;
    r |= ((s * a + d * (255 - a) + 127) / 255) << sh;
  }
  return r;
}

// Direct3D 9's fill rule for a clockwise convex polygon of integer points on the y-down screen: the pixel
// centre (x, y) lies inside every edge, or on an edge that is a top edge (horizontal, running right) or a
// left edge (running up).
bool InsideFill(const std::vector<TPoint> &APoly, int32_t x, int32_t y) {
  for (size_t i = 0; i < APoly.size(); ++i) {
    const TPoint a = APoly[i], b = APoly[(i + 1) % APoly.size()];
    const int64_t e = int64_t(b.x - a.x) * (y - a.y) - int64_t(b.y - a.y) * (x - a.x);
    const bool topOrLeft = (b.y == a.y && b.x > a.x) || b.y < a.y;
    if (e < 0 || (e == 0 && !topOrLeft)) return false;
  }
  return true;
}

} // namespace

class DrawPrimitives : public TDrawTest {};

TEST_F(DrawPrimitives, EachOperationMakesItsCallsAndDegenerateInputMakesNone) {
  ExpectCalls(CallCases());
}

TEST_F(DrawPrimitives, OnADeviceWithoutDirect3DEachOperationDrawsNothing) {
  std::vector<TCallCase> cases = CallCases();
  // The states callers set around the operations.
  cases.push_back({"flat colour", [](TZRDirectX &d) { d.SetTexture(-1); }});
  cases.push_back({"alpha test and blending", [](TZRDirectX &d) { d.SetAlphaTest(true); }});
  ExpectNothingWithoutDirect3D(cases);
}

TEST_F(DrawPrimitives, ShapesAreBuiltInTheirVertexOrder) {
  DX->SetDepthValue(0.5f);
  struct TOrder {
    const char *Name;
    std::function<void(TZRDirectX &)> Draw;
    std::vector<std::string> Points; // per recorded draw
  };
  const TOrder orders[] = {
      {"thick line: Width to each side", [](TZRDirectX &d) { d.RenderLine({10, 10}, {20, 10}, 1, 2.0f); },
       {"(10,12) (20,12) (20,8) (10,8)"}},
      {"bordered line: the quad, then its closed outline",
       [](TZRDirectX &d) { d.RenderLine({10, 10}, {20, 10}, 1, 2, 2.0f); },
       {"(10,12) (20,12) (20,8) (10,8)", "(10,12) (20,12) (20,8) (10,8) (10,12)"}},
      {"direction arrow (the indexed fill reads 7 vertices), and its closed border",
       [](TZRDirectX &d) { d.RenderDirection({0, 0}, {100, 0}, 1, 2, 10); },
       {"(0,5) (70,5) (70,15) (100,0) (70,-15) (70,-5) (0,-5)",
        "(0,5) (70,5) (70,15) (100,0) (70,-15) (70,-5) (0,-5) (0,5)"}},
      {"rings grow inwards from the last pixels inside", [](TZRDirectX &d) { d.RenderRect(TZRDXRect(10, 10, 20, 20), 1, uint8_t(2)); },
       {"(10,10) (19,10) (19,10) (19,19) (19,19) (10,19) (10,19) (10,10) "
        "(11,11) (18,11) (18,11) (18,18) (18,18) (11,18) (11,18) (11,11)"}},
      {"outline: left, top, right, bottom edges as given",
       [](TZRDirectX &d) { d.RenderRect(TZRDXRect(1.5f, 2.5f, 10.25f, 20.75f), 1, false); },
       {"(1.5,2.5) (1.5,20.75)", "(1.5,2.5) (10.25,2.5)", "(10.25,2.5) (10.25,20.75)", "(10.25,20.75) (1.5,20.75)"}},
      {"point polygon closes itself", [](TZRDirectX &d) { d.RenderPolygon(kTriangle, 1); },
       {"(10,10) (30,10) (20,30) (10,10)"}},
      {"indexed triples are expanded",
       [](TZRDirectX &d) { d.RenderIndexedFilledPolygon(kTriangle, std::vector<uint16_t>{2, 1, 0, 0, 1, 2}, 1); },
       {"(20,30) (30,10) (10,10) (10,10) (30,10) (20,30)"}},
      {"horizontal alpha line", [](TZRDirectX &d) { d.RenderHoriztalAlphaLine(TPoint{10, 20}, 5, 2, 1, 2, 3, 4, 5); },
       {"(5,22) (10,22) (15,22)"}},
      {"vertical alpha line", [](TZRDirectX &d) { d.RenderVerticalAlphaLine(TPoint{10, 20}, 5, 2, 1, 2, 3, 4, 5); },
       {"(12,15) (12,20) (12,25)"}},
      {"vector", [](TZRDirectX &d) { d.RenderVector({10, 10}, {-4, 6}, 1); }, {"(10,10) (6,16)"}},
      {"circle of 4 segments: its rim at the radius, whatever the depth",
       [](TZRDirectX &d) { d.RenderCircle(TPoint{10, 10}, 5, 4, 1, 0.25f, false, 2); },
       {"(15,10) (10,15) (5,10) (10,5)"}},
  };
  for (const TOrder &o : orders) {
    SCOPED_TRACE(o.Name);
    Record();
    o.Draw(*DX);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), o.Points.size());
    for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(PointText(Positions<V>(draws[i])), o.Points[i]) << i;
  }
}

TEST_F(DrawPrimitives, VertexColoursDepthsAndTextureCoordinates) {
  DX->SetDepthValue(0.5f);
  Record();
  DX->RenderLine({10, 10}, {20, 10}, 0x11111111, 2.0f);
  DX->RenderDirection({0, 0}, {100, 0}, 0x22222222, 0x33333333, 10);
  DX->RenderEmptyPolygon(std::vector<TZRScreenVertex>{SV(1, 2, 9, 0.9f), SV(3, 4, 9, 0.9f), SV(5, 6, 9, 0.9f)},
                         0x44444444);
  DX->RenderHoriztalAlphaLine(TPoint{10, 20}, 5, 2, 0x01, 0x02, 0x03, 0x10, 0xF0);
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 5u);

  const float tex[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  for (size_t i = 0; i < 4; ++i) {
    const V v = draws[0].Vertex<V>(i);
    EXPECT_EQ(v.Color, 0x11111111u);
    EXPECT_EQ(v.Position.z, 0.5f);
    EXPECT_EQ(v.Position.rhw, 1.0f);
    EXPECT_EQ(v.Texture.u, tex[2 * i]);
    EXPECT_EQ(v.Texture.v, tex[2 * i + 1]);
  }
  EXPECT_EQ(draws[1].Indices, (std::vector<uint32_t>{0, 6, 5, 0, 5, 1, 2, 1, 3, 3, 1, 5, 3, 5, 4}));
  EXPECT_EQ(Colors<V>(draws[1]), std::vector<uint32_t>(7, 0x22222222));
  EXPECT_EQ(Colors<V>(draws[2]), std::vector<uint32_t>(8, 0x33333333));
  // The empty polygon takes DepthValue and the colour; rhw and texture stay as given.
  for (size_t i = 0; i < 4; ++i) {
    const V v = draws[3].Vertex<V>(i);
    EXPECT_EQ(v.Position.z, 0.5f);
    EXPECT_EQ(v.Color, 0x44444444u);
    EXPECT_EQ(v.Texture.u, 0.25f);
  }
  EXPECT_EQ(Colors<V>(draws[4]), (std::vector<uint32_t>{0x10010203, 0xF0010203, 0x10010203}));
  EXPECT_EQ(draws[4].Vertex<V>(1).Position.z, 0.0f);
}

TEST_F(DrawPrimitives, TextureAndAlphaStatesAreLeftAsThePartsSay) {
  int32_t id = -1;
  ASSERT_EQ(Mgr().CreateTexture(DX.get(), 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
  DX->SetTexture(id);
  DX->RenderLine({10, 10}, {20, 10}, 1, 2.0f);
  EXPECT_TRUE(TextureBound()) << "a thick line keeps the caller's texture";
  DX->RenderLine({10, 10}, {20, 10}, 1);
  EXPECT_FALSE(TextureBound()) << "a thin line unbinds";

  DX->SetTexture(id);
  DX->SetAlphaTest(true);
  ASSERT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE)) << "the alpha test turns blending on with it";
  DX->RenderRect(TZRDXRect(5, 5, 25, 20), 1, true);
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(RenderState(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
  EXPECT_FALSE(TextureBound());
  Mgr().DeleteTexture(id);
}

TEST_F(DrawPrimitives, TableCirclesKeepTheirShapeAfterEachOtherAndAfterARadiusOfZero) {
  DX->RenderCircle(TPoint{100, 100}, 5, 1, 0, false, 0);
  DX->RenderCircle(TPoint{30, 30}, 0, 1, 0, false, 0);
  DX->RenderCircle(TPoint{30, 30}, -3, 1, 0, false, 0);
  Record();
  DX->RenderCircle(TPoint{50, 50}, 10, 0x55555555, 0.25f, true, 0x66666666);
  const auto draws = Draws();
  ASSERT_EQ(draws.size(), 2u);
  for (size_t i = 0; i < 20; ++i) {
    const double angle = double(i) * 18 * M_PI / 180;
    const V v = draws[0].Vertex<V>(i);
    EXPECT_NEAR(v.Position.x, 50 + 10 * std::cos(angle), 1e-4) << i;
    EXPECT_NEAR(v.Position.y, 50 + 10 * std::sin(angle), 1e-4) << i;
    EXPECT_EQ(v.Position.z, 0.25f);
    EXPECT_EQ(v.Color, 0x55555555u);
  }
  // The border closes on the first rim point, in the border colour.
  ASSERT_EQ(draws[1].VertexCount(), 21u);
  EXPECT_EQ(draws[1].Vertex<V>(20).Position.x, draws[1].Vertex<V>(0).Position.x);
  EXPECT_EQ(draws[1].Vertex<V>(20).Position.y, draws[1].Vertex<V>(0).Position.y);
  EXPECT_EQ(Colors<V>(draws[1]), std::vector<uint32_t>(21, 0x66666666));
  // The table holds the last circle; the border circle draws its rim at z 1.
  EXPECT_NEAR(DX->Circle()[5].Position.y, 60, 1e-4);
  Record();
  DX->RenderCircleBorder(TPoint{20, 20}, 4, 0x77777777);
  const auto border = Draws();
  ASSERT_EQ(border.size(), 1u);
  EXPECT_NEAR(border[0].Vertex<V>(0).Position.x, 24, 1e-5);
  EXPECT_EQ(border[0].Vertex<V>(0).Position.z, 1.0f);
}

// ---- Pixels --------------------------------------------------------------------------------------------------------

TEST_F(DrawPrimitives, AWidthTwoLineIsExactlyTenByFourPixels) {
  DX->SetTexture(-1);
  DX->RenderLine({10, 10}, {20, 10}, 0xFFFF0000, 2.0f);
  // The quad spans x 10..20 and y 8..12: pixel centres 10..19 and 8..11 lie inside or on its top and left edges.
  ExpectShape(0xFFFF0000, [](int32_t x, int32_t y) { return InBox(x, y, 10, 8, 19, 11); });
  // The same line drawn the other way covers the same pixels.
  Clear(kBlack);
  DX->RenderLine({20, 10}, {10, 10}, 0xFFFF0000, 2.0f);
  ExpectShape(0xFFFF0000, [](int32_t x, int32_t y) { return InBox(x, y, 10, 8, 19, 11); });
}

TEST_F(DrawPrimitives, RingRectanglesCoverEachPixelOfTheirOutlinesOnce) {
  // Half-transparent red over black: a pixel drawn twice would come out brighter.
  DX->SetAlphaBlend(true);
  const uint32_t once = Blend(0x80FF0000, kBlack);
  for (uint8_t width : {uint8_t(1), uint8_t(3)}) {
    SCOPED_TRACE(int(width));
    Clear(kBlack);
    // The integer rectangle (5, 5, 25, 20) with its right and bottom edges taken one pixel in.
    DX->RenderRect(TZRDXRect(5, 5, 25, 20), 0x80FF0000, width);
    ExpectShape(once, [&](int32_t x, int32_t y) {
      for (int32_t i = 0; i < width; ++i)
        if (OnBoxOutline(x, y, 5 + i, 5 + i, 24 - i, 19 - i)) return true;
      return false;
    });
  }
  // A fractional rectangle covers the integer rectangle around it.
  Clear(kBlack);
  DX->RenderRect(TZRDXRect(5.5f, 5.25f, 24.5f, 19.75f), 0x80FF0000, uint8_t(1));
  ExpectShape(once, [](int32_t x, int32_t y) { return OnBoxOutline(x, y, 5, 5, 24, 19); });
}

TEST_F(DrawPrimitives, AnOutlineOfFourLinesLeavesEachLinesLastPixel) {
  DX->RenderRect(TZRDXRect(5, 5, 25, 20), 0xFF00FF00, true);
  // Left (5,5)-(5,20) covers y 5..19, top (5,5)-(25,5) x 5..24, right (25,5)-(25,20) y 5..19 and bottom
  // (25,20)-(5,20), drawn leftwards, x 6..25: the bottom-left corner stays empty.
  ExpectShape(0xFF00FF00, [](int32_t x, int32_t y) { return OnBoxOutline(x, y, 5, 5, 25, 20) && !(x == 5 && y == 20); });
}

TEST_F(DrawPrimitives, AHalfTransparentHexagonCoversEachPixelOnceByTheFillRule) {
  const std::vector<TPoint> hexagon = {{20, 10}, {30, 15}, {30, 25}, {20, 30}, {10, 25}, {10, 15}};
  const uint32_t back = 0xFF0000FF;
  Clear(back);
  DX->SetTexture(-1);
  DX->SetAlphaBlend(true);
  DX->RenderFilledPolygon(hexagon, 0x80FF0000);
  const uint32_t inside = Blend(0x80FF0000, back);
  ExpectPicture([&](int32_t x, int32_t y) { return InsideFill(hexagon, x, y) ? inside : back; });
}

TEST_F(DrawPrimitives, PerVertexColoursAndIndexedTrianglesFillLikeTheirOutlines) {
  DX->SetTexture(-1);
  const std::vector<TPoint> square = {{8, 8}, {24, 8}, {24, 24}, {8, 24}};
  DX->RenderColorFilledPolygon(square, std::vector<uint32_t>(4, 0xFF00FF00));
  // Two triangles given by indices, one of them counter-clockwise: culling is off while they draw.
  const std::vector<TPoint> points = {{32, 8}, {48, 8}, {48, 24}, {32, 24}};
  DX->RenderIndexedFilledPolygon(points, std::vector<uint16_t>{0, 1, 2, 0, 3, 2}, 0xFFFFFF00);
  ExpectPicture([&](int32_t x, int32_t y) {
    if (InsideFill(square, x, y)) return 0xFF00FF00u;
    if (InsideFill(points, x, y)) return 0xFFFFFF00u;
    return kBlack;
  });
}

TEST_F(DrawPrimitives, AFilledCircleCoversItsDiscWithinAPixel) {
  DX->SetTexture(-1);
  DX->RenderCircle(TPoint{32, 24}, 10, 0xFFFFFFFF, 0, false, 0);
  const std::vector<uint32_t> px = Pixels();
  // The 20-gon's edges lie between r cos(9 degrees) and r from the centre.
  const double inner = 10 * std::cos(M_PI / 20) - 1, outer = 10 + 1;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const double r = std::hypot(x - 32.0, y - 24.0);
      const uint32_t p = px[size_t(y) * kWidth + size_t(x)];
      if (r < inner) {
        EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
      } else if (r > outer) {
        EXPECT_EQ(p, kBlack) << x << "," << y;
      }
    }
}

TEST_F(DrawPrimitives, AnAlphaLineRunsFromItsEndAlphaToItsCentreAlpha) {
  DX->SetTexture(-1);
  DX->SetAlphaBlend(true);
  // From (17, 10) to (32, 10) and on to (47, 10): alpha 17 per pixel up to 255 at the centre and down again;
  // white over black gives grey of that alpha; the last pixel (47) is not drawn. The line sets no vertex
  // format: its callers have drawn screen-space shapes before.
  Dev()->SetFVF(ZRScreenVertexFVF);
  DX->RenderHoriztalAlphaLine(TPoint{32, 10}, 15, 0, 255, 255, 255, 0, 255);
  ExpectPicture([](int32_t x, int32_t y) {
    if (y != 10 || x < 17 || x > 46) return kBlack;
    const uint32_t a = x <= 32 ? 17u * uint32_t(x - 17) : 255u - 17u * uint32_t(x - 32);
    return 0xFF000000u | a * 0x010101u;
  });
}

// The table circles keep the rim they were last drawn with: the same circle drawn twice and four times in a
// row, and after each kind of other use of the tables (circles elsewhere, of radius 0, of no number, a border
// circle, a circle of a segment count, the transformed table, a lost and reset device), has the same vertices
// in both families.
TEST_F(DrawPrimitives, TheSameCircleEveryTimeWhateverCameBetween) {
  auto describe = [&] {
    Record();
    DX->RenderCircle(TPoint{20, 20}, 7.5f, 0x11223344, 0.25f, true, 0x55667788);
    DX->RenderCircle_T(TPoint{20, 20}, 7.5f, 0x11223344, 0.25f, true, 0x55667788);
    std::vector<std::vector<uint8_t>> r;
    for (const SoftD3D9::TRecordedDraw &d : Draws()) r.push_back(d.Vertices);
    return r;
  };
  const auto first = describe();
  ASSERT_EQ(first.size(), 4u);
  struct TEdit {
    const char *Name;
    std::function<void()> Do;
  } edits[] = {
      {"nothing", [] {}},
      {"circles elsewhere", [&] {
         DX->RenderCircle(TPoint{-40, 90}, 100, 1, 0, false, 0);
         DX->RenderCircle_T(TPoint{3, 4}, 0.5f, 1, 0, true, 0);
       }},
      {"radius 0", [&] {
         DX->RenderCircle(TPoint{20, 20}, 0, 1, 0, true, 0);
         DX->RenderCircle_T(TPoint{20, 20}, 0, 1, 0, true, 0);
       }},
      {"a radius that is no number", [&] {
         DX->RenderCircle(TPoint{1, 1}, NAN, 1, 0, false, 0);
         DX->RenderCircle_T(TPoint{1, 1}, -INFINITY, 1, 0, false, 0);
       }},
      {"a border circle", [&] { DX->RenderCircleBorder(TPoint{9, 9}, 3, 1); }},
      {"a circle of a segment count", [&] { DX->RenderCircle(TPoint{20, 20}, 5, 7, 1, 0, true, 2); }},
      {"a lost and reset device", [&] {
         Dev()->EndScene();
         SoftD3D9::LoseDevice(Dev());
         ASSERT_EQ(DX->TestLost(), dxResetOk);
         Dev()->BeginScene();
       }},
  };
  for (const TEdit &e : edits) {
    SCOPED_TRACE(e.Name);
    e.Do();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(describe(), first) << "call " << i;
  }
}

} // namespace draw_primitives_test
