// The traffic detector "AlarmDetectorStopViolationv20", the stop violation: a version-2.0 tripwire at the stop line. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

constexpr TGUID IID_IZRStravonStopPlateInfo = TGUID::Parse("{7CF0B52A-2A56-46A7-AFD5-8A7D29EF3EDF}");

class IZRStravonStopPlateInfo : public virtual IZRPelluxTripwireInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonStopPlateInfo;
};
using TZRStravonStopPlateInfo = TZRSecondInfoOf<TZRPelluxTripwireInfo, IZRStravonStopPlateInfo>;
