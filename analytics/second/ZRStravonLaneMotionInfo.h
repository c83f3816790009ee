// The traffic detector "AlarmDetectorLanev20", the lane: an emergency lane under its own name, striped as its base. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRStravonEmergencyLaneMotionInfo.h"
#include "analytics/second/ZRPelluxIMMotionInfo.h"

constexpr TGUID IID_IZRStravonLaneInfo = TGUID::Parse("{0CC9532A-C8C1-447B-98EC-58EF81037D03}");

class IZRStravonLaneInfo : public virtual IZRStravonEmergencyLaneInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonLaneInfo;
};
using TZRStravonLaneInfo = TZRSecondInfoOf<TZRStravonEmergencyLaneInfo, IZRStravonLaneInfo>;
