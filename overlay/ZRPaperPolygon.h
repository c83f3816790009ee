// The polygon, a closed area of three or more points (detection zones, privacy and motion masks, lanes), and
// the arrow, a polygon of four box points in which a broad arrow runs from the middle of the base side to the
// middle of the end side.
//
// A polygon's fill is not drawn by its Draw: the paper fills all its polygons in one pass first, through the
// stencil buffer with each polygon's DrawToTexture or into a mask bitmap with each polygon's DrawToBitmap
// (ZRPaperFill.cpp); Draw then adds the outline and the handles.
#pragma once
#include <array>

#include "display/ZRDirectX.h"
#include "overlay/ZRPaperPoints.h"
#include "runtime/data/ZRData.h"

class TBitmap;

// An Integer stored in a TInt16Array keeps its low 16 bits: a reader that takes the values as unsigned still
// gets back every coordinate up to 65,535, where clamping would lose them (70,000 is stored as 4,464).
inline int16_t StoredInt16(int32_t AValue) { return int16_t(uint16_t(uint32_t(AValue))); }

class TZRPaperPolygon : public TZRPaperPoints {
public:
  static constexpr TZRVirtualPaperMode Kind = pmPolygon;
  // One point; the pending point is (AX, AY) as given, also when virtual.
  TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, bool AVirtual);
  TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, const std::vector<TPoint> &APoints, bool AVirtual);
  // Coordinate pairs x0, y0, x1, y1, ...; an odd last value is ignored.
  TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, const TInt16Array &APoints, bool AVirtual);
  // One unnamed child per point with "X" and "Y".
  TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData, bool AVirtual);

  // Crossing test of the integer points (even-odd).
  bool IsSelected(int32_t AX, int32_t AY) override;
  // The outline (unless the mask bitmap brings it) and, when Selected, the handles.
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // Slot 9: the lines towards the pending point, then Draw and the handles.
  virtual void DrawCreating(TZRDirectX *ADirectX, const TRect &ATargetRect);
  // Slot 10: the filled polygon (with its 1-pixel outline) into a 32-bit bitmap, shifted by -ATopLeft; our
  // own rasteriser, even-odd like a GDI polygon.
  virtual void DrawToBitmap(TZRDirectX *ADirectX, TBitmap &ABitmap, bool Selected, const TPoint &ATopLeft);
  // Slot 11: the triangle fan in the fill colour (the paper's stencil pass).
  virtual void DrawToTexture(TZRDirectX *ADirectX, bool Selected);
  void DrawWire(TZRDirectX *ADirectX, bool Selected);

  void SetNewPoint(int32_t X, int32_t Y) { FNewPoint = D3DXVECTOR2(float(X), float(Y)); }
  // The polygon is on its paper's current layer (always without a paper).
  bool OnCurrentLayer() const;
  // Each coordinate (metadata, or rounded pixels) as its low 16 bits (StoredInt16).
  TInt16Array SaveToArray(bool AVirtual) const;
  ZRPtr<IZRData> SaveToZRData(bool AVirtual) const;
  void LoadFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual);

  uint32_t Color() const { return FColor; }
  void SetColor(uint32_t AValue) { FColor = AValue; }
  uint32_t BorderColor() const { return FBorderColor; }
  void SetBorderColor(uint32_t AValue) { FBorderColor = AValue; }
  uint32_t InactiveColor() const { return FInactiveColor; }
  void SetInactiveColor(uint32_t AValue) { FInactiveColor = AValue; }
  uint32_t InactiveBorderColor() const { return FInactiveBorderColor; }
  void SetInactiveBorderColor(uint32_t AValue) { FInactiveBorderColor = AValue; }

  uint32_t FColor = 0;
  D3DXVECTOR2 FNewPoint;
  uint32_t FBorderColor = 0;
  uint32_t FInactiveColor = 0;
  uint32_t FInactiveBorderColor = 0;

protected:
  // The base alone, colours left 0 (the arrow's constructors).
  struct TNoColors {};
  TZRPaperPolygon(TWinControl *AOwner, TZRVirtualPaper *APaper, TNoColors);

private:
  void SetDefaultColors();
};

enum TZRArrowRenderMode : uint8_t { rmLive, rmConfigure, rmSource };
// A set of TZRArrowRenderMode: bit 1 << value.
using TZRArrowRenderModes = uint8_t;
constexpr TZRArrowRenderModes ArrowModeBit(TZRArrowRenderMode AMode) { return TZRArrowRenderModes(1u << AMode); }

class TZRPaperArrow : public TZRPaperPolygon {
public:
  static constexpr TZRVirtualPaperMode Kind = pmArrow;
  // The box (AX, AY), (AX1, AY), (AX1, AY1), (AX, AY1): points 0 and 1 the end side, 2 and 3 the base side.
  TZRPaperArrow(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1,
                bool AVirtual);
  TZRPaperArrow(TWinControl *AOwner, TZRVirtualPaper *APaper, const std::vector<TPoint> &AMask, bool AVirtual);

  // In configure mode the box, otherwise the arrow outline.
  bool IsSelected(int32_t AX, int32_t AY) override;
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  void DrawCreating(TZRDirectX *ADirectX, const TRect &ATargetRect) override;

  void SetRenderMode(TZRArrowRenderModes AMode) { FRenderMode = AMode; }
  TZRArrowRenderModes RenderMode() const { return FRenderMode; }
  const D3DXVECTOR2 &Dir() const { return FDir; }
  float GetLength() const;
  // Reshapes the box into one 100 pixels wide from the middle of the base side to (AX, AY); nothing for a
  // position less than 1 pixel from that middle.
  void SetEndPoint(int32_t AX, int32_t AY);
  // FDir and the eight outline points from the four box points; nothing with fewer than four.
  void ComputeArrowPoints(const std::vector<TPoint> &APoints);

  D3DXVECTOR2 FDir;
  TZRArrowRenderModes FRenderMode = ArrowModeBit(rmLive);
  TZRVectorArray FArrowPoints;

private:
  // The box the outline was last worked out from: a live arrow draws its outline anew once the box has moved.
  std::array<TPoint, 4> FArrowBox{};
};
