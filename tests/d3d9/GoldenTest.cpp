// Small exact pictures of the drawing operations the overlays rely on, compared pixel for pixel with the
// PNGs under tests/d3d9/golden/. KORVANE_UPDATE_GOLDEN=1 rewrites them (only after checking each by eye).
// The PNGs are snapshots of what the device drew when they were made; so that a fault present then still
// shows, each scene also has pixels whose values are worked out by hand from its geometry and Direct3D 9's
// rules (pixel centres at integers, top-left fill, lines without their last pixel, texel centres at +0.5,
// blending (s*Fs + d*Fd + 127)/255), and the glyph is compared with FreeType's own rendering.
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/d3d9/D3DX9.h"
#include "platform/text/FontService.h"
#include "tests/d3d9/D3D9TestUtil.h"
#include "tests/text/FreeTypeReference.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace golden_test {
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

// A pixel whose value follows from the scene's geometry and Direct3D 9's rules alone. Where Direct3D 9
// leaves the rounding open (interpolated colours, texture filter weights) the value is the exact real one
// and Tolerance is 1. A blended probe (Alpha >= 0) is the colour drawn with that alpha over what the pixel
// (OverX, OverY), which the blended primitive leaves alone, shows: (s*a + d*(255 - a) + 127)/255.
struct Probe {
  int X, Y;
  double R, G, B;
  double Tolerance = 0;
  int Alpha = -1, OverX = 0, OverY = 0;
};

constexpr double kBg = 0x20; // the clear colour 0xFF202020 of most scenes

// An opaque pixel of the given colour; a background pixel.
Probe Px(int x, int y, uint32_t rgb) { return {x, y, double(rgb >> 16 & 0xFF), double(rgb >> 8 & 0xFF), double(rgb & 0xFF)}; }
Probe BgPx(int x, int y) { return {x, y, kBg, kBg, kBg}; }

