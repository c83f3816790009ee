// The structured-data container: item array, name lookup, checks, the lock around the packed bytes, and
// the operations by which the system builds and reads its trees.
#include "runtime/data/ZRData.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "platform/win/CodePage.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRDataReaders.h"

namespace {

using zrdata_detail::TNewValue;

[[noreturn]] void RaiseData(std::string AMessage) { throw EZRDataException(std::move(AMessage)); }

// The routine that called the failing operation ARoutine ("TZRData.GetName"), read from the stack: the first
// frame above the operation's own. ARoutine itself when frames cannot be named, or when the operation has no
// frame of its own (the compiler merged it into its caller), so a message never names a wrong routine.
std::string CallerRoutineName(const char *ARoutine) {
  // Routine names are passed in with a dot, while the stack is compared with "::", so
  // "TZRData.GetName" becomes "TZRData::GetName". The search goes on two characters later, past
  // the colons just put in.
  std::string operation = ARoutine;
  for (size_t dot = operation.find('.'); dot != std::string::npos; dot = operation.find('.', dot + 2))
    operation.replace(dot, 1, "::");
  const TZRCallStackLocationInfoArray stack = GetCallStackLocations(0);
  for (size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].ProcedureName != operation) continue;
    // An operation may reach itself (an overload calling another): the caller is the first other frame.
    while (i < stack.size() && stack[i].ProcedureName == operation) ++i;
    // An unnamed frame above the operation, or none at all, ends the search and leaves the answer
    // to the fallback below.
    if (i < stack.size() && !stack[i].ProcedureName.empty()) return stack[i].ProcedureName;
    break;
  }
  return ARoutine;
}

// Folds only a to z, by subtracting 32: 'a' (97) becomes 'A' (65). Bytes above 127 stay as they
// are, so accented letters of an ANSI code page match only in the same case.
uint8_t FoldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(static_cast<uint8_t>(a[i])) != FoldAscii(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// The ordinal cut to the enumeration's own storage, as a variable of the type would hold it.
int32_t CutOrdinal(const TZREnumTypeInfo &ATypeInfo, int32_t AValue) {
  // The casts drop the bits the storage has no room for: 300 in an unsigned byte becomes 44, and
  // 200 in a signed byte becomes -56. Storage kinds not named here keep the value unchanged.
  switch (ATypeInfo.OrdType) {
  case otSByte: return static_cast<int8_t>(AValue);
  case otUByte: return static_cast<uint8_t>(AValue);
  case otSWord: return static_cast<int16_t>(AValue);
  case otUWord: return static_cast<uint16_t>(AValue);
  default: return AValue;
  }
}

std::string EnumIdentifier(const TZREnumTypeInfo &ATypeInfo, int32_t AValue) {
  return EnumToAnsiStr(ATypeInfo, CutOrdinal(ATypeInfo, AValue));
}

// Turns an identifier back into its ordinal, the position in Names plus MinValue: with MinValue 1,
// a match on the third name (k = 2) gives 3. Text that matches no name gives -1, which the
// ReadEnumDef methods replace by their default.
int32_t EnumOrdinal(const TZREnumTypeInfo &ATypeInfo, std::string_view AText) {
  for (size_t k = 0; k < ATypeInfo.Names.size(); ++k)
    if (SameTextIgnoringAsciiCase(ATypeInfo.Names[k], AText)) return ATypeInfo.MinValue + static_cast<int32_t>(k);
  return -1;
}

// Goes by way of UTF-8, since the text is held as UTF-16 and the conversion to ANSI starts from
// UTF-8.
std::string TextToAnsi(std::u16string_view AText) { return Utf8ToAnsi(Utf16ToUtf8(AText)); }

// Releases one item's name and value: it holds no reference afterwards.
void ReleaseItem(TZRDataItem &AItem) {
  AItem.FName.Release();
  AItem.FValue.Release();
}

// Moves a value record into ASlot, which holds nothing, and leaves the source empty.
void MoveValue(TZRDataValue &ASlot, TZRDataValue &AValue) {
  // A plain copy of the record takes the reference along without counting it again. Zeroing the
  // source is what keeps one owner; without it both records would release the same reference.
  ASlot = AValue;
  memset(static_cast<void *>(&AValue), 0, sizeof(AValue));
}

// Values made apart for a list add, released unless they were moved into the container.
class TNewValues {
public:
  // Reserving for ACount values also keeps the references handed out by Next valid, as long as no
  // more than ACount are asked for.
  explicit TNewValues(size_t ACount) { FValues.reserve(ACount); }
  ~TNewValues() {
    for (TZRDataValue &v : FValues) v.Release();
  }
  TNewValues(const TNewValues &) = delete;
  TNewValues &operator=(const TNewValues &) = delete;
  // An empty value to make the next one in (room for all was reserved, so this does not allocate).
  TZRDataValue &Next() {
    TZRDataValue &v = FValues.emplace_back(TZRDataValue{});
    // Zeroed before it is filled: if the setter raises, the destructor still visits this record
    // and must find either nothing or what the setter left there.
    memset(static_cast<void *>(&v), 0, sizeof(v));
    return v;
  }
  // AItems must point to at least as many slots as values were made, and those slots must hold
  // nothing, because what they held would be overwritten without a release. Nothing in here
  // allocates.
  void MoveTo(TZRDataItem *AItems) {
    for (size_t i = 0; i < FValues.size(); ++i) MoveValue(AItems[i].FValue, FValues[i]);
    FValues.clear();
  }

private:
  std::vector<TZRDataValue> FValues;
};

// Releases of nested containers deeper than this wait for the outermost release of the thread.
constexpr int32_t kNestedReleaseDepth = 16;
// Both variables belong to the thread, so the depth count and the waiting list need no lock, and a
// thread releases only what it queued itself.
thread_local int32_t tNestedReleaseDepth = 0;
thread_local TZRData *tDeferredReleases = nullptr;

// A caller's buffer or untyped variable must be given when there is something to read or write there.
void CheckBuffer(const void *ABuffer, int32_t ACount, const char *ARoutine) {
  // A null buffer with a count of 0 is accepted and stands for empty data. A negative count passes
  // as well; the writing callers reject it separately through RaiseCount.
  if (!ABuffer && ACount > 0) throw EArgumentException(std::string(ARoutine) + ": no buffer given");
}
int32_t OrdinalOf(const TZREnumTypeInfo &ATypeInfo, const void *AValue, const char *ARoutine) {
  if (!AValue) throw EArgumentException(std::string(ARoutine) + ": no value given");
  return GetOrdinalValue(ATypeInfo, AValue);
}

[[noreturn]] void RaiseCount(const char *ARoutine, int32_t ACount) {
  RaiseData(std::string(ARoutine) + ": " + Format("Count out of bounds (%d)", ACount));
}

class TLockGuard {
public:
  // Releases the container's lock on every way out of the scope, including an exception. The lock
  // counts, so a guard may be made while the same thread already holds one.
  explicit TLockGuard(TZRData &AData) : FData(AData) { FData.Lock(); }
  ~TLockGuard() { FData.Unlock(); }
  TLockGuard(const TLockGuard &) = delete;
  TLockGuard &operator=(const TLockGuard &) = delete;

private:
  TZRData &FData;
};

} // namespace

// ---- Life, lock, packed state --------------------------------------------------------------------------

TZRData::TZRData(const ZRPtr<IZRDataPool> &APool, TZRDataPool *AOwnPool)
    : TZRInterfacedPoolObject(APool ? ZRPtr<IZRInterfacePool>(APool) : ZRPtr<IZRInterfacePool>(TZRDataPool::GetDefaultPool())) {
  if (AOwnPool) {
    // A pool's own containers know their pool's class already: a tree of many nodes makes many of them.
    FDataPool = APool.Get();
    FOwnPool = AOwnPool;
  } else {
    // The base class has settled on the caller's pool or the default one by now. FOwnPool stays
    // null when that pool is of another class; NewSiblingObject and ClearKeepingItemArray then
    // take their general path.
    FDataPool = dynamic_cast<IZRDataPool *>(FPool.Get());
    FOwnPool = dynamic_cast<TZRDataPool *>(FPool.Get());
  }
  // The heap kept in the byte stream also serves the item array (see SetCapacityRaw), so it must
  // be set before the first item is added and must not change while an array exists.
  ZRPtr<IZRHeap> heap = FPool ? FPool->GetHeap() : nullptr;
  FByteStream.FHeap = heap ? heap : GetDefaultZRHeap();
}

TZRData::~TZRData() {
  try {
    Clear();
  } catch (...) {
    // A destructor must not raise; the items still held go with the node's memory.
  }
}

// Empties the container for its next use, with the base class's part first. Unlike the destructor
// it may leave the item array allocated.
void TZRData::ClearPoolObject() {
  TZRInterfacedPoolObject::ClearPoolObject();
  ClearKeepingItemArray();
}

void TZRData::ClearKeepingItemArray() {
  // The array is kept only for a container of the library's own pool class and only up to
  // FKeptItems slots, so one very large use does not pin its memory. A capacity of 0 leaves
  // nothing to keep.
  if (!FOwnPool || FCapacity == 0 || FCapacity > FOwnPool->FKeptItems) {
    Clear();
    return;
  }
  // Packed bytes must go too: left in place, they would be unpacked at the next use and bring the
  // old content back.
  if (FPacked.load(std::memory_order_acquire)) DropPackedBytes();
  SetCountRaw(0);
}

