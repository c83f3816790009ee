// The multi tripwire of the traffic analytics ("AlarmDetectorMultiTripwirev20"): groups of connected tripwire
// segments, each segment green or, when crossed in this frame, red, each group optionally labelled with its
// sequence number, and the record's figures. The wrong-turn record draws the same way
// (ZRStravonWrongTurnMotionInfo.h). The reading and drawing of the line groups live here; the info, settings
// and display detector are the generic ones of the second-generation table (SecondKinds.h) over the tracker
// base, by the row SecondMultiTripwireKind.
#pragma once
#include <cstdint>
#include <vector>

#include "analytics/second/SecondKinds.h"
#include "display/ZRDirectX.h"
#include "overlay/ZRDetectorInfoCommon.h"

constexpr TGUID IID_IZRStravonMultiTripwireInfo = TGUID::Parse("{1F225DC9-034A-49AC-9DD9-44BE13BD9955}");

class IZRStravonMultiTripwireInfo : public virtual IZRPelluxTrackerBaseMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRStravonMultiTripwireInfo;
};
using TZRStravonMultiTripwireInfo = TZRSecondInfoOf<TZRSecondInfo, IZRStravonMultiTripwireInfo>;
constexpr const char *SShowTripwires = "Show Tripwires";
constexpr const char *SShowSequenceNumbers = "Show Sequence Numbers";
// The multi tripwire's own switch.
constexpr TZRSecondOption soShowSequenceNumbers = TZRSecondOption(soFirstFree);

// Segment colours: not crossed, crossed in this frame.
constexpr uint32_t ZRLineColorClear = 0x8000FF00;
constexpr uint32_t ZRLineColorCrossed = 0x80FF0000;

// One group: the polyline (virtual), a colour per point (the colour at i belongs to the segment starting at
// point i) and its sequence number.
struct TZRTripwireGroup {
  TZRPointArray FLines;
  TZRColorArray FLineColors;
  int32_t FSequenceNumber = 0;
};

// A colour per point, all clear, with every index AIndexes lists (integers; others ignored) crossed; a single
// clear colour without points.
TZRColorArray CrossedLineColors(size_t APointCount, const ZRPtr<IZRData> &AIndexes);
// The groups of a "LineGroups" node (nil: none): "Lines" (a segment list), "IndexesOfCrossedLines",
// "SequenceNumber" (0).
std::vector<TZRTripwireGroup> ReadTripwireGroups(const ZRPtr<IZRData> &ALineGroups);
// Each group as a tripwire shape of a polygon paper over the panel, in its segment colours, tagged with its
// sequence number (shown with AShowSequenceNumbers).
void DrawTripwireGroups(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                        const std::vector<TZRTripwireGroup> &AGroups, bool AShowSequenceNumbers);

// The record's data: the tracker base's (figures matched to the frame's tracker) and the line groups.
class TZRStravonMultiTripwireInfoData : public TZRPelluxTrackerBaseMotionInfoData {
public:
  explicit TZRStravonMultiTripwireInfoData(const TZRSecondReadContext &AContext);
  std::vector<TZRTripwireGroup> FLineGroup;
};
std::unique_ptr<TZRPelluxMotionInfoData> ReadMultiTripwireData(const TZRSecondReadContext &AContext);
// The line groups (with the mask switch), then the figures.
void DrawMultiTripwire(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);

extern const TZRSecondKind SecondMultiTripwireKind;
