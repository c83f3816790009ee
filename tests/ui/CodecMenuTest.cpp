// The context menu of a codec instance built over detectors that fake records make: its root, the detector
// entries and their options, the host's items, and what clicks change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analytics/ZRTrackerInfo.h"
#include "codec/ZRCodecDetectors.h"
#include "codec/ui/ZRCodecConfigureForm.h"
#include "display/ZRDisplayRegistration.h"
#include "display/ZRVideoFeatures.h"
#include "tests/analytics/FakeInfo.h"
#include "video/ZRGPUSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_menu_test {
using namespace analyticstest;

namespace {

constexpr TGUID kA = TGUID::Parse("{C0000000-0000-4000-8000-00000000000A}");
constexpr TGUID kB = TGUID::Parse("{C0000000-0000-4000-8000-00000000000B}");

class TFakeInstance : public IZRCodecMenuInstance {
public:
  TZRCodecDetectors Detectors;
  bool HW = false;
  bool SW = false;
  std::atomic<bool> ShowLabels{true};
  std::atomic<int> Refs{0};
  TZRCodecDetectors &MenuDetectors() override { return Detectors; }
  bool MenuHWAcceleration() override { return HW; }
  bool MenuSoftwareMode() override { return SW; }
  bool MenuShowLabels() override { return ShowLabels; }
  void MenuSetShowLabels(bool AValue) override { ShowLabels = AValue; }
  bool MenuAddRef() override {
    ++Refs;
    return true;
  }
  void MenuRelease() override { --Refs; }

  // One frame with the records.
  void Frame(std::initializer_list<std::pair<TGUID, ZRPtr<IZRData>>> ARecords) {
    TZRVideoFrameMotionInfos infos;
    for (const auto &[id, record] : ARecords)
      infos.AddMotionInfoData(id, "detector", record);
    Detectors.UpDateDetectors(0, infos, nullptr);
  }
};

ZRPtr<IZRData> Named(ZRPtr<IZRData> ARecord, const char *AName) {
  if (AName) ARecord->WriteText("DisplayName", AName);
  return ARecord;
}

ZRPtr<IZRData> TrackerRecord() {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  record->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures");
  return record;
}

std::vector<std::string> Names(IZRPopUpItem &AItem) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < AItem.SubItemCount(); ++i)
    names.push_back(AItem.SubItem(i)->GetName());
  return names;
}

struct THost {
  TZRCodecConfigureForm *Form = nullptr;
  static void BeforePopUp(void *AData) {
    auto *host = static_cast<THost *>(AData);
    host->Form->AddPopupItem(CreatePopUpItem("Tools", {}, nullptr, false), "", {}, false, true);
    host->Form->AddPopupItem(CreatePopUpItem(SHideLabel, {}, nullptr, true), "", {}, false, true);
  }
};

class CodecMenuTest : public testing::Test {
protected:
  TFakeClassesScope Fakes;
  TFakeInstance Instance;
  TZRCodecConfigureForm Form{Instance};
  ZRPtr<IZRPopUpItem> Item(const std::string &AName) { return Form.PopUpMgr().GetItem(AName); }
};

} // namespace

TEST_F(CodecMenuTest, RootWithAndWithoutHardwarePictures) {
  Form.BuildMenu();
  EXPECT_EQ(Names(*Form.PopUpMgr().Root()),
            (std::vector<std::string>{SOriginalVideo, "-", SDetectorInfos, SHideLabel}));
  // Decided at the first opening only.
  Instance.HW = true;
  Form.BuildMenu();
  EXPECT_EQ(Form.UseHWAcceleration(), TZRHWAccelerationOffer::hwNo);
  EXPECT_EQ(Item(SHardwareAcceleration), nullptr);

  TFakeInstance hw;
  hw.HW = true;
  TZRCodecConfigureForm form(hw);
  form.BuildMenu();
  form.BuildMenu();
  EXPECT_EQ(Names(*form.PopUpMgr().Root()), (std::vector<std::string>{SOriginalVideo, "-", SDetectorInfos,
                                                                      SHardwareAcceleration, SHideLabel}));
}

