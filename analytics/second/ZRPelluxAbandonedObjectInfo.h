// The abandoned-object detector ("AlarmDetectorAbandonedObjectv20"): its areas in the record's alarm colours
// and corner marks around each abandoned object, coloured by the object's own alarm percent.
#pragma once
#include <vector>

#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRPelluxAbandonedObjectInfo = TGUID::Parse("{64A230F3-6323-410A-830E-5168C266059A}");

class IZRPelluxAbandonedObjectInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxAbandonedObjectInfo;
};
using TZRPelluxAbandonedObjectInfo = TZRSecondInfoOf<TZRSecondInfo, IZRPelluxAbandonedObjectInfo>;

struct TZRAbandonedObjectData {
  // One "AbandonedObjects" item. Its alarm percent key is "AlarmPercent " with a trailing blank, as the
  // detector writes it.
  explicit TZRAbandonedObjectData(const ZRPtr<IZRData> &AData);
  int64_t FID = 0;
  TRect FRect{0, 0, 0, 0};
  uint32_t FColor = 0;
  double FAlarmPercent = 0;
};

class TZRAbandonedObjectInfoData : public TZRPelluxMotionInfoData {
public:
  explicit TZRAbandonedObjectInfoData(const TZRSecondReadContext &AContext);
  int32_t AbandonedObjectCount() const { return int32_t(FAbandonedObjects.size()); }
  const TZRAbandonedObjectData &GetAbandonedObjectByIndex(int32_t AIndex) const {
    return FAbandonedObjects.at(size_t(AIndex));
  }
  TZRMask FMask;
  double FDetectPercent = 0;
  std::vector<TZRAbandonedObjectData> FAbandonedObjects; // record order; equal IDs all kept
};
