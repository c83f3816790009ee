// Scenes on the render pool against one thread: the same calls on a device drawing each call as it comes
// (KORVANE_RENDER_THREADS=1) and on devices that keep the scene and replay it in bands of rows on 2, 3, 4 and 8
// threads must leave every byte of every target and of the depth-stencil buffer the same, and so must reads
// of a target in the middle of a scene. The scenes cover every kind of primitive, state and stencil set-up
// the engine uses, and the calls that make the device run what it kept: locks, clears, copies, target
// changes, drawing into a texture that is sampled in the same scene.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/d3d9/D3D9Impl.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/win/DebugOutput.h"
#include "tests/AllocFailure.h"
#include "tests/d3d9/D3D9TestUtil.h"

namespace {

using d3d9test::LVertex;
using d3d9test::TL;
using d3d9test::TLVertex;

// The odd width means rows are not a whole number of 2-, 4- or 8-pixel groups, and 250 rows do not
// split evenly by 3, 4, 8 or 15. Coordinates, scissors and slices in the scenes below are chosen
// to fit these two numbers, as is the band count of 15 expected in the band test.
constexpr UINT kSceneW = 203, kSceneH = 250;

// Deterministic corners, the same for both renders.
class TSceneRandom {
public:
  explicit TSceneRandom(uint32_t ASeed) : FState(ASeed) {}
  uint32_t Next() {
    // A linear congruential step modulo 2^32: the unsigned overflow is intended. The low bits of
    // such a generator repeat after short periods, so the lowest eight are dropped and callers get
    // 24 bits.
    FState = FState * 1664525u + 1013904223u;
    return FState >> 8;
  }
  // Takes one of 100000 evenly spaced steps from ALo towards AHi. Every call uses up one Next(),
  // so adding or removing a call shifts all later corners drawn from the same generator.
  float Range(float ALo, float AHi) { return ALo + (AHi - ALo) * float(Next() % 100000) / 100000.0f; }

private:
  uint32_t FState;
};

// Triangles as the overlays make them: thin band pieces along a path, boxes, large ones over the edges and
// beyond the guard band, slivers and sub-pixel ones. AVary: each triangle in a colour of its own.
std::vector<TLVertex> SceneTriangles(uint32_t ASeed, int ACount, D3DCOLOR AColor, bool AVary) {
  TSceneRandom r(ASeed);
  std::vector<TLVertex> v;
  for (int i = 0; i < ACount; ++i) {
    // The alpha stays that of AColor and only the colour bits vary, so a scene's blending strength
    // is set by its caller. The two triangles of a band piece share one colour.
    const D3DCOLOR c = AVary ? (AColor & 0xFF000000u) | (r.Next() & 0xFFFFFF) : AColor;
    const float x = r.Range(-20, kSceneW + 20), y = r.Range(-20, kSceneH + 20);
    // Six indices make six triangles: the band piece takes two indices and gives two triangles,
    // the other four give one each. With ACount 200, 33 rounds make 198 triangles and the last
    // band piece two more, 600 vertices in all. A count that ends on the first index of a round
    // gives one triangle extra.
    switch (i % 6) {
    case 0: // a band piece, two to six pixels wide
    case 1: {
      const float dx = r.Range(-30, 30), dy = r.Range(-30, 30), w = r.Range(1, 3);
      // (nx, ny) is the path's normal scaled to w, the half width: dx = 30, dy = 0, w = 2 gives
      // (0, 2), a band four pixels high. The floor of 0.5 on the length keeps a path of no length
      // from dividing by zero.
      const float len = std::max(0.5f, std::sqrt(dx * dx + dy * dy)), nx = -dy / len * w, ny = dx / len * w;
      v.insert(v.end(), {TL(x - nx, y - ny, c), TL(x + dx - nx, y + dy - ny, c), TL(x + dx + nx, y + dy + ny, c)});
      v.insert(v.end(), {TL(x + dx + nx, y + dy + ny, c), TL(x + nx, y + ny, c), TL(x - nx, y - ny, c)});
      // The band piece stands for two indices, so case 1 is passed over here; without this step a
      // round would hold two band pieces and the vertex counts that scenes slice by would change.
      ++i;
      break;
    }
    case 2:
      v.insert(v.end(), {TL(x, y, c), TL(x + r.Range(-80, 80), y + r.Range(-90, 90), c),
                         TL(x + r.Range(-80, 80), y + r.Range(-90, 90), c)});
      break;
    case 3: // sliver
      v.insert(v.end(), {TL(x, y, c), TL(x + 0.3f, y + r.Range(-100, 100), c), TL(x + 0.6f, y, c)});
      break;
    case 4: // sub-pixel
      v.insert(v.end(), {TL(x, y, c), TL(x + 0.4f, y + 0.2f, c), TL(x + 0.1f, y + 0.45f, c)});
      break;
    default: // across the target, or beyond the guard band
      if (r.Next() % 2)
        v.insert(v.end(), {TL(-6000, y, c), TL(x, 7000, c), TL(kSceneW + 50, -30, c)});
      else
        v.insert(v.end(), {TL(x, -40, c), TL(kSceneW + 40, y, c), TL(-40, kSceneH + 40, c)});
      break;
    }
  }
  return v;
}

std::vector<TLVertex> SceneQuad(float AX0, float AY0, float AX1, float AY1, D3DCOLOR AColor, float AU0 = 0,
                                float AV0 = 0, float AU1 = 1, float AV1 = 1) {
  // Two triangles that share the diagonal from the first corner to the third, both clockwise on
  // the screen when AX0 < AX1 and AY0 < AY1, so that they are culled or kept together. The texture
  // coordinates follow the corners, so values outside 0 to 1 run past the texture's edges.
  return {TL(AX0, AY0, AColor, AU0, AV0), TL(AX1, AY0, AColor, AU1, AV0), TL(AX1, AY1, AColor, AU1, AV1),
          TL(AX0, AY0, AColor, AU0, AV0), TL(AX1, AY1, AColor, AU1, AV1), TL(AX0, AY1, AColor, AU0, AV1)};
}

// A device on a kSceneW x kSceneH back buffer with its D24S8 buffer, and what a scene reads back.
struct TSceneRig {
  // Declared first, so it is destroyed last: the surfaces in Extra are released while their device
  // still lives.
  d3d9test::TDevice D{kSceneW, kSceneH};
  // A plain pointer that D keeps alive. It is initialised from D and so must stay declared after
  // it.
  IDirect3DDevice9 *Dev = D.Dev.Get();
  // Surfaces read back at the end besides the back buffer and the depth-stencil buffer.
  std::vector<ZRPtr<IDirect3DSurface9>> Extra;
  // Bytes read in the middle of a scene.
  std::vector<uint8_t> Reads;

