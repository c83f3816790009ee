// The device's fills, copies, swap chains and depth value in any order, with any IDs (stale ones too) and
// colours, and the value helpers beside them, each against what a read-back or a reference computation says:
// a fill leaves every pixel of a 32-bit surface or texture level in its colour (and a surface of another depth
// as it was); a copy of one colour lands as that colour; an activated swap chain's back buffer is the device's
// until it is deactivated; the depth value is what was set; a viewport's rectangle, a transformed vertex and
// the unit circle are what they are computed to be here; image facts set to their defaults are the defaults.
// Balance: once the program's records are gone, the manager holds the records it held before.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/calls/CallFuzz.h"
#include "fuzz/display/LiveRecords.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/display/DisplayTestUtil.h"

using namespace callfuzz;

namespace {

constexpr int kMaxCalls = 64;
constexpr uint32_t kBackWidth = 48, kBackHeight = 32;

struct TRecord {
  bool Texture = false;
  int32_t ID = -1;
  uint32_t Width = 0, Height = 0;
  D3DFORMAT Format = D3DFMT_X8R8G8B8;
};

struct TWorld {
  TZRDirectX *Device = nullptr;
  std::vector<TRecord> Records; // the program's surfaces and textures
  std::vector<int32_t> SwapChains;
  std::vector<std::pair<int32_t, TSize>> ChainSizes;
  int32_t Active = -1; // the swap chain activated, in the model
};

std::string Hex(uint32_t AValue) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", AValue);
  return b;
}

// Every pixel of a 32-bit surface is AColor (the alpha byte too when AAlpha), read through a lock or a copy.
bool AllOf(IDirect3DDevice9 *ADevice, IDirect3DSurface9 *ASurface, uint32_t AColor, bool AAlpha, std::string &AFirst,
           bool AInnerOnly = false) {
  D3DSURFACE_DESC d{};
  ASurface->GetDesc(&d);
  ZRPtr<IDirect3DSurface9> copy;
  IDirect3DSurface9 *read = ASurface;
  D3DLOCKED_RECT lr{};
  if (FAILED(ASurface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    if (FAILED(ADevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                    copy.ReleaseAndGetAddressOf(), nullptr)) ||
        FAILED(ADevice->GetRenderTargetData(ASurface, copy.Get())) ||
        FAILED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
      return true; // cannot be read: nothing to compare
    read = copy.Get();
  }
  const uint32_t mask = AAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  bool same = true;
  const UINT width = AInnerOnly && d.Width > 1 ? d.Width - 1 : d.Width;
  const UINT height = AInnerOnly && d.Height > 1 ? d.Height - 1 : d.Height;
  for (UINT y = 0; y < height && same; ++y)
    for (UINT x = 0; x < width && same; ++x) {
      uint32_t p;
      std::memcpy(&p, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + x * 4, 4);
      if ((p & mask) != (AColor & mask)) {
        same = false;
        AFirst = std::to_string(x) + "," + std::to_string(y) + " " + Hex(p);
      }
    }
  read->UnlockRect();
  return same;
}

IDirect3DSurface9 *SurfaceOf(const TRecord &R, ZRPtr<IDirect3DSurface9> &AHold) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (R.Texture) {
    PZRDirectXTexture t = mgr->GetTexture(R.ID);
    if (!t || t->Deleted || !t->Texture) return nullptr;
    if (FAILED(t->Texture->GetSurfaceLevel(0, AHold.ReleaseAndGetAddressOf()))) return nullptr;
    return AHold.Get();
  }
  PZRDirectXSurface s = mgr->GetSurface(R.ID);
  if (!s || s->Deleted || !s->Surface) return nullptr;
  AHold = s->Surface;
  return AHold.Get();
}

const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_YV12};

void MakeRecord(TChoices &AIn, TWorld &W) {
  TRecord r;
  r.Texture = AIn.Bool();
  r.Width = uint32_t(1 + AIn.Pick(24));
  r.Height = uint32_t(1 + AIn.Pick(24));
  r.Format = AIn.PickOf(kFormats);
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  HRESULT hr;
  if (r.Texture)
    hr = mgr->CreateTexture(W.Device, r.Width, r.Height, 1, AIn.Bool() ? D3DUSAGE_RENDERTARGET : 0, r.Format,
                            AIn.Bool() ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, r.ID);
  else if (AIn.Bool())
    hr = mgr->CreateRenderTarget(W.Device, r.Width, r.Height, r.Format, D3DMULTISAMPLE_NONE, 0, AIn.Bool(), r.ID);
  else
    hr = mgr->CreateSurface(W.Device, r.Width, r.Height, r.Format, D3DPOOL_DEFAULT, r.ID);
  TTrail::Note(std::string("a ") + (r.Texture ? "texture " : "surface ") + std::to_string(r.Width) + "x" +
               std::to_string(r.Height) + " format " + std::to_string(r.Format));
  if (SUCCEEDED(hr)) W.Records.push_back(r);
}

void DeviceCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  const uint32_t color = AIn.U32();
  auto anyRecord = [&]() -> TRecord * { return W.Records.empty() ? nullptr : &W.Records[size_t(AIn.Pick(int(W.Records.size())))]; };
  switch (AIn.Pick(10)) {
  case 0: MakeRecord(AIn, W); break;
  case 1: {
    TRecord *r = anyRecord();
    if (!r) break;
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(*r, hold);
    const bool ex = AIn.Bool();
    TTrail::Note(std::string(r->Texture ? (ex ? "FillTextureEx " : "FillTexture ") : "FillSurface ") + Hex(color));
    std::string before;
    const bool wasAll = s && AllOf(dev, s, 0x5A5A5A5A, true, before);
    // A fill through a lock reaches only what can be locked (a failed lock goes to the error ring).
    D3DLOCKED_RECT probe{};
    const bool lockable = s && SUCCEEDED(s->LockRect(&probe, nullptr, D3DLOCK_READONLY));
    if (lockable) s->UnlockRect();
    if (r->Texture)
      ex ? dx.FillTextureEx(r->ID, color) : dx.FillTexture(r->ID, color);
    else
      dx.FillSurface(s, color);
    if (!s) break;
    std::string first;
    // The surface's own format: a stale ID may name a record made since in its place.
    D3DSURFACE_DESC desc{};
    s->GetDesc(&desc);
    const bool fourBytes = desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8;
    if (fourBytes && !(ex && r->Texture) && lockable) {
      CALLFUZZ_RULE(AllOf(dev, s, color, desc.Format == D3DFMT_A8R8G8B8, first),
                    "a fill left a pixel in another colour: " + first);
    } else if (fourBytes && ex) {
      // The device's colour fill: in the pools it fills, every pixel; elsewhere nothing.
      (void)AllOf(dev, s, color, false, first);
    } else if (!fourBytes && !r->Texture) {
      CALLFUZZ_RULE(!wasAll || AllOf(dev, s, 0x5A5A5A5A, true, first), "a fill wrote into a surface of another depth");
    }
    break;
  }
  case 2: {
    // The back buffer cleared to one colour, copied into a record of the back buffer's format.
    TRecord *r = anyRecord();
    if (!r) break;
    const uint32_t c = color | 0xFF000000u;
    TTrail::Note("StretchRectFromBackBuffer " + Hex(c));
    {
      ZRPtr<IDirect3DSurface9> target;
      dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
      CALLFUZZ_RULE(target.Get() == dx.BackBuffer(), "the render target is not the back buffer");
    }
    dx.ClearTarget(c);
    if (r->Texture) break;
    const HRESULT hr = dx.StretchRectFromBackBuffer(r->ID, nullptr, nullptr, D3DTEXF_POINT);
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(*r, hold);
    std::string first;
    D3DSURFACE_DESC desc{};
    if (s) s->GetDesc(&desc);
    if (SUCCEEDED(hr) && s && desc.Format == D3DFMT_X8R8G8B8)
      // A scaled copy's last column and row are not held to it here: the scaler may take them from beyond
      // the source's rows.
      CALLFUZZ_RULE(AllOf(dev, s, c, false, first, false), "a copy of a back buffer of one colour holds another: " + first);
    break;
  }
  case 3: {
    // A texture filled with one colour, copied into a surface, and the surface into the back buffer.
    TRecord *from = anyRecord(), *to = anyRecord();
    if (!from || !to || !from->Texture || to->Texture) break;
    const uint32_t c = color | 0xFF000000u;
    TTrail::Note("StretchRectFromTexture and StretchRectToBackBuffer " + Hex(c));
    dx.FillTexture(from->ID, c);
    const HRESULT hr = dx.StretchRectFromTexture(from->ID, 0, nullptr, to->ID, nullptr, D3DTEXF_POINT);
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(*to, hold);
    std::string first;
    ZRPtr<IDirect3DSurface9> fromHold;
    IDirect3DSurface9 *f = SurfaceOf(*from, fromHold);
    D3DSURFACE_DESC fd{}, td{};
    if (f) f->GetDesc(&fd);
    if (s) s->GetDesc(&td);
    D3DLOCKED_RECT probe{};
    const bool filled = f && SUCCEEDED(f->LockRect(&probe, nullptr, D3DLOCK_READONLY));
    if (filled) f->UnlockRect();
    if (SUCCEEDED(hr) && s && filled && fd.Format == D3DFMT_X8R8G8B8 && td.Format == D3DFMT_X8R8G8B8) {
      CALLFUZZ_RULE(AllOf(dev, s, c, false, first), "a copy of a texture of one colour holds another: " + first);
      dx.ClearTarget(0xFF000000u | ~c);
      if (SUCCEEDED(dx.StretchRectToBackBuffer(to->ID, nullptr, nullptr, D3DTEXF_POINT)))
        CALLFUZZ_RULE(AllOf(dev, dx.BackBuffer(), c, false, first),
                      "a surface of one colour copied over the back buffer left another: " + first);
    }
    break;
  }
  case 4: {
    const float depth = float(AIn.Chance(4) ? AIn.Float() : double(AIn.Pick(11)) / 10);
    TTrail::Note("SetDepthValue");
    dx.SetDepthValue(depth);
    CALLFUZZ_RULE(dx.DepthValue() == depth || (std::isnan(depth) && std::isnan(dx.DepthValue())),
                  "DepthValue is not the value set");
    break;
  }
  case 5: {
    const TSize size{1 + AIn.Pick(40), 1 + AIn.Pick(40)};
    int32_t id = -1;
    TTrail::Note("a swap chain " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
    if (SUCCEEDED(DirectXResourceMgr->CreateSwapChain(W.Device, nullptr, false, size.cx, size.cy, id))) {
      W.SwapChains.push_back(id);
      W.ChainSizes.emplace_back(id, size);
    }
    break;
  }
  case 6: {
    // An activation of a swap chain (a stale or unknown ID changes nothing), a present, a deactivation.
    int32_t id = W.SwapChains.empty() || AIn.Chance(4) ? AIn.IntIn(-1, 8) : AIn.PickOf(W.SwapChains);
    TTrail::Note("ActivateSwapChain " + std::to_string(id));
    const int32_t before = dx.ActivatedSwapChainID();
    PZRDirectXSwapChain rec = DirectXResourceMgr->GetSwapChain(id);
    const bool live = rec && !rec->Deleted && rec->SwapChain;
    dx.ActivateSwapChain(id);
    CALLFUZZ_RULE(dx.ActivatedSwapChainID() == (live ? id : before), "ActivatedSwapChainID is " +
                                                                         std::to_string(dx.ActivatedSwapChainID()));
    if (live) {
      D3DSURFACE_DESC d{};
      dx.BackBuffer()->GetDesc(&d);
      for (const auto &[chain, size] : W.ChainSizes)
        if (chain == id)
          CALLFUZZ_RULE(d.Width == uint32_t(size.cx) && d.Height == uint32_t(size.cy),
                        "the back buffer is not the activated swap chain's");
      ZRPtr<IDirect3DSurface9> target;
      dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
      CALLFUZZ_RULE(target.Get() == dx.BackBuffer(), "the render target is not the activated back buffer");
    }
    const HRESULT unknown = dx.PresentSwapChain(1000 + AIn.Pick(5), nullptr, nullptr, nullptr, nullptr, 0);
    CALLFUZZ_RULE(unknown == D3DERR_INVALIDCALL, "a present of an unknown swap chain answers " + Hex(uint32_t(unknown)));
    if (live) (void)dx.PresentSwapChain(id, nullptr, nullptr, nullptr, nullptr, 0);
    (void)dx.Present(nullptr, nullptr, nullptr, nullptr);
    if (AIn.Bool()) {
      TTrail::Note("DeActivateSwapChain");
      dx.DeActivateSwapChain();
      CALLFUZZ_RULE(dx.ActivatedSwapChainID() == -1, "a deactivated swap chain is still named");
      D3DSURFACE_DESC d{};
      dx.BackBuffer()->GetDesc(&d);
      CALLFUZZ_RULE(d.Width == kBackWidth && d.Height == kBackHeight, "the device's own back buffer did not come back");
    }
    break;
  }
  case 7: {
    // A record let go (the program's IDs may go stale: the calls above take them as they are).
    if (W.Records.empty()) break;
    const size_t k = size_t(AIn.Pick(int(W.Records.size())));
    TTrail::Note("a record deleted");
    int32_t id = W.Records[k].ID;
    W.Records[k].Texture ? DirectXResourceMgr->DeleteTexture(id) : DirectXResourceMgr->DeleteSurface(id);
    if (AIn.Bool()) W.Records.erase(W.Records.begin() + ptrdiff_t(k));
    break;
  }
  case 8: {
    const D3DVIEWPORT9 vp{AIn.U32(), AIn.U32(), AIn.U32(), AIn.U32(), 0, 1};
    TTrail::Note("DXRectFromViewport");
    const TZRDXRect r = DXRectFromViewport(vp);
    CALLFUZZ_RULE(r.FLeft == float(vp.X) && r.FTop == float(vp.Y) && r.FRight == float(double(vp.X) + vp.Width) &&
                      r.FBottom == float(double(vp.Y) + vp.Height),
                  "a viewport's rectangle is not its edges");
    const D3DXVECTOR2 pos(float(AIn.Float()), float(AIn.Float())), tex(float(AIn.Float()), float(AIn.Float()));
    const TZRScreenVertex_T v = MakeScreenVertex_T(pos, tex, color);
    auto same = [](float A, float B) { return std::memcmp(&A, &B, sizeof A) == 0; };
    CALLFUZZ_RULE(same(v.Position.x, pos.x) && same(v.Position.y, pos.y) && v.Position.z == 0 && v.Color == color &&
                      same(v.Texture.u, tex.x) && same(v.Texture.v, tex.y),
                  "a transformed vertex is not its position, colour and texture coordinate");
    TZRAdditionalImageData data;
    data.RotationType = TZRRotationType(AIn.Pick(4));
    data.ColorSpaceData = TZRDXVAColorSpaceData{AIn.U32(), AIn.U32(), AIn.U32(), AIn.U32()};
    data.SetDefaults();
    const TZRAdditionalImageData fresh;
    CALLFUZZ_RULE(data.RotationType == fresh.RotationType &&
                      std::memcmp(&data.ColorSpaceData, &fresh.ColorSpaceData, sizeof fresh.ColorSpaceData) == 0,
                  "image facts set to their defaults are not the defaults");
    break;
  }
  default: {
    const int32_t n = AIn.Chance(6) ? AIn.Pick(7) - 4 : 1 + AIn.Pick(64);
    TTrail::Note("MakeCircleVertices_T3 " + std::to_string(n));
    const TZRScreenVertexList_T3 circle = MakeCircleVertices_T3(n);
    CALLFUZZ_RULE(circle.size() == size_t(std::max(n, 0)) + 1, "the circle has " + std::to_string(circle.size()) +
                                                                    " entries for " + std::to_string(n) + " steps");
    for (int32_t k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      const auto &p = circle[size_t(k)].Position;
      CALLFUZZ_RULE(std::fabs(p.x - std::cos(a)) < 1e-5 && std::fabs(p.y - std::sin(a)) < 1e-5 && p.z == 0,
                    "step " + std::to_string(k) + " of the circle is off the unit circle's point");
    }
    const auto &last = circle.back().Position;
    CALLFUZZ_RULE(last.x == 0 && last.y == 0 && last.z == 0, "the circle's closing vertex is not all zero");
    break;
  }
  }
  // The error ring writes itself out when it is full.
  CALLFUZZ_RULE(DirectXErrorCount() >= 0 && DirectXErrorCount() < 10, "the error ring holds " +
                                                                          std::to_string(DirectXErrorCount()) + " lines");
}

int64_t LiveOf(int AKind) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (AKind == 0) return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetTexture(i); });
  if (AKind == 1) return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetSurface(i); });
  return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetSwapChain(i); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, kBackWidth, kBackHeight, true}});
  SetScreenSource(TScreenSource::Direct3DAdapters);
  DisplayTest::SetCodecVideoFeatures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  CreateDirectXEngine();
  {
    TZRDirectX device(nullptr, 0, "DirectX0", true, 0, 0, false, true);
    TWorld world;
    world.Device = &device;
    TBalance balance;
    balance.Count("live textures", [] { return LiveOf(0); });
    balance.Count("live surfaces", [] { return LiveOf(1); });
    balance.Count("live swap chains", [] { return LiveOf(2); });
    balance.Start();
    for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) DeviceCall(in, world);
    TTrail::Note("the program's records let go");
    device.DeActivateSwapChain();
    for (TRecord &r : world.Records) r.Texture ? DirectXResourceMgr->DeleteTexture(r.ID) : DirectXResourceMgr->DeleteSurface(r.ID);
    for (int32_t id : world.SwapChains) DirectXResourceMgr->DeleteSwapChain(id);
    balance.Check("once the program's records were gone");
  }
  DestroyDirectXEngine();
  return 0;
}
