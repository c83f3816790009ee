// The runtime's value units driven by calls an input chooses: synchronized settings values of every kind and
// lock kind (and their variants over outside variables), packs and named packs of them with listeners that act,
// structured-data containers, the three memory streams, and the enumeration and set helpers. Allocations fail
// on purpose, and a second thread runs calls of its own on values and packs it shares with the first.
//
// The rules checked after the calls:
// - a call that raises and changed no value (nothing stored, no listener called) changed nothing: the saved
//   form of everything the first thread alone holds is as it was (a walk over a pack that stops at a member
//   leaves the members before it loaded, which the settings Part names);
// - a listener is called only for its own object, never after its own thread removed it and never once its
//   object is gone; a real change of a value reports once, an unchanged value not at all;
// - a value reads back what was set, compares equal with it and is empty exactly at its type's zero; a pack is
//   empty after SetToDefault and compares equal with what it saved, as the value kinds round-trip;
// - counts match contents: a container's count, names and stream size agree; a stream's position lies inside
//   its content and a read answers no more than was there;
// - a save and load of a container gives an equal tree, as do a clone and an assignment;
// - the enumeration and set helpers agree with each other for values inside, at and past each end;
// - cost: a search by value, a read at an index and a stream's read or seek allocate what their own value
//   needs, a few times at most, however many items the container holds and however long its texts are (texts
//   of thousands of characters and containers of thousands of items come up to the input's bound);
// - at the end every value and pack made has gone, and no sanitizer report and no hang on the way.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "fuzz/calls/CallFuzz.h"
#include "runtime/ZRCrypto.h"
#include "runtime/ZRKeys.h"
#include "platform/win/CodePage.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/data/ZRData.h"
#include "tests/zrdata/ZRDataCompare.h"

using namespace callfuzz;

// Enumerations of every storage kind, for the enumeration helpers and the containers' enumeration items.
enum class TFuzzSByte : int8_t { fsA, fsB, fsC };
enum class TFuzzUByte : uint8_t { fuA, fuB, fuC, fuD };
enum class TFuzzSWord : int16_t { fwA, fwB };
enum class TFuzzUWord : uint16_t { fvA, fvB, fvC };
enum class TFuzzLong : int32_t { flA, flB, flC, flD, flE };
ZR_ENUM_TYPE_INFO(TFuzzSByte, fsA, fsB, fsC);
ZR_ENUM_TYPE_INFO(TFuzzUByte, fuA, fuB, fuC, fuD);
ZR_ENUM_TYPE_INFO(TFuzzSWord, fwA, fwB);
ZR_ENUM_TYPE_INFO(TFuzzUWord, fvA, fvB, fvC);
ZR_ENUM_TYPE_INFO(TFuzzLong, flA, flB, flC, flD, flE);

namespace {

uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// ---- Values and packs that the program can tell apart ---------------------------------------------------------

// What kind of settings object a probe is.
enum class TKind : uint8_t { String, Text, Integer, Boolean, Pack, NamedPack };
bool IsPackKind(TKind AKind) { return AKind == TKind::Pack || AKind == TKind::NamedPack; }

// Every value and pack this program makes carries an id; its destructor tells the world.
class TProbeTag {
public:
  virtual ~TProbeTag() = default;
  uint32_t ProbeId = 0;
};

void ProbeGone(uint32_t AId);
// Stores of values made on this thread (a store is a change that a report follows).
thread_local int64_t tStores = 0;

template <class B> class TProbeValue : public B, public TProbeTag {
public:
  using B::B;

protected:
  ~TProbeValue() override { ProbeGone(ProbeId); }
  void DoSetValue(const void *AValue) override {
    B::DoSetValue(AValue);
    ++tStores;
  }
};

template <class B> class TProbePack : public B, public TProbeTag {
public:
  using B::B;

protected:
  ~TProbePack() override { ProbeGone(ProbeId); }
};

uint32_t IdOf(IInterface *AObject) {
  const auto *tag = dynamic_cast<TProbeTag *>(AObject);
  return tag ? tag->ProbeId : 0;
}

using TObj = ZRPtr<IZRSynchronizedCustomZRDataObject>;

// The typed operations of a string or text value (their interface has no identifier of its own).
IZRTSValue<std::string> *Texts(IInterface *AObject) {
  auto *v = dynamic_cast<IZRTSValue<std::string> *>(AObject);
  if (!v) Violation(__FILE__, __LINE__, "a string or text value without its operations");
  return v;
}

// A listener this program installs; it lives until the input ends, so a call that should not happen finds it.
struct TListen {
  uint32_t Id = 0;
  uint32_t Owner = 0; // the object it was installed on
  TDeed Deed = TDeed::Nothing;
  uint8_t Param = 0;
  std::atomic<bool> Removed{false};
  std::atomic<uint32_t> RemovedBy{0};
  std::atomic<bool> OwnerGone{false};
  std::atomic<int> Calls{0};
};

class TListenerRaised : public Exception {
public:
  TListenerRaised() : Exception("a listener raised") {}
};

// ---- The world of one input ---------------------------------------------------------------------------------

constexpr int kValueSlots = 8;
constexpr int kPackSlots = 4;
constexpr int kDataSlots = 4;
constexpr TZRSynchronType kKinds[] = {stNoSynch, stNRCS, stUREW, stCS, stMREW};

struct TRecord {
  TKind Kind = TKind::Integer;
  std::string Name;
  bool Alive = true;
  std::vector<uint32_t> Members; // of a pack, in the order added
};

struct TWorld {
  std::recursive_mutex M; // guards the slots, records and listeners; never held across a call into a unit
  TObj Values[kValueSlots];
  TObj Packs[kPackSlots];
  ZRPtr<IZRData> Data[kDataSlots];
  // Containers a slot held before it took another: emptied at the end with the slots (one may hold itself).
  std::vector<ZRPtr<IZRData>> Retired;
  std::map<uint32_t, TRecord> Records;
  std::deque<std::unique_ptr<TListen>> Listeners;
  // Outside variables of the Ref variants: they outlive every value (the world goes last).
  std::deque<std::string> Strings;
  std::deque<int32_t> Integers;
  std::deque<bool> Booleans;
  // Locks that several values share.
  ZRPtr<IZRNonRecursiveCriticalSection> SharedNRCS;
  ZRPtr<IZRCriticalSection> SharedCS;
  ZRPtr<IZRMREWSynchronizer> SharedMREW;
  ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> SharedUREW;
  // Objects a second thread holds, with what they hold; empty when none runs.
  std::set<uint32_t> Shared;
  std::atomic<bool> Threaded{false};
  std::atomic<bool> SecondStarted{false};
  uint32_t NextId = 1;
  uint32_t MainThread = ThreadId();
  int64_t ListenerBudget = 0;
  // Streams.
  std::vector<uint8_t> StaticBuffer;
  std::unique_ptr<TZRStaticBufferStream> Static;
  std::unique_ptr<TZRStringStream> StringStream;
  std::unique_ptr<TZRByteStream> ByteStream;
  uint8_t StreamCalls = 0; // so that the bytes a write gives differ from call to call
};

TWorld *gWorld = nullptr;
std::atomic<int64_t> gLiveProbes{0};

void ProbeGone(uint32_t AId) {
  gLiveProbes.fetch_sub(1);
  if (!gWorld) return;
  std::lock_guard<std::recursive_mutex> g(gWorld->M);
  auto it = gWorld->Records.find(AId);
  if (it != gWorld->Records.end()) it->second.Alive = false;
  for (auto &l : gWorld->Listeners)
    if (l->Owner == AId) l->OwnerGone = true;
}

// Held at once, so that a failure while it is recorded lets it go.
template <class T, class... A> TObj NewProbe(TWorld &W, TKind AKind, const std::string &AName, A &&...AArgs) {
  T *object = TZRInterfacedObject::Create<T>(std::forward<A>(AArgs)...);
  gLiveProbes.fetch_add(1);
  TObj held(object);
  std::lock_guard<std::recursive_mutex> g(W.M);
  object->ProbeId = W.NextId++;
  TRecord r;
  r.Kind = AKind;
  r.Name = AName;
  W.Records[object->ProbeId] = std::move(r);
  return held;
}

TRecord RecordOf(TWorld &W, uint32_t AId) {
  std::lock_guard<std::recursive_mutex> g(W.M);
  auto it = W.Records.find(AId);
  return it == W.Records.end() ? TRecord{} : it->second;
}

// The lock a new value is made with: a kind, a shared lock, or (rarely) a kind outside the enumeration.
TZRSyncLock ChooseLock(TChoices &AIn, TWorld &W, bool AForPack, std::string &ATrail) {
  const int c = AIn.Pick(16);
  if (c < 10 || AForPack) {
    if (c == 15) {
      const int bad = AIn.EnumValue(0, 4);
      ATrail += " lock " + std::to_string(bad);
      return TZRSyncLock(static_cast<TZRSynchronType>(bad));
    }
    const TZRSynchronType kind = kKinds[AIn.Pick(5)];
    ATrail += " lock kind " + std::to_string(int(kind));
    return TZRSyncLock(kind);
  }
  // A value never shares a lock with a pack, so a pack's walk never waits on its own lock; values share
  // with each other, and a nil shared lock is refused.
  ATrail += " shared lock " + std::to_string(c);
  switch (c) {
  case 10: return TZRSyncLock(AIn.Nil() ? ZRPtr<IZRNonRecursiveCriticalSection>() : W.SharedNRCS);
  case 11: return TZRSyncLock(AIn.Nil() ? ZRPtr<IZRCriticalSection>() : W.SharedCS);
  case 12: return TZRSyncLock(AIn.Nil() ? ZRPtr<IZRMREWSynchronizer>() : W.SharedMREW);
  default: return TZRSyncLock(AIn.Nil() ? ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer>() : W.SharedUREW);
  }
}

// Names: distinct ones mostly, so that a pack's items do not collide; sometimes empty, malformed or long.
std::string ChooseName(TChoices &AIn, TWorld &W) {
  if (AIn.Chance(6)) return AIn.Text(16);
  return "n" + std::to_string(W.NextId);
}

std::string ChooseText(TChoices &AIn) {
  // Text values stay small: a string of two gigabytes is a real request, not a fault.
  return AIn.Text(24);
}

TObj MakeValue(TChoices &AIn, TWorld &W, std::string &ATrail) {
  const TKind kind = static_cast<TKind>(AIn.Pick(4));
  const bool ref = AIn.Bool();
  const std::string name = ChooseName(AIn, W);
  const TZRSyncLock lock = ChooseLock(AIn, W, false, ATrail);
  ATrail += " kind " + std::to_string(int(kind)) + (ref ? " ref" : "") + " name \"" + name + "\"";
  switch (kind) {
  case TKind::String: {
    if (ref) {
      std::string *v;
      {
        std::lock_guard<std::recursive_mutex> g(W.M);
        v = &W.Strings.emplace_back(ChooseText(AIn));
      }
      return NewProbe<TProbeValue<TZRTSStringRef>>(W, kind, name, AIn.Nil() ? nullptr : v, lock, name);
    }
    return NewProbe<TProbeValue<TZRTSString>>(W, kind, name, ChooseText(AIn), lock, name);
  }
  case TKind::Text: {
    if (ref) {
      std::string *v;
      {
        std::lock_guard<std::recursive_mutex> g(W.M);
        v = &W.Strings.emplace_back(ChooseText(AIn));
      }
      return NewProbe<TProbeValue<TZRTSTextRef>>(W, kind, name, AIn.Nil() ? nullptr : v, lock, name);
    }
    return NewProbe<TProbeValue<TZRTSText>>(W, kind, name, ChooseText(AIn), lock, name);
  }
  case TKind::Integer: {
    if (ref) {
      int32_t *v;
      {
        std::lock_guard<std::recursive_mutex> g(W.M);
        v = &W.Integers.emplace_back(AIn.Int());
      }
      return NewProbe<TProbeValue<TZRTSIntegerRef>>(W, kind, name, AIn.Nil() ? nullptr : v, lock, name);
    }
    return NewProbe<TProbeValue<TZRTSInteger>>(W, kind, name, AIn.Int(), lock, name);
  }
  default: {
    if (ref) {
      bool *v;
      {
        std::lock_guard<std::recursive_mutex> g(W.M);
        v = &W.Booleans.emplace_back(AIn.Bool());
      }
      return NewProbe<TProbeValue<TZRTSBooleanRef>>(W, TKind::Boolean, name, AIn.Nil() ? nullptr : v, lock, name);
    }
    return NewProbe<TProbeValue<TZRTSBoolean>>(W, TKind::Boolean, name, AIn.Bool(), lock, name);
  }
  }
}

TObj MakePack(TChoices &AIn, TWorld &W, std::string &ATrail) {
  const bool named = AIn.Bool();
  const std::string name = named ? ChooseName(AIn, W) : std::string();
  const TZRSyncLock lock = ChooseLock(AIn, W, true, ATrail);
  ATrail += named ? " named \"" + name + "\"" : " plain";
  if (named) return NewProbe<TProbePack<TZRPackedZRDataObject>>(W, TKind::NamedPack, name, lock, name);
  return NewProbe<TProbePack<TZRPackedCustomZRDataObject>>(W, TKind::Pack, name, lock);
}

// ---- Saved forms ----------------------------------------------------------------------------------------------

// A container as text: names, types and values, nested containers within (a container met again, as in a tree
// that holds itself, is named, not walked).
// A container seen as empty in the dump (what a failed load leaves), or none.
IZRData *gDumpAsEmpty = nullptr;

void DumpData(IZRData &AData, std::string &AOut, std::set<IZRData *> &AOn, int ALevel) {
  if (&AData == gDumpAsEmpty) {
    AOut += "{0:}";
    return;
  }
  if (ALevel > 70 || AOn.count(&AData)) {
    AOut += "<again>";
    return;
  }
  AOn.insert(&AData);
  const int32_t count = AData.GetCount();
  AOut += "{" + std::to_string(count) + ":";
  for (int32_t i = 0; i < count; ++i) {
    TZRDataValue &v = *AData.GetValue(i);
    AOut += AData.GetName(i);
    AOut += "=" + std::to_string(int(v.FType)) + ":";
    switch (v.FType) {
    case dtBoolean: AOut += std::to_string(v.FBoolean); break;
    case dtInt8: AOut += std::to_string(v.FInt8); break;
    case dtInt16: AOut += std::to_string(v.FInt16); break;
    case dtInteger: AOut += std::to_string(v.FInteger); break;
    case dtInt64:
    case dtDouble:
    case dtDateTime:
    case dtUTCTime: AOut += std::to_string(v.FInt64); break;
    case dtGUID: AOut += GUIDToAnsiString(v.FGUID); break;
    case dtString: AOut += std::string(v.StringView()); break;
    case dtText: AOut += std::to_string(v.TextView().size()) + AData.GetTextAt(i); break;
    case dtArray: AOut += std::to_string(int(v.FArrayType)) + "/" + std::to_string(TZRDataBytes::Length(v.FArray)); break;
    case dtUnknown: AOut += std::to_string(v.FUnknownTypeFlag) + std::string(v.UnknownView()); break;
    case dtRawData: AOut += "raw" + std::to_string(v.FRawData ? v.FRawData->GetSize() : -1); break;
    case dtVarArray: AOut += "var" + std::to_string(v.FVarArray ? v.FVarArray->FVarRecs.size() : 0); break;
    case dtZRData:
      if (v.FZRData) DumpData(*v.FZRData, AOut, AOn, ALevel + 1);
      else AOut += "nil";
      break;
    default: break;
    }
    AOut += ";";
  }
  AOut += "}";
  AOn.erase(&AData);
}

std::string Dump(IZRData *AData) {
  if (!AData) return "nil";
  std::string out;
  std::set<IZRData *> on;
  DumpData(*AData, out, on, 0);
  return out;
}

bool ValidUtf8(const std::string &AText) {
  return Utf16ToUtf8(Utf8ToUtf16(AText)) == AText;
}

// The members of a pack and what they hold below them.
void CollectBelow(TWorld &W, uint32_t AId, std::set<uint32_t> &AOut) {
  if (!AOut.insert(AId).second) return;
  for (uint32_t m : RecordOf(W, AId).Members) CollectBelow(W, m, AOut);
}

// Whether the object is joined to something the second thread holds, through packs in either direction: a
// report from the second thread climbs to every pack above, and a listener there may walk all below it.
bool TouchesShared(TWorld &W, uint32_t AId) {
  std::lock_guard<std::recursive_mutex> g(W.M);
  if (W.Shared.empty()) return false;
  std::set<uint32_t> seen{AId};
  std::vector<uint32_t> next{AId};
  while (!next.empty()) {
    const uint32_t id = next.back();
    next.pop_back();
    if (W.Shared.count(id)) return true;
    const auto visit = [&](uint32_t AOther) {
      if (seen.insert(AOther).second) next.push_back(AOther);
    };
    for (const auto &[packId, r] : W.Records) {
      if (packId == id)
        for (uint32_t m : r.Members) visit(m);
      else if (std::find(r.Members.begin(), r.Members.end(), id) != r.Members.end())
        visit(packId);
    }
  }
  return false;
}

std::string ListenerText(IZRSynchronizedObject &AObject);

// What a value holds, as text (the value's bytes; an integer or Boolean as digits).
std::string ValueText(IZRSynchronizedCustomZRDataObject &AObject, TKind AKind) {
  switch (AKind) {
  case TKind::String:
  case TKind::Text: return "\"" + Texts(&AObject)->GetValue() + "\"";
  case TKind::Integer: return std::to_string(ZRPtr<IZRSynchronizedCustomZRDataObject>(&AObject).As<IZRTSInteger>()->GetValue());
  case TKind::Boolean: return std::to_string(ZRPtr<IZRSynchronizedCustomZRDataObject>(&AObject).As<IZRTSBoolean>()->GetValue());
  default: break;
  }
  ZRPtr<IZRData> saved = NewZRData();
  AObject.SaveToZRData(saved);
  return Dump(saved.Get());
}

// Everything the first thread alone holds, as text: AEmptied dumped as empty, and the streams' positions
// left out unless APositions.
std::string WorldState(TWorld &W, IZRData *AEmptied = nullptr, bool APositions = true) {
  struct TAsEmpty {
    explicit TAsEmpty(IZRData *A) { gDumpAsEmpty = A; }
    ~TAsEmpty() { gDumpAsEmpty = nullptr; }
  } asEmpty(AEmptied);
  TObj values[kValueSlots], packs[kPackSlots];
  ZRPtr<IZRData> data[kDataSlots];
  {
    std::lock_guard<std::recursive_mutex> g(W.M);
    std::copy(std::begin(W.Values), std::end(W.Values), values);
    std::copy(std::begin(W.Packs), std::end(W.Packs), packs);
    std::copy(std::begin(W.Data), std::end(W.Data), data);
  }
  std::string s;
  for (const TObj &o : values) {
    if (!o) {
      s += "-|";
      continue;
    }
    const uint32_t id = IdOf(o.Get());
    if (TouchesShared(W, id)) {
      s += "shared|";
      continue;
    }
    s += ValueText(*o, RecordOf(W, id).Kind) + ListenerText(*o) + "|";
  }
  for (const TObj &o : packs) {
    if (!o) {
      s += "-|";
      continue;
    }
    const uint32_t id = IdOf(o.Get());
    if (TouchesShared(W, id)) {
      s += "shared|";
      continue;
    }
    const TRecord r = RecordOf(W, id);
    s += "pack" + std::to_string(r.Members.size()) + ListenerText(*o);
    try {
      s += ValueText(*o, r.Kind);
    } catch (const std::exception &e) {
      s += std::string("(save raised: ") + e.what() + ")";
    }
    s += "|";
  }
  for (const auto &d : data) s += Dump(d.Get()) + "|";
  auto stream = [&](TStream *AStream, const std::string &AContent) {
    s += (APositions ? std::to_string(AStream->GetPosition()) : std::string()) + "/" + AContent + "|";
  };
  if (W.Static) stream(W.Static.get(), std::string(W.StaticBuffer.begin(), W.StaticBuffer.end()));
  stream(W.StringStream.get(), W.StringStream->DataString());
  const auto &bytes = W.ByteStream->Bytes();
  stream(W.ByteStream.get(), std::string(reinterpret_cast<const char *>(bytes.Data()), size_t(bytes.Length())));
  return s;
}

// ---- Listeners ------------------------------------------------------------------------------------------------

void OnChange(void *AListen, const ZRPtr<IZRSynchronizedObject> &ASender);
thread_local int tListenerDepth = 0;
thread_local int64_t tListenerCalls = 0;
// Listener calls on this thread that did more than read (they may change values, listeners and slots).
thread_local int64_t tListenerActed = 0;

std::string ListenerText(IZRSynchronizedObject &AObject) {
  const TZROnSyncObjectChange l = AObject.GetOnSyncObjectChange();
  if (!l) return "~";
  if (l.Proc == &OnChange) return "~L" + std::to_string(static_cast<TListen *>(l.Data)->Id);
  return "~F";
}

// Installs a new listener of this program's (or none) on AObject; the one it replaces counts as removed by
// this thread.
void SetListener(TWorld &W, IZRSynchronizedObject &AObject, TChoices &AIn, bool ANone, std::string &ATrail) {
  TListen *l = nullptr;
  if (!ANone) {
    std::lock_guard<std::recursive_mutex> g(W.M);
    l = W.Listeners.emplace_back(std::make_unique<TListen>()).get();
    l->Id = static_cast<uint32_t>(W.Listeners.size());
    l->Owner = IdOf(&AObject);
    l->Deed = PickDeed(AIn);
    l->Param = AIn.Byte();
    ATrail += " listener L" + std::to_string(l->Id) + " " + DeedName(l->Deed) + " " + std::to_string(l->Param);
  } else {
    ATrail += " no listener";
  }
  const TZROnSyncObjectChange old = AObject.GetOnSyncObjectChange();
  AObject.SetOnSyncObjectChange(l ? TZROnSyncObjectChange{&OnChange, l} : TZROnSyncObjectChange{});
  if (old.Proc == &OnChange) {
    auto *gone = static_cast<TListen *>(old.Data);
    gone->RemovedBy = ThreadId();
    gone->Removed = true;
  }
}

// Lets go of the first thread's slots that hold the object (released outside the world's lock).
void DropSlotsOf(TWorld &W, uint32_t AId) {
  std::vector<TObj> dropped;
  {
    std::lock_guard<std::recursive_mutex> g(W.M);
    for (TObj *slots : {W.Values, W.Packs}) {
      const int n = slots == W.Values ? kValueSlots : kPackSlots;
      for (int i = 0; i < n; ++i)
        if (slots[i] && IdOf(slots[i].Get()) == AId) dropped.push_back(std::move(slots[i]));
    }
  }
}

TObj SlotValue(TWorld &W, int AIndex) {
  std::lock_guard<std::recursive_mutex> g(W.M);
  return W.Values[AIndex % kValueSlots];
}
TObj SlotPack(TWorld &W, int AIndex) {
  std::lock_guard<std::recursive_mutex> g(W.M);
  return W.Packs[AIndex % kPackSlots];
}

void OnChange(void *AListen, const ZRPtr<IZRSynchronizedObject> &ASender) {
  TWorld &W = *gWorld;
  auto *l = static_cast<TListen *>(AListen);
  CALLFUZZ_RULE(!l->OwnerGone.load(), "a listener was called once its object had gone");
  CALLFUZZ_RULE(!(l->Removed.load() && l->RemovedBy.load() == ThreadId()),
                "a listener was called after its thread had removed it");
  CALLFUZZ_RULE(ASender && IdOf(ASender.Get()) == l->Owner, "a listener was called for another object");
  l->Calls.fetch_add(1);
  ++tListenerCalls;
  {
    std::lock_guard<std::recursive_mutex> g(W.M);
    if (--W.ListenerBudget < 0) return;
  }
  if (tListenerDepth >= 3) return;
  ++tListenerDepth;
  struct TDepth {
    ~TDepth() { --tListenerDepth; }
  } depth;
  if (l->Deed != TDeed::Nothing && l->Deed != TDeed::ReadBack) ++tListenerActed;
  const TRecord r = RecordOf(W, l->Owner);
  const bool threaded = W.Threaded.load();
  ZRPtr<IZRSynchronizedCustomZRDataObject> self = ASender.As<IZRSynchronizedCustomZRDataObject>();
  switch (l->Deed) {
  case TDeed::Nothing: break;
  case TDeed::ReadBack:
    (void)ASender->IsEmpty();
    (void)ASender->ToString();
    if (r.Kind == TKind::Integer) {
      ZRPtr<IZRTSInteger> v = ASender.As<IZRTSInteger>();
      const int32_t now = v->GetValue();
      if (!threaded) CALLFUZZ_RULE(v->IsEqual(now), "a value read back in its report compares unequal");
    } else if (IsPackKind(r.Kind)) {
      // The pack's lock is free again: a pack of any lock kind can be read from its listener.
      ZRPtr<IZRData> saved = self->SaveToZRData();
      (void)self->IsEqualWithZRData(saved);
    }
    break;
  case TDeed::RemoveOther: {
    if (ThreadId() != W.MainThread) break; // the first thread's slots are the first thread's
    TObj other = (l->Param & 1) ? SlotPack(W, l->Param >> 1) : SlotValue(W, l->Param >> 1);
    if (other) {
      const TZROnSyncObjectChange old = other->GetOnSyncObjectChange();
      other->SetOnSyncObjectChange({});
      if (old.Proc == &OnChange) {
        static_cast<TListen *>(old.Data)->RemovedBy = ThreadId();
        static_cast<TListen *>(old.Data)->Removed = true;
      }
    }
    break;
  }
  case TDeed::RemoveSelf: {
    const TZROnSyncObjectChange now = ASender->GetOnSyncObjectChange();
    if (now.Proc == &OnChange && now.Data == l) {
      ASender->SetOnSyncObjectChange({});
      l->RemovedBy = ThreadId();
      l->Removed = true;
    }
    break;
  }
  case TDeed::DropOwner:
    // The first thread's slots are the first thread's to empty (the second thread lets go of its own).
    if (ThreadId() == W.MainThread) DropSlotsOf(W, l->Owner);
    break;
  case TDeed::AddEntry:
    if (!threaded && IsPackKind(r.Kind)) {
      std::string trail;
      TChoices none(nullptr, 0);
      TObj member = MakeValue(none, W, trail);
      {
        std::lock_guard<std::recursive_mutex> g(W.M);
        W.Records[l->Owner].Members.push_back(IdOf(member.Get())); // recorded first: the add is the last step
      }
      try {
        ASender.As<IZRPackedCustomZRDataObject>()->Add(member, nullptr);
      } catch (...) {
        std::lock_guard<std::recursive_mutex> g(W.M);
        W.Records[l->Owner].Members.pop_back();
        throw;
      }
    }
    break;
  case TDeed::Raise: throw TListenerRaised();
  case TDeed::Reenter:
    switch (r.Kind) {
    case TKind::String:
    case TKind::Text: Texts(ASender.Get())->SetValue(std::string(1 + l->Param % 3, 'r')); break;
    case TKind::Integer: ASender.As<IZRTSInteger>()->SetValue(l->Param); break;
    case TKind::Boolean: ASender.As<IZRTSBoolean>()->SetValue(!ASender.As<IZRTSBoolean>()->GetValue()); break;
    default:
      if (l->Param & 1) self->SetToDefault();
      else self->LoadFromZRData(NewZRData());
      break;
    }
    break;
  case TDeed::Count: break;
  }
}

// ---- Calls with the rules -----------------------------------------------------------------------------------

std::string Str(int64_t A) { return std::to_string(A); }

// A state for the report: bytes outside printable ASCII as \xNN.
std::string Escaped(const std::string &AText) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : AText) {
    if (c >= 0x20 && c < 0x7f && c != '\\') out += char(c);
    else out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
  }
  return out;
}

