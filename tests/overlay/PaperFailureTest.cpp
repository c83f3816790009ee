// Allocations that fail: every operation of a paper and its shapes that allocates is walked through each of its
// allocations (the Nth fails, N = 1, 2, ... until the operation completes), and after each failure the paper, with
// every shape in it, must be as it was; under AddressSanitizer nothing a failed run made may leak.
#include "tests/AllocFailure.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/SysUtils.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_failure_test {
using namespace PaperTest;
using FigureTest::PointsNode;
using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// The lines of a paper's state that tell its shapes.
std::vector<std::string> ShapeLines(const std::string &AState) {
  std::vector<std::string> lines;
  size_t at = AState.find('\n');
  while (at != std::string::npos && at + 1 < AState.size()) {
    const size_t end = AState.find('\n', at + 1);
    lines.push_back(AState.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

// A paper of each kind of shape on two layers, a corridor with a band and a rectangle sliding on the wire.
class PaperFailures : public TPaperTest {
protected:
  void SetUp() override {
    TPaperTest::SetUp();
    Fill(*Paper);
  }
  static void Fill(TZRVirtualPaper &P) {
    P.AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
    P.AddLine(300, 100, 400, 150, false);
    TZRPaperTripWire *wire = P.AddTripWire({{50, 300}, {150, 320}, {250, 300}}, false);
    P.AddRectangle(400, 300, 450, 340, false)->SetMovingLine(wire);
    P.AddArrow({{500, 50}, {600, 50}, {600, 150}, {500, 150}}, false);
    TZRPaperPerspctivedDirection *corridor = P.AddPersDirection(300, 460, 100, 460, 140, 260, 260, 260, 2, 2, false);
    corridor->AddCalibration("Zone", true, false)->SetEnabled(true);
    P.AddLayer();
    P.AddPolygon({{20, 20}, {60, 20}, {60, 60}}, false);
  }
  // Runs AOperation with each of its allocations failing in turn; each failure must leave the paper as it was.
  // Returns the failures met.
  uint64_t ExpectUnchangedOnFailure(const std::function<void()> &AOperation) {
    const std::string before = PaperState(*Paper);
    return ExpectFailedAllocationsChangeNothing(AOperation, [&] { EXPECT_EQ(PaperState(*Paper), before); });
  }
  void Down(int32_t X, int32_t Y, TMouseButton AButton = mbLeft, TShiftState AShift = 0) {
    ++Downs;
    Paper->OnMouseDown(Owner.get(), AButton, AShift, X, Y);
  }
  int32_t Downs = 0;
  void Move(int32_t X, int32_t Y) { Paper->OnMouseMove(Owner.get(), 0, X, Y); }
  void Up(int32_t X, int32_t Y, TMouseButton AButton = mbLeft) { Paper->OnMouseUp(Owner.get(), AButton, 0, X, Y); }
};

} // namespace

// Every add, the layer and selection operations and the stores: a failure adds, removes and moves nothing.
TEST_F(PaperFailures, PaperOperationsChangeNothingWhenAnAllocationFails) {
  TZRPaperPoints *line = Paper->GetObject(1);
  const TInt16Array values(std::vector<int16_t>{0, 0, 1000, 0, 1000, 1000});
  const struct {
    const char *Name;
    std::function<void(TZRVirtualPaper &)> Operation;
  } cases[] = {
      {"AddDot", [](TZRVirtualPaper &P) { P.AddDot(10, 10, true); }},
      {"AddLine", [](TZRVirtualPaper &P) { P.AddLine(10, 10, 90, 90, false, 1, 2); }},
      {"AddLine node", [](TZRVirtualPaper &P) { P.AddLine(PointsNode({{0, 0}, {5000, 5000}}), true); }},
      {"AddDirection", [](TZRVirtualPaper &P) { P.AddDirection(10, 10, 90, 90, false); }},
      {"AddThresholdedDirection", [](TZRVirtualPaper &P) { P.AddThresholdedDirection(300, 300, 100, 45, 30, true); }},
      {"AddRectangle", [](TZRVirtualPaper &P) { P.AddRectangle(10, 10, 90, 90, true); }},
      {"AddTripWire", [](TZRVirtualPaper &P) { P.AddTripWire({{0, 0}, {50, 50}, {100, 0}}, false); }},
      {"AddTripWire node", [](TZRVirtualPaper &P) { P.AddTripWire(PointsNode({{0, 0}, {3000, 0}}), true); }},
      {"AddPolygon", [](TZRVirtualPaper &P) { P.AddPolygon({{0, 0}, {50, 0}, {50, 50}, {0, 50}}, false, 1, 2); }},
      {"AddPolygon array", [&values](TZRVirtualPaper &P) { P.AddPolygon(values, true); }},
      {"AddPolygon node", [](TZRVirtualPaper &P) { P.AddPolygon(PointsNode({{0, 0}, {900, 0}, {0, 900}}), true); }},
      {"AddArrow", [](TZRVirtualPaper &P) { P.AddArrow({{0, 0}, {100, 0}, {100, 40}, {0, 40}}, false); }},
      {"AddPersDirection", [](TZRVirtualPaper &P) { P.AddPersDirection(300, 400, 100, 400, 140, 200, 260, 200, 10, 30, true); }},
      {"AddPersCalibrator",
       [](TZRVirtualPaper &P) { P.AddPersCalibrator(300, 400, 100, 400, 300, 200, 100, 200, {300, 300}, {100, 100}, false); }},
      {"SetZoomableMode", [](TZRVirtualPaper &P) { P.SetZoomableMode(true); }},
      {"Delete", [line](TZRVirtualPaper &P) { P.Delete(line, true); }},
      {"DeleteCurrentLayer", [](TZRVirtualPaper &P) { P.DeleteCurrentLayer(); }},
      {"DeleteObjectsInCurrentLayer", [](TZRVirtualPaper &P) { P.DeleteObjectsInCurrentLayer(); }},
      {"SetCurrentLayer", [](TZRVirtualPaper &P) { P.SetCurrentLayer(0, true); }},
      {"SetClientArea", [](TZRVirtualPaper &P) { P.SetClientArea(Rect(0, 0, 320, 240)); }},
      {"SetImageAspect", [](TZRVirtualPaper &P) { P.SetImageAspect(0.5625); }},
      {"SavePolysToZRData", [](TZRVirtualPaper &P) { (void)P.SavePolysToZRData(-1); }},
      {"SavePolysToArrayZRData", [](TZRVirtualPaper &P) { (void)P.SavePolysToArrayZRData(-1, rt90, 1920, 1080); }},
      {"Clear", [](TZRVirtualPaper &P) { P.Clear(); }},
  };
  uint64_t failures = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmPolygon);
    Fill(*Paper);
    line = Paper->GetObject(1);
    failures += ExpectUnchangedOnFailure([&] { c.Operation(*Paper); });
  }
  // The adds, the renderer and the stores allocate; the layer and selection operations need not.
  EXPECT_GT(failures, 40u);
}

