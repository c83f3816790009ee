// The perspective calibrator: height vectors, their handles and dragging, the rectangle test and drawing; and
// the paper's add operation for it.
#include "overlay/ZRPaperCalibrator.h"

#include <cmath>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"

namespace {

// A new vector: 100 pixels straight up.
const D3DXVECTOR2 NewHeightVector(0.0f, -100.0f);
// A tip dragged closer than this to its base is not taken.
constexpr double MinHeightLength = 5.0;
// Corner angles of a corridor that counts as a rectangle on the screen, in degrees.
constexpr double RightAngleMin = 85.0, RightAngleMax = 95.0;
constexpr double DegreesPerRadian = 57.29577951308232;
// Half side of the tip handles before the zoom.
constexpr double HandleHalfSide = 3.0;
constexpr float ArrowWidth = 4.0f;
// The guide arrows stop just short of the far corner.
constexpr float GuideArrowReach = 0.98f;

constexpr uint32_t ValidOutlineColor = 0x8000C800;
constexpr uint32_t InvalidColor = 0x80FF0000;
constexpr uint32_t HeightColor = 0xFFFFFF00;
constexpr uint32_t FaintHeightColor = 0x20FFFF00;
constexpr uint32_t HeightBorderColor = 0xFF808000;
constexpr uint32_t GuideColor = 0xFF00C800;
constexpr uint32_t GuideBorderColor = 0xFF00FF00;
constexpr uint32_t HandleColor = 0xFF0000FF;

D3DXVECTOR2 Add(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) { return D3DXVECTOR2(A.x + B.x, A.y + B.y); }
D3DXVECTOR2 Sub(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) { return D3DXVECTOR2(A.x - B.x, A.y - B.y); }

TZRDXRect HandleAround(const D3DXVECTOR2 &ATip, float AZoom) {
  const double a = SafeDivide(HandleHalfSide, AZoom);
  return TZRDXRect(float(ATip.x - a), float(ATip.y - a), float(ATip.x + a), float(ATip.y + a));
}

bool InHandle(const TZRDXRect &AHandle, int32_t AX, int32_t AY) { return PointStrictlyInRect(TRect(AHandle), AX, AY); }

// A vector from its base to the mouse, unless the mouse is too near the base.
void DragTip(D3DXVECTOR2 &AVector, const D3DXVECTOR2 &ABase, int32_t AX, int32_t AY) {
  const D3DXVECTOR2 v(float(AX - double(ABase.x)), float(AY - double(ABase.y)));
  if (VectorDistance(v, D3DXVECTOR2(0, 0)) > MinHeightLength) AVector = v;
}

} // namespace

TZRPaperPerspctiveCalibrator::TZRPaperPerspctiveCalibrator(TWinControl *AOwner, TZRVirtualPaper *APaper,
                                                           int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, bool AVirtual)
    : TZRPaperPerspctivedDirection(AOwner, APaper, AStartX, AStartY, AStartX1, AStartY1, AVirtual),
      FHeightVecA(NewHeightVector), FHeightVecB(NewHeightVector) {
  FIsUpCalibration = IsRectangular();
}

TZRPaperPerspctiveCalibrator::TZRPaperPerspctiveCalibrator(TWinControl *AOwner, TZRVirtualPaper *APaper,
                                                           int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                           int32_t AStartY1, int32_t AEndX, int32_t AEndY,
                                                           int32_t AEndX1, int32_t AEndY1, const TPoint &AHeightA,
                                                           const TPoint &AHeightB, bool AVirtual)
    : TZRPaperPerspctivedDirection(AOwner, APaper, AStartX, AStartY, AStartX1, AStartY1, AEndX, AEndY, AEndX1, AEndY1,
                                   0, 0, AVirtual) {
  FIsUpCalibration = IsRectangular();
  // The tips convert as shape points do. Vector B is measured from end B even when it stands on end A: it is a
  // height, which the two far corners of a rectangular corridor share.
  const TZRPaperPoint tipA(APaper, AOwner, AHeightA.x, AHeightA.y, AVirtual);
  const TZRPaperPoint tipB(APaper, AOwner, AHeightB.x, AHeightB.y, AVirtual);
  FHeightVecA = Sub(tipA.Vector(), GetHeightABase());
  FHeightVecB = Sub(tipB.Vector(), FEndLineB ? FEndLineB->Vector() : D3DXVECTOR2(0, 0));
}

