// Exception dumps under a frozen clock and a fixed zone: file names by the local second with numbered
// names for later dumps of that second (also when threads dump at once), the record read back with the
// private key, a stack written into one dump per thread, and failures that are logged and leave no file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestKeys.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/UTCTime.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// 2024-12-05 13:03:59.500 UTC, 14:03:59 in the test zone (one hour east, no daylight saving).
TUTCTime FrozenNow() {
  using namespace std::chrono;
  const int64_t days = (sys_days{2024y / 12 / 5} - sys_days{1601y / 1 / 1}).count();
  return days * 86400000 + ((13 * 60 + 3) * 60 + 59) * 1000 + 500;
}
constexpr const char *kStamp = "241205_14-03-59";

std::mutex gStackLock;
std::vector<std::string> gStack;

std::vector<std::string> TestStack() {
  std::lock_guard<std::mutex> guard(gStackLock);
  return gStack;
}

std::vector<std::string> FailingStack() { throw EListError("no stack"); }

class ExceptionDump : public ::testing::Test {
protected:
  void SetUp() override {
    // Before the first dump reads the key folder.
    setenv(KeyFolderVariable, TestKeys().Dir.c_str(), 1);
    FDir = MakeTempFolder() + "/dumps/nested";
    SetExceptionDumpDir(FDir);
    TTimeZoneRule zone;
    zone.Bias = -60;
    FSavedZone = ReplaceTimeZoneUTCBiasForTesting(std::make_unique<TTimeZoneUTCBias>(zone, 2024));
    SetSystemUTCClockForTesting(&FrozenNow);
    FLog = std::make_unique<test_support::TDebugLog>();
  }
  void TearDown() override {
    FLog.reset();
    SetSystemUTCClockForTesting(nullptr);
    ReplaceTimeZoneUTCBiasForTesting(std::move(FSavedZone));
    SetExceptionDumpDir("");
    ExceptionStackSource = nullptr;
    std::lock_guard<std::mutex> guard(gStackLock);
    gStack.clear();
  }

  std::string Dump(const std::string &ASuffix = "") const { return FDir + "/" + kStamp + ASuffix + ".zre"; }
  // The name of the n-th dump of the frozen second.
  std::string NthDump(int AN) const { return AN == 1 ? Dump() : Dump(std::string("(").append(std::to_string(AN)).append(")")); }
  std::vector<std::string> Lines() { return FLog->Lines(); }
  bool Logged(const std::string &AText) { return FLog->Contains(AText); }
  static std::vector<std::string> StackLines(const std::string &AFileName) {
    ZRPtr<IZRData> dump = NewZRDataFromEncryptedFile(AFileName, TestKeys().Pair2048);
    return dump->ReadZRData("ExceptionStack")->ReadTexts();
  }

  std::string FDir;
  std::unique_ptr<TTimeZoneUTCBias> FSavedZone;
  std::unique_ptr<test_support::TDebugLog> FLog;
};

