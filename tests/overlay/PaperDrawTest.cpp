// Papers drawn on the software Direct3D 9 device, checked at probe pixels on a black target: the stencil fill
// (concave polygons, self-crossing polygons, overlaps, inactive layers, inverted mode, whatever stencil state was
// left before), the mask-texture fill, trip-wire arrows, rectangles and corridors with their strips and bands.
// After every paint the device must be back at rest (stencil off, all colour channels, no texture, no alpha
// test). Expected colours follow from the geometry and the device's blending rule.
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <thread>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/D3D9Impl.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_draw_test {
using namespace PaperTest;

namespace {

constexpr TRgb kNone{0, 0, 0};

// A corridor band that draws a translucent yellow square through the paper's renderer.
class TSquareBand : public TZRCorridorBand {
public:
  TSquareBand(TZRVirtualPaper &APaper, TRect ASquare) : FPaper(APaper), FSquare(ASquare) {}
  void Draw(TZRDirectX *) override {
    FPaper.DirectXRenderer()->RenderFilledPolygon(
        std::vector<TPoint>{{FSquare.left, FSquare.top}, {FSquare.right, FSquare.top},
                            {FSquare.right, FSquare.bottom}, {FSquare.left, FSquare.bottom}},
        0x80FFFF00);
    ++Draws;
  }
  bool SetMouseCursor(int32_t, int32_t, TCursor &) override { return false; }
  bool OnMouseDown(int32_t, int32_t) override { return false; }
  bool OnMouseMove(int32_t, int32_t) override { return false; }
  void UpDate(int32_t, int32_t) override {}
  void UpDateA() override {}
  void UpDateB() override {}
  bool FitToCorridor() override { return true; }
  void SetEnabled(bool) override {}
  void SetVisible(bool) override {}
  int Draws = 0;

private:
  TZRVirtualPaper &FPaper;
  TRect FSquare;
};

std::vector<TPoint> Box(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  return {{ALeft, ATop}, {ARight, ATop}, {ARight, ABottom}, {ALeft, ABottom}};
}

// Every byte of the back buffer and of the depth-stencil buffer, after the scene so far has run.
std::vector<uint8_t> PaperTargetBytes(TZRDirectX &ADX) {
  IDirect3DDevice9 *dev = ADX.D3DDevice();
  dev->EndScene();
  dev->BeginScene();
  ZRPtr<IDirect3DSurface9> depth;
  dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf());
  std::vector<uint8_t> out;
  for (IDirect3DSurface9 *s : {ADX.BackBuffer(), depth.Get()}) {
    const SoftD3D9::TSurface *t = SoftD3D9::AsSurface(s);
    if (!t) continue;
    const uint8_t *bits = t->Bits();
    out.insert(out.end(), bits, bits + SoftD3D9::StorageFor(t->Desc().Format, t->Pitch(), t->Desc().Height));
  }
  return out;
}

} // namespace

class PaperDraw : public TPaperDrawTest {
protected:
  // The same paper drawn two ways (AWay 0 and 1), each on the same start: opaque random pixels from ASeed over the
  // whole target and the stencil at 0x5A. ADraw sets up the paper for a way, draws it and returns what it counted
  // of the draw; the counts come back by way. Both ways must leave the same bytes of the target and of the
  // stencil, and those must differ from the start, or the comparison would prove nothing.
  std::array<size_t, 2> ExpectBothWaysLeaveTheSameBytes(uint32_t ASeed, const std::function<size_t(int)> &ADraw) {
    std::array<size_t, 2> counted{};
    std::vector<uint8_t> start, bytes[2];
    for (int way = 0; way < 2; ++way) {
      D3DLOCKED_RECT lr{};
      if (DX->BackBuffer()->LockRect(&lr, nullptr, 0) != D3D_OK) {
        ADD_FAILURE() << "the back buffer does not lock";
        return counted;
      }
      uint32_t state = ASeed;
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
          state = state * 1664525u + 1013904223u;
          static_cast<uint32_t *>(lr.pBits)[size_t(y) * size_t(lr.Pitch / 4) + size_t(x)] = state | 0xFF000000u;
        }
      DX->BackBuffer()->UnlockRect();
      Dev()->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0x5A);
      if (way == 0) start = PaperTargetBytes(*DX);
      counted[way] = ADraw(way);
      bytes[way] = PaperTargetBytes(*DX);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the pixels or the stencil differ";
    EXPECT_TRUE(bytes[0] != start) << "the paper drew nothing";
    return counted;
  }
};

// ---- Stencil fill ------------------------------------------------------------------------------------------------

TEST_F(PaperDraw, ConcavePolygonLeavesTheNotchItsFanOvershoots) {
  // A chevron pointing right; its fan from the first point covers the whole hull, the notch twice.
  NewPaper(pmPolygon).AddPolygon({{10, 10}, {60, 25}, {10, 40}, {25, 25}}, false, 0xFF00FF00, 0xFF00C800);
  PaintPaper();
  ExpectPixel(40, 25, {0, 255, 0});
  ExpectPixel(14, 25, kNone); // inside the hull, outside the polygon
  ExpectPixel(70, 25, kNone);
}

TEST_F(PaperDraw, SelfCrossingStarLeavesItsCentreEmpty) {
  // A pentagram round (64, 56) of radius 40: the centre pentagon is enclosed twice.
  NewPaper(pmPolygon).AddPolygon({{64, 16}, {88, 88}, {26, 44}, {102, 44}, {41, 88}}, false, 0xFFFF0000, 0xFFFF0000);
  PaintPaper();
  ExpectPixel(64, 56, kNone);
  ExpectPixel(64, 50, kNone);
  ExpectPixel(64, 26, {255, 0, 0}); // in the top tip
  ExpectPixel(47, 80, {255, 0, 0}); // in the lower left tip
}

TEST_F(PaperDraw, OverlappingTranslucentPolygonsBlendBothColoursWhereTheyOverlap) {
  // Whatever stencil states an earlier drawing left, the fill sets its own.
  const std::vector<std::pair<const char *, std::function<void()>>> before = {
      {"clean", [] {}},
      {"left-over stencil states", [this] {
         Dev()->SetRenderState(D3DRS_STENCILREF, 5);
         Dev()->SetRenderState(D3DRS_STENCILMASK, 0x0F);
         Dev()->SetRenderState(D3DRS_STENCILWRITEMASK, 0);
         Dev()->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_INVERT);
         Dev()->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
       }},
  };
  for (const auto &[name, prepare] : before) {
    SCOPED_TRACE(name);
    Clear(kBlack);
    prepare();
    TZRVirtualPaper &paper = NewPaper(pmPolygon);
    paper.AddPolygon(Box(10, 10, 50, 40), false, 0x40FF0000, 0xFFFFFFFF);
    paper.AddPolygon(Box(30, 20, 70, 50), false, 0x4000FF00, 0xFFFFFFFF);
    PaintPaper();
    const int a = Blend(255, 0, 0x40);
    ExpectPixel(20, 15, {a, 0, 0});
    ExpectPixel(60, 45, {0, a, 0});
    ExpectPixel(40, 30, {48, 64, 0}, 1); // red first, then green over it
    ExpectPixel(90, 90, kNone);
  }
}

