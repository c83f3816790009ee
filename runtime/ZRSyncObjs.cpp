/*
 * Implements locks that can report on themselves. A constructor picks bare, logging or statistics
 * operations from the flags and binds them as procedures that callers then run. A statistics entry
 * captures its caller and prepares its record before taking the lock, then updates counters,
 * free-time managers and the thread's record while holding it; a release does its bookkeeping
 * before letting go. Thread records stay in their list, so plain pointers to them remain usable.
 * The dump methods turn this shared state into data trees, and the universal synchronizer puts the
 * different lock kinds behind one set of begin and end procedures.
 */
#include "runtime/ZRSyncObjs.h"

#include <exception>
#include <mutex>
#include <unordered_set>

#include "platform/win/CodePage.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"

// These names supply the texts for the log-create line and for the LogFlags entry of a dump, both
// through SetToStringArray.
ZR_ENUM_TYPE_INFO(TZRCriticalSectionLogFlag, csDontRegister, csGenerateStats, csLogEnter, csLogLeave, csLogCollision,
                  csLogCreate, csLogDestroy);
ZR_ENUM_TYPE_INFO(TZRMREWLogFlag, rwDontRegister, rwGenerateStats, rwLogBeginRead, rwLogEndRead, rwLogBeginWrite,
                  rwLogEndWrite, rwLogSimultanReads, rwLogCollidedReadWithWrite, rwLogCollidedWriteWithRead,
                  rwLogCollidedWriteWithWrite, rwLogCreate, rwLogDestroy);

namespace {
using ZRSyncDetail::TSectionScope;
// Flags that put a lock into a diagnostic configuration: everything but "don't register", "log create"
// and "log destroy".
constexpr TZRCriticalSectionLogFlagsSet kCSLoggingMask = 0x9E & 0x7F;
// The result is 0x03FE, bits 1 to 9: with the flags numbered in the order listed above, that runs
// from rwGenerateStats to rwLogCollidedWriteWithWrite. The critical section's mask comes to 0x1E
// in the same way, bits 1 to 4. A lock whose flags all lie outside its mask gets the bare
// operations.
constexpr TZRMREWLogFlagsSet kRWLoggingMask = 0xF3FE & 0x0FFF;

// The process-wide tables of diagnosed locks. Nothing reads them; they exist for a debugger.
struct TLockTable {
  std::mutex Lock;
  // Made by the first Add and never deleted, so a lock destroyed late in the process's exit still
  // finds a usable set.
  std::unordered_set<const void *> *Items = nullptr;

  void Add(const void *ALock) {
    std::lock_guard g(Lock);
    if (!Items) Items = new std::unordered_set<const void *>();
    Items->insert(ALock);
  }
  // Erasing a pointer that was never added does nothing. The destructors rely on this: they call
  // Remove for every lock without the don't-register flag, including the bare ones that were not
  // added.
  void Remove(const void *ALock) {
    std::lock_guard g(Lock);
    if (Items) Items->erase(ALock);
  }
  size_t Count() {
    std::lock_guard g(Lock);
    return Items ? Items->size() : 0;
  }
};
TLockTable gDiagnosedSections;
TLockTable gDiagnosedMREWs;


// Holds the write side of the base multiple-reader lock for one scope, past any override of its operations.
class TBaseWriteScope {
public:
  explicit TBaseWriteScope(TMultiReadExclusiveWriteSynchronizer &ALock) : FLock(ALock) {
    FLock.TMultiReadExclusiveWriteSynchronizer::BeginWrite();
  }
  ~TBaseWriteScope() { FLock.TMultiReadExclusiveWriteSynchronizer::EndWrite(); }
  TBaseWriteScope(const TBaseWriteScope &) = delete;
  TBaseWriteScope &operator=(const TBaseWriteScope &) = delete;

private:
  TMultiReadExclusiveWriteSynchronizer &FLock;
};

// Holds a list's lock for one scope.
template <class L> class TListScope {
public:
  explicit TListScope(L &AList) : FList(AList) { FList->Lock(); }
  ~TListScope() { FList->Unlock(); }
  TListScope(const TListScope &) = delete;
  TListScope &operator=(const TListScope &) = delete;

private:
  L &FList;
};

// The plain function over a void pointer is the shape a TThreadMethod binds, so a bare lock can
// hand out the section's own address as the data, with no step in between.
void EnterSection(void *p) { EnterCriticalSection(static_cast<CRITICAL_SECTION *>(p)); }
void LeaveSection(void *p) { LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(p)); }
void NoOperation(void *) {}

// A universal synchronizer calls its lock's operations for ever after: a nil lock is refused when it is made.
template <class I> void RefuseNilLock(const ZRPtr<I> &ALock) {
  if (!ALock) throw EArgumentException("TZRUniversalSynchronizer: lock is nil");
}

// Null means the performance counter. A test can put its own tick source here, and every time
// stamp in this code then follows it.
std::atomic<int64_t (*)()> gStatsCounterSource{nullptr};

double TicksToSeconds(int64_t ATicks) {
  return static_cast<double>(ATicks) / static_cast<double>(ZRSyncStatsFrequency());
}

// Raises AValue to at least ACandidate.
template <class T> void RaiseTo(std::atomic<T> &AValue, T ACandidate) {
  // A failed exchange reloads cur, so the loop ends as soon as another thread has raised the value
  // far enough. With a value of 3 and a candidate of 5, a rival store of 7 makes cur 7 and nothing
  // is written; the maximum never falls.
  T cur = AValue.load(std::memory_order_relaxed);
  while (cur < ACandidate && !AValue.compare_exchange_weak(cur, ACandidate, std::memory_order_relaxed)) {
  }
}

// Counters are unsigned so that running over is defined, while the dump format takes signed 32-bit
// integers: a count from 2147483648 upwards is written as a negative number.
int32_t AsInteger(const std::atomic<uint32_t> &AValue) {
  return static_cast<int32_t>(AValue.load(std::memory_order_relaxed));
}

// Who called the lock operation: the captured stack, the caller's procedure name and its caller's short
// name. The capture skips this function, the configured routine and the bound-procedure thunk.
struct TCaller {
  TZRCallStackLocationInfoArray Stack;
  std::string Name;
  std::string From;
};

// Must stay a frame of its own. The 3 passed below counts frames from here, so if this function
// were inlined, the capture would skip the real caller as well. A stack that comes back empty or
// with one entry leaves the names empty instead of failing.
__attribute__((noinline)) TCaller IdentifyCaller() {
  TCaller c;
  c.Stack = GetCallStackLocations(3);
  if (!c.Stack.empty()) c.Name = c.Stack[0].ProcedureName;
  if (c.Stack.size() >= 2) c.From = ExtractShortProcName(c.Stack[1].ProcedureName);
  return c;
}

std::string DebugTextOf(const ZRPtr<IZRThreadItem> &AItem) { return AItem ? AItem->GetDebugText() : std::string(); }

// "procedure(a, b, c)".
void WriteProcCallLine(const TZRSourceLocation &ALoc, const std::vector<std::string> &AArgs) {
  std::string s = ProcNameOf(ALoc) + "(";
  for (size_t i = 0; i < AArgs.size(); ++i) {
    if (i) s += ", ";
    s += AArgs[i];
  }
  DebugWrite(s + ")");
}

// Adds an item to a wait queue and keeps the longest length seen. Waiters add at once, so the maximum is
// raised to the length this add made, never counted up: two adds that both read the old maximum before
// either raised it would otherwise count one step for two.
template <class L> ZRPtr<TZRWaitQueueThreadItem> Enqueue(L &AQueue, std::atomic<int32_t> &AMax,
                                                          const TZRCallStackLocationInfoArray &AStack) {
  ZRPtr<TZRWaitQueueThreadItem> item(new TZRWaitQueueThreadItem(AStack));
  // Add's result is used as the index of the new item, so one more is the queue's length with it:
  // index 2 means three waiters.
  RaiseTo(AMax, AQueue->Add(item) + 1);
  return item;
}

// Takes a wait item out of its queue again. Extracting reports nothing and so allocates nothing: it runs
// while the lock is held, where a failure could no longer be undone.
template <class L> void Unqueue(L &AQueue, const ZRPtr<TZRWaitQueueThreadItem> &AItem) noexcept {
  // The list stays locked from the search to the extraction, so the index found cannot shift in
  // between. Items are matched by address, and an item that is not in the queue leaves it
  // unchanged.
  TListScope<L> lock(AQueue);
  for (int32_t i = AQueue->GetCount() - 1; i >= 0; --i)
    if (AQueue->GetItem(i).Get() == AItem.Get()) {
      AQueue->Extract(i);
      break;
    }
}

