// The paper's editing as a state machine: every call a host can make (presses, moves and releases of either
// button, double clicks, deletion, clearing, a layer switch) in every state of the paper and the shape under the
// mouse (idle, dragging a corner, an edge, the whole shape, turning it, drawing a shape by one drag or by clicks),
// each row saying what the call does there.
#include "tests/overlay/PaperTestUtil.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_states_test {
using namespace PaperTest;

namespace {

// A square polygon (100, 100)-(200, 200) on layer 0, a line on layer 1, and the paper back on layer 0.
class PaperStates : public TPaperTest {
protected:
  void SetUp() override {
    TPaperTest::SetUp();
    ScreenCursor = crDefault;
  }
  void Start(TZRVirtualPaperMode AMode) {
    NewPaper(AMode);
    Paper->AddPolygon({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, false);
    Paper->AddLayer();
    Paper->AddLine(400, 50, 500, 50, false);
    Paper->SetSelected(Paper->GetObject(0));
    Repaints = Owner->RepaintCount();
  }
  void Down(int32_t X, int32_t Y, TMouseButton AButton = mbLeft, TShiftState AShift = 0) {
    Paper->OnMouseDown(Owner.get(), AButton, AShift, X, Y);
  }
  void Move(int32_t X, int32_t Y) { Paper->OnMouseMove(Owner.get(), 0, X, Y); }
  void Up(int32_t X, int32_t Y, TMouseButton AButton = mbLeft) { Paper->OnMouseUp(Owner.get(), AButton, 0, X, Y); }

  // What a row tells: the paper's mouse mode (none, create), whether a shape is edited, the selected shape's index
  // and drag mode, the shape being drawn and its point count, the shape count, the current layer, the square's drag
  // mode and first two corners, and whether the owner repainted since the state was set up.
  std::string Summary() const {
    std::string s = Paper->FMouseMode == TZRVirtualPaper::mmCreate ? "create" : "none";
    s += Paper->FInModify ? " edit" : " -";
    const TZRPaperPoints *sel = Paper->Selected();
    s += " sel " + (sel ? std::to_string(Paper->IndexOfObject(sel)) + "/" + std::to_string(sel->Mode()) : "-");
    if (const TZRPaperPoints *c = Paper->CreatingObject())
      s += " drawing " + std::to_string(int(c->ObjectType())) + "x" + std::to_string(c->GetPointCount());
    s += " n " + std::to_string(Paper->GetObjectCount()) + " layer " + std::to_string(Paper->CurrentLayer());
    const TZRPaperPoints *square = Paper->GetObjectCount() > 0 ? Paper->GetObject(0) : nullptr;
    if (square && square->ObjectType() == pmPolygon && square->GetPointCount() >= 2) {
      const TPoint a = square->GetIntPointByIndex(0), b = square->GetIntPointByIndex(1);
      s += " square " + std::to_string(square->Mode()) + " at " + std::to_string(a.x) + "," + std::to_string(a.y) +
           " " + std::to_string(b.x) + "," + std::to_string(b.y);
    }
    s += Owner->RepaintCount() > Repaints ? " repainted" : "";
    return s;
  }
  int32_t Repaints = 0;
};

} // namespace

TEST_F(PaperStates, EveryCallInEveryEditingState) {
  // The states, each reached from the set-up paper.
  // The states, each reached from the set-up paper without a hovering move before the press, and where the mouse
  // is then.
  const struct {
    const char *Name;
    TZRVirtualPaperMode Mode;
    std::function<void()> Enter;
    TPoint At;
  } states[] = {
      {"idle", pmPolygon, [] {}, {150, 120}},
      {"dragging a corner", pmPolygon, [this] { Down(100, 100); Move(110, 104); }, {110, 104}},
      {"dragging an edge", pmPolygon, [this] { Down(150, 100); Move(150, 94); }, {150, 94}},
      {"moving the shape", pmPolygon, [this] { Down(130, 170); Move(140, 180); }, {140, 180}},
      {"turning the shape", pmPolygon, [this] { Down(153, 150); Move(150, 160); }, {150, 160}},
      {"drawing a polygon", pmPolygon, [this] { Down(400, 300); Up(400, 300); Down(450, 300); Up(450, 300); },
       {450, 300}},
      {"drawing a line", pmLine, [this] { Down(400, 300); Move(450, 320); }, {450, 320}},
  };
  TPoint at{};
  const struct {
    const char *Name;
    std::function<void()> Call;
  } calls[] = {
      {"press where the mouse is", [&] { Down(at.x, at.y); }},
      {"press on nothing", [this] { Down(600, 450); }},
      {"right press", [this] { Down(600, 450, mbRight); }},
      {"move", [this] { Move(300, 250); }},
      {"release", [this] { Up(300, 250); }},
      {"right release", [this] { Up(300, 250, mbRight); }},
      {"release twice", [this] { Up(300, 250); Up(300, 250); }},
      {"double click", [this] { Down(600, 450, mbLeft, ShiftStateOf(ssDouble)); }},
      {"delete the selected shape", [this] { Paper->DeleteSelected(); }},
      {"clear", [this] { Paper->Clear(); }},
      {"switch to layer 1", [this] { Paper->SetCurrentLayer(1, true); }},
  };
  // Rows by state, columns by call, in the order of the tables above. Among them: a press where the mouse is restarts
  // the drag it finds there (a corner, an edge, the whole shape) or, while drawing a one-drag shape, starts it anew;
  // a right press cancels a drag and puts the square back, and drops a polygon of fewer than three points; either
  // release ends a drag, a right release drops a shape being drawn; a double click keeps the only shape under the
  // mouse, or abandons the shape being drawn and starts another; deleting or clearing mid drag leaves the paper
  // editing nothing until the release; a layer switch selects that layer's first shape and leaves the square's drag
  // to the release; the shape being drawn outlives a clear. A whole-shape move is measured from the press, without
  // a hovering move before it.
  const char *const expected[std::size(states)][std::size(calls)] = {
      // idle
      {"none edit sel 0/3 n 2 layer 0 square 3 at 100,100 200,100 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel - n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel - n 1 layer 0 repainted",
       "none - sel - n 0 layer 0",
       "none - sel 1/0 n 2 layer 1 square 0 at 100,100 200,100"},
      // dragging a corner
      {"none edit sel 0/1 n 2 layer 0 square 1 at 110,104 200,100 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 110,104 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none edit sel 0/1 n 2 layer 0 square 1 at 300,250 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 110,104 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 110,104 200,100 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 110,104 200,100 repainted",
       "none edit sel 0/1 n 2 layer 0 square 1 at 110,104 200,100 repainted",
       "none edit sel - n 1 layer 0 repainted",
       "none edit sel - n 0 layer 0",
       "none edit sel 1/0 n 2 layer 1 square 1 at 110,104 200,100"},
      // dragging an edge
      {"none edit sel 0/2 n 2 layer 0 square 2 at 100,94 200,94 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 100,94 200,94 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none edit sel 0/2 n 2 layer 0 square 2 at 100,250 200,250 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,94 200,94 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,94 200,94 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,94 200,94 repainted",
       "none edit sel 0/2 n 2 layer 0 square 2 at 100,94 200,94 repainted",
       "none edit sel - n 1 layer 0 repainted",
       "none edit sel - n 0 layer 0",
       "none edit sel 1/0 n 2 layer 1 square 2 at 100,94 200,94"},
      // moving the shape
      {"none edit sel 0/3 n 2 layer 0 square 3 at 110,110 210,110 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 110,110 210,110 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none edit sel 0/3 n 2 layer 0 square 3 at 270,180 370,180 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 110,110 210,110 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 110,110 210,110 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 110,110 210,110 repainted",
       "none edit sel 0/3 n 2 layer 0 square 3 at 110,110 210,110 repainted",
       "none edit sel - n 1 layer 0 repainted",
       "none edit sel - n 0 layer 0",
       "none edit sel 1/0 n 2 layer 1 square 3 at 110,110 210,110"},
      // turning the shape
      {"none edit sel 0/3 n 2 layer 0 square 3 at 203,97 203,197 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 203,97 203,197 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none edit sel 0/5 n 2 layer 0 square 5 at 137,79 220,134 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 203,97 203,197 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 203,97 203,197 repainted",
       "none - sel 0/0 n 2 layer 0 square 0 at 203,97 203,197 repainted",
       "none edit sel 0/5 n 2 layer 0 square 5 at 203,97 203,197 repainted",
       "none edit sel - n 1 layer 0 repainted",
       "none edit sel - n 0 layer 0",
       "none edit sel 1/0 n 2 layer 1 square 5 at 203,97 203,197"},
      // drawing a polygon
      {"create - sel - drawing 4x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 4x3 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel - n 2 layer 0 square 0 at 100,100 200,100",
       "create - sel - drawing 4x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 4x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel - n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 4x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 4x1 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 4x2 n 2 layer 0 square 0 at 100,100 200,100",
       "create - sel - drawing 4x2 n 0 layer 0",
       "create - sel 1/0 drawing 4x2 n 2 layer 1 square 0 at 100,100 200,100"},
      // drawing a line
      {"create - sel - drawing 1x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 1x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 1x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 1x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel 2/0 n 3 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel - n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "none - sel 2/0 n 3 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 1x2 n 2 layer 0 square 0 at 100,100 200,100 repainted",
       "create - sel - drawing 1x2 n 2 layer 0 square 0 at 100,100 200,100",
       "create - sel - drawing 1x2 n 0 layer 0",
       "create - sel 1/0 drawing 1x2 n 2 layer 1 square 0 at 100,100 200,100"},
  };
  for (size_t i = 0; i < std::size(states); ++i)
    for (size_t k = 0; k < std::size(calls); ++k) {
      SCOPED_TRACE(std::string(states[i].Name) + ": " + calls[k].Name);
      Start(states[i].Mode);
      states[i].Enter();
      at = states[i].At;
      Repaints = Owner->RepaintCount();
      calls[k].Call();
      EXPECT_EQ(Summary(), expected[i][k]);
    }
}


// The drag states of the shapes with parts of their own, each table by the shape's own mouse handlers: the corridor
// (a corner, a strip, a band), its band (moved, widened), the calibrator (a height tip) and the threshold direction
// (moved, turned), with the calls a host makes: a press on another part, a right press, a move before any press, a
// move, a release, a release twice.
TEST_F(PaperStates, EveryCallInEveryDragStateOfTheShapesWithParts) {
  // A corridor start A (300, 400), start B (100, 400), end B (140, 200), end A (260, 200) with an enabled band at its
  // middle, a calibrator of the same corners (a rectangle) and a threshold direction.
  auto summary = [](TZRPaperPoints &S) {
    std::string s = "mode " + std::to_string(S.Mode());
    if (auto *c = dynamic_cast<TZRPaperPerspctivedDirection *>(&S)) {
      s += " part " + std::to_string(int(c->SelectedPart()));
      if (auto *band = c->GetCalibrationObject("Zone"))
        s += " band " + std::to_string(int(band->Mode())) + " at " + std::to_string(band->PercentA()).substr(0, 5) +
             " half " + std::to_string(band->DistanceTop()).substr(0, 5);
    }
    if (auto *k = dynamic_cast<TZRPaperPerspctiveCalibrator *>(&S))
      s += " tip " + std::to_string(int(k->SelectedHeight())) + " " + std::to_string(int(k->HeightVecA().x)) + "," +
           std::to_string(int(k->HeightVecA().y));
    if (auto *t = dynamic_cast<TZRPaperThresholdDirection *>(&S))
      s += " dir " + std::to_string(int(t->SelectedDir())) + " " + std::to_string(int(std::lround(t->DirectionInDegress())));
    const TPoint a = S.GetIntPointByIndex(0), b = S.GetIntPointByIndex(1);
    return s + " at " + std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(b.x) + "," +
           std::to_string(b.y);
  };
  using TCall = std::function<void(TZRPaperPoints &)>;
  auto down = [this](int32_t X, int32_t Y, TMouseButton B = mbLeft) {
    return TCall([=, this](TZRPaperPoints &S) { S.OnMouseDown(Owner.get(), B, 0, X, Y); });
  };
  auto move = [this](int32_t X, int32_t Y) {
    return TCall([=, this](TZRPaperPoints &S) { S.OnMouseMove(Owner.get(), 0, X, Y); });
  };
  auto up = [this](int32_t X, int32_t Y) {
    return TCall([=, this](TZRPaperPoints &S) { S.OnMouseUp(Owner.get(), mbLeft, 0, X, Y); });
  };
  const struct {
    const char *Name;
    int Shape; // 0 corridor, 1 calibrator, 2 threshold direction
    std::vector<TCall> Enter;
  } states[] = {
      {"corridor idle", 0, {}},
      {"corridor dragging corner A", 0, {down(300, 400), move(310, 395)}},
      {"corridor dragging the bottom strip", 0, {down(200, 399), move(200, 390)}},
      {"corridor moving its band", 0, {down(200, 300), move(200, 280)}},
      {"corridor widening its band", 0, {down(200, 296), move(200, 290)}},
      {"calibrator idle", 1, {}},
      {"calibrator dragging tip A", 1, {down(300, 300), move(310, 290)}},
      {"threshold idle", 2, {}},
      {"threshold moved", 2, {down(402, 300), move(412, 310)}},
      {"threshold turned", 2, {down(470, 300), move(400, 360)}},
  };
  const struct {
    const char *Name;
    TCall Call;
  } calls[] = {
      {"press on nothing", down(600, 20)},
      {"right press", down(600, 20, mbRight)},
      {"move", move(210, 330)},
      {"release", up(210, 330)},
      {"release twice", [&](TZRPaperPoints &S) {
         up(210, 330)(S);
         up(210, 330)(S);
       }},
  };
  // Rows by state, columns by call. Among them: a right press cancels a corner drag (corner and band back)
  // and a move or turn of the threshold direction (its arrows back), and so a drag of a strip, a band or a
  // tip (all of it back as the press found it); a press that misses ends the corridor's drags and its band's, but not
  // the calibrator's tip drag (only a press on the calibrator or the release ends it); the band keeps its
  // mode after the release until a press misses it; a widening drag with the mouse on the other side of the
  // centre line leaves the half width.
  const char *const expected[std::size(states)][std::size(calls)] = {
      // corridor idle
      {"mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400"},
      // corridor dragging corner A
      {"mode 0 part 0 band 0 at 0.497 half 2.000 at 310,395 100,400",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400",
       "mode 1 part 4 band 0 at 0.536 half 2.000 at 210,330 100,400",
       "mode 0 part 0 band 0 at 0.497 half 2.000 at 310,395 100,400",
       "mode 0 part 0 band 0 at 0.497 half 2.000 at 310,395 100,400"},
      // corridor dragging the bottom strip
      {"mode 0 part 0 band 0 at 0.500 half 2.000 at 300,391 100,391",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 1 band 0 at 0.500 half 2.000 at 310,331 110,331",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,391 100,391",
       "mode 0 part 0 band 0 at 0.500 half 2.000 at 300,391 100,391"},
      // corridor moving its band
      {"mode 0 part 0 band 0 at 0.600 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 1 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 3 band 1 at 0.350 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 1 at 0.600 half 2.000 at 300,400 100,400",
       "mode 0 part 0 band 1 at 0.600 half 2.000 at 300,400 100,400"},
      // corridor widening its band
      {"mode 0 part 0 band 0 at 0.500 half 10.00 at 300,400 100,400",
       "mode 0 part 0 band 2 at 0.500 half 2.000 at 300,400 100,400",
       "mode 0 part 3 band 2 at 0.500 half 10.00 at 300,400 100,400",
       "mode 0 part 0 band 2 at 0.500 half 10.00 at 300,400 100,400",
       "mode 0 part 0 band 2 at 0.500 half 10.00 at 300,400 100,400"},
      // calibrator idle
      {"mode 0 part 0 tip 0 0,-100 at 300,400 100,400",
       "mode 0 part 0 tip 0 0,-100 at 300,400 100,400",
       "mode 0 part 0 tip 0 0,-100 at 300,400 100,400",
       "mode 0 part 0 tip 0 0,-100 at 300,400 100,400",
       "mode 0 part 0 tip 0 0,-100 at 300,400 100,400"},
      // calibrator dragging tip A
      {"mode 0 part 0 tip 1 10,-110 at 300,400 100,400",
       "mode 0 part 0 tip 0 0,-100 at 300,400 100,400",
       "mode 0 part 0 tip 1 -90,-70 at 300,400 100,400",
       "mode 0 part 0 tip 0 10,-110 at 300,400 100,400",
       "mode 0 part 0 tip 0 10,-110 at 300,400 100,400"},
      // threshold idle
      {"mode 0 dir 0 0 at 400,300 500,300",
       "mode 0 dir 0 0 at 400,300 500,300",
       "mode 0 dir 0 0 at 400,300 500,300",
       "mode 0 dir 1 0 at 400,300 500,300",
       "mode 0 dir 1 0 at 400,300 500,300"},
      // threshold moved
      {"mode 0 dir 0 0 at 410,310 510,310",
       "mode 0 dir 2 0 at 400,300 500,300",
       "mode 3 dir 2 0 at 208,330 308,330",
       "mode 0 dir 2 0 at 410,310 510,310",
       "mode 0 dir 2 0 at 410,310 510,310"},
      // threshold turned
      {"mode 0 dir 0 270 at 400,300 400,400",
       "mode 0 dir 1 0 at 400,300 500,300",
       "mode 4 dir 1 189 at 400,300 301,316",
       "mode 0 dir 1 270 at 400,300 400,400",
       "mode 0 dir 1 270 at 400,300 400,400"},
  };
  for (size_t i = 0; i < std::size(states); ++i)
    for (size_t k = 0; k < std::size(calls); ++k) {
      const auto &st = states[i];
      const auto &c = calls[k];
      SCOPED_TRACE(std::string(st.Name) + ": " + c.Name);
      NewPaper(pmPolygon);
      TZRPaperPoints *shape = nullptr;
      if (st.Shape == 0) {
        auto *corridor = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 4, 4, false);
        TZRCalibrationObject *band = corridor->AddCalibration("Zone", true, false);
        band->SetEnabled(true);
        shape = corridor;
      } else if (st.Shape == 1) {
        shape = Paper->AddPersCalibrator(300, 400, 100, 400, 300, 200, 100, 200, {300, 300}, {100, 100}, false);
      } else {
        shape = Paper->AddThresholdedDirection(400, 300, 100, 0, 30, true);
      }
      for (const TCall &e : st.Enter) e(*shape);
      c.Call(*shape);
      EXPECT_EQ(summary(*shape), expected[i][k]);
    }
}

} // namespace paper_states_test
