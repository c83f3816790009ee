// The version-2.0 direction detector ("AlarmDetectorDirectionv20"): its areas, the alarm direction as an
// arrow with its tolerated sector, and the record's figures; the wrong-way family extends it.
#pragma once
#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRPelluxDirectionInfo = TGUID::Parse("{3725924C-8E73-45A6-B931-23695B845852}");

class IZRPelluxDirectionInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxDirectionInfo;
};
using TZRPelluxDirectionInfo = TZRSecondInfoOf<TZRSecondInfo, IZRPelluxDirectionInfo>;

class TZRPelluxDirectionInfoData : public TZRPelluxTrackerBaseMotionInfoData {
public:
  explicit TZRPelluxDirectionInfoData(const TZRSecondReadContext &AContext);
  TZRMask FMask;
  TPoint FCenter{-1, -1};         // "LocationX", "LocationY"
  double FDeltaDeg = -1;          // "AlarmDirectionDegRange"
  double FAlarmDirectionDeg = -1; // "AlarmDirectionDeg"
};

std::unique_ptr<TZRPelluxMotionInfoData> ReadDirectionData(const TZRSecondReadContext &AContext);
void DrawDirection(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
TZRDXRect DirectionMaskBound(TZRSecondInfo &AInfo);
