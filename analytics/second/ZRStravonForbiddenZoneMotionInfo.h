// The traffic detector "AlarmDetectorForbiddenZonev20", the forbidden zone: intelligent-motion areas filled with the traffic stripe. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxIMMotionInfo.h"

constexpr TGUID IID_IZRStravonForbiddenZoneInfo = TGUID::Parse("{90E6927E-A1CD-4780-AEC2-6912CB55C92B}");

class IZRStravonForbiddenZoneInfo : public virtual IZRPelluxIMInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonForbiddenZoneInfo;
};
using TZRStravonForbiddenZoneInfo = TZRSecondInfoOf<TZRPelluxIMInfo, IZRStravonForbiddenZoneInfo>;
