// The object renderers: every slot of each renderer makes the same calls and vertices as the device method it
// stands for, the transformed renderer's vertex format, slot 4's short list, slot 5's closed outline of a
// counted point list, and the paths of slots 20 and 21 on the device given in the call.
#include "display/ZRDirectXObjectRenderer.h"
#include "tests/display/DrawTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace draw_object_renderer_test {
using namespace DrawTest;

namespace {

// The corners run in order round a 20 by 20 square. kIndices cuts it along the diagonal from
// corner 0 to corner 2 into two triangles, so each index has to stay below the four points here.
const std::vector<TPoint> kQuad = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
const std::vector<uint16_t> kIndices = {0, 1, 2, 0, 2, 3};
const std::vector<uint32_t> kColors = {1, 2, 3, 4};
// The outline of an arrow along the x axis: a shaft 10 high from x = 0 to 70, then a head 30 high
// narrowing to its tip at (100, 0). The last point repeats the first, so the list closes itself.
const TZRVectorArray kArrow = {{0, 5}, {70, 5}, {70, 15}, {100, 0}, {70, -15}, {70, -5}, {0, -5}, {0, 5}};
const TZRDXRect kRect(5, 5, 25, 20);

// One renderer slot with the device calls it must match. ViaRenderer takes the base class by
// reference, so the same function runs on the screen renderer and on the transformed one; Screen
// and Transformed hold the device method expected for each.
struct TSlot {
  // Serves as the trace label that tells which slot failed; nothing is looked up by it.
  int Number;
  std::function<void(TZRDirectXObjectRenderer &)> ViaRenderer;
  std::function<void(TZRDirectX &)> Screen, Transformed;
};

// Builds the table that two of the tests walk. Slot 5 and the path slots 20 and 21 are not in it:
// they take a counted point list or a device in the call, and have tests of their own below.
std::vector<TSlot> Slots() {
  // These are locals, so the functions that use them capture by value with [=]; a reference would
  // dangle once the table is returned. The k constants live at namespace scope and need no
  // capture.
  const D3DXVECTOR2 a(10, 10), b(20, 12), t0(0, 0), t1(1, 0), t2(1, 1), t3(0, 1);
  using R = TZRDirectXObjectRenderer;
  using D = TZRDirectX;
  // The argument types pick the overload, so the casts and suffixes matter: uint8_t(2) reaches
  // slot 8 where true reaches slot 9, and one colour reaches slot 10 where a vector of them
  // reaches slot 11. In slot 0, 0x144 is a transformed position (4), a diffuse colour (0x40) and
  // one texture coordinate set (0x100); 0x142 has an untransformed position (2) instead.
  return {
      {0, [](R &r) { r.SetFVF(); }, [](D &d) { d.D3DDevice()->SetFVF(0x144); },
       [](D &d) { d.D3DDevice()->SetFVF(0x142); }},
      {1, [=](R &r) { r.RenderLine(a, b, 1); }, [=](D &d) { d.RenderLine(a, b, 1); },
       [=](D &d) { d.RenderLine_T(a, b, 1); }},
      {2, [=](R &r) { r.RenderLine(a, b, 1, 2.0f); }, [=](D &d) { d.RenderLine(a, b, 1, 2.0f); },
       [=](D &d) { d.RenderLine_T(a, b, 1, 2.0f); }},
      {3, [=](R &r) { r.RenderLine(a, b, 1, 2, 2.0f); }, [=](D &d) { d.RenderLine(a, b, 1, 2, 2.0f); },
       [=](D &d) { d.RenderLine_T(a, b, 1, 2, 2.0f); }},
      {4, [](R &r) { r.RenderPolygon(kQuad, 1); }, [](D &d) { d.RenderPolygon(kQuad, 1); },
       [](D &d) { d.RenderPolygon_T(kQuad, 1); }},
      {6, [](R &r) { r.RenderFilledPolygon(kQuad, 1); }, [](D &d) { d.RenderFilledPolygon(kQuad, 1); },
       [](D &d) { d.RenderFilledPolygon_T(kQuad, 1); }},
      {7, [](R &r) { r.RenderIndexedFilledPolygon(kQuad, kIndices, 1); },
       [](D &d) { d.RenderIndexedFilledPolygon(kQuad, kIndices, 1); },
       [](D &d) { d.RenderIndexedFilledPolygon_T(kQuad, kIndices, 1); }},
      {8, [](R &r) { r.RenderRect(kRect, 1, uint8_t(2)); }, [](D &d) { d.RenderRect(kRect, 1, uint8_t(2)); },
       [](D &d) { d.RenderRect_T(kRect, 1, uint8_t(2)); }},
      {9, [](R &r) { r.RenderRect(kRect, 1, true); }, [](D &d) { d.RenderRect(kRect, 1, true); },
       [](D &d) { d.RenderRect_T(kRect, 1, true); }},
      {10, [](R &r) { r.RenderTexturedRect(kRect, 1); }, [](D &d) { d.RenderTexturedRect(kRect, 1); },
       [](D &d) { d.RenderTexturedRect_T(kRect, 1); }},
      {11, [](R &r) { r.RenderTexturedRect(kRect, kColors); }, [](D &d) { d.RenderTexturedRect(kRect, kColors); },
       [](D &d) { d.RenderTexturedRect_T(kRect, kColors); }},
      {12, [=](R &r) { r.RenderTexturedRect(kRect, 1, t0, t1, t2, t3); },
       [=](D &d) { d.RenderTexturedRect(kRect, 1, t0, t1, t2, t3); },
       [=](D &d) { d.RenderTexturedRect_T(kRect, 1, t0, t1, t2, t3); }},
      {13, [](R &r) { r.RenderTexturedRect(kRect, 1, kRect); }, [](D &d) { d.RenderTexturedRect(kRect, 1, kRect); },
       [](D &d) { d.RenderTexturedRect_T(kRect, 1, kRect); }},
      {14, [](R &r) { r.RenderCircle(TPoint{20, 20}, 5, 1, 0, true, 2); },
       [](D &d) { d.RenderCircle(TPoint{20, 20}, 5, 1, 0, true, 2); },
       [](D &d) { d.RenderCircle_T(TPoint{20, 20}, 5, 1, 0, true, 2); }},
      {15, [](R &r) { r.RenderCircle(TPoint{20, 20}, 5, 7, 1, 0, true, 2); },
       [](D &d) { d.RenderCircle(TPoint{20, 20}, 5, 7, 1, 0, true, 2); },
       [](D &d) { d.RenderCircle_T(TPoint{20, 20}, 5, 7, 1, 0, true, 2); }},
      {16, [](R &r) { r.RenderVerticalAlphaLine(TPoint{20, 20}, 5, 1, 1, 2, 3, 4, 5); },
       [](D &d) { d.RenderVerticalAlphaLine(TPoint{20, 20}, 5, 1, 1, 2, 3, 4, 5); },
       [](D &d) { d.RenderVerticalAlphaLine_T(TPoint{20, 20}, 5, 1, 1, 2, 3, 4, 5); }},
      {17, [](R &r) { r.RenderHoriztalAlphaLine(TPoint{20, 20}, 5, 1, 1, 2, 3, 4, 5); },
       [](D &d) { d.RenderHoriztalAlphaLine(TPoint{20, 20}, 5, 1, 1, 2, 3, 4, 5); },
       [](D &d) { d.RenderHoriztalAlphaLine_T(TPoint{20, 20}, 5, 1, 1, 2, 3, 4, 5); }},
      {18, [=](R &r) { r.RenderDirection(a, b, 1, 2, 3); }, [=](D &d) { d.RenderDirection(a, b, 1, 2, 3); },
       [=](D &d) { d.RenderDirection_T(a, b, 1, 2, 3); }},
      {19, [](R &r) { r.RenderArrow(kArrow, 1, 2); }, [](D &d) { d.RenderArrow(kArrow, 1, 2); },
       [](D &d) { d.RenderArrow_T(kArrow, 1, 2); }},
  };
}

} // namespace