TEST_F(PaperDraw, PolygonOfAnotherLayerIsFilledInItsInactiveColour) {
  TZRVirtualPaper &paper = NewPaper(pmPolygon);
  paper.FLayerCount = 2;
  TZRPaperPolygon *other = paper.AddPolygon(Box(10, 10, 50, 40), false, 0xFFFF0000, 0xFFFFFFFF);
  other->SetLayer(1);
  other->SetInactiveColor(0xFF0000FF);
  paper.AddPolygon(Box(70, 10, 110, 40), false, 0xFFFF0000, 0xFFFFFFFF);
  PaintPaper();
  ExpectPixel(30, 25, {0, 0, 255});
  ExpectPixel(90, 25, {255, 0, 0});
}

TEST_F(PaperDraw, PolygonOfAnotherLayerIsOutlinedInItsInactiveBorderColour) {
  TZRVirtualPaper &paper = NewPaper(pmPolygon);
  paper.FLayerCount = 2;
  TZRPaperPolygon *other = paper.AddPolygon(Box(10, 10, 50, 40), false, 0xFFFF0000, 0xFFFFFFFF);
  other->SetLayer(1);
  other->SetInactiveColor(0xFF0000FF);
  other->SetInactiveBorderColor(0xFF00FF00);
  paper.AddPolygon(Box(70, 10, 110, 40), false, 0xFFFF0000, 0xFFFFFFFF);
  PaintPaper();
  ExpectPixel(30, 10, {0, 255, 0});
  ExpectPixel(50, 25, {0, 255, 0});
  ExpectPixel(90, 10, {255, 255, 255});
}

TEST_F(PaperDraw, InvertedFillColoursTheOutsideOfEachPolygonInItsOwnPass) {
  // One polygon: everything of the client area outside it is coloured once, its inside is untouched.
  TZRVirtualPaper &single = NewPaper(pmPolygon, Rect(0, 0, 100, 80));
  single.FInvertPolygonMode = true;
  single.AddPolygon(Box(10, 10, 50, 40), false, 0x40FF0000, 0x00000000);
  PaintPaper();
  const int once = Blend(255, 0, 0x40), twice = Blend(255, once, 0x40);
  ExpectPixel(5, 5, {once, 0, 0});
  ExpectPixel(90, 70, {once, 0, 0});
  ExpectPixel(20, 15, kNone);
  ExpectPixel(110, 100, kNone); // outside the paper

  // Two overlapping polygons: the first pass colours outside the first; the second inverts the stencil inside
  // the second (clearing the overlap) and colours where it is 0 again, outside both and in the overlap.
  Clear(kBlack);
  TZRVirtualPaper &paper = NewPaper(pmPolygon, Rect(0, 0, 100, 80));
  paper.FInvertPolygonMode = true;
  paper.AddPolygon(Box(10, 10, 50, 40), false, 0x40FF0000, 0x00000000);
  paper.AddPolygon(Box(30, 20, 70, 50), false, 0x40FF0000, 0x00000000);
  PaintPaper();
  ExpectPixel(5, 5, {twice, 0, 0});
  ExpectPixel(90, 70, {twice, 0, 0});
  ExpectPixel(20, 15, kNone);         // only in the first
  ExpectPixel(60, 45, {once, 0, 0});  // only in the second: coloured by the first pass
  ExpectPixel(40, 30, {once, 0, 0});  // in both: coloured by the second pass
}

// A convex polygon inside the coloured rectangle and the cleared area, on a stencil still clear, is drawn straight
// as its fan; everything else through the stencil passes. Both ways must leave the same bytes of the target and
// of the stencil, on a target of random pixels with a stencil of another value outside the paper. A no-op
// after-clear handler keeps the paper on the stencil passes for the comparison.
TEST_F(PaperDraw, ConvexPolygonsDrawnStraightLeaveTheBytesOfTheStencilPasses) {
  struct TPolygonCase {
    std::vector<TPoint> Points;
    uint32_t Color;
    int32_t Layer = 0;
  };
  struct TFillCase {
    const char *Name;
    std::vector<TPolygonCase> Polygons;
    bool Straight; // at least one polygon is drawn straight
  };
  const TRect area = Rect(6, 5, 120, 104);
  const std::vector<TFillCase> cases = {
      {"the whole paper", {{Box(6, 5, 120, 104), 0x5000FF40}}, true},
      {"the whole paper, clockwise the other way", {{{{6, 5}, {6, 104}, {120, 104}, {120, 5}}, 0x80FF0000}}, true},
      {"a box, opaque", {{Box(20, 30, 70, 61), 0xFF2040C0}}, true},
      {"triangles both ways round and a sliver",
       {{{{10, 10}, {90, 20}, {30, 95}}, 0x70FFFF00}, {{{100, 12}, {40, 60}, {110, 90}}, 0x40FF00FF},
        {{{50, 8}, {51, 100}, {52, 8}}, 0xC000FFFF}},
       true},
      {"a convex hexagon with straight and repeated corners",
       {{{{40, 10}, {70, 10}, {90, 40}, {90, 40}, {70, 70}, {55, 70}, {40, 70}, {20, 40}}, 0x9060A0E0}},
       true},
      {"overlapping boxes, then a chevron that turns to the passes",
       {{Box(10, 10, 50, 40), 0x40FF0000}, {Box(30, 20, 70, 50), 0x4000FF00},
        {{{10, 60}, {60, 75}, {10, 90}, {25, 75}}, 0x800000FF}, {Box(40, 55, 100, 100), 0x60FFFFFF}},
       true},
      {"a pentagram winding twice", {{{{64, 16}, {88, 88}, {26, 44}, {102, 44}, {41, 88}}, 0xC0FF8000}}, false},
      {"a box reaching outside the paper", {{Box(0, 20, 50, 60), 0x80FF0000}, {Box(60, 60, 130, 90), 0x80FF0000}},
       false},
      {"a convex polygon with a spike", {{{{20, 20}, {80, 20}, {80, 45}, {95, 45}, {80, 45}, {80, 80}, {20, 80}}, 0x80808080}},
       false},
      {"a polygon of another layer", {{Box(20, 20, 60, 60), 0x80FF0000, 1}, {Box(50, 50, 90, 90), 0x8000FF00}}, true},
  };
  for (const TFillCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::array<size_t, 2> draws = ExpectBothWaysLeaveTheSameBytes(77, [&](int APasses) {
      TZRVirtualPaper &paper = NewPaper(pmPolygon, area);
      paper.FLayerCount = 2;
      for (const TPolygonCase &shape : c.Polygons) {
        TZRPaperPolygon *polygon = paper.AddPolygon(shape.Points, false, shape.Color, 0x00000000);
        polygon->SetLayer(shape.Layer);
        polygon->SetInactiveColor(shape.Color ^ 0x00FFFFFF);
      }
      if (APasses == 1) paper.FOnAfterStencilClear = [](void *) {};
      Record();
      paper.SetSelected(nullptr);
      paper.Paint(DX.get(), TZRDXRect(paper.GetClientArea()));
      const size_t count = Draws().size();
      SoftD3D9::SetRecording(Dev(), false);
      return count;
    });
    if (c.Straight)
      EXPECT_LT(draws[0], draws[1]);
    else
      EXPECT_EQ(draws[0], draws[1]);
  }
}

