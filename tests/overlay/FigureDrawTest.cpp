// Figures and masks drawn on the software Direct3D 9 device, checked at probe pixels on a black 128 x 112 target:
// corner marks exactly m pixels long, masks through a paper and without one, figures beyond the view, selected and
// stopped figures, and the labels' texts and places (through a font that records what it draws). After every
// draw the device must be at rest (stencil off, all colour channels, no texture, no alpha test).
//
// On this target a virtual unit is 128 / 10,000 = 0.0128 pixels, so 1250 units are 16 pixels.
#include "tests/overlay/PaperTestUtil.h"

#include "display/ZRVideoFeatures.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "tests/overlay/FigureTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace figure_draw_test {
using namespace PaperTest;
using namespace FigureTest;

namespace {

constexpr TRgb kNone{0, 0, 0};
constexpr TRgb kGreen{0, 255, 0};
constexpr TRgb kYellow{255, 255, 0};
constexpr TRgb kOrange{255, 128, 0};

// Virtual units of pixel APixel on the 128-pixel-wide target.
constexpr int32_t U(int32_t APixel) { return APixel * 10000 / 128; }

// A figure class of its own colour, as the infos' subclasses give theirs.
class TGreenFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  uint32_t GetColor() const override { return 0xFF00FF00; }
};

} // namespace

class FigureDraw : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
  // A figure whose box maps to (ALeft, ATop)-(ARight, ABottom) on the target.
  std::unique_ptr<TZRFigure> Figure(TFigureKeys K, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    K.Box = Rect(U(ALeft), U(ATop), U(ARight), U(ABottom));
    return TZRFigure::Create(FigureNode(K), K.IDName);
  }
  void DrawFigure(TZRFigure &AFigure, const TZRMotionInfoRenderingData &AView) {
    AFigure.Draw(DX.get(), AView);
    ExpectRestingStates();
  }
};

// ---- Corner marks ------------------------------------------------------------------------------------------------

TEST_F(FigureDraw, CornerMarksAreMPixelsLongNotMPlusOne) {
  struct TProbe {
    int32_t X, Y;
    bool On;
  };
  struct TCase {
    TZRDXRect Box;
    std::vector<TProbe> Probes;
  } cases[] = {
      // 100 x 70: a tenth of each is 10 and 7, both limited to 6. The width-1 lines are 2 pixels thick (rows
      // 19 and 20 for the top edge) and cover their start but not their end.
      {TZRDXRect(20, 20, 120, 90),
       {{20, 20, true}, {25, 20, true}, {26, 20, false}, {25, 19, true}, {26, 19, false}, // top-left, along
        {20, 25, true}, {20, 26, false},                                                   // top-left, down
        {114, 20, true}, {113, 20, false}, {120, 25, true}, {120, 26, false},              // top-right
        {114, 90, true}, {113, 90, false}, {120, 84, true}, {120, 83, false},              // bottom-right
        {25, 90, true}, {26, 90, false}, {20, 84, true}, {20, 83, false}}},                // bottom-left
      // 100 x 10: 10 limited to 6 against 2.
      {TZRDXRect(10, 60, 110, 70), {{15, 60, true}, {16, 60, false}, {104, 60, true}, {103, 60, false}}},
      // 10 x 10: 1 and 1, both raised to 2.
      {TZRDXRect(40, 30, 50, 40), {{41, 30, true}, {42, 30, false}, {48, 30, true}, {47, 30, false}}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Box.FLeft << "," << c.Box.FTop);
    Clear(kBlack);
    DX->SetAlphaTest(true); // whatever was on before, the marks are drawn plain
    DX->SetAlphaBlend(true);
    RenderRectCorners(DX.get(), c.Box, 0x2000FF00, 1);
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    for (const TProbe &p : c.Probes) ExpectPixel(p.X, p.Y, p.On ? kGreen : kNone);
  }
}

// ---- Masks ---------------------------------------------------------------------------------------------------------

