/*
 * Fills the white-line row from the tripwire template, with no start-up code.
 */
#include "analytics/second/ZRStravonWhiteLineMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondWhiteLineKind =
    TripwireTrafficKind<TZRStravonWhiteLineInfo>("AlarmDetectorWhiteLineViolationv20", "TZRStravonWhiteLineInfo");
