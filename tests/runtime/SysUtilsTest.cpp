#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRExceptions.h"
#include "runtime/ZRSysUtils.h"
#include "tests/TestSupport.h"

// Frames to be named: hidden (as every symbol of our modules), never inlined, and each with work after its
// calls, so that no call becomes a jump that leaves no frame.
namespace callstack_test {

struct TSeen {
  std::string Own, OwnLocation, Parent, Beyond, Negative;
  std::string Short[3], ShortBeyond, ShortNegative; // GetShortProcName at depths 0, 1, 2, 1000 and -1
  std::string Extremes[4]; // GetCallerProcName and GetShortProcName at INT_MAX and INT_MIN
  int LocationLine = 0, StackLine = 0;
  TZRCallStackLocationInfoArray Stack, StackBeyond[3]; // all frames, and at 1000, INT_MAX and INT_MIN ignored
};

__attribute__((noinline, visibility("hidden"))) void Callee(TSeen &ASeen) {
  ASeen.Own = GetCallerProcName(1);
  ASeen.OwnLocation = GetCallerProcLocation(1), ASeen.LocationLine = __LINE__;
  ASeen.Parent = GetParentProcName();
  ASeen.Beyond = GetCallerProcName(1000);
  ASeen.Negative = GetCallerProcName(-1);
  ASeen.Stack = GetCallStackLocations(0), ASeen.StackLine = __LINE__;
  for (int32_t depth = 0; depth < 3; ++depth) ASeen.Short[depth] = GetShortProcName(depth);
  ASeen.ShortBeyond = GetShortProcName(1000);
  ASeen.ShortNegative = GetShortProcName(-1);
  const int extremes[2] = {INT_MAX, INT_MIN};
  for (int i = 0; i < 2; ++i) {
    ASeen.Extremes[i] = GetCallerProcName(extremes[i]);
    ASeen.Extremes[2 + i] = GetShortProcName(extremes[i]);
  }
  const int ignored[3] = {1000, INT_MAX, INT_MIN};
  for (int i = 0; i < 3; ++i) ASeen.StackBeyond[i] = GetCallStackLocations(ignored[i]);
  asm volatile("");
}

__attribute__((noinline, visibility("hidden"))) void Caller(TSeen &ASeen) {
  Callee(ASeen);
  asm volatile("");
}

} // namespace callstack_test

namespace {

using test_support::TDebugLog;

std::string TextOf(const std::string &line) {
  // time; {id}; name; text
  size_t p = 0;
  for (int i = 0; i < 3; ++i) p = line.find("; ", p) + 2;
  return line.substr(p);
}

// "mm.dd" of the local date now, month counted from 1.
std::string LocalMonthDay() {
  const time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  char text[8];
  snprintf(text, sizeof text, "%02d.%02d", lt.tm_mon + 1, lt.tm_mday);
  return text;
}

TEST(DebugLog, LineCarriesTimeThreadIdAndName) {
  TDebugLog cap;
  const std::string dayBefore = LocalMonthDay();
  std::thread([] {
    DebugWrite("unnamed");
    SetCurrentThreadName("Worker", ThreadNameFlag(tnDontDebugPrintName));
    DebugWrite("named");
  }).join();
  const std::string dayAfter = LocalMonthDay();
  const std::vector<std::string> lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  std::regex unnamed(R"(^(\d\d\.\d\d) \d\d:\d\d:\d\d\.\d\d\d; \{(\d+)\}; (\d+); unnamed$)");
  ASSERT_TRUE(std::regex_match(lines[0], m, unnamed)) << lines[0];
  EXPECT_TRUE(m[1] == dayBefore || m[1] == dayAfter) << m[1] << " is not today, " << dayBefore;
  EXPECT_EQ(m[2], m[3]); // an unnamed thread shows its id twice
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^.*; \{\d+\}; Worker; named$)"))) << lines[1];
}

TEST(DebugLog, NothingIsSentWhenDebuggerOutputIsOff) {
  TDebugLog cap;
  const TZRDebugOptions saved = *DebugOptions();
  TZRDebugOptions off = saved;
  off.SendOutputDebugString = false;
  SetDebugOptions(off);
  DebugWrite("hidden");
  OutputDebugTextLine("hidden text");
  SetDebugOptions(saved);
  DebugWrite("shown");
  OutputDebugTextLine("shown text"); // the text alone, without time and thread
  ASSERT_EQ(cap.Lines().size(), 2u);
  EXPECT_EQ(TextOf(cap.Lines()[0]), "shown");
  EXPECT_EQ(cap.Lines()[1], "shown text");
}

