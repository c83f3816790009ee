// The tracker: its record read into the info (figures by 32-bit key, areas, selective HD, texts), the info
// drawn on the software device (areas, text, figures with their corner marks; nothing when detector infos are
// not shown), and the display detector's paths over frames with a tick count of the test's own: the
// five-centre averages, the spacing, the 49-point limit, expiry two seconds after a figure has gone, the
// palette and its override, and the stencil that keeps paths off the object boxes; and every tracker's paths
// timed by the frames' own times when the owner gives them.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes, so U(16) is 16 pixels.
#include <climits>
#include <optional>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ZRFaceTrackerInfo.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "display/ZRVideoFeatures.h"
#include "tests/AllocFailure.h"
#include "tests/analytics/FakeInfo.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace tracker_test {
using namespace PaperTest;
using namespace FigureTest;

namespace {

constexpr int32_t kTargetWidth = 128;
// Virtual units of pixel APixel on the target.
constexpr int32_t U(int32_t APixel) {
  return APixel * 10000 / kTargetWidth;
}

struct TFig {
  int64_t ID;
  TRect Box; // virtual
  bool Tracked = true;
  bool HasID = true;
};

// A tracker record of the figures, with AArea as its one area polygon when given.
ZRPtr<IZRData> TrackerRecord(const std::vector<TFig> &AFigures, const std::vector<TPoint> &AArea = {},
                             const char *AOSD = nullptr) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  ZRPtr<IZRData> track = record->WriteZRData("Data")->WriteZRData("TrackInfo");
  if (AOSD) track->WriteString("OSD", AOSD);
  ZRPtr<IZRData> figures = track->WriteZRData("Figures");
  for (const TFig &f : AFigures) {
    TFigureKeys k;
    k.ID = f.ID;
    k.Box = f.Box;
    k.Tracked = f.Tracked;
    k.State = "active";
    ZRPtr<IZRData> node = FigureNode(k);
    if (!f.HasID) node->Remove("ID");
    figures->AddZRData(node);
  }
  if (!AArea.empty()) {
    ZRPtr<IZRData> polygon = track->WriteZRData("Areas")->AddZRData();
    for (const TPoint &p : AArea) {
      ZRPtr<IZRData> point = polygon->AddZRData();
      point->WriteInteger("X", p.x);
      point->WriteInteger("Y", p.y);
    }
  }
  return record;
}

ZRPtr<IZRTrackerInfo> TrackerInfo(const ZRPtr<IZRData> &ARecord) {
  return CreateMotionInfo(ARecord, nullptr).As<IZRTrackerInfo>();
}

// A box of ASize pixels whose top-left corner is at pixel (AX, AY), in virtual units.
TRect BoxAt(int32_t AX, int32_t AY, int32_t ASize) {
  return Rect(U(AX), U(AY), U(AX + ASize), U(AY + ASize));
}

constexpr TRgb kYellow{255, 255, 0};
constexpr TRgb kNone{0, 0, 0};

} // namespace

// ---- The record -------------------------------------------------------------------------------------------

