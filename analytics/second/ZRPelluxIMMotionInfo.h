// The version-2.0 intelligent-motion detector ("AlarmDetectorIntelligentMotionv20"): drawn as the entry
// detector; the lane families extend it and fill their areas with the traffic stripe.
#pragma once
#include "analytics/second/ZRPelluxEntryMotionInfo.h"

constexpr TGUID IID_IZRPelluxIMInfo = TGUID::Parse("{FD8F8FB9-2F4D-4BF1-8D9F-6731187FD694}");

class IZRPelluxIMInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxIMInfo;
};
using TZRPelluxIMInfo = TZRSecondInfoOf<TZRSecondInfo, IZRPelluxIMInfo>;

using TZRPelluxIMInfoData = TZRPelluxEntryInfoData;