// Gives null for an IZRData of another class, but AData itself must not be null, since typeid on a
// null object raises. FromInterface makes that test before it comes here.
TZRData *TZRData::AsContainer(IZRData *AData) {
  // Every container of a tree is of this class, and a walk over a tree asks for each: the exact type is
  // checked first, which costs far less than the cast's search of the class graph.
  if (typeid(*AData) == typeid(TZRData)) return static_cast<TZRData *>(dynamic_cast<void *>(AData));
  return dynamic_cast<TZRData *>(AData);
}

// Null passes through as null, which Assign and AppendDataFrom rely on. An object of a foreign
// class raises, because the copying code reaches straight into the item array.
TZRData *TZRData::FromInterface(IZRData *AData) {
  if (!AData) return nullptr;
  TZRData *data = AsContainer(AData);
  if (!data) throw EInvalidCast("Invalid class typecast");
  return data;
}

void TZRData::Lock() {
  const DWORD me = GetCurrentThreadId();
  // A relaxed read is enough: the field can equal this thread's ID only if this thread stored it
  // while taking the mutex. The counter is touched only by the holder and needs no atomic.
  if (FLockThreadID.load(std::memory_order_relaxed) == me) {
    ++FLockCounter;
    return;
  }
  FLock.lock();
  FLockThreadID.store(me, std::memory_order_relaxed);
  FLockCounter = 1;
}

void TZRData::Unlock() {
  if (--FLockCounter > 0) return;
  // The ID is cleared while the mutex is still held. In the other order this store could wipe out
  // the ID of a thread that had just taken the lock, and that thread's next nested Lock would wait
  // for itself.
  FLockThreadID.store(0, std::memory_order_relaxed);
  FLock.unlock();
}

void TZRData::Unpack() {
  TLockGuard guard(*this);
  // Tested again under the lock, since another thread may have finished unpacking while this one
  // waited. FPacking covers the case the lock lets through: the parse itself calling back into
  // this container on the same thread.
  if (!FPacked.load(std::memory_order_relaxed) || FPacking) return;
  FPacking = true;
  // Clears the flag also when the parse raises; otherwise each later attempt would return at once
  // and leave the container packed for good.
  struct TPackingReset {
    bool &Flag;
    ~TPackingReset() { Flag = false; }
  } reset{FPacking};
  // A failed parse leaves the bytes in place (and no items), so the next use tries again.
  LoadFromMemory(static_cast<const uint8_t *>(FByteStream.FPtr), FByteStream.FSize);
  FByteStream.FreeMem();
  // Cleared last, with release order: a thread that reads false with acquire order then also sees
  // the finished item array, without taking the lock.
  FPacked.store(false, std::memory_order_release);
}

void TZRData::DropPackedBytes() {
  TLockGuard guard(*this);
  // The callers test the flag without the lock, so it is tested again here. While FPacking is set
  // the bytes are being parsed and must not be freed.
  if (FPacked.load(std::memory_order_relaxed) && !FPacking) {
    FByteStream.FreeMem();
    FPacked.store(false, std::memory_order_release);
  }
}

// Throws packed bytes away without parsing them. The count goes to 0 before the capacity because
// SetCapacityRaw refuses a capacity below the count.
void TZRData::Clear() {
  if (FPacked.load(std::memory_order_acquire)) DropPackedBytes();
  SetCountRaw(0);
  SetCapacityRaw(0);
}

// Keeps the release of a deeply nested tree from using up the stack. In a chain of 40 containers
// that each release the next one through here, the first 16 nest, the 17th is queued and the calls
// unwind; then 17 to 32 run from the outermost call, and after them the rest.
void TZRData::ReleaseNested(IZRData *AData) {
  if (tNestedReleaseDepth >= kNestedReleaseDepth) {
    if (TZRData *data = AsContainer(AData)) {
      // The list runs through a field of the containers themselves, so queuing allocates nothing
      // and cannot fail in the middle of a release. Objects of other classes lack that field and
      // are released at once at whatever depth.
      data->FNextDeferredRelease = tDeferredReleases;
      tDeferredReleases = data;
      return;
    }
  }
  ++tNestedReleaseDepth;
  struct TDepth {
    ~TDepth() { --tNestedReleaseDepth; }
  } depth;
  AData->Release();
  // Only the outermost call empties the queue. The depth is still 1 during the loop below, so
  // releases started from there count from 2 and do not begin a loop of their own.
  if (tNestedReleaseDepth != 1) return;
  // The outermost release: the waiting ones run here, each with the full depth again.
  while (TZRData *next = tDeferredReleases) {
    // Unlinked before the release, which may free this container and may also put new ones at the
    // head of the list.
    tDeferredReleases = next->FNextDeferredRelease;
    next->FNextDeferredRelease = nullptr;
    next->Release();
  }
}

int32_t TZRData::Capacity() {
  EnsureUnpacked();
  return FCapacity;
}

// ---- Item array ----------------------------------------------------------------------------------------

void TZRData::SetCapacityRaw(int32_t ACapacity) {
  // Holds the rule FCount <= FCapacity <= ZRDataMaxCount. Shrinking below the count would cut off
  // items whose references were never released.
  if (ACapacity < FCount || ACapacity > ZRDataMaxCount)
    RaiseData("TZRData.SetCapacity: " + Format("List capacity out of bounds (%d)", ACapacity));
  if (ACapacity == FCapacity) return;
  // The heap works on a local pointer, so FList and FCapacity change only after the call has
  // returned; if it raises, both still describe the former array. A capacity of 0 gives the array
  // back.
  void *p = FList;
  FByteStream.FHeap->ReallocMem(p, ACapacity * static_cast<int32_t>(sizeof(TZRDataItem)));
  FList = static_cast<TZRDataItem *>(p);
  FCapacity = ACapacity;
}

void TZRData::SetCountRaw(int32_t ACount) {
  if (ACount < 0 || ACount > ZRDataMaxCount) RaiseData("TZRData.SetCount: " + Format("List count out of bounds (%d)", ACount));
  // Grows to exactly the count asked for, without the spare room GrowRaw adds. Lowering the count
  // leaves the capacity alone.
  if (ACount > FCapacity) SetCapacityRaw(ACount);
  const int32_t old = FCount;
  if (ACount > old) {
    // New slots may hold leftovers of the heap or of earlier items. Zeroed, they carry no
    // reference that a later release or overwrite could mistake for a real one.
    memset(static_cast<void *>(FList + old), 0, static_cast<size_t>(ACount - old) * sizeof(TZRDataItem));
    FCount = ACount;
  } else if (ACount < old) {
    // Lowered before the releases, so code that a release calls back into no longer sees the items
    // being let go.
    FCount = ACount;
    for (int32_t i = ACount; i < old; ++i) ReleaseItem(FList[i]);
  }
}

void TZRData::GrowRaw() {
  // From an empty container the capacity goes 4, 8, 12, 28, 44, 60, 76, 95, 118: steps of 4, then
  // of 16, then a quarter. The sum is taken in 64 bits and held at the limit, where the capacity
  // stays as it is and AppendItemRaw has to notice.
  const int32_t c = FCapacity;
  int32_t next;
  if (c <= 8) next = c + 4;
  else if (c <= 64) next = c + 16;
  else next = static_cast<int32_t>(std::min<int64_t>(int64_t(c) + c / 4, ZRDataMaxCount));
  SetCapacityRaw(next);
}

// The reference returned points into the item array and holds only until the array next grows or
// items move. The container must already be unpacked.
TZRDataValue &TZRData::AppendItemRaw() {
  if (FCount == FCapacity) {
    GrowRaw();
    if (FCount == FCapacity) SetCountRaw(FCount + 1); // at the limit: raises
  }
  // An empty name and a zero Boolean; the inline name bytes need no clearing.
  TZRDataItem &item = FList[FCount++];
  item.FName.FLength = 0;
  item.FName.FName = nullptr;
  item.FName.FStaticName[0] = '\0';
  item.FValue.FType = dtBoolean;
  item.FValue.FReserved1 = 0;
  item.FValue.FReserved2 = 0;
  memset(static_cast<void *>(&item.FValue.FGUID), 0, 16);
  return item.FValue;
}

TZRDataValue &TZRData::AppendItemRaw(std::string_view AName) {
  // The name is stored first, so a name that cannot be stored adds no item (and a name read from this
  // container's own array is copied before growing moves it).
  TZRDataItemName name;
  // Built as a separate record with no storage of its own, so SetNewName starts from a defined
  // state.
  name.FName = nullptr;
  name.FLength = 0;
  name.FStaticName[0] = '\0';
  name.SetNewName(AName.data(), static_cast<int32_t>(AName.size()));
  TZRDataValue *value;
  try {
    value = &AppendItemRaw();
  } catch (...) {
    // No item has taken the name over yet, so its storage has to be given back by hand.
    name.Release();
    throw;
  }
  // A plain copy that hands the name's storage to the item; the local record must not be released
  // after this.
  FList[FCount - 1].FName = name;
  return *value;
}

TZRDataValue &TZRData::AppendItem(std::string_view AName) {
  std::string name(AName); // the name may be a view of this container's storage
  EnsureUnpacked();
  return AppendItemRaw(name);
}