// The calling thread's record in a list of thread records, or nullptr. Only a thread adds its own record
// and records stay for the lock's life, so an answer stays true while the thread goes on.
template <class TStat, class L> TStat *FindRecord(L &AList) {
  // A linear search by thread id. The list lock covers the scan because other threads may be
  // adding their first records; the pointer returned is used after the lock is left, which is why
  // records must not be removed while the lock object lives.
  const DWORD self = GetCurrentThreadId();
  TListScope<L> lock(AList);
  for (int32_t i = 0, n = AList->GetCount(); i < n; ++i) {
    TStat *rec = AList->GetItem(i).Get();
    if (rec->GetThreadID() == self) return rec;
  }
  return nullptr;
}

// Everything an entry does to the calling thread's record, made before the lock is taken: the record when
// the thread has one, else a new one to be added, and the texts the record takes on.
template <class TStat> struct TPreparedRecord {
  // After PrepareRecord exactly one of Found and Fresh is set. Found borrows a record that the
  // list owns; Fresh owns one that is not in the list yet and vanishes with this structure if the
  // entry fails before AddRecord.
  TStat *Found = nullptr;
  ZRPtr<TStat> Fresh;
  TZRThreadItem::TRefresh Refresh;
};

template <class TStat, class L>
TPreparedRecord<TStat> PrepareRecord(L &AList, const TZRCallStackLocationInfoArray &AStack, bool ARefreshFresh) {
  TPreparedRecord<TStat> r;
  r.Found = FindRecord<TStat>(AList);
  if (!r.Found) r.Fresh = ZRPtr<TStat>(new TStat(AStack));
  // The critical section passes false, since it only restamps a new record. The multiple-reader
  // lock passes true, because its begin steps swap the refresh into new records too: an empty
  // refresh would wipe the name and stack the constructor had just stored.
  if (r.Found || ARefreshFresh) r.Refresh = TZRThreadItem::PrepareRefresh(AStack);
  return r;
}

// Adds a new record to its list; the one step of an entry that may still fail once the lock is held.
template <class TStat, class L> TStat *AddRecord(L &AList, TPreparedRecord<TStat> &ARecord) {
  // A thread that already has a record returns here without touching the list, so only a thread's
  // first entry into a lock can fail at this point.
  if (ARecord.Found) return ARecord.Found;
  AList->Add(ARecord.Fresh);
  return ARecord.Fresh.Get();
}

// Runs a log line that a release writes before it lets go, and hands back its failure, so that the lock is
// released before the failure goes on to the caller.
template <class F> std::exception_ptr TryLine(F &&AWrite) noexcept {
  try {
    AWrite();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// The records of a list as nested dumps under their thread names, last record first.
template <class L> void WriteRecords(IZRData &AData, const char *ACountName, const char *ATreeName, L &AList) {
  // The lock is held for the whole dump, so the count written matches the number of records in the
  // tree. Each record's text lock is taken inside the list lock; keep that order, and never take a
  // list lock while holding a text lock.
  TListScope<L> lock(AList);
  int32_t n = AList->GetCount();
  AData.WriteInteger(ACountName, n);
  if (n > 0) {
    ZRPtr<IZRData> tree = AData.WriteZRData(ATreeName);
    for (int32_t i = n - 1; i >= 0; --i) {
      auto rec = AList->GetItem(i);
      tree->WriteZRData(Utf8ToAnsi(rec->ThreadName()), rec->SaveToZRData());
    }
  }
}

void WriteFlagNames(IZRData &AData, const TZREnumTypeInfo &AType, const void *ASet) {
  AData.WriteZRData("LogFlags")->AddStrings(SetToStringArray(AType, ASet));
}
} // namespace

// ---- Statistics counter --------------------------------------------------------------------------------------

int64_t ZRSyncStatsCounter() {
  if (auto source = gStatsCounterSource.load(std::memory_order_acquire)) return source();
  LONGLONG c = 0;
  QueryPerformanceCounter(&c);
  return c;
}

int64_t ZRSyncStatsFrequency() {
  // Set once, by the first caller, and safely when several threads call at once, as function-local
  // statics are. A frequency that is missing or not positive becomes 1, so that TicksToSeconds
  // never divides by zero.
  static const int64_t frequency = [] {
    LONGLONG f = 0;
    QueryPerformanceFrequency(&f);
    return f > 0 ? f : 1;
  }();
  return frequency;
}

// Null brings the performance counter back. The frequency is not replaced, so ticks from a test
// source are still divided by the real counter's frequency.
void SetSyncStatsCounterForTesting(int64_t (*ASource)()) { gStatsCounterSource.store(ASource, std::memory_order_release); }

// ---- Basic locks --------------------------------------------------------------------------------------------

void TCriticalSection::GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) {
  // The procedures carry the section's address and keep no reference to the lock. Whoever stores
  // them must keep the lock alive, as the universal synchronizer does through its FLock.
  AEnter = TThreadMethod{&EnterSection, &FSection};
  ALeave = TThreadMethod{&LeaveSection, &FSection};
}

void TZRNonRecursiveCriticalSection::GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) {
  AEnter = BindMethod<TZRNonRecursiveCriticalSection, &TZRNonRecursiveCriticalSection::Enter>(this);
  ALeave = BindMethod<TZRNonRecursiveCriticalSection, &TZRNonRecursiveCriticalSection::Leave>(this);
}

void TZRUnlimitedReadExclusiveWriteSynchronizer::GetSynchMethods(TThreadMethod &ABeginRead,
                                                                  TThreadMethod &AEndRead,
                                                                  TThreadMethod &ABeginWrite,
                                                                  TThreadMethod &AEndWrite) {
  // Reading does nothing at all: readers never wait and never hold a writer back. The lock only
  // keeps writers apart, so the data it covers must bear being read during a write.
  ABeginRead = TThreadMethod{&NoOperation, this};
  AEndRead = TThreadMethod{&NoOperation, this};
  ABeginWrite = TThreadMethod{&EnterSection, &FLock};
  AEndWrite = TThreadMethod{&LeaveSection, &FLock};
}

// ---- Thread items and records ------------------------------------------------------------------------------

TZRThreadItem::TZRThreadItem(const TZRCallStackLocationInfoArray &ACallStack)
    : FThreadID(GetCurrentThreadId()), FThreadName(GetCurrentThreadName()), FCallStack(ACallStack) {}

TZRThreadItem::~TZRThreadItem() = default;

TZRThreadItem::TRefresh TZRThreadItem::PrepareRefresh(const TZRCallStackLocationInfoArray &ACallStack) {
  return TRefresh{GetCurrentThreadName(), ACallStack};
}

void TZRThreadItem::Refresh(const TZRCallStackLocationInfoArray &ACallStack) { Refresh(PrepareRefresh(ACallStack)); }

// Swapping allocates nothing, which lets a thread that already holds the lock run this without any
// chance of failure. The old texts move into ARefresh and are freed by its owner, after the text
// lock has been left.
void TZRThreadItem::Refresh(TRefresh &&ARefresh) noexcept {
  std::lock_guard g(FTextLock);
  FThreadName.swap(ARefresh.Name);
  FCallStack.swap(ARefresh.Stack);
}

// Returns a copy made under the text lock, because the record's own thread may swap in new texts
// while another thread dumps or logs it.
std::string TZRThreadItem::ThreadName() {
  std::lock_guard g(FTextLock);
  return FThreadName;
}

// Level 0 is the procedure that called the lock operation, level 1 the one that called it. A
// negative level or one beyond the captured stack gives an empty string.
std::string TZRThreadItem::LongProcName(int32_t ALevel) {
  std::lock_guard g(FTextLock);
  if (ALevel < 0 || static_cast<size_t>(ALevel) >= FCallStack.size()) return {};
  return FCallStack[static_cast<size_t>(ALevel)].ProcedureName;
}

std::string TZRThreadItem::ShortProcName(int32_t ALevel) { return ExtractShortProcName(LongProcName(ALevel)); }

// For thread 12 named Main this gives "{12|Main}", the short name of the outer procedure, an arrow
// and the full name of the one that called the lock.
std::string TZRThreadItem::GetDebugText() {
  return Format("{%d|%s}%s -> %s", FThreadID, ThreadName(), ShortProcName(1), LongProcName(0));
}

ZRPtr<IZRData> TZRThreadItem::SaveToZRData() {
  ZRPtr<IZRData> data = NewZRData();
  WriteItems(*data);
  return data;
}

// Derived items call this version first and then add their own fields, so these entries lead every
// dump of an item.
void TZRThreadItem::WriteItems(IZRData &AData) {
  std::string name;
  TZRCallStackLocationInfoArray stack;
  {
    // Name and stack are copied together, so they come from the same refresh, and the tree is
    // built after the lock is left, so that an entering thread need not wait for it.
    std::lock_guard g(FTextLock);
    name = FThreadName;
    stack = FCallStack;
  }
  AData.WriteInteger("ThreadID", static_cast<int32_t>(FThreadID));
  AData.WriteText("ThreadName", name);
  ZRPtr<IZRData> calls = AData.WriteZRData("CallStack");
  // Levels are numbered from 1 in the dump: the entry named "1" is what LongProcName(0) returns.
  for (size_t i = 0; i < stack.size(); ++i)
    calls->WriteText(std::to_string(i + 1), Format("%s (ln=%d)", stack[i].ProcedureName, stack[i].LineNumber));
}

