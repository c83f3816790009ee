// Three classic area detectors: the disappear detector ("AlarmDetectorDisappear": an object missing from an
// area, and low light), the crowd detector ("AlarmDetectorCrowd": part of an area covered by people) and the
// appear detector ("AlarmDetectorAppear": objects that appeared, with how long ago). Rows of the classic table
// (ClassicKinds.h) without display options; each draws its areas on a polygon paper.
#pragma once
#include <cstdint>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRDisappearInfo = TGUID::Parse("{1F560AB1-F2A1-4A69-A08B-A9B70BD080A0}");
constexpr TGUID IID_IZRCrowdInfo = TGUID::Parse("{CD401E8D-3998-4086-B085-3472F56A685F}");
constexpr TGUID IID_IZRAppearInfo = TGUID::Parse("{4842047D-1AB6-4C41-92C8-5F36A7C11863}");

class TZRDisappearInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  TZRMask FAreas;
  uint32_t FColor = 0; // AlarmGradientColor of the degree
  bool FDetected = false;
  bool FLowLight = false;
  int32_t FObjLight = 0;
  double FAlarmPrecent = 0;
};

class TZRCrowdInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  TZRMask FAreas;
  uint32_t FColor = 0;
  bool FDetected = false;
  int32_t FAreaPercent = 0;
  double FAlarmPercent = 0;
};

// An appeared object: the figure's keys, then "Detected", "Time" (milliseconds since the alarm; whole seconds
// kept, -1 when absent or negative) and its box from "X1".."Y2"; red when detected, else green. Its label
// tells how long ago ("1h 2m 5s ").
class TZRAppearFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  void RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) override;
  int64_t AlarmedTimeInSec() const { return FAlarmedTimeInSec; }

private:
  bool FDetected = false;
  int64_t FAlarmedTimeInSec = -1;
};

// The duration label of ASeconds (>= 0): hours and minutes only when not 0, then the seconds, each followed by
// its letter and a blank.
std::string AppearDurationText(int64_t ASeconds);

class TZRAppearInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  TZRMask FAreas;
};

// The three families' interfaces: Draw (IZRMotionInfo's), and for the appear detector its figures.
class IZRDisappearInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRDisappearInfo;
};
class IZRCrowdInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRCrowdInfo;
};
class IZRAppearInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRAppearInfo;
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
};

using TZRDisappearInfo = TZRClassicInfoOf<TZRClassicInfo, IZRDisappearInfo>;
using TZRCrowdInfo = TZRClassicInfoOf<TZRClassicInfo, IZRCrowdInfo>;
class TZRAppearInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRAppearInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    TZRClassicInfo::DrawMatchedFigures(ADirectX, ARenderData);
  }
};
