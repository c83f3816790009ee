// Editing a paper with the mouse: the selection list, the paper's three mouse handlers (drawing new shapes of
// its mode, selecting, cycling through stacked shapes, dragging the selected one) and deletion.
#include "overlay/ZRPaperEditing.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "lists/ZRList.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperCalibrator.h"
#include "platform/win/SysUtils.h"

namespace {

// The class whose shapes (subclasses included) count against the limit of each paper mode.
constexpr TZRPaperClass ModeClasses[ZRPaperModeCount] = {
    &IsPaperClass<TZRPaperDot>,
    &IsPaperClass<TZRPaperLine>,
    &IsPaperClass<TZRPaperTripWire>,
    &IsPaperClass<TZRPaperRectangle>,
    &IsPaperClass<TZRPaperPolygon>,
    &IsPaperClass<TZRPaperDirection>,
    &IsPaperClass<TZRPaperThresholdDirection>,
    &IsPaperClass<TZRPaperPerspctivedDirection>,
    &IsPaperClass<TZRPaperPerspctiveCalibrator>,
    &IsPaperClass<TZRPaperArrow>,
};

// Sizes below which a shape drawn with the mouse is dropped at the mouse-up.
constexpr float MinLineLength = 10.0f;
constexpr float MinDirectionLength = 20.0f;
constexpr float MinThresholdDirectionLength = 10.0f;
constexpr float MinArrowLength = 20.0f;

// How a new threshold direction and a new arrow start out.
constexpr int32_t NewThresholdDirectionLength = 130;
constexpr double NewThresholdDirectionDegrees = 0.0;
constexpr double NewThresholdDegrees = 90.0;
constexpr int32_t NewArrowHalfWidth = 50;

} // namespace

// ---- The selection list ------------------------------------------------------------------------------------------

TZRSelectionList::TZRSelectionList(TZRVirtualPaper *AVirtualPaper) : FVirtualPaper(AVirtualPaper) {
  if (!FVirtualPaper) throw EArgumentException("TZRSelectionList: no paper");
}

bool TZRSelectionList::Build(int32_t AX, int32_t AY) {
  FUndo.Valid = false;
  if (FPrevBuildCoord.x == AX && FPrevBuildCoord.y == AY) return false;
  TZRVirtualPaper &paper = *FVirtualPaper;
  // A hit test is the shape's own code, which may be the caller's (a subclass): it may delete shapes, add some or
  // free the paper, and with it this list. The shapes listed now are tested, each while it is still listed; one
  // that went after its test is no candidate, and shapes added meanwhile wait for the next press. The room for
  // all of it is made before the first test.
  std::deque<TZRPaperWatch> shapes;
  for (const auto &shape : paper.FObjects) shapes.emplace_back(&paper, shape.get());
  std::vector<char> hit(shapes.size(), 0);
  std::vector<TZRPaperPoints *> candidates;
  candidates.reserve(shapes.size());
  TZRPaperWatch alive(&paper);
  for (size_t k = 0; k < shapes.size(); ++k) {
    TZRPaperPoints *shape = shapes[k].Shape();
    if (!shape || (paper.FJustSameSelection && shape->ObjectType() != paper.Mode())) continue;
    hit[k] = shape->IsSelected(AX, AY);
    if (!alive.PaperAlive()) return false;
  }
  for (size_t k = 0; k < shapes.size(); ++k)
    if (hit[k] && shapes[k].ShapeAlive()) candidates.push_back(shapes[k].Shape());
  // The position counts as built only once its shapes are listed (a build that could not list them is made
  // again at the next press there); the list before it is kept for UndoBuild.
  const bool same = !candidates.empty() && candidates == FSelections;
  FUndo.Valid = true;
  FUndo.KeptEntries = same;
  FUndo.ActiveIndex = FActiveIndex;
  FUndo.PrevBuildCoord = FPrevBuildCoord;
  FPrevBuildCoord = TPoint{AX, AY};
  if (same) return false;
  FUndo.Selections = std::move(FSelections);
  FSelections = std::move(candidates);
  FActiveIndex = -1;
  for (size_t i = 0; i < FSelections.size(); ++i)
    if (FSelections[i]->Layer() == paper.CurrentLayer()) {
      FActiveIndex = int32_t(i);
      break;
    }
  for (size_t i = 0; i < FSelections.size(); ++i)
    if (paper.Selected() && FSelections[i] == paper.Selected()) FActiveIndex = int32_t(i);
  return true;
}

