// The detectors of a codec instance with fake infos (their records choose whether they are checkable, have
// zones or fail to draw): display detectors met by frames, empty records, saved trees applied at the first
// meeting, visibility, drawing with one detector failing, an info that changes class, a jump in the stream
// (when the sample times or the host say so, and what the detectors forget), renders against host-thread
// calls, and the settings file: which file is read, a damaged one ignored, the write merged by detector GUID
// (also between two processes saving at once), the lock taken only to write and waited for a bounded time,
// nothing without a per-user folder, and an instance reading it at creation and writing it at destruction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "analytics/ZRTrackerInfo.h"
#include "codec/ZRCodecDetectors.h"
#include "codec/ZRCodecDriver.h"
#include "codec/ZRInstanceMgr.h"
#include "codec/ZRSampleTimeline.h"
#include "runtime/ZRClasses.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/analytics/FakeInfo.h"
#include "tests/codec/CodecTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_detectors_test {
using namespace analyticstest;
using namespace codectest;

namespace {

constexpr TGUID kA = TGUID::Parse("{C0000000-0000-4000-8000-00000000000A}");
constexpr TGUID kB = TGUID::Parse("{C0000000-0000-4000-8000-00000000000B}");
constexpr TGUID kC = TGUID::Parse("{C0000000-0000-4000-8000-00000000000C}");
constexpr TGUID kD = TGUID::Parse("{C0000000-0000-4000-8000-00000000000D}");

// A fake record with the codec's own keys.
ZRPtr<IZRData> Fake(TFakeKeys K, std::optional<bool> AEmpty = std::nullopt,
                    const char *ADisplayName = nullptr, const std::string &AClass = "TestFake") {
  ZRPtr<IZRData> record = FakeRecord(AClass, K);
  if (AEmpty) record->WriteBoolean("Empty", *AEmpty);
  if (ADisplayName) record->WriteText("DisplayName", ADisplayName);
  return record;
}

ZRPtr<IZRData> TrackerRecordWithOneObject() {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  ZRPtr<IZRData> figure =
      record->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures")->AddZRData();
  figure->WriteInt64("ID", 1);
  return record;
}

// A privacy-mask record, with one zone over the left half of the picture or without zones.
ZRPtr<IZRData> PrivacyRecordWithZone(bool AZone) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorPrivacyMask");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Marker", 1);
  if (!AZone) return record;
  ZRPtr<IZRData> polygon = data->WriteZRData("Zones")->AddZRData()->WriteZRData("Masks")->AddZRData();
  for (const auto &[x, y] : {std::pair{0, 0}, {5000, 0}, {5000, 7500}, {0, 7500}}) {
    ZRPtr<IZRData> point = polygon->AddZRData();
    point->WriteInteger("X", x);
    point->WriteInteger("Y", y);
  }
  return record;
}

struct TFrame {
  TZRVideoFrameMotionInfos Infos;
  TFrame(std::initializer_list<std::pair<TGUID, ZRPtr<IZRData>>> ARecords) {
    for (const auto &[id, record] : ARecords)
      Infos.AddMotionInfoData(id, "detector", record);
  }
};

const TZRDXRect kPanel(0, 0, 64, 48);
const TZRDXRect kFull(0, 0, 1, 1);

ZRPtr<IZRData> States(std::initializer_list<std::pair<std::string, ZRPtr<IZRData>>> AItems) {
  ZRPtr<IZRData> states = NewZRData();
  ZRPtr<IZRData> list = states->WriteZRData("DetectorStates");
  for (const auto &[name, tree] : AItems)
    list->WriteZRData(name, tree);
  return states;
}

ZRPtr<IZRData> Tree(const char *AKey, bool AValue) {
  ZRPtr<IZRData> tree = NewZRData();
  tree->WriteBoolean(AKey, AValue);
  return tree;
}

std::vector<std::string> StateNames(const ZRPtr<IZRData> &AStates) {
  std::vector<std::string> names;
  const ZRPtr<IZRData> list = AStates->ReadZRData("DetectorStates");
  for (int32_t i = 0; i < list->GetCount(); ++i)
    names.push_back(list->GetName(i));
  return names;
}

} // namespace

class CodecDetectors : public ::testing::Test {
protected:
  void SetUp() override { TFakeLog::Get().Take(); }
  void Update(TFrame &AFrame) { Detectors.UpDateDetectors(3, AFrame.Infos, nullptr); }
  std::vector<std::string> Render() {
    Detectors.RenderDetectors(nullptr, kPanel, kFull);
    return TFakeLog::Get().Take();
  }
  std::string DisplayNameOf(const TGUID &AID) {
    std::string name = "(none)";
    Detectors.ForEachDetector([&](const TZRCodecDetectors::TEntry &E) {
      if (E.Detector->ID() == AID) name = E.Detector->DisplayName();
    });
    return name;
  }

  TFakeClassesScope Fakes;
  TZRCodecDetectors Detectors;
};

TEST_F(CodecDetectors, AnEmptyRecordBeforeAnyContentMakesNoDetectorALaterOneWithContentDoes) {
  TFrame empty{{kA, Fake({.Name = "a"}, true, "Door")}};
  Update(empty);
  EXPECT_TRUE(Detectors.UpdateDetectorCalled());
  EXPECT_FALSE(Detectors.HasDisplayDetector(kA));
  TFrame content{{kA, Fake({.Name = "a"}, false, "Door")},
                 {kB, Fake({.Name = "b"})}, // "Empty" missing: not empty
                 {kC, Fake({.Name = "c"}, false, "Nobody's", "TestUnregistered")}}; // no info: no detector
  Update(content);
  EXPECT_EQ(DisplayNameOf(kA), "Door");
  EXPECT_EQ(DisplayNameOf(kB), "Unknown detector");
  EXPECT_FALSE(Detectors.HasDisplayDetector(kC));
  // Infos of empty records are not even built.
  EXPECT_EQ(TFakeLog::Get().Take(), (std::vector<std::string>{"make a", "make b"}));
}

TEST_F(CodecDetectors, AVisibleDetectorGivenAnEmptyRecordStaysVisibleDrawsNothingAndIsSaved) {
  TFrame first{{kA, Fake({.Name = "a"})}};
  Update(first);
  EXPECT_EQ(Render(), (std::vector<std::string>{"make a"})); // checkable and off: not drawn
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  EXPECT_EQ(Render(), (std::vector<std::string>{"draw a"}));
  TFrame empty{{kA, Fake({.Name = "a2"}, true)}};
  Update(empty);
  EXPECT_TRUE(Detectors.IsDetectorVisible(kA));
  EXPECT_TRUE(Render().empty());
  EXPECT_EQ(StateNames(Detectors.SaveDetectorStates()), (std::vector<std::string>{GUIDToAnsiString(kA)}));
  TFrame again{{kA, Fake({.Name = "a3"})}};
  Update(again);
  EXPECT_EQ(Render(), (std::vector<std::string>{"make a3", "draw a3"}));
}

