// The library's runner thread and the registry of open codec instances.
//
// Everything bound to one thread lives on the runner thread: the hidden form that owns the Direct3D device,
// the device of monitor 0 that every instance draws on, and the registry's message window, through which
// instances are created, destroyed and rendered. The driver entry creates the runner thread at DRV_LOAD and frees it at DRV_FREE; the
// start-up and shut-down of the library run on it.
//
// Two locks. The render lock is the outermost lock of the library: the window holds it for every message, so
// renders (and the making and freeing of instances) stay serialised among themselves. The registry lock
// guards only the list of instances and the snapshot of their detector states; it is held for a few
// instructions and never while an instance is made, freed or rendered, so looking an instance up (the host's
// caption timer, the control exports, every driver message naming an instance) never waits for a render in
// progress: a host's window would otherwise freeze for as long as the renders of every camera take.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/ZRCodecInstance.h"
#include "platform/win/Messages.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRSyncObjs.h"

// Thread messages of the runner thread (posted).
constexpr UINT WM_INITCODEC = 0x0401;
constexpr UINT WM_DONECODEC = 0x0402;
// Messages of the registry window (sent, handled on the runner thread under the render lock).
constexpr UINT WM_CREATEINSTANCE = 0x0401;  // wParam: ICOPEN mode; lParam: address of the result variable
constexpr UINT WM_DESTROYINSTANCE = 0x0402; // wParam: address of a variable holding the instance
constexpr UINT WM_RENDERFRAME = 0x0403;     // wParam: as above; lParam: address of a TZRDecompressParams
// Frees an instance whose last reference was dropped on another thread, so that destruction always runs
// on the runner thread. wParam: the instance. Answers 1.
constexpr UINT WM_RELEASEINSTANCE = 0x0404;

// A counted hold on an instance; the last hold of a closed instance has it destroyed on the runner thread.
class TZRCodecInstanceRef {
public:
  TZRCodecInstanceRef() = default;
  // Takes over one reference that the caller already holds.
  explicit TZRCodecInstanceRef(TZRCodecInstance *AInstance) : FInstance(AInstance) {}
  TZRCodecInstanceRef(TZRCodecInstanceRef &&o) noexcept : FInstance(std::exchange(o.FInstance, nullptr)) {}
  TZRCodecInstanceRef &operator=(TZRCodecInstanceRef &&o) noexcept;
  TZRCodecInstanceRef(const TZRCodecInstanceRef &) = delete;
  TZRCodecInstanceRef &operator=(const TZRCodecInstanceRef &) = delete;
  ~TZRCodecInstanceRef() { Reset(); }

  void Reset();
  TZRCodecInstance *Get() const { return FInstance; }
  TZRCodecInstance *operator->() const { return FInstance; }
  explicit operator bool() const { return FInstance != nullptr; }

private:
  TZRCodecInstance *FInstance = nullptr;
};

// Drops one reference; the last one destroys the instance on the runner thread (or here, when the runner
// thread is this thread or is gone).
void ReleaseCodecInstance(TZRCodecInstance *AInstance);

class TZRDirectX;
class TCustomForm;

class TZRInstanceMgr {
public:
  // On the runner thread: the lock, the instance list, the message window, then the device of monitor 0
  // owned by AOwner (made through the display engine's device manager, which must exist) with the caption
  // font as its write font. Direct3D pictures are stretched by the device itself from now on (no video
  // processor is made for later devices).
  explicit TZRInstanceMgr(TCustomForm *AOwner = nullptr);
  // On the runner thread: the window goes, then every instance still open.
  ~TZRInstanceMgr();
  TZRInstanceMgr(const TZRInstanceMgr &) = delete;
  TZRInstanceMgr &operator=(const TZRInstanceMgr &) = delete;

  HWND Handle() const { return FWindowHandle; }
  // Nil when the display engine could not make it.
  TZRDirectX *DirectX() const { return FDirectX; }
  DWORD CreatedThreadID() const { return FCreatedThreadID; }
  int32_t LabelFontID() const { return FLabelFontID; }
  int32_t CompanyImageID() const { return FCompanyImageID; }
  int32_t InstanceCount();

