// The threshold direction shape: arrows, angles in degrees, turning by the mouse and the degree labels.
#include "overlay/ZRPaperThresholdDirection.h"

#include <cmath>

#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"

namespace {

constexpr double DegToRad = 0.017453292519943295;
const D3DXVECTOR2 XAxis(1, 0);

// The screen angle of V: from +X towards +Y, in [0, 2 pi).
double ScreenAngle(const D3DXVECTOR2 &V) { return AngleBetweenVectors(V, XAxis, true); }

double VectorLength(const D3DXVECTOR2 &V) { return std::sqrt(double(V.x) * V.x + double(V.y) * V.y); }

// The angle is a screen angle, as ScreenAngle returns it: a quarter turn with length 100 gives (0,
// 100), which points down.
D3DXVECTOR2 Polar(double ALength, double AAngle) {
  return D3DXVECTOR2(float(ALength * std::cos(AAngle)), float(ALength * std::sin(AAngle)));
}

} // namespace

std::string DegreeText(double AValue) {
  // A value that is not finite is shown as 0, since lround has no defined result for it.
  if (!std::isfinite(AValue)) AValue = 0;
  return std::to_string(std::lround(AValue)) + "\u00B0";
}

TZRPaperThresholdDirection::TZRPaperThresholdDirection(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX,
                                                       int32_t AY, int32_t ALength, double ADirInDigree,
                                                       double ATresholdInDegree, bool AShowTreshold)
    : TZRPaperLine(AOwner, APaper, AX, AY, AX, SafeRound(double(AY) + ALength), false) {
  // A twelfth of the length, at most 13: a length of 120 gives 10, and from 156 on the width stays
  // 13.
  FMainWidth = ALength / 12.0f < 13 ? ALength / 12.0f : 13;
  FTresholdWidth = ALength / 15.0f < 10 ? ALength / 15.0f : 10;
  FLength = ALength;
  FShowTreshold = AShowTreshold;
  // Matches the end point handed to the line base. If ADirInDigree is not finite, the setter below
  // returns early and the arrow keeps pointing down.
  FDir = D3DXVECTOR2(0, float(ALength));
  FSelectedDir = sdMain;
  // The order matters: both setters scale by FLength, and the threshold arrows are laid out around
  // FDir, so the direction has to be set before the threshold.
  SetDirectionInDegress(ADirInDigree);
  SetDirectionTresholdInDegress(ATresholdInDegree);
}

// ---- Angles ------------------------------------------------------------------------------------------------------

double TZRPaperThresholdDirection::DirectionInDegress() const {
  // The arguments are swapped against ScreenAngle, which reverses the sense of turning: an FDir of
  // (0, -100), straight up, reads as 90 and not 270.
  return float(AngleBetweenVectors(XAxis, FDir, true) * 180.0f / float(M_PI));
}

void TZRPaperThresholdDirection::SetDirectionInDegress(double AValue) {
  // An angle that is no number points nowhere: the direction stays.
  if (!std::isfinite(AValue) || !FStart || !FEnd) return;
  const double r = AValue * DegToRad;
  // The sine is negated because y grows downwards: 90 degrees with a length of 100 gives (0,
  // -100). FDir keeps the fractions, while the end point below is rounded to whole pixels.
  FDir = D3DXVECTOR2(float(std::cos(r) * FLength), float(-std::sin(r) * FLength));
  const D3DXVECTOR2 s = FStart->Vector();
  FEnd->SetPoint(SafeRound(double(s.x) + FDir.x), SafeRound(double(s.y) + FDir.y));
  // The bound follows the end, as it does when the mouse turns the arrow.
  CalculateBound();
}

double TZRPaperThresholdDirection::DirectionTresholdInDegress() const {
  // Measured from arrow A alone, without a sign, so a threshold set as 200 reads back as 160.
  return AngleBetweenVectors(FDir, FTresholdDirA, false) * 180.0 / M_PI;
}

