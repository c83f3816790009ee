// The paper: construction, adding shapes, selection, lookups, coordinates and the two-pass paint.
#include "overlay/ZRPaintPaper.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <exception>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "platform/win/Gdi.h"
#include "platform/zrlib/ZRLib.h"

// Keeps a list of shapes that it owns and draws over a picture, together with the selection, the
// current layer, the client area and the image aspect. A new shape is listed and selected before
// the caller's handlers hear of it. As a handler may free shapes or the paper itself, code that
// calls one puts a watch on the stack, which the paper clears when its subject goes, and asks it
// before touching anything more. A paint saves the device states, sets the device, draws the fills
// and the shape still being made, then walks the list twice, the current layer last.
uint32_t PaperDefaultColor = 0x6000C800;
uint32_t PaperDefaultBorderColor = 0xFF00C800;
uint32_t PaperInactiveColor = 0x80808080;
uint32_t PaperInactiveBorderColor = 0x00808080;
// One value per thread: setting or resetting it on one thread leaves the tiling seen by the others
// as it was.
thread_local int32_t PaperTextureTiling = PaperDefaultTextureTiling;

// Values below 1 are raised to 1, so 0 and -5 both give a tiling of 1.
void SetPaperTextureTiling(int32_t AValue) { PaperTextureTiling = AValue < 1 ? 1 : AValue; }
void ResetPaperTextureTiling() { PaperTextureTiling = PaperDefaultTextureTiling; }

// ---- Construction ------------------------------------------------------------------------------------------------

TZRVirtualPaper::TZRVirtualPaper(TWinControl *AOwner, TZRVirtualPaperMode AMode, bool ATransformMode)
    : FMode(AMode), FOwner(AOwner), FTransformMode(ATransformMode) {
  // The largest 32-bit signed number, which no int32_t count can exceed, so the limits start out
  // as no limits.
  FMaxObjects.fill(2147483647);
  // The kind of renderer is settled here for the paper's whole life. SetDirectX uses it without a
  // null check, so both branches must create one.
  if (ATransformMode)
    FDirectXRenderer = std::make_unique<TZRDirectXTransformedRenderer>();
  else
    FDirectXRenderer = std::make_unique<TZRDirectXObjectRenderer>();
  SetSelected(nullptr);
}

// The other constructor has finished when the body runs, so the renderer exists, and an exception
// from SetClientArea would run the destructor.
TZRVirtualPaper::TZRVirtualPaper(TWinControl *AOwner, const TRect &AClientArea, TZRVirtualPaperMode AMode,
                                 bool ATransformMode)
    : TZRVirtualPaper(AOwner, AMode, ATransformMode) {
  SetClientArea(AClientArea);
}

