// Diagnostics shared by every unit: debug-log lines stamped with local time and the thread's id and
// name, per-thread names, exception logging with the catching procedure's name, caller locations and
// the process-wide debug options.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include "platform/win/SourceLocation.h"
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Interface.h"
#include "runtime/ZRFormat.h"

class IZRData;

// ---- Debug options -------------------------------------------------------------------------------------

struct TZRDebugOptions {
  bool SendOutputDebugString = true;
  struct {
    bool Enabled = false;
    std::string SubDir;
    std::string FileName;
  } DebugLog;
  struct {
    bool ShowErrorDialogOnUnknownException = false;
  } Dialogs;
  struct {
    bool Enabled = false;
    int32_t FileSizeInMBs = 0;
    int64_t FileSize = 0;
  } CameraLog;
  struct {
    bool Enabled = false;
    int32_t MaxFileNumber = 0;
    bool RemoveFrameFromFrame = false;
  } CameraFramesLog;
  struct {
    bool TestSetVideoAdjustment = false;
  } CameraTest;
  struct {
    bool Enabled = false;
    int32_t WatchIntervalInMSecs = 0;
    int32_t MinFrameCountInInterval = 0;
  } FrameRateGuard;
  struct {
    bool Enabled = false;
    std::string LogDir;
    int32_t MaxFileNumber = 0;
    bool LogRequests = false, LogResponses = false, LogEventReads = false;
    bool LogTestSignals = false, IncludeCallStackInRequest = false;
    bool DeleteLogFilesOnStartup = false, DeleteLogFilesOnShutdown = false;
    std::string AutoOpenCommandDataRequest, AutoOpenCommandDataResponse, AutoOpenCommandDataEvent;
  } CommunicationLog;
  struct {
    bool Enabled = false;
    std::string LogDir;
    int32_t MaxFileNumber = 0;
    bool DeleteLogFilesOnStartup = false, DeleteLogFilesOnShutdown = false;
  } ZRLibLog;
  struct {
    bool ExceptOnTypeDifference = false;
  } ZRData;
  struct {
    bool StoreEventsInEventLog = false, OnlyAlarm = false;
  } AlarmManagerLog;
  struct {
    bool Enabled = false;
    int32_t MaxListLength = 0;
  } SiteManagerLog, DomainManagerLog;
  struct {
    bool EnableSecurityRightsPage = false, RealTimeLPRQueryFilter = false, ShowUnsupportedDetectors = false,
         ShowDetectorsUnsupportedByServer = false, ShowDebugFrameInfo = false,
         ShowDisableRenderingOptions = false, DontPaintLabelToExportedImages = false, SkipVersionCheck = false;
  } Client;
  struct {
    std::string StartupTab;
    int32_t LimitCameraBandwidthForClientVideoMonitoringInKbps = 0;
  } Server;

  // Both publish new process-wide options (see DebugOptions); threads that log meanwhile go on with the
  // options they read.
  // Builds the settings tree bound to the fields of a copy of the options in force (both kept for the life
  // of the process), sets the defaults that the sections give, loads what AData holds, writes the complete
  // option tree back into AData, then runs Init with those options. Fields without a default of their own
  // keep their values unless AData sets them.
  static void Create(const ZRPtr<IZRData> &AData);
  // On a copy of the process-wide options: turns the log file on when the module's ".debug.txt" marker file
  // exists, fills in the default log file and log folders, clears old log folders when asked to; publishes
  // the copy, and (when the log file is on) keeps the previous files as ".bak" and opens the first of the
  // ten rotating files.
  static void Init();
};
// The process-wide debug options, read by every thread that logs: a snapshot that is never changed once
// published, so it may be read while another thread publishes newer ones. Changing an option is publishing
// a changed copy.
std::shared_ptr<const TZRDebugOptions> DebugOptions();
void SetDebugOptions(const TZRDebugOptions &AOptions);
// Releases the settings tree that Create built (unit finalisation).
void ReleaseDebugOptionsData();

// ---- Debug log file ---------------------------------------------------------------------------------------

