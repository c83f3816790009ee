// What every overlay shape of a paper shares: the point object TZRPaperPoint (a pixel position with the
// original position that rotations start from, convertible to and from metadata coordinates through the
// paper), the abstract shape TZRPaperPoints with its owned point list, bound, hit tests, handle drawing and
// mouse editing by drag modes, the shape kinds TZRVirtualPaperMode, and the small 2-D vector helpers that the
// shapes and the perspective shapes use.
//
// A shape keeps its points in pixels of its paper's drawing area (owner-control client coordinates, y down).
// It draws through its paper's object renderer and reads the paper's size, aspect, zoom and flags; the paper
// (ZRPaintPaper.h) owns its shapes, and a shape owns its points. Sizes that must look alike at every zoom are
// divided by the paper's zoom factor; hit-test tolerances are fixed pixel counts unless said otherwise.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRRect.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Types.h"
#include "platform/win/Interface.h"

class TZRVirtualPaper;
class TZRPaperPoints;
class TZRDirectXObjectRenderer;

// The kinds of shapes; a shape answers its kind through ObjectType, and a paper's mode names the kind the
// mouse creates.
enum TZRVirtualPaperMode : uint8_t {
  pmDot,
  pmLine,
  pmTripWire,
  pmRectangle,
  pmPolygon,
  pmDirection,
  pmThresholdedDirection,
  pmPersDirection,
  pmCalibrator,
  pmArrow
};
constexpr int32_t ZRPaperModeCount = 10;

// A shape class as a test "is this shape of class T or a subclass of it" (the class references by which the
// paper counts and looks up shapes): pass &IsPaperClass<T>.
using TZRPaperClass = bool (*)(const TZRPaperPoints *AShape);
template <class T> bool IsPaperClass(const TZRPaperPoints *AShape) {
  return dynamic_cast<const T *>(AShape) != nullptr;
}

// Drag modes of a shape (its Mode).
enum TZRPaperDragMode : int32_t {
  pdmIdle = 0,
  pdmPoint = 1,  // one point follows the mouse
  pdmEdge = 2,   // one edge moves across itself
  pdmMove = 3,   // the whole shape moves
  pdmTurn = 4,   // a direction turns towards the mouse (direction shapes only)
  pdmRotate = 5  // the whole shape rotates about its rotation centre
};

// Runs its action when the scope ends, also when the scope is left by an exception: the restoring steps
// that the drawing does "also after a failure".
template <class F> class TZRFinally {
public:
  explicit TZRFinally(F AAction) : FAction(std::move(AAction)) {}
  ~TZRFinally() { FAction(); }
  TZRFinally(const TZRFinally &) = delete;
  TZRFinally &operator=(const TZRFinally &) = delete;

private:
  F FAction;
};

// Calls a caller's handler through a copy of it: a handler that frees the object holding it (and so the stored
// handler with its captures) still runs to its end. Nothing for an empty handler.
template <class F, class... A> void FireEvent(const F &AHandler, A &&...AArgs) {
  if (!AHandler) return;
  const F handler = AHandler;
  handler(std::forward<A>(AArgs)...);
}

// ---- Numbers and vectors -------------------------------------------------------------------------------------

// The nearest integer, halves to even; NaN gives 0 and values beyond the Integer range give its ends, so no
// bad input turns into an undefined integer.
int32_t SafeRound(double AValue);
// ANum / ADen, or 0 when ADen is 0 or the quotient is not finite.
double SafeDivide(double ANum, double ADen);

// ARGB of a colour given as four floats, as a D3DX colour converts: each channel clamped to 0..1 and taken
// as Trunc(c * 255 + 0.5).
uint32_t ColorValueToARGB(const D3DCOLORVALUE &AColor);

