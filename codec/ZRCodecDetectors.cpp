#include "codec/ZRCodecDetectors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/classic/ZRPrivacyMasksInfo.h"
#include "codec/ZRInstanceMgr.h"
#include "runtime/ZRExceptionHandler.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRSysUtils.h"

namespace {

constexpr const char *kDetectorStates = "DetectorStates";

std::optional<TGUID> DetectorIDOfName(const std::string &AName) {
  return TGUID::TryParse(AName);
}

} // namespace

bool IsPrivacyMaskRecord(const TGUID &ADetectorID, const ZRPtr<IZRData> &ARecord) {
  if (ADetectorID == PrivacyMaskDetectorID) return true;
  if (!ARecord) return false;
  try {
    const int32_t index = ARecord->IndexOf("Class");
    if (index < 0) return false;
    const TZRDataType type = ARecord->GetDataType(index);
    if (type != dtString && type != dtText) return false;
    return ARecord->ReadString(index) == SPrivacyMaskClassName;
  } catch (const std::exception &) {
    return false;
  }
}

bool RecordHasContent(const ZRPtr<IZRData> &ARecord) {
  if (!ARecord) return false;
  try {
    return !ARecord->ReadBoolean("Empty", false);
  } catch (const std::exception &) {
    return true;
  }
}

TZRCodecSettingsFiles CodecSettingsFiles() {
  TZRCodecSettingsFiles files;
  const std::string root = CodecSettingsRoot();
  // Without a per-user folder there is nowhere of the user's to keep states, and nothing is read either.
  if (root.empty()) return files;
  files.UserFile = (std::filesystem::path(root) / "Codec" / CodecSettingsFileName).string();
  files.FallbackFile = (std::filesystem::path(CodecSystemFolder()) / CodecSettingsFileName).string();
  return files;
}

// ---- Lookups ----------------------------------------------------------------------------------------------

TZRCodecDetectors::~TZRCodecDetectors() = default;

TZRCodecDetectors::TEntry *TZRCodecDetectors::Find(const TGUID &ADetectorID) {
  for (TEntry &entry : FDetectors)
    if (entry.Detector->ID() == ADetectorID) return &entry;
  return nullptr;
}

ZRPtr<IZRData> TZRCodecDetectors::SavedTreeOf(const TGUID &ADetectorID) const {
  for (const auto &[id, tree] : FSavedDetectorStates)
    if (id == ADetectorID) return tree;
  return nullptr;
}

std::vector<TZRCodecDetectors::TEntry> TZRCodecDetectors::Snapshot() {
  std::lock_guard g(FLock);
  return FDetectors;
}

bool TZRCodecDetectors::HasDisplayDetector(const TGUID &ADetectorID) {
  std::lock_guard g(FLock);
  return Find(ADetectorID) != nullptr;
}

bool TZRCodecDetectors::IsDetectorVisible(const TGUID &ADetectorID) {
  std::lock_guard g(FLock);
  const TEntry *entry = Find(ADetectorID);
  return entry && entry->Settings;
}

// ---- The frame road ---------------------------------------------------------------------------------------

void TZRCodecDetectors::FreeRetiredDetectors() {
  // A count of one is this list's own reference: no other thread can take a new one from it.
  std::erase_if(FRetired, [](const std::shared_ptr<TZRBaseDisplayDetector> &D) { return D.use_count() == 1; });
}

void TZRCodecDetectors::UpDateDetectors(int32_t ASourceSurface, TZRVideoFrameMotionInfos &AMotionInfos,
                                        TZRDirectX *ADirectX, TUTCTime AFrameTime) {
  std::lock_guard r(FRenderLock);
  FreeRetiredDetectors();
  FUpdateDetectorCalled.store(true, std::memory_order_release);
  for (const TGUID &id : AMotionInfos.GetMotionInfoIDs()) {
    // One detector's failure (a record its class cannot read, a constructor that raises) leaves the others.
    try {
      UpdateDetector(id, AMotionInfos, ASourceSurface, ADirectX, AFrameTime);
    } catch (...) {
      DebugWrite("Error");
    }
  }
  FUpdateDetectorFirst = false;
  UpdatePrivacyState(AMotionInfos);
}

