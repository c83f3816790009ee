/*
 * Maps each metadata class name to its info class and to the constructors of its display detector
 * and settings. A constant table holds the rows. On first use a copy is made in which the classic
 * and second-generation tables fill in their pointers, and every lookup reads that copy.
 * Registration walks the copy through AnalyticsFamilies, while the factories find one row by name
 * and call its constructor. A name without a row, or a row without a constructor, yields the base
 * class, so the factories raise no error for an unknown name.
 */
#include "analytics/ZRAnalyticsClasses.h"

#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "analytics/second/ZRHikvisionTrackerMotionInfo.h"
#include "analytics/second/ZRLicensePlateReaderInfo.h"
#include "analytics/second/ZRPelluxOSDInfo.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "analytics/second/ZRSmartMetaMotionInfo.h"

namespace {

// Used in rows whose display or settings class is the base one. These are plain texts: what makes
// a factory fall back to the base class is a nil constructor pointer, so a row's texts and
// pointers have to be kept in step by hand.
constexpr const char *kBaseDisplay = "TZRBaseDisplayDetector";
// Display class and settings class are named separately: AlarmDetectorMotion pairs a display class
// of its own with the base settings.
constexpr const char *kBaseSettings = "TZRBaseDisplayDetectorSettings";

// Names, their info classes, display-detector classes and settings classes.
const TZRAnalyticsFamily kFamilies[] = {
    {"Tracker", "TZRTrackerInfo", "TZRTrackerDisplayDetector", "TZRTrackerDisplayDetectorSettings",
     &TZRTrackerInfo::Class, &CreateDisplayDetectorOf<TZRTrackerDisplayDetector>,
     &CreateDisplaySettingsOf<TZRTrackerDisplayDetectorSettings>},
    {"AlarmDetectorTripwire", "TZRTripWireInfo", "TZRTripWireDisplayDetector",
     "TZRTripWireDisplayDetectorSettings"},
    {"AlarmDetectorMotion", "TZRBlockMotionInfo", "TZRBlockMotionDisplayDetector", kBaseSettings},
    {"AlarmDetectorTurn", "TZRTurnInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorEntry", "TZREntryInfo", "TZREntryDisplayDetector", "TZREntryDisplayDetectorSettings"},
    {"AlarmDetectorDisappear", "TZRDisappearInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorDirection", "TZRDirectionInfo", "TZRDirectionDisplayDetector",
     "TZRDirectionDisplayDetectorSettings"},
    {"AlarmDetectorCrowd", "TZRCrowdInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorAppear", "TZRAppearInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorLicensePlateRecognition", "TZRPlateRecogInfo", "TZRLPRDisplayDetector",
     "TZRLPRDisplayDetectorSettings"},
    {"AlarmDetectorSpeedAndCount", "TZRSpeedAndCountInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorSpeeding", "TZRSpeedingInfo", "TZRSpeedingDisplayDetector",
     "TZRSpeedingDisplayDetectorSettings"},
    {"AlarmDetectorTraffic", "TZRTrafficInfo", "TZRTrafficDisplayDetector",
     "TZRTrafficDisplayDetectorSettings"},
    {"AlarmDetectorPrivacyMask", "TZRPrivacyMasksInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorIntelligentMotion", "TZRIntelligentMotionInfo", kBaseDisplay, kBaseSettings},
    {"AlarmDetectorPeopleCounter", "TZRPeopleCounterInfo", "TZRPeopleCounterDisplayDetector",
     "TZRPeopleCounterDisplayDetectorSettings"},
    {"AlarmDetectorUnstopping", "TZRUnStoppingInfo", "TZRUnStoppingDisplayDetector",
     "TZRUnStoppingDisplayDetectorSettings"},
    {"AlarmDetectorObjectCounter", "TZRObjectCounterInfo", "TZRObjectCounterDisplayDetector",
     "TZRObjectCounterDisplayDetectorSettings"},
    {"FrameInfo", "TZRCustomRenderInfo", "TZRCustomRenderDisplayDetector",
     "TZRCustomRenderDisplayDetectorSettings"},
    {"AlaramDetectorFaceTracker", "TZRFaceTrackerInfo", "TZRFaceTrackerDisplayDetector",
     "TZRFaceTrackerDisplayDetectorSettings"},
    {"PelluxOSD", "TZRPelluxOSDInfo", "TZRPelluxOSDDisplayDetector", "TZRPelluxOSDDisplayDetectorSettings",
     &TZRPelluxOSDInfo::Class, &CreateDisplayDetectorOf<TZRPelluxOSDDisplayDetector>,
     &CreateDisplaySettingsOf<TZRPelluxOSDDisplayDetectorSettings>},
    {"AlarmDetectorMotionv20", "TZRSimpleMotionInfo", "TZRSimpleMotionDisplayDetector",
     "TZRSimpleMotionDisplayDetectorSettings"},
    {"AlarmDetectorCoverv20", "TZRCoverInfo", "TZRCoverDisplayDetector", "TZRCoverDisplayDetectorSettings"},
    {"AlarmDetectorRotationv20", "TZRPelluxRotationInfo", "TZRPelluxRotationDisplayDetector",
     "TZRCoverDisplayDetectorSettings"},
    {"AlarmDetectorStolenObjectv20", "TZRStolenObjectInfo", "TZRStolenObjectDisplayDetector",
     "TZRStolenObjectDisplayDetectorSettings"},
    {"AlarmDetectorEntryv20", "TZRPelluxEntryInfo", "TZRPelluxEntryDisplayDetector",
     "TZRPelluxEntryDisplayDetectorSettings"},
    {"AlarmDetectorDirectionv20", "TZRPelluxDirectionInfo", "TZRPelluxDirectionDisplayDetector",
     "TZRPelluxDirectionDisplayDetectorSettings"},
    {"AlarmDetectorIntelligentMotionv20", "TZRPelluxIMInfo", "TZRPelluxIMDisplayDetector",
     "TZRPelluxIMDisplayDetectorSettings"},
    {"AlarmDetectorTripwirev20", "TZRPelluxTripwireInfo", "TZRPelluxTripwireDisplayDetector",
     "TZRPelluxTripwireDisplayDetectorSettings"},
    {"Trackerv20", "TZRPelluxTrackerInfo", "TZRPelluxTrackerDisplayDetector",
     "TZRPelluxTrackerDisplayDetectorSettings", &TZRPelluxTrackerInfo::Class,
     &CreateDisplayDetectorOf<TZRPelluxTrackerDisplayDetector>,
     &CreateDisplaySettingsOf<TZRPelluxTrackerDisplayDetectorSettings>},
    {"AlarmDetectorAbandonedObjectv20", "TZRPelluxAbandonedObjectInfo",
     "TZRPelluxAbandonedObjectDisplayDetector", "TZRPelluxAbandonedObjectDisplayDetectorSettings"},
    {"AlarmDetectorPeopleCounterv20", "TZRPelluxPeopleCounterInfo", "TZRPelluxPeopleCounterDisplayDetector",
     "TZRPelluxPeopleCounterDisplayDetectorSettings"},
    {"AlarmDetectorTCPEventReceiver", "TZRTCPEventReceiverInfo", "TZRTCPEventReceiverDisplayDetector",
     "TZRTCPEventReceiverDisplayDetectorSettings"},
    {"AlarmDetectorANPRv20", "TZRLPReaderInfo", "TZRLPReaderDisplayDetector",
     "TZRLPReaderDisplayDetectorSettings", &TZRLPReaderInfo::Class, &CreateDisplayDetectorOf<TZRLPReaderDisplayDetector>,
     &CreateDisplaySettingsOf<TZRLPReaderDisplayDetectorSettings>},
    {"AlarmDetectorMultiTripwirev20", "TZRStravonMultiTripwireInfo", "TZRStravonMultiTripwireDisplayDetector",
     "TZRStravonMultiTripwireDisplayDetectorSettings"},
    {"AlarmDetectorRedStopv20", "TZRStravonRedStopInfo", "TZRStravonRedStopDisplayDetector",
     "TZRStravonRedStopDisplayDetectorSettings"},
    {"AlarmDetectorEmergencyLanev20", "TZRStravonEmergencyLaneInfo", "TZRStravonEmergencyLaneDisplayDetector",
     "TZRStravonEmergencyLaneDisplayDetectorSettings"},
    {"AlarmDetectorForbiddenZonev20", "TZRStravonForbiddenZoneInfo", "TZRStravonForbiddenZoneDisplayDetector",
     "TZRStravonForbiddenZoneDisplayDetectorSettings"},
    {"AlarmDetectorStopViolationv20", "TZRStravonStopPlateInfo", "TZRStravonStopPlateDisplayDetector",
     "TZRStravonStopPlateDisplayDetectorSettings"},
    {"AlarmDetectorUTurnv20", "TZRStravonUTurnInfo", "TZRStravonUTurnDisplayDetector",
     "TZRStravonUTurnDisplayDetectorSettings"},
    {"AlarmDetectorWhiteLineViolationv20", "TZRStravonWhiteLineInfo", "TZRStravonWhiteLineDisplayDetector",
     "TZRStravonWhiteLineDisplayDetectorSettings"},
    {"AlarmDetectorWrongTurnv20", "TZRStravonWrongTurnInfo", "TZRStravonWrongTurnDisplayDetector",
     "TZRStravonWrongTurnDisplayDetectorSettings"},
    {"AlarmDetectorWrongWayv20", "TZRStravonWrongWayInfo", "TZRStravonWrongWayDisplayDetector",
     "TZRStravonWrongWayDisplayDetectorSettings"},
    {"AlarmDetectorStoppedObjectv20", "TZRStravonStoppedObjectInfo", "TZRStravonStoppedObjectDisplayDetector",
     "TZRStravonStoppedObjectDisplayDetectorSettings"},
    {"AlarmDetectorLanev20", "TZRStravonLaneInfo", "TZRStravonLaneDisplayDetector",
     "TZRStravonLaneDisplayDetectorSettings"},
    {"AlarmDetectorTrafficLinev20", "TZRStravonTrafficLineInfo", "TZRStravonTrafficLineDisplayDetector",
     "TZRStravonTrafficLineDisplayDetectorSettings"},
    {"AlarmDetectorCongestionv20", "TZRStravonCongestionInfo", "TZRStravonCongestionDisplayDetector",
     "TZRStravonCongestionDisplayDetectorSettings"},
    {"AlarmDetectorTrafficFlowv20", "TZRStravonTrafficFlowInfo", "TZRStravonTrafficFlowDisplayDetector",
     "TZRStravonTrafficFlowDisplayDetectorSettings"},
    {"HikvisionTrackerv20", "TZRHikvisionTrackerInfo", "TZRHikvisionTrackerDisplayDetector",
     "TZRHikvisionTrackerDisplayDetectorSettings", &HikvisionTrackerInfoClass,
     &CreateDisplayDetectorOf<TZRHikvisionTrackerDisplayDetector>,
     &CreateDisplaySettingsOf<TZRHikvisionTrackerDisplayDetectorSettings>},
    {"SmartMetaData", "TZRSmartMetaInfo", "TZRSmartMetaDisplayDetector", "TZRSmartMetaDisplayDetectorSettings",
     &SmartMetaInfoClass, &CreateDisplayDetectorOf<TZRSmartMetaDisplayDetector>,
     &CreateDisplaySettingsOf<TZRSmartMetaDisplayDetectorSettings>},
    // Plate detectors that no info answers, which the factories still give the plate classes.
    {"AlarmDetectorLPR", nullptr, "TZRLPRDisplayDetector", "TZRLPRDisplayDetectorSettings"},
    {"AlarmDetectorANPR", nullptr, "TZRLPRDisplayDetector", "TZRLPRDisplayDetectorSettings"},
};

// The table with the classes of the classic rows (analytics/classic) and of the second-generation rows
// (analytics/second) filled in; made once.
const std::vector<TZRAnalyticsFamily> &ResolvedFamilies() {
  // The static is built by the first caller, and the language makes other threads wait until it is
  // done. If building throws, nothing is kept and the next call tries again. Afterwards the vector
  // is constant, so row pointers and spans taken from it stay valid.
  static const std::vector<TZRAnalyticsFamily> families = [] {
    std::vector<TZRAnalyticsFamily> r;
    // Each row passes through the classic step first, and the second-generation step then works on
    // that result. A row such as AlarmDetectorTripwire lists only its four texts, so its pointers
    // are nil before this line, while Tracker already brings its own three. The constant table
    // itself is not changed.
    for (const TZRAnalyticsFamily &f : kFamilies) r.push_back(WithSecondKind(WithClassicKind(f)));
    return r;
  }();
  return families;
}

} // namespace