TEST_F(FigureDraw, MaskPolygonsGoThroughThePaperAndKeepTheirIndexes) {
  TZRVirtualPaper &paper = NewPaper(pmPolygon);
  const TZRMask mask{{{U(16), U(16)}, {U(80), U(16)}, {U(80), U(64)}, {U(16), U(64)}},
                     {{U(90), U(90)}, {U(100), U(100)}},
                     {{U(96), U(70)}, {U(120), U(70)}, {U(120), U(100)}}};
  const TZRMask screen = RenderMaskAreasColored(mask, View(), DX.get(), &paper, 0xFF0000FF, 0xFF0000FF);
  ASSERT_EQ(screen.size(), 3u);
  EXPECT_EQ(screen[0], (TZRPointArray{{16, 16}, {80, 16}, {80, 64}, {16, 64}}));
  EXPECT_TRUE(screen[1].empty()); // 2 points: nothing added
  EXPECT_EQ(screen[2].size(), 3u);
  EXPECT_EQ(paper.GetObjectCount(), 2);
  EXPECT_EQ(paper.Selected(), nullptr);
  PaintPaper();
  ExpectPixel(48, 40, {0, 0, 255}); // filled
  ExpectPixel(115, 80, {0, 0, 255});
  ExpectPixel(8, 100, kNone);
  ExpectPixel(95, 95, kNone);
}

TEST_F(FigureDraw, MaskWithoutPaperIsARedOutline) {
  const TZRPointArray screen =
      RenderMaskPolygon({{U(16), U(16)}, {U(80), U(16)}, {U(80), U(64)}, {U(16), U(64)}}, View(), DX.get(), nullptr);
  EXPECT_EQ(screen.size(), 4u);
  ExpectPixel(48, 16, {255, 0, 0});
  ExpectPixel(16, 40, {255, 0, 0});
  ExpectPixel(48, 40, kNone);
}

// ---- Figures -------------------------------------------------------------------------------------------------------

TEST_F(FigureDraw, TrackedFigureMarksItsMappedBox) {
  auto f = Figure(TFigureKeys{}, 16, 16, 80, 64);
  DrawFigure(*f, View());
  ExpectPixel(16, 16, kYellow);
  ExpectPixel(21, 16, kYellow); // 64 x 48: marks of 6
  ExpectPixel(22, 16, kNone);
  ExpectPixel(80, 63, kYellow); // bottom-right: up from the corner, rows 58..63
  ExpectPixel(80, 57, kNone);
  ExpectPixel(74, 64, kYellow); // and left of it, columns 74..79
  ExpectPixel(73, 64, kNone);
  ExpectPixel(48, 40, kNone); // not selected: no fill
  EXPECT_EQ(TRect(f->LastDisplayRect()), Rect(16, 16, 80, 64));
  // The marks take the colour the figure's class gives.
  Clear(kBlack);
  TFigureKeys k;
  k.Box = Rect(U(16), U(16), U(80), U(64));
  auto green = TZRFigure::Create<TGreenFigure>(FigureNode(k), k.IDName);
  DrawFigure(*green, View());
  ExpectPixel(16, 16, kGreen);
  ExpectPixel(80, 63, kGreen);
}

