// The system's own locks: a reference-counted critical section, a non-recursive flag lock, a
// reader/writer lock whose readers take nothing, the diagnosable critical section and multiple-reader
// lock with their statistics records, the universal synchronizer over every lock kind, interlocked values.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lists/ZRList.h"
#include "platform/win/Interface.h"
#include "platform/win/MultiReadExclusiveWrite.h"
#include "platform/win/SourceLocation.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/SysUtils.h"

class IZRData;
// The call stack that the debug-log unit captures (innermost first); declared there.
struct TZRCallStackLocationInfo;
using TZRCallStackLocationInfoArray = std::vector<TZRCallStackLocationInfo>;

// A bound procedure: a routine with one data pointer. Calling it runs the operation on that data.
struct TThreadMethod {
  void (*Proc)(void *) = nullptr;
  void *Data = nullptr;
  void operator()() const { Proc(Data); }
  explicit operator bool() const { return Proc != nullptr; }
};
// Binds a member function of an object as a TThreadMethod. The bound procedure keeps a frame of its own (the
// empty statement after the call stops it from becoming a jump): the diagnostic configurations of the locks
// count the frames between their method and the lock's user.
// A nil object raises EArgumentException: the bound procedure would call its member on nothing.
template <class T, void (T::*M)()> TThreadMethod BindMethod(T *AObject) {
  if (!AObject) throw EArgumentException("BindMethod: object is nil");
  return TThreadMethod{[](void *p) {
                         (static_cast<T *>(p)->*M)();
                         asm volatile("");
                       },
                       AObject};
}

class ICriticalSection : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{BDDF578F-A3CF-49F9-BCF3-02E59480382F}");
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual bool TryEnter() = 0;
  virtual void SetSpinCount(uint32_t ASpinCount) = 0;
  virtual void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) = 0;
};

class IZRNonRecursiveCriticalSection : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{CBDD11C9-696C-408F-A090-413732244370}");
  virtual bool TryEnter() = 0;
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) = 0;
};

class IZRUnlimitedReadExclusiveWriteSynchronizer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{C7036672-4B29-4900-B17F-C160D81F4746}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  virtual bool TryBeginWrite() = 0;
  virtual void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TThreadMethod &ABeginWrite,
                               TThreadMethod &AEndWrite) = 0;
};

class IZRSynchronObject : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{10FF2AC1-2E60-43AF-989F-A357934D4D64}");
  virtual double LockTimeInSec() = 0;
  // The diagnostic dump: a new container describing the lock's state.
  virtual ZRPtr<IZRData> SaveToZRData() = 0;
};

class IZRCriticalSection : public virtual IZRSynchronObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{B2A08D31-1114-4805-953C-800AC6DE6953}");
  virtual TThreadMethod GetAcquireProc() = 0;
  virtual TThreadMethod GetReleaseProc() = 0;
  virtual void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) = 0;
  virtual bool IsLocked() = 0;
  virtual uint32_t LockingThreadID() = 0;
  virtual std::string GetLockerDebugText() = 0;
  virtual int32_t LockCount() = 0;
};

// ---- Classes --------------------------------------------------------------------------------------------

namespace ZRSyncDetail {
// Holds a platform section for one scope; with AAdopt it takes over a section the caller has just entered.
class TSectionScope {
public:
  explicit TSectionScope(CRITICAL_SECTION &ASection, bool AAdopt = false) : FSection(ASection) {
    if (!AAdopt) EnterCriticalSection(&FSection);
  }
  ~TSectionScope() { LeaveCriticalSection(&FSection); }
  TSectionScope(const TSectionScope &) = delete;
  TSectionScope &operator=(const TSectionScope &) = delete;

private:
  CRITICAL_SECTION &FSection;
};
} // namespace ZRSyncDetail

class TCriticalSection : public TInterfacedObject, public virtual ICriticalSection {
public:
  TCriticalSection() { InitializeCriticalSection(&FSection); }
  explicit TCriticalSection(uint32_t ASpinCount) { InitializeCriticalSectionAndSpinCount(&FSection, ASpinCount); }
  // Waits until a thread that still holds the section has left it.
  ~TCriticalSection() override {
    { ZRSyncDetail::TSectionScope wait(FSection); }
    DeleteCriticalSection(&FSection);
  }
  ZR_INTERFACE_TABLE(TInterfacedObject, ICriticalSection)

