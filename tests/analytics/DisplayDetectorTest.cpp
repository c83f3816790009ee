// Display detectors, their settings and factories over the family table, the Boolean setting rows with their
// menu items and clicks, and the menu-item model: check states, clicks, Assign, collecting sub-items, finding
// items by text.
#include <gtest/gtest.h>

#include <set>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/second/SecondKinds.h"
#include "runtime/ZRClasses.h"
#include "tests/analytics/FakeInfo.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace display_detector_test {
using namespace analyticstest;

namespace {

// The tests hand this one fixed ID to the factories. Choosing a class does not depend on it, as
// names with quite different classes are all built with the same ID.
constexpr TGUID kDetector = TGUID::Parse("{B0000000-0000-4000-8000-000000000001}");

// typeid on a reference to a polymorphic object gives the class it was made as, not the declared
// base class. That is what lets a test tell which class a factory chose behind a base pointer.
std::string ClassNameOf(const TZRBaseDisplayDetector &A) {
  return ZRClassNameOf(typeid(A));
}
std::string ClassNameOf(const TZRBaseDisplayDetectorSettings &A) {
  return ZRClassNameOf(typeid(A));
}

// The result is used without a null check by the callers, so the index must lie inside the list
// and the entry must be a menu item. Tests assert the count first where the number of entries is
// in question.
ZRPtr<IZRDisplayDropDownMenu> ItemAt(TZRInterfaceList &AItems, int32_t AIndex) {
  return AItems.GetItem(AIndex).As<IZRDisplayDropDownMenu>();
}

} // namespace

// ---- Factories --------------------------------------------------------------------------------------------

