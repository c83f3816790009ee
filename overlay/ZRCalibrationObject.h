// The calibration band: a strip laid across a perspective corridor (ZRPaperPerspective.h), for instance a
// measuring zone of known length on a road. It is no shape of its own: the corridor owns its bands by name,
// draws them and passes mouse events to them.
//
// A band is given by where its centre line meets the corridor's two sides, as fractions of each side (0 at the
// start line, 1 at the end line), and by its half width in pixels at the middle of the centre line. Its two
// edges run towards the corridor's vanishing point (where the start and end lines meet; parallel to the start
// line when they do not), so that the band keeps one width in the world. The band can be moved along the
// corridor and widened with the mouse, is kept inside the corridor, and is stored as three lines (top, centre,
// bottom) of metadata coordinates, one node each with "X0Virtual", "Y0Virtual" (the end on side A) and
// "X1Virtual", "Y1Virtual" (the end on side B).
//
// Corners of the band: 0 and 3 on its top edge (sides A and B), 1 and 2 on its bottom edge (A and B); "top"
// is the side of the centre line towards (-d.y, d.x) for d running from side A to side B.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "overlay/ZRPaperPerspective.h"
#include "runtime/data/ZRData.h"

class TZRCalibrationObject : public TZRCorridorBand {
public:
  enum TCalibrationMode : uint8_t { cbNone, cbMove, cbTop, cbBottom };
  using TCounterPolygonDouble = std::vector<D3DXVECTOR2>;

  // Made by the corridor's AddCalibration; EArgumentException without a corridor.
  TZRCalibrationObject(TZRPaperPerspctivedDirection *ADirection, const std::string &AName, bool ACanResize,
                       bool AShowName);

  // The four corners; ACenterStart and ACenterEnd (when not nil) receive the ends of the centre line on sides
  // A and B. A corner whose edge runs parallel to its side is the centre line's end moved by the half width.
  TCounterPolygonDouble GetPolygon(D3DXVECTOR2 *ACenterStart, D3DXVECTOR2 *ACenterEnd) const;
  // Filled and outlined through the corridor's paper; the name centred over the middle when shown.
  void Draw(TZRDirectX *ADirectX) override;
  // Enabled only: inside the band a drag cursor, near a resizable edge (3 pixels) a split cursor.
  bool SetMouseCursor(int32_t AX, int32_t AY, TCursor &ACursor) override;
  // Enabled only: starts a move (inside) or an edge drag (near an edge of a resizable band).
  bool OnMouseDown(int32_t AX, int32_t AY) override;
  // The edge drag: the half width becomes the distance from the middle to where the line from the mouse
  // towards the vanishing point crosses the band's normal (2 at least), when the mouse is on the dragged
  // edge's side. True for a resizable, enabled band, also when nothing changed.
  bool OnMouseMove(int32_t AX, int32_t AY) override;
  // The move: the centre line follows the mouse, still running through the vanishing point.
  void UpDate(int32_t AX, int32_t AY) override;
  // The end on side A (B) recomputed so that the centre line from the other end runs through the vanishing
  // point, after that side of the corridor was edited.
  void UpDateA() override;
  void UpDateB() override;
  // True when all four corners lie strictly inside the corridor's sides. Otherwise the band is brought back:
  // with one to three corners out, the pair of corners holding the last of them is put onto the line it
  // overshot (the end line when it lies beyond, the start line when before); with all four out, the band
  // shrinks to the distance from its middle to the start line.
  bool FitToCorridor() override;
  // Both fractions and both half widths.
  TPlace Place() const override { return TPlace{FPercentA, FPercentB, FDistanceTop, FDistanceBottom}; }
  void RestorePlace(const TPlace &APlace) override;
  // The mode and the place of the mouse the last press took.
  TPressMark PressMark() const override { return TPressMark{double(FMode), FMovePos.x, FMovePos.y}; }
  void RestorePressMark(const TPressMark &AMark) override;
  // Refused (the value kept) for 0, 1 and beyond, and for values that would take the band out of the corridor.
  void SetPercentA(double ANewPercentA);
  void SetPercentB(double ANewPercentB);

  ZRPtr<IZRData> SaveTopLine() const;
  ZRPtr<IZRData> SaveCenterLine() const;
  ZRPtr<IZRData> SaveBottomLine() const;
  // Not validated: fractions outside 0..1 are taken as read.
  void LoadAsCenterLine(const ZRPtr<IZRData> &AData);
  void LoadAsPoly(const ZRPtr<IZRData> &ATopLine, const ZRPtr<IZRData> &ABottomLine);

  const std::string &Name() const { return FName; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) override { FVisible = AValue; }
  TCalibrationMode Mode() const { return FMode; }
  double PercentA() const { return FPercentA; }
  double PercentB() const { return FPercentB; }
  double DistanceTop() const { return FDistanceTop; }

  std::string FName;
  TCalibrationMode FMode = cbNone;
  D3DXVECTOR2 FMovePos;
  bool FEnabled = false;
  bool FVisible = true;
  double FPercentA = 0.5;
  double FPercentB = 0.5;
  bool FShowName;
  bool FCanResize;
  TZRPaperPerspctivedDirection *FDirection;
  double FDistanceTop = 2.0;
  double FDistanceBottom = 2.0;

private:
  // The corridor's corners as vectors: start A, end A, start B, end B.
  struct TSides {
    D3DXVECTOR2 SA, EA, SB, EB;
  };
  TSides Sides() const;
  // Where the start and end lines meet; false when they are parallel.
  bool GetCorridorPeak(D3DXVECTOR2 &V) const;
  // The vanishing point, or without one a point that makes the line through AThrough parallel to the start
  // line.
  D3DXVECTOR2 VanishingPointFor(const D3DXVECTOR2 &AThrough) const;
  void SetPercentAFromLine(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q);
  void SetPercentBFromLine(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q);
  // Tries AValue for side A (B): true when the band would then lie inside. The side's old fraction is put back.
  bool TestPercent(double AValue, bool AIsA);
  // The corners of the top (or bottom) edge, rounded to pixels and turned into metadata coordinates.
  ZRPtr<IZRData> SaveLine(const D3DXVECTOR2 &AEndA, const D3DXVECTOR2 &AEndB) const;
  int32_t OwnerWidth() const;
  // GetPolygon's corners on the stack: the hit tests and the fit allocate nothing, so a press tried on one band
  // after another cannot fail half way through them.
  using TCorners = std::array<D3DXVECTOR2, 4>;
  TCorners Corners(D3DXVECTOR2 *ACenterStart, D3DXVECTOR2 *ACenterEnd) const;
  // Near the top edge (3 - 0) or the bottom edge (1 - 2) of a resizable band.
  TCalibrationMode EdgeAt(const TCorners &ACorners, int32_t AX, int32_t AY) const;
};

// The point at fraction t of the way from Q to P: Q + (P - Q) * t.
D3DXVECTOR2 PointAtPercent(const D3DXVECTOR2 &P, const D3DXVECTOR2 &Q, double t);