TEST_F(CodecDetectors, ASavedTreeSwitchesADetectorOnWithItsSettingsWhenFirstMet) {
  Detectors.LoadDetectorStates(States({{GUIDToAnsiString(TrackerDetectorID), Tree("ShowOSD", true)}}));
  TFrame frame{{TrackerDetectorID, TrackerRecordWithOneObject()}, {kA, Fake({.Name = "a"})}};
  Update(frame);
  EXPECT_TRUE(Detectors.IsDetectorVisible(TrackerDetectorID));
  EXPECT_FALSE(Detectors.IsDetectorVisible(kA));
  const ZRPtr<IZRData> saved = Detectors.SaveDetectorStates()->ReadZRData("DetectorStates");
  ASSERT_EQ(saved->GetCount(), 1);
  const ZRPtr<IZRData> tracker = saved->ReadZRData(GUIDToAnsiString(TrackerDetectorID));
  EXPECT_TRUE(tracker->ReadBoolean("ShowOSD", false));
  EXPECT_TRUE(tracker->ReadBoolean("ShowPaths", false));
  // Loading again changes no detector that exists; switching needs AApply; unknown detectors are ignored.
  Detectors.LoadDetectorStates(States({}));
  EXPECT_TRUE(Detectors.IsDetectorVisible(TrackerDetectorID));
  Detectors.SetDetectorVisible(TrackerDetectorID, false, false, nullptr);
  EXPECT_TRUE(Detectors.IsDetectorVisible(TrackerDetectorID));
  Detectors.SetDetectorVisible(TrackerDetectorID, false, true, nullptr);
  EXPECT_FALSE(Detectors.IsDetectorVisible(TrackerDetectorID));
  Detectors.SetDetectorVisible(kD, true, true, nullptr);
  EXPECT_FALSE(Detectors.HasDisplayDetector(kD));
}