// With handlers set whose copies need memory of their own (captures too large to be stored in place): an add, a
// selection and a change of layer whose allocation fails, the copy of a handler included, change nothing and tell no
// handler; one that completes tells each handler once.
TEST_F(PaperFailures, OperationsWithHandlersChangeNothingAndTellNothingWhenAnAllocationFails) {
  std::string told;
  const std::array<char, 64> bulk{};
  auto hook = [this, &told, bulk] {
    Paper->SetOnCreateObject([&told, bulk](TZRPaperPoints *) { told += char('c' + bulk[0]); });
    Paper->SetOnSelectionChange([&told, bulk](TZRPaperPoints *) { told += char('s' + bulk[0]); });
    Paper->SetOnLayerChange([&told, bulk](int32_t) { told += char('l' + bulk[0]); });
  };
  const struct {
    const char *Name;
    std::function<void(TZRVirtualPaper &)> Operation;
    const char *Told;
  } cases[] = {
      {"AddDot", [](TZRVirtualPaper &P) { P.AddDot(10, 10, false); }, "cs"},
      {"AddPolygon", [](TZRVirtualPaper &P) { P.AddPolygon({{0, 0}, {50, 0}, {50, 50}}, false, 1, 2); }, "cs"},
      {"SetSelected on another layer", [](TZRVirtualPaper &P) { P.SetSelected(P.GetObject(0)); }, "ls"},
      {"SetSelected nil", [](TZRVirtualPaper &P) { P.SetSelected(nullptr); }, "s"},
      {"SetCurrentLayer selecting the first", [](TZRVirtualPaper &P) { P.SetCurrentLayer(0, true); }, "sl"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmPolygon);
    Fill(*Paper);
    hook();
    told.clear();
    const std::string before = PaperState(*Paper);
    EXPECT_GT(ExpectFailedAllocationsChangeNothing([&] { c.Operation(*Paper); },
                                                   [&] {
                                                     EXPECT_EQ(PaperState(*Paper), before);
                                                     EXPECT_EQ(told, "");
                                                   }),
              0u);
    EXPECT_EQ(told, c.Told);
  }
}

