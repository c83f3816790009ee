#include "runtime/ZRSysUtils.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/win/CodePage.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/ThreadIdsAndTicks.h"

namespace {

// The published debug options. The holder lives as long as the process, so that lines logged while static
// objects are destroyed still find it; the output switch is kept beside the snapshot, so that a line reads
// one atomic value instead of taking the snapshot.
struct TPublishedDebugOptions {
  std::mutex Lock;
  std::shared_ptr<const TZRDebugOptions> Options = std::make_shared<const TZRDebugOptions>();
  std::atomic<bool> SendOutputDebugString{true};
};
TPublishedDebugOptions &PublishedDebugOptions() {
  static auto *published = new TPublishedDebugOptions;
  return *published;
}

bool DebugOutputOn() { return PublishedDebugOptions().SendOutputDebugString.load(std::memory_order_acquire); }
std::atomic<TDebugLogFileWriter> gLogFileWriter{nullptr};
std::atomic<TFatalErrorCheck> gFatalErrorCheck{nullptr};

// Whether the calling thread is inside the log file's writer.
thread_local bool tInLogFileWriter = false;

// The thread's name; at most 255 UTF-16 units.
thread_local std::string tThreadName;

void CheckFatal(const std::exception *E) noexcept {
  if (TFatalErrorCheck check = gFatalErrorCheck.load(std::memory_order_acquire)) {
    try {
      check(E);
    } catch (...) {
      // The check runs inside error handling, which must not raise; a check that fails has nothing left to
      // report to.
    }
  }
}

void WriteSafely(const std::string &ALine) noexcept {
  try {
    DebugWrite(ALine);
  } catch (...) {
    // The debug output is the last resort: a line it cannot take is dropped.
  }
}

} // namespace

std::shared_ptr<const TZRDebugOptions> DebugOptions() {
  TPublishedDebugOptions &published = PublishedDebugOptions();
  std::lock_guard g(published.Lock);
  return published.Options;
}

void SetDebugOptions(const TZRDebugOptions &AOptions) {
  std::shared_ptr<const TZRDebugOptions> options = std::make_shared<const TZRDebugOptions>(AOptions);
  TPublishedDebugOptions &published = PublishedDebugOptions();
  std::lock_guard g(published.Lock);
  published.SendOutputDebugString.store(options->SendOutputDebugString, std::memory_order_release);
  // The snapshot replaced goes with its last reader.
  published.Options.swap(options);
}

void SetDebugLogFileWriter(TDebugLogFileWriter AWriter) { gLogFileWriter.store(AWriter, std::memory_order_release); }
void SetFatalErrorCheck(TFatalErrorCheck ACheck) { gFatalErrorCheck.store(ACheck, std::memory_order_release); }
TFatalErrorCheck GetFatalErrorCheck() { return gFatalErrorCheck.load(std::memory_order_acquire); }

std::string ComposeDebugLine(std::string_view AText) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt;
  localtime_r(&ts.tv_sec, &lt);
  char sep = FormatSettings().TimeSeparator;
  char stamp[40];
  snprintf(stamp, sizeof stamp, "%02d.%02d %02d%c%02d%c%02d.%03d", lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, sep,
           lt.tm_min, sep, lt.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  std::string line;
  line.reserve(48 + AText.size());
  line += stamp;
  line += "; {";
  line += std::to_string(GetCurrentThreadId());
  line += "}; ";
  line += GetCurrentThreadName();
  line += "; ";
  line += AText;
  return line;
}

void DebugWrite(std::string_view AText) {
  std::string line = ComposeDebugLine(AText);
  if (DebugOutputOn()) OutputDebugText(line);
  // A line the writer writes itself has gone to the debugger output: into the writer again it would never end.
  if (tInLogFileWriter) return;
  TDebugLogFileWriter w = gLogFileWriter.load(std::memory_order_acquire);
  if (!w) return;
  struct TInWriter {
    TInWriter() { tInLogFileWriter = true; }
    ~TInWriter() { tInLogFileWriter = false; }
  } inWriter;
  try {
    w(line);
  } catch (...) {
    // The line writers never fail because of the file: the line is lost there, and the debugger output says so.
    try {
      OutputDebugTextLine(Format("Cannot write debug file: %s", CurrentExceptionToText()));
    } catch (...) {
    }
  }
}

void OutputDebugTextLine(std::string_view AText) {
  if (DebugOutputOn()) OutputDebugText(AText);
}

