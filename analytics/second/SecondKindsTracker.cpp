// The rows of the tracker families, appended to the core's rows in SecondKindsTable.cpp: the traffic records drawn
// over the tracker base (multi tripwire, wrong turn over it, red stop). The trackers themselves (the
// version-2.0 tracker and the other sources' tracks) and the plate reader have info classes of their own and
// are rows of the family table (ZRAnalyticsClasses.cpp): the tracker is one class with a policy per source
// (ZRPelluxTrackerMotionInfo.h).
#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRStravonMultiTripwireMotionInfo.h"
#include "analytics/second/ZRStravonRedStopMotionInfo.h"
#include "analytics/second/ZRStravonWrongTurnMotionInfo.h"

namespace {

const TZRSecondKind *const kTrackerKinds[] = {
    &SecondMultiTripwireKind,
    &SecondRedStopKind,
    &SecondWrongTurnKind,
};

} // namespace

std::span<const TZRSecondKind *const> SecondKindsTracker() { return kTrackerKinds; }