  void Enter() override { EnterCriticalSection(&FSection); }
  void Leave() override { LeaveCriticalSection(&FSection); }
  bool TryEnter() override { return TryEnterCriticalSection(&FSection) != FALSE; }
  void SetSpinCount(uint32_t ASpinCount) override { SetCriticalSectionSpinCount(&FSection, ASpinCount); }
  void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) override;

  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  CRITICAL_SECTION FSection;
};

class TZRNonRecursiveCriticalSection : public TInterfacedObject, public virtual IZRNonRecursiveCriticalSection {
public:
  // Waits until the holder, if any, has left. The thread that holds the lock may destroy it: the lock
  // remembers its holder for that alone (entering again is still refused, even for the holder).
  ~TZRNonRecursiveCriticalSection() override {
    if (FHolder.load(std::memory_order_acquire) != GetCurrentThreadId()) Enter();
  }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRNonRecursiveCriticalSection)
  bool TryEnter() override {
    if (FLocking.exchange(1, std::memory_order_acquire) != 0) return false;
    FHolder.store(GetCurrentThreadId(), std::memory_order_relaxed);
    return true;
  }
  void Enter() override {
    if (FLocking.exchange(1, std::memory_order_acquire) != 0) {
      FWaiters.fetch_add(1, std::memory_order_release);
      while (FLocking.exchange(1, std::memory_order_acquire) != 0) SwitchToThread();
      FWaiters.fetch_sub(1, std::memory_order_relaxed);
    }
    FHolder.store(GetCurrentThreadId(), std::memory_order_relaxed);
  }
  void Leave() override {
    FHolder.store(0, std::memory_order_relaxed);
    FLocking.store(0, std::memory_order_release);
  }
  void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) override;
  // Threads in Enter (or the destructor) that found the lock taken and wait for it now.
  uint32_t WaitingThreads() const { return FWaiters.load(std::memory_order_acquire); }

private:
  std::atomic<int32_t> FLocking{0};
  std::atomic<uint32_t> FWaiters{0};
  // The thread that holds the lock (0 when free); read only by a destructor to tell its own hold.
  std::atomic<DWORD> FHolder{0};
};

// Readers are never excluded, not even while a writer holds the lock; only writers exclude each other.
class TZRUnlimitedReadExclusiveWriteSynchronizer : public TInterfacedObject,
                                                   public virtual IZRUnlimitedReadExclusiveWriteSynchronizer {
public:
  // Waits until a writer that still holds the lock has left it (readers hold nothing).
  ~TZRUnlimitedReadExclusiveWriteSynchronizer() override { ZRSyncDetail::TSectionScope wait(FLock); }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRUnlimitedReadExclusiveWriteSynchronizer)
  void BeginRead() override {}
  void EndRead() override {}
  void BeginWrite() override { EnterCriticalSection(&FLock); }
  void EndWrite() override { LeaveCriticalSection(&FLock); }
  bool TryBeginWrite() override { return TryEnterCriticalSection(&FLock) != FALSE; }
  void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TThreadMethod &ABeginWrite,
                       TThreadMethod &AEndWrite) override;

private:
  CRITICAL_SECTION FLock;
};

// ---- Statistics records -----------------------------------------------------------------------------------

// The counter that lock statistics read (ticks of the performance counter) and its frequency. Tests
// replace the counter (nullptr restores it).
int64_t ZRSyncStatsCounter();
int64_t ZRSyncStatsFrequency();
void SetSyncStatsCounterForTesting(int64_t (*ASource)());

class IZRThreadItem : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3E806165-2B33-442C-8C66-9EEDD6EA3868}");
  // The procedure name of stack entry ALevel (0 the innermost); empty outside the stack.
  virtual std::string LongProcName(int32_t ALevel) = 0;
  // The same, cut to the part after its last separator.
  virtual std::string ShortProcName(int32_t ALevel) = 0;
  virtual uint32_t GetThreadID() = 0;
  // "{id|name}caller -> procedure".
  virtual std::string GetDebugText() = 0;
  virtual ZRPtr<IZRData> SaveToZRData() = 0;
};

