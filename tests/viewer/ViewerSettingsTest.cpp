// The INI file, the command line, the codec library's name, the time label and the footer's arithmetic, and why
// a file cannot be read.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRFileAccess.h"
#include "viewer/ZRViewerSettings.h"

namespace fs = std::filesystem;

// One row of the table: the text written to the INI file and the settings it must give. A null
// Text writes no file at all. Name also becomes a folder name and part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct TIniCase {
  const char *Name;
  const char *Text; // nullptr: no file
  const char *Renderer;
  bool ShowSteps;
};

class ViewerIni : public testing::TestWithParam<TIniCase> {};

TEST_P(ViewerIni, ReadFromTheUsersConfigFolder) {
  const TIniCase &c = GetParam();
  const fs::path dir = fs::path(testing::TempDir()) / ("viewer-ini-" + std::string(c.Name));
  // A file left by an earlier run would otherwise still be there for the row that expects none.
  fs::remove_all(dir);
  fs::create_directories(dir / "Korvane");
  // The variable has to be set before the path is asked for, as the path is expected to lie below
  // it.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string path = ViewerIniPath();
  EXPECT_EQ(path, (dir / "Korvane" / "KorvaneViewer.ini").string());
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the settings are read.
  if (c.Text) std::ofstream(path) << c.Text;
  const TZRViewerSettings s = ReadViewerIni(path);
  EXPECT_EQ(s.RendererChoice, c.Renderer);
  EXPECT_EQ(s.ShowStepControlsFlag, c.ShowSteps);
  // Read only: the file is as it was, or still missing.
  EXPECT_EQ(fs::exists(path), c.Text != nullptr);
  // The environment belongs to the whole process; left set, it would point later tests at this
  // folder.
  unsetenv("XDG_CONFIG_HOME");
}

