// The panel's wheel zoom and drag against fake codec exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "viewer/ZRPanelZoom.h"

namespace {

// A codec instance as the exports show it: a picture width, a zoom mode and the last rectangle, answering
// the factor of the part shown (client width over the picture pixels shown across).
struct TFakeCodec {
  int32_t ImageWidth = 640;
  int32_t Index = 2;
  bool ZoomMode = false;
  TZRDXRectData Last;
  int32_t LastIndex = -1;
  bool Answers = false; // the answer of SetZoomRect is Answer, whatever it is
  double Answer = 1.0;
} Fake;

void FakeEnableZoomMode(int32_t AIndex) {
  if (AIndex == Fake.Index) Fake.ZoomMode = true;
}
double FakeSetZoomRect(int32_t AIndex, const TZRDXRectData *ARect, const RECT *AClient) {
  Fake.LastIndex = AIndex;
  Fake.Last = *ARect;
  if (Fake.Answers) return Fake.Answer;
  if (AIndex != Fake.Index || !Fake.ZoomMode) return 1.0;
  const double shown = std::min<double>(ARect->FRight - ARect->FLeft, 1.0);
  return double(AClient->right - AClient->left) / (shown * Fake.ImageWidth);
}
int32_t FakeImageWidth(int32_t AIndex) { return AIndex == Fake.Index ? Fake.ImageWidth : 0; }

TZRCodecLink FakeLink() {
  TZRCodecExports e;
  e.EnableZoomMode = FakeEnableZoomMode;
  e.SetZoomRect = FakeSetZoomRect;
  e.GetCurrentImageWidth = FakeImageWidth;
  return TZRCodecLink(e);
}

class PanelZoom : public testing::Test {
protected:
  void SetUp() override { Fake = TFakeCodec{}; }
  TZRCodecLink Link = FakeLink();
};

} // namespace

TEST(ZoomSteps, NextStepUpAndDown) {
  EXPECT_DOUBLE_EQ(NextZoomStep(0.5, true), 0.6);
  EXPECT_DOUBLE_EQ(NextZoomStep(0.595, true), 0.8); // within 0.01 of a step: the next one
  EXPECT_DOUBLE_EQ(NextZoomStep(2.0, true), 2.0);
  EXPECT_DOUBLE_EQ(NextZoomStep(3.0, true), 2.0); // beyond the ends: the end itself
  EXPECT_DOUBLE_EQ(NextZoomStep(0.5, false), 0.45);
  EXPECT_DOUBLE_EQ(NextZoomStep(0.1, false), 0.1);
  EXPECT_DOUBLE_EQ(NextZoomStep(0.05, false), 0.1);
}

