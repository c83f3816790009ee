// Transformed drawing and stencil passes: the _T and _T3 calls (no vertex format, strides 24 and 28, culling
// only where said), their vertex orders, the transformed circle table, a thick line under y-down and y-up
// projections, and a stencil cut-out on the software device.
#include <cmath>

#include "display/ZRDisplayUtils.h"
#include "tests/display/DrawTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace draw_transformed_test {
using namespace DrawTest;
using VT = TZRScreenVertex_T;
using VT3 = TZRScreenVertex_T3;

namespace {

const std::string kCullOff = "SetRenderState(22,1)", kCullCCW = "SetRenderState(22,3)", kUnbind = "SetTexture(0,0)";

VT TV(float x, float y, float z = 0.75f) { return VT{{x, y, z}, 0xFFFFFFFF, {0.25f, 0.5f}}; }
VT3 TV3(float x, float y, float z = 0.75f) { return VT3{{x, y, z}, 0xFFFFFFFF, {0.25f, 0.5f, 0.125f}}; }

const std::vector<TPoint> kTriangle = {{10, 10}, {30, 10}, {20, 30}};
const std::vector<VT> kVertices = {TV(10, 10), TV(30, 10), TV(20, 30)};
const TZRVectorArray kArrow = {{0, 5}, {70, 5}, {70, 15}, {100, 0}, {70, -15}, {70, -5}, {0, -5}, {0, 5}};

std::vector<TCallCase> CallCases() {
  const D3DXVECTOR2 a(10, 10), b(20, 10);
  const TZRDXRect rect(5, 5, 25, 20);
  const std::string line = "DrawPrimitiveUP(2,1,24)", line3 = "DrawPrimitiveUP(2,1,28)";
  return {
      {"thin line", [=](TZRDirectX &d) { d.RenderLine_T(a, b, 1); }, {line}},
      {"thick line", [=](TZRDirectX &d) { d.RenderLine_T(a, b, 1, 2.0f); }, {"DrawPrimitiveUP(6,2,24)"}},
      {"thick line of length 0", [=](TZRDirectX &d) { d.RenderLine_T(a, a, 1, 2.0f); }, {}},
      {"line of width 0 (thin)", [=](TZRDirectX &d) { d.RenderLine_T(a, b, 1, 0.0f); }, {line}},
      {"bordered line",
       [=](TZRDirectX &d) { d.RenderLine_T(a, b, 1, 2, 2.0f); },
       {"DrawPrimitiveUP(6,2,24)", kUnbind, "DrawPrimitiveUP(3,4,24)"}},
      {"thin line _T3", [=](TZRDirectX &d) { d.RenderLine_T3(a, b, 1); }, {line3}},
      {"point polygon", [](TZRDirectX &d) { d.RenderPolygon_T(kTriangle, 1); }, {"DrawPrimitiveUP(3,3,24)"}},
      {"vertex polygon with border",
       [](TZRDirectX &d) { d.RenderPolygon_T(kVertices, 1, true); },
       {"DrawPrimitiveUP(6,1,24)", kUnbind, "DrawPrimitiveUP(3,3,24)"}},
      {"vertex polygon _T3",
       [](TZRDirectX &d) {
         d.RenderPolygon_T3(std::vector<VT3>{TV3(1, 1), TV3(5, 1), TV3(3, 4)}, 1, false);
       },
       {"DrawPrimitiveUP(6,1,28)"}},
      {"filled polygon",
       [](TZRDirectX &d) { d.RenderFilledPolygon_T(kTriangle, 1); },
       {"DrawPrimitiveUP(6,1,24)"}},
      {"indexed polygon",
       [](TZRDirectX &d) {
         d.RenderIndexedFilledPolygon_T(kTriangle, std::vector<uint16_t>{0, 1, 2}, 1);
       },
       {"DrawPrimitiveUP(4,1,24)"}},
      {"indexed polygon with a bad index",
       [](TZRDirectX &d) {
         d.RenderIndexedFilledPolygon_T(kTriangle, std::vector<uint16_t>{0, 1, 7}, 1);
       },
       {}},
      {"textured polygon",
       [](TZRDirectX &d) { d.RenderTexturedPolygon_T(kVertices, 1, false, 2); },
       {"DrawPrimitiveUP(6,1,24)"}},
      {"textured polygon with border",
       [](TZRDirectX &d) { d.RenderTexturedPolygon_T(kVertices, 1, true, 2); },
       {"DrawPrimitiveUP(6,1,24)", kUnbind, "DrawPrimitiveUP(3,3,24)"}},
      {"rings", [=](TZRDirectX &d) { d.RenderRect_T(rect, 1, uint8_t(2)); }, {"DrawPrimitiveUP(2,8,24)"}},
      {"one ring", [=](TZRDirectX &d) { d.RenderRect_T(rect, 1, uint8_t(1)); }, {"DrawPrimitiveUP(2,4,24)"}},
      {"no ring", [=](TZRDirectX &d) { d.RenderRect_T(rect, 1, uint8_t(0)); }, {}},
      {"outline", [=](TZRDirectX &d) { d.RenderRect_T(rect, 1, false); }, {line, line, line, line}},
      {"outline without alpha",
       [=](TZRDirectX &d) { d.RenderRect_T(rect, 1, true); },
       {"SetRenderState(27,0)", "SetRenderState(15,0)", "SetRenderState(27,0)", line, line, line, line}},
      {"outline _T3 without alpha",
       [=](TZRDirectX &d) { d.RenderRect_T3(rect, 1, true); },
       {"SetRenderState(27,0)", "SetRenderState(15,0)", "SetRenderState(27,0)", line3, line3, line3, line3}},
      {"table circle",
       [](TZRDirectX &d) {
         d.RenderCircle_T(TPoint{5, 5}, 3, 1, 0, true, 2);
       },
       {kCullOff, "DrawPrimitiveUP(6,18,24)", "DrawPrimitiveUP(3,20,24)", kCullCCW}},
      {"circle of 8 segments",
       [](TZRDirectX &d) {
         d.RenderCircle_T(TPoint{5, 5}, 3, 8, 1, 0, true, 2);
       },
       {"DrawPrimitiveUP(6,6,24)", "DrawPrimitiveUP(3,8,24)"}},
      {"circle _T3 of 5 segments",
       [](TZRDirectX &d) {
         d.RenderCircle_T3({5, 5}, 3, 5, 1, 0, false, 2);
       },
       {"DrawPrimitiveUP(6,3,28)"}},
      {"circle _T3 of 2 segments",
       [](TZRDirectX &d) {
         d.RenderCircle_T3({5, 5}, 3, 2, 1, 0, false, 2);
       },
       {}},
      {"alpha lines",
       [](TZRDirectX &d) {
         d.RenderHoriztalAlphaLine_T(TPoint{5, 5}, 3, 0, 1, 2, 3, 4, 5);
         d.RenderVerticalAlphaLine_T(TPoint{5, 5}, 3, 0, 1, 2, 3, 4, 5);
       },
       {"DrawPrimitiveUP(3,2,24)", "DrawPrimitiveUP(3,2,24)"}},
      {"direction",
       [](TZRDirectX &d) {
         d.RenderDirection_T({0, 0}, {100, 0}, 1, 2, 10);
       },
       {"DrawIndexedPrimitiveUP(4,0,7,5,101,24)", "DrawPrimitiveUP(3,7,24)"}},
      {"arrow",
       [](TZRDirectX &d) { d.RenderArrow_T(kArrow, 1, 2); },
       {kCullOff, "DrawIndexedPrimitiveUP(4,0,7,5,101,24)", "DrawPrimitiveUP(3,7,24)", kCullCCW}},
      {"arrow of 3 points",
       [](TZRDirectX &d) { d.RenderArrow_T(TZRVectorArray(kArrow.begin(), kArrow.begin() + 3), 1, 2); },
       {}},
      {"stencil write pass",
       [](TZRDirectX &d) { d.StencilWritePass(D3DSTENCILOP_INCR, true); },
       {"SetRenderState(52,1)", "SetRenderState(56,8)", "SetRenderState(55,7)", "SetRenderState(14,0)",
        "SetRenderState(168,0)"}},
      {"visible stencil write pass",
       [](TZRDirectX &d) { d.StencilWritePass(D3DSTENCILOP_ZERO, false); },
       {"SetRenderState(52,1)", "SetRenderState(56,8)", "SetRenderState(55,2)"}},
      {"stencil render pass",
       [](TZRDirectX &d) { d.StencilRenderPass(D3DCMP_EQUAL, 1, 2, 0); },
       {"SetRenderState(57,0)", "SetRenderState(14,1)", "SetRenderState(56,3)", "SetRenderState(53,2)",
        "SetRenderState(55,1)", "SetRenderState(168,15)"}},
      {"stencil clear pass",
       [](TZRDirectX &d) { d.StencilClearPass(); },
       {"SetRenderState(14,1)", "SetRenderState(52,0)", "SetRenderState(168,15)"}},
  };
}

// An orthographic projection of the 64 x 48 target: paper (x, y) lands on pixel (x, y), or on (x, 48 - y)
// with AYUp.
D3DMATRIX Projection(bool AYUp) {
  D3DMATRIX m{};
  m._11 = 2.0f / kWidth;
  m._41 = -1;
  m._22 = AYUp ? 2.0f / kHeight : -2.0f / kHeight;
  m._42 = AYUp ? -1 : 1;
  m._33 = 1;
  m._44 = 1;
  return m;
}

} // namespace

