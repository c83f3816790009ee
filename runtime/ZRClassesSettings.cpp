#include "runtime/ZRClassesSettings.h"

#include "platform/win/CodePage.h"
#include "runtime/data/ZRData.h"

#include <algorithm>
#include <utility>

namespace {
// Calls AEnd when the scope ends, also by an exception.
class TScopedEnd {
public:
  explicit TScopedEnd(const TThreadMethod &AEnd) : FEnd(AEnd) {}
  ~TScopedEnd() { FEnd(); }
  TScopedEnd(const TScopedEnd &) = delete;
  TScopedEnd &operator=(const TScopedEnd &) = delete;

private:
  const TThreadMethod &FEnd;
};
} // namespace

// ---- TZRSynchronizedObject -------------------------------------------------------------------------------

namespace {
ZRPtr<IZRUniversalSynchronizer> NewLockOfKind(TZRSynchronType AKind) {
  switch (AKind) {
  case stNoSynch:
    return TZRUniversalSynchronizer::CreateUnlocked();
  case stNRCS:
    return ZRPtr<IZRUniversalSynchronizer>(
        new TZRUniversalSynchronizer(MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>()));
  case stUREW:
    return ZRPtr<IZRUniversalSynchronizer>(new TZRUniversalSynchronizer(
        MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>()));
  case stCS:
    return ZRPtr<IZRUniversalSynchronizer>(
        new TZRUniversalSynchronizer(ZRPtr<IZRCriticalSection>(new TZRCriticalSection(0))));
  case stMREW:
    return ZRPtr<IZRUniversalSynchronizer>(
        new TZRUniversalSynchronizer(ZRPtr<IZRMREWSynchronizer>(new TZRMREWSynchronizer(0))));
  }
  throw Exception("Invalid SynchronType");
}
} // namespace

ZRPtr<IZRUniversalSynchronizer> TZRSyncLock::NewSynchronizer() const {
  return std::visit(
      [](const auto &ALock) -> ZRPtr<IZRUniversalSynchronizer> {
        if constexpr (std::is_same_v<std::decay_t<decltype(ALock)>, TZRSynchronType>) return NewLockOfKind(ALock);
        else {
          if (!ALock) throw EArgumentException("A synchronized value sharing no lock");
          return ZRPtr<IZRUniversalSynchronizer>(new TZRUniversalSynchronizer(ALock));
        }
      },
      FLock);
}

TZRSynchronizedObject::TZRSynchronizedObject(const TZRSyncLock &ALock) { SetSynchronizer(ALock.NewSynchronizer()); }

void TZRSynchronizedObject::SetSynchronizer(const ZRPtr<IZRUniversalSynchronizer> &ALock) {
  FLock = ALock;
  FLock->GetSynchMethods(BeginRead, EndRead, BeginWrite, EndWrite);
}

void TZRSynchronizedObject::GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead,
                                            TThreadMethod &ABeginWrite, TThreadMethod &AEndWrite) {
  ABeginRead = BeginRead;
  AEndRead = EndRead;
  ABeginWrite = BeginWrite;
  AEndWrite = EndWrite;
}

bool TZRSynchronizedObject::SyncIsEmpty() {
  BeginRead();
  TScopedEnd end(EndRead);
  return DoIsEmpty();
}

bool TZRSynchronizedObject::SyncIsEqual(const void *AValue) {
  BeginRead();
  TScopedEnd end(EndRead);
  return DoIsEqual(AValue);
}

void TZRSynchronizedObject::SyncGetValue(void *AValue) {
  BeginRead();
  TScopedEnd end(EndRead);
  DoGetValue(AValue);
}

void TZRSynchronizedObject::SyncSetValue(const void *AValue) {
  {
    BeginWrite();
    TScopedEnd end(EndWrite);
    if (DoIsEqual(AValue)) return;
    DoSetValue(AValue);
  }
  ReportChange();
}

TZROnSyncObjectChange TZRSynchronizedObject::GetOnSyncObjectChange() {
  std::lock_guard<std::mutex> guard(FListenerGuard);
  return FOnSyncObjectChange;
}

