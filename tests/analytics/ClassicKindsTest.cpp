// The classic infos over their table: every row creates its info through the registry (its own interface and
// the interfaces it extends), and the factories give its display detector and settings; one table of records
// drawn on the software device, each checked by the texts it writes and by pixels probed where the geometry
// puts its shapes; settings that round-trip, load their load defaults from an empty node and flip on a click.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes, so U(16) is 16 pixels.
#include <algorithm>
#include <functional>
#include <typeinfo>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ZRDirectionInfo.h"
#include "analytics/classic/ZREntryInfo.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

using namespace PaperTest;
using namespace FigureTest;
using namespace classictest;

namespace {

constexpr TRgb kGreen{0, 255, 0}, kRed{255, 0, 0}, kYellow{255, 255, 0}, kNone{0, 0, 0};
// The paper's default area fill 0x6000C800 over black.
const TRgb kArea{0, Blend(0xC8, 0, 0x60), 0};

struct TProbe {
  int32_t X, Y;
  TRgb Want;
  int Tolerance = 1;
};

struct TDrawCase {
  const char *Name;
  std::function<ZRPtr<IZRData>()> Record;
  std::vector<std::string> Texts;   // each written at least once
  std::vector<std::string> NoTexts; // none of these
  std::vector<TProbe> Probes;
  bool WithTracker = false; // the frame carries TrackerScene()
};

// Drawn without settings (the detector off) into the whole target.
const std::vector<TDrawCase> &DrawCases() {
  static const std::vector<TDrawCase> cases = {
      {"entry: area, objects by alarm degree, object types shown without settings",
       [] {
         TRecordBuilder r("AlarmDetectorEntry");
         r.Area("Area", PixelSquare(8, 8, 40));
         r.Figure(PixelBox(60, 10, 40, 30)).Set("AlarmPercent", 0.0).Set("ObjectType", "Human");
         r.Figure(PixelBox(60, 60, 40, 30)); // no AlarmPercent: 1.0, red
         return r.Done();
       },
       {"Human"},
       {},
       {{20, 20, kArea}, {60, 10, kGreen, 0}, {60, 60, kRed, 0}, {80, 25, kNone, 0}}},
      {"speeding: the speed under boxes over 30 pixels only",
       [] {
         TRecordBuilder r("AlarmDetectorSpeeding");
         r.Figure(PixelBox(10, 10, 40, 31)).Set("Speed", 72);
         r.Figure(PixelBox(60, 10, 40, 30)).Set("Speed", 55);
         return r.Done();
       },
       {"72km/h"},
       {"55km/h"},
       {{10, 10, kRed, 0}}},
      {"intelligent motion: drawn as an entry record, object type off",
       [] {
         TRecordBuilder r("AlarmDetectorIntelligentMotion");
         r.Area("Area", PixelSquare(8, 8, 40));
         r.Figure(PixelBox(60, 10, 40, 30)).Set("AlarmPercent", 0.5).Set("ObjectType", "Vehicle");
         return r.Done();
       },
       {},
       {"Vehicle"},
       {{20, 20, kArea}, {60, 10, {128, 128, 0}, 0}}},
      {"direction: corners in three stops, arrows with and without a direction",
       [] {
         TRecordBuilder r("AlarmDetectorDirection");
         r.Data()->WriteInteger("LocationX", U(100));
         r.Data()->WriteInteger("LocationY", U(90));
         r.Data()->WriteDouble("Target_deg", 0);
         r.Data()->WriteDouble("Max_delta_deg", 30);
         r.Figure(PixelBox(10, 10, 40, 30)).Set("AlarmPercent", 0.5).Set("Deg_X", 3).Set("Deg_Y", 4);
         r.Figure(PixelBox(10, 60, 40, 30)).Set("AlarmPercent", 0.0); // (0, 0): corners, no arrow
         return r.Done();
       },
       {},
       {},
       // Yellow corners at 0.5 (the three-stop colour), green at 0; the first arrow runs from the box centre
       // (30, 25) by (15, 20) and is filled yellow; the second box's centre stays black.
       {{10, 10, kYellow, 0}, {10, 60, kGreen, 0}, {36, 33, kYellow, 0}, {30, 75, kNone, 0}}},
  };
  return cases;
}

class ClassicDraw : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
};

} // namespace