void DebugWriteProcArgs(std::initializer_list<std::string> AArgs, TZRSourceLocation ALoc) {
  std::string s = ProcNameOf(ALoc) + "(";
  bool first = true;
  for (const auto &a : AArgs) {
    if (!first) s += ", ";
    s += a;
    first = false;
  }
  s += ")";
  DebugWrite(s);
}

std::string ExceptionToText(const std::exception &E) noexcept {
  try {
    return std::string(ExceptionClassName(E)) + ": " + E.what();
  } catch (...) {
    return {};
  }
}

std::string CurrentExceptionToText() noexcept {
  std::exception_ptr p = std::current_exception();
  if (!p) return {};
  try {
    std::rethrow_exception(p);
  } catch (const std::exception &e) {
    return ExceptionToText(e);
  } catch (...) {
    return "Unknown exception: ";
  }
}

void LogCurrentException(TZRSourceLocation ALoc) noexcept {
  try {
    WriteSafely("Error in " + ProcNameOf(ALoc) + ": " + CurrentExceptionToText());
  } catch (...) {
    // Composing the line failed (no memory): the line is lost, the error is still counted below.
  }
  CheckFatal(nullptr);
}

void LogCurrentExceptionWithLine(TZRSourceLocation ALoc) noexcept {
  try {
    WriteSafely("Error in " + ProcLocationOf(ALoc) + ": " + CurrentExceptionToText());
  } catch (...) {
    // Composing the line failed (no memory): the line is lost, the error is still counted below.
  }
  CheckFatal(nullptr);
}

void LogCurrentExceptionMessage() noexcept {
  try {
    WriteSafely(CurrentExceptionToText());
  } catch (...) {
    // Composing the line failed (no memory): the line is lost, the error is still counted below.
  }
  CheckFatal(nullptr);
}

void LogException(std::string_view AText, const std::exception &E) noexcept {
  try {
    WriteSafely(std::string(AText) + ExceptionToText(E));
  } catch (...) {
    // Composing the line failed (no memory): the line is lost, the error is still counted below.
  }
  CheckFatal(&E);
}

void LogExceptionFmt(std::string_view AFormat, const TVarRecDynArray &AArgs, const std::exception &E) noexcept {
  try {
    WriteSafely(FormatArgs(AFormat, AArgs) + ExceptionToText(E));
  } catch (...) {
    // Composing the line failed (no memory): the line is lost, the error is still counted below.
  }
  CheckFatal(&E);
}

std::string ProcNameOf(const TZRSourceLocation &ALoc) {
  std::string n = StripSignature(ALoc.function_name());
  return n.empty() ? std::string("Unknown proc location") : n;
}

std::string ProcLocationOf(const TZRSourceLocation &ALoc) {
  return ProcNameOf(ALoc) + "(ln=" + std::to_string(ALoc.line()) + ")";
}

std::string GetProcName(TZRSourceLocation ALoc) { return ProcNameOf(ALoc); }
std::string GetProcLocation(TZRSourceLocation ALoc) { return ProcLocationOf(ALoc); }

std::string ExtractShortProcName(std::string_view AName) {
  // The part after the last "." or "::" outside template arguments ("Run<ns::T>" stays whole).
  size_t cut = 0;
  int depth = 0;
  for (size_t i = 0; i < AName.size(); ++i) {
    const char c = AName[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (depth == 0 && c == '.') cut = i + 1;
    else if (depth == 0 && c == ':' && i + 1 < AName.size() && AName[i + 1] == ':') cut = ++i + 1;
  }
  return std::string(AName.substr(cut));
}

void SetCurrentThreadName(std::string_view AName, TZRThreadNameFlags AFlags) {
  std::u16string w = Utf8ToUtf16(AName);
  if (w.size() > 255) {
    size_t cut = 255;
    // Never split a surrogate pair.
    if (w[cut - 1] >= 0xD800 && w[cut - 1] <= 0xDBFF) --cut;
    w.resize(cut);
    tThreadName = Utf16ToUtf8(w);
  } else {
    tThreadName = std::string(AName);
  }
  if (!(AFlags & ThreadNameFlag(tnDontDebugPrintName))) DebugWrite("New thread started");
  if ((AFlags & ThreadNameFlag(tnForceSendNameToDebugger)) ||
      (!(AFlags & ThreadNameFlag(tnDontSendNameToDebugger)) && IsDebuggerAttached()))
    SetKernelThreadName(tThreadName);
}

std::string GetCurrentThreadName() {
  if (tThreadName.empty()) return std::to_string(GetCurrentThreadId());
  return tThreadName;
}

bool IsDebuggerAttached() { return IsDebuggerPresent() != FALSE; }
