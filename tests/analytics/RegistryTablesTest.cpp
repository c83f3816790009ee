// Every registered info class over one table, each with the full record the recording generator writes for it:
// a record turned into an info while an allocation fails gives no info or a whole one, and the frame's list
// asks again; the settings of every family load and save all or nothing; and every info draws the same
// picture however often it is drawn, also after each kind of edit of its view or settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/second/SecondKinds.h"
#include "platform/win/SysUtils.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"
#include "tools/krv1gen/ClassicRecords.h"
#include "tools/krv1gen/SecondRecords.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace registry_tables_test {
using namespace classictest;
using namespace PaperTest;

namespace {

constexpr size_t TPaperDrawTest_kWidth = 128;

krv1gen::TClassicScene Scene() {
  krv1gen::TClassicScene s{{}, 128, 112, 3, 0.3};
  s.Objects = {{1001, "Vehicle", 10, 20, 24, 24}, {1002, "Human", 70, 50, 12, 24}};
  return s;
}

// One record of a registered class, the frame that carries it, and its detector's full settings node.
struct TSample {
  std::string Name;
  TGUID ID;
  ZRPtr<IZRData> Record;
  ZRPtr<IZRVideoFrame> Frame;
  ZRPtr<IZRData> States; // nil when the generator switches nothing on for it
};

ZRPtr<IZRVideoFrame> FrameOf(const ZRPtr<IZRData> &AInfos) {
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> records;
  for (int32_t i = 0; i < AInfos->GetCount(); ++i)
    records.push_back({AnsiStringToGUID(AInfos->GetName(i)), AInfos->ReadZRData(i)});
  return FrameWith(records);
}

// The classic frame (its tracker record, the classic records) and the version-2.0 frame, each record under
// the registered name it looks up. Made per test: the frames must go back to their pool before the process ends.
std::map<std::string, TSample> Samples() {
  std::map<std::string, TSample> out;
  const krv1gen::TClassicScene scene = Scene();
  ZRPtr<IZRData> classic = NewZRData(), second = NewZRData(), states = NewZRData();
  std::vector<std::pair<int64_t, TRect>> objects;
  for (const auto &o : scene.Objects)
    objects.push_back({o.ID, Rect(scene.VX(o.X), scene.VY(o.Y), scene.VX(o.X + o.W), scene.VY(o.Y + o.H))});
  classic->WriteZRData(TrackerDetectorID, TrackerRecordOf(objects));
  krv1gen::AddClassicRecords(scene, *classic);
  krv1gen::AddMoreClassicRecords(scene, *classic);
  krv1gen::AddSecondRecords(scene, *second);
  krv1gen::AddClassicDetectorStates(*states);
  krv1gen::AddMoreClassicDetectorStates(*states);
  krv1gen::AddSecondDetectorStates(*states);
  for (const ZRPtr<IZRData> &infos : {classic, second}) {
    const ZRPtr<IZRVideoFrame> frame = FrameOf(infos);
    for (int32_t i = 0; i < infos->GetCount(); ++i) {
      const ZRPtr<IZRData> record = infos->ReadZRData(i);
      const ZRPtr<IZRData> data = record->ReadZRData("Data");
      const std::string name = MotionInfoClassNameWithVersion(record->ReadString("Class", ""),
                                                              uint32_t(data->ReadInteger("Version", 0x00010000)));
      const std::string key = infos->GetName(i);
      out[name] = TSample{name, AnsiStringToGUID(key), record, frame,
                          states->Exists(key) ? states->ReadZRData(key) : nullptr};
    }
  }
  return out;
}

std::vector<std::string> RegisteredNames() {
  std::vector<std::string> names;
  TZRMotionInfoClassList &list = MotionInfoClasses();
  for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetItem(i));
  return names;
}

// Empty when the pictures are equal; else how many pixels differ and the first of them.
std::string Difference(const std::vector<uint32_t> &AGot, const std::vector<uint32_t> &AWant) {
  if (AGot == AWant) return "";
  size_t n = 0, first = 0;
  for (size_t i = 0; i < AGot.size() && i < AWant.size(); ++i)
    if (AGot[i] != AWant[i] && n++ == 0) first = i;
  char text[160];
  std::snprintf(text, sizeof text, "%zu pixels differ; first (%zu, %zu): %08X, expected %08X", n,
                first % TPaperDrawTest_kWidth, first / TPaperDrawTest_kWidth, AGot[first], AWant[first]);
  return text;
}

TBytes BytesOf(const ZRPtr<IZRData> &AData) { return AData ? AData->SaveToBytes() : TBytes(); }

// A copy of ARecord without its stored pictures (raw data items), at every depth.
ZRPtr<IZRData> WithoutStoredPictures(const ZRPtr<IZRData> &ARecord) {
  ZRPtr<IZRData> copy = ARecord->Clone();
  std::function<void(IZRData &)> strip = [&](IZRData &ANode) {
    for (int32_t i = ANode.GetCount() - 1; i >= 0; --i)
      if (ANode.GetDataType(i) == dtRawData)
        ANode.Delete(i);
      else if (ANode.GetDataType(i) == dtZRData)
        strip(*ANode.ReadZRData(i));
  };
  strip(*copy);
  return copy;
}