// A rectangle beyond the unit square moves back inside, keeping its size; on an axis where it is larger than
// the square, its right and bottom edges win.
// The codec's integer rectangle of a cell: left and top rounded down, right and bottom up; a side beyond the
// 32-bit range at its nearest end and one that is no number at 0, never an integer conversion out of range.
TEST(ZoomSteps, TheCellsIntegerRectangleStaysIn32Bits) {
  const struct {
    TZRCellRect Cell;
    RECT Want;
  } cases[] = {
      {{10.5, 20.25, 30.5, 40.75}, {10, 20, 31, 41}},
      {{-0.5, -1.5, 0.5, 1.5}, {-1, -2, 1, 2}},
      {{-1e10, -3e9, 3e9, 1e300}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
      {{2147483647.5, -2147483648.5, std::numeric_limits<double>::infinity(), NAN}, {INT32_MAX, INT32_MIN, INT32_MAX, 0}},
  };
  for (const auto &c : cases) {
    const RECT r = CellClientArea(c.Cell);
    EXPECT_EQ(r.left, c.Want.left);
    EXPECT_EQ(r.top, c.Want.top);
    EXPECT_EQ(r.right, c.Want.right);
    EXPECT_EQ(r.bottom, c.Want.bottom);
  }
}

TEST(ZoomSteps, ARectangleBeyondTheUnitSquareMovesBackInside) {
  const struct {
    TZRZoomRect In, Out;
  } cases[] = {
      {{-0.25, 0.25, 0.25, 0.75}, {0, 0.25, 0.5, 0.75}},
      {{0.75, -0.5, 1.25, 0}, {0.5, 0, 1, 0.5}},
      {{0.25, 0.25, 0.75, 0.75}, {0.25, 0.25, 0.75, 0.75}},
      {{-0.25, -0.5, 1.25, 1.5}, {-0.5, -1, 1, 1}},
  };
  for (const auto &c : cases) {
    const TZRZoomRect r = ShiftInsideUnitSquare(c.In);
    EXPECT_EQ((std::vector<double>{r.Left, r.Top, r.Right, r.Bottom}),
              (std::vector<double>{c.Out.Left, c.Out.Top, c.Out.Right, c.Out.Bottom}))
        << c.In.Left << ',' << c.In.Top << ',' << c.In.Right << ',' << c.In.Bottom;
  }
}

TEST_F(PanelZoom, FirstWheelUpEnablesZoomAndStepsFromTheCodecsFactorKeepingThePointUnderTheMouse) {
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  const TZRCellRect cell{0, 0, 320, 240}; // whole picture: 320 / 640 = 0.5
  const TZRPointF mouse{80, 60};
  const TZRPointF before = zoom.ImagePointByMouse(mouse, cell);
  EXPECT_TRUE(zoom.OnMouseWheel(120, mouse, cell));
  EXPECT_TRUE(Fake.ZoomMode);
  EXPECT_TRUE(zoom.ZoomEnabled());
  EXPECT_EQ(Fake.LastIndex, 2);
  EXPECT_NEAR(zoom.CurrentZoom(), 0.6, 1e-6);
  EXPECT_NEAR(zoom.ZoomRect().Width(), 320.0 / (0.6 * 640), 1e-6);
  const TZRPointF after = zoom.ImagePointByMouse(mouse, cell);
  EXPECT_NEAR(after.X, before.X, 1e-5);
  EXPECT_NEAR(after.Y, before.Y, 1e-5);
  EXPECT_EQ(std::lround(zoom.CurrentZoom() * 100), 60);
}

TEST_F(PanelZoom, WheelDownBeforeZoomModeDoesNothing) {
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  EXPECT_FALSE(zoom.OnMouseWheel(-120, {10, 10}, {0, 0, 320, 240}));
  EXPECT_FALSE(Fake.ZoomMode);
  EXPECT_EQ(Fake.LastIndex, -1);
}

TEST_F(PanelZoom, ReachingTheSmallestStepShowsTheWholePicture) {
  Fake.ImageWidth = 640;
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  const TZRCellRect cell{0, 0, 64, 48}; // whole picture: 0.1
  zoom.OnMouseWheel(120, {10, 10}, cell);
  zoom.OnMouseWheel(120, {10, 10}, cell);
  EXPECT_LT(zoom.ZoomRect().Width(), 1.0);
  for (int i = 0; i < 6; ++i) zoom.OnMouseWheel(-120, {10, 10}, cell);
  EXPECT_NEAR(zoom.CurrentZoom(), 0.1, 1e-6);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Left, 0);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Top, 0);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Right, 1);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Bottom, 1);

  // In a cell half as wide, the step 0.1 shows half the picture's width: it shows the whole picture all the same.
  TZRPanelZoom narrow(&Link);
  narrow.SetInstanceIndex(2);
  const TZRCellRect half{0, 0, 32, 24};
  narrow.OnMouseWheel(120, {10, 10}, half);
  for (int i = 0; i < 8; ++i) narrow.OnMouseWheel(-120, {10, 10}, half);
  EXPECT_DOUBLE_EQ(narrow.ZoomRect().Left, 0);
  EXPECT_DOUBLE_EQ(narrow.ZoomRect().Right, 1);
  EXPECT_DOUBLE_EQ(narrow.ZoomRect().Bottom, 1);
}

// Zoomed in, a step down whose part would be wider than the picture shows the whole picture at the factor of
// the cell's width over the picture's.
TEST_F(PanelZoom, AStepThatWouldShowMoreThanThePictureShowsTheWholePicture) {
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  const TZRCellRect cell{0, 0, 320, 240}; // whole picture: 320 / 640 = 0.5
  zoom.OnMouseWheel(120, {60, 200}, cell);
  ASSERT_NEAR(zoom.CurrentZoom(), 0.6, 1e-6);
  zoom.OnMouseWheel(-120, {60, 200}, cell); // 0.45 would show 1.11 pictures across
  EXPECT_DOUBLE_EQ(zoom.CurrentZoom(), 0.5);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Left, 0);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Top, 0);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Right, 1);
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Bottom, 1);
  EXPECT_FLOAT_EQ(Fake.Last.FLeft, 0.0f);
  EXPECT_FLOAT_EQ(Fake.Last.FRight, 1.0f);
}

TEST_F(PanelZoom, ADragBeyondTheLeftEdgeStopsAtTheEdge) {
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  const TZRCellRect cell{0, 0, 320, 240};
  for (int i = 0; i < 3; ++i) zoom.OnMouseWheel(120, {160, 120}, cell);
  const double width = zoom.ZoomRect().Width();
  ASSERT_LT(width, 1.0);
  zoom.LeftDown({10, 100});
  EXPECT_TRUE(zoom.MouseMove({310, 100}, cell)); // dragging right shows the left part
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Left, 0);
  EXPECT_NEAR(zoom.ZoomRect().Width(), width, 1e-9);
  EXPECT_FLOAT_EQ(Fake.Last.FLeft, 0.0f);
  zoom.LeftUp();
  EXPECT_FALSE(zoom.MouseMove({0, 100}, cell));
}

TEST_F(PanelZoom, TheMoveAfterADoubleClickIsIgnored) {
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  const TZRCellRect cell{0, 0, 320, 240};
  zoom.OnMouseWheel(120, {160, 120}, cell);
  zoom.LeftDown({100, 100});
  zoom.DoubleClicked();
  EXPECT_FALSE(zoom.MouseMove({200, 100}, cell));
  EXPECT_TRUE(zoom.MouseMove({210, 100}, cell));
}

