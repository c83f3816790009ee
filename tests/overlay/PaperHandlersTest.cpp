// The handlers a caller sets on a paper and on a calibrator, each tried with a handler that frees the paper, one
// that deletes the shape under work, one that runs the operation that called it again, and one that raises, for
// every operation that fires the event. Under AddressSanitizer nothing freed may be touched; afterwards the paper
// (where it still exists) must be whole: its selection listed, its layer counted, its drawing state consistent,
// and usable by the operations that follow.
#include "tests/overlay/PaperTestUtil.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/ZRVideoFeatures.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_handlers_test {
using namespace PaperTest;

namespace {

enum class TAct { FreePaper, DeleteShape, Repeat, Raise };
const char *Name(TAct A) {
  switch (A) {
  case TAct::FreePaper: return "frees the paper";
  case TAct::DeleteShape: return "deletes the shape";
  case TAct::Repeat: return "repeats the operation";
  case TAct::Raise: return "raises";
  }
  return "?";
}

// Whatever handlers did, a paper must keep these: the selected shape is listed, every entry of the selection list
// is listed, the current layer is one of its layers, a shape is being drawn exactly while the mouse draws, and no
// shape refers to a point outside its own list.
void ExpectWhole(const TZRVirtualPaper &P) {
  EXPECT_TRUE(!P.Selected() || P.IndexOfObject(P.Selected()) < P.GetObjectCount());
  for (int32_t i = 0; i < P.SelectionList().Count(); ++i)
    EXPECT_LT(P.IndexOfObject(P.SelectionList().GetObjectByIndex(i)), P.GetObjectCount());
  EXPECT_LT(P.CurrentLayer(), P.LayerCount());
  EXPECT_GE(P.LayerCount(), 1);
  EXPECT_EQ(P.FMouseMode == TZRVirtualPaper::mmCreate, P.CreatingObject() != nullptr);
  auto listed = [](const TZRPaperPoints &S, const TZRPaperPoint *AReference) {
    EXPECT_TRUE(!AReference || S.IndexOfPoint(AReference) >= 0) << ShapeState(S);
  };
  for (int32_t i = 0; i < P.GetObjectCount(); ++i) {
    const TZRPaperPoints &s = *P.GetObject(i);
    for (const TZRPaperPoint *r : {s.FSelectedPoint, s.FSelectedEdge, s.FPointedPoint, s.FPointedEdge}) listed(s, r);
    if (auto *line = dynamic_cast<const TZRPaperLine *>(&s))
      for (const TZRPaperPoint *r : {line->FStart, line->FEnd}) listed(s, r);
    if (auto *rect = dynamic_cast<const TZRPaperRectangle *>(&s))
      for (const TZRPaperPoint *r : rect->FCorners) listed(s, r);
    if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&s))
      for (const TZRPaperPoint *r : {c->FStartLineA, c->FStartLineB, c->FEndLineA, c->FEndLineB}) listed(s, r);
  }
}

// A paper with shapes on two layers, each operation that fires an event, and the handler actions.
class PaperHandlers : public TPaperTest {
protected:
  void SetUp() override {
    TPaperTest::SetUp();
    ScreenCursor = crDefault;
  }
  void Fill() {
    Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
    Paper->AddLine(300, 100, 400, 150, false);
    Paper->AddLayer();
    Paper->AddPolygon({{20, 20}, {60, 20}, {60, 60}}, false);
    Paper->SetCurrentLayer(0, false);
  }
  void Down(int32_t X, int32_t Y, TMouseButton AButton = mbLeft, TShiftState AShift = 0) {
    Paper->OnMouseDown(Owner.get(), AButton, AShift, X, Y);
  }
  void Move(int32_t X, int32_t Y) { Paper->OnMouseMove(Owner.get(), 0, X, Y); }
  void Up(int32_t X, int32_t Y, TMouseButton AButton = mbLeft) { Paper->OnMouseUp(Owner.get(), AButton, 0, X, Y); }

