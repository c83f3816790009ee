#include "analytics/second/ZRStravonStopPlateMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondStopPlateKind =
    TripwireTrafficKind("AlarmDetectorStopViolationv20", "TZRStravonStopPlateInfo", IID_IZRStravonStopPlateInfo);
