// The trip wire: an open polyline of two or more points that trip-wire, line-crossing and counting overlays
// draw. It shows a thick wire (one colour, or a colour per section), optional icons at the middle of each
// section, arrows that tell which crossing direction raises an alarm and which is allowed, the names of the
// two direction counters and a tag number.
//
// Sides: a section runs from point i to point i + 1 (y down); its right-hand side is where (-s.y, s.x) points
// for s = point i + 1 - point i (below a section drawn left to right). A left-to-right crossing goes from the
// left-hand to the right-hand side.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "overlay/ZRPaperPoints.h"
#include "runtime/data/ZRData.h"

// Texture resource IDs, -1 for none.
using TZRDirectXResourceIDArray = std::vector<int32_t>;

enum TZRTripWireForbieddenDirection : uint8_t { twfBoth, twfLeftToRight, twfRightToLeft };

class TZRPaperTripWire : public TZRPaperPoints {
public:
  static constexpr TZRVirtualPaperMode Kind = pmTripWire;
  TZRPaperTripWire(TWinControl *AOwner, TZRVirtualPaper *APaper, const std::vector<TPoint> &APoints, bool AVirtual);
  // From a node of point children (AArraySource false) or of section children (true).
  TZRPaperTripWire(TWinControl *AOwner, TZRVirtualPaper *APaper, const ZRPtr<IZRData> &ACoordsData, bool AVirtual,
                   bool AArraySource);

  // Sets LastSelectedSection; true when a section lies within 3 pixels.
  bool IsSelected(int32_t AX, int32_t AY) override;
  // The wire, icons, arrows and tag; handles by the shape's own selected flag (not Selected), and the counter
  // names.
  void Draw(TZRDirectX *ADirectX, const TRect &ATargetRect, bool Selected) override;
  TZRVirtualPaperMode ObjectType() const override { return Kind; }
  // The wire with its pending point (while that differs from the last point).
  void DrawCreating(TZRDirectX *ADirectX, const TRect &ATargetRect);
  void DrawCounterNames(TZRDirectX *ADirectX, const std::string &ARTLName, const std::string &ALTRName);
  void RenderTagNumber(TZRDirectX *ADirectX);

  // The first section within 3 pixels of (AX, AY); -1 when none, when disabled or with fewer than 2 points.
  int32_t GetSelectedSectionIndex(int32_t AX, int32_t AY) const;
  void SetNewPoint(int32_t AX, int32_t AY) { FNewPoint = D3DXVECTOR2(float(AX), float(AY)); }
  void SetColors(uint32_t AColor, uint32_t ABorderColor) {
    FColor = AColor;
    FBorderColor = ABorderColor;
  }
  // A non-empty name replaces the stored one.
  void SetCounterNames(bool AShow, const std::string &ARTLName, const std::string &ALTRName);
  void SetCounterVisible(const std::string &AName, bool AVisible);

  // Data nodes, always in metadata coordinates: one child per point with "X", "Y"; or one child per section
  // with "X0", "Y0", "X1", "Y1". ANumCoords receives the point count.
  void LoadCoordsFromZRData(const ZRPtr<IZRData> &AData, bool AVirtual);
  void LoadCoordsFromArrayZRData(const ZRPtr<IZRData> &AData, bool AVirtual);
  ZRPtr<IZRData> SaveCoordsToZRData(int32_t &ANumCoords) const;
  ZRPtr<IZRData> SaveCoordsToArrayZRData(int32_t &ANumCoords) const;

  // The wire keeps its own copies of the arrays; nil removes them.
  void SetLineIcons(const TZRDirectXResourceIDArray *AIcons);
  void SetLineColors(const TZRColorArray *AColors);
  const std::optional<TZRDirectXResourceIDArray> &LineIcons() const { return FLineIcons; }
  const std::optional<TZRColorArray> &LineColors() const { return FLineColors; }
  // A wire of n sections may have n + 1 points while it is created; reading gives that point count (the largest
  // Integer for n at the end of the range).
  int32_t MaxLength() const { return FMaxPointCount; }
  void SetMaxLength(int32_t AValue) { FMaxPointCount = AValue == INT32_MAX ? INT32_MAX : AValue + 1; }
  int32_t LastSelectedSection() const { return FLastSelectedSection; }
  bool RenderTag() const { return FRenderTag; }
  void SetRenderTag(bool AValue) { FRenderTag = AValue; }
  bool LargeArrows() const { return FLargeArrows; }
  void SetLargeArrows(bool AValue) { FLargeArrows = AValue; }
  TZRTripWireForbieddenDirection ForbiddenDirection() const { return FForbieddenDirection; }
  void SetForbiddenDirection(TZRTripWireForbieddenDirection AValue) { FForbieddenDirection = AValue; }
  bool ShowForbiddenDirections() const { return FShowForbiddenDirections; }
  void SetShowForbiddenDirections(bool AValue) { FShowForbiddenDirections = AValue; }
  bool HideGrantedDirection() const { return FHideGrantedDirection; }
  void SetHideGrantedDirection(bool AValue) { FHideGrantedDirection = AValue; }

  uint32_t FColor = 0x8000FF00;
  std::string FRTLName = "RTL";
  std::string FLTRName = "LTR";
  bool FCreating = false;
  D3DXVECTOR2 FNewPoint;
  bool FRenderTag = false;
  std::optional<TZRDirectXResourceIDArray> FLineIcons;
  bool FRTLVisible = true;
  bool FLTRVisible = true;
  std::optional<TZRColorArray> FLineColors;
  bool FLargeArrows = false;
  uint32_t FBorderColor = 0xFF008000;
  TZRTripWireForbieddenDirection FForbieddenDirection = twfBoth;
  bool FShowCounterNames = false;
  int32_t FLastSelectedSection = -1;
  bool FHideGrantedDirection = false;
  bool FShowForbiddenDirections = false;

  // The base's press state with the section the last hit test found.
  std::unique_ptr<TZRPressState> SavePressState() const override;
  void RestorePressState(TZRPressState &AState) override;

private:
  struct TPressKept : TZRPaperPoints::TPressKept {
    int32_t LastSelectedSection = -1;
  };
  void InitNewPoint();
  void DrawPath(TZRDirectX *ADirectX, int32_t AVertexCount);
  void DrawIcons(TZRDirectX *ADirectX);
  void DrawArrows(TZRDirectX *ADirectX);
  void DrawArrow(TZRDirectX *ADirectX, int32_t ASection, bool ARightHand, bool AAllowed, float AOffset);
};
