// The drawing device: creation, default states, render-state setters, device events, scale, queries and
// destruction.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRListRelease.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/DDraw.h"
#include "platform/vcl/Forms.h"
#include "runtime/ZRSysUtils.h"

namespace {

// Mixed vertex processing, multithreaded, keep the FPU state.
constexpr DWORD kBehaviorFlags = D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
// The build stops here if a flag in the header ever changes value: 0x80 for mixed processing, 0x04
// for multithreaded and 0x02 for the FPU state add up to 0x86.
static_assert(kBehaviorFlags == 0x86);

// AddError writes this marker and FormattedErrors searches for the same bytes to strip them, so
// both have to go on using this one constant. The bullet takes three bytes in UTF-8, which makes
// the marker six bytes long.
const char *const kErrorMarker = "  \xE2\x80\xA2 "; // two blanks, a bullet, a blank

// strnlen bounds the read to the array, so a name that fills it without a terminator does not run
// on into the next field. A zeroed identifier gives an empty string.
std::string AdapterDeviceName(const D3DADAPTER_IDENTIFIER9 &AId) {
  return std::string(AId.DeviceName, strnlen(AId.DeviceName, sizeof(AId.DeviceName)));
}

} // namespace

TZRDirectX::TZRDirectX(TWinControl *AOwner, int32_t AAdapter, const std::string &AName, bool ACreateScreenSize,
                       int32_t AWidth, int32_t AHeight, bool ALockableBackbuffer, bool ALoadTextures) {
  // The counter is shared by all devices and atomic, so devices made on different threads still
  // get different serials. The first one gets 1.
  static std::atomic<uint64_t> serials{0};
  FSerial = ++serials;
  // The section is set up before the try block because the catch below calls ReleaseDevice, which
  // enters and deletes it.
  InitializeCriticalSection(&FLock);
  // An exception leaves the constructor (the image link's for a picture it cannot give, or memory that runs
  // out): no destructor runs then, so what the device has set up and registered with the resource manager
  // (its fonts, textures and records) goes first.
  try {
    // FillScaleCache multiplies by this value, so it has to be set before that call. Without an
    // owner the scale is 1.0.
    FCurrentScale = AOwner ? AOwner->ScaleFactor() : 1.0;
    FLockedResource = 0;
    FReferenceCount = 1;
    FCreateScreenSize = ACreateScreenSize;
    FRenderTargetStack = new TZRObjectList<TZRRTStackItem *>(otOwner);
    FActivatedSwapChainID = -1;
    FillScaleCache();
    FName = AName;
    FOwner = AOwner;
    FAdapter = AAdapter;

    // Remembered values only; nothing reaches the device here.
    FDeviceProperties.FBlendOp = D3DBLENDOP_ADD;
    FDeviceProperties.FDestBlend = VideoFeatures.Blend_DestColor;
    // SetAlphaTest(true) reads this value back and sends it to the device, so it decides the
    // comparison until SetAlphaFunc replaces it.
    FDeviceProperties.FAlphaFunc = D3DCMP_GREATER;
    FDeviceProperties.FTextureAddressMode = D3DTADDRESS_WRAP;

    D3DXMatrixIdentity(&FIDMatrix);
    FErrors.clear();
    // AddError clears this flag, so it is raised before the first step that can report an error.
    FValid = true;

    // The extended interface is tried first; if it is unsupported or cannot be created, the plain
    // one takes its place.
    if (VideoFeatures.D3D9ExSupported) FD3D9 = CreateDirect3DObject(true);
    if (!FD3D9) FD3D9 = CreateDirect3DObject(false);
    // Returning here ends the constructor normally: the object exists with FValid false and no
    // FD3DDevice, and its destructor will run later.
    if (!FD3D9) {
      AddError("Cannot create Direct3D.");
      return;
    }
    // The segment circles later test their segment count against MaxPrimitiveCount from these
    // capabilities.
    FD3D9->GetDeviceCaps(UINT(FAdapter), D3DDEVTYPE_HAL, &FCaps);

    FPresentParameters = D3DPRESENT_PARAMETERS{};
    // Negative sizes become 0 before the cast, since -1 as a UINT would ask for 4294967295 pixels.
    // In windowed mode Direct3D takes a size of 0 from the client area of the device window.
    FPresentParameters.BackBufferWidth = UINT(std::max(AWidth, 0));
    FPresentParameters.BackBufferHeight = UINT(std::max(AHeight, 0));
    FPresentParameters.BackBufferFormat = VideoFeatures.BackBufferFormat;
    FPresentParameters.BackBufferCount = 1;
    FPresentParameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    FPresentParameters.MultiSampleQuality = 0;
    // The copy swap effect allows just one back buffer and no multisampling, so the count of 1 and
    // D3DMULTISAMPLE_NONE above belong to this choice.
    FPresentParameters.SwapEffect = D3DSWAPEFFECT_COPY;
    FPresentParameters.hDeviceWindow = nullptr;
    FPresentParameters.Windowed = TRUE;
    FPresentParameters.EnableAutoDepthStencil = TRUE;
    // The eight stencil bits of this format are what the stencil passes work on; a format without
    // stencil would leave them without effect.
    FPresentParameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    FPresentParameters.Flags = ALockableBackbuffer ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    FPresentParameters.FullScreen_RefreshRateInHz = 0;
    // Presenting does not wait for the vertical retrace.
    FPresentParameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    UpdateScreenSize();
    // Taken after UpdateScreenSize, from the sizes as they stand then. SetDefaultStates computes
    // it again before handing it to the device.
    FDefaultViewPort = ViewportFromRect(
        Rect(0, 0, int32_t(FPresentParameters.BackBufferWidth), int32_t(FPresentParameters.BackBufferHeight)));

    HWND focus = FOwner ? FOwner->Handle() : GetDesktopWindow();
    HRESULT hr = E_FAIL;
    // A plain Direct3D 9 object does not offer this interface, so the block is skipped for it.
    if (ZRPtr<IDirect3D9Ex> ex = FD3D9.As<IDirect3D9Ex>()) {
      IDirect3DDevice9Ex *device = nullptr;
      hr = ex->CreateDeviceEx(UINT(FAdapter), D3DDEVTYPE_HAL, focus, kBehaviorFlags, &FPresentParameters, nullptr,
                              &device);
      if (SUCCEEDED(hr) && device) {
        FD3DDevice = ZRPtr<IDirect3DDevice9>::Attach(device);
        FIsD3DEx = true;
        DebugWrite("[DirectX] Using IDirect3DDevice9Ex");
      }
    }
    // Reached with no device either because the extended interface is absent or because
    // CreateDeviceEx failed. In both cases the ordinary call gets a try on the same Direct3D
    // object.
    if (!FD3DDevice) {
      hr = FD3D9->CreateDevice(UINT(FAdapter), D3DDEVTYPE_HAL, focus, kBehaviorFlags, &FPresentParameters,
                               FD3DDevice.ReleaseAndGetAddressOf());
      if (FAILED(hr) || !FD3DDevice) {
        FD3DDevice = nullptr;
        // A call that reports success yet gives no device is recorded as E_FAIL, so the error text
        // never names a success code.
        AddError("Cannot create Direct3D.", FAILED(hr) ? hr : E_FAIL);
        return;
      }
    }

    // This reference must be dropped before any Reset, which Direct3D refuses while a back buffer
    // is still held. DoDestroyDevice does so ahead of the reset in ReleaseDevice.
    hr = FD3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, FBackBuffer.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      AddError("Cannot create Direct3D.", hr);
      return;
    }

    FFontHeight = 15;
    D3DXCreateSprite(FD3DDevice.Get(), FTextSprite.ReleaseAndGetAddressOf());

    if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
      mgr->CreateFont(this, FFontHeight, 0, 700, 0, FALSE, 1, 0, 0, 0, u"Arial", FDirectXFontID);
      mgr->CreateFastFont(this, FFontHeight, 0, 900, 0, FALSE, 1, 5, 2, 0, u"Arial", ifc512, FFontID);
    }
    // Map and write text start out sharing the fast font made above.
    FMapFontID = FFontID;
    FWriteFontID = FFontID;

    // Both tables need room for a 21st vertex besides the 20 on the circle: RenderCircleBorder
    // writes index 20 to close its outline. FCircle serves the screen-space drawing and FCircleM
    // the transformed one.
    FCircle = MakeCircleVertices(20);
    FCircleM = MakeCircleVertices_T(20);
    FCircleCenter = TPoint{};
    FCircleCenterM = TPoint{};

    // One copy of the hooks serves both calls below. Branding textures are loaded before the
    // default states are set and global textures after; a hook that is not set is skipped.
    const TZRDirectXHooks hooks = GetDirectXHooks();
    if (hooks.LoadBrandingTextures) hooks.LoadBrandingTextures(*this, ALoadTextures);
    FDepthValue = 0;
    FTargetMonitorHandle = AdapterDeviceName(GetAdapterID(FAdapter));
    SetDefaultStates();
    if (hooks.LoadGlobalTextures) hooks.LoadGlobalTextures(*this);
  } catch (...) {
    // ReleaseDevice also deletes the critical section, so nothing after it may lock the device.
    // The bare throw passes the original exception on to the creator.
    ReleaseDevice();
    throw;
  }

  // This makes the device invalid even when Direct3D came up, and adds no text to FErrors.
  if (!VideoFeatures.ClientCanMonitoring) FValid = false;
}

