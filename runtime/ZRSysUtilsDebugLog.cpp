// The rotating debug log file, the debug options built from a settings tree, the clearing of old log
// folders and the fatal-error handler.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "platform/win/CodePage.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRMemoryUsageStats.h"
#include "runtime/ZRSyncObjs.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"
#include "lists/ZRMem.h"

namespace fs = std::filesystem;

namespace {

// ---- Log file state, guarded by DebugLogLock ----------------------------------------------------------------

// A leaf lock: while it is held only the file, the exception texts and (when opening fails) the
// exception loggers are called. It lives as long as the process.
TCriticalSection &DebugLogLock() {
  static TCriticalSection *lock = new TCriticalSection();
  return *lock;
}

std::string gFileNames[10];
int gFile = -1;
int32_t gFileIndex = 0;
int32_t gFileNumber = 1;
int32_t gByteCount = 0;
std::atomic<int32_t> gSizeLimit{DebugLogFileSizeLimit};

// The tree Create built and the options its items are bound to (the tree goes first).
ZRPtr<IZRPackedCustomZRDataObject> gDebugOptionsData;
std::unique_ptr<TZRDebugOptions> gDebugOptionsBound;

std::atomic<TExceptionDumpWriter> gDumpWriter{nullptr};

void WriteAll(int AFile, const std::string &ABytes) {
  size_t done = 0;
  while (done < ABytes.size()) {
    ssize_t n = ::write(AFile, ABytes.data() + done, ABytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError(Format("Write error %d", n < 0 ? errno : 0));
    done += static_cast<size_t>(n);
  }
}

void LogFileWriter(const std::string &ALine);

// Closes an open file and moves on to the next name, Debug9 wrapping to Debug0.
void CloseLogFile() {
  if (gFile < 0) return;
  ::close(gFile);
  gFile = -1;
  ++gFileNumber;
  gFileIndex = gFileIndex > 8 ? 0 : gFileIndex + 1;
}

std::string ProgramFileName() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Opens the current name anew and writes its header. A failure turns the log file off for good.
void OpenLogFile() {
  CloseLogFile();
  const std::string name = gFileNames[gFileIndex];
  try {
    int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) throw EOSError(Format("CreateFile failed: %d", errno));
    gFile = file;
    WriteAll(file, Utf8ToAnsi(Format("### %s v%s, Started at %s, Log file no. %d ###", ProgramFileName(),
                                     ModuleVersionInfo.FileVersion, UTCTimeToStr(ProgramStartTime), gFileNumber) +
                              "\r\n"));
    struct stat st {};
    if (::fstat(file, &st) != 0) throw EOSError(Format("Cannot read the file size: %d", errno));
    gByteCount = static_cast<int32_t>(st.st_size);
    SetDebugLogFileWriter(&LogFileWriter);
  } catch (const std::exception &E) {
    if (gFile >= 0) ::close(gFile);
    gFile = -1;
    gByteCount = 0;
    SetDebugLogFileWriter(nullptr);
    LogException("Cannot open debug file(" + name + "): ", E);
  }
}

// Takes every line that DebugWrite composes while the file is open.
void LogFileWriter(const std::string &ALine) {
  try {
    const std::string line = ALine + "\r\n";
    std::lock_guard g(DebugLogLock());
    // Tested before the line: a file ends with the first line that takes it past the limit.
    if (gFile >= 0 && gByteCount > gSizeLimit.load(std::memory_order_relaxed)) OpenLogFile();
    if (gFile >= 0) {
      const std::string bytes = Utf8ToAnsi(line);
      gByteCount += static_cast<int32_t>(bytes.size());
      WriteAll(gFile, bytes);
    }
  } catch (...) {
    OutputDebugTextLine(Format("Cannot write debug file: %s", CurrentExceptionToText()));
  }
}

// "dir/Debug.log" gives "dir/Debug0.log" .. "dir/Debug9.log".
void BuildFileNames(const std::string &AFileName) {
  fs::path p(AFileName);
  const std::string ext = p.extension().string();
  const std::string base = p.replace_extension().string();
  for (int i = 0; i < 10; ++i) gFileNames[i] = base + std::to_string(i) + ext;
}

std::string WithDelimiter(std::string APath) {
  if (!APath.empty() && APath.back() != '/') APath += '/';
  return APath;
}

// Whether ADir lies strictly inside the program's data folder once links and dot segments are resolved.
bool InsideProgramDataDir(const fs::path &ADir) {
  if (ProgramDataDir.empty()) return false;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(ProgramDataDir, ec);
  if (ec) return false;
  const fs::path dir = fs::weakly_canonical(ADir, ec);
  if (ec) return false;
  auto r = root.begin(), d = dir.begin();
  for (; r != root.end() && !r->empty(); ++r, ++d)
    if (d == dir.end() || *d != *r) return false;
  // At least one more segment than the data folder, and it is a real name.
  return d != dir.end() && !d->empty() && *d != "." && *d != "..";
}

// Deletes the "*.zr*" files of AFolder itself.
void DeleteLogFiles(const fs::path &AFolder) {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(AFolder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && fnmatch("*.zr*", name.c_str(), FNM_CASEFOLD) == 0)
      fs::remove(entry.path(), ec);
  }
}

