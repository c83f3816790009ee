// The INI file, the command line, the codec library's name, the time label and the footer's arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRViewerSettings.h"

namespace fs = std::filesystem;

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
  fs::remove_all(dir);
  fs::create_directories(dir / "Korvane");
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string path = ViewerIniPath();
  EXPECT_EQ(path, (dir / "Korvane" / "KorvaneViewer.ini").string());
  if (c.Text) std::ofstream(path) << c.Text;
  const TZRViewerSettings s = ReadViewerIni(path);
  EXPECT_EQ(s.RendererChoice, c.Renderer);
  EXPECT_EQ(s.ShowStepControlsFlag, c.ShowSteps);
  // Read only: the file is as it was, or still missing.
  EXPECT_EQ(fs::exists(path), c.Text != nullptr);
  unsetenv("XDG_CONFIG_HOME");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerIni,
    testing::Values(TIniCase{"vmr", "[Renderer]\r\nDefaultRenderer=vmr\r\n", "VMR", false},
                    TIniCase{"names_any_case", "[renderer]\ndefaultrenderer = evr\n[EXPERIMENTAL]\nshowstepcontrols=1\n",
                             "EVR", true},
                    TIniCase{"steps_256", "[Experimental]\nShowStepControls=256\n", "", false},
                    TIniCase{"steps_1", "[Experimental]\nShowStepControls=1\n", "", true},
                    TIniCase{"steps_257", "[Experimental]\nShowStepControls=257\n", "", true},
                    TIniCase{"steps_garbage", "[Experimental]\nShowStepControls=yes\n", "", false},
                    TIniCase{"key_in_other_section", "[Renderer]\nShowStepControls=1\n", "", false},
                    TIniCase{"missing_file", nullptr, "", false}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(ViewerIniPath, HomeConfigWithoutXdg) {
  unsetenv("XDG_CONFIG_HOME");
  const char *home = std::getenv("HOME");
  EXPECT_EQ(ViewerIniPath(), std::string(home ? home : "") + "/.config/Korvane/KorvaneViewer.ini");
}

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

TEST(CodecLibraryName, OnlyLettersAndDigitsUpTo64) {
  EXPECT_EQ(CodecLibraryName("Korvane").value_or("-"), "KorvaneVideoCodec.so");
  EXPECT_EQ(CodecLibraryName("").value_or("-"), "VideoCodec.so");
  EXPECT_EQ(CodecLibraryName(std::string(64, 'a')).value_or("-"), std::string(64, 'a') + "VideoCodec.so");
  for (std::string bad : {std::string(65, 'a'), std::string("../x"), std::string("a/b"), std::string("Kor vane"),
                          std::string("K\xC3\xA9"), std::string("a\0b", 3), std::string("a.so")})
    EXPECT_FALSE(CodecLibraryName(bad).has_value()) << bad;
}

TEST(CodecLibraryName, FoundOnlyThroughTheDriversFile) {
  const fs::path dir = fs::path(testing::TempDir()) / "viewer-drivers";
  fs::create_directories(dir);
  const std::string drivers = (dir / "drivers32").string();
  std::ofstream(drivers) << "vidc.KRV1=/opt/k/KorvaneVideoCodec.so\nkorvanevideocodec.so=/opt/k/KorvaneVideoCodec.so\n"
                            "[other]\nAcmeVideoCodec.so=/opt/a.so\n";
  EXPECT_EQ(InstalledCodecLibrary("Korvane", drivers).value_or("-"), "KorvaneVideoCodec.so");
  EXPECT_FALSE(InstalledCodecLibrary("Acme", drivers)); // another section
  EXPECT_FALSE(InstalledCodecLibrary("Korvane", (dir / "missing").string()));
  EXPECT_FALSE(InstalledCodecLibrary("../Korvane", drivers));
}

TEST(TimeLabel, MinutesAndSecondsOfTheHourAndZeroDurationIsSafe) {
  EXPECT_EQ(FormatTimeLabel(0, 3900000), "00:00 / 05:00");
  EXPECT_EQ(FormatTimeLabel(61500, 125000), "01:01 / 02:05");
  EXPECT_EQ(FormatTimeLabel(0, 0), "00:00 / 00:00");
  EXPECT_EQ(ProgressPercent(5000, 0), 0);
  EXPECT_EQ(ProgressPercent(5000, -1), 0);
  EXPECT_EQ(ProgressPercent(1000, 3000), 33);
  EXPECT_EQ(ProgressPercent(4000, 3000), 100);
  EXPECT_EQ(FractionToMs(0.5, 0), 0);
  EXPECT_EQ(FractionToMs(0.25, 10000), 2500);
}

TEST(JumpStep, TwoFramePeriodsWhenTheRateIsKnown) {
  EXPECT_EQ(JumpStepMs(-250, true, 25.0), -80);
  EXPECT_EQ(JumpStepMs(-250, true, 12.5), -160);
  EXPECT_EQ(JumpStepMs(250, true, 25.0), 80);
  EXPECT_EQ(JumpStepMs(250, true, 0.0), 250);
  EXPECT_EQ(JumpStepMs(250, false, 25.0), 250);
}

TEST(VolumeBar, EndsMapToSilenceAndFull) {
  EXPECT_EQ(VolumeOfBarPosition(100), 0);
  EXPECT_EQ(VolumeOfBarPosition(0), -10000);
  EXPECT_LT(VolumeOfBarPosition(75), 0);
  EXPECT_GT(VolumeOfBarPosition(75), VolumeOfBarPosition(50));
}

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
  EXPECT_EQ(desc.Files, (std::vector<std::string>{"Cam1_0001.avi", "sub/Cam1.avi", "a..b.avi"}));

  ZRPtr<IZRData> onlyBad = NewZRData();
  onlyBad->WriteZRData("Files")->AddZRData()->WriteString("FileName", "../x.avi");
  EXPECT_TRUE(ReadExportDescriptor(onlyBad).Files.empty());
  EXPECT_TRUE(IsExportDescriptorFile("/a/b/EXPORT.ZRV"));
  EXPECT_FALSE(IsExportDescriptorFile("/a/b.zrv/x.avi"));
  EXPECT_EQ(ExportDescriptorFolder("/a/b/x.zrv"), "/a/b/");
}