// With the stencil texture (a motion layer's record through its areas) each polygon's pass covers the client area,
// so that the texture spans it, and is cut by the scissor to the pixels its fan can touch. Cut or whole, the
// passes must leave the same bytes of the target and of the stencil: many overlapping areas of several records,
// concave, self-crossing, sub-pixel ones and ones partly or wholly outside the paper, with the texture straight
// and turned, blended as the layer blends. A no-op after-clear handler keeps every pass whole for the
// comparison; inverted mode, which colours outside the polygons, is never cut.
TEST_F(PaperDraw, StencilTexturePassesCutToTheirFansLeaveTheBytesOfWholePasses) {
  // Texels of every alpha, colours that change texel by texel; 37 x 29, so texel edges fall between pixels.
  int32_t texture = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateTexture(DX.get(), 37, 29, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture),
            S_OK);
  {
    D3DLOCKED_RECT lr{};
    IDirect3DTexture9 *t = DirectXResourceMgr->GetTexture(texture)->Texture.Get();
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (uint32_t y = 0; y < 29; ++y)
      for (uint32_t x = 0; x < 37; ++x)
        static_cast<uint32_t *>(lr.pBits)[y * uint32_t(lr.Pitch / 4) + x] =
            ((x * 7 + y * 3) % 5 == 0 ? 0 : (x * 29 + y * 13) % 256) << 24 | (x * 6) << 16 | (y * 8) << 8 | (x ^ y);
    t->UnlockRect(0);
  }
  // Six records of eight areas, each record's a little further right and down.
  std::vector<std::vector<TPoint>> areas;
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t a = 0; a < 8; ++a) {
      const int32_t x = (a % 4) * 30 - 8 + r * 5, y = (a / 4) * 50 + r * 3;
      switch (a) {
      case 0: areas.push_back({{x, y}, {x + 40, y + 6}, {x + 12, y + 20}, {x + 38, y + 45}, {x + 2, y + 40}}); break;
      case 1: areas.push_back({{x + 20, y}, {x + 32, y + 44}, {x, y + 14}, {x + 40, y + 14}, {x + 8, y + 44}}); break;
      case 2: areas.push_back({{x + 3, y + 3}, {x + 3, y + 3}, {x + 4, y + 3}}); break;
      case 3: areas.push_back(Box(x + 90, y, x + 200, y + 30)); break;
      case 4: areas.push_back(Box(-50, -40, -10, -5)); break;
      default: areas.push_back({{x, y + 5}, {x + 33, y}, {x + 35, y + 41}, {x + 5, y + 37}}); break;
      }
    }
  const struct {
    const char *Name;
    std::vector<D3DXVECTOR2> Corners; // the stencil fill's texture corners; none: the whole texture straight
    bool Inverted;
  } cases[] = {
      {"straight", {}, false},
      {"turned a quarter to the right", {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, false},
      {"turned a quarter to the left", {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, false},
      {"inverted", {}, true},
  };
  const TRect area = Rect(3, 2, 125, 109);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::array<size_t, 2> scissorCalls = ExpectBothWaysLeaveTheSameBytes(91, [&](int AWhole) {
      TZRVirtualPaper &paper = NewPaper(pmPolygon, area);
      paper.FUseCurrentTexture = true;
      paper.FStencilTextureMode = true;
      paper.FInvertPolygonMode = c.Inverted;
      if (!c.Corners.empty()) paper.SetStencilTextureCoors(c.Corners);
      paper.SetDirectX(DX.get(), false);
      for (const std::vector<TPoint> &points : areas) paper.AddPolygon(points, false, 0xFFFFFFFF, 0xFFFFFFFF);
      if (AWhole == 1) paper.FOnAfterStencilClear = [](void *) {};
      // The layer's states: the texture added to the destination times its own colour.
      DX->SetTexture(texture);
      DX->SetAlphaTest(false);
      DX->SetAlphaBlend(true);
      DX->SetDestBlend(D3DBLEND_DESTCOLOR);
      DX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
      Dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      Record();
      paper.RenderPolysWithStencil();
      const std::vector<std::string> calls = SoftD3D9::TakeRecording(Dev());
      SoftD3D9::SetRecording(Dev(), false);
      EXPECT_EQ(RenderState(D3DRS_SCISSORTESTENABLE), DWORD(FALSE));
      DX->SetTexture(-1);
      DX->SetDestBlend(D3DBLEND_INVSRCALPHA);
      return size_t(std::count_if(calls.begin(), calls.end(), [](const std::string &ACall) {
        return ACall.rfind("SetScissorRect(", 0) == 0;
      }));
    });
    // Cut: a scissor per pass, and the one found restored at the end.
    EXPECT_EQ(scissorCalls[0], c.Inverted ? 0 : areas.size() + 1);
    EXPECT_EQ(scissorCalls[1], 0u);
  }
  DirectXResourceMgr->DeleteTexture(texture);
}