// The compiler takes the registration of a watch that lives on the stack for a pointer left dangling; the
// destructor takes the watch out of the list again.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
TZRPaperWatch::TZRPaperWatch(TZRVirtualPaper *APaper, TZRPaperPoints *AShape) : FPaper(APaper), FShape(AShape) {
  // A watch without a paper is in no list, so nobody could clear its shape later. The shape is
  // dropped at once instead of being left to dangle.
  if (!FPaper) {
    FShape = nullptr;
    return;
  }
  // Put in at the head, which needs no allocation and so cannot fail. Nested calls add their
  // watches in front of the outer ones.
  FNext = FPaper->FWatches;
  FPaper->FWatches = this;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TZRPaperWatch::~TZRPaperWatch() {
  // Null means that the watch was never listed or that the paper's destructor has already let it
  // go. Either way there is no list left to unlink from.
  if (!FPaper) return;
  // The loop walks the links and not the watches, so taking out the first one changes FWatches
  // itself and needs no special case.
  for (TZRPaperWatch **w = &FPaper->FWatches; *w; w = &(*w)->FNext)
    if (*w == this) {
      *w = FNext;
      break;
    }
}

// Clears the shape in the watches but leaves their paper. Nested handlers may have several watches
// on one shape, so the loop does not stop at the first match. It compares addresses, so it must
// run before the freed memory can be used for another shape.
void TZRVirtualPaper::ShapeFreed(const TZRPaperPoints *AShape) {
  for (TZRPaperWatch *w = FWatches; w; w = w->FNext)
    if (w->FShape == AShape) w->FShape = nullptr;
}

void TZRVirtualPaper::FreeCreating() {
  if (!FCreatingObject) return;
  // The watches are told first, while the address still belongs to this shape.
  ShapeFreed(FCreatingObject.get());
  FCreatingObject.reset();
}

void TZRVirtualPaper::SetCreating(std::unique_ptr<TZRPaperPoints> AShape) {
  // Moving the new shape in would delete the old one as well, but without telling its watches. A
  // null AShape simply leaves the paper with no shape in the making.
  FreeCreating();
  FCreatingObject = std::move(AShape);
}

TZRVirtualPaper::~TZRVirtualPaper() {
  // A handler that frees the paper: the code that called it learns so from its watch and touches nothing more.
  for (TZRPaperWatch *w = FWatches; w; w = w->FNext) {
    // With a null paper the watch's destructor also keeps away from the list, which is gone by
    // then.
    w->FPaper = nullptr;
    w->FShape = nullptr;
  }
  FWatches = nullptr;
  // The resource manager may already be gone when a paper is freed late, hence the test.
  // FMaskTextureID is handed back only while there is a manager to take it.
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->DeleteTexture(FMaskTextureID);
  FCreatingObject.reset();
  // A bare pointer into the list, so it is dropped before the list deletes its shapes.
  FSelected = nullptr;
  FObjects.clear();
  // Goes after the shapes: they were given this paper when they were built, and the renderer is
  // still there while they are destroyed.
  FDirectXRenderer.reset();
}

// ---- Adding shapes -----------------------------------------------------------------------------------------------

TZRPaperPoints *TZRVirtualPaper::AppendShape(std::unique_ptr<TZRPaperPoints> AShape) {
  // The handlers are copied (a copy keeps a handler that frees the paper alive to its end) before the shape is
  // listed: a copy that cannot be made adds nothing, and a listed shape is always told.
  if (!AShape) throw EArgumentException("AddObject: no shape to add");
  const TZRPaperObjectEvent onCreate = FOnCreateObject, onSelection = FOnSelectionChange;
  // The raw pointer stays good after the move below, because the list takes over the same heap
  // object.
  TZRPaperPoints *shape = AShape.get();
  FObjects.push_back(std::move(AShape));
  // Only the paper's pointer moves here. Unlike SetSelected, this changes neither the current
  // layer nor the shape's own FSelected flag.
  FSelected = shape;
  TZRPaperWatch watch(this, shape);
  if (onCreate) onCreate(shape);
  // The create handler may have deleted the shape or the whole paper. The selection handler must
  // not be given a freed pointer, so the call ends here with null.
  if (!watch.ShapeAlive()) return nullptr;
  if (onSelection) onSelection(shape);
  // Asks the watch again, as the selection handler can delete the shape too. Callers must
  // therefore expect null even after a successful add.
  return watch.Shape();
}

// As with the other Add methods, the paper owns the new shape and the caller gets a borrowed
// pointer.
TZRPaperDot *TZRVirtualPaper::AddDot(int32_t AX, int32_t AY, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperDot>(FOwner, this, AX, AY, AVirtual));
}

TZRPaperLine *TZRVirtualPaper::AddLine(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperLine>(FOwner, this, AStartX, AStartY, AEndX, AEndY, AVirtual));
}

TZRPaperLine *TZRVirtualPaper::AddLine(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual,
                                       uint32_t AColor, uint32_t ABorderColor) {
  TZRPaperLine *line = AddLine(AStartX, AStartY, AEndX, AEndY, AVirtual);
  // A handler may have removed the line, which gives null. The handlers have run by now, so they
  // saw the line before these colours were set.
  if (line) line->SetColors(AColor, ABorderColor);
  return line;
}

TZRPaperLine *TZRVirtualPaper::AddLine(const ZRPtr<IZRData> &AData, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperLine>(FOwner, this, AData, AVirtual));
}

TZRPaperDirection *TZRVirtualPaper::AddDirection(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY,
                                                 bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperDirection>(FOwner, this, AStartX, AStartY, AEndX, AEndY, AVirtual));
}

TZRPaperThresholdDirection *TZRVirtualPaper::AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength,
                                                                     double ADirectionInDegree,
                                                                     double ATresholdInDegree, bool AShowThreshold) {
  return AddObject(std::make_unique<TZRPaperThresholdDirection>(FOwner, this, APosX, APosY, ALength,
                                                                ADirectionInDegree, ATresholdInDegree, AShowThreshold));
}

TZRPaperThresholdDirection *TZRVirtualPaper::AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength) {
  return AddThresholdedDirection(APosX, APosY, ALength, 0.0, 0.0, false);
}

TZRPaperRectangle *TZRVirtualPaper::AddRectangle(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperRectangle>(FOwner, this, AX, AY, AX1, AY1, AVirtual));
}

TZRPaperRectangle *TZRVirtualPaper::AddRectangle(const ZRPtr<IZRData> &AData, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperRectangle>(FOwner, this, AData, AVirtual));
}

TZRPaperRectangle *TZRVirtualPaper::AddRectangleWireFromArrayZRData(const ZRPtr<IZRData> &ACoordsData) {
  return AddObject(std::make_unique<TZRPaperRectangle>(FOwner, this, ACoordsData));
}

TZRPaperTripWire *TZRVirtualPaper::AddTripWire(const std::vector<TPoint> &APoints, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperTripWire>(FOwner, this, APoints, AVirtual));
}

TZRPaperTripWire *TZRVirtualPaper::AddTripWire(const ZRPtr<IZRData> &ACoordsData, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperTripWire>(FOwner, this, ACoordsData, AVirtual, false));
}

