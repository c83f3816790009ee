// The version-2.0 entry detector ("AlarmDetectorEntryv20"): its areas in the record's alarm colours, the area
// edges objects crossed in red, and the record's figures. The intelligent-motion family and the lane
// families draw with the same recipe (DrawEntryAreas), optionally filled with the traffic stripe.
#pragma once
#include <vector>

#include "analytics/second/SecondKinds.h"

constexpr TGUID IID_IZRPelluxEntryInfo = TGUID::Parse("{5733488F-E69D-4F64-9F99-2F3D17B9DC5C}");

class IZRPelluxEntryInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRPelluxEntryInfo;
};
using TZRPelluxEntryInfo = TZRSecondInfoOf<TZRSecondInfo, IZRPelluxEntryInfo>;

constexpr uint32_t ZRCrossedEdgeColor = 0xFFFF0000;
constexpr uint32_t ZRCrossedEdgeBorderColor = 0xFFC00000;

class TZRPelluxEntryInfoData : public TZRPelluxTrackerBaseMotionInfoData {
public:
  explicit TZRPelluxEntryInfoData(const TZRSecondReadContext &AContext);
  TZRMask FMask;
  std::vector<int32_t> FCrossedLines; // "IndexesOfCrossedLines"
};

std::unique_ptr<TZRPelluxMotionInfoData> ReadEntryData(const TZRSecondReadContext &AContext);
// Areas (striped when the info's stripe is on), crossed edges of the first area, then the figures.
void DrawEntryAreas(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
TZRDXRect EntryMaskBound(TZRSecondInfo &AInfo);