// The switches of AGet and ASet past the 32 a word holds (one past the end, far past it, 255) name none: setting
// one on or off moves no other switch, and it reads False.
template <class TOption, class TGet, class TSet> void ExpectOptionsPastTheWordNameNone(TGet AGet, TSet ASet) {
  std::vector<bool> before;
  for (int k = 0; k < 32; ++k) before.push_back(AGet(TOption(k)));
  for (int option : {32, 33, 63, 64, 128, 255})
    for (bool value : {true, false}) {
      ASet(TOption(option), value);
      EXPECT_FALSE(AGet(TOption(option))) << "option " << option;
      for (int k = 0; k < 32; ++k)
        EXPECT_EQ(AGet(TOption(k)), before[size_t(k)]) << "option " << option << " set " << value << " moved " << k;
    }
}

// Each registered name's sample; fails the test when a name has none.
class RegistryTables : public TPaperDrawTest {
protected:
  void SetUp() override {
    TPaperDrawTest::SetUp();
    All = Samples();
    for (const std::string &name : RegisteredNames()) {
      auto it = All.find(name);
      ASSERT_NE(it, All.end()) << name;
      ASSERT_TRUE(it->second.States) << name;
    }
  }
  void TearDown() override {
    All.clear();
    TPaperDrawTest::TearDown();
  }
  // What a detector of the sample's class draws of AInfo with the sample's full settings, on a cleared target.
  std::vector<uint32_t> Picture(const TSample &ASample, const ZRPtr<IZRMotionInfo> &AInfo) {
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(ASample.Name);
    settings->LoadFromZRData(ASample.States);
    std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(ASample.ID, AInfo, -1, DX.get());
    Clear(kBlack);
    detector->Draw(InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false), settings.get());
    return BackBufferPixels();
  }
  // The picture of what an info made under a failed allocation may show besides the whole info: for a privacy
  // record not read whole, the whole picture covered; for the others, the record without its stored pictures.
  std::vector<uint32_t> OtherOutcome(const TSample &ASample) {
    ZRPtr<IZRData> record = WithoutStoredPictures(ASample.Record);
    if (ASample.Name == "AlarmDetectorPrivacyMask") record->ReadZRData("Data")->WriteZRData("Zones")->WriteInteger("Zone", 1);
    return Picture(ASample, CreateMotionInfo(record, ASample.Frame));
  }
  // Empty when AInfo, made while an allocation failed, draws the whole info or the other outcome.
  std::string NotWhole(const TSample &ASample, const ZRPtr<IZRMotionInfo> &AInfo, const std::vector<uint32_t> &AWhole,
                       const std::vector<uint32_t> &AOther) {
    const std::vector<uint32_t> got = Picture(ASample, AInfo);
    return got == AOther ? "" : Difference(got, AWhole);
  }
  std::map<std::string, TSample> All;
};

} // namespace

// A record becomes an info whole or not at all: under a failed allocation the registry gives nil, never an info
// that read part of its record; the record is left as it was, and the next request
// makes the same info as a request that met no failure. Two named outcomes stand beside the whole info: a
// privacy record not read whole covers the whole picture, and a stored picture the image library could not
// decode (it does not tell a failed allocation from damaged bytes) is left out as a damaged one would be.
TEST_F(RegistryTables, ARecordBecomesAWholeInfoOrNoneWhenAnAllocationFails) {
  test_support::TDebugLog log; // (the failures' "Error in" lines)
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    // (Reading a node the record lacks adds it empty: the record as a whole creation leaves it.)
    const std::vector<uint32_t> want = Picture(sample, CreateMotionInfo(sample.Record, sample.Frame));
    const TBytes record = BytesOf(sample.Record);
    const std::vector<uint32_t> also = OtherOutcome(sample);
    const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
      ZRPtr<IZRMotionInfo> info;
      bool hit;
      {
        test_support::TFailNthAllocation f(n);
        try {
          info = CreateMotionInfo(sample.Record, sample.Frame);
        } catch (const std::bad_alloc &) {
        } catch (const EOutOfMemory &) {
        }
        hit = f.Hit();
      }
      EXPECT_EQ(BytesOf(sample.Record), record) << "N = " << n;
      if (hit && info) EXPECT_EQ(NotWhole(sample, info, want, also), "") << "made while allocation " << n << " failed";
      return hit;
    });
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(Difference(Picture(sample, CreateMotionInfo(sample.Record, sample.Frame)), want), "");
  }
}

// The frame's list keeps no info its failed creation left behind and asks the registry again; an info that
// takes the tracker's objects is not made from a tracker whose creation failed.
TEST_F(RegistryTables, TheFramesListAsksAgainAfterACreationThatFailed) {
  // The trackers, a classic and a version-2.0 info that take the tracker's objects, and the privacy zones (every
  // class's own creation is walked above).
  for (const std::string name : {"Tracker", "Trackerv20", "AlarmDetectorEntry", "AlarmDetectorEntryv20",
                                 "AlarmDetectorStoppedObjectv20", "AlarmDetectorPrivacyMask"}) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    std::vector<std::pair<TGUID, ZRPtr<IZRData>>> records{{sample.ID, sample.Record}};
    if (sample.ID != TrackerDetectorID) {
      // The tracker record the sample's frame carries, for infos that take their objects from it.
      const ZRPtr<IZRMotionInfo> tracker = sample.Frame->GetMotionInfos().GetMotionInfo(TrackerDetectorID).As<IZRMotionInfo>();
      ASSERT_TRUE(tracker);
      records.push_back({TrackerDetectorID, All.at(tracker->GetClassName()).Record});
    }
    const std::vector<uint32_t> want =
        Picture(sample, FrameWith(records)->GetMotionInfos().GetMotionInfo(sample.ID).As<IZRMotionInfo>());
    const std::vector<uint32_t> also = OtherOutcome(sample);
    test_support::ForEachAllocationFailure([&](uint64_t n) {
      const ZRPtr<IZRVideoFrame> frame = FrameWith(records);
      bool hit;
      ZRPtr<IZRMotionInfo> made;
      {
        test_support::TFailNthAllocation f(n);
        try {
          made = frame->GetMotionInfos().GetMotionInfo(sample.ID).As<IZRMotionInfo>();
        } catch (const std::bad_alloc &) {
        } catch (const EOutOfMemory &) {
        }
        hit = f.Hit();
      }
      // An info the failed request gave is the one the frame keeps: it must be whole. A request that gave none
      // left the record without one, and the next request makes it.
      const ZRPtr<IZRMotionInfo> info = frame->GetMotionInfos().GetMotionInfo(sample.ID).As<IZRMotionInfo>();
      EXPECT_TRUE(info) << "N = " << n;
      if (made) {
        EXPECT_EQ(info.Get(), made.Get()) << "N = " << n;
        EXPECT_EQ(NotWhole(sample, made, want, also), "") << "N = " << n;
      }
      return hit;
    });
  }
}