// A stencil fill with its texture's corners given shows the texture turned: a texture of four texels (red, green
// on top, blue, white below) turned a quarter either way, each quarter of the area showing one texel.
TEST_F(PaperDraw, AStencilFillWithTextureCornersShowsTheTextureTurned) {
  int32_t texture = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateTexture(DX.get(), 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture), S_OK);
  constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
  {
    D3DLOCKED_RECT lr{};
    IDirect3DTexture9 *t = DirectXResourceMgr->GetTexture(texture)->Texture.Get();
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const uint32_t texels[2][2] = {{kRed, kGreen}, {kBlue, kWhite}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) static_cast<uint32_t *>(lr.pBits)[y * (lr.Pitch / 4) + x] = texels[y][x];
    t->UnlockRect(0);
  }
  const struct {
    const char *Name;
    std::vector<D3DXVECTOR2> Corners;
    uint32_t TopLeft, TopRight, BottomRight, BottomLeft;
  } cases[] = {
      {"turned a quarter to the right", {{0, 1}, {0, 0}, {1, 0}, {1, 1}}, kBlue, kRed, kGreen, kWhite},
      {"turned a quarter to the left", {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, kGreen, kWhite, kBlue, kRed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmPolygon);
    paper.FUseCurrentTexture = true;
    paper.FStencilTextureMode = true;
    paper.SetStencilTextureCoors(c.Corners);
    paper.SetDirectX(DX.get(), false);
    paper.AddPolygon(Box(0, 0, kWidth, kHeight), false, 0xFFFFFFFF, 0xFFFFFFFF);
    DX->SetTexture(texture);
    DX->SetAlphaTest(false);
    DX->SetAlphaBlend(false);
    DX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
    paper.RenderPolysWithStencil();
    DX->SetTexture(-1);
    const int32_t x0 = kWidth / 8, x1 = kWidth - kWidth / 8, y0 = kHeight / 8, y1 = kHeight - kHeight / 8;
    EXPECT_EQ(Pixel(x0, y0) & 0xFFFFFF, c.TopLeft & 0xFFFFFF);
    EXPECT_EQ(Pixel(x1, y0) & 0xFFFFFF, c.TopRight & 0xFFFFFF);
    EXPECT_EQ(Pixel(x1, y1) & 0xFFFFFF, c.BottomRight & 0xFFFFFF);
    EXPECT_EQ(Pixel(x0, y1) & 0xFFFFFF, c.BottomLeft & 0xFFFFFF);
  }
  DirectXResourceMgr->DeleteTexture(texture);
}

TEST_F(PaperDraw, FillWithoutDeviceDrawsNothingAndTheBorderAdapterOnlyOutlines) {
  TZRVirtualPaper &paper = NewPaper(pmPolygon);
  paper.AddPolygon(Box(10, 10, 50, 40), false, 0xFFFF0000, 0xFF00FF00);
  paper.RenderPolysWithStencil(); // no device yet: nothing, and no crash
  paper.RenderPolysWithBitmap();
  ExpectPixel(30, 25, kNone);
  // An adapter with neither fill: the polygon shows its outline, its inside stays as it was.
  VideoFeatures.PolygonDrawType = pdtBorder;
  PaintPaper();
  ExpectPixel(30, 25, kNone);
  ExpectPixel(30, 10, {0, 255, 0});
  ExpectPixel(10, 25, {0, 255, 0});
  // The same paper on an adapter with the mask-texture fill.
  VideoFeatures.PolygonDrawType = pdtBitmap;
  PaintPaper();
  ExpectPixel(30, 25, {255, 0, 0});
  ExpectPixel(60, 25, kNone);
}

TEST_F(PaperDraw, TiledCurrentTextureRepeatsEveryTilingPixels) {
  TZRVirtualPaper &paper = NewPaper(pmPolygon, Rect(0, 0, 400, 300));
  paper.FUseCurrentTexture = true;
  paper.AddPolygon(Box(100, 100, 300, 200), false, 0xFFFFFFFF, 0xFFFFFFFF);
  paper.SetDirectX(DX.get());
  const struct {
    int32_t Tiling;
    float Left, Top, Right, Bottom;
  } cases[] = {{40, 2.5f, 2.5f, 7.5f, 5.0f}, {0, 100, 100, 300, 200}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Tiling);
    SetPaperTextureTiling(c.Tiling);
    Record();
    paper.RenderPolysWithStencil();
    // The rectangle of the colour pass is the last draw: corners top left, top right, bottom right, bottom left.
    const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
    ASSERT_FALSE(draws.empty());
    const SoftD3D9::TRecordedDraw &rect = draws.back();
    ASSERT_EQ(rect.VertexCount(), 4u);
    EXPECT_EQ(rect.Vertex<TZRScreenVertex>(0).Texture.u, c.Left);
    EXPECT_EQ(rect.Vertex<TZRScreenVertex>(0).Texture.v, c.Top);
    EXPECT_EQ(rect.Vertex<TZRScreenVertex>(2).Texture.u, c.Right);
    EXPECT_EQ(rect.Vertex<TZRScreenVertex>(2).Texture.v, c.Bottom);
  }
  ResetPaperTextureTiling();
  EXPECT_EQ(PaperTextureTiling, 8);
  // A render on another thread has its own period: setting it there changes nothing here.
  SetPaperTextureTiling(40);
  int32_t there = 0;
  std::thread([&there] {
    there = PaperTextureTiling;
    SetPaperTextureTiling(3);
  }).join();
  EXPECT_EQ(there, PaperDefaultTextureTiling);
  EXPECT_EQ(PaperTextureTiling, 40);
  ResetPaperTextureTiling();
}

TEST_F(PaperDraw, ClientAreaPaintFillsWhenForcedAndFillsThePolygonBeingDrawn) {
  // A wire paper fills its polygons only in the paint over its client area, and only when forced.
  TZRVirtualPaper &paper = NewPaper(pmTripWire);
  paper.AddPolygon(Box(10, 10, 50, 40), false, 0xFFFF0000, 0x00000000);
  paper.FForceRenderPolys = true;
  PaintPaper();
  ExpectPixel(30, 25, kNone);
  paper.Paint(DX.get());
  ExpectRestingStates();
  ExpectPixel(30, 25, {255, 0, 0});

  // The polygon the mouse is drawing is filled first, then drawn with its pending lines and handles.
  Clear(kBlack);
  TZRVirtualPaper &drawing = NewPaper(pmPolygon);
  auto polygon = std::make_unique<TZRPaperPolygon>(Owner.get(), &drawing, Box(70, 10, 110, 40), false);
  polygon->SetColor(0xFF0000FF);
  polygon->SetNewPoint(90, 90);
  drawing.FCreatingObject = std::move(polygon);
  drawing.FMouseMode = TZRVirtualPaper::mmCreate;
  drawing.Paint(DX.get());
  ExpectRestingStates();
  ExpectPixel(80, 20, {0, 0, 255});
  ExpectPixel(90, 25, {255, 0, 0}); // the rotation ring's disc at the mean of the points
  ExpectPixel(80, 65, {0, 200, 0}); // on the line from the last point to the pending one, in the border colour
}