// The flag follows the lowest 8 bits of the number: 256 is 0x100, whose low byte is 0, so it reads
// false, while 257 is 0x101 and reads true. Section and key names match in any case, blanks around
// the equals sign are dropped, and the renderer comes back in capitals. A key counts only in its
// own section.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerIni,
    testing::Values(TIniCase{"vmr", "[Renderer]\r\nDefaultRenderer=vmr\r\n", "VMR", false},
                    TIniCase{"names_any_case", "[renderer]\ndefaultrenderer = evr\n[EXPERIMENTAL]\nshowstepcontrols=1\n",
                             "EVR", true},
                    TIniCase{"steps_256", "[Experimental]\nShowStepControls=256\n", "", false},
                    TIniCase{"steps_1", "[Experimental]\nShowStepControls=1\n", "", true},
                    TIniCase{"steps_257", "[Experimental]\nShowStepControls=257\n", "", true},
                    TIniCase{"steps_garbage", "[Experimental]\nShowStepControls=yes\n", "", false},
                    // Beyond 32 bits the value reads as the default, whatever its lowest 8 bits.
                    TIniCase{"steps_beyond_32_bits", "[Experimental]\nShowStepControls=4294967297\n", "", false},
                    TIniCase{"steps_huge", "[Experimental]\nShowStepControls=999999999999999999999999999999\n", "",
                             false},
                    TIniCase{"key_in_other_section", "[Renderer]\nShowStepControls=1\n", "", false},
                    TIniCase{"missing_file", nullptr, "", false}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(ViewerIniPath, HomeConfigWithoutXdg) {
  unsetenv("XDG_CONFIG_HOME");
  const char *home = std::getenv("HOME");
  // Without HOME the expected path starts at "/.config"; the check for null is needed because a
  // string cannot be built from a null pointer.
  EXPECT_EQ(ViewerIniPath(), std::string(home ? home : "") + "/.config/Korvane/KorvaneViewer.ini");
}

// One file name, with or without the switch on either side of it, is opened. Two names open
// nothing, and with a third parameter even the switch is not taken. A switch in other letters
// counts as a file name.
TEST(ViewerCommandLine, Table) {
  struct TCase {
    std::vector<std::string> Params;
    bool Filters;
    std::string Open;
  } cases[] = {
      {{}, false, ""},
      {{"a.zrv"}, false, "a.zrv"},
      {{"/filters"}, true, ""},
      {{"a.zrv", "/filters"}, true, ""},
      {{"/filters", "a.zrv"}, true, ""},
      {{"a.zrv", "b.zrv"}, false, ""},
      {{"a.zrv", "b.zrv", "/filters"}, false, ""},
      {{"/FILTERS"}, false, "/FILTERS"}, // the comparison is exact
  };
  for (const TCase &c : cases) {
    const TZRViewerCommandLine r = ParseViewerCommandLine(c.Params);
    EXPECT_EQ(r.CanShowFiltersButton, c.Filters) << testing::PrintToString(c.Params);
    EXPECT_EQ(r.FileToOpen, c.Open) << testing::PrintToString(c.Params);
  }
}

// A refused name shows up as "-" in a failed comparison, a text that no accepted name can equal.
// The empty name is accepted and leaves just the fixed ending; 64 characters is the last length
// that passes.
TEST(CodecLibraryName, OnlyLettersAndDigitsUpTo64) {
  EXPECT_EQ(CodecLibraryName("Korvane").value_or("-"), "KorvaneVideoCodec.so");
  EXPECT_EQ(CodecLibraryName("").value_or("-"), "VideoCodec.so");
  EXPECT_EQ(CodecLibraryName(std::string(64, 'a')).value_or("-"), std::string(64, 'a') + "VideoCodec.so");
  // The explicit length 3 keeps the zero byte inside the string; without it the text would end at
  // "a", which is a valid name. The two bytes after "K" are one accented letter in UTF-8, so only
  // ASCII letters pass.
  for (std::string bad : {std::string(65, 'a'), std::string("../x"), std::string("a/b"), std::string("Kor vane"),
                          std::string("K\xC3\xA9"), std::string("a\0b", 3), std::string("a.so")})
    EXPECT_FALSE(CodecLibraryName(bad).has_value()) << bad;
}

TEST(CodecLibraryName, FoundOnlyThroughTheDriversFile) {
  const fs::path dir = fs::path(testing::TempDir()) / "viewer-drivers";
  fs::create_directories(dir);
  const std::string drivers = (dir / "drivers32").string();
  // The Korvane entries stand before any section header, while the Acme one stands under a header
  // and so must not be found. The paths need not exist, as only the entries are looked at.
  std::ofstream(drivers) << "vidc.KRV1=/opt/k/KorvaneVideoCodec.so\nkorvanevideocodec.so=/opt/k/KorvaneVideoCodec.so\n"
                            "[other]\nAcmeVideoCodec.so=/opt/a.so\n";
  EXPECT_EQ(InstalledCodecLibrary("Korvane", drivers).value_or("-"), "KorvaneVideoCodec.so");
  EXPECT_FALSE(InstalledCodecLibrary("Acme", drivers)); // another section
  EXPECT_FALSE(InstalledCodecLibrary("Korvane", (dir / "missing").string()));
  EXPECT_FALSE(InstalledCodecLibrary("../Korvane", drivers));
}

// Below an hour, minutes and seconds; from an hour of length on, hours as well, for both times (minutes of
// the hour alone would read the middle of an hour's export as "30:01 / 00:00").
TEST(TimeLabel, MinutesAndSecondsBelowAnHourHoursFromAnHourOnAndZeroDurationIsSafe) {
  // Parts of a second are cut, not rounded: 61500 ms reads 01:01 and 3599999 ms stays 59:59. A
  // negative place shows as zero. Hours are not padded and do not wrap at a day, so 90000000 ms
  // reads 25:00:00.
  const struct {
    int64_t PositionMs, DurationMs;
    const char *Label;
  } cases[] = {
      {0, 0, "00:00 / 00:00"},
      {61500, 125000, "01:01 / 02:05"},
      {3599999, 3599999, "59:59 / 59:59"},
      {-5, 1000, "00:00 / 00:01"},
      {0, 3600000, "0:00:00 / 1:00:00"},
      {0, 3900000, "0:00:00 / 1:05:00"},
      {3601000, 7200000, "1:00:01 / 2:00:00"},
      {1801000, 3600000, "0:30:01 / 1:00:00"},
      {86399000, 90000000, "23:59:59 / 25:00:00"},
      // A place past a length below an hour (a length not known yet) is not cut to its minutes either.
      {3660000, 0, "1:01:00 / 0:00:00"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatTimeLabel(c.PositionMs, c.DurationMs), c.Label) << c.PositionMs << " of " << c.DurationMs;
  // A length of zero or less gives 0 instead of a division. Otherwise 1000 of 3000 is 33.3, shown
  // as 33, and a place past the end stops at 100.
  EXPECT_EQ(ProgressPercent(5000, 0), 0);
  EXPECT_EQ(ProgressPercent(5000, -1), 0);
  EXPECT_EQ(ProgressPercent(1000, 3000), 33);
  EXPECT_EQ(ProgressPercent(4000, 3000), 100);
  EXPECT_EQ(FractionToMs(0.5, 0), 0);
  EXPECT_EQ(FractionToMs(0.25, 10000), 2500);
}

// By frames, the first argument gives only the direction and the size is two periods, 2000 / rate:
// 80 ms at 25 frames a second, 160 ms at 12.5. With a rate of 0, or when frames are not asked for,
// the argument itself is the step.
TEST(JumpStep, TwoFramePeriodsWhenTheRateIsKnown) {
  EXPECT_EQ(JumpStepMs(-250, true, 25.0), -80);
  EXPECT_EQ(JumpStepMs(-250, true, 12.5), -160);
  EXPECT_EQ(JumpStepMs(250, true, 25.0), 80);
  EXPECT_EQ(JumpStepMs(250, true, 0.0), 250);
  EXPECT_EQ(JumpStepMs(250, false, 25.0), 250);
}

// Places, percentages and steps round halves to the even integer.
TEST(FooterArithmetic, HalvesRoundToEven) {
  // Both directions are needed: rounding halves up would give 13 here, and rounding them down
  // would give 37 on the next line.
  EXPECT_EQ(ProgressPercent(1, 8), 12);   // 12.5
  EXPECT_EQ(ProgressPercent(3, 8), 38);   // 37.5
  EXPECT_EQ(FractionToMs(0.5, 5), 2);     // 2.5
  EXPECT_EQ(FractionToMs(0.5, 7), 4);     // 3.5
  EXPECT_EQ(JumpStepMs(250, true, 160), 12);  // 1000 / 80 = 12.5
  EXPECT_EQ(JumpStepMs(-250, true, 160), -12);
  EXPECT_EQ(RoundToEven(-2.5), -2);
}

// No 32-bit integer holds these: the nearest end, and 0 for NaN.
TEST(FooterArithmetic, ValuesBeyondThirtyTwoBitsGiveTheNearestEnd) {
  EXPECT_EQ(RoundToEven(1e300), INT32_MAX);
  EXPECT_EQ(RoundToEven(-1e300), INT32_MIN);
  EXPECT_EQ(RoundToEven(std::nan("")), 0);
  // The 1 is widened before the shift, since shifting a 32-bit integer by 45 places is undefined.
  EXPECT_EQ(FractionToMs(1.0, int64_t(1) << 45), INT32_MAX);
}

// Only the two ends are fixed values. Between them the test asks that 75 be quieter than full and
// louder than 50, so the shape of the curve stays open.
TEST(VolumeBar, EndsMapToSilenceAndFull) {
  EXPECT_EQ(VolumeOfBarPosition(100), 0);
  EXPECT_EQ(VolumeOfBarPosition(0), -10000);
  EXPECT_LT(VolumeOfBarPosition(75), 0);
  EXPECT_GT(VolumeOfBarPosition(75), VolumeOfBarPosition(50));
}

// The same names go through the check directly and through a descriptor, so both must agree.
// Absolute paths, drive letters and a ".." step are refused with either kind of slash; two dots
// inside a name, as in "a..b.avi", are no step and pass.
TEST(ExportDescriptor, NamesThatLeaveTheFolderAreDroppedAndEmptyDescriptorLoadsNothing) {
  struct TCase {
    const char *Name;
    bool Safe;
  } cases[] = {{"Cam1_0001.avi", true},  {"sub/Cam1.avi", true},    {"/etc/passwd", false},
               {"\\share\\x.avi", false}, {"..\\x.avi", false},      {"a/../../x.avi", false},
               {"a\\..\\x.avi", false},  {"c:\\rec\\x.avi", false}, {"..", false},
               {"a..b.avi", true}};
  ZRPtr<IZRData> d = NewZRData();
  ZRPtr<IZRData> files = d->WriteZRData("Files");
  for (const TCase &c : cases) {
    EXPECT_EQ(IsSafeExportFileName(c.Name), c.Safe) << c.Name;
    files->AddZRData()->WriteString("FileName", c.Name);
  }
  d->WriteZRData("Interval")->WriteUTCTime("Start", 5);
  const TZRExportDescriptor desc = ReadExportDescriptor(d);
  EXPECT_EQ(desc.StartTime, 5);
  // The accepted names keep the order of the descriptor.
  EXPECT_EQ(desc.Files, (std::vector<std::string>{"Cam1_0001.avi", "sub/Cam1.avi", "a..b.avi"}));

  ZRPtr<IZRData> onlyBad = NewZRData();
  onlyBad->WriteZRData("Files")->AddZRData()->WriteString("FileName", "../x.avi");
  EXPECT_TRUE(ReadExportDescriptor(onlyBad).Files.empty());
  // The extension matches in any case, but only at the end of the path: a folder called "b.zrv"
  // does not make the file in it a descriptor.
  EXPECT_TRUE(IsExportDescriptorFile("/a/b/EXPORT.ZRV"));
  EXPECT_FALSE(IsExportDescriptorFile("/a/b.zrv/x.avi"));
  EXPECT_EQ(ExportDescriptorFolder("/a/b/x.zrv"), "/a/b/");
}

// A descriptor that names no recording says what it lacks; entries that name no file are left out and counted,
// never read as the descriptor's folder.
TEST(ExportDescriptor, WhatNamesNoRecordingIsToldAndEntriesWithoutANameAreLeftOut) {
  const std::string noList = "It has no list of recordings (\"Files\").";
  const std::string notAList = "Its list of recordings (\"Files\") is not a list.";
  const std::string emptyList = "Its list of recordings (\"Files\") is empty.";
  const std::string noName = "No entry of its list of recordings (\"Files\") names a file (\"FileName\").";
  // Each row fills a fresh descriptor through Write. Lacks is empty as soon as one entry gives a
  // name: the last row has three entries, one of them bare, and so yields two files and an Unnamed
  // of 1.
  const struct {
    const char *What;
    std::function<void(IZRData &)> Write;
    std::string Lacks;
    std::vector<std::string> Files;
    int32_t Unnamed;
  } cases[] = {
      {"no list", [](IZRData &d) { d.WriteZRData("Interval")->WriteUTCTime("End", 9); }, noList, {}, 0},
      {"a list of another type", [](IZRData &d) { d.WriteString("Files", "a.avi"); }, notAList, {}, 0},
      {"an empty list", [](IZRData &d) { d.WriteZRData("Files"); }, emptyList, {}, 0},
      {"entries that are texts",
       [](IZRData &d) {
         // These entries are bare texts, not nodes with a "FileName" of their own, so both count
         // as unnamed even though they look like file names.
         ZRPtr<IZRData> f = d.WriteZRData("Files");
         f->AddString("a.avi");
         f->AddText("b.avi");
       },
       noName, {}, 2},
      {"an entry without a name", [](IZRData &d) { d.WriteZRData("Files")->AddZRData()->WriteString("Name", "a.avi"); },
       noName, {}, 1},
      {"a name that is no text", [](IZRData &d) { d.WriteZRData("Files")->AddZRData()->WriteInteger("FileName", 7); },
       noName, {}, 1},
      {"an empty name", [](IZRData &d) { d.WriteZRData("Files")->AddZRData()->WriteString("FileName", ""); }, noName,
       {}, 1},
      {"a name beside an entry without one",
       [](IZRData &d) {
         ZRPtr<IZRData> f = d.WriteZRData("Files");
         f->AddZRData();
         f->AddZRData()->WriteString("FileName", "a.avi");
         f->AddZRData()->WriteText("FileName", "b.avi");
       },
       "", {"a.avi", "b.avi"}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    ZRPtr<IZRData> d = NewZRData();
    c.Write(*d);
    const TZRExportDescriptor desc = ReadExportDescriptor(d);
    EXPECT_EQ(desc.Lacks, c.Lacks);
    EXPECT_EQ(desc.Files, c.Files);
    EXPECT_EQ(desc.Unnamed, c.Unnamed);
    // Entries without a name are only counted in Unnamed; they do not appear among the dropped
    // names.
    EXPECT_TRUE(desc.Dropped.empty());
  }
  EXPECT_EQ(NothingToPlayText("/x/e.zrv", noList), "The export names no recording to play:\n/x/e.zrv\n" + noList);
  EXPECT_EQ(DroppedNamesText("/x/e.zrv", {}, false, 2),
            "Some cameras of the export are left out:\n/x/e.zrv\n2 entries of its list of recordings (\"Files\") name "
            "no file.");
}

// Why a file cannot be read, in the words of the boxes; a file without read permission among them. Root reads
// any file, so the files are looked at by a child process that runs as an ordinary user.
TEST(FileReadProblem, SaysWhyAFileCannotBeRead) {
  // The process id keeps test runs that share the temporary folder apart.
  const fs::path dir = fs::path(testing::TempDir()) / ("viewer-access-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder.zrv");
  // The child may run as another user, who needs to read and enter this folder; otherwise even the
  // readable file would be reported as a problem.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(dir / "readable.zrv") << "x";
  std::ofstream(dir / "locked.zrv") << "x";
  fs::permissions(dir / "readable.zrv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir / "locked.zrv", fs::perms::none);
  // The last row goes through a regular file as if it were a folder; that is told as a missing
  // file, not as a separate kind of error.
  const struct {
    const char *Name;
    const char *Problem;
  } cases[] = {{"readable.zrv", ""},
               {"locked.zrv", "You have no permission to read the file."},
               {"folder.zrv", "This is a folder, not a file."},
               {"gone.zrv", "The file does not exist."},
               {"readable.zrv/inside", "The file does not exist."}};
  // A failed expectation in the child would be recorded only in the child's copy of the test
  // state, so the child sends its answers through a pipe and the parent compares them.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    // The order matters: once the user is changed, the process may no longer change its groups.
    // The child leaves with _exit so that it does not run the exit handlers and flush the buffers
    // it inherited from the test program.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string answers;
    for (const auto &c : cases) answers += FileReadProblem((dir / c.Name).string()) + "\n";
    const bool written = write(out[1], answers.data(), answers.size()) == ssize_t(answers.size());
    _exit(written ? 0 : 4);
  }
  // The parent has to close its own writing end, or the read loop below would never see the end of
  // the data.
  close(out[1]);
  std::string answers;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  // The pipe is emptied before the wait, so a child blocked on a full pipe cannot keep the parent
  // waiting forever. Exit codes 3 and 4 tell a failed change of user from a failed write.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as an ordinary user failed: " << status;
  std::istringstream lines(answers);
  // Answers and rows are paired by order alone, one line each, so an answer must not contain a
  // line break.
  for (const auto &c : cases) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, c.Problem) << c.Name;
  }
  fs::permissions(dir / "locked.zrv", fs::perms::owner_all);
  fs::remove_all(dir);
}