void TZRSynchronizedObject::SetOnSyncObjectChange(const TZROnSyncObjectChange &AValue) {
  // A pack's own listener, given back, is held by its pack again.
  TZRSynchronizedObject *owner = nullptr;
  if (AValue.Proc == &TZRPackedCustomZRDataObject::MemberChanged)
    owner = static_cast<TZRPackedCustomZRDataObject *>(AValue.Data);
  std::lock_guard<std::mutex> guard(FListenerGuard);
  FOnSyncObjectChange = AValue;
  FListenerOwner = owner;
}

bool TZRSynchronizedObject::SetOwnedListenerIfNone(const TZROnSyncObjectChange &AListener,
                                                   TZRSynchronizedObject *AOwner) {
  std::lock_guard<std::mutex> guard(FListenerGuard);
  if (FOnSyncObjectChange) return false;
  FOnSyncObjectChange = AListener;
  FListenerOwner = AOwner;
  return true;
}

void TZRSynchronizedObject::ForgetListener(const TZROnSyncObjectChange &AListener) {
  std::lock_guard<std::mutex> guard(FListenerGuard);
  if (FOnSyncObjectChange.Proc != AListener.Proc || FOnSyncObjectChange.Data != AListener.Data) return;
  FOnSyncObjectChange = {};
  FListenerOwner = nullptr;
}

bool TZRSynchronizedObject::TryAddRefForReport() {
  // A count of zero or below (the being-destroyed mark is the sign bit) is never raised again.
  int32_t count = FRefCount.load(std::memory_order_acquire);
  do {
    if (count <= 0) return false;
  } while (!FRefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_acquire));
  return true;
}

void TZRSynchronizedObject::ReportChange() {
  TZROnSyncObjectChange listener;
  TZRSynchronizedObject *owner = nullptr;
  {
    std::lock_guard<std::mutex> guard(FListenerGuard);
    if (!FOnSyncObjectChange) return;
    if (FListenerOwner) {
      if (!FListenerOwner->TryAddRefForReport()) return; // the owner is going and forgets the listener
      owner = FListenerOwner;
    }
    listener = FOnSyncObjectChange;
  }
  // The reference taken above, let go of when the call ends (also by an exception); that may be the last
  // one, and the owner then goes here.
  const ZRPtr<IZRSynchronizedObject> keptOwner(owner);
  if (owner) owner->Release();
  listener(ZRPtr<IZRSynchronizedObject>(this));
}

// ---- Settings objects ---------------------------------------------------------------------------------------

namespace {
// Every data operation of a settings object needs a container: a nil one is refused before anything changes.
const ZRPtr<IZRData> &Given(const ZRPtr<IZRData> &AData, const char *ARoutine) {
  if (!AData) throw EArgumentException(std::string(ARoutine) + ": no container given");
  return AData;
}
} // namespace

ZRPtr<IZRData> TZRSynchronizedCustomZRDataObject::SaveToZRData() {
  ZRPtr<IZRData> data = NewZRData();
  SaveToZRData(data);
  return data;
}

ZRPtr<IZRData> TZRSynchronizedCustomZRDataObject::GetDebugData() {
  ZRPtr<IZRData> data = TZRSynchronizedObject::GetDebugData();
  SaveToZRData(data->WriteZRData("SaveToZRData"));
  return data;
}

TZRSynchronizedZRDataObject::TZRSynchronizedZRDataObject(const TZRSyncLock &ALock, std::string AZRDataName)
    : TZRSynchronizedCustomZRDataObject(ALock), FZRDataName(std::move(AZRDataName)) {}

bool TZRSynchronizedZRDataObject::LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) {
  int32_t i = Given(AData, "LoadFromZRData")->IndexOf(FZRDataName);
  if (i >= 0) DoLoadFromZRData(*AData, i);
  return i >= 0;
}

void TZRSynchronizedZRDataObject::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!LoadFromZRDataIfGiven(AData)) SetToDefault();
}

void TZRSynchronizedZRDataObject::SaveToZRData(const ZRPtr<IZRData> &AData) {
  DoSaveToZRData(*Given(AData, "SaveToZRData"), FZRDataName);
}

