// Shapes and the paper without drawing: vector helpers, coordinate conversions, hit tests per shape, data-node
// round trips, the threshold direction's angles, the arrow's box, the rectangle's and the base's mouse editing,
// the corridor's geometry, and the paper's adds, lookups, selection, layers and paint order.
#include "tests/overlay/PaperTestUtil.h"

#include <cmath>
#include <functional>
#include <limits>

#include "display/ZRDisplayUtils.h"
#include "platform/win/SysUtils.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_shapes_test {
using namespace PaperTest;

namespace {

bool Same(const TPoint &A, const TPoint &B) { return A.x == B.x && A.y == B.y; }

std::string Text(const std::vector<TPoint> &APoints) {
  std::string s;
  for (const TPoint &p : APoints) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

// A shape that logs its drawing.
class TLogShape : public TZRPaperPoints {
public:
  TLogShape(TZRVirtualPaper &APaper, std::string AName, TZRVirtualPaperMode AKind, std::vector<std::string> &ALog)
      : TZRPaperPoints(APaper.Owner(), &APaper, true, true, false, false), FName(std::move(AName)), FKind(AKind),
        FLog(ALog) {}
  void Draw(TZRDirectX *, const TRect &, bool Selected) override { FLog.push_back(FName + (Selected ? "*" : "")); }
  TZRVirtualPaperMode ObjectType() const override { return FKind; }

private:
  std::string FName;
  TZRVirtualPaperMode FKind;
  std::vector<std::string> &FLog;
};

} // namespace

// ---- Helpers -----------------------------------------------------------------------------------------------------

TEST(PaperVectors, HelpersFollowTheirGeometry) {
  const D3DXVECTOR2 o(0, 0), x10(10, 0);
  EXPECT_FLOAT_EQ(VectorDistance(o, D3DXVECTOR2(3, 4)), 5);
  EXPECT_FLOAT_EQ(PointDistance(TPoint{1, 1}, TPoint{4, 5}), 5);
  EXPECT_FLOAT_EQ(SignedDistanceRatio(o, x10, D3DXVECTOR2(5, 0)), 0.5f);
  EXPECT_FLOAT_EQ(SignedDistanceRatio(o, x10, D3DXVECTOR2(-5, 0)), -0.5f);
  EXPECT_FLOAT_EQ(SignedDistanceRatio(o, x10, D3DXVECTOR2(20, 0)), 2);
  EXPECT_FLOAT_EQ(SignedDistanceRatio(o, o, D3DXVECTOR2(20, 0)), 0); // no line: no ratio, and no NaN
  const struct {
    D3DXVECTOR2 P, Closest;
  } closest[] = {{{-3, 4}, {0, 0}}, {{13, 4}, {10, 0}}, {{4, 7}, {4, 0}}};
  for (const auto &c : closest) {
    const D3DXVECTOR2 r = ClosestPointOnSegment(o, x10, c.P);
    EXPECT_FLOAT_EQ(r.x, c.Closest.x);
    EXPECT_FLOAT_EQ(r.y, c.Closest.y);
  }
  EXPECT_FLOAT_EQ(ProjectPointOnLine(o, x10, D3DXVECTOR2(13, 4)).x, 13);
  EXPECT_FLOAT_EQ(ProjectionParameter(o, x10, D3DXVECTOR2(5, 9)), 0.5f);
  D3DXMATRIX m;
  m._11 = m._22 = m._33 = m._44 = 1;
  m._41 = 10;
  EXPECT_FLOAT_EQ(ProjectVector(D3DXVECTOR2(1, 2), m).x, 11);
  m._44 = 0; // w of the point is 0
  EXPECT_FLOAT_EQ(ProjectVector(D3DXVECTOR2(1, 2), m).x, 0);
  EXPECT_TRUE(PointWithinDistance(TPoint{0, 0}, 5, 3, 4));
  EXPECT_FALSE(PointWithinDistance(TPoint{0, 0}, 5, 4, 4));
}

TEST(PaperVectors, RoundingIsHalfToEvenAndNeverUndefined) {
  const struct {
    double In;
    int32_t Out;
  } cases[] = {{2.5, 2},
               {3.5, 4},
               {-2.5, -2},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {1e20, INT32_MAX},
               {-1e20, INT32_MIN},
               {std::numeric_limits<double>::infinity(), INT32_MAX}};
  for (const auto &c : cases) EXPECT_EQ(SafeRound(c.In), c.Out) << c.In;
  EXPECT_EQ(SafeDivide(1, 0), 0);
  EXPECT_EQ(ColorValueToARGB(D3DCOLORVALUE{0, 1, 0, 0.3f}), 0x4D00FF00u);
  EXPECT_EQ(ColorValueToARGB(D3DCOLORVALUE{0.75f, 0, 0, 0.5f}), 0x80BF0000u);
  EXPECT_EQ(ColorValueToARGB(D3DCOLORVALUE{2, -1, 0, 1}), 0xFFFF0000u);
}

// ---- Points and coordinates --------------------------------------------------------------------------------------

class PaperPoints : public TPaperTest {};

TEST_F(PaperPoints, VirtualCoordinatesFollowWidthHeightAndAspect) {
  // 640 x 480 with aspect 0.75: both axes scale by 640 / 10000.
  TZRPaperDot *dot = Paper->AddDot(5000, 2500, true);
  EXPECT_TRUE(Same(dot->Point(), TPoint{320, 160}));
  EXPECT_TRUE(Same(dot->FPoint->VirtualPoint(), TPoint{5000, 2500}));

  // A 16:9 picture under a 800 x 450 paper that still believes in 4:3: screen Y 450 is pixel 600 of 800.
  Paper->SetClientArea(Rect(0, 0, 800, 450));
  EXPECT_TRUE(Same(Paper->GetVirtualPoint(800, 450), TPoint{10000, 7500}));

  // Point correction: a picture 1000 wide re-centred on one 500 wide.
  Paper->SetClientArea(Rect(0, 0, 640, 480));
  Paper->SetPointCorrection(1000, 500);
  TZRPaperDot *corrected = Paper->AddDot(5000, 1000, true);
  EXPECT_TRUE(Same(corrected->Point(), TPoint{320, 128})); // virtual (5000, 2000) of the 500-wide picture

  EXPECT_EQ(Text(Paper->PointsFromNormalizedRange({{1, 1}, {0, 0.5f}})), "(639,479)(0,240)");
  const TZRDXRect unit = Paper->RectFromNormalizedRange(TZRDXRect(0, 0, 1, 1));
  EXPECT_EQ(unit, TZRDXRect(0, 0, 640, 480));
}

TEST_F(PaperPoints, AspectAndClientAreaChangesMoveThePointsOnce) {
  TZRPaperDot *dot = Paper->AddDot(320, 90, false);
  Paper->SetImageAspect(0.75);
  EXPECT_TRUE(Same(dot->Point(), TPoint{320, 90}));
  Paper->SetImageAspect(0.5625); // 480 / (640 x 0.5625) = 4 / 3
  EXPECT_TRUE(Same(dot->Point(), TPoint{320, 120}));
  Paper->SetClientArea(Rect(0, 0, 640, 480));
  EXPECT_TRUE(Same(dot->Point(), TPoint{320, 120}));
  Paper->SetClientArea(Rect(0, 0, 320, 240));
  EXPECT_TRUE(Same(dot->Point(), TPoint{160, 60}));
  // An area away from the origin: the point keeps its place relative to the area's edges, there and back.
  Paper->SetClientArea(Rect(100, 40, 260, 160));
  EXPECT_TRUE(Same(dot->Point(), TPoint{180, 70}));
  Paper->SetClientArea(Rect(0, 0, 320, 240));
  EXPECT_TRUE(Same(dot->Point(), TPoint{160, 60}));
}

// An aspect change while the area has no size, or runs the wrong way in one direction, has nothing to correct by:
// the shapes stay where they are, a rectangle's corners in their order.
TEST_F(PaperPoints, AnAspectChangeWithoutASizedAreaLeavesTheShapes) {
  for (const TRect area : {Rect(0, 0, 0, 0), Rect(0, 0, 640, 0), Rect(640, 0, 0, 480), Rect(0, 480, 640, 0)}) {
    SCOPED_TRACE(testing::Message() << area.left << "," << area.top << "," << area.right << "," << area.bottom);
    NewPaper(pmPolygon);
    TZRPaperRectangle *rect = Paper->AddRectangle(100, 60, 200, 90, false);
    Paper->SetClientArea(area);
    const std::string before = PaperState(*Paper);
    Paper->SetImageAspect(0.5625);
    rect->DoImageAspectChange();
    EXPECT_EQ(PaperState(*Paper).substr(PaperState(*Paper).find('\n')), before.substr(before.find('\n')));
  }
}

TEST_F(PaperPoints, BoundNeighboursAndIndexErrors) {
  TZRPaperPolygon *p = Paper->AddPolygon({{100, 100}, {5, 5}, {630, 5}}, false);
  EXPECT_TRUE(p->FPointsOutSide); // one inside the client area shrunk by 20, two not
  EXPECT_TRUE(Paper->AddPolygon({{5, 5}, {630, 5}, {5, 470}}, false)->FPointsOutSide == false);
  EXPECT_EQ(p->Bound(), Rect(5, 5, 630, 100));
  EXPECT_TRUE(Same(p->RotationCenter(), TPoint{245, 36}));
  EXPECT_EQ(p->GetNextPoint(p->Points(2)), p->Points(0));
  EXPECT_EQ(p->GetPrevPoint(p->Points(0)), p->Points(2));
  TZRPaperDot *other = Paper->AddDot(1, 1, false);
  EXPECT_EQ(p->GetNextPoint(other->FPoint), nullptr);
  EXPECT_THROW(p->GetPointByIndex(3), EListError);
  EXPECT_THROW(p->SetPoint(-1, 0, 0), EListError);

  p->Clear();
  p->CalculateBound(); // no points: the bound stays
  EXPECT_EQ(p->Bound(), Rect(5, 5, 630, 100));
  EXPECT_FALSE(p->IsReachMaxPointCount());
  EXPECT_TRUE(p->IsReachMinPointCount());
}

namespace {

// A polygon that counts its full bound calculations.
class TBoundCountingPolygon : public TZRPaperPolygon {
public:
  using TZRPaperPolygon::TZRPaperPolygon;
  void CalculateBound() override {
    ++Calculations;
    TZRPaperPolygon::CalculateBound();
  }
  int32_t Calculations = 0;
};

} // namespace

TEST_F(PaperPoints, TheBoundGrowsWithEachPointAsAFullCalculationWouldGiveIt) {
  // Points inside and outside the client area shrunk by 20, far apart and negative; after each add the bound,
  // its centre, the outside flag and the rotation centre equal a full calculation over the same points.
  const std::vector<TPoint> points = {{100, 100}, {5, 5},         {630, 5},  {320, 470}, {-2000000000, 7},
                                      {40, 40},   {2000000000, 9}, {50, 460}, {600, 30}};
  TBoundCountingPolygon grown(Owner.get(), Paper.get(), std::vector<TPoint>{}, false);
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    grown.AddPoint(points[i].x, points[i].y, false);
    TZRPaperPolygon whole(Owner.get(), Paper.get(), std::vector<TPoint>{}, false);
    for (size_t k = 0; k <= i; ++k) whole.FPoints.push_back(std::make_unique<TZRPaperPoint>(
                                        Paper.get(), Owner.get(), points[k].x, points[k].y, false));
    whole.CalculateBound();
    EXPECT_EQ(grown.Bound(), whole.Bound());
    EXPECT_TRUE(Same(grown.FBoundCenter, whole.FBoundCenter));
    EXPECT_EQ(grown.FPointsOutSide, whole.FPointsOutSide);
    EXPECT_TRUE(Same(grown.RotationCenter(), whole.RotationCenter()));
  }
  // Changes that the running bound does not follow make the next add calculate it whole.
  grown.SetPoint(1, 300, 300);
  grown.SetPoint(2, 300, 300); // the two points at the top, y = 5
  grown.AddPoint(310, 310, false);
  EXPECT_EQ(grown.Bound(), Rect(-2000000000, 7, 2000000000, 470));
  grown.Clear();
  grown.AddPoint(7, 8, false);
  EXPECT_EQ(grown.Bound(), Rect(7, 8, 7, 8));
}

