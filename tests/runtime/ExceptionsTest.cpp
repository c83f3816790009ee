/*
 * Checks how an exception's text is built from a message code, an installed table and format
 * arguments, and how caught or reported exceptions reach the hooks. The message table and the two
 * hooks are process-wide state, so a test that sets one puts it back to null at its end, or later
 * tests would see it. A fake table supplies texts and can be told to fail at either step of a
 * look-up. Recording hooks append to a shared list, which the hook test clears before each of its
 * two parts.
 */
#include <gtest/gtest.h>

#include <map>

#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRExceptions.h"
#include "runtime/ZRSysUtils.h"
#include "tests/TestSupport.h"

namespace {

// A message table whose index is the code itself, so the index handed out by one method is the map
// key in the other. The failure mode is read on each call and can be switched while the table is
// installed.
class TestTable : public TInterfacedObject, public virtual IZRMessageTable {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMessageTable)
  std::map<TMessageCode, std::string> Texts;
  // What breaks: nothing, the look-up with one of the code base's exceptions, the look-up with something
  // that is no standard exception at all, or the text with it.
  enum { kWorks, kIndexRaises, kIndexThrowsInt, kTextThrowsInt } Fail = kWorks;
  int32_t IndexOfCode(TMessageCode ACode) override {
    if (Fail == kIndexRaises) throw EInvalidOperation("table broken");
    if (Fail == kIndexThrowsInt) throw 42;
    // -1 stands for a code the table doesn't have. Code 7 with a text gives index 7.
    return Texts.count(ACode) ? ACode : -1;
  }
  std::string TextAt(int32_t AIndex) override {
    if (Fail == kTextThrowsInt) throw 43;
    return Texts.at(AIndex);
  }
};

TEST(MessageTexts, UnknownCodesWithoutTable) {
  SetMessageTable(nullptr);
  // The placeholder shows the code as eight hexadecimal digits: 65549 is 65536 + 13, hence
  // 0001000D.
  EXPECT_EQ(GetMessageText(65549), "[Unknown message (0001000D)]");
  EXPECT_FALSE(MessageExists(65549));
  EXPECT_EQ(ZRException(65549).Message(), "[Unknown message (0001000D)]");
  EXPECT_EQ(ZRException("plain", 12).Message(), "plain");
  EXPECT_EQ(ZRException("plain").MessageCode(), 0);
}

TEST(MessageTexts, TableTextsAndFormatting) {
  // The plain pointer reaches the test's own fields, which the interface doesn't offer. The
  // counted reference owns the object, so it's never deleted by hand.
  auto *raw = new TestTable();
  ZRPtr<IZRMessageTable> table(raw);
  raw->Texts[7] = "Seven %d";
  SetMessageTable(table);
  EXPECT_EQ(ZRException(7, {3}).Message(), "Seven 3");
  EXPECT_EQ(ZRException("ignored", 7).Message(), "Seven %d"); // the table's text, unformatted
  EXPECT_EQ(ZRException("ignored", 7, {4}).Message(), "Seven 4");
  // Code 8 isn't in the table, so the exception's own text is the one that gets formatted.
  EXPECT_EQ(ZRException("Own %s", 8, {std::string("text")}).Message(), "Own text");
  // Formatting that does not fit keeps the text unformatted and never raises.
  EXPECT_EQ(ZRException("Own %d", 8, {std::string("text")}).Message(), "Own %d");
  {
    test_support::TDebugLog log;
    EXPECT_EQ(GetFormattedMessage(7, {std::string("x")}), "Seven %d");
    EXPECT_EQ(log.Count("Error in GetFormattedMessage[7](Seven %d): EConvertError: "), 1);
  }
  SetMessageTable(nullptr);
}

