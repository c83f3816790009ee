// One composed frame on the software device: a 1920x1080 YV12 picture uploaded, stretched into a
// 1920x1080 and a 1280x720 X8R8G8B8 target, N overlay primitives drawn on the large one, both read back.
// The peer, measured in the same run, is libswscale converting the same picture to both sizes with the
// same flags plus a memcpy of the results; the "ratio" counter is compose time over peer time.
//
// BM_TrackerFrame1080p draws what the tracker draws over a 1080p picture (a watched area filled through the
// stencil, each object's path band, box with corner marks and label, the caption) on a render pool of 2, 4
// and 8 threads, and reads the frame back. Its counters split the CPU time between the calling thread (the
// codec's runner, which issues every device call) and the pool's workers.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/d3d9/SoftD3D9.h"

namespace {

constexpr int kW = 1920, kH = 1080, kSW = 1280, kSH = 720;

struct TVertex {
  float X, Y, Z, W;
  D3DCOLOR C;
  float U, V;
};
constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct TPicture {
  std::vector<uint8_t> Y, U, V;
  TPicture() : Y(size_t(kW) * kH), U(size_t(kW / 2) * (kH / 2)), V(U.size()) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) Y[size_t(y) * kW + x] = uint8_t(16 + (x + 3 * y) % 219);
    for (size_t i = 0; i < U.size(); ++i) {
      U[i] = uint8_t(64 + i % 128);
      V[i] = uint8_t(192 - i % 128);
    }
  }
};

struct TPeer {
  SwsContext *Full, *Small;
  std::vector<uint8_t> OutFull, OutSmall, CopyFull, CopySmall;
  TPeer()
      : Full(sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA,
                            SoftD3D9::StretchSwsFlags(D3DTEXF_NONE), nullptr, nullptr, nullptr)),
        Small(sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kSW, kSH, AV_PIX_FMT_BGRA,
                             SoftD3D9::StretchSwsFlags(D3DTEXF_LINEAR), nullptr, nullptr, nullptr)),
        OutFull(size_t(kW) * kH * 4), OutSmall(size_t(kSW) * kSH * 4), CopyFull(OutFull.size()),
        CopySmall(OutSmall.size()) {}
  ~TPeer() {
    sws_freeContext(Full);
    sws_freeContext(Small);
  }
  void Run(const TPicture &p) {
    const uint8_t *src[4] = {p.Y.data(), p.U.data(), p.V.data(), nullptr};
    int ss[4] = {kW, kW / 2, kW / 2, 0};
    uint8_t *df[4] = {OutFull.data(), nullptr, nullptr, nullptr};
    int dfs[4] = {kW * 4, 0, 0, 0};
    sws_scale(Full, src, ss, 0, kH, df, dfs);
    uint8_t *ds[4] = {OutSmall.data(), nullptr, nullptr, nullptr};
    int dss[4] = {kSW * 4, 0, 0, 0};
    sws_scale(Small, src, ss, 0, kH, ds, dss);
    std::memcpy(CopyFull.data(), OutFull.data(), OutFull.size());
    std::memcpy(CopySmall.data(), OutSmall.data(), OutSmall.size());
    benchmark::DoNotOptimize(CopyFull.data());
    benchmark::DoNotOptimize(CopySmall.data());
  }
};