void DeleteLogFolder(const fs::path &AFolder) {
  DeleteLogFiles(AFolder);
  std::error_code ec;
  fs::remove(AFolder, ec); // stays when not empty
}

template <class T> ZRPtr<IZRSynchronizedCustomZRDataObject> Ref(T *AObject) {
  return ZRPtr<IZRSynchronizedCustomZRDataObject>(AObject);
}
ZRPtr<IZRSynchronizedCustomZRDataObject> Bool(bool &AField, const char *AName) {
  return Ref(TZRInterfacedObject::Create<TZRTSBooleanRef>(&AField, stNoSynch, AName));
}
ZRPtr<IZRSynchronizedCustomZRDataObject> Int(int32_t &AField, const char *AName) {
  return Ref(TZRInterfacedObject::Create<TZRTSIntegerRef>(&AField, stNoSynch, AName));
}
ZRPtr<IZRSynchronizedCustomZRDataObject> Text(std::string &AField, const char *AName) {
  return Ref(TZRInterfacedObject::Create<TZRTSTextRef>(&AField, stNoSynch, AName));
}
ZRPtr<IZRSynchronizedCustomZRDataObject> Str(std::string &AField, const char *AName) {
  return Ref(TZRInterfacedObject::Create<TZRTSStringRef>(&AField, stNoSynch, AName));
}

// One section: a named pack of the given values, in order.
ZRPtr<IZRSynchronizedCustomZRDataObject> Section(const char *AName, const TZRSynchronizedObjArray &AValues) {
  ZRPtr<IZRPackedZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedZRDataObject>(stNoSynch, AName));
  pack->Add(AValues);
  return ZRPtr<IZRSynchronizedCustomZRDataObject>(pack);
}

// ---- Fatal-error handler state ---------------------------------------------------------------------------------

std::atomic<int32_t> gAccessViolations{0};
std::atomic<int32_t> gInvalidPointers{0};
std::atomic<TFatalErrorHandler::TProcedure> gOutOfMemoryHandler{nullptr};
std::atomic<TFatalErrorHandler::TProcedure> gTooManyAccessViolationHandler{nullptr};
std::atomic<TFatalErrorHandler::TProcedure> gTooManyInvalidPointerHandler{nullptr};

// The exception dump of the exception-handler unit (it writes nothing while no dump folder is set); a writer
// installed with SetExceptionDumpWriter takes its place.
void WriteDump(const std::exception &E) {
  if (TExceptionDumpWriter writer = gDumpWriter.load(std::memory_order_acquire))
    writer(E);
  else
    WriteExceptionDump(&E);
}

// A counted kind: dumps below ADumpLimit, the handler above AHandlerLimit.
void CountFatal(std::atomic<int32_t> &ACounter, int32_t ADumpLimit, const std::atomic<TFatalErrorHandler::TProcedure> &AHandler,
                const std::exception &E) {
  const int32_t n = ACounter.fetch_add(1) + 1;
  if (n < ADumpLimit) WriteDump(E);
  else if (n > 1000) {
    if (TFatalErrorHandler::TProcedure handler = AHandler.load(std::memory_order_acquire)) handler();
  }
}

// Fills in AOptions' log file and folders as Init says, publishes them, and opens the log file when it is on.
void InitAndPublish(TZRDebugOptions AOptions);

bool IsOutOfMemory(const std::exception &E) {
  return dynamic_cast<const EOutOfMemory *>(&E) || dynamic_cast<const EZRMemOutOfMemory *>(&E) ||
         dynamic_cast<const EThread *>(&E) || dynamic_cast<const std::bad_alloc *>(&E);
}

} // namespace

// ---- Debug options -----------------------------------------------------------------------------------------------