// "Hardware Acceleration" is the user's hardware-decoding switch, which the library's start turns on wherever
// the adapter has a hardware image format: its click turns hardware decoding off and on again, and the item
// shows the switch.
TEST_F(CodecMenuTest, HardwareAccelerationSwitchesHardwareDecodingOffAndOn) {
  const TZRVideoFeatures savedFeatures = VideoFeatures;
  InitGPUDisplaySide();
  VideoFeatures.HWImageFormat = zrpfNV12;
  // As the library's start leaves it on such an adapter.
  TZRGPUSupport::Init(false);
  TZRGPUSupport::GPUPresent = true;
  TZRGPUSupport::UseGPU = true;
  TFakeInstance hw;
  hw.HW = true;
  TZRCodecConfigureForm form(hw);
  for (const bool on : {true, false, true}) {
    form.BuildMenu();
    ZRPtr<IZRPopUpItem> accel = form.PopUpMgr().GetItem(SHardwareAcceleration);
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->GetChecked(), on);
    EXPECT_EQ(TZRGPUSupport::CanUseDecoder(zrpfNV12), on);
    accel->Click();
    EXPECT_EQ(TZRGPUSupport::UseGPU.load(), !on);
  }
  TZRGPUSupport::Init(false);
  VideoFeatures = savedFeatures;
}

TEST_F(CodecMenuTest, TheCodecsHideLabelReplacesTheHosts) {
  THost host{&Form};
  Form.SetOnBeforePopUpEvent({&THost::BeforePopUp, &host});
  Form.BuildMenu();
  EXPECT_EQ(Names(*Form.PopUpMgr().Root()),
            (std::vector<std::string>{SOriginalVideo, "-", SDetectorInfos, "Tools", SHideLabel}));
  ZRPtr<IZRPopUpItem> hide = Item(SHideLabel);
  EXPECT_FALSE(hide->GetChecked());
  hide->Click();
  EXPECT_FALSE(Instance.ShowLabels);
  Form.BuildMenu();
  EXPECT_TRUE(Item(SHideLabel)->GetChecked());
  // The host's sub-item and free-standing items.
  ZRPtr<IZRPopUpItem> tools = Item("Tools");
  ZRPtr<IZRPopUpItem> sub = Form.AddPopupItem(tools, "Inner", {}, true, false);
  ASSERT_TRUE(sub);
  EXPECT_EQ(Names(*tools), std::vector<std::string>{"Inner"});
  EXPECT_TRUE(sub->GetChecked());
  EXPECT_EQ(Form.AddPopupItem(nullptr, "Free", {}, false, false)->GetName(), "Free");
}

TEST_F(CodecMenuTest, DetectorInfosListsNamedDetectorsAndIsDisabledWithoutAny) {
  Form.BuildMenu();
  EXPECT_FALSE(Item(SDetectorInfos)->GetEnabled());
  Instance.Frame({{kA, Named(FakeRecord("TestFake", {.Name = "a"}), "Entry A")},
                  {kB, Named(FakeRecord("TestFake", {.Name = "b"}), "")}});
  Form.BuildMenu();
  ZRPtr<IZRPopUpItem> infos = Item(SDetectorInfos);
  EXPECT_TRUE(infos->GetEnabled());
  EXPECT_EQ(Names(*infos), std::vector<std::string>{"Entry A"});
  // A click switches the detector on, the next opening shows it checked, a second click off.
  ZRPtr<IZRPopUpItem> a = infos->GetItem("Entry A");
  EXPECT_FALSE(a->GetChecked());
  a->Click();
  EXPECT_TRUE(Instance.Detectors.IsDetectorVisible(kA));
  Form.BuildMenu();
  EXPECT_TRUE(Item(SDetectorInfos)->GetItem("Entry A")->GetChecked());
  Item(SDetectorInfos)->GetItem("Entry A")->Click();
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(kA));
  // Software mode draws no detector: the entry says so, in their place, and cannot be opened.
  Instance.SW = true;
  Form.BuildMenu();
  EXPECT_EQ(Names(*Form.PopUpMgr().Root()),
            (std::vector<std::string>{SOriginalVideo, "-", SSoftwareModeDetectors, SHideLabel}));
  EXPECT_FALSE(Item(SSoftwareModeDetectors)->GetEnabled());
}

