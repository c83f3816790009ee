// The second-generation tracker and the trackers of the other metadata sources: the record (status, figures by
// their low 32 bits, splits, features, areas), the paths over frames on a 64-bit tick count of the test's own
// (first point, five updates, 6-of-320 spacing, 49 points, 15 s, splits, the smallest ID with a path), what the
// detector draws by its paths switch and a mask-only view, figure selection and the quick menu with injected
// mouse input (clicks cycling through stacked figures, the two buttons inside the figure box, Alt gating), the
// menus of the three sources and the settings' stored form.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes, so U(16) is 16 pixels.
#include <climits>
#include <cmath>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "tests/AllocFailure.h"
#include "tests/analytics/FakeInfo.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace second_tracker_test {
using namespace PaperTest;
using namespace FigureTest;

namespace {

constexpr int32_t U(int32_t APixel) {
  return APixel * 10000 / 128;
}

struct TFig {
  int64_t ID;
  TRect Box; // pixels
  const char *State = "active";
  bool Tracked = true;
  const char *Type = nullptr;
};

// A record of AClass (version 2.0 unless smart metadata) with the figures, splits and features.
ZRPtr<IZRData> TrackerRecord(const char *AClass, const std::vector<TFig> &AFigures,
                      const std::vector<std::pair<int64_t, int64_t>> &ASplits = {}, bool ADeleteUntracked = false) {
  ZRPtr<IZRData> record = NewZRData();
  const std::string name = AClass;
  const bool versioned = name != "SmartMetaData";
  record->WriteString("Class", versioned ? name.substr(0, name.size() - 3) : name);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  if (versioned) data->WriteInteger("Version", 0x00020000);
  data->WriteString("Status", "On");
  ZRPtr<IZRData> figures = data->WriteZRData("Figures");
  for (const TFig &f : AFigures) {
    if (name == "SmartMetaData") {
      ZRPtr<IZRData> node = figures->AddZRData();
      node->WriteInt64("TargetID", f.ID);
      continue;
    }
    TFigureKeys k;
    k.ID = f.ID;
    k.Box = Rect(U(f.Box.left), U(f.Box.top), U(f.Box.right), U(f.Box.bottom));
    k.State = f.State;
    k.Tracked = f.Tracked;
    k.Type = f.Type;
    k.AppearanceTime = 1000 + f.ID;
    k.StopTime = 2000 + f.ID;
    figures->AddZRData(FigureNode(k));
  }
  if (!ASplits.empty()) {
    ZRPtr<IZRData> splits = data->WriteZRData("Splits");
    for (const auto &[from, to] : ASplits) {
      ZRPtr<IZRData> s = splits->AddZRData();
      s->WriteInt64("From", from);
      s->WriteInt64("To", to);
    }
  }
  if (ADeleteUntracked) {
    ZRPtr<IZRData> features = data->WriteZRData("Features");
    features->AddString("Other");
    features->AddString("DeleteUntrackedFiguresAfterDisappear");
  }
  return record;
}

ZRPtr<IZRPelluxTrackerInfo> Info(const ZRPtr<IZRData> &ARecord) {
  return CreateMotionInfo(ARecord, nullptr).As<IZRPelluxTrackerInfo>();
}

TRect At(int32_t AX, int32_t AY, int32_t ASize) {
  return Rect(AX, AY, AX + ASize, AY + ASize);
}

class TFakeLink : public TZRTrackerDisplayLink {
public:
  void JumpToAppearance(TZRBaseDisplayDetector *, TUTCTime ATime) override { Jumps.push_back("appear " + std::to_string(ATime)); }
  void JumpToStop(TZRBaseDisplayDetector *, TUTCTime ATime) override { Jumps.push_back("stop " + std::to_string(ATime)); }
  std::vector<std::string> Jumps;
};

} // namespace

// ---- The record -------------------------------------------------------------------------------------------

