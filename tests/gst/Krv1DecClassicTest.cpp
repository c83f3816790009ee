// The classic analytics through GStreamer's own programs: a krv1gen recording with --analytics classic goes
// through gst-launch-1.0 and krv1dec (the plugin file and the codec library) into a PNG snapshot of its first
// picture, once per classic detector switched on alone (with every option) and once with all of them. Each
// detector alone must change pixels of the picture without detectors where its family draws (the privacy
// masks, drawn whether switched on or not, change the picture of the same scene recorded without analytics),
// and no run may write an "Error" line to the debug output.
#include <gtest/gtest.h>

#include "analytics/classic/ClassicKinds.h"
#include "tests/gst/Krv1DecTestUtil.h"
#include "tools/krv1gen/ClassicRecords.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace krv1_dec_classic_test {
using namespace gsttest;

namespace {

constexpr int kWidth = 320, kHeight = 240;

class ClassicEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    InitForPrograms(GST_REGISTRY_FILE, GST_PLUGIN_FOLDER);
    // The programs started write the codec's debug lines to their standard error.
    setenv("KORVANE_DEBUG", "1", 1);
  }
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new ClassicEnvironment);

// Where a family draws in krv1gen's classic scene, as fractions of the picture (left, top, right, bottom).
struct TPlace {
  const char *Class;
  double L, T, R, B;
  bool Always = false; // drawn whether its detector is switched on or not
};
const TPlace kPlaces[] = {
    {"AlarmDetectorEntry", .1, .1, .5, .9},
    {"AlarmDetectorSpeeding", .1, .1, .5, .9},
    {"AlarmDetectorIntelligentMotion", .1, .1, .5, .9},
    {"AlarmDetectorDirection", .5, .1, .9, .9},
    {"AlarmDetectorUnstopping", .5, .1, .9, .9},
    {"AlarmDetectorTripwire", .45, .1, .6, .9},
    {"AlarmDetectorPeopleCounter", .45, .1, .6, .9},
    {"AlarmDetectorObjectCounter", .45, .1, .6, .9},
    {"AlarmDetectorTurn", .1, .25, .9, .85},
    {"AlarmDetectorMotion", 0, 0, 1, 1},              // the blocks under the moving objects
    {"AlarmDetectorSpeedAndCount", .1, .15, .6, .25}, // the first counting line
    {"AlarmDetectorTraffic", .2, .1, .8, .9},
    {"AlarmDetectorDisappear", .05, .05, .25, .25},
    {"AlarmDetectorCrowd", .75, .4, .95, .6},
    {"AlarmDetectorAppear", .05, .75, .25, .95},
    {"AlarmDetectorPrivacyMask", .7, .05, .95, .3, true},
    {"AlarmDetectorTCPEventReceiver", 0, 0, 1, 1},
    {"FrameInfo", 0, .9, 1, 1},                       // the translucent band at the bottom
    {"AlarmDetectorLicensePlateRecognition", .3, 0, .7, .3}, // the plate box at the top centre
    {"AlaramDetectorFaceTracker", 0, 0, 1, 1},        // on the persons
};

class Krv1DecClassic : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gDir = new codectest::TTempDir;
    const auto &dir = *gDir;
    codectest::WriteFile(dir / "keys/StreamKey.txt", codectest::NewStreamKeyText());
    setenv("KORVANE_KEY_DIR", (dir / "keys").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    unsetenv("DISPLAY");
    codectest::WriteFile(dir / "drivers32", std::string("vidc.KRV1=") + CODEC_LIBRARY + "\n");
    setenv("KORVANE_VFW_DRIVERS", (dir / "drivers32").c_str(), 1);
    const std::vector<std::string> scene = {"--cameras", "1", "--seconds", "1", "--fps", "2", "--size", "320x240",
                                            "--codec", "mpeg4", "--start", "2024-05-01T12:00:00Z"};
    // The classic scene, the same scene without analytics, and the version-2.0 scene.
    const std::pair<const char *, const char *> recordings[] = {{"rec", "classic"}, {"plain", nullptr}, {"second", "second"}};
    for (const auto &[folder, analytics] : recordings) {
      std::vector<std::string> args = {"--out", dir / folder};
      args.insert(args.end(), scene.begin(), scene.end());
      if (analytics)
        args.insert(args.end(), {"--analytics", analytics, "--detector-states", AllStates(analytics)});
      const tool_run::TRun gen = tool_run::RunTool(KRV1GEN, args, dir.Path());
      ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
    }
  }
  static void TearDownTestSuite() {
    delete gDir;
    gDir = nullptr;
  }

  static std::string AllStates(const std::string &AAnalytics = "classic") {
    return *gDir / (AAnalytics + "-states.zrd");
  }
  static std::string SettingsFile() { return *gDir / "config/Korvane/Codec/KorvaneVideoCodecSettings.zrd"; }

  // The codec's settings with only the detector entries named (all of krv1gen's when AAll).
  static void UseStates(const std::vector<std::string> &AIDs, bool AAll, const std::string &AAnalytics = "classic") {
    ZRPtr<IZRData> all = NewZRData();
    all->LoadFromFile(AllStates(AAnalytics));
    ZRPtr<IZRData> states = NewZRData();
    ZRPtr<IZRData> tree = states->WriteZRData("DetectorStates");
    const ZRPtr<IZRData> from = all->ReadZRData("DetectorStates");
    for (int32_t i = 0; i < from->GetCount(); ++i)
      if (AAll || std::find(AIDs.begin(), AIDs.end(), from->GetName(i)) != AIDs.end())
        tree->WriteZRData(from->GetName(i), from->ReadZRData(i)->Clone());
    std::filesystem::create_directories(std::filesystem::path(SettingsFile()).parent_path());
    states->SaveToFile(SettingsFile());
  }

  // The first picture through gst-launch-1.0; the debug lines of the run that hold "Error" go to AErrors.
  static TPicture Snapshot(std::vector<std::string> &AErrors, const std::string &ARecording = "rec") {
    const std::string png = *gDir / "snapshot.png";
    std::filesystem::remove(png);
    const tool_run::TRun r = tool_run::RunTool(
        "/usr/bin/gst-launch-1.0",
        {"filesrc", "location=" + (*gDir / (ARecording + "/camera1.avi")), "!", "avidemux", "!", "krv1dec", "!", "videoconvert",
         "!", "pngenc", "snapshot=true", "!", "filesink", "location=" + png},
        gDir->Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    std::istringstream lines(r.Err + "\n" + r.Out);
    for (std::string l; std::getline(lines, l);)
      if (l.find("Error") != std::string::npos) AErrors.push_back(l);
    TPipeline p("filesrc location=" + png + " ! pngdec ! videoconvert ! video/x-raw,format=BGRx ! appsink name=out");
    EXPECT_TRUE(p.SetState(GST_STATE_PLAYING)) << p.Error();
    std::vector<TPicture> pictures = p.Pull();
    EXPECT_EQ(pictures.size(), 1u) << p.Error();
    return pictures.empty() ? TPicture{} : pictures[0];
  }

  static codectest::TTempDir *gDir;
};
codectest::TTempDir *Krv1DecClassic::gDir = nullptr;