void TZRCodecDetectors::UpdatePrivacyState(TZRVideoFrameMotionInfos &AMotionInfos) {
  bool mentioned = false, unreadable = false;
  const std::vector<TGUID> ids = AMotionInfos.GetMotionInfoIDs();
  // Every entry, not only a detector's first: a second privacy record of one detector hides something too.
  for (int32_t i = 0; i < int32_t(ids.size()); ++i) {
    const ZRPtr<IZRData> record = AMotionInfos.GetMotionInfoDataByIndex(i);
    if (!IsPrivacyMaskRecord(ids[size_t(i)], record)) continue;
    mentioned = true;
    if (!RecordHasContent(record)) continue;
    ZRPtr<IZRMotionInfo> info;
    try {
      info = AMotionInfos.GetMotionInfoByIndex(i).As<IZRMotionInfo>();
    } catch (...) {
      // An info that cannot be made is a record that cannot be drawn.
    }
    const TZRPrivacyMasksInfoData *data = info ? PrivacyMasksDataOf(info.Get()) : nullptr;
    if (!data || data->CoversWholePicture()) unreadable = true;
  }
  if (mentioned) SetCoversWholePicture(unreadable);
}

void TZRCodecDetectors::SetCoversWholePicture(bool ACovers) {
  FPrivacyCoversAll = ACovers;
  if (!ACovers || FPrivacyCoverLogged) return;
  FPrivacyCoverLogged = true;
  DebugWrite("Privacy masks: a record that cannot be drawn whole; the whole picture is covered");
}

bool TZRCodecDetectors::IsPrivacyEntry(const TEntry &AEntry) {
  if (AEntry.Detector->ID() == PrivacyMaskDetectorID) return true;
  const ZRPtr<IZRMotionInfo> &info = AEntry.Detector->MotionInfo();
  return info && PrivacyMasksDataOf(info.Get()) != nullptr;
}

bool TZRCodecDetectors::PrivacyCoversWholePicture() {
  std::lock_guard r(FRenderLock);
  return FPrivacyCoversAll;
}

namespace {

// The privacy data of an entry whose info is a privacy info with something to draw; nil otherwise.
const TZRPrivacyMasksInfoData *ZonesOf(const TZRCodecDetectors::TEntry &AEntry) {
  const ZRPtr<IZRMotionInfo> &info = AEntry.Detector->MotionInfo();
  const TZRPrivacyMasksInfoData *data = info ? PrivacyMasksDataOf(info.Get()) : nullptr;
  return data && data->ContainDataToDraw() ? data : nullptr;
}

} // namespace

bool TZRCodecDetectors::PrivacyMasksInForce() {
  std::lock_guard r(FRenderLock);
  if (FPrivacyCoversAll) return true;
  const std::vector<TEntry> entries = Snapshot();
  return std::any_of(entries.begin(), entries.end(), [](const TEntry &E) { return ZonesOf(E) != nullptr; });
}

bool TZRCodecDetectors::BlankPrivacyZones(IDirect3DSurface9 *ASurface, std::optional<TZRRotationType> AShownTurn) {
  std::lock_guard r(FRenderLock);
  if (FPrivacyCoversAll) return BlankWholeSurface(ASurface);
  bool written = true;
  for (const TEntry &entry : Snapshot())
    if (const TZRPrivacyMasksInfoData *data = ZonesOf(entry)) written = data->BlankInSurface(ASurface, AShownTurn) && written;
  return written;
}

void TZRCodecDetectors::SetSourceSurface(int32_t ASourceSurface) {
  std::lock_guard r(FRenderLock);
  for (const TEntry &entry : Snapshot())
    if (const ZRPtr<IZRMotionInfo> &info = entry.Detector->MotionInfo()) info->SetSourceSourface(ASourceSurface);
}

