// The device manager (one device per adapter) and the engine globals.
#include <memory>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "platform/vcl/Forms.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRLockGuard.h"

TZRDirectXManager *DirectXManager = nullptr;

namespace {

[[noreturn]] void RaiseNotFound() { throw Exception("DirectX not found"); }

// Hardware pictures are copied on the engine's primary device, with the stretch filter of the adapter.
TZRHWCopyDevice EngineHWCopyDevice() {
  TZRHWCopyDevice r;
  if (TZRDirectXManager *manager = DirectXManager)
    if (TZRDirectX *primary = manager->Primary())
      if (IDirect3DDevice9 *device = primary->D3DDevice()) {
        r.Device = device;
        r.Filter = VideoFeatures.StrechRectFilter;
      }
  return r;
}

} // namespace

TZRDirectXManager::TZRDirectXManager() : FDirectXList(new TZRObjectList<int32_t, TZRDirectX *>(otOwner)) {}

TZRDirectXManager::~TZRDirectXManager() {
  FPrimary = nullptr;
  // A handler of a device's own event may end the engine: that device leaves the list now and is freed when
  // its event is over; the others go with the list.
  {
    TZRLockGuard lock(*FDirectXList);
    for (int32_t i = FDirectXList->GetCount() - 1; i >= 0; --i)
      if (FDirectXList->GetObject(i)->Busy()) TakeDevice(i);
  }
  FDirectXList = nullptr;
  // A destructor never raises: lines the flush cannot write for want of memory are lost to the log.
  try {
    FlushDirectXErrors();
  } catch (...) {
  }
}

int32_t TZRDirectXManager::Count() { return FDirectXList->GetCount(); }

void TZRDirectXManager::CreateDirectX(int32_t AAdapter, TWinControl *AControl, bool ALockableBackbuffer) {
  TZRDirectX *existing = nullptr;
  {
    TZRLockGuard lock(*FDirectXList);
    int32_t index = FDirectXList->IndexOf(AAdapter);
    if (index >= 0) existing = FDirectXList->GetObject(index);
  }
  if (existing) {
    // A lost device is reset now, before it is handed out again (a handler of the reset may let go of it:
    // it is then freed once this call is done with it).
    TZRDirectX::TBusy busy(*existing);
    existing->TestLost();
    existing->AddRef();
    return;
  }
  auto made = std::make_unique<TZRDirectX>(AControl, AAdapter, "DirectX" + std::to_string(AAdapter), true, 0, 0,
                                           ALockableBackbuffer, true);
  TZRDirectX *device = made.get();
  // Whatever may fail comes before the device is stored: a creation that raises leaves no device behind.
  const std::optional<TMonitor> primary = Screen().PrimaryMonitor();
  device->InitHWDecodeSupport();
  FDirectXList->AddObject(AAdapter, device);
  made.release();
  if (primary && primary->MonitorNum == AAdapter) FPrimary = device;
}

void TZRDirectXManager::AddDirectX(TZRDirectX *ADirectX, bool ASetAsPrimary) {
  if (!ADirectX) throw EArgumentException("TZRDirectXManager.AddDirectX: no device");
  FDirectXList->AddObject(ADirectX->Adapter(), ADirectX);
  if (ASetAsPrimary) FPrimary = ADirectX;
}

// A device is freed as the last step of a deletion, after the list's lock is left: a handler of its
// destruction may end the engine, and this manager with it.
void TZRDirectXManager::DeleteDirectX(int32_t AAdapter) {
  std::unique_ptr<TZRDirectX> freed;
  TZRLockGuard lock(*FDirectXList);
  int32_t index = FDirectXList->IndexOf(AAdapter);
  if (index >= 0) {
    TZRDirectX *device = FDirectXList->GetObject(index);
    if (device->GetReferenceCount() < 2) {
      // The primary never names a freed device: the first remaining one takes its place.
      const bool wasPrimary = FPrimary.load() == device;
      freed = TakeDevice(index);
      if (wasPrimary) FPrimary = FDirectXList->GetCount() > 0 ? FDirectXList->GetObject(0) : nullptr;
    } else {
      device->ReleaseRef();
    }
  }
}

