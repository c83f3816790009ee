// The rasteriser's shortened paths for triangles in one colour (the lean edge set-up, runs filled or blended a
// run at a time, stencil tested and updated sixteen bytes at a time) against the general per-pixel pipeline:
// the same draws on the same buffers must leave every colour, stencil and depth byte the same. And the same
// draws replayed band by band of rows (as the render pool runs a scene), in any order of the bands, leave the
// same bytes as drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Raster.h"
#include "platform/d3d9/D3D9Sampler.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace raster_paths_test {
using namespace SoftD3D9;

namespace {

constexpr int kW = 70, kH = 40;

// A colour target and a D24S8 buffer as two planes, filled with the same pseudo-random contents for each draw.
struct TBuffers {
  D3DFORMAT Format;
  int32_t W, H;
  int32_t ColorPitch, StencilPitch;
  std::vector<uint8_t> Color, Depth, Stencil;

  TBuffers(D3DFORMAT AFormat, int32_t AStencilPitch, uint32_t ASeed, int32_t AW = kW, int32_t AH = kH)
      : Format(AFormat), W(AW), H(AH), ColorPitch(AW * (AFormat == D3DFMT_R5G6B5 ? 2 : 4) + 8),
        StencilPitch(AStencilPitch), Color(size_t(ColorPitch) * AH), Depth(size_t(AW) * 4 * AH),
        Stencil(size_t(AStencilPitch) * AH) {
    std::mt19937 rng(ASeed);
    for (uint8_t &b : Color) b = uint8_t(rng());
    for (size_t i = 0; i < Depth.size(); i += 4) {
      const uint32_t z = rng() & 0xFFFFFF;
      std::memcpy(&Depth[i], &z, 4);
    }
    // Few distinct stencil values, so that equality tests pass and fail in runs.
    const uint8_t values[] = {0, 0, 0, 1, 2, 3, 0x0F, 0x80, 0xFF};
    for (size_t i = 0; i < Stencil.size();) {
      const uint8_t v = values[rng() % std::size(values)];
      for (size_t n = rng() % 23 + 1; n > 0 && i < Stencil.size(); --n) Stencil[i++] = v;
    }
  }