// A file holds at most this many bytes before the next line goes to the next file of the ten.
constexpr int32_t DebugLogFileSizeLimit = 50000000;
// Tests rotate early with a small limit (0 restores the real one).
void SetDebugLogFileSizeLimitForTesting(int32_t ALimit);
// Closes the log file and turns it off (tests; the process itself never closes it).
void CloseDebugLogFileForTesting();
// Deletes the "*.zr*" files of ADir and of every folder inside it, and those folders when they are then
// empty (ADir itself stays). Only folders strictly inside the program's data folder are cleared; symbolic
// links are not followed.
void DeleteLogFolders(const std::string &ADir);

// ---- Fatal-error handling -----------------------------------------------------------------------------------

// Counts the exceptions that the loggers write and reacts to the fatal kinds: out of memory (a memory
// line, a dump and the handler, every time), access violations (a dump for each of the first nine, the
// handler for each beyond 1000) and invalid pointers (dumps below 30, the handler beyond 1000). The
// counters are never reset.
class TFatalErrorHandler {
public:
  using TProcedure = void (*)();
  TFatalErrorHandler() = delete;

  // nullptr clears a handler.
  static void SetOutOfMemoryHandler(TProcedure AProc);
  static void SetTooManyAccessViolationHandler(TProcedure AProc);
  static void SetTooManyInvalidPointerHandler(TProcedure AProc);

  static void CheckException(const std::exception &E);
  // The exception being handled; nothing when there is none.
  static void CheckCurrentException();
  // The form the loggers call (see SetFatalErrorCheck): nullptr stands for the current exception.
  static void CheckHook(const std::exception *E);

  static void ResetCountersForTesting();
};

// ---- Hooks filled by the log file and the fatal-error handler while they are active -------------------

// Receives each complete line while the debug log file is open.
using TDebugLogFileWriter = void (*)(const std::string &ALine);
void SetDebugLogFileWriter(TDebugLogFileWriter AWriter);
// Receives each logged exception (nullptr: the exception currently being handled).
using TFatalErrorCheck = void (*)(const std::exception *AException);
void SetFatalErrorCheck(TFatalErrorCheck ACheck);
// The check the loggers hand exceptions to now; nullptr when none is installed.
TFatalErrorCheck GetFatalErrorCheck();
// Replaces, for tests, what writes an exception dump when the fatal-error handler asks for one (by default
// WriteExceptionDump of the exception-handler unit); nullptr restores it.
using TExceptionDumpWriter = void (*)(const std::exception &E);
void SetExceptionDumpWriter(TExceptionDumpWriter AWriter);

// ---- Lines ----------------------------------------------------------------------------------------------

// A format text together with the place it was written, so that the logging calls can name the calling
// procedure without reading the stack.
struct TZRLocatedFormat {
  std::string_view Format;
  TZRSourceLocation Location;
  template <class S, class = std::enable_if_t<std::is_convertible_v<const S &, std::string_view>>>
  TZRLocatedFormat(const S &AFormat, TZRSourceLocation ALoc = TZRSourceLocation::current())
      : Format(AFormat), Location(ALoc) {}
};

// "mm.dd hh:nn:ss.zzz; {id}; name; text" to the debugger output and, when open, the log file.
void DebugWrite(std::string_view AText);
// The line as DebugWrite would compose it now (for tests and the log file).
std::string ComposeDebugLine(std::string_view AText);

template <class... Args> void DebugWriteFmt(std::string_view AFormat, Args &&...AArgs) {
  DebugWrite(Format(AFormat, std::forward<Args>(AArgs)...));
}
// A function signature without its return type and parameters ("ns::Class::Method").
std::string StripSignature(std::string_view ASignature);
// Name of the procedure of a source location, without return type and parameters ("Class::Method").
std::string ProcNameOf(const TZRSourceLocation &ALoc);
// "name(ln=line)".
std::string ProcLocationOf(const TZRSourceLocation &ALoc);

// "procedure: text".
template <class... Args> void DebugWriteProcFmt(TZRLocatedFormat AFormat, Args &&...AArgs) {
  std::string text = Format(AFormat.Format, std::forward<Args>(AArgs)...);
  DebugWrite(ProcNameOf(AFormat.Location) + ": " + text);
}
void DebugWriteProcArgs(std::initializer_list<std::string> AArgs,
                        TZRSourceLocation ALoc = TZRSourceLocation::current());
// Text alone to the debugger output (not to the file).
void OutputDebugTextLine(std::string_view AText);

// ---- Exceptions -----------------------------------------------------------------------------------------