TEST_F(FigureDraw, FigureOutsideTheZoomedViewIsMarkedAtThePanelsEdge) {
  // The top-left quarter of the picture zoomed onto the target: pixels scale by 2. A box is cropped to the
  // panel; one wholly outside keeps crossed edges on the panel's edge and its marks show there.
  TZRMotionInfoRenderingData view =
      InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight), TZRDXRect(0, 0, 0.5f, 0.5f), false);
  struct TCase {
    const char *Name;
    int32_t Left, Top, Right, Bottom; // unzoomed target pixels
    bool Inside;                      // the cropped box has its area in the panel
    TPoint Edge;                      // a mark at the panel's edge, near this pixel
  } cases[] = {{"beyond the right edge", 80, 10, 100, 30, false, {kWidth - 1, 20}},
               {"touching the right edge from outside", 64, 10, 100, 30, false, {kWidth - 1, 20}},
               {"below", 10, 60, 30, 80, false, {20, kHeight - 1}},
               {"straddling the right edge", 48, 10, 100, 30, true, {kWidth - 1, 20}},
               {"inside", 10, 10, 30, 30, true, {20, 20}}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    auto f = Figure(TFigureKeys{}, c.Left, c.Top, c.Right, c.Bottom);
    Record();
    DrawFigure(*f, view);
    EXPECT_FALSE(Draws().empty());
    EXPECT_EQ(f->LastDisplayRect().GetWidth() > 0 && f->LastDisplayRect().GetHeight() > 0, c.Inside);
    int yellow = 0;
    for (int32_t y = std::max(0, c.Edge.y - 1); y <= std::min(kHeight - 1, c.Edge.y + 1); ++y)
      for (int32_t x = std::max(0, c.Edge.x - 1); x <= std::min(kWidth - 1, c.Edge.x + 1); ++x)
        yellow += (Pixel(x, y) & 0xFFFFFF) == 0xFFFF00;
    EXPECT_GT(yellow, 0);
  }
  // A view that shows nothing draws nothing.
  view.FZoomRect = TZRDXRect(0.5f, 0.5f, 0.5f, 0.5f);
  auto f = Figure(TFigureKeys{}, 10, 10, 30, 30);
  Record();
  DrawFigure(*f, view);
  EXPECT_TRUE(Draws().empty());
}

TEST_F(FigureDraw, SelectedStoppedFigureShowsItsBoxAndStopTime) {
  TRecordingFontScope font(*DX);
  TFigureKeys k;
  k.State = "nonvisiblestopped";
  constexpr TUTCTime stop = 130000000000000;
  k.StopTime = stop;
  auto f = Figure(k, 16, 16, 80, 64);
  f->SetSelected(true);
  TZRMotionInfoRenderingData view = View();
  view.FCurrentTime = stop + (25 * 3600 + 7) * 1000LL; // more than a day later
  view.FDisplayMode = dmPlayback;
  DrawFigure(*f, view);
  EXPECT_EQ(f->DisplayMode(), dmPlayback);
  EXPECT_EQ(f->CurrentTime(), view.FCurrentTime);
  // 64 x 48 grown to the 80 x 60 minimum around its centre: (8, 10)-(88, 70).
  EXPECT_EQ(TRect(f->LastDisplayRect()), Rect(8, 10, 88, 70));
  const int fill = Blend(0x40, 0, 0x40);
  ExpectPixel(48, 50, {fill, fill, fill}, 1);                             // the box, blended
  const int strip = Blend(0x20, fill, 0xA0);
  ExpectPixel(48, 20, {strip, strip, strip}, 1);                          // the stop-time strip, 16 rows
  ExpectPixel(48, 26, {fill, fill, fill}, 1);
  ExpectPixel(8, 10, kOrange);                                            // marks drawn plain
  ExpectPixel(90, 50, kNone);
  const auto drawn = font.Take();
  ASSERT_EQ(drawn.size(), 1u); // no label blocks: no type option
  EXPECT_EQ(drawn[0].Text, "25:00:07");
  EXPECT_EQ(drawn[0].Format, DT_CENTER);
  EXPECT_FLOAT_EQ(drawn[0].Box.FCenter.x, 48);
  EXPECT_FLOAT_EQ(drawn[0].Box.FTop, 10);

  // A stop time after the frame's time shows zero.
  view.FCurrentTime = stop - 5000;
  DrawFigure(*f, view);
  EXPECT_EQ(font.Take().at(0).Text, "00:00:00");
}

