// The shared overlay routines and the analytics figure without a device: the colour-code table, the mapping of
// virtual points onto the screen (zoom, aspect correction, views that show nothing), turns of virtual points,
// the readers of metadata nodes and their bounds, the figure's reader, copies, screen box and selection.
//
// Virtual coordinates are 10,000 units across the picture width on both axes, so a W-pixel-wide picture has
// W / 10,000 pixels per unit; expected positions below follow from that and from the zoom rectangle.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <stdexcept>
#include <cmath>

#include "display/ZRDisplayUtils.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "overlay/ZRPelluxColorCodes.h"
#include "tests/AllocFailure.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace figure_data_test {
using namespace FigureTest;

namespace {

void ExpectPoint(const TPoint &AGot, int32_t AX, int32_t AY) {
  EXPECT_EQ(AGot.x, AX);
  EXPECT_EQ(AGot.y, AY);
}

void ExpectRect(const TZRDXRect &AGot, float ALeft, float ATop, float ARight, float ABottom) {
  EXPECT_FLOAT_EQ(AGot.FLeft, ALeft);
  EXPECT_FLOAT_EQ(AGot.FTop, ATop);
  EXPECT_FLOAT_EQ(AGot.FRight, ARight);
  EXPECT_FLOAT_EQ(AGot.FBottom, ABottom);
}

} // namespace

// ---- Colour codes ------------------------------------------------------------------------------------------------

TEST(ColorCodes, CodesGiveTheirColoursAndNames) {
  struct TCase {
    int32_t Code;
    uint32_t Color;
    const char *Name;
  } cases[] = {{2, 0xFF000000, "Black"},       {3, 0xFFFFFFFF, "White"},        {4, 0xFF808080, "Dark Gray"},
               {5, 0xFFA0A0A4, "Gray"},         {6, 0xFFC0C0C0, "Light Gray"},   {7, 0xFFFF0000, "Red"},
               {8, 0xFF00FF00, "Green"},        {9, 0xFF0000FF, "Blue"},         {10, 0xFF00FFFF, "Cyan"},
               {11, 0xFFFF00FF, "Magenta"},     {12, 0xFFFFFF00, "Yellow"},      {13, 0xFF800000, "Dark Red"},
               {14, 0xFF008000, "Dark Green"},  {15, 0xFF000080, "Dark Blue"},   {16, 0xFF008080, "Dark Cyan"},
               {17, 0xFF800080, "Dark Magenta"},
               {18, 0xFF808000, "Dark Yellow"}, {22, 0x80000000, "Transparent Black"},
               {28, 0x8000FF00, "Transparent Green"}, {38, 0x80808000, "Transparent Dark Yellow"},
               // empty entries and codes outside the table
               {0, 0, ""}, {1, 0, ""}, {19, 0, ""}, {20, 0, ""}, {21, 0, ""}, {-1, 0, ""}, {39, 0, ""}, {255, 0, ""},
               {INT_MIN, 0, ""}, {INT_MAX, 0, ""}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ColorCodeToARGB(c.Code), c.Color);
    const TZRPelluxColorCode entry = GetColorCode(c.Code);
    EXPECT_EQ(entry.Color, c.Color);
    EXPECT_EQ(entry.ColorName, c.Name);
    EXPECT_EQ(entry.ColorCode, c.Color ? c.Code : 0);
  }
}

TEST(ColorCodes, InitColorCodesFillsEveryEntryOnce) {
  InitColorCodes();
  const TZRPelluxColorCodes filled = PelluxColorCodes();
  InitColorCodes();
  const TZRPelluxColorCodes &table = PelluxColorCodes();
  for (int32_t code = 0; code < PelluxColorCodeCount; ++code) {
    SCOPED_TRACE(code);
    const TZRPelluxColorCode &entry = table[size_t(code)];
    const bool empty = code <= 1 || (code >= 19 && code <= 21);
    EXPECT_EQ(entry.Color == 0, empty);
    EXPECT_EQ(entry.ColorName.empty(), empty);
    EXPECT_EQ(entry.ColorCode, empty ? 0 : code);
    // A second call leaves the table as the first filled it.
    EXPECT_EQ(entry.Color, filled[size_t(code)].Color);
    EXPECT_EQ(entry.ColorName, filled[size_t(code)].ColorName);
  }
}

// The fill that InitColorCodes runs once, run into a table of the test's own: a fill that fails at any allocation
// (the longer names need memory) leaves the table as it was; a whole fill gives the table every lookup reads.
TEST(ColorCodes, AFillThatFailsLeavesTheTableAsItWas) {
  auto text = [](const TZRPelluxColorCodes &ATable) {
    std::string s;
    for (const TZRPelluxColorCode &e : ATable)
      s += std::to_string(e.ColorCode) + ":" + e.ColorName + ":" + std::to_string(e.Color) + " ";
    return s;
  };
  TZRPelluxColorCodes table{};
  table[20] = TZRPelluxColorCode{1, "kept", 20};
  const std::string was = text(table);
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { FillColorCodeTable(table); },
                                                               [&] { EXPECT_EQ(text(table), was); }),
            5u);
  EXPECT_EQ(text(table), text(PelluxColorCodes()));
}

TEST(ColorCodes, TransparentCodesRepeatTheOpaqueOnesAtHalfAlpha) {
  const TZRPelluxColorCodes &table = PelluxColorCodes();
  for (int32_t code = 2; code <= 18; ++code) {
    const TZRPelluxColorCode &opaque = table[size_t(code)], &half = table[size_t(code + 20)];
    EXPECT_EQ(opaque.Color >> 24, 0xFFu);
    EXPECT_EQ(half.Color, (opaque.Color & 0x00FFFFFF) | 0x80000000);
    EXPECT_EQ(half.ColorName, "Transparent " + opaque.ColorName);
    EXPECT_EQ(opaque.ColorCode, code);
  }
}

// ---- Rendering data and mapping ---------------------------------------------------------------------------------

TEST(RenderingData, InitialisersFillTheRecord) {
  TZRMotionInfoRenderingData r = InitRenderingData(TZRDXRect(10, 20, 650, 500), rt90, true);
  ExpectRect(r.FPanel, 10, 20, 650, 500);
  ExpectRect(r.FZoomRect, 0, 0, 1, 1);
  EXPECT_TRUE(r.FMaskOnly);
  EXPECT_TRUE(r.FCanRotate);
  ExpectPoint(r.FImageSize, 0, 0);
  ExpectPoint(r.FMousePos, -1, -1);
  EXPECT_EQ(r.FRotationType, rt90);

  const TPoint size{1920, 1080};
  r = InitRenderingDataZoomed(TZRDXRect(0, 0, 640, 360), TZRDXRect(0.25f, 0, 0.75f, 0.5f), false, &size);
  ExpectRect(r.FZoomRect, 0.25f, 0, 0.75f, 0.5f);
  ExpectPoint(r.FImageSize, 1920, 1080);
  EXPECT_EQ(r.FRotationType, rt0);
  EXPECT_TRUE(r.FCanRotate);
  ExpectPoint(InitRenderingDataZoomed(TZRDXRect(0, 0, 1, 1), FullZoomRect(), false).FImageSize, 0, 0);
}

TEST(RenderingData, AspectAndCorrectedWidth) {
  TZRMotionInfoRenderingData r = InitRenderingData(TZRDXRect(0, 0, 640, 480), rt0, false);
  EXPECT_DOUBLE_EQ(r.GetImageAspect(), 4.0 / 3.0); // no image width
  r.FImageSize = Point(1920, 1080);
  EXPECT_DOUBLE_EQ(r.GetImageAspect(), 16.0 / 9.0);
  EXPECT_EQ(r.GetDestWidthForCorrection(), 1440); // 1080 x 640 / 480
  r.FImageSize = Point(1920, 0);
  EXPECT_DOUBLE_EQ(r.GetImageAspect(), 4.0 / 3.0); // a height of 0 divides nothing
  r.FPanel = TZRDXRect(0, 0, 640, 0);
  EXPECT_EQ(r.GetDestWidthForCorrection(), 0);
}

