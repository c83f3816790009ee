// Test support for the display engine: an engine fixture on the software Direct3D device, a Direct3D object
// that presents an adapter with other capabilities, a device that runs out of video memory on request, and
// capture of the debug log and of dialogs.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/DDraw.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win/CodePage.h"
#include "platform/win/DebugOutput.h"
#include "tests/TestSupport.h"

namespace DisplayTest {

using test_support::TDebugLog;

// Collects message dialogs while it lives.
class TDialogCapture {
public:
  // The sink that was there before is kept, so captures nest as long as they end in reverse order.
  // The installed lambda points at this object, which must therefore stay where it is.
  TDialogCapture() {
    FOld = SetMessageDlgSink([this](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      // Each dialog is answered with mrOk at once, so code under test never waits for a user.
      Texts.push_back(AMsg);
      return mrOk;
    });
  }
  ~TDialogCapture() { SetMessageDlgSink(FOld); }
  std::vector<std::string> Texts;

private:
  TMessageDlgSink FOld;
};

// How a texture of TOddLockTexture answers a lock of its level 0.
enum class TOddLock { Fails, NoPointer, ShortPitch };

// A texture that forwards every call to a software texture, except that a lock of level 0 fails, answers
// no pointer, or answers a pitch one pixel shorter than a row.
class TOddLockTexture : public TInterfacedObject, public IDirect3DTexture9 {
public:
  // Takes over the caller's pointer; the inner texture lives at least as long as this wrapper.
  TOddLockTexture(ZRPtr<IDirect3DTexture9> AInner, TOddLock AKind) : FInner(std::move(AInner)), FKind(AKind) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DTexture9)
  HRESULT GetDevice(IDirect3DDevice9 **p) override { return FInner->GetDevice(p); }
  D3DRESOURCETYPE GetType() override { return FInner->GetType(); }
  DWORD GetLevelCount() override { return FInner->GetLevelCount(); }
  void GenerateMipSubLevels() override { FInner->GenerateMipSubLevels(); }
  HRESULT GetLevelDesc(UINT l, D3DSURFACE_DESC *p) override { return FInner->GetLevelDesc(l, p); }
  HRESULT GetSurfaceLevel(UINT l, IDirect3DSurface9 **p) override { return FInner->GetSurfaceLevel(l, p); }
  // Fails answers before the inner texture is touched, so no lock is left open. The other two
  // kinds lock for real and then alter the answer, so the caller still owes an UnlockRect.
  HRESULT LockRect(UINT l, D3DLOCKED_RECT *p, const RECT *r, DWORD f) override {
    // Higher mip levels behave normally for each kind.
    if (l != 0) return FInner->LockRect(l, p, r, f);
    if (FKind == TOddLock::Fails) return D3DERR_INVALIDCALL;
    HRESULT hr = FInner->LockRect(l, p, r, f);
    if (SUCCEEDED(hr) && FKind == TOddLock::NoPointer) p->pBits = nullptr;
    // The short pitch assumes four bytes a pixel: a width of 16 gives 16 * 4 - 4 = 60 instead of
    // 64. Only the reported number changes, not the layout of the memory behind it.
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(hr) && FKind == TOddLock::ShortPitch && SUCCEEDED(FInner->GetLevelDesc(0, &desc)))
      p->Pitch = INT(desc.Width) * 4 - 4;
    return hr;
  }
  HRESULT UnlockRect(UINT l) override { return FInner->UnlockRect(l); }
  HRESULT AddDirtyRect(const RECT *r) override { return FInner->AddDirtyRect(r); }

protected:
  ~TOddLockTexture() override = default;

private:
  ZRPtr<IDirect3DTexture9> FInner;
  TOddLock FKind;
};

// A device that forwards every call to a software device, except that CreateTexture answers
// D3DERR_OUTOFVIDEOMEMORY while OutOfMemory is above zero (counting it down), and hands out textures whose
// lock answers OddLock while OddLocks is above zero (counting it down). It counts CreateTexture calls.
class TOutOfMemoryDevice : public TInterfacedObject, public IDirect3DDevice9 {
public:
  explicit TOutOfMemoryDevice(ZRPtr<IDirect3DDevice9> AInner) : FInner(std::move(AInner)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3DDevice9)
  std::atomic<int> OutOfMemory{0};
  // Counts textures really handed out; a refused or failed creation does not use one up.
  std::atomic<int> OddLocks{0};
  // Read at the moment a texture is wrapped and then fixed for that texture. Set it before raising
  // OddLocks.
  TOddLock OddLock = TOddLock::Fails;
  // Raised before anything else is decided, so refused calls are included.
  std::atomic<int> CreateTextureCalls{0};
  // A borrowed pointer without a reference of its own, good only while this wrapper lives.
  IDirect3DDevice9 *Inner() const { return FInner.Get(); }

