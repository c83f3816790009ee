// The video frame: creation from a frame record, lazily derived values, the pool, the metadata list, the
// alerts and the last-reference table. The picture cache and the decode chain are in
// ZRVideoMonitoringDecode.cpp.
#include "video/ZRVideoMonitoring.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "runtime/ZRFormat.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

std::atomic<TZRCreateMotionInfoProc> gCreateMotionInfo{nullptr};
TZRDefaultPool<IZRVideoFramePool> gDefaultFramePool;

// The camera-frames log's written files, oldest first.
std::mutex gFramesLogLock;
std::vector<std::string> *gFramesLogFiles = nullptr;

struct TDefaultFramePoolFinalizer {
  ~TDefaultFramePoolFinalizer() { FinalizeZRVideoMonitoringUnit(); }
} gDefaultFramePoolFinalizer;

} // namespace

void FinalizeZRVideoMonitoringUnit() {
  gDefaultFramePool.Finalize();
  std::lock_guard<std::mutex> g(gFramesLogLock);
  delete gFramesLogFiles;
  gFramesLogFiles = nullptr;
}

// ---- Scale levels ---------------------------------------------------------------------------------------------

int32_t ScaleLevelIndex(int32_t ALevel) {
  static constexpr int32_t table[8] = {0, 1, 1, 2, 2, 2, 2, 3};
  const int32_t level = ALevel < 1 ? 1 : ALevel > 8 ? 8 : ALevel;
  return table[level - 1];
}

int32_t GetScaleDownFactor(const SIZE &ASource, const SIZE &ATarget, bool AAllowOneMore) {
  int32_t w = ASource.cx, h = ASource.cy, n = 0;
  if (w > ATarget.cx && h > ATarget.cy) {
    for (int i = 0; i < 4; ++i) {
      if ((w >= ATarget.cx && ATarget.cx > w / 2) || (h >= ATarget.cy && ATarget.cy > h / 2)) break;
      w /= 2;
      h /= 2;
      ++n;
    }
  }
  if (n >= 3) return 1 << n;
  const int32_t q = ASource.cx / (1 << (n + 1));
  // A picture too narrow to halve gives no ratio to compare.
  if (q <= 0) return 1;
  // In floating point: a target width near INT_MIN must not wrap round to a wide one.
  const double r = (double(ATarget.cx) - q) / double(q);
  if (AAllowOneMore) return r >= 0.5 ? 1 << n : 1 << (n + 1);
  return 1 << n;
}

// ---- Analytics objects ---------------------------------------------------------------------------------------

void SetCreateMotionInfoProc(TZRCreateMotionInfoProc AProc) { gCreateMotionInfo.store(AProc); }

ZRPtr<IInterface> CreateFrameMotionInfo(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &ASourceVideoFrame) {
  TZRCreateMotionInfoProc proc = gCreateMotionInfo.load();
  if (proc == nullptr) return nullptr;
  try {
    return proc(AData, ASourceVideoFrame);
  } catch (...) {
    return nullptr;
  }
}

// ---- Metadata list ---------------------------------------------------------------------------------------------

void TZRVideoFrameMotionInfos::Lock() const {
  if (FLock) FLock->Enter();
}

void TZRVideoFrameMotionInfos::Unlock() const {
  if (FLock) FLock->Leave();
}

TZRVideoFrameMotionInfos::TEntries::TEntries(const TEntries &AOther)
    : Items(AOther.Items), IDs(AOther.IDs), Names(AOther.Names) {
  for (TZRVideoFrameMotionInfoItem &item : Items) item.Building = std::thread::id();
}

// One empty set of entries shared by every cleared list, made at start: clearing allocates nothing, so a frame
// going back to its pool cannot fail here, and the first addition gives the list entries of its own (copy on
// write, as for any shared entries).
const std::shared_ptr<TZRVideoFrameMotionInfos::TEntries> TZRVideoFrameMotionInfos::FNoEntries =
    std::make_shared<TZRVideoFrameMotionInfos::TEntries>();

void TZRVideoFrameMotionInfos::Clear() { FEntries = FNoEntries; }

int32_t TZRVideoFrameMotionInfos::MotionInfoCount() {
  TZRLockGuard lock(*this);
  return int32_t(FEntries->Items.size());
}

int32_t TZRVideoFrameMotionInfos::IndexOfMotionInfo(const TGUID &ADetectorID) const {
  return GUIDArrayIndexOf(FEntries->IDs, ADetectorID);
}

