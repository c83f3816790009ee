// Rasterisation rules of the software device: coverage, fill convention, lines, sampling, the fragment
// operations and their integer arithmetic.
#include <set>
#include <utility>

#include "platform/d3d9/D3D9Pool.h"
#include "tests/d3d9/D3D9TestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace raster_test {
using namespace d3d9test;

namespace {

constexpr D3DCOLOR kBg = 0xFF000000;
constexpr D3DCOLOR kFg = 0xFFFFFFFF;

std::set<std::pair<int, int>> Covered(TDevice &d, D3DCOLOR bg = kBg) {
  auto bb = d.BackBuffer();
  auto px = Pixels(bb.Get());
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (px[size_t(y) * 64 + x] != bg) s.insert({x, y});
  return s;
}

std::set<std::pair<int, int>> Rect(int x0, int y0, int x1, int y1) {
  std::set<std::pair<int, int>> s;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) s.insert({x, y});
  return s;
}

std::vector<TLVertex> Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float u0 = 0, float v0 = 0,
                           float u1 = 1, float v1 = 1) {
  return {TL(x0, y0, c, u0, v0), TL(x1, y0, c, u1, v0), TL(x1, y1, c, u1, v1),
          TL(x0, y0, c, u0, v0), TL(x1, y1, c, u1, v1), TL(x0, y1, c, u0, v1)};
}

uint32_t At(TDevice &d, int x, int y) { return Pixels(d.BackBuffer().Get())[size_t(y) * 64 + x]; }

// Additive blending with a colour of 1 turns the target into a per-pixel hit count.
void CountingBlend(TDevice &d) {
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
}

} // namespace

TEST(D3D9Raster, QuadCoverageFollowsPixelCentresAndTopLeftRule) {
  struct Case {
    float x0, y0, x1, y1;
    int px0, py0, px1, py1;
  } cases[] = {
      {0, 0, 4, 4, 0, 0, 4, 4},            // centres on the left/top edges are in, right/bottom out
      {-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 4, 4}, // the usual half-pixel offset covers the same pixels
      {0.5f, 0.5f, 4.5f, 4.5f, 1, 1, 5, 5},
      {1.2f, 1.2f, 2.8f, 2.8f, 2, 2, 3, 3},
      {1.5f, 1.5f, 2.5f, 2.5f, 2, 2, 3, 3},
      {10, 20, 10.9f, 30, 10, 20, 11, 30}, // thinner than a pixel: only the centre inside counts
      {-100, -100, 2, 2, 0, 0, 2, 2},      // clipped at the target's edge
  };
  for (const auto &c : cases) {
    TDevice d;
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(c.x0, c.y0, c.x1, c.y1, kFg)), D3D_OK);
    EXPECT_EQ(Covered(d), Rect(c.px0, c.py0, c.px1, c.py1)) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
}

TEST(D3D9Raster, SharedEdgesAreDrawnOnce) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  CountingBlend(d);
  // An irregular fan: every interior edge is shared by two triangles, some edges run exactly through centres.
  std::vector<TLVertex> fan = {TL(20, 20, 0x01010101), TL(5, 3, 0x01010101),   TL(30, 2.5f, 0x01010101),
                               TL(40, 20, 0x01010101), TL(33.3f, 37.7f, 0x01010101), TL(20, 41, 0x01010101),
                               TL(4.25f, 30, 0x01010101), TL(5, 3, 0x01010101)};
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLEFAN, fan), D3D_OK);
  auto px = Pixels(d.BackBuffer().Get());
  int hits = 0;
  for (uint32_t p : px) {
    uint32_t n = p & 0xFF;
    EXPECT_LE(n, 1u);
    hits += n;
  }
  EXPECT_GT(hits, 600);
}

