// The simple shapes of a paper: a dot marking one position, a straight line between two points with its own
// colours and a data-node form, and a direction arrow drawn along such a line that the mouse can turn.
#pragma once
#include "overlay/ZRPaperPoints.h"
#include "runtime/data/ZRData.h"

class TZRPaperDot : public TZRPaperPoints {
public:
  static constexpr TZRVirtualPaperMode Kind = pmDot;
  TZRPaperDot(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, bool AVirtual);

  // Within 5 pixels of the point, at every zoom.
  bool IsSelected(int32_t AX, int32_t AY) override;
  // A cross of two alpha lines and a small circle, red when selected, green otherwise (FColor is not read).
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // (0, 0) once the point is gone.
  TPoint Point() const { return FPoint ? FPoint->Point() : TPoint{0, 0}; }

  uint32_t FColor = 0x8000FF00;
  TZRPaperPoint *FPoint = nullptr; // owned by the point list

protected:
  void ForgetPoint(const TZRPaperPoint *APoint) override;
};

class TZRPaperLine : public TZRPaperPoints {
public:
  static constexpr TZRVirtualPaperMode Kind = pmLine;
  TZRPaperLine(TWinControl *AOwner, TZRVirtualPaper *APaper, int32_t AX, int32_t AY, int32_t AX1, int32_t AY1,
               bool AVirtual);
  // From a data node: two unnamed children (start, end) with "X" and "Y"; fewer children leave the line
  // without points (it then draws nothing, measures 0 and is never hit).
  TZRPaperLine(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &AData, bool AVirtual);

  // Within 3 pixels of the segment, at every zoom.
  bool IsSelected(int32_t AX, int32_t AY) override;
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }

  float Length() const;
  void SetStartPoint(int32_t AX, int32_t AY);
  void SetEndPoint(int32_t AX, int32_t AY);
  void SetColors(uint32_t AColor, uint32_t ABorderColor) {
    FColor = AColor;
    FBorderColor = ABorderColor;
  }
  ZRPtr<IZRData> SaveToZRData(bool AVirtual) const;
  void LoadFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual);

  TZRPaperPoint *FEnd = nullptr;   // point 1
  uint32_t FColor = 0x8000FF00;
  TZRPaperPoint *FStart = nullptr; // point 0
  uint32_t FBorderColor = 0xFF00C800;

protected:
  // A line whose start or end is removed has no ends any more: it draws nothing and is never hit.
  void ForgetPoint(const TZRPaperPoint *APoint) override;
};

class TZRPaperDirection : public TZRPaperLine {
public:
  static constexpr TZRVirtualPaperMode Kind = pmDirection;
  using TZRPaperLine::TZRPaperLine;

  // An arrow of the paper's DefaultDirectionSize (divided by the zoom) from start to end.
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  // The base editing; in drag mode 4 the end turns towards the mouse. A move that would bring the ends closer
  // than 20 pixels is undone.
  void OnMouseMove(void *Sender, TShiftState Shift, int32_t X, int32_t Y) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }

  // Point 1 - point 0.
  D3DXVECTOR2 Direction() const;
  // The end moves to (AX, AY) and the bound follows; nothing for a position less than 0.001 from the start.
  void PointTo(int32_t AX, int32_t AY);

  D3DXVECTOR2 FDir;
};
