// The traffic detector "AlarmDetectorTrafficFlowv20", the traffic flow: a lane whose areas draw in the plain alarm colours. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRStravonLaneMotionInfo.h"
#include "analytics/second/ZRPelluxIMMotionInfo.h"

constexpr TGUID IID_IZRStravonTrafficFlowInfo = TGUID::Parse("{58F6E301-6C30-42F2-977F-5838E39A2276}");

class IZRStravonTrafficFlowInfo : public virtual IZRStravonLaneInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonTrafficFlowInfo;
};
using TZRStravonTrafficFlowInfo = TZRSecondInfoOf<TZRStravonLaneInfo, IZRStravonTrafficFlowInfo>;