// Differs from the AddTripWire that takes a node only in the last argument: true here, false
// there.
TZRPaperTripWire *TZRVirtualPaper::AddTripWireFromArrayZRData(const ZRPtr<IZRData> &ACoordsData, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperTripWire>(FOwner, this, ACoordsData, AVirtual, true));
}

TZRPaperPolygon *TZRVirtualPaper::AddPolygon(const std::vector<TPoint> &APoints, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperPolygon>(FOwner, this, APoints, AVirtual));
}

TZRPaperPolygon *TZRVirtualPaper::AddPolygon(const TInt16Array &APoints, bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperPolygon>(FOwner, this, APoints, AVirtual));
}

TZRPaperPolygon *TZRVirtualPaper::AddPolygon(const std::vector<TPoint> &APoints, bool AVirtual, uint32_t AColor,
                                             uint32_t ABorderColor) {
  TZRPaperPolygon *polygon = AddPolygon(APoints, AVirtual);
  // Null when a handler deleted the polygon while it was being added.
  if (polygon) {
    polygon->FColor = AColor;
    polygon->FBorderColor = ABorderColor;
  }
  return polygon;
}

TZRPaperPolygon *TZRVirtualPaper::AddPolygon(const ZRPtr<IZRData> &AData, bool AVirtual) {
  if (!AData) return nullptr;
  // The points, as the polygon reads them: its node items. Other items are no points, so a node of three numbers
  // would otherwise add a polygon without points.
  int32_t points = 0;
  // Read once, as the number of items of any type. It can be larger than the number of points.
  const int32_t count = AData->GetCount();
  // A comparison adds 1 or 0, and the loop ends at the third node item. Three nodes and a number
  // give 3 and pass; two nodes and five numbers give 2 and are refused.
  for (int32_t i = 0; i < count && points <= 2; ++i) points += AData->GetDataType(i) == dtZRData;
  if (points <= 2) return nullptr;
  return AddObject(std::make_unique<TZRPaperPolygon>(FOwner, this, AData, AVirtual));
}

TZRPaperArrow *TZRVirtualPaper::AddArrow(const std::vector<TPoint> &AMask, bool AVirtual) {
  // Fewer than three points enclose no area. The caller gets the same null as when a handler
  // removed the shape, so null does not tell the reason.
  if (AMask.size() < 3) return nullptr;
  return AddObject(std::make_unique<TZRPaperArrow>(FOwner, this, AMask, AVirtual));
}

TZRPaperPerspctivedDirection *TZRVirtualPaper::AddPersDirection(int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                                int32_t AStartY1, int32_t AEndX, int32_t AEndY,
                                                                int32_t AEndX1, int32_t AEndY1,
                                                                int32_t AStartThickness, int32_t AEndThickness,
                                                                bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperPerspctivedDirection>(FOwner, this, AStartX, AStartY, AStartX1, AStartY1,
                                                                  AEndX, AEndY, AEndX1, AEndY1, AStartThickness,
                                                                  AEndThickness, AVirtual));
}

TZRPaperPerspctivedDirection *TZRVirtualPaper::AddPersDirection(const ZRPtr<IZRData> &AData) {
  // A node of fewer than four corners makes no corridor.
  if (!AData || AData->GetCount() < 4) return nullptr;
  return AddObject(std::make_unique<TZRPaperPerspctivedDirection>(FOwner, this, AData));
}

// ---- Selection, layers and lookups -------------------------------------------------------------------------------

void TZRVirtualPaper::SetSelected(TZRPaperPoints *ASelected) {
  // The handlers are copied before anything changes: a copy that cannot be made leaves the selection and the
  // layer as they were, and a change that is made is always told.
  const bool layerChanges = ASelected && ASelected->FLayer < FLayerCount && ASelected->FLayer != FCurrentLayer;
  // Stays empty when the layer does not change, so the handler is copied only when it is going to
  // be called.
  const TZRPaperLayerChangeEvent onLayer = layerChanges ? FOnLayerChange : nullptr;
  const TZRPaperObjectEvent onSelection = FOnSelectionChange;
  // A null ASelected is allowed: it clears the selection, keeps the layer and still tells the
  // selection handler.
  FSelected = ASelected;
  if (ASelected) {
    // Only the new shape's flag is touched. The shape selected before keeps its own flag; what
    // moves is the paper's pointer.
    ASelected->FSelected = true;
    if (layerChanges) {
      // Set before the handler runs, so that a handler asking the paper finds the new layer.
      FCurrentLayer = ASelected->FLayer;
      TZRPaperWatch watch(this);
      if (onLayer) onLayer(FCurrentLayer);
      // If the layer handler freed the paper, even reading FSelected below would touch freed
      // memory.
      if (!watch.PaperAlive()) return;
    }
  }
  // Passes the member and not the argument: if the layer handler selected another shape, that
  // newer selection is the one told.
  if (onSelection) onSelection(FSelected);
}

