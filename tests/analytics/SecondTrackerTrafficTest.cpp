// The traffic records drawn over the tracker base: multi-tripwire line groups (crossed segments red, sequence
// tags) and the red-stop record (lamp types, the main light's indicator, stop and forbidden lines, light
// areas) read from their nodes and drawn on the software device.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes.
#include "analytics/second/ZRStravonMultiTripwireMotionInfo.h"
#include "analytics/second/ZRStravonRedStopMotionInfo.h"
#include "tests/analytics/SecondTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace second_tracker_traffic_test {
using namespace PaperTest;
using namespace secondtest;

namespace {

ZRPtr<IZRData> Ints(std::initializer_list<int32_t> AValues) {
  ZRPtr<IZRData> list = NewZRData();
  for (int32_t v : AValues)
    list->AddInteger(v);
  return list;
}

constexpr TRgb kNone{0, 0, 0};

} // namespace

TEST(MultiTripwireGroups, CrossedIndexesTurnTheirSegmentsRed) {
  const uint32_t G = ZRLineColorClear, R = ZRLineColorCrossed;
  struct TCase {
    size_t Points;
    ZRPtr<IZRData> Indexes;
    TZRColorArray Colors;
  } cases[] = {
      {4, Ints({0, 2}), {R, G, R, G}},
      {4, Ints({4, -1, 9}), {G, G, G, G}}, // outside the list: ignored
      {3, nullptr, {G, G, G}},
      {0, Ints({0}), {G}}, // no points: one clear colour
  };
  for (const TCase &c : cases)
    EXPECT_EQ(CrossedLineColors(c.Points, c.Indexes), c.Colors) << c.Points;
  // A text among the indexes is no index.
  ZRPtr<IZRData> mixed = Ints({1});
  mixed->AddString("0");
  EXPECT_EQ(CrossedLineColors(2, mixed), (TZRColorArray{G, R}));

  ZRPtr<IZRData> groups = NewZRData();
  ZRPtr<IZRData> g = groups->AddZRData();
  g->WriteZRData("Lines", Segments({Point(10, 10), Point(20, 10), Point(30, 10)}));
  g->WriteZRData("IndexesOfCrossedLines", Ints({1}));
  g->WriteInteger("SequenceNumber", 4);
  groups->AddZRData(); // nothing in it
  const std::vector<TZRTripwireGroup> read = ReadTripwireGroups(groups);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].FLines.size(), 3u);
  EXPECT_EQ(read[0].FLineColors, (TZRColorArray{G, R, G}));
  EXPECT_EQ(read[0].FSequenceNumber, 4);
  EXPECT_EQ(read[1].FSequenceNumber, 0);
}

class TrafficDraw : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
};

TEST_F(TrafficDraw, TripwireSegmentsTakeTheirOwnColours) {
  ZRPtr<IZRData> groups = NewZRData();
  ZRPtr<IZRData> g = groups->AddZRData();
  g->WriteZRData("Lines", Segments({Point(10, 30), Point(60, 30), Point(110, 30)}));
  g->WriteZRData("IndexesOfCrossedLines", Ints({1}));
  DrawTripwireGroups(DX.get(), View(), ReadTripwireGroups(groups), false);
  ExpectRestingStates();
  const TRgb left = Rgb(Pixel(35, 30)), right = Rgb(Pixel(85, 30));
  EXPECT_TRUE(left.G > 0 && left.R == 0) << left.R << "," << left.G;
  EXPECT_TRUE(right.R > 0 && right.G == 0) << right.R << "," << right.G;
}

// The groups' wires take one draw's line work together: the wires after the one where it is spent are not drawn.
TEST_F(TrafficDraw, TheGroupsShareTheDrawsLineWork) {
  ZRPtr<IZRData> groups = NewZRData();
  for (int32_t i = 0; i <= ZRMaxLinesPerDraw; ++i) {
    const int32_t y = i < ZRMaxLinesPerDraw ? 20 : 70;
    groups->AddZRData()->WriteZRData("Lines", Segments({Point(10, y), Point(110, y)}));
  }
  DrawTripwireGroups(DX.get(), View(), ReadTripwireGroups(groups), false);
  EXPECT_NE(Pixel(60, 20) & 0xFFFFFF, 0u);
  for (int32_t y = 60; y < 80; ++y) EXPECT_EQ(Pixel(60, y) & 0xFFFFFF, 0u) << "the wire after the work at " << y;
}

// Each group's sequence number is its label when the numbers are shown, and only then.
TEST_F(TrafficDraw, SequenceNumbersLabelTheirGroupsWhenShown) {
  ZRPtr<IZRData> groups = NewZRData();
  for (int32_t n : {4, 9}) {
    ZRPtr<IZRData> g = groups->AddZRData();
    g->WriteZRData("Lines", Segments({Point(10, 10 + 5 * n), Point(110, 10 + 5 * n)}));
    g->WriteInteger("SequenceNumber", n);
  }
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    FigureTest::TRecordingFontScope font(*DX);
    DrawTripwireGroups(DX.get(), View(), ReadTripwireGroups(groups), shown);
    std::vector<std::string> texts;
    for (const auto &d : font.Take()) texts.push_back(d.Text);
    EXPECT_EQ(texts, (shown ? std::vector<std::string>{"4", "9"} : std::vector<std::string>{}));
  }
}

