// Custom render layers: the command language (splitting, numbers, colours), the plan a layer makes for a panel
// (scales from the frame width and the picture's aspect, where a layer stops), the record read into blocks and
// layers, the settings with their new names entering hidden, the menu, and one frame drawn on the software
// device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace custom_render_test {
using namespace PaperTest;

namespace {

// ---- Language -------------------------------------------------------------------------------------------------

TEST(CustomRenderLanguage, CommandsSplitAtSemicolonsWithLineFeedsRemoved) {
  struct TCase {
    const char *Text;
    std::vector<TZRLayerCommand> Commands;
  } cases[] = {
      {"frame_size_x 640;circle 1 2", {{"frame_size_x", "640"}, {"circle", "1 2"}}},
      {"  line 1;;\nstr a  b;", {{"line", "1"}, {"str", "a  b"}}},
      // The carriage return stays in front of the next name, which then names no command.
      {"a 1;\r\nb 2", {{"a", "1"}, {"\rb", "2"}}},
      {"   ;x", {{"", ""}, {"x", ""}}},
      {"", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseLayerCommands(c.Text), c.Commands) << c.Text;
}

TEST(CustomRenderLanguage, ArgumentsNumbersAndColours) {
  EXPECT_EQ(SplitLayerArguments("1 2  3 "), (std::vector<std::string>{"1", "2", "", "3", ""}));
  EXPECT_TRUE(SplitLayerArguments("").empty());
  struct TCase {
    const char *Text;
    int32_t Want;
  } numbers[] = {{"42", 42}, {"-7", -7}, {"+5", 5}, {"", 9}, {"x", 9}, {"1.5", 9}, {"2147483648", 9}, {" 1", 9}};
  for (const auto &c : numbers) EXPECT_EQ(LayerIntDef(c.Text, 9), c.Want) << c.Text;
  EXPECT_EQ(LayerColor(255, 0, 0, 255), 0xFFFF0000u);
  // The channels are joined as they stand: one beyond a byte reaches into the next.
  EXPECT_EQ(LayerColor(0x1FF, 0, 0, 0x80), 0x81FF0000u);
  EXPECT_EQ(LayerColor(0, -1, 0, 0), 0xFFFFFF00u);
}

// ---- Plans ----------------------------------------------------------------------------------------------------

std::vector<TZRLayerPrimitive> PlanOf(const char *AProgram, const TZRDXRect &APanel, double AAspect = 4.0 / 3) {
  TZRCustomRenderLayer layer("L", AProgram, nullptr);
  return layer.Plan(APanel, AAspect);
}

TEST(CustomRenderPlan, ACircleScalesFromTheFrameWidth) {
  // 640 frame units over a 1280 x 960 panel of a 4:3 picture: two pixels per unit on both axes.
  const auto plan = PlanOf("frame_size_x 640;circle 255 0 0 255 10 320 240", TZRDXRect(100, 50, 1380, 1010));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].Kind, TZRLayerPrimitiveKind::Circle);
  EXPECT_EQ(plan[0].Color, 0xFFFF0000u);
  EXPECT_EQ(plan[0].FillColor, 0u);
  EXPECT_EQ(plan[0].Size, 20.0f);
  EXPECT_EQ(plan[0].Points, (std::vector<TPoint>{{740, 530}}));
}

TEST(CustomRenderPlan, PrimitivesOfEachCommand) {
  // 100 units over 200 x 150 pixels: two pixels per unit.
  const TZRDXRect panel(0, 0, 200, 150);
  const auto plan = PlanOf("frame_size_x 100;circlef 0 0 255 128 3 10 10;line 1 2 3 4 1 0 0 5 5;"
                           "line 1 2 3 4 3 0 0 5 5;str 255 255 255 255 0 0 0 128 10 10 12 Hello world;"
                           "poly 9 9 9 255 3 0 0 10 0 10 10;polyf 9 9 9 255 2 1 1 2 2;unknown 1;pic 0 255 0 0 1 1",
                           panel);
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan[0].FillColor, 0x800000FFu);
  EXPECT_EQ(plan[1].Kind, TZRLayerPrimitiveKind::Line);
  EXPECT_EQ(plan[1].To.x, 10.0f);
  EXPECT_EQ(plan[2].Kind, TZRLayerPrimitiveKind::WideLine);
  EXPECT_EQ(plan[2].Size, 3.0f);
  EXPECT_EQ(plan[3].Kind, TZRLayerPrimitiveKind::Text);
  EXPECT_EQ(plan[3].Text, " Hello world");
  EXPECT_EQ(plan[3].Box, Rect(20, 20, 200, 150));
  EXPECT_EQ(plan[3].FontHeight, 24);
  EXPECT_EQ(plan[3].FillColor, 0x80000000u);
  EXPECT_EQ(plan[4].Points, (std::vector<TPoint>{{0, 0}, {20, 0}, {20, 20}}));
  EXPECT_EQ(plan[5].Kind, TZRLayerPrimitiveKind::FilledPolygon);
  // The picture command names a place the layer does not have: nothing.
}

// What each outline costs the frame's budget: its perimeter, at least one pixel however few its points.
TEST(CustomRenderPlan, AnOutlineCostsItsPerimeterAndAtLeastOnePixel) {
  const TZRDXRect panel(0, 0, 200, 150);
  const struct {
    const char *Program;
    double Cost;
  } cases[] = {
      {"frame_size_x 200;poly 9 9 9 255 0", 1},
      {"frame_size_x 200;poly 9 9 9 255 1 5 5", 1},
      {"frame_size_x 200;poly 9 9 9 255 4 0 0 10 0 10 10 0 10", 40},
  };
  for (const auto &c : cases) {
    const auto plan = PlanOf(c.Program, panel);
    ASSERT_EQ(plan.size(), 1u) << c.Program;
    EXPECT_DOUBLE_EQ(TZRCustomRenderLayer::Coverage(plan[0], panel), c.Cost) << c.Program;
  }
}

