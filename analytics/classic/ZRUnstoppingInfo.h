// The unstopping detector ("AlarmDetectorUnstopping"): objects in a watched area that do not stop. Its record,
// drawing and "Show direction" setting are the direction detector's (ZRDirectionInfo.h), without the tolerance
// sector around the allowed direction. A row of the classic table (ClassicKinds.h).
#pragma once
#include "analytics/classic/ZRDirectionInfo.h"

constexpr TGUID IID_IZRUnStoppingInfo = TGUID::Parse("{0CD383F2-196D-49DB-B369-A8FF64320AC6}");

// No operations of its own besides the direction family's.
class IZRUnStoppingInfo : public virtual IZRDirectionInfo {
public:
  static constexpr TGUID IID = IID_IZRUnStoppingInfo;
};

using TZRUnStoppingInfo = TZRClassicInfoOf<TZRDirectionInfo, IZRUnStoppingInfo>;
