// The version-2.0 people counter ("AlarmDetectorPeopleCounterv20"): a tripwire whose line may come as one
// segment ("Line") with up to three rectangles ("First", "Middle", "Last"); it keeps the two crossing counts
// and draws none. It never builds the record's embedded OSD, its settings nest no OSD settings, and its
// switches stay off until its detector hands it settings.
#pragma once
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

constexpr TGUID IID_IZRPelluxPeopleCounterInfo = TGUID::Parse("{4C727201-1B83-4A3E-93EF-9E35D2B1E798}");

class IZRPelluxPeopleCounterInfo : public virtual IZRPelluxTripwireInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxPeopleCounterInfo;
};
using TZRPelluxPeopleCounterInfo = TZRSecondInfoOf<TZRPelluxTripwireInfo, IZRPelluxPeopleCounterInfo>;

class TZRPelluxPeopleCounterInfoData : public TZRPelluxTripwireInfoData {
public:
  explicit TZRPelluxPeopleCounterInfoData(const TZRSecondReadContext &AContext);
};
