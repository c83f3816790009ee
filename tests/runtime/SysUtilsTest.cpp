#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRExceptions.h"
#include "runtime/ZRSysUtils.h"
#include "tests/TestSupport.h"

namespace {

using test_support::TDebugLog;

std::string TextOf(const std::string &line) {
  // time; {id}; name; text
  size_t p = 0;
  for (int i = 0; i < 3; ++i) p = line.find("; ", p) + 2;
  return line.substr(p);
}

TEST(DebugLog, LineCarriesTimeThreadIdAndName) {
  TDebugLog cap;
  std::thread([] {
    DebugWrite("unnamed");
    SetCurrentThreadName("Worker", ThreadNameFlag(tnDontDebugPrintName));
    DebugWrite("named");
  }).join();
  const std::vector<std::string> lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  std::regex unnamed(R"(^\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d; \{(\d+)\}; (\d+); unnamed$)");
  ASSERT_TRUE(std::regex_match(lines[0], m, unnamed)) << lines[0];
  EXPECT_EQ(m[1], m[2]); // an unnamed thread shows its id twice
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^.*; \{\d+\}; Worker; named$)"))) << lines[1];
}

TEST(DebugLog, NothingIsSentWhenDebuggerOutputIsOff) {
  TDebugLog cap;
  const TZRDebugOptions saved = *DebugOptions();
  TZRDebugOptions off = saved;
  off.SendOutputDebugString = false;
  SetDebugOptions(off);
  DebugWrite("hidden");
  SetDebugOptions(saved);
  DebugWrite("shown");
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(TextOf(cap.Lines()[0]), "shown");
}

TEST(ThreadNames, KeepsFullNameAndCutsKernelCopy) {
  std::thread([] {
    TDebugLog cap;
    SetCurrentThreadName("New name");
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_THAT(cap.Lines()[0], ::testing::HasSubstr("; New name; New thread started"));

    std::string longName(300, 'n');
    SetCurrentThreadName(longName, ThreadNameFlag(tnDontDebugPrintName) | ThreadNameFlag(tnForceSendNameToDebugger));
    EXPECT_EQ(GetCurrentThreadName(), std::string(255, 'n'));
    EXPECT_EQ(GetKernelThreadName(), std::string(15, 'n'));

    // A multi-byte character is never split in the kernel's copy.
    SetCurrentThreadName("abcdefghijklmn\xc3\xa9xyz", ThreadNameFlag(tnDontDebugPrintName) |
                                                         ThreadNameFlag(tnForceSendNameToDebugger));
    EXPECT_EQ(GetKernelThreadName(), "abcdefghijklmn");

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
  static int calls;
  static bool sawCurrent;
  calls = 0;
  sawCurrent = false;
  SetFatalErrorCheck([](const std::exception *e) {
    ++calls;
    if (!e) sawCurrent = true;
    throw std::runtime_error("check failed"); // swallowed by the logger
  });
  TDebugLog cap;
  try {
    throw ZRException("x");
  } catch (const std::exception &e) {
    LogException("", e);
    LogCurrentExceptionWithLine();
  }
  SetFatalErrorCheck(nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(sawCurrent);
  EXPECT_THAT(TextOf(cap.Lines()[1]), ::testing::MatchesRegex("Error in .*\\(ln=[0-9]+\\): ZRException: x"));
}

TEST(DebugLog, ProcFormatNamesTheCaller) {
  TDebugLog cap;
  DebugWriteProcFmt("value %d", 5);
  ASSERT_EQ(cap.Lines().size(), 1u);
#ifdef __clang__
  // clang's source location names the function alone, GCC's names its class too.
  EXPECT_EQ(TextOf(cap.Lines()[0]), "TestBody: value 5");
#else
  EXPECT_THAT(TextOf(cap.Lines()[0]), ::testing::MatchesRegex(".*ProcFormatNamesTheCaller.*: value 5"));
#endif
  EXPECT_THROW(DebugWriteFmt("%d", std::string("x")), EConvertError);
}

TEST(CallerLocation, ShortNamesAndStackFrames) {
  EXPECT_EQ(ExtractShortProcName("Unit.TClass.Method"), "Method");
  EXPECT_EQ(ExtractShortProcName("ns::TClass::Method"), "Method");
  EXPECT_EQ(ExtractShortProcName("Plain"), "Plain");
  EXPECT_THAT(GetShortProcName(), ::testing::HasSubstr("TestBody"));
  EXPECT_FALSE(GetCallStackLocations(0).empty());
}

} // namespace