void TZRPaperThresholdDirection::SetDirectionTresholdInDegress(double AValue) {
  if (!std::isfinite(AValue)) return;
  // Works in screen angles. With the main arrow up (270) and a threshold of 30, A lies at 300, up
  // and to the right, and B at 240, up and to the left.
  const double phi = ScreenAngle(FDir), t = AValue * DegToRad;
  FTresholdDirA = Polar(0.8 * FLength, phi + t);
  FTresholdDirB = Polar(0.8 * FLength, phi - t);
}

void TZRPaperThresholdDirection::Mirror(D3DXVECTOR2 &S, D3DXVECTOR2 &T) {
  // Shortens the caller's vector in place, so S must come in at full length FLength. Passing an
  // already shortened arrow would shrink it again.
  S = D3DXVECTOR2(float(S.x * 0.8), float(S.y * 0.8));
  const D3DXVECTOR2 start = FStart->Vector();
  const D3DXVECTOR2 p(start.x + S.x, start.y + S.y);
  // The foot of the perpendicular from S's tip on the main arrow; going the same distance beyond
  // it gives T. With the main arrow (100, 0) and S (60, 80), S becomes (48, 64), the foot is (48,
  // 0) and T is (48, -64). The foot has to lie on the arrow, so FEnd must be up to date and the
  // angle at most 90 degrees.
  const D3DXVECTOR2 q = ClosestPointOnSegment(start, FEnd->Vector(), p);
  T = D3DXVECTOR2(float(double(q.x) + (double(q.x) - p.x) - start.x), float(double(q.y) + (double(q.y) - p.y) - start.y));
}

void TZRPaperThresholdDirection::SetDirByCoord(int32_t AX, int32_t AY) {
  // A direction whose start or end was removed has nothing to turn.
  if (!FStart || !FEnd) return;
  const D3DXVECTOR2 start = FStart->Vector();
  D3DXVECTOR2 v(float(double(AX) - start.x), float(double(AY) - start.y));
  const double length = VectorLength(v);
  // A mouse position on the start itself gives no direction, and the scaling below would divide by
  // nearly zero.
  if (length < 0.001) return;
  // Only the angle of the mouse counts: with FLength 100, an offset of (30, 40) becomes (60, 80).
  v = D3DXVECTOR2(float(v.x * FLength / length), float(v.y * FLength / length));
  switch (FSelectedDir) {
  case sdMain: {
    // Taken before FDir is overwritten. A jump past the +X axis does no harm: from 350 to 10
    // degrees the difference is -340, which turns the arrow to the same place as +20.
    const double delta = ScreenAngle(v) - ScreenAngle(FDir);
    FDir = v;
    FEnd->SetPoint(SafeRound(double(start.x) + v.x), SafeRound(double(start.y) + v.y));
    CalculateBound();
    // Arrow A is rebuilt at full length because Mirror cuts it to 0.8. Mirror also reads FEnd, so
    // the end point has to move first.
    FTresholdDirA = Polar(FLength, ScreenAngle(FTresholdDirA) + delta);
    Mirror(FTresholdDirA, FTresholdDirB);
    break;
  }
  case sdTreshA:
    // Mirror cannot reflect an arrow that points away from the main one, so this case is settled
    // before FTresholdDirA changes.
    if (IsObtuseAngle(FDir, v)) {
      SetDirectionTresholdInDegress(90);
      break;
    }
    FTresholdDirA = v;
    Mirror(FTresholdDirA, FTresholdDirB);
    break;
  case sdTreshB:
    if (IsObtuseAngle(v, FDir)) {
      SetDirectionTresholdInDegress(90);
      break;
    }
    FTresholdDirB = v;
    Mirror(FTresholdDirB, FTresholdDirA);
    break;
  case sdNone: break;
  }
}

// ---- Hit test and mouse ------------------------------------------------------------------------------------------