// A record of any class kept under the tracker's detector ID, as a damaged or hostile sample keeps a traffic or
// trip-wire record: the infos that take the tracker's objects ask the frame for the tracker, that is for the
// entry being made, and find none. Beside it the same record under a detector of its own asks for the tracker
// too and gets the first one, which is no tracker. Asked for first by the tracker's ID or by the second entry's
// index, every look-up ends, a detector's info is its first entry's, each entry's info is of the record's class,
// and both draw what the record draws in a frame without a tracker.
TEST_F(RegistryTables, ARecordOfAnyClassUnderTheTrackersIDIsMadeAsInAFrameWithoutATracker) {
  constexpr TGUID kOwnID = TGUID::Parse("{C1A55100-0000-4000-8000-0000000000F4}");
  const std::vector<std::string> names = RegisteredNames();
  for (const char *asked : {"AlarmDetectorTraffic", "AlarmDetectorTripwire", "Trackerv20"})
    ASSERT_NE(std::find(names.begin(), names.end(), asked), names.end()) << asked;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    const TGUID own = sample.ID == TrackerDetectorID ? kOwnID : sample.ID;
    const ZRPtr<IZRMotionInfo> alone = FrameWith({{own, sample.Record}})->GetMotionInfos().GetMotionInfo(own).As<IZRMotionInfo>();
    const std::vector<uint32_t> want = Picture(sample, alone);
    for (const bool trackerFirst : {true, false}) {
      SCOPED_TRACE(trackerFirst ? "the tracker's ID asked first" : "the second entry asked first");
      const ZRPtr<IZRVideoFrame> frame = FrameWith({{TrackerDetectorID, sample.Record}, {own, sample.Record}});
      TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
      ASSERT_EQ(infos.MotionInfoCount(), 2);
      const ZRPtr<IInterface> first = trackerFirst ? infos.GetMotionInfo(TrackerDetectorID) : infos.GetMotionInfoByIndex(1);
      EXPECT_EQ(bool(first), bool(alone));
      const ZRPtr<IInterface> byIndex[2] = {infos.GetMotionInfoByIndex(0), infos.GetMotionInfoByIndex(1)};
      EXPECT_EQ(first, byIndex[trackerFirst ? 0 : 1]);
      EXPECT_EQ(infos.GetMotionInfo(TrackerDetectorID), byIndex[0]);
      EXPECT_EQ(infos.GetMotionInfo(own), byIndex[own == TrackerDetectorID ? 0 : 1]);
      // By class: the entries whose info is of the record's class are both, or neither when it makes none.
      int32_t ofClass = 0;
      for (int32_t i = 0; i < infos.MotionInfoCount(); ++i) {
        const ZRPtr<IZRMotionInfo> info = infos.GetMotionInfoByIndex(i).As<IZRMotionInfo>();
        if (!info || info->GetClassName() != name) continue;
        ++ofClass;
        EXPECT_EQ(info.Get(), byIndex[i].As<IZRMotionInfo>().Get());
      }
      EXPECT_EQ(ofClass, alone ? 2 : 0);
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Difference(Picture(sample, byIndex[i].As<IZRMotionInfo>()), want), "") << "entry " << i;
    }
  }
}

// Settings of every family load and save all or nothing: a load that meets a failed allocation leaves the
// settings as they were (here, the defaults), also one of switches stored as numbers; a save that meets one
// leaves them too, and neither leaks.
TEST_F(RegistryTables, SettingsLoadAndSaveWholeOrNotAtAll) {
  for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) {
    SCOPED_TRACE(family.Name);
    // The plate names without an info share the settings of the registered plate name.
    auto it = All.find(FindMotionInfoClass(family.Name) ? family.Name : "AlarmDetectorLicensePlateRecognition");
    ASSERT_NE(it, All.end());
    const ZRPtr<IZRData> node = it->second.States;
    std::unique_ptr<TZRBaseDisplayDetectorSettings> loaded = CreateDisplayDetectorSettings(family.Name);
    loaded->LoadFromZRData(node);
    const TBytes full = BytesOf(loaded->SaveToZRData());

    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(family.Name);
    const TBytes defaults = BytesOf(settings->SaveToZRData());
    // A node whose switches are stored as numbers: each is read past with a complaint (which allocates) and
    // taken as off, all of them or none.
    ZRPtr<IZRData> numbers = node->Clone();
    for (int32_t i = numbers->GetCount() - 1; i >= 0; --i)
      if (numbers->GetDataType(i) == dtBoolean) {
        const std::string key = numbers->GetName(i);
        numbers->Delete(i);
        numbers->WriteInteger(key, 1);
      }
    test_support::ExpectFailedAllocationsChangeNothing([&] { settings->LoadFromZRData(numbers); },
                                                       [&] { EXPECT_EQ(BytesOf(settings->SaveToZRData()), defaults); });
    settings = CreateDisplayDetectorSettings(family.Name);
    test_support::ExpectFailedAllocationsChangeNothing([&] { settings->LoadFromZRData(node); },
                                                       [&] { EXPECT_EQ(BytesOf(settings->SaveToZRData()), defaults); });
    EXPECT_EQ(BytesOf(settings->SaveToZRData()), full);

    test_support::ForEachAllocationFailure([&](uint64_t n) {
      bool hit;
      {
        test_support::TFailNthAllocation f(n);
        try {
          settings->SaveToZRData();
        } catch (const std::bad_alloc &) {
        } catch (const EOutOfMemory &) {
        }
        hit = f.Hit();
      }
      EXPECT_EQ(BytesOf(settings->SaveToZRData()), full) << "N = " << n;
      return hit;
    });
  }
}

