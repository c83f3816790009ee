// The stopped-object detector ("AlarmDetectorStoppedObjectv20"): its watched areas in the record's alarm
// colours and the figures of the objects that stopped in them; a plain tracker-base row that keeps the
// record's embedded OSD.
#pragma once
#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRStravonStoppedObjectInfo = TGUID::Parse("{D4CEFCEC-CE75-4EA3-89CA-34EFC6853758}");

class IZRStravonStoppedObjectInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonStoppedObjectInfo;
};
using TZRStravonStoppedObjectInfo = TZRSecondInfoOf<TZRSecondInfo, IZRStravonStoppedObjectInfo>;

class TZRStravonStoppedObjectInfoData : public TZRPelluxTrackerBaseMotionInfoData {
public:
  explicit TZRStravonStoppedObjectInfoData(const TZRSecondReadContext &AContext);
  TZRMask FMask;
};
