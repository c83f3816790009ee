// One table over the classes of the tracker families, through the registry and the display factories: each
// record drawn by its detector with its default settings (boxes and paths, tripwire segments, lamps and the
// main light's indicator, the plate box and its cut-out), whether the record's embedded OSD layers are kept,
// which rows still draw without the "Draw Detector Infos" feature, and the settings' stored form with its two
// exceptions (the tracker's object types, the red stop's kept switches).
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes.
#include <algorithm>
#include <cmath>
#include <functional>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "analytics/second/ZRStravonRedStopMotionInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/analytics/SecondTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"
#include "video/ZRVideoCodec.h"
#include "video/ZRVideoMonitoring.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace second_tracker_rows_test {
using namespace PaperTest;
using namespace FigureTest;
using namespace secondtest;

namespace {

// A record of AClass ("Tracker" for "Trackerv20" and so on) at version 2.0 with an embedded "OSD" node.
ZRPtr<IZRData> NewRecord(const std::string &AName, ZRPtr<IZRData> &AData) {
  ZRPtr<IZRData> record = NewZRData();
  const bool versioned = AName != "SmartMetaData";
  record->WriteString("Class", versioned ? AName.substr(0, AName.size() - 3) : AName);
  AData = record->WriteZRData("Data");
  if (versioned) AData->WriteInteger("Version", 0x00020000);
  AData->WriteZRData("OSD")->WriteString("Name", "layer");
  return record;
}

void AddFigure(IZRData &AFigures, int64_t AID, TRect ABox) {
  TFigureKeys k;
  k.ID = AID;
  k.Box = Rect(U(ABox.left), U(ABox.top), U(ABox.right), U(ABox.bottom));
  k.State = "active";
  AFigures.AddZRData(FigureNode(k));
}

// The source picture of smart metadata: as wide and high as the target (128 x 112), so that its pixels are the
// target's.
constexpr int32_t kSourceWidth = 128, kSourceHeight = 112;

ZRPtr<IZRVideoFrame> SourceFrame() {
  return classictest::FrameOfRecord(classictest::CustomFrameRecord(kSourceWidth, kSourceHeight));
}

// Smart metadata's units: 16380 for the whole width or height of the source picture.
int32_t Normalised(int32_t APixel, int32_t ASize) { return int32_t(std::lround(APixel * 16380.0 / ASize)); }

// Frame AFrame of a scene per class.
ZRPtr<IZRData> SceneRecord(const std::string &AName, int32_t AFrame) {
  ZRPtr<IZRData> data;
  ZRPtr<IZRData> record = NewRecord(AName, data);
  if (AName == "Trackerv20" || AName == "HikvisionTrackerv20") {
    // An object moving right along row 60.
    AddFigure(*data->WriteZRData("Figures"), 1, Rect(10 + 6 * AFrame, 50, 30 + 6 * AFrame, 70));
  } else if (AName == "SmartMetaData") {
    // The same object by its centre and size.
    ZRPtr<IZRData> figure = data->WriteZRData("Figures")->AddZRData();
    figure->WriteInt64("TargetID", 1);
    figure->WriteInteger("CenterX", Normalised(20 + 6 * AFrame, kSourceWidth));
    figure->WriteInteger("CenterY", Normalised(60, kSourceHeight));
    figure->WriteInteger("Width", Normalised(20, kSourceWidth));
    figure->WriteInteger("Height", Normalised(20, kSourceHeight));
  } else if (AName == "AlarmDetectorMultiTripwirev20" || AName == "AlarmDetectorWrongTurnv20") {
    ZRPtr<IZRData> group = data->WriteZRData("LineGroups")->AddZRData();
    group->WriteZRData("Lines", Segments({Point(10, 30), Point(60, 30), Point(110, 30)}));
    group->WriteZRData("IndexesOfCrossedLines")->AddInteger(1);
  } else if (AName == "AlarmDetectorRedStopv20") {
    data->WriteZRData("Lines", Segments({Point(10, 80), Point(60, 80), Point(110, 80)}));
    data->WriteZRData("IndexesOfCrossedLines")->AddInteger(1);
    ZRPtr<IZRData> lamp = data->WriteZRData("TrafficLight")->WriteZRData("LightComponents")->AddZRData();
    lamp->WriteString("Type", "MainGreen");
    lamp->WriteBoolean("State", true);
    lamp->WriteInteger("X", U(20));
    lamp->WriteInteger("Y", U(20));
  } else if (AName == "AlarmDetectorANPRv20") {
    ZRPtr<IZRData> reading = data->WriteZRData("PlateData")->AddZRData();
    reading->WriteString("Text", "AB");
    reading->WriteZRData("PlateFrame")
        ->AddInt16Array(TInt16Array(std::vector<int16_t>{int16_t(U(10)), int16_t(U(40)), int16_t(U(40)),
                                                         int16_t(U(40)), int16_t(U(40)), int16_t(U(50))}));
  }
  return record;
}

} // namespace