TEST(CustomRenderPlan, WhereALayerStops) {
  const TZRDXRect panel(0, 0, 200, 150);
  test_support::TDebugLog log;
  struct TCase {
    const char *Name, *Program;
    size_t Primitives;
    bool Logged;
  } cases[] = {
      {"frame size comes late", "circle 1 1 1 1 1 1 1;frame_size_x 100;circle 1 1 1 1 1 1 1", 0, false},
      {"frame size 0", "frame_size_x 0;circle 1 1 1 1 1 1 1", 0, false},
      {"frame size not a number", "frame_size_x x;circle 1 1 1 1 1 1 1", 0, false},
      {"short command ends the layer", "frame_size_x 100;circle 1 1 1 1 1 1 1;line 1 2;circle 1 1 1 1 1 1 1", 1, true},
      {"polygon count beyond its pairs", "frame_size_x 100;poly 1 1 1 1 3 0 0 1 1", 0, true},
      {"negative polygon count", "frame_size_x 100;polyf 1 1 1 1 -1", 0, true},
      {"frame size without argument", "frame_size_x", 0, true},
  };
  for (const auto &c : cases) {
    log.Clear();
    EXPECT_EQ(PlanOf(c.Program, panel).size(), c.Primitives) << c.Name;
    EXPECT_EQ(log.Contains("lacks arguments"), c.Logged) << c.Name;
  }
}

TEST(CustomRenderPlan, FontHeightsStayInRangeAndTheFrameHeightFollowsTheAspect) {
  const TZRDXRect panel(0, 0, 200, 150);
  EXPECT_EQ(PlanOf("frame_size_x 100;str 1 1 1 1 1 1 1 1 0 0 1 a", panel)[0].FontHeight, 4);
  EXPECT_EQ(PlanOf("frame_size_x 100;str 1 1 1 1 1 1 1 1 0 0 100000 a", panel)[0].FontHeight, 256);
  // A layer whose frame size comes late ends before it, on every draw.
  TZRCustomRenderLayer late("L", "circle 1 1 1 1 1 1 1;frame_size_x 100", nullptr);
  EXPECT_TRUE(late.Plan(panel, 4.0 / 3).empty());
  EXPECT_TRUE(late.Plan(panel, 4.0 / 3).empty());
  EXPECT_EQ(late.FrameSizeX(), -1);
  // The height follows the picture's aspect: 100 units of a 16:9 picture are 56.25, rounded 56.
  TZRCustomRenderLayer wide("W", "frame_size_x 100", nullptr);
  wide.Plan(panel, 16.0 / 9);
  EXPECT_EQ(wide.FrameSizeY(), 56);
}

// ---- Record, settings and menu ------------------------------------------------------------------------------

ZRPtr<IZRData> FrameInfoRecord(std::initializer_list<std::pair<const char *, const char *>> AOSDs,
                               std::initializer_list<std::pair<const char *, const char *>> ALayers) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "FrameInfo");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  ZRPtr<IZRData> osd = data->WriteZRData("OSD");
  for (const auto &[name, text] : AOSDs) osd->WriteString(name, text);
  ZRPtr<IZRData> layers = data->WriteZRData("Layers");
  for (const auto &[name, text] : ALayers) layers->WriteString(name, text);
  ZRPtr<IZRData> pictures = data->WriteZRData("Pictures")->WriteZRData("B");
  pictures->AddZRData()->WriteBoolean("Compressed", true);
  pictures->AddZRData();
  return record;
}

// The info the registry makes of a record, and its data.
ZRPtr<IZRMotionInfo> InfoOf(const ZRPtr<IZRData> &ARecord) { return CreateMotionInfo(ARecord, nullptr); }
TZRCustomRenderInfoData &DataOf(const ZRPtr<IZRMotionInfo> &AInfo) {
  TZRCustomRenderInfoData *data = CustomRenderDataOf(AInfo.Get());
  if (!data) throw std::runtime_error("not a custom render info");
  return *data;
}

TEST(CustomRenderInfo, RecordGivesBlocksLayersAndPictures) {
  ZRPtr<IZRMotionInfo> info = InfoOf(FrameInfoRecord({{"Speed", "72"}, {"Lane", "2"}}, {{"A", "x"}, {"B", "y"}}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetClassName(), "FrameInfo");
  void *asked = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IZRCustomRenderInfo, &asked), S_OK);
  info->Release();
  TZRCustomRenderInfoData &data = DataOf(info);
  EXPECT_EQ(data.GetOSDNames(), (std::vector<std::string>{"Speed", "Lane"}));
  EXPECT_EQ(data.GetLayerNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(data.GetOSDByIndex(1), "Lane");
  EXPECT_EQ(data.GetOSDByIndex(2), "");
  ASSERT_NE(data.GetLayerByIndex(1), nullptr);
  EXPECT_EQ(data.GetLayerByIndex(1)->Name(), "B");
  EXPECT_EQ(data.GetLayerByIndex(-1), nullptr);
  // The compressed picture is left out; the item without image data keeps a place without picture.
  EXPECT_EQ(data.Layer(1).PictureCount(), 1);
  EXPECT_FALSE(data.Layer(1).Picture(0).Encoded);
  EXPECT_EQ(data.CornerText(), "Speed:\r\n72\r\nLane:\r\n2\r\n");
  data.SetOSDStates({{"Speed", 0}});
  EXPECT_EQ(data.CornerText(), "Lane:\r\n2\r\n");
}

TEST(CustomRenderInfo, BlocksAndLayersAreTextsOfEitherKind) {
  // A block in the system code page (name and text), a block and a layer written as Unicode texts, and an item
  // that is no text at all.
  ZRPtr<IZRData> record = FrameInfoRecord({{"Caf\xE9", "\xE0 1"}}, {});
  ZRPtr<IZRData> data = record->ReadZRData("Data");
  data->ReadZRData("OSD")->WriteText("Wide", "\u03A9 2");
  data->ReadZRData("OSD")->WriteInteger("Count", 3);
  data->ReadZRData("Layers")->WriteText("U", "frame_size_x 100;str 1 1 1 1 1 1 1 1 0 0 8 \u03A9");
  const ZRPtr<IZRMotionInfo> made = InfoOf(record);
  TZRCustomRenderInfoData &info = DataOf(made);
  EXPECT_EQ(info.GetOSDNames(), (std::vector<std::string>{"Caf\xE9", "Wide"}));
  EXPECT_EQ(info.CornerText(), "Caf\u00E9:\r\n\u00E0 1\r\nWide:\r\n\u03A9 2\r\n");
  ASSERT_EQ(info.LayerCount(), 1);
  const std::vector<TZRLayerPrimitive> plan = info.Layer(0).Plan(TZRDXRect(0, 0, 200, 150), 4.0 / 3);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].Text, " \u03A9");
}