  // Memory refusals come first, odd locks second. With OutOfMemory and OddLocks both 1, the first
  // call fails, the second hands out an odd texture and the third a plain one.
  HRESULT CreateTexture(UINT W, UINT H, UINT L, DWORD U, D3DFORMAT F, D3DPOOL P, IDirect3DTexture9 **pp,
                        HANDLE *s) override {
    ++CreateTextureCalls;
    if (OutOfMemory > 0) {
      --OutOfMemory;
      // Cleared so that a caller cannot mistake an old pointer for a new texture.
      if (pp) *pp = nullptr;
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    HRESULT hr = FInner->CreateTexture(W, H, L, U, F, P, pp, s);
    if (SUCCEEDED(hr) && pp && *pp && OddLocks > 0) {
      --OddLocks;
      // Attach takes over the reference CreateTexture gave out, so the inner texture goes when its
      // wrapper does.
      IDirect3DTexture9 *odd = new TOddLockTexture(ZRPtr<IDirect3DTexture9>::Attach(*pp), OddLock);
      // A new object starts without a reference; this one is the caller's, as with a plain
      // CreateTexture.
      odd->AddRef();
      *pp = odd;
    }
    return hr;
  }
  HRESULT TestCooperativeLevel() override { return FInner->TestCooperativeLevel(); }
  UINT GetAvailableTextureMem() override { return FInner->GetAvailableTextureMem(); }
  HRESULT EvictManagedResources() override { return FInner->EvictManagedResources(); }
  // The inner device does not know of a TFakeDirect3D that handed out this wrapper, so the answer
  // is not that fake.
  HRESULT GetDirect3D(IDirect3D9 **p) override { return FInner->GetDirect3D(p); }
  // These caps do not pass through TFakeDirect3D::EditCaps, which changes only what the Direct3D
  // object reports.
  HRESULT GetDeviceCaps(D3DCAPS9 *p) override { return FInner->GetDeviceCaps(p); }
  HRESULT GetDisplayMode(UINT i, D3DDISPLAYMODE *p) override { return FInner->GetDisplayMode(i, p); }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pp, IDirect3DSwapChain9 **p) override {
    return FInner->CreateAdditionalSwapChain(pp, p);
  }
  HRESULT GetSwapChain(UINT i, IDirect3DSwapChain9 **p) override { return FInner->GetSwapChain(i, p); }
  UINT GetNumberOfSwapChains() override { return FInner->GetNumberOfSwapChains(); }
  // The counters are left as they are, so refusals still pending carry over a reset.
  HRESULT Reset(D3DPRESENT_PARAMETERS *pp) override { return FInner->Reset(pp); }
  HRESULT Present(const RECT *a, const RECT *b, HWND w, const RGNDATA *r) override {
    return FInner->Present(a, b, w, r);
  }
  HRESULT GetBackBuffer(UINT a, UINT b, D3DBACKBUFFER_TYPE t, IDirect3DSurface9 **p) override {
    return FInner->GetBackBuffer(a, b, t, p);
  }
  // OutOfMemory concerns CreateTexture alone. Vertex buffers, render targets and the other
  // surfaces succeed or fail as the inner device decides.
  HRESULT CreateVertexBuffer(UINT l, DWORD u, DWORD f, D3DPOOL p, IDirect3DVertexBuffer9 **v, HANDLE *s) override {
    return FInner->CreateVertexBuffer(l, u, f, p, v, s);
  }
  HRESULT CreateRenderTarget(UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE m, DWORD q, BOOL l,
                             IDirect3DSurface9 **p, HANDLE *s) override {
    return FInner->CreateRenderTarget(w, h, f, m, q, l, p, s);
  }
  HRESULT CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT f, D3DMULTISAMPLE_TYPE m, DWORD q, BOOL d,
                                    IDirect3DSurface9 **p, HANDLE *s) override {
    return FInner->CreateDepthStencilSurface(w, h, f, m, q, d, p, s);
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9 *a, IDirect3DSurface9 *b) override {
    return FInner->GetRenderTargetData(a, b);
  }
  HRESULT StretchRect(IDirect3DSurface9 *a, const RECT *b, IDirect3DSurface9 *c, const RECT *d,
                      D3DTEXTUREFILTERTYPE f) override {
    return FInner->StretchRect(a, b, c, d, f);
  }
  HRESULT ColorFill(IDirect3DSurface9 *s, const RECT *r, D3DCOLOR c) override { return FInner->ColorFill(s, r, c); }
  HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT f, D3DPOOL p, IDirect3DSurface9 **s,
                                      HANDLE *h2) override {
    return FInner->CreateOffscreenPlainSurface(w, h, f, p, s, h2);
  }
  HRESULT SetRenderTarget(DWORD i, IDirect3DSurface9 *s) override { return FInner->SetRenderTarget(i, s); }
  HRESULT GetRenderTarget(DWORD i, IDirect3DSurface9 **s) override { return FInner->GetRenderTarget(i, s); }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9 *s) override { return FInner->SetDepthStencilSurface(s); }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9 **s) override { return FInner->GetDepthStencilSurface(s); }
  HRESULT BeginScene() override { return FInner->BeginScene(); }
  HRESULT EndScene() override { return FInner->EndScene(); }
  HRESULT Clear(DWORD n, const D3DRECT *r, DWORD f, D3DCOLOR c, float z, DWORD s) override {
    return FInner->Clear(n, r, f, c, z, s);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX *m) override { return FInner->SetTransform(t, m); }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX *m) override { return FInner->GetTransform(t, m); }
  HRESULT SetViewport(const D3DVIEWPORT9 *v) override { return FInner->SetViewport(v); }
  HRESULT GetViewport(D3DVIEWPORT9 *v) override { return FInner->GetViewport(v); }
  HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override { return FInner->SetRenderState(s, v); }
  HRESULT GetRenderState(D3DRENDERSTATETYPE s, DWORD *v) override { return FInner->GetRenderState(s, v); }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE t, IDirect3DStateBlock9 **p) override {
    return FInner->CreateStateBlock(t, p);
  }
  HRESULT BeginStateBlock() override { return FInner->BeginStateBlock(); }
  HRESULT EndStateBlock(IDirect3DStateBlock9 **p) override { return FInner->EndStateBlock(p); }
  HRESULT GetTexture(DWORD s, IDirect3DBaseTexture9 **t) override { return FInner->GetTexture(s, t); }
  // The pointer goes on unchanged, so a TOddLockTexture reaches the software device still wrapped.
  HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9 *t) override { return FInner->SetTexture(s, t); }
  HRESULT GetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD *v) override {
    return FInner->GetTextureStageState(s, t, v);
  }
  HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override {
    return FInner->SetTextureStageState(s, t, v);
  }
  HRESULT GetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD *v) override {
    return FInner->GetSamplerState(s, t, v);
  }
  HRESULT SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) override {
    return FInner->SetSamplerState(s, t, v);
  }
  HRESULT SetScissorRect(const RECT *r) override { return FInner->SetScissorRect(r); }
  HRESULT GetScissorRect(RECT *r) override { return FInner->GetScissorRect(r); }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE t, UINT s, UINT c) override { return FInner->DrawPrimitive(t, s, c); }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE t, UINT c, const void *d, UINT s) override {
    return FInner->DrawPrimitiveUP(t, c, d, s);
  }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE t, UINT m, UINT n, UINT c, const void *i, D3DFORMAT f,
                                 const void *d, UINT s) override {
    return FInner->DrawIndexedPrimitiveUP(t, m, n, c, i, f, d, s);
  }
  HRESULT SetFVF(DWORD f) override { return FInner->SetFVF(f); }
  HRESULT GetFVF(DWORD *f) override { return FInner->GetFVF(f); }
  HRESULT SetStreamSource(UINT n, IDirect3DVertexBuffer9 *b, UINT o, UINT s) override {
    return FInner->SetStreamSource(n, b, o, s);
  }
  HRESULT GetStreamSource(UINT n, IDirect3DVertexBuffer9 **b, UINT *o, UINT *s) override {
    return FInner->GetStreamSource(n, b, o, s);
  }