// One call of the first thread: the input picks the failing allocation; a call that raises without having
// stored a value or called a listener must leave everything the first thread alone holds as it was.
// APartial: the call may stop part way through a walk whose members each store (a pack walk).
// ALoaded: a container the call loads; a failed load leaves it empty, and the stream it read from anywhere.
TOutcome Call(TChoices &AIn, TWorld &W, const std::string &AName, const std::function<void()> &ACall,
              bool APartial = false, IZRData *ALoaded = nullptr) {
  const uint64_t failAt = AIn.FailAt();
  TTrail::Note(failAt ? AName + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  const std::string before = WorldState(W);
  const std::string emptied = ALoaded ? WorldState(W, ALoaded, false) : std::string();
  const int64_t stores = tStores, calls = tListenerCalls;
  TOutcome r = Run(failAt, ACall);
  // A call that stored a value or called a listener has committed a change: a listener's exception then
  // passes on, and a pack's walk stops at the member that raised.
  const bool acted = tStores != stores || tListenerCalls != calls;
  if (r.Raised && !acted) {
    const std::string after = WorldState(W);
    if (before != after && !(ALoaded && WorldState(W, nullptr, false) == emptied))
      Violation(__FILE__, __LINE__,
                AName + " raised \"" + r.What + "\" and changed what it holds\n  before: " + Escaped(before) +
                    "\n  after:  " + Escaped(after));
  }
  (void)APartial;
  return r;
}

// A call held to what is expected of it: a raise where the unit must take the call is a finding, unless a
// listener of the program's was called on the way (its exception passes on, its deeds may make the call fail).
TOutcome Call(TChoices &AIn, TWorld &W, const std::string &AName, TExpect AExpect, const std::function<void()> &ACall,
              bool APartial = false, IZRData *ALoaded = nullptr) {
  const int64_t calls = tListenerCalls;
  TOutcome r = Call(AIn, W, AName, ACall, APartial, ALoaded);
  CheckExpected(AName.c_str(), tListenerCalls != calls && AExpect == TExpect::Takes ? TExpect::Either : AExpect, r);
  return r;
}

// The typed checks of a value after a call that did not raise.
void CheckValue(TWorld &W, IZRSynchronizedCustomZRDataObject &AObject, TKind AKind) {
  if (W.Threaded.load() && TouchesShared(W, IdOf(&AObject))) return;
  switch (AKind) {
  case TKind::String:
  case TKind::Text: {
    IZRTSValue<std::string> *v = Texts(&AObject);
    const std::string now = v->GetValue();
    CALLFUZZ_RULE(v->IsEqual(now), "a text compares unequal with itself");
    CALLFUZZ_RULE(v->IsEmpty() == now.empty(), "a text's emptiness disagrees with its value");
    break;
  }
  case TKind::Integer: {
    auto v = ZRPtr<IZRSynchronizedCustomZRDataObject>(&AObject).As<IZRTSInteger>();
    const int32_t now = v->GetValue();
    CALLFUZZ_RULE(v->IsEqual(now), "an integer compares unequal with itself");
    CALLFUZZ_RULE(v->IsEmpty() == (now == 0), "an integer's emptiness disagrees with its value");
    CALLFUZZ_RULE(v->InRange(now, now), "an integer is not in the range of itself alone");
    CALLFUZZ_RULE(v->ToString() == std::to_string(now), "an integer's text is not its digits");
    break;
  }
  case TKind::Boolean: {
    auto v = ZRPtr<IZRSynchronizedCustomZRDataObject>(&AObject).As<IZRTSBoolean>();
    const bool now = v->GetValue();
    CALLFUZZ_RULE(v->IsEqual(now) && !v->IsEqual(!now), "a Boolean compares wrongly");
    CALLFUZZ_RULE(v->IsEmpty() == !now, "a Boolean's emptiness disagrees with its value");
    CALLFUZZ_RULE(v->ToString() == (now ? "True" : "False"), "a Boolean's text");
    break;
  }
  default: break;
  }
}

// Whether every name a save of AId writes into one container differs from the others there (ASCII letters
// folded), and every text is well-formed, so that the save reads back whole.
bool SavesCleanly(TWorld &W, uint32_t AId, std::set<std::string> &ANames, std::set<uint32_t> &AOn) {
  if (!AOn.insert(AId).second) return false;
  const TRecord r = RecordOf(W, AId);
  auto fold = [](std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (r.Kind == TKind::Pack) {
    for (uint32_t m : r.Members)
      if (!SavesCleanly(W, m, ANames, AOn)) return false;
    AOn.erase(AId);
    return true;
  }
  if (r.Name.empty() || !ANames.insert(fold(r.Name)).second) return false;
  if (r.Kind == TKind::NamedPack) {
    std::set<std::string> inner;
    for (uint32_t m : r.Members)
      if (!SavesCleanly(W, m, inner, AOn)) return false;
  }
  AOn.erase(AId);
  return true;
}

// The checks of a pack or value against a container it saved into, after a clean save.
void CheckRoundTrip(TWorld &W, IZRSynchronizedCustomZRDataObject &AObject) {
  const uint32_t id = IdOf(&AObject);
  if (W.Threaded.load() && TouchesShared(W, id)) return;
  std::set<std::string> names;
  std::set<uint32_t> on;
  if (!SavesCleanly(W, id, names, on)) return;
  ZRPtr<IZRData> saved = NewZRData();
  AObject.SaveToZRData(saved);
  const std::string dump = Dump(saved.Get());
  // A text that is not well-formed UTF-8 is stored with U+FFFD in place of its malformed bytes.
  if (dump.find("\xEF\xBF\xBD") != std::string::npos) return;
  CALLFUZZ_RULE(AObject.IsEqualWithZRData(saved), "a value or pack compares unequal with what it saved");
  // A pack answers for its members (one without any finds nothing); a value finds its item.
  const bool found = AObject.LoadFromZRDataIfGiven(saved);
  CALLFUZZ_RULE(found || IsPackKind(RecordOf(W, id).Kind), "a value found nothing of itself in what it saved");
  ZRPtr<IZRData> again = NewZRData();
  AObject.SaveToZRData(again);
  CALLFUZZ_RULE(Dump(again.Get()) == dump, "a load of what was saved changed what saves");
}

// ---- The second thread ----------------------------------------------------------------------------------------

struct TThreadScript {
  std::vector<std::pair<TObj, TKind>> Objects;
  ZRPtr<IZRData> Data;
};

void RunSecondThread(TWorld &W, TChoices AIn, TThreadScript AScript) {
  W.SecondStarted = true;
  int steps = 0;
  while (AIn.More() && steps++ < 200) {
    if (AScript.Objects.empty()) break;
    const size_t which = static_cast<size_t>(AIn.Pick(int(AScript.Objects.size())));
    TObj &object = AScript.Objects[which].first;
    const TKind kind = AScript.Objects[which].second;
    if (!object) continue;
    const int op = AIn.Pick(13);
    TOutcome r = Run(AIn.FailAt(), [&] {
      switch (op) {
      case 0:
        switch (kind) {
        case TKind::String:
        case TKind::Text: Texts(object.Get())->SetValue(AIn.Text(8)); break;
        case TKind::Integer: object.As<IZRTSInteger>()->SetValue(AIn.Int()); break;
        case TKind::Boolean: object.As<IZRTSBoolean>()->SetValue(AIn.Bool()); break;
        default: object->SetToDefault(); break;
        }
        break;
      case 1:
        (void)object->IsEmpty();
        (void)object->ToString();
        break;
      case 2: object->LoadFromZRData(AScript.Data); break;
      case 3: (void)object->LoadFromZRDataIfGiven(AScript.Data); break;
      case 4: object->SaveToZRData(AScript.Data); break;
      case 5: (void)object->IsEqualWithZRData(AScript.Data); break;
      case 6: object->SetToDefault(); break;
      case 7: {
        std::string trail;
        SetListener(W, *object, AIn, AIn.Chance(3), trail);
        break;
      }
      case 8: object = nullptr; break; // lets go of its reference
      case 9:
        if (kind == TKind::Integer) {
          auto v = object.As<IZRTSInteger>();
          v->InterlockedIncrement();
          v->EnsureRange(AIn.IntIn(-8, 0), AIn.IntIn(0, 8));
        }
        break;
      case 10: (void)object->GetDebugData(); break;
      case 11: { // a burst of changes, so that the first thread's calls meet reports in flight
        const int n = 16 << AIn.Pick(9);
        for (int i = 0; i < n; ++i) {
          switch (kind) {
          case TKind::String:
          case TKind::Text: Texts(object.Get())->SetValue(i & 1 ? "odd" : "even"); break;
          case TKind::Integer: object.As<IZRTSInteger>()->SetValue(i); break;
          case TKind::Boolean: object.As<IZRTSBoolean>()->SetValue(i & 1); break;
          default:
            if (i & 1) object->SetToDefault();
            else object->LoadFromZRData(AScript.Data);
            break;
          }
        }
        break;
      }
      default: (void)object->SaveToZRData(); break;
      }
    });
    (void)r; // the second thread's exceptions are its own: a listener's, a failed allocation's
  }
}

// ---- The calls ----------------------------------------------------------------------------------------------


void ValueCall(TChoices &AIn, TWorld &W) {
  const int slot = AIn.Pick(kValueSlots);
  TObj object = SlotValue(W, slot);
  if (!object) {
    std::string trail;
    TObj made;
    TOutcome r = Call(AIn, W, "make value " + Str(slot), [&] { made = MakeValue(AIn, W, trail); });
    TTrail::Note("  made" + trail + (r.Raised ? " raised: " + r.What : ""));
    std::lock_guard<std::recursive_mutex> g(W.M);
    W.Values[slot] = made;
    return;
  }
  const uint32_t id = IdOf(object.Get());
  const TKind kind = RecordOf(W, id).Kind;
  const std::string at = "value " + Str(slot) + " (#" + Str(id) + ")";
  const bool shared = W.Threaded.load() && TouchesShared(W, id);
  const int op = AIn.Pick(16);
  switch (op) {
  case 0:
  case 1: { // SetValue, with the report rule
    const TZROnSyncObjectChange l = object->GetOnSyncObjectChange();
    TListen *mine = l.Proc == &OnChange ? static_cast<TListen *>(l.Data) : nullptr;
    const int callsBefore = mine ? mine->Calls.load() : 0;
    const int64_t acted = tListenerActed;
    std::string before, wanted;
    bool changes = false;
    TOutcome r;
    switch (kind) {
    case TKind::String:
    case TKind::Text: {
      IZRTSValue<std::string> *v = Texts(object.Get());
      wanted = AIn.Chance(4) ? v->GetValue() : ChooseText(AIn);
      changes = v->GetValue() != wanted;
      r = Call(AIn, W, at + " SetValue \"" + wanted + "\"", [&] { v->SetValue(wanted); });
      if (!r.Raised && !shared && acted == tListenerActed)
        CALLFUZZ_RULE(v->GetValue() == wanted, "a text does not read back what was set");
      break;
    }
    case TKind::Integer: {
      auto v = object.As<IZRTSInteger>();
      const int32_t n = AIn.Chance(4) ? v->GetValue() : AIn.Int();
      changes = v->GetValue() != n;
      r = Call(AIn, W, at + " SetValue " + Str(n), TExpect::Takes, [&] { v->SetValue(n); });
      if (!r.Raised && !shared && acted == tListenerActed)
        CALLFUZZ_RULE(v->GetValue() == n, "an integer does not read back what was set");
      break;
    }
    default: {
      auto v = object.As<IZRTSBoolean>();
      const bool b = AIn.Bool();
      changes = v->GetValue() != b;
      r = Call(AIn, W, at + " SetValue " + Str(b), TExpect::Takes, [&] { v->SetValue(b); });
      break;
    }
    }
    if (!r.Raised && !shared && mine && !mine->Removed.load() && acted == tListenerActed)
      CALLFUZZ_RULE(mine->Calls.load() - callsBefore == (changes ? 1 : 0),
                    "a change reported other than once, or no change reported");
    break;
  }
  case 2: {
    std::string trail;
    Call(AIn, W, at + " SetOnSyncObjectChange", TExpect::Takes,
         [&] { SetListener(W, *object, AIn, AIn.Chance(4), trail); });
    TTrail::Note(" " + trail);
    break;
  }
  case 3: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " LoadFromZRData data " + Str(d) + (data ? "" : " (nil)"), [&] { object->LoadFromZRData(data); });
    break;
  }
  case 4: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " LoadFromZRData(default) data " + Str(d), [&] {
      switch (kind) {
      case TKind::String:
      case TKind::Text: Texts(object.Get())->LoadFromZRData(data, AIn.Text(8)); break;
      case TKind::Integer: object.As<IZRTSInteger>()->LoadFromZRData(data, AIn.Int()); break;
      default: object.As<IZRTSBoolean>()->LoadFromZRData(data, AIn.Bool()); break;
      }
    });
    break;
  }
  case 5: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " SaveToZRData data " + Str(d), [&] { object->SaveToZRData(data); });
    break;
  }
  case 6: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " IsEqualWithZRData data " + Str(d), [&] { (void)object->IsEqualWithZRData(data); });
    break;
  }
  case 7: {
    const int64_t acted = tListenerActed;
    const TOutcome r = Call(AIn, W, at + " SetToDefault", TExpect::Takes, [&] { object->SetToDefault(); });
    if (!r.Raised && !shared && acted == tListenerActed)
      CALLFUZZ_RULE(object->IsEmpty(), "a value is not empty after SetToDefault");
    break;
  }
  case 8:
    if (kind == TKind::Integer) {
      auto v = object.As<IZRTSInteger>();
      const int k = AIn.Pick(4);
      const int32_t a = AIn.Int(), b = AIn.Int();
      Call(AIn, W, at + " interlocked/range " + Str(k) + " " + Str(a) + " " + Str(b), [&] {
        const int32_t old = v->GetValue();
        switch (k) {
        case 0: {
          const int32_t was = v->InterlockedExchange(a);
          if (!shared) CALLFUZZ_RULE(was == old && v->GetValue() == a, "InterlockedExchange");
          break;
        }
        case 1: {
          const int32_t now = v->InterlockedIncrement();
          if (!shared) CALLFUZZ_RULE(now == int32_t(uint32_t(old) + 1u), "InterlockedIncrement");
          break;
        }
        case 2: {
          const int32_t now = v->InterlockedDecrement();
          if (!shared) CALLFUZZ_RULE(now == int32_t(uint32_t(old) - 1u), "InterlockedDecrement");
          break;
        }
        default: {
          const bool in = v->InRange(a, b);
          if (!shared) CALLFUZZ_RULE(in == (a <= old && old <= b), "InRange");
          const int64_t acted = tListenerActed;
          v->EnsureRange(a, b);
          if (!shared && a <= b && acted == tListenerActed)
            CALLFUZZ_RULE(v->InRange(a, b), "EnsureRange left the value out of its range");
          break;
        }
        }
      });
    } else if (kind == TKind::String || kind == TKind::Text) {
      // Lengths stay small or are refused sizes: a string of gigabytes is a real request.
      static constexpr int32_t kLengths[] = {INT_MIN, -1, 0, 1, 2, 3, 7, 64, 4096};
      const int32_t n = AIn.PickOf(kLengths);
      const TOutcome r = Call(AIn, W, at + " SetLength " + Str(n), [&] {
        if (kind == TKind::String) object.As<IZRTSString>()->SetLength(n);
        else object.As<IZRTSText>()->SetLength(n);
      });
      if (!r.Raised && !shared) {
        const int32_t length = kind == TKind::String ? object.As<IZRTSString>()->Length() : object.As<IZRTSText>()->Length();
        CALLFUZZ_RULE(length == std::max(n, 0), "a string's or text's length after SetLength");
      }
    }
    break;
  case 9:
    Call(AIn, W, at + " GetDebugData", TExpect::Takes, [&] {
      ZRPtr<IZRData> d = object->GetDebugData();
      CALLFUZZ_RULE(d->Exists("ClassName") && d->GetDataTypeByName("SaveToZRData") == dtZRData, "a debug snapshot's items");
    });
    break;
  case 10: {
    const int p = AIn.Pick(kPackSlots);
    TObj pack = SlotPack(W, p);
    if (!pack) break;
    const uint32_t pid = IdOf(pack.Get());
    if (W.Threaded.load() && TouchesShared(W, pid)) break; // a pack is filled before other threads use it
    const TOutcome r =
        Call(AIn, W, at + " added to pack " + Str(p), [&] { pack.As<IZRPackedCustomZRDataObject>()->Add(object, nullptr); });
    if (!r.Raised) {
      std::lock_guard<std::recursive_mutex> g(W.M);
      W.Records[pid].Members.push_back(id);
    }
    break;
  }
  case 11: { // made from a container by its class
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    const std::string name = ChooseName(AIn, W);
    std::string trail;
    const TZRSyncLock lock = ChooseLock(AIn, W, false, trail);
    TObj made;
    const int which = AIn.Pick(4);
    const std::string rename = ChooseName(AIn, W);
    // What the value must hold once made: the container's item of its name, read by its index, or the class's
    // default when the container has no such item (the containers are the first thread's alone).
    const bool steady = data != nullptr;
    const TOutcome r = Call(AIn, W, "CreateFromZRData \"" + name + "\" data " + Str(d) + " class " + Str(which) + trail,
                            data ? TExpect::Either : TExpect::Refuses, [&] {
      switch (which) {
      case 0: made = TObj(TZRTSString::CreateFromZRData(name, data, lock)); break;
      case 1: made = TObj(TZRTSText::CreateFromZRData(name, data, lock)); break;
      case 2: made = TObj(TZRTSInteger::CreateFromZRData(name, data, lock)); break;
      default: made = TObj(TZRTSBoolean::CreateFromZRData(name, data, lock)); break;
      }
    });
    if (r.Raised || !steady) break;
    CALLFUZZ_RULE(made, "CreateFromZRData answered no value");
    TQuiet quiet;
    std::string got, due;
    const int32_t index = data->IndexOf(name);
    const TOutcome read = Run(0, [&] {
      switch (which) {
      case 0:
        got = made.As<IZRTSString>()->GetValue();
        due = index < 0 ? std::string() : data->ReadString(index);
        break;
      case 1:
        got = made.As<IZRTSText>()->GetValue();
        due = index < 0 ? std::string() : data->ReadText(index);
        break;
      case 2:
        got = Str(made.As<IZRTSInteger>()->GetValue());
        due = Str(index < 0 ? 0 : data->ReadInteger(index));
        break;
      default:
        got = Str(made.As<IZRTSBoolean>()->GetValue());
        due = Str(index < 0 ? 0 : int(data->ReadBoolean(index)));
        break;
      }
    });
    CALLFUZZ_RULE(!read.Raised, "the item a value was made from no longer reads: " + read.What);
    CALLFUZZ_RULE(got == due, "a value made from item \"" + name + "\" holds " + Escaped(got) + " where the item gives " +
                                  Escaped(due));
    // It keeps the name it was made with, and saves under the name it is given after.
    ZRPtr<IZRSynchronizedZRDataObject> named = made.As<IZRSynchronizedZRDataObject>();
    CALLFUZZ_RULE(named && named->GetZRDataName() == name, "a value made from a container lost its item's name");
    named->SetZRDataName(rename);
    CALLFUZZ_RULE(named->GetZRDataName() == rename, "a value's new item name was not kept");
    ZRPtr<IZRData> saved = NewZRData();
    const TOutcome save = Run(0, [&] { made->SaveToZRData(saved); });
    CALLFUZZ_RULE(!save.Raised, "a value made from a container does not save: " + save.What);
    CALLFUZZ_RULE(saved->GetCount() == 1 && saved->IndexOf(rename) == 0,
                  "a value renamed to \"" + rename + "\" saved under another name");
    break;
  }
  case 12: { // a round trip through a container
    Call(AIn, W, at + " round trip", [&] { CheckRoundTrip(W, *object); });
    if (kind == TKind::Text && !shared) {
      const std::string now = object.As<IZRTSText>()->GetValue();
      if (ValidUtf8(now)) {
        ZRPtr<IZRData> saved = object->SaveToZRData();
        CALLFUZZ_RULE(object->IsEqualWithZRData(saved), "a well-formed text compares unequal with what it saved");
      }
    }
    break;
  }
  case 13: { // the value's lock, taken and left through the synchronizer and its cached operations
    Call(AIn, W, at + " synchronizer", TExpect::Takes, [&] {
      ZRPtr<IZRUniversalSynchronizer> s = object->GetSynchronizer();
      TThreadMethod br, er, bw, ew;
      object->GetSynchMethods(br, er, bw, ew);
      br();
      er();
      bw();
      ew();
      s->BeginRead();
      s->EndRead();
    });
    break;
  }
  case 14:
    TTrail::Note(at + " let go of");
    {
      TObj dropped;
      std::lock_guard<std::recursive_mutex> g(W.M);
      dropped = std::move(W.Values[slot]);
    }
    object = nullptr;
    break;
  default:
    if (AIn.Bool()) {
      // Its listener (a pack's, the program's or none) taken and given back: the same listener as before.
      Call(AIn, W, at + " listener taken and given back", TExpect::Takes, [&] {
        const TZROnSyncObjectChange l = object->GetOnSyncObjectChange();
        object->SetOnSyncObjectChange({});
        object->SetOnSyncObjectChange(l);
      });
      break;
    }
    Call(AIn, W, at + " ToString/IsEmpty", TExpect::Takes, [&] {
      (void)object->ToString();
      (void)object->IsEmpty();
    });
    break;
  }
  if (object) CheckValue(W, *object, kind);
}