namespace {

// The display-detector and settings classes the factories make for each name, written out (a name without
// classes of its own: the base classes).
struct TFactoryCase {
  // Plain pointers to string literals, so rows need no ownership. Comparisons must go by content:
  // EXPECT_STREQ for two C strings, or a std::string on one side.
  const char *Name, *DisplayClass, *SettingsClass;
};
// The expectations are kept apart from the family table so that a wrong row there shows up as a
// difference. A family added to that table needs a row here too, or the size comparison at the end
// of the test over this list fails.
const TFactoryCase kFactoryCases[] = {
      {"Tracker", "TZRTrackerDisplayDetector", "TZRTrackerDisplayDetectorSettings"},
      {"AlarmDetectorTripwire", "TZRTripWireDisplayDetector", "TZRTripWireDisplayDetectorSettings"},
      {"AlarmDetectorMotion", "TZRBlockMotionDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorTurn", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorEntry", "TZREntryDisplayDetector", "TZREntryDisplayDetectorSettings"},
      {"AlarmDetectorDisappear", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorDirection", "TZRDirectionDisplayDetector", "TZRDirectionDisplayDetectorSettings"},
      {"AlarmDetectorCrowd", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorAppear", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorLicensePlateRecognition", "TZRLPRDisplayDetector", "TZRLPRDisplayDetectorSettings"},
      {"AlarmDetectorSpeedAndCount", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorSpeeding", "TZRSpeedingDisplayDetector", "TZRSpeedingDisplayDetectorSettings"},
      {"AlarmDetectorTraffic", "TZRTrafficDisplayDetector", "TZRTrafficDisplayDetectorSettings"},
      {"AlarmDetectorPrivacyMask", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorIntelligentMotion", "TZRBaseDisplayDetector", "TZRBaseDisplayDetectorSettings"},
      {"AlarmDetectorPeopleCounter", "TZRPeopleCounterDisplayDetector", "TZRPeopleCounterDisplayDetectorSettings"},
      {"AlarmDetectorUnstopping", "TZRUnStoppingDisplayDetector", "TZRUnStoppingDisplayDetectorSettings"},
      {"AlarmDetectorObjectCounter", "TZRObjectCounterDisplayDetector", "TZRObjectCounterDisplayDetectorSettings"},
      {"FrameInfo", "TZRCustomRenderDisplayDetector", "TZRCustomRenderDisplayDetectorSettings"},
      {"AlaramDetectorFaceTracker", "TZRFaceTrackerDisplayDetector", "TZRFaceTrackerDisplayDetectorSettings"},
      {"PelluxOSD", "TZRPelluxOSDDisplayDetector", "TZRPelluxOSDDisplayDetectorSettings"},
      {"AlarmDetectorMotionv20", "TZRSimpleMotionDisplayDetector", "TZRSimpleMotionDisplayDetectorSettings"},
      {"AlarmDetectorCoverv20", "TZRCoverDisplayDetector", "TZRCoverDisplayDetectorSettings"},
      {"AlarmDetectorRotationv20", "TZRPelluxRotationDisplayDetector", "TZRCoverDisplayDetectorSettings"},
      {"AlarmDetectorStolenObjectv20", "TZRStolenObjectDisplayDetector", "TZRStolenObjectDisplayDetectorSettings"},
      {"AlarmDetectorEntryv20", "TZRPelluxEntryDisplayDetector", "TZRPelluxEntryDisplayDetectorSettings"},
      {"AlarmDetectorDirectionv20", "TZRPelluxDirectionDisplayDetector", "TZRPelluxDirectionDisplayDetectorSettings"},
      {"AlarmDetectorIntelligentMotionv20", "TZRPelluxIMDisplayDetector", "TZRPelluxIMDisplayDetectorSettings"},
      {"AlarmDetectorTripwirev20", "TZRPelluxTripwireDisplayDetector", "TZRPelluxTripwireDisplayDetectorSettings"},
      {"Trackerv20", "TZRPelluxTrackerDisplayDetector", "TZRPelluxTrackerDisplayDetectorSettings"},
      {"AlarmDetectorAbandonedObjectv20", "TZRPelluxAbandonedObjectDisplayDetector", "TZRPelluxAbandonedObjectDisplayDetectorSettings"},
      {"AlarmDetectorPeopleCounterv20", "TZRPelluxPeopleCounterDisplayDetector", "TZRPelluxPeopleCounterDisplayDetectorSettings"},
      {"AlarmDetectorTCPEventReceiver", "TZRTCPEventReceiverDisplayDetector", "TZRTCPEventReceiverDisplayDetectorSettings"},
      {"AlarmDetectorANPRv20", "TZRLPReaderDisplayDetector", "TZRLPReaderDisplayDetectorSettings"},
      {"AlarmDetectorMultiTripwirev20", "TZRStravonMultiTripwireDisplayDetector", "TZRStravonMultiTripwireDisplayDetectorSettings"},
      {"AlarmDetectorRedStopv20", "TZRStravonRedStopDisplayDetector", "TZRStravonRedStopDisplayDetectorSettings"},
      {"AlarmDetectorEmergencyLanev20", "TZRStravonEmergencyLaneDisplayDetector", "TZRStravonEmergencyLaneDisplayDetectorSettings"},
      {"AlarmDetectorForbiddenZonev20", "TZRStravonForbiddenZoneDisplayDetector", "TZRStravonForbiddenZoneDisplayDetectorSettings"},
      {"AlarmDetectorStopViolationv20", "TZRStravonStopPlateDisplayDetector", "TZRStravonStopPlateDisplayDetectorSettings"},
      {"AlarmDetectorUTurnv20", "TZRStravonUTurnDisplayDetector", "TZRStravonUTurnDisplayDetectorSettings"},
      {"AlarmDetectorWhiteLineViolationv20", "TZRStravonWhiteLineDisplayDetector", "TZRStravonWhiteLineDisplayDetectorSettings"},
      {"AlarmDetectorWrongTurnv20", "TZRStravonWrongTurnDisplayDetector", "TZRStravonWrongTurnDisplayDetectorSettings"},
      {"AlarmDetectorWrongWayv20", "TZRStravonWrongWayDisplayDetector", "TZRStravonWrongWayDisplayDetectorSettings"},
      {"AlarmDetectorStoppedObjectv20", "TZRStravonStoppedObjectDisplayDetector", "TZRStravonStoppedObjectDisplayDetectorSettings"},
      {"AlarmDetectorLanev20", "TZRStravonLaneDisplayDetector", "TZRStravonLaneDisplayDetectorSettings"},
      {"AlarmDetectorTrafficLinev20", "TZRStravonTrafficLineDisplayDetector", "TZRStravonTrafficLineDisplayDetectorSettings"},
      {"AlarmDetectorCongestionv20", "TZRStravonCongestionDisplayDetector", "TZRStravonCongestionDisplayDetectorSettings"},
      {"AlarmDetectorTrafficFlowv20", "TZRStravonTrafficFlowDisplayDetector", "TZRStravonTrafficFlowDisplayDetectorSettings"},
      {"HikvisionTrackerv20", "TZRHikvisionTrackerDisplayDetector", "TZRHikvisionTrackerDisplayDetectorSettings"},
      {"SmartMetaData", "TZRSmartMetaDisplayDetector", "TZRSmartMetaDisplayDetectorSettings"},
      {"AlarmDetectorLPR", "TZRLPRDisplayDetector", "TZRLPRDisplayDetectorSettings"},
      {"AlarmDetectorANPR", "TZRLPRDisplayDetector", "TZRLPRDisplayDetectorSettings"},
};

// The class an object of the factories stands for: its own C++ class, or, for the generic classes of the
// family tables, the class its row names.
std::string StandsFor(const TZRBaseDisplayDetector &ADetector) {
  // The generic class serves many families, so its C++ name says nothing about which one was
  // built. The name held in its Kind() leads back to the family row. The row is dereferenced at
  // once, so a Kind name must exist in the family table.
  if (const auto *classic = dynamic_cast<const TZRClassicDisplayDetector *>(&ADetector))
    return FindAnalyticsFamily(classic->Kind().Name)->DisplayClass;
  if (const auto *second = dynamic_cast<const TZRSecondDisplayDetector *>(&ADetector))
    return FindAnalyticsFamily(second->Kind().Name)->DisplayClass;
  // Reached when both casts gave null: the object has a dedicated class or is the plain base, and
  // its C++ name is already the answer.
  return ClassNameOf(ADetector);
}
std::string StandsFor(const TZRBaseDisplayDetectorSettings &ASettings) {
  // The same lookup as for detectors, but reading the settings column. The two columns can differ
  // for one family: AlarmDetectorMotion has its own display class and the base settings class.
  if (const auto *classic = dynamic_cast<const TZRClassicSettings *>(&ASettings))
    return FindAnalyticsFamily(classic->Kind().Name)->SettingsClass;
  if (const auto *second = dynamic_cast<const TZRSecondSettingValues *>(&ASettings))
    return FindAnalyticsFamily(second->Kind().Name)->SettingsClass;
  return ClassNameOf(ASettings);
}

} // namespace

// Each name is checked twice: the family row must carry the listed class names, and the objects
// the factories really make must stand for those names. A correct table with a factory that
// ignores it would pass the first check and fail the second.
TEST(DisplayFactories, EveryNameMakesTheClassesItStandsFor) {
  std::set<std::string> names;
  int built = 0;
  for (const TFactoryCase &c : kFactoryCases) {
    SCOPED_TRACE(c.Name);
    // insert() reports false in second when the name was already there. Without this check a
    // duplicate row could go unnoticed or only show up as a puzzling size mismatch at the end.
    EXPECT_TRUE(names.insert(c.Name).second) << "a name occurs once";
    const TZRAnalyticsFamily *row = FindAnalyticsFamily(c.Name);
    // An assertion rather than an expectation, because the next lines read through the pointer; a
    // name absent from the table ends the test here.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->DisplayClass, c.DisplayClass);
    EXPECT_STREQ(row->SettingsClass, c.SettingsClass);
    const auto detector = CreateDisplayDetector(kDetector, c.Name, nullptr, -1, nullptr);
    const auto settings = CreateDisplayDetectorSettings(c.Name);
    ASSERT_TRUE(detector && settings);
    EXPECT_EQ(StandsFor(*detector), c.DisplayClass);
    EXPECT_EQ(StandsFor(*settings), c.SettingsClass);
    // The bool adds 0 or 1. The raw C++ class is compared, not the name it stands for, so a
    // generic family object counts as built while a plain base object does not.
    built += ClassNameOf(*detector) != "TZRBaseDisplayDetector";
  }
  // Every name of the family table is in the list, and seven of them have no display class of their own.
  EXPECT_EQ(names.size(), AnalyticsFamilies().size());
  // The list has 52 rows. Seven of them (Turn, Disappear, Crowd, Appear, SpeedAndCount,
  // PrivacyMask and IntelligentMotion) name the base display class, and 52 - 7 = 45. A new family
  // with its own display class raises this number.
  EXPECT_EQ(built, 45);
}

// The names cover two ways to reach the base classes: families whose row names the base class, and
// names that match no family. The lower-case "tracker" shows that matching is case-sensitive.
// Unknown and empty names still yield an object, so callers get a usable detector instead of null.
TEST(DisplayFactories, NamesWithoutClassesOfTheirOwnGetTheBaseClasses) {
  for (const char *name :
       {"AlarmDetectorTurn", "AlarmDetectorPrivacyMask", "NoSuchDetector", "tracker", ""}) {
    SCOPED_TRACE(name);
    // The temporary pointer returned by the factory lives until the end of the full expression,
    // which is long enough for the class name to be read and returned as a string of its own.
    EXPECT_EQ(ClassNameOf(*CreateDisplayDetector(kDetector, name, nullptr, -1, nullptr)),
              "TZRBaseDisplayDetector");
    EXPECT_EQ(ClassNameOf(*CreateDisplayDetectorSettings(name)), "TZRBaseDisplayDetectorSettings");
  }
  // The block-motion detector has a display class of its own but the base settings; the rotation detector
  // shares the cover detector's settings.
  EXPECT_STREQ(FindAnalyticsFamily("AlarmDetectorMotion")->SettingsClass, "TZRBaseDisplayDetectorSettings");
  EXPECT_STREQ(FindAnalyticsFamily("AlarmDetectorRotationv20")->SettingsClass,
               FindAnalyticsFamily("AlarmDetectorCoverv20")->SettingsClass);
  // The counterpart to the lower-case name in the loop: with the exact spelling the same factories
  // give the tracker's own classes.
  EXPECT_EQ(ClassNameOf(*CreateDisplayDetector(kDetector, "Tracker", nullptr, -1, nullptr)),
            "TZRTrackerDisplayDetector");
  EXPECT_EQ(ClassNameOf(*CreateDisplayDetectorSettings("Tracker")), "TZRTrackerDisplayDetectorSettings");
}

// No name is passed to this factory; the info itself decides. An info of a family without a
// display class and a missing info both end at the base detector, so a null info is a valid
// argument.
TEST(DisplayFactories, TheDetectorOfAnInfoIsChosenByTheInfosClassName) {
  const ZRPtr<IZRMotionInfo> tracker = CreateMotionInfo(Record("Tracker"), nullptr);
  EXPECT_EQ(ClassNameOf(*CreateDisplayDetectorForMotionInfo(kDetector, tracker, 3, nullptr)),
            "TZRTrackerDisplayDetector");
  const ZRPtr<IZRMotionInfo> turn = CreateMotionInfo(Record("AlarmDetectorTurn"), nullptr);
  EXPECT_EQ(ClassNameOf(*CreateDisplayDetectorForMotionInfo(kDetector, turn, 3, nullptr)),
            "TZRBaseDisplayDetector");
  EXPECT_EQ(ClassNameOf(*CreateDisplayDetectorForMotionInfo(kDetector, nullptr, 3, nullptr)),
            "TZRBaseDisplayDetector");
}

// ---- The base display detector ----------------------------------------------------------------------------

TEST(BaseDisplayDetector, WithoutInfoNothingIsDrawnAndAnUpdateTakesTheInfosClassAndSurface) {
  TFakeClassesScope fakes;
  auto detector = CreateDisplayDetectorOf<TZRBaseDisplayDetector>(kDetector, nullptr, 5, nullptr);
  // The surface given at construction has no effect on the class name: while there is no info, the
  // name is empty.
  EXPECT_EQ(detector->ObjectClass(), "");
  EXPECT_EQ(detector->ID(), kDetector);
  EXPECT_FALSE(detector->UsePopUpSubMenu());
  detector->Draw(nullptr, TZRMotionInfoRenderingData{}, nullptr);
  EXPECT_TRUE(TFakeLog::Get().Take().empty());

  // Making the info writes "make a" to the fake log. That entry stays there until the next Take(),
  // several calls further down.
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(FakeRecord("TestFake", {.Name = "a"}), nullptr);
  detector->UpDate(info, 9);
  EXPECT_EQ(detector->ObjectClass(), "TestFake");
  // The surface handed to UpDate is written through to the info itself, replacing the 5 the
  // detector was constructed with.
  EXPECT_EQ(info->GetSourceSurface(), 9);
  detector->SetAlpha(0.5);
  // Alpha is passed on to the current info, so it is read back from there. 0.5 has an exact binary
  // form, which makes an exact comparison valid.
  EXPECT_EQ(info->GetSelf()->Alpha(), 0.5);
  // A view that shows nothing (an empty panel) draws nothing; a panel draws the info.
  detector->Draw(nullptr, TZRMotionInfoRenderingData{}, nullptr);
  // Take() hands over what was logged so far and empties the log. Finding only "make a" therefore
  // proves that UpDate, SetAlpha and the draw into empty rendering data logged nothing.
  EXPECT_EQ(TFakeLog::Get().Take(), (std::vector<std::string>{"make a"}));
  // The same call with a 64 by 48 rectangle does reach the info. The rendering data is what
  // differs, so it decides whether drawing goes ahead.
  detector->Draw(nullptr, InitRenderingData(TZRDXRect(0, 0, 64, 48), rt0, false), nullptr);
  EXPECT_EQ(TFakeLog::Get().Take(), (std::vector<std::string>{"draw a"}));

  // A base detector offers no options.
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  // The settings argument is null here, and collecting must cope with that.
  detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, nullptr);
  EXPECT_EQ(items->GetCount(), 0);
  // Settings without rows still save to a node, one with no entries, so the result can be used
  // without a null check.
  EXPECT_EQ(CreateDisplayDetectorSettings("AlarmDetectorTurn")->SaveToZRData()->GetCount(), 0);

  // The empty update forgets the class; the info is released with the detector's reference.
  detector->UpDate(nullptr, 1);
  // Dropping the info also drops the name taken from it, back to the state after construction. The
  // test's own reference keeps the info object alive past this point.
  EXPECT_EQ(detector->ObjectClass(), "");
  EXPECT_FALSE(detector->MotionInfo());
}

TEST(BaseDisplayDetector, MouseInputIsNotTakenAndAClickLeavesTheRepaintFlag) {
  auto detector = CreateDisplayDetectorOf<TZRBaseDisplayDetector>(kDetector, nullptr, -1, nullptr);
  // A declined click does not touch the flag, whichever value the caller left in it.
  for (const bool before : {true, false}) {
    // Both starting values are needed: with false alone, a click that wrote false would look the
    // same as one that left the flag alone.
    bool repaint = before;
    EXPECT_FALSE(detector->OnMouseClick(TZRMotionInfoRenderingData{}, 0, repaint));
    EXPECT_EQ(repaint, before);
  }
  // Unlike a click, a mouse move does write the flag. Starting from true means that only a real
  // write of false passes.
  bool repaint = true;
  detector->OnMouseMove(TZRMotionInfoRenderingData{}, 0, repaint);
  EXPECT_FALSE(repaint);
}

// ---- Setting rows -----------------------------------------------------------------------------------------

TEST(SettingRows, TheTrackersSettingsSaveLoadAndKeepDefaultsForKeysANodeLacks) {
  // A fresh object holds the defaults: ShowOSD off and the other three options on. The rest of the
  // test measures against these values.
  TZRTrackerDisplayDetectorSettings defaults;
  EXPECT_FALSE(defaults.ShowOSD());
  EXPECT_TRUE(defaults.ShowMask() && defaults.ShowPaths() && defaults.ShowObjectType());
  const ZRPtr<IZRData> node = defaults.SaveToZRData();
  EXPECT_EQ(node->GetCount(), 4);
  // The fallback passed to ReadBoolean is the opposite of the expected value, so a key missing
  // from the saved node fails the test and cannot pass by luck.
  EXPECT_FALSE(node->ReadBoolean("ShowOSD", true));
  EXPECT_TRUE(node->ReadBoolean("ShowPaths", false));

  struct TCase {
    const char *Key;
    // Each value is the opposite of that option's default. So Value is what a loaded key must
    // give, and !Value is what an option must show when its key is absent.
    bool Value;
  } cases[] = {{"ShowOSD", true}, {"ShowMask", false}, {"ShowPaths", false}, {"ShowObjectType", false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Key);
    ZRPtr<IZRData> one = NewZRData();
    // One key per node. With ShowMask set to false, for instance, the load must give ShowMask
    // false, while ShowOSD stays false and ShowPaths and ShowObjectType stay true.
    one->WriteBoolean(c.Key, c.Value);
    one->WriteBoolean("OSDEnable", true); // a key of another settings class is ignored
    TZRTrackerDisplayDetectorSettings s;
    s.LoadFromZRData(one);
    const ZRPtr<IZRData> back = s.SaveToZRData();
    // Expected is the loaded value for the key in the node and the default for the other three.
    // Wrapping one key in std::string makes the comparison go by text and not by pointer.
    for (const TCase &k : cases)
      EXPECT_EQ(back->ReadBoolean(k.Key, !k.Value), k.Key == std::string(c.Key) ? c.Value : !k.Value)
          << k.Key;
  }
  // An empty node, and no node, give the defaults.
  TZRTrackerDisplayDetectorSettings changed;
  // Both options are moved off their defaults first, so a load that merely skipped absent keys
  // would leave the changed values and fail. Loading replaces the whole state; it does not merge
  // into it.
  changed.SetShowOSD(true);
  changed.SetShowMask(false);
  changed.LoadFromZRData(NewZRData());
  EXPECT_TRUE(!changed.ShowOSD() && changed.ShowMask());
  // Changed again because the previous load has just restored the defaults; otherwise a null node
  // that did nothing would pass unseen.
  changed.SetShowPaths(false);
  changed.LoadFromZRData(nullptr);
  EXPECT_TRUE(changed.ShowPaths());
}

TEST(SettingRows, TheTrackersItemsComeInIDOrderAndAClickFlipsTheOptionItSelects) {
  auto detector = CreateDisplayDetectorOf<TZRTrackerDisplayDetector>(TrackerDetectorID, nullptr, -1, nullptr);
  EXPECT_TRUE(detector->UsePopUpSubMenu());
  TZRTrackerDisplayDetectorSettings settings;
  // Turning one option off makes the collected items show a mix of states, which proves that they
  // come from this object and not from the defaults.
  settings.SetShowPaths(false);
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  // The items carry the address of the settings, and a click writes through it. The settings
  // object must therefore outlive any item that can still be clicked.
  detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, &settings);
  struct TWant {
    const char *Text;
    TZRDisplayMenuItemCheckState State;
  } want[] = {{"Show mask", dcsChecked},
              {"Show paths", dcsNonChecked},
              {"Show object type", dcsChecked},
              {"Show advanced info", dcsNonChecked}};
  // Stops the test on a short list, since the loop below dereferences four items.
  ASSERT_EQ(items->GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> item = ItemAt(*items, i);
    EXPECT_EQ(item->GetText(), want[i].Text);
    // The ID equals the position here, and it is the ID that ties an item to its option. In this
    // order "Show advanced info" is ID 3 and stands for ShowOSD.
    EXPECT_EQ(item->GetID(), i);
    EXPECT_EQ(item->GetCheckState(), want[i].State);
    EXPECT_EQ(item->GetData(), &settings);
    EXPECT_TRUE(item->GetEnabled());
    EXPECT_FALSE(item->GetHasSubItems());
  }
  // The click changes the settings directly: ShowPaths goes from false to true, then ShowOSD from
  // false to true and ShowMask from true to false, so flips in both directions are covered.
  ItemAt(*items, 1)->OnClick();
  EXPECT_TRUE(settings.ShowPaths());
  ItemAt(*items, 3)->OnClick();
  EXPECT_TRUE(settings.ShowOSD());
  ItemAt(*items, 0)->OnClick();
  EXPECT_FALSE(settings.ShowMask());

  // An ID outside the rows, and an item whose data is another class's settings, change nothing.
  const ZRPtr<IZRDisplayDropDownMenu> stray = ItemAt(*items, 2);
  // Only the ID changes; text and data still belong to "Show object type". That the click then
  // does nothing shows that the option is found by ID, not by text or list position.
  stray->SetID(7);
  stray->OnClick();
  EXPECT_TRUE(settings.ShowObjectType());
  TZRBaseDisplayDetectorSettings other;
  // The ID is valid again, so the class of the data is now the only thing left to stop the click.
  stray->SetID(2);
  stray->SetData(&other);
  stray->OnClick();
  EXPECT_TRUE(settings.ShowObjectType());
}

// ---- The menu-item model ----------------------------------------------------------------------------------

TEST(DisplayMenuItems, CheckStates) {
  EXPECT_EQ(BoolToCheckState(true), dcsChecked);
  EXPECT_EQ(BoolToCheckState(false), dcsNonChecked);
  EXPECT_TRUE(CheckStateToBool(dcsChecked));
  EXPECT_FALSE(CheckStateToBool(dcsNonChecked));
  // The third state counts as unchecked. Going through a bool therefore loses it: converting back
  // gives dcsNonChecked.
  EXPECT_FALSE(CheckStateToBool(dcsNoChackable));
}

TEST(DisplayMenuItems, AClickRunsTheItemsHandlerThenItsParentsSubItemHandlerEvenWhenDisabled) {
  std::vector<std::string> calls;
  ZRPtr<TZRDisplayDropDownMenu> parent(new TZRDisplayDropDownMenu(
      nullptr, 0, "parent", dcsNoChackable, nullptr,
      [](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &) {
        AItems.Add(ZRPtr<IInterface>(CreateDropDownItem(
            "child", 4, false, dcsChecked, nullptr, [](const ZRPtr<IZRDisplayDropDownMenu> &) {}, false)));
      },
      true, true));
  // This handler belongs to the parent but receives the sub-item that was clicked, which is how
  // one handler can serve all sub-items and still tell them apart.
  parent->SetSubItemsOnClick(
      [&](const ZRPtr<IZRDisplayDropDownMenu> &A) { calls.push_back("parent:" + A->GetText()); });
  // Expanding runs the collect handler and fills SubItems(); the position and rectangle do not
  // matter to what is checked here.
  parent->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 0, 0), false);
  ASSERT_EQ(parent->SubItems().GetCount(), 1);
  const ZRPtr<IZRDisplayDropDownMenu> child = ItemAt(parent->SubItems(), 0);
  // Its own handler as collected, wrapped to see the order.
  ZRPtr<TZRDisplayDropDownMenu> item(new TZRDisplayDropDownMenu(
      nullptr, 1, "item", dcsChecked,
      [&](const ZRPtr<IZRDisplayDropDownMenu> &A) { calls.push_back("own:" + A->GetText()); }, nullptr, false,
      false));
  // The item was never collected by the parent; only this link joins them. A click finds the
  // parent through the link and not through the parent's list.
  item->SetOwner(nullptr, parent.Get());
  item->OnClick();
  EXPECT_EQ(calls, (std::vector<std::string>{"own:item", "parent:item"}));
  calls.clear();
  // The child's own handler is empty, so just the parent's entry appears. The child was created
  // disabled and the click still goes through: OnClick itself does not test the enabled state.
  child->OnClick();
  EXPECT_EQ(calls, (std::vector<std::string>{"parent:child"}));
}