// ---- Bitmap fill -------------------------------------------------------------------------------------------------

TEST_F(PaperDraw, MaskTextureAddsThePolygonsAndNothingElse) {
  VideoFeatures.PolygonDrawType = pdtBitmap;
  Clear(0xFF404040);
  TZRVirtualPaper &paper = NewPaper(pmPolygon);
  paper.AddPolygon(Box(20, 20, 60, 50), false, 0x60102030, 0xFF000800);
  paper.AddPolygon(Box(70, 0, 90, 10), false, 0x60102030, 0xFF000800); // on the mask's first row
  PaintPaper();
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  ExpectPixel(80, 0, {0x40, 0x48, 0x40});
  DWORD filter = 0, address = 0;
  Dev()->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
  Dev()->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
  EXPECT_EQ(filter, DWORD(D3DTEXF_LINEAR));
  EXPECT_EQ(address, DWORD(D3DTADDRESS_WRAP));
  ExpectPixel(40, 35, {0x50, 0x60, 0x70}); // inside: the fill added
  ExpectPixel(40, 20, {0x40, 0x48, 0x40}); // on the outline: the pen added
  ExpectPixel(60, 35, {0x40, 0x48, 0x40});
  ExpectPixel(90, 90, {0x40, 0x40, 0x40}); // outside: the picture as it was
  ExpectPixel(61, 35, {0x40, 0x40, 0x40});

  // The mask texture is made once and goes with the paper.
  int32_t id = paper.MaskTextureID();
  ASSERT_GE(id, 0);
  PaintPaper();
  EXPECT_EQ(paper.MaskTextureID(), id);
  Paper.reset();
  ASSERT_NE(DirectXResourceMgr->GetTexture(id), nullptr);
  EXPECT_TRUE(DirectXResourceMgr->GetTexture(id)->Deleted);
}

TEST_F(PaperDraw, MaskShowsAPolygonOfAnotherLayerGrayOnSilver) {
  VideoFeatures.PolygonDrawType = pdtBitmap;
  TZRVirtualPaper &paper = NewPaper(pmPolygon);
  paper.FLayerCount = 2;
  TZRPaperPolygon *other = paper.AddPolygon(Box(10, 10, 50, 40), false, 0x60102030, 0xFF000800);
  other->SetLayer(1);
  other->SetInactiveColor(0xFF0000FF);
  other->SetInactiveBorderColor(0xFF00FF00);
  paper.AddPolygon(Box(70, 10, 110, 40), false, 0x60102030, 0xFF000800);
  PaintPaper();
  ExpectPixel(30, 25, {0xC0, 0xC0, 0xC0}); // inside: silver
  ExpectPixel(30, 10, {0x80, 0x80, 0x80}); // on the outline: gray
  ExpectPixel(90, 25, {0x10, 0x20, 0x30}); // the current layer's polygon in its own colours
  ExpectPixel(90, 10, {0x00, 0x08, 0x00});
}

TEST_F(PaperDraw, MaskFollowsTheClientAreaWhenItChangesSize) {
  VideoFeatures.PolygonDrawType = pdtBitmap;
  TZRVirtualPaper &paper = NewPaper(pmPolygon, Rect(0, 0, 64, 56));
  paper.AddPolygon(Box(10, 10, 60, 30), false, 0xFFFF0000, 0xFFFF0000);
  PaintPaper();
  // Doubled, then back: each time the polygon, with its outline, is all that fills.
  for (const TRect &area : {Rect(0, 0, 128, 112), Rect(0, 0, 64, 56)}) {
    const int32_t scale = area.right / 64;
    SCOPED_TRACE(scale);
    Clear(kBlack);
    paper.SetClientArea(area);
    PaintPaper();
    const TRect inside = Rect(10 * scale, 10 * scale, 60 * scale + 1, 30 * scale + 1);
    int outside = 0, filled = 0;
    const std::vector<uint32_t> pixels = BackBufferPixels();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool red = Rgb(pixels[size_t(y) * kWidth + size_t(x)]).R > 0;
        const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
        outside += red && !in;
        filled += red && in;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(filled, (inside.right - inside.left) * (inside.bottom - inside.top));
  }
}

TEST_F(PaperDraw, FillsCoverAPolygonReachingTheEndOfTheRangeBesideAShiftedClientArea) {
  // The mask is drawn relative to the client area's corner; a point near the end of the range stays put.
  for (const TZRPolygonDrawType fill : {pdtStencil, pdtBitmap}) {
    SCOPED_TRACE(int(fill));
    VideoFeatures.PolygonDrawType = fill;
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmPolygon, Rect(16, 0, kWidth, kHeight));
    paper.AddPolygon({{INT_MIN + 8, 20}, {60, 20}, {60, 50}, {INT_MIN + 8, 50}}, false, 0xFFFF0000,
                     0xFFFF0000);
    PaintPaper();
    ExpectPixel(40, 35, {255, 0, 0});
    ExpectPixel(100, 35, kNone);
  }
}

// ---- Shapes ------------------------------------------------------------------------------------------------------

TEST_F(PaperDraw, WireArrowsPointToTheSideTheirDirectionNames) {
  // A wire from left to right at y = 30: its right-hand side is below it.
  struct TCase {
    const char *Name;
    bool HideGranted, Large;
    std::vector<std::pair<TPoint, TRgb>> Probes;
    TZRTripWireForbieddenDirection Direction = twfLeftToRight;
  };
  const int arrow = Blend(255, 0, 0xC8);
  // A small arrow starts 5 pixels behind the wire and is 18 long (y 25 to 43 here), a large one 8 and 30 (22 to 52).
  const std::vector<TCase> cases = {
      {"forbidden only, at the middle", true, false, {{{60, 38}, {arrow, 0, 0}}, {{60, 22}, kNone}, {{60, 46}, kNone}}},
      {"both, 7 pixels apart",
       false,
       false,
       {{{53, 38}, {arrow, 0, 0}}, {{67, 22}, {0, arrow, 0}}, {{53, 22}, kNone}, {{67, 38}, kNone}}},
      {"large, forbidden only", true, true, {{{60, 24}, {arrow, 0, 0}}, {{60, 46}, {arrow, 0, 0}}, {{60, 56}, kNone}}},
      {"right to left, both",
       false,
       false,
       {{{53, 38}, {0, arrow, 0}}, {{67, 22}, {arrow, 0, 0}}},
       twfRightToLeft},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TZRPaperTripWire *wire = NewPaper(pmTripWire).AddTripWire({{10, 30}, {110, 30}}, false);
    wire->FForbieddenDirection = c.Direction;
    wire->FHideGrantedDirection = c.HideGranted;
    wire->SetLargeArrows(c.Large);
    wire->FShowForbiddenDirections = true;
    wire->SetSelected(false);
    PaintPaper();
    for (const auto &[at, want] : c.Probes) ExpectPixel(at.x, at.y, want, 1);
  }
}