void TZRDebugOptions::Create(const ZRPtr<IZRData> &AData) {
  // The tree's items write into options of its own, never into what other threads read: those get a copy.
  // It starts from the options in force, so that what neither a default nor AData sets stays as it was.
  auto bound = std::make_unique<TZRDebugOptions>(*DebugOptions());
  TZRDebugOptions &o = *bound;
  ZRPtr<IZRPackedCustomZRDataObject> root(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stNoSynch));
  gDebugOptionsData = root;
  gDebugOptionsBound = std::move(bound);

  o.SendOutputDebugString = true;
  root->Add(Section("OutputDebugString", {Bool(o.SendOutputDebugString, "Enabled")}), nullptr);
  root->Add(Section("DebugMessagesLogFile", {Bool(o.DebugLog.Enabled, "Enabled"), Text(o.DebugLog.FileName, "FileName")}),
            nullptr);
  root->Add(Section("Dialogs", {Bool(o.Dialogs.ShowErrorDialogOnUnknownException, "ShowErrorDialogOnUnknownException")}),
            nullptr);
  o.CameraLog.FileSizeInMBs = 50;
  root->Add(Section("CameraLog", {Bool(o.CameraLog.Enabled, "Enabled"), Int(o.CameraLog.FileSizeInMBs, "LogFileSizeInMBs")}),
            nullptr);
  o.CameraFramesLog.MaxFileNumber = 10;
  o.CameraFramesLog.RemoveFrameFromFrame = true;
  root->Add(Section("CameraFramesLog", {Bool(o.CameraFramesLog.Enabled, "Enabled"),
                                        Int(o.CameraFramesLog.MaxFileNumber, "MaxFileNumber"),
                                        Bool(o.CameraFramesLog.RemoveFrameFromFrame, "RemoveFrameFromFrame")}),
            nullptr);
  root->Add(Section("CameraTest", {Bool(o.CameraTest.TestSetVideoAdjustment, "TestSetVideoAdjustment")}), nullptr);
  o.FrameRateGuard.Enabled = false;
  o.FrameRateGuard.WatchIntervalInMSecs = 0;
  o.FrameRateGuard.MinFrameCountInInterval = 0;
  root->Add(Section("FrameRateGuard", {Bool(o.FrameRateGuard.Enabled, "Enabled"),
                                       Int(o.FrameRateGuard.WatchIntervalInMSecs, "WatchIntervalInMSecs"),
                                       Int(o.FrameRateGuard.MinFrameCountInInterval, "MinFrameCountInInterval")}),
            nullptr);
  auto &c = o.CommunicationLog;
  c.MaxFileNumber = 5000;
  c.LogRequests = c.LogResponses = c.LogEventReads = true;
  c.LogTestSignals = c.IncludeCallStackInRequest = false;
  c.DeleteLogFilesOnStartup = c.DeleteLogFilesOnShutdown = true;
  root->Add(Section("CommunicationLog",
                    {Bool(c.Enabled, "Enabled"), Text(c.LogDir, "LogDir"), Int(c.MaxFileNumber, "MaxFileNumber"),
                     Bool(c.LogRequests, "LogRequests"), Bool(c.LogResponses, "LogResponses"),
                     Bool(c.LogEventReads, "LogEventReads"), Bool(c.LogTestSignals, "LogTestSignals"),
                     Bool(c.IncludeCallStackInRequest, "IncludeCallStackInRequest"),
                     Bool(c.DeleteLogFilesOnStartup, "DeleteLogFilesOnStartup"),
                     Bool(c.DeleteLogFilesOnShutdown, "DeleteLogFilesOnShutdown"),
                     Str(c.AutoOpenCommandDataRequest, "AutoOpenCommandDataRequest"),
                     Str(c.AutoOpenCommandDataResponse, "AutoOpenCommandDataResponse"),
                     Str(c.AutoOpenCommandDataEvent, "AutoOpenCommandDataEvent")}),
            nullptr);
  auto &z = o.ZRLibLog;
  z.MaxFileNumber = 5000;
  z.DeleteLogFilesOnStartup = z.DeleteLogFilesOnShutdown = true;
  root->Add(Section("ZRLibLog", {Bool(z.Enabled, "Enabled"), Text(z.LogDir, "LogDir"), Int(z.MaxFileNumber, "MaxFileNumber"),
                                 Bool(z.DeleteLogFilesOnStartup, "DeleteLogFilesOnStartup"),
                                 Bool(z.DeleteLogFilesOnShutdown, "DeleteLogFilesOnShutdown")}),
            nullptr);
  root->Add(Section("ZRData", {Bool(o.ZRData.ExceptOnTypeDifference, "ExceptOnTypeDifference")}), nullptr);
  root->Add(Section("AlarmManagerLog", {Bool(o.AlarmManagerLog.StoreEventsInEventLog, "StoreEventsInEventLog"),
                                        Bool(o.AlarmManagerLog.OnlyAlarm, "OnlyAlarm")}),
            nullptr);
  o.SiteManagerLog.MaxListLength = 1000;
  root->Add(Section("SiteManagerLog", {Bool(o.SiteManagerLog.Enabled, "Enabled"),
                                       Int(o.SiteManagerLog.MaxListLength, "MaxListLength")}),
            nullptr);
  o.DomainManagerLog.MaxListLength = 1000;
  root->Add(Section("DomainManagerLog", {Bool(o.DomainManagerLog.Enabled, "Enabled"),
                                         Int(o.DomainManagerLog.MaxListLength, "MaxListLength")}),
            nullptr);
  auto &cl = o.Client;
  root->Add(Section("Client", {Bool(cl.EnableSecurityRightsPage, "EnableSecurityRightsPage"),
                               Bool(cl.RealTimeLPRQueryFilter, "RealTimeLPRQueryFilter"),
                               Bool(cl.ShowUnsupportedDetectors, "ShowUnsupportedDetectors"),
                               Bool(cl.ShowDetectorsUnsupportedByServer, "ShowDetectorsUnsupportedByServer"),
                               Bool(cl.ShowDebugFrameInfo, "ShowDebugFrameInfo"),
                               Bool(cl.ShowDisableRenderingOptions, "ShowDisableRenderingOptions"),
                               Bool(cl.DontPaintLabelToExportedImages, "DontPaintLabelToExportedImages"),
                               Bool(cl.SkipVersionCheck, "SkipVersionCheck")}),
            nullptr);
  root->Add(Section("Server", {Text(o.Server.StartupTab, "StartupTab"),
                               Int(o.Server.LimitCameraBandwidthForClientVideoMonitoringInKbps,
                                   "LimitCameraBandwidthForClientVideoMonitoringInKbps")}),
            nullptr);

  root->LoadFromZRDataIfGiven(AData);
  o.CameraLog.FileSize = static_cast<int64_t>(o.CameraLog.FileSizeInMBs) * 1048576;
  root->SaveToZRData(AData);
  o.ZRData.ExceptOnTypeDifference = o.ZRData.ExceptOnTypeDifference || IsDebuggerAttached();
  InitAndPublish(o);
}

