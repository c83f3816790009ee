// Small exact pictures of the drawing operations the overlays rely on, compared pixel for pixel with the
// PNGs under tests/d3d9/golden/. KORVANE_UPDATE_GOLDEN=1 rewrites them (only after checking each by eye).
#include <cmath>
#include <cstdlib>
#include <functional>

#include "tests/d3d9/D3D9TestUtil.h"
#include "platform/d3d9/D3DX9.h"

using namespace d3d9test;

namespace {

constexpr UINT kW = 32, kH = 32;

std::vector<TLVertex> Quad(float x0, float y0, float x1, float y1, D3DCOLOR c) {
  return {TL(x0, y0, c), TL(x1, y0, c), TL(x1, y1, c), TL(x0, y0, c), TL(x1, y1, c), TL(x0, y1, c)};
}

void Append(std::vector<TLVertex> &a, const std::vector<TLVertex> &b) { a.insert(a.end(), b.begin(), b.end()); }

void StandardBlend(TDevice &d) {
  d.Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void DiffuseOnly(TDevice &d) {
  d.Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  d.Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d.Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
}

std::vector<TLVertex> Circle(float cx, float cy, float r, int n, D3DCOLOR c, bool withCentre) {
  std::vector<TLVertex> v;
  if (withCentre) v.push_back(TL(cx, cy, c));
  for (int i = 0; i <= n; ++i) {
    double a = 2 * M_PI * i / n;
    v.push_back(TL(float(cx + r * std::cos(a)), float(cy + r * std::sin(a)), c));
  }
  return v;
}

void RectOutline1(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1, 0);
  const D3DCOLOR c = 0xFFFFFF00;
  d.Draw(D3DPT_LINESTRIP, {TL(4, 4, c), TL(27, 4, c), TL(27, 19, c), TL(4, 19, c), TL(4, 4, c)});
}

void RectOutline3(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1, 0);
  const D3DCOLOR c = 0xFF00FFFF;
  std::vector<TLVertex> v;
  Append(v, Quad(4, 4, 28, 7, c));
  Append(v, Quad(4, 17, 28, 20, c));
  Append(v, Quad(4, 7, 7, 17, c));
  Append(v, Quad(25, 7, 28, 17, c));
  d.Draw(D3DPT_TRIANGLELIST, v);
}

void ThickLine(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1, 0);
  const D3DCOLOR c = 0xFFFF8000;
  float x0 = 4, y0 = 26, x1 = 27, y1 = 5, w = 4;
  float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  float nx = -dy / len * w / 2, ny = dx / len * w / 2;
  d.Draw(D3DPT_TRIANGLEFAN, {TL(x0 + nx, y0 + ny, c), TL(x1 + nx, y1 + ny, c), TL(x1 - nx, y1 - ny, c),
                             TL(x0 - nx, y0 - ny, c)});
}

void HexagonOverGradient(TDevice &d) {
  d.Draw(D3DPT_TRIANGLEFAN, {TL(0, 0, 0xFF000000), TL(32, 0, 0xFFFFFFFF), TL(32, 32, 0xFFFFFFFF), TL(0, 32, 0xFF000000)});
  StandardBlend(d);
  DiffuseOnly(d);
  d.Draw(D3DPT_TRIANGLEFAN, Circle(16, 16, 12, 6, 0x80FF0000, true));
}

void CircleWithBorder(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1, 0);
  d.Draw(D3DPT_TRIANGLEFAN, Circle(16, 16, 10, 20, 0xFF3060C0, true));
  d.Draw(D3DPT_LINESTRIP, Circle(16, 16, 10, 20, 0xFFFFFFFF, false));
}

void Texture2x2(TDevice &d) {
  ZRPtr<IDirect3DTexture9> tex;
  d.Dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  auto *r0 = static_cast<uint32_t *>(lr.pBits);
  auto *r1 = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + lr.Pitch);
  r0[0] = 0xFFFF0000;
  r0[1] = 0xFF00FF00;
  r1[0] = 0xFF0000FF;
  r1[1] = 0xFFFFFFFF;
  tex->UnlockRect(0);
  d.Dev->SetTexture(0, tex.Get());
  d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d.Dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  auto quad = [&](float x0, float x1) {
    const D3DCOLOR c = 0xFFFFFFFF;
    return std::vector<TLVertex>{TL(x0, 8, c, 0, 0), TL(x1, 8, c, 1, 0), TL(x1, 24, c, 1, 1), TL(x0, 24, c, 0, 1)};
  };
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1, 0);
  d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d.Draw(D3DPT_TRIANGLEFAN, quad(0, 16));
  d.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d.Draw(D3DPT_TRIANGLEFAN, quad(16, 32));
}