TEST(CustomRenderSettings, NewNamesEnterHiddenAndStatesRoundTrip) {
  ZRPtr<IZRMotionInfo> info = InfoOf(FrameInfoRecord({{"Speed", "72"}}, {{"A", "x"}, {"B", "y"}}));
  std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, nullptr);
  ASSERT_NE(dynamic_cast<TZRCustomRenderDisplayDetector *>(detector.get()), nullptr);
  TZRCustomRenderDisplayDetectorSettings settings;
  settings.FLayerStates = {{"A", 1}};
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 75), rt0, false);
  detector->Draw(nullptr, view, &settings);
  EXPECT_EQ(settings.FLayerStates, (TZRNameStates{{"A", 1}, {"B", 0}}));
  EXPECT_EQ(settings.FOSDStates, (TZRNameStates{{"Speed", 0}}));
  EXPECT_TRUE(DataOf(info).ShownLayer("A"));
  EXPECT_FALSE(DataOf(info).ShownLayer("B"));
  EXPECT_FALSE(DataOf(info).ShownOSD("Speed"));

  settings.FRenderTexts = false;
  TZRCustomRenderDisplayDetectorSettings loaded;
  loaded.LoadFromZRData(settings.SaveToZRData());
  EXPECT_EQ(loaded.FLayerStates, settings.FLayerStates);
  EXPECT_EQ(loaded.FOSDStates, settings.FOSDStates);
  EXPECT_FALSE(loaded.FRenderTexts);
  // An empty node loads the defaults: texts on, no names.
  loaded.LoadFromZRData(NewZRData());
  EXPECT_TRUE(loaded.FRenderTexts);
  EXPECT_TRUE(loaded.FLayerStates.empty());
}

// A draw that fails part way (a failed allocation) leaves the settings' lists as they were; one that completes
// adds the names it met.
TEST(CustomRenderSettings, ADrawThatFailsAddsNoNames) {
  ZRPtr<IZRMotionInfo> info = InfoOf(FrameInfoRecord({{"Speed", "72"}, {"Lane", "2"}}, {{"A", "x"}, {"B", "y"}, {"C", "z"}}));
  std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, nullptr);
  TZRCustomRenderDisplayDetectorSettings settings;
  settings.FLayerStates = {{"B", 1}};
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, 100, 75), rt0, false);
  const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { detector->Draw(nullptr, view, &settings); },
      [&] {
        EXPECT_EQ(settings.FLayerStates, (TZRNameStates{{"B", 1}}));
        EXPECT_TRUE(settings.FOSDStates.empty());
      });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(settings.FLayerStates, (TZRNameStates{{"B", 1}, {"A", 0}, {"C", 0}}));
  EXPECT_EQ(settings.FOSDStates, (TZRNameStates{{"Speed", 0}, {"Lane", 0}}));
}

TEST(CustomRenderSettings, StoredNamesAreCappedYetNewOnesStayHidden) {
  ZRPtr<IZRData> record = FrameInfoRecord({}, {});
  ZRPtr<IZRData> list = record->ReadZRData("Data")->ReadZRData("Layers");
  for (int32_t i = 0; i < ZRCustomRenderMaxStoredNames + 5; ++i) list->WriteString("L" + std::to_string(i), "");
  ZRPtr<IZRMotionInfo> info = InfoOf(record);
  std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, nullptr);
  TZRCustomRenderDisplayDetectorSettings settings;
  detector->Draw(nullptr, InitRenderingData(TZRDXRect(0, 0, 100, 75), rt0, false), &settings);
  EXPECT_EQ(int32_t(settings.FLayerStates.size()), ZRCustomRenderMaxStoredNames);
  EXPECT_FALSE(DataOf(info).ShownLayer("L260"));
}

TEST(CustomRenderSettings, MenuItemsAndTheirClicks) {
  TZRCustomRenderDisplayDetector detector(GUID_NULL, nullptr, -1, nullptr);
  TZRCustomRenderDisplayDetectorSettings settings;
  TZRNameStates picked;
  SetCustomRenderLayersPicker([&](const std::string &ATitle, TZRNameStates &AStates) {
    picked = AStates;
    AStates = {{ATitle, 1}};
    return true;
  });
  settings.FLayerStates = {{"A", 0}};
  for (int round = 0; round < 2; ++round) {
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector.OnCollectOSDItems(nullptr, *items, &settings);
    ASSERT_EQ(items->GetCount(), 3);
    auto item = [&](int32_t i) { return items->GetItem(i).As<IZRDisplayDropDownMenu>(); };
    EXPECT_EQ(item(0)->GetText(), "OSDs");
    EXPECT_EQ(item(0)->GetCheckState(), dcsNoChackable);
    EXPECT_EQ(item(2)->GetText(), "Disable rendering texts");
    // Checked while texts are drawn.
    EXPECT_EQ(item(2)->GetCheckState(), round == 0 ? dcsChecked : dcsNonChecked);
    if (round == 0) {
      TZRCustomRenderDisplayDetector::ItemClick(item(2));
      TZRCustomRenderDisplayDetector::ItemClick(item(1));
    }
  }
  EXPECT_FALSE(settings.FRenderTexts);
  EXPECT_EQ(picked, (TZRNameStates{{"A", 0}}));
  EXPECT_EQ(settings.FLayerStates, (TZRNameStates{{"Layers", 1}}));
  SetCustomRenderLayersPicker(nullptr);
}

// A host's picker that hands back a name twice: the settings keep its first state, as the drawing reads it, so
// that what they save and load again shows the same.
TEST(CustomRenderSettings, APickedListKeepsTheFirstStateOfEachName) {
  TZRCustomRenderDisplayDetector detector(GUID_NULL, nullptr, -1, nullptr);
  TZRCustomRenderDisplayDetectorSettings settings;
  SetCustomRenderLayersPicker([&](const std::string &, TZRNameStates &AStates) {
    AStates = {{"A", 1}, {"B", 0}, {"A", 0}, {std::string(ZRCustomRenderMaxNameLength + 1, 'n'), 1}};
    return true;
  });
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  detector.OnCollectOSDItems(nullptr, *items, &settings);
  TZRCustomRenderDisplayDetector::ItemClick(items->GetItem(1).As<IZRDisplayDropDownMenu>());
  SetCustomRenderLayersPicker(nullptr);
  EXPECT_EQ(settings.FLayerStates, (TZRNameStates{{"A", 1}, {"B", 0}}));
  TZRCustomRenderDisplayDetectorSettings loaded;
  loaded.LoadFromZRData(settings.SaveToZRData());
  EXPECT_EQ(loaded.FLayerStates, settings.FLayerStates);
}