const std::vector<Probe> kRectOutline1Probes = {
    // A line strip through pixel centres: each segment starts on its first pixel and leaves out its last,
    // so every corner is lit once, by the segment that starts there.
    Px(4, 4, 0xFFFF00),  Px(26, 4, 0xFFFF00), Px(27, 4, 0xFFFF00), Px(27, 19, 0xFFFF00), Px(4, 19, 0xFFFF00),
    Px(15, 19, 0xFFFF00), BgPx(28, 4),        BgPx(4, 20),         BgPx(3, 4),           BgPx(5, 5),
};
const std::vector<Probe> kRectOutline3Probes = {
    // Quads on whole coordinates cover the pixels from their top-left edge up to, not including, the
    // bottom-right edge: rows 4-6, 17-19 and columns 4-6, 25-27.
    Px(4, 4, 0x00FFFF), Px(27, 4, 0x00FFFF), Px(27, 19, 0x00FFFF), Px(6, 10, 0x00FFFF), Px(25, 10, 0x00FFFF),
    BgPx(28, 4),        BgPx(4, 3),          BgPx(3, 4),           BgPx(27, 20),        BgPx(7, 10),
    BgPx(24, 10),
};
const std::vector<Probe> kThickLineProbes = {
    // The band 2 pixels either side of (4,26)-(27,5): (15,16) and (26,6) lie 0.03 and 0.06 from its middle,
    // (5,25) 1.4 inside its start; (10,10) lies 7.8 to the side, (3,27) and (28,4) 1.4 beyond its ends.
    Px(15, 16, 0xFF8000), Px(26, 6, 0xFF8000), Px(5, 25, 0xFF8000),
    BgPx(10, 10),         BgPx(3, 27),         BgPx(28, 4),
};
const std::vector<Probe> kHexagonProbes = {
    // The gradient: at pixel centre x the colour is 255 * x / 32 (rows 0-1 lie above the hexagon).
    {0, 1, 0, 0, 0, 1},
    {8, 1, 63.75, 63.75, 63.75, 1},
    {16, 1, 127.5, 127.5, 127.5, 1},
    {24, 1, 191.25, 191.25, 191.25, 1},
    {31, 1, 247.03, 247.03, 247.03, 1},
    // Inside the hexagon of radius 12 (inner radius 10.4): red at alpha 0x80 over the same column's gradient.
    {16, 12, 255, 0, 0, 0, 0x80, 16, 1},
    {12, 18, 255, 0, 0, 0, 0x80, 12, 1},
    {20, 20, 255, 0, 0, 0, 0x80, 20, 1},
    {5, 16, 255, 0, 0, 0, 0x80, 5, 1}, // 0.87 inside the left corner (4,16)
    {16, 6, 255, 0, 0, 0, 0x80, 16, 1}, // the top edge runs at y = 16 - 12 sin 60 = 5.61
    // Outside it the gradient stays.
    {16, 5, 0, 0, 0, 0, 0, 16, 1},
    {3, 16, 0, 0, 0, 0, 0, 3, 1},
    {29, 16, 0, 0, 0, 0, 0, 29, 1},
};
const std::vector<Probe> kCircleProbes = {
    // The 20-sided fan of radius 10 (inner radius 9.88) and the line strip through its corners, which starts
    // at (26,16) and passes the corners (16,6), (6,16) and (16,26) on pixel centres.
    Px(16, 16, 0x3060C0), Px(16, 8, 0x3060C0),  Px(24, 16, 0x3060C0), Px(26, 16, 0xFFFFFF), Px(16, 6, 0xFFFFFF),
    Px(6, 16, 0xFFFFFF),  Px(16, 26, 0xFFFFFF), BgPx(16, 3),          BgPx(3, 16),          BgPx(29, 29),
};
const std::vector<Probe> kTextureProbes = {
    // Left quad, point sampling: u = x / 16 picks texel floor(2u); v = (y - 8) / 16 likewise.
    Px(2, 10, 0xFF0000),
    Px(12, 10, 0x00FF00),
    Px(15, 10, 0x00FF00),
    Px(2, 20, 0x0000FF),
    Px(12, 20, 0xFFFFFF),
    Px(2, 8, 0xFF0000), // the top edge belongs to the quad
    BgPx(2, 7),
    BgPx(2, 24), // the bottom edge does not
    // Right quad, linear: texel coordinate 2u - 0.5, so x = 20 and 28 hit texel centres exactly, x = 16 is
    // clamped to texel 0 and x = 24 lies half-way.
    Px(20, 12, 0xFF0000),
    Px(28, 12, 0x00FF00),
    Px(20, 20, 0x0000FF),
    Px(28, 20, 0xFFFFFF),
    Px(16, 10, 0xFF0000),
    {24, 12, 127.5, 127.5, 0, 1},
    {20, 16, 127.5, 0, 127.5, 1},
};
const std::vector<Probe> kStencilProbes = {
    // The circle of radius 9 marks the stencil; the quad (2,2)-(30,30) is drawn only outside it.
    BgPx(16, 16),          BgPx(16, 8),           Px(16, 6, 0x00C000), Px(2, 2, 0x00C000), Px(29, 29, 0x00C000),
    Px(29, 2, 0x00C000),   BgPx(30, 30),          BgPx(30, 2),         BgPx(1, 1),
};
const std::vector<Probe> kAlphaLineProbes = {
    // Blended over the clear colour 0x404040 (read at (0,0)). Alpha runs linearly along each line:
    // white 255 -> 0 over (2,8)-(30,8): 191.25 at x = 9; red 255 -> 0 over (2,28)-(30,12), which passes
    // (9,24) exactly (alpha 191.25) and y = 23.43 at x = 10 (alpha 182.1); green 255 -> 16 over
    // (16,2)-(16,30): 195.25 at y = 9.
    {2, 8, 255, 255, 255, 0, 255, 0, 0},
    {9, 8, 255, 255, 255, 0, 191, 0, 0},
    {9, 24, 255, 0, 0, 0, 191, 0, 0},
    {10, 23, 255, 0, 0, 0, 182, 0, 0},
    {16, 2, 0, 255, 0, 0, 255, 0, 0},
    {16, 9, 0, 255, 0, 0, 195, 0, 0},
    // Last pixels left out, and the row the red line does not reach at x = 10.
    {30, 8, 0, 0, 0, 0, 0, 0, 0},
    {30, 12, 0, 0, 0, 0, 0, 0, 0},
    {16, 30, 0, 0, 0, 0, 0, 0, 0},
    {10, 24, 0, 0, 0, 0, 0, 0, 0},
};
const std::vector<Probe> kTransformedProbes = {
    // The 18 x 12 quad turned by 30 degrees about (16,16): corners red (11.21,6.30), green (26.79,15.30),
    // blue (20.79,25.70), white (5.21,16.70); the colours are the barycentric mixes at the pixel centres.
    {20, 16, 78.43, 91.58, 85.0, 1},
    {12, 16, 176.58, 91.58, 170.0, 1},
    {16, 10, 170.0, 67.92, 17.08, 1},
    {16, 22, 85.0, 67.92, 237.92, 1},
    BgPx(16, 8), // 0.93 outside the red-green edge
    BgPx(4, 16),
    BgPx(2, 2),
    BgPx(29, 29),
};