// ---- Geometry ----------------------------------------------------------------------------------------------------

D3DXVECTOR2 TZRPaperPerspctiveCalibrator::GetHeightABase() const {
  return FStartLineA ? FStartLineA->Vector() : D3DXVECTOR2(0, 0);
}

D3DXVECTOR2 TZRPaperPerspctiveCalibrator::GetHeightBBase() const {
  const TZRPaperPoint *base = FIsUpCalibration ? FEndLineA : FEndLineB;
  return base ? base->Vector() : D3DXVECTOR2(0, 0);
}

D3DXVECTOR2 TZRPaperPerspctiveCalibrator::HeightVecAEnd() const { return Add(GetHeightABase(), FHeightVecA); }
D3DXVECTOR2 TZRPaperPerspctiveCalibrator::HeightVecBEnd() const { return Add(GetHeightBBase(), FHeightVecB); }

TZRDXRect TZRPaperPerspctiveCalibrator::GetHeightAHandle() const { return HandleAround(HeightVecAEnd(), Zoom()); }
TZRDXRect TZRPaperPerspctiveCalibrator::GetHeightBHandle() const { return HandleAround(HeightVecBEnd(), Zoom()); }

TPoint TZRPaperPerspctiveCalibrator::VirtualOf(const D3DXVECTOR2 &APixel) const {
  return FPaper ? FPaper->GetVirtualPoint(SafeRound(APixel.x), SafeRound(APixel.y)) : TPoint{0, 0};
}

TPoint TZRPaperPerspctiveCalibrator::HeightVecAStartVirtual() const { return VirtualOf(GetHeightABase()); }
TPoint TZRPaperPerspctiveCalibrator::HeightVecBStartVirtual() const { return VirtualOf(GetHeightBBase()); }
TPoint TZRPaperPerspctiveCalibrator::HeightVecAEndVirtual() const { return VirtualOf(HeightVecAEnd()); }
TPoint TZRPaperPerspctiveCalibrator::HeightVecBEndVirtual() const { return VirtualOf(HeightVecBEnd()); }

bool TZRPaperPerspctiveCalibrator::IsRectangular() const {
  if (!HasCorners()) return false;
  const D3DXVECTOR2 corners[4] = {FStartLineB->Vector(), FStartLineA->Vector(), FEndLineA->Vector(),
                                  FEndLineB->Vector()};
  // Signed corner angles: a rectangle whose corners run the way a corridor drawn with the mouse runs.
  for (size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR2 &c = corners[i];
    const double degrees =
        AngleBetweenVectors(Sub(corners[(i + 1) % 4], c), Sub(corners[(i + 3) % 4], c), true) * DegreesPerRadian;
    if (degrees < RightAngleMin || degrees > RightAngleMax) return false;
  }
  return true;
}

// ---- Hit test and editing ----------------------------------------------------------------------------------------

bool TZRPaperPerspctiveCalibrator::IsSelected(int32_t AX, int32_t AY) {
  if (!FEnabled || !HasCorners()) return false;
  if (InHandle(GetHeightAHandle(), AX, AY) || InHandle(GetHeightBHandle(), AX, AY)) return true;
  const std::vector<TPoint> quad = {FStartLineB->Point(), FStartLineA->Point(), FEndLineA->Point(),
                                    FEndLineB->Point()};
  if (PointInPolygon(quad, AX, AY)) return true;
  FSelectedPart = spNone;
  return false;
}