TEST_F(CodecDetectors, NonCheckableInfosDrawWithoutBeingOnAndPrivacyMasksCountOnlyWithZones) {
  struct TCase {
    const char *Name;
    TGUID ID;
    ZRPtr<IZRData> Record;
    bool NonCheckable;
    std::vector<std::string> Log;
  } cases[] = {
      {"privacy masks without zones", PrivacyMaskDetectorID, PrivacyRecordWithZone(false), false, {}},
      {"privacy masks with a zone", PrivacyMaskDetectorID, PrivacyRecordWithZone(true), true, {}},
      {"a fake drawn without a check box", kA, Fake({.Name = "m", .Checkable = false}), true, {"make m", "draw m"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeLog::Get().Take();
    TZRCodecDetectors detectors;
    TFrame frame{{c.ID, c.Record}};
    detectors.UpDateDetectors(0, frame.Infos, nullptr);
    EXPECT_EQ(detectors.HasNonCheckableDetector(), c.NonCheckable);
    EXPECT_FALSE(detectors.IsDetectorVisible(c.ID));
    EXPECT_FALSE(detectors.PrivacyCoversWholePicture());
    detectors.RenderDetectors(nullptr, kPanel, kFull);
    EXPECT_EQ(TFakeLog::Get().Take(), c.Log);
  }
}

TEST_F(CodecDetectors, APrivacyRecordThatCannotBeDrawnCoversThePictureAndDrawsNoOtherDetector) {
  ZRPtr<IZRData> damaged = PrivacyRecordWithZone(true);
  damaged->ReadZRData("Data")->Remove("Zones");
  damaged->ReadZRData("Data")->WriteString("Zones", "none");
  ZRPtr<IZRData> version2 = PrivacyRecordWithZone(true);
  version2->ReadZRData("Data")->WriteInteger("Version", 0x00020000);
  ZRPtr<IZRData> version3 = PrivacyRecordWithZone(true);
  version3->ReadZRData("Data")->WriteInteger("Version", 0x00030000);
  const struct {
    const char *Name;
    TGUID ID;
    ZRPtr<IZRData> Record;
  } cases[] = {
      {"version 2.0, which no info answers for", PrivacyMaskDetectorID, version2},
      {"an unknown version under another detector", kB, version3},
      {"zones that are not a list", PrivacyMaskDetectorID, damaged},
      {"a tracker record under the privacy-mask ID", PrivacyMaskDetectorID, TrackerRecordWithOneObject()},
      {"an info whose constructor raises", PrivacyMaskDetectorID, Fake({.Name = "p", .RaiseOnCreate = true})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    test_support::TDebugLog log;
    TZRCodecDetectors detectors;
    TFrame frame{{kA, Fake({.Name = "a", .Checkable = false})}, {c.ID, c.Record}};
    for (int i = 0; i < 2; ++i) {
      detectors.UpDateDetectors(0, frame.Infos, nullptr);
      EXPECT_TRUE(detectors.PrivacyCoversWholePicture());
      EXPECT_TRUE(detectors.HasNonCheckableDetector());
      EXPECT_TRUE(detectors.PrivacyMasksInForce());
      TFakeLog::Get().Take();
      detectors.RenderDetectors(nullptr, kPanel, kFull);
      EXPECT_TRUE(TFakeLog::Get().Take().empty()); // "a" is not drawn
    }
    // One line for the camera, not one per frame.
    EXPECT_EQ(log.Count("the whole picture is covered"), 1);
  }
}

TEST_F(CodecDetectors, TheCoverHoldsUntilAFrameMentionsThePrivacyMasksAgain) {
  ZRPtr<IZRData> version2 = PrivacyRecordWithZone(true);
  version2->ReadZRData("Data")->WriteInteger("Version", 0x00020000);
  ZRPtr<IZRData> empty = PrivacyRecordWithZone(true);
  empty->WriteBoolean("Empty", true);
  TFrame unreadable{{kA, Fake({.Name = "a", .Checkable = false})}, {PrivacyMaskDetectorID, version2}};
  TFrame without{{kA, Fake({.Name = "a", .Checkable = false})}};
  TFrame none{{PrivacyMaskDetectorID, empty}};
  TFrame readable{{PrivacyMaskDetectorID, PrivacyRecordWithZone(true)}};
  const struct {
    TFrame *Frame;
    bool Covered, InForce;
  } steps[] = {{&unreadable, true, true}, {&without, true, true},  {&none, false, false},
               {&unreadable, true, true}, {&readable, false, true}, {&without, false, true}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    Update(*steps[i].Frame);
    EXPECT_EQ(Detectors.PrivacyCoversWholePicture(), steps[i].Covered);
    EXPECT_EQ(Detectors.PrivacyMasksInForce(), steps[i].InForce);
  }
}

TEST_F(CodecDetectors, ADetectorThatFailsToDrawKeepsNoOtherFromDrawing) {
  TFrame frame{{kA, Fake({.Name = "a"})},
               {kB, Fake({.Name = "b", .RaiseOnDraw = true})},
               {kC, Fake({.Name = "c"})},
               {kD, Fake({.Name = "mask", .Checkable = false, .Zones = 1})}};
  Update(frame);
  TFakeLog::Get().Take();
  for (const TGUID &id : {kA, kB, kC})
    Detectors.SetDetectorVisible(id, true, true, nullptr);
  test_support::TDebugLog log;
  EXPECT_EQ(Render(), (std::vector<std::string>{"draw a", "draw c", "draw mask"}));
  EXPECT_EQ(log.Count("Error"), 1);
}

TEST_F(CodecDetectors, AnInfoOfAnotherClassGetsANewDetectorAndSettingsOfThatClass) {
  auto classes = [&] {
    std::string r;
    Detectors.ForEachDetector([&](const TZRCodecDetectors::TEntry &E) {
      r = ZRClassNameOf(typeid(*E.Detector)) + " " +
          (E.Settings ? ZRClassNameOf(typeid(*E.Settings)) : std::string("-")) + " " +
          E.Detector->ObjectClass() + " " + E.Detector->DisplayName();
    });
    return r;
  };
  ZRPtr<IZRData> trackerRecord = TrackerRecordWithOneObject();
  trackerRecord->WriteText("DisplayName", "Tracker");
  TFrame tracker{{kA, trackerRecord}};
  Update(tracker);
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  EXPECT_EQ(classes(), "TZRTrackerDisplayDetector TZRTrackerDisplayDetectorSettings Tracker Tracker");
  TFrame fake{{kA, Fake({.Name = "f"}, false, "Renamed")}};
  Update(fake);
  // The tracker's detector never sees the fake info, nor the fake info the tracker's settings; the name
  // stays.
  EXPECT_EQ(classes(), "TZRBaseDisplayDetector TZRBaseDisplayDetectorSettings TestFake Tracker");
  EXPECT_EQ(Render(), (std::vector<std::string>{"make f", "draw f"}));
  Update(tracker);
  EXPECT_EQ(classes(), "TZRTrackerDisplayDetector TZRTrackerDisplayDetectorSettings Tracker Tracker");
  // A switched-off detector changing class stays off.
  Detectors.SetDetectorVisible(kA, false, true, nullptr);
  Update(fake);
  EXPECT_EQ(classes(), "TZRBaseDisplayDetector - TestFake Tracker");
}

// After a jump in the stream nothing that the detectors remember of earlier frames is drawn: until a frame
// brings a detector its info only the privacy masks draw (their zones keep covering), and that frame meets a
// display detector made anew, with the detector's name and settings. The frame's time reaches each detector
// it meets.
TEST_F(CodecDetectors, AfterAJumpOnlyPrivacyMasksDrawUntilAFrameMeetsEachDetectorMadeAnew) {
  struct TSeen {
    TZRBaseDisplayDetector *Detector = nullptr;
    TZRBaseDisplayDetectorSettings *Settings = nullptr;
    std::string Name;
    TUTCTime Time = -1;
  };
  auto seen = [&](const TGUID &AID) {
    TSeen s;
    Detectors.ForEachDetector([&](const TZRCodecDetectors::TEntry &E) {
      if (E.Detector->ID() == AID)
        s = {E.Detector.get(), E.Settings.get(), E.Detector->DisplayName(), E.Detector->TimeStamp()};
    });
    return s;
  };
  TFrame first{{kA, Fake({.Name = "a"}, false, "Door")},
               {kB, Fake({.Name = "b", .Checkable = false})},
               {PrivacyMaskDetectorID, PrivacyRecordWithZone(true)}};
  Detectors.UpDateDetectors(3, first.Infos, nullptr, 1000);
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  EXPECT_EQ(Render(), (std::vector<std::string>{"make a", "make b", "draw a", "draw b"}));
  const TSeen before = seen(kA);
  EXPECT_EQ(before.Time, 1000);

  Detectors.FramesJumped();
  EXPECT_TRUE(Render().empty());
  EXPECT_TRUE(Detectors.PrivacyMasksInForce());
  EXPECT_TRUE(Detectors.HasNonCheckableDetector());

  TFrame onlyA{{kA, Fake({.Name = "a2"}, false, "Renamed")}};
  Detectors.UpDateDetectors(3, onlyA.Infos, nullptr, 500);
  EXPECT_EQ(Render(), (std::vector<std::string>{"make a2", "draw a2"})); // b waits for its own info
  const TSeen after = seen(kA);
  EXPECT_NE(after.Detector, before.Detector);
  EXPECT_EQ(after.Settings, before.Settings);
  EXPECT_EQ(after.Name, "Door");
  EXPECT_EQ(after.Time, 500);
  EXPECT_TRUE(Detectors.PrivacyMasksInForce());

  // Without a jump a detector goes on as it is.
  TFrame both{{kA, Fake({.Name = "a3"})}, {kB, Fake({.Name = "b3", .Checkable = false})}};
  Detectors.UpDateDetectors(3, both.Infos, nullptr, 600);
  EXPECT_EQ(Render(), (std::vector<std::string>{"make a3", "make b3", "draw a3", "draw b3"}));
  EXPECT_EQ(seen(kA).Detector, after.Detector);
  EXPECT_EQ(seen(kA).Time, 600);
}

// When the samples between two frames the detectors meet jumped: back, or forward by more than five frame
// steps (half a second at least, two seconds at most, and two seconds while no step is known).
TEST(SampleTimeline, ASeekAReplayOrAHoleJumpsPlayingOnDoesNot) {
  auto run = [](TUTCTime AFrom, TUTCTime ATo, TUTCTime AStep) {
    std::vector<TUTCTime> v;
    for (TUTCTime t = AFrom; t <= ATo; t += AStep)
      v.push_back(t);
    return v;
  };
  const struct {
    const char *Name;
    std::vector<TUTCTime> Before, After; // samples (ms; -1: none) up to a frame met, then up to the next
    bool Jumped;
  } cases[] = {
      {"playing on at 10 frames a second", run(0, 500, 100), {600}, false},
      {"frames only decoded in between (late ones)", run(0, 500, 100), run(600, 2500, 100), false},
      {"samples without a time in between", run(0, 500, 100), {-1, -1, 600}, false},
      {"a seek back", run(0, 5000, 100), run(2000, 2200, 100), true},
      {"the same sample again (a seek to the frame shown)", run(0, 500, 100), {500}, true},
      {"a seek forward by 0.6 s", run(0, 500, 100), {1100}, true},
      {"a hole of 0.4 s at 25 frames a second", run(0, 400, 40), {800, 840}, false},
      {"a hole of 0.6 s at 25 frames a second", run(0, 400, 40), {1000, 1040}, true},
      {"one frame a second", run(0, 3000, 1000), {4000}, false},
      {"a hole of 2.5 s at one frame a second", run(0, 3000, 1000), {5500}, true},
      {"the first frame, then a seek pre-rolled from a key frame 2 s on", {0}, run(2000, 2200, 100), true},
      {"the first frame, then a seek onto a key frame 2 s on", {0}, {2000}, false},
      {"the first frame, then a seek onto a key frame 2.1 s on", {0}, {2100}, true},
  };
  constexpr TUTCTime kStart = 13359038400000;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRSampleTimeline timeline;
    for (TUTCTime t : c.Before)
      timeline.Sample(t < 0 ? 0 : kStart + t);
    EXPECT_FALSE(timeline.Jumped());
    for (TUTCTime t : c.After)
      timeline.Sample(t < 0 ? 0 : kStart + t);
    EXPECT_EQ(timeline.Jumped(), c.Jumped);
    EXPECT_FALSE(timeline.Jumped()) << "each stretch is asked about once";
  }
}

// What a host says of its samples holds over their times: a seek it reports is a jump whatever the times, and
// while it hands only key samples (a fast playback) their key-frame interval is the step, however long, so
// only a gap of more than five intervals, or a sample back, is a jump.
TEST(SampleTimeline, ASeekTheHostReportsJumpsKeySamplesALongIntervalApartDoNot) {
  // Samples (ms), and what the host says between them.
  constexpr TUTCTime kRestart = -1, kKeysOnly = -2, kAllSamples = -3;
  auto keys = [](TUTCTime AFrom, TUTCTime ATo) {
    std::vector<TUTCTime> v;
    for (TUTCTime t = AFrom; t <= ATo; t += 4000)
      v.push_back(t);
    return v;
  };
  auto with = [](TUTCTime AFirst, std::vector<TUTCTime> ARest) {
    ARest.insert(ARest.begin(), AFirst);
    return ARest;
  };
  const struct {
    const char *Name;
    std::vector<TUTCTime> Before, After; // up to a frame met, then up to the next
    bool Jumped;
  } cases[] = {
      {"key samples 4 s apart, the host's word missing", keys(0, 8000), {12000}, true},
      {"key samples 4 s apart, only key samples said", with(kKeysOnly, keys(0, 8000)), {12000}, false},
      {"the first interval after the word", with(kKeysOnly, {0}), {4000}, false},
      {"a hole of five intervals", with(kKeysOnly, keys(0, 8000)), {28000}, false},
      {"a hole of six intervals", with(kKeysOnly, keys(0, 8000)), {32000}, true},
      {"a sample back", with(kKeysOnly, keys(0, 8000)), {4000}, true},
      {"an early key frame among intervals of 4 s", {kKeysOnly, 0, 4000, 4500, 8500, 12500}, {16500}, false},
      {"after a hole the interval stays 4 s", {kKeysOnly, 0, 4000, 8000, 38000, 42000}, {66000}, true},
      {"a seek said, the samples still following on", {0, 100, 200}, {kRestart, 300}, true},
      {"a seek said before a fast playback from the same key frame", {0, 100, 200}, {kRestart, kKeysOnly, 0}, true},
      {"all samples again after a fast playback", with(kKeysOnly, keys(0, 8000)), {kAllSamples, 8100, 8200}, false},
  };
  constexpr TUTCTime kStart = 13359038400000;
  auto feed = [&](TZRSampleTimeline &ATimeline, const std::vector<TUTCTime> &AItems) {
    for (TUTCTime t : AItems) {
      if (t == kRestart) ATimeline.Segment(true, false);
      else if (t == kKeysOnly) ATimeline.Segment(false, true);
      else if (t == kAllSamples) ATimeline.Segment(false, false);
      else ATimeline.Sample(kStart + t);
    }
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRSampleTimeline timeline;
    feed(timeline, c.Before);
    timeline.Jumped();
    feed(timeline, c.After);
    EXPECT_EQ(timeline.Jumped(), c.Jumped);
    EXPECT_FALSE(timeline.Jumped()) << "each stretch is asked about once";
  }
}

// Every third render follows a jump, so the host's calls also meet detectors being made anew (a menu's click
// reaches the detector by its ID, whichever one is in place).
TEST_F(CodecDetectors, HostThreadCallsNeverPullADetectorOrItsSettingsFromUnderARender) {
  TFrame frame{{kA, Fake({.Name = "a"})}, {TrackerDetectorID, TrackerRecordWithOneObject()}};
  Update(frame);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; i < 300; ++i) {
      Detectors.SetDetectorVisible(kA, i % 2 == 0, true, nullptr);
      Detectors.SetDetectorVisible(TrackerDetectorID, i % 3 == 0, true, Tree("ShowOSD", true));
      Detectors.SaveDetectorStates();
      Detectors.LoadDetectorStates(States({{GUIDToAnsiString(kB), Tree("X", true)}}));
      // A menu option's change, made on a copy of the settings the render may be drawing with.
      for (const TZRCodecDetectors::TEntry &entry : Detectors.Snapshot())
        if (auto *tracker = dynamic_cast<TZRTrackerDisplayDetectorSettings *>(entry.Settings.get()))
          Detectors.ChangeDetectorSettings(entry.Detector->ID(), entry.SettingsLine,
                                           [paths = !tracker->ShowPaths()](TZRBaseDisplayDetectorSettings &ACopy) {
                                             dynamic_cast<TZRTrackerDisplayDetectorSettings &>(ACopy).SetShowPaths(paths);
                                           });
    }
    stop = true;
  });
  for (int n = 0; !stop; ++n) {
    if (n % 3 == 0) Detectors.FramesJumped();
    Detectors.DrawFrameInfos(1, frame.Infos, nullptr, kPanel, kFull);
    Detectors.HasNonCheckableDetector();
  }
  host.join();
  TFakeLog::Get().Take();
}