// Who did something and from where: the creating thread's id and name, and a captured call stack.
class TZRThreadItem : public TInterfacedObject, public virtual IZRThreadItem {
public:
  explicit TZRThreadItem(const TZRCallStackLocationInfoArray &ACallStack);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRThreadItem)

  std::string LongProcName(int32_t ALevel) override;
  std::string ShortProcName(int32_t ALevel) override;
  uint32_t GetThreadID() override { return FThreadID; }
  std::string GetDebugText() override;
  std::string ThreadName();
  ZRPtr<IZRData> SaveToZRData() override;

  // What a record takes on at a new entry: the calling thread's current name and a copy of the stack. Made
  // before the lock is taken, so that taking it allocates nothing once the lock is held.
  struct TRefresh {
    std::string Name;
    std::vector<TZRCallStackLocationInfo> Stack;
  };
  static TRefresh PrepareRefresh(const TZRCallStackLocationInfoArray &ACallStack);

protected:
  ~TZRThreadItem() override;
  // Writes this record's items into AData; descendants add theirs after the base's.
  virtual void WriteItems(IZRData &AData);
  // A new stack and the thread's current name (by the record's own thread); the second form allocates nothing.
  void Refresh(const TZRCallStackLocationInfoArray &ACallStack);
  void Refresh(TRefresh &&ARefresh) noexcept;

  const uint32_t FThreadID;

private:
  // The owning thread refreshes name and stack while other threads read them for a collision line or a
  // dump; this leaf lock keeps those readers from seeing a text being replaced.
  mutable TSpinLock FTextLock;
  std::string FThreadName;
  std::vector<TZRCallStackLocationInfo> FCallStack;
};

// A thread item that also knows since when its thread waits for a lock.
class TZRWaitQueueThreadItem : public TZRThreadItem {
public:
  explicit TZRWaitQueueThreadItem(const TZRCallStackLocationInfoArray &ACallStack);
  int64_t WaitSince() const { return FWaitSince; }

protected:
  void WriteItems(IZRData &AData) override;

private:
  const int64_t FWaitSince;
};

// One thread's use of one critical section. Counters that other threads touch (collisions) are atomic;
// all are read by dumps from any thread.
class TZRCSThreadStat : public TZRThreadItem {
public:
  // Counts the entry during which it is made.
  explicit TZRCSThreadStat(const TZRCallStackLocationInfoArray &ACallStack);

  void Entered(const TZRCallStackLocationInfoArray &ACallStack);
  void EnterWith(TRefresh &&ARefresh) noexcept;
  // The entry a new record counts happens when it is added, which may be after the record was made.
  void Restamp() noexcept;
  void Leaved();
  // Another thread found the section held by this record's thread.
  void Collided();

  uint32_t Enters() const { return FEnters.load(std::memory_order_relaxed); }
  uint32_t Leaves() const { return FLeaves.load(std::memory_order_relaxed); }
  uint32_t Collisions() const { return FCollisions.load(std::memory_order_relaxed); }
  uint32_t MaxSessionCollisions() const { return FMaxSessionCollisions.load(std::memory_order_relaxed); }

protected:
  void WriteItems(IZRData &AData) override;

private:
  std::atomic<uint32_t> FEnters{1}, FLeaves{0}, FCollisions{0}, FSessionCollisions{0}, FMaxSessionCollisions{0};
  std::atomic<int64_t> FTotalOwnedTime{0}, FLastEnteringTime;
};

// One thread's use of one multiple-reader lock.
class TZRMREWThreadStat : public TZRThreadItem {
public:
  // Starts with every counter 0; the lock then counts the read or write that made it.
  explicit TZRMREWThreadStat(const TZRCallStackLocationInfoArray &ACallStack);

  void BeginRead(const TZRCallStackLocationInfoArray &ACallStack);
  void BeginReadWith(TRefresh &&ARefresh) noexcept;
  void EndRead();
  void BeginWrite(const TZRCallStackLocationInfoArray &ACallStack);
  void BeginWriteWith(TRefresh &&ARefresh) noexcept;
  void EndWrite();
  // A read, or a write, of another thread found this record's thread writing.
  void CollidedWithRead();
  void CollidedWithWrite();
  int32_t GetCurrentReads() const;
  int32_t GetCurrentWrites() const;