bool TZRVideoFrameMotionInfos::Exists(const TGUID &ADetectorID) const { return GUIDInArray(FEntries->IDs, ADetectorID); }

ZRPtr<IInterface> TZRVideoFrameMotionInfos::GetMotionInfo(const TGUID &ADetectorID) {
  const int32_t index = IndexOfMotionInfo(ADetectorID);
  return index < 0 ? nullptr : GetMotionInfoByIndex(index);
}

ZRPtr<IInterface> TZRVideoFrameMotionInfos::GetMotionInfoByIndex(int32_t AIndex) {
  TZRLockGuard lock(*this);
  std::shared_ptr<TEntries> entries = FEntries;
  if (AIndex < 0 || AIndex >= int32_t(entries->Items.size())) return nullptr;
  TZRVideoFrameMotionInfoItem &item = entries->Items[size_t(AIndex)];
  if (item.MotionInfo) return item.MotionInfo;
  const std::thread::id self = std::this_thread::get_id();
  // Asked for again while this thread builds it: through a record that asks for another detector's object
  // (a traffic record kept under the tracker's ID asks for the tracker, that is for itself). Not there yet.
  if (item.Building == self) return nullptr;
  if (!item.Data) item.Data = NewZRData();
  // The factory may call back into the frame: it may ask for this entry again, or replace it. It builds
  // from a record of its own, and its object is kept only while the entry still holds that record and
  // has no object yet; else the entry keeps what it has. The entries are held here, so they never grow
  // under the build (an addition gives the list entries of its own) and the index stays inside them.
  const ZRPtr<IZRData> data = item.Data;
  item.Building = self;
  struct TBuildEnd {
    TEntries &Entries;
    size_t Index;
    const ZRPtr<IZRData> &Data;
    ~TBuildEnd() {
      TZRVideoFrameMotionInfoItem &now = Entries.Items[Index];
      if (now.Data == Data && now.Building == std::this_thread::get_id()) now.Building = std::thread::id();
    }
  } end{*entries, size_t(AIndex), data};
  ZRPtr<IInterface> frame;
  if (FOnrequestVideoFrame) FOnrequestVideoFrame(frame);
  ZRPtr<IInterface> built = CreateFrameMotionInfo(data, frame);
  TZRVideoFrameMotionInfoItem &now = entries->Items[size_t(AIndex)];
  if (now.Data == data && !now.MotionInfo) now.MotionInfo = built;
  return now.Data == data && now.MotionInfo ? now.MotionInfo : built;
}

ZRPtr<IZRData> TZRVideoFrameMotionInfos::GetMotionInfoData(const TGUID &ADetectorID) {
  const int32_t index = IndexOfMotionInfo(ADetectorID);
  return index < 0 ? nullptr : GetMotionInfoDataByIndex(index);
}

ZRPtr<IZRData> TZRVideoFrameMotionInfos::GetMotionInfoDataByIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= int32_t(FEntries->Items.size())) return nullptr;
  return FEntries->Items[size_t(AIndex)].Data;
}

std::string TZRVideoFrameMotionInfos::GetMotionInfoIDName(const TGUID &ADetectorID) {
  const int32_t index = IndexOfMotionInfo(ADetectorID);
  return index < 0 ? std::string() : GetMotionInfoIDNameByIndex(index);
}

std::string TZRVideoFrameMotionInfos::GetMotionInfoIDNameByIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= int32_t(FEntries->Names.size())) return {};
  return FEntries->Names[size_t(AIndex)];
}

std::vector<TGUID> TZRVideoFrameMotionInfos::GetMotionInfoIDs() {
  TZRLockGuard lock(*this);
  return FEntries->IDs;
}

void TZRVideoFrameMotionInfos::AddMotionInfoData(const TGUID &ADetectorID, const std::string &ADetectorIDName,
                                                 const ZRPtr<IZRData> &AMotionInfoData) {
  TZRLockGuard lock(*this);
  // Everything that allocates comes first: a failure leaves the entries, and whom they are shared with, as
  // they were. The three arrays then grow together.
  std::string name = ADetectorIDName;
  std::shared_ptr<TEntries> entries = FEntries.use_count() > 1 ? std::make_shared<TEntries>(*FEntries) : FEntries;
  entries->Items.reserve(entries->Items.size() + 1);
  entries->IDs.reserve(entries->IDs.size() + 1);
  entries->Names.reserve(entries->Names.size() + 1);
  entries->Items.push_back(TZRVideoFrameMotionInfoItem{AMotionInfoData, nullptr});
  entries->IDs.push_back(ADetectorID);
  entries->Names.push_back(std::move(name));
  FEntries = std::move(entries);
}