  // Under the registry lock (never held by a render); an empty hold when there is none.
  TZRCodecInstanceRef GetInstanceByIndex(int32_t AIndex);
  TZRCodecInstanceRef GetInstanceByID(DWORD_PTR AID);
  // Under the lock: the instance's position in opening order (the index the control exports take); -1 when
  // it is not in the registry.
  int32_t IndexOf(const TZRCodecInstance *AInstance);

  // Sent to the window: the instance that this request made (empty when its construction raised).
  TZRCodecInstanceRef CreateInstance(uint32_t AFlags);
  void DestroyInstance(TZRCodecInstance *AInstance);
  // Sent to the window; returns when the runner thread has rendered.
  void RenderFrame(TZRCodecInstance *AInstance, TZRDecompressParams &AParams);

  // An in-memory snapshot of every instance's detector states, by position in opening order. The instances
  // are held while their states are read or applied, outside the registry lock; neither waits for a render in
  // progress (an instance's detectors answer these calls without waiting for its overlay drawing).
  void SaveInstancesMotionInfo();
  void LoadInstancesMotionInfo();

private:
  void WndProc(TMessage &AMessage);
  // Every open instance, held, in opening order (taken under the registry lock).
  std::vector<TZRCodecInstanceRef> HoldInstances();

  // Held by the window for every message (outermost); serialises renders, creation and destruction.
  TCriticalSection FRenderLock;
  // The registry lock: FInstances and FSavedInstancesMotionInfo; nothing else is taken while it is held.
  TCriticalSection FLock;
  TZRDirectX *FDirectX = nullptr;
  std::vector<TZRCodecInstance *> FInstances; // each holds the list's reference
  int32_t FLabelFontID = -1;
  HWND FWindowHandle = nullptr;
  bool FThreadReleased = false;
  int32_t FCompanyImageID = -1;
  DWORD FCreatedThreadID = 0;
  ZRPtr<IZRData> FSavedInstancesMotionInfo;
};

// The registry while the library is started; nil before DRV_LOAD, after DRV_FREE and when start-up failed.
TZRInstanceMgr *InstanceMgr();

// The runner thread: a message thread named "Test" with an auto-reset signal event.
class TZRRunnerThread : public TZRMessageThread {
public:
  TZRRunnerThread();

  // Each posts its step and answers whether it was posted; WaitForSignal then waits for the step's end.
  bool InitCodec();
  bool DoneCodec();
  void WaitForSignal();
  // The result of the last start-up: 0, or 1 when a step raised or the registry is missing.
  int32_t InitResult() const { return FInitResult.load(std::memory_order_acquire); }

protected:
  ~TZRRunnerThread() override;
  void Dispatch(TMessage &AMessage) override;

private:
  void WMInitCodec(TMessage &AMessage);
  void WMDoneCodec(TMessage &AMessage);

  HANDLE FSignalEvent = nullptr;
  std::atomic<int32_t> FInitResult{1};
};

// The per-user folder of the codec's settings ("<config folder>/<prefix>"); empty when neither XDG_CONFIG_HOME nor
// HOME names a per-user configuration folder.
std::string CodecSettingsRoot();
// The system configuration folder of the installation: $KORVANE_SYSTEM_DIR, else /etc/korvane.
std::string CodecSystemFolder();
// The branding file that replaces the default one when it exists ("<system folder>/<prefix>CodecData.zre").
std::string CodecBrandingFileName();
// The part of a library file name before the first "VideoCodec"; empty when the name has none.
std::string CodecFileNamePrefix(const std::string &AFileName);
// The codec's own file name, without its folder (the name the host loaded it under).
std::string CodecModuleFileName();

// On the runner thread; each answers 0, or 1 when a step raised.
int32_t InitCodecLibrary();
int32_t DoneCodecLibrary();