  uint32_t ReadCollisions() const { return FReadCollisions.load(std::memory_order_relaxed); }
  uint32_t WriteCollisions() const { return FWriteCollisions.load(std::memory_order_relaxed); }

protected:
  void WriteItems(IZRData &AData) override;

private:
  std::atomic<uint32_t> FBeginReads{0}, FEndReads{0}, FBeginWrites{0}, FEndWrites{0};
  std::atomic<uint32_t> FReadCollisions{0}, FWriteCollisions{0};
  std::atomic<uint32_t> FSessionReadCollisions{0}, FMaxSessionReadCollisions{0};
  std::atomic<uint32_t> FSessionWriteCollisions{0}, FMaxSessionWriteCollisions{0};
  std::atomic<int64_t> FTotalOwnedReadTime{0}, FTotalOwnedWriteTime{0};
  std::atomic<int64_t> FLastReadEnteringTime{0}, FLastWriteEnteringTime{0};
};

class IZRFreeTimeMgr : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{4BE3DDCD-8E35-4EB1-8C6A-7489BFE03C4D}");
  virtual void BeginBlocked() = 0;
  virtual void EndBlocked() = 0;
  // Seconds since the lock was last taken while free.
  virtual double BlockedTimeInSec() = 0;
  virtual ZRPtr<IZRData> SaveToZRData() = 0;
};

// How long one lock (or one side of a multiple-reader lock) stays free and since when it is held.
class TZRFreeTimeMgr : public TInterfacedObject, public virtual IZRFreeTimeMgr {
public:
  TZRFreeTimeMgr();
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRFreeTimeMgr)

  void BeginBlocked() override;
  void EndBlocked() override;
  double BlockedTimeInSec() override;
  ZRPtr<IZRData> SaveToZRData() override;

  int64_t LockedSince() const { return FLockedSince.load(std::memory_order_relaxed); }
  int64_t FreeSince() const { return FFreeSince.load(std::memory_order_relaxed); }

private:
  std::atomic<int32_t> FBlockCount{0};
  const int64_t FCreateTime;
  std::atomic<int64_t> FLockedSince{0}, FFreeSince, FCollectedFreeTime{0};
};

// ---- Diagnosable locks ----------------------------------------------------------------------------------

enum TZRCriticalSectionLogFlag : uint8_t {
  csDontRegister = 0,
  csGenerateStats = 1,
  csLogEnter = 2,
  csLogLeave = 3,
  csLogCollision = 4,
  csLogCreate = 5,
  csLogDestroy = 6,
};
using TZRCriticalSectionLogFlagsSet = uint8_t; // bit n for flag n
constexpr TZRCriticalSectionLogFlagsSet CSFlag(TZRCriticalSectionLogFlag F) { return static_cast<uint8_t>(1u << F); }

class TZRSynchronObject : public TInterfacedObject, public virtual IZRSynchronObject {
public:
  // With csGenerateStats the creation site ALoc is kept as "procedure(ln=line)".
  explicit TZRSynchronObject(TZRCriticalSectionLogFlagsSet ALogOptions,
                             TZRSourceLocation ALoc = TZRSourceLocation::current());
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRSynchronObject)
  const std::string &CreateLine() const { return FCreateLine; }
  // Writes "CreateLine"; descendants add their items.
  ZRPtr<IZRData> SaveToZRData() override;

protected:
  std::string FCreateLine;
};

// A recursive critical section that can collect diagnostics. Created without flags (as everywhere in
// this system) it is the plain platform lock reached through one indirect call; with flags it logs its
// entries, leaves and collisions and, with csGenerateStats, keeps per-thread records, a wait queue and
// its free time. It is locked only through the bound procedures it hands out.
// An acquire that raises (a log line or a record that cannot be made) holds nothing and has counted
// nothing but a collision that really happened; a release that raises has released all the same. The
// destructor waits until a thread that still holds the section has left it.
class TZRCriticalSection : public TZRSynchronObject, public virtual IZRCriticalSection {
public:
  explicit TZRCriticalSection(TZRCriticalSectionLogFlagsSet ALogOptions = 0,
                              TZRSourceLocation ALoc = TZRSourceLocation::current());
  ~TZRCriticalSection() override;
  ZR_INTERFACE_TABLE(TZRSynchronObject, IZRCriticalSection)

