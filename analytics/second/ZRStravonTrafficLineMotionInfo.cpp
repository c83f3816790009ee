/*
 * Fills the traffic line's row, constant-initialized and so ready before any dynamic initializer.
 */
#include "analytics/second/ZRStravonTrafficLineMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondTrafficLineKind =
    TripwireTrafficKind<TZRStravonTrafficLineInfo>("AlarmDetectorTrafficLinev20", "TZRStravonTrafficLineInfo");
