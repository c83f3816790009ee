// The paper's layers (numbers only: a shape's layer is its own field) and the storage of its polygons in
// structured data, as nested point nodes or as 16-bit coordinate arrays, optionally turned for a camera
// picture shown after a quarter or half turn.
#include "overlay/ZRPaintPaper.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "overlay/ZRDetectorInfoCommon.h"

namespace {

// Every polygon (arrows included) of ALayer, or of every layer for -1, in paper order.
template <class F> void ForEachPolygon(const TZRVirtualPaper &APaper, int32_t ALayer, F AAction) {
  for (int32_t i = 0; i < APaper.GetObjectCount(); ++i)
    if (auto *polygon = dynamic_cast<TZRPaperPolygon *>(APaper.GetObject(i)))
      if (ALayer == -1 || polygon->Layer() == ALayer) AAction(*polygon);
}

// The items of AData, read by AReader in order until the first that cannot be read. A load walks these, the
// items present when it began, so that an add handler that changes the container changes nothing of the load.
// The error of an item that could not be read comes back in AError, to be raised once those before it are loaded.
template <class T, class R>
std::vector<T> ReadItems(const ZRPtr<IZRData> &AData, R AReader, std::exception_ptr &AError) {
  std::vector<T> items;
  try {
    const int32_t count = AData->GetCount();
    items.reserve(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) items.push_back(AReader(i));
  } catch (...) {
    AError = std::current_exception();
  }
  return items;
}

} // namespace

// ---- Layers ------------------------------------------------------------------------------------------------------

// The layer operations copy the handlers they will call before they change anything: a copy that cannot be
// made leaves the layers, the shapes and the selection as they were.

void TZRVirtualPaper::AddLayer() {
  const TZRPaperObjectEvent onSelection = FOnSelectionChange;
  FCurrentLayer = FLayerCount++;
  FSelected = nullptr;
  if (onSelection) onSelection(nullptr);
}

// The deletions take their shapes out of the list first and free them once the paper is whole without them: a
// shape's destructor may be the caller's code, which may delete or add shapes or free the paper. The shapes that
// go are those on the layer when the deletion began; shapes added meanwhile stay.

void TZRVirtualPaper::DeleteObjectsInCurrentLayer() {
  const TZRPaperObjectEvent onSelection = FOnSelectionChange;
  TZRPaperPoints *const selected = FSelected;
  std::vector<std::unique_ptr<TZRPaperPoints>> shapes = TakeShapes(FCurrentLayer);
  FSelectionList.Clear();
  const bool deselected = selected && !FSelected;
  if (!FreeTakenShapes(shapes) || !deselected) return;
  FSelected = nullptr;
  if (onSelection) onSelection(nullptr);
}

void TZRVirtualPaper::DeleteCurrentLayer() {
  // A current layer that is none of the layers (a negative one) names nothing to delete: the shapes would
  // otherwise all move down a layer, those of layer 0 onto none.
  if (FLayerCount <= 1 || FCurrentLayer < 0 || FCurrentLayer >= FLayerCount) return;
  // The layer below becomes current (layer 0 stays current when it was deleted).
  const int32_t next = std::max(FCurrentLayer - 1, 0);
  const TZRPaperObjectEvent onSelection = FOnSelectionChange;
  const TZRPaperLayerChangeEvent onLayer = next != FCurrentLayer ? FOnLayerChange : nullptr;
  const int32_t deleted = FCurrentLayer;
  std::vector<std::unique_ptr<TZRPaperPoints>> shapes = TakeShapes(deleted);
  FSelectionList.Clear();
  for (const auto &shape : FObjects)
    if (shape->Layer() > deleted) shape->SetLayer(shape->Layer() - 1);
  // A shape being drawn goes with its layer, or down with the layers above.
  if (FCreatingObject && FCreatingObject->Layer() == deleted) {
    FMouseMode = mmNone;
    FreeCreating();
  } else if (FCreatingObject && FCreatingObject->Layer() > deleted) {
    FCreatingObject->SetLayer(FCreatingObject->Layer() - 1);
  }
  // One layer fewer, and the new current one, before the shapes go and before the handlers of the new current
  // layer run, so that they find the layers as they are (a handler that adds a layer, or makes the last one
  // current, counts from the right number; a shape a destructor adds lands on a layer that stays).
  --FLayerCount;
  FCurrentLayer = next;
  if (!FreeTakenShapes(shapes)) return;
  ApplyCurrentLayer(FCurrentLayer, true, onSelection, onLayer);
}

// ---- Storage -----------------------------------------------------------------------------------------------------

ZRPtr<IZRData> TZRVirtualPaper::SavePolysToZRData(int32_t ALayer) const {
  ZRPtr<IZRData> node = NewZRData();
  ForEachPolygon(*this, ALayer, [&](const TZRPaperPolygon &p) { node->AddZRData(p.SaveToZRData(true)); });
  return node;
}

ZRPtr<IZRData> TZRVirtualPaper::SavePolysToArrayZRData(int32_t ALayer) const {
  ZRPtr<IZRData> node = NewZRData();
  ForEachPolygon(*this, ALayer, [&](const TZRPaperPolygon &p) { node->AddInt16Array(p.SaveToArray(true)); });
  return node;
}

ZRPtr<IZRData> TZRVirtualPaper::SavePolysToArrayZRData(int32_t ALayer, TZRRotationType ARotateType,
                                                       int32_t AFrameWidth, int32_t AFrameHeight) const {
  // Read as points of the picture AFrameWidth wide, written as points of the picture after the quarter turn,
  // AFrameHeight wide; other turns leave them as they are.
  ZRPtr<IZRData> node = NewZRData();
  ForEachPolygon(*this, ALayer, [&](const TZRPaperPolygon &p) {
    TInt16Array values = p.SaveToArray(true);
    RotateInt16Points(values, ARotateType, AFrameHeight, AFrameWidth);
    node->AddInt16Array(values);
  });
  return node;
}

void TZRVirtualPaper::LoadPolysFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  // An item of another type raises the container's type error; the polygons loaded before it stay. A handler
  // of the adds that frees the paper ends the load.
  std::exception_ptr error;
  const auto items = ReadItems<ZRPtr<IZRData>>(AData, [&AData](int32_t i) { return AData->ReadZRData(i); }, error);
  TZRPaperWatch watch(this);
  for (const ZRPtr<IZRData> &item : items) {
    if (!watch.PaperAlive()) return;
    AddPolygon(item, true);
  }
  if (error && watch.PaperAlive()) std::rethrow_exception(error);
}

void TZRVirtualPaper::LoadPolysFromArrayZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  std::exception_ptr error;
  const auto items = ReadItems<TInt16Array>(AData, [&AData](int32_t i) { return AData->ReadInt16Array(i); }, error);
  TZRPaperWatch watch(this);
  for (const TInt16Array &item : items) {
    if (!watch.PaperAlive()) return;
    AddPolygon(item, true);
  }
  if (error && watch.PaperAlive()) std::rethrow_exception(error);
}
