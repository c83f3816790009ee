// Lost devices, reset and presentation. Nothing polls: the test runs when a frame is presented (and when the
// device manager hands a device out again), and a reset is tried only while the device's monitor exists.
#include <cstring>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRListRelease.h"
#include "platform/vcl/Forms.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSysUtils.h"

TZRDirectXLostResult TZRDirectX::TestLost() {
  if (!FD3DDevice) return dxNoReset;
  if (SUCCEEDED(FD3DDevice->TestCooperativeLevel())) return dxNoReset;
  TBusy busy(*this);
  return FAILED(ResetDevice()) ? dxResetFail : dxResetOk;
}

// A device whose Direct3D device was never made has nothing to lose (TestLost, too, finds nothing to reset).
bool TZRDirectX::IsDirectXLost() { return FD3DDevice && FAILED(FD3DDevice->TestCooperativeLevel()); }

void TZRDirectX::Present(const TRect *pSourceRect, const TRect *pDestRect, HWND hDestWindowOverride,
                         const RGNDATA *pDirtyRegion) {
  if (!FD3DDevice) return;
  TBusy busy(*this);
  if (TestLost() == dxResetFail) return;
  ZRPtr<IDirect3DSwapChain9> swapChain;
  if (FActivatedSwapChainID != -1)
    if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr)
      if (PZRDirectXSwapChain rec = mgr->GetSwapChain(FActivatedSwapChainID)) swapChain = rec->SwapChain;
  // A lost device shows up at the next present through TestLost; the result is not reported here.
  if (swapChain)
    swapChain->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, 0);
  else
    FD3DDevice->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
}

HRESULT TZRDirectX::ResetDevice() {
  // While the monitor is away the device stays lost: the caller must not take that for a reset. Nothing is
  // logged, nothing released; the next test tries again.
  if (!IsTargetMonitorPresent()) return D3DERR_DEVICELOST;

  // A handler that raises keeps neither the other handlers nor the reset from running; its exception is passed
  // on at the end.
  std::exception_ptr failure;
  DoLostDevice(failure);
  // Inside the device's section nothing may leave it held: a step that runs out of memory makes the reset a
  // failed one (retried at the next test), and after a reset that worked the lines and the back buffer may
  // not keep the resources from being made again.
  auto quietly = [](auto AStep) {
    try {
      AStep();
    } catch (const std::bad_alloc &) {
    }
  };
  TZRLockGuard lock(*this);
  HRESULT hr = E_OUTOFMEMORY;
  quietly([&] {
    DebugWriteFmt("DirectX(%s) locked. Locked resource count = %d", FName, LockedResource());
    UpdateScreenSize();
    hr = FD3DDevice->Reset(&FPresentParameters);
  });
  if (FAILED(hr)) {
    // What was released stays released; the next test starts again. Meanwhile the device is not valid.
    FResetFailed = true;
    quietly([&] { DebugWriteFmt("DirectX(%s) Reset FAIL.", FName); });
    lock.Unlock();
    quietly([&] { DebugWriteFmt("DirectX(%s) unlocked", FName); });
    if (failure) std::rethrow_exception(failure);
    return hr;
  }
  HRESULT backBuffer = E_OUTOFMEMORY;
  quietly([&] {
    backBuffer = FD3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, FBackBuffer.ReleaseAndGetAddressOf());
  });
  if (FAILED(backBuffer)) {
    // A device without its back buffer cannot draw; it is reported invalid and the host goes on.
    FBackBuffer = nullptr;
    FResetFailed = true;
    quietly([&] {
      AddError("Cannot get BackBuffer.", backBuffer);
      DebugWriteFmt("DirectX(%s) Cannot get BackBuffer.", FName);
    });
  } else {
    FResetFailed = false;
  }
  lock.Unlock();
  quietly([&] { DebugWriteFmt("DirectX(%s) unlocked", FName); });
  DoResetDevice(failure);
  if (failure) std::rethrow_exception(failure);
  return FAILED(backBuffer) ? backBuffer : S_OK;
}

bool TZRDirectX::IsTargetMonitorPresent() {
  if (!FD3D9) return false;
  const int32_t count = Screen().MonitorCount();
  for (int32_t i = 0; i < count; ++i) {
    D3DADAPTER_IDENTIFIER9 id{};
    if (FAILED(FD3D9->GetAdapterIdentifier(UINT(i), 0, &id))) continue;
    if (std::string(id.DeviceName, strnlen(id.DeviceName, sizeof(id.DeviceName))) == FTargetMonitorHandle) return true;
  }
  return false;
}

void TZRDirectX::UpdateScreenSize() {
  if (!FCreateScreenSize) return;
  const std::vector<TMonitor> monitors = Screen().MonitorList();
  const std::optional<TMonitor> primary = Screen().PrimaryMonitor();
  if (!primary) return;
  int32_t width = primary->Width(), height = primary->Height();
  for (const TMonitor &m : monitors) {
    width = std::max(width, m.Width());
    height = std::max(height, m.Height());
  }
  FPresentParameters.BackBufferWidth = UINT(std::max(width, 0));
  FPresentParameters.BackBufferHeight = UINT(std::max(height, 0));
}

void TZRDirectX::DoLostDevice(std::exception_ptr &AFailure) {
  ++FLosses;
  FreeVideoProcessor();
  FBackBuffer = nullptr;
  if (FTextSprite) FTextSprite->OnLostDevice();
  EmptyListQuietly(*FRenderTargetStack);
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->OnLostDevice(this);
  ForEachDeviceEvent([&](const TZRDeviceEvents &e) {
    if (e.OnLost) CallHandler(AFailure, [&] { e.OnLost(this); });
  });
  // A failed reset runs this again; the decoder device released the first time must still be remembered.
  FHadGPUDecoderDevice = FHadGPUDecoderDevice || static_cast<bool>(GPUDecoderDevice());
  SetGPUDecoderDevice(nullptr);
}

void TZRDirectX::DoResetDevice(std::exception_ptr &AFailure) {
  SetDefaultStates();
  if (FTextSprite) FTextSprite->OnResetDevice();
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->OnResetDevice(this);
  ForEachDeviceEvent([&](const TZRDeviceEvents &e) {
    if (e.OnReset) CallHandler(AFailure, [&] { e.OnReset(this); });
  });
  if (FHadGPUDecoderDevice) InitHWDecodeSupport();
  FHadGPUDecoderDevice = false;
}