bool TZRPaperThresholdDirection::IsSelected(int32_t AX, int32_t AY) {
  if (!FEnabled || !FStart || !FEnd) return false;
  // The threshold arrows are tested before the main arrow, so they win near the start, where all
  // three meet.
  const D3DXVECTOR2 s = FStart->Vector();
  if (FShowTreshold) {
    if (PointNearSegment(s, D3DXVECTOR2(s.x + FTresholdDirA.x, s.y + FTresholdDirA.y), 4, AX, AY)) {
      FSelectedDir = sdTreshA;
      return true;
    }
    if (PointNearSegment(s, D3DXVECTOR2(s.x + FTresholdDirB.x, s.y + FTresholdDirB.y), 4, AX, AY)) {
      FSelectedDir = sdTreshB;
      return true;
    }
  }
  const bool hit = PointNearSegment(s, FEnd->Vector(), 6, AX, AY);
  // A miss is stored too, as sdNone, so a later SetDirByCoord does not turn the arrow of an
  // earlier hit.
  FSelectedDir = hit ? sdMain : sdNone;
  return hit;
}

void TZRPaperThresholdDirection::OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                             int32_t Y) {
  if (Button == mbRight && FMouseMode != pdmIdle) {
    // A right click during a move or a turn cancels it, as it does for the other shapes: the arrows go back
    // to where the press found them.
    if (FStart && FEnd) {
      FStart->SetPoint(FPressStart.x, FPressStart.y);
      FEnd->SetPoint(FPressEnd.x, FPressEnd.y);
      FDir = FPressDir;
      FTresholdDirA = FPressTresholdDirA;
      FTresholdDirB = FPressTresholdDirB;
      CalculateBound();
    }
    FMouseMode = pdmIdle;
    FMoveApplied = TPoint{0, 0};
    // Returns before the hit test, so the cancelling click cannot start a new move.
    return;
  }
  // The hit test also stores in FSelectedDir which arrow a following turn will affect.
  if (!IsSelected(X, Y)) {
    FMouseMode = pdmIdle;
    return;
  }
  FSelected = true;
  // Kept before anything moves. The right-click branch above writes these values back.
  FPressStart = FStart->Point();
  FPressEnd = FEnd->Point();
  FPressDir = FDir;
  FPressTresholdDirA = FTresholdDirA;
  FPressTresholdDirB = FTresholdDirB;
  // The start handle takes precedence over the arrows and moves the shape whichever button is
  // pressed. Elsewhere on an arrow only the left button starts a turn.
  if (PointStrictlyInRect(FStart->BoundRect(), X, Y)) {
    FMouseMode = pdmMove;
    FDragPos = TPoint{X, Y};
    FMoveApplied = TPoint{0, 0};
  } else if (Button == mbLeft) {
    FMouseMode = pdmTurn;
  }
}

std::unique_ptr<TZRPressState> TZRPaperThresholdDirection::SavePressState() const {
  auto kept = std::make_unique<TPressKept>();
  KeepPress(*kept);
  return kept;
}

void TZRPaperThresholdDirection::RestorePressState(TZRPressState &AState) {
  // A state of another type goes to the base version, and the arrow fields keep their current
  // values.
  if (auto *kept = dynamic_cast<TPressKept *>(&AState))
    PutBackPress(*kept);
  else
    TZRPaperPoints::RestorePressState(AState);
}

void TZRPaperThresholdDirection::KeepPress(TPressKept &AKept) const {
  TZRPaperPoints::KeepPress(AKept);
  AKept.SelectedDir = FSelectedDir;
  AKept.PressStart = FPressStart;
  AKept.PressEnd = FPressEnd;
  AKept.PressDir = FPressDir;
  AKept.PressTresholdDirA = FPressTresholdDirA;
  AKept.PressTresholdDirB = FPressTresholdDirB;
}

void TZRPaperThresholdDirection::PutBackPress(TPressKept &AKept) {
  TZRPaperPoints::PutBackPress(AKept);
  FSelectedDir = AKept.SelectedDir;
  FPressStart = AKept.PressStart;
  FPressEnd = AKept.PressEnd;
  FPressDir = AKept.PressDir;
  FPressTresholdDirA = AKept.PressTresholdDirA;
  FPressTresholdDirB = AKept.PressTresholdDirB;
}