void TZRCodecDetectors::UpdateDetector(const TGUID &AID, TZRVideoFrameMotionInfos &AMotionInfos,
                                       int32_t ASourceSurface, TZRDirectX *ADirectX, TUTCTime AFrameTime) {
  const ZRPtr<IZRData> record = AMotionInfos.GetMotionInfoData(AID);
  const bool empty = !record || record->ReadBoolean("Empty", false);
  std::shared_ptr<TZRBaseDisplayDetector> detector;
  std::string className;
  bool renew = false;
  {
    std::lock_guard g(FLock);
    if (const TEntry *entry = Find(AID)) {
      detector = entry->Detector;
      className = entry->Class;
      renew = entry->Renew;
    }
  }
  if (!detector) {
    if (empty) return;
    const ZRPtr<IZRMotionInfo> info = AMotionInfos.GetMotionInfo(AID).As<IZRMotionInfo>();
    if (!info) return;
    TEntry fresh;
    fresh.Class = info->GetClassName();
    fresh.Detector = CreateDisplayDetectorForMotionInfo(AID, info, ASourceSurface, ADirectX);
    fresh.Detector->SetTimeStamp(AFrameTime);
    fresh.Detector->SetDisplayName(record->ReadText("DisplayName", SUnknownDetector));
    ZRPtr<IZRData> saved;
    {
      std::lock_guard g(FLock);
      FDetectors.push_back(std::move(fresh));
      saved = SavedTreeOf(AID);
    }
    // The saved state only applies: nothing is changed in this instance yet.
    if (saved) ApplyVisible(AID, true, saved, false);
    return;
  }
  // The detector's own state (its info, what it keeps from frame to frame) is the rendering thread's alone.
  if (empty) {
    // It draws nothing until a record with content arrives; its state stays.
    detector->SetMotionInfo(nullptr);
    return;
  }
  const ZRPtr<IZRMotionInfo> info = AMotionInfos.GetMotionInfo(AID).As<IZRMotionInfo>();
  if (info && (renew || info->GetClassName() != className)) {
    ReplaceDetector(detector, info, ASourceSurface, ADirectX, AFrameTime);
  } else if (!renew) {
    detector->SetTimeStamp(AFrameTime);
    detector->UpDate(info, ASourceSurface);
  }
}

void TZRCodecDetectors::ReplaceDetector(const std::shared_ptr<TZRBaseDisplayDetector> &ADetector,
                                        const ZRPtr<IZRMotionInfo> &AInfo, int32_t ASourceSurface,
                                        TZRDirectX *ADirectX, TUTCTime AFrameTime) {
  const std::string className = AInfo->GetClassName();
  std::shared_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(ADetector->ID(), AInfo, ASourceSurface, ADirectX);
  detector->SetTimeStamp(AFrameTime);
  detector->SetDisplayName(ADetector->DisplayName());
  std::shared_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(className);
  std::lock_guard g(FLock);
  TEntry *entry = Find(ADetector->ID());
  if (!entry) return;
  // Settings of another class are never handed to the detector; settings of its own class (a detector made
  // anew after a jump) stay the user's.
  if (entry->Settings && className != entry->Class) {
    entry->Settings = std::move(settings);
    entry->SettingsLine = FNextSettingsLine++;
  }
  entry->Detector = std::move(detector);
  entry->Class = className;
  entry->Renew = false;
  // A menu built on the old detector may still hold it; it goes on this thread once that lets go.
  FRetired.push_back(ADetector);
}

void TZRCodecDetectors::FramesJumped() {
  // The detectors' own state is the rendering thread's; the list lock guards the marks.
  std::lock_guard r(FRenderLock);
  std::lock_guard g(FLock);
  for (TEntry &entry : FDetectors) {
    if (IsPrivacyEntry(entry)) continue;
    entry.Detector->SetMotionInfo(nullptr);
    entry.Renew = true;
  }
}

