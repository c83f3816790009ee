/*
 * Reads groups of tripwire segments from a record and paints them as wires. The data constructor
 * reads the groups once and keeps their points in virtual units with a colour for each point. Each
 * draw converts the points to the screen, adds the wires to a paper and paints that paper once at
 * the end.
 */
#include "analytics/second/ZRStravonMultiTripwireMotionInfo.h"

#include "analytics/ZRMotionInfoRecipes.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperTripWire.h"

namespace {

// Presence and type are checked before the read, so a missing or differently typed entry gives
// nil, which CrossedLineColors and ReadTripwireGroups take as nothing to read.
ZRPtr<IZRData> ChildNode(const ZRPtr<IZRData> &AData, const char *AName) {
  if (!AData || !AData->Exists(AName) || AData->GetDataTypeByName(AName) != dtZRData) return nullptr;
  return AData->ReadZRData(AName);
}

} // namespace

// Four points with the indexes 1 and 9 give clear, crossed, clear, clear: 9 is out of range and
// dropped.
TZRColorArray CrossedLineColors(size_t APointCount, const ZRPtr<IZRData> &AIndexes) {
  TZRColorArray colors(std::max<size_t>(APointCount, 1), ZRLineColorClear);
  if (!AIndexes || APointCount == 0) return colors;
  for (int32_t i = 0, n = AIndexes->GetCount(); i < n; ++i) {
    const TZRDataType type = AIndexes->GetDataType(i);
    if (type != dtInteger && type != dtInt64) continue;
    const int64_t index = type == dtInteger ? AIndexes->ReadInteger(i) : AIndexes->ReadInt64(i);
    if (index >= 0 && uint64_t(index) < colors.size()) colors[size_t(index)] = ZRLineColorCrossed;
  }
  return colors;
}

std::vector<TZRTripwireGroup> ReadTripwireGroups(const ZRPtr<IZRData> &ALineGroups) {
  std::vector<TZRTripwireGroup> groups;
  if (!ALineGroups) return groups;
  for (const ZRPtr<IZRData> &item : ALineGroups->ReadZRDatas()) {
    TZRTripwireGroup group;
    group.FLines = ReadPolylineFromData(ChildNode(item, "Lines"), false, 0);
    group.FLineColors = CrossedLineColors(group.FLines.size(), ChildNode(item, "IndexesOfCrossedLines"));
    group.FSequenceNumber = item->ReadInteger("SequenceNumber", 0);
    groups.push_back(std::move(group));
  }
  return groups;
}

void DrawTripwireGroups(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                        const std::vector<TZRTripwireGroup> &AGroups, bool AShowSequenceNumbers) {
  TZRVirtualPaper paper(ADirectX->Owner(), TRect(ARenderData.FPanel), pmPolygon, false);
  // The groups' wires together take the draw's line work; the wire where it is spent is the last.
  TZRLineWork work(ARenderData.FPanel);
  for (const TZRTripwireGroup &group : AGroups) {
    std::vector<TPoint> points;
    points.reserve(group.FLines.size());
    for (const TPoint &p : group.FLines)
      points.push_back(VirtualPointToScreen(p, ARenderData));
    const size_t whole = points.size();
    work.TakePolyline(points);
    // A wire cut to fewer than two points has no segment left and means the work is spent, so the
    // remaining groups are dropped with it. A group that came with fewer than two points was not
    // cut and does not end the loop.
    if (points.size() < whole && points.size() < 2) break;
    TZRPaperTripWire *wire = paper.AddTripWire(points, false);
    if (!wire) continue;
    wire->SetTag(group.FSequenceNumber);
    wire->FRenderTag = AShowSequenceNumbers;
    // The colours are passed by address. They belong to AGroups, which the caller holds, so they
    // outlive the paper and its paint below.
    wire->SetLineColors(&group.FLineColors);
  }
  paper.SetSelected(nullptr);
  paper.Paint(ADirectX, ARenderData.FPanel);
}

TZRStravonMultiTripwireInfoData::TZRStravonMultiTripwireInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTrackerBaseMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName),
      FLineGroup(ReadTripwireGroups(ChildNode(AContext.Data, "LineGroups"))) {}

std::unique_ptr<TZRPelluxMotionInfoData> ReadMultiTripwireData(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRStravonMultiTripwireInfoData>(AContext);
}

// The draw scope covers the wires alone and closes before the figures are drawn. A mask-only draw
// leaves the figures out whatever their option says.
void DrawMultiTripwire(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (AInfo.Option(soShowMask)) {
    TZRInfoDrawScope scope(ADirectX);
    DrawTripwireGroups(ADirectX, ARenderData, AInfo.DataAs<TZRStravonMultiTripwireInfoData>().FLineGroup,
                       AInfo.Option(soShowSequenceNumbers));
  }
  if (!ARenderData.FMaskOnly && AInfo.Option(soShowFigures)) AInfo.DrawFigures(ADirectX, ARenderData);
}

namespace {

const TZRSecondSettingRow kMultiTripwireSettings[] = {
    {"ShowSequenceNumbers", soShowSequenceNumbers, false, false, SShowSequenceNumbers, 3},
};

} // namespace

const TZRSecondKind SecondMultiTripwireKind{
    .Name = "AlarmDetectorMultiTripwirev20",
    .InfoClass = "TZRStravonMultiTripwireInfo",
    .InterfaceID = IID_IZRStravonMultiTripwireInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadMultiTripwireData,
    .Draw = &DrawMultiTripwire,
    .Settings = kMultiTripwireSettings,
    .MaskCaption = SShowTripwires,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .CreateInfo = &ConstructMotionInfo<TZRStravonMultiTripwireInfo>,
};