TEST(SecondTrackerData, TheRecordsKeysAreRead) {
  ZRPtr<IZRData> record = TrackerRecord("Trackerv20", {{7, At(10, 10, 8)}, {(int64_t(1) << 32) + 5, At(20, 20, 8)}},
                                 {{7, 9}, {-1, 3}}, true);
  ZRPtr<IZRData> polygon = record->ReadZRData("Data")->WriteZRData("Masks");
  polygon->AddInt16Array(TInt16Array(std::vector<int16_t>{0, 0, 5000, 0, 5000, 2500}));
  const ZRPtr<IZRPelluxTrackerInfo> info = Info(record);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetStatus(), "On");
  EXPECT_EQ(info->GetOSD(), "On");
  EXPECT_EQ(info->GetFigureCount(), 2);
  EXPECT_EQ(info->IndexOfFigure(5), 1); // the low 32 bits
  EXPECT_EQ(info->GetFigureByID(7)->Rect().left, U(10));
  EXPECT_EQ(info->GetFigureByID(8), nullptr);
  EXPECT_TRUE(info->GetDeleteUntrackedFigures());
  ASSERT_EQ(info->GetSplitCount(), 2);
  int64_t from = 0, to = 0;
  info->GetSplit(1, from, to);
  EXPECT_TRUE(from == -1 && to == 3);
  EXPECT_THROW(info->GetSplit(2, from, to), std::out_of_range);
  const std::vector<TPoint> area = info->GetAreaPolygon(320, 240);
  ASSERT_EQ(area.size(), 3u);
  EXPECT_TRUE(area[2].x == 160 && area[2].y == 80);
  // Without "Status": an empty text and the status "Disabled".
  ZRPtr<IZRData> bare = TrackerRecord("Trackerv20", {});
  bare->ReadZRData("Data")->Remove("Status");
  const ZRPtr<IZRPelluxTrackerInfo> none = Info(bare);
  EXPECT_EQ(none->GetOSD(), "");
  EXPECT_EQ(none->GetStatus(), "Disabled");
  EXPECT_FALSE(none->GetDeleteUntrackedFigures());
}

TEST(SecondTrackerData, EachSourceAnswersItsOwnNamesAndInterface) {
  struct TCase {
    const char *Class;
    TGUID IID;
  } cases[] = {{"Trackerv20", IZRPelluxTrackerInfo::IID},
               {"HikvisionTrackerv20", IZRHikvisionTrackerInfo::IID},
               {"SmartMetaData", IZRSmartMetaInfo::IID}};
  for (const TCase &c : cases) {
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(TrackerRecord(c.Class, {{1, At(1, 1, 4)}}), nullptr);
    ASSERT_TRUE(info) << c.Class;
    EXPECT_EQ(info->GetClassName(), c.Class);
    EXPECT_EQ(info->GetSelf()->GetInterfaceID(), c.IID);
    EXPECT_TRUE(info.As<IZRPelluxTrackerInfo>());
  }
}

// ---- Paths ------------------------------------------------------------------------------------------------

class SecondTrackerPaths : public TPaperDrawTest {
protected:
  void Make(const char *AClass) {
    Class = AClass;
    Detector = CreateDisplayDetector(TrackerDetectorID, AClass, nullptr, -1, DX.get());
    Tracker().SetTickSource([this] { return Tick; });
    Tracker().SetDisplayLink(&Link);
  }
  void SetUp() override {
    TPaperDrawTest::SetUp();
    Make("Trackerv20");
  }
  TZRPelluxTrackerDisplayDetector &Tracker() { return dynamic_cast<TZRPelluxTrackerDisplayDetector &>(*Detector); }
  void Frame(const std::vector<TFig> &AFigures, const std::vector<std::pair<int64_t, int64_t>> &ASplits = {},
             bool ADeleteUntracked = false) {
    Detector->UpDate(CreateMotionInfo(TrackerRecord(Class, AFigures, ASplits, ADeleteUntracked), nullptr), 0);
  }
  TZRPelluxTrackerDisplayDetector::TFigurePath &Path(int32_t AKey) {
    auto *p = Tracker().PathByID(AKey);
    if (!p) throw std::runtime_error("no path " + std::to_string(AKey));
    return *p;
  }
  TZRMotionInfoRenderingData View(int32_t AMouseX = -1, int32_t AMouseY = -1) {
    TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false);
    view.FMousePos = Point(AMouseX, AMouseY);
    return view;
  }

  const char *Class = "Trackerv20";
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  uint64_t Tick = 1000;
  TFakeLink Link;
};