void TZRData::DeleteRaw(int32_t AIndex) {
  // The index must have been checked by the caller. The removed record is kept as a plain copy:
  // with 5 items and index 1, the 3 items behind it slide down over its slot.
  TZRDataItem removed = FList[AIndex];
  const int32_t after = FCount - AIndex - 1;
  if (after > 0) memmove(static_cast<void *>(FList + AIndex), FList + AIndex + 1, static_cast<size_t>(after) * sizeof(TZRDataItem));
  --FCount;
  // After the move the last slot still duplicates the item before it, or the removed one; clearing
  // it leaves one record for each reference.
  memset(static_cast<void *>(FList + FCount), 0, sizeof(TZRDataItem));
  // Released once the list is in its final state: what the release frees may come back to this container.
  ReleaseItem(removed);
}

// An exact match anywhere wins over a match that ignores case, and among equals the lowest index
// wins. With items "name" and "Name", asking for "Name" gives 1 and asking for "NAME" gives 0. The
// search is linear, so the order of the items has no bearing on whether a name is found.
int32_t TZRData::IndexOfNameRaw(const char *AName, int32_t ALength) const {
  if (FCount == 0) return -1;
  // With one item there is no better match to prefer, so a single comparison that ignores case
  // settles it.
  if (FCount == 1) return FList[0].FName.IsEqual(AName, ALength, true) ? 0 : -1;
  for (int32_t i = 0; i < FCount; ++i)
    if (FList[i].FName.IsEqual(AName, ALength, false)) return i;
  // Letter case is folded only for names the lookup buffer holds (256 bytes); longer ones match exactly.
  if (ALength <= 256)
    for (int32_t i = 0; i < FCount; ++i)
      if (FList[i].FName.IsEqual(AName, ALength, true)) return i;
  return -1;
}

// ---- Checks ----------------------------------------------------------------------------------------------

void TZRData::CheckIndex(int32_t AIndex, const char *ARoutine) {
  // Unpacked first, because before that the count does not yet reflect the packed content. Later
  // code may use FList directly once this has returned.
  EnsureUnpacked();
  if (AIndex < 0 || AIndex >= FCount)
    RaiseData(CallerRoutineName(ARoutine) + ": " + Format("List index out of bounds (%d)", AIndex));
}

// Decides what a wrong type means for the readers: with ExceptOnTypeDifference set it raises,
// otherwise it logs the text and returns false, and the caller answers with its own zero or empty
// value.
bool TZRData::CheckDataType(uint8_t AType, TZRDataType AExpected, const char *ARoutine) {
  if (AType == AExpected) return true;
  std::string text = CallerRoutineName(ARoutine) + ": " +
                     Format("Invalid data type (%s, the expected type is %s)", std::string(ZRDataTypeName(AType)),
                            std::string(ZRDataTypeName(AExpected)));
  if (DebugOptions()->ZRData.ExceptOnTypeDifference) RaiseData(std::move(text));
  DebugWrite(text);
  return false;
}

// The reference is good only until the item array changes, so callers finish with it, or take a
// reference to what it holds, before running code that might add or remove items.
TZRDataValue &TZRData::ValueAt(int32_t AIndex, const char *ARoutine) {
  CheckIndex(AIndex, ARoutine);
  return FList[AIndex].FValue;
}

// Puts a value under a name: the first item found keeps its place and gets the new value,
// otherwise an item is added at the end. On success AValue is left empty; if adding raises, it
// still holds its value and remains the caller's to release.
void TZRData::StoreByName(std::string_view AName, TZRDataValue &AValue) {
  EnsureUnpacked();
  const int32_t i = IndexOfNameRaw(AName.data(), static_cast<int32_t>(AName.size()));
  if (i < 0) {
    MoveValue(AppendItemRaw(AName), AValue);
    return;
  }
  // A plain copy that carries the old reference, so MoveValue can overwrite the slot without
  // losing it.
  TZRDataValue old = FList[i].FValue;
  MoveValue(FList[i].FValue, AValue);
  // Let go once the item holds its new value: what the release frees may come back to this container.
  old.Release();
}

void TZRData::StoreAt(int32_t AIndex, const char *ARoutine, TZRDataValue &AValue) {
  // The setters have checked the index once already, but making the value may have called a
  // caller's pool, which could have removed items since.
  CheckIndex(AIndex, ARoutine);
  TZRDataValue old = FList[AIndex].FValue;
  MoveValue(FList[AIndex].FValue, AValue);
  old.Release();
}

// Adds without looking for an item of that name, so it is the way to add unnamed items;
// StoreByName is the one that replaces.
void TZRData::StoreNew(TZRDataValue &AValue, std::string_view AName) {
  EnsureUnpacked();
  MoveValue(AppendItemRaw(AName), AValue);
}

// ---- Siblings --------------------------------------------------------------------------------------------

TZRData *TZRData::NewSiblingObject(ZRPtr<IZRData> &AKeep) {
  TZRData *result = nullptr;
  if (FOwnPool) {
    result = FOwnPool->NewObject(FOwnPool);
    AKeep = ZRPtr<IZRData>(result);
    return result;
  }
  // A pool of the caller's own making hands its containers out through its interface; only one that gives
  // something other than a container of this kind leaves the nested one to the default pool.
  if (FDataPool) {
    ZRPtr<IZRData> data = FDataPool->GetZRData();
    if ((result = dynamic_cast<TZRData *>(data.Get()))) {
      AKeep = std::move(data);
      return result;
    }
  }
  ZRPtr<IZRDataPool> fallback = TZRDataPool::GetDefaultPool();
  TZRDataPool *own = dynamic_cast<TZRDataPool *>(fallback.Get());
  result = own->NewObject(own);
  AKeep = ZRPtr<IZRData>(result);
  return result;
}

ZRPtr<IZRData> TZRData::NewSiblingData() {
  ZRPtr<IZRData> keep;
  NewSiblingObject(keep);
  return keep;
}

// Raw blocks come from the memory pool of this container's data pool. The default memory pool
// steps in when there is no data pool or it offers none.
ZRPtr<IZRMemPool> TZRData::SiblingMemPool() {
  ZRPtr<IZRMemPool> pool = FDataPool ? FDataPool->GetZRMemPool() : nullptr;
  return pool ? pool : GetDefaultZRMemPool();
}

ZRPtr<IZRMem> TZRData::NewSiblingMem(int32_t ASize) { return SiblingMemPool()->GetZRMem(ASize); }

// ---- Properties ----------------------------------------------------------------------------------------

ZRPtr<IZRData> TZRData::GetSelf() { return ZRPtr<IZRData>(this); }

ZRPtr<IZRDataPool> TZRData::GetPool() { return ZRPtr<IZRDataPool>(FDataPool); }

int32_t TZRData::GetCount() {
  EnsureUnpacked();
  return FCount;
}

std::string TZRData::GetName(int32_t AIndex) {
  CheckIndex(AIndex, "TZRData.GetName");
  return FList[AIndex].FName.GetName();
}

std::vector<std::string> TZRData::GetNames() {
  EnsureUnpacked();
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) names.push_back(FList[i].FName.GetName());
  return names;
}

// Null when the name is absent. The pointer leads into the item array, so adding, deleting or
// sorting items makes it point at another item or at freed memory.
TZRDataValue *TZRData::GetValueByName(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? nullptr : &FList[i].FValue;
}

TZRDataValue *TZRData::GetValue(int32_t AIndex) { return &ValueAt(AIndex, "TZRData.GetValue"); }

TZRDataType TZRData::GetDataTypeByName(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  // An absent name raises here, whereas GetRawDataSizeByName answers 0 for it.
  if (i < 0) RaiseData(Format("TZRData.GetDataTypeByName: No value (%s)", std::string(AName)));
  return FList[i].FValue.FType;
}

TZRDataType TZRData::GetDataType(int32_t AIndex) { return ValueAt(AIndex, "TZRData.GetDataType").FType; }

int32_t TZRData::GetRawDataSizeByName(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? 0 : GetRawDataSize(i);
}

int32_t TZRData::GetRawDataSize(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.GetRawDataSize");
  // Without ExceptOnTypeDifference, 0 may mean an empty block or an item of another type; the data
  // type tells them apart.
  if (!CheckDataType(v.FType, dtRawData, "TZRData.GetRawDataSize")) return 0;
  return v.FRawData->GetSize();
}

TZRDataType TZRData::GetArrayDataTypeByName(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  if (i < 0) RaiseData(Format("TZRData.GetArrayDataTypeByName: No value (%s)", std::string(AName)));
  return GetArrayDataType(i);
}

TZRDataType TZRData::GetArrayDataType(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.GetArrayDataType");
  // An item that is no typed array has no element type: it reports dtUnknown.
  if (!CheckDataType(v.FType, dtArray, "TZRData.GetArrayDataType")) return dtUnknown;
  return v.FArrayType;
}

// ---- Set<T>At ------------------------------------------------------------------------------------------------

// The index is checked first, the value made apart, and the item takes it over only once it exists.
#define ZRDATA_SET_AT(Routine, Make)                                                                                      \
  do {                                                                                                                    \
    CheckIndex(AIndex, Routine);                                                                                          \
    TNewValue value;                                                                                                      \
    value->Make;                                                                                                          \
    StoreAt(AIndex, Routine, value.Get());                                                                                \
  } while (0)

