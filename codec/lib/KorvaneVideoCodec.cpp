// The shared library's own part: its start and finish (with the user interface on Qt, which the core knows only
// through its hooks), and the exports. Everything else of the library is hidden, so that a host's own copies of
// shared units never replace the library's process-wide objects.
#include "codec/KorvaneVideoCodec.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codec/ZRCodecDriver.h"
#include "codec/ui/ZRCodecConfigureForm.h"

static_assert(sizeof(TZRDXRectData) == sizeof(TZRDXRect) && offsetof(TZRDXRectData, FLeft) == offsetof(TZRDXRect, FLeft),
              "a host's rectangle is the display engine's");
#include "runtime/ZRExceptionHandler.h"

namespace {

// The units start in the library's start order, from the library's first call (a host's DRV_LOAD right after
// loading it, on the loading thread), and finish in reverse when the library is unloaded. A load-time
// constructor function would run before the static initialisers of the units linked into the library, which
// would then overwrite what the start set up. A start that failed (and undid itself) is tried again by the
// next DRV_LOAD only: the library may stay mapped after the refused load, and the host may have put right
// what stopped it; other calls find the library not started.
std::mutex gStartLock;
std::atomic<bool> gStarted{false};
bool gStartTried = false; // under gStartLock

// The finish is an object made right after the start, so it is destroyed (at unload, or at exit while the
// library is still loaded) before every static object that the start used.
struct TLibraryFinish {
  ~TLibraryFinish() { CodecLibraryFinish(); }
};

void EnsureStarted(bool AAgainAfterFailure = false) {
  if (gStarted.load(std::memory_order_acquire)) return;
  std::lock_guard g(gStartLock);
  if (gStarted.load(std::memory_order_relaxed) || (gStartTried && !AAgainAfterFailure)) return;
  gStartTried = true;
  CodecLibraryStart(CodecQtUI());
  if (!CodecLibraryStarted()) return;
  static TLibraryFinish finish;
  gStarted.store(true, std::memory_order_release);
}

// The instance at a position, held for the call; empty without a registry.
TZRCodecInstanceRef InstanceAt(int32_t AIndex) {
  EnsureStarted();
  TZRInstanceMgr *mgr = InstanceMgr();
  return mgr ? mgr->GetInstanceByIndex(AIndex) : TZRCodecInstanceRef();
}

char *NewCString(const std::string &AText) {
  char *p = static_cast<char *>(std::malloc(AText.size() + 1));
  if (p) std::memcpy(p, AText.c_str(), AText.size() + 1);
  return p;
}

} // namespace

// No exception leaves an export: each is caught, logged and answered with the call's default.
#define EXPORT_GUARD_BEGIN try {
#define EXPORT_GUARD_END(AResult)                                                                                  \
  }                                                                                                                \
  catch (...) {                                                                                                    \
    HandleCurrentException();                                                                                      \
  }                                                                                                                \
  return AResult;

KORVANE_CODEC_API LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1,
                                     LPARAM lParam2) {
  EXPORT_GUARD_BEGIN
  EnsureStarted(uMsg == DRV_LOAD);
  return CodecDriverProc(dwDriverId, hDriver, uMsg, lParam1, lParam2);
  EXPORT_GUARD_END(static_cast<LRESULT>(static_cast<uint32_t>(ICERR_UNSUPPORTED)))
}

KORVANE_CODEC_API bool SetCreateTrayIconOnLoad(bool AValue) {
  EnsureStarted();
  SetCreateTrayIconOnLoadValue(AValue);
  return AValue;
}

KORVANE_CODEC_API bool SetDecompressKeyFrameOnly(bool AValue) {
  EnsureStarted();
  SetDecompressKeyFrameOnlyValue(AValue);
  return AValue;
}

KORVANE_CODEC_API void SetDecompressScale(int32_t AScale) {
  EnsureStarted();
  SetDecompressScaleValue(AScale);
}