TEST_F(SecondTrackerPaths, PointsComeFromFiveCentresSpacedSixOf320Apart) {
  // The first centre at once; nothing more for four more updates.
  for (int i = 0; i < 4; ++i)
    Frame({{1, At(10 + 2 * i, 10, 4)}});
  EXPECT_EQ(Path(1).PointCount(), 1);
  Frame({{1, At(18, 10, 4)}});
  // The mean of five centres (x 12..20, mean 16 px + 2) lies 4 px from the first: under 6-of-320 (about 2.4 px
  // here)? No: 4 pixels of 128 are 312 units, more than the 187.5 units of six pixels of 320.
  EXPECT_EQ(Path(1).PointCount(), 2);
  // Standing still: one more point where it stands (4 pixels on), then nothing however long.
  for (int i = 0; i < 30; ++i)
    Frame({{1, At(18, 10, 4)}});
  EXPECT_EQ(Path(1).PointCount(), 3);
  for (int i = 0; i < 30; ++i)
    Frame({{1, At(18, 10, 4)}});
  EXPECT_EQ(Path(1).PointCount(), 3);
  // At most 49 points, the oldest dropped.
  for (int i = 0; i < 60 * 5; ++i)
    Frame({{2, Rect(i * 3, 40, i * 3 + 4, 44)}});
  EXPECT_EQ(Path(2).PointCount(), 49);
  const float first = Path(2).Points()[0].x;
  for (int i = 0; i < 5; ++i)
    Frame({{2, Rect(900 + i * 3, 40, 904 + i * 3, 44)}});
  EXPECT_GT(Path(2).Points()[0].x, first);
  // Mean centres 2 pixels of 128 on (156 units) are too close; 3 pixels (234 units) are far enough.
  for (int i = 0; i < 4; ++i)
    Frame({{7, At(10, 60, 4)}, {8, At(10, 80, 4)}});
  Frame({{7, At(20, 60, 4)}, {8, At(25, 80, 4)}});
  EXPECT_EQ(Path(7).PointCount(), 1);
  EXPECT_EQ(Path(8).PointCount(), 2);
}

TEST_F(SecondTrackerPaths, AGonePathStaysFifteenSecondsOnANonWrappingClock) {
  Tick = 0xFFFFF000ull; // the old 32-bit count would wrap within the delay
  Frame({{3, At(10, 10, 6)}, {4, At(50, 50, 6), "active", false}});
  Frame({});
  EXPECT_EQ(Path(3).MarkType(), TZRFigurePathCore::mkDelete);
  Tick += 15000;
  Frame({});
  ASSERT_NE(Tracker().PathByID(3), nullptr);
  // Back within the delay: the same path, marked again.
  Frame({{3, At(12, 10, 6)}});
  EXPECT_EQ(Path(3).MarkType(), TZRFigurePathCore::mkOk);
  Frame({});
  Tick += 15001;
  Frame({});
  EXPECT_EQ(Tracker().PathByID(3), nullptr);
  // With "DeleteUntrackedFiguresAfterDisappear" an untracked figure's path goes in the first frame without it;
  // a tracked one's stays.
  Frame({{5, At(10, 10, 6)}, {6, At(50, 50, 6), "active", false}}, {}, true);
  Frame({}, {}, true);
  EXPECT_EQ(Tracker().PathByID(6), nullptr);
  EXPECT_NE(Tracker().PathByID(5), nullptr);
}

namespace {

// The pixels of layer 0 that are set.
int32_t SetPixels(const TZRMemImage &AImage) {
  int32_t n = 0;
  const TZRMemImageLayer &layer = AImage.FBits.at(0);
  for (size_t i = 0; i < layer.Size(); ++i) n += layer.Data()[i] != 0;
  return n;
}

} // namespace