TEST(D3D9Raster, LinesLeaveOutTheirLastPixel) {
  using P = std::set<std::pair<int, int>>;
  struct Case {
    float x0, y0, x1, y1;
    P pixels;
  } cases[] = {
      {0, 0, 4, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {4, 0, 0, 0, {{4, 0}, {3, 0}, {2, 0}, {1, 0}}},
      {0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {10.4f, 5, 13.4f, 5, {{10, 5}, {11, 5}, {12, 5}}},
  };
  for (const auto &c : cases) {
    TDevice d;
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    ASSERT_EQ(d.Draw(D3DPT_LINELIST, {TL(c.x0, c.y0, kFg), TL(c.x1, c.y1, kFg)}), D3D_OK);
    EXPECT_EQ(Covered(d), c.pixels) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
}

TEST(D3D9Raster, RectangleOutlineCoversEachCornerOnce) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  CountingBlend(d);
  const D3DCOLOR c = 0x01010101;
  ASSERT_EQ(d.Draw(D3DPT_LINESTRIP, {TL(2, 2, c), TL(9, 2, c), TL(9, 6, c), TL(2, 6, c), TL(2, 2, c)}), D3D_OK);
  auto px = Pixels(d.BackBuffer().Get());
  int hits = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint32_t n = px[size_t(y) * 64 + x] & 0xFF;
      bool border = (x >= 2 && x <= 9 && (y == 2 || y == 6)) || (y >= 2 && y <= 6 && (x == 2 || x == 9));
      EXPECT_EQ(n, border ? 1u : 0u) << x << "," << y;
      hits += n;
    }
  EXPECT_EQ(hits, 22);
}

TEST(D3D9Raster, BlendingUsesRoundedEightBitArithmetic) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, 0x80FF0000)), D3D_OK);
  // red (255*128 + 127) / 255 = 128, blue (255*127 + 127) / 255 = 127; X stays 0xFF.
  EXPECT_EQ(At(d, 3, 3), 0xFF80007Fu);
  // A target with alpha blends its alpha channel the same way: (128*128 + 64*127 + 127) / 255 = 96.
  ZRPtr<IDirect3DSurface9> argb;
  ASSERT_EQ(d.Dev->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                      argb.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  d.Dev->SetRenderTarget(0, argb.Get());
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x400000FF, 1, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 13, 8, 0x80FF0000)), D3D_OK);
  auto apx = Pixels(argb.Get());
  for (int x : {0, 5, 12}) EXPECT_EQ(apx[3 * 16 + x], 0x6080007Fu) << x;
  EXPECT_EQ(apx[3 * 16 + 13], 0x400000FFu);
  d.Dev->SetRenderTarget(0, d.BackBuffer().Get());
  // DESTCOLOR multiplies: 0x80 grey times the target.
  d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF40FF00, 1, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, 0xFF808080)), D3D_OK);
  EXPECT_EQ(At(d, 3, 3), 0xFF208000u);
}

TEST(D3D9Raster, TextureSamplingPointAndLinear) {
  TDevice d;
  ZRPtr<IDirect3DTexture9> tex;
  ASSERT_EQ(d.Dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  auto *row0 = static_cast<uint32_t *>(lr.pBits);
  auto *row1 = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + lr.Pitch);
  row0[0] = 0xFFFF0000;
  row0[1] = 0xFF00FF00;
  row1[0] = 0xFF0000FF;
  row1[1] = 0xFFFFFFFF;
  tex->UnlockRect(0);
  d.Dev->SetTexture(0, tex.Get());
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

  d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, kFg)), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), 0xFFFF0000u); // u = 0.25: texel 0
  EXPECT_EQ(At(d, 2, 1), 0xFF00FF00u); // u = 0.5: texel 1
  EXPECT_EQ(At(d, 3, 3), 0xFFFFFFFFu);

  d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.Dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, kFg)), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), 0xFFFF0000u); // u = 0.25 is texel 0's centre
  EXPECT_EQ(At(d, 2, 1), 0xFF808000u); // half-way between texel centres
  EXPECT_EQ(At(d, 0, 0), 0xFFFF0000u); // clamped
  // Wrap reaches across the edge: u = 0 mixes texel 1 (wrapped) and texel 0.
  d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, kFg)), D3D_OK);
  EXPECT_EQ(At(d, 0, 1), 0xFF808000u);
}

// A coordinate far outside a wide texture (here 600000 + 1/16 repeats of 4096 texels, beyond an int's
// range in texels) still lands on the texel its address mode gives: 256 for wrap and mirror, the last
// texel for clamp, even past a million repeats.
TEST(D3D9Raster, FarTextureCoordinatesKeepTheirAddressMode) {
  TDevice d;
  ZRPtr<IDirect3DTexture9> tex;
  ASSERT_EQ(d.Dev->CreateTexture(4096, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(),
                                 nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  auto *row = static_cast<uint32_t *>(lr.pBits);
  for (int x = 0; x < 4096; ++x) row[x] = x >= 192 && x < 320 ? 0xFF00FF00u : 0xFFFF0000u;
  row[4095] = 0xFF0000FFu;
  tex->UnlockRect(0);
  d.Dev->SetTexture(0, tex.Get());
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const float u = 600000.0625f;
  struct TCase {
    DWORD Address, Filter;
    float U;
    uint32_t Want;
  } cases[] = {
      {D3DTADDRESS_WRAP, D3DTEXF_POINT, u, 0xFF00FF00u},    {D3DTADDRESS_WRAP, D3DTEXF_LINEAR, u, 0xFF00FF00u},
      {D3DTADDRESS_MIRROR, D3DTEXF_POINT, u, 0xFF00FF00u},  {D3DTADDRESS_CLAMP, D3DTEXF_POINT, u, 0xFF0000FFu},
      {D3DTADDRESS_CLAMP, D3DTEXF_LINEAR, u, 0xFF0000FFu},  {D3DTADDRESS_CLAMP, D3DTEXF_POINT, 3e6f, 0xFF0000FFu},
  };
  for (const TCase &c : cases) {
    d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSU, c.Address);
    d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, c.Filter);
    d.Dev->SetSamplerState(0, D3DSAMP_MINFILTER, c.Filter);
    ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, kFg, c.U, 0.5f, c.U, 0.5f)), D3D_OK);
    EXPECT_EQ(At(d, 1, 1), c.Want) << "address " << c.Address << " filter " << c.Filter;
  }
}

