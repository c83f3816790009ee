// Zoom steps, the zoom at a point and the drag of a camera panel.
#include "viewer/ZRPanelZoom.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The 0.01 margin matters because ACurrent is often the codec's own answer, not an exact step:
// from 0.995 a turn up gives 1.3, since 1.0 does not exceed 1.005.
double NextZoomStep(double ACurrent, bool AUp) {
  if (AUp) {
    for (double v : ZoomSteps)
      if (v > ACurrent + 0.01) return v;
    return ZoomSteps.back();
  }
  for (auto it = ZoomSteps.rbegin(); it != ZoomSteps.rend(); ++it)
    if (*it < ACurrent - 0.01) return *it;
  return ZoomSteps.front();
}

// Only a rectangle at most 1 wide and high can fit. Left -0.1 and Right 0.4 become 0 and 0.5.
TZRZoomRect ShiftInsideUnitSquare(const TZRZoomRect &ARect) {
  double dx = 0, dy = 0;
  if (ARect.Left < 0) dx = -ARect.Left;
  if (ARect.Top < 0) dy = -ARect.Top;
  if (ARect.Right > 1) dx = 1 - ARect.Right;
  if (ARect.Bottom > 1) dy = 1 - ARect.Bottom;
  return {ARect.Left + dx, ARect.Top + dy, ARect.Right + dx, ARect.Bottom + dy};
}

namespace {
// A side as the codec's 32-bit integer: beyond the range its nearest end, no number 0.
LONG Side(double AValue) {
  // NaN would pass through the clamp, and converting it or an out-of-range double to an integer is
  // undefined.
  if (std::isnan(AValue)) return 0;
  return static_cast<LONG>(std::clamp(AValue, double(INT32_MIN), double(INT32_MAX)));
}
} // namespace

RECT CellClientArea(const TZRCellRect &ACell) {
  return RECT{Side(std::floor(ACell.Left)), Side(std::floor(ACell.Top)), Side(std::ceil(ACell.Right)),
              Side(std::ceil(ACell.Bottom))};
}

namespace {
// Guards the divisions by the cell's sides; a NaN side fails the comparison with 0.
bool Usable(const TZRCellRect &ACell) {
  return ACell.Width() > 0 && ACell.Height() > 0 && std::isfinite(ACell.Width()) && std::isfinite(ACell.Height());
}
} // namespace

// Linear from cell to shown part, and not clamped: with 0.25..0.75 shown in a cell 0..400, X 100
// gives 0.375, and a mouse outside the cell gives a point outside the shown part.
TZRPointF TZRPanelZoom::ImagePointByMouse(const TZRPointF &AMousePos, const TZRCellRect &ACell) const {
  if (!Usable(ACell)) return {FZoomRect.Left, FZoomRect.Top};
  const float x = float(FZoomRect.Left + FZoomRect.Width() * (AMousePos.X - ACell.Left) / ACell.Width());
  const float y = float(FZoomRect.Top + FZoomRect.Height() * (AMousePos.Y - ACell.Top) / ACell.Height());
  return {x, y};
}

void TZRPanelZoom::SendZoomRect(const TZRCellRect &ACell) {
  TZRDXRectData r;
  r.Init(float(FZoomRect.Left), float(FZoomRect.Top), float(FZoomRect.Right), float(FZoomRect.Bottom));
  const double zoom = FLink ? FLink->DoSetZoomRect(FInstanceIndex, r, CellClientArea(ACell)) : 1.0;
  // A codec answer that is no number keeps the last factor, so the next step starts from a real value.
  if (std::isfinite(zoom) && zoom > 0) FCurrentZoom = zoom;
}

bool TZRPanelZoom::OnMouseWheel(int32_t AWheelDelta, const TZRPointF &AMousePos, const TZRCellRect &ACell) {
  if (AWheelDelta > 0 && !FZoomEnabled) {
    if (FLink) FLink->DoEnableZoomMode(FInstanceIndex);
    // Sent before the first step so that FCurrentZoom holds the factor the codec reports: from
    // 0.37 the turn goes to 0.45, not up from the initial 1.0.
    SendZoomRect(ACell);
    FZoomEnabled = true;
  }
  if (!FZoomEnabled) return false;
  ZoomAtPoint(AWheelDelta, AMousePos, ACell);
  SendZoomRect(ACell);
  return true;
}

void TZRPanelZoom::ZoomAtPoint(int32_t AWheelDelta, const TZRPointF &AMousePos, const TZRCellRect &ACell) {
  if (AWheelDelta == 0 || !Usable(ACell)) return;
  const int32_t imageWidth = FLink ? FLink->DoGetCurrentImageWidth(FInstanceIndex) : 0;
  if (imageWidth <= 0) return;
  const TZRPointF p = ImagePointByMouse(AMousePos, ACell);
  // The mouse's fraction of the shown part; placing the new rectangle around p by the same
  // fractions keeps that point under the mouse.
  const double rx = FZoomRect.Width() > 0 ? (p.X - FZoomRect.Left) / FZoomRect.Width() : 0.5;
  const double ry = FZoomRect.Height() > 0 ? (p.Y - FZoomRect.Top) / FZoomRect.Height() : 0.5;
  FCurrentZoom = NextZoomStep(FCurrentZoom, AWheelDelta > 0);
  const double a = FZoomRect.Height() > 0 ? FZoomRect.Width() / FZoomRect.Height() : 1.0;
  // The share of the picture that fits at the new factor: a cell 800 wide and a picture 1600 wide
  // at 1.0 give 0.5. The height follows from the old rectangle's proportions.
  const double w = ACell.Width() / (FCurrentZoom * imageWidth);
  const double h = a > 0 ? w / a : w;
  FZoomRect = {p.X - w * rx, p.Y - h * ry, p.X - w * rx + w, p.Y - h * ry + h};
  // The lowest step shows the whole picture; the codec's answer to the following SendZoomRect then
  // replaces the 0.1.
  if (std::fabs(FCurrentZoom - 0.1) < 0.0001) {
    FZoomRect = {};
  } else if (!(w < 1 - 0.0001 || h < 1 - 0.0001)) {
    // Neither side is below 1, so the whole picture fits: the factor becomes that of the fitted
    // width, 800 / 1600 = 0.5.
    FCurrentZoom = ACell.Width() / imageWidth;
    FZoomRect = {};
  }
}

void TZRPanelZoom::LeftDown(const TZRPointF &APoint) {
  FLeftPos = APoint;
  FLeftDown = true;
}

bool TZRPanelZoom::MouseMove(const TZRPointF &APoint, const TZRCellRect &ACell) {
  // Swallows one move whether or not a drag is on. FLeftPos stays, so the next drag step includes
  // the distance skipped.
  if (FDBClick) {
    FDBClick = false;
    return false;
  }
  if (!FZoomEnabled || !FLeftDown || !Usable(ACell)) return false;
  // Both points use the same rectangle, so their difference is the distance dragged: 40 pixels of
  // 400 with 0.5 shown is 0.05. Subtracting it makes the picture follow the mouse.
  const TZRPointF now = ImagePointByMouse(APoint, ACell), before = ImagePointByMouse(FLeftPos, ACell);
  const double dx = now.X - before.X, dy = now.Y - before.Y;
  // Advances even when the shift below stops at an edge, so turning back moves the picture at
  // once.
  FLeftPos = APoint;
  FZoomRect = ShiftInsideUnitSquare({FZoomRect.Left - dx, FZoomRect.Top - dy, FZoomRect.Right - dx,
                                     FZoomRect.Bottom - dy});
  SendZoomRect(ACell);
  return true;
}