struct TMapCase {
  const char *Name;
  TZRDXRect Panel, Zoom;
  TPoint ImageSize;
  TPoint Virtual, Screen;
};

class VirtualPointMapping : public ::testing::TestWithParam<TMapCase> {};

TEST_P(VirtualPointMapping, LandsWhereTheGeometrySays) {
  const TMapCase &c = GetParam();
  TZRMotionInfoRenderingData r = InitRenderingDataZoomed(c.Panel, c.Zoom, false, &c.ImageSize);
  ExpectPoint(VirtualPointToScreen(c.Virtual, r), c.Screen.x, c.Screen.y);
  // Masks map their points the same way.
  const TZRPointArray polygon = RenderMaskPolygon({c.Virtual, c.Virtual, c.Virtual}, r, nullptr, nullptr);
  ASSERT_EQ(polygon.size(), 3u);
  ExpectPoint(polygon[0], c.Screen.x, c.Screen.y);
}

const TZRDXRect kFull(0, 0, 1, 1);
const TZRDXRect kPanel43(0, 0, 640, 480);

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualPointMapping,
    ::testing::Values(
        // Full view, no image size: 0.064 pixels per unit on both axes, plus the panel's corner.
        TMapCase{"full_origin", TZRDXRect(10, 20, 650, 500), kFull, {0, 0}, {0, 0}, {10, 20}},
        TMapCase{"full_centre", TZRDXRect(10, 20, 650, 500), kFull, {0, 0}, {5000, 3750}, {330, 260}},
        TMapCase{"full_corner", TZRDXRect(10, 20, 650, 500), kFull, {0, 0}, {10000, 7500}, {650, 500}},
        // The middle half zoomed: the centre stays, the quarter points reach the panel's edges.
        TMapCase{"zoom_centre", kPanel43, TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f), {0, 0}, {5000, 3750}, {320, 240}},
        TMapCase{"zoom_quarter", kPanel43, TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f), {0, 0}, {2500, 1875}, {0, 0}},
        TMapCase{"zoom_three_quarter", kPanel43, TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f), {0, 0}, {7500, 5625},
                 {640, 480}},
        // A zoom twice as wide as high: x scales by 2, y by 4. The point (0.75, 0.75) of the picture lies
        // half-way across and at the bottom of the view (0.5..1 x 0.5..0.75).
        TMapCase{"nonsquare_zoom", kPanel43, TZRDXRect(0.5f, 0.5f, 1, 0.75f), {0, 0}, {7500, 5625}, {320, 480}},
        TMapCase{"nonsquare_zoom_top", kPanel43, TZRDXRect(0.5f, 0.5f, 1, 0.75f), {0, 0}, {5000, 3750}, {0, 0}},
        // A 16:9 picture (1920 x 1080, 5625 units high) stretched over a 4:3 panel: its corners reach the
        // panel's corners and its centre the panel's centre.
        TMapCase{"wide_image_corner", kPanel43, kFull, {1920, 1080}, {10000, 5625}, {640, 480}},
        TMapCase{"wide_image_origin", kPanel43, kFull, {1920, 1080}, {0, 0}, {0, 0}},
        TMapCase{"wide_image_centre", kPanel43, kFull, {1920, 1080}, {5000, 2813}, {320, 240}},
        TMapCase{"wide_image_quarter", kPanel43, kFull, {1920, 1080}, {2500, 0}, {160, 0}},
        // The same picture on a 16:9 panel needs no correction.
        TMapCase{"wide_on_wide", TZRDXRect(0, 0, 640, 360), kFull, {1920, 1080}, {10000, 5625}, {640, 360}}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(RenderingData, ViewsThatShowNothingMapNothing) {
  const TPoint image{1920, 1080}, noHeight{1920, 0};
  struct TCase {
    const char *Name;
    TZRDXRect Panel, Zoom;
    const TPoint *Image;
  } cases[] = {{"empty panel", TZRDXRect(5, 7, 5, 300), kFull, nullptr},
               {"flat panel", TZRDXRect(5, 7, 300, 7), kFull, &image},
               {"empty zoom", kPanel43, TZRDXRect(0.5f, 0.5f, 0.5f, 0.8f), nullptr},
               {"crossed zoom", kPanel43, TZRDXRect(0.8f, 0.2f, 0.2f, 0.8f), nullptr},
               {"nan zoom", kPanel43, TZRDXRect(0, 0, NAN, 1), nullptr},
               {"infinite panel", TZRDXRect(0, 0, INFINITY, 480), kFull, nullptr},
               {"image without height", kPanel43, kFull, &noHeight}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TZRMotionInfoRenderingData r = InitRenderingDataZoomed(c.Panel, c.Zoom, false, c.Image);
    EXPECT_FALSE(r.CanMapToScreen());
    const TPoint p = VirtualPointToScreen(Point(5000, 3000), r);
    if (std::isfinite(c.Panel.FLeft)) ExpectPoint(p, int32_t(c.Panel.FLeft), int32_t(c.Panel.FTop));
    EXPECT_TRUE(RenderMaskPolygon({{0, 0}, {5000, 0}, {5000, 5000}}, r, nullptr, nullptr).empty());
    TZRScreenVertexList vertices;
    const D3DXVECTOR2 history[2] = {{100, 100}, {200, 200}};
    BuildFigurePathVertices(r, TZRDXRect(0, 0, 1000, 1000), history, 0xFFFFFFFF, vertices);
    EXPECT_TRUE(vertices.empty());
    TFigureKeys k;
    k.State = "stopped";
    auto figure = TZRFigure::Create(FigureNode(k), "ID");
    figure->SetSelected(true);
    ExpectRect(figure->GetScreenRect(r), 0, 0, 0, 0);
  }
}

TEST(RenderingData, MappedCoordinatesClampToTheIntegerRange) {
  // A hundred-millionth of the picture zoomed: far points lie beyond the Integer range and are clamped, not wrapped.
  const TZRMotionInfoRenderingData r =
      InitRenderingDataZoomed(kPanel43, TZRDXRect(0, 0, 1e-8f, 1e-8f), false);
  constexpr int32_t M = ZRMaxScreenCoordinate;
  ExpectPoint(VirtualPointToScreen(Point(10000, 7500), r), M, M);
  ExpectPoint(VirtualPointToScreen(Point(-10000, -7500), r), -M, -M);
  ExpectPoint(VirtualPointToScreen(Point(INT32_MAX, INT32_MIN), r), M, -M);
  // Points inside the bound keep their value: pixel 64 of 640 with a zoom of 100,000 lies at 6,400,000.
  const TZRMotionInfoRenderingData near =
      InitRenderingDataZoomed(kPanel43, TZRDXRect(0, 0, 1e-5f, 1e-5f), false);
  EXPECT_NEAR(VirtualPointToScreen(Point(1000, 0), near).x, 6400000, 2);
}

TEST(RenderingData, ScaleToWidthStretchesAboutTheCentre) {
  // Pixel 480 of 1920 (a quarter) lies 480 left of the centre; at 1440 wide that is 360 left of 720: 360,
  // still a quarter, so 2500 units. The vertical unit stays a pixel of the wider picture: 1080 / 1440 of it.
  ExpectPoint(ScaleVirtualPointToWidth(Point(2500, 5625), 1920, 1440), 2500, 7500);
  ExpectPoint(ScaleVirtualPointToWidth(Point(2500, 5625), 0, 1440), 2500, 5625);
  ExpectPoint(ScaleVirtualPointToWidth(Point(2500, 5625), 1920, 0), 2500, 5625);
}

TEST(RenderingData, RectMapsBothCorners) {
  const TZRMotionInfoRenderingData r = InitRenderingData(TZRDXRect(10, 20, 650, 500), rt0, false);
  const TRect s = VirtualRectToScreen(Rect(5000, 3750, 10000, 7500), r);
  EXPECT_EQ(s, Rect(330, 260, 650, 500));
}

// ---- Turns --------------------------------------------------------------------------------------------------------