TZRWaitQueueThreadItem::TZRWaitQueueThreadItem(const TZRCallStackLocationInfoArray &ACallStack)
    : TZRThreadItem(ACallStack), FWaitSince(ZRSyncStatsCounter()) {}

void TZRWaitQueueThreadItem::WriteItems(IZRData &AData) {
  TZRThreadItem::WriteItems(AData);
  AData.WriteInt64("WaitSince", FWaitSince);
  // The name says milliseconds; the value has always been seconds, and readers expect seconds.
  AData.WriteDouble("ElapsedMiliSec", TicksToSeconds(ZRSyncStatsCounter() - FWaitSince));
}

TZRCSThreadStat::TZRCSThreadStat(const TZRCallStackLocationInfoArray &ACallStack)
    : TZRThreadItem(ACallStack), FLastEnteringTime(ZRSyncStatsCounter()) {}

void TZRCSThreadStat::Entered(const TZRCallStackLocationInfoArray &ACallStack) { EnterWith(PrepareRefresh(ACallStack)); }

// A session runs from one entry of this thread to its next, so the collisions of the last session
// are cleared here. The time stamp comes last, which keeps this bookkeeping out of the owned time.
void TZRCSThreadStat::EnterWith(TRefresh &&ARefresh) noexcept {
  FSessionCollisions.store(0, std::memory_order_relaxed);
  FEnters.fetch_add(1, std::memory_order_relaxed);
  Refresh(std::move(ARefresh));
  Restamp();
}

void TZRCSThreadStat::Restamp() noexcept { FLastEnteringTime.store(ZRSyncStatsCounter(), std::memory_order_relaxed); }