// Every info draws the same picture however often it is drawn with the same input: twice and four times in a
// row, after each kind of edit (its alpha, a zoom, a turn, the detector switched off, each option of its menu
// flipped) and once the edit is undone, so no turn, zoom, cached size, running bound or pending flag drifts.
TEST_F(RegistryTables, EveryInfoDrawsTheSamePictureEveryTimeAndAfterEachEdit) {
  const TZRDXRect panel(0, 0, kWidth, kHeight);
  const TZRMotionInfoRenderingData plain = InitRenderingData(panel, rt0, false);
  const TZRMotionInfoRenderingData zoomed = InitRenderingDataZoomed(panel, TZRDXRect(0.25f, 0.2f, 0.75f, 0.7f), false);
  const TZRMotionInfoRenderingData turned = InitRenderingData(panel, rt90, false);
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    settings->LoadFromZRData(sample.States);
    std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(sample.ID, CreateMotionInfo(sample.Record, sample.Frame), -1, DX.get());
    TZRBaseDisplayDetectorSettings *shown = settings.get();
    const TZRMotionInfoRenderingData *view = &plain;
    auto draw = [&] {
      Clear(kBlack);
      detector->Draw(*view, shown);
      return BackBufferPixels();
    };
    // The first picture, then the same input again: the second and the fourth picture equal the first.
    auto repeats = [&](const char *AEdit) {
      const std::vector<uint32_t> first = draw();
      EXPECT_EQ(Difference(draw(), first), "") << AEdit << ", drawn twice";
      draw();
      EXPECT_EQ(Difference(draw(), first), "") << AEdit << ", drawn four times";
      return first;
    };
    const std::vector<uint32_t> base = repeats("as loaded");
    ASSERT_TRUE(std::any_of(base.begin(), base.end(), [](uint32_t APixel) { return APixel != kBlack; }))
        << "the sample draws nothing";
    // AUndo gives the first picture back (AKept: the edit's own picture stays).
    auto edited = [&](const char *AEdit, const std::function<void()> &AApply, const std::function<void()> &AUndo,
                      bool AKept = false) {
      AApply();
      const std::vector<uint32_t> picture = repeats(AEdit);
      AUndo();
      EXPECT_EQ(Difference(draw(), AKept ? picture : base), "") << AEdit << " undone";
    };
    edited("half alpha", [&] { detector->SetAlpha(0.5); }, [&] { detector->SetAlpha(1.0); });
    edited("zoomed", [&] { view = &zoomed; }, [&] { view = &plain; });
    edited("switched off", [&] { shown = nullptr; }, [&] { shown = settings.get(); });
    // The first option of the detector's menu, flipped by its click and flipped back.
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
      if (!item || item->GetCheckState() == dcsNoChackable) continue;
      const std::string what = "option " + item->GetText() + " flipped";
      edited(what.c_str(), [&] { item->OnClick(); }, [&] { item->OnClick(); });
      break;
    }
    // Last, as privacy zones keep a turn a rendering data gave them when the next asks for none.
    edited("turned", [&] { view = &turned; }, [&] { view = &plain; }, name == "AlarmDetectorPrivacyMask");
  }
}