void TZRSelectionList::UndoBuild() {
  if (!FUndo.Valid) return;
  if (!FUndo.KeptEntries) std::swap(FSelections, FUndo.Selections);
  FActiveIndex = FUndo.ActiveIndex;
  FPrevBuildCoord = FUndo.PrevBuildCoord;
  FUndo.Valid = false;
}

TZRPaperPoints *TZRSelectionList::Next() {
  const int32_t count = Count();
  for (int32_t tries = 0; tries < count; ++tries) {
    FActiveIndex = FActiveIndex + 1 >= count ? 0 : FActiveIndex + 1;
    TZRPaperPoints *entry = FSelections[size_t(FActiveIndex)];
    if (entry != FVirtualPaper->Selected() || count == 1) return entry;
  }
  return nullptr;
}

TZRPaperPoints *TZRSelectionList::Prev() {
  if (FSelections.empty()) return nullptr;
  FActiveIndex = FActiveIndex - 1 < 0 ? Count() - 1 : FActiveIndex - 1;
  return FSelections[size_t(FActiveIndex)];
}

void TZRSelectionList::Clear() {
  FSelections.clear();
  FActiveIndex = -1;
  FPrevBuildCoord = TPoint{-1, -1};
  FUndo = TUndo{};
}

TZRPaperPoints *TZRSelectionList::GetObjectByIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) ZRRaiseListIndexError(Index);
  return FSelections[size_t(Index)];
}

// ---- Creating, committing and discarding -------------------------------------------------------------------------

void TZRVirtualPaper::OwnerRepaint() {
  if (FOwner) FOwner->Repaint();
}

void TZRVirtualPaper::NotifyCreatingShape() {
  TZRPaperPoints *shape = FCreatingObject.get();
  TZRPaperWatch watch(this, shape);
  FireEvent(FOnCreateObject, shape);
  if (!watch.ShapeAlive()) return;
  FireEvent(FOnSelectionChange, shape);
}

bool TZRVirtualPaper::CommitCreating() {
  TZRPaperPoints *shape = FCreatingObject.get();
  // The room in the list first: a shape that cannot be listed stays being drawn, as before the release.
  FObjects.reserve(FObjects.size() + 1);
  FMouseMode = mmNone;
  TZRPaperWatch watch(this, shape);
  auto stillCreating = [&] { return watch.ShapeAlive() && FCreatingObject.get() == shape; };
  try {
    if (FOnAfterCreateObject) {
      FireEvent(FOnAfterCreateObject, shape);
      // The handler may have added shapes and taken the room.
      if (stillCreating()) FObjects.reserve(FObjects.size() + 1);
    }
  } catch (...) {
    // A handler that raises, or a list that cannot grow after it, leaves the shape being drawn.
    if (stillCreating()) FMouseMode = mmCreate;
    throw;
  }
  if (!watch.PaperAlive()) return false;
  // The handler may have ended the drawing itself (a double click, a clear, another release).
  if (!stillCreating()) return true;
  FObjects.push_back(std::move(FCreatingObject));
  SetSelected(shape);
  return watch.PaperAlive();
}

void TZRVirtualPaper::DiscardCreating() {
  FreeCreating();
  SetSelected(nullptr);
}