void PackCall(TChoices &AIn, TWorld &W) {
  const int slot = AIn.Pick(kPackSlots);
  TObj pack = SlotPack(W, slot);
  if (!pack) {
    std::string trail;
    TObj made;
    TOutcome r = Call(AIn, W, "make pack " + Str(slot), [&] { made = MakePack(AIn, W, trail); });
    TTrail::Note("  made" + trail + (r.Raised ? " raised: " + r.What : ""));
    std::lock_guard<std::recursive_mutex> g(W.M);
    W.Packs[slot] = made;
    return;
  }
  const uint32_t id = IdOf(pack.Get());
  const std::string at = "pack " + Str(slot) + " (#" + Str(id) + ")";
  const bool shared = W.Threaded.load() && TouchesShared(W, id);
  auto packed = pack.As<IZRPackedCustomZRDataObject>();
  const int op = AIn.Pick(14);
  switch (op) {
  case 0:
  case 1: { // Add: values, packs (itself too), nil, arrays
    if (shared) break; // a pack is filled before other threads use it
    const int n = AIn.Pick(4);
    TZRSynchronizedObjArray members;
    std::string names;
    for (int i = 0; i < n + 1; ++i) {
      TObj m;
      if (!AIn.Nil()) m = AIn.Chance(3) ? SlotPack(W, AIn.Byte()) : SlotValue(W, AIn.Byte());
      if (m && W.Threaded.load() && TouchesShared(W, IdOf(m.Get())) && AIn.Bool()) m = nullptr;
      members.push_back(m);
      names += " #" + Str(m ? IdOf(m.Get()) : 0);
    }
    const bool asArray = AIn.Bool();
    const TOutcome r = Call(AIn, W, at + (asArray ? " Add array" : " Add") + names, [&] {
      if (asArray) packed->Add(members);
      else packed->Add(members[0], members.size() > 1 ? members[1] : nullptr);
    });
    // The program's own records, kept outside the call (their allocations are not the unit's).
    if (!r.Raised) {
      std::lock_guard<std::recursive_mutex> g(W.M);
      for (size_t i = 0; i < (asArray ? members.size() : std::min<size_t>(members.size(), 2)); ++i)
        if (members[i]) W.Records[id].Members.push_back(IdOf(members[i].Get()));
    }
    break;
  }
  case 2: {
    std::string trail;
    Call(AIn, W, at + " SetOnSyncObjectChange", TExpect::Takes, [&] { SetListener(W, *pack, AIn, AIn.Chance(4), trail); });
    TTrail::Note(" " + trail);
    break;
  }
  case 3:
  case 4: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " LoadFromZRData data " + Str(d), [&] { pack->LoadFromZRData(data); }, true);
    break;
  }
  case 5: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " LoadFromZRDataIfGiven data " + Str(d), [&] { (void)pack->LoadFromZRDataIfGiven(data); }, true);
    break;
  }
  case 6: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " SaveToZRData data " + Str(d), [&] { pack->SaveToZRData(data); });
    break;
  }
  case 7: {
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    Call(AIn, W, at + " IsEqualWithZRData data " + Str(d), [&] { (void)pack->IsEqualWithZRData(data); });
    break;
  }
  case 8: {
    const int64_t acted = tListenerActed;
    const TOutcome r = Call(AIn, W, at + " SetToDefault", TExpect::Takes, [&] { pack->SetToDefault(); }, true);
    // Listeners that did more than read may have set members again.
    if (!r.Raised && !shared && acted == tListenerActed)
      CALLFUZZ_RULE(pack->IsEmpty(), "a pack is not empty after SetToDefault");
    break;
  }
  case 9:
    Call(AIn, W, at + " round trip", [&] { CheckRoundTrip(W, *pack); });
    break;
  case 10:
    Call(AIn, W, at + " value operations", TExpect::Takes, [&] {
      ZRPtr<IZRSynchronizedObject> s = pack;
      (void)s->IsEmpty();
      CALLFUZZ_RULE(s->ToString().empty(), "a pack's text is not empty");
      (void)pack->GetDebugData();
      (void)pack->SaveToZRData();
    });
    break;
  case 11: { // the class's own making from a container
    const int d = AIn.Pick(kDataSlots);
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : W.Data[d];
    const std::string name = ChooseName(AIn, W);
    std::string trail;
    const TZRSyncLock lock = ChooseLock(AIn, W, true, trail);
    Call(AIn, W, "named pack CreateFromZRData \"" + name + "\" data " + Str(d) + trail, [&] {
      (void)TZRSynchronizedCustomZRDataObject::CreateFromZRData<TZRPackedZRDataObject>(data, lock, name);
    });
    break;
  }
  case 12:
    TTrail::Note(at + " let go of");
    {
      TObj dropped;
      std::lock_guard<std::recursive_mutex> g(W.M);
      dropped = std::move(W.Packs[slot]);
    }
    break;
  default:
    if (RecordOf(W, id).Kind == TKind::NamedPack) {
      const std::string name = ChooseName(AIn, W);
      const TOutcome r = Call(AIn, W, at + " SetZRDataName \"" + name + "\"", [&] {
        pack.As<IZRPackedZRDataObject>()->SetZRDataName(name);
        CALLFUZZ_RULE(pack.As<IZRPackedZRDataObject>()->GetZRDataName() == name, "a named pack's name");
      });
      if (!r.Raised) {
        std::lock_guard<std::recursive_mutex> g(W.M);
        W.Records[id].Name = name;
      }
    }
    break;
  }
}