TEST(TrackerInfoData, EveryKeyOfTheRecordIsRead) {
  ZRPtr<IZRData> record = TrackerRecord({{7, Rect(100, 200, 300, 400)},
                                         {0, Rect(1, 2, 3, 4), false, false},
                                         {(int64_t(1) << 32) + 5, Rect(0, 0, 0, 0)}},
                                        {Point(0, 0), Point(5000, 0), Point(5000, 2500)}, "Objects: 3");
  ZRPtr<IZRData> track = record->ReadZRData("Data")->ReadZRData("TrackInfo");
  track->WriteString("Status", "Enabled");
  ZRPtr<IZRData> hd = track->WriteZRData("SelectiveHD");
  ZRPtr<IZRData> rects = hd->WriteZRData("HDRectList");
  for (int i = 1; i <= 2; ++i) {
    ZRPtr<IZRData> r = rects->AddZRData();
    r->WriteInteger("x1", 10 * i);
    r->WriteInteger("y1", 20 * i);
    r->WriteInteger("x2", 30 * i);
    r->WriteInteger("y2", 40 * i);
  }
  ZRPtr<IZRData> resolution = hd->WriteZRData("HDInfo")->WriteZRData("Resolution");
  resolution->WriteInteger("Width", 1920);
  resolution->WriteInteger("Height", 1080);
  hd->WriteZRData("HDContent")->WriteInteger("Payload", 9);
  track->WriteZRData("DebugImages")->WriteInteger("Image", 3);
  // A second area that GetAreaPolygon does not return.
  track->ReadZRData("Areas")->AddZRData()->AddZRData()->WriteInteger("X", 1);

  const ZRPtr<IZRTrackerInfo> info = TrackerInfo(record);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetOSD(), "Objects: 3");
  EXPECT_EQ(info->GetStatus(), "Enabled");
  ASSERT_EQ(info->GetFigureCount(), 3);
  EXPECT_EQ(info->GetKorviFigureCount(), 3u);
  EXPECT_TRUE(info->GetSelf()->SupportKorviZoom());
  // Keys: the ID, -1 without one, and an ID above 32 bits cut to its low 32.
  EXPECT_EQ(info->IndexOfFigure(7), 0);
  EXPECT_EQ(info->IndexOfFigure(-1), 1);
  EXPECT_EQ(info->IndexOfFigure(5), 2);
  EXPECT_EQ(info->IndexOfFigure(8), -1);
  EXPECT_EQ(info->GetFigureByID(7)->Rect().right, 300);
  EXPECT_EQ(info->GetFigureByID(8), nullptr);
  EXPECT_EQ(info->GetFigureByIndex(3), nullptr);
  EXPECT_EQ(info->GetFigureByIndex(-1), nullptr);
  EXPECT_FALSE(info->GetFigureByIndex(1)->Tracked());
  EXPECT_EQ(info->GetKorviFigureByIndex(2), info->GetFigureByIndex(2));

  const TZRSelectiveHDContent content = info->GetHDContent();
  ASSERT_EQ(content.HDRectList.size(), 2u);
  EXPECT_TRUE(content.HDRectList[1].left == 20 && content.HDRectList[1].top == 40 &&
              content.HDRectList[1].right == 60 && content.HDRectList[1].bottom == 80);
  EXPECT_TRUE(content.HDResolution.cx == 1920 && content.HDResolution.cy == 1080);
  EXPECT_EQ(content.HDContent->ReadInteger("Payload", 0), 9);
  EXPECT_EQ(info->GetDebugImages()->ReadInteger("Image", 0), 3);
  const TRect box = info->GetBoundingBox();
  EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 0 && box.bottom == 0);

  // The first area in pixels of a 320-pixel-wide image: 10,000 units span the width, on both axes.
  const std::vector<TPoint> polygon = info->GetAreaPolygon(320, 240);
  ASSERT_EQ(polygon.size(), 3u);
  EXPECT_TRUE(polygon[1].x == 160 && polygon[1].y == 0);
  EXPECT_TRUE(polygon[2].x == 160 && polygon[2].y == 80);
}

TEST(TrackerInfoData, ARecordWithoutTrackInfoGivesAnEmptyDisabledTracker) {
  ZRPtr<IZRData> record = analyticstest::Record("Tracker");
  const ZRPtr<IZRTrackerInfo> info = TrackerInfo(record);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetStatus(), "Disabled");
  EXPECT_EQ(info->GetOSD(), "");
  EXPECT_EQ(info->GetFigureCount(), 0);
  const std::vector<TPoint> whole = info->GetAreaPolygon(320, 240);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_TRUE(whole[0].x == 0 && whole[0].y == 0 && whole[2].x == 320 && whole[2].y == 240);
  EXPECT_TRUE(whole[1].x == 320 && whole[1].y == 0 && whole[3].x == 0 && whole[3].y == 240);
}

// ---- Drawing ----------------------------------------------------------------------------------------------

class TrackerDraw : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() {
    return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false);
  }
  // An info with one tracked object at (20, 20)-(60, 50), one that is not tracked at (80, 10)-(110, 40) and an
  // area over (70, 60)-(120, 100).
  ZRPtr<IZRTrackerInfo> Scene() {
    return TrackerInfo(TrackerRecord(
        {{1, Rect(U(20), U(20), U(60), U(50))}, {2, Rect(U(80), U(10), U(110), U(40)), false}},
        {Point(U(70), U(60)), Point(U(120), U(60)), Point(U(120), U(100)), Point(U(70), U(100))},
        "Objects: 1"));
  }
  void DrawInfo(IZRTrackerInfo &AInfo, const TZRMotionInfoRenderingData &AView) {
    AInfo.Draw(DX.get(), AView);
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  }
  const TRgb kArea{0, Blend(0xC8, 0, 0x60), 0};
};

TEST_F(TrackerDraw, AreasTextAndObjectsAsTheSettingsAsk) {
  struct TCase {
    bool ShowMask, ShowOSD, MaskOnly;
  } cases[] = {{true, false, false}, {false, false, false}, {true, true, false}, {true, false, true}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.ShowMask << c.ShowOSD << c.MaskOnly);
    Clear(kBlack);
    TRecordingFontScope font(*DX);
    const ZRPtr<IZRTrackerInfo> info = Scene();
    info->SetShowMaskState(c.ShowMask);
    info->SetShowOSDState(c.ShowOSD);
    TZRMotionInfoRenderingData view = View();
    view.FMaskOnly = c.MaskOnly;
    DrawInfo(*info, view);
    ExpectPixel(90, 80, c.ShowMask ? kArea : kNone, 1);
    // The object's corner marks, in the tracked colour.
    ExpectPixel(20, 20, c.MaskOnly ? kNone : kYellow);
    ExpectPixel(59, 50, c.MaskOnly ? kNone : kYellow);
    ExpectPixel(40, 35, kNone); // the box is not filled
    // The object that is not tracked is drawn too.
    EXPECT_EQ((Pixel(80, 10) & 0xFFFFFF) != 0, !c.MaskOnly);
    std::vector<std::string> texts;
    for (const auto &d : font.Take())
      texts.push_back(d.Text);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Objects: 1"), c.ShowOSD ? 1 : 0);
  }
}