// Adds to the drawing fixture a way to compare two drawings as values. The call texts carry just
// numbers such as primitive type, count and stride, so two drawings at different places could read
// alike; the vertex bytes tell them apart.
class DrawObjectRenderer : public TDrawTest {
protected:
  // The calls and vertex bytes of one drawing.
  std::pair<std::vector<std::string>, std::vector<std::vector<uint8_t>>> Capture(const std::function<void()> &ADraw) {
    // Recording starts afresh here, so that a capture holds the calls of ADraw alone and two
    // captures can be compared whole.
    Record();
    ADraw();
    std::vector<std::vector<uint8_t>> bytes;
    for (const SoftD3D9::TRecordedDraw &d : Draws()) bytes.push_back(d.Vertices);
    return {Calls(), bytes};
  }
};

// Runs each slot through a renderer and then its device method on the same device, and expects
// equal calls and equal vertex bytes, for the screen and the transformed renderer in turn.
TEST_F(DrawObjectRenderer, EachSlotDrawsLikeItsDeviceMethod) {
  TZRDirectXObjectRenderer screen(DX.get());
  TZRDirectXTransformedRenderer transformed(DX.get());
  for (const TSlot &s : Slots()) {
    SCOPED_TRACE(s.Number);
    const auto viaScreen = Capture([&] { s.ViaRenderer(screen); });
    // Two empty captures would compare equal, so the screen drawing must first have made at least
    // one call.
    EXPECT_FALSE(viaScreen.first.empty());
    EXPECT_EQ(viaScreen, Capture([&] { s.Screen(*DX); }));
    EXPECT_EQ(Capture([&] { s.ViaRenderer(transformed); }), Capture([&] { s.Transformed(*DX); }));
  }
}