// A click whose handler lets go of the whole menu, and a sub-item clicked after its parent went: neither
// reaches a freed parent.
TEST(DisplayMenuItems, ASubItemOutlivingItsParentNeverReachesIt) {
  int parentCalls = 0;
  ZRPtr<TZRDisplayDropDownMenu> parent;
  auto makeParent = [&] {
    // The variable is captured by reference in the child's handler, so clearing it there releases
    // the menu while the click is still running. The child returned at the end is a separate
    // strong reference and survives the parent.
    parent = ZRPtr<TZRDisplayDropDownMenu>(new TZRDisplayDropDownMenu(
        nullptr, 0, "parent", dcsNoChackable, nullptr,
        [&](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &) {
          AItems.Add(ZRPtr<IInterface>(CreateDropDownItem(
              "child", 4, false, dcsChecked, nullptr,
              [&](const ZRPtr<IZRDisplayDropDownMenu> &) { parent = nullptr; }, true)));
        },
        true, true));
    parent->SetSubItemsOnClick([&](const ZRPtr<IZRDisplayDropDownMenu> &) { ++parentCalls; });
    parent->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 0, 0), false);
    return ItemAt(parent->SubItems(), 0);
  };
  // The child's own handler drops the menu: the parent's sub-item handler still runs, on a parent held alive.
  ZRPtr<IZRDisplayDropDownMenu> child = makeParent();
  // Order of events: the child's handler clears the variable, then the parent's sub-item handler
  // raises the count to 1. The click must take its own reference to the parent before running the
  // first handler, or the second step would use freed memory.
  child->OnClick();
  EXPECT_FALSE(parent);
  EXPECT_EQ(parentCalls, 1);
  // Once the click has let go of its temporary reference the parent is gone, and the child's link
  // must read as null and not dangle.
  EXPECT_EQ(dynamic_cast<TZRDisplayDropDownMenu &>(*child).Parent(), nullptr);
  // A child clicked after its parent was released has no parent any more.
  child = makeParent();
  parent = nullptr;
  EXPECT_EQ(dynamic_cast<TZRDisplayDropDownMenu &>(*child).Parent(), nullptr);
  // The child's own handler still runs and clears a variable that is already null. With no parent
  // left the count stays at 1.
  child->OnClick();
  EXPECT_EQ(parentCalls, 1);
  // Nor one that its parent let go when it collected its items again, before the parent went.
  child = makeParent();
  // The parent is open, so this gathers in place and the handler creates a new child. The old one
  // is kept alive only by the test and must lose its link at this moment: a parent that later goes
  // away can no longer reach it through its list.
  parent->ReCollect();
  // Makes sure the old child really was replaced; if it were still listed, the checks below would
  // only repeat the previous case.
  ASSERT_NE(ItemAt(parent->SubItems(), 0).Get(), child.Get());
  parent = nullptr;
  EXPECT_EQ(dynamic_cast<TZRDisplayDropDownMenu &>(*child).Parent(), nullptr);
  child->OnClick();
  EXPECT_EQ(parentCalls, 1);
}