// Every value a caller hands an info, over the registry: figure indexes beside the valid ones give no figure,
// figure options beside the enumeration change nothing, and alphas and rendering data a caller may pass
// (empty, turned inside out, NaN, infinite or huge panels and zooms, image sizes beside the usable ones,
// rotations and display modes beside their enumerations, mouse positions and times at the integer limits)
// draw without fault, draw nothing where the view shows nothing, and leave the info drawing as before.
TEST_F(RegistryTables, EveryValueACallerPassesIsTakenOrChangesNothing) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const TZRDXRect panel(0, 0, kWidth, kHeight);
  struct TView {
    const char *Name;
    std::function<void(TZRMotionInfoRenderingData &)> Edit;
    bool ShowsNothing;
  };
  const TView views[] = {
      {"empty panel", [](auto &V) { V.FPanel = TZRDXRect(0, 0, 0, 0); }, true},
      {"panel inside out", [](auto &V) { V.FPanel = TZRDXRect(100, 100, 10, 10); }, true},
      {"NaN panel", [&](auto &V) { V.FPanel = TZRDXRect(0, 0, float(nan), float(nan)); }, true},
      {"infinite panel", [&](auto &V) { V.FPanel = TZRDXRect(float(-inf), float(-inf), float(inf), float(inf)); }, true},
      {"panel far outside", [](auto &V) { V.FPanel = TZRDXRect(-3e9f, -3e9f, -2e9f, -2e9f); }, true},
      {"empty zoom", [](auto &V) { V.FZoomRect = TZRDXRect(0.5f, 0.5f, 0.5f, 0.5f); }, true},
      {"zoom inside out", [](auto &V) { V.FZoomRect = TZRDXRect(1, 1, 0, 0); }, true},
      {"NaN zoom", [&](auto &V) { V.FZoomRect = TZRDXRect(float(nan), 0, 1, 1); }, true},
      {"tiny zoom", [](auto &V) { V.FZoomRect = TZRDXRect(0.5f, 0.5f, 0.5000001f, 0.5000001f); }, false},
      {"image 1 x 1", [](auto &V) { V.FImageSize = TPoint{1, 1}; }, false},
      {"image of negative size", [](auto &V) { V.FImageSize = TPoint{-640, -480}; }, false},
      {"image without height", [](auto &V) { V.FImageSize = TPoint{640, 0}; }, false},
      {"image of the largest size", [](auto &V) { V.FImageSize = TPoint{INT32_MAX, INT32_MAX}; }, false},
      {"image of the smallest size", [](auto &V) { V.FImageSize = TPoint{INT32_MIN, INT32_MIN}; }, false},
      {"rotation beside the enumeration", [](auto &V) { V.FRotationType = TZRRotationType(4); }, false},
      {"rotation 255", [](auto &V) { V.FRotationType = TZRRotationType(255); }, false},
      {"display mode beside the enumeration", [](auto &V) { V.FDisplayMode = TZRDisplayMode(3); }, false},
      {"mouse at the smallest integers", [](auto &V) { V.FMousePos = TPoint{INT32_MIN, INT32_MIN}; }, false},
      {"mouse at the largest integers", [](auto &V) { V.FMousePos = TPoint{INT32_MAX, INT32_MAX}; }, false},
      {"time at the smallest", [](auto &V) { V.FCurrentTime = INT64_MIN; }, false},
      {"time at the largest", [](auto &V) { V.FCurrentTime = INT64_MAX; }, false},
      {"masks only", [](auto &V) { V.FMaskOnly = true; }, false},
  };
  const double alphas[] = {nan, inf, -inf, -1, 0, 2, 1e300};
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    settings->LoadFromZRData(sample.States);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(sample.Record, sample.Frame);
    ASSERT_TRUE(info);
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(sample.ID, info, -1, DX.get());
    auto draw = [&](const TZRMotionInfoRenderingData &AView) {
      Clear(kBlack);
      detector->Draw(AView, settings.get());
      return BackBufferPixels();
    };
    const std::vector<uint32_t> base = draw(InitRenderingData(panel, rt0, false));

    // Figure indexes: those of the figures, and nothing beside them (the plate's one figure answers any index).
    const int32_t count = int32_t(info->GetKorviFigureCount());
    const bool anyIndex = name == "AlarmDetectorLicensePlateRecognition";
    for (int64_t index : {int64_t(INT32_MIN), int64_t(-1), int64_t(0), int64_t(count) - 1, int64_t(count),
                          int64_t(count) + 1, int64_t(INT32_MAX)}) {
      if (index < INT32_MIN) continue;
      const bool valid = anyIndex || (index >= 0 && index < count);
      EXPECT_EQ(info->GetKorviFigureByIndex(int32_t(index)) != nullptr, valid) << "figure index " << index;
    }
    // Figure options: each of the seven in and out again; beside them nothing changes.
    const TZRRenderFigureOptions options = info->GetSelf()->FigureRenderOptions();
    for (int option : {0, 1, 2, 3, 4, 5, 6, 7, 8, 31, 32, 63, 255}) {
      info->SetRenderFigureOption(TZRRenderFigureOption(option), true);
      const TZRRenderFigureOptions set = info->GetSelf()->FigureRenderOptions();
      info->SetRenderFigureOption(TZRRenderFigureOption(option), false);
      if (option <= 6)
        EXPECT_EQ(set, TZRRenderFigureOptions(options | (1u << option))) << "option " << option;
      else
        EXPECT_EQ(set, options) << "option " << option;
      info->SetRenderFigureOption(TZRRenderFigureOption(option), (options >> (option & 7) & 1) != 0 && option <= 6);
    }
    EXPECT_EQ(info->GetSelf()->FigureRenderOptions(), options);
    // The switches the families' infos and settings hold.
    if (const ZRPtr<IZRClassicInfo> classic = info.As<IZRClassicInfo>())
      ExpectOptionsPastTheWordNameNone<TZRClassicOption>([&](auto O) { return classic->Option(O); },
                                                         [&](auto O, bool V) { classic->SetOption(O, V); });
    if (const ZRPtr<IZRSecondInfo> second = info.As<IZRSecondInfo>())
      ExpectOptionsPastTheWordNameNone<TZRSecondOption>([&](auto O) { return second->Option(O); },
                                                        [&](auto O, bool V) { second->SetOption(O, V); });
    if (auto *values = dynamic_cast<TZRClassicSettings *>(settings.get()))
      ExpectOptionsPastTheWordNameNone<TZRClassicOption>([&](auto O) { return values->Value(O); },
                                                         [&](auto O, bool V) { values->SetValue(O, V); });
    if (auto *values = dynamic_cast<TZRSecondSettingValues *>(settings.get()))
      ExpectOptionsPastTheWordNameNone<TZRSecondOption>([&](auto O) { return values->Value(O); },
                                                        [&](auto O, bool V) { values->SetValue(O, V); });
    // Alphas beside 0..1: drawn without fault; the info draws as before at 1 again.
    for (double alpha : alphas) {
      detector->SetAlpha(alpha);
      draw(InitRenderingData(panel, rt0, false));
    }
    detector->SetAlpha(1.0);
    EXPECT_EQ(Difference(draw(InitRenderingData(panel, rt0, false)), base), "") << "after the alphas";
    // Views.
    for (const TView &v : views) {
      TZRMotionInfoRenderingData view = InitRenderingData(panel, rt0, false);
      v.Edit(view);
      const std::vector<uint32_t> picture = draw(view);
      if (v.ShowsNothing)
        EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint32_t APixel) { return APixel == kBlack; }))
            << v.Name << ": drawn where the view shows nothing";
    }
    // Nothing any view did stays (turns a rendering data asks for stay with the privacy zones: the info is made
    // afresh for them).
    if (name == "AlarmDetectorPrivacyMask") detector->UpDate(CreateMotionInfo(sample.Record, sample.Frame), -1);
    EXPECT_EQ(Difference(draw(InitRenderingData(panel, rt0, false)), base), "") << "after the views";
  }
}

