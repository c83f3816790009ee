#include "codec/ZRInstanceMgr.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "platform/text/GdiPlus.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Handles.h"
#include "video/ZRGPUSupport.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRSysUtils.h"

namespace {

std::atomic<TZRInstanceMgr *> gInstanceMgr{nullptr};

// The hidden main form that owns the Direct3D device, and the GDI+ token; both live from the library's
// start to its finish on the runner thread.
TCustomForm *gMainForm = nullptr;
uintptr_t gGdiPlusToken = 0;

std::mutex gFoldersLock;
std::string gCodecSettingsRoot;
std::string gCodecBrandingFileName;

std::string EnvValue(const char *AName) {
  const char *v = std::getenv(AName);
  return v ? std::string(v) : std::string();
}

// The per-user configuration folder, with a trailing delimiter; empty when neither XDG_CONFIG_HOME nor HOME
// names one (a folder relative to whatever the host's working folder is would be nobody's).
std::string UserConfigFolder() {
  std::string folder = EnvValue("XDG_CONFIG_HOME");
  if (folder.empty()) {
    const std::string home = EnvValue("HOME");
    if (home.empty()) return {};
    folder = home + "/.config";
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Finds the system folder and the library's name prefix: the branding file that replaces the default one,
// and the per-user settings folder.
void LocateCodecDataFiles() {
  const std::string prefix = CodecFileNamePrefix(CodecModuleFileName());
  std::string branding;
  const std::filesystem::path candidate = std::filesystem::path(CodecSystemFolder()) / (prefix + "CodecData.zre");
  std::error_code ec;
  if (std::filesystem::is_regular_file(candidate, ec)) branding = candidate.string();
  {
    std::lock_guard g(gFoldersLock);
    gCodecBrandingFileName = branding;
    const std::string user = UserConfigFolder();
    gCodecSettingsRoot = user.empty() ? std::string() : user + prefix;
    ProgramUserAppDataDir = gCodecSettingsRoot;
  }
  // The codec's own branding replaces the default store (a file that cannot be read is logged there and
  // gives the empty store).
  if (!branding.empty()) LoadClientOEMHandler(branding);
}

} // namespace

std::string CodecSystemFolder() {
  std::string folder = EnvValue("KORVANE_SYSTEM_DIR");
  return folder.empty() ? std::string("/etc/korvane") : folder;
}

std::string CodecFileNamePrefix(const std::string &AFileName) {
  const size_t pos = AFileName.find("VideoCodec");
  return pos == std::string::npos ? std::string() : AFileName.substr(0, pos);
}

std::string CodecModuleFileName() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&CodecModuleFileName), &info) || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).filename().string();
}

std::string CodecSettingsRoot() {
  std::lock_guard g(gFoldersLock);
  return gCodecSettingsRoot;
}

std::string CodecBrandingFileName() {
  std::lock_guard g(gFoldersLock);
  return gCodecBrandingFileName;
}

TZRInstanceMgr *InstanceMgr() { return gInstanceMgr.load(std::memory_order_acquire); }

// ---- Instance references ----------------------------------------------------------------------------------

TZRCodecInstanceRef &TZRCodecInstanceRef::operator=(TZRCodecInstanceRef &&o) noexcept {
  if (this != &o) {
    Reset();
    FInstance = std::exchange(o.FInstance, nullptr);
  }
  return *this;
}

void TZRCodecInstanceRef::Reset() {
  if (TZRCodecInstance *i = std::exchange(FInstance, nullptr)) ReleaseCodecInstance(i);
}

void ReleaseCodecInstance(TZRCodecInstance *AInstance) {
  if (!AInstance || !AInstance->Release()) return;
  TZRInstanceMgr *mgr = InstanceMgr();
  if (mgr && GetCurrentThreadId() != mgr->CreatedThreadID()) {
    // This runs in the destructor of the last hold, so nothing may leave it. A send that cannot be queued (no
    // memory for the message) is tried once more; should that fail too, the instance is left alone rather
    // than destroyed here, away from the thread that owns its device resources.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        if (SendMessage(mgr->Handle(), WM_RELEASEINSTANCE, reinterpret_cast<WPARAM>(AInstance), 0) == 1)
          return;
        break;
      } catch (...) {
        if (attempt == 1) {
          HandleCurrentException();
          return;
        }
      }
    }
  }
  // On the runner thread itself, or with the registry gone: nothing else can reach the instance.
  try {
    delete AInstance;
  } catch (...) {
    HandleCurrentException();
  }
}

// ---- Registry ---------------------------------------------------------------------------------------------