TEST(DisplayMenuItems, AnItemWithoutCollectHandlerNeverExpands) {
  ZRPtr<TZRDisplayDropDownMenu> item(
      new TZRDisplayDropDownMenu(nullptr, 0, "x", dcsChecked, nullptr, nullptr, true, true));
  // All three ways of opening are tried with a real position and rectangle, so the missing handler
  // is the only reason left for staying closed. The item has no sub-items afterwards and none of
  // the calls fails on the null handler.
  item->Expand(D3DXVECTOR2(1, 2), dalTop, Rect(0, 0, 10, 10), true);
  item->ExpandAsPossible(D3DXVECTOR2(1, 2), dalTop, Rect(0, 0, 10, 10), true);
  item->ReCollect();
  EXPECT_FALSE(item->GetExpanded());
  EXPECT_EQ(item->SubItems().GetCount(), 0);
}

TEST(DisplayMenuItems, CollectedEntriesOfOneIDMergeUnlessIndexesBecomeIDs) {
  // Two settings objects give the entries different data pointers, which shows whose data a merged
  // item ends up with.
  TZRTrackerDisplayDetectorSettings first, second;
  for (bool autoID : {false, true}) {
    SCOPED_TRACE(autoID);
    std::vector<std::string> clicks;
    ZRPtr<IZRDisplayDropDownMenu> secondItem;
    ZRPtr<TZRDisplayDropDownMenu> parent(new TZRDisplayDropDownMenu(
        nullptr, 0, "root", dcsNoChackable, nullptr,
        [&](const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems, bool &AAuto) {
          // Both entries use ID 3 on purpose. The handler's last argument, set below, decides
          // whether those IDs count or are replaced.
          AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(
              "first", 3, &first, dcsChecked,
              [&](const ZRPtr<IZRDisplayDropDownMenu> &) { clicks.push_back("1"); })));
          AItems.Add(nullptr); // entries that are no menu items are skipped
          ZRPtr<IZRDisplayDropDownMenu> b =
              CreateSettingsCheckItem("second one", 3, &second, dcsNonChecked,
                                      [&](const ZRPtr<IZRDisplayDropDownMenu> &) { clicks.push_back("2"); });
          // Set on the second entry only, so finding both flags on the merged item proves that
          // they were carried over.
          b->SetAlwaysLast(true);
          b->SetUseSeparator(true);
          AItems.Add(ZRPtr<IInterface>(b));
          secondItem = b;
          AAuto = autoID;
        },
        true, true));
    parent->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 0, 0), false);
    EXPECT_TRUE(parent->GetExpanded());
    // Holds in both passes: merged, it is the only text left; kept apart, its 10 characters beat
    // the 5 of "first".
    EXPECT_EQ(parent->LongestSubItemText(), "second one");
    TZRInterfaceList &subs = parent->SubItems();
    if (!autoID) {
      // The first entry remains as the object and takes over the second one's text, data, check
      // state and flags.
      ASSERT_EQ(subs.GetCount(), 1);
      const ZRPtr<IZRDisplayDropDownMenu> merged = ItemAt(subs, 0);
      EXPECT_EQ(merged->GetText(), "second one");
      EXPECT_EQ(merged->GetData(), &second);
      EXPECT_EQ(merged->GetCheckState(), dcsNonChecked);
      EXPECT_TRUE(merged->GetAlwaysLast() && merged->GetUseSeparator());
      merged->OnClick();
      EXPECT_EQ(clicks, (std::vector<std::string>{"1"})); // the first item's handler stays
      // The entry merged away is no sub-item: held on, it never reaches this parent.
      EXPECT_EQ(dynamic_cast<TZRDisplayDropDownMenu &>(*secondItem).Parent(), nullptr);
    } else {
      // The positions in the collected list (0 and 2; the nil entry took 1) become the IDs.
      ASSERT_EQ(subs.GetCount(), 2);
      EXPECT_EQ(ItemAt(subs, 0)->GetID(), 0);
      EXPECT_EQ(ItemAt(subs, 1)->GetID(), 2);
      // Here the second entry was kept as a sub-item, so it has the parent link that the
      // merged-away entry lacks.
      EXPECT_EQ(dynamic_cast<TZRDisplayDropDownMenu &>(*secondItem).Parent(), parent.Get());
    }
  }
}

