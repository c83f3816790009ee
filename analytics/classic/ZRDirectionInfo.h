// The direction detector ("AlarmDetectorDirection"): objects moving in a watched area against the allowed
// direction. It draws the area, the allowed direction as an arrow with its tolerance sector, and each object as
// corner marks coloured by its alarm degree with an arrow along its movement. A row of the classic table
// (ClassicKinds.h); the unstopping detector (ZRUnstoppingInfo.h) takes its record, drawing and setting over.
#pragma once
#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRDirectionInfo = TGUID::Parse("{CCBFB8BD-3A2B-40C4-B87A-3B42A8CE237A}");

// An object of a direction record: the figure's keys, then "Deg_X", "Deg_Y" (its movement, scaled to an arrow
// 25 pixels long; a zero vector gives no arrow), "AlarmPercent" (1.0 when absent or NaN) and its box from
// "X1".."Y2". Tracked when the degree exceeds 0.75. It draws only corner marks and the arrow.
class TZRDirectionFigure : public TZRFigure {
public:
  static constexpr float ArrowLength = 25;
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  // Corners in the three-stop colour (green, yellow, red) on the mapped box cropped to the panel; the arrow
  // from the uncropped box's centre.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  // Corners in the figure's colour on AOverridePlace, the arrow from its centre.
  void Draw(TZRDirectX *ADirectX, const TZRDXRect &AOverridePlace) override;
  const D3DXVECTOR2 &ArrowVector() const { return FDirectionArrow; }
  double AlarmPercent() const { return FAlarmPercent; }
  // The colour of the corners when drawn over the panel.
  uint32_t ThreeStopColor() const;

private:
  void DrawMarks(TZRDirectX *ADirectX, const TZRDXRect &ACorners, const TZRDXRect &ABox, uint32_t AColor);
  D3DXVECTOR2 FDirectionArrow{0, 0};
  double FAlarmPercent = 1.0;
};

class TZRDirectionInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  TZRPointArray FArea;
  TPoint FCenter{-1, -1}; // "LocationX", "LocationY"; -1 in either: the panel centre
  double FTargetDeg = 0;
  double FMaxDeltaDeg = 0;
};

// The direction family's interface; the unstopping family extends it. Draw is IZRMotionInfo's.
class IZRDirectionInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRDirectionInfo;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
  // Whether the allowed direction is drawn.
  virtual void SetShowDirectionState(bool AShowDirection) = 0;
};

class TZRDirectionInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRDirectionInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
  void SetShowDirectionState(bool AShowDirection) override { SetOption(coShowDirection, AShowDirection); }
};

// The record reader, the drawing (the tolerance sector only while the info's coShowThreshold is on) and the
// "Show direction" setting, which the unstopping detector shares.
std::unique_ptr<TZRClassicInfoData> ReadDirectionInfoData(const TZRClassicReadContext &AContext);
void RenderDirectionInfo(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
extern const TZRClassicSettingRow DirectionSettingRows[1];