// A menu item knows its detector by address, and a detector made after the menu was built may take the address
// of one that went (after a jump every detector is made anew): a click on the item switches only the
// detector it was built for, never the one now found at that address.
TEST_F(CodecMenuTest, AClickNeverSwitchesADetectorTheItemWasNotBuiltFor) {
  Instance.Frame({{kA, Named(FakeRecord("TestFake", {.Name = "a"}), "Entry A")}});
  Form.BuildMenu();
  ZRPtr<IZRPopUpItem> a = Item(SDetectorInfos)->GetItem("Entry A");
  ASSERT_TRUE(a);
  Instance.Frame({{kB, Named(FakeRecord("TestFake", {.Name = "b"}), "Entry B")}});
  const TZRBaseDisplayDetector *b = nullptr;
  for (const TZRCodecDetectors::TEntry &entry : Instance.Detectors.Snapshot())
    if (entry.Detector->ID() == kB) b = entry.Detector.get();
  ASSERT_TRUE(b);
  // A's address now names B, as when B's detector was made where A's was.
  a->SetData(const_cast<TZRBaseDisplayDetector *>(b));
  a->Click();
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(kB)) << "the click switched a detector of another entry";
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(kA));
  // Built anew, the menu knows B, and B's own item switches it.
  Form.BuildMenu();
  Item(SDetectorInfos)->GetItem("Entry B")->Click();
  EXPECT_TRUE(Instance.Detectors.IsDetectorVisible(kB));
}

// A seek, a replay or a rate change reaches the next frame, which makes every detector anew: a menu opened
// before it still switches the detectors and their options, now those made anew.
TEST_F(CodecMenuTest, AClickAfterAJumpReachesTheDetectorsMadeAnew) {
  auto frame = [&] {
    Instance.Frame({{TrackerDetectorID, Named(TrackerRecord(), "Tracker")},
                    {kA, Named(FakeRecord("TestFake", {.Name = "a"}), "Entry A")}});
  };
  auto detectorOf = [&](const TGUID &AID) {
    std::shared_ptr<TZRBaseDisplayDetector> detector;
    std::shared_ptr<TZRBaseDisplayDetectorSettings> settings;
    for (const TZRCodecDetectors::TEntry &entry : Instance.Detectors.Snapshot())
      if (entry.Detector->ID() == AID) std::tie(detector, settings) = std::pair(entry.Detector, entry.Settings);
    return std::pair(detector, settings);
  };
  frame();
  Instance.Detectors.SetDetectorVisible(TrackerDetectorID, true, true, nullptr);
  Form.BuildMenu();
  ZRPtr<IZRPopUpItem> tracker = Item(SDetectorInfos)->GetItem("Tracker");
  ASSERT_TRUE(tracker);
  ZRPtr<IZRPopUpItem> paths = tracker->GetItem("Show paths"), enabled = tracker->GetItem(SEnabled);
  ZRPtr<IZRPopUpItem> a = Item(SDetectorInfos)->GetItem("Entry A");
  ASSERT_TRUE(paths && enabled && a);
  const auto before = detectorOf(TrackerDetectorID).first;

  Instance.Detectors.FramesJumped();
  frame();
  ASSERT_NE(detectorOf(TrackerDetectorID).first, before) << "the jump made no detector anew";
  paths->Click();
  const auto settings = detectorOf(TrackerDetectorID).second;
  ASSERT_TRUE(settings);
  EXPECT_FALSE(dynamic_cast<TZRTrackerDisplayDetectorSettings &>(*settings).ShowPaths());
  a->Click();
  EXPECT_TRUE(Instance.Detectors.IsDetectorVisible(kA));
  enabled->Click();
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(TrackerDetectorID));
}

