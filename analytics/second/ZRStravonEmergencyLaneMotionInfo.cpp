/*
 * Fills this kind's row at compile time through the shared AreaTrafficKind template.
 */
#include "analytics/second/ZRStravonEmergencyLaneMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondEmergencyLaneKind =
    AreaTrafficKind<TZRStravonEmergencyLaneInfo>("AlarmDetectorEmergencyLanev20", "TZRStravonEmergencyLaneInfo");