TEST(Rotation, QuarterTurnsMoveWholePixelsAndHalfTurnsNothing) {
  // A 1920 x 1080 picture: a unit is 0.192 pixel; turned a quarter, the picture is 1080 wide, a pixel 9.259 units.
  struct TCase {
    TZRRotationType Turn;
    TPoint From, To;
  } cases[] = {
      // Clockwise: the top-right corner (pixel 1920, 0) goes to (1080, 1920): 10000 and 1920 / 1080 x 10000.
      {rt90, {10000, 0}, {10000, 17778}},
      // Counter-clockwise: the top-left corner goes to the bottom-left (0, 1920).
      {rt270, {0, 0}, {0, 17778}},
      // Pixel (236.928, 108.864) is taken as (237, 109) and lands on (971, 237): 8990.7 and 2194.4 units.
      {rt90, {1234, 567}, {8991, 2194}},
      // The same pixel counter-clockwise: (109, 1920 - 237) = (109, 1683).
      {rt270, {1234, 567}, {1009, 15583}},
      {rt180, {2500, 1000}, {2500, 1000}},
      {rt0, {2500, 1000}, {2500, 1000}},
      // Turns outside the set leave the point as a half turn does.
      {TZRRotationType(4), {2500, 1000}, {2500, 1000}},
      {TZRRotationType(255), {2500, 1000}, {2500, 1000}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Turn) << " " << c.From.x << "," << c.From.y);
    int32_t x = c.From.x, y = c.From.y;
    RotateVirtualPoint(x, y, c.Turn, 1080, 1920);
    ExpectPoint(Point(x, y), c.To.x, c.To.y);
  }
  // Without widths a point would collapse onto (0, 0): it stays where it is.
  int32_t x = 2500, y = 1000;
  RotateVirtualPoint(x, y, rt90, 0, 1920);
  RotateVirtualPoint(x, y, rt270, 1080, 0);
  ExpectPoint(Point(x, y), 2500, 1000);
}

TEST(Rotation, MasksAndInt16PointsTurnInPlace) {
  TZRMask mask{{{10000, 0}, {0, 0}}, {}, {{1234, 567}}};
  RotateMaskPoints(mask, rt90, 1080, 1920);
  ExpectPoint(mask[0][0], 10000, 17778);
  ExpectPoint(mask[0][1], 10000, 0);
  ExpectPoint(mask[2][0], 8991, 2194);
  EXPECT_TRUE(mask[1].empty());
  RotateMaskPoints(mask, rt180, 1920, 1920);
  ExpectPoint(mask[2][0], 8991, 2194);

  TInt16Array values = Int16s({10000, 0, 1234, 567, 77});
  RotateInt16Points(values, rt90, 1080, 1920);
  EXPECT_EQ(values.ToVector(), (std::vector<int16_t>{10000, 17778, 8991, 2194, 77}));
  values = Int16s({2500, 1000});
  RotateInt16Points(values, rt180, 1920, 1920);
  EXPECT_EQ(values.ToVector(), (std::vector<int16_t>{2500, 1000}));
}

TEST(Rotation, Int16ResultsKeepTheirLow16Bits) {
  // Pixel 7000 of a picture 7000 wide, turned into a picture 1000 wide, lies 70,000 units down: 4,464 stored.
  TInt16Array values = Int16s({10000, 0});
  RotateInt16Points(values, rt90, 1000, 7000);
  EXPECT_EQ(values.ToVector(), (std::vector<int16_t>{10000, 4464}));
  // A point 3000 pixels down turned into a picture 100 wide lands 2900 pixels left of it: -290,000 units,
  // -290,000 + 5 x 65,536 - 65,536 = -27,856.
  values = Int16s({0, 30000});
  RotateInt16Points(values, rt90, 100, 1000);
  EXPECT_EQ(values.ToVector(), (std::vector<int16_t>{-27856, 0}));
}

TEST(Rotation, AHalfTurnOfAMaskMovesEveryPointToTheOppositeSide) {
  // Pixel (480, 192) of a 1920 x 1080 picture goes to (1440, 888); the centre stays.
  TZRMask mask{{{2500, 1000}, {5000, 2812}}, {}};
  HalfTurnMaskPoints(mask, 1920, 1080);
  ExpectPoint(mask[0][0], 7500, 4625);
  ExpectPoint(mask[0][1], 5000, 2812);
  EXPECT_TRUE(mask[1].empty());
  HalfTurnMaskPoints(mask, 1920, 0);
  ExpectPoint(mask[0][0], 7500, 4625);
}

// ---- Readers --------------------------------------------------------------------------------------------------------

TEST(Readers, RectAndPoints) {
  ZRPtr<IZRData> box = NewZRData();
  box->WriteInteger("X1", 10);
  box->WriteInteger("Y1", -20);
  box->WriteInteger("X2", 30);
  EXPECT_EQ(ReadRectFromData(box), Rect(10, -20, 30, 0));
  EXPECT_EQ(ReadRectFromData(nullptr), Rect(0, 0, 0, 0));

  ZRPtr<IZRData> points = PointsNode({{5000, 2500}, {1, 2}});
  points->AddInteger(7); // not a node: reads as an empty one
  const TZRPointArray read = ReadPointsFromData(points, false, 0);
  ASSERT_EQ(read.size(), 3u);
  ExpectPoint(read[0], 5000, 2500);
  ExpectPoint(read[2], 0, 0);
  ExpectPoint(ReadPointsFromData(points, true, 640)[0], 320, 160);
  EXPECT_TRUE(ReadPointsFromData(nullptr, false, 0).empty());
}

TEST(Readers, PolylineHasOnePointMoreThanSegments) {
  ZRPtr<IZRData> segments = NewZRData();
  const int32_t ends[4][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  for (int i = 0; i < 3; ++i) {
    ZRPtr<IZRData> s = segments->AddZRData();
    s->WriteInteger("X0", ends[i][0]);
    s->WriteInteger("Y0", ends[i][1]);
    s->WriteInteger("X1", ends[i + 1][0]);
    s->WriteInteger("Y1", ends[i + 1][1]);
  }
  const TZRPointArray line = ReadPolylineFromData(segments, false, 0);
  ASSERT_EQ(line.size(), 4u);
  for (size_t i = 0; i < 4; ++i) ExpectPoint(line[i], ends[i][0], ends[i][1]);
  const TZRPointArray none = ReadPolylineFromData(NewZRData(), false, 0);
  ASSERT_EQ(none.size(), 1u);
  ExpectPoint(none[0], 0, 0);
  EXPECT_TRUE(ReadPolylineFromData(nullptr, false, 0).empty());
}

TEST(Readers, MasksFromPointNodesAndInt16Arrays) {
  ZRPtr<IZRData> mask = NewZRData();
  mask->AddZRData(PointsNode({{1, 2}, {3, 4}, {5, 6}}));
  mask->AddZRData(NewZRData());
  const TZRMask read = ReadMaskFromData(mask);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].size(), 3u);
  EXPECT_TRUE(read[1].empty());

  const TZRPointArray five = Int16ArrayToPoints(Int16s({1, -2, 3, -4, 5}), false, 0);
  ASSERT_EQ(five.size(), 2u);
  ExpectPoint(five[1], 3, -4);

  ZRPtr<IZRData> int16Mask = NewZRData();
  int16Mask->AddInt16Array(Int16s({10, 20, 30, 40, 50, 60}));
  int16Mask->AddString("not an array");
  int16Mask->AddInt16Array(Int16s({-1, -2}));
  const TZRMask fromArrays = ReadInt16MaskFromData(int16Mask);
  ASSERT_EQ(fromArrays.size(), 3u);
  ExpectPoint(fromArrays[0][2], 50, 60);
  EXPECT_TRUE(fromArrays[1].empty());
  ExpectPoint(fromArrays[2][0], -1, -2);
  EXPECT_TRUE(ReadMaskFromData(nullptr).empty());
  EXPECT_TRUE(ReadInt16MaskFromData(nullptr).empty());
}

