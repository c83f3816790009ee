/*
 * Implements the DXVA2 video processor interfaces on top of an installed TFakeVideoService.
 * DXVA2CreateVideoService takes the shared pointer under the mutex and wraps it with the device in
 * a TService, which finds processor devices by GUID and answers from their fields.
 * CreateVideoProcessor then yields a TProcessor with its own copy of the device description, so
 * later edits to the fake's list reach the service but not existing processors. Blits go back
 * through the service to the fake's handler or to StretchRect. The mutex covers just the installed
 * pointer, not the fake's contents.
 */
#include "platform/d3d9/DXVA2.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::mutex GMutex;
std::shared_ptr<SoftD3D9::TFakeVideoService> GService;

using SoftD3D9::TFakeVideoProcessorDevice;
using SoftD3D9::TFakeVideoService;

class TProcessor;

class TService : public TInterfacedObject, public IDirectXVideoProcessorService {
public:
  TService(std::shared_ptr<TFakeVideoService> f, IDirect3DDevice9 *d) : FFake(std::move(f)), FDevice(d) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirectXVideoProcessorService)

  const TFakeVideoProcessorDevice *Find(REFGUID g) const {
    // The first entry with the GUID wins. The returned pointer aims into the vector, so it must
    // not be kept across a change to Devices.
    for (const auto &d : FFake->Devices)
      if (d.Guid == g) return &d;
    return nullptr;
  }

  HRESULT GetVideoProcessorDeviceGuids(const DXVA2_VideoDesc *desc, UINT *pCount, GUID **pGuids) override {
    if (!desc || !pCount || !pGuids) return E_POINTER;
    *pCount = 0;
    *pGuids = nullptr;
    if (FAILED(FFake->DeviceGuidsResult)) return FFake->DeviceGuidsResult;
    // With no devices this still allocates, because CoTaskMemAlloc asks for at least one byte: the
    // caller gets S_OK, a count of 0 and a non-null pointer to free.
    auto *g = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID) * FFake->Devices.size()));
    if (!g) return E_OUTOFMEMORY;
    for (size_t i = 0; i < FFake->Devices.size(); ++i) g[i] = FFake->Devices[i].Guid;
    *pCount = UINT(FFake->Devices.size());
    *pGuids = g;
    return S_OK;
  }
  HRESULT GetVideoProcessorRenderTargets(REFGUID guid, const DXVA2_VideoDesc *desc, UINT *pCount,
                                         D3DFORMAT **pFormats) override {
    if (!desc || !pCount || !pFormats) return E_POINTER;
    *pCount = 0;
    *pFormats = nullptr;
    const auto *d = Find(guid);
    if (!d) return E_INVALIDARG;
    if (FAILED(d->RenderTargetsResult)) return d->RenderTargetsResult;
    auto *f = static_cast<D3DFORMAT *>(CoTaskMemAlloc(sizeof(D3DFORMAT) * d->RenderTargets.size()));
    if (!f) return E_OUTOFMEMORY;
    std::copy(d->RenderTargets.begin(), d->RenderTargets.end(), f);
    *pCount = UINT(d->RenderTargets.size());
    *pFormats = f;
    return S_OK;
  }
  HRESULT GetVideoProcessorCaps(REFGUID guid, const DXVA2_VideoDesc *desc, D3DFORMAT, DXVA2_VideoProcessorCaps *pCaps) override {
    if (!desc || !pCaps) return E_POINTER;
    const auto *d = Find(guid);
    if (!d) return E_INVALIDARG;
    if (FAILED(d->CapsResult)) return d->CapsResult;
    *pCaps = d->Caps;
    return S_OK;
  }
  HRESULT GetProcAmpRange(REFGUID guid, const DXVA2_VideoDesc *desc, D3DFORMAT, UINT cap, DXVA2_ValueRange *r) override {
    const auto *d = Find(guid);
    // Here a null description counts as E_INVALIDARG, and it is tested before the null range
    // pointer, which ProcAmp reports as E_POINTER.
    return d && desc ? ProcAmp(*d, cap, r) : E_INVALIDARG;
  }
  HRESULT GetFilterPropertyRange(REFGUID guid, const DXVA2_VideoDesc *desc, D3DFORMAT, UINT setting,
                                 DXVA2_ValueRange *r) override {
    const auto *d = Find(guid);
    return d && desc ? Filter(*d, setting, r) : E_INVALIDARG;
  }
  // Defined after TProcessor, because constructing one needs the complete type.
  HRESULT CreateVideoProcessor(REFGUID guid, const DXVA2_VideoDesc *desc, D3DFORMAT rt, UINT,
                               IDirectXVideoProcessor **pp) override;

  static HRESULT ProcAmp(const TFakeVideoProcessorDevice &d, UINT cap, DXVA2_ValueRange *r) {
    if (!r) return E_POINTER;
    // Maps the single bits 1, 2, 4 and 8 to slots 0 to 3. A combined mask such as 3 matches none
    // and is refused.
    int i = cap == DXVA2_ProcAmp_Brightness ? 0 : cap == DXVA2_ProcAmp_Contrast ? 1 : cap == DXVA2_ProcAmp_Hue ? 2
            : cap == DXVA2_ProcAmp_Saturation ? 3 : -1;
    // The bit must also be set in the device's caps, so a device with default caps refuses all
    // four controls.
    if (i < 0 || !(d.Caps.ProcAmpControlCaps & cap)) return E_INVALIDARG;
    if (FAILED(d.ProcAmpResult)) return d.ProcAmpResult;
    *r = d.ProcAmpRanges[i];
    return S_OK;
  }
  static HRESULT Filter(const TFakeVideoProcessorDevice &d, UINT setting, DXVA2_ValueRange *r) {
    if (!r) return E_POINTER;
    // Settings count from 1 and slots from 0, so setting 12 reads slot 11. Unlike ProcAmp, no caps
    // bit is consulted.
    if (setting < 1 || setting > 12) return E_INVALIDARG;
    if (FAILED(d.FilterResult)) return d.FilterResult;
    *r = d.FilterRanges[setting - 1];
    return S_OK;
  }

  std::shared_ptr<TFakeVideoService> FFake;
  ZRPtr<IDirect3DDevice9> FDevice;
};