TEST(D3D9Raster, StageCombiningAndUnboundTexture) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  // Default stage 0 (MODULATE of TEXTURE and CURRENT) without a texture: the diffuse colour passes.
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFF336699)), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), 0xFF336699u);
  // The unbound texture as the second argument reads as opaque black.
  d.Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  d.Dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFF336699)), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), 0xFF000000u);
  // ADD with the texture factor saturates per channel.
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  d.Dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  d.Dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFD01010);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFF336699)), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), 0xFFFF76A9u);
}

// A point-sampled texture in one diffuse colour, texel for pixel, as glyphs and pictures are drawn: each pixel is
// its texel times the diffuse colour per channel, (t d + 127) / 255 (alpha too, or the texel's own alpha), then
// alpha-tested and blended like any fragment. 15 pixels a row, over both target kinds.
TEST(D3D9Raster, TexturedSpansModulateTestAndBlendEachPixel) {
  constexpr int kN = 15;
  const uint32_t alphas[kN] = {0, 255, 128, 17, 18, 200, 255, 0, 64, 1, 254, 100, 150, 30, 220};
  std::vector<uint32_t> texels(kN);
  for (int i = 0; i < kN; ++i)
    texels[size_t(i)] = alphas[i] << 24 | uint32_t(i * 17) << 16 | uint32_t(255 - i * 9) << 8 | 0x5A;
  constexpr D3DCOLOR kDiffuse = 0xC0FF8040;
  auto mul = [](uint32_t a, uint32_t b) { return (a * b + 127) / 255; };
  struct TCase {
    const char *Name;
    bool ModulateAlpha, Blend, DestAlpha;
    DWORD AlphaFunc; // D3DCMP_ALWAYS: no alpha test
    uint32_t Ref;
  } cases[] = {
      {"texel alpha, blended", false, true, false, D3DCMP_ALWAYS, 0},
      {"modulated alpha, blended", true, true, false, D3DCMP_ALWAYS, 0},
      {"modulated alpha, tested, not blended", true, false, false, D3DCMP_GREATER, 13},
      {"texel alpha, tested and blended", false, true, false, D3DCMP_LESSEQUAL, 100},
      {"modulated alpha, blended over a target with alpha", true, true, true, D3DCMP_NOTEQUAL, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TDevice d;
    ZRPtr<IDirect3DTexture9> tex;
    ASSERT_EQ(d.Dev->CreateTexture(16, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(),
                                   nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::copy(texels.begin(), texels.end(), static_cast<uint32_t *>(lr.pBits));
    tex->UnlockRect(0);
    ZRPtr<IDirect3DSurface9> target = d.BackBuffer();
    if (c.DestAlpha) {
      ASSERT_EQ(d.Dev->CreateRenderTarget(16, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                          target.ReleaseAndGetAddressOf(), nullptr),
                D3D_OK);
      d.Dev->SetRenderTarget(0, target.Get());
    }
    const uint32_t background = c.DestAlpha ? 0x60204060u : 0xFF204060u;
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1, 0);
    d.Dev->SetTexture(0, tex.Get());
    d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d.Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.Dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d.Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.ModulateAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d.Dev->SetRenderState(D3DRS_ALPHATESTENABLE, c.AlphaFunc != D3DCMP_ALWAYS);
    d.Dev->SetRenderState(D3DRS_ALPHAFUNC, c.AlphaFunc);
    d.Dev->SetRenderState(D3DRS_ALPHAREF, c.Ref);
    d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.Blend);
    d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Pixel x samples u = x / 16, texel x.
    ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, kN, 2, kDiffuse, 0, 0, kN / 16.0f, 1)), D3D_OK);

    const std::vector<uint32_t> px = Pixels(target.Get());
    const size_t pitch = c.DestAlpha ? 16 : 64;
    for (int x = 0; x < kN + 1; ++x) {
      uint32_t want = background;
      if (x < kN) {
        const uint32_t t = texels[size_t(x)];
        uint32_t src = (c.ModulateAlpha ? mul(t >> 24, kDiffuse >> 24) : t >> 24) << 24;
        for (int sh = 0; sh < 24; sh += 8) src |= mul((t >> sh) & 0xFF, (kDiffuse >> sh) & 0xFF) << sh;
        const uint32_t sa = src >> 24;
        const bool passes = c.AlphaFunc == D3DCMP_ALWAYS || (c.AlphaFunc == D3DCMP_GREATER && sa > c.Ref) ||
                            (c.AlphaFunc == D3DCMP_LESSEQUAL && sa <= c.Ref) ||
                            (c.AlphaFunc == D3DCMP_NOTEQUAL && sa != c.Ref);
        if (passes) {
          want = src;
          if (c.Blend) {
            want = 0;
            for (int sh = 0; sh < 32; sh += 8)
              want |= ((((src >> sh) & 0xFF) * sa + ((background >> sh) & 0xFF) * (255 - sa) + 127) / 255) << sh;
          }
          if (!c.DestAlpha) want |= 0xFF000000u;
        }
      }
      EXPECT_EQ(px[size_t(1) * pitch + size_t(x)], want) << "pixel " << x;
    }
  }
}

