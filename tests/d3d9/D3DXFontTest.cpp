#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3d9/D3DX9.h"
#include "platform/text/AtlasFont.h"
#include "tests/AllocFailure.h"
#include "tests/d3d9/D3D9TestUtil.h"

namespace {

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace d3_dx_font_test {
using namespace d3d9test;

ZRPtr<ID3DXFont> MakeFont(IDirect3DDevice9 *dev, INT height) {
  ZRPtr<ID3DXFont> font;
  EXPECT_EQ(D3DXCreateFontW(dev, height, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH, u"Arial", font.ReleaseAndGetAddressOf()),
            D3D_OK);
  return font;
}

// The device draws exactly what the font service's software reference composes for the same layout.
TEST(D3DXFont, DrawsTheReferenceGlyphs) {
  const UINT w = 96, h = 40;
  TDevice d(w, h);
  const D3DCOLOR bg = 0xFF204060, colour = 0xC0FFE080;
  const DWORD format = DT_CENTER | DT_VCENTER | DT_WORDBREAK;
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, bg, 1.0f, 0);
  ZRPtr<ID3DXFont> font = MakeFont(d.Dev.Get(), 15);
  RECT r{2, 2, LONG(w) - 2, LONG(h) - 2};
  d.Dev->BeginScene();
  INT height = font->DrawTextW(nullptr, u"Korvane text wraps", -1, &r, format, colour);
  d.Dev->EndScene();
  EXPECT_GT(height, 15);
  auto got = Pixels(d.BackBuffer().Get());

  auto ref = TAtlasFont::Create(15, 0, FW_BOLD, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH, u"Arial");
  ASSERT_TRUE(ref);
  std::vector<TAtlasQuad> quads;
  RECT r2{2, 2, LONG(w) - 2, LONG(h) - 2};
  EXPECT_EQ(ref->DrawText(u"Korvane text wraps", -1, &r2, format, quads), height);
  std::vector<uint32_t> want(size_t(w) * h, bg);
  CompositeQuads(ref->Atlas(), quads, colour, reinterpret_cast<uint8_t *>(want.data()), int32_t(w * 4), int32_t(w),
                 int32_t(h));
  int diffs = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && diffs++ < 5)
      ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": " << std::hex << got[i] << " want " << want[i];
  EXPECT_EQ(diffs, 0);
  EXPECT_NE(got, std::vector<uint32_t>(got.size(), bg)); // something was drawn
}

// A 2-D transform built by hand: scaling, then rotation by AAngle (x towards y), then the move.
D3DXMATRIX Turn(float AScale, double AAngle, float AX, float AY) {
  D3DXMATRIX m;
  m._11 = m._22 = float(AScale * std::cos(AAngle));
  m._12 = float(AScale * std::sin(AAngle));
  m._21 = -m._12;
  m._33 = m._44 = 1;
  m._41 = AX;
  m._42 = AY;
  return m;
}