// What a render took at its start stays as it was: a settings change goes to a copy that the next snapshot
// has, and a change asked for settings that were switched off (or off and on again) since is not made.
TEST_F(CodecDetectors, ASettingsChangeLeavesTheSettingsARenderTookAlone) {
  TFrame frame{{TrackerDetectorID, TrackerRecordWithOneObject()}};
  Update(frame);
  Detectors.SetDetectorVisible(TrackerDetectorID, true, true, nullptr);
  const std::vector<TZRCodecDetectors::TEntry> taken = Detectors.Snapshot();
  ASSERT_EQ(taken.size(), 1u);
  auto showPaths = [](const std::shared_ptr<TZRBaseDisplayDetectorSettings> &S) {
    return dynamic_cast<TZRTrackerDisplayDetectorSettings &>(*S).ShowPaths();
  };
  auto hidePaths = [](TZRBaseDisplayDetectorSettings &ACopy) {
    dynamic_cast<TZRTrackerDisplayDetectorSettings &>(ACopy).SetShowPaths(false);
  };
  ASSERT_TRUE(showPaths(taken[0].Settings));
  EXPECT_TRUE(Detectors.ChangeDetectorSettings(TrackerDetectorID, taken[0].SettingsLine, hidePaths));
  EXPECT_TRUE(showPaths(taken[0].Settings)) << "the settings a render took were changed in place";
  const TZRCodecDetectors::TEntry now = Detectors.Snapshot()[0];
  EXPECT_FALSE(showPaths(now.Settings));
  EXPECT_EQ(now.SettingsLine, taken[0].SettingsLine);

  Detectors.SetDetectorVisible(TrackerDetectorID, false, true, nullptr);
  EXPECT_FALSE(Detectors.ChangeDetectorSettings(TrackerDetectorID, now.SettingsLine, hidePaths));
  Detectors.SetDetectorVisible(TrackerDetectorID, true, true, nullptr);
  EXPECT_FALSE(Detectors.ChangeDetectorSettings(TrackerDetectorID, now.SettingsLine, hidePaths));
  EXPECT_TRUE(showPaths(Detectors.Snapshot()[0].Settings)) << "switched on anew: the defaults";
}

// An option's change runs with no lock held, as long as it likes (a dialog), while renders go on: the detector
// it was asked for lives until it is done, though a jump replaces that detector meanwhile, and goes on the
// rendering thread afterwards. The detector made anew keeps the settings and their line, so the change is
// taken: a click after a jump is not lost.
TEST_F(CodecDetectors, ASettingsChangeKeepsItsDetectorAliveThoughAJumpReplacesIt) {
  TFrame frame{{TrackerDetectorID, TrackerRecordWithOneObject()}};
  Update(frame);
  Detectors.SetDetectorVisible(TrackerDetectorID, true, true, nullptr);
  std::weak_ptr<TZRBaseDisplayDetector> detector;
  uint64_t line = 0;
  {
    const TZRCodecDetectors::TEntry entry = Detectors.Snapshot()[0];
    detector = entry.Detector;
    line = entry.SettingsLine;
  }
  bool alive = false;
  const bool changed =
      Detectors.ChangeDetectorSettings(TrackerDetectorID, line, [&](TZRBaseDisplayDetectorSettings &ACopy) {
        Detectors.FramesJumped();
        Update(frame); // the detector is made anew
        Update(frame); // the one replaced goes once nothing holds it
        alive = !detector.expired();
        dynamic_cast<TZRTrackerDisplayDetectorSettings &>(ACopy).SetShowPaths(false);
      });
  EXPECT_TRUE(alive) << "the detector went while a change asked for it ran";
  EXPECT_TRUE(changed) << "the change was lost with the detector a jump replaced";
  const TZRCodecDetectors::TEntry now = Detectors.Snapshot()[0];
  EXPECT_NE(now.Detector, detector.lock()) << "no jump replaced the detector";
  EXPECT_FALSE(dynamic_cast<TZRTrackerDisplayDetectorSettings &>(*now.Settings).ShowPaths());
  Update(frame);
  EXPECT_TRUE(detector.expired()) << "the replaced detector outlived the change";
}

// ---- The settings file ------------------------------------------------------------------------------------

class CodecSettingsFile : public CodecDetectors {
protected:
  TTempDir Dir;
  TZRCodecSettingsFiles Files{Dir / "user/Codec/KorvaneVideoCodecSettings.zrd",
                              Dir / "system/KorvaneVideoCodecSettings.zrd"};
  void Write(const std::string &APath, const ZRPtr<IZRData> &AStates) {
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    AStates->SaveToFile(APath);
  }
  std::vector<TGUID> Loaded(const TZRCodecSettingsFiles &AFiles) {
    TZRCodecDetectors detectors;
    detectors.LoadCodecSettings(AFiles);
    std::vector<TGUID> ids;
    for (const auto &[id, tree] : detectors.SavedDetectorStates())
      ids.push_back(id);
    return ids;
  }
};