TEST(D3D9Raster, AlphaTestComparesIntegerAlphaWithReference) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  d.Dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // The masks' test (greater than 17) and the fast font's (at least 8), each just below and at its reference.
  struct TRow {
    DWORD Func, Ref;
    uint32_t Alpha;
    bool Passes;
  };
  for (const TRow &r :
       {TRow{D3DCMP_GREATER, 17, 0x11, false}, TRow{D3DCMP_GREATER, 17, 0x12, true},
        TRow{D3DCMP_GREATEREQUAL, 8, 0x07, false}, TRow{D3DCMP_GREATEREQUAL, 8, 0x08, true}}) {
    SCOPED_TRACE(testing::Message() << "func " << r.Func << ", alpha " << r.Alpha);
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    d.Dev->SetRenderState(D3DRS_ALPHAREF, r.Ref);
    d.Dev->SetRenderState(D3DRS_ALPHAFUNC, r.Func);
    ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, r.Alpha << 24 | 0xFFFFFF)), D3D_OK);
    EXPECT_EQ(At(d, 1, 1), r.Passes ? 0xFFFFFFFFu : kBg);
  }
}

TEST(D3D9Raster, StencilOperationsAndIncrementWraps) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, kBg, 1, 255);
  d.Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, kFg)), D3D_OK); // 255 -> 0 inside
  EXPECT_EQ(At(d, 1, 1), kBg);                                           // nothing written
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d.Dev->SetRenderState(D3DRS_STENCILREF, 0);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, kFg)), D3D_OK);
  EXPECT_EQ(Covered(d), Rect(0, 0, 4, 4));
  // INVERT on failure turns 255 into 0 outside the first square.
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESS); // ref 0 < stencil
  d.Dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_INVERT);
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, kFg)), D3D_OK); // stencil 255 passes; 0 fails -> 255
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d.Dev->SetRenderState(D3DRS_STENCILREF, 255);
  d.Dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, kFg)), D3D_OK);
  EXPECT_EQ(Covered(d), Rect(0, 0, 8, 8));
}

namespace {

// The stencil of pixels (0..15, ARow), read bit by bit: an EQUAL test on one bit at a time colours the pixels
// that have it.
std::vector<uint32_t> StencilRow(TDevice &d, int ARow) {
  std::vector<uint32_t> values(16, 0);
  d.Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  d.Dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  for (uint32_t bit = 1; bit < 256; bit <<= 1) {
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    d.Dev->SetRenderState(D3DRS_STENCILMASK, bit);
    d.Dev->SetRenderState(D3DRS_STENCILREF, bit);
    EXPECT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, float(ARow), 16, float(ARow + 1), kFg)), D3D_OK);
    for (int x = 0; x < 16; ++x)
      if (At(d, x, ARow) == kFg) values[size_t(x)] |= bit;
  }
  return values;
}

} // namespace