bool TZRCodecDetectors::DrawEntry(const TEntry &AEntry, TZRDirectX *ADirectX,
                                  const TZRMotionInfoRenderingData &ARenderData) {
  try {
    const ZRPtr<IZRMotionInfo> &info = AEntry.Detector->MotionInfo();
    // A detector waiting to be made anew may still hold what it remembers of frames before the jump.
    if (!info || AEntry.Renew) return true;
    if (info->Checkable() && !AEntry.Settings) return true;
    AEntry.Detector->Draw(ADirectX, ARenderData, AEntry.Settings.get());
    return true;
  } catch (...) {
    DebugWrite("Error");
    return false;
  }
}

void TZRCodecDetectors::RenderDetectors(TZRDirectX *ADirectX, const TZRDXRect &APanel,
                                        const TZRDXRect &AZoomRect) {
  std::lock_guard r(FRenderLock);
  const TZRMotionInfoRenderingData renderData = InitRenderingDataZoomed(APanel, AZoomRect, false);
  if (!FPrivacyCoversAll) {
    // The entries as they stand now: what another thread switches or changes from here on reaches the next
    // render, and nothing this one draws with goes before it is done.
    const std::vector<TEntry> entries = Snapshot();
    // A detector that fails to draw is logged; the others, privacy masks above all, still draw. The privacy
    // masks come last, over everything the other detectors drew.
    for (const TEntry &entry : entries)
      if (!IsPrivacyEntry(entry)) DrawEntry(entry, ADirectX, renderData);
    bool drawn = true;
    for (const TEntry &entry : entries)
      if (IsPrivacyEntry(entry)) drawn = DrawEntry(entry, ADirectX, renderData) && drawn;
    if (drawn) return;
    // Zones that failed to draw hide nothing: the whole picture is covered from this frame on.
    SetCoversWholePicture(true);
  }
  try {
    DrawPrivacyCover(ADirectX, APanel);
  } catch (...) {
    DebugWrite("Error");
  }
}

void TZRCodecDetectors::DrawFrameInfos(int32_t ASourceSurface, TZRVideoFrameMotionInfos &AMotionInfos,
                                       TZRDirectX *ADirectX, const TZRDXRect &APanel,
                                       const TZRDXRect &AZoomRect) {
  std::lock_guard r(FRenderLock);
  UpDateDetectors(ASourceSurface, AMotionInfos, ADirectX);
  RenderDetectors(ADirectX, APanel, AZoomRect);
}

bool TZRCodecDetectors::HasNonCheckableDetector() {
  std::lock_guard r(FRenderLock);
  if (FPrivacyCoversAll) return true;
  for (const TEntry &entry : Snapshot()) {
    const ZRPtr<IZRMotionInfo> &info = entry.Detector->MotionInfo();
    if (!info || info->Checkable()) continue;
    // The privacy-mask info has data to draw exactly when it has zones.
    if (entry.Detector->ID() == PrivacyMaskDetectorID && !info->ContainDataToDraw()) continue;
    return true;
  }
  return false;
}

// ---- Visibility, settings and states ----------------------------------------------------------------------

void TZRCodecDetectors::SetDetectorVisible(const TGUID &ADetectorID, bool AVisible, bool AApply,
                                           const ZRPtr<IZRData> &ASaved) {
  if (AApply) ApplyVisible(ADetectorID, AVisible, ASaved, true);
}

