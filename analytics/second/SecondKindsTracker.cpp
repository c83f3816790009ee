// The rows of the tracker families, appended to the core's rows in SecondKinds.cpp.
#include "analytics/second/SecondKinds.h"

std::span<const TZRSecondKind *const> SecondKindsTracker() { return {}; }
