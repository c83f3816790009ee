/*
 * Passes exceptions to installable hooks and writes them as encrypted record files into a
 * configurable folder. The hooks and the stack source are atomic pointers, while the folder name
 * sits behind a mutex. WriteExceptionDump copies the folder name, claims an unused file name by
 * creating an empty file, then builds the record and saves it over that file, removing it if that
 * fails. Nothing is dumped that way until SetExceptionDumpDir has given a folder. The handling and
 * dumping entry points are noexcept, so a failure on the way ends in a log line or debug text
 * instead of a second exception.
 */
#include "runtime/ZRExceptionHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/UTCTime.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"

// Null means not installed. Readers load a pointer once into a local, so the null check and the
// call see the same value even if another thread swaps it in between.
std::atomic<TExceptionHook> ExceptionHook{nullptr};
std::atomic<TExceptionReportHook> ExceptionReportHook{nullptr};
std::atomic<TExceptionStackSource> ExceptionStackSource{nullptr};

void HandleCurrentException() noexcept {
  std::exception_ptr current = std::current_exception();
  TExceptionHook hook = ExceptionHook.load(std::memory_order_acquire);
  if (!current || !hook) return;
  try {
    // Rethrowing is the way to get a typed reference out of an exception_ptr. The hook then runs
    // inside the handler, where the exception is still the current one.
    std::rethrow_exception(current);
  } catch (const std::exception &E) {
    try {
      hook(E);
    } catch (...) {
      // An exception leaving the hook would hit noexcept and terminate the process, so it is
      // logged and dropped here.
      LogCurrentExceptionMessage();
    }
  } catch (...) {
    // Only exceptions of the code base's own kind can be handed on.
  }
}

void ReportException(const std::exception &E, const std::string &ASource, int32_t ACode) noexcept {
  TExceptionReportHook hook = ExceptionReportHook.load(std::memory_order_acquire);
  if (!hook) return;
  try {
    hook(E, ASource, ACode);
  } catch (...) {
    LogCurrentExceptionMessage();
  }
}

// ---- Exception dumps ----------------------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

constexpr const char *kDumpExtension = ".zre";
// Far more dumps in one second than the fatal-error handler ever asks for; past it the folder is taken to
// be unusable rather than searched for ever.
constexpr int kMaxDumpsPerSecond = 100000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kMSecPerDay = 86400000;

// The function-local static is built on first use, so the lock also works when called during
// static initialization of another unit.
std::mutex &DumpDirLock() {
  static std::mutex lock;
  return lock;
}

// Hold DumpDirLock while using the returned reference.
std::string &DumpDir() {
  static std::string dir;
  return dir;
}

// The stack this thread last wrote into a dump.
thread_local std::vector<std::string> tLastDumpedStack;

// "yymmdd_hh-nn-ss" of the local time now.
std::string LocalTimeStamp() {
  // File time counts 100 ns units, so dividing by 10000 gives milliseconds since 1601.
  const int64_t localMs = UTCTimeToLocalFileTime(UTCNow()) / 10000;
  int64_t days = localMs / kMSecPerDay;
  int64_t msOfDay = localMs % kMSecPerDay;
  // C++ division truncates toward zero, so a negative time needs a borrow: -1 ms gives day 0 and
  // remainder -1, corrected to day -1 and 86399999 ms.
  if (msOfDay < 0) {
    msOfDay += kMSecPerDay;
    --days;
  }
  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{days - kDays1601To1970}}};
  char text[32];
  // For example, msOfDay 45296000 gives 12 hours, 754 % 60 = 34 minutes and 45296 % 60 = 56
  // seconds.
  snprintf(text, sizeof(text), "%02d%02u%02u_%02d-%02d-%02d", static_cast<int>(date.year()) % 100,
           static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(msOfDay / 3600000),
           static_cast<int>(msOfDay / 60000 % 60), static_cast<int>(msOfDay / 1000 % 60));
  return text;
}

// Taken lets the search go on with the next name; Failed ends it, as another name would hardly
// help.
enum class TClaim { Claimed, Taken, Failed };

TClaim ClaimFile(const std::string &AName) {
  // O_CREAT with O_EXCL makes the existence test and the creation one atomic step, so two threads
  // or processes cannot claim the same name. Mode 0600 keeps the file to its owner.
  const int fd = open(AName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return TClaim::Claimed;
  }
  return errno == EEXIST ? TClaim::Taken : TClaim::Failed;
}