TEST_F(PaperDraw, WireIconsSitTwentyPixelsSquareOnTheMiddlesOfTheirSections) {
  int32_t icon = SolidTexture(0xFFFFFFFF);
  ASSERT_GE(icon, 0);
  TZRPaperTripWire *wire = NewPaper(pmTripWire).AddTripWire({{10, 60}, {60, 60}, {110, 60}}, false);
  const TZRDirectXResourceIDArray icons = {icon, -1}; // the second section has none
  wire->SetLineIcons(&icons);
  wire->SetSelected(false);
  PaintPaper();
  const TRgb white{255, 255, 255};
  for (const TPoint &p : std::vector<TPoint>{{26, 51}, {44, 51}, {26, 69}, {44, 69}}) ExpectPixel(p.x, p.y, white);
  for (const TPoint &p : std::vector<TPoint>{{24, 51}, {46, 69}, {35, 49}, {35, 71}, {76, 51}, {94, 69}})
    ExpectPixel(p.x, p.y, kNone);
  DirectXResourceMgr->DeleteTexture(icon);
}

TEST_F(PaperDraw, PolygonOfTwoPointsBeingDrawnShowsItsThreeLines) {
  // Without a fill and without its outline (the mask texture would bring that), only the lines of the drawing show.
  VideoFeatures.PolygonDrawType = pdtBitmap;
  TZRVirtualPaper &paper = NewPaper(pmLine);
  auto polygon = std::make_unique<TZRPaperPolygon>(Owner.get(), &paper, std::vector<TPoint>{{20, 60}, {60, 60}}, false);
  polygon->SetBorderColor(0xFFFFFFFF);
  polygon->SetNewPoint(40, 100);
  paper.FCreatingObject = std::move(polygon);
  paper.FMouseMode = TZRVirtualPaper::mmCreate;
  paper.Paint(DX.get());
  ExpectRestingStates();
  const TRgb white{255, 255, 255};
  ExpectPixel(30, 60, white); // point 0 to point 1
  ExpectPixel(30, 80, white); // point 0 to the pending point
  ExpectPixel(50, 80, white); // the last point to the pending point
  ExpectPixel(40, 80, kNone);
}

TEST_F(PaperDraw, ArrowsDrawInTheColoursOfTheirModes) {
  // The box (10, 10)-(110, 50): the shaft runs from x 35 to 85 up to y 22, the head to the tip at (60, 10). The
  // shaft's base edge runs along y 50; the handle of the box corner (10, 50) covers (7, 47)-(12, 52).
  const TRgb configureBox{0, Blend(0xA0, 0, 0x40), 0};
  const TRgb sourceBox{Blend(0x13, 0, 0x40), Blend(0x69, 0, 0x40), Blend(0x9A, 0, 0x40)};
  const int faint = Blend(0xC8, 0, 0x80);
  const TRgb border{0xC8, 0xC8, 0xC8}, faintBorder{faint, faint, faint}, handle{0, 0, 255};
  const struct {
    const char *Name;
    TZRArrowRenderModes Modes;
    bool Selected;
    TRgb Shaft, BoxCorner, Border, Handle;
  } cases[] = {
      {"live", ArrowModeBit(rmLive), false, {0, Blend(0x80, 0, 0x40), 0}, kNone, faintBorder, kNone},
      {"live, selected", ArrowModeBit(rmLive), true, {0, Blend(0x80, 0, 0x80), 0}, kNone, border, kNone},
      {"live source",
       TZRArrowRenderModes(ArrowModeBit(rmLive) | ArrowModeBit(rmSource)),
       false,
       {Blend(0x13, 0, 0x40), Blend(0x69, 0, 0x40), Blend(0xC0, 0, 0x40)},
       kNone, faintBorder, kNone},
      {"configure", ArrowModeBit(rmConfigure), false, {0, Blend(0x80, configureBox.G, 0xC0), 0}, configureBox,
       border, kNone},
      {"configure, selected", ArrowModeBit(rmConfigure), true, {0, Blend(0x80, configureBox.G, 0xC0), 0},
       configureBox, border, handle},
      {"configure source",
       TZRArrowRenderModes(ArrowModeBit(rmConfigure) | ArrowModeBit(rmSource)),
       false,
       {Blend(0x13, sourceBox.R, 0xC0), Blend(0x69, sourceBox.G, 0xC0), Blend(0xC0, sourceBox.B, 0xC0)},
       sourceBox, border, kNone},
      {"no mode", 0, false, kNone, kNone, kNone, kNone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmArrow);
    TZRPaperArrow *arrow = paper.AddArrow(Box(10, 10, 110, 50), false);
    arrow->SetRenderMode(c.Modes);
    if (!c.Selected) paper.SetSelected(nullptr);
    paper.Paint(DX.get(), TZRDXRect(paper.GetClientArea()));
    ExpectRestingStates();
    ExpectPixel(60, 40, c.Shaft, 1);
    ExpectPixel(15, 45, c.BoxCorner, 1);
    ExpectPixel(40, 50, c.Border, 1);
    ExpectPixel(8, 52, c.Handle);
    EXPECT_TRUE(arrow->IsSelected(60, 40)); // also an arrow that draws nothing is hit
  }
}