void TZRVirtualPaper::SetCurrentLayer(int32_t ACurrentLayer, bool ASelectFirst) {
  // Layers count from 0, so with four layers 3 is accepted, while 4 is ignored without an error.
  if (ACurrentLayer >= FLayerCount) return;
  // Copied before anything changes, as in SetSelected.
  const TZRPaperObjectEvent onSelection = ASelectFirst ? FOnSelectionChange : nullptr;
  // Asking for the layer that is already current tells no layer handler, but with ASelectFirst it
  // still selects the first shape again.
  const TZRPaperLayerChangeEvent onLayer = ACurrentLayer != FCurrentLayer ? FOnLayerChange : nullptr;
  ApplyCurrentLayer(ACurrentLayer, ASelectFirst, onSelection, onLayer);
}

// Checks neither the layer number nor the handlers' origin: the caller has to do both beforehand.
// The selection is told before the layer, the other way round from SetSelected.
void TZRVirtualPaper::ApplyCurrentLayer(int32_t ACurrentLayer, bool ASelectFirst,
                                        const TZRPaperObjectEvent &AOnSelection,
                                        const TZRPaperLayerChangeEvent &AOnLayer) {
  FCurrentLayer = ACurrentLayer;
  if (ASelectFirst) {
    FSelectionList.Clear();
    TZRPaperPoints *first = nullptr;
    // Shapes passed on the way lose their flag and the first one on the layer ends the loop. With
    // shapes on layers 2, 0, 0 and layer 0 asked for, the first is cleared and the second becomes
    // the selection.
    for (const auto &shape : FObjects) {
      if (shape->FLayer == ACurrentLayer) {
        shape->FSelected = true;
        first = shape.get();
        break;
      }
      shape->FSelected = false;
    }
    // Null when the layer has no shapes; the handler is then told of an empty selection.
    FSelected = first;
    TZRPaperWatch watch(this);
    if (AOnSelection) AOnSelection(FSelected);
    // The layer is read from the paper once more below, so a paper freed by the selection handler
    // ends the call here.
    if (!watch.PaperAlive()) return;
  }
  if (AOnLayer) AOnLayer(FCurrentLayer);
}

TZRPaperPoints *TZRVirtualPaper::GetObject(int32_t Index) const {
  // An index outside the list gives null and raises nothing, which also covers the value
  // IndexOfObject returns for an unknown shape.
  if (Index < 0 || Index >= GetObjectCount()) return nullptr;
  return FObjects[size_t(Index)].get();
}

int32_t TZRVirtualPaper::IndexOfObject(const TZRPaperPoints *AShape) const {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i].get() == AShape) return int32_t(i);
  // Not found is the number of shapes and not -1, so callers must compare with GetObjectCount.
  return GetObjectCount();
}

int32_t TZRVirtualPaper::GetObjectCountByClass(TZRPaperClass AClass) const {
  // AClass is called for the shapes below, so a missing one is refused even when the list is
  // empty.
  if (!AClass) throw EArgumentException("GetObjectCountByClass: no class");
  int32_t n = 0;
  for (const auto &shape : FObjects)
    if (AClass(shape.get())) ++n;
  return n;
}

TZRPaperPoints *TZRVirtualPaper::GetObjectByClass(int32_t Index, TZRPaperClass AClass) const {
  if (!AClass) throw EArgumentException("GetObjectByClass: no class");
  if (Index < 0) return nullptr;
  // Index goes down only on a match, because && skips the decrement for other shapes. Index 1 over
  // line, dot, line: the first line lowers it to 0, the dot is passed over, the second line is
  // returned.
  for (const auto &shape : FObjects)
    if (AClass(shape.get()) && Index-- == 0) return shape.get();
  return nullptr;
}

TZRPaperLine *TZRVirtualPaper::GetLine(int32_t Index) const {
  // The static cast relies on the class test having accepted the shape; changing one of the two
  // types here means changing the other.
  return static_cast<TZRPaperLine *>(GetObjectByClass(Index, &IsPaperClass<TZRPaperLine>));
}

TZRPaperPolygon *TZRVirtualPaper::GetPolygon(int32_t Index) const {
  return static_cast<TZRPaperPolygon *>(GetObjectByClass(Index, &IsPaperClass<TZRPaperPolygon>));
}

TZRPaperRectangle *TZRVirtualPaper::GetRectangle(int32_t Index) const {
  return static_cast<TZRPaperRectangle *>(GetObjectByClass(Index, &IsPaperClass<TZRPaperRectangle>));
}

TZRPaperThresholdDirection *TZRVirtualPaper::GetDirection(int32_t Index) const {
  return static_cast<TZRPaperThresholdDirection *>(GetObjectByClass(Index, &IsPaperClass<TZRPaperThresholdDirection>));
}

int32_t TZRVirtualPaper::GetObjectCountByLayer(int32_t ALayer) const {
  int32_t n = 0;
  for (const auto &shape : FObjects)
    if (shape->FLayer == ALayer) ++n;
  return n;
}