// Collects drawings as cases and hands them to the fixture's check at the end. Each case builds
// its renderers on the device it is given, not on DX.
TEST_F(DrawObjectRenderer, OnADeviceWithoutDirect3DEverySlotOfBothRenderersDrawsNothing) {
  std::vector<TCallCase> cases;
  // The case takes its slot by value, since it runs after this loop, when the table returned by
  // Slots() is gone.
  for (const TSlot &s : Slots())
    cases.push_back({"a slot", [s](TZRDirectX &d) {
                       TZRDirectXObjectRenderer screen(&d);
                       TZRDirectXTransformedRenderer transformed(&d);
                       s.ViaRenderer(screen);
                       s.ViaRenderer(transformed);
                     }});
  cases.push_back({"slot 5", [](TZRDirectX &d) {
                     TZRDirectXObjectRenderer screen(&d);
                     screen.RenderPolygon(std::span<const TPoint>(kQuad), 1, true);
                   }});
  // Three points 40 apart make two segments, matching the two colours of the coloured path.
  cases.push_back(
      {"paths", [](TZRDirectX &d) {
         TZRDirectXObjectRenderer screen(&d);
         TZRDirectXTransformedRenderer transformed(&d);
         std::vector<TZRScreenVertex> path(3);
         std::vector<TZRScreenVertex_T> pathT(3);
         for (size_t i = 0; i < 3; ++i) {
           path[i].Position = {float(i) * 40, 20, 0, 1};
           pathT[i].Position = {float(i) * 40, 20, 0};
         }
         screen.RenderPolygonPath(&d, 2, false, path.data(), 3, 1, nullptr, 2);
         screen.RenderPolygonPathColor(&d, 2, false, path.data(), 3, TZRColorArray{1, 2}, nullptr, 2);
         transformed.RenderPolygonPath(&d, 2, false, pathT.data(), 3, 1, nullptr, 2);
       }});
  ExpectNothingWithoutDirect3D(cases);
}

// The vertex format is state of the device, which both renderers share: the one that called SetFVF
// last decides how the next vertices are read. Stride 24 is three position floats (12), a colour
// (4) and two texture floats (8); the screen vertex has a fourth position float and takes 28.
TEST_F(DrawObjectRenderer, TheTransformedRendererDrawsWithStride24AfterItsSetFVFAndTheScreenOneRestores0x144) {
  TZRDirectXTransformedRenderer transformed(DX.get());
  TZRDirectXObjectRenderer screen(DX.get());
  transformed.SetFVF();
  // Recording starts after SetFVF, so the line is the one draw expected.
  Record();
  transformed.RenderLine({10, 10}, {20, 10}, 0xFFFFFFFF);
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].FVF, ZRScreenVertexFVF_T);
  EXPECT_EQ(draws[0].Stride, 24u);
  screen.SetFVF();
  DWORD fvf = 0;
  Dev()->GetFVF(&fvf);
  EXPECT_EQ(fvf, ZRScreenVertexFVF);
}