TEST_F(CodecMenuTest, AVisibleTrackerShowsEnabledASeparatorAndItsOptions) {
  Instance.Frame({{TrackerDetectorID, Named(TrackerRecord(), "Tracker")}});
  Form.BuildMenu();
  ZRPtr<IZRPopUpItem> tracker = Item(SDetectorInfos)->GetItem("Tracker");
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->SubItemCount(), 0); // off: no sub-menu
  tracker->Click();
  ASSERT_TRUE(Instance.Detectors.IsDetectorVisible(TrackerDetectorID));
  Form.BuildMenu();
  tracker = Item(SDetectorInfos)->GetItem("Tracker");
  EXPECT_EQ(Names(*tracker), (std::vector<std::string>{SEnabled, "-", "Show mask", "Show paths",
                                                       "Show object type", "Show advanced info"}));
  EXPECT_EQ(tracker->GetEvent().Code, nullptr);
  ZRPtr<IZRPopUpItem> paths = tracker->GetItem("Show paths");
  EXPECT_TRUE(paths->GetChecked());
  EXPECT_TRUE(paths->GetEnabled());
  paths->Click();
  Form.BuildMenu();
  EXPECT_FALSE(Item(SDetectorInfos)->GetItem("Tracker")->GetItem("Show paths")->GetChecked());
  // An option of a menu built before the detector was switched off changes nothing.
  ZRPtr<IZRPopUpItem> stale = Item(SDetectorInfos)->GetItem("Tracker")->GetItem("Show mask");
  Item(SDetectorInfos)->GetItem("Tracker")->GetItem(SEnabled)->Click();
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(TrackerDetectorID));
  stale->Click();
  Instance.Detectors.SetDetectorVisible(TrackerDetectorID, true, true, nullptr);
  Form.BuildMenu();
  EXPECT_TRUE(Item(SDetectorInfos)->GetItem("Tracker")->GetItem("Show mask")->GetChecked());
}

TEST_F(CodecMenuTest, WithoutUINothingOpensAndNothingIsHeld) {
  // No application and no display: this program never has UI.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  Form.ShowInstancePopup(10, 10);
  EXPECT_FALSE(Form.MenuOpen());
  EXPECT_EQ(Instance.Refs, 0);
}

// The menu built and clicked on one thread while another draws frames with the same detectors (the
// ThreadSanitizer run checks that no detector or settings object is touched without the detectors' lock).
TEST_F(CodecMenuTest, MenuBuiltAndClickedWhileFramesAreDrawn) {
  Instance.Frame(
      {{TrackerDetectorID, Named(TrackerRecord(), "Tracker")}, {kA, Named(FakeRecord("TestFake", {}), "A")}});
  std::atomic<bool> stop{false};
  std::thread render([&] {
    const TZRDXRect panel(0, 0, 64, 48), full(0, 0, 1, 1);
    while (!stop) {
      TZRVideoFrameMotionInfos infos;
      infos.AddMotionInfoData(TrackerDetectorID, "detector", Named(TrackerRecord(), "Tracker"));
      infos.AddMotionInfoData(kA, "detector", Named(FakeRecord("TestFake", {}), "A"));
      Instance.Detectors.DrawFrameInfos(0, infos, nullptr, panel, full);
    }
  });
  int clicks = 0;
  for (int i = 0; i < 200; ++i) {
    Form.BuildMenu();
    ZRPtr<IZRPopUpItem> tracker = Item(SDetectorInfos)->GetItem("Tracker");
    ASSERT_TRUE(tracker);
    if (tracker->SubItemCount() > 2) {
      tracker->GetItem("Show paths")->Click();
      tracker->GetItem(SEnabled)->Click();
    } else {
      tracker->Click();
    }
    ++clicks;
    Item(SDetectorInfos)->GetItem("A")->Click();
  }
  stop = true;
  render.join();
  // Every opening switched the tracker over once, ending where it started.
  EXPECT_EQ(clicks % 2, 0);
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(TrackerDetectorID));
  EXPECT_FALSE(Instance.Detectors.IsDetectorVisible(kA));
}