TEST_F(SecondTrackerPaths, InAGDIModeAPathIsAsWideAsItsFigureKindAndIsBurntInWhenItGoes) {
  // On the device every path has the detector's width.
  for (int i = 0; i < 10; ++i) Frame({{1, At(10 + 8 * i, 20, 6), "active", true, "Vehicle"}});
  EXPECT_EQ(Path(1).PathWidth(), 1);
  // In a GDI mode the figure's kind decides it.
  TZRMemImage target;
  CreateMemImage(target, kWidth, kHeight);
  Tracker().SetGDITarget(&target, trmPath);
  EXPECT_EQ(Tracker().GDIRenderMode(), trmPath);
  const struct {
    int64_t ID;
    const char *Type;
    int32_t Width;
  } kinds[] = {{1, "Vehicle", 30}, {2, "Human", 15}, {3, "SmallObject", 10}, {4, "Other", 1}};
  for (int i = 0; i < 10; ++i) {
    std::vector<TFig> figs;
    for (const auto &k : kinds) figs.push_back({k.ID, At(10 + 8 * i, 10 + 20 * int32_t(k.ID), 6), "active", true, k.Type});
    Frame(figs);
  }
  for (const auto &k : kinds) EXPECT_EQ(Path(int32_t(k.ID)).PathWidth(), k.Width) << k.Type;
  // DrawGDI puts every tracked path into an image.
  TZRMemImage drawn;
  CreateMemImage(drawn, kWidth, kHeight);
  Tracker().DrawGDI(DX.get(), View(), &drawn);
  EXPECT_GT(SetPixels(drawn), 0);
  // A vanished figure's path goes 100 ms after it, burnt into the target on the way.
  std::vector<TFig> rest;
  for (const auto &k : kinds)
    if (k.ID != 1) rest.push_back({k.ID, At(90, 10 + 20 * int32_t(k.ID), 6), "active", true, k.Type});
  Frame(rest);
  EXPECT_EQ(Path(1).MarkType(), TZRFigurePathCore::mkDelete);
  Tick += 100;
  Frame(rest);
  ASSERT_NE(Tracker().PathByID(1), nullptr);
  EXPECT_EQ(SetPixels(target), 0);
  Tick += 1;
  Frame(rest);
  EXPECT_EQ(Tracker().PathByID(1), nullptr);
  EXPECT_GT(SetPixels(target), 0);
  // The rectangle mode removes a path in the same time without burning it in.
  target.Clear();
  Tracker().SetGDITarget(&target, trmRect);
  Frame({});
  Tick += 101;
  Frame({});
  EXPECT_EQ(Tracker().PathCount(), 0);
  EXPECT_EQ(SetPixels(target), 0);
  FreeMemImage(drawn);
  FreeMemImage(target);
}

TEST_F(SecondTrackerPaths, ASplitContinuesThePathUnderTheNewID) {
  for (int i = 0; i < 10; ++i)
    Frame({{5, At(10 + 6 * i, 20, 6)}});
  const int32_t points = Path(5).PointCount();
  ASSERT_GE(points, 2);
  // (5 -> 9): path 9 is made with path 5's points and takes its colour from ID 9.
  Frame({{5, At(70, 20, 6)}, {9, At(70, 40, 6)}}, {{5, 9}, {-1, 5}, {12, 13}});
  ASSERT_NE(Tracker().PathByID(9), nullptr);
  EXPECT_GE(Path(9).PointCount(), points);
  EXPECT_EQ(Path(9).Points()[0].x, Path(5).Points()[0].x);
  EXPECT_EQ(Path(9).Color(), TZRFigurePathCore::PathPalette[9]);
  EXPECT_EQ(Tracker().PathByID(13), nullptr); // no path for 12
  // Negative IDs take palette entries too.
  Frame({{-1, At(10, 10, 6)}});
  EXPECT_EQ(Path(-1).Color(), TZRFigurePathCore::PathPalette[11]);
}