TZRPaperLine *TZRVirtualPaper::GetLineByVirtualCoords(const TPoint &AStart, const TPoint &AEnd) const {
  // Taken from the owner control and not from the client area, unlike the widths in the
  // conversions further down.
  const int32_t width = FOwner ? FOwner->Width() : 0;
  const D3DXVECTOR2 start = PointToVector(PixelPointFromVirtual(AStart, width));
  const D3DXVECTOR2 end = PointToVector(PixelPointFromVirtual(AEnd, width));
  for (const auto &shape : FObjects) {
    auto *line = dynamic_cast<TZRPaperLine *>(shape.get());
    // Points 0 and 1 are read next, so a line that does not have both yet is passed over.
    if (!line || line->GetPointCount() < 2) continue;
    const D3DXVECTOR2 a = line->GetPointByIndex(0), b = line->GetPointByIndex(1);
    // Exact comparison, in order: a line stored a fraction of a pixel away, or drawn from end to
    // start, does not match.
    if (a.x == start.x && a.y == start.y && b.x == end.x && b.y == end.y) return line;
  }
  return nullptr;
}

// ---- Size, aspect and coordinates --------------------------------------------------------------------------------

TRect TZRVirtualPaper::OwnerClientRect() const { return FOwner ? FOwner->GetClientRect() : TRect{0, 0, 0, 0}; }

void TZRVirtualPaper::SetClientArea(const TRect &AClientArea) {
  // A copy, because rescaling may change or free the rectangle that the reference points to, such
  // as one inside the paper.
  const TRect area = AClientArea;
  if (FHasClientArea && !TZRDXRect(FClientArea).CompareRect(TZRDXRect(area)) && !WalkShapes([&](TZRPaperPoints &shape) {
        shape.ReScaleObject(TZRDXRect(area));
        return false;
      }))
    return;
  // Stored after the walk, so that during it the paper still holds the old area while the shapes
  // are handed the new one. The first area is only stored, with nothing rescaled.
  FClientArea = area;
  FOwnerArea = D3DRECT{area.left, area.top, area.right, area.bottom};
  FHasClientArea = true;
}

namespace {

// The extent from ALow to AHigh, at the end of the Integer range when it reaches past it (a client area is the
// caller's rectangle and may span the whole range).
int32_t Extent(int32_t ALow, int32_t AHigh) {
  // The difference is taken in 64 bits: from -2147483648 to 2147483647 it is 4294967295, which is
  // cut to 2147483647. An area the wrong way round gives a negative extent.
  return int32_t(std::clamp<int64_t>(int64_t(AHigh) - ALow, INT32_MIN, INT32_MAX));
}

} // namespace

int32_t TZRVirtualPaper::GetOwnerWidth() const {
  // Once a client area is set it decides the size, whatever size the owner control has.
  if (FHasClientArea) return Extent(FClientArea.left, FClientArea.right);
  return FOwner ? FOwner->Width() : 0;
}

int32_t TZRVirtualPaper::GetOwnerHeight() const {
  if (FHasClientArea) return Extent(FClientArea.top, FClientArea.bottom);
  return FOwner ? FOwner->Height() : 0;
}

// A difference of 0.0001 or less counts as no change, so rounding noise does not move shapes: from
// 0.5625 to 0.56255 nothing happens.
void TZRVirtualPaper::SetImageAspect(double AAspect) {
  // An aspect that is no positive number describes no image: the points would all go to one height.
  if (!ValidImageAspect(AAspect) || !(std::fabs(FImageAspect - AAspect) > 0.0001)) return;
  const double old = FImageAspect;
  // Set before the walk because DoImageAspectChange is given no value: the new aspect has to be in
  // the paper by then.
  FImageAspect = AAspect;
  bool started = false;
  try {
    WalkShapes([&](TZRPaperPoints &shape) {
      started = true;
      shape.DoImageAspectChange();
      return false;
    });
  } catch (...) {
    // The walk could not begin (its list of the shapes is made first): nothing has changed.
    if (!started) FImageAspect = old;
    // If a shape raised half way, the new aspect stays, since shapes before it may already have
    // been moved to it.
    throw;
  }
}

// For callers whose points already fit the new aspect: the shapes stay put and only later
// conversions use it. No minimum difference applies here.
void TZRVirtualPaper::ChangeImageAspectWithoutReScale(double AAspect) {
  if (ValidImageAspect(AAspect)) FImageAspect = AAspect;
}

TPoint TZRVirtualPaper::GetVirtualPoint(int32_t AScreenX, int32_t AScreenY) const {
  const double w = GetOwnerWidth(), h = GetOwnerHeight();
  const int32_t x = zrlib_getVirtualXByPixelX(AScreenX, int32_t(w));
  // The height is first brought to the image's own proportions, as the library scales Y by the
  // width. In an 800 by 450 area with aspect 0.75, y 225 is half way down, so 0.5 * 600 = 300 goes
  // into the conversion.
  const int32_t y = zrlib_getVirtualYByPixelY(SafeRound(SafeDivide(AScreenY, h) * (w * FImageAspect)), int32_t(w));
  return TPoint{x, y};
}