// ---- Structured data ----------------------------------------------------------------------------------------

void CheckCounts(IZRData &AData) {
  const int32_t count = AData.GetCount();
  const std::vector<std::string> names = AData.GetNames();
  CALLFUZZ_RULE(count >= 0 && names.size() == size_t(count), "a container's count and names disagree");
  for (int32_t i = 0; i < count; ++i) {
    CALLFUZZ_RULE(AData.GetName(i) == names[size_t(i)], "a container's names read two ways differ");
    CALLFUZZ_RULE(AData.GetDataType(i) <= dtUnknown, "an item's type out of range");
    const int32_t first = AData.IndexOf(names[size_t(i)]);
    CALLFUZZ_RULE(first >= 0 && first <= i, "a name's index is not its first item");
  }
}

// Whether a walk of the tree from AData (level 1) goes past ZRDataMaxNestingLevels, where the walks refuse it: a
// tree that holds itself always does. Each node is looked at once for the deepest level it starts at, so a node
// that several parents hold costs no more.
bool DeeperThanWalksTake(IZRData &AData) {
  std::map<IZRData *, int32_t> below; // levels a node's subtree spans, itself included
  std::set<IZRData *> onPath;
  std::function<int32_t(IZRData &)> span = [&](IZRData &ANode) -> int32_t {
    if (auto it = below.find(&ANode); it != below.end()) return it->second;
    if (onPath.count(&ANode) || int32_t(onPath.size()) > ZRDataMaxNestingLevels) return ZRDataMaxNestingLevels + 1;
    onPath.insert(&ANode);
    int32_t deepest = 1;
    for (int32_t i = 0; i < ANode.GetCount() && deepest <= ZRDataMaxNestingLevels; ++i)
      if (ANode.GetDataType(i) == dtZRData)
        if (const ZRPtr<IZRData> child = ANode.GetZRDataAt(i))
          deepest = std::max(deepest, 1 + span(*child));
    onPath.erase(&ANode);
    below[&ANode] = deepest;
    return deepest;
  };
  TOwnAllocations own;
  return span(AData) > ZRDataMaxNestingLevels;
}

// A save and load gives an equal tree; the stream size is the saved size.
void CheckDataRoundTrip(IZRData &AData) {
  TBytes bytes;
  try {
    bytes = AData.SaveToBytes();
  } catch (const EZRDataException &) {
    return; // a tree the stream form cannot hold (a name over 255 bytes, too deep, itself inside)
  } catch (const std::bad_alloc &) {
    return;
  }
  CALLFUZZ_RULE(int64_t(bytes.size()) == int64_t(AData.GetStreamSize()), "the stream size is not the saved size");
  ZRPtr<IZRData> back = NewZRData();
  back->LoadFromBytes(bytes);
  CALLFUZZ_RULE(zrdata_test::TreeDifference(AData, *back).empty(), "a save and load gives another tree");
  ZRPtr<IZRData> clone = AData.Clone();
  CALLFUZZ_RULE(zrdata_test::TreeDifference(AData, *clone).empty(), "a clone differs");
  // Deferred parsing: a packed load saves the same bytes and unpacks to the same tree.
  ZRPtr<IZRData> packed = NewZRData();
  TZRStaticBufferStream stream(bytes.data(), int32_t(bytes.size()));
  packed->LoadFromStream(stream, true, {"?"});
  CALLFUZZ_RULE(packed->SaveToBytes() == bytes, "a packed load saves other bytes");
  CALLFUZZ_RULE(zrdata_test::TreeDifference(AData, *packed).empty(), "a packed load reads another tree");
}

const TZREnumTypeInfo &ChooseEnumType(TChoices &AIn) {
  switch (AIn.Pick(5)) {
  case 0: return EnumTypeInfo<TFuzzSByte>();
  case 1: return EnumTypeInfo<TFuzzUByte>();
  case 2: return EnumTypeInfo<TFuzzSWord>();
  case 3: return EnumTypeInfo<TFuzzUWord>();
  default: return EnumTypeInfo<TFuzzLong>();
  }
}

TVarRecDynArray ChooseVarArray(TChoices &AIn) {
  TVarRecDynArray a;
  const int n = AIn.Pick(4);
  for (int i = 0; i < n; ++i) {
    switch (AIn.Pick(5)) {
    case 0: a.emplace_back(AIn.Int()); break;
    case 1: a.emplace_back(AIn.Int64()); break;
    case 2: a.emplace_back(AIn.Bool()); break;
    case 3: a.emplace_back(AIn.Text(8)); break;
    default: a.push_back(TVarRec::Ansi(AIn.Text(8))); break;
    }
  }
  return a;
}

// ---- The typed calls of a container ---------------------------------------------------------------------------

TGUID AnyGUID(TChoices &AIn) {
  TGUID g{};
  if (AIn.Chance(3)) return g;
  const auto b = AIn.Bytes(16);
  if (!b.empty()) memcpy(&g, b.data(), std::min(b.size(), sizeof g));
  return g;
}

bool SameDouble(double A, double B) { return memcmp(&A, &B, sizeof A) == 0 || (A != A && B != B); }

// A read-back of the program's inside a call: the armed allocation failure is put aside while it runs, so a
// failure is always the unit's own and a read-back never fails a call that has already changed the container.
#define READ_BACK(ACond, AWhat)                                                                                     \
  do {                                                                                                             \
    TOwnAllocations own_;                                                                                          \
    CALLFUZZ_RULE(ACond, AWhat);                                                                                   \
  } while (0)

template <class T> bool SameArray(const TZRDynArray<T> &A, const TZRDynArray<T> &B) {
  return A.ToVector() == B.ToVector();
}

// An unnamed item of every type appended: each add adds as many items as it was given, and the last reads
// back what was added.
void TypedAdd(TChoices &AIn, TWorld &W, IZRData &AData, TExpect &AExpect) {
  AExpect = TExpect::Takes;
  const int32_t before = AData.GetCount();
  int32_t added = 1;
  const int which = AIn.Pick(21);
  switch (which) {
  case 18: {
    const bool v = AIn.Bool();
    if (AIn.Bool()) {
      AData.AddBoolean(v);
    } else {
      added = 2;
      AData.AddBooleans({!v, v});
    }
    READ_BACK(AData.GetBooleanAt(before + added - 1) == v, "an added Boolean reads back");
    break;
  }
  case 19:
  case 20: { // an enumeration is stored as its identifier (a value outside the type as an empty one)
    const TZREnumTypeInfo &t = ChooseEnumType(AIn);
    const int32_t v = AIn.EnumValue(t.MinValue, t.MaxValue);
    const bool valid = IsOrdinalValid(t, v);
    if (which == 19) {
      AData.AddEnum(t, v);
    } else {
      // Read from a variable of the type's storage size.
      int64_t variable = v;
      AData.AddEnum(t, &variable);
    }
    if (valid) READ_BACK(AData.GetEnumAt(before, t) == v, "an added enumeration reads back");
    break;
  }
  case 0: {
    const int8_t v = int8_t(AIn.Int());
    AData.AddInt8(v);
    READ_BACK(AData.GetInt8At(before) == v, "an added Int8 reads back");
    break;
  }
  case 1: {
    const int16_t v = int16_t(AIn.Int());
    AData.AddInt16(v);
    READ_BACK(AData.GetInt16At(before) == v, "an added Int16 reads back");
    break;
  }
  case 2: {
    const int64_t v = AIn.Int64();
    AData.AddInt64(v);
    READ_BACK(AData.GetInt64At(before) == v, "an added Int64 reads back");
    break;
  }
  case 3: {
    const double v = AIn.Float();
    AData.AddDouble(v);
    READ_BACK(SameDouble(AData.GetDoubleAt(before), v), "an added Double reads back");
    break;
  }
  case 4: {
    const TGUID v = AnyGUID(AIn);
    AData.AddGUID(v);
    READ_BACK(AData.GetGUIDAt(before) == v, "an added GUID reads back");
    break;
  }
  case 5: {
    const std::string v = AIn.Text(16);
    AData.AddString(v);
    READ_BACK(AData.GetStringAt(before) == v, "an added string reads back");
    break;
  }
  case 6: {
    const TUTCTime v = AIn.Int64();
    AData.AddUTCTime(v);
    READ_BACK(AData.GetUTCTimeAt(before) == v, "an added UTC time reads back");
    break;
  }
  case 7: {
    const TDateTime v = AIn.Float();
    AData.AddDateTime(v);
    READ_BACK(SameDouble(AData.GetDateTimeAt(before), v), "an added date and time reads back");
    break;
  }
  case 8: { // new containers, or the slots' (one may be this container: refused as a tree that holds itself)
    TZRDataDynArray items;
    const int n = AIn.Pick(3);
    bool slots = false;
    for (int i = 0; i < n; ++i) {
      if (AIn.Bool()) {
        items.push_back(NewZRData());
        items.back()->WriteInteger("n", i);
      } else {
        items.push_back(W.Data[AIn.Pick(kDataSlots)]);
        slots = true;
      }
    }
    if (slots) AExpect = TExpect::Either;
    added = n;
    AData.AddZRDatas(items);
    break;
  }
  case 9: {
    ZRPtr<IZRMem> mem;
    if (!AIn.Nil()) {
      mem = NewZRMem();
      const auto b = AIn.Bytes(16);
      CopyToZRMem(mem, b.data(), int32_t(b.size()));
    } else {
      AExpect = TExpect::Either;
      added = -1; // nil may add nothing
    }
    AData.AddZRMem(mem);
    break;
  }
  case 10: {
    const std::vector<int64_t> v{AIn.Int64(), AIn.Int64()};
    added = 2;
    AData.AddInt64s(v);
    READ_BACK(AData.GetInt64At(before + 1) == v[1], "added Int64s read back");
    break;
  }
  case 11: {
    const std::vector<double> v{AIn.Float()};
    AData.AddDoubles(v);
    READ_BACK(SameDouble(AData.GetDoubleAt(before), v[0]), "added Doubles read back");
    break;
  }
  case 12: {
    const std::vector<TUTCTime> v{AIn.Int64(), AIn.Int64(), AIn.Int64()};
    added = 3;
    AData.AddUTCTimes(v);
    break;
  }
  case 13: {
    const auto b = AIn.Bytes(16);
    AData.AddInt8Array(TInt8Array(reinterpret_cast<const int8_t *>(b.data()), int32_t(b.size())));
    break;
  }
  case 14: {
    const auto b = AIn.Bytes(16);
    AData.AddInt16Array(TInt16Array(reinterpret_cast<const int16_t *>(b.data()), int32_t(b.size() / 2)));
    break;
  }
  case 15: AData.AddVarArray(ChooseVarArray(AIn)); break;
  case 16: {
    added = 2;
    AData.AddStringsFromTexts({AIn.Text(6), AIn.Text(6)});
    break;
  }
  default: AData.AddTextsFromStrings({AIn.Text(6)}); break;
  }
  if (added >= 0)
    READ_BACK(AData.GetCount() == before + added, "an add of several added another number of items");
}

// The reads at an index of every type: refused outside the items; inside, an item of the type reads what its
// value record holds and one of another type the type's zero.
void TypedGetAt(TChoices &AIn, TWorld &W, IZRData &AData, int32_t AIndex, bool AInside, TExpect &AExpect) {
  AExpect = RefusedIf(!AInside);
  alignas(TZRDataValue) unsigned char heldBytes[sizeof(TZRDataValue)] = {};
  TZRDataValue &held = *reinterpret_cast<TZRDataValue *>(heldBytes);
  TZRDataType type = dtUnknown;
  if (AInside) {
    TOwnAllocations own;
    type = AData.GetDataType(AIndex);
    memcpy(static_cast<void *>(&held), AData.GetValue(AIndex), sizeof held); // the fixed-size fields alone are read
  }
  const auto is = [&](TZRDataType AType) { return AInside && type == AType; };
  const char *const kRead = "a read at an index disagrees with the item";
  switch (AIn.Pick(22)) {
  case 0: {
    const int8_t v = AData.GetInt8At(AIndex);
    READ_BACK(v == (is(dtInt8) ? held.FInt8 : 0), kRead);
    break;
  }
  case 1: {
    const int16_t v = AIn.Bool() ? AData.GetInt16At(AIndex) : AData.ReadInt16(AIndex);
    READ_BACK(v == (is(dtInt16) ? held.FInt16 : 0), kRead);
    break;
  }
  case 2: {
    const int64_t v = AData.GetInt64At(AIndex);
    READ_BACK(v == (is(dtInt64) ? held.FInt64 : 0), kRead);
    break;
  }
  case 3: {
    const TGUID v = AData.GetGUIDAt(AIndex);
    READ_BACK(v == (is(dtGUID) ? held.FGUID : TGUID{}), kRead);
    break;
  }
  case 4: {
    const double v = AData.GetDoubleAt(AIndex);
    READ_BACK(SameDouble(v, is(dtDouble) ? held.FDouble : 0.0), kRead);
    break;
  }
  case 5: {
    const TDateTime v = AIn.Bool() ? AData.GetDateTimeAt(AIndex) : AData.ReadDateTime(AIndex);
    READ_BACK(SameDouble(v, is(dtDateTime) ? held.FDateTime : 0.0), kRead);
    break;
  }
  case 6: {
    const TUTCTime v = AData.GetUTCTimeAt(AIndex);
    READ_BACK(v == (is(dtUTCTime) ? held.FUTCTime : 0), kRead);
    break;
  }
  case 7: (void)AData.GetVarArrayAt(AIndex); break;
  case 8: (void)AData.GetZRMemAt(AIndex); break;
  case 9: {
    const bool v = AData.GetBooleanAt(AIndex);
    READ_BACK(v == (is(dtBoolean) && held.FBoolean != 0), kRead);
    break;
  }
  case 10: {
    const int32_t v = AData.GetIntegerAt(AIndex);
    READ_BACK(v == (is(dtInteger) ? held.FInteger : 0), kRead);
    break;
  }
  case 11: (void)AData.GetStringAt(AIndex); break;
  case 12: (void)AData.GetTextAt(AIndex); break;
  case 13: (void)AData.GetZRDataAt(AIndex); break;
  case 14: (void)AData.GetInt8ArrayAt(AIndex); break;
  case 15: (void)AData.GetInt16ArrayAt(AIndex); break;
  case 16:
  case 17: { // an enumeration's read with a default: the default where the identifier is none of the type's
    const TZREnumTypeInfo &t = ChooseEnumType(AIn);
    const int32_t def = AIn.EnumValue(t.MinValue, t.MaxValue);
    const bool nil = AIn.Nil();
    int64_t variable = def;
    // No variable for the default is refused, whatever the index.
    if (nil) AExpect = TExpect::Refuses;
    const int32_t plain = AInside ? AData.GetEnumAt(AIndex, t) : -1;
    const int32_t read = AData.ReadEnumDef(AIndex, t, nil ? nullptr : &variable);
    if (IsOrdinalValid(t, def)) READ_BACK(read == (plain < 0 ? def : plain), "an enumeration's read with a default");
    break;
  }
  case 18: {
    const TZREnumTypeInfo &t = ChooseEnumType(AIn);
    const int32_t def = AIn.EnumValue(t.MinValue, t.MaxValue);
    const int32_t plain = AData.GetEnumAt(AIndex, t);
    const int32_t read = AData.ReadEnumDef(AIndex, t, def);
    READ_BACK(read == (plain < 0 ? def : plain), "an enumeration's read with a default");
    READ_BACK(plain < 0 || IsOrdinalValid(t, plain), "an enumeration read at an index is outside its type");
    break;
  }
  case 19: { // a block written to a stream: the block's bytes, at the stream's position
    TStream &s = AIn.Bool() ? static_cast<TStream &>(*W.StringStream) : static_cast<TStream &>(*W.ByteStream);
    const int64_t at = s.GetPosition();
    const int32_t n = AData.ReadRawData(AIndex, s);
    READ_BACK(n == (is(dtRawData) ? AData.GetRawDataSize(AIndex) : 0) && s.GetPosition() == at + n,
              "a block written to a stream");
    break;
  }
  case 20: { // a block into a caller's buffer: no more than the buffer or the block holds
    uint8_t buffer[64];
    const bool nil = AIn.Nil();
    const int32_t n = nil ? AIn.Int() : AIn.IntIn(-2, 64);
    if (!nil && n > 64) {
      AExpect = TExpect::Takes; // a buffer too small is never given: no call
      break;
    }
    // No buffer for bytes is refused whatever the index; a negative count reads nothing.
    if (nil && n > 0) AExpect = TExpect::Refuses;
    const int32_t got = AData.ReadRawData(AIndex, nil ? nullptr : buffer, n);
    READ_BACK(got >= 0 && got <= std::max(n, 0), "a block read answered more than the buffer holds");
    break;
  }
  default: (void)AData.GetEnumAt(AIndex, ChooseEnumType(AIn)); break;
  }
}