void TZRVideoFrameMotionInfos::UpdateMotionInfo(const TGUID &ADetectorID, const TGUID &ANewDetectorID,
                                                const std::string &ANewDetectorIDName,
                                                const ZRPtr<IZRData> &ANewMotionInfoData) {
  TZRLockGuard lock(*this);
  const int32_t index = IndexOfMotionInfo(ADetectorID);
  if (index >= 0) {
    // An element changed in place, as in a shared array: copies see it too. The name is copied first, so
    // that a failure changes nothing.
    std::string name = ANewDetectorIDName;
    TEntries &entries = *FEntries;
    entries.IDs[size_t(index)] = ANewDetectorID;
    entries.Names[size_t(index)] = std::move(name);
    entries.Items[size_t(index)] = TZRVideoFrameMotionInfoItem{ANewMotionInfoData, nullptr};
  } else {
    AddMotionInfoData(ANewDetectorID, ANewDetectorIDName, ANewMotionInfoData);
  }
}

ZRPtr<IZRData> TZRVideoFrameMotionInfos::SaveToZRData() {
  ZRPtr<IZRData> result = NewZRData();
  TZRLockGuard lock(*this);
  const TEntries &entries = *FEntries;
  for (size_t i = 0; i < entries.Items.size(); ++i)
    if (entries.Items[i].Data) result->WriteZRData(entries.Names[i], entries.Items[i].Data);
  return result;
}

ZRPtr<IZRData> TZRVideoFrameMotionInfos::SaveToZRData(const std::vector<TGUID> &AMotionInfoEnabled) {
  ZRPtr<IZRData> result = NewZRData();
  TZRLockGuard lock(*this);
  const TEntries &entries = *FEntries;
  for (const TGUID &id : AMotionInfoEnabled) {
    const int32_t index = GUIDArrayIndexOf(entries.IDs, id);
    if (index >= 0 && entries.Items[size_t(index)].Data)
      result->WriteZRData(entries.Names[size_t(index)], entries.Items[size_t(index)].Data);
  }
  return result;
}

bool TZRVideoFrameAlerts::IsAlerting(const TGUID &ADetectorID) const { return GUIDInArray(Alerts, ADetectorID); }

// ---- Last-reference table ------------------------------------------------------------------------------------

void TZRLastReferenceFramesForTemporalIDs::Clear() {
  std::vector<TTemporalIDItem> old;
  {
    std::lock_guard<TSpinLock> g(FLock);
    old.swap(FTemporalIDs);
  }
  // The frames are released outside the spin lock.
}

void TZRLastReferenceFramesForTemporalIDs::SetItem(int32_t ATemporalID, const ZRPtr<IZRVideoFrame> &AFrame) {
  // Layers outside the table's range are never stored: their index would lie outside any sane table.
  if (ATemporalID < 0 || ATemporalID > MaxTemporalID) return;
  // The dropped entries' frames are released after the lock (declared first, destroyed last).
  std::vector<TTemporalIDItem> dropped;
  std::lock_guard<TSpinLock> g(FLock);
  const size_t length = size_t(ATemporalID) + 1;
  // Whatever allocates comes first, so that a failure leaves the table as it was.
  if (FTemporalIDs.size() > length) dropped.reserve(FTemporalIDs.size() - length);
  FTemporalIDs.reserve(length);
  if (FTemporalIDs.size() > length)
    dropped.assign(std::make_move_iterator(FTemporalIDs.begin() + std::ptrdiff_t(length)),
                   std::make_move_iterator(FTemporalIDs.end()));
  FTemporalIDs.resize(length);
  FTemporalIDs[size_t(ATemporalID)] = TTemporalIDItem{!AFrame, AFrame};
}

void TZRLastReferenceFramesForTemporalIDs::SetReferenceFrame(const ZRPtr<IZRVideoFrame> &AVideoFrame) {
  if (AVideoFrame && AVideoFrame->IsReferenceFrame()) SetItem(AVideoFrame->GetTemporalID(), AVideoFrame);
}

void TZRLastReferenceFramesForTemporalIDs::DropReferenceFrame(int32_t ATemporalID) { SetItem(ATemporalID, nullptr); }