bool TZRSynchronizedZRDataObject::IsEqualWithZRData(const ZRPtr<IZRData> &AData) {
  return DoIsEqualWithZRData(*Given(AData, "IsEqualWithZRData"), FZRDataName);
}

// ---- Packs --------------------------------------------------------------------------------------------------

TZRPackedCustomZRDataObject::TZRPackedCustomZRDataObject(const TZRSyncLock &ALock)
    : TZRSynchronizedCustomZRDataObject(ALock) {}

namespace {
// The synchronized object behind a member, when it is one of ours (a member of another make is handled
// through its interface alone).
TZRSynchronizedObject *OwnMake(IZRSynchronizedCustomZRDataObject *AMember) {
  return dynamic_cast<TZRSynchronizedObject *>(AMember);
}
} // namespace

TZRPackedCustomZRDataObject::~TZRPackedCustomZRDataObject() {
  const TZROnSyncObjectChange mine = MemberListener();
  for (const auto &member : FObjects) {
    if (TZRSynchronizedObject *own = OwnMake(member.Get())) {
      own->ForgetListener(mine);
      continue;
    }
    TZROnSyncObjectChange l = member->GetOnSyncObjectChange();
    if (l.Proc == mine.Proc && l.Data == mine.Data) member->SetOnSyncObjectChange({});
  }
}

void TZRPackedCustomZRDataObject::MemberChanged(void *APack, const ZRPtr<IZRSynchronizedObject> &ASender) {
  static_cast<TZRPackedCustomZRDataObject *>(APack)->DoMemberChange(ASender);
}

TZROnSyncObjectChange TZRPackedCustomZRDataObject::MemberListener() { return {&MemberChanged, this}; }

void TZRPackedCustomZRDataObject::AddMember(const ZRPtr<IZRSynchronizedCustomZRDataObject> &AMember) {
  FObjects.push_back(AMember);
  if (TZRSynchronizedObject *own = OwnMake(AMember.Get())) own->SetOwnedListenerIfNone(MemberListener(), this);
  else if (!AMember->GetOnSyncObjectChange()) AMember->SetOnSyncObjectChange(MemberListener());
}

void TZRPackedCustomZRDataObject::CheckHoldsNotThis(IZRSynchronizedCustomZRDataObject *AMember) {
  // The packs below the member, each once (a pack may sit in several places of a tree).
  std::vector<TZRPackedCustomZRDataObject *> seen, next;
  if (auto *pack = dynamic_cast<TZRPackedCustomZRDataObject *>(AMember)) next.push_back(pack);
  while (!next.empty()) {
    TZRPackedCustomZRDataObject *pack = next.back();
    next.pop_back();
    if (pack == this) throw EArgumentException("TZRPackedCustomZRDataObject.Add: a pack cannot hold itself");
    if (std::find(seen.begin(), seen.end(), pack) != seen.end()) continue;
    seen.push_back(pack);
    for (const auto &member : pack->FObjects)
      if (auto *inner = dynamic_cast<TZRPackedCustomZRDataObject *>(member.Get())) next.push_back(inner);
  }
}

// Every member is checked and room for all is made first, so that an Add that raises has added nothing.
void TZRPackedCustomZRDataObject::Add(const ZRPtr<IZRSynchronizedCustomZRDataObject> &ASyncZRDataObject1,
                                      const ZRPtr<IZRSynchronizedCustomZRDataObject> &ASyncZRDataObject2) {
  if (!ASyncZRDataObject1) throw EArgumentException("TZRPackedCustomZRDataObject.Add: no member given");
  CheckHoldsNotThis(ASyncZRDataObject1.Get());
  CheckHoldsNotThis(ASyncZRDataObject2.Get());
  FObjects.reserve(FObjects.size() + (ASyncZRDataObject2 ? 2 : 1));
  AddMember(ASyncZRDataObject1);
  if (ASyncZRDataObject2) AddMember(ASyncZRDataObject2);
}

