// Re-creation of resource records from the values they keep, and the phase stepping of animated strips.
#include <algorithm>
#include <climits>
#include <cmath>

#include "display/ZRDirectXResourceMgr.h"
#include "platform/win/CodePage.h"
#include "platform/win/ThreadIdsAndTicks.h"

namespace {

IDirect3DDevice9 *DeviceOf(TZRDirectX *ADirectX) { return ADirectX ? ADirectX->D3DDevice() : nullptr; }

LPCWSTR Wide(const std::u16string &AText) { return reinterpret_cast<LPCWSTR>(AText.c_str()); }

// A re-creation runs where nothing could retry it (after a reset, on a scale change): one that runs out of
// memory ends as any failed re-creation does, its record empty and the failure its result, and the records
// after it are still re-created.
template <class F> HRESULT Absorbing(F &&ACreate) {
  try {
    return ACreate();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  }
}

} // namespace

HRESULT TZRDirectXSurface::ReCreate() {
  Surface = nullptr;
  return Absorbing([this] { return DoReCreate(); });
}

HRESULT TZRDirectXSurface::DoReCreate() {
  // The texture's own re-creation fetches level 0 again.
  if (_Type == stLEVEL) return S_OK;
  IDirect3DDevice9 *device = DeviceOf(DirectX);
  if (!device) return D3DERR_INVALIDCALL;
  switch (_Type) {
  case stSURFACE:
    return device->CreateOffscreenPlainSurface(Width, Height, Format, Pool, Surface.ReleaseAndGetAddressOf(),
                                               nullptr);
  case stDEPTHSURFACE:
    return device->CreateDepthStencilSurface(Width, Height, Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                             Surface.ReleaseAndGetAddressOf(), nullptr);
  case stRENDERTARGET:
    return device->CreateRenderTarget(Width, Height, Format, MultiSample, DWORD(MultiSampleQuality),
                                      Lockable ? TRUE : FALSE, Surface.ReleaseAndGetAddressOf(), nullptr);
  case stLEVEL:
    break;
  }
  return S_OK;
}

HRESULT TZRDirectXTexture::ReCreate(TZRDirectXResourceMgr *AManager) {
  DrawnContent.clear();
  const HRESULT hr = Absorbing([this] { return DoReCreate(); });
  if (hr == E_OUTOFMEMORY) Texture = nullptr;
  if (NeedSurfaceLevel) {
    TZRDirectXResourceMgr *mgr = AManager ? AManager : DirectXResourceMgr;
    if (PZRDirectXSurface level = mgr ? mgr->GetSurface(SurfaceID) : nullptr) {
      level->Surface = nullptr;
      // Without a texture the level stays empty rather than being fetched from nothing.
      if (Texture) Absorbing([&] { return Texture->GetSurfaceLevel(0, level->Surface.ReleaseAndGetAddressOf()); });
    }
  }
  return hr;
}

HRESULT TZRDirectXTexture::DoReCreate() {
  IDirect3DDevice9 *device = DeviceOf(DirectX);
  HRESULT hr = S_OK;
  auto rebuild = [&](auto ACreate) {
    Texture = nullptr;
    hr = device ? ACreate() : D3DERR_INVALIDCALL;
  };
  switch (Location) {
  case LOCATION_FILE: {
    const std::u16string file = Utf8ToUtf16(Name);
    rebuild([&] {
      return D3DXCreateTextureFromFileExW(device, Wide(file), Width, Height, Levels, Usage, Format, Pool, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, nullptr, nullptr, Texture.ReleaseAndGetAddressOf());
    });
    break;
  }
  case LOCATION_RESOURCE:
    // A managed texture survives by itself; any other comes back empty.
    if (Pool != D3DPOOL_MANAGED)
      rebuild([&] {
        return device->CreateTexture(Width, Height, Levels, Usage, Format, Pool, Texture.ReleaseAndGetAddressOf(),
                                     nullptr);
      });
    break;
  case LOCATION_MEMORY:
    rebuild([&] {
      if (Data.empty()) return D3DERR_INVALIDCALL;
      return D3DXCreateTextureFromFileInMemoryEx(device, Data.data(), UINT(Data.size()), Width, Height, Levels, Usage,
                                                 Format, Pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                 Texture.ReleaseAndGetAddressOf());
    });
    break;
  case LOCATION_FILE_IN_MEMORY:
    if (!Data.empty())
      rebuild([&] {
        return D3DXCreateTextureFromFileInMemoryEx(device, Data.data(), UINT(Data.size()), Width, Height, Levels, 0,
                                                   Format, Pool, D3DX_FILTER_NONE, D3DX_FILTER_POINT, 0, nullptr,
                                                   nullptr, Texture.ReleaseAndGetAddressOf());
      });
    break;
  }
  return hr;
}