// One entry object collected more than once is one sub-item: with positions as IDs it takes its last position;
// merged by ID, a merge into itself changes nothing, so what an earlier entry merged into it stays.
TEST(DisplayMenuItems, AnEntryCollectedTwiceIsOneSubItem) {
  for (bool autoID : {false, true}) {
    SCOPED_TRACE(autoID);
    // Made afresh in each pass, because merging rewrites the text of the surviving entry and would
    // spoil the next pass.
    const ZRPtr<IZRDisplayDropDownMenu> a = CreateDropDownItem("a", 7, false, dcsChecked, nullptr, nullptr, true);
    const ZRPtr<IZRDisplayDropDownMenu> b = CreateDropDownItem("b", 7, false, dcsNonChecked, nullptr, nullptr, true);
    ZRPtr<TZRDisplayDropDownMenu> parent(new TZRDisplayDropDownMenu(
        nullptr, 0, "root", dcsNoChackable, nullptr,
        [&](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &AAuto) {
          // With positions as IDs, a gets 0, b gets 1, and a is met again and ends with 2 while
          // keeping its first place in the list. Merged by ID 7, b is merged into a, giving it the
          // text "b", and the last a meets itself.
          for (const auto &item : {a, b, a}) AItems.Add(ZRPtr<IInterface>(item));
          AAuto = autoID;
        },
        true, true));
    parent->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 0, 0), false);
    TZRInterfaceList &subs = parent->SubItems();
    std::vector<std::pair<std::string, int32_t>> got;
    for (int32_t i = 0; i < subs.GetCount(); ++i) got.emplace_back(ItemAt(subs, i)->GetText(), ItemAt(subs, i)->GetID());
    if (autoID)
      EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"a", 2}, {"b", 1}}));
    else
      EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"b", 7}}));
    // Seeing the same object again must not detach it. In both passes a stays a linked sub-item.
    EXPECT_EQ(dynamic_cast<TZRDisplayDropDownMenu &>(*a).Parent(), parent.Get());
  }
}