TEST(ClassicKinds, EveryRowCreatesItsInfoAndItsFactoriesClasses) {
  for (const TZRClassicKind *kind : ClassicKinds()) {
    SCOPED_TRACE(kind->Name);
    TRecordBuilder r(kind->Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), kind->Name);
    for (const TZRClassicKind *k = kind; k; k = k->Base) EXPECT_TRUE(info.As<IZRClassicInfo>()) << k->InfoClass;
    void *asked = nullptr;
    for (const TZRClassicKind *k = kind; k; k = k->Base) {
      ASSERT_EQ(info->QueryInterface(k->InterfaceID, &asked), S_OK);
      info->Release();
    }
    EXPECT_EQ(info.As<IZRClassicInfo>()->ClassicData().GetMotionDetectorClassName(), kind->Name);
    const TZRAnalyticsFamily *family = FindAnalyticsFamily(kind->Name);
    ASSERT_NE(family, nullptr);
    EXPECT_STREQ(family->InfoClass, kind->InfoClass);
    const std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, 3, nullptr);
    const bool own = std::string(family->DisplayClass) != "TZRBaseDisplayDetector";
    EXPECT_EQ(detector->UsePopUpSubMenu(), own);
    EXPECT_EQ(detector->ObjectClass(), kind->Name);
    EXPECT_EQ(info->GetSourceSurface(), 3);
    const std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(kind->Name);
    // A settings class of its own: the generic one, or the row's own class.
    EXPECT_EQ(typeid(*settings) != typeid(TZRBaseDisplayDetectorSettings),
              std::string(family->SettingsClass) != "TZRBaseDisplayDetectorSettings");
  }
}

TEST_F(ClassicDraw, EachRecordDrawsItsShapesAndTexts) {
  for (const TDrawCase &c : DrawCases()) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TRecordingFontScope font(*DX);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(c.Record(), nullptr);
    ASSERT_TRUE(info);
    std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, DX.get());
    detector->Draw(View(), nullptr);
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    std::vector<std::string> texts;
    for (const auto &d : font.Take()) texts.push_back(d.Text);
    for (const std::string &t : c.Texts) EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    for (const std::string &t : c.NoTexts) EXPECT_EQ(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    for (const TProbe &p : c.Probes) ExpectPixel(p.X, p.Y, p.Want, p.Tolerance);
  }
}

TEST_F(ClassicDraw, MaskOnlyDrawsTheAreaWithoutObjects) {
  TRecordBuilder r("AlarmDetectorEntry");
  r.Area("Area", PixelSquare(8, 8, 40));
  r.Figure(PixelBox(60, 10, 40, 30));
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  TZRMotionInfoRenderingData view = View();
  view.FMaskOnly = true;
  info->Draw(DX.get(), view);
  ExpectPixel(20, 20, kArea, 1);
  ExpectPixel(60, 10, kNone);
}

TEST(ClassicFigures, EntryAndDirectionFiguresReadTheirKeys) {
  TRecordBuilder r("AlarmDetectorDirection");
  r.Figure(Rect(1, 2, 3, 4)).Set("AlarmPercent", 0.76).Set("Deg_X", 3).Set("Deg_Y", 4);
  r.Figure(Rect(1, 2, 3, 4)).Set("AlarmPercent", 0.75);
  r.Figure(Rect(1, 2, 3, 4)).Set("AlarmPercent", std::nan(""));
  const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
  ASSERT_TRUE(info);
  const TZRFigureList &figures = info->ClassicData().Figures();
  ASSERT_EQ(figures.size(), 3u);
  const auto *first = static_cast<const TZRDirectionFigure *>(figures[0].get());
  EXPECT_TRUE(first->Tracked());
  EXPECT_FLOAT_EQ(first->ArrowVector().x, 15);
  EXPECT_FLOAT_EQ(first->ArrowVector().y, 20);
  EXPECT_FALSE(figures[1]->Tracked());
  EXPECT_DOUBLE_EQ(static_cast<const TZRDirectionFigure *>(figures[2].get())->AlarmPercent(), 1.0);
  EXPECT_EQ(figures[2]->Color(), 0xFFFF0000u);
  EXPECT_EQ(info->GetKorviFigureCount(), 3u);
  // The three-stop colour by alarm degree.
  const std::pair<double, uint32_t> stops[] = {
      {0, 0xFF00FF00}, {0.25, 0xFF80FF00}, {0.5, 0xFFFFFF00}, {0.75, 0xFFFF8000}, {1, 0xFFFF0000}};
  for (const auto &[degree, color] : stops) {
    TZRDirectionFigure f(TSize{0, 0}, "Figure_Id");
    ZRPtr<IZRData> node = NewZRData();
    node->WriteDouble("AlarmPercent", degree);
    f.LoadFromZRData(node);
    EXPECT_EQ(f.ThreeStopColor(), color) << degree;
  }
}

TEST(ClassicColours, AlarmGradientByDegree) {
  const std::pair<double, uint32_t> cases[] = {
      {0, 0xFF00FF00}, {1, 0xFFFF0000}, {0.5, 0xFF808000}, {2, 0xFFFF0000}, {-1, 0xFF00FF00}};
  for (const auto &[degree, color] : cases) EXPECT_EQ(AlarmGradientColor(degree), color) << degree;
}