class TrackerFamilyRows : public TPaperDrawTest {
public:
  using TPaperDrawTest::ExpectPixel;
  using TPaperDrawTest::Pixel;

protected:
  void SetUp() override {
    TPaperDrawTest::SetUp();
    ASSERT_EQ(DirectXResourceMgr->CreateRenderTarget(DX.get(), kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                     D3DMULTISAMPLE_NONE, 0, FALSE, Source),
              S_OK);
    Dev()->ColorFill(DirectXResourceMgr->GetSurface(Source)->Surface.Get(), nullptr, 0xFF0000FF);
  }
  void TearDown() override {
    DirectXResourceMgr->DeleteSurface(Source);
    TPaperDrawTest::TearDown();
  }
  int32_t Source = -1;
};

TEST_F(TrackerFamilyRows, EachRecordDrawsItsShapesAndKeepsItsOSDAsItsRowSays) {
  struct TCase {
    const char *Name;
    bool OSDKept; // the record's embedded OSD layers
    std::function<void(TrackerFamilyRows &)> Check;
  } cases[] = {
      {"Trackerv20", true,
       [](TrackerFamilyRows &T) {
         T.ExpectPixel(58, 50, TRgb{255, 255, 0}); // the corner mark of the last frame's box
         const TRgb path = Rgb(T.Pixel(40, 60));   // its path behind it, in the palette colour of ID 1
         EXPECT_TRUE(path.G > 0 && path.R == 0 && path.B == 0) << path.R << "," << path.G << "," << path.B;
       }},
      {"HikvisionTrackerv20", false, [](TrackerFamilyRows &T) { T.ExpectPixel(58, 50, TRgb{255, 255, 0}); }},
      {"SmartMetaData", false,
       [](TrackerFamilyRows &T) {
         T.ExpectPixel(58, 50, TRgb{255, 255, 0});
         const TRgb path = Rgb(T.Pixel(40, 60));
         EXPECT_TRUE(path.G > 0 && path.R == 0 && path.B == 0) << path.R << "," << path.G << "," << path.B;
       }},
      {"AlarmDetectorMultiTripwirev20", true,
       [](TrackerFamilyRows &T) {
         EXPECT_GT(Rgb(T.Pixel(35, 30)).G, 0);
         EXPECT_GT(Rgb(T.Pixel(85, 30)).R, 0);
       }},
      {"AlarmDetectorWrongTurnv20", false, [](TrackerFamilyRows &T) { EXPECT_GT(Rgb(T.Pixel(85, 30)).R, 0); }},
      {"AlarmDetectorRedStopv20", false,
       [](TrackerFamilyRows &T) {
         T.ExpectPixel(20, 20, TRgb{0, 220, 0});  // the lit green lamp
         T.ExpectPixel(121, 105, TRgb{0, 220, 0}); // the indicator
         // The stop line, settings having switched it on: its second segment crossed.
         EXPECT_GT(Rgb(T.Pixel(35, 80)).G, 0);
         EXPECT_GT(Rgb(T.Pixel(85, 80)).R, 0);
       }},
      {"AlarmDetectorANPRv20", false,
       [](TrackerFamilyRows &T) {
         T.ExpectPixel(64, 2, TRgb{255, 255, 255}); // the plate box at the top
         T.ExpectPixel(kWidth - 5, kHeight - 3, TRgb{0, 0, 255}); // the cut-out from the picture
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    // Smart metadata needs its source picture's size; the other records are in virtual units.
    const ZRPtr<IZRVideoFrame> source = std::string(c.Name) == "SmartMetaData" ? SourceFrame() : nullptr;
    const ZRPtr<IZRMotionInfo> first = CreateMotionInfo(SceneRecord(c.Name, 0), source);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetClassName(), c.Name);
    const ZRPtr<IZRPelluxMotionInfo> pellux = first.As<IZRPelluxMotionInfo>();
    EXPECT_EQ(pellux && pellux->GetPelluxOSDInfo(), c.OSDKept);
    std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(TGUID{1, 2, 3, {}}, first, Source, DX.get());
    if (auto *tracker = dynamic_cast<TZRPelluxTrackerDisplayDetector *>(detector.get()))
      tracker->SetTickSource([] { return uint64_t(1000); });
    for (int32_t frame = 1; frame <= 8; ++frame)
      detector->UpDate(CreateMotionInfo(SceneRecord(c.Name, frame), source), Source);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(c.Name);
    // The OSD item comes only with kept layers.
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector->OnCollectOSDItems(nullptr, *items, settings.get());
    EXPECT_EQ(IndexOfItemByText(*items, "OSD") >= 0, c.OSDKept);
    detector->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false), settings.get());
    ExpectRestingStates();
    c.Check(*this);
  }
}