// A record listing more figures than ZRMaxFiguresPerRecord costs a frame what one of the bound does: each reader
// of figure lists takes the bound's first figures, and the frame draws as many primitives.
TEST_F(TrackerDraw, FiguresBeyondTheBoundCostAFrameNothing) {
  // ACount figures of 6 x 6 pixels over the target, under the keys of every reader.
  auto figures = [](int32_t ACount) {
    ZRPtr<IZRData> list = NewZRData();
    for (int32_t k = 0; k < ACount; ++k) {
      TFigureKeys keys;
      keys.ID = k + 1;
      keys.Box = BoxAt(k * 7 % 120, k * 13 % 100, 6);
      keys.Type = "Car";
      ZRPtr<IZRData> node = FigureNode(keys);
      node->WriteInt64("Figure_Id", k + 1);
      node->WriteInt64("TrackID", k + 1);
      list->AddZRData(node);
    }
    return list;
  };
  struct TCase {
    const char *Class;
    const char *ListPath; // "/"-separated below "Data"
    bool Second;
  };
  const TCase cases[] = {{"Tracker", "TrackInfo/Figures", false},
                         {"AlarmDetectorEntry", "Figures", false},
                         {"AlaramDetectorFaceTracker", "FaceTrackerInfo/Faces", false},
                         {"Tracker", "Figures", true}};
  auto record = [&](const TCase &ACase, int32_t ACount) {
    ZRPtr<IZRData> r = NewZRData();
    r->WriteString("Class", ACase.Class);
    ZRPtr<IZRData> node = r->WriteZRData("Data");
    if (ACase.Second) node->WriteInteger("Version", 0x00020000);
    std::string path = ACase.ListPath;
    for (size_t slash; (slash = path.find('/')) != std::string::npos; path = path.substr(slash + 1))
      node = node->WriteZRData(path.substr(0, slash));
    node->WriteZRData(path, figures(ACount));
    return r;
  };
  auto primitives = [&](const ZRPtr<IZRData> &ARecord) {
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(ARecord, nullptr);
    if (!info) return -1L;
    info->SetRenderFigureOption(rfoObjectType, true);
    Record();
    info->Draw(DX.get(), View());
    return DisplayTest::DrawnPrimitives(Dev());
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Class) + (c.Second ? " 2.0" : ""));
    const long bound = primitives(record(c, ZRMaxFiguresPerRecord));
    ASSERT_GT(bound, primitives(record(c, ZRMaxFiguresPerRecord / 2)));
    EXPECT_EQ(primitives(record(c, 4 * ZRMaxFiguresPerRecord)), bound);
  }
}

// Areas listed past what a mask's draw takes cost a frame nothing more: areas over the whole picture, each filled
// at the cost of its bounds, its fan and its outline (over two panels), draw one whatever their count; a long
// list of small areas side by side is read and drawn up to ZRMaxMaskPolygons.
TEST_F(TrackerDraw, AreasPastWhatADrawTakesCostAFrameNothingMore) {
  // ACount areas of ASide units square, side by side along the top row and wrapping (all at the origin for the
  // whole picture).
  auto record = [](int32_t ACount, int32_t ASide) {
    ZRPtr<IZRData> r = TrackerRecord({});
    ZRPtr<IZRData> areas = r->ReadZRData("Data")->ReadZRData("TrackInfo")->WriteZRData("Areas");
    for (int32_t k = 0; k < ACount; ++k) {
      const int32_t x = ASide >= 10000 ? 0 : k * ASide % 10000, y = ASide >= 10000 ? 0 : k * ASide / 10000 * ASide;
      ZRPtr<IZRData> polygon = areas->AddZRData();
      for (const TPoint &p : {Point(x, y), Point(x + ASide, y), Point(x + ASide, y + ASide), Point(x, y + ASide)}) {
        ZRPtr<IZRData> point = polygon->AddZRData();
        point->WriteInteger("X", p.x);
        point->WriteInteger("Y", p.y);
      }
    }
    return r;
  };
  auto primitives = [&](const ZRPtr<IZRData> &ARecord) {
    const ZRPtr<IZRTrackerInfo> info = TrackerInfo(ARecord);
    if (!info) return -1L;
    info->SetShowMaskState(true);
    Record();
    DrawInfo(*info, View());
    return DisplayTest::DrawnPrimitives(Dev());
  };
  const long none = primitives(record(0, 10000));
  const long one = primitives(record(1, 10000));
  ASSERT_GT(one, none);
  EXPECT_EQ(primitives(record(2, 10000)), one);
  EXPECT_EQ(primitives(record(1000, 10000)), one);
  // Small areas: 100 units square, a hundred to a row.
  const long bound = primitives(record(ZRMaxMaskPolygons, 100));
  ASSERT_GT(bound, primitives(record(ZRMaxMaskPolygons / 2, 100)));
  EXPECT_EQ(primitives(record(3 * ZRMaxMaskPolygons, 100)), bound);
  const TZRTrackerInfoData data(record(3 * ZRMaxMaskPolygons, 100)->ReadZRData("Data"));
  ASSERT_EQ(data.Areas().size(), size_t(ZRMaxMaskPolygons));
  EXPECT_EQ(data.Areas().back().front(), Point((ZRMaxMaskPolygons - 1) % 100 * 100, (ZRMaxMaskPolygons - 1) / 100 * 100));
}