// The item's name and position stay; both type and value are replaced, so SetInt64At on an item
// holding a string turns it into an Int64.
void TZRData::SetBooleanAt(int32_t AIndex, bool AValue) { ZRDATA_SET_AT("TZRData.SetBooleanAt", SetBoolean(AValue)); }
void TZRData::SetInt8At(int32_t AIndex, int8_t AValue) { ZRDATA_SET_AT("TZRData.SetInt8At", SetInt8(AValue)); }
void TZRData::SetInt16At(int32_t AIndex, int16_t AValue) { ZRDATA_SET_AT("TZRData.SetInt16At", SetInt16(AValue)); }
void TZRData::SetIntegerAt(int32_t AIndex, int32_t AValue) { ZRDATA_SET_AT("TZRData.SetIntegerAt", SetInteger(AValue)); }
void TZRData::SetInt64At(int32_t AIndex, int64_t AValue) { ZRDATA_SET_AT("TZRData.SetInt64At", SetInt64(AValue)); }
void TZRData::SetDoubleAt(int32_t AIndex, double AValue) { ZRDATA_SET_AT("TZRData.SetDoubleAt", SetDouble(AValue)); }
void TZRData::SetDateTimeAt(int32_t AIndex, TDateTime AValue) { ZRDATA_SET_AT("TZRData.SetDateTimeAt", SetDateTime(AValue)); }
void TZRData::SetUTCTimeAt(int32_t AIndex, TUTCTime AValue) { ZRDATA_SET_AT("TZRData.SetUTCTimeAt", SetUTCTime(AValue)); }
void TZRData::SetInt8ArrayAt(int32_t AIndex, const TInt8Array &AValue) {
  ZRDATA_SET_AT("TZRData.SetInt8ArrayAt", SetInt8Array(AValue));
}
void TZRData::SetInt16ArrayAt(int32_t AIndex, const TInt16Array &AValue) {
  ZRDATA_SET_AT("TZRData.SetInt16ArrayAt", SetInt16Array(AValue));
}
// The value may be a view of the item it replaces: it is copied before the item lets go of it.
void TZRData::SetStringAt(int32_t AIndex, std::string_view AValue) { ZRDATA_SET_AT("TZRData.SetStringAt", SetString(AValue)); }
void TZRData::SetTextAt(int32_t AIndex, std::string_view AValue) { ZRDATA_SET_AT("TZRData.SetTextAt", SetText(AValue)); }
void TZRData::SetGUIDAt(int32_t AIndex, const TGUID &AValue) { ZRDATA_SET_AT("TZRData.SetGUIDAt", SetGUID(AValue)); }
// An enumeration is stored as its identifier, not as a number. Reordering the type's members
// leaves stored data readable, while renaming a member makes old data unknown to ReadEnum.
void TZRData::SetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) {
  SetStringAt(AIndex, EnumIdentifier(ATypeInfo, AValue));
}
void TZRData::SetEnumAt(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, const void *AValue) {
  SetStringAt(AIndex, EnumIdentifier(ATypeInfo, OrdinalOf(ATypeInfo, AValue, "TZRData.SetEnumAt")));
}
void TZRData::SetVarArrayAt(int32_t AIndex, const TVarRecDynArray &AValue) {
  ZRDATA_SET_AT("TZRData.SetVarArrayAt", SetVarArray(AValue));
}
void TZRData::SetZRDataAt(int32_t AIndex, const ZRPtr<IZRData> &AValue) {
  // Null is replaced by a new empty container, so the item does not end up with a null reference.
  // WriteZRData by name treats null differently and removes the item.
  ZRDATA_SET_AT("TZRData.SetZRDataAt", SetZRData(AValue ? AValue : NewSiblingData()));
}
void TZRData::SetZRMemAt(int32_t AIndex, const ZRPtr<IZRMem> &AValue) {
  ZRDATA_SET_AT("TZRData.SetZRMemAt", SetRawData(AValue ? AValue : NewZRMem()));
}

// ---- Appending ---------------------------------------------------------------------------------------------

// Every value is made before the item that takes it is added, so an add that fails adds nothing.
#define ZRDATA_ADD(Make)                                                                                                  \
  do {                                                                                                                    \
    TNewValue value;                                                                                                      \
    value->Make;                                                                                                          \
    StoreNew(value.Get());                                                                                                \
  } while (0)

// Adds a whole list or nothing: the values are made apart first, then the count is raised once and
// they are moved in. If making a value fails, TNewValues releases those already made and this
// container has not changed.
template <class TValues, class TMake> void TZRData::AddList(const TValues &AValues, TMake &&AMake) {
  if (AValues.empty()) return;
  EnsureUnpacked();
  // Summed in 64 bits, since the list may be longer than a 32-bit count can express. Testing here
  // avoids making values for a list that cannot fit.
  const int64_t total = int64_t(FCount) + int64_t(AValues.size());
  if (total > ZRDataMaxCount) RaiseData("TZRData.SetCount: " + Format("List count out of bounds (%d)", total));
  TNewValues made(AValues.size());
  for (const auto &value : AValues) AMake(made.Next(), value);
  // Counted again: a caller's pool, asked for the nested containers, may have changed this container.
  EnsureUnpacked();
  const int32_t first = FCount;
  const int64_t count = int64_t(first) + int64_t(AValues.size());
  if (count > ZRDataMaxCount) RaiseData("TZRData.SetCount: " + Format("List count out of bounds (%d)", count));
  // The last step that can raise. The new slots come zeroed, as MoveTo needs them, and the moves
  // that follow only copy records.
  SetCountRaw(static_cast<int32_t>(count));
  made.MoveTo(FList + first);
}

void TZRData::AddBoolean(bool AValue) { ZRDATA_ADD(SetBoolean(AValue)); }
void TZRData::AddBooleans(const std::vector<bool> &AValues) {
  AddList(AValues, [](TZRDataValue &v, bool AValue) { v.SetBoolean(AValue); });
}
void TZRData::AddInt8(int8_t AValue) { ZRDATA_ADD(SetInt8(AValue)); }
void TZRData::AddInt16(int16_t AValue) { ZRDATA_ADD(SetInt16(AValue)); }
void TZRData::AddInteger(int32_t AValue) { ZRDATA_ADD(SetInteger(AValue)); }
void TZRData::AddIntegers(const std::vector<int32_t> &AValues) {
  AddList(AValues, [](TZRDataValue &v, int32_t AValue) { v.SetInteger(AValue); });
}
void TZRData::AddInt64(int64_t AValue) { ZRDATA_ADD(SetInt64(AValue)); }
void TZRData::AddInt64s(const std::vector<int64_t> &AValues) {
  AddList(AValues, [](TZRDataValue &v, int64_t AValue) { v.SetInt64(AValue); });
}
void TZRData::AddDouble(double AValue) { ZRDATA_ADD(SetDouble(AValue)); }
void TZRData::AddDoubles(const std::vector<double> &AValues) {
  AddList(AValues, [](TZRDataValue &v, double AValue) { v.SetDouble(AValue); });
}
void TZRData::AddDateTime(TDateTime AValue) { ZRDATA_ADD(SetDateTime(AValue)); }
void TZRData::AddUTCTime(TUTCTime AValue) { ZRDATA_ADD(SetUTCTime(AValue)); }
void TZRData::AddUTCTimes(const std::vector<TUTCTime> &AValues) {
  AddList(AValues, [](TZRDataValue &v, TUTCTime AValue) { v.SetUTCTime(AValue); });
}
void TZRData::AddInt8Array(const TInt8Array &AValue) { ZRDATA_ADD(SetInt8Array(AValue)); }
void TZRData::AddInt16Array(const TInt16Array &AValue) { ZRDATA_ADD(SetInt16Array(AValue)); }
void TZRData::AddString(std::string_view AValue) { ZRDATA_ADD(SetString(AValue)); }
void TZRData::AddStrings(const std::vector<std::string> &AValues) {
  AddList(AValues, [](TZRDataValue &v, const std::string &AValue) { v.SetString(AValue); });
}
// Takes UTF-8 and stores ANSI strings, the opposite direction of AddTextsFromStrings. Use AddTexts
// to keep characters the ANSI code page does not have.
void TZRData::AddStringsFromTexts(const std::vector<std::string> &AValues) {
  AddList(AValues, [](TZRDataValue &v, const std::string &AValue) { v.SetString(Utf8ToAnsi(AValue)); });
}
void TZRData::AddText(std::string_view AValue) { ZRDATA_ADD(SetText(AValue)); }
void TZRData::AddTextsFromStrings(const std::vector<std::string> &AValues) {
  // The view refers to a temporary string that lives until the end of this call and no longer.
  AddList(AValues, [](TZRDataValue &v, const std::string &AValue) { v.SetText(std::string_view(AnsiToUtf8(AValue))); });
}
void TZRData::AddTexts(const std::vector<std::string> &AValues) {
  AddList(AValues, [](TZRDataValue &v, const std::string &AValue) { v.SetText(std::string_view(AValue)); });
}
void TZRData::AddGUID(const TGUID &AValue) { ZRDATA_ADD(SetGUID(AValue)); }
void TZRData::AddGUIDs(const std::vector<TGUID> &AValues) {
  AddList(AValues, [](TZRDataValue &v, const TGUID &AValue) { v.SetGUID(AValue); });
}
void TZRData::AddEnum(const TZREnumTypeInfo &ATypeInfo, int32_t AValue) { AddString(EnumIdentifier(ATypeInfo, AValue)); }
void TZRData::AddEnum(const TZREnumTypeInfo &ATypeInfo, const void *AValue) {
  AddString(EnumIdentifier(ATypeInfo, OrdinalOf(ATypeInfo, AValue, "TZRData.AddEnum")));
}
void TZRData::AddVarArray(const TVarRecDynArray &AValue) { ZRDATA_ADD(SetVarArray(AValue)); }
void TZRData::AddRawData(const void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRData.AddRawData");
  // Rejected before a block is asked for. CheckBuffer has by then dealt with a missing buffer, but
  // it lets a negative count through.
  if (ACount < 0) RaiseCount("TZRData.AddRawData", ACount);
  ZRPtr<IZRMem> mem = NewSiblingMem(ACount);
  // Guarded because the buffer may be null when the count is 0, and memcpy must not be given a
  // null pointer even for no bytes.
  if (ACount > 0) memcpy(mem->GetMemory(), ABuffer, static_cast<size_t>(ACount));
  ZRDATA_ADD(SetRawData(mem));
}
// Returns the container that was added: the one passed in or, for null, a new empty one the caller
// can go on to fill.
ZRPtr<IZRData> TZRData::AddZRData(const ZRPtr<IZRData> &AValue) {
  if (!AValue) return AddZRData();
  ZRDATA_ADD(SetZRData(AValue));
  return AValue;
}
ZRPtr<IZRData> TZRData::AddZRData() {
  ZRPtr<IZRData> child = NewSiblingData();
  ZRDATA_ADD(SetZRData(child));
  return child;
}
void TZRData::AddZRDatas(const TZRDataDynArray &AValues) {
  // Each null entry gets a new container of its own, so two of them do not end up sharing one.
  AddList(AValues, [this](TZRDataValue &v, const ZRPtr<IZRData> &AValue) { v.SetZRData(AValue ? AValue : NewSiblingData()); });
}
void TZRData::AddZRMem(const ZRPtr<IZRMem> &AValue) { ZRDATA_ADD(SetRawData(AValue ? AValue : NewZRMem())); }