TEST(Readers, OneReadKeepsAtMostTheBoundOfPoints) {
  std::vector<int16_t> many(2 * 20000, 3);
  EXPECT_EQ(Int16ArrayToPoints(TInt16Array(many), false, 0).size(), size_t(ZRMaxMetadataPoints));

  ZRPtr<IZRData> mask = NewZRData();
  for (int i = 0; i < 3; ++i) mask->AddInt16Array(TInt16Array(std::vector<int16_t>(2 * 10000, 1)));
  const TZRMask cut = ReadInt16MaskFromData(mask);
  ASSERT_EQ(cut.size(), 3u); // every polygon keeps its index
  EXPECT_EQ(cut[0].size(), 10000u);
  EXPECT_EQ(cut[1].size(), size_t(ZRMaxMetadataPoints - 10000));
  EXPECT_TRUE(cut[2].empty());

  ZRPtr<IZRData> points = NewZRData();
  for (int i = 0; i < ZRMaxMetadataPoints + 10; ++i) points->AddZRData();
  EXPECT_EQ(ReadPointsFromData(points, false, 0).size(), size_t(ZRMaxMetadataPoints));
  EXPECT_EQ(ReadPolylineFromData(points, false, 0).size(), size_t(ZRMaxMetadataPoints));
}

TEST(Readers, BoundsOfPolygonsAndMasks) {
  ExpectRect(PolygonBound({{5, 7}, {-3, 9}, {4, 1}}), -3, 1, 5, 9);
  ExpectRect(GetMaskAreasBound({}), 0, 0, 0, 0);
  const TZRDXRect none = PolygonBound({});
  ExpectRect(none, float(INT32_MAX), float(INT32_MAX), float(-INT32_MAX), float(-INT32_MAX));
  ExpectRect(GetMaskAreasBound({{}, {}}), none.FLeft, none.FTop, none.FRight, none.FBottom);
  ExpectRect(GetMaskAreasBound({{{5, 7}, {6, 8}}, {}, {{-1, 10}, {0, 12}}}), -1, 7, 6, 12);
}

// ---- Texts ---------------------------------------------------------------------------------------------------------

TEST(Texts, ObjectTypesIgnoreLetterCase) {
  const std::pair<const char *, const char *> cases[] = {
      {"VEHICLE", "Vehicle"}, {"smallobject", "Small Object"}, {"Human", "Human"}, {"oTHER", "Other"},
      {"small", "Small"},     {"Normal", "Normal"},            {"LARGE", "Large"}, {"", "Unknown"},
      {"Bicycle", "Unknown"}, {"Humans", "Unknown"}};
  for (const auto &[keyword, text] : cases) EXPECT_EQ(LocalizeObjectType(keyword), text) << keyword;
}

TEST(Texts, StopTimesShowFullHours) {
  EXPECT_EQ(FigureStopTimeText(0), "00:00:00");
  EXPECT_EQ(FigureStopTimeText(3723000), "01:02:03");
  EXPECT_EQ(FigureStopTimeText((25 * 3600 + 61) * 1000LL + 999), "25:01:01");
  EXPECT_EQ(FigureStopTimeText((123 * 3600 + 5) * 1000LL), "123:00:05");
  EXPECT_EQ(FigureStopTimeText(-5000), "00:00:00");
}

// ---- Figure reader --------------------------------------------------------------------------------------------------

namespace {

std::unique_ptr<TZRFigure> Read(const TFigureKeys &K) { return TZRFigure::Create(FigureNode(K), K.IDName); }

} // namespace

TEST(FigureReader, ReadsTheKeysOfItsNode) {
  TFigureKeys k;
  k.ID = 1234567890123;
  k.IDName = "TrackID";
  k.Type = "Vehicle";
  k.Box = Rect(100, 200, 300, 400);
  k.HasPosition = true;
  k.PosX = 1.5;
  k.PosY = -2.25;
  k.Colors = {7, 9};
  const auto f = Read(k);
  EXPECT_EQ(f->ID(), 1234567890123);
  EXPECT_EQ(f->IDName(), "TrackID");
  EXPECT_EQ(f->ObjectType(), "Vehicle");
  EXPECT_EQ(f->Rect(), Rect(100, 200, 300, 400));
  EXPECT_FLOAT_EQ(f->PositionInMeter().x, 1.5f);
  EXPECT_FLOAT_EQ(f->PositionInMeter().y, -2.25f);
  EXPECT_EQ(f->ObjectColors(), "Red, Blue");
  EXPECT_EQ(f->Confidence(), 127); // none given
  EXPECT_EQ(f->DisplayMode(), dmLive);
  EXPECT_EQ(TZRFigure::Create(FigureNode(k), "ID")->ID(), -1); // another identifier key
}

TEST(FigureReader, EmptyNodeGivesTheDefaults) {
  const auto f = TZRFigure::Create(NewZRData(), TSize{1920, 1080}, "ID");
  EXPECT_EQ(f->ID(), -1);
  EXPECT_EQ(f->Rect(), Rect(0, 0, 0, 0));
  EXPECT_EQ(f->State(), fsUnknown);
  EXPECT_FALSE(f->Tracked());
  EXPECT_EQ(f->Color(), ZRFigureColorUntracked);
  EXPECT_FALSE(f->HasDirection());
  EXPECT_EQ(f->SourceFrameResolution(), (TSize{1920, 1080}));
  EXPECT_TRUE(f->ObjectColors().empty());
  // Reading adds nothing to the metadata.
  ZRPtr<IZRData> node = NewZRData();
  TZRFigure::Create(node, "ID");
  EXPECT_EQ(node->GetCount(), 0);
}

TEST(FigureReader, ConfidenceAndColourNames) {
  TFigureKeys k;
  k.HasConfidence = true;
  k.Confidence = -1;
  k.Colors = {7, 99, 38};
  const auto f = Read(k);
  EXPECT_EQ(f->Confidence(), -1);
  EXPECT_EQ(f->ObjectColors(), "Red, , Transparent Dark Yellow");
}

TEST(FigureReader, StateTextChoosesStateAndColour) {
  struct TCase {
    const char *State;
    bool Tracked;
    TZRFigureState Want;
    uint32_t Color;
    bool Visible;
  } cases[] = {{"Stopped", true, fsStopped, ZRFigureColorStopped, false},
               {"STOPPED", true, fsStopped, 0x80FF8000, false},
               {"nonvisiblestopped", true, fsStopped, 0xFFFF8000, true},
               {"NonVisibleStopped", true, fsStopped, ZRFigureColorStoppedVisible, true},
               {"active", true, fsActive, 0xFFFFFF00, false},
               {"moving", true, fsUnknown, 0xFFFFFF00, false},
               {"", true, fsUnknown, ZRFigureColorTracked, false},
               {"stopped", false, fsStopped, 0xFFC0C0C0, false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.State);
    TFigureKeys k;
    k.State = c.State;
    k.Tracked = c.Tracked;
    const auto f = Read(k);
    EXPECT_EQ(f->State(), c.Want);
    EXPECT_EQ(f->Color(), c.Color);
    EXPECT_EQ(f->StoppedVisible(), c.Visible);
    EXPECT_EQ(f->IsStopped(), c.Want == fsStopped);
  }
}

TEST(FigureReader, DirectionPerSecond) {
  struct TCase {
    bool Has, HasTime;
    int32_t X, Y, Time;
    bool WantHas;
    float WX, WY;
  } cases[] = {{false, false, 0, 0, 0, false, 0, 0},   {true, true, 10, -4, 500, true, 20, -8},
               {true, false, 10, -4, 0, true, 10, -4}, {true, true, 3, 1, 3000, true, 1, 1.0f / 3},
               {true, true, 10, -4, 0, false, 0, 0},   {true, true, 10, -4, -250, true, -40, 16}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Time);
    TFigureKeys k;
    k.HasDirection = c.Has;
    k.HasTime = c.HasTime;
    k.DirX = c.X;
    k.DirY = c.Y;
    k.TimeMSec = c.Time;
    const auto f = Read(k);
    EXPECT_EQ(f->HasDirection(), c.WantHas);
    EXPECT_FLOAT_EQ(f->Direction().x, c.WX);
    EXPECT_FLOAT_EQ(f->Direction().y, c.WY);
  }
}