TZRDirectX::~TZRDirectX() { ReleaseDevice(); }

// Runs once per object, from the destructor or from the constructor's catch, because it deletes
// the section it enters. Resources go first, then the reset, then the Direct3D pointers.
void TZRDirectX::ReleaseDevice() {
  // A thread that holds the device's section (Lock) finishes first; the section is held through the teardown
  // and left only right before it goes.
  EnterCriticalSection(&FLock);
  DoDestroyDevice();
  // The last reset rebuilds the device's own buffers, which takes memory; short of it the device goes as it
  // is, since destruction cannot fail.
  if (FD3DDevice) {
    try {
      FD3DDevice->Reset(&FPresentParameters);
    } catch (const std::bad_alloc &) {
    }
  }
  FD3D9 = nullptr;
  FD3DDevice = nullptr;
  ReleaseListQuietly(FRenderTargetStack);
  LeaveCriticalSection(&FLock);
  DeleteCriticalSection(&FLock);
}

// FD3DDevice is still set while the manager and the handlers run, so they can release what they
// made on it. Only afterwards does ReleaseDevice drop it.
void TZRDirectX::DoDestroyDevice() {
  FreeVideoProcessor();
  FBackBuffer = nullptr;
  FTextSprite = nullptr;
  SetGPUDecoderDevice(nullptr);
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->DestroyDevice(this);
  // The device goes whatever its handlers do: one that raises is passed over. A record that an earlier
  // handler unregistered (often because it freed the record's owner) is not called.
  std::exception_ptr ignored;
  ForEachDeviceEvent([&](const TZRDeviceEvents &e) {
    if (e.OnDestroy) CallHandler(ignored, [&] { e.OnDestroy(this); });
  });
  // The device keeps no registration afterwards, not even one made during its destruction.
  FDeviceEvents.clear();
}

