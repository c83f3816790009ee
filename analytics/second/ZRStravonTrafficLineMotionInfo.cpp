#include "analytics/second/ZRStravonTrafficLineMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondTrafficLineKind =
    TripwireTrafficKind("AlarmDetectorTrafficLinev20", "TZRStravonTrafficLineInfo", IID_IZRStravonTrafficLineInfo);