  TRasterTargets Targets() {
    TRasterTargets t;
    t.Color = {Color.data(), ColorPitch, W, H, Format};
    t.HasDepth = true;
    t.Depth = {Depth.data(), W * 4, Stencil.data(), StencilPitch, W, H};
    return t;
  }
};

TRasterVertex V(float x, float y, uint32_t c) {
  return {x, y, 0.5f, 1, float((c >> 16) & 0xFF), float((c >> 8) & 0xFF), float(c & 0xFF), float(c >> 24), 0, 0};
}

// Triangles of every kind the overlays draw and a few they should survive: bands of a path (mitred pieces two to
// six pixels wide along a zig-zag, both windings), large and full-target ones, slivers, sub-pixel ones, corners
// on pixel centres and half pixels, ones crossing the clip rectangle or lying outside it (inside and beyond the
// guard band), and degenerate ones.
std::vector<TRasterVertex> Triangles(uint32_t AColor) {
  std::vector<TRasterVertex> v;
  // Every other triangle in a second colour of the same alpha, so that fills show each triangle's own pixels.
  auto tri = [&](float x0, float y0, float x1, float y1, float x2, float y2) {
    const uint32_t c = v.size() % 6 == 0 ? AColor : AColor ^ 0x005A5A5Au;
    v.push_back(V(x0, y0, c));
    v.push_back(V(x1, y1, c));
    v.push_back(V(x2, y2, c));
  };
  tri(0, 0, kW, 0, kW, kH); // the whole target as two triangles, under the others
  tri(kW, kH, 0, kH, 0, 0);
  const float zig[][2] = {{2.3f, 3.7f}, {11.1f, 9.2f}, {19.5f, 4.1f}, {31.7f, 21.3f}, {33.2f, 35.9f}, {52.6f, 30.05f},
                          {66.9f, 12.5f}};
  for (size_t i = 0; i + 1 < std::size(zig); ++i) {
    const float w = 1.0f + float(i % 3);
    const float dx = zig[i + 1][0] - zig[i][0], dy = zig[i + 1][1] - zig[i][1];
    const float len = std::sqrt(dx * dx + dy * dy), nx = -dy / len * w, ny = dx / len * w;
    const float jl[2] = {zig[i][0] + nx, zig[i][1] + ny}, jr[2] = {zig[i][0] - nx, zig[i][1] - ny};
    const float el[2] = {zig[i + 1][0] + nx, zig[i + 1][1] + ny}, er[2] = {zig[i + 1][0] - nx, zig[i + 1][1] - ny};
    tri(jr[0], jr[1], er[0], er[1], el[0], el[1]);
    tri(el[0], el[1], jl[0], jl[1], jr[0], jr[1]);
    // The same piece wound the other way (culled under CCW culling).
    tri(jr[0], jr[1], el[0], el[1], er[0], er[1]);
  }
  tri(5, 5, 60, 8, 20, 38);
  tri(3.5f, 30.5f, 40.5f, 31.5f, 3.5f, 38.5f);
  tri(10, 20, 10.4f, 20.1f, 10.2f, 20.45f); // sub-pixel
  tri(-30, -10, 50, 15, -5, 60);            // over the top-left corner
  tri(60, 35, 200, 30, 90, 90);             // over the bottom-right corner
  tri(-5000, 5, 100, 10, 30, 6000);         // beyond the guard band
  tri(200, 200, 300, 200, 250, 260);        // outside the target
  tri(1, 1, 20, 20, 40, 40);                // collinear
  tri(0.5f, 0.5f, 69.5f, 0.5f, 0.5f, 1.5f); // a one-row sliver on pixel centres
  tri(30, 0, 30.6f, 0, 30.3f, 40);          // a one-column sliver
  // Pairs (a, b, c), (c, d, a) in one colour, as a band piece's two halves: convex ones both ways round (drawn as
  // one quadrilateral), crossed ones (after a sharp turn), darts, three corners in a line, corners on pixel
  // centres, and one over the clip rectangle's edge.
  auto pair = [&](float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy, uint32_t c) {
    for (const TRasterVertex &p : {V(ax, ay, c), V(bx, by, c), V(cx, cy, c), V(cx, cy, c), V(dx, dy, c), V(ax, ay, c)})
      v.push_back(p);
  };
  pair(12.2f, 3.1f, 40.7f, 9.9f, 39.4f, 13.6f, 11.1f, 6.8f, AColor);                  // a thin piece
  pair(39.4f, 13.6f, 11.1f, 6.8f, 12.2f, 3.1f, 40.7f, 9.9f, AColor ^ 0x005A5A5Au);    // the same, other corner first
  pair(50.5f, 20.25f, 52.5f, 36.5f, 55.5f, 36.5f, 53.5f, 20.25f, AColor);              // both ways round
  pair(60, 5, 60, 15, 66, 15, 66, 5, AColor ^ 0x005A5A5Au);                           // corners on pixel centres
  pair(20.3f, 30.2f, 35.8f, 38.9f, 20.9f, 36.1f, 35.1f, 31.2f, AColor);                // crossed
  pair(5.5f, 20.5f, 25.5f, 25.5f, 12.5f, 24.5f, 10.5f, 35.5f, AColor ^ 0x005A5A5Au);   // a dart
  pair(2.2f, 10.1f, 8.2f, 13.1f, 14.2f, 16.1f, 4.3f, 19.7f, AColor);                   // three corners in a line
  pair(62.5f, 30.5f, 75.5f, 33.5f, 73.5f, 39.5f, 61.5f, 37.5f, AColor ^ 0x005A5A5Au);  // over the right edge
  return v;
}

// The stencil test of a pipeline without one: the stencil is off.
constexpr DWORD kNoStencil = 0;

// The fragment tests and writes a case switches on. Func is the stencil test (kNoStencil: none); an alpha
// function other than always switches the alpha test on, against 0x40.
struct TPipeline {
  DWORD Func = kNoStencil, Ref = 0, Mask = 0xFF, WriteMask = 0xFF;
  DWORD Pass = D3DSTENCILOP_KEEP, Fail = D3DSTENCILOP_KEEP, ZFail = D3DSTENCILOP_INVERT;
  bool Blend = true;
  DWORD SrcBlend = D3DBLEND_SRCALPHA, DestBlend = D3DBLEND_INVSRCALPHA;
  DWORD ColorWrite = 0xF;
  bool Depth = false;
  DWORD AlphaFunc = D3DCMP_ALWAYS;
};

// A draw over the whole target (its clip rectangle and viewport), culling nothing, depth compared less or equal,
// with the pipeline's tests and writes; the texture stage is the caller's.
TRasterState PipelineState(const TPipeline &APipe, int32_t AW = kW, int32_t AH = kH) {
  TRasterState s;
  s.CullMode = D3DCULL_NONE;
  s.ZEnable = APipe.Depth;
  s.ZFunc = D3DCMP_LESSEQUAL;
  s.AlphaTest = APipe.AlphaFunc != D3DCMP_ALWAYS;
  s.AlphaFunc = APipe.AlphaFunc;
  s.AlphaRef = 0x40;
  s.StencilEnable = APipe.Func != kNoStencil;
  s.StencilFunc = s.StencilEnable ? APipe.Func : D3DCMP_ALWAYS;
  s.StencilRef = APipe.Ref;
  s.StencilMask = APipe.Mask;
  s.StencilWriteMask = APipe.WriteMask;
  s.StencilPass = APipe.Pass;
  s.StencilFail = APipe.Fail;
  s.StencilZFail = APipe.ZFail;
  s.BlendEnable = APipe.Blend;
  s.SrcBlend = APipe.SrcBlend;
  s.DestBlend = APipe.DestBlend;
  s.ColorWriteMask = APipe.ColorWrite;
  s.ClipX1 = AW;
  s.ClipY1 = AH;
  s.VpW = float(AW);
  s.VpH = float(AH);
  return s;
}

// The texture modulated by the diffuse colour, in colour and in alpha, sampled with AFilter.
void ModulateTexture(TRasterState &AState, const TTextureView &ATexture, DWORD AFilter) {
  AState.ColorOp = AState.AlphaOp = D3DTOP_MODULATE;
  AState.ColorArg1 = AState.AlphaArg1 = D3DTA_TEXTURE;
  AState.ColorArg2 = AState.AlphaArg2 = D3DTA_DIFFUSE;
  AState.MagFilter = AState.MinFilter = AFilter;
  AState.HasTexture = true;
  AState.Texture = ATexture;
}

// The corners as transformed vertices that the viewport maps back onto the same pixels: corner i at
// w = 1 + (i % 3) * AWStep (above 0, each corner of a triangle at its own distance), z at a quarter of w.
void ToClipSpace(std::vector<TRasterVertex> &AV, float AWStep) {
  for (size_t i = 0; i < AV.size(); ++i) {
    TRasterVertex &p = AV[i];
    const float w = 1.0f + float(i % 3) * AWStep;
    p.X = (p.X / kW * 2 - 1) * w;
    p.Y = (1 - p.Y / kH * 2) * w;
    p.Z = 0.25f * w;
    p.W = w;
  }
}

// The first of the rows of APitch bytes at which two planes differ, or -1.
int FirstDifferentRow(const std::vector<uint8_t> &AGot, const std::vector<uint8_t> &AWant, size_t APitch) {
  if (AGot.size() != AWant.size()) return 0;
  for (size_t row = 0; row * APitch < AGot.size(); ++row)
    if (std::memcmp(&AGot[row * APitch], &AWant[row * APitch], std::min(APitch, AGot.size() - row * APitch)) != 0)
      return int(row);
  return -1;
}

// Bands of rows a draw is replayed in, as the render pool runs a scene.
struct TBands {
  int32_t Rows;
  bool BottomFirst = false;
};

// What the draw through the general pipeline changed of the buffers it began on.
struct TChanged {
  bool Color = false, Stencil = false;
};

// The draw through the shortened paths, whole and band by band, and through the general per-pixel pipeline, each
// on its own copy of AStart: the first two must leave every colour, stencil and depth byte of the third.
TChanged ExpectPathsLeaveTheReferenceBytes(TRasterState AState, const TBuffers &AStart, D3DPRIMITIVETYPE AType,
                                           const std::vector<TRasterVertex> &AV, bool AClipSpace, TBands ABands) {
  const UINT count = UINT(AType == D3DPT_TRIANGLELIST ? AV.size() / 3 : AV.size() / 2);
  TBuffers fast = AStart, banded = AStart, reference = AStart;
  AState.ReferencePath = false;
  RasterDraw(AState, fast.Targets(), AType, count, AV, nullptr, AClipSpace);
  const int32_t h = AStart.H;
  for (int32_t band = 0; band * ABands.Rows < h; ++band) {
    const int32_t y1 = ABands.BottomFirst ? h - band * ABands.Rows : std::min(h, (band + 1) * ABands.Rows);
    const TRasterRows rows{ABands.BottomFirst ? std::max(0, y1 - ABands.Rows) : band * ABands.Rows, y1};
    RasterDraw(AState, banded.Targets(), AType, count, AV.data(), nullptr, AClipSpace, &rows);
  }
  AState.ReferencePath = true;
  RasterDraw(AState, reference.Targets(), AType, count, AV, nullptr, AClipSpace);
  auto expectReferenceBytes = [&](const TBuffers &AGot, const char *AWay) {
    EXPECT_EQ(FirstDifferentRow(AGot.Color, reference.Color, size_t(AGot.ColorPitch)), -1) << "colour row, " << AWay;
    EXPECT_EQ(FirstDifferentRow(AGot.Stencil, reference.Stencil, size_t(AGot.StencilPitch)), -1)
        << "stencil row, " << AWay;
    EXPECT_EQ(FirstDifferentRow(AGot.Depth, reference.Depth, size_t(AGot.W) * 4), -1) << "depth row, " << AWay;
  };
  expectReferenceBytes(fast, "drawn whole");
  expectReferenceBytes(banded, "band by band");
  return {reference.Color != AStart.Color, reference.Stencil != AStart.Stencil};
}

struct TSetUp {
  const char *Name;
  D3DFORMAT Format = D3DFMT_X8R8G8B8;
  int32_t StencilPitch = 80;
  TPipeline Pipe{};
  DWORD Cull = D3DCULL_NONE, Shade = D3DSHADE_GOURAUD;
  bool SmallClip = false, ClipSpace = false;
};

} // namespace

