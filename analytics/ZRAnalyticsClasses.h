// The family table: one row per metadata class name of the analytics framework, the single place that says
// which info class answers a name, which display-detector class and which settings class the factories make
// for it, and which configuration converter it has. RegisterAnalyticsUnits fills the class registry and the
// converter registry from it; the factories look names up in it.
//
// A row names its classes as text (the classes the name stands for) and points at what is built of them: the
// info class, and the display-detector and settings constructors. A row without a display-detector or settings
// constructor gets the base classes from the factories (the families without display options). The classic
// and second-generation rows take their pointers from their own tables (ClassicKinds.h, SecondKinds.h).
//
// Order: the registration order of the class registry (which decides nothing, every name being unique), then
// the two plate names that only the factories know.
#pragma once
#include <memory>
#include <span>
#include <string_view>

#include "analytics/ZRMotionDetectorCommon.h"
#include "analytics/ZRMotionInfo.h"

class TZRBaseDisplayDetector;
class TZRBaseDisplayDetectorSettings;

using TZRDisplayDetectorConstructor = std::unique_ptr<TZRBaseDisplayDetector> (*)(
    const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface,
    TZRDirectX *ADirectX);
using TZRDisplaySettingsConstructor = std::unique_ptr<TZRBaseDisplayDetectorSettings> (*)();

struct TZRAnalyticsFamily {
  const char *Name;          // the metadata class name (a wire value)
  const char *InfoClass;     // the info class registered under Name; nil when no info answers it
  const char *DisplayClass;  // the display-detector class the factory makes for Name
  const char *SettingsClass; // the settings class the factory makes for Name
  const TZRMotionInfoClass *Info = nullptr;                      // nil: no info answers Name
  TZRDisplayDetectorConstructor CreateDisplayDetector = nullptr; // nil: TZRBaseDisplayDetector
  TZRDisplaySettingsConstructor CreateSettings = nullptr;        // nil: TZRBaseDisplayDetectorSettings
  TZRDetectorConfigConverter ConfigConverter = nullptr;          // nil: none
};

std::span<const TZRAnalyticsFamily> AnalyticsFamilies();
// The row of a name (exact comparison); nil when none.
const TZRAnalyticsFamily *FindAnalyticsFamily(std::string_view AName);
// The class registered for a row; nil for rows that register no info. The descriptors live as long as the
// process.
const TZRMotionInfoClass *MotionInfoClassOf(const TZRAnalyticsFamily &AFamily);

// ---- Factories ----------------------------------------------------------------------------------------------------

// The display-detector class of AClassName (TZRBaseDisplayDetector for names without one), made with the
// arguments; the caller owns it. A constructor's exception reaches the caller.
std::unique_ptr<TZRBaseDisplayDetector> CreateDisplayDetector(const TGUID &ADetectorID,
                                                              std::string_view AClassName,
                                                              const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                              int32_t ASourceSurface, TZRDirectX *ADirectX);
// CreateDisplayDetector with the info's class name (the empty name without an info).
std::unique_ptr<TZRBaseDisplayDetector>
CreateDisplayDetectorForMotionInfo(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                   int32_t ASourceSurface, TZRDirectX *ADirectX);
// The settings class of AClassName with its defaults (TZRBaseDisplayDetectorSettings for names without one).
std::unique_ptr<TZRBaseDisplayDetectorSettings> CreateDisplayDetectorSettings(std::string_view AClassName);