  // The operations that follow, on what a handler left: drawing, selecting, dragging, deleting every shape.
  void UseAfterwards() {
    if (!Paper) return;
    ExpectWhole(*Paper);
    Paper->FOnCreateObject = nullptr;
    Paper->FOnSelectionChange = nullptr;
    Paper->FOnAfterCreateObject = nullptr;
    Paper->FOnBeforeDeleteObject = nullptr;
    Paper->FOnLayerChange = nullptr;
    for (const TPoint p : {TPoint{150, 120}, TPoint{350, 125}, TPoint{30, 30}, TPoint{500, 400}}) {
      Down(p.x, p.y);
      Move(p.x + 5, p.y + 5);
      Up(p.x + 5, p.y + 5);
      Down(p.x + 5, p.y + 5, mbLeft, ShiftStateOf(ssDouble));
      Up(p.x + 5, p.y + 5);
    }
    (void)Paper->SavePolysToZRData(-1);
    while (Paper->GetObjectCount() > 0) Paper->Delete(Paper->GetObject(0), true);
    ExpectWhole(*Paper);
  }
};

// One operation that fires an event: what it needs first, and the run.
struct TTrigger {
  const char *Name;
  TZRVirtualPaperMode Mode;
  std::function<void()> Prepare;
  std::function<void()> Run;
};

} // namespace

// OnCreateObject, OnSelectionChange, OnAfterCreateObject and OnBeforeDeleteObject: each action of a handler, for
// every operation that fires the event.
TEST_F(PaperHandlers, ObjectEventsSurviveHandlersThatFreeDeleteRepeatOrRaise) {
  auto none = [] {};
  auto drawLine = [this] {
    Down(450, 300);
    Move(520, 350);
  };
  auto drawPolygon = [this] {
    for (const TPoint p : {TPoint{450, 300}, TPoint{520, 300}, TPoint{480, 380}}) {
      Down(p.x, p.y);
      Up(p.x, p.y);
    }
  };
  auto drawWire = [this] {
    for (const TPoint p : {TPoint{450, 300}, TPoint{520, 300}}) {
      Down(p.x, p.y);
      Up(p.x, p.y);
    }
  };
  const TTrigger creates[] = {
      {"AddDot", pmPolygon, none, [this] { Paper->AddDot(5, 5, false); }},
      {"AddLine with colours", pmPolygon, none, [this] { Paper->AddLine(0, 0, 50, 50, false, 1, 2); }},
      {"AddPolygon with colours", pmPolygon, none,
       [this] { Paper->AddPolygon({{0, 0}, {50, 0}, {0, 50}}, false, 1, 2); }},
      {"LoadPolysFromZRData", pmPolygon, none,
       [this] { Paper->LoadPolysFromZRData(Paper->SavePolysToZRData(-1)); }},
      {"press drawing a line", pmLine, none, [this] { Down(450, 300); }},
  };
  const TTrigger selects[] = {
      {"SetSelected of another layer", pmPolygon, none, [this] { Paper->SetSelected(Paper->GetObject(2)); }},
      {"SetCurrentLayer selecting", pmPolygon, none, [this] { Paper->SetCurrentLayer(1, true); }},
      {"AddLayer", pmPolygon, none, [this] { Paper->AddLayer(); }},
      {"DeleteCurrentLayer", pmPolygon, none, [this] { Paper->DeleteCurrentLayer(); }},
      {"Clear", pmPolygon, none, [this] { Paper->Clear(); }},
      {"press on a shape", pmPolygon, none, [this] { Down(150, 120); }},
      {"double click", pmPolygon, [this] { Down(150, 120); Up(150, 120); },
       [this] { Down(150, 120, mbLeft, ShiftStateOf(ssDouble)); }},
      {"release committing a line", pmLine, drawLine, [this] { Up(520, 350); }},
      {"right click completing a polygon", pmPolygon, drawPolygon, [this] { Down(480, 380, mbRight); }},
  };
  const TTrigger afterCreates[] = {
      {"release committing a line", pmLine, drawLine, [this] { Up(520, 350); }},
      {"release while drawing a polygon", pmPolygon, drawWire, [this] {
         Down(480, 380);
         Up(480, 380);
       }},
      {"right click completing a wire", pmTripWire, drawWire, [this] { Down(520, 300, mbRight); }},
  };
  const TTrigger deletes[] = {
      {"Delete", pmPolygon, none, [this] { Paper->Delete(Paper->GetObject(1), true); }},
      {"DeleteSelected", pmPolygon, [this] { Paper->SetSelected(Paper->GetObject(0)); },
       [this] { Paper->DeleteSelected(); }},
  };
  const struct {
    const char *Event;
    TZRPaperObjectEvent TZRVirtualPaper::*Field;
    const TTrigger *Triggers;
    size_t Count;
  } events[] = {
      {"OnCreateObject", &TZRVirtualPaper::FOnCreateObject, creates, std::size(creates)},
      {"OnSelectionChange", &TZRVirtualPaper::FOnSelectionChange, selects, std::size(selects)},
      {"OnAfterCreateObject", &TZRVirtualPaper::FOnAfterCreateObject, afterCreates, std::size(afterCreates)},
      {"OnBeforeDeleteObject", &TZRVirtualPaper::FOnBeforeDeleteObject, deletes, std::size(deletes)},
  };
  for (const auto &e : events)
    for (size_t k = 0; k < e.Count; ++k)
      for (const TAct act : {TAct::FreePaper, TAct::DeleteShape, TAct::Repeat, TAct::Raise}) {
        const TTrigger &t = e.Triggers[k];
        SCOPED_TRACE(std::string(e.Event) + ", " + t.Name + ": a handler that " + Name(act));
        NewPaper(t.Mode);
        Fill();
        t.Prepare();
        int calls = 0;
        bool acted = false;
        (*Paper).*e.Field = [&, act](TZRPaperPoints *AShape) {
          ++calls;
          if (std::exchange(acted, true)) return;
          switch (act) {
          case TAct::FreePaper: Paper.reset(); break;
          case TAct::DeleteShape:
            if (!AShape) break;
            if (AShape == Paper->CreatingObject())
              Down(1, 1, mbLeft, ShiftStateOf(ssDouble)); // a double click abandons the shape being drawn
            else
              Paper->Delete(AShape, false);
            break;
          case TAct::Repeat: t.Run(); break;
          case TAct::Raise: throw std::runtime_error("handler");
          }
        };
        if (act == TAct::Raise)
          EXPECT_THROW(t.Run(), std::runtime_error);
        else
          t.Run();
        EXPECT_TRUE(acted);
        EXPECT_EQ(Paper == nullptr, act == TAct::FreePaper);
        UseAfterwards();
      }
}

