// Debug options built from a settings tree, the rotating log file, clearing of log folders, the
// fatal-error handler and the memory-usage text.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lists/ZRMem.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRMemoryUsageStats.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"
#include "tests/AllocFailure.h"
#include "tests/runtime/ThreadTestSupport.h"

namespace fs = std::filesystem;

namespace {

using test_support::TDebugLog;

// Reads in binary mode, so CR LF pairs reach the caller unchanged. A file that does not exist
// gives an empty string instead of an error, and the tests lean on that when they look into log
// files that may not have been created yet.
std::string ReadFile(const fs::path &APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Makes the parent folders first, because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed by the end of the statement and the code under test finds
// the complete file.
void WriteFile(const fs::path &APath, const std::string &AText) {
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << AText;
}

// Lines of a log file, without their CR LF.
std::vector<std::string> FileLines(const fs::path &APath) {
  std::vector<std::string> lines;
  std::string all = ReadFile(APath);
  size_t p = 0, q;
  // Text counts as a line once its CR LF is there; an unfinished tail is dropped. For example,
  // "a\r\nb" gives just "a". An absent file gives an empty list, so callers check the size before
  // they index.
  while ((q = all.find("\r\n", p)) != std::string::npos) {
    lines.push_back(all.substr(p, q - p));
    p = q + 2;
  }
  return lines;
}

// A program data folder of its own for each test; the process-wide options and folders come back after.
class DebugLogFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array, and Dir
    // can be taken from it after the call.
    char pattern[] = "/tmp/korvane-debuglog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = fs::path(pattern);
    // Copies the option values themselves, since the tests publish other options before TearDown
    // puts these back.
    FSavedOptions = *DebugOptions();
    FSavedDataDir = ProgramDataDir;
    FSavedModule = ModuleFileName;
    // The trailing slash matters: file names are appended directly, as in ProgramDataDir +
    // "Debug.log".
    ProgramDataDir = Dir.string() + "/";
    // The module's base name also decides the name of the marker file: the marker test creates
    // KorvaneVideoCodec.debug.txt in this same folder to switch the log on.
    ModuleFileName = (Dir / "KorvaneVideoCodec.so").string();
  }
  void TearDown() override {
    // Closed before the folder is removed below, so that the log no longer writes into a folder
    // that is going away and the next test starts with the log file stopped.
    CloseDebugLogFileForTesting();
    SetDebugLogFileSizeLimitForTesting(0);
    ReleaseDebugOptionsData();
    SetDebugOptions(FSavedOptions);
    ProgramDataDir = FSavedDataDir;
    ModuleFileName = FSavedModule;
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(Dir, ec);
  }

  fs::path Dir;

private:
  TZRDebugOptions FSavedOptions;
  std::string FSavedDataDir, FSavedModule;
};

using DebugOptionsTest = DebugLogFixture;