float TZRVirtualPaper::GetCorrectedPointY(float AY) const {
  const double w = GetOwnerWidth(), h = GetOwnerHeight();
  // An owner without a size, or an area the wrong way round in one direction, gives no factor to correct by: a
  // factor of 0 would put every point at one height, a negative one would turn the shapes upside down.
  const double factor = SafeDivide(h, w * FImageAspect);
  // Written as a negated test so that a factor that is not a number also returns the point
  // unchanged.
  if (!(factor > 0)) return AY;
  // Squeezes image heights into the area: at 800 by 300 with aspect 0.75 the factor is 300 / 600 =
  // 0.5, so y 200 becomes 100. The result is a whole pixel although the type is float.
  return float(SafeRound(AY * factor));
}

std::vector<TPoint> TZRVirtualPaper::PointsFromNormalizedRange(const TZRVectorArray &APoints) const {
  // One less than the size, so that 1.0 falls on the last pixel: with a width of 640 it gives 639,
  // not 640.
  const double w = GetOwnerWidth() - 1.0, h = GetOwnerHeight() - 1.0;
  std::vector<TPoint> r;
  r.reserve(APoints.size());
  for (const D3DXVECTOR2 &p : APoints) r.push_back(TPoint{SafeRound(p.x * w), SafeRound(p.y * h)});
  return r;
}

TZRVectorArray TZRVirtualPaper::PointsToNormalizedRange(const std::vector<TPoint> &APoints) const {
  // The same reduced size as in PointsFromNormalizedRange, so the two undo each other up to
  // rounding. An area one pixel wide makes the divisor 0, hence SafeDivide.
  const double w = GetOwnerWidth() - 1.0, h = GetOwnerHeight() - 1.0;
  TZRVectorArray r;
  r.reserve(APoints.size());
  for (const TPoint &p : APoints) r.emplace_back(float(SafeDivide(p.x, w)), float(SafeDivide(p.y, h)));
  return r;
}

TZRDXRect TZRVirtualPaper::RectFromNormalizedRange(const TZRDXRect &ARect) const {
  // Rectangles scale by the full size, not by one less as points do: at a width of 640 a right
  // edge of 1.0 becomes 640.
  return ARect * D3DXVECTOR2(float(GetOwnerWidth()), float(GetOwnerHeight()));
}

TZRDXRect TZRVirtualPaper::RectToNormalizedRange(const TZRDXRect &ARect) const {
  return ARect * D3DXVECTOR2(float(SafeDivide(1, GetOwnerWidth())), float(SafeDivide(1, GetOwnerHeight())));
}

void TZRVirtualPaper::SetPointCorrection(int32_t ASourceWidth, int32_t ADestWidth) {
  FCorrectSourceWidth = ASourceWidth;
  FCorrectDestWidth = ADestWidth;
}

TZRDXRect TZRVirtualPaper::GetTransformedTextRect(const D3DXVECTOR2 &APos, const TRect &LOfsRect) const {
  D3DXVECTOR3 v(APos.x, APos.y, 0);
  // In transform mode the position lies in world space and is projected to the screen first;
  // otherwise it is already in pixels.
  if (FTransformMode) {
    const D3DXMATRIX projection(FPorjection), view(FView), world(FWorld);
    D3DXVECTOR3 projected;
    D3DXVec3Project(&projected, &v, &FViewPort, &projection, &view, &world);
    v = projected;
  }
  TZRDXRect r;
  // LOfsRect holds four distances outward from the position, not a rectangle: 10, 5, 10, 5 around
  // (100, 50) gives 90, 45, 110, 55. The sums are made in double and rounded to float once.
  r.Init(float(double(v.x) - LOfsRect.left), float(double(v.y) - LOfsRect.top), float(double(v.x) + LOfsRect.right),
         float(double(v.y) + LOfsRect.bottom));
  return r;
}

void TZRVirtualPaper::RenderLabelForPoint(TZRDirectX *ADirectX, const std::string &ALabel, const TPoint &APoint,
                                          uint32_t AFormat, int32_t ABound) const {
  // Without a device there is nothing to draw on.
  if (!ADirectX) return;
  // The same distance on all four sides, so the box is centred on the point and 2 * ABound wide
  // and high.
  const TZRDXRect box = GetTransformedTextRect(PointToVector(APoint), TRect{ABound, ABound, ABound, ABound});
  ADirectX->RenderText(ALabel, TRect(box), AFormat, true, false);
}

void TZRVirtualPaper::RenderCenteredLabel(TZRDirectX *ADirectX, const std::string &ALabel, const D3DXVECTOR2 &APos,
                                          const TRect &AOfs, bool APaintBackground) const {
  // Without a device there is nothing to draw on.
  if (!ADirectX) return;
  ADirectX->RenderText(ALabel, TRect(GetTransformedTextRect(APos, AOfs)), DT_CENTER | DT_VCENTER, APaintBackground,
                       false);
}