ZRPtr<IZRVideoFrame> TZRLastReferenceFramesForTemporalIDs::GetLastReferenceFrameForTemporalID(int32_t ATemporalID) {
  if (ATemporalID < 0 || ATemporalID > MaxTemporalID) return nullptr;
  std::lock_guard<TSpinLock> g(FLock);
  for (int32_t i = std::min(int32_t(FTemporalIDs.size()) - 1, ATemporalID); i >= 0; --i) {
    const TTemporalIDItem &item = FTemporalIDs[size_t(i)];
    if (item.Dropped) break;
    if (item.ReferenceFrame) return item.ReferenceFrame;
  }
  return nullptr;
}

int32_t TZRLastReferenceFramesForTemporalIDs::Count() {
  std::lock_guard<TSpinLock> g(FLock);
  return int32_t(FTemporalIDs.size());
}

// ---- The frame: life cycle ------------------------------------------------------------------------------------

void TZRVideoFrame::TData::Clear() {
  this->~TData();
  new (this) TData();
}

TZRVideoFrame::TZRVideoFrame(const ZRPtr<IZRInterfacePool> &APool)
    : TZRInterfacedPoolObject(APool), FLock(new TCriticalSection()) {
  FMotionInfos.SetLock(FLock);
}

TZRVideoFrame::~TZRVideoFrame() = default;

ZRPtr<IInterface> TZRVideoFrame::FrameOfCell(TFrameCell &ACell) {
  std::lock_guard g(ACell.Lock);
  TZRVideoFrame *frame = ACell.Frame;
  if (frame == nullptr) return nullptr;
  // A reference only while another one still holds the frame: one whose count has reached 0 is on its way
  // back to the pool (and its last release waits for this lock before it goes on).
  int32_t count = frame->FRefCount.load(std::memory_order_acquire);
  do {
    if (count <= 0) return nullptr;
  } while (!frame->FRefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel));
  ZRPtr<IInterface> result(static_cast<IZRVideoFrame *>(frame));
  frame->FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  return result;
}

void TZRVideoFrame::LastRelease() {
  if (std::shared_ptr<TFrameCell> cell = FCell) {
    std::lock_guard g(cell->Lock);
    cell->Frame = nullptr;
  }
  TZRInterfacedPoolObject::LastRelease();
}

TZRVideoFrame *TZRVideoFrame::FromInterface(IZRVideoFrame *AFrame) { return dynamic_cast<TZRVideoFrame *>(AFrame); }

void TZRVideoFrame::InitPoolObject() {
  // A new life: copies of the metadata made in an earlier one keep their cell, which answers nil now.
  std::shared_ptr<TFrameCell> cell = std::make_shared<TFrameCell>();
  cell->Frame = this;
  FMotionInfos.SetOnRequestVideoFrame([cell](ZRPtr<IInterface> &ASourceVideoFrame) {
    ASourceVideoFrame = FrameOfCell(*cell);
  });
  FCell = std::move(cell);
  FPerfData = TZRAcquirePerformance::Unknown();
  FData.FOriginalWidth = FData.FOriginalHeight = -1;
  FData.FRotatedWidth = FData.FRotatedHeight = -1;
  FData.FScaleDownShift = -1;
  FData.FOriginalLayerCount = -1;
  FData.FVideoFormat = vfUnknown;
  FData.FDisplaySettings.Init();
  FData.FFieldType = vffFullFrame;
  FData.FFlags.store(0);
  FData.FGOPSize = 0;
}

void TZRVideoFrame::ClearPoolObject() {
  FUnpackedCustomFrame = nullptr;
  FFrame = nullptr;
  FMotionInfos.Clear();
  FData.Clear();
  // A frame back in the pool takes a fresh lock. Frames lock their reference frame after their own lock, and a
  // reused frame may come back as the successor of a frame that once built on it: with the old lock, the
  // order checker would see both orders on one lock although the two frames never coexisted.
  // A release must not fail: without memory for a fresh lock the old one serves the next life.
  try {
    FLock = ZRPtr<TCriticalSection>(new TCriticalSection());
  } catch (const std::bad_alloc &) {
  }
  FMotionInfos.SetLock(FLock);
}

bool TZRVideoFrame::IsCorrupt() {
  std::lock_guard<TCriticalSection> g(*FLock);
  return FData.FCorrupt;
}

ZRPtr<IZRDataPool> TZRVideoFrame::GetDataPool() {
  return FData.FZRDataPool ? FData.FZRDataPool : TZRDataPool::GetDefaultPool();
}

TUTCTime TZRVideoFrame::GetKeyFrameImageTime() {
  if (FData.FKeyFrame) return FData.FKeyFrame->GetImageTime();
  return FData.FIsKeyFrame ? FData.FImageTime : 0;
}