// Create both reads the tree and fills it in. Given an empty tree it has to write the sections in
// this order, with their types and defaults, and publish the same values through DebugOptions().
TEST_F(DebugOptionsTest, EmptyTreeReceivesEveryOptionWithItsDefault) {
  TDebugLog log;
  ZRPtr<IZRData> data = NewZRData();
  TZRDebugOptions::Create(data);
  EXPECT_EQ(data->GetNames(),
            (std::vector<std::string>{"OutputDebugString", "DebugMessagesLogFile", "Dialogs", "CameraLog",
                                      "CameraFramesLog", "CameraTest", "FrameRateGuard", "CommunicationLog", "ZRLibLog",
                                      "ZRData", "AlarmManagerLog", "SiteManagerLog", "DomainManagerLog", "Client",
                                      "Server"}));
  struct Item {
    const char *Section, *Key;
    TZRDataType Type;
    int32_t Value; // booleans as 0 and 1
  };
  const Item items[] = {
      {"OutputDebugString", "Enabled", dtBoolean, 1},       {"DebugMessagesLogFile", "Enabled", dtBoolean, 0},
      {"CameraLog", "LogFileSizeInMBs", dtInteger, 50},      {"CameraFramesLog", "MaxFileNumber", dtInteger, 10},
      {"CameraFramesLog", "RemoveFrameFromFrame", dtBoolean, 1}, {"FrameRateGuard", "WatchIntervalInMSecs", dtInteger, 0},
      {"CommunicationLog", "MaxFileNumber", dtInteger, 5000}, {"CommunicationLog", "LogTestSignals", dtBoolean, 0},
      {"CommunicationLog", "DeleteLogFilesOnShutdown", dtBoolean, 1}, {"ZRLibLog", "MaxFileNumber", dtInteger, 5000},
      {"SiteManagerLog", "MaxListLength", dtInteger, 1000},  {"DomainManagerLog", "MaxListLength", dtInteger, 1000},
      {"Client", "SkipVersionCheck", dtBoolean, 0},
      {"Server", "LimitCameraBandwidthForClientVideoMonitoringInKbps", dtInteger, 0},
  };
  for (const Item &i : items) {
    ZRPtr<IZRData> section = data->ReadZRData(i.Section);
    SCOPED_TRACE(std::string(i.Section) + "/" + i.Key);
    // The type is checked before the value because a read falls back to its second argument. For a
    // boolean whose default is 0, a missing key would read as false and pass unnoticed.
    ASSERT_EQ(section->GetDataTypeByName(i.Key), i.Type);
    EXPECT_EQ(i.Type == dtBoolean ? int32_t(section->ReadBoolean(i.Key, false)) : section->ReadInteger(i.Key, -1), i.Value);
  }
  // Text and string are separate data types in the tree, so these two keys are checked for their
  // type alone.
  EXPECT_EQ(data->ReadZRData("CommunicationLog")->GetDataTypeByName("LogDir"), dtText);
  EXPECT_EQ(data->ReadZRData("CommunicationLog")->GetDataTypeByName("AutoOpenCommandDataEvent"), dtString);
  EXPECT_EQ(data->ReadZRData("Client")->GetCount(), 8);

  // The tree holds megabytes and the options also carry the derived byte count: 50 * 1048576 =
  // 52428800.
  EXPECT_EQ(DebugOptions()->CameraLog.FileSize, 50 * 1048576LL);
  EXPECT_TRUE(DebugOptions()->CameraFramesLog.RemoveFrameFromFrame);
  // Init filled in the default folders; the log file stays off.
  EXPECT_EQ(DebugOptions()->CommunicationLog.LogDir, ProgramDataDir + "CommunicationLog");
  EXPECT_EQ(DebugOptions()->ZRLibLog.LogDir, ProgramDataDir + "ZRLibLog");
  // This is the base name. The files on disk carry an index before the extension, which is why the
  // next check looks for Debug0.log.
  EXPECT_EQ(DebugOptions()->DebugLog.FileName, ProgramDataDir + "Debug.log");
  EXPECT_FALSE(fs::exists(Dir / "Debug0.log"));
}

TEST_F(DebugOptionsTest, GivenValuesReplaceDefaultsAndAbsentOnesKeepThem) {
  TDebugLog log;
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("CameraLog")->WriteInteger("LogFileSizeInMBs", 2);
  ZRPtr<IZRData> comm = data->WriteZRData("CommunicationLog");
  comm->WriteBoolean("LogRequests", false);
  comm->WriteString("AutoOpenCommandDataRequest", "req");
  data->WriteZRData("Server")->WriteText("StartupTab", "Video");
  // A section that the options do not know. Its SubDir must not end up in DebugLog.SubDir, and the
  // section itself must survive Create.
  data->WriteZRData("SubDirIsNoKey")->WriteText("SubDir", "x");
  TZRDebugOptions::Create(data);
  EXPECT_EQ(DebugOptions()->CameraLog.FileSizeInMBs, 2);
  // The byte size follows the given value and not the default: 2 * 1048576 = 2097152.
  EXPECT_EQ(DebugOptions()->CameraLog.FileSize, 2 * 1048576LL);
  EXPECT_FALSE(DebugOptions()->CommunicationLog.LogRequests);
  EXPECT_TRUE(DebugOptions()->CommunicationLog.LogResponses);
  EXPECT_EQ(DebugOptions()->CommunicationLog.AutoOpenCommandDataRequest, "req");
  EXPECT_EQ(DebugOptions()->Server.StartupTab, "Video");
  EXPECT_EQ(DebugOptions()->DebugLog.SubDir, "");
  // The tree holds the effective values.
  EXPECT_FALSE(data->ReadZRData("CommunicationLog")->ReadBoolean("LogRequests", true));
  // The fallback here is 0, so reading 5000 shows that Create wrote the default into a section the
  // caller had only partly filled.
  EXPECT_EQ(data->ReadZRData("CommunicationLog")->ReadInteger("MaxFileNumber", 0), 5000);
  EXPECT_TRUE(data->Exists("SubDirIsNoKey"));
}

