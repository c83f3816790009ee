// Calibration bands on perspective corridors and the perspective calibrator: band geometry towards the
// vanishing point, moving and widening bands with the mouse, the fit into the corridor, line nodes; the calibrator's height vectors, its rectangle test, editing by the paper's mouse
// handlers, the image-aspect correction; and both drawn on the software device.
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

#include <functional>
#include <cmath>

#include "display/ZRVideoFeatures.h"
#include "overlay/ZRCalibrationObject.h"
#include "overlay/ZRPaperCalibrator.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace calibration_test {
using namespace PaperTest;

namespace {

std::string Text(const std::vector<TPoint> &APoints) {
  std::string s;
  for (const TPoint &p : APoints) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

void ExpectNear(const D3DXVECTOR2 &AGot, double AX, double AY, double ATolerance = 1e-3) {
  EXPECT_NEAR(AGot.x, AX, ATolerance);
  EXPECT_NEAR(AGot.y, AY, ATolerance);
}

// How far C lies off the line through A and B, in pixels.
double OffLine(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &C) {
  const double cross = (double(B.x) - A.x) * (double(C.y) - A.y) - (double(B.y) - A.y) * (double(C.x) - A.x);
  return std::fabs(cross) / std::hypot(double(B.x) - A.x, double(B.y) - A.y);
}

// Corners are given as start A, start B, end B, end A (the outline order).
struct TCorners {
  int32_t SAx, SAy, SBx, SBy, EBx, EBy, EAx, EAy;
};
constexpr TCorners kRectangle{300, 400, 100, 400, 100, 200, 300, 200};
// The same rectangle with its corners running the other way round.
constexpr TCorners kRectangleOtherWay{100, 400, 300, 400, 300, 200, 100, 200};

class Calibration : public TPaperTest {
protected:
  void SetUp() override {
    TPaperTest::SetUp();
    ScreenCursor = crDefault;
  }
  TZRPaperPerspctivedDirection *Corridor(const TCorners &C) {
    return Paper->AddPersDirection(C.SAx, C.SAy, C.SBx, C.SBy, C.EAx, C.EAy, C.EBx, C.EBy, 2, 2, false);
  }
  // An enabled, resizable band at half the corridor.
  TZRCalibrationObject *Band(TZRPaperPerspctivedDirection *ACorridor) {
    TZRCalibrationObject *band = ACorridor->AddCalibration("Zone", true, false);
    band->SetEnabled(true);
    return band;
  }
  TZRPaperPerspctiveCalibrator *Calibrator(const TCorners &C, const TPoint &ATipA, const TPoint &ATipB) {
    return Paper->AddPersCalibrator(C.SAx, C.SAy, C.SBx, C.SBy, C.EAx, C.EAy, C.EBx, C.EBy, ATipA, ATipB, false);
  }
  void Down(int32_t X, int32_t Y) { Paper->OnMouseDown(Owner.get(), mbLeft, 0, X, Y); }
  void Move(int32_t X, int32_t Y) { Paper->OnMouseMove(Owner.get(), 0, X, Y); }
  void Up(int32_t X, int32_t Y) { Paper->OnMouseUp(Owner.get(), mbLeft, 0, X, Y); }
};

} // namespace

// ---- Calibration bands ---------------------------------------------------------------------------------------------

// The tip beyond the end line and the direction follow the corners wherever they go: a new client area and a move
// of the whole corridor.
TEST_F(Calibration, TipAndDirectionFollowTheCornersWhenTheAreaChangesOrTheCorridorMoves) {
  struct TCase {
    const char *Name;
    std::function<void(TZRPaperPerspctivedDirection &)> Change;
  } cases[] = {
      {"client area", [this](TZRPaperPerspctivedDirection &) { Paper->SetClientArea(Rect(40, 20, 360, 260)); }},
      {"move", [](TZRPaperPerspctivedDirection &C) { C.OffsetObject(TPoint{-30, 25}); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmPersDirection);
    TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
    c.Change(*corridor);
    const D3DXVECTOR2 sa = corridor->FStartLineA->Vector(), sb = corridor->FStartLineB->Vector();
    const D3DXVECTOR2 ea = corridor->FEndLineA->Vector(), eb = corridor->FEndLineB->Vector();
    ASSERT_NE(sa.x, 300.0f); // the corners moved
    const float smx = (sa.x + sb.x) / 2, smy = (sa.y + sb.y) / 2, emx = (ea.x + eb.x) / 2, emy = (ea.y + eb.y) / 2;
    // An eighth of the way from the start line's middle on, at least 15 pixels.
    float wx = (emx - smx) / 8, wy = (emy - smy) / 8;
    const float wl = std::hypot(wx, wy);
    if (wl < 15) {
      wx *= 15 / wl;
      wy *= 15 / wl;
    }
    EXPECT_NEAR(corridor->PeakPoint().x, emx + wx, 0.01);
    EXPECT_NEAR(corridor->PeakPoint().y, emy + wy, 0.01);
    // Half the way from the start line's middle to the end line's, as the corridor was made.
    EXPECT_NEAR(corridor->Dir().x, (emx - smx) / 2, 0.01);
    EXPECT_NEAR(corridor->Dir().y, (emy - smy) / 2, 0.01);
  }
}

TEST_F(Calibration, BandEdgesRunTowardsTheVanishingPoint) {
  // Start and end lines parallel: no vanishing point, the edges run parallel to the start line (y = 300 -+ 2).
  TZRCalibrationObject *band = Band(Corridor({300, 400, 100, 400, 140, 200, 260, 200}));
  D3DXVECTOR2 ca, cb;
  std::vector<D3DXVECTOR2> c = band->GetPolygon(&ca, &cb);
  ExpectNear(ca, 280, 300);
  ExpectNear(cb, 120, 300);
  // Side A runs from (300, 400) to (260, 200), x = 300 - (400 - y) / 5; side B from (100, 400) to (140, 200).
  ASSERT_EQ(c.size(), 4u);
  ExpectNear(c[0], 279.6, 298);
  ExpectNear(c[1], 280.4, 302);
  ExpectNear(c[2], 119.6, 302);
  ExpectNear(c[3], 120.4, 298);

  // A rectangle: equal fractions give a rectangle twice the half width high.
  band = Band(Corridor(kRectangle));
  band->FDistanceTop = 10;
  c = band->GetPolygon(nullptr, nullptr);
  ExpectNear(c[0], 300, 290);
  ExpectNear(c[1], 300, 310);
  ExpectNear(c[2], 100, 310);
  ExpectNear(c[3], 100, 290);

  // The start line (y = 400) and the end line through (250, 180) and (150, 200) meet at (-850, 400).
  band = Band(Corridor({300, 400, 100, 400, 150, 200, 250, 180}));
  band->FDistanceTop = 10;
  c = band->GetPolygon(&ca, &cb);
  ExpectNear(ca, 275, 290);
  ExpectNear(cb, 125, 300);
  const D3DXVECTOR2 v(-850, 400);
  EXPECT_LT(OffLine(c[0], c[3], v), 0.05);
  EXPECT_LT(OffLine(c[1], c[2], v), 0.05);
  // Corners on their sides, and the top edge about 10 from the middle of the centre line (200, 295).
  EXPECT_LT(OffLine(D3DXVECTOR2(300, 400), D3DXVECTOR2(250, 180), c[0]), 1e-3);
  EXPECT_LT(OffLine(D3DXVECTOR2(100, 400), D3DXVECTOR2(150, 200), c[2]), 1e-3);
  EXPECT_NEAR(OffLine(c[0], c[3], D3DXVECTOR2(200, 295)), 10, 0.5);
}

TEST_F(Calibration, FractionsAtOrBeyondTheEndsOrOutsideTheCorridorAreRefused) {
  TZRCalibrationObject *band = Band(Corridor(kRectangle));
  band->SetPercentA(0);
  band->SetPercentA(1);
  band->SetPercentB(1);
  EXPECT_DOUBLE_EQ(band->PercentA(), 0.5);
  EXPECT_DOUBLE_EQ(band->PercentB(), 0.5);
  band->SetPercentA(0.3);
  EXPECT_DOUBLE_EQ(band->PercentA(), 0.3);
  // Without a vanishing point the edges lie 10 each side of the middle of the centre line, parallel to the
  // start line; with both ends 4 pixels before the end line the far edge leaves the corridor.
  band->FDistanceTop = 10;
  band->FPercentB = 0.98;
  band->SetPercentA(0.98);
  EXPECT_DOUBLE_EQ(band->PercentA(), 0.3);
}

TEST_F(Calibration, TheFitPutsAnOvershootingBandOntoTheLineItsTopOrBottomEdgeFaces) {
  TZRCalibrationObject *band = Band(Corridor(kRectangle));
  band->FDistanceTop = 10;
  EXPECT_TRUE(band->FitToCorridor());
  // Centre 4 pixels before the end line, the top edge 6 beyond it: the top edge goes onto the end line.
  band->FPercentA = band->FPercentB = 0.98;
  EXPECT_FALSE(band->FitToCorridor());
  EXPECT_NEAR(band->PercentA(), 0.95, 1e-4);
  EXPECT_NEAR(band->PercentB(), 0.95, 1e-4);
  // And one before the start line: the bottom edge onto the start line.
  band->FPercentA = band->FPercentB = 0.02;
  EXPECT_FALSE(band->FitToCorridor());
  EXPECT_NEAR(band->PercentA(), 0.05, 1e-4);
  EXPECT_NEAR(band->PercentB(), 0.05, 1e-4);
  // Wider than the corridor: it shrinks to the distance from its middle to the start line.
  band->FPercentA = band->FPercentB = 0.5;
  band->FDistanceTop = 500;
  EXPECT_FALSE(band->FitToCorridor());
  EXPECT_NEAR(band->DistanceTop(), 100, 1e-3);
  EXPECT_NEAR(band->FDistanceBottom, 100, 1e-3);

  // In a corridor whose corners run the other way (one that is not Valid) the top edge faces the start line:
  // the bottom corners beyond the end line (at 1.03 of their sides) slide the band by 1.03, out of the corridor.
  band = Band(Corridor(kRectangleOtherWay));
  band->FDistanceTop = 10;
  band->FPercentA = band->FPercentB = 0.98;
  EXPECT_FALSE(band->FitToCorridor());
  EXPECT_NEAR(band->PercentA(), -0.05, 1e-4);
  EXPECT_NEAR(band->PercentB(), -0.05, 1e-4);
}

TEST_F(Calibration, BandsMoveAndWidenWithTheMouseThroughTheCorridor) {
  NewPaper(pmLine);
  TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
  TZRCalibrationObject *band = Band(corridor);
  Paper->SetSelected(nullptr);

  // Hovering over the band shows the drag cursor.
  Move(200, 300);
  EXPECT_EQ(ScreenCursor.load(), crDrag);
  // Dragged 50 up the corridor: the centre line lies at y = 250 on both sides, 150 of 200 along them.
  Down(200, 300);
  EXPECT_EQ(band->Mode(), TZRCalibrationObject::cbMove);
  EXPECT_EQ(corridor->SelectedPart(), TZRPaperPerspctivedDirection::spCalibLine);
  Move(200, 250);
  Up(200, 250);
  EXPECT_NEAR(band->PercentA(), 0.75, 1e-5);
  EXPECT_NEAR(band->PercentB(), 0.75, 1e-5);
  EXPECT_EQ(corridor->SelectedPart(), TZRPaperPerspctivedDirection::spNone);

  // The top edge (towards the end line here) at y = 248, taken 2 pixels outside and dragged to y = 230.
  Move(200, 246);
  EXPECT_EQ(ScreenCursor.load(), crHSplit);
  Down(200, 246);
  EXPECT_EQ(band->Mode(), TZRCalibrationObject::cbTop);
  Move(200, 230);
  Up(200, 230);
  EXPECT_NEAR(band->DistanceTop(), 20, 1e-4);
  EXPECT_NEAR(band->PercentA(), 0.75, 1e-5);

  // On the centre line nothing changes; towards the middle it stops at 2; the bottom edge widens it too.
  ASSERT_TRUE(band->OnMouseDown(200, 228));
  band->OnMouseMove(200, 250);
  EXPECT_NEAR(band->DistanceTop(), 20, 1e-4);
  band->OnMouseMove(200, 249);
  EXPECT_NEAR(band->DistanceTop(), 2, 1e-4);
  ASSERT_TRUE(band->OnMouseDown(200, 254));
  EXPECT_EQ(band->Mode(), TZRCalibrationObject::cbBottom);
  band->OnMouseMove(200, 240); // on the top side: a bottom drag ignores it
  EXPECT_NEAR(band->DistanceTop(), 2, 1e-4);
  band->OnMouseMove(200, 280);
  EXPECT_NEAR(band->DistanceTop(), 30, 1e-4);

  // A band that cannot be resized has no edges to grip; a disabled one takes nothing.
  TZRCalibrationObject *fixed = corridor->AddCalibration("Fixed", false, false);
  fixed->SetEnabled(true);
  TCursor cursor = crDefault;
  EXPECT_FALSE(fixed->OnMouseDown(200, 296));
  EXPECT_FALSE(fixed->OnMouseMove(200, 280));
  EXPECT_FALSE(fixed->SetMouseCursor(200, 296, cursor));
  EXPECT_TRUE(fixed->SetMouseCursor(200, 300, cursor));
  EXPECT_EQ(cursor, crDrag);
  fixed->SetEnabled(false);
  EXPECT_FALSE(fixed->OnMouseDown(200, 300));
  EXPECT_FALSE(fixed->SetMouseCursor(200, 300, cursor));
}

// A band keeps what its last press started until another press reaches it, and a press stops at the band that
// takes it: the bands after that one still hold an older press. The drag goes to the band the press took, and
// the others stay where they are.
TEST_F(Calibration, ADragMovesOnlyTheBandItsPressTook) {
  struct TCase {
    const char *Name;
    bool FirstResizable;
    TPoint EarlierPress; // on the second band
    TPoint DragTo;       // after a press inside the first band at (200, 350)
  };
  const TCase cases[] = {
      {"the second band was last pressed inside", true, {200, 250}, {200, 330}},
      {"the second band was last pressed on its top edge", false, {200, 243}, {200, 220}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmLine);
    TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
    TZRCalibrationObject *first = corridor->AddCalibration("Near", c.FirstResizable, false);
    TZRCalibrationObject *second = corridor->AddCalibration("Far", true, false);
    for (auto [band, at] : {std::pair{first, 0.25}, std::pair{second, 0.75}}) {
      band->SetEnabled(true);
      band->RestorePlace({at, at, 5, 5});
    }
    Paper->SetSelected(nullptr);
    Down(c.EarlierPress.x, c.EarlierPress.y);
    ASSERT_NE(second->Mode(), TZRCalibrationObject::cbNone);
    Up(c.EarlierPress.x, c.EarlierPress.y);
    const TZRCorridorBand::TPlace secondWas = second->Place();
    Down(200, 350);
    ASSERT_EQ(first->Mode(), TZRCalibrationObject::cbMove);
    Move(c.DragTo.x, c.DragTo.y);
    Up(c.DragTo.x, c.DragTo.y);
    EXPECT_GT(first->PercentA(), 0.25);
    EXPECT_EQ(second->Place(), secondWas);
  }
}

TEST_F(Calibration, BandsFollowAnEditedSideThroughTheVanishingPoint) {
  NewPaper(pmLine);
  TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
  TZRCalibrationObject *band = Band(corridor);
  Paper->SetSelected(nullptr);
  // End A dragged from (300, 200) to (250, 100). The end line through (250, 100) and end B (100, 200) now
  // meets the start line (y = 400) at (-200, 400); the band keeps its B end (100, 300), and its centre line
  // from there towards (-200, 400), y = 300 - (x - 100) / 3, meets side A, x = 300 - (400 - y) / 6, at
  // (273.68, 242.11): 10/19 of the way along it.
  Down(299, 201);
  ASSERT_EQ(corridor->SelectedPart(), TZRPaperPerspctivedDirection::spEndPointA);
  Move(250, 100);
  Up(250, 100);
  EXPECT_EQ(Text(std::vector<TPoint>{corridor->GetIntPointByIndex(3)}), "(250,100)");
  EXPECT_NEAR(band->PercentB(), 0.5, 1e-6);
  EXPECT_NEAR(band->PercentA(), 10.0 / 19.0, 1e-4);
}

// A strip drag moves both ends of its line; the bands keep their end on the longer side and recompute the end on
// the shorter one through the vanishing point.
TEST_F(Calibration, AStripDragRecomputesTheBandEndOnTheShorterSide) {
  NewPaper(pmLine);
  for (bool longerA : {true, false}) {
    SCOPED_TRACE(longerA ? "side A longer" : "side B longer");
    // Side A (300, 400)-(250, 180) is longer than side B (100, 400)-(150, 200); the mirror image the other way.
    TZRPaperPerspctivedDirection *corridor = longerA ? Corridor({300, 400, 100, 400, 150, 200, 250, 180})
                                                     : Corridor({300, 400, 100, 400, 150, 180, 250, 200});
    TZRCalibrationObject *band = Band(corridor);
    Paper->SetSelected(nullptr);
    Down(200, 191);
    ASSERT_EQ(corridor->SelectedPart(), TZRPaperPerspctivedDirection::spTopCounter);
    Move(200, 181);
    Up(200, 181);
    EXPECT_NEAR(longerA ? band->PercentA() : band->PercentB(), 0.5, 1e-9);
    EXPECT_GT(std::fabs((longerA ? band->PercentB() : band->PercentA()) - 0.5), 1e-3);
    Paper->Delete(corridor, false);
  }
}

TEST_F(Calibration, ACancelledCornerDragPutsTheBandsTheTipAndTheCalibratorBack) {
  NewPaper(pmLine);
  TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
  TZRCalibrationObject *band = Band(corridor);
  Paper->SetSelected(nullptr);
  const D3DXVECTOR2 peak = corridor->FPeakPoint;
  Down(299, 201);
  ASSERT_EQ(corridor->SelectedPart(), TZRPaperPerspctivedDirection::spEndPointA);
  Move(250, 100);
  ASSERT_NEAR(band->PercentA(), 10.0 / 19.0, 1e-4); // the band followed the corner
  Paper->OnMouseDown(Owner.get(), mbRight, 0, 250, 100);
  Paper->OnMouseUp(Owner.get(), mbRight, 0, 250, 100);
  EXPECT_EQ(Text(std::vector<TPoint>{corridor->GetIntPointByIndex(3)}), "(300,200)");
  EXPECT_DOUBLE_EQ(band->PercentA(), 0.5);
  EXPECT_DOUBLE_EQ(band->PercentB(), 0.5);
  ExpectNear(corridor->FPeakPoint, peak.x, peak.y);
  EXPECT_EQ(corridor->SelectedPart(), TZRPaperPerspctivedDirection::spNone);

  // A calibrator whose corner drag made it lose its right angles has them back, and height vector B its base.
  NewPaper(pmLine);
  TZRPaperPerspctiveCalibrator *calibrator = Calibrator(kRectangle, {300, 300}, {300, 100});
  Paper->SetSelected(nullptr);
  Down(299, 201);
  ASSERT_EQ(calibrator->SelectedPart(), TZRPaperPerspctivedDirection::spEndPointA);
  Move(330, 200);
  ASSERT_FALSE(calibrator->IsUpCalibration());
  Paper->OnMouseDown(Owner.get(), mbRight, 0, 330, 200);
  Paper->OnMouseUp(Owner.get(), mbRight, 0, 330, 200);
  EXPECT_EQ(Text(std::vector<TPoint>{calibrator->GetIntPointByIndex(3)}), "(300,200)");
  EXPECT_TRUE(calibrator->IsUpCalibration());
}

// A right click that cancels the drag of a band or a strip is no press of its own: on a corner's handle it starts
// no drag of that corner.
TEST_F(Calibration, ARightClickCancellingABandOrStripDragOnACornerStartsNoOtherDrag) {
  for (const TPoint press : {TPoint{200, 300}, TPoint{200, 398}}) {
    SCOPED_TRACE(press.y == 300 ? "band" : "strip");
    NewPaper(pmLine);
    TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
    TZRCalibrationObject *band = Band(corridor);
    Paper->SetSelected(nullptr);
    const std::string corners = Text(corridor->IntPoints());
    Down(press.x, press.y);
    ASSERT_TRUE(corridor->Dragging());
    Move(press.x, press.y - 20);
    // On end A, at (300, 200); the mouse then moves with the right button still held.
    Paper->OnMouseDown(Owner.get(), mbRight, 0, 300, 200);
    EXPECT_FALSE(corridor->Dragging());
    EXPECT_EQ(Text(corridor->IntPoints()), corners);
    EXPECT_DOUBLE_EQ(band->PercentA(), 0.5);
    Move(250, 150);
    EXPECT_EQ(Text(corridor->IntPoints()), corners);
    Paper->OnMouseUp(Owner.get(), mbRight, 0, 250, 150);
    Up(250, 150);
  }
}

// A cancelled drag leaves nothing of itself for the next press: a middle press on a strip while the other buttons
// are still held, and the move after it, do on the corridor what they do on one never pressed.
TEST_F(Calibration, ACancelledDragLeavesNothingForTheNextPress) {
  for (const TPoint press : {TPoint{200, 398}, TPoint{299, 201}}) {
    SCOPED_TRACE(press.y == 398 ? "strip" : "corner");
    std::string moved[2];
    for (const bool cancelled : {false, true}) {
      NewPaper(pmLine);
      TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
      Band(corridor);
      if (cancelled) {
        Paper->SetSelected(nullptr);
        Down(press.x, press.y);
        ASSERT_TRUE(corridor->Dragging());
        Move(press.x, press.y - 20);
        Paper->OnMouseDown(Owner.get(), mbRight, 0, press.x, press.y - 20);
        ASSERT_FALSE(corridor->Dragging());
      }
      Paper->OnMouseDown(Owner.get(), mbMiddle, 0, 210, 398);
      Move(230, 350);
      moved[cancelled] = Text(corridor->IntPoints());
      Paper->OnMouseUp(Owner.get(), mbMiddle, 0, 230, 350);
    }
    EXPECT_EQ(moved[true], moved[false]);
  }
}

// A press of another button during a band's drag starts over, as on the other shapes: the band's drag ends where
// it got to, and a cancel of what that press started puts the corridor back as that press found it.
TEST_F(Calibration, AnotherButtonsPressDuringABandDragIsWhatACancelGoesBackTo) {
  NewPaper(pmLine);
  TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
  TZRCalibrationObject *band = Band(corridor);
  Paper->SetSelected(nullptr);
  Down(200, 300);
  ASSERT_TRUE(corridor->Dragging());
  Move(200, 260);
  const double dragged = band->PercentA();
  ASSERT_GT(std::fabs(dragged - 0.5), 1e-3);
  const std::string corners = Text(corridor->IntPoints());
  Paper->OnMouseDown(Owner.get(), mbMiddle, 0, 210, 398);
  Move(230, 350);
  Paper->OnMouseDown(Owner.get(), mbRight, 0, 230, 350);
  EXPECT_FALSE(corridor->Dragging());
  EXPECT_DOUBLE_EQ(band->PercentA(), dragged);
  EXPECT_EQ(Text(corridor->IntPoints()), corners);
  Paper->OnMouseUp(Owner.get(), mbRight, 0, 230, 350);
  Paper->OnMouseUp(Owner.get(), mbMiddle, 0, 230, 350);
  Up(230, 350);
}

// A right click cancels a band's or a strip's drag also when the corridor's corners went during it (its points
// were replaced by fewer): no drag is left for the moves after it.
TEST_F(Calibration, ARightClickCancelsADragOfACorridorThatLostItsCorners) {
  for (const TPoint press : {TPoint{200, 300}, TPoint{200, 398}}) {
    SCOPED_TRACE(press.y == 300 ? "band" : "strip");
    NewPaper(pmLine);
    TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
    Band(corridor);
    Paper->SetSelected(nullptr);
    Down(press.x, press.y);
    ASSERT_TRUE(corridor->Dragging());
    corridor->SetPointList({TPoint{40, 170}}, false);
    ASSERT_FALSE(corridor->HasCorners());
    Paper->OnMouseDown(Owner.get(), mbRight, 0, 80, 10);
    EXPECT_FALSE(corridor->Dragging());
    Move(120, 60);
    EXPECT_EQ(Text(corridor->IntPoints()), "(40,170)");
    Paper->OnMouseUp(Owner.get(), mbRight, 0, 120, 60);
    Up(120, 60);
  }
}

// A press on a strip or a band of the selected corridor where the paper lists no shape (its kind is not the
// paper's, which selects by kind) starts the corridor's own drag, which the paper takes as a drag of the selected
// shape as it does a corner's: the corridor stays selected and the moves go to it.
TEST_F(Calibration, APressThatStartsAStripOrBandDragOfTheSelectedCorridorKeepsIt) {
  for (const TPoint press : {TPoint{200, 300}, TPoint{200, 398}}) {
    SCOPED_TRACE(press.y == 300 ? "band" : "strip");
    NewPaper(pmDot);
    Paper->SetJustSameSelection(true);
    TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
    TZRCalibrationObject *band = Band(corridor);
    ASSERT_EQ(Paper->Selected(), corridor);
    Down(press.x, press.y);
    EXPECT_EQ(Paper->Selected(), corridor);
    EXPECT_TRUE(Paper->FInModify);
    ASSERT_TRUE(corridor->Dragging());
    Move(press.x, press.y - 20);
    Up(press.x, press.y - 20);
    EXPECT_FALSE(corridor->Dragging());
    if (press.y == 300)
      EXPECT_GT(band->PercentA(), 0.55);
    else
      EXPECT_EQ(corridor->GetIntPointByIndex(0).y, 380);
  }
}

// A press on a corner of a corridor whose points may not move starts no drag and takes no part: the press goes
// on to the paper (here it draws a dot, whose release the corridor never sees), and a later move with no button
// held leaves the bands where they are, a slanted one too, instead of refitting them to the corner's side as a
// corner's drag does.
TEST_F(Calibration, ACornerPressThePointsRefuseTakesNoPartForTheMovesAfterIt) {
  NewPaper(pmDot);
  Paper->SetJustSameSelection(true);
  TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
  TZRCalibrationObject *band = Band(corridor);
  band->RestorePlace({0.3, 0.7, 5, 5});
  corridor->FEnableMovePoint = corridor->FEnableMoveEdge = corridor->FEnableMove = corridor->FEnableRotate = false;
  ASSERT_EQ(Paper->Selected(), corridor);
  const std::string corners = Text(corridor->IntPoints());
  // Start B, at (100, 400).
  Down(100, 400);
  EXPECT_FALSE(corridor->Dragging());
  Up(100, 400);
  // Every shape hears the hovers.
  Paper->SetJustSameSelection(false);
  for (const TPoint hover : {TPoint{150, 300}, TPoint{200, 250}}) {
    Move(hover.x, hover.y);
    EXPECT_EQ(Text(corridor->IntPoints()), corners);
    EXPECT_DOUBLE_EQ(band->PercentA(), 0.3);
    EXPECT_DOUBLE_EQ(band->PercentB(), 0.7);
  }
}

TEST_F(Calibration, LineNodesHoldTheEndsInMetadataCoordinatesAndReadBack) {
  // Whole multiples of 16 pixels are whole multiples of 250 metadata units on the 640 wide owner.
  TZRCalibrationObject *band = Band(Corridor({320, 400, 96, 400, 96, 208, 320, 208}));
  const ZRPtr<IZRData> centre = band->SaveCenterLine();
  EXPECT_EQ(centre->ReadInteger("X0Virtual", -1), 5000);
  EXPECT_EQ(centre->ReadInteger("Y0Virtual", -1), 4750);
  EXPECT_EQ(centre->ReadInteger("X1Virtual", -1), 1500);
  EXPECT_EQ(centre->ReadInteger("Y1Virtual", -1), 4750);
  band->FDistanceTop = 16;
  EXPECT_EQ(band->SaveTopLine()->ReadInteger("Y0Virtual", -1), 4500);    // y = 288, towards the end line
  EXPECT_EQ(band->SaveBottomLine()->ReadInteger("Y1Virtual", -1), 5000); // y = 320

  band->FPercentA = 0.3;
  band->FPercentB = 0.6;
  const ZRPtr<IZRData> tilted = band->SaveCenterLine();
  band->FPercentA = band->FPercentB = 0.5;
  band->LoadAsCenterLine(tilted);
  EXPECT_NEAR(band->PercentA(), 0.3, 0.005);
  EXPECT_NEAR(band->PercentB(), 0.6, 0.005);

  band->FPercentA = band->FPercentB = 0.25;
  band->FDistanceTop = 8;
  const ZRPtr<IZRData> top = band->SaveTopLine(), bottom = band->SaveBottomLine();
  band->FPercentA = band->FPercentB = 0.5;
  band->FDistanceTop = band->FDistanceBottom = 2;
  band->LoadAsPoly(top, bottom);
  EXPECT_NEAR(band->PercentA(), 0.25, 0.005);
  EXPECT_NEAR(band->PercentB(), 0.25, 0.005);
  EXPECT_NEAR(band->DistanceTop(), 8, 0.5);
  EXPECT_NEAR(band->FDistanceBottom, 8, 0.5);
  // Not validated: read as given.
  ZRPtr<IZRData> beyond = NewZRData();
  beyond->WriteInteger("X0Virtual", 5000);
  beyond->WriteInteger("Y0Virtual", 250);
  band->LoadAsCenterLine(beyond);
  EXPECT_NEAR(band->PercentA(), 2.0, 1e-4); // (320, 16): twice the side's length from start A
  // The absent end reads as (0, 0), off side B's line: its distance from start B over the side's length.
  EXPECT_NEAR(band->PercentB(), std::hypot(96.0, 400.0) / 192, 1e-4);
}

TEST_F(Calibration, CorridorsKeepBandsByName) {
  TZRPaperPerspctivedDirection *corridor = Corridor(kRectangle);
  TZRCalibrationObject *zone = corridor->AddCalibration("Zone", true, true);
  EXPECT_EQ(corridor->AddCalibration("Zone", false, false), zone);
  EXPECT_TRUE(zone->FCanResize);
  EXPECT_EQ(corridor->GetCalibrationObject("Zone"), zone);
  EXPECT_EQ(corridor->GetCalibrationObject("Other"), nullptr);
  EXPECT_FALSE(zone->Enabled());
  EXPECT_TRUE(zone->Visible());
  corridor->SetCalibrationState("Zone", true);
  corridor->SetCalibrationVisible("Zone", false);
  EXPECT_TRUE(zone->Enabled());
  EXPECT_FALSE(zone->Visible());
  EXPECT_EQ(zone->Name(), "Zone");
}

// ---- The calibrator ------------------------------------------------------------------------------------------------

TEST_F(Calibration, CalibratorIsRectangularWithinFiveDegreesWithItsCornersRunningAsDrawn) {
  const struct {
    TCorners Corners;
    bool Rectangular;
  } cases[] = {
      {kRectangle, true},
      // The same rectangle the other way round: signed corner angles of about 270 degrees.
      {kRectangleOtherWay, false},
      // End A at (310, 200): the corners at start A and end A are about 92.9 and 87.1 degrees.
      {{300, 400, 100, 400, 100, 200, 310, 200}, true},
      {{100, 400, 300, 400, 310, 200, 100, 200}, false},
      // End A at (330, 200): about 98.5 and 81.5 degrees.
      {{300, 400, 100, 400, 100, 200, 330, 200}, false},
      {{100, 400, 300, 400, 330, 200, 100, 200}, false},
      // End B at (85, 200), end A at (280, 193): about 94.3, 84.5, 93.5 and 87.8 degrees, one below 85.
      {{300, 400, 100, 400, 85, 200, 280, 193}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Corners.EAx);
    TZRPaperPerspctiveCalibrator *calibrator = Calibrator(c.Corners, {0, 0}, {0, 0});
    EXPECT_EQ(calibrator->IsRectangular(), c.Rectangular);
    EXPECT_EQ(calibrator->IsUpCalibration(), c.Rectangular);
  }
  auto *drawn = Paper->AddObject(
      std::make_unique<TZRPaperPerspctiveCalibrator>(Owner.get(), Paper.get(), 100, 100, 200, 100, false));
  EXPECT_FALSE(drawn->IsRectangular()); // no end points yet
  ExpectNear(drawn->HeightVecA(), 0, -100);
  ExpectNear(drawn->HeightVecB(), 0, -100);
  EXPECT_EQ(drawn->SelectedHeight(), TZRPaperPerspctiveCalibrator::cstNone);
  EXPECT_TRUE(drawn->ArrowVisible());
  drawn->SetFirstEndPoint(200, 100);
  EXPECT_TRUE(drawn->IsRectangular());
}

TEST_F(Calibration, CalibratorTipsReadBackAsGivenAndTheirBaseFollowsTheShape) {
  NewPaper(pmCalibrator);
  TZRPaperPerspctiveCalibrator *calibrator = Calibrator(kRectangle, {300, 300}, {300, 100});
  // Vector B is measured from end B (100, 200) and stands on end A (300, 200) of the rectangle: the height is
  // the one given, its tip 200 pixels right of the given one.
  ExpectNear(calibrator->HeightVecAEnd(), 300, 300);
  ExpectNear(calibrator->HeightVecB(), 200, -100);
  ExpectNear(calibrator->HeightVecBEnd(), 500, 100);
  EXPECT_EQ(calibrator->HeightVecAStartVirtual(), calibrator->StartLineA());
  EXPECT_EQ(calibrator->HeightVecBStartVirtual(), calibrator->EndLineA());
  EXPECT_EQ(calibrator->HeightVecAEndVirtual(), Paper->GetVirtualPoint(300, 300));

  // End A dragged to (330, 200): no longer a rectangle, so vector B moves onto end B with its tip, which lands
  // where it was given.
  Paper->SetSelected(nullptr);
  Down(299, 201);
  ASSERT_TRUE(Paper->FInModify);
  Move(330, 200);
  Up(330, 200);
  EXPECT_FALSE(calibrator->IsUpCalibration());
  ExpectNear(calibrator->HeightVecBEnd(), 300, 100);
  EXPECT_EQ(calibrator->HeightVecBStartVirtual(), calibrator->EndLineB());

  // Tip A dragged by its handle: 4 pixels from its base is not taken, 6 are.
  Down(300, 300);
  EXPECT_EQ(calibrator->SelectedHeight(), TZRPaperPerspctiveCalibrator::cstHeightA);
  EXPECT_EQ(Paper->Selected(), calibrator);
  Move(300, 396);
  ExpectNear(calibrator->HeightVecA(), 0, -100);
  Move(303, 394);
  ExpectNear(calibrator->HeightVecA(), 3, -6);
  Up(303, 394);
  EXPECT_EQ(calibrator->SelectedHeight(), TZRPaperPerspctiveCalibrator::cstNone);
  EXPECT_FALSE(Paper->FInModify);
  // Tip B the same way.
  Down(300, 100);
  EXPECT_EQ(calibrator->SelectedHeight(), TZRPaperPerspctiveCalibrator::cstHeightB);
  Move(120, 150);
  Up(120, 150);
  ExpectNear(calibrator->HeightVecB(), 20, -50);

  // Metadata tips convert as shape points do (a pixel is 15.625 units on the 640 x 480 owner).
  TZRPaperPerspctiveCalibrator *fromMetadata =
      Paper->AddPersCalibrator(4688, 6250, 1563, 6250, 4688, 3125, 1563, 3125, {4688, 4688}, {4688, 1563}, true);
  ExpectNear(fromMetadata->HeightVecAEnd(), 300, 300);
  ExpectNear(fromMetadata->HeightVecB(), 200, -100);
}

TEST_F(Calibration, CalibratorTipsFollowANewImageAspect) {
  TZRPaperPerspctiveCalibrator *calibrator =
      Calibrator({300, 300, 100, 300, 100, 150, 300, 150}, {300, 210}, {300, 90});
  ASSERT_TRUE(calibrator->IsUpCalibration());
  // From 4:3 to 16:9 on the 640 x 480 owner every y grows by 4/3.
  Paper->SetImageAspect(0.5625);
  EXPECT_EQ(calibrator->GetIntPointByIndex(0).y, 400);
  EXPECT_EQ(calibrator->GetIntPointByIndex(3).y, 200);
  ExpectNear(calibrator->HeightVecA(), 0, -120);
  // Tip B, (500, 90) on end A, is corrected to (500, 120); the vector is measured from end B (100, 200).
  ExpectNear(calibrator->HeightVecB(), 200, -80);
  ExpectNear(calibrator->HeightVecBEnd(), 500, 120);
}

TEST_F(Calibration, MouseDrawnCalibratorsAreKeptOnlyWhenValid) {
  NewPaper(pmCalibrator);
  Down(100, 100);
  Move(200, 100);
  Up(200, 100);
  ASSERT_EQ(Paper->GetObjectCount(), 1);
  auto *calibrator = dynamic_cast<TZRPaperPerspctiveCalibrator *>(Paper->GetObject(0));
  ASSERT_NE(calibrator, nullptr);
  EXPECT_TRUE(calibrator->Valid());
  EXPECT_EQ(calibrator->GetPointCount(), 4);
  Down(400, 400);
  Move(405, 400);
  Up(405, 400);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
}

// Drawing with the mouse makes a rectangle whichever way the start line runs, so vector B stands on end A as
// soon as the drawing ends; a hover of one pixel afterwards must not move its tip.
TEST_F(Calibration, MouseDrawnCorridorsAreWholeWhenTheDrawingEnds) {
  struct TCase {
    const char *Name;
    TPoint Press, Release;
  };
  const TCase cases[] = {
      {"right to left", {300, 400}, {100, 400}}, {"left to right", {100, 400}, {300, 400}},
      {"upwards", {300, 400}, {300, 200}},       {"downwards", {300, 200}, {300, 400}},
      {"diagonal", {200, 300}, {340, 440}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmCalibrator);
    Down(c.Press.x, c.Press.y);
    Move(c.Release.x, c.Release.y);
    Up(c.Release.x, c.Release.y);
    ASSERT_EQ(Paper->GetObjectCount(), 1);
    auto *calibrator = dynamic_cast<TZRPaperPerspctiveCalibrator *>(Paper->GetObject(0));
    ASSERT_NE(calibrator, nullptr);
    EXPECT_TRUE(calibrator->IsUpCalibration());
    const D3DXVECTOR2 tipB = calibrator->HeightVecBEnd();
    ExpectNear(calibrator->HeightVecBEnd(), calibrator->GetIntPointByIndex(3).x,
               calibrator->GetIntPointByIndex(3).y - 100);
    Move(c.Release.x + 1, c.Release.y + 1);
    EXPECT_TRUE(calibrator->IsUpCalibration());
    ExpectNear(calibrator->HeightVecBEnd(), tipB.x, tipB.y);
  }
  // A new image aspect that takes the right angles from a slanting corridor settles the base at once too.
  NewPaper(pmCalibrator);
  Down(200, 300);
  Move(340, 440);
  Up(340, 440);
  auto *slanting = dynamic_cast<TZRPaperPerspctiveCalibrator *>(Paper->GetObject(0));
  ASSERT_NE(slanting, nullptr);
  Paper->SetImageAspect(0.5625);
  EXPECT_FALSE(slanting->IsRectangular());
  EXPECT_FALSE(slanting->IsUpCalibration());
  const D3DXVECTOR2 tipB = slanting->HeightVecBEnd();
  Move(341, 441);
  ExpectNear(slanting->HeightVecBEnd(), tipB.x, tipB.y);
  // So does a client area of another shape.
  NewPaper(pmCalibrator);
  Down(200, 300);
  Move(340, 440);
  Up(340, 440);
  slanting = dynamic_cast<TZRPaperPerspctiveCalibrator *>(Paper->GetObject(0));
  ASSERT_NE(slanting, nullptr);
  Paper->SetClientArea(Rect(0, 0, kOwnerWidth, kOwnerHeight / 2));
  EXPECT_FALSE(slanting->IsRectangular());
  EXPECT_FALSE(slanting->IsUpCalibration());
  const D3DXVECTOR2 squeezedTipB = slanting->HeightVecBEnd();
  Move(101, 101);
  ExpectNear(slanting->HeightVecBEnd(), squeezedTipB.x, squeezedTipB.y);
}

// ---- Drawing -------------------------------------------------------------------------------------------------------

class CalibrationDraw : public TPaperDrawTest {
protected:
  void TearDown() override {
    VideoFeatures.StencilSupported = FStencil;
    TPaperDrawTest::TearDown();
  }
  bool FStencil = VideoFeatures.StencilSupported;
};

TEST_F(CalibrationDraw, BandsAreFilledInTheirColoursAndCutOutOfTheCorridorWithTheStencil) {
  const TRgb corridor{0, Blend(200, 0, 0x60), 0};
  const struct {
    bool Stencil, Enabled, Visible;
    TRgb Middle;
  } cases[] = {
      {false, false, true, {0, 200, 0}},
      {false, false, false, corridor},
      {false, true, false, {Blend(200, 0, 0x64), Blend(0, corridor.G, 0x64), 0}}, // drawn while enabled
      {true, true, true, {Blend(200, 0, 0x64), 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Stencil) + std::to_string(c.Enabled) + std::to_string(c.Visible));
    VideoFeatures.StencilSupported = c.Stencil;
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmPersDirection);
    TZRPaperPerspctivedDirection *d = paper.AddPersDirection(100, 100, 20, 100, 100, 20, 20, 20, 2, 2, false);
    TZRCalibrationObject *band = d->AddCalibration("Zone", true, false);
    band->FDistanceTop = 10;
    band->SetEnabled(c.Enabled);
    band->SetVisible(c.Visible);
    PaintPaper();
    ExpectPixel(60, 60, c.Middle, 1);
    ExpectPixel(60, 45, corridor, 1); // outside the band
  }
}

TEST_F(CalibrationDraw, BandNameIsCentredOverTheMiddleOfItsCentreLine) {
  VideoFeatures.StencilSupported = false; // one drawing of the bands
  FigureTest::TRecordingFontScope font(*DX);
  TZRVirtualPaper &paper = NewPaper(pmPersDirection);
  TZRPaperPerspctivedDirection *d = paper.AddPersDirection(100, 100, 20, 100, 100, 20, 20, 20, 2, 2, false);
  d->AddCalibration("Zone", false, true)->FPercentB = 0.25; // centre line from (100, 60) to (20, 80)
  PaintPaper();
  const auto drawn = font.Take();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].Text, "Zone");
  EXPECT_EQ(drawn[0].Format & (DT_CENTER | DT_VCENTER), uint32_t(DT_CENTER | DT_VCENTER));
  EXPECT_FLOAT_EQ(drawn[0].Box.FCenter.x, 60);
  EXPECT_FLOAT_EQ(drawn[0].Box.FCenter.y, 70);
}

