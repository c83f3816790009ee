#include <gtest/gtest.h>

#include "platform/d3d9/D3DX9.h"
#include "platform/text/AtlasFont.h"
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

  d.Dev->BeginScene();
  EXPECT_EQ(font->DrawTextW(nullptr, u"Wide text", -1, &r, DT_LEFT, 0xFFFFFFFF), hcalc);
  d.Dev->EndScene();
  DWORD v = 0;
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

} // namespace

} // namespace d3_dx_font_test