void TZRPackedCustomZRDataObject::Add(const TZRSynchronizedObjArray &ASyncZRDataArray) {
  const TZRSynchronizedObjArray items = ASyncZRDataArray; // the array may be this pack's own
  for (const auto &item : items) {
    if (!item) throw EArgumentException("TZRPackedCustomZRDataObject.Add: a nil member in the array");
    CheckHoldsNotThis(item.Get());
  }
  FObjects.reserve(FObjects.size() + items.size());
  for (const auto &item : items) AddMember(item);
}

namespace {
// A pack whose reports wait, with how many; the reference holds the pack until they are made.
struct TWaitingReports {
  ZRPtr<IZRSynchronizedObject> Kept;
  TZRPackedCustomZRDataObject *Pack = nullptr;
  int32_t Count = 0;
};

// The pack walks under way on this thread that hold a pack's write lock (a load, SetToDefault), innermost
// first. A member's change that reaches any pack while one of them is under way waits in the outermost one and
// is reported when that walk has released its lock: a report made under a walk's lock would keep a listener
// that reads the walking pack, or a pack that holds it, from ever getting in with the non-recursive kind.
struct TPackWalk {
  TPackWalk *Outer = nullptr;
  TWaitingReports Inline[4];
  int32_t InlineCount = 0;
  std::vector<TWaitingReports> More; // past the inline room
};
thread_local TPackWalk *tPackWalks = nullptr;

void WaitToReport(TPackWalk &AWalk, TZRPackedCustomZRDataObject *APack) {
  for (int32_t i = 0; i < AWalk.InlineCount; ++i)
    if (AWalk.Inline[i].Pack == APack) {
      ++AWalk.Inline[i].Count;
      return;
    }
  for (TWaitingReports &w : AWalk.More)
    if (w.Pack == APack) {
      ++w.Count;
      return;
    }
  TWaitingReports w{ZRPtr<IZRSynchronizedObject>(APack), APack, 1};
  if (AWalk.InlineCount < int32_t(std::size(AWalk.Inline))) AWalk.Inline[AWalk.InlineCount++] = std::move(w);
  else AWalk.More.push_back(std::move(w));
}

// Puts a walk's frame on this thread's list for the scope, also when the walk raises.
class TPackWalkFrame {
public:
  TPackWalkFrame() {
    FFrame.Outer = tPackWalks;
    tPackWalks = &FFrame;
  }
  ~TPackWalkFrame() { Pop(); }
  TPackWalkFrame(const TPackWalkFrame &) = delete;
  TPackWalkFrame &operator=(const TPackWalkFrame &) = delete;
  // Takes the frame off: reports go on at once, or to an outer walk, from then on.
  void Pop() {
    if (tPackWalks == &FFrame) tPackWalks = FFrame.Outer;
  }
  // Calls AReport for each pack whose reports waited in the frame, in the order they came, once per report.
  template <class R> void ForEachWaiting(R &&AReport) {
    for (int32_t i = 0; i < FFrame.InlineCount; ++i)
      for (int32_t k = 0; k < FFrame.Inline[i].Count; ++k) AReport(FFrame.Inline[i].Pack);
    for (const TWaitingReports &w : FFrame.More)
      for (int32_t k = 0; k < w.Count; ++k) AReport(w.Pack);
  }

private:
  TPackWalk FFrame;
};
} // namespace

void TZRPackedCustomZRDataObject::DoMemberChange(const ZRPtr<IZRSynchronizedObject> &) {
  if (!tPackWalks) {
    ReportChange();
    return;
  }
  TPackWalk *outermost = tPackWalks;
  while (outermost->Outer) outermost = outermost->Outer;
  WaitToReport(*outermost, this);
}

// The reports wait until the lock is released; a walk that raises still reports the changes it made before
// its exception passes on.
template <class F> auto TZRPackedCustomZRDataObject::WalkUnderWriteLock(F &&AWalk) {
  TPackWalkFrame frame;
  const auto report = [&frame] {
    frame.Pop();
    frame.ForEachWaiting([](TZRPackedCustomZRDataObject *APack) { APack->ReportChange(); });
  };
  try {
    auto result = [&] {
      BeginWrite();
      TScopedEnd end(EndWrite);
      return AWalk();
    }();
    report();
    return result;
  } catch (...) {
    report();
    throw;
  }
}