std::unique_ptr<TZRPressState> TZRPaperPerspctiveCalibrator::SavePressState() const {
  auto kept = std::make_unique<TPressKept>();
  KeepPress(*kept);
  kept->SelectedHeight = FSelectedHeight;
  kept->PressHeightA = FPressHeightA;
  kept->PressHeightB = FPressHeightB;
  kept->IsUpCalibration = FIsUpCalibration;
  return kept;
}

void TZRPaperPerspctiveCalibrator::RestorePressState(TZRPressState &AState) {
  TZRPaperPerspctivedDirection::RestorePressState(AState);
  if (auto *kept = dynamic_cast<TPressKept *>(&AState)) {
    FSelectedHeight = kept->SelectedHeight;
    FPressHeightA = kept->PressHeightA;
    FPressHeightB = kept->PressHeightB;
    FIsUpCalibration = kept->IsUpCalibration;
  }
}

void TZRPaperPerspctiveCalibrator::OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                               int32_t Y) {
  // The hit test below marks the part under the mouse before the corridor's press, which may fail.
  PressOrPutBack([&] { PressTips(Sender, Button, Shift, X, Y); });
}

void TZRPaperPerspctiveCalibrator::PressTips(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                             int32_t Y) {
  if (Button == mbRight && FSelectedHeight != cstNone) {
    // A right click cancels a tip's drag: both vectors as the press found them.
    FHeightVecA = FPressHeightA;
    FHeightVecB = FPressHeightB;
    FSelectedHeight = cstNone;
    return;
  }
  if (Button == mbRight && Dragging()) {
    // The cancel of the corridor's drag; the hit test below would forget the part being dragged.
    const std::shared_ptr<bool> alive = FAlive;
    TZRPaperPerspctivedDirection::OnMouseDown(Sender, Button, Shift, X, Y);
    if (!*alive) return;
    FIsUpCalibration = IsRectangular();
    return;
  }
  // Only the left button drags a tip.
  const bool hit = IsSelected(X, Y);
  const bool left = Button == mbLeft;
  if (left && hit && (InHandle(GetHeightAHandle(), X, Y) || InHandle(GetHeightBHandle(), X, Y))) {
    FSelectedHeight = InHandle(GetHeightAHandle(), X, Y) ? cstHeightA : cstHeightB;
    FPressHeightA = FHeightVecA;
    FPressHeightB = FHeightVecB;
    return;
  }
  // The corridor's bands may free the calibrator.
  const std::shared_ptr<bool> alive = FAlive;
  TZRPaperPerspctivedDirection::OnMouseDown(Sender, Button, Shift, X, Y);
  if (!*alive) return;
  if (hit) FSelectedHeight = cstNone;
  // A cancelled corner drag is an edit too: the base of height vector B follows the shape back.
  FIsUpCalibration = IsRectangular();
}

void TZRPaperPerspctiveCalibrator::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  switch (FSelectedHeight) {
  case cstHeightA: DragTip(FHeightVecA, GetHeightABase(), X, Y); break;
  case cstHeightB: DragTip(FHeightVecB, GetHeightBBase(), X, Y); break;
  default: {
    const std::shared_ptr<bool> alive = FAlive;
    TZRPaperPerspctivedDirection::OnMouseMove(Sender, Shift, X, Y);
    if (!*alive) return;
    FIsUpCalibration = IsRectangular();
  }
    break;
  }
}

void TZRPaperPerspctiveCalibrator::SetFirstEndPoint(int32_t AX, int32_t AY) {
  TZRPaperPerspctivedDirection::SetFirstEndPoint(AX, AY);
  FIsUpCalibration = IsRectangular();
}

void TZRPaperPerspctiveCalibrator::OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                             int32_t Y) {
  FSelectedHeight = cstNone;
  TZRPaperPerspctivedDirection::OnMouseUp(Sender, Button, Shift, X, Y);
}

void TZRPaperPerspctiveCalibrator::ReScaleObject(const TZRDXRect &ANewClientArea) {
  TZRPaperPerspctivedDirection::ReScaleObject(ANewClientArea);
  // A client area of another shape can take the right angles from a slanting corridor, or give them back.
  FIsUpCalibration = IsRectangular();
}

