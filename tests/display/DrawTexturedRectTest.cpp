// Textured rectangles: the recorded quads of the eight overloads, and the pixels they cover on the software
// device (texel centres, top-left fill, Gouraud colours).
#include "display/ZRDirectXResourceMgr.h"
#include "tests/display/DrawTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace draw_textured_rect_test {
using namespace DrawTest;

namespace {

struct TQuadCase {
  const char *Name;
  std::function<void(TZRDirectX &)> Draw;
  bool Screen;                 // screen layout (stride 28, vertex format set) or transformed (stride 24, none)
  std::array<float, 8> Tex;    // u, v of corners 0 to 3
  std::array<uint32_t, 4> Rgb; // colours of corners 0 to 3
};

const TZRDXRect kRect(10, 20, 30, 60);
const TZRDXRect kTexRect(0.25f, 0.125f, 0.75f, 0.875f);
const D3DXVECTOR2 kTex[4] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};
const std::vector<uint32_t> kColors = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
constexpr std::array<float, 8> kWhole = {0, 0, 1, 0, 1, 1, 0, 1};
constexpr std::array<float, 8> kGiven = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
constexpr std::array<float, 8> kFromRect = {0.25f, 0.125f, 0.75f, 0.125f, 0.75f, 0.875f, 0.25f, 0.875f};
constexpr uint32_t kC = 0x80402010;
constexpr std::array<uint32_t, 4> kOne = {kC, kC, kC, kC};
constexpr std::array<uint32_t, 4> kFour = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

const TQuadCase kQuadCases[] = {
    {"plain", [](TZRDirectX &d) { d.RenderTexturedRect(kRect, kC); }, true, kWhole, kOne},
    {"colours", [](TZRDirectX &d) { d.RenderTexturedRect(kRect, kColors); }, true, kWhole, kFour},
    {"corners", [](TZRDirectX &d) { d.RenderTexturedRect(kRect, kC, kTex[0], kTex[1], kTex[2], kTex[3]); }, true,
     kGiven, kOne},
    {"texture rect", [](TZRDirectX &d) { d.RenderTexturedRect(kRect, kC, kTexRect); }, true, kFromRect, kOne},
    {"plain _T", [](TZRDirectX &d) { d.RenderTexturedRect_T(kRect, kC); }, false, kWhole, kOne},
    {"colours _T", [](TZRDirectX &d) { d.RenderTexturedRect_T(kRect, kColors); }, false, kWhole, kFour},
    {"corners _T", [](TZRDirectX &d) { d.RenderTexturedRect_T(kRect, kC, kTex[0], kTex[1], kTex[2], kTex[3]); },
     false, kGiven, kOne},
    {"texture rect _T", [](TZRDirectX &d) { d.RenderTexturedRect_T(kRect, kC, kTexRect); }, false, kFromRect, kOne},
};

template <class V> void ExpectQuad(const SoftD3D9::TRecordedDraw &ADraw, const TQuadCase &ACase, float AZ) {
  ASSERT_EQ(ADraw.VertexCount(), 4u);
  const float xs[4] = {10, 30, 30, 10}, ys[4] = {20, 20, 60, 60};
  for (size_t i = 0; i < 4; ++i) {
    const V v = ADraw.Vertex<V>(i);
    EXPECT_EQ(v.Position.x, xs[i]) << i;
    EXPECT_EQ(v.Position.y, ys[i]) << i;
    EXPECT_EQ(v.Position.z, AZ) << i;
    EXPECT_EQ(v.Texture.u, ACase.Tex[2 * i]) << i;
    EXPECT_EQ(v.Texture.v, ACase.Tex[2 * i + 1]) << i;
    EXPECT_EQ(v.Color, ACase.Rgb[i]) << i;
    if constexpr (std::is_same_v<V, TZRScreenVertex>) {
      EXPECT_EQ(v.Position.rhw, 1.0f);
    }
  }
}

} // namespace

class DrawTexturedRect : public TDrawTest {};