// A trip wire of points spread over the picture, far more than its panel can show apart, costs a frame what the
// part of it within the work of a few panels does: a wire of twice the points draws as many primitives; so do
// the turn detector's lines.
TEST_F(TrackerDraw, AWireBeyondItsWorkCostsAFrameNothingMore) {
  auto wire = [](int32_t ACount) {
    ZRPtr<IZRData> r = NewZRData();
    r->WriteString("Class", "AlarmDetectorTripwire");
    ZRPtr<IZRData> lines = r->WriteZRData("Data")->WriteZRData("Lines");
    for (int32_t k = 0; k < ACount; ++k) {
      ZRPtr<IZRData> p = lines->AddZRData();
      p->WriteInteger("X", k * 7919 % 10000);
      p->WriteInteger("Y", k * 104729 % 7500);
    }
    return CreateMotionInfo(r, nullptr);
  };
  auto primitives = [&](const ZRPtr<IZRMotionInfo> &AInfo) {
    Record();
    AInfo->Draw(DX.get(), View());
    return DisplayTest::DrawnPrimitives(Dev());
  };
  const ZRPtr<IZRMotionInfo> few = wire(3), half = wire(ZRMaxMetadataPoints / 2), whole = wire(ZRMaxMetadataPoints);
  ASSERT_TRUE(few && half && whole);
  ASSERT_GT(primitives(half), primitives(few));
  EXPECT_EQ(primitives(whole), primitives(half));
  // The turn detector's separate lines likewise: each line across the panel, twice as many draw no more.
  auto turns = [](int32_t ACount) {
    ZRPtr<IZRData> r = NewZRData();
    r->WriteString("Class", "AlarmDetectorTurn");
    ZRPtr<IZRData> lines = r->WriteZRData("Data")->WriteZRData("lines_");
    for (int32_t k = 0; k < ACount; ++k) {
      ZRPtr<IZRData> line = lines->AddZRData();
      line->WriteInteger("start_virtual_x_", 0);
      line->WriteInteger("start_virtual_y_", k % 7000);
      line->WriteInteger("end_virtual_x_", 10000);
      line->WriteInteger("end_virtual_y_", 7000 - k % 7000);
    }
    return CreateMotionInfo(r, nullptr);
  };
  const ZRPtr<IZRMotionInfo> oneTurn = turns(1), turnsHalf = turns(4000), turnsAll = turns(8000);
  ASSERT_TRUE(oneTurn && turnsHalf && turnsAll);
  ASSERT_GT(primitives(turnsHalf), primitives(oneTurn));
  EXPECT_EQ(primitives(turnsAll), primitives(turnsHalf));
}

TEST_F(TrackerDraw, NothingIsDrawnWhileDetectorInfosAreNotShown) {
  const TZRAvailableFeatures saved = AvailableFeatures;
  AvailableFeatures = TZRAvailableFeatures(ZRAllFeatures & ~zfDrawDetectorInfos);
  const ZRPtr<IZRTrackerInfo> info = Scene();
  info->Draw(DX.get(), View());
  AvailableFeatures = saved;
  ExpectPixel(90, 80, kNone);
  ExpectPixel(20, 20, kNone);
}

// ---- Paths ------------------------------------------------------------------------------------------------

class TrackerPaths : public TrackerDraw {
protected:
  void SetUp() override {
    TrackerDraw::SetUp();
    Detector = CreateDisplayDetectorOf<TZRTrackerDisplayDetector>(TrackerDetectorID, nullptr, -1, DX.get());
    Tracker().SetTickSource([this] { return Tick; });
  }
  TZRTrackerDisplayDetector &Tracker() { return static_cast<TZRTrackerDisplayDetector &>(*Detector); }
  void Frame(const std::vector<TFig> &AFigures) {
    Detector->UpDate(CreateMotionInfo(TrackerRecord(AFigures), nullptr), 0);
  }
  TZRTrackerDisplayDetector::TFigurePath &Path(int32_t AKey) {
    TZRTrackerDisplayDetector::TFigurePath *p = Tracker().PathByID(AKey);
    if (!p) throw std::runtime_error("no path " + std::to_string(AKey));
    return *p;
  }

  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  uint32_t Tick = 1000;
};