// A draw in one colour works stencil runs a row at a time; one whose colour varies goes pixel by pixel. Both
// must leave the same stencil values and pass the same pixels, for every test and operation.
TEST(D3D9Raster, StencilRunsMatchPixelByPixelStencil) {
  struct TCase {
    DWORD Func, Ref, Mask, WriteMask, Pass, Fail;
  };
  const TCase cases[] = {
      {D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_INVERT, D3DSTENCILOP_KEEP},
      {D3DCMP_ALWAYS, 0, 0xFF, 0x0F, D3DSTENCILOP_INVERT, D3DSTENCILOP_KEEP},
      {D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP},
      {D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_DECR, D3DSTENCILOP_KEEP},
      {D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_INCRSAT, D3DSTENCILOP_KEEP},
      {D3DCMP_ALWAYS, 0, 0xFF, 0xFF, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP},
      {D3DCMP_ALWAYS, 0x5A, 0xFF, 0x3C, D3DSTENCILOP_REPLACE, D3DSTENCILOP_KEEP},
      {D3DCMP_NEVER, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_INVERT},
      {D3DCMP_LESS, 0, 0xFF, 0xFF, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP},
      {D3DCMP_EQUAL, 0, 0xFF, 0xFF, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP},
      {D3DCMP_EQUAL, 3, 0x03, 0xFF, D3DSTENCILOP_INCR, D3DSTENCILOP_DECRSAT},
      {D3DCMP_GREATEREQUAL, 0x80, 0xF0, 0xFF, D3DSTENCILOP_REPLACE, D3DSTENCILOP_INCR},
      {D3DCMP_NOTEQUAL, 1, 0xFF, 0xFF, D3DSTENCILOP_DECR, D3DSTENCILOP_ZERO},
  };
  const DWORD start[16] = {0, 1, 2, 3, 0x0F, 0x10, 0x3C, 0x5A, 0x7F, 0x80, 0x81, 0xA5, 0xF0, 0xFE, 0xFF, 0x42};
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "func " << c.Func << " ref " << c.Ref << " pass op " << c.Pass
                                    << " fail op " << c.Fail);
    TDevice d;
    // Rows 0 and 1 start with the same stencil values, one per column.
    for (int x = 0; x < 16; ++x) {
      const D3DRECT r{x, 0, x + 1, 2};
      d.Dev->Clear(1, &r, D3DCLEAR_STENCIL, 0, 1, start[x]);
    }
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    d.Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    d.Dev->SetRenderState(D3DRS_STENCILFUNC, c.Func);
    d.Dev->SetRenderState(D3DRS_STENCILREF, c.Ref);
    d.Dev->SetRenderState(D3DRS_STENCILMASK, c.Mask);
    d.Dev->SetRenderState(D3DRS_STENCILWRITEMASK, c.WriteMask);
    d.Dev->SetRenderState(D3DRS_STENCILPASS, c.Pass);
    d.Dev->SetRenderState(D3DRS_STENCILFAIL, c.Fail);
    // Row 0 in one colour, row 1 in colours that vary along it: both light every pixel that passes.
    ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 16, 1, 0xFF808080)), D3D_OK);
    ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, {TL(0, 1, 0xFF8000FF), TL(16, 1, 0xFF80FF00), TL(16, 2, 0xFF80FF00),
                                          TL(0, 1, 0xFF8000FF), TL(16, 2, 0xFF80FF00), TL(0, 2, 0xFF8000FF)}),
              D3D_OK);
    int passed = 0;
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(At(d, x, 0) != kBg, At(d, x, 1) != kBg) << "pixel " << x;
      passed += At(d, x, 0) != kBg;
    }
    d.Dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
    EXPECT_EQ(StencilRow(d, 0), StencilRow(d, 1));
    if (c.Func == D3DCMP_ALWAYS) EXPECT_EQ(passed, 16);
    if (c.Func == D3DCMP_NEVER) EXPECT_EQ(passed, 0);
  }
}

TEST(D3D9Raster, ColorWriteMaskAndCulling) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, kFg)), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), 0xFFFF0000u);
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  d.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  // Clockwise on the y-down screen: kept.
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, {TL(0, 0, kFg), TL(8, 0, kFg), TL(0, 8, kFg)}), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), kFg);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, {TL(0, 0, kFg), TL(0, 8, kFg), TL(8, 0, kFg)}), D3D_OK);
  EXPECT_EQ(At(d, 1, 1), kBg);
}

TEST(D3D9Raster, SixteenBitTargetsPackRounded) {
  TDevice d;
  ZRPtr<IDirect3DSurface9> rt;
  ASSERT_EQ(d.Dev->CreateRenderTarget(8, 8, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, TRUE, rt.ReleaseAndGetAddressOf(),
                                      nullptr),
            D3D_OK);
  ASSERT_EQ(d.Dev->SetRenderTarget(0, rt.Get()), D3D_OK);
  D3DVIEWPORT9 vp;
  d.Dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 8u); // the viewport follows the new target
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1, 0);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 2, 2, 0xFFFF0000)), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto *p = static_cast<uint16_t *>(lr.pBits);
  EXPECT_EQ(p[0], 0xF800);
  EXPECT_EQ(p[5], 0x8410);
  rt->UnlockRect();
}

TEST(D3D9Raster, TransformedVerticesGoThroughWorldViewProjection) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  D3DMATRIX proj{};
  proj._11 = 2.0f / 64;
  proj._22 = -2.0f / 64;
  proj._33 = 1;
  proj._41 = -1;
  proj._42 = 1;
  proj._44 = 1;
  D3DMATRIX world{};
  world._11 = world._22 = world._33 = world._44 = 1;
  world._41 = 10; // move right by 10
  d.Dev->SetTransform(D3DTS_PROJECTION, &proj);
  d.Dev->SetTransform(D3DTS_WORLD, &world);
  d.Dev->SetFVF(kLFVF);
  LVertex v[6] = {{2, 2, 0.5f, kFg, 0, 0}, {6, 2, 0.5f, kFg, 0, 0}, {6, 6, 0.5f, kFg, 0, 0},
                  {2, 2, 0.5f, kFg, 0, 0}, {6, 6, 0.5f, kFg, 0, 0}, {2, 6, 0.5f, kFg, 0, 0}};
  d.Dev->BeginScene();
  ASSERT_EQ(d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(LVertex)), D3D_OK);
  d.Dev->EndScene();
  EXPECT_EQ(Covered(d), Rect(12, 2, 16, 6));
  // With lighting on and no lights the same quad comes out black.
  d.Dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
  d.Dev->BeginScene();
  ASSERT_EQ(d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(LVertex)), D3D_OK);
  d.Dev->EndScene();
  EXPECT_EQ(At(d, 13, 3), 0xFF000000u);
}