TEST(FigureReader, HistoryOfTrackedFiguresOnly) {
  TFigureKeys k;
  k.History = {1, 2, 3, 4, 5, 6, 7};
  k.StopTime = 5000;
  k.AppearanceTime = 4000;
  auto f = Read(k);
  ASSERT_EQ(f->HistoryLength(), 3);
  EXPECT_FLOAT_EQ(f->History()[2].x, 5);
  EXPECT_FLOAT_EQ(f->History()[2].y, 6);
  EXPECT_EQ(f->StopTimestamp(), 5000);
  EXPECT_EQ(f->AppearanceTimestamp(), 4000);

  k.History.clear();
  for (int16_t i = 0; i < 120; ++i) k.History.push_back(i);
  f = Read(k);
  ASSERT_EQ(f->HistoryLength(), 50);
  EXPECT_FLOAT_EQ(f->History()[49].x, 98);
  EXPECT_FLOAT_EQ(f->History()[49].y, 99);

  k.Tracked = false;
  f = Read(k);
  EXPECT_EQ(f->HistoryLength(), 0);
  EXPECT_EQ(f->StopTimestamp(), 0);
  EXPECT_EQ(f->AppearanceTimestamp(), 0);
  EXPECT_EQ(f->Color(), 0xFFC0C0C0u);
}

namespace {

// A figure whose place and time of the last draw a test sets, as a draw would.
class TDrawnFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void SetDrawn(const TZRDXRect &APlace, TUTCTime ATime) {
    FLastDisplayRect = APlace;
    FCurrentTime = ATime;
  }
};

} // namespace

TEST(FigureReader, LaterRecordUpdatesACopy) {
  TFigureKeys k;
  k.History = {10, 20, 30, 40};
  k.Type = "Human";
  k.State = "nonvisiblestopped";
  k.StopTime = 777;
  k.AppearanceTime = 555;
  k.HasConfidence = true;
  k.Confidence = 42;
  k.HasDirection = true;
  k.DirX = 10;
  k.DirY = -4;
  k.Colors = {3};
  k.HasPosition = true;
  k.PosX = 4;
  auto base = TZRFigure::Create<TDrawnFigure>(FigureNode(k), TSize{1920, 1080}, k.IDName);
  base->SetSelected(true);
  base->SetRenderOptions(RenderFigureOptions({rfoColors}));
  base->SetDrawn(TZRDXRect(5, 6, 70, 80), 123456);

  // Without a node: a copy of every field Assign copies, not the colours, position or identifier key.
  auto copy = TZRFigure::Create(*base, nullptr, "Other");
  EXPECT_EQ(copy->ID(), base->ID());
  EXPECT_EQ(copy->Rect(), base->Rect());
  EXPECT_EQ(copy->ObjectType(), "Human");
  EXPECT_EQ(copy->Color(), ZRFigureColorStoppedVisible);
  EXPECT_TRUE(copy->Tracked());
  EXPECT_TRUE(copy->Selected());
  EXPECT_TRUE(copy->HasDirection());
  EXPECT_FLOAT_EQ(copy->Direction().x, 10);
  EXPECT_FLOAT_EQ(copy->Direction().y, -4);
  EXPECT_EQ(copy->Confidence(), 42);
  EXPECT_EQ(TRect(copy->LastDisplayRect()), Rect(5, 6, 70, 80));
  EXPECT_EQ(copy->State(), fsStopped);
  EXPECT_TRUE(copy->StoppedVisible());
  EXPECT_EQ(copy->HistoryLength(), 2);
  EXPECT_FLOAT_EQ(copy->History()[1].y, 40);
  EXPECT_EQ(copy->CurrentTime(), 123456);
  EXPECT_EQ(copy->StopTimestamp(), 777);
  EXPECT_EQ(copy->AppearanceTimestamp(), 555);
  EXPECT_EQ(copy->RenderOptions(), RenderFigureOptions({rfoColors}));
  EXPECT_EQ(copy->SourceFrameResolution(), (TSize{1920, 1080}));
  EXPECT_EQ(copy->IDName(), "Other");
  EXPECT_TRUE(copy->ObjectColors().empty());
  EXPECT_FLOAT_EQ(copy->PositionInMeter().x, 0);

  // With a node: its values replace the copied ones; an empty history array keeps the entries it had.
  TFigureKeys later;
  later.State = "active";
  later.HasHistory = true;
  auto updated = TZRFigure::Create(*base, FigureNode(later), "ID");
  EXPECT_EQ(updated->State(), fsActive);
  EXPECT_EQ(updated->Color(), ZRFigureColorTracked);
  EXPECT_EQ(updated->HistoryLength(), 0);
  EXPECT_FLOAT_EQ(updated->History()[1].y, 40);
}

TEST(FigureReader, SurvivesTheStreamFormOfItsNode) {
  TFigureKeys k;
  k.ID = -77;
  k.Type = "SmallObject";
  k.State = "nonvisiblestopped";
  k.HasConfidence = true;
  k.Confidence = 93;
  k.HasDirection = true;
  k.HasTime = true;
  k.DirX = 300;
  k.DirY = -120;
  k.TimeMSec = 250;
  k.History = {1, 2, -3, -4};
  k.StopTime = 130000000000000;
  k.Colors = {2, 27};
  k.HasPosition = true;
  k.PosX = 12.5;
  k.PosY = 0.125;
  const ZRPtr<IZRData> node = FigureNode(k);
  ZRPtr<IZRData> copy = NewZRData();
  copy->LoadFromBytes(node->SaveToBytes());
  const auto a = TZRFigure::Create(node, "ID"), b = TZRFigure::Create(copy, "ID");
  EXPECT_EQ(b->ID(), a->ID());
  EXPECT_EQ(b->Rect(), a->Rect());
  EXPECT_EQ(b->ObjectType(), a->ObjectType());
  EXPECT_EQ(b->State(), fsStopped);
  EXPECT_EQ(b->Color(), ZRFigureColorStoppedVisible);
  EXPECT_EQ(b->Confidence(), 93);
  EXPECT_FLOAT_EQ(b->Direction().x, 1200);
  EXPECT_FLOAT_EQ(b->Direction().y, -480);
  EXPECT_EQ(b->HistoryLength(), 2);
  EXPECT_FLOAT_EQ(b->History()[1].x, -3);
  EXPECT_EQ(b->StopTimestamp(), 130000000000000);
  EXPECT_EQ(b->ObjectColors(), "Black, Transparent Red");
  EXPECT_FLOAT_EQ(b->PositionInMeter().y, 0.125f);
}

// A subclass's reader runs when Create makes the subclass.
class TTaggedFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override {
    TZRFigure::LoadFromZRData(AData);
    if (AData) Tag = AData->ReadInteger("Tag", 0);
  }
  void Draw(TZRDirectX *, const TZRMotionInfoRenderingData &) override { ++Draws; }
  int32_t Tag = 0;
  int Draws = 0;
};

TEST(FigureReader, CreateRunsTheSubclassReader) {
  ZRPtr<IZRData> node = FigureNode(TFigureKeys{});
  node->WriteInteger("Tag", 42);
  const auto f = TZRFigure::Create<TTaggedFigure>(node, "ID");
  EXPECT_EQ(f->Tag, 42);
  EXPECT_TRUE(f->Tracked());
}