// ---- Painting ----------------------------------------------------------------------------------------------------

namespace {

// The device states that a paint, its fills, its shapes and their labels set, through the device object or on the
// device itself.
constexpr std::array<D3DRENDERSTATETYPE, 28> kPaintRenderStates = {
    D3DRS_ZENABLE,        D3DRS_ZWRITEENABLE,    D3DRS_ZFUNC,           D3DRS_FILLMODE,
    D3DRS_CULLMODE,       D3DRS_LIGHTING,        D3DRS_FOGENABLE,       D3DRS_CLIPPING,
    D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,      D3DRS_DESTBLEND,       D3DRS_BLENDOP,
    D3DRS_ALPHATESTENABLE, D3DRS_ALPHAREF,       D3DRS_ALPHAFUNC,       D3DRS_STENCILENABLE,
    D3DRS_STENCILFUNC,    D3DRS_STENCILPASS,     D3DRS_STENCILFAIL,     D3DRS_STENCILZFAIL,
    D3DRS_STENCILREF,     D3DRS_STENCILMASK,     D3DRS_STENCILWRITEMASK, D3DRS_COLORWRITEENABLE,
    D3DRS_SCISSORTESTENABLE, D3DRS_CLIPPLANEENABLE, D3DRS_VERTEXBLEND,  D3DRS_INDEXEDVERTEXBLENDENABLE};
// The array sizes also size the guard's buffers, so a state added to a list needs its count
// raised. A count too high would compile and leave zero entries that are then used as states.
constexpr std::array<D3DSAMPLERSTATETYPE, 5> kPaintSamplerStates = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV,
                                                                    D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER,
                                                                    D3DSAMP_MIPFILTER};
constexpr std::array<D3DTEXTURESTAGESTATETYPE, 8> kPaintStageStates = {
    D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,     D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS};

// A paint that raises puts back the device states it found: a shape whose draw failed half way would otherwise leave
// blending, a stencil test or a texture on for whatever the device draws next. Reads only on the way in (nothing is
// recorded or allocated), and writes only when an exception leaves the paint.
class TPaintFailureGuard {
public:
  explicit TPaintFailureGuard(TZRDirectX *ADirectX)
      : FDirectX(ADirectX), FDevice(ADirectX ? ADirectX->D3DDevice() : nullptr),
        FExceptions(std::uncaught_exceptions()) {
    // Without a device nothing is read, and the destructor tests the same pointer before it
    // restores anything.
    if (!FDevice) return;
    // The device object keeps its own copy of some states, which reading the raw device would not
    // save.
    FProperties = FDirectX->DeviceProperties();
    for (size_t i = 0; i < kPaintRenderStates.size(); ++i) FDevice->GetRenderState(kPaintRenderStates[i], &FRender[i]);
    for (size_t i = 0; i < kPaintSamplerStates.size(); ++i)
      FDevice->GetSamplerState(0, kPaintSamplerStates[i], &FSampler[i]);
    for (size_t i = 0; i < kPaintStageStates.size(); ++i)
      FDevice->GetTextureStageState(0, kPaintStageStates[i], &FStage[i]);
    // The device adds a reference to the texture it hands out; the smart pointer holds it for the
    // length of the paint and releases it afterwards.
    FDevice->GetTexture(0, FTexture.ReleaseAndGetAddressOf());
    FDevice->GetScissorRect(&FScissor);
  }
  ~TPaintFailureGuard() {
    // Compares with the count at the start, because a paint may itself run while another exception
    // unwinds. Starting at 1 and ending at 1 is a normal end; only 2 means that this paint raised.
    if (!FDevice || std::uncaught_exceptions() <= FExceptions) return;
    // The device object's own copies first; the raw states after them, so that the device ends as it was.
    FDirectX->SetBlendOp(FProperties.FBlendOp);
    FDirectX->SetDestBlend(FProperties.FDestBlend);
    FDirectX->SetAlphaFunc(FProperties.FAlphaFunc);
    FDirectX->SetTextureAddressMode(FProperties.FTextureAddressMode);
    for (size_t i = 0; i < kPaintRenderStates.size(); ++i) FDevice->SetRenderState(kPaintRenderStates[i], FRender[i]);
    for (size_t i = 0; i < kPaintSamplerStates.size(); ++i)
      FDevice->SetSamplerState(0, kPaintSamplerStates[i], FSampler[i]);
    for (size_t i = 0; i < kPaintStageStates.size(); ++i)
      FDevice->SetTextureStageState(0, kPaintStageStates[i], FStage[i]);
    // A null texture is a proper value here: it unbinds whatever the failed draw left on stage 0.
    FDevice->SetTexture(0, FTexture.Get());
    FDevice->SetScissorRect(&FScissor);
  }
  // A copy would put the same states back a second time, at the end of its own life.
  TPaintFailureGuard(const TPaintFailureGuard &) = delete;
  TPaintFailureGuard &operator=(const TPaintFailureGuard &) = delete;

private:
  TZRDirectX *FDirectX;
  IDirect3DDevice9 *FDevice;
  int FExceptions;
  TZRDirectX::TZRDeviceProperties FProperties{};
  // Entry i belongs to entry i of the matching state list, so saving and restoring must walk the
  // lists in the same order.
  std::array<DWORD, kPaintRenderStates.size()> FRender{};
  std::array<DWORD, kPaintSamplerStates.size()> FSampler{};
  std::array<DWORD, kPaintStageStates.size()> FStage{};
  ZRPtr<IDirect3DBaseTexture9> FTexture;
  RECT FScissor{};
};

} // namespace

