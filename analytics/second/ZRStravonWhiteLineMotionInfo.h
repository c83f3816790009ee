// The traffic detector "AlarmDetectorWhiteLineViolationv20", the white-line violation: a version-2.0 tripwire along the line. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

constexpr TGUID IID_IZRStravonWhiteLineInfo = TGUID::Parse("{21BBBEB1-7E84-40CB-B517-4223644263AF}");

class IZRStravonWhiteLineInfo : public virtual IZRPelluxTripwireInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonWhiteLineInfo;
};
using TZRStravonWhiteLineInfo = TZRSecondInfoOf<TZRPelluxTripwireInfo, IZRStravonWhiteLineInfo>;
