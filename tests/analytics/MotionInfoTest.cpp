// Infos and their class registry as the start list fills it: the fifty registered names, the versioned lookup
// of records, what a record without class, data or known name gives, a constructor that raises (through the
// frame's metadata list, which asks again), the interface check, the base's values, and the name helpers and
// person attributes.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "analytics/ZRAlarmMessages.h"
#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRMotionDetectorCommon.h"
#include "analytics/ZRTrackerInfo.h"
#include "display/ZRVideoFeatures.h"
#include "tests/TestSupport.h"
#include "tests/analytics/FakeInfo.h"
#include "video/ZRVideoMonitoring.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace motion_info_test {
using namespace analyticstest;

namespace {

std::string ClassOf(const ZRPtr<IZRMotionInfo> &AInfo) {
  return AInfo ? AInfo->GetClassName() : "(nil)";
}

} // namespace

// ---- Registry ---------------------------------------------------------------------------------------------

TEST(MotionInfoRegistry, TheStartListRegistersFiftyDistinctNamesEachFindingItsClass) {
  TZRMotionInfoClassList &list = MotionInfoClasses();
  ASSERT_EQ(list.GetCount(), 50);
  std::set<std::string> names;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const std::string name = list.GetItem(i);
    names.insert(name);
    const TZRMotionInfoClass *cls = FindMotionInfoClass(name);
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_EQ(cls->MotionInfoClassName, name);
    // The row of the family table names the same info class.
    const TZRAnalyticsFamily *family = FindAnalyticsFamily(name);
    ASSERT_NE(family, nullptr) << name;
    EXPECT_STREQ(cls->ClassName, family->InfoClass) << name;
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(list.GetItem(0), "Tracker");
  EXPECT_EQ(list.GetItem(49), "SmartMetaData");
  EXPECT_EQ(FindMotionInfoClass("Tracker"), &TZRTrackerInfo::Class);
  // The plate names that only the display factories know have no info class.
  EXPECT_EQ(FindMotionInfoClass("AlarmDetectorLPR"), nullptr);
  EXPECT_EQ(FindMotionInfoClass("AlarmDetectorANPR"), nullptr);
  // Calling the start list again starts afresh instead of adding fifty more pairs.
  RegisterAnalyticsUnits();
  EXPECT_EQ(list.GetCount(), 50);
}

TEST(MotionInfoRegistry, ANameRegisteredTwiceKeepsBothPairsAndTheFirstAnswers) {
  TFakeClassesScope fakes;
  TZRMotionInfoClass second = FakeInfoClass;
  second.ClassName = "TSecondFake";
  RegisterMotionInfoClass(second);
  EXPECT_EQ(MotionInfoClasses().GetCount(), 53);
  EXPECT_STREQ(FindMotionInfoClass("TestFake")->ClassName, "TFakeInfo");
}