TEST(FigureList, DrawsTrackedFiguresWithTheOptionsAdded) {
  TFigureKeys tracked, untracked;
  untracked.Tracked = false;
  auto a = TZRFigure::Create<TTaggedFigure>(FigureNode(tracked), "ID");
  auto b = TZRFigure::Create<TTaggedFigure>(FigureNode(untracked), "ID");
  a->SetRenderOptions(RenderFigureOptions({rfoNoLocalize}));
  TZRFigure *list[] = {a.get(), nullptr, b.get()};
  const TZRMotionInfoRenderingData r = InitRenderingData(kPanel43, rt0, false);
  DrawFigureList(list, nullptr, r, RenderFigureOptions({rfoObjectType}), false);
  EXPECT_EQ(a->Draws, 1);
  EXPECT_EQ(b->Draws, 0);
  EXPECT_EQ(a->RenderOptions(), RenderFigureOptions({rfoObjectType, rfoNoLocalize}));
  EXPECT_EQ(b->RenderOptions(), 0);
  DrawFigureList(list, nullptr, r, RenderFigureOptions({rfoColors}), true);
  EXPECT_EQ(a->Draws, 2);
  EXPECT_EQ(b->Draws, 1);
  EXPECT_EQ(b->RenderOptions(), RenderFigureOptions({rfoColors}));
}

// ---- Screen box and selection ----------------------------------------------------------------------------------------

namespace {

// A 1000 x 750 panel: 0.1 pixel per unit.
const TZRDXRect kPanel(0, 0, 1000, 750);

std::unique_ptr<TZRFigure> StoppedFigure(TRect ABox) {
  TFigureKeys k;
  k.Box = ABox;
  k.State = "stopped";
  return Read(k);
}

} // namespace

TEST(FigureScreen, SelectedStoppedBoxGrowsAroundItsCentreAndStaysInThePanel) {
  TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  auto f = StoppedFigure(Rect(1000, 1000, 1300, 1200)); // (100, 100)-(130, 120): 30 x 20
  ExpectRect(f->GetScreenRect(r), 100, 100, 130, 120);
  f->SetSelected(true);
  ExpectRect(f->GetScreenRect(r), 75, 80, 155, 140); // 80 x 60 without the type
  f->SetRenderOptions(RenderFigureOptions({rfoObjectType}));
  ExpectRect(f->GetScreenRect(r), 45, 80, 185, 140); // 140 x 60
  // At the panel's corner the grown box moves inside.
  f->SetRect(Rect(0, 0, 300, 200));
  ExpectRect(f->GetScreenRect(r), 0, 0, 140, 60);
  // A box beyond the panel is cropped to it.
  f->SetSelected(false);
  f->SetRect(Rect(9000, 7000, 11000, 9000));
  ExpectRect(f->GetScreenRect(r), 900, 700, 1000, 750);
}

TEST(FigureScreen, MouseSelectsOnlyStoppedTrackedFigures) {
  TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  r.FMousePos = Point(130, 120); // on the corner: edges count
  auto stopped = StoppedFigure(Rect(1000, 1000, 1300, 1200));
  EXPECT_TRUE(stopped->IsSelected(r));
  EXPECT_TRUE(stopped->OnMouseMove(r));
  EXPECT_TRUE(stopped->Selected());
  EXPECT_FALSE(stopped->OnMouseMove(r)); // unchanged
  r.FMousePos = Point(-1, -1);
  EXPECT_TRUE(stopped->OnMouseMove(r));
  EXPECT_FALSE(stopped->Selected());

  TFigureKeys k;
  k.Box = Rect(1000, 1000, 1300, 1200);
  r.FMousePos = Point(110, 110);
  auto active = Read(k);
  EXPECT_FALSE(active->IsSelected(r));
  EXPECT_FALSE(active->OnMouseMove(r));
  k.Tracked = false;
  k.State = "stopped";
  auto untracked = Read(k);
  untracked->SetSelected(true);
  EXPECT_FALSE(untracked->OnMouseMove(r));
  EXPECT_TRUE(untracked->Selected()); // untouched
  r.FMousePos = Point(-1, -1); // off its box, where a figure that followed the mouse would lose its selection
  EXPECT_FALSE(untracked->OnMouseMove(r));
  EXPECT_TRUE(untracked->Selected());
}

TEST(FigurePath, VerticesReachTheFigure) {
  // 0.1 pixel per unit: the figure (1000, 1000)-(2000, 2000) lies at (100, 100)-(200, 200), centre (150, 150).
  const TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  const TZRDXRect figure(1000, 1000, 2000, 2000);
  struct TCase {
    const char *Name;
    std::vector<D3DXVECTOR2> History;
    std::vector<TPoint> Want;
  } cases[] = {
      {"last inside", {{500, 500}, {800, 800}, {1200, 1200}, {1400, 1400}, {1500.4f, 1499.6f}},
       {{50, 50}, {80, 80}, {120, 120}, {140, 140}, {150, 150}}},
      {"last outside", {{500, 500}, {800, 800}, {1200, 1200}, {1400, 1400}, {2500, 2500}},
       {{50, 50}, {80, 80}, {120, 120}, {140, 140}, {250, 250}, {150, 150}}},
      {"last on the edge", {{2000, 1500}}, {{200, 150}, {150, 150}}},
      {"no history", {}, {}}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRScreenVertexList v;
    BuildFigurePathVertices(r, figure, c.History, 0xFF123456, v);
    ASSERT_EQ(v.size(), c.Want.size());
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_FLOAT_EQ(v[i].Position.x, float(c.Want[i].x));
      EXPECT_FLOAT_EQ(v[i].Position.y, float(c.Want[i].y));
      EXPECT_EQ(v[i].Position.z, 0.0f);
      EXPECT_EQ(v[i].Position.rhw, 1.0f);
      EXPECT_EQ(v[i].Color, 0xFF123456u);
    }
  }
}

TEST(FigurePath, BoxesAndPathsScaleEachAxisOnItsOwnInANonSquareZoom) {
  // The zoom (0.5, 0.5)-(1, 0.75) of a 4:3 picture (7500 units high) on a 640 x 480 panel: 0.128 pixel per unit
  // across, 0.256 down. The box spans 0.6..0.8 of the picture across and 0.6..2/3 down, which is 0.2..0.6 and
  // 0.4..2/3 of the view: (128, 192)-(384, 320).
  const TZRMotionInfoRenderingData r = InitRenderingDataZoomed(kPanel43, TZRDXRect(0.5f, 0.5f, 1, 0.75f), false);
  const TRect box = Rect(6000, 4500, 8000, 5000);
  EXPECT_EQ(VirtualRectToScreen(box, r), Rect(128, 192, 384, 320));
  TFigureKeys k;
  k.Box = box;
  ExpectRect(Read(k)->GetScreenRect(r), 128, 192, 384, 320);
  // The history point (0.7, 0.5333) of the picture lies at (0.4, 0.1333) of the view, above the box, so the path
  // goes on to the box's centre.
  TZRScreenVertexList v;
  const D3DXVECTOR2 history[] = {{7000, 4000}};
  BuildFigurePathVertices(r, TZRDXRect(box), history, 0xFFFFFFFF, v);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FLOAT_EQ(v[0].Position.x, 256);
  EXPECT_FLOAT_EQ(v[0].Position.y, 64);
  EXPECT_FLOAT_EQ(v[1].Position.x, 256);
  EXPECT_FLOAT_EQ(v[1].Position.y, 256);
}


// ---- Failures -------------------------------------------------------------------------------------------------

namespace {

// Every field the reader sets, as text.
std::string FigureState(const TZRFigure &F) {
  std::string s = std::to_string(F.ID()) + " " + F.ObjectType() + " " + std::to_string(F.Rect().left) + "," +
                  std::to_string(F.Rect().top) + "," + std::to_string(F.Rect().right) + "," +
                  std::to_string(F.Rect().bottom) + " state " + std::to_string(int(F.State())) +
                  std::to_string(F.StoppedVisible()) + " tracked " + std::to_string(F.Tracked()) + " conf " +
                  std::to_string(F.Confidence()) + " dir " + std::to_string(F.HasDirection()) + " " +
                  std::to_string(F.Direction().x) + "," + std::to_string(F.Direction().y) + " pos " +
                  std::to_string(F.PositionInMeter().x) + "," + std::to_string(F.PositionInMeter().y) + " colours " +
                  F.ObjectColors() + " colour " + std::to_string(F.Color()) + " history " +
                  std::to_string(F.HistoryLength());
  for (int32_t k = 0; k < F.HistoryLength(); ++k)
    s += " " + std::to_string(F.History()[size_t(k)].x) + "," + std::to_string(F.History()[size_t(k)].y);
  return s + " times " + std::to_string(F.StopTimestamp()) + "," + std::to_string(F.AppearanceTimestamp());
}

} // namespace