protected:
  ~TOutOfMemoryDevice() override = default;

private:
  ZRPtr<IDirect3DDevice9> FInner;
};

// A Direct3D object over the software one whose caps, format answers and device creation a test can change.
class TFakeDirect3D : public TInterfacedObject, public IDirect3D9 {
public:
  explicit TFakeDirect3D(ZRPtr<IDirect3D9> AInner) : FInner(std::move(AInner)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirect3D9)

  std::function<void(D3DCAPS9 &)> EditCaps;
  // Formats CheckDeviceFormat and CheckDeviceFormatConversion refuse.
  std::vector<D3DFORMAT> RefusedFormats;
  HRESULT CreateDeviceResult = S_OK; // a failure code makes CreateDevice fail with it
  bool WrapDevices = false;          // hand out TOutOfMemoryDevice wrappers
  // Holds its own reference, so a test can still read the counters after the engine has let the
  // device go. The next wrapped creation replaces it.
  ZRPtr<TOutOfMemoryDevice> LastWrapped;

  UINT GetAdapterCount() override { return FInner->GetAdapterCount(); }
  HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9 *p) override {
    return FInner->GetAdapterIdentifier(a, f, p);
  }
  HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE *p) override { return FInner->GetAdapterDisplayMode(a, p); }
  HRESULT CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT b, BOOL w) override {
    return FInner->CheckDeviceType(a, t, f, b, w);
  }
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT af, DWORD u, D3DRESOURCETYPE r, D3DFORMAT f) override {
    // The refusal goes by format alone, whatever the usage or resource type asked about.
    if (Refused(f)) return D3DERR_NOTAVAILABLE;
    return FInner->CheckDeviceFormat(a, t, af, u, r, f);
  }
  HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT r, D3DFORMAT d) override {
    return FInner->CheckDepthStencilMatch(a, t, f, r, d);
  }
  HRESULT CheckDeviceFormatConversion(UINT a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override {
    // Only the source format is looked up; the target format is left to the inner object.
    if (Refused(s)) return D3DERR_NOTAVAILABLE;
    return FInner->CheckDeviceFormatConversion(a, t, s, d);
  }
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9 *p) override {
    HRESULT hr = FInner->GetDeviceCaps(a, t, p);
    // Applied on top of the real caps at each successful query, so a test states only the
    // differences.
    if (SUCCEEDED(hr) && EditCaps) EditCaps(*p);
    return hr;
  }
  HMONITOR GetAdapterMonitor(UINT a) override { return FInner->GetAdapterMonitor(a); }
  HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND w, DWORD f, D3DPRESENT_PARAMETERS *pp,
                       IDirect3DDevice9 **p) override {
    // The inner object is not asked at all, and LastWrapped keeps its former value.
    if (FAILED(CreateDeviceResult)) {
      if (p) *p = nullptr;
      return CreateDeviceResult;
    }
    HRESULT hr = FInner->CreateDevice(a, t, w, f, pp, p);
    if (SUCCEEDED(hr) && WrapDevices && p && *p) {
      // The wrapper takes over the inner device's reference and ends up with two of its own: one
      // held by LastWrapped, and one added below for the caller.
      LastWrapped = new TOutOfMemoryDevice(ZRPtr<IDirect3DDevice9>::Attach(*p));
      *p = LastWrapped.Get();
      (*p)->AddRef();
    }
    return hr;
  }