TEST_F(PaperPoints, APointMovedThroughItselfMakesTheNextAddCalculateTheBoundWhole) {
  // Point 0 of the triangle goes from (100, 100) to (500, 400) by each of the point's own movers; the add
  // after it must give what a full calculation gives, not the bound and centre of the points as they were.
  D3DXMATRIX shift;
  D3DXMatrixIdentity(&shift);
  shift._41 = 400;
  shift._42 = 300;
  const std::pair<const char *, std::function<void(TZRPaperPoint &)>> moves[] = {
      {"SetPoint", [](TZRPaperPoint &p) { p.SetPoint(500, 400); }},
      {"OffsetPoint", [](TZRPaperPoint &p) { p.OffsetPoint(400, 300); }},
      {"SetX and SetY", [](TZRPaperPoint &p) { p.SetX(500), p.SetY(400); }},
      {"Transform", [&shift](TZRPaperPoint &p) { p.Transform(shift); }},
  };
  for (const auto &[name, move] : moves) {
    SCOPED_TRACE(name);
    TZRPaperPolygon *p = Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
    move(*p->Points(0));
    p->AddPoint(120, 120, false);
    EXPECT_EQ(p->Bound(), Rect(120, 100, 500, 400));
    EXPECT_TRUE(Same(p->RotationCenter(), TPoint{242, 205}));
  }
}

TEST_F(PaperPoints, AMaskOfSixteenThousandPointsIsBoundedOnceNotOncePerPoint) {
  std::vector<TPoint> ring;
  for (int32_t i = 0; i < 16384; ++i) ring.push_back(TPoint{320 + i % 200, 240 + (i * 7) % 150});
  TBoundCountingPolygon polygon(Owner.get(), Paper.get(), std::vector<TPoint>{}, false);
  for (const TPoint &p : ring) polygon.AddPoint(p.x, p.y, false);
  // Only the first point calculates the bound whole; each later one is taken in alone.
  EXPECT_EQ(polygon.Calculations, 1);
  EXPECT_EQ(polygon.Bound(), Rect(320, 240, 519, 389));
}