// ---- On the device ------------------------------------------------------------------------------------------

class CustomRenderDraw : public TPaperDrawTest {};

TEST_F(CustomRenderDraw, LayersDrawTheirShapesAndAShortCommandEndsOnlyItsLayer) {
  // 128 frame units over the 128 x 96 panel of a 4:3 picture: one pixel per unit.
  ZRPtr<IZRMotionInfo> info = InfoOf(FrameInfoRecord(
      {}, {{"A", "frame_size_x 128;circlef 255 0 0 255 10 30 30;line 0 255 0;circlef 0 0 255 255 10 90 30"},
           {"B", "frame_size_x 128;polyf 0 255 0 255 4 60 60 100 60 100 90 60 90;line 255 255 0 255 1 0 50 128 50"}}));
  test_support::TDebugLog log;
  info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false));
  ExpectPixel(30, 30, {255, 0, 0});
  ExpectPixel(90, 30, {0, 0, 0}); // after the short command of layer A
  ExpectPixel(80, 75, {0, 255, 0});
  ExpectPixel(20, 50, {255, 255, 0});
  EXPECT_EQ(log.Count("lacks arguments"), 1);
  ExpectRestingStates();
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
}

TEST_F(CustomRenderDraw, LayersAreDrawnWithoutTheDetectorInfosFeatureWhoseMenuGateStays) {
  const TZRAvailableFeatures saved = AvailableFeatures;
  TZRFinally restore([saved] { AvailableFeatures = saved; });
  AvailableFeatures = TZRAvailableFeatures(ZRAllFeatures & ~zfDrawDetectorInfos);
  ZRPtr<IZRMotionInfo> info = InfoOf(FrameInfoRecord({}, {{"A", "frame_size_x 128;circlef 255 0 0 255 10 30 30"}}));
  info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false));
  ExpectPixel(30, 30, {255, 0, 0});
  // The class still answers the feature: the configure menu disables the detector's item.
  const TZRMotionInfoClass *cls = FindMotionInfoClass("FrameInfo");
  ASSERT_NE(cls, nullptr);
  ASSERT_NE(cls->CanShow, nullptr);
  EXPECT_FALSE(cls->CanShow());
}

// A program of AHead followed by ACount copies of ACommand.
std::string Repeated(const std::string &AHead, const std::string &ACommand, int32_t ACount) {
  std::string program = AHead;
  for (int32_t i = 0; i < ACount; ++i) program += ACommand;
  return program;
}

// A grey AW x AH picture in the image library's serialised form.
ZRPtr<IZRMem> GreyPicture(int32_t AW, int32_t AH) {
  ZRPtr<IZRImage> picture = CreateImageBySizeInPixels(zrpfGray8, AW, AH);
  for (int32_t y = 0; y < AH; ++y)
    std::memset(picture->GetPtrOfPixelRow(y), 200, size_t(AW));
  return picture->SaveToZRMem();
}

// A "FrameInfo" record with one layer "P" whose first picture is a grey AW x AH picture.
ZRPtr<IZRData> PictureLayerRecord(const std::string &AProgram, int32_t AW, int32_t AH) {
  ZRPtr<IZRData> record = FrameInfoRecord({}, {{"P", ""}});
  ZRPtr<IZRData> data = record->ReadZRData("Data");
  data->ReadZRData("Layers")->WriteString("P", AProgram);
  data->ReadZRData("Pictures")->WriteZRData("P")->AddZRData()->WriteZRMem("ImageData", GreyPicture(AW, AH));
  return record;
}

TEST_F(CustomRenderDraw, APictureShownByManyCommandsIsUploadedOncePerFrame) {
  // The record of the report: 200 "pic" commands showing one 1024 x 1024 picture, each at a 10 x 8 place.
  const int32_t textures = Mgr().TextureCount();
  {
    ZRPtr<IZRMotionInfo> info =
        InfoOf(PictureLayerRecord(Repeated("frame_size_x 128;", "pic 0 255 2 2 12 10;", 200), 1024, 1024));
    info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false));
    const TZRLayerBudget &work = DataOf(info).LastBudget();
    EXPECT_EQ(work.Commands(), 201);
    // (The places cover 1.3 panels, less than a frame's pictures may: every one is drawn.)
    EXPECT_FALSE(work.Spent());
    // One new picture, decoded whole and kept at the size of its 10 x 8 places.
    EXPECT_EQ(work.Pictures(), 1);
    EXPECT_EQ(work.PictureWork(), LayerPictureWork(1024 * 1024, 10, 8));
    // The grey picture inside its grey outline.
    ExpectPixel(6, 6, {200, 200, 200}, 24);
    ExpectPixel(2, 6, {128, 128, 128}, 8);
    EXPECT_EQ(Mgr().TextureCount(), textures + 1) << "an info drawn without a detector keeps its own texture";
  }
  EXPECT_EQ(Mgr().TextureCount(), textures) << "and it goes with the info";
}

// A detector drawing AFrames frames of the layer "P", each from a new record (so each frame's picture bytes
// are a copy of their own).
struct TLayerFrames {
  TZRDirectX *DX;
  TZRCustomRenderDisplayDetector Detector{TGUID{}, nullptr, -1, DX};
  TZRCustomRenderDisplayDetectorSettings Settings;
  explicit TLayerFrames(TZRDirectX *ADX, TZRNameStates AShown = {{"P", 1}}) : DX(ADX) {
    Settings.FLayerStates = std::move(AShown);
  }
  // The budget of the frame drawn from ARecord.
  TZRLayerBudget Draw(const std::function<ZRPtr<IZRData>()> &ARecord) {
    ZRPtr<IZRMotionInfo> info = InfoOf(ARecord());
    Detector.UpDate(info, -1);
    Detector.Draw(DX, InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false), &Settings);
    return DataOf(info).LastBudget();
  }
};