std::unique_ptr<TZRPaperPoints> TZRVirtualPaper::NewShapeForMode(int32_t X, int32_t Y) {
  // The two direction modes may start at a fixed place instead of the mouse.
  const TPoint p = FUseDefaultPos ? FDefaultPos : TPoint{X, Y};
  switch (FMode) {
  case pmDot: return std::make_unique<TZRPaperDot>(FOwner, this, X, Y, false);
  case pmLine: return std::make_unique<TZRPaperLine>(FOwner, this, X, Y, X, Y, false);
  case pmTripWire: return std::make_unique<TZRPaperTripWire>(FOwner, this, std::vector<TPoint>{{X, Y}}, false);
  case pmRectangle: return std::make_unique<TZRPaperRectangle>(FOwner, this, X, Y, X, Y, false);
  case pmPolygon: return std::make_unique<TZRPaperPolygon>(FOwner, this, X, Y, false);
  // Saturating: a press at the edge of the Integer range makes a shape there, not an undefined one.
  case pmDirection:
    return std::make_unique<TZRPaperDirection>(FOwner, this, p.x, p.y, SafeRound(p.x + 1.0), p.y, false);
  case pmThresholdedDirection:
    return std::make_unique<TZRPaperThresholdDirection>(FOwner, this, p.x, p.y, NewThresholdDirectionLength,
                                                        NewThresholdDirectionDegrees, NewThresholdDegrees, true);
  case pmPersDirection: return std::make_unique<TZRPaperPerspctivedDirection>(FOwner, this, X, Y, X, Y, false);
  case pmCalibrator: return std::make_unique<TZRPaperPerspctiveCalibrator>(FOwner, this, X, Y, X, Y, false);
  case pmArrow: {
    auto arrow = std::make_unique<TZRPaperArrow>(FOwner, this, SafeRound(double(X) - NewArrowHalfWidth), Y,
                                                 SafeRound(double(X) + NewArrowHalfWidth), Y, false);
    arrow->SetRenderMode(ArrowModeBit(rmConfigure));
    return arrow;
  }
  }
  return nullptr;
}

// ---- Mouse-down ----------------------------------------------------------------------------------------------------

// The press state of the shapes listed when a press began. A press writes on several shapes before it can fail (its
// hit tests mark all of them, the selected shape's press may end its drag, the chosen shape's press may fail half
// way): one that fails puts each of them back.
struct TZRVirtualPaper::TPressKept {
  explicit TPressKept(TZRVirtualPaper &APaper) {
    // A shape's state is its own code, which may be the caller's: the shapes listed now are kept, each while it is
    // still listed.
    for (const auto &shape : APaper.FObjects) Shapes.emplace_back(&APaper, shape.get());
    States.reserve(Shapes.size());
    TZRPaperWatch alive(&APaper);
    for (TZRPaperWatch &w : Shapes) {
      States.push_back(w.Shape() ? w.Shape()->SavePressState() : nullptr);
      if (!alive.PaperAlive()) return;
    }
  }
  // Once: after a failure the first to catch it puts the shapes back, before it tells anyone of it. Nothing once the
  // press has taken effect (a drag started, a corner taken away or put in, a cancel, a selection made and told):
  // what fails after that (the host's repaint, a handler) is not the press's failure.
  void Restore() {
    if (Restored || Taken) return;
    Restored = true;
    for (size_t i = 0; i < States.size(); ++i)
      if (States[i] && Shapes[i].ShapeAlive()) Shapes[i].Shape()->RestorePressState(*States[i]);
  }
  std::deque<TZRPaperWatch> Shapes;
  std::vector<std::unique_ptr<TZRPressState>> States;
  bool Restored = false, Taken = false;
};

void TZRVirtualPaper::OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TZRPaperWatch watch(this);
  // A left press may end in a new shape after it has deselected, rebuilt the list under the mouse and ended a
  // drag: the shape is made first, so that one that cannot be made leaves all that as it was.
  std::unique_ptr<TZRPaperPoints> spare = Button == mbLeft ? SpareShapeFor(Shift, X, Y) : nullptr;
  const TNewShapeInputs spareFor = NewShapeInputs();
  // The press state of the shapes, which a press that selects and edits writes on, is kept first too.
  const bool modify = FMouseMode == mmNone || InShiftState(Shift, ssDouble);
  std::optional<TPressKept> kept;
  if (modify) {
    kept.emplace(*this);
    if (!watch.PaperAlive()) return;
  }
  FSelectionList.DropUndo();
  if (modify) {
    if (FMouseMode != mmNone) {
      // A double click abandons the shape being drawn.
      FMouseMode = mmNone;
      FreeCreating();
    }
    bool handled = false;
    try {
      handled = ModifyMouseDown(Sender, Button, Shift, X, Y, *kept);
    } catch (...) {
      // A press that failed (a hit test could not be made) leaves the shapes' press state, and the list of the
      // shapes under the mouse, as they were; the list is built again at the next press there.
      if (watch.PaperAlive()) {
        kept->Restore();
        FSelectionList.UndoBuild();
      }
      throw;
    }
    if (handled || !watch.PaperAlive()) return;
  }
  // A press whose new shape cannot be made is a press the limits refuse: what it deselected stays deselected.
  switch (Button) {
  case mbLeft: CreateMouseDown(Sender, Shift, X, Y, std::move(spare), spareFor); break;
  case mbRight:
    if (CompleteMouseDown() && watch.PaperAlive()) OwnerRepaint();
    break;
  default: OwnerRepaint(); break;
  }
}