  // Works out the primitive count from the number of vertices: six vertices are two triangles as a
  // list and four as a strip or fan. Vertices left over in a list are not drawn. A line strip
  // needs at least two vertices and a triangle strip or fan at least three, or the unsigned
  // subtraction wraps.
  void Up(D3DPRIMITIVETYPE AType, const std::vector<TLVertex> &AV) {
    Dev->SetFVF(d3d9test::kTLFVF);
    UINT n = 0;
    switch (AType) {
    case D3DPT_LINELIST: n = UINT(AV.size() / 2); break;
    case D3DPT_LINESTRIP: n = UINT(AV.size() - 1); break;
    case D3DPT_TRIANGLELIST: n = UINT(AV.size() / 3); break;
    default: n = UINT(AV.size() - 2); break;
    }
    EXPECT_EQ(Dev->DrawPrimitiveUP(AType, n, AV.data(), sizeof(TLVertex)), D3D_OK);
  }
  // Both colour and alpha come from the vertices alone. It sets the same first arguments that
  // Modulated sets, so a scene can switch between the two in any order without a leftover
  // argument, and it unbinds the texture, which matters when that texture is about to become the
  // target.
  void Untextured() {
    Dev->SetTexture(0, nullptr);
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
  void Modulated(IDirect3DTexture9 *ATexture, bool AAlpha) {
    Dev->SetTexture(0, ATexture);
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Without AAlpha the alpha is the texture's own and the vertex alpha plays no part; the second
    // argument set below is then ignored.
    Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, AAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  }
  // The factors are set even when blending is turned off, and they fall back to ordinary alpha
  // blending, so a plain Blend(true) after an additive or multiplying pass does not inherit its
  // factors.
  void Blend(bool AOn, DWORD ASrc = D3DBLEND_SRCALPHA, DWORD ADest = D3DBLEND_INVSRCALPHA) {
    Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, AOn);
    Dev->SetRenderState(D3DRS_SRCBLEND, ASrc);
    Dev->SetRenderState(D3DRS_DESTBLEND, ADest);
  }
  // Turns the stencil test on and leaves it on; the scene turns it off itself. Both masks go back
  // to 0xFF unless given, so masks of one pass do not leak into the next. The operation for a
  // failed depth test is not touched here. The test reads reference first: D3DCMP_LESS with 0
  // passes where 0 is less than the stored value.
  void Stencil(DWORD AFunc, DWORD ARef, DWORD APass, DWORD AFail = D3DSTENCILOP_KEEP, DWORD AMask = 0xFF,
               DWORD AWriteMask = 0xFF) {
    Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    Dev->SetRenderState(D3DRS_STENCILFUNC, AFunc);
    Dev->SetRenderState(D3DRS_STENCILREF, ARef);
    Dev->SetRenderState(D3DRS_STENCILPASS, APass);
    Dev->SetRenderState(D3DRS_STENCILFAIL, AFail);
    Dev->SetRenderState(D3DRS_STENCILMASK, AMask);
    Dev->SetRenderState(D3DRS_STENCILWRITEMASK, AWriteMask);
  }
  // A managed texture of a format with texels of a fixed pattern.
  ZRPtr<IDirect3DTexture9> Texture(D3DFORMAT AFormat, UINT AW, UINT AH, uint32_t ASeed) {
    ZRPtr<IDirect3DTexture9> t;
    EXPECT_EQ(Dev->CreateTexture(AW, AH, 1, 0, AFormat, D3DPOOL_MANAGED, t.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    Fill(t.Get(), ASeed);
    return t;
  }
  // Writes the texels row by row and steps over the padding, so the picture depends on the seed,
  // the size and the format but not on the pitch. Scenes also call it again on a texture they have
  // already drawn with, to change its texels in the middle of a scene.
  static void Fill(IDirect3DTexture9 *ATexture, uint32_t ASeed) {
    D3DSURFACE_DESC desc;
    ATexture->GetLevelDesc(0, &desc);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(ATexture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    TSceneRandom r(ASeed);
    // Bytes per texel for the formats the scenes use: one for L8, two for the 16-bit ones, and
    // four for whatever else is passed. A new format of another size must be added here, or the
    // rows are filled too short or past their end.
    const size_t bytes = desc.Format == D3DFMT_L8 ? 1 : desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_A4R4G4B4 ? 2 : 4;
    for (UINT y = 0; y < desc.Height; ++y)
      for (size_t i = 0; i < desc.Width * bytes; ++i)
        static_cast<uint8_t *>(lr.pBits)[y * size_t(lr.Pitch) + i] = uint8_t(r.Next());
    ATexture->UnlockRect(0);
  }
  // Reads a lockable surface's rows into Reads.
  void ReadNow(IDirect3DSurface9 *ASurface) {
    D3DSURFACE_DESC desc;
    ASurface->GetDesc(&desc);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(ASurface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The pitch may be wider than the row, so only the visible bytes are kept. Targets other than
    // R5G6B5 are taken as four bytes a pixel.
    const size_t row = desc.Width * (desc.Format == D3DFMT_R5G6B5 ? 2 : 4);
    for (UINT y = 0; y < desc.Height; ++y) {
      const auto *p = static_cast<const uint8_t *>(lr.pBits) + y * size_t(lr.Pitch);
      Reads.insert(Reads.end(), p, p + row);
    }
    ASurface->UnlockRect();
  }
};

struct TSceneCase {
  const char *Name;
  // Called between BeginScene and EndScene on a fresh rig, with a gradient already drawn. It may
  // end the scene and begin another, but must return with one open, because RenderScene ends it.
  std::function<void(TSceneRig &)> Draw;
};

const std::vector<TSceneCase> &SceneCases() {
  // Built at the first call and kept for the whole run, so references to a case stay good. The
  // lambdas capture nothing and seed their generators with fixed numbers, which is what lets the
  // same case be replayed on another device with the same calls.
  static const std::vector<TSceneCase> cases = {
      {"one-colour bands, boxes, slivers and large triangles, blended and filled",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(1, 400, 0x80FF8000, true));
         r.Blend(false);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(2, 120, 0xFF20A0E0, false));
         // One and one add the source to the target, so overlaps build up to saturation and every
         // triangle laid on a pixel counts.
         r.Blend(true, D3DBLEND_ONE, D3DBLEND_ONE);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(3, 60, 0x40102030, true));
         // Multiplies the target by the source: white would leave a pixel as it was and darker
         // colours take light away.
         r.Blend(true, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(4, 60, 0xFFC0C0C0, true));
       }},
      {"lines, line strips, fans and strips, Gouraud and flat, culled both ways",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         std::vector<TLVertex> v = SceneTriangles(5, 200, 0xA0FFFFFF, true);
         // The slices below reach up to vertex 540, and 200 steps of SceneTriangles give 600; the
         // check keeps a change to that function from making the iterators run past the end.
         ASSERT_GE(v.size(), 540u);
         r.Up(D3DPT_LINELIST, std::vector<TLVertex>(v.begin(), v.begin() + 200));
         r.Up(D3DPT_LINESTRIP, std::vector<TLVertex>(v.begin() + 200, v.begin() + 300));
         std::vector<TLVertex> fan{TL(100, 125, 0xFF0000FF)};
         // The rim steps by 15 degrees (0.2618 radians), so k = 0 to 24 goes once round and closes
         // the ring: 26 vertices with the centre, 24 triangles. Green climbs from 0 to 240 on the
         // way, which gives each triangle a shade to interpolate.
         for (int k = 0; k <= 24; ++k)
           fan.push_back(TL(100 + 90 * std::cos(k * 0.2618f), 125 + 110 * std::sin(k * 0.2618f),
                            0x80000000u | uint32_t(k * 10) << 8));
         r.Up(D3DPT_TRIANGLEFAN, fan);
         r.Dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         r.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
         // 60 vertices make 58 strip triangles. The corners come from unrelated shapes, so the
         // triangles face both ways and culling removes some of them.
         r.Up(D3DPT_TRIANGLESTRIP, std::vector<TLVertex>(v.begin() + 300, v.begin() + 360));
         r.Dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
         r.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
         // The list slices start and end at multiples of three vertices, which keeps the triangles
         // whole: 90 vertices, 30 triangles.
         r.Up(D3DPT_TRIANGLELIST, std::vector<TLVertex>(v.begin() + 360, v.begin() + 450));
         // Wireframe and the cull mode stay set when the scene returns. That is harmless because
         // every render makes a rig, and so a device, of its own.
         r.Dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
         r.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         r.Up(D3DPT_TRIANGLELIST, std::vector<TLVertex>(v.begin() + 450, v.begin() + 540));
       }},
      {"one-pixel lines of every slope across the bands: long ones, short ones ending near band edges, one "
       "colour and shaded, textured, under a scissor",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         std::vector<TLVertex> lines;
         // Spokes through the whole target from points inside and outside it, every 7 degrees, and short
         // pieces of every slope starting around every eighth row, so that many cross or end near the rows where
         // the bands of 2 to 8 threads meet.
         const float centres[][2] = {{101.3f, 124.6f}, {-40.2f, 30.7f}, {250.9f, 260.1f}, {17.5f, 200.5f}};
         for (int c = 0; c < 4; ++c)
           for (int k = 0; k < 52; ++k) {
             // 0.122173 radians is 7 degrees, so 52 spokes go a little over a full turn. A length
             // of 400 is more than the distance from any of the four centres to the farthest
             // corner of the target (about 361 from the third one), so no spoke ends inside it.
             const float a = float(k) * 0.1221730f, l = 400;
             // Both ends of a spoke get the same colour, which makes these the one-colour lines;
             // the short pieces below run from white to a random colour and are shaded.
             const D3DCOLOR color = 0xA0000000u | uint32_t(k * 4919 + c * 977) % 0xFFFFFFu;
             lines.push_back(TL(centres[c][0], centres[c][1], color));
             lines.push_back(TL(centres[c][0] + l * std::cos(a), centres[c][1] + l * std::sin(a), color));
           }
         TSceneRandom rnd(14);
         for (int k = 0; k < 300; ++k) {
           // Start rows are 0, 8, 16 up to 248, each moved by at most a pixel and a half, so that
           // starts fall just above, on and just below such a row.
           const float y = float(rnd.Next() % 32) * 8 + rnd.Range(-1.5f, 1.5f), x = rnd.Range(-5, kSceneW + 5);
           const float a = float(k) * 0.37f, l = rnd.Range(0.3f, 40);
           lines.push_back(TL(x, y, 0xFFFFFFFFu));
           lines.push_back(TL(x + l * std::cos(a), y + l * std::sin(a), 0xFF000000u | rnd.Next()));
         }
         r.Up(D3DPT_LINELIST, lines);
         r.Dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
         // As a strip, the first 150 vertices run to and fro between a centre and its spoke ends,
         // so most pixels near the centre are blended over many times and the order of the lines
         // shows.
         r.Up(D3DPT_LINESTRIP, std::vector<TLVertex>(lines.begin(), lines.begin() + 150));
         r.Dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
         ZRPtr<IDirect3DTexture9> t = r.Texture(D3DFMT_A8R8G8B8, 16, 16, 15);
         r.Modulated(t.Get(), true);
         for (size_t i = 0; i < lines.size(); ++i) {
           // The coordinates follow the screen position, so the texture repeats every 37 pixels
           // across and every 23 down and long lines cross it many times.
           lines[i].U = lines[i].X / 37;
           lines[i].V = lines[i].Y / 23;
         }
         // Starts at vertex 200, an even number, so that the pairs stay together; it takes the
         // remaining spokes and all the short pieces.
         r.Up(D3DPT_LINELIST, std::vector<TLVertex>(lines.begin() + 200, lines.end()));
         r.Untextured();
         r.Dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
         const RECT scissor{23, 37, 171, 211};
         r.Dev->SetScissorRect(&scissor);
         // The first 416 vertices are exactly the spokes: 4 centres of 52 lines with two ends
         // each. Their texture coordinates are set by now but unused, as the scene is untextured
         // again.
         r.Up(D3DPT_LINELIST, std::vector<TLVertex>(lines.begin(), lines.begin() + 416));
         r.Dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
       }},
      {"a polygon filled through the stencil: cleared, fan inverting it, coloured where set",
       [](TSceneRig &r) {
         r.Untextured();
         r.Dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0);
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
         // Each fan triangle drawn over a pixel flips all its stencil bits, 0 to 0xFF and back to
         // 0. Pixels covered an odd number of times end at 0xFF, which fills a self-crossing
         // outline by the even-odd rule. Colour writes are off, so this pass leaves only the
         // stencil.
         r.Stencil(D3DCMP_ALWAYS, 0, D3DSTENCILOP_INVERT);
         std::vector<TLVertex> fan;
         TSceneRandom rnd(6);
         for (int k = 0; k < 14; ++k)
           fan.push_back(TL(rnd.Range(-10, kSceneW + 10), rnd.Range(-10, kSceneH + 10), 0xFF000000));
         r.Up(D3DPT_TRIANGLEFAN, fan);
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         // Passes where 0 is less than the stored value, that is on the pixels left at 0xFF, and
         // sets them back to zero as it colours them, so that the stencil is ready for another
         // polygon and no pixel is coloured twice.
         r.Stencil(D3DCMP_LESS, 0, D3DSTENCILOP_ZERO);
         r.Blend(true);
         r.Up(D3DPT_TRIANGLELIST, SceneQuad(0, 0, kSceneW, kSceneH, 0x6000FF40));
         r.Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
       }},
      {"boxes marking the stencil, bands kept off them, boxes clearing their marks; masks and wrapping",
       [](TSceneRig &r) {
         r.Untextured();
         // Starting at 0xFE makes the marks wrap: INCR takes a pixel to 0xFF under one box, to 0
         // under two and to 1 under three. Twenty boxes cannot bring a pixel all the way round to
         // 0xFE again.
         r.Dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0xFE);
         std::vector<TLVertex> boxes;
         TSceneRandom rnd(7);
         for (int k = 0; k < 20; ++k) {
           const float x = rnd.Range(-10, kSceneW), y = rnd.Range(-10, kSceneH);
           const std::vector<TLVertex> q = SceneQuad(x, y, x + rnd.Range(5, 60), y + rnd.Range(5, 70), 0xFF000000);
           boxes.insert(boxes.end(), q.begin(), q.end());
         }
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
         r.Stencil(D3DCMP_ALWAYS, 0, D3DSTENCILOP_INCR);
         r.Up(D3DPT_TRIANGLELIST, boxes);
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         // Only pixels that no box has marked still hold 0xFE, so the bands are kept off every
         // box.
         r.Stencil(D3DCMP_EQUAL, 0xFE, D3DSTENCILOP_KEEP);
         r.Blend(true);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(8, 300, 0xC0FFFF00, true));
         // The low four bits are compared with 3 and only bits 2 to 5 may change. An unmarked 0xFE
         // passes, since 0xE is not 3, and REPLACE puts the masked reference there, which is 0:
         // the result is 0xC2. A pixel whose low bits are 3 fails and has bits 2 to 5 inverted.
         r.Stencil(D3DCMP_NOTEQUAL, 3, D3DSTENCILOP_REPLACE, D3DSTENCILOP_INVERT, 0x0F, 0x3C);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(9, 80, 0x80FF00FF, true));
         // Passes where the stored value is 2 or less. Passing pixels count down and stop at 0,
         // failing ones count up and stop at 255; the masks are whole again.
         r.Stencil(D3DCMP_GREATEREQUAL, 2, D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INCRSAT);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(10, 80, 0x8000FFFF, true));
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
         r.Stencil(D3DCMP_ALWAYS, 0, D3DSTENCILOP_ZERO);
         r.Up(D3DPT_TRIANGLELIST, boxes);
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
         // A pixel at 0 fails twice, going to 1 and then 2, and only then passes, is coloured and
         // goes back to 1. Whether a triangle shows thus depends on how many came before it at
         // that pixel, so a replay out of order would change colours as well as stencil bytes.
         // Only red and blue are written.
         r.Stencil(D3DCMP_LESS, 1, D3DSTENCILOP_DECR, D3DSTENCILOP_INCR);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(11, 60, 0x90123456, true));
         r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
         r.Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
       }},
      {"depth tested and written, with the stencil failing on depth",
       [](TSceneRig &r) {
         r.Untextured();
         r.Dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.75f, 1);
         r.Dev->SetRenderState(D3DRS_ZENABLE, TRUE);
         r.Dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
         // A pixel gets past the stencil once at most: it starts at 1, becomes 2 when the depth
         // test passes, and 0xFE when it fails through the INVERT set next. Either value then
         // fails the test for EQUAL to 1 and is kept.
         r.Stencil(D3DCMP_EQUAL, 1, D3DSTENCILOP_INCR);
         r.Dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
         r.Blend(true);
         std::vector<TLVertex> v = SceneTriangles(12, 200, 0xB0FFFFFF, true);
         TSceneRandom rnd(13);
         for (TLVertex &p : v) p.Z = rnd.Range(0, 1);
         r.Up(D3DPT_TRIANGLELIST, v);
         r.Dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
         // The depths are mirrored, 0.2 becoming 0.8, so the same triangles come back at other
         // depths. With depth writes off, this pass can change colour and stencil but must leave
         // the depth of the first pass.
         for (TLVertex &p : v) p.Z = 1 - p.Z;
         r.Up(D3DPT_TRIANGLELIST, v);
         r.Dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
         r.Dev->SetRenderState(D3DRS_ZENABLE, FALSE);
         r.Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
       }},
      {"textures of every format, point and linear, wrap, mirror and clamp, alpha tested glyphs",
       [](TSceneRig &r) {
         const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_L8};
         r.Blend(true);
         for (size_t i = 0; i < std::size(formats); ++i) {
           // The sizes are 13 to 17 by 9, mostly not powers of two, so wrapping cannot rest on bit
           // masks. The test's own reference goes at the end of each round while the scene is
           // still open, so draws kept for later must not need it.
           ZRPtr<IDirect3DTexture9> t = r.Texture(formats[i], 13 + UINT(i), 9, uint32_t(20 + i));
           r.Modulated(t.Get(), i % 2 == 0);
           for (int k = 0; k < 6; ++k) {
             const DWORD filter = k % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
             // Over k = 0 to 5 each address mode is met once with point and once with linear
             // filtering, so every format goes through all six pairs.
             const DWORD address = k < 2 ? D3DTADDRESS_WRAP : k < 4 ? D3DTADDRESS_MIRROR : D3DTADDRESS_CLAMP;
             r.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
             r.Dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
             r.Dev->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
             r.Dev->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
             // Lays the draws out on cells 33 pixels across and 50 down, starting a little outside
             // the target so that the first column and row are clipped.
             const float x = float(k * 33) - 5, y = float(i * 50) - 3;
             // A glyph-like quad (texel centres on pixel centres), a stretched one and a rotated pair.
             r.Up(D3DPT_TRIANGLELIST, SceneQuad(x - 0.5f, y - 0.5f, x + 12.5f + float(i), y + 8.5f, 0xFFFFFFFF));
             // The coordinates run from -0.7 to 2.3 and from -0.3 to 1.9, past both edges of the
             // texture, so wrap, mirror and clamp give different pictures.
             r.Up(D3DPT_TRIANGLELIST, SceneQuad(x, y + 10, x + 31, y + 47, 0xC0FF8040, -0.7f, -0.3f, 2.3f, 1.9f));
             r.Up(D3DPT_TRIANGLELIST, {TL(x, y, 0xFF80FF80, 0, 0), TL(x + 40, y + 30, 0x80FFFFFF, 1, 0.5f),
                                       TL(x + 5, y + 49, 0xFFFFFFFF, 0.2f, 1.3f)});
           }
         }
         // Glyphs: coverage in the texture's alpha, tested against a reference.
         ZRPtr<IDirect3DTexture9> glyphs = r.Texture(D3DFMT_A8R8G8B8, 64, 32, 30);
         r.Modulated(glyphs.Get(), true);
         r.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
         r.Dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
         r.Dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         r.Dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         // With GREATER, alpha 8 is rejected and 9 is drawn. The vertices are opaque, so it is the
         // texture's random alpha that decides.
         r.Dev->SetRenderState(D3DRS_ALPHAREF, 8);
         std::vector<TLVertex> cells;
         for (int k = 0; k < 40; ++k) {
           // The multipliers scatter the 8 by 8 cells over the target: k = 9 gives x = 333 % 190 =
           // 143 and y = 477 % 240 = 237, less the half pixel. The bounds 190 and 240 keep every
           // cell inside the target.
           const float x = float((k * 37) % 190) - 0.5f, y = float((k * 53) % 240) - 0.5f;
           const float u = float(k % 8) / 8, v = float(k % 4) / 4;
           // In the 64 by 32 texture, an eighth across and a quarter down are both 8 texels, so
           // texels and pixels match one to one here too.
           const std::vector<TLVertex> q = SceneQuad(x, y, x + 8, y + 8, 0xFFFFE0C0, u, v, u + 0.125f, v + 0.25f);
           cells.insert(cells.end(), q.begin(), q.end());
         }
         r.Up(D3DPT_TRIANGLELIST, cells);
         r.Dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
       }},
      {"transformed vertices through world, view and projection, a viewport and a scissor rectangle",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         D3DMATRIX world{}, proj{};
         world._11 = 0.9f;
         world._12 = 0.2f;
         world._21 = -0.3f;
         world._22 = 1.1f;
         world._33 = world._44 = 1;
         world._41 = 0.05f;
         proj._11 = proj._22 = proj._33 = 1;
         // With z between -0.3 and 1.3, w = 1 + 0.4z stays between 0.88 and 1.52, so no vertex
         // lies behind the eye. Vertices with negative z are cut at the near plane, while z never
         // exceeds w and nothing is cut at the far one. World x and y reach beyond w, so the sides
         // clip as well.
         proj._34 = 0.4f; // perspective: w grows with z
         proj._44 = 1;
         r.Dev->SetTransform(D3DTS_WORLD, &world);
         r.Dev->SetTransform(D3DTS_PROJECTION, &proj);
         const D3DVIEWPORT9 vp{7, 19, 180, 200, 0, 1};
         r.Dev->SetViewport(&vp);
         std::vector<LVertex> v;
         TSceneRandom rnd(40);
         for (int k = 0; k < 240; ++k)
           v.push_back(LVertex{rnd.Range(-1.6f, 1.6f), rnd.Range(-1.6f, 1.6f), rnd.Range(-0.3f, 1.3f),
                               0x90000000u | (rnd.Next() & 0xFFFFFF), 0, 0});
         r.Dev->SetFVF(d3d9test::kLFVF);
         // 60 triangles use vertices 0 to 179; the draw under the scissor takes the last 60 as 20
         // triangles, and the lines reuse vertices 60 to 119. The three draws stay within the 240
         // made above.
         EXPECT_EQ(r.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 60, v.data(), sizeof(LVertex)), D3D_OK);
         r.Dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
         const RECT scissor{30, 41, 150, 170};
         r.Dev->SetScissorRect(&scissor);
         EXPECT_EQ(r.Dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 20, v.data() + 180, sizeof(LVertex)), D3D_OK);
         EXPECT_EQ(r.Dev->DrawPrimitiveUP(D3DPT_LINELIST, 30, v.data() + 60, sizeof(LVertex)), D3D_OK);
         // These vertices are already in screen coordinates, so the matrices set above do not move
         // them, while the scissor still applies.
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(41, 60, 0x80FF0000, true));
         r.Dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
       }},
      {"indexed draws and draws from a vertex buffer",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         const std::vector<TLVertex> v = SceneTriangles(50, 90, 0x70FFFFFF, true);
         std::vector<uint16_t> i16;
         std::vector<uint32_t> i32;
         TSceneRandom rnd(51);
         for (int k = 0; k < 150; ++k) {
           // Indices run from 10 to 89 here and from 5 to 84 in the 32-bit list, which is just the
           // range each draw states: a first vertex of 10 or 5 and 80 vertices. An index outside
           // that range would break the call's contract.
           i16.push_back(uint16_t(10 + rnd.Next() % 80));
           i32.push_back(5 + rnd.Next() % 80);
         }
         r.Dev->SetFVF(d3d9test::kTLFVF);
         EXPECT_EQ(r.Dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 10, 80, 50, i16.data(), D3DFMT_INDEX16, v.data(),
                                                 sizeof(TLVertex)),
                   D3D_OK);
         // 100 lines of a strip use 101 of the 150 indices.
         EXPECT_EQ(r.Dev->DrawIndexedPrimitiveUP(D3DPT_LINESTRIP, 5, 80, 100, i32.data(), D3DFMT_INDEX32, v.data(),
                                                 sizeof(TLVertex)),
                   D3D_OK);
         ZRPtr<IDirect3DVertexBuffer9> vb;
         ASSERT_EQ(r.Dev->CreateVertexBuffer(UINT(v.size() * sizeof(TLVertex)), D3DUSAGE_WRITEONLY, d3d9test::kTLFVF,
                                             D3DPOOL_MANAGED, vb.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         void *p = nullptr;
         ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
         std::memcpy(p, v.data(), v.size() * sizeof(TLVertex));
         vb->Unlock();
         r.Dev->SetStreamSource(0, vb.Get(), 0, sizeof(TLVertex));
         // Draws vertices 30 to 149. The lock below clears vertices 0 to 134, so most of what this
         // draw uses is gone from the buffer by the time a kept scene is replayed.
         EXPECT_EQ(r.Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 30, 40), D3D_OK);
         // Vertices written into the buffer after a draw do not reach the draw kept before.
         ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
         // Clears half of the 270 vertices.
         std::memset(p, 0, v.size() * sizeof(TLVertex) / 2);
         vb->Unlock();
         // Of these 60 triangles the first 45 have only cleared vertices and the last 15 are
         // untouched, so this draw must see the new bytes where the one before it must see the
         // old.
         EXPECT_EQ(r.Dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 60), D3D_OK);
       }},
      {"indexed strips and fans whose index lists are longer or shorter than their vertex lists",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         r.Dev->SetFVF(d3d9test::kTLFVF);
         // The index lists below turn triangles over and repeat corners; without culling, no
         // triangle drops out for the way it faces.
         r.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         // 16-bit indices where they fit.
         auto indexed = [&](D3DPRIMITIVETYPE AType, UINT AMin, UINT AVertices, UINT ACount,
                            const std::vector<uint32_t> &AIndices, const std::vector<TLVertex> &AV) {
           const std::vector<uint16_t> i16(AIndices.begin(), AIndices.end());
           // The highest index is AMin + AVertices - 1, so a sum of exactly 0x10000 still fits 16
           // bits. For a wide list the narrowed copy above is made all the same but not used.
           const bool wide = AMin + AVertices > 0x10000;
           EXPECT_EQ(r.Dev->DrawIndexedPrimitiveUP(AType, AMin, AVertices, ACount,
                                                   wide ? static_cast<const void *>(AIndices.data()) : i16.data(),
                                                   wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, AV.data(), sizeof(TLVertex)),
                     D3D_OK);
         };
         // Far fewer indices than vertices, as the first indexed draw of the scene: one fan triangle over a
         // long vertex list.
         std::vector<TLVertex> many(200000, TL(30, 240, 0xFF00FF00));
         many[7] = TL(5, 10, 0xA0FF0000);
         many[150000] = TL(200, 20, 0xA000FF00);
         many[199999] = TL(100, 245, 0xA00000FF);
         indexed(D3DPT_TRIANGLEFAN, 0, 200000, 1, {7, 150000, 199999}, many);
         // More indices than vertices, whose first ones (as many as there are vertices) lie in the top rows:
         // the rest reach down the target.
         const std::vector<TLVertex> three{TL(10, 3, 0xFFFFFFFF), TL(190, 240, 0xFFFF00FF), TL(20, 230, 0xFF00FFFF)};
         // Five indices over three vertices. The first three all name the vertex in row 3; only
         // the last two lead down to rows 240 and 230. Judging the rows of the draw from as many
         // indices as there are vertices would miss nearly all of it.
         indexed(D3DPT_LINESTRIP, 0, 3, 4, {0, 0, 0, 1, 2}, three);
         const std::vector<TLVertex> corners{TL(3, 2, 0x90FF8000), TL(200, 4, 0x9080FF00), TL(198, 247, 0x900080FF),
                                             TL(4, 246, 0x90FF0080)};
         // Eight indices over four vertices: the first four stay in rows 2 to 4, and the corners
         // in rows 246 and 247 come after them.
         indexed(D3DPT_TRIANGLEFAN, 0, 4, 6, {0, 1, 0, 1, 2, 3, 0, 2}, corners);
         indexed(D3DPT_TRIANGLESTRIP, 0, 4, 6, {1, 0, 1, 0, 3, 2, 3, 2}, corners);
         // The same with the vertices after a first one that no index picks.
         std::vector<TLVertex> shifted{TL(-500, -500, 0)};
         shifted.insert(shifted.end(), corners.begin(), corners.end());
         indexed(D3DPT_LINESTRIP, 1, 4, 7, {1, 2, 1, 2, 3, 4, 1, 3}, shifted);
         r.Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
       }},
      {"targets of 16 and 32 bits with alpha, colour write masks, clears of rectangles in the scene",
       [](TSceneRig &r) {
         r.Untextured();
         for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}) {
           ZRPtr<IDirect3DSurface9> t;
           // Thirty rows shorter than the back buffer and its depth-stencil buffer, so the number
           // of rows changes with the target while the same depth-stencil buffer stays in use.
           ASSERT_EQ(r.Dev->CreateRenderTarget(kSceneW, kSceneH - 30, f, D3DMULTISAMPLE_NONE, 0, TRUE,
                                               t.ReleaseAndGetAddressOf(), nullptr),
                     D3D_OK);
           r.Dev->SetRenderTarget(0, t.Get());
           r.Dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x40206080, 1, 0);
           r.Blend(true);
           r.Up(D3DPT_TRIANGLELIST, SceneTriangles(60 + uint32_t(f), 200, 0x90FFFFFF, true));
           const D3DRECT rects[] = {{10, 5, 90, 61}, {50, 100, 203, 118}};
           // This clear falls between two draws of the same scene: it must cover the first
           // triangles and lie under the next ones. Its second rectangle ends exactly at the right
           // edge, 203. The stencil value 9 reaches the comparison through the depth-stencil
           // bytes.
           r.Dev->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF00FF00, 1, 9);
           // Green and blue must survive the next triangles, so in the packed 16-bit formats a
           // write has to keep some of the bits of a pixel.
           r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
           r.Up(D3DPT_TRIANGLELIST, SceneTriangles(70 + uint32_t(f), 100, 0xA0FF80FF, true));
           r.Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
           // Keeps the target alive after the loop and puts its bytes into the comparison.
           r.Extra.push_back(t);
         }
         // Back to the first target before the scene returns, so that the last triangles are drawn
         // after three changes of target.
         r.Dev->SetRenderTarget(0, r.D.BackBuffer().Get());
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(80, 100, 0x80808080, true));
       }},
      {"clears of the target, depth and stencil between two scenes, drawn over and tested in the next",
       [](TSceneRig &r) {
         r.Untextured();
         r.Blend(true);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(110, 80, 0x80FFFFFF, true));
         // Ends the scene RenderScene began, so that the clears come outside any scene; the
         // BeginScene below opens the one RenderScene will end.
         ASSERT_EQ(r.Dev->EndScene(), D3D_OK);
         const D3DRECT rects[] = {{20, 30, 150, 200}, {100, 5, 203, 60}};
         EXPECT_EQ(r.Dev->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF405060, 1, 3), D3D_OK);
         EXPECT_EQ(r.Dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
         const D3DRECT band{0, 120, kSceneW, 140};
         // Rows 120 to 139 go to 7 over the full width, over part of the first rectangle, which
         // has just been set to 3. The order of the two clears decides what stays there.
         EXPECT_EQ(r.Dev->Clear(1, &band, D3DCLEAR_STENCIL, 0, 1, 7), D3D_OK);
         ASSERT_EQ(r.Dev->BeginScene(), D3D_OK);
         // Only the cleared rectangles outside the band hold 3, and the first triangle on a pixel
         // raises it to 4, so each pixel takes one triangle at most.
         r.Stencil(D3DCMP_EQUAL, 3, D3DSTENCILOP_INCR);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(111, 200, 0xC0FF2020, true));
         // Passes where 5 is less than the stored value: the band at 7 is coloured and zeroed,
         // while pixels at 3 and 4 are left alone.
         r.Stencil(D3DCMP_LESS, 5, D3DSTENCILOP_ZERO);
         r.Up(D3DPT_TRIANGLELIST, SceneQuad(0, 0, kSceneW, kSceneH, 0x6020FF20));
         r.Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
       }},
      {"a texture drawn into and sampled in the same scene, both ways round",
       [](TSceneRig &r) {
         ZRPtr<IDirect3DTexture9> t;
         ASSERT_EQ(r.Dev->CreateTexture(96, 80, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        t.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         ZRPtr<IDirect3DSurface9> level;
         t->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
         ZRPtr<IDirect3DSurface9> back = r.D.BackBuffer();
         r.Untextured();
         r.Blend(false);
         // The texture is made the target only while it is not bound for sampling, and the back
         // buffer is set again before Modulated binds it. The order is the same in both rounds.
         r.Dev->SetRenderTarget(0, level.Get());
         // The corners are spread over 203 by 250 pixels but this target has 96 by 80, so many of
         // the triangles are clipped or miss it.
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(90, 120, 0xFFFFFFFF, true));
         r.Dev->SetRenderTarget(0, back.Get());
         r.Blend(true);
         r.Modulated(t.Get(), true);
         r.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
         // Stretches the whole texture over nearly the whole target, so each band of rows samples
         // texels that other bands may have drawn; the drawing into the texture has to be complete
         // first.
         r.Up(D3DPT_TRIANGLELIST, SceneQuad(3, 2, 200, 248, 0xFFFFFFFF, 0, 0, 1, 1));
         // Drawn into again after it was sampled: the sampling draw keeps the first picture.
         r.Untextured();
         r.Dev->SetRenderTarget(0, level.Get());
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(91, 120, 0xFF000000, true));
         r.Dev->SetRenderTarget(0, back.Get());
         r.Modulated(t.Get(), false);
         r.Dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
         // Shows the texture after the second set of triangles, which were laid over the first.
         // The vertical coordinate runs to 1.1, past the lower edge.
         r.Up(D3DPT_TRIANGLELIST, SceneQuad(40, 30, 150, 200, 0xFFFFFFFF, 0.2f, 0.1f, 0.9f, 1.1f));
       }},
      {"a texture rewritten, the target read, copied over and filled in the middle of the scene",
       [](TSceneRig &r) {
         ZRPtr<IDirect3DTexture9> t = r.Texture(D3DFMT_X8R8G8B8, 40, 30, 100);
         r.Blend(true);
         r.Modulated(t.Get(), false);
         r.Up(D3DPT_TRIANGLELIST, SceneQuad(0, 0, 120, 200, 0xC0FFFFFF));
         // The two quads overlap between x 80 and 120. The first must show the texels of seed 100
         // and the second those of 101, so the rewrite has to fall between them.
         TSceneRig::Fill(t.Get(), 101);
         r.Up(D3DPT_TRIANGLELIST, SceneQuad(80, 50, 203, 250, 0xC0FFFFFF));
         r.Untextured();
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(102, 100, 0x80FF4000, true));
         ZRPtr<IDirect3DSurface9> back = r.D.BackBuffer();
         r.ReadNow(back.Get());
         ZRPtr<IDirect3DSurface9> plain;
         ASSERT_EQ(r.Dev->CreateRenderTarget(kSceneW, kSceneH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                             plain.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         r.Dev->ColorFill(plain.Get(), nullptr, 0xFF336699);
         const RECT from{0, 0, 100, 120}, to{20, 100, 203, 250};
         // Takes what the draws so far left in the target and stretches 100 by 120 pixels to 183
         // by 150. The triangles that follow must not show in the copy.
         EXPECT_EQ(r.Dev->StretchRect(back.Get(), &from, plain.Get(), &to, D3DTEXF_LINEAR), D3D_OK);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(103, 100, 0x80004080, true));
         const RECT part{60, 70, 180, 130};
         // The fill covers the triangles before it and lies under those after it, in rows 70 to
         // 129 only.
         r.Dev->ColorFill(back.Get(), &part, 0xFF102030);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(104, 100, 0x8020FF20, true));
         // The copy goes back into the same rectangle, shrunk to 120 by 60, so any mistake in the
         // first copy also shows in the back buffer.
         EXPECT_EQ(r.Dev->StretchRect(plain.Get(), nullptr, back.Get(), &part, D3DTEXF_POINT), D3D_OK);
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(105, 60, 0x80FFFF20, true));
         r.Extra.push_back(plain);
       }},
  };
  return cases;
}