TEST_F(CodecSettingsFile, TheUsersFileIsReadElseTheFallbackAndADamagedOneIsIgnored) {
  const ZRPtr<IZRData> user = States({{GUIDToAnsiString(kA), Tree("ShowOSD", true)}});
  const ZRPtr<IZRData> fallback = States({{GUIDToAnsiString(kB), NewZRData()}});
  Write(Files.FallbackFile, fallback);
  EXPECT_EQ(Loaded(Files), (std::vector<TGUID>{kB}));
  Write(Files.UserFile, user);
  EXPECT_EQ(Loaded(Files), (std::vector<TGUID>{kA}));
  // A damaged user file: nothing, not the fallback either.
  WriteFile(Files.UserFile, "not a settings file");
  EXPECT_TRUE(Loaded(Files).empty());
  // A damaged fallback is ignored too (the instance is still made).
  std::filesystem::remove(Files.UserFile);
  WriteFile(Files.FallbackFile, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_TRUE(Loaded(Files).empty());
  Write(Files.FallbackFile, fallback);
  EXPECT_TRUE(Loaded(TZRCodecSettingsFiles{}).empty());
}

TEST_F(CodecSettingsFile, OnlyAnInstanceThatRenderedWritesAndItsWriteKeepsTheDetectorsItDidNotChange) {
  // The file: H (never met here) with its own tree, A (met here, switched on by the file), C (met, left off),
  // and an item no load could take.
  const TGUID kH = TGUID::Parse("{C0000000-0000-4000-8000-0000000000FF}");
  Write(Files.UserFile, States({{GUIDToAnsiString(kH), Tree("Kept", true)},
                                {GUIDToAnsiString(kA), Tree("Old", true)},
                                {"not a detector", NewZRData()},
                                {GUIDToAnsiString(kC), NewZRData()}}));
  Detectors.LoadCodecSettings(Files);
  // Nothing rendered: nothing written.
  const auto before = std::filesystem::last_write_time(Files.UserFile);
  Detectors.SaveCodecSettings(Files);
  EXPECT_EQ(std::filesystem::last_write_time(Files.UserFile), before);
  // The saved trees were taken until the bad item, so C was never switched on by the file.
  TFrame frame{{kA, Fake({.Name = "a"})}, {kC, Fake({.Name = "c"})}, {kD, Fake({.Name = "d"})}};
  Update(frame);
  EXPECT_TRUE(Detectors.IsDetectorVisible(kA));
  EXPECT_FALSE(Detectors.IsDetectorVisible(kC));
  // Nothing changed here: the file stays as it is.
  Detectors.SaveCodecSettings(Files);
  EXPECT_EQ(std::filesystem::last_write_time(Files.UserFile), before);
  Detectors.SetDetectorVisible(kD, true, true, nullptr);
  Detectors.SaveCodecSettings(Files);
  const ZRPtr<IZRData> written = NewZRDataFromFile(Files.UserFile);
  // In the file's order, H, A and C as the file holds them, the bad item dropped, D (switched on here)
  // appended.
  EXPECT_EQ(StateNames(written), (std::vector<std::string>{GUIDToAnsiString(kH), GUIDToAnsiString(kA),
                                                           GUIDToAnsiString(kC), GUIDToAnsiString(kD)}));
  const ZRPtr<IZRData> list = written->ReadZRData("DetectorStates");
  EXPECT_TRUE(list->ReadZRData(GUIDToAnsiString(kH))->ReadBoolean("Kept", false));
  EXPECT_TRUE(list->ReadZRData(GUIDToAnsiString(kA))->ReadBoolean("Old", false));
}

// Two cameras of one viewer, each with an instance of its own, read one file. A detector switched off in the
// first and one switched on in the second both survive, whichever instance writes last; a detector neither
// changed keeps its state. Without a file to merge with, an instance writes all of its states.
TEST_F(CodecSettingsFile, EachInstanceWritesOnlyWhatWasChangedInItSoNoCameraUndoesAnother) {
  Write(Files.UserFile, States({{GUIDToAnsiString(kA), NewZRData()}, {GUIDToAnsiString(kB), NewZRData()}}));
  TZRCodecDetectors first, second;
  for (TZRCodecDetectors *d : {&first, &second}) {
    d->LoadCodecSettings(Files);
    TFrame frame{{kA, Fake({.Name = "a"})}, {kB, Fake({.Name = "b"})}, {kC, Fake({.Name = "c"})}};
    d->UpDateDetectors(3, frame.Infos, nullptr);
    ASSERT_TRUE(d->IsDetectorVisible(kA));
  }
  first.SetDetectorVisible(kA, false, true, nullptr);
  second.SetDetectorVisible(kC, true, true, nullptr);
  for (const bool firstWritesLast : {false, true}) {
    SCOPED_TRACE(firstWritesLast ? "the first instance writes last" : "the second instance writes last");
    Write(Files.UserFile, States({{GUIDToAnsiString(kA), NewZRData()}, {GUIDToAnsiString(kB), NewZRData()}}));
    (firstWritesLast ? second : first).SaveCodecSettings(Files);
    (firstWritesLast ? first : second).SaveCodecSettings(Files);
    EXPECT_EQ(StateNames(NewZRDataFromFile(Files.UserFile)),
              (std::vector<std::string>{GUIDToAnsiString(kB), GUIDToAnsiString(kC)}));
  }
  std::filesystem::remove(Files.UserFile);
  second.SaveCodecSettings(Files);
  EXPECT_EQ(StateNames(NewZRDataFromFile(Files.UserFile)),
            (std::vector<std::string>{GUIDToAnsiString(kA), GUIDToAnsiString(kB), GUIDToAnsiString(kC)}));
}

namespace {

// The second process of the test below: this test program run once more, for that test alone, as the writer of
// the file its environment names.
constexpr const char *kWriterVariable = "KORVANE_TEST_SETTINGS_WRITER";

struct TWriter {
  std::string File;
  pid_t Pid = -1;
  std::optional<int> Status; // once it ended

  void Start() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string variable = std::string(kWriterVariable) + "=" + File;
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char *>(variable.c_str()));
    env.push_back(nullptr);
    char *argv[] = {self, const_cast<char *>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&Pid, self, &actions, nullptr, argv, env.data()) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  bool Ended() {
    int status = 0;
    if (!Status && Pid > 0 && waitpid(Pid, &status, WNOHANG) == Pid) Status = status;
    return Status.has_value();
  }
  // It waits for a lock: /proc/locks lists it behind "->".
  bool WaitsForALock() const {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      if (w.size() > 5 && w[1] == "->" && w[5] == std::to_string(Pid)) return true;
    }
    return false;
  }
  // Polls AState with a generous deadline.
  template <class F> static bool PollFor(F AState) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!AState()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};
TWriter gWriter;

} // namespace