TZRVirtualPaper::TNewShapeInputs TZRVirtualPaper::NewShapeInputs() const {
  const TRect c = FOwner ? FOwner->GetClientRect() : TRect{0, 0, 0, 0};
  return {int64_t(FMode), int64_t(FUseDefaultPos), FDefaultPos.x, FDefaultPos.y, CurrentLayer(), LayerCount(),
          int64_t(reinterpret_cast<intptr_t>(FOwner)), c.left, c.top, c.right, c.bottom};
}

std::unique_ptr<TZRPaperPoints> TZRVirtualPaper::SpareShapeFor(TShiftState AShift, int32_t X, int32_t Y) {
  const bool known = FMode < ZRPaperModeCount;
  if (!known || GetObjectCount() >= FMaxObject) return nullptr;
  if (GetObjectCountByClass(ModeClasses[FMode]) >= FMaxObjects[FMode]) return nullptr;
  // A trip wire or polygon being drawn takes the press as its next point, unless a double click abandons it.
  const TZRPaperPoints *drawing = FCreatingObject.get();
  const bool abandons = InShiftState(AShift, ssDouble) && FMouseMode != mmNone;
  if ((FMode == pmTripWire || FMode == pmPolygon) && drawing && drawing->ObjectType() == FMode && !abandons)
    return nullptr;
  return NewShapeForMode(X, Y);
}

void TZRVirtualPaper::CreateMouseDown(void *Sender, TShiftState Shift, int32_t X, int32_t Y,
                                      std::unique_ptr<TZRPaperPoints> ASpare, const TNewShapeInputs &ASpareMadeFor) {
  // The limits refuse silently: not even a repaint. Shapes being drawn do not count.
  const bool known = FMode < ZRPaperModeCount;
  if (GetObjectCount() >= FMaxObject) return;
  if (known && GetObjectCountByClass(ModeClasses[FMode]) >= FMaxObjects[FMode]) return;
  // The shape made before the press changed anything serves unless a handler changed what it is made from.
  if (ASpare && ASpareMadeFor != NewShapeInputs()) ASpare.reset();
  TZRPaperPoints *drawing = FCreatingObject.get();
  TZRPaperWatch watch(this);
  if ((FMode == pmTripWire || FMode == pmPolygon) && drawing && drawing->ObjectType() == FMode) {
    int32_t index = -1;
    if (!drawing->GetPointByCoord(X, Y, index)) {
      // The room in the list first, so that a point that completes the shape is only added when the shape can
      // then be listed.
      FObjects.reserve(FObjects.size() + 1);
      drawing->AddPoint(X, Y, false);
    }
    if (drawing->IsReachMaxPointCount()) OnMouseDown(Sender, mbRight, Shift, X, Y);
    if (watch.PaperAlive()) OwnerRepaint();
    return;
  }
  if (std::unique_ptr<TZRPaperPoints> shape = !known ? nullptr : ASpare ? std::move(ASpare) : NewShapeForMode(X, Y)) {
    // A rectangle or arrow being drawn follows the mouse by its right and bottom edges first.
    if (FMode == pmRectangle || FMode == pmArrow) FXSide = FYSide = rmUp;
    SetCreating(std::move(shape));
    FMouseMode = mmCreate;
    NotifyCreatingShape();
    if (!watch.PaperAlive()) return;
  }
  OwnerRepaint();
}

bool TZRVirtualPaper::CompleteMouseDown() {
  TZRPaperPoints *drawing = FCreatingObject.get();
  if (!drawing || drawing->ObjectType() != FMode) return true;
  const bool wire = FMode == pmTripWire;
  if (!wire && FMode != pmPolygon) return true;
  if (drawing->GetPointCount() < (wire ? 2 : 3)) {
    FMouseMode = mmNone;
    DiscardCreating();
    return false;
  }
  // Below its smallest point count the polygon is still being drawn.
  if (!wire && !drawing->IsReachMinPointCount()) return false;
  // The room first: a shape that cannot be listed stays being drawn.
  FObjects.reserve(FObjects.size() + 1);
  FMouseMode = mmNone;
  FObjects.push_back(std::move(FCreatingObject));
  TZRPaperWatch watch(this);
  SetSelected(drawing);
  // A polygon has had OnAfterCreateObject at each mouse-up while it was drawn; a wire gets it now.
  if (wire && watch.PaperAlive()) FireEvent(FOnAfterCreateObject, FSelected);
  return watch.PaperAlive();
}