  TThreadMethod GetAcquireProc() override { return FAcquireProc; }
  TThreadMethod GetReleaseProc() override { return FReleaseProc; }
  void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) override {
    AEnter = FAcquireProc;
    ALeave = FReleaseProc;
  }
  bool IsLocked() override;
  uint32_t LockingThreadID() override;
  std::string GetLockerDebugText() override;
  int32_t LockCount() override { return FLockCounter.load(std::memory_order_relaxed); }
  double LockTimeInSec() override;
  ZRPtr<IZRData> SaveToZRData() override;
  TZRCriticalSectionLogFlagsSet LogFlags() const { return FLogFlags; }

  // Diagnosed locks registered in the process-wide table (nothing reads it; kept for diagnosis).
  static size_t RegisteredCount();

private:
  void LoggedAcquire();
  void LoggedRelease();
  void StatsAcquire();
  void StatsRelease();
  // The thread item or record of the thread that entered last (empty when none).
  ZRPtr<IZRThreadItem> LastLocker();
  void LeaveAfterFailure() noexcept;
  ZRPtr<IZRThreadItem> GetLogCollisionThread();

  ZRPtr<IZRThreadItem> FLogCollisionThread;
  TThreadMethod FAcquireProc;
  TThreadMethod FReleaseProc;
  CRITICAL_SECTION FSection;
  std::atomic<int32_t> FLockCounter{0};
  const TZRCriticalSectionLogFlagsSet FLogFlags;
  ZRPtr<IZRFreeTimeMgr> FFreeTimeMgr;
  ZRPtr<TZRList<ZRPtr<TZRCSThreadStat>>> FThreadStats;
  ZRPtr<TZRList<ZRPtr<TZRWaitQueueThreadItem>>> FWaitQueue;
  std::atomic<int32_t> FMaxQueueLength{0};
  std::atomic<uint32_t> FEnters{0}, FLeaves{0}, FCollisions{0};
  // Records stay in FThreadStats for the lock's life, so the pointer never dangles.
  std::atomic<TZRCSThreadStat *> FLockingThreadStat{nullptr};
  // Guards FLogCollisionThread, which the entering thread replaces while colliding threads read it.
  TSpinLock FItemLock;
};

enum TZRMREWLogFlag : uint8_t {
  rwDontRegister = 0,
  rwGenerateStats = 1,
  rwLogBeginRead = 2,
  rwLogEndRead = 3,
  rwLogBeginWrite = 4,
  rwLogEndWrite = 5,
  rwLogSimultanReads = 6,
  rwLogCollidedReadWithWrite = 7,
  rwLogCollidedWriteWithRead = 8,
  rwLogCollidedWriteWithWrite = 9,
  rwLogCreate = 10,
  rwLogDestroy = 11,
};
using TZRMREWLogFlagsSet = uint16_t; // bit n for flag n
constexpr TZRMREWLogFlagsSet RWFlag(TZRMREWLogFlag F) { return static_cast<uint16_t>(1u << F); }

// A bound function answering a Boolean: the begin-write operation of the multiple-reader lock.
struct TZRMREWBeginWriteMethod {
  bool (*Proc)(void *) = nullptr;
  void *Data = nullptr;
  bool operator()() const { return Proc(Data); }
  explicit operator bool() const { return Proc != nullptr; }
};

class IZRMREWSynchronizer : public virtual IZRSynchronObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{22DDC56A-2070-4CF4-B487-D7DFB4D3A921}");
  virtual TThreadMethod GetBeginReadProc() = 0;
  virtual TThreadMethod GetEndReadProc() = 0;
  virtual TZRMREWBeginWriteMethod GetBeginWriteFunc() = 0;
  virtual TThreadMethod GetEndWriteProc() = 0;
  virtual void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead,
                               TZRMREWBeginWriteMethod &ABeginWrite, TThreadMethod &AEndWrite) = 0;
  virtual bool IsReading() = 0;
  virtual bool IsWriting() = 0;
  virtual bool IsReadingOrWriting() = 0;
  virtual uint32_t WritingThreadID() = 0;
  virtual std::string GetWriterDebugText() = 0;
  virtual int32_t ReadCount() = 0;
  virtual int32_t WriteCount() = 0;
};

