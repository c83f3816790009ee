// The rows of the further classic families, appended to the core's rows in ClassicKinds.cpp.
#include "analytics/classic/ClassicKinds.h"

std::span<const TZRClassicKind *const> ClassicKindsMore() { return {}; }