TEST_F(DebugOptionsTest, FieldsWithoutADefaultKeepTheirValuesUnlessTheTreeSetsThem) {
  TDebugLog log;
  TZRDebugOptions before = *DebugOptions();
  before.DebugLog.SubDir = "Sub";                // no key
  before.CameraLog.Enabled = true;               // a key without a default
  before.Client.SkipVersionCheck = true;         // the tree sets it
  before.Server.StartupTab = "Video";
  before.CameraFramesLog.MaxFileNumber = 3;      // a key with a default
  // Published before Create runs, because Create starts from the current options. A field then
  // ends with the tree's value if there is one, else with the key's default, else with what is
  // published here.
  SetDebugOptions(before);
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("Client")->WriteBoolean("SkipVersionCheck", false);
  TZRDebugOptions::Create(data);
  EXPECT_EQ(DebugOptions()->DebugLog.SubDir, "Sub");
  // The sub-folder goes between the data folder and the file name, so a SubDir kept from the
  // earlier options also moves the log file.
  EXPECT_EQ(DebugOptions()->DebugLog.FileName, ProgramDataDir + "Sub/Debug.log");
  EXPECT_TRUE(DebugOptions()->CameraLog.Enabled);
  EXPECT_FALSE(DebugOptions()->Client.SkipVersionCheck);
  EXPECT_EQ(DebugOptions()->Server.StartupTab, "Video");
  // This key has a default, so its absence from the tree resets the 3 set above to 10, unlike the
  // fields without a default.
  EXPECT_EQ(DebugOptions()->CameraFramesLog.MaxFileNumber, 10);
  // The tree receives the values kept.
  EXPECT_TRUE(data->ReadZRData("CameraLog")->ReadBoolean("Enabled", false));
  EXPECT_EQ(data->ReadZRData("Server")->ReadText("StartupTab", ""), "Video");
}

// Create walked through each failing allocation, on a fresh copy of one small tree per run: a run that raises
// publishes nothing, and every section of the caller's tree is whole, either as it was or as the completed
// Create writes it; a run that completes (also one that absorbed the failure) writes the complete tree.
TEST_F(DebugOptionsTest, ACreateThatRaisesPublishesNothingAndLeavesEverySectionWhole) {
  TDebugLog log;
  ZRPtr<IZRData> original = NewZRData();
  original->WriteZRData("CameraLog")->WriteInteger("LogFileSizeInMBs", 7);
  original->WriteZRData("Client")->WriteBoolean("SkipVersionCheck", true);
  original->WriteInteger("Other", 5);
  // Cloned because Create writes into the tree it is given. The original has to stay as it is to
  // serve as the "before" state and as the source of each run's copy.
  ZRPtr<IZRData> expected = original->Clone();
  TZRDebugOptions::Create(expected);
  ASSERT_EQ(DebugOptions()->CameraLog.FileSizeInMBs, 7);
  // Back to default options, so that a 7 seen after a completed run can only have come from that
  // run.
  SetDebugOptions(TZRDebugOptions());

  auto sectionBytes = [](const ZRPtr<IZRData> &AData, const std::string &AName) {
    // A section that is absent gives empty bytes. One that a failed run has added therefore does
    // not match the original and has to match the completed form.
    return AData->Exists(AName) ? AData->ReadZRData(AName)->SaveToBytes() : TBytes();
  };
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRData> data = original->Clone();
    // Holding the pointer keeps the published object alive, so the comparison after a failure is
    // one of identity: the very same object must still be published, not an equal one.
    const std::shared_ptr<const TZRDebugOptions> published = DebugOptions();
    bool raised = false;
    // Armed after the clone and the pointer are made, so the count of allocations begins with
    // Create itself.
    test_support::TFailNthAllocation f(n);
    try {
      TZRDebugOptions::Create(data);
    } catch (...) { // std::bad_alloc, or the containers' own out-of-memory error
      raised = true;
    }
    // The checks below allocate memory too and must not run into the failure.
    f.Disarm();
    if (!raised) {
      EXPECT_EQ(data->SaveToBytes(), expected->SaveToBytes()) << n;
      EXPECT_EQ(DebugOptions()->CameraLog.FileSizeInMBs, 7) << n;
      SetDebugOptions(TZRDebugOptions());
      // Tells the walk whether the nth allocation was reached at all. A run that absorbed the
      // failure answers true; one that needed fewer than n allocations answers false.
      return f.Hit();
    }
    EXPECT_EQ(DebugOptions(), published) << n;
    EXPECT_EQ(data->ReadInteger("Other", 0), 5) << n;
    for (const std::string &name : data->GetNames()) {
      // An integer and not a section; its value has been checked just above.
      if (name == "Other") continue;
      const TBytes now = sectionBytes(data, name);
      EXPECT_TRUE(now == sectionBytes(original, name) || now == sectionBytes(expected, name)) << name << " at " << n;
    }
    return true;
  });
  EXPECT_GT(failures, 0u);
}

using DebugLogFile = DebugLogFixture;