// The multiple-reader/exclusive-writer lock with the same diagnostic configurations as
// TZRCriticalSection. Without flags it is the plain base lock and counts nothing. As with the critical
// section, a begin that raises holds nothing and an end that raises has ended; an end that the calling thread
// has no begin for changes nothing, as the base lock's does; the destructor waits for
// every holder before the records and items their ends use go.
class TZRMREWSynchronizer : public TInterfacedObject,
                            public TMultiReadExclusiveWriteSynchronizer,
                            public virtual IZRMREWSynchronizer {
public:
  explicit TZRMREWSynchronizer(TZRMREWLogFlagsSet ALogOptions = 0,
                               TZRSourceLocation ALoc = TZRSourceLocation::current());
  ~TZRMREWSynchronizer() override;
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMREWSynchronizer, IZRSynchronObject)

  TThreadMethod GetBeginReadProc() override { return FBeginReadProc; }
  TThreadMethod GetEndReadProc() override { return FEndReadProc; }
  TZRMREWBeginWriteMethod GetBeginWriteFunc() override { return FBeginWriteFunc; }
  TThreadMethod GetEndWriteProc() override { return FEndWriteProc; }
  void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TZRMREWBeginWriteMethod &ABeginWrite,
                       TThreadMethod &AEndWrite) override;
  bool IsReading() override { return ReadCount() > 0; }
  bool IsWriting() override { return WriteCount() > 0; }
  bool IsReadingOrWriting() override { return IsReading() || IsWriting(); }
  uint32_t WritingThreadID() override;
  std::string GetWriterDebugText() override;
  int32_t ReadCount() override { return FReadCounter.load(std::memory_order_relaxed); }
  int32_t WriteCount() override { return FWriteCounter.load(std::memory_order_relaxed); }
  double LockTimeInSec() override;
  ZRPtr<IZRData> SaveToZRData() override;
  const std::string &CreateLine() const { return FCreateLine; }
  TZRMREWLogFlagsSet LogFlags() const { return FLogFlags; }

  static size_t RegisteredCount();

private:
  void LoggedBeginRead();
  void LoggedEndRead();
  bool LoggedBeginWrite();
  void LoggedEndWrite();
  void StatsBeginRead();
  void StatsEndRead();
  bool StatsBeginWrite();
  void StatsEndWrite();
  // The calling thread's record, or nullptr.
  TZRMREWThreadStat *FindThreadStat();
  // Whether other threads read, and whether another thread writes, as the calling thread sees it.
  void CollisionTest(bool &AOtherReads, bool &AOtherWrites);
  ZRPtr<IZRThreadItem> LastWriter();
  ZRPtr<IZRThreadItem> GetLogCollisionThread();

  ZRPtr<IZRThreadItem> FLogCollisionThread;
  TThreadMethod FBeginReadProc;
  TThreadMethod FEndReadProc;
  TZRMREWBeginWriteMethod FBeginWriteFunc;
  TThreadMethod FEndWriteProc;
  std::string FCreateLine;
  std::atomic<int32_t> FReadCounter{0};
  std::atomic<int32_t> FWriteCounter{0};
  const TZRMREWLogFlagsSet FLogFlags;
  ZRPtr<IZRFreeTimeMgr> FReadFreeTimeMgr;
  ZRPtr<IZRFreeTimeMgr> FWriteFreeTimeMgr;
  ZRPtr<TZRList<ZRPtr<TZRMREWThreadStat>>> FThreadStats;
  ZRPtr<TZRList<ZRPtr<TZRWaitQueueThreadItem>>> FReadWaitQueue;
  ZRPtr<TZRList<ZRPtr<TZRWaitQueueThreadItem>>> FWriteWaitQueue;
  std::atomic<int32_t> FMaxReadQueueLength{0}, FMaxWriteQueueLength{0};
  std::atomic<uint32_t> FBeginReads{0}, FEndReads{0}, FBeginWrites{0}, FEndWrites{0};
  std::atomic<uint32_t> FSimultaneousReads{0}, FReadCollisionWithWrite{0};
  std::atomic<uint32_t> FWriteCollisionsWithRead{0}, FWriteCollisionsWithWrite{0};
  std::atomic<TZRMREWThreadStat *> FWritingThreadStat{nullptr};
  TSpinLock FItemLock;
};