class TCompose {
public:
  TCompose() {
    D3D = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, Dev.ReleaseAndGetAddressOf());
    Dev->CreateOffscreenPlainSurface(kW, kH, D3DFMT_YV12, D3DPOOL_DEFAULT, Video.ReleaseAndGetAddressOf(), nullptr);
    Dev->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, Full.ReleaseAndGetAddressOf(), nullptr);
    Dev->CreateRenderTarget(kSW, kSH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, Small.ReleaseAndGetAddressOf(), nullptr);
    Dev->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, Depth.ReleaseAndGetAddressOf(), nullptr);
    Dev->CreateTexture(64, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, Label.ReleaseAndGetAddressOf(), nullptr);
    D3DLOCKED_RECT lr;
    Label->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] =
            ((x / 3 + y / 4) % 3 == 0) ? 0xFFFFFFFF : 0x00000000;
    Label->UnlockRect(0);
    OutFull.resize(size_t(kW) * kH * 4);
    OutSmall.resize(size_t(kSW) * kSH * 4);
  }

  void Upload(const TPicture &p) {
    D3DLOCKED_RECT lr;
    Video->LockRect(&lr, nullptr, D3DLOCK_DISCARD);
    auto *b = static_cast<uint8_t *>(lr.pBits);
    for (int y = 0; y < kH; ++y) std::memcpy(b + size_t(y) * lr.Pitch, &p.Y[size_t(y) * kW], kW);
    int cp = lr.Pitch / 2;
    uint8_t *v = b + size_t(lr.Pitch) * kH, *u = v + size_t(cp) * (kH / 2);
    for (int y = 0; y < kH / 2; ++y) {
      std::memcpy(v + size_t(y) * cp, &p.V[size_t(y) * (kW / 2)], kW / 2);
      std::memcpy(u + size_t(y) * cp, &p.U[size_t(y) * (kW / 2)], kW / 2);
    }
    Video->UnlockRect();
  }

  void Shapes(int n) {
    Dev->SetRenderTarget(0, Full.Get());
    Dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Dev->SetFVF(kFVF);
    Dev->BeginScene();
    for (int i = 0; i < n; ++i) {
      float cx = float(100 + (i * 137) % 1700), cy = float(80 + (i * 251) % 900);
      V.clear();
      switch (i % 6) {
      case 0: // ring rectangle
        Plain(false);
        for (auto [dx, dy] : {std::pair{-60, -40}, {60, -40}, {60, 40}, {-60, 40}, {-60, -40}}) Add(cx + dx, cy + dy, 0xFF00FF00);
        Dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, V.data(), sizeof(TVertex));
        break;
      case 1: { // thick line
        Plain(false);
        float x0 = cx - 80, y0 = cy - 30, x1 = cx + 80, y1 = cy + 30, len = std::hypot(x1 - x0, y1 - y0);
        float nx = -(y1 - y0) / len * 2, ny = (x1 - x0) / len * 2;
        Add(x0 + nx, y0 + ny, 0xFFFF0000);
        Add(x1 + nx, y1 + ny, 0xFFFF0000);
        Add(x1 - nx, y1 - ny, 0xFFFF0000);
        Add(x0 - nx, y0 - ny, 0xFFFF0000);
        Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, V.data(), sizeof(TVertex));
        break;
      }
      case 2: // translucent hexagon
        Plain(true);
        Add(cx, cy, 0x80FF0000);
        for (int k = 0; k <= 6; ++k) Add(cx + 50 * std::cos(k * 1.0472f), cy + 50 * std::sin(k * 1.0472f), 0x80FF0000);
        Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 6, V.data(), sizeof(TVertex));
        break;
      case 3: // circle with border
        Plain(false);
        Add(cx, cy, 0xFF3060C0);
        for (int k = 0; k <= 20; ++k) Add(cx + 30 * std::cos(k * 0.31416f), cy + 30 * std::sin(k * 0.31416f), 0xFF3060C0);
        Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 20, V.data(), sizeof(TVertex));
        for (auto &v : V) v.C = 0xFFFFFFFF;
        Dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 20, V.data() + 1, sizeof(TVertex));
        break;
      case 4: // text label: textured quad with alpha test
        Dev->SetTexture(0, Label.Get());
        Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        Dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        Dev->SetRenderState(D3DRS_ALPHAREF, 17);
        Dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        Add(cx - 0.5f, cy - 0.5f, 0xFFFFFF00, 0, 0);
        Add(cx + 63.5f, cy - 0.5f, 0xFFFFFF00, 1, 0);
        Add(cx + 63.5f, cy + 15.5f, 0xFFFFFF00, 1, 1);
        Add(cx - 0.5f, cy + 15.5f, 0xFFFFFF00, 0, 1);
        Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, V.data(), sizeof(TVertex));
        Dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        break;
      default: // path band
        Plain(true);
        for (int k = 0; k < 12; ++k) {
          float x = cx - 120 + k * 20, y = cy + 20 * std::sin(k * 0.7f);
          Add(x, y - 5, 0x6000FFFF);
          Add(x, y + 5, 0x6000FFFF);
        }
        Dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 22, V.data(), sizeof(TVertex));
        break;
      }
    }
    Dev->EndScene();
  }

  void ReadBack() {
    for (auto [s, out, w, h] : {std::tuple{Full.Get(), &OutFull, kW, kH}, std::tuple{Small.Get(), &OutSmall, kSW, kSH}}) {
      D3DLOCKED_RECT lr;
      s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
      for (int y = 0; y < h; ++y)
        std::memcpy(out->data() + size_t(y) * w * 4, static_cast<uint8_t *>(lr.pBits) + size_t(y) * lr.Pitch, size_t(w) * 4);
      s->UnlockRect();
    }
    benchmark::DoNotOptimize(OutFull.data());
  }

  // The tracker's figures over the large target: the watched area filled where a fan leaves the stencil odd,
  // then per object its path band (49 points, 2 px wide), its box with thick corner marks and its label; the
  // caption on a dark box at the bottom.
  void TrackerScene(int AObjects) {
    Dev->SetRenderTarget(0, Full.Get());
    Dev->SetDepthStencilSurface(Depth.Get());
    Dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    Dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    Dev->SetFVF(kFVF);
    Dev->BeginScene();
    // The watched area: a star of 14 corners over most of the picture.
    const D3DRECT area{60, 40, kW - 60, kH - 40};
    Dev->Clear(1, &area, D3DCLEAR_STENCIL, 0, 0, 0);
    Plain(false);
    Dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INVERT);
    Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    V.clear();
    for (int k = 0; k < 14; ++k) {
      const float r = k % 2 ? 300.0f : 480.0f;
      Add(kW / 2 + r * 1.6f * std::cos(k * 0.4488f), kH / 2 + r * std::sin(k * 0.4488f), 0xFF000000);
    }
    Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 12, V.data(), sizeof(TVertex));
    Dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    Dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESS);
    Dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
    Plain(true);
    V.clear();
    for (auto [x, y] : {std::pair{60, 40}, {kW - 60, 40}, {kW - 60, kH - 40}, {60, kH - 40}}) Add(float(x), float(y), 0x4000FF40);
    Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, V.data(), sizeof(TVertex));
    Dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    for (int i = 0; i < AObjects; ++i) {
      const float cx = float(150 + (i * 337) % 1600), cy = float(120 + (i * 211) % 820);
      // The path band: a strip along a wavy line of 49 points.
      Plain(true);
      V.clear();
      for (int k = 0; k < 49; ++k) {
        const float x = cx - 240 + k * 10, y = cy + 60 * std::sin(k * 0.21f + i);
        Add(x, y - 1, 0xC0FF8000);
        Add(x, y + 1, 0xC0FF8000);
      }
      Dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 96, V.data(), sizeof(TVertex));
      // The box and its corner marks.
      Plain(false);
      V.clear();
      for (auto [dx, dy] : {std::pair{-40, -60}, {40, -60}, {40, 60}, {-40, 60}, {-40, -60}}) Add(cx + dx, cy + dy, 0xFFFFFF00);
      Dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, V.data(), sizeof(TVertex));
      for (auto [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        const float x = cx + sx * 40, y = cy + sy * 60;
        V.clear();
        Add(x, y, 0xFFFFFF00);
        Add(x - sx * 20, y, 0xFFFFFF00);
        Add(x - sx * 20, y - sy * 3, 0xFFFFFF00);
        Add(x - sx * 3, y - sy * 3, 0xFFFFFF00);
        Add(x - sx * 3, y - sy * 30, 0xFFFFFF00);
        Add(x, y - sy * 30, 0xFFFFFF00);
        Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, V.data(), sizeof(TVertex));
      }
      DrawLabel(cx - 40, cy - 78);
    }
    // The caption.
    Plain(false);
    V.clear();
    for (auto [x, y] : {std::pair{0, kH - 52}, {420, kH - 52}, {420, kH}, {0, kH}}) Add(float(x), float(y), 0xFF000000);
    Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, V.data(), sizeof(TVertex));
    for (int k = 0; k < 6; ++k) DrawLabel(4.0f + k * 64, kH - 44.0f);
    // Read back in the scene, as the codec does, with the pool's row copy.
    D3DLOCKED_RECT lr;
    if (Full->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      SoftD3D9::TRenderPool::CopyRows(OutFull.data(), kW * 4, static_cast<const uint8_t *>(lr.pBits), lr.Pitch,
                                      size_t(kW) * 4, kH);
      Full->UnlockRect();
    }
    Dev->EndScene();
  }

  IDirect3DDevice9 *Device() const { return Dev.Get(); }
  IDirect3DSurface9 *Target() const { return Full.Get(); }

  // The uploaded picture over the whole large target.
  void StretchPicture() { Dev->StretchRect(Video.Get(), nullptr, Full.Get(), nullptr, D3DTEXF_NONE); }

  void Frame(const TPicture &p, int n) {
    Upload(p);
    Dev->StretchRect(Video.Get(), nullptr, Full.Get(), nullptr, D3DTEXF_NONE);
    Dev->StretchRect(Video.Get(), nullptr, Small.Get(), nullptr, D3DTEXF_LINEAR);
    Shapes(n);
    ReadBack();
  }