// Arithmetic in double precision, results stored as Single.
float VectorDistance(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B);
float PointDistance(const TPoint &A, const TPoint &B);
TPoint VectorToPoint(const D3DXVECTOR2 &V);
D3DXVECTOR2 PointToVector(const TPoint &P);
D3DXVECTOR2 VectorMidPoint(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B);
// |P - R| / |P - Q| with the sign of (P - Q).(P - R): where R on line PQ lies along P -> Q, as a fraction.
float SignedDistanceRatio(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q, const D3DXVECTOR2 &R);
// The point of segment A-B nearest to P.
D3DXVECTOR2 ClosestPointOnSegment(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &P);
// The foot of P on the infinite line A-B.
D3DXVECTOR2 ProjectPointOnLine(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &P);
// How far P's foot lies along A -> B, as a fraction of |B - A|.
float ProjectionParameter(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &P);
// V through the matrix with the perspective divide; (0, 0) when w is 0.
D3DXVECTOR2 ProjectVector(const D3DXVECTOR2 &V, const D3DMATRIX &M);
// (AX, AY) lies within AR of AC, the boundary included.
bool PointWithinDistance(const TPoint &AC, float AR, int32_t AX, int32_t AY);
// A corner of the closed outline whose signed angle (previous point - corner to next point - corner) exceeds
// 160 degrees, the points taken in the order given. For a convex outline this holds when its corners run the
// other way round than a shape drawn with the mouse (clockwise on the screen) does.
bool IsConcaveInOrder(const std::vector<D3DXVECTOR2> &APoints);

// ---- The point -----------------------------------------------------------------------------------------------

class TZRPaperPoint {
public:
  // With AIsVirtual, (AX, AY) are metadata coordinates converted with the paper's width, height and aspect.
  TZRPaperPoint(TZRVirtualPaper *APaper, TWinControl *AOwner, int32_t AX, int32_t AY, bool AIsVirtual);

  TPoint Point() const { return TPoint{FX, FY}; }
  D3DXVECTOR2 Vector() const { return D3DXVECTOR2(float(FX), float(FY)); }
  int32_t X() const { return FX; }
  int32_t Y() const { return FY; }
  // Writing moves the current and the original position together.
  void SetX(int32_t AValue);
  void SetY(int32_t AValue);
  // The handle square of +-10 pixels (cut at the ends of the Integer range).
  TRect BoundRect() const;
  TPoint VirtualPoint() const;

  // The square of half side 3 / AZoom around the point.
  TZRDXRect GetDrawRect(float AZoom) const;
  TPoint GetOffsettedVirtualPoint(const TPoint &AOfs) const;
  void SetPoint(int32_t AX, int32_t AY);
  void OffsetPoint(int32_t AX, int32_t AY);
  // The original position through AMatrix into the current one; the original stays, so transforms never
  // accumulate rounding.
  void Transform(const D3DMATRIX &AMatrix);
  void SetCurrentAsOriginal();
  void SetOriginalAsCurrent();
  void DoImageAspectChange();
  // Maps the point from the paper's current client area onto AClientRect.
  void UpDateFromVirtual(const TZRDXRect &AClientRect);

  int32_t FX = 0;
  int32_t FY = 0;
  TWinControl *FOwner = nullptr;
  TZRVirtualPaper *FPaper = nullptr;
  int32_t FOrigX = 0;
  int32_t FOrigY = 0;
  // The shape whose list holds the point (nil for a point made outside one): every method that moves the
  // point tells it, so the shape's running bound never outlives a move made through the point itself.
  TZRPaperPoints *FShape = nullptr;

private:
  void Moved();
};

// ---- The shape base ------------------------------------------------------------------------------------------

// What a press writes on a shape besides its points: its drag state, what its hit tests mark, and what a cancel of
// the drag it starts goes back to. Kept before a press, so that a press that raises further on (in the shape, or in
// another shape the same press reaches after it) can put the shape back as it found it.
class TZRPressState {
public:
  virtual ~TZRPressState() = default;
};

