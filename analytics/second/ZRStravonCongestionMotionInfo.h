// The traffic detector "AlarmDetectorCongestionv20", the congestion detector: stolen-object areas in the alarm colours. It reads, draws and offers display
// options as its base family, but never builds the record's embedded OSD.
#pragma once
#include "analytics/second/ZRStolenObjectInfo.h"

constexpr TGUID IID_IZRStravonCongestionInfo = TGUID::Parse("{D802E609-5113-4C7A-9859-3654EAF49D78}");

class IZRStravonCongestionInfo : public virtual IZRStolenObjectInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonCongestionInfo;
};
using TZRStravonCongestionInfo = TZRSecondInfoOf<TZRStolenObjectInfo, IZRStravonCongestionInfo>;