TEST(MotionInfoNames, VersionedNames) {
  struct TCase {
    const char *Name;
    uint32_t Version;
    const char *Want;
  } cases[] = {
      {"AlarmDetectorTripwire", 0x00010000, "AlarmDetectorTripwire"},
      {"AlarmDetectorTripwire", 0, "AlarmDetectorTripwire"},
      {"AlarmDetectorTripwire", 0x00020000, "AlarmDetectorTripwirev20"},
      {"AlarmDetectorTripwire", 0x0002000A, "AlarmDetectorTripwirev210"},
      {"AlarmDetectorTripwire", 0x00010001, "AlarmDetectorTripwirev11"},
      {"Tracker", 0xFFFFFFFF, "Trackerv6553565535"}, // a Version of -1 compares without sign
      {"", 0x00020000, "v20"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(MotionInfoClassNameWithVersion(c.Name, c.Version), c.Want) << c.Name << " " << c.Version;
}

TEST(MotionInfoNames, PlateRecognitionNamesCompareExactly) {
  for (const char *name : {"AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPR"})
    EXPECT_TRUE(IsPlateRecognitionClassName(name)) << name;
  for (const char *name : {"alarmdetectorlpr", "AlarmDetectorANPRv20", "AlarmDetectorLPR ", ""})
    EXPECT_FALSE(IsPlateRecognitionClassName(name)) << name;
}

// ---- CreateMotionInfo -------------------------------------------------------------------------------------

TEST(CreateMotionInfo, RecordsFindTheirClassByNameAndVersion) {
  struct TCase {
    const char *Class;
    uint32_t Version;
    const char *Want; // class name of the info, nil: none
    const char *InfoClass;
  } cases[] = {
      {"Tracker", 0, "Tracker", "TZRTrackerInfo"},
      {"Tracker", 0x00010000, "Tracker", "TZRTrackerInfo"},
      {"AlarmDetectorTripwire", 0x00010000, "AlarmDetectorTripwire", "TZRTripWireInfo"},
      {"AlarmDetectorTripwire", 0x00020000, "AlarmDetectorTripwirev20", "TZRPelluxTripwireInfo"},
      {"Tracker", 0x00020000, "Trackerv20", "TZRPelluxTrackerInfo"},
      {"Tracker", 0x00030000, nullptr, nullptr}, // "Trackerv30" is nobody's
      {"Tracker", 0xFFFFFFFF, nullptr, nullptr}, // "Trackerv6553565535"
      {"tracker", 0, nullptr, nullptr},          // letter case counts
      {"AlarmDetectorLPR", 0, nullptr, nullptr}, // a factory name only
      {"", 0, nullptr, nullptr},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Class) + " " + std::to_string(c.Version));
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(Record(c.Class, c.Version), nullptr);
    if (!c.Want) {
      EXPECT_FALSE(info) << ClassOf(info);
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), c.Want);
    EXPECT_STREQ(info->GetSelf()->Class().ClassName, c.InfoClass);
    // The info answers its class's own interface.
    void *asked = nullptr;
    ASSERT_EQ(info->QueryInterface(info->GetSelf()->GetInterfaceID(), &asked), S_OK);
    info->Release();
  }
  // The tracker's record gives the tracker's interface; another family's does not.
  EXPECT_TRUE(CreateMotionInfo(Record("Tracker"), nullptr).As<IZRTrackerInfo>());
  const ZRPtr<IZRMotionInfo> face = CreateMotionInfo(Record("AlaramDetectorFaceTracker"), nullptr);
  ASSERT_TRUE(face);
  EXPECT_FALSE(face.As<IZRTrackerInfo>());
}

TEST(CreateMotionInfo, RecordsWithoutClassOrDataGiveNothing) {
  // No "Data": nil, and reading it added an empty node to the record.
  ZRPtr<IZRData> noData = NewZRData();
  noData->WriteString("Class", "Tracker");
  EXPECT_FALSE(CreateMotionInfo(noData, nullptr));
  ASSERT_TRUE(noData->Exists("Data"));
  EXPECT_EQ(noData->ReadZRData("Data")->GetCount(), 0);
  // An empty "Data".
  ZRPtr<IZRData> emptyData = NewZRData();
  emptyData->WriteString("Class", "Tracker");
  emptyData->WriteZRData("Data");
  EXPECT_FALSE(CreateMotionInfo(emptyData, nullptr));
  // No "Class": the empty name, which nobody registered.
  ZRPtr<IZRData> noClass = Record("x");
  noClass->Remove("Class");
  EXPECT_FALSE(CreateMotionInfo(noClass, nullptr));
  EXPECT_FALSE(CreateMotionInfo(nullptr, nullptr));
}