TUTCTime TZRVideoFrame::GetReferenceFrameImageTime() {
  return FData.FReferenceFrame ? FData.FReferenceFrame->GetImageTime() : 0;
}

// ---- The frame: compressed data and derived values --------------------------------------------------------

void TZRVideoFrame::SetFrame(const ZRPtr<IZRMem> &AFrame) {
  std::lock_guard<TCriticalSection> g(*FLock);
  FFrame = AFrame;
  if (!AFrame) {
    FData.FVideoFormat = vfUnknown;
    FData.FOriginalWidth = FData.FOriginalHeight = -1;
    FData.FRotatedWidth = FData.FRotatedHeight = -1;
    return;
  }
  FUnpackedCustomFrame = nullptr;
  int32_t code = 0, width = 0, height = 0;
  ZRPtr<IZRMem> payload;
  if (ParseCustomFrameHeader(AFrame, code, width, height, payload)) {
    FData.FVideoFormat = code;
    FData.FOriginalWidth = width;
    FData.FOriginalHeight = height;
    FUnpackedCustomFrame = payload;
  } else {
    FData.FRotatedWidth = FData.FOriginalWidth;
    FData.FRotatedHeight = FData.FOriginalHeight;
    GetVideoFormat();
  }
}

ZRPtr<IZRMem> TZRVideoFrame::GetFrame() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (!FFrame) FFrame = FData.FLayers.empty() ? NewZRMem() : ComposeFromLayers(FData.FLayers);
  return FFrame;
}

TZRVideoFormat TZRVideoFrame::GetVideoFormat() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FVideoFormat <= -1) {
    ZRPtr<IZRMem> frame = GetFrame();
    if (frame && frame->GetSize() > 0) FData.FVideoFormat = GetZRLibVideoFormat(frame);
  }
  return FData.FVideoFormat;
}

std::vector<int32_t> TZRVideoFrame::GetLayerSizes() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FLayerSizes.empty()) {
    if (IsCustomVideoFormat(FData.FVideoFormat)) {
      FData.FLayerSizes = {FUnpackedCustomFrame ? FUnpackedCustomFrame->GetSize() : 0};
    } else if (FFrame) {
      FData.FLayerSizes = GetZRLibLayerSizes(FFrame);
    }
  }
  return FData.FLayerSizes;
}

TZRMemArray TZRVideoFrame::GetLayers() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FLayers.empty()) {
    if (IsCustomVideoFormat(FData.FVideoFormat)) {
      FData.FLayers = {FUnpackedCustomFrame};
    } else if (FFrame) {
      FData.FLayers = DecomposeToLayers(FFrame, int32_t(GetLayerSizes().size()));
    }
  }
  return FData.FLayers;
}

int32_t TZRVideoFrame::GetOriginalLayerCount() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FOriginalLayerCount < 0) {
    if (IsCustomVideoFormat(FData.FVideoFormat)) {
      FData.FOriginalLayerCount = 1;
    } else {
      ZRPtr<IZRMem> frame = GetFrame();
      if (!frame) throw EAbort("");
      FData.FOriginalLayerCount = GetZRLibLayerCount(frame);
    }
  }
  return FData.FOriginalLayerCount;
}

int32_t TZRVideoFrame::GetScaleDownShift() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FScaleDownShift >= 0) return FData.FScaleDownShift;
  if (IsCustomVideoFormat(FData.FVideoFormat)) {
    FData.FScaleDownShift = 0;
    FData.FMaxScaleDown = 8;
    return 0;
  }
  const int32_t original = GetOriginalLayerCount();
  const int32_t present = int32_t(FData.FLayers.size());
  if (present > 0) {
    // A frame with more layers than it claims to have is scaled by nothing and decodes at its own size.
    FData.FScaleDownShift = std::max(0, original - present);
    FData.FMaxScaleDown = 1 << (std::min(present, 4) - 1);
  } else {
    FData.FScaleDownShift = 0;
    FData.FMaxScaleDown = original < 2 ? 8 : 1 << (std::min(original, 4) - 1);
  }
  return FData.FScaleDownShift;
}

int32_t TZRVideoFrame::GetMaxScaleDown() {
  std::lock_guard<TCriticalSection> g(*FLock);
  GetScaleDownShift();
  return FData.FMaxScaleDown;
}

