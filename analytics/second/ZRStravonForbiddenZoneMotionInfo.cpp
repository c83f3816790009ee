#include "analytics/second/ZRStravonForbiddenZoneMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondForbiddenZoneKind =
    AreaTrafficKind("AlarmDetectorForbiddenZonev20", "TZRStravonForbiddenZoneInfo", IID_IZRStravonForbiddenZoneInfo);
