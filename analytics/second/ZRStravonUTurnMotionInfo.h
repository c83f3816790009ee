// The traffic detector "AlarmDetectorUTurnv20", the U-turn detector: a version-2.0 tripwire. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

constexpr TGUID IID_IZRStravonUTurnInfo = TGUID::Parse("{7346085B-9312-48C2-88AF-95A00F51FC20}");

class IZRStravonUTurnInfo : public virtual IZRPelluxTripwireInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonUTurnInfo;
};
using TZRStravonUTurnInfo = TZRSecondInfoOf<TZRPelluxTripwireInfo, IZRStravonUTurnInfo>;