// A nil at every public entry of the registry, the infos, their display detectors and settings: it means
// nothing (no record: no info; no device: nothing drawn; no settings: the defaults; no info: a detector that
// draws nothing and collects only its own items) and changes nothing else. Run under ASan.
TEST_F(RegistryTables, ANilAtEveryEntryMeansNothing) {
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false);
  const auto blank = [&] {
    const std::vector<uint32_t> pixels = BackBufferPixels();
    return std::all_of(pixels.begin(), pixels.end(), [](uint32_t APixel) { return APixel == kBlack; });
  };
  EXPECT_FALSE(CreateMotionInfo(nullptr, nullptr)) << "no record";
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    Clear(kBlack);
    // The class made without a record and without a frame.
    const TZRMotionInfoClass *cls = FindMotionInfoClass(name);
    ASSERT_TRUE(cls && cls->Create);
    const ZRPtr<IZRMotionInfo> bare(cls->Create(*cls, nullptr, nullptr));
    ASSERT_TRUE(bare);
    bare->Draw(DX.get(), view); // whatever its defaults draw, it reads nothing that is not there (ASan)
    Clear(kBlack);
    // An info with no device draws nothing; nor does a detector.
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(sample.Record, sample.Frame);
    ASSERT_TRUE(info);
    info->Draw(nullptr, view);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    settings->LoadFromZRData(sample.States);
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(sample.ID, info, -1, nullptr);
    ASSERT_TRUE(detector);
    detector->Draw(view, settings.get());
    detector->Draw(nullptr, view, settings.get());
    EXPECT_TRUE(blank()) << "drawn without a device";
    // Settings loaded from no node are those loaded from an empty one.
    std::unique_ptr<TZRBaseDisplayDetectorSettings> none = CreateDisplayDetectorSettings(name), empty =
                                                                                                   CreateDisplayDetectorSettings(name);
    none->LoadFromZRData(sample.States);
    none->LoadFromZRData(nullptr);
    empty->LoadFromZRData(NewZRData());
    EXPECT_EQ(BytesOf(none->SaveToZRData()), BytesOf(empty->SaveToZRData()));
    // A detector without an info draws nothing; it, and one whose info is taken away, collect their items
    // without a parent item or settings.
    for (int taken = 0; taken < 2; ++taken) {
      std::unique_ptr<TZRBaseDisplayDetector> d =
          CreateDisplayDetectorForMotionInfo(sample.ID, taken ? info : nullptr, -1, DX.get());
      ASSERT_TRUE(d);
      if (taken) d->UpDate(nullptr, -1);
      EXPECT_FALSE(d->MotionInfo());
      Clear(kBlack);
      d->Draw(view, settings.get());
      d->Draw(view, nullptr);
      // One whose info is taken away may go on drawing what it kept of it (the OSD layers, a motion map).
      if (!taken) EXPECT_TRUE(blank()) << "drawn without an info";
      ZRPtr<TZRInterfaceList> items = NewInterfaceList();
      d->OnCollectOSDItems(nullptr, *items, nullptr);
      // Items collected without settings hold none: a click changes no settings.
      const TBytes before = BytesOf(settings->SaveToZRData());
      for (int32_t i = 0; i < items->GetCount(); ++i)
        if (const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>()) item->OnClick();
      EXPECT_EQ(BytesOf(settings->SaveToZRData()), before) << "settings changed by a click on an item without them";
      d->OnCollectOSDItems(nullptr, *items, settings.get());
    }
  }
}

} // namespace registry_tables_test