TEST_F(DebugLogFile, MarkerFileTurnsTheLogOnAndOldFilesBecomeBackups) {
  TDebugLog log;
  WriteFile(Dir / "KorvaneVideoCodec.debug.txt", "");
  // Both a log and a backup exist for index 3, so turning the log into a backup has to replace the
  // older backup rather than fail on it.
  WriteFile(Dir / "Debug3.log", "newer");
  WriteFile(Dir / "Debug3.bak", "older");
  ProgramUserAppDataDir = "/home/user/.config/Korvane/";
  TZRDebugOptions::Create(NewZRData());
  // The fixture does not restore this variable, so it is cleared here, before a failing assertion
  // could leave the test early.
  ProgramUserAppDataDir.clear();
  EXPECT_TRUE(DebugOptions()->DebugLog.Enabled);
  EXPECT_EQ(ReadFile(Dir / "Debug3.bak"), "newer");
  EXPECT_FALSE(fs::exists(Dir / "Debug3.log"));

  DebugWrite("after opening");
  std::vector<std::string> lines = FileLines(Dir / "Debug0.log");
  // The header, the opening note, the user folder that was set when the log opened, and the line
  // written by this test.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("### /.+ v, Started at .+, Log file no\\. 1 ###"))) << lines[0];
  EXPECT_NE(lines[1].find("; {DEBUG FILE OPENED}"), std::string::npos);
  EXPECT_NE(lines[2].find("; ProgramUserAppDataDir set to: \"/home/user/.config/Korvane/\""), std::string::npos);
  EXPECT_NE(lines[3].find("; after opening"), std::string::npos);
  // The debugger output got the same lines.
  EXPECT_EQ(log.Count("after opening"), 1);
}