// A figure selected while stopped stays selected in the copy the next frame makes of it. When that frame has it
// moving again, its box is shaded as a selected figure's, blended over the picture: the moving object stays
// visible under it. The box keeps its own size (only a stopped figure's grows) and its label no stop time.
TEST_F(FigureDraw, SelectedFigureMovingAgainIsShadedNotHidden) {
  TFigureKeys k;
  k.State = "stopped";
  auto stopped = Figure(k, 16, 16, 80, 64);
  stopped->SetSelected(true);
  k.State = "active";
  k.Box = Rect(U(16), U(16), U(80), U(64));
  auto moving = TZRFigure::Create(*stopped, FigureNode(k), k.IDName);
  ASSERT_TRUE(moving->Selected());
  ASSERT_FALSE(moving->IsStopped());
  Clear(0xFFFFFFFF);
  // As the corner marks of the figure drawn before it leave the device.
  DX->SetAlphaBlend(false);
  DrawFigure(*moving, View());
  EXPECT_EQ(TRect(moving->LastDisplayRect()), Rect(16, 16, 80, 64));
  const int fill = Blend(0x40, 255, 0x40);
  ExpectPixel(48, 40, {fill, fill, fill}, 1);
  ExpectPixel(90, 40, {255, 255, 255});
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
}

// The label's lines, as the recording font saw them: text, horizontal centre or left edge, bottom edge.
struct TLine {
  std::string Text;
  float Anchor; // centre for centred lines, left edge for left-aligned ones
  float Bottom;
  uint32_t Format;
};

class FigureLabel : public FigureDraw {
protected:
  std::vector<TLine> Label(TZRFigure &AFigure, const TZRMotionInfoRenderingData &AView,
                           int32_t AAdvance = TRecordingFont::Advance) {
    TRecordingFontScope font(*DX);
    font.Font().FAdvance = AAdvance;
    DrawFigure(AFigure, AView);
    std::vector<TLine> r;
    for (const auto &d : font.Take())
      r.push_back(TLine{d.Text, (d.Format & DT_CENTER) ? d.Box.FCenter.x : d.Box.FLeft, d.Box.FBottom, d.Format});
    return r;
  }
  void ExpectLines(const std::vector<TLine> &AGot, const std::vector<TLine> &AWant) {
    ASSERT_EQ(AGot.size(), AWant.size());
    for (size_t i = 0; i < AGot.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(AGot[i].Text, AWant[i].Text);
      EXPECT_FLOAT_EQ(AGot[i].Anchor, AWant[i].Anchor);
      EXPECT_FLOAT_EQ(AGot[i].Bottom, AWant[i].Bottom);
      EXPECT_EQ(AGot[i].Format, AWant[i].Format);
    }
  }
  static constexpr uint32_t Centred = DT_CENTER | DT_BOTTOM, Left = DT_LEFT | DT_BOTTOM;
};

TEST_F(FigureLabel, TypeAndConfidenceStandCentredOnTheBottomEdge) {
  TFigureKeys k;
  k.Type = "vehicle";
  k.HasConfidence = true;
  k.Confidence = 85;
  auto f = Figure(k, 16, 16, 80, 64);
  f->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoConfidence}));
  // 13 characters of 7 pixels: 91, wider than the box but within 100, so on one line, centred on the box.
  ExpectLines(Label(*f, View()), {{"Vehicle (85%)", 48, 64, Centred}});

  auto raw = Figure(k, 16, 16, 80, 64);
  raw->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoNoLocalize}));
  ExpectLines(Label(*raw, View()), {{"vehicle", 48, 64, Centred}});

  k.Type = nullptr;
  k.Confidence = -1;
  auto bare = Figure(k, 16, 16, 80, 64);
  bare->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoConfidence}));
  ExpectLines(Label(*bare, View()), {{"(-1%)", 48, 64, Centred}});

  // A label one pixel wide (a one-letter type in a narrow font) is still a label.
  k.Type = "i";
  k.HasConfidence = false;
  auto thin = Figure(k, 16, 16, 80, 64);
  thin->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoNoLocalize}));
  ExpectLines(Label(*thin, View(), 1), {{"i", 48, 64, Centred}});
}