void ReleaseDebugOptionsData() {
  gDebugOptionsData = nullptr;
  gDebugOptionsBound.reset();
}

void TZRDebugOptions::Init() { InitAndPublish(*DebugOptions()); }

namespace {

void InitAndPublish(TZRDebugOptions o) {
  std::error_code ec;
  if (!o.DebugLog.Enabled && !ModuleFileName.empty() &&
      fs::exists(fs::path(ModuleFileName).replace_extension(".debug.txt"), ec))
    o.DebugLog.Enabled = true;
  if (o.DebugLog.FileName.empty())
    o.DebugLog.FileName =
        ProgramDataDir + (o.DebugLog.SubDir.empty() ? std::string() : WithDelimiter(o.DebugLog.SubDir)) + "Debug.log";
  try {
    const fs::path folder = fs::path(o.DebugLog.FileName).parent_path();
    if (!folder.empty()) fs::create_directories(folder);
  } catch (...) {
    LogCurrentException();
  }
  if (o.CommunicationLog.LogDir.empty()) o.CommunicationLog.LogDir = ProgramDataDir + "CommunicationLog";
  if (o.CommunicationLog.DeleteLogFilesOnStartup) DeleteLogFolders(o.CommunicationLog.LogDir);
  if (o.ZRLibLog.LogDir.empty()) o.ZRLibLog.LogDir = ProgramDataDir + "ZRLibLog";
  if (o.ZRLibLog.DeleteLogFilesOnStartup) DeleteLogFolders(o.ZRLibLog.LogDir);
  SetDebugOptions(o);

  if (!o.DebugLog.Enabled) return;
  bool opened = false;
  {
    std::lock_guard g(DebugLogLock());
    // A second start closes the file of the first without moving on to the next name: the log starts
    // again at file 0, number 1, and the first run's files become backups like any other.
    if (gFile >= 0) {
      SetDebugLogFileWriter(nullptr);
      ::close(gFile);
      gFile = -1;
      gByteCount = 0;
    }
    BuildFileNames(o.DebugLog.FileName);
    for (const std::string &name : gFileNames) {
      try {
        if (fs::exists(name)) {
          const fs::path bak = fs::path(name).replace_extension(".bak");
          if (fs::exists(bak)) fs::remove(bak);
          std::error_code ignored;
          fs::rename(name, bak, ignored);
        }
      } catch (const std::exception &E) {
        LogException("Cannot delete debug file (" + name + "): ", E);
      }
    }
    gFileIndex = 0;
    gFileNumber = 1;
    OpenLogFile();
    opened = gFile >= 0;
  }
  if (opened) {
    DebugWrite("{DEBUG FILE OPENED}");
    DebugWriteFmt("ProgramUserAppDataDir set to: \"%s\"", ProgramUserAppDataDir);
  }
}

} // namespace

