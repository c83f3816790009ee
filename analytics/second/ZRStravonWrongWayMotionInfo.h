// The traffic detector "AlarmDetectorWrongWayv20", the wrong-way detector: version-2.0 direction areas and arrow. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxDirectionMotionInfo.h"

constexpr TGUID IID_IZRStravonWrongWayInfo = TGUID::Parse("{316F1700-19EE-4D50-84D9-635EE2B77A7E}");

class IZRStravonWrongWayInfo : public virtual IZRPelluxDirectionInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonWrongWayInfo;
};
using TZRStravonWrongWayInfo = TZRSecondInfoOf<TZRPelluxDirectionInfo, IZRStravonWrongWayInfo>;
