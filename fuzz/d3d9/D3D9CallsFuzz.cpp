// Random call sequences on a software device: resources of every pool and format, states, draws with
// random vertices (extreme and non-finite ones included), indexed draws whose vertex lists are longer or
// shorter than their index lists, copies, fills, locks and GDI views. Beyond the sanitizers, the unused bytes
// at the end of every surface row must come out untouched, and the calls played on one thread and with the
// scenes kept and rasterised in bands on the render pool must leave every byte of every surface the same; once
// the devices are gone, no worker of the pool is left running.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Impl.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/d3d9/SoftD3D9.h"

namespace {

class TReader {
public:
  TReader(const uint8_t *d, size_t n) : FData(d), FSize(n) {}
  bool More() const { return FPos < FSize; }
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint32_t U32() { return uint32_t(Byte()) | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24; }
  uint32_t Pick(uint32_t n) { return n ? Byte() % n : 0; }
  template <class T, size_t N> T Of(const T (&a)[N]) { return a[Pick(N)]; }
  // Mostly on-screen coordinates, sometimes far out, sometimes not numbers at all.
  float Coord() {
    uint8_t k = Byte();
    if (k < 200) return float(int(Byte()) - 40) + float(Byte()) / 256.0f;
    if (k < 220) return float(int32_t(U32())) / 16.0f;
    if (k < 230) return std::numeric_limits<float>::quiet_NaN();
    if (k < 240) return (k & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    if (k < 250) return (k & 1) ? 1e30f : -1e30f;
    float f;
    uint32_t bits = U32();
    std::memcpy(&f, &bits, 4);
    return f;
  }
  float Unit() { return float(Byte()) / 255.0f * 2.0f - 0.5f; }

private:
  const uint8_t *FData;
  size_t FSize;
  size_t FPos = 0;
};

struct TGuarded {
  ZRPtr<IDirect3DSurface9> Surface;
  std::vector<uint8_t> Padding; // bytes past each row's pixels, as they were at creation
  UINT RowBytes = 0, Height = 0;
};

UINT RowBytes(D3DFORMAT f, UINT w) {
  switch (f) {
  case D3DFMT_X8R8G8B8:
  case D3DFMT_A8R8G8B8: return w * 4;
  case D3DFMT_R5G6B5:
  case D3DFMT_A4R4G4B4: return w * 2;
  case D3DFMT_YUY2: return (w + 1) / 2 * 4;
  default: return w;
  }
}

// Snapshot of the row padding of a lockable surface (luma plane for planar formats).
bool Snapshot(IDirect3DSurface9 *s, TGuarded &g, bool compare) {
  D3DSURFACE_DESC d;
  s->GetDesc(&d);
  D3DLOCKED_RECT lr;
  if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return true;
  UINT rb = RowBytes(d.Format, d.Width);
  bool ok = true;
  std::vector<uint8_t> pad;
  for (UINT y = 0; y < d.Height; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(lr.pBits) + size_t(y) * lr.Pitch;
    pad.insert(pad.end(), row + rb, row + lr.Pitch);
  }
  s->UnlockRect();
  if (compare) ok = pad == g.Padding;
  else g.Padding = std::move(pad);
  return ok;
}

struct TVertex {
  float X, Y, Z, W;
  D3DCOLOR C;
  float U, V;
};

// Every byte of a surface, padding and planes included.
void AppendBytes(IDirect3DSurface9 *s, std::vector<uint8_t> &out) {
  const SoftD3D9::TSurface *t = SoftD3D9::AsSurface(s);
  if (!t) return;
  const D3DSURFACE_DESC &d = t->Desc();
  out.insert(out.end(), t->Bits(), t->Bits() + SoftD3D9::StorageFor(d.Format, t->Pitch(), d.Height));
}

// Plays the calls the input spells with the render pool at AThreads threads; answers the bytes of every
// surface the calls made or drew into, and of the depth-stencil buffer.
std::vector<uint8_t> Play(const uint8_t *data, size_t size, int AThreads) {
  SoftD3D9::TRenderPool::SetThreads(AThreads);
  TReader r(data, size);
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 48;
  pp.BackBufferHeight = 40;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  ZRPtr<IDirect3DDevice9> dev;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, dev.ReleaseAndGetAddressOf()) != D3D_OK)
    abort();