// ---- Log file controls and log folders ------------------------------------------------------------------------

void SetDebugLogFileSizeLimitForTesting(int32_t ALimit) {
  gSizeLimit.store(ALimit > 0 ? ALimit : DebugLogFileSizeLimit, std::memory_order_relaxed);
}

void CloseDebugLogFileForTesting() {
  std::lock_guard g(DebugLogLock());
  SetDebugLogFileWriter(nullptr);
  if (gFile >= 0) ::close(gFile);
  gFile = -1;
  gByteCount = 0;
}

void DeleteLogFolders(const std::string &ADir) {
  try {
    std::error_code ec;
    if (ADir.empty() || !fs::is_directory(ADir, ec)) return;
    // The folder name comes from settings: clearing stays inside the program's own data folder, so a
    // wrong setting cannot empty folders elsewhere.
    if (!InsideProgramDataDir(ADir)) {
      DebugWriteFmt("Log folders outside the program data folder are not deleted: \"%s\"", ADir);
      return;
    }
    // The folder's own files first (the folder itself stays: the log writes into it again), then every
    // folder in it.
    DeleteLogFiles(ADir);
    for (const auto &entry : fs::directory_iterator(ADir)) {
      // Only real folders: "." and ".." never appear here, and links are not followed.
      if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
      DeleteLogFolder(entry.path());
    }
  } catch (...) {
    LogCurrentException();
  }
}

// ---- Fatal-error handler ------------------------------------------------------------------------------------------

void SetExceptionDumpWriter(TExceptionDumpWriter AWriter) { gDumpWriter.store(AWriter, std::memory_order_release); }

void TFatalErrorHandler::SetOutOfMemoryHandler(TProcedure AProc) { gOutOfMemoryHandler.store(AProc); }
void TFatalErrorHandler::SetTooManyAccessViolationHandler(TProcedure AProc) {
  gTooManyAccessViolationHandler.store(AProc);
}
void TFatalErrorHandler::SetTooManyInvalidPointerHandler(TProcedure AProc) { gTooManyInvalidPointerHandler.store(AProc); }

void TFatalErrorHandler::CheckException(const std::exception &E) {
  if (IsOutOfMemory(E)) {
    try {
      DebugWrite(GetMemoryUsageText(false) + ", Threads: " + std::to_string(GetProcessThreadCount()) +
                 " (worker threads: " + std::to_string(GetRunningWorkItemCount()) + " + " +
                 std::to_string(GetPendingWorkItemCount()) + " pending)");
    } catch (...) {
      // The memory report is a courtesy on the way to the handler below; without memory for it, it is left out.
    }
    try {
      WriteDump(E);
    } catch (...) {
      // So is the dump: the out-of-memory handler must still be reached.
    }
    if (TProcedure handler = gOutOfMemoryHandler.load(std::memory_order_acquire)) handler();
  } else if (dynamic_cast<const EAccessViolation *>(&E)) {
    CountFatal(gAccessViolations, 10, gTooManyAccessViolationHandler, E);
  } else if (dynamic_cast<const EInvalidPointer *>(&E)) {
    CountFatal(gInvalidPointers, 30, gTooManyInvalidPointerHandler, E);
  }
}

void TFatalErrorHandler::CheckCurrentException() {
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception &E) {
    CheckException(E);
  } catch (...) {
    // Only the code base's own exceptions are counted.
  }
}

void TFatalErrorHandler::CheckHook(const std::exception *E) {
  if (E) CheckException(*E);
  else CheckCurrentException();
}

void TFatalErrorHandler::ResetCountersForTesting() {
  gAccessViolations = 0;
  gInvalidPointers = 0;
}