// Owned time grows only here: a thread that entered at tick 1000 and leaves at 1600 adds 600. A
// hold still in progress is therefore not in the total.
void TZRCSThreadStat::Leaved() {
  FLeaves.fetch_add(1, std::memory_order_relaxed);
  FTotalOwnedTime.fetch_add(ZRSyncStatsCounter() - FLastEnteringTime.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
}

// Called by the threads that run into this record's thread, not by that thread itself, hence the
// atomic counters. The second waiter of a session gets 1 back from the addition and raises the
// maximum to at least 2; the next entry clears the session's count but leaves the maximum.
void TZRCSThreadStat::Collided() {
  FCollisions.fetch_add(1, std::memory_order_relaxed);
  RaiseTo(FMaxSessionCollisions, FSessionCollisions.fetch_add(1, std::memory_order_relaxed) + 1);
}

void TZRCSThreadStat::WriteItems(IZRData &AData) {
  TZRThreadItem::WriteItems(AData);
  // Total and leave count are each loaded once, so the average written below is made from the same
  // figures as the dump shows.
  const int64_t owned = FTotalOwnedTime.load(std::memory_order_relaxed);
  const uint32_t leaves = FLeaves.load(std::memory_order_relaxed);
  AData.WriteInteger("Enters", AsInteger(FEnters));
  AData.WriteInteger("Leaves", static_cast<int32_t>(leaves));
  AData.WriteInteger("Collisions", AsInteger(FCollisions));
  AData.WriteInteger("SessionCollisions", AsInteger(FSessionCollisions));
  AData.WriteInteger("MaxSessionCollisions", AsInteger(FMaxSessionCollisions));
  AData.WriteInt64("TotalOwnedTime", owned);
  AData.WriteInt64("LastEnteringTime", FLastEnteringTime.load(std::memory_order_relaxed));
  AData.WriteDouble("TotalOwnedSec", TicksToSeconds(owned));
  // Left out until the first leave, since there is nothing to divide by. Leaves are the divisor,
  // not enters, because time is added on leaving: 3 seconds over 4 leaves give 0.75.
  if (leaves != 0) AData.WriteDouble("AvgOwnedSec", TicksToSeconds(owned) / leaves);
}

TZRMREWThreadStat::TZRMREWThreadStat(const TZRCallStackLocationInfoArray &ACallStack) : TZRThreadItem(ACallStack) {}

void TZRMREWThreadStat::BeginRead(const TZRCallStackLocationInfoArray &ACallStack) {
  BeginReadWith(PrepareRefresh(ACallStack));
}

// Runs for new and found records alike and counts the begin itself, unlike the critical section's
// record, where a new one already counts its first entry. The stamp is taken last, so the time of
// the refresh is not counted as owned.
void TZRMREWThreadStat::BeginReadWith(TRefresh &&ARefresh) noexcept {
  FSessionReadCollisions.store(0, std::memory_order_relaxed);
  FBeginReads.fetch_add(1, std::memory_order_relaxed);
  Refresh(std::move(ARefresh));
  FLastReadEnteringTime.store(ZRSyncStatsCounter(), std::memory_order_relaxed);
}

void TZRMREWThreadStat::EndRead() {
  FEndReads.fetch_add(1, std::memory_order_relaxed);
  FTotalOwnedReadTime.fetch_add(ZRSyncStatsCounter() - FLastReadEnteringTime.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
}

void TZRMREWThreadStat::BeginWrite(const TZRCallStackLocationInfoArray &ACallStack) {
  BeginWriteWith(PrepareRefresh(ACallStack));
}

void TZRMREWThreadStat::BeginWriteWith(TRefresh &&ARefresh) noexcept {
  FSessionWriteCollisions.store(0, std::memory_order_relaxed);
  FBeginWrites.fetch_add(1, std::memory_order_relaxed);
  Refresh(std::move(ARefresh));
  FLastWriteEnteringTime.store(ZRSyncStatsCounter(), std::memory_order_relaxed);
}

void TZRMREWThreadStat::EndWrite() {
  FEndWrites.fetch_add(1, std::memory_order_relaxed);
  FTotalOwnedWriteTime.fetch_add(ZRSyncStatsCounter() - FLastWriteEnteringTime.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
}

// Called on the writer's record by a thread that wants to read. The name tells what the waiting
// thread wanted, not what this record's thread was doing.
void TZRMREWThreadStat::CollidedWithRead() {
  FReadCollisions.fetch_add(1, std::memory_order_relaxed);
  RaiseTo(FMaxSessionReadCollisions, FSessionReadCollisions.fetch_add(1, std::memory_order_relaxed) + 1);
}

void TZRMREWThreadStat::CollidedWithWrite() {
  FWriteCollisions.fetch_add(1, std::memory_order_relaxed);
  RaiseTo(FMaxSessionWriteCollisions, FSessionWriteCollisions.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The reads this thread holds now, nested ones included. Unsigned subtraction keeps the answer
// right after a counter has run over: 2 begins past the turn less 4294967295 ends gives 3.
int32_t TZRMREWThreadStat::GetCurrentReads() const {
  return static_cast<int32_t>(FBeginReads.load(std::memory_order_relaxed) - FEndReads.load(std::memory_order_relaxed));
}

int32_t TZRMREWThreadStat::GetCurrentWrites() const {
  return static_cast<int32_t>(FBeginWrites.load(std::memory_order_relaxed) -
                              FEndWrites.load(std::memory_order_relaxed));
}

void TZRMREWThreadStat::WriteItems(IZRData &AData) {
  TZRThreadItem::WriteItems(AData);
  const uint32_t endReads = FEndReads.load(std::memory_order_relaxed);
  const uint32_t endWrites = FEndWrites.load(std::memory_order_relaxed);
  const int64_t readTime = FTotalOwnedReadTime.load(std::memory_order_relaxed);
  const int64_t writeTime = FTotalOwnedWriteTime.load(std::memory_order_relaxed);
  AData.WriteInteger("BeginReads", AsInteger(FBeginReads));
  AData.WriteInteger("EndReads", static_cast<int32_t>(endReads));
  AData.WriteInteger("BeginWrites", AsInteger(FBeginWrites));
  AData.WriteInteger("EndWrites", static_cast<int32_t>(endWrites));
  AData.WriteInteger("ReadCollisions", AsInteger(FReadCollisions));
  AData.WriteInteger("WriteCollisions", AsInteger(FWriteCollisions));
  AData.WriteInteger("SessionReadCollisions", AsInteger(FSessionReadCollisions));
  AData.WriteInteger("MaxSessionReadCollisions", AsInteger(FMaxSessionReadCollisions));
  AData.WriteInteger("SessionWriteCollisions", AsInteger(FSessionWriteCollisions));
  AData.WriteInteger("MaxSessionWriteCollisions", AsInteger(FMaxSessionWriteCollisions));
  AData.WriteInt64("TotalOwnedReadTime", readTime);
  AData.WriteInt64("TotalOwnedWriteTime", writeTime);
  AData.WriteInt64("LastReadEnteringTime", FLastReadEnteringTime.load(std::memory_order_relaxed));
  AData.WriteInt64("LastWriteEnteringTime", FLastWriteEnteringTime.load(std::memory_order_relaxed));
  AData.WriteDouble("TotalOwnedReadSec", TicksToSeconds(readTime));
  AData.WriteDouble("TotalOwnedWriteSec", TicksToSeconds(writeTime));
  if (endReads != 0) AData.WriteDouble("AvgOwnedReadSec", TicksToSeconds(readTime) / endReads);
  if (endWrites != 0) AData.WriteDouble("AvgOwnedWriteSec", TicksToSeconds(writeTime) / endWrites);
}

// A new manager counts as free from its creation. FFreeSince is initialised from FCreateTime, so
// FCreateTime must stay declared before it.
TZRFreeTimeMgr::TZRFreeTimeMgr() : FCreateTime(ZRSyncStatsCounter()), FFreeSince(FCreateTime) {}

// Only the step from no holder to one closes a free span; nested holds and further readers just
// raise the count. Created at tick 100 and first blocked at 150, the manager has collected 50, and
// a second holder at 160 changes nothing but the count.
void TZRFreeTimeMgr::BeginBlocked() {
  if (FBlockCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1) {
    const int64_t now = ZRSyncStatsCounter();
    FLockedSince.store(now, std::memory_order_relaxed);
    FCollectedFreeTime.fetch_add(now - FFreeSince.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

// Each call must match one BeginBlocked. A new free span starts when the last holder goes, not
// when the first one does.
void TZRFreeTimeMgr::EndBlocked() {
  if (FBlockCount.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0)
    FFreeSince.store(ZRSyncStatsCounter(), std::memory_order_relaxed);
}

// Measures from the latest change from free to blocked and does not check that a holder remains.
// LockTimeInSec of both locks therefore looks at the hold counters before it asks.
double TZRFreeTimeMgr::BlockedTimeInSec() {
  return TicksToSeconds(ZRSyncStatsCounter() - FLockedSince.load(std::memory_order_relaxed));
}

ZRPtr<IZRData> TZRFreeTimeMgr::SaveToZRData() {
  const int64_t now = ZRSyncStatsCounter();
  const int32_t blocks = FBlockCount.load(std::memory_order_relaxed);
  const int64_t freeSince = FFreeSince.load(std::memory_order_relaxed);
  const int64_t stored = FCollectedFreeTime.load(std::memory_order_relaxed);
  // A free span still running is not stored yet, so it is added for the dump: with 50 stored, free
  // since tick 200 and now at 230, the dump shows 80. The stored total itself is not changed.
  const int64_t collected = stored + (blocks == 0 ? now - freeSince : 0);
  const int64_t elapsed = now - FCreateTime;
  ZRPtr<IZRData> data = NewZRData();
  data->WriteInteger("BlockCount", blocks);
  data->WriteInt64("CreateTime", FCreateTime);
  data->WriteInt64("ElapsedTime", elapsed);
  data->WriteInt64("FreeSince", freeSince);
  data->WriteInt64("LockedSince", FLockedSince.load(std::memory_order_relaxed));
  data->WriteInt64("CollectedFreeTime", collected);
  // A manager dumped in the tick it was made has no elapsed time to divide by.
  data->WriteDouble("FreeTimeRatio", elapsed > 0 ? static_cast<double>(stored) / static_cast<double>(elapsed) : 0.0);
  return data;
}

// ---- TZRSynchronObject and TZRCriticalSection --------------------------------------------------------------

TZRSynchronObject::TZRSynchronObject(TZRCriticalSectionLogFlagsSet ALogOptions, TZRSourceLocation ALoc) {
  // The location text is made only for statistics locks; others keep an empty CreateLine and are
  // spared the cost.
  if (ALogOptions & CSFlag(csGenerateStats)) FCreateLine = ProcLocationOf(ALoc);
}

ZRPtr<IZRData> TZRSynchronObject::SaveToZRData() {
  ZRPtr<IZRData> data = NewZRData();
  data->WriteText("CreateLine", FCreateLine);
  return data;
}

TZRCriticalSection::TZRCriticalSection(TZRCriticalSectionLogFlagsSet ALogOptions, TZRSourceLocation ALoc)
    : TZRSynchronObject(ALogOptions, ALoc), FLogFlags(ALogOptions) {
  InitializeCriticalSection(&FSection);
  // Statistics win over plain logging when both are asked for, because the statistics operations
  // also write the enter, leave and collision lines their flags request.
  if (ALogOptions & kCSLoggingMask) {
    if (ALogOptions & CSFlag(csGenerateStats)) {
      FAcquireProc = BindMethod<TZRCriticalSection, &TZRCriticalSection::StatsAcquire>(this);
      FReleaseProc = BindMethod<TZRCriticalSection, &TZRCriticalSection::StatsRelease>(this);
      // These three objects exist only in the statistics configuration. The time query and the
      // dump test them for null to tell which configuration they are in, so they must be made
      // together.
      FFreeTimeMgr = ZRPtr<IZRFreeTimeMgr>(new TZRFreeTimeMgr());
      FThreadStats = ZRPtr<TZRList<ZRPtr<TZRCSThreadStat>>>(new TZRList<ZRPtr<TZRCSThreadStat>>());
      FWaitQueue = ZRPtr<TZRList<ZRPtr<TZRWaitQueueThreadItem>>>(new TZRList<ZRPtr<TZRWaitQueueThreadItem>>());
    } else {
      FAcquireProc = BindMethod<TZRCriticalSection, &TZRCriticalSection::LoggedAcquire>(this);
      FReleaseProc = BindMethod<TZRCriticalSection, &TZRCriticalSection::LoggedRelease>(this);
    }
  } else {
    // The bare pair goes straight to the system section and touches no counter, so such a lock
    // always shows a lock counter of 0 in its dump.
    FAcquireProc = TThreadMethod{&EnterSection, &FSection};
    FReleaseProc = TThreadMethod{&LeaveSection, &FSection};
  }
  if (ALogOptions & CSFlag(csLogCreate))
    WriteProcCallLine(TZRSourceLocation::current(),
                      SetToStringArray(EnumTypeInfo<TZRCriticalSectionLogFlag>(), &ALogOptions));
  // Last, so that a constructor that raises leaves nothing registered.
  if ((ALogOptions & kCSLoggingMask) && !(ALogOptions & CSFlag(csDontRegister))) gDiagnosedSections.Add(this);
}

TZRCriticalSection::~TZRCriticalSection() {
  if (FLogFlags & CSFlag(csLogDestroy)) {
    try {
      WriteProcCallLine(TZRSourceLocation::current(), {std::to_string(FLockCounter.load())});
    } catch (...) {
      // A destructor cannot pass the failure of a diagnostic line on.
    }
  }
  // A thread that still holds the section releases it through the records and items below: wait for it.
  { TSectionScope wait(FSection); }
  // Runs after the wait above, so a debugger looking at the table still finds the lock while its
  // last holder is leaving.
  if (!(FLogFlags & CSFlag(csDontRegister))) gDiagnosedSections.Remove(this);
  DeleteCriticalSection(&FSection);
}

// The pointer is copied under the item lock, because an acquiring thread may swap in its own item
// at any moment; the copy keeps the old item alive for the caller.
ZRPtr<IZRThreadItem> TZRCriticalSection::GetLogCollisionThread() {
  std::lock_guard g(FItemLock);
  return FLogCollisionThread;
}

// The logging configuration fills the first source and the statistics configuration the second.
// Neither release clears them, so the answer is the thread that entered last, even if it has left
// since. A bare lock has neither and gives an empty pointer.
ZRPtr<IZRThreadItem> TZRCriticalSection::LastLocker() {
  if (ZRPtr<IZRThreadItem> item = GetLogCollisionThread()) return item;
  return ZRPtr<IZRThreadItem>(FLockingThreadStat.load(std::memory_order_acquire));
}

// What can fail (the caller's stack, the lines, the thread item) happens before the section is entered.
__attribute__((noinline)) void TZRCriticalSection::LoggedAcquire() {
  TCaller caller = IdentifyCaller();
  if (FLogFlags & CSFlag(csLogEnter)) DebugWriteFmt("CS-ENTER: %s (from %s)", caller.Name, caller.From);
  ZRPtr<IZRThreadItem> item(new TZRThreadItem(caller.Stack));
  // Trying first is how a collision is noticed: a failed try means that another thread is inside
  // right now, and only then is the collision line written and the blocking entry made.
  if (!TryEnterCriticalSection(&FSection)) {
    if (FLogFlags & CSFlag(csLogCollision))
      DebugWriteFmt("%s (from %s) CS-COLLIDED with %s", caller.Name, caller.From, DebugTextOf(GetLogCollisionThread()));
    EnterCriticalSection(&FSection);
  }
  FLockCounter.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard g(FItemLock);
  // The previous item ends up in the local variable, which was declared before the guard and so is
  // released after the item lock is left.
  FLogCollisionThread.Swap(item);
}

__attribute__((noinline)) void TZRCriticalSection::LoggedRelease() {
  std::exception_ptr failure;
  // The item is read while the section is still held. After leaving, another thread could already
  // have put its own item there, and the line would name the wrong procedure.
  if (FLogFlags & CSFlag(csLogLeave))
    failure = TryLine([&] {
      ZRPtr<IZRThreadItem> item = GetLogCollisionThread();
      DebugWriteFmt("CS-LEAVE: %s (from %s)", item ? item->LongProcName(0) : std::string(),
                    item ? item->ShortProcName(1) : std::string());
    });
  FLockCounter.fetch_sub(1, std::memory_order_relaxed);
  LeaveCriticalSection(&FSection);
  if (failure) std::rethrow_exception(failure);
}

void TZRCriticalSection::LeaveAfterFailure() noexcept { LeaveCriticalSection(&FSection); }

// Everything that allocates (the caller's stack, the lines, the wait item, the thread's record and its new
// texts) happens before the section is entered; once it is held, only adding a new thread's record to the
// list can fail, and then the section is left again before the failure goes on.
__attribute__((noinline)) void TZRCriticalSection::StatsAcquire() {
  TCaller caller = IdentifyCaller();
  if (FLogFlags & CSFlag(csLogEnter)) DebugWriteFmt("CS-ENTER: %s (from %s)", caller.Name, caller.From);
  TPreparedRecord<TZRCSThreadStat> record = PrepareRecord<TZRCSThreadStat>(FThreadStats, caller.Stack, false);
  if (!TryEnterCriticalSection(&FSection)) {
    // Read without holding the section, so it is the thread that last noted itself, which may have
    // left in the meantime. It is null when no entry has been completed yet, hence the tests
    // below.
    TZRCSThreadStat *holder = FLockingThreadStat.load(std::memory_order_acquire);
    if (FLogFlags & CSFlag(csLogCollision))
      DebugWriteFmt("%s (from %s) CS-COLLIDED with %s", caller.Name, caller.From,
                    holder ? holder->GetDebugText() : std::string());
    // Queued before blocking, so that a dump and the holder's leave line can see this thread wait.
    // It is taken out again only once the section is entered.
    ZRPtr<TZRWaitQueueThreadItem> wait = Enqueue(FWaitQueue, FMaxQueueLength, caller.Stack);
    FCollisions.fetch_add(1, std::memory_order_relaxed);
    if (holder) holder->Collided();
    EnterCriticalSection(&FSection);
    Unqueue(FWaitQueue, wait);
  }
  TZRCSThreadStat *stat;
  try {
    stat = AddRecord(FThreadStats, record);
  } catch (...) {
    LeaveAfterFailure();
    throw;
  }
  // From here to the end nothing may fail: all counts are raised after the last step that can
  // raise, so the failure path above has only the section to give back.
  FLockCounter.fetch_add(1, std::memory_order_relaxed);
  FFreeTimeMgr->BeginBlocked();
  FEnters.fetch_add(1, std::memory_order_relaxed);
  FLockingThreadStat.store(stat, std::memory_order_release);
  // A new record was stamped when it was made, before any wait for the section. Stamping it again
  // now keeps the waiting time out of the owned time.
  if (record.Found)
    stat->EnterWith(std::move(record.Refresh));
  else
    stat->Restamp(); // a new record counts this entry from its construction
}

__attribute__((noinline)) void TZRCriticalSection::StatsRelease() {
  // While the caller holds the section this is its own record, since only a thread that has
  // entered stores one.
  TZRCSThreadStat *stat = FLockingThreadStat.load(std::memory_order_acquire);
  std::exception_ptr failure;
  if (FLogFlags & CSFlag(csLogLeave))
    failure = TryLine([&] {
      DebugWriteFmt("CS-LEAVE: %s (from %s); %d threads wait", stat ? stat->LongProcName(0) : std::string(),
                    stat ? stat->ShortProcName(1) : std::string(), FWaitQueue->GetCount());
    });
  // All of this must come before the section is left. Afterwards the next thread may enter and
  // start its own blocked span and counts, and the two would mix.
  FLeaves.fetch_add(1, std::memory_order_relaxed);
  if (stat) stat->Leaved();
  FFreeTimeMgr->EndBlocked();
  FLockCounter.fetch_sub(1, std::memory_order_relaxed);
  LeaveCriticalSection(&FSection);
  if (failure) std::rethrow_exception(failure);
}

// A real entry is tried, so on success it has to be left again, which the scope does for the
// section already entered. The answer may be out of date as soon as it is given. A thread that
// holds the section itself gets false, since critical sections let their owner in again.
bool TZRCriticalSection::IsLocked() {
  if (!TryEnterCriticalSection(&FSection)) return true;
  TSectionScope entered(FSection, true);
  return false;
}

// Gives 0 when no locker was ever noted, which is always so for a bare lock; otherwise the last
// locker, present or past.
uint32_t TZRCriticalSection::LockingThreadID() {
  ZRPtr<IZRThreadItem> item = LastLocker();
  return item ? item->GetThreadID() : 0;
}

std::string TZRCriticalSection::GetLockerDebugText() { return DebugTextOf(LastLocker()); }

// Gives -1 when no statistics are kept, 0 when nobody holds the lock, and otherwise the seconds
// since it last went from free to held.
double TZRCriticalSection::LockTimeInSec() {
  if (!FFreeTimeMgr) return -1;
  if (FLockCounter.load(std::memory_order_relaxed) <= 0) return 0;
  return FFreeTimeMgr->BlockedTimeInSec();
}

ZRPtr<IZRData> TZRCriticalSection::SaveToZRData() {
  // The section is not entered, so a lock that some thread is holding can still be dumped. The
  // values are loaded one after another while others may run, so they can belong to slightly
  // different moments.
  ZRPtr<IZRData> data = TZRSynchronObject::SaveToZRData();
  data->WriteInteger("LockCounter", FLockCounter.load(std::memory_order_relaxed));
  data->WriteInteger("Enters", AsInteger(FEnters));
  data->WriteInteger("Leaves", AsInteger(FLeaves));
  data->WriteInteger("Collisions", AsInteger(FCollisions));
  if (FLogFlags != 0) WriteFlagNames(*data, EnumTypeInfo<TZRCriticalSectionLogFlag>(), &FLogFlags);
  if (TZRCSThreadStat *stat = FLockingThreadStat.load(std::memory_order_acquire))
    data->WriteZRData("LockingThreadStat", stat->SaveToZRData());
  if (ZRPtr<IZRThreadItem> item = GetLogCollisionThread()) data->WriteZRData("LogCollisionThread", item->SaveToZRData());
  // The platform record's own fields have no counterpart in this lock.
  ZRPtr<IZRData> section = data->WriteZRData("CriticalSection");
  section->WriteInteger("LockCount", 0);
  section->WriteInteger("RecursionCount", 0);
  section->WriteInteger("OwningThread", 0);
  section->WriteInteger("LockSemaphore", 0);
  if (FFreeTimeMgr) data->WriteZRData("FreeTime", FFreeTimeMgr->SaveToZRData());
  data->WriteDouble("LockTimeInSec", LockTimeInSec());
  if (FThreadStats) WriteRecords(*data, "ThreadStatsCount", "ThreadStats", FThreadStats);
  if (FWaitQueue) WriteRecords(*data, "WaitQueueLength", "WaitQueue", FWaitQueue);
  data->WriteInteger("MaxQueueLength", FMaxQueueLength.load(std::memory_order_relaxed));
  return data;
}

size_t TZRCriticalSection::RegisteredCount() { return gDiagnosedSections.Count(); }

// ---- TZRMREWSynchronizer ----------------------------------------------------------------------------------

namespace {
void BaseBeginRead(void *p) { static_cast<TMultiReadExclusiveWriteSynchronizer *>(p)->BeginRead(); }
void BaseEndRead(void *p) { static_cast<TMultiReadExclusiveWriteSynchronizer *>(p)->EndRead(); }
bool BaseBeginWrite(void *p) { return static_cast<TMultiReadExclusiveWriteSynchronizer *>(p)->BeginWrite(); }
void BaseEndWrite(void *p) { static_cast<TMultiReadExclusiveWriteSynchronizer *>(p)->EndWrite(); }
} // namespace

TZRMREWSynchronizer::TZRMREWSynchronizer(TZRMREWLogFlagsSet ALogOptions, TZRSourceLocation ALoc)
    : FLogFlags(ALogOptions) {
  if (ALogOptions & RWFlag(rwGenerateStats)) FCreateLine = ProcLocationOf(ALoc);
  // The same three-way choice as in the critical section: statistics first, then logging, then the
  // base lock alone.
  if (ALogOptions & kRWLoggingMask) {
    if (ALogOptions & RWFlag(rwGenerateStats)) {
      FBeginReadProc = BindMethod<TZRMREWSynchronizer, &TZRMREWSynchronizer::StatsBeginRead>(this);
      FEndReadProc = BindMethod<TZRMREWSynchronizer, &TZRMREWSynchronizer::StatsEndRead>(this);
      // BindMethod makes procedures without a result, so this thunk is written by hand to hand the
      // Boolean on. The empty asm statement keeps the call from becoming a tail call; without it
      // the thunk's frame would be missing and IdentifyCaller would skip one caller too many.
      FBeginWriteFunc = {[](void *p) {
                           const bool result = static_cast<TZRMREWSynchronizer *>(p)->StatsBeginWrite();
                           asm volatile(""); // a frame of its own, as BindMethod's
                           return result;
                         },
                         this};
      FEndWriteProc = BindMethod<TZRMREWSynchronizer, &TZRMREWSynchronizer::StatsEndWrite>(this);
      // Reads and writes are timed apart, so a dump can tell how long the lock was free of each.
      FReadFreeTimeMgr = ZRPtr<IZRFreeTimeMgr>(new TZRFreeTimeMgr());
      FWriteFreeTimeMgr = ZRPtr<IZRFreeTimeMgr>(new TZRFreeTimeMgr());
      FThreadStats = ZRPtr<TZRList<ZRPtr<TZRMREWThreadStat>>>(new TZRList<ZRPtr<TZRMREWThreadStat>>());
      FReadWaitQueue = ZRPtr<TZRList<ZRPtr<TZRWaitQueueThreadItem>>>(new TZRList<ZRPtr<TZRWaitQueueThreadItem>>());
      FWriteWaitQueue = ZRPtr<TZRList<ZRPtr<TZRWaitQueueThreadItem>>>(new TZRList<ZRPtr<TZRWaitQueueThreadItem>>());
    } else {
      FBeginReadProc = BindMethod<TZRMREWSynchronizer, &TZRMREWSynchronizer::LoggedBeginRead>(this);
      FEndReadProc = BindMethod<TZRMREWSynchronizer, &TZRMREWSynchronizer::LoggedEndRead>(this);
      FBeginWriteFunc = {[](void *p) {
                           const bool result = static_cast<TZRMREWSynchronizer *>(p)->LoggedBeginWrite();
                           asm volatile(""); // a frame of its own, as BindMethod's
                           return result;
                         },
                         this};
      FEndWriteProc = BindMethod<TZRMREWSynchronizer, &TZRMREWSynchronizer::LoggedEndWrite>(this);
    }
  } else {
    // The functions above cast the void pointer back to the base class, so it must be made from a
    // base pointer. The address of the whole object need not be that of its base part.
    auto *base = static_cast<TMultiReadExclusiveWriteSynchronizer *>(this);
    FBeginReadProc = TThreadMethod{&BaseBeginRead, base};
    FEndReadProc = TThreadMethod{&BaseEndRead, base};
    FBeginWriteFunc = TZRMREWBeginWriteMethod{&BaseBeginWrite, base};
    FEndWriteProc = TThreadMethod{&BaseEndWrite, base};
  }
  if (ALogOptions & RWFlag(rwLogCreate))
    WriteProcCallLine(TZRSourceLocation::current(), SetToStringArray(EnumTypeInfo<TZRMREWLogFlag>(), &ALogOptions));
  // Last, so that a constructor that raises leaves nothing registered.
  if ((ALogOptions & kRWLoggingMask) && !(ALogOptions & RWFlag(rwDontRegister))) gDiagnosedMREWs.Add(this);
}

TZRMREWSynchronizer::~TZRMREWSynchronizer() {
  if (FLogFlags & RWFlag(rwLogDestroy)) {
    try {
      WriteProcCallLine(TZRSourceLocation::current(),
                        {std::to_string(FReadCounter.load()), std::to_string(FWriteCounter.load())});
    } catch (...) {
      // A destructor cannot pass the failure of a diagnostic line on.
    }
  }
  // The base lock's destructor waits for the holders too, but only after this object's records, queues and
  // thread items are gone, and a holder's end still reads them: wait while they exist.
  { TBaseWriteScope wait(*this); }
  if (!(FLogFlags & RWFlag(rwDontRegister))) gDiagnosedMREWs.Remove(this);
}

// Hands out the procedures the constructor chose, so callers run the logging or statistics
// operations without knowing of them. They point at this object and hold no reference to it.
// Begin-write has its own type because it returns a Boolean.
void TZRMREWSynchronizer::GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead,
                                          TZRMREWBeginWriteMethod &ABeginWrite, TThreadMethod &AEndWrite) {
  ABeginRead = FBeginReadProc;
  AEndRead = FEndReadProc;
  ABeginWrite = FBeginWriteFunc;
  AEndWrite = FEndWriteProc;
}

ZRPtr<IZRThreadItem> TZRMREWSynchronizer::GetLogCollisionThread() {
  std::lock_guard g(FItemLock);
  return FLogCollisionThread;
}

// Both sources are filled by write operations only, so a thread that merely reads is never
// reported. As with the critical section, the last writer stays on record after it has ended its
// write.
ZRPtr<IZRThreadItem> TZRMREWSynchronizer::LastWriter() {
  if (ZRPtr<IZRThreadItem> item = GetLogCollisionThread()) return item;
  return ZRPtr<IZRThreadItem>(FWritingThreadStat.load(std::memory_order_acquire));
}

uint32_t TZRMREWSynchronizer::WritingThreadID() {
  ZRPtr<IZRThreadItem> item = LastWriter();
  return item ? item->GetThreadID() : 0;
}

std::string TZRMREWSynchronizer::GetWriterDebugText() { return DebugTextOf(LastWriter()); }

__attribute__((noinline)) void TZRMREWSynchronizer::LoggedBeginRead() {
  TCaller caller = IdentifyCaller();
  if (FLogFlags & RWFlag(rwLogBeginRead)) DebugWriteFmt("MREW-BEGINREAD: %s (from %s)", caller.Name, caller.From);
  // Checked before the base lock is asked, since by the time the read is let in, the writer it
  // waited for would be gone.
  if ((FLogFlags & RWFlag(rwLogCollidedReadWithWrite)) && FWriteCounter.load(std::memory_order_relaxed) > 0) {
    ZRPtr<IZRThreadItem> writer = GetLogCollisionThread();
    // A thread that reads while it holds the write itself does not collide with anyone, so no line
    // is written for it.
    if (writer && writer->GetThreadID() != GetCurrentThreadId())
      DebugWriteFmt("%s (from %s) MREW-CollidedREADwithWRITE: %s", caller.Name, caller.From, writer->GetDebugText());
  }
  TMultiReadExclusiveWriteSynchronizer::BeginRead();
  // The counter includes this read: the first reader gets 1 and passes by, the second gets 2 and
  // counts as simultaneous.
  if (FReadCounter.fetch_add(1, std::memory_order_relaxed) + 1 > 1) {
    if (FLogFlags & RWFlag(rwLogSimultanReads)) {
      try {
        DebugWriteFmt("MREW-SIMULTANREAD: %s (from %s)", caller.Name, caller.From);
      } catch (...) {
        // The read that raises is not held.
        FReadCounter.fetch_sub(1, std::memory_order_relaxed);
        TMultiReadExclusiveWriteSynchronizer::EndRead();
        throw;
      }
    }
    FSimultaneousReads.fetch_add(1, std::memory_order_relaxed);
  }
}

__attribute__((noinline)) void TZRMREWSynchronizer::LoggedEndRead() {
  // An end without its begin changes nothing: the counter belongs to the threads that do read.
  if (!ThreadReads()) return;
  std::exception_ptr failure;
  if (FLogFlags & RWFlag(rwLogEndRead)) {
    try { // inline, not in a helper: the names are counted in frames from here
      DebugWriteFmt("MREW-ENDREAD: %s (from %s)", GetCallerProcName(3), GetCallerProcName(4));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Lowered while the read is still held, so that a writer let in by the next call should not find
  // this read in the counter.
  FReadCounter.fetch_sub(1, std::memory_order_relaxed);
  TMultiReadExclusiveWriteSynchronizer::EndRead();
  if (failure) std::rethrow_exception(failure);
}

__attribute__((noinline)) bool TZRMREWSynchronizer::LoggedBeginWrite() {
  TCaller caller = IdentifyCaller();
  if (FLogFlags & RWFlag(rwLogBeginWrite)) DebugWriteFmt("MREW-BEGINWRITE: %s (from %s)", caller.Name, caller.From);
  if ((FLogFlags & RWFlag(rwLogCollidedWriteWithWrite)) && FWriteCounter.load(std::memory_order_relaxed) > 0) {
    ZRPtr<IZRThreadItem> writer = GetLogCollisionThread();
    if (writer && writer->GetThreadID() != GetCurrentThreadId())
      DebugWriteFmt("%s (from %s) MREW-CollidedWRITEwithWRITE: %s", caller.Name, caller.From, writer->GetDebugText());
  }
  ZRPtr<IZRThreadItem> item(new TZRThreadItem(caller.Stack)); // before the lock: it may fail
  const bool result = TMultiReadExclusiveWriteSynchronizer::BeginWrite();
  // The write is counted whatever Boolean the base lock gave. That answer is only handed on and
  // does not say whether the lock is held.
  FWriteCounter.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard g(FItemLock);
    FLogCollisionThread.Swap(item);
  }
  return result;
}

__attribute__((noinline)) void TZRMREWSynchronizer::LoggedEndWrite() {
  // A thread that holds no write stops here, before any counter or line, so an unmatched end
  // cannot release another thread's write.
  if (!ThreadWrites()) return;
  std::exception_ptr failure;
  if (FLogFlags & RWFlag(rwLogEndWrite))
    failure = TryLine([&] {
      ZRPtr<IZRThreadItem> item = GetLogCollisionThread();
      DebugWriteFmt("MREW-ENDWRITE: %s (from %s)", item ? item->LongProcName(0) : std::string(),
                    item ? item->ShortProcName(1) : std::string());
    });
  FWriteCounter.fetch_sub(1, std::memory_order_relaxed);
  TMultiReadExclusiveWriteSynchronizer::EndWrite();
  if (failure) std::rethrow_exception(failure);
}

TZRMREWThreadStat *TZRMREWSynchronizer::FindThreadStat() { return FindRecord<TZRMREWThreadStat>(FThreadStats); }

// Takes this thread's own holds off the totals: 3 reads in all with 1 its own means that others
// read, while 1 in all with 1 its own means that none do. The counters and the record are read
// without a common lock, so the answer serves the statistics and log lines only; whether a thread
// really waits is decided by the base lock.
void TZRMREWSynchronizer::CollisionTest(bool &AOtherReads, bool &AOtherWrites) {
  const int32_t reads = FReadCounter.load(std::memory_order_relaxed);
  const int32_t writes = FWriteCounter.load(std::memory_order_relaxed);
  if (TZRMREWThreadStat *rec = FindThreadStat()) {
    AOtherReads = rec->GetCurrentReads() < reads;
    AOtherWrites = rec->GetCurrentWrites() < writes;
  } else {
    AOtherReads = reads > 0;
    AOtherWrites = writes > 0;
  }
}

// As with the critical section, what allocates happens before the lock is taken; the simultaneous-read line
// and a new thread's record come after it, and their failure ends the read again.
__attribute__((noinline)) void TZRMREWSynchronizer::StatsBeginRead() {
  TCaller caller = IdentifyCaller();
  if (FLogFlags & RWFlag(rwLogBeginRead)) DebugWriteFmt("MREW-BEGINREAD: %s (from %s)", caller.Name, caller.From);
  bool otherReads = false, otherWrites = false;
  CollisionTest(otherReads, otherWrites);
  TPreparedRecord<TZRMREWThreadStat> record = PrepareRecord<TZRMREWThreadStat>(FThreadStats, caller.Stack, true);
  ZRPtr<TZRWaitQueueThreadItem> wait;
  // Other readers do not keep a read out, so only a foreign write makes this thread queue and
  // count as collided.
  if (otherWrites) {
    TZRMREWThreadStat *writer = FWritingThreadStat.load(std::memory_order_acquire);
    if (FLogFlags & RWFlag(rwLogCollidedReadWithWrite))
      DebugWriteFmt("%s (from %s) MREW-CollidedREADwithWRITE: %s", caller.Name, caller.From,
                    writer ? writer->GetDebugText() : std::string());
    wait = Enqueue(FReadWaitQueue, FMaxReadQueueLength, caller.Stack);
    FReadCollisionWithWrite.fetch_add(1, std::memory_order_relaxed);
    if (writer) writer->CollidedWithRead();
  }
  try {
    TMultiReadExclusiveWriteSynchronizer::BeginRead();
  } catch (...) {
    // Let in, the read could not be noted among the readers: it holds nothing and waits no more.
    if (wait) Unqueue(FReadWaitQueue, wait);
    throw;
  }
  // Taken out as soon as the read is let in, before the steps that may still raise, so that the
  // failure path below cannot leave a stale waiter in the queue.
  if (wait) Unqueue(FReadWaitQueue, wait);
  TZRMREWThreadStat *rec;
  try {
    if (otherReads && (FLogFlags & RWFlag(rwLogSimultanReads)))
      DebugWriteFmt("MREW-SIMULTANREAD: %s (from %s)", caller.Name, caller.From);
    rec = AddRecord(FThreadStats, record);
  } catch (...) {
    TMultiReadExclusiveWriteSynchronizer::EndRead();
    throw;
  }
  // The shared counts rise only after the last step that can fail. The path above therefore has
  // nothing to undo but the read itself.
  FReadCounter.fetch_add(1, std::memory_order_relaxed);
  if (otherReads) FSimultaneousReads.fetch_add(1, std::memory_order_relaxed);
  FReadFreeTimeMgr->BeginBlocked();
  FBeginReads.fetch_add(1, std::memory_order_relaxed);
  rec->BeginReadWith(std::move(record.Refresh));
}

__attribute__((noinline)) void TZRMREWSynchronizer::StatsEndRead() {
  // An end without its begin changes nothing: neither the counters nor another thread's record or hold.
  if (!ThreadReads()) return;
  FEndReads.fetch_add(1, std::memory_order_relaxed);
  // The record is searched for by thread id, because many threads can read at once and no single
  // pointer could name them. The write side can use FWritingThreadStat instead, having one writer
  // at a time.
  TZRMREWThreadStat *rec = FindThreadStat();
  if (rec) rec->EndRead();
  std::exception_ptr failure;
  if (FLogFlags & RWFlag(rwLogEndRead))
    failure = TryLine([&] {
      DebugWriteFmt("MREW-ENDREAD: %s (from %s); %d threads wait for write",
                    rec ? rec->LongProcName(0) : std::string(), rec ? rec->ShortProcName(1) : std::string(),
                    FWriteWaitQueue->GetCount());
    });
  // As in the critical section, the counts fall before the base lock is let go, and a failed log
  // line is raised again only after that.
  FReadFreeTimeMgr->EndBlocked();
  FReadCounter.fetch_sub(1, std::memory_order_relaxed);
  TMultiReadExclusiveWriteSynchronizer::EndRead();
  if (failure) std::rethrow_exception(failure);
}

__attribute__((noinline)) bool TZRMREWSynchronizer::StatsBeginWrite() {
  TCaller caller = IdentifyCaller();
  if (FLogFlags & RWFlag(rwLogBeginWrite)) DebugWriteFmt("MREW-BEGINWRITE: %s (from %s)", caller.Name, caller.From);
  bool otherReads = false, otherWrites = false;
  CollisionTest(otherReads, otherWrites);
  TPreparedRecord<TZRMREWThreadStat> record = PrepareRecord<TZRMREWThreadStat>(FThreadStats, caller.Stack, true);
  ZRPtr<TZRWaitQueueThreadItem> wait;
  // A write has to wait for foreign reads as well as foreign writes, so either one queues this
  // thread, once. Both collision counters can rise for the same wait.
  if (otherReads || otherWrites) {
    // Looked up only when another thread seems to write. FWritingThreadStat keeps its last value
    // after a write has ended, so with readers alone it would name a thread that is not in the
    // way.
    TZRMREWThreadStat *writer = otherWrites ? FWritingThreadStat.load(std::memory_order_acquire) : nullptr;
    if (otherReads && (FLogFlags & RWFlag(rwLogCollidedWriteWithRead)))
      DebugWriteFmt("%s (from %s) MREW-CollidedWRITEwithREAD: %d", caller.Name, caller.From,
                    FReadCounter.load(std::memory_order_relaxed));
    if (otherWrites && (FLogFlags & RWFlag(rwLogCollidedWriteWithWrite)))
      DebugWriteFmt("%s (from %s) MREW-CollidedWRITEwithWRITE: %s", caller.Name, caller.From,
                    writer ? writer->GetDebugText() : std::string());
    wait = Enqueue(FWriteWaitQueue, FMaxWriteQueueLength, caller.Stack);
    if (otherReads) FWriteCollisionsWithRead.fetch_add(1, std::memory_order_relaxed);
    if (otherWrites) {
      FWriteCollisionsWithWrite.fetch_add(1, std::memory_order_relaxed);
      if (writer) writer->CollidedWithWrite();
    }
  }
  // Must be asked before BeginWrite, after which the thread writes in either case. The failure
  // path needs the answer: a nested write gives back one level with EndWrite and leaves the outer
  // write held, while an outermost one is undone whole.
  const bool nested = TMultiReadExclusiveWriteSynchronizer::ThreadWrites();
  const bool result = TMultiReadExclusiveWriteSynchronizer::BeginWrite();
  if (wait) Unqueue(FWriteWaitQueue, wait);
  TZRMREWThreadStat *rec;
  try {
    rec = AddRecord(FThreadStats, record);
  } catch (...) {
    // The write is given back uncounted: a begin that raises leaves the revision as it found it.
    if (nested)
      TMultiReadExclusiveWriteSynchronizer::EndWrite();
    else
      UndoBeginWrite();
    throw;
  }
  FWriteCounter.fetch_add(1, std::memory_order_relaxed);
  FWriteFreeTimeMgr->BeginBlocked();
  FBeginWrites.fetch_add(1, std::memory_order_relaxed);
  // Stored with release order, so that a thread which loads the pointer to report a collision sees
  // a finished record.
  FWritingThreadStat.store(rec, std::memory_order_release);
  rec->BeginWriteWith(std::move(record.Refresh));
  return result;
}

__attribute__((noinline)) void TZRMREWSynchronizer::StatsEndWrite() {
  if (!ThreadWrites()) return;
  // The calling thread holds the write here, so this is its own record and no other thread can
  // replace it until EndWrite below.
  TZRMREWThreadStat *writer = FWritingThreadStat.load(std::memory_order_acquire);
  std::exception_ptr failure;
  if (FLogFlags & RWFlag(rwLogEndWrite))
    failure = TryLine([&] {
      DebugWriteFmt("MREW-ENDWRITE: %s (from %s); %d read-threads wait; %d write-threads wait",
                    writer ? writer->LongProcName(0) : std::string(), writer ? writer->ShortProcName(1) : std::string(),
                    FReadWaitQueue->GetCount(), FWriteWaitQueue->GetCount());
    });
  FEndWrites.fetch_add(1, std::memory_order_relaxed);
  if (writer) writer->EndWrite();
  FWriteFreeTimeMgr->EndBlocked();
  FWriteCounter.fetch_sub(1, std::memory_order_relaxed);
  TMultiReadExclusiveWriteSynchronizer::EndWrite();
  if (failure) std::rethrow_exception(failure);
}

// Gives -1 without statistics and 0 when the lock is free. When reads and writes are both held, as
// when a writer also reads, the longer hold counts: 2 seconds of reading and 5 of writing give 5.
double TZRMREWSynchronizer::LockTimeInSec() {
  if (!FReadFreeTimeMgr || !FWriteFreeTimeMgr) return -1;
  const bool reads = ReadCount() > 0, writes = WriteCount() > 0;
  if (!reads && !writes) return 0;
  if (!reads) return FWriteFreeTimeMgr->BlockedTimeInSec();
  if (!writes) return FReadFreeTimeMgr->BlockedTimeInSec();
  return std::max(FReadFreeTimeMgr->BlockedTimeInSec(), FWriteFreeTimeMgr->BlockedTimeInSec());
}

ZRPtr<IZRData> TZRMREWSynchronizer::SaveToZRData() {
  // Begins, ends and write collisions advance only in the statistics configuration. The two hold
  // counters and the simultaneous reads also advance when only logging is on, and a bare lock
  // moves none of them.
  ZRPtr<IZRData> data = NewZRData();
  data->WriteText("CreateLine", FCreateLine);
  data->WriteInteger("ReadCounter", ReadCount());
  data->WriteInteger("WriteCounter", WriteCount());
  data->WriteInteger("BeginReads", AsInteger(FBeginReads));
  data->WriteInteger("EndReads", AsInteger(FEndReads));
  data->WriteInteger("BeginWrites", AsInteger(FBeginWrites));
  data->WriteInteger("EndWrites", AsInteger(FEndWrites));
  data->WriteInteger("SimultaneousReads", AsInteger(FSimultaneousReads));
  data->WriteInteger("WriteCollisionsWithRead", AsInteger(FWriteCollisionsWithRead));
  data->WriteInteger("WriteCollisionsWithWrite", AsInteger(FWriteCollisionsWithWrite));
  if (TZRMREWThreadStat *writer = FWritingThreadStat.load(std::memory_order_acquire))
    data->WriteZRData("WritingThreadStat", writer->SaveToZRData());
  if (ZRPtr<IZRThreadItem> item = GetLogCollisionThread()) data->WriteZRData("LogCollisionThread", item->SaveToZRData());
  if (FReadFreeTimeMgr) data->WriteZRData("ReadFreeTime", FReadFreeTimeMgr->SaveToZRData());
  if (FWriteFreeTimeMgr) data->WriteZRData("WriteFreeTime", FWriteFreeTimeMgr->SaveToZRData());
  data->WriteDouble("LockTimeInSec", LockTimeInSec());
  data->WriteZRData("MREW")->WriteInteger("RevisionLevel", static_cast<int32_t>(RevisionLevel()));
  if (FLogFlags != 0) WriteFlagNames(*data, EnumTypeInfo<TZRMREWLogFlag>(), &FLogFlags);
  if (FThreadStats) WriteRecords(*data, "ThreadStatsCount", "ThreadStats", FThreadStats);
  if (FReadWaitQueue) WriteRecords(*data, "ReadWaitQueueLength", "ReadWaitQueue", FReadWaitQueue);
  data->WriteInteger("MaxReadQueueLength", FMaxReadQueueLength.load(std::memory_order_relaxed));
  if (FWriteWaitQueue) WriteRecords(*data, "WriteWaitQueueLength", "WriteWaitQueue", FWriteWaitQueue);
  data->WriteInteger("MaxWriteQueueLength", FMaxWriteQueueLength.load(std::memory_order_relaxed));
  return data;
}

size_t TZRMREWSynchronizer::RegisteredCount() { return gDiagnosedMREWs.Count(); }

// ---- TZRUniversalSynchronizer --------------------------------------------------------------------------------

TZRUniversalSynchronizer::TZRUniversalSynchronizer()
    : FBeginRead{&NoOperation, this}, FEndRead{&NoOperation, this}, FBeginWrite{&NoOperation, this},
      FEndWrite{&NoOperation, this} {}

// All four procedures do nothing, so code written against a synchronizer can run unchanged where
// no locking is wanted. It then gives no protection at all.
ZRPtr<IZRUniversalSynchronizer> TZRUniversalSynchronizer::CreateUnlocked() {
  return ZRPtr<IZRUniversalSynchronizer>(new TZRUniversalSynchronizer());
}

TZRUniversalSynchronizer::TZRUniversalSynchronizer(const ZRPtr<IZRNonRecursiveCriticalSection> &ALock)
    : FLock(ALock) {
  // Comes before the first call through ALock, so a nil lock raises an exception here. The FLock
  // member keeps the lock alive for as long as the procedures below may be run.
  RefuseNilLock(ALock);
  ALock->GetSynchMethods(FBeginWrite, FEndWrite);
  // This lock has a single mode, so reading takes it just as writing does and readers keep each
  // other out. A read begun inside a write enters the same lock twice, so whether that works
  // depends on the lock being recursive.
  FBeginRead = FBeginWrite;
  FEndRead = FEndWrite;
}

TZRUniversalSynchronizer::TZRUniversalSynchronizer(const ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> &ALock)
    : FLock(ALock) {
  RefuseNilLock(ALock);
  // All four come from the lock itself, so its reads stay the empty operations it hands out and
  // only writes exclude each other.
  ALock->GetSynchMethods(FBeginRead, FEndRead, FBeginWrite, FEndWrite);
}

TZRUniversalSynchronizer::TZRUniversalSynchronizer(const ZRPtr<ICriticalSection> &ALock) : FLock(ALock) {
  RefuseNilLock(ALock);
  ALock->GetSynchMethods(FBeginWrite, FEndWrite);
  FBeginRead = FBeginWrite;
  FEndRead = FEndWrite;
}

TZRUniversalSynchronizer::TZRUniversalSynchronizer(const ZRPtr<IZRCriticalSection> &ALock) : FLock(ALock) {
  RefuseNilLock(ALock);
  ALock->GetSynchMethods(FBeginWrite, FEndWrite);
  FBeginRead = FBeginWrite;
  FEndRead = FEndWrite;
}

TZRUniversalSynchronizer::TZRUniversalSynchronizer(const ZRPtr<IZRMREWSynchronizer> &ALock) : FLock(ALock) {
  RefuseNilLock(ALock);
  // The Boolean begin-write is kept in its own member because FBeginWrite has a type without a
  // result; the small function set below forwards to it.
  ALock->GetSynchMethods(FBeginRead, FEndRead, FBeginWriteFunc, FEndWrite);
  // The bound procedures carry no result: the lock's Boolean answer is dropped here.
  FBeginWrite = TThreadMethod{[](void *p) { static_cast<TZRUniversalSynchronizer *>(p)->FBeginWriteFunc(); }, this};
}

// The copies hold no reference. With a multiple-reader lock the begin-write procedure points at
// this object, and the others point at a lock that this object keeps alive, so whoever stores the
// copies must hold on to this synchronizer until the last of them has run.
void TZRUniversalSynchronizer::GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead,
                                               TThreadMethod &ABeginWrite, TThreadMethod &AEndWrite) {
  ABeginRead = FBeginRead;
  AEndRead = FEndRead;
  ABeginWrite = FBeginWrite;
  AEndWrite = FEndWrite;
}
