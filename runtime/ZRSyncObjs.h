// The system's own locks: a reference-counted critical section, a non-recursive flag lock, a
// reader/writer lock whose readers take nothing, the diagnosable critical section, interlocked values.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win/Interface.h"
#include "platform/win/SyncObjs.h"

// A bound procedure: a routine with one data pointer. Calling it runs the operation on that data.
struct TThreadMethod {
  void (*Proc)(void *) = nullptr;
  void *Data = nullptr;
  void operator()() const { Proc(Data); }
  explicit operator bool() const { return Proc != nullptr; }
};
// Binds a member function of an object as a TThreadMethod.
template <class T, void (T::*M)()> TThreadMethod BindMethod(T *AObject) {
  return TThreadMethod{[](void *p) { (static_cast<T *>(p)->*M)(); }, AObject};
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

class TCriticalSection : public TInterfacedObject, public virtual ICriticalSection {
public:
  TCriticalSection() { InitializeCriticalSection(&FSection); }
  explicit TCriticalSection(uint32_t ASpinCount) { InitializeCriticalSectionAndSpinCount(&FSection, ASpinCount); }
  ~TCriticalSection() override { DeleteCriticalSection(&FSection); }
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
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRNonRecursiveCriticalSection)
  bool TryEnter() override { return FLocking.exchange(1, std::memory_order_acquire) == 0; }
  void Enter() override {
    while (FLocking.exchange(1, std::memory_order_acquire) != 0) SwitchToThread();
  }
  void Leave() override { FLocking.store(0, std::memory_order_release); }
  void GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) override;

private:
  std::atomic<int32_t> FLocking{0};
};

// Readers are never excluded, not even while a writer holds the lock; only writers exclude each other.
class TZRUnlimitedReadExclusiveWriteSynchronizer : public TInterfacedObject,
                                                   public virtual IZRUnlimitedReadExclusiveWriteSynchronizer {
public:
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
  explicit TZRSynchronObject(TZRCriticalSectionLogFlagsSet ALogOptions);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRSynchronObject)
  const std::string &CreateLine() const { return FCreateLine; }

protected:
  std::string FCreateLine;
};

// A recursive critical section that can collect diagnostics. Created without flags (as everywhere in
// this system) it is the plain platform lock reached through one indirect call.
class TZRCriticalSection : public TZRSynchronObject, public virtual IZRCriticalSection {
public:
  explicit TZRCriticalSection(TZRCriticalSectionLogFlagsSet ALogOptions = 0);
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
  int32_t LockCount() override { return FLockCounter; }
  double LockTimeInSec() override;
  TZRCriticalSectionLogFlagsSet LogFlags() const { return FLogFlags; }

  // Diagnosed locks registered in the process-wide table (nothing reads it; kept for diagnosis).
  static size_t RegisteredCount();

protected:
  // The logging configuration's acquire and release.
  virtual void LoggedAcquire();
  virtual void LoggedRelease();

  TThreadMethod FAcquireProc;
  TThreadMethod FReleaseProc;
  CRITICAL_SECTION FSection;
  int32_t FLockCounter = 0;
  TZRCriticalSectionLogFlagsSet FLogFlags = 0;
  uint32_t FLastOwner = 0;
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
  int32_t Increment() { return FValue.fetch_add(1) + 1; }
  int32_t Decrement() { return FValue.fetch_sub(1) - 1; }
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
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRInterlockedValue<T>)

  void Lock() override {
    if (FLock.IsLockedByCurrentThread())
      ++FLockCount;
    else
      FLock.Enter();
  }
  void Unlock() override {
    if (FLockCount > 0)
      --FLockCount;
    else
      FLock.Exit();
  }
  T GetValue() override {
    Lock();
    T v = FValue;
    Unlock();
    return v;
  }
  void SetValue(const T &AValue) override {
    Lock();
    FValue = AValue;
    Unlock();
  }
  bool GetIsEmpty() override { return GetValue() == T{}; }
  T Exchange(const T &AValue) override {
    Lock();
    T prev = FValue;
    FValue = AValue;
    Unlock();
    return prev;
  }
  T CompareExchange(const T &AExchange, const T &AComperand) override {
    Lock();
    T prev = FValue;
    if (prev == AComperand) FValue = AExchange;
    Unlock();
    return prev;
  }
  T Clear() override { return Exchange(T{}); }

private:
  TSpinLock FLock{true};
  int32_t FLockCount = 0;
  T FValue{};
};