TEST_F(TrackerPaths, FivePositionsMakeAPointThatKeepsItsDistanceFromTheLastOnes) {
  // Four frames: only the first centre.
  for (int i = 0; i < 4; ++i)
    Frame({{1, BoxAt(10 + 2 * i, 10, 4)}});
  EXPECT_EQ(Path(1).PointCount(), 1);
  EXPECT_EQ(Path(1).AveragedCount(), 4);
  // Standing still the averages come back to the first point and are dropped; the centres add up.
  for (int i = 0; i < 8; ++i)
    Frame({{2, BoxAt(50, 50, 8)}});
  EXPECT_EQ(Path(2).PointCount(), 1);
  EXPECT_EQ(Path(2).AveragedCount(), 8);
  // One far step: the average of all nine centres lies far enough now.
  const float spacing = TZRTrackerDisplayDetector::PathPointSpacing();
  EXPECT_NEAR(spacing, 187.5, 0.5); // six pixels of 320 in units of 10,000 per width
  const int32_t far = int32_t(9 * 2 * spacing) + 9;
  Frame({{2, Rect(U(50) + far, U(50), U(58) + far, U(58))}});
  EXPECT_EQ(Path(2).PointCount(), 2);
  EXPECT_EQ(Path(2).AveragedCount(), 0);
  // The mean of eight centres at the start and one moved by far.
  EXPECT_NEAR(Path(2).Points()[1].x, (U(50) + U(58)) / 2.0 + far / 9.0, 0.5);
  // Out and back: five centres averaging 400 units past the first point make the second; five back at the
  // first point average far from the last point but onto the one before it, and are dropped.
  for (int32_t x : {1100, 1300, 1500, 1700, 1900})
    Frame({{3, Rect(x - 100, 1000, x + 100, 1200)}});
  ASSERT_EQ(Path(3).PointCount(), 2);
  for (int i = 0; i < 5; ++i)
    Frame({{3, Rect(1000, 1000, 1200, 1200)}});
  EXPECT_EQ(Path(3).PointCount(), 2);
  EXPECT_EQ(Path(3).AveragedCount(), 5);
}

// The paths' upkeep of a frame is whole or not at all: a frame whose update fails to allocate (a path for a
// new figure) leaves every path, and the info the detector holds, as they were; the frame taken again then
// updates as if nothing had failed.
TEST_F(TrackerPaths, AFrameWhoseUpdateFailsToAllocateChangesNoPath) {
  for (int i = 0; i < 6; ++i) Frame({{1, BoxAt(10 + 8 * i, 10, 6)}, {2, BoxAt(10 + 8 * i, 60, 6)}, {3, BoxAt(60, 8 * i, 6)}});
  // Figure 3 goes, 4 to 6 come (4 twice in the record), 1 and 2 move on.
  const ZRPtr<IZRMotionInfo> next = CreateMotionInfo(
      TrackerRecord({{1, BoxAt(70, 10, 6)}, {4, BoxAt(5, 5, 6)}, {2, BoxAt(70, 60, 6)}, {5, BoxAt(90, 90, 6)},
                     {4, BoxAt(6, 5, 6)}, {6, BoxAt(30, 30, 6)}}),
      nullptr);
  ASSERT_TRUE(next);
  auto paths = [&] {
    std::vector<std::tuple<int32_t, int32_t, int32_t, int>> v;
    for (int32_t key = 1; key <= 6; ++key)
      if (auto *p = Tracker().PathByID(key)) v.emplace_back(key, p->PointCount(), p->AveragedCount(), int(p->MarkType()));
    return std::pair(v, Detector->MotionInfo().Get());
  };
  const auto before = paths();
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { Detector->UpDate(next, 0); },
                                                               [&] { EXPECT_EQ(paths(), before); }),
            0u);
  // As a frame that met no failure: 3 marked to go, 4 to 6 new (4 with both its centres), 1 and 2 one centre on.
  const auto after = paths();
  EXPECT_EQ(after.second, next.Get());
  ASSERT_EQ(after.first.size(), 6u);
  EXPECT_EQ(Path(3).MarkType(), TZRTrackerDisplayDetector::mkDelete);
  EXPECT_EQ(Path(4).AveragedCount(), 2);
  EXPECT_EQ(Path(6).AveragedCount(), 1);
  EXPECT_EQ(Path(1).AveragedCount(), 7 - TZRFigurePathCore::PointAverageCount);
}