// A frame's upkeep of the paths is whole or not at all: an update that fails to allocate (a path, a figure's
// copy, the room for new paths) leaves every path, its last figure and selection, and the info the detector holds
// as they were; the frame taken again then ends as it does on a detector that never met a failure.
TEST_F(SecondTrackerPaths, AFrameWhoseUpdateFailsToAllocateChangesNoPath) {
  std::unique_ptr<TZRBaseDisplayDetector> twin = CreateDisplayDetector(TrackerDetectorID, Class, nullptr, -1, DX.get());
  auto &other = dynamic_cast<TZRPelluxTrackerDisplayDetector &>(*twin);
  other.SetTickSource([this] { return Tick; });
  auto both = [&](const std::vector<TFig> &AFigures, const std::vector<std::pair<int64_t, int64_t>> &ASplits = {}) {
    for (TZRBaseDisplayDetector *d : {Detector.get(), twin.get()})
      d->UpDate(CreateMotionInfo(TrackerRecord(Class, AFigures, ASplits), nullptr), 0);
  };
  for (int i = 0; i < 6; ++i)
    both({{1, At(10 + 8 * i, 10, 6)}, {2, At(10 + 8 * i, 60, 6), "active", true, "Human"},
          {3, At(60, 8 * i, 6), "active", false}, {5, At(90, 8 * i, 6)}});
  both({{1, At(60, 10, 6)}, {2, At(60, 60, 6)}, {3, At(60, 50, 6), "active", false}}); // 5 marked gone
  Tick += 15001;
  for (TZRPelluxTrackerDisplayDetector *d : {&Tracker(), &other}) d->PathByID(2)->LastFigure().SetSelected(true);
  // 3 (untracked) and 5 (past its delay) go; 1 and 2 move on; 4 comes twice and 9 once; 2 continues under 7
  // and that under 8, 1 under 2 (a path there), and splits from nothing or a negative ID change nothing.
  const std::vector<TFig> figures = {{1, At(70, 10, 6)}, {4, At(5, 5, 6)},   {2, At(70, 60, 6)},
                                     {4, At(6, 5, 6)},   {9, At(30, 30, 6)}, {8, At(40, 40, 6), "active", true, "Vehicle"}};
  const std::vector<std::pair<int64_t, int64_t>> splits = {{2, 7}, {7, 8}, {1, 2}, {4, 10}, {-1, 5}};
  const ZRPtr<IZRData> record = TrackerRecord(Class, figures, splits, true);
  const ZRPtr<IZRMotionInfo> next = CreateMotionInfo(record, nullptr);
  ASSERT_TRUE(next);
  using TRow = std::tuple<int32_t, int32_t, int32_t, int, uint32_t, bool, int32_t, bool, std::string>;
  auto paths = [](TZRPelluxTrackerDisplayDetector &ADetector) {
    std::vector<TRow> rows;
    for (int32_t key = 1; key <= 10; ++key)
      if (auto *p = ADetector.PathByID(key))
        rows.emplace_back(key, p->PointCount(), p->AveragedCount(), int(p->MarkType()), p->Color(), p->Tracked(),
                          p->LastFigure().Rect().left, p->LastFigure().Selected(), p->LastFigure().ObjectType());
    return std::pair(rows, ADetector.PathCount());
  };
  const auto before = paths(Tracker());
  const IZRMotionInfo *held = Detector->MotionInfo().Get();
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing(
                [&] { Detector->UpDate(next, 0); },
                [&] {
                  EXPECT_EQ(paths(Tracker()), before);
                  EXPECT_EQ(Detector->MotionInfo().Get(), held);
                }),
            0u);
  other.UpDate(CreateMotionInfo(record, nullptr), 0);
  EXPECT_EQ(Detector->MotionInfo().Get(), next.Get());
  const auto after = paths(Tracker());
  EXPECT_EQ(after, paths(other));
  // As a frame that met no failure: 3 and 5 gone, 7 and 8 continue 2 with its selection (which 2 itself gives up
  // for 1's), 4 took both its boxes.
  EXPECT_EQ(after.second, 6);
  EXPECT_EQ(Tracker().PathByID(3), nullptr);
  EXPECT_EQ(Tracker().PathByID(5), nullptr);
  EXPECT_EQ(Path(7).Points()[0].x, Path(8).Points()[0].x);
  EXPECT_EQ(Path(4).AveragedCount(), 2);
  EXPECT_TRUE(Path(8).LastFigure().Selected());
  EXPECT_FALSE(Path(2).LastFigure().Selected());
}

TEST_F(SecondTrackerPaths, EachSourceHasItsSmallestIDWithAPath) {
  struct TCase {
    const char *Class;
    int64_t ID;
    bool Path;
  } cases[] = {{"Trackerv20", INT32_MIN + 1LL, true}, {"HikvisionTrackerv20", -1, true},
               {"HikvisionTrackerv20", -2, false},    {"SmartMetaData", -1, false},
               {"SmartMetaData", 0, false},           {"SmartMetaData", 1, true}};
  for (const TCase &c : cases) {
    Make(c.Class);
    Frame({{c.ID, At(10, 10, 6)}});
    EXPECT_EQ(Tracker().PathByID(int32_t(c.ID)) != nullptr, c.Path) << c.Class << " " << c.ID;
  }
}