protected:
  ~TFakeDirect3D() override = default;

private:
  // An empty list refuses nothing, which is the state a new fake starts in.
  bool Refused(D3DFORMAT AFormat) const {
    for (D3DFORMAT f : RefusedFormats)
      if (f == AFormat) return true;
    return false;
  }
  ZRPtr<IDirect3D9> FInner;
};

// Installs a fake Direct3D object for every creation while it lives.
class TFakeDirect3DScope {
public:
  TFakeDirect3DScope() {
    Fake = new TFakeDirect3D(ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION)));
    ZRPtr<TFakeDirect3D> fake = Fake;
    // The lambda keeps its own reference, so the fake lives as long as the factory does, and each
    // creation gets this same object. A request for the Ex interface gets null, which leaves only
    // the plain one.
    SetDirect3DFactory([fake](bool AEx) -> ZRPtr<IDirect3D9> { return AEx ? nullptr : ZRPtr<IDirect3D9>(fake); });
  }
  // Clears the factory instead of putting an earlier one back, so these scopes do not nest.
  ~TFakeDirect3DScope() { SetDirect3DFactory(nullptr); }
  ZRPtr<TFakeDirect3D> Fake;
};

// The codec's view of the software adapter, without running the check: X8R8G8B8 back buffers, YV12 pictures,
// monitoring allowed.
inline void SetCodecVideoFeatures() {
  // A fresh struct first, so that no field changed by an earlier test lingers; the assignments
  // must follow it.
  VideoFeatures = TZRVideoFeatures{};
  VideoFeatures.BackBufferFormat = D3DFMT_X8R8G8B8;
  VideoFeatures.ImageFormat = zrpfYV12;
  VideoFeatures.ImageSurfaceFormat = D3DFMT_YV12;
  VideoFeatures.HWImageFormat = zrpfYV12;
  VideoFeatures.ClientCanMonitoring = true;
  VideoFeatures.Blend_DestColor = D3DBLEND_DESTCOLOR;
  VideoFeatures.StrechRectFilter = D3DTEXF_LINEAR;
  // Lives outside the struct, so it needs its own reset.
  AvailableFeatures = ZRAllFeatures;
}