TEST_F(TrackerPaths, AfterFortyNinePointsTheOldestGoes) {
  // 100 units a frame: a point every fifth frame, 500 units past the one before (the first, at the mean of
  // the first five centres, 200 past the start).
  auto box = [](int32_t AFrame) { return Rect(1000 + 100 * AFrame, 1000, 1200 + 100 * AFrame, 1200); };
  int32_t frame = 0;
  for (; frame < 240; ++frame)
    Frame({{3, box(frame)}});
  ASSERT_EQ(Path(3).PointCount(), 49);
  EXPECT_FLOAT_EQ(Path(3).Points()[0].x, 1100);
  EXPECT_FLOAT_EQ(Path(3).Points()[1].x, 1300);
  EXPECT_FLOAT_EQ(Path(3).Points()[48].x, 1300 + 47 * 500);
  for (; frame < 245; ++frame)
    Frame({{3, box(frame)}});
  ASSERT_EQ(Path(3).PointCount(), 49);
  EXPECT_FLOAT_EQ(Path(3).Points()[0].x, 1300);
  EXPECT_FLOAT_EQ(Path(3).Points()[48].x, 1300 + 48 * 500);
}

TEST_F(TrackerPaths, APathOutlivesItsFigureByTwoSecondsAndContinuesWhenItComesBack) {
  for (int i = 0; i < 10; ++i)
    Frame({{4, BoxAt(10 + 8 * i, 10, 6)}, {5, BoxAt(10 + 8 * i, 60, 6)}});
  const int32_t points = Path(5).PointCount();
  ASSERT_GE(points, 2);
  // The path's pixels along row 63, left of where the figure was last.
  Tracker().SetOverridePathColor(0xFF00FFFF);
  const auto pathPixels = [&] {
    Clear(kBlack);
    Detector->Draw(DX.get(), View(), nullptr);
    int32_t n = 0;
    for (int32_t x = 10; x < 80; ++x) n += (Pixel(x, 63) & 0xFFFFFF) != 0;
    return n;
  };
  EXPECT_GT(pathPixels(), 20);
  // Figure 5 goes; its path stays two seconds, no longer drawn.
  Frame({{4, BoxAt(90, 10, 6)}});
  EXPECT_EQ(Path(5).MarkType(), TZRTrackerDisplayDetector::mkDelete);
  EXPECT_EQ(pathPixels(), 0);
  Tick += 2000;
  Frame({{4, BoxAt(90, 10, 6)}});
  ASSERT_NE(Tracker().PathByID(5), nullptr);
  // Back within that time: the same path, marked again.
  Frame({{4, BoxAt(90, 10, 6)}, {5, BoxAt(90, 60, 6)}});
  EXPECT_EQ(Path(5).MarkType(), TZRTrackerDisplayDetector::mkOk);
  EXPECT_GE(Path(5).PointCount(), points);
  // Gone again: two seconds and one millisecond later it is freed.
  Frame({{4, BoxAt(90, 10, 6)}});
  Tick += 2001;
  Frame({{4, BoxAt(90, 10, 6)}});
  EXPECT_EQ(Tracker().PathByID(5), nullptr);
  EXPECT_EQ(Tracker().PathCount(), 1);
  // Without expiry paths stay for the detector's life; a nil info leaves them alone.
  Tracker().SetDeleteFigures(false);
  Frame({});
  Tick += 60000;
  Frame({});
  Detector->UpDate(nullptr, 0);
  EXPECT_EQ(Tracker().PathCount(), 1);
}

// Each tracked path is counted into an image of the panel's size; a panel of another size has nothing to add
// to, and one far larger than any image must not make a scratch image of its own size.
TEST_F(TrackerPaths, TheFilteredPathsCountIntoAnImageOfThePanelsSizeOnly) {
  for (int i = 0; i < 10; ++i)
    Frame({{4, BoxAt(10 + 8 * i, 10, 6)}, {5, BoxAt(10 + 8 * i, 60, 6)}});
  ASSERT_GE(Path(4).PointCount(), 2);
  auto counted = [](const TZRMemImage &AImage) {
    int32_t n = 0;
    for (int32_t y = 0; y < AImage.FHeight; ++y)
      for (int32_t x = 0; x < AImage.FWidth; ++x)
        n += AImage.GetValue(x, y, 0) != 0;
    return n;
  };
  auto countImage = [](TZRMemImage &AImage, int32_t AWidth, int32_t AHeight) {
    AImage.FWidth = AWidth;
    AImage.FHeight = AHeight;
    AImage.FPixelSizeInByte = 4;
    AImage.FScanLine = AWidth * 4;
    AImage.FBits.clear();
    AImage.FBits.emplace_back(size_t(AWidth) * size_t(AHeight) * 4);
  };
  TZRMemImage image;
  countImage(image, kWidth, kHeight);
  Tracker().DrawGDI_FilterPathSelfDraw(DX.get(), View(), &image);
  EXPECT_GT(counted(image), 0);
  for (const TZRDXRect &panel : {TZRDXRect(0, 0, 1e6f, 1e6f), TZRDXRect(0, 0, kWidth / 2, kHeight)}) {
    TZRMemImage other;
    countImage(other, kWidth, kHeight);
    EXPECT_NO_THROW(
        Tracker().DrawGDI_FilterPathSelfDraw(DX.get(), InitRenderingData(panel, rt0, false), &other));
    EXPECT_EQ(counted(other), 0);
  }
}