void StencilCutout(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF202020, 1, 0);
  d.Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  d.Dev->SetRenderState(D3DRS_STENCILREF, 1);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  d.Draw(D3DPT_TRIANGLEFAN, Circle(16, 16, 9, 20, 0xFFFFFFFF, true));
  d.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  d.Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d.Dev->SetRenderState(D3DRS_STENCILREF, 0);
  d.Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  d.Draw(D3DPT_TRIANGLELIST, Quad(2, 2, 30, 30, 0xFF00C000));
}

void AlphaGradientLine(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF404040, 1, 0);
  StandardBlend(d);
  DiffuseOnly(d);
  d.Draw(D3DPT_LINELIST, {TL(2, 8, 0xFFFFFFFF), TL(30, 8, 0x00FFFFFF), TL(2, 28, 0xFFFF0000), TL(30, 12, 0x00FF0000),
                          TL(16, 2, 0xFF00FF00), TL(16, 30, 0x1000FF00)});
}

void TransformedQuad(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1, 0);
  D3DMATRIX proj{}, world{};
  proj._11 = 2.0f / kW;
  proj._22 = -2.0f / kH;
  proj._33 = 1;
  proj._41 = -1;
  proj._42 = 1;
  proj._44 = 1;
  const float a = float(M_PI / 6), c = std::cos(a), s = std::sin(a);
  world._11 = c;
  world._12 = s;
  world._21 = -s;
  world._22 = c;
  world._33 = world._44 = 1;
  world._41 = 16;
  world._42 = 16;
  d.Dev->SetTransform(D3DTS_PROJECTION, &proj);
  d.Dev->SetTransform(D3DTS_WORLD, &world);
  d.Dev->SetFVF(kLFVF);
  LVertex v[4] = {{-9, -6, 0.5f, 0xFFFF0000, 0, 0}, {9, -6, 0.5f, 0xFF00FF00, 0, 0}, {9, 6, 0.5f, 0xFF0000FF, 0, 0},
                  {-9, 6, 0.5f, 0xFFFFFFFF, 0, 0}};
  d.Dev->BeginScene();
  d.Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(LVertex));
  d.Dev->EndScene();
}

// One glyph of a D3DX font: Arial 24 px "g", white over dark blue.
void Glyph(TDevice &d) {
  d.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102040, 1.0f, 0);
  ZRPtr<ID3DXFont> font;
  ASSERT_EQ(D3DXCreateFontW(d.Dev.Get(), 24, 0, FW_NORMAL, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH, u"Arial", font.ReleaseAndGetAddressOf()),
            D3D_OK);
  RECT r{4, 2, kW, kH};
  d.Dev->BeginScene();
  EXPECT_GT(font->DrawTextW(nullptr, u"g", -1, &r, DT_LEFT | DT_TOP, 0xFFFFFFFF), 0);
  d.Dev->EndScene();
}

struct Scene {
  const char *Name;
  std::function<void(TDevice &)> Draw;
};

const Scene kScenes[] = {
    {"rect_outline_1", RectOutline1},     {"rect_outline_3", RectOutline3},
    {"thick_line", ThickLine},            {"hexagon_over_gradient", HexagonOverGradient},
    {"circle_with_border", CircleWithBorder}, {"texture_2x2_point_linear", Texture2x2},
    {"stencil_cutout", StencilCutout},    {"alpha_gradient_line", AlphaGradientLine},
    {"transformed_quad", TransformedQuad},  {"glyph", Glyph},
};

class D3D9Golden : public ::testing::TestWithParam<Scene> {};

} // namespace

TEST_P(D3D9Golden, MatchesPicture) {
  const Scene &s = GetParam();
  TDevice d(kW, kH);
  s.Draw(d);
  auto px = Pixels(d.BackBuffer().Get());
  ASSERT_EQ(px.size(), size_t(kW) * kH);
  std::string path = std::string(KV_GOLDEN_DIR) + "/" + s.Name + ".png";
  const char *upd = std::getenv("KORVANE_UPDATE_GOLDEN");
  if (upd && std::string(upd) == "1") {
    ASSERT_TRUE(WritePng(path, px, kW, kH));
    GTEST_SKIP() << "rewrote " << path;
  }
  std::vector<uint32_t> want;
  UINT w = 0, h = 0;
  ASSERT_TRUE(ReadPng(path, want, w, h)) << path;
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int diffs = 0;
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i] != want[i] && diffs++ < 5)
      ADD_FAILURE() << s.Name << ": pixel " << i % kW << "," << i / kW << " is " << std::hex << px[i] << " want "
                    << want[i];
  EXPECT_EQ(diffs, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, D3D9Golden, ::testing::ValuesIn(kScenes),
                         [](const auto &info) { return std::string(info.param.Name); });
