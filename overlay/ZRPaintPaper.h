// The paper: the container through which every overlay draws areas, lines, trip wires, rectangles, directions
// and perspective corridors over a picture. The per-frame road is short: create a paper for the panel
// rectangle, add shapes in pixels, adjust them through Selected, clear the selection, Paint, free the paper.
//
// A paper owns its shapes (in insertion order), knows the drawing area it covers (the client area), the aspect
// of the image under it and the device of its last paint, and paints every shape through one object renderer
// (screen space, or transformed for a zoomable view). In polygon mode Paint first fills all polygons at once,
// through the stencil buffer or through a mask texture drawn by our own rasteriser (ZRPaperFill.cpp); then it
// draws the shapes of the other layers and last those of the current layer.
//
// This header is the unit: it brings in every shape. Editing by mouse and the selection list, the layer
// operations and the storage of polygons are their own files beside this one; the fields they use are here.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRRect.h"
#include "overlay/ZRPaperEditing.h"
#include "overlay/ZRPaperLine.h"
#include "overlay/ZRPaperPerspective.h"
#include "overlay/ZRPaperPoints.h"
#include "overlay/ZRPaperPolygon.h"
#include "overlay/ZRPaperRectangle.h"
#include "overlay/ZRPaperThresholdDirection.h"
#include "overlay/ZRPaperTripWire.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"

class TBitmap;
class TZRPaperPerspctiveCalibrator;

// Colours that the shape constructors copy (fill, border, and the two of a polygon outside the current layer).
extern uint32_t PaperDefaultColor;         // 0x6000C800
extern uint32_t PaperDefaultBorderColor;   // 0xFF00C800
extern uint32_t PaperInactiveColor;        // 0x80808080
extern uint32_t PaperInactiveBorderColor;  // 0x00808080
// The period in pixels with which the stencil fill repeats the device's current texture; 8 at start. Shared
// by all papers of one rendering thread; the overlays set it around their own paint. Each thread has its own,
// so a render on another thread neither sees nor changes it.
extern thread_local int32_t PaperTextureTiling;
constexpr int32_t PaperDefaultTextureTiling = 8;
// Values below 1 are taken as 1 (a period of 0 would give no usable texture coordinates).
void SetPaperTextureTiling(int32_t AValue);
void ResetPaperTextureTiling();

using TZRPaperObjectEvent = std::function<void(TZRPaperPoints *AObject)>;
using TZRPaperLayerChangeEvent = std::function<void(int32_t ANewLayer)>;

// Tells code that calls a caller's handler whether the paper, and the shape it works on, outlived the call: a
// handler may free the paper, or delete, clear or commit the shape. The paper clears its watches when it is
// destroyed, and a watch's shape when it frees that shape. Watches live on the stack while a handler runs.
class TZRPaperWatch {
public:
  explicit TZRPaperWatch(TZRVirtualPaper *APaper, TZRPaperPoints *AShape = nullptr);
  ~TZRPaperWatch();
  TZRPaperWatch(const TZRPaperWatch &) = delete;
  TZRPaperWatch &operator=(const TZRPaperWatch &) = delete;
  bool PaperAlive() const { return FPaper != nullptr; }
  // The watched shape; nil once the paper has freed it (or the paper is gone).
  TZRPaperPoints *Shape() const { return FShape; }
  bool ShapeAlive() const { return FShape != nullptr; }

private:
  friend class TZRVirtualPaper;
  TZRVirtualPaper *FPaper;
  TZRPaperPoints *FShape;
  TZRPaperWatch *FNext = nullptr;
  // The shape's OnBeforeDeleteObject is running: a deletion of it from inside that handler fires it no more.
  bool FBeforeDelete = false;
};

class TZRVirtualPaper {
public:
  enum TZRVirtualPaperMouseMode : uint8_t { mmNone, mmCreate, mmMove, mmModify };
  enum TZRRoundMode : uint8_t { rmDown, rmUp };

