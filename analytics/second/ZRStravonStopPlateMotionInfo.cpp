/*
 * Fills the stop violation's row at compile time from the shared tripwire traffic template.
 */
#include "analytics/second/ZRStravonStopPlateMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondStopPlateKind =
    TripwireTrafficKind<TZRStravonStopPlateInfo>("AlarmDetectorStopViolationv20", "TZRStravonStopPlateInfo");