// The named ends: a shape deleted by the handler of its own add is not returned; a release whose OnAfterCreateObject
// raises leaves the shape being drawn, and a second release commits it once; a handler of OnBeforeDeleteObject that
// deletes the same shape is not told twice; a handler that adds a layer while the current one is deleted counts
// from the layers left.
TEST_F(PaperHandlers, HandlersLeaveTheStatesTheirOperationsName) {
  Paper->FOnCreateObject = [this](TZRPaperPoints *AShape) { Paper->Delete(AShape, false); };
  EXPECT_EQ(Paper->AddLine(0, 0, 50, 50, false, 1, 2), nullptr);
  EXPECT_EQ(Paper->AddDot(5, 5, false), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  EXPECT_EQ(Paper->Selected(), nullptr);

  NewPaper(pmLine);
  int raises = 1;
  Paper->FOnAfterCreateObject = [&](TZRPaperPoints *) {
    if (raises-- > 0) throw std::runtime_error("handler");
  };
  Down(100, 100);
  Move(200, 100);
  EXPECT_THROW(Up(200, 100), std::runtime_error);
  EXPECT_EQ(Paper->FMouseMode, TZRVirtualPaper::mmCreate);
  ASSERT_NE(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  Up(200, 100);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 1);

  // A handler that releases again commits the line itself; the release that called it adds nothing more.
  NewPaper(pmLine);
  bool again = true;
  Paper->FOnAfterCreateObject = [&](TZRPaperPoints *) {
    if (std::exchange(again, false)) Up(200, 100);
  };
  Down(100, 100);
  Move(200, 100);
  Up(200, 100);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Paper->Selected(), Paper->GetObject(0));

  NewPaper(pmPolygon);
  TZRPaperPoints *line = Paper->AddLine(0, 0, 50, 50, false);
  int told = 0;
  Paper->FOnBeforeDeleteObject = [&](TZRPaperPoints *AShape) {
    ++told;
    Paper->Delete(AShape, false);
  };
  Paper->Delete(line, true);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(Paper->GetObjectCount(), 0);

  NewPaper(pmPolygon);
  Paper->AddLayer();
  Paper->AddLayer();
  Paper->FOnLayerChange = [&](int32_t) {
    if (Paper->LayerCount() < 4) Paper->AddLayer();
  };
  Paper->DeleteCurrentLayer(); // layer 2 of 3 goes; the handler adds a layer after the two left
  EXPECT_EQ(Paper->LayerCount(), 3);
  EXPECT_EQ(Paper->CurrentLayer(), 2);
  ExpectWhole(*Paper);
}