TEST_F(CalibrationDraw, CalibratorShowsItsVectorsGuideArrowsAndHandles) {
  for (bool arrows : {true, false}) {
    SCOPED_TRACE(arrows);
    Clear(kBlack);
    TZRVirtualPaper &paper = NewPaper(pmCalibrator);
    // A rectangle, so vector B stands on end A (100, 30); measured from end B (20, 30), tip (0, 40) is the
    // vector (-20, 10), whose tip shows at (80, 40).
    TZRPaperPerspctiveCalibrator *calibrator =
        paper.AddPersCalibrator(100, 90, 20, 90, 100, 30, 20, 30, {70, 60}, {0, 40}, false);
    calibrator->SetArrowVisible(arrows);
    std::vector<std::string> log;
    calibrator->FOnStartRender = [&](void *ASender) { log.push_back(ASender == calibrator ? "start" : "?"); };
    calibrator->FOnEndRender = [&](void *ASender) { log.push_back(ASender == calibrator ? "end" : "?"); };
    PaintPaper();
    EXPECT_EQ(log, (std::vector<std::string>{"start", "end"}));
    const TRgb fill{0, Blend(200, 0, 0x60), 0};
    ExpectPixel(50, 50, fill, 1);
    // The middle of vector A, from (100, 90) to (70, 60): opaque yellow, or faint over the fill.
    const TRgb height = arrows ? TRgb{255, 255, 0} : TRgb{Blend(255, 0, 0x20), Blend(255, fill.G, 0x20), 0};
    ExpectPixel(85, 75, height, 1);
    // The middle of vector B, from (100, 30) to (80, 40): the same.
    ExpectPixel(90, 35, height, 1);
    // Just inside the start line, on the guide arrow along it.
    ExpectPixel(60, 89, arrows ? TRgb{0, 200, 0} : fill, 1);
    // The tip handles.
    ExpectPixel(70, 60, {0, 0, 255});
    ExpectPixel(80, 40, {0, 0, 255});
  }
}

} // namespace calibration_test