bool TZRVirtualPaper::ModifyMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y,
                                      TPressKept &AKept) {
  // True also when a handler freed the paper: the caller then stops.
  TZRPaperWatch watch(this);
  if (InShiftState(Shift, ssDouble)) {
    // A press that steps through the shapes under the mouse writes on none of them but through the selection.
    AKept.Taken = true;
    TZRPaperPoints *s = FSelectionList.Next();
    TZRPaperWatch next(this, s);
    SetSelected(s);
    if (!watch.PaperAlive()) return true;
    // The host's repaint may free the paper: the answer is read first.
    const bool modify = FInModify = next.ShapeAlive();
    if (modify) OwnerRepaint();
    return modify;
  }
  if (Button == mbRight && FSelected && FSelected->Dragging()) {
    // A right click during a drag cancels it, and that is all it does: the shapes under the mouse are not
    // selected or edited by the same click (a right click there would remove or insert a point).
    AKept.Taken = true;
    if (SelectedShapeMouseDown(Sender, Button, Shift, X, Y, AKept)) return true;
    FInModify = false;
    OwnerRepaint();
    return true;
  }
  TZRPaperPoints *s = nullptr;
  const bool built = FSelectionList.Build(X, Y);
  // A hit test may have freed the paper.
  if (!watch.PaperAlive()) return true;
  // A press on a handle of the selected shape, outside the shapes under the mouse, still drags it. A press it
  // does not take still ends its drag state, which a press that fails further on puts back.
  TZRPaperPoints *const asked = built ? FSelected : nullptr;
  if (built && SelectedShapeMouseDown(Sender, Button, Shift, X, Y, AKept)) return true;
  if (built) {
    if (FSelectionList.Count() > 0 && FSelectionList.ActiveIndex() >= 0)
      s = FSelectionList.GetObjectByIndex(FSelectionList.ActiveIndex());
  } else {
    s = FSelected;
  }
  TZRPaperWatch chosen(this, s);
  TZRPaperPoints *const selectedBefore = FSelected;
  TZRPaperWatch stillThere(this, selectedBefore);
  const bool flagBefore = s && s->FSelected;
  const int32_t layerBefore = FCurrentLayer;
  try {
    SetSelected(s);
  } catch (...) {
    // A selection made and then told to a handler that raised stays made, with the shapes as the press left them.
    if (watch.PaperAlive() && FSelected != selectedBefore) AKept.Taken = true;
    throw;
  }
  if (!watch.PaperAlive()) return true;
  if (chosen.ShapeAlive() && FSelected != s) {
    // An OnSelectionChange handler chose another shape.
    s->FMouseMode = pdmIdle;
    s->FSelected = false;
    FSelectionList.Clear();
  }
  try {
    if (SelectedShapeMouseDown(Sender, Button, Shift, X, Y, AKept)) return true;
  } catch (...) {
    // The chosen shape could not take the press (its hit test could not be made): the shapes' press state (the
    // selected shape's drag, which its own press ended, what the hit tests marked), the selection and the current
    // layer go back to what the press found, and a handler that was told of the change is told again.
    if (watch.PaperAlive()) AKept.Restore();
    if (watch.PaperAlive() && FSelected == s && chosen.ShapeAlive() && (!selectedBefore || stillThere.ShapeAlive())) {
      const bool selectionMoved = s != selectedBefore, layerMoved = FCurrentLayer != layerBefore;
      if (s && s != asked) s->FSelected = flagBefore;
      FSelected = selectedBefore;
      FCurrentLayer = layerBefore;
      if (layerMoved && FOnLayerChange) FOnLayerChange(FCurrentLayer);
      if (selectionMoved && watch.PaperAlive() && FOnSelectionChange) FOnSelectionChange(FSelected);
    }
    throw;
  }
  const bool modify = FInModify = chosen.ShapeAlive();
  if (modify) OwnerRepaint();
  return modify;
}

