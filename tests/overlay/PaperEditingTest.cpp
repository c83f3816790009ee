// Editing a paper with synthetic mouse input on the owner-control stand-in (its repaint count and the screen
// cursor are what a host would see): drawing each kind of shape, the creation limits and size thresholds,
// polygons and wires by clicks, the selection list over stacked shapes, dragging, deletion; then the layer
// operations and the storage of polygons.
#include "tests/overlay/PaperTestUtil.h"

#include <string>
#include <vector>

#include "overlay/ZRPaperCalibrator.h"
#include "platform/win/SysUtils.h"
#include "runtime/ZRSysUtils.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_editing_test {
using namespace PaperTest;

namespace {

std::string Text(const std::vector<TPoint> &APoints) {
  std::string s;
  for (const TPoint &p : APoints) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

std::string Text(const TInt16Array &AValues) {
  std::string s;
  for (int32_t i = 0; i < AValues.Length(); ++i) s += (i ? "," : "") + std::to_string(AValues[i]);
  return s;
}

// A paper with a mouse whose events are logged by name and shape.
class PaperEditing : public TPaperMouseTest {
protected:
  void Click(int32_t X, int32_t Y, TMouseButton AButton = mbLeft) {
    Down(X, Y, AButton);
    Up(X, Y, AButton);
  }
  // The second press of a double click carries the double-click flag.
  void DoubleClick(int32_t X, int32_t Y) {
    Click(X, Y);
    Down(X, Y, mbLeft, ShiftStateOf(ssDouble));
    Up(X, Y);
  }
  void Drag(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    Down(X0, Y0);
    Move(X1, Y1);
    Up(X1, Y1);
  }
  int32_t Repaints() const { return Owner->RepaintCount(); }

  void LogEvents() {
    auto log = [this](const char *AName) {
      return [this, AName](TZRPaperPoints *AShape) { Events.push_back({AName, AShape}); };
    };
    Paper->FOnCreateObject = log("create");
    Paper->FOnSelectionChange = log("select");
    Paper->FOnAfterCreateObject = log("after");
    Paper->FOnBeforeDeleteObject = log("delete");
  }
  std::string EventNames() const {
    std::string s;
    for (const auto &e : Events) s += (s.empty() ? "" : " ") + e.first;
    return s;
  }

  std::vector<std::pair<std::string, TZRPaperPoints *>> Events;
};

} // namespace

// ---- Drawing shapes ------------------------------------------------------------------------------------------------

TEST_F(PaperEditing, EachModeDrawsItsShapeAndDropsShapesDrawnTooSmall) {
  // A press at (100, 100) dragged to the end point, then released there.
  const struct {
    TZRVirtualPaperMode Mode;
    TPoint End;
    bool Kept;
    TZRPaperClass Class;
  } cases[] = {
      {pmDot, {100, 100}, true, &IsPaperClass<TZRPaperDot>},
      {pmLine, {109, 100}, false, nullptr},  // 9 pixels
      {pmLine, {106, 108}, true, &IsPaperClass<TZRPaperLine>}, // 10 pixels
      {pmDirection, {119, 100}, false, nullptr},
      {pmDirection, {112, 116}, true, &IsPaperClass<TZRPaperDirection>}, // 20 pixels
      // Always 130 long; the mouse only turns it.
      {pmThresholdedDirection, {100, 102}, true, &IsPaperClass<TZRPaperThresholdDirection>},
      {pmRectangle, {150, 100}, false, nullptr}, // no height
      {pmRectangle, {101, 101}, true, &IsPaperClass<TZRPaperRectangle>},
      {pmArrow, {100, 119}, false, nullptr}, // from the middle of its base side at the press
      {pmArrow, {100, 120}, true, &IsPaperClass<TZRPaperArrow>},
      // The start line grows a rectangle 1.5 times as long as wide; a start line of 15 is too short.
      {pmPersDirection, {115, 100}, false, nullptr},
      {pmPersDirection, {200, 100}, true, &IsPaperClass<TZRPaperPerspctivedDirection>},
      {pmCalibrator, {115, 100}, false, nullptr},
      {pmCalibrator, {200, 100}, true, &IsPaperClass<TZRPaperPerspctiveCalibrator>},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Mode) + " to " + Text({c.End}));
    NewPaper(c.Mode);
    const int32_t before = Repaints();
    Down(100, 100);
    EXPECT_EQ(Paper->FMouseMode, TZRVirtualPaper::mmCreate);
    ASSERT_NE(Paper->CreatingObject(), nullptr);
    Move(c.End.x, c.End.y);
    Up(c.End.x, c.End.y);
    EXPECT_EQ(Paper->FMouseMode, TZRVirtualPaper::mmNone);
    EXPECT_EQ(Paper->CreatingObject(), nullptr);
    ASSERT_EQ(Paper->GetObjectCount(), c.Kept ? 1 : 0);
    if (c.Kept) {
      EXPECT_TRUE(c.Class(Paper->GetObject(0)));
      EXPECT_EQ(Paper->GetObject(0)->ObjectType(), c.Mode);
      EXPECT_EQ(Paper->Selected(), Paper->GetObject(0));
    } else {
      EXPECT_EQ(Paper->Selected(), nullptr);
    }
    // Press and move repaint; a discard at the release does not.
    EXPECT_EQ(Repaints() - before, c.Kept ? 3 : 2);
  }
}