int32_t TZRVideoFrame::GetOriginalWidth() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (IsCustomVideoFormat(FData.FVideoFormat) || FData.FOriginalWidth != -1) return FData.FOriginalWidth;
  try {
    const int32_t shift = GetScaleDownShift();
    const SIZE size = GetZRLibFrameSize(GetFrame());
    FData.FOriginalWidth = int32_t(size.cx) >> shift;
    FData.FOriginalHeight = int32_t(size.cy) >> shift;
  } catch (...) {
    FData.FOriginalWidth = FData.FOriginalHeight = 0;
  }
  return FData.FOriginalWidth;
}

int32_t TZRVideoFrame::GetOriginalHeight() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FOriginalWidth == -1) GetOriginalWidth();
  return FData.FOriginalHeight;
}

int32_t TZRVideoFrame::GetRotatedWidth() {
  std::lock_guard<TCriticalSection> g(*FLock);
  GetOriginalHeight();
  FData.FRotatedWidth = FData.FOriginalWidth;
  FData.FRotatedHeight = FData.FOriginalHeight;
  const TZRRotationType rotation = FData.FDisplaySettings.FRotationType;
  if (rotation == rt90 || rotation == rt270) std::swap(FData.FRotatedWidth, FData.FRotatedHeight);
  return FData.FRotatedWidth;
}

int32_t TZRVideoFrame::GetRotatedHeight() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FRotatedWidth == -1) GetRotatedWidth();
  return FData.FRotatedHeight;
}

int32_t TZRVideoFrame::GetPixelCount() {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FOriginalWidth == -1) GetOriginalWidth();
  return FData.FOriginalWidth * FData.FOriginalHeight;
}

bool TZRVideoFrame::IsStandardCodecFormat() {
  switch (FData.FVideoFormat) {
  case vfMPEG4:
  case vfH264:
  case vfMPEG2:
  case vfH264Deinterlaced:
  case vfHEVC:
  case vfHEVCDeinterlaced:
  case vfZRLibMPEG4:
  case vfZRLibH264: return true;
  default: return false;
  }
}

TZRVideoFrameMotionInfos TZRVideoFrame::GetMotionInfos() {
  // Entries may be added meanwhile: the copy is taken under the lock that guards them.
  std::lock_guard<TCriticalSection> g(*FLock);
  return FMotionInfos;
}

void TZRVideoFrame::SetMotionInfoData(const TGUID &ADetectorID, const std::string &AName, const ZRPtr<IZRData> &AData,
                                      bool AReplace) {
  std::lock_guard<TCriticalSection> g(*FLock);
  if (AReplace && FMotionInfos.Exists(ADetectorID))
    FMotionInfos.UpdateMotionInfo(ADetectorID, ADetectorID, AName, AData);
  else
    FMotionInfos.AddMotionInfoData(ADetectorID, AName, AData);
}

bool TZRVideoFrame::HasDecodersReferenceFrame() {
  std::lock_guard<TCriticalSection> g(*FLock);
  return static_cast<bool>(FData.FDecodersReferenceFrame);
}

void TZRVideoFrame::ClearDecodersReferenceFrame() {
  ZRPtr<IZRVideoFrame> keyFrame, released;
  {
    std::lock_guard<TCriticalSection> g(*FLock);
    if (FData.FIsKeyFrame)
      released = std::move(FData.FDecodersReferenceFrame);
    else
      keyFrame = FData.FKeyFrame;
  }
  if (keyFrame) keyFrame->ClearDecodersReferenceFrame();
}

void TZRVideoFrame::UpdateStreamInfo(int32_t ASpeedInBps, double AFPS, const ZRPtr<IZRVideoFrame> &APreviousKeyFrame) {
  ZRPtr<IZRVideoFrame> previous;
  {
    std::lock_guard<TCriticalSection> g(*FLock);
    FData.FCurrentFPS = AFPS;
    FData.FCurrentSpeedInBps = ASpeedInBps;
    FData.FOriginalSpeedInBps = ASpeedInBps;
    if (FData.FIsKeyFrame) {
      FData.FDecodersReferenceFrame = APreviousKeyFrame;
      previous = APreviousKeyFrame;
    } else {
      FData.FDecodersReferenceFrame = nullptr;
    }
  }
  if (previous) previous->ClearDecodersReferenceFrame();
}

// ---- Pool ------------------------------------------------------------------------------------------------------

ZRPtr<IZRVideoFrame> TZRVideoFramePool::GetVideoFrame() {
  return ZRPtr<IZRVideoFrame>(static_cast<IZRVideoFrame *>(NewObject()));
}