// The engine on the software device, with every process-wide switch restored afterwards. The screen shows
// the device's adapters, so that the monitors a test plugs in or out are the engine's monitors.
class TEngineTest : public ::testing::Test {
protected:
  // Screen source, monitors and video features are settled before the engine is created, so it
  // starts from known values.
  void SetUp() override {
    SetScreenSource(TScreenSource::Direct3DAdapters);
    SoftD3D9::ResetMonitors();
    SoftD3D9::SetDirect3D9ExAvailable(false);
    SetCodecVideoFeatures();
    CreateDirectXEngine();
  }
  void TearDown() override {
    // The engine goes first, while the hooks and the factory it ran with are still installed. Only
    // then are the switches put back.
    DestroyDirectXEngine();
    SetDirectXHooks(TZRDirectXHooks{});
    SetDirect3DFactory(nullptr);
    DisableDXVAVideoProcessor = false;
    SoftD3D9::ResetMonitors();
    SoftD3D9::SetDirect3D9ExAvailable(false);
    // Drops what a test changed in VideoFeatures, such as a lowered MaxTextureSize.
    SetCodecVideoFeatures();
    SetScreenSource(TScreenSource::Display);
  }
  // Valid only between SetUp and TearDown, the lifetime of the engine.
  TZRDirectXResourceMgr &Mgr() { return *DirectXResourceMgr; }
  // A device as the device manager makes it, owned by the test.
  std::unique_ptr<TZRDirectX> NewDevice(const std::string &AName = "DirectX0") {
    // The last argument makes the constructor load pictures too, and it throws if a real image
    // link lacks one of them.
    return std::make_unique<TZRDirectX>(nullptr, 0, AName, true, 0, 0, false, true);
  }
};

// A glyph-cache font that records what happens to it; installed with TFastFontScope.
class TFakeFastFont : public TInterfacedObject, public IZRFastDirectXFont {
public:
  explicit TFakeFastFont(int32_t AHeight) : Height(AHeight) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRFastDirectXFont)
  const int32_t Height;
  // Raised by the lost and reset calls below, so a test can check that both came, and how often.
  std::atomic<int> Lost{0}, Reset{0};
  std::vector<std::string> Saved;
  bool IsValid() override { return true; }
  // Drawing reports success without touching a device, so no pixels can be expected from this
  // font.
  HRESULT DrawText(const std::string &, const TZRTextInfo &, uint32_t, uint32_t) override { return S_OK; }
  HRESULT DrawText(const std::string &, const TZRDXRect &, uint32_t, uint32_t, float, uint32_t) override {
    return S_OK;
  }
  // Gives default text information for any text, so layout must not be tested with it.
  TZRTextInfo GetTextInfo(const std::string &, const TZRDXRect &, uint32_t, float) override { return {}; }
  void OnLostDevice() override { ++Lost; }
  void OnResetDevice(IDirect3DDevice9 *) override { ++Reset; }
  // Only the name is noted; no file is written.
  void SaveToFile(const std::string &AFileName) override { Saved.push_back(AFileName); }

protected:
  ~TFakeFastFont() override = default;
};

