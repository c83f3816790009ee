// The traffic detector "AlarmDetectorEmergencyLanev20", the emergency lane: intelligent-motion areas filled with the traffic stripe. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxIMMotionInfo.h"

constexpr TGUID IID_IZRStravonEmergencyLaneInfo = TGUID::Parse("{C45FA601-F3FF-43CB-9436-29CB1BFEC3A6}");

class IZRStravonEmergencyLaneInfo : public virtual IZRPelluxIMInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonEmergencyLaneInfo;
};
using TZRStravonEmergencyLaneInfo = TZRSecondInfoOf<TZRPelluxIMInfo, IZRStravonEmergencyLaneInfo>;
