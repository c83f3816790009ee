// The traffic detector "AlarmDetectorTrafficLinev20", the traffic line: a version-2.0 tripwire. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

constexpr TGUID IID_IZRStravonTrafficLineInfo = TGUID::Parse("{868B1E7A-6D86-48DB-9391-AF012DED894E}");

class IZRStravonTrafficLineInfo : public virtual IZRPelluxTripwireInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonTrafficLineInfo;
};
using TZRStravonTrafficLineInfo = TZRSecondInfoOf<TZRPelluxTripwireInfo, IZRStravonTrafficLineInfo>;