// A view of the filled-in rows, not a copy, in the order in which the table lists them. Callers
// see the pointers already resolved, which the registration loop needs in order to find the info
// classes.
std::span<const TZRAnalyticsFamily> AnalyticsFamilies() {
  return ResolvedFamilies();
}

// Walks the rows from the front and returns the first whose name is equal, so a second row with
// the same name would never be reached. The version suffix is part of the name: "Trackerv20" and
// "Tracker" are two different rows, and "AlarmDetectorTurnv20" finds none although
// "AlarmDetectorTurn" exists. The empty name matches no row. Name is read as a string for the
// comparison, so it must not be nil in any row, unlike InfoClass.
const TZRAnalyticsFamily *FindAnalyticsFamily(std::string_view AName) {
  for (const TZRAnalyticsFamily &f : ResolvedFamilies())
    if (AName == f.Name) return &f;
  return nullptr;
}

const TZRMotionInfoClass *MotionInfoClassOf(const TZRAnalyticsFamily &AFamily) {
  // The InfoClass text decides before the pointer is looked at. AlarmDetectorLPR has no text and
  // so gives nil whatever its Info holds; a row with a text but no Info also gives nil. Callers
  // therefore need only the one nil check.
  return AFamily.InfoClass ? AFamily.Info : nullptr;
}