TEST_F(SecondTrackerPaths, PathsFollowTheirSwitchFiguresTheViewAndTheInfoIsDrawnEvenForJustPaths) {
  // A figure moving to the right: its path has points to draw.
  ZRPtr<IZRMotionInfo> info;
  for (int i = 0; i < 10; ++i) {
    info = CreateMotionInfo(TrackerRecord(Class, {{1, At(10 + 6 * i, 20, 20)}}), nullptr);
    Detector->UpDate(info, 0);
  }
  ASSERT_GE(Path(1).PointCount(), 2);
  const uint32_t path = Path(1).Color();
  const uint32_t figure = info.As<IZRPelluxTrackerInfo>()->GetFigureByID(1)->GetColor();
  ASSERT_NE(path, figure);
  const struct {
    const char *Name;
    bool ShowPaths, MaskOnly, JustPaths;
    bool Path, Figure;
  } cases[] = {
      {"paths and the figure", true, false, false, true, true},
      {"paths off: the figure still", false, false, false, false, true},
      {"a mask-only view: no figure", true, true, false, true, false},
      {"RenderJustPaths is the classic tracker's: the info is drawn", true, false, true, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRPelluxTrackerDisplayDetectorSettings settings;
    settings.SetShowPaths(c.ShowPaths);
    Tracker().SetRenderJustPaths(c.JustPaths);
    TZRMotionInfoRenderingData view = View();
    view.FMaskOnly = c.MaskOnly;
    Record();
    Detector->Draw(DX.get(), view, &settings);
    const std::set<uint32_t> colours = ColoursOf(Draws());
    EXPECT_EQ(colours.count(path) > 0, c.Path);
    EXPECT_EQ(colours.count(figure) > 0, c.Figure);
  }
}

// ---- Selection and the quick menu -------------------------------------------------------------------------

TEST_F(SecondTrackerPaths, ClicksCycleThroughStackedStoppedFigures) {
  // Two stopped figures over each other and an active one beside.
  const std::vector<TFig> scene = {{1, At(20, 20, 30), "stopped"}, {2, At(25, 25, 30), "stopped"},
                                   {3, At(80, 20, 20), "active"}};
  Frame(scene);
  bool repaint = false;
  std::vector<int64_t> selected;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(Detector->OnMouseClick(View(35, 35), 0, repaint));
    EXPECT_TRUE(repaint);
    Frame(scene);
    TZRFigure *f = Tracker().GetSelectedFigure();
    ASSERT_NE(f, nullptr);
    selected.push_back(f->ID());
  }
  EXPECT_EQ(selected, (std::vector<int64_t>{2, 1, 2, 1}));
  // An active figure is not selected by the mouse; moving off clears the selection.
  Detector->OnMouseMove(View(90, 30), 0, repaint);
  EXPECT_TRUE(repaint);
  Frame(scene);
  EXPECT_EQ(Tracker().GetSelectedFigure(), nullptr);
  EXPECT_FALSE(Detector->OnMouseClick(View(90, 30), 0, repaint));
  EXPECT_FALSE(repaint);
}

TEST_F(SecondTrackerPaths, TheQuickMenuSitsInsideTheSelectedStoppedFigureAndJumps) {
  const std::vector<TFig> scene = {{4, At(20, 20, 80), "stopped"}};
  Frame(scene);
  Detector->Draw(DX.get(), View(), nullptr);
  EXPECT_EQ(Tracker().FigureMenu(), nullptr); // nothing selected yet
  bool repaint = false;
  Detector->OnMouseMove(View(60, 40), 0, repaint);
  EXPECT_TRUE(repaint);
  Frame(scene);
  Detector->Draw(DX.get(), View(60, 40), nullptr);
  TFastMenu *menu = Tracker().FigureMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->MenuItems().size(), 2u);
  // The buttons' hints in bold Arial 14 pixels high, of its own width.
  const PZRDirectXFont hint = DirectXResourceMgr->GetFont(Tracker().HintFont());
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->Name, u"Arial");
  EXPECT_EQ(hint->Height, 14);
  EXPECT_EQ(hint->Width, 0);
  EXPECT_EQ(hint->Weight, 700u);
  const TZRDXRect box = Tracker().GetSelectedFigure()->LastDisplayRect();
  const TZRDXRect first = menu->MenuItems()[0]->CurrentRect();
  EXPECT_FLOAT_EQ(first.FLeft, box.FLeft + 6);
  EXPECT_FLOAT_EQ(first.FBottom, box.FBottom - 6);
  EXPECT_FLOAT_EQ(first.GetWidth(), 32);
  EXPECT_EQ(menu->MenuItems()[0]->Hint(), "Jump to appearance");
  EXPECT_EQ(menu->MenuItems()[1]->Hint(), "Jump to stop");
  // The buttons show from the draw after the one that made them, opaque, each over its own square (the menu
  // does not fade them in).
  Record();
  Detector->Draw(DX.get(), View(60, 40), nullptr);
  const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
  for (const TFastMenu::TFastMenuItem *item : menu->MenuItems()) {
    const TZRDXRect r = item->CurrentRect();
    int32_t shown = 0;
    for (const auto &d : draws) {
      if (d.Type != D3DPT_TRIANGLEFAN || d.VertexCount() != 4) continue;
      float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
      for (size_t i = 0; i < 4; ++i) {
        const TZRScreenVertex v = d.Vertex<TZRScreenVertex>(i);
        left = std::min(left, v.Position.x);
        top = std::min(top, v.Position.y);
        right = std::max(right, v.Position.x);
        bottom = std::max(bottom, v.Position.y);
      }
      const bool over = std::fabs(left - r.FLeft) <= 1 && std::fabs(top - r.FTop) <= 1 &&
                        std::fabs(right - r.FRight) <= 1 && std::fabs(bottom - r.FBottom) <= 1;
      if (over && d.Vertex<TZRScreenVertex>(0).Color >> 24 == 0xFF) ++shown;
    }
    EXPECT_EQ(shown, 1) << item->Hint();
  }
  // A click on each button: the jumps with the figure's times; the selection stays.
  const TZRDXRect second = menu->MenuItems()[1]->CurrentRect();
  EXPECT_TRUE(Detector->OnMouseClick(View(int32_t(first.FCenter.x), int32_t(first.FCenter.y)), 0, repaint));
  EXPECT_FALSE(repaint);
  EXPECT_TRUE(Detector->OnMouseClick(View(int32_t(second.FCenter.x), int32_t(second.FCenter.y)), 0, repaint));
  EXPECT_EQ(Link.Jumps, (std::vector<std::string>{"appear 1004", "stop 2004"}));
}