namespace {

// A record of one figure with key 1 at a box of pixel APixel, or of no figure, for each tracker that keeps
// paths.
ZRPtr<IZRData> OneFigureRecord(const std::string &AClass, std::optional<int32_t> APixel) {
  ZRPtr<IZRData> record = NewZRData();
  TFigureKeys k;
  k.ID = 1;
  k.Box = APixel ? BoxAt(*APixel, 10, 6) : TRect{};
  k.State = "active";
  if (AClass == "Tracker") {
    record->WriteString("Class", "Tracker");
    ZRPtr<IZRData> figures = record->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures");
    if (APixel) figures->AddZRData(FigureNode(k));
  } else if (AClass == "Trackerv20") {
    record->WriteString("Class", "Tracker");
    ZRPtr<IZRData> data = record->WriteZRData("Data");
    data->WriteInteger("Version", 0x00020000);
    ZRPtr<IZRData> figures = data->WriteZRData("Figures");
    if (APixel) figures->AddZRData(FigureNode(k));
  } else {
    record->WriteString("Class", "AlaramDetectorFaceTracker");
    ZRPtr<IZRData> faces = record->WriteZRData("Data")->WriteZRData("FaceTrackerInfo")->WriteZRData("Faces");
    if (APixel) {
      ZRPtr<IZRData> face = faces->AddZRData();
      face->WriteInteger("TrackID", 1);
      face->WriteBoolean("Tracked", true);
      const int32_t x = *APixel;
      const int32_t corners[4][2] = {{x, 10}, {x + 6, 10}, {x + 6, 16}, {x, 16}};
      ZRPtr<IZRData> poly = face->WriteZRData("Face");
      for (int i = 0; i < 4; ++i) {
        poly->WriteInteger("X" + std::to_string(i + 1), U(corners[i][0]));
        poly->WriteInteger("Y" + std::to_string(i + 1), U(corners[i][1]));
      }
    }
  }
  return record;
}

} // namespace

// A gone figure's path waits for it a while of the recording, not of the clock on the wall: with the owner
// giving each frame's time, the path is the same whether the frames came fast (the tick count standing still)
// or slowly (a paused or stepped playback, ten seconds a frame).
TEST(TrackerPathTime, EveryTrackersPathsWaitForTheirFigureByTheFramesTimes) {
  constexpr TUTCTime kStart = 13359038400000; // 2024-05-01 12:00:00
  const struct {
    const char *Class;
    uint64_t Wait;
  } trackers[] = {{"Tracker", 2000}, {"Trackerv20", 15000}, {"AlaramDetectorFaceTracker", 2000}};
  for (const auto &t : trackers)
    for (const uint64_t tickStep : {uint64_t(0), uint64_t(10000)}) {
      SCOPED_TRACE(testing::Message() << t.Class << ", ticks " << tickStep << " ms a frame");
      std::unique_ptr<TZRBaseDisplayDetector> detector =
          CreateDisplayDetector(TrackerDetectorID, t.Class, nullptr, -1, nullptr);
      auto *classic = dynamic_cast<TZRTrackerDisplayDetector *>(detector.get());
      auto *second = dynamic_cast<TZRPelluxTrackerDisplayDetector *>(detector.get());
      ASSERT_TRUE(classic || second);
      uint64_t tick = 5000;
      auto ticks = [&tick, tickStep] { return tick += tickStep; };
      if (classic) classic->SetTickSource(ticks);
      if (second) second->SetTickSource(ticks);
      auto hasPath = [&] {
        return classic ? classic->PathByID(1) != nullptr : second->PathByID(1) != nullptr;
      };
      auto frame = [&](TUTCTime ATime, std::optional<int32_t> APixel) {
        detector->SetTimeStamp(ATime);
        detector->UpDate(CreateMotionInfo(OneFigureRecord(t.Class, APixel), nullptr), -1);
      };
      for (int i = 0; i < 10; ++i)
        frame(kStart + 100 * i, 10 + 4 * i);
      // Gone from the frame at 1 s on, ten frames a second.
      const TUTCTime gone = kStart + 1000;
      for (TUTCTime time = gone; time < gone + TUTCTime(t.Wait); time += 100)
        frame(time, std::nullopt);
      frame(gone + TUTCTime(t.Wait), std::nullopt);
      EXPECT_TRUE(hasPath()) << "the path waits exactly as long";
      frame(gone + TUTCTime(t.Wait) + 1, std::nullopt);
      EXPECT_FALSE(hasPath());
    }
}