// ---- Universal synchronizer -------------------------------------------------------------------------------

// What a synchronized value locks with.
enum TZRSynchronType : uint8_t { stNoSynch, stNRCS, stUREW, stCS, stMREW };

class IZRUniversalSynchronizer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{37125B8C-C7AF-4E0F-AB24-342C4C358505}");
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  virtual void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TThreadMethod &ABeginWrite,
                               TThreadMethod &AEndWrite) = 0;
};

// One read/write interface over any lock kind: it keeps the wrapped lock alive and calls the lock's own
// bound operations, so that its users need not know which kind stands behind it. A nil lock raises
// EArgumentException "TZRUniversalSynchronizer: lock is nil" (CreateUnlocked makes the one that locks nothing).
class TZRUniversalSynchronizer : public TInterfacedObject, public virtual IZRUniversalSynchronizer {
public:
  // All four operations do nothing.
  static ZRPtr<IZRUniversalSynchronizer> CreateUnlocked();
  // Reads and writes both take the lock.
  explicit TZRUniversalSynchronizer(const ZRPtr<IZRNonRecursiveCriticalSection> &ALock);
  // Reads take nothing, writes the lock's critical section.
  explicit TZRUniversalSynchronizer(const ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> &ALock);
  explicit TZRUniversalSynchronizer(const ZRPtr<ICriticalSection> &ALock);
  // The lock's acquire and release, whatever its configuration makes of them.
  explicit TZRUniversalSynchronizer(const ZRPtr<IZRCriticalSection> &ALock);
  // Begin-write drops the lock's Boolean answer.
  explicit TZRUniversalSynchronizer(const ZRPtr<IZRMREWSynchronizer> &ALock);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRUniversalSynchronizer)

  void BeginRead() override { FBeginRead(); }
  void EndRead() override { FEndRead(); }
  void BeginWrite() override { FBeginWrite(); }
  void EndWrite() override { FEndWrite(); }
  void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TThreadMethod &ABeginWrite,
                       TThreadMethod &AEndWrite) override;

private:
  TZRUniversalSynchronizer();

  ZRPtr<IInterface> FLock;
  TThreadMethod FBeginRead;
  TThreadMethod FEndRead;
  TThreadMethod FBeginWrite;
  TThreadMethod FEndWrite;
  TZRMREWBeginWriteMethod FBeginWriteFunc;
};

// ---- Interlocked records ---------------------------------------------------------------------------------

struct TZRInterlockedBoolean {
  std::atomic<int32_t> FValue{0};
  bool Get() const { return (FValue.load(std::memory_order_seq_cst) & 0xFF) != 0; }
  void Set(bool AValue) { FValue.exchange(AValue ? 1 : 0); }
  bool Exchange(bool AValue) { return (FValue.exchange(AValue ? 1 : 0) & 0xFF) != 0; }
  bool CompareExchange(bool AValue, bool AComparand) {
    int32_t expected = AComparand ? 1 : 0;
    FValue.compare_exchange_strong(expected, AValue ? 1 : 0);
    return (expected & 0xFF) != 0;
  }
  bool SetTrue() { return Exchange(true); }
  bool Reset() { return Exchange(false); }
  operator bool() const { return Get(); }
  bool operator!() const { return !Get(); }
};