// Two points enclose no area. The call list must be empty, so the renderers may not even change
// device state before they turn the list down.
TEST_F(DrawObjectRenderer, SlotFourWithTwoPointsDrawsNothing) {
  TZRDirectXObjectRenderer screen(DX.get());
  TZRDirectXTransformedRenderer transformed(DX.get());
  Record();
  screen.RenderPolygon(std::vector<TPoint>{{1, 1}, {5, 5}}, 1);
  transformed.RenderPolygon(std::vector<TPoint>{{1, 1}, {5, 5}}, 1);
  EXPECT_TRUE(Calls().empty());
}

// The perspective shapes hand slot 5 a counted list of integer points with the border on, and want the closed
// outline of that polygon in the border colour, whatever texture is bound.
TEST_F(DrawObjectRenderer, SlotFiveDrawsTheClosedOutlineOfItsPoints) {
  // A texture is bound before each outline, because a border drawn with it still bound would take
  // its colours from the texture.
  int32_t id = -1;
  ASSERT_EQ(Mgr().CreateTexture(DX.get(), 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
  const std::vector<TPoint> box = {{10, 10}, {30, 10}, {30, 25}, {10, 25}};
  // The outline runs (10,10)-(30,10)-(30,25)-(10,25)-(10,10), each line without its last pixel.
  auto outline = [](int32_t x, int32_t y) { return OnBoxOutline(x, y, 10, 10, 30, 25); };

  TZRDirectXObjectRenderer screen(DX.get());
  DX->SetTexture(id);
  screen.RenderPolygon(std::span<const TPoint>(box), 0xFF00C800, true);
  ExpectShape(0xFF00C800, outline);
  EXPECT_FALSE(TextureBound());

  // The transformed renderer follows the paper's transform: here two pixels a unit, so the box of (5,5) to
  // (25,20) covers the pixels of (10,10) to (50,40).
  Clear(kBlack);
  const std::vector<TPoint> paperBox = {{5, 5}, {25, 5}, {25, 20}, {5, 20}};
  auto scaledOutline = [](int32_t x, int32_t y) { return OnBoxOutline(x, y, 10, 10, 50, 40); };
  // With row vectors, x becomes 4x / kWidth - 1, which the viewport maps to pixel 2x; y becomes 1
  // - 4y / kHeight, which maps to pixel 2y. So (25, 20) lands on (50, 40). The negative _22 is
  // needed because clip space points up and pixels count down.
  D3DMATRIX id4{}, proj{};
  id4._11 = id4._22 = id4._33 = id4._44 = 1;
  proj._11 = 4.0f / kWidth;
  proj._22 = -4.0f / kHeight;
  proj._33 = proj._44 = 1;
  proj._41 = -1;
  proj._42 = 1;
  Dev()->SetTransform(D3DTS_WORLD, &id4);
  Dev()->SetTransform(D3DTS_VIEW, &id4);
  Dev()->SetTransform(D3DTS_PROJECTION, &proj);
  TZRDirectXTransformedRenderer transformed(DX.get());
  // The screen renderer has just drawn on this device, so the transformed format is set before
  // vertices of the other layout are sent.
  transformed.SetFVF();
  DX->SetTexture(id);
  transformed.RenderPolygon(std::span<const TPoint>(paperBox), 0xFF00C800, true);
  ExpectShape(0xFF00C800, scaledOutline);

  // Without the border on, or with fewer than 3 points, nothing is drawn.
  Record();
  screen.RenderPolygon(std::span<const TPoint>(box), 0xFF00C800, false);
  screen.RenderPolygon(std::span<const TPoint>(box.data(), 2), 0xFF00C800, true);
  transformed.RenderPolygon(std::span<const TPoint>(box), 0xFF00C800, false);
  EXPECT_TRUE(Calls().empty());
  Mgr().DeleteTexture(id);
}

// Both renderers are built without a device, so any call recorded must come through the device
// passed as the first argument.
TEST_F(DrawObjectRenderer, PathSlotsDrawOnTheDeviceOfTheCallWithoutArrows) {
  TZRDirectXObjectRenderer screen(nullptr);
  TZRDirectXTransformedRenderer transformed(nullptr);
  std::vector<TZRScreenVertex> path(5);
  std::vector<TZRScreenVertex_T> pathT(5);
  // Five points 40 apart on the row y = 20 give four segments. The screen vertex has a fourth
  // component, the reciprocal of w, which is 1 for a flat picture; the transformed vertex has
  // none.
  for (size_t i = 0; i < 5; ++i) {
    path[i].Position = {float(i) * 40, 20, 0, 1};
    pathT[i].Position = {float(i) * 40, 20, 0};
  }
  Record();
  screen.RenderPolygonPath(DX.get(), 2, false, path.data(), 5, 1, nullptr, 2);
  screen.RenderPolygonPathColor(DX.get(), 2, false, path.data(), 5, TZRColorArray{1, 2}, nullptr, 2);
  transformed.RenderPolygonPath(DX.get(), 2, false, pathT.data(), 5, 1, nullptr, 2);
  transformed.RenderPolygonPathColor(DX.get(), 2, false, pathT.data(), 5, TZRColorArray{1, 2}, nullptr, 2);
  // Type 4 is a triangle list and type 2 a line list; the last number is the stride. Four segments
  // of two triangles give the 8. The screen renderer clears the texture and sets its format for
  // each path, while the transformed one makes just the draws, so its caller has to set both
  // beforehand.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetTexture(0,0)", "SetFVF(324)", "DrawPrimitiveUP(4,8,28)",
                                               "DrawPrimitiveUP(2,10,28)", "SetTexture(0,0)", "SetFVF(324)",
                                               "DrawPrimitiveUP(4,8,28)", "DrawPrimitiveUP(2,10,28)",
                                               "DrawPrimitiveUP(4,8,24)", "DrawPrimitiveUP(2,10,24)",
                                               "DrawPrimitiveUP(4,8,24)", "DrawPrimitiveUP(2,10,24)"}));

  // One colour a segment: four segments with two colours take the first, the second, then the first again
  // for the segments the colours do not reach; on both renderers.
  const uint32_t first = 0xFF0000FF, second = 0xFF00FF00;
  // Returns the colour at the start of each segment. The first draw is the triangle list, with 6
  // vertices a segment, so its 24 vertices are read at 0, 6, 12 and 18. AVertex reads the vertex
  // in the renderer's own layout. Without draws the result is empty and the comparison fails
  // instead of reading past the end.
  auto segmentColors = [&](const std::function<void()> &ADraw, auto AVertex) {
    Record();
    ADraw();
    std::vector<uint32_t> colors;
    const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
    if (!draws.empty())
      for (size_t v = 0; v < draws[0].VertexCount(); v += 6) colors.push_back(AVertex(draws[0], v).Color);
    return colors;
  };
  // The fourth entry shows that the colours do not repeat in turn: that would give the second
  // colour there, not the first.
  const std::vector<uint32_t> expected = {first, second, first, first};
  EXPECT_EQ(segmentColors([&] { screen.RenderPolygonPathColor(DX.get(), 2, false, path.data(), 5,
                                                              TZRColorArray{first, second}, nullptr, 2); },
                          [](const SoftD3D9::TRecordedDraw &d, size_t i) { return d.Vertex<TZRScreenVertex>(i); }),
            expected);
  EXPECT_EQ(segmentColors([&] { transformed.RenderPolygonPathColor(DX.get(), 2, false, pathT.data(), 5,
                                                                   TZRColorArray{first, second}, nullptr, 2); },
                          [](const SoftD3D9::TRecordedDraw &d, size_t i) { return d.Vertex<TZRScreenVertex_T>(i); }),
            expected);

  // Into an image instead, with no device at all: the band of half-width 2 along y = 20.
  TZRMemImage mask;
  CreateMemImage(mask, kWidth, kHeight);
  transformed.RenderPolygonPath(nullptr, 2, false, pathT.data(), 5, 1, &mask, 0);
  // The path colour 1 is the value written to the image. Row 20 is the middle of the band, and row
  // 30 lies 10 away, well beyond the half-width of 2.
  EXPECT_EQ(mask.GetValue(5, 20, 0), 1u);
  EXPECT_EQ(mask.GetValue(5, 30, 0), 0u);
}

} // namespace draw_object_renderer_test