struct Scene {
  const char *Name;
  std::function<void(TDevice &)> Draw;
  std::vector<Probe> Probes;
};

const Scene kScenes[] = {
    {"rect_outline_1", RectOutline1, kRectOutline1Probes},
    {"rect_outline_3", RectOutline3, kRectOutline3Probes},
    {"thick_line", ThickLine, kThickLineProbes},
    {"hexagon_over_gradient", HexagonOverGradient, kHexagonProbes},
    {"circle_with_border", CircleWithBorder, kCircleProbes},
    {"texture_2x2_point_linear", Texture2x2, kTextureProbes},
    {"stencil_cutout", StencilCutout, kStencilProbes},
    {"alpha_gradient_line", AlphaGradientLine, kAlphaLineProbes},
    {"transformed_quad", TransformedQuad, kTransformedProbes},
    // Nothing is drawn left of the pen or outside the cell; the glyph itself is checked against FreeType below.
    {"glyph", Glyph, {Px(0, 0, 0x102040), Px(3, 12, 0x102040), Px(31, 0, 0x102040), Px(31, 31, 0x102040)}},
};

void PrintTo(const Scene &AScene, std::ostream *AOut) { *AOut << AScene.Name; }

class D3D9Golden : public ::testing::TestWithParam<Scene> {};

uint8_t Channel(uint32_t APixel, int AShift) { return uint8_t(APixel >> AShift); }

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

TEST_P(D3D9Golden, PixelsWorkedOutByHand) {
  const Scene &s = GetParam();
  TDevice d(kW, kH);
  s.Draw(d);
  auto px = Pixels(d.BackBuffer().Get());
  ASSERT_EQ(px.size(), size_t(kW) * kH);
  auto at = [&](int x, int y) { return px[size_t(y) * kW + size_t(x)]; };
  for (const Probe &p : s.Probes) {
    const uint32_t got = at(p.X, p.Y);
    const double src[3] = {p.R, p.G, p.B};
    const int shifts[3] = {16, 8, 0};
    for (int c = 0; c < 3; ++c) {
      double want = src[c];
      if (p.Alpha >= 0) {
        const int dst = Channel(at(p.OverX, p.OverY), shifts[c]);
        want = (int(src[c]) * p.Alpha + dst * (255 - p.Alpha) + 127) / 255;
      }
      EXPECT_LE(std::abs(Channel(got, shifts[c]) - want), p.Tolerance)
          << s.Name << ": pixel " << p.X << "," << p.Y << " channel " << "RGB"[c] << " is " << int(Channel(got, shifts[c]))
          << ", want " << want;
    }
    EXPECT_EQ(Channel(got, 24), 0xFF) << s.Name << ": pixel " << p.X << "," << p.Y << " keeps X = 0xFF";
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, D3D9Golden, ::testing::ValuesIn(kScenes),
                         [](const auto &info) { return std::string(info.param.Name); });

// The glyph scene pixel by pixel: FreeType's coverage of Arial's "g" at a 24-pixel cell, placed with its
// cell's top-left corner at (4,2), is white blended over the dark blue by the coverage.
TEST(D3D9GoldenGlyph, IsFreeTypesGlyphBlendedOverTheBackground) {
  TResolvedFont arial = TFontService::Instance().Resolve("Arial", false, false);
  ASSERT_EQ(arial.Family, "Liberation Sans");
  const texttest::TReferenceGlyph g = texttest::ReferenceGlyph(arial.File, 24, U'g');
  ASSERT_GT(g.Width, 0);
  TDevice d(kW, kH);
  Glyph(d);
  auto px = Pixels(d.BackBuffer().Get());
  ASSERT_EQ(px.size(), size_t(kW) * kH);
  const int back[3] = {0x10, 0x20, 0x40};
  int inked = 0, wrong = 0;
  for (int y = 0; y < int(kH); ++y)
    for (int x = 0; x < int(kW); ++x) {
      const int a = g.AtCell(x - 4, y - 2);
      inked += a != 0;
      uint32_t want = 0xFF000000;
      for (int c = 0; c < 3; ++c)
        want |= uint32_t((255 * a + back[c] * (255 - a) + 127) / 255) << (16 - 8 * c);
      const uint32_t got = px[size_t(y) * kW + size_t(x)];
      if (got != want && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got << ", want " << want;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(inked, 20);
}

} // namespace golden_test