TEST(DisplayMenuItems, ReCollectGathersAgainInPlaceWhileOpenAndOpensWhileClosed) {
  int collects = 0;
  bool sawReCollecting = false;
  ZRPtr<TZRDisplayDropDownMenu> parent(new TZRDisplayDropDownMenu(
      nullptr, 0, "root", dcsNoChackable, nullptr,
      [&](const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems, bool &) {
        ++collects;
        // Latches to true once any run sees the flag, so a false after the first gathering and a
        // true after the second tell the two runs apart.
        sawReCollecting = sawReCollecting || AParent->GetReCollecting();
        // The nth gathering adds n entries, so the count tells which run filled the list. The IDs
        // differ within a run, which keeps the entries from being merged into one.
        for (int i = 0; i < collects; ++i)
          AItems.Add(
              ZRPtr<IInterface>(CreateDropDownItem("i", i, false, dcsChecked, nullptr, nullptr, true)));
      },
      true, true));
  parent->ReCollect(); // closed: opens
  EXPECT_TRUE(parent->GetExpanded());
  EXPECT_EQ(parent->SubItems().GetCount(), 1);
  EXPECT_FALSE(sawReCollecting);
  // The flag is set on the parent while its handler runs and cleared again before the call
  // returns, so a handler can tell a refresh from a first opening.
  parent->ReCollect(); // open: in place
  EXPECT_EQ(parent->SubItems().GetCount(), 2);
  EXPECT_TRUE(sawReCollecting);
  EXPECT_FALSE(parent->GetReCollecting());
  // Collapsing also resets the selection: no sub-item index may stay behind from the open state.
  parent->Collapse(false, false, true, false);
  EXPECT_FALSE(parent->GetExpanded());
  EXPECT_EQ(parent->GetSelectedSubItemIndex(), -1);
}