// ---- Hit tests ---------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, EachShapeIsHitWithinItsTolerance) {
  struct TCase {
    const char *Name;
    TZRPaperPoints *Shape;
    TPoint At;
    bool Hit;
  };
  TZRPaperDot *dot = Paper->AddDot(100, 100, false);
  TZRPaperLine *line = Paper->AddLine(100, 200, 200, 200, false);
  TZRPaperTripWire *wire = Paper->AddTripWire({{300, 100}, {400, 100}, {400, 200}}, false);
  TZRPaperRectangle *rect = Paper->AddRectangle(100, 300, 200, 400, false);
  ZRPtr<IZRData> flat = NewZRData();
  flat->WriteInteger("Left", 5);
  flat->WriteInteger("Right", 5);
  flat->WriteInteger("Bottom", 50);
  TZRPaperRectangle *empty = Paper->AddRectangle(flat, false);
  TZRPaperPolygon *chevron = Paper->AddPolygon({{300, 300}, {500, 350}, {300, 400}, {350, 350}}, false);
  const std::vector<TCase> cases = {
      {"dot at 5", dot, {105, 100}, true},
      {"dot beyond 5", dot, {104, 104}, false},
      {"line within 3", line, {150, 202}, true},
      {"line beyond 3", line, {150, 204}, false},
      {"line at 3, on the edge of its band", line, {150, 203}, false},
      {"line past its end", line, {90, 200}, false},
      {"wire, first section", wire, {350, 102}, true},
      {"wire, second section", wire, {402, 150}, true},
      {"wire, between sections", wire, {350, 150}, false},
      {"rectangle", rect, {150, 350}, true},
      {"beside the rectangle", rect, {250, 350}, false},
      {"empty rectangle", empty, {5, 20}, false},
      {"chevron", chevron, {450, 350}, true},
      {"chevron's notch", chevron, {320, 350}, false},
  };
  for (const TCase &c : cases) EXPECT_EQ(c.Shape->IsSelected(c.At.x, c.At.y), c.Hit) << c.Name;
  EXPECT_EQ(empty->GetPointCount(), 0);
  wire->IsSelected(402, 150);
  EXPECT_EQ(wire->LastSelectedSection(), 1);
  wire->IsSelected(399, 101); // by the corner, within 3 pixels of both sections: the first counts
  EXPECT_EQ(wire->LastSelectedSection(), 0);
  wire->IsSelected(0, 0);
  EXPECT_EQ(wire->LastSelectedSection(), -1);
  dot->SetEnabled(false);
  EXPECT_FALSE(dot->IsSelected(100, 100));
}

TEST_F(PaperPoints, FixedTolerancesDoNotFollowTheZoomButHandlesDo) {
  TZRVirtualPaper zoomed(Owner.get(), Rect(0, 0, kOwnerWidth, kOwnerHeight), pmPolygon, true);
  zoomed.SetZoomFactor(2);
  EXPECT_EQ(zoomed.ZoomFactor(), 2);
  zoomed.SetZoomFactor(0); // ignored: sizes are divided by it
  EXPECT_EQ(zoomed.ZoomFactor(), 2);
  TZRPaperDot *dot = zoomed.AddDot(100, 100, false);
  TZRPaperLine *line = zoomed.AddLine(100, 200, 200, 200, false);
  EXPECT_TRUE(dot->IsSelected(105, 100));
  EXPECT_TRUE(line->IsSelected(150, 202));
  // Handles: squares of half side 6 / zoom (3 at zoom 2).
  EXPECT_NE(line->GetSelectedPoint(102, 202), nullptr);
  EXPECT_EQ(line->GetSelectedPoint(104, 200), nullptr);
  EXPECT_NE(Paper->AddLine(100, 200, 200, 200, false)->GetSelectedPoint(104, 200), nullptr);
}

TEST_F(PaperPoints, ThresholdDirectionAndCorridorReportWhichPartWasHit) {
  TZRPaperThresholdDirection *d = Paper->AddThresholdedDirection(100, 100, 100, 0, 90, true);
  const struct {
    TPoint At;
    bool Hit;
    TZRPaperThresholdDirection::TZRSelectedDir Part;
  } arrows[] = {{{150, 105}, true, TZRPaperThresholdDirection::sdMain},
                {{103, 150}, true, TZRPaperThresholdDirection::sdTreshA}, // A points down the screen
                {{103, 50}, true, TZRPaperThresholdDirection::sdTreshB},
                {{106, 150}, false, TZRPaperThresholdDirection::sdNone}, // 4 pixels to either side, not 6
                {{94, 50}, false, TZRPaperThresholdDirection::sdNone},
                {{150, 110}, false, TZRPaperThresholdDirection::sdNone}};
  for (const auto &c : arrows) {
    EXPECT_EQ(d->IsSelected(c.At.x, c.At.y), c.Hit);
    EXPECT_EQ(d->SelectedDir(), c.Part);
  }

  TZRPaperPerspctivedDirection *c = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 4, 4, false);
  using P = TZRPaperPerspctivedDirection;
  const struct {
    TPoint At;
    bool Hit;
    P::TZRPersDirSelectedPart Part;
  } parts[] = {{{200, 398}, true, P::spBottomCounter},
               {{200, 202}, true, P::spTopCounter},
               {{200, 300}, true, P::spTopCounter}, // inside the outline: the part stays
               {{200, 185}, true, P::spTopCounter}, // the arrow head up to the tip at (200, 175)
               {{50, 300}, false, P::spNone}};
  for (const auto &p : parts) {
    EXPECT_EQ(c->IsSelected(p.At.x, p.At.y), p.Hit) << p.At.x << "," << p.At.y;
    EXPECT_EQ(c->SelectedPart(), p.Part) << p.At.x << "," << p.At.y;
  }
}

// ---- Data nodes --------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, DataNodesRoundTrip) {
  for (bool isVirtual : {false, true}) {
    SCOPED_TRACE(isVirtual);
    TZRPaperLine *line = Paper->AddLine(64, 32, 320, 96, false);
    TZRPaperLine *back = Paper->AddLine(line->SaveToZRData(isVirtual), isVirtual);
    EXPECT_EQ(Text(back->IntPoints()), "(64,32)(320,96)");

    TZRPaperPolygon *polygon = Paper->AddPolygon({{64, 32}, {320, 96}, {100, 400}}, false);
    EXPECT_EQ(Text(Paper->AddPolygon(polygon->SaveToZRData(isVirtual), isVirtual)->IntPoints()),
              "(64,32)(320,96)(100,400)");
    EXPECT_EQ(Text(Paper->AddPolygon(polygon->SaveToArray(isVirtual), isVirtual)->IntPoints()),
              "(64,32)(320,96)(100,400)");

    TZRPaperRectangle *rect = Paper->AddRectangle(64, 32, 320, 96, false);
    EXPECT_EQ(Text(Paper->AddRectangle(rect->SaveToZRData(isVirtual), isVirtual)->IntPoints()),
              "(64,32)(320,32)(320,96)(64,96)");
  }
  TZRPaperRectangle *rect = Paper->AddRectangle(64, 32, 320, 96, false);
  EXPECT_EQ(Text(Paper->AddRectangleWireFromArrayZRData(rect->SaveCoordsToArrayZRData())->IntPoints()),
            "(64,32)(320,32)(320,96)(64,96)");

  TZRPaperTripWire *wire = Paper->AddTripWire({{64, 32}, {320, 96}, {100, 400}}, false);
  int32_t n = 0;
  ZRPtr<IZRData> sections = wire->SaveCoordsToArrayZRData(n);
  EXPECT_EQ(sections->GetCount(), 2);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Text(Paper->AddTripWireFromArrayZRData(sections, true)->IntPoints()), "(64,32)(320,96)(100,400)");
  ZRPtr<IZRData> points = wire->SaveCoordsToZRData(n);
  EXPECT_EQ(points->GetCount(), 3);
  EXPECT_EQ(Text(Paper->AddTripWire(points, true)->IntPoints()), "(64,32)(320,96)(100,400)");

  TZRPaperPerspctivedDirection *corridor = Paper->AddPersDirection(320, 400, 64, 400, 256, 192, 128, 192, 2, 2, false);
  EXPECT_EQ(Text(Paper->AddPersDirection(corridor->SaveToZRData())->IntPoints()), "(320,400)(64,400)(128,192)(256,192)");
  // Loading into a corridor that has corners appends the node's, which become its corners.
  TZRPaperPerspctivedDirection *other = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 2, 2, false);
  corridor->LoadFromZRData(other->SaveToZRData());
  EXPECT_EQ(corridor->GetPointCount(), 8);
  EXPECT_EQ(Text(corridor->GetBottomCounterPolygon()), Text(other->GetBottomCounterPolygon()));
  EXPECT_EQ(Text(corridor->GetTopCounterPolygon()), Text(other->GetTopCounterPolygon()));
}