// ---- Reading at an index -------------------------------------------------------------------------------

#define ZRDATA_READ_AT(Routine, Type, Field, Zero)                                                                        \
  TZRDataValue &v = ValueAt(AIndex, Routine);                                                                             \
  if (!CheckDataType(v.FType, Type, Routine)) return Zero;                                                                \
  return v.Field

bool TZRData::ReadBoolean(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadBoolean");
  return CheckDataType(v.FType, dtBoolean, "TZRData.ReadBoolean") && v.FBoolean != 0;
}
// The stored type must match exactly and numbers are not widened: an Integer item holding 7 read
// with ReadInt64 gives 0 and a log line, or raises when ExceptOnTypeDifference is set.
int8_t TZRData::ReadInt8(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadInt8", dtInt8, FInt8, 0); }
int16_t TZRData::ReadInt16(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadInt16", dtInt16, FInt16, 0); }
int32_t TZRData::ReadInteger(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadInteger", dtInteger, FInteger, 0); }
int64_t TZRData::ReadInt64(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadInt64", dtInt64, FInt64, 0); }
double TZRData::ReadDouble(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadDouble", dtDouble, FDouble, 0); }
TDateTime TZRData::ReadDateTime(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadDateTime", dtDateTime, FDateTime, 0); }
TUTCTime TZRData::ReadUTCTime(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadUTCTime", dtUTCTime, FUTCTime, 0); }
TGUID TZRData::ReadGUID(int32_t AIndex) { ZRDATA_READ_AT("TZRData.ReadGUID", dtGUID, FGUID, TGUID{}); }

TInt8Array TZRData::ReadInt8Array(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadInt8Array");
  // Two tests, first that the item is an array and then that its elements have the right type. An
  // Int16 array read here gives an empty result and not reinterpreted bytes.
  if (!CheckDataType(v.FType, dtArray, "TZRData.ReadInt8Array") || !CheckDataType(v.FArrayType, dtInt8, "TZRData.ReadInt8Array"))
    return {};
  return TInt8Array::Share(v.FArray);
}

TInt16Array TZRData::ReadInt16Array(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadInt16Array");
  if (!CheckDataType(v.FType, dtArray, "TZRData.ReadInt16Array") ||
      !CheckDataType(v.FArrayType, dtInt16, "TZRData.ReadInt16Array"))
    return {};
  return TInt16Array::Share(v.FArray);
}

// Strings and texts are interchangeable for reading: a text item is converted to ANSI here, and
// ReadTextValue does the reverse. Other types, numbers included, are not formatted as text.
std::string TZRData::ReadStringValue(const TZRDataValue &AValue, const char *ARoutine) {
  if (AValue.FType == dtString) return std::string(AValue.StringView());
  if (AValue.FType == dtText) return TextToAnsi(AValue.TextView());
  // The type is known to be wrong by now; the call is made to raise or to log, and its result does
  // not matter.
  CheckDataType(AValue.FType, dtString, ARoutine);
  return {};
}

std::string TZRData::ReadTextValue(const TZRDataValue &AValue, const char *ARoutine) {
  if (AValue.FType == dtText) return Utf16ToUtf8(AValue.TextView());
  if (AValue.FType == dtString) return AnsiToUtf8(AValue.StringView());
  CheckDataType(AValue.FType, dtText, ARoutine);
  return {};
}

std::string TZRData::ReadString(int32_t AIndex) {
  return ReadStringValue(ValueAt(AIndex, "TZRData.ReadString"), "TZRData.ReadString");
}
std::string TZRData::ReadText(int32_t AIndex) { return ReadTextValue(ValueAt(AIndex, "TZRData.ReadText"), "TZRData.ReadText"); }

// Gives -1 when the stored text names no member of the type, for instance one written under a name
// since dropped. ReadEnumDef puts its default in that place.
int32_t TZRData::ReadEnum(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo) {
  return EnumOrdinal(ATypeInfo, ReadStringValue(ValueAt(AIndex, "TZRData.ReadEnum"), "TZRData.ReadEnum"));
}
int32_t TZRData::ReadEnumDef(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) {
  const int32_t r = ReadEnum(AIndex, ATypeInfo);
  return r < 0 ? ADefault : r;
}
int32_t TZRData::ReadEnumDef(int32_t AIndex, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) {
  return ReadEnumDef(AIndex, ATypeInfo, OrdinalOf(ATypeInfo, ADefault, "TZRData.ReadEnumDef"));
}

TVarRecDynArray TZRData::ReadVarArray(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadVarArray");
  // A value of the right type may still carry no array, which reads as an empty one.
  if (!CheckDataType(v.FType, dtVarArray, "TZRData.ReadVarArray") || !v.FVarArray) return {};
  return v.FVarArray->FVarRecs;
}

int32_t TZRData::ReadRawData(int32_t AIndex, TStream &AStream) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadRawData");
  if (!CheckDataType(v.FType, dtRawData, "TZRData.ReadRawData")) return 0;
  // The block is held while the stream writes: the stream may change this container meanwhile.
  const ZRPtr<IZRMem> mem(v.FRawData);
  return AStream.Write(mem->GetMemory(), mem->GetSize());
}

int32_t TZRData::ReadRawData(int32_t AIndex, void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRData.ReadRawData");
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadRawData");
  if (!CheckDataType(v.FType, dtRawData, "TZRData.ReadRawData")) return 0;
  // Copies the smaller of the two sizes: from a 10-byte block, a count of 4 gives 4 and a count of
  // 100 gives 10, with the rest of the buffer untouched. A negative count gives 0.
  const int32_t n = std::max(0, std::min(ACount, v.FRawData->GetSize()));
  if (n > 0) memcpy(ABuffer, v.FRawData->GetMemory(), static_cast<size_t>(n));
  return n;
}

TBytes TZRData::RawBytesOf(const TZRDataValue &AValue) {
  const auto *p = static_cast<const uint8_t *>(AValue.FRawData->GetMemory());
  // A block without memory gives an empty result; the range constructor is used only with a real
  // pointer.
  return p ? TBytes(p, p + AValue.FRawData->GetSize()) : TBytes();
}

TBytes TZRData::ReadRawData(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadRawData");
  if (!CheckDataType(v.FType, dtRawData, "TZRData.ReadRawData")) return {};
  return RawBytesOf(v);
}

ZRPtr<IZRData> TZRData::ReadZRData(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadZRData");
  // On a wrong type the caller gets an empty container that belongs to no item: whatever is
  // written to it does not appear in this tree. ReadZRMem does the same with a block.
  if (!CheckDataType(v.FType, dtZRData, "TZRData.ReadZRData")) return NewSiblingData();
  return ZRPtr<IZRData>(v.FZRData);
}

ZRPtr<IZRMem> TZRData::ReadZRMem(int32_t AIndex) {
  TZRDataValue &v = ValueAt(AIndex, "TZRData.ReadZRMem");
  if (!CheckDataType(v.FType, dtRawData, "TZRData.ReadZRMem")) return NewSiblingMem();
  return ZRPtr<IZRMem>(v.FRawData);
}

// The result has one entry per item, in item order. Where an item has another type, its entry is
// false and the rest are still read, unless type differences raise. The other list readers below
// follow the same pattern with their own empty value.
std::vector<bool> TZRData::ReadBooleans() {
  EnsureUnpacked();
  std::vector<bool> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadBoolean(i);
  return r;
}
std::vector<int32_t> TZRData::ReadIntegers() {
  EnsureUnpacked();
  std::vector<int32_t> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadInteger(i);
  return r;
}
std::vector<int64_t> TZRData::ReadInt64s() {
  EnsureUnpacked();
  std::vector<int64_t> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadInt64(i);
  return r;
}
std::vector<double> TZRData::ReadDoubles() {
  EnsureUnpacked();
  std::vector<double> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadDouble(i);
  return r;
}
std::vector<std::string> TZRData::ReadStrings() {
  EnsureUnpacked();
  std::vector<std::string> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadString(i);
  return r;
}
std::vector<std::string> TZRData::ReadTexts() {
  EnsureUnpacked();
  std::vector<std::string> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadText(i);
  return r;
}
std::vector<TGUID> TZRData::ReadGUIDs() {
  EnsureUnpacked();
  std::vector<TGUID> r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadGUID(i);
  return r;
}
// Gives the nested containers themselves and not duplicates, so changes made through the result
// show up in this tree. An item of another type contributes a detached empty container.
TZRDataDynArray TZRData::ReadZRDatas() {
  EnsureUnpacked();
  TZRDataDynArray r(static_cast<size_t>(FCount));
  for (int32_t i = 0; i < FCount; ++i) r[static_cast<size_t>(i)] = ReadZRData(i);
  return r;
}

// ---- Reading by name -----------------------------------------------------------------------------------

namespace {
std::atomic<TZRDataNameWatch> gNameWatch{nullptr};
} // namespace

void SetZRDataNameWatch(TZRDataNameWatch AWatch) { gNameWatch.store(AWatch, std::memory_order_release); }

int32_t TZRData::IndexOf(std::string_view AName) {
  // The watch hears of a name before it is looked up, whether or not it exists. StoreByName
  // searches through IndexOfNameRaw directly, so values written by name are not reported. The view
  // given to the watch is the caller's and need not outlive the call.
  if (const TZRDataNameWatch watch = gNameWatch.load(std::memory_order_relaxed)) watch(AName);
  EnsureUnpacked();
  return IndexOfNameRaw(AName.data(), static_cast<int32_t>(AName.size()));
}

// Containers keyed by GUID use its text form as an ordinary name, so the GUID and string versions
// reach the same items.
int32_t TZRData::IndexOf(const TGUID &AName) { return IndexOf(std::string_view(GUIDToAnsiString(AName))); }

// The default stands in only for a missing name. ReadInteger("n", 5) gives 5 when there is no "n",
// but when "n" holds a string it gives 0, or raises, as the reader by index does.
#define ZRDATA_READ_BY_NAME(Reader)                                                                                       \
  const int32_t i = IndexOf(AName);                                                                                       \
  return i < 0 ? ADefault : Reader(i)

bool TZRData::ReadBoolean(std::string_view AName, bool ADefault) { ZRDATA_READ_BY_NAME(ReadBoolean); }
int8_t TZRData::ReadInt8(std::string_view AName, int8_t ADefault) { ZRDATA_READ_BY_NAME(ReadInt8); }
int16_t TZRData::ReadInt16(std::string_view AName, int16_t ADefault) { ZRDATA_READ_BY_NAME(ReadInt16); }
int32_t TZRData::ReadInteger(std::string_view AName, int32_t ADefault) { ZRDATA_READ_BY_NAME(ReadInteger); }
int64_t TZRData::ReadInt64(std::string_view AName, int64_t ADefault) { ZRDATA_READ_BY_NAME(ReadInt64); }
double TZRData::ReadDouble(std::string_view AName, double ADefault) { ZRDATA_READ_BY_NAME(ReadDouble); }
TDateTime TZRData::ReadDateTime(std::string_view AName, TDateTime ADefault) { ZRDATA_READ_BY_NAME(ReadDateTime); }
TUTCTime TZRData::ReadUTCTime(std::string_view AName, TUTCTime ADefault) { ZRDATA_READ_BY_NAME(ReadUTCTime); }
TGUID TZRData::ReadGUID(std::string_view AName, const TGUID &ADefault) { ZRDATA_READ_BY_NAME(ReadGUID); }
TInt8Array TZRData::ReadInt8Array(std::string_view AName, const TInt8Array &ADefault) { ZRDATA_READ_BY_NAME(ReadInt8Array); }
TInt16Array TZRData::ReadInt16Array(std::string_view AName, const TInt16Array &ADefault) {
  ZRDATA_READ_BY_NAME(ReadInt16Array);
}

TUTCTime TZRData::ReadUTCTimeOrNow(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? UTCNow() : ReadUTCTime(i);
}

std::string TZRData::ReadString(std::string_view AName, std::string_view ADefault) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? std::string(ADefault) : ReadString(i);
}
std::string TZRData::ReadText(std::string_view AName, std::string_view ADefault) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? std::string(ADefault) : ReadText(i);
}
TGUID TZRData::ReadGUID(std::string_view AName) { return ReadGUID(AName, TGUID{}); }

int32_t TZRData::GetEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo) {
  return EnumOrdinal(ATypeInfo, ReadString(AName, {}));
}
int32_t TZRData::ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? -1 : ReadEnum(i, ATypeInfo);
}
// The default covers only a missing name: an item whose text names no member still gives -1.
// ReadEnumDef returns its default in both cases.
int32_t TZRData::ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? ADefault : ReadEnum(i, ATypeInfo);
}
int32_t TZRData::ReadEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) {
  // The default is read before the name is looked up, so a null ADefault raises even when the item
  // exists.
  return ReadEnum(AName, ATypeInfo, OrdinalOf(ATypeInfo, ADefault, "TZRData.ReadEnum"));
}
int32_t TZRData::ReadEnumDef(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t ADefault) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? ADefault : ReadEnumDef(i, ATypeInfo, ADefault);
}
int32_t TZRData::ReadEnumDef(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *ADefault) {
  return ReadEnumDef(AName, ATypeInfo, OrdinalOf(ATypeInfo, ADefault, "TZRData.ReadEnumDef"));
}