TEST_F(DrawTexturedRect, EachOverloadDrawsOneFanOfTheCornersAndTouchesNoOtherState) {
  DX->SetDepthValue(0.25f);
  for (const TQuadCase &c : kQuadCases) {
    SCOPED_TRACE(c.Name);
    Record();
    c.Draw(*DX);
    const std::vector<std::string> expected =
        c.Screen ? std::vector<std::string>{"SetFVF(324)", "DrawPrimitiveUP(6,2,28)"}
                 : std::vector<std::string>{"DrawPrimitiveUP(6,2,24)"};
    EXPECT_EQ(Calls(), expected);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    if (c.Screen)
      ExpectQuad<TZRScreenVertex>(draws[0], c, 0.25f);
    else
      ExpectQuad<TZRScreenVertex_T>(draws[0], c, 0.25f);
  }
}

TEST_F(DrawTexturedRect, OnADeviceWithoutDirect3DEachOverloadDrawsNothing) {
  std::vector<TCallCase> cases;
  for (const TQuadCase &c : kQuadCases)
    cases.push_back({c.Name, c.Draw, {}});
  ExpectNothingWithoutDirect3D(cases);
}

TEST_F(DrawTexturedRect, FewerThanFourCornerColoursDrawNothing) {
  const std::vector<uint32_t> three = {1, 2, 3};
  Record();
  DX->RenderTexturedRect(kRect, three);
  DX->RenderTexturedRect_T(kRect, three);
  DX->RenderTexturedRect(kRect, std::span<const uint32_t>());
  EXPECT_TRUE(Calls().empty());
}

// A 4 x 4 texture with point sampling: the texture rectangle (0.25, 0.25)-(0.75, 0.75) puts texels 1 and 2 of
// each axis on the 8 x 8 screen rectangle, each on 4 x 4 pixels: pixel x samples u = 0.25 + 0.5 (x - 8) / 8 at
// its centre, texel floor(4 u).
TEST_F(DrawTexturedRect, ATextureRectangleStretchesThatPartOfTheTexture) {
  int32_t id = -1;
  ASSERT_EQ(Mgr().CreateTexture(DX.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
  auto texel = [](int32_t i, int32_t j) { return 0xFF000000u | uint32_t(i * 0x40 + 0x10) << 16 | uint32_t(j * 0x40 + 0x08) << 8; };
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(Mgr().GetTexture(id)->Texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 4; ++i)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + j * lr.Pitch)[i] = texel(i, j);
  Mgr().GetTexture(id)->Texture->UnlockRect(0);

  DX->SetTexture(id);
  DX->SetFilter(false);
  DX->RenderTexturedRect(TZRDXRect(8, 4, 16, 12), 0xFFFFFFFF, TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f));
  ExpectPicture([&](int32_t x, int32_t y) {
    if (!InBox(x, y, 8, 4, 15, 11)) return kBlack;
    return texel(1 + (x - 8) / 4, 1 + (y - 4) / 4);
  });

  // The whole texture at one texel per pixel: pixel x samples u = (x - 20) / 4, the texel's left edge.
  Clear(kBlack);
  DX->RenderTexturedRect(TZRDXRect(20, 20, 24, 24), 0xFFFFFFFF);
  ExpectPicture([&](int32_t x, int32_t y) { return InBox(x, y, 20, 20, 23, 23) ? texel(x - 20, y - 20) : kBlack; });
  Mgr().DeleteTexture(id);
}

TEST_F(DrawTexturedRect, WithoutTextureTheCornerColoursAreInterpolatedAndAnEmptyRectangleCoversNothing) {
  DX->SetTexture(-1);
  DX->RenderTexturedRect(TZRDXRect(10, 10, 10, 30), 0xFFFFFFFF);
  DX->RenderTexturedRect(TZRDXRect(10, 10, 30, 10), 0xFFFFFFFF);
  ExpectShape(0xFFFFFFFF, [](int32_t, int32_t) { return false; });

  // Red grows by 255 / 51 = 5 per pixel from the left edge (x = 0, red 0) to the right one (x = 51, red 255);
  // pixel x is sampled at its centre x.
  const std::vector<uint32_t> colors = {0xFF000000, 0xFFFF0000, 0xFFFF0000, 0xFF000000};
  DX->RenderTexturedRect(TZRDXRect(0, 0, 51, 2), colors);
  ExpectPicture([](int32_t x, int32_t y) { return y < 2 && x < 51 ? 0xFF000000u | uint32_t(5 * x) << 16 : kBlack; });
}

} // namespace draw_textured_rect_test