TEST(DisplayMenuItems, AssignCopiesTheOptionsButNotIDHandlersOrPlace) {
  TZRTrackerDisplayDetectorSettings settings;
  int clicks = 0;
  ZRPtr<IZRDisplayDropDownMenu> target = CreateDropDownItem(
      "old", 1, false, dcsChecked, nullptr, [&](const ZRPtr<IZRDisplayDropDownMenu> &) { ++clicks; }, true);
  const std::string before = target->GetText();
  // Assigning null is allowed and leaves the target as it was.
  target->Assign(nullptr);
  EXPECT_EQ(target->GetText(), before);
  // The source differs from the target in text, ID, enabled state, check state and sub-item
  // handling, so each copied or kept value can be told apart.
  ZRPtr<IZRDisplayDropDownMenu> source = CreateDropDownItem(
      "new", 2, true, dcsNoChackable,
      [](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &, bool &) {}, nullptr, false);
  source->SetData(&settings);
  source->SetCollapseBeforeClick(true);
  target->Assign(source);
  EXPECT_EQ(target->GetText(), "new");
  EXPECT_EQ(target->GetID(), 1);
  EXPECT_EQ(target->GetData(), &settings);
  EXPECT_FALSE(target->GetEnabled());
  EXPECT_EQ(target->GetCheckState(), dcsNoChackable);
  EXPECT_TRUE(target->GetHasSubItems() && target->GetCollapseBeforeClick());
  // The collect handler does come across, together with the sub-item flag it belongs to. The
  // handler that stays with the target is the one for clicks.
  EXPECT_TRUE(static_cast<bool>(target->GetOnCollectItems()));
  // The source has no click handler, so a copied one would have left nothing to run. The count
  // also shows that the target, now disabled by the copy, still reacts to OnClick.
  target->OnClick();
  EXPECT_EQ(clicks, 1);
}