void TZRPaperPerspctiveCalibrator::DoImageAspectChange() {
  if (!FPaper) return;
  // The tips' heights are corrected like points, before the corners move; vector A then runs from start A and
  // vector B, as at construction, from end B.
  const float a = FPaper->GetCorrectedPointY(HeightVecAEnd().y);
  const float b = FPaper->GetCorrectedPointY(HeightVecBEnd().y);
  TZRPaperPerspctivedDirection::DoImageAspectChange();
  FHeightVecA.y = a - GetHeightABase().y;
  if (FEndLineB) FHeightVecB.y = b - FEndLineB->Vector().y;
  // The corners have moved: the base of vector B follows them now, not at the next hover.
  FIsUpCalibration = IsRectangular();
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void TZRPaperPerspctiveCalibrator::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!HasCorners() || !FEnabled || !r) return;
  const float z = Zoom();
  const std::vector<TPoint> quad = {FStartLineA->Point(), FStartLineB->Point(), FEndLineB->Point(),
                                    FEndLineA->Point()};
  // The render events are the caller's handlers: one may delete this calibrator through its paper, or free the
  // paper, and the drawing then ends. OnEndRender follows the quadrilateral also when drawing it raised (the
  // drawing's error is the one passed on).
  TZRPaperWatch watch(FPaper, this);
  FireEvent(FOnStartRender, this);
  if (!watch.ShapeAlive()) return;
  try {
    PrepareFlatDrawing(ADirectX, true);
    const bool valid = Valid();
    r->RenderFilledPolygon(quad, CorridorColor());
    r->RenderPolygon(std::span<const TPoint>(quad), valid ? ValidOutlineColor : InvalidColor, true);
  } catch (...) {
    try {
      FireEvent(FOnEndRender, this);
    } catch (...) {
    }
    throw;
  }
  FireEvent(FOnEndRender, this);
  if (!watch.ShapeAlive()) return;
  const float width = float(SafeDivide(ArrowWidth, z));
  const uint32_t height = FArrowVisible ? HeightColor : FaintHeightColor;
  r->RenderDirection(GetHeightABase(), HeightVecAEnd(), height, HeightBorderColor, width);
  r->RenderDirection(GetHeightBBase(), HeightVecBEnd(), height, HeightBorderColor, width);
  if (FArrowVisible) {
    const D3DXVECTOR2 sb = FStartLineB->Vector();
    for (const D3DXVECTOR2 &to : {FStartLineA->Vector(), FEndLineB->Vector()}) {
      const D3DXVECTOR2 reach = Sub(to, sb);
      r->RenderDirection(sb, Add(sb, D3DXVECTOR2(reach.x * GuideArrowReach, reach.y * GuideArrowReach)), GuideColor,
                         GuideBorderColor, width);
    }
  }
  r->RenderTexturedRect(GetHeightAHandle(), HandleColor);
  r->RenderTexturedRect(GetHeightBHandle(), HandleColor);
  if (Selected) DrawPoints(ADirectX);
}

// ---- The paper's add operation -----------------------------------------------------------------------------------

TZRPaperPerspctiveCalibrator *TZRVirtualPaper::AddPersCalibrator(int32_t AStartX, int32_t AStartY, int32_t AStartX1,
                                                                 int32_t AStartY1, int32_t AEndX, int32_t AEndY,
                                                                 int32_t AEndX1, int32_t AEndY1,
                                                                 const TPoint &AHeightA, const TPoint &AHeightB,
                                                                 bool AVirtual) {
  return AddObject(std::make_unique<TZRPaperPerspctiveCalibrator>(FOwner, this, AStartX, AStartY, AStartX1, AStartY1,
                                                                  AEndX, AEndY, AEndX1, AEndY1, AHeightA, AHeightB,
                                                                  AVirtual));
}