// A later record read into a figure: a read that fails at any allocation leaves the figure as the earlier record
// left it (not half updated); the path of a figure leaves the caller's vertices as they were; a colour name that
// cannot be copied leaves the table as it is.
TEST(FigureFailures, AFailedReadOrPathChangesNothing) {
  TFigureKeys first;
  first.Type = "Human";
  first.State = "active";
  first.HasConfidence = true;
  first.Confidence = 40;
  first.HasDirection = true;
  first.DirX = 10;
  first.HasHistory = true;
  first.History = {1, 2, 3, 4};
  first.Colors = {7};
  TFigureKeys later = first;
  later.ID = 99;
  later.Type = "SmallObject with a longer type keyword than fits a short string";
  later.State = "nonvisiblestopped";
  later.History = {10, 20, 30, 40, 50, 60};
  later.StopTime = 123456;
  later.Colors = {3, 9, 12, 27};
  later.HasPosition = true;
  later.PosX = 2.5;
  const auto figure = TZRFigure::Create(FigureNode(first), "ID");
  const ZRPtr<IZRData> node = FigureNode(later);
  const std::string before = FigureState(*figure);
  const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { figure->LoadFromZRData(node); }, [&] { EXPECT_EQ(FigureState(*figure), before); });
  EXPECT_GE(failures, 4u); // the type, the state text, the colour names, the history
  EXPECT_EQ(figure->ID(), 99);
  EXPECT_EQ(figure->HistoryLength(), 3);

  const TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  const std::vector<D3DXVECTOR2> history = {{500, 500}, {800, 800}, {2500, 2500}};
  TZRScreenVertexList vertices(1);
  vertices[0].Color = 0xFF00FF00;
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing(
                [&] { BuildFigurePathVertices(r, TZRDXRect(1000, 1000, 2000, 2000), history, 0xFF123456, vertices); },
                [&] {
                  ASSERT_EQ(vertices.size(), 1u);
                  EXPECT_EQ(vertices[0].Color, 0xFF00FF00u);
                }),
            0u);
  EXPECT_EQ(vertices.size(), 4u);

  const uint32_t red = ColorCodeToARGB(7);
  test_support::ExpectFailedAllocationsChangeNothing([] { (void)GetColorCode(33); }, [&] {
    EXPECT_EQ(GetColorCode(33).ColorName, "Transparent Dark Red");
    EXPECT_EQ(ColorCodeToARGB(7), red);
  });
}

// Mask areas added to a paper, plain and coloured: a call that fails at any allocation adds none of its polygons and
// leaves the paper as it was. With handlers set (whose copies need memory of their own), each polygon on the paper
// has been told, and those listed are the first of the mask, each whole.
TEST(FigureFailures, MaskAreasGoOntoThePaperWholeOrNotAtAll) {
  TWinControl owner(nullptr, Rect(0, 0, 1000, 750));
  const TZRMask mask{{{0, 0}, {5000, 0}, {5000, 3000}},
                     {{100, 100}, {200, 200}},
                     {{6000, 100}, {9000, 100}, {9000, 3000}, {6000, 3000}},
                     {{1000, 4000}, {2000, 4000}, {1500, 5000}}};
  const TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  // The polygons the mask gives, as the paper lists them after a whole call.
  const int32_t points[] = {3, 4, 3};
  for (const bool coloured : {false, true})
    for (const bool handlers : {false, true}) {
      SCOPED_TRACE(testing::Message() << (coloured ? "coloured" : "plain") << (handlers ? ", handlers" : ""));
      std::unique_ptr<TZRVirtualPaper> paper;
      std::vector<TZRPaperPoints *> told;
      told.reserve(8);
      const std::array<char, 64> bulk{};
      auto make = [&] {
        paper = std::make_unique<TZRVirtualPaper>(&owner, Rect(0, 0, 1000, 750), pmPolygon, false);
        paper->AddDot(5, 5, false);
        told.clear();
        if (!handlers) return;
        paper->SetOnCreateObject([&told, bulk](TZRPaperPoints *S) {
          (void)bulk;
          told.push_back(S);
        });
        paper->SetOnSelectionChange([bulk](TZRPaperPoints *) { (void)bulk; });
      };
      auto run = [&] {
        (void)(coloured ? RenderMaskAreasColored(mask, r, nullptr, paper.get(), 0x80FF0000, 0xFFFF0000)
                        : RenderMaskAreas(mask, r, nullptr, paper.get()));
      };
      const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
        make();
        const std::string before = PaperTest::PaperState(*paper);
        bool raised = false;
        test_support::TFailNthAllocation f(n);
        try {
          run();
        } catch (const std::bad_alloc &) {
          raised = true;
        }
        f.Disarm();
        if (!raised) return f.Hit();
        if (!handlers) {
          EXPECT_EQ(PaperTest::PaperState(*paper), before) << n;
          return f.Hit();
        }
        // The dot, then the polygons told, in the mask's order.
        EXPECT_EQ(paper->GetObjectCount(), 1 + int32_t(told.size())) << n;
        for (size_t i = 0; i < told.size() && i < 3; ++i) {
          EXPECT_EQ(paper->GetObject(int32_t(i) + 1), told[i]) << n;
          EXPECT_EQ(told[i]->GetPointCount(), points[i]) << n;
        }
        return f.Hit();
      });
      EXPECT_GT(failures, 3u);
      make();
      run();
      ASSERT_EQ(paper->GetObjectCount(), 4);
      EXPECT_EQ(paper->Selected(), nullptr);
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(paper->GetObject(i + 1)->GetPointCount(), points[i]);
      EXPECT_EQ(static_cast<TZRPaperPolygon *>(paper->GetObject(3))->FColor,
                coloured ? 0x80FF0000u : PaperDefaultColor);
    }
}

// A handler of the paper that mask areas are added to: one that frees the paper ends the adds (nothing freed is
// touched, the screen polygons are still returned); one that adds a mask polygon itself gets it listed after the
// polygon it was told of; one that raises leaves the polygons told so far.
TEST(FigureHandlers, MaskAreasSurviveHandlersThatFreeRepeatOrRaise) {
  TWinControl owner(nullptr, Rect(0, 0, 1000, 750));
  const TZRMask mask{{{0, 0}, {5000, 0}, {5000, 3000}}, {{6000, 100}, {9000, 100}, {9000, 3000}, {6000, 3000}}};
  const TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  enum TAct { FreePaper, Repeat, Raise };
  for (const TAct act : {FreePaper, Repeat, Raise}) {
    SCOPED_TRACE(act);
    auto paper = std::make_unique<TZRVirtualPaper>(&owner, Rect(0, 0, 1000, 750), pmPolygon, false);
    int32_t calls = 0;
    paper->SetOnCreateObject([&](TZRPaperPoints *) {
      if (++calls > 1) return;
      if (act == FreePaper) paper.reset();
      if (act == Repeat) RenderMaskPolygon({{100, 5000}, {900, 5000}, {500, 6000}}, r, nullptr, paper.get());
      if (act == Raise) throw std::runtime_error("handler");
    });
    TZRMask screen;
    if (act == Raise) {
      EXPECT_THROW(screen = RenderMaskAreas(mask, r, nullptr, paper.get()), std::runtime_error);
    } else {
      screen = RenderMaskAreas(mask, r, nullptr, paper.get());
      ASSERT_EQ(screen.size(), 2u);
      EXPECT_EQ(screen[1].size(), 4u);
    }
    switch (act) {
    case FreePaper: EXPECT_EQ(calls, 1); break;
    case Repeat:
      // The mask's first polygon, the handler's, then the mask's second; the selection cleared.
      ASSERT_EQ(paper->GetObjectCount(), 3);
      EXPECT_EQ(paper->GetObject(1)->GetPointCount(), 3);
      EXPECT_EQ(paper->GetObject(2)->GetPointCount(), 4);
      EXPECT_EQ(paper->Selected(), nullptr);
      break;
    case Raise:
      ASSERT_EQ(paper->GetObjectCount(), 1);
      EXPECT_EQ(paper->GetObject(0)->GetPointCount(), 3);
      break;
    }
  }
}