// Two viewers closed at once, each process with an instance that reads the file, merges its own change and
// replaces the file: the other process saves while this one is between its read and its write. It waits for
// this one's write and merges into it, so the detector switched on in each process is kept.
TEST_F(CodecSettingsFile, TwoProcessesSavingAtOnceKeepEachOthersChanges) {
  TFrame frame{{kA, Fake({.Name = "a"})}, {kB, Fake({.Name = "b"})}};
  if (const char *file = std::getenv(kWriterVariable)) {
    const TZRCodecSettingsFiles files{file, ""};
    Detectors.LoadCodecSettings(files);
    Update(frame);
    Detectors.SetDetectorVisible(kB, true, true, nullptr);
    // A save waits for a held lock a bounded time only; this one waits on it (blocked, as /proc/locks shows)
    // until the other process lets go, however long that process takes to write on a loaded machine.
    gWriter.File = file;
    SetCodecSettingsLockBusyHook([] {
      const int handle = ::open((gWriter.File + ".lock").c_str(), O_RDWR | O_CLOEXEC);
      if (handle < 0) return;
      while (::flock(handle, LOCK_EX) != 0 && errno == EINTR) {
      }
      ::close(handle);
    });
    Detectors.SaveCodecSettings(files);
    SetCodecSettingsLockBusyHook(nullptr);
    return;
  }
  const TGUID kH = TGUID::Parse("{C0000000-0000-4000-8000-0000000000FF}");
  Write(Files.UserFile, States({{GUIDToAnsiString(kH), Tree("Kept", true)}}));
  Detectors.LoadCodecSettings(Files);
  Update(frame);
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  gWriter = TWriter{};
  gWriter.File = Files.UserFile;
  SetCodecSettingsSaveHook([] {
    // Between this save's read and its write the other process saves: it waits for the lock, or it is done.
    gWriter.Start();
    TWriter::PollFor([] { return gWriter.Pid <= 0 || gWriter.Ended() || gWriter.WaitsForALock(); });
  });
  Detectors.SaveCodecSettings(Files);
  SetCodecSettingsSaveHook(nullptr);
  ASSERT_GT(gWriter.Pid, 0) << "the second process did not start";
  ASSERT_TRUE(TWriter::PollFor([] { return gWriter.Ended(); })) << "the second process did not end";
  EXPECT_TRUE(WIFEXITED(*gWriter.Status) && WEXITSTATUS(*gWriter.Status) == 0);
  EXPECT_EQ(StateNames(NewZRDataFromFile(Files.UserFile)),
            (std::vector<std::string>{GUIDToAnsiString(kH), GUIDToAnsiString(kA), GUIDToAnsiString(kB)}));
}

namespace {

// The settings file's lock held through an open file description of this test's own, as another process
// holds it (a flock belongs to the open file description), until released.
class THeldLock {
public:
  explicit THeldLock(const std::string &AFile) {
    std::filesystem::create_directories(std::filesystem::path(AFile).parent_path());
    const int handle = ::open((AFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    FHandle = handle;
    EXPECT_TRUE(handle >= 0 && ::flock(handle, LOCK_EX | LOCK_NB) == 0) << "the test could not take the lock";
  }
  ~THeldLock() { Release(); }
  THeldLock(const THeldLock &) = delete;
  THeldLock &operator=(const THeldLock &) = delete;
  void Release() {
    if (const int handle = FHandle.exchange(-1); handle >= 0) ::close(handle);
  }
  bool Held() const { return FHandle >= 0; }

private:
  std::atomic<int> FHandle{-1};
};

// What a save does each time it finds the lock held: counted, then AOnBusy.
std::atomic<int> gBusyTries{0};
std::function<void()> gOnBusy;

struct TBusyHookScope {
  explicit TBusyHookScope(std::function<void()> AOnBusy = {}) {
    gBusyTries = 0;
    gOnBusy = std::move(AOnBusy);
    SetCodecSettingsLockBusyHook([] {
      ++gBusyTries;
      if (gOnBusy) gOnBusy();
    });
  }
  ~TBusyHookScope() {
    SetCodecSettingsLockBusyHook(nullptr);
    gOnBusy = nullptr;
  }
};

// Runs ASave on a thread of its own and polls for its end while AHeld holds the lock. A save still waiting at
// the (generous) deadline counts as hung: the lock is then let go so that the thread, and the test, can end.
template <class F> bool SaveEndsWhileHeld(THeldLock &AHeld, F ASave) {
  std::atomic<bool> ended{false};
  std::thread saving([&] {
    ASave();
    ended = true;
  });
  const bool inTime = TWriter::PollFor([&] { return ended.load(); });
  if (!inTime) AHeld.Release();
  saving.join();
  return inTime;
}

} // namespace

// Another process holds the lock and never lets go (stuck, or stopped in a debugger). The instance that the
// user changed still writes its change, without the lock, and says so in the debug log; it does not wait for
// the holder. An instance with nothing to write back takes no lock at all: it neither waits nor logs.
TEST_F(CodecSettingsFile, ALockHeldForeverNeitherHangsASaveNorLosesItsChange) {
  const TGUID kH = TGUID::Parse("{C0000000-0000-4000-8000-0000000000FF}");
  Write(Files.UserFile, States({{GUIDToAnsiString(kH), Tree("Kept", true)}}));
  TFrame frame{{kA, Fake({.Name = "a"})}, {kB, Fake({.Name = "b"})}};
  TZRCodecDetectors unchanged;
  for (TZRCodecDetectors *d : {&Detectors, &unchanged}) {
    d->LoadCodecSettings(Files);
    d->UpDateDetectors(3, frame.Infos, nullptr);
  }
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  THeldLock held(Files.UserFile);
  test_support::TDebugLog log;
  TBusyHookScope busy;

  ASSERT_TRUE(SaveEndsWhileHeld(held, [&] { unchanged.SaveCodecSettings(Files); })) << "no write, yet it waited";
  EXPECT_EQ(gBusyTries, 0) << "the lock was tried with nothing to write";
  EXPECT_FALSE(log.Contains("[SETTINGS]"));
  EXPECT_EQ(StateNames(NewZRDataFromFile(Files.UserFile)), (std::vector<std::string>{GUIDToAnsiString(kH)}));

  ASSERT_TRUE(SaveEndsWhileHeld(held, [&] { Detectors.SaveCodecSettings(Files); })) << "the save hung on the lock";
  EXPECT_GT(gBusyTries, 0);
  EXPECT_EQ(log.Matching("[SETTINGS]").size(), 1u);
  EXPECT_TRUE(log.Contains("[SETTINGS] Written without the lock"));
  EXPECT_EQ(StateNames(NewZRDataFromFile(Files.UserFile)),
            (std::vector<std::string>{GUIDToAnsiString(kH), GUIDToAnsiString(kA)}));
}

// Another process holds the lock while it writes its own change, and lets go while this save waits: the save
// takes the lock, reads the file only then and merges into it, so both changes are kept and nothing is logged.
TEST_F(CodecSettingsFile, ASaveWaitingForALockReleasedSoonMergesWithTheHoldersWrite) {
  const TGUID kH = TGUID::Parse("{C0000000-0000-4000-8000-0000000000FF}");
  Write(Files.UserFile, States({{GUIDToAnsiString(kH), Tree("Kept", true)}}));
  Detectors.LoadCodecSettings(Files);
  TFrame frame{{kA, Fake({.Name = "a"})}, {kB, Fake({.Name = "b"})}};
  Update(frame);
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  THeldLock held(Files.UserFile);
  test_support::TDebugLog log;
  // The holder's write happens while this save already waits, then the holder lets go.
  TBusyHookScope busy([&] {
    if (!held.Held()) return;
    Write(Files.UserFile,
          States({{GUIDToAnsiString(kH), Tree("Kept", true)}, {GUIDToAnsiString(kB), Tree("Other", true)}}));
    held.Release();
  });
  ASSERT_TRUE(SaveEndsWhileHeld(held, [&] { Detectors.SaveCodecSettings(Files); }));
  EXPECT_GT(gBusyTries, 0) << "the save did not find the lock held";
  EXPECT_FALSE(log.Contains("[SETTINGS]")) << "written without the lock that was let go";
  const ZRPtr<IZRData> written = NewZRDataFromFile(Files.UserFile);
  EXPECT_EQ(StateNames(written), (std::vector<std::string>{GUIDToAnsiString(kH), GUIDToAnsiString(kB),
                                                           GUIDToAnsiString(kA)}));
  EXPECT_TRUE(written->ReadZRData("DetectorStates")->ReadZRData(GUIDToAnsiString(kB))->ReadBoolean("Other", false));
}

// The handles of this process open on AFile.
int OpenHandlesOn(const std::filesystem::path &AFile) {
  const std::filesystem::path file = std::filesystem::canonical(AFile);
  int n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == file) ++n;
  }
  return n;
}