// OnLayerChange: fired by a selection of another layer, a current layer set and a layer deletion.
TEST_F(PaperHandlers, LayerChangeSurvivesHandlersThatFreeRepeatOrRaise) {
  // Each starts on layer 1 and goes to layer 0.
  const struct {
    const char *Name;
    std::function<void()> Run;
  } triggers[] = {
      {"SetSelected", [this] { Paper->SetSelected(Paper->GetObject(0)); }},
      {"SetCurrentLayer", [this] { Paper->SetCurrentLayer(0, true); }},
      {"DeleteCurrentLayer", [this] { Paper->DeleteCurrentLayer(); }},
  };
  for (const auto &t : triggers)
    for (const TAct act : {TAct::FreePaper, TAct::Repeat, TAct::Raise}) {
      SCOPED_TRACE(std::string(t.Name) + ": a handler that " + Name(act));
      NewPaper(pmPolygon);
      Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false);
      Paper->AddLayer();
      Paper->AddPolygon({{20, 20}, {60, 20}, {60, 60}}, false);
      Paper->AddPolygon({{300, 20}, {360, 20}, {360, 60}}, false);
      bool acted = false;
      Paper->FOnLayerChange = [&, act](int32_t) {
        if (std::exchange(acted, true)) return;
        if (act == TAct::FreePaper) Paper.reset();
        if (act == TAct::Repeat) t.Run();
        if (act == TAct::Raise) throw std::runtime_error("handler");
      };
      if (act == TAct::Raise)
        EXPECT_THROW(t.Run(), std::runtime_error);
      else
        t.Run();
      EXPECT_TRUE(acted);
      UseAfterwards();
    }
}

namespace {

// A host control whose repaint, the first time, runs the host's own code (which may free the paper it shows).
class THostControl : public TWinControl {
public:
  THostControl() : TWinControl(nullptr, Rect(100, 50, 740, 530)) {}
  void Repaint() override {
    TWinControl::Repaint();
    if (auto act = std::exchange(OnRepaint, nullptr)) act();
  }
  std::function<void()> OnRepaint;
};

// A polygon of the caller's whose press runs the caller's code first.
class TPressPolygon : public TZRPaperPolygon {
public:
  using TZRPaperPolygon::TZRPaperPolygon;
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override {
    if (auto act = std::exchange(OnPress, nullptr)) return act();
    TZRPaperPolygon::OnMouseDown(Sender, Button, Shift, X, Y);
  }
  std::function<void()> OnPress;
};

} // namespace

