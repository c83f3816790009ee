/*
 * Runs the display engine's start-up steps in a fixed order and, at the end, lets go of two
 * process-wide objects. Only the decoding step has a once flag here; repeated calls reach the
 * other three steps again.
 */
#include "display/ZRDisplayRegistration.h"

#include <mutex>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDXVAVideoProcessor.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXTextures.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVCLImageLink.h"
#include "display/ZRVideoFeatures.h"
#include "video/ZRGPUSupport.h"

void InitGPUDisplaySide() {
  static std::once_flag once;
  std::call_once(once, [] {
    TZRGPUDisplaySide side;
    side.ImageFormat = []() -> TZRPixelFormat { return VideoFeatures.ImageFormat; };
    side.HWImageFormat = []() -> TZRPixelFormat { return VideoFeatures.HWImageFormat; };
    side.DecoderDeviceOfAdapter = &GetGPUDecoderDeviceByMonitor;
    SetGPUDisplaySide(side);
    TZRDirectXHooks hooks = GetDirectXHooks();
    // A maker that is already installed stays. Reading, changing and writing back the whole set
    // keeps the other hooks as they were.
    if (hooks.CreateGPUDecoderDevice == nullptr) {
      hooks.CreateGPUDecoderDevice = &DisplayDecoderDevice;
      SetDirectXHooks(hooks);
    }
  });
}

void RegisterDisplayUnits() {
  InitGPUDisplaySide();
  InitZRDXVAVideoProcessorUnit();
  InitZRDirectXTexturesUnit();
  RegisterFastDirectXFont();
}

void UnregisterDisplayUnits() {
  ReleaseVCLImageLink();
  FreeClientOEMHandler();
}