  // The renderer is made without a device; without a client area the owner's client rectangle serves from
  // the first paint.
  TZRVirtualPaper(TWinControl *AOwner, TZRVirtualPaperMode AMode, bool ATransformMode);
  // The constructor of the per-frame road: the panel rectangle as client area.
  TZRVirtualPaper(TWinControl *AOwner, const TRect &AClientArea, TZRVirtualPaperMode AMode, bool ATransformMode);
  // Deletes the mask texture, then frees the shape being created, the shapes and the renderer.
  ~TZRVirtualPaper();
  TZRVirtualPaper(const TZRVirtualPaper &) = delete;
  TZRVirtualPaper &operator=(const TZRVirtualPaper &) = delete;

  // ---- Adding shapes. Each add appends the shape, makes it Selected (its own selected flag stays) and fires
  // OnCreateObject and OnSelectionChange. AVirtual: metadata coordinates instead of pixels.
  TZRPaperDot *AddDot(int32_t AX, int32_t AY, bool AVirtual);
  TZRPaperLine *AddLine(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual);
  TZRPaperLine *AddLine(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual,
                        uint32_t AColor, uint32_t ABorderColor);
  TZRPaperLine *AddLine(const ZRPtr<IZRData> &AData, bool AVirtual);
  TZRPaperDirection *AddDirection(int32_t AStartX, int32_t AStartY, int32_t AEndX, int32_t AEndY, bool AVirtual);
  TZRPaperThresholdDirection *AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength,
                                                      double ADirectionInDegree, double ATresholdInDegree,
                                                      bool AShowThreshold);
  TZRPaperThresholdDirection *AddThresholdedDirection(int32_t APosX, int32_t APosY, int32_t ALength);
  TZRPaperRectangle *AddRectangle(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
  TZRPaperRectangle *AddRectangle(const ZRPtr<IZRData> &AData, bool AVirtual);
  TZRPaperRectangle *AddRectangleWireFromArrayZRData(const ZRPtr<IZRData> &ACoordsData);
  TZRPaperTripWire *AddTripWire(const std::vector<TPoint> &APoints, bool AVirtual);
  TZRPaperTripWire *AddTripWire(const ZRPtr<IZRData> &ACoordsData, bool AVirtual);
  TZRPaperTripWire *AddTripWireFromArrayZRData(const ZRPtr<IZRData> &ACoordsData, bool AVirtual);
  TZRPaperPolygon *AddPolygon(const std::vector<TPoint> &APoints, bool AVirtual);
  TZRPaperPolygon *AddPolygon(const TInt16Array &APoints, bool AVirtual);
  TZRPaperPolygon *AddPolygon(const std::vector<TPoint> &APoints, bool AVirtual, uint32_t AColor,
                              uint32_t ABorderColor);
  // Nothing (nil) for a nil node or one of 2 points (node items) or fewer.
  TZRPaperPolygon *AddPolygon(const ZRPtr<IZRData> &AData, bool AVirtual);
  // Nothing (nil) for fewer than 3 points.
  TZRPaperArrow *AddArrow(const std::vector<TPoint> &AMask, bool AVirtual);
  TZRPaperPerspctivedDirection *AddPersDirection(int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                 int32_t AStartY1, int32_t AEndX, int32_t AEndY, int32_t AEndX1,
                                                 int32_t AEndY1, int32_t AStartThickness, int32_t AEndThickness,
                                                 bool AVirtual);
  // Nil for a nil node or one of fewer than four items.
  TZRPaperPerspctivedDirection *AddPersDirection(const ZRPtr<IZRData> &AData);
  // Appends a shape made by the caller (the add operations above, and shapes of the editing files).
  // Nil when a handler of the add deleted the shape or freed the paper.
  template <class T> T *AddObject(std::unique_ptr<T> AShape) {
    return static_cast<T *>(AppendShape(std::move(AShape)));
  }

  // ---- Selection and lookups (out-of-range lookups give nil)
  TZRPaperPoints *Selected() const { return FSelected; }
  // Sets the shape's own selected flag, makes its layer current and fires OnSelectionChange (also for nil).
  void SetSelected(TZRPaperPoints *ASelected);
  int32_t GetObjectCount() const { return int32_t(FObjects.size()); }
  TZRPaperPoints *GetObject(int32_t Index) const;
  int32_t IndexOfObject(const TZRPaperPoints *AShape) const;
  int32_t GetObjectCountByClass(TZRPaperClass AClass) const;
  TZRPaperPoints *GetObjectByClass(int32_t Index, TZRPaperClass AClass) const;
  TZRPaperLine *GetLine(int32_t Index) const;
  TZRPaperPolygon *GetPolygon(int32_t Index) const;
  TZRPaperRectangle *GetRectangle(int32_t Index) const;
  TZRPaperThresholdDirection *GetDirection(int32_t Index) const;
  int32_t GetObjectCountByLayer(int32_t ALayer) const;
  // The first line (directions included) whose ends are these metadata points, converted with the owner
  // control's width.
  TZRPaperLine *GetLineByVirtualCoords(const TPoint &AStart, const TPoint &AEnd) const;
  bool GetIsObjectCreateing() const { return FCreatingObject != nullptr; }
  TZRPaperPoints *CreatingObject() const { return FCreatingObject.get(); }

  // ---- Size, aspect and coordinates
  // A new area differing from the old one maps every shape proportionally onto it first.
  void SetClientArea(const TRect &AClientArea);
  const TRect &GetClientArea() const { return FClientArea; }
  int32_t GetOwnerWidth() const;
  int32_t GetOwnerHeight() const;
  double ImageAspect() const { return FImageAspect; }
  // A change beyond 0.0001 makes every shape correct its points once. An aspect that is not a positive finite
  // number is refused (nothing changes), as by ChangeImageAspectWithoutReScale, which leaves the shapes alone.
  void SetImageAspect(double AAspect);
  void ChangeImageAspectWithoutReScale(double AAspect);
  static bool ValidImageAspect(double AAspect) { return AAspect > 0 && AAspect < HUGE_VAL; }
  TPoint GetVirtualPoint(int32_t AScreenX, int32_t AScreenY) const;
  float GetCorrectedPointY(float AY) const;
  std::vector<TPoint> PointsFromNormalizedRange(const TZRVectorArray &APoints) const;
  TZRVectorArray PointsToNormalizedRange(const std::vector<TPoint> &APoints) const;
  TZRDXRect RectFromNormalizedRange(const TZRDXRect &ARect) const;
  TZRDXRect RectToNormalizedRange(const TZRDXRect &ARect) const;
  void SetPointCorrection(int32_t ASourceWidth, int32_t ADestWidth);
  int32_t CorrectSourceWidth() const { return FCorrectSourceWidth; }
  int32_t CorrectDestWidth() const { return FCorrectDestWidth; }
  // The box around APos (projected in transformed mode) reaching LOfsRect's four distances from it.
  TZRDXRect GetTransformedTextRect(const D3DXVECTOR2 &APos, const TRect &LOfsRect) const;
  void RenderLabelForPoint(TZRDirectX *ADirectX, const std::string &ALabel, const TPoint &APoint, uint32_t AFormat,
                           int32_t ABound) const;
  // The shapes' labels: ALabel centred both ways in the box GetTransformedTextRect(APos, AOfs), not cropped.
  void RenderCenteredLabel(TZRDirectX *ADirectX, const std::string &ALabel, const D3DXVECTOR2 &APos,
                           const TRect &AOfs, bool APaintBackground) const;

  // ---- Device and painting
  void SetDirectX(TZRDirectX *ADirectX, bool ACreateFont = true);
  TZRDirectX *DirectX() const { return FDirectX; }
  // The per-frame paint into Panel: the polygon fill in polygon mode, the shape being created, then the other
  // layers' shapes and the current layer's.
  void Paint(TZRDirectX *DirectX, const TZRDXRect &Panel);
  // The paint over the client area (the owner's client rectangle when none was set); fills polygons also
  // with ForceRenderPolys.
  void Paint(TZRDirectX *DirectX);
  // A kind outside the table (a value cast from a number) has no limit to set.
  void SetMaxObjectCount(TZRVirtualPaperMode AType, int32_t AMax) {
    if (AType < ZRPaperModeCount) FMaxObjects[AType] = AMax;
  }

  // ---- Polygon fill and transform (ZRPaperFill.cpp)
  // By VideoFeatures.PolygonDrawType: the stencil fill, the mask-texture fill, or none.
  void RenderPolysDependOnHardware(const TZRDXRect &ATargetRect);
  // Every polygon in its own colour, even-odd inside each; overlaps get both colours. In inverted mode each
  // polygon's pass colours the client area outside the polygons still marked in the stencil (the polygon itself
  // and those after it). Needs a device.
  void RenderPolysWithStencil();
  // The polygons drawn into a mask texture the size of the client area (power-of-two sides on an adapter that
  // needs them), added onto the picture. The texture is made again whenever the client area changes size.
  void RenderPolysWithBitmap();
  void CreateBitmapTextureFromBitmap();
  // A new 32-bit bitmap of TargetSize: black, with every polygon drawn by DrawToBitmap.
  std::unique_ptr<TBitmap> CreateBitmapFromPolygons(const TPoint &TargetSize);
  // Four corners switch explicit texture corners on; any other count switches them off.
  void SetStencilTextureCoors(const std::vector<D3DXVECTOR2> &ATextCoors);
  // Only in transformed mode: the transform onto the device, kept for projecting labels.
  void SetPaperTransform(TZRDirectX *ADirectX, const D3DVIEWPORT9 &AViewPort, const D3DMATRIX &APorjection,
                         const D3DMATRIX &AView, const D3DMATRIX &AWorld);
  void SetZoomableMode(bool AEnable);
  // Only in transformed mode.
  void SetZoomFactor(float AZoom);

  // ---- Layers (the layer operations and storage live beside the editing files)
  int32_t LayerCount() const { return FLayerCount; }
  int32_t CurrentLayer() const { return FCurrentLayer; }
  // Ignored for a layer at or above the count. With ASelectFirst the first shape of the new layer becomes
  // the selection. Fires OnLayerChange when the layer changes.
  void SetCurrentLayer(int32_t ACurrentLayer, bool ASelectFirst);

  // ---- Editing by mouse and deletion (ZRPaperEditing.cpp). The three handlers take the arguments of a
  // control's mouse events, so a host control can forward its events to them.
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y);
  void OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // Nothing for nil; fires OnBeforeDeleteObject, frees the shape when it is listed, clears the selection list
  // and the selection, and repaints the owner when asked.
  void Delete(TZRPaperPoints *AObject, bool ARepaint);
  void DeleteSelected();
  // Frees every listed shape (the one being created stays) and resets the image aspect to 0.75.
  void Clear();
  void ClearSelectionList();
  const TZRSelectionList &SelectionList() const { return FSelectionList; }

  // ---- Layers and polygon storage (ZRPaperLayers.cpp)
  // A new layer after the last becomes current; nothing is selected.
  void AddLayer();
  // With more than one layer: frees the current layer's shapes, moves the higher ones down and makes the
  // layer below current with its first shape selected.
  void DeleteCurrentLayer();
  void DeleteObjectsInCurrentLayer();
  // Polygons (arrows included) of ALayer, or all with -1, in metadata coordinates: one nested node each, or
  // one 16-bit array each, turned for a picture after ARotateType when given.
  ZRPtr<IZRData> SavePolysToZRData(int32_t ALayer) const;
  ZRPtr<IZRData> SavePolysToArrayZRData(int32_t ALayer) const;
  ZRPtr<IZRData> SavePolysToArrayZRData(int32_t ALayer, TZRRotationType ARotateType, int32_t AFrameWidth,
                                        int32_t AFrameHeight) const;
  // Appends the polygons on the current layer; nodes of 2 points or fewer are skipped.
  void LoadPolysFromZRData(const ZRPtr<IZRData> &AData);
  void LoadPolysFromArrayZRData(const ZRPtr<IZRData> &AData);

  // ---- The perspective calibrator (ZRPaperCalibrator.cpp); tips in pixels, or metadata with AVirtual.
  TZRPaperPerspctiveCalibrator *AddPersCalibrator(int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                  int32_t AStartY1, int32_t AEndX, int32_t AEndY, int32_t AEndX1,
                                                  int32_t AEndY1, const TPoint &AHeightA, const TPoint &AHeightB,
                                                  bool AVirtual);

  // ---- Properties
  TZRVirtualPaperMode Mode() const { return FMode; }
  void SetMode(TZRVirtualPaperMode AValue) { FMode = AValue; }
  TWinControl *Owner() const { return FOwner; }
  TZRDirectXObjectRenderer *DirectXRenderer() const { return FDirectXRenderer.get(); }
  float ZoomFactor() const { return FZoomFactor; }
  bool ZoomView() const { return FTransformMode; }
  int32_t MaskTextureID() const { return FMaskTextureID; }
  const D3DRECT &OwnerArea() const { return FOwnerArea; }
  // The options, limits and events over the public fields below.
  int32_t MaxObject() const { return FMaxObject; }
  void SetMaxObject(int32_t AValue) { FMaxObject = AValue; }
  bool UseDefaultPos() const { return FUseDefaultPos; }
  void SetUseDefaultPos(bool AValue) { FUseDefaultPos = AValue; }
  const TPoint &DefaultPos() const { return FDefaultPos; }
  void SetDefaultPos(const TPoint &AValue) { FDefaultPos = AValue; }
  bool ForceRenderPolys() const { return FForceRenderPolys; }
  void SetForceRenderPolys(bool AValue) { FForceRenderPolys = AValue; }
  bool StencilTextureMode() const { return FStencilTextureMode; }
  void SetStencilTextureMode(bool AValue) { FStencilTextureMode = AValue; }
  bool UseCurrentTexture() const { return FUseCurrentTexture; }
  void SetUseCurrentTexture(bool AValue) { FUseCurrentTexture = AValue; }
  bool InvertPolygonMode() const { return FInvertPolygonMode; }
  void SetInvertPolygonMode(bool AValue) { FInvertPolygonMode = AValue; }
  bool JustSameRender() const { return FJustSameRender; }
  void SetJustSameRender(bool AValue) { FJustSameRender = AValue; }
  bool JustSameSelection() const { return FJustSameSelection; }
  void SetJustSameSelection(bool AValue) { FJustSameSelection = AValue; }
  bool HoldObjectsInsideClientArea() const { return FHoldObjectsInsideClientArea; }
  void SetHoldObjectsInsideClientArea(bool AValue) { FHoldObjectsInsideClientArea = AValue; }
  float DefaultDirectionSize() const { return FDefaultDirectionSize; }
  void SetDefaultDirectionSize(float AValue) { FDefaultDirectionSize = AValue; }
  const TZRPaperObjectEvent &OnCreateObject() const { return FOnCreateObject; }
  void SetOnCreateObject(TZRPaperObjectEvent AValue) { FOnCreateObject = std::move(AValue); }
  const TZRPaperObjectEvent &OnSelectionChange() const { return FOnSelectionChange; }
  void SetOnSelectionChange(TZRPaperObjectEvent AValue) { FOnSelectionChange = std::move(AValue); }
  const TZRPaperObjectEvent &OnAfterCreateObject() const { return FOnAfterCreateObject; }
  void SetOnAfterCreateObject(TZRPaperObjectEvent AValue) { FOnAfterCreateObject = std::move(AValue); }
  const TZRPaperObjectEvent &OnBeforeDeleteObject() const { return FOnBeforeDeleteObject; }
  void SetOnBeforeDeleteObject(TZRPaperObjectEvent AValue) { FOnBeforeDeleteObject = std::move(AValue); }
  const TZRPaperLayerChangeEvent &OnLayerChange() const { return FOnLayerChange; }
  void SetOnLayerChange(TZRPaperLayerChangeEvent AValue) { FOnLayerChange = std::move(AValue); }
  const TNotifyEvent &OnAfterStencilClear() const { return FOnAfterStencilClear; }
  void SetOnAfterStencilClear(TNotifyEvent AValue) { FOnAfterStencilClear = std::move(AValue); }

  // Fields that the overlays and the editing files set directly.
  int32_t FMaxObject = 2147483647;
  bool FUseDefaultPos = false;
  TPoint FDefaultPos{};
  bool FForceRenderPolys = false;
  bool FStencilTextureMode = false;
  bool FUseCurrentTexture = false;
  bool FInvertPolygonMode = false;
  bool FJustSameRender = false;
  bool FJustSameSelection = false;
  bool FHoldObjectsInsideClientArea = false;
  float FDefaultDirectionSize = 2.0f;
  TZRPaperObjectEvent FOnCreateObject;
  TZRPaperObjectEvent FOnSelectionChange;
  TZRPaperObjectEvent FOnAfterCreateObject;
  TZRPaperObjectEvent FOnBeforeDeleteObject;
  TZRPaperLayerChangeEvent FOnLayerChange;
  TNotifyEvent FOnAfterStencilClear;

  // Editing state (the mouse handlers keep it).
  bool FInModify = false;
  TZRVirtualPaperMouseMode FMouseMode = mmNone;
  std::array<int32_t, ZRPaperModeCount> FMaxObjects;
  TZRRoundMode FXSide = rmUp;
  TZRRoundMode FYSide = rmUp;
  // The shape the mouse is creating; not in the list until committed.
  std::unique_ptr<TZRPaperPoints> FCreatingObject;
  // Layers.
  int32_t FLayerCount = 1;
  int32_t FCurrentLayer = 0;

  // The shapes, owned, in insertion order; remove them only through the paper.
  std::vector<std::unique_ptr<TZRPaperPoints>> FObjects;

