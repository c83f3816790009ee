#include "analytics/second/ZRStravonWhiteLineMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondWhiteLineKind =
    TripwireTrafficKind("AlarmDetectorWhiteLineViolationv20", "TZRStravonWhiteLineInfo", IID_IZRStravonWhiteLineInfo);