class DrawTransformed : public TDrawTest {
protected:
  void UseProjection(bool AYUp) {
    D3DMATRIX id{};
    id._11 = id._22 = id._33 = id._44 = 1;
    const D3DMATRIX proj = Projection(AYUp);
    Dev()->SetTransform(D3DTS_WORLD, &id);
    Dev()->SetTransform(D3DTS_VIEW, &id);
    Dev()->SetTransform(D3DTS_PROJECTION, &proj);
    Dev()->SetFVF(ZRScreenVertexFVF_T);
  }
};

TEST_F(DrawTransformed, EachOperationMakesItsCallsWithoutAVertexFormat) {
  ExpectCalls(CallCases());
}

TEST_F(DrawTransformed, OnADeviceWithoutDirect3DEachOperationDrawsNothing) {
  ExpectNothingWithoutDirect3D(CallCases());
}

TEST_F(DrawTransformed, ShapesAreBuiltInTheirVertexOrder) {
  DX->SetDepthValue(0.5f);
  Record();
  DX->RenderLine_T({10, 10}, {20, 10}, 1, 2.0f);
  DX->RenderLine_T({10, 10}, {20, 10}, 1, 2, 2.0f);
  DX->RenderPolygon_T(kVertices, 0x12345678, true);
  DX->RenderTexturedPolygon_T(kVertices, 0x11111111, true, 0x22222222);
  DX->RenderRect_T3(TZRDXRect(1, 2, 3, 4), 1, false);
  const auto d = Draws();
  ASSERT_EQ(d.size(), 11u);
  // The thick line's quad in the opposite order, start - n first, with its texture corners.
  EXPECT_EQ(PointText(Positions<VT>(d[0])), "(10,8) (20,8) (20,12) (10,12)");
  const float tex[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d[0].Vertex<VT>(i).Texture.u, tex[2 * i]);
    EXPECT_EQ(d[0].Vertex<VT>(i).Texture.v, tex[2 * i + 1]);
    EXPECT_EQ(d[0].Vertex<VT>(i).Position.z, 0.5f);
  }
  // The bordered line keeps the screen order and draws its outline.
  EXPECT_EQ(PointText(Positions<VT>(d[1])), "(10,12) (20,12) (20,8) (10,8)");
  EXPECT_EQ(PointText(Positions<VT>(d[2])), "(10,12) (20,12) (20,8) (10,8) (10,12)");
  // Vertex polygons: the border copies keep the callers' z.
  EXPECT_EQ(d[4].Vertex<VT>(3).Position.z, 0.75f);
  EXPECT_EQ(Colors<VT>(d[4]), std::vector<uint32_t>(4, 0x12345678));
  // The textured polygon takes DepthValue and its colour, keeps the texture coordinates.
  EXPECT_EQ(d[5].Vertex<VT>(0).Position.z, 0.5f);
  EXPECT_EQ(d[5].Vertex<VT>(0).Color, 0x11111111u);
  EXPECT_EQ(d[5].Vertex<VT>(0).Texture.v, 0.5f);
  EXPECT_EQ(Colors<VT>(d[6]), std::vector<uint32_t>(4, 0x22222222));
  // _T3 outline: left, top, right, bottom.
  EXPECT_EQ(PointText(Positions<VT3>(d[7])), "(1,2) (1,4)");
  EXPECT_EQ(PointText(Positions<VT3>(d[8])), "(1,2) (3,2)");

  // Shapes placed around a point: the rim lies around the centre (x, y) at the depth asked for, the
  // horizontal alpha line runs along x.
  Record();
  DX->RenderCircle_T(TPoint{40, 20}, 5, 4, 1, 0.25f, false, 0);
  DX->RenderCircle_T3({40, 20}, 5, 4, 1, 0.25f, false, 0);
  DX->RenderHoriztalAlphaLine_T(TPoint{10, 20}, 5, 2, 1, 2, 3, 4, 5);
  const auto placed = Draws();
  ASSERT_EQ(placed.size(), 3u);
  for (const D3DXVECTOR2 &p : Positions<VT>(placed[0])) EXPECT_NEAR(std::hypot(p.x - 40, p.y - 20), 5, 1e-4);
  for (const D3DXVECTOR2 &p : Positions<VT3>(placed[1])) EXPECT_NEAR(std::hypot(p.x - 40, p.y - 20), 5, 1e-4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(placed[0].Vertex<VT>(i).Position.z, 0.25f) << i;
    EXPECT_EQ(placed[1].Vertex<VT3>(i).Position.z, 0.25f) << i;
  }
  EXPECT_EQ(PointText(Positions<VT>(placed[2])), "(5,22) (10,22) (15,22)");
}