private:
  void Plain(bool blend) {
    Dev->SetTexture(0, nullptr);
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
    Dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    Dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  void Add(float x, float y, D3DCOLOR c, float u = 0, float v = 0) { V.push_back(TVertex{x, y, 0, 1, c, u, v}); }
  void DrawLabel(float x, float y) {
    Dev->SetTexture(0, Label.Get());
    Dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    Dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    Dev->SetRenderState(D3DRS_ALPHAREF, 17);
    Dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    V.clear();
    Add(x - 0.5f, y - 0.5f, 0xFFFFFFFF, 0, 0);
    Add(x + 63.5f, y - 0.5f, 0xFFFFFFFF, 1, 0);
    Add(x + 63.5f, y + 15.5f, 0xFFFFFFFF, 1, 1);
    Add(x - 0.5f, y + 15.5f, 0xFFFFFFFF, 0, 1);
    Dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, V.data(), sizeof(TVertex));
    Dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }

  ZRPtr<IDirect3D9> D3D;
  ZRPtr<IDirect3DDevice9> Dev;
  ZRPtr<IDirect3DSurface9> Video, Full, Small, Depth;
  ZRPtr<IDirect3DTexture9> Label;
  std::vector<TVertex> V;
  std::vector<uint8_t> OutFull, OutSmall;
};