// A save that gives up waiting for a held lock and then runs out of memory while it words why: the lock file
// it opened is closed again on the way out.
TEST_F(CodecSettingsFile, ASaveThatFailsWhileItWaitsForTheLockClosesTheLockFile) {
  Detectors.LoadCodecSettings(Files);
  TFrame frame{{kA, Fake({.Name = "a"})}};
  Update(frame);
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  THeldLock held(Files.UserFile);
  const std::filesystem::path lockFile = Files.UserFile + ".lock";
  ASSERT_EQ(OpenHandlesOn(lockFile), 1);
  // Each time the save finds the lock held, its next allocation fails: the first one made after the wait
  // ends is the text that says why the lock was not had.
  TBusyHookScope busy([] {
    auto &state = test_support::alloc_failure::State();
    state.Allocations = 0;
    state.Hit = false;
    state.Countdown = 1;
  });
  ASSERT_TRUE(SaveEndsWhileHeld(held, [&] {
    Detectors.SaveCodecSettings(Files);
    test_support::alloc_failure::State().Countdown = 0;
  }));
  EXPECT_GT(gBusyTries, 0) << "the save did not find the lock held";
  EXPECT_EQ(OpenHandlesOn(lockFile), 1) << "the save left the lock file open";
}

TEST_F(CodecSettingsFile, AnInstanceWithoutAUserFolderWritesNothingAndAFailedWriteIsNoCrash) {
  // Without a file and before any frame: nothing is written, not even the empty states.
  Detectors.SaveCodecSettings(Files);
  EXPECT_FALSE(std::filesystem::exists(Files.UserFile));
  TFrame frame{{kA, Fake({.Name = "a"})}};
  Update(frame);
  Detectors.SetDetectorVisible(kA, true, true, nullptr);
  Detectors.SaveCodecSettings(TZRCodecSettingsFiles{"", Files.FallbackFile});
  EXPECT_FALSE(std::filesystem::exists(Files.FallbackFile));
  // A folder that cannot be made (a file stands in its way): the failure goes to the exception hook.
  WriteFile(Dir / "blocked", "x");
  Detectors.SaveCodecSettings(TZRCodecSettingsFiles{Dir / "blocked/Codec/KorvaneVideoCodecSettings.zrd", ""});
  Detectors.SaveCodecSettings(Files);
  EXPECT_EQ(StateNames(NewZRDataFromFile(Files.UserFile)), (std::vector<std::string>{GUIDToAnsiString(kA)}));
}

// ---- Through the library's registry -----------------------------------------------------------------------