// The section is recursive: a thread that already holds it may call Lock again, and needs one
// UnLock for each Lock. FLockedResource counts these holds and is changed only inside the section.
void TZRDirectX::Lock() {
  EnterCriticalSection(&FLock);
  ++FLockedResource;
}

void TZRDirectX::UnLock() {
  // Counted down before leaving, while this thread still owns the section.
  --FLockedResource;
  LeaveCriticalSection(&FLock);
}

// Each entry starts with its own line break, so the collected text begins with one too. Any error
// also makes the device invalid.
void TZRDirectX::AddError(const std::string &AText) {
  FErrors += "\r\n";
  FErrors += kErrorMarker;
  FErrors += AText;
  FValid = false;
}

void TZRDirectX::AddError(const std::string &AText, HRESULT AResult) {
  AddError(AText);
  // The shorter overload has just put AText at the very end, so the code's name lands directly
  // behind it.
  FErrors += " (" + DirectXErrorName(AResult) + ")";
}

std::string TZRDirectX::FormattedErrors() const {
  std::string r = FErrors;
  const std::string marker = kErrorMarker;
  // The search resumes at the same position after an erase, because the following text has moved
  // there. Line breaks stay, so each error keeps its own line.
  for (size_t p = r.find(marker); p != std::string::npos; p = r.find(marker, p)) r.erase(p, marker.size());
  return r;
}

