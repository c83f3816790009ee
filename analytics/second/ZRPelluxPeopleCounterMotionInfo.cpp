/*
 * Reads a people counter's record into tripwire data and describes that kind of detector in one
 * constant table. SecondPeopleCounterKind points to ReadPeopleCounter for the data, but to the
 * tripwire's own functions for drawing and mask bounds, so what the constructor stores has to suit
 * those.
 */
#include "analytics/second/ZRPelluxPeopleCounterMotionInfo.h"

#include "analytics/second/SecondRows.h"

TZRPelluxPeopleCounterInfoData::TZRPelluxPeopleCounterInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTripwireInfoData(AContext) {
  const ZRPtr<IZRData> &d = AContext.Data;
  FTripCountRight = d->ReadInteger("LeftToRight", 0);
  FTripCountLeft = d->ReadInteger("RightToLeft", 0);
  // Without a "Line" node FMask stays as the base constructor left it; with one, exactly two
  // points replace it, and a missing coordinate reads as 0.
  if (d->IndexOf("Line") >= 0) {
    const ZRPtr<IZRData> line = d->ReadZRData("Line");
    FMask = {TPoint{line->ReadInteger("X0", 0), line->ReadInteger("Y0", 0)},
             TPoint{line->ReadInteger("X1", 0), line->ReadInteger("Y1", 0)}};
  }
  const char *const names[] = {"First", "Middle", "Last"};
  for (size_t i = 0; i < std::size(names); ++i) {
    if (d->IndexOf(names[i]) < 0) continue;
    const ZRPtr<IZRData> r = d->ReadZRData(names[i]);
    // The index of a rectangle tells which one it is, so a gap is filled with zeros: a record with
    // just "Last" gives three entries, the first two empty. As i only rises, the resize never cuts
    // off one read earlier in this loop.
    FRects.resize(i + 1, TRect{0, 0, 0, 0});
    FRects[i] = TRect{r->ReadInteger("X0", 0), r->ReadInteger("Y0", 0), r->ReadInteger("X1", 0),
                      r->ReadInteger("Y1", 0)};
  }
}

namespace {

std::unique_ptr<TZRPelluxMotionInfoData> ReadPeopleCounter(const TZRSecondReadContext &AContext) {
  auto data = std::make_unique<TZRPelluxPeopleCounterInfoData>(AContext);
  return data;
}

// Made with the forbidden directions off and never offered; a node without "ShowDirs" still loads it on.
constexpr TZRSecondSettingRow kPeopleCounterSettings[] = {
    {"ShowDirs", soShowForbiddenDirections, false, true, nullptr, 3},
};

} // namespace

const TZRSecondKind SecondPeopleCounterKind{
    .Name = "AlarmDetectorPeopleCounterv20",
    .InfoClass = "TZRPelluxPeopleCounterInfo",
    .InterfaceID = IID_IZRPelluxPeopleCounterInfo,
    .Base = &SecondTripwireKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadPeopleCounter,
    .Draw = &DrawTripwire,
    .OSD = TZRSecondOSD::osNever,
    .Settings = kPeopleCounterSettings,
    .MaskCaption = SShowTripWire,
    .InitialOptions = 0,
    .OSDSettings = false,
    .MaskBound = &TripwireMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxPeopleCounterInfo>,
};