// Text drawn through a sprite lands where the sprite's transform puts it. The reference composes the text
// upright in its own space (glyph pixel (i, j) is the unit square from (i, j)); a target pixel, whose centre
// is (x, y) in the target's pixel-centred space, shows the text pixel under (x + 0.5, y + 0.5) mapped back
// through the inverse transform. Pixels whose mapped centre lies within a hair of a pixel edge are left out:
// there the rounding of the rasteriser decides.
TEST(D3DXFont, TextThroughASpriteFollowsItsTransform) {
  const UINT w = 96, h = 96;
  const int32_t tw = 64, th = 24; // the text's own space
  const D3DCOLOR bg = 0xFF204060, colour = 0xC0FFE080;
  auto ref = TAtlasFont::Create(15, 0, FW_BOLD, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH, u"Arial");
  ASSERT_TRUE(ref);
  std::vector<TAtlasQuad> quads;
  RECT textRect{0, 0, tw, th};
  ref->DrawText(u"Korvane", -1, &textRect, DT_LEFT, quads);
  std::vector<uint32_t> upright(size_t(tw) * th, bg);
  CompositeQuads(ref->Atlas(), quads, colour, reinterpret_cast<uint8_t *>(upright.data()), tw * 4, tw, th);

  struct TCase {
    const char *Name;
    D3DXMATRIX Transform;
  };
  const TCase cases[] = {
      {"whole-pixel move", Turn(1, 0, 7, -3)},
      {"turned 30 degrees and moved by fractions", Turn(1, M_PI / 6, 40.3f, 10.6f)},
      {"turned a quarter", Turn(1, M_PI / 2, 60, 8)},
      {"turned back 20 degrees, twice the size", Turn(2, -M_PI / 9, 5.25f, 40)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TDevice d(w, h);
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, bg, 1.0f, 0);
    ZRPtr<ID3DXFont> font = MakeFont(d.Dev.Get(), 15);
    ZRPtr<ID3DXSprite> sprite;
    ASSERT_EQ(D3DXCreateSprite(d.Dev.Get(), sprite.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(sprite->SetTransform(&c.Transform), D3D_OK);
    RECT r{0, 0, tw, th};
    d.Dev->BeginScene();
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    EXPECT_EQ(font->DrawTextW(sprite.Get(), u"Korvane", -1, &r, DT_LEFT, colour), 15);
    sprite->End();
    d.Dev->EndScene();
    const auto got = Pixels(d.BackBuffer().Get());

    const D3DXMATRIX &m = c.Transform;
    const double det = double(m._11) * m._22 - double(m._12) * m._21;
    int compared = 0, inked = 0, skipped = 0, diffs = 0;
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        const double px = x + 0.5 - m._41, py = y + 0.5 - m._42;
        const double tx = (px * m._22 - py * m._21) / det, ty = (py * m._11 - px * m._12) / det;
        const auto nearEdge = [](double v) { return std::fabs(v - std::round(v)) < 0.02; };
        if (nearEdge(tx) || nearEdge(ty)) {
          ++skipped;
          continue;
        }
        const int64_t i = int64_t(std::floor(tx)), j = int64_t(std::floor(ty));
        const uint32_t want = i >= 0 && j >= 0 && i < tw && j < th ? upright[size_t(j) * tw + size_t(i)] : bg;
        ++compared;
        if (want != bg) ++inked;
        if (got[size_t(y) * w + x] != want && diffs++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got[size_t(y) * w + x] << " want "
                        << want;
      }
    EXPECT_EQ(diffs, 0);
    EXPECT_GT(inked, 100);
    EXPECT_LT(skipped, compared / 5);
  }
}

// The identity, whether never set or set, draws exactly what no sprite draws; a sprite keeps the transform it
// was given.
TEST(D3DXFont, TheIdentityTransformChangesNothing) {
  const UINT w = 80, h = 32;
  auto draw = [&](bool AWithSprite, const D3DXMATRIX *ATransform) {
    TDevice d(w, h);
    d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ZRPtr<ID3DXFont> font = MakeFont(d.Dev.Get(), 15);
    ZRPtr<ID3DXSprite> sprite;
    if (AWithSprite) {
      EXPECT_EQ(D3DXCreateSprite(d.Dev.Get(), sprite.ReleaseAndGetAddressOf()), D3D_OK);
    }
    if (ATransform) {
      EXPECT_EQ(sprite->SetTransform(ATransform), D3D_OK);
    }
    RECT r{3, 4, LONG(w), LONG(h)};
    d.Dev->BeginScene();
    font->DrawTextW(sprite.Get(), u"Korvane 42", -1, &r, DT_LEFT, 0xE0FFFFFF);
    d.Dev->EndScene();
    return Pixels(d.BackBuffer().Get());
  };
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  const auto plain = draw(false, nullptr);
  EXPECT_NE(plain, std::vector<uint32_t>(plain.size(), 0xFF000000));
  EXPECT_EQ(draw(true, nullptr), plain);
  EXPECT_EQ(draw(true, &id), plain);
}

TEST(D3DXFont, MeasuresWithoutDrawingAndRestoresStates) {
  TDevice d(64, 32);
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ZRPtr<ID3DXFont> font = MakeFont(d.Dev.Get(), 12);
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.Dev->SetFVF(0x102);

  RECT r{0, 0, 0, 0};
  d.Dev->BeginScene();
  INT hcalc = font->DrawTextW(nullptr, u"Wide text", -1, &r, DT_LEFT | DT_CALCRECT, 0xFFFFFFFF);
  d.Dev->EndScene();
  EXPECT_GT(hcalc, 0);
  EXPECT_GT(r.right, r.left);
  EXPECT_EQ(r.bottom - r.top, hcalc);
  // Measuring draws nothing.
  EXPECT_EQ(Pixels(d.BackBuffer().Get()), std::vector<uint32_t>(64 * 32, 0xFF000000));

  // A stencil test the caller left on, one that passes nothing, neither hides the text nor is switched off.
  d.Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NEVER);
  d.Dev->BeginScene();
  EXPECT_EQ(font->DrawTextW(nullptr, u"Wide text", -1, &r, DT_LEFT, 0xFFFFFFFF), hcalc);
  d.Dev->EndScene();
  EXPECT_NE(Pixels(d.BackBuffer().Get()), std::vector<uint32_t>(64 * 32, 0xFF000000));
  DWORD v = 0;
  d.Dev->GetRenderState(D3DRS_STENCILENABLE, &v);
  EXPECT_EQ(v, DWORD(TRUE));
  d.Dev->GetRenderState(D3DRS_STENCILFUNC, &v);
  EXPECT_EQ(v, DWORD(D3DCMP_NEVER));
  d.Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, DWORD(FALSE));
  d.Dev->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_SELECTARG1));
  d.Dev->GetFVF(&v);
  EXPECT_EQ(v, 0x102u);

  // A missing text draws nothing and answers 0; the device comes back through GetDevice.
  EXPECT_EQ(font->DrawTextW(nullptr, nullptr, -1, &r, DT_LEFT, 0xFFFFFFFF), 0);
  ZRPtr<IDirect3DDevice9> back;
  EXPECT_EQ(font->GetDevice(back.ReleaseAndGetAddressOf()), D3D_OK);
  EXPECT_EQ(back.Get(), d.Dev.Get());
  EXPECT_EQ(font->PreloadCharacters('a', 'z'), D3D_OK);
  EXPECT_EQ(D3DXCreateFontW(nullptr, 12, 0, 0, 1, FALSE, 0, 0, 0, 0, u"Arial", nullptr), D3DERR_INVALIDCALL);
}