// The host's repaint and a shape's press are the caller's code, which the paper calls in the middle of its mouse
// handling: a host that frees the paper there ends the handling, and nothing of the paper is touched afterwards.
TEST_F(PaperHandlers, MouseHandlingSurvivesAHostOrShapeThatFreesThePaper) {
  THostControl host;
  const struct {
    const char *Name;
    bool ByShape; // the shape's press frees the paper, else the host's repaint
    std::function<void()> Prepare, Run;
  } cases[] = {
      {"a press that starts a drag", false, [] {}, [this] { Down(100, 100); }},
      {"a press that selects", false, [] {}, [this] { Down(150, 120); }},
      {"a double click", false, [this] { Down(150, 120); Up(150, 120); },
       [this] { Down(150, 120, mbLeft, ShiftStateOf(ssDouble)); }},
      {"a right click that cancels", false, [this] { Down(100, 100); Move(90, 90); }, [this] { Down(90, 90, mbRight); }},
      {"a press the shape takes", true, [] {}, [this] { Down(150, 120); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Paper = std::make_unique<TZRVirtualPaper>(&host, Rect(0, 0, 640, 480), pmPolygon, false);
    auto *polygon = Paper->AddObject(std::make_unique<TPressPolygon>(
        &host, Paper.get(), std::vector<TPoint>{{100, 100}, {200, 100}, {150, 200}}, false));
    Paper->SetSelected(c.ByShape ? polygon : nullptr);
    c.Prepare();
    bool freed = false;
    auto freePaper = [&] {
      freed = true;
      Paper.reset();
    };
    (c.ByShape ? polygon->OnPress : host.OnRepaint) = freePaper;
    c.Run();
    EXPECT_TRUE(freed);
    EXPECT_EQ(Paper, nullptr);
    host.OnRepaint = nullptr;
  }
}

namespace {

class PaperDrawHandlers : public TPaperDrawTest {};

} // namespace

// OnAfterStencilClear and the calibrator's OnStartRender and OnEndRender, fired while the paper paints: a handler
// that frees the paper or deletes the calibrator ends the paint; one that raises leaves the paint with the device
// at rest (the stencil fill restores its states; the calibrator's OnEndRender still follows its quadrilateral).
TEST_F(PaperDrawHandlers, PaintSurvivesHandlersThatFreeDeleteRepeatOrRaise) {
  const TZRVideoFeatures saved = VideoFeatures;
  TZRFinally restore([&saved] { VideoFeatures = saved; });
  VideoFeatures.PolygonDrawType = pdtStencil;
  const struct {
    const char *Name;
    int Event; // 0 OnAfterStencilClear, 1 OnStartRender, 2 OnEndRender
  } events[] = {{"OnAfterStencilClear", 0}, {"OnStartRender", 1}, {"OnEndRender", 2}};
  for (const auto &e : events)
    for (const TAct act : {TAct::FreePaper, TAct::DeleteShape, TAct::Repeat, TAct::Raise}) {
      SCOPED_TRACE(std::string(e.Name) + ": a handler that " + Name(act));
      NewPaper(pmPolygon);
      Paper->AddPolygon({{10, 10}, {60, 10}, {30, 50}}, false);
      TZRPaperPerspctiveCalibrator *calibrator =
          Paper->AddPersCalibrator(110, 100, 20, 100, 20, 40, 110, 40, {110, 70}, {20, 20}, false);
      Paper->AddLine(5, 100, 120, 100, false);
      int calls = 0;
      auto action = [&, act] {
        if (calls++ > 0) return;
        switch (act) {
        case TAct::FreePaper: Paper.reset(); break;
        case TAct::DeleteShape: Paper->Delete(calibrator, false); break;
        case TAct::Repeat: Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea())); break;
        case TAct::Raise: throw std::runtime_error("handler");
        }
      };
      if (e.Event == 0) Paper->FOnAfterStencilClear = [&](void *) { action(); };
      if (e.Event == 1) calibrator->FOnStartRender = [&](void *) { action(); };
      if (e.Event == 2) calibrator->FOnEndRender = [&](void *) { action(); };
      Paper->SetSelected(nullptr);
      if (act == TAct::Raise)
        EXPECT_THROW(Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea())), std::runtime_error);
      else
        Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea()));
      EXPECT_GE(calls, 1);
      EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
      EXPECT_EQ(RenderState(D3DRS_COLORWRITEENABLE), DWORD(15));
      if (!Paper) continue;
      EXPECT_EQ(Paper->GetObjectCount(), act == TAct::DeleteShape ? 2 : 3);
      Paper->FOnAfterStencilClear = nullptr;
      if (Paper->GetObjectCount() == 3) {
        calibrator->FOnStartRender = nullptr;
        calibrator->FOnEndRender = nullptr;
      }
      PaintPaper();
    }
}

} // namespace paper_handlers_test