// Entry i holds i times the scale: at 1.5, entry 10 is 15.0. It must be refilled whenever
// FCurrentScale changes, as UpdateScaleFactor does.
void TZRDirectX::FillScaleCache() {
  for (size_t i = 0; i < FScaleCache.size(); ++i) FScaleCache[i] = double(i) * FCurrentScale;
}

void TZRDirectX::SetDefaultStates() {
  IDirect3DDevice9 *dev = FD3DDevice.Get();
  if (!dev) return;
  // With depth testing off, drawing order alone decides what is on top. The comparison set below
  // matters once a caller turns testing on.
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  // The vertices carry no normals; with lighting on, transformed vertices would come out black.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  FDefaultViewPort = ViewportFromRect(
      Rect(0, 0, int32_t(FPresentParameters.BackBufferWidth), int32_t(FPresentParameters.BackBufferHeight)));
  dev->SetViewport(&FDefaultViewPort);
  CreateVideoProcessor();
}

// The old processor is freed first, so a repeated call replaces it. The member stays null when the
// image format is neither YUY2 nor YV12, when processing is disabled, or when there is no device
// or hook.
void TZRDirectX::CreateVideoProcessor() {
  FreeVideoProcessor();
  D3DFORMAT surfaceFormat = 0;
  if (VideoFeatures.ImageFormat == zrpfYUY2)
    surfaceFormat = D3DFMT_YUY2;
  else if (VideoFeatures.ImageFormat == zrpfYV12)
    surfaceFormat = D3DFMT_YV12;
  if (DisableDXVAVideoProcessor.load() || surfaceFormat == 0 || !FD3DDevice) return;
  const TZRDirectXHooks hooks = GetDirectXHooks();
  if (!hooks.CreateVideoProcessor) return;
  // A processor that cannot be made for want of memory is one the adapter does not offer: the device copies
  // with the plain stretch (this also runs after a reset, where nothing may fail half way).
  try {
    FDXVAVideoProcessor = hooks.CreateVideoProcessor(FD3DDevice.Get(), VideoFeatures.BackBufferFormat, surfaceFormat);
  } catch (const std::bad_alloc &) {
    FDXVAVideoProcessor = nullptr;
  }
}

void TZRDirectX::FreeVideoProcessor() {
  // The member is emptied before the hook runs, so a second call finds nothing and cannot free the
  // same processor twice.
  TZRDXVAVideoProcessor *p = std::exchange(FDXVAVideoProcessor, nullptr);
  if (!p) return;
  const TZRDirectXHooks hooks = GetDirectXHooks();
  if (hooks.FreeVideoProcessor) hooks.FreeVideoProcessor(p);
}

// ---- Render states -----------------------------------------------------------------------------------------------

void TZRDirectX::SetTexture(int32_t ATextureID) {
  if (!FD3DDevice) return; // no Direct3D device: nothing to set (the drawing draws nothing)
  IDirect3DBaseTexture9 *texture = nullptr;
  // Holds a reference of its own to the texture until the device has taken it. An unknown id
  // leaves the pointer null, which unbinds stage 0.
  ZRPtr<IDirect3DTexture9> hold;
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr)
    if (PZRDirectXTexture rec = mgr->GetTexture(ATextureID)) {
      hold = rec->Texture;
      texture = hold.Get();
    }
  FD3DDevice->SetTexture(0, texture);
}

void TZRDirectX::SetFilter(bool AValue) {
  const DWORD filter = AValue ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  FD3DDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  FD3DDevice->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
}