TEST(D3D9RasterPaths, ConstantColourPathsMatchThePerPixelPath) {
  const TSetUp setUps[] = {
      {.Name = "filled", .Pipe = {.Blend = false}},
      {.Name = "blended"},
      {.Name = "blended over a target with alpha", .Format = D3DFMT_A8R8G8B8},
      {.Name = "paths off the boxes: equal, keep, blended", .Pipe = {.Func = D3DCMP_EQUAL}},
      {.Name = "equal, keep, filled", .Pipe = {.Func = D3DCMP_EQUAL, .Blend = false}},
      {.Name = "tint: less, zero on pass, blended", .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO}},
      {.Name = "box marks: increment, colour off",
       .Pipe = {.Func = D3DCMP_ALWAYS, .Pass = D3DSTENCILOP_INCR, .Blend = false, .ColorWrite = 0}},
      {.Name = "box clears: zero, colour off",
       .Pipe = {.Func = D3DCMP_ALWAYS, .Pass = D3DSTENCILOP_ZERO, .Blend = false, .ColorWrite = 0}},
      {.Name = "polygon fan: invert, colour off",
       .Pipe = {.Func = D3DCMP_ALWAYS, .Pass = D3DSTENCILOP_INVERT, .Blend = false, .ColorWrite = 0}},
      {.Name = "not equal on a mask, replace, write mask", .Format = D3DFMT_A8R8G8B8,
       .Pipe = {.Func = D3DCMP_NOTEQUAL, .Ref = 3, .Mask = 0x0F, .WriteMask = 0x3C, .Pass = D3DSTENCILOP_REPLACE,
                .Fail = D3DSTENCILOP_INVERT}},
      {.Name = "greater-equal, decrement saturated (looked up)",
       .Pipe = {.Func = D3DCMP_GREATEREQUAL, .Ref = 2, .Pass = D3DSTENCILOP_DECRSAT, .Fail = D3DSTENCILOP_INCR}},
      {.Name = "equal with increment on pass, decrement on fail",
       .Pipe = {.Func = D3DCMP_EQUAL, .Pass = D3DSTENCILOP_INCR, .Fail = D3DSTENCILOP_DECR, .Blend = false}},
      {.Name = "never, invert on fail", .Pipe = {.Func = D3DCMP_NEVER, .Fail = D3DSTENCILOP_INVERT, .Blend = false}},
      {.Name = "stencil rows not whole blocks", .StencilPitch = kW + 3, .Pipe = {.Func = D3DCMP_EQUAL}},
      {.Name = "additive blend", .Pipe = {.SrcBlend = D3DBLEND_ONE, .DestBlend = D3DBLEND_ONE}},
      {.Name = "destination colour blend through the stencil",
       .Pipe = {.Func = D3DCMP_EQUAL, .SrcBlend = D3DBLEND_DESTCOLOR, .DestBlend = D3DBLEND_ZERO}},
      {.Name = "red and alpha written only",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO,
                .ColorWrite = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA}},
      {.Name = "sixteen-bit target", .Format = D3DFMT_R5G6B5, .Pipe = {.Func = D3DCMP_EQUAL}},
      {.Name = "four-bit target with alpha", .Format = D3DFMT_A4R4G4B4},
      {.Name = "depth and stencil", .Pipe = {.Func = D3DCMP_EQUAL, .Pass = D3DSTENCILOP_INCR, .Depth = true}},
      {.Name = "alpha test", .Pipe = {.Func = D3DCMP_EQUAL, .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "counter-clockwise culled, flat shaded", .Cull = D3DCULL_CCW, .Shade = D3DSHADE_FLAT},
      {.Name = "clockwise culled, small clip", .Pipe = {.Func = D3DCMP_EQUAL}, .Cull = D3DCULL_CW,
       .SmallClip = true},
      {.Name = "transformed vertices", .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO}, .ClipSpace = true},
  };
  const uint32_t colors[] = {0x80FF0000, 0x00123456, 0xFF00FF80, 0x37C0A020, 0xFE010203};
  for (const TSetUp &c : setUps) {
    bool changed = false;
    for (const uint32_t color : colors) {
      SCOPED_TRACE(testing::Message() << c.Name << ", colour " << std::hex << color);
      TRasterState s = PipelineState(c.Pipe);
      s.CullMode = c.Cull;
      s.ShadeMode = c.Shade;
      // The untextured set-up of the overlays: the diffuse colour passes through.
      s.ColorOp = D3DTOP_SELECTARG1;
      s.ColorArg1 = D3DTA_DIFFUSE;
      s.AlphaOp = D3DTOP_SELECTARG1;
      s.AlphaArg1 = D3DTA_DIFFUSE;
      if (c.SmallClip) {
        s.ClipX0 = 7;
        s.ClipY0 = 3;
        s.ClipX1 = 51;
        s.ClipY1 = 29;
      }
      std::vector<TRasterVertex> v = Triangles(color);
      if (c.Shade == D3DSHADE_FLAT)
        for (size_t i = 1; i < v.size(); i += 3) v[i].R = 255 - v[i].R; // only the first corner's colour counts
      if (c.ClipSpace) ToClipSpace(v, 0);
      // The same corners as triangles and as lines (one-colour lines take a shortened loop too), in bands of
      // seven rows, the bottom one first.
      for (const D3DPRIMITIVETYPE type : {D3DPT_TRIANGLELIST, D3DPT_LINELIST}) {
        SCOPED_TRACE(type == D3DPT_TRIANGLELIST ? "triangles" : "lines");
        const TChanged drawn = ExpectPathsLeaveTheReferenceBytes(s, TBuffers(c.Format, c.StencilPitch, 7), type, v,
                                                                 c.ClipSpace, {7, true});
        changed = changed || drawn.Color || drawn.Stencil;
      }
    }
    // Every set-up draws something, so that an empty draw cannot pass.
    EXPECT_TRUE(changed) << c.Name;
  }
}