TEST_F(CustomRenderDraw, APictureSentWithEveryFrameIsDecodedAndUploadedOncePerInstance) {
  const int32_t textures = Mgr().TextureCount();
  const auto record = [] { return PictureLayerRecord("frame_size_x 128;pic 0 255 20 20 60 50", 64, 64); };
  {
    TLayerFrames frames(DX.get());
    for (int32_t frame = 0; frame < 5; ++frame) {
      SCOPED_TRACE(frame);
      Clear(kBlack);
      const TZRLayerBudget work = frames.Draw(record);
      EXPECT_EQ(work.Pictures(), frame == 0 ? 1 : 0);
      ExpectPixel(40, 35, {200, 200, 200}, 24);
    }
    EXPECT_EQ(frames.Detector.Pictures().Decodes(), 1);
    EXPECT_EQ(frames.Detector.Pictures().Uploads(), 1);
    EXPECT_EQ(Mgr().TextureCount(), textures + 1);

    // A lost device takes the texture's contents: the next frame uploads the picture again and shows it.
    Dev()->EndScene();
    SoftD3D9::LoseDevice(Dev());
    ASSERT_EQ(DX->TestLost(), dxResetOk);
    Dev()->BeginScene();
    Clear(kBlack);
    frames.Draw(record);
    ExpectPixel(40, 35, {200, 200, 200}, 24);
    EXPECT_EQ(frames.Detector.Pictures().Uploads(), 2);
    EXPECT_EQ(Mgr().TextureCount(), textures + 1);
  }
  EXPECT_EQ(Mgr().TextureCount(), textures) << "the texture goes with the instance's detector";
}

TEST_F(CustomRenderDraw, AnInstanceDeletesOnlyTexturesThatAreStillItsOwn) {
  // The instance's textures were on a device that is gone: their IDs are free, and the next texture made
  // takes the last one's. When the instance goes, that texture stays.
  auto other = std::make_unique<TZRDirectX>(nullptr, 0, "Other", false, 128, 96, true, false);
  ASSERT_TRUE(other->Valid());
  auto frames = std::make_unique<TLayerFrames>(other.get());
  other->D3DDevice()->BeginScene();
  frames->Draw([] { return PictureLayerRecord("frame_size_x 128;pic 0 255 20 20 60 50", 64, 64); });
  other->D3DDevice()->EndScene();
  ASSERT_EQ(frames->Detector.Pictures().Uploads(), 1);
  const int32_t textures = Mgr().TextureCount();
  other.reset();
  ASSERT_EQ(Mgr().TextureCount(), textures - 1);
  int32_t someoneElses = -1;
  ASSERT_EQ(Mgr().CreateTexture(DX.get(), 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, someoneElses),
            D3D_OK);
  frames.reset();
  ASSERT_NE(Mgr().GetTexture(someoneElses), nullptr);
  EXPECT_FALSE(Mgr().GetTexture(someoneElses)->Deleted);
  Mgr().DeleteTexture(someoneElses);
}

TEST_F(CustomRenderDraw, FramesDecodeAndUploadNewPicturesWithinTheirBudget) {
  // Twelve different 512 x 512 pictures, each shown in an 8 x 8 place: each is decoded whole, so a few fit in a
  // frame's work; a frame takes as many, the next as many more, and so on, each picture decoded once.
  std::vector<ZRPtr<IZRMem>> pictures;
  for (int32_t i = 0; i < 12; ++i) pictures.push_back(GreyPicture(512, 512 + i));
  const auto record = [&] {
    ZRPtr<IZRData> record = FrameInfoRecord({}, {{"P", ""}});
    ZRPtr<IZRData> data = record->ReadZRData("Data");
    ZRPtr<IZRData> list = data->ReadZRData("Pictures")->WriteZRData("P");
    std::string program = "frame_size_x 128;";
    for (int32_t i = 0; i < 12; ++i) {
      list->AddZRData()->WriteZRMem("ImageData", pictures[size_t(i)]);
      program += "pic " + std::to_string(i) + " 255 " + std::to_string(10 * i) + " 0 " +
                 std::to_string(10 * i + 8) + " 8;";
    }
    data->ReadZRData("Layers")->WriteString("P", program);
    return record;
  };
  // (The pictures grow by a row each: the last ones' work is a little larger, which the frames' counts allow.)
  constexpr int32_t kPerFrame = int32_t(ZRLayerMaxPictureWorkPerFrame / LayerPictureWork(512 * 523, 8, 8));
  static_assert(kPerFrame >= 2 && kPerFrame <= 11 &&
                kPerFrame * LayerPictureWork(512 * 512, 8, 8) + LayerPictureWork(512 * 512, 8, 8) >
                    ZRLayerMaxPictureWorkPerFrame);
  const int32_t frameCount = (12 + kPerFrame - 1) / kPerFrame;
  TLayerFrames frames(DX.get());
  for (int32_t frame = 0; frame <= frameCount; ++frame) {
    SCOPED_TRACE(frame);
    Clear(kBlack);
    const TZRLayerBudget work = frames.Draw(record);
    const int32_t shown = std::min(kPerFrame * (frame + 1), 12); // the places that show their pictures
    EXPECT_EQ(work.Pictures(), std::min(kPerFrame, std::max(0, 12 - kPerFrame * frame)));
    EXPECT_EQ(work.Spent(), shown < 12);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(Rgb(Pixel(10 * i + 4, 4)).G > 100, i < shown) << i;
    EXPECT_EQ(frames.Detector.Pictures().Decodes(), shown);
  }
}

