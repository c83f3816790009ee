// The rows of the further classic families, appended to the core's rows in ClassicKindsTable.cpp.
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "analytics/classic/ZRFaceTrackerInfo.h"
#include "analytics/classic/ZRPlateRecogInfo.h"
#include "analytics/classic/ZRPrivacyMasksInfo.h"
#include "analytics/classic/ZRTCPEventReceiverInfo.h"

namespace {

const TZRClassicKind *const kMoreKinds[] = {
    &ClassicPrivacyMasksKind,
    &ClassicTCPEventReceiverKind,
    &ClassicCustomRenderKind,
    &ClassicPlateRecogKind,
    &ClassicFaceTrackerKind,
};

} // namespace

std::span<const TZRClassicKind *const> ClassicKindsMore() { return kMoreKinds; }