bool TZRPackedCustomZRDataObject::DoIsEmpty() {
  const TZRSynchronizedObjArray members = FObjects;
  for (const auto &member : members)
    if (!member->IsEmpty()) return false;
  return true;
}

bool TZRPackedCustomZRDataObject::IsEmpty() {
  const auto kept = KeptForWalk();
  return SyncIsEmpty();
}

bool TZRPackedCustomZRDataObject::DoIsEqual(const void *) { throw Exception("Forbidden"); }
void TZRPackedCustomZRDataObject::DoGetValue(void *) { throw Exception("Forbidden"); }
void TZRPackedCustomZRDataObject::DoSetValue(const void *) { throw Exception("Forbidden"); }

void TZRPackedCustomZRDataObject::SetToDefault() {
  const auto kept = KeptForWalk();
  const TZRSynchronizedObjArray members = FObjects;
  WalkUnderWriteLock([&] {
    for (const auto &member : members) member->SetToDefault();
    return true;
  });
}

bool TZRPackedCustomZRDataObject::PackLoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) {
  const auto kept = KeptForWalk();
  Given(AData, "LoadFromZRData");
  const TZRSynchronizedObjArray members = FObjects;
  return WalkUnderWriteLock([&] {
    bool any = false;
    for (const auto &member : members)
      if (member->LoadFromZRDataIfGiven(AData)) any = true;
    return any;
  });
}

void TZRPackedCustomZRDataObject::PackLoadFromZRData(const ZRPtr<IZRData> &AData) {
  const auto kept = KeptForWalk();
  Given(AData, "LoadFromZRData");
  const TZRSynchronizedObjArray members = FObjects;
  WalkUnderWriteLock([&] {
    for (const auto &member : members) member->LoadFromZRData(AData);
    return true;
  });
}

void TZRPackedCustomZRDataObject::PackSaveToZRData(const ZRPtr<IZRData> &AData) {
  const auto kept = KeptForWalk();
  Given(AData, "SaveToZRData");
  const TZRSynchronizedObjArray members = FObjects;
  BeginRead();
  TScopedEnd end(EndRead);
  for (const auto &member : members) member->SaveToZRData(AData);
}

bool TZRPackedCustomZRDataObject::PackIsEqualWithZRData(const ZRPtr<IZRData> &AData) {
  const auto kept = KeptForWalk();
  Given(AData, "IsEqualWithZRData");
  const TZRSynchronizedObjArray members = FObjects;
  BeginRead();
  TScopedEnd end(EndRead);
  for (const auto &member : members)
    if (!member->IsEqualWithZRData(AData)) return false;
  return true;
}

bool TZRPackedCustomZRDataObject::LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) {
  return PackLoadFromZRDataIfGiven(AData);
}
void TZRPackedCustomZRDataObject::LoadFromZRData(const ZRPtr<IZRData> &AData) { PackLoadFromZRData(AData); }
// The members fill a container of their own, which is then merged into the caller's in one step (an item of a
// member's name takes its value, else the item is added): a save that raises part way leaves the caller's
// container as it was instead of with some members written.
void TZRPackedCustomZRDataObject::SaveToZRData(const ZRPtr<IZRData> &AData) {
  ZRPtr<IZRData> own = NewZRDataFromPool(Given(AData, "SaveToZRData")->GetPool());
  PackSaveToZRData(own);
  AData->AppendDataFrom(own);
}
bool TZRPackedCustomZRDataObject::IsEqualWithZRData(const ZRPtr<IZRData> &AData) {
  return PackIsEqualWithZRData(AData);
}

TZRPackedZRDataObject::TZRPackedZRDataObject(const TZRSyncLock &ALock, std::string AZRDataName)
    : TZRPackedCustomZRDataObject(ALock), FZRDataName(std::move(AZRDataName)) {}