HRESULT TZRDirectXSwapChain::ReCreate() {
  SwapChain = nullptr;
  return Absorbing([this] { return DoReCreate(); });
}

HRESULT TZRDirectXSwapChain::DoReCreate() {
  IDirect3DDevice9 *device = DeviceOf(DirectX);
  if (!device) return D3DERR_INVALIDCALL;
  if (ScreenSize) {
    Parameters.BackBufferWidth = DirectX->PresentParameters().BackBufferWidth;
    Parameters.BackBufferHeight = DirectX->PresentParameters().BackBufferHeight;
  }
  return device->CreateAdditionalSwapChain(&Parameters, SwapChain.ReleaseAndGetAddressOf());
}

HRESULT TZRDirectXFont::ReCreate() {
  const HRESULT hr = Absorbing([this] { return DoReCreate(); });
  if (hr == E_OUTOFMEMORY) {
    Font = nullptr;
    FastFont = nullptr;
  }
  return hr;
}

HRESULT TZRDirectXFont::DoReCreate() {
  IDirect3DDevice9 *device = DeviceOf(DirectX);
  // Halves go to the even neighbour (the default rounding mode).
  // Within the integer range whatever the scale (a height beyond it is no font a face can take anyway).
  const double scaled = std::nearbyint(double(Height) * (DirectX ? DirectX->CurrentScale() : 1.0));
  const int32_t height = std::isnan(scaled) ? Height : int32_t(std::clamp(scaled, double(INT32_MIN), double(INT32_MAX)));
  switch (FontType) {
  case ftNormal:
    Font = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    return D3DXCreateFontW(device, height, UINT(Width), Weight, MipLevels, Italic ? TRUE : FALSE, CharSet,
                           OutputPrecision, Quality, PitchAndFamily, Wide(Name), Font.ReleaseAndGetAddressOf());
  case ftFast:
    FastFont = NewFastDirectXFont(device, height, Weight, Italic, CharSet, OutputPrecision, Quality, PitchAndFamily,
                                  Name, InitialCacheSize);
    return S_OK;
  }
  return S_FALSE;
}

namespace {
// A strip without phases (outside a record's domain) is stepped as a strip of one phase: never a division by
// 0, never a phase beyond the last.
uint32_t PhasesOf(const TZRDirectXTexture &ARecord) { return std::max<uint32_t>(ARecord.PhaseCount, 1); }
} // namespace

void TZRDirectXTexture::SetPhase(const TZRAnimatedTextureControl &AAnimControl) {
  const double n = PhasesOf(*this);
  const double i = AAnimControl.FPhaseIndex;
  PhaseTextRect.Init(float(i / n), 0, float((i + 1) / n), 1);
}

void TZRDirectXTexture::UpDatePhaseByTime(TZRAnimatedTextureControl &AAnimControl) {
  if (!Animated) return;
  const uint32_t now = GetTickCount();
  if (AAnimControl.FLastPhaseChange == 0) {
    SetPhase(AAnimControl);
    AAnimControl.FLastPhaseChange = now;
    return;
  }
  // An interval of 0 would divide by zero; it counts as one millisecond. The elapsed time wraps with the tick
  // count, but the phase plus the steps is summed in 64 bits: after a long pause it would otherwise wrap back
  // into the strip and land on a phase that no count of steps gives.
  const uint32_t interval = std::max<uint32_t>(AAnimControl.FPhaseChangeInterval, 1);
  const uint32_t steps = uint32_t(now - AAnimControl.FLastPhaseChange) / interval;
  if (steps == 0) return;
  const uint64_t phase = uint64_t(AAnimControl.FPhaseIndex) + steps;
  AAnimControl.FPhaseIndex = phase > PhasesOf(*this) - 1 ? 0 : uint32_t(phase);
  SetPhase(AAnimControl);
  AAnimControl.FLastPhaseChange = now;
}

void TZRDirectXTexture::UpDatePhaseByFrame(TZRAnimatedTextureControl &AAnimControl) {
  AAnimControl.FPhaseIndex =
      AAnimControl.FPhaseIndex + 1 > PhasesOf(*this) - 1 ? 0 : AAnimControl.FPhaseIndex + 1;
  SetPhase(AAnimControl);
  AAnimControl.FLastPhaseChange = GetTickCount();
}