bool TZRVirtualPaper::SelectedShapeMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                             int32_t Y, TPressKept &AKept) {
  if (!FSelected) return false;
  // The shape's press and the host's repaint are the caller's code: either may free the paper, which ends the
  // press as handled.
  TZRPaperWatch watch(this);
  TZRPaperPoints *shape = FSelected;
  TZRPaperWatch pressed(this, shape);
  const int32_t points = shape->GetPointCount();
  FSelected->OnMouseDown(Sender, Button, Shift, X, Y);
  if (!watch.PaperAlive()) return true;
  // A drag started: one of the base's modes, or a part the shape drags itself (a corridor's strip or band, a
  // calibrator's tip).
  if (FSelected && FSelected->Dragging()) {
    AKept.Taken = true;
    FSelected->SetCursor();
    FInModify = true;
    OwnerRepaint();
    return true;
  }
  // A right click that took a corner away or put one in is the whole of the press: handed to the shape again once
  // the shapes under the mouse are chosen, it would take a second corner at the same place, or put a corner back
  // on the edge that now passes under the mouse.
  if (pressed.ShapeAlive() && shape->GetPointCount() != points) {
    AKept.Taken = true;
    OwnerRepaint();
    return true;
  }
  return false;
}

// ---- Mouse-move ----------------------------------------------------------------------------------------------------

void TZRVirtualPaper::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  TZRPaperWatch watch(this);
  if (FMouseMode == mmNone && ModifyMouseMove(Sender, Shift, X, Y)) return;
  if (!watch.PaperAlive()) return;
  if (FMouseMode == mmCreate) CreatingMouseMove(X, Y);
  OwnerRepaint();
}

void TZRVirtualPaper::CreatingMouseMove(int32_t X, int32_t Y) {
  TZRPaperPoints *drawing = FCreatingObject.get();
  switch (FMode) {
  case pmLine:
  case pmDirection:
    if (auto *line = dynamic_cast<TZRPaperLine *>(drawing)) line->SetEndPoint(X, Y);
    break;
  case pmTripWire:
    if (auto *wire = dynamic_cast<TZRPaperTripWire *>(drawing)) wire->SetNewPoint(X, Y);
    break;
  case pmPolygon:
    if (auto *polygon = dynamic_cast<TZRPaperPolygon *>(drawing)) polygon->SetNewPoint(X, Y);
    break;
  case pmArrow:
    if (auto *arrow = dynamic_cast<TZRPaperArrow *>(drawing)) arrow->SetEndPoint(X, Y);
    break;
  case pmThresholdedDirection:
    if (auto *direction = dynamic_cast<TZRPaperThresholdDirection *>(drawing)) direction->SetDirByCoord(X, Y);
    break;
  case pmPersDirection:
  case pmCalibrator:
    if (auto *corridor = dynamic_cast<TZRPaperPerspctivedDirection *>(drawing)) corridor->SetFirstEndPoint(X, Y);
    break;
  case pmRectangle:
    if (auto *rect = dynamic_cast<TZRPaperRectangle *>(drawing)) {
      // Dragging past the fixed edge makes that edge the moving one.
      if (FXSide == rmDown && X > rect->Right()) FXSide = rmUp;
      if (X < rect->Left()) FXSide = rmDown;
      if (FYSide == rmDown && Y > rect->Bottom()) FYSide = rmUp;
      if (Y < rect->Top()) FYSide = rmDown;
      FXSide == rmUp ? rect->SetRight(X) : rect->SetLeft(X);
      FYSide == rmUp ? rect->SetBottom(Y) : rect->SetTop(Y);
    }
    break;
  default: break;
  }
}

bool TZRVirtualPaper::ModifyMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  if (FInModify) {
    if (FSelected) FSelected->OnMouseMove(Sender, Shift, X, Y);
    return false;
  }
  // Hovering: shapes that point at something set the cursor themselves, so the last of them wins.
  ScreenCursor = crCross;
  bool taken = false;
  if (!WalkShapes([&](TZRPaperPoints &shape) {
        if (shape.Layer() != FCurrentLayer || (FJustSameSelection && shape.ObjectType() != FMode)) return false;
        TZRPaperWatch hovered(this, &shape);
        shape.OnMouseMove(Sender, Shift, X, Y);
        return taken = hovered.ShapeAlive() && shape.Mode() != pdmIdle;
      }))
    return true;
  if (taken) OwnerRepaint();
  return taken;
}