// The layer operations with such handlers, each run on a fresh paper with its Nth allocation failing: one that
// raises leaves everything a caller sees as it was (the shapes, the polygons saved by layer, the current layer and
// the selection, and what a click on the triangle of layer 1 then selects) and has told nothing; one that completes
// tells each handler once.
TEST_F(PaperFailures, LayerOperationsWithHandlersRaiseWithThePaperAsItWasOrComplete) {
  std::string told;
  const std::array<char, 64> bulk{};
  auto fresh = [this, &told, bulk] {
    NewPaper(pmPolygon);
    Fill(*Paper);
    Paper->SetOnSelectionChange([&told, bulk](TZRPaperPoints *) { told += char('s' + bulk[0]); });
    Paper->SetOnLayerChange([&told, bulk](int32_t) { told += char('l' + bulk[0]); });
    told.clear();
  };
  auto saved = [this] {
    std::string s;
    for (int32_t layer = -1; layer < Paper->LayerCount(); ++layer)
      s += Paper->SavePolysToArrayZRData(layer)->SaveToString();
    return s;
  };
  auto click = [this] {
    Down(50, 30);
    Up(50, 30);
    return std::to_string(Paper->IndexOfObject(Paper->Selected())) + " on " + std::to_string(Paper->CurrentLayer());
  };
  fresh();
  const std::string clicked = click();
  ASSERT_EQ(clicked, "6 on 1");
  const struct {
    const char *Name;
    std::function<void(TZRVirtualPaper &)> Operation;
    const char *Told;
  } cases[] = {
      {"AddLayer", [](TZRVirtualPaper &P) { P.AddLayer(); }, "s"},
      {"DeleteCurrentLayer", [](TZRVirtualPaper &P) { P.DeleteCurrentLayer(); }, "sl"},
      {"DeleteObjectsInCurrentLayer", [](TZRVirtualPaper &P) { P.DeleteObjectsInCurrentLayer(); }, "s"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    uint64_t raised = 0;
    ForEachAllocationFailure([&](uint64_t n) {
      SCOPED_TRACE(n);
      fresh();
      const std::string state = PaperState(*Paper), form = saved();
      TFailNthAllocation f(n);
      bool failed = false;
      try {
        c.Operation(*Paper);
      } catch (const std::bad_alloc &) {
        failed = true;
      }
      f.Disarm();
      if (failed) {
        ++raised;
        EXPECT_EQ(PaperState(*Paper), state);
        EXPECT_EQ(saved(), form);
        EXPECT_EQ(told, "");
        EXPECT_EQ(click(), clicked);
      } else {
        EXPECT_EQ(told, c.Told);
      }
      return f.Hit();
    });
    EXPECT_GT(raised, 0u);
  }
}

// Loading stops at the failure with the polygons loaded before it, each whole, and nothing else changed.
TEST_F(PaperFailures, LoadingPolygonsKeepsTheWholePolygonsLoadedBeforeAFailure) {
  ZRPtr<IZRData> nodes = NewZRData();
  nodes->AddZRData(PointsNode({{0, 0}, {900, 0}, {0, 900}}));
  nodes->AddZRData(PointsNode({{1000, 1000}, {1900, 1000}, {1900, 1900}, {1000, 1900}}));
  ZRPtr<IZRData> arrays = Paper->SavePolysToArrayZRData(-1);
  for (const bool asArrays : {false, true}) {
    SCOPED_TRACE(asArrays);
    NewPaper(pmPolygon);
    Fill(*Paper);
    Paper->LoadPolysFromZRData(asArrays ? nullptr : nodes);
    Paper->LoadPolysFromArrayZRData(asArrays ? arrays : nullptr);
    const std::string loaded = PaperState(*Paper);
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      NewPaper(pmPolygon);
      Fill(*Paper);
      const std::string before = PaperState(*Paper);
      TFailNthAllocation f(n);
      try {
        if (asArrays)
          Paper->LoadPolysFromArrayZRData(arrays);
        else
          Paper->LoadPolysFromZRData(nodes);
      } catch (const std::bad_alloc &) {
      }
      f.Disarm();
      // The shapes are those before the load and the first of the loaded polygons, each whole.
      const std::vector<std::string> now = ShapeLines(PaperState(*Paper)), all = ShapeLines(loaded);
      EXPECT_GE(now.size(), ShapeLines(before).size());
      EXPECT_LE(now.size(), all.size());
      EXPECT_TRUE(std::equal(now.begin(), now.end(), all.begin()));
      return f.Hit();
    });
    EXPECT_GT(failures, 10u);
  }
}