TEST(CreateMotionInfo, AConstructorThatRaisesGivesNothingOneLineAndTheFrameAsksAgain) {
  TFakeClassesScope fakes;
  test_support::TDebugLog log;
  TZRVideoFrameMotionInfos infos;
  const TGUID detector = TGUID::Parse("{A0000000-0000-4000-8000-000000000001}");
  infos.AddMotionInfoData(detector, "fake", FakeRecord("TestFake", {.Name = "bad", .RaiseOnCreate = true}));
  // Through the video frame's hook, which the start list installed.
  EXPECT_FALSE(infos.GetMotionInfo(detector));
  EXPECT_EQ(log.Count("Error in"), 1);
  EXPECT_TRUE(log.Contains("malformed bad"));
  EXPECT_FALSE(infos.GetMotionInfo(detector));
  EXPECT_EQ(TFakeLog::Get().Take(), (std::vector<std::string>{"raise bad", "raise bad"}));
  // A good record is built once and kept.
  const TGUID good = TGUID::Parse("{A0000000-0000-4000-8000-000000000002}");
  infos.AddMotionInfoData(good, "fake", FakeRecord("TestFake", {.Name = "good"}));
  const ZRPtr<IInterface> first = infos.GetMotionInfo(good);
  ASSERT_TRUE(first.As<IFakeInfo>());
  EXPECT_EQ(infos.GetMotionInfo(good), first);
  EXPECT_EQ(TFakeLog::Get().Take(), (std::vector<std::string>{"make good"}));
}

TEST(CreateMotionInfo, AnObjectLackingItsClassInterfaceIsFreedAndGivesNothing) {
  TFakeClassesScope fakes;
  TZRMotionInfoClass wrong = FakeInfoClass;
  wrong.MotionInfoClassName = "TestFakeWrongInterface";
  wrong.InterfaceID = IZRTrackerInfo::IID; // the fake does not implement it
  RegisterMotionInfoClass(wrong);
  EXPECT_FALSE(CreateMotionInfo(FakeRecord("TestFakeWrongInterface", {.Name = "w"}), nullptr));
  EXPECT_EQ(TFakeLog::Get().Take(), (std::vector<std::string>{"make w", "free w"}));
}

TEST(MotionInfoBase, ValuesOfANewInfoAndTheFigureOptions) {
  TFakeClassesScope fakes;
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(FakeRecord("TestFake", {}), nullptr);
  ASSERT_TRUE(info);
  TZRMotionInfo &self = *info->GetSelf();
  EXPECT_EQ(self.Alpha(), 1.0);
  EXPECT_EQ(info->GetSourceSurface(), -1);
  EXPECT_EQ(info->GetKorviFigureCount(), 0u);
  EXPECT_EQ(info->GetKorviFigureByIndex(0), nullptr);
  const TZRDXRect bound = info->GetMaskBound();
  EXPECT_EQ(bound.FLeft + bound.FTop + bound.FRight + bound.FBottom, 0);
  EXPECT_FALSE(self.SupportKorviZoom());
  EXPECT_FALSE(self.SupportRotation());
  info->SetSourceSourface(7);
  info->SetAlpha(0.25);
  EXPECT_EQ(info->GetSourceSurface(), 7);
  EXPECT_EQ(self.Alpha(), 0.25);

  const TZRRenderFigureOptions before = RenderFigureOptions({rfoObjectType});
  info->SetRenderFigureOption(rfoObjectType, true);
  ASSERT_EQ(self.FigureRenderOptions(), before);
  info->SetRenderFigureOption(rfoColors, true);
  EXPECT_EQ(self.FigureRenderOptions(), RenderFigureOptions({rfoObjectType, rfoColors}));
  info->SetRenderFigureOption(rfoColors, false);
  EXPECT_EQ(self.FigureRenderOptions(), before);
  info->SetRenderFigureOption(rfoConfidence, false); // removing an absent option changes nothing
  EXPECT_EQ(self.FigureRenderOptions(), before);
}

TEST(MotionInfoBase, CanShowFollowsTheDrawDetectorInfosFeature) {
  const TZRAvailableFeatures saved = AvailableFeatures;
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(Record("Tracker"), nullptr);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->GetSelf()->CanShow());
  AvailableFeatures = TZRAvailableFeatures(ZRAllFeatures & ~zfDrawDetectorInfos);
  EXPECT_FALSE(info->GetSelf()->CanShow());
  AvailableFeatures = TZRAvailableFeatures(ZRAllFeatures & ~zfDrawMotionInfos);
  EXPECT_TRUE(info->GetSelf()->CanShow());
  AvailableFeatures = saved;
}