private:
  friend class TZRPaperWatch;
  // The shape, appended and selected, or nil when a handler deleted it or freed the paper.
  TZRPaperPoints *AppendShape(std::unique_ptr<TZRPaperPoints> AShape);
  // Calls AStep for each shape listed when the walk began that is still listed at its turn (shapes added
  // meanwhile wait for the next walk); AStep answers true to stop. A shape is the caller's object as much as
  // ours: its call may delete shapes, add some or free the paper. False when the paper went.
  template <class F> bool WalkShapes(F AStep);
  // The watches of the handlers running now, innermost first.
  TZRPaperWatch *FWatches = nullptr;
  // SetCurrentLayer with the handlers its caller copied before changing anything: ASelectFirst's selection is
  // told to AOnSelection and a change of layer to AOnLayer (each when set).
  void ApplyCurrentLayer(int32_t ACurrentLayer, bool ASelectFirst, const TZRPaperObjectEvent &AOnSelection,
                         const TZRPaperLayerChangeEvent &AOnLayer);
  // AShape is about to be freed: the watches on it forget it.
  void ShapeFreed(const TZRPaperPoints *AShape);
  void FreeCreating();
  void SetCreating(std::unique_ptr<TZRPaperPoints> AShape);
  // Step 4 and the two passes of both paints; false when a shape's handler freed the paper.
  bool DrawCreatingObject(TZRDirectX *DirectX, const TRect &APolygonRect, bool ATripWireCreates);
  void DrawLayers(TZRDirectX *DirectX);
  bool PassesKindFilter(const TZRPaperPoints *AShape) const;
  TRect OwnerClientRect() const;
  // The polygons the fills draw: the one being created (while creating), then every listed polygon.
  std::vector<TZRPaperPolygon *> FillPolygons() const;
  void StencilPasses(IDirect3DDevice9 *D);
  // Whether the stencil passes of APolygon, coloured over AColorRect on a clear stencil, leave the same pixels and
  // stencil as its fan drawn straight in its colour.
  bool CanFillDirectly(TZRPaperPolygon &APolygon, const TRect &AColorRect) const;
  void ColorPassRect(const TZRDXRect &R, uint32_t C);

  TZRVirtualPaperMode FMode;
  TWinControl *FOwner = nullptr;
  TZRDirectX *FDirectX = nullptr;
  TZRPaperPoints *FSelected = nullptr;
  D3DRECT FOwnerArea{};
  TRect FClientArea{};
  float FZoomFactor = 1.0f;
  double FImageAspect = 0.75;
  bool FHasClientArea = false;
  int32_t FMaskTextureID = -1;
  std::unique_ptr<TZRDirectXObjectRenderer> FDirectXRenderer;
  int32_t FCorrectDestWidth = -1;
  int32_t FCorrectSourceWidth = -1;
  std::array<D3DXVECTOR2, 4> FStencilTextCoors{};
  bool FUseStencilTextCoors = false;
  D3DMATRIX FView{};
  D3DMATRIX FWorld{};
  D3DVIEWPORT9 FViewPort{};
  D3DMATRIX FPorjection{};
  bool FTransformMode = false;

  // ---- Editing (ZRPaperEditing.cpp)
  // The shapes under the last mouse-down; holds them without owning them.
  TZRSelectionList FSelectionList{this};
  // The press state of the listed shapes, kept before a press changes anything.
  struct TPressKept;
  void OwnerRepaint();
  bool ModifyMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y, TPressKept &AKept);
  // The selected shape's press: true when it started a drag (the paper is then in modify) or freed the paper.
  // AKept learns whether the press took effect.
  bool SelectedShapeMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y,
                              TPressKept &AKept);
  bool ModifyMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y);
  bool ModifyMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // While the paper draws, a shape can still be in a drag that another button started (the drawing began with a
  // double click, or with the left button during a drag of the middle one): a release ends that drag too, as it
  // does while the paper does not draw. False when a shape's release freed the paper.
  bool ReleaseDraggingShapes(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  // Left button: the limits, then a point for the shape being drawn or a new shape of the mode (ASpare when it is
  // still the shape the press would make).
  // What a new shape of the mode is made from, besides the press's place: the mode, the fixed start, the layer,
  // the owner and its client area (compared without allocating).
  using TNewShapeInputs = std::array<int64_t, 11>;
  TNewShapeInputs NewShapeInputs() const;
  void CreateMouseDown(void *Sender, TShiftState Shift, int32_t X, int32_t Y, std::unique_ptr<TZRPaperPoints> ASpare,
                       const TNewShapeInputs &ASpareMadeFor);
  // The new shape a left press would draw, made before the press changes anything; none when the limits refuse it
  // or the press goes on with the shape being drawn.
  std::unique_ptr<TZRPaperPoints> SpareShapeFor(TShiftState AShift, int32_t X, int32_t Y);
  // Right button: completes the trip wire or polygon being drawn.
  bool CompleteMouseDown();
  void CreatingMouseMove(int32_t X, int32_t Y);
  // Mouse-up while creating; false when the shape was discarded (no repaint).
  bool CreatingMouseUp();
  std::unique_ptr<TZRPaperPoints> NewShapeForMode(int32_t X, int32_t Y);
  void NotifyCreatingShape();
  // False when a handler freed the paper.
  bool CommitCreating();
  void DiscardCreating();
  // Frees the shape at AIndex of the list. It leaves the list before its destructor runs, so that a destructor
  // of the caller's (a subclass) finds the list whole. False when that destructor freed the paper.
  bool FreeShapeAt(size_t AIndex);
  // Takes out of the list, keeping their order, the shapes of ALayer (every shape without one), and drops what
  // the paper and the shapes hold of them (the selection, a rectangle's wire). Calls nothing of the caller's;
  // the room for them is made before anything moves.
  std::vector<std::unique_ptr<TZRPaperPoints>> TakeShapes(std::optional<int32_t> ALayer);
  // Frees shapes taken out of the list, from the last to the first, each forgotten by the watches as it goes.
  // Their destructors (a caller's subclass) find the paper whole without them, and may delete or add shapes or
  // free the paper. False when the paper went.
  bool FreeTakenShapes(std::vector<std::unique_ptr<TZRPaperPoints>> &AShapes);
};

template <class F> bool TZRVirtualPaper::WalkShapes(F AStep) {
  TZRPaperWatch paper(this);
  std::deque<TZRPaperWatch> shapes;
  for (const auto &shape : FObjects) shapes.emplace_back(this, shape.get());
  for (TZRPaperWatch &w : shapes)
    if (!paper.PaperAlive() || (w.ShapeAlive() && AStep(*w.Shape()))) break;
  return paper.PaperAlive();
}