TEST_F(CodecMenuTest, AVersion2DetectorOffersItsOSDWhichOpensItsLayersOnceOn) {
  // A cover record carrying an embedded OSD of one layer.
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorCover");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  data->WriteZRData("OSD")->WriteZRData("FrameInfo")->WriteZRData("Osd")->WriteString("Name", "Root");
  Instance.Frame({{kA, Named(record, "Cover")}});
  Form.BuildMenu();
  Item(SDetectorInfos)->GetItem("Cover")->Click();
  Form.BuildMenu();
  ZRPtr<IZRPopUpItem> cover = Item(SDetectorInfos)->GetItem("Cover");
  ASSERT_TRUE(cover);
  EXPECT_EQ(Names(*cover), (std::vector<std::string>{SEnabled, "-", "OSD", "Show Masks"}));
  // Off: unchecked, without sub-items, and still clickable.
  ZRPtr<IZRPopUpItem> osd = cover->GetItem("OSD");
  EXPECT_FALSE(osd->GetChecked());
  EXPECT_TRUE(osd->GetEnabled());
  EXPECT_EQ(osd->SubItemCount(), 0);
  osd->Click();
  Form.BuildMenu();
  osd = Item(SDetectorInfos)->GetItem("Cover")->GetItem("OSD");
  EXPECT_TRUE(osd->GetChecked());
  EXPECT_EQ(Names(*osd), (std::vector<std::string>{"OSD", "-", "Show Layers"}));
  // "Show Layers" opens the dialog on the UI thread; without UI nothing opens and nothing breaks.
  osd->GetItem("Show Layers")->Click();
  // The switch inside the sub-menu turns the OSD off again.
  osd->GetItem("OSD")->Click();
  Form.BuildMenu();
  EXPECT_FALSE(Item(SDetectorInfos)->GetItem("Cover")->GetItem("OSD")->GetChecked());
}

// Two cameras share the settings file, both with the tracker on and its paths shown. "Show paths" switched off
// in the first camera's menu is what the next start reads, though the second camera's instance, which the user
// left alone, writes last.
TEST(CodecMenuSettings, AnOptionSwitchedOffInOneCamerasMenuIsKeptThoughAnotherWritesLast) {
  TFakeClassesScope fakes;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("codec-menu-settings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const TZRCodecSettingsFiles files{(dir / "Codec/KorvaneVideoCodecSettings.zrd").string(), ""};
  std::filesystem::create_directories(dir / "Codec");
  {
    ZRPtr<IZRData> states = NewZRData();
    states->WriteZRData("DetectorStates")
        ->WriteZRData(GUIDToAnsiString(TrackerDetectorID), TZRTrackerDisplayDetectorSettings().SaveToZRData());
    states->SaveToFile(files.UserFile);
  }
  auto showsPaths = [&](TZRCodecDetectors &ADetectors) {
    std::optional<bool> paths;
    for (const auto &[id, tree] : ADetectors.SavedDetectorStates())
      if (id == TrackerDetectorID) paths = tree->ReadBoolean("ShowPaths", false);
    return paths;
  };
  TFakeInstance first, second;
  TZRCodecConfigureForm firstMenu{first}, secondMenu{second};
  for (TFakeInstance *camera : {&first, &second}) {
    camera->Detectors.LoadCodecSettings(files);
    camera->Frame({{TrackerDetectorID, Named(TrackerRecord(), "Tracker")}});
    ASSERT_TRUE(camera->Detectors.IsDetectorVisible(TrackerDetectorID));
  }
  firstMenu.BuildMenu();
  firstMenu.PopUpMgr().GetItem(SDetectorInfos)->GetItem("Tracker")->GetItem("Show paths")->Click();
  first.Detectors.SaveCodecSettings(files);
  second.Detectors.SaveCodecSettings(files);
  TZRCodecDetectors next;
  next.LoadCodecSettings(files);
  EXPECT_EQ(showsPaths(next), std::optional<bool>(false));
  std::filesystem::remove_all(dir);
}

} // namespace codec_menu_test
