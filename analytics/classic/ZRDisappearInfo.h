// The disappear detector ("AlarmDetectorDisappear"): an object missing from a watched area, and low light. It
// draws its areas on a polygon paper, the first in the colour of the alarm degree, and the low-light text centred
// on that area. A row of the classic table (ClassicKinds.h) without display options.
#pragma once
#include <cstdint>

#include "analytics/classic/ClassicKinds.h"

constexpr TGUID IID_IZRDisappearInfo = TGUID::Parse("{1F560AB1-F2A1-4A69-A08B-A9B70BD080A0}");

class TZRDisappearInfoData : public TZRClassicInfoData {
public:
  using TZRClassicInfoData::TZRClassicInfoData;
  uint32_t Color() const { return FColor; }
  bool Detected() const { return FDetected; }
  double DetectPrecent() const { return FAlarmPrecent; }

  TZRMask FAreas;
  uint32_t FColor = 0; // AlarmGradientColor of the degree
  bool FDetected = false;
  bool FLowLight = false;
  int32_t FObjLight = 0;
  double FAlarmPrecent = 0;
};

// Draw is IZRMotionInfo's.
class IZRDisappearInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRDisappearInfo;
};

using TZRDisappearInfo = TZRClassicInfoOf<TZRClassicInfo, IZRDisappearInfo>;