TEST_F(PanelZoom, ZeroSizedCellsGiveNoNaN) {
  TZRPanelZoom zoom(&Link);
  zoom.SetInstanceIndex(2);
  for (const TZRCellRect cell : {TZRCellRect{0, 0, 0, 0}, TZRCellRect{5, 5, 5, 40}, TZRCellRect{5, 5, 40, 5}}) {
    zoom.OnMouseWheel(120, {5, 5}, cell);
    zoom.LeftDown({5, 5});
    zoom.MouseMove({6, 6}, cell);
    const TZRZoomRect &r = zoom.ZoomRect();
    for (double v : {r.Left, r.Top, r.Right, r.Bottom, zoom.CurrentZoom()}) EXPECT_TRUE(std::isfinite(v));
    for (float v : {Fake.Last.FLeft, Fake.Last.FTop, Fake.Last.FRight, Fake.Last.FBottom}) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST_F(PanelZoom, WithoutTheExportsOrForAnotherDecoderNothingZooms) {
  TZRCodecLink none;
  TZRPanelZoom zoom(&none);
  zoom.SetInstanceIndex(0);
  EXPECT_TRUE(zoom.OnMouseWheel(120, {10, 10}, {0, 0, 320, 240}));
  EXPECT_DOUBLE_EQ(zoom.CurrentZoom(), 1.0); // the overlay shows 100 %
  EXPECT_DOUBLE_EQ(zoom.ZoomRect().Width(), 1.0);

  TZRPanelZoom mp4(&Link);
  mp4.SetInstanceIndex(-1); // the codec does not decode this panel's recording
  mp4.OnMouseWheel(120, {10, 10}, {0, 0, 320, 240});
  EXPECT_FALSE(Fake.ZoomMode);
  EXPECT_DOUBLE_EQ(mp4.CurrentZoom(), 1.0);
}

// Every value the wheel, the codec's answer and the codec's picture width can take, at and beyond their bounds:
// the zoom factor stays a number above 0 (an answer that is none keeps the factor before it), the part shown
// stays a finite rectangle of positive size, and a wheel turn of 0 changes nothing.
TEST_F(PanelZoom, EveryWheelTurnAnswerAndPictureWidthAtAndBeyondItsBounds) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  const TZRCellRect cell{0, 0, 320, 240};
  const auto whole = [](const TZRPanelZoom &AZoom) {
    const TZRZoomRect &r = AZoom.ZoomRect();
    for (double v : {r.Left, r.Top, r.Right, r.Bottom}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(r.Width(), 0);
    EXPECT_GT(r.Height(), 0);
    EXPECT_TRUE(std::isfinite(AZoom.CurrentZoom()));
    EXPECT_GT(AZoom.CurrentZoom(), 0);
  };
  for (const double answer : {NaN, -Inf, -1.0, 0.0, 1e-300, 0.5, 1e300, Inf}) {
    SCOPED_TRACE(answer);
    Fake = TFakeCodec{};
    TZRPanelZoom zoom(&Link);
    zoom.SetInstanceIndex(2);
    zoom.OnMouseWheel(120, {160, 120}, cell);
    const double before = zoom.CurrentZoom();
    Fake.Answers = true;
    Fake.Answer = answer;
    zoom.OnMouseWheel(120, {160, 120}, cell);
    whole(zoom);
    if (!(answer > 0) || !std::isfinite(answer)) {
      EXPECT_DOUBLE_EQ(zoom.CurrentZoom(), NextZoomStep(before, true)) << "a factor that is no number was taken";
    } else {
      EXPECT_DOUBLE_EQ(zoom.CurrentZoom(), answer);
    }
  }
  for (const int32_t delta : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
    SCOPED_TRACE(delta);
    Fake = TFakeCodec{};
    TZRPanelZoom zoom(&Link);
    zoom.SetInstanceIndex(2);
    zoom.OnMouseWheel(120, {160, 120}, cell);
    const TZRZoomRect before = zoom.ZoomRect();
    const double factor = zoom.CurrentZoom();
    zoom.OnMouseWheel(delta, {160, 120}, cell);
    whole(zoom);
    if (delta == 0) {
      EXPECT_DOUBLE_EQ(zoom.ZoomRect().Left, before.Left);
      EXPECT_DOUBLE_EQ(zoom.CurrentZoom(), factor);
    } else {
      EXPECT_DOUBLE_EQ(zoom.CurrentZoom() > factor, delta > 0);
    }
  }
  for (const int32_t width : {INT32_MIN, -1, 0, 1, INT32_MAX}) {
    SCOPED_TRACE(width);
    Fake = TFakeCodec{};
    Fake.ImageWidth = width;
    TZRPanelZoom zoom(&Link);
    zoom.SetInstanceIndex(2);
    for (int turn = 0; turn < 4; ++turn) zoom.OnMouseWheel(turn < 2 ? 120 : -120, {160, 120}, cell);
    whole(zoom);
    // Without a picture width nothing is zoomed: the whole picture shows.
    if (width <= 0) EXPECT_DOUBLE_EQ(zoom.ZoomRect().Width(), 1.0);
  }
}