TEST_F(PaperEditing, ShapesFollowTheMouseWhileDrawn) {
  NewPaper(pmRectangle);
  // Past the fixed corner the left edge becomes the moving one.
  Down(100, 100);
  Move(50, 150);
  Up(50, 150);
  auto *rect = dynamic_cast<TZRPaperRectangle *>(Paper->GetObject(0));
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(Text({{rect->Left(), rect->Top()}, {rect->Right(), rect->Bottom()}}), "(50,100)(100,150)");

  NewPaper(pmPersDirection);
  Drag(100, 100, 200, 100);
  EXPECT_EQ(Text(Paper->GetObject(0)->IntPoints()), "(100,100)(200,100)(200,250)(100,250)");

  NewPaper(pmArrow);
  Drag(100, 100, 100, 200);
  // A box 100 wide from the base side at the press to the end side at the mouse.
  EXPECT_EQ(Text(Paper->GetObject(0)->IntPoints()), "(150,200)(50,200)(50,100)(150,100)");

  // Direction modes may start at a fixed place.
  NewPaper(pmDirection);
  Paper->FUseDefaultPos = true;
  Paper->FDefaultPos = TPoint{10, 20};
  Drag(100, 100, 40, 60);
  EXPECT_EQ(Text(Paper->GetObject(0)->IntPoints()), "(10,20)(40,60)");
}

TEST_F(PaperEditing, LimitsRefuseCreationSilentlyAndCountSubclasses) {
  NewPaper(pmLine);
  Paper->AddDirection(0, 0, 100, 0, false);
  Paper->SetMaxObjectCount(pmLine, 1);
  const int32_t before = Repaints();
  Down(300, 300);
  EXPECT_EQ(Paper->CreatingObject(), nullptr); // the direction counts as a line
  EXPECT_EQ(Repaints(), before);
  Paper->SetMaxObjectCount(pmLine, 2);
  // Kinds outside the table set nothing, and touch nothing else of the paper.
  for (int kind = ZRPaperModeCount; kind <= 255; ++kind)
    Paper->SetMaxObjectCount(TZRVirtualPaperMode(kind), 0);
  EXPECT_EQ(Paper->LayerCount(), 1);
  EXPECT_EQ(Paper->CurrentLayer(), 0);
  Paper->FMaxObject = 1;
  Down(300, 310);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  Paper->FMaxObject = 2;
  Down(300, 320);
  EXPECT_NE(Paper->CreatingObject(), nullptr);

  // A mode outside the table creates nothing but repaints.
  NewPaper(TZRVirtualPaperMode(ZRPaperModeCount));
  const int32_t n = Repaints();
  Click(10, 10);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  EXPECT_GT(Repaints(), n);
}

TEST_F(PaperEditing, CreationAndCommitFireTheirEventsInOrder) {
  NewPaper(pmLine);
  LogEvents();
  Down(100, 100);
  TZRPaperPoints *line = Paper->CreatingObject();
  Move(150, 100);
  Up(150, 100);
  // The press on no shape first clears the selection.
  using TEvents = std::vector<std::pair<std::string, TZRPaperPoints *>>;
  EXPECT_EQ(Events, (TEvents{{"select", nullptr}, {"create", line}, {"select", line}, {"after", line},
                             {"select", line}}));

  Events.clear();
  Drag(100, 200, 102, 200); // too short
  EXPECT_EQ(EventNames(), "select create select select");
  EXPECT_EQ(Events.back().second, nullptr);
}

TEST_F(PaperEditing, PolygonsAreDrawnByClicksAndCompletedByTheRightButton) {
  LogEvents();
  Click(100, 100);
  Move(150, 100);
  auto *polygon = dynamic_cast<TZRPaperPolygon *>(Paper->CreatingObject());
  ASSERT_NE(polygon, nullptr);
  EXPECT_FLOAT_EQ(polygon->FNewPoint.x, 150); // the pending point follows the mouse
  Click(150, 100);
  Click(150, 100); // on a point of the polygon: no new point
  EXPECT_EQ(polygon->GetPointCount(), 2);
  Click(150, 150);
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  Click(300, 300, mbRight);
  ASSERT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Paper->GetObject(0), polygon);
  EXPECT_EQ(Text(polygon->IntPoints()), "(100,100)(150,100)(150,150)");
  EXPECT_EQ(Paper->Selected(), polygon);
  EXPECT_EQ(Paper->FMouseMode, TZRVirtualPaper::mmNone);
  // After each of the four mouse-ups while drawn, none at the completion.
  EXPECT_EQ(EventNames(), "select create select after after after after select");

  // Two points and a right click: dropped.
  Click(400, 100);
  Click(450, 100);
  Click(500, 500, mbRight);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->Selected(), nullptr);

  // Below its smallest point count a right click does not complete it.
  Paper->FOnCreateObject = [](TZRPaperPoints *AShape) { AShape->SetMinPointCount(4); };
  Click(400, 100);
  Click(450, 100);
  Click(450, 150);
  Click(500, 500, mbRight);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
  ASSERT_NE(Paper->CreatingObject(), nullptr);
  Click(400, 150);
  Click(500, 500, mbRight);
  EXPECT_EQ(Paper->GetObjectCount(), 2);

  // A largest point count of 4 completes it at the fourth click.
  Paper->FOnCreateObject = [](TZRPaperPoints *AShape) { AShape->SetMaxPointCount(4); };
  Click(200, 300);
  Click(250, 300);
  Click(250, 350);
  EXPECT_EQ(Paper->GetObjectCount(), 2);
  Click(200, 350);
  EXPECT_EQ(Paper->GetObjectCount(), 3);
  EXPECT_EQ(Paper->GetObject(2)->GetPointCount(), 4);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);

  // A double click abandons the polygon being drawn.
  Click(10, 400);
  Click(60, 400);
  Down(60, 450, mbLeft, ShiftStateOf(ssDouble)); // and the press starts a new one
  ASSERT_NE(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Text(Paper->CreatingObject()->IntPoints()), "(60,450)");
  EXPECT_EQ(Paper->GetObjectCount(), 3);
}