TVarRecDynArray TZRData::ReadVarArray(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? TVarRecDynArray() : ReadVarArray(i);
}
int32_t TZRData::ReadRawData(std::string_view AName, TStream &AStream) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? 0 : ReadRawData(i, AStream);
}
int32_t TZRData::ReadRawData(std::string_view AName, void *ABuffer, int32_t ACount) {
  // Checked before the lookup, so a missing buffer is reported even when the name is absent and
  // nothing would be copied.
  CheckBuffer(ABuffer, ACount, "TZRData.ReadRawData");
  const int32_t i = IndexOf(AName);
  return i < 0 ? 0 : ReadRawData(i, ABuffer, ACount);
}
TBytes TZRData::ReadRawData(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? TBytes() : ReadRawData(i);
}
// Reading can change the container: a missing name is added with a new empty container, which is
// returned, so nested paths can be built by reading them. Test with IndexOf first where the tree
// must stay as it is. ReadZRMem by name does the same.
ZRPtr<IZRData> TZRData::ReadZRData(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? WriteZRData(AName) : ReadZRData(i);
}
ZRPtr<IZRData> TZRData::ReadZRData(const TGUID &AName) { return ReadZRData(std::string_view(GUIDToAnsiString(AName))); }
ZRPtr<IZRMem> TZRData::ReadZRMem(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  return i < 0 ? WriteZRMem(AName) : ReadZRMem(i);
}

// ---- Writing by name -----------------------------------------------------------------------------------

// The value is made apart and the item found (or added) takes it over only once it exists, so a value that
// cannot be made leaves the item as it was.
#define ZRDATA_WRITE(Make)                                                                                                \
  do {                                                                                                                    \
    TNewValue value;                                                                                                      \
    value->Make;                                                                                                          \
    StoreByName(AName, value.Get());                                                                                      \
  } while (0)

// Writing over an existing item keeps its position and the stored spelling of its name: writing
// "NAME" where "Name" exists changes the value and leaves the name as "Name".
void TZRData::WriteBoolean(std::string_view AName, bool AValue) { ZRDATA_WRITE(SetBoolean(AValue)); }
void TZRData::WriteInt8(std::string_view AName, int8_t AValue) { ZRDATA_WRITE(SetInt8(AValue)); }
void TZRData::WriteInt16(std::string_view AName, int16_t AValue) { ZRDATA_WRITE(SetInt16(AValue)); }
void TZRData::WriteInteger(std::string_view AName, int32_t AValue) { ZRDATA_WRITE(SetInteger(AValue)); }
void TZRData::WriteInt64(std::string_view AName, int64_t AValue) { ZRDATA_WRITE(SetInt64(AValue)); }
void TZRData::WriteDouble(std::string_view AName, double AValue) { ZRDATA_WRITE(SetDouble(AValue)); }
void TZRData::WriteDateTime(std::string_view AName, TDateTime AValue) { ZRDATA_WRITE(SetDateTime(AValue)); }
void TZRData::WriteUTCTime(std::string_view AName, TUTCTime AValue) { ZRDATA_WRITE(SetUTCTime(AValue)); }
void TZRData::WriteInt8Array(std::string_view AName, const TInt8Array &AValue) { ZRDATA_WRITE(SetInt8Array(AValue)); }
void TZRData::WriteInt16Array(std::string_view AName, const TInt16Array &AValue) { ZRDATA_WRITE(SetInt16Array(AValue)); }
// The value may be a view of the item it replaces: it is copied before the item lets go of it.
void TZRData::WriteString(std::string_view AName, std::string_view AValue) { ZRDATA_WRITE(SetString(AValue)); }
void TZRData::WriteText(std::string_view AName, std::string_view AValue) { ZRDATA_WRITE(SetText(AValue)); }
void TZRData::WriteGUID(std::string_view AName, const TGUID &AValue) { ZRDATA_WRITE(SetGUID(AValue)); }
void TZRData::WriteEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, int32_t AValue) {
  WriteString(AName, EnumIdentifier(ATypeInfo, AValue));
}
void TZRData::WriteEnum(std::string_view AName, const TZREnumTypeInfo &ATypeInfo, const void *AValue) {
  WriteString(AName, EnumIdentifier(ATypeInfo, OrdinalOf(ATypeInfo, AValue, "TZRData.WriteEnum")));
}
void TZRData::WriteVarArray(std::string_view AName, const TVarRecDynArray &AValue) { ZRDATA_WRITE(SetVarArray(AValue)); }