// "ClassName: message"; empty when there is none.
std::string ExceptionToText(const std::exception &E) noexcept;
std::string CurrentExceptionToText() noexcept;

// These never raise.
void LogCurrentException(TZRSourceLocation ALoc = TZRSourceLocation::current()) noexcept;
void LogCurrentExceptionWithLine(TZRSourceLocation ALoc = TZRSourceLocation::current()) noexcept;
void LogCurrentExceptionMessage() noexcept;
void LogException(std::string_view AText, const std::exception &E) noexcept;
void LogExceptionFmt(std::string_view AFormat, const TVarRecDynArray &AArgs, const std::exception &E) noexcept;

// ---- Caller locations -----------------------------------------------------------------------------------

// Procedure names, modules and lines come from the symbol and line tables of the modules in the process.
// Symbol tables name every procedure of an unstripped module, hidden ones too; a build without line tables
// (the release build) gives line 0, which stands for "unknown".

// Whether procedure names of stack frames can be read: False until InitCallStackInfo, which the unit's
// start-up runs, finds this module's own symbol table readable. Without it every caller-location call
// answers "Unknown proc location" or an empty array.
bool CallStackInfoAvailable();
void InitCallStackInfo();
// Run by the unit's last finalisation: closes what was read of the modules; CallStackInfoAvailable is False
// until the next start-up.
void DoneCallStackInfo();

struct TZRCallStackLocationInfo {
  const void *Address = nullptr;
  std::string ModuleName;
  std::string ProcedureName;
  int32_t LineNumber = 0;
};
using TZRCallStackLocationInfoArray = std::vector<TZRCallStackLocationInfo>;

// The frame ALevel frames up: 0 is GetCallerProcName itself, 1 its caller, 2 the caller's caller.
// "Invalid proc location" for a frame that cannot be named. GetCallerProcLocation: "name(ln=line)".
std::string GetCallerProcName(int ALevel);
std::string GetCallerProcLocation(int ALevel);
std::string GetProcName(TZRSourceLocation ALoc = TZRSourceLocation::current());
std::string GetProcLocation(TZRSourceLocation ALoc = TZRSourceLocation::current());
// The name of the procedure ADepth frames above the caller (0: the caller itself), cut after its last "." or
// "::". The caller itself is named from its source location, which needs no symbol table and survives
// inlining; a deeper frame is read from the call stack as GetCallerProcName reads it, with its failure texts.
std::string GetShortProcName(int32_t ADepth = 0, TZRSourceLocation ALoc = TZRSourceLocation::current());
std::string ExtractShortProcName(std::string_view AName);
// The caller of the function that calls GetParentProcName.
std::string GetParentProcName();
// The frames of the calling thread's stack, innermost first, from the caller of GetCallStackLocations on,
// without AIgnoreLevels more.
TZRCallStackLocationInfoArray GetCallStackLocations(int AIgnoreLevels);
// The module, procedure and line of a code address (not a return address); an address of no module has
// empty names.
TZRCallStackLocationInfo GetLocationInfo(const void *AAddress);

// ---- Thread names ---------------------------------------------------------------------------------------

enum TZRThreadNameFlag : uint8_t {
  tnDontDebugPrintName = 0,
  tnDontSendNameToDebugger = 1,
  tnForceSendNameToDebugger = 2,
};
using TZRThreadNameFlags = uint8_t; // bit n for flag n
constexpr TZRThreadNameFlags ThreadNameFlag(TZRThreadNameFlag F) { return static_cast<uint8_t>(1u << F); }

// At most 255 UTF-16 units are kept; an empty name clears it.
void SetCurrentThreadName(std::string_view AName, TZRThreadNameFlags AFlags = 0);
// The name, or the thread id in decimal when unnamed.
std::string GetCurrentThreadName();

bool IsDebuggerAttached();

// ---- Asynchronous calls ---------------------------------------------------------------------------------

class TZRObject;

// Work items queued through QueueUserWorkItem that run now, and that wait for a pool thread. Statistics:
// each is read atomically, the two are not consistent with each other.
int32_t GetRunningWorkItemCount();
int32_t GetPendingWorkItemCount();

using TZRThreadStartRoutine = DWORD (*)(void *AContext);