double PeerMs(const TPicture &p) {
  static double ms = [&] {
    TPeer peer;
    peer.Run(p);
    auto t0 = std::chrono::steady_clock::now();
    constexpr int kRuns = 20;
    for (int i = 0; i < kRuns; ++i) peer.Run(p);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kRuns;
  }();
  return ms;
}

const TPicture &Picture() {
  static TPicture p;
  return p;
}

// A picture as the custom layers show it, over the whole large target: a texture of ASide x ASide * 9 / 16
// texels, stretched over the target with the engine's linear filter, modulated by white
// and blended with the vertex alpha AAlpha. Beside it the same quad in one flat blended colour, and the
// frame's own picture stretched into the target.
class TPictureQuad {
public:
  TPictureQuad(TCompose &ACompose, int ASide, bool ASquare = false)
      : C(ACompose), W(ASide), H(ASquare ? ASide : std::max(1, ASide * 9 / 16)) {
    C.Device()->CreateTexture(UINT(W), UINT(H), 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                              Texture.ReleaseAndGetAddressOf(), nullptr);
    D3DLOCKED_RECT lr;
    Texture->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lr.pBits) + y * lr.Pitch)[x] =
            0xFF000000u | uint32_t(x * 255 / W) << 16 | uint32_t(y * 255 / H) << 8 | 0x40;
    Texture->UnlockRect(0);
  }
  void Draw(uint32_t AAlpha, bool ATextured) { Draw(AAlpha, ATextured, 0, 0, float(kW), float(kH)); }
  void Draw(uint32_t AAlpha, bool ATextured, float AX0, float AY0, float AX1, float AY1) {
    IDirect3DDevice9 *d = C.Device();
    d->SetRenderTarget(0, C.Target());
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetTexture(0, ATextured ? Texture.Get() : nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, ATextured ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, ATextured ? D3DTA_TEXTURE : D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetFVF(kFVF);
    const D3DCOLOR c = AAlpha << 24 | (ATextured ? 0xFFFFFF : 0x3080C0);
    const TVertex quad[4] = {{AX0, AY0, 0, 1, c, 0, 0}, {AX1, AY0, 0, 1, c, 1, 0}, {AX1, AY1, 0, 1, c, 1, 1},
                             {AX0, AY1, 0, 1, c, 0, 1}};
    d->BeginScene();
    d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TVertex));
    d->EndScene();
    d->SetTexture(0, nullptr);
  }

private:
  TCompose &C;
  int W, H;
  ZRPtr<IDirect3DTexture9> Texture;
};