TEST_F(PaperPoints, ShortOrOversizedNodesLoadNothingOrClamp) {
  ZRPtr<IZRData> one = NewZRData();
  one->AddZRData()->WriteInteger("X", 5);
  TZRPaperLine *line = Paper->AddLine(one, false);
  EXPECT_EQ(line->GetPointCount(), 0);
  EXPECT_EQ(line->Length(), 0);
  EXPECT_FALSE(line->IsSelected(0, 0));

  ZRPtr<IZRData> three = NewZRData();
  for (int i = 0; i < 3; ++i) three->AddZRData()->WriteInteger("X", i);
  EXPECT_EQ(Paper->AddPersDirection(three), nullptr);
  TZRPaperPerspctivedDirection direct(Owner.get(), Paper.get(), three);
  EXPECT_EQ(direct.GetPointCount(), 0);
  EXPECT_FALSE(direct.Enabled());

  const int32_t count = Paper->GetObjectCount();
  int created = 0;
  Paper->FOnCreateObject = [&](TZRPaperPoints *) { ++created; };
  ZRPtr<IZRData> two = NewZRData();
  two->AddZRData();
  two->AddZRData();
  EXPECT_EQ(Paper->AddPolygon(ZRPtr<IZRData>(), true), nullptr);
  EXPECT_EQ(Paper->AddPolygon(two, true), nullptr);
  EXPECT_EQ(Paper->AddArrow({{0, 0}, {10, 0}}, false), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), count);
  EXPECT_EQ(created, 0);
  // Three points are the fewest an arrow is made of (one without a base side).
  TZRPaperArrow *triangle = Paper->AddArrow({{0, 0}, {10, 0}, {10, 10}}, false);
  ASSERT_NE(triangle, nullptr);
  EXPECT_EQ(triangle->GetPointCount(), 3);
  EXPECT_EQ(Paper->GetObjectCount(), count + 1);

  // 16-bit stores keep the low 16 bits: virtual 70000 is stored as 4464, -70000 as -4464.
  TZRPaperPolygon *far = Paper->AddPolygon({{4480, -4480}, {0, 0}, {10, 10}}, false);
  const TInt16Array stored = far->SaveToArray(true);
  ASSERT_EQ(stored.Length(), 6);
  EXPECT_EQ(far->SaveToZRData(true)->ReadZRData(0)->ReadInteger("X", 0), 70000);
  EXPECT_EQ(stored[0], 4464);
  EXPECT_EQ(stored[1], -4464);
  EXPECT_EQ(far->SaveToArray(false)[0], 4480);
}

TEST_F(PaperPoints, ItemsThatAreNotNodesAreNoPoints) {
  // Point nodes with a number between them, as a damaged or foreign record may hold: the number is no point.
  auto points = [](std::initializer_list<TPoint> APoints, const char *AX, const char *AY) {
    ZRPtr<IZRData> node = NewZRData();
    for (const TPoint &p : APoints) {
      ZRPtr<IZRData> child = node->AddZRData();
      child->WriteInteger(AX, p.x);
      child->WriteInteger(AY, p.y);
      if (node->GetCount() == 1) node->WriteInteger("Stray", 7);
    }
    return node;
  };
  const ZRPtr<IZRData> plain = points({{10, 10}, {50, 10}, {30, 40}}, "X", "Y");
  ASSERT_EQ(plain->GetCount(), 4);
  TZRPaperPolygon polygon(Owner.get(), Paper.get(), plain, false);
  EXPECT_EQ(Text(polygon.IntPoints()), "(10,10)(50,10)(30,40)");
  TZRPaperTripWire wire(Owner.get(), Paper.get(), plain, false, false);
  EXPECT_EQ(Text(wire.IntPoints()), "(10,10)(50,10)(30,40)");
  ZRPtr<IZRData> sections = points({{10, 10}, {50, 10}}, "X1", "Y1");
  sections->ReadZRData(0)->WriteInteger("X0", 2);
  sections->ReadZRData(0)->WriteInteger("Y0", 3);
  TZRPaperTripWire wireBySections(Owner.get(), Paper.get(), sections, false, true);
  EXPECT_EQ(Text(wireBySections.IntPoints()), "(2,3)(10,10)(50,10)");
  // A line or a corridor missing one of the nodes it needs loads no point at all.
  TZRPaperLine line(Owner.get(), Paper.get(), points({{10, 10}, {50, 10}}, "X", "Y"), false);
  EXPECT_EQ(line.GetPointCount(), 0);
  TZRPaperPerspctivedDirection corridor(Owner.get(), Paper.get(),
                                        points({{1, 1}, {2, 2}, {3, 3}, {4, 4}}, "X", "Y"));
  EXPECT_EQ(corridor.GetPointCount(), 0);
  // The paper counts a node's points, not its items: two points and a number add no polygon, nor do three
  // numbers; the three points with a number between them add the triangle.
  const int32_t shapes = Paper->GetObjectCount();
  ZRPtr<IZRData> numbers = NewZRData();
  for (int i = 0; i < 3; ++i) numbers->AddInteger(i);
  EXPECT_EQ(Paper->AddPolygon(numbers, false), nullptr);
  EXPECT_EQ(Paper->AddPolygon(points({{10, 10}, {50, 10}}, "X", "Y"), false), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), shapes);
  TZRPaperPolygon *added = Paper->AddPolygon(plain, false);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(Text(added->IntPoints()), "(10,10)(50,10)(30,40)");
}

// ---- Direction ---------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, DirectionTurnsTowardsTheMouseAndKeepsItsEndsTwentyPixelsApart) {
  TZRPaperDirection *d = Paper->AddDirection(100, 100, 200, 100, false);
  d->PointTo(100, 100); // the start itself: no direction to turn to
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(200,100)");

  d->SetMode(pdmTurn); // the owner's turn mode
  d->OnMouseMove(nullptr, 0, 100, 180);
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(100,180)");
  EXPECT_FLOAT_EQ(d->Direction().y, 80);
  EXPECT_EQ(d->Bound(), Rect(100, 100, 100, 180));
  d->OnMouseMove(nullptr, 0, 110, 105); // 11 pixels from the start: refused
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(100,180)");
  d->OnMouseMove(nullptr, 0, 100, 119); // 19 pixels: refused
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(100,180)");
  d->OnMouseMove(nullptr, 0, 100, 120); // 20 pixels: taken
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(100,120)");
  d->OnMouseMove(nullptr, 0, 100, 180);
  d->OnMouseUp(nullptr, mbLeft, 0, 110, 105);

  // Dragging the end's handle to within 20 pixels of the start leaves both ends, and the bound, as they were.
  d->OnMouseDown(nullptr, mbLeft, 0, 100, 180);
  ASSERT_EQ(d->Mode(), pdmPoint);
  d->OnMouseMove(nullptr, 0, 105, 110);
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(100,180)");
  EXPECT_EQ(d->Bound(), Rect(100, 100, 100, 180));
  d->OnMouseMove(nullptr, 0, 160, 100);
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(160,100)");
}

// ---- Threshold direction -----------------------------------------------------------------------------------------

