// The classic table: the list of rows (the core's here, the further families' in ClassicKindsMore.cpp) and what
// is looked up in it. It sits above every family, which only uses the shared info, settings and display
// detector of ClassicKinds.cpp.
#include "analytics/classic/ClassicKinds.h"

#include <memory>
#include <vector>

#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRKindTable.h"
#include "analytics/ZRKindTableShared.h"
#include "analytics/classic/ClassicRows.h"

// ---- The table -----------------------------------------------------------------------------------------------------

namespace {

// Rows of the core; the further families come from ClassicKindsMore.
const TZRClassicKind *const kCoreKinds[] = {
    &ClassicEntryKind,
    &ClassicSpeedingKind,
    &ClassicIntelligentMotionKind,
    &ClassicDirectionKind,
    &ClassicUnstoppingKind,
    &ClassicTripWireKind,
    &ClassicPeopleCounterKind,
    &ClassicObjectCounterKind,
    &ClassicTurnKind,
    &ClassicBlockMotionKind,
    &ClassicSpeedAndCountKind,
    &ClassicTrafficKind,
    &ClassicDisappearKind,
    &ClassicCrowdKind,
    &ClassicAppearKind,
};

struct TZRClassicTable {
  using TKind = TZRClassicKind;
  using TDetector = TZRClassicDisplayDetector;
  static constexpr size_t MaxKinds = 40;
  static std::span<const TZRClassicKind *const> All() {
    static const std::vector<const TZRClassicKind *> kinds =
        JoinKinds<TZRClassicKind>(kCoreKinds, ClassicKindsMore(), MaxKinds, "classic");
    return kinds;
  }
  static std::unique_ptr<TZRBaseDisplayDetectorSettings> MakeSettings(const TZRClassicKind &AKind) {
    return std::make_unique<TZRClassicSettings>(AKind);
  }
};
using TZRClassicMakers = TZRKindMakers<TZRClassicTable>;

} // namespace

std::span<const TZRClassicKind *const> ClassicKinds() { return TZRClassicTable::All(); }

const TZRClassicKind *FindClassicKind(std::string_view AName) {
  return FindKindIn<TZRClassicKind>(TZRClassicTable::All(), AName);
}

const TZRMotionInfoClass &ClassicInfoClass(const TZRClassicKind &AKind) {
  return KindInfoClassIn<TZRClassicKind>(TZRClassicTable::All(), AKind, [](const TZRClassicKind &AKind) { return AKind.SupportKorviZoom; });
}

TZRDisplayDetectorConstructor ClassicDisplayDetectorConstructor(const TZRClassicKind &AKind) {
  if (AKind.CreateDisplayDetector) return AKind.CreateDisplayDetector;
  if (AKind.Settings.empty()) return nullptr;
  return TZRClassicMakers::Detector(AKind);
}

TZRDisplaySettingsConstructor ClassicSettingsConstructor(const TZRClassicKind &AKind) {
  if (AKind.CreateSettings) return AKind.CreateSettings;
  if (AKind.Settings.empty()) return nullptr;
  return TZRClassicMakers::Settings(AKind);
}

TZRAnalyticsFamily WithClassicKind(const TZRAnalyticsFamily &AFamily) {
  TZRAnalyticsFamily family = AFamily;
  const TZRClassicKind *kind = FindClassicKind(AFamily.Name);
  // The plate names no info answers still get the plate row's display detector and settings.
  if (!kind && IsPlateRecognitionClassName(AFamily.Name)) {
    kind = FindClassicKind("AlarmDetectorLicensePlateRecognition");
    if (!kind) return family;
    family.CreateDisplayDetector = ClassicDisplayDetectorConstructor(*kind);
    family.CreateSettings = ClassicSettingsConstructor(*kind);
    return family;
  }
  if (!kind) return family;
  family.Info = &ClassicInfoClass(*kind);
  family.CreateDisplayDetector = ClassicDisplayDetectorConstructor(*kind);
  family.CreateSettings = ClassicSettingsConstructor(*kind);
  if (kind->ConfigConverter) family.ConfigConverter = kind->ConfigConverter;
  return family;
}