// ---- Mouse-up ------------------------------------------------------------------------------------------------------

void TZRVirtualPaper::OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TZRPaperWatch watch(this);
  if (FMouseMode == mmCreate && !ReleaseDraggingShapes(Sender, Button, Shift, X, Y)) return;
  if (FMouseMode == mmCreate && Button == mbRight) {
    // The right button drops a shape being dragged out; a trip wire or polygon below its smallest point
    // count goes on being drawn.
    if (FCreatingObject && FCreatingObject->IsReachMinPointCount()) {
      FreeCreating();
      FMouseMode = mmNone;
      SetSelected(nullptr);
      if (watch.PaperAlive()) OwnerRepaint();
    }
    return;
  }
  if (FMouseMode == mmNone && ModifyMouseUp(Sender, Button, Shift, X, Y)) return;
  if (FMouseMode == mmCreate && !CreatingMouseUp()) return;
  if (watch.PaperAlive()) OwnerRepaint();
}

bool TZRVirtualPaper::CreatingMouseUp() {
  TZRPaperPoints *drawing = FCreatingObject.get();
  if (!drawing) return true;
  // The trip wire and the polygon stay in creation until the right button completes them.
  if (FMode == pmTripWire) return true;
  if (FMode == pmPolygon) {
    TZRPaperWatch watch(this);
    FireEvent(FOnAfterCreateObject, drawing);
    return watch.PaperAlive();
  }
  // The room in the list before the shape is measured (the arrow works out its outline to be measured).
  FObjects.reserve(FObjects.size() + 1);
  bool keep = false;
  switch (FMode) {
  case pmDot: keep = true; break;
  case pmLine:
  case pmDirection:
    if (auto *line = dynamic_cast<TZRPaperLine *>(drawing))
      keep = line->Length() >= (FMode == pmLine ? MinLineLength : MinDirectionLength);
    break;
  case pmThresholdedDirection:
    if (auto *direction = dynamic_cast<TZRPaperLine *>(drawing)) keep = direction->Length() >= MinThresholdDirectionLength;
    break;
  case pmRectangle:
    if (auto *rect = dynamic_cast<TZRPaperRectangle *>(drawing))
      keep = int64_t(rect->Right()) - rect->Left() >= 1 && int64_t(rect->Bottom()) - rect->Top() >= 1;
    break;
  case pmPersDirection:
  case pmCalibrator:
    if (auto *corridor = dynamic_cast<TZRPaperPerspctivedDirection *>(drawing)) keep = corridor->Valid();
    break;
  case pmArrow:
    if (auto *arrow = dynamic_cast<TZRPaperArrow *>(drawing)) {
      // The arrow's direction is worked out when it is drawn; measured here from its box as it stands, so the
      // result does not depend on whether the host painted between the last move and the mouse-up.
      arrow->ComputeArrowPoints(arrow->IntPoints());
      keep = arrow->GetLength() >= MinArrowLength;
    }
    break;
  default: keep = true; break;
  }
  if (keep) return CommitCreating();
  FMouseMode = mmNone;
  DiscardCreating();
  return false;
}

bool TZRVirtualPaper::ReleaseDraggingShapes(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                            int32_t Y) {
  bool dragging = false;
  for (const auto &shape : FObjects) dragging = dragging || shape->Dragging();
  if (!dragging) return true;
  return WalkShapes([&](TZRPaperPoints &shape) {
    if (shape.Dragging()) shape.OnMouseUp(Sender, Button, Shift, X, Y);
    return false;
  });
}

bool TZRVirtualPaper::ModifyMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  bool taken = false;
  if (!WalkShapes([&](TZRPaperPoints &shape) {
        TZRPaperWatch released(this, &shape);
        shape.OnMouseUp(Sender, Button, Shift, X, Y);
        return taken = released.ShapeAlive() && shape.Mode() != pdmIdle;
      }))
    return true;
  if (taken) return true;
  FInModify = false;
  return false;
}

// ---- Deleting ------------------------------------------------------------------------------------------------------