// Everything a scene leaves: the back buffer, the other targets, the depth-stencil bytes, the reads.
struct TSceneBytes {
  // Color holds the back buffer followed by the surfaces of Extra in the order the scene added
  // them.
  std::vector<uint8_t> Color, DepthStencil, Reads;
};

// Copies the storage itself instead of locking, which also works for a D24S8 buffer, a format
// Direct3D 9 does not let callers lock. The padding at the ends of rows is included, so a stray
// write there is caught too. Call it after EndScene, when the draws are in the surface.
std::vector<uint8_t> SurfaceBytes(IDirect3DSurface9 *ASurface) {
  const SoftD3D9::TSurface *s = SoftD3D9::AsSurface(ASurface);
  const D3DSURFACE_DESC &d = s->Desc();
  const uint8_t *bits = s->Bits();
  return std::vector<uint8_t>(bits, bits + SoftD3D9::StorageFor(d.Format, s->Pitch(), d.Height));
}

TSceneBytes RenderScene(const TSceneCase &ACase, int AThreads) {
  // Set before the rig makes its device, so that the whole scene runs under one count. The setting
  // outlives this call; the fixture's TearDown puts it back.
  SoftD3D9::TRenderPool::SetThreads(AThreads);
  TSceneBytes out;
  TSceneRig r;
  r.Dev->BeginScene();
  // A gradient under everything, so that blending has something to work on.
  r.Untextured();
  // Two triangles over the whole target with a colour of its own at each corner, so that
  // neighbouring rows differ and a row drawn in the wrong place shows.
  r.Up(D3DPT_TRIANGLELIST, {TL(0, 0, 0xFF102030), TL(kSceneW, 0, 0xFF80FF40), TL(kSceneW, kSceneH, 0xFFFF2080),
                            TL(kSceneW, kSceneH, 0xFFFF2080), TL(0, kSceneH, 0xFF2040FF), TL(0, 0, 0xFF102030)});
  ACase.Draw(r);
  r.Dev->EndScene();
  ZRPtr<IDirect3DSurface9> depth;
  r.Dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf());
  out.Color = SurfaceBytes(r.D.BackBuffer().Get());
  for (const ZRPtr<IDirect3DSurface9> &s : r.Extra) {
    const std::vector<uint8_t> b = SurfaceBytes(s.Get());
    out.Color.insert(out.Color.end(), b.begin(), b.end());
  }
  out.DepthStencil = SurfaceBytes(depth.Get());
  out.Reads = r.Reads;
  return out;
}