// The point operations of the shapes, their loaders on a shape that has points already, and the corridor's and the
// wire's own lists: a failure leaves the shape as it was.
TEST_F(PaperFailures, ShapeOperationsChangeNothingWhenAnAllocationFails) {
  auto polygon = [this] { return Paper->GetPolygon(0); };
  auto wire = [this] { return static_cast<TZRPaperTripWire *>(Paper->GetObject(2)); };
  auto rect = [this] { return Paper->GetRectangle(0); };
  auto arrow = [this] { return static_cast<TZRPaperArrow *>(Paper->GetObject(4)); };
  auto corridor = [this] { return static_cast<TZRPaperPerspctivedDirection *>(Paper->GetObject(5)); };
  const std::vector<TZRDirectXResourceIDArray::value_type> icons = {-1, 3, 4, 5, 6};
  const TZRColorArray colours = {1, 2, 3, 4, 5, 6};
  const struct {
    const char *Name;
    std::function<void()> Operation;
    bool TwoBands = false;
  } cases[] = {
      {"AddPoint", [&] { polygon()->AddPoint(5000, 5000, true); }},
      {"SetPointList", [&] { polygon()->SetPointList({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, false); }},
      {"insert on an edge", [&] { polygon()->OnMouseDown(nullptr, mbRight, 0, 150, 100); }},
      {"polygon LoadFromZRData", [&] { polygon()->LoadFromZRData(PointsNode({{1, 1}, {2, 2}, {3, 3}, {4, 4}}), false); }},
      {"wire LoadCoordsFromZRData", [&] { wire()->LoadCoordsFromZRData(PointsNode({{1, 1}, {2, 2}, {3, 3}}), false); }},
      {"wire LoadCoordsFromArrayZRData",
       [&] {
         ZRPtr<IZRData> sections = NewZRData();
         for (int i = 0; i < 3; ++i) {
           ZRPtr<IZRData> s = sections->AddZRData();
           s->WriteInteger("X0", i);
           s->WriteInteger("X1", i + 1);
         }
         wire()->LoadCoordsFromArrayZRData(sections, false);
       }},
      {"wire SetCounterNames", [&] { wire()->SetCounterNames(true, std::string(40, 'r'), std::string(40, 'l')); }},
      {"wire SetLineIcons", [&] { wire()->SetLineIcons(&icons); }},
      {"wire SetLineColors", [&] { wire()->SetLineColors(&colours); }},
      {"line LoadFromZRData",
       [&] { static_cast<TZRPaperLine *>(Paper->GetObject(1))->LoadFromZRData(PointsNode({{1, 1}, {2, 2}}), false); }},
      {"rectangle LoadFromZRData",
       [&] {
         ZRPtr<IZRData> node = NewZRData();
         node->WriteInteger("Left", 1);
         node->WriteInteger("Top", 1);
         node->WriteInteger("Right", 9);
         node->WriteInteger("Bottom", 9);
         rect()->LoadFromZRData(node, false);
       }},
      {"rectangle SetDisplayName", [&] { rect()->SetDisplayName(std::string(60, 'n')); }},
      {"arrow ComputeArrowPoints", [&] { arrow()->ComputeArrowPoints(arrow()->IntPoints()); }},
      {"corridor LoadFromZRData",
       [&] { corridor()->LoadFromZRData(PointsNode({{1, 1}, {2000, 1}, {2000, 2000}, {1, 2000}})); }},
      {"corridor AddCalibration", [&] { corridor()->AddCalibration(std::string(40, 'b'), true, true); }},
      {"corridor press", [&] { corridor()->OnMouseDown(nullptr, mbLeft, 0, 200, 360); }},
      // A press on the second band of a corridor whose first band holds the move its last press started: the first
      // band's test, made before the second's fails, must not stay.
      {"corridor press on its second band",
       [&] {
         auto *second = static_cast<TZRCalibrationObject *>(corridor()->FCalibrationLines.at(1).second.get());
         D3DXVECTOR2 a, b;
         (void)second->GetPolygon(&a, &b);
         corridor()->OnMouseDown(nullptr, mbLeft, 0, SafeRound((a.x + b.x) / 2), SafeRound((a.y + b.y) / 2));
       },
       true},
      {"corridor SetFirstEndPoint", [&] { corridor()->SetFirstEndPoint(120, 470); }},
  };
  uint64_t failures = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmPolygon);
    Fill(*Paper);
    if (c.TwoBands) {
      TZRCalibrationObject *second = corridor()->AddCalibration("Second", true, false);
      second->SetEnabled(true);
      second->SetPercentA(0.25);
      second->SetPercentB(0.25);
      corridor()->OnMouseDown(nullptr, mbLeft, 0, 200, 360);
      corridor()->OnMouseUp(nullptr, mbLeft, 0, 200, 360);
      ASSERT_EQ(static_cast<TZRCalibrationObject *>(corridor()->FCalibrationLines.at(0).second.get())->Mode(),
                TZRCalibrationObject::cbMove);
    }
    failures += ExpectUnchangedOnFailure(c.Operation);
  }
  EXPECT_GT(failures, 30u);
}