TEST_F(DebugLogFile, RotatesThroughTenFilesWithRunningNumbers) {
  TDebugLog log;
  const int32_t limit = 400;
  SetDebugLogFileSizeLimitForTesting(limit);
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("DebugMessagesLogFile")->WriteBoolean("Enabled", true);
  TZRDebugOptions::Create(data);
  // Gives an empty string while a file is missing or has no complete line, so the loop below can
  // poll Debug0.log without special cases.
  auto header = [&](int AIndex) {
    std::vector<std::string> lines = FileLines(Dir / ("Debug" + std::to_string(AIndex) + ".log"));
    return lines.empty() ? std::string() : lines[0];
  };
  int written = 0;
  // File number n goes to index (n - 1) mod 10, so number 11 is the first to reuse Debug0.log. The
  // bound of 2000 lines ends the loop if rotation never gets there.
  while (header(0).find("Log file no. 11 ") == std::string::npos && written < 2000)
    DebugWrite("line " + std::to_string(written++));
  ASSERT_LT(written, 2000);
  // Index 0 is left out because it already holds number 11; Debug1 to Debug9 still hold numbers 2
  // to 10.
  for (int i = 1; i <= 9; ++i)
    EXPECT_NE(header(i).find("Log file no. " + std::to_string(i + 1) + " "), std::string::npos) << header(i);
  // A full file ends with the first line that takes it past the limit.
  for (int i = 1; i <= 9; ++i) {
    const std::string all = ReadFile(Dir / ("Debug" + std::to_string(i) + ".log"));
    std::vector<std::string> lines = FileLines(Dir / ("Debug" + std::to_string(i) + ".log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GT(static_cast<int32_t>(all.size()), limit) << i;
    // Takes away the last line and its CR LF. With a file of 430 bytes and a last line of 40, 430
    // - 40 - 2 = 388 is still within 400, so that line was the one that crossed the limit.
    EXPECT_LE(static_cast<int32_t>(all.size() - lines.back().size() - 2), limit) << i;
  }
  // No line was lost between the files: the last written line is in Debug0 and its predecessor before it.
  std::vector<std::string> first = FileLines(Dir / "Debug0.log");
  ASSERT_GE(first.size(), 2u);
  // The next file is opened when the next line arrives, not when the previous file fills up. The
  // line that ended the loop is therefore in Debug0 and the one before it closes Debug9.
  EXPECT_NE(first.back().find("; line " + std::to_string(written - 1)), std::string::npos);
  std::vector<std::string> last = FileLines(Dir / "Debug9.log");
  EXPECT_NE(last.back().find("; line " + std::to_string(written - 2)), std::string::npos) << last.back();
}

TEST_F(DebugLogFile, ASecondStartBeginsAgainAtTheFirstFile) {
  TDebugLog log;
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("DebugMessagesLogFile")->WriteBoolean("Enabled", true);
  TZRDebugOptions::Create(data);
  DebugWrite("first run");
  TZRDebugOptions::Create(data);
  DebugWrite("second run");
  // A restart does not continue the rotation. The first run's Debug0.log becomes Debug0.bak, and
  // numbering begins again at 1.
  EXPECT_FALSE(fs::exists(Dir / "Debug1.log"));
  std::vector<std::string> lines = FileLines(Dir / "Debug0.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Log file no. 1 "), std::string::npos) << lines[0];
  EXPECT_NE(lines.back().find("; second run"), std::string::npos);
  EXPECT_NE(ReadFile(Dir / "Debug0.bak").find("; first run"), std::string::npos);
}

// The log file's writer is a hook any caller may set. One that raises loses its line (the debugger output says
// why), one that writes a line itself sends that line to the debugger output only, and one that stops the log
// file while it writes ends the log after its own line; the writer of each line returns soundly.
std::vector<std::string> gWriterLines;
void TestLogFileWriter(const std::string &ALine) {
  // Strips the prefix that DebugWrite puts before the text, up to the last "; ", so a line ending
  // in "; raise" gives "raise". The texts used here must not contain "; " themselves.
  const std::string text = ALine.substr(ALine.rfind("; ") + 2);
  // Recorded before any of the actions below, so the line whose writer raises still appears in the
  // list.
  gWriterLines.push_back(text);
  if (text == "raise") throw std::runtime_error("writer broke");
  if (text == "write") DebugWrite("from inside the writer");
  if (text == "stop") CloseDebugLogFileForTesting();
}

TEST_F(DebugLogFile, AWriterMayRaiseWriteLinesOrStopTheLog) {
  TDebugLog log;
  gWriterLines.clear();
  // Installed directly, without Create, so these lines go to the test's writer and no file is
  // involved.
  SetDebugLogFileWriter(&TestLogFileWriter);
  EXPECT_NO_THROW(DebugWrite("raise"));
  // An assertion that stops the test, because the next line indexes the first match.
  ASSERT_EQ(log.Count("Cannot write debug file: "), 1);
  EXPECT_NE(log.Matching("Cannot write debug file: ")[0].find("writer broke"), std::string::npos);
  DebugWrite("write");
  EXPECT_EQ(log.Count("from inside the writer"), 1);
  DebugWrite("stop");
  DebugWrite("after");
  // The nested line is missing here because a write made from inside the writer does not come back
  // to it, which also prevents endless recursion. "after" is missing because the log had been
  // stopped.
  EXPECT_EQ(gWriterLines, (std::vector<std::string>{"raise", "write", "stop"}));
  EXPECT_EQ(log.Count("after"), 1); // the debugger output goes on
  // The real log file's writer, started afterwards, is not disturbed by any of it.
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("DebugMessagesLogFile")->WriteBoolean("Enabled", true);
  TZRDebugOptions::Create(data);
  DebugWrite("in the file");
  EXPECT_NE(FileLines(Dir / "Debug0.log").back().find("; in the file"), std::string::npos);
}

// What writing and starting do in each state of the log file: before any start, started, stopped (twice),
// and turned off by an open that failed. Each row ends with a start that works again.
TEST_F(DebugLogFile, EveryCallInEveryState) {
  TDebugLog log;
  ZRPtr<IZRData> on = NewZRData();
  on->WriteZRData("DebugMessagesLogFile")->WriteBoolean("Enabled", true);
  ZRPtr<IZRData> broken = NewZRData();
  // A plain file where the path needs a folder: opening Debug0.log beneath it cannot succeed.
  WriteFile(Dir / "not-a-folder", "x");
  ZRPtr<IZRData> section = broken->WriteZRData("DebugMessagesLogFile");
  section->WriteBoolean("Enabled", true);
  section->WriteText("FileName", (Dir / "not-a-folder" / "Debug.log").string());
  // Looks in Debug0.log alone, and answers false when that file does not exist, as in the rows
  // where the log was never opened.
  auto lineInFile = [&](const std::string &AText) {
    for (const std::string &l : FileLines(Dir / "Debug0.log"))
      if (l.find("; " + AText) != std::string::npos) return true;
    return false;
  };
  enum TState { kBeforeStart, kStarted, kStopped, kFailed };
  for (TState state : {kBeforeStart, kStarted, kStopped, kFailed}) {
    SCOPED_TRACE(static_cast<int>(state));
    // The previous row ended with the log running, so it is stopped before its files are deleted.
    CloseDebugLogFileForTesting();
    std::error_code ec;
    // Deletes logs and backups but leaves the plain file that the failing configuration depends
    // on.
    for (const auto &e : fs::directory_iterator(Dir))
      if (e.path().extension() == ".log" || e.path().extension() == ".bak") fs::remove(e.path(), ec);
    if (state == kStarted || state == kStopped) TZRDebugOptions::Create(on);
    if (state == kStopped) {
      CloseDebugLogFileForTesting();
      CloseDebugLogFileForTesting(); // twice
    }
    if (state == kFailed) TZRDebugOptions::Create(broken);
    const std::string text = "row " + std::to_string(state);
    DebugWrite(text);
    // Counted before the second line is written, since "row 1 again" contains "row 1" and would be
    // counted as well.
    EXPECT_EQ(log.Count(text), 1); // the debugger output gets every line in every state
    EXPECT_EQ(lineInFile(text), state == kStarted);
    // Stopping closes the file but leaves it on disk, so it exists in the stopped row although the
    // row's line is not in it.
    EXPECT_EQ(fs::exists(Dir / "Debug0.log"), state == kStarted || state == kStopped);
    EXPECT_FALSE(fs::exists(Dir / "Debug1.log"));
    // A start from any state opens the first file anew (keeping the previous one as a backup).
    TZRDebugOptions::Create(on);
    DebugWrite(text + " again");
    EXPECT_TRUE(lineInFile(text + " again"));
    EXPECT_NE(FileLines(Dir / "Debug0.log")[0].find("Log file no. 1 "), std::string::npos);
    // A backup can only come from a Debug0.log that was there before this start, so the rows that
    // never opened one have none.
    EXPECT_EQ(fs::exists(Dir / "Debug0.bak"), state == kStarted || state == kStopped);
  }
}

TEST_F(DebugLogFile, ThreadsNeverInterleaveWithinALine) {
  TDebugLog log;
  // The texts with their CR LF take 49 bytes, and 400 of them make 19600 even without prefixes, so
  // the threads also write across at least one change of file.
  SetDebugLogFileSizeLimitForTesting(10000); // several files, none overwritten
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("DebugMessagesLogFile")->WriteBoolean("Enabled", true);
  TZRDebugOptions::Create(data);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 100; ++i) DebugWrite("T" + std::to_string(t) + " " + std::string(40, char('a' + t)) + " end");
    });
  for (auto &t : ts) t.join();
  int complete = 0;
  for (int i = 0; i < 10; ++i)
    for (const std::string &line : FileLines(Dir / ("Debug" + std::to_string(i) + ".log"))) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex("; T([0-3]) ([a-d]{40}) end$"))) {
        // The pattern accepts a run of mixed letters, so the run is compared with the writing
        // thread's own letter: for T2 it must be forty times 'a' + 2, which is 'c'.
        EXPECT_EQ(m[2].str(), std::string(40, char('a' + (m[1].str()[0] - '0'))));
        ++complete;
      }
    }
  // Four threads with 100 lines each. A line that was lost, split or mixed with another would
  // lower the count or fail the comparison above.
  EXPECT_EQ(complete, 400);
}