struct TZRInterlockedInteger {
  std::atomic<int32_t> FValue{0};
  int32_t Get() const { return FValue.load(); }
  void Set(int32_t AValue) { FValue.exchange(AValue); }
  int32_t Add(int32_t N) { return FValue.fetch_add(N); }
  int32_t Sub(int32_t N) { return FValue.fetch_sub(N); }
  // The count wraps at its ends, and so does the new value answered (worked out without signed overflow).
  int32_t Increment() { return static_cast<int32_t>(static_cast<uint32_t>(FValue.fetch_add(1)) + 1u); }
  int32_t Decrement() { return static_cast<int32_t>(static_cast<uint32_t>(FValue.fetch_sub(1)) - 1u); }
  int32_t Exchange(int32_t N) { return FValue.exchange(N); }
  int32_t CompareExchange(int32_t AValue, int32_t AComparand) {
    FValue.compare_exchange_strong(AComparand, AValue);
    return AComparand;
  }
};

struct TZRInterlockedCardinal {
  std::atomic<uint32_t> FValue{0};
  uint32_t Get() const { return FValue.load(); }
  void Set(uint32_t AValue) { FValue.exchange(AValue); }
  uint32_t Add(uint32_t N) { return FValue.fetch_add(N); }
  uint32_t Sub(uint32_t N) { return FValue.fetch_sub(N); }
  uint32_t Increment() { return FValue.fetch_add(1) + 1; }
  uint32_t Decrement() { return FValue.fetch_sub(1) - 1; }
  uint32_t Exchange(uint32_t N) { return FValue.exchange(N); }
  uint32_t CompareExchange(uint32_t AValue, uint32_t AComparand) {
    FValue.compare_exchange_strong(AComparand, AValue);
    return AComparand;
  }
};

template <class T> class IZRInterlockedValue : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{F478C70C-4FA4-4E57-997E-37056F739339}");
  virtual T GetValue() = 0;
  virtual void SetValue(const T &AValue) = 0;
  virtual bool GetIsEmpty() = 0;
  virtual T Exchange(const T &AValue) = 0;
  virtual T CompareExchange(const T &AExchange, const T &AComperand) = 0;
  virtual T Clear() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// One value behind a spin lock that the owning thread may take again.
template <class T> class TZRInterlockedValue : public TInterfacedObject, public virtual IZRInterlockedValue<T> {
public:
  TZRInterlockedValue() = default;
  explicit TZRInterlockedValue(const T &AValue) { SetValue(AValue); }
  // Waits until another thread that still holds the value's lock has let it go.
  ~TZRInterlockedValue() override {
    if (!FLock.IsLockedByCurrentThread()) {
      TLockScope wait(*this);
    }
  }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRInterlockedValue<T>)

  void Lock() override {
    if (FLock.IsLockedByCurrentThread())
      ++FLockCount;
    else
      FLock.Enter();
  }
  // Only the holding thread may unlock; any other raises ESyncObjectException and changes nothing.
  void Unlock() override {
    if (!FLock.IsLockedByCurrentThread())
      throw ESyncObjectException("Spin lock not held by the calling thread");
    if (FLockCount > 0)
      --FLockCount;
    else
      FLock.Exit();
  }
  // Every operation holds the lock through a guard: a copy of the value that raises leaves it free.
  T GetValue() override {
    TLockScope lock(*this);
    return FValue;
  }
  void SetValue(const T &AValue) override {
    TLockScope lock(*this);
    FValue = AValue;
  }
  bool GetIsEmpty() override { return GetValue() == T{}; }
  T Exchange(const T &AValue) override {
    TLockScope lock(*this);
    T prev = FValue;
    FValue = AValue;
    return prev;
  }
  T CompareExchange(const T &AExchange, const T &AComperand) override {
    TLockScope lock(*this);
    T prev = FValue;
    if (prev == AComperand) FValue = AExchange;
    return prev;
  }
  T Clear() override { return Exchange(T{}); }
  // Threads (the destructor included) that found the value's lock taken and wait for it now.
  uint32_t WaitingThreads() const { return FLock.Waiters(); }

private:
  // Lock for one scope; the holder's Unlock cannot refuse.
  class TLockScope {
  public:
    explicit TLockScope(TZRInterlockedValue &AValue) : FValue(AValue) { FValue.Lock(); }
    ~TLockScope() { FValue.Unlock(); }
    TLockScope(const TLockScope &) = delete;
    TLockScope &operator=(const TLockScope &) = delete;

  private:
    TZRInterlockedValue &FValue;
  };

  TSpinLock FLock{true};
  int32_t FLockCount = 0;
  T FValue{};
};