// Installs a fast-font factory that makes TFakeFastFont objects and keeps them in Made.
class TFastFontScope {
public:
  TFastFontScope() {
    // Set before the factory goes in, because Make is a static function without captured state and
    // finds the scope only through this pointer.
    Current() = this;
    FOld = SetFastDirectXFontFactory(&Make);
  }
  ~TFastFontScope() {
    SetFastDirectXFontFactory(FOld);
    // Leaves null, not an outer scope, so just one scope should be alive at a time.
    Current() = nullptr;
  }
  std::vector<ZRPtr<TFakeFastFont>> Made;

private:
  // Returned by reference, so that the constructor and destructor can assign the one static
  // pointer behind it.
  static TFastFontScope *&Current() {
    static TFastFontScope *current = nullptr;
    return current;
  }
  static ZRPtr<IZRFastDirectXFont> Make(IDirect3DDevice9 *, int32_t AHeight, uint32_t, bool, uint32_t, uint32_t,
                                        uint32_t, uint32_t, const std::u16string &, TZRInitialFontCacheSize) {
    ZRPtr<TFakeFastFont> font = new TFakeFastFont(AHeight);
    // Made holds a second reference, so a font's counters can be read after the engine has dropped
    // it.
    if (Current()) Current()->Made.push_back(font);
    return font;
  }
  TZRFastDirectXFontFactory FOld;
};

// A 32-bit bottom-up BMP file of AWidth x AHeight pixels of one BGRA colour.
inline std::vector<uint8_t> MakeBmp(int32_t AWidth, int32_t AHeight, uint32_t AColor) {
  // The 54 bytes are a 14-byte file header and a 40-byte info header. Four-byte pixels need no row
  // padding, so 4 x 4 takes 54 + 64 = 118 bytes. Fields not set below stay zero, among them
  // compression, which means plain pixels.
  std::vector<uint8_t> f(54 + size_t(AWidth) * size_t(AHeight) * 4);
  // Writes the low byte first, as BMP requires: 0xFF0000FF becomes FF 00 00 FF, which is blue,
  // green, red, alpha.
  auto put32 = [&f](size_t AAt, uint32_t AValue) {
    for (int i = 0; i < 4; ++i) f[AAt + size_t(i)] = uint8_t(AValue >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, uint32_t(f.size()));
  // Where the pixels start, followed by the size of the info header.
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(AWidth));
  // A positive height is what makes the rows run bottom-up.
  put32(22, uint32_t(AHeight));
  // One plane, then 32 bits a pixel. Both are 16-bit fields whose high byte stays zero.
  f[26] = 1;
  f[28] = 32;
  for (size_t p = 54; p < f.size(); p += 4) put32(p, AColor);
  return f;
}

