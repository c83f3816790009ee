#include "analytics/second/ZRStravonEmergencyLaneMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondEmergencyLaneKind =
    AreaTrafficKind("AlarmDetectorEmergencyLanev20", "TZRStravonEmergencyLaneInfo", IID_IZRStravonEmergencyLaneInfo);