namespace registry_tables_test {

namespace {

// The registry's samples drawn with the device's default font, so every text a detector writes is recorded.
class RegistryShown : public RegistryTables {
protected:
  void SetUp() override {
    FOldFontFactory = SetFastDirectXFontFactory(nullptr);
    RegisterFastDirectXFont();
    RegistryTables::SetUp();
  }
  void TearDown() override {
    RegistryTables::TearDown();
    SetFastDirectXFontFactory(FOldFontFactory);
  }
  // What AInfo shows through a detector of the sample's class with ASettings: the pixels, and each text written.
  struct TShown {
    std::vector<uint32_t> Pixels;
    std::vector<std::string> Texts;
    bool operator==(const TShown &) const = default;
  };
  TShown Shown(const TSample &ASample, const ZRPtr<IZRMotionInfo> &AInfo, TZRBaseDisplayDetectorSettings *ASettings,
               const TZRMotionInfoRenderingData &AView) {
    FigureTest::TRecordingFontScope font(*DX);
    Clear(kBlack);
    CreateDisplayDetectorForMotionInfo(ASample.ID, AInfo, -1, DX.get())->Draw(AView, ASettings);
    TShown shown{BackBufferPixels(), {}};
    for (const auto &drawn : font.Take()) shown.Texts.push_back(drawn.Text);
    return shown;
  }
  TZRMotionInfoRenderingData View(bool AMaskOnly = false) {
    return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, AMaskOnly);
  }
  TZRFastDirectXFontFactory FOldFontFactory = nullptr;
};

// The items a detector offers for ASettings.
std::vector<ZRPtr<IZRDisplayDropDownMenu>> ItemsOf(const TSample &ASample, TZRBaseDisplayDetectorSettings *ASettings) {
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(ASample.ID, CreateMotionInfo(ASample.Record, ASample.Frame), -1, nullptr);
  ZRPtr<TZRInterfaceList> list = NewInterfaceList();
  detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *list, ASettings);
  std::vector<ZRPtr<IZRDisplayDropDownMenu>> items;
  for (int32_t i = 0; i < list->GetCount(); ++i) items.push_back(list->GetItem(i).As<IZRDisplayDropDownMenu>());
  return items;
}

} // namespace

// A mask-only view draws no figure of any detector: moving every figure of the info elsewhere leaves the
// mask-only picture as it was, while it moves what the full view shows of every info whose figures are boxes.
TEST_F(RegistryShown, AMaskOnlyViewDrawsNoFigureOfAnyDetector) {
  // Infos whose figures are no boxes of their own: the plates (the plate's place), the faces (their outlines)
  // and the red-light record (it draws no figures).
  const std::set<std::string> notBoxes = {"AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPRv20",
                                          "AlaramDetectorFaceTracker", "AlarmDetectorRedStopv20"};
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    settings->LoadFromZRData(sample.States);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(sample.Record, sample.Frame);
    ASSERT_TRUE(info);
    const TShown full = Shown(sample, info, settings.get(), View()), masks = Shown(sample, info, settings.get(), View(true));
    const uint32_t count = info->GetKorviFigureCount();
    for (uint32_t i = 0; i < count; ++i)
      if (TZRFigure *figure = info->GetKorviFigureByIndex(int32_t(i))) {
        const TRect r = figure->Rect();
        figure->SetRect(Rect(r.left + 2500, r.top + 1500, r.right + 2500, r.bottom + 1500));
      }
    EXPECT_TRUE(Shown(sample, info, settings.get(), View(true)) == masks) << "a figure drawn in the mask-only view";
    EXPECT_EQ(!(Shown(sample, info, settings.get(), View()) == full), count > 0 && !notBoxes.count(name))
        << "the figures moved, the full view " << (count > 0 ? "stays" : "moves");
  }
}

// Every "Show ..." switch of every detector gates what it names: the sample's next info drawn with the switch
// off shows other pixels or texts than with it on, and with it on again what it showed. (An info keeps the
// figure options it was drawn with, so each state is judged on a new info, as the next frame brings.)
TEST_F(RegistryShown, EveryShowSwitchOfEveryDetectorGatesWhatItShows) {
  // Switches whose subject the generator's sample lacks, or that the info does not draw.
  const std::set<std::pair<std::string, std::string>> nothingToGate = {
      // The classic tracker's objects are bare boxes: no mask, paths or types; the trip wire takes them.
      {"Tracker", "Show mask"}, {"Tracker", "Show paths"}, {"Tracker", "Show object type"},
      {"AlarmDetectorTripwire", "Show object type"},
      // Objects of one frame, without path history, all tracked, without colours.
      {"AlaramDetectorFaceTracker", "Show paths"}, {"Trackerv20", "Show paths"}, {"Trackerv20", "Show colors"},
      {"Trackerv20", "Show untracked objects"}, {"HikvisionTrackerv20", "Show paths"}, {"SmartMetaData", "Show paths"},
      // The smart-metadata sample's objects show no box at this size, so no label either.
      {"SmartMetaData", "Show object type"},
      // The red-light record draws no figures, and its sample's lamps cover the whole main light area.
      {"AlarmDetectorRedStopv20", "Show Figures"}, {"AlarmDetectorRedStopv20", "Show Main Traffic Light"},
  };
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const TSample &sample = All.at(name);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    settings->LoadFromZRData(sample.States);
    for (const ZRPtr<IZRDisplayDropDownMenu> &item : ItemsOf(sample, settings.get())) {
      const std::string text = item->GetText();
      if (text.rfind("Show ", 0) != 0 || item->GetCheckState() == dcsNoChackable) continue;
      SCOPED_TRACE(text);
      if (nothingToGate.count({name, text})) {
        seen.insert({name, text});
        continue;
      }
      ASSERT_EQ(item->GetCheckState(), dcsChecked) << "the sample's settings have every switch on";
      const TShown on = Shown(sample, CreateMotionInfo(sample.Record, sample.Frame), settings.get(), View());
      item->OnClick();
      const TShown off = Shown(sample, CreateMotionInfo(sample.Record, sample.Frame), settings.get(), View());
      item->OnClick();
      EXPECT_FALSE(off == on) << "the switch changes nothing shown";
      EXPECT_TRUE(Shown(sample, CreateMotionInfo(sample.Record, sample.Frame), settings.get(), View()) == on)
          << "on again";
    }
  }
  EXPECT_EQ(seen, nothingToGate) << "a row of switches with nothing to gate names no switch";
}