// The first pixel of mip level 0 of a texture. A default-pool texture cannot be locked; it is read through a
// PNG file loaded back into a managed texture.
inline uint32_t FirstTexel(IDirect3DTexture9 *ATexture) {
  D3DLOCKED_RECT lr{};
  if (SUCCEEDED(ATexture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) {
    uint32_t v = *static_cast<const uint32_t *>(lr.pBits);
    ATexture->UnlockRect(0);
    return v;
  }
  // The process ID keeps test programs that run side by side from overwriting each other's file.
  const std::u16string file = u"/tmp/korvane-display-texel-" + Utf8ToUtf16(std::to_string(getpid())) + u".png";
  // 0xDEADBEEF stands for a texture that could not be read, so a comparison with an expected
  // colour fails instead of crashing.
  if (FAILED(D3DXSaveTextureToFileW(reinterpret_cast<LPCWSTR>(file.c_str()), D3DXIFF_PNG, ATexture, nullptr)))
    return 0xDEADBEEF;
  ZRPtr<IDirect3DDevice9> device;
  ATexture->GetDevice(device.ReleaseAndGetAddressOf());
  ZRPtr<IDirect3DTexture9> copy;
  // Original size, a single level and no filtering, so the first pixel comes back as it was saved.
  // The managed pool makes the copy lockable.
  HRESULT hr = D3DXCreateTextureFromFileExW(device.Get(), reinterpret_cast<LPCWSTR>(file.c_str()), D3DX_DEFAULT_NONPOW2,
                                            D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                            D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr,
                                            copy.ReleaseAndGetAddressOf());
  // Removed before the result is looked at, so a failed load leaves no file behind.
  std::remove(Utf16ToUtf8(file).c_str());
  if (FAILED(hr)) return 0xDEADBEEF;
  // The copy is managed and can be locked, so the recursion ends one level down.
  return FirstTexel(copy.Get());
}

// The description starts zeroed, so a GetDesc that fills in nothing shows as a size of 0 x 0.
inline D3DSURFACE_DESC DescOf(IDirect3DSurface9 *ASurface) {
  D3DSURFACE_DESC d{};
  ASurface->GetDesc(&d);
  return d;
}

// The primitives of the draw calls ADevice's call log holds since it was last taken (the log is taken).
inline long DrawnPrimitives(IDirect3DDevice9 *ADevice) {
  long n = 0;
  // Taking the log empties it. Call this once before the drawing of interest to discard what came
  // earlier.
  for (const std::string &call : SoftD3D9::TakeRecording(ADevice)) {
    const size_t open = call.find('(');
    const std::string name = call.substr(0, open);
    // The zero-based place of the primitive count, which differs per call: type, start, count for
    // DrawPrimitive, but type, count for DrawPrimitiveUP.
    const int arg = name == "DrawPrimitive"            ? 2
                    : name == "DrawPrimitiveUP"        ? 1
                    : name == "DrawIndexedPrimitiveUP" ? 3
                                                       : -1;
    if (arg < 0) continue;
    // Steps past arg commas to the count. For "DrawPrimitive(4,0,2)" it skips "4," and "0,", and
    // stol reads 2 and stops at the bracket.
    size_t at = open + 1;
    for (int i = 0; i < arg; ++i) at = call.find(',', at) + 1;
    n += std::stol(call.substr(at));
  }
  return n;
}

// A small windowed device of the software Direct3D, apart from the engine's own devices; nil when it cannot
// be made.
inline ZRPtr<IDirect3DDevice9> MakeSmallDevice(UINT AWidth = 16, UINT AHeight = 16) {
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  D3DPRESENT_PARAMETERS pp{};
  // The size is given outright, as there is no window to take it from.
  pp.BackBufferWidth = AWidth;
  pp.BackBufferHeight = AHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  ZRPtr<IDirect3DDevice9> device;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, device.ReleaseAndGetAddressOf()) !=
      D3D_OK)
    return nullptr;
  return device;
}

// A hardware picture as a decoder hands it out: a frame holding a reference on an NV12 surface, decoded on
// adapter AAdapter.
inline ZRPtr<IZRImage> HardwareImage(IDirect3DSurface9 *ASurface, int32_t AWidth, int32_t AHeight,
                                     int32_t AAdapter = 0) {
  AVFrame *f = av_frame_alloc();
  f->width = AWidth;
  f->height = AHeight;
  f->format = AV_PIX_FMT_DXVA2_VLD;
  // This reference belongs to the buffer made next, whose free callback releases it when the last
  // frame sharing the buffer goes. The caller's own reference is untouched.
  ASurface->AddRef();
  // The buffer has no bytes of its own; it exists only to tie the surface's lifetime to the frame.
  f->buf[0] = av_buffer_create(
      nullptr, 0, [](void *AOpaque, uint8_t *) { static_cast<IDirect3DSurface9 *>(AOpaque)->Release(); }, ASurface, 0);
  // For DXVA2 frames FFmpeg keeps the surface pointer in data[3], not pixels.
  f->data[3] = reinterpret_cast<uint8_t *>(ASurface);
  return CreateImageFromAVFrame(f, AAdapter);
}