ZRPtr<IZRData> BuildDumpRecord(const std::exception &E) {
  std::vector<std::string> lines{ExceptionToText(E)};
  if (TExceptionStackSource source = ExceptionStackSource.load(std::memory_order_acquire)) {
    std::vector<std::string> stack = source();
    // A stack equal to the one this thread dumped last is left out, and the record then carries
    // just the exception text.
    if (!stack.empty() && stack != tLastDumpedStack) {
      lines.insert(lines.end(), stack.begin(), stack.end());
      tLastDumpedStack = std::move(stack);
    }
  }
  ZRPtr<IZRData> dump = NewZRData();
  dump->WriteUTCTime("DateTime", UTCNow());
  dump->WriteText("FileDescription", ModuleVersionInfo.FileDescription);
  dump->WriteText("FileVersion", ModuleVersionInfo.FileVersion);
  dump->WriteInteger("ThreadID", static_cast<int32_t>(GetCurrentThreadId()));
  dump->WriteText("ThreadName", GetCurrentThreadName());
  ZRPtr<IZRData> stack = dump->WriteZRData("ExceptionStack");
  for (const std::string &line : lines) stack->AddText(line);
  return dump;
}

// DumpException, answering whether the file was written.
bool DumpToFile(const std::exception &E, const std::string &AFileName) noexcept {
  // The inner handlers log with context and return false; the outer one catches what is not a
  // std::exception, and also whatever the inner handlers' own logging throws.
  try {
    ZRPtr<IZRData> dump;
    try {
      dump = BuildDumpRecord(E);
    } catch (const std::exception &E2) {
      LogExceptionFmt("DumpException(%s): ", {ExceptionToText(E)}, E2);
      return false;
    }
    try {
      dump->SaveToEncryptedFile(AFileName, RSAKeyPair2048());
    } catch (const std::exception &E2) {
      LogExceptionFmt("Cannot dump exception (%s) to file (%s): ", {ExceptionToText(E), AFileName}, E2);
      return false;
    }
    DebugWriteFmt("Exception (%s) dump file created (%s).", ExceptionToText(E), AFileName);
    return true;
  } catch (...) {
    LogCurrentExceptionMessage();
    return false;
  }
}

} // namespace

std::string ExceptionDumpDir() {
  std::lock_guard<std::mutex> guard(DumpDirLock());
  return DumpDir();
}

void SetExceptionDumpDir(const std::string &ADir) {
  std::lock_guard<std::mutex> guard(DumpDirLock());
  DumpDir() = ADir;
}

namespace {
// CreateExceptionDumpFileName for the folder ADir (not empty); AReason tells why the result is empty.
std::string ClaimDumpFile(const std::string &ADir, std::string &AReason) {
  std::error_code ec;
  fs::create_directories(ADir, ec);
  if (ec || !fs::is_directory(ADir, ec)) {
    AReason = "The folder cannot be made: " + (ec ? ec.message() : std::string("a file has its name"));
    return {};
  }
  const std::string base = (fs::path(ADir) / LocalTimeStamp()).string();
  std::string name = base + kDumpExtension;
  // Numbering starts at 2 because the plain name counts as the first: base.zre, base(2).zre,
  // base(3).zre.
  for (int n = 2;; ++n) {
    switch (ClaimFile(name)) {
    case TClaim::Claimed:
      return name;
    case TClaim::Failed:
      // errno still comes from the open in ClaimFile; a call placed before this line could
      // overwrite it.
      AReason = "No file can be made in it: " + std::string(strerror(errno));
      return {};
    case TClaim::Taken:
      break;
    }
    if (n > kMaxDumpsPerSecond) {
      AReason = "Every name of this second is taken";
      return {};
    }
    name = base + "(" + std::to_string(n) + ")" + kDumpExtension;
  }
}
} // namespace

// The returned name belongs to an empty file that now exists, so the caller has to fill or delete
// it. An empty result means no folder is set or no name could be claimed.
std::string CreateExceptionDumpFileName() {
  const std::string dir = ExceptionDumpDir();
  if (dir.empty()) return {};
  std::string reason;
  return ClaimDumpFile(dir, reason);
}

void DumpException(const std::exception *E, const std::string &AFileName) noexcept {
  if (E && !AFileName.empty()) DumpToFile(*E, AFileName);
}

void WriteExceptionDump(const std::exception *E) noexcept {
  if (!E) return;
  try {
    const std::string dir = ExceptionDumpDir();
    if (dir.empty()) return; // no dump folder: nothing is written or logged
    std::string reason;
    const std::string name = ClaimDumpFile(dir, reason);
    if (name.empty()) {
      DebugWriteFmt("Cannot dump exception (%s) to folder (%s): %s", ExceptionToText(*E), dir, reason);
      return;
    }
    // The claimed file is still empty when the dump failed.
    if (!DumpToFile(*E, name)) unlink(name.c_str());
  } catch (...) {
    LogCurrentExceptionMessage();
  }
}