TEST_F(TrackerFamilyRows, WithoutTheDetectorInfosFeatureTheRedStopStillDrawsButNotTheMultiTripwire) {
  struct TFeatures {
    const TZRAvailableFeatures Saved = AvailableFeatures;
    ~TFeatures() { AvailableFeatures = Saved; }
  } restore;
  AvailableFeatures = TZRAvailableFeatures(ZRAllFeatures & ~zfDrawDetectorInfos);
  const struct {
    const char *Name;
    TPoint Probe;
    bool Drawn;
  } cases[] = {{"AlarmDetectorRedStopv20", {20, 20}, true}, {"AlarmDetectorMultiTripwirev20", {35, 30}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(SceneRecord(c.Name, 0), nullptr);
    ASSERT_TRUE(info);
    // Both classes answer the feature (the instance's menu asks them).
    EXPECT_FALSE(info->GetSelf()->CanShow());
    info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false));
    const TRgb probe = Rgb(Pixel(c.Probe.x, c.Probe.y));
    EXPECT_EQ(probe.R + probe.G + probe.B > 0, c.Drawn);
  }
}

TEST(TrackerFamilySettings, StoredNodesLoadBackWithTheirTwoExceptions) {
  for (const char *name : {"Trackerv20", "HikvisionTrackerv20", "SmartMetaData", "AlarmDetectorMultiTripwirev20",
                           "AlarmDetectorWrongTurnv20", "AlarmDetectorRedStopv20", "AlarmDetectorANPRv20"}) {
    SCOPED_TRACE(name);
    // The stored node of a new object with every switch turned over: a fresh object loads it as it stands.
    std::unique_ptr<TZRBaseDisplayDetectorSettings> made = CreateDisplayDetectorSettings(name);
    const ZRPtr<IZRData> node = made->SaveToZRData();
    int32_t switches = 0;
    for (int32_t i = 0; i < node->GetCount(); ++i)
      if (node->GetDataType(i) == dtBoolean) {
        node->SetBooleanAt(i, !node->GetBooleanAt(i));
        ++switches;
      }
    EXPECT_GT(switches, 0);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> loaded = CreateDisplayDetectorSettings(name);
    loaded->LoadFromZRData(node);
    EXPECT_EQ(loaded->SaveToZRData()->SaveToBytes(), node->SaveToBytes());
  }
  // The tracker's object types: off when made, on from a node without the key.
  std::unique_ptr<TZRBaseDisplayDetectorSettings> tracker = CreateDisplayDetectorSettings("Trackerv20");
  auto &t = dynamic_cast<TZRPelluxTrackerDisplayDetectorSettings &>(*tracker);
  EXPECT_FALSE(t.ShowObjectType());
  t.LoadFromZRData(NewZRData());
  EXPECT_TRUE(t.ShowObjectType());
  // The red stop keeps a switch whose key the node lacks, and loads one it has.
  std::unique_ptr<TZRBaseDisplayDetectorSettings> red = CreateDisplayDetectorSettings("AlarmDetectorRedStopv20");
  auto &r = dynamic_cast<TZRStravonRedStopDisplayDetectorSettings &>(*red);
  r.SetValue(soShowForbiddenLine, false);
  r.SetValue(soShowMainTrafficLight, false);
  ZRPtr<IZRData> partial = NewZRData();
  partial->WriteBoolean("ShowMainTrafficLight", true);
  r.LoadFromZRData(partial);
  EXPECT_FALSE(r.Value(soShowForbiddenLine));
  EXPECT_TRUE(r.Value(soShowMainTrafficLight));
  EXPECT_TRUE(r.Value(soShowAdditionalTrafficLights));
}

} // namespace second_tracker_rows_test