class TZRPaperPoints {
public:
  // The four flags say what the mouse may do: move the whole shape, single points, edges, rotate it.
  TZRPaperPoints(TWinControl *AOwner, TZRVirtualPaper *APaper, bool AEnableMove, bool AEnableMovePoint,
                 bool AEnableMoveEdge, bool AEnableRotate);
  virtual ~TZRPaperPoints();
  TZRPaperPoints(const TZRPaperPoints &) = delete;
  TZRPaperPoints &operator=(const TZRPaperPoints &) = delete;

  // Slot 0: bound, bound centre, points-outside flag and (unless rotating) the rotation centre.
  virtual void CalculateBound();
  // Slot 1: IsBaseSelected.
  virtual bool IsSelected(int32_t AX, int32_t AY);
  // Slot 2.
  virtual void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) = 0;
  // Slots 3 to 5: the editing by drag modes. A disabled shape takes no mouse event, but a drag it was in when it
  // was disabled still ends at the release or a right click (which cancels it).
  virtual void OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y);
  // Slot 6: every point corrects itself for a new image aspect.
  virtual void DoImageAspectChange();
  // Slot 7: moves every point (refused when the paper holds shapes inside its client area and the move would
  // take the shape more than 20 pixels out).
  virtual void OffsetObject(const TPoint &AOffset);
  // A drag of the shape's own is in progress, which a right click cancels: a drag mode of the base, or one of
  // the parts a shape drags itself (a corridor's strips and bands, a calibrator's tips).
  virtual bool Dragging() const { return FMouseMode != pdmIdle; }
  // Slot 8 (a class function).
  virtual TZRVirtualPaperMode ObjectType() const = 0;
  // The shape's press state, and its return to one this shape kept. A shape kind with press state of its own
  // extends both, keeping its part beside the base's (a TPressKept of its own). The return allocates nothing
  // (it takes what it puts back out of AState, which is then used up) and puts back no reference to a point the
  // shape no longer has.
  virtual std::unique_ptr<TZRPressState> SavePressState() const;
  virtual void RestorePressState(TZRPressState &AState);

  // Points. AddPoint appends a point (pixels, or metadata coordinates re-centred by the paper's point
  // correction) and grows the bound by it (a full CalculateBound when the bound no longer covers the other
  // points: after Clear, a removal, an insertion, or a move of a point through its own methods or SetPoint).
  // Code that writes a point's FX or FY directly calls CalculateBound afterwards, as every such write in this
  // subsystem does.
  TZRPaperPoint *AddPoint(int32_t AX, int32_t AY, bool AVirtual);
  // AddPoint for each of APoints, all or none: when one of them cannot be made the shape keeps the points it
  // had. Answers the index of the first point appended.
  size_t AddPoints(const std::vector<TPoint> &APoints, bool AVirtual);
  // The points replaced by APoints (Clear, then AddPoint for each); when one cannot be made the shape keeps its
  // old points.
  void SetPointList(const std::vector<TPoint> &APoints, bool AVirtual);
  std::vector<TPoint> GetPointList(bool AVirtual) const;
  void Clear();
  void RemovePoint(int32_t AX, int32_t AY);
  // Index operations raise the list index error outside 0..count - 1.
  void SetPoint(int32_t AIndex, int32_t AX, int32_t AY);
  D3DXVECTOR2 GetPointByIndex(int32_t Index) const;
  TPoint GetIntPointByIndex(int32_t Index) const;
  TPoint GetVirtualPointByIndex(int32_t Index) const;
  TPoint GetOffsettedVirtualPointByIndex(int32_t Index, const TPoint &AOfs) const;
  TZRPaperPoint *Points(int32_t Index) const;
  int32_t GetPointCount() const { return int32_t(FPoints.size()); }
  // The first point exactly at (X, Y) and its index; nil and -1 when none.
  TZRPaperPoint *GetPointByCoord(int32_t X, int32_t Y, int32_t &AIndex) const;
  // The neighbours in list order, wrapping; nil for a point of another shape.
  TZRPaperPoint *GetNextPoint(const TZRPaperPoint *APoint) const;
  TZRPaperPoint *GetPrevPoint(const TZRPaperPoint *APoint) const;
  int32_t IndexOfPoint(const TZRPaperPoint *APoint) const;
  // Inserts a pixel point right after AAfter (at the end when AAfter is not in the list).
  TZRPaperPoint *InsertPointAfter(const TZRPaperPoint *AAfter, int32_t AX, int32_t AY);
  // The points as they are: integers, and single-precision vectors.
  std::vector<TPoint> IntPoints() const;
  std::vector<D3DXVECTOR2> VectorPoints() const;

  // The shape's index in its paper's list; the list's count when it is not in it.
  int32_t GetIndex() const;
  bool IsReachMaxPointCount() const;
  bool IsReachMinPointCount() const;
  // A corner whose signed angle exceeds 160 degrees.
  bool IsConcave() const;
  // Visible, enabled, at least three points, and (X, Y) inside the convex outline.
  bool IsBaseSelected(int32_t X, int32_t Y) const;
  TZRPaperPoint *GetSelectedPoint(int32_t X, int32_t Y) const;
  TZRPaperPoint *GetSelectedEdge(int32_t X, int32_t Y) const;
  bool IsRotationCenterSelected(int32_t X, int32_t Y) const;
  virtual void ReScaleObject(const TZRDXRect &ANewClientArea);
  // The screen cursor for the drag mode.
  void SetCursor();
  // The handles: every point's square, and the rotation ring when rotation is on.
  void DrawPoints(TZRDirectX *ADirectX);
  // A point of the shape moved: the running bound no longer covers it, so the next AddPoint calculates whole.
  void ForgetRunningBound() { FBoundPoints = 0; }

  // Properties.
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t AValue) { FTag = AValue; }
  void *Data() const { return FData; }
  void SetData(void *AValue) { FData = AValue; }
  const ZRPtr<IInterface> &InfData() const { return FInfData; }
  void SetInfData(const ZRPtr<IInterface> &AValue) { FInfData = AValue; }
  int32_t Layer() const { return FLayer; }
  void SetLayer(int32_t AValue) { FLayer = AValue; }
  bool Selected() const { return FSelected; }
  void SetSelected(bool AValue) { FSelected = AValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  int32_t Mode() const { return FMouseMode; }
  void SetMode(int32_t AValue) { FMouseMode = AValue; }
  int32_t MaxPointCount() const { return FMaxPointCount; }
  void SetMaxPointCount(int32_t AValue) { FMaxPointCount = AValue; }
  int32_t MinPointCount() const { return FMinPointCount; }
  void SetMinPointCount(int32_t AValue) { FMinPointCount = AValue; }
  const std::string &DisplayName() const { return FDisplayName; }
  void SetDisplayName(const std::string &AValue) { FDisplayName = AValue; }
  const TRect &Bound() const { return FBound; }
  const TPoint &RotationCenter() const { return FRotationCenter; }
  TZRPaperPoint *PointedEdge() const { return FPointedEdge; }
  TZRPaperPoint *PointedPoint() const { return FPointedPoint; }
  TZRVirtualPaper *Paper() const { return FPaper; }
  TWinControl *Owner() const { return FOwner; }

  // Fields, public as the overlays set them directly.
  int32_t FTag = 0;
  void *FData = nullptr;
  TRect FBound{};
  int32_t FLayer = 0;
  TWinControl *FOwner = nullptr;
  TZRVirtualPaper *FPaper = nullptr;
  float FRotate = 0;
  std::vector<std::unique_ptr<TZRPaperPoint>> FPoints;
  TPoint FDragPos{};
  bool FVisible = true;
  bool FEnabled = true;
  ZRPtr<IInterface> FInfData;
  bool FSelected = true;
  int32_t FMouseMode = pdmIdle;
  bool FEnableMove = false;
  TPoint FBoundCenter{};
  std::string FDisplayName;
  TZRPaperPoint *FPointedEdge = nullptr;
  bool FEnableRotate = false;
  TPoint FStartDragPos{};
  TZRPaperPoint *FPointedPoint = nullptr;
  TZRPaperPoint *FSelectedEdge = nullptr;
  TPoint FStartDragPos1{};
  bool FPointsOutSide = false;
  int32_t FMaxPointCount = 0;
  int32_t FMinPointCount = 0;
  TZRPaperPoint *FSelectedPoint = nullptr;
  TPoint FRotationCenter{};
  bool FEnableMoveEdge = false;
  D3DXVECTOR2 FStartRotateDir;
  bool FEnableMovePoint = false;
  TRect FTresholdedClientRect{};
  // The offset the steps of the whole-shape move in progress have applied (a refused step adds nothing).
  TPoint FMoveApplied{};

protected:
  // The base's part of the press state.
  struct TPressKept : TZRPressState {
    int32_t MouseMode = pdmIdle;
    TPoint MoveApplied{}, StartDragPos{}, StartDragPos1{}, DragPos{};
    TZRPaperPoint *SelectedPoint = nullptr, *SelectedEdge = nullptr;
    bool Selected = false;
    float Rotate = 0;
    D3DXVECTOR2 StartRotateDir{};
  };
  void KeepPress(TPressKept &AKept) const;
  void PutBackPress(TPressKept &AKept);
  // APoint when it is a point of the shape, else nil.
  TZRPaperPoint *OwnPoint(TZRPaperPoint *APoint) const {
    return APoint && IndexOfPoint(APoint) >= 0 ? APoint : nullptr;
  }
  // The paper's zoom factor (1 without a paper).
  float Zoom() const;
  // The paper's object renderer, given ADirectX when it has no device yet; nil without a paper or device.
  TZRDirectXObjectRenderer *Renderer(TZRDirectX *ADirectX) const;
  // The paper holds its shapes inside the client area and the bound moved by AOffset would leave it grown by
  // 20 pixels.
  bool MoveLeavesClientArea(const TPoint &AOffset) const;
  // Every point moved by (ADX, ADY) stays within the Integer range.
  bool MoveStaysInRange(int64_t ADX, int64_t ADY) const;
  // Removes (frees) the point at AIndex; clears the hover and drag references to it.
  void DeletePoint(int32_t AIndex);
  // A point of the list is about to be freed (nil: every point): a shape that keeps references to particular
  // points (a line's ends, a rectangle's corners) drops them, so that none outlives its point.
  virtual void ForgetPoint(const TZRPaperPoint *APoint) {}
  // A new point of this shape (pixels, or metadata coordinates re-centred by the paper's point correction), not
  // yet in the list.
  std::unique_ptr<TZRPaperPoint> NewPoint(int32_t AX, int32_t AY, bool AVirtual);
  // The list replaced by APoints, which the caller has made in full.
  void ReplacePoints(std::vector<std::unique_ptr<TZRPaperPoint>> APoints);
  // Cancels the drag in progress (the right-button case of OnMouseDown).
  void CancelDrag(int32_t X, int32_t Y);
  void CheckIndex(int32_t AIndex) const;

private:
  // The running parts of the bound: the points they cover (0: none, recalculate), the points outside the
  // client area they were counted against, and the coordinate sums of the rotation centre.
  void TakeIntoBound(const TZRPaperPoint &APoint);
  void PublishBound();
  size_t FBoundPoints = 0;
  int64_t FBoundOutside = 0;
  int64_t FBoundSumX = 0, FBoundSumY = 0;
  TRect FBoundThreshold{};
};

// Texture off, alpha test off and alpha blending as given: the start of every shape's drawing. Nothing without a
// device.
void PrepareFlatDrawing(TZRDirectX *ADirectX, bool AAlphaBlend);
