/*
 * Keeps the tick of a watchdog's last reset and, when QueryTimeout is called, compares it with the
 * current tick; no thread or timer of its own runs here. The tick of the reset whose timeout was
 * logged is stored beside it, which limits the log to one line per reset and lets the next Reset
 * or Stop tell that it came late. The flag for the exception report is shared by the watchdogs of
 * the whole process.
 */
#include "runtime/ZRWatchdog.h"

#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRSysUtils.h"

namespace {
// Set by the first timeout reported to the hook; never cleared.
TZRInterlockedBoolean gTimeoutReported;
constexpr int32_t kWatchdogTimeoutCode = 65549; // $1000D
} // namespace

TZRWatchdogItem::TZRWatchdogItem(bool ADebugOnly, int32_t ATimeoutInMS, const std::string &AWatchdogName,
                                 bool ACreateStarted)
    : FName(new TZRInterlockedValue<std::string>(AWatchdogName)), FTimeoutInMS(ATimeoutInMS),
      FDebugOnly(ADebugOnly) {
  // Differs from the last reset tick unless that is itself 0xFFFFFFFF, so the first Reset logs no
  // late reset.
  FTimeoutLoggedForResetTick.Set(0xFFFFFFFFu);
  if (ACreateStarted) Start();
}

void TZRWatchdogItem::ReportResetAfterTimeout() {
  const uint32_t last = FLastResetTick.Get();
  if (FTimeoutLoggedForResetTick.Get() != last) return;
  const uint32_t elapsed = GetTickCount() - last;
  DebugWriteProcFmt("Watchdog reset after timeout: %s (%d). Elapsed time: %d", FName->GetValue(), FTimeoutInMS,
                    elapsed);
}

void TZRWatchdogItem::Reset() {
  ReportResetAfterTimeout();
  const uint32_t t = GetTickCount();
  // A timeout logged for an earlier reset that fell on the same tick must not pass for one of this reset.
  FTimeoutLoggedForResetTick.CompareExchange(t - 1, t);
  FLastResetTick.Set(t);
}

void TZRWatchdogItem::Start() {
  Reset();
  FStarted.Set(true);
}

void TZRWatchdogItem::Stop() {
  ReportResetAfterTimeout();
  FStarted.Set(false);
}

bool TZRWatchdogItem::QueryTimeout() {
  const uint32_t last = FLastResetTick.Get();
  // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 gives 32.
  const uint32_t elapsed = GetTickCount() - last;
  if (elapsed <= static_cast<uint32_t>(FTimeoutInMS)) return false;
  if (FTimeoutLoggedForResetTick.Exchange(last) != last)
    DebugWriteProcFmt("Watchdog timeout: %s (%d)", FName->GetValue(), FTimeoutInMS);
  // The exchange stands last, so a debug-only item or an attached debugger does not use up the
  // single report.
  if (!FDebugOnly && !IsDebuggerAttached() && !gTimeoutReported.Exchange(true)) {
    try {
      throw EZRWatchdogTimeout(Format("Watchdog timeout: %s (%d)", FName->GetValue(), FTimeoutInMS));
    } catch (const EZRWatchdogTimeout &E) {
      ReportException(E, "Watchdog", kWatchdogTimeoutCode);
    }
  }
  return true;
}

TZRWatchdog::TZRWatchdog(bool ADebugOnly, int32_t ATimeoutInMS, const std::string &AWatchdogName,
                         bool ACreateStarted)
    : FWatchdogItem(new TZRWatchdogItem(ADebugOnly, ATimeoutInMS, AWatchdogName, ACreateStarted)) {}

TZRWatchdog::~TZRWatchdog() { FWatchdogItem->Delete(); }

ZRPtr<IZRWatchdog> NewWatchdog(int32_t ATimeoutInMS, const std::string &AWatchdogName, bool ACreateStarted) {
  return ZRPtr<IZRWatchdog>(new TZRWatchdog(false, ATimeoutInMS, AWatchdogName, ACreateStarted));
}
