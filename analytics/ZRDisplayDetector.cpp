#include "analytics/ZRDisplayDetector.h"

#include "analytics/ZRAnalyticsClasses.h"

ZRPtr<IZRData> TZRBaseDisplayDetectorSettings::SaveToZRData() {
  return NewZRData();
}

// ---- TZRBaseDisplayDetector -------------------------------------------------------------------------------

TZRBaseDisplayDetector::TZRBaseDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &,
                                               int32_t, TZRDirectX *ADirectX)
    : FDirectX(ADirectX), FDetectorID(ADetectorID) {}

TZRBaseDisplayDetector::~TZRBaseDisplayDetector() {
  FMotionInfo = nullptr;
  FDisplayLink = nullptr;
}

void TZRBaseDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                  TZRBaseDisplayDetectorSettings *) {
  if (FMotionInfo) FMotionInfo->Draw(ADirectX, ARenderData);
}

void TZRBaseDisplayDetector::Draw(const TZRMotionInfoRenderingData &ARenderData,
                                  TZRBaseDisplayDetectorSettings *ASettings) {
  Draw(FDirectX, ARenderData, ASettings);
}

void TZRBaseDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  FMotionInfo = AMotionInfo;
  if (FMotionInfo) {
    FClass = FMotionInfo->GetClassName();
    FMotionInfo->SetSourceSourface(ASourceSurface);
  } else {
    FClass.clear();
  }
}

void TZRBaseDisplayDetector::OnMouseMove(const TZRMotionInfoRenderingData &, TShiftState,
                                         bool &ARepaintNeeded) {
  ARepaintNeeded = false;
}

bool TZRBaseDisplayDetector::OnMouseClick(const TZRMotionInfoRenderingData &, TShiftState, bool &) {
  // Declining the click leaves the caller's repaint flag as the caller set it.
  return false;
}

void TZRBaseDisplayDetector::SetAlpha(double AAlpha) {
  if (FMotionInfo) FMotionInfo->SetAlpha(AAlpha);
}

bool TZRBaseDisplayDetector::CanDrawMotionInfos() {
  return IsFeatureAvailable(zfDrawMotionInfos);
}

// ---- Factories --------------------------------------------------------------------------------------------

std::unique_ptr<TZRBaseDisplayDetector> CreateDisplayDetector(const TGUID &ADetectorID,
                                                              std::string_view AClassName,
                                                              const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                              int32_t ASourceSurface, TZRDirectX *ADirectX) {
  const TZRAnalyticsFamily *family = FindAnalyticsFamily(AClassName);
  TZRDisplayDetectorConstructor create = family && family->CreateDisplayDetector
                                             ? family->CreateDisplayDetector
                                             : &CreateDisplayDetectorOf<TZRBaseDisplayDetector>;
  return create(ADetectorID, AMotionInfo, ASourceSurface, ADirectX);
}

std::unique_ptr<TZRBaseDisplayDetector>
CreateDisplayDetectorForMotionInfo(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                   int32_t ASourceSurface, TZRDirectX *ADirectX) {
  const std::string name = AMotionInfo ? AMotionInfo->GetClassName() : std::string();
  return CreateDisplayDetector(ADetectorID, name, AMotionInfo, ASourceSurface, ADirectX);
}

std::unique_ptr<TZRBaseDisplayDetectorSettings> CreateDisplayDetectorSettings(std::string_view AClassName) {
  const TZRAnalyticsFamily *family = FindAnalyticsFamily(AClassName);
  return family && family->CreateSettings ? family->CreateSettings()
                                          : CreateDisplaySettingsOf<TZRBaseDisplayDetectorSettings>();
}