void TZRPaperThresholdDirection::OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) {
  // FDir and the threshold arrows are offsets from the start point, so moving the points needs no
  // change to them.
  if (FMouseMode == pdmMove)
    TZRPaperPoints::OnMouseMove(Sender, Shift, X, Y);
  else if (FMouseMode == pdmTurn)
    SetDirByCoord(X, Y);
  else if (FMouseMode == pdmIdle && IsSelected(X, Y))
    ScreenCursor = crSizeAll;
}

void TZRPaperThresholdDirection::OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X,
                                           int32_t Y) {
  // The base runs while FMouseMode still tells which drag is ending. Afterwards mouse moves only
  // hover.
  TZRPaperPoints::OnMouseUp(Sender, Button, Shift, X, Y);
  FMouseMode = pdmIdle;
}

// ---- Drawing -----------------------------------------------------------------------------------------------------

void TZRPaperThresholdDirection::DrawArrow(TZRDirectX *ADirectX, const TRect &ARect, const D3DXVECTOR2 &AEnd,
                                           uint32_t AColor, uint32_t ABorder, float AWidth) {
  const D3DXVECTOR2 start = FStart->Vector();
  D3DXVECTOR2 end = AEnd;
  D3DXVECTOR4 first, second, cross;
  // When the arrow leaves ARect, its end is pulled back to the crossing point, so the head is
  // drawn at the edge.
  if (ClipSegmentToRect(ARect, Vector4FromVector2(start), Vector4FromVector2(end), first, second, cross))
    end = D3DXVECTOR2(cross.x, cross.y);
  Renderer(ADirectX)->RenderDirection(start, end, AColor, ABorder, AWidth);
}

void TZRPaperThresholdDirection::Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) {
  TZRDirectXObjectRenderer *r = Renderer(ADirectX);
  if (!FEnabled || !r || !FStart || !FEnd) return;
  const float z = Zoom();
  const D3DXVECTOR2 s = FStart->Vector(), e = FEnd->Vector();
  PrepareFlatDrawing(ADirectX, true);
  if (FShowTreshold) {
    // Dividing by the zoom keeps the arrow equally thick on screen: a width of 8 becomes 4 at zoom
    // 2.
    const float width = float(SafeDivide(FTresholdWidth, z));
    DrawArrow(ADirectX, ATargetRect, D3DXVECTOR2(s.x + FTresholdDirA.x, s.y + FTresholdDirA.y), 0x800000C8,
              0xFF0000FF, width);
    DrawArrow(ADirectX, ATargetRect, D3DXVECTOR2(s.x + FTresholdDirB.x, s.y + FTresholdDirB.y), 0x800000C8,
              0xFF0000FF, width);
  }
  // Drawn after the threshold arrows, so that it covers them where they meet at the start.
  DrawArrow(ADirectX, ATargetRect, e, 0x80C80000, 0xFFFF0000, float(SafeDivide(FMainWidth, z)));
  ADirectX->SetAlphaBlend(false);
  r->RenderTexturedRect(FStart->GetDrawRect(z), 0xFF0000FF);
  if (FPaper) {
    // Labels sit a fifth of the arrow's length, divided by the zoom, past the tip or behind the
    // start. With a length of 100 that is 20 at zoom 1 and 10 at zoom 2.
    const double k = SafeDivide(0.2, z);
    const TRect box{25, 10, 25, 10};
    FPaper->RenderCenteredLabel(ADirectX, DegreeText(DirectionInDegress()),
                                D3DXVECTOR2(float(e.x + FDir.x * k), float(e.y + FDir.y * k)), box, true);
    if (FShowTreshold)
      FPaper->RenderCenteredLabel(ADirectX, DegreeText(DirectionTresholdInDegress()),
                                  D3DXVECTOR2(float(s.x - FDir.x * k), float(s.y - FDir.y * k)), box, true);
  }
  r->SetFVF();
}