// The setters at an index of every type: refused outside the items; inside, the item keeps its name and
// reads back the value.
void TypedSetAt(TChoices &AIn, IZRData &AData, int32_t AIndex, bool AInside, TExpect &AExpect) {
  AExpect = RefusedIf(!AInside);
  std::string name;
  if (AInside) {
    TOwnAllocations own;
    name = AData.GetName(AIndex);
  }
  switch (AIn.Pick(16)) {
  case 9: {
    const bool v = AIn.Bool();
    AData.SetBooleanAt(AIndex, v);
    READ_BACK(AData.GetBooleanAt(AIndex) == v && AData.GetDataType(AIndex) == dtBoolean, "SetBooleanAt reads back");
    break;
  }
  case 10: {
    const auto b = AIn.Bytes(16);
    const TInt8Array v(reinterpret_cast<const int8_t *>(b.data()), int32_t(b.size()));
    AData.SetInt8ArrayAt(AIndex, v);
    READ_BACK(SameArray(AData.GetInt8ArrayAt(AIndex), v) && AData.GetArrayDataType(AIndex) == dtInt8,
              "SetInt8ArrayAt reads back");
    break;
  }
  case 11: {
    const auto b = AIn.Bytes(16);
    const TInt16Array v(reinterpret_cast<const int16_t *>(b.data()), int32_t(b.size() / 2));
    AData.SetInt16ArrayAt(AIndex, v);
    READ_BACK(SameArray(AData.GetInt16ArrayAt(AIndex), v) && AData.GetArrayDataType(AIndex) == dtInt16,
              "SetInt16ArrayAt reads back");
    break;
  }
  case 12:
  case 13: { // an enumeration as its identifier, from a value or a variable (none is refused)
    const TZREnumTypeInfo &t = ChooseEnumType(AIn);
    const int32_t v = AIn.EnumValue(t.MinValue, t.MaxValue);
    int64_t variable = v;
    const bool fromVariable = AIn.Bool();
    const bool nil = fromVariable && AIn.Nil();
    if (nil) AExpect = TExpect::Refuses;
    if (!fromVariable) AData.SetEnumAt(AIndex, t, v);
    else AData.SetEnumAt(AIndex, t, nil ? nullptr : &variable);
    if (IsOrdinalValid(t, v)) READ_BACK(AData.GetEnumAt(AIndex, t) == v, "SetEnumAt reads back");
    break;
  }
  case 14: {
    const std::string v = AIn.Text(12);
    AData.SetStringAt(AIndex, v);
    READ_BACK(AData.GetStringAt(AIndex) == v && AData.GetDataType(AIndex) == dtString, "SetStringAt reads back");
    break;
  }
  case 15: {
    const std::string v = AIn.Text(12);
    AData.SetTextAt(AIndex, v);
    READ_BACK(AData.GetDataType(AIndex) == dtText && (!ValidUtf8(v) || AData.GetTextAt(AIndex) == v),
              "SetTextAt reads back");
    break;
  }
  case 0: {
    const int8_t v = int8_t(AIn.Int());
    AData.SetInt8At(AIndex, v);
    READ_BACK(AData.GetInt8At(AIndex) == v, "SetInt8At reads back");
    break;
  }
  case 1: {
    const int16_t v = int16_t(AIn.Int());
    AData.SetInt16At(AIndex, v);
    READ_BACK(AData.GetInt16At(AIndex) == v, "SetInt16At reads back");
    break;
  }
  case 2: {
    const int64_t v = AIn.Int64();
    AData.SetInt64At(AIndex, v);
    READ_BACK(AData.GetInt64At(AIndex) == v, "SetInt64At reads back");
    break;
  }
  case 3: {
    const TGUID v = AnyGUID(AIn);
    AData.SetGUIDAt(AIndex, v);
    READ_BACK(AData.GetGUIDAt(AIndex) == v, "SetGUIDAt reads back");
    break;
  }
  case 4: {
    const double v = AIn.Float();
    AData.SetDoubleAt(AIndex, v);
    READ_BACK(SameDouble(AData.GetDoubleAt(AIndex), v), "SetDoubleAt reads back");
    break;
  }
  case 5: {
    const TDateTime v = AIn.Float();
    AData.SetDateTimeAt(AIndex, v);
    READ_BACK(SameDouble(AData.GetDateTimeAt(AIndex), v), "SetDateTimeAt reads back");
    break;
  }
  case 6: {
    const TUTCTime v = AIn.Int64();
    AData.SetUTCTimeAt(AIndex, v);
    READ_BACK(AData.GetUTCTimeAt(AIndex) == v, "SetUTCTimeAt reads back");
    break;
  }
  case 7: AData.SetVarArrayAt(AIndex, ChooseVarArray(AIn)); break;
  default: {
    ZRPtr<IZRMem> mem;
    if (!AIn.Nil()) {
      mem = NewZRMem();
      const auto b = AIn.Bytes(16);
      CopyToZRMem(mem, b.data(), int32_t(b.size()));
    } else if (AInside) {
      AExpect = TExpect::Either;
    }
    AData.SetZRMemAt(AIndex, mem);
    break;
  }
  }
  READ_BACK(AData.GetName(AIndex) == name, "a setter at an index kept the item's name");
}

// The searches by value: an index is answered exactly when the value exists, and it is an item of the type.
// ---- Cost ------------------------------------------------------------------------------------------------------

// The allocations this thread makes in ACall; none is counted (0) while the call's own failing allocation is
// armed, which counts them itself.
template <class F> uint64_t AllocationsIn(F &&ACall) {
  if (test_support::alloc_failure::State().Countdown != 0) {
    ACall();
    return 0;
  }
  test_support::TFailNthAllocation counting(UINT64_MAX);
  ACall();
  return counting.Allocations();
}
// What a call that copies no more than its own value allocates at most (a first use in the process sets a few
// things up as well); one that allocated for each item or each few bytes would pass it at once.
constexpr uint64_t kFewAllocations = 32;

// A text for an item or a value: mostly as the choices give it, now and then a long one (thousands of
// characters, up to what the input may still make).
std::string ValueText(TChoices &AIn, size_t AMaxLen) {
  if (AIn.Chance(12)) {
    const size_t n = 256 + AIn.U16() % 8192;
    if (Afford(n)) return std::string(n, char('a' + AIn.Byte() % 3));
  }
  return AIn.Text(AMaxLen);
}

void Searches(TChoices &AIn, IZRData &AData) {
  int32_t i = -1;
  bool there = false;
  TZRDataType type = dtUnknown;
  switch (AIn.Pick(7)) {
  case 0: {
    const TGUID v = AnyGUID(AIn);
    i = AData.IndexOfGUID(v), there = AData.GUIDExists(v), type = dtGUID;
    break;
  }
  case 1: {
    const int8_t v = int8_t(AIn.IntIn(-3, 9));
    i = AData.IndexOfInt8(v), there = AData.Int8Exists(v), type = dtInt8;
    break;
  }
  case 2: {
    const int16_t v = int16_t(AIn.IntIn(-3, 9));
    i = AData.IndexOfInt16(v), there = AData.Int16Exists(v), type = dtInt16;
    break;
  }
  case 3: {
    const int32_t v = AIn.IntIn(-3, 9);
    i = AData.IndexOfInteger(v), there = AData.IntegerExists(v), type = dtInteger;
    break;
  }
  case 4: {
    const int64_t v = AIn.IntIn(-3, 9);
    i = AData.IndexOfInt64(v), there = AData.Int64Exists(v), type = dtInt64;
    break;
  }
  case 5: {
    const std::string v = ValueText(AIn, 6);
    const uint64_t n = AllocationsIn([&] { i = AData.IndexOfString(v), there = AData.StringExists(v); });
    CheckCost("IndexOfString and StringExists", n, kFewAllocations);
    type = dtString;
    break;
  }
  default: {
    const std::string v = ValueText(AIn, 6);
    const uint64_t n = AllocationsIn([&] { i = AData.IndexOfText(v), there = AData.TextExists(v); });
    CheckCost("IndexOfText and TextExists", n, kFewAllocations);
    type = dtText;
    break;
  }
  }
  CALLFUZZ_RULE((i >= 0) == there && i < AData.GetCount(), "a search's index and its Exists disagree");
  // A text is found among the 8-bit strings too, and a string among the texts.
  const TZRDataType found = i >= 0 ? AData.GetDataType(i) : dtUnknown;
  if (i >= 0)
    CALLFUZZ_RULE(found == type || ((type == dtString || type == dtText) && (found == dtString || found == dtText)),
                  "a search by value found an item of another type");
}

// The reads of every item as one type.
void ReadAll(TChoices &AIn, IZRData &AData) {
  switch (AIn.Pick(8)) {
  case 0: (void)AData.ReadBooleans(); break;
  case 1: (void)AData.ReadIntegers(); break;
  case 2: (void)AData.ReadInt64s(); break;
  case 3: (void)AData.ReadDoubles(); break;
  case 4: (void)AData.ReadStrings(); break;
  case 5: (void)AData.ReadTexts(); break;
  case 6: (void)AData.ReadGUIDs(); break;
  default: (void)AData.ReadZRDatas(); break;
  }
}

// The key pair of the encrypted files, made once (RSA is slow under the sanitizers).
const TZRCrypKey &FileKeys() {
  static const TZRCrypKey keys = [] {
    TZRCrypKey k;
    TZRRSA rsa(false);
    k.FPrivate = rsa.PrivateKey();
    k.FPublic = rsa.PublicKey();
    return k;
  }();
  return keys;
}

std::filesystem::path gFileDir;

// The container saved to a file and loaded into a new one, plain or encrypted: an equal tree. A file that was
// never written, or one of the input's bytes, is refused as a load; a refused load leaves the container as it
// was (or empty, for a damaged stream form).
void Files(TChoices &AIn, TWorld &W, IZRData &AData, TExpect &AExpect) {
  const bool encrypted = AIn.Chance(4);
  const std::string file = (gFileDir / (encrypted ? "e.zrd" : "p.zrd")).string();
  switch (AIn.Pick(3)) {
  case 0: {
    // A tree that holds itself or goes too deep cannot be saved.
    if (encrypted) AData.SaveToEncryptedFile(file, FileKeys());
    else AData.SaveToFile(file, AIn.Bool());
    TOwnAllocations own;
    ZRPtr<IZRData> back = NewZRData();
    if (encrypted) back->LoadFromEncryptedFile(file, FileKeys());
    else back->LoadFromFile(file);
    CALLFUZZ_RULE(zrdata_test::TreeDifference(AData, *back).empty(), "a file saved and loaded gives another tree");
    break;
  }
  case 1: {
    {
      TOwnAllocations own;
      const auto b = AIn.Bytes(64);
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    }
    if (encrypted) AData.LoadFromEncryptedFile(file, FileKeys());
    else AData.LoadFromFile(file);
    break;
  }
  default: {
    // Another slot's file, or one that is not there.
    const std::string missing = (gFileDir / "missing.zrd").string();
    if (AIn.Bool()) {
      AExpect = TExpect::Refuses;
      if (encrypted) AData.LoadFromEncryptedFile(missing, FileKeys());
      else AData.LoadFromFile(missing);
    } else {
      {
        TOwnAllocations own;
        W.Data[AIn.Pick(kDataSlots)]->SaveToFile(file);
      }
      AData.LoadFromFile(file);
    }
    break;
  }
  }
}