TEST(DetectorConfigConverters, TheFirstOfANameAnswersAndStartUpRegistersTheFamilies) {
  ClearDetectorConfigConverters();
  EXPECT_EQ(DetectorConfigConverters().GetCount(), 0);
  auto first = [](const ZRPtr<IZRData> &) -> ZRPtr<IZRData> { return NewZRData(); };
  auto second = [](const ZRPtr<IZRData> &A) -> ZRPtr<IZRData> { return A; };
  RegisterDetectorConfigConverter("AlarmDetectorMotion", first);
  RegisterDetectorConfigConverter("AlarmDetectorMotion", second);
  EXPECT_EQ(FindDetectorConfigConverter("AlarmDetectorMotion"), TZRDetectorConfigConverter(first));
  EXPECT_EQ(FindDetectorConfigConverter("alarmdetectormotion"), nullptr);
  // The start-up registration replaces what tests registered: the block motion family's converter alone.
  RegisterAnalyticsUnits();
  EXPECT_EQ(DetectorConfigConverters().GetCount(), 1);
  EXPECT_NE(FindDetectorConfigConverter("AlarmDetectorMotion"), TZRDetectorConfigConverter(first));
  EXPECT_NE(FindDetectorConfigConverter("AlarmDetectorMotion"), nullptr);
}

// ---- Person attributes ------------------------------------------------------------------------------------

TEST(PersonAttributes, GenderTexts) {
  EXPECT_EQ(GenderToText(QFT_GENDER_MALE), "Male");
  EXPECT_EQ(GenderToText(QFT_GENDER_FEMALE), "Female");
  EXPECT_EQ(GenderToText(QFT_GENDER_UNIDENTIFIED), "Unknown");
  EXPECT_EQ(GenderToText(static_cast<TQFTGender>(7)), "Unknown");
}

TEST(PersonAttributes, AgeGroupsOfTheFixedTable) {
  struct TCase {
    int32_t Age;
    bool Found;
    int32_t Lo, Hi;
  } cases[] = {{0, false, 0, 0},     {1, true, 1, 7},    {7, true, 1, 7},    {8, true, 8, 18},
               {18, true, 8, 18},    {19, true, 19, 34}, {56, true, 35, 56}, {57, true, 57, 100},
               {100, true, 57, 100}, {101, false, 0, 0}, {-5, false, 0, 0},  {300, false, 0, 0}};
  for (const TCase &c : cases) {
    TQFTAgeGroup group{-1, -1};
    EXPECT_EQ(FindAgeGroup(c.Age, group), c.Found) << c.Age;
    if (c.Found)
      EXPECT_TRUE(group.Lo == c.Lo && group.Hi == c.Hi) << c.Age << ": " << group.Lo << "-" << group.Hi;
    else
      EXPECT_TRUE(group.Lo == -1 && group.Hi == -1) << c.Age << " must leave the group alone";
  }
  EXPECT_FALSE((TQFTAgeGroup{0, 1000}).AgeInRange(256));
  EXPECT_TRUE((TQFTAgeGroup{0, 1000}).AgeInRange(255));
}

TEST(PersonAttributes, ARecordsOwnAgeGroupOverridesTheTable) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteZRData("AgeGroup")->WriteInteger("Lo", 30);
  TQFTAgeGroup group{1, 44};
  EXPECT_TRUE(ReadAgeGroup(5, record, group));
  EXPECT_EQ(group.Lo, 30);
  EXPECT_EQ(group.Hi, 44); // the caller's value stays where the record has none
  // Without one, the table decides.
  TQFTAgeGroup fromTable{};
  EXPECT_TRUE(ReadAgeGroup(5, NewZRData(), fromTable));
  EXPECT_EQ(fromTable.Hi, 7);
  // Saved and loaded again.
  TQFTAgeGroup copy{};
  copy.LoadFromZRData(TQFTAgeGroup{12, 21}.SaveToZRData());
  EXPECT_TRUE(copy.Lo == 12 && copy.Hi == 21);
}

} // namespace motion_info_test