// Sinks that raise, that write lines themselves, and that replace themselves: the writer returns soundly,
// and a line written from inside the sink does not come back into it.
TEST(DebugLog, ASinkMayRaiseWriteLinesOrReplaceItself) {
  TDebugLog outer;
  std::vector<std::string> seen;
  int depth = 0, maxDepth = 0;
  const TDebugOutputSink previous = SetDebugOutputSink([&](std::string_view ALine) {
    maxDepth = std::max(maxDepth, ++depth);
    seen.emplace_back(ALine);
    if (ALine.find("raise") != std::string_view::npos) {
      --depth;
      throw std::runtime_error("sink broke");
    }
    if (ALine.find("call back") != std::string_view::npos) DebugWrite("from inside the sink");
    if (ALine.find("replace") != std::string_view::npos) SetDebugOutputSink(nullptr);
    --depth;
  });
  EXPECT_NO_THROW(DebugWrite("raise"));
  DebugWrite("call back");
  EXPECT_EQ(maxDepth, 1);
  DebugWrite("replace"); // the sink running now goes; it finishes its line first
  DebugWrite("after");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(TextOf(seen[1]), "call back");
  EXPECT_EQ(TextOf(seen[2]), "replace");
  SetDebugOutputSink(previous);
}

TEST(ThreadNames, KeepsFullNameAndCutsKernelCopy) {
  std::thread([] {
    TDebugLog cap;
    SetCurrentThreadName("New name");
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_THAT(cap.Lines()[0], ::testing::HasSubstr("; New name; New thread started"));

    // At most 255 characters: 255 stay whole, one more is cut.
    for (size_t length : {254u, 255u, 256u}) {
      SetCurrentThreadName(std::string(length, 'm'), ThreadNameFlag(tnDontDebugPrintName));
      EXPECT_EQ(GetCurrentThreadName(), std::string(std::min<size_t>(length, 255), 'm'));
    }
    std::string longName(300, 'n');
    SetCurrentThreadName(longName, ThreadNameFlag(tnDontDebugPrintName) | ThreadNameFlag(tnForceSendNameToDebugger));
    EXPECT_EQ(GetCurrentThreadName(), std::string(255, 'n'));
    EXPECT_EQ(GetKernelThreadName(), std::string(15, 'n'));

    // A multi-byte character is never split in the kernel's copy.
    SetCurrentThreadName("abcdefghijklmn\xc3\xa9xyz", ThreadNameFlag(tnDontDebugPrintName) |
                                                         ThreadNameFlag(tnForceSendNameToDebugger));
    EXPECT_EQ(GetKernelThreadName(), "abcdefghijklmn");
    // A name that is no UTF-8 (continuation bytes only) loses no more than one character's three bytes.
    SetCurrentThreadName(std::string(20, '\x80'), ThreadNameFlag(tnDontDebugPrintName) |
                                                    ThreadNameFlag(tnForceSendNameToDebugger));
    EXPECT_EQ(GetKernelThreadName(), std::string(12, '\x80'));

    SetCurrentThreadName("", ThreadNameFlag(tnDontDebugPrintName));
    EXPECT_EQ(GetCurrentThreadName(), std::to_string(GetCurrentThreadId()));
    EXPECT_EQ(cap.Lines().size(), 1u);
  }).join();
}

void ThrowingProcedure() {
  try {
    throw ZRException("boom");
  } catch (...) {
    LogCurrentException();
  }
}

TEST(ExceptionLogging, NamesTheCatchingProcedureAndNeverRaises) {
  TDebugLog cap;
  ThrowingProcedure();
  try {
    throw EConvertError("bad");
  } catch (const std::exception &e) {
    LogException("Context: ", e);
    // A format that does not fit its arguments must not escape the logger.
    LogExceptionFmt("Value %d: ", {std::string("not a number")}, e);
    LogExceptionFmt("Value %d: ", {7}, e);
  }
  LogCurrentExceptionMessage(); // no current exception: an empty text, no failure
  ASSERT_EQ(cap.Lines().size(), 4u);
  EXPECT_THAT(TextOf(cap.Lines()[0]),
              ::testing::MatchesRegex("Error in .*ThrowingProcedure: ZRException: boom"));
  EXPECT_EQ(TextOf(cap.Lines()[1]), "Context: EConvertError: bad");
  EXPECT_EQ(TextOf(cap.Lines()[2]), "Value 7: EConvertError: bad");
  EXPECT_EQ(TextOf(cap.Lines()[3]), "");
}

