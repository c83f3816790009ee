#include "analytics/second/ZRStravonUTurnMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondUTurnKind =
    TripwireTrafficKind("AlarmDetectorUTurnv20", "TZRStravonUTurnInfo", IID_IZRStravonUTurnInfo);