TZRInstanceMgr::TZRInstanceMgr(TCustomForm *AOwner) {
  FWindowHandle = AllocateHWnd([this](TMessage &AMessage) { WndProc(AMessage); });
  FThreadReleased = false;
  FCreatedThreadID = GetCurrentThreadId();
  FSavedInstancesMotionInfo = nullptr;
  // The codec stretches its pictures through plain Direct3D on every device made from now on.
  DisableDXVAVideoProcessor.store(true);
  FLabelFontID = -1;
  FCompanyImageID = -1;
  if (DirectXManager) {
    DirectXManager->CreateDirectX(0, AOwner, false);
    FDirectX = DirectXManager->GetDirectXByMonitorIndex(0);
  }
  if (FDirectX && DirectXResourceMgr) {
    DirectXResourceMgr->CreateFastFont(FDirectX, 20, 0, 800, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", ifc512,
                                       FLabelFontID);
    FDirectX->SetWriteFont(FLabelFontID);
  }
  DebugWrite("Create Instance manager from :" + std::to_string(GetCurrentThreadId()));
}

TZRInstanceMgr::~TZRInstanceMgr() {
  DebugWrite("Destroy Instance manager from :" + std::to_string(GetCurrentThreadId()));
  try {
    if (DirectXResourceMgr) {
      DirectXResourceMgr->DeleteFont(FLabelFontID);
      DirectXResourceMgr->DeleteTexture(FCompanyImageID);
    }
  } catch (...) {
    DebugWrite("Error");
  }
  FLabelFontID = -1;
  FCompanyImageID = -1;
  DeallocateHWnd(FWindowHandle);
  FWindowHandle = nullptr;
  std::vector<TZRCodecInstance *> left;
  {
    std::lock_guard g(FLock);
    left.swap(FInstances);
  }
  // Every instance still open goes with the registry; one still in use by a caller goes when that call
  // drops it.
  for (TZRCodecInstance *i : left)
    ReleaseCodecInstance(i);
}

int32_t TZRInstanceMgr::InstanceCount() {
  std::lock_guard g(FLock);
  return static_cast<int32_t>(FInstances.size());
}

TZRCodecInstanceRef TZRInstanceMgr::GetInstanceByIndex(int32_t AIndex) {
  std::lock_guard g(FLock);
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FInstances.size())) return {};
  TZRCodecInstance *i = FInstances[static_cast<size_t>(AIndex)];
  i->AddRef();
  return TZRCodecInstanceRef(i);
}

TZRCodecInstanceRef TZRInstanceMgr::GetInstanceByID(DWORD_PTR AID) {
  std::lock_guard g(FLock);
  for (TZRCodecInstance *i : FInstances)
    if (i->ID() == AID) {
      i->AddRef();
      return TZRCodecInstanceRef(i);
    }
  return {};
}

int32_t TZRInstanceMgr::IndexOf(const TZRCodecInstance *AInstance) {
  std::lock_guard g(FLock);
  for (size_t i = 0; i < FInstances.size(); ++i)
    if (FInstances[i] == AInstance) return static_cast<int32_t>(i);
  return -1;
}

TZRCodecInstanceRef TZRInstanceMgr::CreateInstance(uint32_t AFlags) {
  // The window hands back the instance of this very request, so that two threads opening at once each
  // receive their own.
  TZRCodecInstance *created = nullptr;
  SendMessage(FWindowHandle, WM_CREATEINSTANCE, AFlags, reinterpret_cast<LPARAM>(&created));
  return TZRCodecInstanceRef(created);
}

void TZRInstanceMgr::DestroyInstance(TZRCodecInstance *AInstance) {
  TZRCodecInstance *instance = AInstance;
  SendMessage(FWindowHandle, WM_DESTROYINSTANCE, reinterpret_cast<WPARAM>(&instance), 0);
}

void TZRInstanceMgr::RenderFrame(TZRCodecInstance *AInstance, TZRDecompressParams &AParams) {
  TZRCodecInstance *instance = AInstance;
  SendMessage(FWindowHandle, WM_RENDERFRAME, reinterpret_cast<WPARAM>(&instance), reinterpret_cast<LPARAM>(&AParams));
}

std::vector<TZRCodecInstanceRef> TZRInstanceMgr::HoldInstances() {
  std::vector<TZRCodecInstanceRef> held;
  std::lock_guard g(FLock);
  held.reserve(FInstances.size());
  for (TZRCodecInstance *i : FInstances) {
    i->AddRef();
    held.emplace_back(i);
  }
  return held;
}

void TZRInstanceMgr::SaveInstancesMotionInfo() {
  ZRPtr<IZRData> snapshot = NewZRData();
  for (const TZRCodecInstanceRef &i : HoldInstances())
    snapshot->AddZRData(i ? i->SaveDetectorStates() : NewZRData());
  std::lock_guard g(FLock);
  FSavedInstancesMotionInfo = snapshot;
}

void TZRInstanceMgr::LoadInstancesMotionInfo() {
  ZRPtr<IZRData> snapshot;
  {
    std::lock_guard g(FLock);
    snapshot = FSavedInstancesMotionInfo;
  }
  if (!snapshot) return;
  const std::vector<TZRCodecInstanceRef> held = HoldInstances();
  const int32_t n = std::min(static_cast<int32_t>(held.size()), snapshot->GetCount());
  // Positions are matched by opening order, not by identity.
  for (int32_t i = 0; i < n; ++i)
    held[static_cast<size_t>(i)]->LoadDetectorStates(snapshot->ReadZRData(i));
}