namespace {

void FarCornersCase() {
  constexpr float kFar = 1e30f;
  struct TFarCase {
    const char *Name;
    D3DPRIMITIVETYPE Type;
    std::vector<TLVertex> Far, Near; // Near empty: nothing in the target
  } cases[] = {
      {"triangle reaching far right and far down", D3DPT_TRIANGLELIST,
       {TL(20, 5, kFg), TL(20 + kFar, 5, kFg), TL(20, 5 + kFar, kFg)},
       {TL(20, 5, kFg), TL(4020, 5, kFg), TL(20, 4005, kFg)}},
      {"triangle reaching far left and far up", D3DPT_TRIANGLELIST,
       {TL(40, 50, kFg), TL(40 - kFar, 50, kFg), TL(40, 50 - kFar, kFg)},
       {TL(40, 50, kFg), TL(-3960, 50, kFg), TL(40, -3950, kFg)}},
      {"triangle wholly below the target with a corner far below", D3DPT_TRIANGLELIST,
       {TL(99.671875f, kFar, kFg), TL(-4.4e-7f, 87.49609375f, kFg), TL(kFar, 87.49609375f, kFg)},
       {}},
      {"line from far right", D3DPT_LINELIST, {TL(kFar, 10, kFg), TL(5, 10, kFg)}, {TL(4000, 10, kFg), TL(5, 10, kFg)}},
      {"line to far below", D3DPT_LINELIST, {TL(7, 3, kFg), TL(7, kFar, kFg)}, {TL(7, 3, kFg), TL(7, 4000, kFg)}},
      {"line from far up-left", D3DPT_LINELIST, {TL(-kFar, -kFar, kFg), TL(50, 50, kFg)},
       {TL(-3000, -3000, kFg), TL(50, 50, kFg)}},
  };
  for (const TFarCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TDevice far, near;
    far.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    near.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    ASSERT_EQ(far.Draw(c.Type, c.Far), D3D_OK);
    if (!c.Near.empty()) {
      ASSERT_EQ(near.Draw(c.Type, c.Near), D3D_OK);
    }
    EXPECT_EQ(Covered(far), Covered(near));
  }
  // Transformed: identity transforms put x and y from -1 to 1 over the target (y up). The nearer corners lie
  // inside the clip-space limits and the guard band.
  const LVertex far[3] = {{-0.5f, 0.5f, 0.5f, kFg, 0, 0}, {kFar, 0.5f, 0.5f, kFg, 0, 0}, {-0.5f, -kFar, 0.5f, kFg, 0, 0}};
  const LVertex near[3] = {{-0.5f, 0.5f, 0.5f, kFg, 0, 0}, {50, 0.5f, 0.5f, kFg, 0, 0}, {-0.5f, -50, 0.5f, kFg, 0, 0}};
  std::set<std::pair<int, int>> covered[2];
  for (int k = 0; k < 2; ++k) {
    TDevice d;
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
    d.Dev->SetFVF(kLFVF);
    d.Dev->BeginScene();
    ASSERT_EQ(d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, k == 0 ? far : near, sizeof(LVertex)), D3D_OK);
    d.Dev->EndScene();
    covered[k] = Covered(d);
  }
  EXPECT_EQ(covered[0], covered[1]);
  EXPECT_EQ(covered[1], Rect(16, 16, 64, 64));
}

} // namespace

// A primitive with a corner or an end far outside (1e30 pixels away) is cut at the guard band from the side
// inside: it covers the pixels of the same primitive with that corner at a nearer point on the same line, one
// inside the guard band that is not cut at all. Pre-transformed triangles and lines, and transformed triangles
// (their far corners cut in clip space first). Drawn at once on one thread, and kept for bands on the pool.
TEST(D3D9Raster, FarCornersAreCutFromTheSideInside) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    SoftD3D9::TRenderPool::SetThreads(threads);
    FarCornersCase();
  }
  SoftD3D9::TRenderPool::SetThreads(0);
}

TEST(D3D9Raster, ViewportAndScissorLimitDrawing) {
  TDevice d;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, kBg, 1, 0);
  D3DVIEWPORT9 vp{4, 4, 10, 10, 0, 1};
  ASSERT_EQ(d.Dev->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, Quad(0, 0, 64, 64, kFg)), D3D_OK);
  EXPECT_EQ(Covered(d), Rect(4, 4, 14, 14));
  RECT sc{6, 0, 8, 64};
  d.Dev->SetScissorRect(&sc);
  d.Dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  EXPECT_EQ(Covered(d, kBg), Rect(4, 4, 14, 14)); // cleared within viewport and scissor: still not background
  EXPECT_EQ(At(d, 6, 5), 0xFF00FF00u);
  EXPECT_EQ(At(d, 9, 5), kFg);
}