TEST_F(TrackerPaths, ThePaletteByFigureIDStaysInRangeForNegativeIDs) {
  const auto &palette = TZRTrackerDisplayDetector::PathPalette;
  struct TCase {
    int64_t ID;
    size_t Index;
  } cases[] = {{0, 0}, {13, 1}, {11, 11}, {-1, 11}, {-12, 0}, {-13, 11}, {INT64_MIN, 4}, {INT64_MAX, 7}};
  for (const TCase &c : cases)
    EXPECT_EQ(TZRTrackerDisplayDetector::PathColorOfID(c.ID), palette[c.Index]) << c.ID;
  // A figure without "ID" (ID -1) gets a path of a palette colour.
  Frame({{0, BoxAt(10, 10, 6), true, false}});
  EXPECT_EQ(Path(-1).Color(), palette[11]);
}

TEST_F(TrackerPaths, PathsAreDrawnInTheirColourButNotOverTheObjectBoxes) {
  // A 10-pixel box moving right along row 55: its path runs through the centres of earlier boxes into the
  // middle of the current one. An object that is not tracked moves along row 85 and gets no path.
  const uint32_t cyan = 0xFF00FFFF;
  for (int i = 0; i < 10; ++i)
    Frame({{6, BoxAt(10 + 9 * i, 50, 10)}, {9, BoxAt(10 + 9 * i, 80, 10), false}});
  ASSERT_GE(Path(6).PointCount(), 2);
  const int32_t boxLeft = 10 + 9 * 9;
  for (uint32_t override : {0u, cyan}) {
    SCOPED_TRACE(override);
    Clear(kBlack);
    Tracker().SetOverridePathColor(override);
    DX->SetAlphaBlend(false);
    Detector->Draw(DX.get(), View(), nullptr);
    ExpectRestingStates();
    // On the path, left of the box.
    const TRgb onPath = Rgb(Pixel(boxLeft - 20, 55));
    if (override) {
      ExpectPixel(boxLeft - 20, 55, Rgb(cyan));
    } else {
      // The palette colour of ID 6 (0x80800000) at least partly.
      EXPECT_GT(onPath.R, 0);
      EXPECT_EQ(onPath.G, 0);
    }
    ExpectPixel(boxLeft - 20, 85, kNone);
    // Inside the box the stencil kept the path out.
    ExpectPixel(boxLeft + 3, 55, kNone);
    // The object lies over its path: its marks.
    ExpectPixel(boxLeft, 50, kYellow);
  }
  // Paths allowed over the boxes reach into the box.
  Clear(kBlack);
  Tracker().SetPathsCanCoverFigures(true);
  Detector->Draw(DX.get(), View(), nullptr);
  ExpectPixel(boxLeft + 3, 55, Rgb(cyan));
}

TEST_F(TrackerPaths, AFourFramePathIsNotDrawnAndJustPathsLeaveTheObjectsOut) {
  for (int i = 0; i < 4; ++i)
    Frame({{7, BoxAt(10 + 9 * i, 50, 10)}});
  Tracker().SetOverridePathColor(0xFF00FFFF);
  Tracker().SetRenderJustPaths(true);
  Detector->Draw(DX.get(), View(), nullptr);
  for (int32_t x = 0; x < kWidth; ++x)
    ExpectPixel(x, 55, kNone);
}

TEST_F(TrackerPaths, SettingsReachTheInfoAndWithoutSettingsPathsMasksAndTypesShow) {
  Frame({{8, BoxAt(10, 10, 10)}});
  const ZRPtr<IZRTrackerInfo> info = Detector->MotionInfo().As<IZRTrackerInfo>();
  ASSERT_TRUE(info);
  TZRTrackerInfo &self = static_cast<TZRTrackerInfo &>(*info->GetSelf());
  Detector->Draw(DX.get(), View(), nullptr);
  EXPECT_FALSE(self.ShowOSD());
  EXPECT_TRUE(self.ShowMask());
  EXPECT_TRUE(HasRenderFigureOption(self.FigureRenderOptions(), rfoObjectType));
  TZRTrackerDisplayDetectorSettings settings;
  settings.SetShowOSD(true);
  settings.SetShowMask(false);
  settings.SetShowObjectType(false);
  Detector->Draw(DX.get(), View(), &settings);
  EXPECT_TRUE(self.ShowOSD());
  EXPECT_FALSE(self.ShowMask());
  EXPECT_FALSE(HasRenderFigureOption(self.FigureRenderOptions(), rfoObjectType));
  // Settings of another class count as none.
  TZRBaseDisplayDetectorSettings other;
  Detector->Draw(DX.get(), View(), &other);
  EXPECT_FALSE(self.ShowOSD());
  EXPECT_TRUE(self.ShowMask());
}

} // namespace tracker_test