TEST(ExceptionLogging, HandsEachLoggedExceptionToTheFatalErrorCheck) {
  static int calls, sawCurrent;
  calls = 0;
  sawCurrent = 0;
  SetFatalErrorCheck([](const std::exception *e) {
    ++calls;
    if (!e) ++sawCurrent;
    throw std::runtime_error("check failed"); // swallowed by the logger
  });
  TDebugLog cap;
  try {
    throw ZRException("x");
  } catch (const std::exception &e) {
    LogException("", e);
    LogCurrentExceptionWithLine();
    LogExceptionFmt("%s: ", {std::string("fmt")}, e);
    LogCurrentExceptionMessage();
  }
  SetFatalErrorCheck(nullptr);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(sawCurrent, 2); // the two loggers of the current exception
  EXPECT_THAT(TextOf(cap.Lines()[1]), ::testing::MatchesRegex("Error in .*\\(ln=[0-9]+\\): ZRException: x"));
}

TEST(DebugLog, ProcFormatNamesTheCaller) {
  TDebugLog cap;
  DebugWriteProcFmt("value %d", 5);
  DebugWriteProcArgs({"a", "b c", ""});
  ASSERT_EQ(cap.Lines().size(), 2u);
#ifdef __clang__
  // clang's source location names the function alone, GCC's names its class too.
  EXPECT_EQ(TextOf(cap.Lines()[0]), "TestBody: value 5");
  EXPECT_EQ(TextOf(cap.Lines()[1]), "TestBody(a, b c, )");
#else
  EXPECT_THAT(TextOf(cap.Lines()[0]), ::testing::MatchesRegex(".*ProcFormatNamesTheCaller.*: value 5"));
  EXPECT_THAT(TextOf(cap.Lines()[1]), ::testing::MatchesRegex(".*ProcFormatNamesTheCaller[^(]*\\(a, b c, \\)"));
#endif
  EXPECT_THROW(DebugWriteFmt("%d", std::string("x")), EConvertError);
}

TEST(CallerLocation, ShortNamesAndStackFrames) {
  EXPECT_EQ(ExtractShortProcName("Unit.TClass.Method"), "Method");
  EXPECT_EQ(ExtractShortProcName("ns::TClass::Method"), "Method");
  EXPECT_EQ(ExtractShortProcName("Plain"), "Plain");
  EXPECT_EQ(ExtractShortProcName("testing::internal::Run<testing::Test, void>"), "Run<testing::Test, void>");
  EXPECT_EQ(ExtractShortProcName("(anonymous namespace)::TClass::Method"), "Method");
  EXPECT_THAT(GetShortProcName(), ::testing::HasSubstr("TestBody"));
  InitCallStackInfo();
  EXPECT_FALSE(GetCallStackLocations(0).empty());
}

TEST(CallerLocation, SignaturesLoseReturnTypeAndParametersButKeepTheirNamespaces) {
  const std::pair<const char *, const char *> cases[] = {
      {"ns::TClass::Method(int, char const*)", "ns::TClass::Method"},
      {"void ns::Run<std::pair<int, int> >(int)", "ns::Run<std::pair<int, int> >"},
      {"(anonymous namespace)::Helper(std::string const&)", "(anonymous namespace)::Helper"},
      {"void (anonymous namespace)::Helper()", "(anonymous namespace)::Helper"},
      {"void {anonymous}::Helper()", "{anonymous}::Helper"},
      {"ns::Outer()::{lambda()#1}::operator()() const", "ns::Outer"},
      {"ns::Cold(int) [clone .cold]", "ns::Cold"},
      {"ns::Text[abi:cxx11](int)", "ns::Text"},
      {"std::string ns::TClass<std::string>::Name[abi:cxx11]() const", "ns::TClass<std::string>::Name"},
      {"Plain", "Plain"},
  };
  for (const auto &[signature, name] : cases) EXPECT_EQ(StripSignature(signature), name) << signature;
}