TEST_F(DrawTransformed, TheTransformedCircleTableIsApartFromTheScreenOne) {
  DX->RenderCircle(TPoint{10, 10}, 4, 1, 0, false, 0);
  DX->RenderCircle_T(TPoint{40, 30}, 6, 1, 0, false, 0);
  DX->RenderCircle_T(TPoint{20, 20}, 0, 1, 0, false, 0);
  DX->RenderCircle_T(TPoint{40, 30}, 6, 1, 0, false, 0);
  EXPECT_NEAR(DX->Circle()[0].Position.x, 14, 1e-5);
  EXPECT_NEAR(DX->Circle()[0].Position.y, 10, 1e-5);
  for (size_t i = 0; i < 20; ++i) {
    const double angle = double(i) * 18 * M_PI / 180;
    EXPECT_NEAR(DX->CircleM()[i].Position.x, 40 + 6 * std::cos(angle), 1e-4) << i;
    EXPECT_NEAR(DX->CircleM()[i].Position.y, 30 + 6 * std::sin(angle), 1e-4) << i;
  }
}

// The transformed thick line is wound clockwise on a y-down target and is kept by CCW culling; under a y-up
// projection it turns counter-clockwise and is culled. (The screen-space line turns culling off instead.)
TEST_F(DrawTransformed, AThickLineShowsOnlyWhereItsWindingIsClockwiseOnTheTarget) {
  DX->SetTexture(-1);
  UseProjection(false);
  DX->RenderLine_T({10, 10}, {20, 10}, 0xFFFF0000, 2.0f);
  ExpectShape(0xFFFF0000, [](int32_t x, int32_t y) { return InBox(x, y, 10, 8, 19, 11); });
  Clear(kBlack);
  UseProjection(true);
  DX->RenderLine_T({10, 10}, {20, 10}, 0xFFFF0000, 2.0f);
  ExpectShape(0xFFFF0000, [](int32_t, int32_t) { return false; });
  // With the 0x144 screen format set, the 24-byte vertices are refused rather than misread.
  Clear(kBlack);
  UseProjection(false);
  Dev()->SetFVF(ZRScreenVertexFVF);
  DX->RenderLine_T({10, 10}, {20, 10}, 0xFFFF0000, 2.0f);
  ExpectShape(0xFFFF0000, [](int32_t, int32_t) { return false; });
}