ZRPtr<IZRVideoFramePool> TZRVideoFramePool::GetDefaultPool() {
  return ZRPtr<IZRVideoFramePool>(
      gDefaultFramePool.Get([] { return new TZRVideoFramePool(GetDefaultZRHeap(), 2048); }));
}

ZRPtr<IZRVideoFramePool> GetVideoFramePool() { return TZRVideoFramePool::GetDefaultPool(); }

// ---- Creation from a frame record --------------------------------------------------------------------------

void TZRVideoFrame::WriteCameraFramesLog(const ZRPtr<IZRData> &AData, const TGUID &ACameraID) {
  const std::shared_ptr<const TZRDebugOptions> debug = DebugOptions();
  const auto &options = debug->CameraFramesLog;
  if (!options.Enabled || options.MaxFileNumber <= 0) return;
  try {
    if (options.RemoveFrameFromFrame) AData->Remove("Frame");
    std::lock_guard<std::mutex> g(gFramesLogLock);
    if (gFramesLogFiles == nullptr) gFramesLogFiles = new std::vector<std::string>();
    while (int32_t(gFramesLogFiles->size()) >= options.MaxFileNumber) {
      const std::string oldest = gFramesLogFiles->front();
      std::error_code ec;
      if (std::filesystem::exists(oldest, ec) && !std::filesystem::remove(oldest, ec)) break;
      gFramesLogFiles->erase(gFramesLogFiles->begin());
    }
    const std::string folder = ModuleDir + "CameraFramesLog/" + GUIDToAnsiString(ACameraID);
    std::filesystem::create_directories(folder);
    const int64_t local = FileTimeToMSec(UTCTimeToLocalFileTime(UTCNow()));
    const int64_t ms = ((local % 86400000) + 86400000) % 86400000;
    const std::string name = folder + "/" +
                             Format("%.2d-%.2d-%.2d_%.3d", int32_t(ms / 3600000), int32_t(ms / 60000 % 60),
                                    int32_t(ms / 1000 % 60), int32_t(ms % 1000)) +
                             ".zrd";
    gFramesLogFiles->push_back(name);
    AData->SaveToFile(name, false);
  } catch (...) {
    LogCurrentException();
  }
}