class TProcessor : public TInterfacedObject, public IDirectXVideoProcessor {
public:
  TProcessor(TService *s, const TFakeVideoProcessorDevice &d) : FService(s), FDev(d) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IDirectXVideoProcessor)
  HRESULT GetVideoProcessorService(IDirectXVideoProcessorService **pp) override {
    if (!pp) return E_POINTER;
    *pp = FService.Get();
    FService->AddRef();
    return S_OK;
  }
  HRESULT GetVideoProcessorCaps(DXVA2_VideoProcessorCaps *p) override {
    if (!p) return E_POINTER;
    *p = FDev.Caps;
    return S_OK;
  }
  HRESULT GetProcAmpRange(UINT cap, DXVA2_ValueRange *r) override { return TService::ProcAmp(FDev, cap, r); }
  HRESULT GetFilterPropertyRange(UINT setting, DXVA2_ValueRange *r) override { return TService::Filter(FDev, setting, r); }
  HRESULT VideoProcessBlt(IDirect3DSurface9 *target, const DXVA2_VideoProcessBltParams *params,
                          const DXVA2_VideoSample *samples, UINT n, HANDLE *) override {
    if (!target || !params || !samples || n == 0) return E_INVALIDARG;
    // The downcast holds because the constructor accepts nothing but a TService.
    auto &fake = *static_cast<TService *>(FService.Get())->FFake;
    // Counted before the handler runs and before the source check, so a blit that fails there
    // counts too, while one with bad arguments does not.
    ++fake.Blits;
    if (fake.OnBlt) return fake.OnBlt(target, *params, samples[0]);
    if (!samples[0].SrcSurface) return E_INVALIDARG;
    // Without a handler just the first sample is drawn, using its own rectangles; the blit
    // parameters have no effect.
    return static_cast<TService *>(FService.Get())
        ->FDevice->StretchRect(samples[0].SrcSurface, &samples[0].SrcRect, target, &samples[0].DstRect, D3DTEXF_LINEAR);
  }

private:
  ZRPtr<IDirectXVideoProcessorService> FService;
  TFakeVideoProcessorDevice FDev;
};

HRESULT TService::CreateVideoProcessor(REFGUID guid, const DXVA2_VideoDesc *desc, D3DFORMAT rt, UINT,
                                       IDirectXVideoProcessor **pp) {
  if (!desc || !pp) return E_POINTER;
  *pp = nullptr;
  const auto *d = Find(guid);
  if (!d) return E_INVALIDARG;
  if (FAILED(d->CreateResult)) return d->CreateResult;
  // The target format is checked last, so a failing CreateResult hides an unsupported format.
  if (std::find(d->RenderTargets.begin(), d->RenderTargets.end(), rt) == d->RenderTargets.end()) return E_INVALIDARG;
  *pp = MakeZR<IDirectXVideoProcessor, TProcessor>(this, *d).Detach();
  return S_OK;
}

} // namespace

HRESULT DXVA2CreateVideoService(IDirect3DDevice9 *pDD, REFIID riid, void **ppService) {
  if (!pDD || !ppService) return E_POINTER;
  *ppService = nullptr;
  std::shared_ptr<TFakeVideoService> fake;
  {
    std::lock_guard<std::mutex> g(GMutex);
    // The local copy keeps the fake alive if another thread replaces it once the lock is gone.
    fake = GService;
  }
  if (!fake) return E_NOINTERFACE;
  auto svc = MakeZR<IDirectXVideoProcessorService, TService>(fake, pDD);
  return svc->QueryInterface(riid, ppService);
}

void SoftD3D9::SetFakeVideoService(std::shared_ptr<TFakeVideoService> AService) {
  std::lock_guard<std::mutex> g(GMutex);
  // Services that already exist keep the fake they were created with.
  GService = std::move(AService);
}