TEST_F(ExceptionDump, NamesBySecondWithNumbersForLaterDumps) {
  const std::string names[] = {CreateExceptionDumpFileName(), CreateExceptionDumpFileName(),
                               CreateExceptionDumpFileName()};
  EXPECT_EQ(names[0], Dump());
  EXPECT_EQ(names[1], Dump("(2)"));
  EXPECT_EQ(names[2], Dump("(3)"));
  // Each name is claimed by its file: empty and for the owner only.
  for (const std::string &name : names) {
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The search starts again at (2) for each dump, so a number that was freed is taken again.
  fs::remove(names[1]);
  EXPECT_EQ(CreateExceptionDumpFileName(), Dump("(2)"));

  // A folder that cannot be made gives no name.
  const std::string blocked = MakeTempFolder() + "/file";
  std::ofstream(blocked) << "x";
  SetExceptionDumpDir(blocked + "/dumps");
  EXPECT_EQ(CreateExceptionDumpFileName(), "");
}

TEST_F(ExceptionDump, WithoutADumpFolderNothingIsWrittenOrLogged) {
  SetExceptionDumpDir("");
  const EConvertError e("bad value");
  EXPECT_EQ(CreateExceptionDumpFileName(), "");
  WriteExceptionDump(&e);
  WriteExceptionDump(nullptr);
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(fs::exists(FDir));

  // DumpException does nothing for a nil exception or an empty name.
  SetExceptionDumpDir(FDir);
  DumpException(nullptr, Dump());
  DumpException(&e, "");
  EXPECT_TRUE(Lines().empty());
  EXPECT_FALSE(fs::exists(Dump()));
}

TEST_F(ExceptionDump, TheRecordReadsBackWithThePrivateKey) {
  SetCurrentThreadName("Dumper", ThreadNameFlag(tnDontDebugPrintName));
  const EConvertError e("bad value");
  WriteExceptionDump(&e);
  ASSERT_TRUE(fs::exists(Dump()));
  EXPECT_TRUE(Logged("Exception (EConvertError: bad value) dump file created (" + Dump() + ")."));

  ZRPtr<IZRData> dump = NewZRDataFromEncryptedFile(Dump(), TestKeys().Pair2048);
  EXPECT_EQ(dump->GetNames(),
            (std::vector<std::string>{"DateTime", "FileDescription", "FileVersion", "ThreadID", "ThreadName", "ExceptionStack"}));
  EXPECT_EQ(dump->GetDataType(0), dtUTCTime);
  EXPECT_EQ(dump->ReadUTCTime("DateTime", 0), FrozenNow());
  EXPECT_EQ(dump->GetDataType(1), dtText);
  EXPECT_EQ(dump->ReadInteger("ThreadID", 0), static_cast<int32_t>(GetCurrentThreadId()));
  EXPECT_EQ(dump->ReadText("ThreadName", ""), "Dumper");
  EXPECT_EQ(dump->ReadZRData("ExceptionStack")->ReadTexts(), std::vector<std::string>{"EConvertError: bad value"});
  EXPECT_EQ(dump->ReadZRData("ExceptionStack")->GetName(0), "");
  SetCurrentThreadName("", ThreadNameFlag(tnDontDebugPrintName));
}

TEST_F(ExceptionDump, AStackGoesIntoOneDumpPerThread) {
  ExceptionStackSource = &TestStack;
  const EConvertError e("bad value");
  const std::string text = "EConvertError: bad value";
  gStack = {"Korvane.so Decode (ln=3)", "Korvane.so Run (ln=12)"};

  WriteExceptionDump(&e);
  EXPECT_EQ(StackLines(Dump()), (std::vector<std::string>{text, gStack[0], gStack[1]}));
  WriteExceptionDump(&e);
  EXPECT_EQ(StackLines(Dump("(2)")), std::vector<std::string>{text}) << "the same stack is written once";

  // Another thread has not dumped this stack yet.
  std::thread([&] { WriteExceptionDump(&e); }).join();
  EXPECT_EQ(StackLines(Dump("(3)")).size(), 3u);

  {
    std::lock_guard<std::mutex> guard(gStackLock);
    gStack = {"Korvane.so Paint (ln=1)"};
  }
  WriteExceptionDump(&e);
  EXPECT_EQ(StackLines(Dump("(4)")), (std::vector<std::string>{text, "Korvane.so Paint (ln=1)"}));
}

TEST_F(ExceptionDump, FailuresAreLoggedAndLeaveNoFile) {
  const EConvertError e("bad value");
  // The record cannot be built.
  ExceptionStackSource = &FailingStack;
  WriteExceptionDump(&e);
  EXPECT_TRUE(Logged("DumpException(EConvertError: bad value): EListError: no stack"));
  EXPECT_TRUE(fs::is_empty(FDir)) << "the claimed file goes again";

  // The file cannot be written.
  ExceptionStackSource = nullptr;
  const std::string unreachable = FDir + "/missing/x.zre";
  DumpException(&e, unreachable);
  EXPECT_TRUE(Logged("Cannot dump exception (EConvertError: bad value) to file (" + unreachable + "): EFCreateError"));
  EXPECT_FALSE(fs::exists(unreachable));
}

// A dump folder that cannot be made, or one that is a file: nothing is written, and the failure is logged.
TEST_F(ExceptionDump, AFolderWhereNoFileCanBeMadeIsLogged) {
  const EConvertError e("bad value");
  const std::string file = MakeTempFolder() + "/file";
  std::ofstream(file) << "x";
  for (const std::string &dir : {file + "/dumps", file}) {
    SCOPED_TRACE(dir);
    SetExceptionDumpDir(dir);
    WriteExceptionDump(&e);
    EXPECT_EQ(FLog->Count("Cannot dump exception (EConvertError: bad value) to folder (" + dir +
                          "): The folder cannot be made"),
              1);
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 1u);
}

TEST_F(ExceptionDump, ThreadsDumpingInOneSecondGetFilesOfTheirOwn) {
  constexpr int kThreads = 4;
  std::vector<DWORD> ids(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ids[i] = GetCurrentThreadId();
      const EConvertError e(std::string("thread ").append(std::to_string(i)));
      start.arrive_and_wait();
      WriteExceptionDump(&e);
    });
  for (auto &t : threads) t.join();

  std::set<std::string> texts;
  std::set<int32_t> writers;
  for (int n = 1; n <= kThreads; ++n) {
    ZRPtr<IZRData> dump = NewZRDataFromEncryptedFile(NthDump(n), TestKeys().Pair2048);
    texts.insert(dump->ReadZRData("ExceptionStack")->ReadText(0));
    writers.insert(dump->ReadInteger("ThreadID", 0));
  }
  EXPECT_EQ(texts.size(), size_t(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(texts.count(std::string("EConvertError: thread ").append(std::to_string(i))), 1u);
    EXPECT_EQ(writers.count(static_cast<int32_t>(ids[i])), 1u);
  }
  EXPECT_FALSE(fs::exists(NthDump(kThreads + 1)));
}

} // namespace