TEST_F(DebugLogFile, OpenFailureIsLoggedOnceAndTheFileStaysOff) {
  TDebugLog log;
  WriteFile(Dir / "not-a-folder", "x");
  ZRPtr<IZRData> data = NewZRData();
  ZRPtr<IZRData> section = data->WriteZRData("DebugMessagesLogFile");
  section->WriteBoolean("Enabled", true);
  section->WriteText("FileName", (Dir / "not-a-folder" / "Debug.log").string());
  TZRDebugOptions::Create(data);
  EXPECT_EQ(log.Count("Cannot open debug file(" + (Dir / "not-a-folder" / "Debug0.log").string() +
                      "): EOSError: CreateFile failed: 20"),
            1);
  EXPECT_EQ(log.Count("{DEBUG FILE OPENED}"), 0);
  DebugWrite("still written to the debugger");
  EXPECT_EQ(log.Count("still written to the debugger"), 1);
  // Still one after another write: the failed open switched the file off, and later lines do not
  // try it again.
  EXPECT_EQ(log.Count("Cannot open debug file"), 1);
}

TEST_F(DebugLogFile, ClearingLogFoldersStaysInsideTheDataFolder) {
  TDebugLog log;
  const fs::path logDir = Dir / "CommunicationLog";
  // A sibling whose path begins with the same text as the data folder's path. A check that
  // compared prefixes without regard to the separator would take it for a folder inside.
  const fs::path outside = Dir.string() + "-outside";
  WriteFile(logDir / "a" / "x.zrd", "1");
  WriteFile(logDir / "a" / "keep.txt", "1");
  // The upper-case extension shows that log files are matched without regard to case. It is also
  // the folder's sole file, so the folder goes with it.
  WriteFile(logDir / "b" / "y.ZRE", "1");
  WriteFile(logDir / "top.zrd", "1"); // in the folder itself
  WriteFile(logDir / "top.txt", "1");
  WriteFile(outside / "c" / "z.zrd", "1");
  WriteFile(Dir / "Data" / "ClientData.zre", "branding");
  // Lies inside the log folder but leads outside. Clearing must not go through it, and naming it
  // directly is refused further down.
  fs::create_directory_symlink(outside / "c", logDir / "link");

  DeleteLogFolders(logDir.string());
  EXPECT_FALSE(fs::exists(logDir / "a" / "x.zrd"));
  EXPECT_TRUE(fs::exists(logDir / "a" / "keep.txt")); // a folder that is not empty stays
  EXPECT_FALSE(fs::exists(logDir / "b"));
  EXPECT_FALSE(fs::exists(logDir / "top.zrd")); // the folder's own log files go too
  EXPECT_TRUE(fs::exists(logDir / "top.txt"));
  EXPECT_TRUE(fs::is_directory(logDir));
  EXPECT_TRUE(fs::exists(outside / "c" / "z.zrd")); // links are not followed

  // Folders outside, the data folder itself, names that climb out, and a name that the system would cut at a
  // NUL character (to the data folder itself) are refused.
  const std::string cutAtNul = Dir.string() + "/" + std::string(1, '\0') + "CommunicationLog";
  for (const std::string &dir :
       {outside.string(), Dir.string(), (logDir / "..").string(), (logDir / "link").string(), cutAtNul}) {
    SCOPED_TRACE(dir);
    DeleteLogFolders(dir);
  }
  EXPECT_TRUE(fs::exists(outside / "c" / "z.zrd"));
  EXPECT_TRUE(fs::exists(Dir / "Data" / "ClientData.zre"));
  // One line for each refused folder; the permitted call at the start adds none.
  EXPECT_EQ(log.Count("Log folders outside the program data folder are not deleted"), 5);
  // This folder is beside the test's own folder, so TearDown would not remove it.
  fs::remove_all(outside);
}