TEST_F(PaperPoints, ThresholdDirectionAnglesAndWidths) {
  TZRPaperThresholdDirection *d = Paper->AddThresholdedDirection(100, 100, 130, 0, 90, true);
  EXPECT_TRUE(Same(d->FEnd->Point(), TPoint{230, 100}));
  EXPECT_NEAR(d->FTresholdDirA.x, 0, 1e-4);
  EXPECT_NEAR(d->FTresholdDirA.y, 104, 1e-4); // down the screen
  EXPECT_NEAR(d->FTresholdDirB.y, -104, 1e-4);
  EXPECT_NEAR(d->FMainWidth, 130 / 12.0, 1e-5);
  EXPECT_NEAR(d->FTresholdWidth, 130 / 15.0, 1e-5);
  EXPECT_NEAR(d->DirectionTresholdInDegress(), 90, 1e-4);
  TZRPaperThresholdDirection *wide = Paper->AddThresholdedDirection(100, 100, 300, 0, 0, false);
  EXPECT_EQ(wide->FMainWidth, 13);
  EXPECT_EQ(wide->FTresholdWidth, 10);

  TZRPaperThresholdDirection *plain = Paper->AddThresholdedDirection(10, 20, 50);
  EXPECT_NEAR(plain->DirectionInDegress(), 0, 1e-4);
  EXPECT_NEAR(plain->DirectionTresholdInDegress(), 0, 1e-4);
  EXPECT_FALSE(plain->FShowTreshold);

  d->SetDirectionInDegress(90);
  EXPECT_TRUE(Same(d->FEnd->Point(), TPoint{100, -30})); // straight up
  EXPECT_NEAR(d->DirectionInDegress(), 90, 1e-4);
  EXPECT_EQ(DegreeText(89.6), "90\u00B0");
  EXPECT_EQ(DegreeText(0.4), "0\u00B0");
}

TEST_F(PaperPoints, ThresholdArrowsTurnAndMirror) {
  TZRPaperThresholdDirection *d = Paper->AddThresholdedDirection(100, 100, 130, 0, 30, true);
  // Turning the main arrow straight down turns both thresholds with it.
  ASSERT_TRUE(d->IsSelected(200, 101));
  d->SetDirByCoord(100, 300);
  EXPECT_NEAR(d->DirectionInDegress(), 270, 1e-3);
  EXPECT_NEAR(d->DirectionTresholdInDegress(), 30, 1e-3);
  EXPECT_NEAR(d->FTresholdDirA.x, -d->FTresholdDirB.x, 1e-3);

  TZRPaperThresholdDirection *e = Paper->AddThresholdedDirection(100, 100, 130, 0, 90, true);
  ASSERT_TRUE(e->IsSelected(101, 160));
  ASSERT_EQ(e->SelectedDir(), TZRPaperThresholdDirection::sdTreshA);
  e->SetDirByCoord(200, 200); // 45 degrees below the main arrow: B mirrors above it
  EXPECT_NEAR(e->DirectionTresholdInDegress(), 45, 1e-3);
  EXPECT_NEAR(e->FTresholdDirB.x, e->FTresholdDirA.x, 1e-3);
  EXPECT_NEAR(e->FTresholdDirB.y, -e->FTresholdDirA.y, 1e-3);
  e->SetDirByCoord(0, 200); // 135 degrees: both back to 90
  EXPECT_NEAR(e->DirectionTresholdInDegress(), 90, 1e-3);
  EXPECT_NEAR(e->FTresholdDirB.y, -104, 1e-3);

  // A press on the start's handle moves the whole shape; a left press on the main arrow beyond it turns it; a right
  // press there starts nothing.
  TZRPaperThresholdDirection *f = Paper->AddThresholdedDirection(300, 300, 100, 0, 30, false);
  f->OnMouseDown(Owner.get(), mbLeft, 0, 305, 302);
  EXPECT_EQ(f->Mode(), pdmMove);
  f->OnMouseMove(Owner.get(), 0, 315, 312);
  f->OnMouseUp(Owner.get(), mbLeft, 0, 315, 312);
  EXPECT_EQ(f->GetIntPointByIndex(0).x, 310);
  EXPECT_EQ(f->GetIntPointByIndex(1).y, 310);
  f->OnMouseDown(Owner.get(), mbRight, 0, 380, 310);
  EXPECT_EQ(f->Mode(), pdmIdle);
  f->OnMouseDown(Owner.get(), mbLeft, 0, 380, 310);
  EXPECT_EQ(f->Mode(), pdmTurn);
  f->OnMouseMove(Owner.get(), 0, 310, 500);
  EXPECT_NEAR(f->DirectionInDegress(), 270, 1e-3);
}

// ---- Arrow -------------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, ArrowRunsFromTheBaseSideToTheEndSide) {
  auto *arrow = Paper->AddObject(std::make_unique<TZRPaperArrow>(Owner.get(), Paper.get(), 0, 0, 100, 40, false));
  EXPECT_EQ(arrow->FColor, 0u); // an arrow keeps no polygon colours
  EXPECT_TRUE(arrow->IsSelected(50, 20));
  EXPECT_EQ(arrow->Dir().x, 0);
  EXPECT_EQ(arrow->Dir().y, -40);
  EXPECT_EQ(arrow->FArrowPoints.size(), 8u);
  arrow->SetEndPoint(50, 40); // on the base side's middle
  EXPECT_EQ(Text(arrow->IntPoints()), "(0,0)(100,0)(100,40)(0,40)");
  arrow->SetEndPoint(50, -60);
  EXPECT_EQ(Text(arrow->IntPoints()), "(0,-60)(100,-60)(100,40)(0,40)");
  arrow->SetRenderMode(ArrowModeBit(rmConfigure));
  EXPECT_TRUE(arrow->IsSelected(5, -55)); // the box corner
  arrow->ComputeArrowPoints(arrow->IntPoints());
  EXPECT_FLOAT_EQ(arrow->GetLength(), 100);
}

// ---- Mouse editing -----------------------------------------------------------------------------------------------

TEST_F(PaperPoints, RightClicksRemoveAndInsertPointsWhereTheShapeAllows) {
  TZRPaperPolygon *triangle = Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
  triangle->OnMouseDown(nullptr, mbRight, 0, 100, 100); // three points are the least: the point is dragged
  EXPECT_EQ(triangle->GetPointCount(), 3);
  EXPECT_EQ(triangle->Mode(), pdmPoint);
  triangle->OnMouseUp(nullptr, mbRight, 0, 100, 100);
  triangle->OnMouseDown(nullptr, mbRight, 0, 150, 100); // on an edge: a new point
  EXPECT_EQ(Text(triangle->IntPoints()), "(100,100)(150,100)(200,100)(150,200)");

  TZRPaperTripWire *wire = Paper->AddTripWire({{100, 300}, {200, 300}, {300, 300}}, false);
  wire->OnMouseDown(nullptr, mbRight, 0, 200, 300);
  EXPECT_EQ(Text(wire->IntPoints()), "(100,300)(300,300)");
}

TEST_F(PaperPoints, RightClicksNeitherRemoveNorInsertArrowCorners) {
  // A right click on a corner and one on an edge: the arrow keeps its four corners, so it can still be
  // reshaped and still runs from its base side to its end side.
  TZRPaperArrow *arrow = Paper->AddArrow({{100, 100}, {200, 100}, {200, 300}, {100, 300}}, false);
  arrow->OnMouseDown(nullptr, mbRight, 0, 100, 100);
  arrow->OnMouseUp(nullptr, mbRight, 0, 100, 100);
  arrow->OnMouseDown(nullptr, mbRight, 0, 200, 200);
  arrow->OnMouseUp(nullptr, mbRight, 0, 200, 200);
  EXPECT_EQ(Text(arrow->IntPoints()), "(100,100)(200,100)(200,300)(100,300)");
  arrow->ComputeArrowPoints(arrow->IntPoints());
  EXPECT_EQ(arrow->Dir().x, 0);
  EXPECT_EQ(arrow->Dir().y, -200);
  arrow->SetEndPoint(150, 0);
  EXPECT_EQ(Text(arrow->IntPoints()), "(100,0)(200,0)(200,300)(100,300)");
}