bool TZRVirtualPaper::FreeShapeAt(size_t AIndex) {
  std::unique_ptr<TZRPaperPoints> shape = std::move(FObjects[AIndex]);
  if (FSelected == shape.get()) FSelected = nullptr;
  // A rectangle that slides along a wire holds it without owning it.
  for (const auto &other : FObjects)
    if (auto *rect = dynamic_cast<TZRPaperRectangle *>(other.get()); rect && rect->FMovingLine == shape.get())
      rect->FMovingLine = nullptr;
  ShapeFreed(shape.get());
  FObjects.erase(FObjects.begin() + std::ptrdiff_t(AIndex));
  TZRPaperWatch watch(this);
  shape.reset();
  return watch.PaperAlive();
}

std::vector<std::unique_ptr<TZRPaperPoints>> TZRVirtualPaper::TakeShapes(std::optional<int32_t> ALayer) {
  std::vector<std::unique_ptr<TZRPaperPoints>> taken;
  if (!ALayer) {
    taken = std::move(FObjects);
    FObjects.clear();
  } else {
    size_t count = 0;
    for (const auto &shape : FObjects) count += shape->FLayer == *ALayer;
    taken.reserve(count);
    size_t kept = 0;
    for (auto &shape : FObjects) {
      if (shape->FLayer == *ALayer)
        taken.push_back(std::move(shape));
      else
        FObjects[kept++] = std::move(shape);
    }
    FObjects.resize(kept);
  }
  auto isTaken = [&taken](const TZRPaperPoints *AShape) {
    for (const auto &t : taken)
      if (t.get() == AShape) return true;
    return false;
  };
  if (isTaken(FSelected)) FSelected = nullptr;
  auto dropWire = [&isTaken](TZRPaperPoints *AShape) {
    if (auto *rect = dynamic_cast<TZRPaperRectangle *>(AShape); rect && rect->FMovingLine && isTaken(rect->FMovingLine))
      rect->FMovingLine = nullptr;
  };
  for (const auto &shape : FObjects) dropWire(shape.get());
  for (const auto &shape : taken) dropWire(shape.get());
  dropWire(FCreatingObject.get());
  return taken;
}

bool TZRVirtualPaper::FreeTakenShapes(std::vector<std::unique_ptr<TZRPaperPoints>> &AShapes) {
  TZRPaperWatch watch(this);
  while (!AShapes.empty()) {
    std::unique_ptr<TZRPaperPoints> shape = std::move(AShapes.back());
    AShapes.pop_back();
    // Once the paper has gone the shapes it had taken out are still ours to free.
    if (watch.PaperAlive()) ShapeFreed(shape.get());
    shape.reset();
  }
  return watch.PaperAlive();
}

void TZRVirtualPaper::Delete(TZRPaperPoints *AObject, bool ARepaint) {
  if (!AObject) return;
  TZRPaperWatch watch(this, AObject);
  // A handler that deletes the same shape again (directly, or through a clear or a layer deletion) is not told
  // of it a second time.
  bool told = false;
  for (const TZRPaperWatch *w = watch.FNext; w; w = w->FNext) told = told || (w->FBeforeDelete && w->FShape == AObject);
  if (FOnBeforeDeleteObject && !told) {
    watch.FBeforeDelete = true;
    FireEvent(FOnBeforeDeleteObject, AObject);
    watch.FBeforeDelete = false;
    if (!watch.PaperAlive()) return;
  }
  FSelectionList.Clear();
  // A shape the handler has freed already is not looked for.
  if (watch.ShapeAlive()) {
    const int32_t index = IndexOfObject(AObject);
    if (index < GetObjectCount() && !FreeShapeAt(size_t(index))) return;
  }
  SetSelected(nullptr);
  if (ARepaint && watch.PaperAlive()) OwnerRepaint();
}

void TZRVirtualPaper::DeleteSelected() { Delete(FSelected, true); }

void TZRVirtualPaper::Clear() {
  TZRPaperWatch watch(this);
  SetSelected(nullptr);
  if (!watch.PaperAlive()) return;
  FSelectionList.Clear();
  // The shapes listed now go; shapes their destructors add stay.
  std::vector<std::unique_ptr<TZRPaperPoints>> shapes = TakeShapes(std::nullopt);
  FImageAspect = 0.75;
  FreeTakenShapes(shapes);
}

void TZRVirtualPaper::ClearSelectionList() { FSelectionList.Clear(); }