// Runs AFunction(AContext) on a thread of the process-wide thread pool and answers TRUE; AFlags are
// accepted and not used. An exception of the pool (it has shut down) reaches the caller, with the
// pending count restored. No routine raises EArgumentException before anything is counted or queued.
BOOL QueueUserWorkItem(TZRThreadStartRoutine AFunction, void *AContext, ULONG AFlags);
// QueueUserWorkItem; should that answer FALSE, logs "Cannot queue work item (%u)" and runs the routine
// on the calling thread. No routine raises EArgumentException.
BOOL QueueUserWorkItemOrRun(TZRThreadStartRoutine AFunction, void *AContext, ULONG AFlags);

class IZRAsyncProcessor : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{035E090A-486F-43FB-BD2F-4B0F860460D9}");
  virtual void AsyncProcess() = 0;
  virtual std::string GetClassName() = 0;
};

// A unit of work that CallMethodAsync can run; subclasses supply AsyncProcess.
class TZRAsyncProcessor : public TInterfacedObject, public virtual IZRAsyncProcessor {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRAsyncProcessor)
  std::string GetClassName() override;

protected:
  ~TZRAsyncProcessor() override = default;
};

// Counts the calls of one owner that are queued or running. The asynchronous calls use the first two
// operations; the other two are for the owner, who makes the counter thread-safe.
class IZRAsyncMethodCounter : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3B428BCD-F882-47FE-BE89-641E98375D60}");
  // One call more (queued).
  virtual void CallQueued() = 0;
  // One call less (ended, or never to run).
  virtual void CallEnded() = 0;
  virtual int32_t GetCallCount() = 0;
  // True once no call is counted, within ATimeoutInMS.
  virtual bool WaitForNoCalls(uint32_t ATimeoutInMS) = 0;
};

// A method with an object context that the call owns, and one with an interface context.
using TZRAsyncMethod = std::function<void(TZRObject *AContext)>;
using TZRAsyncMethodInterface = std::function<void(const ZRPtr<IInterface> &AContext)>;
// Anonymous procedures with such contexts: the same callables, so the forms above take them too.
using TZRAsyncLocalMethod = TZRAsyncMethod;
using TZRAsyncLocalMethodInterface = TZRAsyncMethodInterface;

// Runs AMethod(AContext) on a pool thread named AThreadName (empty: "WT-" and the caller's thread name)
// with AFlags, under a started 30,000 ms watchdog "New thread - <name>" that stops when the call
// begins. AContext belongs to the call from here on and is freed when it ends, whatever happened. With
// AIncCounter the counter's CallQueued is made here; its CallEnded is made when the call ends. An
// exception of the method is logged on the pool thread. When queueing fails (the pool, or an allocation on
// the way), the counter is given its CallEnded, AContext is freed, and the exception reaches the caller.
// An empty AMethod raises EArgumentException before anything is counted or queued; AContext is freed, and
// a counter that the caller counted the call on itself (AIncCounter False) is given its CallEnded, as when
// queueing fails.
void CallMethodAsync(TZRAsyncMethod AMethod, TZRObject *AContext, const ZRPtr<IZRAsyncMethodCounter> &ACounter,
                     const std::string &AThreadName, TZRThreadNameFlags AFlags, bool AIncCounter);
// The same with an interface context, which the call holds a reference on; an empty method is refused alike.
void CallMethodAsync(TZRAsyncMethodInterface AMethod, const ZRPtr<IInterface> &AContext,
                     const ZRPtr<IZRAsyncMethodCounter> &ACounter, const std::string &AThreadName,
                     TZRThreadNameFlags AFlags, bool AIncCounter);
// Runs the processor's AsyncProcess. An empty AThreadName becomes "WT-" + the caller's thread name +
// " on " + the processor's class name.
// No processor raises EArgumentException on the caller's thread before anything is counted or queued (a
// counter the caller counted on itself is given its CallEnded).
void CallMethodAsync(const ZRPtr<IZRAsyncProcessor> &AProcessor, const ZRPtr<IZRAsyncMethodCounter> &ACounter,
                     const std::string &AThreadName, TZRThreadNameFlags AFlags, bool AIncCounter);

// Test hook: when set, sees each call's start watchdog on the caller's thread, right after it is made.
class IZRWatchdog;
extern void (*gCallMethodAsyncWatchdogMade)(IZRWatchdog *AWatchdog);

// The process environment and the shared utilities of the same unit.
#include "runtime/ZRSysUtilsEnv.h"