// Pixels of the place that differ from the plain picture by more than the codec's rounding.
int ChangedPixels(const TPicture &APlain, const TPicture &AWith, const TPlace &APlace) {
  if (APlain.Bytes.size() != AWith.Bytes.size() || APlain.Width != kWidth || APlain.Height != kHeight) return -1;
  int n = 0;
  for (int y = int(APlace.T * kHeight); y < int(APlace.B * kHeight); ++y)
    for (int x = int(APlace.L * kWidth); x < int(APlace.R * kWidth); ++x) {
      const size_t i = (size_t(y) * kWidth + x) * 4;
      int d = 0;
      for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(APlain.Bytes[i + c]) - int(AWith.Bytes[i + c])));
      n += d > 24;
    }
  return n;
}

} // namespace

TEST_F(Krv1DecClassic, EveryFamilyDrawsAtItsPlaceWithoutAnErrorLine) {
  std::vector<std::string> errors;
  UseStates({}, false);
  const TPicture plain = Snapshot(errors);
  // The same scene without analytics records.
  const TPicture scene = Snapshot(errors, "plain");
  ASSERT_EQ(plain.Width, kWidth);
  ASSERT_EQ(plain.Height, kHeight);
  EXPECT_EQ(std::size(kPlaces), ClassicKinds().size());
  for (const TPlace &place : kPlaces) {
    SCOPED_TRACE(place.Class);
    const TGUID id = krv1gen::ClassicDetectorID(place.Class);
    ASSERT_NE(id, TGUID{});
    UseStates({GUIDToAnsiString(id)}, false);
    const TPicture with = Snapshot(errors);
    const TPicture &without = place.Always ? scene : plain;
    EXPECT_GE(ChangedPixels(without, place.Always ? plain : with, place), 20) << "nothing drawn at the family's place";
  }
  UseStates({}, true);
  const TPicture all = Snapshot(errors);
  EXPECT_GE(ChangedPixels(plain, all, {"all", 0, 0, 1, 1}), 1000);
  for (const std::string &e : errors) ADD_FAILURE() << "debug output: " << e;
}

// The version-2.0 scene: each detector that krv1gen switches on (its OSD and every layer with it) draws
// something when switched on alone, all of them together draw, and no run writes an "Error" line.
TEST_F(Krv1DecClassic, EveryVersion2FamilyAndTheOSDLayersDrawWithoutAnErrorLine) {
  std::vector<std::string> errors;
  UseStates({}, false, "second");
  const TPicture plain = Snapshot(errors, "second");
  ASSERT_EQ(plain.Width, kWidth);
  ZRPtr<IZRData> states = NewZRData();
  states->LoadFromFile(AllStates("second"));
  const ZRPtr<IZRData> detectors = states->ReadZRData("DetectorStates");
  ASSERT_GE(detectors->GetCount(), 20);
  for (int32_t i = 0; i < detectors->GetCount(); ++i) {
    const std::string id = detectors->GetName(i);
    SCOPED_TRACE(id);
    UseStates({id}, false, "second");
    EXPECT_GE(ChangedPixels(plain, Snapshot(errors, "second"), {"whole", 0, 0, 1, 1}), 20) << "nothing drawn";
  }
  UseStates({}, true, "second");
  EXPECT_GE(ChangedPixels(plain, Snapshot(errors, "second"), {"all", 0, 0, 1, 1}), 1000);
  for (const std::string &e : errors) ADD_FAILURE() << "debug output: " << e;
}

} // namespace krv1_dec_classic_test