namespace {

// A 9 x 7 texture whose texels take every alpha the alpha tests below care about, in colours that change texel by
// texel.
std::vector<uint32_t> TestTexels() {
  const uint32_t alphas[] = {0, 0x3F, 0x40, 0x41, 0x80, 0xC0, 0xFF};
  std::vector<uint32_t> t(9 * 7);
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 9; ++x)
      t[y * 9 + x] = alphas[(x * 3 + y * 2) % std::size(alphas)] << 24 | (x * 28 + 5) << 16 | (y * 36 + 9) << 8 |
                     ((x ^ y) * 17);
  return t;
}

// The corners of Triangles() with texture coordinates that follow their positions, stretched and turned a little
// (so that rows sample across texel edges), and colours that change corner by corner.
std::vector<TRasterVertex> TexturedTriangles() {
  std::vector<TRasterVertex> v = Triangles(0xC0FFB060);
  for (size_t i = 0; i < v.size(); ++i) {
    TRasterVertex &p = v[i];
    p.U = p.X / kW * 1.3f + p.Y / kH * 0.2f - 0.1f;
    p.V = p.Y / kH * 1.1f - p.X / kW * 0.15f;
    if (i % 3 == 1) p.G = 255 - p.G;
    if (i % 3 == 2) p.A = float(int(p.A + 90) % 256);
  }
  return v;
}

} // namespace

// Textured fragments are stencil tested before the texture is sampled where the stencil test's failure changes
// nothing (the failing operation keeps the stencil, or the write mask keeps every bit), and no texture is sampled
// for fragments whose colour nobody reads (no channel written, no alpha test). Everywhere the order stays the
// device's: the stage, the alpha test, then stencil and depth. The general per-pixel pipeline, which keeps that
// order for every fragment, must leave the same colour, stencil and depth bytes, drawn whole and band by band.
TEST(D3D9RasterPaths, TexturedFragmentsTestTheStencilFirstOnlyWhereThatChangesNothing) {
  struct TCase {
    const char *Name;
    TPipeline Pipe{}; // every case through the stencil
    DWORD Filter = D3DTEXF_LINEAR;
    D3DFORMAT Format = D3DFMT_A8R8G8B8;
    bool ClipSpace = false;
  };
  const TCase cases[] = {
      {.Name = "a layer's pass: less than 0, zero on pass, destination colour",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO, .SrcBlend = D3DBLEND_ONE,
                .DestBlend = D3DBLEND_DESTCOLOR}},
      {.Name = "equal 0, point sampled", .Pipe = {.Func = D3DCMP_EQUAL}, .Filter = D3DTEXF_POINT},
      {.Name = "equal 1 under an alpha test", .Pipe = {.Func = D3DCMP_EQUAL, .Ref = 1, .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "not equal 0x80 on the top bits, alpha test greater-equal",
       .Pipe = {.Func = D3DCMP_NOTEQUAL, .Ref = 0x80, .Mask = 0xF0, .AlphaFunc = D3DCMP_GREATEREQUAL}},
      {.Name = "greater 2, increment on pass", .Pipe = {.Func = D3DCMP_GREATER, .Ref = 2, .Pass = D3DSTENCILOP_INCR}},
      {.Name = "never", .Pipe = {.Func = D3DCMP_NEVER}, .Filter = D3DTEXF_POINT},
      {.Name = "zero on fail: in order",
       .Pipe = {.Func = D3DCMP_EQUAL, .Pass = D3DSTENCILOP_INCR, .Fail = D3DSTENCILOP_ZERO}},
      {.Name = "invert on fail after the alpha test: in order",
       .Pipe = {.Func = D3DCMP_LESS, .Fail = D3DSTENCILOP_INVERT, .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "increment on fail, no stencil bit written",
       .Pipe = {.Func = D3DCMP_EQUAL, .Ref = 3, .WriteMask = 0, .Fail = D3DSTENCILOP_INCR, .AlphaFunc = D3DCMP_LESS}},
      {.Name = "replace on fail, some bits written: in order",
       .Pipe = {.Func = D3DCMP_EQUAL, .Ref = 0x0F, .WriteMask = 0x3C, .Fail = D3DSTENCILOP_REPLACE,
                .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "stencil marking: invert, no colour written",
       .Pipe = {.Func = D3DCMP_ALWAYS, .Pass = D3DSTENCILOP_INVERT, .ColorWrite = 0}},
      {.Name = "marking under an alpha test: the texel decides",
       .Pipe = {.Func = D3DCMP_ALWAYS, .Pass = D3DSTENCILOP_INVERT, .ColorWrite = 0, .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "marking where the stencil is 0, point sampled",
       .Pipe = {.Func = D3DCMP_EQUAL, .Pass = D3DSTENCILOP_INCR, .ColorWrite = 0}, .Filter = D3DTEXF_POINT},
      {.Name = "depth and stencil: equal, increment on pass",
       .Pipe = {.Func = D3DCMP_EQUAL, .Pass = D3DSTENCILOP_INCR, .Depth = true}},
      {.Name = "depth and stencil, zero on fail",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_INVERT, .Fail = D3DSTENCILOP_ZERO, .Depth = true,
                .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "sixteen-bit target, not blended",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO, .Blend = false}, .Format = D3DFMT_R5G6B5},
      {.Name = "transformed vertices in perspective",
       .Pipe = {.Func = D3DCMP_NOTEQUAL, .Ref = 0, .AlphaFunc = D3DCMP_GREATER}, .ClipSpace = true},
  };
  std::vector<uint32_t> texels = TestTexels();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Pipe.Func, kNoStencil) << "a case without the stencil test";
    TRasterState s = PipelineState(c.Pipe);
    ModulateTexture(s, {texels.data(), 9, 9, 7, 0}, c.Filter);
    std::vector<TRasterVertex> v = TexturedTriangles();
    if (c.ClipSpace) ToClipSpace(v, 0.75f);
    for (const D3DPRIMITIVETYPE type : {D3DPT_TRIANGLELIST, D3DPT_LINELIST}) {
      SCOPED_TRACE(type == D3DPT_TRIANGLELIST ? "triangles" : "lines");
      const TChanged drawn =
          ExpectPathsLeaveTheReferenceBytes(s, TBuffers(c.Format, 80, 11), type, v, c.ClipSpace, {9});
      // Not vacuous: the draw changed pixels or stencil values, but for a test that never passes and keeps the
      // stencil, which must leave both.
      EXPECT_EQ(drawn.Color || drawn.Stencil,
                c.Pipe.Func != D3DCMP_NEVER || c.Pipe.Fail != D3DSTENCILOP_KEEP);
    }
  }
}