class SceneOnThePool : public testing::Test {
protected:
  // The thread count belongs to the process, not to a device. Googletest runs TearDown after a
  // failed assertion too, so one test's count cannot reach the next.
  void TearDown() override { SoftD3D9::TRenderPool::SetThreads(0); }
};

} // namespace

TEST_F(SceneOnThePool, BandsLeaveTheBytesOfOneThread) {
  for (const TSceneCase &c : SceneCases()) {
    SCOPED_TRACE(c.Name);
    const TSceneBytes one = RenderScene(c, 1);
    // The gradient alone, to show that each scene draws something of its own.
    const TSceneBytes plain = RenderScene(TSceneCase{"gradient", [](TSceneRig &) {}}, 1);
    // Guards against an empty comparison: a scene whose draws were all rejected would match on
    // every thread count.
    EXPECT_NE(one.Color, plain.Color);
    for (const int threads : {2, 3, 4, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const TSceneBytes many = RenderScene(c, threads);
      ASSERT_EQ(many.Color.size(), one.Color.size());
      // Compared inside EXPECT_TRUE so that a failure does not print two whole buffers; the back
      // buffer alone is over 200000 bytes.
      EXPECT_TRUE(many.Color == one.Color) << "colour bytes differ";
      EXPECT_TRUE(many.DepthStencil == one.DepthStencil) << "depth-stencil bytes differ";
      EXPECT_TRUE(many.Reads == one.Reads) << "bytes read in the scene differ";
    }
  }
}

// While a device lives, a scene of it runs on workers of the pool; they end with the device.
TEST_F(SceneOnThePool, WorkersRunWhileADeviceLives) {
  SoftD3D9::TRenderPool::SetThreads(4);
  {
    TSceneRig r;
    r.Dev->BeginScene();
    r.Untextured();
    r.Up(D3DPT_TRIANGLELIST, SceneTriangles(1, 50, 0xFFFFFFFF, true));
    r.Dev->EndScene();
    // Three workers for four threads, since the calling thread does a share itself. The scene has
    // ended by now, so this also shows that workers stay on between scenes.
    EXPECT_EQ(SoftD3D9::TRenderPool::RunningWorkers(), 3);
  }
  // The inner block has closed and its rig, the only device here, is gone.
  EXPECT_EQ(SoftD3D9::TRenderPool::RunningWorkers(), 0);
}

// A scene runs in bands of the rows it writes: a tall texture that it only samples adds no bands (each would be
// tried on every kept draw, with no row of the target to draw).
TEST_F(SceneOnThePool, BandsAreRowsOfTheTargetNotOfTheTexturesSampled) {
  // Static, so that the hook, which captures nothing, can reach it; atomic, because bands on
  // several threads report at once.
  static std::atomic<int> bands{0};
  struct THook {
    THook() {
      // Reset before the hook goes in, so each round of the loop below starts its own count.
      bands = 0;
      SoftD3D9::SetBandHook([](int ABand) {
        // Keeps the highest band number plus one. A failed exchange reloads `seen`, and the loop
        // stops once another thread has stored as much or more: bands 0, 14 and 3 in that order
        // leave 1, 15 and 15.
        int seen = bands.load();
        while (seen < ABand + 1 && !bands.compare_exchange_weak(seen, ABand + 1)) {
        }
      });
    }
    // Removes the hook at the end of each round, also when an assertion leaves the test early.
    ~THook() { SoftD3D9::SetBandHook(nullptr); }
  };
  SoftD3D9::TRenderPool::SetThreads(8);
  TSceneRig r;
  // If these 2048 rows counted, they would be enough for the full 32 bands, so the wrong rule
  // would give 32 in place of 15.
  ZRPtr<IDirect3DTexture9> tall = r.Texture(D3DFMT_X8R8G8B8, 16, 2048, 7);
  struct TRow {
    bool Textured;
    int Bands; // 8 threads would take 32; the target's 250 rows take 15 bands of at least 16 rows
  };
  for (const TRow row : {TRow{false, 15}, TRow{true, 15}}) {
    SCOPED_TRACE(row.Textured ? "sampling a 2048-row texture" : "untextured");
    THook hook;
    ASSERT_EQ(r.Dev->BeginScene(), D3D_OK);
    if (row.Textured)
      r.Modulated(tall.Get(), false);
    else
      r.Untextured();
    // The quad covers all 250 rows, so the scene has rows to write in every band.
    r.Up(D3DPT_TRIANGLELIST, SceneQuad(0, 0, kSceneW, kSceneH, 0xFFFFFFFF));
    ASSERT_EQ(r.Dev->EndScene(), D3D_OK);
    EXPECT_EQ(bands.load(), row.Bands);
  }
}

// A band of a scene that fails (here by a hook that throws in one band) fails whichever call ran the scene, with
// one debug line for the run, and the scene's EndScene; the device goes on drawing.
TEST_F(SceneOnThePool, AFailedBandFailsTheCallThatRanTheScene) {
  struct TRunner {
    const char *Name;
    std::function<HRESULT(TSceneRig &)> Run;
  };
  auto lockBack = [](TSceneRig &r) {
    D3DLOCKED_RECT lr;
    // Locks the whole back buffer for reading, which makes the device run what it kept, and
    // unlocks only after success. It serves as one of the runners and again as the check that the
    // device has recovered.
    ZRPtr<IDirect3DSurface9> back = r.D.BackBuffer();
    const HRESULT hr = back->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) back->UnlockRect();
    return hr;
  };
  const TRunner runners[] = {
      {"EndScene", [](TSceneRig &r) { return r.Dev->EndScene(); }},
      {"Present", [](TSceneRig &r) { return r.Dev->Present(nullptr, nullptr, nullptr, nullptr); }},
      {"LockRect of the target", lockBack},
      {"GetDC of the target",
       [](TSceneRig &r) {
         HDC dc = nullptr;
         ZRPtr<IDirect3DSurface9> back = r.D.BackBuffer();
         const HRESULT hr = back->GetDC(&dc);
         if (SUCCEEDED(hr)) back->ReleaseDC(dc);
         return hr;
       }},
      {"StretchRect from the target",
       [](TSceneRig &r) {
         ZRPtr<IDirect3DSurface9> copy;
         EXPECT_EQ(r.Dev->CreateRenderTarget(kSceneW, kSceneH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                             copy.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         // The copy needs the back buffer's pixels, so this is the call that has to run the kept
         // draws and pass on their failure. Making the target above is expected to succeed with
         // the hook already in place.
         return r.Dev->StretchRect(r.D.BackBuffer().Get(), nullptr, copy.Get(), nullptr, D3DTEXF_NONE);
       }},
      {"GetRenderTargetData",
       [](TSceneRig &r) {
         ZRPtr<IDirect3DSurface9> target, system;
         EXPECT_EQ(r.Dev->CreateRenderTarget(kSceneW, kSceneH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                             target.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         EXPECT_EQ(r.Dev->CreateOffscreenPlainSurface(kSceneW, kSceneH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                      system.ReleaseAndGetAddressOf(), nullptr),
                   D3D_OK);
         r.Dev->SetRenderTarget(0, target.Get());
         // Gives the new target a draw of its own, so that reading it back depends on the kept
         // scene. The back buffer is set again first, so the surface read is no longer the current
         // target.
         r.Up(D3DPT_TRIANGLELIST, SceneTriangles(2, 40, 0xFF808080, true));
         r.Dev->SetRenderTarget(0, r.D.BackBuffer().Get());
         return r.Dev->GetRenderTargetData(target.Get(), system.Get());
       }},
  };
  struct THook {
    // Only band 1 throws, while the others finish, so the run has exactly one failed band for the
    // debug line to report.
    THook() { SoftD3D9::SetBandHook([](int ABand) { if (ABand == 1) throw std::runtime_error("band 1 fault"); }); }
    ~THook() { SoftD3D9::SetBandHook(nullptr); }
  };
  std::vector<std::string> lines;
  const TDebugOutputSink previous =
      SetDebugOutputSink([&lines](std::string_view ALine) { lines.emplace_back(ALine); });
  SoftD3D9::TRenderPool::SetThreads(4);
  for (const TRunner &runner : runners) {
    SCOPED_TRACE(runner.Name);
    // The vector is shared by all runners, so it is emptied before each scene; the count of one
    // line below is then for this run alone.
    lines.clear();
    TSceneRig r;
    ASSERT_EQ(r.Dev->BeginScene(), D3D_OK);
    r.Untextured();
    r.Up(D3DPT_TRIANGLELIST, SceneTriangles(1, 100, 0xFFFFFFFF, true));
    {
      // The hook lives only around the call under test. The EndScene further down runs without it,
      // so a failure reported there was remembered from this run.
      THook hook;
      EXPECT_EQ(runner.Run(r), D3DERR_DRIVERINTERNALERROR);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("1 of "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("band 1 fault"), std::string::npos) << lines[0];
    // The scene that lost a band ends failed, whichever call ran it (EndScene itself has ended it already).
    const HRESULT ended = r.Dev->EndScene();
    // For the EndScene runner this is a second EndScene with no scene open, so its answer is not
    // checked.
    if (std::string(runner.Name) != "EndScene") EXPECT_EQ(ended, D3DERR_DRIVERINTERNALERROR);
    // What the scene kept is gone with the failure; the next scene draws and ends well.
    ASSERT_EQ(r.Dev->BeginScene(), D3D_OK);
    // Opaque and over the whole target, so whatever the failed scene left half drawn is covered
    // and the pixel checked below has one right value.
    r.Up(D3DPT_TRIANGLELIST, SceneQuad(0, 0, kSceneW, kSceneH, 0xFF123456));
    EXPECT_EQ(r.Dev->EndScene(), D3D_OK);
    EXPECT_EQ(lockBack(r), D3D_OK);
    // Row 100, column 100 of the 203-pixel rows, index 20400.
    EXPECT_EQ(d3d9test::Pixels(r.D.BackBuffer().Get())[kSceneW * 100 + 100], 0xFF123456u);
  }
  SetDebugOutputSink(previous);
}

// A scene whose workers cannot be made (no memory for a thread) runs on the calling thread: EndScene answers as
// always and leaves the bytes of one thread. A device call never raises.
TEST_F(SceneOnThePool, WorkersThatCannotBeMadeLeaveTheSceneToTheCallingThread) {
  auto scene = [](TSceneRig &r) {
    r.Untextured();
    r.Up(D3DPT_TRIANGLELIST, SceneTriangles(3, 100, 0x80FF8040, true));
  };
  std::vector<uint8_t> one;
  {
    // In a block of its own, so that this device is gone before the count changes to four.
    SoftD3D9::TRenderPool::SetThreads(1);
    TSceneRig r;
    ASSERT_EQ(r.Dev->BeginScene(), D3D_OK);
    scene(r);
    ASSERT_EQ(r.Dev->EndScene(), D3D_OK);
    one = SurfaceBytes(r.D.BackBuffer().Get());
  }
  SoftD3D9::TRenderPool::SetThreads(4);
  const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    // A device of its own each time: its scene is the first one to want the workers.
    TSceneRig r;
    EXPECT_EQ(r.Dev->BeginScene(), D3D_OK);
    scene(r);
    // Starts as a failure, so that an EndScene that raises also fails the check of the result
    // below.
    HRESULT hr = E_FAIL;
    bool hit = false;
    {
      // Covers EndScene alone: the device, the scene's start and its draws are made with memory to
      // spare, and the failed allocation is one that running the scene needs.
      test_support::TFailNthAllocation f(n);
      try {
        hr = r.Dev->EndScene();
      } catch (const std::exception &E) {
        ADD_FAILURE() << "EndScene raised \"" << E.what() << "\" at allocation " << n;
      }
      // Read while f is still in scope. The value returned tells the caller whether this run got
      // as far as allocation n.
      hit = f.Hit();
    }
    EXPECT_EQ(hr, D3D_OK) << "at allocation " << n;
    EXPECT_TRUE(SurfaceBytes(r.D.BackBuffer().Get()) == one) << "other bytes at allocation " << n;
    return hit;
  });
  // At least one allocation must have been made to fail, or the runs above would have proved
  // nothing.
  EXPECT_GT(failed, 0u);
}

namespace {

// A surface of random bytes (on a device that lives as long as it).
ZRPtr<IDirect3DSurface9> RandomSurface(IDirect3DDevice9 *ADev, UINT AW, UINT AH, D3DFORMAT AFormat, uint32_t ASeed) {
  ZRPtr<IDirect3DSurface9> s;
  EXPECT_EQ(ADev->CreateOffscreenPlainSurface(AW, AH, AFormat, D3DPOOL_DEFAULT, s.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  // EXPECT_EQ does not stop the test, so a failed creation must return here before the surface is
  // used.
  if (!s) return s;
  SoftD3D9::TSurface *t = SoftD3D9::AsSurface(s.Get());
  TSceneRandom r(ASeed);
  // Fills the whole storage as StorageFor counts it, padding included, so that for YV12 and NV12
  // the colour planes are random too.
  const size_t n = SoftD3D9::StorageFor(AFormat, t->Pitch(), AH);
  for (size_t i = 0; i < n; ++i) t->Bits()[i] = uint8_t(r.Next());
  return s;
}

} // namespace

// Conversions, scaling, copies, fills and read-backs spread over the pool leave the bytes of one call on one
// thread: every source format into 32- and 16-bit targets, unscaled and scaled, with and without the bit-exact
// scaler flags, at sizes whose rows are not a whole number of vectors.
TEST_F(SceneOnThePool, ConversionsCopiesAndFillsLeaveTheBytesOfOneThread) {
  struct TCopyCase {
    D3DFORMAT Source;
    UINT SW, SH;
    D3DFORMAT Target;
    UINT TW, TH;
    // Whether to copy from the inner rectangle `part` below rather than from the whole source.
    bool SubRect;
  };
  const TCopyCase cases[] = {
      {D3DFMT_YV12, 644, 482, D3DFMT_X8R8G8B8, 644, 482, false},
      {D3DFMT_YV12, 1000, 600, D3DFMT_X8R8G8B8, 644, 482, true},
      {D3DFMT_NV12, 644, 482, D3DFMT_X8R8G8B8, 644, 482, false},
      {D3DFMT_YUY2, 644, 482, D3DFMT_X8R8G8B8, 644, 482, false},
      {D3DFMT_YUY2, 400, 300, D3DFMT_A8R8G8B8, 644, 482, false},
      {D3DFMT_L8, 644, 482, D3DFMT_X8R8G8B8, 644, 482, false},
      {D3DFMT_X8R8G8B8, 700, 500, D3DFMT_X8R8G8B8, 644, 482, true},
      {D3DFMT_A8R8G8B8, 644, 482, D3DFMT_X8R8G8B8, 644, 482, false},
      {D3DFMT_R5G6B5, 648, 900, D3DFMT_R5G6B5, 648, 900, false},
      {D3DFMT_YV12, 648, 900, D3DFMT_R5G6B5, 648, 900, false},
      {D3DFMT_YV12, 1920, 1080, D3DFMT_X8R8G8B8, 1920, 1080, false},
  };
  for (const bool bitExact : {false, true}) {
    // A setting of the whole process, put back to false after the loops.
    SoftD3D9::SetStretchBitExact(bitExact);
    for (const TCopyCase &c : cases)
      for (const D3DTEXTUREFILTERTYPE filter : {D3DTEXF_NONE, D3DTEXF_LINEAR}) {
        SCOPED_TRACE(testing::Message() << c.Source << " " << c.SW << "x" << c.SH << " to " << c.Target << " "
                                        << c.TW << "x" << c.TH << ", filter " << filter << ", bit-exact "
                                        << bitExact);
        std::vector<uint8_t> results[2];
        int workers = 0;
        for (int k = 0; k < 2; ++k) {
          // The first round is the one-thread reference, the second the pool. Each makes its own
          // device and surfaces from the same seeds, so the bytes before the call are equal.
          SoftD3D9::TRenderPool::SetThreads(k == 0 ? 1 : 4);
          d3d9test::TDevice d(64, 64);
          ZRPtr<IDirect3DSurface9> src = RandomSurface(d.Dev.Get(), c.SW, c.SH, c.Source, 7);
          ZRPtr<IDirect3DSurface9> dst;
          ASSERT_EQ(d.Dev->CreateRenderTarget(c.TW, c.TH, c.Target, D3DMULTISAMPLE_NONE, 0, TRUE,
                                              dst.ReleaseAndGetAddressOf(), nullptr),
                    D3D_OK);
          // Random pixels under the result: a conversion that leaves some as they were must leave the same.
          SoftD3D9::TSurface *t = SoftD3D9::AsSurface(dst.Get());
          TSceneRandom r(11);
          for (size_t i = 0; i < SoftD3D9::StorageFor(c.Target, t->Pitch(), c.TH); ++i) t->Bits()[i] = uint8_t(r.Next());
          // Left, top, right and bottom are all even for the sizes above, which suits formats
          // whose colour samples cover two by two pixels: 1000 by 600 gives 992 by 594 pixels from
          // (2, 4).
          const RECT part{2, 4, LONG(c.SW) - 6, LONG(c.SH) - 2};
          ASSERT_EQ(d.Dev->StretchRect(src.Get(), c.SubRect ? &part : nullptr, dst.Get(), nullptr, filter), D3D_OK);
          results[k] = SurfaceBytes(dst.Get());
          // Asked while d still lives, as the workers end with the last device.
          if (k == 1) workers = SoftD3D9::TRenderPool::RunningWorkers();
        }
        EXPECT_TRUE(results[0] == results[1]);
        if (results[0] != results[1]) {
          const size_t row = SoftD3D9::PitchFor(c.Target, c.TW);
          // Names the first differing byte of each differing row. The inner search needs no bound,
          // because memcmp has already found a difference in that row.
          for (size_t y = 0; y < c.TH; ++y)
            if (std::memcmp(&results[0][y * row], &results[1][y * row], row) != 0) {
              size_t x = 0;
              while (results[0][y * row + x] == results[1][y * row + x]) ++x;
              ADD_FAILURE() << "row " << y << " byte " << x;
            }
        }
        // Shows that the second round did have the pool at work, so that equal bytes are not just
        // two runs on one thread.
        EXPECT_EQ(workers, 3);
      }
  }
  SoftD3D9::SetStretchBitExact(false);

  // Same-format copies, fills and the read-back into system memory.
  std::vector<uint8_t> results[2];
  for (int k = 0; k < 2; ++k) {
    SoftD3D9::TRenderPool::SetThreads(k == 0 ? 1 : 4);
    d3d9test::TDevice d(64, 64);
    ZRPtr<IDirect3DSurface9> yv12 = RandomSurface(d.Dev.Get(), 1282, 962, D3DFMT_YV12, 8);
    ZRPtr<IDirect3DSurface9> copy = RandomSurface(d.Dev.Get(), 1282, 962, D3DFMT_YV12, 9);
    ZRPtr<IDirect3DSurface9> rgb = RandomSurface(d.Dev.Get(), 900, 700, D3DFMT_X8R8G8B8, 10);
    ZRPtr<IDirect3DSurface9> target, system;
    ASSERT_EQ(d.Dev->CreateRenderTarget(900, 700, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                        target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(d.Dev->CreateOffscreenPlainSurface(900, 700, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                 system.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // The corner is even but width and height are odd, 1279 by 957, so the colour planes of YV12
    // end in the middle of a sample pair. The copy starts with other random bytes than its source,
    // so a write outside the rectangle shows as well.
    const RECT odd{2, 4, 1281, 961};
    ASSERT_EQ(d.Dev->StretchRect(yv12.Get(), &odd, copy.Get(), &odd, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(d.Dev->StretchRect(rgb.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    // Leaves a border of the copied picture round the fill, so both steps are visible in the bytes
    // read back.
    const RECT fill{5, 7, 880, 690};
    ASSERT_EQ(d.Dev->ColorFill(target.Get(), &fill, 0x80123456), D3D_OK);
    ASSERT_EQ(d.Dev->GetRenderTargetData(target.Get(), system.Get()), D3D_OK);
    results[k] = SurfaceBytes(copy.Get());
    // The read-back stands for the target: the copy, the fill and GetRenderTargetData all have to
    // be right for these bytes to match.
    const std::vector<uint8_t> read = SurfaceBytes(system.Get());
    results[k].insert(results[k].end(), read.begin(), read.end());
  }
  EXPECT_TRUE(results[0] == results[1]);
}

// The host's copies into and out of locked surfaces on the pool: every row lands where a row-by-row copy puts
// it, whether the rows lie back to back, are padded on either side or are taken bottom-up, and the padding
// between rows stays as it was.
TEST_F(SceneOnThePool, RowCopiesLandWhereARowByRowCopyPutsThem) {
  struct TRowCopyCase {
    const char *Name;
    size_t Bytes;
    ptrdiff_t DestPitch, SourcePitch; // a negative source pitch: bottom-up
  } cases[] = {{"back to back", 7680, 7680, 7680},
               {"padded source", 7680, 7680, 7744},
               {"padded target", 1921, 2048, 1921},
               {"bottom-up", 7680, 7680, -7680},
               {"bottom-up, both padded", 5000, 5056, -5120}};
  constexpr int kRows = 1080;
  SoftD3D9::TRenderPool::SetThreads(4);
  d3d9test::TDevice device(16, 16); // a device holds the pool's workers
  for (const TRowCopyCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t sourcePitch = size_t(std::abs(c.SourcePitch));
    std::vector<uint8_t> source(sourcePitch * kRows);
    TSceneRandom r(3);
    for (uint8_t &b : source) b = uint8_t(r.Next());
    // Both buffers start with the same fill, so a byte written into the padding shows as a
    // difference. The padded target has 2048 - 1921 = 127 such bytes in each row.
    std::vector<uint8_t> want(size_t(c.DestPitch) * kRows, 0xA5), got(want);
    // For a bottom-up source the first row is the last in memory and the negative pitch steps back
    // from there: row 1079 then lands on the start of the buffer. CopyRows is given the same
    // pointer and pitch.
    const uint8_t *first = c.SourcePitch < 0 ? source.data() + sourcePitch * (kRows - 1) : source.data();
    for (int y = 0; y < kRows; ++y)
      std::memcpy(want.data() + size_t(y) * size_t(c.DestPitch), first + ptrdiff_t(y) * c.SourcePitch, c.Bytes);
    SoftD3D9::TRenderPool::CopyRows(got.data(), c.DestPitch, first, c.SourcePitch, c.Bytes, kRows);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(SoftD3D9::TRenderPool::RunningWorkers(), 3);
  }
}

// A child process forked while the pool's workers run (they do not come along) renders on workers of its own.
TEST_F(SceneOnThePool, AForkedChildRendersOnWorkersOfItsOwn) {
  const TSceneCase &scene = SceneCases().front();
  // Made in the parent before the fork; the child compares against its own copy of these bytes.
  const TSceneBytes one = RenderScene(scene, 1);
  SoftD3D9::TRenderPool::SetThreads(4);
  TSceneRig keep; // a device, so that the workers live on across the fork
  keep.Dev->BeginScene();
  keep.Untextured();
  keep.Up(D3DPT_TRIANGLELIST, SceneTriangles(1, 50, 0xFFFFFFFF, true));
  keep.Dev->EndScene();
  ASSERT_EQ(SoftD3D9::TRenderPool::RunningWorkers(), 3);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(120); // a child that hangs ends, and the parent sees it fail
    // Makes a device and sets the count afresh in the child, where none of the parent's worker
    // threads exist. Waiting for one of those would hang, which the alarm turns into a failure.
    const TSceneBytes many = RenderScene(scene, 4);
    // The result travels as the exit status. _exit skips the exit handlers and does not flush
    // buffers inherited from the parent, so the child prints nothing of the parent's output a
    // second time.
    _exit(many.Color == one.Color && many.DepthStencil == one.DepthStencil ? 0 : 1);
  }
  int status = 0;
  // Waits for this child by its number and reaps it. If the alarm killed it, WIFEXITED is false
  // and the check below fails.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// The pool size: KORVANE_RENDER_THREADS when it is a whole number from 1 up, else the cores the process may use;
// never more than 8.
TEST(RenderPoolSize, FromTheEnvironmentOrTheCores) {
  struct TSizeCase {
    const char *Value;
    // Want follows from the value first and the cores second: "3" on 2 cores gives 3, so the
    // variable may ask for more than the cores, while "16" is cut to 8. Zero, a negative number,
    // trailing letters as in "4x" and an empty string all fall back to the cores, which are cut to
    // 8 as well.
    int Cores, Want;
  } cases[] = {{nullptr, 4, 4}, {nullptr, 32, 8}, {nullptr, 1, 1}, {"1", 8, 1},   {"3", 2, 3},  {"16", 4, 8},
               {"8", 8, 8},     {"0", 4, 4},      {"-2", 4, 4},   {"abc", 4, 4}, {"4x", 6, 6}, {"", 5, 5}};
  for (const TSizeCase &c : cases)
    EXPECT_EQ(SoftD3D9::RenderThreadsFor(c.Value, c.Cores), c.Want) << (c.Value ? c.Value : "(unset)") << ", "
                                                                     << c.Cores << " cores";
}