// With blending on, the source counts by its alpha and the target by the rest: alpha 0.25 gives a
// quarter source and three quarters target. This overwrites the device's destination factor but
// not the remembered FDestBlend, so a SetDestBlend meant to last has to come afterwards.
void TZRDirectX::SetAlphaBlend(bool AValue) {
  if (!FD3DDevice) return;
  if (AValue) {
    FD3DDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    FD3DDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    FD3DDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  } else {
    FD3DDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  }
}

// Switches blending along with the test, in both directions.
void TZRDirectX::SetAlphaTest(bool AValue) {
  if (!FD3DDevice) return;
  SetAlphaBlend(AValue);
  if (AValue) {
    FD3DDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // With the initial D3DCMP_GREATER, a pixel of alpha 17 is dropped and one of 18 is drawn.
    FD3DDevice->SetRenderState(D3DRS_ALPHAREF, 17);
    FD3DDevice->SetRenderState(D3DRS_ALPHAFUNC, FDeviceProperties.FAlphaFunc);
  } else {
    FD3DDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
}

void TZRDirectX::SetAlphaFunc(uint32_t AValue) {
  // Remembered so that the next SetAlphaTest(true) sends this function again instead of the
  // earlier one.
  FDeviceProperties.FAlphaFunc = AValue;
  FD3DDevice->SetRenderState(D3DRS_ALPHAFUNC, AValue);
}

void TZRDirectX::SetDestBlend(uint32_t AValue) {
  FDeviceProperties.FDestBlend = AValue;
  FD3DDevice->SetRenderState(D3DRS_DESTBLEND, AValue);
}

void TZRDirectX::SetBlendOp(uint32_t AValue) {
  FDeviceProperties.FBlendOp = AValue;
  FD3DDevice->SetRenderState(D3DRS_BLENDOP, AValue);
}

void TZRDirectX::SetTextureAddressMode(uint32_t AValue) {
  FDeviceProperties.FTextureAddressMode = AValue;
  FD3DDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, AValue);
  FD3DDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, AValue);
}

// ---- Events and scale --------------------------------------------------------------------------------------------

void TZRDirectX::RegisterDeviceEvent(TZRDeviceEvent AOnDestroy, TZRDeviceEvent AOnLost, TZRDeviceEvent AOnReset,
                                     TZROnChangeScale AOnScaleChange) {
  // The record's order is lost, reset, destroy, scale, while the parameters begin with destroy;
  // keep the two apart when editing. The same handlers registered twice make two records.
  FDeviceEvents.push_back(TZRDeviceEvents{AOnLost, AOnReset, AOnDestroy, AOnScaleChange, FNextEventSerial});
  ++FNextEventSerial;
}

void TZRDirectX::UnRegisterDeviceEvent(TZRDeviceEvent AOnDestroy, TZRDeviceEvent AOnLost, TZRDeviceEvent AOnReset,
                                       TZROnChangeScale AOnScaleChange) {
  const TZRDeviceEvents wanted{AOnLost, AOnReset, AOnDestroy, AOnScaleChange};
  // Only the first match goes, so handlers registered twice need two calls. Without a match
  // nothing happens.
  for (auto it = FDeviceEvents.begin(); it != FDeviceEvents.end(); ++it)
    if (*it == wanted) {
      FDeviceEvents.erase(it);
      return;
    }
}

void TZRDirectX::UpdateScaleFactor(double AScaleFactor) {
  // A factor that is no number or infinite scales nothing: the device keeps its scale.
  if (!std::isfinite(AScaleFactor)) return;
  // The tolerance is relative to the smaller factor but never below 1E-12: 100 against 200 gives
  // 1E-10, while 1.0 against 1.25 gives 1E-12 and counts as a change.
  const double tolerance = std::max(std::min(std::fabs(AScaleFactor), std::fabs(FCurrentScale)) * 1E-12, 1E-12);
  if (std::fabs(AScaleFactor - FCurrentScale) <= tolerance) return;
  TBusy busy(*this);
  FCurrentScale = AScaleFactor;
  FillScaleCache();
  // The cache and the resource manager come before the handlers, so a handler already finds the
  // new scale in place.
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->ScaleFactorChanged(this);
  std::exception_ptr failure;
  ForEachDeviceEvent([&](const TZRDeviceEvents &e) {
    if (e.OnScale) CallHandler(failure, [&] { e.OnScale(this, AScaleFactor); });
  });
  // A handler that raises does not keep the others from being called; its exception is passed on
  // once the round is over.
  if (failure) std::rethrow_exception(failure);
}