// The draw that makes the quick menu, failing at each of its allocations: the detector keeps either no menu (and
// no hint font) or the whole menu with both buttons, shown (a hint font the resource manager could not make
// leaves the device's map font to the hints); the next draw makes what the failed one did not.
TEST_F(SecondTrackerPaths, TheQuickMenuIsKeptOnlyWhenMadeWhole) {
  const std::vector<TFig> scene = {{4, At(20, 20, 80), "stopped"}};
  Frame(scene);
  bool repaint = false;
  Detector->OnMouseMove(View(60, 40), 0, repaint);
  Frame(scene);
  ASSERT_NE(Tracker().GetSelectedFigure(), nullptr);
  const int32_t fonts = DirectXResourceMgr->FontCount();
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t N) {
    bool hit;
    {
      test_support::TFailNthAllocation fail(N);
      try {
        Detector->Draw(DX.get(), View(60, 40), nullptr);
      } catch (const std::bad_alloc &) {
      }
      hit = fail.Hit();
    }
    TFastMenu *menu = Tracker().FigureMenu();
    if (menu) {
      EXPECT_EQ(menu->MenuItems().size(), 2u) << N;
      EXPECT_TRUE(menu->Visible()) << N;
    } else {
      EXPECT_EQ(Tracker().HintFont(), -1) << N;
      EXPECT_EQ(DirectXResourceMgr->FontCount(), fonts) << N;
    }
    return hit && !menu;
  });
  EXPECT_GT(failures, 0u);
  Detector->Draw(DX.get(), View(60, 40), nullptr);
  ASSERT_NE(Tracker().FigureMenu(), nullptr);
  EXPECT_EQ(Tracker().FigureMenu()->MenuItems().size(), 2u);
}

// Views a caller may pass with a stopped object selected: one that shows nothing (a panel of no number) makes
// and draws no quick menu; one whose panel reaches past the integers gets a viewport as wide as they reach.
TEST_F(SecondTrackerPaths, TheQuickMenuTakesEveryViewACallerPasses) {
  const std::vector<TFig> scene = {{4, At(20, 20, 80), "stopped"}};
  Frame(scene);
  Detector->Draw(DX.get(), View(), nullptr);
  bool repaint = false;
  Detector->OnMouseMove(View(60, 40), 0, repaint);
  Frame(scene);
  ASSERT_NE(Tracker().GetSelectedFigure(), nullptr);
  TZRMotionInfoRenderingData view = View(60, 40);
  view.FPanel = TZRDXRect(std::nanf(""), 0, std::nanf(""), float(kHeight));
  Detector->Draw(DX.get(), view, nullptr);
  EXPECT_EQ(Tracker().FigureMenu(), nullptr);
  view.FPanel = TZRDXRect(-3e9f, -3e9f, 3e9f, 3e9f);
  Detector->Draw(DX.get(), view, nullptr);
  ASSERT_NE(Tracker().FigureMenu(), nullptr);
  EXPECT_EQ(Tracker().FigureMenu()->ViewPort().Width, DWORD(INT32_MAX));
  EXPECT_EQ(Tracker().FigureMenu()->ViewPort().Height, DWORD(INT32_MAX));
}

