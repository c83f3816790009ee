#include "analytics/ZRMotionInfo.h"

#include <new>

#include "analytics/ZRAnalyticsNames.h"
#include "display/ZRVideoFeatures.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRVideoMonitoring.h"

namespace {

// Allocation failures CreateMotionInfo let through on this thread: the frame's list answers nil for them as for
// any other failed creation, and FrameMotionInfo tells the two apart by this count.
thread_local uint64_t GFailedCreations = 0;

} // namespace

bool IsFeatureAvailable(TZRFeature AFeature) {
  return (AvailableFeatures & AFeature) != 0;
}

bool MotionInfoCanShow() {
  return IsFeatureAvailable(zfDrawDetectorInfos);
}

// ---- TZRMotionInfo ----------------------------------------------------------------------------------------

TZRMotionInfo::TZRMotionInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &,
                             const ZRPtr<IInterface> &)
    : FClass(AClass) {}

void TZRMotionInfo::SetRenderFigureOption(TZRRenderFigureOption AOption, bool AEnable) {
  // An option beside the enumeration names no bit of the set (and shifting by it could leave the word).
  if (AOption > rfoNoLocalize) return;
  const TZRRenderFigureOptions bit = RenderFigureOptions({AOption});
  FFigureRenderOptions = AEnable ? TZRRenderFigureOptions(FFigureRenderOptions | bit)
                                 : TZRRenderFigureOptions(FFigureRenderOptions & ~bit);
}

// ---- Registry ---------------------------------------------------------------------------------------------

TZRMotionInfoClassList &MotionInfoClasses() {
  // Made on first use and never freed: frames released during the process's end may still look classes up.
  static TZRMotionInfoClassList *const list = [] {
    auto *l = new TZRMotionInfoClassList();
    l->AddRef();
    return l;
  }();
  return *list;
}

void RegisterMotionInfoClass(const TZRMotionInfoClass &AClass) {
  MotionInfoClasses().AddObject(AClass.MotionInfoClassName, &AClass);
}

void ClearMotionInfoClasses() {
  MotionInfoClasses().Clear();
}

const TZRMotionInfoClass *FindMotionInfoClass(std::string_view AName) {
  return MotionInfoClasses().GetObjectByItem(std::string(AName));
}

ZRPtr<IZRMotionInfo> CreateMotionInfo(const ZRPtr<IZRData> &ARecord,
                                      const ZRPtr<IInterface> &ASourceVideoFrame) {
  if (!ARecord) return nullptr;
  const std::string name = ARecord->ReadString("Class", "");
  const ZRPtr<IZRData> data = ARecord->ReadZRData("Data");
  if (!data || data->GetCount() == 0) return nullptr;
  const auto version = static_cast<uint32_t>(data->ReadInteger("Version", int32_t(ZRMotionInfoVersion10)));
  const TZRMotionInfoClass *cls = FindMotionInfoClass(MotionInfoClassNameWithVersion(name, version));
  if (cls == nullptr || cls->Create == nullptr) return nullptr;
  ZRPtr<IZRMotionInfo> info;
  try {
    info = ZRPtr<IZRMotionInfo>(cls->Create(*cls, ARecord, ASourceVideoFrame));
  } catch (const std::bad_alloc &) {
    // Counted, so that an info being made from the same frame does not take this nil for the record's answer.
    ++GFailedCreations;
    LogCurrentExceptionWithLine();
    return nullptr;
  } catch (const EOutOfMemory &) {
    ++GFailedCreations;
    LogCurrentExceptionWithLine();
    return nullptr;
  } catch (...) {
    LogCurrentExceptionWithLine();
    return nullptr;
  }
  // The object must answer its class's own interface; callers take that interface from the result with As.
  void *asked = nullptr;
  if (!info || info->QueryInterface(cls->InterfaceID, &asked) != S_OK) return nullptr;
  info->Release(); // the query's reference; info keeps its own
  return info;
}

ZRPtr<IZRMotionInfo> FrameMotionInfo(const ZRPtr<IInterface> &ASourceVideoFrame, const TGUID &ADetectorID) {
  const ZRPtr<IZRVideoFrame> frame = ASourceVideoFrame.As<IZRVideoFrame>();
  if (!frame) return nullptr;
  const uint64_t failedBefore = GFailedCreations;
  TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
  ZRPtr<IZRMotionInfo> info = infos.GetMotionInfo(ADetectorID).As<IZRMotionInfo>();
  if (!info && GFailedCreations != failedBefore) throw std::bad_alloc();
  return info;
}