TEST_F(FigureLabel, ColoursWrapOntoTheNextLineWhenTheyDoNotFit) {
  TFigureKeys k;
  k.Type = "Human";
  k.Colors = {7, 9};
  const auto options = RenderFigureOptions({rfoObjectType, rfoColors});
  // "Human" 35, " - " 21, "Red, Blue" 63: 119 together, beyond 64 x 1.15 and beyond 100.
  auto narrow = Figure(k, 16, 16, 80, 64);
  narrow->SetRenderOptions(options);
  ExpectLines(Label(*narrow, View()), {{"Human", 48, 64, Centred}, {"Red, Blue", 48, 80, Centred}});
  // 90 wide: 119 is beyond 90 x 1.15 = 103.5 and beyond 100.
  auto middle = Figure(k, 10, 16, 100, 64);
  middle->SetRenderOptions(options);
  ExpectLines(Label(*middle, View()), {{"Human", 55, 64, Centred}, {"Red, Blue", 55, 80, Centred}});
  // 112 wide: 119 is within 112 x 1.15.
  auto wide = Figure(k, 8, 8, 120, 100);
  wide->SetRenderOptions(options);
  ExpectLines(Label(*wide, View()), {{"Human - Red, Blue", 64, 100, Centred}});
}

TEST_F(FigureLabel, SelectedStoppedLabelStartsRightOfTheStopTime) {
  TFigureKeys k;
  k.Type = "Human";
  k.State = "stopped";
  auto f = Figure(k, 16, 16, 80, 64);
  f->SetSelected(true);
  f->SetRenderOptions(RenderFigureOptions({rfoObjectType}));
  // Grown to 140 x 60: (-22, 10)-(118, 70), moved inside with its left edge winning: (0, 10)-(140, 70).
  // Without a stop time the label still starts 83 pixels right of the box's left edge: "Human" (35) fits
  // the 57 pixels left and is centred in them.
  ExpectLines(Label(*f, View()), {{"Human", 111.5f, 70, Centred}});
  EXPECT_EQ(TRect(f->LastDisplayRect()), Rect(0, 10, 140, 70));
  // "Vehicle (85%)" (91) is wider than 57 but within 100: widened rightwards from there, left-aligned.
  k.Type = "Vehicle";
  k.HasConfidence = true;
  k.Confidence = 85;
  auto g = Figure(k, 16, 16, 80, 64);
  g->SetSelected(true);
  g->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoConfidence}));
  ExpectLines(Label(*g, View()), {{"Vehicle (85%)", 83, 70, Left}});
  // The lines after the first have the box's whole width again: the colours wrap under "Human", centred on the box.
  k.Type = "Human";
  k.HasConfidence = false;
  k.Colors = {7, 9};
  auto wrapped = Figure(k, 16, 16, 80, 64);
  wrapped->SetSelected(true);
  wrapped->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoColors}));
  ExpectLines(Label(*wrapped, View()), {{"Human", 111.5f, 70, Centred}, {"Red, Blue", 70, 86, Centred}});

  // A first block that cannot stand beside the stop time gives no label at all.
  k.Type = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto wide = Figure(k, 16, 16, 80, 64);
  wide->SetSelected(true);
  wide->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoNoLocalize}));
  EXPECT_TRUE(Label(*wide, View()).empty());
}

TEST_F(FigureLabel, SmallBoxesGetMarksButNoLabel) {
  TFigureKeys k;
  k.Type = "Human";
  auto f = Figure(k, 16, 16, 36, 64); // 20 wide
  f->SetRenderOptions(RenderFigureOptions({rfoObjectType}));
  EXPECT_TRUE(Label(*f, View()).empty());
  ExpectPixel(16, 16, kYellow);
  auto g = Figure(k, 16, 16, 37, 64); // 21 wide
  g->SetRenderOptions(RenderFigureOptions({rfoObjectType}));
  EXPECT_EQ(Label(*g, View()).size(), 1u);
}