// ---- Queries -----------------------------------------------------------------------------------------------------

D3DADAPTER_IDENTIFIER9 TZRDirectX::GetAdapterID(int32_t AAdapterIndex) const {
  // Zeroed first, so without a Direct3D object the caller gets empty names rather than stray
  // memory.
  D3DADAPTER_IDENTIFIER9 id{};
  if (FD3D9) FD3D9->GetAdapterIdentifier(UINT(AAdapterIndex), 0, &id);
  return id;
}

// Asks DirectDraw, not the Direct3D device, and the null driver means the active display driver
// rather than FAdapter. Any failing step gives 0. The amount comes as a 32-bit number, so the
// result cannot exceed 4294967295.
int64_t TZRDirectX::GetAvailVideoMemory() const {
  ZRPtr<IDirectDraw> dd;
  if (FAILED(DirectDrawCreate(nullptr, dd.ReleaseAndGetAddressOf(), nullptr)) || !dd) return 0;
  ZRPtr<IDirectDraw7> dd7 = dd.As<IDirectDraw7>();
  if (!dd7) return 0;
  DDSCAPS2 caps;
  caps.dwCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  DWORD total = 0, free = 0;
  if (FAILED(dd7->GetAvailableVidMem(&caps, &total, &free))) return 0;
  return int64_t(free);
}

bool TZRDirectX::InitHWDecodeSupport() {
  const TZRDirectXHooks hooks = GetDirectXHooks();
  // The previous decoder device is let go before a new one is requested, so this member does not
  // keep the old one alive during creation.
  SetGPUDecoderDevice(nullptr);
  ZRPtr<IInterface> made;
  // A decoder device that cannot be made for want of memory counts as none: decoding stays in software.
  try {
    if (hooks.CreateGPUDecoderDevice) made = hooks.CreateGPUDecoderDevice(FAdapter, FD3D9.Get(), FD3DDevice.Get());
  } catch (const std::bad_alloc &) {
    made = nullptr;
  }
  // Read before the move below, which may leave the pointer empty.
  const bool any = static_cast<bool>(made);
  SetGPUDecoderDevice(std::move(made));
  return any;
}

ZRPtr<IInterface> TZRDirectX::GPUDecoderDevice() const {
  std::lock_guard<std::mutex> g(FGPUDecoderLock);
  return FGPUDecoderDevice;
}

void TZRDirectX::SetGPUDecoderDevice(ZRPtr<IInterface> AValue) {
  {
    std::lock_guard<std::mutex> g(FGPUDecoderLock);
    // The swap puts the old pointer into AValue, which is released after the lock is gone. If that
    // release led back into GPUDecoderDevice under the lock, the non-recursive mutex would block
    // the thread.
    FGPUDecoderDevice.Swap(AValue);
  }
  AValue = nullptr;
}

void TZRDirectX::DebugSaveFontCaches(const std::string &ADir) {
  std::error_code ec;
  std::filesystem::create_directories(ADir, ec);
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return;
  // Ids are walked from 0 up to the first one without a font. A font that has no fast version
  // writes nothing but keeps its number, so the files may run Cache-0, Cache-2.
  for (int32_t i = 0;; ++i) {
    PZRDirectXFont font = mgr->GetFont(i);
    if (!font) break;
    if (ZRPtr<IZRFastDirectXFont> fast = font->FastFont)
      fast->SaveToFile((std::filesystem::path(ADir) / ("Cache-" + std::to_string(i))).string());
  }
}