TEST_F(CustomRenderDraw, WhatComesAfterTheFramesBudgetIsNotDrawn) {
  struct TCase {
    const char *Name;
    std::string Program;
    int32_t Pictures; // side of the layer's picture (0: none)
    TPoint Drawn, NotDrawn;
  } cases[] = {
      // The other record of the report: 2,000 filled circles, the last one at a place of its own.
      {"2,000 circlef commands",
       Repeated("frame_size_x 128;", "circlef 255 0 0 255 2 20 20;", 1998) + "circlef 255 0 0 255 2 100 70",
       0,
       {20, 20},
       {100, 70}},
      // Half-panel fills: four panels' worth of pixels, then nothing.
      {"filled polygons over half the panel",
       Repeated("frame_size_x 128;", "polyf 255 0 0 255 4 0 0 128 0 128 48 0 48;", 8) +
           "polyf 0 0 255 255 4 90 60 110 60 110 80 90 80",
       0,
       {20, 20},
       {100, 70}},
      // Outlines cost their whole perimeter, the closing edge and the first: a triangle whose first edge is the
      // panel's diagonal costs about 380 pixels, so some 129 of them spend the frame.
      {"outlined triangles over the panel",
       Repeated("frame_size_x 128;", "poly 255 0 0 255 3 0 0 127 95 0 95;", 200) +
           "polyf 0 0 255 255 4 90 60 110 60 110 80 90 80",
       0,
       {0, 40},
       {100, 70}},
      // Different 1024 x 1024 pictures, each decoded whole: the second is over the frame's work.
      {"large pictures", std::string("frame_size_x 128;"), 1024, {}, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    ZRPtr<IZRData> record = c.Pictures ? PictureLayerRecord(c.Program, c.Pictures, c.Pictures)
                                       : FrameInfoRecord({}, {{"P", c.Program.c_str()}});
    if (c.Pictures) {
      ZRPtr<IZRData> data = record->ReadZRData("Data");
      ZRPtr<IZRData> pictures = data->ReadZRData("Pictures")->ReadZRData("P");
      std::string program = c.Program;
      for (int32_t i = 0; i < 5; ++i) {
        if (i > 0) pictures->AddZRData()->WriteZRMem("ImageData", GreyPicture(c.Pictures, c.Pictures + i));
        program += "pic " + std::to_string(i) + " 255 " + std::to_string(10 * i) + " 0 " + std::to_string(10 * i + 8) +
                   " 8;";
      }
      data->ReadZRData("Layers")->WriteString("P", program);
    }
    ZRPtr<IZRMotionInfo> info = InfoOf(record);
    test_support::TDebugLog log;
    info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false));
    const TZRLayerBudget &work = DataOf(info).LastBudget();
    EXPECT_TRUE(work.Spent());
    EXPECT_LE(work.Commands(), ZRLayerMaxCommandsPerFrame);
    EXPECT_LE(work.Area(), 4.0 * 128 * 96);
    EXPECT_LE(work.PictureWork(), ZRLayerMaxPictureWorkPerFrame);
    if (c.Pictures) {
      static_assert(2 * LayerPictureWork(1024 * 1024, 8, 8) > ZRLayerMaxPictureWorkPerFrame);
      EXPECT_EQ(work.Pictures(), 1);
      // The first picture is drawn, the second only outlined, the third not at all.
      EXPECT_GT(Rgb(Pixel(4, 4)).G, 100);
      EXPECT_LT(Rgb(Pixel(14, 4)).G, 100);
      EXPECT_EQ(Pixel(20, 0) & 0xFFFFFF, 0u);
    } else {
      EXPECT_NE(Pixel(c.Drawn.x, c.Drawn.y) & 0xFFFFFF, 0u);
      EXPECT_EQ(Pixel(c.NotDrawn.x, c.NotDrawn.y) & 0xFFFFFF, 0u);
    }
  }
}

// A grey picture of each level in ALevels (16 x 16), the places of layer "P".
ZRPtr<IZRData> GreysLayerRecord(const std::string &AProgram, std::initializer_list<uint8_t> ALevels) {
  ZRPtr<IZRData> record = FrameInfoRecord({}, {{"P", AProgram.c_str()}});
  ZRPtr<IZRData> list = record->ReadZRData("Data")->ReadZRData("Pictures")->WriteZRData("P");
  for (const uint8_t level : ALevels) {
    ZRPtr<IZRImage> picture = CreateImageBySizeInPixels(zrpfGray8, 16, 16);
    for (int32_t y = 0; y < 16; ++y) std::memset(picture->GetPtrOfPixelRow(y), level, 16);
    list->AddZRData()->WriteZRMem("ImageData", picture->SaveToZRMem());
  }
  return record;
}

TEST_F(CustomRenderDraw, AFramesPicturesCoverTwoPanelsAndTheCutIsLoggedOnce) {
  // Two pictures over the whole panel take all the pixels a frame's pictures may cover; a third, however
  // small, is cut, and nothing after it is drawn.
  const std::string program =
      "frame_size_x 128;pic 0 255 0 0 128 96;pic 1 255 0 0 128 96;pic 2 255 10 10 20 20;circlef 255 0 0 255 4 100 70";
  TZRLayerBudget::ResetLogForTesting();
  test_support::TDebugLog log;
  TLayerFrames frames(DX.get());
  for (int32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Clear(kBlack);
    const TZRLayerBudget work = frames.Draw([&] { return GreysLayerRecord(program, {200, 120, 40}); });
    EXPECT_TRUE(work.Spent());
    EXPECT_EQ(work.Area(), ZRLayerMaxPanelsPerFrame * 128 * 96);
    ExpectPixel(64, 48, {120, 120, 120}, 8);
    ExpectPixel(15, 15, {120, 120, 120}, 8);
    ExpectPixel(100, 70, {120, 120, 120}, 8);
  }
  EXPECT_EQ(log.Count("drawing budget is spent"), 1);
}

TEST_F(CustomRenderDraw, APlaceReachingFarBeyondThePanelCountsTheTextureItNeeds) {
  // Places that show only a 2 x 2 corner of their pictures but need textures of the whole panel: each counts as
  // a picture over the whole panel, so the third is cut, and the disc after it.
  const std::string program = "frame_size_x 128;pic 0 255 -1000 -1000 2 2;pic 1 255 -1000 -1000 2 2;"
                              "pic 2 255 -1000 -1000 2 2;circlef 255 0 0 255 6 100 70";
  TLayerFrames frames(DX.get());
  const TZRLayerBudget work = frames.Draw([&] { return GreysLayerRecord(program, {200, 120, 40}); });
  EXPECT_TRUE(work.Spent());
  EXPECT_EQ(work.Pictures(), 2);
  EXPECT_EQ(frames.Detector.Pictures().Count(), 2u);
  ExpectPixel(100, 70, {0, 0, 0});
}