// ---- Fatal-error handler --------------------------------------------------------------------------------------

std::atomic<int> gDumps{0}, gHandlerCalls{0};
// Free functions carry no state of their own, so the hooks count in globals, which SetUp sets back
// to zero.
void CountDump(const std::exception &) { gDumps.fetch_add(1); }
void CountHandler() { gHandlerCalls.fetch_add(1); }

class FatalErrors : public ::testing::Test {
protected:
  void SetUp() override {
    // The handler's counters belong to the whole process, so without this the limits would be
    // reached early because of exceptions from other tests.
    TFatalErrorHandler::ResetCountersForTesting();
    gDumps = 0;
    gHandlerCalls = 0;
    SetExceptionDumpWriter(&CountDump);
  }
  // Takes out the hooks that the tests installed, so that exceptions logged by later tests do not
  // reach these counters.
  void TearDown() override {
    SetExceptionDumpWriter(nullptr);
    TFatalErrorHandler::SetOutOfMemoryHandler(nullptr);
    TFatalErrorHandler::SetTooManyAccessViolationHandler(nullptr);
    TFatalErrorHandler::SetTooManyInvalidPointerHandler(nullptr);
    SetFatalErrorCheck(nullptr);
  }
};

TEST_F(FatalErrors, AccessViolationsAndInvalidPointersDumpFirstThenCallTheHandler) {
  struct Case {
    const char *Kind;
    int DumpLimit; // the first count that no longer dumps
  };
  for (const Case &c : {Case{"AV", 10}, Case{"IP", 30}}) {
    SCOPED_TRACE(c.Kind);
    // SetUp runs once for the test, so the second kind needs its own reset to start from zero.
    TFatalErrorHandler::ResetCountersForTesting();
    gDumps = 0;
    gHandlerCalls = 0;
    const bool av = std::string(c.Kind) == "AV";
    if (av) TFatalErrorHandler::SetTooManyAccessViolationHandler(&CountHandler);
    else TFatalErrorHandler::SetTooManyInvalidPointerHandler(&CountHandler);
    EAccessViolation accessViolation("Access violation");
    EInvalidPointer invalidPointer("Invalid pointer operation");
    const std::exception &e = av ? static_cast<const std::exception &>(accessViolation) : invalidPointer;
    // Runs to one below the limit, so access violations make 9 dumps and invalid pointers 29.
    for (int n = 1; n < c.DumpLimit; ++n) TFatalErrorHandler::CheckException(e);
    EXPECT_EQ(gDumps.load(), c.DumpLimit - 1);
    // Goes on up to the 1000th exception. Dumps have stopped by now and the handler has not
    // started, so neither number may move.
    for (int n = c.DumpLimit; n <= 1000; ++n) TFatalErrorHandler::CheckException(e);
    EXPECT_EQ(gDumps.load(), c.DumpLimit - 1);
    EXPECT_EQ(gHandlerCalls.load(), 0);
    TFatalErrorHandler::CheckException(e); // the 1001st
    TFatalErrorHandler::CheckException(e);
    // The handler is called for each exception past the 1000th, not just for the one that crosses
    // the limit.
    EXPECT_EQ(gHandlerCalls.load(), 2);
  }
}

