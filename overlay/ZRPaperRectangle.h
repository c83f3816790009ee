// The rectangle: an axis-aligned box of four corners, filled and outlined, with an optional label, used for
// plate masks, pre-filter masks, detection boxes and zones. Besides the base editing it stays rectangular
// while a corner is dragged, can scale symmetrically about its centre, and can slide along a trip wire's
// first section at a stored fraction of it.
#pragma once
#include <array>
#include <limits>

#include "overlay/ZRPaperPoints.h"
#include "runtime/data/ZRData.h"

class TZRPaperTripWire;

class TZRPaperRectangle : public TZRPaperPoints {
public:
  static constexpr TZRVirtualPaperMode Kind = pmRectangle;
  TZRPaperRectangle(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1,
                    bool AVirtual);
  // From "Left", "Top", "Right", "Bottom"; an empty box (Left = Right or Top = Bottom) gets no corners.
  TZRPaperRectangle(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData, bool AVirtual);
  // From the metadata corner pair "X0", "X1", "Y0", "Y1".
  TZRPaperRectangle(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData);

  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  void OnMouseDown(void *Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // The base's press state with the rectangle as its press found it and the centre it scales about.
  std::unique_ptr<TZRPressState> SavePressState() const override;
  void RestorePressState(TZRPressState &AState) override;

  // Corner 0's X and Y, corner 2's X and Y. Writing moves the edge (and, when symmetric, the opposite edge
  // the other way). Nothing without corners.
  int32_t Left() const;
  int32_t Top() const;
  int32_t Right() const;
  int32_t Bottom() const;
  void SetLeft(int32_t AValue);
  void SetTop(int32_t AValue);
  void SetRight(int32_t AValue);
  void SetBottom(int32_t AValue);
  TZRDXRect Rectangle() const;
  void SetRectangle(const TZRDXRect &AValue);
  void SetColors(uint32_t AColor, uint32_t ABorderColor) {
    FColor = AColor;
    FBorderColor = ABorderColor;
  }
  double PosOnLine() const { return FPosOnLine; }
  void SetPosOnLine(double AValue) { FPosOnLine = AValue; }
  bool SymetricScale() const { return FSymetricScale; }
  void SetSymetricScale(bool AValue) { FSymetricScale = AValue; }
  void SetMovingLine(TZRPaperTripWire *ALine);
  void UpdatePosOnLine();

  ZRPtr<IZRData> SaveToZRData(bool AVirtual) const;
  ZRPtr<IZRData> SaveCoordsToArrayZRData() const;
  void LoadFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual);
  void LoadCoordsFromArrayZRData(const ZRPtr<IZRData> &AData);

  uint32_t FColor;
  // 0 top left, 1 top right, 2 bottom right, 3 bottom left; kept in geometric order while the list keeps
  // the creation order.
  std::array<TZRPaperPoint *, 4> FCorners{};
  double FPosOnLine = std::numeric_limits<double>::quiet_NaN();
  D3DXVECTOR2 FPrevCenter;
  TZRPaperTripWire *FMovingLine = nullptr; // not owned
  uint32_t FBorderColor;
  bool FSymetricScale = false;

protected:
  // A rectangle that loses a corner is no rectangle any more: it keeps no corners, draws nothing and is never
  // hit by its edges.
  void ForgetPoint(const TZRPaperPoint *APoint) override;

private:
  void AddCorners(int32_t AX, int32_t AY, int32_t AX1, int32_t AY1, bool AVirtual);
  bool HasCorners() const { return FCorners[0] != nullptr; }
  // The rectangle as the press that started the drag in progress found it, for a cancel.
  struct TPressState {
    bool Valid = false;
    std::array<TPoint, 4> Positions{};
    std::array<TZRPaperPoint *, 4> Corners{};
    double PosOnLine = 0;
  } FPressState;
  struct TPressKept : TZRPaperPoints::TPressKept {
    TPressState Press;
    D3DXVECTOR2 PrevCenter{};
  };
  void KeepPress(TPressKept &AKept) const;
  void PutBackPress(TPressKept &AKept);
  // The centre of the bound.
  D3DXVECTOR2 BoundCenter() const;
  // Moves ACorner's coordinate (X or Y) to AValue, AFollower by the same amount, and with symmetric scaling
  // the two others the opposite way.
  void MoveEdge(int32_t ACorner, int32_t AFollower, bool AHorizontal, int32_t AValue);
};