TEST(RedStopData, LampTypesAndTheRecordsNodesAreRead) {
  struct TCase {
    const char *Text;
    TLightType Type;
    uint32_t Color, Border; // a lamp's fill and its ring, full strength
  } cases[] = {{"MainRed", ltMainRed, 0xFFDC0000, 0xFFFF0000},
               {"maingreen", ltMainGreen, 0xFF00DC00, 0xFF00FF00},
               {"MAINORANGE", ltMainOrange, 0xFFDCDC00, 0xFFFFFF00},
               {"blue", ltUnknown, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const TCase &c : cases) {
    EXPECT_EQ(LightTypeOfText(c.Text), c.Type) << c.Text;
    uint32_t color = 0, border = 0;
    LightColors(c.Type, color, border);
    EXPECT_EQ(color, c.Color) << c.Text;
    EXPECT_EQ(border, c.Border) << c.Text;
  }
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("Lines", Segments({Point(10, 80), Point(60, 80), Point(110, 80)}));
  data->WriteZRData("IndexesOfCrossedLines", Ints({0}));
  ZRPtr<IZRData> main = data->WriteZRData("TrafficLightConfiguration");
  main->WriteInteger("X0", 1);
  main->WriteInteger("Y1", 4);
  data->WriteZRData("AdditionalLightConfigurations")->AddZRData()->WriteInteger("X1", 9);
  ZRPtr<IZRData> lamp = data->WriteZRData("TrafficLight")->WriteZRData("LightComponents")->AddZRData();
  lamp->WriteString("Type", "MainRed");
  lamp->WriteBoolean("State", true);
  TZRRedStopData red;
  red.Read(data);
  EXPECT_EQ(red.FStopLineColors, (TZRColorArray{ZRLineColorCrossed, ZRLineColorClear, ZRLineColorClear}));
  EXPECT_TRUE(red.FMainLightRect.left == 1 && red.FMainLightRect.bottom == 4 && red.FMainLightRect.top == 0);
  ASSERT_EQ(red.FAdditionalLightsRect.size(), 1u);
  EXPECT_EQ(red.FAdditionalLightsRect[0].right, 9);
  ASSERT_EQ(red.GetLightCount(), 1);
  EXPECT_EQ(red.GetLight(0).LightType, ltMainRed);
  EXPECT_THROW(red.GetLight(1), std::out_of_range);
  EXPECT_TRUE(red.CheckLightState(ltMainRed));
  EXPECT_FALSE(red.CheckLightState(ltMainGreen));
}

// A record listing more additional lights or lamps than a crossing has costs a frame no more: the reader keeps the
// first ZRMaxFiguresPerRecord of each, and a draw stops at the light whose pixels take the lights past a mask's work.
TEST_F(TrafficDraw, AdditionalLightsAndLampsBeyondTheirBoundCostNothing) {
  auto read = [](int32_t ACount, int32_t ASize) {
    ZRPtr<IZRData> data = NewZRData();
    ZRPtr<IZRData> list = data->WriteZRData("AdditionalLightConfigurations");
    for (int32_t k = 0; k < ACount; ++k) {
      ZRPtr<IZRData> item = list->AddZRData();
      item->WriteInteger("X0", U(k % 100));
      item->WriteInteger("Y0", U(k % 90));
      item->WriteInteger("X1", U(k % 100 + ASize));
      item->WriteInteger("Y1", U(k % 90 + ASize));
    }
    TZRRedStopData red;
    red.Read(data);
    return red;
  };
  EXPECT_EQ(read(3, 4).FAdditionalLightsRect.size(), 3u);
  EXPECT_EQ(read(4 * ZRMaxFiguresPerRecord, 4).FAdditionalLightsRect.size(), size_t(ZRMaxFiguresPerRecord));
  // The lamps of the light itself likewise: each is a circle on every frame.
  auto lamps = [](int32_t ACount) {
    ZRPtr<IZRData> data = NewZRData();
    ZRPtr<IZRData> list = data->WriteZRData("TrafficLight")->WriteZRData("LightComponents");
    for (int32_t k = 0; k < ACount; ++k) list->AddZRData()->WriteInteger("X", k);
    TZRRedStopData red;
    red.Read(data);
    return red;
  };
  EXPECT_EQ(lamps(3).GetLightCount(), 3);
  const TZRRedStopData crowd = lamps(4 * ZRMaxFiguresPerRecord);
  ASSERT_EQ(crowd.GetLightCount(), ZRMaxFiguresPerRecord);
  EXPECT_EQ(crowd.GetLight(ZRMaxFiguresPerRecord - 1).Pos.x, ZRMaxFiguresPerRecord - 1);
  auto draws = [&](int32_t ACount, int32_t ASize) {
    const TZRRedStopData red = read(ACount, ASize);
    Record();
    DrawRedStop(DX.get(), View(), red, TZRRedStopView{});
    return Draws().size();
  };
  // Small lights all draw; lights over the whole target stop at a few.
  EXPECT_GT(draws(8, 4), draws(4, 4));
  const size_t few = draws(16, 200);
  EXPECT_EQ(draws(200, 200), few);
  EXPECT_LT(few, draws(16, 4));
}

TEST_F(TrafficDraw, TheIndicatorSitsInTheCornerOfAPanelAwayFromTheOrigin) {
  // A panel of 64 x 56 at (40, 30): r = 0.055 x 56 and 0.01 x 56 from its bottom right corner put the centre at
  // about (100, 82). Measured from the target's origin instead it would sit at about (60, 52).
  TZRRedStopData red;
  TLightState lamp;
  lamp.Pos = Point(0, 0);
  lamp.State = true;
  lamp.LightType = ltMainGreen;
  LightColors(lamp.LightType, lamp.Color, lamp.Border);
  red.FLightStates.push_back(lamp);
  DrawRedStop(DX.get(), InitRenderingData(TZRDXRect(40, 30, 104, 86), rt0, false), red, TZRRedStopView{});
  ExpectPixel(100, 82, TRgb{0, 220, 0});
  ExpectPixel(60, 52, kNone);
}

TEST_F(TrafficDraw, TheIndicatorShowsGreenBeforeRedBeforeOrangeAndLampsAlwaysShow) {
  // Indicator: r = 0.055 x 112, centred 0.01 x 112 from the bottom right corner: about (121, 105).
  struct TCase {
    std::vector<std::pair<const char *, bool>> Lamps;
    TRgb Indicator;
  } cases[] = {
      {{{"MainRed", true}, {"MainGreen", true}}, TRgb{0, 220, 0}},
      {{{"MainRed", true}, {"MainOrange", true}}, TRgb{220, 0, 0}},
      {{{"MainOrange", true}}, TRgb{220, 220, 0}},
      {{{"MainRed", false}, {"White", true}}, kNone}, // an unknown lamp never drives it
  };
  for (const TCase &c : cases) {
    Clear(kBlack);
    TZRRedStopData red;
    int32_t x = 20;
    for (const auto &[type, lit] : c.Lamps) {
      TLightState lamp;
      lamp.Pos = Point(U(x), U(20));
      lamp.State = lit;
      lamp.LightType = LightTypeOfText(type);
      LightColors(lamp.LightType, lamp.Color, lamp.Border);
      red.FLightStates.push_back(lamp);
      x += 30;
    }
    DrawRedStop(DX.get(), View(), red, TZRRedStopView{});
    ExpectRestingStates();
    ExpectPixel(121, 105, c.Indicator);
    // Every lamp gets its circle: lit ones 10 pixels across the radius, unlit 6.
    for (size_t i = 0; i < c.Lamps.size(); ++i) {
      EXPECT_NE(Rgb(Pixel(20 + 30 * int32_t(i), 20)).R + Rgb(Pixel(20 + 30 * int32_t(i), 20)).G, 0) << i;
      for (int32_t dx : {8, 9})
        EXPECT_EQ(Rgb(Pixel(20 + 30 * int32_t(i) + dx, 20)).G + Rgb(Pixel(20 + 30 * int32_t(i) + dx, 20)).R != 0,
                  c.Lamps[i].second)
            << i << " at " << dx;
    }
  }
}

TEST_F(TrafficDraw, TheStopLineNeedsItsSwitchWhileLinesAndAreasShowByDefault) {
  TZRRedStopData red;
  ZRPtr<IZRData> data = NewZRData();
  data->WriteZRData("Lines", Segments({Point(10, 80), Point(110, 80)}));
  data->WriteZRData("ForbiddenLines", Segments({Point(10, 60), Point(110, 60)}));
  ZRPtr<IZRData> main = data->WriteZRData("TrafficLightConfiguration");
  main->WriteInteger("X0", U(90));
  main->WriteInteger("Y0", U(10));
  main->WriteInteger("X1", U(110));
  main->WriteInteger("Y1", U(40));
  red.Read(data);
  for (bool stopLine : {false, true}) {
    Clear(kBlack);
    TZRRedStopView view;
    view.ShowStopLine = stopLine;
    DrawRedStop(DX.get(), View(), red, view);
    EXPECT_EQ(Rgb(Pixel(50, 80)).G > 0, stopLine);
    EXPECT_GT(Rgb(Pixel(50, 60)).R, 0); // the forbidden line, red
    EXPECT_GT(Rgb(Pixel(100, 25)).G, 0); // the main light's area, green
  }
  Clear(kBlack);
  DrawRedStop(DX.get(), View(), red, TZRRedStopView{false, false, false, false});
  ExpectPixel(50, 60, kNone);
  ExpectPixel(100, 25, kNone);
}

} // namespace second_tracker_traffic_test