TEST_F(CustomRenderDraw, PicturesOverHalfAndTheWholePanelAreDrawnAtTheirAlphaAndSoIsWhatFollows) {
  // A 16 x 16 picture stretched over half the panel, over all of it, and both (a second picture over the
  // first), each followed by a red disc.
  const struct {
    const char *Name;
    const char *Pictures;
    TPoint Half, Whole; // a pixel of each place (x < 0: no such place)
  } cases[] = {
      {"half the panel", "pic 0 255 0 0 64 96;", {32, 48}, {-1, 0}},
      {"the whole panel", "pic 1 255 0 0 128 96;", {-1, 0}, {32, 48}},
      {"the whole panel, then half", "pic 1 255 0 0 128 96;pic 0 255 64 0 128 96;", {96, 20}, {32, 20}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TLayerFrames frames(DX.get());
    const std::string program = std::string("frame_size_x 128;") + c.Pictures + "circlef 255 0 0 255 6 100 70";
    const TZRLayerBudget work = frames.Draw([&] { return GreysLayerRecord(program, {200, 120}); });
    EXPECT_FALSE(work.Spent());
    if (c.Half.x >= 0) ExpectPixel(c.Half.x, c.Half.y, {200, 200, 200}, 8);
    if (c.Whole.x >= 0) ExpectPixel(c.Whole.x, c.Whole.y, {120, 120, 120}, 8);
    ExpectPixel(100, 70, {255, 0, 0});
  }
  // At alpha 128 the picture lies half over what was there.
  Clear(kBlack);
  TLayerFrames frames(DX.get());
  frames.Draw([&] { return GreysLayerRecord("frame_size_x 128;pic 0 128 0 0 64 96", {200, 120}); });
  ExpectPixel(32, 48, {100, 100, 100}, 8);
}

TEST_F(CustomRenderDraw, ALargePictureIsShownSmallInItsFirstFrame) {
  // A 2048 x 2048 picture (its upload over a frame's allowance) in a 20 x 20 place, then a red disc.
  const ZRPtr<IZRMem> large = GreyPicture(2048, 2048);
  const auto record = [&] {
    ZRPtr<IZRData> record =
        FrameInfoRecord({}, {{"P", "frame_size_x 128;pic 0 255 40 30 60 50;circlef 255 0 0 255 6 100 70"}});
    record->ReadZRData("Data")->ReadZRData("Pictures")->WriteZRData("P")->AddZRData()->WriteZRMem("ImageData", large);
    return record;
  };
  TLayerFrames frames(DX.get());
  for (int32_t frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    Clear(kBlack);
    const TZRLayerBudget work = frames.Draw(record);
    EXPECT_FALSE(work.Spent());
    ExpectPixel(50, 40, {200, 200, 200}, 8);
    ExpectPixel(100, 70, {255, 0, 0});
  }
  EXPECT_EQ(frames.Detector.Pictures().Uploads(), 1);
}

TEST_F(CustomRenderDraw, ANewLargePictureInEveryFrameIsDecodedOnlyWhenDrawn) {
  // A new picture in every frame, shown in a 20 x 20 place, whose decoding is a frame's whole work and a little
  // more: a frame takes one, the next pays what it went over and takes none (its picture, not decoded, is only
  // outlined), and so on; what the frames did stays within their allowances but for what is still owed, and
  // the cache keeps the pictures at the size they are shown.
  constexpr int32_t kW = 2048, kH = int32_t(ZRLayerMaxPictureWorkPerFrame / kW);
  static_assert(LayerPictureWork(kW * (kH - 4), 20, 20) > ZRLayerMaxPictureWorkPerFrame &&
                LayerPictureWork(kW * kH, 20, 20) < 2 * ZRLayerMaxPictureWorkPerFrame);
  TLayerFrames frames(DX.get());
  int64_t work = 0;
  constexpr int32_t kFrames = 5;
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    SCOPED_TRACE(frame);
    Clear(kBlack);
    const ZRPtr<IZRMem> picture = GreyPicture(kW, kH - frame);
    const TZRLayerBudget budget = frames.Draw([&] {
      ZRPtr<IZRData> record = FrameInfoRecord({}, {{"P", "frame_size_x 128;pic 0 255 40 30 60 50"}});
      record->ReadZRData("Data")->ReadZRData("Pictures")->WriteZRData("P")->AddZRData()->WriteZRMem("ImageData",
                                                                                                    picture);
      return record;
    });
    const bool shown = frame % 2 == 0;
    EXPECT_EQ(budget.Pictures(), shown ? 1 : 0);
    EXPECT_EQ(Rgb(Pixel(50, 40)).G > 100, shown);
    EXPECT_EQ(frames.Detector.Pictures().Decodes(), frame / 2 + 1);
    EXPECT_LE(frames.Detector.Pictures().Bytes(), int64_t(20 * 20 * 4) * (frame / 2 + 1));
    work += shown ? LayerPictureWork(int64_t(kW) * (kH - frame), 20, 20) : 0;
  }
  // (The last frame took its picture: what it went over is still owed.)
  EXPECT_GT(frames.Detector.Pictures().OwedWork(), 0);
  EXPECT_LE(work, kFrames * ZRLayerMaxPictureWorkPerFrame + frames.Detector.Pictures().OwedWork());
}

bool IsRed(uint32_t APixel) {
  const TRgb c = Rgb(APixel);
  return c.R > 200 && c.G < 60 && c.B < 60;
}

// Small grey pictures (16 x 16, each of a grey of its own), ALayers[k] of them in layer "Lk", each drawn into an
// 8 x 8 place of a grid of twelve a row in record order; the last layer then draws a red disc at (100, 80).
ZRPtr<IZRData> GreyGridRecord(const std::vector<int32_t> &ALayers) {
  ZRPtr<IZRData> record = FrameInfoRecord({}, {});
  ZRPtr<IZRData> data = record->ReadZRData("Data");
  int32_t n = 0;
  for (size_t k = 0; k < ALayers.size(); ++k) {
    const std::string name = "L" + std::to_string(k);
    ZRPtr<IZRData> list = data->ReadZRData("Pictures")->WriteZRData(name);
    std::string program = "frame_size_x 128;";
    for (int32_t i = 0; i < ALayers[k]; ++i, ++n) {
      ZRPtr<IZRImage> picture = CreateImageBySizeInPixels(zrpfGray8, 16, 16);
      for (int32_t y = 0; y < 16; ++y) std::memset(picture->GetPtrOfPixelRow(y), 40 + 5 * n, 16);
      list->AddZRData()->WriteZRMem("ImageData", picture->SaveToZRMem());
      program += "pic " + std::to_string(i) + " 255 " + std::to_string(10 * (n % 12)) + " " +
                 std::to_string(10 * (n / 12)) + " " + std::to_string(10 * (n % 12) + 8) + " " +
                 std::to_string(10 * (n / 12) + 8) + ";";
    }
    if (k + 1 == ALayers.size()) program += "circlef 255 0 0 255 6 100 80";
    data->ReadZRData("Layers")->WriteString(name, program);
  }
  return record;
}