void TZRData::WriteRawData(std::string_view AName, TStream &AStream) {
  // Takes what is left after the stream's position. A position past the end gives 0, and more than
  // INT32_MAX bytes are cut to that.
  const int64_t left = AStream.GetSize() - AStream.GetPosition();
  WriteRawData(AName, AStream, static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX)));
}

void TZRData::WriteRawData(std::string_view AName, TStream &AStream, int32_t ACount) {
  if (ACount < 0) RaiseCount("TZRData.WriteRawData", ACount);
  // One read gives at most what the stream holds after its position: a count beyond that (a caller's
  // "everything") takes no more memory than the bytes there are.
  const int64_t left = std::max<int64_t>(AStream.GetSize() - AStream.GetPosition(), 0);
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(ACount, left));
  ZRPtr<IZRMem> mem = NewSiblingMem(count);
  // The stream may deliver fewer bytes than its size promised, or report failure with a negative
  // number. The block is cut to what really arrived, so no unset bytes are stored.
  const int32_t n = count > 0 ? AStream.Read(mem->GetMemory(), count) : 0;
  mem->SetSize(std::max(n, 0));
  ZRDATA_WRITE(SetRawData(mem));
}

void TZRData::WriteRawData(std::string_view AName, const void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRData.WriteRawData");
  if (ACount < 0) RaiseCount("TZRData.WriteRawData", ACount);
  ZRPtr<IZRMem> mem = NewSiblingMem(ACount);
  if (ACount > 0) memcpy(mem->GetMemory(), ABuffer, static_cast<size_t>(ACount));
  ZRDATA_WRITE(SetRawData(mem));
}

void TZRData::WriteRawData(std::string_view AName, const TBytes &AValue) {
  WriteRawData(AName, AValue.data(), static_cast<int32_t>(AValue.size()));
}

// Null removes the item of that name, and does nothing if there is none. Compare SetZRDataAt,
// where null stores an empty container.
void TZRData::WriteZRData(std::string_view AName, const ZRPtr<IZRData> &AValue) {
  if (!AValue) {
    Remove(AName);
    return;
  }
  ZRDATA_WRITE(SetZRData(AValue));
}

// Starts afresh even when the name exists: the item's former container is replaced by an empty
// one. ReadZRData by name is the way to get the existing one.
ZRPtr<IZRData> TZRData::WriteZRData(std::string_view AName) {
  ZRPtr<IZRData> child = NewSiblingData();
  ZRDATA_WRITE(SetZRData(child));
  return child;
}

void TZRData::WriteZRData(const TGUID &AName, const ZRPtr<IZRData> &AValue) {
  WriteZRData(std::string_view(GUIDToAnsiString(AName)), AValue);
}
ZRPtr<IZRData> TZRData::WriteZRData(const TGUID &AName) { return WriteZRData(std::string_view(GUIDToAnsiString(AName))); }

void TZRData::WriteZRMem(std::string_view AName, const ZRPtr<IZRMem> &AValue) {
  if (!AValue) {
    Remove(AName);
    return;
  }
  ZRDATA_WRITE(SetRawData(AValue));
}

// Stores an empty block under the name and hands the same block back for the caller to fill. An
// existing value of that name is replaced.
ZRPtr<IZRMem> TZRData::WriteZRMem(std::string_view AName) {
  ZRPtr<IZRMem> mem = NewSiblingMem();
  ZRDATA_WRITE(SetRawData(mem));
  return mem;
}

// ---- Search by value -----------------------------------------------------------------------------------

#define ZRDATA_INDEX_OF(Type, Field)                                                                                      \
  EnsureUnpacked();                                                                                                       \
  for (int32_t i = 0; i < FCount; ++i)                                                                                    \
    if (FList[i].FValue.FType == Type && FList[i].FValue.Field == AValue) return i;                                       \
  return -1

// These searches compare type and value together: IndexOfInteger(5) passes over an Int64 item
// holding 5. They return the first match or -1 and pay no attention to names.
int32_t TZRData::IndexOfGUID(const TGUID &AValue) { ZRDATA_INDEX_OF(dtGUID, FGUID); }
int32_t TZRData::IndexOfInt8(int8_t AValue) { ZRDATA_INDEX_OF(dtInt8, FInt8); }
int32_t TZRData::IndexOfInt16(int16_t AValue) { ZRDATA_INDEX_OF(dtInt16, FInt16); }
int32_t TZRData::IndexOfInteger(int32_t AValue) { ZRDATA_INDEX_OF(dtInteger, FInteger); }
int32_t TZRData::IndexOfInt64(int64_t AValue) { ZRDATA_INDEX_OF(dtInt64, FInt64); }

// Finds string and text items alike. The argument is ANSI and text items are UTF-16, so it is
// converted at the first text item met, and just once; a container of strings never pays for it.
int32_t TZRData::IndexOfString(std::string_view AValue) {
  EnsureUnpacked();
  bool converted = false;
  std::u16string asText;
  for (int32_t i = 0; i < FCount; ++i) {
    const TZRDataValue &v = FList[i].FValue;
    if (v.FType == dtString && v.StringView() == AValue) return i;
    if (v.FType == dtText) {
      if (!converted) {
        asText = Utf8ToUtf16(AnsiToUtf8(AValue));
        converted = true;
      }
      if (v.TextView() == asText) return i;
    }
  }
  return -1;
}

// The mirror of IndexOfString for a UTF-8 argument: the UTF-16 form is always needed, the ANSI
// form only once a string item turns up.
int32_t TZRData::IndexOfText(std::string_view AValue) {
  EnsureUnpacked();
  const std::u16string text = Utf8ToUtf16(AValue);
  bool converted = false;
  std::string asString;
  for (int32_t i = 0; i < FCount; ++i) {
    const TZRDataValue &v = FList[i].FValue;
    if (v.FType == dtText && v.TextView() == text) return i;
    if (v.FType == dtString) {
      if (!converted) {
        asString = Utf8ToAnsi(AValue);
        converted = true;
      }
      if (v.StringView() == asString) return i;
    }
  }
  return -1;
}

// ---- Whole-container operations ------------------------------------------------------------------------

bool TZRData::ContainsTextItems() {
  // The outermost container counts as level 1, as it does for copying.
  return ContainsTextItemsAt(1);
}

// Walks the whole tree without stopping at the first text item, so the log names them all. The
// level limit also ends the walk in a tree that contains itself.
bool TZRData::ContainsTextItemsAt(int32_t ALevel) {
  CheckCopyLevel(ALevel, "TZRData.ContainsTextItems");
  EnsureUnpacked();
  bool found = false;
  for (int32_t i = 0; i < FCount; ++i) {
    const TZRDataValue &v = FList[i].FValue;
    if (v.FType == dtText) {
      DebugWriteFmt("ZRData contains text item (%s)", FList[i].FName.GetName());
      found = true;
    } else if (v.FType == dtZRData) {
      auto *nested = dynamic_cast<TZRData *>(v.FZRData);
      // The nested call comes first in the condition, so it runs even when something was already
      // found. A container of another class cannot be told the level and is asked through its
      // interface.
      if (nested ? nested->ContainsTextItemsAt(ALevel + 1) : v.FZRData->ContainsTextItems()) found = true;
    }
  }
  return found;
}

void TZRData::Rename(int32_t AIndex, std::string_view ANewName) {
  CheckIndex(AIndex, "TZRData.Rename");
  // Unnamed items may occur many times, so an empty new name skips the test for a clash.
  if (!ANewName.empty()) {
    const int32_t other = IndexOfNameRaw(ANewName.data(), static_cast<int32_t>(ANewName.size()));
    // Finding the item itself is no clash, which allows a rename that changes only the letter
    // case.
    if (other >= 0 && other != AIndex)
      RaiseData(Format("TZRData.Rename: An entry named %s already exists", std::string(ANewName)));
  }
  FList[AIndex].FName.SetName(ANewName);
}

// Unlike the rename by index, this one takes a name over from another item instead of raising.
// With items A and B, renaming B to A leaves a single item A that holds B's value. False means the
// names were identical or the old one was not found.
bool TZRData::Rename(std::string_view AOldName, std::string_view ANewName) {
  if (AOldName == ANewName) return false;
  const int32_t i = IndexOf(AOldName);
  if (i < 0) return false;
  if (ANewName.empty()) {
    FList[i].FName.Release();
    return true;
  }
  // Looked up before the rename; afterwards the search could find the renamed item itself.
  const int32_t other = IndexOfNameRaw(ANewName.data(), static_cast<int32_t>(ANewName.size()));
  FList[i].FName.SetName(ANewName);
  // Done last: deleting moves the items behind it down, and i would no longer be right if the
  // other item stood before it.
  if (other >= 0 && other != i) DeleteRaw(other);
  return true;
}

void TZRData::CheckCopyLevel(int32_t ALevel, const char *ARoutine) {
  // A tree deeper than the stream form holds, or one that holds itself, would otherwise recurse until the
  // stack runs out.
  if (ALevel > ZRDataMaxNestingLevels) RaiseData(std::string(ARoutine) + ": Nesting deeper than 64 levels");
}