ZRPtr<IZRVideoFrame> CreateVideoFrameFromZRData(const ZRPtr<IZRVideoFramePool> &APool, const ZRPtr<IZRData> &AData,
                                                TGUID &ASiteID, TGUID &ACameraID,
                                                TZRLastReferenceFramesForTemporalIDs *ALastReferenceFrames,
                                                TUTCTime ADefaultImageTime, int32_t ALastFrameID,
                                                bool AIgnorePreAlarm, int32_t ACurrentSize,
                                                int32_t ACurrentSpeedInBps, double ACurrentFPS,
                                                const ZRPtr<IZRVideoFrame> &APreviousKeyFrame) {
  // No record holds no frame: nothing is taken from the pool and the identifiers stay as they are.
  if (!AData) return nullptr;
  ZRPtr<IZRVideoFrame> result = (APool ? APool : GetVideoFramePool())->GetVideoFrame();
  TZRVideoFrame *frame = TZRVideoFrame::FromInterface(result.Get());
  TZRVideoFrame::TData &d = frame->FData;

  // A record that cannot be read whole gives the caller nothing: the identifiers and the previous key frame
  // are changed only once the frame is built.
  d.FZRDataPool = AData->GetPool();
  const TGUID siteID = AData->ReadGUID("SiteID");
  const TGUID cameraID = AData->ReadGUID("CameraID");
  d.FImageTime = AData->ReadUTCTime("ImageTime", ADefaultImageTime);
  d.FReceiveTime = AData->ReadUTCTimeOrNow("ReceiveTime");
  d.FOriginalSize = AData->ReadInteger("OriginalSize", ACurrentSize);
  d.FCurrentSize = ACurrentSize;
  d.FOriginalSpeedInBps = AData->ReadInteger("OriginalSpeedInBps", ACurrentSpeedInBps);
  d.FCurrentSpeedInBps = ACurrentSpeedInBps;
  d.FCurrentFPS = ACurrentFPS;

  const std::string frameType = AData->ReadText("FrameType", "Image");
  d.FFrameType = frameType == "Image" ? vftImage : vftLossOfSignal;
  if (d.FFrameType == vftLossOfSignal) {
    // A name the enumeration does not know counts as absent, not as a value outside it.
    d.FLossType = TZRVideoFrameLossType(
        AData->ReadEnumDef("LossType", EnumTypeInfo<TZRVideoFrameLossType>(), int32_t(vflLossOfCamera)));
    ASiteID = siteID;
    ACameraID = cameraID;
    return result;
  }

  d.FFrameID = AData->ReadInteger("FrameID", ALastFrameID);
  d.FIsPreAlarmFrame = !AIgnorePreAlarm && int32_t(uint32_t(d.FFrameID) - uint32_t(ALastFrameID)) < 0;
  d.FIsPostAlarmFrame = AData->ReadBoolean("PostAlarm", false);
  d.FFieldType = TZRVideoFrameFieldType(
      AData->ReadEnumDef("FieldType", EnumTypeInfo<TZRVideoFrameFieldType>(), int32_t(vffFullFrame)));
  d.FIsKeyFrame = AData->ReadBoolean("KeyFrame", false);
  d.FTemporalID = AData->ReadInteger("TemporalID", 0);
  // A layer outside the table's range names no reference frame the frame could be decoded on; its pictures
  // are lost like those of a damaged frame.
  const bool validLayer = d.FTemporalID >= 0 && d.FTemporalID <= TZRLastReferenceFramesForTemporalIDs::MaxTemporalID;
  if (!validLayer) d.FCorrupt = true;

  if (d.FIsKeyFrame) {
    d.FReferenceFrame = nullptr;
    d.FDecodersReferenceFrame = APreviousKeyFrame;
  } else {
    d.FDecodersReferenceFrame = nullptr;
    d.FReferenceFrame = ALastReferenceFrames != nullptr && !d.FIsPreAlarmFrame && validLayer
                            ? ALastReferenceFrames->GetLastReferenceFrameForTemporalID(d.FTemporalID)
                            : nullptr;
  }
  if (d.FReferenceFrame)
    d.FKeyFrame = d.FReferenceFrame->IsKeyFrame() ? d.FReferenceFrame : d.FReferenceFrame->GetKeyFrame();

  d.FIsReferenceFrame = AData->ReadBoolean("ReferenceFrame", false);
  d.FToStoreFrame = AData->ReadBoolean("ToStoreFrame", false);
  d.FReducedFPS = AData->ReadBoolean("ReducedFPS", false);
  d.FEPTZTurnedOn = AData->ReadBoolean("EPTZTurnedOn", false);

  d.FDisplaySettings.LoadFromVideoFrame(AData->ReadZRData("DisplaySettings"));

  if (AData->Exists("Image")) {
    ZRPtr<IZRImage> image = CreateImage();
    image->LoadFromZRMem(AData->ReadZRMem("Image"));
    if (ZRPtr<IZRImage> *slot = frame->ImageSlot(d.FDisplaySettings.FRotationType, image->GetPixelFormat(), 0))
      *slot = image;
  }

  ZRPtr<IZRMem> block = AData->ReadZRMem("Frame");
  frame->SetFrame(block);
  if (!block || block->GetSize() == 0) frame->SetFrame(nullptr);

  if (AData->Exists("Layers")) {
    ZRPtr<IZRData> layers = AData->ReadZRData("Layers");
    for (int32_t i = 0; layers && i < layers->GetCount(); ++i) {
      ZRPtr<IZRMem> layer = layers->ReadZRMem(i);
      d.FLayers.push_back(layer);
      d.FLayerSizes.push_back(layer ? layer->GetSize() : 0);
    }
  }

  ZRPtr<IZRData> alerts = AData->ReadZRData("Alerts");
  for (int32_t i = 0; alerts && i < alerts->GetCount(); ++i) d.FAlerts.Alerts.push_back(alerts->ReadGUID(i));

  ZRPtr<IZRData> meta = AData->Exists("MotionInfos") ? AData->ReadZRData("MotionInfos") : AData->ReadZRData("MetaData");
  for (int32_t i = 0; meta && i < meta->GetCount(); ++i) {
    const std::string name = meta->GetName(i);
    const TGUID id = AnsiStringToGUID(name);
    frame->FMotionInfos.AddMotionInfoData(id, name, meta->ReadZRData(i));
  }

  if (AData->Exists("Log")) d.FLog = AData->ReadZRData("Log");

  if (d.FIsKeyFrame && APreviousKeyFrame) APreviousKeyFrame->ClearDecodersReferenceFrame();
  ASiteID = siteID;
  ACameraID = cameraID;
  frame->WriteCameraFramesLog(AData, cameraID);
  return result;
}