TEST_F(FatalErrors, EveryOutOfMemoryKindWritesMemoryLineDumpAndCallsTheHandler) {
  TDebugLog log;
  TFatalErrorHandler::SetOutOfMemoryHandler(&CountHandler);
  EOutOfMemory oom("Out of memory");
  EZRMemOutOfMemory memOom("CreateZRMem failed (Size=1)");
  EThread thread("Thread creation error");
  std::bad_alloc badAlloc;
  // The casts give the list one element type. A thread that cannot be created and a plain
  // std::bad_alloc are treated like the two out-of-memory classes.
  for (const std::exception *e : {static_cast<const std::exception *>(&oom), static_cast<const std::exception *>(&memOom),
                                  static_cast<const std::exception *>(&thread), static_cast<const std::exception *>(&badAlloc)})
    TFatalErrorHandler::CheckException(*e);
  EXPECT_EQ(gDumps.load(), 4);
  EXPECT_EQ(gHandlerCalls.load(), 4);
  EXPECT_EQ(log.Count(" pending)"), 4);
  std::vector<std::string> lines = log.Lines();
  std::regex memoryLine("; Allocated: .*, Free: \\d+ \\(.*\\), Threads: \\d+ \\(worker threads: \\d+ \\+ \\d+ pending\\)$");
  int matching = 0;
  for (const std::string &l : lines) matching += std::regex_search(l, memoryLine) ? 1 : 0;
  EXPECT_EQ(matching, 4);

  // Other exceptions are not counted.
  Exception other("other");
  TFatalErrorHandler::CheckException(other);
  // Called outside a catch block on purpose: with no current exception it must return without a
  // dump.
  TFatalErrorHandler::CheckCurrentException(); // no exception being handled
  EXPECT_EQ(gDumps.load(), 4);
}

TEST_F(FatalErrors, LoggedExceptionsReachTheHandler) {
  TDebugLog log;
  // The logging functions reach the handler through this hook, so without it neither call below
  // would be counted.
  SetFatalErrorCheck(&TFatalErrorHandler::CheckHook);
  try {
    throw EAccessViolation("Access violation at address 0");
  } catch (...) {
    // Has to be called inside the catch block, where there is a current exception to log.
    LogCurrentException();
  }
  // This exception is never thrown; logging the object is enough for it to reach the handler. It
  // adds the second dump, well below the limit for its kind.
  LogException("caught: ", EInvalidPointer("Invalid pointer operation"));
  EXPECT_EQ(gDumps.load(), 2);
}

// ---- Memory-usage text ---------------------------------------------------------------------------------------

bool TwoMegabytes(TZRMemoryManagerUsageSummary &ASummary) {
  // Round figures, so that the text must show exactly 1 MB allocated and 2 MB reserved.
  ASummary.AllocatedBytes = 1048576;
  ASummary.ReservedBytes = 2 * 1048576;
  return true;
}

TEST(MemoryUsage, TextCoversTheWholeMapAndTimesItsSteps) {
  TDebugLog log;
  const std::string text = GetMemoryUsageText(false);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex("Allocated: (\\d+) \\([\\d,]+ MB\\), Reserved: (\\d+) \\([\\d,]+ MB\\), "
                                          "System: (\\d+) \\([\\d,]+ MB\\), SysReserved: (\\d+) \\([\\d,]+ MB\\), "
                                          "Free: (\\d+) \\([\\d,]+ MB\\)")))
      << text;
  int64_t chunks = 0;
  // Adds up the counts in front of the brackets. The split between the five states varies from run
  // to run, but together they must cover the whole map.
  for (int i = 1; i <= 5; ++i) chunks += std::stoll(m[i].str());
  EXPECT_EQ(chunks, 65536);
  EXPECT_EQ(log.Count("GetMemoryMap: "), 1);
  // The manager's state is queried for the detailed text only, so this has to be checked before
  // the second call.
  EXPECT_EQ(log.Count("GetMemoryManagerState: "), 0);

  SetMemoryManagerUsageSummaryProc(&TwoMegabytes);
  const std::string detailed = GetMemoryUsageText(true);
  // There is no fixture here to undo it, so the hook is removed before the checks.
  SetMemoryManagerUsageSummaryProc(nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(detailed.rfind("FastMM-Allocated: 1 MB, FastMM-Reserved: 2 MB, Allocated: ", 0), 0u) << detailed;
  EXPECT_NE(detailed.find("\r\nTotal: "), std::string::npos);
  EXPECT_NE(detailed.find("\r\nLarge: "), std::string::npos);
  EXPECT_TRUE(detailed.ends_with(" reserved\r\n")) << detailed;
  EXPECT_EQ(log.Count("GetMemoryManagerState: "), 1);
  EXPECT_EQ(log.Count("GetMemoryManagerUsageSummary: "), 1);
}

} // namespace
