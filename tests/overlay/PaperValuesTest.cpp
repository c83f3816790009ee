// Every value a caller passes to a paper and its shapes, at the ends of its range and beside it: shape kinds and
// render modes outside their sets, layer and shape indexes, aspects, zooms and tilings that mean nothing, angles
// that are no number, lengths and coordinates at the ends of the Integer range. Each row says what the value gives,
// or that it is refused and nothing changes; under UndefinedBehaviorSanitizer no arithmetic may overflow.
#include "tests/overlay/PaperTestUtil.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "display/ZRVideoFeatures.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_values_test {
using namespace PaperTest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class PaperValues : public TPaperMouseTest {};

std::string Text(const std::vector<TPoint> &APoints) {
  std::string s;
  for (const TPoint &p : APoints) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

} // namespace

// A paper made with a kind outside the table draws nothing with the mouse and has no limit for it; the limits of the
// known kinds stay as they were.
TEST_F(PaperValues, KindsBesideTheTableMakeNoShapeAndSetNoLimit) {
  for (const int kind : {10, 11, 127, 255}) {
    SCOPED_TRACE(kind);
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kOwnerWidth, kOwnerHeight),
                                              TZRVirtualPaperMode(kind), false);
    Paper->SetMaxObjectCount(TZRVirtualPaperMode(kind), 0);
    for (const int32_t limit : Paper->FMaxObjects) EXPECT_EQ(limit, 2147483647);
    const int32_t repaints = Owner->RepaintCount();
    Down(100, 100);
    Move(150, 150);
    Up(150, 150);
    Down(150, 150, mbRight);
    EXPECT_EQ(Paper->CreatingObject(), nullptr);
    EXPECT_EQ(Paper->FMouseMode, TZRVirtualPaper::mmNone);
    EXPECT_EQ(Paper->GetObjectCount(), 0);
    // The press and the move repaint as in any mode; nothing is drawn.
    EXPECT_GT(Owner->RepaintCount(), repaints);
  }
}

// Layers at and beyond the count, negative ones, shape indexes and layer filters at the ends of the range.
TEST_F(PaperValues, LayerAndShapeIndexesAtTheEndsOfTheRange) {
  Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
  Paper->AddLine(300, 100, 400, 150, false);
  Paper->AddLayer();
  Paper->AddPolygon({{20, 20}, {60, 20}, {60, 60}}, false);
  Paper->AddThresholdedDirection(300, 300, 100);
  Paper->AddRectangle(400, 300, 450, 350, false);
  // Two layers, the current one 1. A layer at or above the count is ignored; a negative one is taken and matches no
  // shape, so with the first shape asked for nothing is selected and every shape's own flag is cleared.
  const struct {
    int32_t Layer;
    int32_t Current;
    int32_t Selected; // index, -1 for none
  } layers[] = {{INT_MIN, INT_MIN, -1}, {-1, -1, -1}, {0, 0, 0}, {1, 1, 2}, {2, 1, 2}, {INT_MAX, 1, 2}};
  for (const auto &c : layers) {
    SCOPED_TRACE(c.Layer);
    Paper->SetCurrentLayer(1, false);
    Paper->SetSelected(Paper->GetObject(2));
    Paper->SetCurrentLayer(c.Layer, true);
    EXPECT_EQ(Paper->CurrentLayer(), c.Current);
    EXPECT_EQ(Paper->Selected(), c.Selected < 0 ? nullptr : Paper->GetObject(c.Selected));
    if (c.Selected < 0)
      for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) EXPECT_FALSE(Paper->GetObject(i)->Selected());
  }
  Paper->SetCurrentLayer(1, false);
  for (const int32_t i : {INT_MIN, -1, 5, INT_MAX}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Paper->GetObject(i), nullptr);
    EXPECT_EQ(Paper->GetObjectByClass(i, &IsPaperClass<TZRPaperPoints>), nullptr);
    EXPECT_EQ(Paper->GetLine(i), nullptr);
    EXPECT_EQ(Paper->GetPolygon(i), nullptr);
    EXPECT_EQ(Paper->GetRectangle(i), nullptr);
    EXPECT_EQ(Paper->GetDirection(i), nullptr);
  }
  EXPECT_EQ(Paper->GetLine(1), Paper->GetObject(3)); // the threshold direction is a line
  EXPECT_EQ(Paper->GetDirection(0), Paper->GetObject(3));
  // Polygons stored by layer: -1 takes all; every other number its own layer only.
  const struct {
    int32_t Layer;
    int32_t Count;
  } stores[] = {{INT_MIN, 0}, {-2, 0}, {-1, 2}, {0, 1}, {1, 1}, {2, 0}, {INT_MAX, 0}};
  for (const auto &c : stores) {
    SCOPED_TRACE(c.Layer);
    EXPECT_EQ(Paper->SavePolysToZRData(c.Layer)->GetCount(), c.Count);
    EXPECT_EQ(Paper->SavePolysToArrayZRData(c.Layer)->GetCount(), c.Count);
    EXPECT_EQ(Paper->GetObjectCountByLayer(c.Layer), c.Layer == 0 ? 2 : c.Layer == 1 ? 3 : 0);
  }
  // A turn outside the set, or sizes of 0 or less, store the points as they are.
  const std::string plain = PaperState(*Paper);
  const ZRPtr<IZRData> asTheyAre = Paper->SavePolysToArrayZRData(-1);
  for (const auto &[turn, width, height] : {std::tuple{TZRRotationType(4), 1920, 1080},
                                            std::tuple{TZRRotationType(255), 1920, 1080}, std::tuple{rt90, 0, 1080},
                                            std::tuple{rt270, 1920, INT_MIN}, std::tuple{rt90, INT_MIN, INT_MIN}}) {
    SCOPED_TRACE(testing::Message() << int(turn) << " " << width << "x" << height);
    const ZRPtr<IZRData> turned = Paper->SavePolysToArrayZRData(-1, turn, width, height);
    ASSERT_EQ(turned->GetCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      const TInt16Array a = turned->ReadInt16Array(i), b = asTheyAre->ReadInt16Array(i);
      ASSERT_EQ(a.Length(), b.Length());
      for (int32_t k = 0; k < a.Length(); ++k) EXPECT_EQ(a[k], b[k]);
    }
  }
  EXPECT_EQ(PaperState(*Paper), plain);
}