// A caller's own stream (none the containers know by its memory): it answers a few bytes a read, so a load
// through it takes the general path, and its content is the program's.
class TTrickleStream : public TStream {
public:
  std::string FBytes;
  int64_t FPos = 0;
  int32_t Read(void *ABuffer, int32_t ACount) override {
    const int64_t n = std::clamp<int64_t>(std::min<int64_t>(ACount, 3), 0, std::max<int64_t>(int64_t(FBytes.size()) - FPos, 0));
    if (n > 0) memcpy(ABuffer, FBytes.data() + FPos, size_t(n));
    FPos += n;
    return int32_t(n);
  }
  int32_t Write(const void *ABuffer, int32_t ACount) override {
    if (ACount <= 0) return 0;
    if (FPos > int64_t(FBytes.size())) FBytes.resize(size_t(FPos));
    FBytes.replace(size_t(FPos), std::min(FBytes.size() - size_t(FPos), size_t(ACount)), static_cast<const char *>(ABuffer),
                   size_t(ACount));
    FPos += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override {
    const int64_t base = AOrigin == soFromBeginning ? 0 : AOrigin == soFromCurrent ? FPos : int64_t(FBytes.size());
    FPos = std::max<int64_t>(base + AOffset, 0);
    return FPos;
  }
};

// Whether the tree has a stream form (none holds itself, goes too deep or has a name over 255 bytes).
bool HasStreamForm(IZRData &AData) {
  TOwnAllocations own;
  if (DeeperThanWalksTake(AData)) return false;
  try {
    (void)AData.SaveToBytes();
    return true;
  } catch (const EZRDataException &) {
    return false;
  }
}

// Writes by name under their Set<T> names: the first item of the name takes the value (else a new item), and
// Get<T> of the name reads it back.
void SetByName(TChoices &AIn, TWorld &W, IZRData &AData, const std::string &AName, TExpect &AExpect) {
  AExpect = TExpect::Takes;
  const int32_t before = AData.GetCount();
  const bool had = AData.IndexOf(AName) >= 0;
  const char *const kBack = "a write by name does not read back by name";
  switch (AIn.Pick(17)) {
  case 0: {
    const bool v = AIn.Bool();
    AData.SetBoolean(AName, v);
    READ_BACK(AData.GetBoolean(AName) == v, kBack);
    break;
  }
  case 1: {
    const int8_t v = int8_t(AIn.Int());
    AData.SetInt8(AName, v);
    READ_BACK(AData.GetInt8(AName) == v, kBack);
    break;
  }
  case 2: {
    const int16_t v = int16_t(AIn.Int());
    AData.SetInt16(AName, v);
    READ_BACK(AData.GetInt16(AName) == v && AData.ReadInt16(AName, int16_t(~v)) == v, kBack);
    break;
  }
  case 3: {
    const int32_t v = AIn.Int();
    AData.SetInteger(AName, v);
    READ_BACK(AData.GetInteger(AName) == v, kBack);
    break;
  }
  case 4: {
    const int64_t v = AIn.Int64();
    AData.SetInt64(AName, v);
    READ_BACK(AData.GetInt64(AName) == v, kBack);
    break;
  }
  case 5: {
    const double v = AIn.Float();
    AData.SetDouble(AName, v);
    READ_BACK(SameDouble(AData.GetDouble(AName), v), kBack);
    break;
  }
  case 6: {
    const TDateTime v = AIn.Float();
    if (AIn.Bool()) AData.SetDateTime(AName, v);
    else AData.WriteDateTime(AName, v);
    READ_BACK(SameDouble(AData.GetDateTime(AName), v) && SameDouble(AData.ReadDateTime(AName, 7.0), v), kBack);
    break;
  }
  case 7: {
    const TUTCTime v = AIn.Int64();
    AData.SetUTCTime(AName, v);
    READ_BACK(AData.GetUTCTime(AName) == v, kBack);
    break;
  }
  case 8: {
    const auto b = AIn.Bytes(16);
    const TInt8Array v(reinterpret_cast<const int8_t *>(b.data()), int32_t(b.size()));
    AData.SetInt8Array(AName, v);
    READ_BACK(SameArray(AData.GetInt8Array(AName), v) && AData.GetArrayDataTypeByName(AName) == dtInt8, kBack);
    break;
  }
  case 9: {
    const auto b = AIn.Bytes(16);
    const TInt16Array v(reinterpret_cast<const int16_t *>(b.data()), int32_t(b.size() / 2));
    AData.SetInt16Array(AName, v);
    READ_BACK(SameArray(AData.GetInt16Array(AName), v) && AData.GetArrayDataTypeByName(AName) == dtInt16, kBack);
    break;
  }
  case 10: {
    const std::string v = ValueText(AIn, 12);
    AData.SetString(AName, v);
    READ_BACK(AData.GetString(AName) == v, kBack);
    break;
  }
  case 11: {
    const std::string v = ValueText(AIn, 12);
    AData.SetText(AName, v);
    READ_BACK(!ValidUtf8(v) || AData.GetText(AName) == v, kBack);
    break;
  }
  case 12: {
    const TGUID v = AnyGUID(AIn);
    AData.SetGUID(AName, v);
    READ_BACK(AData.GetGUID(AName) == v, kBack);
    break;
  }
  case 13: { // an enumeration as its identifier, from a value or a variable (none is refused)
    const TZREnumTypeInfo &t = ChooseEnumType(AIn);
    const int32_t v = AIn.EnumValue(t.MinValue, t.MaxValue);
    int64_t variable = v;
    const bool fromVariable = AIn.Bool();
    const bool nil = fromVariable && AIn.Nil();
    if (nil) AExpect = TExpect::Refuses;
    if (!fromVariable) AData.SetEnum(AName, t, v);
    else AData.WriteEnum(AName, t, nil ? nullptr : &variable);
    if (IsOrdinalValid(t, v))
      READ_BACK(AData.GetEnum(AName, t) == v && AData.ReadEnum(AName, t) == v, "an enumeration written by name reads back");
    break;
  }
  case 14: {
    const TVarRecDynArray v = ChooseVarArray(AIn);
    AData.SetVarArray(AName, v);
    READ_BACK(AData.GetVarArray(AName).size() == v.size(), kBack);
    break;
  }
  case 15: { // a new container, or a slot's (one may be this container or hold it: a tree that holds itself)
    ZRPtr<IZRData> v;
    if (AIn.Bool()) {
      TOwnAllocations own;
      v = NewZRData();
      v->WriteInteger("n", 1);
    } else {
      v = W.Data[AIn.Pick(kDataSlots)];
      AExpect = TExpect::Either;
    }
    AData.SetZRData(AName, v);
    READ_BACK(AData.GetDataTypeByName(AName) == dtZRData, kBack);
    break;
  }
  default: {
    ZRPtr<IZRMem> v;
    {
      TOwnAllocations own;
      v = NewZRMem();
      const auto b = AIn.Bytes(16);
      CopyToZRMem(v, b.data(), int32_t(b.size()));
    }
    if (AIn.Bool()) {
      AData.SetZRMem(AName, v);
    } else {
      // A block from what is left of a stream.
      TZRByteStream s;
      {
        TOwnAllocations own;
        s.WriteBuffer(v->GetMemory(), v->GetSize());
        (void)s.Seek(0, soFromBeginning);
      }
      AData.WriteRawData(AName, s);
    }
    READ_BACK(AData.GetDataTypeByName(AName) == dtRawData && AData.GetRawDataSizeByName(AName) == v->GetSize(), kBack);
    break;
  }
  }
  READ_BACK(AData.GetCount() == before + (had ? 0 : 1), "a write by name added other than one item for a new name");
}

// Reads by name: an absent name reads as the default (Read<T>) or the type's zero (Get<T>); a present item reads
// the same whatever the default (its value, or the zero for another type); a read never adds an item, but for the
// containers and blocks that Get<T> makes under an absent name.
void GetByName(TChoices &AIn, IZRData &AData, const std::string &AName, TExpect &AExpect) {
  AExpect = TExpect::Takes;
  const int32_t before = AData.GetCount();
  const bool absent = AData.IndexOf(AName) < 0;
  const char *const kRead = "a read by name disagrees with its default or its item";
  bool adds = false;
  switch (AIn.Pick(16)) {
  case 0: {
    const bool g = AData.GetBoolean(AName), r = AData.ReadBoolean(AName, true);
    READ_BACK(absent ? !g && r : g == r, kRead);
    break;
  }
  case 1: {
    const int8_t g = AData.GetInt8(AName), r = AData.ReadInt8(AName, 9);
    READ_BACK(absent ? g == 0 && r == 9 : g == r, kRead);
    break;
  }
  case 2: {
    const int16_t g = AData.GetInt16(AName), r = AData.ReadInt16(AName, -9);
    READ_BACK(absent ? g == 0 && r == -9 : g == r, kRead);
    break;
  }
  case 3: {
    const int32_t g = AData.GetInteger(AName), r = AData.ReadInteger(AName, 99);
    READ_BACK(absent ? g == 0 && r == 99 : g == r, kRead);
    break;
  }
  case 4: {
    const int64_t g = AData.GetInt64(AName), r = AData.ReadInt64(AName, -99);
    READ_BACK(absent ? g == 0 && r == -99 : g == r, kRead);
    break;
  }
  case 5: {
    const double g = AData.GetDouble(AName), r = AData.ReadDouble(AName, 0.25);
    READ_BACK(absent ? SameDouble(g, 0.0) && r == 0.25 : SameDouble(g, r), kRead);
    break;
  }
  case 6: {
    const TDateTime g = AData.GetDateTime(AName), r = AData.ReadDateTime(AName, 2.5);
    READ_BACK(absent ? SameDouble(g, 0.0) && r == 2.5 : SameDouble(g, r), kRead);
    break;
  }
  case 7: {
    const TUTCTime g = AData.GetUTCTime(AName), r = AData.ReadUTCTime(AName, 5);
    READ_BACK(absent ? g == 0 && r == 5 : g == r, kRead);
    break;
  }
  case 8: {
    const TInt8Array def{1, 2};
    const TInt8Array g = AData.GetInt8Array(AName), r = AData.ReadInt8Array(AName, def);
    READ_BACK(absent ? g.empty() && r.SameArray(def) : SameArray(g, r), kRead);
    break;
  }
  case 9: {
    const TInt16Array def{3};
    const TInt16Array g = AData.GetInt16Array(AName), r = AData.ReadInt16Array(AName, def);
    READ_BACK(absent ? g.empty() && r.SameArray(def) : SameArray(g, r), kRead);
    break;
  }
  case 10: {
    const std::string g = AData.GetString(AName), r = AData.ReadString(AName, "d");
    READ_BACK(absent ? g.empty() && r == "d" : g == r, kRead);
    break;
  }
  case 11: {
    const std::string g = AData.GetText(AName), r = AData.ReadText(AName, "t");
    READ_BACK(absent ? g.empty() && r == "t" : g == r, kRead);
    break;
  }
  case 12: {
    const TGUID def = AnyGUID(AIn);
    const TGUID g = AData.GetGUID(AName), r = AData.ReadGUID(AName, def);
    READ_BACK(absent ? g == TGUID{} && r == def : g == r, kRead);
    break;
  }
  case 13: { // an enumeration: its identifier's ordinal, -1 or the default for none of the type's
    const TZREnumTypeInfo &t = ChooseEnumType(AIn);
    const int32_t def = AIn.EnumValue(t.MinValue, t.MaxValue);
    int64_t variable = def;
    const bool nil = AIn.Nil();
    if (nil) AExpect = TExpect::Refuses; // no variable for the default
    const int32_t g = AData.GetEnum(AName, t), plain = AData.ReadEnum(AName, t);
    const int32_t r = AData.ReadEnumDef(AName, t, nil ? nullptr : &variable);
    if (IsOrdinalValid(t, def))
      READ_BACK((absent ? plain == -1 && r == def : r == (plain < 0 ? def : plain)) && (absent ? g == -1 : g == plain),
                kRead);
    break;
  }
  case 14: { // a block into a caller's buffer or onto a stream: nothing for an absent name
    uint8_t buffer[64];
    const bool nil = AIn.Nil();
    const int32_t n = nil ? AIn.Int() : AIn.IntIn(-2, 64);
    if (!nil && n > 64) break; // a buffer too small is never given: no call
    if (nil && n > 0) AExpect = TExpect::Refuses;
    const int32_t got = AData.ReadRawData(AName, nil ? nullptr : buffer, n);
    READ_BACK(got >= 0 && got <= std::max(n, 0) && (!absent || got == 0), kRead);
    break;
  }
  default: {
    TZRByteStream s;
    const int32_t got = AData.ReadRawData(AName, s);
    READ_BACK(got == s.GetSize() && (!absent || got == 0), kRead);
    if (AIn.Bool()) {
      adds = absent;
      const ZRPtr<IZRData> d = AData.GetZRData(AName);
      READ_BACK(d, "a container read by name is nil");
    } else {
      adds = absent;
      const ZRPtr<IZRMem> m = AData.GetZRMem(AName);
      READ_BACK(m, "a block read by name is nil");
    }
    break;
  }
  }
  READ_BACK(AData.GetCount() == before + (adds ? 1 : 0), "a read by name changed the count");
}

// The container as a whole: its own interface, its item array's room, a sort that keeps every item, a removal by
// a GUID's name, the packed form.
void WholeContainer(TChoices &AIn, TWorld &W, IZRData &AData, TExpect &AExpect) {
  AExpect = TExpect::Takes;
  TZRData *self = TZRData::FromInterface(&AData);
  switch (AIn.Pick(8)) {
  case 6: { // an item's value record emptied in place: its type stays, it holds its type's empty value
    const int32_t count = AData.GetCount();
    if (count == 0) break;
    const int32_t i = AIn.Pick(count);
    const TZRDataType type = AData.GetDataType(i);
    AData.GetValue(i)->Clear();
    TOwnAllocations own;
    CALLFUZZ_RULE(AData.GetDataType(i) == type, "a cleared value changed its type");
    switch (type) {
    case dtString: CALLFUZZ_RULE(AData.GetStringAt(i).empty(), "a cleared string is not empty"); break;
    case dtText: CALLFUZZ_RULE(AData.GetTextAt(i).empty(), "a cleared text is not empty"); break;
    case dtRawData: CALLFUZZ_RULE(AData.GetRawDataSize(i) == 0, "a cleared block is not empty"); break;
    case dtZRData: {
      const ZRPtr<IZRData> child = AData.GetZRDataAt(i);
      CALLFUZZ_RULE(child && child->GetCount() == 0, "a cleared container is nil or not empty");
      break;
    }
    case dtBoolean:
    case dtInt8:
    case dtInt16:
    case dtInteger:
    case dtInt64:
    case dtDouble:
    case dtDateTime:
    case dtUTCTime:
    case dtGUID: CALLFUZZ_RULE(AData.GetValue(i)->FGUID == TGUID{}, "a cleared number is not zero"); break;
    default: break;
    }
    break;
  }
  case 7: { // an argument array's own record: its payload read back through a caller's stream is the same array
    const TVarRecDynArray recs = ChooseVarArray(AIn);
    TVarRecDynArrayVariantType *made = TVarRecDynArrayVariantType::Create(recs, AIn.Bool());
    struct THold {
      TVarRecDynArrayVariantType *&R;
      ~THold() { TVarRecDynArrayVariantType::Release(R); }
    } holdMade{made};
    TTrickleStream s;
    {
      TOwnAllocations own;
      s.FBytes.resize(size_t(made->GetSize()));
      made->SaveToBuffer(reinterpret_cast<uint8_t *>(s.FBytes.data()));
    }
    TVarRecDynArrayVariantType *read = TVarRecDynArrayVariantType::Create({});
    THold holdRead{read};
    read->LoadFromStream(s, made->FUTF8Mode);
    TOwnAllocations own;
    CALLFUZZ_RULE(read->FVarRecs.size() == made->FVarRecs.size() && s.FPos == int64_t(s.FBytes.size()),
                  "an argument array read back from its payload");
    for (size_t k = 0; k < read->FVarRecs.size(); ++k)
      CALLFUZZ_RULE(SameVarRec(read->FVarRecs[k], made->FVarRecs[k]), "an argument read back from its payload");
    read->Clear();
    CALLFUZZ_RULE(read->FVarRecs.empty(), "a cleared argument array holds arguments");
    break;
  }
  case 0: {
    const ZRPtr<IZRData> same = AData.GetSelf();
    void *asked = nullptr;
    const HRESULT found = AData.QueryInterface(IZRData::IID, &asked);
    void *other = reinterpret_cast<void *>(1);
    const HRESULT none = AData.QueryInterface(IZRDataPool::IID, &other);
    READ_BACK(same.Get() == &AData && found == S_OK && asked == static_cast<void *>(&AData) && none != S_OK &&
                  other == nullptr,
              "a container's own interface");
    if (asked) static_cast<IZRData *>(asked)->Release();
    break;
  }
  case 1: {
    const int32_t count = AData.GetCount();
    READ_BACK(self->Capacity() >= count, "a container's item array holds fewer than its items");
    break;
  }
  case 2: { // a sort keeps every item, name and type
    std::multiset<std::pair<std::string, int>> items;
    {
      TOwnAllocations own;
      for (int32_t i = 0; i < AData.GetCount(); ++i) items.insert({AData.GetName(i), int(AData.GetDataType(i))});
    }
    AData.Sort();
    TOwnAllocations own;
    std::multiset<std::pair<std::string, int>> after;
    for (int32_t i = 0; i < AData.GetCount(); ++i) after.insert({AData.GetName(i), int(AData.GetDataType(i))});
    CALLFUZZ_RULE(after == items, "a sort lost or changed an item");
    break;
  }
  case 3: { // a GUID's name: a removal takes its first item and answers that item's index
    const TGUID g = AnyGUID(AIn);
    if (AIn.Bool()) {
      TOwnAllocations own;
      AData.WriteInteger(GUIDToAnsiString(g), 1);
    }
    const int32_t count = AData.GetCount();
    const int32_t had = AData.IndexOf(g);
    const int32_t removed = AData.Remove(g);
    READ_BACK(removed == had && AData.GetCount() == count - (had >= 0 ? 1 : 0) &&
                  AData.Exists(g) == (AData.IndexOf(g) >= 0),
              "a removal by a GUID's name");
    break;
  }
  case 4: { // packed, a container holds its stream form and still answers with its items
    std::string before;
    {
      TOwnAllocations own;
      before = Dump(&AData);
    }
    AExpect = EitherIf(!HasStreamForm(AData));
    AData.Pack();
    READ_BACK(self->IsPacked(), "a container packed is not packed");
    READ_BACK(Dump(&AData) == before && !self->IsPacked(), "a packed container, read, reads other items");
    break;
  }
  default: { // a holder of the process-wide holder pool: its interfaces
    const ZRPtr<IZRDataPoolFromPool> holder = TZRDataPoolPool::GetDefaultPool()->GetZRDataPool();
    void *asked = nullptr;
    const HRESULT found = holder->QueryInterface(IZRDataPoolFromPool::IID, &asked);
    READ_BACK(found == S_OK && asked, "a pool holder's own interface");
    if (asked) static_cast<IZRDataPoolFromPool *>(asked)->Release();
    READ_BACK(holder->GetPool(), "a pool holder holds no pool");
    break;
  }
  }
  (void)W;
}

// The serialised forms read back into new containers: a string, a stream (and a container made from it), a dump
// file, an encrypted file. A tree that holds itself or goes too deep has none; a damaged form is refused with the
// unit's own exception.
void SerialForms(TChoices &AIn, TWorld &W, IZRData &AData, TExpect &AExpect) {
  AExpect = EitherIf(!HasStreamForm(AData));
  ZRPtr<IZRData> back;
  switch (AIn.Pick(6)) {
  case 0: {
    const std::string saved = AData.SaveToString();
    TOwnAllocations own;
    back = NewZRData();
    back->LoadFromString(saved);
    break;
  }
  case 1: {
    TZRByteStream s;
    AData.SaveToStream(s);
    (void)s.Seek(0, soFromBeginning);
    TOwnAllocations own;
    back = CreateZRDataFromStream(s, AIn.Bool() ? TZRDataPool::GetDefaultPool() : nullptr, AIn.Bool(), {"?"});
    CALLFUZZ_RULE(s.GetPosition() == s.GetSize(), "a container made from a stream left bytes behind");
    break;
  }
  case 2: {
    const std::string file = AData.Dump((gFileDir / "dump.zrd").string());
    TOwnAllocations own;
    back = NewZRDataFromFile(file);
    break;
  }
  case 3: {
    const std::string file = (gFileDir / "e2.zrd").string();
    AData.SaveToEncryptedFile(file, FileKeys());
    TOwnAllocations own;
    back = NewZRDataFromEncryptedFile(file, FileKeys());
    break;
  }
  case 4: { // through a caller's own stream, read a few bytes at a time
    TTrickleStream s;
    AData.SaveToStream(s);
    (void)s.Seek(0, soFromBeginning);
    TOwnAllocations own;
    if (AIn.Bool()) {
      back = CreateZRDataFromStream(s, nullptr, AIn.Bool(), {"?"});
    } else {
      back = NewZRData();
      back->LoadFromStream(s, AIn.Bool(), {"?"});
    }
    CALLFUZZ_RULE(s.FPos == int64_t(s.FBytes.size()), "a load through a caller's stream left bytes behind");
    break;
  }
  default: { // a file that is not there, plain or encrypted, makes no container
    AExpect = TExpect::Refuses;
    const std::string missing = (gFileDir / "none.zrd").string();
    if (AIn.Bool()) (void)NewZRDataFromFile(missing);
    else (void)NewZRDataFromEncryptedFile(missing, FileKeys());
    return;
  }
  }
  TOwnAllocations own;
  CALLFUZZ_RULE(zrdata_test::TreeDifference(AData, *back).empty(), "a serialised form read back gives another tree");
  (void)W;
}

// The input's bytes as a string form, or another container's: a damaged one is refused with the unit's own
// exception (and leaves the container as it was, or empty).
void LoadString(TChoices &AIn, TWorld &W, IZRData &AData, TExpect &AExpect) {
  AExpect = TExpect::Either;
  std::string text;
  if (AIn.Bool()) {
    const auto b = AIn.Bytes(48);
    text.assign(b.begin(), b.end());
  } else {
    TOwnAllocations own;
    IZRData &from = *W.Data[AIn.Pick(kDataSlots)];
    if (!HasStreamForm(from)) return;
    text = from.SaveToString();
    AExpect = TExpect::Takes;
  }
  const bool trickle = AIn.Bool();
  try {
    if (trickle) {
      TTrickleStream s;
      s.FBytes = text;
      AData.LoadFromStream(s, AIn.Bool(), {"?"});
    } else {
      AData.LoadFromString(text);
    }
  } catch (const EZRDataException &e) {
    TOwnAllocations own;
    CALLFUZZ_RULE(std::string(e.ClassName()) == "EZRDataException", "a damaged form's exception class");
    throw;
  }
}

void DataCall(TChoices &AIn, TWorld &W) {
  const int slot = AIn.Pick(kDataSlots);
  ZRPtr<IZRData> d = W.Data[slot];
  IZRData &data = *d;
  const std::string at = "data " + Str(slot);
  const std::string name = AIn.Chance(3) ? AIn.Text(12) : std::string(1, char('a' + AIn.Pick(6)));
  const int32_t count = data.GetCount();
  const int32_t index = AIn.Chance(6) ? AIn.Int() : (count ? AIn.Pick(count) : 0);
  uint8_t buffer[64] = {};
  const int op = AIn.Pick(48);
  // Op 39: the reads and writes by name, the container as a whole, the serialised forms.
  const int wider = op == 39 ? AIn.Pick(6) : -1;
  const std::string call = at + " op " + Str(op) + " \"" + name + "\" [" + Str(index) + "]";
  const int32_t before = count;
  // What an assignment must give: every container as it is now (a tree that holds itself has no copy).
  const int otherSlot = AIn.Pick(kDataSlots);
  const ZRPtr<IZRData> other = AIn.Nil() ? ZRPtr<IZRData>() : W.Data[otherSlot];
  ZRPtr<IZRData> expected;
  if (op == 29 && other) {
    try {
      expected = NewZRData();
      expected->Assign(other);
    } catch (const std::exception &) {
      expected = nullptr;
    }
  }
  const bool loads = op == 31 || op == 34 || op == 45 || wider == 4;
  // What the container must do with the values the call is given (set where they are chosen): an index
  // outside the items is refused, a write by name, an add, a read or a search is taken, a nested container
  // may be refused (a tree that would hold itself or go too deep), a load may find its bytes wrong.
  const bool inside = index >= 0 && index < count;
  TExpect expect = TExpect::Either;
  TOutcome r = Call(AIn, W, call, [&] {
    if (op <= 11 || op == 15 || op == 16 || op == 17 || op == 20 || op == 24 || op == 25 || op == 26 ||
        op == 36 || (op == 37 && !DeeperThanWalksTake(data)))
      expect = TExpect::Takes;
    else if (op == 18 || op == 23)
      expect = RefusedIf(!inside);
    else if (op == 21 || op == 13)
      expect = inside ? TExpect::Either : TExpect::Refuses;
    switch (op) {
    case 0: data.WriteBoolean(name, AIn.Bool()); break;
    case 1: data.WriteInt8(name, int8_t(AIn.Int())); break;
    case 2: data.WriteInt16(name, int16_t(AIn.Int())); break;
    case 3: data.WriteInteger(name, AIn.Int()); break;
    case 4: data.WriteInt64(name, AIn.Int64()); break;
    case 5: data.WriteDouble(name, AIn.Float()); break;
    case 6: data.WriteUTCTime(name, AIn.Int64()); break;
    case 7: data.WriteString(name, ValueText(AIn, 16)); break;
    case 8: data.WriteText(name, ValueText(AIn, 16)); break;
    case 9: {
      TGUID g{};
      const auto b = AIn.Bytes(16);
      if (!b.empty()) memcpy(&g, b.data(), std::min(b.size(), sizeof g));
      data.WriteGUID(name, g);
      break;
    }
    case 10: {
      const auto b = AIn.Bytes(16);
      if (AIn.Bool()) data.WriteInt8Array(name, TInt8Array(reinterpret_cast<const int8_t *>(b.data()), int32_t(b.size())));
      else data.WriteInt16Array(name, TInt16Array(reinterpret_cast<const int16_t *>(b.data()), int32_t(b.size() / 2)));
      break;
    }
    case 11: data.WriteVarArray(name, ChooseVarArray(AIn)); break;
    case 12: { // a caller's buffer: nil with a size, a size past the buffer is never given
      const bool nil = AIn.Nil();
      const int32_t n = nil ? AIn.Int() : AIn.IntIn(-2, 64);
      if (!nil && n > 64) break;
      // A negative count, or no buffer for bytes, is refused.
      expect = RefusedIf(n < 0 || (nil && n > 0));
      if (AIn.Bool()) data.WriteRawData(name, nil ? nullptr : buffer, n);
      else data.AddRawData(nil ? nullptr : buffer, n);
      break;
    }
    case 13: {
      const bool nil = AIn.Nil();
      const int32_t n = nil ? AIn.Int() : AIn.IntIn(-2, 64);
      if (!nil && n > 64) {
        expect = TExpect::Takes; // a buffer too small is never given: no call
        break;
      }
      (void)data.ReadRawData(index, nil ? nullptr : buffer, n);
      break;
    }
    case 14: { // a nested container: new, another slot's, itself, nil
      const int k = AIn.Pick(4);
      if (k == 0 || k == 3) expect = TExpect::Takes; // a new container; nil removes the item
      if (k == 0) data.WriteZRData(name);
      else if (k == 1) data.WriteZRData(name, W.Data[AIn.Pick(kDataSlots)]);
      else if (k == 2) data.AddZRData(AIn.Nil() ? ZRPtr<IZRData>() : W.Data[AIn.Pick(kDataSlots)]);
      else data.WriteZRData(name, nullptr);
      break;
    }
    case 15: (void)data.ReadZRData(name); break;
    case 16: (void)data.ReadZRMem(name); break;
    case 17: // reads by name of any type, present or not, of the item's type or another
      (void)data.ReadBoolean(name, true);
      (void)data.ReadInteger(name, 7);
      (void)data.ReadInt64(name, -7);
      (void)data.ReadDouble(name, 0.5);
      (void)data.ReadString(name, "d");
      (void)data.ReadText(name, "t");
      (void)data.ReadGUID(name);
      (void)data.ReadInt8Array(name, TInt8Array());
      (void)data.ReadVarArray(name);
      (void)data.ReadRawData(name);
      break;
    case 18: { // reads at an index, of any type: each copies its own item alone
      const int how = AIn.Pick(8);
      uint64_t n = 0;
      n = AllocationsIn([&] {
      switch (how) {
      case 0: (void)data.ReadInteger(index); break;
      case 1: (void)data.ReadString(index); break;
      case 2: (void)data.ReadText(index); break;
      case 3: (void)data.ReadZRData(index); break;
      case 4: (void)data.ReadRawData(index); break;
      case 5: (void)data.ReadInt16Array(index); break;
      case 6: (void)data.GetDoubleAt(index); break;
      default: (void)data.ReadVarArray(index); break;
      }
      });
      // (An array of values copies each of its own values.)
      if (how != 7) CheckCost("a read at an index", n, kFewAllocations);
      break;
    }
    case 19: // setters at an index
      expect = inside ? TExpect::Takes : TExpect::Refuses;
      switch (AIn.Pick(6)) {
      case 0: data.SetIntegerAt(index, AIn.Int()); break;
      case 1: data.SetTextAt(index, AIn.Text(8)); break;
      case 2: data.SetStringAt(index, AIn.Text(8)); break;
      case 3:
        if (inside) expect = TExpect::Either; // a container that would hold itself
        data.SetZRDataAt(index, AIn.Nil() ? ZRPtr<IZRData>() : W.Data[AIn.Pick(kDataSlots)]);
        break;
      case 4:
        if (inside) expect = TExpect::Either; // a value past the type's end
        data.SetEnumAt(index, ChooseEnumType(AIn), AIn.EnumValue(0, 4));
        break;
      default: data.SetBooleanAt(index, AIn.Bool()); break;
      }
      break;
    case 20: { // appending unnamed items
      if (AIn.Chance(8)) {
        // Many at once, up to what the input may still make: a wide container.
        const size_t n = 64 + AIn.U16() % 2048;
        if (!Afford(n)) break;
        if (AIn.Bool()) {
          std::vector<int32_t> values(n);
          for (size_t k = 0; k < n; ++k) values[k] = int32_t(k % 7);
          data.AddIntegers(values);
        } else {
          data.AddTexts(std::vector<std::string>(n, AIn.Text(4)));
        }
        CALLFUZZ_RULE(data.GetCount() >= before + int32_t(n), "a wide add added fewer items");
        break;
      }
      switch (AIn.Pick(8)) {
      case 0: data.AddInteger(AIn.Int()); break;
      case 1: data.AddText(ValueText(AIn, 8)); break;
      case 2: data.AddStrings({AIn.Text(4), AIn.Text(4)}); break;
      case 3: data.AddTexts({AIn.Text(4)}); break;
      case 4: data.AddIntegers({AIn.Int(), AIn.Int()}); break;
      case 5: data.AddBooleans({AIn.Bool()}); break;
      case 6: (void)data.AddZRData(); break;
      default: data.AddGUIDs({TGUID{}}); break;
      }
      CALLFUZZ_RULE(data.GetCount() > before, "an add added no item");
      break;
    }
    case 21: (void)data.Rename(index, name); break;
    case 22: (void)data.Rename(AIn.Text(4), name); break;
    case 23: data.Delete(index); break;
    case 24: (void)data.Remove(name); break;
    case 25: data.Clear(); break;
    case 26: data.Sort(); break;
    case 27: data.Pack(); break;
    case 28: {
      const int32_t theirs = other ? other->GetCount() : 0;
      const bool self = other.Get() == d.Get();
      data.AppendDataFrom(other);
      // Unnamed items are appended, named ones replace the value of an item of their name.
      const int32_t added = self ? before : theirs;
      CALLFUZZ_RULE(data.GetCount() >= before && data.GetCount() <= before + added, "AppendDataFrom's count");
      break;
    }
    case 29: data.Assign(other); break;
    case 30: (void)data.ExtractData(name); break;
    case 31: { // loads from bytes: what the input gives, another container's save, nil with a size
      const int k = AIn.Pick(4);
      if (k == 0) data.LoadFromBytes(AIn.Bytes(64));
      else if (k == 1) data.LoadFromBuffer(nullptr, AIn.Int());
      else if (k == 2) data.LoadFromString(W.Data[AIn.Pick(kDataSlots)]->SaveToString());
      else data.LoadFromZRMem(AIn.Nil() ? ZRPtr<IZRMem>() : W.Data[AIn.Pick(kDataSlots)]->SaveToZRMem());
      break;
    }
    case 32: data.WriteEnum(name, ChooseEnumType(AIn), AIn.EnumValue(0, 4)); break;
    case 33: {
      const TZREnumTypeInfo &t = ChooseEnumType(AIn);
      int32_t v = AIn.Int();
      const bool nil = AIn.Nil();
      switch (AIn.Pick(3)) {
      case 0: (void)data.ReadEnum(name, t, nil ? nullptr : &v); break;
      case 1: data.WriteEnum(name, t, nil ? nullptr : static_cast<const void *>(&v)); break;
      default: data.AddEnum(t, nil ? nullptr : static_cast<const void *>(&v)); break;
      }
      break;
    }
    case 34: { // the streams as sources and targets
      TStream *s = AIn.Bool() ? static_cast<TStream *>(W.StringStream.get()) : static_cast<TStream *>(W.ByteStream.get());
      if (AIn.Bool()) data.SaveToStream(*s);
      else data.LoadFromStream(*s, AIn.Bool(), {"?"});
      break;
    }
    case 35: {
      const int32_t n = AIn.IntIn(-2, 64);
      data.WriteRawData(name, *W.StringStream, n);
      break;
    }
    case 36: (void)data.IndexOfText(AIn.Text(8)); (void)data.IndexOfInteger(AIn.Int()); break;
    case 37: (void)data.ContainsTextItems(); (void)data.CompareGUIDList({TGUID{}}); break;
    case 38: data.WriteZRMem(name, AIn.Nil() ? ZRPtr<IZRMem>() : data.ReadZRMem(AIn.Text(4))); break;
    case 40: TypedAdd(AIn, W, data, expect); break;
    case 41: TypedGetAt(AIn, W, data, index, inside, expect); break;
    case 42: TypedSetAt(AIn, data, index, inside, expect); break;
    case 43: expect = TExpect::Takes; Searches(AIn, data); break;
    case 44: expect = TExpect::Takes; ReadAll(AIn, data); break;
    case 45: Files(AIn, W, data, expect); break;
    case 39:
      switch (wider) {
      case 0: SetByName(AIn, W, data, name, expect); break;
      case 1: GetByName(AIn, data, name, expect); break;
      case 2: WholeContainer(AIn, W, data, expect); break;
      case 3: SerialForms(AIn, W, data, expect); break;
      case 4: LoadString(AIn, W, data, expect); break;
      default:
        expect = TExpect::Takes;
        (void)data.Exists(TGUID{});
        break;
      }
      break;
    case 47: {
      // A container of the process-wide pool, or of a pool a holder of the process-wide holder pool gives: empty,
      // of that pool, and in the slot from here on.
      expect = TExpect::Takes;
      ZRPtr<IZRDataPool> pool;
      ZRPtr<IZRDataPoolFromPool> holder;
      if (AIn.Bool()) {
        pool = TZRDataPool::GetDefaultPool();
      } else {
        holder = TZRDataPoolPool::GetDefaultPool()->GetZRDataPool();
        pool = holder->GetPool();
      }
      ZRPtr<IZRData> made = pool->GetZRData();
      CALLFUZZ_RULE(made->GetCount() == 0 && made->GetPool().Get() == pool.Get(),
                    "a container from a pool is not empty, or of another pool");
      made->WriteInteger(name, count);
      {
        TOwnAllocations own;
        W.Retired.push_back(W.Data[slot]);
      }
      W.Data[slot] = made; // the old one lives on in d to the end of the call's checks
      break;
    }
    case 46: {
      // An item's type by a name it does not hold is refused ("No value"); its raw size is then 0.
      if (AIn.Bool()) {
        expect = RefusedIf(data.IndexOf(name) < 0);
        (void)data.GetDataTypeByName(name);
      } else {
        expect = TExpect::Takes;
        (void)data.GetRawDataSizeByName(name);
        if (inside) (void)data.GetDataType(index), (void)data.GetRawDataSize(index), (void)data.GetArrayDataType(index);
      }
      break;
    }
    default: {
      const int k = AIn.Pick(3);
      if (k == 0) (void)data.ReadZRData(TGUID{});
      else if (k == 1) (void)data.WriteZRData(TGUID{});
      else (void)data.Exists(TGUID{});
      break;
    }
    }
  }, false, loads ? d.Get() : nullptr);
  CheckExpected(call.c_str(), expect, r);
  if (op == 29 && !r.Raised && other && expected)
    CALLFUZZ_RULE(zrdata_test::TreeDifference(data, *expected).empty(), "an assigned container differs");
  CheckCounts(data);
  if (AIn.Chance(4)) CheckDataRoundTrip(data);
}

// ---- Streams --------------------------------------------------------------------------------------------------

// What a memory stream holds and where it stands, read from the stream itself.
struct TStreamImage {
  std::string Content;
  int64_t Position = 0;
  bool operator==(const TStreamImage &AOther) const {
    return Content == AOther.Content && Position == AOther.Position;
  }
};

TStreamImage ImageOf(TWorld &W, int AWhich) {
  TStreamImage r;
  if (AWhich == 0) {
    if (!W.Static) return r;
    if (W.Static->Memory()) r.Content.assign(static_cast<const char *>(W.Static->Memory()), size_t(W.Static->Size()));
    r.Position = W.Static->GetPosition();
  } else if (AWhich == 1) {
    r.Content = W.StringStream->DataString();
    r.Position = W.StringStream->GetPosition();
  } else {
    const TZRArray<uint8_t> &b = W.ByteStream->Bytes();
    if (b.Length() > 0) r.Content.assign(reinterpret_cast<const char *>(b.Data()), size_t(b.Length()));
    r.Position = W.ByteStream->GetPosition();
  }
  return r;
}

// The model of a write of ABytes at the image's position: a fixed buffer takes only what fits (the caller
// has refused the rest), a growing stream grows at its end.
void ModelWrite(TStreamImage &AImage, const std::string &ABytes) {
  const size_t at = size_t(AImage.Position);
  if (AImage.Content.size() < at + ABytes.size()) AImage.Content.resize(at + ABytes.size());
  AImage.Content.replace(at, ABytes.size(), ABytes);
  AImage.Position += int64_t(ABytes.size());
}

int64_t ModelSeek(const TStreamImage &AImage, int64_t AOffset, uint16_t AOrigin) {
  const int64_t size = int64_t(AImage.Content.size());
  const auto add = [](int64_t A, int64_t B) {
    int64_t r;
    return __builtin_add_overflow(A, B, &r) ? (B < 0 ? INT64_MIN : INT64_MAX) : r;
  };
  int64_t pos = AImage.Position;
  if (AOrigin == soFromBeginning) pos = AOffset;
  else if (AOrigin == soFromCurrent) pos = add(AImage.Position, AOffset);
  else if (AOrigin == soFromEnd) pos = add(size, AOffset);
  return std::clamp<int64_t>(pos, 0, size);
}

std::string ImageText(const std::vector<TStreamImage> &AImages) {
  std::string s;
  for (const auto &i : AImages) s += Str(i.Position) + "/" + Escaped(i.Content) + " ";
  return s;
}

// Each call on one of the three streams is checked against a model made from the three streams as they were
// before it: what they hold, where they stand and what a read answers.
void StreamCall(TChoices &AIn, TWorld &W) {
  const int which = AIn.Pick(3);
  if (which == 0 && !W.Static) {
    W.StaticBuffer.assign(size_t(AIn.Pick(33)), 0);
    for (size_t i = 0; i < W.StaticBuffer.size(); ++i) W.StaticBuffer[i] = uint8_t('a' + i % 26);
    W.Static = std::make_unique<TZRStaticBufferStream>(W.StaticBuffer.data(), int32_t(W.StaticBuffer.size()));
    return;
  }
  TStream &s = which == 0 ? static_cast<TStream &>(*W.Static)
                          : which == 1 ? static_cast<TStream &>(*W.StringStream) : static_cast<TStream &>(*W.ByteStream);
  // The bytes a write gives differ from call to call, so a write at the wrong place or of the wrong bytes shows.
  ++W.StreamCalls;
  uint8_t buffer[128];
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = uint8_t(W.StreamCalls * 31 + i);
  const auto bytes = [&](int32_t ACount) { return std::string(reinterpret_cast<const char *>(buffer), size_t(ACount)); };
  const int op = AIn.Pick(12);
  const bool nil = AIn.Nil();
  const int32_t count = nil ? AIn.Int() : AIn.IntIn(-2, 128);
  const int64_t sizeBefore = s.GetSize(), posBefore = s.GetPosition();
  const std::string at = "stream " + Str(which) + " op " + Str(op) + (nil ? " nil" : "") + " count " + Str(count);
  // The model: the three streams as they were, then as the call must leave them when it completes.
  std::vector<TStreamImage> expected = {ImageOf(W, 0), ImageOf(W, 1), ImageOf(W, 2)};
  TStreamImage &me = expected[size_t(which)];
  std::string read;    // what a read must answer
  bool readWrong = false;
  int64_t answer = -1; // what the call must return (-1: not checked)
  // No buffer for bytes is refused, as is a write past a fixed buffer's end; a count below 0 moves nothing or
  // is refused; the rest must be taken.
  const bool noBuffer = nil && count > 0;
  const bool pastEnd = which == 0 && count > 0 && int64_t(count) > sizeBefore - posBefore;
  TExpect expect = TExpect::Either;
  int64_t got = -1;
  TOutcome r = Call(AIn, W, at, [&] {
    switch (op) {
    case 0: {
      expect = noBuffer ? TExpect::Refuses : EitherIf(count < 0);
      if (!nil && count > 128) break;
      const int64_t n = std::min<int64_t>(count, int64_t(me.Content.size()) - me.Position);
      answer = n;
      if (n > 0) {
        TOwnAllocations own; // the model's, not the stream's
        read = me.Content.substr(size_t(me.Position), size_t(n));
        me.Position += n;
      }
      int32_t got32 = 0;
      CheckCost("a stream's Read", AllocationsIn([&] { got32 = s.Read(nil ? nullptr : buffer, count); }), kFewAllocations);
      got = got32;
      if (got > 0) {
        TOwnAllocations own;
        readWrong = bytes(got32) != read;
      }
      CALLFUZZ_RULE(got <= count, "a read answered more than was asked");
      CALLFUZZ_RULE(got <= std::max<int64_t>(sizeBefore - posBefore, 0), "a read answered more than was there");
      break;
    }
    case 1:
    case 5:
      expect = noBuffer || pastEnd ? TExpect::Refuses : EitherIf(count < 0);
      if (!nil && (count > 128 || (op == 5 && count < 0))) {
        expect = TExpect::Takes;
        break;
      }
      if (count > 0 && !nil) { // a nil buffer with bytes is refused
        TOwnAllocations own;
        ModelWrite(me, bytes(count));
      }
      if (op == 1) {
        answer = count;
        got = s.Write(nil ? nullptr : buffer, count);
      } else {
        s.WriteBuffer(nil ? nullptr : buffer, count);
      }
      break;
    case 2: {
      const int64_t offset = AIn.Int64();
      const uint16_t origin = uint16_t(AIn.EnumValue(0, 2));
      me.Position = answer = ModelSeek(me, offset, origin);
      CheckCost("a stream's Seek", AllocationsIn([&] { got = s.Seek(offset, origin); }), kFewAllocations);
      break;
    }
    case 3: { // sizes a growing stream can take, or ones it must refuse
      static constexpr int64_t kSizes[] = {-1, 0, 1, 7, 64, 200, int64_t(INT32_MAX) + 1, int64_t(1) << 40, INT64_MIN};
      const int64_t size = AIn.PickOf(kSizes);
      // A fixed buffer has no other size; a growing stream takes any size up to what it can hold.
      expect = which == 0 ? TExpect::Refuses : EitherIf(size < 0 || size > 200);
      if (size >= 0 && size <= 200) {
        TOwnAllocations own;
        me.Content.resize(size_t(size));
        me.Position = std::min(me.Position, size);
      }
      s.SetSize(size);
      break;
    }
    case 4:
      if (!nil && (count > 128 || count < 0)) break;
      if (count > 0 && count <= int64_t(me.Content.size()) - me.Position) {
        TOwnAllocations own;
        read = me.Content.substr(size_t(me.Position), size_t(count));
        me.Position += count;
      }
      CheckCost("a stream's ReadBuffer", AllocationsIn([&] { s.ReadBuffer(nil ? nullptr : buffer, count); }),
                kFewAllocations);
      if (count > 0) {
        TOwnAllocations own;
        readWrong = bytes(count) != read;
      }
      break;
    case 6: {
      const int fromWhich = AIn.Bool() ? 1 : 2;
      TStream &from = fromWhich == 1 ? static_cast<TStream &>(*W.StringStream) : static_cast<TStream &>(*W.ByteStream);
      if (&from == &s) break;
      const int32_t n = AIn.IntIn(-1, 64);
      // A count of 0 copies the whole source from its start; a source with too few bytes refuses the copy.
      TStreamImage &src = expected[size_t(fromWhich)];
      const int64_t take = n == 0 ? int64_t(src.Content.size()) : n;
      if (n == 0) src.Position = 0;
      if (take > 0 && take <= int64_t(src.Content.size()) - src.Position) {
        TOwnAllocations own;
        ModelWrite(me, src.Content.substr(size_t(src.Position), size_t(take)));
        src.Position += take;
      }
      answer = take;
      got = s.CopyFrom(from, n);
      break;
    }
    case 7:
      expect = TExpect::Takes;
      if (which == 0) {
        const bool none = AIn.Nil();
        const int32_t n = none ? AIn.Int() : AIn.IntIn(-1, int32_t(W.StaticBuffer.size()));
        if (!none && n > int32_t(W.StaticBuffer.size())) break;
        // A negative size, or no buffer for a size above 0, is refused.
        expect = RefusedIf(n < 0 || (none && n > 0));
        if (n >= 0) {
          TOwnAllocations own;
          me = {none ? std::string() : std::string(W.StaticBuffer.begin(), W.StaticBuffer.begin() + n), 0};
        }
        W.Static->SetBuffer(none ? nullptr : W.StaticBuffer.data(), n);
      } else if (which == 1) {
        // Into the byte stream, or into itself: the content as it was, written at its own position.
        const bool self = AIn.Chance(3);
        {
          TOwnAllocations own;
          ModelWrite(self ? me : expected[2], std::string(me.Content));
        }
        W.StringStream->SaveToStream(self ? static_cast<TStream &>(*W.StringStream) : *W.ByteStream);
      } else {
        const int how = AIn.Pick(3);
        if (how == 0) {
          {
            TOwnAllocations own;
            ModelWrite(expected[1], me.Content);
          }
          W.ByteStream->SaveToStream(*W.StringStream);
        } else if (how == 1) {
          {
            TOwnAllocations own;
            ModelWrite(me, std::string(me.Content));
          }
          W.ByteStream->SaveToStream(*W.ByteStream);
        } else {
          const auto b = AIn.Bytes(32);
          {
            TOwnAllocations own;
            me = {std::string(b.begin(), b.end()), 0};
          }
          W.ByteStream->SetBytes(TZRArray<uint8_t>(std::vector<uint8_t>(b.begin(), b.end())));
        }
      }
      break;
    case 8:
      expect = TExpect::Takes;
      answer = int64_t(me.Content.size());
      got = s.GetSize();
      break;
    case 9:
      expect = TExpect::Takes;
      answer = me.Position;
      got = s.GetPosition();
      break;
    default:
      expect = TExpect::Takes;
      if (which == 0) {
        // The caller's buffer as the stream holds it, for readers that parse it in place.
        CALLFUZZ_RULE(W.Static->Size() == W.Static->GetSize() &&
                          (W.Static->Memory() == nullptr || W.Static->Memory() == W.StaticBuffer.data()),
                      "a fixed buffer's memory and size are those it was given");
      } else {
        // The content saved to a file is the content, whole; saving moves nothing.
        const std::string file = (gFileDir / "stream.bin").string();
        if (which == 1) W.StringStream->SaveToFile(file);
        else W.ByteStream->SaveToFile(file);
        TOwnAllocations own;
        std::ifstream in(file, std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CALLFUZZ_RULE(saved == me.Content, "a stream saved to a file is its content");
      }
      break;
    }
  });
  CheckExpected(at.c_str(), expect, r);
  const int64_t size = s.GetSize(), pos = s.GetPosition();
  CALLFUZZ_RULE(pos >= 0 && pos <= std::max<int64_t>(size, 0), "a stream's position lies outside its content");
  if (r.Raised) return; // the call left everything as it was (Call compares)
  CALLFUZZ_RULE(!readWrong, at + ": a read answered other bytes than the stream holds");
  if (answer != -1 && got != -1)
    CALLFUZZ_RULE(got == answer, at + ": answered " + Str(got) + " where " + Str(answer) + " was due");
  const std::vector<TStreamImage> now = {ImageOf(W, 0), ImageOf(W, 1), ImageOf(W, 2)};
  if (!(now == expected))
    Violation(__FILE__, __LINE__,
              at + ": the streams are not as the call leaves them\n  due: " + ImageText(expected) +
                  "\n  are: " + ImageText(now));
}

// ---- Enumeration and set helpers ------------------------------------------------------------------------------

void EnumCall(TChoices &AIn, TWorld &W) {
  // A type of the program's own, or one made by hand: any range, fewer names than the range holds.
  TZREnumTypeInfo made;
  const TZREnumTypeInfo *type;
  if (AIn.Bool()) {
    type = &ChooseEnumType(AIn);
  } else {
    made.Name = "THand";
    made.OrdType = static_cast<TOrdType>(uint8_t(AIn.EnumValue(0, 5)));
    made.MinValue = AIn.Chance(2) ? AIn.Int() : AIn.IntIn(-4, 4);
    made.MaxValue = AIn.Chance(2) ? AIn.Int() : AIn.IntIn(-4, 300);
    const int n = AIn.Pick(12);
    for (int i = 0; i < n; ++i) made.Names.push_back(AIn.Chance(5) ? std::string() : "h" + Str(i));
    type = &made;
  }
  uint8_t variable[32];
  for (uint8_t &b : variable) b = AIn.Byte();
  const bool nil = AIn.Nil();
  const void *ptr = nil ? nullptr : variable;
  const int32_t value = AIn.EnumValue(type->MinValue, type->MaxValue);
  Call(AIn, W, "enumeration helpers" + std::string(nil ? " nil" : "") + " value " + Str(value), [&] {
    const std::string byValue = EnumToAnsiStr(*type, value);
    CALLFUZZ_RULE(byValue == GetEnumNameIfValid(*type, value), "the two name look-ups differ");
    CALLFUZZ_RULE(byValue.empty() || IsOrdinalValid(*type, value), "a name for a value outside the type");
    CALLFUZZ_RULE(IsOrdinalValid(*type, value) == (type->MinValue <= value && value <= type->MaxValue), "IsOrdinalValid");
    const int32_t ordinal = GetOrdinalValue(*type, ptr);
    CALLFUZZ_RULE(EnumToAnsiStr(*type, ptr) == GetEnumNameIfValid(*type, ordinal), "a name read from a variable");
    CALLFUZZ_RULE(IsOrdinalInRange(*type, ptr) == IsOrdinalValid(*type, ordinal), "IsOrdinalInRange");
    const std::vector<std::string> names = SetToStringArray(*type, ptr);
    size_t expected = 0;
    for (int32_t v = std::max(type->MinValue, 0); v <= std::min(type->MaxValue, 255); ++v)
      if ((variable[v / 8] >> (v % 8)) & 1)
        if (int64_t(v) - type->MinValue < int64_t(type->Names.size())) ++expected;
    CALLFUZZ_RULE(names.size() == expected, "a set's names do not count its members");
    std::vector<std::string> array;
    CALLFUZZ_RULE(AddToStringArray(array, byValue) == 0 && array.size() == 1, "AddToStringArray");
  });
}

// ---- The second thread's start and end ------------------------------------------------------------------------

std::unique_ptr<TSecondThread> StartSecondThread(TChoices &AIn, TWorld &W) {
  TThreadScript script;
  const int n = 1 + AIn.Pick(4);
  for (int i = 0; i < n; ++i) {
    TObj o = AIn.Bool() ? SlotPack(W, AIn.Byte()) : SlotValue(W, AIn.Byte());
    if (!o) continue;
    const uint32_t id = IdOf(o.Get());
    script.Objects.emplace_back(o, RecordOf(W, id).Kind);
  }
  if (script.Objects.empty()) return nullptr;
  try {
    script.Data = W.Data[AIn.Pick(kDataSlots)]->Clone();
  } catch (const EZRDataException &) {
    script.Data = NewZRData(); // a tree that holds itself has no copy
  }
  {
    std::lock_guard<std::recursive_mutex> g(W.M);
    for (auto &[o, k] : script.Objects) {
      std::set<uint32_t> below;
      CollectBelow(W, IdOf(o.Get()), below);
      W.Shared.insert(below.begin(), below.end());
    }
  }
  W.Threaded = true;
  TChoices sub = AIn.Split(size_t(AIn.Pick(96)));
  TTrail::Note("second thread starts with " + Str(int64_t(script.Objects.size())) + " objects");
  W.SecondStarted = false;
  auto thread = std::make_unique<TSecondThread>(
      [&W, sub, script = std::move(script)]() mutable { RunSecondThread(W, sub, std::move(script)); });
  // The first thread goes on once the second runs, so that their calls meet.
  while (!W.SecondStarted.load()) std::this_thread::yield();
  return thread;
}

void EndSecondThread(TWorld &W, std::unique_ptr<TSecondThread> &AThread) {
  if (!AThread) return;
  AThread->Join();
  AThread.reset();
  W.Threaded = false;
  std::lock_guard<std::recursive_mutex> g(W.M);
  W.Shared.clear();
  TTrail::Note("second thread ended");
}

// The world an input starts from: four values, a pack of two of them inside a named pack with the third, the
// input's listeners on some of them, and the first container holding what the tree saves (with the input's
// changes), so that the first calls already meet a settings tree and its listeners.
void Populate(TChoices &AIn, TWorld &W) {
  std::string trail;
  for (int i = 0; i < 4; ++i) {
    try {
      W.Values[i] = MakeValue(AIn, W, trail);
    } catch (const std::exception &) {
      // a lock kind or variable the input made invalid: the slot stays empty
    }
  }
  try {
    W.Packs[0] = MakePack(AIn, W, trail);
    W.Packs[1] = MakePack(AIn, W, trail);
  } catch (const std::exception &) {
    return;
  }
  const auto add = [&](int APack, const TObj &AMember) {
    if (!AMember) return;
    W.Packs[APack].As<IZRPackedCustomZRDataObject>()->Add(AMember, nullptr);
    W.Records[IdOf(W.Packs[APack].Get())].Members.push_back(IdOf(AMember.Get()));
  };
  add(0, W.Values[0]);
  add(0, W.Values[1]);
  add(1, W.Values[2]);
  add(1, W.Packs[0]);
  for (TObj *o : {&W.Packs[0], &W.Packs[1], &W.Values[0], &W.Values[1], &W.Values[2], &W.Values[3]})
    if (*o && AIn.Chance(2)) SetListener(W, **o, AIn, false, trail);
  W.Packs[1]->SaveToZRData(W.Data[0]);
  TTrail::Note("start:" + trail);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterRuntimeUnits();
  // The process's own scratch folder: the file calls write there alone, under names of the program's.
  char pattern[] = "/tmp/korvane-values-calls-XXXXXX";
  if (!mkdtemp(pattern)) Violation(__FILE__, __LINE__, "no scratch folder");
  gFileDir = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gFileDir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  // Every input has the whole budget for long texts and wide containers: one left to spend by the inputs before
  // it (and by how far their second threads got) would read other choices and make other calls, so that an input
  // would not replay alone as it ran.
  ResetBudget();
  TChoices in(AData, ASize);
  {
    // Every input starts from an empty scratch folder: no file an earlier input wrote is there to load.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(gFileDir, ec)) std::filesystem::remove_all(entry.path(), ec);
  }
  int64_t liveAtStart = gLiveProbes.load();
  {
    TWorld W;
    gWorld = &W;
    W.ListenerBudget = 400;
    W.SharedNRCS = MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>();
    W.SharedCS = ZRPtr<IZRCriticalSection>(new TZRCriticalSection(0));
    W.SharedMREW = ZRPtr<IZRMREWSynchronizer>(new TZRMREWSynchronizer(0));
    W.SharedUREW = MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>();
    for (auto &d : W.Data) d = NewZRData();
    W.StringStream = std::make_unique<TZRStringStream>();
    W.ByteStream = std::make_unique<TZRByteStream>();
    Populate(in, W);
    std::unique_ptr<TSecondThread> second;
    int steps = 0;
    while (in.More() && steps++ < 300) {
      const int unit = in.Pick(16);
      if (unit < 5) ValueCall(in, W);
      else if (unit < 8) PackCall(in, W);
      else if (unit < 12) DataCall(in, W);
      else if (unit < 14) StreamCall(in, W);
      else if (unit < 15) EnumCall(in, W);
      else if (!second) second = StartSecondThread(in, W);
      else EndSecondThread(W, second);
    }
    EndSecondThread(W, second);
    // Everything goes: the slots, then the containers (a container that holds itself lets go of its items
    // first), then the streams.
    for (auto &v : W.Values) v = nullptr;
    for (auto &p : W.Packs) p = nullptr;
    for (auto &d : W.Data) {
      d->Clear();
      d = nullptr;
    }
    for (auto &d : W.Retired) {
      d->Clear();
      d = nullptr;
    }
    if (gLiveProbes.load() != liveAtStart) {
      std::string alive;
      for (const auto &[id, r] : W.Records)
        if (r.Alive) alive += " #" + Str(id) + " (kind " + Str(int(r.Kind)) + ", \"" + r.Name + "\")";
      Violation(__FILE__, __LINE__, "values or packs outlived every reference to them:" + alive);
    }
    gWorld = nullptr;
  }
  return 0;
}
