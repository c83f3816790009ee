// The threshold direction: the direction a direction or wrong-way detector watches, drawn as a main arrow of
// fixed length from a start point and, optionally, two threshold arrows at +- a threshold angle around it,
// each labelled with its angle in whole degrees. Built on the line (its start and end are the line's).
//
// Angles: the screen angle of a vector runs from +X towards +Y (clockwise on the screen, y down) in
// [0, 2 pi); the degrees shown and set run the other way: 0 right, 90 up, 180 left, 270 down.
#pragma once
#include "overlay/ZRPaperLine.h"

class TZRPaperThresholdDirection : public TZRPaperLine {
public:
  static constexpr TZRVirtualPaperMode Kind = pmThresholdedDirection;
  enum TZRSelectedDir : uint8_t { sdNone, sdMain, sdTreshA, sdTreshB };

  // From (AX, AY) to (AX, AY + ALength) in pixels, then the direction and the threshold in degrees.
  TZRPaperThresholdDirection(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, int32_t ALength,
                             double ADirInDigree, double ATresholdInDegree, bool AShowTreshold);

  // Threshold arrows within 4 pixels, the main arrow within 6 (not following the zoom); sets SelectedDir.
  bool IsSelected(int32_t AX, int32_t AY) override;
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  void OnMouseUp(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // The base's press state with the arrow the last hit test found and the arrows as the last press found them.
  std::unique_ptr<TZRPressState> SavePressState() const override;
  void RestorePressState(TZRPressState &AState) override;

  double DirectionInDegress() const;
  // Turns the main arrow; the thresholds stay.
  void SetDirectionInDegress(double AValue);
  // Between 0 and 180.
  double DirectionTresholdInDegress() const;
  void SetDirectionTresholdInDegress(double AValue);
  void SetLength(int32_t ALength) { FLength = ALength; }
  // Turns the selected arrow towards (AX, AY): the main arrow takes the thresholds with it; a threshold arrow
  // mirrors onto the other one, and past 90 degrees from the main arrow both reset to 90.
  void SetDirByCoord(int32_t AX, int32_t AY);
  TZRSelectedDir SelectedDir() const { return FSelectedDir; }

  D3DXVECTOR2 FDir;
  int32_t FLength = 0;
  float FMainWidth = 0;
  bool FShowTreshold = false;
  TZRSelectedDir FSelectedDir = sdMain;
  D3DXVECTOR2 FTresholdDirA;
  D3DXVECTOR2 FTresholdDirB;
  float FTresholdWidth = 0;

private:
  // The points and arrows as the press that started a move or a turn found them, for a right click to
  // restore.
  TPoint FPressStart{}, FPressEnd{};
  D3DXVECTOR2 FPressDir, FPressTresholdDirA, FPressTresholdDirB;
  struct TPressKept : TZRPaperPoints::TPressKept {
    TZRSelectedDir SelectedDir = sdMain;
    TPoint PressStart{}, PressEnd{};
    D3DXVECTOR2 PressDir{}, PressTresholdDirA{}, PressTresholdDirB{};
  };
  void KeepPress(TPressKept &AKept) const;
  void PutBackPress(TPressKept &AKept);
  // S onto T: the reflection of 0.8 S about the main arrow.
  void Mirror(D3DXVECTOR2 &S, D3DXVECTOR2 &T);
  // Start to AEnd clipped to ARect, as an arrow.
  void DrawArrow(TZRDirectX *ADirectX, const TRect &ARect, const D3DXVECTOR2 &AEnd, uint32_t AColor,
                 uint32_t ABorder, float AWidth);
};

// The whole number of degrees of AValue followed by the degree sign ("90°" for 89.6).
std::string DegreeText(double AValue);