void TZRDirectXManager::DeleteDirectX(TWinControl *AControl) {
  std::unique_ptr<TZRDirectX> freed;
  TZRLockGuard lock(*FDirectXList);
  for (int32_t i = 0; i < FDirectXList->GetCount(); ++i) {
    TZRDirectX *device = FDirectXList->GetObject(i);
    if (device->Owner() != AControl) continue;
    const bool wasPrimary = FPrimary.load() == device;
    freed = TakeDevice(i);
    if (wasPrimary) FPrimary = FDirectXList->GetCount() > 0 ? FDirectXList->GetObject(0) : nullptr;
    break;
  }
}

std::unique_ptr<TZRDirectX> TZRDirectXManager::TakeDevice(int32_t AIndex) {
  TZRDirectX *device = FDirectXList->GetObject(AIndex);
  FDirectXList->Extract(AIndex);
  if (!device->Busy()) return std::unique_ptr<TZRDirectX>(device);
  // Asked for by a handler of the device's own event: out of the list now, freed when the event is over.
  device->FreeWhenIdle();
  return nullptr;
}

void TZRDirectXManager::UpdateScaleFactor(int32_t AAdapter, double AScaleFactor) {
  GetDirectXByMonitorIndex(AAdapter)->UpdateScaleFactor(AScaleFactor);
}

TZRDirectX *TZRDirectXManager::GetDirectXByMonitorIndex(int32_t AIndex) {
  TZRDirectX *device = nullptr;
  {
    TZRLockGuard lock(*FDirectXList);
    int32_t index = FDirectXList->IndexOf(AIndex);
    if (index >= 0) device = FDirectXList->GetObject(index);
  }
  if (!device) RaiseNotFound();
  return device;
}

TZRDirectX *TZRDirectXManager::GetDirectXByControl(TWinControl *AControl) {
  if (!AControl) RaiseNotFound();
  const std::optional<TMonitor> monitor = Screen().MonitorFromControl(*AControl, mdNearest);
  if (!monitor) RaiseNotFound();
  return GetDirectXByMonitorIndex(monitor->MonitorNum);
}

TZRDirectXManager *CreateDirectXEngine() {
  if (!DirectXResourceMgr) DirectXResourceMgr = new TZRDirectXResourceMgr();
  if (!DirectXManager) DirectXManager = new TZRDirectXManager();
  SetHWCopyDeviceProvider(&EngineHWCopyDevice);
  return DirectXManager;
}

void DestroyDirectXEngine() {
  SetHWCopyDeviceProvider(nullptr);
  if (TZRDirectXManager *manager = DirectXManager) {
    DirectXManager = nullptr;
    delete manager;
  }
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    DirectXResourceMgr = nullptr;
    // Ended from inside one of the manager's own walks (a font it called): it goes when the walk is over.
    if (mgr->Walking())
      mgr->FreeAfterWalk();
    else
      delete mgr;
  }
}

ZRPtr<IInterface> GetGPUDecoderDeviceByMonitor(int32_t AIndex) {
  if (AIndex < 0) return nullptr;
  TZRDirectXManager *manager = DirectXManager;
  if (!manager) RaiseNotFound();
  return manager->DecoderDeviceOf(AIndex);
}

ZRPtr<IInterface> TZRDirectXManager::DecoderDeviceOf(int32_t AIndex) {
  // Looked up and read under the list's lock: a deletion on the drawing thread cannot free the device in
  // between.
  FDirectXList->Lock();
  struct TUnlock {
    TZRObjectList<int32_t, TZRDirectX *> &L;
    ~TUnlock() { L.Unlock(); }
  } unlock{*FDirectXList};
  const int32_t index = FDirectXList->IndexOf(AIndex);
  if (index < 0) RaiseNotFound();
  return FDirectXList->GetObject(index)->GPUDecoderDevice();
}