TEST_F(PaperEditing, TripWireIsCompletedByTheRightButtonWithOneAfterCreateEvent) {
  NewPaper(pmTripWire);
  LogEvents();
  Click(100, 100);
  auto *wire = dynamic_cast<TZRPaperTripWire *>(Paper->CreatingObject());
  ASSERT_NE(wire, nullptr);
  Move(200, 120);
  EXPECT_FLOAT_EQ(wire->FNewPoint.x, 200);
  Click(200, 120);
  Click(300, 100);
  Click(0, 0, mbRight);
  ASSERT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Text(Paper->GetObject(0)->IntPoints()), "(100,100)(200,120)(300,100)");
  EXPECT_EQ(EventNames(), "select create select select after");
  EXPECT_EQ(Events.back().second, wire);

  // A wire of one point is dropped without repaint.
  Click(100, 300);
  const int32_t before = Repaints();
  Down(0, 0, mbRight);
  EXPECT_EQ(Repaints(), before);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
}

TEST_F(PaperEditing, RightButtonDropsAShapeBeingDraggedOut) {
  NewPaper(pmLine);
  Down(100, 100);
  Move(200, 100);
  Down(200, 100, mbRight); // repaints only
  ASSERT_NE(Paper->CreatingObject(), nullptr);
  const int32_t before = Repaints();
  Up(200, 100, mbRight);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->FMouseMode, TZRVirtualPaper::mmNone);
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  EXPECT_EQ(Repaints(), before + 1);
}

// ---- Selecting and editing -----------------------------------------------------------------------------------------

TEST_F(PaperEditing, ClicksSelectTheCurrentLayersShapeAndDoubleClicksStepThroughTheOthers) {
  NewPaper(pmLine); // a click on a shape selects rather than draws
  Paper->FLayerCount = 2;
  std::vector<int32_t> layerChanges;
  Paper->FOnLayerChange = [&](int32_t ALayer) { layerChanges.push_back(ALayer); };
  TZRPaperRectangle *a = Paper->AddRectangle(100, 100, 300, 300, false);
  a->SetLayer(1);
  TZRPaperRectangle *b = Paper->AddRectangle(150, 150, 350, 350, false);
  TZRPaperRectangle *c = Paper->AddRectangle(50, 50, 250, 250, false);
  Paper->AddRectangle(400, 400, 450, 450, false); // elsewhere
  Paper->SetSelected(nullptr);

  Click(200, 200);
  EXPECT_EQ(Paper->Selected(), b); // the first of the current layer
  EXPECT_EQ(Paper->SelectionList().Count(), 3);
  EXPECT_FALSE(Paper->FInModify); // the release ended the edit
  DoubleClick(200, 200);
  EXPECT_EQ(Paper->Selected(), c);
  DoubleClick(200, 200);
  EXPECT_EQ(Paper->Selected(), a);
  EXPECT_EQ(Paper->CurrentLayer(), 1);
  DoubleClick(200, 200);
  EXPECT_EQ(Paper->Selected(), b);
  EXPECT_EQ(layerChanges, (std::vector<int32_t>{1, 0}));

  // The same place again: the list is not rebuilt, even with a new shape there.
  Paper->AddRectangle(190, 190, 210, 210, false);
  Paper->SetSelected(c);
  Click(200, 200);
  EXPECT_EQ(Paper->SelectionList().Count(), 3);
  EXPECT_EQ(Paper->Selected(), c);
  // Elsewhere over the same four: rebuilt, and the selected shape stays selected.
  Click(201, 201);
  EXPECT_EQ(Paper->SelectionList().Count(), 4);
  EXPECT_EQ(Paper->Selected(), c);

  // A click on nothing clears the selection.
  Click(600, 20);
  EXPECT_EQ(Paper->Selected(), nullptr);
  EXPECT_EQ(Paper->SelectionList().Count(), 0);
  EXPECT_EQ(Paper->CreatingObject(), nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 5);
}