namespace {

// A textured quad as two triangles, in one of the vertex orders the engine and callers use: 0 the fast font's
// (lower left, upper left, lower right; upper right, lower right, upper left), 1 the other diagonal, 2 order
// 0 with each triangle turned round, 3 order 0 with only the second triangle turned round, 4 two triangles on
// the same four corners that overlap (not a rectangle).
std::vector<TLVertex> OrderedQuad(int AOrder, float x0, float y0, float x1, float y1, D3DCOLOR c, float u0,
                                  float v0, float u1, float v1) {
  const TLVertex lt = TL(x0, y0, c, u0, v0), rt = TL(x1, y0, c, u1, v0), lb = TL(x0, y1, c, u0, v1),
                 rb = TL(x1, y1, c, u1, v1);
  switch (AOrder) {
  case 1:
    return {lt, rt, rb, lt, rb, lb};
  case 2:
    return {lb, rb, lt, rt, lt, rb};
  case 3:
    return {lb, lt, rb, rt, lt, rb};
  case 4:
    return {lb, lt, rb, lt, rt, lb};
  default:
    return {lb, lt, rb, rt, rb, lt};
  }
}

} // namespace

// Point-sampled quads in one colour take short cuts: two triangles of a list that make an axis-aligned
// rectangle are drawn as one, and a row whose texels follow one another is shaded straight from the texture.
// Each must give the pixels of the general per-pixel path, which a draw with the stencil test on (always
// passing, keeping the stencil) takes. Every quad is drawn three times on the same background: as one list,
// as two draws of one triangle each, and with the stencil on; the three targets must be equal. The set-ups
// cover texel-for-pixel quads with and without the fast font's half-pixel shift, fractional positions,
// magnified, minified and mirrored mappings, the address modes, clipping, culling, every vertex order,
// sub-pixel quads, both texture kinds and the three stage set-ups.
TEST(D3D9Raster, TexturedQuadShortCutsMatchThePerPixelPath) {
  struct TQuad {
    const char *Name;
    float X0, Y0, X1, Y1, U0, V0, U1, V1;
    DWORD Address = D3DTADDRESS_WRAP;
  };
  const TQuad quads[] = {
      {"texel for pixel, half-pixel shift", 5.5f, 3.5f, 17.5f, 17.5f, 2 / 16.f, 1 / 16.f, 14 / 16.f,
       15 / 16.f},
      {"texel for pixel, texel edges on pixel centres", 6, 4, 18, 18, 2 / 16.f, 1 / 16.f, 14 / 16.f,
       15 / 16.f},
      {"fractional position", 6.3f, 4.8f, 18.3f, 18.8f, 2 / 16.f, 1 / 16.f, 14 / 16.f, 15 / 16.f},
      {"magnified twice", 3.5f, 2.5f, 35.5f, 34.5f, 0, 0, 1, 1},
      {"magnified by 1.3", 3.25f, 2.5f, 24.05f, 23.3f, 0, 0, 1, 1},
      {"minified twice", 3.75f, 2.75f, 11.75f, 10.75f, 0, 0, 1, 1},
      {"mirrored", 5.5f, 3.5f, 17.5f, 17.5f, 14 / 16.f, 15 / 16.f, 2 / 16.f, 1 / 16.f},
      {"wrapped beyond the texture", 9.5f, 1.5f, 41.5f, 33.5f, 0.5f, -0.5f, 2.5f, 1.5f},
      {"mirror address", 9.5f, 1.5f, 41.5f, 33.5f, 0.5f, -0.5f, 2.5f, 1.5f, D3DTADDRESS_MIRROR},
      {"clamp address", 9.5f, 1.5f, 41.5f, 33.5f, -0.5f, -0.5f, 1.5f, 1.5f, D3DTADDRESS_CLAMP},
      {"off the top left corner", -6.5f, -9.5f, 9.5f, 6.5f, 0, 0, 1, 1},
      {"off the bottom right corner", 55.5f, 57.5f, 71.5f, 73.5f, 0, 0, 1, 1},
      {"sub-pixel", 10.2f, 10.6f, 10.7f, 11.3f, 0.25f, 0.25f, 0.5f, 0.5f},
      {"one texel", 20.5f, 20.5f, 21.5f, 21.5f, 5 / 16.f, 5 / 16.f, 6 / 16.f, 6 / 16.f},
      {"large coordinates", 5.5f, 3.5f, 17.5f, 17.5f, 4000.125f, -3000.0625f, 4000.875f, -2999.1875f},
  };
  enum TStates { sFont, sPicture, sAdd };
  struct TDraw {
    TStates States;
    D3DFORMAT Format;
    DWORD Cull;
    int Order;
    bool Scissor;
  };
  const TDraw draws[] = {
      {sFont, D3DFMT_A8R8G8B8, D3DCULL_CCW, 0, false},     {sFont, D3DFMT_A8R8G8B8, D3DCULL_NONE, 1, false},
      {sFont, D3DFMT_A8R8G8B8, D3DCULL_CCW, 2, false},     {sFont, D3DFMT_A8R8G8B8, D3DCULL_CW, 2, false},
      {sFont, D3DFMT_A8R8G8B8, D3DCULL_CCW, 3, false},     {sFont, D3DFMT_A8R8G8B8, D3DCULL_NONE, 3, true},
      {sPicture, D3DFMT_X8R8G8B8, D3DCULL_NONE, 1, false}, {sPicture, D3DFMT_A8R8G8B8, D3DCULL_CCW, 0, true},
      {sFont, D3DFMT_A8R8G8B8, D3DCULL_NONE, 4, false},    {sAdd, D3DFMT_A8R8G8B8, D3DCULL_NONE, 0, false},
  };
  // Texels of every alpha kind the tests care for: clear, just below and at the font's reference 8, partial,
  // opaque; colours that vary with the position. Rows 0..5 hold a run of clear texels in columns 3..12, as the
  // empty parts of a glyph cell do.
  const uint32_t alphas[8] = {0, 7, 8, 9, 0x40, 0x80, 0xFE, 0xFF};
  std::vector<uint32_t> texels(16 * 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t alpha = y < 6 && x >= 3 && x <= 12 ? 0 : alphas[(x * 3 + y * 5) % 8];
      texels[y * 16 + x] = alpha << 24 | (x * 16 + 7) << 16 | (y * 16 + 3) << 8 | ((x ^ y) * 15);
    }

  TDevice d;
  ZRPtr<IDirect3DTexture9> textures[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(d.Dev->CreateTexture(16, 16, 1, 0, k == 0 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                   textures[k].ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(textures[k]->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 16; ++y)
      std::memcpy(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch, &texels[size_t(y) * 16], 16 * 4);
    textures[k]->UnlockRect(0);
  }
  // A background that differs from pixel to pixel, so a blend shows which pixel it was.
  auto background = [&] {
    for (int y = 0; y < 64; y += 4)
      for (int x = 0; x < 64; x += 4) {
        const D3DRECT r{x, y, x + 4, y + 4};
        d.Dev->Clear(1, &r, D3DCLEAR_TARGET,
                     0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x60, 1, 0);
      }
  };
  const RECT scissor{8, 5, 30, 27};
  d.Dev->SetScissorRect(&scissor);
  d.Dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  d.Dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  int drawn = 0;
  for (const TDraw &draw : draws) {
    d.Dev->SetTexture(0, textures[draw.Format == D3DFMT_A8R8G8B8 ? 0 : 1].Get());
    d.Dev->SetRenderState(D3DRS_CULLMODE, draw.Cull);
    d.Dev->SetRenderState(D3DRS_SCISSORTESTENABLE, draw.Scissor);
    // The fast font's states; a picture's (the texel's own alpha, no test); a stage that adds.
    d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, draw.States == sAdd ? D3DTOP_ADD : D3DTOP_MODULATE);
    d.Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.Dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d.Dev->SetTextureStageState(0, D3DTSS_ALPHAOP,
                                draw.States == sFont ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d.Dev->SetRenderState(D3DRS_ALPHATESTENABLE, draw.States == sFont);
    d.Dev->SetRenderState(D3DRS_ALPHAREF, 8);
    d.Dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, draw.States != sPicture);
    d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (const TQuad &q : quads) {
      SCOPED_TRACE(testing::Message() << q.Name << ", states " << draw.States << ", cull " << draw.Cull
                                      << ", order " << draw.Order << (draw.Scissor ? ", scissored" : ""));
      d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSU, q.Address);
      d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSV, q.Address);
      const std::vector<TLVertex> v =
          OrderedQuad(draw.Order, q.X0, q.Y0, q.X1, q.Y1, 0xC0FFB060, q.U0, q.V0, q.U1, q.V1);
      std::vector<uint32_t> results[3];
      for (int way = 0; way < 3; ++way) {
        background();
        d.Dev->SetRenderState(D3DRS_STENCILENABLE, way == 2);
        if (way == 1) {
          ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, {v[0], v[1], v[2]}), D3D_OK);
          ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, {v[3], v[4], v[5]}), D3D_OK);
        } else {
          ASSERT_EQ(d.Draw(D3DPT_TRIANGLELIST, v), D3D_OK);
        }
        results[way] = Pixels(d.BackBuffer().Get());
      }
      d.Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
      for (int way = 0; way < 2; ++way)
        for (size_t i = 0; i < results[2].size(); ++i)
          if (results[way][i] != results[2][i]) {
            ADD_FAILURE() << (way == 0 ? "one list" : "two draws") << ": pixel (" << i % 64 << ", " << i / 64
                          << ") is " << std::hex << results[way][i] << ", per pixel " << results[2][i];
            break;
          }
      background();
      drawn += Pixels(d.BackBuffer().Get()) != results[2];
    }
  }
  // Most set-ups draw something (culled and sub-pixel ones need not).
  EXPECT_GT(drawn, int(std::size(quads) * std::size(draws)) * 2 / 3);
}

} // namespace raster_test