// An effect that writes down what it is asked, one line per call: "SetFloat(boost,1.5)",
// "SetValue(texInc,0.125,0.25)", "SetTexture(OrigTex,texture)", "SetTechnique(Sharpen)", "Begin(0)",
// "BeginPass(0)", "EndPass", "End". Handles are the names they were looked up by.
class TRecordingEffect : public TInterfacedObject, public ID3DXEffect {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, ID3DXEffect)
  std::vector<std::string> Calls;

  // The handle is the caller's own character pointer, not a copy, so the name must outlive it. Any
  // name is found, so a missing parameter cannot be played through here.
  D3DXHANDLE GetParameterByName(D3DXHANDLE, LPCSTR AName) override { return AName; }
  D3DXHANDLE GetTechniqueByName(LPCSTR AName) override { return AName; }
  HRESULT SetFloat(D3DXHANDLE AParam, float AValue) override {
    return Add("SetFloat(" + std::string(AParam) + "," + Number(AValue) + ")");
  }
  HRESULT SetValue(D3DXHANDLE AParam, const void *AData, UINT ABytes) override {
    std::string line = "SetValue(" + std::string(AParam);
    // Reads the bytes as floats, four at a time, and drops a remainder: 10 bytes give two numbers.
    for (UINT i = 0; i + 4 <= ABytes; i += 4) {
      float f;
      // Copied instead of cast, because AData need not be aligned for a float.
      std::memcpy(&f, static_cast<const uint8_t *>(AData) + i, 4);
      line += "," + Number(f);
    }
    return Add(line + ")");
  }
  HRESULT SetTexture(D3DXHANDLE AParam, IDirect3DBaseTexture9 *ATexture) override {
    // Only whether a texture was given is written, as an address would differ from run to run.
    return Add("SetTexture(" + std::string(AParam) + (ATexture ? ",texture)" : ",nil)"));
  }
  HRESULT SetTechnique(D3DXHANDLE ATechnique) override { return Add("SetTechnique(" + std::string(ATechnique) + ")"); }
  HRESULT Begin(UINT *APasses, DWORD AFlags) override {
    // Two passes are reported for every technique, so a caller that loops over the passes logs
    // BeginPass(0) and BeginPass(1).
    if (APasses) *APasses = 2;
    return Add("Begin(" + std::to_string(AFlags) + ")");
  }
  HRESULT BeginPass(UINT APass) override { return Add("BeginPass(" + std::to_string(APass) + ")"); }
  HRESULT EndPass() override { return Add("EndPass"); }
  HRESULT End() override { return Add("End"); }
  HRESULT OnLostDevice() override { return Add("OnLostDevice"); }
  HRESULT OnResetDevice() override { return Add("OnResetDevice"); }

private:
  // Also supplies the result of the logged calls, which therefore succeed without exception.
  HRESULT Add(std::string ALine) {
    Calls.push_back(std::move(ALine));
    return D3D_OK;
  }
  static std::string Number(float AValue) {
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 1.0 is written as "1", and a third
    // as "0.333333".
    std::snprintf(text, sizeof(text), "%g", double(AValue));
    return text;
  }
};

// The compiler's messages as D3DX hands them over: text with a terminating zero.
class TMessageBuffer : public TInterfacedObject, public ID3DXBuffer {
public:
  // The zero counts towards GetBufferSize, so "ab" reports three bytes.
  explicit TMessageBuffer(const std::string &AText) : FText(AText.begin(), AText.end()) { FText.push_back('\0'); }
  ZR_INTERFACE_TABLE(TInterfacedObject, ID3DXBuffer)
  void *GetBufferPointer() override { return FText.data(); }
  DWORD GetBufferSize() override { return DWORD(FText.size()); }

private:
  std::vector<char> FText;
};

// While it lives, effect files compile: each into a new recording effect (the last one made is Effect), or,
// with Messages set, into nothing but those messages.
class TEffectCompilerScope {
public:
  TEffectCompilerScope() {
    // The compiler callback captures this scope by address, which is why copying is deleted below.
    SoftD3D9::SetEffectCompiler([this](IDirect3DDevice9 *, const std::u16string &AFile, ID3DXEffect **AEffect,
                                       ID3DXBuffer **AMessages) -> HRESULT {
      // Noted before the outcome is decided, so files that fail to compile are listed too.
      Files.push_back(Utf16ToUtf8(AFile));
      if (!Messages.empty()) {
        // Detach gives the buffer's only reference to the caller, who has to release it.
        if (AMessages) *AMessages = ZRPtr<ID3DXBuffer>(new TMessageBuffer(Messages)).Detach();
        return E_FAIL;
      }
      // The scope keeps one reference and the caller gets another, so Calls can be read after the
      // effect has been released. A later compile replaces Effect, leaving earlier ones to their
      // callers.
      Effect = new TRecordingEffect();
      *AEffect = ZRPtr<ID3DXEffect>(Effect.Get()).Detach();
      return D3D_OK;
    });
  }
  // Leaves no compiler installed, so an earlier scope does not come back into force.
  ~TEffectCompilerScope() { SoftD3D9::SetEffectCompiler(nullptr); }
  TEffectCompilerScope(const TEffectCompilerScope &) = delete;
  TEffectCompilerScope &operator=(const TEffectCompilerScope &) = delete;

  // Looked at for each compile, so a test can switch between failure and success while the scope
  // lives.
  std::string Messages;
  std::vector<std::string> Files;
  // Null until the first compile that succeeds.
  ZRPtr<TRecordingEffect> Effect;
};

} // namespace DisplayTest