TEST_F(PaperEditing, SelectionListStepsAndBuildsByTheListsRules) {
  NewPaper(pmLine);
  TZRSelectionList list(Paper.get());
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_EQ(list.Prev(), nullptr);
  EXPECT_THROW(list.GetObjectByIndex(0), EListError);
  TZRPaperRectangle *a = Paper->AddRectangle(0, 0, 100, 100, false);
  Paper->SetSelected(a);
  ASSERT_TRUE(list.Build(50, 50));
  EXPECT_EQ(list.ActiveIndex(), 0);
  EXPECT_EQ(list.Next(), a); // the only entry, though selected
  TZRPaperRectangle *b = Paper->AddRectangle(10, 10, 90, 90, false);
  ASSERT_TRUE(list.Build(50, 51));
  EXPECT_EQ(list.ActiveIndex(), 1); // the selected shape (the add selected b)
  EXPECT_EQ(list.Next(), a);
  EXPECT_EQ(list.Prev(), b);
  EXPECT_EQ(list.Prev(), a);
  Paper->SetSelected(b);
  EXPECT_EQ(list.Next(), a); // from a, b (the selected shape) is stepped over, back to a
  EXPECT_FALSE(list.Build(50, 52)); // the same shapes in the same order
  EXPECT_EQ(list.PrevBuildCoord().y, 52);
  // Selecting by kind leaves the rectangles out.
  Paper->FJustSameSelection = true;
  EXPECT_TRUE(list.Build(50, 53));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ActiveIndex(), -1);
  list.Clear();
  EXPECT_EQ(list.PrevBuildCoord().x, -1);
}

TEST_F(PaperEditing, DraggingAHandleEditsTheSelectedShapeUntilTheRelease) {
  NewPaper(pmDot);
  TZRPaperLine *line = Paper->AddLine(100, 100, 200, 100, false);
  Paper->SetSelected(nullptr);
  const int32_t before = Repaints();
  Down(196, 101); // on the line, within the handle of its end
  EXPECT_EQ(Paper->Selected(), line);
  EXPECT_TRUE(Paper->FInModify);
  EXPECT_EQ(line->Mode(), pdmPoint);
  EXPECT_EQ(ScreenCursor.load(), crSizeAll);
  Move(250, 180);
  Up(250, 180);
  EXPECT_EQ(Text(line->IntPoints()), "(100,100)(250,180)");
  EXPECT_FALSE(Paper->FInModify);
  EXPECT_EQ(line->Mode(), pdmIdle);
  EXPECT_EQ(Paper->GetObjectCount(), 1); // nothing drawn in dot mode
  EXPECT_EQ(Repaints() - before, 3);
}

// A drag the middle button holds (on the handle of the selected line, outside the shapes under the mouse), then a
// double click of the left button that finds nothing to step to and starts a rectangle: the paper draws while the
// line is still in its drag. The middle button's release (which drops the empty rectangle) ends that drag too, so
// that the mouse moving afterwards, with only the left button held, leaves the line alone.
TEST_F(PaperEditing, NoDragOutlivesItsButtonWhileTheOtherOneDraws) {
  NewPaper(pmRectangle);
  TZRPaperLine *line = Paper->AddLine(100, 100, 200, 100, false);
  Down(200, 105, mbMiddle);
  ASSERT_EQ(line->Mode(), pdmPoint);
  ASSERT_EQ(Paper->SelectionList().Count(), 0);
  Down(300, 300, mbLeft, ShiftStateOf(ssDouble));
  ASSERT_TRUE(Paper->GetIsObjectCreateing());
  Up(300, 300, mbMiddle);
  EXPECT_EQ(line->Mode(), pdmIdle);
  Move(250, 180);
  EXPECT_EQ(Text(line->IntPoints()), "(100,100)(200,100)");
  Up(250, 180);
}

// A shape the host disables in the middle of its drag: the release, or a right click, still ends the drag (the
// right click putting the shape back), so that the shape does not follow the mouse once it is enabled again and
// the paper's later releases are not kept by it.
TEST_F(PaperEditing, AShapeDisabledDuringItsDragStillLetsGo) {
  struct TCase {
    const char *Name;
    std::function<TZRPaperPoints *()> Add;
    TPoint Press;
  };
  const TCase cases[] = {
      {"a line's end", [this] { return Paper->AddLine(100, 100, 200, 100, false); }, {196, 101}},
      {"a rectangle's corner", [this] { return Paper->AddRectangle(100, 100, 200, 200, false); }, {101, 101}},
      {"a moved polygon", [this] { return Paper->AddPolygon({{100, 100}, {200, 100}, {150, 200}}, false); }, {150, 130}},
      {"a corridor's strip",
       [this] { return Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 20, 20, false); }, {200, 395}},
  };
  for (const TCase &c : cases)
    for (const bool cancel : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (cancel ? ", cancelled" : ", released"));
      NewPaper(pmDot);
      TZRPaperPoints *shape = c.Add();
      Paper->SetSelected(nullptr);
      const std::string points = Text(shape->IntPoints());
      Down(c.Press.x, c.Press.y);
      ASSERT_TRUE(shape->Dragging());
      Move(c.Press.x + 20, c.Press.y - 30);
      shape->SetEnabled(false);
      if (cancel) {
        Down(c.Press.x + 20, c.Press.y - 30, mbRight);
        Up(c.Press.x + 20, c.Press.y - 30, mbRight);
        EXPECT_EQ(Text(shape->IntPoints()), points);
      }
      Up(c.Press.x + 20, c.Press.y - 30);
      EXPECT_FALSE(shape->Dragging());
      EXPECT_FALSE(Paper->FInModify);
      shape->SetEnabled(true);
      const std::string left = Text(shape->IntPoints());
      Move(50, 50);
      EXPECT_EQ(Text(shape->IntPoints()), left);
    }
}