// Every mouse event of drawing each kind of shape and of editing it: an event that fails leaves the paper as it was,
// or, for a press, as a press whose new shape the limits refuse leaves it (the press has deselected what it missed);
// the hit tests of the press may have marked the part of a corridor under the mouse, which the release clears. The
// gesture, carried on after each failure, ends as it ends without failures.
TEST_F(PaperFailures, EveryMouseEventOfDrawingAndEditingChangesNothingWhenItFails) {
  using TStep = std::function<void()>;
  auto down = [this](int32_t X, int32_t Y, TMouseButton B = mbLeft, TShiftState S = 0) {
    return TStep([=, this] { Down(X, Y, B, S); });
  };
  auto move = [this](int32_t X, int32_t Y) { return TStep([=, this] { Move(X, Y); }); };
  auto up = [this](int32_t X, int32_t Y, TMouseButton B = mbLeft) { return TStep([=, this] { Up(X, Y, B); }); };
  // Draw the shape from (100, 100), then take its first handle, drag it, cancel a second drag by the right button,
  // press beside it and step through the shapes there by a double click.
  auto edit = [&](std::vector<TStep> ASteps) {
    for (const TStep &s : std::vector<TStep>{down(100, 100), move(90, 110), up(90, 110), down(90, 110), move(80, 120),
                                             down(80, 120, mbRight), up(80, 120, mbRight), down(120, 120),
                                             up(120, 120), down(120, 120, mbLeft, ShiftStateOf(ssDouble)),
                                             up(120, 120)})
      ASteps.push_back(s);
    return ASteps;
  };
  const struct {
    TZRVirtualPaperMode Mode;
    std::vector<TStep> Steps;
  } cases[] = {
      {pmDot, edit({down(100, 100), up(100, 100)})},
      {pmLine, edit({down(100, 100), move(160, 140), up(160, 140)})},
      {pmTripWire, edit({down(100, 100), up(100, 100), move(160, 100), down(160, 100), up(160, 100),
                         down(160, 160), up(160, 160), down(160, 160, mbRight), up(160, 160, mbRight)})},
      {pmRectangle, edit({down(100, 100), move(60, 150), up(60, 150)})},
      // A shape the caller adds between the clicks takes the room the list had for the polygon.
      {pmPolygon, edit({down(100, 100), up(100, 100), move(160, 100), down(160, 100), up(160, 100),
                        down(130, 160), up(130, 160), TStep([this] { Paper->AddDot(600, 20, false); }),
                        down(130, 160, mbRight), up(130, 160, mbRight)})},
      {pmDirection, edit({down(100, 100), move(160, 130), up(160, 130)})},
      {pmThresholdedDirection, edit({down(100, 100), move(100, 160), up(100, 160)})},
      {pmPersDirection, edit({down(100, 100), move(200, 100), up(200, 100)})},
      {pmCalibrator, edit({down(100, 100), move(200, 100), up(200, 100)})},
      {pmArrow, edit({down(100, 100), move(100, 160), up(100, 160)})},
  };
  uint64_t failures = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.Mode));
    // The state after each press with the creation of new shapes refused (none for the other events).
    std::vector<std::string> refused;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      NewPaper(c.Mode);
      for (size_t k = 0; k < i; ++k) c.Steps[k]();
      const int32_t downs = Downs;
      Paper->FMaxObject = 0;
      c.Steps[i]();
      refused.push_back(Downs != downs ? PaperState(*Paper, false) : std::string("(not a press)"));
    }
    NewPaper(c.Mode);
    for (const TStep &step : c.Steps) step();
    const std::string clean = PaperState(*Paper);
    NewPaper(c.Mode);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string before = PaperState(*Paper), beforeMasked = PaperState(*Paper, false);
      failures += ExpectFailedAllocationsChangeNothing(c.Steps[i], [&] {
        const std::string now = PaperState(*Paper), nowMasked = PaperState(*Paper, false);
        EXPECT_TRUE(now == before || nowMasked == beforeMasked || nowMasked == refused[i]) << now << "\nwas\n" << before;
      });
    }
    EXPECT_EQ(PaperState(*Paper), clean);
  }
  EXPECT_GT(failures, 50u);
}