// The scissor discards pixels and nothing else: the primitives are set up against the rectangle before its cut,
// so every pixel it keeps takes the value it takes without it, down to the rounding of texture coordinates
// stepped along a row. The mappings put a texel edge (point sampling) or a weight's rounding (linear sampling)
// on a pixel right of a scissor's left side, where the coordinate stepped from the scissor's side rounds to the
// other side of it than the one stepped from the quad's.
TEST(D3D9RasterPaths, AScissorDiscardsPixelsAndLeavesTheOthersAsDrawnWithoutIt) {
  struct TCase {
    const char *Name;
    DWORD Filter;
    float X1;         // the quad [0, X1] x [0, kH], u from 0 to 1 over it, v from 0 to 1
    int32_t Texels;   // the texture's width: the first Texels columns of the test texture
    bool Depth = false, Stencil = false;
  };
  const TCase cases[] = {
      {"point, two texels over 30 pixels", D3DTEXF_POINT, 30, 2},
      {"point, seven texels over 28 pixels", D3DTEXF_POINT, 28, 7},
      {"linear, five texels over 2,560 pixels", D3DTEXF_LINEAR, 2560, 5},
      {"linear through the stencil and depth", D3DTEXF_LINEAR, 2560, 5, true, true},
      {"point through the stencil", D3DTEXF_POINT, 30, 2, false, true},
  };
  const RECT scissors[] = {{13, 6, 52, 33}, {37, 11, 60, 40}, {1, 0, 69, 40}};
  std::vector<uint32_t> texels = TestTexels();
  for (const TCase &c : cases) {
    for (const RECT &sc : scissors) {
      SCOPED_TRACE(testing::Message() << c.Name << ", scissor " << sc.left << "," << sc.top << " " << sc.right
                                      << "," << sc.bottom);
      TRasterState s = PipelineState({.Func = c.Stencil ? D3DCMP_EQUAL : kNoStencil, .Pass = D3DSTENCILOP_INCR,
                                      .ZFail = D3DSTENCILOP_KEEP, .Blend = false, .Depth = c.Depth});
      ModulateTexture(s, {texels.data(), 9, c.Texels, 7, 0}, c.Filter);
      // The quad, and a triangle of its own corners whose depth and colour change across it.
      std::vector<TRasterVertex> v;
      auto corner = [&](float x, float y, float z, uint32_t color) {
        TRasterVertex p = V(x, y, color);
        p.Z = z;
        p.U = x / c.X1;
        p.V = y / kH;
        v.push_back(p);
      };
      corner(0, 0, 0.5f, 0xFFFFFFFF);
      corner(c.X1, 0, 0.5f, 0xFFFFFFFF);
      corner(c.X1, kH, 0.5f, 0xFFFFFFFF);
      corner(0, 0, 0.5f, 0xFFFFFFFF);
      corner(c.X1, kH, 0.5f, 0xFFFFFFFF);
      corner(0, kH, 0.5f, 0xFFFFFFFF);
      corner(2.3f, 1.7f, 0.1f, 0xFF10E080);
      corner(68.9f, 20.2f, 0.9f, 0x80F03010);
      corner(5.1f, 38.4f, 0.4f, 0xC02060F0);
      TBuffers whole(D3DFMT_A8R8G8B8, 80, 5), cut(D3DFMT_A8R8G8B8, 80, 5);
      const TBuffers before = whole;
      RasterDraw(s, whole.Targets(), D3DPT_TRIANGLELIST, 3, v, nullptr, false);
      s.Scissored = true;
      s.SetupX0 = s.ClipX0;
      s.SetupY0 = s.ClipY0;
      s.SetupX1 = s.ClipX1;
      s.SetupY1 = s.ClipY1;
      s.ClipX0 = sc.left;
      s.ClipY0 = sc.top;
      s.ClipX1 = sc.right;
      s.ClipY1 = sc.bottom;
      RasterDraw(s, cut.Targets(), D3DPT_TRIANGLELIST, 3, v, nullptr, false);
      int differ = 0, kept = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool inside = x >= sc.left && x < sc.right && y >= sc.top && y < sc.bottom;
          const TBuffers &want = inside ? whole : before;
          const size_t c4 = size_t(y) * size_t(cut.ColorPitch) + size_t(x) * 4, d4 = (size_t(y) * kW + x) * 4;
          const size_t s1 = size_t(y) * 80 + size_t(x);
          const bool same = std::memcmp(&cut.Color[c4], &want.Color[c4], 4) == 0 &&
                            std::memcmp(&cut.Depth[d4], &want.Depth[d4], 4) == 0 &&
                            cut.Stencil[s1] == want.Stencil[s1];
          differ += same ? 0 : 1;
          kept += inside && std::memcmp(&whole.Color[c4], &before.Color[c4], 4) != 0;
        }
      EXPECT_EQ(differ, 0) << "pixels that differ from the draw without the scissor";
      EXPECT_GT(kept, 0) << "the scissor kept nothing that was drawn";
    }
  }
}