// The test program is built as the release build is (hidden symbols, no export of them): the names come
// from its symbol table, the lines from its line table when the build has one.
TEST(CallerLocation, HiddenProceduresAreNamedFromTheSymbolTable) {
  InitCallStackInfo();
  ASSERT_TRUE(CallStackInfoAvailable());
  callstack_test::TSeen seen;
  callstack_test::Caller(seen);
  const std::string self = "(anonymous namespace)::CallerLocation_HiddenProceduresAreNamedFromTheSymbolTable_Test::TestBody";
#if KORVANE_LINE_TABLES
  const int locationLine = seen.LocationLine, stackLine = seen.StackLine;
#else
  const int locationLine = 0, stackLine = 0; // no line table: unknown
#endif
  EXPECT_EQ(seen.Own, "callstack_test::Callee");
  EXPECT_EQ(seen.OwnLocation, "callstack_test::Callee(ln=" + std::to_string(locationLine) + ")");
  EXPECT_EQ(seen.Parent, "callstack_test::Caller");
  EXPECT_EQ(seen.Beyond, "Invalid proc location");
  EXPECT_EQ(seen.Negative, "Invalid proc location");
  // Short names Depth frames above the caller of GetShortProcName.
  EXPECT_EQ(seen.Short[0], "Callee");
  EXPECT_EQ(seen.Short[1], "Caller");
  EXPECT_EQ(seen.Short[2], "TestBody");
  EXPECT_EQ(seen.ShortBeyond, "Invalid proc location");
  EXPECT_EQ(seen.ShortNegative, "Invalid proc location");
  for (const std::string &extreme : seen.Extremes) EXPECT_EQ(extreme, "Invalid proc location");
  // More frames ignored than the stack has leave none; fewer than none ignore none.
  EXPECT_TRUE(seen.StackBeyond[0].empty());
  EXPECT_TRUE(seen.StackBeyond[1].empty());
  EXPECT_EQ(seen.StackBeyond[2].size(), seen.Stack.size());

  // Innermost first: the caller of GetCallStackLocations, its caller, this test; all in this program's file.
  ASSERT_GE(seen.Stack.size(), 3u);
  const std::string program = std::filesystem::canonical("/proc/self/exe").string();
  const char *expected[] = {"callstack_test::Callee", "callstack_test::Caller", self.c_str()};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen.Stack[i].ProcedureName, expected[i]) << i;
    EXPECT_EQ(seen.Stack[i].ModuleName, program) << i;
    EXPECT_NE(seen.Stack[i].Address, nullptr) << i;
  }
  EXPECT_EQ(seen.Stack[0].LineNumber, stackLine);
  // A code address itself (not a return address) names its own procedure.
  EXPECT_EQ(GetLocationInfo(reinterpret_cast<const void *>(&callstack_test::Caller)).ProcedureName,
            "callstack_test::Caller");
  EXPECT_EQ(GetLocationInfo(nullptr).ProcedureName, "");

  // Asked again, the same frames give the same answers.
  callstack_test::TSeen again;
  callstack_test::Caller(again);
  EXPECT_EQ(again.OwnLocation, seen.OwnLocation);
  EXPECT_EQ(again.Stack[1].ProcedureName, "callstack_test::Caller");
}

// A library the loader loads after the modules were first read is read too: its procedures are named.
TEST(CallerLocation, ALibraryLoadedLaterIsNamed) {
  InitCallStackInfo();
  ASSERT_TRUE(CallStackInfoAvailable());
  ASSERT_EQ(GetLocationInfo(reinterpret_cast<const void *>(&callstack_test::Caller)).ProcedureName,
            "callstack_test::Caller");
  const struct {
    const char *Library, *Function;
  } candidates[] = {{"libbz2.so.1.0", "BZ2_bzlibVersion"}, {"libexpat.so.1", "XML_ExpatVersion"}};
  for (const auto &c : candidates) {
    if (void *loaded = dlopen(c.Library, RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(loaded);
      continue;
    }
    void *library = dlopen(c.Library, RTLD_NOW | RTLD_LOCAL);
    if (!library) continue;
    const void *function = dlsym(library, c.Function);
    ASSERT_NE(function, nullptr) << c.Function;
    const TZRCallStackLocationInfo info = GetLocationInfo(function);
    dlclose(library);
    EXPECT_EQ(info.ProcedureName, c.Function);
    EXPECT_NE(info.ModuleName.find(std::string(c.Library).substr(0, 6)), std::string::npos) << info.ModuleName;
    return;
  }
  GTEST_SKIP() << "no library to load that is not loaded already";
}

TEST(CallerLocation, WithoutSymbolInformationNamesAreUnknownAndTheStackEmpty) {
  DoneCallStackInfo();
  EXPECT_FALSE(CallStackInfoAvailable());
  callstack_test::TSeen seen;
  callstack_test::Caller(seen);
  EXPECT_EQ(seen.Own, "Unknown proc location");
  EXPECT_EQ(seen.OwnLocation, "Unknown proc location");
  EXPECT_EQ(seen.Parent, "Unknown proc location");
  EXPECT_TRUE(seen.Stack.empty());
  // The caller itself is still named from its source location.
  EXPECT_EQ(seen.Short[0], "Callee");
  EXPECT_EQ(seen.Short[1], "Unknown proc location");
  InitCallStackInfo();
  EXPECT_TRUE(CallStackInfoAvailable());
  callstack_test::Caller(seen);
  EXPECT_EQ(seen.Parent, "callstack_test::Caller");
}

} // namespace