class CodecSettingsOfInstances : public ::testing::Test {
protected:
  static LRESULT Send(DWORD_PTR AId, UINT AMsg, LPARAM A1 = 0, LPARAM A2 = 0) {
    return CodecDriverProc(AId, nullptr, AMsg, A1, A2);
  }
  static DWORD_PTR Open(UINT AMode) {
    ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, mmioFOURCC('K', 'R', 'V', '1'),
                ICVERSION,      AMode,        0,
                nullptr,        nullptr,      0};
    return static_cast<DWORD_PTR>(Send(0, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
  }
  // Runs ABody with the library loaded under the given environment, which is put back afterwards.
  template <class F>
  void WithEnvironment(std::initializer_list<std::pair<const char *, const char *>> AVars, F &&ABody) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto &[name, value] : AVars) {
      const char *old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    ABody();
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    for (const auto &[name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
};

TEST_F(CodecSettingsOfInstances, TheFilesFollowTheEnvironmentAndNeitherFolderMeansNone) {
  TTempDir dir;
  const std::string prefix = CodecFileNamePrefix(CodecModuleFileName());
  auto expect = [&](const std::string &AConfig) {
    const TZRCodecSettingsFiles files = CodecSettingsFiles();
    EXPECT_EQ(std::filesystem::path(files.UserFile).lexically_normal(),
              (std::filesystem::path(AConfig) / prefix / "Codec" / "KorvaneVideoCodecSettings.zrd")
                  .lexically_normal());
    EXPECT_EQ(files.FallbackFile, dir / "system/KorvaneVideoCodecSettings.zrd");
    // The start-up hands the per-user folder to the runtime.
    EXPECT_EQ(std::filesystem::path(ProgramUserAppDataDir).lexically_normal(),
              (std::filesystem::path(AConfig) / prefix).lexically_normal());
  };
  const std::string xdg = dir / "xdg", home = dir / "home", system = dir / "system";
  WithEnvironment(
      {{"XDG_CONFIG_HOME", xdg.c_str()}, {"HOME", home.c_str()}, {"KORVANE_SYSTEM_DIR", system.c_str()}},
      [&] { expect(xdg); });
  WithEnvironment(
      {{"XDG_CONFIG_HOME", nullptr}, {"HOME", home.c_str()}, {"KORVANE_SYSTEM_DIR", system.c_str()}},
      [&] { expect(home + "/.config"); });
  WithEnvironment({{"XDG_CONFIG_HOME", nullptr}, {"HOME", nullptr}, {"KORVANE_SYSTEM_DIR", system.c_str()}},
                  [&] {
                    const TZRCodecSettingsFiles files = CodecSettingsFiles();
                    EXPECT_EQ(files.UserFile, "");
                    EXPECT_EQ(files.FallbackFile, "");
                    EXPECT_EQ(ProgramUserAppDataDir, "");
                  });
}

TEST_F(CodecSettingsOfInstances, ADecompressingInstanceReadsTheFileAtCreationAndWritesItAtDestruction) {
  TTempDir dir;
  const std::string xdg = dir / "xdg";
  WithEnvironment({{"XDG_CONFIG_HOME", xdg.c_str()}}, [&] {
    const std::string file = CodecSettingsFiles().UserFile;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    States({{GUIDToAnsiString(TrackerDetectorID), Tree("ShowOSD", true)}})->SaveToFile(file);
    const auto before = std::filesystem::last_write_time(file);

    const DWORD_PTR compress = Open(ICMODE_COMPRESS), idle = Open(ICMODE_DECOMPRESS),
                    shown = Open(ICMODE_DECOMPRESS);
    EXPECT_TRUE(InstanceMgr()->GetInstanceByID(compress)->SavedDetectorStates().empty());
    EXPECT_EQ(InstanceMgr()->GetInstanceByID(idle)->SavedDetectorStates().size(), 1u);
    // An instance that never rendered leaves the file alone.
    Send(idle, DRV_CLOSE);
    Send(compress, DRV_CLOSE);
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    // One that met the tracker writes it back with its own states (the tracker on, by the file) and a new
    // detector switched on.
    {
      TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(shown);
      TFakeClassesScope fakes;
      TFrame frame{{TrackerDetectorID, TrackerRecordWithOneObject()}, {kA, Fake({.Name = "a"})}};
      inst->Detectors().UpDateDetectors(0, frame.Infos, nullptr);
      inst->Detectors().SetDetectorVisible(kA, true, true, nullptr);
    }
    Send(shown, DRV_CLOSE);
    const ZRPtr<IZRData> written = NewZRDataFromFile(file);
    EXPECT_EQ(StateNames(written),
              (std::vector<std::string>{GUIDToAnsiString(TrackerDetectorID), GUIDToAnsiString(kA)}));
    EXPECT_TRUE(written->ReadZRData("DetectorStates")
                    ->ReadZRData(GUIDToAnsiString(TrackerDetectorID))
                    ->ReadBoolean("ShowOSD", false));
  });
}


namespace {

// What a failed change must leave as it was: each detector's visibility, its settings object and line, and
// whether it counts as changed in this instance (what the settings file takes from it).
struct TDetectorState {
  TGUID ID;
  const void *Settings;
  uint64_t Line;
  bool Changed;
  bool operator==(const TDetectorState &) const = default;
  friend std::ostream &operator<<(std::ostream &AOut, const TDetectorState &AState) {
    return AOut << GUIDToAnsiString(AState.ID) << (AState.Settings ? " on" : " off") << " line " << AState.Line
                << (AState.Changed ? " changed" : "");
  }
};
std::vector<TDetectorState> StateOf(TZRCodecDetectors &ADetectors) {
  std::vector<TDetectorState> state;
  for (const TZRCodecDetectors::TEntry &e : ADetectors.Snapshot())
    state.push_back({e.Detector->ID(), e.Settings.get(), e.SettingsLine, e.Changed});
  return state;
}

std::vector<TGUID> SavedIDs(TZRCodecDetectors &ADetectors) {
  std::vector<TGUID> ids;
  for (const auto &[id, tree] : ADetectors.SavedDetectorStates()) ids.push_back(id);
  return ids;
}

bool IsPrefix(const std::vector<TGUID> &APart, const std::vector<TGUID> &AWhole) {
  return APart.size() <= AWhole.size() && std::equal(APart.begin(), APart.end(), AWhole.begin());
}

} // namespace

// A switch or an option change that fails for want of memory changes nothing: the detector keeps its
// visibility and settings and is not marked as changed (so the settings file does not take, for the detector, a
// state the user never got in place of the one another camera chose).
TEST_F(CodecDetectors, AFailedAllocationLeavesVisibilityAndSettingsAsTheyWere) {
  const auto lineOf = [](TZRCodecDetectors &D, const TGUID &AID) {
    for (const auto &e : D.Snapshot())
      if (e.Detector->ID() == AID) return e.SettingsLine;
    return uint64_t(0);
  };
  struct TCase {
    const char *Name;
    std::function<void(TZRCodecDetectors &)> Change;
  };
  const TCase cases[] = {
      {"switched on with a saved tree",
       [](TZRCodecDetectors &d) { d.SetDetectorVisible(kB, true, true, Tree("Saved", true)); }},
      {"switched on", [](TZRCodecDetectors &d) { d.SetDetectorVisible(kB, true, true, nullptr); }},
      {"an option changed",
       [&](TZRCodecDetectors &d) {
         if (!d.ChangeDetectorSettings(kA, lineOf(d, kA), [](TZRBaseDisplayDetectorSettings &) {}))
           throw std::logic_error("not changed");
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A switched on by the file, B met and off; neither changed here.
    TZRCodecDetectors detectors;
    detectors.LoadDetectorStates(States({{GUIDToAnsiString(kA), NewZRData()}}));
    TFrame frame{{kA, Fake({.Name = "a"})}, {kB, Fake({.Name = "b"})}};
    detectors.UpDateDetectors(3, frame.Infos, nullptr);
    ASSERT_TRUE(detectors.IsDetectorVisible(kA));
    const auto before = StateOf(detectors);
    const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
        [&] { c.Change(detectors); }, [&] { EXPECT_EQ(StateOf(detectors), before); });
    EXPECT_GT(failures, 0u);
    EXPECT_NE(StateOf(detectors), before);
  }
}


// The detector-state tree and the settings file with allocations failing one after another. A load that meets
// a failure keeps the trees taken before it (as for any error in the tree); a snapshot changes nothing; a read
// of the file takes it whole, a prefix of it, or nothing; a write leaves the file as it was or writes it
// whole, never a part, and leaves nothing else beside it.
TEST_F(CodecSettingsFile, FailedAllocationsLoadAPrefixAndWriteTheFileWholeOrNotAtAll) {
  const ZRPtr<IZRData> states = States({{GUIDToAnsiString(kA), Tree("ShowOSD", true)},
                                        {GUIDToAnsiString(kB), NewZRData()},
                                        {GUIDToAnsiString(kC), Tree("Old", true)}});
  const std::vector<TGUID> all{kA, kB, kC};
  uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TZRCodecDetectors detectors;
    bool raised = false;
    test_support::TFailNthAllocation f(n);
    try {
      detectors.LoadDetectorStates(states);
    } catch (const std::bad_alloc &) {
      raised = true;
    }
    f.Disarm();
    const std::vector<TGUID> ids = SavedIDs(detectors);
    EXPECT_TRUE(raised ? ids.empty() : IsPrefix(ids, all)) << "allocation " << n;
    return f.Hit();
  });
  EXPECT_GT(failed, 0u);

  // The file: A on with its tree, C kept from another camera; here A met and switched off, B switched on.
  Write(Files.UserFile, states);
  TZRCodecDetectors detectors;
  detectors.LoadCodecSettings(Files);
  TFrame frame{{kA, Fake({.Name = "a"})}, {kB, Fake({.Name = "b"})}};
  detectors.UpDateDetectors(3, frame.Infos, nullptr);
  detectors.SetDetectorVisible(kA, false, true, nullptr);
  detectors.SetDetectorVisible(kB, true, true, nullptr);
  const auto before = StateOf(detectors);
  // The snapshot gives what it built up to a failure (or raises); the detectors stay as they are.
  failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRData> snapshot;
    test_support::TFailNthAllocation f(n);
    try {
      snapshot = detectors.SaveDetectorStates();
    } catch (const std::bad_alloc &) {
    }
    f.Disarm();
    if (snapshot && snapshot->Exists("DetectorStates"))
      EXPECT_LE(StateNames(snapshot).size(), 1u) << "allocation " << n;
    EXPECT_EQ(StateOf(detectors), before) << "allocation " << n;
    return f.Hit();
  });
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(StateNames(detectors.SaveDetectorStates()), std::vector<std::string>{GUIDToAnsiString(kB)});

  const std::string old = ReadFile(Files.UserFile);
  detectors.SaveCodecSettings(Files);
  const std::string whole = ReadFile(Files.UserFile);
  ASSERT_NE(whole, old);
  const auto folder = std::filesystem::path(Files.UserFile).parent_path();
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto beside = entries();
  failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    WriteFile(Files.UserFile, old);
    test_support::TFailNthAllocation f(n);
    detectors.SaveCodecSettings(Files); // never raises: a failure goes to the exception hook
    f.Disarm();
    const std::string now = ReadFile(Files.UserFile);
    EXPECT_TRUE(now == old || now == whole) << "allocation " << n;
    EXPECT_EQ(entries(), beside) << "allocation " << n;
    EXPECT_EQ(StateOf(detectors), before);
    return f.Hit();
  });
  EXPECT_GT(failed, 0u);

  WriteFile(Files.UserFile, whole);
  failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TZRCodecDetectors reader;
    test_support::TFailNthAllocation f(n);
    try {
      reader.LoadCodecSettings(Files); // a file that cannot be read leaves every detector off
    } catch (const std::bad_alloc &) {
      EXPECT_TRUE(SavedIDs(reader).empty());
    }
    f.Disarm();
    EXPECT_TRUE(IsPrefix(SavedIDs(reader), {kB, kC})) << "allocation " << n;
    return f.Hit();
  });
  EXPECT_GT(failed, 0u);
}

} // namespace codec_detectors_test