// Samples taken a run at a time (the span paths) against samples taken one by one: the same texel, or the same
// weighted mean, for coordinates inside the texture, on texel centres and edges, beyond its edges under every
// address mode, far off, infinite and NaN; for textures of one texel across, of rows longer than their width, and
// with an opaque format.
TEST(D3D9RasterPaths, SpansOfSamplesTakeTheSamplesOfOneByOne) {
  std::mt19937 rng(3);
  std::vector<uint32_t> storage(64 * 50);
  for (uint32_t &t : storage) t = rng();
  struct TTexture {
    const char *Name;
    int32_t Width, Height, Pitch;
    uint32_t OrMask = 0;
  } textures[] = {{"9 x 7", 9, 7, 9}, {"rows longer than the texture", 13, 5, 64},
                  {"opaque texels", 16, 16, 16, 0xFF000000u}, {"one texel across", 1, 12, 1},
                  {"one row", 40, 1, 40}, {"two by two", 2, 2, 2}, {"64 x 48", 64, 48, 64}};
  const DWORD modes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (const TTexture &tx : textures) {
    const TTextureView view{storage.data(), tx.Pitch, tx.Width, tx.Height, tx.OrMask};
    // Coordinates: stepped runs as a row steps them, with starts and steps around texel centres and edges, and
    // single values that only the one-by-one path should take.
    std::vector<double> u, v;
    for (int run = 0; run < 40; ++run) {
      double cu = (double(rng() % 2000) - 500) / 1000 + (run % 4 == 0 ? 0.5 / tx.Width : 0);
      double cv = (double(rng() % 2000) - 500) / 1000 + (run % 5 == 0 ? 0.5 / tx.Height : 0);
      const double du = (run % 3 == 0 ? 1.0 / tx.Width : double(int(rng() % 2001) - 1000) / 37000);
      const double dv = run % 2 ? 0 : double(int(rng() % 2001) - 1000) / 91000;
      for (int k = int(rng() % 70); k >= 0; --k, cu += du, cv += dv) {
        u.push_back(cu);
        v.push_back(cv);
      }
    }
    for (const double far : {inf, -inf, nan, 1e300, -1e300, 3e9, -3e9, 1.25e8, -7.5e7}) {
      u.insert(u.end(), {far, 0.5, far, 0.3});
      v.insert(v.end(), {0.5, far, far, 0.7});
    }
    for (int k = 0; k <= 4 * tx.Width; ++k) { // every texel edge and centre along a row
      u.push_back(double(k) / (4 * tx.Width));
      v.push_back(0.5 + 0.25 / tx.Height);
    }
    for (const DWORD mode : modes) {
      SCOPED_TRACE(testing::Message() << tx.Name << ", address mode " << mode);
      const TSampler sampler(view, mode, modes[(mode + 1) % 4]);
      int differ[2] = {0, 0};
      std::set<uint32_t> distinct;
      for (size_t first = 0; first < u.size(); first += TSampler::kSpanSamples - 5) {
        const int n = int(std::min<size_t>(TSampler::kSpanSamples - int(first % 7), u.size() - first));
        uint32_t linear[TSampler::kSpanSamples], point[TSampler::kSpanSamples];
        sampler.LinearSpan(&u[first], &v[first], n, linear);
        sampler.PointSpan(&u[first], &v[first], n, point);
        for (int k = 0; k < n; ++k) {
          differ[0] += linear[k] != sampler.Linear(u[first + k], v[first + k]);
          differ[1] += point[k] != sampler.Point(u[first + k], v[first + k]);
          distinct.insert(linear[k]);
        }
      }
      EXPECT_EQ(differ[0], 0) << "linear samples that differ";
      EXPECT_EQ(differ[1], 0) << "point samples that differ";
      EXPECT_GT(distinct.size(), size_t(std::min(tx.Width * tx.Height, 30))) << "the samples are not all alike";
    }
  }
}

// Textured rows through the span path (a chunk of samples at a time, stencil and depth worked first for a chunk)
// against the general per-pixel pipeline, drawn whole and band by band, over the states that select it (one
// colour, no perspective, a 32-bit target with every channel written, stencil or depth only without an alpha
// test) and their neighbours (an alpha test through the stencil, a masked channel, a 16-bit target, Gouraud
// colours, perspective, a stage or blend the span does not shorten), in quads as pictures and motion maps draw
// them (fans, magnified and shrunk, texel centres on pixel centres), turned triangles and coordinates past the
// texture's edges.
TEST(D3D9RasterPaths, TexturedSpansMatchThePerPixelPath) {
  struct TCase {
    const char *Name;
    DWORD Filter = D3DTEXF_LINEAR;
    DWORD Address = D3DTADDRESS_CLAMP;
    DWORD ColorOp = D3DTOP_MODULATE, AlphaOp = D3DTOP_SELECTARG1, AlphaArg1 = D3DTA_TEXTURE;
    TPipeline Pipe{};
    D3DFORMAT Format = D3DFMT_A8R8G8B8;
    uint32_t TextureOr = 0;
    bool Gouraud = false, Perspective = false;
  };
  const TCase cases[] = {
      {.Name = "a picture: diffuse alpha, blended"},
      {.Name = "a picture on an opaque target, wrapped", .Address = D3DTADDRESS_WRAP, .AlphaArg1 = D3DTA_DIFFUSE,
       .Format = D3DFMT_X8R8G8B8},
      {.Name = "texel alpha, not blended, mirrored", .Address = D3DTADDRESS_MIRROR, .Pipe = {.Blend = false}},
      {.Name = "alpha modulated, alpha tested", .AlphaOp = D3DTOP_MODULATE, .Pipe = {.AlphaFunc = D3DCMP_GREATER}},
      {.Name = "an opaque texture, alpha stage off", .AlphaOp = D3DTOP_DISABLE, .TextureOr = 0xFF000000u},
      {.Name = "a motion map: less than 0, zero on pass, destination colour",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO, .SrcBlend = D3DBLEND_ONE,
                .DestBlend = D3DBLEND_DESTCOLOR}},
      {.Name = "a motion map on an opaque target",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO, .SrcBlend = D3DBLEND_ONE,
                .DestBlend = D3DBLEND_DESTCOLOR},
       .Format = D3DFMT_X8R8G8B8},
      {.Name = "equal 0, keep, point sampled", .Filter = D3DTEXF_POINT, .Pipe = {.Func = D3DCMP_EQUAL}},
      {.Name = "stencil and depth, increment on pass, invert on fail",
       .Pipe = {.Func = D3DCMP_EQUAL, .Pass = D3DSTENCILOP_INCR, .Fail = D3DSTENCILOP_INVERT,
                .ZFail = D3DSTENCILOP_INCR, .Depth = true}},
      {.Name = "depth alone, point sampled", .Filter = D3DTEXF_POINT, .Pipe = {.Depth = true}},
      // Neighbours, drawn by the general pipeline.
      {.Name = "through the stencil under an alpha test",
       .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO, .AlphaFunc = D3DCMP_GREATER}},
      {.Name = "additive blend", .Pipe = {.SrcBlend = D3DBLEND_ONE, .DestBlend = D3DBLEND_ONE}},
      {.Name = "an added stage", .ColorOp = D3DTOP_ADD, .Pipe = {.Func = D3DCMP_LESS, .Pass = D3DSTENCILOP_ZERO}},
      {.Name = "red and alpha written only",
       .Pipe = {.ColorWrite = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA}},
      {.Name = "sixteen-bit target", .Format = D3DFMT_R5G6B5},
      {.Name = "Gouraud colours", .Gouraud = true},
      {.Name = "perspective", .Perspective = true},
  };
  // A 24 x 18 texture of every alpha, in colours that change texel by texel.
  std::vector<uint32_t> texels(32 * 18);
  std::mt19937 rng(17);
  for (uint32_t &t : texels) t = rng();
  std::vector<TRasterVertex> v;
  auto corner = [&](float x, float y, float u, float w, uint32_t c) {
    TRasterVertex p = V(x, y, c);
    p.U = u;
    p.V = w;
    p.Z = 0.1f + (x + y) / 150;
    v.push_back(p);
  };
  // Quads as fans of two (pictures): magnified with the half-texel blur, shrunk, texel centres on pixel
  // centres, reaching past the texture, and one over the target's edge.
  auto quad = [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, uint32_t c) {
    corner(x0, y0, u0, v0, c), corner(x1, y0, u1, v0, c), corner(x1, y1, u1, v1, c);
    corner(x0, y0, u0, v0, c), corner(x1, y1, u1, v1, c), corner(x0, y1, u0, v1, c);
  };
  quad(2, 1, 50, 33, 0, 0, 1, 1, 0xC0FFFFFF);
  quad(30.5f, 4.25f, 41.75f, 17.5f, 0, 0, 1, 1, 0x80FF8040);
  quad(-0.5f, 20.5f, 23.5f, 38.5f, 0, 0, 1, 1, 0xFFFFFFFF);
  quad(45.3f, 15.1f, 75.8f, 44.9f, -0.6f, -0.2f, 1.7f, 2.1f, 0x40A0FFFF);
  quad(10, 10, 60, 12, 0.2f, 0.4f, 0.8f, 0.4f, 0xFFFFFFFF);
  // Turned triangles and one whose coordinates reach far past the texture.
  corner(5.2f, 36.7f, 0.1f, 0.9f, 0xE0FFC0A0), corner(33.9f, 2.3f, 0.9f, -0.3f, 0xE0FFC0A0),
      corner(66.1f, 30.4f, 1.4f, 1.2f, 0xE0FFC0A0);
  corner(12.7f, 2.9f, -3.1f, 2.2f, 0x9080FF80), corner(60.3f, 8.8f, 4.7f, -1.9f, 0x9080FF80),
      corner(25.5f, 37.1f, 0.3f, 5.6f, 0x9080FF80);
  // Rows wider than one chunk of samples, so that coordinates and depth run on from chunk to chunk.
  corner(-4.3f, 3.1f, 0.05f, 0.1f, 0xD0FFFFFF), corner(76.2f, 5.9f, 0.95f, 0.2f, 0xD0FFFFFF),
      corner(-2.8f, 9.6f, 0.1f, 0.4f, 0xD0FFFFFF);
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint32_t> tex = texels;
    for (uint32_t &t : tex) t |= c.TextureOr;
    TRasterState s = PipelineState(c.Pipe);
    ModulateTexture(s, {tex.data(), 32, 24, 18, 0}, c.Filter);
    // What the cases vary of the stage: its colour operation on the current colour, the alpha operation and its
    // first argument, and the address mode.
    s.ColorOp = c.ColorOp;
    s.ColorArg2 = D3DTA_CURRENT;
    s.AlphaOp = c.AlphaOp;
    s.AlphaArg1 = c.AlphaArg1;
    s.AddressU = s.AddressV = c.Address;
    std::vector<TRasterVertex> draw = v;
    for (size_t i = 0; i < draw.size(); ++i) {
      if (c.Gouraud && i % 3 == 1) draw[i].G = 255 - draw[i].G;
      if (c.Perspective) draw[i].W = 1.0f + float(i % 3) * 0.5f;
    }
    const TChanged drawn =
        ExpectPathsLeaveTheReferenceBytes(s, TBuffers(c.Format, 80, 23), D3DPT_TRIANGLELIST, draw, false, {6});
    EXPECT_TRUE(drawn.Color) << "the draw changed nothing";
  }
}