// A draw that runs out of memory at any of its allocations leaves the caller's states as they were: no font
// page stays bound and none of the text's own states stays behind.
TEST(D3DXFont, ADrawThatRunsOutOfMemoryRestoresStates) {
  TDevice d(64, 32);
  ZRPtr<ID3DXFont> font = MakeFont(d.Dev.Get(), 12);
  RECT r{0, 0, 64, 32};
  d.Dev->BeginScene();
  ASSERT_GT(font->DrawTextW(nullptr, u"Wide text", -1, &r, DT_LEFT, 0xFFFFFFFF), 0); // the pages are made
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d.Dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    bool hit = false;
    {
      test_support::TFailNthAllocation f(n);
      try {
        font->DrawTextW(nullptr, u"Wide text", -1, &r, DT_LEFT, 0xFFFFFFFF);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    ZRPtr<IDirect3DBaseTexture9> texture;
    d.Dev->GetTexture(0, texture.ReleaseAndGetAddressOf());
    EXPECT_FALSE(texture) << "a font page left bound at allocation " << n;
    DWORD v = 0;
    d.Dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, DWORD(FALSE)) << "at allocation " << n;
    d.Dev->GetRenderState(D3DRS_ALPHATESTENABLE, &v);
    EXPECT_EQ(v, DWORD(TRUE)) << "at allocation " << n;
    d.Dev->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_SELECTARG1)) << "at allocation " << n;
    return hit;
  });
  d.Dev->EndScene();
  EXPECT_GT(failures, 0u);
}

} // namespace

} // namespace d3_dx_font_test