TEST_F(PaperEditing, ARightClickCancellingADragEditsNothingElse) {
  // Square A dragged towards square B, then a right click on a handle of B: A goes back, and B keeps its four
  // corners (the click is not also taken as B's right-click point removal).
  NewPaper(pmDot);
  TZRPaperPolygon *a = Paper->AddPolygon({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, false);
  TZRPaperPolygon *b = Paper->AddPolygon({{300, 100}, {400, 100}, {400, 200}, {300, 200}}, false);
  Paper->SetSelected(nullptr);
  Move(150, 150);
  Down(150, 150);
  ASSERT_EQ(Paper->Selected(), a);
  ASSERT_EQ(a->Mode(), pdmMove);
  Move(200, 150);
  ASSERT_EQ(a->Bound(), Rect(150, 100, 250, 200));
  Down(398, 198, mbRight);
  Up(398, 198, mbRight);
  EXPECT_EQ(Text(a->IntPoints()), "(100,100)(200,100)(200,200)(100,200)");
  EXPECT_EQ(Text(b->IntPoints()), "(300,100)(400,100)(400,200)(300,200)");
  EXPECT_EQ(a->Mode(), pdmIdle);
  EXPECT_EQ(b->Mode(), pdmIdle);
  EXPECT_FALSE(Paper->FInModify);
}

TEST_F(PaperEditing, HoveringShowsTheCursorOfTheShapeUnderTheMouse) {
  NewPaper(pmLine);
  TZRPaperPerspctivedDirection *corridor = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 4, 4, false);
  Paper->SetSelected(nullptr);
  const int32_t before = Repaints();
  Move(600, 20);
  EXPECT_EQ(ScreenCursor.load(), crCross);
  Move(305, 405); // the handle of start A
  EXPECT_EQ(ScreenCursor.load(), crHSplit);
  Move(200, 399); // the bottom strip
  EXPECT_EQ(ScreenCursor.load(), crDrag);
  EXPECT_EQ(Repaints() - before, 3);
  // A threshold direction can be taken anywhere along its arrows.
  Paper->AddThresholdedDirection(100, 100, 100, 0, 30, true);
  Paper->SetSelected(nullptr);
  Move(150, 102);
  EXPECT_EQ(ScreenCursor.load(), crSizeAll);
  // Shapes of other layers, and of other kinds when selecting by kind, are not asked.
  corridor->SetLayer(1);
  Move(305, 405);
  EXPECT_EQ(ScreenCursor.load(), crCross);
  corridor->SetLayer(0);
  Paper->FJustSameSelection = true;
  Move(305, 405);
  EXPECT_EQ(ScreenCursor.load(), crCross);
}

TEST_F(PaperEditing, TheSelectedPolygonShowsAMoveOverItsBodyAndATurnOverTheRingAtItsCentre) {
  NewPaper(pmDot);
  TZRPaperPolygon *square = Paper->AddPolygon({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, false);
  ASSERT_EQ(Paper->Selected(), square);
  Move(120, 150);
  EXPECT_EQ(ScreenCursor.load(), crSizeAll);
  Move(154, 150); // on the ring around the centre (150, 150)
  EXPECT_EQ(ScreenCursor.load(), crHelp);
}

// ---- Deleting ------------------------------------------------------------------------------------------------------

TEST_F(PaperEditing, DeletingFiresItsEventsAndLeavesNoReferenceToTheShape) {
  NewPaper(pmLine);
  TZRPaperTripWire *wire = Paper->AddTripWire({{100, 100}, {300, 100}}, false);
  TZRPaperRectangle *rect = Paper->AddRectangle(180, 80, 220, 120, false);
  rect->SetMovingLine(wire);
  Click(200, 100); // builds the selection list over both
  ASSERT_EQ(Paper->SelectionList().Count(), 2);
  LogEvents();
  const int32_t before = Repaints();
  Paper->Delete(wire, false);
  EXPECT_EQ(EventNames(), "delete select");
  EXPECT_EQ(Events[0].second, wire);
  EXPECT_EQ(Events[1].second, nullptr);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Paper->SelectionList().Count(), 0);
  EXPECT_EQ(Repaints(), before);
  // The rectangle no longer slides along the freed wire.
  EXPECT_EQ(rect->FMovingLine, nullptr);
  Drag(200, 100, 210, 110);

  // A shape that is not listed: the event, no removal, the selection cleared.
  Events.clear();
  TZRPaperLine stranger(Owner.get(), Paper.get(), 0, 0, 10, 10, false);
  Paper->SetSelected(rect);
  Paper->Delete(&stranger, true);
  EXPECT_EQ(EventNames(), "select delete select");
  EXPECT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Paper->Selected(), nullptr);
  EXPECT_EQ(Repaints(), before + 4);
  Paper->Delete(nullptr, true);
  EXPECT_EQ(Repaints(), before + 4);

  Paper->SetSelected(rect);
  Paper->DeleteSelected();
  EXPECT_EQ(Paper->GetObjectCount(), 0);

  // Clear keeps the shape being drawn and resets the image aspect.
  Paper->AddLine(0, 0, 50, 50, false);
  Paper->SetImageAspect(0.5625);
  Down(100, 300);
  Paper->Clear();
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  EXPECT_EQ(Paper->Selected(), nullptr);
  EXPECT_DOUBLE_EQ(Paper->ImageAspect(), 0.75);
  EXPECT_NE(Paper->CreatingObject(), nullptr);
  Move(100, 350);
  Up(100, 350);
  EXPECT_EQ(Paper->GetObjectCount(), 1);
}