// The values a row steps its coordinates through, worked out a run at a time, against the additions one by one,
// bit for bit: runs inside a binade and across binades, rising and falling, across zero, below the normal range,
// steps that fall half way between two doubles of a binade (the rounding then follows the sum's last bit), and
// values that are not finite.
TEST(D3D9RasterPaths, SteppedSumsAreTheAdditionsOneByOne) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::pair<double, double>> cases = {
      {0, 1.0 / 1920},          {0.5 / 1920, 1.0 / 1920}, {1 - 0.5 / 1920, -1.0 / 1920}, {-0.3, 1e-3},
      {0.3, -7.77e-4},          {1e-300, 1e-301},         {5e-324, 5e-324},              {-1e-310, 3e-312},
      {1.0, 0x1p-53},           {1.0, -0x1p-54},          {1.0, 3 * 0x1p-53},            {1.5, 0x1p-53},
      {1 + 0x1p-52, 0x1p-53},   {1 + 3 * 0x1p-52, 3 * 0x1p-53}, {-1 - 0x1p-52, -0x1p-53},
      {0.75, 5 * 0x1p-54},      {1e15, 0.1},              {-7.25, 1.0 / 512},            {0.1, 0},
      {inf, 1},                 {nan, 1},                 {1, inf},                      {1, nan},
      {1e308, 1e307},           {3.0, -0.9999999999},     {-2.0, 1.0},                   {0x1p-1022, -0x1p-1023}};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) {
    const double start = std::ldexp(double(int64_t(rng() % 2000001) - 1000000), -int(rng() % 40));
    const double step = std::ldexp(double(int64_t(rng() % 2000001) - 1000000), -int(rng() % 60) - 8);
    cases.emplace_back(start, step);
  }
  for (const auto &[start, step] : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << start << " + " << step);
    constexpr int kCount = 3000;
    std::vector<double> want(kCount), got(kCount, -1.0);
    double v = start;
    for (double &w : want) {
      w = v;
      v += step;
    }
    // In pieces of several lengths.
    TSteppedSum sums(start, step);
    for (int i = 0, piece = 1; i < kCount; i += piece, piece = piece * 3 % 101 + 1)
      sums.Next(std::min(piece, kCount - i), got.data() + i);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), kCount * sizeof(double)), 0);
    const double after = sums.Value();
    EXPECT_EQ(std::memcmp(&after, &v, sizeof(double)), 0) << "the value after the last";
  }
}