KORVANE_CODEC_API void SaveInstancesMotionInfo() {
  EXPORT_GUARD_BEGIN
  EnsureStarted();
  if (TZRInstanceMgr *mgr = InstanceMgr()) mgr->SaveInstancesMotionInfo();
  EXPORT_GUARD_END()
}

KORVANE_CODEC_API void LoadInstancesMotionInfo() {
  EXPORT_GUARD_BEGIN
  EnsureStarted();
  if (TZRInstanceMgr *mgr = InstanceMgr()) mgr->LoadInstancesMotionInfo();
  EXPORT_GUARD_END()
}

KORVANE_CODEC_API void EnableZoomMode(int32_t AIndex) {
  EXPORT_GUARD_BEGIN
  if (TZRCodecInstanceRef i = InstanceAt(AIndex)) i->EnableZoomMode();
  EXPORT_GUARD_END()
}

KORVANE_CODEC_API double SetZoomRect(int32_t AIndex, const TZRDXRectData *ARect, const RECT *AClientArea) {
  EXPORT_GUARD_BEGIN
  if (!ARect || !AClientArea) return 1.0;
  if (TZRCodecInstanceRef i = InstanceAt(AIndex))
    return i->SetZoomRect(TZRDXRect(ARect->FLeft, ARect->FTop, ARect->FRight, ARect->FBottom), *AClientArea);
  EXPORT_GUARD_END(1.0)
}

KORVANE_CODEC_API int32_t GetCurrentImageWidth(int32_t AIndex) {
  EXPORT_GUARD_BEGIN
  if (TZRCodecInstanceRef i = InstanceAt(AIndex)) return i->RenderBufferWidth();
  EXPORT_GUARD_END(0)
}

KORVANE_CODEC_API int32_t GetCurrentImageHeight(int32_t AIndex) {
  EXPORT_GUARD_BEGIN
  if (TZRCodecInstanceRef i = InstanceAt(AIndex)) return i->RenderBufferHeight();
  EXPORT_GUARD_END(0)
}

// A caption that cannot be read (its copy runs out of memory) comes back nil, as one whose text cannot be
// allocated does: an empty text would tell the host that the instance shows no caption.
KORVANE_CODEC_API char *GetCaption(int32_t AIndex) {
  try {
    std::string caption;
    if (TZRCodecInstanceRef i = InstanceAt(AIndex)) caption = i->GetCaption();
    return NewCString(caption);
  } catch (...) {
    HandleCurrentException();
  }
  return nullptr;
}

// The context menu, its before-popup event and its items belong to a decompressing instance's configure form;
// other instances add no item and keep no event. Opening the menu on the host's GUI thread returns when the
// menu closes; from any other thread it is posted and returns at once.
KORVANE_CODEC_API void ShowInstancePopup(int32_t AIndex, int32_t AX, int32_t AY) {
  EXPORT_GUARD_BEGIN
  if (TZRCodecInstanceRef i = InstanceAt(AIndex)) i->ShowPopup(AX, AY);
  EXPORT_GUARD_END()
}

KORVANE_CODEC_API void SetInstancePopupMgrEvent(int32_t AIndex, TZRPopUpMgrEvent AEvent) {
  EXPORT_GUARD_BEGIN
  if (TZRCodecInstanceRef i = InstanceAt(AIndex)) i->SetOnBeforePopUpEvent(AEvent);
  EXPORT_GUARD_END()
}

// The answer carries one reference for the caller.
KORVANE_CODEC_API IZRPopUpItem *AddInstancePopupItem(int32_t AIndex, IZRPopUpItem *AParent, const char *AName,
                                                     TZRPopUpEvent AEvent, bool AChecked, bool AAddToRoot) {
  EXPORT_GUARD_BEGIN
  if (TZRCodecInstanceRef i = InstanceAt(AIndex))
    return i->AddPopupItem(AParent, AName ? AName : "", AEvent, AChecked, AAddToRoot);
  EXPORT_GUARD_END(nullptr)
}