TEST(DisplayMenuItems, ItemsAreFoundByTheirExactText) {
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  // The null entry and the data node are not menu items. The search must step over them, yet they
  // still count as positions, so the item is found at index 2.
  items->Add(nullptr);
  items->Add(ZRPtr<IInterface>(NewZRData()));
  items->Add(
      ZRPtr<IInterface>(CreateDropDownItem("Show Masks", 0, false, dcsChecked, nullptr, nullptr, true)));
  EXPECT_EQ(IndexOfItemByText(*items, "Show Masks"), 2);
  EXPECT_EQ(IndexOfItemByText(*items, "show masks"), -1);
  // An entry that has no text because it is no menu item must not match an empty search text.
  EXPECT_EQ(IndexOfItemByText(*items, ""), -1);
}

TEST(DisplayMenuItems, TheLongestSubItemTextCountsCharactersNotBytes) {
  ZRPtr<TZRDisplayDropDownMenu> parent(new TZRDisplayDropDownMenu(
      nullptr, 0, "root", dcsNoChackable, nullptr,
      [](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &AAuto) {
        // Both entries have ID 0 and would otherwise be merged into one, leaving nothing to
        // compare.
        AAuto = true;
        AItems.Add(ZRPtr<IInterface>(
            CreateDropDownItem("\xC3\x84\xC3\x84\xC3\x84", 0, false, dcsChecked, nullptr, nullptr, true)));
        AItems.Add(
            ZRPtr<IInterface>(CreateDropDownItem("abcd", 0, false, dcsChecked, nullptr, nullptr, true)));
      },
      true, true));
  parent->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 0, 0), false);
  // The first text is three characters of two UTF-8 bytes each: 6 bytes but 3 characters. "abcd"
  // has 4 of both. Counting bytes would pick the first text (6 > 4); counting characters picks
  // "abcd" (4 > 3).
  EXPECT_EQ(parent->LongestSubItemText(), "abcd");
}

} // namespace display_detector_test