// A mask asks a draw for no more than ZRMaxMaskPanels panels of work: the polygons of normal areas all go onto
// the paper, a mask of many polygons over the whole panel gives the paper one (each costs its bounds, its fan and
// its outline, over two panels), of many tiny ones ZRMaxMaskPolygons, a polygon of points spread over the picture
// (whose outline alone crosses it thousands of times) none; the privacy zones' form takes them all. Without a
// paper only the outlines are drawn, and only they and the bounds count.
TEST(FigureDataMasks, AMaskDrawsNoMoreThanItsPanelsOfWork) {
  TWinControl owner(nullptr, Rect(0, 0, 1000, 750));
  const TZRMotionInfoRenderingData r = InitRenderingData(kPanel, rt0, false);
  const TZRPointArray whole{{0, 0}, {10000, 0}, {10000, 7500}, {0, 7500}};
  TZRPointArray spread;
  for (int32_t k = 0; k < ZRMaxMetadataPoints; ++k) spread.push_back({k * 7919 % 10000, k * 104729 % 7500});
  TZRMask areas;
  for (int32_t k = 0; k < 40; ++k) areas.push_back({{k * 250, 0}, {k * 250 + 200, 0}, {k * 250 + 200, 7000}});
  // Nine tenths of the panel: two such areas over each other fill 1.8 panels, their bounds 1.8 more, within 4.
  const TZRPointArray nineTenths{{0, 0}, {9000, 0}, {9000, 7500}, {0, 7500}};
  // A square's outline gone round forty times: its bounds and outline are about one panel, its fan forty.
  TZRPointArray wound;
  for (int32_t k = 0; k < 40; ++k) wound.insert(wound.end(), {{0, 0}, {10000, 0}, {10000, 7500}, {0, 7500}});
  TZRMask specks; // a thousand polygons of a few pixels each
  for (int32_t k = 0; k < 1000; ++k) specks.push_back({{k * 9, 100}, {k * 9 + 20, 100}, {k * 9, 120}});
  struct TCase {
    const char *Name;
    TZRMask Mask;
    TZRMaskBound Bound;
    int32_t Added;
  };
  constexpr TZRMaskBound together = TZRMaskBound::Together, each = TZRMaskBound::EachPolygon,
                         zones = TZRMaskBound::Whole;
  const TCase cases[] = {
      {"forty areas side by side", areas, together, 40},
      {"a thousand polygons over the whole panel", TZRMask(1000, whole), together, 1},
      {"two areas of nine tenths of the panel over each other", TZRMask(2, nineTenths), together, 2},
      {"an area wound round its box forty times", {wound}, together, 0},
      {"the same wound area with the whole panel, each on its own", {wound, whole}, each, 1},
      {"the same bounded each on its own", TZRMask(1000, whole), each, ZRMaxMaskPolygons},
      {"the same as privacy zones", TZRMask(1000, whole), zones, 1000},
      {"a thousand specks", specks, together, ZRMaxMaskPolygons},
      {"the specks as privacy zones", specks, zones, 1000},
      {"a polygon of points spread over the picture", {spread}, together, 0},
      {"the spread polygon between two areas, each on its own", {whole, spread, whole}, each, 2},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRVirtualPaper paper(&owner, Rect(0, 0, 1000, 750), pmPolygon, false);
    const TZRMask screen = RenderMaskAreasColored(c.Mask, r, nullptr, &paper, 0x80FF0000, 0xFFFF0000, c.Bound);
    EXPECT_EQ(paper.GetObjectCount(), c.Added);
    ASSERT_EQ(screen.size(), c.Mask.size());
    EXPECT_EQ(std::count_if(screen.begin(), screen.end(), [](const TZRPointArray &P) { return !P.empty(); }), c.Added);
  }
  {
    SCOPED_TRACE("outlines alone, without a paper");
    const TZRMask screen = RenderMaskAreasColored(TZRMask(1000, whole), r, nullptr, nullptr, 0, 0);
    EXPECT_EQ(std::count_if(screen.begin(), screen.end(), [](const TZRPointArray &P) { return !P.empty(); }), 3);
  }
  // A square of 10 x 10 pixels inside the panel: its 100 pixels and its outline of 40.
  EXPECT_EQ(MaskPolygonWork({{10, 10}, {20, 10}, {20, 20}, {10, 20}}, TZRDXRect(0, 0, 100, 100)), 140);
  // Beyond the panel only the outline counts.
  EXPECT_EQ(MaskPolygonWork({{200, 10}, {210, 10}, {210, 20}}, TZRDXRect(0, 0, 100, 100)), 30);
  // A fan fill: the pixels of its triangles within the panel and one for each point. The square's fan covers it
  // once; a square a hundred times the panel's size (a zone under a deep zoom) costs the panel; a triangle half
  // beyond the panel its half within it; a fan whose triangles lie over each other counts each.
  const TZRDXRect panel(0, 0, 100, 100);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{10, 10}, {20, 10}, {20, 20}, {10, 20}}, panel), 104);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{-450, -450}, {550, -450}, {550, 550}, {-450, 550}}, panel), 10004);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{50, 0}, {150, 0}, {50, 100}}, panel), 3 + 5000 - 1250);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{0, 0}, {100, 0}, {100, 100}, {100, 0}, {100, 100}}, panel), 5 + 3 * 5000);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{200, 0}, {300, 0}, {300, 100}}, panel), 3);
  // Held to a bound, the count stops at the first triangle that passes it; one that stays within is counted whole.
  EXPECT_DOUBLE_EQ(PolygonFanWork({{0, 0}, {100, 0}, {100, 100}, {100, 0}, {100, 100}}, panel, 100), 5 + 5000);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{0, 0}, {100, 0}, {100, 100}, {100, 0}, {100, 100}}, panel, 15005), 5 + 3 * 5000);
  // Triangles partly within the panel on each side, and ones that only touch its edges.
  const TZRDXRect inner(10, 20, 60, 90);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, inner), 4 + 50 * 70);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{10, 20}, {60, 20}, {60, 90}}, inner), 3 + 50 * 70 / 2.0);
  EXPECT_DOUBLE_EQ(PolygonFanWork({{60, 20}, {80, 20}, {80, 90}}, inner), 3);
  // A polyline keeps its points while its segments' pixels stay within the panels and they are no more than
  // ZRMaxLinesPerDraw: a short wire whole, a zigzag of 100-pixel segments over a 10 x 10 panel up to its fourth
  // (4 x 100 pixels are 4 panels), one of 1-pixel segments up to the count.
  EXPECT_EQ(PolylinePointsWithinWork({{0, 0}, {50, 50}, {90, 10}}, TZRDXRect(0, 0, 100, 100)), 3u);
  TZRPointArray zigzag, steps;
  for (int32_t k = 0; k < 1000; ++k) {
    zigzag.push_back({k % 2 ? 99 : -1, k});
    steps.push_back({k % 2, 0});
  }
  EXPECT_EQ(PolylinePointsWithinWork(zigzag, TZRDXRect(0, 0, 10, 10)), 5u);
  EXPECT_EQ(PolylinePointsWithinWork(steps, TZRDXRect(0, 0, 100, 100)), size_t(ZRMaxLinesPerDraw) + 1);
  // Separate lines likewise.
  TZRLineWork lines(TZRDXRect(0, 0, 100, 100));
  int32_t taken = 0;
  while (taken < 1000 && lines.Take({0, 0}, {1, 0})) ++taken;
  EXPECT_EQ(taken, ZRMaxLinesPerDraw);
}

} // namespace figure_data_test