TEST_F(FigureDraw, LabelsWithARealFontLeaveTheDeviceAtRest) {
  int32_t font = -1;
  ASSERT_EQ(DirectXResourceMgr->CreateFont(DX.get(), 16, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0, 0, 0, u"Arial", font),
            S_OK);
  DX->SetWriteFont(font);
  TFigureKeys k;
  k.Type = "Vehicle";
  k.State = "stopped";
  k.StopTime = 1000;
  k.Colors = {3, 7, 9};
  auto f = Figure(k, 16, 16, 100, 90);
  f->SetSelected(true);
  f->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoColors}));
  TZRMotionInfoRenderingData view = View();
  view.FCurrentTime = 62000;
  DrawFigure(*f, view);
  // Some text pixel lies in the stop-time strip, above the plain strip colour.
  const int fill = Blend(0x40, 0, 0x40), strip = Blend(0x20, fill, 0xA0);
  bool text = false;
  for (int32_t x = 16; x < 100 && !text; ++x)
    for (int32_t y = 17; y < 32 && !text; ++y) text = Rgb(Pixel(x, y)).R > strip + 40;
  EXPECT_TRUE(text);
}


// A figure drawn once, twice and four times with the same record gives the same picture, label and display rectangle
// each time, also selected and stopped (its options only grow, its label list is kept between labels); after the
// record changes (zoom, mouse, time), one draw gives what a figure drawn first with the new record gives.
TEST_F(FigureLabel, DrawsRepeatAndFollowTheLastRecord) {
  TFigureKeys k;
  k.Type = "Vehicle";
  k.State = "stopped";
  k.StopTime = 1000;
  k.Colors = {7, 9};
  auto make = [&] {
    auto f = Figure(k, 16, 16, 80, 64);
    f->SetRenderOptions(RenderFigureOptions({rfoObjectType, rfoColors}));
    f->SetSelected(true);
    return f;
  };
  auto figure = make();
  TZRMotionInfoRenderingData view = View();
  view.FCurrentTime = 5000;
  struct TDrawn {
    std::vector<uint32_t> Pixels;
    std::vector<TLine> Lines;
  };
  auto draw = [&](TZRFigure &AFigure, const TZRMotionInfoRenderingData &AView) {
    Clear(kBlack);
    TDrawn d;
    d.Lines = Label(AFigure, AView);
    d.Pixels = BackBufferPixels();
    return d;
  };
  auto expectSame = [&](const TDrawn &A, const TDrawn &B) {
    EXPECT_TRUE(A.Pixels == B.Pixels);
    ExpectLines(A.Lines, B.Lines);
  };
  const TDrawn once = draw(*figure, view);
  ASSERT_GE(once.Lines.size(), 2u); // the stop time and the label
  const TZRDXRect place = figure->LastDisplayRect();
  for (const int times : {2, 4}) {
    SCOPED_TRACE(times);
    TDrawn last;
    for (int i = 0; i < times; ++i) last = draw(*figure, view);
    expectSame(last, once);
    EXPECT_EQ(figure->LastDisplayRect().FLeft, place.FLeft);
    EXPECT_EQ(figure->LastDisplayRect().FRight, place.FRight);
  }
  TZRMotionInfoRenderingData zoomed = InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight),
                                                              TZRDXRect(0.1f, 0.1f, 0.6f, 0.6f), false);
  zoomed.FCurrentTime = 7000;
  zoomed.FMousePos = Point(40, 40);
  const TDrawn after = draw(*figure, zoomed);
  auto fresh = make();
  expectSame(draw(*fresh, zoomed), after);
  EXPECT_EQ(fresh->LastDisplayRect().FLeft, figure->LastDisplayRect().FLeft);
  EXPECT_EQ(figure->CurrentTime(), 7000);
}

} // namespace figure_draw_test
