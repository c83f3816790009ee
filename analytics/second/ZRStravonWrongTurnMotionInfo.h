// The wrong-turn record of the traffic analytics ("AlarmDetectorWrongTurnv20"): read and drawn exactly as the
// multi tripwire (ZRStravonMultiTripwireMotionInfo.h), whose row it extends, but its embedded OSD layers are
// never shown.
#pragma once
#include "analytics/second/ZRStravonMultiTripwireMotionInfo.h"

constexpr TGUID IID_IZRStravonWrongTurnInfo = TGUID::Parse("{936DA1C1-351C-44EC-BD6C-BA87BAD577E4}");

class IZRStravonWrongTurnInfo : public virtual IZRStravonMultiTripwireInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonWrongTurnInfo;
};
using TZRStravonWrongTurnInfo = TZRSecondInfoOf<TZRStravonMultiTripwireInfo, IZRStravonWrongTurnInfo>;

extern const TZRSecondKind SecondWrongTurnKind;