// A table that fails reads as a table without the code, whatever it raises, and the failure is logged.
TEST(MessageTexts, ATableThatFailsReadsAsUnknownAndIsLogged) {
  auto *raw = new TestTable();
  ZRPtr<IZRMessageTable> table(raw);
  raw->Texts[7] = "Seven";
  SetMessageTable(table);
  const struct {
    decltype(TestTable::Fail) Fail;
    const char *Line;
  } cases[] = {
      {TestTable::kIndexRaises, "Error in GetMessage(7): EInvalidOperation: table broken"},
      {TestTable::kIndexThrowsInt, "Error in GetMessage(7): Unknown exception: "},
      {TestTable::kTextThrowsInt, "Error in GetMessage(7): Unknown exception: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Line);
    raw->Fail = c.Fail;
    test_support::TDebugLog log;
    // The old content shows that a failed look-up empties the text instead of leaving it
    // untouched.
    std::string text = "stale";
    EXPECT_FALSE(GetMessage(7, text));
    EXPECT_EQ(text, "");
    // Counted before the calls below, since each of them looks up code 7 again and may log further
    // lines.
    EXPECT_EQ(log.Ending(c.Line).size(), 1u);
    EXPECT_EQ(GetMessageText(7), "[Unknown message (00000007)]");
    EXPECT_EQ(ZRException(7).Message(), "[Unknown message (00000007)]");
    EXPECT_EQ(ZRException(7, {1}).Message(), "[Unknown message (00000007)]");
    // The step that fails decides the result. Without an index the code counts as missing and the
    // caller's own text stays. Once an index was found, the table's text has precedence, so its
    // failure gives the placeholder.
    EXPECT_EQ(ZRException("own", 7).Message(), c.Fail == TestTable::kTextThrowsInt ? "[Unknown message (00000007)]" : "own");
    EXPECT_EQ(ZRException("own %d", 7, {5}).Message(),
              c.Fail == TestTable::kTextThrowsInt ? "[Unknown message (00000007)]" : "own 5");
  }
  SetMessageTable(nullptr);
}

TEST(MessageTexts, ArgumentsOutliveTheCallersValues) {
  ZRException *e;
  {
    std::u16string s = u"temporary";
    // Created on the heap to outlive the block: the string is destroyed at the closing brace, and
    // the argument must still be readable after it.
    e = new ZRException("%s", 0, {s});
  }
  ASSERT_EQ(e->MessageArgs().size(), 1u);
  EXPECT_EQ(e->MessageArgs()[0].VWStr, u"temporary");
  EXPECT_EQ(e->Message(), "temporary");
  delete e;
}

ZR_DECLARE_EXCEPTION(EZRTestException, ZRException);

TEST(Exceptions, DerivedClassesKeepTheirNames) {
  try {
    throw EZRTestException("derived");
  } catch (const ZRException &e) {
    // Caught by its base class, so a name taken from the static type would read ZRException.
    EXPECT_STREQ(e.ClassName(), "EZRTestException");
    EXPECT_EQ(ExceptionToText(e), "EZRTestException: derived");
  }
}

// ---- Exception hooks ---------------------------------------------------------------------------------------

std::vector<std::string> gHooked;
bool gHookRaises = false;

void RecordingHook(const std::exception &E) {
  // Recorded before the raise, so a failing hook still adds an entry and the tests can tell that
  // it was called.
  gHooked.push_back(ExceptionToText(E));
  if (gHookRaises) throw EInvalidOperation("hook broken");
}

void RecordingReportHook(const std::exception &E, const std::string &ASource, int32_t ACode) {
  gHooked.push_back(ExceptionToText(E) + " from " + ASource + " " + std::to_string(ACode));
  // An int is no std::exception, so only a handler that catches everything can stop it.
  if (gHookRaises) throw 7;
}

TEST(ExceptionHooks, SwallowedAndReportedExceptionsReachTheHooks) {
  test_support::TDebugLog log;
  gHooked.clear();
  gHookRaises = false;
  HandleCurrentException(); // no hook, nothing handled
  ExceptionHook = &RecordingHook;
  // The hook is set now, but outside a catch block there is no current exception to pass to it.
  HandleCurrentException(); // nothing being handled
  EXPECT_TRUE(gHooked.empty());
  try {
    throw EConvertError("swallowed");
  } catch (...) {
    HandleCurrentException();
  }
  EXPECT_EQ(gHooked, std::vector<std::string>{"EConvertError: swallowed"});
  try {
    throw 5; // not one of the code base's exceptions: nothing to hand on
  } catch (...) {
    HandleCurrentException();
  }
  EXPECT_EQ(gHooked.size(), 1u);
  // A hook that raises is logged; nothing leaves the call.
  gHookRaises = true;
  try {
    throw EConvertError("again");
  } catch (...) {
    HandleCurrentException();
  }
  // The second entry comes from the hook that then raised. The int before it added none.
  EXPECT_EQ(gHooked.size(), 2u);
  EXPECT_EQ(log.Ending("EInvalidOperation: hook broken").size(), 1u);
  ExceptionHook = nullptr;

  gHooked.clear();
  // Never thrown: a report takes the exception object itself and needs no catch block around it.
  const EConvertError reported("late");
  ReportException(reported, "Watchdog", 65549); // no hook
  ExceptionReportHook = &RecordingReportHook;
  gHookRaises = false;
  ReportException(reported, "Watchdog", 65549);
  EXPECT_EQ(gHooked, std::vector<std::string>{"EConvertError: late from Watchdog 65549"});
  gHookRaises = true;
  ReportException(reported, "Watchdog", 65549);
  EXPECT_EQ(gHooked.size(), 2u);
  EXPECT_EQ(log.Ending("Unknown exception: ").size(), 1u);
  ExceptionReportHook = nullptr;
}

} // namespace