TEST_F(SecondTrackerPaths, AnotherMakersTracksTakeTheMouseOnlyWithAlt) {
  Make("HikvisionTrackerv20");
  // Its figures count as stopped: an active one is selected with Alt.
  const std::vector<TFig> scene = {{1, At(20, 20, 30), "active"}};
  Frame(scene);
  bool repaint = false;
  Detector->OnMouseMove(View(30, 30), 0, repaint);
  EXPECT_FALSE(repaint);
  Frame(scene);
  EXPECT_EQ(Tracker().GetSelectedFigure(), nullptr);
  Detector->OnMouseMove(View(30, 30), ShiftStateOf(ssAlt), repaint);
  EXPECT_TRUE(repaint);
  Frame(scene);
  ASSERT_NE(Tracker().GetSelectedFigure(), nullptr);
  // A click without Alt is not taken and leaves the repaint flag; a move without Alt clears the selection.
  repaint = true;
  EXPECT_FALSE(Detector->OnMouseClick(View(30, 30), 0, repaint));
  EXPECT_TRUE(repaint);
  Detector->OnMouseMove(View(30, 30), 0, repaint);
  EXPECT_TRUE(repaint);
  Frame(scene);
  EXPECT_EQ(Tracker().GetSelectedFigure(), nullptr);
}

// ---- Menus and settings -----------------------------------------------------------------------------------

TEST(SecondTrackerMenu, EachSourceOffersItsOptionsAndTheirClicksFlipThem) {
  struct TCase {
    const char *Class;
    std::vector<std::pair<std::string, int32_t>> Items;
  } cases[] = {
      {"Trackerv20",
       {{"Show mask", 1}, {"Show paths", 2}, {"Show object type", 3}, {"Show confidence", 100},
        {"Show colors", 101}, {"Show untracked objects", 5}, {"Show advanced info", 4}}},
      {"HikvisionTrackerv20", {{"Show paths", 2}, {"Show object type", 3}}},
      {"SmartMetaData", {{"Show paths", 2}, {"Show object type", 3}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Class);
    // A record without OSD layers: no "OSD" item, only the tracker's.
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(
        TrackerDetectorID, CreateMotionInfo(TrackerRecord(c.Class, {}), nullptr), -1, nullptr);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> base = CreateDisplayDetectorSettings(c.Class);
    auto *settings = dynamic_cast<TZRPelluxTrackerDisplayDetectorSettings *>(base.get());
    ASSERT_NE(settings, nullptr);
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector->OnCollectOSDItems(nullptr, *items, settings);
    ASSERT_EQ(items->GetCount(), int32_t(c.Items.size()));
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      const auto item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
      EXPECT_EQ(item->GetText(), c.Items[size_t(i)].first);
      EXPECT_EQ(item->GetID(), c.Items[size_t(i)].second);
    }
    const bool paths = settings->ShowPaths();
    const int32_t pathsIndex = IndexOfItemByText(*items, "Show paths");
    items->GetItem(pathsIndex).As<IZRDisplayDropDownMenu>()->OnClick();
    EXPECT_NE(settings->ShowPaths(), paths);
  }
}

TEST(SecondTrackerSettings, ObjectTypesAreOffWhenMadeAndOnWhenANodeLacksTheKey) {
  TZRPelluxTrackerDisplayDetectorSettings made;
  EXPECT_FALSE(made.ShowObjectType());
  EXPECT_TRUE(made.ShowMask() && made.ShowPaths());
  EXPECT_FALSE(made.ShowOSD() || made.ShowColors() || made.ShowConfidence() || made.ShowUntrackedObjects());
  TZRPelluxTrackerDisplayDetectorSettings loaded;
  loaded.LoadFromZRData(NewZRData());
  EXPECT_TRUE(loaded.ShowObjectType());
  // Every key round-trips.
  made.SetShowColors(true);
  made.SetShowPaths(false);
  TZRPelluxTrackerDisplayDetectorSettings again;
  again.LoadFromZRData(made.SaveToZRData());
  EXPECT_TRUE(again.ShowColors());
  EXPECT_FALSE(again.ShowPaths());
  EXPECT_FALSE(again.ShowObjectType());
  EXPECT_FALSE(again.ToggleTrackerSetting(6));
}

} // namespace second_tracker_test
