// The wheel zoom and the drag of one camera panel, without widgets: the part of the picture shown (normalised
// 0..1 picture coordinates), the zoom factor the codec reports (screen pixels per picture pixel), the zoom
// steps of the wheel, and the drag that moves the shown part and keeps it inside the picture. Every change is
// sent to the codec instance through the control exports; the codec answers the factor it now shows.
//
// The cell is the panel's rectangle in pixels of the video control. A cell without width or height (a
// collapsed window) changes nothing, so no rectangle of the panel or the codec ever holds NaN.
#pragma once
#include <array>
#include <cstdint>

#include "viewer/ZRCodecLink.h"

struct TZRPointF {
  double X = 0, Y = 0;
};
struct TZRCellRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
  bool Contains(const TZRPointF &P) const { return P.X >= Left && P.X <= Right && P.Y >= Top && P.Y <= Bottom; }
};
struct TZRZoomRect {
  double Left = 0, Top = 0, Right = 1, Bottom = 1;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
};

// The wheel's twelve zoom steps, 10 % to 200 %.
inline constexpr std::array<double, 12> ZoomSteps = {0.1, 0.15, 0.2, 0.25, 0.35, 0.45, 0.6, 0.8, 1.0, 1.3, 1.6, 2.0};
// The next step up (the smallest exceeding ACurrent by more than 0.01, else 2.0) or down (the greatest below
// ACurrent by more than 0.01, else 0.1).
double NextZoomStep(double ACurrent, bool AUp);
// The rectangle moved back inside the unit square, its size unchanged.
TZRZoomRect ShiftInsideUnitSquare(const TZRZoomRect &ARect);
// The cell as the integer rectangle the codec takes: left and top rounded down, right and bottom up.
RECT CellClientArea(const TZRCellRect &ACell);

class TZRPanelZoom {
public:
  explicit TZRPanelZoom(const TZRCodecLink *ALink) : FLink(ALink) {}

  // The codec instance the panel addresses: its own player's decoder instance (-1: none, the exports then
  // answer their defaults).
  void SetInstanceIndex(int32_t AIndex) { FInstanceIndex = AIndex; }
  int32_t InstanceIndex() const { return FInstanceIndex; }

  // A wheel turn at AMousePos: the first turn up switches the codec's zoom mode on; afterwards each turn steps
  // the zoom keeping the picture point under the mouse in place. True when the zoom overlay should show
  // (Round(CurrentZoom() x 100) %).
  bool OnMouseWheel(int32_t AWheelDelta, const TZRPointF &AMousePos, const TZRCellRect &ACell);
  void LeftDown(const TZRPointF &APoint);
  void LeftUp() { FLeftDown = false; }
  // A double click was handled; the next mouse move is ignored.
  void DoubleClicked() { FDBClick = true; }
  // A drag step moves the shown part by the picture distance of the mouse; true when it was sent.
  bool MouseMove(const TZRPointF &APoint, const TZRCellRect &ACell);
  void SendZoomRect(const TZRCellRect &ACell);

  // The picture point under a point of the cell.
  TZRPointF ImagePointByMouse(const TZRPointF &AMousePos, const TZRCellRect &ACell) const;

  const TZRZoomRect &ZoomRect() const { return FZoomRect; }
  double CurrentZoom() const { return FCurrentZoom; }
  bool ZoomEnabled() const { return FZoomEnabled; }

private:
  void ZoomAtPoint(int32_t AWheelDelta, const TZRPointF &AMousePos, const TZRCellRect &ACell);

  const TZRCodecLink *FLink;
  int32_t FInstanceIndex = -1;
  TZRZoomRect FZoomRect;
  double FCurrentZoom = 1.0;
  bool FZoomEnabled = false;
  bool FLeftDown = false;
  bool FDBClick = false;
  TZRPointF FLeftPos;
};
