// The cover detector ("AlarmDetectorCoverv20"): its detection areas in the record's alarm colours, shown on
// request. A row of the second-generation table (SecondKinds.h) over the motion base.
#pragma once
#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRCoverInfo = TGUID::Parse("{74D6D42B-04CA-4D9E-9FC7-5C2826CBD141}");

class IZRCoverInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRCoverInfo;
};
using TZRCoverInfo = TZRSecondInfoOf<TZRSecondInfo, IZRCoverInfo>;