// A left press beside the selected shape deselects it, rebuilds the list under the mouse and makes a new shape of
// the mode: a new shape that cannot be made leaves the selection and the list as the press found them.
TEST_F(PaperFailures, ALeftPressThatFailsKeepsTheSelectionAndTheDrag) {
  // What hit tests work out is left out; the arrow's outline, which its hit test works out from its box, once.
  (void)Paper->GetObject(4)->IsSelected(550, 100);
  auto unchangedOnFailure = [this](const std::function<void()> &APress) {
    const std::string before = PaperState(*Paper, false);
    return ExpectFailedAllocationsChangeNothing(APress, [&] { EXPECT_EQ(PaperState(*Paper, false), before); });
  };
  for (const TZRVirtualPaperMode mode : {pmRectangle, pmThresholdedDirection, pmArrow, pmCalibrator}) {
    SCOPED_TRACE(int(mode));
    Paper->SetMode(mode);
    Paper->SetSelected(Paper->GetObject(0));
    EXPECT_GT(unchangedOnFailure([this] { Down(350, 420); }), 0u);
    Up(350, 420);
  }
  // The selected polygon in a move by the middle button; a left press on the rectangle asks the polygon first
  // (which ends its move) and then the rectangle, whose hit test cannot be made: the move goes on.
  Paper->SetMode(pmDot);
  Paper->SetSelected(Paper->GetObject(0));
  Down(130, 110, mbMiddle);
  ASSERT_EQ(Paper->GetObject(0)->Mode(), int32_t(pdmMove)) << PaperState(*Paper);
  EXPECT_GT(unchangedOnFailure([this] { Down(425, 320); }), 0u);
}