// Per frame: the frame's own picture stretched into the 1080p target, a flat blended quad over it and a picture
// of state.range(0) texels across (alpha state.range(1)) over it. "ratio" is the picture's time over the
// stretch's ("ratio_fastest" of the fastest iterations), "ratio_flat" over the flat quad's.
void BM_PictureOverPanel1080p(benchmark::State &state) {
  TCompose c;
  c.Upload(Picture());
  TPictureQuad picture(c, int(state.range(0)));
  const uint32_t alpha = uint32_t(state.range(1));
  // The fastest of the iterations as well: other work on the machine only ever adds to a run's time.
  double stretch = 0, flat = 0, textured = 0, fastest[3] = {1e9, 1e9, 1e9};
  auto ms = [](auto t0) { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    c.StretchPicture();
    double t = ms(t0);
    stretch += t;
    fastest[0] = std::min(fastest[0], t);
    t0 = std::chrono::steady_clock::now();
    picture.Draw(alpha, false);
    t = ms(t0);
    flat += t;
    fastest[1] = std::min(fastest[1], t);
    t0 = std::chrono::steady_clock::now();
    picture.Draw(alpha, true);
    t = ms(t0);
    textured += t;
    fastest[2] = std::min(fastest[2], t);
  }
  const double n = double(state.iterations());
  state.counters["stretch_ms"] = stretch / n;
  state.counters["flat_ms"] = flat / n;
  state.counters["picture_ms"] = textured / n;
  state.counters["picture_fastest_ms"] = fastest[2];
  state.counters["ratio"] = stretch > 0 ? textured / stretch : 0;
  state.counters["ratio_fastest"] = fastest[2] / fastest[0];
  state.counters["ratio_flat"] = flat > 0 ? textured / flat : 0;
}
BENCHMARK(BM_PictureOverPanel1080p)->ArgsProduct({{16, 640, 1920, 4096}, {255, 128}})->Unit(benchmark::kMillisecond);

// A square picture of state.range(0) texels a side shown 82 times in a 300 x 169 place (as an earlier report's
// record of 200 such commands draws them within the layers' budget), against the same places in a flat colour.
void BM_PictureInPlaces1080p(benchmark::State &state) {
  TCompose c;
  c.Upload(Picture());
  TPictureQuad picture(c, int(state.range(0)), true);
  double flat = 0, textured = 0;
  auto ms = [](auto t0) { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 82; ++i) picture.Draw(255, false, 100, 75, 400, 243.75f);
    flat += ms(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 82; ++i) picture.Draw(255, true, 100, 75, 400, 243.75f);
    textured += ms(t0);
  }
  const double n = double(state.iterations());
  state.counters["flat_ms"] = flat / n;
  state.counters["picture_ms"] = textured / n;
  state.counters["ns_per_picture_pixel"] = textured / n * 1e6 / (82.0 * 300 * 169);
}
BENCHMARK(BM_PictureInPlaces1080p)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Peer_SwscalePlusMemcpy(benchmark::State &state) {
  TPeer peer;
  for (auto _ : state) peer.Run(Picture());
}
BENCHMARK(BM_Peer_SwscalePlusMemcpy)->Unit(benchmark::kMillisecond);

void BM_ComposeFrame(benchmark::State &state) {
  TCompose c;
  const TPicture &p = Picture();
  double peer = PeerMs(p);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    c.Frame(p, int(state.range(0)));
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  double ms = total / double(state.iterations());
  state.counters["frame_ms"] = ms;
  state.counters["peer_ms"] = peer;
  state.counters["ratio"] = ms / peer;
}
BENCHMARK(BM_ComposeFrame)->Arg(0)->Arg(16)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond);

// The drawing alone at 1080p, for the per-primitive cost.
void BM_OverlayPrimitives1080p(benchmark::State &state) {
  TCompose c;
  for (auto _ : state) c.Shapes(int(state.range(0)));
}
BENCHMARK(BM_OverlayPrimitives1080p)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond);

double CpuMs(clockid_t AClock) {
  timespec t{};
  clock_gettime(AClock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The picture stretched into the target, the tracker's figures over it and the frame read back, with a pool of
// state.range(1) threads. caller_cpu_ms: CPU time of the calling thread per frame; pool_cpu_ms: of every other
// thread of the process (the workers); caller_share: the calling thread's part of both.
void BM_TrackerFrame1080p(benchmark::State &state) {
  SoftD3D9::TRenderPool::SetThreads(int(state.range(1)));
  {
    TCompose c;
    const TPicture &p = Picture();
    c.Upload(p);
    double wall = 0, caller = 0, all = 0;
    for (auto _ : state) {
      const double thread0 = CpuMs(CLOCK_THREAD_CPUTIME_ID), process0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      const auto t0 = std::chrono::steady_clock::now();
      c.StretchPicture();
      c.TrackerScene(int(state.range(0)));
      wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      caller += CpuMs(CLOCK_THREAD_CPUTIME_ID) - thread0;
      all += CpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0;
    }
    const double n = double(state.iterations());
    state.counters["frame_ms"] = wall / n;
    state.counters["caller_cpu_ms"] = caller / n;
    state.counters["pool_cpu_ms"] = (all - caller) / n;
    state.counters["caller_share"] = all > 0 ? caller / all : 0;
  }
  SoftD3D9::TRenderPool::SetThreads(0);
}
BENCHMARK(BM_TrackerFrame1080p)->ArgsProduct({{50}, {2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