// ---- Factories ----------------------------------------------------------------------------------------------------

std::unique_ptr<TZRBaseDisplayDetector> CreateDisplayDetector(const TGUID &ADetectorID,
                                                              std::string_view AClassName,
                                                              const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                              int32_t ASourceSurface, TZRDirectX *ADirectX) {
  const TZRAnalyticsFamily *family = FindAnalyticsFamily(AClassName);
  // The test covers both cases of the fallback, and family is not dereferenced when it is nil.
  // Only the pointer counts here; the DisplayClass text is not read, so changing that text alone
  // does not change the class that is made.
  TZRDisplayDetectorConstructor create = family && family->CreateDisplayDetector
                                             ? family->CreateDisplayDetector
                                             : &CreateDisplayDetectorOf<TZRBaseDisplayDetector>;
  // For the fallback and the rows that name their constructor above, this runs
  // CreateDisplayDetectorOf: construct, UpDate with the info, then AfterConstruction. The base
  // detector keeps ADirectX as a bare pointer and does not own it, so the device must outlive the
  // drawing done through it.
  return create(ADetectorID, AMotionInfo, ASourceSurface, ADirectX);
}

std::unique_ptr<TZRBaseDisplayDetector>
CreateDisplayDetectorForMotionInfo(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                   int32_t ASourceSurface, TZRDirectX *ADirectX) {
  // The name is held in a local string because the factory takes only a view of it, which must
  // stay valid during the call. Without an info the name is empty, no row matches, and the result
  // is a base detector that holds no info.
  const std::string name = AMotionInfo ? AMotionInfo->GetClassName() : std::string();
  return CreateDisplayDetector(ADetectorID, name, AMotionInfo, ASourceSurface, ADirectX);
}

std::unique_ptr<TZRBaseDisplayDetectorSettings> CreateDisplayDetectorSettings(std::string_view AClassName) {
  // Looked up independently of the display detector, so both factories must be given the same
  // class name for the pair to fit. A settings object of another class is not an error for
  // TZRSettingsDisplayDetector, which then draws with its defaults.
  const TZRAnalyticsFamily *family = FindAnalyticsFamily(AClassName);
  // A row can have a display constructor and still get the base settings here, since each pointer
  // is tested on its own.
  return family && family->CreateSettings ? family->CreateSettings()
                                          : CreateDisplaySettingsOf<TZRBaseDisplayDetectorSettings>();
}