// A threshold direction: each arrow ends where it leaves the paper's client area; the degree labels stand beyond the
// arrows, the direction's past the main arrow's end and the threshold's behind the start; and its arrows are as
// wide on the screen at every zoom.
TEST_F(PaperDraw, ThresholdDirectionEndsAtTheAreaWithItsLabelsBeyondItsArrows) {
  FigureTest::TRecordingFontScope font(*DX);
  const TRgb shaft{Blend(0xC8, 0, 0x80), 0, 0};
  const TRgb thresholdShaft{0, 0, Blend(0xC8, 0, 0x80)}, thresholdBorder{0, 0, 255};
  // Straight down from (40, 20), 60 pixels long, over a client area that ends at y 60; thresholds of 30 degrees.
  NewPaper(pmThresholdedDirection, Rect(0, 0, kWidth, 60)).AddThresholdedDirection(40, 20, 60, 270, 30, true);
  PaintPaper();
  ExpectPixel(40, 50, shaft);
  ExpectPixel(40, 70, kNone);
  // A fifth of the arrow beyond its end (80 + 12) and behind its start (20 - 12).
  const auto labels = font.Take();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].Text, "270\u00B0");
  EXPECT_FLOAT_EQ(labels[0].Box.FCenter.x, 40);
  EXPECT_FLOAT_EQ(labels[0].Box.FCenter.y, 92);
  EXPECT_EQ(labels[1].Text, "30\u00B0");
  EXPECT_FLOAT_EQ(labels[1].Box.FCenter.x, 40);
  EXPECT_FLOAT_EQ(labels[1].Box.FCenter.y, 8);

  // Turned to the right with thresholds of 90 degrees: the threshold arrow straight down from (40, 30), 48 pixels
  // long, ends at the area's edge too; its head lies from y 48 to 60, and nothing of it beyond.
  Clear(kBlack);
  NewPaper(pmThresholdedDirection, Rect(0, 0, kWidth, 60)).AddThresholdedDirection(40, 30, 60, 0, 90, true);
  PaintPaper();
  ExpectPixel(40, 45, thresholdShaft);
  ExpectPixel(40, 70, kNone);

  // On a zoomable paper whose transform maps its coordinates onto the target's pixels: the main arrow along y 56
  // covers the rows 54 to 59 at zoom 1, and half as many, 55 to 57, at zoom 2. The threshold arrow straight down
  // along x 20 has its borders on the columns 18 and 22 at zoom 1, and on 19 and 21 at zoom 2.
  D3DXMATRIX identity, pixels;
  D3DXMatrixIdentity(&identity);
  D3DXMatrixIdentity(&pixels);
  pixels._11 = 2.0f / kWidth;
  pixels._22 = -2.0f / kHeight;
  pixels._41 = -1;
  pixels._42 = 1;
  const D3DVIEWPORT9 viewport{0, 0, kWidth, kHeight, 0, 1};
  for (const float zoom : {1.0f, 2.0f}) {
    SCOPED_TRACE(zoom);
    Clear(kBlack);
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kWidth, kHeight), pmThresholdedDirection, true);
    Paper->SetPaperTransform(DX.get(), viewport, pixels, identity, identity);
    Paper->SetZoomFactor(zoom);
    Paper->AddThresholdedDirection(20, 56, 60, 0, 90, true);
    PaintPaper();
    ExpectPixel(40, 56, shaft);
    ExpectPixel(40, 58, zoom == 1 ? shaft : kNone);
    ExpectPixel(20, 80, thresholdShaft);
    ExpectPixel(18, 80, zoom == 1 ? thresholdBorder : kNone);
  }
}

TEST_F(PaperDraw, DotIsRedWhenSelectedAndGreenOtherwise) {
  const int c = Blend(255, 0, 0x4D); // the disc's colour at alpha 0.3
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected);
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmDot);
    paper.AddDot(40, 40, false);
    if (!selected) paper.SetSelected(nullptr);
    paper.Paint(DX.get(), TZRDXRect(paper.GetClientArea()));
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    ExpectPixel(42, 42, selected ? TRgb{c, 0, 0} : TRgb{0, c, 0}, 1);
    ExpectPixel(47, 47, kNone);
  }
}

TEST_F(PaperDraw, RectangleIsFilledAndOutlined) {
  NewPaper(pmRectangle).AddRectangle(20, 10, 60, 40, false)->SetSelected(false);
  PaintPaper();
  const TRgb outline{0, 200, 0};
  ExpectPixel(40, 25, {0, Blend(200, 0, 0x60), 0}, 1);
  for (const TPoint &p : std::vector<TPoint>{{40, 10}, {20, 25}, {60, 25}, {40, 40}}) ExpectPixel(p.x, p.y, outline);
  ExpectPixel(70, 25, kNone);
  ExpectPixel(40, 45, kNone);
}

TEST_F(PaperDraw, CorridorShowsStripsFillTipAndOutline) {
  TZRPaperPerspctivedDirection *corridor =
      NewPaper(pmPersDirection).AddPersDirection(100, 100, 20, 100, 85, 20, 35, 20, 4, 4, false);
  ASSERT_TRUE(corridor->Valid());
  corridor->SetSelected(false);
  PaintPaper();
  const TRgb strip{Blend(255, 0, 0x80), 0, 0}, fill{0, Blend(200, 0, 0x60), 0};
  ExpectPixel(60, 98, strip, 1);   // the strip along the start line (4 pixels high)
  ExpectPixel(60, 22, strip, 1);   // the strip along the end line
  ExpectPixel(60, 60, fill, 1);    // between the strips
  ExpectPixel(60, 12, fill, 1);    // the arrow head up to the tip at (60, 5)
  // An eighth of the corridor's 80 pixels would put the tip 10 beyond the end line; it lies 15 beyond.
  EXPECT_NEAR(corridor->PeakPoint().y, 5, 1e-3);
  ExpectPixel(60, 8, fill, 1);
  ExpectPixel(60, 100, {0, 200, 0}); // the outline on the start line
  ExpectPixel(60, 2, kNone);
  ExpectPixel(10, 60, kNone);

  // An end line only 15 pixels long: not valid, so the fill and the tip are drawn in the alarm colour.
  Clear(kBlack);
  TZRPaperPerspctivedDirection *invalid =
      NewPaper(pmPersDirection).AddPersDirection(100, 100, 20, 100, 68, 20, 53, 20, 4, 4, false);
  ASSERT_FALSE(invalid->Valid());
  invalid->SetSelected(false);
  PaintPaper();
  ExpectPixel(60, 60, strip, 1);
  ExpectPixel(60, 12, strip, 1);
}

TEST_F(PaperDraw, CorridorCutsItsBandsOutOfTheFillWhereTheStencilIsUsed) {
  for (bool stencil : {false, true}) {
    SCOPED_TRACE(stencil ? "stencil" : "no stencil");
    VideoFeatures.StencilSupported = stencil;
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmPersDirection);
    TZRPaperPerspctivedDirection *corridor = paper.AddPersDirection(100, 100, 20, 100, 85, 20, 35, 20, 4, 4, false);
    corridor->SetSelected(false);
    auto *band = static_cast<TSquareBand *>(
        corridor->InsertBand("Zone", std::make_unique<TSquareBand>(paper, Rect(50, 50, 70, 70))));
    PaintPaper();
    const int r = Blend(255, 0, 0x80);
    // Cut out: the band over the black picture; otherwise over the corridor's fill.
    ExpectPixel(60, 60, stencil ? TRgb{r, r, 0} : TRgb{r, Blend(255, Blend(200, 0, 0x60), 0x80), 0}, 1);
    ExpectPixel(60, 40, {0, Blend(200, 0, 0x60), 0}, 1);
    EXPECT_EQ(band->Draws, stencil ? 2 : 1);
  }
}