// ---- Layers --------------------------------------------------------------------------------------------------------

TEST_F(PaperEditing, NewLayersBecomeCurrentAndTakeTheNewShapes) {
  std::vector<int32_t> changes;
  Paper->FOnLayerChange = [&](int32_t ALayer) { changes.push_back(ALayer); };
  Paper->AddLayer();
  Paper->AddLayer();
  EXPECT_EQ(Paper->LayerCount(), 3);
  EXPECT_EQ(Paper->CurrentLayer(), 2);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(Paper->AddPolygon({{0, 0}, {10, 0}, {5, 5}}, false)->Layer(), 2);
  Click(100, 100);
  Click(150, 100);
  Click(150, 150);
  Click(0, 0, mbRight);
  EXPECT_EQ(Paper->GetObject(1)->Layer(), 2);
  EXPECT_EQ(Paper->GetObjectCountByLayer(2), 2);
}

TEST_F(PaperEditing, DeletingTheCurrentLayerMovesTheHigherOnesDown) {
  std::vector<int32_t> changes;
  Paper->FOnLayerChange = [&](int32_t ALayer) { changes.push_back(ALayer); };
  Paper->FLayerCount = 3;
  auto add = [&](int32_t ALayer) {
    TZRPaperPoints *s = Paper->AddDot(10 * ALayer, 10, false);
    s->SetLayer(ALayer);
    return s;
  };
  TZRPaperPoints *zero = add(0), *one = add(1), *two = add(2);
  add(1);
  Paper->SetSelected(one);
  Click(10, 10);
  ASSERT_EQ(Paper->SelectionList().Count(), 2);
  ASSERT_EQ(Paper->Selected(), one);
  changes.clear();
  Paper->DeleteCurrentLayer();
  EXPECT_EQ(Paper->SelectionList().Count(), 0);
  EXPECT_EQ(Paper->LayerCount(), 2);
  EXPECT_EQ(Paper->CurrentLayer(), 0);
  ASSERT_EQ(Paper->GetObjectCount(), 2);
  EXPECT_EQ(Paper->GetObject(0), zero);
  EXPECT_EQ(Paper->GetObject(1), two);
  EXPECT_EQ(two->Layer(), 1);
  EXPECT_EQ(Paper->Selected(), zero);
  EXPECT_TRUE(zero->Selected());
  EXPECT_EQ(changes, std::vector<int32_t>{0});

  // Layer 0 deleted: the layer above becomes layer 0 and stays current, without a change event.
  changes.clear();
  Paper->DeleteCurrentLayer();
  EXPECT_EQ(Paper->LayerCount(), 1);
  EXPECT_EQ(Paper->CurrentLayer(), 0);
  ASSERT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(two->Layer(), 0);
  EXPECT_EQ(Paper->Selected(), two);
  EXPECT_TRUE(changes.empty());
  // One layer: nothing.
  Paper->DeleteCurrentLayer();
  EXPECT_EQ(Paper->GetObjectCount(), 1);
}

// Every shape lies on one of the paper's layers: a current layer that is none of them (a negative one) deletes
// nothing and moves nothing, a shape made meanwhile goes to layer 0, and a shape being drawn on a deleted layer
// goes with it while one above moves down.
TEST_F(PaperEditing, EveryShapeStaysOnALayerThatExists) {
  NewPaper(pmLine);
  TZRPaperPoints *low = Paper->AddDot(10, 10, false);
  Paper->AddLayer();
  TZRPaperPoints *high = Paper->AddDot(20, 10, false);
  Paper->SetCurrentLayer(-1, false);
  Paper->DeleteCurrentLayer();
  EXPECT_EQ(Paper->LayerCount(), 2);
  EXPECT_EQ(Paper->GetObjectCount(), 2);
  EXPECT_EQ(low->Layer(), 0);
  EXPECT_EQ(high->Layer(), 1);
  EXPECT_EQ(Paper->AddDot(30, 10, false)->Layer(), 0);
  Paper->SetCurrentLayer(-1, false);
  Drag(100, 100, 200, 100);
  ASSERT_EQ(Paper->GetObjectCount(), 4);
  EXPECT_EQ(Paper->GetObject(3)->Layer(), 0);

  // A line being drawn on layer 1 while layer 1 is deleted, and one on layer 1 while layer 0 is.
  Paper->SetCurrentLayer(1, false);
  Down(100, 200);
  Move(200, 200);
  Paper->DeleteCurrentLayer();
  Up(200, 200);
  EXPECT_EQ(Paper->GetObjectCount(), 3);
  EXPECT_FALSE(Paper->GetIsObjectCreateing());
  Paper->AddLayer();
  Down(100, 300);
  Move(200, 300);
  Paper->SetCurrentLayer(0, false);
  Paper->DeleteCurrentLayer();
  Up(200, 300);
  EXPECT_EQ(Paper->LayerCount(), 1);
  for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) EXPECT_EQ(Paper->GetObject(i)->Layer(), 0) << i;
  EXPECT_EQ(Paper->GetObjectCount(), 1);
}