TEST_F(PaperPoints, CancelledMoveGoesBackByWhatTheStepsApplied) {
  // Held inside the client area, the second step would take the square far out and moves nothing; the right
  // click undoes the 20 pixels the first step moved, not the mouse's way from the press.
  Paper->SetHoldObjectsInsideClientArea(true);
  TZRPaperPolygon *square = Paper->AddPolygon({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, false);
  square->OnMouseMove(nullptr, 0, 150, 150); // hovering where the press comes
  square->OnMouseDown(nullptr, mbLeft, 0, 150, 150);
  ASSERT_EQ(square->Mode(), pdmMove);
  square->OnMouseMove(nullptr, 0, 150, 130);
  EXPECT_EQ(square->Bound(), Rect(100, 80, 200, 180));
  square->OnMouseMove(nullptr, 0, 150, -400);
  EXPECT_EQ(square->Bound(), Rect(100, 80, 200, 180));
  square->OnMouseDown(nullptr, mbRight, 0, 150, -400);
  EXPECT_EQ(Text(square->IntPoints()), "(100,100)(200,100)(200,200)(100,200)");
  EXPECT_EQ(square->Mode(), pdmIdle);
}

TEST_F(PaperPoints, RotationRingTurnsTheShapeAndRightClickUndoes) {
  const std::vector<TPoint> square = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
  TZRPaperPolygon *p = Paper->AddPolygon(square, false);
  p->OnMouseDown(nullptr, mbLeft, 0, 151, 150); // within 2 of the centre: not the ring, so the body moves
  EXPECT_EQ(p->Mode(), pdmMove);
  p->OnMouseUp(nullptr, mbLeft, 0, 151, 150);

  p->OnMouseDown(nullptr, mbLeft, 0, 154, 150);
  ASSERT_EQ(p->Mode(), pdmRotate);
  p->OnMouseMove(nullptr, 0, 150, 154); // a quarter turn about the press position
  EXPECT_TRUE(Same(p->GetIntPointByIndex(0), TPoint{204, 96}));
  p->OnMouseDown(nullptr, mbRight, 0, 150, 154);
  EXPECT_EQ(Text(p->IntPoints()), Text(square));
  EXPECT_EQ(p->Mode(), pdmIdle);

  p->OnMouseDown(nullptr, mbLeft, 0, 154, 150);
  p->OnMouseMove(nullptr, 0, 150, 154);
  p->OnMouseUp(nullptr, mbLeft, 0, 150, 154);
  for (const auto &point : p->FPoints) {
    EXPECT_EQ(point->FOrigX, point->FX);
    EXPECT_EQ(point->FOrigY, point->FY);
  }
}

TEST_F(PaperPoints, EdgeDragStaysInsideTheOwner) {
  TZRPaperRectangle *r = Paper->AddRectangle(100, 100, 200, 200, false);
  r->OnMouseDown(nullptr, mbLeft, 0, 150, 100);
  ASSERT_EQ(r->Mode(), pdmEdge);
  r->OnMouseMove(nullptr, 0, 150, -5);
  EXPECT_EQ(r->Top(), 100);
  r->OnMouseMove(nullptr, 0, 150, 50);
  EXPECT_EQ(r->Top(), 50);
  EXPECT_EQ(r->Bottom(), 200);
}

TEST_F(PaperPoints, RectangleStaysRectangularAndScalesAboutItsCentre) {
  TZRPaperRectangle *r = Paper->AddRectangle(100, 100, 200, 200, false);
  r->OnMouseDown(nullptr, mbLeft, 0, 100, 100);
  ASSERT_EQ(r->Mode(), pdmPoint);
  r->OnMouseMove(nullptr, 0, 250, 100); // the top-left corner past the top-right one
  EXPECT_EQ(r->Left(), 200);
  EXPECT_EQ(r->Right(), 250);
  EXPECT_EQ(r->Rectangle(), TZRDXRect(200, 100, 250, 200));
  r->OnMouseUp(nullptr, mbLeft, 0, 250, 100);

  TZRPaperRectangle *s = Paper->AddRectangle(100, 100, 200, 200, false);
  s->FSymetricScale = true;
  s->OnMouseDown(nullptr, mbLeft, 0, 200, 200);
  s->OnMouseMove(nullptr, 0, 220, 230);
  EXPECT_EQ(s->Bound(), Rect(90, 85, 210, 215)); // the centre stays at (150, 150)

  TZRPaperRectangle *t = Paper->AddRectangle(100, 100, 200, 200, false);
  t->SetLeft(90);
  EXPECT_EQ(t->Rectangle(), TZRDXRect(90, 100, 200, 200));
  t->FSymetricScale = true;
  t->SetTop(80);
  EXPECT_EQ(t->Rectangle(), TZRDXRect(90, 80, 200, 220));
}

// After every step of a corner drag the corners are in geometric order, also when the dragged corner passes
// the opposite side: the release stores, and an edge set later moves, the edge the user sees.
TEST_F(PaperPoints, ARectangleDraggedByACornerPastTheOppositeSideIsNeverInsideOut) {
  const struct {
    TPoint From, Press, To;
    TZRDXRect Want;
  } cases[] = {
      {{100, 100}, {200, 100}, {200, 250}, TZRDXRect(100, 200, 200, 250)}, // top right below the bottom
      {{300, 100}, {400, 200}, {250, 200}, TZRDXRect(250, 100, 300, 200)}, // bottom right left of the left side
      {{100, 100}, {100, 200}, {250, 50}, TZRDXRect(200, 50, 250, 100)},   // bottom left past both
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Text(std::vector<TPoint>{c.Press, c.To}));
    TZRPaperRectangle *r = Paper->AddRectangle(c.From.x, c.From.y, c.From.x + 100, c.From.y + 100, false);
    r->OnMouseDown(nullptr, mbLeft, 0, c.Press.x, c.Press.y);
    ASSERT_EQ(r->Mode(), pdmPoint);
    r->OnMouseMove(nullptr, 0, c.To.x, c.To.y);
    r->OnMouseUp(nullptr, mbLeft, 0, c.To.x, c.To.y);
    EXPECT_EQ(r->Rectangle(), c.Want);
    const ZRPtr<IZRData> node = r->SaveToZRData(false);
    EXPECT_LT(node->ReadInteger("Left", 0), node->ReadInteger("Right", 0));
    EXPECT_LT(node->ReadInteger("Top", 0), node->ReadInteger("Bottom", 0));
    r->SetLeft(int32_t(c.Want.FLeft) + 10);
    EXPECT_EQ(r->Rectangle(), TZRDXRect(c.Want.FLeft + 10, c.Want.FTop, c.Want.FRight, c.Want.FBottom));
  }
}

