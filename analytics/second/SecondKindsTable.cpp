// The second-generation table: the list of rows (the core's here, the tracker families' in
// SecondKindsTracker.cpp) and what is looked up in it. It sits above every family, which only uses the shared
// info, settings and display detector of SecondKinds.cpp.
#include "analytics/second/SecondKinds.h"

#include <memory>
#include <vector>

#include "analytics/ZRKindTable.h"
#include "analytics/ZRKindTableShared.h"
#include "analytics/second/SecondRows.h"

// ---- The table -----------------------------------------------------------------------------------------------------

namespace {

const TZRSecondKind *const kCoreKinds[] = {
    &SecondSimpleMotionKind,
    &SecondCoverKind,
    &SecondRotationKind,
    &SecondStolenObjectKind,
    &SecondEntryKind,
    &SecondDirectionKind,
    &SecondIMKind,
    &SecondTripwireKind,
    &SecondPeopleCounterKind,
    &SecondAbandonedObjectKind,
    &SecondEmergencyLaneKind,
    &SecondForbiddenZoneKind,
    &SecondLaneKind,
    &SecondTrafficFlowKind,
    &SecondStopPlateKind,
    &SecondUTurnKind,
    &SecondWhiteLineKind,
    &SecondTrafficLineKind,
    &SecondWrongWayKind,
    &SecondCongestionKind,
    &SecondStoppedObjectKind,
};

struct TZRSecondTable {
  using TKind = TZRSecondKind;
  using TDetector = TZRSecondDisplayDetector;
  // The rows listed in these files come to 24, 21 for the core and 3 for the trackers, against
  // this limit of 48.
  static constexpr size_t MaxKinds = 48;
  // The joined list is a local static, built on the first call and kept until the program ends, so
  // the span stays good for callers that hold on to it.
  static std::span<const TZRSecondKind *const> All() {
    static const std::vector<const TZRSecondKind *> kinds =
        JoinKinds<TZRSecondKind>(kCoreKinds, SecondKindsTracker(), MaxKinds, "second-generation");
    return kinds;
  }
  // A row whose BaseKind is sbTracker gets the tracker settings; a row with another BaseKind gets
  // the motion settings.
  static std::unique_ptr<TZRBaseDisplayDetectorSettings> MakeSettings(const TZRSecondKind &AKind) {
    if (AKind.BaseKind == TZRSecondBase::sbTracker) return std::make_unique<TZRSecondTrackerSettings>(AKind);
    return std::make_unique<TZRSecondMotionSettings>(AKind);
  }
};
using TZRSecondMakers = TZRKindMakers<TZRSecondTable>;

} // namespace

std::span<const TZRSecondKind *const> SecondKinds() { return TZRSecondTable::All(); }

// Gives null for a name that no row has, which WithSecondKind relies on.
const TZRSecondKind *FindSecondKind(std::string_view AName) {
  return FindKindIn<TZRSecondKind>(TZRSecondTable::All(), AName);
}

const TZRMotionInfoClass &SecondInfoClass(const TZRSecondKind &AKind) {
  return KindInfoClassIn<TZRSecondKind>(TZRSecondTable::All(), AKind, [](const TZRSecondKind &AKind) { return AKind.BaseKind == TZRSecondBase::sbTracker; });
}

TZRDisplayDetectorConstructor SecondDisplayDetectorConstructor(const TZRSecondKind &AKind) {
  // A constructor named in the row wins; the generated one serves rows that leave the field null.
  if (AKind.CreateDisplayDetector) return AKind.CreateDisplayDetector;
  return TZRSecondMakers::Detector(AKind);
}

TZRDisplaySettingsConstructor SecondSettingsConstructor(const TZRSecondKind &AKind) {
  // SettingsOf lends a row the settings of another. If A points to B, B's CreateSettings or B's
  // generated constructor is returned, and A's own CreateSettings is not looked at. Only one step
  // is followed: B's SettingsOf is not.
  const TZRSecondKind &owner = AKind.SettingsOf ? *AKind.SettingsOf : AKind;
  if (owner.CreateSettings) return owner.CreateSettings;
  return TZRSecondMakers::Settings(owner);
}

// Works on a copy, matched by name alone. A family without a row comes back unchanged; otherwise
// the info class and both constructors are replaced and the other fields kept.
TZRAnalyticsFamily WithSecondKind(const TZRAnalyticsFamily &AFamily) {
  TZRAnalyticsFamily family = AFamily;
  const TZRSecondKind *kind = FindSecondKind(AFamily.Name);
  if (!kind) return family;
  family.Info = &SecondInfoClass(*kind);
  family.CreateDisplayDetector = SecondDisplayDetectorConstructor(*kind);
  family.CreateSettings = SecondSettingsConstructor(*kind);
  return family;
}
