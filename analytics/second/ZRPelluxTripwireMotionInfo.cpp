/*
 * Reads a tripwire record into a polyline with one colour per point, then draws it with the
 * record's figures. The descriptor at the end ties the steps together: its reader builds the data
 * object, and its draw and mask-bound functions get that object back from the info by type. Points
 * and rectangles stay in virtual coordinates until drawing, which converts them for the panel on
 * each call. Colours are settled once, at reading, so drawing only hands them over.
 */
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

#include <algorithm>

#include "analytics/second/SecondRows.h"

TZRPelluxTripwireInfoData::TZRPelluxTripwireInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTrackerBaseMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName) {
  const ZRPtr<IZRData> &d = AContext.Data;
  const std::string direction = d->ReadString("AlarmDirection", "Both");
  // A missing key and an unrecognised word both end as twfBoth.
  FForbiddenDirection = direction == "LeftToRight"   ? twfLeftToRight
                        : direction == "RightToLeft" ? twfRightToLeft
                                                     : twfBoth;
  if (d->IndexOf("Lines") >= 0) {
    const ZRPtr<IZRData> lines = d->ReadZRData("Lines");
    if (lines && lines->GetCount() > 0) FMask = ReadPolylineFromData(lines, false, 0);
  }
  // Sized by points, not segments, and done after the mask is read so that the crossed indexes
  // below have entries to land on.
  FLineColors.assign(FMask.size(), ZRSecondWireIdleColor);
  const ZRPtr<IZRData> crossed = d->ReadZRData("IndexesOfCrossedLines");
  for (int32_t i = 0, n = std::min(crossed->GetCount(), ZRMaxMetadataPoints); i < n; ++i) {
    const int32_t k = crossed->ReadInteger(i);
    // With three points, index 1 recolours the second entry, while -1 and 3 are skipped; a
    // repeated index changes nothing more.
    if (k >= 0 && size_t(k) < FLineColors.size()) FLineColors[size_t(k)] = ZRSecondWireCrossedColor;
  }
  // Keeps the array non-empty even when the record has no points.
  if (FLineColors.empty()) FLineColors.push_back(ZRSecondWireIdleColor);
}

// Points (10, 40) and (30, 20) give (10, 20, 30, 40). A level wire gives a bound of zero height
// and still returns true.
bool TZRPelluxTripwireInfoData::GetLineBound(TZRDXRect &ABound) const {
  if (FMask.size() < 2) return false;
  int32_t left = FMask[0].x, top = FMask[0].y, right = left, bottom = top;
  for (const TPoint &p : FMask) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  ABound = TZRDXRect(float(left), float(top), float(right), float(bottom));
  return true;
}

std::unique_ptr<TZRPelluxMotionInfoData> ReadTripwireData(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRPelluxTripwireInfoData>(AContext);
}

void DrawTripwire(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRPelluxTripwireInfoData>();
  if (AInfo.Option(soShowMask)) {
    TZRInfoDrawScope scope(ADirectX);
    TZRPanelPaper paper(ADirectX, ARenderData);
    std::vector<TPoint> screen;
    screen.reserve(data.FMask.size());
    for (const TPoint &p : data.FMask) screen.push_back(VirtualPointToScreen(p, ARenderData));
    // A wire of more segments than the panel can show apart is drawn up to where its work is spent.
    screen.resize(PolylinePointsWithinWork(screen, ARenderData.FPanel));
    if (!screen.empty()) {
      TZRPaperTripWire *wire = paper->AddTripWire(screen, false);
      wire->SetSelected(false);
      // Passes the address of the record's own array. Cutting points off the end above leaves this
      // array whole, so the remaining points keep their colour indexes.
      wire->SetLineColors(&data.FLineColors);
      wire->FForbieddenDirection = data.FForbiddenDirection;
      wire->FShowForbiddenDirections = AInfo.Option(soShowForbiddenDirections);
    }
    for (const TRect &r : data.FRects) {
      const TRect s = VirtualRectToScreen(r, ARenderData);
      paper->AddRectangle(s.left, s.top, s.right, s.bottom, false);
    }
    paper.Paint();
  }
  // Outside the mask test, so hiding the wire does not skip this call.
  DrawSecondFigures(AInfo, ADirectX, ARenderData);
}

TZRDXRect TripwireMaskBound(TZRSecondInfo &AInfo) {
  TZRDXRect bound(0, 0, 0, 0);
  if (!AInfo.DataAs<TZRPelluxTripwireInfoData>().GetLineBound(bound)) return TZRDXRect(0, 0, 0, 0);
  return bound;
}

// "ShowDirs" is the stored name of the forbidden-directions switch.
const TZRSecondSettingRow SecondTripwireSettings[1] = {
    {"ShowDirs", soShowForbiddenDirections, true, true, SShowForbiddenDirections, 3},
};

const TZRSecondKind SecondTripwireKind{
    .Name = "AlarmDetectorTripwirev20",
    .InfoClass = "TZRPelluxTripwireInfo",
    .InterfaceID = IID_IZRPelluxTripwireInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadTripwireData,
    .Draw = &DrawTripwire,
    .Settings = SecondTripwireSettings,
    .MaskCaption = SShowTripWire,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures, soShowForbiddenDirections}),
    .MaskBound = &TripwireMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxTripwireInfo>,
};

bool TZRPelluxTripwireInfo::GetLineBound(TZRDXRect &ABound) {
  // The pointer form of the cast yields null for data of another type, and the result is then
  // false with ABound untouched.
  const auto *data = dynamic_cast<const TZRPelluxTripwireInfoData *>(SecondData());
  return data && data->GetLineBound(ABound);
}