void TZRCodecDetectors::ApplyVisible(const TGUID &ADetectorID, bool AVisible, const ZRPtr<IZRData> &ASaved,
                                     bool AChanged) {
  std::shared_ptr<TZRBaseDisplayDetectorSettings> settings;
  std::string className;
  {
    std::lock_guard g(FLock);
    TEntry *entry = Find(ADetectorID);
    if (!entry) return;
    if (!AVisible || entry->Settings) {
      if (AChanged) entry->Changed = true;
      // A render drawing with them keeps them until it is done.
      if (!AVisible) entry->Settings.reset();
      return;
    }
    className = entry->Class;
  }
  // Made and loaded outside the lock: nothing else holds them yet. A failure here changes nothing, so the
  // detector is marked as changed only once the switch is made.
  settings = CreateDisplayDetectorSettings(className);
  if (ASaved) settings->LoadFromZRData(ASaved);
  std::lock_guard g(FLock);
  TEntry *entry = Find(ADetectorID);
  if (!entry) return;
  if (AChanged) entry->Changed = true;
  // Switched on by another call meanwhile, or its detector replaced by one of another class: that stands.
  if (entry->Settings || entry->Class != className) return;
  entry->Settings = std::move(settings);
  entry->SettingsLine = FNextSettingsLine++;
}

namespace {

// A copy of ASettings, of class AClassName, through their stored form.
std::shared_ptr<TZRBaseDisplayDetectorSettings> CopySettings(const std::string &AClassName,
                                                             TZRBaseDisplayDetectorSettings &ASettings) {
  std::shared_ptr<TZRBaseDisplayDetectorSettings> copy = CreateDisplayDetectorSettings(AClassName);
  copy->LoadFromZRData(ASettings.SaveToZRData());
  return copy;
}

} // namespace

bool TZRCodecDetectors::ChangeDetectorSettings(const TGUID &ADetectorID, uint64_t ASettingsLine,
                                               const TSettingsChange &AChange) {
  auto current = [&](const TEntry &E) {
    return E.Detector->ID() == ADetectorID && E.Settings && E.SettingsLine == ASettingsLine;
  };
  std::shared_ptr<TZRBaseDisplayDetectorSettings> settings;
  std::string className;
  // The detector lives until the change is done, though a render replaces it meanwhile (what an option's
  // handler keeps of it stays valid), and it still goes on the rendering thread afterwards.
  std::shared_ptr<TZRBaseDisplayDetector> detector;
  {
    std::lock_guard g(FLock);
    for (const TEntry &entry : FDetectors)
      if (current(entry)) {
        settings = entry.Settings;
        className = entry.Class;
        detector = entry.Detector;
      }
  }
  if (!settings) return false;
  // The settings in force are only read (renders may be drawing with them); the change goes to the copy.
  const std::shared_ptr<TZRBaseDisplayDetectorSettings> copy = CopySettings(className, *settings);
  AChange(*copy);
  std::lock_guard g(FLock);
  for (TEntry &entry : FDetectors)
    if (current(entry)) {
      entry.Settings = copy;
      // The user's choice is the instance's to keep in the settings file.
      entry.Changed = true;
      return true;
    }
  return false;
}

ZRPtr<IZRData> TZRCodecDetectors::SaveDetectorStates() {
  ZRPtr<IZRData> states = NewZRData();
  try {
    ZRPtr<IZRData> list = states->WriteZRData(kDetectorStates);
    for (const TEntry &entry : Snapshot())
      if (entry.Settings)
        list->WriteZRData(GUIDToAnsiString(entry.Detector->ID()), entry.Settings->SaveToZRData());
  } catch (...) {
    DebugWrite("Error");
  }
  return states;
}

void TZRCodecDetectors::LoadDetectorStates(const ZRPtr<IZRData> &AStates) {
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> loaded;
  if (AStates) {
    try {
      const ZRPtr<IZRData> list = AStates->ReadZRData(kDetectorStates);
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        const std::optional<TGUID> id = DetectorIDOfName(list->GetName(i));
        if (!id) throw EZRDataException("'" + list->GetName(i) + "' is not a valid GUID value");
        loaded.emplace_back(*id, list->ReadZRData(i));
      }
    } catch (...) {
      DebugWrite("Error");
    }
  }
  std::lock_guard g(FLock);
  FSavedDetectorStates = std::move(loaded);
}

std::vector<std::pair<TGUID, ZRPtr<IZRData>>> TZRCodecDetectors::SavedDetectorStates() {
  std::lock_guard g(FLock);
  return FSavedDetectorStates;
}

