// Named watchdogs: a timer that its owner starts, resets and stops. Asked whether it timed out, a
// watchdog not reset within its timeout logs the timeout once per reset and, unless it is debug-only,
// reports the process's first watchdog timeout to the exception-report hook. Nothing is stopped or
// ended because of a timeout. Ticks are the platform's 32-bit millisecond count; its wrap is harmless.
#pragma once
#include <cstdint>
#include <string>

#include "platform/win/Interface.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRSyncObjs.h"

ZR_DECLARE_EXCEPTION(EZRWatchdog, Exception);
ZR_DECLARE_EXCEPTION(EZRWatchdogTimeout, EZRWatchdog);

// The state of one watchdog; every operation may be called from any thread.
class IZRWatchdogItem : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{CD21D5EE-C7A2-4125-9AAA-B75E11F8C5FD}");
  virtual bool GetDeleted() = 0;
  virtual bool GetStarted() = 0;
  virtual bool GetDebugOnly() = 0;
  // Whether more than the timeout has passed since the last reset (started or not).
  virtual bool QueryTimeout() = 0;
  virtual void SetName(const std::string &AName) = 0;
  virtual void Reset() = 0;
  // Marks the item as belonging to no watchdog any more.
  virtual void Delete() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class IZRWatchdog : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{A11950EE-9B6C-463F-91A0-2CBF4A6F4D14}");
  virtual void SetName(const std::string &AName) = 0;
  virtual void Reset() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class IZRDebugWatchdog : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{2A0A044F-FB68-4EAA-AE77-1BAA9B931748}");
  virtual void SetName(const std::string &AName) = 0;
  virtual void Reset() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class TZRWatchdogItem : public TInterfacedObject, public virtual IZRWatchdogItem {
public:
  TZRWatchdogItem(bool ADebugOnly, int32_t ATimeoutInMS, const std::string &AWatchdogName, bool ACreateStarted);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRWatchdogItem)

  bool GetDeleted() override { return FDeleted.Get(); }
  bool GetStarted() override { return FStarted.Get(); }
  bool GetDebugOnly() override { return FDebugOnly; }
  bool QueryTimeout() override;
  void SetName(const std::string &AName) override { FName->SetValue(AName); }
  void Reset() override;
  void Delete() override { FDeleted.Set(true); }
  void Start() override;
  void Stop() override;

private:
  // Logs the reset line when a timeout was logged since the last reset.
  void ReportResetAfterTimeout();

  ZRPtr<IZRInterlockedValue<std::string>> FName;
  const int32_t FTimeoutInMS;
  const bool FDebugOnly;
  TZRInterlockedCardinal FLastResetTick;
  TZRInterlockedBoolean FStarted;
  TZRInterlockedBoolean FDeleted;
  TZRInterlockedCardinal FTimeoutLoggedForResetTick;
};

// The owner's handle on a watchdog item; destroying it marks the item deleted.
class TZRWatchdog : public TInterfacedObject, public virtual IZRWatchdog, public virtual IZRDebugWatchdog {
public:
  TZRWatchdog(bool ADebugOnly, int32_t ATimeoutInMS, const std::string &AWatchdogName, bool ACreateStarted);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRWatchdog, IZRDebugWatchdog)

  void SetName(const std::string &AName) override { FWatchdogItem->SetName(AName); }
  void Reset() override { FWatchdogItem->Reset(); }
  void Start() override { FWatchdogItem->Start(); }
  void Stop() override { FWatchdogItem->Stop(); }
  const ZRPtr<IZRWatchdogItem> &Item() const { return FWatchdogItem; }

protected:
  ~TZRWatchdog() override;

private:
  ZRPtr<IZRWatchdogItem> FWatchdogItem;
};

// A watchdog that is not debug-only.
ZRPtr<IZRWatchdog> NewWatchdog(int32_t ATimeoutInMS, const std::string &AWatchdogName, bool ACreateStarted);
