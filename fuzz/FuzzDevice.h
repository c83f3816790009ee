// The software device of the fuzz targets that draw: the codec's view of the software adapter, the display
// engine, one device with a stencil buffer and an owner control of its size; and the check that a drawing
// left the device at rest.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/SoftD3D9.h"

namespace fuzzdevice {

struct TFuzzDevice {
  std::unique_ptr<TZRDirectX> DX;
  std::unique_ptr<TWinControl> Owner;

  TFuzzDevice(const char *ATarget, int32_t AWidth, int32_t AHeight) {
    VideoFeatures = TZRVideoFeatures{};
    VideoFeatures.BackBufferFormat = D3DFMT_X8R8G8B8;
    VideoFeatures.ImageFormat = zrpfYV12;
    VideoFeatures.ImageSurfaceFormat = D3DFMT_YV12;
    VideoFeatures.HWImageFormat = zrpfYV12;
    VideoFeatures.ClientCanMonitoring = true;
    VideoFeatures.MaxTextureSize = TPoint{512, 512};
    AvailableFeatures = ZRAllFeatures;
    RegisterFastDirectXFont();
    CreateDirectXEngine();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Fuzz", false, AWidth, AHeight, true, false);
    if (!DX->Valid()) {
      std::fprintf(stderr, "%s: no device\n", ATarget);
      std::abort();
    }
    Owner = std::make_unique<TWinControl>(nullptr, Rect(0, 0, AWidth, AHeight));
  }
};

// Stencil off, every colour channel written, no texture bound, no alpha test.
inline bool DeviceAtRest(TZRDirectX &ADX) {
  IDirect3DDevice9 *D = ADX.D3DDevice();
  auto state = [D](D3DRENDERSTATETYPE AState) {
    DWORD v = 0;
    D->GetRenderState(AState, &v);
    return v;
  };
  ZRPtr<IDirect3DBaseTexture9> texture;
  D->GetTexture(0, texture.ReleaseAndGetAddressOf());
  return state(D3DRS_STENCILENABLE) == FALSE && state(D3DRS_COLORWRITEENABLE) == 15 && !texture &&
         state(D3DRS_ALPHATESTENABLE) == FALSE;
}

// The device's render target copied into system memory and locked for reading: the copy (the caller unlocks
// it), with the target's description and the lock; nil when any step fails.
inline ZRPtr<IDirect3DSurface9> ReadBackTarget(IDirect3DDevice9 *ADevice, D3DSURFACE_DESC &ADesc,
                                               D3DLOCKED_RECT &ALock) {
  ZRPtr<IDirect3DSurface9> target, copy;
  if (FAILED(ADevice->GetRenderTarget(0, target.ReleaseAndGetAddressOf())) || FAILED(target->GetDesc(&ADesc)) ||
      FAILED(ADevice->CreateOffscreenPlainSurface(ADesc.Width, ADesc.Height, ADesc.Format, D3DPOOL_SYSTEMMEM,
                                                  copy.ReleaseAndGetAddressOf(), nullptr)) ||
      FAILED(ADevice->GetRenderTargetData(target.Get(), copy.Get())) ||
      FAILED(copy->LockRect(&ALock, nullptr, D3DLOCK_READONLY)))
    return nullptr;
  return copy;
}

// The counts every drawing program of calls holds in balance from input to input: the device's default-pool
// objects (which stop a device reset) and the resource manager's live fonts.
template <class Balance> void CountDeviceObjectsAndFonts(Balance &ABalance, TZRDirectX &ADX) {
  ABalance.Count("the default-pool objects of the device",
                 [&ADX] { return int64_t(SoftD3D9::LiveDefaultPoolObjects(ADX.D3DDevice())); });
  ABalance.Count("the live fonts", [] { return int64_t(DirectXResourceMgr->FontCount()); });
}

} // namespace fuzzdevice