// ---- The settings file ------------------------------------------------------------------------------------

void TZRCodecDetectors::LoadCodecSettings(const TZRCodecSettingsFiles &AFiles) {
  std::error_code ec;
  std::string file;
  if (!AFiles.UserFile.empty() && std::filesystem::exists(AFiles.UserFile, ec))
    file = AFiles.UserFile;
  else if (!AFiles.FallbackFile.empty() && std::filesystem::exists(AFiles.FallbackFile, ec))
    file = AFiles.FallbackFile;
  if (file.empty()) return;
  try {
    LoadDetectorStates(NewZRDataFromFile(file));
  } catch (...) {
    // A damaged file, the user's or the fallback, leaves every detector off.
    LogCurrentException();
  }
}

ZRPtr<IZRData> TZRCodecDetectors::MergedStates(const ZRPtr<IZRData> &AFile, const std::vector<TEntry> &AEntries) {
  ZRPtr<IZRData> result = NewZRData();
  ZRPtr<IZRData> list = result->WriteZRData(kDetectorStates);
  // Without a file every state of this instance goes in; with one, only those changed here replace the file's.
  const auto ours = [&AFile](const TEntry &AEntry) { return !AFile || AEntry.Changed; };
  std::vector<const TEntry *> written;
  auto find = [&](const TGUID &AID) -> const TEntry * {
    for (const TEntry &entry : AEntries)
      if (entry.Detector->ID() == AID) return &entry;
    return nullptr;
  };
  if (AFile && AFile->Exists(kDetectorStates)) {
    const ZRPtr<IZRData> old = AFile->ReadZRData(kDetectorStates);
    for (int32_t i = 0; i < old->GetCount(); ++i) {
      const std::string name = old->GetName(i);
      const std::optional<TGUID> id = DetectorIDOfName(name);
      if (!id) continue; // an item no load could take
      const TEntry *entry = find(*id);
      if (!entry || !ours(*entry)) {
        list->WriteZRData(name, old->ReadZRData(i));
      } else if (entry->Settings) {
        list->WriteZRData(GUIDToAnsiString(*id), entry->Settings->SaveToZRData());
      }
      if (entry) written.push_back(entry);
    }
  }
  for (const TEntry &entry : AEntries)
    if (entry.Settings && ours(entry) && std::find(written.begin(), written.end(), &entry) == written.end())
      list->WriteZRData(GUIDToAnsiString(entry.Detector->ID()), entry.Settings->SaveToZRData());
  return result;
}

namespace {

std::atomic<TCodecSettingsSaveHook> gSaveHook{nullptr};
std::atomic<TCodecSettingsLockBusyHook> gLockBusyHook{nullptr};

// How long a save waits for the lock that another process holds, and how often it tries again meanwhile.
// Another process holds the lock for one read, merge and replace of a file of a few kilobytes (two fsyncs):
// milliseconds, a few hundred on a loaded disk. The save runs on the runner thread while an instance is
// destroyed: every camera stops drawing and the host's teardown waits until it is done, so the wait stays
// short. A holder that keeps the lock longer is taken as stuck and the save goes on without it, so that the
// user's change is written; were the holder only slow, its write and this one may cross, which the debug line
// of such a write lets one trace.
constexpr std::chrono::milliseconds kSettingsLockWait{500};
constexpr std::chrono::milliseconds kSettingsLockRetry{10};

// An advisory lock on the file AName (made when missing), held while the object lives, when it could be had
// within kSettingsLockWait; Reason tells why not.
class TFileLock {
public:
  explicit TFileLock(const std::string &AName) {
    FHandle.Value = ::open(AName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FHandle.Value < 0) {
      FReason = Format("cannot open %s: %d", AName, int32_t(errno));
      return;
    }
    if (TryLock()) return;
    const auto deadline = std::chrono::steady_clock::now() + kSettingsLockWait;
    // Every wait is followed by one more try, so a lock released during the wait is taken.
    while (FReason.empty()) {
      if (TCodecSettingsLockBusyHook hook = gLockBusyHook.load()) hook();
      std::this_thread::sleep_for(kSettingsLockRetry);
      if (TryLock()) return;
      if (FReason.empty() && std::chrono::steady_clock::now() >= deadline)
        FReason = Format("another process held %s for more than %d ms", AName,
                         int32_t(kSettingsLockWait.count()));
    }
  }
  TFileLock(const TFileLock &) = delete;
  TFileLock &operator=(const TFileLock &) = delete;