// A corridor moves only in a drag that began with a press it took: the hit test of a press that went elsewhere
// (here a line drawn on another layer over its strip) leaves no part to drag on the next hover.
TEST_F(PaperEditing, AHoverMovesNoCorridorWhosePressWentElsewhere) {
  NewPaper(pmLine);
  TZRPaperPerspctivedDirection *corridor = Paper->AddPersDirection(300, 400, 100, 400, 260, 200, 140, 200, 6, 6, false);
  const std::vector<TPoint> was = corridor->IntPoints();
  Paper->AddLayer();
  Down(200, 398);
  Move(200, 300);
  Up(200, 300);
  ASSERT_EQ(Paper->GetObjectCount(), 2);
  Paper->SetCurrentLayer(0, false);
  Move(50, 50);
  Move(60, 80);
  EXPECT_EQ(Text(corridor->IntPoints()), Text(was));
}

TEST_F(PaperEditing, SelectingTheFirstShapeOfALayerAndEmptyingALayer) {
  Paper->FLayerCount = 2;
  TZRPaperPoints *a = Paper->AddDot(0, 0, false), *b = Paper->AddDot(10, 0, false), *c = Paper->AddDot(20, 0, false);
  b->SetLayer(1);
  c->SetLayer(1);
  std::vector<TZRPaperPoints *> selections;
  Paper->FOnSelectionChange = [&](TZRPaperPoints *s) { selections.push_back(s); };
  Paper->SetCurrentLayer(1, true);
  EXPECT_EQ(Paper->Selected(), b);
  EXPECT_FALSE(a->Selected()); // visited before the found shape
  EXPECT_TRUE(c->Selected());  // after it: kept
  Paper->SetCurrentLayer(-1, true); // accepted, and matches no shape
  EXPECT_EQ(Paper->Selected(), nullptr);
  EXPECT_EQ(selections, (std::vector<TZRPaperPoints *>{b, nullptr}));

  Paper->SetCurrentLayer(1, false);
  Paper->SetSelected(a);
  EXPECT_EQ(Paper->CurrentLayer(), 0);
  Paper->SetCurrentLayer(1, false);
  // A click over the shapes of layer 1 lists them (and selects one); once they are freed the list holds none.
  Click(10, 0);
  ASSERT_GT(Paper->SelectionList().Count(), 0);
  Paper->SetSelected(a);
  Paper->SetCurrentLayer(1, false);
  Paper->DeleteObjectsInCurrentLayer(); // the selected shape is elsewhere: kept
  EXPECT_EQ(Paper->GetObjectCount(), 1);
  EXPECT_EQ(Paper->SelectionList().Count(), 0);
  EXPECT_EQ(Paper->Selected(), a);
  Paper->SetCurrentLayer(0, false);
  selections.clear();
  Paper->DeleteObjectsInCurrentLayer();
  EXPECT_EQ(Paper->GetObjectCount(), 0);
  EXPECT_EQ(Paper->Selected(), nullptr);
  EXPECT_EQ(selections, std::vector<TZRPaperPoints *>{nullptr});
}

// ---- Storage -------------------------------------------------------------------------------------------------------

// On the 640 x 480 paper of aspect 0.75 a pixel is 15.625 metadata units on both axes; these points are whole
// pixels (72, 72), (144, 216), (216, 144).
const std::vector<TPoint> kTriangle = {{1125, 1125}, {2250, 3375}, {3375, 2250}};