// Pictures as the layers draw them (an axis-aligned fan of two, linear samples, the colour from the texture and
// the alpha from the vertices) through the rows of a target wider than a chunk of samples, against the general
// per-pixel pipeline, drawn whole and band by band: textures magnified, shrunk, one or two texels across, the
// edges taken through each address mode, coordinates running backwards and past the texture, corners between
// pixels and beyond the target, opaque and faded, blended or written, under an alpha test, in white and in a
// colour, with the texels' own alpha too, on targets with and without alpha.
TEST(D3D9RasterPaths, PictureQuadsMatchThePerPixelPath) {
  constexpr int32_t kWide = 1100, kRows = 30;
  struct TTexture {
    int32_t W, H;
  };
  struct TCase {
    const char *Name;
    TTexture Texture;
    float X0, Y0, X1, Y1, U0, V0, U1, V1;
    uint32_t Diffuse = 0xFFFFFFFF;
    DWORD Address = D3DTADDRESS_WRAP;
    bool Blend = true;
    D3DFORMAT Format = D3DFMT_X8R8G8B8;
    DWORD AlphaArg1 = D3DTA_DIFFUSE;
    DWORD AlphaFunc = D3DCMP_ALWAYS;
  };
  const TCase cases[] = {
      {"16 x 9 over the whole target", {16, 9}, 0, 0, kWide, kRows, 0, 0, 1, 1},
      {"16 x 9, clamped, faded", {16, 9}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0x80FFFFFF, D3DTADDRESS_CLAMP},
      {"640 x 20 between pixels", {640, 20}, 3.3f, -2.7f, 1090.6f, 28.2f, 0, 0, 1, 1},
      {"3000 x 12 shrunk, mirrored", {3000, 12}, -5, 1, 1105, 29, 0, 0, 1, 1, 0xC0FFFFFF, D3DTADDRESS_MIRROR},
      {"2 x 2", {2, 2}, 10, 2, 1000, 27, 0, 0, 1, 1, 0xFFFFFFFF, D3DTADDRESS_CLAMP},
      {"texel centres on pixel centres", {97, 41}, -0.5f, -0.5f, 96.5f, 40.5f, 0, 0, 1, 1, 0xFFFFFFFF,
       D3DTADDRESS_CLAMP},
      // Pixel 62 samples exactly at the last texel's centre, inside a run of sums.
      {"a pixel on the last texel's centre", {16, 4}, -0.5f, -0.5f, 63.5f, 3.5f, -1.0f / 128, 0, 1 - 1.0f / 128, 1,
       0xFFFFFFFF, D3DTADDRESS_CLAMP},
      {"one texel", {1, 1}, 0, 0, 600, 30, 0, 0, 1, 1},
      {"backwards", {97, 41}, 0, 0, kWide, kRows, 1, 1, 0, 0, 0x60FFFFFF},
      {"past the texture", {97, 41}, -20.5f, 0.5f, 1080.5f, 25.5f, -0.3f, -0.2f, 1.4f, 1.1f, 0xFFFFFFFF,
       D3DTADDRESS_CLAMP},
      {"narrow, mirrored past the texture", {16, 9}, 0, 0, kWide, kRows, -0.3f, -0.2f, 1.4f, 1.1f, 0xFFFFFFFF,
       D3DTADDRESS_MIRROR},
      {"clear", {97, 41}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0x00FFFFFF},
      // Its rows begin with the same value as the last case's, and step otherwise.
      {"half the target", {97, 41}, 0, 0, kWide / 2, kRows, 0, 0, 1, 1},
      // Pixel 66 samples exactly past the last texel's centre, inside a run of sums: wrapped, it takes the first.
      {"a pixel past the last texel's centre", {16, 4}, -0.5f, -0.5f, 79.5f, 3.5f, -1.0f / 128, 0,
       80.0f / 64 - 1.0f / 128, 1},
      {"written, not blended, on a target with alpha", {97, 41}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0x80FFFFFF,
       D3DTADDRESS_WRAP, false, D3DFMT_A8R8G8B8},
      {"faded on a target with alpha", {640, 20}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0x90FFFFFF, D3DTADDRESS_WRAP, true,
       D3DFMT_A8R8G8B8},
      {"in a colour", {640, 20}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0xD0FF8040},
      {"the texels' alpha", {97, 41}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0xFFFFFFFF, D3DTADDRESS_WRAP, true,
       D3DFMT_X8R8G8B8, D3DTA_TEXTURE},
      {"alpha tested, passing", {97, 41}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0x80FFFFFF, D3DTADDRESS_WRAP, true,
       D3DFMT_X8R8G8B8, D3DTA_DIFFUSE, D3DCMP_GREATER},
      {"alpha tested, failing", {97, 41}, 0, 0, kWide, kRows, 0, 0, 1, 1, 0x20FFFFFF, D3DTADDRESS_WRAP, true,
       D3DFMT_X8R8G8B8, D3DTA_DIFFUSE, D3DCMP_GREATER},
  };
  std::mt19937 rng(29);
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint32_t> texels(size_t(c.Texture.W) * c.Texture.H);
    for (uint32_t &t : texels) t = rng();
    TRasterState s = PipelineState(TPipeline{.Blend = c.Blend, .AlphaFunc = c.AlphaFunc}, kWide, kRows);
    s.ColorOp = D3DTOP_MODULATE;
    s.ColorArg1 = D3DTA_TEXTURE;
    s.ColorArg2 = D3DTA_CURRENT;
    s.AlphaOp = D3DTOP_SELECTARG1;
    s.AlphaArg1 = c.AlphaArg1;
    s.MagFilter = s.MinFilter = D3DTEXF_LINEAR;
    s.AddressU = s.AddressV = c.Address;
    s.HasTexture = true;
    // The layers' textures are X8R8G8B8, their texels opaque; the one of the texels' own alpha has A8R8G8B8's.
    s.Texture = {texels.data(), c.Texture.W, c.Texture.W, c.Texture.H, c.AlphaArg1 == D3DTA_TEXTURE ? 0 : 0xFF000000u};
    std::vector<TRasterVertex> v;
    auto corner = [&](float x, float y, float u, float w) {
      TRasterVertex p = V(x, y, c.Diffuse);
      p.U = u;
      p.V = w;
      v.push_back(p);
    };
    corner(c.X0, c.Y0, c.U0, c.V0), corner(c.X1, c.Y0, c.U1, c.V0), corner(c.X1, c.Y1, c.U1, c.V1);
    corner(c.X0, c.Y0, c.U0, c.V0), corner(c.X1, c.Y1, c.U1, c.V1), corner(c.X0, c.Y1, c.U0, c.V1);
    const TChanged drawn = ExpectPathsLeaveTheReferenceBytes(s, TBuffers(c.Format, kWide, 31, kWide, kRows),
                                                             D3DPT_TRIANGLELIST, v, false, {7});
    // (A clear picture still sets the X byte of an opaque target's pixels.)
    EXPECT_EQ(drawn.Color, c.AlphaFunc == D3DCMP_ALWAYS || (c.Diffuse >> 24) > 0x40u) << "what the draw changed";
  }
}
} // namespace raster_paths_test