TEST(ClassicFigures, EntryBoxComesFromItsOwnKeysAndTheAlarmedBoundJoinsThem) {
  TRecordBuilder r("AlarmDetectorEntry");
  r.Figure(Rect(10, 20, 30, 40)).Set("AlarmPercent", 0.3).Set("Detected", true);
  r.Figure(Rect(5, 25, 50, 35));
  r.Data()->ReadZRData("Figures")->ReadZRData(1)->WriteZRData("BoundingBox")->WriteInteger("X1", 999);
  const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
  ASSERT_TRUE(info);
  const auto &data = static_cast<TZREntryInfoData &>(info->ClassicData());
  EXPECT_TRUE(data.Figures()[0]->Tracked());
  EXPECT_FALSE(data.Figures()[1]->Tracked());
  EXPECT_EQ(data.Figures()[1]->Rect().left, 5);
  TZRDXRect bound;
  ASSERT_TRUE(data.GetAlarmedFiguresBound(bound));
  EXPECT_EQ(bound, TZRDXRect(5, 20, 50, 40));

  TRecordBuilder empty("AlarmDetectorEntry");
  const ZRPtr<IZRClassicInfo> none = CreateMotionInfo(empty.Done(), nullptr).As<IZRClassicInfo>();
  EXPECT_FALSE(static_cast<TZREntryInfoData &>(none->ClassicData()).GetAlarmedFiguresBound(bound));
}

// ---- Settings ------------------------------------------------------------------------------------------------

namespace {

struct TSettingsCase {
  const char *Name;
  std::vector<std::pair<std::string, bool>> Constructed; // key, value after construction
  std::vector<std::pair<std::string, bool>> Loaded;      // key, value loaded from an empty node
  std::vector<std::pair<std::string, int32_t>> Items;    // menu text, item ID, in order
};

const TSettingsCase kSettingsCases[] = {
    {"AlarmDetectorEntry", {{"ShowObjectType", true}}, {{"ShowObjectType", true}}, {{"Show object type", 0}}},
    {"AlarmDetectorSpeeding", {{"ShowObjectType", true}}, {{"ShowObjectType", true}}, {{"Show object type", 0}}},
    {"AlarmDetectorDirection", {{"ShowDirection", true}}, {{"ShowDirection", true}}, {{"Show direction", 0}}},
    {"AlarmDetectorUnstopping", {{"ShowDirection", true}}, {{"ShowDirection", true}}, {{"Show direction", 0}}},
};

} // namespace

TEST(ClassicSettings, ConstructLoadSaveOfferAndFlip) {
  for (const TSettingsCase &c : kSettingsCases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(c.Name);
    ZRPtr<IZRData> saved = settings->SaveToZRData();
    ASSERT_EQ(saved->GetCount(), int32_t(c.Constructed.size()));
    for (const auto &[key, value] : c.Constructed) EXPECT_EQ(saved->ReadBoolean(key, !value), value) << key;

    settings->LoadFromZRData(NewZRData());
    saved = settings->SaveToZRData();
    for (const auto &[key, value] : c.Loaded) EXPECT_EQ(saved->ReadBoolean(key, !value), value) << key;

    // A stored node with every key inverted loads as it was written.
    ZRPtr<IZRData> inverted = NewZRData();
    for (const auto &[key, value] : c.Loaded) inverted->WriteBoolean(key, !value);
    settings->LoadFromZRData(inverted);
    saved = settings->SaveToZRData();
    for (const auto &[key, value] : c.Loaded) EXPECT_EQ(saved->ReadBoolean(key, value), !value) << key;

    // The items, bound to the settings; a click on each flips its key back.
    TRecordBuilder r(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
    ASSERT_EQ(items->GetCount(), int32_t(c.Items.size()));
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
      EXPECT_EQ(item->GetText(), c.Items[size_t(i)].first);
      EXPECT_EQ(item->GetID(), c.Items[size_t(i)].second);
      EXPECT_EQ(item->GetData(), settings.get());
      item->OnClick();
    }
    saved = settings->SaveToZRData();
    for (const auto &[key, value] : c.Loaded) EXPECT_EQ(saved->ReadBoolean(key, !value), value) << key;
  }
}

TEST_F(ClassicDraw, TheDirectionSettingReachesTheInfo) {
  TRecordBuilder r("AlarmDetectorDirection");
  r.Data()->WriteDouble("Max_delta_deg", 20);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, DX.get());
  std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings("AlarmDetectorDirection");
  // Without settings the arrow is at the panel centre (64, 56), pointing right, 21 pixels long.
  detector->Draw(View(), nullptr);
  EXPECT_TRUE(info.As<IZRClassicInfo>()->Option(coShowDirection));
  ExpectPixel(70, 56, kYellow, 255);
  EXPECT_NE(Pixel(70, 56), kBlack);
  Clear(kBlack);
  ZRPtr<IZRData> off = NewZRData();
  off->WriteBoolean("ShowDirection", false);
  settings->LoadFromZRData(off);
  detector->Draw(View(), settings.get());
  EXPECT_FALSE(info.As<IZRClassicInfo>()->Option(coShowDirection));
  EXPECT_EQ(Pixel(70, 56), kBlack);
}