// The cut-out sequence: the shapes to keep clear raise the stencil without being seen, the fill lands only
// where the stencil is 0, the shapes are drawn again to return the stencil to 0, and the clear pass turns
// stencil testing off with depth and colour writes on.
TEST_F(DrawTransformed, AStencilCutOutLeavesTheShapesUncoveredAndTheStencilAtZero) {
  DX->SetTexture(-1);
  const TZRDXRect cut(10, 8, 20, 16), whole(0, 0, kWidth, kHeight);
  DX->StencilWritePass(D3DSTENCILOP_INCR, true);
  DX->RenderTexturedRect(cut, 0xFFFFFFFF);
  DX->StencilRenderPass(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
  DX->RenderTexturedRect(whole, 0xFF00FF00);
  DX->StencilWritePass(D3DSTENCILOP_ZERO, true);
  DX->RenderTexturedRect(cut, 0xFFFFFFFF);
  DX->StencilClearPass();
  ExpectShape(0xFF00FF00, [](int32_t x, int32_t y) { return !InBox(x, y, 10, 8, 19, 15); });
  EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
  EXPECT_EQ(RenderState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
  EXPECT_EQ(RenderState(D3DRS_COLORWRITEENABLE), 0xFu);

  // The stencil is 0 everywhere again: a fill that needs stencil 0 covers the whole target.
  DX->StencilRenderPass(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
  Dev()->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  DX->RenderTexturedRect(whole, 0xFF0000FF);
  DX->StencilClearPass();
  ExpectShape(0xFF0000FF, [](int32_t, int32_t) { return true; });

  // A write pass that keeps colour writes draws the shapes visibly.
  Clear(kBlack);
  DX->StencilWritePass(D3DSTENCILOP_INCR, false);
  DX->RenderTexturedRect(cut, 0xFFFFFFFF);
  DX->StencilClearPass();
  ExpectShape(0xFFFFFFFF, [](int32_t x, int32_t y) { return InBox(x, y, 10, 8, 19, 15); });
}

} // namespace draw_transformed_test