// An edge drag moves the edge across its own direction only, also when the rectangle is flattened to a line and
// the edge has no length to tell its direction by (an image aspect far beyond any picture's flattens it so).
TEST_F(PaperPoints, ARectanglesEdgeMovesOnlyAcrossItselfEvenWithoutLength) {
  const struct {
    const char *Name;
    TZRDXRect From;
    int Edge; // the corner the edge starts at, in the corners' order
    TPoint To;
    TZRDXRect Want;
  } cases[] = {
      {"right side of a box", TZRDXRect(100, 100, 200, 200), 1, {260, 170}, TZRDXRect(100, 100, 260, 200)},
      {"bottom of a box", TZRDXRect(100, 100, 200, 200), 2, {120, 240}, TZRDXRect(100, 100, 200, 240)},
      {"right side of a flat rectangle", TZRDXRect(100, 150, 200, 150), 1, {250, 200}, TZRDXRect(100, 150, 250, 150)},
      {"left side of a flat rectangle", TZRDXRect(100, 150, 200, 150), 3, {60, 90}, TZRDXRect(60, 150, 200, 150)},
      {"top of a thin rectangle", TZRDXRect(150, 100, 150, 200), 0, {190, 80}, TZRDXRect(150, 80, 150, 200)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRPaperRectangle *r = Paper->AddRectangle(int32_t(c.From.FLeft), int32_t(c.From.FTop), int32_t(c.From.FRight),
                                               int32_t(c.From.FBottom), false);
    ASSERT_EQ(r->Rectangle(), c.From);
    r->SetMode(pdmEdge);
    r->FSelectedEdge = r->FCorners[size_t(c.Edge)];
    r->OnMouseMove(nullptr, 0, c.To.x, c.To.y);
    EXPECT_EQ(r->Rectangle(), c.Want);
    const auto &k = r->FCorners;
    EXPECT_TRUE(k[0]->FY == k[1]->FY && k[2]->FY == k[3]->FY && k[0]->FX == k[3]->FX && k[1]->FX == k[2]->FX)
        << "out of shape: " << Text(r->IntPoints());
    r->SetMode(pdmIdle);
  }
}

TEST_F(PaperPoints, CancelledRectangleDragsPutTheWholeRectangleBack) {
  // A corner dragged past its neighbour (the corners change places), the same symmetrically, and a move along
  // a wire: the right click leaves the rectangle exactly as the press found it.
  TZRPaperTripWire *wire = Paper->AddTripWire({{0, 300}, {600, 300}}, false);
  const struct {
    const char *Name;
    bool Symmetric, OnWire;
    TPoint Press, Drag;
  } cases[] = {
      {"corner", false, false, {100, 100}, {250, 130}},
      {"symmetric corner", true, false, {200, 200}, {220, 230}},
      {"move along a wire", false, true, {150, 150}, {190, 170}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRPaperRectangle *r = Paper->AddRectangle(100, 100, 200, 200, false);
    r->SetSymetricScale(c.Symmetric);
    if (c.OnWire) r->SetMovingLine(wire);
    const double onWire = r->PosOnLine();
    r->OnMouseMove(nullptr, 0, c.Press.x, c.Press.y);
    r->OnMouseDown(nullptr, mbLeft, 0, c.Press.x, c.Press.y);
    ASSERT_NE(r->Mode(), pdmIdle);
    r->OnMouseMove(nullptr, 0, c.Drag.x, c.Drag.y);
    ASSERT_NE(Text(r->IntPoints()), "(100,100)(200,100)(200,200)(100,200)");
    r->OnMouseDown(nullptr, mbRight, 0, c.Drag.x, c.Drag.y);
    EXPECT_EQ(r->Mode(), pdmIdle);
    EXPECT_EQ(Text(r->IntPoints()), "(100,100)(200,100)(200,200)(100,200)");
    EXPECT_EQ(r->Rectangle(), TZRDXRect(100, 100, 200, 200));
    EXPECT_EQ(r->Bound(), Rect(100, 100, 200, 200));
    if (c.OnWire) EXPECT_DOUBLE_EQ(r->PosOnLine(), onWire);
  }
}

TEST_F(PaperPoints, ARectangleSetByItsEdgesScalesAboutItsNewCentre) {
  TZRPaperRectangle *r = Paper->AddRectangle(100, 100, 200, 200, false);
  r->SetRectangle(TZRDXRect(300, 300, 400, 400));
  EXPECT_EQ(r->Bound(), Rect(300, 300, 400, 400));
  r->SetRight(420);
  EXPECT_EQ(r->Bound(), Rect(300, 300, 420, 400));
  r->SetSymetricScale(true);
  r->OnMouseDown(nullptr, mbLeft, 0, 420, 400);
  ASSERT_EQ(r->Mode(), pdmPoint);
  r->OnMouseMove(nullptr, 0, 430, 410);
  EXPECT_EQ(r->Bound(), Rect(295, 295, 425, 405)); // the centre stays at (360, 350)
}

// ---- Trip wire ---------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, TripWireKeepsItsOwnArraysAndNames) {
  TZRPaperTripWire *wire = Paper->AddTripWire({{0, 0}, {10, 0}}, false);
  TZRColorArray colors = {1, 2};
  TZRDirectXResourceIDArray icons = {7, -1};
  wire->SetLineColors(&colors);
  wire->SetLineIcons(&icons);
  colors[0] = 99;
  icons.clear();
  EXPECT_EQ((*wire->LineColors())[0], 1u);
  EXPECT_EQ(wire->LineIcons()->size(), 2u);
  wire->SetLineColors(nullptr);
  EXPECT_FALSE(wire->LineColors().has_value());

  wire->SetCounterNames(true, "", "In");
  EXPECT_EQ(wire->FRTLName, "RTL");
  EXPECT_EQ(wire->FLTRName, "In");
  wire->SetCounterVisible("In", false);
  EXPECT_FALSE(wire->FLTRVisible);
  EXPECT_TRUE(wire->FRTLVisible);
  wire->SetMaxLength(3);
  EXPECT_EQ(wire->MaxLength(), 4);
}

// ---- Corridor ----------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, CorridorIsValidWithItsCornersRunningAsDrawnWithTheMouse) {
  const struct {
    const char *Name;
    std::vector<int32_t> Corners; // start A, start B, end A, end B
    bool Valid;
  } cases[] = {
      {"drawn with the mouse", {300, 400, 100, 400, 260, 200, 140, 200}, true},
      // The signed corner angles are above 160 degrees: drawn in red.
      {"the other way round", {100, 400, 300, 400, 140, 200, 260, 200}, false},
      {"end line 15 long", {300, 400, 100, 400, 210, 200, 195, 200}, false},
      {"start line 15 long", {208, 400, 193, 400, 260, 200, 140, 200}, false},
      {"start line 16 long", {208, 400, 192, 400, 260, 200, 140, 200}, true},
      {"bent", {300, 400, 100, 400, 90, 200, 330, 200}, false},
  };
  for (const auto &c : cases) {
    const auto &v = c.Corners;
    TZRPaperPerspctivedDirection *d = Paper->AddPersDirection(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], 2, 2, false);
    EXPECT_EQ(d->Valid(), c.Valid) << c.Name;
  }
  TZRPaperPerspctivedDirection *d = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 2, 2, false);
  EXPECT_FLOAT_EQ(d->PeakPoint().x, 200);
  EXPECT_FLOAT_EQ(d->PeakPoint().y, 175);
  // Its direction: half the way from the start line's middle to the end line's.
  EXPECT_FLOAT_EQ(d->Dir().x, 0);
  EXPECT_FLOAT_EQ(d->Dir().y, -100);
  // Strips two pixels high, measured at right angles to their lines.
  EXPECT_EQ(Text(d->GetBottomCounterPolygon()), "(100,400)(300,400)(300,398)(100,398)");
  EXPECT_EQ(Text(d->GetTopCounterPolygon()), "(140,200)(140,202)(260,202)(260,200)");
}

TEST_F(PaperPoints, CorridorStripWidthsOfThePixelFormPairTheStartThicknessWithTheTopStrip) {
  TZRPaperPerspctivedDirection *pixels = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 10, 30, false);
  EXPECT_EQ(pixels->TopLineWidth(), 10);
  EXPECT_EQ(pixels->BottomLineWidth(), 30);
  // 640 pixels wide: virtual 1000 is 64 pixels, virtual 3000 is 192.
  TZRPaperPerspctivedDirection *metadata =
      Paper->AddPersDirection(4688, 6250, 1563, 6250, 4063, 3125, 2188, 3125, 1000, 3000, true);
  EXPECT_EQ(metadata->BottomLineWidth(), 64);
  EXPECT_EQ(metadata->TopLineWidth(), 192);
}