// Copies items into a container that was just made, duplicating nested containers level by level
// through further calls. It changes its target as it goes, so a failure leaves a partial copy; the
// callers work on a fresh container and drop it in that case.
void TZRData::AssignFrom(TZRData &ASource, int32_t ALevel, const char *ARoutine) {
  CheckCopyLevel(ALevel, ARoutine);
  ASource.EnsureUnpacked();
  const int32_t count = ASource.FCount;
  SetCountRaw(count);
  // The source's items are read afresh at each step and a nested one is held while it is copied: a pool of
  // the caller's, asked for the copies, may change the source meanwhile (which a copy does not allow, but
  // which must not make it touch freed items).
  for (int32_t i = 0; i < count && i < ASource.FCount; ++i) {
    FList[i].FName.CopyFrom(ASource.FList[i].FName);
    if (ASource.FList[i].FValue.FType == dtZRData) {
      // The extra reference keeps the nested container alive even if its item is removed from the
      // source during the copy.
      const ZRPtr<IZRData> nested(ASource.FList[i].FValue.FZRData);
      ZRPtr<IZRData> keep;
      TZRData *child = NewSiblingObject(keep);
      // Raises when the nested container is of another class, since its items cannot be reached
      // directly.
      child->AssignFrom(*FromInterface(nested.Get()), ALevel + 1, ARoutine);
      FList[i].FValue.SetZRData(keep);
    } else {
      FList[i].FValue.Copy(ASource.FList[i].FValue);
    }
  }
}

void TZRData::Assign(const ZRPtr<IZRData> &AData) {
  TZRData *source = FromInterface(AData.Get());
  // A container assigned to itself keeps what it holds.
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  // The copy is made apart and taken over whole, so a source that cannot be copied leaves this container
  // as it was.
  ZRPtr<IZRData> keep;
  TZRData *copy = NewSiblingObject(keep);
  // The copy starts at level 1, so the depth limit counts from the container being assigned.
  copy->AssignFrom(*source, 1, "TZRData.Assign");
  TakeItemsOf(*copy);
}

// Replaces this container's items by those of AWork, a container built for the purpose and already
// unpacked. Assign and AppendDataFrom end with it, so that what can fail has happened before this
// container changes.
void TZRData::TakeItemsOf(TZRData &AWork) {
  // An array must go back to the heap it came from, so the arrays can be exchanged only when both
  // containers use the same heap. AWork then holds the former items and releases them when it goes
  // itself.
  if (AWork.FByteStream.FHeap.Get() == FByteStream.FHeap.Get()) {
    if (FPacked.load(std::memory_order_acquire)) DropPackedBytes();
    std::swap(FList, AWork.FList);
    std::swap(FCount, AWork.FCount);
    std::swap(FCapacity, AWork.FCapacity);
    return;
  }
  // A work container on another heap: its items (plain records holding their references) move into an array
  // of this heap, made before anything changes; the former items are released once the new ones are in.
  void *p = nullptr;
  FByteStream.FHeap->ReallocMem(p, AWork.FCount * static_cast<int32_t>(sizeof(TZRDataItem)));
  if (AWork.FCount > 0) memcpy(p, static_cast<void *>(AWork.FList), static_cast<size_t>(AWork.FCount) * sizeof(TZRDataItem));
  if (FPacked.load(std::memory_order_acquire)) DropPackedBytes();
  TZRDataItem *oldList = FList;
  const int32_t oldCount = FCount;
  FList = static_cast<TZRDataItem *>(p);
  FCount = FCapacity = AWork.FCount;
  // The records now belong to this container. With the count at 0, AWork gives back only its array
  // and does not release the references a second time.
  AWork.FCount = 0;
  for (int32_t i = 0; i < oldCount; ++i) ReleaseItem(oldList[i]);
  void *old = oldList;
  // A size of 0 frees the former array, whose items have been released just above.
  FByteStream.FHeap->ReallocMem(old, 0);
}


// Nested containers are duplicated as well, so later changes to the clone's tree do not reach this
// one. If copying fails, the unfinished clone goes with its only reference.
ZRPtr<IZRData> TZRData::Clone() {
  ZRPtr<IZRData> keep;
  TZRData *copy = NewSiblingObject(keep);
  copy->AssignFrom(*this, 1, "TZRData.Clone");
  return keep;
}

// Items with a name replace the value of the item of that name or are added; unnamed ones are
// always added. {a=1, b=2} with {b=3, unnamed 4} gives {a=1, b=3, unnamed 4}. Appending a
// container to itself therefore repeats only its unnamed items. Null or an empty source changes
// nothing.
void TZRData::AppendDataFrom(const ZRPtr<IZRData> &AData) {
  TZRData *source = FromInterface(AData.Get());
  if (!source) return;
  source->EnsureUnpacked();
  EnsureUnpacked();
  const int32_t count = source->FCount;
  if (count == 0) return;
  // The result is built in a work container (sharing this container's values) and taken over whole, so an
  // append that fails part way (a nested container too deep to copy, an item beyond the limit, memory)
  // leaves this container as it was. The source may be this container: it is only read meanwhile.
  ZRPtr<IZRData> keep;
  TZRData *work = NewSiblingObject(keep);
  work->SetCountRaw(FCount);
  for (int32_t i = 0; i < FCount; ++i) {
    work->FList[i].FName.CopyFrom(FList[i].FName);
    work->FList[i].FValue.Copy(FList[i].FValue);
  }
  for (int32_t i = 0; i < count && i < source->FCount; ++i) {
    // Copied out, since the source's items may move or go while the value is being made.
    const std::string name = source->FList[i].FName.GetName();
    TNewValue value;
    value->Copy(source->FList[i].FValue);
    if (value->FType == dtZRData) {
      // Nested containers are duplicated; named ones replace the value of the item of their name.
      ZRPtr<IZRData> duplicate;
      NewSiblingObject(duplicate);
      // Level 2, because the duplicate will sit inside this container, which is level 1. The value
      // made above holds a reference to the original until the copy is complete, and only then
      // lets it go.
      FromInterface(duplicate.Get())->AssignFrom(*FromInterface(value->FZRData), 2, "TZRData.AppendDataFrom");
      value->Release();
      value->SetZRData(duplicate);
    }
    if (name.empty()) work->StoreNew(value.Get());
    else work->StoreByName(name, value.Get());
  }
  TakeItemsOf(*work);
}

void TZRData::QuickSort(int32_t L, int32_t R) {
  // Middle element as pivot, recursion into the smaller part only.
  do {
    int32_t i = L, j = R;
    // p is the pivot's index, not its value, so it has to follow the pivot when a swap moves it.
    // For C, A, B the pivot is A at 1; swapping positions 0 and 1 gives A, C, B and p becomes 0.
    // The second round, over positions 1 and 2, swaps C and B and finishes.
    int32_t p = L + (R - L) / 2;
    do {
      while (TZRDataItemName::Compare(FList[i].FName, FList[p].FName) < 0) ++i;
      while (TZRDataItemName::Compare(FList[j].FName, FList[p].FName) > 0) --j;
      if (i <= j) {
        // Whole records change places, names and values together, without counting references.
        // Items with equal names may end up in another order than before.
        if (i != j) std::swap(FList[i], FList[j]);
        if (p == i) p = j;
        else if (p == j) p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // The larger part is handled by the outer loop. The smaller one has at most half of the items,
    // so a million items need no more than about 20 nested calls.
    if (j - L < R - i) {
      if (L < j) QuickSort(L, j);
      L = i;
    } else {
      if (i < R) QuickSort(i, R);
      R = j;
    }
  } while (L < R);
}

void TZRData::Sort() {
  EnsureUnpacked();
  // QuickSort needs at least two items: for an empty container the right bound would be -1, and
  // its first comparison would read outside the array. Indexes and pointers obtained before
  // sorting no longer fit afterwards.
  if (FCount > 1) QuickSort(0, FCount - 1);
}

ZRPtr<IZRData> TZRData::ExtractData(std::string_view AName) { return ExtractData(std::vector<std::string>{std::string(AName)}); }

// Copies the named items into a new container, in the order of ANames and under the spelling given
// there; names not found are left out. The items also stay in this container. Values go over with
// Copy, without the duplicating of nested containers that Clone does.
ZRPtr<IZRData> TZRData::ExtractData(const std::vector<std::string> &ANames) {
  ZRPtr<IZRData> keep;
  TZRData *result = NewSiblingObject(keep);
  for (const std::string &name : ANames) {
    const int32_t i = IndexOf(name);
    if (i >= 0) result->AppendItemRaw(name).Copy(FList[i].FValue);
  }
  return keep;
}

// Removes the first match only and returns the index it had, or -1 when the name is absent. The
// items behind it move down by one, so indexes above the result have to be lowered.
int32_t TZRData::Remove(std::string_view AName) {
  const int32_t i = IndexOf(AName);
  if (i >= 0) DeleteRaw(i);
  return i;
}

int32_t TZRData::Remove(const TGUID &AName) { return Remove(std::string_view(GUIDToAnsiString(AName))); }

void TZRData::Delete(int32_t AIndex) {
  CheckIndex(AIndex, "TZRData.Delete");
  DeleteRaw(AIndex);
}

// Order does not count: a container with B, A matches the list A, B. The sizes must agree, and a
// GUID stored as a string is not found, since IndexOfGUID looks at GUID items only. Two empty
// lists match.
bool TZRData::CompareGUIDList(const std::vector<TGUID> &AGUIDs) {
  EnsureUnpacked();
  if (static_cast<size_t>(FCount) != AGUIDs.size()) return false;
  for (const TGUID &g : AGUIDs)
    if (IndexOfGUID(g) < 0) return false;
  return true;
}
