// The rows of the second-generation table that the core units define (each in its unit's file), and the
// drawing recipes those units share. Only the table (SecondKinds.cpp) and the units include this.
#pragma once
#include <memory>
#include <vector>

#include "analytics/ZRMotionInfoRecipes.h"
#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRPelluxEntryMotionInfo.h"
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"

extern const TZRSecondKind SecondSimpleMotionKind;
extern const TZRSecondKind SecondCoverKind;
extern const TZRSecondKind SecondRotationKind;
extern const TZRSecondKind SecondStolenObjectKind;
extern const TZRSecondKind SecondEntryKind;
extern const TZRSecondKind SecondDirectionKind;
extern const TZRSecondKind SecondIMKind;
extern const TZRSecondKind SecondTripwireKind;
extern const TZRSecondKind SecondPeopleCounterKind;
extern const TZRSecondKind SecondAbandonedObjectKind;
extern const TZRSecondKind SecondEmergencyLaneKind;
extern const TZRSecondKind SecondForbiddenZoneKind;
extern const TZRSecondKind SecondLaneKind;
extern const TZRSecondKind SecondTrafficFlowKind;
extern const TZRSecondKind SecondStopPlateKind;
extern const TZRSecondKind SecondUTurnKind;
extern const TZRSecondKind SecondWhiteLineKind;
extern const TZRSecondKind SecondTrafficLineKind;
extern const TZRSecondKind SecondWrongWayKind;
extern const TZRSecondKind SecondCongestionKind;
extern const TZRSecondKind SecondStoppedObjectKind;

// The traffic rows that are a version-2.0 tripwire under names of their own: read, drawn and offered as the
// tripwire row, the forbidden directions shown, never building the record's embedded OSD.
template <class TInfo> constexpr TZRSecondKind TripwireTrafficKind(const char *AName, const char *AInfoClass) {
  return TZRSecondKind{
      .Name = AName,
      .InfoClass = AInfoClass,
      .InterfaceID = TInfo::TInterface::IID,
      .Base = &SecondTripwireKind,
      .BaseKind = TZRSecondBase::sbTracker,
      .ReadData = &ReadTripwireData,
      .Draw = &DrawTripwire,
      .OSD = TZRSecondOSD::osNever,
      .Stripe = TZRSecondStripe::ssKeep,
      .MaskCaption = SShowTripWire,
      .InitialOptions = SecondOptions({soShowMask, soShowFigures, soShowForbiddenDirections}),
      .MaskBound = &TripwireMaskBound,
      .CreateInfo = &ConstructMotionInfo<TInfo>,
  };
}

// The traffic rows that are an intelligent-motion area under names of their own: entry areas filled with the
// traffic stripe, never building the record's embedded OSD.
template <class TInfo> constexpr TZRSecondKind AreaTrafficKind(const char *AName, const char *AInfoClass) {
  return TZRSecondKind{
      .Name = AName,
      .InfoClass = AInfoClass,
      .InterfaceID = TInfo::TInterface::IID,
      .Base = &SecondIMKind,
      .BaseKind = TZRSecondBase::sbTracker,
      .ReadData = &ReadEntryData,
      .Draw = &DrawEntryAreas,
      .OSD = TZRSecondOSD::osNever,
      .Stripe = TZRSecondStripe::ssSet,
      .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
      .MaskBound = &EntryMaskBound,
      .CreateInfo = &ConstructMotionInfo<TInfo>,
  };
}

// A record's detection areas: "Masks", polygons of 16-bit x, y pairs in virtual coordinates.
class TZRSecondMaskData : public TZRPelluxMotionInfoData {
public:
  TZRSecondMaskData(const TZRSecondReadContext &AContext);
  TZRMask FMask;
};
std::unique_ptr<TZRPelluxMotionInfoData> ReadSecondMask(const TZRSecondReadContext &AContext);
// The areas of a row whose data is a TZRSecondMaskData, in the record's alarm colours, when the mask switch
// is on.
void DrawSecondMaskAreas(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
TZRDXRect SecondMaskBound(TZRSecondInfo &AInfo);

// The areas in the data's alarm colours on APaper; the areas in panel pixels.
TZRMask AddAlarmAreas(const TZRMask &AMask, const TZRPelluxMotionInfoData &AData,
                      const TZRMotionInfoRenderingData &ARenderData, TZRDirectX *ADirectX, TZRVirtualPaper *APaper);

// The figures of a tracker-base row, unless the rendering is mask-only or the figure switch is off.
void DrawSecondFigures(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