TEST_F(PaperPoints, CorridorGrowsFromItsStartLineAndKeepsBandsByName) {
  auto *d = Paper->AddObject(
      std::make_unique<TZRPaperPerspctivedDirection>(Owner.get(), Paper.get(), 100, 100, 100, 100, false));
  d->SetFirstEndPoint(100, 100); // on start A: nothing
  EXPECT_EQ(d->GetPointCount(), 2);
  d->SetFirstEndPoint(200, 100);
  EXPECT_EQ(Text(d->IntPoints()), "(100,100)(200,100)(200,250)(100,250)");
  EXPECT_TRUE(d->HasCorners());

  // A band that only keeps what it was told (its enabled and visible states).
  class TNullBand : public TZRCorridorBand {
  public:
    void Draw(TZRDirectX *) override {}
    bool SetMouseCursor(int32_t, int32_t, TCursor &) override { return false; }
    bool OnMouseDown(int32_t, int32_t) override { return false; }
    bool OnMouseMove(int32_t, int32_t) override { return false; }
    void UpDate(int32_t, int32_t) override {}
    void UpDateA() override {}
    void UpDateB() override {}
    bool FitToCorridor() override { return true; }
    void SetEnabled(bool AValue) override { Enabled = AValue; }
    void SetVisible(bool AValue) override { Visible = AValue; }
    bool Enabled = true, Visible = true;
  };
  TZRCorridorBand *first = d->InsertBand("Zone", std::make_unique<TNullBand>());
  EXPECT_EQ(d->InsertBand("Zone", std::make_unique<TNullBand>()), first);
  EXPECT_EQ(d->BandCount(), 1);
  EXPECT_EQ(d->FindBand("zone"), nullptr); // names compare exactly
  auto *zone = static_cast<TNullBand *>(first);
  // The state and visibility go to the band of that name only; other names, "zone" among them, are ignored.
  for (const char *other : {"Other", "zone"}) {
    d->SetCalibrationState(other, false);
    d->SetCalibrationVisible(other, false);
  }
  EXPECT_TRUE(zone->Enabled);
  EXPECT_TRUE(zone->Visible);
  d->SetCalibrationState("Zone", false);
  EXPECT_FALSE(zone->Enabled);
  EXPECT_TRUE(zone->Visible);
  d->SetCalibrationVisible("Zone", false);
  EXPECT_FALSE(zone->Visible);
}

// ---- The paper ---------------------------------------------------------------------------------------------------

TEST_F(PaperPoints, AddsSelectWithoutClearingTheShapesOwnFlag) {
  std::vector<TZRPaperPoints *> created, selected;
  Paper->FOnCreateObject = [&](TZRPaperPoints *s) { created.push_back(s); };
  Paper->FOnSelectionChange = [&](TZRPaperPoints *s) { selected.push_back(s); };
  TZRPaperTripWire *wire = Paper->AddTripWire({{0, 0}, {10, 10}}, false);
  EXPECT_EQ(Paper->Selected(), wire);
  EXPECT_TRUE(wire->Selected());
  Paper->SetSelected(nullptr);
  EXPECT_EQ(Paper->Selected(), nullptr);
  EXPECT_TRUE(wire->Selected());
  EXPECT_EQ(created, std::vector<TZRPaperPoints *>{wire});
  EXPECT_EQ(selected, (std::vector<TZRPaperPoints *>{wire, nullptr}));

  int changedTo = -1;
  Paper->FOnLayerChange = [&](int32_t ALayer) { changedTo = ALayer; };
  Paper->FLayerCount = 2;
  wire->SetLayer(1);
  Paper->SetSelected(wire);
  EXPECT_EQ(Paper->CurrentLayer(), 1);
  EXPECT_EQ(changedTo, 1);
  Paper->SetCurrentLayer(2, false); // no such layer
  EXPECT_EQ(Paper->CurrentLayer(), 1);
}

TEST_F(PaperPoints, LookupsCountSubclassesAndReturnNilOutOfRange) {
  Paper->AddLine(0, 0, 10, 0, false);
  Paper->AddDirection(0, 0, 30, 0, false);
  Paper->AddThresholdedDirection(0, 0, 30);
  Paper->AddPolygon({{0, 0}, {10, 0}, {5, 5}}, false);
  Paper->AddArrow({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false);
  Paper->AddRectangle(0, 0, 10, 10, false);
  EXPECT_EQ(Paper->GetObjectCountByClass(&IsPaperClass<TZRPaperLine>), 3);
  EXPECT_EQ(Paper->GetObjectCountByClass(&IsPaperClass<TZRPaperPolygon>), 2);
  EXPECT_NE(Paper->GetLine(2), nullptr);
  EXPECT_EQ(Paper->GetLine(3), nullptr);
  EXPECT_NE(dynamic_cast<TZRPaperArrow *>(Paper->GetPolygon(1)), nullptr);
  EXPECT_EQ(Paper->GetDirection(1), nullptr);
  EXPECT_EQ(Paper->GetObject(-1), nullptr);
  EXPECT_EQ(Paper->GetObject(Paper->GetObjectCount()), nullptr);
  EXPECT_EQ(Paper->GetObjectCountByLayer(0), 6);
  // 640 pixels: virtual (0, 0) and (156, 0) are the pixels of the first line.
  EXPECT_EQ(Paper->GetLineByVirtualCoords(TPoint{0, 0}, TPoint{156, 0}), Paper->GetLine(0));
  EXPECT_EQ(Paper->GetLineByVirtualCoords(TPoint{0, 0}, TPoint{157, 9}), nullptr);
  EXPECT_EQ(Paper->GetObject(5)->GetIndex(), 5);
}

TEST_F(PaperPoints, LinesAreLookedUpByVirtualCoordinatesOfTheOwnersWidth) {
  // A paper of half the owner's width: the same pixels are other virtual coordinates for the paper than for
  // the owner, and the lookup takes the owner's.
  NewPaper(pmLine);
  Paper->SetClientArea(Rect(0, 0, 320, 240));
  ASSERT_EQ(Paper->GetOwnerWidth(), 320);
  TZRPaperLine *line = Paper->AddLine(40, 20, 200, 120, false);
  const TPoint a{40, 20}, b{200, 120};
  EXPECT_EQ(Paper->GetLineByVirtualCoords(VirtualPointFromPixel(a, 640), VirtualPointFromPixel(b, 640)),
            line);
  EXPECT_EQ(Paper->GetLineByVirtualCoords(VirtualPointFromPixel(a, 320), VirtualPointFromPixel(b, 320)),
            nullptr);
}

TEST_F(PaperPoints, PaintDrawsOtherLayersFirstAndFiltersKinds) {
  std::vector<std::string> log;
  Paper->FLayerCount = 4;
  auto add = [&](const char *AName, int32_t ALayer, TZRVirtualPaperMode AKind) {
    auto *s = Paper->AddObject(std::make_unique<TLogShape>(*Paper, AName, AKind, log));
    s->SetLayer(ALayer);
    return s;
  };
  add("wire3", 3, pmTripWire);
  add("poly0", 0, pmPolygon);
  add("poly3", 3, pmPolygon);
  TZRPaperPoints *last = add("line0", 0, pmLine);
  ASSERT_EQ(Paper->Selected(), last);
  Paper->Paint(nullptr, TZRDXRect(0, 0, 640, 480));
  EXPECT_EQ(log, (std::vector<std::string>{"wire3", "poly3", "poly0", "line0*"}));

  log.clear();
  Paper->FJustSameRender = true;
  Paper->SetSelected(nullptr);
  Paper->Paint(nullptr, TZRDXRect(0, 0, 640, 480));
  EXPECT_EQ(log, (std::vector<std::string>{"poly3", "poly0"}));
}

} // namespace paper_shapes_test