// A drag in progress on a shape of each kind that keeps press state of its own (what its hit test marks, the part
// or band it holds, where a cancel puts it back), then a left press on a polygon beside it that fails at each
// allocation it makes: the press's hit tests mark every shape, the press asks the dragged shape first (which ends
// its drag) and then the polygon, whose hit test cannot be made. A calibrator's own press beside it fails likewise.
// The paper must then be, and a move and a cancel by the right button or a release must leave it, as on a twin
// paper that never had the press.
TEST_F(PaperFailures, APressThatFailsLeavesTheDragOfEveryShapeKindAsItWas) {
  struct TCase {
    const char *Name;
    std::function<TZRPaperPoints *(TZRVirtualPaper &)> Add;
    // Where the drag starts, where the mouse is when the press comes, and where it moves after it.
    TPoint Grab, At, Then;
    // The shape's own press at the polygon instead of the paper's.
    bool OwnPress = false;
  };
  auto corridor = [](TZRVirtualPaper &P) {
    return P.AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 20, 20, false);
  };
  auto banded = [](TZRVirtualPaper &P) {
    TZRPaperPerspctivedDirection *c = P.AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 20, 20, false);
    c->AddCalibration("Zone", true, false)->SetEnabled(true);
    return c;
  };
  auto calibrator = [](TZRVirtualPaper &P) {
    return P.AddPersCalibrator(300, 400, 100, 400, 260, 200, 140, 200, {300, 330}, {140, 130}, false);
  };
  const TCase cases[] = {
      {"a rectangle's corner", [](TZRVirtualPaper &P) { return P.AddRectangle(300, 300, 400, 380, false); }, {301, 301},
       {280, 290}, {250, 270}},
      {"a threshold direction's turn",
       [](TZRVirtualPaper &P) { return P.AddThresholdedDirection(400, 100, 100, 0, 30, true); }, {480, 101}, {480, 160},
       {430, 200}},
      {"a trip wire's move",
       [](TZRVirtualPaper &P) { return P.AddTripWire({{300, 300}, {400, 320}, {500, 300}}, false); }, {450, 310},
       {460, 330}, {470, 350}},
      {"a corridor's strip", corridor, {200, 395}, {210, 380}, {220, 360}},
      {"a corridor's corner", corridor, {299, 399}, {320, 420}, {330, 440}},
      {"a corridor's band", banded, {200, 300}, {205, 280}, {210, 260}},
      {"a calibrator's corner", calibrator, {299, 399}, {320, 420}, {330, 440}},
      {"a calibrator's corner, its own press", calibrator, {299, 399}, {320, 420}, {330, 440}, true},
  };
  auto down = [this](TZRVirtualPaper &P, TPoint AAt, TMouseButton AButton) {
    P.OnMouseDown(Owner.get(), AButton, 0, AAt.x, AAt.y);
  };
  auto up = [this](TZRVirtualPaper &P, TPoint AAt, TMouseButton AButton) {
    P.OnMouseUp(Owner.get(), AButton, 0, AAt.x, AAt.y);
  };
  // Inside the polygon, away from its handles and its rotation ring: its press needs its hit test.
  const TPoint polygonAt{70, 80};
  uint64_t failures = 0;
  for (const TCase &c : cases)
    for (const bool cancel : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (cancel ? ", cancelled" : ", released"));
      std::unique_ptr<TZRVirtualPaper> paper, twin;
      // The polygon, then the shape in its drag.
      auto make = [&](std::unique_ptr<TZRVirtualPaper> &P) {
        P = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kOwnerWidth, kOwnerHeight), pmDot, false);
        P->AddPolygon({{20, 20}, {120, 20}, {70, 120}}, false);
        TZRPaperPoints *shape = c.Add(*P);
        P->SetSelected(nullptr);
        down(*P, c.Grab, mbLeft);
        P->OnMouseMove(Owner.get(), 0, c.At.x, c.At.y);
        return shape;
      };
      const uint64_t met = ForEachAllocationFailure([&](uint64_t N) {
        TZRPaperPoints *shape = make(paper);
        make(twin);
        EXPECT_TRUE(shape->Dragging()) << ShapeState(*shape);
        bool raised = false, hit = false;
        {
          TFailNthAllocation f(N);
          try {
            if (c.OwnPress)
              shape->OnMouseDown(Owner.get(), mbLeft, 0, polygonAt.x, polygonAt.y);
            else
              down(*paper, polygonAt, mbLeft);
          } catch (const std::bad_alloc &) {
            raised = true;
          }
          hit = f.Hit();
        }
        if (!raised) return false;
        SCOPED_TRACE("allocation " + std::to_string(N));
        EXPECT_EQ(PaperState(*paper), PaperState(*twin)) << "after the press";
        for (TZRVirtualPaper *p : {paper.get(), twin.get()}) p->OnMouseMove(Owner.get(), 0, c.Then.x, c.Then.y);
        EXPECT_EQ(PaperState(*paper), PaperState(*twin)) << "after the move";
        for (TZRVirtualPaper *p : {paper.get(), twin.get()}) {
          if (cancel) down(*p, c.Then, mbRight);
          up(*p, c.Then, cancel ? mbRight : mbLeft);
        }
        EXPECT_EQ(PaperState(*paper), PaperState(*twin)) << (cancel ? "after the cancel" : "after the release");
        return hit;
      });
      EXPECT_GT(met, 0u);
      failures += met;
    }
  EXPECT_GT(failures, 50u);
}

} // namespace paper_failure_test
