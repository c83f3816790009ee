/*
 * One row made by AreaTrafficKind; constinit has it ready before dynamic initialisation.
 */
#include "analytics/second/ZRStravonForbiddenZoneMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondForbiddenZoneKind =
    AreaTrafficKind<TZRStravonForbiddenZoneInfo>("AlarmDetectorForbiddenZonev20", "TZRStravonForbiddenZoneInfo");