TEST_F(PaperEditing, PolygonsAreStoredByLayerInBothFormsAndReadBack) {
  Paper->FLayerCount = 2;
  Paper->AddPolygon(kTriangle, true);
  Paper->AddLine(0, 0, 100, 100, false);
  TZRPaperPolygon *second = Paper->AddPolygon({{320, 240}, {400, 240}, {400, 320}, {320, 320}}, false);
  second->SetLayer(1);
  Paper->AddArrow({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, false)->SetLayer(1);

  EXPECT_EQ(Paper->SavePolysToZRData(-1)->GetCount(), 3);
  EXPECT_EQ(Paper->SavePolysToZRData(1)->GetCount(), 2);
  EXPECT_EQ(Paper->SavePolysToZRData(5)->GetCount(), 0);
  const ZRPtr<IZRData> arrays = Paper->SavePolysToArrayZRData(-1);
  ASSERT_EQ(arrays->GetCount(), 3);
  EXPECT_EQ(Text(arrays->ReadInt16Array(0)), "1125,1125,2250,3375,3375,2250");
  EXPECT_EQ(Text(arrays->ReadInt16Array(1)), "5000,3750,6250,3750,6250,5000,5000,5000");
  const ZRPtr<IZRData> nodes = Paper->SavePolysToZRData(0);
  ASSERT_EQ(nodes->GetCount(), 1);
  ASSERT_EQ(nodes->ReadZRData(0)->GetCount(), 3);
  EXPECT_EQ(nodes->ReadZRData(0)->ReadZRData(1)->ReadInteger("Y", 0), 3375);

  // Read back onto another paper's current layer, each polygon added like any other.
  NewPaper(pmPolygon);
  Paper->AddLayer();
  std::vector<TZRPaperPoints *> created;
  Paper->FOnCreateObject = [&](TZRPaperPoints *s) { created.push_back(s); };
  Paper->LoadPolysFromZRData(Paper->SavePolysToZRData(-1)); // its own: none yet
  Paper->LoadPolysFromZRData(nodes);
  Paper->LoadPolysFromArrayZRData(arrays);
  ASSERT_EQ(Paper->GetObjectCount(), 4);
  EXPECT_EQ(created.size(), 4u);
  EXPECT_EQ(Paper->Selected(), Paper->GetObject(3));
  EXPECT_EQ(Paper->GetObjectCountByLayer(1), 4);
  EXPECT_EQ(Text(Paper->GetObject(0)->GetPointList(true)), Text(kTriangle));
  EXPECT_EQ(Text(Paper->GetObject(1)->GetPointList(true)), Text(kTriangle));
  EXPECT_EQ(Text(Paper->GetObject(2)->IntPoints()), "(320,240)(400,240)(400,320)(320,320)");
}

TEST_F(PaperEditing, LoadingSkipsShortPolygonsAndStopsAtAnItemOfAnotherType) {
  auto polygonNode = [](std::vector<TPoint> APoints) {
    ZRPtr<IZRData> node = NewZRData();
    for (const TPoint &p : APoints) {
      ZRPtr<IZRData> item = node->AddZRData();
      item->WriteInteger("X", p.x);
      item->WriteInteger("Y", p.y);
    }
    return node;
  };
  ZRPtr<IZRData> container = NewZRData();
  container->AddZRData(polygonNode(kTriangle));
  container->AddZRData(polygonNode({{0, 0}, {1000, 1000}}));
  container->AddZRData(polygonNode({{5000, 5000}, {6000, 5000}, {6000, 6000}}));
  Paper->LoadPolysFromZRData(container);
  ASSERT_EQ(Paper->GetObjectCount(), 2);
  EXPECT_EQ(Text(Paper->GetObject(1)->GetPointList(true)), "(5000,5000)(6000,5000)(6000,6000)");

  // An item of another type reads as the container reads it: an empty node (skipped), or with type
  // differences raised, the container's error with the polygons before it kept.
  container->AddInt16Array(TInt16Array(std::vector<int16_t>{0, 0, 100, 0, 100, 100}));
  container->AddZRData(polygonNode(kTriangle));
  NewPaper(pmPolygon);
  Paper->LoadPolysFromZRData(container);
  EXPECT_EQ(Paper->GetObjectCount(), 3);
  const TZRDebugOptions saved = *DebugOptions();
  TZRDebugOptions strict = saved;
  strict.ZRData.ExceptOnTypeDifference = true;
  SetDebugOptions(strict);
  TZRFinally restore([&saved] { SetDebugOptions(saved); });
  NewPaper(pmPolygon);
  EXPECT_THROW(Paper->LoadPolysFromZRData(container), EZRDataException);
  EXPECT_EQ(Paper->GetObjectCount(), 2);
  NewPaper(pmPolygon);
  EXPECT_THROW(Paper->LoadPolysFromArrayZRData(container), EZRDataException);
  EXPECT_EQ(Paper->GetObjectCount(), 0);
}

TEST_F(PaperEditing, ArraysAreTurnedForTheCameraPicture) {
  Paper->AddPolygon(kTriangle, true);
  // The points as pixels of a 1920 x 1080 picture (a metadata unit is 0.192 of its pixels): (216, 216),
  // (432, 648), (648, 432).
  const struct {
    TZRRotationType Turn;
    const char *Values;
  } cases[] = {
      {rt0, "1125,1125,2250,3375,3375,2250"},
      // A quarter turn clockwise: (x, y) to (1080 - y, x) on a picture 1080 wide: (864, 216), (432, 432),
      // (648, 648).
      {rt90, "8000,2000,4000,4000,6000,6000"},
      // A counter-clockwise quarter turn: (x, y) to (y, 1920 - x): (216, 1704), (648, 1488), (432, 1272).
      {rt270, "2000,15778,6000,13778,4000,11778"},
      // A half turn stores the points as they are.
      {rt180, "1125,1125,2250,3375,3375,2250"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Turn);
    const ZRPtr<IZRData> arrays = Paper->SavePolysToArrayZRData(-1, c.Turn, 1920, 1080);
    ASSERT_EQ(arrays->GetCount(), 1);
    EXPECT_EQ(Text(arrays->ReadInt16Array(0)), c.Values);
  }
}

// A right click on a corner of the selected polygon takes that one corner away, and that is all it does: the press
// is not handed to the polygon a second time once the shapes under the mouse are chosen, where it would take a
// second corner lying at the same place, or put a corner back on the edge that now passes under the mouse.
TEST_F(PaperEditing, ARightClickOnACornerOfTheSelectedPolygonEditsItOnce) {
  struct TCase {
    const char *Name;
    std::vector<TPoint> Corners;
    TPoint At;
  };
  const TCase cases[] = {
      {"two corners at one place", {{100, 100}, {200, 100}, {201, 100}, {200, 200}, {100, 200}}, {200, 100}},
      {"a corner on the line of its neighbours", {{100, 100}, {150, 100}, {200, 100}, {200, 200}, {100, 200}}, {150, 100}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    NewPaper(pmDot);
    TZRPaperPolygon *polygon = Paper->AddPolygon(c.Corners, false);
    ASSERT_NE(polygon, nullptr);
    Paper->SetSelected(polygon);
    Move(c.At.x, c.At.y);
    Click(c.At.x, c.At.y, mbRight);
    EXPECT_EQ(polygon->GetPointCount(), 4) << Text(polygon->IntPoints());
  }
}

} // namespace paper_editing_test
