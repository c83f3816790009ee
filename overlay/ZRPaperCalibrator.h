// The perspective calibrator: a perspective corridor (ZRPaperPerspective.h) with two height vectors, screen
// vectors standing on two corners that mark a known height above the ground at two distances from the camera,
// so that a configuration tool can relate screen sizes to the scene. The corridor is drawn out like a
// perspective direction; then the tips of the two height vectors are dragged by their square handles.
//
// Vector A stands on start A. Vector B stands on end A while the corridor is a rectangle on the screen (all
// corner angles within 5 degrees of a right angle), else on end B; the vector keeps its value when its base
// moves. The calibrator draws a plain quadrilateral, the two vectors, two guide arrows along the start line
// and side B, and the handles; no strips, tip or bands.
#pragma once
#include "overlay/ZRPaperPerspective.h"

class TZRPaperPerspctiveCalibrator : public TZRPaperPerspctivedDirection {
public:
  static constexpr TZRVirtualPaperMode Kind = pmCalibrator;
  enum TCalibSelectType : uint8_t { cstNone, cstHeightA, cstHeightB };

  // The start line only; both vectors 100 pixels straight up.
  TZRPaperPerspctiveCalibrator(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AStartX, int32_t AStartY,
                               int32_t AStartX1, int32_t AStartY1, bool AVirtual);
  // All four corners and the two tips (pixels, or metadata points with AVirtual); each vector runs from its
  // base to its tip.
  TZRPaperPerspctiveCalibrator(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AStartX, int32_t AStartY,
                               int32_t AStartX1, int32_t AStartY1, int32_t AEndX, int32_t AEndY, int32_t AEndX1,
                               int32_t AEndY1, const TPoint &AHeightA, const TPoint &AHeightB, bool AVirtual);

  // The tip handles, then the quadrilateral (the strips are not tested).
  bool IsSelected(int32_t AX, int32_t AY) override;
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  void OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  // A press on a tip handle drags that tip; otherwise the corridor's editing.
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  // A tip closer than 5 pixels to its base is not taken.
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) override;
  // The corridor's drawing step; the base of vector B follows the new corners at once, so that the drawing
  // ends with the shape whole.
  void SetFirstEndPoint(int32_t AX, int32_t AY) override;
  // The corners follow the new client area, and the base of vector B the corners.
  void ReScaleObject(const TZRDXRect &ANewClientArea) override;
  // The corners and the tips' heights follow the new aspect; the vectors keep their X.
  void DoImageAspectChange() override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // The corridor's press state with the tip being dragged and both vectors as its press found them.
  std::unique_ptr<TZRPressState> SavePressState() const override;
  void RestorePressState(TZRPressState &AState) override;
  bool Dragging() const override {
    return FSelectedHeight != cstNone || TZRPaperPerspctivedDirection::Dragging();
  }

  // All signed corner angles within 85 to 95 degrees, so the corners also run round as a corridor drawn with
  // the mouse runs; false without end points.
  bool IsRectangular() const;
  bool ArrowVisible() const { return FArrowVisible; }
  void SetArrowVisible(bool AValue) { FArrowVisible = AValue; }
  TCalibSelectType SelectedHeight() const { return FSelectedHeight; }
  bool IsUpCalibration() const { return FIsUpCalibration; }
  const D3DXVECTOR2 &HeightVecA() const { return FHeightVecA; }
  const D3DXVECTOR2 &HeightVecB() const { return FHeightVecB; }
  // The tips (base + vector) in pixels.
  D3DXVECTOR2 HeightVecAEnd() const;
  D3DXVECTOR2 HeightVecBEnd() const;
  // Bases and tips in metadata coordinates.
  TPoint HeightVecAStartVirtual() const;
  TPoint HeightVecBStartVirtual() const;
  TPoint HeightVecAEndVirtual() const;
  TPoint HeightVecBEndVirtual() const;

  D3DXVECTOR2 FHeightVecA;
  D3DXVECTOR2 FHeightVecB;
  TNotifyEvent FOnEndRender;
  bool FArrowVisible = true;
  TNotifyEvent FOnStartRender;
  TCalibSelectType FSelectedHeight = cstNone;
  bool FIsUpCalibration = false;
  // Both vectors at the press on a tip, for a cancel of its drag.
  D3DXVECTOR2 FPressHeightA, FPressHeightB;

private:
  struct TPressKept : TZRPaperPerspctivedDirection::TPressKept {
    TCalibSelectType SelectedHeight = cstNone;
    D3DXVECTOR2 PressHeightA{}, PressHeightB{};
    bool IsUpCalibration = false;
  };
  // The press itself, which OnMouseDown runs through PressOrPutBack.
  void PressTips(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  D3DXVECTOR2 GetHeightABase() const;
  D3DXVECTOR2 GetHeightBBase() const;
  // Squares of half side 3 / zoom around the tips.
  TZRDXRect GetHeightAHandle() const;
  TZRDXRect GetHeightBHandle() const;
  TPoint VirtualOf(const D3DXVECTOR2 &APixel) const;
};