bool TZRPackedZRDataObject::LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) {
  int32_t i = Given(AData, "LoadFromZRData")->IndexOf(FZRDataName);
  if (i < 0) return false;
  return PackLoadFromZRDataIfGiven(AData->ReadZRData(i));
}

namespace {
// The nested container of AName in AData, added empty when AData has none; a walk over it that raises takes
// the added one away again, so that a call that fails leaves AData as it was.
template <class F> auto WithNestedData(IZRData &AData, const std::string &AName, F &&AWalk) {
  const bool had = AData.IndexOf(AName) >= 0;
  const ZRPtr<IZRData> nested = AData.ReadZRData(AName);
  try {
    return AWalk(nested);
  } catch (...) {
    if (!had) {
      const int32_t i = AData.IndexOf(AName);
      if (i >= 0 && AData.GetDataType(i) == dtZRData && AData.GetValue(i)->FZRData == nested.Get()) AData.Delete(i);
    }
    throw;
  }
}
} // namespace

void TZRPackedZRDataObject::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  WithNestedData(*Given(AData, "LoadFromZRData"), FZRDataName,
                 [this](const ZRPtr<IZRData> &ANested) { PackLoadFromZRData(ANested); });
}

// The members fill a container of their own, which then replaces the item of the pack's name in one step: a
// save that raises part way leaves that item as it was instead of a half-filled replacement.
void TZRPackedZRDataObject::SaveToZRData(const ZRPtr<IZRData> &AData) {
  ZRPtr<IZRData> own = NewZRDataFromPool(Given(AData, "SaveToZRData")->GetPool());
  PackSaveToZRData(own);
  AData->WriteZRData(FZRDataName, own);
}

bool TZRPackedZRDataObject::IsEqualWithZRData(const ZRPtr<IZRData> &AData) {
  return WithNestedData(*Given(AData, "IsEqualWithZRData"), FZRDataName,
                        [this](const ZRPtr<IZRData> &ANested) { return PackIsEqualWithZRData(ANested); });
}

// ---- Typed values -------------------------------------------------------------------------------------------

namespace {
template <class R, class T> ZRPtr<R> MadeAndLoaded(T *AObject, const ZRPtr<IZRData> &AData) {
  ZRPtr<R> result(AObject);
  result->LoadFromZRData(AData);
  return result;
}
} // namespace

ZRPtr<IZRTSString> TZRTSString::CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                                 const TZRSyncLock &ALock) {
  return MadeAndLoaded<IZRTSString>(
      TZRInterfacedObject::Create<TZRTSString>(std::string(), ALock, std::move(AZRDataName)), AData);
}

void TZRTSString::SetLength(int32_t ANewLength) {
  BeginWrite();
  TScopedEnd end(EndWrite);
  FCell.Edit([ANewLength](std::string &AValue) { AValue.resize(static_cast<size_t>(std::max(ANewLength, 0))); });
}

std::string TZRTSString::ToString() { return AnsiToUtf8(GetValue()); }

void TZRTSString::DoLoadFromZRData(IZRData &AData, int32_t AIndex) { SetValue(AData.ReadString(AIndex)); }
void TZRTSString::DoSaveToZRData(IZRData &AData, std::string_view AName) { AData.WriteString(AName, GetValue()); }
bool TZRTSString::DoIsEqualWithZRData(IZRData &AData, std::string_view AName) {
  return IsEqual(AData.ReadString(AName, ""));
}

ZRPtr<IZRTSText> TZRTSText::CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                             const TZRSyncLock &ALock) {
  return MadeAndLoaded<IZRTSText>(
      TZRInterfacedObject::Create<TZRTSText>(std::string(), ALock, std::move(AZRDataName)), AData);
}

namespace {
// The end of the UTF-8 character that starts at AText[AIndex]. A byte that starts no well-formed sequence
// is a character of its own, as the conversion to the stored UTF-16 form takes it.
size_t CharacterEnd(std::string_view AText, size_t AIndex) {
  const auto b = static_cast<unsigned char>(AText[AIndex]);
  const size_t trail = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
  if (AIndex + trail >= AText.size()) return AIndex + 1;
  for (size_t k = 1; k <= trail; ++k)
    if ((static_cast<unsigned char>(AText[AIndex + k]) & 0xC0) != 0x80) return AIndex + 1;
  return AIndex + trail + 1;
}
} // namespace

