// The stolen-object detector ("AlarmDetectorStolenObjectv20"): drawn as the cover detector, its areas in the
// record's alarm colours on request; the base of the congestion family.
#pragma once
#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRStolenObjectInfo = TGUID::Parse("{3A44AF01-7817-4733-9D42-5AE567892213}");

class IZRStolenObjectInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRStolenObjectInfo;
};
using TZRStolenObjectInfo = TZRSecondInfoOf<TZRSecondInfo, IZRStolenObjectInfo>;
