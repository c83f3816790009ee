// The crowd detector ("AlarmDetectorCrowd"): the part of a watched area covered by people. It draws every area
// on a polygon paper in the colour of the alarm degree. A row of the classic table (ClassicKinds.h) without
// display options.
#pragma once
#include <cstdint>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRCrowdInfo = TGUID::Parse("{CD401E8D-3998-4086-B085-3472F56A685F}");

class TZRCrowdInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  uint32_t Color() const { return FColor; }
  bool Detected() const { return FDetected; }
  int32_t AreaPercent() const { return FAreaPercent; }
  double AlarmPercent() const { return FAlarmPercent; }

  TZRMask FAreas;
  uint32_t FColor = 0; // AlarmGradientColor of the degree
  bool FDetected = false;
  int32_t FAreaPercent = 0;
  double FAlarmPercent = 0;
};

// Draw is IZRMotionInfo's.
class IZRCrowdInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRCrowdInfo;
};

using TZRCrowdInfo = TZRClassicInfoOf<TZRClassicInfo, IZRCrowdInfo>;