void TZRInstanceMgr::WndProc(TMessage &AMessage) {
  std::lock_guard render(FRenderLock);
  try {
    switch (AMessage.Msg) {
    case WM_CREATEINSTANCE: {
      auto *result = reinterpret_cast<TZRCodecInstance **>(AMessage.LParam);
      auto made = std::make_unique<TZRCodecInstance>(static_cast<uint32_t>(AMessage.WParam), FDirectX);
      TZRCodecInstance *instance = made.get();
      {
        std::lock_guard g(FLock);
        FInstances.push_back(instance);
      }
      made.release();
      // The requester's reference.
      instance->AddRef();
      if (result) *result = instance;
      AMessage.Result = 0;
      break;
    }
    case WM_DESTROYINSTANCE: {
      TZRCodecInstance *instance = *reinterpret_cast<TZRCodecInstance **>(AMessage.WParam);
      bool found = false;
      {
        std::lock_guard g(FLock);
        if (auto it = std::find(FInstances.begin(), FInstances.end(), instance); it != FInstances.end()) {
          FInstances.erase(it);
          found = true;
        }
      }
      // Freed outside the registry lock: its settings file is written on the way.
      if (found) ReleaseCodecInstance(instance);
      AMessage.Result = 0;
      break;
    }
    case WM_RENDERFRAME: {
      TZRCodecInstance *instance = *reinterpret_cast<TZRCodecInstance **>(AMessage.WParam);
      instance->RenderDecodedFrame(*reinterpret_cast<TZRDecompressParams *>(AMessage.LParam));
      AMessage.Result = 0;
      break;
    }
    case WM_RELEASEINSTANCE:
      delete reinterpret_cast<TZRCodecInstance *>(AMessage.WParam);
      AMessage.Result = 1;
      break;
    default:
      AMessage.Result = DefWindowProc(FWindowHandle, AMessage.Msg, AMessage.WParam, AMessage.LParam);
    }
  } catch (...) {
    // A failed handler never leaves the runner thread's loop; the sender sees the message as handled.
    HandleCurrentException();
    AMessage.Result = AMessage.Msg == WM_RELEASEINSTANCE ? 1 : 0;
  }
}

// ---- Library start and finish -------------------------------------------------------------------------------

int32_t InitCodecLibrary() {
  int32_t result = 0;
  try {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gGdiPlusToken, &input, nullptr);
    LocateCodecDataFiles();
    gMainForm = new TCustomForm(nullptr, Rect(0, 0, 247, 179));
    CreateDirectXEngine();
    TZRVideoFeaturesCheckParams params;
    InitVideoFeaturesCheckParams(params, gMainForm);
    CheckVideoFeatures(params);
    if (VideoFeatures.HWImageFormat != zrpfNone) {
      TZRGPUSupport::GPUPresent.store(true);
      TZRGPUSupport::UseGPU.store(true);
    }
    gInstanceMgr.store(new TZRInstanceMgr(gMainForm), std::memory_order_release);
  } catch (...) {
    LogCurrentException();
    result = 1;
  }
  return result;
}

int32_t DoneCodecLibrary() {
  int32_t result = 0;
  try {
    if (gGdiPlusToken) Gdiplus::GdiplusShutdown(std::exchange(gGdiPlusToken, 0));
    // The instances still open go with the registry, before the Direct3D engine that their pictures live in.
    delete gInstanceMgr.exchange(nullptr, std::memory_order_acq_rel);
    DestroyDirectXEngine();
    // The form goes last: the devices keep it as their owner until they are freed.
    delete std::exchange(gMainForm, nullptr);
  } catch (...) {
    LogCurrentException();
    result = 1;
  }
  return result;
}

// ---- Runner thread ------------------------------------------------------------------------------------------

TZRRunnerThread::TZRRunnerThread()
    : TZRMessageThread("Test"), FSignalEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TZRRunnerThread::~TZRRunnerThread() {
  if (FSignalEvent) CloseHandle(FSignalEvent);
}

bool TZRRunnerThread::InitCodec() { return PostMessage(WM_INITCODEC, 0, 0); }
bool TZRRunnerThread::DoneCodec() { return PostMessage(WM_DONECODEC, 0, 0); }
void TZRRunnerThread::WaitForSignal() { WaitForSingleObject(FSignalEvent, INFINITE); }

void TZRRunnerThread::Dispatch(TMessage &AMessage) {
  if (!ZRDispatchMessage(this, AMessage,
                         {{WM_INITCODEC, &TZRRunnerThread::WMInitCodec}, {WM_DONECODEC, &TZRRunnerThread::WMDoneCodec}}))
    TZRMessageThread::Dispatch(AMessage);
}

void TZRRunnerThread::WMInitCodec(TMessage &) {
  int32_t r = InitCodecLibrary();
  if (!InstanceMgr()) r = 1;
  FInitResult.store(r, std::memory_order_release);
  SetEvent(FSignalEvent);
}

void TZRRunnerThread::WMDoneCodec(TMessage &) {
  DoneCodecLibrary();
  SetEvent(FSignalEvent);
}