  bool Locked() const { return FLocked; }
  // Why the lock is not held (empty while it is).
  const std::string &Reason() const { return FReason; }

private:
  // True when taken; a failure other than the lock being held sets FReason.
  bool TryLock() {
    if (::flock(FHandle.Value, LOCK_EX | LOCK_NB) == 0) return FLocked = true;
    if (errno != EWOULDBLOCK && errno != EINTR) FReason = Format("cannot lock: %d", int32_t(errno));
    return false;
  }

  // The open file, closed with the object, and also when its constructor raises after the open (the
  // texts of Reason allocate).
  struct THandle {
    int Value = -1;
    ~THandle() {
      if (Value >= 0) ::close(Value);
    }
  } FHandle;
  bool FLocked = false;
  std::string FReason;
};

// The file's states; nil when it does not exist or cannot be read (a damaged file holds nothing worth keeping).
// Memory that runs out while reading says nothing of the file: that raises, so that a save does not take a
// readable file for a damaged one and write it anew without the states of the other cameras.
ZRPtr<IZRData> ReadSettingsFile(const std::filesystem::path &APath) {
  std::error_code ec;
  if (!std::filesystem::exists(APath, ec)) return nullptr;
  try {
    return NewZRDataFromFile(APath.string());
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const EOutOfMemory &) {
    throw;
  } catch (...) {
    return nullptr;
  }
}

bool AnyChanged(const std::vector<TZRCodecDetectors::TEntry> &AEntries) {
  return std::any_of(AEntries.begin(), AEntries.end(), [](const TZRCodecDetectors::TEntry &E) { return E.Changed; });
}

} // namespace

void SetCodecSettingsSaveHook(TCodecSettingsSaveHook AHook) { gSaveHook.store(AHook); }
void SetCodecSettingsLockBusyHook(TCodecSettingsLockBusyHook AHook) { gLockBusyHook.store(AHook); }

void TZRCodecDetectors::SaveCodecSettings(const TZRCodecSettingsFiles &AFiles) {
  if (!UpdateDetectorCalled() || AFiles.UserFile.empty()) return;
  try {
    const std::filesystem::path path(AFiles.UserFile);
    // A readable file that this instance changed nothing of stays as it is: nothing to write, so no lock to
    // wait for. The file is replaced by a rename, so a read without the lock sees one whole file.
    if (!AnyChanged(Snapshot()) && ReadSettingsFile(path)) return;
    std::filesystem::create_directories(path.parent_path());
    // Every process of the user (two viewers closed together) reads, merges and replaces the same file: each
    // does so under the folder's lock file, so no write is made from a file read before another one's write.
    // A lock that cannot be had in time does not cost the user's change: the file is written without it.
    const TFileLock lock(path.string() + ".lock");
    const ZRPtr<IZRData> current = ReadSettingsFile(path);
    const std::vector<TEntry> entries = Snapshot();
    // Another process may have made the file whole meanwhile.
    if (current && !AnyChanged(entries)) return;
    const ZRPtr<IZRData> merged = MergedStates(current, entries);
    if (TCodecSettingsSaveHook hook = gSaveHook.load()) hook();
    if (!lock.Locked()) DebugWrite("[SETTINGS] Written without the lock: " + lock.Reason());
    // SaveToFile writes beside the old file and renames over it.
    merged->SaveToFile(path.string(), false);
  } catch (...) {
    HandleCurrentException();
  }
}