int32_t TZRTSText::Length() {
  const std::string value = GetValue();
  int32_t count = 0;
  for (size_t i = 0; i < value.size(); i = CharacterEnd(value, i)) ++count;
  return count;
}

void TZRTSText::SetLength(int32_t ANewLength) {
  BeginWrite();
  TScopedEnd end(EndWrite);
  const size_t wanted = static_cast<size_t>(std::max(ANewLength, 0));
  FCell.Edit([wanted](std::string &AValue) {
    size_t count = 0, i = 0;
    for (; i < AValue.size() && count < wanted; i = CharacterEnd(AValue, i)) ++count;
    if (count == wanted) AValue.resize(i);
    else AValue.append(wanted - count, '\0');
  });
}

void TZRTSText::DoLoadFromZRData(IZRData &AData, int32_t AIndex) { SetValue(AData.ReadText(AIndex)); }
void TZRTSText::DoSaveToZRData(IZRData &AData, std::string_view AName) { AData.WriteText(AName, GetValue()); }
bool TZRTSText::DoIsEqualWithZRData(IZRData &AData, std::string_view AName) {
  return IsEqual(AData.ReadText(AName, ""));
}

ZRPtr<IZRTSInteger> TZRTSInteger::CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                                   const TZRSyncLock &ALock) {
  return MadeAndLoaded<IZRTSInteger>(
      TZRInterfacedObject::Create<TZRTSInteger>(0, ALock, std::move(AZRDataName)), AData);
}

int32_t TZRTSInteger::InterlockedExchange(int32_t AValue) {
  return std::atomic_ref<int32_t>(*FCell.Raw()).exchange(AValue);
}

// The value wraps at the ends of its range, as the atomic operation does; the answer is worked out the same way.
int32_t TZRTSInteger::InterlockedIncrement() {
  return static_cast<int32_t>(static_cast<uint32_t>(std::atomic_ref<int32_t>(*FCell.Raw()).fetch_add(1)) + 1u);
}

int32_t TZRTSInteger::InterlockedDecrement() {
  return static_cast<int32_t>(static_cast<uint32_t>(std::atomic_ref<int32_t>(*FCell.Raw()).fetch_sub(1)) - 1u);
}

void TZRTSInteger::EnsureRange(int32_t AMinValue, int32_t AMaxValue) {
  const int32_t value = GetValue();
  if (value < AMinValue) SetValue(AMinValue);
  else if (value > AMaxValue) SetValue(AMaxValue);
}

bool TZRTSInteger::InRange(int32_t AMinValue, int32_t AMaxValue) {
  const int32_t value = GetValue();
  return AMinValue <= value && value <= AMaxValue;
}

void TZRTSInteger::DoLoadFromZRData(IZRData &AData, int32_t AIndex) { SetValue(AData.ReadInteger(AIndex)); }
void TZRTSInteger::DoSaveToZRData(IZRData &AData, std::string_view AName) { AData.WriteInteger(AName, GetValue()); }
bool TZRTSInteger::DoIsEqualWithZRData(IZRData &AData, std::string_view AName) {
  return IsEqual(AData.ReadInteger(AName, 0));
}

ZRPtr<IZRTSBoolean> TZRTSBoolean::CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                                   const TZRSyncLock &ALock) {
  return MadeAndLoaded<IZRTSBoolean>(
      TZRInterfacedObject::Create<TZRTSBoolean>(false, ALock, std::move(AZRDataName)), AData);
}

void TZRTSBoolean::DoLoadFromZRData(IZRData &AData, int32_t AIndex) { SetValue(AData.ReadBoolean(AIndex)); }
void TZRTSBoolean::DoSaveToZRData(IZRData &AData, std::string_view AName) { AData.WriteBoolean(AName, GetValue()); }
bool TZRTSBoolean::DoIsEqualWithZRData(IZRData &AData, std::string_view AName) {
  return IsEqual(AData.ReadBoolean(AName, false));
}