// Every detector's items carry the IDs their clicks and the stored menus go by.
TEST_F(RegistryShown, EveryDetectorsItemsCarryTheirIDs) {
  using TItems = std::vector<std::pair<std::string, int32_t>>;
  const TItems trackerBase = {{"Show Masks", 1}, {"Show Figures", 2}};
  const TItems wire = {{"Show TripWire", 1}, {"Show Figures", 2}, {"Show Forbidden Directions", 3}};
  const TItems otherTracker = {{"Show paths", 2}, {"Show object type", 3}};
  const std::map<std::string, TItems> table = {
      {"Tracker", {{"Show mask", 0}, {"Show paths", 1}, {"Show object type", 2}, {"Show advanced info", 3}}},
      {"AlarmDetectorEntry", {{"Show object type", 0}}},
      {"AlarmDetectorSpeeding", {{"Show object type", 0}}},
      {"AlarmDetectorIntelligentMotion", {}},
      {"AlarmDetectorDirection", {{"Show direction", 0}}},
      {"AlarmDetectorUnstopping", {{"Show direction", 0}}},
      {"AlarmDetectorTripwire", {{"Show trip counts", 0}, {"Show forbidden directions", 1}, {"Show object type", 2}}},
      {"AlarmDetectorPeopleCounter", {{"Show trip counts", 0}}},
      {"AlarmDetectorObjectCounter", {{"Show trip counts", 0}, {"Show details", 3}}},
      {"AlarmDetectorTurn", {}},
      {"AlarmDetectorMotion", {}},
      {"AlarmDetectorSpeedAndCount", {}},
      {"AlarmDetectorTraffic", {{"Show OSD", 0}, {"Show Lane", 1}}},
      {"AlarmDetectorDisappear", {}},
      {"AlarmDetectorCrowd", {}},
      {"AlarmDetectorAppear", {}},
      {"AlarmDetectorPrivacyMask", {}},
      {"AlarmDetectorTCPEventReceiver", {}},
      {"FrameInfo", {{"OSDs", 0}, {"Layers", 1}, {"Disable rendering texts", 2}}},
      {"AlarmDetectorLicensePlateRecognition", {{"Extended OSD", 0}, {"Show Mask", 1}, {"Show PreFilter Mask", 2}}},
      {"AlaramDetectorFaceTracker", {{"Show paths", 1}, {"Show advanced info", 3}}},
      {"PelluxOSD", {{"Show Layers", 0}}},
      {"AlarmDetectorMotionv20", {{"Show Motion Infos", 1}, {"Show Masks", 2}}},
      {"AlarmDetectorCoverv20", {{"OSD", 0}, {"Show Masks", 1}}},
      {"AlarmDetectorRotationv20", {{"Show Lines", 1}}},
      {"AlarmDetectorStolenObjectv20", {{"Show Masks", 1}}},
      {"AlarmDetectorCongestionv20", {{"Show Masks", 1}}},
      {"AlarmDetectorAbandonedObjectv20", {{"Show Masks", 1}}},
      {"AlarmDetectorEntryv20", trackerBase},
      {"AlarmDetectorDirectionv20", trackerBase},
      {"AlarmDetectorIntelligentMotionv20", trackerBase},
      {"AlarmDetectorEmergencyLanev20", trackerBase},
      {"AlarmDetectorForbiddenZonev20", trackerBase},
      {"AlarmDetectorLanev20", trackerBase},
      {"AlarmDetectorTrafficFlowv20", trackerBase},
      {"AlarmDetectorWrongWayv20", trackerBase},
      {"AlarmDetectorStoppedObjectv20", {{"OSD", 0}, {"Show Masks", 1}, {"Show Figures", 2}}},
      {"AlarmDetectorTripwirev20", wire},
      {"AlarmDetectorStopViolationv20", wire},
      {"AlarmDetectorUTurnv20", wire},
      {"AlarmDetectorWhiteLineViolationv20", wire},
      {"AlarmDetectorTrafficLinev20", wire},
      {"AlarmDetectorPeopleCounterv20", {{"Show TripWire", 1}, {"Show Figures", 2}}},
      {"AlarmDetectorMultiTripwirev20", {{"Show Tripwires", 1}, {"Show Figures", 2}, {"Show Sequence Numbers", 3}}},
      {"AlarmDetectorWrongTurnv20", {{"Show Tripwires", 1}, {"Show Figures", 2}, {"Show Sequence Numbers", 3}}},
      {"AlarmDetectorRedStopv20",
       {{"Show Stop Line", 1}, {"Show Figures", 2}, {"Show Forbidden Line", 101}, {"Show Main Traffic Light", 102},
        {"Show Additional Traffic Lights", 103}}},
      {"AlarmDetectorANPRv20", {{"Show Mask", 0}}},
      {"Trackerv20",
       {{"OSD", 0}, {"Show mask", 1}, {"Show paths", 2}, {"Show object type", 3}, {"Show confidence", 100},
        {"Show colors", 101}, {"Show untracked objects", 5}, {"Show advanced info", 4}}},
      {"HikvisionTrackerv20", otherTracker},
      {"SmartMetaData", otherTracker},
  };
  for (const std::string &name : RegisteredNames()) {
    SCOPED_TRACE(name);
    const auto row = table.find(name);
    ASSERT_NE(row, table.end()) << "no row";
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    settings->LoadFromZRData(All.at(name).States);
    TItems got;
    for (const ZRPtr<IZRDisplayDropDownMenu> &item : ItemsOf(All.at(name), settings.get()))
      got.emplace_back(item->GetText(), item->GetID());
    EXPECT_EQ(got, row->second);
  }
}

} // namespace registry_tables_test