void TZRVirtualPaper::SetDirectX(TZRDirectX *ADirectX, bool ACreateFont) {
  // The pointer is borrowed, and renewed at the start of both paints; the renderer is given the
  // same device so that the two agree.
  FDirectX = ADirectX;
  FDirectXRenderer->SetDirectX(ADirectX);
}

bool TZRVirtualPaper::PassesKindFilter(const TZRPaperPoints *AShape) const {
  // With the filter off all shapes pass; with it on, only those whose type equals the paper's
  // mode.
  return !FJustSameRender || AShape->ObjectType() == FMode;
}

// Returns false only when a handler freed the paper during the draw, so having nothing to draw
// counts as success. With ATripWireCreates off, an unfinished trip wire goes through the plain
// Draw, marked as selected.
bool TZRVirtualPaper::DrawCreatingObject(TZRDirectX *DirectX, const TRect &APolygonRect, bool ATripWireCreates) {
  TZRPaperPoints *shape = FCreatingObject.get();
  if (!shape) return true;
  // A shape's draw may call a caller's handler (the calibrator's render events).
  TZRPaperWatch watch(this);
  if (auto *polygon = dynamic_cast<TZRPaperPolygon *>(shape))
    polygon->DrawCreating(DirectX, APolygonRect);
  else if (auto *wire = ATripWireCreates ? dynamic_cast<TZRPaperTripWire *>(shape) : nullptr)
    wire->DrawCreating(DirectX, APolygonRect);
  else
    shape->Draw(DirectX, OwnerClientRect(), true);
  return watch.PaperAlive();
}

void TZRVirtualPaper::DrawLayers(TZRDirectX *DirectX) {
  // The other layers first, so that the current one lies on top; list order within a layer. A handler called
  // by a shape's draw may delete shapes (itself included) or add some (drawn at the next paint), or free the
  // paper (the paint ends).
  for (int pass = 0; pass < 2; ++pass)
    if (!WalkShapes([&](TZRPaperPoints &shape) {
          // Two yes-or-no answers are compared: pass 0 takes shapes off the current layer, pass 1
          // those on it. With layer 2 current, a shape on layer 0 gives false == false in pass 0
          // and is drawn there.
          if ((shape.FLayer == FCurrentLayer) == (pass == 1) && PassesKindFilter(&shape))
            shape.Draw(DirectX, FClientArea, &shape == FSelected);
          return false;
        }))
      return;
}

void TZRVirtualPaper::Paint(TZRDirectX *DirectX, const TZRDXRect &Panel) {
  // Made first, so it reads the states before the paint changes any, and it holds nothing of the
  // paper, so it outlives one freed by a handler.
  const TPaintFailureGuard deviceStates(DirectX);
  SetDirectX(DirectX, true);
  const TRect r(Panel);
  // Only the owner area takes the panel. FClientArea stays as it is, and the listed shapes are
  // still drawn against it.
  FOwnerArea = D3DRECT{r.left, r.top, r.right, r.bottom};
  TZRPaperWatch watch(this);
  if (FMode == pmPolygon) RenderPolysDependOnHardware(Panel);
  // The order of the tests matters: the watch is asked before a member function is called on a
  // paper that the fills may have freed.
  if (!watch.PaperAlive() || !DrawCreatingObject(DirectX, r, false)) return;
  DrawLayers(DirectX);
}

void TZRVirtualPaper::Paint(TZRDirectX *DirectX) {
  const TPaintFailureGuard deviceStates(DirectX);
  SetDirectX(DirectX, true);
  // The owner's rectangle is taken only while no area is set. A later resize of the owner is not
  // picked up here and has to come through SetClientArea.
  if (!FHasClientArea) SetClientArea(OwnerClientRect());
  TZRPaperWatch watch(this);
  // FForceRenderPolys brings in the fills in other modes too; the overload with a panel looks at
  // the mode alone.
  if (FMode == pmPolygon || FForceRenderPolys) RenderPolysDependOnHardware(TZRDXRect(FClientArea));
  // Passes true, so an unfinished trip wire is drawn by its own DrawCreating here, unlike in the
  // overload with a panel.
  if (!watch.PaperAlive() || !DrawCreatingObject(DirectX, FClientArea, true)) return;
  DrawLayers(DirectX);
}