// An aspect, a zoom or a tiling that means nothing is refused or mapped; the points move only for a real change.
TEST_F(PaperValues, AspectsZoomsAndTilingsThatMeanNothing) {
  TZRPaperPolygon *p = Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
  // Taken aspects correct each Y by 480 / (640 x aspect): 4 / 3 for 0.5625; an aspect of 1e300 puts every point
  // at the top.
  const struct {
    double Aspect;
    bool Taken;
    int32_t Y;
  } aspects[] = {{kNaN, false, 0}, {-kInf, false, 0}, {-1, false, 0}, {0, false, 0}, {0.75, false, 0},
                 {0.75 + 0.0001, false, 0}, {0.5625, true, 267}, {1e300, true, 0}, {kInf, false, 0}};
  for (const auto &c : aspects) {
    SCOPED_TRACE(c.Aspect);
    NewPaper(pmPolygon);
    p = Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
    const std::string before = PaperState(*Paper);
    Paper->SetImageAspect(c.Aspect);
    if (!c.Taken) {
      // 0.75 + 0.0001 is within the tolerance of the aspect the paper has.
      EXPECT_EQ(PaperState(*Paper), before);
      continue;
    }
    EXPECT_EQ(Paper->ImageAspect(), c.Aspect);
    EXPECT_EQ(p->GetIntPointByIndex(2).y, c.Y);
  }
  for (const double aspect : {kNaN, -1.0, 0.0, kInf}) {
    SCOPED_TRACE(aspect);
    Paper->ChangeImageAspectWithoutReScale(aspect);
    EXPECT_EQ(Paper->ImageAspect(), 0.75);
  }

  Paper->SetZoomableMode(true);
  for (const double zoom : {kNaN, -kInf, -2.0, 0.0, kInf}) {
    Paper->SetZoomFactor(float(zoom));
    EXPECT_EQ(Paper->ZoomFactor(), 1.0f) << zoom;
  }
  Paper->SetZoomFactor(1e-30f);
  EXPECT_EQ(Paper->ZoomFactor(), 1e-30f);

  const struct {
    int32_t Value, Taken;
  } tilings[] = {{INT_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {8, 8}, {40, 40}, {INT_MAX, INT_MAX}};
  for (const auto &c : tilings) {
    SetPaperTextureTiling(c.Value);
    EXPECT_EQ(PaperTextureTiling, c.Taken) << c.Value;
  }
  ResetPaperTextureTiling();
  EXPECT_EQ(PaperTextureTiling, 8);
}

// Coordinates at the ends of the Integer range: the mouse there in every kind of drawing and in every drag, moves
// that would take a shape past the range (refused: a shape squeezed against the end would lose its size), edges and
// rectangles set there.
TEST_F(PaperValues, CoordinatesAtTheEndsOfTheIntegerRange) {
  const TPoint ends[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}, {0, INT_MIN}};
  for (int mode = pmDot; mode <= pmArrow; ++mode)
    for (const TPoint &e : ends) {
      SCOPED_TRACE(testing::Message() << mode << " at " << e.x << "," << e.y);
      NewPaper(TZRVirtualPaperMode(mode));
      Paper->AddPolygon({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, false);
      // Drawn from the end of the range towards the middle, and from the middle to the end.
      Down(e.x, e.y);
      Move(300, 300);
      Up(300, 300);
      Down(300, 300);
      Up(300, 300);
      Down(300, 300, mbRight);
      Up(300, 300, mbRight);
      Down(320, 320);
      Move(e.x, e.y);
      Up(e.x, e.y);
      // Each drag of the square, pressed where it starts and let go at the end of the range.
      for (const TPoint &at : {TPoint{100, 100}, TPoint{150, 100}, TPoint{130, 170}, TPoint{153, 150}}) {
        Paper->SetSelected(Paper->GetObject(0));
        Down(at.x, at.y);
        Move(e.x, e.y);
        Move(at.x, at.y);
        Up(e.x, e.y);
      }
      EXPECT_EQ(Paper->FMouseMode == TZRVirtualPaper::mmCreate, Paper->CreatingObject() != nullptr);
    }

  // An edge dragged with the mouse far along it moves across itself only: the foot of the mouse on the edge's line
  // is measured without the rounding of a far Single (which would slide the edge along itself, off the corners).
  for (const int32_t far : {INT_MAX - 1, INT_MIN + 1}) {
    SCOPED_TRACE(testing::Message() << "edge dragged towards " << far);
    NewPaper(pmDot);
    TZRPaperRectangle *rect = Paper->AddRectangle(60, 60, 130, 130, false);
    Down(95, 130);
    ASSERT_EQ(rect->Mode(), pdmEdge);
    Move(far, 100);
    Up(far, 100);
    EXPECT_EQ(Text(rect->IntPoints()), "(60,60)(130,60)(130,100)(60,100)");
  }

  // A press that reaches a selected corridor keeps where it was on the screen: at the screen's end, not wrapped
  // round past it (the owner lies at (100, 50) on the desktop).
  for (const TPoint &e : ends) {
    SCOPED_TRACE(testing::Message() << "corridor pressed at " << e.x << "," << e.y);
    NewPaper(pmDot);
    TZRPaperPerspctivedDirection *c = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 2, 2, false);
    Paper->SetSelected(c);
    Down(e.x, e.y);
    EXPECT_EQ(c->FPrevMousePos.x, e.x == INT_MAX ? INT_MAX : e.x + 100);
    EXPECT_EQ(c->FPrevMousePos.y, e.y == INT_MAX ? INT_MAX : e.y + 50);
    Up(e.x, e.y);
  }

  // Moves of the whole shape that would take a point past the range are refused; those that stay inside are made.
  NewPaper(pmPolygon);
  TZRPaperRectangle *r = Paper->AddRectangle(-100, -100, 100, 100, false);
  const struct {
    TPoint Offset;
    int32_t Left;
  } offsets[] = {{{INT_MAX, 0}, -100}, {{INT_MIN, 0}, -100}, {{0, INT_MAX}, -100},
                 {{INT_MAX - 100, 0}, INT_MAX - 200}, {{INT_MIN + 100, 0}, INT_MIN}};
  for (const auto &c : offsets) {
    SCOPED_TRACE(testing::Message() << c.Offset.x << "," << c.Offset.y);
    r->SetRectangle(TZRDXRect(-100, -100, 100, 100));
    r->OffsetObject(c.Offset);
    EXPECT_EQ(r->Left(), c.Left);
    EXPECT_EQ(int64_t(r->Right()) - r->Left(), 200); // never squeezed
  }

  // Edges set at the ends of the range (symmetric: the opposite edge the other way, saturating); rectangles with
  // an edge that is no number are refused.
  const struct {
    int32_t Value;
    bool Symmetric;
    TRect Want;
  } edges[] = {{INT_MAX, false, {INT_MAX, 0, 100, 100}}, {INT_MIN, false, {INT_MIN, 0, 100, 100}},
               {INT_MIN, true, {INT_MIN, 0, INT_MAX, 100}}, {INT_MAX, true, {INT_MAX, 0, 100 - INT_MAX, 100}}};
  for (const auto &c : edges) {
    SCOPED_TRACE(testing::Message() << c.Value << " " << c.Symmetric);
    r->SetRectangle(TZRDXRect(0, 0, 100, 100));
    r->SetSymetricScale(c.Symmetric);
    r->SetLeft(c.Value);
    EXPECT_EQ(Rect(r->Left(), r->Top(), r->Right(), r->Bottom()), c.Want);
  }
  r->SetSymetricScale(false);
  r->SetRectangle(TZRDXRect(0, 0, 100, 100));
  for (const float bad : {float(kNaN), float(kInf), float(-kInf)}) {
    r->SetRectangle(TZRDXRect(bad, 0, 100, 100));
    r->SetRectangle(TZRDXRect(0, 0, 100, bad));
    EXPECT_EQ(Rect(r->Left(), r->Top(), r->Right(), r->Bottom()), Rect(0, 0, 100, 100)) << bad;
  }
  // A drag of a whole shape far up the screen: a step to the right end of the range is refused for
  // the points it would take past it, though the same step down would keep them inside.
  NewPaper(pmDot);
  const int32_t top = -2000000000;
  TZRPaperPolygon *high = Paper->AddPolygon({{100, top}, {200, top}, {200, top + 100}, {100, top + 100}}, false);
  Paper->SetSelected(high);
  Down(120, top + 20);
  ASSERT_EQ(high->Mode(), pdmMove);
  Move(INT_MAX, top + 20);
  Up(INT_MAX, top + 20);
  EXPECT_EQ(Text(high->IntPoints()), "(100,-2000000000)(200,-2000000000)(200,-1999999900)(100,-1999999900)");

  // A client area wider or taller than the Integer range reaches is as wide or tall as the range goes; the
  // conversions through it stay defined.
  const struct {
    TRect Area;
    int32_t Width, Height;
  } areas[] = {{{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, INT_MAX, INT_MAX},
               {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, INT_MIN, INT_MIN},
               {{INT_MIN, 0, 53, 480}, INT_MAX, 480}};
  for (const auto &c : areas) {
    SCOPED_TRACE(testing::Message() << c.Area.left << "," << c.Area.top << "," << c.Area.right << "," << c.Area.bottom);
    NewPaper(pmPolygon);
    Paper->SetClientArea(c.Area);
    EXPECT_EQ(Paper->GetOwnerWidth(), c.Width);
    EXPECT_EQ(Paper->GetOwnerHeight(), c.Height);
    (void)Paper->GetVirtualPoint(INT_MAX, INT_MIN);
    (void)Paper->GetCorrectedPointY(1e9f);
  }
  NewPaper(pmPolygon);
  // Points far apart: the bound, its centre and the rotation centre without overflow.
  TZRPaperPolygon *far = Paper->AddPolygon({{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}}, false);
  EXPECT_EQ(far->Bound(), Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
  EXPECT_EQ(far->FBoundCenter.x, -1); // half the width, rounded towards zero, from the left
  // A direction's vector and an arrow's middles between points farther apart than the integer range reaches.
  TZRPaperDirection *wide = Paper->AddDirection(-2000000000, 0, 2000000000, 0, false);
  EXPECT_FLOAT_EQ(wide->Direction().x, 4e9f);
  EXPECT_FLOAT_EQ(wide->Direction().y, 0);
  auto *arrow = Paper->AddObject(std::make_unique<TZRPaperArrow>(
      Owner.get(), Paper.get(),
      std::vector<TPoint>{{-2000000000, 0}, {2000000000, 0}, {2000000000, 100}, {0, 100}}, false));
  arrow->ComputeArrowPoints(arrow->IntPoints());
  EXPECT_FLOAT_EQ(arrow->Dir().x, -1e9f); // from the base's middle (1e9, 100) to the end's (0, 0)
  EXPECT_FLOAT_EQ(arrow->Dir().y, -100);
}

// The threshold direction's length, direction and threshold: lengths at the ends of the range make their widths as
// the constructor maps them and an end point within the range; an angle that is no number is refused.
TEST_F(PaperValues, ThresholdDirectionLengthsAndAngles) {
  const struct {
    int32_t Length;
    float MainWidth, ThresholdWidth;
    int32_t EndY;
  } lengths[] = {{INT_MIN, float(INT_MIN / 12.0), float(INT_MIN / 15.0), INT_MIN + 100},
                 {-1, -1 / 12.0f, -1 / 15.0f, 99},
                 {0, 0, 0, 100},
                 {1, 1 / 12.0f, 1 / 15.0f, 101},
                 {300, 13, 10, 400},
                 {INT_MAX, 13, 10, INT_MAX}};
  for (const auto &c : lengths) {
    SCOPED_TRACE(c.Length);
    // Pointing down: 270 degrees.
    TZRPaperThresholdDirection *d = Paper->AddThresholdedDirection(100, 100, c.Length, 270, 45, true);
    EXPECT_FLOAT_EQ(d->FMainWidth, c.MainWidth);
    EXPECT_FLOAT_EQ(d->FTresholdWidth, c.ThresholdWidth);
    EXPECT_EQ(d->FEnd->FX, 100);
    EXPECT_EQ(d->FEnd->FY, c.EndY);
  }
  TZRPaperThresholdDirection *d = Paper->AddThresholdedDirection(100, 100, 100, 0, 30, true);
  const std::string before = ShapeState(*d);
  for (const double bad : {kNaN, kInf, -kInf}) {
    d->SetDirectionInDegress(bad);
    d->SetDirectionTresholdInDegress(bad);
    EXPECT_EQ(ShapeState(*d), before) << bad;
  }
  const struct {
    double Degrees;
    int32_t EndX, EndY;
  } angles[] = {{-720, 200, 100}, {-90, 100, 200}, {90, 100, 0}, {450, 100, 0}, {1e9, 117, 198}}; // 1e9 = 280 + k x 360
  for (const auto &c : angles) {
    SCOPED_TRACE(c.Degrees);
    d->SetDirectionInDegress(c.Degrees);
    EXPECT_EQ(d->FEnd->FX, c.EndX);
    EXPECT_EQ(d->FEnd->FY, c.EndY);
  }
}

// A wire's largest section count at the ends of the range, read back one more (saturating).
TEST_F(PaperValues, WireMaxLengthReadsOneMore) {
  TZRPaperTripWire *w = Paper->AddTripWire({{0, 0}, {100, 0}}, false);
  const struct {
    int32_t Value, Read;
  } cases[] = {{INT_MIN, INT_MIN + 1}, {-1, 0}, {0, 1}, {3, 4}, {INT_MAX - 1, INT_MAX}, {INT_MAX, INT_MAX}};
  for (const auto &c : cases) {
    w->SetMaxLength(c.Value);
    EXPECT_EQ(w->MaxLength(), c.Read) << c.Value;
  }
  // -1 means no limit; any other value below the point count has been reached.
  w->SetMaxLength(-1);
  EXPECT_FALSE(w->IsReachMaxPointCount());
  w->SetMaxLength(INT_MIN);
  EXPECT_TRUE(w->IsReachMaxPointCount());
}

namespace {

class PaperDrawValues : public TPaperDrawTest {};

} // namespace

// Forbidden directions and arrow render modes outside their sets draw what the sets say for the bits they hold:
// no direction arrows for a direction outside the three, no arrow for modes without the live and configure bits.
TEST_F(PaperDrawValues, DirectionsAndRenderModesOutsideTheirSets) {
  NewPaper(pmTripWire);
  TZRPaperTripWire *w = Paper->AddTripWire({{10, 50}, {110, 50}}, false);
  w->SetShowForbiddenDirections(true);
  w->SetSelected(false);
  const struct {
    int Direction;
    size_t Arrows;
  } directions[] = {{twfBoth, 2}, {twfLeftToRight, 2}, {twfRightToLeft, 2}, {3, 0}, {255, 0}};
  auto draws = [&] {
    Record();
    PaintPaper();
    return Draws().size();
  };
  w->SetShowForbiddenDirections(false);
  const size_t wireAlone = draws();
  w->SetShowForbiddenDirections(true);
  for (const auto &c : directions) {
    SCOPED_TRACE(c.Direction);
    w->SetForbiddenDirection(TZRTripWireForbieddenDirection(c.Direction));
    const size_t all = draws();
    // Each arrow is drawn by the same number of calls; none when the direction names no side.
    EXPECT_EQ(all == wireAlone, c.Arrows == 0);
  }

  NewPaper(pmArrow);
  TZRPaperArrow *a = Paper->AddArrow({{20, 10}, {100, 10}, {100, 90}, {20, 90}}, false);
  for (int mode = 0; mode < 256; mode = mode < 8 ? mode + 1 : mode * 2 + 1) {
    SCOPED_TRACE(mode);
    a->SetRenderMode(TZRArrowRenderModes(mode));
    const bool drawn = mode & (ArrowModeBit(rmLive) | ArrowModeBit(rmConfigure));
    Record();
    Clear(kBlack);
    PaintPaper();
    EXPECT_EQ(!Draws().empty(), drawn);
    // Hit through the box in configure mode, else through the arrow, whatever else the mode holds.
    EXPECT_EQ(a->IsSelected(25, 85), bool(mode & ArrowModeBit(rmConfigure)));
    EXPECT_TRUE(a->IsSelected(60, 50));
  }
}


// A shape whose point a caller removes or clears, where the shape keeps a reference to that point (a dot's point, a
// line's ends, a rectangle's or a corridor's corners): the shape drops the reference, then draws, hits, measures and
// edits nothing instead of reaching a freed point.
TEST_F(PaperDrawValues, ShapesThatLoseTheirPointsTouchNoFreedPoint) {
  NewPaper(pmPolygon);
  const std::vector<std::function<TZRPaperPoints *()>> makers = {
      [this] { return Paper->AddDot(40, 40, false); },
      [this] { return Paper->AddLine(10, 10, 100, 80, false); },
      [this] { return Paper->AddDirection(10, 10, 100, 80, false); },
      [this] { return Paper->AddThresholdedDirection(60, 60, 40, 30, 20, true); },
      [this] { return Paper->AddRectangle(10, 10, 100, 80, false); },
      [this] { return Paper->AddPersDirection(110, 100, 20, 100, 40, 20, 90, 20, 4, 4, false); },
      [this] { return Paper->AddPersCalibrator(110, 100, 20, 100, 20, 20, 110, 20, {110, 60}, {20, 0}, false); },
  };
  for (int how = 0; how < 3; ++how)
    for (size_t k = 0; k < makers.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "shape " << k << (how == 0 ? ", first point removed" : how == 1 ? ", cleared"
                                                                                                  : ", points replaced"));
      NewPaper(pmPolygon);
      TZRPaperPoints *s = makers[k]();
      const TPoint first = s->GetIntPointByIndex(0);
      if (how == 0) s->RemovePoint(first.x, first.y);
      if (how == 1) s->Clear();
      if (how == 2) s->SetPointList({{30, 30}, {60, 30}, {60, 60}, {30, 60}}, false);
      if (auto *line = dynamic_cast<TZRPaperLine *>(s)) EXPECT_EQ(line->Length(), 0.0f);
      EXPECT_FALSE(s->IsSelected(first.x, first.y));
      Paper->SetSelected(s);
      Record();
      Clear(kBlack);
      Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea()));
      ExpectRestingStates();
      // Without the points it is built on, the shape draws nothing at all.
      EXPECT_TRUE(Draws().empty()) << ShapeState(*s);
      s->OnMouseDown(Owner.get(), mbLeft, 0, 30, 30);
      s->OnMouseMove(Owner.get(), 0, 50, 50);
      s->OnMouseUp(Owner.get(), mbLeft, 0, 50, 50);
      s->OffsetObject(TPoint{5, 5});
    }
}

} // namespace paper_values_test