TEST_F(PaperDraw, ShapesDrawTheirHandlesOnlyWhenSelected) {
  TZRVirtualPaper &paper = NewPaper(pmLine);
  paper.AddLine(20, 20, 100, 20, false, 0xFF00FF00, 0xFF00FF00);
  paper.Paint(DX.get(), TZRDXRect(paper.GetClientArea())); // the new line is still the paper's selection
  ExpectRestingStates();
  ExpectPixel(18, 17, {0, 0, 255}); // the handle square of half side 3 in 0xFF0000FF
  Clear(kBlack);
  PaintPaper();
  ExpectPixel(18, 17, kNone);
  ExpectPixel(60, 20, {0, 255, 0});
}

TEST_F(PaperDraw, RectangleSlidesToItsPlaceOnTheWire) {
  TZRVirtualPaper &paper = NewPaper(pmRectangle);
  TZRPaperTripWire *wire = paper.AddTripWire({{20, 60}, {100, 60}}, false);
  TZRPaperRectangle *r = paper.AddRectangle(10, 10, 30, 30, false);
  r->SetMovingLine(wire);
  EXPECT_DOUBLE_EQ(r->FPosOnLine, 0); // its centre lies above the wire's start: it sits on the start
  PaintPaper();
  EXPECT_EQ(r->Bound(), Rect(10, 50, 30, 70));
  r->FPosOnLine = 0.5;
  PaintPaper();
  EXPECT_EQ(r->Bound(), Rect(50, 50, 70, 70));
  paper.FHoldObjectsInsideClientArea = true;
  r->FPosOnLine = 3; // far beyond the paper: refused
  PaintPaper();
  EXPECT_EQ(r->Bound(), Rect(50, 50, 70, 70));
  // Moved by the mouse, it takes the place on the wire nearest the mouse and keeps it at the next paint.
  r->OnMouseDown(Owner.get(), mbLeft, 0, 60, 60);
  ASSERT_EQ(r->Mode(), pdmMove);
  r->OnMouseMove(Owner.get(), 0, 80, 65);
  r->OnMouseUp(Owner.get(), mbLeft, 0, 80, 65);
  PaintPaper();
  EXPECT_EQ(r->Bound(), Rect(70, 50, 90, 70));
  EXPECT_DOUBLE_EQ(r->PosOnLine(), 0.75);
}

TEST_F(PaperDraw, TransformOnlyReachesTheDeviceOfATransformedPaper) {
  D3DVIEWPORT9 viewport{0, 0, 64, 48, 0, 1};
  D3DXMATRIX m;
  m._11 = m._22 = m._33 = m._44 = 2;
  for (bool transformed : {false, true}) {
    SCOPED_TRACE(transformed);
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kWidth, kHeight), pmPolygon, transformed);
    Record();
    Paper->SetPaperTransform(DX.get(), viewport, m, m, m);
    EXPECT_EQ(SoftD3D9::TakeRecording(Dev()).empty(), !transformed);
    D3DMATRIX world{};
    Dev()->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(world._11 == 2, transformed);
    EXPECT_EQ(dynamic_cast<TZRDirectXTransformedRenderer *>(Paper->DirectXRenderer()) != nullptr, transformed);
  }
}

// ---- Labels ------------------------------------------------------------------------------------------------------

TEST_F(PaperDraw, CounterNamesSitOnTheirSidesOfTheWire) {
  int32_t font = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateFont(DX.get(), 16, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", font),
            S_OK);
  DX->SetWriteFont(font);
  for (bool rtlVisible : {true, false}) {
    SCOPED_TRACE(rtlVisible);
    Clear(kBlack);
    // From left to right through (64, 56): right to left is named 40 pixels above (its left-hand side), left to
    // right 40 pixels below.
    TZRPaperTripWire *wire = NewPaper(pmTripWire).AddTripWire({{14, 56}, {114, 56}}, false);
    wire->SetSelected(false);
    wire->SetCounterNames(true, "R", "L");
    wire->SetCounterVisible("R", rtlVisible);
    PaintPaper();
    EXPECT_EQ(Pixel(64, 16) != kBlack, rtlVisible);
    EXPECT_NE(Pixel(64, 96), kBlack);
    ExpectPixel(64, 36, kNone);
    ExpectPixel(64, 76, kNone);
  }
  // A wire of one point names its counters beside the line to its pending point, not while the two coincide.
  Clear(kBlack);
  TZRPaperTripWire *single = NewPaper(pmTripWire).AddTripWire({{14, 56}}, false);
  single->SetSelected(false);
  single->SetCounterNames(true, "R", "L");
  PaintPaper();
  EXPECT_EQ(Pixel(64, 16), kBlack);
  EXPECT_EQ(Pixel(64, 96), kBlack);
  single->SetNewPoint(114, 56);
  PaintPaper();
  EXPECT_NE(Pixel(64, 16), kBlack);
  EXPECT_NE(Pixel(64, 96), kBlack);
}

TEST_F(PaperDraw, TagNumberSitsFivePixelsBesideTheMiddleSection) {
  int32_t font = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateFont(DX.get(), 16, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial",
                                           font),
            S_OK);
  DX->SetWriteFont(font);
  // Wires from left to right at y 70, so that the left-hand side is above; the tag stands on the section
  // (count - 1) div 2, its centre 5 pixels above that section's middle.
  const struct {
    const char *Name;
    std::vector<TPoint> Points;
    int32_t MiddleX;
  } cases[] = {
      {"two points", {{4, 70}, {124, 70}}, 64},
      {"four points", {{4, 70}, {44, 70}, {84, 70}, {124, 70}}, 64},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TZRPaperTripWire *wire = NewPaper(pmTripWire).AddTripWire(c.Points, false);
    wire->SetTag(8);
    wire->SetRenderTag(true);
    PaintPaper();
    // The text is white; the wire has no red.
    int32_t left = kWidth, top = kHeight, right = -1, bottom = -1;
    const std::vector<uint32_t> pixels = BackBufferPixels();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        if (Rgb(pixels[size_t(y) * kWidth + size_t(x)]).R > 128) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, left);
    EXPECT_NEAR((left + right) / 2.0, c.MiddleX, 2);
    EXPECT_NEAR((top + bottom) / 2.0, 65, 2);
  }
}

} // namespace paper_draw_test
