/*
 * Fills the U-turn row from the tripwire template during constant initialization.
 */
#include "analytics/second/ZRStravonUTurnMotionInfo.h"

#include "analytics/second/SecondRows.h"

constinit const TZRSecondKind SecondUTurnKind =
    TripwireTrafficKind<TZRStravonUTurnInfo>("AlarmDetectorUTurnv20", "TZRStravonUTurnInfo");