TEST_F(CustomRenderDraw, EveryPictureOfARecordDrawsAndSoDoesWhatFollows) {
  const struct {
    const char *Name;
    std::vector<int32_t> Layers;
  } cases[] = {{"20 pictures in one layer", {20}}, {"36 pictures in three layers", {12, 12, 12}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRNameStates shown;
    for (size_t k = 0; k < c.Layers.size(); ++k) shown.emplace_back("L" + std::to_string(k), 1);
    TLayerFrames frames(DX.get(), shown);
    int32_t count = 0;
    for (const int32_t n : c.Layers) count += n;
    for (int32_t frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      Clear(kBlack);
      const TZRLayerBudget work = frames.Draw([&] { return GreyGridRecord(c.Layers); });
      EXPECT_FALSE(work.Spent());
      for (int32_t n = 0; n < count; ++n) {
        const uint8_t grey = uint8_t(40 + 5 * n);
        ExpectPixel(10 * (n % 12) + 4, 10 * (n / 12) + 4, {grey, grey, grey}, 3);
      }
      ExpectPixel(100, 80, {255, 0, 0});
    }
    EXPECT_EQ(frames.Detector.Pictures().Decodes(), count);
  }
}

TEST_F(CustomRenderDraw, TwoLargePicturesInOneFrameBothDrawWithoutADecodeThrownAway) {
  // Two 4096 x 4096 pictures in 20 x 20 places, then a red disc: each is several frames' work, so the second
  // waits for the frame after those that paid for the first; from then on both and the disc show in every
  // frame, each picture decoded once and kept at the size it is shown.
  constexpr int64_t kWork = LayerPictureWork(4096 * 4096, 20, 20);
  constexpr int32_t kSecond = int32_t((kWork + ZRLayerMaxPictureWorkPerFrame - 1) / ZRLayerMaxPictureWorkPerFrame);
  const ZRPtr<IZRMem> light = GreyPicture(4096, 4096), dark = GreyPicture(4096, 4095);
  const auto record = [&] {
    ZRPtr<IZRData> record = FrameInfoRecord(
        {}, {{"P", "frame_size_x 128;pic 0 255 10 10 30 30;pic 1 128 40 10 60 30;circlef 255 0 0 255 6 100 70"}});
    ZRPtr<IZRData> list = record->ReadZRData("Data")->ReadZRData("Pictures")->WriteZRData("P");
    list->AddZRData()->WriteZRMem("ImageData", light);
    list->AddZRData()->WriteZRMem("ImageData", dark);
    return record;
  };
  TLayerFrames frames(DX.get());
  for (int32_t frame = 0; frame < kSecond + 3; ++frame) {
    SCOPED_TRACE(frame);
    Clear(kBlack);
    const TZRLayerBudget work = frames.Draw(record);
    EXPECT_EQ(work.Pictures(), frame == 0 || frame == kSecond ? 1 : 0);
    EXPECT_GT(Rgb(Pixel(20, 20)).G, 150);
    // The second, half transparent, and the disc after it.
    EXPECT_EQ(Rgb(Pixel(50, 20)).G > 80, frame >= kSecond);
    EXPECT_EQ(IsRed(Pixel(100, 70)), frame >= kSecond);
  }
  EXPECT_EQ(frames.Detector.Pictures().Decodes(), 2);
  EXPECT_EQ(frames.Detector.Pictures().Bytes(), 2 * 20 * 20 * 4);
}

TEST_F(CustomRenderDraw, APictureIsKeptNoLargerThanItsLargestPlaceAndThePanel) {
  const struct {
    const char *Name;
    int32_t Side;        // of the picture
    const char *Places;  // its "pic" commands
    TPoint Texture;      // the texture kept
  } cases[] = {
      {"small places", 1024, "pic 0 255 2 2 12 10;pic 0 255 50 40 90 70;pic 0 255 20 20 30 30;", {40, 30}},
      {"a place larger than the picture", 16, "pic 0 255 0 0 64 48;", {16, 16}},
      {"a place beyond the panel", 1024, "pic 0 255 -1000 -500 1000 500;", {128, 96}},
      {"a place of less than a pixel", 64, "pic 0 255 3 3 3 3;", {1, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TLayerFrames frames(DX.get());
    frames.Draw([&] { return PictureLayerRecord(std::string("frame_size_x 128;") + c.Places, c.Side, c.Side); });
    EXPECT_EQ(frames.Detector.Pictures().Uploads(), 1);
    EXPECT_EQ(frames.Detector.Pictures().Bytes(), int64_t(c.Texture.x) * c.Texture.y * 4);
    EXPECT_LE(frames.Detector.Pictures().Bytes(), TZRLayerPictureCache::MaxBytes(TZRDXRect(0, 0, 128, 96)));
  }
}

TEST_F(CustomRenderDraw, LayerTextsAreDrawnUntransformedWhateverTheSpriteHeld) {
  const auto draw = [&] {
    Clear(kBlack);
    ZRPtr<IZRMotionInfo> info =
        InfoOf(FrameInfoRecord({}, {{"T", "frame_size_x 128;str 255 255 255 255 0 0 0 0 2 20 14 Korvane"}}));
    info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false));
    return BackBufferPixels();
  };
  const std::vector<uint32_t> plain = draw();
  EXPECT_NE(plain, std::vector<uint32_t>(plain.size(), 0xFF000000));
  // The texts begin the shared sprite with the identity, whatever an earlier drawing left on it.
  LeaveTextSpriteTurned();
  EXPECT_EQ(draw(), plain);
}

TEST_F(CustomRenderDraw, TheDetectorsFontsServeEveryFrameAndAFrameMakesAFew) {
  // Texts of six heights (size s at one pixel per unit), the same in every frame.
  std::string program = "frame_size_x 128;";
  for (int32_t size = 10; size < 16; ++size) program += "str 255 255 255 255 0 0 0 0 2 " + std::to_string(size * 5) +
                                                          " " + std::to_string(size) + " x;";
  const int32_t fonts = Mgr().FontCount();
  {
    TZRCustomRenderDisplayDetector detector(TGUID{}, nullptr, -1, DX.get());
    TZRCustomRenderDisplayDetectorSettings settings;
    settings.FLayerStates = {{"P", 1}};
    // Each text draws with a font of each pass: twelve fonts, four a frame, and none once all are made.
    const int32_t made[] = {4, 8, 12, 12};
    for (int32_t frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      ZRPtr<IZRMotionInfo> info = InfoOf(FrameInfoRecord({}, {{"P", program.c_str()}}));
      detector.UpDate(info, -1);
      detector.Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, 128, 96), rt0, false), &settings);
      EXPECT_EQ(detector.Fonts().FontsMade(), made[frame]);
    }
    EXPECT_EQ(Mgr().FontCount(), fonts + 12);
  }
  // The fonts go with the detector.
  EXPECT_EQ(Mgr().FontCount(), fonts);
}

} // namespace

} // namespace custom_render_test