  std::vector<TGuarded> surfaces; // render targets, plain surfaces, texture levels
  std::vector<ZRPtr<IDirect3DTexture9>> textures;
  std::vector<ZRPtr<IDirect3DVertexBuffer9>> vbs;
  ZRPtr<IDirect3DStateBlock9> block;
  auto guard = [&](ZRPtr<IDirect3DSurface9> s) {
    TGuarded g;
    g.Surface = s;
    Snapshot(s.Get(), g, false);
    surfaces.push_back(std::move(g));
  };
  {
    ZRPtr<IDirect3DSurface9> bb;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf());
    guard(bb);
  }
  auto anySurface = [&]() -> IDirect3DSurface9 * {
    if (surfaces.empty() || r.Pick(8) == 0) return nullptr;
    return surfaces[r.Pick(uint32_t(surfaces.size()))].Surface.Get();
  };
  auto randomRect = [&](RECT &rc) {
    rc.left = int(r.Byte() % 70) - 4;
    rc.top = int(r.Byte() % 70) - 4;
    rc.right = rc.left + int(r.Byte() % 70) - 2;
    rc.bottom = rc.top + int(r.Byte() % 70) - 2;
  };
  const D3DFORMAT rtFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4};
  const D3DFORMAT texFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_L8};
  const D3DFORMAT plainFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_L8,
                                    D3DFMT_YUY2,     D3DFMT_YV12,     D3DFMT_NV12};
  const DWORD states[] = {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
                          D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_ALPHATESTENABLE, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC,
                          D3DRS_CULLMODE, D3DRS_STENCILENABLE, D3DRS_STENCILFUNC, D3DRS_STENCILPASS,
                          D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILREF, D3DRS_STENCILMASK,
                          D3DRS_STENCILWRITEMASK, D3DRS_COLORWRITEENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE,
                          D3DRS_LIGHTING, D3DRS_SCISSORTESTENABLE, D3DRS_TEXTUREFACTOR};
  const DWORD stageStates[] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP,
                               D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_TEXCOORDINDEX};
  const DWORD samplerStates[] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
  const DWORD fvfs[] = {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                        D3DFVF_XYZ | D3DFVF_TEX1, D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0)};
  const D3DPRIMITIVETYPE prims[] = {D3DPT_LINELIST, D3DPT_LINESTRIP, D3DPT_TRIANGLELIST, D3DPT_TRIANGLEFAN,
                                    D3DPT_TRIANGLESTRIP};

  dev->BeginScene();
  for (int steps = 0; r.More() && steps < 200; ++steps) {
    switch (r.Pick(22)) {
    case 0: {
      ZRPtr<IDirect3DSurface9> s;
      if (surfaces.size() < 12 &&
          dev->CreateRenderTarget(1 + r.Pick(64), 1 + r.Pick(64), r.Of(rtFormats), D3DMULTISAMPLE_NONE, 0, TRUE,
                                  s.ReleaseAndGetAddressOf(), nullptr) == D3D_OK)
        guard(s);
      break;
    }
    case 1: {
      ZRPtr<IDirect3DTexture9> t;
      uint8_t kind = r.Byte() % 3;
      DWORD usage = kind == 0 ? 0 : kind == 1 ? D3DUSAGE_DYNAMIC : D3DUSAGE_RENDERTARGET;
      D3DPOOL pool = kind == 0 ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
      D3DFORMAT f = kind == 2 ? r.Of(rtFormats) : r.Of(texFormats);
      if (textures.size() < 6 &&
          dev->CreateTexture(1 + r.Pick(32), 1 + r.Pick(32), r.Pick(4), usage, f, pool, t.ReleaseAndGetAddressOf(),
                             nullptr) == D3D_OK) {
        D3DLOCKED_RECT lr;
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(0, &desc);
        if (t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD) == D3D_OK) {
          uint8_t seed = r.Byte();
          for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < RowBytes(desc.Format, desc.Width); ++x)
              static_cast<uint8_t *>(lr.pBits)[size_t(y) * lr.Pitch + x] = uint8_t(seed + x * 7 + y * 13);
          t->UnlockRect(0);
        }
        ZRPtr<IDirect3DSurface9> level;
        t->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        guard(level);
        textures.push_back(t);
      }
      break;
    }
    case 2: {
      ZRPtr<IDirect3DSurface9> s;
      D3DPOOL pool = r.Pick(4) == 0 ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
      if (surfaces.size() < 12 && dev->CreateOffscreenPlainSurface(1 + r.Pick(64), 1 + r.Pick(64), r.Of(plainFormats),
                                                                     pool, s.ReleaseAndGetAddressOf(), nullptr) == D3D_OK)
        guard(s);
      break;
    }
    case 3: dev->SetRenderTarget(0, anySurface()); break;
    case 4: dev->SetTexture(0, textures.empty() || r.Pick(4) == 0 ? nullptr : textures[r.Pick(uint32_t(textures.size()))].Get()); break;
    case 5: dev->SetRenderState(r.Of(states), r.Pick(3) == 0 ? r.U32() : r.Pick(11)); break;
    case 6: dev->SetTextureStageState(r.Pick(2), r.Of(stageStates), r.Pick(4) == 0 ? r.U32() : r.Pick(8)); break;
    case 7: dev->SetSamplerState(0, r.Of(samplerStates), r.Pick(5)); break;
    case 8: {
      D3DVIEWPORT9 vp{r.Pick(50), r.Pick(50), r.Pick(70), r.Pick(70), r.Unit(), r.Unit()};
      dev->SetViewport(&vp);
      break;
    }
    case 9: {
      RECT rc;
      randomRect(rc);
      dev->SetScissorRect(&rc);
      break;
    }
    case 10: {
      D3DRECT rects[2];
      DWORD n = r.Pick(3);
      for (DWORD i = 0; i < n; ++i) {
        RECT rc;
        randomRect(rc);
        rects[i] = D3DRECT{rc.left, rc.top, rc.right, rc.bottom};
      }
      dev->Clear(n, n ? rects : nullptr, r.Pick(8), r.U32(), r.Unit(), r.Byte());
      break;
    }
    case 11:
    case 12:
    case 13: {
      DWORD fvf = r.Of(fvfs);
      dev->SetFVF(fvf);
      D3DPRIMITIVETYPE t = r.Of(prims);
      UINT count = 1 + r.Pick(8);
      UINT need = t == D3DPT_LINELIST ? count * 2 : t == D3DPT_LINESTRIP ? count + 1 : t == D3DPT_TRIANGLELIST ? count * 3 : count + 2;
      std::vector<TVertex> v(need);
      for (auto &x : v) {
        x = TVertex{r.Coord(), r.Coord(), r.Unit(), r.Pick(4) ? 1.0f : r.Unit(), r.U32(), r.Unit() * 3, r.Unit() * 3};
      }
      // The layouts read from the same records: XYZ ones see W as the diffuse colour's slot, which is fine.
      UINT stride = sizeof(TVertex);
      if (r.Pick(5) == 0) {
        // The indices pick from a list of vertices that may be longer or shorter than they are, and that may
        // start past vertices none of them picks; now and then an index lies outside it.
        const UINT first = r.Pick(3);
        const uint8_t shape = r.Byte();
        const UINT vertices = shape < 200 ? 1 + r.Pick(need + 4) : shape < 250 ? 1 + r.Pick(need) : 500 + r.Pick(3000);
        v.resize(first + vertices, TVertex{r.Coord(), r.Coord(), 0.5f, 1.0f, r.U32(), 0, 0});
        std::vector<uint32_t> idx(need);
        for (auto &i : idx) i = r.Pick(16) ? first + r.Pick(vertices) : r.Pick(first + vertices + 2);
        if (r.Pick(3) == 0) {
          dev->DrawIndexedPrimitiveUP(t, first, vertices, count, idx.data(), D3DFMT_INDEX32, v.data(), stride);
        } else {
          std::vector<uint16_t> idx16(idx.begin(), idx.end());
          dev->DrawIndexedPrimitiveUP(t, first, vertices, count, idx16.data(), D3DFMT_INDEX16, v.data(), stride);
        }
      } else {
        dev->DrawPrimitiveUP(t, count, v.data(), stride);
      }
      break;
    }
    case 14: {
      RECT sr, dr;
      randomRect(sr);
      randomRect(dr);
      dev->StretchRect(anySurface(), r.Pick(2) ? &sr : nullptr, anySurface(), r.Pick(2) ? &dr : nullptr,
                       D3DTEXTUREFILTERTYPE(r.Pick(4)));
      break;
    }
    case 15: {
      RECT rc;
      randomRect(rc);
      dev->ColorFill(anySurface(), r.Pick(2) ? &rc : nullptr, r.U32());
      break;
    }
    case 16: {
      D3DMATRIX m;
      for (auto &row : m.m)
        for (float &f : row) f = r.Pick(3) ? r.Unit() : r.Coord();
      const DWORD which[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
      dev->SetTransform(r.Of(which), &m);
      break;
    }
    case 17: {
      IDirect3DSurface9 *s = anySurface();
      if (!s) break;
      RECT rc;
      randomRect(rc);
      D3DLOCKED_RECT lr;
      if (s->LockRect(&lr, r.Pick(2) ? &rc : nullptr, 0) == D3D_OK) {
        static_cast<uint8_t *>(lr.pBits)[0] ^= 0x5A;
        s->UnlockRect();
      }
      break;
    }
    case 18: {
      IDirect3DSurface9 *s = anySurface();
      HDC dc = nullptr;
      if (s && s->GetDC(&dc) == D3D_OK) {
        for (int y = 0; y < dc->Height; ++y) reinterpret_cast<uint32_t *>(dc->Bits + size_t(y) * dc->Pitch)[dc->Width - 1] = r.U32();
        s->ReleaseDC(dc);
      }
      break;
    }
    case 19: {
      if (!block) {
        if (dev->BeginStateBlock() == D3D_OK) {
          dev->SetRenderState(r.Of(states), r.Pick(9));
          dev->EndStateBlock(block.ReleaseAndGetAddressOf());
        }
      } else {
        r.Pick(2) ? block->Apply() : block->Capture();
      }
      break;
    }
    case 20: {
      if (vbs.size() < 3) {
        ZRPtr<IDirect3DVertexBuffer9> vb;
        if (dev->CreateVertexBuffer(sizeof(TVertex) * (1 + r.Pick(12)), D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT,
                                    vb.ReleaseAndGetAddressOf(), nullptr) == D3D_OK) {
          void *p;
          D3DVERTEXBUFFER_DESC desc;
          vb->GetDesc(&desc);
          if (vb->Lock(0, 0, &p, D3DLOCK_DISCARD) == D3D_OK) {
            for (size_t i = 0; i + 4 <= desc.Size; i += 4) {
              float f = r.Coord();
              std::memcpy(static_cast<uint8_t *>(p) + i, &f, 4);
            }
            vb->Unlock();
          }
          vbs.push_back(vb);
        }
      } else {
        dev->SetFVF(r.Of(fvfs));
        dev->SetStreamSource(0, vbs[r.Pick(3)].Get(), r.Pick(2) * 4, sizeof(TVertex));
        dev->DrawPrimitive(r.Of(prims), r.Pick(4), 1 + r.Pick(6));
      }
      break;
    }
    default:
      if (r.Pick(2)) {
        dev->EndScene();
        dev->BeginScene();
      } else {
        SoftD3D9::LoseDevice(dev.Get());
        dev->TestCooperativeLevel();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
      }
      break;
    }
  }
  dev->EndScene();
  for (auto &g : surfaces)
    if (!Snapshot(g.Surface.Get(), g, true)) abort(); // something was written past a row's pixels
  // Whatever a scene left kept (a lost device ends none) runs before the bytes are taken.
  SoftD3D9::AsDevice(dev.Get())->Core().FlushScene();
  std::vector<uint8_t> bytes;
  for (auto &g : surfaces) AppendBytes(g.Surface.Get(), bytes);
  ZRPtr<IDirect3DSurface9> depth;
  if (dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()) == D3D_OK) AppendBytes(depth.Get(), bytes);
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> one = Play(data, size, 1);
  if (Play(data, size, 3) != one) abort(); // the bands left other bytes than one thread
  // The pool's workers end with the last device: the input's devices are gone, so no thread of ours is left.
  if (SoftD3D9::TRenderPool::RunningWorkers() != 0) {
    std::fprintf(stderr, "d3d9_calls: %d render workers left once every device was gone\n",
                 SoftD3D9::TRenderPool::RunningWorkers());
    abort();
  }
  SoftD3D9::TRenderPool::SetThreads(0);
  return 0;
}
